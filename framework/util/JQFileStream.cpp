/*
 * Writes and reads typed values through a standard file stream, in a binary or a text form fixed
 * at construction. Binary numbers go to the base stream's methods; text numbers are printed and
 * extracted here. The constructor opens the file, and a path that cannot be opened sets failbit,
 * after which text reads and writes return false. Text output puts no separator between values: 1
 * followed by 2 gives "12", so the caller writes whatever the reader needs to tell them apart.
 */
#include "framework/util/JQFileStream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "framework/util/JQSystemPath.h"

#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"

namespace {

const char* StringText(const cIJQString& text) {
  return text.ToChar();
}

// Small integers are promoted to int when passed on, so an 8-bit 65 prints as "65" and not as a
// letter. The 64 bytes suffice for the formats used here: the longest 64-bit integer takes 20
// characters, and %g takes fewer.
template <class... A>
std::string FormatValue(const char* format, A... args) {
  char text[64];
  std::snprintf(text, sizeof(text), format, args...);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- output

cJQOFileStream::cJQOFileStream(const char* path, bool binary, bool byteOrder, bool flushEachText,
                               bool append)
    : cJQOStream(byteOrder), mbBinary(binary), mbFlushEachText(flushEachText) {
  OpenFile(path, append);
}

cJQOFileStream::cJQOFileStream(const cIJQString& path, bool binary, bool byteOrder,
                               bool flushEachText, bool append)
    : cJQOStream(byteOrder), mbBinary(binary), mbFlushEachText(flushEachText) {
  OpenFile(StringText(path), append);
}

// Destroying the owned stream writes out what it still buffers and closes the file. A late write
// error can no longer be seen then, so call Flush and HasError first where it matters.
cJQOFileStream::~cJQOFileStream() = default;

void cJQOFileStream::OpenFile(const char* path, bool append) {
  // Created before the early returns, so the other methods can use mpFile without a null check
  // even when the open fails.
  mpFile = std::make_unique<std::ofstream>();
  if (!path || !*path) {
    mpFile->setstate(std::ios::failbit);
    return;
  }
  const std::string systemPath = JQToSystemPath(path, true);
  // A file without its owner's write bit carries the read-only attribute,
  // which refuses every writer (the super-user too): it is neither truncated
  // nor appended to.
  struct stat st;
  // A path that stat cannot find passes on to the open, which may create it.
  if (::stat(systemPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    mpFile->setstate(std::ios::failbit);
    return;
  }
  std::ios::openmode mode = std::ios::out | (append ? std::ios::app : std::ios::trunc);
  if (mbBinary) mode |= std::ios::binary;
  mpFile->open(systemPath, mode);
}

// The result is true whatever the write-out did; a failure shows in HasError.
bool cJQOFileStream::Flush() {
  mpFile->flush();
  return true;
}

bool cJQOFileStream::HasError() { return !mpFile->good(); }

bool cJQOFileStream::WriteBytes(const void* data, uint32 count) {
  // With a count of 0 data is not touched and may be null; the result still reports the stream's
  // state.
  if (count > 0) mpFile->write(static_cast<const char*>(data), count);
  return mpFile->good();
}

bool cJQOFileStream::WriteText(const char* text) {
  *mpFile << text;
  // Taken before the flush, so the result covers the insertion only. An error that first appears
  // while flushing shows in HasError and in the next write.
  const bool good = mpFile->good();
  if (mbFlushEachText) Flush();
  return good;
}

bool cJQOFileStream::WriteCString(const char* text) {
  if (!text) text = "";
  if (mbBinary) {
    const size_t length = std::char_traits<char>::length(text);
    // Neither a length nor a closing zero is written, so the reader has to know the length by
    // other means.
    const bool good = WriteBytes(text, static_cast<uint32>(length));
    if (mbFlushEachText) Flush();
    return good;
  }
  return WriteText(text);
}

bool cJQOFileStream::WriteString(const cIJQString& text) {
  if (mbBinary) return cJQOStream::WriteString(text);
  return WriteCString(StringText(text));
}

bool cJQOFileStream::WriteInt8(sint8 value) {
  // The temporary string lives until the whole expression ends, so its characters stay valid
  // during the write.
  return mbBinary ? cJQOStream::WriteInt8(value) : WriteCString(FormatValue("%d", value).c_str());
}
bool cJQOFileStream::WriteUInt8(uint8 value) {
  return mbBinary ? cJQOStream::WriteUInt8(value) : WriteCString(FormatValue("%u", value).c_str());
}
bool cJQOFileStream::WriteInt16(sint16 value) {
  return mbBinary ? cJQOStream::WriteInt16(value) : WriteCString(FormatValue("%d", value).c_str());
}
bool cJQOFileStream::WriteUInt16(uint16 value) {
  return mbBinary ? cJQOStream::WriteUInt16(value) : WriteCString(FormatValue("%u", value).c_str());
}
bool cJQOFileStream::WriteInt32(sint32 value) {
  return mbBinary ? cJQOStream::WriteInt32(value) : WriteCString(FormatValue("%d", value).c_str());
}
bool cJQOFileStream::WriteUInt32(uint32 value) {
  return mbBinary ? cJQOStream::WriteUInt32(value) : WriteCString(FormatValue("%u", value).c_str());
}
bool cJQOFileStream::WriteInt64(sint64 value) {
  return mbBinary ? cJQOStream::WriteInt64(value)
                  : WriteCString(FormatValue("%lld", static_cast<long long>(value)).c_str());
}
bool cJQOFileStream::WriteUInt64(uint64 value) {
  return mbBinary
             ? cJQOStream::WriteUInt64(value)
             : WriteCString(FormatValue("%llu", static_cast<unsigned long long>(value)).c_str());
}
bool cJQOFileStream::WriteFloat32(float32 value) {
  // %g keeps six significant digits, so text form can lose precision: 1234567 is written as
  // "1.23457e+06".
  return mbBinary ? cJQOStream::WriteFloat32(value)
                  : WriteCString(FormatValue("%g", static_cast<double>(value)).c_str());
}
bool cJQOFileStream::WriteFloat64(float64 value) {
  return mbBinary ? cJQOStream::WriteFloat64(value) : WriteCString(FormatValue("%g", value).c_str());
}

// ---------------------------------------------------------------- input

cJQIFileStream::cJQIFileStream(const char* path, bool binary, bool byteOrder)
    : cJQIStream(byteOrder), mbBinary(binary) {
  OpenFile(path);
}

cJQIFileStream::cJQIFileStream(const cIJQString& path, bool binary, bool byteOrder)
    : cJQIStream(byteOrder), mbBinary(binary) {
  OpenFile(StringText(path));
}

cJQIFileStream::~cJQIFileStream() = default;

void cJQIFileStream::OpenFile(const char* path) {
  mpFile = std::make_unique<std::ifstream>();
  if (!path || !*path) {
    mpFile->setstate(std::ios::failbit);
    return;
  }
  std::ios::openmode mode = std::ios::in;
  if (mbBinary) mode |= std::ios::binary;
  const std::string systemPath = JQToSystemPath(path, false);
  mpFile->open(systemPath, mode);
  // A folder opens for reading here, but is no file to read: the stream is
  // failed from the start, as for any path that cannot be opened.
  struct stat st;
  if (mpFile->is_open() && ::stat(systemPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    mpFile->close();
    mpFile->setstate(std::ios::failbit);
  }
  // Extraction now starts exactly at the current position: at " 12" a number read fails on the
  // blank. The caller has to consume separators itself, for instance with Skip.
  mpFile->unsetf(std::ios::skipws);
}

// This is also false once the end of the file has been met. A text number that runs up to the last
// byte is stored in value, yet its read returns false, because extraction looked past the final
// digit.
bool cJQIFileStream::Good() const { return mpFile->good(); }

bool cJQIFileStream::HasError() { return !mpFile->good() || mbDataError; }

bool cJQIFileStream::ReadBytes(void* data, uint32 count) {
  // Reading exactly the last bytes keeps the stream good; asking for one more sets the end and
  // fail bits, with the available bytes already in data.
  if (count > 0) mpFile->read(static_cast<char*>(data), count);
  return Good();
}

bool cJQIFileStream::Skip(uint32 count) {
  mpFile->ignore(count);
  return Good();
}

bool cJQIFileStream::ReadInt8(sint8& value) {
  if (mbBinary) return cJQIStream::ReadInt8(value);
  // Text form takes one raw character as the value and parses no digits: '7' gives 55. At the end
  // of the file value stays as it was.
  char c = 0;
  if (mpFile->get(c)) value = static_cast<sint8>(c);
  return Good();
}

bool cJQIFileStream::ReadUInt8(uint8& value) {
  if (mbBinary) return cJQIStream::ReadUInt8(value);
  char c = 0;
  if (mpFile->get(c)) value = static_cast<uint8>(c);
  return Good();
}

bool cJQIFileStream::ReadInt16(sint16& value) {
  if (mbBinary) return cJQIStream::ReadInt16(value);
  long number = 0;
  *mpFile >> number;
  if (mpFile->fail()) return false;
  // A value that fits neither a signed nor an unsigned 16-bit number fails.
  if (number < -32768 || number > 65535) {
    mpFile->setstate(std::ios::failbit);
    return false;
  }
  // Signed and unsigned spellings of the same 16 bits are both accepted: 65535 and -1 each store
  // -1. A number such as 70000 was refused above, with value unchanged.
  value = static_cast<sint16>(number);
  return Good();
}

bool cJQIFileStream::ReadUInt16(uint16& value) {
  if (mbBinary) return cJQIStream::ReadUInt16(value);
  // Extraction writes to its target even when it fails, so a local takes the result and the
  // caller's value changes only on success.
  uint16 number = 0;
  *mpFile >> number;
  if (!mpFile->fail()) value = number;
  return Good();
}

bool cJQIFileStream::ReadInt32(sint32& value) {
  if (mbBinary) return cJQIStream::ReadInt32(value);
  sint32 number = 0;
  *mpFile >> number;
  if (!mpFile->fail()) value = number;
  return Good();
}

bool cJQIFileStream::ReadUInt32(uint32& value) {
  if (mbBinary) return cJQIStream::ReadUInt32(value);
  uint32 number = 0;
  *mpFile >> number;
  if (!mpFile->fail()) value = number;
  return Good();
}

// The first character decides whether a number follows and how much text to take. Everything taken
// is consumed, not only the digits: from "7;8" all three characters go, value becomes 7, and the
// result is false because the end was reached. Further data must therefore lie beyond the limit to
// be read.
bool cJQIFileStream::ReadTextInt64(sint64& value, bool isSigned) {
  char c = 0;
  if (!mpFile->get(c)) return false;
  std::string text;
  size_t most = 0;
  if (c >= '0' && c <= '9') {
    text.push_back(c);
    // The limit counts the first digit, so up to 20 more characters follow it.
    most = 21;
  } else if (c == '-' && isSigned) {
    text.push_back(c);
    most = 22;
  } else if (c == '+') {
    // An unsigned read drops the plus and a signed one keeps it; the limits differ by one so that
    // 21 characters may follow the sign in both cases.
    if (isSigned) text.push_back(c);
    most = isSigned ? 22 : 21;
  } else {
    // The character is already consumed and this counts as a successful 0. An unsigned read of
    // "-5" lands here, and the next read starts at the 5.
    value = 0;
    return Good();
  }
  // The characters after the first are taken whatever they are, up to the
  // text's limit or the end of the file; the conversion stops at the first
  // character that does not belong to the number.
  while (text.size() < most) {
    const int next = mpFile->get();
    if (next == std::char_traits<char>::eof()) break;
    text.push_back(static_cast<char>(next));
  }
  // The framework's integer rule: "0x" hexadecimal, a leading 0 octal, else
  // decimal, 64 bits without clamping.
  value = JQParseInt64(text.c_str());
  return Good();
}

bool cJQIFileStream::ReadInt64(sint64& value) {
  if (mbBinary) return cJQIStream::ReadInt64(value);
  return ReadTextInt64(value, true);
}

bool cJQIFileStream::ReadUInt64(uint64& value) {
  if (mbBinary) return cJQIStream::ReadUInt64(value);
  // Starting at 0 means a read at the end of the file sets value to 0, whereas ReadInt64 leaves it
  // alone. The cast keeps the bits, so -1 becomes 18446744073709551615.
  sint64 number = 0;
  const bool result = ReadTextInt64(number, false);
  value = static_cast<uint64>(number);
  return result;
}

bool cJQIFileStream::ReadFloat32(float32& value) {
  if (mbBinary) return cJQIStream::ReadFloat32(value);
  float number = 0;
  *mpFile >> number;
  if (!mpFile->fail()) value = number;
  return Good();
}

bool cJQIFileStream::ReadFloat64(float64& value) {
  if (mbBinary) return cJQIStream::ReadFloat64(value);
  double number = 0;
  *mpFile >> number;
  if (!mpFile->fail()) value = number;
  return Good();
}

bool cJQIFileStream::ReadCString(char* buffer, uint32 most) {
  if (mbBinary) return cJQIStream::ReadCString(buffer, most);
  if (most == 0) return Good();
  // The zero byte stays in the stream: from "ab", zero, "cd" the buffer gets "ab" and the next
  // read meets the zero. Skip(1) passes it; without that, another call extracts nothing and fails
  // the stream.
  mpFile->get(buffer, most, '\0');
  return Good();
}

bool cJQIFileStream::ReadString(cIJQString& text) {
  if (mbBinary) return cJQIStream::ReadString(text);
  std::string line;
  // Unlike the get in ReadCString, this consumes the zero byte, so consecutive strings can be read
  // one after another. A last string without a zero is still delivered, but with a false result.
  std::getline(*mpFile, line, '\0');
  text.AssignChars(line.data(), static_cast<uint32>(line.size()));
  return Good();
}
