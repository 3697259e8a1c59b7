// Key lists, the group remapper and key-accelerator bindings.
#include <gtest/gtest.h>

#include "framework/util/JQMemoryRecord.h"
#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceDirectors.h"
#include "persist/JQResourceManager.h"
#include "persist/KVGroupRemapper.h"
#include "persist/KVKeyedObjectCache.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "persist/KVResourceKeyList.h"
#include "persist/WKWinKeyAcceleratorRes.h"

namespace {

// A heap memory record held by one reference (its Release deletes it).
struct Mem {
  cJQMemoryRecord* p;
  Mem() : p(new cJQMemoryRecord()) { p->AddRef(); }
  Mem(const void* data, uint32 size) : p(new cJQMemoryRecord(data, size)) { p->AddRef(); }
  ~Mem() { p->Release(); }
  operator cJQMemoryRecord&() { return *p; }
  const std::vector<uint8>& Bytes() const { return p->Bytes(); }
};

TEST(ResourceKeyList, WritesTheVersionedFormAndReadsOlderForms) {
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  Mem empty;
  ASSERT_TRUE(list->Write(*empty.p));
  EXPECT_EQ(empty.Bytes().size(), 12u);

  list->GetKeys() = {{1, 2, 3, 4}, {5, 6, 7, 0}};
  Mem out;
  ASSERT_TRUE(list->Write(*out.p));
  ASSERT_EQ(out.Bytes().size(), 12u + 32u);
  EXPECT_EQ(out.Bytes()[0], 0xEF);
  EXPECT_EQ(out.Bytes()[3], 0xDE);
  EXPECT_EQ(out.Bytes()[4], 2);

  Mem in(out.Bytes().data(), uint32(out.Bytes().size()));
  cJQRefPtr<cKVResourceKeyList> back(new cKVResourceKeyList());
  ASSERT_TRUE(back->Read(*in.p));
  EXPECT_EQ(back->GetKeys(), list->GetKeys());

  // The old form: a bare count and 12-byte keys; version 1 likewise.
  const uint32 old[] = {2, 1, 2, 3, 5, 6, 7};
  Mem oldIn(old, sizeof old);
  ASSERT_TRUE(back->Read(*oldIn.p));
  EXPECT_EQ(back->GetKeys(), (cJQResourceKeyList{{1, 2, 3, 0}, {5, 6, 7, 0}}));
  const uint32 v1[] = {0xDEADBEEF, 1, 1, 9, 8, 7};
  Mem v1In(v1, sizeof v1);
  ASSERT_TRUE(back->Read(*v1In.p));
  EXPECT_EQ(back->GetKeys(), (cJQResourceKeyList{{9, 8, 7, 0}}));

  // A count larger than the bytes present fails without reserving for it.
  const uint32 lying[] = {0xDEADBEEF, 2, 0x7FFFFFFF, 1, 2, 3, 4};
  Mem lyingIn(lying, sizeof lying);
  EXPECT_FALSE(back->Read(*lyingIn.p));
  EXPECT_EQ(back->GetKeys().size(), 1u);
}

TEST(GroupRemapper, TableThenDefault) {
  cJQRefPtr<cKVGroupRemapper> remapper(new cKVGroupRemapper());
  remapper->SetMapping(10, 20);
  cIKVGroupMapping* mapping = remapper->GetMapper();
  cJQResourceKey out;
  EXPECT_TRUE(mapping->MapKey({1, 10, 2, 3}, out));
  EXPECT_EQ(out, (cJQResourceKey{1, 20, 2, 3}));
  EXPECT_FALSE(mapping->MapKey({1, 11, 2, 3}, out));
  EXPECT_EQ(out.mnGroup, 11u);
  remapper->SetDefaultGroup(30);
  EXPECT_TRUE(mapping->MapKey({1, 11, 2, 3}, out));
  EXPECT_EQ(out.mnGroup, 30u);
  void* face = nullptr;
  ASSERT_TRUE(remapper->QueryInterface(kIIDKVGroupRemapperMapping, &face));
  EXPECT_EQ(face, static_cast<void*>(mapping));
  static_cast<cIKVGroupMapping*>(face)->Release();
}

TEST(KeyAccelerator, BindingLines) {
  struct Case {
    const char* line;
    std::vector<uint32> codes;
    cWKWinKeyAcceleratorRes::tValue value;
  };
  const Case cases[] = {
      {"control shift s = 0x00001234 5 \"save\"", {0x00030053}, {0x1234, 5, 0, 0}},
      {"a up = 0x10", {0x10000041}, {0x10, 0, 0, 0}},
      {"up = 0x10", {38}, {0x10, 0, 0, 0}},
      {"a down = 0x10", {0x41}, {0x10, 0, 0, 0}},
      {"control = 0x10", {17}, {0x10, 0, 0, 0}},
      {"= = 0x10", {187}, {0x10, 0, 0, 0}},
      {"pageup = 0x1", {33}, {1, 0, 0, 0}},
      {"backspace = 0x1", {8}, {1, 0, 0, 0}},
      {"f5 = 0x1 -1 12abc 7", {116}, {1, 0xFFFFFFFF, 7, 0}},
      {"numpad3 = 0x2", {99}, {2, 0, 0, 0}},
      {"a = 16", {}, {}},
      {"; a = 0x1", {}, {}},
      {"// a = 0x1", {}, {}},
      {"all f5 = 0x10 1", {116, 0x20000 + 116, 0x10000 + 116, 0x30000 + 116, 0x40000 + 116, 0x60000 + 116,
                           0x50000 + 116, 0x70000 + 116}, {0x10, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cJQRefPtr<cWKWinKeyAcceleratorRes> res(new cWKWinKeyAcceleratorRes());
    res->LoadBindingsText(c.line);
    ASSERT_EQ(res->GetBindings().size(), c.codes.size());
    for (uint32 code : c.codes) {
      auto it = res->GetBindings().find(code);
      ASSERT_NE(it, res->GetBindings().end()) << std::hex << code;
      EXPECT_EQ(it->second, c.value);
    }
  }
  cJQRefPtr<cWKWinKeyAcceleratorRes> res(new cWKWinKeyAcceleratorRes());
  res->LoadBindingsText("a = 0x1\r\n\r\na = 0x2\nb = 0x3");
  EXPECT_EQ(res->GetBindings().at(0x41)[0], 1u) << "a second line for a code does not replace the first";
  EXPECT_EQ(res->GetBindings().at(0x42)[0], 3u);
}

TEST(KeyedObjectCache, StampsDecideAndInstanceHighIsNotStored) {
  cKVKeyedObjectCache cache;
  cJQVariant value(uint32(42));
  cache.Store({1, 2, 3, 4}, 100, value);
  EXPECT_TRUE(cache.IsDirty());
  cJQVariant* found = nullptr;
  ASSERT_TRUE(cache.Find({1, 2, 3, 4}, 100, &found));
  found->Release();
  cache.SetDirty(false);
  EXPECT_FALSE(cache.Find({1, 2, 3, 4}, 101, &found)) << "another stamp drops the entry";
  EXPECT_FALSE(cache.IsDirty());
  EXPECT_FALSE(cache.Find({1, 2, 3, 4}, 100, &found));

  jqrestest::TempTree tree;
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->Init();
  segment->SetPath(cJQString(tree.Path("cache.package").c_str()));
  ASSERT_TRUE(segment->Open(true, true));
  cache.Store({5, 6, 7, 8}, 9, value);
  const cJQResourceKey key{kTypeKVKeyedObjectCache, 0, 1, 0};
  cJQDBRecord* record = nullptr;
  ASSERT_TRUE(segment->CreateRecord(key, &record));
  ASSERT_TRUE(cache.Save(*dynamic_cast<cJQDBRecordStream*>(record)));
  segment->CloseRecord(record);
  record->Release();
  ASSERT_TRUE(segment->OpenRecord(key, &record, 1));
  cKVKeyedObjectCache back;
  ASSERT_TRUE(back.Load(*dynamic_cast<cJQDBRecordStream*>(record)));
  segment->CloseRecord(record);
  record->Release();
  EXPECT_TRUE(back.Find({5, 6, 7, 0}, 9, &found)) << "instance-high reads back as 0";
  found->Release();
  segment->Close();
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(tree.Path("cache.package"));
  EXPECT_TRUE(check.ok()) << check.error;
}

TEST(ResourceModuleDirector, CreatesItsClassesThroughTheCOMObject) {
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(JQGetResourceModuleDirector());
  struct Case {
    uint32 clsid, iid;
    bool ok;
  };
  const Case cases[] = {
      {kClsidJQDBSegmentPackedFile, kIIDJQDBSegment, true},
      {kClsidStringResourceFactory, kIIDJQPersistResourceFactory, true},
      {kClsidBinaryResource, kIIDBinaryResource, true},
      {kClsidJQResourceManager, kIIDResourceManager, true},
      {kClsidJQPersistWriter, kIIDJQPersistWriter, true},
      {kClsidJQDBSegmentPackedFile, kIIDResourceManager, false},
      {0x12345678, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    cIJQUnknown* object = nullptr;
    EXPECT_EQ(JQPersistCreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&object)), c.ok);
    if (object) object->Release();
  }
  JQResetModuleCOMDirector();
  com.Stop();
}

}  // namespace
