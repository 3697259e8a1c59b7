/*
 * Moves the face descriptors' own fields to and from a property set, and from one descriptor to
 * another. Each read, write and copy runs the base class's version first and then handles what the
 * type adds. Shape keys are written as positions in the companion key list, so a written set is
 * meaningful only together with the list it was written against. Interface queries and copies go
 * through the shared kvdescriptor helpers, which match on the type's interface id.
 */
#include "character/skins/KVFaceDescriptors.h"

#include <algorithm>

using namespace kvdescriptor;

namespace {

// Only the region and archetype writers ask for their text here; the neutral and modifier writers
// pass theirs literally.
const char* FaceTypeText(uint32 kind) {
  switch (kind) {
    case kDescriptorKindFaceRegion: return "faceregion";
    case kDescriptorKindFaceArchetype: return "facearchetype";
    default: return "";
  }
}

// May append to the key list as a side effect, so the caller has to save that list along with the
// set, as the factory's Save does.
void WriteShapeKey(cIJQPropertyMapString& set, cJQResourceKeyList* keys, const cJQResourceKey& key) {
  SetUint32(set, "shapekeyidx", AddResourceKeyToList(key, keys));
}

}  // namespace

void KVReadFaceShapeKey(cIJQPropertyMapString& set, cJQResourceKeyList* keys, cJQResourceKey& shapeKey) {
  // The type entry alone decides: when it is present the position is not looked at, even if the
  // group or id entry is missing.
  if (set.HasValue("shaperestypeid")) {
    // Filling a new key and assigning it whole keeps words of the old shape key from mixing with
    // the ones just read.
    cJQResourceKey key;
    ReadResourceKeyProperties(key, "shape", set);
    shapeKey = key;
  } else {
    GetListedKey(set, "shapekeyidx", keys, shapeKey);
  }
}

// ---------------------------------------------------------------- neutral

bool cKVFaceNeutralDescriptor::QueryInterface(uint32 iid, void** out) {
  // `this` is passed twice because it converts to two different bases. The caller must get the
  // interface's own address, since AskTyped casts the void pointer straight back to that
  // interface.
  return QueryTyped<cIKVFaceNeutralDescriptor>(*this, this, kIIDFaceNeutralDescriptor, iid, out);
}

void cKVFaceNeutralDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  // SetKind can change the kind after construction; the type text is written only while the kind
  // is still this class's own.
  if (GetKind() == kDescriptorKindFaceNeutral) SetText(set, "type", "faceneutral");
  WriteShapeKey(set, keys, mShapeKey);
}

void cKVFaceNeutralDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  KVReadFaceShapeKey(set, keys, mShapeKey);
}

void cKVFaceNeutralDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  // A descriptor of another type does not answer this id; the copy then ends with the base fields
  // and the shape key stays.
  auto o = AskTyped<cIKVFaceNeutralDescriptor>(other, kIIDFaceNeutralDescriptor);
  if (o) mShapeKey = o->GetShapeKey();
}

// ---------------------------------------------------------------- region, archetype

template <class Interface, uint32 kKind, uint32 kIID>
bool cKVFaceFamilyDescriptor<Interface, kKind, kIID>::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<Interface>(*this, this, kIID, iid, out);
}

template <class Interface, uint32 kKind, uint32 kIID>
void cKVFaceFamilyDescriptor<Interface, kKind, kIID>::WriteProperties(cIJQPropertyMapString& set,
                                                                       cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kKind) SetText(set, "type", FaceTypeText(kKind));
  WriteShapeKey(set, keys, mShapeKey);
  SetGuid(set, "family", mFamily);
}

template <class Interface, uint32 kKind, uint32 kIID>
void cKVFaceFamilyDescriptor<Interface, kKind, kIID>::ReadProperties(cIJQPropertyMapString& set,
                                                                      cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  KVReadFaceShapeKey(set, keys, mShapeKey);
  GetGuid(set, "family", mFamily);
}

template <class Interface, uint32 kKind, uint32 kIID>
void cKVFaceFamilyDescriptor<Interface, kKind, kIID>::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  // Region and archetype have different ids, so an archetype copied from a region takes the base
  // fields but keeps its own shape key and family.
  auto o = AskTyped<Interface>(other, kIID);
  if (!o) return;
  mShapeKey = o->GetShapeKey();
  mFamily = o->GetFamily();
}

// The template's member bodies are in this source file, so these instantiations supply the code
// the header's extern declarations rely on. Another family type would need its own pair of lines.
template class cKVFaceFamilyDescriptor<cIKVFaceRegionDescriptor, kDescriptorKindFaceRegion, kIIDFaceRegionDescriptor>;
template class cKVFaceFamilyDescriptor<cIKVFaceArchetypeDescriptor, kDescriptorKindFaceArchetype,
                                       kIIDFaceArchetypeDescriptor>;

// ---------------------------------------------------------------- modifier

bool cKVFaceModifierDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVFaceModifierDescriptor>(*this, this, kIIDFaceModifierDescriptor, iid, out);
}

void cKVFaceModifierDescriptor::SetImage(uint32 index, uint32 id) {
  // The index is widened before 1 is added, so the largest index does not wrap to size 0 where
  // size_t has 64 bits. Setting index 3 in an empty list gives four entries, the first three 0.
  if (index >= mImages.size()) mImages.resize(size_t(index) + 1, 0);
  mImages[index] = id;
}

void cKVFaceModifierDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kDescriptorKindFaceModifier) SetText(set, "type", "facemodifier");
  WriteShapeKey(set, keys, mShapeKey);
  SetGuid(set, "family", mFamily);
  SetUint32(set, "numimages", uint32(mImages.size()));
  // Zero ids are written as well, so positions survive a round trip: two images give numimages 2,
  // image0id and image1id.
  for (uint32 i = 0; i < mImages.size(); ++i) SetUint32(set, Format("image%did", i).c_str(), mImages[i]);
  SetUint32(set, "groupindex", mnGroupIndex);
  SetUint32(set, "compareage", mnCompareAge);
  SetUint32(set, "comparegender", mnCompareGender);
  SetFloat(set, "positivescale", mfPositiveScale);
  SetFloat(set, "negativescale", mfNegativeScale);
  SetFloat(set, "positivelimit", mfPositiveLimit);
  SetFloat(set, "negativelimit", mfNegativeLimit);
}

void cKVFaceModifierDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  KVReadFaceShapeKey(set, keys, mShapeKey);
  GetGuid(set, "family", mFamily);
  // The images are replaced, not merged: the list ends up empty when the set has no numimages
  // entry.
  mImages.clear();
  uint32 count = 0;
  if (GetUint32(set, "numimages", count)) {
    // Each image is an entry of its own: a count above the number of entries
    // cannot be genuine and is cut there.
    count = std::min(count, set.GetCount());
    // A missing entry is skipped, and a later one fills its slot with 0. With a count of 3 and no
    // image1id the list is (a, 0, c); with no image2id it has just two entries.
    for (uint32 i = 0; i < count; ++i) {
      uint32 id = 0;
      if (GetUint32(set, Format("image%did", i).c_str(), id)) SetImage(i, id);
    }
  }
  GetUint32(set, "groupindex", mnGroupIndex);
  uint32 n = 0;
  // The set holds 32-bit values and the cast keeps the low 16 bits, so 65537 becomes 1.
  if (GetUint32(set, "compareage", n)) mnCompareAge = uint16(n);
  if (GetUint32(set, "comparegender", n)) mnCompareGender = uint16(n);
  GetFloat(set, "positivescale", mfPositiveScale);
  GetFloat(set, "negativescale", mfNegativeScale);
  GetFloat(set, "positivelimit", mfPositiveLimit);
  GetFloat(set, "negativelimit", mfNegativeLimit);
}

void cKVFaceModifierDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  // The image copy below depends on this exit: with itself as the source, the list would be
  // cleared before its count is read.
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVFaceModifierDescriptor>(other, kIIDFaceModifierDescriptor);
  if (!o) return;
  mShapeKey = o->GetShapeKey();
  mFamily = o->GetFamily();
  mnCompareAge = o->GetCompareAge();
  mnCompareGender = o->GetCompareGender();
  mfPositiveScale = o->GetPositiveScale();
  mfNegativeScale = o->GetNegativeScale();
  mfPositiveLimit = o->GetPositiveLimit();
  mfNegativeLimit = o->GetNegativeLimit();
  mnGroupIndex = o->GetGroupIndex();
  mImages.clear();
  uint32 count = o->GetImageCount();
  // Ascending indices grow the list one slot at a time, and zero ids are copied too, so count and
  // positions match the source.
  for (uint32 i = 0; i < count; ++i) SetImage(i, o->GetImage(i));
}
