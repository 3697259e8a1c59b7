#pragma once
// The face resource: vertex position lists under 32-bit codes (age index in
// bits 0-7, gender in bits 8-15, level of detail in bits 16-31), the form in
// which face archetype and modifier geometry comes from the game's packages;
// and its factory, which the face system registers with the resource
// manager.
#include <atomic>
#include <map>
#include <string>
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
  // goes to the end of the code list. The list may be the one the resource
  // holds for the code.
  void SetPositions(uint32 code, const tPositions* positions);
  // The same, taking the list over.
  void TakePositions(uint32 code, tPositions&& positions);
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
  // Exchanges the codes and lists of the two resources.
  void SwapCodes(cKVFaceResource& other) {
    mCodes.swap(other.mCodes);
    mPositions.swap(other.mPositions);
  }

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
  // Read and Write.
  bool Load(cIJQUnknown* resource, cIJQUnknown* record) override;
  bool Save(cIJQUnknown* resource, cIJQUnknown* record) override;

  // The record's stored form into the face resource (versions 1 to 5);
  // false, the resource unchanged, for a record that is damaged, cut short,
  // of another version, or whose lists do not fit the face's variants.
  static bool Read(cIJQUnknown* target, cIJQUnknown* record);
  // The resource's stored form (version 5) into the record; false, nothing
  // written, when its lists do not fit the face's variants or the table
  // would need more than 65535 vectors, or a code more than 65535.
  static bool Write(cIJQUnknown* source, cIJQUnknown* record);

 private:
  ~cKVFaceResourceFactory() = default;
  std::atomic<uint32> mnRefCount{0};
};

// The stored form over bytes: what the factory's Read and Write do once
// they have the record's bytes or are to write them. Both need the face
// system for versions 2 to 5 (its conversions).
bool KVReadFaceResourceBytes(cKVFaceResource& target, const uint8* data, size_t size);
bool KVWriteFaceResourceBytes(const cKVFaceResource& source, std::string& out);

// The shared vector table of the stored form: a vector joins the first entry
// whose x, y and z each differ from it by less than 0.0001 (single
// precision), else it is appended. The search looks only at the entries of
// the neighbouring cells of a grid of 0.0001, so it is not quadratic, and
// finds the same first entry as a search from the table's start.
class cKVFaceVectorTable {
 public:
  cKVFaceVectorTable();
  // The index of the entry the vector joins or was appended as. A texture
  // coordinate (`coordinate`) joins only an entry whose x and y lie on the
  // same sides of zero as its own: the read matches a record only with a
  // coordinate on the record's side, so a coordinate moved across zero
  // would lose its record's offset.
  uint32 Add(const sKVFacePoint& v, bool coordinate = false);
  const std::vector<sKVFacePoint>& Vectors() const { return mVectors; }
  static bool Same(const sKVFacePoint& a, const sKVFacePoint& b);

 private:
  // Open-addressing tables: the answers already given, by the vector's exact
  // bits (an answer never changes: later entries come after it), and the
  // first entry of each grid cell's chain (cells of 0.0002, by a hash of
  // their coordinates; chains run through mNext).
  struct sAnswer {
    uint32 x, y, z, index;  // index + 1; 0: empty slot
  };
  struct sCell {
    uint64 key;
    uint32 head;  // entry + 1; 0: empty slot
  };
  static uint64 Mix(uint64 a, uint64 b, uint64 c);
  const sAnswer* FindAnswer(const uint32 (&bits)[3]) const;
  void PutAnswer(const uint32 (&bits)[3], uint32 index);
  uint32 CellHead(uint64 key) const;
  void PushCell(uint64 key, uint32 index);
  template <class T>
  static void Grow(std::vector<T>& slots, uint32 used);

  std::vector<sKVFacePoint> mVectors;
  std::vector<uint32> mNext;  // next entry + 1 in the same cell's chain
  std::vector<sAnswer> mAnswers;
  std::vector<sCell> mCells;
  uint32 mnAnswers = 0, mnCells = 0;
};

// The class factory: a new face resource (count 0).
cIJQUnknown* KVNewFaceResourceObject();
