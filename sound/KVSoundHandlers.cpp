/*
 * Carries out sound commands and keeps lists of handlers under numeric keys. The command handler
 * looks up the audio and sound-file services when it is built, holds them until it is destroyed,
 * and maps a request to an operation on the sound-file service or on the audio service's settings.
 * The registry stands apart from it: it stores, finds and removes handlers without calling them.
 */
#include "sound/KVSoundHandlers.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// cKVSoundCommandHandler
// ---------------------------------------------------------------------------

cKVSoundCommandHandler::cKVSoundCommandHandler() {
  JQLookupService(kServiceIdAudio, kIIDAudioService, reinterpret_cast<void**>(&mpAudio));
  JQLookupService(kServiceIdSoundFile, kIIDSoundFileService, reinterpret_cast<void**>(&mpFiles));
}

cKVSoundCommandHandler::~cKVSoundCommandHandler() {
  if (mpFiles) mpFiles->Release();
  if (mpAudio) mpAudio->Release();
}

bool cKVSoundCommandHandler::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDSoundPlayer) return false;
  *out = static_cast<cIKVSoundPlayer*>(this);
  AddRef();
  return true;
}

uint32 cKVSoundCommandHandler::Release() {
  const uint32 left = mnCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// The result is false for every request, carried out or not, so it does not tell a caller whether
// a command worked.
bool cKVSoundCommandHandler::Execute(cIKVSoundRequest* request) {
  if (!request) return false;
  cIJQMessage* message = request->GetMessage();
  if (!message) return false;
  // Missing data reads as 0. For play and stop a w1 of 0 means nothing is done, while the settings
  // commands pass it on as it is.
  const uint32 w1 = message->HasData0() ? uint32(message->GetData0()) : 0;
  const uint32 w2 = message->HasData1() ? uint32(message->GetData1()) : 0;
  const uint32 w3 = message->HasData2() ? uint32(message->GetData2()) : 0;
  cIKVSoundSettings* settings = mpAudio ? mpAudio->GetSoundSettings() : nullptr;

  switch (request->GetKind()) {
    case kSoundCommandPlay:
      if (w1 != 0 && mpFiles) mpFiles->PlaySound(w1, w2);
      break;
    case kSoundCommandStop:
    case kSoundCommandStopNow:
      if (w1 != 0 && mpFiles) {
        cIKVSoundVoice* voice = nullptr;
        // GetVoice returns the cached voice or asks the providers for one, and hands over a
        // reference that has to be released here. It fails without sound output, and the stop then
        // does nothing.
        if (mpFiles->GetVoice(w1, w2, 0, 0, kIIDSoundVoice, reinterpret_cast<void**>(&voice)) && voice) {
          if (request->GetKind() == kSoundCommandStop)
            voice->Stop();
          else
            voice->StopNow();
          voice->Release();
        }
      }
      break;
    case kSoundCommandSetDefault:
      if (settings) settings->SetDefaultUint(w1, w2);
      break;
    case kSoundCommandSetUint:
      if (settings) settings->SetUint(w1, w2);
      break;
    case kSoundCommandRemoveDefault:
      if (settings) settings->RemoveDefaultValue(w1);
      break;
    case kSoundCommandLoadTable:
      if (settings) settings->Load(w1);
      break;
    case kSoundCommandUnloadTable:
      if (settings) settings->Unload(w1);
      break;
    case kSoundCommandSetTableUint:
      if (settings) settings->SetUint(w1, w2, w3);
      break;
    default:
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// cKVSoundHandlerRegistry
// ---------------------------------------------------------------------------

bool cKVSoundHandlerRegistry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDSoundHandlerRegistry) return false;
  *out = static_cast<cIKVSoundHandlerRegistry*>(this);
  AddRef();
  return true;
}

uint32 cKVSoundHandlerRegistry::Release() {
  const uint32 left = mnCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

bool cKVSoundHandlerRegistry::AddKey(uint32 key) {
  mHandlers.try_emplace(key);
  return true;
}

bool cKVSoundHandlerRegistry::RemoveKey(uint32 key) {
  mHandlers.erase(key);
  return true;
}

bool cKVSoundHandlerRegistry::AddHandler(uint32 key, tKVSoundHandler handler) {
  // The index creates a missing key, so AddKey is not needed first. A handler is listed once per
  // key but may stand under several keys.
  tKVSoundHandlerList& list = mHandlers[key];
  if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
  return true;
}

bool cKVSoundHandlerRegistry::RemoveHandler(uint32 key, tKVSoundHandler handler) {
  auto it = mHandlers.find(key);
  if (it == mHandlers.end()) return false;
  tKVSoundHandlerList& list = it->second;
  // The key stays even when its list becomes empty, so GetHandlers then returns an empty list and
  // HasHandlers false. The result is true whether or not the handler was listed.
  list.erase(std::remove(list.begin(), list.end(), handler), list.end());
  return true;
}

bool cKVSoundHandlerRegistry::HasHandlers(uint32 key) {
  auto it = mHandlers.find(key);
  return it != mHandlers.end() && !it->second.empty();
}

const tKVSoundHandlerList* cKVSoundHandlerRegistry::GetHandlers(uint32 key) {
  auto it = mHandlers.find(key);
  // The pointer leads into the registry: later changes to this key show through it, and RemoveKey
  // destroys the list.
  return it == mHandlers.end() ? nullptr : &it->second;
}

bool cKVSoundHandlerRegistry::RemoveHandlerEverywhere(tKVSoundHandler handler) {
  for (auto& [key, list] : mHandlers) list.erase(std::remove(list.begin(), list.end(), handler), list.end());
  return true;
}

bool cKVSoundHandlerRegistry::FindKeyOf(tKVSoundHandler handler, uint32* key) {
  for (const auto& [k, list] : mHandlers) {
    // A handler under several keys yields the first in the map's order, and *key is left alone
    // when nothing is found.
    if (std::find(list.begin(), list.end(), handler) != list.end()) {
      if (key) *key = k;
      return true;
    }
  }
  return false;
}

cIJQUnknown* KVNewSoundCommandHandlerObject() { return static_cast<cIKVSoundPlayer*>(new cKVSoundCommandHandler()); }
cIJQUnknown* KVNewSoundHandlerRegistryObject() {
  return static_cast<cIKVSoundHandlerRegistry*>(new cKVSoundHandlerRegistry());
}
