#pragma once
// The clean-up of companion key lists: character resources (the skin
// catalogue's descriptors, character descriptions, character property-set
// resources and character catalogue entries) keep their resource keys in a
// key list of the same group, instance and instance-high. Once the last such
// resource of an instance is deleted from a segment, its key list goes too.
#include "framework/util/JQResourceRecord.h"
#include "persist/JQDBSegment.h"

// The interfaces by which a record's resource counts as a character resource
// that may still use the key list (the descriptors' one is
// kIIDCharacterDescriptor).
constexpr uint32 kIIDCharacterDescription = 0xAC598EA8;
constexpr uint32 kIIDCharacterPropertySetResource = 0x0C560F33;
constexpr uint32 kIIDCharacterCatalogEntry = 0x6C4F3599;
// The instance whose key list is never deleted.
constexpr uint32 kKeptKeyListInstance = 0x486D;

// After a character resource with `key` was deleted from `segment`: when no
// other record of the segment with the key's group, instance and
// instance-high (key lists aside) loads as a character resource, the
// segment's key list of that instance is deleted and forgotten by the
// caches. True when a key list was deleted; false without a segment, for
// instance 0x486D, while a character resource of the instance remains, and
// when the segment holds no key list of the instance.
bool RemoveOrphanKeyList(cJQDBSegment* segment, const cJQResourceKey& key);
