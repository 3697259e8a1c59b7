/*
 * Connects the audio module to the framework. The constructor registers the factories in kClasses,
 * which OnStart needs when it asks the COM object to create services by class id. OnStart also
 * attaches the hooks through which PostAppInit and PreAppShutdown are later reached.
 */
#include "sound/KVAudioDirector.h"

#include "framework/util/KVAudioServiceIf.h"
#include "sound/KVAudioService.h"
#include "sound/KVSoundFileService.h"
#include "sound/KVSoundHandlers.h"
#include "sound/KVSoundReaders.h"
#include "sound/KVSoundRequest.h"
#include "sound/KVSoundSettings.h"

namespace {

// Classes hands out every row here, registered or not.
const sKVAudioClassEntry kClasses[] = {
    {kClsidKVAudioService, "cKVAudioService", &KVNewAudioServiceObject},
    {kClsidKVSoundFileService, "cKVSoundFileService", &KVNewSoundFileServiceObject},
    {kClsidKVSoundResourceSource, "cKVSoundResourceSource", &KVNewSoundResourceSourceObject},
    {kCLSIDKVXAFileReader, "cKVXAFileReader", &KVNewXAFileReaderObject},
    {kCLSIDKVWaveFileReader, "cKVWaveFileReader", &KVNewWaveFileReaderObject},
    {kClsidKVSoundSettings, "cKVSoundSettings", &KVNewSoundSettingsObject},
    {kClsidKVSoundCommandHandler, "cKVSoundCommandHandler", &KVNewSoundCommandHandlerObject},
    {kClsidKVSoundHandlerRegistry, "cKVSoundHandlerRegistry", &KVNewSoundHandlerRegistryObject},
    {kClsidKVSoundRequest, "cKVSoundRequest", &KVNewSoundRequestObject},
};

}  // namespace

cKVAudioDirector::cKVAudioDirector() {
  // A row with a null factory is skipped, so this director offers no way to create its class.
  for (const sKVAudioClassEntry& entry : kClasses)
    if (entry.factory) RegisterClass(entry.clsid, entry.factory);
}

const sKVAudioClassEntry* cKVAudioDirector::Classes(uint32* count) {
  if (count) *count = uint32(sizeof(kClasses) / sizeof(kClasses[0]));
  return kClasses;
}

namespace {

// The record readers for modules before this one (the pattern screens' sound files).
cIKVSoundStream* MakeRecordReader(sint32 kind) {
  // A kind other than these two gives null, which the caller must expect.
  if (kind == kKVRecordReaderXA) return KVCreateXARecordDecoder();
  if (kind == kKVRecordReaderPCM) return KVCreateRecordWaveReader();
  return nullptr;
}

}  // namespace

bool cKVAudioDirector::OnStart(cIJQCOM* com) {
  // Done before the early return below, so the record readers are available even when com is null.
  KVSetRecordReaderMaker(&MakeRecordReader);
  cIJQFrameWork* framework = com ? com->GetFrameWork() : nullptr;
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->AttachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  if (!com) return true;
  for (uint32 clsid : {kClsidKVAudioService, kClsidKVSoundFileService}) {
    cJQRefPtr<cIJQSystemService> service;
    // A service that can't be made is passed over and the other is still tried.
    if (!com->CreateObject(clsid, kIIDJQSystemService, service.AsOutVoid()) || !service) continue;
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

bool cKVAudioDirector::PostAppInit() {
  if (cIKVAudioService* audio = JQGetAudioService())
    if (cIKVSoundSettings* settings = audio->GetSoundSettings()) settings->Load(kSoundSettingsDefaultTable);
  return true;
}

bool cKVAudioDirector::PreAppShutdown() {
  if (cIKVAudioService* audio = JQGetAudioService()) audio->DisableTicking();
  return true;
}

cKVAudioDirector* KVGetAudioDirector() {
  // Never deleted, so no destructor runs during static teardown. C++ makes the first
  // initialisation happen once even when several threads call.
  static cKVAudioDirector* director = new cKVAudioDirector();
  return director;
}
