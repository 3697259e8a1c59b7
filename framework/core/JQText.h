#pragma once
// Text encodings: the one conversion routine JQConvertText, its string-level
// wrappers and the per-encoding character measures used by text editing and
// layout. Framework strings hold UTF-8.
//
// Encoding ids: 0 seven-bit ASCII, 8 UTF-8, 16 UTF-16 (16-bit units in machine
// order, lengths count units), -1 the ANSI code page of the process, -2 the
// framework string encoding (UTF-8); any other value is a Windows code page id
// (932, 936, 949 and 950 are double-byte, all others single-byte). The ANSI
// code page is UTF-8 on this platform.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

constexpr sint32 kJQEncodingASCII = 0;
constexpr sint32 kJQEncodingUTF8 = 8;
constexpr sint32 kJQEncodingUTF16 = 16;
constexpr sint32 kJQEncodingANSI = -1;
constexpr sint32 kJQEncodingString = -2;

// The ANSI code page of the process (asked once and cached; 65001, UTF-8, here).
sint32 JQGetANSICodePage();
// The framework string encoding: 8.
sint32 JQGetStringEncoding();
// Calls the runtime's setlocale and forgets the cached ANSI code page. Never
// pass LC_NUMERIC or LC_ALL with a locale that changes the decimal point: the
// framework formats and parses numbers with '.'. Returns setlocale's answer.
const char* JQSetLocale(int category, const char* locale);

// Converts `sourceLength` units of `source` from one encoding to another.
// *destinationLength goes in as the capacity and comes out as the amount
// produced (bytes, or units for UTF-16); the result is the amount of source
// consumed (bytes, or units for UTF-16).
sint32 JQConvertText(const void* source, sint32 sourceLength, sint32 fromEncoding, void* destination,
                     sint32* destinationLength, sint32 toEncoding);
// Converts in two steps through a UTF-16 buffer; all or nothing.
sint32 JQConvertViaUTF16(const void* source, sint32 sourceLength, sint32 fromEncoding, void* destination,
                         sint32* destinationLength, sint32 toEncoding);

// The string gets the UTF-8 form of the text; returns the source consumed.
sint32 JQConvertTextToUTF8(const void* text, sint32 length, sint32 fromEncoding, cIJQString& out);
// Converts a UTF-8 string into a buffer in another encoding; returns the
// source consumed.
sint32 JQConvertToBuffer(const cIJQString& utf8, void* destination, sint32* destinationLength,
                         sint32 toEncoding);
// `text` holds bytes in `encoding` (UTF-16 is refused); true when the whole
// input was converted.
bool JQConvertToUTF8(const cIJQString& text, sint32 encoding, cIJQString& out);
// The other direction, for 8-bit targets; true when the whole input converted.
bool JQConvertFromUTF8(const cIJQString& utf8, cIJQString& out, sint32 toEncoding);

// The first character as one UTF-16 unit (0 for length 0); *length becomes the
// source amount consumed (left unchanged for a byte below 127 in an 8-bit
// encoding).
uint16 JQDecodeChar(const void* text, sint32* length, sint32 encoding);
// The character that ends at `textEnd` (`*length` units are available before it).
uint16 JQDecodePrevChar(const void* textEnd, sint32* length, sint32 encoding);

sint32 JQCharByteLength(const void* text, sint32 length, sint32 encoding);
sint32 JQPrevCharByteLength(const void* textEnd, sint32 length, sint32 encoding);
sint32 JQCountChars(const void* text, sint32 length, sint32 encoding);
sint32 JQCharsToBytes(const void* text, sint32 characterCount, sint32 encoding);

bool JQIsLeadByte(uint8 byte, sint32 encoding);
sint32 JQTrailByteCount(uint8 byte, sint32 encoding);
bool JQIsDBCSLeadByte(uint8 byte, sint32 codePage);
bool JQIsUTF8LeadByte(uint8 byte);
bool JQIsUTF8TrailByte(uint8 byte);
sint32 JQUTF8TrailCount(uint8 leadByte);
bool JQIsValidUTF8(const void* text, sint32 length);

// Code-point classes on 16-bit units.
bool JQIsIdeographic(uint16 unit);
bool JQIsHangul(uint16 unit);
bool JQIsThai(uint16 unit);
bool JQIsAsciiLetter(uint8 byte);

// Splits a text at `separator` (not inside double quotes) into at most
// *count strings, the text and each piece trimmed of blanks and tabs and
// stripped of surrounding double quotes (the field splitter of JQNumber.h).
// *count goes in as the capacity and comes out as the number stored; true
// when the whole text was split.
bool JQSplitText(const char* text, sint32 length, char separator, cJQString* strings, sint32* count);

// ---- convenience on strings ----
// UTF-8 string -> UTF-16 text.
cJQWString JQToUTF16(const cIJQString& utf8);
// UTF-16 text -> UTF-8 string.
cJQString JQFromUTF16(const char16_t* units, sint32 length);
inline cJQString JQFromUTF16(const cJQWString& units) {
  return JQFromUTF16(units.data(), static_cast<sint32>(units.size()));
}
