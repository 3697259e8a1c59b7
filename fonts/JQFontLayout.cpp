// Text measurement and layout of the font object: conversion to UTF-16 with
// the Thai display rules, measuring by clusters, fitting a line, counting and
// wrapping lines, box sizing, truncation and drawing a wrapped box.
#include <algorithm>
#include <cstring>

#include "fonts/JQFont.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"

namespace {

constexpr uint16 kLF = 0x0A;
constexpr uint16 kCR = 0x0D;

bool IsBlank(uint16 u) { return u == 0x20 || (u >= 0x2002 && u <= 0x200B); }
bool IsLineEnd(uint16 u) { return u == kLF || u == kCR; }
bool IsHighSurrogate(uint16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool IsTallConsonant(uint16 u) { return u == 0x0E1B || u == 0x0E1D || u == 0x0E1F || u == 0x0E2C; }

bool NeedsThaiShaping(const uint16* u, sint32 n) {
  for (sint32 i = 0; i < n; ++i) {
    const uint16 c = u[i];
    if (c < 0x0E0D || c > 0x0E4D) continue;
    if (c == 0x0E0D || c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E37) || c >= 0x0E47) return true;
  }
  return false;
}

// The shifted form of an upper mark or tone mark; unlisted pairs keep the character.
uint16 ThaiVariant(uint16 c, sint32 shift) {
  if (shift == 1) {
    switch (c) {
      case 0x0E0D: return 0xF70F;
      case 0x0E31: return 0xF710;
      case 0x0E34: return 0xF701;
      case 0x0E35: return 0xF702;
      case 0x0E36: return 0xF703;
      case 0x0E37: return 0xF704;
      case 0x0E47: return 0xF712;
      case 0x0E4D: return 0xF711;
      default: break;
    }
  }
  if (shift >= 1 && shift <= 3 && c >= 0x0E48 && c <= 0x0E4C) {
    static const uint16 kTones[3] = {0xF713, 0xF70A, 0xF705};
    return uint16(kTones[shift - 1] + (c - 0x0E48));
  }
  return c;
}

// Rewrites SARA AM and picks the display forms of Thai marks. `map`, when
// given, receives the source position of every output unit and ends with n.
void ShapeThai(const uint16* in, sint32 n, std::vector<uint16>& out, std::vector<sint32>* map) {
  out.clear();
  out.reserve(size_t(n) + 8);
  if (map) {
    map->clear();
    map->reserve(size_t(n) + 9);
  }
  for (sint32 i = 0; i < n; ++i) {
    const uint16 c = in[i];
    if (c != 0x0E33) {
      out.push_back(c);
      if (map) map->push_back(i);
      continue;
    }
    if (!out.empty() && JQThaiClass(out.back()) == 9) {
      // NIKHAHIT goes in front of the tone mark.
      const uint16 tone = out.back();
      out.back() = 0x0E4D;
      out.push_back(tone);
      if (map) {
        const sint32 tonePosition = map->back();
        map->back() = i;
        map->push_back(tonePosition);
      }
    } else {
      out.push_back(0x0E4D);
      if (map) map->push_back(i);
    }
    out.push_back(0x0E32);
    if (map) map->push_back(i);
  }
  if (map) map->push_back(n);

  // Display forms by the neighbours (classes of the rewritten characters).
  const sint32 m = sint32(out.size());
  sint32 previousShift = 0;
  uint16 previous = 0;
  sint32 p = 0, cls = m > 0 ? JQThaiClass(out[0]) : 0;
  for (sint32 j = 0; j < m; ++j) {
    const uint16 c = out[j];
    const sint32 next = j + 1 < m ? JQThaiClass(out[j + 1]) : 0;
    sint32 shift = 0;
    if (c == 0x0E0D) {
      if (next == 6 || next == 7 || next == 8) out[j] = 0xF70F;
    } else if (cls == 6 || cls == 7) {
      shift = IsTallConsonant(previous) ? 1 : 0;
    } else if (cls == 9 || cls == 10 || cls == 11 || cls == 13 || cls == 14 || cls == 15) {
      shift = previousShift == 1 || IsTallConsonant(previous) ? 1 : 0;
      if ((cls == 9 || c == 0x0E4C) && p < 10) shift += 2;
      if (shift != 0) out[j] = ThaiVariant(c, shift);
    }
    previousShift = shift;
    previous = c;
    p = cls;
    cls = next;
  }
}

// Runs a text operation as if the font's encoding were another one (string
// objects hold UTF-8; DrawTextBox gets UTF-16).
class cEncodingScope {
 public:
  cEncodingScope(cJQFont* font, sint32 encoding) : mpFont(font) {
    font->GetTextEncoding(&mnSaved);
    font->SetTextEncoding(encoding);
  }
  ~cEncodingScope() { mpFont->SetTextEncoding(mnSaved); }
  cEncodingScope(const cEncodingScope&) = delete;
  cEncodingScope& operator=(const cEncodingScope&) = delete;

 private:
  cJQFont* mpFont;
  sint32 mnSaved = kJQEncodingUTF8;
};

}  // namespace

// ---- conversion ----

const uint16* cJQFont::ConvertText(sint32 kind, const void* text, sint32 length, sint32* count, bool map) {
  *count = 0;
  std::vector<uint16>& buffer = mBuffers[kind];
  if (!text || length <= 0) {
    if (map) mIndexMap.assign(1, 0);
    return buffer.data();
  }
  const uint16* units;
  sint32 n;
  if (mnEncoding == kJQEncodingUTF16) {
    units = static_cast<const uint16*>(text);
    n = length;
  } else {
    buffer.resize(size_t(length) + 1);
    n = sint32(buffer.size());
    JQConvertText(text, length, mnEncoding, buffer.data(), &n, kJQEncodingUTF16);
    n = std::max<sint32>(n, 0);
    units = buffer.data();
  }
  if (!NeedsThaiShaping(units, n)) {
    if (map) {
      mIndexMap.resize(size_t(n) + 1);
      for (sint32 i = 0; i <= n; ++i) mIndexMap[size_t(i)] = i;
    }
    *count = n;
    return units;
  }
  std::vector<uint16>& shaped = mBuffers[kBufferShaped];
  ShapeThai(units, n, shaped, map ? &mIndexMap : nullptr);
  buffer.swap(shaped);
  *count = sint32(buffer.size());
  return buffer.data();
}

sint32 cJQFont::SourceUnits(const void* text, sint32 length, sint32 units) {
  if (units <= 0 || !text || length <= 0) return 0;
  if (mnEncoding == kJQEncodingUTF16) return std::min(units, length);
  if (mnEncoding == kJQEncodingUTF8 || mnEncoding == kJQEncodingASCII) {
    // The conversion stops after `units` units and answers what it consumed.
    mScratch.resize(size_t(units));
    sint32 capacity = units;
    return JQConvertText(text, length, mnEncoding, mScratch.data(), &capacity, kJQEncodingUTF16);
  }
  const auto* bytes = static_cast<const uint8*>(text);
  sint32 position = 0;
  for (sint32 i = 0; i < units && position < length; ++i)
    position += std::max<sint32>(1, JQCharByteLength(bytes + position, length - position, mnEncoding));
  return std::min(position, length);
}

uint16 cJQFont::SourceUnitAt(const void* text, sint32 index) const {
  return mnEncoding == kJQEncodingUTF16 ? static_cast<const uint16*>(text)[index]
                                        : static_cast<const uint8*>(text)[index];
}

const void* cJQFont::Advance(const void* text, sint32 units) const {
  return static_cast<const uint8*>(text) + sint64(units) * (mnEncoding == kJQEncodingUTF16 ? 2 : 1);
}

// ---- measuring ----

sint32 cJQFont::UnitAdvance(uint16 unit) {
  const cJQCachedGlyph* g = FindGlyph(unit);
  return g ? g->advance + mnCharSpacing : 0;
}

// A Thai base character with the marks that follow it is one cluster. The
// text is already shaped: the marks may stand in their shifted display forms
// (U+F701 ... U+F717), and YO YING in its form without the tail (U+F70F) is a
// base, not a mark.
sint32 cJQFont::ClusterUnits(const uint16* units, sint32 count) {
  if (count <= 1) return 1;
  const uint16 c = units[0];
  // A character beyond the first plane (a surrogate pair) advances once.
  if (c >= 0xD800 && c <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) return 2;
  if ((c < 0x0E00 || c > 0x0E7F) && c != 0xF70F) return 1;
  auto mark = [](uint16 u) { return JQIsThaiCombining(u) || (u >= 0xF701 && u <= 0xF717 && u != 0xF70F); };
  sint32 k = 1;
  while (k < count && k < 3 && mark(units[k])) ++k;
  if (k < count && units[k] == 0x0E33) ++k;
  return k;
}

sint32 cJQFont::MeasureUnits(const uint16* units, sint32 count) {
  sint32 width = 0;
  for (sint32 i = 0; i < count; i += ClusterUnits(units + i, count - i)) width += UnitAdvance(units[i]);
  return width;
}

sint32 cJQFont::MeasureText(const void* text, sint32 length) {
  if (!mbOpen) return 0;
  sint32 n = 0;
  const uint16* units = ConvertText(kBufferMeasure, text, length, &n, false);
  return MeasureUnits(units, n);
}

sint32 cJQFont::MeasureTrimmed(const void* text, sint32 length, sint32* units) {
  if (units) *units = 0;
  if (!mbOpen) return 0;
  sint32 n = 0;
  const uint16* u = ConvertText(kBufferTrimmed, text, length, &n, true);
  sint32 kept = n;
  while (kept > 0 && IsBlank(u[kept - 1])) --kept;
  const sint32 width = MeasureUnits(u, kept);
  if (units) *units = SourceUnits(text, length, mIndexMap[size_t(kept)]);
  return width;
}

sint32 cJQFont::MeasureRect(const void* text, sint32 length, cJQDrawRect* out) {
  const sint32 width = MeasureText(text, length);
  if (out) *out = cJQDrawRect{0, 0, width, mnLineHeight};
  return width;
}

sint32 cJQFont::GetCharAdvance(const void* text, sint32 length) {
  if (!mbOpen || !text || length <= 0) return 0;
  sint32 used = length;
  return UnitAdvance(JQDecodeChar(text, &used, mnEncoding));
}

sint32 cJQFont::GetGlyphWidth(const void* text, sint32 length) {
  if (!mbOpen || !text || length <= 0) return 0;
  sint32 used = length;
  const cJQCachedGlyph* g = FindGlyph(JQDecodeChar(text, &used, mnEncoding));
  return g ? g->right - g->left : 0;
}

sint32 cJQFont::GetGlyphLeftOffset(const void* text, sint32 length) {
  if (!mbOpen || !text || length <= 0) return 0;
  sint32 used = length;
  const cJQCachedGlyph* g = FindGlyph(JQDecodeChar(text, &used, mnEncoding));
  return g ? g->leftOffset : 0;
}

bool cJQFont::HasGlyphs(const void* text, sint32 length) {
  sint32 n = 0;
  const uint16* units = ConvertText(kBufferMeasure, text, length, &n, false);
  if (n == 0) return true;
  if (!mbOpen) return false;
  for (sint32 i = 0; i < n; ++i)
    if (mFile.CharToGlyph(units[i]) == 0) return false;
  return true;
}

bool cJQFont::PreloadGlyphs(const void* text, sint32 length) {
  if (!mbOpen) return false;
  sint32 n = 0;
  const uint16* units = ConvertText(kBufferMeasure, text, length, &n, false);
  for (sint32 i = 0; i < n; ++i) FindGlyph(units[i]);
  return mbOpen;
}

bool cJQFont::SupportsCodePage(sint32 codePage) {
  struct cTest {
    sint32 codePage;
    uint16 characters[2];
  };
  static const cTest kTests[] = {
      {0, {0x0061, 0}},      {1252, {0x0061, 0}},      {874, {0x0E01, 0x0E2C}}, {932, {0x3061, 0x30A4}},
      {936, {0x70A7, 0x7535}}, {949, {0xC2B9, 0xC9D1}}, {950, {0x6F54, 0x70B5}}, {1250, {0x0142, 0}},
      {1251, {0x0401, 0}},   {1253, {0x0370, 0x0393}}, {1254, {0x011E, 0}},     {1255, {0x05D0, 0x05E2}},
      {1256, {0x0621, 0x0641}}, {1257, {0x0160, 0}},
  };
  for (const cTest& t : kTests) {
    if (t.codePage != codePage) continue;
    if (!mFile.Instance()) return false;
    for (uint16 c : t.characters)
      if (c != 0 && mFile.CharToGlyph(c) == 0) return false;
    return true;
  }
  return true;
}

// ---- fitting and counting ----

sint32 cJQFont::FitText(const void* text, sint32 length, sint32 width, sint32* outWidth, sint32 mode) {
  if (outWidth) *outWidth = 0;
  if (!mbOpen || !text || length <= 0) return 0;
  // A line rarely needs the whole rest of a long text: convert a part and take
  // more only when the walk came near its end (the Thai forms and the break
  // rules look a few units ahead).
  // The first part is about twice the previous line (lines of one text tend to
  // be alike).
  constexpr sint32 kFirstPart = 160, kLookAhead = 8;
  sint32 part = std::min(length, std::max(kFirstPart, 2 * mnFitHint + kLookAhead));
  sint32 n = 0, taken = 0;
  const uint16* u = nullptr;
  for (;;) {
    u = ConvertText(kBufferFit, text, part, &n, true);
    sint32 seen = 0;  // units looked at
    taken = 0;
    sint32 total = 0;
    while (taken < n) {
      if (IsLineEnd(u[taken])) {
        ++taken;  // the line end belongs to the line
        // CR LF is one line end: the LF must not start an empty line of its own.
        if (u[taken - 1] == kCR && taken < n && u[taken] == kLF) ++taken;
        seen = taken;
        break;
      }
      sint32 k = std::max<sint32>(1, JQNoBreakRunLength(u + taken, n - taken));
      // Surrogates count as ideographs there, which may break anywhere: a run
      // never ends inside a pair.
      if (taken + k < n && IsHighSurrogate(u[taken + k - 1]) && IsLowSurrogate(u[taken + k])) ++k;
      seen = taken + k + 1;
      sint32 kept = k;
      while (kept > 0 && IsBlank(u[taken + kept - 1])) --kept;
      const sint32 trimmed = MeasureUnits(u + taken, kept);
      if (total + trimmed > width) break;
      total += trimmed + MeasureUnits(u + taken + kept, k - kept);
      taken += k;
      if (total > width) break;
    }
    if (taken == 0) {
      if (mode == 1) {
        // The first word whole, with the blanks before it (a line that starts
        // at blanks would otherwise take nothing and end the text there).
        while (taken < n && IsBlank(u[taken])) ++taken;
        while (taken < n && !IsBlank(u[taken]) && !IsLineEnd(u[taken]) && u[taken] != 0) ++taken;
        seen = taken + 1;
      } else if (mode == 2) {
        // Characters (Thai clusters whole) while the line stays narrower than the limit.
        auto cluster = [&](sint32 at) { return ClusterUnits(u + at, n - at); };
        taken = cluster(0);
        sint32 last = 0;  // where the last cluster taken starts
        sint32 w = UnitAdvance(u[0]);
        while (taken < n) {
          const sint32 next = w + UnitAdvance(u[taken]);
          if (next >= width) break;
          w = next;
          last = taken;
          taken += cluster(taken);
        }
        taken = std::min(taken, n);
        // Never split one source character or Thai cluster: a cut inside a
        // surrogate pair, or one that leaves a unit from the source at or after
        // the cut before it (SARA AM became two units, and its NIKHAHIT goes in
        // front of a tone mark). The line then ends before the last cluster,
        // or, when that is the first, takes the rest of the character.
        auto splits = [&](sint32 at) {
          if (at <= 0 || at >= n) return false;
          if (IsHighSurrogate(u[at - 1]) && IsLowSurrogate(u[at])) return true;
          for (sint32 i = 0; i < at; ++i)
            if (mIndexMap[size_t(i)] >= mIndexMap[size_t(at)]) return true;
          return false;
        };
        if (splits(taken)) {
          if (last > 0 && !splits(last)) {
            taken = last;
          } else {
            while (splits(taken)) ++taken;
          }
        }
        seen = taken + 4;
      }
    }
    // The blank after the line's last word goes with it (but not one that
    // starts the next line after a line end).
    if (taken > 1 && taken < n && !IsBlank(u[taken - 1]) && !IsLineEnd(u[taken - 1]) && IsBlank(u[taken])) ++taken;
    // A line that stops at blanks before a line end (or right at a line end)
    // takes them: they show nothing, and left behind they would make an empty
    // line of their own.
    if (taken > 0 && !IsLineEnd(u[taken - 1])) {
      sint32 end = taken;
      while (end < n && IsBlank(u[end])) ++end;
      if (end < n && IsLineEnd(u[end])) {
        taken = end + 1;
        if (u[end] == kCR && taken < n && u[taken] == kLF) ++taken;
      }
      seen = std::max(seen, end + 2);
    }
    seen = std::max(seen, taken + 1);
    if (part >= length || seen + kLookAhead < n) break;
    part = length - part <= 3 * part ? length : 4 * part;
  }
  const sint32 units = SourceUnits(text, length, mIndexMap[size_t(taken)]);
  mnFitHint = std::min(units, 1 << 20);
  if (outWidth) *outWidth = MeasureText(text, units);
  return units;
}

sint32 cJQFont::CharsInWidth(const void* text, sint32 length, sint32 width, sint32* outWidth) {
  if (outWidth) *outWidth = 0;
  if (!mbOpen || !text || length <= 0) return 0;
  const bool wide = mnEncoding == kJQEncodingUTF16;
  const auto* bytes = static_cast<const uint8*>(text);
  sint32 best = 0, bestWidth = 0;
  for (sint32 position = 0; position < length;) {
    position += wide ? 1 : std::max<sint32>(1, JQCharByteLength(bytes + position, length - position, mnEncoding));
    position = std::min(position, length);
    const sint32 w = MeasureText(text, position);
    if (w > width) break;
    best = position;
    bestWidth = w;
  }
  if (outWidth) *outWidth = bestWidth;
  return best;
}

sint32 cJQFont::CountLines(const void* text, sint32 length, sint32 width, bool breakLongWords, bool* overflow) {
  if (overflow) *overflow = false;
  if (!mbOpen || !text || length <= 0) return 0;
  if (width == 0) width = 1;
  sint32 lines = 0;
  for (sint32 position = 0; position < length; ++lines) {
    const void* rest = Advance(text, position);
    const sint32 k = FitText(rest, length - position, width, nullptr, breakLongWords ? 2 : 1);
    if (k <= 0) break;  // nothing fits (a text starting with U+0000 in mode 1)
    // The line end closing a line is not part of its width.
    sint32 shown = k;
    while (shown > 0 && IsLineEnd(SourceUnitAt(rest, shown - 1))) --shown;
    if (overflow && MeasureTrimmed(rest, shown, nullptr) > width) *overflow = true;
    position += k;
  }
  return lines;
}

sint32 cJQFont::CountWrappedLines(const void* text, sint32 length, sint32 width) {
  return CountLines(text, length, width, true, nullptr);
}

sint32 cJQFont::MinWidthForHeight(const void* text, sint32 length, sint32 height) {
  return MinWidthForLines(text, length, height / LineStep(), nullptr);
}

sint32 cJQFont::MinWidthForLines(const void* text, sint32 length, sint32 lines,
                                 std::unordered_map<sint32, std::pair<sint32, bool>>* counted) {
  sint32 low = 20, high = 4000;
  while (low <= high) {
    const sint32 mid = (low + high) / 2;
    std::pair<sint32, bool> at{0, false};
    if (!counted || !counted->count(mid)) {
      at.first = CountLines(text, length, mid, false, &at.second);
      if (counted) counted->emplace(mid, at);
    } else {
      at = counted->at(mid);
    }
    if (at.first > lines || at.second) {
      low = mid + 1;
    } else {
      if (low == high) return low;
      high = mid;
    }
  }
  return 0;
}

bool cJQFont::AutoSizeBox(const void* text, sint32 length, cJQDrawRect* rect, sint32 preferredWidth,
                          sint32 maximumWidth, sint32 maximumHeight) {
  if (!rect) return false;
  const sint32 b = LineStep();
  maximumHeight = std::max(maximumHeight, b);
  const sint32 a = mnEncoding == kJQEncodingUTF16 ? GetGlyphWidth(u"a", 1) : GetGlyphWidth("a", 1);
  if (preferredWidth == -1) preferredWidth = 12 * a;
  if (maximumWidth == -1) maximumWidth = 32 * a;
  if (preferredWidth >= maximumWidth) maximumWidth = sint32(std::min<sint64>(2 * sint64(preferredWidth), 0x7FFFFFFF));
  maximumWidth = std::max(maximumWidth, 1);  // it divides below
  sint32 n = 0;
  const uint16* u = ConvertText(kBufferMeasure, text, length, &n, false);
  const bool hasLF = std::find(u, u + n, kLF) != u + n;
  const sint32 d = MeasureUnits(u, n);
  // The searches below count the same text at the same widths again and again.
  std::unordered_map<sint32, std::pair<sint32, bool>> counted;
  sint32 width = -1, height = 0;
  if (!hasLF && d < preferredWidth) {
    width = d;
    height = b;
  } else if (!hasLF && sint64(d) < 2 * sint64(preferredWidth) &&
             (width = MinWidthForLines(text, length, 2, &counted)) > 0 && width < maximumWidth && 2 * b <= maximumHeight) {
    height = 2 * b;
  } else if (!hasLF && d < maximumWidth) {
    width = d;
    height = b;
  } else {
    width = -1;
    // Every line takes at least one unit, so no width gives more lines than
    // the text has units: from that many lines on the narrowest width stays
    // the same, and a width that did not do there never will. (Fewer lines at
    // a narrow width say nothing: a word too wide for it goes whole onto one
    // line, where a wider width breaks it at its hyphens.)
    for (sint64 i = hasLF ? 1 : d / maximumWidth + 1; i * b <= maximumHeight; ++i) {
      const sint32 w = MinWidthForLines(text, length, sint32(i), &counted);
      if (w != 0 && w < maximumWidth) {
        width = w;
        height = sint32(i * b);
        break;
      }
      if (i >= n) break;
    }
  }
  if (width < 0) {
    rect->right = rect->left;
    rect->bottom = rect->top;
    return false;
  }
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
  return true;
}

sint32 cJQFont::LayoutRect(const void* text, sint32 length, cJQDrawRect* rect, bool wrap, bool fixedWidth) {
  if (!rect) return 0;
  if (!text || length <= 0) {
    rect->right = rect->left;
    rect->bottom = rect->top + GetLineAdvance();
    return 0;
  }
  if (!wrap) {
    const sint32 width = MeasureText(text, length);
    rect->right = rect->left + width;
    rect->bottom = rect->top + GetLineAdvance();
    return width;
  }
  if (fixedWidth) {
    const sint32 height = GetLineAdvance() * CountWrappedLines(text, length, rect->right - rect->left);
    rect->bottom = rect->top + height;
    return height;
  }
  const sint32 width = MinWidthForHeight(text, length, rect->bottom - rect->top);
  rect->right = rect->left + width;
  return width;
}

// ---- strings ----

sint32 cJQFont::TruncateToWidth(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect,
                                bool multiLine) {
  if (!text) return 0;
  const sint32 before = sint32(text->Length());
  if (multiLine) {
    WrapToLines(text, suffix, rect);
    return before;
  }
  cEncodingScope scope(this, kJQEncodingUTF8);
  const sint32 width = rect.right - rect.left;
  if (MeasureText(text->Data(), sint32(text->Length())) <= width) return before;
  const sint32 suffixWidth = suffix ? MeasureText(suffix->Data(), sint32(suffix->Length())) : 0;
  if (suffixWidth >= width) {
    text->AssignCString("");
    return before;
  }
  sint32 keep = CharsInWidth(text->Data(), sint32(text->Length()), width - suffixWidth, nullptr);
  while (keep > 0 && text->Data()[keep - 1] == ' ') --keep;
  text->Resize(uint32(keep));
  if (suffix) text->Append(*suffix);
  return before;
}

bool cJQFont::WrapToLines(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect) {
  if (!text) return true;
  cEncodingScope scope(this, kJQEncodingUTF8);
  const sint32 maxLines = (rect.bottom - rect.top) / LineStep();
  const sint32 width = rect.right - rect.left;
  const sint32 suffixWidth = suffix ? MeasureText(suffix->Data(), sint32(suffix->Length())) : 0;
  const cJQString source(*text);
  const char* s = source.Data();
  const sint32 length = sint32(source.Length());
  cJQString lines;
  sint32 position = 0;
  bool lastCut = false;
  for (sint32 line = 0; line < maxLines && position < length; ++line) {
    const sint32 k = FitText(s + position, length - position, width - 8, nullptr, 2);
    if (k <= 0) break;
    cJQString piece;
    piece.AssignChars(s + position, uint32(k));
    position += k;
    if (line == maxLines - 1) {
      // Text goes on after the last line: the suffix follows on that line, so
      // its line end goes (after it the suffix would stand on a line of its
      // own, below the rectangle).
      if (position < length) {
        uint32 keep = piece.Length();
        while (keep > 0 && IsLineEnd(uint8(piece.Data()[keep - 1]))) --keep;
        piece.Resize(keep);
      }
      const cJQDrawRect last{rect.left, rect.top, rect.right - 4 * suffixWidth, rect.bottom};
      const cJQString whole(piece);
      TruncateToWidth(&piece, suffix, last, false);
      lastCut = !piece.Equals(whole);
    }
    lines.Append(piece);
  }
  // The suffix marks text that did not fit, once. The last line's truncation may
  // already have added it, or may have dropped the whole line when even the suffix
  // did not fit the narrowed width; then it is added here. Spaces before it go,
  // as in a single line (the suffix would stay glued to them and could be wrapped
  // onto a line below the rectangle).
  const bool cut = position < length || lastCut;
  if (suffix && cut) {
    uint32 keep = lines.Length();
    const uint32 n = suffix->Length();
    if (n > 0 && keep >= n && std::memcmp(lines.Data() + keep - n, suffix->Data(), n) == 0) keep -= n;
    while (keep > 0 && lines.Data()[keep - 1] == ' ') --keep;
    lines.Resize(keep);
    lines.Append(*suffix);
  }
  text->Assign(lines);
  return true;
}

// ---- drawing a box ----

bool cJQFont::DrawTextBox(cIJQDrawSurface* surface, const cJQDrawRect& rect, const uint16* text, sint32 length,
                          sint32 alignment, uint32 textColor, uint32 backgroundColor, const cJQDrawRect* clip,
                          cJQDrawPoint* pen) {
  if (!mbOpen) return false;
  if (!text || length <= 0) return mbOpen;
  cEncodingScope scope(this, kJQEncodingUTF16);
  const bool began = mnDrawNesting == 0;
  if (began) BeginDraw(surface);
  const sint32 width = rect.right - rect.left;
  const sint32 step = LineStep();
  cJQDrawPoint at{rect.left, rect.top};
  sint32 position = 0;
  for (sint32 y = rect.top; y < rect.bottom && position < length; y += step) {
    const sint32 k = FitText(text + position, length - position, width, nullptr, 2);
    if (k <= 0) break;
    sint32 visible = k;
    while (visible > 0 && (IsLineEnd(text[position + visible - 1]) || IsBlank(text[position + visible - 1])))
      --visible;
    const sint32 w = MeasureText(text + position, visible);
    sint32 x = rect.left;
    if (alignment == kFontAlignCentre) x = rect.left + width / 2 - w / 2;
    if (alignment == kFontAlignRight) x = rect.right - w;
    at = {x, y};
    if (visible > 0) DrawText(surface, x, y, text + position, visible, textColor, backgroundColor, clip, &at);
    position += k;
  }
  if (began) EndDraw(surface);
  if (pen) *pen = at;
  return mbOpen;
}
