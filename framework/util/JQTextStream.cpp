/*
 * Turns each value into text in a small fixed buffer and passes it through Put to WriteCString,
 * which a derived stream supplies. Put also sets mbWriteFailed on a refusal and nothing here
 * clears it, so the failure stays visible after later writes succeed. The debugger stream at the
 * end accepts whatever it is given.
 */
#include "framework/util/JQTextStream.h"

#include <cinttypes>
#include <cstdio>

#include "framework/core/JQString.h"
#include "platform/win/JQWinSystem.h"

namespace {

// Returned by value, so the text lives until the enclosing Put call has finished. The longest
// integer, -9223372036854775808, needs 21 bytes with its zero.
struct sFormatted {
  char text[64];
};

template <class... A>
sFormatted Formatted(const char* format, A... args) {
  sFormatted out;
  std::snprintf(out.text, sizeof(out.text), format, args...);
  return out;
}

}  // namespace

bool cJQOTextStream::Put(const char* text) {
  if (WriteCString(text)) return true;
  mbWriteFailed = true;
  return false;
}

bool cJQOTextStream::WriteInt8(sint8 value) { return Put(Formatted("%d", value).text); }
bool cJQOTextStream::WriteUInt8(uint8 value) { return Put(Formatted("%u", value).text); }
bool cJQOTextStream::WriteInt16(sint16 value) { return Put(Formatted("%d", value).text); }
bool cJQOTextStream::WriteUInt16(uint16 value) { return Put(Formatted("%u", value).text); }
bool cJQOTextStream::WriteInt32(sint32 value) { return Put(Formatted("%d", value).text); }
bool cJQOTextStream::WriteUInt32(uint32 value) { return Put(Formatted("%u", value).text); }
bool cJQOTextStream::WriteInt64(sint64 value) {
  return Put(Formatted("%lld", static_cast<long long>(value)).text);
}
bool cJQOTextStream::WriteUInt64(uint64 value) {
  return Put(Formatted("%llu", static_cast<unsigned long long>(value)).text);
}
// %g keeps six significant digits: 1234567 becomes 1.23457e+06.
bool cJQOTextStream::WriteFloat32(float32 value) {
  return Put(Formatted("%g", static_cast<double>(value)).text);
}
bool cJQOTextStream::WriteFloat64(float64 value) { return Put(Formatted("%g", value).text); }

bool cJQOTextStream::WriteString(const cIJQString& text) {
  return Put(text.ToChar());
}

bool cJQOTextStream::WriteBytes(const void* data, uint32 count) {
  if (!Put("\nHEXDUMP:\n")) return false;
  const uint8* bytes = static_cast<const uint8*>(data);
  for (uint32 i = 0; i < count; ++i) {
    // Two hex digits, a blank and the terminating zero fill it exactly.
    char group[4];
    std::snprintf(group, sizeof(group), "%02x ", bytes[i]);
    if (!Put(group)) return false;
    // Counting from one breaks the line after i = 24, the 25th byte.
    if ((i + 1) % 25 == 0 && !Put("\n")) return false;
  }
  return Put("\n");
}

bool cJQODebugStream::WriteCString(const char* text) {
  if (!text) return true;
  nJQWin::OutputDebugStringA(text);
  return true;
}
