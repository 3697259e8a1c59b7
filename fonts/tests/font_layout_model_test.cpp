// Text layout of the font object checked against a second, plain model of the
// same rules: the Thai display forms with their index map, measuring by
// clusters, fitting a line in the three modes, counting lines, the longest
// prefix in a width, the trimmed measure, the narrowest width for a height,
// box sizing, truncation and wrapping, and the lines of a drawn box. The model
// works on the whole text at once, from its own decoding, and asks the font
// only for the advance of one unit; the font's answers are compared on seeded
// texts (ASCII, Latin-1, Thai, Japanese, mixed, empty, blanks only, line ends
// only, long, malformed) in UTF-8, UTF-16 and code pages 874, 1252 and 932, on
// a font made here whose advances differ from character to character and on
// DejaVu Sans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "fonts/JQFont.h"
#include "fonts/tests/SfntBuilder.h"
#include "fonts/tests/font_test_surface.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"

namespace nFontLayoutModel {

constexpr uint16 kLF = 0x0A, kCR = 0x0D;
bool Blank(uint16 u) { return u == 0x20 || (u >= 0x2002 && u <= 0x200B); }
bool LineEnd(uint16 u) { return u == kLF || u == kCR; }
bool High(uint16 u) { return u >= 0xD800 && u <= 0xDBFF; }
bool Low(uint16 u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- the model font: every character its own advance ----

// Advance in font units (1024 per em: at 16 pixels, 64 units are one pixel).
uint16 ModelAdvance(uint32 code) { return uint16(64 * (2 + (code * 5 + code / 7) % 9)); }

std::vector<uint8> Utf16Be(const char* text) {
  std::vector<uint8> out;
  for (; *text; ++text) out.push_back(0), out.push_back(uint8(*text));
  return out;
}

std::string WriteModelFont() {
  std::vector<uint16> codes;
  for (uint16 c = 0x20; c < 0x7F; ++c) codes.push_back(c);
  for (uint16 c = 0xA0; c <= 0xFF; ++c) codes.push_back(c);
  for (uint16 c = 0x0E01; c <= 0x0E5B; ++c) codes.push_back(c);
  for (uint16 c = 0x2002; c <= 0x200B; ++c) codes.push_back(c);
  for (uint16 c = 0xF701; c <= 0xF717; ++c) codes.push_back(c);
  std::vector<std::vector<uint8>> glyphs = {SfntSimpleGlyph({{{0, 0}, {400, 0}, {400, 600}, {0, 600}}})};
  std::vector<uint16> advances = {500};
  std::map<uint16, uint16> cmap;
  for (uint16 c : codes) {
    cmap[c] = uint16(glyphs.size());
    glyphs.push_back(SfntSimpleGlyph({{{20, 0}, {100, 0}, {100, 500}}}));
    advances.push_back(ModelAdvance(c));
  }
  cSfntFont font = cSfntFont::Make(glyphs, advances, cmap);
  font.tables["name"] = cSfntFont::Name({{3, 1, 0x409, 1, Utf16Be("Layout Model")}});
  const std::vector<uint8> bytes = font.Bytes();
  // One file per process: the suite's tests may run as processes of their own
  // side by side, and each writes the font when it starts.
  const std::string path = ::testing::TempDir() + "fontlayout_model_" + std::to_string(::getpid()) + ".ttf";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// ---- a text in one encoding, decoded by the model ----

struct cText {
  sint32 encoding = kJQEncodingUTF8;
  std::vector<uint8> bytes;    // UTF-8 or code page 874
  std::u16string wide;         // UTF-16
  sint32 Length() const { return encoding == kJQEncodingUTF16 ? sint32(wide.size()) : sint32(bytes.size()); }
  const void* At(sint32 i) const {
    return encoding == kJQEncodingUTF16 ? static_cast<const void*>(wide.data() + i)
                                        : static_cast<const void*>(bytes.data() + i);
  }
  uint16 Unit(sint32 i) const { return encoding == kJQEncodingUTF16 ? uint16(wide[size_t(i)]) : bytes[size_t(i)]; }
};

// The UTF-16 form of source units [from, to) and the source offset of every
// UTF-16 position (one more entry for the end). Decoding stops at the first
// unit that does not convert: a malformed or cut UTF-8 sequence.
struct cDecoded {
  std::vector<uint16> units;
  std::vector<sint32> source;  // source offset (relative to `from`) of each unit, and the end
};

cDecoded Decode(const cText& t, sint32 from, sint32 to) {
  cDecoded d;
  sint32 i = from;
  if (t.encoding == kJQEncodingUTF16) {
    for (; i < to; ++i) d.units.push_back(t.Unit(i)), d.source.push_back(i - from);
  } else if (t.encoding == 932) {
    // Character by character: lead and trail bytes by the code page.
    while (i < to) {
      const sint32 n = JQCharByteLength(t.At(i), to - i, 932);
      uint16 unit = 0;
      sint32 produced = 1;
      if (n <= 0 || JQConvertText(t.At(i), n, 932, &unit, &produced, kJQEncodingUTF16) != n || produced != 1) break;
      d.units.push_back(unit), d.source.push_back(i - from);
      i += n;
    }
  } else if (t.encoding == 1252) {
    for (; i < to; ++i) d.units.push_back(t.bytes[size_t(i)]), d.source.push_back(i - from);
  } else if (t.encoding == 874) {
    for (; i < to; ++i) {
      const uint8 b = t.bytes[size_t(i)];
      uint16 u = b;
      if (b == 0xA0) u = 0xA0;
      else if (b >= 0xA1 && b <= 0xFB) u = uint16(0x0E01 + (b - 0xA1));
      d.units.push_back(u), d.source.push_back(i - from);
    }
  } else {
    while (i < to) {
      const uint8 b = t.bytes[size_t(i)];
      sint32 n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
      if (n == 0 || i + n > to) break;
      uint32 cp = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
      bool ok = true;
      for (sint32 k = 1; k < n; ++k) {
        const uint8 c = t.bytes[size_t(i + k)];
        ok = ok && (c & 0xC0) == 0x80;
        cp = cp << 6 | (c & 0x3Fu);
      }
      if (!ok || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) break;
      if (cp >= 0x10000) {
        d.units.push_back(uint16(0xD800 + ((cp - 0x10000) >> 10))), d.source.push_back(i - from);
        d.units.push_back(uint16(0xDC00 + ((cp - 0x10000) & 0x3FF))), d.source.push_back(i - from);
      } else {
        d.units.push_back(uint16(cp)), d.source.push_back(i - from);
      }
      i += n;
    }
  }
  d.source.push_back(i - from);
  return d;
}

// ---- Thai display forms ----

bool Tall(uint16 u) { return u == 0x0E1B || u == 0x0E1D || u == 0x0E1F || u == 0x0E2C; }

bool NeedsShaping(const std::vector<uint16>& u) {
  for (uint16 c : u)
    if (c == 0x0E0D || c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E37) || (c >= 0x0E47 && c <= 0x0E4D)) return true;
  return false;
}

uint16 Variant(uint16 c, sint32 s) {
  static const std::map<uint16, std::vector<uint16>> kForms = {
      {0x0E0D, {0xF70F}}, {0x0E31, {0xF710}}, {0x0E34, {0xF701}}, {0x0E35, {0xF702}},
      {0x0E36, {0xF703}}, {0x0E37, {0xF704}}, {0x0E47, {0xF712}}, {0x0E4D, {0xF711}},
      {0x0E48, {0xF713, 0xF70A, 0xF705}}, {0x0E49, {0xF714, 0xF70B, 0xF706}},
      {0x0E4A, {0xF715, 0xF70C, 0xF707}}, {0x0E4B, {0xF716, 0xF70D, 0xF708}},
      {0x0E4C, {0xF717, 0xF70E, 0xF709}},
  };
  const auto it = kForms.find(c);
  if (s < 1 || it == kForms.end() || size_t(s) > it->second.size()) return c;
  return it->second[size_t(s - 1)];
}

// The shaped units and, for each, its position in the unshaped units (one
// more entry: the unshaped length).
struct cShaped {
  std::vector<uint16> units;
  std::vector<sint32> map;
};

cShaped Shape(const std::vector<uint16>& in) {
  cShaped out;
  const sint32 n = sint32(in.size());
  if (!NeedsShaping(in)) {
    out.units = in;
    for (sint32 i = 0; i <= n; ++i) out.map.push_back(i);
    return out;
  }
  // SARA AM: NIKHAHIT and SARA AA; NIKHAHIT before a tone mark standing before it.
  for (sint32 i = 0; i < n; ++i) {
    if (in[size_t(i)] != 0x0E33) {
      out.units.push_back(in[size_t(i)]), out.map.push_back(i);
      continue;
    }
    if (!out.units.empty() && JQThaiClass(out.units.back()) == 9) {
      out.units.insert(out.units.end() - 1, 0x0E4D);
      out.map.insert(out.map.end() - 1, i);
    } else {
      out.units.push_back(0x0E4D), out.map.push_back(i);
    }
    out.units.push_back(0x0E32), out.map.push_back(i);
  }
  out.map.push_back(n);
  const std::vector<uint16> plain = out.units;
  const sint32 m = sint32(plain.size());
  sint32 shiftBefore = 0;
  for (sint32 j = 0; j < m; ++j) {
    const uint16 c = plain[size_t(j)];
    const uint16 prev = j > 0 ? plain[size_t(j - 1)] : 0;
    const sint32 cls = JQThaiClass(c), p = j > 0 ? JQThaiClass(prev) : 0;
    const sint32 next = j + 1 < m ? JQThaiClass(plain[size_t(j + 1)]) : 0;
    sint32 s = 0;
    if (c == 0x0E0D && (next == 6 || next == 7 || next == 8)) {
      out.units[size_t(j)] = 0xF70F;
    } else if (cls == 6 || cls == 7) {
      s = Tall(prev) ? 1 : 0;
    } else if (cls == 9 || cls == 10 || cls == 11 || cls == 13 || cls == 14 || cls == 15) {
      s = (shiftBefore == 1 || Tall(prev)) ? 1 : 0;
      if ((cls == 9 || c == 0x0E4C) && p < 10) s += 2;
      if (s != 0) out.units[size_t(j)] = Variant(c, s);
    }
    shiftBefore = s;
  }
  return out;
}

// ---- the model of measuring and fitting ----

class cModel {
 public:
  explicit cModel(cJQFont* font) : mpFont(font) {}

  sint32 Advance(uint16 u) {
    const auto it = mAdvances.find(u);
    if (it != mAdvances.end()) return it->second;
    sint32 saved = 0;
    mpFont->GetTextEncoding(&saved);
    mpFont->SetTextEncoding(kJQEncodingUTF16);
    const sint32 a = mpFont->GetCharAdvance(&u, 1);
    mpFont->SetTextEncoding(saved);
    return mAdvances[u] = a;
  }
  void Forget() { mAdvances.clear(); }

  // A surrogate pair, or a Thai base (or YO YING without its tail) with up to
  // two marks (also in their shifted forms) and a SARA AM.
  static sint32 Cluster(const std::vector<uint16>& u, sint32 at, sint32 end = -1) {
    const sint32 n = (end < 0 ? sint32(u.size()) : end) - at;
    if (n <= 1) return 1;
    const uint16 c = u[size_t(at)];
    if (High(c) && Low(u[size_t(at + 1)])) return 2;
    if (!(c >= 0x0E00 && c <= 0x0E7F) && c != 0xF70F) return 1;
    auto mark = [](uint16 v) { return JQIsThaiCombining(v) || (v >= 0xF701 && v <= 0xF717 && v != 0xF70F); };
    sint32 k = 1;
    while (k < n && k < 3 && mark(u[size_t(at + k)])) ++k;
    if (k < n && u[size_t(at + k)] == 0x0E33) ++k;
    return k;
  }

  sint32 Measure(const std::vector<uint16>& u, sint32 from, sint32 to) {
    sint32 w = 0;
    for (sint32 i = from; i < to; i += Cluster(u, i, to)) w += Advance(u[size_t(i)]);
    return w;
  }

  // The width of source units [from, to).
  sint32 MeasureSource(const cText& t, sint32 from, sint32 to) {
    const cShaped s = Shape(Decode(t, from, to).units);
    return Measure(s.units, 0, sint32(s.units.size()));
  }

  // Width without trailing blanks, and the source units kept.
  sint32 MeasureTrimmed(const cText& t, sint32 from, sint32 to, sint32* kept) {
    const cDecoded d = Decode(t, from, to);
    const cShaped s = Shape(d.units);
    sint32 k = sint32(s.units.size());
    while (k > 0 && Blank(s.units[size_t(k - 1)])) --k;
    *kept = d.source[size_t(s.map[size_t(k)])];
    return Measure(s.units, 0, k);
  }

  // Source units of the line fitted at `from`, and its width.
  sint32 Fit(const cText& t, sint32 from, sint32 width, sint32 mode, sint32* outWidth) {
    const cDecoded d = Decode(t, from, t.Length());
    const cShaped s = Shape(d.units);
    const std::vector<uint16>& u = s.units;
    const sint32 n = sint32(u.size());
    sint32 taken = 0, total = 0;
    while (taken < n) {
      if (LineEnd(u[size_t(taken)])) {
        ++taken;
        if (u[size_t(taken - 1)] == kCR && taken < n && u[size_t(taken)] == kLF) ++taken;
        break;
      }
      sint32 k = std::max<sint32>(1, JQNoBreakRunLength(u.data() + taken, n - taken));
      if (taken + k < n && High(u[size_t(taken + k - 1)]) && Low(u[size_t(taken + k)])) ++k;
      sint32 kept = k;
      while (kept > 0 && Blank(u[size_t(taken + kept - 1)])) --kept;
      const sint32 trimmed = Measure(u, taken, taken + kept);
      if (total + trimmed > width) break;
      total += trimmed + Measure(u, taken + kept, taken + k);
      taken += k;
      if (total > width) break;
    }
    if (taken == 0 && n > 0 && mode == 1) {
      while (taken < n && Blank(u[size_t(taken)])) ++taken;
      while (taken < n && !Blank(u[size_t(taken)]) && !LineEnd(u[size_t(taken)]) && u[size_t(taken)] != 0) ++taken;
    } else if (taken == 0 && n > 0 && mode == 2) {
      // Clusters while the part taken stays narrower than the limit; at least one.
      std::vector<sint32> starts = {0};
      sint32 w = Advance(u[0]);
      sint32 at = Cluster(u, 0);
      while (at < n && w + Advance(u[size_t(at)]) < width) {
        w += Advance(u[size_t(at)]);
        starts.push_back(at);
        at += Cluster(u, at);
      }
      taken = std::min(at, n);
      // A cut inside a surrogate pair or inside what one source character became.
      auto splits = [&](sint32 c) {
        if (c <= 0 || c >= n) return false;
        if (High(u[size_t(c - 1)]) && Low(u[size_t(c)])) return true;
        return *std::max_element(s.map.begin(), s.map.begin() + c) >= s.map[size_t(c)];
      };
      if (splits(taken)) {
        const sint32 last = starts.back();
        if (last > 0 && !splits(last)) {
          taken = last;
        } else {
          while (splits(taken)) ++taken;
        }
      }
    }
    if (taken > 1 && taken < n && !Blank(u[size_t(taken - 1)]) && !LineEnd(u[size_t(taken - 1)]) &&
        Blank(u[size_t(taken)]))
      ++taken;
    if (taken > 0 && !LineEnd(u[size_t(taken - 1)])) {
      sint32 end = taken;
      while (end < n && Blank(u[size_t(end)])) ++end;
      if (end < n && LineEnd(u[size_t(end)])) {
        taken = end + 1;
        if (u[size_t(end)] == kCR && taken < n && u[size_t(taken)] == kLF) ++taken;
      }
    }
    const sint32 units = d.source[size_t(s.map[size_t(taken)])];
    if (outWidth) *outWidth = MeasureSource(t, from, from + units);
    return units;
  }

  // Number of lines from `from`, and whether one is wider than the width.
  sint32 CountLines(const cText& t, sint32 width, bool breakLong, bool* overflow) {
    *overflow = false;
    if (width == 0) width = 1;
    sint32 lines = 0;
    for (sint32 at = 0; at < t.Length(); ++lines) {
      const sint32 k = Fit(t, at, width, breakLong ? 2 : 1, nullptr);
      if (k <= 0) break;
      sint32 shown = k;
      while (shown > 0 && LineEnd(t.Unit(at + shown - 1))) --shown;
      sint32 kept = 0;
      if (MeasureTrimmed(t, at, at + shown, &kept) > width) *overflow = true;
      at += k;
    }
    return lines;
  }

  sint32 MinWidthForHeight(const cText& t, sint32 height, sint32 lineAdvance) {
    const sint32 lines = height / std::max(1, lineAdvance);
    sint32 low = 20, high = 4000;
    while (low <= high) {
      const sint32 mid = (low + high) / 2;
      bool overflow = false;
      if (CountLines(t, mid, false, &overflow) > lines || overflow) {
        low = mid + 1;
      } else {
        if (low == high) return low;
        high = mid;
      }
    }
    return 0;
  }

  // A UTF-8 string cut to a width with "..." (the string itself when it fits).
  std::string Truncate(const std::string& text, sint32 width) {
    cText t;
    t.bytes.assign(text.begin(), text.end());
    const cText dots{kJQEncodingUTF8, {'.', '.', '.'}, {}};
    const sint32 dotsWidth = MeasureSource(dots, 0, 3);
    if (MeasureSource(t, 0, t.Length()) <= width) return text;
    if (dotsWidth >= width) return "";
    sint32 ignored = 0;
    sint32 keep = CharsInWidth(t, width - dotsWidth, &ignored);
    while (keep > 0 && text[size_t(keep - 1)] == ' ') --keep;
    return text.substr(0, size_t(keep)) + "...";
  }

  // A UTF-8 string wrapped into a rectangle: the lines that fit, the last one
  // cut for "...", and "..." once at the end when text was left out.
  std::string Wrap(const std::string& text, sint32 width, sint32 height, sint32 lineAdvance) {
    cText t;
    t.bytes.assign(text.begin(), text.end());
    const sint32 lines = height / std::max(1, lineAdvance);
    const cText dots{kJQEncodingUTF8, {'.', '.', '.'}, {}};
    const sint32 dotsWidth = MeasureSource(dots, 0, 3);
    std::string out;
    sint32 at = 0;
    bool lastCut = false;
    for (sint32 line = 0; line < lines && at < t.Length(); ++line) {
      const sint32 k = Fit(t, at, width - 8, 2, nullptr);
      if (k <= 0) break;
      std::string piece = text.substr(size_t(at), size_t(k));
      at += k;
      if (line == lines - 1) {
        // With text after it the last line gives up its line end to the suffix.
        if (at < t.Length())
          while (!piece.empty() && LineEnd(uint8(piece.back()))) piece.pop_back();
        const std::string whole = piece;
        piece = Truncate(piece, width - 4 * dotsWidth);
        lastCut = piece != whole;
      }
      out += piece;
    }
    if (at < t.Length() || lastCut) {
      if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0) out.resize(out.size() - 3);
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "...";
    }
    return out;
  }

  // The box for a text: false (and an empty box) when nothing fits.
  bool AutoSizeBox(const cText& t, cJQDrawRect* r, sint32 preferred, sint32 maximum, sint32 maxHeight,
                   sint32 b, sint32 a) {
    maxHeight = std::max(maxHeight, b);
    if (preferred == -1) preferred = 12 * a;
    if (maximum == -1) maximum = 32 * a;
    if (preferred >= maximum) maximum = 2 * preferred;
    maximum = std::max(maximum, 1);
    const cShaped s = Shape(Decode(t, 0, t.Length()).units);
    const bool lf = std::find(s.units.begin(), s.units.end(), kLF) != s.units.end();
    const sint32 d = Measure(s.units, 0, sint32(s.units.size()));
    sint32 w = -1, h = 0;
    if (!lf && d < preferred) {
      w = d, h = b;
    } else if (sint32 two = 0; !lf && d < 2 * preferred && (two = MinWidthForHeight(t, 2 * b, b)) != 0 &&
                               two < maximum && 2 * b <= maxHeight) {
      w = two, h = 2 * b;
    } else if (!lf && d < maximum) {
      w = d, h = b;
    } else {
      for (sint32 i = lf ? 1 : d / maximum + 1; i * b <= maxHeight; ++i) {
        const sint32 m = MinWidthForHeight(t, i * b, b);
        if (m != 0 && m < maximum) {
          w = m, h = i * b;
          break;
        }
      }
    }
    r->right = r->left + std::max(w, 0);
    r->bottom = r->top + (w < 0 ? 0 : h);
    return w >= 0;
  }

  // The longest prefix, by whole characters, not wider than the width. The
  // walk ends at the first prefix that is wider: with a negative character
  // spacing a longer prefix may measure less again, and is not taken.
  sint32 CharsInWidth(const cText& t, sint32 width, sint32* outWidth) {
    sint32 best = 0, bestWidth = 0;
    for (sint32 at = 0; at < t.Length();) {
      at += t.encoding == kJQEncodingUTF16
                ? 1
                : std::max<sint32>(1, JQCharByteLength(t.At(at), t.Length() - at, t.encoding));
      at = std::min(at, t.Length());
      const sint32 w = MeasureSource(t, 0, at);
      if (w > width) break;
      best = at, bestWidth = w;
    }
    *outWidth = bestWidth;
    return best;
  }

 private:
  cJQFont* mpFont;
  std::map<uint16, sint32> mAdvances;
};

// ---- seeded texts ----

// Code points of a random text of one kind.
std::vector<uint32> RandomCodePoints(std::mt19937& rng, sint32 kind) {
  static const uint32 kThai[] = {0x0E01, 0x0E0D, 0x0E1B, 0x0E1D, 0x0E1F, 0x0E2C, 0x0E2D, 0x0E23, 0x0E40,
                                 0x0E41, 0x0E44, 0x0E30, 0x0E32, 0x0E33, 0x0E31, 0x0E34, 0x0E35, 0x0E36,
                                 0x0E37, 0x0E38, 0x0E39, 0x0E3A, 0x0E47, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B,
                                 0x0E4C, 0x0E4D, 0x0E4E, 0x0E46, 0x0E2F, 0x0E51, 0x0E24, 0x0E45};
  static const uint32 kThaiMarks[] = {0x0E31, 0x0E34, 0x0E37, 0x0E38, 0x0E39, 0x0E47, 0x0E48,
                                      0x0E49, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E33, 0x0E3A};
  static const uint32 kLatin1[] = {0xE9, 0xFF, 0xA0, 0xDF, 0xC0, 0xB5, 0xD7};
  static const uint32 kBlanks[] = {0x20, 0x20, 0x20, 0x2002, 0x2003, 0x2009, 0x200B, 0x09};
  std::vector<uint32> out;
  auto word = [&](sint32 len, sint32 script) {
    for (sint32 i = 0; i < len; ++i) {
      if (script == 0) out.push_back(uint32('a' + rng() % 26) - (rng() % 5 == 0 ? 32 : 0));
      else if (script == 1) out.push_back(kLatin1[rng() % std::size(kLatin1)]);
      else out.push_back(kThai[rng() % std::size(kThai)]);
    }
  };
  auto separator = [&]() {
    switch (rng() % 9) {
      case 0: out.push_back(kLF); break;
      case 1: out.push_back(kCR), out.push_back(kLF); break;
      case 2: out.push_back(kCR); break;
      case 3: out.push_back(kBlanks[rng() % std::size(kBlanks)]); break;
      case 4: out.push_back(0x20), out.push_back(0x20), out.push_back(kLF); break;
      case 5: out.push_back(rng() % 4 == 0 ? 0 : '-'); break;  // sometimes U+0000
      default: out.push_back(0x20); break;
    }
  };
  static const uint32 kJapanese[] = {0x3042, 0x30A2, 0x30C3, 0x65E5, 0x672C, 0xFF71, 0x3001, 0x3002, 0x300C, 0x300D};
  switch (kind) {
    case 6:  // Japanese with ASCII (double-byte code page 932)
      for (sint32 i = 1 + sint32(rng() % 40); i > 0; --i) {
        const sint32 r = sint32(rng() % 10);
        if (r < 6) out.push_back(kJapanese[rng() % std::size(kJapanese)]);
        else if (r < 8) word(1 + sint32(rng() % 5), 0);
        else separator();
      }
      if (rng() % 4 == 0) out.insert(out.end(), out.begin(), out.end());
      return out;
    case 0: return out;  // empty
    case 1:              // blanks only
      for (sint32 i = sint32(rng() % 8); i >= 0; --i) out.push_back(kBlanks[rng() % 7]);
      return out;
    case 2:  // line ends only
      for (sint32 i = sint32(rng() % 6); i >= 0; --i) out.push_back(rng() % 3 == 0 ? kCR : kLF);
      return out;
    case 3:  // Thai, with marks at the start and after each other
      for (sint32 i = sint32(rng() % 4); i > 0; --i) out.push_back(kThaiMarks[rng() % std::size(kThaiMarks)]);
      for (sint32 i = 1 + sint32(rng() % 5); i > 0; --i) {
        word(1 + sint32(rng() % 12), 2);
        if (rng() % 3 == 0) separator();
      }
      return out;
    default: {  // mixed, sometimes long
      const sint32 pieces = kind == 5 ? 60 + sint32(rng() % 80) : 1 + sint32(rng() % 12);
      for (sint32 i = 0; i < pieces; ++i) {
        const sint32 r = sint32(rng() % 20);
        if (r < 8) word(1 + sint32(rng() % 8), 0);
        else if (r < 10) word(1 + sint32(rng() % 5), 1);
        else if (r < 13) word(1 + sint32(rng() % 9), 2);
        else if (r == 13) word(30 + sint32(rng() % 40), rng() % 2 == 0 ? 0 : 2);  // longer than most widths
        else if (r == 14) out.push_back(0x1F600);
        else if (r == 15) out.push_back(kThaiMarks[rng() % std::size(kThaiMarks)]);
        else separator();
      }
      return out;
    }
  }
}

// The code points in an encoding; false when one has no form there. `bad`
// adds a malformed UTF-8 sequence or a lone surrogate.
bool Encode(const std::vector<uint32>& cps, sint32 encoding, std::mt19937& rng, bool bad, cText* t) {
  t->encoding = encoding;
  const size_t badAt = cps.empty() ? 0 : rng() % (cps.size() + 1);
  for (size_t i = 0; i <= cps.size(); ++i) {
    if (bad && i == badAt) {
      if (encoding == kJQEncodingUTF16) {
        t->wide += char16_t(rng() % 2 ? 0xD83D : 0xDE00);
      } else if (encoding == kJQEncodingUTF8) {
        static const std::vector<uint8> kBad[] = {{0xFF}, {0x80}, {0xC3}, {0xE0, 0x80, 0x80}, {0xED, 0xA0, 0x80}};
        const auto& b = kBad[rng() % std::size(kBad)];
        t->bytes.insert(t->bytes.end(), b.begin(), b.end());
      }
    }
    if (i == cps.size()) break;
    const uint32 cp = cps[i];
    if (encoding == kJQEncodingUTF16) {
      if (cp >= 0x10000) {
        t->wide += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        t->wide += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        t->wide += char16_t(cp);
      }
    } else if (encoding == 932) {
      if (cp >= 0x80 && !(cp >= 0x3000 && cp <= 0x9FFF) && !(cp >= 0xFF61 && cp <= 0xFF9F)) return false;
      const uint16 unit = uint16(cp);
      uint8 bytes[4];
      sint32 produced = sint32(sizeof bytes);
      if (JQConvertText(&unit, 1, kJQEncodingUTF16, bytes, &produced, 932) != 1 || produced <= 0) return false;
      t->bytes.insert(t->bytes.end(), bytes, bytes + produced);
    } else if (encoding == 1252) {
      if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) t->bytes.push_back(uint8(cp));
      else return false;
    } else if (encoding == 874) {
      if (cp < 0x80) t->bytes.push_back(uint8(cp));
      else if (cp >= 0x0E01 && cp <= 0x0E5B) t->bytes.push_back(uint8(0xA1 + (cp - 0x0E01)));
      else return false;
    } else if (cp < 0x80) {
      t->bytes.push_back(uint8(cp));
    } else if (cp < 0x800) {
      t->bytes.push_back(uint8(0xC0 | cp >> 6)), t->bytes.push_back(uint8(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      t->bytes.push_back(uint8(0xE0 | cp >> 12)), t->bytes.push_back(uint8(0x80 | (cp >> 6 & 0x3F)));
      t->bytes.push_back(uint8(0x80 | (cp & 0x3F)));
    } else {
      t->bytes.push_back(uint8(0xF0 | cp >> 18)), t->bytes.push_back(uint8(0x80 | (cp >> 12 & 0x3F)));
      t->bytes.push_back(uint8(0x80 | (cp >> 6 & 0x3F))), t->bytes.push_back(uint8(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

std::string Describe(const cText& t) {
  std::string s = "encoding " + std::to_string(t.encoding) + ":";
  char buffer[8];
  for (sint32 i = 0; i < t.Length(); ++i) {
    std::snprintf(buffer, sizeof buffer, " %X", unsigned(t.Unit(i)));
    s += buffer;
  }
  return s;
}

// ---- a renderer that keeps the runs it is given ----

struct cRun {
  sint32 left, top;
  uint32 code;
  bool operator==(const cRun& o) const { return left == o.left && top == o.top && code == o.code; }
};

class cRecorder final : public cIJQGlyphRenderer {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQGlyphRenderer) return false;
    *out = static_cast<cIJQGlyphRenderer*>(this);
    return true;
  }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool AttachFont(cIJQFont*) override { return true; }
  bool DetachFont(cIJQFont*) override { return true; }
  bool BeginGlyphs(cIJQFont*, cIJQDrawSurface*, sint32) override { return true; }
  bool EndGlyphs(cIJQFont*, cIJQDrawSurface*, sint32) override { return true; }
  bool DrawGlyphs(cIJQFont*, cIJQDrawSurface*, const cJQGlyphRun* runs, sint32 count, sint32, const uint32*,
                  const cJQDrawRect*) override {
    for (sint32 i = 0; i < count; ++i) runs_.push_back({runs[i].left, runs[i].top, runs[i].code});
    return true;
  }
  std::vector<cRun> runs_;
};

class cFontLayoutModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { modelPath_ = new std::string(WriteModelFont()); }
  static void TearDownTestSuite() {
    std::remove(modelPath_->c_str());
    delete modelPath_;
  }

  struct cSetting {
    bool model;  // the model font, else DejaVu Sans
    sint32 size;
    sint32 spacing;
  };

  void Use(const cSetting& s) {
    if (font_) {
      font_->SetGlyphRenderer(nullptr);
      font_->Release();
    }
    font_ = new cJQFont();
    font_->AddRef();
    font_->SetFilePath(cJQString(s.model ? modelPath_->c_str() : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    font_->SetSize(s.size);
    ASSERT_TRUE(font_->Open());
    font_->SetSpacing(s.spacing, 0);
    font_->SetGlyphRenderer(&recorder_);
    model_ = std::make_unique<cModel>(font_);
  }
  void TearDown() override {
    if (font_) {
      font_->SetGlyphRenderer(nullptr);
      font_->Release();
    }
  }

  // Every seeded text in every encoding that can hold it, under every setting.
  template <typename Check>
  void ForTexts(sint32 count, Check check) {
    static const cSetting kSettings[] = {{true, 16, 0}, {true, 16, 3}, {true, 11, -3}, {false, 13, 1}};
    std::mt19937 rng(20261221);
    for (const cSetting& setting : kSettings) {
      Use(setting);
      if (HasFatalFailure()) return;
      SCOPED_TRACE(std::string(setting.model ? "model font" : "DejaVu Sans") + " spacing " +
                   std::to_string(setting.spacing));
      for (sint32 c = 0; c < count && !HasFatalFailure(); ++c) {
        // The first dozen: each kind twice; then mostly Thai, mixed and long, some Japanese.
        const sint32 kind = c < 12 ? c % 6 : 3 + sint32(rng() % 3);
        const std::vector<uint32> cps = RandomCodePoints(rng, rng() % 6 == 0 ? 6 : kind);
        for (sint32 encoding : {sint32(kJQEncodingUTF8), sint32(kJQEncodingUTF16), 874, 1252, 932}) {
          cText t;
          const bool bad = (encoding == kJQEncodingUTF8 || encoding == kJQEncodingUTF16) && rng() % 10 == 0;
          if (!Encode(cps, encoding, rng, bad, &t)) continue;
          font_->SetTextEncoding(encoding);
          SCOPED_TRACE(Describe(t));
          check(t, rng);
        }
      }
    }
  }

  sint32 RandomWidth(std::mt19937& rng) {
    switch (rng() % 11) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 1 << 30;
      case 3: return -5;
      default: return sint32(rng() % 200);
    }
  }

  static std::string* modelPath_;
  cRecorder recorder_;
  cJQFont* font_ = nullptr;
  std::unique_ptr<cModel> model_;
};

std::string* cFontLayoutModel::modelPath_ = nullptr;

// The model's own decoding agrees with the conversion routine, and its Thai
// forms with the font's, for every text.
TEST_F(cFontLayoutModel, ConvertsAndShapesAsTheModel) {
  ForTexts(150, [&](const cText& t, std::mt19937&) {
    const cDecoded d = Decode(t, 0, t.Length());
    if (t.encoding != kJQEncodingUTF16 && t.Length() > 0) {
      std::vector<uint16> converted(size_t(t.Length()) + 1);
      sint32 produced = sint32(converted.size());
      const sint32 consumed =
          JQConvertText(t.At(0), t.Length(), t.encoding, converted.data(), &produced, kJQEncodingUTF16);
      converted.resize(size_t(std::max(produced, 0)));
      ASSERT_EQ(converted, d.units) << "the model decodes otherwise than the conversion";
      ASSERT_EQ(consumed, d.source.back());
    }
    EXPECT_EQ(font_->ConvertedText(t.At(0), t.Length()), Shape(d.units).units);
  });
}

// The width of every prefix, the trimmed width and count, and the longest
// prefix in a width.
TEST_F(cFontLayoutModel, MeasuresAsTheModel) {
  ForTexts(150, [&](const cText& t, std::mt19937& rng) {
    const sint32 n = t.Length();
    for (sint32 end = 0; end <= std::min(n, 80); ++end) {
      ASSERT_EQ(font_->MeasureText(t.At(0), end), model_->MeasureSource(t, 0, end)) << "prefix " << end;
    }
    const cDecoded d = Decode(t, 0, n);
    if (!d.units.empty()) {
      EXPECT_EQ(font_->GetCharAdvance(t.At(0), n), model_->Advance(d.units[0]));
    }
    sint32 units = -1, expectedUnits = -2;
    const sint32 trimmed = font_->MeasureTrimmed(t.At(0), n, &units);
    EXPECT_EQ(trimmed, model_->MeasureTrimmed(t, 0, n, &expectedUnits));
    EXPECT_EQ(units, expectedUnits);
    for (sint32 i = 0; i < 3; ++i) {
      const sint32 width = RandomWidth(rng);
      sint32 out = -1, expectedOut = -2;
      EXPECT_EQ(font_->CharsInWidth(t.At(0), n, width, &out), model_->CharsInWidth(t, width, &expectedOut))
          << "width " << width;
      EXPECT_EQ(out, expectedOut) << "width " << width;
    }
  });
}

// Every line of a text, fitted from where the previous one ended, in every
// mode, and the line counts with their overflow flag.
TEST_F(cFontLayoutModel, FitsAndCountsLinesAsTheModel) {
  ForTexts(200, [&](const cText& t, std::mt19937& rng) {
    const sint32 width = RandomWidth(rng);
    for (sint32 mode : {0, 1, 2}) {
      SCOPED_TRACE("width " + std::to_string(width) + " mode " + std::to_string(mode));
      sint32 at = 0;
      while (at < t.Length()) {
        sint32 out = -1, expectedOut = -2;
        const sint32 k = font_->FitText(t.At(at), t.Length() - at, width, &out, mode);
        const sint32 expected = model_->Fit(t, at, width, mode, &expectedOut);
        ASSERT_EQ(k, expected) << "line at " << at;
        EXPECT_EQ(out, expectedOut) << "line at " << at;
        if (k <= 0) break;
        at += k;
      }
    }
    for (bool breakLong : {false, true}) {
      bool overflow = false, expectedOverflow = true;
      EXPECT_EQ(font_->CountLines(t.At(0), t.Length(), width, breakLong, &overflow),
                model_->CountLines(t, width, breakLong, &expectedOverflow))
          << "width " << width << (breakLong ? " breaking words" : "");
      EXPECT_EQ(overflow, expectedOverflow) << "width " << width;
    }
  });
}

// The narrowest width for a height, on the shorter texts (the search counts
// lines a dozen times).
TEST_F(cFontLayoutModel, FindsTheNarrowestWidthAsTheModel) {
  ForTexts(60, [&](const cText& t, std::mt19937& rng) {
    if (t.Length() > 120) return;
    const sint32 b = font_->GetLineAdvance();
    const sint32 height = sint32(rng() % 5) * b + sint32(rng() % 3) * (b / 2);
    EXPECT_EQ(font_->MinWidthForHeight(t.At(0), t.Length(), height), model_->MinWidthForHeight(t, height, b))
        << "height " << height;
  });
}

// A drawn box: each line of the model, drawn by itself at the x of its
// alignment and the y of its row, gives the same glyph runs as the box; the
// pen ends after the last line.
TEST_F(cFontLayoutModel, DrawsBoxLinesWhereTheModelPutsThem) {
  auto surface = nFontTest::cTestSurface::Make(8, 8, kPixelFormatA8R8G8B8);
  ForTexts(120, [&](const cText& source, std::mt19937& rng) {
    if (source.encoding != kJQEncodingUTF16) return;
    const cText& t = source;
    const sint32 b = font_->GetLineAdvance();
    const sint32 left = sint32(rng() % 7), top = sint32(rng() % 5);
    const sint32 width = RandomWidth(rng) % 300, rows = sint32(rng() % 6);
    const cJQDrawRect rect{left, top, left + width, top + rows * b + sint32(rng() % 2) * (b / 2)};
    for (sint32 alignment : {kFontAlignLeft, kFontAlignCentre, kFontAlignRight}) {
      SCOPED_TRACE("box " + std::to_string(width) + " x " + std::to_string(rect.bottom - top) + " alignment " +
                   std::to_string(alignment));
      std::vector<cRun> expected;
      cJQDrawPoint expectedPen{rect.left, rect.top};
      sint32 at = 0;
      for (sint32 y = rect.top; y < rect.bottom && at < t.Length(); y += std::max(1, b)) {
        const sint32 k = model_->Fit(t, at, width, 2, nullptr);
        if (k <= 0) break;
        sint32 visible = k;
        while (visible > 0 && (LineEnd(t.Unit(at + visible - 1)) || Blank(t.Unit(at + visible - 1)))) --visible;
        const sint32 w = model_->MeasureSource(t, at, at + visible);
        const sint32 x = alignment == kFontAlignLeft     ? rect.left
                         : alignment == kFontAlignCentre ? rect.left + width / 2 - w / 2
                                                         : rect.right - w;
        recorder_.runs_.clear();
        if (visible > 0)
          font_->DrawText(surface.get(), x, y, t.At(at), visible, 0xFFFFFFFF, kFontNoColor, nullptr, nullptr);
        expected.insert(expected.end(), recorder_.runs_.begin(), recorder_.runs_.end());
        expectedPen = {x + w, y};
        at += k;
      }
      recorder_.runs_.clear();
      cJQDrawPoint pen{-1, -1};
      // The box takes UTF-16 whatever the font's encoding, and leaves that as it was.
      font_->SetTextEncoding(kJQEncodingUTF8);
      EXPECT_TRUE(font_->DrawTextBox(surface.get(), rect, reinterpret_cast<const uint16*>(t.wide.data()),
                                     t.Length(), alignment, 0xFFFFFFFF, kFontNoColor, nullptr, &pen));
      sint32 encoding = 0;
      font_->GetTextEncoding(&encoding);
      EXPECT_EQ(encoding, kJQEncodingUTF8);
      font_->SetTextEncoding(kJQEncodingUTF16);
      ASSERT_EQ(recorder_.runs_.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(recorder_.runs_[i] == expected[i])
            << "run " << i << " at " << recorder_.runs_[i].left << "," << recorder_.runs_[i].top << " code "
            << recorder_.runs_[i].code << ", expected " << expected[i].left << "," << expected[i].top << " code "
            << expected[i].code;
      }
      // An empty text draws no line and leaves the pen as it was.
      if (t.Length() == 0) expectedPen = {-1, -1};
      EXPECT_EQ(pen.x, expectedPen.x);
      EXPECT_EQ(pen.y, expectedPen.y);
    }
  });
}

// Box sizing and rectangle layout, on the shorter texts.
TEST_F(cFontLayoutModel, SizesBoxesAsTheModel) {
  ForTexts(50, [&](const cText& t, std::mt19937& rng) {
    if (t.Length() > 100) return;
    const sint32 b = font_->GetLineAdvance();
    const char16_t a16 = u'a';
    sint32 saved = 0;
    font_->GetTextEncoding(&saved);
    font_->SetTextEncoding(kJQEncodingUTF16);
    const sint32 a = font_->GetGlyphWidth(&a16, 1);
    font_->SetTextEncoding(saved);
    static const sint32 kWidths[] = {-1, 0, 10, 40, 90, 200};
    const sint32 preferred = kWidths[rng() % std::size(kWidths)], maximum = kWidths[rng() % std::size(kWidths)];
    const sint32 maxHeight = sint32(rng() % 8) * b;
    SCOPED_TRACE("preferred " + std::to_string(preferred) + " maximum " + std::to_string(maximum) + " height " +
                 std::to_string(maxHeight));
    cJQDrawRect got{3, 4, 0, 0}, expected{3, 4, 0, 0};
    EXPECT_EQ(font_->AutoSizeBox(t.At(0), t.Length(), &got, preferred, maximum, maxHeight),
              model_->AutoSizeBox(t, &expected, preferred, maximum, maxHeight, b, a));
    EXPECT_EQ(got.right, expected.right);
    EXPECT_EQ(got.bottom, expected.bottom);

    const sint32 width = sint32(rng() % 150);
    cJQDrawRect fixed{2, 3, 2 + width, 3};
    bool overflow = false;
    const sint32 lines = t.Length() == 0 ? 1 : model_->CountLines(t, width, true, &overflow);
    font_->LayoutRect(t.At(0), t.Length(), &fixed, true, true);
    EXPECT_EQ(fixed.bottom, 3 + b * lines) << "wrapped at " << width;
    cJQDrawRect tall{2, 3, 2, 3 + width};
    font_->LayoutRect(t.At(0), t.Length(), &tall, true, false);
    EXPECT_EQ(tall.right, 2 + (t.Length() == 0 ? 0 : model_->MinWidthForHeight(t, width, b))) << "height " << width;
    cJQDrawRect line{2, 3, 0, 0};
    font_->LayoutRect(t.At(0), t.Length(), &line, false, false);
    EXPECT_EQ(line.right, 2 + model_->MeasureSource(t, 0, t.Length()));
    EXPECT_EQ(line.bottom, 3 + b);
  });
}

// Cutting a string to a width with a suffix, and wrapping it into a rectangle.
TEST_F(cFontLayoutModel, TruncatesAsTheModel) {
  const cJQString suffix("...");
  ForTexts(150, [&](const cText& t, std::mt19937& rng) {
    if (t.encoding != kJQEncodingUTF8) return;
    const sint32 width = RandomWidth(rng) % 400;
    cJQString s;
    s.AssignChars(reinterpret_cast<const char*>(t.bytes.data()), uint32(t.bytes.size()));
    EXPECT_EQ(font_->TruncateToWidth(&s, &suffix, cJQDrawRect{5, 0, 5 + width, 20}, false), t.Length());
    const std::string expected = model_->Truncate(std::string(t.bytes.begin(), t.bytes.end()), width);
    EXPECT_EQ(std::string(s.Data(), s.Length()), expected) << "width " << width;

    const sint32 b = font_->GetLineAdvance();
    const sint32 height = sint32(rng() % 5) * b + sint32(rng() % 2) * (b / 2);
    cJQString m;
    m.AssignChars(reinterpret_cast<const char*>(t.bytes.data()), uint32(t.bytes.size()));
    EXPECT_EQ(font_->TruncateToWidth(&m, &suffix, cJQDrawRect{5, 2, 5 + width, 2 + height}, true), t.Length());
    EXPECT_EQ(std::string(m.Data(), m.Length()),
              model_->Wrap(std::string(t.bytes.begin(), t.bytes.end()), width, height, b))
        << "wrapped in " << width << " x " << height;
  });
}

// A text without blanks breaks at its hyphens once a part fits the width, but
// is one line (too wide) at any narrower width, where no part fits and the
// first word goes whole. More lines than at the narrowest width still give a
// box: three lines of two parts each.
TEST_F(cFontLayoutModel, SizesABoxWithMoreLinesThanAtTheNarrowestWidth) {
  Use({true, 16, 0});
  const std::string text = "abcd-abcd-abcd-abcd-abcd-abcd";
  const sint32 n = sint32(text.size());
  const sint32 b = font_->GetLineAdvance();
  const sint32 twoParts = font_->MeasureText("abcd-abcd-", 10);
  ASSERT_GT(font_->MeasureText("abcd-", 5), 20) << "one part is wider than the narrowest width";
  bool overflow = false;
  ASSERT_EQ(font_->CountLines(text.data(), n, 20, false, &overflow), 1);
  ASSERT_TRUE(overflow);
  const sint32 three = font_->MinWidthForHeight(text.data(), n, 3 * b);
  ASSERT_GT(three, 0);
  ASSERT_LE(three, twoParts);
  cJQDrawRect r{7, 9, 0, 0};
  EXPECT_TRUE(font_->AutoSizeBox(text.data(), n, &r, 10, twoParts + 5, 5 * b));
  EXPECT_EQ(r.right, 7 + three);
  EXPECT_EQ(r.bottom, 9 + 3 * b);
}

// The model font's advances are its own (64 font units to the pixel at 16
// pixels) plus the character spacing; a character without a glyph, and a line
// end, advances as the space. On these numbers: marks at the start of a text,
// marks in their shifted forms, SARA AM and YO YING without its tail.
TEST_F(cFontLayoutModel, MeasuresTheModelFontsOwnAdvances) {
  Use({true, 16, 2});
  font_->SetTextEncoding(kJQEncodingUTF16);
  const std::vector<uint16> codes = {0x20, 'a', 'W', 0xE9, 0xFF, 0x0E01, 0x0E48, 0x0E4D, 0x0E32, 0x2003, 0xF70A, 0xF70F, 0xF711};
  for (uint16 c : codes) EXPECT_EQ(font_->GetCharAdvance(&c, 1), ModelAdvance(c) / 64 + 2) << std::hex << c;
  for (uint16 c : {uint16(0x4E2D), uint16(kLF), uint16(0xD83D)})
    EXPECT_EQ(font_->GetCharAdvance(&c, 1), ModelAdvance(0x20) / 64 + 2) << std::hex << c;
  auto px = [](uint16 c) { return sint32(ModelAdvance(c) / 64 + 2); };
  struct cCase {
    std::u16string text;
    sint32 width;
  } const cases[] = {
      {u"\u0E48\u0E01", px(0xF70A) + px(0x0E01)},             // a tone mark alone starts the text
      {u"\u0E34\u0E48\u0E01", px(0x0E34) + px(0x0E01)},        // an upper vowel and tone mark start it
      {u"\u0E01\u0E48\u0E33", px(0x0E01) + px(0x0E32)},        // SARA AM: NIKHAHIT joins the cluster
      {u"\u0E0D\u0E38\u0E01", px(0xF70F) + px(0x0E01)},        // YO YING without its tail is a base
      {u"\u0E01\u0E34\u0E48\u0E49", px(0x0E01) + px(0xF70B)},  // a third mark is a cluster of its own
      {u"\u0E1B\u0E34\u0E48", px(0x0E1B)},
  };
  for (const cCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint16>(c.text.begin(), c.text.end())));
    EXPECT_EQ(font_->MeasureText(c.text.data(), sint32(c.text.size())), c.width);
  }
}

// Code pages by their test characters, on a font that has Latin-1 and Thai
// (and the Thai display forms) but no Central European, Cyrillic, Greek, CJK,
// Hebrew or Arabic letters; glyph checks on the converted text.
TEST_F(cFontLayoutModel, ChecksCodePagesAndGlyphsOfTheModelFont) {
  Use({true, 16, 0});
  struct cCase {
    sint32 codePage;
    bool supported;
  } const cases[] = {{0, true},     {1252, true},  {874, true},   {932, false},  {936, false}, {949, false},
                     {950, false},  {1250, false}, {1251, false}, {1253, false}, {1254, false}, {1255, false},
                     {1256, false}, {1257, false}, {8, true},     {16, true},    {437, true}};
  for (const cCase& c : cases) EXPECT_EQ(font_->SupportsCodePage(c.codePage), c.supported) << c.codePage;
  font_->SetTextEncoding(kJQEncodingUTF16);
  struct cGlyphs {
    std::u16string text;
    bool all;
  } const texts[] = {
      {u"", true},
      {u"aé ก่ำ", true},  // Thai shaped to forms the font has
      {u"ปิ่", true},
      {u"ab中", false},
      {u"ก😀", false},
  };
  for (const cGlyphs& g : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint16>(g.text.begin(), g.text.end())));
    EXPECT_EQ(font_->HasGlyphs(g.text.data(), sint32(g.text.size())), g.all);
    EXPECT_TRUE(font_->PreloadGlyphs(g.text.data(), sint32(g.text.size())));
  }
}

}  // namespace nFontLayoutModel
