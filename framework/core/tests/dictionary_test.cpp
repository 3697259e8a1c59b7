// Dictionary service, frame clock and the framework-core director.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_recorder.h"
#include "framework/core/JQDictionary.h"
#include "framework/core/JQFrameClock.h"
#include "framework/core/JQFrameWorkCoreDirector.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQQueueRegistry.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies each key and value into a std::string inside the callback, so the result doesn't depend
// on how long the references passed in stay valid. The order is the one the dictionary reports,
// which lets tests compare whole lists.
Entries Collect(cIJQDictionary& dictionary, const char* category) {
  Entries entries;
  JQEnumerateDictionary(&dictionary, category, [&](const cIJQString& key, const cIJQString& value) {
    entries.emplace_back(key.ToChar(), value.ToChar());
  });
  return entries;
}

TEST(Dictionary, EntryTextsAreSplitIntoCategoryKeyAndValue) {
  struct sCase {
    const char* text;
    const char* category;
    const char* key;
    const char* value;
  };
  const sCase cases[] = {
      {"CN_PRF://0x1234/0x5678", "CN_PRF", "0x1234", "0x5678"},
      {"CN_PDBS://k/C:\\Games\\Data;D:\\x", "CN_PDBS", "k", "C:\\Games\\Data;D:\\x"},  // backslashes kept
      {"CN_DBSDF://k/a/b", "CN_DBSDF", "k", "a"},                                       // cut at "/"
      {"CN_X://novalue", "CN_X", "", "novalue"},                                        // no "/": key empty
      {"plain", "", "", "plain"},                                                       // no "://"
  };
  for (const auto& c : cases) {
    // A new dictionary for each row: the check compares the whole category, so an entry left by an
    // earlier row with the same category would break it.
    cJQRefPtr<cJQDictionaryService> dictionary(new cJQDictionaryService());
    EXPECT_TRUE(dictionary->Add(c.text));
    EXPECT_EQ(Collect(*dictionary, c.category), (Entries{{c.key, c.value}})) << c.text;
  }
}

TEST(Dictionary, FindComposeEnumerateAndRemove) {
  cJQRefPtr<cJQDictionaryService> dictionary(new cJQDictionaryService());
  dictionary->Add("CN_PRF://0x1234/0x5678");
  dictionary->Add("CN_OTHER://0x9999/other");
  dictionary->Add("CN_PRF://0x9999/second");
  // Add keeps a second entry for a key that is already present. Find then answers "0x5678", while
  // enumeration reports both entries in the order they were added.
  dictionary->Add("CN_PRF://0x1234/shadowed");
  dictionary->Add("loose");

  cJQString value;
  ASSERT_TRUE(dictionary->Find("CN_PRF", cJQString("0x1234"), &value));
  EXPECT_EQ(value, cJQString("0x5678")) << "the first entry of the key wins";
  // The key 0x1234 does exist, but under CN_PRF, so a search that ignored the category would
  // wrongly succeed here.
  EXPECT_FALSE(dictionary->Find("CN_OTHER", cJQString("0x1234"), &value)) << "no entries of another category";
  EXPECT_FALSE(dictionary->Find("CN_PRF", cJQString("0X1234"), &value)) << "keys compare by bytes";

  EXPECT_EQ(Collect(*dictionary, "CN_PRF"),
            (Entries{{"0x1234", "0x5678"}, {"0x9999", "second"}, {"0x1234", "shadowed"}}));
  int calls = 0;
  // It captures nothing, so it converts to a plain function pointer; the counter travels through
  // the void* argument instead.
  auto count = [](const cIJQString&, const cIJQString&, void* n) {
    ++*static_cast<int*>(n);
    return true;
  };
  // A category without entries still enumerates successfully, so true doesn't mean that the
  // callback ran. False is the answer to a null callback or a null user pointer, as checked below.
  EXPECT_TRUE(dictionary->Enumerate("CN_NONE", count, &calls));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(dictionary->Enumerate("CN_PRF", nullptr, &calls));
  EXPECT_FALSE(dictionary->Enumerate("CN_PRF", count, nullptr));

  cJQString text;
  EXPECT_TRUE(dictionary->Compose("CN_PRF", cJQString("k"), cJQString("v"), &text));
  EXPECT_EQ(text, cJQString("CN_PRF://k/v"));
  EXPECT_FALSE(dictionary->Compose(nullptr, cJQString("k"), cJQString("v"), &text));

  EXPECT_EQ(dictionary->Size(), 5u);
  // Of the five entries only "loose" has no category. The first call removes it, 5 - 1 = 4, and
  // the second finds nothing to remove yet still returns true.
  EXPECT_TRUE(dictionary->RemoveUncategorized());
  EXPECT_TRUE(dictionary->RemoveUncategorized());
  EXPECT_EQ(dictionary->Size(), 4u);
}

// The callback changes the dictionary it is enumerating: the enumeration
// reports the entries of the category as they were when it began, and ends.
TEST(Dictionary, EnumerationWhileTheCallbackChangesTheDictionary) {
  cJQRefPtr<cJQDictionaryService> dictionary(new cJQDictionaryService());
  dictionary->Add("CN_A://k1/v1");
  dictionary->Add("CN_A://k2/v2");
  dictionary->Add("first");
  dictionary->Add("second");
  struct sScene {
    cJQDictionaryService* dictionary;
    Entries seen;
  } scene{dictionary.get(), {}};
  // Every entry seen adds another to the same category.
  auto grow = [](const cIJQString& key, const cIJQString& value, void* user) {
    auto* s = static_cast<sScene*>(user);
    s->seen.emplace_back(key.ToChar(), value.ToChar());
    // The limit of 100 guards the test itself: if enumeration did pick up entries added on the
    // way, the list comparison would fail instead of the loop running without end.
    if (s->seen.size() < 100) s->dictionary->Add("CN_A://added/x");
    return true;
  };
  EXPECT_TRUE(dictionary->Enumerate("CN_A", grow, &scene));
  EXPECT_EQ(scene.seen, (Entries{{"k1", "v1"}, {"k2", "v2"}}));
  // Four entries at the start plus one added for each of the two seen.
  EXPECT_EQ(dictionary->Size(), 6u);
  // Every entry seen removes the first uncategorized one, the one being seen
  // included.
  scene.seen.clear();
  auto shrink = [](const cIJQString& key, const cIJQString& value, void* user) {
    auto* s = static_cast<sScene*>(user);
    s->seen.emplace_back(key.ToChar(), value.ToChar());
    // The texts are copied before this call, because it removes the very entry being reported.
    // With "first" gone, "second" is the first uncategorized entry when its turn comes, so both go
    // and 6 - 2 = 4 remain.
    s->dictionary->RemoveUncategorized();
    return true;
  };
  EXPECT_TRUE(dictionary->Enumerate("", shrink, &scene));
  EXPECT_EQ(scene.seen, (Entries{{"", "first"}, {"", "second"}}));
  EXPECT_EQ(dictionary->Size(), 4u);
}

// A time source moved by hand. Read is static so that it fits a plain function pointer, and gets
// its object back through the void*. Starting at 1000 rather than 0 shows that the clock counts
// from Start: after 16 ms it reads 16, not 1016.
struct sFakeTime {
  uint64 now = 1000;
  static uint64 Read(void* self) { return static_cast<sFakeTime*>(self)->now; }
};

TEST(FrameClock, FollowsRealTimeButClampsAStall) {
  sFakeTime time;
  cJQRefPtr<cJQFrameClock> clock(new cJQFrameClock());
  // Set before Start, so that the first step is measured against the fake time: 1016 - 1000 = 16.
  clock->SetTimeSource(&sFakeTime::Read, &time);
  clock->Start();
  struct sStep {
    uint64 advance;
    uint32 clock;
    uint32 step;
  };
  // Rows build on each other: 16, then 16 + 2000 = 2016, then 2032 and 4032. The 3000 ms cut from
  // the stall are dropped, not caught up later, as the 16 ms step after it shows.
  const sStep steps[] = {
      {16, 16, 16}, {5000, 2016, 2000},  // a 5 s stall moves the clock by 2000 ms only
      {16, 2032, 16}, {2000, 4032, 2000},  // exactly the maximum is not clamped
  };
  uint32 ticks = 0;
  for (const auto& s : steps) {
    time.now += s.advance;
    clock->Tick(0);
    ++ticks;
    EXPECT_EQ(clock->GetClock(), s.clock);
    EXPECT_EQ(clock->GetStep(), s.step);
  }
  EXPECT_EQ(clock->GetTickCount(), ticks);
  // The new limit applies from the next tick: 100 ms pass but only 10 count, so 4032 + 10 = 4042.
  clock->SetMaxStep(10);
  time.now += 100;
  clock->Tick(0);
  EXPECT_EQ(clock->GetClock(), 4042u);
  EXPECT_EQ(clock->GetOffset(), static_cast<sint32>(4042 - clock->GetRealTime()));
}

// Records the types of the messages it receives, not the messages, so it needs no reference to
// them. The count starts at 1 for the test's own hold on the object, and reaching zero deletes
// nothing.
class cCountingListener final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override { return --mnRefCount; }  // lives on the stack
  bool DoMessage(cIJQMessage* m) override {
    types.push_back(m->GetType());
    return true;
  }
  uint32 mnRefCount = 1;
  std::vector<uint32> types;
};

using CoreDirectorTest = nCoreTest::FrameWorkTest;

TEST_F(CoreDirectorTest, RegistersTheMessageClassesAndStartsTheServer) {
  Install();
  cJQCOM& com = mpFrameWork->COM();
  ASSERT_TRUE(com.Start());
  cJQFrameWorkCoreDirector* director = JQGetFrameWorkCoreDirector();
  EXPECT_EQ(director->GetDirectorId(), kJQFrameWorkCoreDirectorID);
  JQGetModuleCOMDirector()->AddSubDirector(director);
  // Has to run before the lookups below: it makes the message server available and registers the
  // classes that CreateObject is asked for.
  EXPECT_TRUE(director->OnStart(&com));

  cIJQMessageServer* server = JQGetMessageServer();
  ASSERT_NE(server, nullptr) << "the start hook registered the server with the framework";

  cJQRefPtr<cIJQMessage> message;
  ASSERT_TRUE(com.CreateObject(kCLSIDJQMessage, kIIDJQMessage, message.AsOutVoid()));
  cJQRefPtr<cIJQMessageQueueRegistry> registry;
  EXPECT_TRUE(com.CreateObject(kCLSIDJQMessageQueueRegistry, kIIDJQMessageQueueRegistry, registry.AsOutVoid()));

  // Without the streams module's factory there is no flagged message.
  tJQFlaggedMessageFactory saved = JQGetFlaggedMessageFactory();
  // The factory is shared state outside this test, which is why the previous one is saved above
  // and put back afterwards.
  JQSetFlaggedMessageFactory(nullptr);
  void* out = nullptr;
  EXPECT_FALSE(com.CreateObject(kCLSIDJQFlaggedMessage, kIIDJQMessage, &out));
  // A plain message is enough here, since the check is only that creation succeeds again once a
  // factory is set.
  JQSetFlaggedMessageFactory([]() -> cIJQMessage* { return JQNewMessage(); });
  cJQRefPtr<cIJQMessage> flagged;
  EXPECT_TRUE(com.CreateObject(kCLSIDJQFlaggedMessage, kIIDJQMessage, flagged.AsOutVoid()));
  JQSetFlaggedMessageFactory(saved);

  // Started, the server joins the tick list and empties its queue there.
  cJQRefPtr<cIJQSystemService> service;
  ASSERT_TRUE(mpFrameWork->LookupService(kMessageServerService, kIIDJQSystemService, service.AsOutVoid()));
  ASSERT_TRUE(service->Start());
  cCountingListener listener;
  // Registered for type 0x55 before the post; the tick pass then has to deliver exactly one
  // message of that type.
  server->AddListener(&listener, 0x55);
  message->SetType(0x55);
  server->Post(message, false);
  mpFrameWork->RunTickPass(1);
  EXPECT_EQ(listener.types, std::vector<uint32>{0x55});
  // The listener is a local object, so it must be taken off the server before it goes out of
  // scope, or the server would keep a dangling pointer.
  service->Stop();
  server->RemoveListener(&listener, 0x55);
}

}  // namespace
