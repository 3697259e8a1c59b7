/*
 * Hashes names regardless of case and rebuilds a name with its side prefix flipped; both functions
 * handle null themselves.
 */
#include "anim/runtime/BoneNameHash.h"

#include <cstring>

#include "framework/util/JQHash.h"

uint32 HashNameNoCase(const char* name) {
  if (!name || !*name) return 0;
  return HashStringCRC32(name, true);
}

void SwapSidePrefix(const char* name, cIJQString& out) {
  if (!name) {
    out.AssignCString("");
    return;
  }
  // Testing for an empty name first keeps name[1] inside the string.
  if (name[0] != '\0' && name[1] == '_' && (name[0] == 'l' || name[0] == 'r')) {
    const char swapped[3] = {name[0] == 'l' ? 'r' : 'l', '_', '\0'};
    out.AssignCString(swapped);
    out.AppendChars(name + 2, uint32(std::strlen(name + 2)));
    return;
  }
  out.AssignCString(name);
}
