/*
 * Connects a fixed table of graphics options to the property service. Each row is registered under
 * its id with a default value, and a later message whose type equals a row's id is passed to the
 * installed handler and followed by a request to reparse the shaders. The handler is one pointer
 * shared by all listener objects; while it is null, messages still cause the reparse request.
 */
#include "persist/KVGraphicsOptionListener.h"

#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"

// Ids must stay unique, since DoMessage stops at the first match. The last column counts just for
// boolean rows; the others are registered with 0.
const sKVGraphicsOption kKVGraphicsOptions[12] = {
    {"specHighlights", 0xEBE85693, true, true},
    {"useShaders", 0xCCD45018, true, true},
    {"reduceBoneWeights", 0xEBE8796D, true, false},
    {"morph", 0x0BF02F47, true, true},
    {"vs2LoopsFunctional", 0xADD1A15B, true, false},
    {"simpleTerrain", 0xCE0A7F94, true, false},
    {"flagSkinnedObjects", 0x6DC9D64B, true, false},
    {"gpuCompositing", 0xED7EDE7A, true, false},
    {"imageDataSizeReductionOnLoad", 0x4DC83188, false, false},
    {"bumpMapping", 0x0C1F1D71, true, true},
    {"causticsEnabled", 0xADE842AC, true, true},
    {"useLODs", 0x6E0D2F76, true, false},
};

namespace {
tKVGraphicsOptionHandler gHandler = nullptr;
}

void cKVGraphicsOptionListener::SetHandler(tKVGraphicsOptionHandler handler) { gHandler = handler; }

bool cKVGraphicsOptionListener::RegisterOptions() {
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (registry) {
    for (const sKVGraphicsOption& option : kKVGraphicsOptions) {
      if (option.isBoolean) {
        AnyBoolean value(option.defaultValue);
        registry->AddPropertyListener(this, option.id, option.name, &value);
      } else {
        AnyUint32 value(0);
        registry->AddPropertyListener(this, option.id, option.name, &value);
      }
    }
  }
  // Runs even when the registry could not be obtained, and the result is true either way.
  RequestShaderReparse();
  return true;
}

void cKVGraphicsOptionListener::RequestShaderReparse() {
  cJQServicePtr<cIJQPropertyMapString> map(kPropertyService, kIIDJQPropertyMapString);
  if (map) map->SetValue("reparseShaders", AnyBoolean(true));
}

bool cKVGraphicsOptionListener::Unregister() {
  cJQServicePtr<cIJQPropertyListenerRegistry> registry(kPropertyService, kIIDJQPropertyListenerRegistry);
  if (registry) registry->RemovePropertyListenerEverywhere(this);
  return true;
}

bool cKVGraphicsOptionListener::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  const uint32 type = message->GetType();
  for (const sKVGraphicsOption& option : kKVGraphicsOptions) {
    if (option.id != type) continue;
    if (option.isBoolean) {
      // Only a boolean is a value here: a number stored under the option's
      // name (a property file or the console writing "1") or a missing value
      // must not be taken for false and switch the option off.
      const auto* any = message->HasData1() ? reinterpret_cast<const AnyValue*>(message->GetData1()) : nullptr;
      const bool has = any && any->GetTypeId() == kAnyTypeBoolean;
      // Get is reached only after the type id matched, because the cast itself checks nothing.
      // Without a boolean the handler receives false, false and must look at the third argument to
      // tell this from a real false.
      const bool value = has && static_cast<const AnyBoolean*>(any)->Get();
      if (gHandler) gHandler(option.id, value, has);
    }
    // Options that are not boolean skip the handler but still need the reparse.
    RequestShaderReparse();
    return true;
  }
  return false;
}
