/*
 * Turns resource names into four-word keys and keys' groups back into text. ParseResourceName
 * splits the text at its first '!', works out the group from the left part, hashes the right part
 * into the two instance words and takes the type from the caller or from the suffix. A short
 * exception table then alters the instance of some names. The two writing functions produce the
 * '#' and '##' group prefixes that the parser reads back as numbers.
 */
#include "persist/JQResourceKey.h"

#include <cstring>
#include <strings.h>

#include "framework/util/JQHash.h"

namespace {

// The text must be exactly five characters long, because the lookup compares five bytes. A type of
// 0, as for "_lght", gives the same result as no match.
struct sSuffix {
  const char* text;
  uint32 type;
};

constexpr sSuffix kSuffixes[] = {
    {"_scen", 0x25232B11}, {"_cres", 0xE519C933}, {"_shpe", 0xFC6EB1F7}, {"_lght", 0},
    {"_view", 0xBCA76DDC}, {"_gmnd", 0x7BA3838C}, {"_gmdc", 0xAC4F8687}, {"_txmt", 0x49596978},
    {"_txtr", 0x1C4A276C}, {"_anim", 0xFB00791E}, {"_ansc", 0x499743E5}, {"_lifo", 0xED534136},
};

// The instance is stored with its 0xFF top byte, since the lookup runs before that byte is
// cleared. New rows must keep the table in order, by instance and then by name without regard to
// case, or the binary search can miss them.
struct sException {
  uint32 instance;
  const char* name;
};

// Names whose instance keeps only the 24-bit hash; sorted by instance.
constexpr sException kExceptions[] = {
    {0xFF099215, "paintinghorizontallandscape_canvasback_txmt"},
    {0xFF1780DC, "aftophalter-dots0_lifo"},
    {0xFF216BE1, "aftophalter-dots1_lifo"},
    {0xFF287E4F, "afhairmeg_black_txmt"},
    {0xFF3529CE, "ambodysuperchef_japanblack_reflected_txmt"},
    {0xFF3AC8A6, "a-teach-see_anim"},
    {0xFF44B838, "o2a-counter-sandwich2tray-door-counter-animation_anim"},
    {0xFF633703, "o-accessorytoolswrench-maintain-stop-lhand_anim"},
    {0xFF795B54, "afhairhatfirefighter_kinky_red_txmt"},
    {0xFF879A2F, "wall-wallpaperwcoffer-bump_txtr"},
    {0xFF952348, "afhairmeg_blond_txmt"},
    {0xFFA7C99F, "amhairpgskater_black_alpha3_txmt"},
    {0xFFCD70B3, "wall-wallpaperwcoffer-bump0_lifo"},
    {0xFFFB9B8E, "wall-wallpaperwcoffer-bump1_lifo"},
};

// Unsigned number: "0x"/"0X" and hex digits, or decimal digits, up to the
// first character that does not belong; no digits give 0.
uint32 ParseNumber(const char* p) {
  uint32 v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (;; ++p) {
      char c = *p;
      uint32 d;
      if (c >= '0' && c <= '9') d = uint32(c - '0');
      else if (c >= 'a' && c <= 'f') d = uint32(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = uint32(c - 'A' + 10);
      else break;
      // For "0x1C" the value goes from 1 to 1 * 16 + 12 = 28. Unsigned arithmetic wraps, so of
      // more than eight hex digits only the last eight count.
      v = v * 16 + d;
    }
    return v;
  }
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint32(*p - '0');
  return v;
}

bool IsException(uint32 instance, const char* name) {
  // Searches the half-open range from lo to hi. With 14 rows, 0xFF287E4F is first compared with
  // row 7, which is larger, so hi becomes 7, and then with row 3, which matches.
  size_t lo = 0, hi = sizeof(kExceptions) / sizeof(kExceptions[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const sException& e = kExceptions[mid];
    // The name is compared only when the instances are equal, so another name that happens to
    // share a listed hash is not treated as an exception.
    int cmp = e.instance < instance ? -1 : e.instance > instance ? 1 : strcasecmp(e.name, name);
    if (cmp == 0) return true;
    if (cmp < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

// The text after the last '!' (the whole text when there is none).
const char* AfterLastBang(const char* name) {
  const char* bang = strrchr(name, '!');
  return bang ? bang + 1 : name;
}

}  // namespace

uint32 JQGroupIdFromText(const char* text) { return HashStringCRC24(text ? text : "", true) | kResourceGroupTextFlag; }

uint32 ResourceTypeFromSuffix(const char* name, uint32 length) {
  for (const sSuffix& s : kSuffixes) {
    const uint32 n = 5;
    // The length test comes first, so the pointer never falls before the start of a short name.
    // For "wall_txtr", nine characters long, the comparison starts at offset 4. It is
    // case-sensitive: "_TXTR" finds no type, although the hashes ignore case.
    if (length >= n && memcmp(name + length - n, s.text, n) == 0) return s.type;
  }
  return 0;
}

bool ParseResourceName(cJQResourceKey& key, const char* text, uint32 type, const char* groupContext) {
  if (!text) text = "";
  const char* bang = strchr(text, '!');
  const char* name = text;
  uint32 group;
  if (!bang) {
    group = kDefaultResourceGroup;
  } else if (bang == text) {
    group = kDefaultResourceGroup;
    name = bang + 1;
  } else if (bang == text + 1 && text[0] == '*' && groupContext && groupContext[0]) {
    // Without a usable context this branch is skipped, and "*" is hashed like any other group text
    // further down.
    group = JQGroupIdFromText(groupContext);
    name = bang + 1;
  } else if (text[0] == '#') {
    // Accepts one or two '#' signs. The number stops at the '!' and is used as it stands, without
    // the text flag: "#0x1C0532FA!x" names the default group, and "#!x" gives group 0.
    group = ParseNumber(text[1] == '#' ? text + 2 : text + 1);
    name = bang + 1;
  } else {
    // The hash takes a terminated string, so the part before the '!' is copied out first.
    std::string part(text, size_t(bang - text));
    group = JQGroupIdFromText(part.c_str());
    name = bang + 1;
  }
  key.mnGroup = group;
  if (!*name) {
    key.mnInstance = 0;
    key.mnInstanceHigh = 0;
  } else {
    // The flag fills the top byte above the 24-bit hash, giving 0xFFxxxxxx. The second word holds
    // a separate 32-bit hash of the same name.
    key.mnInstance = HashStringCRC24(name, true) | kResourceInstanceNameFlag;
    key.mnInstanceHigh = HashStringCRC32(name, true);
  }
  key.mnType = type ? type : ResourceTypeFromSuffix(name, uint32(strlen(name)));
  // Must follow the instance computation, as the search uses the flagged value. For example,
  // 0xFF099215 becomes 0x00099215, while the high word stays as it is.
  if (IsException(key.mnInstance, name)) key.mnInstance &= 0x00FFFFFF;
  return true;
}

cJQResourceKey ResourceKeyFromName(const char* name, uint32 type, const char* groupContext) {
  cJQResourceKey key;
  ParseResourceName(key, name, type, groupContext);
  return key;
}

bool WriteResourceNameText(cIJQString& out, const char* name, uint32 group, const char* groupText) {
  // A name that already starts with "##" carries its own group, so it is copied whole and both
  // group arguments are ignored.
  if (name && name[0] == '#' && name[1] == '#') {
    out.AssignCString(name);
    return true;
  }
  if (groupText) group = JQGroupIdFromText(groupText);
  if (group != kDefaultResourceGroup && group != 0) {
    // Any group part already in the name is dropped up to its last '!' and replaced: "a!b_txtr" in
    // group 0x7F00ABCD becomes "#0x7f00abcd!b_txtr".
    if (name) out.Format("%c0x%08x%c%s", '#', group, '!', AfterLastBang(name));
    else out.Format("%c0x%08x%c", '#', group, '!');
  } else {
    out.AssignCString(name ? AfterLastBang(name) : "");
  }
  return true;
}

bool FormatGroupKeyPrefix(cIJQString& out, uint32 group, const char* groupText, uint32 flagWord, uint32* groupOut) {
  // The caller picks the flag bits here, and they are used only when a group text is given. A
  // group of 0x7F000012 is written as "##0x7f000012!".
  if (groupText) group = HashStringCRC24(groupText, true) | flagWord;
  out.Format("%c%c0x%08x%c", '#', '#', group, '!');
  if (groupOut) *groupOut = group;
  return true;
}
