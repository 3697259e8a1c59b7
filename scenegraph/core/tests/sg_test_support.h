/*
 * Builds record bytes by hand, keeps them in a map behind the segment interface and runs them
 * through a real resource manager, so tests can load and save scene-graph resources without
 * touching a disk. Load puts bytes into the segment's map and asks the manager for that key; Save
 * has the manager write a resource and returns what the map then holds. Both need the manager and
 * segment that SetUp creates, so a derived fixture must call the base SetUp first and the base
 * TearDown last.
 */
#pragma once
// Shared fixtures of the scene-graph tests: the name table, an in-memory
// package segment, and a framework with a resource manager whose factory for
// the scene-graph types is the class registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/MemoryRecordStream.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace sgtest {

// Byte strings of records, built by hand.
struct Bytes {
  std::string b;
  Bytes& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  Bytes& u32(uint32 v) {
    // Lowest byte first on every host: 0xFFFF0001 is written as 01 00 FF FF.
    for (int i = 0; i < 4; ++i) b.push_back(char(uint8(v >> (8 * i))));
    return *this;
  }
  Bytes& f32(float32 v) {
    uint32 bits;
    // Copies the bit pattern instead of converting the value, so 1.0f goes out as 0x3F800000 and
    // not as the integer 1.
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Bytes& str(const std::string& s) {  // lengths below 128 only
    // The length takes one byte and no terminator follows: "abc" becomes 03 61 62 63.
    b.push_back(char(s.size()));
    b += s;
    return *this;
  }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  Bytes& fill(size_t n, uint8 v) {
    b.append(n, char(v));
    return *this;
  }
  Bytes& desc(const std::string& name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
  // The fixed descriptor takes 1 + 11 + 4 + 4 = 20 bytes, and the length-prefixed name follows it.
  Bytes& block(const std::string& name) { return desc("cSGResource", 0, 2).str(name); }
  // The record framing of a resource without references.
  Bytes& frame(uint32 clsid) { return u32(0xFFFF0001).u32(0).u32(1).u32(clsid); }
};

// A record of the in-memory segment.
using MemRecord = jqrestest::cMemoryRecordStream;

// A segment whose records live in a map.
class MemSegment final : public cJQDBSegment {
 public:
  bool Init() override { return true; }
  bool Open(bool, bool) override { return true; }
  bool SetOpenMode(bool, bool) override { return true; }
  bool IsOpen() override { return true; }
  bool IsOpenForWrite() override { return true; }
  bool Close() override { return true; }
  bool Flush() override { return true; }
  void GetPath(cJQString& out) override { out = "memory"; }
  bool SetPath(const cJQString&) override { return true; }
  uint32 GetGroupId() override { return mnGroup; }
  // A null pointer resets the group to 0.
  bool SetGroupId(const uint32* g) override {
    mnGroup = g ? *g : 0;
    return true;
  }
  std::map<cJQResourceKey, std::string, cJQResourceKeyLess> mRecords;
  uint32 mnGroup = 0;

 protected:
  bool DoHasRecord(const cJQResourceKey& k) override { return mRecords.count(k) != 0; }
  // A missing record and an empty one both give 0; DoHasRecord tells them apart.
  uint32 DoGetRecordSize(const cJQResourceKey& k) override {
    auto it = mRecords.find(k);
    return it == mRecords.end() ? 0 : uint32(it->second.size());
  }
  bool DoOpenRecord(const cJQResourceKey& k, cJQDBRecord** out, uint32) override {
    auto it = mRecords.find(k);
    if (it == mRecords.end()) return false;
    return Make(k, it->second, out);
  }
  // The map is not touched here. A new key appears in it when DoCloseRecord stores the record's
  // bytes.
  bool DoCreateRecord(const cJQResourceKey& k, cJQDBRecord** out) override { return Make(k, "", out); }
  bool DoCloseRecord(cJQDBRecord* r) override {
    // The downcast holds because Make, the source of this segment's records, creates nothing but
    // MemRecord.
    auto* m = static_cast<MemRecord*>(r);
    mRecords[*m->GetKey()] = m->mBytes;
    m->SetAccess(kJQDBAccessNone);
    return true;
  }
  // Leaves out the copy into the map that DoCloseRecord makes, so a created record that is aborted
  // adds no key.
  bool DoAbortRecord(cJQDBRecord*) override { return true; }
  bool DoDeleteRecord(const cJQResourceKey& k) override { return mRecords.erase(k) != 0; }
  uint32 DoReadRecord(const cJQResourceKey&, void*, uint32&) override { return 0; }
  bool DoWriteRecord(const cJQResourceKey& k, const void* d, uint32 n) override {
    mRecords[k] = std::string(static_cast<const char*>(d), n);
    return true;
  }
  uint32 DoGetRecordCount(cIJQKeyFilter*) override { return uint32(mRecords.size()); }
  uint32 DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter*) override {
    // Appends in key order without clearing the list, so entries already in it stay.
    for (auto& r : mRecords) out->push_back(r.first);
    return uint32(mRecords.size());
  }

 private:
  bool Make(const cJQResourceKey& k, const std::string& bytes, cJQDBRecord** out) {
    auto* r = new MemRecord(k, this, bytes);
    r->SetAccess(kJQDBAccessReadWrite);
    // This reference goes out with the pointer and is the receiver's to release.
    r->AddRef();
    *out = r;
    return true;
  }
};

// The name table started, a framework with a resource manager, and the
// scene-graph resource types registered with it.
class SceneGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    // Shutting down before Init gives each test a newly started table, even if one was already
    // running.
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    cImageData::SetSizeReductionOverride(0);
    JQSetFrameWork(&mFrameWork);
    mManager = new cJQResourceManager();
    ASSERT_TRUE(mFrameWork.RegisterService(mManager));
    for (uint32 clsid : cSceneGraphSystem::kResourceClasses)
      ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(clsid));
    mSegment = new MemSegment();
    // The fixture's own reference, released in TearDown, keeps mSegment usable for direct access
    // to its map whatever the manager does with its own.
    mSegment->AddRef();
    mManager->AddSegment(mSegment);
  }
  void TearDown() override {
    mManager->Stop();
    mFrameWork.UnregisterService(mManager);
    // The framework is a member of the fixture and dies with it, so the global pointer must be
    // cleared before then.
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();  // the framework's COM object goes with it
    mSegment->Release();
    cImageData::SetSizeReductionOverride(-1);
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    // Ends on Init so that code running after the test finds a started table again.
    NameTableInstance().Init();
  }

  // Loads a record of hand-written bytes through the resource manager.
  template <class T>
  cJQRefPtr<T> Load(const std::string& bytes, uint32 type, uint32 iid, uint32 instance = 1) {
    // Load and Save differ in their default instance, 1 against 7, so saving a loaded resource
    // with the defaults does not overwrite the bytes it came from.
    const cJQResourceKey key{type, 0x1C0532FA, instance, 0};
    mSegment->mRecords[key] = bytes;
    void* p = nullptr;
    cJQRefPtr<T> out;
    // The cast from void* adjusts nothing, so iid must be the interface that matches T. A failed
    // load returns the empty handle, which lets tests check for refused records.
    if (mManager->GetResource(key, iid, &p) && p) out.Attach(static_cast<T*>(p));
    return out;
  }
  // The record bytes a resource writes through the class registry.
  std::string Save(cSGResource* r, uint32 instance = 7) {
    const cJQResourceKey key{r->GetClassDescriptor().mnClassId, 0x1C0532FA, instance, 0};
    r->SetKey(key);
    // A visible marker instead of an empty string, so a failed save stands out when compared with
    // expected bytes.
    if (!mManager->SaveResourceToSegment(r, key, mSegment)) return "<failed>";
    return mSegment->mRecords[key];
  }

  cJQFrameWork mFrameWork;
  cJQResourceManager* mManager = nullptr;
  MemSegment* mSegment = nullptr;
};

inline std::string TempDir() {
  // The template must end in six X characters, which mkdtemp replaces in place; that is why it
  // needs a writable string. The new directory is left for the caller to remove.
  std::string t = (std::filesystem::temp_directory_path() / "sgtestXXXXXX").string();
  return ::mkdtemp(t.data());
}

}  // namespace sgtest
