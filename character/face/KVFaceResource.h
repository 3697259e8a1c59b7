#pragma once
// The face resource: vertex position lists under 32-bit codes (age index in
// bits 0-7, gender in bits 8-15, level of detail in bits 16-31), the form in
// which face archetype and modifier geometry comes from the game's packages;
// and its factory, which the face system registers with the resource
// manager.
#include <atomic>
#include <map>
#include <vector>

#include "character/face/KVFaceSystemIf.h"

constexpr uint32 kIIDFaceResource = 0xACCEF84C;

class cKVFaceResource final : public cJQPersistResource {
 public:
  using tPositions = std::vector<sKVFacePoint>;

  cKVFaceResource() = default;

  // 1, the persistable-resource id and kIIDFaceResource: the object itself.
  bool QueryInterface(uint32 iid, void** out) override;
  // Above a count of 1 counts down; otherwise deletes the object and answers 0.
  uint32 Release() override;

  // Replaces the list of the code (a null list only removes it); the code
  // goes to the end of the code list.
  void SetPositions(uint32 code, const tPositions* positions);
  // The stored list, or null.
  const tPositions* FindPositions(uint32 code) const;
  const std::vector<uint32>& GetCodes() const { return mCodes; }
  static uint32 MakeCode(uint32 age, uint32 gender, uint32 level) {
    return (level << 16) | ((gender & 0xFF) << 8) | (age & 0xFF);
  }
  // Answers the level.
  static uint32 SplitCode(uint32 code, uint32* age, uint32* gender, uint32* level);
  // Erases the code's list and its first place in the code list; nothing
  // when the code is not stored.
  void RemoveCode(uint32 code);
  void ClearCodes();
  // The codes and lists of the other resource, in its code order.
  void CopyFrom(const cKVFaceResource& other);

 private:
  ~cKVFaceResource() override = default;
  std::vector<uint32> mCodes;
  std::map<uint32, tPositions> mPositions;
};

class cKVFaceResourceFactory final : public cIJQPersistResourceFactory {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;

  // The record's key type made, then read from the record.
  bool CreateAndLoad(cIJQUnknown* record, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  // Only kTypeFaceResource.
  bool Create(uint32 type, uint32 iid, void** out, uint32 a = 0, uint32 b = 0) override;
  // The stored form of face resources is not read or written yet: both refuse.
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override;

 private:
  ~cKVFaceResourceFactory() = default;
  std::atomic<uint32> mnRefCount{0};
};

// The class factory: a new face resource (count 0).
cIJQUnknown* KVNewFaceResourceObject();
