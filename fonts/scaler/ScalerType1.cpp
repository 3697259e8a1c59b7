/*
 * Turns a Type 1 font program read from a stream into a record of offsets and values, and draws
 * its glyphs by interpreting their charstrings. ScalerNewType1Font decrypts the eexec section in
 * place, indexes charstrings and subroutines by offset, decrypts those strings in a second pass,
 * then reads hint values and metrics. The order matters: lenIV has to be known before the second
 * pass, and glyphs can be drawn only after it, as the ascent and descent fallbacks do.
 * ScalerType1LoadGlyph runs one charstring on a cRun and gives back an outline or, for an accented
 * character, a composite record. Names and programs stay in the text buffer, which must live as
 * long as the font.
 */
#include "fonts/scaler/ScalerType1.h"

#include <algorithm>
#include <cstring>

#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerGlyphNames.h"

namespace {

constexpr uint16 kEexecKey = 55665;
constexpr uint16 kCharstringKey = 4330;
// The glyph's own program runs at depth 0, so ten levels of subroutines can be active below it; a
// deeper call is skipped and the calling program goes on.
constexpr sint32 kMaxSubrDepth = 10;
constexpr sint32 kOperatorBudget = 200000;  // per glyph, across every subroutine call

bool IsHex(uint8 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Expects a digit that IsHex accepts. The 0x20 bit folds upper case onto lower: 'B' (0x42) becomes
// 'b' (0x62), giving 1 + 10 = 11.
uint8 HexValue(uint8 c) { return c <= '9' ? uint8(c - '0') : uint8((c | 0x20) - 'a' + 10); }
bool IsBlank(uint8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Offset of key inside [from, to), or to when absent.
uint32 Find(const uint8* text, uint32 from, uint32 to, const char* key) {
  const uint32 n = uint32(std::strlen(key));
  if (to < n) return to;
  // A match has to lie wholly inside the range, so a key cut off by to counts as absent. Callers
  // detect a miss by comparing the result with the same to they passed.
  for (uint32 i = from; i + n <= to; ++i)
    if (text[i] == uint8(key[0]) && std::memcmp(text + i, key, n) == 0) return i;
  return to;
}

// The decimal number that ends just before offset end (0 when none).
uint32 NumberBefore(const uint8* text, uint32 start, uint32 end) {
  // At most ten digits are taken, which 64 bits hold; 9999999999 is then capped to 0xFFFFFFFF
  // instead of wrapping to a smaller length that could pass the callers' bounds checks.
  uint32 b = end;
  while (b > start && end - b < 10 && text[b - 1] >= '0' && text[b - 1] <= '9') --b;
  uint64 v = 0;
  for (uint32 i = b; i < end; ++i) v = v * 10 + uint32(text[i] - '0');
  return uint32(std::min<uint64>(v, 0xFFFFFFFFu));
}

// True when the four bytes ending at p (exclusive) read " RD " or " -| ".
bool IsStringMark(const uint8* p) {
  // Looks back four bytes from p, so at least four must lie before it in the buffer.
  return p[-4] == ' ' && p[-1] == ' ' && ((p[-3] == 'R' && p[-2] == 'D') || (p[-3] == '-' && p[-2] == '|'));
}

// Decrypts the eexec section in place (the eexec layer only); answers the end
// of the plain text. In hexadecimal form each pair of digits gives one byte,
// written from the start of the section onward.
uint32 DecryptSection(uint8* text, uint32 start, uint32 end) {
  // Four hexadecimal digits at the start select the text form; anything else, a section shorter
  // than four bytes included, is taken as binary and keeps its length.
  const bool hex = end - start >= 4 && IsHex(text[start]) && IsHex(text[start + 1]) && IsHex(text[start + 2]) &&
                   IsHex(text[start + 3]);
  if (!hex) {
    ScalerType1Decrypt(text + start, end - start, kEexecKey);
    return end;
  }
  uint16 r = kEexecKey;
  // Two digits make one byte, so write cannot overtake read and the section can be decrypted over
  // itself. The end answered becomes searchLength; what lies past it is no longer font text.
  uint32 read = start, write = start;
  while (true) {
    uint8 digits[2];
    int got = 0;
    while (got < 2 && read < end) {
      const uint8 d = text[read++];
      if (IsBlank(d)) continue;
      // A character that is neither blank nor digit ends the section: read jumps to the end, a
      // lone digit before it is dropped, and the outer loop stops.
      if (!IsHex(d)) {
        read = end;
        break;
      }
      digits[got++] = d;
    }
    if (got < 2) break;
    const uint8 c = uint8(HexValue(digits[0]) << 4 | HexValue(digits[1]));
    text[write++] = uint8(c ^ (r >> 8));
    r = uint16((c + r) * 52845u + 22719u);
  }
  return write;
}

// Walks the plain section as the eexec pass reads it: wherever the last four
// bytes read blank, "RD", blank or blank, "-|", blank, the number before them
// is the length of a binary string (a charstring or a subroutine), which is
// skipped, and, unless the font's charstrings are plain (lenIV -1), decrypted
// in place with the charstring layer. A length past the data raises 10025.
void DecryptStrings(cScalerMemory* memory, uint8* text, uint32 start, uint32 end, bool decrypt) {
  // i is the last byte of a possible mark, so start + 3 is the first position that has four bytes
  // to test.
  for (uint32 i = start + 3; i < end; ++i) {
    if (!IsStringMark(text + i + 1)) continue;
    const uint32 n = NumberBefore(text, start, i - 3);
    const uint32 at = i + 1;
    if (n > end - at) ScalerRaise(memory, kScalerErrBadData);
    if (decrypt) ScalerType1Decrypt(text + at, n, kCharstringKey);
    // Steps over the binary bytes, where a chance mark would be misread. With a mark ending at i =
    // 100 and n = 20 the string is bytes 101 to 120; i becomes 120 and the loop goes on at 121.
    i += n;
  }
}

// Searches only the text ahead of "/CharStrings ", so charStringsAt must be set first. The keys
// passed in end with a blank, which keeps a longer key with the same beginning from matching. The
// fallback is used only when the key is absent.
sint32 ReadIntAfter(const cScalerType1Font* f, const char* key, sint32 fallback) {
  const uint32 at = Find(f->text, 0, f->charStringsAt, key);
  if (at >= f->charStringsAt) return fallback;
  const char* p = reinterpret_cast<const char*>(f->text) + at + std::strlen(key);
  const char* end = reinterpret_cast<const char*>(f->text) + f->searchLength;
  return ScalerReadInteger(p, end);
}

// Works like ReadIntAfter, but the value is a 16.16 real and the fallback must be given in that
// form too.
sint32 ReadRealAfter(const cScalerType1Font* f, const char* key, sint32 fallback) {
  const uint32 at = Find(f->text, 0, f->charStringsAt, key);
  if (at >= f->charStringsAt) return fallback;
  const char* p = reinterpret_cast<const char*>(f->text) + at + std::strlen(key);
  const char* end = reinterpret_cast<const char*>(f->text) + f->searchLength;
  return ScalerReadNumber(p, end, 0);
}

// The array after key (searched before "/CharStrings "): its '[' within 32
// characters, then up to max numbers separated by blanks, up to ']' and never
// beyond 512 characters; integers (a fraction is passed over) or 16.16 reals.
sint32 ReadArray(const cScalerType1Font* f, const char* key, sint32* out, sint32 max, bool real) {
  const uint32 at = Find(f->text, 0, f->charStringsAt, key);
  if (at >= f->charStringsAt) return 0;
  // The keys come without a trailing blank, so "/BlueValues[" and "/BlueValues [" are both found.
  const uint32 from = at + uint32(std::strlen(key));
  const uint32 limit = std::min(f->searchLength, from + 32);
  const uint32 open = Find(f->text, from, limit, "[");
  if (open >= limit) return 0;
  const char* base = reinterpret_cast<const char*>(f->text);
  const char* p = base + open + 1;
  const char* end = base + std::min(f->searchLength, open + 512);
  sint32 n = 0;
  while (n < max) {
    while (p < end && IsBlank(uint8(*p))) ++p;
    // Whatever cannot begin a number ends the array, "]" included. The count so far is answered,
    // so an empty array gives 0 just as a missing one does.
    if (p >= end || !((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) break;
    if (real) {
      out[n++] = ScalerReadNumber(p, end, 0);
    } else {
      out[n++] = ScalerReadInteger(p, end);
      while (p < end && (*p == '.' || (*p >= '0' && *p <= '9'))) ++p;
    }
  }
  return n;
}

// The private values that take part in stem hinting.
void ReadHintValues(cScalerType1Font* f) {
  cScalerHintValues& h = f->hints;
  // The maximum passed with each array must not exceed the room that cScalerHintValues has for it,
  // since ReadArray checks nothing else before writing.
  h.blueCount = ReadArray(f, "/BlueValues", h.blueValues, 14, false);
  h.blueFuzz = ReadIntAfter(f, "/BlueFuzz ", 1);
  h.blueScale = ReadRealAfter(f, "/BlueScale ", 2869);
  h.blueShift = ReadIntAfter(f, "/BlueShift ", 7);
  h.stemSnapHCount = ReadArray(f, "/StemSnapH", h.stemSnapH, 12, false);
  h.stemSnapVCount = ReadArray(f, "/StemSnapV", h.stemSnapV, 12, false);
  h.stdHW = ReadIntAfter(f, "/StdHW ", 0);
  h.stdVW = ReadIntAfter(f, "/StdVW ", 0);
}

// Moves at just past the number, so the caller goes on reading from there. A '/' or '[' met before
// a digit means that no number is written here and gives 0.
uint32 ReadCount(const uint8* text, uint32& at, uint32 end) {
  while (at < end && !(text[at] >= '0' && text[at] <= '9')) {
    if (text[at] == '/' || text[at] == '[') return 0;
    ++at;
  }
  uint32 v = 0;
  while (at < end && text[at] >= '0' && text[at] <= '9') {
    // The largest v let through, 0x0FFFFFFF, grows to at most 2684354559, which still fits.
    // Further digits are consumed without being added; the value is then far above the 16-bit
    // limits the callers apply.
    if (v < 0x10000000u) v = v * 10 + uint32(text[at] - '0');
    ++at;
  }
  return v;
}

void ReadEncoding(cScalerType1Font* f, uint32 end) {
  const uint8* t = f->text;
  const uint32 key = Find(t, 0, end, "/Encoding ");
  if (key >= end) return;  // no encoding: StandardEncoding
  uint32 at = key + 10;
  while (at < end && IsBlank(t[at])) ++at;
  // Kept at the start of the value, since OwnCode scans the entries from here. A number, as in
  // "256 array", is the size of the font's own array; an 'I' selects ISOLatin1Encoding; anything
  // else leaves both fields clear and ReadCharStrings takes the standard codes.
  f->encodingAt = at;
  if (at < end && t[at] >= '0' && t[at] <= '9') {
    f->encodingCount = sint32(std::min<uint32>(ReadCount(t, at, end), 0xFFFF));
  } else if (at < end && t[at] == 'I') {
    f->isoLatin1 = true;
  }
}

// The code the font's own encoding gives a name ("dup code /name put"), 0xFFFF when none.
uint16 OwnCode(const cScalerType1Font* f, const uint8* name, uint32 length) {
  const uint8* t = f->text;
  const uint32 limit = std::min(f->eexecStart, f->charStringsAt);
  // The first " def" closes the encoding. A "/.notdef" inside the array's filling loop does not
  // match, because no blank stands before its "def".
  uint32 end = Find(t, f->encodingAt, limit, " def");
  uint32 at = f->encodingAt;
  while (true) {
    at = Find(t, at, end, "dup ");
    if (at >= end) return 0xFFFF;
    at += 4;
    // For "dup 65 /A put" this gives 65 and leaves at on the blank before "/A". The first entry
    // with the wanted name decides the code.
    const uint32 code = ReadCount(t, at, end);
    while (at < end && IsBlank(t[at])) ++at;
    if (at >= end || t[at] != '/') continue;
    ++at;
    uint32 n = 0;
    while (at + n < end && t[at + n] > 32 && t[at + n] != '/') ++n;
    if (n == length && std::memcmp(t + at, name, n) == 0) return code < 0xFFFF ? uint16(code) : 0xFFFF;
  }
}

// The name's code in StandardEncoding or ISOLatin1Encoding from the shared
// glyph-name table, 0xFFFF when it has none.
uint16 StandardCode(const uint8* name, uint32 length) {
  const sint32 row = ScalerGlyphNameRow(reinterpret_cast<const char*>(name), length);
  return row >= 0 && kScalerGlyphNames[row].standardCode >= 0 ? uint16(kScalerGlyphNames[row].standardCode) : 0xFFFF;
}

uint16 Latin1Code(const uint8* name, uint32 length) {
  const sint32 row = ScalerGlyphNameRow(reinterpret_cast<const char*>(name), length);
  return row >= 0 && kScalerGlyphNames[row].latin1Code >= 0 ? uint16(kScalerGlyphNames[row].latin1Code) : 0xFFFF;
}

void ReadCharStrings(cScalerType1Font* f) {
  cScalerMemory* m = f->memory;
  const uint8* t = f->text;
  const uint32 end = f->searchLength;
  uint32 at = f->charStringsAt + 13;
  const uint32 count = ReadCount(t, at, end);
  // Every glyph needs at least its name, a length and the mark.
  if (count > 0xFFFF || count > (end - at) / 6 + 1) ScalerRaise(m, kScalerErrBadData);
  f->glyphCount = uint16(count);
  // At least one entry is allocated, so a count of 0 still gives arrays that the loop below can
  // fill.
  const uint32 n = std::max<uint32>(count, 1);
  f->codes = static_cast<uint16*>(ScalerAlloc(m, n * sizeof(uint16)));
  f->standardCodes = static_cast<uint16*>(ScalerAlloc(m, n * sizeof(uint16)));
  f->programs = static_cast<uint32*>(ScalerAlloc(m, n * sizeof(uint32)));
  f->programLengths = static_cast<uint32*>(ScalerAlloc(m, n * sizeof(uint32)));
  f->names = static_cast<uint32*>(ScalerAlloc(m, n * sizeof(uint32)));
  f->nameLengths = static_cast<uint8*>(ScalerAlloc(m, n));
  for (uint32 i = 0; i < n; ++i) {
    f->codes[i] = f->standardCodes[i] = 0xFFFF;
    // Offset 0 means that there is no program. A real program cannot start there, since the key, a
    // name and a mark come before it.
    f->programs[i] = f->programLengths[i] = f->names[i] = 0;
    f->nameLengths[i] = 0;
  }
  // Glyphs without a code in the chosen encoding get codes of their own, so that they can still be
  // found by code. With an encoding of 256 entries the first such glyph gets 256, the next 257.
  uint32 nextCode = f->encodingCount > 0 ? uint32(f->encodingCount) : 256;
  uint32 glyph = 0, nameAt = 0;
  bool haveName = false;
  // The latest '/' gives the name and the next mark gives the program. In "/A 120 RD " the mark
  // begins at the blank after 120, so p ends the number and p + 4 is the first program byte.
  for (uint32 p = at; p < end && glyph < count; ++p) {
    if (t[p] == '/') {
      nameAt = p + 1;
      haveName = true;
      continue;
    }
    if (p + 4 > end || !IsStringMark(t + p + 4) || !haveName) continue;
    const uint32 length = NumberBefore(t, at, p);
    const uint32 program = p + 4;
    if (length > end - program) ScalerRaise(m, kScalerErrBadData);
    uint32 nameLength = 0;
    while (nameAt + nameLength < p && nameLength < 63 && t[nameAt + nameLength] > 32) ++nameLength;
    f->names[glyph] = nameAt;
    f->nameLengths[glyph] = uint8(nameLength);
    f->programs[glyph] = program;
    f->programLengths[glyph] = length;
    const uint16 standard = StandardCode(t + nameAt, nameLength);
    f->standardCodes[glyph] = standard;
    uint16 code = f->encodingCount > 0 ? OwnCode(f, t + nameAt, nameLength)
                  : f->isoLatin1          ? Latin1Code(t + nameAt, nameLength)
                                          : standard;
    if (code == 0xFFFF && nextCode < 0xFFFF) code = uint16(nextCode++);
    f->codes[glyph] = code;
    if (code > f->lastCode) f->lastCode = code;
    ++glyph;
    haveName = false;
    // Stops on the program's last byte, so ++p moves on to the byte after it and the binary data
    // is not scanned for names or marks.
    p = program + length - 1;
  }
  // The count in the text only bounds the arrays; from here on glyphCount is the number of
  // programs found.
  f->glyphCount = uint16(glyph);
}

void ReadSubrs(cScalerType1Font* f) {
  cScalerMemory* m = f->memory;
  const uint8* t = f->text;
  const uint32 end = f->searchLength;
  uint32 at = Find(t, 0, end, "/Subrs ");
  if (at >= end) return;
  at += 7;
  const uint32 count = ReadCount(t, at, end);
  if (count == 0) return;
  // Each entry needs at least "dup n m RD " and a byte.
  if (count > 0xFFFF || count > (end - at) / 10 + 1) ScalerRaise(m, kScalerErrBadData);
  f->subrCount = uint16(count);
  f->subrs = static_cast<uint32*>(ScalerAlloc(m, count * sizeof(uint32)));
  f->subrLengths = static_cast<uint32*>(ScalerAlloc(m, count * sizeof(uint32)));
  // Subroutines that the text leaves out, or that follow a malformed entry, keep offset 0, and the
  // callsubr operator passes over them.
  std::memset(f->subrs, 0, count * sizeof(uint32));
  std::memset(f->subrLengths, 0, count * sizeof(uint32));
  for (uint32 k = 0; k < count; ++k) {
    const uint32 dup = Find(t, at, end, "dup ");
    if (dup >= end) return;
    uint32 p = dup + 4;
    const uint32 index = ReadCount(t, p, end);
    // The mark must lie within 20 characters of the "dup ", which keeps the search from taking the
    // mark of a later entry.
    const uint32 window = std::min(end, dup + 20);
    uint32 mark = Find(t, dup, window, "RD ");
    if (mark >= window) mark = Find(t, dup, window, "-| ");
    // A malformed entry ends the reading without an error; the subroutines stored so far stay
    // usable.
    if (mark >= window || index >= count || mark < 1) return;
    // mark stands on the 'R' or '-', so the blank before it ends the length: "dup 5 23 RD " gives
    // index 5 and length 23.
    const uint32 length = NumberBefore(t, dup, mark - 1);
    const uint32 program = mark + 3;
    if (length > end - program) ScalerRaise(m, kScalerErrBadData);
    f->subrs[index] = program;
    f->subrLengths[index] = length;
    // The next search starts behind the binary bytes, which may contain "dup " by chance.
    at = program + length;
  }
}

// ---- the charstring interpreter ----

struct cRun {
  // A run is passed by reference through nested calls, so operand stack, position and budget carry
  // over into a subroutine and back out.
  cScalerType1Font* font;
  cScalerGlyph* glyph;
  sint32 stack[32];
  sint32 top;
  // The current point, 32-bit and not limited; only the coordinates handed to the outline are
  // clamped to 16 bits.
  sint32 x, y;
  sint32 sbx, sby, wx, wy;
  bool flex;
  sint32 flexCount;
  sint32 flexAdded;  // flex points actually added to the outline
  cScalerStemHinter* hinter;  // stems are recorded when hinting
  sint32 flexThreshold;
  // Results of the last OtherSubr call, waiting for the pop operator; the next such call starts it
  // afresh.
  sint32 psStack[32];
  sint32 psTop;
  sint32 budget;
  // Makes the Run loops at each nesting level stop, unlike the return operator, which leaves one
  // level.
  bool ended;
  bool sideBearingOnly;  // stop after hsbw or sbw
  bool accented;         // seac met: base and accent below
  sint32 seacBase, seacAccent, seacDx, seacDy;
};

sint32 SideBearing(cScalerType1Font* f, sint32 glyph);
sint32 GlyphOfStandardCode(const cScalerType1Font* f, sint32 code) {
  // The bounds also keep 0xFFFF, the mark of a glyph without a standard code, from matching.
  if (code < 0 || code > 255) return -1;
  for (uint32 i = 0; i < f->glyphCount; ++i)
    if (f->standardCodes[i] == code) return sint32(i);
  return -1;
}

sint32 Arg(const cRun& r, sint32 fromTop) {  // fromTop 1 = the top
  // A missing operand reads as 0, so an operator with too few operands still runs.
  const sint32 i = r.top - fromTop;
  return i >= 0 && i < 32 ? r.stack[i] : 0;
}

sint16 Clamp16(sint32 v) { return sint16(std::clamp<sint32>(v, -32768, 32767)); }

// Charstring numbers are 32-bit: sums wrap rather than overflow.
sint32 Add(sint32 a, sint32 b) { return sint32(uint32(a) + uint32(b)); }

// hstem, vstem: an edge and a width, the edge from the side-bearing point.
void Stem(cRun& r, bool vertical, sint32 edge, sint32 width) {
  if (!r.hinter) return;
  // Stems are stored as absolute edges: with sbx 50, a vstem of 20 80 is recorded as 70 to 150.
  // The current point count goes with them, and hint replacement drops stems by that same number.
  const sint32 a = Add(edge, vertical ? r.sbx : r.sby);
  ScalerStemHinterAddStem(r.hinter, vertical, a, Add(a, width), r.glyph->pointCount);
}

// First point of the contour being drawn.
sint32 OpenContourStart(const cScalerGlyph* g) {
  // contourEnd holds the last point of a closed contour, so an end of 9 makes 10 the first point
  // of the open one.
  return g->contourCount > 0 ? g->contourEnd[g->contourCount - 1] + 1 : 0;
}

void AddIfMoved(cRun& r) { ScalerGlyphAddPointIfMoved(r.glyph, Clamp16(r.x), Clamp16(r.y)); }

void Step(cRun& r, sint32 dx, sint32 dy) {
  r.x = Add(r.x, dx);
  r.y = Add(r.y, dy);
}

// Each pair of deltas is relative to the point before it. AddIfMoved comes first because Move adds
// no point itself: a contour's start enters the outline only once something is drawn from it.
void Curve(cRun& r, sint32 dx1, sint32 dy1, sint32 dx2, sint32 dy2, sint32 dx3, sint32 dy3) {
  AddIfMoved(r);
  Step(r, dx1, dy1);
  ScalerGlyphAddPoint(r.glyph, Clamp16(r.x), Clamp16(r.y), false);
  Step(r, dx2, dy2);
  ScalerGlyphAddPoint(r.glyph, Clamp16(r.x), Clamp16(r.y), false);
  Step(r, dx3, dy3);
  ScalerGlyphAddPoint(r.glyph, Clamp16(r.x), Clamp16(r.y), true);
}

void Line(cRun& r, sint32 dx, sint32 dy) {
  AddIfMoved(r);
  Step(r, dx, dy);
  ScalerGlyphAddPoint(r.glyph, Clamp16(r.x), Clamp16(r.y), true);
}

void Move(cRun& r, sint32 dx, sint32 dy) {
  Step(r, dx, dy);
  // Inside a flex, moves only carry the position from one flex point to the next; closing the
  // contour there would split the curve.
  if (!r.flex) ScalerGlyphCloseContour(r.glyph);
}

void OtherSubr(cRun& r) {
  // The top operand is the routine's number, the next its argument count, and the arguments lie
  // below; args[0] is the deepest. Limiting the count to 30 keeps args and psStack within their 32
  // slots.
  const sint32 number = Arg(r, 1);
  sint32 count = std::clamp<sint32>(Arg(r, 2), 0, 30);
  r.top = std::max<sint32>(r.top - 2, 0);
  sint32 args[32];
  for (sint32 i = 0; i < count; ++i) args[i] = Arg(r, count - i);
  r.top = std::max<sint32>(r.top - count, 0);
  r.psTop = 0;
  switch (number) {
    case 0: {  // end of a flex: the end point is handed back for setcurrentpoint
      const bool wasFlex = r.flex;
      r.flex = false;
      // y is pushed before x, so two pops put x and then y on the operand stack: arguments 50 300
      // 700 come back as 300 700.
      r.psStack[r.psTop++] = count > 2 ? args[2] : 0;
      r.psStack[r.psTop++] = count > 1 ? args[1] : 0;
      // Hinted below the flex height (in hundredths of a pixel against the
      // pixel size): the flex is drawn as a straight segment to its end. Only
      // the points this flex added are taken out again.
      if (wasFlex && r.hinter && r.flexThreshold < (count > 0 ? args[0] : 0)) {
        cScalerGlyph* g = r.glyph;
        const sint32 removable = std::min(std::min(r.flexAdded, 6), g->pointCount - OpenContourStart(g));
        if (removable > 0) g->pointCount -= removable;
        // x and y already stand at the end of the flex, so one point finishes the straight
        // segment. The start point, added by case 1, is not counted in flexAdded and stays.
        AddIfMoved(r);
      }
      r.flexAdded = 0;
      break;
    }
    case 1:  // start of a flex
      r.flex = true;
      r.flexCount = 0;
      r.flexAdded = 0;
      AddIfMoved(r);
      break;
    case 2: {  // one flex point: 1, 2, 4, 5 off-curve, 3 and 6 on-curve
      // Call 0 brings the flex's reference point. It is not drawn, but its move still counts,
      // because the next one is relative to it.
      const sint32 k = r.flexCount++;
      if (k >= 1 && k <= 6) {
        ScalerGlyphAddPoint(r.glyph, Clamp16(r.x), Clamp16(r.y), k == 3 || k == 6);
        ++r.flexAdded;
      }
      break;
    }
    case 3:  // hint replacement: the stems declared at this point are replaced
      if (r.hinter) ScalerStemHinterDropAt(r.hinter, r.glyph->pointCount);
      // Pushed last to first, so that pops restore the original order. Here the value handed back
      // is usually the number of the subroutine that declares the new stems.
      for (sint32 i = count - 1; i >= 0; --i) r.psStack[r.psTop++] = args[i];
      break;
    case 12: case 13:  // counter control: the operand stack is cleared
      r.top = 0;
      break;
    case 14: case 15: case 16: case 17: case 18: {
      // Blends of multiple-master values: each result is its first master's
      // value plus its deltas for the further masters times their weights.
      const sint32 results = std::min(number == 18 ? 6 : number - 13, count);
      // Routines 14 to 18 give 1, 2, 3, 4 and 6 results. Routine 15 with 8 arguments has 2 results
      // and 4 masters: args 0 and 1 are the first master's values, 2 to 4 the deltas of the first
      // result, 5 to 7 those of the second.
      const sint32 masters = results > 0 ? count / results : 0;
      sint32 blended[6] = {};
      for (sint32 i = 0; i < results; ++i) {
        blended[i] = args[i];
        for (sint32 j = 1; j < masters && j < r.font->weightCount; ++j) {
          const sint32 k = results + i * (masters - 1) + (j - 1);
          if (k < count) blended[i] = Add(blended[i], ScalerFixMul(args[k], r.font->weights[j]));
        }
      }
      for (sint32 i = results - 1; i >= 0; --i) r.psStack[r.psTop++] = blended[i];
      break;
    }
    default:  // the rest hand their arguments back
      for (sint32 i = count - 1; i >= 0; --i) r.psStack[r.psTop++] = args[i];
      break;
  }
}

void Run(cRun& r, uint32 program, uint32 length, sint32 depth) {
  const uint8* p = r.font->text + program;
  const uint8* end = p + length;
  // A charstring begins with lenIV filler bytes that carry no instructions. With lenIV -1 there
  // are none, and a program no longer than its filler does nothing.
  const uint32 lenIV = uint32(std::max<sint32>(r.font->lenIV, 0));
  if (length <= lenIV) return;
  p += lenIV;
  while (p < end && !r.ended) {
    // Numbers and operators both cost one. Once the budget is spent, this level returns and each
    // caller stops at its own next step; the outline keeps what was drawn so far.
    if (--r.budget < 0) return;
    const uint8 v = *p++;
    if (v >= 32) {
      sint32 n;
      if (!ScalerCharstringNumber(v, p, end, n)) return;
      // Numbers beyond 32 operands are dropped instead of being written past the stack.
      if (r.top < 32) r.stack[r.top++] = n;
      continue;
    }
    switch (v) {
      case 1: Stem(r, false, Arg(r, 2), Arg(r, 1)); r.top = 0; break;
      case 3: Stem(r, true, Arg(r, 2), Arg(r, 1)); r.top = 0; break;
      case 4: Move(r, 0, Arg(r, 1)); r.top = 0; break;
      case 21: Move(r, Arg(r, 2), Arg(r, 1)); r.top = 0; break;
      case 22: Move(r, Arg(r, 1), 0); r.top = 0; break;
      case 5: Line(r, Arg(r, 2), Arg(r, 1)); r.top = 0; break;
      case 6: Line(r, Arg(r, 1), 0); r.top = 0; break;
      case 7: Line(r, 0, Arg(r, 1)); r.top = 0; break;
      case 8: Curve(r, Arg(r, 6), Arg(r, 5), Arg(r, 4), Arg(r, 3), Arg(r, 2), Arg(r, 1)); r.top = 0; break;
      // This curve starts vertical and ends horizontal, and operator 31 does the reverse; four
      // operands are enough because the other two deltas are 0.
      case 30: Curve(r, 0, Arg(r, 4), Arg(r, 3), Arg(r, 2), Arg(r, 1), 0); r.top = 0; break;
      case 31: Curve(r, Arg(r, 4), 0, Arg(r, 3), Arg(r, 2), 0, Arg(r, 1)); r.top = 0; break;
      case 9: ScalerGlyphCloseContour(r.glyph); r.top = 0; break;
      case 10: {
        const sint32 index = Arg(r, 1);
        // Only the index is removed, so operands below it remain for the subroutine.
        r.top = std::max<sint32>(r.top - 1, 0);
        if (index >= 0 && index < r.font->subrCount && r.font->subrs[index] && depth < kMaxSubrDepth)
          Run(r, r.font->subrs[index], r.font->subrLengths[index], depth + 1);
        break;
      }
      case 11: return;
      case 13:
        r.sbx = Arg(r, 2);
        r.sby = 0;
        r.wx = Arg(r, 1);
        r.wy = 0;
        r.x = r.sbx;
        r.y = 0;
        r.top = 0;
        if (r.sideBearingOnly) r.ended = true;
        break;
      case 14: r.top = 0; r.ended = true; break;
      case 12: {
        if (p >= end) return;
        const uint8 e = *p++;
        switch (e) {
          case 0: r.top = 0; break;
          case 1: case 2:  // vstem3, hstem3: three stems
            // Takes three edge and width pairs, deepest first: operands 6 and 5 from the top, then
            // 4 and 3, then 2 and 1.
            for (sint32 k = 0; k < 3; ++k) Stem(r, e == 1, Arg(r, 6 - 2 * k), Arg(r, 5 - 2 * k));
            r.top = 0;
            break;
          case 6: {  // seac: asb adx ady bchar achar
            const sint32 adx = Arg(r, 4), ady = Arg(r, 3);
            const sint32 base = GlyphOfStandardCode(r.font, Arg(r, 2));
            const sint32 accent = GlyphOfStandardCode(r.font, Arg(r, 1));
            r.top = 0;
            r.ended = true;
            // Stopping here when only the side bearing is wanted also prevents endless recursion:
            // SideBearing could otherwise reach a seac that asks for the same glyph's side bearing
            // again.
            if (base < 0 || accent < 0 || r.sideBearingOnly) break;
            r.accented = true;
            r.seacBase = base;
            r.seacAccent = accent;
            // The asb operand is not used; both side bearings come from running the two glyphs'
            // own programs. With adx 200, accent 50 and base 30 the accent moves by 200 - (50 -
            // 30) = 180.
            r.seacDx = sint32(uint32(adx) - (uint32(SideBearing(r.font, accent)) - uint32(SideBearing(r.font, base))));
            r.seacDy = ady;
            break;
          }
          case 7:
            r.sbx = Arg(r, 4);
            r.sby = Arg(r, 3);
            r.wx = Arg(r, 2);
            r.wy = Arg(r, 1);
            r.x = r.sbx;
            r.y = r.sby;
            r.top = 0;
            if (r.sideBearingOnly) r.ended = true;
            break;
          case 12: {
            const sint32 b = Arg(r, 1), a = Arg(r, 2);
            // top does not fall below 1, so the result has a slot even when operands are missing.
            // The quotient is an integer cut toward zero: 7 2 div leaves 3.
            r.top = std::max<sint32>(r.top - 1, 1);
            // A zero divisor gives 0; -2^31 / -1 wraps.
            r.stack[r.top - 1] = b == 0 ? 0 : (b == -1 ? sint32(0u - uint32(a)) : a / b);
            break;
          }
          case 16: OtherSubr(r); break;
          case 17:
            if (r.psTop > 0 && r.top < 32) r.stack[r.top++] = r.psStack[--r.psTop];
            break;
          // The operands are ignored, because the moves inside the flex have already brought x and
          // y to its end.
          case 33: AddIfMoved(r); r.top = 0; break;
          default: break;
        }
        break;
      }
      default: break;
    }
  }
}

sint32 SideBearing(cScalerType1Font* f, sint32 glyph) {
  // Run needs a glyph to draw into, so a scratch record is made and deleted again. The run has its
  // own budget and leaves the caller's cRun untouched; a glyph without a program answers 0.
  cScalerGlyph* scratch = ScalerNewGlyphRecord(f->memory);
  cRun r{};
  r.font = f;
  r.glyph = scratch;
  r.budget = kOperatorBudget;
  r.sideBearingOnly = true;
  if (f->programs[glyph]) Run(r, f->programs[glyph], f->programLengths[glyph], 0);
  ScalerDeleteGlyph(scratch);
  return r.sbx;
}

}  // namespace

// Each byte is combined with the high byte of r; with key 55665 (0xD971) the first byte is XORed
// with 0xD9. The state after the last byte is answered, so decryption can be continued from there.
uint16 ScalerType1Decrypt(uint8* bytes, uint32 count, uint16 r) {
  for (uint32 i = 0; i < count; ++i) {
    const uint8 c = bytes[i];
    bytes[i] = uint8(c ^ (r >> 8));
    // The state advances with the encrypted byte, which is why c is saved before it is
    // overwritten. The unsigned factor matters: the product can reach 65790 * 52845, too large for
    // a signed 32-bit integer.
    r = uint16((c + r) * 52845u + 22719u);
  }
  return r;
}

cScalerType1Font* ScalerNewType1Font(cScalerMemory* memory, cScalerStream* stream, uint32 length, sint32* error) {
  return ScalerEntry<cScalerType1Font*>(memory, error, nullptr, [&]() -> cScalerType1Font* {
    length = std::min(length, ScalerStreamLength(stream));
    auto* f = static_cast<cScalerType1Font*>(ScalerAlloc(memory, sizeof(cScalerType1Font)));
    // Zeroed first, so that tables that are not read, such as the subroutines of a font without
    // any, are null with a count of 0.
    std::memset(static_cast<void*>(f), 0, sizeof(*f));
    f->memory = memory;
    f->text = static_cast<uint8*>(ScalerAlloc(memory, std::max<uint32>(length, 1)));
    ScalerStreamSeek(stream, 0);
    ScalerStreamReadBytes(stream, f->text, sint32(length));
    ScalerStreamSeek(stream, 0);
    f->lenIV = 4;
    f->em = 1000;
    f->matrix[0] = f->matrix[3] = 65536;
    f->lastCode = 255;
    // Matches the tail of "currentfile eexec". The encrypted section starts after these 12
    // characters and the line ends that follow them.
    uint32 start = Find(f->text, 0, length, "ntfile eexec");
    if (start < length) {
      start += 12;
      while (start < length && (f->text[start] == '\r' || f->text[start] == '\n')) ++start;
      f->eexecStart = start;
      f->searchLength = DecryptSection(f->text, start, length);
    } else {
      // Without an eexec section the whole text is searched as it stands, and the second
      // decryption pass does not run.
      f->eexecStart = f->searchLength = length;
    }
    ReadEncoding(f, f->eexecStart);
    f->charStringsAt = Find(f->text, 0, f->searchLength, "/CharStrings ");
    if (f->charStringsAt >= f->searchLength) ScalerRaise(memory, kScalerErrBadData);
    ReadCharStrings(f);
    ReadSubrs(f);
    // Has to come before DecryptStrings, which depends on its sign, and before any glyph is run,
    // since Run skips that many bytes.
    f->lenIV = ReadIntAfter(f, "/lenIV ", 4);
    // Charstrings and subroutines are encrypted a second time unless lenIV is -1.
    if (f->eexecStart < f->searchLength)
      DecryptStrings(memory, f->text, f->eexecStart, f->searchLength, f->lenIV >= 0);
    ReadHintValues(f);
    f->em = ReadIntAfter(f, "/em ", 1000);
    f->underlinePosition = ReadIntAfter(f, "/UnderlinePosition ", 0);
    f->underlineThickness = ReadIntAfter(f, "/UnderlineThickness ", 0);
    if (f->em <= 0) f->em = 1000;
    f->fixedPitch = false;
    const uint32 fixed = Find(f->text, 0, f->charStringsAt, "/isFixedPitch ");
    if (fixed < f->charStringsAt && fixed + 14 < f->searchLength) f->fixedPitch = f->text[fixed + 14] == 't';
    f->weightCount = ReadArray(f, "/WeightVector", f->weights, 16, true);
    f->italicAngle = ReadRealAfter(f, "/ItalicAngle ", 0);
    const uint32 matrix = Find(f->text, 0, f->charStringsAt, "/FontMatrix ");
    if (matrix < f->charStringsAt) {
      const char* base = reinterpret_cast<const char*>(f->text);
      const uint32 limit = std::min(f->searchLength, matrix + 12 + 256);
      const uint32 open = Find(f->text, matrix, limit, "[");
      if (open < limit) {
        const char* p = base + open + 1;
        const char* end = base + f->searchLength;
        sint32 v[4];
        for (sint32& value : v) value = ScalerReadNumber(p, end, 3);
        // The text lists the matrix as a b c d, while the record keeps a c b d, so the middle two
        // change places. The two translation values after them are not read.
        f->matrix[0] = v[0];
        f->matrix[1] = v[2];
        f->matrix[2] = v[1];
        f->matrix[3] = v[3];
      }
    }
    bool found = false;
    f->ascent = ReadIntAfter(f, "/ascent ", 0x7FFFFFFF);
    // 0x7FFFFFFF stands for a missing key. The ascent is then the top of the glyph for code 102
    // ('f' in ASCII), or 750 without one; the descent uses code 103 ('g') and -250 in the same
    // way.
    if (f->ascent == 0x7FFFFFFF) {
      const uint16 g = ScalerType1CharToGlyph(f, 102, &found);
      f->ascent = 750;
      if (found) {
        cScalerGlyph* glyph = ScalerType1LoadGlyph(f, g, nullptr, nullptr);
        f->ascent = ScalerGlyphMaxY(glyph);
        ScalerDeleteGlyph(glyph);
      }
    }
    // "/descent " is written as a depth below the baseline: kept negated.
    f->descent = ReadIntAfter(f, "/descent ", 0x7FFFFFFF);
    if (f->descent != 0x7FFFFFFF) f->descent = -f->descent;
    if (f->descent == 0x7FFFFFFF) {
      const uint16 g = ScalerType1CharToGlyph(f, 103, &found);
      f->descent = -250;
      if (found) {
        cScalerGlyph* glyph = ScalerType1LoadGlyph(f, g, nullptr, nullptr);
        f->descent = ScalerGlyphMinY(glyph);
        ScalerDeleteGlyph(glyph);
      }
    }
    return f;
  });
}

void ScalerDeleteType1Font(cScalerType1Font* f) {
  if (!f) return;
  // The memory pointer is taken out first and the record is freed last, because the list of blocks
  // is read from it.
  cScalerMemory* m = f->memory;
  for (void* p : {static_cast<void*>(f->text), static_cast<void*>(f->codes), static_cast<void*>(f->standardCodes),
                  static_cast<void*>(f->programs),
                  static_cast<void*>(f->programLengths), static_cast<void*>(f->names),
                  static_cast<void*>(f->nameLengths), static_cast<void*>(f->subrs),
                  static_cast<void*>(f->subrLengths)})
    if (p) ScalerFree(m, p);
  ScalerFree(m, f);
}

cScalerGlyph* ScalerType1LoadGlyph(cScalerType1Font* f, uint32 glyph, sint32* advanceWidth, sint32* emSize,
                                   cScalerStemHinter* hinter, sint32 flexThreshold) {
  cScalerGlyph* g = ScalerNewGlyphRecord(f->memory);
  g->curveKind = 3;
  cRun r{};
  r.font = f;
  r.glyph = g;
  r.budget = kOperatorBudget;
  r.hinter = hinter;
  r.flexThreshold = flexThreshold;
  // An index out of range, or a glyph without a program, is no error: the result is an empty glyph
  // with zero advance that still gets its phantom points. The caller owns the record and frees it
  // with ScalerDeleteGlyph.
  if (glyph < f->glyphCount && f->programs[glyph]) Run(r, f->programs[glyph], f->programLengths[glyph], 0);
  // Ends a contour that the program left open.
  ScalerGlyphCloseContour(g);
  if (r.accented) {
    // The base at its own place, the accent shifted: word offsets, rounded to the grid.
    g->pointCount = 0;
    // -1 marks a composite, as in TrueType glyph data. The words are two component records of
    // flags, glyph index, x and y offset; the first one's flags are the second's plus 32, which
    // says that another component follows.
    g->contourCount = -1;
    g->components = static_cast<uint16*>(ScalerAlloc(f->memory, 8 * sizeof(uint16)));
    g->componentCapacity = g->componentLength = 8;
    const uint16 words[8] = {39, uint16(r.seacBase), 0, 0, 7, uint16(r.seacAccent), uint16(Clamp16(r.seacDx)),
                             uint16(Clamp16(r.seacDy))};
    std::memcpy(g->components, words, sizeof(words));
  }
  // The vertical extent is one em, starting a tenth of an em above the outline: with em 1000 and a
  // highest point of 700, top is 800 and the bottom -200.
  const sint16 top = Clamp16(sint32(ScalerGlyphMaxY(g)) + f->em / 10);
  ScalerGlyphSetPhantoms(g, 0, Clamp16(r.wx), Clamp16(r.wx / 2), top, Clamp16(sint32(top) - f->em));
  // The second phantom point is the whole advance vector (sbw can give it a height).
  g->fy[g->pointCount + 1] = Clamp16(r.wy);
  g->y[g->pointCount + 1] = Clamp16(r.wy);
  // Given as the full 32-bit value, while the phantom points hold it clamped to 16 bits.
  if (advanceWidth) *advanceWidth = r.wx;
  if (emSize) *emSize = f->em;
  return g;
}

// The first glyph with the code wins. A miss answers 0, which is also a valid glyph index, so
// found is needed to tell the two apart.
uint16 ScalerType1CharToGlyph(const cScalerType1Font* f, uint32 code, bool* found) {
  for (uint32 i = 0; i < f->glyphCount; ++i)
    if (f->codes[i] == code) {
      if (found) *found = true;
      return uint16(i);
    }
  if (found) *found = false;
  return 0;
}

// Answers the glyph's code, not its index; ScalerType1CharToGlyph turns that into an index. 0
// means an unknown name or a glyph without a code. Stored names are cut at 63 characters, so a
// longer name finds nothing.
uint16 ScalerType1GlyphByName(const cScalerType1Font* f, const char* name) {
  const uint32 n = uint32(std::strlen(name));
  for (uint32 i = 0; i < f->glyphCount; ++i)
    if (f->nameLengths[i] == n && std::memcmp(f->text + f->names[i], name, n) == 0)
      return f->codes[i] == 0xFFFF ? 0 : f->codes[i];
  return 0;
}

// Runs the glyph's whole charstring and throws the outline away, so each call costs as much as
// loading the glyph.
sint32 ScalerType1AdvanceWidth(cScalerType1Font* f, uint32 glyph) {
  sint32 advance = 0;
  cScalerGlyph* g = ScalerType1LoadGlyph(f, glyph, &advance, nullptr);
  ScalerDeleteGlyph(g);
  return advance;
}

char* ScalerType1FullName(cScalerType1Font* f, uint16 nameId) {
  if (nameId != 4) return nullptr;
  const uint32 at = Find(f->text, 0, f->searchLength, "/FullName");
  if (at >= f->searchLength) return nullptr;
  uint32 open = at + 9;
  // The '(' must be among the three characters after the key; otherwise the font counts as having
  // no full name.
  const uint32 window = std::min(f->searchLength, open + 3);
  while (open < window && f->text[open] != '(') ++open;
  if (open >= window) return nullptr;
  ++open;
  uint32 n = 0;
  while (open + n < f->searchLength && n < 80 && f->text[open + n] != ')') ++n;
  // The name is copied as written up to the first ')' or 80 characters, and a terminating zero is
  // added. The block comes from the font's memory and passes to the caller.
  auto* out = static_cast<char*>(ScalerAlloc(f->memory, n + 1));
  std::memcpy(out, f->text + open, n);
  out[n] = 0;
  return out;
}
