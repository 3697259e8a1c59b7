/*
 * Reads embedded bitmap strikes from font tables, picks the strike that serves a requested size,
 * and unpacks a glyph's image into a one-bit or eight-bit bitmap. The two table readers run first
 * and give heap objects that remember their allocator, so the matching delete functions need
 * nothing else. ScalerLocateStrikeGlyph then chooses a strike and fills a glyph record with the
 * image's byte range, format and depth. ScalerReadStrikeGlyphImage relies on that record: it reads
 * metrics and pixels, composes component glyphs at the strike's size and finally resizes to the
 * requested size. The record owns its bitmap until ScalerReleaseStrikeGlyph frees it.
 */
#include "fonts/scaler/ScalerStrikes.h"

#include <algorithm>
#include <cstring>

// Reads the strike records in order, leaving the record list for each strike's subtable array and
// coming back afterwards. A version outside 2.x gives null, while counts that cannot fit in the
// stream raise an error.
cScalerStrikeTable* ScalerReadStrikeTable(cScalerMemory* memory, bool nearest, cScalerStream* s) {
  ScalerStreamSeek(s, 0);
  const uint32 version = ScalerStreamReadU32(s);
  if (version < 0x00020000 || version >= 0x00030000) return nullptr;
  const uint32 count = ScalerStreamReadU32(s);
  // A strike record takes 48 bytes: four 32-bit fields, 24 metric bytes, two glyph numbers and
  // four single bytes. The 64-bit product cannot wrap, so a huge count is refused before it sizes
  // an allocation.
  if (uint64(count) * 48 > ScalerStreamLength(s)) ScalerRaise(memory, kScalerErrBadData);
  auto* t = static_cast<cScalerStrikeTable*>(ScalerAlloc(memory, sizeof(cScalerStrikeTable)));
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->memory = memory;
  // The table's place in the font is kept because ScalerLocateStrikeGlyph seeks in the font
  // stream, while the stored offsets count from the start of this table.
  t->offset = s->base;
  t->nearest = nearest;
  t->version = version;
  t->strikes = static_cast<cScalerStrike*>(ScalerAlloc(memory, std::max<uint32>(count, 1) * sizeof(cScalerStrike)));
  // Zeroing leaves subtables null in a strike that is already counted but whose array has not been
  // allocated yet.
  std::memset(static_cast<void*>(t->strikes), 0, std::max<uint32>(count, 1) * sizeof(cScalerStrike));
  for (uint32 i = 0; i < count; ++i) {
    cScalerStrike& k = t->strikes[i];
    k.indexSubtableArrayOffset = ScalerStreamReadU32(s);
    k.indexTablesSize = ScalerStreamReadU32(s);
    k.indexSubtableCount = ScalerStreamReadU32(s);
    k.colorRef = ScalerStreamReadU32(s);
    for (sint8& b : k.hori) b = ScalerStreamReadS8(s);
    for (sint8& b : k.vert) b = ScalerStreamReadS8(s);
    k.startGlyph = ScalerStreamReadU16(s);
    k.endGlyph = ScalerStreamReadU16(s);
    k.ppemX = ScalerStreamReadU8(s);
    k.ppemY = ScalerStreamReadU8(s);
    k.bitDepth = ScalerStreamReadU8(s);
    k.flags = ScalerStreamReadS8(s);
    t->count = i + 1;  // counted as read, so that deletion frees what exists
    // Strikes that would divide by zero (ppem 0, odd bit depths) are kept but never chosen.
    k.usable = k.ppemX && k.ppemY && (k.bitDepth == 1 || k.bitDepth == 2 || k.bitDepth == 4 || k.bitDepth == 8);
    // The subtable array lies elsewhere in the table, so the position of the next strike record is
    // saved before seeking there.
    const uint32 next = ScalerStreamTell(s);
    // Each array entry is 8 bytes: first glyph, last glyph and a 32-bit offset.
    if (uint64(k.indexSubtableCount) * 8 > ScalerStreamLength(s)) ScalerRaise(memory, kScalerErrBadData);
    k.subtables = static_cast<cScalerIndexSubtable*>(
        ScalerAlloc(memory, std::max<uint32>(k.indexSubtableCount, 1) * sizeof(cScalerIndexSubtable)));
    ScalerStreamSeek(s, k.indexSubtableArrayOffset);
    for (uint32 j = 0; j < k.indexSubtableCount; ++j) {
      k.subtables[j].firstGlyph = ScalerStreamReadU16(s);
      k.subtables[j].lastGlyph = ScalerStreamReadU16(s);
      k.subtables[j].additionalOffset = ScalerStreamReadU32(s);
    }
    ScalerStreamSeek(s, next);
  }
  t->count = count;
  return t;
}

// Frees the subtable arrays of the counted strikes before the strike array that holds their
// pointers. A null table is accepted.
void ScalerDeleteStrikeTable(cScalerStrikeTable* t) {
  if (!t) return;
  for (uint32 i = 0; i < t->count; ++i) ScalerFree(t->memory, t->strikes[i].subtables);
  ScalerFree(t->memory, t->strikes);
  ScalerFree(t->memory, t);
}

// Reads the list that maps a requested size to a substitute strike size. It follows the version
// and count rules of ScalerReadStrikeTable, but the records are flat, so one pass is enough.
cScalerStrikeScales* ScalerReadStrikeScales(cScalerMemory* memory, cScalerStream* s) {
  ScalerStreamSeek(s, 0);
  const uint32 version = ScalerStreamReadU32(s);
  if (version < 0x00020000 || version >= 0x00030000) return nullptr;
  const uint32 count = ScalerStreamReadU32(s);
  // A scaling record takes 28 bytes: 24 metric bytes and four ppem bytes.
  if (uint64(count) * 28 > ScalerStreamLength(s)) ScalerRaise(memory, kScalerErrBadData);
  auto* t = static_cast<cScalerStrikeScales*>(ScalerAlloc(memory, sizeof(cScalerStrikeScales)));
  t->memory = memory;
  t->version = version;
  t->count = count;
  t->records =
      static_cast<cScalerStrikeScale*>(ScalerAlloc(memory, std::max<uint32>(count, 1) * sizeof(cScalerStrikeScale)));
  for (uint32 i = 0; i < count; ++i) {
    cScalerStrikeScale& r = t->records[i];
    for (sint8& b : r.hori) b = ScalerStreamReadS8(s);
    for (sint8& b : r.vert) b = ScalerStreamReadS8(s);
    r.ppemX = ScalerStreamReadU8(s);
    r.ppemY = ScalerStreamReadU8(s);
    r.substitutePpemX = ScalerStreamReadU8(s);
    r.substitutePpemY = ScalerStreamReadU8(s);
  }
  return t;
}

void ScalerDeleteStrikeScales(cScalerStrikeScales* t) {
  if (!t) return;
  ScalerFree(t->memory, t->records);
  ScalerFree(t->memory, t);
}

namespace {

// The largest strike bitmap a resize makes, as for scan-converted glyphs.
constexpr sint32 kMaxPixels = 32767;
// 256 MiB. Resize checks it in 64-bit arithmetic before allocating.
constexpr uint64 kMaxBitmapBytes = 256ull << 20;

// Gives the first usable strike whose two ppem values both match, so unusable strikes cannot be
// reached through an exact request either.
const cScalerStrike* ExactStrike(const cScalerStrikeTable* t, uint32 x, uint32 y) {
  for (uint32 i = 0; i < t->count; ++i)
    if (t->strikes[i].usable && t->strikes[i].ppemX == x && t->strikes[i].ppemY == y) return &t->strikes[i];
  return nullptr;
}

// (a / b) rounded toward minus infinity, for b > 0.
sint32 FloorDiv(sint64 a, sint64 b) { return sint32(a >= 0 ? a / b : -((-a + b - 1) / b)); }

// v at ppem `strike` seen at ppem `requested`, to the nearest whole pixel with
// halves upward: the rounding is a floor so that negative bearings and
// descenders round like positive ones instead of toward zero.
sint32 ScaleValue(sint32 v, sint32 strike, sint32 requested) {
  // A strike ppem of 0 would divide by zero, so the value passes through unchanged. Example for
  // the line below: -3 at strike 10 seen at 15 is -4.5, and (15 * -3 + 5) / 10 floors to -4.
  if (strike == requested || strike == 0) return v;
  return FloorDiv(sint64(requested) * v + strike / 2, strike);
}

}  // namespace

// Tries an exact strike first, then the scaling table's substitute, then the nearest strike if the
// table permits that. When a record is passed, it gets the requested size even on failure, but its
// strike fields are written only when a strike was found.
const cScalerStrike* ScalerChooseStrike(uint32 ppemX, const cScalerStrikeScales* scales, cScalerStrikeGlyph* record,
                                        const cScalerStrikeTable* t, uint32 ppemY) {
  if (!t) return nullptr;
  const cScalerStrike* found = ExactStrike(t, ppemX, ppemY);
  if (!found && scales) {
    for (uint32 i = 0; i < scales->count; ++i) {
      const cScalerStrikeScale& r = scales->records[i];
      if (r.ppemX == ppemX && r.ppemY == ppemY) {
        // The substitute must itself exist as an exact usable strike. The first record for the
        // size decides, and if its substitute is absent the nearest search below still gets its
        // turn.
        found = ExactStrike(t, r.substitutePpemX, r.substitutePpemY);
        break;
      }
    }
  }
  if (!found && t->nearest) {
    sint64 best = -1;
    for (uint32 i = 0; i < t->count; ++i) {
      const cScalerStrike& k = t->strikes[i];
      if (!k.usable) continue;
      const sint64 dx = sint64(k.ppemX) - ppemX, dy = sint64(k.ppemY) - ppemY;
      // A strike smaller than the request costs four per missing pixel, a larger one costs one per
      // extra pixel, so shrinking is preferred to enlarging. For a request of 12 by 12, strike 10
      // costs 8 + 8 = 16 and strike 16 costs 4 + 4 = 8, so 16 wins. Equal costs keep the earlier
      // strike.
      const sint64 d = (dx < 0 ? -4 * dx : dx) + (dy < 0 ? -4 * dy : dy);
      if (best < 0 || d < best) {
        best = d;
        found = &k;
      }
    }
  }
  if (record) {
    // Clamped rather than cut to 16 bits, since 65548 would otherwise be stored as 12.
    record->requestedX = uint16(std::min<uint32>(ppemX, 0xFFFF));
    record->requestedY = uint16(std::min<uint32>(ppemY, 0xFFFF));
    if (found) {
      record->strikeX = found->ppemX;
      record->strikeY = found->ppemY;
      record->bitDepth = found->bitDepth;
      record->flags = found->flags;
      record->strike = found;
    }
  }
  return found;
}

// Scales the chosen strike's line metrics to the requested size. Both outputs are cleared first,
// so present stays false when no strike is found.
void ScalerStrikeLineMetrics(const cScalerStrikeTable* t, const cScalerStrikeScales* scales, uint32 ppemX,
                             uint32 ppemY, cScalerStrikeLineMetrics* horizontal,
                             cScalerStrikeLineMetrics* vertical) {
  *horizontal = {};
  *vertical = {};
  const cScalerStrike* k = ScalerChooseStrike(ppemX, scales, nullptr, t, ppemY);
  if (!k) return;
  auto fill = [&](const sint8* m, bool horiz, cScalerStrikeLineMetrics* out) {
    const sint32 sx = k->ppemX, sy = k->ppemY, rx = sint32(ppemX), ry = sint32(ppemY);
    // Horizontal lines measure ascender and descender in y; vertical ones in x.
    const sint32 along = horiz ? sy : sx, alongReq = horiz ? ry : rx;
    const sint32 across = horiz ? sx : sy, acrossReq = horiz ? rx : ry;
    out->present = true;
    out->ascender = ScaleValue(m[0], along, alongReq);
    out->descender = ScaleValue(m[1], along, alongReq);
    // The byte was stored signed but the width is unsigned: 200 was kept as -56 and the cast
    // restores it.
    out->widthMax = ScaleValue(uint8(m[2]), across, acrossReq);
    sint32 num = ScaleValue(m[3], sx, rx), den = ScaleValue(m[4], sy, ry);
    // Numerator and denominator are doubled together, which keeps their ratio while using more of
    // the range. A pair of 1 and 0 stops at 32768 and 0, because the next doubling would pass
    // 65535. The limit of 16 rounds ends the loop when both are 0.
    for (int i = 0; i < 16 && num * 2 >= -65535 && num * 2 <= 65535 && den * 2 >= -65535 && den * 2 <= 65535; ++i) {
      num *= 2;
      den *= 2;
    }
    out->caretNumerator = num;
    out->caretDenominator = den;
  };
  fill(k->hori, true, horizontal);
  fill(k->vert, false, vertical);
}

// Finds the index subtable covering the glyph and turns its entry into a byte range within the
// data table. False means there is no image to read, though the size and strike fields of the
// record may already have been filled.
bool ScalerLocateStrikeGlyph(const cScalerStrikeTable* t, const cScalerStrikeScales* scales, cScalerStream* font,
                             uint32 glyph, uint32 ppemX, uint32 ppemY, cScalerStrikeGlyph* record) {
  const cScalerStrike* k = ScalerChooseStrike(ppemX, scales, record, t, ppemY);
  if (!k || glyph < k->startGlyph || glyph > k->endGlyph) return false;
  const cScalerIndexSubtable* sub = nullptr;
  for (uint32 i = 0; i < k->indexSubtableCount; ++i)
    if (glyph >= k->subtables[i].firstGlyph && glyph <= k->subtables[i].lastGlyph) {
      sub = &k->subtables[i];
      break;
    }
  if (!sub) return false;
  // Both stored offsets count from the location table, so the table's own offset is added to reach
  // a font position. The sum is made in 64 bits and refused when a 32-bit seek could not hold it.
  const uint64 at = uint64(t->offset) + k->indexSubtableArrayOffset + sub->additionalOffset;
  if (at > 0xFFFFFFFFull) return false;
  ScalerStreamSeek(font, uint32(at));
  const uint16 indexFormat = ScalerStreamReadU16(font);
  const uint16 imageFormat = ScalerStreamReadU16(font);
  const uint32 dataOffset = ScalerStreamReadU32(font);
  const uint32 i = glyph - sub->firstGlyph;
  uint64 start = 0, end = 0;
  // Cleared because only index formats 2 and 5 supply metrics, and a reused record could still
  // carry the flag.
  record->indexMetrics = false;
  // Keeps the metrics shared by a whole subtable, because image format 5 stores none with the
  // image.
  auto readBig = [&] {
    record->indexMetrics = true;
    record->indexMetricValues[0] = ScalerStreamReadU8(font);  // height
    record->indexMetricValues[1] = ScalerStreamReadU8(font);  // width
    record->indexMetricValues[2] = ScalerStreamReadS8(font);  // hori bearing x
    record->indexMetricValues[3] = ScalerStreamReadS8(font);  // hori bearing y
    record->indexMetricValues[4] = ScalerStreamReadU8(font);  // hori advance
    record->indexMetricValues[5] = ScalerStreamReadS8(font);  // vert bearing x
    record->indexMetricValues[6] = ScalerStreamReadS8(font);  // vert bearing y
    record->indexMetricValues[7] = ScalerStreamReadU8(font);  // vert advance
  };
  switch (indexFormat) {
    case 1:
      // Consecutive offsets bound an image: index 3 skips 12 bytes, then reads entry 3 as the
      // start and entry 4 as the end.
      ScalerStreamSkip(font, i * 4);
      start = ScalerStreamReadU32(font);
      end = ScalerStreamReadU32(font);
      break;
    case 3:
      ScalerStreamSkip(font, i * 2);
      start = ScalerStreamReadU16(font);
      end = ScalerStreamReadU16(font);
      break;
    case 2: {
      const uint32 size = ScalerStreamReadU32(font);
      readBig();
      // Images of one fixed size need no offsets: index 5 with size 20 covers bytes 100 to 120.
      start = uint64(i) * size;
      end = start + size;
      break;
    }
    case 4: {
      const uint32 count = ScalerStreamReadU32(font);
      bool found = false;
      for (uint32 j = 0; j < count && !found; ++j) {
        const uint16 code = ScalerStreamReadU16(font);
        const uint16 offset = ScalerStreamReadU16(font);
        if (code == glyph) {
          start = offset;
          // The end is the offset in the following pair, so that pair's glyph number is read and
          // dropped first.
          ScalerStreamReadU16(font);
          end = ScalerStreamReadU16(font);
          found = true;
        }
      }
      if (!found) return false;
      break;
    }
    case 5: {
      const uint32 size = ScalerStreamReadU32(font);
      readBig();
      const uint32 count = ScalerStreamReadU32(font);
      bool found = false;
      for (uint32 j = 0; j < count && !found; ++j) {
        if (ScalerStreamReadU16(font) == glyph) {
          // The image number is the glyph's place in the list, not its distance from firstGlyph.
          start = uint64(j) * size;
          end = start + size;
          found = true;
        }
      }
      if (!found) return false;
      break;
    }
    default:
      return false;
  }
  // Offsets so far count from this subtable's image data; adding dataOffset makes them count from
  // the data table.
  start += dataOffset;
  end += dataOffset;
  // An image whose end lies before its start has no image.
  if (end < start || end > 0xFFFFFFFFull) return false;
  record->imageStart = uint32(start);
  record->imageEnd = uint32(end);
  record->imageFormat = imageFormat;
  record->glyph = uint16(glyph);
  // A start of 0 is treated as no image, even though the record has been filled.
  return record->imageStart != 0;
}

namespace {

// Delivers bits from the most significant end of each byte. For two-bit reads, the byte 0xB4 gives
// 2, 3, 1, 0. Bits already delivered stay in the upper part of the word, where the mask hides
// them.
struct cBitReader {
  cScalerStream* s;
  uint32 bits = 0;
  int count = 0;
  uint32 Read(int n) {
    while (count < n) {
      bits = (bits << 8) | ScalerStreamReadU8(s);
      count += 8;
    }
    count -= n;
    return (bits >> count) & ((1u << n) - 1);
  }
  // Forgetting the leftover bits makes the next Read fetch a new byte, which is how byte-aligned
  // rows begin.
  void Align() { count = 0; }
};

// The five small metrics describe one direction only, so they are copied to both the horizontal
// and vertical fields; smallMetrics records that this happened.
void ReadSmallMetrics(cScalerStream* s, cScalerStrikeGlyph* r) {
  r->height = ScalerStreamReadU8(s);
  r->width = ScalerStreamReadU8(s);
  r->horiBearingX = r->vertBearingX = ScalerStreamReadS8(s);
  r->horiBearingY = r->vertBearingY = ScalerStreamReadS8(s);
  r->horiAdvance = r->vertAdvance = ScalerStreamReadU8(s);
  r->smallMetrics = true;
}

void ReadBigMetrics(cScalerStream* s, cScalerStrikeGlyph* r) {
  r->height = ScalerStreamReadU8(s);
  r->width = ScalerStreamReadU8(s);
  r->horiBearingX = ScalerStreamReadS8(s);
  r->horiBearingY = ScalerStreamReadS8(s);
  r->horiAdvance = ScalerStreamReadU8(s);
  r->vertBearingX = ScalerStreamReadS8(s);
  r->vertBearingY = ScalerStreamReadS8(s);
  r->vertAdvance = ScalerStreamReadU8(s);
  r->smallMetrics = false;
}

// Grey uses a byte per pixel; otherwise eight pixels share a byte, so a width of 10 gives a stride
// of 2. The buffer must start at zero, because SetPixel only sets bits in the one-bit case.
void AllocBitmap(cScalerMemory* memory, cScalerStrikeGlyph* r, bool grey) {
  r->stride = grey ? r->width : (r->width + 7) / 8;
  r->bitmapSize = uint32(r->stride) * uint32(r->height);
  r->bitmap = static_cast<uint8*>(ScalerAlloc(memory, std::max<uint32>(r->bitmapSize, 1)));
  std::memset(r->bitmap, 0, std::max<uint32>(r->bitmapSize, 1));
}

// The leftmost pixel is the top bit: x = 10 falls in byte 1 with mask 0x20.
void SetPixel(cScalerStrikeGlyph* r, bool grey, sint32 x, sint32 y, uint8 value) {
  if (grey)
    r->bitmap[y * r->stride + x] = value;
  else if (value)
    r->bitmap[y * r->stride + (x >> 3)] |= uint8(0x80 >> (x & 7));
}

// Expands rows of packed samples into the new bitmap. The depth comes from a usable strike, so it
// is 1, 2, 4 or 8 and m is not zero.
void Unpack(cScalerStream* s, cScalerStrikeGlyph* r, bool grey, bool byteAligned, uint8 full) {
  const int n = r->bitDepth;
  const uint32 m = (1u << n) - 1;
  cBitReader bits{s};
  for (sint32 y = 0; y < r->height; ++y) {
    if (byteAligned) bits.Align();
    for (sint32 x = 0; x < r->width; ++x) {
      const uint32 v = bits.Read(n);
      uint8 out;
      // Grey samples are stretched to 0..full with rounding: at depth 2 and full 255, a sample of
      // 1 gives (1 + 255) / 3 = 85. One-bit output sets the pixel from m / 2 upward, so at depth 4
      // samples of 7 and more are set.
      if (grey)
        out = n == 1 ? (v ? full : 0) : uint8((m / 2 + full * v) / m);
      else
        out = n == 1 ? uint8(v) : uint8(v >= m / 2 ? 1 : 0);
      SetPixel(r, grey, x, y, out);
    }
  }
}

// Rescales bitmap and metrics from the strike's size to the requested one by repeating or dropping
// pixels.
void Resize(cScalerMemory* memory, cScalerStrikeGlyph* r, bool grey) {
  const sint32 sx = r->strikeX, sy = r->strikeY, rx = r->requestedX, ry = r->requestedY;
  if ((sx == rx && sy == ry) || !sx || !sy) return;
  const sint32 h = r->height, w = r->width;
  // Half the divisor is added to round to the nearest pixel: height 7 from strike 10 to 15 is 10.5
  // and becomes 11.
  const sint32 nh = (sy / 2 + h * ry) / sy, nw = (sx / 2 + w * rx) / sx;
  // Distances along x follow the width rule, distances along y the height rule.
  const sint32 metrics[6] = {ScaleValue(r->horiBearingX, sx, rx), ScaleValue(r->horiAdvance, sx, rx),
                             ScaleValue(r->horiBearingY, sy, ry), ScaleValue(r->vertBearingX, sx, rx),
                             ScaleValue(r->vertBearingY, sy, ry), ScaleValue(r->vertAdvance, sy, ry)};
  // Requests far above the strike would pass the 16-bit sizes and metrics:
  // refused like an outline too large to fill.
  if (nh > kMaxPixels || nw > kMaxPixels || uint64(nh) * uint64(grey ? nw : (nw + 7) / 8) > kMaxBitmapBytes)
    ScalerRaise(memory, kScalerErrHeap);
  // Sizes and metrics are checked before the record is changed, so they are still consistent when
  // an error is raised.
  for (sint32 v : metrics)
    if (v < -32768 || v > 32767) ScalerRaise(memory, kScalerErrHeap);
  // The copy keeps the old bitmap pointer, stride and strike data while AllocBitmap replaces those
  // of the record.
  cScalerStrikeGlyph old = *r;
  r->height = sint16(nh);
  r->width = sint16(nw);
  AllocBitmap(memory, r, grey);
  for (sint32 y = 0; y < nh; ++y) {
    // Maps a target row back to a source row: with 2 rows enlarged to 4, rows 0 to 3 read 0, 0, 1,
    // 1. Since y is below nh, the result stays below h.
    const sint32 oy = y * h / nh;
    for (sint32 x = 0; x < nw; ++x) {
      const sint32 ox = x * w / nw;
      const uint8 v = grey ? old.bitmap[oy * old.stride + ox] : uint8((old.bitmap[oy * old.stride + (ox >> 3)] >> (7 - (ox & 7))) & 1);
      SetPixel(r, grey, x, y, v);
    }
  }
  ScalerFree(memory, old.bitmap);
  r->horiBearingX = sint16(metrics[0]);
  r->horiAdvance = sint16(metrics[1]);
  r->horiBearingY = sint16(metrics[2]);
  r->vertBearingX = sint16(metrics[3]);
  r->vertBearingY = sint16(metrics[4]);
  r->vertAdvance = sint16(metrics[5]);
}

}  // namespace

namespace {

// Component images read for one glyph, all levels together: with the depth
// limit alone a composite naming itself twice would read 2^16 images.
constexpr sint32 kComponentBudget = 64;

void ReadImage(const cScalerStrikeTable* t, const cScalerStrikeScales* scales, cScalerStrikeGlyph* r,
               cScalerStream* font, uint32 dataOffset, bool grey, sint32 depth, uint8 full, sint32* budget);

}  // namespace

// Starts the component budget that the whole recursion shares. The record must come from a
// successful ScalerLocateStrikeGlyph; a bitmap it already holds is overwritten, not freed, so
// release it first. Callers pass depth 0 to get the resized result.
void ScalerReadStrikeGlyphImage(const cScalerStrikeTable* t, const cScalerStrikeScales* scales,
                                cScalerStrikeGlyph* r, cScalerStream* font, uint32 dataOffset, bool grey,
                                sint32 depth, uint8 full) {
  sint32 budget = kComponentBudget;
  ReadImage(t, scales, r, font, dataOffset, grey, depth, full, &budget);
}

namespace {

// Reads metrics first, because they size the bitmap, then the pixels. Composite formats call back
// into this function for each component.
void ReadImage(const cScalerStrikeTable* t, const cScalerStrikeScales* scales, cScalerStrikeGlyph* r,
               cScalerStream* font, uint32 dataOffset, bool grey, sint32 depth, uint8 full, sint32* budget) {
  cScalerMemory* memory = t->memory;
  const uint64 at = uint64(dataOffset) + r->imageStart;
  if (at > 0xFFFFFFFFull) ScalerRaise(memory, kScalerErrBadData);
  ScalerStreamSeek(font, uint32(at));
  auto indexMetrics = [&] {
    const sint16* v = r->indexMetricValues;
    r->height = v[0], r->width = v[1], r->horiBearingX = v[2], r->horiBearingY = v[3], r->horiAdvance = v[4];
    r->vertBearingX = v[5], r->vertBearingY = v[6], r->vertAdvance = v[7];
    r->smallMetrics = false;
  };
  switch (r->imageFormat) {
    case 1:
    case 2:
      ReadSmallMetrics(font, r);
      AllocBitmap(memory, r, grey);
      // Formats 1 and 6 start each row on a byte boundary; 2, 5 and 7 run the rows together
      // without padding.
      Unpack(font, r, grey, r->imageFormat == 1, full);
      break;
    case 5:
      // This format carries no metrics of its own, so it is readable only when the index subtable
      // supplied them.
      if (!r->indexMetrics) ScalerRaise(memory, kScalerErrBadData);
      indexMetrics();
      AllocBitmap(memory, r, grey);
      Unpack(font, r, grey, false, full);
      break;
    case 6:
    case 7:
      ReadBigMetrics(font, r);
      AllocBitmap(memory, r, grey);
      Unpack(font, r, grey, r->imageFormat == 6, full);
      break;
    case 8:
    case 9: {
      if (r->imageFormat == 8) {
        ReadSmallMetrics(font, r);
        // One filler byte follows the small metrics and must be consumed before the component
        // count.
        ScalerStreamReadU8(font);
      } else {
        ReadBigMetrics(font, r);
      }
      AllocBitmap(memory, r, grey);
      const uint16 count = ScalerStreamReadU16(font);
      for (uint32 c = 0; c < count; ++c) {
        const uint16 code = ScalerStreamReadU16(font);
        const sint32 ox = ScalerStreamReadU8(font), oy = ScalerStreamReadU8(font);
        // Reading a component moves the shared stream, so the place of the next component entry is
        // saved. A skipped component has read nothing further and needs no seek.
        const uint32 next = ScalerStreamTell(font);
        // Components nest at most 16 deep; deeper ones (a glyph made of itself) are skipped,
        // and so are all once the glyph's budget of component images is spent.
        if (depth + 1 > 16 || *budget <= 0) continue;
        --*budget;
        cScalerStrikeGlyph part{};
        // Asking for the composite's own strike size makes the exact match find the same strike
        // again.
        if (ScalerLocateStrikeGlyph(t, scales, font, code, r->strikeX, r->strikeY, &part)) {
          part.requestedX = part.strikeX;  // components are placed at the strike's own size
          part.requestedY = part.strikeY;
          ReadImage(t, scales, &part, font, dataOffset, grey, depth + 1, full, budget);
          for (sint32 y = 0; y < part.height; ++y)
            for (sint32 x = 0; x < part.width; ++x) {
              // Offsets are unsigned, so a component can run over only the right and bottom edges,
              // and the next line clips it there.
              const sint32 px = ox + x, py = oy + y;
              if (px >= r->width || py >= r->height) continue;
              if (grey) {
                uint8& d = r->bitmap[py * r->stride + px];
                // Where grey components overlap, the stronger pixel stays; one-bit components are
                // simply merged.
                d = std::max(d, part.bitmap[y * part.stride + x]);
              } else if ((part.bitmap[y * part.stride + (x >> 3)] >> (7 - (x & 7))) & 1) {
                r->bitmap[py * r->stride + (px >> 3)] |= uint8(0x80 >> (px & 7));
              }
            }
          ScalerReleaseStrikeGlyph(memory, &part);
        }
        ScalerStreamSeek(font, next);
      }
      break;
    }
    default:
      ScalerRaise(memory, kScalerErrBadData);
  }
  // Only the outermost glyph is resized. Components must stay at the strike's size, because their
  // offsets are given in strike pixels.
  if (depth == 0) Resize(memory, r, grey);
}

}  // namespace

// Clearing pointer and size lets the record be filled again; its metrics remain.
void ScalerReleaseStrikeGlyph(cScalerMemory* memory, cScalerStrikeGlyph* r) {
  ScalerFree(memory, r->bitmap);
  r->bitmap = nullptr;
  r->bitmapSize = 0;
}
