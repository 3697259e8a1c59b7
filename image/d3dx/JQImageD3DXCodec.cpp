// The image library behind the D3DX file and block-compressed surface paths.
#include "image/d3dx/JQImageD3DXCodec.h"

#include <cstring>

#include "image/ImbrixLibrary.h"
#include "image/shape/ImbrixBlockCodec.h"

using namespace nJQD3D9;

namespace {

// Holds one reference to a memory stream for the length of a call.
struct StreamRef {
  cJQImageMemoryStream* s;
  explicit StreamRef(cJQImageMemoryStream* stream) : s(stream) { s->AddRef(); }
  ~StreamRef() { s->Release(); }
  // A copy would release the same reference a second time, so copying is ruled out.
  StreamRef(const StreamRef&) = delete;
  StreamRef& operator=(const StreamRef&) = delete;
};

// A format without a case gives 0, which Encode takes as a refusal.
sint32 RowForFormat(D3DXIMAGE_FILEFORMAT format) {
  switch (format) {
    case D3DXIFF_BMP:
      return kImbrixRowBMP;
    case D3DXIFF_JPG:
      return kImbrixRowJPEG;
    case D3DXIFF_TGA:
      return kImbrixRowTGA;
    case D3DXIFF_PNG:
      return kImbrixRowPNG;
    default:
      return 0;
  }
}

}  // namespace

// The codec is picked from the data itself. The outputs are touched only after the pixels have
// been read, so a failed call leaves the caller's values as they were.
bool cJQImageD3DXCodec::Decode(const void* data, UINT size, UINT* width, UINT* height, std::vector<DWORD>* argb) {
  if (!data || !size || !width || !height || !argb) return false;
  // Selecting a codec takes no handle: it is state shared by the whole library, so the lock is
  // held from the first selection to the close. Being declared before the stream, it also outlives
  // it.
  cJQLockHolder<> lock(ImbrixLibraryLock());
  StreamRef stream(new cJQImageMemoryStream(data, size, 1));
  const sint32 row = ImbrixCodecForContent(stream.s);
  if (!row) return false;
  ImbrixSelectCodec(row);
  ImbrixHandle* handle = nullptr;
  if (!ImbrixOpenRead(&handle, stream.s, 0, 1)) return false;
  bool ok = false;
  if (ImbrixImageRecord* r = ImbrixReadHeader(handle, 0)) {
    const sint32 bytes = r->bufferBits / 8;
    // The size is checked before it is used for allocation. Only one-byte palette indices and
    // four-byte pixels are handled; other depths end in false, after the record and handle are
    // released.
    if (ImbrixValidDimensions(r->width, r->height) && (bytes == 1 || bytes == 4)) {
      // The 64-bit product keeps large sizes from wrapping. A 3 by 2 palette image takes 6 bytes
      // here with a row stride of 3, and becomes 6 DWORDs.
      std::vector<uint8> raw(uint64(r->width) * r->height * bytes);
      ImbrixSelectCodec(row);
      if (ImbrixReadPixels(handle, r, raw.data(), r->width * bytes)) {
        argb->resize(uint64(r->width) * r->height);
        if (bytes == 4) {
          // Bytes in the order blue, green, red, alpha already form an ARGB DWORD on a
          // little-endian machine, so no swapping is needed.
          std::memcpy(argb->data(), raw.data(), raw.size());
        } else {
          for (size_t i = 0; i < raw.size(); ++i) {
            // An entry with alpha 255, red 16, green 32 and blue 48 becomes 0xFF102030.
            const ImbrixPaletteEntry& p = r->palette[raw[i]];
            (*argb)[i] = DWORD(p.alpha) << 24 | DWORD(p.red) << 16 | DWORD(p.green) << 8 | p.blue;
          }
        }
        *width = UINT(r->width);
        *height = UINT(r->height);
        ok = true;
      }
    }
    ImbrixFree(r);
  }
  ImbrixSelectCodec(row);
  ImbrixCloseRead(handle);
  return ok;
}

bool cJQImageD3DXCodec::Encode(D3DXIMAGE_FILEFORMAT format, UINT width, UINT height, const DWORD* argb,
                               std::vector<BYTE>* file) {
  const sint32 row = RowForFormat(format);
  if (!row || !argb || !file || !ImbrixValidDimensions(width, height)) return false;
  bool withAlpha = false;
  // Stops at the first pixel that is not fully opaque: 0x80FFFFFF shifts down to 0x80, which
  // differs from 0xFF and sets the flag.
  for (uint64 i = 0, n = uint64(width) * height; i < n && !withAlpha; ++i) withAlpha = (argb[i] >> 24) != 0xFF;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  StreamRef stream(new cJQImageMemoryStream(3));
  ImbrixSelectCodec(row);
  // Stays in force when the codec gives no about record or reports a default quality of 0.
  sint32 quality = 75;
  if (ImbrixAboutRecord* about = ImbrixAbout()) {
    if (about->defaultQuality) quality = sint32(about->defaultQuality);
    ImbrixFree(about);
  }
  ImbrixImageRecord* r = ImbrixNewImageRecord(0);
  if (!r) return false;
  r->width = sint32(width);
  r->height = sint32(height);
  r->bufferBits = r->fileBits = 32;
  r->quality = quality;
  // Alpha is declared only if some pixel uses it, and never for JPEG; the source buffer stays at
  // 32 bits per pixel either way.
  r->alphaBits = withAlpha && format != D3DXIFF_JPG ? 8 : 0;
  r->redBits = r->greenBits = r->blueBits = 8;
  r->dataSize = uint32(uint64(width) * height * 4);
  ImbrixHandle* handle = nullptr;
  bool ok = false;
  if (ImbrixOpenWrite(&handle, stream.s, 0, 1)) {
    ok = ImbrixWriteImage(handle, r, argb, sint32(width) * 4);
    ImbrixSelectCodec(row);
    // Closing comes first in the expression so that it also runs after a failed write. Both must
    // succeed for the file to count.
    ok = ImbrixCloseWrite(handle) && ok;
  }
  ImbrixFree(r);
  if (ok) *file = stream.s->Data();
  return ok;
}

bool cJQImageD3DXCodec::EncodeBlocks(D3DFORMAT format, UINT width, UINT height, const DWORD* argb,
                                     std::vector<BYTE>* blocks) {
  // DXT1 keeps one bit of alpha (pixels of alpha 64 or less become the
  // transparent entry); DXT3 carries explicit 4-bit alpha, DXT5 interpolated
  // alpha, fitted also without the alphas 0 and 1.0.
  uint32 mode;
  switch (format) {
    case D3DFMT_DXT1:
      mode = kBlockModeOneBitAlpha;
      break;
    case D3DFMT_DXT3:
      mode = kBlockModeExplicitAlpha;
      break;
    case D3DFMT_DXT5:
      mode = kBlockModeInterpolatedAlpha | kBlockModeTryWithoutZero | kBlockModeTryWithoutOne;
      break;
    default:
      return false;
  }
  // Blocks cover 4 by 4 pixels and partial ones are refused, not padded: 8 by 4 passes, 6 by 8
  // does not.
  if (!argb || !blocks || width % 4 || height % 4 || !ImbrixValidDimensions(width, height)) return false;
  std::vector<uint8> tiles;
  BlockTileImage(reinterpret_cast<const uint8*>(argb), sint32(width), sint32(height), sint32(width) * 4, tiles);
  const uint32 byteCount = uint32(tiles.size());
  // Room for a head, the blocks and some slack. With four tile bytes per pixel, an 8 by 8 image
  // has 256, a quarter of which is the 64 bytes that DXT3 and DXT5 need; DXT1 needs 32.
  std::vector<uint8> stream(8 + byteCount / 4 + 16);
  uint32 length;
  {
    // The encoder's working tables are process-wide: one encode at a time.
    cJQLockHolder<> lock(ImbrixLibraryLock());
    length = BlockEncodeQuality(stream.data(), tiles.data(), byteCount, mode, sint32(width), sint32(height));
  }
  uint32 head = 0, size = 0;
  uint8 flags = 0;
  if (!BlockStreamHead(stream.data(), length, head, size, flags)) return false;
  // The blocks follow the head in rows of blocks, top row first: the layout
  // of a DXT surface.
  const uint64 expected = uint64(width / 4) * (height / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
  // The first test keeps the unsigned subtraction from wrapping. An 8 by 4 DXT1 image must leave
  // exactly 2 * 1 * 8 = 16 bytes after the head.
  if (length < head || length - head != expected) return false;
  blocks->assign(stream.begin() + head, stream.begin() + length);
  return true;
}

// Every caller shares this one static object and must not delete it.
cJQImageD3DXCodec* JQImageD3DXCodec() {
  static cJQImageD3DXCodec codec;
  return &codec;
}
