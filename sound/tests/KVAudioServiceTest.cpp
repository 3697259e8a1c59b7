// The audio service: tick lists and their deferred changes, the timer's
// elapsed times, dispatch to players, forwarding to sound systems, the
// extension table, posting while the timer does not run, and Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/JQMessageServer.h"
#include "sound/tests/KVAudioTestSupport.h"

using namespace nAudioTest;

namespace {

// Adds nothing to the fixture and gives these tests their own suite name. Each test starts from a
// new fixture with the clock at 0, and `service` is null until StartService runs.
class AudioService : public AudioFixture {};

TEST_F(AudioService, AnswersItsSixInterfacesAndReportsItsServiceValues) {
  StartService();
  // The expected pointers are cast to each interface before they become void*. With several bases,
  // each interface can sit at a different address inside the service, so comparing with the bare
  // service pointer would not do.
  struct sCase {
    uint32 iid;
    void* expected;
  } cases[] = {
      {1, static_cast<cIKVAudioService*>(service)},
      {kIIDAudioService, static_cast<cIKVAudioService*>(service)},
      {kIIDJQSystemService, static_cast<cIJQSystemService*>(service)},
      {kIIDKVAudioMessageListener, static_cast<cIJQMessageListener*>(service)},
      {kIIDSoundListener, static_cast<cIKVSoundListener*>(service)},
      {kIIDSoundListenerEx, static_cast<cIKVSoundListenerEx*>(service)},
      {kIIDSoundReverb, static_cast<cIKVSoundReverb*>(service)},
  };
  for (const sCase& c : cases) {
    void* out = nullptr;
    ASSERT_TRUE(service->QueryInterface(c.iid, &out)) << std::hex << c.iid;
    EXPECT_EQ(out, c.expected);
    // Gives back the reference the successful QueryInterface took. Without it the service would
    // outlive StopService.
    static_cast<cIKVAudioService*>(service)->Release();
  }
  // The value 1 is a marker that is never dereferenced. It shows that a refused query leaves the
  // out pointer as it was instead of setting it to null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_FALSE(service->QueryInterface(0x12345678, &none));
  EXPECT_EQ(none, reinterpret_cast<void*>(1));
  EXPECT_EQ(service->GetServiceId(), kServiceIdAudio);
  EXPECT_EQ(service->GetPriority(), 500000);
  EXPECT_EQ(service->GetTickPriority(), 500000);
  EXPECT_FALSE(service->Tick(1));
  EXPECT_TRUE(service->Idle(1));
  EXPECT_EQ(JQGetAudioService(), static_cast<cIKVAudioService*>(service));
  // The helpers were made through the COM object.
  EXPECT_NE(service->GetSoundSettings(), nullptr);
  EXPECT_NE(service->GetHandlerRegistry(), nullptr);
  EXPECT_EQ(service->GetLevel(), 1024);
}

// Membership is by object, not by call: the second AddUpdatable moves the object, so it is never
// ticked by both lists.
TEST_F(AudioService, AnObjectAddedAgainWithThePeriod250MovesToTheSlowList) {
  StartService();
  auto object = Make(new cFakeUpdatable());
  ASSERT_TRUE(service->AddUpdatable(object, kSoundTickFast));
  EXPECT_EQ(service->FastCount(), 1u);
  ASSERT_TRUE(service->AddUpdatable(object, kSoundTickSlow));
  EXPECT_EQ(service->FastCount(), 0u);
  EXPECT_EQ(service->SlowCount(), 1u);
  // The slow list is ticked once more than 250 ms have passed.
  Tick(100);
  EXPECT_TRUE(object->ticks.empty());
  Tick(251);
  // The slow list came due because 251 ms had passed in total, but the object is given the time
  // since the last timer call: 251 - 100 = 151.
  EXPECT_EQ(object->ticks, std::vector<sint32>({151}));
  Tick(300);
  // Only 49 ms have passed since the slow walk at 251, so the list is not due again.
  EXPECT_EQ(object->ticks.size(), 1u);
}

// The walk must keep its own reference to an object that removes itself, or the rest of Update
// would run on freed memory. The test follows the count of `self` through one tick to show it.
TEST_F(AudioService, SelfRemovalInsideUpdateWaitsForTheEndOfTheWalk) {
  StartService();
  bool freed = false;
  // A raw pointer with a count of zero, not Make, because the list has to hold the last reference
  // for the test to see when it lets go.
  auto* self = new cFakeUpdatable();
  self->mpFreed = &freed;
  auto after = Make(new cFakeUpdatable());
  service->AddUpdatable(self, kSoundTickFast);
  service->AddUpdatable(after, kSoundTickFast);
  // The object leaves the list and lets go of its last outside reference.
  self->AddRef();
  bool aliveAfterRelease = false;
  self->onUpdate = [&](cFakeUpdatable* me) {
    service->RemoveUpdatable(me);
    me->Release();
    // Reads the local flag, not the object, so the check itself stays valid even if the object
    // were already gone.
    aliveAfterRelease = !freed;
    return true;
  };
  // Runs after `self` because objects are walked in the order they were added, so it looks at the
  // flag while the removal is still pending.
  after->onUpdate = [&](cFakeUpdatable*) {
    EXPECT_FALSE(freed) << "still in the list until the walk ends";
    return true;
  };
  Tick(20);
  EXPECT_TRUE(aliveAfterRelease);
  EXPECT_EQ(after->ticks.size(), 1u);
  // From here on `self` points to a destroyed object and must not be used.
  EXPECT_TRUE(freed) << "removed and released once the walk ended";
  EXPECT_EQ(service->FastCount(), 1u);
}

TEST_F(AudioService, AFalseUpdateEndsTheWalkOfItsListForThatTick) {
  StartService();
  auto first = Make(new cFakeUpdatable());
  auto second = Make(new cFakeUpdatable());
  auto slow = Make(new cFakeUpdatable());
  // A false answer means "stop here" for the list being walked. `second` was added later, so it
  // misses this tick.
  first->onUpdate = [](cFakeUpdatable*) { return false; };
  service->AddUpdatable(first, kSoundTickFast);
  service->AddUpdatable(second, kSoundTickFast);
  service->AddUpdatable(slow, kSoundTickSlow);
  // The clock goes from 0 to 300 in one call, which is over 250 ms, so both lists are due in the
  // same tick.
  Tick(300);
  EXPECT_EQ(first->ticks.size(), 1u);
  EXPECT_TRUE(second->ticks.empty());
  EXPECT_EQ(slow->ticks.size(), 1u) << "the slow list is walked on its own";
}

TEST_F(AudioService, AdditionsFromInsideAWalkJoinAfterIt) {
  StartService();
  auto adder = Make(new cFakeUpdatable());
  auto late = Make(new cFakeUpdatable());
  adder->onUpdate = [&](cFakeUpdatable*) {
    service->AddUpdatable(late, kSoundTickFast);
    return true;
  };
  service->AddUpdatable(adder, kSoundTickFast);
  Tick(20);
  EXPECT_TRUE(late->ticks.empty());
  EXPECT_EQ(service->FastCount(), 2u);
  // Without this the next tick would add `late` again from inside the walk, and the test would no
  // longer show a plain second tick.
  adder->onUpdate = nullptr;
  Tick(40);
  // `late` joined after the walk at 20, so the tick at 40 is its first.
  EXPECT_EQ(late->ticks.size(), 1u);
}

TEST_F(AudioService, ElapsedTimeIsTheClockDifferenceOrZeroWhenItGoesBack) {
  // Set before StartService so that the service takes 1000 as its starting time. With a start at 0
  // the first elapsed value would be 1030 instead of 30.
  now = 1000;
  StartService();
  auto object = Make(new cFakeUpdatable());
  service->AddUpdatable(object, kSoundTickFast);
  Tick(1030);
  Tick(1010);
  Tick(1050);
  // 1030 - 1000 = 30. The step back to 1010 gives 0 and still becomes the new base, so the next
  // value is 1050 - 1010 = 40 and not 20.
  EXPECT_EQ(object->ticks, std::vector<sint32>({30, 0, 40}));
  // Ticking disabled: the queue is still drained, the lists are not ticked.
  service->DisableTicking();
  Tick(1070);
  EXPECT_EQ(object->ticks.size(), 3u);
  service->EnableTicking();
  Tick(1090);
  EXPECT_EQ(object->ticks.size(), 4u);
}

// Registering and looking up bring their text to the same key: blanks trimmed, one leading dot
// removed, letters lowered. Both sides must stay alike, or an entry could be stored that no lookup
// finds.
TEST_F(AudioService, TheExtensionTableKeysLowerCaseTrimmedWithoutOneLeadingDot) {
  StartService();
  EXPECT_TRUE(service->RegisterExtension(".WAV", 0x11));
  uint32 id = 0;
  EXPECT_TRUE(service->LookupExtension("wav", &id));
  EXPECT_EQ(id, 0x11u);
  // " .Wav " is trimmed to ".Wav", loses its dot and becomes "wav", the key stored above.
  EXPECT_TRUE(service->LookupExtension(" .Wav ", &id));
  EXPECT_TRUE(service->RegisterExtension("wav", 0x22));  // replaces
  EXPECT_TRUE(service->RegisterExtension("xa", 0x33));
  // Four spellings of wav were used so far but they share one key, so the table holds "wav" and
  // "xa".
  EXPECT_EQ(service->GetExtensionCount(), 2u);
  // All four end up as an empty key, which is refused. " . " is trimmed to "." first and then
  // loses its dot.
  for (const char* refused : {".", "", "  ", " . "}) EXPECT_FALSE(service->RegisterExtension(refused, 1)) << refused;
  EXPECT_FALSE(service->RegisterExtension(nullptr, 1));
  EXPECT_FALSE(service->LookupExtension("mp3", &id));
  EXPECT_TRUE(service->RegisterExtension("..ogg", 0x44));  // only one dot goes: ".ogg"
  // The lookup text loses its dot too, so it searches for "ogg" while the stored key is ".ogg".
  // Two dots are needed to reach that entry.
  EXPECT_FALSE(service->LookupExtension(".ogg", &id));
  EXPECT_TRUE(service->LookupExtension("..OGG", &id));
  EXPECT_EQ(id, 0x44u);
  // Entries in table order.
  cJQString text;
  // Sorted by key, not by time of adding: the dot comes before the letters, so ".ogg" is first
  // although it was registered last.
  const char* order[] = {".ogg", "wav", "xa"};
  const uint32 classes[] = {0x44, 0x22, 0x33};
  for (uint32 i = 0; i < 3; ++i) {
    ASSERT_TRUE(service->GetExtensionTextAt(i, &text));
    EXPECT_STREQ(text.ToChar(), order[i]);
    ASSERT_TRUE(service->GetExtensionClassAt(i, &id));
    EXPECT_EQ(id, classes[i]);
  }
  // Three entries have the indexes 0 to 2, so 3 is just past the end and is refused.
  EXPECT_FALSE(service->GetExtensionTextAt(3, &text));
  EXPECT_FALSE(service->GetExtensionClassAt(3, &id));
}

// Follows a posted request in both states. Post answers true either way, so its result says that
// the request was queued, not that a player heard it.
TEST_F(AudioService, RequestsReachThePlayersOnlyWhileASoundSystemIsRegistered) {
  StartService();
  auto older = Make(new cRecordingPlayer());
  auto newer = Make(new cRecordingPlayer());
  service->AddPlayer(older);
  service->AddPlayer(newer);
  // No sound system: accepted and dropped.
  EXPECT_TRUE(service->Post(1, 0xFF000123, 0, 0, 0));
  Tick(20);
  EXPECT_TRUE(older->seen.empty());
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u) << "the dropped request was released";

  auto system = Make(new cFakeSoundSystem());
  ASSERT_TRUE(service->AddSoundSystem(system));
  EXPECT_TRUE(service->AddSoundSystem(system));  // kept once
  // Adding a registered system again answers true without a second entry.
  EXPECT_EQ(service->GetSoundSystemCount(), 1u);
  EXPECT_TRUE(service->Post(1, 0xFF000123, 0, 0, 0));
  EXPECT_TRUE(service->Post(5, 0xFF000456, 7, 0, 0));
  EXPECT_TRUE(older->seen.empty()) << "posted requests wait for the tick";
  Tick(40);
  // Newest first; neither takes, so both see both in posting order.
  ASSERT_EQ(newer->seen.size(), 2u);
  ASSERT_EQ(older->seen.size(), 2u);
  EXPECT_EQ(newer->seen[0].kind, 1u);
  EXPECT_EQ(newer->seen[0].w1, 0xFF000123u);
  EXPECT_EQ(newer->seen[1].kind, 5u);
  EXPECT_EQ(newer->seen[1].w2, 7u);

  // A player that takes the request ends the dispatch.
  auto taker = Make(new cRecordingPlayer(true));
  service->AddPlayer(taker);
  // PlayNow dispatches inside the call, with no tick needed, and its result tells whether a player
  // took the request.
  EXPECT_TRUE(service->PlayNow(1, 9, 0, 0, 0));
  EXPECT_EQ(taker->seen.size(), 1u);
  EXPECT_EQ(newer->seen.size(), 2u);
  EXPECT_TRUE(service->RemoveSoundSystem(system));
  // The repeated add made no second entry, so one removal is enough and the next one finds
  // nothing.
  EXPECT_FALSE(service->RemoveSoundSystem(system));
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u);
}

TEST_F(AudioService, PlayerChangesDuringADispatchWaitForItsEnd) {
  StartService();
  auto first = Make(new cRecordingPlayer());
  auto joiner = Make(new cRecordingPlayer());
  auto leaver = Make(new cRecordingPlayer());
  service->AddPlayer(leaver);
  service->AddPlayer(first);  // list: first, leaver
  // Both changes are made while the list is being walked. Applied at once, they would alter the
  // list under the walk.
  first->onExecute = [&](cIKVSoundRequest*) {
    service->AddPlayer(joiner);
    service->RemovePlayer(leaver);
  };
  // No sound system is registered here, yet the players are asked: PlayNow does not depend on one,
  // unlike the posted request that was dropped in the test above.
  EXPECT_FALSE(service->PlayNow(1, 1, 0, 0, 0));
  EXPECT_TRUE(joiner->seen.empty());
  EXPECT_EQ(leaver->seen.size(), 1u) << "still offered during the walk";
  // Cleared so that the second dispatch does not add `joiner` and remove `leaver` once more.
  first->onExecute = nullptr;
  EXPECT_FALSE(service->PlayNow(1, 2, 0, 0, 0));
  EXPECT_EQ(joiner->seen.size(), 1u);
  EXPECT_EQ(leaver->seen.size(), 1u);
  // `joiner` and `first` are left.
  EXPECT_EQ(service->PlayerCount(), 2u);
  // The keep-alive list is emptied by every dispatch.
  bool freed = false;
  // Starts with a count of zero, so the reference KeepAlive takes is the only one and its release
  // destroys the object.
  auto* kept = new cFakeUpdatable();
  kept->mpFreed = &freed;
  service->KeepAlive(kept);
  EXPECT_FALSE(freed);
  service->PlayNow(1, 3, 0, 0, 0);
  EXPECT_TRUE(freed);
}

TEST_F(AudioService, RequestsCarryTheirObjectAndWords) {
  StartService();
  auto system = Make(new cFakeSoundSystem());
  service->AddSoundSystem(system);
  auto player = Make(new cRecordingPlayer());
  service->AddPlayer(player);
  // Held here for the whole test. The player's records keep bare pointers, which are compared
  // after the requests are gone.
  auto object = Make(new cFakeUpdatable());
  service->PlayNow(3, object.get());
  service->PlayNow(4, object.get(), 5, 6, 7, 8);
  ASSERT_EQ(player->seen.size(), 2u);
  EXPECT_EQ(player->seen[0].object1, static_cast<cIJQUnknown*>(object.get()));
  // The player asks whether the word was set, which tells a request without a second word from one
  // that carries 0.
  EXPECT_FALSE(player->seen[0].hasW2);
  EXPECT_EQ(player->seen[1].object2, static_cast<cIJQUnknown*>(object.get()));
  // The five-argument form puts the object in the second slot and its words after it, so 5 arrives
  // as the first word.
  EXPECT_EQ(player->seen[1].w1, 5u);
  EXPECT_EQ(object->Count(), 1u) << "the requests let go of the object";
}

TEST_F(AudioService, SetReverbAsksEverySystemAndIsTrueOnlyWhenAllAgree) {
  StartService();
  auto agrees = Make(new cFakeSoundSystem());
  auto refuses = Make(new cFakeSoundSystem());
  // The fake logs the call before it refuses, so its log proves it was asked.
  refuses->refuseReverb = true;
  service->AddSoundSystem(refuses);
  service->AddSoundSystem(agrees);
  EXPECT_FALSE(service->SetReverb(3, 0.5f, 1, 2, 3));
  EXPECT_EQ(refuses->calls, std::vector<std::string>({"reverb 3"}));
  // Both logs hold the call: one system's refusal does not keep it from the other. The results are
  // combined only into the answer.
  EXPECT_EQ(agrees->calls, std::vector<std::string>({"reverb 3"}));
  EXPECT_FALSE(service->SetReverbLevel(4, 0.5f));
  service->RemoveSoundSystem(refuses);
  // The same call turns true once the refusing system is gone.
  EXPECT_TRUE(service->SetReverb(3, 0.5f, 1, 2, 3));
  EXPECT_TRUE(service->SetReverbLevel(4, 0.5f));
}

TEST_F(AudioService, ListenerSettingsAndTheLevelAreForwardedToEverySystem) {
  StartService();
  auto system = Make(new cFakeSoundSystem());
  service->AddSoundSystem(system);
  // A level of 0 reaches the system as volume 1, the first entry in the expected log.
  EXPECT_TRUE(service->BroadcastLevel(0));
  EXPECT_TRUE(service->GetListener()->SetPosition(1, 2, 3));
  // The twelve values are split before they are forwarded: 4 to 6 as motion, 7 to 12 as
  // orientation, 1 to 3 as position. They go out in that order as three calls. The system's own
  // SetAll would have logged "all".
  EXPECT_TRUE(service->GetListenerEx()->SetAll(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  EXPECT_TRUE(service->SetRolloff(2));
  EXPECT_EQ(system->calls, std::vector<std::string>({"volume 1", "position 1,2,3", "motion 4,5,6",
                                                     "orientation 7,8,9 10,11,12", "position 1,2,3",
                                                     "rolloff 2"}));
  float v[12] = {};
  service->GetAll(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
  // Reading takes the same order as setting, so slot i must hold i + 1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], float(i + 1));
  EXPECT_EQ(service->GetRolloff(), 2.0f);
  // Null out pointers are skipped.
  EXPECT_TRUE(service->GetOrientation(nullptr, &v[0], nullptr, nullptr, nullptr, &v[1]));
  // The second of the six values is asked for, and the orientation was set to 7, 8, 9 and 10, 11,
  // 12. That gives 8 here and 12 for the last one.
  EXPECT_EQ(v[0], 8.0f);
  EXPECT_EQ(v[1], 12.0f);
}

TEST_F(AudioService, VoicesAreFoundByUserValueAndStoppedAll) {
  StartService();
  auto a = Make(new cFakeVoice(7));
  auto b = Make(new cFakeVoice(8));
  auto plain = Make(new cFakeUpdatable());
  // Has no voice interface, so the searches below have to pass over it.
  service->AddUpdatable(plain, kSoundTickFast);
  service->AddUpdatable(a->Ticked(), kSoundTickFast);
  // The voices sit on different lists, so finding 8 and stopping both shows that the fast and the
  // slow list are covered.
  service->AddUpdatable(b->Ticked(), kSoundTickSlow);
  EXPECT_TRUE(service->HasVoice(8));
  EXPECT_FALSE(service->HasVoice(9));
  cJQRefPtr<cIKVSoundVoice> found;
  // The holder keeps the reference FindVoice hands out and releases it at the end of the test.
  ASSERT_TRUE(service->FindVoice(8, kIIDSoundVoice, found.AsOutVoid()));
  EXPECT_EQ(found.get(), static_cast<cIKVSoundVoice*>(b.get()));
  EXPECT_TRUE(service->StopAllVoices());
  // StopAllVoices uses StopNow. The fake counts Stop separately.
  EXPECT_EQ(a->stopNows, 1);
  EXPECT_EQ(b->stopNows, 1);
}

TEST_F(AudioService, PostingWhileTheTimerDoesNotRunIsRefusedAndKeepsNothing) {
  // Disabled: no queue, no timer.
  service = new cKVAudioService();
  service->AddRef();
  service->SetEnabled(false);
  framework.RegisterService(service);
  ASSERT_TRUE(service->Start());
  EXPECT_FALSE(service->IsTimerRunning());
  EXPECT_EQ(service->GetSoundSettings(), nullptr);
  EXPECT_FALSE(service->Post(1, 0xFF000001, 0, 0, 0));
  cJQRefPtr<cIKVSoundRequest> request;
  // A request can still be made without a queue, but posting it is refused.
  ASSERT_TRUE(service->CreateRequest(1, kIIDSoundRequest, request.AsOutVoid(), 5, 0, 0, 0));
  EXPECT_FALSE(service->PostRequest(request));
  // Drops the test's own reference. If PostRequest had kept one, the pool count below would not be
  // zero.
  request.Clear();
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u);
  EXPECT_FALSE(service->Update(20));
  // Also clears `service`. StartService overwrites that pointer without looking, so a service
  // still held there would be lost.
  StopService();

  // Stopped: the same.
  StartService();
  EXPECT_TRUE(service->Post(1, 0xFF000001, 0, 0, 0));
  // Called directly so that `service` can still be used afterwards. TearDown stops it a second
  // time, so Stop has to accept being repeated.
  service->Stop();
  EXPECT_FALSE(service->Post(1, 0xFF000001, 0, 0, 0));
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u) << "the queued request went with the queue";
}

TEST_F(AudioService, StopStopsTheVoicesEmptiesTheListsAndLaterUpdatesDoNothing) {
  StartService();
  auto voice = Make(new cFakeVoice(1));
  auto plain = Make(new cFakeUpdatable());
  auto player = Make(new cRecordingPlayer());
  auto system = Make(new cFakeSoundSystem());
  service->AddUpdatable(voice->Ticked(), kSoundTickFast);
  service->AddUpdatable(plain, kSoundTickSlow);
  service->AddPlayer(player);
  service->AddSoundSystem(system);
  service->RegisterExtension("wav", 1);
  ASSERT_TRUE(service->Stop());
  EXPECT_EQ(voice->stopNows, 1);
  EXPECT_EQ(service->FastCount() + service->SlowCount() + service->PlayerCount(), 0u);
  EXPECT_EQ(service->GetSoundSystemCount(), 0u);
  EXPECT_EQ(service->GetExtensionCount(), 0u);
  EXPECT_EQ(service->GetSoundSettings(), nullptr);
  // One is the reference held by Make in this test. A higher count would mean that Stop emptied a
  // list without releasing its entries.
  EXPECT_EQ(voice->Count(), 1u);
  EXPECT_EQ(plain->Count(), 1u);
  EXPECT_EQ(player->Count(), 1u);
  EXPECT_FALSE(service->IsTimerRunning());
  EXPECT_FALSE(service->Update(20));
  EXPECT_TRUE(service->RemoveUpdatable(plain));  // ignored once stopping
}

// The real 20 ms timer: ticks arrive on the callback thread, posted requests
// are drained there, and a Stop while ticks run leaves nothing behind.
TEST_F(AudioService, TheCallbackTimerTicksAndDrainsUntilStop) {
  StartService(/*manualClock=*/false);
  ASSERT_TRUE(service->IsTimerRunning());
  EXPECT_NE(service->GetTimerThreadId(), 0u);
  EXPECT_TRUE(service->SetTimerDelay(100));
  // Atomic because the callback thread counts up while this thread polls.
  std::atomic<int> ticks{0};
  auto object = Make(new cFakeUpdatable());
  // Set before the object is added: from AddUpdatable on, the callback thread may call the hook at
  // any moment. The same goes for onExecute and AddPlayer.
  object->onUpdate = [&](cFakeUpdatable*) {
    ++ticks;
    return true;
  };
  auto system = Make(new cFakeSoundSystem());
  auto player = Make(new cRecordingPlayer());
  std::atomic<int> played{0};
  player->onExecute = [&](cIKVSoundRequest*) { ++played; };
  service->AddSoundSystem(system);
  service->AddPlayer(player);
  service->AddUpdatable(object, kSoundTickFast);
  EXPECT_TRUE(service->Post(1, 0xFF000042, 0, 0, 0));
  // Waits at most 500 times 10 ms, about 5 seconds, and leaves as soon as three ticks and the one
  // request have come through.
  for (int i = 0; i < 500 && (ticks.load() < 3 || played.load() < 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(ticks.load(), 3);
  EXPECT_EQ(played.load(), 1);
  // Posting from several threads while the timer drains.
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      // Four threads post 200 requests each, 800 in all. Their results are not checked, only that
      // no request is left in the pool after the stop.
      for (int i = 0; i < 200; ++i) service->Post(1, 0xFF000100 + i, 0, 0, 0);
    });
  // The posters use `service`, so they have to end before StopService releases it and sets it to
  // null.
  for (auto& t : posters) t.join();
  // Called here and not left to TearDown because the hooks refer to local counters, which are gone
  // by then.
  StopService();
  EXPECT_EQ(object->Count(), 1u);
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, 0u);
}

// Stop takes the service lock for its whole teardown: a tick in progress
// finishes first, and no tick follows.
TEST_F(AudioService, StopWaitsForATickInProgressAndNoTickFollows) {
  StartService(/*manualClock=*/false);
  std::atomic<bool> inside{false}, release{false}, stopped{false};
  std::atomic<int> ticks{0};
  auto object = Make(new cFakeUpdatable());
  object->onUpdate = [&](cFakeUpdatable*) {
    ++ticks;
    // Tells the test that a tick is under way. The loop below then holds the callback thread
    // inside Update until `release` is set.
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  };
  service->AddUpdatable(object, kSoundTickFast);
  for (int i = 0; i < 500 && !inside.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Checked before the stopper thread exists. Leaving the test with an unjoined std::thread would
  // end the whole program.
  ASSERT_TRUE(inside.load());
  std::thread stopper([&] {
    service->Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The 50 ms give Stop time to reach its wait. A Stop that did not wait would have set the flag
  // by now.
  EXPECT_FALSE(stopped.load()) << "Stop waits for the tick";
  // Must come before the join: Stop waits for the tick and the tick waits for this flag, so the
  // other order would hang.
  release = true;
  stopper.join();
  const int after = ticks.load();
  // Five periods of the 20 ms timer, long enough for a surviving timer to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_EQ(object->Count(), 1u) << "the list let go of the object";
}

TEST_F(AudioService, TheMessageServerDeliversRequestsToTheService) {
  auto* server = new cJQMessageServer();
  server->AddRef();
  // Registered before the service starts and unregistered after it stops, so the service has the
  // server for its whole run.
  framework.RegisterService(server);
  StartService();
  auto system = Make(new cFakeSoundSystem());
  auto player = Make(new cRecordingPlayer(true));
  service->AddSoundSystem(system);
  service->AddPlayer(player);
  cJQRefPtr<cIJQMessage> request;
  ASSERT_TRUE(service->CreateRequest(1, kIIDJQMessage, request.AsOutVoid(), 0x77, 0, 0, 0));
  // Delivered during the call, without a tick, so the player's record can be checked straight
  // away.
  server->Send(request);
  ASSERT_EQ(player->seen.size(), 1u);
  EXPECT_EQ(player->seen[0].w1, 0x77u);
  // A plain message of the request type is not a request.
  cJQRefPtr<cJQMessage> plain(JQNewMessage());
  plain->SetType(kMsgSoundRequest);
  // The type alone is not enough: the service refuses a message that is not one of its own
  // requests.
  EXPECT_FALSE(service->DoMessage(plain));
  StopService();
  server->Send(request);  // no longer listened to
  EXPECT_EQ(player->seen.size(), 1u);
  framework.UnregisterService(server);
  // Matches the AddRef at the top. The server is in no holder, so without this it would never be
  // freed.
  server->Release();
}

}  // namespace
