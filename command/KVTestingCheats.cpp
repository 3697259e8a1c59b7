/*
 * Forwards commands to the cheat system after reading a boolean property anew on each call, so the
 * answer can change between registering and unregistering.
 */
#include "command/KVTestingCheats.h"

#include "command/KVCheatSystem.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"

namespace {

// Counts as off when the service is absent, when CopyValue fails or when the copied value is
// false.
bool TestingCheatsEnabled() {
  cJQServicePtr<cIJQPropertyMapString> properties(kPropertyService, kIIDJQPropertyMapString);
  if (!properties) return false;
  AnyBoolean enabled(false);
  return properties->CopyValue("testingCheatsEnabled", enabled) && enabled.Get();
}

}  // namespace

bool RegisterTestingCheat(cIJQCommandParserCommand* command) {
  if (!command || !TestingCheatsEnabled()) return false;
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  return cheats && cheats->RegisterCommand(command);
}

bool UnregisterTestingCheat(const char* name) {
  if (!name || !TestingCheatsEnabled()) return false;
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  return cheats && cheats->UnregisterCommand(name);
}
