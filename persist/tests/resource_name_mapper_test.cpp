// The file-name mapper of folders of loose scene-graph resources: keys from
// file names, and file names from the resources' own names.
#include <gtest/gtest.h>

#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/tests/support/ServiceFakes.h"
#include "persist/tests/test_util.h"

namespace {

constexpr uint32 kTxmt = 0x49596978;

// A resource that answers the scene-graph face and knows its name.
class NamedResource final : public cJQPersistResource {
 public:
  explicit NamedResource(const char* name) : mName(name) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDKVSceneGraphResource) return cJQPersistResource::QueryInterface(iid, out);
    *out = static_cast<cJQPersistResource*>(this);
    AddRef();
    return true;
  }
  const char* mName;
};

bool NameOf(cIJQUnknown* resource, cIJQString& out) {
  auto* named = dynamic_cast<NamedResource*>(static_cast<cJQPersistResource*>(resource));
  if (!named) return false;
  out.AssignCString(named->mName);
  return true;
}

// A file's key comes from its name and its extension's type; a key's file is
// named after its resource, which must be loadable as a scene-graph resource
// and must have a name getter to ask.
TEST(ResourceFileNameMapper, MapsNamesAndKeysBothWays) {
  jqdbtest::TempDir dir;
  cJQRefPtr<cJQDBSegmentDirectoryFiles> folder(new cJQDBSegmentDirectoryFiles());
  folder->Init();
  folder->SetPath(cJQString(dir.Path().c_str()));
  cJQRefPtr<cKVResourceFileNameMapper> mapper(new cKVResourceFileNameMapper());
  folder->AddTypeExtension(kTxmt, "txmt");
  EXPECT_TRUE(mapper->IsSegmentSupported("x", folder.get()));

  cJQResourceKey key, expected;
  ASSERT_TRUE(ParseResourceName(expected, "floor_wood", kTxmt, nullptr));
  EXPECT_TRUE(mapper->GetKeyFromFileName("floor_wood.txmt", key, folder.get()));
  EXPECT_EQ(key, expected);
  for (const char* bad : {"floor_wood", "floor_wood.abcd"})
    EXPECT_FALSE(mapper->GetKeyFromFileName(bad, key, folder.get())) << bad;

  cJQRefPtr<cJQResourceManager> manager(new cJQResourceManager());
  cJQRefPtr<NamedResource> named(new NamedResource("floor_wood"));
  cJQRefPtr<cJQPersistResource> plain(new cJQPersistResource());
  const cJQResourceKey other{kTxmt, expected.mnGroup, expected.mnInstance + 1, 0};
  manager->AddResourceAs(expected, named.get());
  manager->AddResourceAs(other, plain.get());
  jqrestest::ScopedServiceFrameWork framework(manager.get());
  cJQString name, extension;
  EXPECT_FALSE(mapper->GetFileNameFromKey(expected, name, extension, folder.get())) << "no name getter installed";
  KVSetResourceNameGetter(&NameOf);
  ASSERT_TRUE(mapper->GetFileNameFromKey(expected, name, extension, folder.get()));
  EXPECT_STREQ(name.ToChar(), "floor_wood");
  EXPECT_STREQ(extension.ToChar(), "txmt");
  EXPECT_FALSE(mapper->GetFileNameFromKey(other, name, extension, folder.get())) << "not a scene-graph resource";
  EXPECT_FALSE(mapper->GetFileNameFromKey({0x1234, 1, 2, 0}, name, extension, folder.get())) << "no extension";
  KVSetResourceNameGetter(nullptr);
  manager->Stop();
}

}  // namespace
