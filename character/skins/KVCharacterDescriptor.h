#pragma once
// The base of the skin catalogue's descriptor resources: who an item is for
// (age, gender, species), its flags, name, creator and genetic weight, stored
// as a name-keyed property set. Resource keys inside descriptors are stored as
// positions in a companion key list; the helpers for that live here too.
#include <string>

#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQResourceRecord.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVPatternHelpers.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kIIDCharacterDescriptor = 0x8C1571D6;

enum : uint32 {
  kDescriptorKindNone = 0,
  kDescriptorKindSkin = 1,
  kDescriptorKindSkinTone = 2,
  kDescriptorKindHairTone = 3,
  kDescriptorKindTextureOverlay = 4,
  kDescriptorKindMeshOverlay = 5,
  kDescriptorKindFaceNeutral = 6,
  kDescriptorKindFaceRegion = 7,
  kDescriptorKindFaceArchetype = 8,
  kDescriptorKindFaceModifier = 9,
};

// The descriptor's base interface: the persistable-resource operations first,
// then the getters, the property-set reader and writer and CopyFrom.
class cKVCharacterDescriptor : public cJQPersistResource {
 public:
  cKVCharacterDescriptor() = default;
  cKVCharacterDescriptor(const cKVCharacterDescriptor&) = delete;
  cKVCharacterDescriptor& operator=(const cKVCharacterDescriptor&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  // Above 1 the count goes down; otherwise the descriptor is destroyed.
  uint32 Release() override;

  virtual uint32 GetKind() { return mnKind; }
  virtual const char* GetName() { return msName.c_str(); }
  virtual const cKVGuid& GetCreator() { return mCreator; }
  virtual uint8 GetAge() { return mnAge; }
  virtual uint8 GetGender() { return mnGender; }
  virtual uint8 GetSpecies() { return mnSpecies; }
  virtual float32 GetGenetic() { return mfGenetic; }
  virtual uint32 GetFlags() { return mnFlags; }
  // The key list may be null; the base does not use it.
  virtual void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  // Never fails: missing entries and entries of another value type leave
  // their fields as they were.
  virtual void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  ~cKVCharacterDescriptor() override = default;
  virtual void CopyFrom(cKVCharacterDescriptor& other);

  void SetAge(uint8 v) { mnAge = v; }
  void SetGender(uint8 v) { mnGender = v; }
  void SetSpecies(uint8 v) { mnSpecies = v; }
  void SetFlags(uint32 v) { mnFlags = v; }
  void SetGenetic(float32 v) { mfGenetic = v; }
  void SetName(const char* name) { msName = name ? name : ""; }
  void SetKind(uint32 kind) { mnKind = kind; }
  void SetCreator(const cKVGuid& guid) { mCreator = guid; }

 private:
  uint8 mnAge = 0;
  uint8 mnGender = 0;
  uint8 mnSpecies = 0;
  uint32 mnFlags = 0;
  float32 mfGenetic = 0.0f;
  std::string msName;
  uint32 mnKind = kDescriptorKindNone;
  cKVGuid mCreator;
};

// ReadResourceKeyProperties (the explicit "<prefix>restypeid", "<prefix>groupid"
// and "<prefix>id" entries; missing words and the instance-high word are left)
// is the catalogue entries' reader, shared with them.
// The key's position in the list, appended when new; 0 without a list.
uint32 AddResourceKeyToList(const cJQResourceKey& key, cJQResourceKeyList* keys);

// The guid text reader of the product services: '-', '{' and '}' are skipped
// and each run of eight further characters gives the next word, read as hex
// digits up to the first other character (0 when the run starts with one).
// Only the first 32 such characters count. Words the text does not reach keep
// the value they had in `io`.
namespace kvproduct {
void KVParseGuidString(const char* text, cKVGuid& io);
}

// Property-set helpers shared by the descriptor types.
namespace kvdescriptor {

// A read view of a name-keyed map for reading one descriptor's entries. The
// entries are listed once in a small hash table of their case-folded names:
// a descriptor asks for about twenty names, and through the map each look-up
// walks the tree with a name comparison per level. Answers are the map's
// (the same case folding, the same value objects). A map of more entries
// than the table takes, and any change made through the view (which goes to
// the map), leaves the look-ups to the map.
class cReadView final : public cIJQPropertyMapString {
 public:
  explicit cReadView(cJQPropertyMapString& map);
  cReadView(const cReadView&) = delete;
  cReadView& operator=(const cReadView&) = delete;

  // The view lives on the stack of its reader; the map answers for identity.
  bool QueryInterface(uint32 iid, void** out) override { return mMap.QueryInterface(iid, out); }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }

  bool SetValue(const char* key, const AnyValue& value) override;
  bool RemoveValue(const char* key) override;
  void Clear() override;
  bool GetFirst(cIJQString* key, AnyValue** value) override { return mMap.GetFirst(key, value); }
  bool GetNext(cIJQString* key, AnyValue** value) override { return mMap.GetNext(key, value); }
  AnyValue* GetValue(const char* key) override;
  bool CopyValue(const char* key, AnyValue& dest) override;
  bool HasValue(const char* key) override { return GetValue(key) != nullptr; }
  uint32 GetCount() override { return mMap.GetCount(); }
  void CopyFrom(cIJQPropertyMapString& other) override;
  AnyValue* GetOrAddValue(const char* key, const AnyValue& value) override;
  AnyValue* FindValue(const char* key) override { return GetValue(key); }

 private:
  struct sEntry {
    const char* name;
    uint32 length;
    uint32 hash;
    AnyValue* value;
  };
  static constexpr uint32 kMaxEntries = 48;
  static constexpr uint32 kSlots = 128;  // a power of two, at least twice kMaxEntries
  static constexpr uint8 kEmpty = 0xFF;

  cJQPropertyMapString& mMap;
  bool mbTable = false;  // false: the map answers
  uint8 mSlots[kSlots];
  sEntry mEntries[kMaxEntries];
};

bool GetUint32(cIJQPropertyMapString& set, const char* name, uint32& out);
bool GetFloat(cIJQPropertyMapString& set, const char* name, float32& out);
bool GetText(cIJQPropertyMapString& set, const char* name, std::string& out);
// A guid text through the product parse; false (guid unchanged) when absent.
bool GetGuid(cIJQPropertyMapString& set, const char* name, cKVGuid& out);
void SetUint32(cIJQPropertyMapString& set, const char* name, uint32 value);
void SetFloat(cIJQPropertyMapString& set, const char* name, float32 value);
void SetText(cIJQPropertyMapString& set, const char* name, const char* text);
void SetGuid(cIJQPropertyMapString& set, const char* name, const cKVGuid& guid);
// A position entry that names an element of the list: the element.
bool GetListedKey(cIJQPropertyMapString& set, const char* name, cJQResourceKeyList* keys, cJQResourceKey& out);
std::string Format(const char* format, uint32 index);

// Answers `iid` with the type-specific interface, everything else through the base.
template <class Interface>
bool QueryTyped(cKVCharacterDescriptor& self, Interface* typed, uint32 own, uint32 iid, void** out) {
  if (!out) return false;
  if (iid == own) {
    *out = typed;
    self.AddRef();
    return true;
  }
  return self.cKVCharacterDescriptor::QueryInterface(iid, out);
}

// The other descriptor's type-specific interface, held for the copy.
template <class Interface>
cJQRefPtr<Interface> AskTyped(cKVCharacterDescriptor& other, uint32 iid) {
  void* p = nullptr;
  cJQRefPtr<Interface> held;
  if (other.QueryInterface(iid, &p) && p) held.Attach(static_cast<Interface*>(p));
  return held;
}
}  // namespace kvdescriptor
