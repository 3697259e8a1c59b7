// The audio module's helpers: the command handler against a stand-in
// sound-file service, the handler registry, the settings store over the
// resource manager, and the module director with its hooks.
#include <gtest/gtest.h>

#include "framework/util/JQPropertySet.h"
#include "persist/JQResourceCache.h"
#include "persist/JQResourceManager.h"
#include "framework/util/KVSoundStreamIf.h"
#include "sound/KVSoundHandlers.h"
#include "sound/KVSoundSettings.h"
#include "sound/tests/KVAudioTestSupport.h"

using namespace nAudioTest;

namespace {

// A sound-file service that records PlaySound and hands out one voice.
class cFakeSoundFiles : public cSoundFilesStub {
 public:
  // The call is recorded before the voice is looked for, so a lookup that finds nothing still
  // shows in the list. With no voice set the result is false and `out` is left untouched;
  // otherwise QueryInterface decides the result and takes the caller's reference.
  bool GetVoice(uint32 id, uint32 instance, uint32, uint32, uint32 iid, void** out) override {
    calls.push_back({"voice", id, instance});
    return voice && voice->QueryInterface(iid, out);
  }
  bool PlaySound(uint32 id, uint32 instance) override {
    calls.push_back({"play", id, instance});
    return true;
  }

  struct sCall {
    std::string what;
    uint32 id, instance;
    // Memberwise equality lets a whole call list be compared at once, so order, number and both
    // ids must all match.
    bool operator==(const sCall&) const = default;
  };
  std::vector<sCall> calls;
  cJQRefPtr<cFakeVoice> voice;
};

// The audio fixture with a resource manager that caches anything and makes
// property sets, and the stand-in sound-file service.
class SoundHelpers : public AudioFixture {
 protected:
  // The base fixture comes first because the services are registered with its framework. The
  // manager gets its cache and factory before it is registered. Each raw pointer holds one
  // reference of the fixture's own, which TearDown gives back.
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
    files = new cFakeSoundFiles();
    files->AddRef();
    framework.RegisterService(files);
  }
  // Undoes SetUp from the user down to the used: the audio service stops while the services it may
  // call are still registered, and each service is unregistered before the fixture's reference
  // goes. It expects `files` to be registered, so a test that takes it out must put it back.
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
  // Executes one request made with the given words (null: no words).
  bool Execute(cIKVSoundPlayer* handler, uint32 kind, const std::vector<uint32>& words) {
    // Only as many words are set as the list holds; the others stay as the new request has them.
    // At most three words are passed on, and more would be dropped without an error.
    cJQRefPtr<cKVSoundRequest> request(new cKVSoundRequest(kind));
    if (words.size() > 0) request->SetData0(words[0]);
    if (words.size() > 1) request->SetData1(words[1]);
    if (words.size() > 2) request->SetData2(words[2]);
    return handler->Execute(request.get());
  }

  cJQResourceManager* resources = nullptr;
  cJQSimpleResourceCache* cache = nullptr;
  cJQRefPtr<cJQPropertySetFactory> factory;
  cFakeSoundFiles* files = nullptr;
};

TEST_F(SoundHelpers, TheCommandHandlerPlaysAndStopsThroughTheSoundFileService) {
  StartService();
  files->voice = new cFakeVoice();
  cJQRefPtr<cIKVSoundPlayer> handler;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidKVSoundCommandHandler, kIIDSoundPlayer, handler.AsOutVoid()));
  using sCall = cFakeSoundFiles::sCall;
  // One row per request: kind 1 plays, kind 2 stops the voice and kind 4 stops it at once. The
  // counts are what the row alone must add.
  struct sCase {
    uint32 kind;
    std::vector<uint32> words;
    std::vector<sCall> calls;
    int stops, stopNows;
  } cases[] = {
      {1, {0xFF000010, 3}, {{"play", 0xFF000010, 3}}, 0, 0},
      {1, {0xFF000011}, {{"play", 0xFF000011, 0}}, 0, 0},  // word 2 not set: 0
      {1, {0, 3}, {}, 0, 0},                                // word 1 = 0: nothing
      {2, {0xFF000012, 4}, {{"voice", 0xFF000012, 4}}, 1, 0},
      {4, {0xFF000013}, {{"voice", 0xFF000013, 0}}, 0, 1},
      {2, {0}, {}, 0, 0},
      {99, {0xFF000014, 1}, {}, 0, 0},  // unknown kind
  };
  for (const sCase& c : cases) {
    files->calls.clear();
    // All rows share one voice and one service, so both are cleared for each row. Otherwise the
    // kind 4 row, which expects 0 stops, would still see the 1 left by the kind 2 row before it.
    files->voice->stops = files->voice->stopNows = 0;
    EXPECT_FALSE(Execute(handler, c.kind, c.words)) << "never ends a dispatch";
    EXPECT_EQ(files->calls, c.calls) << "kind " << c.kind;
    EXPECT_EQ(files->voice->stops, c.stops) << "kind " << c.kind;
    EXPECT_EQ(files->voice->stopNows, c.stopNows) << "kind " << c.kind;
  }
  // No voice for the pair: nothing to stop.
  files->voice.Clear();
  // The lookup now returns false, so the handler has no voice to call and must still return false.
  EXPECT_FALSE(Execute(handler, 2, {0xFF000015}));
}

TEST_F(SoundHelpers, TheCommandHandlerDrivesTheServicesSettingsStore) {
  StartService();
  cJQRefPtr<cIKVSoundPlayer> handler(new cKVSoundCommandHandler());
  // The handler is given no store, so seeing its changes here shows that it reached the one the
  // running service owns.
  cIKVSoundSettings* settings = service->GetSoundSettings();
  ASSERT_NE(settings, nullptr);
  const uint32 table = 0x1234;
  EXPECT_FALSE(Execute(handler, kSoundCommandLoadTable, {table}));
  EXPECT_TRUE(settings->IsLoaded(table));
  // The words are table, key and value: key 7 of the table becomes 70. The default-table commands
  // below leave out the table, so {8, 80} is key 8 and value 80.
  Execute(handler, kSoundCommandSetTableUint, {table, 7, 70});
  AnyUint32 value;
  ASSERT_TRUE(settings->GetValue(table, 7, value));
  EXPECT_EQ(value.Get(), 70u);
  Execute(handler, kSoundCommandUnloadTable, {table});
  EXPECT_FALSE(settings->IsLoaded(table));
  // The default table: set, set-and-announce, remove-and-announce.
  Execute(handler, kSoundCommandLoadTable, {kSoundSettingsDefaultTable});
  Execute(handler, kSoundCommandSetUint, {8, 80});
  Execute(handler, kSoundCommandSetDefault, {9, 90});
  EXPECT_TRUE(settings->HasValue(8));
  ASSERT_TRUE(settings->GetValue(9, value));
  EXPECT_EQ(value.Get(), 90u);
  Execute(handler, kSoundCommandRemoveDefault, {9});
  EXPECT_FALSE(settings->HasValue(9));
}

TEST_F(SoundHelpers, SettingsLoadSetAndUnloadThroughTheResourceManager) {
  StartService();
  cJQRefPtr<cIKVSoundSettings> settings;
  ASSERT_TRUE(service->GetSoundSettings(settings.AsOutParam()));
  const uint32 table = kSoundSettingsDefaultTable;
  EXPECT_FALSE(settings->IsLoaded(table));
  EXPECT_FALSE(settings->SetUint(table, 1, 2)) << "not loaded, and nothing to load it from";
  ASSERT_TRUE(settings->Load(table));
  EXPECT_TRUE(settings->IsLoaded(table));
  // The table number is the instance part of the resource key, under the settings group, so a
  // loaded table can be found in the manager's cache.
  EXPECT_TRUE(resources->IsResourceCached({kTypePropertySetUint32XML, kSoundSettingsGroup, table, 0}));
  EXPECT_TRUE(settings->SetUint(table, 1, 2));
  EXPECT_TRUE(settings->HasValue(table, 1));
  EXPECT_FALSE(settings->HasValue(table, 3));
  AnyUint32 value;
  // The form without a table reads the default table, so it finds the value stored through the
  // explicit table above.
  ASSERT_TRUE(settings->GetValue(1, value));
  EXPECT_EQ(value.Get(), 2u);

  // Default-table changes are announced with the settings object.
  auto system = Make(new cFakeSoundSystem());
  // The player joins after key 1 was set, and that change is not among the three it must see.
  auto player = Make(new cRecordingPlayer());
  service->AddSoundSystem(system);
  service->AddPlayer(player);
  EXPECT_TRUE(settings->SetUint(5, 6));
  EXPECT_TRUE(settings->SetDefaultUint(7, 8));
  EXPECT_TRUE(settings->RemoveDefaultValue(5));
  // The announcements are checked after a tick, and must arrive in the order of the three calls.
  Tick(20);
  ASSERT_EQ(player->seen.size(), 3u);
  EXPECT_EQ(player->seen[0].kind, kSoundSettingsChanged);
  EXPECT_EQ(player->seen[0].w1, 5u);
  EXPECT_EQ(player->seen[0].object2, static_cast<cIJQUnknown*>(settings.get()));
  EXPECT_EQ(player->seen[1].kind, kSoundSettingsDefaultSet);
  // The words differ by kind: here w1 is the value 8 and w2 the key 7, while for the plain change
  // above w1 is the key 5.
  EXPECT_EQ(player->seen[1].w1, 8u);
  EXPECT_EQ(player->seen[1].w2, 7u);
  EXPECT_EQ(player->seen[2].kind, kSoundSettingsDefaultRemoved);
  EXPECT_FALSE(settings->HasValue(5));

  EXPECT_TRUE(settings->Unload(table));
  EXPECT_FALSE(settings->IsLoaded(table));
  EXPECT_FALSE(settings->HasValue(7));
}

TEST(SoundSettings, WithoutAResourceManagerEveryTableOperationFails) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  {
    // The inner scope releases the settings while the framework is still set. The global pointer
    // is then cleared before the local framework goes, so it never points at a dead object.
    auto settings = Make(new cKVSoundSettings());
    AnyUint32 value;
    EXPECT_FALSE(settings->Load(1));
    EXPECT_FALSE(settings->IsLoaded(1));
    EXPECT_FALSE(settings->SetUint(1, 2, 3));
    EXPECT_FALSE(settings->GetValue(1, 2, value));
    EXPECT_FALSE(settings->Unload(1));
    EXPECT_FALSE(settings->Notify(1, 0, 0, 0, 0)) << "no audio service";
  }
  JQSetFrameWork(nullptr);
}

// The registry test uses these two for their addresses only and never calls them.
bool HandlerA(uint32, cIKVSoundRequest*) { return true; }
bool HandlerB(uint32, cIKVSoundRequest*) { return false; }

TEST(SoundHandlerRegistry, KeepsEachHandlerOncePerKeyAndRemovesItEverywhere) {
  auto registry = Make(new cKVSoundHandlerRegistry());
  EXPECT_FALSE(registry->HasKey(1));
  EXPECT_EQ(registry->GetHandlers(1), nullptr);
  EXPECT_TRUE(registry->AddHandler(2, &HandlerA));
  // Adding a handler again under the same key succeeds but changes nothing: the list below is
  // {HandlerA, HandlerB}, with HandlerA once.
  EXPECT_TRUE(registry->AddHandler(2, &HandlerA));
  EXPECT_TRUE(registry->AddHandler(2, &HandlerB));
  EXPECT_TRUE(registry->AddHandler(1, &HandlerA));
  ASSERT_NE(registry->GetHandlers(2), nullptr);
  EXPECT_EQ(*registry->GetHandlers(2), tKVSoundHandlerList({&HandlerA, &HandlerB}));
  uint32 key = 0;
  EXPECT_TRUE(registry->FindKeyOf(&HandlerA, &key));
  // HandlerA was added under key 2 first and key 1 later, yet 1 is found, so insertion order does
  // not count.
  EXPECT_EQ(key, 1u) << "the first key in key order";
  EXPECT_TRUE(registry->RemoveHandlerEverywhere(&HandlerA));
  EXPECT_FALSE(registry->FindKeyOf(&HandlerA, &key));
  EXPECT_FALSE(registry->HasHandlers(1));
  EXPECT_TRUE(registry->HasKey(1)) << "the key stays, empty";
  EXPECT_TRUE(registry->HasHandlers(2));
  // Key 3 was never added, so there is nothing to remove and the result is false.
  EXPECT_FALSE(registry->RemoveHandler(3, &HandlerB));
  EXPECT_TRUE(registry->RemoveHandler(2, &HandlerB));
  EXPECT_FALSE(registry->HasHandlers(2));
  EXPECT_TRUE(registry->AddKey(4));
  EXPECT_TRUE(registry->HasKey(4));
  EXPECT_TRUE(registry->RemoveKey(4));
  EXPECT_FALSE(registry->HasKey(4));
}

TEST_F(SoundHelpers, TheDirectorRegistersItsClassesAndStartsTheAudioService) {
  uint32 count = 0;
  const sKVAudioClassEntry* classes = cKVAudioDirector::Classes(&count);
  const uint32 order[] = {0xE41CE9FD, 0x7AF85B98, 0xDC1F73D6, 0x1D07EB4B, 0xBB7051F5,
                          0x9D4C6B95, 0x7DC495CC, 0xBDF613B4, 0xDB523BE0};
  ASSERT_EQ(count, 9u);
  // The position in the table is checked too, so reordering the classes fails here even if the set
  // stays the same.
  for (uint32 i = 0; i < count; ++i) EXPECT_EQ(classes[i].clsid, order[i]) << i;
  EXPECT_EQ(KVGetAudioDirector()->GetDirectorId(), 0xE9D3A40Bu);
  struct sCase {
    uint32 clsid, iid;
  } made[] = {{0xE41CE9FD, kIIDAudioService}, {0x9D4C6B95, kIIDSoundSettings}, {0x7DC495CC, kIIDSoundPlayer},
              {0xBDF613B4, kIIDSoundHandlerRegistry}, {0xDB523BE0, kIIDSoundRequest},
              {0x1D07EB4B, kIIDSoundStream},           {0xBB7051F5, kIIDSoundStream}};
  // Seven of the nine classes are made here; 0x7AF85B98 and 0xDC1F73D6 are checked by table
  // position only. Each object is released at the end of its pass.
  for (const sCase& c : made) {
    cJQRefPtr<cIJQUnknown> out;
    EXPECT_TRUE(JQCOMInstance()->CreateObject(c.clsid, c.iid, out.AsOutVoid())) << std::hex << c.clsid;
  }

  // The start hook registers the audio service (the sound-file service's
  // class is not in this build's table) and attaches the hooks.
  framework.UnregisterService(files);
  ASSERT_TRUE(KVGetAudioDirector()->OnStart(JQCOMInstance()));
  cJQRefPtr<cIJQSystemService> registered;
  ASSERT_TRUE(framework.LookupService(kServiceIdAudio, kIIDJQSystemService, registered.AsOutVoid()));
  EXPECT_EQ(registered->GetPriority(), 500000);
  // The hook only registers the service, so the test starts it itself before asking for the audio
  // interface.
  ASSERT_TRUE(registered->Start());
  cIKVAudioService* audio = JQGetAudioService();
  ASSERT_NE(audio, nullptr);
  // After start-up the default table is loaded; before shutdown ticking stops.
  EXPECT_TRUE(KVGetAudioDirector()->PostAppInit());
  EXPECT_TRUE(audio->GetSoundSettings()->IsLoaded(kSoundSettingsDefaultTable));
  auto object = Make(new cFakeUpdatable());
  audio->AddUpdatable(object, kSoundTickFast);
  EXPECT_TRUE(KVGetAudioDirector()->PreAppShutdown());
  // The object was added for fast ticks, so an empty list after this update shows that the
  // shutdown hook stopped the ticking.
  audio->Update(20);
  EXPECT_TRUE(object->ticks.empty());
  registered->Stop();
  framework.UnregisterService(registered);
  framework.DetachHooks(static_cast<cIJQLifeCycleHooks*>(KVGetAudioDirector()));
  framework.RegisterService(files);
}

}  // namespace
