#pragma once
// Node extensions: small objects attached to a scene-graph node that carry
// extra data for it, stored inside the node's record, chained one after
// another on the node and found by interface id. cExtension is their base
// (owner, next extension, the "cExtension" block of the stored form); the
// data-list, bone-data, skin and tag extensions derive from it.
//
// Stored form of every extension: its own class descriptor, the 19-byte base
// block (descriptor {"cExtension", 0, 3}), then its fields. A read that fails
// part-way leaves the extension as it was.
#include <string>
#include <utility>
#include <vector>

#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGDataListValue.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/SGNodeExtension.h"
#include "scenegraph/core/SGObject.h"
#include "scenegraph/core/SGResource.h"

class cJQOTextStream;

constexpr uint32 kClsidTagExtension = 0x9A809646;
constexpr uint32 kIIDTagExtension = kIIDNameExtension;  // 0x9A80964E
constexpr uint32 kClsidSkinExtension = 0xFCA0E8B3;
constexpr uint32 kIIDSkinExtension = 0x3CA0E8AB;
constexpr uint32 kClsidBoneDataExtension = 0xE9075BC5;
constexpr uint32 kIIDBoneDataExtension = 0xE9075BBE;
constexpr uint32 kClsidDataListExtension = 0x6A836D56;
// kIIDDataListExtension (0x6A836D51) is the data-list extension's own id.

class cExtension : public cSGObject, public cINodeExtension {
 public:
  cExtension() = default;
  cExtension& operator=(const cExtension&) = delete;

  // 0x5B0AAA74 and 0xBB11A53E: the serialization interface (the persist
  // face); kIIDExtension: the extension interface; then the attribute-object
  // ids. Concrete classes answer their own id first.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cSGObject::AddRef(); }
  uint32 Release() override { return cSGObject::Release(); }

  cINodeExtension* GetNext() override { return mpNext; }
  void SetOwner(cObjectGraphNode* owner) override { mpOwner = owner; }
  cObjectGraphNode* GetOwner() override { return mpOwner; }
  void SetNext(cINodeExtension* next) override;
  bool IsPersistent() override { return true; }
  // A detached copy (count 0) of the concrete class.
  cINodeExtension* Clone() override = 0;

  // True for 1, 0x3B253DC7, 0x5B0AAA74, 0xBB11A53E and kIIDExtension.
  virtual bool IsKindOf(uint32 iid);
  virtual const char* GetKeyName() = 0;
  // A short summary; the base writes the empty text.
  virtual void Dump(cJQOTextStream& out);
  cIJQPersistObject* GetSerializationInterface() { return GetPersistObject(); }

  // The stored form through the resource streams.
  virtual cSGClassDescriptor GetClassDescriptor() const = 0;
  virtual bool Read(cISGResourceReader& in) = 0;
  virtual bool Write(cISGResourceWriter& out);

  // The persist serializer's calls (the object is embedded in its node's
  // record under its class id); the owner's resource stores it.
  bool ReadObject(cIJQPersistReader* reader) override;
  bool WriteObject(cIJQPersistWriter* writer) override;
  uint32 GetPersistClassId() override { return GetClassDescriptor().mnClassId; }
  cIJQPersistObject* GetOwnerResource() override;

 protected:
  // Copies nothing of the source: no owner, no next, count 0, no links.
  cExtension(const cExtension&) : cSGObject() {}
  ~cExtension() override;
  // The base block: the descriptor (not checked).
  bool ReadBase(cISGResourceReader& in);
  bool WriteBase(cISGResourceWriter& out);

 private:
  cObjectGraphNode* mpOwner = nullptr;
  cINodeExtension* mpNext = nullptr;  // counted
};

// Routes the three base operations of an extension's own interface to the
// extension.
#define SG_EXTENSION_UNKNOWN()                                            \
  bool QueryInterface(uint32 iid, void** out) override;                   \
  uint32 AddRef() override { return cSGObject::AddRef(); }                \
  uint32 Release() override { return cSGObject::Release(); }

// ---------------------------------------------------------------- tag

class cITagExtension : public cINameExtension {
 public:
  // Case kept; the hash is the CRC-32 of the lower-cased text, 0 for a null
  // or empty text.
  virtual void SetTag(const char* text) = 0;
  virtual uint32 GetTagHash() = 0;

 protected:
  ~cITagExtension() = default;
};

class cTagExtension final : public cExtension, public cITagExtension {
 public:
  cTagExtension() = default;
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDTagExtension || cExtension::IsKindOf(iid); }
  cINodeExtension* Clone() override { return new cTagExtension(*this); }
  const char* GetKeyName() override { return "tag"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cTagExtension", kClsidTagExtension, 2}; }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  void SetTag(const char* text) override;
  // "" when none.
  const char* GetTag() override;
  uint32 GetTagHash() override { return mnHash; }

 private:
  // The tag text and the other's hash as it stands (not recomputed).
  cTagExtension(cTagExtension& other);
  ~cTagExtension() override = default;
  cNameHandle mTag;
  uint32 mnHash = 0;
};

// ---------------------------------------------------------------- skin

class cISkin : public cIJQUnknown {
 public:
  virtual void SetName(const char* text) = 0;
  virtual void SetValue(uint32 value) = 0;
  // No reference added; null past the end.
  virtual cIJQUnknown* GetPairFirst(uint32 index) = 0;
  virtual cIJQUnknown* GetPairSecond(uint32 index) = 0;
  // A reference to each non-null object.
  virtual void AddPair(cIJQUnknown* first, cIJQUnknown* second) = 0;
  virtual void RemovePair(uint32 index) = 0;
  virtual void SetPairSecond(uint32 index, cIJQUnknown* object) = 0;
  // Both texts lower-cased. With a key: the entry of that key takes the
  // value, else a new entry; without one: the table becomes {value, ""}.
  virtual void SetText(const char* value, const char* key) = 0;
  virtual cIJQUnknown* GetObject(uint32 index) = 0;
  virtual void AddObject(cIJQUnknown* object) = 0;
  virtual void RemoveObject(uint32 index) = 0;
  virtual const char* GetName() = 0;
  virtual uint32 GetValue() = 0;
  virtual uint32 GetPairCount() = 0;
  // Null past the end.
  virtual const char* GetValueText(uint32 index) = 0;
  virtual const char* GetKeyText(uint32 index) = 0;
  virtual uint32 GetTextCount() = 0;
  virtual uint32 GetObjectCount() = 0;

 protected:
  ~cISkin() = default;
};

class cSkinExtension final : public cExtension, public cISkin {
 public:
  cSkinExtension() = default;
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDSkinExtension || cExtension::IsKindOf(iid); }
  cINodeExtension* Clone() override { return new cSkinExtension(*this); }
  const char* GetKeyName() override { return "skin"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cSkinExtension", kClsidSkinExtension, 1}; }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  void SetName(const char* text) override { msName = text ? text : ""; }
  void SetValue(uint32 value) override { mnValue = value; }
  cIJQUnknown* GetPairFirst(uint32 index) override { return index < mPairs.size() ? mPairs[index].first : nullptr; }
  cIJQUnknown* GetPairSecond(uint32 index) override {
    return index < mPairs.size() ? mPairs[index].second : nullptr;
  }
  void AddPair(cIJQUnknown* first, cIJQUnknown* second) override;
  void RemovePair(uint32 index) override;
  void SetPairSecond(uint32 index, cIJQUnknown* object) override;
  void SetText(const char* value, const char* key) override;
  cIJQUnknown* GetObject(uint32 index) override { return index < mObjects.size() ? mObjects[index] : nullptr; }
  void AddObject(cIJQUnknown* object) override;
  void RemoveObject(uint32 index) override;
  const char* GetName() override { return msName.c_str(); }
  uint32 GetValue() override { return mnValue; }
  uint32 GetPairCount() override { return uint32(mPairs.size()); }
  const char* GetValueText(uint32 index) override {
    return index < mTexts.size() ? mTexts[index].first.c_str() : nullptr;
  }
  const char* GetKeyText(uint32 index) override {
    return index < mTexts.size() ? mTexts[index].second.c_str() : nullptr;
  }
  uint32 GetTextCount() override { return uint32(mTexts.size()); }
  uint32 GetObjectCount() override { return uint32(mObjects.size()); }

 private:
  // Name and value; the run-time lists start empty.
  cSkinExtension(const cSkinExtension& other) : cExtension(other), msName(other.msName), mnValue(other.mnValue) {}
  ~cSkinExtension() override;
  std::string msName;
  uint32 mnValue = 0;
  std::vector<std::pair<cIJQUnknown*, cIJQUnknown*>> mPairs;  // counted
  std::vector<std::pair<std::string, std::string>> mTexts;    // {value, key}
  std::vector<cIJQUnknown*> mObjects;                          // counted
};

// ---------------------------------------------------------------- bone data

class cIBoneData : public cIJQUnknown {
 public:
  // Axis selectors: 0 x, 1 y, 2 z, 3 none.
  virtual void SetAxisH(sint32 axis) = 0;
  virtual void SetAxisM(sint32 axis) = 0;
  virtual void SetAxisS(sint32 axis) = 0;
  virtual void SetFactor(float32 factor) = 0;
  // x, y, z, w (copied).
  virtual void SetRotation(const float32 rotation[4]) = 0;
  virtual sint32 GetAxisH() = 0;
  virtual sint32 GetAxisM() = 0;
  virtual sint32 GetAxisS() = 0;
  virtual float32 GetFactor() = 0;
  virtual const float32* GetRotation() = 0;

 protected:
  ~cIBoneData() = default;
};

class cBoneDataExtension final : public cExtension, public cIBoneData {
 public:
  cBoneDataExtension() = default;
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDBoneDataExtension || cExtension::IsKindOf(iid); }
  cINodeExtension* Clone() override { return new cBoneDataExtension(*this); }
  const char* GetKeyName() override { return "bone_data"; }
  // "(H%c M%c S%c)", with ":%3.2f" and the factor before the ')' when it is not 1.
  void Dump(cJQOTextStream& out) override;
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cBoneDataExtension", kClsidBoneDataExtension, 4};
  }
  // Below version 4 the rotation is not stored and keeps its value.
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  void SetAxisH(sint32 axis) override { mnAxisH = axis; }
  void SetAxisM(sint32 axis) override { mnAxisM = axis; }
  void SetAxisS(sint32 axis) override { mnAxisS = axis; }
  void SetFactor(float32 factor) override { mfFactor = factor; }
  void SetRotation(const float32 rotation[4]) override;
  sint32 GetAxisH() override { return mnAxisH; }
  sint32 GetAxisM() override { return mnAxisM; }
  sint32 GetAxisS() override { return mnAxisS; }
  float32 GetFactor() override { return mfFactor; }
  const float32* GetRotation() override { return mRotation; }

 private:
  cBoneDataExtension(const cBoneDataExtension& other);
  ~cBoneDataExtension() override = default;
  sint32 mnAxisH = 3;
  sint32 mnAxisM = 0;
  sint32 mnAxisS = 1;
  float32 mfFactor = 1.0f;
  float32 mRotation[4] = {0, 0, 0, 1};
};

// ---------------------------------------------------------------- data list

// The access interface over the root list; "name" is a child's name,
// matched exactly. GetName (of the node layer's interface) is the root
// list's name.
class cIDataListAccess : public cIDataListExtensionName {
 public:
  virtual void SetListName(const char* text) = 0;
  // The child of that name takes the value, else a new child is appended.
  virtual void SetBool(const char* name, bool v) = 0;
  virtual void SetSint32(const char* name, sint32 v) = 0;
  virtual void SetFloat32(const char* name, float32 v) = 0;
  virtual void SetVector2f(const char* name, const float32 v[2]) = 0;
  virtual void SetVector3f(const char* name, const float32 v[3]) = 0;
  virtual void SetString(const char* name, const char* text) = 0;
  virtual void SetQuaternionf(const char* name, const float32 v[4]) = 0;
  virtual void SetByteArray(const char* name, uint32 size, const void* bytes) = 0;
  // An existing child becomes a list, else a new empty list is appended.
  virtual void AddList(const char* name) = 0;
  virtual void Remove(const char* name) = 0;
  virtual void Clear() = 0;
  virtual const char* GetListName() = 0;
  // False (out unchanged) for a missing name or another type.
  virtual bool GetBool(const char* name, bool& out) = 0;
  virtual bool GetSint32(const char* name, sint32& out) = 0;
  virtual bool GetFloat32(const char* name, float32& out) = 0;
  virtual bool GetVector2f(const char* name, float32 out[2]) = 0;
  virtual bool GetVector3f(const char* name, float32 out[3]) = 0;
  // A string value without text gives the empty text.
  virtual bool GetString(const char* name, cIJQString& out) = 0;
  virtual bool GetQuaternionf(const char* name, float32 out[4]) = 0;
  // The bytes stay the child's (null and 0 when it has none).
  virtual bool GetByteArray(const char* name, const uint8*& bytes, uint32& size) = 0;
  // The list child with a reference added.
  virtual bool GetList(const char* name, cDataListValue** out) = 0;
  // Null past the end.
  virtual const char* GetChildName(uint32 index) = 0;
  // 0 when no child has the name.
  virtual uint32 GetType(const char* name) = 0;
  // 0 past the end.
  virtual uint32 GetChildType(uint32 index) = 0;
  // False when index is not below the count; else a reference added.
  virtual bool GetChild(uint32 index, cDataListValue** out) = 0;
  virtual uint32 GetCount() = 0;

 protected:
  ~cIDataListAccess() = default;
};

class cDataListExtension final : public cExtension, public cIDataListAccess {
 public:
  cDataListExtension();
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDDataListExtension || cExtension::IsKindOf(iid); }
  // A deep copy of the whole root list.
  cINodeExtension* Clone() override { return new cDataListExtension(*this); }
  const char* GetKeyName() override { return "data_list"; }
  // "(%s n%d)": the root's name and child count.
  void Dump(cJQOTextStream& out) override;
  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cDataListExtension", kClsidDataListExtension, 1};
  }
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  const char* GetName() override { return mpRoot->GetName(); }
  void SetListName(const char* text) override { mpRoot->SetName(text); }
  void SetBool(const char* name, bool v) override { Child(name)->SetBool(v); }
  void SetSint32(const char* name, sint32 v) override { Child(name)->SetSint32(v); }
  void SetFloat32(const char* name, float32 v) override { Child(name)->SetFloat32(v); }
  void SetVector2f(const char* name, const float32 v[2]) override { Child(name)->SetVector2f(v); }
  void SetVector3f(const char* name, const float32 v[3]) override { Child(name)->SetVector3f(v); }
  void SetString(const char* name, const char* text) override { Child(name)->SetString(text); }
  void SetQuaternionf(const char* name, const float32 v[4]) override { Child(name)->SetQuaternionf(v); }
  void SetByteArray(const char* name, uint32 size, const void* bytes) override {
    Child(name)->SetByteArray(bytes, size);
  }
  void AddList(const char* name) override { Child(name)->SetList(); }
  void Remove(const char* name) override;
  void Clear() override;
  const char* GetListName() override { return mpRoot->GetName(); }
  bool GetBool(const char* name, bool& out) override;
  bool GetSint32(const char* name, sint32& out) override;
  bool GetFloat32(const char* name, float32& out) override;
  bool GetVector2f(const char* name, float32 out[2]) override;
  bool GetVector3f(const char* name, float32 out[3]) override;
  bool GetString(const char* name, cIJQString& out) override;
  bool GetQuaternionf(const char* name, float32 out[4]) override;
  bool GetByteArray(const char* name, const uint8*& bytes, uint32& size) override;
  bool GetList(const char* name, cDataListValue** out) override;
  const char* GetChildName(uint32 index) override;
  uint32 GetType(const char* name) override;
  uint32 GetChildType(uint32 index) override;
  bool GetChild(uint32 index, cDataListValue** out) override;
  uint32 GetCount() override { return mpRoot->GetChildCount(); }

  cDataListValue* GetRoot() const { return mpRoot.get(); }

 private:
  cDataListExtension(const cDataListExtension& other);
  ~cDataListExtension() override;
  // The child of that name, appended (named, Undefined) when there is none.
  cDataListValue* Child(const char* name);
  // The child of that name and type, else null.
  cDataListValue* Find(const char* name, uint32 type) const;

  cJQRefPtr<cDataListValue> mpRoot;
};

// A new extension of one of the four classes (count 1), null for other ids.
cIJQUnknown* SGCreateExtension(uint32 clsid);
