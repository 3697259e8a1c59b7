#pragma once
// Console commands meant for testing: they join the cheat system only when
// the property "testingCheatsEnabled" holds true when they are offered.
#include "command/JQCommandInterfaces.h"

// Registers the command with the cheat system when the property service
// holds "testingCheatsEnabled" as a true boolean and the cheat system
// exists; otherwise registers nothing, says nothing and does not keep the
// command. True when the command was registered.
bool RegisterTestingCheat(cIJQCommandParserCommand* command);
// Unregisters the command of that name from the cheat system under the same
// test (nothing happens while testing cheats are off). True when removed.
bool UnregisterTestingCheat(const char* name);
