// Seeded operation sequences through the sound services, each compared after
// every step with a small model of what the services should hold: the
// audio service's tick lists (deferred changes, slow ticks, stop and a
// restart), the sound-file service's cache, providers and playing list
// (with the references each object should have left), and the sound
// system's listener change test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include <unistd.h>

#include <filesystem>

#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "sound/KVSoundFileService.h"
#include "sound/KVSoundSystem.h"
#include "sound/tests/KVAudioTestSupport.h"
#include "sound/tests/KVVoiceTestSupport.h"

namespace nKVSoundServicesModel {

using nAudioTest::AudioFixture;
using nAudioTest::cCounted;
using nAudioTest::cFakeUpdatable;
using nAudioTest::cFakeVoice;

// ---------------------------------------------------------------------------
// The audio service's tick lists

// What an object does when ticked.
struct sAct {
  // Kinds 0 and 2 let the walk go on, and so does 3. Kind 3 is also the one kind that reads the
  // two fields below.
  int kind = 0;  // 0 go on, 1 end the walk, 2 take itself off, 3 add another
  int other = 0;
  int period = kSoundTickFast;
};

// The expected state of the two tick lists. Order matters here, because a walk can end early and
// then the objects further back get no tick. last is the time of the previous tick and slowMark
// the time of the last walk of the slow list; the two drift apart as fast ticks pass.
struct sListModel {
  std::vector<int> fast, slow;
  uint32 last = 0, slowMark = 0;

  // Takes out the first match and does nothing when the object is absent. One match is enough,
  // since Add keeps an object from being listed twice.
  static void Erase(std::vector<int>& list, int object) {
    auto it = std::find(list.begin(), list.end(), object);
    if (it != list.end()) list.erase(it);
  }
  void Remove(int object) {
    Erase(fast, object);
    Erase(slow, object);
  }
  // Adding a listed object again moves it to the end of the chosen list and off the other one, so
  // it is never on both.
  void Add(int object, int period) {
    Remove(object);
    (period == kSoundTickFast ? fast : slow).push_back(object);
  }
  // The number of references the service should have on the object through its lists: 0 or 1 as
  // long as entries come from Add.
  size_t Held(int object) const {
    return size_t(std::count(fast.begin(), fast.end(), object) + std::count(slow.begin(), slow.end(), object));
  }
};

// Fixture for scripted ticks. A test fills acts before it calls Tick; each object's callback then
// looks up its own entry when it is ticked, so the same five objects can behave differently on
// each tick.
class AudioListsModel : public AudioFixture {
 protected:
  static constexpr int kObjects = 5;

  void SetUp() override {
    AudioFixture::SetUp();
    StartService();
    for (int i = 0; i < kObjects; ++i) {
      objects[i] = new cFakeUpdatable();
      objects[i]->onUpdate = [this, i](cFakeUpdatable*) { return Act(i); };
    }
    voice = new cFakeVoice();
  }
  // The callbacks capture this fixture, so they are cleared before it goes away, in case an object
  // outlives it.
  void TearDown() override {
    AudioFixture::TearDown();
    for (auto& o : objects) o->onUpdate = nullptr;
  }

  // Runs inside the service's own walk, so the add and remove calls made here arrive while a list
  // is being walked. That is the case the deferred changes of the model describe.
  bool Act(int i) {
    const sAct act = acts[i];
    if (act.kind == 2) service->RemoveUpdatable(objects[i].get());
    if (act.kind == 3) service->AddUpdatable(objects[act.other].get(), act.period);
    return act.kind != 1;
  }

  // The model's walk of one list: ticks, the end at a false answer, and the
  // changes that wait for the end of the walk.
  void WalkModel(const std::vector<int>& list, sint32 elapsed, std::vector<std::vector<sint32>>& ticks,
                 std::vector<int>& removals, std::vector<std::pair<int, int>>& adds) {
    // The tick is recorded before the answer is looked at, so an object that ends the walk has
    // still been ticked itself. With the list {2, 0, 4} and kind 1 for object 0, objects 2 and 0
    // get a tick and 4 gets none.
    for (int i : list) {
      ticks[i].push_back(elapsed);
      const sAct act = acts[i];
      if (act.kind == 2) removals.push_back(i);
      if (act.kind == 3) adds.push_back({act.other, act.period});
      if (act.kind == 1) break;
    }
  }

  // Compares counts, recorded ticks and references after a step. The voice is kept out of the
  // model's lists and added here by hand, which works only while its own tick lets the walk go on.
  void Compare(const sListModel& model, const std::vector<std::vector<sint32>>& ticks, bool voiceListed,
               const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(voice->Count(), voiceListed ? 2u : 1u);
    EXPECT_EQ(service->FastCount(), model.fast.size() + (voiceListed ? 1 : 0));
    EXPECT_EQ(service->SlowCount(), model.slow.size());
    for (int i = 0; i < kObjects; ++i) {
      EXPECT_EQ(objects[i]->ticks, ticks[i]) << "object " << i;
      // One reference belongs to the fixture and the rest to the service, so a leaked or doubly
      // released reference shows up at the step that caused it.
      EXPECT_EQ(objects[i]->Count(), 1 + model.Held(i)) << "object " << i;
    }
  }

  cJQRefPtr<cFakeUpdatable> objects[kObjects];
  sAct acts[kObjects];
  cJQRefPtr<cFakeVoice> voice;
};

// Out of ten equal draws, three add an object, two remove one, one moves the voice, three tick and
// one stops and restarts the service. The seed and step in each message are enough to replay a
// failure, because every choice comes from the seeded generator.
TEST_F(AudioListsModel, SeededListChangesTicksStopAndRestartMatchTheModel) {
  // The clocks run on from seed to seed.
  uint32 slowMark = now;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32(n)); };
    sListModel model;
    model.last = now;
    // This cannot simply be the current time: the last seed may have ended on a tick that left the
    // slow list alone, and the service still measures from its last slow walk.
    model.slowMark = slowMark;
    std::vector<std::vector<sint32>> ticks(kObjects);
    for (auto& o : objects) o->ticks.clear();
    bool voiceListed = false;
    // The voice lives through all seeds and its stop count keeps growing, so each seed starts from
    // the count it finds.
    int voiceStops = voice->stopNows;
    for (int step = 0; step < 80; ++step) {
      const int op = pick(10);
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op);
      if (op <= 2) {
        const int i = pick(kObjects);
        const int period = pick(2) ? kSoundTickFast : kSoundTickSlow;
        ASSERT_TRUE(service->AddUpdatable(objects[i].get(), period));
        model.Add(i, period);
      } else if (op <= 4) {
        const int i = pick(kObjects);
        // The object is drawn at random and may not be listed; the call is expected to answer true
        // either way.
        ASSERT_TRUE(service->RemoveUpdatable(objects[i].get()));
        model.Remove(i);
      } else if (op == 5) {
        // The voice goes on the fast list or off it.
        if (voiceListed)
          service->RemoveUpdatable(voice->Ticked());
        else
          service->AddUpdatable(voice->Ticked(), kSoundTickFast);
        voiceListed = !voiceListed;
      } else if (op <= 8) {
        // Draws 0 to 4 give kind 0, and 5, 6 and 7 give kinds 1, 2 and 3, so about five in eight
        // objects just go on. A k of 6, for example, becomes kind 2 and the object takes itself
        // off.
        for (auto& act : acts) {
          const int k = pick(8);
          act = sAct{k < 5 ? 0 : k - 4, pick(kObjects), pick(2) ? kSoundTickFast : kSoundTickSlow};
        }
        // Steps of 10 to 309 pass the slow limit of 250 sometimes in one tick and sometimes only
        // after several.
        const uint32 at = now + uint32(10 + pick(300));
        // Time since the last tick of either sort. Slow objects are given this same value, not the
        // time since their own last tick: after ticks at 100, 200 and 300 from a common start, the
        // slow walk at 300 hands out 100.
        const sint32 elapsed = sint32(at - model.last);
        Tick(at);
        model.last = at;
        std::vector<int> removals;
        std::vector<std::pair<int, int>> adds;
        // Both lists are taken as they stood before the tick. An object that the fast walk asks to
        // move to the slow list is therefore not ticked a second time by the slow walk that
        // follows.
        const std::vector<int> fast = model.fast, slow = model.slow;
        WalkModel(fast, elapsed, ticks, removals, adds);
        // Strictly more than 250: at exactly 250 the slow list still waits. The mark moves to the
        // time of this tick, so any overshoot is not carried over. A false answer in the fast walk
        // does not keep the slow walk from running.
        if (at - model.slowMark > 250) {
          model.slowMark = at;
          WalkModel(slow, elapsed, ticks, removals, adds);
        }
        // Removals come first, then fast adds, then slow adds, whatever order the calls came in.
        // An object both removed and added in one tick ends up listed, and one added to both lists
        // ends up slow, even when the fast call was the later one.
        for (int i : removals) model.Remove(i);
        std::vector<std::pair<int, int>> fastAdds, slowAdds;
        for (const auto& add : adds) (add.second == kSoundTickFast ? fastAdds : slowAdds).push_back(add);
        for (const auto& add : fastAdds) model.Add(add.first, kSoundTickFast);
        for (const auto& add : slowAdds) model.Add(add.first, kSoundTickSlow);
      } else {
        // Stop: a listed voice is stopped at once, every list lets go; then
        // the service starts again and works as before.
        ASSERT_TRUE(service->Stop());
        if (voiceListed) ++voiceStops;
        voiceListed = false;
        EXPECT_EQ(voice->stopNows, voiceStops) << where;
        EXPECT_EQ(voice->Count(), 1u) << where;
        model.fast.clear();
        model.slow.clear();
        // Compared between stop and start as well, so that references still held after the stop
        // are not hidden by the restart.
        Compare(model, ticks, false, where + " after stop");
        ASSERT_TRUE(service->Start());
        ASSERT_TRUE(service->IsTimerRunning());
        // A restart sets both clocks to the present, so the first tick afterwards reports the time
        // since the restart, and the slow list waits its full period again.
        model.last = model.slowMark = now;
      }
      Compare(model, ticks, voiceListed, where);
      // Later steps build on this one, so going on after a mismatch would only pile up failures
      // that follow from the first.
      if (HasFatalFailure() || HasFailure()) return;
    }
    // Clear for the next seed.
    slowMark = model.slowMark;
    // The service and its objects are shared by all seeds, while each model starts empty.
    // Everything is taken off here, listed or not, so that the two agree again when the next seed
    // begins.
    for (auto& act : acts) act = sAct{};
    for (int i = 0; i < kObjects; ++i) service->RemoveUpdatable(objects[i].get());
    service->RemoveUpdatable(voice->Ticked());
    ASSERT_EQ(service->FastCount() + service->SlowCount(), 0u);
  }
}

// The fixture has already started the service once, so the stop and start here make it a second
// run. The elapsed time of 20 counts from that restart, and the posted words must have reached the
// player by the time the tick returns.
TEST_F(AudioListsModel, AServiceStartedAgainTicksDrainsAndTakesObjectsOff) {
  cJQRefPtr<nAudioTest::cFakeSoundSystem> output(new nAudioTest::cFakeSoundSystem());
  ASSERT_TRUE(service->Stop());
  ASSERT_TRUE(service->Start());
  service->AddSoundSystem(output.get());
  cJQRefPtr<nAudioTest::cRecordingPlayer> player(new nAudioTest::cRecordingPlayer(true));
  service->AddPlayer(player.get());
  ASSERT_TRUE(service->AddUpdatable(objects[0].get(), kSoundTickFast));
  EXPECT_TRUE(service->Post(1, 77, 0, 0, 0));
  Tick(now + 20);
  EXPECT_EQ(objects[0]->ticks, (std::vector<sint32>{20}));
  ASSERT_EQ(player->seen.size(), 1u);
  EXPECT_EQ(player->seen[0].w1, 77u);
  ASSERT_TRUE(service->RemoveUpdatable(objects[0].get()));
  EXPECT_EQ(service->FastCount(), 0u);
  EXPECT_EQ(objects[0]->Count(), 1u);
  service->RemovePlayer(player.get());
  service->RemoveSoundSystem(output.get());
}

// ---------------------------------------------------------------------------
// The sound-file service

// A voice that plays until told otherwise and records each volume.
class cModelVoice final : public cCounted<cIKVSoundVoice> {
 public:
  // A successful answer carries a reference that the caller must release. On an unknown id the out
  // pointer is left as it was.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundVoice) return false;
    *out = static_cast<cIKVSoundVoice*>(this);
    AddRef();
    return true;
  }
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  bool Reserved5(sint32, sint32, sint32, sint32) override { return false; }
  // Volumes in the test run from 0 to 1024, so the -1 recorded for a looping play or a mode other
  // than 1 can match no expected value and makes the comparison fail.
  bool Play(sint32 volume, bool loop, sint32 mode) override {
    volumes.push_back(loop || mode != 1 ? -1 : volume);
    playing = true;
    return true;
  }
  bool IsPlaying() override { return playing; }
  // Clears the flag and answers true in one expression: the assignment yields false, which is then
  // negated.
  bool Stop() override { return !(playing = false); }
  bool StopNow() override { return Stop(); }
  bool Reserved10() override { return false; }
  sint32 Reserved11() override { return 0; }
  sint32 GetUserValue() override { return 0; }
  void SetUserValue(sint32) override {}

  std::vector<sint32> volumes;
  bool playing = false;
};

using tPair = std::pair<uint32, uint32>;

// A provider that makes the voices of its own table of pairs.
class cModelProvider final : public cCounted<cIKVSoundVoiceProvider> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundVoiceProvider) return false;
    *out = static_cast<cIKVSoundVoiceProvider*>(this);
    AddRef();
    return true;
  }
  // The voice's QueryInterface adds the reference for the caller. A pair missing from the table
  // and an interface the voice does not know both give false.
  bool MakeVoice(uint32 id, uint32 instance, uint32, uint32, uint32 iid, void** out) override {
    auto it = makes.find({id, instance});
    return it != makes.end() && it->second->QueryInterface(iid, out);
  }
  // Plain pointers on purpose of the count: a table entry adds no reference, so the voice counts
  // checked by the test show just what the service holds.
  std::map<tPair, cModelVoice*> makes;  // the voices are held by the test
};

// Puts a sound-file service on top of a running audio service that has one output. TearDown goes
// the other way round: the file service stops and leaves the framework before the output and the
// audio service go.
class SoundFilesModel : public AudioFixture {
 protected:
  static constexpr int kVoices = 4, kProviders = 3;

  void SetUp() override {
    AudioFixture::SetUp();
    StartService();
    output = new nAudioTest::cFakeSoundSystem();
    service->AddSoundSystem(output.get());
    files = new cKVSoundFileService();
    framework.RegisterService(static_cast<cIJQSystemService*>(files.get()));
    ASSERT_TRUE(files->Start());
  }
  void TearDown() override {
    files->Stop();
    framework.UnregisterService(static_cast<cIJQSystemService*>(files.get()));
    files = nullptr;
    if (service) service->RemoveSoundSystem(output.get());
    AudioFixture::TearDown();
  }

  cJQRefPtr<nAudioTest::cFakeSoundSystem> output;
  cJQRefPtr<cKVSoundFileService> files;
};

// The expected state of the file service. The cache is sorted by pair, and that order decides
// which entry goes when a voice is uncached by object. A stop empties the cache, providers,
// playing list and aliases, but the level stays as it was set.
struct sFilesModel {
  std::map<tPair, int> cache;  // pair -> voice
  std::vector<int> providers;  // newest first
  std::vector<int> playing;
  std::map<uint32, tPair> aliases;
  sint32 level = 1024;
  bool output = true;
};

TEST_F(SoundFilesModel, SeededCachePlayAndCleanupMatchTheModelWithItsReferences) {
  // The pair {0, 0} is also what an unset alias leads to, so playing such an alias can find a
  // voice too.
  const tPair pairs[] = {{1, 1}, {1, 2}, {2, 1}, {0xFF000003u, 7}, {0, 0}};
  constexpr int kPairs = 5;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32(n)); };
    cJQRefPtr<cModelVoice> voices[kVoices];
    for (auto& v : voices) v = new cModelVoice();
    cJQRefPtr<cModelProvider> providers[kProviders];
    // Each provider gets each pair with an even chance, so tables overlap and the order in which
    // providers are asked decides which voice comes out.
    for (auto& p : providers) {
      p = new cModelProvider();
      for (const tPair& pair : pairs)
        if (pick(2)) p->makes[pair] = voices[pick(kVoices)].get();
    }
    sFilesModel model;
    // The service is shared by all seeds and keeps its level through a stop, so it has to be set
    // back to the model's starting value.
    files->SetLevel(model.level);
    std::vector<std::vector<sint32>> volumes(kVoices);

    // The voice the model would hand out for a pair, or -1.
    auto modelVoice = [&](const tPair& pair) -> int {
      // Without output even a cached voice is refused here, unlike in modelPlay. With output the
      // cache comes first, then the providers from newest to oldest, and the first one that has
      // the pair wins.
      if (!model.output) return -1;
      auto it = model.cache.find(pair);
      if (it != model.cache.end()) return it->second;
      for (int p : model.providers) {
        auto made = providers[p]->makes.find(pair);
        if (made != providers[p]->makes.end())
          for (int v = 0; v < kVoices; ++v)
            if (voices[v].get() == made->second) return v;
      }
      return -1;
    };
    auto modelPlay = [&](const tPair& pair, sint32 volume) {
      // A cached voice plays even without output; otherwise one is made.
      auto it = model.cache.find(pair);
      const int v = it != model.cache.end() ? it->second : modelVoice(pair);
      if (v < 0) return false;
      // A voice may be on the playing list several times, and each entry counts as a reference of
      // its own.
      model.playing.push_back(v);
      volumes[v].push_back(volume);
      // The arguments of EXPECT_EQ may be evaluated in either order, so this can run before or
      // after the service's own play. Both set the flag to true, and the result is the same.
      voices[v]->playing = true;
      return true;
    };

    for (int step = 0; step < 120; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      SCOPED_TRACE(where);
      const tPair pair = pairs[pick(kPairs)];
      const int v = pick(kVoices), p = pick(kProviders);
      switch (pick(13)) {
        case 0: {
          // A pair that is already cached keeps its old voice and the call answers false; it does
          // not replace the entry.
          const bool absent = !model.cache.count(pair);
          EXPECT_EQ(files->CacheVoice(pair.first, pair.second, voices[v].get()), absent);
          if (absent) model.cache[pair] = v;
          break;
        }
        case 1: {
          const bool present = model.cache.erase(pair) != 0;
          EXPECT_EQ(files->UncacheVoice(pair.first, pair.second), present);
          break;
        }
        case 2: {
          bool present = false;
          // One entry goes, the first in pair order, even when the voice is cached under more.
          // With voice 2 under {1, 2} and {2, 1}, the entry {1, 2} is erased and {2, 1} stays.
          for (auto it = model.cache.begin(); it != model.cache.end(); ++it)
            if (it->second == v) {
              model.cache.erase(it);
              present = true;
              break;
            }
          EXPECT_EQ(files->UncacheVoiceObject(voices[v].get()), present);
          break;
        }
        case 3: {
          EXPECT_TRUE(files->AddProvider(providers[p].get()));
          // Adding a provider again moves it to the front and does not list it twice, so it still
          // accounts for one reference.
          auto it = std::find(model.providers.begin(), model.providers.end(), p);
          if (it != model.providers.end()) model.providers.erase(it);
          model.providers.insert(model.providers.begin(), p);
          break;
        }
        case 4: {
          auto it = std::find(model.providers.begin(), model.providers.end(), p);
          EXPECT_EQ(files->RemoveProvider(providers[p].get()), it != model.providers.end());
          if (it != model.providers.end()) model.providers.erase(it);
          break;
        }
        case 5: {
          // This pointer holds an extra reference on the voice. It is released at the end of the
          // case, before the counts are compared below. The model's cache stays unchanged, since a
          // voice made by a provider is not cached by asking for it.
          cJQRefPtr<cIKVSoundVoice> got;
          const bool made = files->GetVoice(pair.first, pair.second, 0, 0, kIIDSoundVoice, got.AsOutVoid());
          const int want = modelVoice(pair);
          EXPECT_EQ(made, want >= 0);
          EXPECT_EQ(got.get(), want >= 0 ? static_cast<cIKVSoundVoice*>(voices[want].get()) : nullptr);
          break;
        }
        case 6: {
          const sint32 volume = sint32(pick(1025));
          EXPECT_EQ(files->PlaySoundAt(pair.first, pair.second, volume), modelPlay(pair, volume));
          break;
        }
        case 7: {
          EXPECT_EQ(files->PlaySound(pair.first, pair.second), modelPlay(pair, model.level));
          break;
        }
        case 8: {
          const uint32 alias = uint32(pick(3));
          if (pick(2)) {
            files->SetAlias(alias, pair.first, pair.second);
            model.aliases[alias] = pair;
          }
          auto it = model.aliases.find(alias);
          // An alias never set, or lost in a stop, stands for {0, 0} and is looked up like any
          // other pair.
          const tPair target = it == model.aliases.end() ? tPair{0, 0} : it->second;
          EXPECT_EQ(files->GetAliasId(alias), target.first);
          const sint32 volume = sint32(pick(1025));
          if (pick(2))
            EXPECT_EQ(files->PlayAliasAt(alias, volume), modelPlay(target, volume));
          else
            EXPECT_EQ(files->PlayAlias(alias, 0), modelPlay(target, model.level));
          break;
        }
        case 9:
          model.level = sint32(pick(1025));
          files->SetLevel(model.level);
          EXPECT_EQ(files->GetLevel(), model.level);
          break;
        case 10:
          // The voice has ended but stays on the playing list, with its reference, until a slow
          // tick finds it at the front.
          voices[v]->playing = false;
          break;
        // A step of 260 is past the slow limit of 250, so each such tick reaches the slow list. At
        // most one entry goes per tick, and an ended voice behind one that still plays has to
        // wait: with {2, 0} and only voice 0 ended, nothing is removed.
        case 11: {
          // One slow tick: the first of the playing list goes when it has ended.
          Tick(now + 260);
          if (!model.playing.empty() && !voices[model.playing.front()]->playing)
            model.playing.erase(model.playing.begin());
          break;
        }
        default: {
          // Sound output comes and goes.
          if (pick(4) == 0) {
            files->Stop();
            model.cache.clear();
            model.providers.clear();
            model.playing.clear();
            model.aliases.clear();
            EXPECT_FALSE(files->IsStarted());
            ASSERT_TRUE(files->Start());
            // A started file service has exactly one place on the audio service's slow list; a
            // restart must not leave a second one behind.
            EXPECT_EQ(service->SlowCount(), 1u);
          } else {
            model.output = !model.output;
            if (model.output)
              service->AddSoundSystem(output.get());
            else
              service->RemoveSoundSystem(output.get());
          }
          break;
        }
      }
      // What the service holds, counted through each object's references.
      EXPECT_EQ(files->PlayingCount(), model.playing.size());
      EXPECT_EQ(files->ProviderCount(), model.providers.size());
      for (size_t i = 0; i < model.providers.size() && i < files->ProviderCount(); ++i)
        EXPECT_EQ(files->ProviderAt(i), static_cast<cIKVSoundVoiceProvider*>(providers[model.providers[i]].get()));
      for (int i = 0; i < kVoices; ++i) {
        // One reference for the test, one for each playing entry and one for each cache entry. A
        // voice cached under two pairs and playing three times should count 6.
        size_t held = 1 + size_t(std::count(model.playing.begin(), model.playing.end(), i));
        for (const auto& entry : model.cache) held += entry.second == i;
        EXPECT_EQ(voices[i]->Count(), held) << "voice " << i;
        EXPECT_EQ(voices[i]->volumes, volumes[i]) << "voice " << i;
      }
      for (int i = 0; i < kProviders; ++i) {
        const size_t held =
            1 + size_t(std::count(model.providers.begin(), model.providers.end(), i));
        EXPECT_EQ(providers[i]->Count(), held) << "provider " << i;
      }
      if (HasFailure()) return;
    }
    files->Stop();
    for (int i = 0; i < kVoices; ++i) EXPECT_EQ(voices[i]->Count(), 1u);
    for (int i = 0; i < kProviders; ++i) EXPECT_EQ(providers[i]->Count(), 1u);
    // The next seed's model assumes that output is present, so it is put back if this seed ended
    // without it.
    if (!model.output) service->AddSoundSystem(output.get());
    ASSERT_TRUE(files->Start());
  }
}

// ---------------------------------------------------------------------------
// The sound resource source over a package whose records change

namespace fs = std::filesystem;

// Fixture with a package file on disk behind a registered resource manager. On the way down the
// manager lets go before the package is closed, and the directory is removed last, once the file
// is no longer in use.
class ResourceSourceModel : public AudioFixture {
 protected:
  void SetUp() override {
    AudioFixture::SetUp();
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("kvsoundmodel-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    package = new cJQDBSegmentPackedFile();
    package->Init();
    package->SetPath(cJQString((dir / "Sounds.package").string().c_str()));
    ASSERT_TRUE(package->Open(true, true));
    resources = new cJQResourceManager();
    resources->AddSegment(package.get());
    framework.RegisterService(static_cast<cIJQSystemService*>(resources.get()));
  }
  void TearDown() override {
    resources->Stop();
    framework.UnregisterService(static_cast<cIJQSystemService*>(resources.get()));
    resources = nullptr;
    package->Close();
    package = nullptr;
    AudioFixture::TearDown();
    // With an error code the removal reports a failure instead of throwing, so a leftover
    // directory does not fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path dir;
  cJQRefPtr<cJQDBSegmentPackedFile> package;
  cJQRefPtr<cJQResourceManager> resources;
};

TEST_F(ResourceSourceModel, SeededRewritesRemovalsAndDamageAreReadAsTheyNowStand) {
  using nKVVoiceTest::Bytes;
  const uint32 groups[] = {0x11, 0x22, 0x33};
  const tPair pairs[] = {{0xFF00ABCDu, 0x1234}, {0x10, 0x20}};
  // What a record holds: 0 nothing, 1 a sound, 2 bytes no reader takes.
  struct sRecord {
    int state = 0;
    uint32 rate = 0;
    int16_t sample = 0;
  };
  // Looking up a record that was never written creates it with state 0, which is the right answer
  // for it. References into a map stay valid when entries are added, so record and want can be
  // kept across later lookups.
  std::map<std::pair<uint32, int>, sRecord> records;
  cJQRefPtr<cKVSoundResourceSource> source(new cKVSoundResourceSource());
  // The group list the source should have, in search order. A group can be in it more than once,
  // since an append does not look for an earlier entry.
  std::vector<uint32> order;
  std::mt19937 rng(2024);
  auto pick = [&](int n) { return int(rng() % uint32(n)); };
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const uint32 group = groups[pick(3)];
    const int pairIndex = pick(2);
    const tPair pair = pairs[pairIndex];
    const cJQResourceKey key{kTypeSoundRecord, group, pair.first, pair.second};
    sRecord& record = records[{group, pairIndex}];
    switch (pick(6)) {
      case 0: {
        record.state = 1;
        record.rate = 8000 + uint32(pick(4)) * 11025;
        // All samples of a sound have this one value, so the rate and the first sample read back
        // tell which write the stream came from.
        record.sample = int16_t(pick(20000) - 10000);
        const Bytes image = nKVVoiceTest::Wave(1, 16, record.rate,
                                               nKVVoiceTest::Flat16(size_t(200 + 2 * pick(50)), record.sample));
        ASSERT_TRUE(package->WriteRecord(key, image.data(), uint32(image.size())));
        ASSERT_TRUE(package->Flush());
        break;
      }
      case 1: {
        record.state = 2;
        Bytes junk(size_t(8 + pick(60)));
        for (auto& b : junk) b = uint8_t(rng());
        // Random bytes could by chance begin like a real sound; a fixed first byte rules that out.
        junk[0] = 'Z';
        ASSERT_TRUE(package->WriteRecord(key, junk.data(), uint32(junk.size())));
        ASSERT_TRUE(package->Flush());
        break;
      }
      case 2:
        // A record of junk counts as present and can be deleted too; only a missing one is
        // skipped, because the delete is expected to succeed.
        if (record.state != 0) {
          ASSERT_TRUE(package->DeleteRecord(key));
          ASSERT_TRUE(package->Flush());
          record.state = 0;
        }
        break;
      case 3: {
        // The group list: one group goes, another is appended.
        const uint32 old = pick(2) ? groups[pick(3)] : 0;
        source->AddGroup(old, std::to_string(group).c_str());
        auto it = std::find(order.begin(), order.end(), old);
        if (it != order.end()) order.erase(it);
        order.push_back(group);
        break;
      }
      case 4: {
        auto it = std::find(order.begin(), order.end(), group);
        EXPECT_EQ(source->RemoveGroup(group), it != order.end());
        if (it != order.end()) order.erase(it);
        break;
      }
      default: {
        const sRecord* want = nullptr;
        // The first group in list order with a readable sound wins; missing and junk records are
        // passed over. With the order {0x22, 0x11}, junk in 0x22 and a sound in 0x11, the stream
        // must come from 0x11.
        for (uint32 g : order) {
          const sRecord& r = records[{g, pairIndex}];
          if (r.state == 1) {
            want = &r;
            break;
          }
        }
        cJQRefPtr<cIKVSoundStream> stream;
        const bool opened = source->OpenStream(pair.first, pair.second, 0, 0, kIIDSoundStream, stream.AsOutVoid());
        // Fatal on a mismatch, because the lines below use the stream and it is null when the open
        // failed.
        ASSERT_EQ(opened, want != nullptr);
        if (want) {
          EXPECT_EQ(stream->GetFormat()->mnSamplesPerSec, want->rate);
          int16_t first = 0;
          EXPECT_EQ(stream->Read(&first, 2), 2u);
          EXPECT_EQ(first, want->sample);
        }
        break;
      }
    }
    EXPECT_EQ(source->Groups(), order);
    // Any stream opened in this step is gone by now, so no record may still be open, including
    // those that were tried and turned down as junk.
    for (uint32 g : groups)
      for (const tPair& p : pairs) EXPECT_FALSE(package->IsRecordOpen({kTypeSoundRecord, g, p.first, p.second}));
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// The sound system's listener change test

uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}
float Float(uint32 u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// The ordered form, with wide arithmetic: magnitude bits, negated under the sign.
int64_t OrderedWide(float f) {
  // Neighbouring floats get neighbouring numbers, also across zero: both zeros give 0, the
  // smallest positive value gives 1 and the smallest negative one -1.
  const uint32 u = Bits(f);
  const int64_t magnitude = int64_t(u & 0x7FFFFFFFu);
  return (u >> 31) ? -magnitude : int64_t(u);
}
bool ModelDiffers(const sKVVector3& stored, const sKVVector3& wanted) {
  const float a[3] = {stored.x, stored.y, stored.z}, b[3] = {wanted.x, wanted.y, wanted.z};
  for (int i = 0; i < 3; ++i) {
    // Stored minus new, wrapped to 32 bits.
    const int64_t wide = OrderedWide(a[i]) - OrderedWide(b[i]);
    // Values of opposite sign can be further apart than 32 bits can hold. Stored 2.0 and wanted
    // -2.0 give 0x80000000, which wraps to the lowest negative number and still counts as
    // different.
    const int32_t d = int32_t(uint32(uint64_t(wide)));
    // The range taken as equal is lopsided: a stored value 32 steps below the wanted one is left
    // alone, while one 32 steps above it is replaced. One component out of range is enough for the
    // whole vector.
    if (d < -32 || d > 31) return true;
  }
  return false;
}
// Compares bits, not values, so 0 and -0 are told apart and a NaN equals itself. A vector close
// enough to be ignored must leave the old bits in place, which a value comparison could miss.
bool Same(const sKVVector3& a, const sKVVector3& b) {
  return Bits(a.x) == Bits(b.x) && Bits(a.y) == Bits(b.y) && Bits(a.z) == Bits(b.z);
}

TEST(SoundSystemListenerModel, SeededNearbyAndDistantVectorsAreStoredOnlyWhenTheyDiffer) {
  cJQRefPtr<cKVSoundSystem> system(new cKVSoundSystem());
  std::mt19937 rng(24);
  auto near = [&](float from) -> float {
    switch (rng() % 4) {
      // Moves up to 40 steps either way, so results fall on both sides of the limits -32 and 31.
      // The sum wraps: 5 steps below zero gives the bits 0xFFFFFFFB, which is a NaN, and such
      // values go through the same test.
      case 0: return Float(Bits(from) + uint32(int32_t(rng() % 81) - 40));
      case 1: return Float(rng() % 40);                       // tiny positives
      case 2: return Float(0x80000000u | (rng() % 40));       // tiny negatives and -0
      default: return float(int32_t(rng() % 2001) - 1000) / 8.0f;
    }
  };
  auto nearVector = [&](const sKVVector3& v) { return sKVVector3{near(v.x), near(v.y), near(v.z)}; };
  sKVVector3 hearing{0, 0, 0}, position{0, 0, 0}, forward{0, 1, 0}, up{0, 0, 1};
  // Clears whatever is pending from construction, so that the first step sees only its own change.
  system->Update(0);
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (rng() % 2) {
      const sKVVector3 wanted = nearVector(hearing);
      const bool differs = ModelDiffers(hearing, wanted);
      EXPECT_EQ(system->SetHearingPoint(wanted), differs);
      if (differs) hearing = wanted;
      EXPECT_EQ(system->IsOrientationPending(), differs);
    } else {
      const sKVVector3 p = nearVector(position), f = nearVector(forward), u = nearVector(up);
      const bool dp = ModelDiffers(position, p), df = ModelDiffers(forward, f), du = ModelDiffers(up, u);
      // The answer speaks for the up vector alone, even when the position or forward vector was
      // stored. The pending flag below covers all three, and each vector is judged and stored
      // separately.
      EXPECT_EQ(system->SetListener(p, f, u), du);
      if (dp) position = p;
      if (df) forward = f;
      if (du) up = u;
      EXPECT_EQ(system->IsOrientationPending(), dp || df || du);
    }
    sKVVector3 gotHearing, gotPosition, gotForward, gotUp;
    system->GetHearingPoint(&gotHearing);
    system->GetListener(&gotPosition, &gotForward, &gotUp);
    EXPECT_TRUE(Same(gotHearing, hearing));
    EXPECT_TRUE(Same(gotPosition, position));
    EXPECT_TRUE(Same(gotForward, forward));
    EXPECT_TRUE(Same(gotUp, up));
    // The flag stays set until an update, so without this call a change from one step would spoil
    // the next step's check.
    system->Update(0);
    EXPECT_FALSE(system->IsOrientationPending());
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Listener settings through the audio service reach every registered sound system

struct sListenerModel {
  // What one sound system should hold, starting from the values a new one has. Position and
  // hearing point are separate because a system's own setter can move the hearing point alone.
  sKVVector3 position{0, 0, 0}, hearing{0, 0, 0}, forward{0, 1, 0}, up{0, 0, 1}, motion{0, 0, 0};
  sKVVector3 rolloff{1, 1, 1};
  float aux1 = 0, aux2 = 0;
};

TEST_F(AudioListsModel, SeededListenerSettingsAreMirroredAndForwardedToTheRegisteredSystems) {
  cJQRefPtr<cKVSoundSystem> systems[2] = {cJQRefPtr<cKVSoundSystem>(new cKVSoundSystem()),
                                          cJQRefPtr<cKVSoundSystem>(new cKVSoundSystem())};
  // One model per system, since each misses the changes made while it was not registered and the
  // two drift apart.
  sListenerModel model[2];
  bool registered[2] = {false, false};
  // The service's mirror: the up vector starts at zero there.
  sKVVector3 position{0, 0, 0}, forward{0, 1, 0}, up{0, 0, 0}, motion{0, 0, 0};
  float aux1 = 0, aux2 = 0, rolloff = 1;
  std::mt19937 rng(122);
  // Quarter steps from -250 to 250 are exact as floats, so plain equality works. Two different
  // values are also far more than 32 float steps apart, so the listener change test never drops
  // one and the models can simply assign.
  auto value = [&] { return float(int32_t(rng() % 2001) - 1000) / 4.0f; };
  auto three = [&] { return sKVVector3{value(), value(), value()}; };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int which = int(rng() % 2);
    switch (rng() % 9) {
      case 0:
        // Registering does not hand the service's current settings to the system: its model stays
        // as it is until the next setter call.
        registered[which] = !registered[which];
        if (registered[which])
          ASSERT_TRUE(service->AddSoundSystem(systems[which].get()));
        else
          ASSERT_TRUE(service->RemoveSoundSystem(systems[which].get()));
        break;
      case 1: {
        // One position from the service sets both the listener position and the hearing point of
        // each registered system.
        position = three();
        ASSERT_TRUE(service->SetPosition(position.x, position.y, position.z));
        for (int i = 0; i < 2; ++i)
          if (registered[i]) model[i].position = model[i].hearing = position;
        break;
      }
      case 2: {
        forward = three();
        up = three();
        ASSERT_TRUE(service->SetOrientation(forward.x, forward.y, forward.z, up.x, up.y, up.z));
        for (int i = 0; i < 2; ++i)
          if (registered[i]) model[i].forward = forward, model[i].up = up;
        break;
      }
      case 3: {
        motion = three();
        ASSERT_TRUE(service->SetMotion(motion.x, motion.y, motion.z));
        for (int i = 0; i < 2; ++i)
          if (registered[i]) model[i].motion = motion;
        break;
      }
      case 4: {
        position = three();
        motion = three();
        forward = three();
        up = three();
        ASSERT_TRUE(service->SetAll(position.x, position.y, position.z, motion.x, motion.y, motion.z, forward.x,
                                    forward.y, forward.z, up.x, up.y, up.z));
        for (int i = 0; i < 2; ++i)
          if (registered[i]) {
            model[i].position = model[i].hearing = position;
            model[i].motion = motion;
            model[i].forward = forward;
            model[i].up = up;
          }
        break;
      }
      case 5: {
        const float v = value();
        const int k = int(rng() % 3);
        if (k == 0) {
          // The assignment inside the call updates the expected mirror value and passes it on in
          // one go; the other two branches do the same.
          ASSERT_TRUE(service->SetAux1(aux1 = v));
        } else if (k == 1) {
          ASSERT_TRUE(service->SetAux2(aux2 = v));
        } else {
          ASSERT_TRUE(service->SetRolloff(rolloff = v));
        }
        for (int i = 0; i < 2; ++i)
          if (registered[i]) {
            if (k == 0) model[i].aux1 = v;
            if (k == 1) model[i].aux2 = v;
            // The service has a single rolloff number, which becomes all three factors of a
            // system.
            if (k == 2) model[i].rolloff = {v, v, v};
          }
        break;
      }
      case 6: {
        // The device's own setters on one system: the hearing point alone.
        const sKVVector3 point = three();
        systems[which]->SetHearingPoint(point);
        model[which].hearing = point;
        break;
      }
      case 7: {
        const sKVVector3 r = three();
        systems[which]->SetRolloffFactors(r.x, r.y, r.z);
        model[which].rolloff = r;
        break;
      }
      default:
        // A tick must change none of the values compared below.
        Tick(now + 20);
        break;
    }
    // The service's mirror.
    float got[12];
    service->GetAll(&got[0], &got[1], &got[2], &got[3], &got[4], &got[5], &got[6], &got[7], &got[8], &got[9],
                    &got[10], &got[11]);
    const float want[12] = {position.x, position.y, position.z, motion.x, motion.y, motion.z,
                            forward.x,  forward.y,  forward.z,  up.x,     up.y,     up.z};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << "mirror " << i;
    EXPECT_EQ(service->GetAux1(), aux1);
    EXPECT_EQ(service->GetAux2(), aux2);
    EXPECT_EQ(service->GetRolloff(), rolloff);
    // Each system, registered or not.
    for (int s = 0; s < 2; ++s) {
      // An unregistered system is checked too: it should keep the last values it was given and
      // take nothing from the service's later calls.
      SCOPED_TRACE("system " + std::to_string(s));
      sKVVector3 p, f, u, h, m;
      systems[s]->GetListener(&p, &f, &u);
      systems[s]->GetHearingPoint(&h);
      systems[s]->GetMotion(&m.x, &m.y, &m.z);
      EXPECT_TRUE(Same(p, model[s].position));
      EXPECT_TRUE(Same(h, model[s].hearing));
      EXPECT_TRUE(Same(f, model[s].forward));
      EXPECT_TRUE(Same(u, model[s].up));
      EXPECT_TRUE(Same(m, model[s].motion));
      sKVVector3 r;
      systems[s]->GetRolloffFactors(&r.x, &r.y, &r.z);
      EXPECT_TRUE(Same(r, model[s].rolloff));
      EXPECT_EQ(systems[s]->GetAux1(), model[s].aux1);
      EXPECT_EQ(systems[s]->GetAux2(), model[s].aux2);
      EXPECT_EQ(service->HasSoundSystem(systems[s].get()), registered[s]);
    }
    EXPECT_EQ(service->GetSoundSystemCount(), uint32(registered[0]) + uint32(registered[1]));
    if (HasFailure()) return;
  }
  // The systems are local to this test, so the service gives up its registrations before their
  // pointers go out of scope.
  for (int i = 0; i < 2; ++i)
    if (registered[i]) service->RemoveSoundSystem(systems[i].get());
}

}  // namespace nKVSoundServicesModel
