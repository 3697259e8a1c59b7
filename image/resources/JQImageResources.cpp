// UI images, image resources and cursor resources.
#include "image/resources/JQImageResources.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/core/JQCOM.h"
#include "framework/util/JQCursor.h"
#include "framework/util/JQDirectoryService.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQMemoryStream.h"
#include "image/ImbrixLibrary.h"
#include "persist/JQDBCompression.h"
#include "platform/win/JQWinSystem.h"

namespace {

using nImbrix::GetLE16;
using nImbrix::GetLE32;

// Every byte left in a stream (read one at a time: the stream interface has
// no size). At most 256 MiB.
std::vector<uint8> ReadRest(cJQIStream& stream) {
  std::vector<uint8> out;
  uint8 chunk[4096];
  for (;;) {
    size_t n = 0;
    while (n < sizeof(chunk) && stream.ReadUInt8(chunk[n])) ++n;
    out.insert(out.end(), chunk, chunk + n);
    // A short chunk means a read failed, which is taken as the end of the stream: an error midway
    // yields the bytes before it, not a failure.
    if (n < sizeof(chunk) || out.size() > (size_t(1) << 28)) break;
  }
  return out;
}

uint32 PixelToNative(cIJQImageSurface* s, uint8 r, uint8 g, uint8 b) { return s->MakeColour(r, g, b); }

// Stores the low `bytes` bytes of v. The 2-byte case copies the first half of v in memory, which
// is its low half only on a little-endian machine. The copies need no alignment of p.
void StoreNative(uint8* p, sint32 bytes, uint32 v) {
  if (bytes == 1) *p = static_cast<uint8>(v);
  else if (bytes == 2) std::memcpy(p, &v, 2);
  else std::memcpy(p, &v, 4);
}

// Converts DIB rows (padded to 4 bytes) into a locked surface. Rows are
// stored bottom row first unless `topDown`.
bool ConvertDibRows(cIJQImageSurface* s, const uint8* rows, uint64 rowSize, sint32 w, sint32 h, sint32 bits,
                    const uint8* palette, sint32 palCount, bool topDown, bool dither, std::vector<uint32>& errors) {
  // The caller must hold the surface's lock and releases it whatever the result. Without bits the
  // conversion fails before anything is written.
  uint8* base = s->GetBits();
  if (!base) return false;
  const sint32 pitch = s->GetPitch(), sbits = s->GetBitsPerPixel(), sbytes = sbits / 8;
  sint32 code, fbits;
  s->GetPixelFormat(code, fbits);
  // Maps a source row to its place in the surface: with h = 4 and bottom-up rows, source row 0
  // lands in surface row 3.
  auto dstRow = [&](sint32 i) { return base + sint64(topDown ? i : h - 1 - i) * pitch; };
  // Only 24-bit rows going into a 16-bit surface of code 7 are error-diffused. For other
  // combinations the `dither` flag has no effect and each pixel is converted alone.
  if (bits == 24 && sbits == 16 && code == 7 && dither) {
    JQDither4444Buffer(rows, w, h, static_cast<sint32>(rowSize), 3, !topDown, base, pitch, errors);
    return true;
  }
  uint32 cache[256];
  bool cached[256] = {};
  // Converts a palette entry on its first use and remembers it, so a large picture costs at most
  // 256 conversions. An index at or past palCount gives black, so the palette is not read beyond
  // its stated count.
  auto palColour = [&](uint32 i) -> uint32 {
    if (i >= 256) return 0;
    if (!cached[i]) {
      uint8 b = 0, g = 0, r = 0;
      if (sint32(i) < palCount) {
        b = palette[i * 4];
        g = palette[i * 4 + 1];
        r = palette[i * 4 + 2];
      }
      cache[i] = sbits == 32 ? (0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b) : PixelToNative(s, r, g, b);
      cached[i] = true;
    }
    return cache[i];
  };
  for (sint32 i = 0; i < h; ++i) {
    const uint8* src = rows + uint64(i) * rowSize;
    uint8* dst = dstRow(i);
    for (sint32 x = 0; x < w; ++x) {
      uint8* d = dst + sint64(x) * sbytes;
      if (bits == 4) {
        // The depths are the same for all pixels, so an unsupported pair is refused at the first
        // pixel, before anything has been stored.
        if (sbits != 16) return false;
        // The high half of a byte is the left pixel: 0x3A gives index 3 at an even x and index 10
        // at the odd x after it.
        StoreNative(d, 2, palColour((x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4));
      } else if (bits == 8) {
        // An 8-bit surface receives the raw index and the palette is not consulted. Deeper
        // surfaces receive the converted colour.
        if (sbits == 8) *d = src[x];
        else StoreNative(d, sbytes, palColour(src[x]));
      } else {
        // File pixels are stored blue, green, red, hence the reversed indices below.
        const uint8* p = src + x * 3;
        if (sbits == 16) StoreNative(d, 2, PixelToNative(s, p[2], p[1], p[0]));
        else if (sbits == 32) StoreNative(d, 4, 0xFF000000u | uint32(p[2]) << 16 | uint32(p[1]) << 8 | p[0]);
        else return false;
      }
    }
  }
  return true;
}

// The 8-bit run-length decoder of the UI image loader (delta escapes move the
// position; nothing is written outside the buffer).
void DecodeRle8(const uint8* in, uint64 n, uint8* out, uint64 rowSize, sint32 w, sint32 h) {
  uint64 i = 0;
  sint64 x = 0, y = 0;
  // Pixels outside the picture are dropped, but x still advances, so a run that overshoots the row
  // does not shift what follows. Only an end-of-row code or a delta changes y.
  auto put = [&](uint8 v) {
    if (y >= 0 && y < h && x >= 0 && x < w) out[uint64(y) * rowSize + uint64(x)] = v;
    ++x;
  };
  // Each code takes two bytes, so a lone last byte ends decoding. Pixels that no code reaches keep
  // what the caller put in the buffer, which in LoadBMP is index 0.
  while (i + 1 < n && y < h) {
    uint8 count = in[i], value = in[i + 1];
    i += 2;
    if (count) {
      for (uint32 k = 0; k < count; ++k) put(value);
      continue;
    }
    // A zero count makes the second byte an escape: 0 ends the row, 1 ends the picture, 2 moves
    // the position, and 3 or more gives the number of literal indices that follow.
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (i + 1 >= n) break;
      x += in[i];
      y += in[i + 1];
      i += 2;
    } else {
      for (uint32 k = 0; k < value && i < n; ++k) put(in[i++]);
      // Literal runs are padded to an even length. For 00 03 0A 0B 0C 00 the loop takes three
      // indices and this line passes the padding byte, so the next code starts at the right place.
      if (value & 1) ++i;
    }
  }
}

}  // namespace

// Reduces 8-bit channels to 4 bits and spreads what is lost over neighbouring pixels in
// sixteenths: 7 ahead, 3, 5 and 1 in the next row. Rows alternate in direction. The errors of four
// channels share one uint32, a byte each; a pixel can collect at most 15 * (7 + 3 + 5 + 1) = 240
// in a channel, so no byte carries into its neighbour.
void JQDither4444Buffer(const uint8* rows, sint32 width, sint32 height, sint32 srcStride, sint32 bpp, bool bottomUp,
                        uint8* out, sint32 outPitch, std::vector<uint32>& errors) {
  // One spare cell at each end of a row lets x - d and x + d be written at the edges without a
  // test.
  const size_t rowWords = size_t(width) + 2;
  // The caller's vector is only scratch space that can be reused between pictures. It is cleared
  // here, so no error passes from one picture to the next.
  errors.assign(rowWords * 2, 0);
  uint32* cur = errors.data() + 1;
  uint32* next = errors.data() + rowWords + 1;
  sint32 d = 1;
  for (sint32 y = 0; y < height; ++y) {
    const uint8* src = rows + sint64(bottomUp ? height - 1 - y : y) * srcStride;
    uint8* dst = out + sint64(y) * outPitch;
    sint32 first = d > 0 ? 0 : width - 1;
    // The first pixel of a row starts without carried error. The two cells cleared in `next` are
    // added to before anything is assigned to them, so they would otherwise keep values from two
    // rows earlier.
    cur[first] = 0;
    next[first] = 0;
    next[first - d] = 0;
    sint32 x = first;
    for (sint32 i = 0; i < width; ++i, x += d) {
      uint32 t = cur[x];
      const uint8* p = src + sint64(x) * bpp;
      uint32 e = 0, nib[4];
      for (int k = 0; k < 4; ++k) {
        uint32 c = k < 3 ? p[k] : (bpp == 4 ? p[3] : 255);
        // The shift by 4 divides the collected sixteenths by 16. With c = 100 and no error, the
        // nibble is 6 and the remainder 4; 7 * 4 = 28 goes ahead, and a following 100 becomes 100
        // + 1 = 101.
        uint32 v = c + ((t >> (8 * k + 4)) & 15);
        // A bright channel plus its error could pass 255, which would give a nibble of 16 and
        // spill into the next channel of the word.
        if (v > 255) v = 255;
        nib[k] = v >> 4;
        e |= (v & 15) << (8 * k);
      }
      // Three-byte sources carry no alpha, so the result is opaque and no alpha error is passed
      // on.
      if (bpp == 3) {
        nib[3] = 15;
        e &= 0x00FFFFFF;
      }
      uint16 word = static_cast<uint16>((nib[3] << 12) | (nib[2] << 8) | (nib[1] << 4) | nib[0]);
      std::memcpy(dst + sint64(x) * 2, &word, 2);
      cur[x + d] += 7 * e;
      // Assigned, not added: this is the first touch of that cell in this row, and it replaces the
      // stale value. The two additions below rely on it having been done by earlier pixels.
      next[x + d] = e;
      next[x] += 5 * e;
      next[x - d] += 3 * e;
    }
    std::swap(cur, next);
    d = -d;
  }
}

// ---------------------------------------------------------------------------
// Stored image form.

bool JQReadStoredImage(cJQIStream& stream, cIJQImageSurface** out) {
  // The result is cleared first, so failures after this check leave null. On success the caller
  // owns the one reference and must release it.
  if (!out) return false;
  *out = nullptr;
  uint32 kind = 0;
  if (!stream.ReadUInt32(kind)) return false;
  cIJQImageSurface* s = JQImageMakeSurface();
  if (!s) return false;
  bool ok = false;
  if (kind == 1 || kind == 2) {
    uint32 size = 0, w = 0, h = 0, code = 0;
    // The field order must match JQWriteStoredImage. Size, dimensions and format code are checked
    // before the buffer is allocated, and a code with no known bit depth is refused.
    if (stream.ReadUInt32(size) && stream.ReadUInt32(w) && stream.ReadUInt32(h) && stream.ReadUInt32(code) &&
        ImbrixValidDimensions(w, h) && JQPixelFormatBits(sint32(code)) && size <= (1u << 28)) {
      const uint32 bpp = uint32(JQPixelFormatBits(sint32(code)) / 8);
      const uint64 packed = uint64(w) * h * bpp;
      std::vector<uint8> data(size), pixels;
      if (stream.ReadBytes(data.data(), size) && s->Create(sint32(w), sint32(h), sint32(code), sint32(bpp * 8))) {
        bool have = false;
        if (kind == 1) {
          // Raw pixels must fill the picture exactly: 16 x 16 at 2 bytes needs a size of 512,
          // neither more nor less.
          have = size == packed;
          pixels.swap(data);
        } else {
          cJQCompressor codec;
          pixels.resize(packed);
          uint32 produced = 0;
          // The block is validated before it is unpacked, and it must produce the full picture. A
          // shorter result is refused, so no partly filled image is returned.
          have = cJQCompressor::IsValid(data.data(), size) &&
                 codec.Decompress(data.data(), size, pixels.data(), uint32(packed), produced) && produced == packed;
        }
        if (have && s->Lock(kJQSurfaceLockRead)) {
          uint8* bits = s->GetBits();
          // Stored rows are tightly packed while the surface's pitch may be wider, so rows are
          // copied one at a time.
          for (uint32 y = 0; bits && y < h; ++y)
            std::memcpy(bits + sint64(y) * s->GetPitch(), pixels.data() + uint64(y) * w * bpp, size_t(w) * bpp);
          ok = bits != nullptr;
          s->Unlock(kJQSurfaceLockRead);
        }
      }
    }
  } else if (kind == kResTypeImageBuffer) {
    // This form has no size or format field: width, height, then one 32-bit colour per pixel, row
    // by row, set into a 16-bit surface of code 3. Running out of colours stops both loops and
    // fails the read.
    uint32 w = 0, h = 0;
    if (stream.ReadUInt32(w) && stream.ReadUInt32(h) && ImbrixValidDimensions(w, h) && s->Create(w, h, 3, 16) &&
        s->Lock(kJQSurfaceLockWrite)) {
      ok = true;
      for (uint32 y = 0; ok && y < h; ++y)
        for (uint32 x = 0; ok && x < w; ++x) {
          uint32 c = 0;
          ok = stream.ReadUInt32(c);
          if (ok) s->SetPixel(sint32(x), sint32(y), c);
        }
      s->Unlock(kJQSurfaceLockWrite);
    }
  }
  // Every failure after the surface was made ends here, so the half-filled surface is released in
  // one place.
  if (!ok) {
    s->Release();
    return false;
  }
  *out = s;
  return true;
}

bool JQWriteStoredImage(cIJQImageSurface* s, cJQOStream& stream, bool compress) {
  // The lock is the last test, so a refusal leaves nothing to unlock. Once it is taken, all paths
  // go through the Unlock below before returning.
  if (!s || !s->HasImage() || !s->Lock(kJQSurfaceLockRead)) return false;
  const uint32 w = uint32(s->GetWidth()), h = uint32(s->GetHeight()), bpp = uint32(s->GetBytesPerPixel());
  sint32 code, bits;
  s->GetPixelFormat(code, bits);
  // Rows are copied without pitch padding, as the reader expects. The copy also lets the surface
  // be unlocked before the slower compression and writing.
  std::vector<uint8> packed(uint64(w) * h * bpp);
  const uint8* base = s->GetBits();
  for (uint32 y = 0; base && y < h; ++y)
    std::memcpy(packed.data() + uint64(y) * w * bpp, base + sint64(y) * s->GetPitch(), size_t(w) * bpp);
  s->Unlock(kJQSurfaceLockRead);
  if (!base) return false;
  std::vector<uint8> block;
  uint32 kind = 1;
  // Pictures too large for the codec are stored raw as kind 1, so asking for compression does not
  // guarantee it. The reader tells the forms apart by the kind word.
  if (compress && packed.size() < cJQCompressor::kMaxBlockSize) {
    cJQCompressor codec;
    codec.SetFastMode(true);
    // The output buffer gets the codec's worst-case size, since compressed data may be longer than
    // its input. It is cut to the real length once that is known.
    block.resize(codec.GetMaxCompressedSize(uint32(packed.size())));
    uint32 n = 0;
    // A block past the codec's limit is never kept (noise just under the limit
    // compresses to one, which no read takes): the pixels are stored as they are.
    if (codec.Compress(packed.data(), uint32(packed.size()), block.data(), n) && n &&
        n <= cJQCompressor::kMaxBlockSize) {
      block.resize(n);
      kind = 2;
    }
  }
  const std::vector<uint8>& data = kind == 2 ? block : packed;
  // Kind, data size, width, height, format code, data: JQReadStoredImage reads them in this order.
  // The size is that of the data as stored, so for kind 2 it is the compressed length.
  bool ok = stream.WriteUInt32(kind) && stream.WriteUInt32(uint32(data.size())) && stream.WriteUInt32(w) &&
            stream.WriteUInt32(h) && stream.WriteUInt32(uint32(code));
  return ok && stream.WriteBytes(data.data(), uint32(data.size()));
}

// ---------------------------------------------------------------------------
// cUB3Buffer.

namespace {
// A whole file (at most 256 MiB); false when it cannot be opened.
bool ReadFileBytes(const char* path, std::vector<uint8>& data) {
  if (!path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8 buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && data.size() < (size_t(1) << 28))
    data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  // Success means that the file was opened. An empty file also gives true with no data, and the
  // callers' header size checks refuse it.
  return true;
}

// Both hooks are null until JQImageSetSurfaceQuery installs them. Until then surface queries fail
// and surfaces of a class are not made, so callers fall back to JQImageMakeSurface.
std::atomic<tJQImageSurfaceQuery> gSurfaceQuery{nullptr};
std::atomic<tJQImageSurfaceWrap> gSurfaceWrap{nullptr};
std::string gBitmapFolder;  // empty: the data folder's Res/Bitmaps/

// A drawing surface of the class, made through the framework and seen
// through a surface view; null when the class or the view is missing.
cIJQImageSurface* MakeSurfaceOfClass(uint32 clsid, cJQRefPtr<cIJQUnknown>* object) {
  cIJQCOM* com = JQCOMInstance();
  tJQImageSurfaceWrap wrap = gSurfaceWrap.load();
  if (!com || !wrap) return nullptr;
  cJQRefPtr<cIJQUnknown> made;
  if (!com->CreateObject(clsid, kIIDJQDrawSurface, made.AsOutVoid()) || !made) return nullptr;
  cIJQImageSurface* view = wrap(made.get());
  // A caller that needs more interfaces of the made object, as the cUB3Buffer constructor does,
  // receives the object beside the view. Otherwise this function's reference to it ends on return.
  if (view && object) *object = made;
  return view;
}
}  // namespace

void JQImageSetSurfaceQuery(tJQImageSurfaceQuery query, tJQImageSurfaceWrap wrap) {
  gSurfaceQuery.store(query);
  gSurfaceWrap.store(wrap);
}

// A null surface, a null out pointer and an unset hook all give false, so callers can pass their
// surface member without testing it.
bool JQImageQuerySurface(cIJQImageSurface* surface, uint32 iid, void** out) {
  tJQImageSurfaceQuery query = gSurfaceQuery.load();
  return surface && out && query && query(surface, iid, out);
}

// Null or empty selects the data folder again. The path must end in a separator, because the
// bitmap's id is appended directly. The string is not guarded, so set it while no other thread
// loads bitmaps.
void JQImageSetBitmapResourceFolder(const char* folder) { gBitmapFolder = folder ? folder : ""; }

// Only the low 16 bits of the code are kept, and the bit depth follows from them. The surface
// object exists from here on, but its pixels are created by a load.
cUB3Buffer::cUB3Buffer(sint32 formatCode)
    : mnFormatCode(formatCode & 0xFFFF), mnBitsPerPixel(JQPixelFormatBits(formatCode & 0xFFFF)) {
  // First the UI-image surface class, which carries a link interface; no
  // module registers it, so this is normally a pooled drawing surface.
  cJQRefPtr<cIJQUnknown> object;
  mpSurface = MakeSurfaceOfClass(kClsidJQUIImageSurface, &object);
  if (mpSurface) {
    void* link = nullptr;
    // The reference gained by the query is kept with the pointer and given back in the destructor.
    // A surface without the link interface is still used.
    if (object->QueryInterface(kIIDJQUIImageSurfaceLink, &link)) mpSurfaceLink = static_cast<cIJQUnknown*>(link);
  } else {
    mpSurface = JQImageMakeSurface();
  }
}

cUB3Buffer::~cUB3Buffer() {
  if (mpSurfaceLink) mpSurfaceLink->Release();
  if (mpSurface) mpSurface->Release();
}

bool cUB3Buffer::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUIImage) {
    *out = this;
    AddRef();
    return true;
  }
  // The base is asked before the surface, so the ids it knows stay with the buffer. Only ids it
  // refuses reach the surface, which lets the buffer be used as a drawing surface.
  if (cJQPersistResource::QueryInterface(iid, out)) return true;
  return QuerySurface(iid, out);
}

bool cUB3Buffer::QuerySurface(uint32 iid, void** out) { return JQImageQuerySurface(mpSurface, iid, out); }

// The caller receives its own reference and must release it. The result can be null after
// SetSurface(nullptr).
cIJQImageSurface* cUB3Buffer::GetSurface() {
  if (mpSurface) mpSurface->AddRef();
  return mpSurface;
}

void cUB3Buffer::SetSurface(cIJQImageSurface* surface) {
  // The new surface gains its reference before the old one loses its own; in the other order,
  // setting the same surface again could destroy it. The buffer's format code is not changed to
  // match.
  if (surface) surface->AddRef();
  if (mpSurface) mpSurface->Release();
  mpSurface = surface;
}

std::string cUB3Buffer::GetDebugDescription() const {
  char text[96];
  std::snprintf(text, sizeof(text), "cUB3Buffer : %d x %d, format %d", mpSurface ? mpSurface->GetWidth() : 0,
                mpSurface ? mpSurface->GetHeight() : 0, mnFormatCode);
  return text;
}

bool cUB3Buffer::LoadBMP(const uint8* d, uint64 size, sint32 surfaceCode, sint32 surfaceBits) {
  // 54 bytes are the file header of 14 and the information header of 40, so the fixed offsets read
  // below lie inside the data.
  if (!mpSurface || size < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32 dataOffset = GetLE32(d + 10), headerSize = GetLE32(d + 14);
  const sint32 w = sint32(GetLE32(d + 18)), rawH = sint32(GetLE32(d + 22));
  const uint32 bits = GetLE16(d + 28), compression = GetLE32(d + 30), imageSize = GetLE32(d + 34);
  uint32 coloursUsed = GetLE32(d + 46);
  // Accepts uncompressed pictures of 4, 8 or 24 bits, and run-length coding for 8 bits only.
  if (compression > 1 || (bits != 4 && bits != 8 && bits != 24) || (compression == 1 && bits != 8)) return false;
  const bool topDown = rawH < 0;
  // A negative height marks rows stored top first: -16 means 16 rows. The value is widened before
  // negation because the lowest 32-bit number has no positive counterpart.
  const sint64 h = topDown ? -sint64(rawH) : rawH;
  if (!ImbrixValidDimensions(w, h) || dataOffset < 40 || dataOffset >= size || headerSize < 40) return false;
  const uint64 rowSize = (bits == 4 ? (uint64(w) + 1) / 2 : uint64(w) * bits / 8 + 3) & ~uint64(3);
  // Rows are padded to a multiple of 4 bytes. Five pixels take 3 bytes padded to 4 at 4 bits, and
  // 15 padded to 16 at 24 bits.
  const uint64 rowBytes = bits == 4 ? ((uint64(w) + 1) / 2 + 3) & ~uint64(3) : rowSize;
  const uint64 pixelBytes = rowBytes * uint64(h);
  // A zero count in the header stands for the full table of the depth. Larger counts are cut to
  // 256, the number of entries the palette buffer holds.
  uint32 palCount = coloursUsed ? coloursUsed : (bits == 4 ? 16 : bits == 8 ? 256 : 0);
  if (palCount > 256) palCount = 256;
  std::vector<uint8> palette(1024, 0);
  uint64 palAt = 14 + uint64(headerSize);
  // The palette starts after the header's stated length, which can exceed 40. Entries beyond the
  // end of the file are not read and stay black.
  for (uint32 i = 0; i < palCount && palAt + i * 4 + 4 <= size; ++i) std::memcpy(&palette[i * 4], d + palAt + i * 4, 4);
  std::vector<uint8> pixels(pixelBytes, 0);
  if (compression == 1) {
    // The header's image size may be zero or too large, so the coded data is limited to what the
    // file holds after the pixel offset.
    uint64 n = imageSize ? imageSize : size - dataOffset;
    if (n > size - dataOffset) n = size - dataOffset;
    DecodeRle8(d + dataOffset, n, pixels.data(), rowBytes, w, sint32(h));
  } else {
    if (dataOffset + pixelBytes > size) return false;
    std::memcpy(pixels.data(), d + dataOffset, pixelBytes);
  }
  // The old picture is dropped only after the file has been checked and its pixels gathered, so a
  // malformed file leaves the surface as it was. A failure from here on does not.
  if (mpSurface->HasImage()) mpSurface->Destroy();
  if (!mpSurface->Create(w, sint32(h), surfaceCode, surfaceBits) || !mpSurface->Lock(kJQSurfaceLockRead))
    return false;
  // Dithering depends on the buffer's own code being 1, not on the requested surface code.
  // ConvertDibRows then narrows it to 24-bit pictures in a surface of code 7.
  bool ok = ConvertDibRows(mpSurface, pixels.data(), rowBytes, w, sint32(h), sint32(bits), palette.data(),
                           sint32(palCount), topDown, mnFormatCode == 1, mErrors);
  mpSurface->Unlock(kJQSurfaceLockRead);
  return ok;
}

bool cUB3Buffer::LoadBMPFile(const char* path, sint32 surfaceCode, sint32 surfaceBits) {
  std::vector<uint8> data;
  return ReadFileBytes(path, data) && LoadBMP(data.data(), data.size(), surfaceCode, surfaceBits);
}

bool cUB3Buffer::LoadTarga(const uint8* d, uint64 size) {
  // The fixed Targa header is 18 bytes. The format has no signature at its start, so the type and
  // depth tests below are what turn other data away.
  if (!mpSurface || size < 18) return false;
  const uint8 idLength = d[0], mapType = d[1], type = d[2];
  const uint16 mapLength = GetLE16(d + 5), w = GetLE16(d + 12), h = GetLE16(d + 14);
  const uint8 mapBits = d[7], depth = d[16], desc = d[17];
  // Clearing bit 3 accepts types 2 and 10, plain and run-length true colour. Palette and grey
  // pictures are refused.
  if ((type & ~8) != 2 || (depth != 16 && depth != 24 && depth != 32) || !ImbrixValidDimensions(w, h)) return false;
  // The id text and any colour map lie before the pixels and are passed over. A 5-byte id without
  // a map puts the pixels at 23; a map of 256 entries of 24 bits adds 768.
  uint64 at = 18 + uint64(idLength) + (mapType ? uint64(mapLength) * ((mapBits + 7) / 8) : 0);
  const uint32 bpp = (depth + 7) / 8;
  const uint64 bytes = uint64(w) * h * bpp;
  std::vector<uint8> pixels(bytes, 0);
  if (type & 8) {
    uint64 o = 0;
    // Stops when the picture is full or the data ends. Unlike the plain form, a run-length picture
    // cut short is accepted, and the pixels not reached stay zero.
    while (o < bytes && at < size) {
      uint8 hd = d[at++];
      uint64 n = uint64(hd & 0x7F) + 1;
      // The low seven bits hold the count less one: header 0x83 repeats one pixel four times,
      // while 0x03 is followed by four separate pixels.
      if (hd & 0x80) {
        if (at + bpp > size) break;
        // The limit on o cuts a run that would pass the end of the picture, so a count from the
        // file cannot write outside the buffer.
        for (uint64 k = 0; k < n && o + bpp <= bytes; ++k, o += bpp) std::memcpy(&pixels[o], d + at, bpp);
        at += bpp;
      } else {
        for (uint64 k = 0; k < n && o + bpp <= bytes && at + bpp <= size; ++k, o += bpp, at += bpp)
          std::memcpy(&pixels[o], d + at, bpp);
      }
    }
  } else {
    if (at + bytes > size) return false;
    std::memcpy(pixels.data(), d + at, bytes);
  }
  if (mpSurface->HasImage()) mpSurface->Destroy();
  if (!mpSurface->Create(w, h, mnFormatCode, mnBitsPerPixel) || !mpSurface->Lock(kJQSurfaceLockWrite)) return false;
  sint32 code, fbits;
  mpSurface->GetPixelFormat(code, fbits);
  const bool topDown = (desc & 0x20) != 0;
  const uint32 alphaBits = desc & 15;
  // Only 32-bit pictures are diffused here, under the same code 1 and code 7 conditions as
  // bitmaps, and their alpha is diffused with the colours. Others are set pixel by pixel.
  if (depth == 32 && code == 7 && mnFormatCode == 1) {
    JQDither4444Buffer(pixels.data(), w, h, sint32(w) * 4, 4, !topDown, mpSurface->GetBits(), mpSurface->GetPitch(),
                       mErrors);
  } else {
    for (uint32 i = 0; i < h; ++i) {
      const uint8* row = pixels.data() + uint64(i) * w * bpp;
      // Without the top-down bit the first stored row is the bottom one: for h = 4 it goes to y =
      // 3.
      sint32 y = topDown ? sint32(i) : sint32(h - 1 - i);
      for (uint32 x = 0; x < w; ++x) {
        const uint8* p = row + uint64(x) * bpp;
        uint32 argb;
        if (depth == 16) {
          uint32 v = GetLE16(p);
          // Each 5-bit channel is scaled to the full range, so 31 becomes 255 and 16 becomes 131.
          // A plain shift would leave white at 248.
          uint32 r = ((v >> 10) & 31) * 255 / 31, g = ((v >> 5) & 31) * 255 / 31, b = (v & 31) * 255 / 31;
          uint32 a = alphaBits ? ((v & 0x8000) ? 255 : 0) : 255;
          argb = a << 24 | r << 16 | g << 8 | b;
        } else {
          uint32 a = 255;
          // The descriptor says how many alpha bits are meaningful, counted from the top of the
          // byte. With 4 bits, 0x80 becomes 8 * 255 / 15 = 136. With none, the pixel is opaque
          // whatever the byte holds.
          if (depth == 32 && alphaBits) a = alphaBits >= 8 ? p[3] : (p[3] >> (8 - alphaBits)) * 255 / ((1u << alphaBits) - 1);
          argb = a << 24 | uint32(p[2]) << 16 | uint32(p[1]) << 8 | p[0];
        }
        mpSurface->SetPixel(sint32(x), y, argb);
      }
    }
  }
  mpSurface->Unlock(kJQSurfaceLockWrite);
  return true;
}

// ---------------------------------------------------------------------------
// Image-buffer service.

bool cJQImageBufferService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQImageBufferService && out) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQPersistResourceFactory::QueryInterface(iid, out);
}

bool cJQImageBufferService::CreateResourceEx(uint32 type, uint32 iid, void** out, uint32 extra1, uint32) {
  if (type != kResTypeImageBuffer || !out) return false;
  auto* r = new cUB3Buffer(sint32(extra1 & 0xFFFF));
  // A reference is held during the query. If the query fails, the Release below destroys the
  // object; if it succeeds, the caller's reference keeps it alive.
  r->AddRef();
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQImageBufferService::CreateResource(uint32 type, uint32 iid, void** out) {
  return CreateResourceEx(type, iid, out, uint32(mnDefaultCode), 0);
}

bool cJQImageBufferService::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDJQUIImage, &p)) return false;
  // The cast is right only because cUB3Buffer answers this id with its own address. Another class
  // answering the same id would break it.
  auto* target = static_cast<cUB3Buffer*>(p);
  // The stream cannot be rewound, so its bytes are collected once and both loaders work on the
  // same copy.
  std::vector<uint8> data = ReadRest(stream);
  // Decoding goes into a temporary buffer of the same format code, so data that neither loader
  // accepts leaves the target's picture alone.
  auto* temp = new cUB3Buffer(target->GetFormatCode());
  temp->AddRef();
  // The bitmap loader goes first because it tests a signature. Targa has none and is the fallback.
  bool ok = temp->LoadBMP(data.data(), data.size()) || temp->LoadTarga(data.data(), data.size());
  if (ok) {
    cIJQImageSurface* src = temp->GetSurface();
    cIJQImageSurface* dst = target->GetSurface();
    sint32 code, bits;
    src->GetPixelFormat(code, bits);
    // The target takes the decoded surface's size and actual pixel format before the copy, so the
    // blit runs between surfaces created alike.
    ok = dst && dst->Create(src->GetWidth(), src->GetHeight(), code, bits) && dst->Blit(src);
    if (dst) dst->Release();
    src->Release();
  }
  temp->Release();
  target->Release();
  return ok;
}

bool cJQImageBufferService::LoadBitmapFile(const char* path, cIJQImageSurface** out, sint32 code, sint32 bits) {
  if (!out) return false;
  *out = nullptr;
  // A loader of no particular format, filling a surface of the one asked
  // for: 24-bit files into 4-4-4-4 surfaces are error-diffused.
  auto* b = new cUB3Buffer(1);
  b->AddRef();
  bool ok = b->LoadBMPFile(path, code, bits);
  // GetSurface adds a reference for the caller, so the surface outlives the loader released on the
  // next line.
  if (ok) *out = b->GetSurface();
  b->Release();
  return ok;
}

// A Linux executable has no resource section: the program's bitmaps are BMP
// files in its data folder, named by their id.
bool cJQImageBufferService::LoadBitmapResource(uint32 resourceId, cJQRefPtr<cIJQImageSurface>& holder,
                                               sint32 formatCode, sint32 bitsPerPixel) {
  // The pixel loop below writes 16-bit words, so other depths are refused before any file is
  // opened.
  if (bitsPerPixel != 16) return false;
  std::string folder = gBitmapFolder;
  if (folder.empty()) {
    cJQServicePtr<cIJQDirectoryService> directories(kServiceIdDirectory, kIIDJQDirectoryService);
    if (!directories) return false;
    folder = std::string(directories->GetDataDirectory()) + "Res/Bitmaps/";
  }
  // Id 12 in the default folder becomes Res/Bitmaps/12.bmp under the data directory.
  const std::string path = folder + std::to_string(resourceId) + ".bmp";
  std::vector<uint8> d;
  if (!ReadFileBytes(path.c_str(), d)) return false;
  // The description: file and information headers of an uncompressed
  // bottom-up 24-bit bitmap.
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M' || GetLE32(&d[14]) < 40) return false;
  const sint32 width = sint32(GetLE32(&d[18])), height = sint32(GetLE32(&d[22]));
  const uint32 dataOffset = GetLE32(&d[10]);
  if (GetLE16(&d[28]) != 24 || GetLE32(&d[30]) != 0 || !ImbrixValidDimensions(width, height)) return false;
  const uint64 rowBytes = (uint64(width) * 3 + 3) & ~uint64(3);
  // The offset is compared with the size before it is subtracted; the unsigned difference would
  // otherwise wrap and let a bad offset through.
  if (dataOffset < 54 || dataOffset > d.size() || rowBytes * uint64(height) > d.size() - dataOffset) return false;

  cJQRefPtr<cIJQImageSurface> surface;
  surface.Attach(MakeSurfaceOfClass(kClsidJQDrawSurface, nullptr));
  // Used when no hook is installed or the drawing surface class cannot be made, so loading also
  // works without the framework's class.
  if (!surface) surface.Attach(JQImageMakeSurface());
  if (!surface || !surface->Create(width, height, formatCode, bitsPerPixel) || surface->GetBitsPerPixel() != 16 ||
      !surface->Lock(kJQSurfaceLockWrite))
    return false;
  uint8* bits = surface->GetBits();
  const sint32 pitch = surface->GetPitch();
  for (sint32 y = 0; bits && y < height; ++y) {
    // The file's last row is the top of the picture, so y = 0 reads stored row height - 1.
    const uint8* row = &d[dataOffset + rowBytes * uint64(height - 1 - y)];
    uint16* out = reinterpret_cast<uint16*>(bits + sint64(y) * pitch);
    for (sint32 x = 0; x < width; ++x, row += 3) out[x] = uint16(surface->MakeColour(row[2], row[1], row[0]));
  }
  surface->Unlock(kJQSurfaceLockWrite);
  if (!bits) return false;
  // The holder changes only once the picture is complete; after a failure it still has what it
  // held before.
  holder = surface;
  return true;
}

// Reads no bitmap and reports failure, clearing the result so that a caller does not go on with an
// old pointer.
bool cJQImageResourceService::LoadModuleBitmap(void*, uint32, cIJQImageSurface** out) {
  if (out) *out = nullptr;
  return false;
}

bool cJQImageResourceService::LoadBitmap(uint32, cIJQImageSurface** out, sint32, sint32) {
  if (out) *out = nullptr;
  return false;
}

// ---------------------------------------------------------------------------
// Image resource.

cJQImageResource::cJQImageResource() { mpSurface = JQImageMakeSurface(); }

cJQImageResource::~cJQImageResource() {
  if (mpSurface) mpSurface->Release();
}

bool cJQImageResource::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQImageResource) {
    *out = this;
    AddRef();
    return true;
  }
  if (cJQPersistResource::QueryInterface(iid, out)) return true;
  // Any other id is the surface's: the resource answers as its drawing
  // surface. (The surface answers the unknown id too; that one stays the
  // resource's own, so that the resource keeps one identity.)
  return JQImageQuerySurface(mpSurface, iid, out);
}

cIJQImageSurface* cJQImageResource::GetSurface() {
  if (mpSurface) mpSurface->AddRef();
  return mpSurface;
}

bool cJQImageResource::SetSurface(cIJQImageSurface* surface) {
  // Referenced before the old surface is released, so setting the current surface again is
  // harmless. Null is accepted too; Load and Save then fail until another surface is set.
  if (surface) surface->AddRef();
  if (mpSurface) mpSurface->Release();
  mpSurface = surface;
  return true;
}

bool cJQImageResource::Load(cJQIStream& stream, sint32 code, sint32 bits) {
  if (!mpSurface) return false;
  // Eight bytes are enough to tell the three accepted forms apart. The stream cannot step back, so
  // each branch has to reuse these bytes as the start of its own header.
  uint8 head[8];
  if (!stream.ReadBytes(head, 8)) return false;
  const uint32 first = GetLE32(head), second = GetLE32(head + 4);
  if (head[0] == 'B' && head[1] == 'M') {
    // Completes the 54 header bytes. Since rest begins at file offset 8, rest + 2 is the pixel
    // offset at 10 and rest + 6 the information header at 14.
    uint8 rest[46];
    if (!stream.ReadBytes(rest, sizeof(rest))) return false;
    const uint8* info = rest + 6;
    // Bytes the file says lie before what is read next (a longer information
    // header, a gap before the pixels) are read past a piece at a time: the
    // counts come from the file and must not decide how much memory is asked for.
    auto skip = [&stream](uint64 count) {
      for (uint8 piece[4096]; count;) {
        const uint32 n = uint32(std::min<uint64>(count, sizeof(piece)));
        if (!stream.ReadBytes(piece, n)) return false;
        count -= n;
      }
      return true;
    };
    const uint32 headerSize = GetLE32(info), dataOffset = GetLE32(rest + 2);
    // The fields used here lie in the first 40 bytes. A longer header, say of 124 bytes, has its
    // remaining 84 passed over so that the palette is read from the right place.
    if (headerSize > 40 && !skip(headerSize - 40)) return false;
    const sint32 w = sint32(GetLE32(info + 4)), h = sint32(GetLE32(info + 8));
    const uint32 bc = GetLE16(info + 14), compression = GetLE32(info + 16);
    uint32 used = GetLE32(info + 32);
    if (compression != 0 || (bc != 4 && bc != 8 && bc != 24) || !ImbrixValidDimensions(w, h)) return false;
    uint32 palCount = bc == 24 ? 0 : (used ? used : (bc == 4 ? 16 : 256));
    std::vector<uint8> palette(1024, 0);
    // Colours beyond 256 are read past, never stored, a piece at a time: the
    // count comes from the file, and a damaged one (up to four billion
    // colours) must not decide how much memory is asked for.
    uint64 skipped = palCount > 256 ? uint64(palCount - 256) * 4 : 0;
    if (palCount > 256) palCount = 256;
    if (palCount && !stream.ReadBytes(palette.data(), palCount * 4)) return false;
    if (!skip(skipped)) return false;
    // Counts what has been consumed so far: a plain 256-colour file gives 14 + 40 + 1024 = 1078.
    // Only a larger pixel offset leads to a skip; a smaller one is not followed, since the stream
    // only moves forward.
    const uint64 pixelsAt = 14 + uint64(std::max<uint32>(headerSize, 40)) + uint64(palCount) * 4 + skipped;
    if (dataOffset > pixelsAt && !skip(dataOffset - pixelsAt)) return false;
    // Rounds a row up to whole 32-bit words: five 24-bit pixels are 120 bits, which take 4 words
    // or 16 bytes.
    const uint64 rowSize = ((uint64(w) * bc + 31) / 32) * 4;
    std::vector<uint8> rows(rowSize * uint64(h));
    // All rows are read before the old picture is destroyed, so a file cut short leaves the
    // resource unchanged.
    if (!stream.ReadBytes(rows.data(), uint32(rows.size()))) return false;
    if (mpSurface->HasImage()) mpSurface->Destroy();
    if (!mpSurface->Create(w, h, code, bits)) return false;
    // 8-bit pictures go into 8- and 16-bit surfaces only.
    if (bc == 8 && mpSurface->GetBitsPerPixel() == 32) return false;
    if (!mpSurface->Lock(kJQSurfaceLockWrite)) return false;
    std::vector<uint32> errors;
    // Rows are always taken as bottom-up and dithering is off, so the error buffer is only there
    // to satisfy the call.
    bool ok = ConvertDibRows(mpSurface, rows.data(), rowSize, w, h, sint32(bc), palette.data(), sint32(palCount),
                             false, false, errors);
    mpSurface->Unlock(kJQSurfaceLockWrite);
    return ok;
  }
  if (first == kResTypeImageResource) {
    // A colour list: the width (the second word), the height, then
    // 0xAARRGGBB colours, top row first, each set into a surface of the
    // caller's format. The colours are all read before the surface changes,
    // so a short list leaves the resource as it was.
    const uint32 w = second;
    uint32 h = 0;
    if (!stream.ReadUInt32(h) || !ImbrixValidDimensions(w, h)) return false;
    std::vector<uint32> colours;
    // The list grows as colours arrive. A large size in the header of a short stream therefore
    // does not claim memory for the whole picture at once.
    for (uint64 i = 0, n = uint64(w) * h; i < n; ++i) {
      uint32 c = 0;
      if (!stream.ReadUInt32(c)) return false;
      colours.push_back(c);
    }
    if (mpSurface->HasImage()) mpSurface->Destroy();
    if (!mpSurface->Create(sint32(w), sint32(h), code, bits) || !mpSurface->Lock(kJQSurfaceLockWrite)) return false;
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) mpSurface->SetPixel(sint32(x), sint32(y), colours[uint64(y) * w + x]);
    mpSurface->Unlock(kJQSurfaceLockWrite);
    return true;
  }
  if (first == 1 || first == 2) {
    // Re-assemble the form for the stored-image reader.
    struct Prefixed : cJQIStream {
      cJQIStream& inner;
      uint8 prefix[8];
      uint32 have, pos = 0;
      Prefixed(cJQIStream& s, const uint8* p, uint32 n) : inner(s), have(n) { std::memcpy(prefix, p, n); }
      bool Skip(uint32 count) override {
        std::vector<uint8> t(count);
        return ReadBytes(t.data(), count);
      }
      bool ReadBytes(void* data, uint32 count) override {
        auto* o = static_cast<uint8*>(data);
        // Hands out the bytes already taken from the stream first and then goes on with the stream
        // itself. One request may span both, and a request met by the prefix alone does not touch
        // the inner stream.
        while (count && pos < have) {
          *o++ = prefix[pos++];
          --count;
        }
        return count == 0 || inner.ReadBytes(o, count);
      }
      bool HasError() override { return inner.HasError(); }
    };
    Prefixed in(stream, head, 8);
    cIJQImageSurface* s = nullptr;
    if (!JQReadStoredImage(in, &s)) return false;
    // SetSurface takes its own reference, so the one received from the reader is released. A
    // failed read returned earlier and left the current surface in place.
    SetSurface(s);
    s->Release();
    return true;
  }
  return false;
}

bool cJQImageResource::Save(cJQOStream& stream, uint32 form) {
  if (!mpSurface) return false;
  // The stored form copes with any surface the writer can lock. The bitmap form below is limited
  // to 16-bit surfaces, as its loop reads two bytes per pixel.
  if (form == kImageSaveFormCompressed) return JQWriteStoredImage(mpSurface, stream, true);
  if (form != kImageSaveFormBmp24 || mpSurface->GetBitsPerPixel() != 16 || !mpSurface->Lock(kJQSurfaceLockRead))
    return false;
  const sint32 w = mpSurface->GetWidth(), h = mpSurface->GetHeight();
  // Bitmap rows end on a multiple of 4 bytes: five pixels take 15 bytes and are padded to 16. The
  // padding stays zero from the buffer's initial fill.
  const uint32 rowSize = (uint32(w) * 3 + 3) & ~3u;
  uint8 fileHead[14] = {'B', 'M'};
  nImbrix::PutLE32(fileHead + 2, 54 + rowSize * uint32(h));
  nImbrix::PutLE32(fileHead + 10, 54);
  uint8 info[40] = {};
  nImbrix::PutLE32(info, 40);
  nImbrix::PutLE32(info + 4, uint32(w));
  nImbrix::PutLE32(info + 8, uint32(h));
  // One colour plane and 24 bits per pixel, each the low byte of a 16-bit field. Fields left at
  // zero mean no compression and no palette.
  info[12] = 1;
  info[14] = 24;
  nImbrix::PutLE32(info + 20, rowSize * uint32(h));
  std::vector<uint8> pixels(uint64(rowSize) * h, 0);
  const uint8* base = mpSurface->GetBits();
  for (sint32 y = 0; base && y < h; ++y) {
    // A positive height in the header promises rows from the bottom up, so surface row 0 is placed
    // last.
    uint8* out = &pixels[uint64(h - 1 - y) * rowSize];
    for (sint32 x = 0; x < w; ++x) {
      uint32 v = 0;
      // Two bytes go into a zeroed 32-bit value, leaving its upper half clear on a little-endian
      // machine, before the surface splits it into channels.
      std::memcpy(&v, base + sint64(y) * mpSurface->GetPitch() + x * 2, 2);
      uint8 r, g, b;
      mpSurface->GetColour(v, r, g, b);
      out[x * 3] = b;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = r;
    }
  }
  mpSurface->Unlock(kJQSurfaceLockRead);
  // Written after the unlock, headers first. Without surface bits nothing reaches the stream.
  return base && stream.WriteBytes(fileHead, 14) && stream.WriteBytes(info, 40) &&
         stream.WriteBytes(pixels.data(), uint32(pixels.size()));
}

bool cJQImageResourceService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQImageResourceService && out) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQPersistResourceFactory::QueryInterface(iid, out);
}

bool cJQImageResourceService::CreateResource(uint32 type, uint32 iid, void** out) {
  if (type != kResTypeImageResource || !out) return false;
  auto* r = new cJQImageResource();
  r->AddRef();
  // The service gives up its own reference after the query, so an unsupported id destroys the new
  // resource and a supported one leaves it to the caller.
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQImageResourceService::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDJQImageResource, &p)) return false;
  // Valid because cJQImageResource answers this id with its own address. The query's reference is
  // released after loading, whether or not that succeeded.
  auto* r = static_cast<cJQImageResource*>(p);
  bool ok = r->Load(stream, mnCode, mnBits);
  r->Release();
  return ok;
}

bool cJQImageResourceService::WriteToStream(cIJQUnknown* resource, cJQOStream& stream) {
  void* p = nullptr;
  if (!resource || !resource->QueryInterface(kIIDJQImageResource, &p)) return false;
  auto* r = static_cast<cJQImageResource*>(p);
  // The service's save form decides between bitmap and stored image. Loading needs no such
  // setting, as Load recognises the form from the data.
  bool ok = r->Save(stream, GetSaveForm());
  r->Release();
  return ok;
}

bool cJQImageResourceService::ReadImageStream(cIJQImageSurface** out, cJQIStream& stream) {
  if (!out) return false;
  *out = nullptr;
  auto* r = new cJQImageResource();
  r->AddRef();
  bool ok = r->Load(stream, mnCode, mnBits);
  // The temporary resource serves only as a decoder. Its surface gains a reference for the caller
  // before the resource is released.
  if (ok) *out = r->GetSurface();
  r->Release();
  return ok;
}

bool cJQImageResourceService::WriteImageStream(cIJQImageSurface* surface, cJQOStream& stream) {
  auto* r = new cJQImageResource();
  r->AddRef();
  // The temporary resource shares the caller's surface for the time of the save and then drops its
  // reference. A null surface makes Save return false.
  r->SetSurface(surface);
  bool ok = r->Save(stream, GetSaveForm());
  r->Release();
  return ok;
}

bool cJQImageResourceService::ReadImageFile(const char* path, cIJQImageSurface** out, sint32 code, sint32 bits) {
  if (!out || !path) return false;
  *out = nullptr;
  cJQRefPtr<cJQFile> file(new cJQFile(path));
  if (!file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return false;
  // A size of 0xFFFFFFFF is treated as a failed query, so it is kept from the allocation. An empty
  // file passes this step and is refused by Load for lack of a header.
  uint32 size = file->GetSize();
  std::vector<uint8> data(size == 0xFFFFFFFFu ? 0 : size);
  bool ok = size != 0xFFFFFFFFu && (data.empty() || file->Read(data.data(), uint32(data.size())));
  file->Close();
  if (!ok) return false;
  cJQRefPtr<cJQMemoryStream> m(new cJQMemoryStream(true));
  if (!data.empty()) m->WriteBytes(data.data(), uint32(data.size()));
  auto* r = new cJQImageResource();
  r->AddRef();
  ok = r->Load(m->In(), code, bits);
  if (ok) *out = r->GetSurface();
  r->Release();
  return ok;
}

bool cJQImageResourceService::WriteImageFile(const char* path, cIJQImageSurface* surface) {
  if (!path || !surface) return false;
  cJQRefPtr<cJQMemoryStream> m(new cJQMemoryStream(true));
  // The picture is encoded in memory before the file is created, so a surface that cannot be saved
  // does not wipe out an existing file.
  if (!WriteImageStream(surface, m->Out())) return false;
  cJQRefPtr<cJQFile> file(new cJQFile(path));
  if (!file->Open(kJQFileRead | kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead)) return false;
  bool ok = file->Write(m->GetData(), m->GetSize());
  // Close stands first so that it runs even after a failed write, and its own failure also counts
  // as a failed save.
  return file->Close() && ok;
}

// ---------------------------------------------------------------------------
// Cursor resource.

cJQCursorResource::cJQCursorResource() {
  mpObject = static_cast<cIJQCursor*>(new cJQCursor());
  mpObject->AddRef();
}

cJQCursorResource::~cJQCursorResource() {
  if (mpObject) mpObject->Release();
}

bool cJQCursorResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cursor object is asked before the resource, so an id both know is answered by the cursor.
  // This is the reverse of the image resource, which answers its own ids first.
  if (mpObject && mpObject->QueryInterface(iid, out)) return true;
  if (iid == kIIDJQCursorResource) {
    *out = static_cast<cIJQCursorResource*>(&mFace);
    // The interface handed out is a member of this resource, so it is the resource's count that
    // has to be raised to keep it alive.
    AddRef();
    return true;
  }
  return cJQPersistResource::QueryInterface(iid, out);
}

bool cJQCursorResource::SetCursorObject(cIJQUnknown* object) {
  // Taken before the old object is released, so setting the current object again is harmless.
  // After null, queries for the cursor fail and so does ReadCursor.
  if (object) object->AddRef();
  if (mpObject) mpObject->Release();
  mpObject = object;
  return true;
}

bool cJQCursorResource::GetCursorObject(cIJQCursor** out) {
  return out && QueryCursorObject(kIIDJQCursor, reinterpret_cast<void**>(out));
}

bool cJQCursorResource::QueryCursorObject(uint32 iid, void** out) {
  return out && mpObject && mpObject->QueryInterface(iid, out);
}

bool cJQCursorResource::ReadCursor(cJQIStream& stream) {
  cJQRefPtr<cIJQCursor> cursor;
  if (!GetCursorObject(cursor.AsOutParam()) || !cursor) return false;
  const bool system = cursor->GetUseWindowsCursor();
  // Painted cursors go into a new surface; a Windows cursor leaves the
  // object's surface as it is.
  cJQRefPtr<cIJQImageSurface> surface;
  if (!system) surface.Attach(JQImageMakeSurface());
  std::vector<uint8> all = ReadRest(stream);
  // Reads past the end of the data give zero, so short files need no test at each field; the size
  // checks below decide what is usable.
  auto u16 = [&](size_t at) -> uint32 { return at + 2 <= all.size() ? GetLE16(&all[at]) : 0; };
  auto u32 = [&](size_t at) -> uint32 { return at + 4 <= all.size() ? GetLE32(&all[at]) : 0; };
  const uint32 reserved = u16(0), type = u16(2), count = u16(4);
  bool made = false;
  // Type 1 is an icon and type 2 a cursor. The 22 bytes are the 6-byte header and one 16-byte
  // directory entry; only this first picture is considered.
  if (reserved == 0 && (type == 1 || type == 2) && count != 0 && all.size() >= 22) {
    // A size byte of zero stands for 256, which does not fit in a byte.
    const uint32 w = all[6] ? all[6] : 256, h = all[7] ? all[7] : 256, colours = all[8];
    // Only cursors carry a hot spot; in icons the same fields mean something else, so it stays at
    // 0, 0. A position beyond the picture also falls back to 0.
    uint32 hotX = type == 2 ? u16(10) : 0, hotY = type == 2 ? u16(12) : 0;
    if (hotX > w) hotX = 0;
    if (hotY > h) hotY = 0;
    // The object draws a painted cursor around its own hot spot.
    cursor->SetHotSpot(sint16(hotX), sint16(hotY));
    const uint32 dataSize = u32(14), offset = u32(18);
    if (surface) {
      surface->Create(sint32(w), sint32(h), 3, 16);
      // Magenta becomes the transparent colour. The mask pass below paints see-through pixels with
      // it, so the two must stay the same.
      surface->SetColourKey(surface->MakeColour(255, 0, 255));
    }
    // Only two-colour 32 x 32 pictures are decoded. Each mask is 32 * 32 / 8 = 128 bytes, so both
    // take 256, and the two palette entries add 8.
    if (colours <= 2 && w == 32 && h == 32 && dataSize >= 32 * 32 / 4 + 8) {
      // What remains of the picture's data is its header: a size of 304 gives 304 - 256 - 8 = 40.
      // The palette follows, then the colour mask, then the transparency mask.
      const uint64 header = uint64(dataSize) - 32 * 32 / 4 - 8;
      const uint64 palAt = uint64(offset) + header, xorAt = palAt + 8, andAt = xorAt + 128;
      // The transparency mask is the last of the three blocks, so testing its end covers the
      // palette and the colour mask as well.
      if (andAt + 128 <= all.size()) {
        const uint8* pal = &all[palAt];
        const uint8* xorMask = &all[xorAt];
        const uint8* andMask = &all[andAt];
        if (system) {
          uint8 andPlane[128], xorPlane[128];  // top row first
          // The file stores mask rows bottom first while CreateCursor takes them top first, so
          // each 4-byte row is moved to its mirrored place.
          for (int row = 0; row < 32; ++row) {
            std::memcpy(andPlane + row * 4, andMask + (31 - row) * 4, 4);
            std::memcpy(xorPlane + row * 4, xorMask + (31 - row) * 4, 4);
          }
          if (nJQWin::HCURSOR handle = nJQWin::CreateCursor(nJQWin::GetModuleHandleA(nullptr), sint32(hotX),
                                                            sint32(hotY), 32, 32, andPlane, xorPlane)) {
            cursor->SetHandle(handle);
            made = true;
          }
        } else if (surface && surface->Lock(kJQSurfaceLockWrite)) {
          const uint32 c0 = 0xFF000000u | uint32(pal[2]) << 16 | uint32(pal[1]) << 8 | pal[0];
          const uint32 c1 = 0xFF000000u | uint32(pal[6]) << 16 | uint32(pal[5]) << 8 | pal[4];
          for (int row = 0; row < 32; ++row) {
            const sint32 y = 31 - row;
            for (int x = 0; x < 32; ++x) {
              // The leftmost pixel is the highest bit of a byte: x = 0 tests bit 7 and x = 9 tests
              // bit 6 of the second byte.
              bool bit = (xorMask[row * 4 + x / 8] >> (7 - (x & 7))) & 1;
              surface->SetPixel(x, y, bit ? c1 : c0);
            }
          }
          // Runs after the colours so that transparency wins where both masks are set. Pixels
          // whose mask bit is clear keep the colour painted above.
          for (int row = 0; row < 32; ++row) {
            const sint32 y = 31 - row;
            for (int x = 0; x < 32; ++x)
              if ((andMask[row * 4 + x / 8] >> (7 - (x & 7))) & 1) surface->SetPixel(x, y, 0xFFFF00FF);
          }
          surface->Unlock(kJQSurfaceLockWrite);
        }
      }
    }
  }
  // A Windows cursor succeeds only if a handle was made. The object's image is not touched in that
  // case.
  if (system) return made;
  // The object shows the drawing surface behind the new surface.
  cJQRefPtr<cIJQUnknown> image;
  if (!JQImageQuerySurface(surface.get(), kIIDJQDrawSurface, image.AsOutVoid()) || !image) return false;
  cursor->SetImage(image.get());
  return true;
}

// ---------------------------------------------------------------------------
// Cursor factory.

bool cJQCursorFactory::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQCursorFactory && out) {
    *out = static_cast<cIJQCursorFactory*>(this);
    AddRef();
    return true;
  }
  return cJQPersistResourceFactory::QueryInterface(iid, out);
}

bool cJQCursorFactory::CreateResource(uint32 type, uint32 iid, void** out) {
  if (type != kResTypeCursor || !out) return false;
  auto* r = new cJQCursorResource();
  r->AddRef();
  // The cursor resource passes ids to its cursor object first, so the pointer returned may belong
  // to that object; its reference keeps it alive when the resource goes.
  bool ok = r->QueryInterface(iid, out);
  r->Release();
  return ok;
}

bool cJQCursorFactory::ReadFromStream(cIJQUnknown* resource, cJQIStream& stream) {
  // Asks for the interface instead of casting to the class, so any resource that offers
  // kIIDJQCursorResource can be filled.
  cIJQCursorResource* r = JQQuery<cIJQCursorResource>(resource, kIIDJQCursorResource);
  if (!r) return false;
  bool ok = r->ReadCursor(stream);
  r->Release();
  return ok;
}

bool cJQCursorFactory::ReadCursorStream(cIJQCursor** out, cJQIStream& stream) {
  if (!out) return false;
  *out = nullptr;
  auto* r = new cJQCursorResource();
  r->AddRef();
  // The cursor is fetched only after a successful read. It gains a reference of its own and so
  // outlives the temporary resource.
  bool ok = r->ReadCursor(stream) && r->GetCursorObject(out);
  r->Release();
  return ok;
}
