#pragma once
// Writes a resource that is a graph of objects into one record stream and
// reads it back: the version word 0xFFFF0001, a table of the other resources
// it depends on (by key), a table of its own objects (by class id), then each
// object's data, in which pointers are indices into the two tables.
#include <deque>
#include <map>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"

constexpr uint32 kClsidJQPersistWriter = 0xBB100367;
constexpr uint32 kIIDJQPersistWriter = 0x1B0AAB0E;
constexpr uint32 kClsidJQPersistReader = 0x5B101E6B;
constexpr uint32 kIIDJQPersistReader = 0xFB0C4344;
constexpr uint32 kClsidJQPersistObjectTable = 0xBB194C78;
constexpr uint32 kIIDJQPersistObjectTable = 0x9B194C66;
constexpr uint32 kIIDJQPersistObject = 0xBB11A53E;      // numbering objects
constexpr uint32 kIIDJQPersistNewObject = 0x5B0AAA74;   // embedded objects made while reading
constexpr uint32 kIIDJQPersistDependent = 0x9B11BF70;   // dependent resources loaded while reading
constexpr uint32 kPersistRecordVersion = 0xFFFF0001;

class cIJQPersistReader;
class cIJQPersistWriter;
class cIJQPersistContext;

// What the serializer asks of the objects it writes and reads (the scene
// graph's serializable objects answer the three ids above with it).
class cIJQPersistObject : public cIJQUnknown {
 public:
  virtual bool ReadObject(cIJQPersistReader* reader) = 0;
  virtual uint32 GetPersistClassId() = 0;
  virtual bool WriteObject(cIJQPersistWriter* writer) = 0;
  // The resource that owns the object (the resource itself for a resource).
  virtual cIJQPersistObject* GetOwnerResource() = 0;
  // The persistable part of a resource (its key), else null.
  virtual cJQPersistResource* GetPersistPart() = 0;
  virtual bool SaveToSegment() = 0;

 protected:
  ~cIJQPersistObject() = default;
};

struct sJQNameReference {
  cJQString name;
  uint32 a = 0;
  uint32 b = 0;
};

class cIJQPersistWriter : public cIJQUnknown {
 public:
  virtual bool WriteResource(cIJQPersistObject* resource, cJQOStream* stream, cIJQPersistContext* context) = 0;
  virtual bool WriteBool(bool v) = 0;
  virtual bool WriteUint8(uint8 v) = 0;
  virtual bool WriteSint8(sint8 v) = 0;
  virtual bool WriteSint16(sint16 v) = 0;
  virtual bool WriteUint16(uint16 v) = 0;
  virtual bool WriteSint32(sint32 v) = 0;
  virtual bool WriteUint32(uint32 v) = 0;
  virtual bool WriteFloat32(float32 v) = 0;
  virtual bool WriteFloat64(float64 v) = 0;
  virtual bool WriteUint16Array(const uint16* v, uint32 n) = 0;
  virtual bool WriteUint32Array(const uint32* v, uint32 n) = 0;
  virtual bool WriteFloat32Array(const float32* v, uint32 n) = 0;
  virtual bool WriteFloat64Array(const float64* v, uint32 n) = 0;
  // One byte per element.
  virtual bool WriteBoolArray(const bool* v, uint32 n) = 0;
  virtual bool WriteBytes(const void* data, uint32 n) = 0;
  virtual bool WriteText(const char* text) = 0;
  virtual bool WriteStringObject(const cIJQString& text) = 0;
  virtual bool WriteNewObject(cIJQPersistObject* object) = 0;
  virtual bool WriteObjectRef(cIJQUnknown* object) = 0;
  virtual bool WriteReference(cIJQPersistObject* object) = 0;
  virtual bool WriteNameReference(const sJQNameReference& reference) = 0;
  virtual cJQOStream* GetStream() = 0;
  virtual uint32 GetContextGroup() = 0;

 protected:
  ~cIJQPersistWriter() = default;
};

class cIJQPersistReader : public cIJQUnknown {
 public:
  virtual bool ReadResource(cIJQPersistObject* resource, cJQIStream* stream, cIJQPersistContext* context) = 0;
  virtual bool ReadBool(bool& v) = 0;
  virtual bool ReadUint8(uint8& v) = 0;
  virtual bool ReadSint8(sint8& v) = 0;
  virtual bool ReadSint16(sint16& v) = 0;
  virtual bool ReadUint16(uint16& v) = 0;
  virtual bool ReadSint32(sint32& v) = 0;
  virtual bool ReadUint32(uint32& v) = 0;
  virtual bool ReadFloat32(float32& v) = 0;
  virtual bool ReadFloat64(float64& v) = 0;
  virtual bool ReadUint16Array(uint16* v, uint32 n) = 0;
  virtual bool ReadUint32Array(uint32* v, uint32 n) = 0;
  virtual bool ReadFloat32Array(float32* v, uint32 n) = 0;
  virtual bool ReadFloat64Array(float64* v, uint32 n) = 0;
  virtual bool ReadBoolArray(bool* v, uint32 n) = 0;
  virtual bool ReadBytes(void* data, uint32 n) = 0;
  virtual bool ReadStringObject(cIJQString& out) = 0;
  virtual bool Skip(uint32 count) = 0;
  virtual bool ReadNewObject(uint32 iid, void** out) = 0;
  virtual bool ReadReference(uint32 iid, void** out) = 0;
  virtual bool ReadNameReference(sJQNameReference& out) = 0;
  virtual cJQIStream* GetStream() = 0;
  virtual uint32 GetContextGroup() = 0;

 protected:
  ~cIJQPersistReader() = default;
};

// The first pass of a write: numbers objects and dependents, writes nothing.
class cJQPersistObjectTable;
// A new, empty object table (no reference held yet), as class 0xBB194C78 makes it.
cIJQUnknown* JQNewPersistObjectTable();

class cJQPersistWriter final : public cJQUnknown, public cIJQPersistWriter {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool WriteResource(cIJQPersistObject* resource, cJQOStream* stream, cIJQPersistContext* context) override;
  bool WriteBool(bool v) override;
  bool WriteUint8(uint8 v) override;
  bool WriteSint8(sint8 v) override;
  bool WriteSint16(sint16 v) override;
  bool WriteUint16(uint16 v) override;
  bool WriteSint32(sint32 v) override;
  bool WriteUint32(uint32 v) override;
  bool WriteFloat32(float32 v) override;
  bool WriteFloat64(float64 v) override;
  bool WriteUint16Array(const uint16* v, uint32 n) override;
  bool WriteUint32Array(const uint32* v, uint32 n) override;
  bool WriteFloat32Array(const float32* v, uint32 n) override;
  bool WriteFloat64Array(const float64* v, uint32 n) override;
  bool WriteBoolArray(const bool* v, uint32 n) override;
  bool WriteBytes(const void* data, uint32 n) override;
  bool WriteText(const char* text) override;
  bool WriteStringObject(const cIJQString& text) override;
  bool WriteNewObject(cIJQPersistObject* object) override;
  bool WriteObjectRef(cIJQUnknown* object) override;
  bool WriteReference(cIJQPersistObject* object) override;
  bool WriteNameReference(const sJQNameReference& reference) override;
  cJQOStream* GetStream() override;
  uint32 GetContextGroup() override { return mnContextGroup; }

 private:
  std::vector<cJQPersistObjectTable*> mTables;
  uint32 mnContextGroup = 0xFFFFFFFF;
};

class cJQPersistReader final : public cJQUnknown, public cIJQPersistReader {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool ReadResource(cIJQPersistObject* resource, cJQIStream* stream, cIJQPersistContext* context) override;
  bool ReadBool(bool& v) override;
  bool ReadUint8(uint8& v) override;
  bool ReadSint8(sint8& v) override;
  bool ReadSint16(sint16& v) override;
  bool ReadUint16(uint16& v) override;
  bool ReadSint32(sint32& v) override;
  bool ReadUint32(uint32& v) override;
  bool ReadFloat32(float32& v) override;
  bool ReadFloat64(float64& v) override;
  bool ReadUint16Array(uint16* v, uint32 n) override;
  bool ReadUint32Array(uint32* v, uint32 n) override;
  bool ReadFloat32Array(float32* v, uint32 n) override;
  bool ReadFloat64Array(float64* v, uint32 n) override;
  bool ReadBoolArray(bool* v, uint32 n) override;
  bool ReadBytes(void* data, uint32 n) override;
  bool ReadStringObject(cIJQString& out) override;
  bool Skip(uint32 count) override;
  bool ReadNewObject(uint32 iid, void** out) override;
  bool ReadReference(uint32 iid, void** out) override;
  // As ReadReference, for readers that check what they are given: an index
  // outside the record's tables fails, and an object that does not answer
  // `iid` reads as null.
  bool ReadReferenceChecked(uint32 iid, void** out);
  bool ReadNameReference(sJQNameReference& out) override;
  cJQIStream* GetStream() override { return mFrames.empty() ? nullptr : mFrames.back().stream; }
  uint32 GetContextGroup() override { return mnContextGroup; }

  // The trace texts of the last read (null and unresolved dependents).
  const std::vector<std::string>& GetTraces() const { return mTraces; }

 private:
  struct sFrame {
    std::vector<cIJQPersistObject*> dependents;
    std::vector<cIJQPersistObject*> objects;
    cJQIStream* stream = nullptr;
  };
  void Trace(const char* format, uint32 group, uint32 high, uint32 instance, uint32 type);
  std::deque<sFrame> mFrames;
  uint32 mnContextGroup = 0xFFFFFFFF;
  std::vector<std::string> mTraces;
};
