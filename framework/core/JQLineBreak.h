#pragma once
// Line breaking and Thai clusters for word wrapping and caret movement: which
// 16-bit units may start or end a line, end a line, or allow a break; the
// length of an unbreakable run; the Thai character classes with the input
// sequence and display cluster rules.
#include "framework/core/JQTypes.h"

// False for the units that may not start a line (closing punctuation, small
// kana and the like).
bool JQMayStartLine(uint16 unit);
// False for the units that may not end a line (opening brackets, currency).
bool JQMayEndLine(uint16 unit);
// 000A, 000D, 0085, 2028, 2029.
bool JQIsLineSeparator(uint16 unit);
// Spaces, hyphens and control units (except 000A and 000D) that allow a break.
bool JQIsWrapChar(uint16 unit);
// The Thai class 0..17 of a unit (0 outside 0E00-0E7F and for unlisted units).
sint32 JQThaiClass(uint16 unit);
// The Thai marks drawn above or below a consonant.
bool JQIsThaiCombining(uint16 unit);

// Number of units from the start that must stay on one line.
sint32 JQNoBreakRunLength(const uint16* units, sint32 count);
// The Thai input-sequence rule: 0 rejects `unit` after `previous`; 1 to 5 accept.
sint32 JQThaiMayFollow(uint16 unit, uint16 previous, uint16 next);
// Units in the display cluster at the start.
sint32 JQThaiClusterLength(const uint16* units, sint32 count);
// Size of the character or Thai cluster at the start, in the text's own
// measure (bytes, or units for UTF-16).
sint32 JQClusterByteLength(const void* text, sint32 length, sint32 encoding);
// Size of the character or Thai cluster that ends at `textEnd`.
sint32 JQPrevClusterByteLength(const void* textEnd, sint32 length, sint32 encoding);
