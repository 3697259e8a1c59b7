#pragma once
// Resource keys in text form: names of an optional group part, '!', then the
// name with its type suffix, mapped to keys by CRC-24 and CRC-32 hashes of the
// lower-cased text. These values are stored in packages and must be
// bit-identical with what the game computes.
#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kDefaultResourceGroup = 0x1C0532FA;
constexpr uint32 kResourceGroupTextFlag = 0x7F000000;
constexpr uint32 kResourceInstanceNameFlag = 0xFF000000;

// Key order: type, group, instance-high, then instance.
inline bool operator<(const cJQResourceKey& a, const cJQResourceKey& b) { return cJQResourceKeyLess()(a, b); }

// Fills all four words of the key from the name text; always true. A type of
// 0 is taken from the name's suffix; `groupContext` stands for a group part
// of a single '*'.
bool ParseResourceName(cJQResourceKey& key, const char* name, uint32 type, const char* groupContext);
cJQResourceKey ResourceKeyFromName(const char* name, uint32 type, const char* groupContext);
// The type of a name's suffix ("_txtr" and the like); 0 when none matches.
uint32 ResourceTypeFromSuffix(const char* name, uint32 length);
// The text form of a name in a group ("#0x%08x!name", or the bare name in the
// default group); always true.
bool WriteResourceNameText(cIJQString& out, const char* name, uint32 group, const char* groupText);
// "##0x%08x!" of the group (or of CRC-24 of groupText OR flagWord); stores
// the group in *groupOut when given; always true.
bool FormatGroupKeyPrefix(cIJQString& out, uint32 group, const char* groupText, uint32 flagWord, uint32* groupOut);
// CRC-24 of the lower-cased text OR 0x7F000000.
uint32 JQGroupIdFromText(const char* text);
