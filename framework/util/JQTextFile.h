#pragma once
// A file with line-oriented reading and writing. Opening recognises a UTF-16
// byte-order mark (either order; units are then read as little-endian) and
// reads lines as 16-bit text converted to UTF-8; otherwise bytes are read as
// they are. CR LF and LF CR each end one line; CR CR and LF LF end two.
#include <string>

#include "framework/util/JQFile.h"

class cJQTextFile : public cJQFile {
 public:
  cJQTextFile();
  explicit cJQTextFile(const cIJQString& name);
  explicit cJQTextFile(const char* name);
  ~cJQTextFile() override;

  // The file class's open, then the byte-order check (files longer than one byte).
  bool Open(sint32 access, sint32 creationMode, sint32 share) override;
  // Opens for reading when not open. False at the end of the file.
  bool ReadLine(cIJQString& out);
  // Copies the first min(line length, size) bytes; size becomes that count.
  // No terminating zero is written.
  bool ReadLine(char* buffer, uint32& size);
  // Writes the bytes unchanged, then CR LF (as 16-bit units in 16-bit text).
  // The caller opens the file first.
  bool WriteLine(const void* bytes, uint32 length);
  bool WriteLine(const cIJQString& text);

  // 0 for 8-bit text, 2 for 16-bit text.
  sint32 GetTextWidth() const { return mnTextWidth; }
  bool HasByteOrderMark() const { return mnMarkFlag != 0; }

 private:
  sint32 mnTextWidth = 0;
  sint32 mnMarkFlag = 0;
  std::string mLine8;
  std::u16string mLine16;
  cJQString msLine;
};
