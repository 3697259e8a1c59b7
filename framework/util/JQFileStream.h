#pragma once
// Streams over a buffered file, in binary or in text form.
#include <fstream>
#include <memory>

#include "framework/util/JQStream.h"

// Output file stream. The file is opened by the constructor: appended to when
// `append` is set and it exists, else truncated. In text form values are
// written as decimal text (as cJQOTextStream does); in binary form as the base
// stream writes them. A file that could not be opened leaves the stream failed.
class cJQOFileStream : public cJQOStream {
 public:
  cJQOFileStream(const char* path, bool binary, bool byteOrder, bool flushEachText = false,
                 bool append = false);
  cJQOFileStream(const cIJQString& path, bool binary, bool byteOrder, bool flushEachText = false,
                 bool append = false);
  ~cJQOFileStream() override;

  bool Flush() override;
  bool WriteInt8(sint8 value) override;
  bool WriteUInt8(uint8 value) override;
  bool WriteInt16(sint16 value) override;
  bool WriteUInt16(uint16 value) override;
  bool WriteInt32(sint32 value) override;
  bool WriteUInt32(uint32 value) override;
  bool WriteInt64(sint64 value) override;
  bool WriteUInt64(uint64 value) override;
  bool WriteFloat32(float32 value) override;
  bool WriteFloat64(float64 value) override;
  // Binary: the bytes without a length. Text: the text. Then Flush when
  // flush-after-each-text is set.
  bool WriteCString(const char* text) override;
  // Binary: the counted string. Text: the text.
  bool WriteString(const cIJQString& text) override;
  bool WriteBytes(const void* data, uint32 count) override;
  bool HasError() override;

  bool IsBinary() const { return mbBinary; }

 private:
  void OpenFile(const char* path, bool append);
  bool WriteText(const char* text);

  std::unique_ptr<std::ofstream> mpFile;
  bool mbBinary;
  bool mbFlushEachText;
};

// Input file stream. Text form reads formatted values without skipping white
// space; binary form reads the base stream's forms.
class cJQIFileStream : public cJQIStream {
 public:
  cJQIFileStream(const char* path, bool binary, bool byteOrder);
  cJQIFileStream(const cIJQString& path, bool binary, bool byteOrder);
  ~cJQIFileStream() override;

  bool Skip(uint32 count) override;
  bool ReadInt8(sint8& value) override;
  bool ReadUInt8(uint8& value) override;
  bool ReadInt16(sint16& value) override;
  bool ReadUInt16(uint16& value) override;
  bool ReadInt32(sint32& value) override;
  bool ReadUInt32(uint32& value) override;
  bool ReadInt64(sint64& value) override;
  bool ReadUInt64(uint64& value) override;
  bool ReadFloat32(float32& value) override;
  bool ReadFloat64(float64& value) override;
  // Binary: the counted string (buffer holds most + 1 bytes). Text: at most
  // most - 1 characters up to a zero byte.
  bool ReadCString(char* buffer, uint32 most) override;
  // Binary: the counted string. Text: characters up to a zero byte.
  bool ReadString(cIJQString& text) override;
  bool ReadBytes(void* data, uint32 count) override;
  bool HasError() override;

  bool IsBinary() const { return mbBinary; }

 private:
  void OpenFile(const char* path);
  bool Good() const;
  bool ReadTextInt64(sint64& value, bool isSigned);

  std::unique_ptr<std::ifstream> mpFile;
  bool mbBinary;
};
