/*
 * Pairs each face type's read-only interface with a reference-counted class that stores the fields
 * and adds the setters. A caller holding any descriptor asks QueryInterface for one of the ids
 * below and gets the matching interface, and GetDescriptor leads back to the base. The factory
 * creates the classes by resource type and fills them through ReadProperties. Region and archetype
 * come from one template, while neutral and modifier are written out.
 */
#pragma once
// The four face descriptor types of the skin catalogue: the neutral face, a
// face region, a face archetype and a face modifier.
#include <vector>

#include "character/skins/KVSkinDescriptors.h"

// These are the resource types the factory switches on when it makes a descriptor, taken from the
// record's key. A changed value would no longer match records already stored under the old one.
constexpr uint32 kTypeFaceNeutral = 0x6C93B566;
constexpr uint32 kTypeFaceRegion = 0x8C93BF6C;
constexpr uint32 kTypeFaceArchetype = 0x8C93E35C;
constexpr uint32 kTypeFaceModifier = 0x0C93E3DE;
// Each id must stay paired with its own interface: QueryTyped hands the pointer out as void, and
// AskTyped casts it back on the strength of the id alone.
constexpr uint32 kIIDFaceNeutralDescriptor = 0x6C93B561;
constexpr uint32 kIIDFaceRegionDescriptor = 0x6C93BF64;
constexpr uint32 kIIDFaceArchetypeDescriptor = 0x8C93E358;
constexpr uint32 kIIDFaceModifierDescriptor = 0x0C93E3DA;

class cIKVFaceNeutralDescriptor : public cIKVDescriptorTypeInterface {
 public:
  // The class below returns a reference to its own member, so the result is good only while the
  // descriptor is held, and it shows later changes.
  virtual const cJQResourceKey& GetShapeKey() = 0;

 protected:
  // Protected, so nobody can delete a descriptor through this interface; its lifetime ends through
  // Release.
  ~cIKVFaceNeutralDescriptor() = default;
};

class cIKVFaceRegionDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cJQResourceKey& GetShapeKey() = 0;
  virtual const cKVGuid& GetFamily() = 0;

 protected:
  ~cIKVFaceRegionDescriptor() = default;
};

// It has the same getters as the region interface but is a separate type with its own id, so
// neither kind passes for the other in a query or a copy.
class cIKVFaceArchetypeDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cJQResourceKey& GetShapeKey() = 0;
  virtual const cKVGuid& GetFamily() = 0;

 protected:
  ~cIKVFaceArchetypeDescriptor() = default;
};

// CopyFrom reads the other modifier through these getters alone, so a new field needs a getter
// here to be copied.
class cIKVFaceModifierDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cJQResourceKey& GetShapeKey() = 0;
  virtual uint32 GetGroupIndex() = 0;
  virtual uint16 GetCompareAge() = 0;
  virtual uint16 GetCompareGender() = 0;
  virtual const cKVGuid& GetFamily() = 0;
  virtual uint32 GetImageCount() = 0;
  // 0 at or past the count.
  virtual uint32 GetImage(uint32 index) = 0;
  virtual float32 GetPositiveScale() = 0;
  virtual float32 GetNegativeScale() = 0;
  virtual float32 GetPositiveLimit() = 0;
  virtual float32 GetNegativeLimit() = 0;

 protected:
  ~cIKVFaceModifierDescriptor() = default;
};

// Shape-key reading shared by the four: explicit entries win over a position.
void KVReadFaceShapeKey(cIJQPropertyMapString& set, cJQResourceKeyList* keys, cJQResourceKey& shapeKey);

class cKVFaceNeutralDescriptor final : public cKVCharacterDescriptor, public cIKVFaceNeutralDescriptor {
 public:
  // The constructor sets the kind that WriteProperties later compares against before it writes the
  // type text.
  cKVFaceNeutralDescriptor() { SetKind(kDescriptorKindFaceNeutral); }
  bool QueryInterface(uint32 iid, void** out) override;
  // Both overrides forward to the base descriptor's count, so a reference taken through one
  // interface can be released through the other.
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  // No reference is added; a caller that keeps the pointer beyond its own hold must call AddRef.
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cJQResourceKey& GetShapeKey() override { return mShapeKey; }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;
  void SetShapeKey(const cJQResourceKey& k) { mShapeKey = k; }

 private:
  cJQResourceKey mShapeKey;
};

// Region and archetype share their fields and their reader.
template <class Interface, uint32 kKind, uint32 kIID>
class cKVFaceFamilyDescriptor : public cKVCharacterDescriptor, public Interface {
 public:
  // The kind comes from the template argument, the same value that WriteProperties checks and
  // turns into the type text.
  cKVFaceFamilyDescriptor() { SetKind(kKind); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cJQResourceKey& GetShapeKey() override { return mShapeKey; }
  const cKVGuid& GetFamily() override { return mFamily; }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;
  void SetShapeKey(const cJQResourceKey& k) { mShapeKey = k; }
  void SetFamily(const cKVGuid& g) { mFamily = g; }

 private:
  cJQResourceKey mShapeKey;
  // Stored as text under "family"; a set without that entry leaves the value as it was.
  cKVGuid mFamily;
};

using cKVFaceRegionDescriptor =
    cKVFaceFamilyDescriptor<cIKVFaceRegionDescriptor, kDescriptorKindFaceRegion, kIIDFaceRegionDescriptor>;
using cKVFaceArchetypeDescriptor =
    cKVFaceFamilyDescriptor<cIKVFaceArchetypeDescriptor, kDescriptorKindFaceArchetype, kIIDFaceArchetypeDescriptor>;
// Keeps other sources from instantiating the members themselves, whose bodies they cannot see; the
// code comes from the explicit instantiations in the matching source file.
extern template class cKVFaceFamilyDescriptor<cIKVFaceRegionDescriptor, kDescriptorKindFaceRegion,
                                              kIIDFaceRegionDescriptor>;
extern template class cKVFaceFamilyDescriptor<cIKVFaceArchetypeDescriptor, kDescriptorKindFaceArchetype,
                                              kIIDFaceArchetypeDescriptor>;

// The only face type with a list of its own. Its image ids are addressed by index, so reading,
// writing and copying all take care to keep the positions.
class cKVFaceModifierDescriptor final : public cKVCharacterDescriptor, public cIKVFaceModifierDescriptor {
 public:
  cKVFaceModifierDescriptor() { SetKind(kDescriptorKindFaceModifier); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cJQResourceKey& GetShapeKey() override { return mShapeKey; }
  uint32 GetGroupIndex() override { return mnGroupIndex; }
  uint16 GetCompareAge() override { return mnCompareAge; }
  uint16 GetCompareGender() override { return mnCompareGender; }
  const cKVGuid& GetFamily() override { return mFamily; }
  uint32 GetImageCount() override { return uint32(mImages.size()); }
  // A result of 0 may also be a slot inside the list that holds 0; compare with GetImageCount to
  // tell the two apart.
  uint32 GetImage(uint32 index) override { return index < mImages.size() ? mImages[index] : 0; }
  float32 GetPositiveScale() override { return mfPositiveScale; }
  float32 GetNegativeScale() override { return mfNegativeScale; }
  float32 GetPositiveLimit() override { return mfPositiveLimit; }
  float32 GetNegativeLimit() override { return mfNegativeLimit; }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetShapeKey(const cJQResourceKey& k) { mShapeKey = k; }
  void SetGroupIndex(uint32 v) { mnGroupIndex = v; }
  // Takes 16 bits, although the property set stores the value as a 32-bit entry.
  void SetCompareAge(uint16 v) { mnCompareAge = v; }
  void SetCompareGender(uint16 v) { mnCompareGender = v; }
  void SetFamily(const cKVGuid& g) { mFamily = g; }
  // Grows the list with zero ids up to and including `index` when shorter.
  void SetImage(uint32 index, uint32 id);
  // SetImage can only grow the list or overwrite a slot, so clear it first when the new list may
  // be shorter.
  void ClearImages() { mImages.clear(); }
  void SetPositiveScale(float32 v) { mfPositiveScale = v; }
  void SetNegativeScale(float32 v) { mfNegativeScale = v; }
  void SetPositiveLimit(float32 v) { mfPositiveLimit = v; }
  void SetNegativeLimit(float32 v) { mfNegativeLimit = v; }

 private:
  cJQResourceKey mShapeKey;
  cKVGuid mFamily;
  // The index is part of the data: slots skipped by SetImage hold 0 and still count.
  std::vector<uint32> mImages;
  uint16 mnCompareAge = 0, mnCompareGender = 0;
  // These defaults remain in a new descriptor when the set it is read from lacks the entries.
  float32 mfPositiveScale = 1.0f, mfNegativeScale = 1.0f;
  // The negative limit carries its own sign: by default the two span -1.5 to 1.5. The setters
  // store what they are given without checking sign or order.
  float32 mfPositiveLimit = 1.5f, mfNegativeLimit = -1.5f;
  uint32 mnGroupIndex = 0;
};
