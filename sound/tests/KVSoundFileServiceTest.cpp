// The sound-file service (cache, providers, playing list, aliases, sources and
// stream handlers), the sound resource source over a package on disk, and
// the pattern screens' PlaySoundFile on the manual sound device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "framework/util/JQHash.h"
#include "pattern/KVSoundFilePlayback.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "sound/KVAudioDirector.h"
#include "sound/KVFloorSounds.h"
#include "sound/KVSoundFileService.h"
#include "sound/tests/KVVoiceTestSupport.h"

namespace nKVSoundFileTest {

namespace fs = std::filesystem;
using nAudioTest::AudioFixture;
using nAudioTest::cCounted;
using nKVVoiceTest::Bytes;
using nKVVoiceTest::Flat16;
using nKVVoiceTest::Wave;

// A voice that plays until told otherwise; records its Play calls.
class cPlayVoice final : public cCounted<cIKVSoundVoice> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundVoice) return false;
    *out = static_cast<cIKVSoundVoice*>(this);
    AddRef();
    return true;
  }
  bool Init() override { return true; }
  bool Shutdown() override { return true; }
  bool Reserved5(sint32, sint32, sint32, sint32) override { return false; }
  bool Play(sint32 volume, bool loop, sint32 mode) override {
    plays.push_back({volume, loop ? 1 : 0, mode});
    playing = true;
    return true;
  }
  bool IsPlaying() override { return playing; }
  bool Stop() override { return !(playing = false); }
  bool StopNow() override { return Stop(); }
  bool Reserved10() override { return false; }
  sint32 Reserved11() override { return 0; }
  sint32 GetUserValue() override { return 0; }
  void SetUserValue(sint32) override {}

  std::vector<std::array<sint32, 3>> plays;
  bool playing = false;
};

// A provider that records what it is asked; `make` decides (null: refuse).
class cProvider final : public cCounted<cIKVSoundVoiceProvider> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundVoiceProvider) return false;
    *out = static_cast<cIKVSoundVoiceProvider*>(this);
    AddRef();
    return true;
  }
  bool MakeVoice(uint32 id, uint32 instance, uint32, uint32, uint32 iid, void** out) override {
    asked.push_back({id, instance});
    if (onMake) onMake();
    return voice && voice->QueryInterface(iid, out);
  }
  std::vector<std::pair<uint32, uint32>> asked;
  cJQRefPtr<cPlayVoice> voice;
  std::function<void()> onMake;
};

// A source that hands out its stream (null: refuses) and records the pairs.
class cSource final : public cCounted<cIKVSoundSource> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDSoundSource) return false;
    *out = static_cast<cIKVSoundSource*>(this);
    AddRef();
    return true;
  }
  bool OpenStream(uint32 id, uint32 instance, uint32, uint32, uint32 iid, void** out) override {
    asked.push_back({id, instance});
    if (onOpen) onOpen();
    return stream && stream->QueryInterface(iid, out);
  }
  std::vector<std::pair<uint32, uint32>> asked;
  cJQRefPtr<cIJQUnknown> stream;
  std::function<void()> onOpen;
};

// An object that answers only the unknown interface.
class cPlain final : public cCounted<cIJQUnknown> {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown) return false;
    *out = this;
    AddRef();
    return true;
  }
};

// The audio service with a stand-in sound system (so that there is sound
// output) and a started sound-file service ticked by it.
class SoundFileService : public AudioFixture {
 protected:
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
  // One slow tick of the audio service (more than 250 ms later).
  void SlowTick() { Tick(now + 260); }

  cJQRefPtr<nAudioTest::cFakeSoundSystem> output;
  cJQRefPtr<cKVSoundFileService> files;
};

TEST_F(SoundFileService, StartsAsASlowUpdatableAndStopsHoldingNothing) {
  EXPECT_TRUE(files->IsStarted());
  EXPECT_EQ(service->SlowCount(), 1u);
  cJQRefPtr<cIKVSoundFileService> face;
  ASSERT_TRUE(files->QueryInterface(kIIDSoundFileService, face.AsOutVoid()));
  cJQRefPtr<cIKVSoundUpdatable> ticked;
  EXPECT_FALSE(files->QueryInterface(kIIDSoundUpdatable, ticked.AsOutVoid()));
  EXPECT_EQ(files->GetPriority(), 499998);
  cJQRefPtr<cPlayVoice> voice(new cPlayVoice());
  files->CacheVoice(1, 2, voice.get());
  files->PlaySound(1, 2);
  files->Stop();
  EXPECT_FALSE(files->IsStarted());
  EXPECT_EQ(service->SlowCount(), 0u);
  EXPECT_EQ(voice->Count(), 1u);  // cache and playing list let go
  // Without the audio service Start fails and holds nothing.
  StopService();
  cJQRefPtr<cKVSoundFileService> lone(new cKVSoundFileService());
  EXPECT_FALSE(lone->Start());
  EXPECT_FALSE(lone->IsStarted());
}

TEST_F(SoundFileService, APairPlayedTwiceRestartsOneVoiceDroppedOnTwoTicks) {
  cJQRefPtr<cPlayVoice> voice(new cPlayVoice());
  ASSERT_TRUE(files->CacheVoice(7, 8, voice.get()));
  EXPECT_FALSE(files->CacheVoice(7, 8, voice.get()));  // present already
  files->SetLevel(700);
  ASSERT_TRUE(files->PlaySound(7, 8));
  ASSERT_TRUE(files->PlaySoundAt(7, 8, 300));
  ASSERT_EQ(voice->plays.size(), 2u);
  EXPECT_EQ(voice->plays[0], (std::array<sint32, 3>{700, 0, 1}));
  EXPECT_EQ(voice->plays[1], (std::array<sint32, 3>{300, 0, 1}));
  EXPECT_EQ(files->PlayingCount(), 2u);
  SlowTick();
  EXPECT_EQ(files->PlayingCount(), 2u);  // still playing
  voice->playing = false;
  SlowTick();
  EXPECT_EQ(files->PlayingCount(), 1u);
  SlowTick();
  EXPECT_EQ(files->PlayingCount(), 0u);
  EXPECT_TRUE(files->UncacheVoiceObject(voice.get()));
  EXPECT_FALSE(files->UncacheVoice(7, 8));
  EXPECT_EQ(voice->Count(), 1u);
  // Nothing cached and no provider: nothing plays.
  EXPECT_FALSE(files->PlaySound(7, 8));
}

TEST_F(SoundFileService, ProvidersNewestFirstEachOnce) {
  cJQRefPtr<cProvider> p(new cProvider()), q(new cProvider());
  cJQRefPtr<cPlain> plain(new cPlain());
  EXPECT_FALSE(files->AddProvider(plain.get()));
  ASSERT_TRUE(files->AddProvider(p.get()));
  ASSERT_TRUE(files->AddProvider(q.get()));
  ASSERT_TRUE(files->AddProvider(p.get()));  // added twice: kept once, at the front
  ASSERT_EQ(files->ProviderCount(), 2u);
  EXPECT_EQ(files->ProviderAt(0), p.get());
  EXPECT_EQ(files->ProviderAt(1), q.get());
  // Asked in list order until one makes the voice.
  q->voice = new cPlayVoice();
  cJQRefPtr<cIKVSoundVoice> made;
  ASSERT_TRUE(files->GetVoice(3, 4, 0, 0, kIIDSoundVoice, made.AsOutVoid()));
  EXPECT_EQ(made.get(), static_cast<cIKVSoundVoice*>(q->voice.get()));
  EXPECT_EQ(p->asked.size(), 1u);
  // A provider that takes itself off while asked does not break the walk.
  p->onMake = [&] { files->RemoveProvider(p.get()); };
  made = nullptr;
  ASSERT_TRUE(files->GetVoice(3, 4, 0, 0, kIIDSoundVoice, made.AsOutVoid()));
  EXPECT_EQ(q->asked.size(), 2u);
  EXPECT_EQ(files->ProviderCount(), 1u);
  EXPECT_FALSE(files->RemoveProvider(p.get()));
  // A voice played through a provider is tracked like a cached one.
  ASSERT_TRUE(files->PlaySound(5, 6));
  EXPECT_EQ(files->PlayingCount(), 1u);
  // No sound output: no provider is asked.
  service->RemoveSoundSystem(output.get());
  const size_t asked = q->asked.size();
  EXPECT_FALSE(files->GetVoice(3, 4, 0, 0, kIIDSoundVoice, made.AsOutVoid()));
  EXPECT_FALSE(files->PlaySound(5, 6));
  EXPECT_EQ(q->asked.size(), asked);
}

TEST_F(SoundFileService, NamesGiveAPairOfTwoHashes) {
  cJQRefPtr<cProvider> p(new cProvider());
  files->AddProvider(p.get());
  cJQRefPtr<cIKVSoundVoice> none;
  EXPECT_FALSE(files->GetVoiceByName("Floor/Wood", 0, 0, kIIDSoundVoice, none.AsOutVoid()));
  EXPECT_FALSE(files->GetVoiceByName("floor/wood", 0, 0, kIIDSoundVoice, none.AsOutVoid()));
  ASSERT_EQ(p->asked.size(), 2u);
  EXPECT_EQ(p->asked[0].first, HashStringCRC24("Floor/Wood", false) | 0xFF000000u);
  EXPECT_EQ(p->asked[0].second, HashStringCRC32("floor/wood", false));
  EXPECT_EQ(p->asked[0].second, p->asked[1].second);  // same instance
  EXPECT_NE(p->asked[0].first, p->asked[1].first);    // different id
}

TEST_F(SoundFileService, AliasesWordsAndResources) {
  cJQRefPtr<cPlayVoice> voice(new cPlayVoice());
  files->CacheVoice(11, 12, voice.get());
  EXPECT_TRUE(files->SetAlias(5, 1, 1));
  EXPECT_TRUE(files->SetAlias(5, 11, 12));  // replaces
  EXPECT_EQ(files->GetAliasId(5), 11u);
  EXPECT_EQ(files->GetAliasId(6), 0u);
  ASSERT_TRUE(files->PlayAlias(5, 99));
  EXPECT_EQ(voice->plays.back()[0], 1024);
  ASSERT_TRUE(files->PlayAliasAt(5, 64));
  EXPECT_EQ(voice->plays.back()[0], 64);
  EXPECT_FALSE(files->PlayAlias(6, 0));  // the pair (0, 0): nothing there
  uint32 word = 0;
  EXPECT_TRUE(files->SetWord1(0xAB));
  EXPECT_TRUE(files->SetWord2(0xCD));
  EXPECT_TRUE(files->GetWord1(&word));
  EXPECT_EQ(word, 0xABu);
  EXPECT_TRUE(files->GetWord2(&word));
  EXPECT_EQ(word, 0xCDu);
  // No resource manager in this framework.
  cJQRefPtr<cIJQUnknown> resource;
  EXPECT_FALSE(files->GetResource(cJQResourceKey{1, 2, 3, 4}, kIIDJQUnknown, resource.AsOutVoid()));
}

TEST_F(SoundFileService, StreamsFromHandlersThenSourcesInKeyOrder) {
  cJQRefPtr<cPlain> streamA(new cPlain()), streamB(new cPlain()), handled(new cPlain());
  cJQRefPtr<cSource> first(new cSource()), second(new cSource());
  first->stream = streamA.get();
  second->stream = streamB.get();
  EXPECT_FALSE(files->AddSource(handled.get(), 1));  // not a source
  ASSERT_TRUE(files->AddSource(second.get(), 20));
  ASSERT_TRUE(files->AddSource(first.get(), 10));
  cJQRefPtr<cIJQUnknown> out;
  ASSERT_TRUE(files->OpenStream(1, 2, 0, 0, kIIDJQUnknown, out.AsOutVoid()));
  EXPECT_EQ(out.get(), streamA.get());  // key 10 before key 20
  EXPECT_TRUE(second->asked.empty());
  // A source that takes itself off while asked does not break the walk.
  first->stream = nullptr;
  first->onOpen = [&] { files->RemoveSource(first.get()); };
  ASSERT_TRUE(files->OpenStream(1, 2, 0, 0, kIIDJQUnknown, out.AsOutVoid()));
  EXPECT_EQ(out.get(), streamB.get());
  EXPECT_FALSE(files->RemoveSource(first.get()));
  // A stream handler for the pair comes first.
  ASSERT_TRUE(files->SetStreamHandler(1, 2, handled.get()));
  EXPECT_FALSE(files->SetStreamHandler(1, 2, streamA.get()));
  ASSERT_TRUE(files->OpenStream(1, 2, 0, 0, kIIDJQUnknown, out.AsOutVoid()));
  EXPECT_EQ(out.get(), handled.get());
  EXPECT_TRUE(files->RemoveStreamHandlerObject(handled.get()));
  EXPECT_FALSE(files->RemoveStreamHandler(1, 2));
  // The key's earlier source is replaced; QuerySource asks the stored one.
  ASSERT_TRUE(files->AddSource(first.get(), 20));
  cJQRefPtr<cIKVSoundSource> asked;
  ASSERT_TRUE(files->QuerySource(20, kIIDSoundSource, asked.AsOutVoid()));
  EXPECT_EQ(asked.get(), static_cast<cIKVSoundSource*>(first.get()));
  EXPECT_EQ(second->Count(), 1u);
  EXPECT_TRUE(files->RemoveSourceKey(20));
  EXPECT_FALSE(files->QuerySource(20, kIIDSoundSource, asked.AsOutVoid()));
  EXPECT_FALSE(files->OpenStream(1, 2, 0, 0, kIIDJQUnknown, out.AsOutVoid()));
}

// ---- The sound resource source over a package --------------------------------------------------

class SoundResourceSource : public AudioFixture {
 protected:
  void SetUp() override {
    AudioFixture::SetUp();
    dir = fs::temp_directory_path() / ("kvsoundsource-" + std::to_string(::getpid()));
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
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Store(const cJQResourceKey& key, const Bytes& bytes) {
    ASSERT_TRUE(package->WriteRecord(key, bytes.data(), uint32(bytes.size())));
    ASSERT_TRUE(package->Flush());
  }

  fs::path dir;
  cJQRefPtr<cJQDBSegmentPackedFile> package;
  cJQRefPtr<cJQResourceManager> resources;
};

TEST_F(SoundResourceSource, TheRecordOfTheFirstGroupHoldingItIsRead) {
  const Bytes image = Wave(1, 16, 11025, Flat16(2000, 1234));
  const cJQResourceKey key{kTypeSoundRecord, 0x22, 0xFF00ABCD, 0x1234};
  Store(key, image);
  Store(cJQResourceKey{kTypeSoundRecord, 0x33, 0xFF00ABCD, 0x1234}, Bytes{'n', 'o', 's', 'o', 'u', 'n', 'd'});
  cJQRefPtr<cIJQUnknown> made;
  ASSERT_TRUE(com.CreateObject(kClsidKVSoundResourceSource, kIIDJQUnknown, made.AsOutVoid()));
  cJQRefPtr<cIKVSoundSource> source;
  ASSERT_TRUE(made->QueryInterface(kIIDSoundSource, source.AsOutVoid()));
  // Groups [0x11, 0x33, 0x22]: the first holds nothing, the second no sound.
  source->AddGroup(0, "0x11");
  source->AddGroup(0, "51");
  source->AddGroup(0, "0x22");
  cJQRefPtr<cIKVSoundStream> stream;
  ASSERT_TRUE(source->OpenStream(0xFF00ABCD, 0x1234, 0, 0, kIIDSoundStream, stream.AsOutVoid()));
  EXPECT_EQ(stream->GetFormat()->mnSamplesPerSec, 11025u);
  EXPECT_EQ(stream->GetLength(), 2000u);
  int16_t first = 0;
  EXPECT_EQ(stream->Read(&first, 2), 2u);
  EXPECT_EQ(first, 1234);
  // The package's records were closed: what was handed out is a copy.
  EXPECT_FALSE(package->IsRecordOpen(key));
  // Another pair: nothing in any group.
  EXPECT_FALSE(source->OpenStream(1, 2, 0, 0, kIIDSoundStream, stream.AsOutVoid()));
  // Through the service's sources, by (id, instance).
  cJQRefPtr<cKVSoundFileService> files(new cKVSoundFileService());
  ASSERT_TRUE(files->AddSource(source.get(), 1));
  ASSERT_TRUE(files->OpenStream(0xFF00ABCD, 0x1234, 0, 0, kIIDSoundStream, stream.AsOutVoid()));
}

TEST_F(SoundResourceSource, GroupsAreAddedByTextAndRemovedOnce) {
  cJQRefPtr<cKVSoundResourceSource> source(new cKVSoundResourceSource());
  source->AddGroup(0, "5");
  source->AddGroup(0, "7");
  source->AddGroup(0, "5");
  EXPECT_EQ(source->Groups(), (std::vector<uint32>{5, 7, 5}));
  source->AddGroup(5, "0x10");  // the first 5 goes, 16 is appended
  EXPECT_EQ(source->Groups(), (std::vector<uint32>{7, 5, 16}));
  EXPECT_TRUE(source->RemoveGroup(5));
  EXPECT_FALSE(source->RemoveGroup(5));
  EXPECT_EQ(source->Groups(), (std::vector<uint32>{7, 16}));
}

// ---- The reader chain ------------------------------------------------------------------------------

TEST(SoundRecordChain, TheFirstAcceptingReaderTakesTheRecord) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
    uint32 length;
  } cases[] = {
      {"wave image", Wave(2, 16, 22050, Flat16(400, 7)), true, 400},
      {"XA file", KVFloorSoundFile(0), true, uint32(KVSynthesizeFloorSound(0).size() * 2)},
      {"UTM0 head only", Bytes{'U', 'T', 'M', '0', 0, 0, 0, 0}, false, 0},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, false, 0},
      {"empty", Bytes{}, false, 0},
  };
  for (const Case& c : cases) {
    auto* record = new cKVRawRecordStream(cJQResourceKey{kTypeSoundRecord, 1, 2, 3}, uint32(c.bytes.size()),
                                          uint32(c.bytes.size()), false);
    if (!c.bytes.empty()) std::memcpy(record->GetBuffer(), c.bytes.data(), c.bytes.size());
    record->AddRef();
    cIKVSoundStream* reader = KVOpenSoundRecordStream(record);
    EXPECT_EQ(reader != nullptr, c.accepted) << c.name;
    if (reader) {
      // XA data comes in whole frames of 28 samples.
      EXPECT_NEAR(double(reader->GetLength()), double(c.length), 56.0) << c.name;
      reader->Release();
    }
    EXPECT_EQ(record->GetRefCount(), 1u) << c.name;  // refusing readers let it go
    record->Release();
  }
}

// ---- The pattern screens' sound files on the manual device --------------------------------------

class PatternSoundFiles : public nKVVoiceTest::SoundVoices {
 protected:
  void SetUp() override {
    SoundVoices::SetUp();
    KVGetAudioDirector()->OnStart(nullptr);  // installs the record-reader maker
    dir = fs::temp_directory_path() / ("kvsoundfiles-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Res" / "Sound" / "Brightfold");
  }
  void TearDown() override {
    SoundVoices::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Write(const std::string& relative, const Bytes& bytes) {
    const fs::path path = dir / "Res" / "Sound" / relative;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  fs::path dir;
};

TEST_F(PatternSoundFiles, NothingPlaysAndNothingIsMadeForBadPaths) {
  ASSERT_TRUE(StartSystem());
  const std::string missing = (dir / "Res" / "Sound" / "wood.XA").string();
  EXPECT_FALSE(PlaySoundFile(missing.c_str()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(PlaySoundFile((dir / "Res" / "Sound").string().c_str()));  // a folder
  EXPECT_FALSE(PlaySoundFile(Write("lino.XA", Bytes{'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd'}).c_str()));
  EXPECT_FALSE(PlaySoundFile(Write("empty.XA", Bytes{}).c_str()));
  EXPECT_FALSE(PlaySoundFile(nullptr));
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_EQ(service->FastCount(), 1u);  // only the sound system
}

TEST_F(PatternSoundFiles, WoodPlaysOnceCentredForItsLengthAndTheVoiceGoes) {
  ASSERT_TRUE(StartSystem());
  const std::string path = Write("wood.XA", KVFloorSoundFile(0));
  ASSERT_TRUE(PlaySoundFile(path.c_str()));
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 1);
  const std::vector<sint16> source = KVSynthesizeFloorSound(0);
  std::vector<int16_t> played = Step(int(source.size() * 100 / kKVFloorSoundRate) + 40);
  // Equal in both channels (pan 512 is straight ahead), and not silent.
  int peak = 0;
  size_t unequal = 0;
  for (size_t i = 0; i + 1 < played.size(); i += 2) {
    peak = std::max(peak, std::abs(int(played[i])));
    if (std::abs(played[i] - played[i + 1]) > 1) ++unequal;
  }
  EXPECT_GT(peak, 1000);
  EXPECT_EQ(unequal, 0u);
  // As long as the sound: from the first to the last sample above a twentieth of the peak.
  auto span = [](auto begin, auto end, size_t stride, int limit) {
    size_t first = SIZE_MAX, last = 0, i = 0;
    for (auto it = begin; it < end; it += stride, ++i)
      if (std::abs(int(*it)) > limit) {
        first = std::min(first, i);
        last = i;
      }
    return first == SIZE_MAX ? size_t(0) : last - first + 1;
  };
  int sourcePeak = 0;
  for (sint16 v : source) sourcePeak = std::max(sourcePeak, std::abs(int(v)));
  const double sourceMs = span(source.begin(), source.end(), 1, sourcePeak / 20) * 1000.0 / kKVFloorSoundRate;
  const double playedMs = span(played.begin(), played.end(), 2, peak / 20) * 1000.0 / 44100;
  EXPECT_NEAR(playedMs, sourceMs, 15.0);
  EXPECT_GT(sourceMs, 50.0);
  // The voice stopped itself and is gone; the audio service ticks only the sound system.
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_EQ(service->FastCount(), 1u);
}

TEST_F(PatternSoundFiles, WithoutSoundOutputNothingPlays) {
  // No sound system started: the voice is made but cannot start.
  const std::string path = Write("Brightfold/grass.XA", KVFloorSoundFile(7));
  EXPECT_FALSE(PlaySoundFile(path.c_str()));
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_TRUE(nJQDSound::JQManualSoundTakePlayed().empty());
}

// ---- Previews over the life of the screens ----------------------------------------------------

// The library stream slots in use.
int OpenLibraryStreams() {
  int open = 0;
  for (nJQSound::StreamRecord* slot : nJQSound::Lib().streams.slots)
    if (slot) ++open;
  return open;
}

// A preview long enough to be streamed from its file (over 70,000 bytes: three seconds).
Bytes LongPreview() { return Wave(1, 16, 22050, Flat16(22050 * 2 * 3, 9000)); }

TEST_F(PatternSoundFiles, PreviewsCutShortLeaveNoVoiceStreamOrTickPlace) {
  struct Case {
    const char* name;
    bool streamed;
    std::function<void()> cut;
  };
  // The program's stop comes last: nothing starts again after it.
  const Case cases[] = {
      {"sound output stopped", false, [this] { StopSystem(); }},
      {"sound output stopped, streamed", true, [this] { StopSystem(); }},
      {"every voice stopped", true, [this] { service->StopAllVoices(); }},
      {"program stopped", true, [this] { service->Stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartSystem());
    const std::string path = c.streamed ? Write("wood.XA", LongPreview()) : Write("wood.XA", KVFloorSoundFile(0));
    ASSERT_TRUE(PlaySoundFile(path.c_str()));
    Step(4);
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 1);
    c.cut();
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
    EXPECT_EQ(OpenLibraryStreams(), 0);
    Step(10);
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
    StopSystem();
  }
}

TEST_F(PatternSoundFiles, PreviewsStartedQuicklyAllEndAndLeaveNothing) {
  ASSERT_TRUE(StartSystem());
  const std::string path = Write("wood.XA", KVFloorSoundFile(0));
  const std::string longPath = Write("lino.XA", LongPreview());
  // More starts than the library has stream slots: those past them are refused, none stays.
  for (int i = 0; i < 40; ++i) {
    PlaySoundFile((i % 3 ? path : longPath).c_str());
    if (i % 4 == 0) Step();
  }
  EXPECT_LE(OpenLibraryStreams(), 30);
  Step(400);
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_EQ(OpenLibraryStreams(), 0);
  EXPECT_EQ(service->FastCount(), 1u);  // only the sound system
  // And a preview still plays afterwards.
  ASSERT_TRUE(PlaySoundFile(path.c_str()));
  Step(60);
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
}

TEST_F(PatternSoundFiles, AStreamedPreviewWhoseFileGoesOrChangesEnds) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"deleted", [](const std::string& p) { fs::remove(p); }},
      {"truncated in place", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }},
      {"rewritten in place with text",
       [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "not a sound"; }},
      {"replaced by a new file",
       [](const std::string& p) {
         const std::string other = p + ".new";
         std::ofstream(other, std::ios::binary) << "x";
         fs::rename(other, p);
       }},
  };
  ASSERT_TRUE(StartSystem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("wood.XA", LongPreview());
    ASSERT_TRUE(PlaySoundFile(path.c_str()));
    Step(20);
    c.change(path);
    Step(400);
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
    EXPECT_EQ(OpenLibraryStreams(), 0);
    EXPECT_EQ(service->FastCount(), 1u);
  }
}

TEST_F(PatternSoundFiles, APreviewOutlivesALostDeviceAndTheLevelChanging) {
  ASSERT_TRUE(StartSystem());
  const std::string path = Write("wood.XA", LongPreview());
  ASSERT_TRUE(PlaySoundFile(path.c_str()));
  Step(10);
  system->SetVolume(0);
  service->SetUserFlag(true);
  Step(10);
  nJQDSound::JQManualSoundLoseDevice(false);
  Step(40);
  nJQDSound::JQManualSoundDeviceReturns();
  system->SetVolume(1);
  Step(400);
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_EQ(OpenLibraryStreams(), 0);
  EXPECT_EQ(service->FastCount(), 1u);
  // Lost for good while a preview plays: stopping the output ends it.
  ASSERT_TRUE(PlaySoundFile(path.c_str()));
  Step(10);
  nJQDSound::JQManualSoundLoseDevice(false);
  Step(100);
  StopSystem();
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  EXPECT_EQ(OpenLibraryStreams(), 0);
  EXPECT_EQ(service->FastCount(), 0u);
}

TEST_F(PatternSoundFiles, OneCachedSoundAskedForByTwoScreensPlaysOnOneVoice) {
  ASSERT_TRUE(StartSystem());
  cJQRefPtr<cKVSoundFileService> files(new cKVSoundFileService());
  framework.RegisterService(static_cast<cIJQSystemService*>(files.get()));
  ASSERT_TRUE(files->Start());
  {
    cJQRefPtr<cKVSoundVoice> voice = VoiceOn(Wave(1, 16, 22050, Flat16(22050, 9000)));  // half a second
    ASSERT_TRUE(files->CacheVoice(5, 6, voice.get()));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Both ask while it plays: the same voice starts again, one tick place.
    ASSERT_TRUE(files->PlaySound(5, 6));
    Step(5);
    ASSERT_TRUE(files->PlaySound(5, 6));
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 1);
    EXPECT_EQ(OpenLibraryStreams(), 1);
    EXPECT_EQ(service->FastCount(), 2u);
    std::vector<int16_t> played = Step(100);
    int peak = 0;
    for (int16_t v : played) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(OpenLibraryStreams(), 0);
    EXPECT_EQ(service->FastCount(), 1u);
    Step(60);  // the playing list lets go of one entry a slow tick
    EXPECT_EQ(files->PlayingCount(), 0u);
    // The output stops and comes back between the rounds; the cached voice plays again.
    ASSERT_TRUE(files->PlaySound(5, 6));
    StopSystem();
    EXPECT_EQ(OpenLibraryStreams(), 0);
    ASSERT_TRUE(StartSystem());
  }
  files->Stop();
  framework.UnregisterService(static_cast<cIJQSystemService*>(files.get()));
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
}

// The same on the null device in real time: the library's mixer thread and the audio
// service's timer thread run while previews start, the output stops and starts again under
// them, and the program stops with previews playing.
class PatternSoundFilesLive : public AudioFixture {
 protected:
  void SetUp() override {
    nJQSound::JQSoundLibResetForTests();
    nJQDSound::JQForgetSoundBackendChoice();
    ASSERT_TRUE(nJQDSound::JQSelectSoundBackend("null"));
    nJQSound::JQSoundLibSetManualPasses(false);
    AudioFixture::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(KVGetSoundSystemDirector());
    StartService(false);
    KVGetAudioDirector()->OnStart(nullptr);
    dir = fs::temp_directory_path() / ("kvsoundlive-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    StopSystem();
    AudioFixture::TearDown();
    nJQSound::JQSoundLibResetForTests();
    nJQDSound::JQForgetSoundBackendChoice();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool StartSystem() {
    system = new cKVSoundSystem();
    system->AddRef();
    framework.RegisterService(static_cast<cIJQSystemService*>(system));
    return system->Start() && system->IsRunning();
  }
  void StopSystem() {
    if (!system) return;
    system->Stop();
    framework.UnregisterService(static_cast<cIJQSystemService*>(system));
    system->Release();
    system = nullptr;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }
  // Generous: a loaded machine can hold the mixer thread back for seconds.
  static bool WaitForNoVoice() {
    for (int i = 0; i < 2000; ++i) {
      if (cKVSoundVoice::LiveVoiceCount() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  cKVSoundSystem* system = nullptr;
  fs::path dir;
};

TEST_F(PatternSoundFilesLive, PreviewsStartedAndCutUnderTheRunningThreadsLeaveNothing) {
  const std::string shortPath = Write("wood.XA", KVFloorSoundFile(0));
  const std::string longPath = Write("lino.XA", LongPreview());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(StartSystem());
    for (int i = 0; i < 12; ++i) {
      EXPECT_TRUE(PlaySoundFile((i % 2 ? shortPath : longPath).c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(cKVSoundVoice::LiveVoiceCount(), 0);
    // The output goes while they play.
    StopSystem();
    EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
    EXPECT_EQ(OpenLibraryStreams(), 0);
  }
  // Short previews end by themselves.
  ASSERT_TRUE(StartSystem());
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(PlaySoundFile(shortPath.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WaitForNoVoice());
  EXPECT_EQ(OpenLibraryStreams(), 0);
  // Two threads start previews at the same time.
  {
    std::atomic<int> started{0};
    auto starter = [&] {
      for (int i = 0; i < 6; ++i)
        if (PlaySoundFile(shortPath.c_str())) ++started;
    };
    std::thread other(starter);
    starter();
    other.join();
    EXPECT_EQ(started.load(), 12);
  }
  EXPECT_TRUE(WaitForNoVoice());
  EXPECT_EQ(OpenLibraryStreams(), 0);
  // The program stops with long previews playing.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(PlaySoundFile(longPath.c_str()));
  service->Stop();
  EXPECT_EQ(cKVSoundVoice::LiveVoiceCount(), 0);
  StopSystem();
  EXPECT_EQ(OpenLibraryStreams(), 0);
}

}  // namespace nKVSoundFileTest
