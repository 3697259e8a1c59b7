/*
 * Turns sound pairs into voices and streams, and plays them. A play request ends in PlaySoundAt,
 * which takes a voice from the cache or, through GetVoice, from the providers, lists it as playing
 * and starts it; Update, called by the audio service, later takes finished voices off that list.
 * OpenStream works alike, with a handler for the pair coming before the sources. The resource
 * source is one such source and reads package records through a chain of readers. Start must have
 * run before GetVoice can succeed, since it needs the audio service.
 */
#include "sound/KVSoundFileService.h"

#include <algorithm>

#include "framework/core/JQCOM.h"
#include "framework/core/JQNumber.h"
#include "framework/util/JQHash.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistLoadQueue.h"
#include "sound/KVSoundReaders.h"

namespace {

// The interface `iid` of an object with a reference, or null.
template <class T>
cJQRefPtr<T> Query(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> out;
  T* p = nullptr;
  if (object && object->QueryInterface(iid, reinterpret_cast<void**>(&p)) && p) out.Attach(p);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The service

cKVSoundFileService::cKVSoundFileService() : cJQSystemService(kServiceIdSoundFile, kSoundFileServicePriority) {}

cKVSoundFileService::~cKVSoundFileService() { Stop(); }

bool cKVSoundFileService::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSoundFileService) {
    *out = static_cast<cIKVSoundFileService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cKVSoundFileService::Start() {
  cJQServicePtr<cIKVAudioService> audio(kServiceIdAudio, kIIDAudioService);
  cJQServicePtr<cIJQUnknown> resources(kServiceIdResourceManager, kIIDJQResourceManager);
  {
    cJQLockHolder hold(mLock);
    // Testing and setting mbStarted under one lock lets a single caller through: a second Start
    // returns true here and does not register with the audio service again.
    if (mbStarted) return true;
    if (!audio) return false;
    mbStarted = true;
    mAudio = audio.get();
    // This may be null: Start still succeeds, and GetResource then answers false.
    mResources = resources.get();
    SetRunning(true);
  }
  // The audio service ticks its lists under its own locks and calls Update,
  // which takes the service lock: its locks are never taken under this one.
  audio->AddUpdatable(static_cast<cIKVSoundUpdatable*>(this), kSoundTickSlow);
  return true;
}

// Each held member is moved into a local, and locals are destroyed in reverse order of
// declaration. The audio service is declared first and so goes last, after the voices and
// providers. The level and the two words keep their values for a later Start.
bool cKVSoundFileService::Stop() {
  // What the lists held goes after the lock (a voice's last Release may take
  // the audio service's locks).
  cJQRefPtr<cIKVAudioService> audio;
  cJQRefPtr<cIJQUnknown> resources;
  std::map<tPair, cJQRefPtr<cIKVSoundVoice>> cache;
  std::vector<cJQRefPtr<cIKVSoundVoiceProvider>> providers;
  std::vector<cJQRefPtr<cIKVSoundVoice>> playing;
  std::map<uint32, cJQRefPtr<cIKVSoundSource>> sources;
  std::map<tPair, cJQRefPtr<cIJQUnknown>> handlers;
  {
    cJQLockHolder hold(mLock);
    audio = std::move(mAudio);
    resources = std::move(mResources);
    cache.swap(mCache);
    providers.swap(mProviders);
    playing.swap(mPlaying);
    sources.swap(mSources);
    handlers.swap(mHandlers);
    mAliases.clear();
    mbStarted = false;
    SetRunning(false);
  }
  // The audio service ticks (and holds) the service until it is taken off.
  if (audio) audio->RemoveUpdatable(static_cast<cIKVSoundUpdatable*>(this));
  return true;
}

cIKVAudioService* cKVSoundFileService::Audio() {
  cJQLockHolder hold(mLock);
  return mAudio.get();
}

bool cKVSoundFileService::IsStarted() {
  cJQLockHolder hold(mLock);
  return mbStarted;
}

size_t cKVSoundFileService::PlayingCount() {
  cJQLockHolder hold(mLock);
  return mPlaying.size();
}

size_t cKVSoundFileService::ProviderCount() {
  cJQLockHolder hold(mLock);
  return mProviders.size();
}

cIKVSoundVoiceProvider* cKVSoundFileService::ProviderAt(size_t index) {
  cJQLockHolder hold(mLock);
  return index < mProviders.size() ? mProviders[index].get() : nullptr;
}

// ---- Resources, level, aliases, words -------------------------------------------------------

bool cKVSoundFileService::GetResource(const cJQResourceKey& key, uint32 iid, void** out) {
  cJQRefPtr<cIJQResourceManager> manager;
  {
    cJQLockHolder hold(mLock);
    // Query adds its own reference, so the manager stays alive through the unlocked call below
    // even when Stop drops mResources meanwhile.
    manager = Query<cIJQResourceManager>(mResources.get(), kIIDJQResourceManager);
  }
  return manager && manager->GetResource(key, iid, out);
}

void cKVSoundFileService::SetLevel(sint32 level) {
  cJQLockHolder hold(mLock);
  mnLevel = level;
}

sint32 cKVSoundFileService::GetLevel() {
  cJQLockHolder hold(mLock);
  return mnLevel;
}

uint32 cKVSoundFileService::GetAliasId(uint32 alias) {
  cJQLockHolder hold(mLock);
  auto it = mAliases.find(alias);
  // Only the id half is returned. An alias set to id 0 therefore reads the same as an unknown one.
  return it == mAliases.end() ? 0 : it->second.first;
}

bool cKVSoundFileService::SetAlias(uint32 alias, uint32 id, uint32 instance) {
  cJQLockHolder hold(mLock);
  mAliases[alias] = {id, instance};
  return true;
}

bool cKVSoundFileService::SetWord1(uint32 value) {
  cJQLockHolder hold(mLock);
  mnWord1 = value;
  return true;
}

bool cKVSoundFileService::GetWord1(uint32* out) {
  cJQLockHolder hold(mLock);
  if (out) *out = mnWord1;
  return true;
}

bool cKVSoundFileService::SetWord2(uint32 value) {
  cJQLockHolder hold(mLock);
  mnWord2 = value;
  return true;
}

bool cKVSoundFileService::GetWord2(uint32* out) {
  cJQLockHolder hold(mLock);
  if (out) *out = mnWord2;
  return true;
}

// ---- The voice cache and the providers ------------------------------------------------------

bool cKVSoundFileService::CacheVoice(uint32 id, uint32 instance, cIKVSoundVoice* voice) {
  if (!voice) return false;
  cJQLockHolder hold(mLock);
  // emplace leaves an existing entry alone: a second voice for the same pair is refused with
  // false, and UncacheVoice has to run first to replace it.
  return mCache.emplace(tPair{id, instance}, cJQRefPtr<cIKVSoundVoice>(voice)).second;
}

bool cKVSoundFileService::UncacheVoice(uint32 id, uint32 instance) {
  // Declared before the lock holder, so it is destroyed after it: the voice's reference, perhaps
  // the last, is let go once mLock is free. The other removal methods rely on the same order of
  // declarations.
  cJQRefPtr<cIKVSoundVoice> dropped;
  cJQLockHolder hold(mLock);
  auto it = mCache.find({id, instance});
  if (it == mCache.end()) return false;
  dropped = std::move(it->second);
  mCache.erase(it);
  return true;
}

bool cKVSoundFileService::UncacheVoiceObject(cIKVSoundVoice* voice) {
  cJQRefPtr<cIKVSoundVoice> dropped;
  cJQLockHolder hold(mLock);
  for (auto it = mCache.begin(); it != mCache.end(); ++it) {
    if (it->second.get() != voice) continue;
    dropped = std::move(it->second);
    mCache.erase(it);
    return true;
  }
  return false;
}

bool cKVSoundFileService::AddProvider(cIJQUnknown* provider) {
  cJQRefPtr<cIKVSoundVoiceProvider> p = Query<cIKVSoundVoiceProvider>(provider, kIIDSoundVoiceProvider);
  if (!p) return false;
  cJQLockHolder hold(mLock);
  // Adding a provider again moves it to the front instead of listing it twice: with [A, B, C],
  // adding C gives [C, A, B]. p holds a reference, so the erase cannot destroy the provider under
  // the lock.
  auto it = std::find(mProviders.begin(), mProviders.end(), p);
  if (it != mProviders.end()) mProviders.erase(it);
  mProviders.insert(mProviders.begin(), p);
  return true;
}

bool cKVSoundFileService::RemoveProvider(cIJQUnknown* provider) {
  cJQRefPtr<cIKVSoundVoiceProvider> p = Query<cIKVSoundVoiceProvider>(provider, kIIDSoundVoiceProvider);
  if (!p) return false;
  cJQRefPtr<cIKVSoundVoiceProvider> dropped;
  cJQLockHolder hold(mLock);
  auto it = std::find(mProviders.begin(), mProviders.end(), p);
  if (it == mProviders.end()) return false;
  dropped = std::move(*it);
  mProviders.erase(it);
  return true;
}

std::pair<uint32, uint32> cKVSoundFileService::PairOfName(const char* name) {
  if (!name) name = "";
  // The top byte is set over a 24-bit hash, so a hash of 0x123456 gives the id 0xFF123456. A null
  // name hashes as the empty string.
  return {HashStringCRC24(name, false) | 0xFF000000u, HashStringCRC32(name, true)};
}

bool cKVSoundFileService::GetVoiceByName(const char* name, uint32 a, uint32 b, uint32 iid, void** out) {
  const tPair pair = PairOfName(name);
  return GetVoice(pair.first, pair.second, a, b, iid, out);
}

bool cKVSoundFileService::GetVoice(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) {
  cIKVAudioService* audio = Audio();
  // No sound output: nothing to make a voice for.
  if (!audio || audio->GetSoundSystemCount() == 0) return false;
  cJQRefPtr<cIKVSoundVoice> cached;
  std::vector<cJQRefPtr<cIKVSoundVoiceProvider>> providers;
  {
    cJQLockHolder hold(mLock);
    // A cached voice settles the request: if it lacks the interface iid the call fails, and no
    // provider is asked.
    auto it = mCache.find({id, instance});
    if (it != mCache.end())
      cached = it->second;
    else
      providers = mProviders;
    ++mnProviderWalks;
  }
  bool made = false;
  if (cached) {
    made = cached->QueryInterface(iid, out);
  } else {
    // The walk stops at the first provider that makes the voice. The result is not cached here, so
    // the next request for this pair asks the providers again unless CacheVoice was called.
    for (const auto& provider : providers)
      if ((made = provider->MakeVoice(id, instance, a, b, iid, out))) break;
  }
  cJQLockHolder hold(mLock);
  --mnProviderWalks;
  return made;
}

// ---- Playing ----------------------------------------------------------------------------------

bool cKVSoundFileService::PlaySound(uint32 id, uint32 instance) { return PlaySoundAt(id, instance, GetLevel()); }

bool cKVSoundFileService::PlaySoundAt(uint32 id, uint32 instance, sint32 volume) {
  cJQRefPtr<cIKVSoundVoice> voice;
  {
    cJQLockHolder hold(mLock);
    auto it = mCache.find({id, instance});
    if (it != mCache.end()) voice = it->second;
  }
  if (!voice) {
    cIKVSoundVoice* made = nullptr;
    if (!GetVoice(id, instance, 0, 0, kIIDSoundVoice, reinterpret_cast<void**>(&made)) || !made) return false;
    voice.Attach(made);
  }
  // The playing list takes its reference before Play, because the local one ends with this method
  // and may be the last for a voice that is not cached. If Play fails, the entry stays until
  // Update finds it not playing. A voice played twice has two entries.
  TrackPlaying(voice.get());
  return voice->Play(volume, false, 1);
}

bool cKVSoundFileService::PlayAlias(uint32 alias, uint32) { return PlayAliasAt(alias, GetLevel()); }

bool cKVSoundFileService::PlayAliasAt(uint32 alias, sint32 volume) {
  tPair pair{0, 0};
  {
    cJQLockHolder hold(mLock);
    auto it = mAliases.find(alias);
    // An unknown alias leaves the pair at {0, 0}, which is then looked up and played like any
    // other pair.
    if (it != mAliases.end()) pair = it->second;
  }
  return PlaySoundAt(pair.first, pair.second, volume);
}

bool cKVSoundFileService::TrackPlaying(cIKVSoundVoice* voice) {
  if (!voice) return false;
  cJQLockHolder hold(mLock);
  mPlaying.emplace_back(voice);
  return true;
}

bool cKVSoundFileService::Update(sint32) {
  cJQRefPtr<cIKVSoundVoice> first;
  {
    cJQLockHolder hold(mLock);
    if (mPlaying.empty()) return true;
    // Only the front is examined. With [A, B], B finished and A still playing, nothing is removed;
    // once A ends, one tick drops A and a later one B. At 250 ms a tick, clearing 8 finished
    // voices takes about 2 seconds.
    first = mPlaying.front();
    ++mnPlayingWalks;
  }
  // Asked outside the lock: the voice takes the library's lock.
  const bool playing = first->IsPlaying();
  cJQRefPtr<cIKVSoundVoice> dropped;
  cJQLockHolder hold(mLock);
  --mnPlayingWalks;
  // The list may have changed while unlocked, for instance emptied by Stop, so the front is
  // compared again before it is erased. first still holds a reference, so the comparison cannot
  // match a new voice at a reused address.
  if (!playing && !mPlaying.empty() && mPlaying.front() == first) {
    dropped = std::move(mPlaying.front());
    mPlaying.erase(mPlaying.begin());
  }
  return true;
}

// ---- Streams: handlers and sources ----------------------------------------------------------

bool cKVSoundFileService::OpenStream(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) {
  cJQRefPtr<cIJQUnknown> handler;
  std::vector<cJQRefPtr<cIKVSoundSource>> sources;
  {
    cJQLockHolder hold(mLock);
    auto it = mHandlers.find({id, instance});
    // A handler for the exact pair comes before all sources, and if it lacks iid the open fails
    // without trying them.
    if (it != mHandlers.end()) {
      handler = it->second;
    } else {
      sources.reserve(mSources.size());
      // The map gives ascending keys, so a source with key 1 is asked before one with key 5.
      for (const auto& entry : mSources) sources.push_back(entry.second);
    }
    ++mnSourceWalks;
  }
  bool opened = false;
  if (handler) {
    opened = handler->QueryInterface(iid, out);
  } else {
    for (const auto& source : sources)
      if ((opened = source->OpenStream(id, instance, a, b, iid, out))) break;
  }
  cJQLockHolder hold(mLock);
  --mnSourceWalks;
  return opened;
}

bool cKVSoundFileService::AddSource(cIJQUnknown* source, uint32 key) {
  cJQRefPtr<cIKVSoundSource> s = Query<cIKVSoundSource>(source, kIIDSoundSource);
  if (!s) return false;
  cJQRefPtr<cIKVSoundSource> dropped;
  cJQLockHolder hold(mLock);
  cJQRefPtr<cIKVSoundSource>& slot = mSources[key];
  dropped = std::move(slot);
  slot = std::move(s);
  return true;
}

bool cKVSoundFileService::RemoveSourceKey(uint32 key) {
  cJQRefPtr<cIKVSoundSource> dropped;
  cJQLockHolder hold(mLock);
  auto it = mSources.find(key);
  if (it == mSources.end()) return false;
  dropped = std::move(it->second);
  mSources.erase(it);
  return true;
}

bool cKVSoundFileService::RemoveSource(cIJQUnknown* source) {
  cJQRefPtr<cIKVSoundSource> s = Query<cIKVSoundSource>(source, kIIDSoundSource);
  if (!s) return false;
  cJQRefPtr<cIKVSoundSource> dropped;
  cJQLockHolder hold(mLock);
  for (auto it = mSources.begin(); it != mSources.end(); ++it) {
    if (it->second != s) continue;
    dropped = std::move(it->second);
    mSources.erase(it);
    return true;
  }
  return false;
}

bool cKVSoundFileService::QuerySource(uint32 key, uint32 iid, void** out) {
  cJQRefPtr<cIKVSoundSource> source;
  {
    cJQLockHolder hold(mLock);
    auto it = mSources.find(key);
    if (it == mSources.end()) return false;
    source = it->second;
  }
  return source->QueryInterface(iid, out);
}

bool cKVSoundFileService::SetStreamHandler(uint32 id, uint32 instance, cIJQUnknown* handler) {
  if (!handler) return false;
  cJQLockHolder hold(mLock);
  return mHandlers.emplace(tPair{id, instance}, cJQRefPtr<cIJQUnknown>(handler)).second;
}

bool cKVSoundFileService::RemoveStreamHandler(uint32 id, uint32 instance) {
  cJQRefPtr<cIJQUnknown> dropped;
  cJQLockHolder hold(mLock);
  auto it = mHandlers.find({id, instance});
  if (it == mHandlers.end()) return false;
  dropped = std::move(it->second);
  mHandlers.erase(it);
  return true;
}

bool cKVSoundFileService::RemoveStreamHandlerObject(cIJQUnknown* handler) {
  cJQRefPtr<cIJQUnknown> dropped;
  cJQLockHolder hold(mLock);
  for (auto it = mHandlers.begin(); it != mHandlers.end(); ++it) {
    // Handlers are compared by raw pointer, so the caller has to pass the same interface pointer
    // it registered. RemoveSource instead queries the source interface first, as AddSource does,
    // and so can be given another interface of the same object.
    if (it->second.get() != handler) continue;
    dropped = std::move(it->second);
    mHandlers.erase(it);
    return true;
  }
  return false;
}

// The object has more than one cIJQUnknown base, so the cast through cIJQSystemService picks which
// one is returned.
cIJQUnknown* KVNewSoundFileServiceObject() { return static_cast<cIJQSystemService*>(new cKVSoundFileService()); }

// ---------------------------------------------------------------------------
// The reader chain and the resource source

cIKVSoundStream* KVOpenSoundRecordStream(cJQDBRecordStream* record) {
  if (!record) return nullptr;
  cIJQCOM* com = JQCOMInstance();
  // The order decides when several readers would accept the record: the first one wins. A step
  // that creates no reader is passed over.
  for (int step = 0; step < 5; ++step) {
    cIKVSoundStream* reader = nullptr;
    switch (step) {
      case 0:
      case 1:
        if (!com || !com->CreateObject(step == 0 ? kClsidKVSoundStreamFirst : kClsidSoundStreamDecoder,
                                       kIIDSoundStream, reinterpret_cast<void**>(&reader)))
          reader = nullptr;
        break;
      case 2: reader = KVCreateXARecordDecoder(); break;
      case 3: reader = KVCreateRecordWaveReader(); break;
      default: reader = KVCreateUtmDecoder(); break;
    }
    if (!reader) continue;
    reader->SetSource(record);
    if (reader->IsValid()) return reader;
    reader->SetSource(nullptr);
    reader->Release();
  }
  return nullptr;
}

namespace {

// The record's bytes in a memory record (one reference for the caller), or
// null when they cannot be read whole.
cKVRawRecordStream* CopyRecord(cJQDBRecordStream& record) {
  const uint32 size = record.GetSize();
  if (size == 0xFFFFFFFFu || !record.SeekTo(0)) return nullptr;
  auto* copy = new cKVRawRecordStream(*record.GetKey(), size, size, false);
  // The caller's reference is added at once, so that the Release after a failed read destroys the
  // copy. A record of size 0 skips the read and yields an empty copy.
  copy->AddRef();
  if (size && !record.ReadBytes(copy->GetBuffer(), size)) {
    copy->Release();
    return nullptr;
  }
  return copy;
}

}  // namespace

bool cKVSoundResourceSource::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDSoundSource)) return false;
  *out = static_cast<cIKVSoundSource*>(this);
  AddRef();
  return true;
}

uint32 cKVSoundResourceSource::Release() {
  const uint32 left = --mnRefs;
  if (left == 0) delete this;
  return left;
}

bool cKVSoundResourceSource::OpenStream(uint32 instance, uint32 instanceHigh, uint32, uint32, uint32 iid,
                                        void** out) {
  cJQServicePtr<cIJQResourceManager> manager(kServiceIdResourceManager, kIIDJQResourceManager);
  if (!manager) return false;
  // Groups returns a copy, so the group list can change during this walk and mLock is not held
  // while records are read.
  for (uint32 group : Groups()) {
    // The service's id becomes the key's instance and its instance the high half: opening
    // (0xFF123456, 0x9ABC) with groups [1, 2] looks for {kTypeSoundRecord, 1, 0xFF123456, 0x9ABC}
    // and then for the same key in group 2.
    const cJQResourceKey key{kTypeSoundRecord, group, instance, instanceHigh};
    if (!manager->IsResourceInSegments(key)) continue;
    cJQDBRecord* opened = nullptr;
    if (!manager->OpenResourceRecord(key, &opened, false) || !opened) continue;
    // The readers get a copy: the package's record is closed at once, so no
    // stream handed out keeps a record of the segment open.
    cJQRefPtr<cKVRawRecordStream> copy;
    cJQDBRecordStream* stream = nullptr;
    if (opened->QueryInterface(kIIDJQDBRecordStream, reinterpret_cast<void**>(&stream)) && stream) {
      copy.Attach(CopyRecord(*stream));
      stream->Release();
    }
    manager->CloseResourceRecord(key, opened);
    if (!copy) continue;
    cJQRefPtr<cIKVSoundStream> reader;
    reader.Attach(KVOpenSoundRecordStream(copy.get()));
    // The first accepted reader decides: if it lacks iid, false is returned and later groups are
    // not tried.
    if (reader) return reader->QueryInterface(iid, out);
  }
  return false;
}

bool cKVSoundResourceSource::AddGroup(uint32 oldGroup, const char* text) {
  const uint32 group = JQParseUint32(text ? text : "");
  cJQLockHolder hold(mLock);
  // The new group goes to the end and is searched last: groups [5, 7, 9] with oldGroup 7 and text
  // "0x10" become [5, 9, 16]. If oldGroup is absent the number is just appended, and a group
  // already listed is listed again.
  auto it = std::find(mGroups.begin(), mGroups.end(), oldGroup);
  if (it != mGroups.end()) mGroups.erase(it);
  mGroups.push_back(group);
  return true;
}

bool cKVSoundResourceSource::RemoveGroup(uint32 group) {
  cJQLockHolder hold(mLock);
  auto it = std::find(mGroups.begin(), mGroups.end(), group);
  if (it == mGroups.end()) return false;
  mGroups.erase(it);
  return true;
}

std::vector<uint32> cKVSoundResourceSource::Groups() {
  cJQLockHolder hold(mLock);
  return mGroups;
}

// mnRefs starts at 0, so the new object carries no reference yet and the receiver's AddRef makes
// the first.
cIJQUnknown* KVNewSoundResourceSourceObject() { return static_cast<cIKVSoundSource*>(new cKVSoundResourceSource()); }
