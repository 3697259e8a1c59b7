#pragma once
// Look-ups of the game's installation in the registry: the "App Paths" entry
// of an executable, the installed expansion packs and their paths.
#include <climits>

#include "framework/core/JQTypes.h"

// The in-memory buffers of these look-ups hold a whole path of this platform
// (a folder under a long home folder does not fit Windows' 260 bytes). Nothing
// stored has this size.
constexpr uint32 kJQRegistryTextSize = PATH_MAX;

// Every buffer/length pair and `installed` may be null (that value is then
// skipped); lengths are capacities in and read lengths out. True only when
// every requested value was read.
bool ReadAppPathsEntry(const char* exe, char* gameKey, uint32* gameKeyLength, char* path, uint32* pathLength,
                       char* fullPath, uint32* fullPathLength, uint32* installed);
// The ","-separated names of "EPsInstalled" under HKEY_LOCAL_MACHINE\gameKey,
// in max(count, minimum) zero-filled kJQRegistryTextSize-byte buffers (free each with
// delete[], then the array with delete[]).
bool ReadInstalledExpansionNames(const char* gameKey, char*** names, uint32* count, uint32 minimum);
// One kJQRegistryTextSize-byte path per listed expansion, null for those not
// installed.
bool GetInstalledExpansionPaths(const char* gameKey, char*** paths, uint32* count);
void FreeRegistryTextArray(char** array, uint32 count);
