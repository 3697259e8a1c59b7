#include "framework/util/JQTextStream.h"

#include <cinttypes>
#include <cstdio>

#include "framework/core/JQString.h"
#include "platform/win/JQWinSystem.h"

namespace {

template <class... A>
bool WriteFormatted(cJQOTextStream& stream, const char* format, A... args) {
  char text[64];
  std::snprintf(text, sizeof(text), format, args...);
  return stream.WriteCString(text);
}

}  // namespace

bool cJQOTextStream::WriteInt8(sint8 value) { return WriteFormatted(*this, "%d", value); }
bool cJQOTextStream::WriteUInt8(uint8 value) { return WriteFormatted(*this, "%u", value); }
bool cJQOTextStream::WriteInt16(sint16 value) { return WriteFormatted(*this, "%d", value); }
bool cJQOTextStream::WriteUInt16(uint16 value) { return WriteFormatted(*this, "%u", value); }
bool cJQOTextStream::WriteInt32(sint32 value) { return WriteFormatted(*this, "%d", value); }
bool cJQOTextStream::WriteUInt32(uint32 value) { return WriteFormatted(*this, "%u", value); }
bool cJQOTextStream::WriteInt64(sint64 value) {
  return WriteFormatted(*this, "%lld", static_cast<long long>(value));
}
bool cJQOTextStream::WriteUInt64(uint64 value) {
  return WriteFormatted(*this, "%llu", static_cast<unsigned long long>(value));
}
bool cJQOTextStream::WriteFloat32(float32 value) {
  return WriteFormatted(*this, "%g", static_cast<double>(value));
}
bool cJQOTextStream::WriteFloat64(float64 value) { return WriteFormatted(*this, "%g", value); }

bool cJQOTextStream::WriteString(const cIJQString& text) {
  return WriteCString(text.ToChar());
}

bool cJQOTextStream::WriteBytes(const void* data, uint32 count) {
  if (!WriteCString("\nHEXDUMP:\n")) return false;
  const uint8* bytes = static_cast<const uint8*>(data);
  for (uint32 i = 0; i < count; ++i) {
    char group[4];
    std::snprintf(group, sizeof(group), "%02x ", bytes[i]);
    if (!WriteCString(group)) return false;
    if ((i + 1) % 25 == 0 && !WriteCString("\n")) return false;
  }
  return WriteCString("\n");
}

bool cJQODebugStream::WriteCString(const char* text) {
  if (!text) return true;
  nJQWin::OutputDebugStringA(text);
  return true;
}
