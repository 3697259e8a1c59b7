/*
 * Saves the descriptor types to a string-keyed property set, loads them back and copies one
 * descriptor into another. Each of these operations runs the base class step first and then
 * handles the type's own fields. Saving puts resource keys into a separate key list and stores
 * their positions in the set, so a set and its key list have to stay together; loading also
 * accepts keys spelled out in the set. Copying reads the source through its type interface and
 * duplicates the overrides, so two descriptors share no override object.
 */
#include "character/skins/KVSkinDescriptors.h"

#include <algorithm>

using namespace kvdescriptor;

namespace {

// The three entry names must match those in ReadGuids, because skins, texture overlays and mesh
// overlays save through one helper and load through the other.
void WriteGuids(cIJQPropertyMapString& set, const cKVGuid& family, const cKVGuid& skinTone, const cKVGuid& hairTone) {
  SetGuid(set, "family", family);
  SetGuid(set, "skintone", skinTone);
  SetGuid(set, "hairtone", hairTone);
}

void ReadGuids(cIJQPropertyMapString& set, cKVGuid& family, cKVGuid& skinTone, cKVGuid& hairTone) {
  GetGuid(set, "family", family);
  GetGuid(set, "skintone", skinTone);
  GetGuid(set, "hairtone", hairTone);
}

// Numbers are stored as 32 bits whatever the width of the field, so the cast keeps the low bits
// that fit. A stored 300 read into an 8-bit outfit becomes 44, and 70000 read into a 16-bit
// category becomes 4464. If the entry cannot be read, the field keeps the value it had.
template <class T>
void ReadNarrow(cIJQPropertyMapString& set, const char* name, T& field) {
  uint32 v = 0;
  if (GetUint32(set, name, v)) field = T(v);
}

}  // namespace

// ---------------------------------------------------------------- override

bool cKVDescriptorOverride::QueryInterface(uint32 iid, void** out) {
  // Both refusals leave the caller's pointer unwritten, so it may be used only after a true
  // result.
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDDescriptorOverride) return false;
  *out = static_cast<cKVDescriptorOverride*>(this);
  // The pointer handed out carries its own reference, which the caller gives back with Release.
  AddRef();
  return true;
}

uint32 cKVDescriptorOverride::Release() {
  // Testing before the decrement also covers an override whose count is still 0 because AddRef was
  // not called: its first Release destroys it, and the unsigned count cannot wrap below zero.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Copies the data fields and leaves the reference count alone, as the count belongs to the object
// and not to its content.
void cKVDescriptorOverride::CopyFrom(cKVDescriptorOverride& other) {
  if (&other == this) return;
  mnShape = other.GetShape();
  msSubset = other.GetSubset();
  other.GetResourceKey(mResourceKey);
}

// The list gets an object of its own, so the caller keeps ownership of the one passed in, which
// may be a local variable as in Read.
void cKVOverrideHolder::AddOverride(cKVDescriptorOverride& from) {
  auto* made = new cKVDescriptorOverride();
  // This reference belongs to the list; Replace gives it up later.
  made->AddRef();
  made->CopyFrom(from);
  try {
    mList.push_back(made);
  } catch (...) {
    // The copy did not get into the list, so dropping its one reference destroys it before the
    // exception travels on.
    made->Release();
    throw;
  }
}

// Takes over the references of the list passed by value. After the swap the parameter holds the
// old overrides, which are then released. Passing an empty list therefore clears the holder.
void cKVOverrideHolder::Replace(tKVOverrideList list) {
  std::swap(mList, list);
  for (cKVDescriptorOverride* o : list) o->Release();
}

// The complete new list is built before the old one is touched, so an exception part-way leaves
// the holder's overrides as they were. The same order allows the source list to contain overrides
// that this holder owns.
void cKVOverrideHolder::CopyDeep(const tKVOverrideList& other) {
  tKVOverrideList fresh;
  try {
    // With the room reserved up front, push_back in the loop does not have to allocate, so a
    // finished copy cannot fail to get into the list.
    fresh.reserve(other.size());
    for (cKVDescriptorOverride* o : other) {
      auto* made = new cKVDescriptorOverride();
      made->AddRef();
      made->CopyFrom(*o);
      fresh.push_back(made);
    }
  } catch (...) {
    // Replace was not reached, so the member list does not know these objects and they have to be
    // released here.
    for (cKVDescriptorOverride* o : fresh) o->Release();
    throw;
  }
  Replace(std::move(fresh));
}

// Writes the count and then three entries per override, numbered from 0: override0shape,
// override0subset and override0resourcekeyidx for the first. An empty list still writes a count of
// 0.
void cKVOverrideHolder::Write(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  SetUint32(set, "numoverrides", uint32(mList.size()));
  for (uint32 i = 0; i < mList.size(); ++i) {
    cKVDescriptorOverride* o = mList[i];
    SetUint32(set, Format("override%dshape", i).c_str(), o->GetShape());
    SetText(set, Format("override%dsubset", i).c_str(), o->GetSubset());
    cJQResourceKey key;
    // GetResourceKey fills the local key and returns a reference to it, so it can be passed on
    // directly. The set receives the position in the list, not the key.
    uint32 position = AddResourceKeyToList(o->GetResourceKey(key), keys);
    SetUint32(set, Format("override%dresourcekeyidx", i).c_str(), position);
  }
}

// Appends the stored overrides after those already held. Without a count entry nothing is read and
// the list stays as it is.
void cKVOverrideHolder::Read(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  uint32 count = 0;
  if (!GetUint32(set, "numoverrides", count)) return;
  // Every override needs at least one entry of its own, so a count above the
  // number of entries cannot be genuine: it is cut there.
  count = std::min(count, set.GetCount());
  // A stored count of 5000 in a set of 12 entries gives 12 passes. An entry missing for some index
  // does not end the loop; the override is still added, with shape 0 or an empty subset in its
  // place.
  for (uint32 i = 0; i < count; ++i) {
    cKVDescriptorOverride fresh;
    fresh.AddRef();  // on the stack: never destroyed through Release
    uint32 shape = 0;
    if (GetUint32(set, Format("override%dshape", i).c_str(), shape)) fresh.SetShape(shape);
    std::string subset;
    if (GetText(set, Format("override%dsubset", i).c_str(), subset)) fresh.SetSubset(subset.c_str());
    cJQResourceKey key;
    // The position in the key list is tried first. If it yields no key, the local is reset and
    // filled from entries whose names begin with override0resource, for index 0.
    if (!GetListedKey(set, Format("override%dresourcekeyidx", i).c_str(), keys, key)) {
      key = cJQResourceKey();
      ReadResourceKeyProperties(key, Format("override%dresource", i).c_str(), set);
    }
    fresh.SetResourceKey(key);
    // AddOverride copies the local, which can therefore go out of scope at the end of each pass.
    AddOverride(fresh);
  }
}

// ---------------------------------------------------------------- skin

bool cKVSkinDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVSkinDescriptor>(*this, this, kIIDSkinDescriptor, iid, out);
}

void cKVSkinDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  // The type text is written only while the kind is the one set by the constructor; the other
  // entries are written either way.
  if (GetKind() == kDescriptorKindSkin) SetText(set, "type", "skin");
  WriteGuids(set, mFamily, mSkinTone, mHairTone);
  SetUint32(set, "outfit", mnOutfit);
  SetUint32(set, "category", mnCategory);
  SetUint32(set, "shoe", mnShoe);
  SetUint32(set, "fitness", mnFitness);
  // Keys enter the list in a fixed order: resource, shape, then those of the overrides. The loader
  // has to be given the same list for the positions to fit.
  uint32 resource = AddResourceKeyToList(mResourceKey, keys);
  uint32 shape = AddResourceKeyToList(mShapeKey, keys);
  SetUint32(set, "resourcekeyidx", resource);
  SetUint32(set, "shapekeyidx", shape);
  mOverrides.Write(set, keys);
}

void cKVSkinDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  ReadNarrow(set, "outfit", mnOutfit);
  ReadNarrow(set, "category", mnCategory);
  ReadNarrow(set, "shoe", mnShoe);
  ReadNarrow(set, "fitness", mnFitness);
  // This one entry selects the form for both keys: either both are read from explicit entries or
  // both are looked up by position.
  if (set.HasValue("resourcerestypeid")) {
    // One key, zeroed once: a word missing for the shape keeps the resource's.
    cJQResourceKey key;
    ReadResourceKeyProperties(key, "resource", set);
    mResourceKey = key;
    ReadResourceKeyProperties(key, "shape", set);
    mShapeKey = key;
  } else {
    GetListedKey(set, "resourcekeyidx", keys, mResourceKey);
    GetListedKey(set, "shapekeyidx", keys, mShapeKey);
  }
  ReadGuids(set, mFamily, mSkinTone, mHairTone);
  mOverrides.Read(set, keys);
}

// Takes the common part from any descriptor, and the skin fields only if the source answers the
// skin interface. Given a hair tone, it leaves this skin's family, keys and overrides as they
// were.
void cKVSkinDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVSkinDescriptor>(other, kIIDSkinDescriptor);
  if (!o) return;
  mFamily = o->GetFamily();
  mSkinTone = o->GetSkinTone();
  mHairTone = o->GetHairTone();
  mnOutfit = o->GetOutfit();
  mnCategory = o->GetCategory();
  mnShoe = o->GetShoe();
  mnFitness = o->GetFitness();
  o->GetResourceKey(mResourceKey);
  o->GetShapeKey(mShapeKey);
  // These pointers are borrowed and stay valid while the source keeps its overrides; CopyDeep
  // turns them into copies that this descriptor owns.
  tKVOverrideList list;
  o->GetOverrides(list);
  mOverrides.CopyDeep(list);
}

// ---------------------------------------------------------------- skin tone

bool cKVSkinToneDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVSkinToneDescriptor>(*this, this, kIIDSkinToneDescriptor, iid, out);
}

// This type has no key of its own to store; the key list is passed on for the base class.
void cKVSkinToneDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kDescriptorKindSkinTone) SetText(set, "type", "skintone");
  SetText(set, "preview", msPreview.c_str());
  SetGuid(set, "family", mFamily);
}

void cKVSkinToneDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  GetText(set, "preview", msPreview);
  GetGuid(set, "family", mFamily);
}

void cKVSkinToneDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVSkinToneDescriptor>(other, kIIDSkinToneDescriptor);
  if (!o) return;
  mFamily = o->GetFamily();
  // Assigning the C string copies its characters, so the preview does not depend on the source
  // living on.
  msPreview = o->GetPreview();
}

// ---------------------------------------------------------------- hair tone

bool cKVHairToneDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVHairToneDescriptor>(*this, this, kIIDHairToneDescriptor, iid, out);
}

void cKVHairToneDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kDescriptorKindHairTone) SetText(set, "type", "hairtone");
  SetText(set, "preview", msPreview.c_str());
  SetGuid(set, "family", mFamily);
  SetGuid(set, "proxy", mProxy);
}

void cKVHairToneDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  GetText(set, "preview", msPreview);
  GetGuid(set, "family", mFamily);
  // The family has to be read before this line, because a set without a usable proxy entry gets
  // the family as its proxy.
  if (!GetGuid(set, "proxy", mProxy)) mProxy = mFamily;
}

void cKVHairToneDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVHairToneDescriptor>(other, kIIDHairToneDescriptor);
  if (!o) return;
  mFamily = o->GetFamily();
  msPreview = o->GetPreview();
  // Copying takes the proxy as the source holds it; the fallback to the family belongs to loading.
  mProxy = o->GetProxy();
}

// ---------------------------------------------------------------- texture overlay

bool cKVTextureOverlayDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVTextureOverlayDescriptor>(*this, this, kIIDTextureOverlayDescriptor, iid, out);
}

void cKVTextureOverlayDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kDescriptorKindTextureOverlay) SetText(set, "type", "textureoverlay");
  SetUint32(set, "subtype", mnSubtype);
  WriteGuids(set, mFamily, mSkinTone, mHairTone);
  SetUint32(set, "outfit", mnOutfit);
  SetUint32(set, "category", mnCategory);
  SetUint32(set, "layer", mnLayer);
  SetUint32(set, "bin", mnBin);
  SetUint32(set, "materialkeyidx", AddResourceKeyToList(mMaterialKey, keys));
}

void cKVTextureOverlayDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  ReadNarrow(set, "subtype", mnSubtype);
  ReadNarrow(set, "bin", mnBin);
  ReadNarrow(set, "layer", mnLayer);
  ReadNarrow(set, "outfit", mnOutfit);
  ReadNarrow(set, "category", mnCategory);
  // The explicit entries fill a fresh key that is assigned whole, so no part of an earlier
  // material key survives. The lookup after this block may still replace it.
  if (set.HasValue("materialrestypeid")) {
    cJQResourceKey key;
    ReadResourceKeyProperties(key, "material", set);
    mMaterialKey = key;
  }
  // Here a valid position wins over the explicit entries.
  GetListedKey(set, "materialkeyidx", keys, mMaterialKey);
  ReadGuids(set, mFamily, mSkinTone, mHairTone);
}

void cKVTextureOverlayDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVTextureOverlayDescriptor>(other, kIIDTextureOverlayDescriptor);
  if (!o) return;
  mnSubtype = o->GetSubtype();
  mFamily = o->GetFamily();
  mnLayer = o->GetLayer();
  mnBin = o->GetBin();
  mSkinTone = o->GetSkinTone();
  mHairTone = o->GetHairTone();
  o->GetMaterialKey(mMaterialKey);
  mnOutfit = o->GetOutfit();
  mnCategory = o->GetCategory();
}

// ---------------------------------------------------------------- mesh overlay

bool cKVMeshOverlayDescriptor::QueryInterface(uint32 iid, void** out) {
  return QueryTyped<cIKVMeshOverlayDescriptor>(*this, this, kIIDMeshOverlayDescriptor, iid, out);
}

void cKVMeshOverlayDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::WriteProperties(set, keys);
  if (GetKind() == kDescriptorKindMeshOverlay) SetText(set, "type", "meshoverlay");
  SetUint32(set, "subtype", mnSubtype);
  WriteGuids(set, mFamily, mSkinTone, mHairTone);
  SetUint32(set, "category", mnCategory);
  SetUint32(set, "bin", mnBin);
  // The four keys enter the list in this order, ahead of the overrides' keys, and the entries with
  // their positions follow.
  uint32 resource = AddResourceKeyToList(mResourceKey, keys);
  uint32 shape = AddResourceKeyToList(mShapeKey, keys);
  uint32 maskResource = AddResourceKeyToList(mMaskResourceKey, keys);
  uint32 maskShape = AddResourceKeyToList(mMaskShapeKey, keys);
  SetUint32(set, "resourcekeyidx", resource);
  SetUint32(set, "shapekeyidx", shape);
  SetUint32(set, "maskresourcekeyidx", maskResource);
  SetUint32(set, "maskshapekeyidx", maskShape);
  mOverrides.Write(set, keys);
}

void cKVMeshOverlayDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  cKVCharacterDescriptor::ReadProperties(set, keys);
  ReadNarrow(set, "subtype", mnSubtype);
  ReadNarrow(set, "bin", mnBin);
  ReadNarrow(set, "category", mnCategory);
  ReadGuids(set, mFamily, mSkinTone, mHairTone);
  // One entry decides for the whole group: if the resource is spelled out, the mask keys are not
  // looked up by position either.
  if (set.HasValue("resourcerestypeid")) {
    // One key, zeroed once and filled four times in turn.
    cJQResourceKey key;
    // Since the local is reused, a word absent from one group is carried over from the group
    // before, so the order of these reads affects the result.
    ReadResourceKeyProperties(key, "resource", set);
    mResourceKey = key;
    ReadResourceKeyProperties(key, "shape", set);
    mShapeKey = key;
    ReadResourceKeyProperties(key, "maskresource", set);
    mMaskResourceKey = key;
    ReadResourceKeyProperties(key, "maskshape", set);
    mMaskShapeKey = key;
  } else {
    GetListedKey(set, "resourcekeyidx", keys, mResourceKey);
    GetListedKey(set, "shapekeyidx", keys, mShapeKey);
    GetListedKey(set, "maskresourcekeyidx", keys, mMaskResourceKey);
    GetListedKey(set, "maskshapekeyidx", keys, mMaskShapeKey);
  }
  mOverrides.Read(set, keys);
}

void cKVMeshOverlayDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  cKVCharacterDescriptor::CopyFrom(other);
  if (&other == static_cast<cKVCharacterDescriptor*>(this)) return;
  auto o = AskTyped<cIKVMeshOverlayDescriptor>(other, kIIDMeshOverlayDescriptor);
  if (!o) return;
  mnSubtype = o->GetSubtype();
  mFamily = o->GetFamily();
  mnBin = o->GetBin();
  mSkinTone = o->GetSkinTone();
  mHairTone = o->GetHairTone();
  mnCategory = o->GetCategory();
  o->GetResourceKey(mResourceKey);
  o->GetShapeKey(mShapeKey);
  o->GetMaskResourceKey(mMaskResourceKey);
  o->GetMaskShapeKey(mMaskShapeKey);
  tKVOverrideList list;
  o->GetOverrides(list);
  // The overrides are replaced as a whole, not merged with those held before.
  mOverrides.CopyDeep(list);
}
