/*
 * Formats script error text by printf rules and throws it as cError; a check that passes returns
 * before any formatting is done.
 */
#include "command/JQCommandError.h"

#include <cstdarg>
#include <cstdio>

namespace nJQCommandParser {

namespace {
std::string FormatCut(const char* format, va_list args) {
  char buffer[2048];
  vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}
}  // namespace

cError::cError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  msText = FormatCut(format, args);
  va_end(args);
}

void Check(bool condition, const char* format, ...) {
  if (condition) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatCut(format, args);
  va_end(args);
  // The text is already formatted, so it goes in through "%s"; used as the format itself, a
  // percent sign in it would be expanded again.
  throw cError("%s", text.c_str());
}

void CheckPointer(const void* pointer, const char* format, ...) {
  if (pointer) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatCut(format, args);
  va_end(args);
  throw cError("%s", text.c_str());
}

}  // namespace nJQCommandParser
