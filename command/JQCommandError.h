#pragma once
// The exception every script error is thrown as, and the companion checks.
#include <string>

#include "framework/core/JQTypes.h"

// Base of the framework's exceptions as the command language catches them:
// handlers read only the message text. (Kept here until the component
// framework publishes its own; the shape is the same.)
class cIJQExceptionBase {
 public:
  virtual ~cIJQExceptionBase() = default;
  virtual const char* GetText() const = 0;
};

namespace nJQCommandParser {

// A script error. The text is formatted printf-style and cut at 2047 characters.
class cError : public cIJQExceptionBase {
 public:
  explicit cError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* GetText() const override { return msText.c_str(); }

 private:
  std::string msText;
};

// Throw cError with the formatted text when the condition fails.
void Check(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CheckPointer(const void* pointer, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace nJQCommandParser
