#pragma once
// Number parsing used by the property and token readers: forwards to the
// framework's number parsers.
#include <cstdlib>

#include "framework/core/JQTypes.h"

#if __has_include("framework/core/JQNumber.h")
#include "framework/core/JQNumber.h"
#define JQ_PROPS_HAVE_NUMBER 1
#endif

// "0x"/"0X" prefix: hexadecimal of the rest, else decimal (strtoul rules).
inline uint32 JQPropsParseUint32(const char* text) {
#ifdef JQ_PROPS_HAVE_NUMBER
  return JQParseUint32(text);
#else
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return static_cast<uint32>(std::strtoul(text + 2, nullptr, 16));
  return static_cast<uint32>(std::strtoul(text, nullptr, 10));
#endif
}

// Leading white space, optional 0x, at most eight hexadecimal digits.
inline uint32 JQPropsHexToUint32(const char* text) {
#ifdef JQ_PROPS_HAVE_NUMBER
  return JQHexToUint32(text);
#else
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint32 v = 0;
  for (int i = 0; i < 8; ++i, ++text) {
    char c = *text;
    uint32 d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + d;
  }
  return v;
#endif
}

inline double JQPropsStringToDouble(const char* text) {
#ifdef JQ_PROPS_HAVE_NUMBER
  return JQStringToDouble(text);
#else
  return std::strtod(text, nullptr);
#endif
}
