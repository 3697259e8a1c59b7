// Sound requests over long seeded streams, each step checked against a small
// model written here: the request pool (blocks in use, pages, no block handed
// out twice while it is referenced, words intact), the command handler as a
// player of the audio service (what it asks the sound-file service, the voices
// and the settings store), players removed and added mid-stream, the settings
// tables through the resource manager, the handler registry, and requests
// posted on one thread while another drains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "framework/core/JQAllocator.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQResourceCache.h"
#include "persist/JQResourceManager.h"
#include "sound/KVSoundFileServiceIf.h"
#include "sound/KVSoundHandlers.h"
#include "sound/KVSoundSettings.h"
#include "sound/tests/KVAudioTestSupport.h"

using namespace nAudioTest;

namespace {

// ---------------------------------------------------------------------------
// The request pool on its own
// ---------------------------------------------------------------------------

struct sLiveRequest {
  cIKVSoundRequest* request;
  uint32 count;  // references the model holds
  uint32 kind;   // 0 with no kind
  bool hasKind;
  uint32 words[4];
  bool hasWords;
};

// A request's block lies wholly inside its 4,096-byte page, past the page's
// header.
void ExpectInsideAPage(const void* block, const sKVSoundRequestPoolInfo& info) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t offset = address & 4095u;
  ASSERT_GE(offset, sizeof(sJQPoolPage)) << "a block over the page header";
  EXPECT_LE(offset + info.blockSize, 4096u) << "a block past the page's end";
}

TEST(SoundRequestPoolModel, ASeededStreamOfMakesReferencesAndReleasesKeepsThePoolExact) {
  const sKVSoundRequestPoolInfo base = KVSoundRequestPoolInfo();
  ASSERT_GT(base.blocksPerPage, 1u);
  std::mt19937 rng(0x5EED0123);
  std::vector<sLiveRequest> live;
  uint32 maxLive = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint32 op = rng() % 100;
    // Waves: grow past a few pages, then shrink back to nothing.
    const bool growing = (step / 2500) % 2 == 0;
    if (live.empty() || op < (growing ? 45u : 20u)) {
      sLiveRequest entry{};
      void* out = nullptr;
      if (rng() % 4 == 0) {
        ASSERT_TRUE(KVCreateEmptySoundRequest(kIIDSoundRequest, &out));
        entry.hasKind = false;
      } else {
        entry.kind = rng() % 3 == 0 ? 0x0A355411u : 1u + rng() % 5;
        for (uint32& w : entry.words) w = rng();
        ASSERT_TRUE(KVCreateSoundRequest(entry.kind, kIIDSoundRequest, &out, entry.words[0], entry.words[1],
                                         entry.words[2], entry.words[3]));
        entry.hasKind = entry.hasWords = true;
      }
      entry.request = static_cast<cIKVSoundRequest*>(out);
      entry.count = 1;
      for (const sLiveRequest& other : live)
        ASSERT_NE(other.request, entry.request) << "step " << step << ": a block handed out while still held";
      ExpectInsideAPage(dynamic_cast<const void*>(entry.request), base);
      live.push_back(entry);
    } else if (op < 60) {
      // Another holder (through the message interface half the time).
      sLiveRequest& entry = live[rng() % live.size()];
      if (rng() % 2) {
        EXPECT_EQ(entry.request->AddRef(), entry.count + 1);
      } else {
        void* message = nullptr;
        ASSERT_TRUE(entry.request->QueryInterface(kIIDJQMessage, &message));
        EXPECT_EQ(message, static_cast<void*>(entry.request->GetMessage()));
      }
      ++entry.count;
    } else if (op < 63) {
      // Asked for an interface it does not have: no reference taken.
      sLiveRequest& entry = live[rng() % live.size()];
      void* none = nullptr;
      EXPECT_FALSE(entry.request->QueryInterface(0x0BADF00D, &none));
    } else {
      const size_t index = rng() % live.size();
      sLiveRequest& entry = live[index];
      // Before a holder lets go, the request still reads as made.
      EXPECT_EQ(entry.request->HasKind(), entry.hasKind);
      EXPECT_EQ(entry.request->GetKind(), entry.kind);
      cIJQMessage* m = entry.request->GetMessage();
      EXPECT_EQ(m->GetType(), kMsgSoundRequest);
      EXPECT_EQ(m->HasData0(), entry.hasWords);
      if (entry.hasWords) {
        EXPECT_EQ(uint32(m->GetData0()), entry.words[0]) << "step " << step;
        EXPECT_EQ(uint32(m->GetData3()), entry.words[3]) << "step " << step;
      }
      const uint32 left = entry.request->Release();
      EXPECT_EQ(left, entry.count - 1) << "step " << step;
      if (--entry.count == 0) {
        live[index] = live.back();
        live.pop_back();
      }
    }
    maxLive = std::max<uint32>(maxLive, uint32(live.size()));
    const sKVSoundRequestPoolInfo now = KVSoundRequestPoolInfo();
    ASSERT_EQ(now.blocksInUse, base.blocksInUse + live.size()) << "step " << step;
    ASSERT_GE(now.pages * now.blocksPerPage, now.blocksInUse) << "step " << step;
    if (now.blocksInUse == 0) {
      ASSERT_EQ(now.pages, 1u) << "step " << step << ": an empty pool keeps one page";
    }
  }
  for (sLiveRequest& entry : live)
    while (entry.count--) entry.request->Release();
  EXPECT_GT(maxLive, 3 * base.blocksPerPage) << "the stream reached past a few pages";
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, base.blocksInUse);
  EXPECT_EQ(KVSoundRequestPoolInfo().pages, base.pages);
}

// ---------------------------------------------------------------------------
// The command handler behind the audio service
// ---------------------------------------------------------------------------

// A sound-file service that records what it is asked and has one voice for
// each of a few known pairs.
class cStandInFiles : public cSoundFilesStub {
 public:
  bool GetVoice(uint32 id, uint32 instance, uint32, uint32, uint32 iid, void** out) override {
    calls.push_back({'v', id, instance});
    auto it = voices.find({id, instance});
    return it != voices.end() && it->second->QueryInterface(iid, out);
  }
  bool PlaySound(uint32 id, uint32 instance) override {
    calls.push_back({'p', id, instance});
    return true;
  }

  struct sCall {
    char what;  // 'p' PlaySound, 'v' GetVoice
    uint32 id, instance;
    bool operator==(const sCall&) const = default;
  };
  std::vector<sCall> calls;
  std::map<std::pair<uint32, uint32>, cJQRefPtr<cFakeVoice>> voices;
};

// What the tests expect of one request, as the model sees it.
struct sModelRequest {
  uint32 kind;
  uint32 w[4];
  bool hasW2;
  bool fromSettings;  // a notification: object 2 is the settings store
};

// The settings tables as the resource manager keeps them.
struct sSettingsModel {
  std::map<uint32, std::map<uint32, uint32>> loaded;

  bool Load(uint32 table) {
    if (loaded.count(table)) return false;  // already cached: the second add fails
    loaded[table];
    return true;
  }
  bool Unload(uint32 table) { return loaded.erase(table) != 0; }
  bool Set(uint32 table, uint32 id, uint32 value) {
    auto it = loaded.find(table);
    if (it == loaded.end()) return false;
    it->second[id] = value;
    return true;
  }
  void Remove(uint32 table, uint32 id) {
    auto it = loaded.find(table);
    if (it != loaded.end()) it->second.erase(id);
  }
  bool Get(uint32 table, uint32 id, uint32* value) const {
    auto it = loaded.find(table);
    if (it == loaded.end()) return false;
    auto v = it->second.find(id);
    if (v == it->second.end()) return false;
    *value = v->second;
    return true;
  }
};

class SoundRequestModel : public AudioFixture {
 protected:
  void SetUp() override {
    AudioFixture::SetUp();
    resources = new cJQResourceManager();
    resources->AddRef();
    cache = new cJQSimpleResourceCache();
    cache->AddRef();
    resources->AddCache(cache);
    factory = new cJQPropertySetFactory();
    resources->RegisterResourceFactory(kCLSIDJQPropertySetFactory, kTypePropertySetUint32XML, factory.get());
    framework.RegisterService(resources);
    files = new cStandInFiles();
    files->AddRef();
    framework.RegisterService(files);
  }
  void TearDown() override {
    StopService();
    framework.UnregisterService(files);
    files->Release();
    resources->Stop();
    framework.UnregisterService(resources);
    resources->Release();
    cache->Release();
    factory.Clear();
    AudioFixture::TearDown();
  }

  cJQResourceManager* resources = nullptr;
  cJQSimpleResourceCache* cache = nullptr;
  cJQRefPtr<cJQPropertySetFactory> factory;
  cStandInFiles* files = nullptr;
};

// The kinds the stream uses, and the tables and ids of its settings commands.
constexpr uint32 kTables[] = {kSoundSettingsDefaultTable, 0x1000, 0x2000};
constexpr uint32 kKnownIds[] = {0xFF000001, 0xFF000002, 0xFF000003};

TEST_F(SoundRequestModel, ASeededCommandStreamDoesWhatTheModelSaysAndFreesEveryRequest) {
  StartService();
  const uint32 poolBase = KVSoundRequestPoolInfo().blocksInUse;
  auto system = Make(new cFakeSoundSystem());
  // The handler first, then the recorder, which is offered every request
  // before it (newest first).
  cJQRefPtr<cIKVSoundPlayer> handler;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidKVSoundCommandHandler, kIIDSoundPlayer, handler.AsOutVoid()));
  auto recorder = Make(new cRecordingPlayer());
  service->AddSoundSystem(system);
  service->AddPlayer(handler);
  service->AddPlayer(recorder);
  cIKVSoundSettings* settings = service->GetSoundSettings();
  ASSERT_NE(settings, nullptr);
  for (uint32 id : kKnownIds)
    for (uint32 instance : {0u, 7u}) files->voices[{id, instance}] = new cFakeVoice();

  std::mt19937 rng(0xC0FFEE11);
  sSettingsModel model;
  std::deque<sModelRequest> queued;  // posted, not drained
  std::vector<sModelRequest> seen;   // what the recorder must have seen
  std::vector<cStandInFiles::sCall> calls;
  std::map<std::pair<uint32, uint32>, std::pair<int, int>> stops;  // voice -> (Stop, StopNow)
  // Extra references of the test, with the tick count when they were posted
  // (one posted since the last tick is still in the queue as well).
  struct sHeld {
    cJQRefPtr<cIKVSoundRequest> request;
    uint32 tick;
  };
  std::vector<sHeld> held;
  uint32 ticks = 0;
  bool handlerIn = true, systemIn = true;
  // A player that removes the handler from inside a dispatch, at a request
  // of this kind; the handler still gets that one request.
  constexpr uint32 kRemoveHandlerKind = 0x77;

  auto notify = [&](uint32 kind, uint32 w1, uint32 w2) {
    queued.push_back({kind, {w1, w2, 0, 0}, true, true});
  };
  // The model of one dispatch: what the recorder sees and what the handler does.
  // Requests drained from the queue reach the players only while a sound
  // system is registered; a direct Dispatch always does.
  auto dispatch = [&](const sModelRequest& r, bool handlerOffered) {
    seen.push_back(r);
    const bool applies = handlerOffered;
    if (r.kind == kRemoveHandlerKind) handlerIn = false;
    if (!applies) return;
    const uint32 w1 = r.w[0], w2 = r.hasW2 ? r.w[1] : 0, w3 = r.w[2];
    switch (r.kind) {
      case 1:
        if (w1) calls.push_back({'p', w1, w2});
        break;
      case 2:
      case 4:
        if (w1) {
          calls.push_back({'v', w1, w2});
          if (files->voices.count({w1, w2})) (r.kind == 2 ? stops[{w1, w2}].first : stops[{w1, w2}].second)++;
        }
        break;
      case kSoundCommandSetDefault:
        model.Set(kSoundSettingsDefaultTable, w1, w2);
        notify(kSoundSettingsDefaultSet, w2, w1);
        break;
      case kSoundCommandSetUint:
        model.Set(kSoundSettingsDefaultTable, w1, w2);
        notify(kSoundSettingsChanged, w1, 0);
        break;
      case kSoundCommandRemoveDefault:
        model.Remove(kSoundSettingsDefaultTable, w1);
        notify(kSoundSettingsDefaultRemoved, w1, 0);
        break;
      case kSoundCommandLoadTable: model.Load(w1); break;
      case kSoundCommandUnloadTable: model.Unload(w1); break;
      case kSoundCommandSetTableUint: model.Set(w1, w2, w3); break;
      default: break;
    }
  };
  recorder->onExecute = [&](cIKVSoundRequest* request) {
    if (request->GetKind() == kRemoveHandlerKind) service->RemovePlayer(handler);
  };

  // A random request of the stream.
  auto makeModelRequest = [&]() {
    sModelRequest r{};
    r.hasW2 = true;
    const uint32 pick = rng() % 16;
    const uint32 id = rng() % 5 == 0 ? 0 : (rng() % 4 ? kKnownIds[rng() % 3] : 0xFF0000F0 + rng() % 4);
    const uint32 instance = rng() % 2 ? 0 : 7;
    const uint32 table = kTables[rng() % 3];
    const uint32 settingId = 1 + rng() % 6, value = rng() % 1000;
    switch (pick) {
      case 0: case 1: case 2: r = {1, {id, instance, 0, 0}, true, false}; break;
      case 3: r = {1, {id, 0, 0, 0}, false, false}; break;  // word 2 not set
      case 4: r = {2, {id, instance, 0, 0}, true, false}; break;
      case 5: r = {4, {id, instance, 0, 0}, rng() % 2 == 0, false}; break;
      case 6: r = {kSoundCommandSetDefault, {settingId, value, 0, 0}, true, false}; break;
      case 7: r = {kSoundCommandSetUint, {settingId, value, 0, 0}, true, false}; break;
      case 8: r = {kSoundCommandRemoveDefault, {settingId, 0, 0, 0}, true, false}; break;
      case 9: r = {kSoundCommandLoadTable, {table, 0, 0, 0}, true, false}; break;
      case 10: r = {kSoundCommandUnloadTable, {table, 0, 0, 0}, true, false}; break;
      case 11: case 12: r = {kSoundCommandSetTableUint, {table, settingId, value, 0}, true, false}; break;
      case 13: r = {5, {id, instance, 1, 2}, true, false}; break;  // a kind the handler does not know
      case 14: r = {kSoundSettingsChanged, {settingId, 0, 0, 0}, true, false}; break;
      default: r = {rng() % 8 == 0 ? kRemoveHandlerKind : 1, {id, instance, 0, 0}, true, false}; break;
    }
    if (!r.hasW2) r.w[1] = 0;
    return r;
  };
  // The real request for it, with one reference for the caller.
  auto makeRequest = [&](const sModelRequest& r) {
    cJQRefPtr<cIKVSoundRequest> request;
    if (r.hasW2) {
      EXPECT_TRUE(service->CreateRequest(r.kind, kIIDSoundRequest, request.AsOutVoid(), r.w[0], r.w[1], r.w[2],
                                         r.w[3]));
    } else {
      EXPECT_TRUE(service->CreateRequest(kIIDSoundRequest, request.AsOutVoid()));
      request->SetKind(r.kind);
      request->GetMessage()->SetData0(r.w[0]);
      request->GetMessage()->SetData2(r.w[2]);
      request->GetMessage()->SetData3(r.w[3]);
    }
    return request;
  };
  auto drain = [&]() {
    while (!queued.empty()) {
      const sModelRequest r = queued.front();
      queued.pop_front();
      if (systemIn) dispatch(r, handlerIn);
    }
  };

  uint32 clock = 0;
  for (int step = 0; step < 6000; ++step) {
    const uint32 op = rng() % 100;
    if (op < 40) {
      // Posted and let go at once: the queue's reference keeps it.
      const sModelRequest r = makeModelRequest();
      if (r.hasW2 && rng() % 2) {
        ASSERT_TRUE(service->Post(r.kind, r.w[0], r.w[1], r.w[2], r.w[3]));
      } else {
        cJQRefPtr<cIKVSoundRequest> request = makeRequest(r);
        ASSERT_TRUE(service->PostRequest(request));
        if (rng() % 3 == 0) held.push_back({request, ticks});  // the poster keeps it, maybe past the drain
      }
      queued.push_back(r);
    } else if (op < 48) {
      // Played at once, on this thread.
      const sModelRequest r = makeModelRequest();
      if (r.kind == kRemoveHandlerKind) continue;
      cJQRefPtr<cIKVSoundRequest> request = makeRequest(r);
      EXPECT_FALSE(service->Dispatch(request)) << "no player takes a request";
      dispatch(r, handlerIn);
    } else if (op < 60) {
      clock += 20;
      Tick(clock);
      drain();
      ++ticks;
    } else if (op < 66) {
      if (!held.empty()) {
        const size_t i = rng() % held.size();
        held[i] = held.back();
        held.pop_back();
      }
    } else if (op < 70) {
      // Settings changed directly, announced like the commands'.
      const uint32 id = 1 + rng() % 6, value = rng() % 1000;
      switch (rng() % 3) {
        case 0:
          EXPECT_EQ(settings->SetUint(id, value), model.Set(kSoundSettingsDefaultTable, id, value));
          notify(kSoundSettingsChanged, id, 0);
          break;
        case 1:
          EXPECT_EQ(settings->SetDefaultUint(id, value), model.Set(kSoundSettingsDefaultTable, id, value));
          notify(kSoundSettingsDefaultSet, value, id);
          break;
        default:
          EXPECT_TRUE(settings->RemoveDefaultValue(id));
          model.Remove(kSoundSettingsDefaultTable, id);
          notify(kSoundSettingsDefaultRemoved, id, 0);
          break;
      }
    } else if (op < 73) {
      const uint32 table = kTables[rng() % 3];
      if (rng() % 2)
        EXPECT_EQ(settings->Load(table), model.Load(table)) << "step " << step;
      else
        EXPECT_EQ(settings->Unload(table), model.Unload(table)) << "step " << step;
    } else if (op < 77) {
      // The handler leaves or comes back between requests.
      if (handlerIn) {
        EXPECT_TRUE(service->RemovePlayer(handler));
      } else {
        EXPECT_TRUE(service->AddPlayer(handler));
        service->AddPlayer(recorder);  // still offered first
      }
      handlerIn = !handlerIn;
    } else if (op < 79) {
      if (systemIn)
        EXPECT_TRUE(service->RemoveSoundSystem(system));
      else
        EXPECT_TRUE(service->AddSoundSystem(system));
      systemIn = !systemIn;
    } else {
      // The settings read as the model says.
      for (uint32 table : kTables) {
        EXPECT_EQ(settings->IsLoaded(table), model.loaded.count(table) != 0) << "step " << step;
        for (uint32 id = 1; id <= 6; ++id) {
          uint32 expected = 0;
          const bool has = model.Get(table, id, &expected);
          AnyUint32 value;
          ASSERT_EQ(settings->GetValue(table, id, value), has) << "step " << step << " table " << table;
          if (has) {
            EXPECT_EQ(value.Get(), expected) << "step " << step;
          }
          EXPECT_EQ(settings->HasValue(table, id), has);
        }
      }
    }

    // Every request is in the queue, held by the test, or freed.
    const size_t heldDrained =
        size_t(std::count_if(held.begin(), held.end(), [&](const sHeld& h) { return h.tick < ticks; }));
    ASSERT_EQ(KVSoundRequestPoolInfo().blocksInUse, poolBase + queued.size() + heldDrained) << "step " << step;
    ASSERT_EQ(files->calls.size(), calls.size()) << "step " << step;
    ASSERT_EQ(recorder->seen.size(), seen.size()) << "step " << step;
  }
  clock += 20;
  Tick(clock);
  drain();

  ASSERT_EQ(files->calls, calls);
  ASSERT_EQ(recorder->seen.size(), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    const sSeen& got = recorder->seen[i];
    const sModelRequest& want = seen[i];
    ASSERT_EQ(got.kind, want.kind) << "request " << i;
    EXPECT_EQ(got.w1, want.w[0]) << "request " << i;
    EXPECT_EQ(got.hasW2, want.hasW2) << "request " << i;
    if (want.hasW2) {
      EXPECT_EQ(got.w2, want.w[1]) << "request " << i;
    }
    EXPECT_EQ(got.object2, want.fromSettings ? static_cast<cIJQUnknown*>(settings) : nullptr) << "request " << i;
  }
  for (auto& [pair, voice] : files->voices) {
    EXPECT_EQ(voice->stops, stops[pair].first) << std::hex << pair.first << " " << pair.second;
    EXPECT_EQ(voice->stopNows, stops[pair].second) << std::hex << pair.first << " " << pair.second;
  }
  EXPECT_GT(seen.size(), 2000u);

  // Requests still queued at Stop are freed with the queue.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(service->Post(1, kKnownIds[0], 0, 0, 0));
  held.clear();
  StopService();
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, poolBase);
}

// ---------------------------------------------------------------------------
// The handler registry
// ---------------------------------------------------------------------------

bool Handler0(uint32, cIKVSoundRequest*) { return true; }
bool Handler1(uint32, cIKVSoundRequest*) { return false; }
bool Handler2(uint32, cIKVSoundRequest*) { return true; }
bool Handler3(uint32, cIKVSoundRequest*) { return false; }

TEST(SoundHandlerRegistryModel, TheHandlerRegistryFollowsASeededStreamOfChanges) {
  const tKVSoundHandler handlers[] = {&Handler0, &Handler1, &Handler2, &Handler3};
  const uint32 keys[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto registry = Make(new cKVSoundHandlerRegistry());
  std::map<uint32, std::vector<tKVSoundHandler>> model;
  std::mt19937 rng(0xBEEF5EED);
  for (int step = 0; step < 5000; ++step) {
    const uint32 key = keys[rng() % 5];
    const tKVSoundHandler h = handlers[rng() % 4];
    switch (rng() % 9) {
      case 0:
        EXPECT_TRUE(registry->AddKey(key));
        model[key];
        break;
      case 1:
        EXPECT_TRUE(registry->RemoveKey(key));
        model.erase(key);
        break;
      case 2:
      case 3: {
        EXPECT_TRUE(registry->AddHandler(key, h));
        auto& list = model[key];
        if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
        break;
      }
      case 4: {
        auto it = model.find(key);
        EXPECT_EQ(registry->RemoveHandler(key, h), it != model.end()) << "step " << step;
        if (it != model.end()) it->second.erase(std::remove(it->second.begin(), it->second.end(), h), it->second.end());
        break;
      }
      case 5:
        if (rng() % 4 == 0) {
          EXPECT_TRUE(registry->RemoveHandlerEverywhere(h));
          for (auto& [k, list] : model) list.erase(std::remove(list.begin(), list.end(), h), list.end());
        }
        break;
      default: {
        uint32 found = 0x12345;
        uint32 expected = 0;
        bool has = false;
        for (auto& [k, list] : model)
          if (std::find(list.begin(), list.end(), h) != list.end()) {
            expected = k;
            has = true;
            break;
          }
        ASSERT_EQ(registry->FindKeyOf(h, &found), has) << "step " << step;
        if (has) {
          EXPECT_EQ(found, expected) << "step " << step;
        }
        break;
      }
    }
    for (uint32 k : keys) {
      auto it = model.find(k);
      ASSERT_EQ(registry->HasKey(k), it != model.end()) << "step " << step;
      EXPECT_EQ(registry->HasHandlers(k), it != model.end() && !it->second.empty());
      const tKVSoundHandlerList* list = registry->GetHandlers(k);
      ASSERT_EQ(list != nullptr, it != model.end());
      if (list) {
        EXPECT_EQ(*list, it->second) << "step " << step;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Requests across two threads
// ---------------------------------------------------------------------------

// One thread posts (some requests it keeps and lets go of later, some it
// plays at once) while the timer's thread drains; every request reaches the
// handler once and in its order, and every one is freed.
TEST_F(SoundRequestModel, RequestsPostedOnOneThreadAndDrainedOnAnotherArriveOnceInOrderAndAreFreed) {
  StartService();
  const uint32 poolBase = KVSoundRequestPoolInfo().blocksInUse;
  auto system = Make(new cFakeSoundSystem());
  cJQRefPtr<cIKVSoundPlayer> handler;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidKVSoundCommandHandler, kIIDSoundPlayer, handler.AsOutVoid()));
  service->AddSoundSystem(system);
  service->AddPlayer(handler);

  constexpr uint32 kPosts = 6000;
  std::atomic<bool> done{false};
  std::thread timer([&] {
    while (!done.load()) {
      service->OnTimer();
      std::this_thread::yield();
    }
  });
  std::thread poster([&] {
    std::mt19937 rng(0x2222);
    std::vector<cJQRefPtr<cIKVSoundRequest>> kept;
    for (uint32 i = 0; i < kPosts; ++i) {
      const uint32 op = rng() % 10;
      if (op < 6) {
        service->Post(1, 0xFF000000 | i, 1, 0, 0);
      } else if (op < 9) {
        cJQRefPtr<cIKVSoundRequest> request;
        service->CreateRequest(1, kIIDSoundRequest, request.AsOutVoid(), 0xFF000000 | i, 1, 0, 0);
        service->PostRequest(request);
        kept.push_back(request);
        // Let go of an older one, perhaps while the other thread drops the
        // queue's reference to it.
        if (kept.size() > 8) kept.erase(kept.begin() + rng() % kept.size());
      } else {
        service->PlayNow(1, 0xFF000000 | i, 2, 0, 0);
      }
    }
  });
  poster.join();
  done.store(true);
  timer.join();
  Tick(now + 20);

  std::vector<uint32> posted, playedNow;
  for (const auto& call : files->calls) {
    ASSERT_EQ(call.what, 'p');
    (call.instance == 1 ? posted : playedNow).push_back(call.id & 0xFFFFFF);
  }
  EXPECT_EQ(posted.size() + playedNow.size(), kPosts) << "each request once";
  EXPECT_TRUE(std::is_sorted(posted.begin(), posted.end()));
  EXPECT_TRUE(std::is_sorted(playedNow.begin(), playedNow.end()));
  EXPECT_EQ(std::set<uint32>(posted.begin(), posted.end()).size(), posted.size());
  EXPECT_EQ(KVSoundRequestPoolInfo().blocksInUse, poolBase) << "every request freed";
}

}  // namespace
