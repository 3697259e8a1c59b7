#pragma once
// Number parsing and formatting, hexadecimal byte conversion and the field
// splitter. Number text always uses '.' as the decimal point, whatever the
// process locale.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Optional white space and sign, then "0x"/"0X" hexadecimal, a leading "0"
// octal, else decimal; stops at the first character that is not a digit of
// the base. No overflow check.
sint64 JQParseInt64(const char* text);
// "0x"/"0X" + strtoul base 16, else strtoul base 10.
uint32 JQParseUint32(const char* text);
// White space, optional "0x", at most 8 hexadecimal digits; no digits give 0.
uint32 JQHexToUint32(const char* text);
// The same with at most 16 digits.
uint64 JQHexToUint64(const char* text);
// strtod, always with '.' as the decimal point.
double JQParseDouble(const char* text);
// The framework's own decimal parser: sign, digits, fraction, exponent.
double JQStringToDouble(const char* text);
double JQStringToDoubleEnd(const char* text, const char** end);
double JQWideStringToDouble(const char16_t* text, const char16_t** end);

// Plain decimal text without exponent: fraction digits cut (not rounded) to
// at most `maxFractionDigits`, trailing zeros dropped. False when the buffer
// is too small (the text is then cut and terminated).
bool JQFormatFixed(double value, char* buffer, sint32 size, sint32 maxFractionDigits);
// Fixed form for exponents -4 <= e < precision, else mantissa "e+N" / "e-N".
bool JQFormatFloat(double value, char* buffer, sint32 size, sint32 precision);

// Two upper-case hexadecimal digits per byte, then a NUL (2 * count + 1 bytes).
void JQBytesToHex(const void* bytes, uint32 count, char* out);
// Each pair of characters gives one byte; a non-digit counts as 0 and makes
// the result false. An odd count gives false.
bool JQHexToBytes(const char* text, uint32 characterCount, void* out);

// Splits a line into quoted or unquoted fields. `fieldCount` goes in as the
// capacity of `fields` and comes out as the number stored; false when fields
// were left over.
bool JQSplitFields(const char* text, uint32 length, char separator, cJQString* fields, uint32* fieldCount);
