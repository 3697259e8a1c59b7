// Pixel formats: sizes, conversion to and from 32-bit ARGB, block decoding, vertex formats.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/JQD3D9Types.h"

namespace nJQD3D9 {

// Stateless helpers that measure Direct3D pixel formats, move pixels through a common 32-bit ARGB
// word, and turn flexible vertex format codes into element lists. Sizes come in two kinds: plain
// formats count bytes per pixel, while block-compressed ones count whole 4x4 blocks, so pitch and
// row count must be used together. Plain pixels are converted in runs by two mirrored functions;
// compressed data is instead decoded one block at a time into sixteen ARGB values. A format that a
// function does not handle is reported by 0 or false, which callers need to check before using the
// result.
UINT D3DFormatBytesPerPixel(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_D24S8:
    case D3DFMT_X8L8V8U8: case D3DFMT_Q8W8V8U8:
    case D3DFMT_D24X8: case D3DFMT_D32: case D3DFMT_INDEX32:
      return 4;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: case D3DFMT_A8L8: case D3DFMT_D16: case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1: case D3DFMT_INDEX16: case D3DFMT_V8U8:
      return 2;
    case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_P8:
      return 1;
    default:
      return 0;
  }
}

bool D3DFormatIsBlockCompressed(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

bool D3DFormatIsDepth(D3DFORMAT f) {
  return f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE || f == D3DFMT_D24S8 || f == D3DFMT_D24X8 ||
         f == D3DFMT_D32 || f == D3DFMT_D15S1;
}

namespace {
// Whole 4x4 blocks, rounded up without the wrap of (n + 3) / 4 for sizes near 2^32.
UINT Blocks(UINT n) { return n / 4 + (n % 4 != 0 ? 1 : 0); }
}  // namespace

// Bytes from one row to the next, with no alignment padding: three R5G6B5 pixels take 6. The block
// test comes first because the per-pixel size of a compressed format is 0. A DXT1 row 5 pixels
// wide needs 2 blocks, so 16 bytes.
UINT D3DFormatPitch(D3DFORMAT f, UINT width) {
  if (D3DFormatIsBlockCompressed(f)) return Blocks(width) * (f == D3DFMT_DXT1 ? 8 : 16);
  return width * D3DFormatBytesPerPixel(f);
}

// Counts rows of D3DFormatPitch bytes, so pitch times rows is the size of the image. A compressed
// image 1 pixel high still takes one full row of blocks.
UINT D3DFormatRows(D3DFORMAT f, UINT height) { return D3DFormatIsBlockCompressed(f) ? Blocks(height) : height; }

namespace {
inline DWORD Expand(DWORD v, int bits) {
  // Replicates the high bits into the low ones so that all-ones maps to 255.
  if (bits == 0) return 0;
  // The value must already be masked to its width, since stray higher bits would be shifted down
  // into the result. For 5 bits, 22 becomes 176 here, and the loop ors in 176 >> 5 = 5 to give
  // 181.
  DWORD x = v << (8 - bits);
  for (int b = bits; b < 8; b += bits) x |= x >> bits;
  return x & 0xff;
}
// Keeps the top bits and drops the rest without rounding. This makes it the exact inverse of
// Expand, so a 16-bit colour survives a round trip through ARGB.
inline DWORD Pack(const DWORD c, int shift, int bits) { return ((c >> shift) & 0xff) >> (8 - bits); }
}  // namespace

// Converts a tightly packed run of pixels. An unhandled format fails on the first pixel, before
// dst is written, but a count of 0 returns true for whatever format is given. Multi-byte pixels
// are read by memcpy or by byte, so src needs no alignment.
bool D3DConvertToARGB(D3DFORMAT f, const void* src, DWORD* dst, UINT count) {
  const BYTE* s = static_cast<const BYTE*>(src);
  for (UINT i = 0; i < count; ++i) {
    DWORD v = 0;
    switch (f) {
      case D3DFMT_A8R8G8B8: std::memcpy(&v, s + i * 4, 4); break;
      case D3DFMT_X8R8G8B8: std::memcpy(&v, s + i * 4, 4); v |= 0xff000000u; break;
      case D3DFMT_A8B8G8R8: {
        DWORD w; std::memcpy(&w, s + i * 4, 4);
        // Swaps red and blue while alpha and green stay in place: 0x80332211 becomes 0x80112233.
        v = (w & 0xff00ff00u) | ((w & 0xff) << 16) | ((w >> 16) & 0xff);
        break;
      }
      case D3DFMT_R8G8B8:
        v = 0xff000000u | DWORD(s[i * 3]) | (DWORD(s[i * 3 + 1]) << 8) | (DWORD(s[i * 3 + 2]) << 16);
        break;
      case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
      case D3DFMT_A8L8: {
        WORD w; std::memcpy(&w, s + i * 2, 2);
        switch (f) {
          case D3DFMT_R5G6B5: v = 0xff000000u | (Expand(w >> 11, 5) << 16) | (Expand((w >> 5) & 63, 6) << 8) | Expand(w & 31, 5); break;
          case D3DFMT_X1R5G5B5: v = 0xff000000u | (Expand((w >> 10) & 31, 5) << 16) | (Expand((w >> 5) & 31, 5) << 8) | Expand(w & 31, 5); break;
          case D3DFMT_A1R5G5B5: v = ((w & 0x8000) ? 0xff000000u : 0) | (Expand((w >> 10) & 31, 5) << 16) | (Expand((w >> 5) & 31, 5) << 8) | Expand(w & 31, 5); break;
          case D3DFMT_A4R4G4B4: v = (Expand(w >> 12, 4) << 24) | (Expand((w >> 8) & 15, 4) << 16) | (Expand((w >> 4) & 15, 4) << 8) | Expand(w & 15, 4); break;
          case D3DFMT_X4R4G4B4: v = 0xff000000u | (Expand((w >> 8) & 15, 4) << 16) | (Expand((w >> 4) & 15, 4) << 8) | Expand(w & 15, 4); break;
          // Only A8L8 gets here, as the outer case admits no other format: alpha is the high byte,
          // and luminance the low byte, copied to all three colours.
          default: { DWORD l = w & 0xff; v = (DWORD(w >> 8) << 24) | (l << 16) | (l << 8) | l; break; }
        }
        break;
      }
      case D3DFMT_A8: v = DWORD(s[i]) << 24; break;
      case D3DFMT_L8: { DWORD l = s[i]; v = 0xff000000u | (l << 16) | (l << 8) | l; break; }
      // Signed values are kept offset by 128 (0 becomes 0x80): red u, green v, blue w or the
      // unsigned luminance, alpha q; the programs that sample them undo the offset.
      case D3DFMT_V8U8: v = 0xff0000ffu | (DWORD(s[i * 2] ^ 0x80) << 16) | (DWORD(s[i * 2 + 1] ^ 0x80) << 8); break;
      case D3DFMT_X8L8V8U8:
        // Flipping the top bit adds 128 to a two's complement byte: -128 becomes 0, and 127
        // becomes 255. Luminance is unsigned already, so it is copied unflipped.
        v = 0xff000000u | (DWORD(s[i * 4] ^ 0x80) << 16) | (DWORD(s[i * 4 + 1] ^ 0x80) << 8) | s[i * 4 + 2];
        break;
      case D3DFMT_Q8W8V8U8:
        v = (DWORD(s[i * 4 + 3] ^ 0x80) << 24) | (DWORD(s[i * 4] ^ 0x80) << 16) | (DWORD(s[i * 4 + 1] ^ 0x80) << 8) |
            DWORD(s[i * 4 + 2] ^ 0x80);
        break;
      default: return false;
    }
    dst[i] = v;
  }
  return true;
}

// Mirror of D3DConvertToARGB, with the same results for an unhandled format and a zero count.
// Formats that write their own bytes use continue; the 16-bit ones build w and break, to reach the
// shared two-byte store below the switch.
bool D3DConvertFromARGB(D3DFORMAT f, const DWORD* src, void* dst, UINT count) {
  BYTE* d = static_cast<BYTE*>(dst);
  for (UINT i = 0; i < count; ++i) {
    const DWORD c = src[i];
    WORD w = 0;
    switch (f) {
      // For X8R8G8B8 the source alpha is stored in the unused byte as it is; reading it back
      // forces that byte to 255.
      case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: std::memcpy(d + i * 4, &c, 4); continue;
      case D3DFMT_A8B8G8R8: {
        DWORD v = (c & 0xff00ff00u) | ((c & 0xff) << 16) | ((c >> 16) & 0xff);
        std::memcpy(d + i * 4, &v, 4);
        continue;
      }
      case D3DFMT_R8G8B8: d[i * 3] = BYTE(c); d[i * 3 + 1] = BYTE(c >> 8); d[i * 3 + 2] = BYTE(c >> 16); continue;
      case D3DFMT_A8: d[i] = BYTE(c >> 24); continue;
      case D3DFMT_V8U8:
        // Flipping the top bit again undoes the offset, so signed values come back unchanged.
        d[i * 2] = BYTE(((c >> 16) & 0xff) ^ 0x80);
        d[i * 2 + 1] = BYTE(((c >> 8) & 0xff) ^ 0x80);
        continue;
      case D3DFMT_X8L8V8U8:
        d[i * 4] = BYTE(((c >> 16) & 0xff) ^ 0x80);
        d[i * 4 + 1] = BYTE(((c >> 8) & 0xff) ^ 0x80);
        d[i * 4 + 2] = BYTE(c);
        d[i * 4 + 3] = 0xff;
        continue;
      case D3DFMT_Q8W8V8U8:
        d[i * 4] = BYTE(((c >> 16) & 0xff) ^ 0x80);
        d[i * 4 + 1] = BYTE(((c >> 8) & 0xff) ^ 0x80);
        d[i * 4 + 2] = BYTE((c & 0xff) ^ 0x80);
        d[i * 4 + 3] = BYTE((c >> 24) ^ 0x80);
        continue;
      case D3DFMT_L8: {
        // Rec. 601 luma, as a grey image is made from colour.
        DWORD r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        // The weights add up to 1000 and 500 rounds to nearest, so white gives 255500 / 1000 = 255
        // and the result always fits a byte. Pure red gives 76.
        d[i] = BYTE((r * 299 + g * 587 + b * 114 + 500) / 1000);
        continue;
      }
      case D3DFMT_R5G6B5: w = WORD((Pack(c, 16, 5) << 11) | (Pack(c, 8, 6) << 5) | Pack(c, 0, 5)); break;
      // The unused top bit is written as 1, as are the four unused bits of X4R4G4B4 below.
      case D3DFMT_X1R5G5B5: w = WORD(0x8000 | (Pack(c, 16, 5) << 10) | (Pack(c, 8, 5) << 5) | Pack(c, 0, 5)); break;
      // One bit of alpha is a threshold: 128 and above is opaque, 127 and below is transparent.
      case D3DFMT_A1R5G5B5: w = WORD((Pack(c, 24, 1) << 15) | (Pack(c, 16, 5) << 10) | (Pack(c, 8, 5) << 5) | Pack(c, 0, 5)); break;
      case D3DFMT_A4R4G4B4: w = WORD((Pack(c, 24, 4) << 12) | (Pack(c, 16, 4) << 8) | (Pack(c, 8, 4) << 4) | Pack(c, 0, 4)); break;
      case D3DFMT_X4R4G4B4: w = WORD(0xf000 | (Pack(c, 16, 4) << 8) | (Pack(c, 8, 4) << 4) | Pack(c, 0, 4)); break;
      case D3DFMT_A8L8: {
        DWORD r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        w = WORD(((c >> 24) << 8) | ((r * 299 + g * 587 + b * 114 + 500) / 1000));
        break;
      }
      default: return false;
    }
    std::memcpy(d + i * 2, &w, 2);
  }
  return true;
}

namespace {
DWORD Rgb565ToArgb(WORD w) {
  return 0xff000000u | (Expand(w >> 11, 5) << 16) | (Expand((w >> 5) & 63, 6) << 8) | Expand(w & 31, 5);
}
// Rounded weighted mean of blue, green and red; the result is opaque whatever alpha the inputs
// have. The weights must add up to div, or a channel could pass 255 and spill into the next.
// Mixing 255 and 0 as 2:1 over 3 gives 511 / 3 = 170.
DWORD Mix(DWORD a, DWORD b, int wa, int wb, int div) {
  DWORD out = 0xff000000u;
  for (int s = 0; s < 24; s += 8) {
    DWORD ca = (a >> s) & 0xff, cb = (b >> s) & 0xff;
    out |= ((ca * wa + cb * wb + div / 2) / div) << s;
  }
  return out;
}
// Colour part of a block: two 5:6:5 end points and 2-bit indices.
void DecodeColour(const BYTE* b, DWORD out[16], bool allowPunchThrough) {
  WORD c0 = WORD(b[0] | (b[1] << 8)), c1 = WORD(b[2] | (b[3] << 8));
  DWORD pal[4];
  pal[0] = Rgb565ToArgb(c0);
  pal[1] = Rgb565ToArgb(c1);
  // The order of the raw end points selects the palette, so they are compared before expansion.
  // Equal end points take the three-colour branch, but only where punch-through is allowed;
  // otherwise there are always four opaque colours.
  if (c0 > c1 || !allowPunchThrough) {
    pal[2] = Mix(pal[0], pal[1], 2, 1, 3);
    pal[3] = Mix(pal[0], pal[1], 1, 2, 3);
  } else {
    pal[2] = Mix(pal[0], pal[1], 1, 1, 2);
    pal[3] = 0;  // transparent black
  }
  DWORD bits = DWORD(b[4]) | (DWORD(b[5]) << 8) | (DWORD(b[6]) << 16) | (DWORD(b[7]) << 24);
  // Pixels run row by row from the top left, with the first index in the lowest two bits.
  for (int i = 0; i < 16; ++i) out[i] = pal[(bits >> (2 * i)) & 3];
}
}  // namespace

// Reads 8 bytes for DXT1 and 16 for the others, whose alpha half precedes the colour half. DXT2
// and DXT4 decode just like DXT3 and DXT5: colours premultiplied by alpha are returned as stored.
// For other formats, out is left untouched.
bool D3DDecodeBlock(D3DFORMAT f, const void* block, DWORD out[16]) {
  const BYTE* b = static_cast<const BYTE*>(block);
  switch (f) {
    case D3DFMT_DXT1:
      DecodeColour(b, out, true);
      return true;
    case D3DFMT_DXT2: case D3DFMT_DXT3:
      DecodeColour(b + 8, out, false);
      for (int i = 0; i < 16; ++i) {
        // Each byte holds two pixels, low nibble first. Multiplying by 17 spreads 0..15 over
        // 0..255, so 8 becomes 136.
        DWORD a = (b[i / 2] >> ((i & 1) * 4)) & 15;
        out[i] = (out[i] & 0xffffff) | ((a * 17) << 24);
      }
      return true;
    case D3DFMT_DXT4: case D3DFMT_DXT5: {
      DecodeColour(b + 8, out, false);
      DWORD a[8];
      a[0] = b[0];
      a[1] = b[1];
      // A larger first end point gives six steps between the two: 255 and 0 yield 219 for index 2.
      // Otherwise there are four steps, and indices 6 and 7 are fixed at 0 and 255.
      if (a[0] > a[1]) {
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1] + 3) / 7;
      } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1] + 2) / 5;
        a[6] = 0;
        a[7] = 255;
      }
      std::uint64_t bits = 0;
      // The sixteen 3-bit indices fill 48 bits and some straddle byte boundaries, so they are
      // gathered into one 64-bit value first.
      for (int i = 0; i < 6; ++i) bits |= std::uint64_t(b[2 + i]) << (8 * i);
      for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xffffff) | (a[(bits >> (3 * i)) & 7] << 24);
      return true;
    }
    default:
      return false;
  }
}

namespace {
// Each texture coordinate set has a 2-bit size code from bit 16 up. Code 0 means two floats, so a
// format that sets no size bits gets ordinary 2D coordinates.
UINT TexCoordCount(DWORD fvf, int i) {
  switch ((fvf >> (16 + i * 2)) & 3) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    default: return 1;
  }
}
}  // namespace

namespace {
// The elements of an FVF and, in `bytes`, the size of one vertex.
bool DeclFromFVF(DWORD fvf, D3DVERTEXELEMENT9 out[MAXD3DDECLLENGTH], UINT* bytes) {
  int n = 0;
  WORD off = 0;
  // Appends an element at the running offset. The order of the calls below is therefore the memory
  // layout of the vertex and must not change.
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
    out[n++] = {0, off, type, 0, usage, index};
    off = WORD(off + size);
  };
  const DWORD pos = fvf & D3DFVF_POSITION_MASK;
  int betas = 0;
  switch (pos) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4: case D3DFVF_XYZB5:
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
      // XYZB1 (6) carries one beta, each further step of 2 one more.
      betas = int((pos - D3DFVF_XYZRHW) / 2);
      break;
    default: return false;
  }
  if (betas > 0) {
    const bool lastIsIndex = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    // With a LASTBETA flag, the final beta holds four packed bone indices instead of a weight.
    // XYZB5 then has four weights and one index element, 32 bytes with the position; XYZB1 has no
    // weights at all.
    int weights = lastIsIndex ? betas - 1 : betas;
    // Five weights have no element type: the first four are declared, the fifth is stepped over.
    if (weights > 0)
      add(BYTE(D3DDECLTYPE_FLOAT1 + std::min(weights, 4) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, WORD(4 * weights));
    if (lastIsIndex)
      add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0, 4);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  const UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold up to 15, but only eight sets are accepted. This keeps the list to at
  // most 15 elements plus the end marker.
  if (tex > 8) return false;
  for (UINT i = 0; i < tex; ++i) {
    UINT c = TexCoordCount(fvf, int(i));
    add(BYTE(D3DDECLTYPE_FLOAT1 + c - 1), D3DDECLUSAGE_TEXCOORD, BYTE(i), WORD(4 * c));
  }
  out[n] = D3DDECL_END();
  *bytes = off;
  return true;
}
}  // namespace

// When this returns false, out may be partly filled and has no end marker, so it must not be
// walked.
bool D3DDeclFromFVF(DWORD fvf, D3DVERTEXELEMENT9 out[MAXD3DDECLLENGTH]) {
  UINT bytes = 0;
  return DeclFromFVF(fvf, out, &bytes);
}

// Returns 0 for a rejected format, and also for a format with no elements. XYZ with diffuse and
// one 2D texture set gives 12 + 4 + 8 = 24.
UINT D3DFVFSize(DWORD fvf) {
  D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH];
  UINT bytes = 0;
  return DeclFromFVF(fvf, e, &bytes) ? bytes : 0;
}

}  // namespace nJQD3D9
