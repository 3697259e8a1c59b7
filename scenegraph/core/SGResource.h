#pragma once
// The stored header of scene-graph resources: class descriptors, the resource
// streams through which resources read and write themselves (little-endian
// values, strings with a base-128 length), the stream adaptors through which
// the persist serializer frames a package record, and cSGResource, the base of
// every scene-graph resource with its name, key, home segment and
// "cSGResource" block.
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBSegment.h"
#include "persist/JQPersistSerializer.h"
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

// The framework streams the class registry hands to the persist serializer:
// typed values little-endian, the bytes taken from (or given to) a resource
// stream, which bounds reads by the record's size and knows the group of the
// package the record is read from. The adaptors live for one call and hold
// no reference to the streams under them.
class cSGStreamAdaptor final : public cJQIStream {
 public:
  // `wrapped` (optional) is the framework stream under `source`; the
  // record-stream interface is asked of it.
  explicit cSGStreamAdaptor(cISGResourceReader& source, cJQIStream* wrapped = nullptr)
      : cJQIStream(true), mSource(source), mpWrapped(wrapped) {}
  bool QueryInterface(uint32 iid, void** out) override;
  bool Skip(uint32 count) override { return mSource.Skip(count); }
  bool ReadBytes(void* data, uint32 count) override { return mSource.ReadBytes(data, count); }
  bool HasError() override { return mbDataError || mSource.Failed(); }
  uint64 BytesLeft() { return mSource.BytesLeft(); }
  uint32 GetGroup() { return mSource.GetGroup(); }

 private:
  cISGResourceReader& mSource;
  cJQIStream* mpWrapped;
};

class cSGOStreamAdaptor final : public cJQOStream {
 public:
  explicit cSGOStreamAdaptor(cISGResourceWriter& sink, cJQOStream* wrapped = nullptr)
      : cJQOStream(true), mSink(sink), mpWrapped(wrapped) {}
  bool Flush() override { return !mpWrapped || (mpWrapped->Flush() && !mpWrapped->HasError()); }
  bool WriteBytes(const void* data, uint32 count) override { return mSink.WriteBytes(data, count); }
  bool HasError() override { return mSink.Failed() || (mpWrapped && mpWrapped->HasError()); }

 private:
  cISGResourceWriter& mSink;
  cJQOStream* mpWrapped;
};

// The resource streams of a resource that the persist serializer reads or
// writes: every byte goes through the serializer's current stream; the
// record's size and group come from the class registry's adaptor under it.
class cSGSerializerInput final : public cISGResourceReader {
 public:
  explicit cSGSerializerInput(cIJQPersistReader* reader)
      : mpReader(reader), mpAdaptor(dynamic_cast<cSGStreamAdaptor*>(reader->GetStream())) {}
  bool ReadBytes(void* data, uint32 count) override {
    if (Failed()) return false;
    if (count && !mpReader->ReadBytes(data, count)) mbFailed = true;
    return !Failed();
  }
  bool Skip(uint32 count) override {
    if (Failed()) return false;
    if (count && !mpReader->Skip(count)) mbFailed = true;
    return !Failed();
  }
  uint64 BytesLeft() override { return mpAdaptor ? mpAdaptor->BytesLeft() : ~uint64(0); }
  bool Failed() const override {
    cJQIStream* stream = mpReader->GetStream();
    return mbFailed || !stream || stream->HasError();
  }
  void Fail() override { mbFailed = true; }
  uint32 GetGroup() override { return mpAdaptor ? mpAdaptor->GetGroup() : 0; }

 private:
  cIJQPersistReader* mpReader;
  cSGStreamAdaptor* mpAdaptor;
  bool mbFailed = false;
};

class cSGSerializerOutput final : public cISGResourceWriter {
 public:
  explicit cSGSerializerOutput(cIJQPersistWriter* writer) : mpWriter(writer) {}
  bool WriteBytes(const void* data, uint32 count) override {
    if (Failed()) return false;
    if (count && !mpWriter->WriteBytes(data, count)) mbFailed = true;
    return !Failed();
  }
  bool Failed() const override { return mbFailed || mpWriter->GetStream()->HasError(); }

 private:
  cIJQPersistWriter* mpWriter;
  bool mbFailed = false;
};

class cSGResource;

// A stored resource as the persist serializer frames it (through the class
// registry's writer and reader): u32 0xFFFF0001, the dependent count and
// keys, the object count and class ids, then the objects' data with the
// resource first. False on any damage or failed write.
bool SGWriteResourceRecord(cSGResource* resource, cISGResourceWriter& out);
bool SGReadResourceRecord(cSGResource* resource, cISGResourceReader& in);

// The base of every scene-graph resource kept in packages.
class cSGResource : public cJQPersistResource {
 public:
  cSGResource() = default;
  cSGResource(const cSGResource&) = delete;
  cSGResource& operator=(const cSGResource&) = delete;

  // 0x5B0AAA74, 0x9B11BF70, 0x9B4BBCA3 and 0xBB11A53E give the resource's
  // serializable face (GetPersistObject); 1 and 0x456B8F1D the persistable part.
  bool QueryInterface(uint32 iid, void** out) override;
  // The face through which the persist serializer reads and writes the
  // resource; its reference count is the resource's.
  cIJQPersistObject* GetPersistObject() { return &mPersistFace; }
  // The serializer's calls: the class's Read or Write over its reader or
  // writer. The writer's numbering pass writes nothing here: the stored forms
  // of these resources refer to no other object.
  virtual bool ReadObject(cIJQPersistReader* reader);
  virtual bool WriteObject(cIJQPersistWriter* writer);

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
  // Virtual: a resource may drop state of its own when it is given a home
  // segment (a resource node stops being an instance).
  virtual bool SetSegment(cJQDBSegment* segment);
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

 private:
  class cPersistFace final : public cIJQPersistObject {
   public:
    explicit cPersistFace(cSGResource& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override { return mOwner.ReadObject(reader); }
    uint32 GetPersistClassId() override { return mOwner.GetClassDescriptor().mnClassId; }
    bool WriteObject(cIJQPersistWriter* writer) override { return mOwner.WriteObject(writer); }
    cIJQPersistObject* GetOwnerResource() override { return this; }
    cJQPersistResource* GetPersistPart() override { return &mOwner; }
    bool SaveToSegment() override { return mOwner.SaveToSegment(); }

   private:
    cSGResource& mOwner;
  };
  cPersistFace mPersistFace{*this};
};

// The resource manager service, or null when none runs.
cIJQResourceManager* SGResourceManager();

// The name of the scene-graph resource behind `resource`, the object the
// resource manager hands out under the serializable face 0x9B4BBCA3; false
// for anything else. The resource system's loose-file name mapper uses it.
bool SGGetResourceNameOf(cIJQUnknown* resource, cIJQString& out);
