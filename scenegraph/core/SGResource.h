#pragma once
// The stored header of scene-graph resources: class descriptors, the resource
// streams through which resources read and write themselves (little-endian
// values, strings with a base-128 length), the record framing of a package
// record, and cSGResource, the base of every scene-graph resource with its
// name, key, home segment and "cSGResource" block.
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBSegment.h"
#include "scenegraph/core/SGHandles.h"

class cIJQResourceManager;

struct cSGClassDescriptor {
  std::string msName;
  uint32 mnClassId = 0;
  uint32 mnVersion = 0;
};

// The resource output stream as scene-graph resources see it. Every write
// returns false once the stream has failed.
class cISGResourceWriter {
 public:
  virtual bool WriteBytes(const void* data, uint32 count) = 0;
  virtual bool Failed() const = 0;
  bool WriteUint8(uint8 v) { return WriteBytes(&v, 1); }
  bool WriteBool(bool v) { return WriteUint8(v ? 1 : 0); }
  bool WriteUint32(uint32 v);
  bool WriteSint32(sint32 v) { return WriteUint32(uint32(v)); }
  bool WriteFloat(float32 v);
  // Base-128 length (0 is one zero byte), then the bytes without terminator.
  bool WriteCString(const char* text);
  bool WriteString(const char* text, uint32 length);
  bool WriteClassDescriptor(const cSGClassDescriptor& d);

 protected:
  ~cISGResourceWriter() = default;
};

// The resource input stream. Reads fail (and the stream stays failed) when
// the record ends early; BytesLeft bounds counts read from the record.
class cISGResourceReader {
 public:
  virtual bool ReadBytes(void* data, uint32 count) = 0;
  virtual bool Skip(uint32 count) = 0;
  virtual uint64 BytesLeft() = 0;
  virtual bool Failed() const = 0;
  virtual void Fail() = 0;
  // The group of the segment the record is read from; 0 when it has none.
  virtual uint32 GetGroup() = 0;
  bool ReadUint8(uint8& v) { return ReadBytes(&v, 1); }
  bool ReadBool(bool& v);
  bool ReadUint32(uint32& v);
  bool ReadFloat(float32& v);
  bool ReadString(std::string& out);
  bool ReadClassDescriptor(cSGClassDescriptor& d);

 protected:
  ~cISGResourceReader() = default;
};

// Over framework streams (the record streams of packages or memory streams).
class cSGStreamWriter final : public cISGResourceWriter {
 public:
  explicit cSGStreamWriter(cJQOStream& stream) : mStream(stream) {}
  bool WriteBytes(const void* data, uint32 count) override;
  bool Failed() const override { return mbFailed; }

 private:
  cJQOStream& mStream;
  bool mbFailed = false;
};

class cSGStreamReader final : public cISGResourceReader {
 public:
  // `record` (optional) gives the bytes left and the home segment's group.
  cSGStreamReader(cJQIStream& stream, cIJQDBRecord* record, uint32 group = 0);
  bool ReadBytes(void* data, uint32 count) override;
  bool Skip(uint32 count) override;
  uint64 BytesLeft() override;
  bool Failed() const override { return mbFailed; }
  void Fail() override { mbFailed = true; }
  uint32 GetGroup() override { return mnGroup; }

 private:
  cJQIStream& mStream;
  cIJQDBRecord* mpRecord;
  uint32 mnGroup;
  bool mbFailed = false;
};

// Over a byte range in memory (fuzzing, tests, records read whole).
class cSGMemoryReader final : public cISGResourceReader {
 public:
  cSGMemoryReader(const uint8* data, size_t size, uint32 group = 0) : mpData(data), mnSize(size), mnGroup(group) {}
  bool ReadBytes(void* data, uint32 count) override;
  bool Skip(uint32 count) override;
  uint64 BytesLeft() override { return mnSize - mnPos; }
  bool Failed() const override { return mbFailed; }
  void Fail() override { mbFailed = true; }
  uint32 GetGroup() override { return mnGroup; }
  size_t Position() const { return mnPos; }

 private:
  const uint8* mpData;
  size_t mnSize, mnPos = 0;
  uint32 mnGroup;
  bool mbFailed = false;
};

class cSGMemoryWriter final : public cISGResourceWriter {
 public:
  bool WriteBytes(const void* data, uint32 count) override;
  bool Failed() const override { return false; }
  std::string mBytes;
};

class cSGResource;

// The record framing of a stored resource: u32 0xFFFF0001, the dependent
// count and keys, the object count and class ids, then the objects' data with
// the resource first. The scene-graph resources of this module refer to no
// other resource and hold no further object.
bool SGWriteResourceRecord(cSGResource* resource, cISGResourceWriter& out);
// Reads the framing (version 0 and 1; dependents and further objects are
// skipped by count) and has the resource read itself; false on any damage.
bool SGReadResourceRecord(cSGResource* resource, cISGResourceReader& in);

// The base of every scene-graph resource kept in packages.
class cSGResource : public cJQPersistResource {
 public:
  cSGResource() = default;
  cSGResource(const cSGResource&) = delete;
  cSGResource& operator=(const cSGResource&) = delete;

  // 0x5B0AAA74, 0x9B11BF70, 0x9B4BBCA3 and 0xBB11A53E give the resource
  // interface (this object); 1 and 0x456B8F1D the persistable part.
  bool QueryInterface(uint32 iid, void** out) override;

  // The class's own descriptor, data and names.
  virtual cSGClassDescriptor GetClassDescriptor() const = 0;
  virtual bool Read(cISGResourceReader& in);
  virtual bool Write(cISGResourceWriter& out);
  virtual const char* GetNameSuffix() const = 0;
  virtual const char* GetTypeCode() const = 0;

  // The "cSGResource" block: descriptor {"cSGResource", 0, 2} and the name.
  bool ReadResourceBlock(cISGResourceReader& in);
  bool WriteResourceBlock(cISGResourceWriter& out);

  bool SaveToSegment();
  // 0 when `other` is this same resource, else -1.
  sint32 Compare(cIJQUnknown* other);
  bool SetResourceName(const char* name, cJQDBSegment* segment);
  bool SetResourceNameInGroup(const char* name, uint32 group, cJQDBSegment* segment);
  bool SetResourceKey(uint32 group, uint32 instance);
  bool SetSegment(cJQDBSegment* segment);
  void SetModified(bool modified) { mbModified = modified; }
  const char* GetResourceName() const { return mName.GetString(); }
  cJQDBSegment* GetSegment() const { return mpSegment; }
  bool IsNamed() const { return mbNamed; }
  bool IsModified() const { return mbModified; }
  // -1 without a segment or a name; else the stored record's size.
  sint32 GetRecordSize();

 protected:
  ~cSGResource() override;
  bool Rename(const char* name, cJQDBSegment* segment, const uint32* group);

  cNameHandle mName;
  cJQDBSegment* mpSegment = nullptr;
  bool mbNamed = false;
  bool mbModified = false;
};

// The resource manager service, or null when none runs.
cIJQResourceManager* SGResourceManager();
