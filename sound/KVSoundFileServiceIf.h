#pragma once
// The sound-file service's interface (service kServiceIdSoundFile, interface
// kIIDSoundFileService): sounds named by a pair (id, instance) turned into
// voices through a cache and registered providers, played at the service's
// level; aliases; sources and stream handlers that open sound streams. The
// sound command handler calls it; the service class implements it.
#include "framework/core/JQSystemService.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/KVSoundVoiceIf.h"

constexpr uint32 kIIDSoundVoiceProvider = 0x3AF9866F;
constexpr uint32 kIIDSoundSource = 0x9B75709E;
constexpr sint32 kSoundFileServicePriority = 499998;

// Makes voices the service does not have cached: true, *out holding the
// interface `iid` with one reference, when it made one for the pair.
class cIKVSoundVoiceProvider : public cIJQUnknown {
 public:
  virtual bool MakeVoice(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) = 0;

 protected:
  ~cIKVSoundVoiceProvider() = default;
};

// Opens sound streams for a pair: true, *out holding the stream's interface
// `iid` with one reference. The group operations are the resource source's
// (a source without groups answers false).
class cIKVSoundSource : public cIJQUnknown {
 public:
  virtual bool OpenStream(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) = 0;
  virtual bool AddGroup(uint32, const char*) { return false; }
  virtual bool RemoveGroup(uint32) { return false; }

 protected:
  ~cIKVSoundSource() = default;
};

class cIKVSoundFileService : public cIJQUnknown {
 public:
  virtual bool GetResource(const cJQResourceKey& key, uint32 iid, void** out) = 0;
  // The volume (0..1024) PlaySound uses.
  virtual void SetLevel(sint32 level) = 0;
  virtual sint32 GetLevel() = 0;
  // 0 when the alias is unknown.
  virtual uint32 GetAliasId(uint32 alias) = 0;
  virtual bool SetAlias(uint32 alias, uint32 id, uint32 instance) = 0;
  virtual bool SetWord1(uint32 value) = 0;
  virtual bool GetWord1(uint32* out) = 0;
  virtual bool SetWord2(uint32 value) = 0;
  virtual bool GetWord2(uint32* out) = 0;
  virtual bool CacheVoice(uint32 id, uint32 instance, cIKVSoundVoice* voice) = 0;
  virtual bool UncacheVoice(uint32 id, uint32 instance) = 0;
  virtual bool UncacheVoiceObject(cIKVSoundVoice* voice) = 0;
  virtual bool AddProvider(cIJQUnknown* provider) = 0;
  virtual bool RemoveProvider(cIJQUnknown* provider) = 0;
  virtual bool GetVoiceByName(const char* name, uint32 a, uint32 b, uint32 iid, void** out) = 0;
  virtual bool GetVoice(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) = 0;
  virtual bool PlaySound(uint32 id, uint32 instance) = 0;
  virtual bool PlaySoundAt(uint32 id, uint32 instance, sint32 volume) = 0;
  virtual bool PlayAlias(uint32 alias, uint32 unused) = 0;
  virtual bool PlayAliasAt(uint32 alias, sint32 volume) = 0;
  virtual bool TrackPlaying(cIKVSoundVoice* voice) = 0;
  virtual bool OpenStream(uint32 id, uint32 instance, uint32 a, uint32 b, uint32 iid, void** out) = 0;
  virtual bool AddSource(cIJQUnknown* source, uint32 key) = 0;
  virtual bool RemoveSourceKey(uint32 key) = 0;
  virtual bool RemoveSource(cIJQUnknown* source) = 0;
  virtual bool QuerySource(uint32 key, uint32 iid, void** out) = 0;
  virtual bool SetStreamHandler(uint32 id, uint32 instance, cIJQUnknown* handler) = 0;
  virtual bool RemoveStreamHandler(uint32 id, uint32 instance) = 0;
  virtual bool RemoveStreamHandlerObject(cIJQUnknown* handler) = 0;

 protected:
  ~cIKVSoundFileService() = default;
};
