// The persist reader against damaged framings and against a resource manager
// that is replaced between reads.
#include <gtest/gtest.h>

#include "framework/core/JQFrameWork.h"
#include "persist/JQPersistSerializer.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/tests/support/PersistResourceFake.h"

namespace {

// A resource with one number and one reference to another resource.
class Item final : public jqpersisttest::PersistResourceFake {
 public:
  Item() : PersistResourceFake(0x77770011) {}
  bool ReadObject(cIJQPersistReader* reader) override {
    cIJQPersistObject* p = nullptr;
    if (!reader->ReadUint32(number) || !reader->ReadReference(kIIDJQPersistObject, reinterpret_cast<void**>(&p)))
      return false;
    peer = p;
    if (p) p->Release();
    return true;
  }

  uint32 number = 0;
  cIJQPersistObject* peer = nullptr;  // not held: the test keeps it alive
};

bool ReadWords(cJQPersistReader& reader, Item& into, std::initializer_list<uint32> words, std::initializer_list<uint8> tail) {
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  for (uint32 w : words) record->Write(&w, 4);
  for (uint8 b : tail) record->Write(&b, 1);
  record->SeekTo(0);
  return reader.ReadResource(&into, record->GetInputStream(), nullptr);
}

TEST(PersistReader, RejectsRecordsWithoutObjectsAndLooksTheManagerUpOnEveryRead) {
  cJQRefPtr<cJQPersistReader> reader(new cJQPersistReader());
  const cJQResourceKey peerKey{0x77770011, kDefaultResourceGroup, 42, 0};
  cJQRefPtr<Item> peer(new Item());

  // Two resource managers in turn, both alive; the dependent is cached only
  // in the second.
  cJQFrameWork frameworks[2];
  cJQResourceManager* managers[2] = {new cJQResourceManager(), new cJQResourceManager()};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(frameworks[i].RegisterService(managers[i]));
  managers[1]->AddResourceAs(peerKey, peer.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    JQSetFrameWork(&frameworks[round]);
    cJQRefPtr<Item> item(new Item());
    item->SetKey({0x77770011, 1, 7, 0});
    ASSERT_TRUE(ReadWords(*reader, *item, {0xFFFF0001, 1, peerKey.mnGroup, 42, 0, peerKey.mnType, 1, 0x77770011, 5},
                          {1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(item->number, 5u);
    EXPECT_EQ(item->peer, round == 1 ? static_cast<cIJQPersistObject*>(peer.get()) : nullptr);
    EXPECT_FALSE(managers[round]->IsResourceCached({0x77770011, 1, 7, 0}));

    cJQRefPtr<Item> empty(new Item());
    EXPECT_FALSE(ReadWords(*reader, *empty, {0xFFFF0001, 0, 0, 0x77770011, 5}, {0})) << "no objects";
  }
  JQSetFrameWork(nullptr);
  for (int i = 0; i < 2; ++i) {
    managers[i]->Stop();
    frameworks[i].UnregisterService(managers[i]);
  }
}

}  // namespace
