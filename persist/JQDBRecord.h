#pragma once
// Records of a segment and record streams: a record stream is at the same time
// the record, a binary output stream and a binary input stream over the
// record's bytes, with one 16-bit reference count shared by every face.
//
// Stored value encoding: integers in the stream's byte order (flag 1 =
// little-endian, 0 = big-endian), floats always in memory order, strings as a
// 32-bit length and the bytes.
#include "framework/core/JQString.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kIIDJQDBOStream = kIIDJQOStream;
constexpr uint32 kIIDJQDBIStream = kIIDJQIStream;

// Access byte values.
enum : uint8 { kJQDBAccessNone = 0, kJQDBAccessRead = 1, kJQDBAccessWrite = 2, kJQDBAccessReadWrite = 3 };

class cJQDBRecord : public cIJQDBRecord {
 public:
  cJQDBRecord() = default;
  cJQDBRecord(const cJQResourceKey& key, cJQDBSegment* segment);
  cJQDBRecord(const cJQDBRecord&) = delete;
  cJQDBRecord& operator=(const cJQDBRecord&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // At a count of 1 or less the record destroys itself and returns 0.
  uint32 Release() override;

  const cJQResourceKey* GetKey() override { return &mKey; }
  void SetKey(const cJQResourceKey& key) { mKey = key; }
  uint8 GetAccess() const { return uint8(mnAccess & 0xFF); }
  void SetAccess(uint8 access) { mnAccess = uint16((mnAccess & 0xFF00) | access); }
  // Asks the owning segment to commit (or discard) this record, then drops the
  // segment reference; false when there is no owning segment.
  bool Close();
  bool Abort();

  virtual bool Read(void* buffer, uint32 count) { return ReadRaw(buffer, count); }
  virtual bool Write(const void* data, uint32 count) { return WriteRaw(data, count); }
  uint32 GetSize() override { return 0; }
  bool SetSize(uint32) override { return false; }
  uint32 GetPosition() override { return 0; }
  bool SeekTo(uint32) override { return false; }
  virtual bool SeekBy(sint32) { return false; }

  bool GetSegment(uint32 iid, void** out);
  cJQDBSegment* GetOwningSegment() const { return mpSegment; }
  void SetSegment(cJQDBSegment* segment);
  bool TestFlags(uint8 bits) const { return ((mnAccess >> 8) & bits) == bits; }
  void SetFlags(uint8 bits, bool on) {
    uint16 f = uint16(bits) << 8;
    mnAccess = on ? uint16(mnAccess | f) : uint16(mnAccess & ~f);
  }
  uint16 GetRefCount() const { return mnRefCount; }

 protected:
  virtual ~cJQDBRecord();
  virtual bool ReadRaw(void*, uint32) { return false; }
  virtual bool WriteRaw(const void*, uint32) { return false; }

  uint16 mnRefCount = 0;
  uint16 mnAccess = 0;
  cJQResourceKey mKey;
  cJQDBSegment* mpSegment = nullptr;
};

class cJQDBRecordStream;

// The stream faces; their raw transfers and string operations forward to the
// record stream.
class cJQDBRecordOStream final : public cJQOStream {
 public:
  cJQDBRecordOStream(cJQDBRecordStream& owner, bool byteOrder) : cJQOStream(byteOrder), mOwner(owner) {}
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;
  bool Flush() override;
  bool WriteBytes(const void* data, uint32 count) override;
  bool WriteString(const cIJQString& text) override;
  bool HasError() override;

 private:
  cJQDBRecordStream& mOwner;
};

class cJQDBRecordIStream final : public cJQIStream {
 public:
  cJQDBRecordIStream(cJQDBRecordStream& owner, bool byteOrder) : cJQIStream(byteOrder), mOwner(owner) {}
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;
  bool Skip(uint32 count) override;
  bool ReadBytes(void* data, uint32 count) override;
  bool ReadString(cIJQString& text) override;
  bool HasError() override;

 private:
  cJQDBRecordStream& mOwner;
};

class cJQDBRecordStream : public cJQDBRecord {
 public:
  // The longest string ReadString accepts (and WriteString writes).
  static constexpr uint32 kMaxStringLength = 200000;

  cJQDBRecordStream(const cJQResourceKey& key, cJQDBSegment* segment, bool littleEndian);
  cJQDBRecordStream(cJQDBSegment* segment, bool littleEndian);

  bool QueryInterface(uint32 iid, void** out) override;

  cJQDBRecord* GetRecord() { return this; }
  bool GetByteOrder() const { return mbLittleEndian; }

  bool ReadInt8Array(sint8* v, uint32 n) { return ReadArray(v, n); }
  bool ReadInt8(sint8* v) { return ReadArray(v, 1); }
  bool ReadUint8Array(uint8* v, uint32 n) { return ReadArray(v, n); }
  bool ReadUint8(uint8* v) { return ReadArray(v, 1); }
  bool ReadInt16Array(sint16* v, uint32 n) { return ReadArray(v, n); }
  bool ReadInt16(sint16* v) { return ReadArray(v, 1); }
  bool ReadUint16Array(uint16* v, uint32 n) { return ReadArray(v, n); }
  bool ReadUint16(uint16* v) { return ReadArray(v, 1); }
  bool ReadInt32Array(sint32* v, uint32 n) { return ReadArray(v, n); }
  bool ReadInt32(sint32* v) { return ReadArray(v, 1); }
  bool ReadUint32Array(uint32* v, uint32 n) { return ReadArray(v, n); }
  bool ReadUint32(uint32* v) { return ReadArray(v, 1); }
  bool ReadInt64Array(sint64* v, uint32 n) { return ReadArray(v, n); }
  bool ReadInt64(sint64* v) { return ReadArray(v, 1); }
  bool ReadUint64Array(uint64* v, uint32 n) { return ReadArray(v, n); }
  bool ReadUint64(uint64* v) { return ReadArray(v, 1); }
  bool ReadFloatArray(float32* v, uint32 n) { return ReadElements(v, 4, n); }
  bool ReadFloat(float32* v) { return ReadElements(v, 4, 1); }
  bool ReadDoubleArray(float64* v, uint32 n) { return ReadElements(v, 8, n); }
  bool ReadDouble(float64* v) { return ReadElements(v, 8, 1); }
  // Accepts the four stored forms: 32-bit length + 8-bit text, 0x10 tag +
  // UTF-16 text, a 7-bit-group length, or bare text to the end of the record.
  bool ReadString(cIJQString& text);
  bool ReadTriple(uint32* v);
  // A typed value: a 32-bit code, then the value. On success *out holds a new
  // variant with one reference for the caller.
  bool ReadVariant(cJQVariant** out);
  virtual bool ReadBytes(void* buffer, uint32 count) = 0;

  bool WriteInt8Array(const sint8* v, uint32 n) { return WriteArray(v, n); }
  bool WriteInt8(sint8 v) { return WriteArray(&v, 1); }
  bool WriteUint8Array(const uint8* v, uint32 n) { return WriteArray(v, n); }
  bool WriteUint8(uint8 v) { return WriteArray(&v, 1); }
  bool WriteInt16Array(const sint16* v, uint32 n) { return WriteArray(v, n); }
  bool WriteInt16(sint16 v) { return WriteArray(&v, 1); }
  bool WriteUint16Array(const uint16* v, uint32 n) { return WriteArray(v, n); }
  bool WriteUint16(uint16 v) { return WriteArray(&v, 1); }
  bool WriteInt32Array(const sint32* v, uint32 n) { return WriteArray(v, n); }
  bool WriteInt32(sint32 v) { return WriteArray(&v, 1); }
  bool WriteUint32Array(const uint32* v, uint32 n) { return WriteArray(v, n); }
  bool WriteUint32(uint32 v) { return WriteArray(&v, 1); }
  bool WriteInt64Array(const sint64* v, uint32 n) { return WriteArray(v, n); }
  bool WriteInt64(sint64 v) { return WriteArray(&v, 1); }
  bool WriteUint64Array(const uint64* v, uint32 n) { return WriteArray(v, n); }
  bool WriteUint64(uint64 v) { return WriteArray(&v, 1); }
  bool WriteFloatArray(const float32* v, uint32 n) { return WriteElements(v, 4, n); }
  bool WriteFloat(float32 v) { return WriteElements(&v, 4, 1); }
  bool WriteDoubleArray(const float64* v, uint32 n) { return WriteElements(v, 8, n); }
  bool WriteDouble(float64 v) { return WriteElements(&v, 8, 1); }
  // Refuses (writing nothing) a text longer than the reader's limit.
  bool WriteString(const cIJQString& text);
  bool WriteTriple(const uint32* v);
  // Strings, objects and kinds without a stored form write their code and fail.
  bool WriteVariant(const cIJQVariant& value);
  virtual bool WriteBytes(const void* data, uint32 count) = 0;

  // Raw, never swapped.
  bool ReadElements(void* buffer, uint32 elementSize, uint32 count);
  bool WriteElements(const void* data, uint32 elementSize, uint32 count);

  cJQOStream* WriteStringReturning(const cIJQString& text) {
    WriteString(text);
    return &mOut;
  }
  cJQOStream* GetOutputStream() { return &mOut; }
  cJQIStream* GetInputStream() { return &mIn; }
  cJQIStream* ReadStringReturning(cIJQString& text) {
    ReadString(text);
    return &mIn;
  }

  bool HasError() const { return mbError; }
  void SetError(bool error) { mbError = error; }

  friend class cJQDBRecordOStream;
  friend class cJQDBRecordIStream;

 protected:
  ~cJQDBRecordStream() override = default;
  bool ReadRaw(void* buffer, uint32 count) override { return ReadBytes(buffer, count); }
  bool WriteRaw(const void* data, uint32 count) override { return WriteBytes(data, count); }

  template <class T>
  bool ReadArray(T* v, uint32 n);
  template <class T>
  bool WriteArray(const T* v, uint32 n);

  cJQDBRecordOStream mOut;
  cJQDBRecordIStream mIn;
  bool mbLittleEndian;
  bool mbError = false;
};
