/*
 * Writes a resource and the objects it owns into one record and rebuilds them from it. Writing
 * takes two passes: an object table first walks the graph to number what is referenced, then the
 * writer emits the version, the keys of the dependent resources, the class ids of the objects and
 * last their bodies, in which a reference is just an index. The reader goes through the same
 * order, loading dependents and creating the objects before it reads a body, so that an index can
 * be turned back into a pointer. Writer and reader each keep a stack, of tables and of frames,
 * whose top entry belongs to the resource in progress; typed calls and references work on that
 * entry.
 */
#include "persist/JQPersistSerializer.h"

#include <algorithm>
#include <cstdio>

#include "framework/core/JQTrace.h"
#include "persist/JQResourceManager.h"
#include "persist/JQResourceKey.h"
#include "persist/KVPersistSegmentIf.h"
#include "persist/KVPersistSystem.h"

namespace {

// Looked up on every read: a pointer kept across calls would outlive a
// resource manager that is stopped and replaced while the program runs.
cIJQResourceManager* Manager() {
  // The persist system's answer is final when there is a system, even if it is null; the service
  // lookup is tried only without one. The pointer is borrowed: ReadResource uses it without
  // releasing it.
  if (cIKVPersistSystem* system = JQGetPersistSystem()) return system->GetResourceManager();
  cIJQResourceManager* manager = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDResourceManager, reinterpret_cast<void**>(&manager)) || !manager)
    return nullptr;
  manager->Release();  // the framework's service table keeps it
  return manager;
}

// A stream that discards everything (writes with no table).
class cNullOStream final : public cJQOStream {
 public:
  cNullOStream() : cJQOStream(true) {}
  bool QueryInterface(uint32, void**) override { return false; }
  // The one instance is static, so the count is a constant and a Release can't delete it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool Flush() override { return true; }
  bool WriteBytes(const void*, uint32) override { return true; }
  bool HasError() override { return false; }
};

cNullOStream gNullStream;

}  // namespace

// The first pass: walks the graph, numbering referenced objects (owned by the
// root) and dependent resources (the owners of other referenced objects) in
// the order of first reference; every typed write does nothing.
class cJQPersistObjectTable final : public cJQUnknown, public cIJQPersistWriter {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    // Both ids yield the cIJQPersistWriter pointer, so a caller must cast the result to that
    // interface and not to the table class, whose address may differ.
    if (iid == kIIDJQPersistObjectTable || iid == kIIDJQPersistWriter) {
      *out = static_cast<cIJQPersistWriter*>(this);
      AddRef();
      return true;
    }
    return cJQUnknown::QueryInterface(iid, out);
  }
  // Both bases declare the counting methods; these overrides send either path to the single count
  // in cJQUnknown.
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }

  // The stream is only stored here for the writer to fetch later; the walk itself puts nothing
  // into it.
  void Build(cIJQPersistObject* root, cJQOStream* stream) {
    mpRoot = root;
    mpStream = stream;
    mObjects.assign(1, root);
    mObjectIndex.clear();
    mObjectIndex[root] = 0;
    mDependents.clear();
    mDependentIndex.clear();
    // WriteObject calls back into WriteReference, which may append to mObjects, so the loop goes
    // by index and reads the size again each round; an iterator could be left dangling. If the
    // root refers to A and A to B, the list grows from 1 to 3 and the indices are 0, 1 and 2.
    // Cycles end because an object already numbered is not appended again.
    for (size_t i = 0; i < mObjects.size(); ++i) mObjects[i]->WriteObject(this);
  }
  cIJQPersistObject* Root() const { return mpRoot; }
  cJQOStream* Stream() const { return mpStream; }
  const std::vector<cIJQPersistObject*>& Objects() const { return mObjects; }
  const std::vector<cIJQPersistObject*>& Dependents() const { return mDependents; }
  // An object the walk did not meet gets 0, which is also the root's index, so the answer means
  // something only for objects numbered by Build.
  uint32 ObjectIndex(cIJQPersistObject* o) const {
    auto it = mObjectIndex.find(o);
    return it == mObjectIndex.end() ? 0 : it->second;
  }
  uint32 DependentIndex(cIJQPersistObject* o) const {
    auto it = mDependentIndex.find(o);
    return it == mDependentIndex.end() ? 0 : it->second;
  }

  // The walk covers one resource; starting another from within it is refused.
  bool WriteResource(cIJQPersistObject*, cJQOStream*, cIJQPersistContext*) override { return false; }
  bool WriteBool(bool) override { return true; }
  bool WriteUint8(uint8) override { return true; }
  bool WriteSint8(sint8) override { return true; }
  bool WriteSint16(sint16) override { return true; }
  bool WriteUint16(uint16) override { return true; }
  bool WriteSint32(sint32) override { return true; }
  bool WriteUint32(uint32) override { return true; }
  bool WriteFloat32(float32) override { return true; }
  bool WriteFloat64(float64) override { return true; }
  bool WriteUint16Array(const uint16*, uint32) override { return true; }
  bool WriteUint32Array(const uint32*, uint32) override { return true; }
  bool WriteFloat32Array(const float32*, uint32) override { return true; }
  bool WriteFloat64Array(const float64*, uint32) override { return true; }
  bool WriteBoolArray(const bool*, uint32) override { return true; }
  bool WriteBytes(const void*, uint32) override { return true; }
  bool WriteText(const char*) override { return true; }
  bool WriteStringObject(const cIJQString&) override { return true; }
  // An embedded object is stored in place and gets no index of its own, but it must be walked,
  // since references made inside it need their entries.
  bool WriteNewObject(cIJQPersistObject* object) override { return !object || object->WriteObject(this); }
  bool WriteObjectRef(cIJQUnknown* any) override {
    cIJQPersistObject* object = JQQuery<cIJQPersistObject>(any, kIIDJQPersistObject);
    bool ok = WriteReference(object);
    if (object) object->Release();
    return ok;
  }
  bool WriteReference(cIJQPersistObject* object) override {
    if (!object) return true;
    // Objects of the root are numbered one by one, whereas for a foreign object its owner is
    // numbered. Three references to different objects of one other resource therefore make a
    // single dependent entry, and it is that resource the reader will find there. An object
    // without an owner gets no entry.
    cIJQPersistObject* owner = object->GetOwnerResource();
    if (owner == mpRoot) {
      if (!mObjectIndex.count(object)) {
        mObjectIndex[object] = uint32(mObjects.size());
        mObjects.push_back(object);
      }
    } else if (owner && !mDependentIndex.count(owner)) {
      mDependentIndex[owner] = uint32(mDependents.size());
      mDependents.push_back(owner);
    }
    return true;
  }
  bool WriteNameReference(const sJQNameReference&) override { return true; }
  // Objects that write to the stream directly, past the typed calls, also leave no bytes during
  // the walk.
  cJQOStream* GetStream() override { return &gNullStream; }
  uint32 GetContextGroup() override { return 0xFFFFFFFF; }

 private:
  cIJQPersistObject* mpRoot = nullptr;
  cJQOStream* mpStream = nullptr;
  // Plain pointers without references: the graph has to stay alive until the write is over. Each
  // map holds the position of an object in the vector declared before it.
  std::vector<cIJQPersistObject*> mObjects;
  std::map<cIJQPersistObject*, uint32> mObjectIndex;
  std::vector<cIJQPersistObject*> mDependents;
  std::map<cIJQPersistObject*, uint32> mDependentIndex;
};

// The cast picks one of the two bases the table inherits from. No reference is added here;
// WriteResource likewise adds its own after creating a table.
cIJQUnknown* JQNewPersistObjectTable() { return static_cast<cJQUnknown*>(new cJQPersistObjectTable()); }

// ---------------------------------------------------------------- writer

bool cJQPersistWriter::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQPersistWriter || iid == kClsidJQPersistWriter) {
    *out = static_cast<cIJQPersistWriter*>(this);
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

cJQOStream* cJQPersistWriter::GetStream() {
  // Never null, which is why the typed writes below don't test it. Outside WriteResource they go
  // to the discarding stream.
  return mTables.empty() || !mTables.back()->Stream() ? &gNullStream : mTables.back()->Stream();
}

bool cJQPersistWriter::WriteResource(cIJQPersistObject* resource, cJQOStream* stream, cIJQPersistContext* context) {
  if (!resource || !stream) return false;
  // Put back at the end, so that a write nested in another leaves the outer one's group unchanged.
  const uint32 previousGroup = mnContextGroup;
  if (context) mnContextGroup = context->GetContextGroup();
  auto* table = new cJQPersistObjectTable();
  table->AddRef();
  // Pushed before any body is written, because GetStream and WriteReference work on the last
  // table.
  mTables.push_back(table);
  // The walk has to be complete before the first byte goes out, since the counts and keys precede
  // the bodies.
  table->Build(resource, stream);

  bool ok = stream->WriteUInt32(kPersistRecordVersion) && stream->WriteUInt32(uint32(table->Dependents().size()));
  for (cIJQPersistObject* dependent : table->Dependents()) {
    cJQResourceKey key;
    // A dependent without a persist part still writes a key, the default one, so that the entries
    // after it keep their indices.
    if (cJQPersistResource* part = dependent->GetPersistPart()) part->GetKey(&key);
    if (context) {
      cJQResourceKey mapped;
      if (context->MapKeyForWrite(key, mapped)) key = mapped;
    }
    // The four words must keep this order, which ReadResource relies on.
    ok = ok && stream->WriteUInt32(key.mnGroup) && stream->WriteUInt32(key.mnInstance) &&
         stream->WriteUInt32(key.mnInstanceHigh) && stream->WriteUInt32(key.mnType);
  }
  ok = ok && stream->WriteUInt32(uint32(table->Objects().size()));
  // The class ids of all objects come before the first body, so that the reader can create every
  // object first and a body may refer to one that comes later.
  for (cIJQPersistObject* object : table->Objects()) ok = ok && stream->WriteUInt32(object->GetPersistClassId());
  // Each object is visited a second time, now with real output. It must make the same references
  // as during the walk, or their indices will not be in the table.
  for (cIJQPersistObject* object : table->Objects()) ok = ok && object->WriteObject(this);
  ok = ok && stream->Flush() && !stream->HasError();
  // Saving a resource also saves what it depends on.
  for (cIJQPersistObject* dependent : table->Dependents()) dependent->SaveToSegment();
  // Popped only after the loop above, which still runs over the table's list; the Release may
  // delete the table.
  mTables.pop_back();
  table->Release();
  mnContextGroup = previousGroup;
  return ok;
}

bool cJQPersistWriter::WriteBool(bool v) { return GetStream()->WriteUInt8(v ? 1 : 0); }
bool cJQPersistWriter::WriteUint8(uint8 v) { return GetStream()->WriteUInt8(v); }
bool cJQPersistWriter::WriteSint8(sint8 v) { return GetStream()->WriteInt8(v); }
bool cJQPersistWriter::WriteSint16(sint16 v) { return GetStream()->WriteInt16(v); }
bool cJQPersistWriter::WriteUint16(uint16 v) { return GetStream()->WriteUInt16(v); }
bool cJQPersistWriter::WriteSint32(sint32 v) { return GetStream()->WriteInt32(v); }
bool cJQPersistWriter::WriteUint32(uint32 v) { return GetStream()->WriteUInt32(v); }
bool cJQPersistWriter::WriteFloat32(float32 v) { return GetStream()->WriteFloat32(v); }
bool cJQPersistWriter::WriteFloat64(float64 v) { return GetStream()->WriteFloat64(v); }
bool cJQPersistWriter::WriteBytes(const void* data, uint32 n) { return GetStream()->WriteBytes(data, n); }

// The array writers store no element count, so the reading side has to know n from elsewhere. They
// stop at the first element that fails.
bool cJQPersistWriter::WriteUint16Array(const uint16* v, uint32 n) {
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->WriteUInt16(v[i]);
  return ok;
}

bool cJQPersistWriter::WriteUint32Array(const uint32* v, uint32 n) {
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->WriteUInt32(v[i]);
  return ok;
}

bool cJQPersistWriter::WriteFloat32Array(const float32* v, uint32 n) {
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->WriteFloat32(v[i]);
  return ok;
}

bool cJQPersistWriter::WriteFloat64Array(const float64* v, uint32 n) {
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->WriteFloat64(v[i]);
  return ok;
}

bool cJQPersistWriter::WriteBoolArray(const bool* v, uint32 n) {
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->WriteUInt8(v[i] ? 1 : 0);
  return ok;
}

bool cJQPersistWriter::WriteText(const char* text) { return GetStream()->WriteCString(text ? text : ""); }
bool cJQPersistWriter::WriteStringObject(const cIJQString& text) { return GetStream()->WriteString(text); }

// Stores the class id followed by the body in place; an id of 0 stands for null and has no body,
// matching ReadNewObject.
bool cJQPersistWriter::WriteNewObject(cIJQPersistObject* object) {
  if (!object) return GetStream()->WriteUInt32(0);
  return GetStream()->WriteUInt32(object->GetPersistClassId()) && object->WriteObject(this);
}

bool cJQPersistWriter::WriteObjectRef(cIJQUnknown* any) {
  // An object that is null or does not answer the query comes back as null and is written as a
  // null reference.
  cIJQPersistObject* object = JQQuery<cIJQPersistObject>(any, kIIDJQPersistObject);
  bool ok = WriteReference(object);
  if (object) object->Release();
  return ok;
}

// A reference is a presence byte, a kind byte and a 32-bit index. The third object of the root's
// list is written as 1, 0, 2, and any object of the second dependent as 1, 1, 1. A null reference
// is the single byte 0.
bool cJQPersistWriter::WriteReference(cIJQPersistObject* object) {
  cJQOStream* s = GetStream();
  if (!object || mTables.empty()) return s->WriteUInt8(0);
  cJQPersistObjectTable* table = mTables.back();
  cIJQPersistObject* owner = object->GetOwnerResource();
  // An object that no resource owns has no place in either table: it is
  // written as a null reference rather than as some other table entry.
  if (!owner) return s->WriteUInt8(0);
  const bool dependent = owner != table->Root();
  return s->WriteUInt8(1) && s->WriteUInt8(dependent ? 1 : 0) &&
         s->WriteUInt32(dependent ? table->DependentIndex(owner) : table->ObjectIndex(object));
}

// The order of name, a and b is the one ReadNameReference expects.
bool cJQPersistWriter::WriteNameReference(const sJQNameReference& reference) {
  return GetStream()->WriteString(reference.name) && GetStream()->WriteUInt32(reference.a) &&
         GetStream()->WriteUInt32(reference.b);
}

// ---------------------------------------------------------------- reader

bool cJQPersistReader::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQPersistReader) {
    *out = static_cast<cIJQPersistReader*>(this);
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

void cJQPersistReader::Trace(const char* what, uint32 group, uint32 high, uint32 instance, uint32 type) {
  char text[256];
  // The low word is padded to eight digits so that the two halves read as one number: high 0x1
  // with instance 0x2A prints as 10000002a, where unpadded it would be 12a.
  if (high) {
    snprintf(text, sizeof text, "%s dependent resource with group ID = %xu, instance ID = %x%08xu, type = %xu\n", what,
             group, high, instance, type);
  } else {
    snprintf(text, sizeof text, "%s dependent resource with group ID = %xu, instance ID = %xu, type = %xu\n", what,
             group, instance, type);
  }
  // Kept in the reader as well as logged; ReadResource empties the list when it starts.
  mTraces.emplace_back(text);
  cJQTraceMessage(8, __FILE__, __LINE__).Log("JQPersist", 2, "%s", text);
}

namespace {
// Reads nest: a resource's dependents are loaded (and read) while it is read,
// and an object embedded in a record reads the objects embedded in it. A
// record can chain either without end, so the nesting on a thread is
// bounded far above what stored resources need, and well within its stack.
constexpr int kMostNestedReads = 128;
// Counted per thread and not per reader, so resource reads and embedded objects add to the same
// depth even if several readers take part.
thread_local int gnNestedReads = 0;

// One level of nesting for as long as it lives, when one is left.
class cNestedRead {
 public:
  // The level is taken only while the count is below the limit: at 127 it becomes 128, and the
  // next attempt is refused. mbEntered records which it was, so that a refused guard doesn't give
  // back a level it never took.
  cNestedRead() : mbEntered(gnNestedReads < kMostNestedReads) {
    if (mbEntered) ++gnNestedReads;
  }
  ~cNestedRead() {
    if (mbEntered) --gnNestedReads;
  }
  cNestedRead(const cNestedRead&) = delete;
  cNestedRead& operator=(const cNestedRead&) = delete;
  bool Entered() const { return mbEntered; }

 private:
  bool mbEntered;
};
}  // namespace

bool cJQPersistReader::ReadResource(cIJQPersistObject* resource, cJQIStream* stream, cIJQPersistContext* context) {
  if (!resource || !stream) return false;
  // Too deep a chain of dependents fails here: the resource that names this
  // one reads on without it (as without any dependent that cannot load).
  const cNestedRead nested;
  if (!nested.Entered()) return false;
  cJQPersistResource* part = resource->GetPersistPart();
  if (!part) return false;
  cJQResourceKey key;
  part->GetKey(&key);
  mTraces.clear();
  const uint32 previousGroup = mnContextGroup;
  bool setContextGroup = false;
  if (context) {
    mnContextGroup = context->GetContextGroup();
    // 0xFFFFFFFF means that the context has no group yet. The resource being read then lends its
    // own group for the length of this read, and setContextGroup makes sure the value is reset at
    // the end.
    if (mnContextGroup == 0xFFFFFFFF) {
      mnContextGroup = key.mnGroup;
      context->SetContextGroup(mnContextGroup);
      setContextGroup = true;
    }
  }
  // From here on there is no early return: failures are carried in ok, so that the frame, the
  // cache entry and the context group are undone below.
  mFrames.push_back(sFrame{});
  mFrames.back().stream = stream;

  cIJQResourceManager* manager = Manager();
  bool addedToCache = false;
  // Entered under its own key while the dependents load, so that a dependent referring back to
  // this resource can find it with the manager. addedToCache limits the later removal to an entry
  // made here; one that was cached before stays.
  if (manager && !manager->IsResourceCached(key)) addedToCache = manager->AddResourceAs(key, part);

  uint32 first = 0, count = 0;
  bool ok = stream->ReadUInt32(first);
  uint32 version = 0;
  // The high half tells a version marker from a plain count. 0xFFFF0001 gives version 1, with the
  // count in the next word; a first word of 3 means version 0 with three dependents, whose keys
  // have no mnInstanceHigh.
  if (ok && first >= 0xFFFF0000u) {
    version = first & 0xFFFF;
    ok = stream->ReadUInt32(count);
  } else {
    count = first;
  }
  // Nothing is reserved from count, so a damaged value merely runs until the first read that
  // fails.
  for (uint32 i = 0; ok && i < count; ++i) {
    cJQResourceKey entry;
    ok = stream->ReadUInt32(entry.mnGroup) && stream->ReadUInt32(entry.mnInstance) &&
         (version < 1 || stream->ReadUInt32(entry.mnInstanceHigh)) && stream->ReadUInt32(entry.mnType);
    if (!ok) break;
    if (context) {
      cJQResourceKey mapped;
      if (context->MapKeyForRead(entry, mapped)) entry = mapped;
    }
    cIJQPersistObject* resolved = nullptr;
    if (entry.mnType == 0) {
      Trace("Null", entry.mnGroup, entry.mnInstanceHigh, entry.mnInstance, entry.mnType);
    } else if (manager) {
      // The context's group is tried first, then the group in the key, then the default. With
      // context group 5 and key group 7 the order is 5, 7, default; if both are 7, it is 7,
      // default. A context group of 0 is left out.
      std::vector<uint32> groups;
      if (context && mnContextGroup != 0 && mnContextGroup != entry.mnGroup) groups.push_back(mnContextGroup);
      if (entry.mnGroup != kDefaultResourceGroup) groups.push_back(entry.mnGroup);
      groups.push_back(kDefaultResourceGroup);
      for (uint32 g : groups) {
        cJQResourceKey k = entry;
        k.mnGroup = g;
        if (manager->GetResource(k, kIIDJQPersistDependent, reinterpret_cast<void**>(&resolved), 0, 0) && resolved)
          break;
        resolved = nullptr;
      }
      if (!resolved) Trace("Cannot load", entry.mnGroup, entry.mnInstanceHigh, entry.mnInstance, entry.mnType);
    }
    // A dependent that was not found keeps its place as null, so later indices still fit and the
    // read goes on. The frame is looked up again through back(), since loading may have pushed
    // further frames and moved the vector's storage.
    mFrames.back().dependents.push_back(resolved);
  }
  uint32 objects = 0;
  // Object 0 is the resource itself: a record without objects is damaged.
  ok = ok && stream->ReadUInt32(objects) && objects >= 1;
  if (ok) {
    // The loop at the end releases each entry of objects, so the resource needs a reference of its
    // own there.
    resource->AddRef();
    mFrames.back().objects.push_back(resource);
    // The class id of object 0 is read only to move past it, as the resource already exists.
    uint32 skipped;
    ok = stream->ReadUInt32(skipped);
    for (uint32 i = 1; ok && i < objects; ++i) {
      uint32 clsid = 0;
      ok = stream->ReadUInt32(clsid);
      cIJQPersistObject* object = nullptr;
      if (ok && clsid) JQPersistCreateObject(clsid, kIIDJQPersistObject, reinterpret_cast<void**>(&object));
      // Pushed even when null, to keep positions equal to the indices in the record.
      mFrames.back().objects.push_back(object);
    }
    // Copy: reading may push further frames.
    std::vector<cIJQPersistObject*> list = mFrames.back().objects;
    for (cIJQPersistObject* object : list)
      if (ok && object) ok = object->ReadObject(this);
  }
  // Reached on success and failure alike. The frame's references are dropped here, so what an
  // object keeps from ReadReference lives on by the reference its query took.
  if (addedToCache && manager) manager->UncacheResource(key);
  for (cIJQPersistObject* d : mFrames.back().dependents)
    if (d) d->Release();
  for (cIJQPersistObject* o : mFrames.back().objects)
    if (o) o->Release();
  mFrames.pop_back();
  if (setContextGroup) context->SetContextGroup(0xFFFFFFFF);
  mnContextGroup = previousGroup;
  return ok && !stream->HasError();
}

bool cJQPersistReader::ReadBool(bool& v) {
  // Starts at 0, so a failed read leaves v false; any nonzero byte counts as true.
  uint8 b = 0;
  bool ok = GetStream() && GetStream()->ReadUInt8(b);
  v = b != 0;
  return ok;
}
// Without a stream the typed reads fail, whereas the writer's typed calls fall back to the
// discarding stream.
bool cJQPersistReader::ReadUint8(uint8& v) { return GetStream() && GetStream()->ReadUInt8(v); }
bool cJQPersistReader::ReadSint8(sint8& v) { return GetStream() && GetStream()->ReadInt8(v); }
bool cJQPersistReader::ReadSint16(sint16& v) { return GetStream() && GetStream()->ReadInt16(v); }
bool cJQPersistReader::ReadUint16(uint16& v) { return GetStream() && GetStream()->ReadUInt16(v); }
bool cJQPersistReader::ReadSint32(sint32& v) { return GetStream() && GetStream()->ReadInt32(v); }
bool cJQPersistReader::ReadUint32(uint32& v) { return GetStream() && GetStream()->ReadUInt32(v); }
bool cJQPersistReader::ReadFloat32(float32& v) { return GetStream() && GetStream()->ReadFloat32(v); }
bool cJQPersistReader::ReadFloat64(float64& v) { return GetStream() && GetStream()->ReadFloat64(v); }
bool cJQPersistReader::ReadBytes(void* data, uint32 n) { return GetStream() && GetStream()->ReadBytes(data, n); }
bool cJQPersistReader::ReadStringObject(cIJQString& out) { return GetStream() && GetStream()->ReadString(out); }
bool cJQPersistReader::Skip(uint32 count) { return GetStream() && GetStream()->Skip(count); }

// n has to equal the number written, because the record holds no count. After a failure the
// elements before the failing one have already been overwritten.
bool cJQPersistReader::ReadUint16Array(uint16* v, uint32 n) {
  bool ok = GetStream() != nullptr;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->ReadUInt16(v[i]);
  return ok;
}

bool cJQPersistReader::ReadUint32Array(uint32* v, uint32 n) {
  bool ok = GetStream() != nullptr;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->ReadUInt32(v[i]);
  return ok;
}

bool cJQPersistReader::ReadFloat32Array(float32* v, uint32 n) {
  bool ok = GetStream() != nullptr;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->ReadFloat32(v[i]);
  return ok;
}

bool cJQPersistReader::ReadFloat64Array(float64* v, uint32 n) {
  bool ok = GetStream() != nullptr;
  for (uint32 i = 0; ok && i < n; ++i) ok = GetStream()->ReadFloat64(v[i]);
  return ok;
}

bool cJQPersistReader::ReadBoolArray(bool* v, uint32 n) {
  // ReadBool tests the stream itself, so with n equal to 0 this succeeds even without a stream,
  // unlike the other array readers.
  bool ok = true;
  for (uint32 i = 0; ok && i < n; ++i) ok = ReadBool(v[i]);
  return ok;
}

bool cJQPersistReader::ReadNewObject(uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  uint32 clsid = 0;
  if (!ReadUint32(clsid)) return false;
  // A null object is a success with *out null, and it is settled before a nesting level is taken.
  if (clsid == 0) return true;
  const cNestedRead nested;
  if (!nested.Entered()) return false;
  cIJQPersistObject* object = nullptr;
  if (!JQPersistCreateObject(clsid, kIIDJQPersistNewObject, reinterpret_cast<void**>(&object)) || !object) return false;
  // The query gives the caller a reference before the one from creation is released; if the body
  // fails to read, *out stays null.
  bool ok = object->ReadObject(this) && object->QueryInterface(iid, out);
  object->Release();
  return ok;
}

bool cJQPersistReader::ReadReference(uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  uint8 present = 0;
  if (!ReadUint8(present)) return false;
  if (!present) return true;
  uint8 kind = 0;
  uint32 index = 0;
  if (!ReadUint8(kind) || !ReadUint32(index) || mFrames.empty()) return false;
  // The lists are those of the resource being read, so a reference can only be resolved while its
  // frame is open. The caller receives a reference of its own from the query.
  const auto& list = kind ? mFrames.back().dependents : mFrames.back().objects;
  if (index >= list.size() || !list[index]) return true;  // a null entry reads as null
  return list[index]->QueryInterface(iid, out);
}

// Differs from ReadReference in what counts as failure. With three entries, index 3 fails here but
// reads as null there; an entry that lacks the interface reads as null here but fails there. A
// null entry is a success in both.
bool cJQPersistReader::ReadReferenceChecked(uint32 iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  uint8 present = 0;
  if (!ReadUint8(present)) return false;
  if (!present) return true;
  uint8 kind = 0;
  uint32 index = 0;
  if (!ReadUint8(kind) || !ReadUint32(index) || mFrames.empty()) return false;
  const auto& list = kind ? mFrames.back().dependents : mFrames.back().objects;
  if (index >= list.size()) return false;
  if (list[index] && !list[index]->QueryInterface(iid, out)) *out = nullptr;
  return true;
}

bool cJQPersistReader::ReadNameReference(sJQNameReference& out) {
  return ReadStringObject(out.name) && ReadUint32(out.a) && ReadUint32(out.b);
}
