// The data-folder table against a reference written from its rules alone:
// the standard rows transcribed on their own, the roots made from the four
// base directories, the sibling downloads folder and the logs rule. Seeded
// lives then add names, localized overrides, new folders and removals, with
// the user's data folder and the language folder sometimes left undefined;
// afterwards every id (defined, only named as a parent, or unknown) must give
// the same path and search list as the reference, base-only too, through the
// table and through the global accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQCommandLine.h"
#include "persist/KVDataFolders.h"

namespace {

// One row of the reference table. A parent of 0 would mean a root, but the standard rows below
// each hang under a folder id, which need not be defined itself: 0x2ced4743 is named as a parent
// and has no row.
struct sRefRow {
  uint32 id;
  uint32 parent;
  const char* name;
};

// Every standard row: id, parent, name.
constexpr sRefRow kRefRows[] = {
    {0xec43275c, 0x4bcfce5e, "Sys/"},
    {0x2ce990aa, 0x4bcfce5e, "Control/"},
    {0x8bd02253, 0x4bcfce5e, "GameData/"},
    {0xec432753, 0x4bcfce5e, "Res/"},
    {0x6ca89b67, 0x4bcfce5e, "QelScript/"},
    {0xcca89cbe, 0x4bcfce5e, "Metrics/"},
    {0xade2e3ba, 0x2bcfce83, "Config/"},
    {0x4c4324c5, 0x2bcfce83, "Neighborhoods/"},
    {0x8d470e6b, 0x2bcfce83, "Collections/"},
    {0x8ce431ee, 0x2bcfce83, "Storytelling/"},
    {0x0be3ca74, 0x2bcfce83, "Thumbnails/"},
    {0x8c5aedd5, 0x2bcfce83, "LotCatalog/"},
    {0xac4d4399, 0x2bcfce83, "Export/"},
    {0x2c900c4c, 0x2bcfce83, "Downloads/"},
    {0xad58ce39, 0x2bcfce83, "SavedQels/"},
    {0xece41771, 0x2bcfce83, "Teleport/"},
    {0x4df92c03, 0x2bcfce83, "PackObject/"},
    {0xcce43221, 0x2bcfce83, "Movies/"},
    {0xeceb26f2, 0x2bcfce83, "Music/"},
    {0x6d9b87bc, 0x2bcfce83, "UB4Terrains/"},
    {0xcd93cb0d, 0x2bcfce83, "Groups.cache"},
    {0x4dd17c4c, 0x2bcfce83, "Cameras/"},
    {0xce02aeb0, 0x2bcfce83, "HTTPCache/"},
    {0xedb70568, 0x2bcfce83, "ContentRegistry"},
    {0x2bd047c9, 0x2bcfce83, "breakPoints.brannic"},
    {0xedb70c55, 0xec432753, "ContentRegistry"},
    {0xeceb24ed, 0xec432753, "Movies/"},
    {0xec9f78aa, 0xec432753, "Effects/"},
    {0xcc9f7591, 0xec432753, "Config/"},
    {0xac4f3639, 0xec432753, "LotTemplates/"},
    {0x8be74d63, 0xec432753, "BrannicHelp/"},
    {0xcc4368f3, 0xec432753, "Qels3D/"},
    {0xcc9f6e91, 0xec432753, "Text/"},
    {0x2bd051f9, 0xec432753, "Catalog/"},
    {0xcdefbd7d, 0xec432753, "Lights/"},
    {0x2bd0234d, 0xec432753, "Objects/"},
    {0xccd9e001, 0xec432753, "Tutorial/"},
    {0xccbe1c05, 0xec432753, "Sound/"},
    {0x6cbe1ca3, 0xec432753, "UI/"},
    {0x4dd1e035, 0xec432753, "Wants/"},
    {0xcdd17ed5, 0xec432753, "Materials/"},
    {0x2c891701, 0xec432753, "GlobalLots/"},
    {0x6c9f7a1f, 0xec432753, "Lights/Lighting.txt"},
    {0x4c9f79fd, 0xec432753, "Lights/LightRig.txt"},
    {0x6ced4870, 0x2ced4743, "Characters/"},
    {0x6ced477c, 0x2ced4743, "Lots/"},
    {0x0cad1a88, 0x8d470e6b, "Icons/"},
    {0x8bd04049, 0xcc9f7591, "globalStartup.cheat"},
    {0x4c9f74fe, 0xcc9f7591, "Graphics Rules.sgr"},
    {0xcc9f7985, 0xcc9f7591, "KV2Config.txt"},
    {0xcc9a696d, 0xcc9f7591, "objectImposters.txt"},
    {0xac9f7a5a, 0xcc9f7591, "LODConfig.txt"},
    {0x2be2f3a3, 0xcc4368f3, "MKVFace/"},
    {0xcbe2f348, 0xcc4368f3, "Qels/"},
    {0x8c4f2dba, 0x2bd051f9, "Bins/"},
    {0xec8f9a06, 0x2bd051f9, "Patterns/"},
    {0x8cc63107, 0x2bd051f9, "Scripts/"},
    {0x6c69ac4a, 0x2bd051f9, "Materials/"},
    {0xcbe2f142, 0x2bd051f9, "Skins/"},
    {0x8ded6280, 0xcbe2f142, "FaceInfo.package"},
    {0x0defbdbb, 0xcdefbd7d, "Objects/"},
    {0x4d9263ea, 0xec8f9a06, "Fences/"},
    {0xed926481, 0xec8f9a06, "Floors/"},
    {0xed926475, 0xec8f9a06, "Roofs/"},
    {0xcd926464, 0xec8f9a06, "Walls/"},
    {0x2bd02363, 0x2bd0234d, "Global/"},
    {0x0cd9e045, 0xccd9e001, "EpisodeDefinitions.txt"},
    {0xec4f2a83, 0x6cbe1ca3, "Fonts/"},
    {0xcbe74f30, 0x6cbe1ca3, "Cursors/"},
    {0x0d7eb18b, 0x4dd1e035, "Definitions/"},
    {0x0d7ebaf1, 0x4dd1e035, "Trees/"},
    {0x4be75253, 0xec43275c, "Default.ini"},
    {0xac4f294e, 0xec43275c, "GraphicsOptionsDialog.ini"},
    {0x4c4f2aeb, 0xec43275c, "NeighborhoodTerrain.ini"},
    {0x4c9faa54, 0xec43275c, "Neighborhood.ini"},
    {0x0c4f28ba, 0xec43275c, "Terrain.ini"},
    {0x0be7523c, 0xec43275c, "ReleaseResource.ini"},
    {0x0c96c95a, 0xec43275c, "KVWebService.ini"},
    {0x6bd04212, 0x8cc63107, "floorPatterns.txt"},
    {0xcbd77a21, 0x8cc63107, "roofpatterns.txt"},
    {0xebd04231, 0x8cc63107, "roofs.txt"},
    {0xabd04234, 0x8cc63107, "fireplaces.txt"},
    {0x4bd0420e, 0x8cc63107, "terrainSculptBrushes.txt"},
    {0x8c7194f2, 0x8cc63107, "userToolProxies.txt"},
    {0x6c657966, 0x8cc63107, "neighborhoodObjects.txt"},
    {0xebd04239, 0x8cc63107, "fences.txt"},
    {0x2bd0423c, 0x8cc63107, "walls.txt"},
    {0x6bd0423b, 0x8cc63107, "wallPatterns.txt"},
    {0x2bd04237, 0x8cc63107, "modularStairs.txt"},
    {0xabd04238, 0x8cc63107, "deckFoundations.txt"},
    {0xebd0423e, 0x8cc63107, "terrainPaints.txt"},
    {0xcbd04239, 0x8cc63107, "fenceArches.txt"},
    {0xac9f786b, 0xec9f78aa, "config.pfx"},
    {0x6c59eae5, 0x0be3ca74, "DesignModeThumbnails.package"},
    {0x0c7e9981, 0x0be3ca74, "MKVThumbnails.package"},
    {0xcc2a2628, 0x0be3ca74, "ObjectThumbnails.package"},
    {0x0c30cf23, 0x0be3ca74, "BuildModeThumbnails.package"},
    {0x4d5340e0, 0x0be3ca74, "PRVHObjectsThumbnails.package"},
    {0x0c9f79c6, 0xcdd17ed5, "config.matShad"},
    {0x8c9f7a34, 0x4dd17c4c, "cameras.txt"},
    {0x4bd040bc, 0xade2e3ba, "userStartup.cheat"},
};

// The localized rows, under the language folder.
constexpr sRefRow kRefLocalizedRows[] = {
    {0xec4f2a83, 0x6cd89f8d, "UI/Fonts/"},
    {0xeceb24ed, 0x6cd89f8d, "Movies/"},
    {0xcc4368f3, 0x6cd89f8d, "Qels3D/"},
    {0x8c4f2dba, 0x6cd89f8d, "Bins/"},
    {0xcbe2f142, 0x6cd89f8d, "Skins/"},
    {0xccbe1c05, 0x6cd89f8d, "Sound/"},
};

constexpr uint32 kRefAppRoot = 0x4BCFCE5E;
constexpr uint32 kRefUser = 0x2BCFCE83;
constexpr uint32 kRefRes = 0xEC432753;
constexpr uint32 kRefLanguage = 0x6CD89F8D;
constexpr uint32 kRefLogs = 0x4D4896BA;
constexpr uint32 kRefSibling = 0x4E36C5A3;
constexpr uint32 kRefResConfig = 0xCC9F7591;

// Both separators count wherever paths are cut, joined or compared, because base directories and
// names in the pools use either kind.
bool IsSep(char c) { return c == '/' || c == '\\'; }

// A folder path that ends in a separator meets a name that begins with one
// with a single separator; otherwise the two are written one after the other.
std::string Join(const std::string& head, const std::string& name) {
  // Only separators at the start of the name are dropped, and only when the head already ends in
  // one. "/r1/" with "/Lead/" gives "/r1/Lead/", "/r4" with "Extra/" gives "/r4Extra/", and an
  // empty head leaves "/Lead/" as it is.
  size_t skip = 0;
  if (!head.empty() && IsSep(head.back()))
    while (skip < name.size() && IsSep(name[skip])) ++skip;
  return head + name.substr(skip);
}

// Makes two paths comparable regardless of letter case and kind of separator. The cast to unsigned
// char is needed because std::tolower is undefined for negative values, which the non-ASCII bytes
// in one of the base directories would give where char is signed.
std::string Fold(std::string text) {
  for (char& c : text) c = IsSep(c) ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

using tPaths = std::vector<std::string>;

// The reference keeps two maps, one for base rows and one for localized rows, and works out every
// answer from them on demand. Nothing is cached, so a later Define or removal shows at once in all
// folders below the changed one.
class RefTable {
 public:
  // The first definition of an id fixes its parent. Later definitions only put another name in
  // front, so names is not empty while the entry exists, and Path may call front() without a
  // check.
  struct Entry {
    uint32 parent;
    std::vector<std::string> names;  // most recent first
  };

  // A null name removes the id from the chosen table with all its names at once, and is harmless
  // when the id is absent. The other table is not touched, so removing a localized entry uncovers
  // the base entry again.
  void Define(uint32 id, uint32 parent, const char* name, bool localized) {
    auto& table = localized ? mOver : mBase;
    if (!name) {
      table.erase(id);
      return;
    }
    // For an id already present the parent argument is ignored. Defining 7 under 1 as "A/" and
    // then under 2 as "B/" leaves parent 1 and the names "B/", "A/".
    auto it = table.find(id);
    if (it == table.end())
      table[id] = Entry{parent, {name}};
    else
      it->second.names.insert(it->second.names.begin(), name);
  }

  // A localized entry hides the base entry of the same id completely, parent and names together;
  // the two name lists are not merged. The pointer refers into a map and is good only until that
  // entry is erased.
  const Entry* Find(uint32 id, bool baseOnly) const {
    if (!baseOnly)
      if (auto it = mOver.find(id); it != mOver.end()) return &it->second;
    auto it = mBase.find(id);
    return it == mBase.end() ? nullptr : &it->second;
  }

  // Builds the path from the newest name at each level by recursion up the parents. An undefined
  // id gives nullopt, but an undefined parent counts as an empty head, so the folder becomes its
  // bare name. The recursion ends only at parent 0 or an undefined parent, so parent chains must
  // not form a loop.
  std::optional<std::string> Path(uint32 id, bool baseOnly) const {
    const Entry* e = Find(id, baseOnly);
    if (!e) return std::nullopt;
    std::string head;
    if (e->parent) head = Path(e->parent, baseOnly).value_or("");
    return Join(head, e->names.front());
  }

  // Combines each name with each path of the parent, newest name outermost. Names "B/", "A/" under
  // a parent listing "/r2/", "/r1/" give "/r2/B/", "/r1/B/", "/r2/A/", "/r1/A/".
  std::optional<tPaths> List(uint32 id, bool baseOnly) const {
    const Entry* e = Find(id, baseOnly);
    if (!e) return std::nullopt;
    tPaths out;
    for (const std::string& name : e->names) {
      if (!e->parent) {
        out.push_back(name);
        continue;
      }
      // The parent is looked up through both tables even for a base-only request, unlike in Path,
      // which hands baseOnly on. An undefined parent adds no paths, so a defined folder can have
      // an empty list although Path still returns its bare name.
      for (const std::string& p : List(e->parent, false).value_or(tPaths{})) out.push_back(Join(p, name));
    }
    return out;
  }

  bool Localized(uint32 id) const { return mOver.count(id) != 0; }

  // The folder is the path or one of its leading components (a folder
  // written without its trailing separator does not take in "/dirx" as
  // "/dir"); both are folded already.
  static bool Under(const std::string& path, const std::string& folder) {
    // An empty folder takes in every path; the test also has to come first because back() must not
    // be called on an empty string.
    if (folder.empty()) return true;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    // A matching prefix counts only when it ends at a component boundary. With folder "/dir", the
    // path "/dir/a/" is inside, while "/dirx/" matches four characters but goes on with 'x' and is
    // outside.
    return folder.back() == '/' || path.size() == folder.size() || path[folder.size()] == '/';
  }

  // A path is outside when no localized folder, taken with its newest name, contains it.
  bool PathOutside(const std::string& path) const {
    std::string normal = path;
    for (char& c : normal)
      if (IsSep(c)) c = '/';
    // The closing separator lets a folder written without one match itself: "/g/Res/Sound" becomes
    // "/g/Res/Sound/" and then falls under a localized folder of that path.
    if (normal.empty() || normal.back() != '/') normal += '/';
    const std::string folded = Fold(normal);
    for (const auto& [id, entry] : mOver) {
      const auto p = Path(id, false);
      if (p && Under(folded, Fold(*p))) return false;
    }
    return true;
  }

  // The base-only path is what gets tested, so an id that has a localized entry is still judged by
  // where its base entry lies. An id without a base entry counts as outside.
  bool FolderOutside(uint32 id) const {
    const auto p = Path(id, true);
    return !p || PathOutside(*p);
  }

  // Whether `id` lies on some parent chain of `from` (through either table).
  bool Reaches(uint32 from, uint32 id) const {
    // An id may have one parent in the base table and another in the localized one, so this is a
    // search over a graph and not a walk up one chain. The seen set keeps shared ancestors from
    // being visited twice and guarantees an end. Starting at the id itself counts as reaching it,
    // which also catches a folder made its own parent.
    std::set<uint32> seen;
    std::vector<uint32> todo{from};
    while (!todo.empty()) {
      const uint32 at = todo.back();
      todo.pop_back();
      if (at == 0 || !seen.insert(at).second) continue;
      if (at == id) return true;
      for (const auto* table : {&mBase, &mOver})
        if (auto it = table->find(at); it != table->end()) todo.push_back(it->second.parent);
    }
    return false;
  }

  // Parents are collected along with the entries, so ids that are only referred to get compared
  // too. The set also holds 0, the parent of every root.
  std::set<uint32> Ids() const {
    std::set<uint32> ids;
    for (const auto* table : {&mBase, &mOver})
      for (const auto& [id, entry] : *table) {
        ids.insert(id);
        ids.insert(entry.parent);
      }
    return ids;
  }

  std::map<uint32, Entry> mBase, mOver;
};

// What the logs folder becomes: a root, or "Logs/" under the user's data.
struct sLogsRule {
  // The first two fields are the inputs a run is given; root is the answer expected for them.
  const char* commandLine;
  bool gameRegistry;
  const char* root;  // null: under the user's data folder; "" base directory 3
};

// The inputs of one run, handed both to the real table and to the reference so that they start
// from the same facts. By default there are no early roots and the logs go to base directory 3.
struct sSetup {
  std::string base[4];
  std::vector<std::string> earlyRoots;  // names the derived class gives the installation root first
  sLogsRule logs{"", false, ""};
};

// The standard registration as the rules describe it.
void RefRegister(RefTable& t, const sSetup& s) {
  // The early names have to be defined before base[0]. The newest name wins in Path, so base[0]
  // becomes the installation root, while the early ones stay behind it in the search list, latest
  // first.
  for (const std::string& name : s.earlyRoots) t.Define(kRefAppRoot, 0, name.c_str(), false);
  t.Define(0x6BCFCE93, 0, s.base[3].c_str(), false);
  t.Define(kRefAppRoot, 0, s.base[0].c_str(), false);
  t.Define(0x2BCFCE75, 0, s.base[1].c_str(), false);
  t.Define(0xABCFCE7E, 0, s.base[2].c_str(), false);
  // The sibling replaces the last component of base directory 0. "/g/Game/" loses its final
  // separator, is cut after "/g/" and gives "/g/KV2Downloads/". Only one separator is removed, so
  // "/g/Game//" gives "/g/Game/KV2Downloads/", and a base without any other separator, such as
  // "Game/", gives plain "KV2Downloads/".
  std::string b0 = s.base[0];
  if (!b0.empty() && IsSep(b0.back())) b0.pop_back();
  const size_t cut = b0.find_last_of("/\\");
  const std::string sibling = (cut == std::string::npos ? std::string() : b0.substr(0, cut + 1)) + "KV2Downloads/";
  t.Define(kRefSibling, 0, sibling.c_str(), false);
  for (const sRefRow& r : kRefRows) t.Define(r.id, r.parent, r.name, false);
  for (const sRefRow& r : kRefLocalizedRows) t.Define(r.id, r.parent, r.name, true);
  if (!s.logs.root)
    t.Define(kRefLogs, kRefUser, "Logs/", false);
  else
    t.Define(kRefLogs, 0, s.logs.root[0] ? s.logs.root : s.base[3].c_str(), false);
}

// The real table with its outside inputs replaced by those of the setup: base directories, command
// line and registry value. The tests create it on the stack, so AddRef and Release return a
// constant and never delete it.
class ModelFolders final : public cKVDataFolders {
 public:
  explicit ModelFolders(const sSetup& setup) : mSetup(setup), mLine(setup.logs.commandLine) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // Fills the base directories and defines the early roots at this point, so that they come before
  // the names RegisterStandardFolders adds. This is the order RefRegister assumes. The counter
  // lets a test check that registration calls it once.
  void LoadBaseDirectories() override {
    ++mnLoads;
    for (int i = 0; i < 4; ++i) msBase[i] = mSetup.base[i].c_str();
    for (const std::string& name : mSetup.earlyRoots) DefineFolder(kRefAppRoot, 0, name.c_str(), false);
  }
  int mnLoads = 0;

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return &mLine; }
  bool GetGameRegistryValue(cJQString& out) override {
    out = mSetup.logs.gameRegistry ? "Software\\HV Games\\The Qels 2" : "";
    return mSetup.logs.gameRegistry;
  }

 private:
  sSetup mSetup;
  cJQCommandLine mLine;
};

// Keeps the kinds of result apart when they are compared as text: an undefined id gives
// "<undefined>", a defined folder without paths "[]", and a single empty path shows as a pair of
// quotes.
std::string Show(const std::optional<tPaths>& paths) {
  if (!paths) return "<undefined>";
  std::string out = "[";
  for (const std::string& p : *paths) out += "\"" + p + "\" ";
  return out + "]";
}

std::optional<std::string> RealPath(cIKVDataFolders& f, uint32 id, bool baseOnly) {
  // The string starts with content so that a failed look-up which merely leaves it alone is
  // noticed.
  cJQString out("left over");
  const bool ok = f.GetFolderPath(id, &out, true, baseOnly);
  if (!ok) {
    EXPECT_TRUE(out.IsEmpty()) << std::hex << id << ": a failed look-up leaves the string empty";
    return std::nullopt;
  }
  return out.StdString();
}

std::optional<tPaths> RealList(cIKVDataFolders& f, uint32 id, bool baseOnly) {
  // As in RealPath, the list starts with an element, so a look-up that appends without clearing
  // shows up as an extra path.
  tJQStringList out{cJQString("left over")};
  const bool ok = f.GetFolderPathList(id, &out, true, baseOnly);
  tPaths paths;
  for (const cJQString& s : out) paths.push_back(s.StdString());
  if (!ok) {
    EXPECT_TRUE(paths.empty()) << std::hex << id << ": a failed look-up leaves the list empty";
    return std::nullopt;
  }
  return paths;
}

// Variants of a path as callers write it: backslashes, no trailing
// separator, other letter case, a name below it.
std::vector<std::string> Variants(const std::string& path) {
  std::vector<std::string> out{path};
  std::string back = path;
  std::replace(back.begin(), back.end(), '/', '\\');
  out.push_back(back);
  // Every trailing separator goes, so "/" turns into the empty string, which is a query worth
  // asking as well.
  std::string bare = path;
  while (!bare.empty() && IsSep(bare.back())) bare.pop_back();
  out.push_back(bare);
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.push_back(upper);
  out.push_back(Join(path, "below/file.txt"));
  return out;
}

// Checks every query for every id at the end of a run. It uses only EXPECT checks, so a mismatch
// does not return early and the global table is always uninstalled at the end; this matters
// because the table is a local object of the calling test.
void CompareAll(cKVDataFolders& real, const RefTable& ref, std::mt19937& rng) {
  std::set<uint32> ids = ref.Ids();
  // Ids that the tables may not hold: zero, the extremes, and folders that can be named as a
  // parent without being defined. The random ones after them are most likely unknown.
  for (uint32 extra : {0u, 1u, 0xFFFFFFFFu, 0x2CED4743u, kRefUser, kRefLanguage}) ids.insert(extra);
  for (int i = 0; i < 8; ++i) ids.insert(static_cast<uint32>(rng()));
  for (uint32 id : ids) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
    for (bool baseOnly : {false, true}) {
      const auto want = ref.Path(id, baseOnly);
      EXPECT_EQ(RealPath(real, id, baseOnly).value_or("<undefined>"), want.value_or("<undefined>"))
          << "base only " << baseOnly;
      const auto wantList = ref.List(id, baseOnly);
      EXPECT_EQ(Show(RealList(real, id, baseOnly)), Show(wantList)) << "base only " << baseOnly;
      // The listed paths, rather than invented ones, are used for the override check because they
      // lie inside or right beside the localized folders, where a wrong boundary would show.
      if (wantList) {
        for (const std::string& p : *wantList)
          for (const std::string& v : Variants(p)) {
            EXPECT_EQ(real.IsPathOutsideOverrideFolders(cJQString(v.c_str())), ref.PathOutside(v)) << v;
          }
      }
    }
    // IsFolderDefined is expected to be true only for ids in the localized table. 0xec43275c,
    // which has just a base row, must give false, and 0xeceb24ed, which has both, must give true
    // until its localized entry is removed.
    EXPECT_EQ(real.IsFolderDefined(id), ref.Localized(id));
    EXPECT_EQ(real.IsFolderOutsideOverrideFolders(id), ref.FolderOutside(id));
  }
  // The global accessors forward to the installed table.
  JQSetDataFolders(&real);
  // The accessors take no base-only argument here, so their answers are compared with the look-up
  // through both tables.
  for (uint32 id : ids) {
    cJQString out;
    const auto want = ref.Path(id, false);
    EXPECT_EQ(GetDataFolderPath(id, &out) ? out.StdString() : "<undefined>", want.value_or("<undefined>"));
    tJQStringList list;
    tPaths got;
    const bool ok = GetDataFolderPathList(id, &list);
    for (const cJQString& s : list) got.push_back(s.StdString());
    EXPECT_EQ(ok ? Show(got) : "<undefined>", Show(ref.List(id, false)));
    EXPECT_EQ(IsDataFolderDefined(id), ref.Localized(id));
  }
  EXPECT_STREQ(GetDataFolderBaseDir(), real.GetBaseDirectory0());
  JQSetDataFolders(nullptr);
}

// Covers the forms a base directory can take: with, without and with doubled trailing separators,
// backslashes, empty, the bare root, relative, with spaces and with non-ASCII letters.
const char* const kBasePool[] = {
    "/g/Game/", "/opt/HV Games/The Qels 2/KVData/", "/g/Game", "C:\\Games\\Qels\\", "", "/", "Game/", "/g/Game//",
    "/g/Über Spiel/",
};
// Leading, trailing and inner separators, parent references and the empty name put Join to work;
// ".." is expected to stay in the path as written.
const char* const kNamePool[] = {
    "Extra/", "More/", "file.txt", "/Lead/", "Trail//", "Deep/er/", "../Up/", "..", "", "Mixed\\Case/",
};
const char* const kRootPool[] = {"/r1/", "/r2/", "C:\\R3\\", "relative/", "/r4"};

// The rows pin down the order of the rules: a log directory wins over the data mode and the
// registry, then install mode or a registry value selects the user's data folder, and otherwise
// base directory 3 is used. Options match in either letter case, but "installed" does not count as
// "install". A given directory gets forward slashes and one closing separator: C:\logs\here
// becomes C:/logs/here/.
const sLogsRule kLogsRules[] = {
    {"-logDir:C:\\logs\\here", false, "C:/logs/here/"},
    {"-logDir:/var/log/kv", true, "/var/log/kv/"},
    {"-LOGDIR:/var/log/kv/ -userDataMode:install", true, "/var/log/kv/"},
    {"-logDir:\"/tmp/my logs\"", false, "/tmp/my logs/"},
    {"-userDataMode:install", false, nullptr},
    {"-userDataMode:INSTALL", false, nullptr},
    {"-userDataMode:installed", false, ""},
    {"-userDataMode:develop", true, nullptr},
    {"", true, nullptr},
    {"", false, ""},
    // An empty directory names no folder: the next rule decides.
    {"-logDir:\"\"", false, ""},
    {"-logDir:\"\" -userDataMode:install", false, nullptr},
    {"-logDir:\"\"", true, nullptr},
};

// Each rule is checked before and after the user's data folder is defined. For a rule that puts
// the logs there the path changes from "Logs/" to "/home/u/Qels/Logs/", which shows that parents
// are resolved at look-up time and not at registration. The other rules must give the same path
// both times.
TEST(DataFoldersModel, LogsRules) {
  for (const sLogsRule& rule : kLogsRules) {
    SCOPED_TRACE(testing::Message() << "\"" << rule.commandLine << "\" registry " << rule.gameRegistry);
    sSetup setup;
    setup.base[0] = "/g/Game/";
    setup.base[3] = "/g/Program/";
    setup.logs = rule;
    ModelFolders real(setup);
    RefTable ref;
    real.RegisterStandardFolders();
    RefRegister(ref, setup);
    EXPECT_EQ(real.mnLoads, 1);
    // Without the user's data folder a folder under it is its bare name.
    EXPECT_EQ(RealPath(real, kRefLogs, false).value_or("<undefined>"), ref.Path(kRefLogs, false).value());
    real.DefineFolder(kRefUser, 0, "/home/u/Qels/", false);
    ref.Define(kRefUser, 0, "/home/u/Qels/", false);
    EXPECT_EQ(RealPath(real, kRefLogs, false).value_or("<undefined>"), ref.Path(kRefLogs, false).value());
    EXPECT_EQ(Show(RealList(real, kRefLogs, false)), Show(ref.List(kRefLogs, false)));
  }
}

// The bare registration over every kind of base directory, before anything
// else is defined: what the table answers while the application is still
// defining its own folders.
TEST(DataFoldersModel, StandardRowsOverEachBase) {
  std::mt19937 rng(7);
  for (size_t b = 0; b < std::size(kBasePool); ++b) {
    SCOPED_TRACE(testing::Message() << "base \"" << kBasePool[b] << "\"");
    sSetup setup;
    // Rotating through the pool puts each form into each of the four base directories once over
    // the whole loop.
    for (size_t i = 0; i < 4; ++i) setup.base[i] = kBasePool[(b + i) % std::size(kBasePool)];
    ModelFolders real(setup);
    RefTable ref;
    real.RegisterStandardFolders();
    RefRegister(ref, setup);
    CompareAll(real, ref, rng);
  }
}

TEST(DataFoldersModel, SeededLivesAgainstTheReference) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // The generator is used directly with a remainder, not through a standard distribution, whose
    // results differ between libraries. A seed named in a failure therefore replays the same run
    // anywhere. Adding or removing a draw changes everything after it.
    std::mt19937 rng(seed);
    auto pick = [&](const auto& pool) { return pool[rng() % std::size(pool)]; };
    sSetup setup;
    for (std::string& b : setup.base) b = pick(kBasePool);
    for (uint32 n = rng() % 3; n > 0; --n) setup.earlyRoots.push_back(pick(kRootPool));
    setup.logs = pick(kLogsRules);
    ModelFolders real(setup);
    RefTable ref;
    real.RegisterStandardFolders();
    RefRegister(ref, setup);

    // All further changes go through this helper, so the real table and the reference receive the
    // same calls in the same order.
    auto define = [&](uint32 id, uint32 parent, const char* name, bool localized) {
      real.DefineFolder(id, parent, name, localized);
      ref.Define(id, parent, name, localized);
    };
    // What the application adds: its data folder, the language folder and
    // its own configuration folder, each now and then missing.
    if (rng() % 5) define(kRefUser, 0, pick(kRootPool), false);
    // Without the language folder the localized rows shrink to bare names such as "Sound/", which
    // changes what counts as inside an override folder.
    if (rng() % 5) define(kRefLanguage, kRefRes, rng() % 2 ? "Locale/English/" : "Locale/French/", false);
    // This id already has a standard row, so "BFConfig/" becomes its newest name and "Config/"
    // stays second in the search list.
    if (rng() % 2) define(kRefResConfig, kRefRes, "BFConfig/", false);

    std::vector<uint32> known;
    for (const sRefRow& r : kRefRows) known.push_back(r.id);
    for (int step = 0; step < 30; ++step) {
      const bool localized = rng() % 3 == 0;
      // About one id in four is random; the rest come from the known ones, so that existing
      // entries gain names or are removed. Used ids join the list and can be drawn again.
      uint32 id = rng() % 4 == 0 ? static_cast<uint32>(rng()) : known[rng() % known.size()];
      switch (rng() % 4) {
        case 0:  // removal (of an absent id, too)
          // Removing a folder leaves its children in place with an undefined parent, a state the
          // comparison has to cover.
          define(id, 0, nullptr, localized);
          break;
        default: {  // a new name, or a new entry under some folder
          uint32 parent = rng() % 5 == 0 ? 0 : known[rng() % known.size()];
          // Has to be read before the definition, which would make the id present. Only a fresh
          // entry takes the parent given here.
          const bool fresh = !(localized ? ref.mOver : ref.mBase).count(id);
          // Example: once Res (0xec432753) has been removed, redefining it under Config
          // (0xcc9f7591), whose parent is Res, would make Path and List recurse without end. Such
          // an entry becomes a root instead.
          if (fresh && parent != 0 && ref.Reaches(parent, id)) parent = 0;  // no parent chain may loop
          // A new root gets a directory from the root pool; every other case, including a further
          // name for an existing root, takes a folder or file name.
          const char* name = parent == 0 && fresh ? pick(kRootPool) : pick(kNamePool);
          define(id, parent, name, localized);
          known.push_back(id);
          break;
        }
      }
    }
    CompareAll(real, ref, rng);
  }
}

}  // namespace
