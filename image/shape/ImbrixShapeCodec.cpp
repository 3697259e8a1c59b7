// Shape-file codec row: one image record per entry of a shape file.
#include <cstdio>
#include <cstring>

#include "image/ImbrixInternal.h"
#include "image/shape/ImbrixShapeFile.h"

using namespace nImbrix;

namespace {

// Connects shape files to the image library through one table of function pointers. Opening for
// reading parses the whole file into an entry table held by the handle; headers and pixels are
// then served from that table by image index, without touching the stream again. Opening for
// writing sizes the table, successive writes fill its slots in order, and the closing call writes
// the file through ShapeWriteFile. The state lives in the library's own memory, so both closing
// calls destroy it and then free the handle.
struct ShapeState {
  ShapeEntryTable table;
};

ImbrixAboutRecord* ShapeAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagShape, 0x0400B7FF, 75);
  if (!a) return nullptr;
  a->shapeFileWord = 504;
  a->fileType = 0x2E667368;  // '.fsh'
  SetText(a->extensions[0], 8, ".fsh");
  SetText(a->extensions[1], 8, ".newfsh");
  SetText(a->credit, 32, "Imbrix shape-file codec");
  std::snprintf(a->versionText, sizeof(a->versionText), "%.2f", 4.14);
  SetText(a->shortName, 8, "FSH");
  SetText(a->name, 16, "FSH");
  SetText(a->longName, 68, "PC Shape File");
  return a;
}

sint32 ShapeRecognise(cIJQImageStream* stream) {
  uint8 h[32];
  // All 32 bytes must be there, so a shorter stream scores 0. "ShpF" then scores 100 and "FntF"
  // 98.
  if (!ImbrixSeek(stream, 0) || ImbrixRead(stream, h, 32) != 32) return 0;
  uint32 tag = GetBE32(h);
  if (tag == 0x53687046) return 100;
  if (tag == 0x466E7446) return 98;
  return 0;
}

ShapeState* NewState() {
  // The object is constructed in ImbrixAlloc memory, so it has to go back through FreeState, which
  // runs the destructor by hand; plain delete would not match the allocation.
  void* mem = ImbrixAlloc(sizeof(ShapeState));
  return mem ? new (mem) ShapeState() : nullptr;
}

void FreeState(void* p) {
  if (!p) return;
  static_cast<ShapeState*>(p)->~ShapeState();
  ImbrixFree(p);
}

sint32 ShapeOpenRead(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32) {
  if (!handle) return 0;
  ShapeState* state = NewState();
  if (!state) return 0;
  // An empty table counts as a failure, so an opened file has at least one image. The count is
  // taken after ShapeReadFile has split levels into entries of their own.
  if (!ShapeReadFile(stream, state->table) || state->table.entries.empty()) {
    FreeState(state);
    return 0;
  }
  *handle = ImbrixNewHandle(kImbrixTagShape, stream, static_cast<sint32>(state->table.entries.size()));
  if (!*handle) {
    FreeState(state);
    return 0;
  }
  (*handle)->state = state;
  return (*handle)->imageCount;
}

sint32 SignedLow12(uint32 v) {
  // Sign-extends 12 bits: 0xFFF gives -1 and 0x800 gives -2048. Higher bits are dropped, since the
  // centre-Y field also carries a level count in bits 12-15.
  v &= 0xFFF;
  return (v & 0x800) ? sint32(v) - 4096 : sint32(v);
}

ImbrixImageRecord* ShapeReadHeader(ImbrixHandle* handle, sint32 index) {
  if (!handle || !handle->state) return nullptr;
  auto* state = static_cast<ShapeState*>(handle->state);
  if (index < 0 || size_t(index) >= state->table.entries.size()) return nullptr;
  const ShapeEntry& e = state->table.entries[index];
  if (e.pixel.size() < 32) return nullptr;
  const uint8* b = e.pixel.data();
  const uint8 code = b[0] & 0x7F;
  const sint32 width = static_cast<sint32>(GetLE32(b + 24)), height = static_cast<sint32>(GetLE32(b + 28));
  if (!ImbrixValidDimensions(width, height)) return nullptr;
  auto* r = static_cast<ImbrixShapeImageRecord*>(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
  if (!r) return nullptr;
  r->imageIndex = index;
  r->width = width;
  r->height = height;
  r->xOrigin = SignedLow12(GetLE32(b + 16));
  r->yOrigin = SignedLow12(GetLE32(b + 20));
  uint32 blockFlags = uint32(b[1]) | (uint32(b[2]) << 8) | (uint32(b[3]) << 16);
  uint32 flags = e.flags;
  static const uint32 kMap[8][2] = {{0x8000, 0x00001000}, {0x4000, 0x00002000}, {0x2000, 0x01000000},
                                    {0x1000, 0x02000000}, {0x0800, 0x04000000}, {0x0400, 0x00020000},
                                    {0x0200, 0x00010000}, {0x0100, 0x00040000}};
  // Translates the block's flag bits into the library's; kFlagMap in the file writer holds the
  // same pairs the other way round, so a change here needs its match there.
  for (const auto& m : kMap)
    if (blockFlags & m[0]) flags |= m[1];
  const sint32 bits = ShapeDecodedBits(code);
  if (bits > 8) flags &= ~kShapeFlagNoPalette;
  r->subFormat = flags;
  r->compressed = e.compression;
  r->dataSize = e.storedLength;
  r->quality = 100;
  r->alphaBits = 1;
  r->redBits = r->greenBits = r->blueBits = 8;
  size_t nameLen = std::min<size_t>(e.name.size(), sizeof(r->name) - 1);
  std::memcpy(r->name, e.name.data(), nameLen);
  r->name[nameLen] = 0;
  // From the fourth character back, trailing spaces end the name (positions
  // past a shorter name hold the record's zero bytes).
  for (sint32 i = 3; i >= 0; --i) {
    if (r->name[i] == ' ')
      r->name[i] = 0;
    else if (r->name[i] != 0)
      break;
  }
  // This must come after the assignment of subFormat, because it may add the metal-bin flag. It
  // refuses records with more than 1024 hot-spot pairs.
  if (!ShapeReadAttachments(state->table, index, r)) {
    ImbrixFree(r);
    return nullptr;
  }
  if (bits > 8) {
    r->bufferBits = 32;
    r->fileBits = bits;
    r->paletteCount = 0;
    auto set = [&](sint32 a, sint32 rr, sint32 g, sint32 bb) {
      r->alphaBits = a;
      r->redBits = rr;
      r->greenBits = g;
      r->blueBits = bb;
    };
    // The calls from here to the end of the branch refine one another, the last one that applies
    // winning: 12 bits first gets 1:5:5:5 and then 0:2:8:2.
    if (bits <= 15) set(1, 5, 5, 5);
    if (bits == 12) set(0, 2, 8, 2);
    if (bits == 16) {
      if (code == 0x6D) set(4, 4, 4, 4);
      else if (code == 0x67) set(0, 6, 5, 5);
      else if (code == 0x65) set(8, 8, 0, 0);
      else if (code == 0x68) set(0, 4, 8, 4);
      else set(0, 5, 6, 5);
    }
    if (bits > 16) {
      if (code == 0x66) set(6, 6, 6, 6);
      else if (code == 0x6A) set(2, 10, 10, 10);
      else {
        // 24 bits give 8 per channel and no alpha; 32 bits are capped at 8 per channel, which
        // leaves 8 for alpha.
        sint32 c = std::min(bits / 3, 8);
        set(bits - 3 * c, c, c, c);
      }
    }
    const uint8* payload = b + 32;
    bool startsWithExplicit = e.pixel.size() >= 34 && payload[0] == 0x1A && payload[1] == 0xFB;
    // Four alpha bits stand for explicit alpha and three for interpolated alpha; ShapeEncodeEntry
    // reads the same counts back to choose between 0x61 and 0x62.
    if ((bits == 32 && e.compression == 3) || code == 0x61 || code == 0x62)
      set((startsWithExplicit || code == 0x61) ? 4 : 3, 5, 6, 5);
    if ((bits == 16 && e.compression == 3) || code == 0x1E || code == 0x60) set(1, 5, 6, 5);
  } else {
    const sint32 b8 = bits == 0 ? 8 : bits;
    r->bufferBits = 8;
    r->fileBits = b8;
    if (e.palette.empty()) {
      // Without a palette block the entries are made up from the code: 4 bits give 16 greys in
      // steps of 17.
      sint32 entries = 1 << b8;
      r->paletteCount = entries;
      for (sint32 i = 0; i < entries; ++i) {
        ImbrixPaletteEntry& p = r->palette[i];
        uint8 g;
        switch (code) {
          case 0x10:
            g = static_cast<uint8>(i * 255 / 15);
            p = {g, g, g, 255};
            r->alphaBits = 0;
            r->redBits = r->greenBits = r->blueBits = 4;
            break;
          case 0x11:
            p = {uint8(i), uint8(i), uint8(i), 255};
            r->alphaBits = 0;
            break;
          case 0x12:
            // The low nibble is grey and the high one alpha: index 0xA5 gives grey 85 and alpha
            // 170.
            g = static_cast<uint8>((i & 15) * 255 / 15);
            p = {g, g, g, static_cast<uint8>((i >> 4) * 255 / 15)};
            r->alphaBits = 4;
            r->redBits = r->greenBits = r->blueBits = 4;
            break;
          case 0x64:
            p = {255, 255, 255, uint8(i)};
            r->alphaBits = 8;
            r->redBits = r->greenBits = r->blueBits = 0;
            break;
          default:
            g = static_cast<uint8>(entries > 1 ? i * 255 / (entries - 1) : 0);
            p = {g, g, g, 255};
            r->alphaBits = 0;
            break;
        }
      }
    } else {
      r->paletteCount = ShapeDecodePalette(e.palette.data(), e.palette.size(), b8, r->palette);
      const uint8 pc = e.palette[0] & 0x7F;
      auto set = [&](sint32 a, sint32 rr, sint32 g, sint32 bb) {
        r->alphaBits = a;
        r->redBits = rr;
        r->greenBits = g;
        r->blueBits = bb;
      };
      // ShapeDecodePalette clears the alpha of a black last entry in 3-byte palettes; that shows
      // up here as one alpha bit.
      bool blackEnd = r->paletteCount == 256 && r->palette[255].alpha == 0;
      switch (pc) {
        case 0x20: case 0x23: case 0x2D: case 0x39: set(1, 5, 5, 5); break;
        case 0x21: case 0x2A: case 0x33: case 0x38: set(8, 8, 8, 8); break;
        case 0x22: set(blackEnd ? 1 : 0, 6, 6, 6); break;
        case 0x24: set(blackEnd ? 1 : 0, 8, 8, 8); break;
        case 0x29: case 0x31: set(0, 5, 6, 5); break;
        case 0x2C: set(8, 5, 6, 5); break;
        case 0x2E: set(8, 5, 5, 5); break;
        case 0x30: set(8, 8, 0, 0); break;
        case 0x32: set(3, 5, 5, 5); break;
        default: break;
      }
    }
  }
  return r;
}

sint32 ShapeReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!handle || !handle->state || !PixelCallOk(record, buffer, rowStride)) return 0;
  auto* state = static_cast<ShapeState*>(handle->state);
  sint32 index = record->imageIndex;
  if (index < 0 || size_t(index) >= state->table.entries.size()) return 0;
  const ShapeEntry& e = state->table.entries[index];
  if (e.pixel.size() < 32) return 0;
  const uint8* b = e.pixel.data();
  // The caller's buffer was sized from the record, so a record whose size or depth no longer fits
  // the block is refused before anything is written.
  if (sint32(GetLE32(b + 24)) != record->width || sint32(GetLE32(b + 28)) != record->height) return 0;
  const sint32 bits = ShapeDecodedBits(b[0]);
  if ((bits > 8) != (record->bufferBits == 32)) return 0;
  return ShapeDecodePixels(b, e.pixel.size(), static_cast<uint8*>(buffer), rowStride) ? 1 : 0;
}

sint32 ShapeCloseRead(ImbrixHandle* handle) {
  if (!handle) return 0;
  FreeState(handle->state);
  ImbrixFree(handle);
  return 1;
}

sint32 ShapeOpenWrite(ImbrixHandle** handle, cIJQImageStream* stream, sint32, sint32 imageCount) {
  if (!handle || imageCount < 0 || imageCount > 65536) return 0;
  ShapeState* state = NewState();
  if (!state) return 0;
  state->table.entries.resize(size_t(imageCount));
  *handle = ImbrixNewHandle(kImbrixTagShape, stream, imageCount);
  if (!*handle) {
    FreeState(state);
    return 0;
  }
  (*handle)->state = state;
  return 1;
}

sint32 ShapeWrite(ImbrixHandle* handle, ImbrixImageRecord* record, const void* pixels, sint32 rowStride) {
  if (!handle || !handle->state || handle->currentImage >= handle->imageCount) return 0;
  auto* state = static_cast<ShapeState*>(handle->state);
  bool ok = ShapeEncodeEntry(state->table, record, pixels, rowStride, handle->currentImage);
  // The slot is used up even on failure; if the entry stayed empty, ShapeWriteFile drops it.
  ++handle->currentImage;
  return ok ? 1 : 0;
}

sint32 ShapeCloseWrite(ImbrixHandle* handle) {
  if (!handle) return 0;
  auto* state = static_cast<ShapeState*>(handle->state);
  bool ok = false;
  if (state) {
    // Slots that were announced but not written are cut off before the file is built. The state
    // and the handle are freed whether or not writing succeeds.
    state->table.entries.resize(size_t(handle->currentImage));
    ok = ShapeWriteFile(handle->stream, state->table, kImbrixTagShape, 15);
  }
  FreeState(state);
  ImbrixFree(handle);
  return ok ? 1 : 0;
}

}  // namespace

const ImbrixCodec kImbrixShapeCodec = {ShapeAbout,     ShapeRecognise, ShapeOpenRead, ShapeReadHeader, ShapeReadPixels,
                                       ShapeCloseRead, ShapeOpenWrite, ShapeWrite,    ShapeCloseWrite};
