#pragma once
// The character tests over a running skin catalogue (its fixture: framework,
// COM object with the key-list class, persistence system with the key-list
// factory, the catalogue service): the character resource factory registered
// for the three character types, as the character system registers it, and a
// writable package of our own writer registered with the persistence system.
#include <gtest/gtest.h>

#include <string>

#include "character/KVCharacterResourceFactory.h"
#include "character/skins/tests/support/SkinCatalogTestSupport.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQStream.h"

namespace kvchartest {

class CharacterFixture : public kvskintest::SkinCatalogFixture {
 protected:
  void SetUp() override {
    SkinCatalogFixture::SetUp();
    mFactory = new cKVCharacterResourceFactory();
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      mPersist->RegisterResourceFactory(kClsidCharacterResourceFactory, type, mFactory.get());
    mPackagePath = Path("Characters.package");
    OpenPackage();
  }
  void TearDown() override {
    ClosePackage();
    mFactory.Clear();
    SkinCatalogFixture::TearDown();
  }

  void OpenPackage() {
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(mPackagePath.c_str()));
    ASSERT_TRUE(package->Open(true, true));
    mSegment = package.get();
    mPersist->AddSegment(mSegment.get());
  }
  void ClosePackage() {
    if (!mSegment) return;
    mPersist->RemoveSegment(mSegment.get());
    mSegment->Close();
    mSegment.Clear();
  }
  // Closes and reopens the package and forgets every cached resource.
  void Reopen() {
    ClosePackage();
    mPersist->PurgeCaches();
    OpenPackage();
  }

  // A new resource of the type from the factory (one reference, held).
  template <class T>
  cJQRefPtr<T> Create(uint32 type, uint32 iid) {
    cJQRefPtr<T> held;
    void* p = nullptr;
    if (mFactory->CreateResource(type, iid, &p) && p) held.Attach(static_cast<T*>(static_cast<cJQPersistResource*>(p)));
    return held;
  }
  // Saves the resource under the key into the package, as the character
  // system files its resources (through the persistence system).
  bool Save(cJQPersistResource* resource, const cJQResourceKey& key) {
    resource->SetKey(key);
    return mPersist->SaveResource(resource, mSegment.get()) && mSegment->Flush();
  }
  // The resource of the key read afresh from the package.
  template <class T>
  cJQRefPtr<T> Load(const cJQResourceKey& key, uint32 iid) {
    mPersist->UncacheResource(key);
    cJQRefPtr<T> held;
    void* p = nullptr;
    if (mPersist->LoadResourceUncached(key, iid, &p) && p)
      held.Attach(static_cast<T*>(static_cast<cJQPersistResource*>(p)));
    return held;
  }
  // The keys of the key list of a resource key read from the package; a
  // single key {0xBAD} when there is none.
  cJQResourceKeyList ListOf(const cJQResourceKey& key) {
    const cJQResourceKey listKey{kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
    mPersist->UncacheResource(listKey);
    void* p = nullptr;
    if (!mPersist->LoadResourceUncached(listKey, kIIDKVResourceKeyList, &p) || !p) return {{0xBAD, 0, 0, 0}};
    cJQRefPtr<cKVResourceKeyList> list;
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
    return list->GetKeys();
  }
  // Writes a property set as a record of the key straight into the package
  // (binary, or XML), in place of the record there; no key list is written.
  bool PutRecord(const cJQResourceKey& key, cJQPropertySetString& set, bool binary = true) {
    mPersist->UncacheResource(key);
    if (mSegment->HasRecord(key) && !mSegment->DeleteRecord(key)) return false;
    cJQDBRecord* record = nullptr;
    if (!mSegment->CreateRecord(key, &record) || !record) return false;
    void* p = nullptr;
    cJQRefPtr<cJQOStream> stream;
    if (record->QueryInterface(kIIDJQOStream, &p) && p) stream.Attach(static_cast<cJQOStream*>(p));
    const bool ok = stream && set.Write(*stream, nullptr, binary);
    stream.Clear();
    if (ok) mSegment->CloseRecord(record);
    else mSegment->AbortRecord(record);
    record->Release();
    mPersist->NoteKeyInSegment(mSegment.get(), key, 1);
    return ok && mSegment->Flush();
  }

  cJQRefPtr<cKVCharacterResourceFactory> mFactory;
  cJQRefPtr<cJQDBSegment> mSegment;
  std::string mPackagePath;
};

// Entries of a property map as "name=value;" in key order: numbers in
// decimal, texts as they are, floats with six decimals.
inline std::string Entries(cIJQPropertyMapString& set) {
  std::string text;
  cJQString name;
  AnyValue* value = nullptr;
  for (bool ok = set.GetFirst(&name, &value); ok; ok = set.GetNext(&name, &value)) {
    text += std::string(name.ToChar()) + "=";
    if (value->GetTypeId() == kAnyTypeString) text += static_cast<AnyString*>(value)->GetText();
    else if (value->GetTypeId() == kAnyTypeUint32) text += std::to_string(static_cast<AnyUint32*>(value)->Get());
    else if (value->GetTypeId() == kAnyTypeFloat32) text += std::to_string(static_cast<AnyFloat32*>(value)->Get());
    else text += "?";
    text += ";";
  }
  return text;
}

}  // namespace kvchartest
