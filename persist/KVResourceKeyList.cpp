#include "persist/KVResourceKeyList.h"

#include "persist/JQDBRecord.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"

namespace {

// The product segment behind a stream that is a record, when it has one.
cIKVPersistSegment* ProductSegmentOf(cIJQUnknown& stream) {
  // Only records of segments know their segment; other records (in-memory
  // ones) answer the record id with the bare record interface.
  cIJQDBRecord* any = JQQuery<cIJQDBRecord>(&stream, kIIDJQDBRecord);
  if (!any) return nullptr;
  void* p = nullptr;
  if (auto* record = dynamic_cast<cJQDBRecord*>(any)) record->GetSegment(kIIDKVPersistSegment, &p);
  any->Release();
  return static_cast<cIKVPersistSegment*>(p);
}

}  // namespace

bool cKVResourceKeyList::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQStreamObject) *out = static_cast<cIJQStreamObject*>(this);
  else if (iid == kIIDJQPersistResource) *out = static_cast<cJQPersistResource*>(this);
  else if (iid == kIIDKVResourceKeyList) *out = static_cast<cJQPersistResource*>(this);
  else return false;
  AddRef();
  return true;
}

bool cKVResourceKeyList::Write(cJQOStream& stream) {
  cIKVPersistSegment* product = ProductSegmentOf(stream);
  bool ok = stream.WriteUInt32(kKeyListMarker) && stream.WriteUInt32(2) && stream.WriteUInt32(uint32(mKeys.size()));
  for (const cJQResourceKey& held : mKeys) {
    if (!ok) break;
    cJQResourceKey key = held;
    // A key the translation declines is written as held.
    if (product && !product->MapKeyForWrite(held, key)) key = held;
    ok = stream.WriteUInt32(key.mnType) && stream.WriteUInt32(key.mnGroup) && stream.WriteUInt32(key.mnInstance) &&
         stream.WriteUInt32(key.mnInstanceHigh);
  }
  if (product) product->Release();
  return ok && !stream.HasError();
}

bool cKVResourceKeyList::Read(cJQIStream& stream) {
  cIKVPersistSegment* product = ProductSegmentOf(stream);
  uint32 first = 0, count = 0;
  sint32 version = 0;
  bool ok = stream.ReadUInt32(first);
  if (ok && first == kKeyListMarker) ok = stream.ReadInt32(version) && stream.ReadUInt32(count);
  else count = first;
  mKeys.clear();
  // Entries are read one by one, so a count larger than the bytes present
  // stops at the first short read instead of reserving memory for it.
  for (uint32 i = 0; ok && i < count; ++i) {
    cJQResourceKey key;
    ok = stream.ReadUInt32(key.mnType) && stream.ReadUInt32(key.mnGroup) && stream.ReadUInt32(key.mnInstance) &&
         (version < 2 || stream.ReadUInt32(key.mnInstanceHigh));
    if (!ok) break;
    cJQResourceKey mapped;
    if (product && product->MapKeyForRead(key, mapped)) key = mapped;
    mKeys.push_back(key);
  }
  if (product) product->Release();
  return ok && !stream.HasError();
}

bool cKVResourceKeyList::Save() {
  cIKVPersistSystem* system = JQGetPersistSystem();
  if (!system) return false;
  bool ok = system->SaveResource(this, nullptr);
  cJQDBSegment* segment = nullptr;
  if (!system->FindBestSegment(mKey, kIIDJQDBSegment, reinterpret_cast<void**>(&segment)) || !segment) return false;
  ok = segment->Flush() && ok;
  segment->Release();
  return ok;
}
