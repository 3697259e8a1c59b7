#pragma once
// The sound-file service: sounds named by a pair (id, instance) turned into
// voices through a cache and registered providers, played at the service's
// level and dropped (one per 250 ms tick) once they have stopped; aliases;
// sources and stream handlers that open sound streams for a pair. And the
// sound resource source, which opens sound records of the program's packages
// and wraps them in the first stream reader that accepts them.
//
// Threads: the caller's thread for every slot, the audio service's timer
// thread for Update; the service lock serialises them. The walks over
// providers, sources and the playing list run over a copy of the list that
// holds a reference to every element, and no provider, source or voice is
// called under the service lock: a callee may change the lists, or call the
// service, without breaking the walk.
#include <map>
#include <utility>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/util/KVAudioServiceIf.h"
#include "framework/util/KVSoundStreamIf.h"
#include "sound/KVSoundFileServiceIf.h"

class cJQDBRecordStream;

constexpr uint32 kClsidKVSoundResourceSource = 0xDC1F73D6;
// The type of sound records in packages.
constexpr uint32 kTypeSoundRecord = 0x2026960B;
// Stream classes the resource source tries before its own readers; no module
// of this program registers them (creation fails and the next is tried).
constexpr uint32 kClsidKVSoundStreamFirst = 0x6D4DF5BF;

class cKVSoundFileService final : public cJQSystemService, public cIKVSoundFileService, public cIKVSoundUpdatable {
 public:
  cKVSoundFileService();
  ~cKVSoundFileService() override;

  // Answers the system-service and sound-file interfaces (not the updatable).
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // -- System service. Start (once): the audio service is fetched and held,
  // the service is ticked by it every 250 ms, and the resource manager is
  // fetched; false without the audio service (nothing held). Stop lets go of
  // everything.
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }

  // -- cIKVSoundFileService.
  bool GetResource(const cJQResourceKey& key, uint32 iid, void** out) override;
  void SetLevel(sint32 level) override;
  sint32 GetLevel() override;
  uint32 GetAliasId(uint32 alias) override;
  bool SetAlias(uint32 alias, uint32 id, uint32 instance) override;
  bool SetWord1(uint32 value) override;
  bool GetWord1(uint32* out) override;
  bool SetWord2(uint32 value) override;
  bool GetWord2(uint32* out) override;
  bool CacheVoice(uint32 id, uint32 instance, cIKVSoundVoice* voice) override;
  bool UncacheVoice(uint32 id, uint32 instance) override;
  bool UncacheVoiceObject(cIKVSoundVoice* voice) override;
  bool AddProvider(cIJQUnknown* provider) override;
  bool RemoveProvider(cIJQUnknown* provider) override;
  bool GetVoiceByName(const char* name, uint32 a, uint32 b, uint32 iid, void** out) override;
  bool GetVoice(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) override;
  bool PlaySound(uint32 id, uint32 instance) override;
  bool PlaySoundAt(uint32 id, uint32 instance, sint32 volume) override;
  bool PlayAlias(uint32 alias, uint32 unused) override;
  bool PlayAliasAt(uint32 alias, sint32 volume) override;
  bool TrackPlaying(cIKVSoundVoice* voice) override;
  bool OpenStream(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) override;
  bool AddSource(cIJQUnknown* source, uint32 key) override;
  bool RemoveSourceKey(uint32 key) override;
  bool RemoveSource(cIJQUnknown* source) override;
  bool QuerySource(uint32 key, uint32 iid, void** out) override;
  bool SetStreamHandler(uint32 id, uint32 instance, cIJQUnknown* handler) override;
  bool RemoveStreamHandler(uint32 id, uint32 instance) override;
  bool RemoveStreamHandlerObject(cIJQUnknown* handler) override;

  // -- cIKVSoundUpdatable: the first playing-list entry is dropped once its
  // voice no longer plays (one per tick).
  bool Update(sint32 elapsedMs) override;

  // The pair of a sound name: the CRC-24 of the name as given with the top
  // byte set, and the CRC-32 of the name lower-cased.
  static std::pair<uint32, uint32> PairOfName(const char* name);

  // For tests.
  bool IsStarted();
  size_t PlayingCount();
  size_t ProviderCount();
  cIKVSoundVoiceProvider* ProviderAt(size_t index);

 private:
  using tPair = std::pair<uint32, uint32>;
  // The audio service while started (no reference added for the caller).
  cIKVAudioService* Audio();

  cJQCriticalSection mLock;
  bool mbStarted = false;
  cJQRefPtr<cIKVAudioService> mAudio;
  cJQRefPtr<cIJQUnknown> mResources;  // the resource manager's unknown
  sint32 mnLevel = 1024;
  std::map<tPair, cJQRefPtr<cIKVSoundVoice>> mCache;
  std::map<uint32, tPair> mAliases;
  std::vector<cJQRefPtr<cIKVSoundVoiceProvider>> mProviders;  // newest first
  std::vector<cJQRefPtr<cIKVSoundVoice>> mPlaying;
  std::map<uint32, cJQRefPtr<cIKVSoundSource>> mSources;
  std::map<tPair, cJQRefPtr<cIJQUnknown>> mHandlers;
  sint32 mnProviderWalks = 0, mnPlayingWalks = 0, mnSourceWalks = 0, mnHandlerWalks = 0;
  uint32 mnWord1 = 0, mnWord2 = 0;
};

cIJQUnknown* KVNewSoundFileServiceObject();

// The sound resource source: sound records of the listed groups, by
// (instance, instance-high).
class cKVSoundResourceSource final : public cIKVSoundSource {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override;

  // For each group in order: the record {kTypeSoundRecord, group, instance,
  // instanceHigh} when a segment holds it, read into memory (the package's
  // record is closed at once) and given to the reader chain. The first
  // accepted reader is asked for iid; false when no group yields one.
  bool OpenStream(uint32 instance, uint32 instanceHigh, uint32 a, uint32 b, uint32 iid, void** out) override;
  // Removes oldGroup (its first occurrence), then appends the text's number ("0x" hexadecimal, else
  // decimal); true.
  bool AddGroup(uint32 oldGroup, const char* text) override;
  // Removes the first occurrence; false when absent.
  bool RemoveGroup(uint32 group) override;

  std::vector<uint32> Groups();

 private:
  std::atomic<uint32> mnRefs{0};
  cJQCriticalSection mLock;
  std::vector<uint32> mGroups;
};

cIJQUnknown* KVNewSoundResourceSourceObject();

// The reader chain over one record: the classes kClsidKVSoundStreamFirst and
// kClsidSoundStreamDecoder (made by class id when a module provides them),
// the XA record decoder, the record PCM reader and the UTM0 decoder. Each is
// given the record and kept when it finds it valid; one that refuses lets
// the record go and is released. The accepted reader with one reference for
// the caller, or null.
cIKVSoundStream* KVOpenSoundRecordStream(cJQDBRecordStream* record);
