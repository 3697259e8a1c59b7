/*
 * Declares reference-counted records that join a common descriptor base with a read-only interface
 * for their type. Code that holds the base pointer asks for the type interface by id, reads
 * through its getters and can return to the base with GetDescriptor. Setters exist on the concrete
 * classes, so code that builds a descriptor by hand works with those, while loading and copying go
 * through the virtual methods of the base. Skins and mesh overlays keep their overrides in a
 * holder that owns one reference to each and hands out borrowed pointers.
 */
#pragma once
// The five non-face descriptor types of the skin catalogue (skin, skin tone,
// hair tone, texture overlay, mesh overlay) and the override of skins and
// mesh overlays. Each type answers its own interface id with its
// type-specific interface and everything else through the base.
#include <string>
#include <vector>

#include "character/skins/KVCharacterDescriptor.h"

constexpr uint32 kTypeSkin = 0xEBCF3E27;
constexpr uint32 kTypeSkinTone = 0x4C158081;
constexpr uint32 kTypeHairTone = 0x8C1580B5;
constexpr uint32 kTypeTextureOverlay = 0x2C1FD8A1;
constexpr uint32 kTypeMeshOverlay = 0x0C1FE246;
// QueryInterface and the CopyFrom methods use these ids to ask for a type interface, so each id
// stands for one C++ interface. They differ from the kType numbers of the same types in the last
// byte, and one cannot be passed in place of the other.
constexpr uint32 kIIDSkinDescriptor = 0xEBCF3E20;
constexpr uint32 kIIDSkinToneDescriptor = 0x4C15807C;
constexpr uint32 kIIDHairToneDescriptor = 0x8C1580AE;
constexpr uint32 kIIDTextureOverlayDescriptor = 0x2C1FD89D;
constexpr uint32 kIIDMeshOverlayDescriptor = 0x0C1FE23E;
// Answered with a pointer to the concrete class cKVDescriptorOverride, as overrides have no
// separate interface class.
constexpr uint32 kIIDDescriptorOverride = 0xABCF3EED;

// One override of a skin or mesh overlay: a shape, a subset and a resource.
class cKVDescriptorOverride : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  // The count starts at 0, so whoever creates an override on the heap calls this once to own it.
  uint32 AddRef() override { return ++mnRefCount; }
  // At a count of one or below the override is destroyed and 0 returned.
  uint32 Release() override;
  virtual uint32 GetShape() { return mnShape; }
  // The pointer refers to the override's own string and lasts until the subset is changed or the
  // override is destroyed.
  virtual const char* GetSubset() { return msSubset.c_str(); }
  // Copies the key into the caller's object and returns that object, not the member, so the call
  // can stand directly as an argument.
  virtual cJQResourceKey& GetResourceKey(cJQResourceKey& out) { return out = mResourceKey; }
  // Public, so that an override can also live on the stack, as it does while a list is being read.
  virtual ~cKVDescriptorOverride() = default;

  void CopyFrom(cKVDescriptorOverride& other);
  void SetShape(uint32 v) { mnShape = v; }
  // A null pointer is stored as an empty subset, because a string cannot be assigned from null.
  void SetSubset(const char* text) { msSubset = text ? text : ""; }
  void SetResourceKey(const cJQResourceKey& key) { mResourceKey = key; }

 private:
  uint32 mnShape = 0;
  std::string msSubset;
  cJQResourceKey mResourceKey;
  uint32 mnRefCount = 0;
};

using tKVOverrideList = std::vector<cKVDescriptorOverride*>;

// The start of every type-specific interface.
class cIKVDescriptorTypeInterface : public cIJQUnknown {
 public:
  // The same object's base interface (no reference added).
  virtual cKVCharacterDescriptor* GetDescriptor() = 0;

 protected:
  // Protected and not virtual, so a delete through an interface pointer does not compile;
  // references are given up with Release instead.
  ~cIKVDescriptorTypeInterface() = default;
};

// The skin fields as seen by a caller that asked for kIIDSkinDescriptor. The guid getters return
// references into the descriptor, so a caller that needs a guid for longer than the descriptor
// lives has to copy it.
class cIKVSkinDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cKVGuid& GetFamily() = 0;
  virtual const cKVGuid& GetSkinTone() = 0;
  virtual const cKVGuid& GetHairTone() = 0;
  // The narrow types of outfit and category limit what survives loading to 0 to 255 and 0 to
  // 65535.
  virtual uint8 GetOutfit() = 0;
  virtual uint16 GetCategory() = 0;
  virtual uint32 GetShoe() = 0;
  virtual uint32 GetFitness() = 0;
  // The key getters fill the caller's object, so changing the result does not change the
  // descriptor.
  virtual cJQResourceKey& GetResourceKey(cJQResourceKey& out) = 0;
  virtual cJQResourceKey& GetShapeKey(cJQResourceKey& out) = 0;
  // Empties the list, then appends the overrides in order (no references).
  virtual void GetOverrides(tKVOverrideList& out) = 0;

 protected:
  ~cIKVSkinDescriptor() = default;
};

class cIKVSkinToneDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cKVGuid& GetFamily() = 0;
  // Points into the descriptor's own string; copy the text if it has to outlast the descriptor or
  // the next SetPreview.
  virtual const char* GetPreview() = 0;

 protected:
  ~cIKVSkinToneDescriptor() = default;
};

class cIKVHairToneDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual const cKVGuid& GetFamily() = 0;
  // Returns the guid as held; the fallback to the family is applied on loading, not here.
  virtual const cKVGuid& GetProxy() = 0;
  virtual const char* GetPreview() = 0;

 protected:
  ~cIKVHairToneDescriptor() = default;
};

// A texture overlay refers to a material key where skins and mesh overlays have resource and shape
// keys, and it carries no overrides.
class cIKVTextureOverlayDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual uint32 GetSubtype() = 0;
  virtual const cKVGuid& GetFamily() = 0;
  virtual uint32 GetLayer() = 0;
  virtual uint32 GetBin() = 0;
  virtual const cKVGuid& GetSkinTone() = 0;
  virtual const cKVGuid& GetHairTone() = 0;
  virtual cJQResourceKey& GetMaterialKey(cJQResourceKey& out) = 0;
  virtual uint8 GetOutfit() = 0;
  virtual uint16 GetCategory() = 0;

 protected:
  ~cIKVTextureOverlayDescriptor() = default;
};

// Like a skin this has resource and shape keys and overrides. It adds a second pair of keys for
// the mask and has no outfit, shoe or fitness.
class cIKVMeshOverlayDescriptor : public cIKVDescriptorTypeInterface {
 public:
  virtual uint32 GetSubtype() = 0;
  virtual const cKVGuid& GetFamily() = 0;
  virtual uint32 GetBin() = 0;
  virtual const cKVGuid& GetSkinTone() = 0;
  virtual const cKVGuid& GetHairTone() = 0;
  virtual uint16 GetCategory() = 0;
  virtual cJQResourceKey& GetResourceKey(cJQResourceKey& out) = 0;
  virtual cJQResourceKey& GetShapeKey(cJQResourceKey& out) = 0;
  virtual cJQResourceKey& GetMaskResourceKey(cJQResourceKey& out) = 0;
  virtual cJQResourceKey& GetMaskShapeKey(cJQResourceKey& out) = 0;
  // Same contract as for skins: the pointers carry no references, so a caller that keeps one has
  // to AddRef it or copy the override.
  virtual void GetOverrides(tKVOverrideList& out) = 0;

 protected:
  ~cIKVMeshOverlayDescriptor() = default;
};

// The override list of skins and mesh overlays: one reference per element.
class cKVOverrideHolder {
 public:
  cKVOverrideHolder() = default;
  // Copying is disabled because two lists with the same pointers would both release a reference
  // that was taken once. CopyDeep duplicates the content instead.
  cKVOverrideHolder(const cKVOverrideHolder&) = delete;
  cKVOverrideHolder& operator=(const cKVOverrideHolder&) = delete;
  // Swapping in an empty list releases the overrides still held; one that somebody else holds a
  // reference to lives on.
  ~cKVOverrideHolder() { Replace({}); }
  // Makes a new override copied from the given one and appends it.
  void AddOverride(cKVDescriptorOverride& from);
  // The assignment overwrites the caller's list without releasing what was in it, so a list that
  // owns references must not be passed in.
  void GetOverrides(tKVOverrideList& out) const { out = mList; }
  // Gives access to the list itself and not a copy, so iterators into it do not survive
  // AddOverride, CopyDeep or Read.
  const tKVOverrideList& List() const { return mList; }
  // Builds fresh copies of the other's overrides and releases the old ones.
  void CopyDeep(const tKVOverrideList& other);
  // Write and Read depend on matching key lists, because the entries hold positions and not keys.
  void Write(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  void Read(cIJQPropertyMapString& set, cJQResourceKeyList* keys);

 private:
  // The caller hands over one reference per element and must not release them afterwards.
  void Replace(tKVOverrideList list);
  // Elements are not null: each is created inside this class, and the code uses them without a
  // check.
  tKVOverrideList mList;
};

// Code that has only the interface pointer can read a skin but not change it, since the setters
// are declared on this class.
class cKVSkinDescriptor final : public cKVCharacterDescriptor, public cIKVSkinDescriptor {
 public:
  // WriteProperties compares the kind with this value before it writes the type text.
  cKVSkinDescriptor() { SetKind(kDescriptorKindSkin); }
  bool QueryInterface(uint32 iid, void** out) override;
  // AddRef and Release arrive through both base classes. Forwarding them to one implementation
  // makes a reference taken through either pointer count on the same counter, so it may be
  // released through the other.
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  // Converts to the base part of this object, which lies at a different address from the interface
  // part.
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cKVGuid& GetFamily() override { return mFamily; }
  const cKVGuid& GetSkinTone() override { return mSkinTone; }
  const cKVGuid& GetHairTone() override { return mHairTone; }
  uint8 GetOutfit() override { return mnOutfit; }
  uint16 GetCategory() override { return mnCategory; }
  uint32 GetShoe() override { return mnShoe; }
  uint32 GetFitness() override { return mnFitness; }
  cJQResourceKey& GetResourceKey(cJQResourceKey& out) override { return out = mResourceKey; }
  cJQResourceKey& GetShapeKey(cJQResourceKey& out) override { return out = mShapeKey; }
  void GetOverrides(tKVOverrideList& out) override { mOverrides.GetOverrides(out); }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  // Numbers missing from the set keep their present value, so the defaults below apply only when
  // loading into a newly made descriptor.
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetFamily(const cKVGuid& g) { mFamily = g; }
  void SetSkinTone(const cKVGuid& g) { mSkinTone = g; }
  void SetHairTone(const cKVGuid& g) { mHairTone = g; }
  void SetOutfit(uint8 v) { mnOutfit = v; }
  void SetCategory(uint16 v) { mnCategory = v; }
  void SetShoe(uint32 v) { mnShoe = v; }
  void SetFitness(uint32 v) { mnFitness = v; }
  void SetResourceKey(const cJQResourceKey& k) { mResourceKey = k; }
  void SetShapeKey(const cJQResourceKey& k) { mShapeKey = k; }
  // Stores a copy, so later changes to the override passed in have no effect here.
  void AddOverride(cKVDescriptorOverride& o) { mOverrides.AddOverride(o); }

 private:
  cKVGuid mFamily, mSkinTone, mHairTone;
  uint8 mnOutfit = 0;
  uint16 mnCategory = 0;
  uint32 mnShoe = 0, mnFitness = 0;
  cJQResourceKey mResourceKey, mShapeKey;
  // The holder cannot be copied, which rules out plain copying of the descriptor too; CopyFrom is
  // the way to duplicate a skin.
  cKVOverrideHolder mOverrides;
};

// Holds a family and a preview text, with no keys or overrides of its own, so copying it is plain
// assignment of two fields.
class cKVSkinToneDescriptor final : public cKVCharacterDescriptor, public cIKVSkinToneDescriptor {
 public:
  cKVSkinToneDescriptor() { SetKind(kDescriptorKindSkinTone); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cKVGuid& GetFamily() override { return mFamily; }
  const char* GetPreview() override { return msPreview.c_str(); }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetFamily(const cKVGuid& g) { mFamily = g; }
  // A null pointer clears the preview, and GetPreview then returns an empty text, not null.
  void SetPreview(const char* text) { msPreview = text ? text : ""; }

 private:
  cKVGuid mFamily;
  std::string msPreview;
};

class cKVHairToneDescriptor final : public cKVCharacterDescriptor, public cIKVHairToneDescriptor {
 public:
  cKVHairToneDescriptor() { SetKind(kDescriptorKindHairTone); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  const cKVGuid& GetFamily() override { return mFamily; }
  const cKVGuid& GetProxy() override { return mProxy; }
  const char* GetPreview() override { return msPreview.c_str(); }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetFamily(const cKVGuid& g) { mFamily = g; }
  // SetFamily does not touch the proxy, so a hair tone filled by hand needs both calls.
  void SetProxy(const cKVGuid& g) { mProxy = g; }
  void SetPreview(const char* text) { msPreview = text ? text : ""; }

 private:
  cKVGuid mFamily, mProxy;
  std::string msPreview;
};

// Without an override holder there is nothing to release beyond the members themselves, and
// CopyFrom assigns field by field.
class cKVTextureOverlayDescriptor final : public cKVCharacterDescriptor, public cIKVTextureOverlayDescriptor {
 public:
  cKVTextureOverlayDescriptor() { SetKind(kDescriptorKindTextureOverlay); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  uint32 GetSubtype() override { return mnSubtype; }
  const cKVGuid& GetFamily() override { return mFamily; }
  uint32 GetLayer() override { return mnLayer; }
  uint32 GetBin() override { return mnBin; }
  const cKVGuid& GetSkinTone() override { return mSkinTone; }
  const cKVGuid& GetHairTone() override { return mHairTone; }
  cJQResourceKey& GetMaterialKey(cJQResourceKey& out) override { return out = mMaterialKey; }
  uint8 GetOutfit() override { return mnOutfit; }
  uint16 GetCategory() override { return mnCategory; }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetSubtype(uint32 v) { mnSubtype = v; }
  void SetFamily(const cKVGuid& g) { mFamily = g; }
  void SetLayer(uint32 v) { mnLayer = v; }
  void SetBin(uint32 v) { mnBin = v; }
  void SetSkinTone(const cKVGuid& g) { mSkinTone = g; }
  void SetHairTone(const cKVGuid& g) { mHairTone = g; }
  // Replaces the key as a whole. Loading can set the same field twice, first from explicit entries
  // and then from a position in the key list.
  void SetMaterialKey(const cJQResourceKey& k) { mMaterialKey = k; }
  void SetOutfit(uint8 v) { mnOutfit = v; }
  void SetCategory(uint16 v) { mnCategory = v; }

 private:
  cKVGuid mFamily, mSkinTone, mHairTone;
  uint32 mnLayer = 0, mnBin = 0;
  uint8 mnOutfit = 0;
  uint16 mnCategory = 0;
  cJQResourceKey mMaterialKey;
  uint32 mnSubtype = 0;
};

// Combines the guids and override handling of a skin with four resource keys, all of which are
// saved as positions in the shared key list.
class cKVMeshOverlayDescriptor final : public cKVCharacterDescriptor, public cIKVMeshOverlayDescriptor {
 public:
  cKVMeshOverlayDescriptor() { SetKind(kDescriptorKindMeshOverlay); }
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cKVCharacterDescriptor::AddRef(); }
  uint32 Release() override { return cKVCharacterDescriptor::Release(); }
  cKVCharacterDescriptor* GetDescriptor() override { return this; }
  uint32 GetSubtype() override { return mnSubtype; }
  const cKVGuid& GetFamily() override { return mFamily; }
  uint32 GetBin() override { return mnBin; }
  const cKVGuid& GetSkinTone() override { return mSkinTone; }
  const cKVGuid& GetHairTone() override { return mHairTone; }
  uint16 GetCategory() override { return mnCategory; }
  cJQResourceKey& GetResourceKey(cJQResourceKey& out) override { return out = mResourceKey; }
  cJQResourceKey& GetShapeKey(cJQResourceKey& out) override { return out = mShapeKey; }
  cJQResourceKey& GetMaskResourceKey(cJQResourceKey& out) override { return out = mMaskResourceKey; }
  cJQResourceKey& GetMaskShapeKey(cJQResourceKey& out) override { return out = mMaskShapeKey; }
  void GetOverrides(tKVOverrideList& out) override { mOverrides.GetOverrides(out); }

  void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) override;
  void CopyFrom(cKVCharacterDescriptor& other) override;

  void SetSubtype(uint32 v) { mnSubtype = v; }
  void SetFamily(const cKVGuid& g) { mFamily = g; }
  void SetBin(uint32 v) { mnBin = v; }
  void SetSkinTone(const cKVGuid& g) { mSkinTone = g; }
  void SetHairTone(const cKVGuid& g) { mHairTone = g; }
  void SetCategory(uint16 v) { mnCategory = v; }
  void SetResourceKey(const cJQResourceKey& k) { mResourceKey = k; }
  void SetShapeKey(const cJQResourceKey& k) { mShapeKey = k; }
  void SetMaskResourceKey(const cJQResourceKey& k) { mMaskResourceKey = k; }
  void SetMaskShapeKey(const cJQResourceKey& k) { mMaskShapeKey = k; }
  // As with skins the override is copied, and overrides keep the order in which they were added,
  // which is also their numbering when saved.
  void AddOverride(cKVDescriptorOverride& o) { mOverrides.AddOverride(o); }

 private:
  cKVGuid mFamily, mSkinTone, mHairTone;
  uint32 mnBin = 0;
  uint16 mnCategory = 0;
  uint32 mnSubtype = 0;
  // All four are loaded in one form, explicit or by position. The explicit form reads them in the
  // order declared here, and that order matters because words can carry over.
  cJQResourceKey mResourceKey, mShapeKey, mMaskResourceKey, mMaskShapeKey;
  // Its destructor drops the list's reference to each override when the descriptor is destroyed.
  cKVOverrideHolder mOverrides;
};
