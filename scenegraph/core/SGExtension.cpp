/*
 * Implements the extensions that hang on an owner in a singly linked chain, where each link holds
 * a reference to the next. cExtension supplies interface lookup, the link and the persistence
 * entry points: ReadObject and WriteObject wrap a persist stream and call Read or Write. A
 * concrete kind stores its own class descriptor, then the base's, then its fields, and its reader
 * must keep that order. The readers load into locals or a new tree and assign at the end, so a
 * failed read leaves the object as it was. SGCreateExtension maps class ids to the concrete kinds.
 */
#include "scenegraph/core/SGExtension.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "framework/core/JQString.h"
#include "framework/util/JQHash.h"
#include "framework/util/JQTextStream.h"
#include "scenegraph/core/SGNode.h"

// ---------------------------------------------------------------- base

cExtension::~cExtension() {
  // The link is cleared before the release. Dropping the last reference to the next extension runs
  // this same destructor there, so a chain nobody else holds goes link by link.
  if (mpNext) std::exchange(mpNext, nullptr)->Release();
}

bool cExtension::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSerializable || iid == kIIDSerializable2) {
    *out = GetPersistObject();
  } else if (iid == kIIDExtension) {
    *out = static_cast<cINodeExtension*>(this);
  } else {
    return cSGObject::QueryInterface(iid, out);
  }
  // The reference is taken on the object itself, whichever interface pointer was handed out. Ids
  // not handled here go to cSGObject, which answers for itself.
  cSGObject::AddRef();
  return true;
}

void cExtension::SetNext(cINodeExtension* next) {
  if (next == mpNext) return;
  // The new link is referenced before the old one is released. In a chain A, B, C, A.SetNext(C)
  // may destroy B, whose destructor releases C; without the earlier AddRef C could go with it.
  if (next) next->AddRef();
  if (mpNext) mpNext->Release();
  mpNext = next;
}

// Answers by id alone: no pointer is handed out and no reference taken, unlike QueryInterface.
bool cExtension::IsKindOf(uint32 iid) {
  return iid == 1 || iid == kIIDJQAttributeObject || iid == kIIDSerializable || iid == kIIDSerializable2 ||
         iid == kIIDExtension;
}

void cExtension::Dump(cJQOTextStream& out) { out.WriteCString(""); }

bool cExtension::ReadBase(cISGResourceReader& in) {
  cSGClassDescriptor d;
  // The descriptor is read to move past it; its contents are not compared with anything.
  return in.ReadClassDescriptor(d);
}

bool cExtension::WriteBase(cISGResourceWriter& out) { return out.WriteClassDescriptor({"cExtension", 0, 3}); }

bool cExtension::Write(cISGResourceWriter& out) { return WriteBase(out); }

bool cExtension::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // Both tests are needed: Read reports its own result, and Failed() an error recorded in the
  // input wrapper.
  return Read(in) && !in.Failed();
}

bool cExtension::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return Write(out) && !out.Failed();
}

// Passes the question on to the owner; an extension without one answers null.
cIJQPersistObject* cExtension::GetOwnerResource() { return mpOwner ? mpOwner->GetOwnerResource() : nullptr; }

namespace {

// The own interface of a concrete extension first, then the base's.
template <class tInterface, class tExtension>
bool QueryOwn(tExtension* self, uint32 ownIid, uint32 iid, void** out) {
  if (!out) return false;
  if (iid == ownIid) {
    *out = static_cast<tInterface*>(self);
    self->AddRef();
    return true;
  }
  // The qualified call runs the base version directly. A plain virtual call would come back to the
  // concrete override and recurse without end.
  return self->cExtension::QueryInterface(iid, out);
}

std::string Lower(const char* text) {
  std::string s = text ? text : "";
  // tolower is defined for unsigned char values and EOF, so a plain char above 127, which may be
  // negative, has to be cast first.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---------------------------------------------------------------- tag

bool cTagExtension::QueryInterface(uint32 iid, void** out) {
  return QueryOwn<cITagExtension>(this, kIIDTagExtension, iid, out);
}

// Takes a non-const source because GetTag is not const. The text is assigned anew and the hash
// copied, as the same text has the same hash.
cTagExtension::cTagExtension(cTagExtension& other) : cExtension(other), mnHash(other.mnHash) {
  const char* text = other.GetTag();
  if (text && *text) mTag.Assign(text, true);
}

void cTagExtension::SetTag(const char* text) {
  mTag.Release();
  if (text) mTag.Assign(text, true);
  // Null and empty text both give hash 0. Text and hash change together here, so other code should
  // set the tag through this method.
  mnHash = text && *text ? HashStringCRC32(text, true) : 0;
}

const char* cTagExtension::GetTag() {
  const char* text = mTag.IsValid() ? mTag.GetString() : nullptr;
  // Callers get an empty string instead of null, so Write can pass the result on directly.
  return text ? text : "";
}

bool cTagExtension::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(GetClassDescriptor()) && WriteBase(out) && out.WriteCString(GetTag());
}

bool cTagExtension::Read(cISGResourceReader& in) {
  cSGClassDescriptor d;
  std::string tag;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in) || !in.ReadString(tag)) return false;
  // The hash is not in the stream; going through SetTag computes it again from the text.
  SetTag(tag.c_str());
  return true;
}

// ---------------------------------------------------------------- skin

bool cSkinExtension::QueryInterface(uint32 iid, void** out) {
  return QueryOwn<cISkin>(this, kIIDSkinExtension, iid, out);
}

cSkinExtension::~cSkinExtension() {
  // Null entries are legal in both the pairs and the object list, hence the tests before each
  // release.
  for (auto& [first, second] : mPairs) {
    if (first) first->Release();
    if (second) second->Release();
  }
  mPairs.clear();
  mTexts.clear();
  for (cIJQUnknown* o : mObjects)
    if (o) o->Release();
  mObjects.clear();
}

void cSkinExtension::AddPair(cIJQUnknown* first, cIJQUnknown* second) {
  if (first) first->AddRef();
  if (second) second->AddRef();
  mPairs.emplace_back(first, second);
}

void cSkinExtension::RemovePair(uint32 index) {
  if (index >= mPairs.size()) return;
  // The pair is copied out and erased before the releases, so the list no longer shows objects
  // that may be destroyed.
  auto pair = mPairs[index];
  mPairs.erase(mPairs.begin() + index);
  if (pair.first) pair.first->Release();
  if (pair.second) pair.second->Release();
}

void cSkinExtension::SetPairSecond(uint32 index, cIJQUnknown* object) {
  if (index >= mPairs.size()) return;
  // Referencing first keeps the object alive when the same one is set again. Null is allowed and
  // empties the slot.
  if (object) object->AddRef();
  cIJQUnknown* old = std::exchange(mPairs[index].second, object);
  if (old) old->Release();
}

// Value and key are lowered, so keys match without regard to case. SetText("Red", "Body") followed
// by SetText("BLUE", "body") leaves one entry, "blue" for "body". In each entry, first is the
// value and second the key.
void cSkinExtension::SetText(const char* value, const char* key) {
  std::string v = Lower(value);
  if (key) {
    std::string k = Lower(key);
    for (auto& entry : mTexts) {
      if (entry.second == k) {
        entry.first = std::move(v);
        return;
      }
    }
    mTexts.emplace_back(std::move(v), std::move(k));
    return;
  }
  // Without a key the new text replaces all entries and is stored under an empty key. A later call
  // with the key "" finds that entry.
  mTexts.clear();
  mTexts.emplace_back(std::move(v), std::string());
}

void cSkinExtension::AddObject(cIJQUnknown* object) {
  if (object) object->AddRef();
  // A null object still takes a slot, so the indices follow the order of the calls.
  mObjects.push_back(object);
}

void cSkinExtension::RemoveObject(uint32 index) {
  if (index >= mObjects.size()) return;
  cIJQUnknown* o = mObjects[index];
  mObjects.erase(mObjects.begin() + index);
  if (o) o->Release();
}

bool cSkinExtension::Write(cISGResourceWriter& out) {
  // The name and the value are what is stored; pairs, texts and objects do not go to the stream.
  return out.WriteClassDescriptor(GetClassDescriptor()) && WriteBase(out) && out.WriteCString(msName.c_str()) &&
         out.WriteUint32(mnValue);
}

bool cSkinExtension::Read(cISGResourceReader& in) {
  cSGClassDescriptor d;
  std::string name;
  uint32 value = 0;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in) || !in.ReadString(name) || !in.ReadUint32(value)) return false;
  msName = std::move(name);
  mnValue = value;
  return true;
}

// ---------------------------------------------------------------- bone data

bool cBoneDataExtension::QueryInterface(uint32 iid, void** out) {
  return QueryOwn<cIBoneData>(this, kIIDBoneDataExtension, iid, out);
}

cBoneDataExtension::cBoneDataExtension(const cBoneDataExtension& other)
    : cExtension(other),
      mnAxisH(other.mnAxisH),
      mnAxisM(other.mnAxisM),
      mnAxisS(other.mnAxisS),
      mfFactor(other.mfFactor) {
  std::memcpy(mRotation, other.mRotation, sizeof mRotation);
}

void cBoneDataExtension::SetRotation(const float32 rotation[4]) {
  // A null pointer leaves the present rotation unchanged.
  if (rotation) std::memcpy(mRotation, rotation, sizeof mRotation);
}

void cBoneDataExtension::Dump(cJQOTextStream& out) {
  auto letter = [](sint32 axis) { return axis == 0 ? 'X' : axis == 1 ? 'Y' : axis == 2 ? 'Z' : 'N'; };
  char text[64];
  // The factor appears when it is not exactly 1. Axes 0, 1, 2 with factor 1 give "(HX MY SZ)", and
  // with factor 0.5 "(HX MY SZ:0.50)". An axis outside 0 to 2 prints as N.
  if (mfFactor == 1.0f)
    std::snprintf(text, sizeof text, "(H%c M%c S%c)", letter(mnAxisH), letter(mnAxisM), letter(mnAxisS));
  else
    std::snprintf(text, sizeof text, "(H%c M%c S%c%c%3.2f)", letter(mnAxisH), letter(mnAxisM), letter(mnAxisS), ':',
                  double(mfFactor));
  out.WriteCString(text);
}

bool cBoneDataExtension::Write(cISGResourceWriter& out) {
  bool ok = out.WriteClassDescriptor(GetClassDescriptor()) && WriteBase(out) && out.WriteSint32(mnAxisH) &&
            out.WriteSint32(mnAxisM) && out.WriteSint32(mnAxisS) && out.WriteFloat(mfFactor);
  for (int i = 0; ok && i < 4; ++i) ok = out.WriteFloat(mRotation[i]);
  return ok;
}

bool cBoneDataExtension::Read(cISGResourceReader& in) {
  cSGClassDescriptor d;
  uint32 axes[3] = {};
  float32 factor = 0;
  float32 rotation[4];
  // Starts from the present rotation, because data with a version below 4 brings none and the
  // final copy would otherwise store undefined values.
  std::memcpy(rotation, mRotation, sizeof rotation);
  bool ok = in.ReadClassDescriptor(d) && ReadBase(in) && in.ReadUint32(axes[0]) && in.ReadUint32(axes[1]) &&
            in.ReadUint32(axes[2]) && in.ReadFloat(factor);
  // The rotation is read for version 4 and up. For version 3 the loop does not run, so the stream
  // stays in place for whatever follows.
  for (int i = 0; ok && d.mnVersion >= 4 && i < 4; ++i) ok = in.ReadFloat(rotation[i]);
  if (!ok) return false;
  // Axes are read as unsigned, and the cast restores the sign: 0xFFFFFFFF becomes -1.
  mnAxisH = sint32(axes[0]);
  mnAxisM = sint32(axes[1]);
  mnAxisS = sint32(axes[2]);
  mfFactor = factor;
  std::memcpy(mRotation, rotation, sizeof mRotation);
  return true;
}

// ---------------------------------------------------------------- data list

cDataListExtension::cDataListExtension() {
  // Attach takes over the reference that NewDataListValue already gives; a plain assignment would
  // add another and leak the root.
  mpRoot.Attach(NewDataListValue());
  mpRoot->SetList();
}

cDataListExtension::cDataListExtension(const cDataListExtension& other) : cExtension(other) {
  mpRoot = other.mpRoot->DeepCopy();  // made with count 0; the holder takes the reference
}

cDataListExtension::~cDataListExtension() {
  // Empties the root even if someone else still holds it. Going from the end keeps each index
  // valid and shifts no elements.
  for (uint32 n = mpRoot->GetChildCount(); n > 0; --n) mpRoot->RemoveChildAt(n - 1);
}

bool cDataListExtension::QueryInterface(uint32 iid, void** out) {
  return QueryOwn<cIDataListAccess>(this, kIIDDataListExtension, iid, out);
}

void cDataListExtension::Dump(cJQOTextStream& out) {
  char count[16];
  // The longest result, " n4294967295)", is 13 characters and a terminator, which fits the 16
  // bytes.
  std::snprintf(count, sizeof count, " n%u)", mpRoot->GetChildCount());
  out.WriteCString("(");
  out.WriteCString(mpRoot->GetName());
  out.WriteCString(count);
}

bool cDataListExtension::Write(cISGResourceWriter& out) {
  return out.WriteClassDescriptor(GetClassDescriptor()) && WriteBase(out) && mpRoot->Write(out);
}

bool cDataListExtension::Read(cISGResourceReader& in) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in)) return false;
  // The root is a list; a stored root of another type (an Undefined one
  // would not even be written again) is damage.
  cJQRefPtr<cDataListValue> root(new cDataListValue());
  if (!root->Read(in) || root->GetType() != kDataListList) {
    in.Fail();
    return false;
  }
  // The old root is released here, so borrowed child pointers from Child or Find may end with it.
  // Callers who keep a value need their own reference.
  mpRoot = root;
  return true;
}

// Finds the named child or appends a new one, which stays Undefined until the caller sets a value.
// A null or empty name matches nothing, so such a call appends another unnamed child.
cDataListValue* cDataListExtension::Child(const char* name) {
  const sint32 index = mpRoot->IndexOfChildByName(name);
  if (index >= 0) return mpRoot->GetChild(uint32(index));
  cJQRefPtr<cDataListValue> child;
  child.Attach(NewDataListValue());
  child->SetName(name);
  mpRoot->AddChild(child.get());
  return child.get();  // the root holds it
}

cDataListValue* cDataListExtension::Find(const char* name, uint32 type) const {
  const sint32 index = mpRoot->IndexOfChildByName(name);
  cDataListValue* child = index >= 0 ? mpRoot->GetChild(uint32(index)) : nullptr;
  // The type must match exactly and nothing is converted: asking for a Float32 does not find a
  // Sint32 of that name. The pointer is borrowed from the root.
  return child && child->GetType() == type ? child : nullptr;
}

void cDataListExtension::Remove(const char* name) {
  const sint32 index = mpRoot->IndexOfChildByName(name);
  if (index >= 0) mpRoot->RemoveChildAt(uint32(index));
}

void cDataListExtension::Clear() {
  for (uint32 n = mpRoot->GetChildCount(); n > 0; --n) mpRoot->RemoveChildAt(n - 1);
}

// This getter and the typed ones below leave the output untouched when the name is missing or has
// another type, so callers can preset a default.
bool cDataListExtension::GetBool(const char* name, bool& out) {
  cDataListValue* c = Find(name, kDataListBool);
  if (c) out = c->GetBool();
  return c != nullptr;
}

bool cDataListExtension::GetSint32(const char* name, sint32& out) {
  cDataListValue* c = Find(name, kDataListSint32);
  if (c) out = c->GetSint32();
  return c != nullptr;
}

bool cDataListExtension::GetFloat32(const char* name, float32& out) {
  cDataListValue* c = Find(name, kDataListFloat32);
  if (c) out = c->GetFloat32();
  return c != nullptr;
}

bool cDataListExtension::GetVector2f(const char* name, float32 out[2]) {
  cDataListValue* c = Find(name, kDataListVector2f);
  if (c) c->GetVector2f(out);
  return c != nullptr;
}

bool cDataListExtension::GetVector3f(const char* name, float32 out[3]) {
  cDataListValue* c = Find(name, kDataListVector3f);
  if (c) c->GetVector3f(out);
  return c != nullptr;
}

bool cDataListExtension::GetString(const char* name, cIJQString& out) {
  cDataListValue* c = Find(name, kDataListString);
  // A string value set from null has no text and is handed out as an empty one; the result is
  // still true.
  if (c) out.AssignCString(c->GetString() ? c->GetString() : "");
  return c != nullptr;
}

bool cDataListExtension::GetQuaternionf(const char* name, float32 out[4]) {
  cDataListValue* c = Find(name, kDataListQuaternionf);
  if (c) c->GetQuaternionf(out);
  return c != nullptr;
}

bool cDataListExtension::GetByteArray(const char* name, const uint8*& bytes, uint32& size) {
  cDataListValue* c = Find(name, kDataListByteArray);
  // The bytes are not copied: the pointer leads into the child's storage and ends when that value
  // is changed or removed. An empty array gives null and size 0 with a true result.
  if (c) bytes = c->GetByteArray(size);
  return c != nullptr;
}

bool cDataListExtension::GetList(const char* name, cDataListValue** out) {
  cDataListValue* c = Find(name, kDataListList);
  if (!c || !out) return false;
  // The caller gets its own reference and must release it; the list then survives removal from the
  // root.
  c->AddRef();
  *out = c;
  return true;
}

const char* cDataListExtension::GetChildName(uint32 index) {
  cDataListValue* c = mpRoot->GetChild(index);
  return c ? c->GetName() : nullptr;
}

uint32 cDataListExtension::GetType(const char* name) {
  const sint32 index = mpRoot->IndexOfChildByName(name);
  // A missing name and a child that is still Undefined give the same answer.
  return index >= 0 ? mpRoot->GetChild(uint32(index))->GetType() : kDataListUndefined;
}

uint32 cDataListExtension::GetChildType(uint32 index) {
  cDataListValue* c = mpRoot->GetChild(index);
  return c ? c->GetType() : kDataListUndefined;
}

bool cDataListExtension::GetChild(uint32 index, cDataListValue** out) {
  cDataListValue* c = mpRoot->GetChild(index);
  if (!c || !out) return false;
  // As with GetList, the caller owns a reference to the child afterwards.
  c->AddRef();
  *out = c;
  return true;
}

// ---------------------------------------------------------------- factory

cIJQUnknown* SGCreateExtension(uint32 clsid) {
  cExtension* e = nullptr;
  switch (clsid) {
    case kClsidTagExtension: e = new cTagExtension(); break;
    case kClsidSkinExtension: e = new cSkinExtension(); break;
    case kClsidBoneDataExtension: e = new cBoneDataExtension(); break;
    case kClsidDataListExtension: e = new cDataListExtension(); break;
    default: return nullptr;
  }
  // New extensions start without a reference, so this one belongs to the caller. An unknown class
  // id has already returned null.
  e->AddRef();
  // Converts through cINodeExtension, the same interface that QueryInterface answers for
  // kIIDExtension.
  return static_cast<cINodeExtension*>(e);
}
