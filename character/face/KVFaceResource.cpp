/*
 * Keeps face vertex lists under packed age, gender and level codes, and makes such resources for
 * the resource manager. A map finds a list by its code, while a vector keeps the order in which
 * codes were stored; TakePositions and RemoveCode change both together. The factory creates an
 * empty resource and, given a record, fills it through Load before handing it out.
 */
#include "character/face/KVFaceResource.h"

#include <algorithm>

cIJQUnknown* KVNewFaceResourceObject() { return static_cast<cJQPersistResource*>(new cKVFaceResource()); }

bool cKVFaceResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResource && iid != kIIDFaceResource) return false;
  *out = static_cast<cJQPersistResource*>(this);
  AddRef();
  return true;
}

uint32 cKVFaceResource::Release() {
  uint32 count = mnRefCount.load();
  // A failed exchange reloads `count` with the current value, so the loop tests it afresh. Counts
  // of 0 and 1 both end in the delete.
  while (count > 1)
    if (mnRefCount.compare_exchange_weak(count, count - 1)) return count - 1;
  delete this;
  return 0;
}

void cKVFaceResource::TakePositions(uint32 code, tPositions&& positions) {
  // Removing first keeps each code in mCodes once: with the order 7, 9, storing 7 again gives 9,
  // 7.
  RemoveCode(code);
  mPositions[code] = std::move(positions);
  mCodes.push_back(code);
}

void cKVFaceResource::SetPositions(uint32 code, const tPositions* positions) {
  if (!positions) {
    RemoveCode(code);
    return;
  }
  // Copied before the code's old list goes: the list given may be that one.
  TakePositions(code, tPositions(*positions));
}

const cKVFaceResource::tPositions* cKVFaceResource::FindPositions(uint32 code) const {
  auto found = mPositions.find(code);
  return found == mPositions.end() ? nullptr : &found->second;
}

// Any output may be null. 0x000F0104 splits into age 4, gender 1 and level 15.
uint32 cKVFaceResource::SplitCode(uint32 code, uint32* age, uint32* gender, uint32* level) {
  if (age) *age = code & 0xFF;
  if (gender) *gender = (code >> 8) & 0xFF;
  if (level) *level = code >> 16;
  return code >> 16;
}

void cKVFaceResource::RemoveCode(uint32 code) {
  auto found = mPositions.find(code);
  if (found == mPositions.end()) return;
  mPositions.erase(found);
  auto place = std::find(mCodes.begin(), mCodes.end(), code);
  if (place != mCodes.end()) mCodes.erase(place);
}

void cKVFaceResource::ClearCodes() {
  mCodes.clear();
  mPositions.clear();
}

void cKVFaceResource::CopyFrom(const cKVFaceResource& other) {
  // Without this test a self-copy would clear the lists it is about to read.
  if (&other == this) return;
  ClearCodes();
  for (uint32 code : other.mCodes)
    if (const tPositions* list = other.FindPositions(code)) SetPositions(code, list);
}

// ---------------------------------------------------------------- factory

bool cKVFaceResourceFactory::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cKVFaceResourceFactory::Release() {
  uint32 count = mnRefCount.load();
  while (count > 1)
    if (mnRefCount.compare_exchange_weak(count, count - 1)) return count - 1;
  delete this;
  return 0;
}

bool cKVFaceResourceFactory::Create(uint32 type, uint32 iid, void** out, uint32, uint32) {
  if (!out || type != kTypeFaceResource) return false;
  // This reference ends with the function: the caller keeps the one QueryInterface adds, and a
  // refused iid leaves no object behind.
  cJQRefPtr<cKVFaceResource> made(new (std::nothrow) cKVFaceResource());
  if (!made) return false;
  made->SetType(kTypeFaceResource);
  return made->QueryInterface(iid, out);
}

bool cKVFaceResourceFactory::CreateAndLoad(cIJQUnknown* recordObject, uint32 iid, void** out, uint32 a, uint32 b) {
  if (!out || !recordObject) return false;
  cIJQDBRecord* record = nullptr;
  if (!recordObject->QueryInterface(kIIDJQDBRecord, reinterpret_cast<void**>(&record)) || !record) return false;
  const cJQResourceKey* key = record->GetKey();
  const uint32 type = key ? key->mnType : 0;
  record->Release();
  cJQPersistResource* made = nullptr;
  if (!Create(type, kIIDJQPersistResource, reinterpret_cast<void**>(&made), a, b) || !made) return false;
  cJQRefPtr<cJQPersistResource> held;
  // Takes over the reference from Create, so a failed Load or a refused iid releases the new
  // object.
  held.Attach(made);
  if (!Load(made, recordObject)) return false;
  return made->QueryInterface(iid, out);
}
