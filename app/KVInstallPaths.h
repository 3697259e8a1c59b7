#pragma once
// The application's two registry readers over the game's and the tool's own
// keys, the game's App Paths look-up used at start, and the first-run hook
// that makes a stand-in game installation when the registry knows no game.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

constexpr const char* kKVGameExecutable = "Qels2.exe";
constexpr const char* kKVToolExecutable = "KV2RoomwrightPlus.exe";
// Key and value texts are read into buffers of this size.
constexpr uint32 kKVRegistryBuffer = 259;

// A text (REG_SZ only) of the game's key, plus an optional sub-key suffix.
// False, `out` untouched, for any failure: no value name, no App Paths entry,
// an over-long key, a missing key or value, another type, a value that does
// not fit 259 bytes with its zero.
bool ReadGameRegistryString(const char* name, cIJQString& out, const char* suffix);
// A REG_DWORD of the tool's own key (its App Paths "Game Registry"), plus an
// optional suffix. False, `out` untouched, on any failure.
bool ReadToolRegistryDword(const char* name, uint32& out, const char* suffix);

// The game's App Paths entry: its key ("Game Registry") and install folder
// ("Path"), both required, read into buffers of the platform's path length.
bool LookupGameInstall(cIJQString* gameKey, cIJQString* path);

// Maps the registry's "Language" number to the locale service's language id
// (-1: none).
sint32 KVLanguageFromRegistry(uint32 number);

// The first-run hook: makes (or finds) a stand-in game installation and
// writes its registry keys; true when the game's App Paths entry exists
// afterwards. The program installs the stand-in generator here; without one
// nothing is made.
using tKVStandInInstaller = bool (*)();
void KVSetStandInInstaller(tKVStandInInstaller installer);
tKVStandInInstaller KVGetStandInInstaller();
// Runs the installer when the registry has no App Paths entry for the game.
// True when the entry exists (before or after).
bool KVEnsureGameInstall();
