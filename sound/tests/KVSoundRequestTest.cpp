// Sound requests: their kind and words, the interfaces they answer, their
// locked count, and the pool pages their memory comes from.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sound/KVSoundRequest.h"

namespace {

TEST(SoundRequest, CreateRequestSetsTheKindAndAllFourWordsWithTheirFlags) {
  cIKVSoundRequest* request = nullptr;
  ASSERT_TRUE(KVCreateSoundRequest(1, kIIDSoundRequest, reinterpret_cast<void**>(&request), 0xFF00ABCD, 0, 0, 0));
  EXPECT_TRUE(request->HasKind());
  EXPECT_EQ(request->GetKind(), 1u);
  cIJQMessage* m = request->GetMessage();
  EXPECT_EQ(m->GetType(), kMsgSoundRequest);
  EXPECT_EQ(m->GetData0(), 0xFF00ABCDu);
  EXPECT_TRUE(m->HasData0() && m->HasData1() && m->HasData2() && m->HasData3());
  EXPECT_EQ(m->GetData1() | m->GetData2() | m->GetData3(), 0u);
  // Every message id gives the message part, the request id the request.
  for (uint32 iid : {kIIDJQUnknown, kIIDJQMessage, kIIDJQMessage2}) {
    void* out = nullptr;
    ASSERT_TRUE(request->QueryInterface(iid, &out)) << std::hex << iid;
    EXPECT_EQ(out, static_cast<void*>(m));
    m->Release();
  }
  cIKVSoundRequest* again = nullptr;
  ASSERT_TRUE(m->QueryInterface(kIIDSoundRequest, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(again, request);
  again->Release();
  EXPECT_EQ(request->Release(), 0u);

  // The empty request has the type but no kind and no words.
  cIJQMessage* empty = nullptr;
  ASSERT_TRUE(KVCreateEmptySoundRequest(kIIDJQMessage, reinterpret_cast<void**>(&empty)));
  EXPECT_EQ(empty->GetType(), kMsgSoundRequest);
  EXPECT_FALSE(empty->HasData0());
  cJQRefPtr<cIKVSoundRequest> asked;
  ASSERT_TRUE(empty->QueryInterface(kIIDSoundRequest, asked.AsOutVoid()));
  EXPECT_FALSE(asked->HasKind());
  asked->SetKind(5);
  EXPECT_TRUE(asked->HasKind());
  asked.Clear();
  empty->Release();

  void* none = nullptr;
  EXPECT_FALSE(KVCreateSoundRequest(1, 0x12345678, &none, 0, 0, 0, 0));
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u) << "a request nobody could take is freed";
}

TEST(SoundRequest, CountingIsSafeAcrossThreads) {
  cIKVSoundRequest* request = nullptr;
  ASSERT_TRUE(KVCreateSoundRequest(1, kIIDSoundRequest, reinterpret_cast<void**>(&request), 1, 0, 0, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([request] {
      for (int i = 0; i < 20000; ++i) {
        request->AddRef();
        request->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(request->Release(), 0u);
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u);
}

// With the object's real size a page holds BlocksPerPage requests: one more
// starts a second page, and releasing them all gives that page back (the
// pool keeps its one standing page).
TEST(SoundRequest, OneRequestMoreThanAPageHoldsStartsASecondPageThatGoesBack) {
  const sKVSoundRequestPoolInfo start = KVSoundRequestPoolInfo();
  ASSERT_EQ(start.blocksInUse, 0u);
  EXPECT_EQ(start.pages, 1u);
  // A small page header, then as many whole blocks as fit in 4,096 bytes.
  EXPECT_LE(start.blocksPerPage * start.blockSize, 4096u - 24u);
  EXPECT_GT((start.blocksPerPage + 1) * start.blockSize, 4096u - 32u);
  std::vector<cIKVSoundRequest*> live;
  for (uint32 i = 0; i < start.blocksPerPage; ++i) {
    cIKVSoundRequest* r = nullptr;
    ASSERT_TRUE(KVCreateSoundRequest(1, kIIDSoundRequest, reinterpret_cast<void**>(&r), i, 0, 0, 0));
    live.push_back(r);
  }
  EXPECT_EQ(KVSoundRequestPoolInfo().pages, 1u);
  cIKVSoundRequest* extra = nullptr;
  ASSERT_TRUE(KVCreateSoundRequest(1, kIIDSoundRequest, reinterpret_cast<void**>(&extra), 0, 0, 0, 0));
  live.push_back(extra);
  EXPECT_EQ(KVSoundRequestPoolInfo().pages, 2u);
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, start.blocksPerPage + 1);
  for (cIKVSoundRequest* r : live) r->Release();
  EXPECT_EQ(KVSoundRequestPoolInfo().pages, 1u);
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u);
}

}  // namespace
