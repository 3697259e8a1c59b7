#pragma once
// Glyph names shared by the Type 1 and CFF readers: the built-in table of the
// Macintosh glyph names with their Macintosh Roman, StandardEncoding and
// ISOLatin1Encoding codes, and cScalerNameTable, an open-addressing hash that
// files 16-bit keys (whose names a callback supplies) and 16-bit values, with
// an overflow list for names that have no key.
#include "fonts/scaler/ScalerMemory.h"

struct cScalerGlyphNameRow {
  const char* name;
  sint16 macCode;       // Macintosh Roman code (the row number below 256), -1 for none
  sint16 standardCode;  // StandardEncoding; -1 none, -11 the Macintosh symbol characters
  sint16 latin1Code;    // ISOLatin1Encoding; -1 none
};

constexpr sint32 kScalerGlyphNameCount = 288;
extern const cScalerGlyphNameRow kScalerGlyphNames[kScalerGlyphNameCount];

// The row of kScalerGlyphNames whose name is name[0, length), -1 when none
// (a hash built once; no allocation from any font's memory).
sint32 ScalerGlyphNameRow(const char* name, uint32 length);

// Tells whether the glyph filed under key has the name name[0, length).
using ScalerNameCallback = bool (*)(void* user, const char* name, uint32 length, sint16 key);

struct cScalerNameOverflow {
  char* name;  // zero-terminated copy
  uint32 length;
  sint16 value;
  uint16 glyph;
};

struct cScalerNameTable {
  cScalerMemory* memory;
  ScalerNameCallback callback;
  void* user;
  sint32 nameCount;   // names it was sized for
  sint32 slotCount;
  sint16* slots;      // slotCount (key, value) pairs; (-1, -1) is empty
  sint32 filled;
  sint32 lastSlot;    // slot index of the last search
  cScalerNameOverflow* overflow;
  sint32 overflowCount, overflowCapacity;
};

// The slot count for n names (odd, and not divisible by 3, 5, 7, 11 or 13).
sint32 ScalerNameTableSlotCount(sint32 nameCount);
cScalerNameTable* ScalerNewNameTable(cScalerMemory* memory, sint32 nameCount, ScalerNameCallback callback,
                                     void* user);
void ScalerDeleteNameTable(cScalerNameTable* table);
bool ScalerNameTableFindKey(cScalerNameTable* table, sint16 key, sint16* value);
// Probes the slots by the name's hash (keys checked through the callback), then
// the overflow list by exact comparison.
bool ScalerNameTableFindName(cScalerNameTable* table, const char* name, uint32 length, sint16* value);
// Updates the value of an existing key or fills an empty slot. A table that
// is searched by name files its keys with their names (the probe starts at
// the name's hash); one searched by key files them without (the probe starts
// at the key). A key of -1 files name[0, length) in the overflow list instead
// (with its glyph index). A full table takes no further keys (answers false).
bool ScalerNameTableInsert(cScalerNameTable* table, sint16 key, sint16 value, const char* name, uint32 length,
                           uint16 glyph);
