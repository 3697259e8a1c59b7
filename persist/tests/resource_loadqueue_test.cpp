// The resource loader queue without its thread (passes run by the test) and with a
// fake clock: merging, time-outs, hand-out rules, taking and cancelling.
#include <gtest/gtest.h>

#include "persist/JQPersistResource.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistLoadQueue.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;

uint32 gNow = 1000;
uint32 FakeClock() { return gNow; }

constexpr uint32 kTypeBlob = 0x0B10B000;

class SpecLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    mManager = new cJQResourceManager();
    mManager->AddRef();
    cJQRefPtr<cIJQPersistResourceFactory> f(new cJQBinaryResourceFactory());
    mManager->RegisterResourceFactory(1, kTypeBlob, f.get());
    WritePackage(mTree.Path("p.package"), {{{kTypeBlob, 7, 1, 0}, "one"},
                                           {{kTypeBlob, kDefaultResourceGroup, 2, 0}, "two"},
                                           {{kTypeBlob, 7, 3, 0}, std::string(2000, 'z')}});
    mPackage = new cJQDBSegmentPackedFile();
    mPackage->AddRef();
    mPackage->Init();
    mPackage->SetPath(cJQString(mTree.Path("p.package").c_str()));
    mPackage->SetOpenMode(true, false);
    mManager->AddSegment(mPackage);
    mLoader = new cKVPersistSpecLoader();
    mLoader->AddRef();
    mLoader->SetManager(mManager);
    mLoader->SetClock(&FakeClock);
    mLoader->Start(false);
  }
  void TearDown() override {
    mLoader->Release();
    mManager->Stop();
    mManager->Release();
    mPackage->Release();
  }
  std::string Take(const cJQResourceKey& key, bool* fromLoader) {
    cIJQBinaryResource* r = nullptr;
    if (!mLoader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, fromLoader) || !r)
      return "<none>";
    std::string s(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
    r->Release();
    return s;
  }
  TempTree mTree;
  cJQResourceManager* mManager = nullptr;
  cJQDBSegmentPackedFile* mPackage = nullptr;
  cKVPersistSpecLoader* mLoader = nullptr;
};

TEST_F(SpecLoaderTest, RequestsMergeReadHandOutAndAreTaken) {
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 5, 0, 100));
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 3, 0, 100));
  EXPECT_TRUE(mLoader->IsPending({kTypeBlob, 7, 1, 0}));
  // A key found only under the default group is read from there.
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 9, 2, 0}, true, false, 4, 0, 100));
  // Compressed stored bytes are decompressed at hand-out.
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 3, 0}, true, false, 6, 0, 100));
  for (int i = 0; i < 4; ++i) mLoader->RunPass();
  EXPECT_TRUE(mLoader->HandOut(gNow, 100));
  bool fromLoader = false;
  EXPECT_EQ(Take({kTypeBlob, 7, 1, 0}, &fromLoader), "one");
  EXPECT_TRUE(fromLoader);
  EXPECT_EQ(Take({kTypeBlob, kDefaultResourceGroup, 2, 0}, &fromLoader), "two");
  EXPECT_TRUE(fromLoader);
  EXPECT_EQ(Take({kTypeBlob, 7, 3, 0}, &fromLoader), std::string(2000, 'z'));
  uint32 taken = 0;
  mLoader->GetStatistics(&taken, nullptr, nullptr, nullptr);
  EXPECT_EQ(taken, 3u);
}

TEST_F(SpecLoaderTest, TimeOutsHoldZeroAndCancelledRequests) {
  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, false, false, 1, 100, 100));
  gNow += 150;
  mLoader->RunPass();
  EXPECT_FALSE(mLoader->IsPending({kTypeBlob, 7, 1, 0})) << "dropped without reading";

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, false, false, 1, 0, 0));
  mLoader->RunPass();
  mLoader->HandOut(gNow, 100);
  uint32 discarded = 0;
  mLoader->GetStatistics(nullptr, &discarded, nullptr, nullptr);
  EXPECT_EQ(discarded, 1u) << "hold time 0: read but released unused";
  EXPECT_FALSE(mLoader->IsLoaded({kTypeBlob, 7, 1, 0}));

  ASSERT_TRUE(mLoader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 1, 0, 100));
  bool fromLoader = true;
  EXPECT_EQ(Take({kTypeBlob, 7, 1, 0}, &fromLoader), "one") << "a pending request is cancelled and loaded at once";
  EXPECT_FALSE(fromLoader);
  uint32 cancelled = 0, notRequested = 0;
  mLoader->GetStatistics(nullptr, nullptr, &cancelled, &notRequested);
  EXPECT_EQ(cancelled, 1u);
  EXPECT_EQ(Take({kTypeBlob, 7, 9, 0}, &fromLoader), "<none>");
  mLoader->GetStatistics(nullptr, nullptr, nullptr, &notRequested);
  EXPECT_EQ(notRequested, 1u);
}

TEST_F(SpecLoaderTest, WorkerThreadServesRequests) {
  cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
  loader->SetManager(mManager);
  ASSERT_TRUE(loader->Start());
  ASSERT_TRUE(loader->RequestLoad({kTypeBlob, 7, 1, 0}, true, false, 1, 0, 5000));
  for (int i = 0; i < 500 && loader->IsPending({kTypeBlob, 7, 1, 0}); ++i) {
    loader->Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  loader->Tick();
  EXPECT_TRUE(loader->IsLoaded({kTypeBlob, 7, 1, 0}));
  EXPECT_TRUE(loader->Stop());
}

}  // namespace
