// The character description's property-set form: genetics, skeleton and part
// lists. Keys are written as positions in the record's key list; the reader
// also takes the explicit form ("skeltype", "skelgroup", "skelinst" and
// "type:group:instance" list elements in hexadecimal).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "character/KVCharacterDescription.h"
#include "framework/core/JQNumber.h"

namespace {

using namespace kvdescriptor;

// A decimal text as an unsigned 32-bit number: digits after leading white
// space and an optional sign, up to the first other character; a text that
// is no number reads as 0.
uint32 DecimalText(const std::string& text) { return uint32(std::strtoul(text.c_str(), nullptr, 10)); }

std::string DecimalOf(uint32 value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u", value);
  return buffer;
}

std::string ListEntryName(const char* prefix, uint32 n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%u", prefix, n);
  return buffer;
}

std::string ElementName(uint32 n, uint32 m) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "le%u_%u", n, m);
  return buffer;
}

// "type:group:instance", each a hexadecimal number (at most eight digits,
// optional "0x"), split at the first two ':'; false with fewer than two.
bool ParseExplicitKey(const std::string& text, cJQResourceKey& out) {
  const size_t first = text.find(':');
  if (first == std::string::npos) return false;
  const size_t second = text.find(':', first + 1);
  if (second == std::string::npos) return false;
  out.mnType = JQHexToUint32(text.substr(0, first).c_str());
  out.mnGroup = JQHexToUint32(text.substr(first + 1, second - first - 1).c_str());
  out.mnInstance = JQHexToUint32(text.substr(second + 1).c_str());
  out.mnInstanceHigh = 0;
  return true;
}

}  // namespace

void cKVCharacterDescription::WriteGenetics(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  SetUint32(set, "age", mnAge);
  SetUint32(set, "gender", mnGender);
  SetUint32(set, "species", mnSpecies);
  SetFloat(set, "stretch", mfStretch);
  SetGuid(set, "skincolor", mSkinGuid);
  SetGuid(set, "haircolor", mHairGuid);
  SetGuid(set, "eyecolor", mEyeGuid);
  SetUint32(set, "skeletonkeyidx", AddResourceKeyToList(mSkeletonKey, keys));
  SetUint32(set, "fitness", mnFitness);
  SetUint32(set, "validparts", mnValidParts);
  SetUint32(set, "activecat", mnActiveCategory);
  SetUint32(set, "listcnt", uint32(mPartLists.size()));
  uint32 n = 0;
  for (const auto& [code, list] : mPartLists) {
    SetText(set, ListEntryName("ls", n).c_str(), DecimalOf(uint32(list.size())).c_str());
    SetText(set, ListEntryName("lk", n).c_str(), DecimalOf(code).c_str());
    for (uint32 m = 0; m < list.size(); ++m) SetUint32(set, ElementName(n, m).c_str(), AddResourceKeyToList(list[m], keys));
    ++n;
  }
  SetGuid(set, "creatorid", mCreator);
}

bool cKVCharacterDescription::ReadGenetics(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  uint32 value = 0;
  if (GetUint32(set, "age", value)) mnAge = uint8(value);
  if (GetUint32(set, "gender", value)) mnGender = uint8(value);
  if (GetUint32(set, "species", value)) mnSpecies = uint8(value);
  GetFloat(set, "stretch", mfStretch);
  GetUint32(set, "fitness", mnFitness);
  if (GetUint32(set, "validparts", value)) mnValidParts = value == 255 ? uint16(0xFFFF) : uint16(value);
  // The colours go through the setters: a new skin colour empties the
  // material cache.
  cKVGuid guid = mSkinGuid;
  if (GetGuid(set, "skincolor", guid)) SetSkinGuid(guid);
  GetGuid(set, "haircolor", mHairGuid);
  GetGuid(set, "eyecolor", mEyeGuid);

  GetUint32(set, "skeltype", mSkeletonKey.mnType);
  GetUint32(set, "skelgroup", mSkeletonKey.mnGroup);
  GetUint32(set, "skelinst", mSkeletonKey.mnInstance);
  // With "skeltype" the record is of the explicit form: keys are spelled
  // out, and a key list does not apply.
  const bool explicitForm = set.HasValue("skeltype");
  cJQResourceKeyList* listed = explicitForm ? nullptr : keys;
  if (listed && GetUint32(set, "skeletonkeyidx", value) && value < listed->size()) mSkeletonKey = (*listed)[value];
  if (GetUint32(set, "activecat", value)) mnActiveCategory = uint16(value);

  // Counts never run past the number of entries in the set: no more lists,
  // and no more elements in all lists together, than that can be present.
  const uint32 entries = set.GetCount();
  uint32 elementsLeft = entries;
  uint32 listCount = 0;
  GetUint32(set, "listcnt", listCount);
  listCount = std::min(listCount, entries);
  for (uint32 n = 0; n < listCount; ++n) {
    std::string countText, codeText;
    // A list without its count or its code cannot be placed: it is skipped.
    if (!GetText(set, ListEntryName("ls", n).c_str(), countText) ||
        !GetText(set, ListEntryName("lk", n).c_str(), codeText))
      continue;
    const uint32 count = std::min(DecimalText(countText), elementsLeft);
    elementsLeft -= count;
    const uint32 code = DecimalText(codeText);
    tKVPartKeyList list;
    for (uint32 m = 0; m < count; ++m) {
      const std::string name = ElementName(n, m);
      if (explicitForm || !keys) {
        std::string text;
        cJQResourceKey key;
        // Missing, mistyped or malformed elements are left out.
        if (GetText(set, name.c_str(), text) && ParseExplicitKey(text, key)) list.push_back(key);
        continue;
      }
      if (!GetUint32(set, name.c_str(), value)) continue;
      // A position past the key list: the record does not match its list.
      if (value >= keys->size()) return false;
      list.push_back((*keys)[value]);
    }
    mPartLists[code] = std::move(list);
  }

  GetGuid(set, "creatorid", mCreator);
  return true;
}
