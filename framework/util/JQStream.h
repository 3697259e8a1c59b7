#pragma once
// Binary output and input streams of the framework.
//
// Every typed operation ends in one primitive (WriteBytes / ReadBytes) that a
// concrete stream supplies together with its flush or skip and its error
// state. The byte-order flag reverses multi-byte integers only: set = stored
// as in memory (little-endian), clear = reversed (big-endian). Floats are
// always stored as in memory. Counted strings are a length in 7-bit groups
// (lowest group first, bit 7 = more follows) and then the bytes.
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

class cIJQString;
class cJQOStream;
class cJQIStream;

constexpr uint32 kIIDJQOStream = 0xC51B11CB;
constexpr uint32 kIIDJQIStream = 0x051B11BD;
constexpr uint32 kIIDJQStreamObject = 0xE4FDA3D4;

// An object that writes itself to an output stream and reads itself back;
// GetClassID names the class a reader re-creates it from (0 = none).
class cIJQStreamObject : public cIJQUnknown {
 public:
  virtual bool Write(cJQOStream& stream) = 0;
  virtual bool Read(cJQIStream& stream) = 0;
  virtual uint32 GetClassID() = 0;

 protected:
  ~cIJQStreamObject() = default;
};

class cJQOStream : public cIJQUnknown {
 public:
  cJQOStream() = default;
  explicit cJQOStream(bool byteOrder) : mbByteOrder(byteOrder) {}
  cJQOStream(const cJQOStream&) = delete;
  cJQOStream& operator=(const cJQOStream&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  virtual bool Flush() = 0;
  virtual bool WriteInt8(sint8 value);
  virtual bool WriteUInt8(uint8 value);
  virtual bool WriteInt16(sint16 value);
  virtual bool WriteUInt16(uint16 value);
  virtual bool WriteInt32(sint32 value);
  virtual bool WriteUInt32(uint32 value);
  virtual bool WriteInt64(sint64 value);
  virtual bool WriteUInt64(uint64 value);
  virtual bool WriteFloat32(float32 value);
  virtual bool WriteFloat64(float64 value);
  // Length (7-bit groups), then the bytes in one WriteBytes; the result is that
  // of the bytes' write (true for an empty or null text after its length byte).
  virtual bool WriteCString(const char* text);
  virtual bool WriteString(const cIJQString& text);
  // The object writes itself; a null object gives false.
  virtual bool WriteObject(cIJQStreamObject* object);
  virtual bool WriteBytes(const void* data, uint32 count) = 0;
  virtual bool HasError() = 0;
  // Holds a reference to the object (releases the previous one).
  virtual void SetContext(cIJQUnknown* context);
  // Without adding a reference.
  virtual cIJQUnknown* GetContext();
  virtual ~cJQOStream();
  virtual bool SetByteOrder(bool byteOrder);
  virtual bool Reset();

  bool GetByteOrder() const { return mbByteOrder; }

 protected:
  uint32 mnRefCount = 0;
  bool mbByteOrder = true;
  cIJQUnknown* mpContext = nullptr;
};

class cJQIStream : public cIJQUnknown {
 public:
  cJQIStream() = default;
  explicit cJQIStream(bool byteOrder) : mbByteOrder(byteOrder) {}
  cJQIStream(const cJQIStream&) = delete;
  cJQIStream& operator=(const cJQIStream&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  virtual bool Skip(uint32 count) = 0;
  virtual bool ReadInt8(sint8& value);
  virtual bool ReadUInt8(uint8& value);
  virtual bool ReadInt16(sint16& value);
  virtual bool ReadUInt16(uint16& value);
  virtual bool ReadInt32(sint32& value);
  virtual bool ReadUInt32(uint32& value);
  virtual bool ReadInt64(sint64& value);
  virtual bool ReadUInt64(uint64& value);
  virtual bool ReadFloat32(float32& value);
  virtual bool ReadFloat64(float64& value);
  // Reads a counted string into buffer, which must hold most + 1 bytes: at
  // most `most` bytes are kept and zero-terminated, the rest is skipped.
  virtual bool ReadCString(char* buffer, uint32 most);
  // Empties the string, then appends the counted string in pieces of 255 bytes.
  virtual bool ReadString(cIJQString& text);
  // The object reads itself; a null object gives false.
  virtual bool ReadObject(cIJQStreamObject* object);
  virtual bool ReadBytes(void* data, uint32 count) = 0;
  virtual bool HasError() = 0;
  virtual void SetContext(cIJQUnknown* context);
  virtual cIJQUnknown* GetContext();
  virtual ~cJQIStream();
  virtual bool SetByteOrder(bool byteOrder);
  virtual bool Reset();

  bool GetByteOrder() const { return mbByteOrder; }

  // Puts the stream into its error state after a typed read found corrupt
  // data (a length of more than five 7-bit groups). The base keeps a flag that
  // every concrete HasError must include; streams with their own error flag
  // override this to set it.
  virtual void SetDataError() { mbDataError = true; }

 protected:
  uint32 mnRefCount = 0;
  bool mbByteOrder = true;
  bool mbDataError = false;
  cIJQUnknown* mpContext = nullptr;
};

// The 7-bit-group length form. Writing: the result of the last byte's write.
bool JQWriteVarUInt(cJQOStream& stream, uint32 value);
// Reading: false on a failed read, and on a length of more than five groups,
// which is corrupt data: the reader stops after the fifth byte and calls
// SetDataError. Callers ask HasError afterwards.
bool JQReadVarUInt(cJQIStream& stream, uint32& value);
