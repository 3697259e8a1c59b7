#pragma once
// Helpers the text-entry controls share: UTF-8 character and Thai-cell
// steps that never land inside a character, the check of typed multi-byte
// sequences, cutting at character ends, measuring with a font in UTF-8, and
// the interface sound of the entry controls.
#include <string>

#include "framework/core/JQTypes.h"

class cIJQFont;

namespace nJQTextEntry {

inline bool IsTrail(uint8 b) { return (b & 0xC0) == 0x80; }

// The length a lead byte announces (1 to 4); 0 for a trail byte or a byte
// that starts no valid sequence (0xC0, 0xC1, 0xF5 and above).
sint32 SequenceLength(uint8 lead);

// The start of the character that holds `position` (clamped to `length`).
uint32 CharStart(const char* text, uint32 length, uint32 position);
// The end of the character at `position` (the next start); `length` at the end.
uint32 NextChar(const char* text, uint32 length, uint32 position);
// The start of the character before `position`; 0 at the start.
uint32 PrevChar(const char* text, uint32 length, uint32 position);
// As NextChar and PrevChar, a Thai character with its stacked marks (and a
// following SARA AM) taken as one cell.
uint32 NextCell(const char* text, uint32 length, uint32 position);
uint32 PrevCell(const char* text, uint32 length, uint32 position);
// The longest prefix of at most `limit` bytes that ends at a character end.
uint32 CutAtChar(const char* text, uint32 length, uint32 limit);
// Characters in the bytes (each sequence counted once).
uint32 CountChars(const char* text, uint32 length);
// Thai cells in the bytes (a cell counts once).
uint32 CountCells(const char* text, uint32 length);
// The UTF-16 unit of the character at `position` (0 at the end; characters
// beyond the basic plane give 0xFFFD); `size` gets its byte length.
uint16 UnitAt(const char* text, uint32 length, uint32 position, uint32* size = nullptr);
// The bytes with every byte that is not part of a whole, well-formed
// sequence removed (overlong forms, surrogates, the old five- and six-byte
// forms and code points above U+10FFFF are not); `removed` tells whether
// anything went.
std::string DropInvalid(const char* text, uint32 length, bool* removed);
// Whether the bytes are well-formed UTF-8 in that sense.
bool IsValid(const char* text, uint32 length);

// A font switched to UTF-8 for the scope's life (its encoding restored after).
class cUTF8Scope {
 public:
  explicit cUTF8Scope(cIJQFont* font);
  ~cUTF8Scope();
  cUTF8Scope(const cUTF8Scope&) = delete;
  cUTF8Scope& operator=(const cUTF8Scope&) = delete;

 private:
  cIJQFont* mpFont;
  sint32 mnOld = 8;
  bool mbRestore = false;
};

// The advance width of UTF-8 bytes (0 without a font or for no bytes); the
// font must be in UTF-8 (cUTF8Scope).
sint32 Measure(cIJQFont* font, const char* text, uint32 length);

// Plays an interface sound of the entry controls (id 0 plays nothing) through
// the controls' sound hook (request kind 5). Tests and products watch sounds
// through the controls' PlaySound.
void PlayEntrySound(uint32 soundId);

}  // namespace nJQTextEntry
