#include "command/KVTestingCheats.h"

#include "command/KVCheatSystem.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"

bool RegisterTestingCheat(cIJQCommandParserCommand* command) {
  if (!command) return false;
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  if (!properties) return false;
  AnyBoolean enabled(false);
  if (!properties->CopyValue("testingCheatsEnabled", enabled) || !enabled.Get()) return false;
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  return cheats && cheats->RegisterCommand(command);
}
