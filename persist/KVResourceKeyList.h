#pragma once
// A persistable resource holding an ordered list of resource keys, stored as
// 0xDEADBEEF, version 2, the count and 16-byte keys (older forms read too).
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kTypeKVResourceKeyList = 0xAC506764;
constexpr uint32 kIIDKVResourceKeyList = 0x6CD04176;
constexpr uint32 kKeyListMarker = 0xDEADBEEF;

class cKVResourceKeyList final : public cJQPersistResource, public cIJQStreamObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  uint32 Release() override { return cJQPersistResource::Release(); }

  void Clear() { mKeys.clear(); }
  // Saves through the persistence system and flushes the receiving segment.
  bool Save();
  cJQPersistResource* GetPersistResource() { return this; }
  cJQResourceKeyList& GetKeys() { return mKeys; }

  bool Write(cJQOStream& stream) override;
  bool Read(cJQIStream& stream) override;
  uint32 GetClassID() override { return kTypeKVResourceKeyList; }

 private:
  cJQResourceKeyList mKeys;
};
