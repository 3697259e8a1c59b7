#pragma once
// How every persistent class of the animation module is stored: each layer
// that carries fields has its own class descriptor, Write and Read, and puts
// its fields through the scene graph's resource streams (little-endian
// values, strings with a base-128 length) over the persist serializer's
// writer and reader. Objects a class holds are written as references
// (numbered once per record by the serializer) or, when they belong wholly to
// their holder, inline with their class id; the serializer re-creates them by
// class id through the COM object, where the animation director registered
// them.
//
// A resource class derives from cAnimResourceBase (the cSGResource layer
// under it); a held class (target, channel, key, IK chain ...) from
// cAnimSerializable. Both read into locals and change nothing unless the whole
// read succeeds.
#include <optional>
#include <string>

#include "framework/core/JQNodeIds.h"
#include "framework/core/JQString.h"
#include "persist/JQPersistSerializer.h"
#include "scenegraph/core/SGResource.h"

// The serializable face of an object made while reading (inline objects and
// resources) and of the objects of a record's object table.
// (kIIDSerializable comes with the framework's node ids.)
constexpr uint32 kIIDSerializableObject = 0xBB11A53E;
static_assert(kIIDSerializable == kIIDJQPersistNewObject && kIIDSerializableObject == kIIDJQPersistObject);

// Class name, class id (also the resource type of a resource class) and the
// layer's current version. Readers act on the stored version only.
using cClassDescriptor = cSGClassDescriptor;

// The writer handed to every layer's Write.
class cAnimWriter final : public cISGResourceWriter {
 public:
  // Through the serializer: bytes go to its current stream (nowhere during
  // its numbering pass) and held objects are numbered and referenced.
  explicit cAnimWriter(cIJQPersistWriter* writer);
  // Bytes only, without a serializer: a null object is written as absent,
  // any other object fails the write.
  explicit cAnimWriter(cISGResourceWriter& sink) : mpSink(&sink) {}
  cAnimWriter(const cAnimWriter&) = delete;
  cAnimWriter& operator=(const cAnimWriter&) = delete;

  bool WriteBytes(const void* data, uint32 count) override { return !mbFailed && mpSink->WriteBytes(data, count); }
  bool Failed() const override { return mbFailed || mpSink->Failed(); }

  bool WriteInt32(sint32 v) { return WriteSint32(v); }
  bool WriteUint16(uint16 v) {
    const uint8 bytes[2] = {uint8(v), uint8(v >> 8)};
    return WriteBytes(bytes, 2);
  }
  // A string object: the same base-128 counted form as WriteCString.
  bool WriteString(const cIJQString& text) { return cISGResourceWriter::WriteString(text.Data(), text.Length()); }
  using cISGResourceWriter::WriteString;
  // A held object by reference (u8 present, u8 in another resource, u32
  // index); null is written as absent.
  bool WriteObjectRef(cIJQPersistObject* object);
  // An object owned wholly by its holder, inline: u32 class id (0 for none)
  // and then the object's own Write.
  bool WriteObject(cIJQPersistObject* object);
  cIJQPersistWriter* GetPersistWriter() const { return mpWriter; }

 private:
  bool Fail() {
    mbFailed = true;
    return false;
  }
  cIJQPersistWriter* mpWriter = nullptr;
  std::optional<cSGSerializerOutput> mOwnSink;
  cISGResourceWriter* mpSink;
  bool mbFailed = false;
};

// The reader handed to every layer's Read. Every read reports whether it
// worked; once one fails the reader stays failed.
class cAnimReader final : public cISGResourceReader {
 public:
  explicit cAnimReader(cIJQPersistReader* reader);
  // Bytes only: references and inline objects other than absent ones fail.
  explicit cAnimReader(cISGResourceReader& source) : mpSource(&source) {}
  cAnimReader(const cAnimReader&) = delete;
  cAnimReader& operator=(const cAnimReader&) = delete;

  bool ReadBytes(void* data, uint32 count) override { return !mbFailed && mpSource->ReadBytes(data, count); }
  bool Skip(uint32 count) override { return !mbFailed && mpSource->Skip(count); }
  uint64 BytesLeft() override { return mpSource->BytesLeft(); }
  bool Failed() const override { return mbFailed || mpSource->Failed(); }
  void Fail() override {
    mbFailed = true;
    mpSource->Fail();
  }
  uint32 GetGroup() override { return mpSource->GetGroup(); }

  bool ReadInt32(sint32& v);
  using cISGResourceReader::ReadString;
  bool ReadString(cIJQString& out);
  // A count of elements each at least `minimumSize` bytes long: fails when
  // the bytes left cannot hold that many.
  bool ReadCount(uint32& count, uint32 minimumSize);
  // A reference written by WriteObjectRef, queried for `iid`: *out carries a
  // reference, or is null for an absent or unresolvable one or an object of
  // another kind (which is not a failure). False when the record is damaged
  // (an index outside the record's tables among it).
  bool ReadObjectRef(uint32 iid, void** out);
  // An object written by WriteObject: created by class id, read, then
  // queried for `iid`; null for class id 0.
  bool ReadObject(uint32 iid, void** out);
  cIJQPersistReader* GetPersistReader() const { return mpReader; }

 private:
  cIJQPersistReader* mpReader = nullptr;
  std::optional<cSGSerializerInput> mOwnSource;
  cISGResourceReader* mpSource;
  bool mbFailed = false;
};

// The base of the animation module's resource classes: the cSGResource layer
// (name and key) under the class's own layers. The serializer's calls and the
// resource-stream entries all come to the class's Read and Write over an
// animation reader or writer. A failed read leaves the resource as it was:
// the class reads into locals, and the resource block (name, home segment)
// is put back.
class cAnimResourceBase : public cSGResource {
 public:
  bool ReadObject(cIJQPersistReader* reader) override;
  // Also during the serializer's numbering pass, so that held objects are
  // numbered.
  bool WriteObject(cIJQPersistWriter* writer) override;
  bool Read(cISGResourceReader& in) final;
  bool Write(cISGResourceWriter& out) final;

  // The class's own layers (derived classes bring the stream forms above
  // into scope with using-declarations).
  virtual bool Read(cAnimReader& in) = 0;
  virtual bool Write(cAnimWriter& out) = 0;

 protected:
  ~cAnimResourceBase() override = default;

 private:
  bool ReadKeepingState(cAnimReader& in);
};

// Writes the entries of a holder's list that belong to the same resource as
// the holder: the count, then one reference each. An entry another resource
// has taken over, or one that belongs to none, would read back as a missing
// or unresolvable reference, so it is left out.
template <class List>
bool WriteHeldReferences(cAnimWriter& out, cIJQPersistObject* ownerResource, const List& list) {
  uint32 count = 0;
  for (auto* entry : list) count += entry && entry->GetOwnerResource() == ownerResource;
  if (!out.WriteUint32(count)) return false;
  for (auto* entry : list)
    if (entry && entry->GetOwnerResource() == ownerResource && !out.WriteObjectRef(entry)) return false;
  return true;
}

// The base of held classes. Its serializable face is the object itself; it
// answers 1, kIIDSerializable, kIIDSerializableObject and the class's own
// interface id with that face. While it is held it keeps a link (without a
// reference) to its holder, whose resource owns it.
class cAnimSerializable : public cJQUnknown, public cIJQPersistObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }

  bool ReadObject(cIJQPersistReader* reader) override;
  uint32 GetPersistClassId() override { return GetClassDescriptor().mnClassId; }
  bool WriteObject(cIJQPersistWriter* writer) override;
  // The holder's answer; null while the object has no holder.
  cIJQPersistObject* GetOwnerResource() override { return mpHolder ? mpHolder->GetOwnerResource() : nullptr; }
  cJQPersistResource* GetPersistPart() override { return nullptr; }
  bool SaveToSegment() override { return false; }

  void SetHolder(cIJQPersistObject* holder) { mpHolder = holder; }
  cIJQPersistObject* GetHolder() const { return mpHolder; }

  virtual cClassDescriptor GetClassDescriptor() const = 0;
  virtual uint32 GetInterfaceId() const = 0;
  virtual bool Read(cAnimReader& in) = 0;
  virtual bool Write(cAnimWriter& out) = 0;

 protected:
  ~cAnimSerializable() override = default;

 private:
  cIJQPersistObject* mpHolder = nullptr;
};
