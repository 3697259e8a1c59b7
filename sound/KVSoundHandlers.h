#pragma once
// Two helpers of the audio module: the sound command handler, a player that
// turns sound requests into calls of the sound-file service and the settings
// store, and the handler registry, lists of handler functions by key.
#include <map>

#include "framework/util/KVAudioServiceIf.h"
#include "sound/KVSoundFileServiceIf.h"

constexpr uint32 kClsidKVSoundCommandHandler = 0x7DC495CC;
constexpr uint32 kClsidKVSoundHandlerRegistry = 0xBDF613B4;

// Request kinds the command handler knows.
enum : uint32 {
  kSoundCommandPlay = 1,             // PlaySound(w1, w2)
  kSoundCommandStop = 2,             // the voice of (w1, w2): Stop
  kSoundCommandStopNow = 4,          // the voice of (w1, w2): StopNow
  kSoundCommandSetDefault = 0x0A35540C,
  kSoundCommandSetUint = 0x0A355411,
  kSoundCommandRemoveDefault = 0x0A355417,
  kSoundCommandLoadTable = 0xCA3553D6,
  kSoundCommandUnloadTable = 0xCA3553E7,
  kSoundCommandSetTableUint = 0xEA355407,
};

class cKVSoundCommandHandler final : public cIKVSoundPlayer {
 public:
  // Takes the audio service and the sound-file service from the framework
  // (either may be missing).
  cKVSoundCommandHandler();
  ~cKVSoundCommandHandler();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnCount.fetch_add(1) + 1; }
  uint32 Release() override;

  // Carries out the request's kind; words it needs that are not set count
  // as 0. Always false, so that a dispatch goes on to the other players.
  bool Execute(cIKVSoundRequest* request) override;

 private:
  std::atomic<uint32> mnCount{0};
  cIKVAudioService* mpAudio = nullptr;       // counted
  cIKVSoundFileService* mpFiles = nullptr;   // counted
};

class cKVSoundHandlerRegistry final : public cIKVSoundHandlerRegistry {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnCount.fetch_add(1) + 1; }
  uint32 Release() override;

  bool AddKey(uint32 key) override;
  bool RemoveKey(uint32 key) override;
  bool HasKey(uint32 key) override { return mHandlers.count(key) != 0; }
  bool AddHandler(uint32 key, tKVSoundHandler handler) override;
  // False when the key is missing.
  bool RemoveHandler(uint32 key, tKVSoundHandler handler) override;
  bool HasHandlers(uint32 key) override;
  const tKVSoundHandlerList* GetHandlers(uint32 key) override;
  bool RemoveHandlerEverywhere(tKVSoundHandler handler) override;
  // The first key, in key order, whose list holds the handler.
  bool FindKeyOf(tKVSoundHandler handler, uint32* key) override;

 private:
  std::atomic<uint32> mnCount{0};
  std::map<uint32, tKVSoundHandlerList> mHandlers;
};

cIJQUnknown* KVNewSoundCommandHandlerObject();
cIJQUnknown* KVNewSoundHandlerRegistryObject();
