/*
 * Reads and writes text files line by line on top of cJQFile. Opening looks for a two-byte mark at
 * the start of the file and sets the text width, which later decides how ReadLine splits units and
 * which line end WriteLine appends. ReadLine opens a closed file itself, gathers bytes in chunks
 * up to a line end, and leaves the file position at the start of the next line, so successive
 * calls walk through the file.
 */
#include "framework/util/JQTextFile.h"

#include <cstring>

#include "framework/core/JQText.h"

namespace {

constexpr uint32 kChunk = 128;

void SetTextBuffers(cJQFile& file) { file.SetBufferSizes(4096, 4096); }

bool IsLineEnd(uint16 unit) { return unit == 13 || unit == 10; }

}  // namespace

cJQTextFile::cJQTextFile() { SetTextBuffers(*this); }
cJQTextFile::cJQTextFile(const cIJQString& name) : cJQFile(name) { SetTextBuffers(*this); }
cJQTextFile::cJQTextFile(const char* name) : cJQFile(name) { SetTextBuffers(*this); }
cJQTextFile::~cJQTextFile() = default;

bool cJQTextFile::Open(sint32 access, sint32 creationMode, sint32 share) {
  const bool wasOpen = IsOpen();
  if (!cJQFile::Open(access, creationMode, share)) return false;
  // A file that was already open keeps its width, mark flag and position; looking for the mark
  // again would move the position.
  if (wasOpen) return true;
  mnTextWidth = 0;
  mnMarkFlag = 0;
  const uint32 size = GetSize();
  if (size != 0xFFFFFFFFu && size > 1) {
    uint8 mark[2] = {0, 0};
    if (Read(mark, 2)) {
      const uint16 value = static_cast<uint16>(mark[0] | (mark[1] << 8));
      if (value == 0xFEFF || value == 0xFFFE) {
        mnTextWidth = 2;
        mnMarkFlag = 1;
        return true;
      }
    }
    // Without a mark the two bytes are text, so they must be read again as part of the first line.
    Seek(0);
  }
  return true;
}

bool cJQTextFile::ReadLine(cIJQString& out) {
  out.AssignChars(nullptr, 0);
  if (!IsOpen() && !Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return false;
  const uint32 size = GetSize();
  uint32 position = static_cast<uint32>(GetPosition());
  if (size == 0xFFFFFFFFu || position >= size) return false;

  const uint32 unit = mnTextWidth == 2 ? 2 : 1;
  mLine8.clear();
  mLine16.clear();
  msLine.Clear();

  bool readAny = false;
  uint8 chunk[kChunk];
  while (position < size) {
    uint32 count = size - position < kChunk ? size - position : kChunk;
    // Only whole units are read, so a 16-bit unit is never split between two chunks.
    count -= count % unit;
    if (count == 0) {
      // A 16-bit file of odd length: its last byte holds no whole unit and
      // is passed over.
      Seek(static_cast<sint32>(size));
      readAny = true;
      break;
    }
    if (!Read(chunk, count)) break;
    readAny = true;
    uint32 index = 0;
    bool lineEnded = false;
    for (; index < count; index += unit) {
      const uint16 value = unit == 2 ? static_cast<uint16>(chunk[index] | (chunk[index + 1] << 8)) : chunk[index];
      if (IsLineEnd(value)) {
        lineEnded = true;
        const uint32 after = position + index + unit;
        Seek(static_cast<sint32>(after));
        uint8 next[2] = {0, 0};
        if (Read(next, unit)) {
          const uint16 nextValue = unit == 2 ? static_cast<uint16>(next[0] | (next[1] << 8)) : next[0];
          // Two different line-end units count as one end, two equal ones as two. In "ab\r\ncd"
          // the CR is at index 2, the LF at 3 is consumed and the next line starts at 4; in
          // "a\n\nb" the second LF stays and gives an empty line.
          if (!IsLineEnd(nextValue) || nextValue == value) Seek(static_cast<sint32>(after));
        } else {
          Seek(static_cast<sint32>(after));
        }
        break;
      }
    }
    if (unit == 2) {
      for (uint32 i = 0; i < index; i += 2) mLine16.push_back(static_cast<char16_t>(chunk[i] | (chunk[i + 1] << 8)));
    } else {
      mLine8.append(reinterpret_cast<const char*>(chunk), index);
    }
    if (lineEnded) break;
    position += count;
  }
  if (unit == 2) {
    if (!mLine16.empty()) {
      JQConvertTextToUTF8(mLine16.data(), static_cast<sint32>(mLine16.size()), kJQEncodingUTF16, msLine);
    }
  } else {
    msLine.AssignChars(mLine8.data(), static_cast<uint32>(mLine8.size()));
  }
  out.AssignChars(msLine.Data(), msLine.Length());
  // True with an empty out means a blank line; false means nothing was read.
  return readAny;
}

// On entry size is the buffer's room, on return the bytes copied. No terminating zero is added,
// and the rest of a longer line is lost: "hello" with size 3 gives "hel", and the next call reads
// the following line.
bool cJQTextFile::ReadLine(char* buffer, uint32& size) {
  cJQString line;
  if (!ReadLine(line)) {
    size = 0;
    return false;
  }
  const uint32 n = line.Length() < size ? line.Length() : size;
  if (n > 0) std::memcpy(buffer, line.Data(), n);
  size = n;
  return true;
}

bool cJQTextFile::WriteLine(const void* bytes, uint32 length) {
  if (length > 0 && !Write(bytes, length)) return false;
  // The length is passed explicitly because the literal contains zero bytes.
  if (mnTextWidth == 2) return Write("\x0D\x00\x0A\x00", 4);
  return Write("\x0D\x0A", 2);
}

bool cJQTextFile::WriteLine(const cIJQString& text) { return WriteLine(text.Data(), text.Length()); }
