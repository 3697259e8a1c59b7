// Targa and BMP files written by independent models of the two formats,
// compared byte for byte with what the codecs write for the same seeded
// images (buffers with padded rows), then read back through the library's
// entry points pixel for pixel and cut at every length; seeded damage that
// must fail cleanly; PNG and JPEG rows read into padded buffers; the
// converter's copies of surface rectangles; the choice of codec by extension
// and by content against models of the matching rules.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/converter/JQImageConverter.h"
#include "image/tests/bmp_rle_reference.h"
#include "image/tests/image_test_util.h"

namespace codecs_model {

// A xorshift generator, so each test draws the same cases on every run. The state must start
// non-zero: zero would map to itself for ever. Adding, removing or reordering a draw changes every
// case that follows it in the same test.
struct Rng {
  uint32 state;
  // Gives a value from 0 to n - 1. With n of 0 it gives 0, but the state has still moved on by one
  // step.
  uint32 operator()(uint32 n) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return n ? state % n : 0;
  }
};

// Only the low 16 bits are kept, so a negative number cast to uint32 goes out in two's complement:
// -199 becomes 39 FF.
void Put16(Bytes& b, uint32 v) { b.insert(b.end(), {uint8(v), uint8(v >> 8)}); }
void Put32(Bytes& b, uint32 v) { b.insert(b.end(), {uint8(v), uint8(v >> 8), uint8(v >> 16), uint8(v >> 24)}); }
// Overwrites in place, low byte first. The vector must already reach `at` + 1, because nothing
// here grows it.
void Set16(Bytes& b, size_t at, uint32 v) { b[at] = uint8(v), b[at + 1] = uint8(v >> 8); }
void Set32(Bytes& b, size_t at, uint32 v) { Set16(b, at, v), Set16(b, at + 2, v >> 16); }
uint32 Get16(const Bytes& b, size_t at) { return uint32(b[at]) | uint32(b[at + 1]) << 8; }
uint32 Get32(const Bytes& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// A seeded image in the caller's layout: rows `stride` bytes apart, the
// bytes between rows filled with a marker the writers must not look at.
struct Image {
  // `bytes` is the size of one pixel and `stride` the distance between row starts, so `stride` is
  // at least `width` * `bytes`.
  sint32 width = 0, height = 0, bytes = 0, stride = 0;
  Bytes data;
  const uint8* Row(sint32 y) const { return &data[size_t(y) * stride]; }
  const uint8* At(sint32 x, sint32 y) const { return Row(y) + size_t(x) * bytes; }
};

// Pixels in short repeats (so runs of every length occur) amid noise; `values`
// limits each byte (few values give long runs).
Image SeededImage(Rng& rng, sint32 w, sint32 h, sint32 bytes, uint32 values, sint32 pad) {
  Image img;
  img.width = w, img.height = h, img.bytes = bytes, img.stride = w * bytes + pad;
  // Everything starts as 0xEE and only pixels are overwritten below, so a writer that takes
  // padding for pixels produces bytes the model does not have.
  img.data.assign(size_t(img.stride) * h, 0xEE);
  Bytes p(bytes);
  // The count carries over from one row to the next, so equal pixels also meet across a row's end,
  // where the encoders must break their runs.
  sint32 left = 0;
  for (sint32 y = 0; y < h; ++y)
    for (sint32 x = 0; x < w; ++x) {
      if (left-- <= 0) {
        for (auto& c : p) c = uint8(rng(values));
        // `left` is how many further pixels repeat this colour. Two times in three the colour
        // covers 1 to 4 pixels, otherwise 1 to 300, enough to pass the 128-pixel and 255-pixel
        // packet limits. Two draws in a row may also be equal, which lengthens a run.
        left = rng(3) ? sint32(rng(4)) : sint32(rng(300));
      }
      std::memcpy(&img.data[size_t(y) * img.stride + size_t(x) * bytes], p.data(), bytes);
    }
  return img;
}

// --- Targa, written as the format's writer is defined ----------------------

Bytes ModelTargaWrite(const ImbrixImageRecord& r, const Image& img) {
  const bool indexed = r.bufferBits == 8;
  // The order of the tests matters: 5-5-5 without alpha also has alphaBits of 0, and must be taken
  // as 16-bit before the 24-bit test sees it. 8-8-8 gives 24 without alpha, and 32 with even one
  // alpha bit.
  const sint32 depth = indexed                                                                     ? 8
                       : r.alphaBits <= 1 && r.redBits <= 5 && r.greenBits <= 5 && r.blueBits <= 5 ? 16
                       : r.alphaBits == 0                                                          ? 24
                                                                                                   : 32;
  // An indexed image counts as grey when each of its first paletteCount entries is opaque with
  // three equal channels. It is then stored as grey levels without a map.
  bool grey = indexed;
  if (indexed)
    for (sint32 i = 0; i < r.paletteCount; ++i) {
      const ImbrixPaletteEntry& p = r.palette[i];
      grey = grey && p.alpha == 255 && p.red == p.green && p.green == p.blue;
    }
  // The low three bits say mapped (1), true colour (2) or grey (3), and 8 marks run-length
  // packets. A compressed grey image is therefore type 11.
  const uint8 type = uint8((indexed ? (grey ? 3 : 1) : 2) | (r.compressed ? 8 : 0));
  const bool mapped = (type & 7) == 1;
  // Without a map the header still carries 32 here, although no entries follow. With a map the
  // entry size follows the record's channel widths, not the values in the palette.
  const sint32 entryBits = !mapped                                                                     ? 32
                           : r.redBits == 5 && r.greenBits == 5 && r.blueBits == 5 && r.alphaBits <= 1 ? 16
                           : r.alphaBits == 8                                                          ? 32
                                                                                                       : 24;
  Bytes f;
  // The header is 18 bytes in all. The tests below rely on its layout: type at byte 2, width at
  // 12, height at 14, depth at 16 and descriptor at 17.
  f.insert(f.end(), {0, uint8(mapped ? 1 : 0), type});
  Put16(f, uint32(r.firstPaletteEntry));
  Put16(f, uint32(r.paletteCount));
  f.push_back(uint8(entryBits));
  Put16(f, uint32(r.xOrigin));
  // The record and the file count the vertical origin in opposite directions, so the sign is
  // turned here, and the read-back test expects the record's own sign again.
  Put16(f, uint32(-r.yOrigin));
  Put16(f, uint32(r.width));
  Put16(f, uint32(r.height));
  f.push_back(uint8(depth));
  // Only the alpha bit count goes into the descriptor. Bit 0x20, which would mean rows from the
  // top down, stays clear, and this matches the bottom-up row loop below.
  f.push_back(uint8(depth == 24 ? 0 : r.alphaBits));
  auto word16 = [&](uint8 b, uint8 g, uint8 rd, uint8 a) {
    // Without alpha bits the top bit is set. Otherwise it is the alpha's own top bit, so 127 gives
    // 0 and 128 gives 1. Blue 255, green 0, red 8 without alpha packs to 0x841F.
    const uint32 abit = r.alphaBits ? a >> 7 : 1;
    return abit << 15 | uint32(rd >> 3) << 10 | uint32(g >> 3) << 5 | uint32(b >> 3);
  };
  if (mapped)
    for (sint32 i = 0; i < r.paletteCount; ++i) {
      // The map starts at firstPaletteEntry, and entries past index 255 are written as zeros so
      // that its length still matches the count in the header. With a first entry of 240 and a
      // count of 30, the last 14 entries are zeros.
      const sint32 at = r.firstPaletteEntry + i;
      const ImbrixPaletteEntry p = at < 256 ? r.palette[at] : ImbrixPaletteEntry{0, 0, 0, 0};
      if (entryBits == 16)
        Put16(f, word16(p.blue, p.green, p.red, p.alpha));
      else if (entryBits == 24)
        f.insert(f.end(), {p.blue, p.green, p.red});
      else
        f.insert(f.end(), {p.blue, p.green, p.red, p.alpha});
    }
  auto filePixel = [&](const uint8* s) {
    // A grey file stores the level the palette gives for the index, not the index itself. Green
    // stands for all three channels because they were found equal above.
    if (indexed) return Bytes{grey ? r.palette[s[0]].green : s[0]};
    if (depth == 16) {
      const uint32 v = word16(s[0], s[1], s[2], s[3]);
      return Bytes{uint8(v), uint8(v >> 8)};
    }
    return Bytes(s, s + depth / 8);
  };
  // Rows are stored from the bottom up, and each row is packed on its own, so no packet spans two
  // rows.
  for (sint32 y = r.height - 1; y >= 0; --y) {
    const sint32 w = r.width;
    // Source pixels are compared, not what the file will hold. Two colours that differ only in
    // bits the 16-bit form drops, or two indices with the same grey level, therefore still break a
    // run.
    auto same = [&](sint32 a, sint32 b) { return std::memcmp(img.At(a, y), img.At(b, y), size_t(img.bytes)) == 0; };
    // Counts the equal pixels from `at` on, stopping at 128 because a packet's seven-bit count
    // holds 1 to 128. Past the row's end it gives 0, so callers may ask about the pixel after a
    // run without checking first.
    auto run = [&](sint32 at) {
      if (at >= w) return 0;
      sint32 n = 1;
      while (at + n < w && n < 128 && same(at, at + n)) ++n;
      return n;
    };
    for (sint32 x = 0; x < w;) {
      if (!r.compressed) {
        const Bytes p = filePixel(img.At(x++, y));
        f.insert(f.end(), p.begin(), p.end());
        continue;
      }
      const sint32 b = run(x);
      // Three equal pixels always make a run packet, and two do when a pixel takes more than one
      // byte. An 8-bit pair does so only when another run follows at once: the row A A B B becomes
      // 81 A for the first pair, then 01 B B as a raw packet, since nothing follows the second
      // pair.
      if (b > 2 || (b == 2 && (depth > 8 || run(x + 2) > 1))) {
        // The top bit marks a run and the rest holds the length less one, so 128 pixels give 0xFF.
        f.push_back(uint8(0x80 | (b - 1)));
        const Bytes p = filePixel(img.At(x, y));
        f.insert(f.end(), p.begin(), p.end());
        x += b;
        continue;
      }
      // The pixel at `x` did not earn a run packet, so it always goes into the raw packet. This
      // also ensures that the loop moves on by at least one pixel.
      sint32 n = 1;
      for (; n < 128 && x + n < w; ++n) {
        // The raw packet ends just before a run worth its own packet. An 8-bit pair is carried
        // along instead, since breaking off for it would save nothing.
        const sint32 next = run(x + n);
        if (next > 2 || (depth > 8 && next > 1)) break;
      }
      // Three or fewer pixels left over are taken into the raw packet even if they form a run: the
      // 8-bit row A B C C C is written as 04 A B C C C. The next line must then limit the count
      // again, since 128 + 3 would not fit in a packet.
      if (w - (x + n) <= 3) n = w - x;
      n = std::min(n, 128);
      f.push_back(uint8(n - 1));
      for (sint32 i = 0; i < n; ++i) {
        const Bytes p = filePixel(img.At(x + i, y));
        f.insert(f.end(), p.begin(), p.end());
      }
      x += n;
    }
  }
  return f;
}

// --- BMP, written as the format's writer is defined ------------------------

uint32 Contiguous(sint32 width, sint32 shift) { return width ? uint32(((uint64(1) << width) - 1) << shift) : 0; }
// Position of the lowest set bit: 0x7E0 gives 5. An empty mask gives 0, and the test of `m` keeps
// the loop from running on without end.
sint32 LowBit(uint32 m) {
  sint32 s = 0;
  while (m && !(m >> s & 1)) ++s;
  return s;
}
// Length of the unbroken run of ones from the lowest set bit: 0x7E0 gives 6, an empty mask 0. The
// bound on `s` comes before the shift because a mask that reaches bit 31 would otherwise be
// shifted by 32, which is undefined.
sint32 RunWidth(uint32 m) {
  sint32 n = 0;
  for (sint32 s = LowBit(m); m && s < 32 && (m >> s & 1); ++s) ++n;
  return n;
}

// `maskBytes` counts the masks that follow a 40-byte header. It stays 0 with the 108-byte header,
// which holds its masks within its own size.
struct BmpLayout {
  uint32 bits = 0, compression = 0, headerSize = 40, maskBytes = 0;
  uint32 masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

BmpLayout ModelBmpLayout(const ImbrixImageRecord& r) {
  BmpLayout l;
  const bool indexed = r.bufferBits == 8;
  const sint32 total = indexed ? std::min(r.fileBits, 8) : r.alphaBits + r.redBits + r.greenBits + r.blueBits;
  // The bits in use are rounded up to a depth BMP can store: 4-4-4 uses 12 and is stored in 16,
  // while 1-8-8-8 uses 25 and is stored in 32.
  l.bits = total <= 1 ? 1 : total < 5 ? 4 : total <= 8 ? 8 : total <= 16 ? 16 : total <= 24 ? 24 : 32;
  auto set = [&](uint32 rm, uint32 gm, uint32 bm, uint32 am) {
    l.masks[0] = rm, l.masks[1] = gm, l.masks[2] = bm, l.masks[3] = am;
  };
  if (indexed) {
    // Only 8-bit indices are run-length coded. For 1-bit and 4-bit images the compressed flag has
    // no effect on the file.
    if (l.bits == 8 && r.compressed) l.compression = 1;
    return l;
  }
  if (r.subFormat == 2) {
    l.headerSize = 108;
    // Any alpha at all forces 32 bits with four full 8-bit masks, whatever the channel widths in
    // the record are.
    if (r.alphaBits) {
      l.bits = 32, l.compression = 3;
      set(0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    } else if (l.bits == 16) {
      l.compression = 3;
      // The green width alone tells 5-6-5 from 5-5-5 here. The 5-5-5 form gives the left-over top
      // bit to the alpha mask.
      if (r.greenBits > 5)
        set(0xF800, 0x7E0, 0x1F, 0);
      else
        set(0x7C00, 0x3E0, 0x1F, 0x8000);
    } else {
      set(0xFF0000, 0xFF00, 0xFF, 0);
    }
  } else if (r.subFormat == 3) {
    l.compression = 3, l.maskBytes = 12;
    // The channels are packed upwards from bit 0 as blue, green, red, alpha, each at most 8 bits
    // wide. With blue 4, green 7, red 6 and alpha 2 the masks are 0xF, 0x7F0, 0x1F800 and 0x60000,
    // and the 19 bits need a 32-bit pixel.
    const sint32 w[4] = {std::min(r.blueBits, 8), std::min(r.greenBits, 8), std::min(r.redBits, 8),
                         std::min(r.alphaBits, 8)};
    l.bits = w[0] + w[1] + w[2] + w[3] > 16 ? 32 : 16;
    set(Contiguous(w[2], w[0] + w[1]), Contiguous(w[1], w[0]), Contiguous(w[0], 0),
        Contiguous(w[3], w[0] + w[1] + w[2]));
  } else if (l.bits == 16) {
    // 5-6-5 carries its masks, without which 16-bit data reads as 5-5-5.
    if (r.subFormat == 4)
      set(0xF800, 0x7E0, 0x1F, 0), l.compression = 3, l.maskBytes = 12;
    else
      set(0x7C00, 0x3E0, 0x1F, 0x8000);
  } else if (l.bits == 32) {
    set(0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  }
  return l;
}

uint32 PackBmpPixel(const BmpLayout& l, const uint8* p) {
  // Pixels lie in memory as blue, green, red, alpha while the masks run red, green, blue, alpha,
  // hence the reordering.
  const uint8 c[4] = {p[2], p[1], p[0], p[3]};
  uint32 word = 0;
  for (int i = 0; i < 4; ++i) {
    if (!l.masks[i]) continue;
    const uint32 top = (1u << RunWidth(l.masks[i])) - 1;
    // Scales 0 to 255 down to the mask's range with rounding, then moves it into place; the
    // division binds before the shift. In 5 bits, 100 gives (100 * 31 + 128) / 255 = 12. With 8
    // bits the value comes out unchanged.
    word |= (c[i] * top + 128) / 255 << LowBit(l.masks[i]);
  }
  return word;
}

Bytes ModelBmpWrite(const ImbrixImageRecord& r, const Image& img) {
  const BmpLayout l = ModelBmpLayout(r);
  const uint32 palCount = l.bits <= 8 ? uint32(r.paletteCount) : 0;
  // Rows are rounded up to whole 32-bit words: three 24-bit pixels take 9 bytes and are stored in
  // 12, and 33 one-bit pixels take 8 bytes.
  const size_t rowBytes = (size_t(l.bits) * r.width + 31) / 32 * 4;
  Bytes pixels;
  for (sint32 y = r.height - 1; y >= 0; --y) {
    if (l.compression == 1) {
      // Coded rows differ in length, so they are appended as they come and `rowBytes` plays no
      // part.
      const Bytes row = RefBmpRle8Row(img.Row(y), r.width);
      pixels.insert(pixels.end(), row.begin(), row.end());
      continue;
    }
    // The row must start as zeros: the 1-bit and 4-bit cases only OR their bits in, and the
    // padding at the end has to be zero in the file.
    Bytes row(rowBytes, 0);
    for (sint32 x = 0; x < r.width; ++x) {
      const uint8* s = img.At(x, y);
      switch (l.bits) {
        case 1:
          // The leftmost pixel sits in the top bit: pixel 10 goes to byte 1, bit 5.
          row[x / 8] |= uint8((s[0] & 1) << (7 - x % 8));
          break;
        case 4:
          // Even pixels take the upper half of the byte, odd ones the lower half.
          row[x / 2] |= uint8(x % 2 ? s[0] & 15 : (s[0] & 15) << 4);
          break;
        case 8:
          row[x] = s[0];
          break;
        case 24:
          std::memcpy(&row[x * 3], s, 3);
          break;
        case 16:
          Set16(row, size_t(x) * 2, PackBmpPixel(l, s));
          break;
        default:
          Set32(row, size_t(x) * 4, PackBmpPixel(l, s));
          break;
      }
    }
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  // The pixels come after the 14-byte file header, the info header, any separate masks and the
  // palette at four bytes an entry. An 8-bit image with 256 colours has them at 14 + 40 + 1024 =
  // 1078.
  const uint32 offset = 14 + l.headerSize + l.maskBytes + palCount * 4;
  Bytes f = {'B', 'M'};
  Put32(f, offset + uint32(pixels.size()));
  Put32(f, 0);
  Put32(f, offset);
  // Pixels per inch become whole pixels per metre, rounded: 72 gives 2835. An unset resolution of
  // 0 stays 0, since the added half is cut off again.
  const uint32 ppm = uint32(r.resolution * 39.37008 + 0.5);
  Put32(f, l.headerSize);
  Put32(f, uint32(r.width));
  // A positive height tells readers that the bottom row comes first, as the loop above has laid
  // the rows out.
  Put32(f, uint32(r.height));
  Put16(f, 1);
  Put16(f, l.bits);
  Put32(f, l.compression);
  Put32(f, uint32(pixels.size()));
  Put32(f, ppm);
  Put32(f, ppm);
  Put32(f, palCount);
  Put32(f, 0);
  if (l.headerSize == 108) {
    for (uint32 m : l.masks) Put32(f, m);
    Put32(f, 1);
    // Fills the rest of the 108-byte header with zeros. Without this the pixel offset computed
    // above would point past the real start of the data.
    f.resize(14 + 108, 0);
  } else if (l.maskBytes) {
    // Only red, green and blue fit in the 12 bytes, so the alpha mask is lost here. That is why
    // the read-back test expects no alpha from such files.
    for (int i = 0; i < 3; ++i) Put32(f, l.masks[i]);
  }
  for (uint32 i = 0; i < palCount; ++i) {
    const ImbrixPaletteEntry& p = r.palette[i];
    // A palette without alpha still gets 255 in the fourth byte, whatever alpha the record's
    // entries hold.
    f.insert(f.end(), {p.blue, p.green, p.red, uint8(r.alphaBits ? p.alpha : 255)});
  }
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// --- reading through the library ------------------------------------------

// Reads `file` with the codec chosen by content into rows `pad` bytes longer
// than the pixels; the bytes between and after the rows must stay as they
// were. Gives the rows packed.
struct Read {
  // The codec that was used, or 0 when none recognised the content. `record` stays null when the
  // header could not be read, and `pixels` means something only while `ok` is true.
  sint32 row = 0;
  RecordPtr record;
  Bytes pixels;
  bool ok = false, guardsKept = true;
};

Read ReadPadded(const Bytes& file, sint32 pad, sint32 forceRow = 0) {
  Read out;
  // The lock is held for the whole read, because the selected codec is the library's shared state:
  // another thread choosing a codec between these calls would change which one reads the file.
  cJQLockHolder<> lock(ImbrixLibraryLock());
  cJQImageMemoryStream* s = NewStream(file);
  // A damaged or cut file may no longer be recognised, so callers that want one particular codec
  // to face it pass `forceRow` and skip the choice by content.
  out.row = forceRow ? forceRow : ImbrixCodecForContent(s);
  ImbrixSelectCodec(out.row);
  ImbrixHandle* h = nullptr;
  if (out.row && ImbrixOpenRead(&h, s, 0, 1)) {
    out.record.reset(ImbrixReadHeader(h, 0));
    if (out.record) {
      const sint32 bytes = out.record->bufferBits / 8;
      const size_t rowBytes = size_t(out.record->width) * bytes, stride = rowBytes + size_t(pad);
      // The 16 extra bytes catch a write past the last row. All bytes start as 0xCD, so any other
      // value found later in a gap shows that something wrote there.
      Bytes buf(stride * size_t(out.record->height) + 16, 0xCD);
      out.ok = ImbrixReadPixels(h, out.record.get(), buf.data(), sint32(stride));
      for (sint32 y = 0; y < out.record->height; ++y) {
        const uint8* row = &buf[size_t(y) * stride];
        // The rows are packed together even after a failed read, so `ok` has to be checked before
        // the pixels are compared.
        out.pixels.insert(out.pixels.end(), row, row + rowBytes);
        // Covers the gap after each row, the last one included. The loop below checks the tail
        // behind the whole image.
        for (size_t i = rowBytes; i < stride; ++i) out.guardsKept = out.guardsKept && row[i] == 0xCD;
      }
      for (size_t i = stride * size_t(out.record->height); i < buf.size(); ++i)
        out.guardsKept = out.guardsKept && buf[i] == 0xCD;
    }
    ImbrixCloseRead(h);
  }
  // The stream goes last: the handle was opened on it and has just been closed.
  s->Release();
  return out;
}

// The file cut at every length (small images only): each cut fails, or
// reads the whole image's pixels; never a byte outside the rows.
void ExpectCutsFailOrReadWhole(const Bytes& file, const Read& whole, sint32 row, const std::string& what) {
  // Each length means a complete read of its own, so the work grows with the square of the file
  // size. Images over 12 pixels are skipped without a failure.
  if (uint64(whole.record->width) * whole.record->height > 12) return;
  for (size_t n = 0; n < file.size(); ++n) {
    // The codec is forced because a short prefix may be too little to recognise. An ASSERT in here
    // leaves only this helper, so the calling test carries on with its next case.
    const Read cut = ReadPadded(Bytes(file.begin(), file.begin() + ptrdiff_t(n)), 2, row);
    ASSERT_TRUE(cut.guardsKept) << what << " cut at " << n;
    if (cut.ok) {
      ASSERT_EQ(cut.pixels, whole.pixels) << what << " cut at " << n;
    }
  }
}

Bytes Write(sint32 row, ImbrixImageRecord* r, const Image& img) {
  return EncodeWith(row, r, img.data.data(), img.stride);
}

// Spreads an n-bit value over 0 to 255 with rounding: 12 in 5 bits gives (3060 + 16) / 31 = 99.
// The limit is needed for a single bit, where 1 would give 256. `bits` must not be 0, as that
// would divide by zero.
uint8 Widen(uint32 v, sint32 bits) {
  const uint32 top = (1u << bits) - 1;
  return uint8(std::min<uint32>(255, (v * 255 + (1u << (bits - 1))) / top));
}

// For each shape and pixel kind the library's file is first compared with the model's, then read
// back. The expected values on reading are taken from bytes of the model's file, such as its depth
// and type, and not from the record, because the reader knows only what was stored.
TEST(CodecModel, TargaFilesAreWrittenAsTheFormatDefinesAndReadBack) {
  Rng rng{0x7A46A1};
  int cases = 0;
  // The widths from 127 to 132 lie around the 128-pixel packet limit and the rule that takes up to
  // three left-over pixels into a raw packet. 257 and 400 need several packets in a row.
  for (sint32 w : {1, 2, 3, 4, 5, 6, 127, 128, 129, 130, 131, 132, 257, 400})
    for (sint32 h : {1, 2, 5})
      for (int kind = 0; kind < 8; ++kind) {
        // Indices: a grey palette, colour maps of 16, 24 and 32 bits (with a
        // first entry past 0, and one running past index 255); 32-bit pixels
        // as 16-bit with and without an alpha bit, 24 and 32 bits.
        const bool indexed = kind < 4;
        const sint32 alpha = kind == 1 || kind == 5 ? 1 : kind == 3 || kind == 7 ? 8 : 0;
        const sint32 rgb = kind == 1 || kind == 4 || kind == 5 ? 5 : 8;
        for (sint32 compressed : {0, 1}) {
          RecordPtr r = NewRecord(w, h, indexed ? 8 : 32, alpha);
          r->redBits = r->greenBits = r->blueBits = rgb;
          r->compressed = compressed;
          r->xOrigin = sint32(rng(300)) - 100;
          r->yOrigin = sint32(rng(300)) - 100;
          if (indexed) {
            r->fileBits = 8;
            // One time in three the map starts at 200 to 249, so that a long one runs past index
            // 255 and the zero entries are written.
            r->firstPaletteEntry = kind == 0 ? 0 : sint32(rng(3) ? rng(60) : 200 + rng(50));
            r->paletteCount = 1 + sint32(rng(256));
            // All 256 entries are filled, not just paletteCount of them, because the pixels may
            // hold any index and a first entry past 0 shifts the part of the palette that is
            // written.
            for (auto& p : r->palette) {
              const uint8 v = uint8(rng(256));
              p = kind == 0 ? ImbrixPaletteEntry{v, v, v, 255}
                            : ImbrixPaletteEntry{uint8(rng(256)), uint8(rng(256)), uint8(rng(256)),
                                                 alpha == 8 ? uint8(rng(256)) : uint8(rng(2) * 255)};
            }
            if (kind == 2) r->palette[rng(uint32(r->paletteCount))].alpha = 255;
          }
          // Half of the images use only three values per byte, which gives longer runs, and rows
          // carry 0 to 8 bytes of padding.
          const Image img = SeededImage(rng, w, h, indexed ? 1 : 4, rng(2) ? 256 : 3, sint32(rng(9)));
          const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                   (compressed ? " packed" : "");
          const Bytes want = ModelTargaWrite(*r, img);
          const Bytes got = Write(kImbrixRowTGA, r.get(), img);
          ASSERT_EQ(got.size(), want.size()) << what;
          // Comparing byte by byte makes a failure name the offset, which shows at once whether a
          // header field, the map or a packet differs.
          for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << " byte " << i;
          ++cases;

          // Read back, the codec chosen by content, into padded rows.
          const Read back = ReadPadded(got, sint32(rng(7)));
          ASSERT_EQ(back.row, kImbrixRowTGA) << what;
          ASSERT_TRUE(back.ok) << what;
          EXPECT_TRUE(back.guardsKept) << what;
          EXPECT_EQ(back.record->xOrigin, r->xOrigin) << what;
          EXPECT_EQ(back.record->yOrigin, r->yOrigin) << what;
          EXPECT_EQ(back.record->compressed, compressed) << what;
          EXPECT_EQ(back.record->dataSize, got.size()) << what;
          // Byte 16 holds the depth. A 16-bit file is reported as 15 bits, the others as they are.
          EXPECT_EQ(back.record->fileBits, want[16] == 16 ? 15 : want[16]) << what;
          // A grey file has no map, so the reader supplies 256 entries of its own whatever count
          // the writer's record had.
          EXPECT_EQ(back.record->paletteCount, !indexed ? 0 : want[2] % 8 == 3 ? 256 : r->paletteCount) << what;
          if (indexed) {
            EXPECT_EQ(back.record->firstPaletteEntry, r->firstPaletteEntry) << what;
          } else {
            EXPECT_EQ(back.record->alphaBits, want[16] == 32 ? 8 : 0) << what;
          }
          ExpectCutsFailOrReadWhole(got, back, kImbrixRowTGA, what);
          const bool grey = want[2] % 8 == 3;
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x) {
              const uint8* s = img.At(x, y);
              const uint8* d = &back.pixels[(size_t(y) * w + x) * (indexed ? 1 : 4)];
              if (indexed) {
                // The grey levels were stored in place of the indices, so they come back as the
                // pixel values.
                ASSERT_EQ(d[0], grey ? r->palette[s[0]].green : s[0]) << what;
                continue;
              }
              const sint32 depth = want[16];
              // Five stored bits widen by a plain division that rounds down, unlike the rounding
              // BMP reader: 100 is stored as 12 and returns as 98.
              for (int c = 0; c < 3; ++c)
                ASSERT_EQ(d[c], depth == 16 ? uint8((s[c] >> 3) * 255 / 31) : s[c]) << what << " " << x << "," << y;
              // 16-bit true colour reads opaque whatever alpha bit it holds.
              ASSERT_EQ(d[3], depth == 32 ? s[3] : 255) << what;
            }
          // Entries past index 255 were written as zeros and have no place in the palette, so the
          // comparison stops there.
          if (indexed && !grey)
            for (sint32 i = 0; i < r->paletteCount && r->firstPaletteEntry + i < 256; ++i) {
              const ImbrixPaletteEntry &p = back.record->palette[r->firstPaletteEntry + i],
                                       &q = r->palette[r->firstPaletteEntry + i];
              auto five = [&](uint8 c) { return rgb == 5 ? uint8((c >> 3) * 255 / 31) : c; };
              ASSERT_EQ(Bytes({p.blue, p.green, p.red}), Bytes({five(q.blue), five(q.green), five(q.red)})) << what;
              // A 24-bit map holds no alpha and reads as opaque, a 16-bit one gives 0 or 255 from
              // its single bit, and a 32-bit one returns the alpha as it was.
              ASSERT_EQ(p.alpha, kind == 2 ? 255 : alpha == 1 ? (q.alpha >> 7) * 255 : q.alpha) << what;
            }
        }
      }
  // 14 widths, 3 heights, 8 kinds and 2 packings make 672. A list that is changed above has to be
  // matched here.
  EXPECT_EQ(cases, 14 * 3 * 8 * 2);
}

// Works as the Targa test does, with the model's layout deciding what the reader should report:
// which masks were stored, how wide each channel is and whether alpha survived.
TEST(CodecModel, BmpFilesAreWrittenAsTheFormatDefinesAndReadBack) {
  Rng rng{0xB3F00D};
  // 32-bit pixels: {sub-format, alpha, red, green, blue bits}.
  const struct {
    uint32 subFormat;
    sint32 a, r, g, b;
  } deep[] = {{0, 0, 5, 5, 5}, {0, 0, 4, 4, 4}, {4, 0, 5, 6, 5}, {0, 0, 8, 8, 8}, {0, 8, 8, 8, 8}, {0, 1, 8, 8, 8},
              {2, 8, 8, 8, 8}, {2, 0, 5, 5, 5}, {2, 0, 5, 6, 5}, {2, 0, 8, 8, 8}, {3, 0, 5, 6, 5}, {3, 2, 6, 7, 4},
              {3, 8, 8, 8, 8}, {3, 0, 8, 8, 8}, {3, 1, 3, 3, 3}, {3, 4, 4, 4, 4}};
  // The five indexed kinds come first, so an entry of `deep` is found at `kind` - 5. With the 16
  // entries above this makes 21 kinds.
  const sint32 kinds = 5 + sint32(sizeof deep / sizeof deep[0]);
  // The small widths end rows at different places within a byte and a 32-bit word. Those from 255
  // up reach the largest count that one byte of run-length data can hold.
  for (sint32 w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 255, 256, 257, 509})
    for (sint32 h : {1, 2, 4})
      for (sint32 kind = 0; kind < kinds; ++kind) {
        // 0-4: indices of 1, 4 and 8 bits, 8 bits run-length coded, and
        // 8 bits with translucent palette entries.
        const bool indexed = kind < 5;
        RecordPtr r = NewRecord(w, h, indexed ? 8 : 32);
        if (indexed) {
          r->fileBits = kind == 0 ? 1 : kind == 1 ? 4 : 8;
          r->compressed = kind == 3 || (kind == 4 && rng(2));
          r->paletteCount = 1 + sint32(rng(1u << r->fileBits));
          r->alphaBits = kind == 4 ? 8 : 0;
          // The entries get random alpha in all indexed kinds, although only kind 4 may store it.
          // The others must write 255 instead.
          for (auto& p : r->palette) p = {uint8(rng(256)), uint8(rng(256)), uint8(rng(256)), uint8(rng(256))};
        } else {
          const auto& k = deep[kind - 5];
          r->subFormat = k.subFormat;
          r->alphaBits = k.a, r->redBits = k.r, r->greenBits = k.g, r->blueBits = k.b;
        }
        r->resolution = rng(4) ? float32(rng(1200)) : 0.f;
        // Indices stay below 2 to the power of fileBits so that none is cut when packed.
        // True-colour images use either all byte values or just 0 and 1, which gives long runs.
        const Image img = SeededImage(rng, w, h, indexed ? 1 : 4,
                                      indexed  ? 1u << r->fileBits
                                      : rng(2) ? 256
                                               : 2,
                                      sint32(rng(11)));
        const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h);
        const Bytes want = ModelBmpWrite(*r, img);
        const Bytes got = Write(kImbrixRowBMP, r.get(), img);
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << " byte " << i;

        const Read back = ReadPadded(got, sint32(rng(6)));
        ASSERT_EQ(back.row, kImbrixRowBMP) << what;
        ASSERT_TRUE(back.ok) << what;
        EXPECT_TRUE(back.guardsKept) << what;
        // The file stores whole pixels per metre. Rounding is off by at most half of one, about
        // 0.013 per inch, which the tolerance covers.
        EXPECT_NEAR(back.record->resolution, r->resolution, 0.02) << what;
        {
          const BmpLayout l = ModelBmpLayout(*r);
          const bool fields = l.compression == 3;
          // The reader sees only headers, not what the writer was asked for: a file written as
          // sub-format 4 has masks after a 40-byte header and so comes back as 3.
          EXPECT_EQ(back.record->subFormat, l.headerSize == 108 ? 2u : fields ? 3u : 0u) << what;
          // 16-bit data without masks means 5-5-5 and is reported as 15 bits.
          EXPECT_EQ(back.record->fileBits, sint32(l.bits == 16 && !fields ? 15 : l.bits)) << what;
          EXPECT_EQ(back.record->compressed, l.compression == 1 ? 1 : 0) << what;
          EXPECT_EQ(back.record->paletteCount, indexed ? r->paletteCount : 0) << what;
          if (!indexed) {
            // With masks the widths are those of the masks, otherwise the fixed ones of the depth.
            // A 4-4-4 image stored without masks therefore reads back as 5-5-5.
            const sint32 rgb[3] = {fields         ? RunWidth(l.masks[0])
                                   : l.bits == 16 ? 5
                                                  : 8,
                                   fields         ? RunWidth(l.masks[1])
                                   : l.bits == 16 ? 5
                                                  : 8,
                                   fields         ? RunWidth(l.masks[2])
                                   : l.bits == 16 ? 5
                                                  : 8};
            EXPECT_EQ(back.record->redBits, rgb[0]) << what;
            EXPECT_EQ(back.record->greenBits, rgb[1]) << what;
            EXPECT_EQ(back.record->blueBits, rgb[2]) << what;
            // Alpha has a mask of its own in the file only with the 108-byte header. The 12 mask
            // bytes after a short header have no room for it.
            EXPECT_EQ(back.record->alphaBits, fields && l.bits == 32 && l.headerSize == 108 ? RunWidth(l.masks[3]) : 0)
                << what;
          }
        }
        ExpectCutsFailOrReadWhole(got, back, kImbrixRowBMP, what);
        if (indexed) {
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x)
              ASSERT_EQ(back.pixels[size_t(y) * w + x], img.At(x, y)[0] & ((1u << r->fileBits) - 1)) << what;
          // The palette's fourth byte counts as alpha only if some entry is not 255 and not all
          // are 0. An all-zero column is taken as an unused field and read as opaque, so a single
          // entry with alpha 0 returns as 255.
          bool translucent = false, allZero = true;
          for (sint32 i = 0; i < r->paletteCount; ++i) {
            translucent = translucent || r->palette[i].alpha != 255;
            allZero = allZero && r->palette[i].alpha == 0;
          }
          EXPECT_EQ(back.record->alphaBits, kind == 4 && translucent && !allZero ? 8 : 0) << what;
          for (sint32 i = 0; i < r->paletteCount; ++i) {
            const ImbrixPaletteEntry &p = back.record->palette[i], &q = r->palette[i];
            ASSERT_EQ(Bytes({p.blue, p.green, p.red}), Bytes({q.blue, q.green, q.red})) << what;
            ASSERT_EQ(p.alpha, kind == 4 && !allZero ? q.alpha : 255) << what;
          }
          continue;
        }
        // Each channel stored in n bits reads back as (v 255 + 2^(n-1)) / (2^n - 1).
        const BmpLayout l = ModelBmpLayout(*r);
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            const uint8* s = img.At(x, y);
            const uint8* d = &back.pixels[(size_t(y) * w + x) * 4];
            // 24-bit pixels are stored byte for byte without masks, so they return exactly, with
            // opaque alpha.
            if (l.bits == 24) {
              ASSERT_EQ(Bytes(d, d + 4), Bytes({s[0], s[1], s[2], 255})) << what;
              continue;
            }
            const uint8 c[4] = {s[2], s[1], s[0], s[3]};
            uint8 e[4];
            for (int i = 0; i < 4; ++i) {
              const sint32 n = RunWidth(l.masks[i]);
              // Takes the value down to n bits as the writer does and up again as the reader does:
              // 100 in 5 bits becomes 12, then 99. An absent channel is skipped, as Widen cannot
              // work with 0 bits.
              e[i] = n ? Widen((c[i] * ((1u << n) - 1) + 128) / 255, n) : 0;
            }
            // Alpha is read only from 32-bit data with its own mask.
            const bool alphaRead = l.bits == 32 && l.masks[3] && l.compression == 3 && l.headerSize == 108;
            ASSERT_EQ(Bytes(d, d + 4), Bytes({e[2], e[1], e[0], alphaRead ? e[3] : uint8(255)}))
                << what << " pixel " << x << "," << y;
          }
      }
}

// A file of each kind with its header fields pushed to their ends: sizes and
// offsets near 2^32, pixel counts whose products pass 32 bits, colour maps and
// palettes past their ends, runs past the rows. Each must fail, or read
// without writing outside its buffer.
TEST(CodecModel, DamagedFieldsFailCleanlyOrStayInsideTheBuffer) {
  Rng rng{0xDA3A6E};
  // Plain files to damage: a 3x2 8-bit BMP with a palette, a 24-bit one, a
  // run-length one, and Targas of each kind.
  auto bmp = [](uint16 bits, uint32 comp, const Bytes& pixels, uint32 palCount) {
    Bytes f = {'B', 'M'};
    Put32(f, 0);
    Put32(f, 0);
    // 54 is the two headers together, 14 + 40, with the palette behind them.
    Put32(f, 54 + palCount * 4);
    Put32(f, 40);
    Put32(f, 3);
    Put32(f, 2);
    Put16(f, 1);
    Put16(f, bits);
    Put32(f, comp);
    Put32(f, uint32(pixels.size()));
    Put32(f, 2835);
    Put32(f, 2835);
    Put32(f, palCount);
    Put32(f, 0);
    for (uint32 i = 0; i < palCount * 4; ++i) f.push_back(uint8(i * 7));
    f.insert(f.end(), pixels.begin(), pixels.end());
    // The size field was left at 0 until the whole length was known.
    Set32(f, 2, uint32(f.size()));
    return f;
  };
  // Builds a 3x2 Targa whose map flag follows from `mapLen`, with the first entry and both origins
  // at 0.
  auto tga = [](uint8 type, uint8 depth, uint8 desc, const Bytes& body, uint16 mapLen, uint8 mapBits) {
    Bytes f = {0,
               uint8(mapLen ? 1 : 0),
               type,
               0,
               0,
               uint8(mapLen),
               uint8(mapLen >> 8),
               mapBits,
               0,
               0,
               0,
               0,
               3,
               0,
               2,
               0,
               depth,
               desc};
    // Entry sizes are rounded up to whole bytes, so 15 bits would take two.
    for (uint32 i = 0; i < uint32(mapLen) * ((mapBits + 7) / 8); ++i) f.push_back(uint8(i * 5));
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  // Each row is three indices and one padding byte. The highest index is 6, which the seven
  // palette entries cover.
  const Bytes rows8 = {1, 2, 3, 0, 4, 5, 6, 0};
  const Bytes rows24(24, 0x5A);
  // Runs and absolute runs past the rows' 3 pixels.
  const Bytes rle8 = {255, 7, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 1};
  // In both BMP samples the first row is a run of 255 and the second an absolute run, of five
  // pixels in the 8-bit sample and seven here. Absolute data is filled up to an even number of
  // bytes, hence the extra 0 after five bytes above and none after these four. 0, 1 ends the
  // image.
  const Bytes rle4 = {255, 0x12, 0, 0, 0, 7, 0x12, 0x34, 0x56, 0x70, 0, 1};
  const Bytes tgaRle = {0xFF, 9, 0x7F, 1, 2, 3};  // a 128-run, then a 128-raw packet cut short
  // One packet of 128 pixels for an image that has six.
  const Bytes tgaRle32 = {0xFF, 1, 2, 3, 4};
  struct File {
    std::string name;
    Bytes bytes;
    sint32 row;
  };
  const File plain[] = {
      {"bmp8", bmp(8, 0, rows8, 7), kImbrixRowBMP},
      {"bmp24", bmp(24, 0, rows24, 0), kImbrixRowBMP},
      {"bmp-rle8", bmp(8, 1, rle8, 9), kImbrixRowBMP},
      {"bmp-rle4", bmp(4, 2, rle4, 16), kImbrixRowBMP},
      {"tga-map", tga(1, 8, 0, Bytes(6, 200), 20, 24), kImbrixRowTGA},
      {"tga-rle-map", tga(9, 8, 0x20, tgaRle, 300, 32), kImbrixRowTGA},
      {"tga-rle32", tga(10, 32, 0x30, tgaRle32, 0, 0), kImbrixRowTGA},
      {"tga-grey", tga(3, 8, 0, Bytes(6, 1), 0, 0), kImbrixRowTGA},
  };
  // Field positions and the extreme values put there (32-bit little-endian
  // unless marked as 16-bit or 8-bit).
  struct Field {
    size_t at;
    int size;
  };
  // Of a BMP these are the file size, pixel offset, header size, width, height, depth,
  // compression, image size and colour count. Of a Targa they are the id length, first map entry,
  // map length, entry size, width, height, depth and descriptor.
  const Field bmpFields[] = {{2, 4}, {10, 4}, {14, 4}, {18, 4}, {22, 4}, {28, 2}, {30, 4}, {34, 4}, {46, 4}};
  const Field tgaFields[] = {{0, 1}, {3, 2}, {5, 2}, {7, 1}, {12, 2}, {14, 2}, {16, 1}, {17, 1}};
  const uint32 extremes[] = {0,          1,          2,          3,          0x7FFF,     0x8000,
                             0xFFFF,     0x10000,    0x10001,    0x4000,     0x4001,     0x40000001,
                             0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF};
  // Counted so that the end of the test can tell whether damage had any effect at all.
  int reads = 0, failed = 0;
  for (const File& p : plain) {
    const bool isBmp = p.row == kImbrixRowBMP;
    const Field* fields = isBmp ? bmpFields : tgaFields;
    const size_t nFields = isBmp ? sizeof bmpFields / sizeof bmpFields[0] : sizeof tgaFields / sizeof tgaFields[0];
    // The undamaged file must read, or the failures below would prove nothing. The samples whose
    // runs pass the row's end are included, so such runs are cut off at the row and not refused.
    ASSERT_TRUE(ReadPadded(p.bytes, 3, p.row).ok) << p.name;
    for (size_t fi = 0; fi < nFields; ++fi)
      for (uint32 v : extremes) {
        Bytes f = p.bytes;
        const Field& fd = fields[fi];
        // Only the low bytes that fit in the field are written, so 0x10001 in a 16-bit field is
        // just 1.
        for (int i = 0; i < fd.size; ++i) f[fd.at + i] = uint8(v >> (8 * i));
        // The same file whole, cut short, and with seeded noise after the header.
        for (int variant = 0; variant < 3; ++variant) {
          Bytes g = f;
          // Takes off at least one byte and leaves at least 20. A Targa keeps its 18-byte header,
          // while a BMP may lose part of its own.
          if (variant == 1) g.resize(g.size() - 1 - rng(uint32(g.size() - 20)));
          if (variant == 2)
            for (size_t i = isBmp ? 54 : 18; i < g.size(); ++i)
              if (rng(3) == 0) g[i] = uint8(rng(256));
          // The codec is forced, so that damaged fields reach its reader even where the choice by
          // content would have turned the file away.
          const Read r = ReadPadded(g, sint32(rng(5)), p.row);
          ++reads;
          failed += !r.ok;
          EXPECT_TRUE(r.guardsKept) << p.name << " field at " << fd.at << " = " << v << " variant " << variant;
          // A header may be accepted although the pixels then fail, so the limits on the record
          // are checked whether or not the read succeeded.
          if (r.record) {
            EXPECT_GT(r.record->width, 0) << p.name;
            EXPECT_GT(r.record->height, 0) << p.name;
            EXPECT_LE(uint64(r.record->width) * uint64(r.record->height), kImbrixMaxPixels) << p.name;
            EXPECT_GE(r.record->paletteCount, 0) << p.name;
            EXPECT_LE(r.record->paletteCount, 256) << p.name;
          }
        }
      }
  }
  // Some files must fail and some must read: if either count were empty, the loop would have tried
  // only one of the two outcomes.
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, reads);

  // A place at the very end of the 32-bit range is never reached: a pixel
  // offset of 2^32 - 1, or a header size that puts the palette there, fails
  // the read instead of reading on from where the header ended.
  const struct {
    // `file` is an index into `plain`, so reordering that list changes what is tested here. The
    // header size of 2^32 - 1 - 14 puts the palette at 2^32 - 1 once the 14-byte file header is
    // added.
    size_t file, at;
    uint32 value;
  } ends[] = {{0, 10, 0xFFFFFFFFu}, {1, 10, 0xFFFFFFFFu}, {0, 14, 0xFFFFFFFFu - 14}, {2, 10, 0xFFFFFFFFu}};
  for (const auto& e : ends) {
    Bytes f = plain[e.file].bytes;
    Set32(f, e.at, e.value);
    EXPECT_FALSE(ReadPadded(f, 0, kImbrixRowBMP).ok) << plain[e.file].name << " field at " << e.at;
  }
  cJQImageMemoryStream* s = NewStream(Bytes(64, 1));
  // The very last 32-bit position is refused, but a position merely past the end, 70 in a stream
  // of 64 bytes, is accepted.
  EXPECT_EQ(ImbrixSeek(s, 0xFFFFFFFFu), 0);
  EXPECT_EQ(ImbrixSeek(s, 70), 1);
  s->Release();
}

// The choice of codec by extension, against the matching rules applied to
// the extension lists and preference bits the codecs are defined with.
TEST(CodecModel, ExtensionChoiceFollowsTheMatchingRules) {
  struct Row {
    // The position of an extension in `exts` is the slot the library reports, so the order within
    // each list matters as well as its content.
    sint32 row;
    std::vector<std::string> exts;
    bool preferred;
  };
  ImbrixAboutRecord* intel = nullptr;
  {
    // The lock covers both calls, because ImbrixAbout describes whichever codec is selected at
    // that moment.
    cJQLockHolder<> lock(ImbrixLibraryLock());
    ImbrixSelectCodec(kImbrixRowIntelJPEG);
    intel = ImbrixAbout();
  }
  ASSERT_NE(intel, nullptr);
  // The Intel row is preferred only while its library loads.
  const bool intelPreferred = (intel->capabilities & 2) != 0;
  ImbrixFree(intel);
  const std::vector<Row> rows = {{1, {".fsh", ".newfsh"}, true},
                                 {2, {".jpg", ".jpeg", ".jfif"}, true},
                                 {3, {".jpg", ".ijpg", ".ijl"}, intelPreferred},
                                 {4, {".png"}, true},
                                 {5, {".bmp"}, true},
                                 {6, {".tga", ".vda", ".icb", ".vst"}, true}};
  // Folds ASCII letters only and ignores the locale, so a byte such as 0xC9 matches nothing but
  // itself.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  auto model = [&](const std::string& text, sint32& slotOut) {
    size_t i = 0;
    // Just one leading mark is dropped. For "..tga" the key becomes "..tga" again once the dot is
    // put in front, and that matches no list.
    if (i < text.size() && (text[i] == '-' || text[i] == '+' || text[i] == '.')) ++i;
    if (i >= text.size() || uint8(text[i]) <= ' ' || text[i] == 0x7F) return 0;
    std::string key = ".";
    // The key ends at a blank, a control character, DEL or a question mark, so ".tga?x" is looked
    // up as ".tga". The cast to uint8 keeps bytes over 0x7F from counting as negative and ending
    // the key. Its length stops at 1024.
    for (; i < text.size() && key.size() < 1024 && uint8(text[i]) > ' ' && text[i] != 0x7F && text[i] != '?'; ++i)
      key += text[i];
    sint32 best = 0, choice = 0;
    // All codecs are tried for one slot before the next slot is looked at, and the search ends at
    // 4, the highest score there is.
    for (sint32 slot = 0; slot < 8 && best < 4; ++slot)
      for (const Row& r : rows) {
        if (best >= 4) break;
        if (size_t(slot) >= r.exts.size()) continue;
        const std::string& e = r.exts[size_t(slot)];
        bool eq = e.size() == key.size();
        for (size_t k = 0; eq && k < e.size(); ++k) eq = lower(e[k]) == lower(key[k]);
        // A first slot is worth 2 and a later one 1, with 2 more for a preferred codec. ".jpg"
        // scores 4 at row 2 and is settled there, while ".ijl" is known to row 3 alone and wins
        // with 3 or with 1.
        const sint32 score = (slot == 0 ? 2 : 1) + (r.preferred ? 2 : 0);
        if (eq && score > best) best = score, choice = r.row, slotOut = slot;
      }
    return choice;
  };
  Rng rng{0xE87};
  const char* stems[] = {"tga", "TGA", "Vda", "icB",    "vst", "bmp",  "BmP", "png", "jpg",    "JPEG", "jfif", "ijpg",
                         "ijl", "IJL", "fsh", "newFSH", "tg",  "tgaa", "jpe", "",    "b\xC9p", "pn g", ".png"};
  const char* prefixes[] = {"", ".", "-", "+", "..", "+.", " ", "\t", "*"};
  const char* suffixes[] = {"", "?", "?x", " tail", "\n", ".x", "\x01", "\x7F", "q"};
  int matched = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text = std::string(prefixes[rng(9)]) + stems[rng(23)] + suffixes[rng(9)];
    // The long start pushes the extension beyond the 1024 characters that are looked at, so these
    // texts must match nothing.
    if (rng(10) == 0) text = std::string(1100, 'a') + text;
    // Random capitals test that the comparison ignores case.
    for (char& c : text)
      if (rng(6) == 0 && c >= 'a' && c <= 'z') c = char(c - 32);
    sint32 wantSlot = -1, gotSlot = -1;
    const sint32 want = model(text, wantSlot);
    sint32 got, current;
    {
      cJQLockHolder<> lock(ImbrixLibraryLock());
      got = ImbrixCodecForExtension(text.c_str(), &gotSlot);
      // The lookup also selects the codec it finds, and with no match leaves none selected. It is
      // read under the same lock so that no other thread can change it in between.
      current = ImbrixGetCodec();
    }
    ASSERT_EQ(got, want) << "'" << text << "'";
    EXPECT_EQ(current, want) << "'" << text << "'";
    if (want) {
      // The slot is compared only after a match, as the model sets none otherwise.
      ASSERT_EQ(gotSlot, wantSlot) << "'" << text << "'";
      ++matched;
    }
  }
  // Makes sure that a fair share of the 3000 texts really names a codec, and the test does not
  // pass on refusals alone.
  EXPECT_GT(matched, 500);
}

// PNG and JPEG images of every kind the writers make, 1 to 33 pixels wide
// and high, read into rows padded by 0 to 9 bytes: the pixels land where
// packed rows put them, and the padding is never written.
TEST(CodecModel, PngAndJpegRowsLandInPaddedRowsOfAnySize) {
  Rng rng{0x9A6};
  for (sint32 w : {1, 2, 3, 7, 33})
    for (sint32 h : {1, 2, 5, 33})
      for (int kind = 0; kind < 9; ++kind) {
        // PNG: 0 RGBA, 1 RGB, 2 palette with alpha, 3 grey ramps of 1, 2,
        // 4 and 8 bits, 4 grey with alpha; JPEG: 5 RGB, 6 grey, 7 four
        // channels; 8 a palette image whose indices pass the palette.
        const bool jpeg = kind >= 5 && kind <= 7;
        const bool indexed = kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 8;
        RecordPtr r = NewRecord(w, h, indexed ? 8 : 32, kind == 0 || kind == 2 || kind == 4 ? 8 : 0);
        sint32 bits = 8;
        if (indexed) {
          // The grey ramps use 1, 2, 4 or 8 bits and then have exactly as many entries as that
          // depth can address.
          bits = kind == 3 ? sint32(1u << rng(4)) : 8;
          r->fileBits = bits;
          r->paletteCount = kind == 8 ? 5 : sint32(1u << bits);
          for (sint32 i = 0; i < 256; ++i) {
            // A ramp from black to white with rounding: in 2 bits, index 1 gives (255 + 2) / 3 =
            // 85. Entries past the ramp are held at 255.
            const uint8 g =
                bits == 1 ? uint8(i * 255) : uint8(std::min(255, (i * 255 + (1 << bits) / 2) / ((1 << bits) - 1)));
            r->palette[i] = kind == 2 || kind == 8
                                ? ImbrixPaletteEntry{uint8(rng(256)), uint8(rng(256)), uint8(rng(256)), uint8(rng(256))}
                                : ImbrixPaletteEntry{g, g, g, kind == 4 ? uint8(rng(256)) : uint8(255)};
          }
        }
        if (kind == 7) r->subFormat = 1;
        // Kind 8 draws from all 256 values against a palette of five entries, while the other
        // indexed kinds stay inside theirs.
        const uint32 values = indexed ? (kind == 8 ? 256 : 1u << bits) : 256;
        const Image img = SeededImage(rng, w, h, indexed ? 1 : 4, values, sint32(rng(6)));
        const std::string what = "kind " + std::to_string(kind) + " " + std::to_string(w) + "x" + std::to_string(h);
        bool wrote = false;
        const Bytes file =
            EncodeWith(jpeg ? kImbrixRowJPEG : kImbrixRowPNG, r.get(), img.data.data(), img.stride, &wrote);
        if (kind == 8) {
          // An index past the palette cannot be stored in a PNG: the write
          // fails wherever the index stands (a row's last pixel too).
          bool past = false;
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x) past = past || img.At(x, y)[0] >= r->paletteCount;
          ASSERT_EQ(wrote, !past) << what;
          // Small images may by chance hold only valid indices. Those were written and go through
          // the checks below like any other kind.
          if (!wrote) continue;
        }
        ASSERT_TRUE(wrote) << what;
        // The unpadded read is the reference that the padded reads are compared with. For PNG it
        // is itself checked against the source pixels further down.
        const Read packed = ReadPadded(file, 0);
        ASSERT_EQ(packed.row, jpeg ? kImbrixRowJPEG : kImbrixRowPNG) << what;
        ASSERT_TRUE(packed.ok) << what;
        for (sint32 pad : {1, 3, 9}) {
          const Read padded = ReadPadded(file, pad);
          ASSERT_TRUE(padded.ok) << what << " pad " << pad;
          EXPECT_TRUE(padded.guardsKept) << what << " pad " << pad;
          ASSERT_EQ(padded.pixels, packed.pixels) << what << " pad " << pad;
        }
        // Cut short at every length: a PNG then fails (its end chunk is read
        // too); a JPEG may be completed with an end marker and read. Neither
        // writes outside the rows.
        if (w * h <= 6)
          for (size_t n = 0; n < file.size(); ++n) {
            const Read cut =
                ReadPadded(Bytes(file.begin(), file.begin() + ptrdiff_t(n)), 3, jpeg ? kImbrixRowJPEG : kImbrixRowPNG);
            ASSERT_TRUE(cut.guardsKept) << what << " cut at " << n;
            if (!jpeg) {
              ASSERT_FALSE(cut.ok) << what << " cut at " << n;
            }
          }
        // JPEG is lossy, so its pixels cannot be compared with the source.
        if (jpeg) continue;
        const sint32 bytes = packed.record->bufferBits / 8;
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            const uint8* s = img.At(x, y);
            // `bytes` is the pixel size of the buffer the reader asked for, which need not be that
            // of the source: grey with alpha goes in as indices and comes back as four bytes.
            const uint8* d = &packed.pixels[(size_t(y) * w + x) * bytes];
            Bytes want;
            switch (kind) {
              case 0:
                want = Bytes(s, s + 4);
                break;
              case 1:
                want = {s[0], s[1], s[2], 255};
                break;
              case 3:
                want = {bits == 8 ? r->palette[s[0]].green : s[0]};
                break;
              case 4: {
                const uint8 g = r->palette[s[0]].green;
                want = {g, g, g, r->palette[s[0]].alpha};
                break;
              }
              default:
                // Palette images, kinds 2 and 8, return their indices unchanged.
                want = {s[0]};
                break;
            }
            ASSERT_EQ(Bytes(d, d + bytes), want) << what << " pixel " << x << "," << y;
          }
      }
}

// One index past a 4-entry palette, placed at each pixel of a 3x2 image
// (the last of a row too), as the first index past (4) and far past (200).
TEST(CodecModel, PngIndicesPastThePaletteAreRefusedWhereverTheyStand) {
  for (uint8 bad : {4, 200})
    for (sint32 at = 0; at < 6; ++at) {
      RecordPtr r = NewRecord(3, 2, 8);
      r->paletteCount = 4;
      // The three channels differ in each entry, so the palette cannot be taken for a grey one.
      for (sint32 i = 0; i < 4; ++i) r->palette[i] = {uint8(10 * i), uint8(20 + i), uint8(200 - i), 255};
      Bytes px = {0, 1, 2, 3, 2, 1};
      px[size_t(at)] = bad;
      // Starts as true, so that the test also fails if the flag is never set.
      bool wrote = true;
      EncodeWith(kImbrixRowPNG, r.get(), px.data(), 3, &wrote);
      EXPECT_FALSE(wrote) << "index " << int(bad) << " at pixel " << at;
    }
}

// Rectangles of surfaces of every format the converter writes from, with
// seeded pixels, written through the BMP and Targa rows: the files must be
// what the format models make of the image record and 32-bit pixels that
// the copy rules give.
TEST(CodecModel, ConverterWritesSurfaceRectanglesAsTheCopyRulesAndFormatsDefine) {
  // The expected file is built in two steps: the surface's pixels are turned into 32-bit ones by
  // rules written out here, and the format models already checked above turn those into a file.
  Rng rng{0xC0417};
  for (sint32 code = 4; code <= 9; ++code)
    for (sint32 w : {1, 2, 5, 33})
      for (sint32 h : {1, 3})
        for (sint32 row : {sint32(kImbrixRowBMP), sint32(kImbrixRowTGA)}) {
          auto* conv = new cJQImageConverter();
          conv->AddRef();
          auto* surface = new cJQImageMemorySurface();
          surface->AddRef();
          // The surface may be up to three columns and two rows larger than the rectangle, so a
          // converter that ignores the rectangle's position or the surface's pitch gives other
          // pixels.
          const sint32 sw = w + sint32(rng(4)), sh = h + sint32(rng(3));
          ASSERT_TRUE(surface->Create(sw, sh, code, 0));
          ASSERT_TRUE(surface->Lock(0));
          const sint32 bpp = surface->GetBytesPerPixel(), pitch = surface->GetPitch();
          for (sint32 y = 0; y < sh; ++y)
            for (sint32 i = 0; i < sw * bpp; ++i) surface->GetBits()[size_t(y) * pitch + i] = uint8(rng(256));
          // The copy of the rectangle as 32-bit pixels {blue, green, red, alpha}.
          const JQImageRect rect = {sint32(rng(uint32(sw - w + 1))), sint32(rng(uint32(sh - h + 1))), 0, 0};
          // The right and bottom edges lie just outside the rectangle, so the width is right less
          // left.
          const JQImageRect r2 = {rect.left, rect.top, rect.left + w, rect.top + h};
          Image want;
          want.width = w, want.height = h, want.bytes = 4, want.stride = w * 4;
          want.data.assign(size_t(w) * h * 4, 0);
          for (sint32 y = 0; y < h; ++y)
            for (sint32 x = 0; x < w; ++x) {
              const uint8* p = surface->GetBits() + size_t(y + r2.top) * pitch + size_t(x + r2.left) * bpp;
              // The bytes form a little-endian word. The fourth is cast before its shift, since
              // 128 or more shifted by 24 would not fit in a signed int.
              const uint32 v =
                  bpp == 2 ? uint32(p[0] | p[1] << 8) : uint32(p[0] | p[1] << 8 | p[2] << 16) | uint32(p[3]) << 24;
              uint8* d = &want.data[(size_t(y) * w + x) * 4];
              // Masks out five bits, then widens them with rounding down: 12 gives 98. Callers can
              // therefore pass the word shifted but not masked.
              auto five = [](uint32 c) { return uint8((c & 31) * 255 / 31); };
              switch (code) {
                case 4:
                  d[0] = five(v), d[1] = five(v >> 5), d[2] = five(v >> 10), d[3] = 255;
                  break;
                case 5:
                  // Green has six bits here, so red starts at bit 11 and not at bit 10 as in the
                  // formats before and after it.
                  d[0] = five(v), d[1] = uint8(((v >> 5) & 63) * 255 / 63), d[2] = five(v >> 11), d[3] = 255;
                  break;
                case 6:
                  // The one alpha bit becomes fully opaque or fully clear.
                  d[0] = five(v), d[1] = five(v >> 5), d[2] = five(v >> 10), d[3] = v & 0x8000 ? 255 : 0;
                  break;
                case 7:
                  // Four bits widen exactly by a factor of 17, as 15 * 17 = 255.
                  d[0] = uint8((v & 15) * 17), d[1] = uint8((v >> 4 & 15) * 17), d[2] = uint8((v >> 8 & 15) * 17),
                  d[3] = uint8((v >> 12 & 15) * 17);
                  break;
                default:
                  std::memcpy(d, p, 4);
                  break;
              }
            }
          // Unlocked before the converter runs, so that the lock count checked at the end shows
          // whether the converter gave back its own lock.
          surface->Unlock(0);
          RecordPtr rec(ImbrixNewImageRecord(0));
          rec->version = 343;
          rec->width = w, rec->height = h, rec->bufferBits = rec->fileBits = 32;
          // Only codes 6, 7 and 9 keep alpha. For the others the models then choose 24-bit files,
          // and the fourth byte of each pixel, copied as it stands for code 8, is not stored.
          rec->alphaBits = code == 6 || code == 7 || code == 9 ? 8 : 0;
          rec->redBits = rec->greenBits = rec->blueBits = 8;
          rec->quality = 77;
          rec->dataSize = uint32(w * h * 4);
          const Bytes expected = row == kImbrixRowBMP ? ModelBmpWrite(*rec, want) : ModelTargaWrite(*rec, want);
          auto* out = new cJQImageMemoryStream(3);
          out->AddRef();
          const std::string what = "code " + std::to_string(code) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                   " row " + std::to_string(row);
          EXPECT_TRUE(conv->WriteStreamRect(out, row, surface, r2, 77)) << what;
          EXPECT_EQ(out->Data(), expected) << what;
          EXPECT_EQ(surface->LockCount(), 0) << what;
          out->Release();
          surface->Release();
          conv->Release();
        }
}

// Seeded file starts (signatures whole, partial and cut, Targa headers with
// fields on both sides of their limits, noise) chosen by content, against
// the recognisers' rules: the strictly highest confidence wins, ties go to
// the lower row, all zero chooses none.
TEST(CodecModel, ContentChoiceFollowsTheRecognisers) {
  ImbrixAboutRecord* intel = nullptr;
  {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    ImbrixSelectCodec(kImbrixRowIntelJPEG);
    intel = ImbrixAbout();
  }
  ASSERT_NE(intel, nullptr);
  // This decides the JPEG case below: when the Intel codec loads it answers 100 against 99 from
  // row 2, and when it does not, row 2 wins.
  const bool intelLoads = intel->capabilities != 0x0000B000;
  ImbrixFree(intel);
  // Under four bytes give 0, which none of the signatures equals.
  auto be32 = [](const Bytes& b) { return b.size() < 4 ? 0u : uint32(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
  auto model = [&](const Bytes& b) {
    sint32 conf[7] = {0, 0, 0, 0, 0, 0, 0};
    // Row 1 wants at least 32 bytes before it answers, so a whole signature at the start of a
    // shorter stream counts for nothing.
    if (b.size() >= 32) conf[1] = be32(b) == 0x53687046 ? 100 : be32(b) == 0x466E7446 ? 98 : 0;
    const uint32 m = be32(b);
    const bool jpeg = b.size() >= 4 && (m == 0xFFD8FFE0 || m == 0xFFD8FFE1 || m == 0xFFD8FFED);
    conf[2] = jpeg ? 99 : 0;
    conf[3] = jpeg && intelLoads ? 100 : 0;
    static const uint8 sig[8] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    // The first four signature bytes alone still give 50, enough to win where no other codec
    // answers.
    if (b.size() >= 8) conf[4] = std::memcmp(b.data(), sig, 8) == 0 ? 100 : std::memcmp(b.data(), sig, 4) == 0 ? 50 : 0;
    conf[5] = b.size() >= 2 && b[0] == 'B' && b[1] == 'M' ? 100 : 0;
    if (b.size() >= 18) {
      const uint32 type = b[2], depth = b[16];
      const bool valid = b[1] <= 1 && ((type >= 1 && type <= 3) || (type >= 9 && type <= 11)) &&
                         (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32);
      const uint32 w = Get16(b, 12), h = Get16(b, 14), first = Get16(b, 3), len = Get16(b, 5);
      // The origins are signed in the file, so they are extended from 16 bits before the limits
      // are tested.
      const sint32 xo = sint16(Get16(b, 8)), yo = sint16(Get16(b, 10));
      const bool plain = w >= 1 && w <= 4096 && h >= 1 && h <= 2048 && first <= 255 && len <= 256 && b[7] <= 32 &&
                         xo >= -2048 && xo <= 4096 && yo >= -1024 && yo <= 2048;
      // Targa has no signature at its start, so confidence rests on the fields: 100 when all of
      // them are in usual ranges, and 60 when only the type, map flag and depth fit.
      conf[6] = valid ? (plain ? 100 : 60) : 0;
    }
    sint32 best = 0, row = 0;
    for (sint32 i = 1; i < 7; ++i)
      if (conf[i] > best) best = conf[i], row = i;
    return row;
  };
  Rng rng{0xC0DE5};
  // The tables hold values on the limits of the model's range test and just past them, so a bound
  // that is off by one gives a different choice.
  const uint32 widths[] = {0, 1, 4096, 4097, 65535}, heights[] = {0, 1, 2048, 2049}, firsts[] = {0, 255, 256},
               lengths[] = {0, 256, 257};
  const sint32 xs[] = {-2049, -2048, 0, 4096, 4097}, ys[] = {-1025, -1024, 0, 2048, 2049};
  const uint8 types[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12}, depths[] = {0, 8, 15, 16, 24, 32, 7, 33};
  for (int n = 0; n < 4000; ++n) {
    // Lengths run from 0 to 47, on both sides of the smallest sizes the recognisers accept: 2, 4,
    // 8, 18 and 32 bytes.
    Bytes b(rng(48));
    for (auto& c : b) c = uint8(rng(256));
    const uint32 kind = rng(8);
    // Lays a signature over the noise and cuts it where the buffer ends, which is how partial
    // signatures come about.
    auto lay = [&](const Bytes& head) {
      for (size_t i = 0; i < head.size() && i < b.size(); ++i) b[i] = head[i];
    };
    if (kind == 0) lay({'S', 'h', 'p', 'F'});
    if (kind == 1) lay({'F', 'n', 't', 'F'});
    // The fourth byte is E0 or E1 half of the time, otherwise ED or, one time in three, EE, which
    // is not accepted.
    if (kind == 2) lay({0xFF, 0xD8, 0xFF, uint8(rng(2) ? 0xE0 + rng(2) : rng(3) ? 0xED : 0xEE)});
    // The second form spoils the seventh byte, so only the four-byte match with confidence 50
    // remains.
    if (kind == 3) lay(rng(2) ? Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10} : Bytes{0x89, 'P', 'N', 'G', 13, 10, 0, 10});
    if (kind == 4) lay({'B', uint8(rng(2) ? 'M' : 'A')});
    if (kind >= 5 && b.size() >= 18) {
      // One time in four the map flag is 2, which makes the header invalid whatever the other
      // fields hold.
      b[1] = uint8(rng(4) ? rng(2) : 2);
      b[2] = types[rng(10)];
      b[16] = depths[rng(8)];
      b[7] = uint8(rng(3) ? rng(33) : 33 + rng(10));
      Set16(b, 3, firsts[rng(3)]);
      Set16(b, 5, lengths[rng(3)]);
      Set16(b, 8, uint32(xs[rng(5)]));
      Set16(b, 10, uint32(ys[rng(5)]));
      Set16(b, 12, widths[rng(5)]);
      Set16(b, 14, heights[rng(4)]);
    }
    cJQImageMemoryStream* s = NewStream(b);
    const sint32 got = ImbrixCodecForContent(s);
    s->Release();
    ASSERT_EQ(got, model(b)) << "case " << n << " kind " << kind << " size " << b.size();
  }
}

// Files of every kind the four writers make, with seeded bytes changed
// anywhere (and sometimes cut): whatever each reading gives, it never writes
// outside the rows it was given, and a record it makes is one the buffer
// rules allow.
TEST(CodecModel, SeededMutationsNeverWriteOutsideTheRows) {
  // First makes twelve whole files, three for each of the four codecs, then damages copies of
  // them. The originals stay untouched, so the damage does not add up from case to case.
  Rng rng{0x3A7E};
  std::vector<Bytes> files;
  for (sint32 kind = 0; kind < 12; ++kind) {
    const bool indexed = kind % 3 == 0;
    const sint32 w = 1 + sint32(rng(9)), h = 1 + sint32(rng(4));
    RecordPtr r = NewRecord(w, h, indexed ? 8 : 32, kind % 3 == 2 ? 8 : 0);
    r->compressed = sint32(rng(2));
    if (indexed) {
      r->fileBits = kind == 3 ? 4 : 8;
      // Sixteen entries match the values drawn for the pixels below. An index past the palette
      // would make the PNG write fail, and there would be no file to damage.
      r->paletteCount = 16;
      for (auto& p : r->palette) p = {uint8(rng(256)), uint8(rng(256)), uint8(rng(256)), 255};
    }
    const Image img = SeededImage(rng, w, h, indexed ? 1 : 4, indexed ? 16 : 4, 0);
    // Kinds 0 to 2 are Targa, 3 to 5 BMP, 6 to 8 PNG and 9 to 11 JPEG. Each group has one indexed
    // image, one without alpha and one with it.
    const sint32 row = kind < 6 ? (kind < 3 ? kImbrixRowTGA : kImbrixRowBMP) : kind < 9 ? kImbrixRowPNG : kImbrixRowJPEG;
    const Bytes f = Write(row, r.get(), img);
    ASSERT_FALSE(f.empty()) << "kind " << kind;
    files.push_back(f);
  }
  for (int n = 0; n < 6000; ++n) {
    Bytes f = files[rng(uint32(files.size()))];
    for (uint32 k = 1 + rng(4); k > 0; --k) {
      const size_t at = rng(uint32(f.size()));
      // Either a new random byte, which may happen to equal the old one, or a single flipped bit,
      // which always changes it and often keeps a field near its former value.
      f[at] = rng(2) ? uint8(rng(256)) : uint8(f[at] ^ (1u << rng(8)));
    }
    if (rng(4) == 0) f.resize(rng(uint32(f.size())));
    // The codec is chosen by content here, so damage to a signature can hand the file to another
    // codec or to none. With none, nothing is read and the guards count as kept.
    const Read r = ReadPadded(f, sint32(rng(5)));
    ASSERT_TRUE(r.guardsKept) << "case " << n;
    if (r.record) {
      EXPECT_TRUE(r.record->bufferBits == 8 || r.record->bufferBits == 32) << "case " << n;
      EXPECT_GE(r.record->paletteCount, 0) << "case " << n;
      EXPECT_LE(r.record->paletteCount, 256) << "case " << n;
    }
  }
}

// Colour maps the pixels do not use, or shorter than the palette count:
// only the map's own entries are read, and a grey image keeps its grey
// palette whatever map it carries.
TEST(CodecModel, TargaMapsAreReadOnlyAsFarAsTheyGo) {
  const struct {
    const char* what;
    uint8 type, entryBits;
    uint16 mapLength;
  } cases[] = {{"grey with a 2-entry map", 3, 24, 2},  {"grey with a 300-entry map", 3, 16, 300},
               {"packed grey with a map", 11, 32, 5}, {"mapped with an empty map", 1, 24, 0},
               {"packed, an empty map", 9, 16, 0}};
  for (const auto& c : cases)
    for (sint32 w : {2, 40}) {
      const sint32 h = 3;
      // The header says that a map is present in every case, even when its length is 0. Descriptor
      // 0x20 puts the top row first, so the pixels read back in the order they are written.
      Bytes f = {0, 1, c.type, 0, 0, uint8(c.mapLength), uint8(c.mapLength >> 8), c.entryBits, 0, 0, 0, 0,
                 uint8(w), 0, uint8(h), 0, 8, 0x20};
      // The map's bytes are never 0, so an entry that wrongly reaches the palette can be told from
      // an empty one.
      for (uint32 i = 0; i < uint32(c.mapLength) * ((c.entryBits + 7) / 8); ++i) f.push_back(uint8(0xA0 + i % 7));
      Bytes px;
      for (sint32 i = 0; i < w * h; ++i) px.push_back(uint8(i * 37));
      if (c.type & 8) {
        // A packet byte of 0 means one raw pixel, which gives a valid packed file without any
        // runs.
        for (sint32 i = 0; i < w * h; ++i) f.insert(f.end(), {0, px[size_t(i)]});  // raw packets of one
      } else {
        f.insert(f.end(), px.begin(), px.end());
      }
      const std::string what = std::string(c.what) + " " + std::to_string(w) + " wide";
      const Read r = ReadPadded(f, 1);
      ASSERT_EQ(r.row, kImbrixRowTGA) << what;
      ASSERT_TRUE(r.ok) << what;
      // The map has to be stepped over by its exact size, 600 bytes for 300 entries of 16 bits. A
      // wrong step would shift all the pixels.
      ASSERT_EQ(r.pixels, px) << what;
      for (sint32 i = 0; i < 256; ++i) {
        const ImbrixPaletteEntry& p = r.record->palette[i];
        // The type's packing bit is dropped, so 3 and 11 are both grey and must keep the ramp. The
        // other cases have an empty map, and their palettes must stay all zeros.
        const bool grey = (c.type & 7) == 3;
        ASSERT_EQ(Bytes({p.blue, p.green, p.red, p.alpha}),
                  grey ? Bytes({uint8(i), uint8(i), uint8(i), 255}) : Bytes({0, 0, 0, 0}))
            << what << " entry " << i;
      }
    }
}

}  // namespace codecs_model
