#pragma once
// Name matching of the animation module: the case-insensitive hash of bone,
// chain and channel names, and the swap of a bone name's left/right prefix
// that mirrored playback uses.
#include "framework/core/JQString.h"

// CRC-32 of the lower-cased name (the framework's HashStringCRC32); 0 for a
// null or empty name.
uint32 HashNameNoCase(const char* name);

// "l_rest" gives "r_rest" and "r_rest" gives "l_rest" (exact, lower-case
// prefixes only); any other text, null included, is copied as it stands.
void SwapSidePrefix(const char* name, cIJQString& out);
