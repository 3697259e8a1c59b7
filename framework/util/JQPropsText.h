#pragma once
// Number parsing used by the property and token readers.
#include "framework/core/JQNumber.h"

// "0x"/"0X" prefix: hexadecimal of the rest, else decimal.
inline uint32 JQPropsParseUint32(const char* text) { return JQParseUint32(text); }
// Leading white space, optional 0x, at most eight hexadecimal digits.
inline uint32 JQPropsHexToUint32(const char* text) { return JQHexToUint32(text); }
inline double JQPropsStringToDouble(const char* text) { return JQStringToDouble(text); }
