// Property files, installation look-ups, the read-ahead loader and text lists
// against references written from their rules alone.
//
// Property files: seeded set-ups of global, user and localized property
// files (readable, missing or broken), name lists in both text encodings with
// comments, blanks, padding and any letter case, property revisions that
// agree, differ or are missing, values whose type changes from one layer to
// the next, property lists of relative, absolute, missing and empty parts,
// the switches and the configuration folder picked from its search list.
// The reference computes what the property service must end up holding.
//
// Installation look-ups: "EPsInstalled" values and App Paths texts of every
// shape the registry can hold, against what the rules give for them.
//
// The read-ahead loader with its worker thread: seeded queues (priorities, keys
// asked for twice, the key being read asked for again, keys stored nowhere)
// are read in the order of the ordered-insertion rule, each key once, and
// each comes back once through TakeLoaded.
//
// Text lists: records of the stream form and of the oldest form made by the
// reference's own encoder, read for every language whole and cut at every
// byte, and compared with the reference's decoder; seeded lists sorted by
// their texts in the current language against a stable sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQAny.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyMap.h"
#include "persist/KVConfigPropertyHelper.h"
#include "persist/KVDataFolders.h"
#include "persist/KVInstallLookups.h"
#include "persist/KVPersistLoadQueue.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistResource.h"
#include "persist/JQResourceManager.h"
#include "persist/KVStringSet.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/win/JQWinRegistry.h"

// A named namespace: this file shares unity batches with others.
namespace resource_misc_model {

using jqrestest::TempTree;

std::string Fold(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8(c)));
  return s;
}

// ---------------------------------------------------------------- property files

constexpr uint32 kU = kAnyTypeUint32;
constexpr uint32 kS = kAnyTypeSint32;

struct sValue {
  uint32 type;
  long long value;
  bool operator==(const sValue& o) const { return type == o.type && value == o.value; }
};
// Folded name -> value: names are compared without regard to case.
using tProps = std::map<std::string, sValue>;

struct sEntry {
  std::string name;  // as spelled in the file
  sValue value;
};

// A property file as the set-up wants it: absent, broken, or entries.
struct sFile {
  enum { kAbsent, kBroken, kGood } state = kAbsent;
  std::vector<sEntry> entries;
};

std::string Xml(const sFile& f) {
  std::string body = "<?xml version=\"1.0\"?>\n<cJQPropertySetString>\n";
  for (const sEntry& e : f.entries) {
    const char* tag = e.value.type == kU ? "AnyUint32" : "AnySint32";
    char type[16];
    snprintf(type, sizeof type, "0x%08x", e.value.type);
    body += std::string("<") + tag + " type=\"" + type + "\" key=\"" + e.name + "\">" + std::to_string(e.value.value) +
            "</" + tag + ">\n";
  }
  if (f.state == sFile::kBroken) return body + "<AnyUint32 type=\"0xeb61e4f7\" key=";  // cut inside an element
  return body + "</cJQPropertySetString>\n";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void Put(const std::string& path, const sFile& f) {
  if (f.state != sFile::kAbsent) WriteFile(path, Xml(f));
}

// What the reference reads from a file: nothing unless it is whole.
std::optional<tProps> Read(const sFile& f) {
  if (f.state != sFile::kGood) return std::nullopt;
  tProps p;
  for (const sEntry& e : f.entries) p[Fold(e.name)] = e.value;
  return p;
}

void CopyAll(const tProps& from, tProps& to) {
  for (auto& [name, v] : from) to[name] = v;
}

// A name list: the lines as written, and how they are encoded.
struct sNameList {
  bool present = false;
  bool utf16 = false;
  bool crlf = false;
  std::vector<std::string> lines;
};

std::string Encode(const sNameList& l) {
  std::string text;
  for (const std::string& line : l.lines) text += line + (l.crlf ? "\r\n" : "\n");
  if (!l.utf16) return text;
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += c, wide += '\0';
  return wide;
}

// Trimmed of spaces and tabs; blank and "#" lines skipped.
std::set<std::string> Names(const sNameList& l) {
  std::set<std::string> names;
  if (!l.present) return names;
  for (std::string line : l.lines) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    if (line[0] == '#') continue;
    names.insert(Fold(line));
  }
  return names;
}

constexpr const char* kNamePool[] = {"alpha", "Beta", "gamma", "DeltaValue", "eps", "zeta", "propertyRevision"};

std::string Spell(std::mt19937& rng, std::string name) {
  for (char& c : name)
    if (rng() % 3 == 0) c = char(std::isupper(uint8(c)) ? std::tolower(uint8(c)) : std::toupper(uint8(c)));
  return name;
}

sValue RandomValue(std::mt19937& rng) {
  if (rng() % 2) return {kU, (long long)(rng() % 1000)};
  return {kS, (long long)(rng() % 1000) - 500};
}

// A file of a few distinct names (the revision aside), now and then broken or
// missing.
sFile RandomFile(std::mt19937& rng, std::optional<sValue> revision) {
  sFile f;
  const unsigned state = rng() % 8;
  f.state = state == 0 ? sFile::kAbsent : state == 1 ? sFile::kBroken : sFile::kGood;
  std::set<std::string> used;
  for (unsigned n = rng() % 5; n > 0; --n) {
    const std::string name = kNamePool[rng() % 6];
    if (!used.insert(Fold(name)).second) continue;
    f.entries.push_back({Spell(rng, name), RandomValue(rng)});
  }
  if (revision) f.entries.insert(f.entries.begin() + long(rng() % (f.entries.size() + 1)),
                                 sEntry{Spell(rng, "propertyRevision"), *revision});
  return f;
}

sNameList RandomNameList(std::mt19937& rng) {
  sNameList l;
  l.present = rng() % 4 != 0;
  l.utf16 = rng() % 3 == 0;
  l.crlf = rng() % 2;
  const char* pads[] = {"", " ", "\t", "  \t ", "\t\t"};
  auto pad = [&] { return std::string(pads[rng() % std::size(pads)]); };
  for (unsigned n = rng() % 6; n > 0; --n) {
    switch (rng() % 6) {
      case 0: l.lines.push_back(pad()); break;
      case 1: l.lines.push_back(pad() + "# " + kNamePool[rng() % std::size(kNamePool)]); break;
      default: l.lines.push_back(pad() + Spell(rng, kNamePool[rng() % std::size(kNamePool)]) + pad()); break;
    }
  }
  return l;
}

// The table the helper asks: the game at Game/, the user at User/, the
// language folder "Locale/English/" under "Res/", and now and then the
// program's own configuration folder ahead of "Config/".
class Folders final : public cKVDataFolders {
 public:
  Folders(const TempTree& tree, bool ownConfig) : mTree(tree), mbOwnConfig(ownConfig) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    msBase[0] = (mTree.Path("Game") + "/").c_str();
    msBase[3] = (mTree.Path("Logs") + "/").c_str();
  }
  void Setup() {
    RegisterStandardFolders();
    DefineFolder(kDataFolderUserData, 0, (mTree.Path("User") + "/").c_str(), false);
    DefineFolder(kDataFolderLocalizedRes, kDataFolderRes, "Locale/English/", false);
    if (mbOwnConfig) DefineFolder(kDataFolderResConfig, kDataFolderRes, "OwnConfig/", false);
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  const TempTree& mTree;
  bool mbOwnConfig;
};

tProps Contents(cJQPropertyMapString& map) {
  tProps p;
  for (auto& [name, value] : map.GetEntries()) {
    if (value->GetTypeId() == kU) p[Fold(name)] = {kU, (long long)static_cast<AnyUint32*>(value)->Get()};
    else if (value->GetTypeId() == kS) p[Fold(name)] = {kS, (long long)static_cast<AnySint32*>(value)->Get()};
    else p[Fold(name)] = {value->GetTypeId(), -1};
  }
  return p;
}

std::string Show(const tProps& p) {
  std::string s;
  for (auto& [name, v] : p) s += name + (v.type == kU ? ":u=" : ":s=") + std::to_string(v.value) + " ";
  return s;
}

TEST(PropertyFilesModel, SeededSetUpsAgainstTheReference) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    TempTree tree;
    const bool ownConfig = rng() % 3 == 0;
    const bool ownConfigExists = ownConfig && rng() % 2;
    const bool configExists = rng() % 6 != 0;
    const bool languageExists = rng() % 5 != 0;
    if (ownConfigExists) tree.MakeDir("Game/Res/OwnConfig");
    if (configExists) tree.MakeDir("Game/Res/Config");
    if (languageExists) tree.MakeDir("Game/Res/Locale/English/Config");
    tree.MakeDir("User/Config");
    // The first configuration folder of the search list that exists.
    std::string config;
    if (ownConfigExists) config = tree.Path("Game/Res/OwnConfig/");
    else if (configExists) config = tree.Path("Game/Res/Config/");

    // Revisions: the global one a number or none; the user's the same, another,
    // of the other type, or none.
    std::optional<sValue> globalRevision;
    if (rng() % 3) globalRevision = sValue{kU, (long long)(rng() % 3)};
    std::optional<sValue> userRevision;
    switch (rng() % 5) {
      case 0: break;
      case 1: userRevision = sValue{kU, (long long)(rng() % 3)}; break;
      case 2: userRevision = sValue{kS, globalRevision ? globalRevision->value : 1}; break;
      default:
        if (globalRevision) userRevision = globalRevision;
        break;
    }
    const sFile global = RandomFile(rng, globalRevision);
    const sFile user = RandomFile(rng, userRevision);
    const sFile localized = RandomFile(rng, rng() % 2 ? std::optional<sValue>(RandomValue(rng)) : std::nullopt);
    const sNameList saved = RandomNameList(rng), userSaved = RandomNameList(rng);
    // Files a property list names: one in the configuration folder, one given
    // by its full path.
    const sFile one = RandomFile(rng, std::nullopt), full = RandomFile(rng, std::nullopt);

    if (!config.empty()) {
      Put(config + "globalProps.xml", global);
      Put(config + "one.xml", one);
      if (saved.present) WriteFile(config + "savedProps.txt", Encode(saved));
      if (userSaved.present) WriteFile(config + "userSavedProps.txt", Encode(userSaved));
    }
    // The other configuration folder holds files that must not be read.
    const std::string other = ownConfigExists && configExists ? tree.Path("Game/Res/Config/") : "";
    if (!other.empty()) {
      WriteFile(other + "globalProps.xml", Xml({sFile::kGood, {{"decoy", {kU, 1}}}}));
      WriteFile(other + "savedProps.txt", "decoy\nalpha\nbeta\ngamma\n");
    }
    Put(tree.Path("User/Config/userProps.xml"), user);
    if (languageExists) Put(tree.Path("Game/Res/Locale/English/Config/globalProps.xml"), localized);
    Put(tree.Path("full.xml"), full);

    // The switches, in any letter case, and now and then a property list.
    const bool allow = rng() % 4 != 0;
    std::string words;
    bool noSave = false, noLoad = false, card = false;
    if (rng() % 4 == 0) words += " -" + Spell(rng, "propsNoSave"), noSave = true;
    if (rng() % 4 == 0) words += " -" + Spell(rng, "propsNoLoad"), noLoad = true;
    if (rng() % 6 == 0) words += " -" + Spell(rng, "cardConfig"), card = true;
    std::vector<std::string> parts;
    const bool withList = rng() % 4 == 0;
    if (withList) {
      const std::string pool[] = {"one.xml", tree.Path("full.xml"), "missing.xml", ""};
      for (unsigned n = 1 + rng() % 4; n > 0; --n) parts.push_back(pool[rng() % std::size(pool)]);
      std::string list;
      for (size_t i = 0; i < parts.size(); ++i) list += (i ? ";" : "") + parts[i];
      if (list.empty()) list = ";";
      words += " -" + Spell(rng, "propertyList") + ":" + list;
    }

    // The reference.
    const bool saveAllowed = allow && !noSave && !card;
    const bool userAllowed = allow && !noLoad && !card;
    tProps set;
    auto load = [&](const sFile& f, tProps& into) {
      if (auto p = Read(f)) {
        CopyAll(*p, into);
        return true;
      }
      return false;
    };
    if (withList) {
      for (const std::string& part : parts) {
        if (part == "one.xml" && !config.empty()) load(one, set);
        else if (part == tree.Path("full.xml")) load(full, set);
      }
    } else {
      if (!config.empty()) load(global, set);
      tProps mine;
      if (userAllowed && load(user, mine)) {
        bool accepted = true;
        if (set.count("propertyrevision")) {
          auto r = mine.find("propertyrevision");
          accepted = r != mine.end() && r->second == set["propertyrevision"];
        }
        if (accepted) {
          std::set<std::string> names;
          if (!config.empty()) {
            names = Names(saved);
            for (const std::string& n : Names(userSaved)) names.insert(n);
          }
          for (auto& [name, v] : mine)
            if (names.count(name)) set[name] = v;
        }
      }
    }
    tProps want = set;
    tProps local;
    if (languageExists && load(localized, local)) {
      local.erase("propertyrevision");
      CopyAll(local, want);
    }

    Folders folders(tree, ownConfig);
    folders.Setup();
    JQSetDataFolders(&folders);
    cJQCommandLine line(words.c_str());
    cJQPropertyMapString service;
    {
      cKVConfigPropertyHelper helper(allow, &service, &line);
      helper.LocatePropertyFiles();
      EXPECT_EQ(helper.GetPath(5).StdString(), config);
      EXPECT_EQ(helper.GetPath(3).StdString(), config.empty() ? "" : config + "globalProps.xml");
      EXPECT_EQ(helper.GetPath(4).StdString(),
                languageExists ? tree.Path("Game/Res/Locale/English/Config/globalProps.xml") : "");
      helper.LoadPropertyFiles();
      EXPECT_EQ(helper.IsSaveAllowed(), saveAllowed);
      EXPECT_EQ(helper.IsUserLayerAllowed(), userAllowed);
      helper.ApplyLocalizedProperties();
    }
    JQSetDataFolders(nullptr);
    EXPECT_EQ(Show(Contents(service)), Show(want)) << "switches:" << words;
  }
}

// ---------------------------------------------------------------- installation look-ups

constexpr const char* kGameKey = "Software\\Test Games\\Game";
constexpr const char* kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

void SetValue(const std::string& key, const char* name, uint32 type, const std::string& bytes) {
  nJQWin::HKEY h = nullptr;
  ASSERT_EQ(nJQWin::RegCreateKeyExA(nJQWin::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, nJQWin::KEY_ALL_ACCESS,
                                    nullptr, &h, nullptr),
            nJQWin::ERROR_SUCCESS);
  ASSERT_EQ(nJQWin::RegSetValueExA(h, name, 0, type, reinterpret_cast<const nJQWin::BYTE*>(bytes.data()),
                                   nJQWin::DWORD(bytes.size())),
            nJQWin::ERROR_SUCCESS);
  nJQWin::RegCloseKey(h);
}

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

TEST(InstallLookupsModel, ExpansionListsOfEveryShape) {
  struct sCase {
    const char* what;
    bool present;
    uint32 type;
    std::string bytes;
    uint32 minimum;
    bool ok;
    std::vector<std::string> names;
  };
  const std::string long1023(1023, 'x');
  const sCase cases[] = {
      {"two names", true, nJQWin::REG_SZ, Z("EP1,EP2"), 0, true, {"EP1", "EP2"}},
      {"an empty text is one empty name", true, nJQWin::REG_SZ, Z(""), 0, true, {""}},
      {"no data at all is no names", true, nJQWin::REG_BINARY, "", 0, true, {}},
      {"an empty text value is one empty name", true, nJQWin::REG_SZ, "", 0, true, {""}},
      {"a lone comma", true, nJQWin::REG_SZ, Z(","), 0, true, {"", ""}},
      {"two commas in a row and one at the end", true, nJQWin::REG_SZ, Z("a,,b,"), 0, true, {"a", "", "b", ""}},
      {"more buffers than names", true, nJQWin::REG_SZ, Z("a"), 4, true, {"a"}},
      {"fewer buffers asked than names", true, nJQWin::REG_SZ, Z("a,b,c"), 2, true, {"a", "b", "c"}},
      {"a value that fills the 1024 bytes", true, nJQWin::REG_SZ, Z(long1023), 0, true, {long1023}},
      {"a value longer than 1024 bytes", true, nJQWin::REG_SZ, Z(long1023 + "y"), 0, false, {}},
      {"no value", false, nJQWin::REG_SZ, "", 0, false, {}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    nJQWin::JQSetRegistryFile(tree.Path("registry.txt").c_str());
    SetValue(kGameKey, "Other", nJQWin::REG_SZ, Z("x"));
    if (c.present) SetValue(kGameKey, "EPsInstalled", c.type, c.bytes);
    char** names = nullptr;
    uint32 count = 0xDEAD;
    const bool ok = ReadInstalledExpansionNames(kGameKey, &names, &count, c.minimum);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      ASSERT_EQ(count, uint32(c.names.size()));
      const uint32 slots = std::max(count, c.minimum);
      for (uint32 i = 0; i < slots; ++i) {
        ASSERT_NE(names[i], nullptr);
        EXPECT_EQ(std::string(names[i]), i < count ? c.names[i] : std::string()) << "entry " << i;
        EXPECT_EQ(names[i][kJQRegistryTextSize - 1], 0) << "zero-filled";
      }
      FreeRegistryTextArray(names, slots);
    }
    // The paths: one per listed name, null for empty names and for those not
    // installed.
    if (ok) {
      for (size_t i = 0; i < c.names.size(); ++i) {
        if (c.names[i].empty()) continue;
        const std::string key = std::string(kAppPathsKey) + c.names[i];
        SetValue(key, "Path", nJQWin::REG_SZ, Z("/games/" + std::to_string(i)));
        const uint32 installed = i % 2 ? 0 : 1;
        SetValue(key, "Installed", nJQWin::REG_DWORD, std::string(reinterpret_cast<const char*>(&installed), 4));
      }
      char** paths = nullptr;
      uint32 n = 0;
      ASSERT_TRUE(GetInstalledExpansionPaths(kGameKey, &paths, &n));
      ASSERT_EQ(n, uint32(c.names.size()));
      // Names met more than once share one App Paths entry: the first one's.
      std::map<std::string, size_t> first;
      for (size_t i = 0; i < c.names.size(); ++i) first.emplace(c.names[i], i);
      for (uint32 i = 0; i < n; ++i) {
        const size_t at = first[c.names[i]];
        if (c.names[i].empty() || at % 2) {
          EXPECT_EQ(paths[i], nullptr) << "entry " << i;
        } else {
          ASSERT_NE(paths[i], nullptr) << "entry " << i;
          EXPECT_EQ(std::string(paths[i]), "/games/" + std::to_string(at));
        }
      }
      FreeRegistryTextArray(paths, n);
    } else {
      char** paths = reinterpret_cast<char**>(&count);
      uint32 n = 0;
      EXPECT_FALSE(GetInstalledExpansionPaths(kGameKey, &paths, &n));
      EXPECT_EQ(paths, nullptr);
    }
    nJQWin::JQSetRegistryFile(nullptr);
  }
}

// App Paths texts against buffers too small, just large enough and filled
// without a terminator; each text ends inside its buffer and the result
// tells whether every value asked for was read.
TEST(InstallLookupsModel, AppPathsTextsEndInsideTheirBuffers) {
  struct sCase {
    const char* what;
    std::string stored;  // the bytes of "Path"
    bool storedAtAll;
    uint32 type;
    uint32 capacity;
    bool ok;
    std::string text;
  };
  const sCase cases[] = {
      {"shorter than the buffer", Z("/g"), true, nJQWin::REG_SZ, 8, true, "/g"},
      {"the text and its terminator fill the buffer", Z("/games1"), true, nJQWin::REG_SZ, 8, true, "/games1"},
      {"bytes without a terminator, filling the buffer", "/games12", true, nJQWin::REG_BINARY, 8, true, "/games1"},
      {"a text one byte too long", Z("/games12"), true, nJQWin::REG_SZ, 8, false, ""},
      {"longer than the buffer", Z("/games/longer"), true, nJQWin::REG_SZ, 8, false, ""},
      {"missing", "", false, nJQWin::REG_SZ, 8, false, ""},
      {"an empty text", Z(""), true, nJQWin::REG_SZ, 8, true, ""},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    nJQWin::JQSetRegistryFile(tree.Path("registry.txt").c_str());
    const std::string key = std::string(kAppPathsKey) + "Game.exe";
    SetValue(key, "Game Registry", nJQWin::REG_SZ, Z("Software\\Test"));
    if (c.storedAtAll) SetValue(key, "Path", c.type, c.stored);
    char path[64];
    memset(path, 'q', sizeof path);
    uint32 length = c.capacity;
    char gameKey[64];
    uint32 gameKeyLength = sizeof gameKey;
    EXPECT_EQ(ReadAppPathsEntry("Game.exe", gameKey, &gameKeyLength, path, &length, nullptr, nullptr, nullptr), c.ok);
    EXPECT_STREQ(gameKey, "Software\\Test");
    EXPECT_EQ(gameKeyLength, 13u);
    EXPECT_EQ(path[c.capacity], 'q') << "nothing is written past the buffer";
    EXPECT_NE(memchr(path, 0, c.capacity), nullptr) << "terminated inside the buffer";
    if (c.ok) {
      EXPECT_EQ(std::string(path), c.text);
      EXPECT_EQ(length, uint32(c.text.size()));
    }
    nJQWin::JQSetRegistryFile(nullptr);
  }
}

// ---------------------------------------------------------------- text-list records

using tTexts = std::vector<std::string>;

struct sStreamEntry {
  uint8 a;
  sint8 b;
  std::string text, description;
};
struct sGroup {
  uint8 language;  // 0-based
  std::vector<sStreamEntry> entries;
};

void Put16(std::string& out, uint32 v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); }

// Stream strings: the length in 7-bit groups, lowest first, then the bytes.
void PutStreamString(std::string& out, const std::string& s) {
  uint32 n = uint32(s.size());
  do {
    uint8 b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    out += char(b);
  } while (n);
  out += s;
}

std::string EncodeStreamForm(const std::vector<sGroup>& groups) {
  std::string out;
  Put16(out, 0xFFF6);
  Put16(out, uint32(groups.size()));
  for (const sGroup& g : groups) {
    out += char(g.language);
    Put16(out, uint32(g.entries.size()));
    for (const sStreamEntry& e : g.entries) {
      out += char(e.a), out += char(e.b);
      PutStreamString(out, e.text);
      PutStreamString(out, e.description);
    }
  }
  return out;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8 c = uint8(s[i]);
    const int more = c < 0x80   ? 0
                     : c < 0xC0 ? -1
                     : c < 0xE0 ? 1
                     : c < 0xF0 ? 2
                     : c < 0xF8 ? 3
                     : c < 0xFC ? 4
                     : c < 0xFE ? 5
                                : -1;
    if (more < 0 || i + size_t(more) >= s.size()) return false;
    for (int k = 1; k <= more; ++k)
      if ((uint8(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
    i += size_t(more) + 1;
  }
  return true;
}

void PutUtf8(std::string& out, uint32 cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 to UTF-8: 0x80..0x9F from the code page's table (the five
// unassigned bytes as the same code points), the rest as Latin-1.
std::string From1252(const std::string& s) {
  static const uint16 kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char ch : s) {
    const uint8 c = uint8(ch);
    PutUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

std::string Convert(const std::string& raw, int language) {
  std::string s = ValidUtf8(raw) ? raw : From1252(raw);
  Replace(s, "\r\n", "\r");
  if (language == 18) Replace(s, "\xE2\x80\xA2", "\xE2\x80\x8B");
  return s;
}

// The stream form: groups in order; the group of the language gives its
// entries and ends the search. A record that stops early gives the entries
// read whole before it stops.
tTexts DecodeStreamForm(const std::string& body, int language, bool descriptions) {
  tTexts out;
  size_t pos = 2;
  auto need = [&](size_t n) { return body.size() - pos >= n; };
  auto u16 = [&](uint32& v) {
    if (!need(2)) return false;
    v = uint8(body[pos]) | uint8(body[pos + 1]) << 8;
    pos += 2;
    return true;
  };
  auto str = [&](std::string& s) {
    uint32 n = 0;
    for (int shift = 0;; shift += 7) {
      if (!need(1)) return false;
      const uint8 b = uint8(body[pos++]);
      n |= uint32(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    if (!need(n)) return false;
    s = body.substr(pos, n);
    pos += n;
    return true;
  };
  uint32 groups = 0;
  if (!u16(groups)) return out;
  for (uint32 g = 0; g < groups; ++g) {
    if (!need(1)) return out;
    const int lang = uint8(body[pos++]);
    uint32 n = 0;
    if (!u16(n)) return out;
    for (uint32 i = 0; i < n; ++i) {
      std::string text, description;
      if (!need(2)) return out;
      pos += 2;
      if (!str(text) || !str(description)) return out;
      if (lang == language) out.push_back(descriptions ? description : Convert(text, language));
    }
    if (lang == language) return out;
  }
  return out;
}

std::string EncodeOldest(const tTexts& texts) {
  std::string out;
  out += char((texts.size() >> 8) & 0xFF), out += char(texts.size() & 0xFF);
  for (const std::string& t : texts) out += char(t.size()), out += t;
  return out;
}

// The oldest form: a text cut by the end of the record keeps what is there.
tTexts DecodeOldest(const std::string& body) {
  tTexts out;
  const size_t count = size_t(uint8(body[0])) << 8 | uint8(body[1]);
  size_t pos = 2;
  for (size_t i = 0; i < count && pos < body.size(); ++i) {
    const size_t length = uint8(body[pos++]);
    std::string t = body.substr(pos, std::min(length, body.size() - pos));
    pos += t.size();
    for (char& c : t) {
      if (uint8(c) == 0xA1) c = 'o';
      else if (uint8(c) == 0xD5) c = '\'';
    }
    Replace(t, "\r\n", "\r");
    out.push_back(t);
  }
  return out;
}

// Seeded texts: empty, plain, multi-byte UTF-8, Windows-1252 bytes, line
// breaks, bullets, and long enough to need a second length byte.
std::string RandomText(std::mt19937& rng, size_t most) {
  std::string s;
  const unsigned kind = rng() % 8;
  if (kind == 0) return s;
  if (kind == 1) return std::string(std::min<size_t>(most, 120 + rng() % 300), char('a' + rng() % 26));
  for (unsigned parts = 1 + rng() % 6; parts > 0 && s.size() + 6 < most; --parts) {
    switch (rng() % 7) {
      case 0: s += char('A' + rng() % 26); break;
      case 1: s += "\xC3\xA9"; break;
      case 2: s += "\xE2\x82\xAC"; break;
      case 3: s += "\xF0\x9F\x98\x80"; break;
      case 4: s += "\r\n"; break;
      case 5: s += "\xE2\x80\xA2"; break;
      case 6: s += char(0xA1 + rng() % 0x5E); break;  // invalid as UTF-8 (mostly)
    }
  }
  return s;
}

std::vector<std::string> Got(const std::vector<cJQString>& v) {
  std::vector<std::string> out;
  for (const cJQString& s : v) out.emplace_back(s.ToChar(), s.Length());
  return out;
}

TEST(TextListRecordsModel, StreamFormWholeAndCutAtEveryByte) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<sGroup> groups;
    std::vector<int> languages = {0, 2, 17, 18, 43};
    for (unsigned n = rng() % 4; n > 0; --n) {
      sGroup g;
      g.language = uint8(rng() % 3 == 0 ? languages[rng() % languages.size()] : rng() % 44);
      for (unsigned e = rng() % 5; e > 0; --e)
        g.entries.push_back({uint8(rng()), sint8(rng()), RandomText(rng, 400), RandomText(rng, 200)});
      groups.push_back(g);
    }
    const std::string body = EncodeStreamForm(groups);
    std::set<int> asked = {0, 18, 43};
    for (const sGroup& g : groups) asked.insert(g.language);
    for (size_t cut = 2; cut <= body.size(); ++cut) {
      const std::string in = body.substr(0, cut);
      for (int language : asked) {
        for (bool descriptions : {false, true}) {
          cKVStringSet set;
          std::vector<cJQString> got;
          ASSERT_TRUE(set.ParseTexts(reinterpret_cast<const uint8*>(in.data()), uint32(in.size()), language, got,
                                     descriptions));
          ASSERT_EQ(Got(got), DecodeStreamForm(in, language, descriptions))
              << "cut " << cut << " of " << body.size() << " language " << language << " descriptions "
              << descriptions;
        }
      }
    }
  }
}

TEST(TextListRecordsModel, OldestFormWholeAndCutAtEveryByte) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    tTexts texts;
    for (unsigned n = rng() % 8; n > 0; --n) {
      std::string t = RandomText(rng, 255);
      if (rng() % 4 == 0) t += "\xA1\xD5";
      texts.push_back(t.substr(0, 255));
    }
    std::string body = EncodeOldest(texts);
    // Never one of the tagged forms' words (a count this large is not seeded).
    ASSERT_NE(uint8(body[1]), 0xFF);
    for (size_t cut = 2; cut <= body.size(); ++cut) {
      const std::string in = body.substr(0, cut);
      cKVStringSet set;
      std::vector<cJQString> got;
      ASSERT_TRUE(set.ParseTexts(reinterpret_cast<const uint8*>(in.data()), uint32(in.size()), 0, got, false));
      ASSERT_EQ(Got(got), DecodeOldest(in)) << "cut " << cut;
      got.clear();
      EXPECT_TRUE(set.ParseTexts(reinterpret_cast<const uint8*>(in.data()), uint32(in.size()), 0, got, true));
      EXPECT_TRUE(got.empty()) << "the oldest form has no descriptions";
      EXPECT_FALSE(set.ParseTexts(reinterpret_cast<const uint8*>(in.data()), uint32(in.size()), 3, got, false))
          << "only language 0";
    }
  }
}

}  // namespace resource_misc_model

namespace resource_misc_model {

// SortByText on seeded lists whose texts in the current language are given,
// missing or empty (and then fall back to language 0): the order is that of
// a stable sort by unsigned bytes, the shorter of two texts with an equal
// prefix first; position 0 stays 0, and a position outside the order resets
// it and comes back as itself.
TEST(TextListSortModel, SeededListsSortAsTheReference) {
  const std::string pool[] = {"", "a", "A", "ab", "abc", "b", "\xC3\xA9", "\xC3\xA9t\xC3\xA9", "z", "Z",
                              "\xE2\x82\xAC", "a\xFF", "a\x7F", "10", "9", "abc"};
  for (uint32 seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const int current = int(rng() % 3) * 9;  // 0, 9 or 18
    KVSetCurrentLanguageIndex(current);
    cJQRefPtr<cKVStringSet> set(new cKVStringSet());
    const size_t count = rng() % 12;
    std::vector<std::string> zero, mine;
    for (size_t i = 0; i < count; ++i) zero.push_back(pool[rng() % std::size(pool)]);
    for (size_t i = 0; i < count; ++i) set->SetString(cJQString(zero[i].c_str()), sint32(i + 1), 0);
    const bool ownTexts = current != 0 && rng() % 3 != 0;
    if (ownTexts) {
      // The current language starts as a copy of language 0, then some of
      // its texts change (to empty ones too, which fall back).
      for (size_t i = 0; i < count; ++i) {
        if (rng() % 2) continue;
        const std::string text = pool[rng() % std::size(pool)];
        if (mine.empty()) mine = zero;
        mine[i] = text;
        set->SetString(cJQString(text.c_str()), sint32(i + 1), current);
      }
    }
    // What the current language shows for each entry.
    std::vector<std::string> shown(count + 1);
    for (size_t i = 1; i <= count; ++i) shown[i] = i <= mine.size() && !mine[i - 1].empty() ? mine[i - 1] : zero[i - 1];
    std::vector<uint32> want(count + 1);
    for (size_t i = 0; i <= count; ++i) want[i] = uint32(i);
    std::stable_sort(want.begin() + 1, want.end(), [&](uint32 a, uint32 b) {
      return std::lexicographical_compare(shown[a].begin(), shown[a].end(), shown[b].begin(), shown[b].end(),
                                          [](char x, char y) { return uint8(x) < uint8(y); });
    });
    set->SortByText();
    for (size_t p = 0; p <= count; ++p) EXPECT_EQ(set->GetSortedIndex(sint32(p)), sint32(want[p])) << "position " << p;
    const sint32 outside = rng() % 2 ? sint32(count + 1 + rng() % 3) : -1 - sint32(rng() % 3);
    EXPECT_EQ(set->GetSortedIndex(outside), outside);
    for (size_t p = 0; p <= count; ++p) EXPECT_EQ(set->GetSortedIndex(sint32(p)), sint32(p)) << "reset, position " << p;
  }
  KVSetCurrentLanguageIndex(-2);
}

}  // namespace resource_misc_model

namespace resource_misc_model {

constexpr uint32 kTypeBlob = 0x0B10B001;
constexpr uint32 kGroup = 7;

// A manager that logs the keys the worker thread looks up (the first look-up
// of each read; the retry under the default group is not logged) and holds
// the worker at its first read until the test lets it go.
class ReadLogManager final : public cJQResourceManager {
 public:
  bool FindSegmentWithKey(const cJQResourceKey& key, cJQDBSegment** out) override {
    if (std::this_thread::get_id() != mMain && key.mnGroup == kGroup) {
      std::unique_lock<std::mutex> lock(mMutex);
      mReads.push_back(key.mnInstance);
      mChanged.notify_all();
      mChanged.wait(lock, [&] { return mReleased; });
    }
    return cJQResourceManager::FindSegmentWithKey(key, out);
  }
  // Until `count` reads have begun; false when that does not happen within a
  // generous limit (a failing test, not a timing assumption).
  bool WaitForReads(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mReads.size() >= count; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  std::vector<uint32> Reads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }

 private:
  const std::thread::id mMain = std::this_thread::get_id();
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<uint32> mReads;
  bool mReleased = false;
};

std::string BlobBytes(uint32 instance) { return "blob " + std::to_string(instance) + std::string(instance * 7, 'x'); }

TEST(SpecLoaderThreadModel, SeededQueuesAreReadInOrderAndTakenOnce) {
  // Instances 1..10 are stored, 11 and 12 nowhere; 20 holds the worker at
  // the start, 30 is queued last with the largest priority.
  constexpr uint32 kHeld = 20, kLast = 30;
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    TempTree tree;
    std::vector<jqrestest::Rec> records;
    for (uint32 i : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, kHeld, kLast})
      records.push_back({{kTypeBlob, kGroup, i, 0}, BlobBytes(i)});
    jqrestest::WritePackage(tree.Path("p.package"), records);
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    package->Init();
    package->SetPath(cJQString(tree.Path("p.package").c_str()));
    package->SetOpenMode(true, false);
    cJQRefPtr<ReadLogManager> manager(new ReadLogManager());
    cJQRefPtr<cIJQPersistResourceFactory> factory(new cJQBinaryResourceFactory());
    manager->RegisterResourceFactory(1, kTypeBlob, factory.get());
    manager->AddSegment(package.get());

    cJQRefPtr<cKVPersistSpecLoader> loader(new cKVPersistSpecLoader());
    loader->SetManager(manager.get());
    // A worker held at a read lets go before the loader is destroyed, also
    // when the test stops early.
    struct sLetGo {
      ReadLogManager* m;
      ~sLetGo() { m->LetGo(); }
    } letGo{manager.get()};
    // Not started: nothing is queued, nothing handed out.
    EXPECT_FALSE(loader->RequestLoad({kTypeBlob, kGroup, 1, 0}, true, false, 1, 0, 5000));
    EXPECT_FALSE(loader->IsPending({kTypeBlob, kGroup, 1, 0}));
    EXPECT_FALSE(loader->Tick());
    ASSERT_TRUE(loader->Start());
    ASSERT_TRUE(loader->RequestLoad({kTypeBlob, kGroup, kHeld, 0}, true, false, 0, 0, 5000));
    ASSERT_TRUE(manager->WaitForReads(1));

    // The reference pending queue: before the first entry of greater or
    // equal priority; an entry of the key ahead of that place absorbs the
    // request (its place and priority stay), one behind it gives way. A
    // request for the key being read joins that read.
    struct sPending {
      uint32 instance, priority;
    };
    std::vector<sPending> pending;
    auto insert = [&](uint32 instance, uint32 priority) {
      if (instance == kHeld) return;
      bool inserted = false;
      for (size_t i = 0; i < pending.size();) {
        if (!inserted && pending[i].priority >= priority) {
          pending.insert(pending.begin() + long(i), {instance, priority});
          inserted = true;
          ++i;
          continue;
        }
        if (pending[i].instance == instance) {
          if (!inserted) return;
          pending.erase(pending.begin() + long(i));
          continue;
        }
        ++i;
      }
      if (!inserted) pending.push_back({instance, priority});
    };
    std::set<uint32> asked;
    for (unsigned n = 4 + rng() % 20; n > 0; --n) {
      const uint32 instance = rng() % 8 == 0 ? kHeld : 1 + rng() % 12;
      const uint32 priority = rng() % 6;
      ASSERT_TRUE(loader->RequestLoad({kTypeBlob, kGroup, instance, 0}, true, false, priority, 0, 5000));
      insert(instance, priority);
      asked.insert(instance);
    }
    ASSERT_TRUE(loader->RequestLoad({kTypeBlob, kGroup, kLast, 0}, true, false, 100, 0, 5000));
    insert(kLast, 100);
    for (uint32 i : asked) EXPECT_TRUE(loader->IsPending({kTypeBlob, kGroup, i, 0})) << "instance " << i;

    std::vector<uint32> want = {kHeld};
    for (const sPending& p : pending) want.push_back(p.instance);
    manager->LetGo();
    ASSERT_TRUE(manager->WaitForReads(want.size()));
    // Stopping lets the read under way finish; the queue is empty by now.
    ASSERT_TRUE(loader->Stop());
    EXPECT_EQ(manager->Reads(), want);

    // Handed out tick by tick (each tick hands out at least one), then taken.
    asked.insert(kHeld);
    asked.insert(kLast);
    for (int ticks = 0; ticks < 100; ++ticks) {
      bool any = false;
      for (uint32 i : asked) any = any || loader->IsPending({kTypeBlob, kGroup, i, 0});
      if (!any) break;
      loader->Tick();
    }
    uint32 stored = 0;
    for (uint32 i : asked) {
      SCOPED_TRACE(testing::Message() << "instance " << i);
      const cJQResourceKey key{kTypeBlob, kGroup, i, 0};
      EXPECT_FALSE(loader->IsPending(key));
      const bool found = i <= 10 || i == kHeld || i == kLast;
      stored += found;
      EXPECT_EQ(loader->IsLoaded(key), found);
      for (int take = 0; take < 2; ++take) {
        bool fromLoader = !found;
        cIJQBinaryResource* r = nullptr;
        const bool ok = loader->TakeLoaded(key, kIIDBinaryResource, reinterpret_cast<void**>(&r), 0, 0, &fromLoader);
        EXPECT_EQ(ok, found) << "take " << take;
        EXPECT_EQ(fromLoader, found && take == 0) << "kept once, taken once; take " << take;
        if (ok && r) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->GetData()), r->GetSize()), BlobBytes(i));
          r->Release();
        }
      }
    }
    uint32 taken = 0, discarded = 0, cancelled = 0, notRequested = 0;
    loader->GetStatistics(&taken, &discarded, &cancelled, &notRequested);
    EXPECT_EQ(taken, stored);
    EXPECT_EQ(discarded, 0u);
    EXPECT_EQ(cancelled, 0u);
    EXPECT_EQ(notRequested, uint32(asked.size()) * 2 - stored);
    loader->CancelAll();
    manager->Stop();
  }
}

}  // namespace resource_misc_model
