/*
 * Steps through, counts, decodes and filters UTF-8 text given as a pointer and a byte length, and
 * measures it with a font. The character steps look only at trail bytes, so they also get through
 * malformed text; the cell steps take a cluster length from the framework and fit it to those
 * character ends. Strict checking is separate: DropInvalid and IsValid share ValidSequence, which
 * decodes a code point before accepting it. cUTF8Scope sets the font encoding that Measure relies
 * on.
 */
#include "ui/controls/JQWinTextEntryUtil.h"

#include <algorithm>

#include "fonts/JQFontIf.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinControlsIf.h"

namespace nJQTextEntry {

sint32 SequenceLength(uint8 lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are trail bytes, and 0xC0 or 0xC1 could only begin an overlong form of an ASCII
  // character.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

uint32 CharStart(const char* text, uint32 length, uint32 position) {
  if (position >= length) return length;
  const uint8* s = reinterpret_cast<const uint8*>(text);
  uint32 steps = 0;
  // Three steps back are enough, since a sequence has at most three trail bytes; a longer run of
  // stray ones stops partway.
  while (position > 0 && IsTrail(s[position]) && steps < 3) {
    --position;
    ++steps;
  }
  return position;
}

uint32 NextChar(const char* text, uint32 length, uint32 position) {
  if (position >= length) return length;
  const uint8* s = reinterpret_cast<const uint8*>(text);
  uint32 p = position + 1;
  while (p < length && IsTrail(s[p]) && p - position < 4) ++p;
  return p;
}

uint32 PrevChar(const char* text, uint32 length, uint32 position) {
  if (position == 0) return 0;
  position = std::min(position, length);
  return CharStart(text, length, position - 1);
}

uint32 NextCell(const char* text, uint32 length, uint32 position) {
  if (position >= length) return length;
  const sint32 k = JQClusterByteLength(text + position, sint32(length - position), kJQEncodingUTF8);
  // A cluster length of 0 or less counts as 1, and the end stays within the buffer.
  uint32 end = std::min(length, position + uint32(std::max<sint32>(k, 1)));
  // A cell ends at a character end.
  if (CharStart(text, length, end) != end) end = NextChar(text, length, CharStart(text, length, end));
  return std::max(NextChar(text, length, position), end);
}

uint32 PrevCell(const char* text, uint32 length, uint32 position) {
  if (position == 0) return 0;
  position = std::min(position, length);
  const sint32 k = JQPrevClusterByteLength(text + position, sint32(position), kJQEncodingUTF8);
  // The position is at least 1 here, as std::clamp needs a lower bound that does not exceed the
  // upper one.
  const uint32 back = uint32(std::clamp<sint32>(k, 1, sint32(position)));
  return std::min(PrevChar(text, length, position), CharStart(text, length, position - back));
}

uint32 CutAtChar(const char* text, uint32 length, uint32 limit) {
  if (limit >= length) return length;
  // With the bytes C3 A9 and a limit of 1, position 1 is a trail byte, so the cut moves back to 0
  // and the character is left out whole.
  return CharStart(text, length, limit);
}

uint32 CountChars(const char* text, uint32 length) {
  uint32 n = 0;
  const uint8* s = reinterpret_cast<const uint8*>(text);
  for (uint32 i = 0; i < length; ++i) n += !IsTrail(s[i]);
  return n;
}

uint32 CountCells(const char* text, uint32 length) {
  uint32 n = 0;
  const uint8* s = reinterpret_cast<const uint8*>(text);
  // An ASCII byte counts as a cell without a cluster lookup; NextCell moves at least one byte, so
  // the loop ends.
  for (uint32 p = 0; p < length; ++n) p = s[p] < 0x80 ? p + 1 : NextCell(text, length, p);
  return n;
}

uint16 UnitAt(const char* text, uint32 length, uint32 position, uint32* size) {
  if (position >= length) {
    if (size) *size = 0;
    return 0;
  }
  const uint32 end = NextChar(text, length, position);
  if (size) *size = end - position;
  const uint8* s = reinterpret_cast<const uint8*>(text) + position;
  switch (end - position) {
    case 1: return s[0];
    case 2: return uint16((s[0] & 0x1F) << 6 | (s[1] & 0x3F));
    // For example, E0 B8 81 gives 0x38 << 6 | 1, which is 0x0E01.
    case 3: return uint16((s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
    default: return 0xFFFD;
  }
}

namespace {

// The length of the whole, well-formed sequence at the start (no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
uint32 ValidSequence(const uint8* s, uint32 available) {
  const sint32 n = SequenceLength(s[0]);
  if (n <= 0 || uint32(n) > available) return 0;
  uint32 cp = n == 1 ? s[0] : n == 2 ? s[0] & 0x1Fu : n == 3 ? s[0] & 0x0Fu : s[0] & 0x07u;
  for (sint32 i = 1; i < n; ++i) {
    if (!IsTrail(s[i])) return 0;
    cp = cp << 6 | (s[i] & 0x3Fu);
  }
  // E0 80 80 decodes to 0 and is refused as overlong; F4 90 80 80 gives 0x110000, above the range.
  // Two-byte forms need no check, as leads from 0xC2 give at least 0x80.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return uint32(n);
}

}  // namespace

std::string DropInvalid(const char* text, uint32 length, bool* removed) {
  std::string out;
  if (removed) *removed = false;
  if (!text) return out;
  out.reserve(length);
  const uint8* s = reinterpret_cast<const uint8*>(text);
  for (uint32 i = 0; i < length;) {
    const uint32 n = ValidSequence(s + i, length - i);
    if (n > 0) {
      out.append(text + i, n);
      i += n;
    } else {
      if (removed) *removed = true;
      // Only one byte goes before the scan resumes: in E2 41 the E2 is dropped and the 41 stays.
      ++i;
    }
  }
  return out;
}

bool IsValid(const char* text, uint32 length) {
  if (length == 0) return true;
  if (!text) return false;
  const uint8* s = reinterpret_cast<const uint8*>(text);
  for (uint32 i = 0; i < length;) {
    const uint32 n = ValidSequence(s + i, length - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

cUTF8Scope::cUTF8Scope(cIJQFont* font) : mpFont(font) {
  // The result of the switch decides whether the destructor resets the encoding. No reference is
  // taken, so the font must outlive the scope.
  if (mpFont && mpFont->GetTextEncoding(&mnOld) && mnOld != kJQEncodingUTF8)
    mbRestore = mpFont->SetTextEncoding(kJQEncodingUTF8);
}

cUTF8Scope::~cUTF8Scope() {
  if (mbRestore) mpFont->SetTextEncoding(mnOld);
}

sint32 Measure(cIJQFont* font, const char* text, uint32 length) {
  if (!font || !text || length == 0) return 0;
  return font->MeasureText(text, sint32(length));
}

void PlayEntrySound(uint32 soundId) { JQWinPlayControlSound(kJQWinSoundEntry, soundId); }

}  // namespace nJQTextEntry
