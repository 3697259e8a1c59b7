#pragma once
// Text, debugger and discarding streams.
#include "framework/util/JQStream.h"

// An abstract output stream that writes every value as decimal text through
// one text primitive (WriteCString, without a length). Raw bytes become a hex
// dump. Nothing is written between values.
class cJQOTextStream : public cJQOStream {
 public:
  cJQOTextStream() : cJQOStream(true) {}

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
  bool WriteCString(const char* text) override = 0;
  bool WriteString(const cIJQString& text) override;
  // "\nHEXDUMP:\n", then "%02x " per byte with a line feed after every 25th,
  // then "\n".
  bool WriteBytes(const void* data, uint32 count) override;
  // True once a write through this class's own value writers was refused by
  // the text primitive; a stream that wrote everything reports no error.
  bool HasError() override { return mbWriteFailed; }

 protected:
  // Hands text to WriteCString and remembers a refusal.
  bool Put(const char* text);

  bool mbWriteFailed = false;
};

// A text stream whose text goes to the debugger output.
class cJQODebugStream : public cJQOTextStream {
 public:
  bool Flush() override { return true; }
  bool WriteCString(const char* text) override;
};

// Accepts and discards everything; every write succeeds.
class cJQONullStream : public cJQOStream {
 public:
  cJQONullStream() : cJQOStream(false) {}
  bool Flush() override { return true; }
  bool WriteBytes(const void*, uint32) override { return true; }
  bool HasError() override { return false; }
};

// Every read fails and sets the error flag; the caller's data is untouched.
class cJQINullStream : public cJQIStream {
 public:
  cJQINullStream() : cJQIStream(false) {}
  bool Skip(uint32) override {
    mbError = true;
    return false;
  }
  bool ReadBytes(void*, uint32) override {
    mbError = true;
    return false;
  }
  bool HasError() override { return mbError || mbDataError; }

 private:
  bool mbError = false;
};
