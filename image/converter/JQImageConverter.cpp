// The image converter, its reader and writer.
#include "image/converter/JQImageConverter.h"

#include <atomic>
#include <cstring>

#include "framework/core/JQString.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQPath.h"
#include "image/JQImageFileStream.h"
#include "persist/JQDBRecord.h"
#include "persist/JQDBSegment.h"

namespace {

// The Intel JPEG Library is pinned once per process before the first read or
// write on the original platform; here the attempt finds nothing to load.
void PinIntelLibraryOnce() {
  static bool tried = false;
  if (!tried) tried = true;
}

// The extension of the stream's path, without its dot ("" when none).
std::string StreamExtension(cIJQImageStream* stream) {
  std::string path = stream->GetPath();
  // A stream without a path gives an empty extension; the reader can then go by content, while the
  // writer has nothing else to choose by.
  if (path.empty()) return {};
  cJQString ext;
  if (!JQGetPathExtension(cJQString(path.c_str()), ext)) return {};
  const char* text = ext.ToChar();
  if (*text == '.') ++text;
  return text;
}

// The reader and the writer handle their stream alike; they differ only in
// the open-mode bit the stream must carry (1 to read, 2 to write).

// Hands a freshly made stream view to the owner, which keeps its own reference.
template <class Owner>
bool AttachView(Owner& owner, cIJQImageStream* view) {
  // The reference taken here covers the call: a view that SetImageStream refuses goes with the
  // Release below, an accepted one lives on through the owner's reference.
  view->AddRef();
  bool ok = owner.SetImageStream(view);
  view->Release();
  return ok;
}

// Replaces the held stream by one open with the given mode bit (or by none).
bool ReplaceStream(cIJQImageStream*& held, cIJQImageStream* stream, uint32 modeBit) {
  // A stream that is closed or lacks the mode bit is refused before anything changes, so the held
  // stream stays in place.
  if (stream && !(stream->IsOpen() && (stream->GetOpenMode() & modeBit))) return false;
  // The new reference is taken before the old one is dropped, so setting the stream that is
  // already held cannot destroy it in between.
  if (stream) stream->AddRef();
  if (held) held->Release();
  held = stream;
  // Passing null empties the slot and still returns false, so a false result does not tell a
  // detach from a refusal.
  return stream != nullptr;
}

// Closes the held stream and lets go of it, as the last release does.
template <class Owner>
void CloseHeldStream(Owner& owner, cIJQImageStream* held) {
  // The stream is closed before SetImageStream ends a codec session that is still open. Code that
  // needs the codec to reach its stream while closing must therefore call Close before the last
  // release, as the converter does.
  if (held && held->IsOpen()) {
    held->Close();
    owner.SetImageStream(nullptr);
  }
}

// Ends an open codec session through the codec's close call and clears the
// session state; false when nothing was open or the codec failed to close.
bool EndSession(bool& opened, ImbrixHandle*& handle, sint32& row, bool (*closeCall)(ImbrixHandle*)) {
  if (!opened) return false;
  bool result = true;
  // A reader whose codec failed to open has opened set but no handle. There is nothing to close in
  // the library then, and the session still ends with true.
  if (handle) {
    // The library works on one currently selected codec, so the selection and the call that relies
    // on it have to stay under the same lock. The other methods that use a handle follow this
    // pattern too.
    cJQLockHolder<> lock(ImbrixLibraryLock());
    ImbrixSelectCodec(row);
    result = closeCall(handle);
  }
  handle = nullptr;
  row = 0;
  opened = false;
  return result;
}

// The codec row registered for a file extension (0 when none).
sint32 CodecForExtension(const char* extension) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  return ImbrixCodecForExtension(extension);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader.

bool cJQImageReader::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQImageReader) {
    *out = this;
    // The caller receives its own reference and must release it. On an unknown id *out is left
    // untouched.
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQImageReader::Release() {
  // The last reference is not counted down: a count of 2 becomes 1, while a count of 1, or 0 for
  // an object that was never referenced, goes straight to Destroy.
  if (mnRefCount < 2) {
    Destroy();
    return 0;
  }
  return --mnRefCount;
}

cJQImageReader::~cJQImageReader() {
  // The session was opened on mpStream, so it has to end before the reference to that stream is
  // given up.
  if (mbOpened) Close();
  if (mpStream) mpStream->Release();
}

void cJQImageReader::Destroy() {
  // An open stream is closed as well as released here. Whoever wants the stream to stay open must
  // detach it with SetImageStream(nullptr) before the last Release.
  CloseHeldStream(*this, mpStream);
  delete this;
}

bool cJQImageReader::OpenRecordStream(cJQDBRecordStream* record) {
  if (!record) return false;
  return AttachView(*this, new cJQImageRecordStream(record));
}

bool cJQImageReader::SetStream(cIJQFile* file) {
  // Null detaches the current stream and returns false, as in ReplaceStream.
  if (!file) return SetImageStream(nullptr);
  return AttachView(*this, new cJQImageFileStream(file));
}

bool cJQImageReader::SetImageStream(cIJQImageStream* stream) {
  // The running session belongs to the old stream, so it ends first, even if the new stream is
  // then refused and the old one stays.
  if (mbOpened) Close();
  return ReplaceStream(mpStream, stream, 1);
}

// Opens the session for a codec row. It returns true even when the library cannot open the stream:
// that failure shows in openResult and in a null mpHandle, while mbOpened is set regardless.
// Callers must test both results, and the codec cannot be chosen again until Close. Both callers
// have already checked that a stream is held and no session is open.
bool cJQImageReader::OpenRow(sint32 row, sint32* openResult) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(row);
  // The row is read back from the library, so later calls select the codec that really took effect
  // here.
  mnRow = ImbrixGetCodec();
  mpHandle = nullptr;
  sint32 result = ImbrixOpenRead(&mpHandle, mpStream, 0, 1);
  if (!result) mpHandle = nullptr;
  if (openResult) *openResult = result;
  mbOpened = true;
  return true;
}

bool cJQImageReader::ChooseCodecByName(const char* extension, sint32* openResult) {
  if (mbOpened || !mpStream) return false;
  sint32 row = CodecForExtension(extension);
  if (!row) return false;
  return OpenRow(row, openResult);
}

// Turns the mode into a codec row: from the path's extension, from the stream's content, from the
// extension with content as the fallback, or, for other values, by taking the mode itself as the
// row. With the fallback mode and a stream without a path, the row stays 0 after the first block
// and the content decides.
bool cJQImageReader::ChooseCodec(sint32 mode, sint32* openResult) {
  if (mbOpened || !mpStream) return false;
  PinIntelLibraryOnce();
  sint32 row = 0;
  if (mode == kJQImageModeExtension || mode == kJQImageModeExtensionThenContent) {
    std::string ext = StreamExtension(mpStream);
    if (!ext.empty()) row = CodecForExtension(ext.c_str());
    // Without the fallback an unknown extension ends the search here, before a session exists.
    if (!row && mode == kJQImageModeExtension) return false;
  }
  if (mode == kJQImageModeContent || (mode == kJQImageModeExtensionThenContent && !row)) {
    row = ImbrixCodecForContent(mpStream);
    if (!row) return false;
  } else if (mode != kJQImageModeExtension && mode != kJQImageModeExtensionThenContent) {
    row = mode;
  }
  return OpenRow(row, openResult);
}

ImbrixImageRecord* cJQImageReader::ReadHeader(sint32 imageIndex) {
  // The handle is tested besides mbOpened because OpenRow marks the session open even when the
  // codec failed.
  if (!mbOpened || !mpHandle) return nullptr;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(mnRow);
  return ImbrixReadHeader(mpHandle, imageIndex);
}

bool cJQImageReader::ReadPixels(ImbrixImageRecord* record, void* buffer, sint32 rowStride) {
  if (!mbOpened || !mpHandle) return false;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(mnRow);
  return ImbrixReadPixels(mpHandle, record, buffer, rowStride);
}

bool cJQImageReader::ReadPixels(ImbrixImageRecord* record, void* buffer, sint32 rowStride,
                                void (*rowsReady)(void* context, sint32 first, sint32 end), void* context) {
  if (!mbOpened || !mpHandle) return false;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(mnRow);
  // The callback sits on the handle only for this one decode. It is cleared under the same lock,
  // so a later plain ReadPixels on this handle cannot call into a context that has gone.
  mpHandle->rowsReady = rowsReady;
  mpHandle->rowsContext = context;
  const bool ok = ImbrixReadPixels(mpHandle, record, buffer, rowStride);
  mpHandle->rowsReady = nullptr;
  mpHandle->rowsContext = nullptr;
  return ok;
}

bool cJQImageReader::FreeRecord(ImbrixImageRecord* record) { return record ? ImbrixFree(record) : false; }

// Row and handle are reset too, so a second Close finds nothing open and returns false.
bool cJQImageReader::Close() { return EndSession(mbOpened, mpHandle, mnRow, &ImbrixCloseRead); }

// ---------------------------------------------------------------------------
// Writer.

bool cJQImageWriter::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQImageWriter) {
    *out = this;
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQImageWriter::Release() {
  if (mnRefCount < 2) {
    Destroy();
    return 0;
  }
  return --mnRefCount;
}

cJQImageWriter::~cJQImageWriter() {
  // As in the reader, the session ends while the stream it writes to is still referenced.
  if (mbOpened) Close();
  if (mpStream) mpStream->Release();
}

void cJQImageWriter::Destroy() {
  CloseHeldStream(*this, mpStream);
  delete this;
}

bool cJQImageWriter::OpenRecordStream(cJQDBRecordStream* record) {
  if (!record) return false;
  return AttachView(*this, new cJQImageRecordStream(record));
}

bool cJQImageWriter::SetStream(cIJQFile* file) {
  if (!file) return SetImageStream(nullptr);
  return AttachView(*this, new cJQImageFileStream(file));
}

bool cJQImageWriter::SetImageStream(cIJQImageStream* stream) {
  // Ending the session here drops the codec's close result; a caller that needs it calls Close
  // itself first.
  if (mbOpened) Close();
  return ReplaceStream(mpStream, stream, 2);
}

// Unlike the reader's OpenRow, a failed open leaves mbOpened false and is the return value, so
// another codec can be tried at once without calling Close.
bool cJQImageWriter::OpenRow(sint32 row, sint32 imageCount) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(row);
  mnRow = ImbrixGetCodec();
  mpHandle = nullptr;
  mbOpened = ImbrixOpenWrite(&mpHandle, mpStream, 0, imageCount) != 0;
  if (!mbOpened) mpHandle = nullptr;
  return mbOpened;
}

bool cJQImageWriter::ChooseCodecByName(const char* extension, sint32 imageCount) {
  if (mbOpened || !mpStream) return false;
  sint32 row = CodecForExtension(extension);
  if (!row) return false;
  return OpenRow(row, imageCount);
}

bool cJQImageWriter::ChooseCodec(sint32 mode, sint32 imageCount) {
  if (mbOpened || !mpStream) return false;
  PinIntelLibraryOnce();
  // Content cannot pick a codec for output that does not exist yet, so this mode is refused.
  if (mode == kJQImageModeContent) return false;
  sint32 row = mode;
  // Both extension modes act alike here: there is no content to fall back on, so a missing or
  // unknown extension fails. Other modes are used as the row, which is how WriteUIImage asks for
  // PNG.
  if (mode == kJQImageModeExtension || mode == kJQImageModeExtensionThenContent) {
    std::string ext = StreamExtension(mpStream);
    if (ext.empty()) return false;
    row = CodecForExtension(ext.c_str());
    if (!row) return false;
  }
  return OpenRow(row, imageCount);
}

bool cJQImageWriter::Write(ImbrixImageRecord* record, const void* pixels, sint32 rowStride) {
  if (!mbOpened || !mpHandle || !record) return false;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  if (mnRow == kImbrixRowJPEG) record->compressed = 1;  // so that the caller's quality is used
  ImbrixSelectCodec(mnRow);
  return ImbrixWriteImage(mpHandle, record, pixels, rowStride);
}

bool cJQImageWriter::Close() { return EndSession(mbOpened, mpHandle, mnRow, &ImbrixCloseWrite); }

// ---------------------------------------------------------------------------
// Converter.

bool cJQImageConverter::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQImageConverter) {
    *out = this;
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQImageConverter::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Reduces 32-bit pixels to 16-bit words of four 4-bit channels by error diffusion, changing
// direction on each row. What a channel loses goes on in sixteenths: 7 to the next pixel, and 1, 5
// and 3 to the row below. The errors of the four channels share one 32-bit word, a byte lane
// apiece. The width must be at least 1, since the first pixel is read before the inner loop.
void JQDither4444(const uint8* pixels, sint32 width, sint32 height, sint32 srcStride, uint8* out, sint32 outPitch,
                  std::vector<uint32>& errors) {
  // The two extra words per row are guards at index -1 and at width; they take the shares that
  // fall outside the row, so the loop needs no edge tests.
  const size_t rowWords = size_t(width) + 2;
  errors.assign(rowWords * 2, 0);
  uint32* cur = errors.data() + 1;  // index -1 is the guard word
  uint32* next = errors.data() + rowWords + 1;
  // The first row has no row above it. 0x48 is 72, or (1 + 5 + 3) * 8: what a row with a steady
  // error of 8 would have passed down.
  for (sint32 x = -1; x <= width; ++x) cur[x] = 0x48484848u;
  sint32 d = 1;
  for (sint32 y = 0; y < height; ++y) {
    const uint8* src = pixels + sint64(y) * srcStride;
    auto* dst = reinterpret_cast<uint8*>(out + sint64(y) * outPitch);
    sint32 first = d > 0 ? 0 : width - 1;
    uint32 s = src[size_t(first) * 4] & 15u;
    cur[first] += 7 * s;
    next[first] += s;
    uint32 e = 0;
    sint32 x = first;
    for (sint32 i = 0; i < width; ++i, x += d) {
      uint32 t = cur[x];
      const uint8* p = src + size_t(x) * 4;
      uint32 nib[4];
      e = 0;
      for (int k = 0; k < 4; ++k) {
        // The upper half of the lane is the error sum divided by 16, and subtracting 8 centres it
        // around zero. With a channel of 203 and a lane of 0x50, v is 203 + 5 - 8 = 200, which
        // gives nibble 12 and leaves an error of 8.
        sint32 v = sint32(p[k]) + sint32((t >> (8 * k + 4)) & 15) - 8;
        // Clamping keeps v within a byte, so the nibble stays below 16 and cannot spill into its
        // neighbours in the packed word.
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        nib[k] = uint32(v) >> 4;
        e |= (uint32(v) & 15u) << (8 * k);
      }
      uint16 word = static_cast<uint16>((nib[3] << 12) | (nib[2] << 8) | (nib[1] << 4) | nib[0]);
      std::memcpy(dst + size_t(x) * 2, &word, 2);
      // Multiplying the packed word scales the four lanes at once. The shares 7, 5, 3 and 1 add up
      // to 16, so four errors of at most 15 make at most 240 and fit in a byte lane without a
      // carry.
      cur[x + d] += 7 * e;
      // A plain assignment, not a sum: this is the first share the cell gets in this pass, and it
      // overwrites what the buffer held from an earlier row.
      next[x + d] = e;
      next[x] += 5 * e;
      next[x - d] += 3 * e;
    }
    // The loop has stepped one past the end, so the last pixel lies one step back. It gets the 3
    // parts that a neighbour beyond the edge would have sent.
    sint32 last = x - d;
    next[last] += 3 * e;
    // The row just filled becomes the current one, and the next scan starts from the opposite
    // side.
    std::swap(cur, next);
    d = -d;
  }
}

// Converts the decoded pixels in mPixels, stored as blue, green, red, alpha in tightly packed
// rows, to the surface's format code. Codes 4 to 7 are written as 16-bit words, 8 and 9 as 32-bit
// pixels. The surface must already have at least the record's size; Read creates it so and holds
// the write lock around this call.
bool cJQImageConverter::Convert32(const ImbrixImageRecord* r, cIJQImageSurface* surface) {
  sint32 code, bits;
  surface->GetPixelFormat(code, bits);
  if (code < 4 || code > 9) return false;
  if (!surface->Lock(kJQSurfaceLockRead)) return false;
  uint8* bitsPtr = surface->GetBits();
  const sint32 pitch = surface->GetPitch();
  const sint32 w = r->width, h = r->height;
  const uint8* src = mPixels.data();
  const sint32 stride = w * 4;
  bool ok = bitsPtr != nullptr;
  // Only code 7 has a dithered path; without mbDither it takes the default case below, which just
  // cuts the low bits.
  if (ok && code == 7 && mbDither) {
    JQDither4444(src, w, h, stride, bitsPtr, pitch, mErrors);
  } else if (ok) {
    for (sint32 y = 0; y < h; ++y) {
      const uint8* s = src + sint64(y) * stride;
      uint8* d = bitsPtr + sint64(y) * pitch;
      // The source already has the byte order used for these codes, so rows are copied whole,
      // alpha included. The two pitches may differ, hence one copy per row.
      if (code == 8 || code == 9) {
        std::memcpy(d, s, size_t(w) * 4);
        continue;
      }
      for (sint32 x = 0; x < w; ++x, s += 4) {
        uint32 b = s[0], g = s[1], rr = s[2], a = s[3];
        uint16 v;
        switch (code) {
          case 4:
            v = static_cast<uint16>(0x8000 | ((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            break;
          case 5:
            // Green keeps 6 bits, red and blue 5. Red 255, green 128, blue 0 gives 0xF800 | 0x0400
            // = 0xFC00.
            v = static_cast<uint16>(((rr >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            break;
          case 6:
            // One bit of alpha is left: 128 and above sets it, 127 and below clears it.
            v = static_cast<uint16>(((a >> 7) << 15) | ((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            break;
          default:
            v = static_cast<uint16>(((a >> 4) << 12) | ((rr >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
            break;
        }
        std::memcpy(d + size_t(x) * 2, &v, 2);
      }
    }
  }
  surface->Unlock(kJQSurfaceLockRead);
  return ok;
}

// Converts palette indices, one byte per pixel in rows of exactly the image width. An 8-bit
// surface gets the indices themselves, and the palette is not handed over here; 16-bit and 32-bit
// surfaces get the colours looked up.
bool cJQImageConverter::Convert8(const ImbrixImageRecord* r, cIJQImageSurface* surface) {
  sint32 code, bits;
  surface->GetPixelFormat(code, bits);
  bits = surface->GetBitsPerPixel();
  if (bits != 8 && bits != 16 && bits != 32) return false;
  if (!surface->Lock(kJQSurfaceLockRead)) return false;
  uint8* base = surface->GetBits();
  const sint32 pitch = surface->GetPitch();
  const sint32 w = r->width, h = r->height;
  bool ok = base != nullptr;
  // Each palette entry is packed the first time its index turns up and reused after that. An
  // element of cache has a value only once its cached flag is set.
  uint32 cache[256];
  bool cached[256] = {};
  for (sint32 y = 0; ok && y < h; ++y) {
    const uint8* s = mPixels.data() + sint64(y) * w;
    if (bits == 8) {
      std::memcpy(base + sint64(y) * pitch, s, size_t(w));
      continue;
    }
    if (bits == 16) {
      // An odd pitch is rounded down, so 16-bit rows start at an even offset from the base.
      uint8* d = base + sint64(y) * (pitch & ~1);
      for (sint32 x = 0; x < w; ++x) {
        uint8 i = s[x];
        if (!cached[i]) {
          const ImbrixPaletteEntry& p = r->palette[i];
          uint32 rr = p.red, g = p.green, b = p.blue, v;
          switch (code) {
            case 4:
              // Bit 15 stays clear for code 4 here, whereas Convert32 sets it for the same code.
              v = ((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
              break;
            case 6:
              v = 0x8000 | ((rr >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
              break;
            case 5:
              v = ((rr >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
              break;
            case 7:
              v = ((rr >> 4) << 8) | ((g >> 4) << 4) | (b >> 4) | 0xF000;
              break;
            default:
              v = 0xFFFF;
              break;
          }
          cache[i] = v;
          cached[i] = true;
        }
        uint16 v16 = static_cast<uint16>(cache[i]);
        std::memcpy(d + size_t(x) * 2, &v16, 2);
      }
      continue;
    }
    uint8* d = base + sint64(y) * pitch;
    for (sint32 x = 0; x < w; ++x) {
      const ImbrixPaletteEntry& p = r->palette[s[x]];
      // The palette's own alpha is not used and the pixel becomes opaque: red 1, green 2, blue 3
      // gives 0xFF010203.
      uint32 v = 0xFF000000u | (uint32(p.red) << 16) | (uint32(p.green) << 8) | p.blue;
      std::memcpy(d + size_t(x) * 4, &v, 4);
    }
  }
  surface->Unlock(kJQSurfaceLockRead);
  return ok;
}

// Decodes the first image of the stream into mPixels and then rebuilds the surface in the
// requested format. The reader must already hold a stream. mPixels and mErrors are shared by the
// converter's methods, so calls on one converter must not overlap.
bool cJQImageConverter::Read(cJQImageReader* reader, sint32 mode, cIJQImageSurface* surface, sint32 format) {
  if (!surface) return false;
  sint32 openResult = 0;
  // ChooseCodec returns true even when the codec could not open the stream, so openResult has to
  // be tested as well. A session left over from that case ends when the caller releases the
  // reader.
  if (!reader->ChooseCodec(mode, &openResult) || !openResult) return false;
  ImbrixImageRecord* record = reader->ReadHeader(0);
  if (!record) {
    reader->Close();
    return false;
  }
  bool ok = false;
  const sint32 bytes = record->bufferBits / 8;
  if (ImbrixValidDimensions(record->width, record->height) && (bytes == 1 || bytes == 4)) {
    // The product is formed in 64 bits because it can outgrow 32: 40000 * 40000 * 4 is 6.4
    // billion.
    uint64 size = uint64(record->width) * uint64(record->height) * uint64(bytes);
    // The buffer grows but does not shrink, so it may be longer than the image; the size comes
    // from the record, not from the vector.
    if (mPixels.size() < size) mPixels.resize(size);
    if (reader->ReadPixels(record, mPixels.data(), record->width * bytes)) {
      // The old image is given up only after the decode has succeeded, so an unreadable stream
      // leaves the surface as it was. A failing Create comes too late for that.
      if (surface->HasImage()) surface->Destroy();
      if (surface->Create(record->width, record->height, format, JQPixelFormatBits(format))) {
        if (surface->Lock(kJQSurfaceLockWrite)) {
          ok = bytes == 4 ? Convert32(record, surface) : Convert8(record, surface);
          surface->Unlock(kJQSurfaceLockWrite);
        }
      }
    }
  }
  // The record holds the palette Convert8 looks up, so it is freed only after the conversion.
  reader->FreeRecord(record);
  reader->Close();
  return ok;
}

bool cJQImageConverter::ReadStream(cIJQImageStream* stream, sint32 mode, cIJQImageSurface* surface, sint32 format) {
  auto* reader = new cJQImageReader();
  reader->AddRef();
  bool ok = reader->SetImageStream(stream) && Read(reader, mode, surface, format);
  // The reader still holds the stream, so its last release closes it: a stream that was accepted
  // comes back closed to the caller.
  reader->Release();
  return ok;
}

bool cJQImageConverter::ReadStream(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface, sint32 format) {
  auto* reader = new cJQImageReader();
  reader->AddRef();
  bool ok = reader->SetStream(stream) && Read(reader, mode, surface, format);
  reader->Release();
  return ok;
}

bool cJQImageConverter::MakeHolderSurface(tJQSurfaceHolder& holder) {
  // A surface already in the holder is reused, and Read replaces its image.
  if (holder) return true;
  cIJQImageSurface* s = JQImageMakeSurface();
  if (!s) return false;
  holder.Attach(s);
  return true;
}

bool cJQImageConverter::ReadFileToHolder(const char* path, tJQSurfaceHolder& holder, sint32 format) {
  if (!MakeHolderSurface(holder)) return false;
  if (ReadFile(path, holder.get(), format)) return true;
  // A failed read empties the holder, even when the caller had put the surface there.
  holder.Clear();
  return false;
}

bool cJQImageConverter::ReadFile(const char* path, cIJQImageSurface* surface, sint32 format) {
  if (!path) return false;
  auto* file = new cJQFile(path);
  file->AddRef();
  bool ok = false;
  // The extension is tried first and the content second, so a file with an unknown or missing
  // extension can still be read.
  if (file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead))
    ok = ReadStream(static_cast<cIJQFile*>(file), kJQImageModeExtensionThenContent, surface, format);
  // Releasing the reader closes its view of the file, so the file may already be closed here.
  if (file->IsOpen()) file->Close();
  file->Release();
  return ok;
}

// Copies the rectangle to 32-bit pixels in mPixels and hands them to the codec as a single image.
// Right and bottom are exclusive: left 10 and right 30 make a width of 20. Once ChooseCodec has
// succeeded, each failure runs on to the common end, so the record is freed and the session
// closed.
bool cJQImageConverter::Write(cJQImageWriter* writer, sint32 mode, cIJQImageSurface* surface, const JQImageRect& rc,
                              sint32 value) {
  if (!surface || !writer->ChooseCodec(mode, 1)) return false;
  const sint32 w = rc.right - rc.left, h = rc.bottom - rc.top;
  sint32 code, bits;
  surface->GetPixelFormat(code, bits);
  bool copied = false;
  ImbrixImageRecord* record = nullptr;
  // The rectangle must lie wholly inside the surface; it is refused rather than clipped, because
  // the copy loop below makes no bounds checks.
  if (ImbrixValidDimensions(w, h) && rc.left >= 0 && rc.top >= 0 && rc.right <= surface->GetWidth() &&
      rc.bottom <= surface->GetHeight() && code >= 4 && code <= 9) {
    record = ImbrixNewImageRecord(0);
    if (record) {
      record->version = 343;
      record->width = w;
      record->height = h;
      record->bufferBits = 32;
      record->fileBits = 32;
      record->quality = value;
      // Codes 6, 7 and 9 are the ones whose alpha is announced to the codec. The others report 0
      // alpha bits, though the buffer still has a fourth byte per pixel.
      record->alphaBits = (code == 6 || code == 7 || code == 9) ? 8 : 0;
      record->redBits = record->greenBits = record->blueBits = 8;
      record->dataSize = static_cast<uint32>(uint64(w) * h * 4);
      uint64 size = uint64(w) * h * 4;
      mPixels.assign(size, 0);
      if (surface->Lock(kJQSurfaceLockRead)) {
        const uint8* base = surface->GetBits();
        const sint32 pitch = surface->GetPitch();
        const sint32 bpp = bits / 8;
        copied = base != nullptr;
        for (sint32 y = 0; copied && y < h; ++y) {
          // Steps to the rectangle's corner in bytes: with top 5, left 10, a pitch of 1024 and 2
          // bytes per pixel, the first row starts at 5 * 1024 + 20 = 5140.
          const uint8* s = base + sint64(y + rc.top) * pitch + sint64(rc.left) * bpp;
          uint8* d = mPixels.data() + uint64(y) * w * 4;
          for (sint32 x = 0; x < w; ++x, d += 4) {
            if (bpp == 4) {
              std::memcpy(d, s + size_t(x) * 4, 4);
              continue;
            }
            uint16 v;
            std::memcpy(&v, s + size_t(x) * 2, 2);
            switch (code) {
              case 4:
              case 6:
                // Scaling by 255 / 31 stretches 5 bits over the full byte, so 31 becomes 255 where
                // a plain shift would stop at 248; 16 becomes 131.
                d[0] = static_cast<uint8>((v & 31) * 255 / 31);
                d[1] = static_cast<uint8>(((v >> 5) & 31) * 255 / 31);
                d[2] = static_cast<uint8>(((v >> 10) & 31) * 255 / 31);
                // Code 4 is treated as opaque whatever its top bit holds; for code 6 that bit
                // selects alpha 255 or 0.
                d[3] = code == 4 ? 255 : ((v & 0x8000) ? 255 : 0);
                break;
              case 5:
                d[0] = static_cast<uint8>((v & 31) * 255 / 31);
                d[1] = static_cast<uint8>(((v >> 5) & 63) * 255 / 63);
                d[2] = static_cast<uint8>(((v >> 11) & 31) * 255 / 31);
                d[3] = 255;
                break;
              default:
                // 255 / 15 is exactly 17, so 4 bits expand without rounding: 8 becomes 136 and 15
                // becomes 255.
                d[0] = static_cast<uint8>((v & 15) * 17);
                d[1] = static_cast<uint8>(((v >> 4) & 15) * 17);
                d[2] = static_cast<uint8>(((v >> 8) & 15) * 17);
                d[3] = static_cast<uint8>(((v >> 12) & 15) * 17);
                break;
            }
          }
        }
        surface->Unlock(kJQSurfaceLockRead);
      }
    }
  }
  bool ok = copied && writer->Write(record, mPixels.data(), w * 4);
  if (record) ImbrixFree(record);
  // Codecs that write their file when they close (shape files) report a
  // failing stream only there.
  ok = writer->Close() && ok;
  return ok;
}

bool cJQImageConverter::WriteStreamRect(cIJQImageStream* stream, sint32 mode, cIJQImageSurface* surface,
                                        const JQImageRect& rect, sint32 value) {
  auto* writer = new cJQImageWriter();
  writer->AddRef();
  bool ok = writer->SetImageStream(stream) && Write(writer, mode, surface, rect, value);
  // Detaching before the release keeps the writer's Destroy from closing the caller's stream. The
  // read methods do not do this.
  writer->SetImageStream(nullptr);
  writer->Release();
  return ok;
}

bool cJQImageConverter::WriteStreamRect(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface,
                                        const JQImageRect& rect, sint32 value) {
  auto* writer = new cJQImageWriter();
  writer->AddRef();
  bool ok = writer->SetStream(stream) && Write(writer, mode, surface, rect, value);
  writer->SetImageStream(nullptr);
  writer->Release();
  return ok;
}

bool cJQImageConverter::WriteStream(cIJQFile* stream, sint32 mode, cIJQImageSurface* surface, sint32 value) {
  // The test has to come before GetRect is called on the surface.
  if (!surface) return false;
  return WriteStreamRect(stream, mode, surface, surface->GetRect(), value);
}

bool cJQImageConverter::WriteFile(const char* path, cIJQImageSurface* surface, sint32 value) {
  if (!surface) return false;
  return WriteFileRect(path, surface, surface->GetRect(), value);
}

bool cJQImageConverter::WriteFileRect(const char* path, cIJQImageSurface* surface, const JQImageRect& rect,
                                      sint32 value) {
  if (!path) return false;
  auto* file = new cJQFile(path);
  file->AddRef();
  bool ok = false;
  // The codec depends on the path's extension alone. An unknown extension is noticed only after
  // the file has been opened for creation.
  if (file->Open(kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead))
    ok = WriteStreamRect(static_cast<cIJQFile*>(file), kJQImageModeExtension, surface, rect, value);
  // A failing close turns a successful write into a failure, since data may reach the file only
  // then.
  if (file->IsOpen() && !file->Close()) ok = false;
  file->Release();
  return ok;
}

bool cJQImageConverter::ReadStreamToHolder(cIJQFile* stream, sint32 mode, tJQSurfaceHolder& holder,
                                           sint32 format) {
  if (!MakeHolderSurface(holder)) return false;
  if (ReadStream(stream, mode, holder.get(), format)) return true;
  holder.Clear();
  return false;
}

bool cJQImageConverter::ReadRecordStream(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface,
                                         sint32 format) {
  auto* reader = new cJQImageReader();
  reader->AddRef();
  bool ok = reader->OpenRecordStream(record) && Read(reader, mode, surface, format);
  reader->Release();
  return ok;
}

bool cJQImageConverter::ReadRecordStreamToHolder(cJQDBRecordStream* record, sint32 mode, tJQSurfaceHolder& holder,
                                                 sint32 format) {
  if (!MakeHolderSurface(holder)) return false;
  if (ReadRecordStream(record, mode, holder.get(), format)) return true;
  holder.Clear();
  return false;
}

bool cJQImageConverter::WriteRecordStream(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface,
                                          sint32 value) {
  if (!surface) return false;
  return WriteRecordStreamRect(record, mode, surface, surface->GetRect(), value);
}

bool cJQImageConverter::WriteRecordStreamRect(cJQDBRecordStream* record, sint32 mode, cIJQImageSurface* surface,
                                              const JQImageRect& rect, sint32 value) {
  auto* writer = new cJQImageWriter();
  writer->AddRef();
  bool ok = writer->OpenRecordStream(record) && Write(writer, mode, surface, rect, value);
  writer->SetImageStream(nullptr);
  writer->Release();
  return ok;
}

bool cJQImageConverter::ReadUIImage(cIJQImageSurface* surface, sint32 format, cIJQImageStream* record) {
  // The content alone picks the codec, so the stream needs no path.
  return surface && ReadStream(record, kJQImageModeContent, surface, format);
}

bool cJQImageConverter::WriteUIImage(cIJQImageSurface* surface, cIJQImageStream* record) {
  // The PNG row is passed as the mode, which ChooseCodec takes as the codec row without looking at
  // an extension.
  return surface && WriteStreamRect(record, kImbrixRowPNG, surface, surface->GetRect(), 100);
}

namespace {
// Atomic, so the opener can be set on one thread while another reads it. Users load it once into a
// local, so the pointer they test is the pointer they call.
std::atomic<tJQUIRecordOpener> gUIRecordOpener{nullptr};

// The stream comes back with a reference of its own, which the caller releases before it closes
// the record.
cJQDBRecordStream* RecordStreamOf(cJQDBRecord* record) {
  void* p = nullptr;
  if (!record || !record->QueryInterface(kIIDJQDBRecordStream, &p)) return nullptr;
  return static_cast<cJQDBRecordStream*>(p);
}
}  // namespace

void JQImageSetUIRecordOpener(tJQUIRecordOpener opener) { gUIRecordOpener.store(opener); }

bool cJQImageConverter::ReadRecord(const cJQResourceKey& key, sint32 mode, cIJQImageSurface* surface,
                                   sint32 format) {
  tJQUIRecordOpener open = gUIRecordOpener.load();
  cJQDBRecord* record = nullptr;
  // Without an installed opener the read fails. The record is tested too, so an opener that
  // reports success without delivering one is caught.
  if (!open || !open(key, &record, 0) || !record) return false;
  bool ok = false;
  if (cJQDBRecordStream* stream = RecordStreamOf(record)) {
    ok = ReadRecordStream(stream, mode, surface, format);
    stream->Release();
  }
  record->Close();
  record->Release();
  return ok;
}

bool cJQImageConverter::ReadRecordToHolder(const cJQResourceKey& key, sint32 mode, tJQSurfaceHolder& holder,
                                           sint32 format) {
  if (!MakeHolderSurface(holder)) return false;
  if (ReadRecord(key, mode, holder.get(), format)) return true;
  holder.Clear();
  return false;
}

bool cJQImageConverter::WriteRecord(const cJQResourceKey& key, cJQDBSegment* segment, sint32 mode,
                                    cIJQImageSurface* surface, sint32 value) {
  if (!surface) return false;
  return WriteRecordRect(key, segment, mode, surface, surface->GetRect(), value);
}

bool cJQImageConverter::WriteRecordRect(const cJQResourceKey& key, cJQDBSegment* segment, sint32 mode,
                                        cIJQImageSurface* surface, const JQImageRect& rect, sint32 value) {
  cJQDBRecord* record = nullptr;
  // A given segment opens the record itself; with a null segment the installed opener does.
  if (segment) {
    if (!segment->OpenRecord(key, &record, 2)) return false;
  } else {
    tJQUIRecordOpener open = gUIRecordOpener.load();
    if (!open || !open(key, &record, 1)) return false;
  }
  if (!record) return false;
  bool ok = false;
  if (cJQDBRecordStream* stream = RecordStreamOf(record)) {
    ok = WriteRecordStreamRect(stream, mode, surface, rect, value);
    stream->Release();
  }
  // The record is closed even when nothing was written, and a failing close makes the whole write
  // fail.
  if (!record->Close()) ok = false;
  record->Release();
  return ok;
}

// ---------------------------------------------------------------------------

bool JQImageReadPixels32(const char* path, std::vector<uint8>& pixels, sint32& width, sint32& height) {
  if (!path) return false;
  auto* file = new cJQFile(path);
  file->AddRef();
  bool ok = false;
  if (file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) {
    auto* reader = new cJQImageReader();
    reader->AddRef();
    sint32 openResult = 0;
    // Both the return value and openResult count, for the same reason as in Read.
    if (reader->SetStream(file) && reader->ChooseCodec(kJQImageModeExtensionThenContent, &openResult) &&
        openResult) {
      if (ImbrixImageRecord* r = reader->ReadHeader(0)) {
        const sint32 bytes = r->bufferBits / 8;
        if (ImbrixValidDimensions(r->width, r->height) && (bytes == 1 || bytes == 4)) {
          std::vector<uint8> raw(uint64(r->width) * r->height * bytes);
          if (reader->ReadPixels(r, raw.data(), r->width * bytes)) {
            // The outputs are assigned only once the decode has succeeded, so on failure the
            // caller's pixels, width and height keep their values.
            width = r->width;
            height = r->height;
            if (bytes == 4) {
              // The decoded buffer is handed over without a copy: rows of width * 4 bytes with no
              // padding.
              pixels.swap(raw);
            } else {
              pixels.resize(raw.size() * 4);
              for (size_t i = 0; i < raw.size(); ++i) {
                // An index becomes four bytes in blue, green, red, alpha order. The palette's
                // alpha is kept here, unlike in Convert8.
                const ImbrixPaletteEntry& p = r->palette[raw[i]];
                pixels[i * 4] = p.blue;
                pixels[i * 4 + 1] = p.green;
                pixels[i * 4 + 2] = p.red;
                pixels[i * 4 + 3] = p.alpha;
              }
            }
            ok = true;
          }
        }
        reader->FreeRecord(r);
      }
      reader->Close();
    }
    // Detaching also ends a session whose codec failed to open, and leaves closing the file to the
    // lines below.
    reader->SetImageStream(nullptr);
    reader->Release();
  }
  if (file->IsOpen()) file->Close();
  file->Release();
  return ok;
}

// Writes the caller's pixels directly, without a surface or a copy. They must be 4 bytes each in
// rows of width * 4 bytes. withAlpha changes just the alpha depth reported to the codec; the
// fourth byte is passed on as it is.
bool JQImageWritePixels32(const char* path, const uint8* pixels, sint32 width, sint32 height, bool withAlpha,
                          sint32 quality) {
  // Bad arguments are turned away before the file is opened, so they cannot cost an existing file
  // its contents.
  if (!path || !pixels || !ImbrixValidDimensions(width, height)) return false;
  auto* file = new cJQFile(path);
  file->AddRef();
  bool ok = false;
  if (file->Open(kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead)) {
    auto* writer = new cJQImageWriter();
    writer->AddRef();
    if (writer->SetStream(file) && writer->ChooseCodec(kJQImageModeExtension, 1)) {
      if (ImbrixImageRecord* r = ImbrixNewImageRecord(0)) {
        r->version = 343;
        r->width = width;
        r->height = height;
        r->bufferBits = 32;
        r->fileBits = 32;
        r->quality = quality;
        r->alphaBits = withAlpha ? 8 : 0;
        r->redBits = r->greenBits = r->blueBits = 8;
        r->dataSize = static_cast<uint32>(uint64(width) * height * 4);
        ok = writer->Write(r, pixels, width * 4);
        ImbrixFree(r);
      }
      // Some codecs write their output when they close, so this result counts as much as that of
      // Write.
      if (!writer->Close()) ok = false;
    }
    writer->SetImageStream(nullptr);
    writer->Release();
  }
  if (file->IsOpen() && !file->Close()) ok = false;
  file->Release();
  return ok;
}
