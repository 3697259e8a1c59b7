/*
 * Turns 32-bit folder and file ids into paths by walking a chain of parent ids held in two maps, a
 * base table and an override table that is consulted first. RegisterStandardFolders fills both,
 * after LoadBaseDirectories has supplied the root directories. The resolving methods append to
 * their output, while the GetFolderPath pair clears it first. The free functions at the end
 * forward to one shared table pointer, which is fetched from the application object on demand or
 * installed with JQSetDataFolders, and they fall back to false or an empty text while no table is
 * available.
 */
#include "persist/KVDataFolders.h"

#include <cstring>

#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPath.h"
#include "persist/KVInstallLookups.h"

namespace {

// One definition passed to DefineFolder. A name ending in "/" is a folder that other rows can use
// as parent; the slash must be in the name because joining never adds one.
struct sRow {
  uint32 id;
  uint32 parent;
  const char* name;
};

constexpr uint32 kUser = kDataFolderUserData;
constexpr uint32 kRes = kDataFolderRes;

// The standard table (base table).
constexpr sRow kStandardRows[] = {
    {0xec43275c, kDataFolderAppRoot, "Sys/"},
    {0x2ce990aa, kDataFolderAppRoot, "Control/"},
    {0x8bd02253, kDataFolderAppRoot, "GameData/"},
    {0xec432753, kDataFolderAppRoot, "Res/"},
    {0x6ca89b67, kDataFolderAppRoot, "QelScript/"},
    {0xcca89cbe, kDataFolderAppRoot, "Metrics/"},
    {0xade2e3ba, kUser, "Config/"},
    {0x4c4324c5, kUser, "Neighborhoods/"},
    {0x8d470e6b, kUser, "Collections/"},
    {0x8ce431ee, kUser, "Storytelling/"},
    {0x0be3ca74, kUser, "Thumbnails/"},
    {0x8c5aedd5, kUser, "LotCatalog/"},
    {0xac4d4399, kUser, "Export/"},
    {0x2c900c4c, kUser, "Downloads/"},
    {0xad58ce39, kUser, "SavedQels/"},
    {0xece41771, kUser, "Teleport/"},
    {0x4df92c03, kUser, "PackObject/"},
    {0xcce43221, kUser, "Movies/"},
    {0xeceb26f2, kUser, "Music/"},
    {0x6d9b87bc, kUser, "UB4Terrains/"},
    {0xcd93cb0d, kUser, "Groups.cache"},
    {0x4dd17c4c, kUser, "Cameras/"},
    {0xce02aeb0, kUser, "HTTPCache/"},
    {0xedb70568, kUser, "ContentRegistry"},
    {0x2bd047c9, kUser, "breakPoints.brannic"},
    {0xedb70c55, kRes, "ContentRegistry"},
    {0xeceb24ed, kRes, "Movies/"},
    {0xec9f78aa, kRes, "Effects/"},
    {0xcc9f7591, kRes, "Config/"},
    {0xac4f3639, kRes, "LotTemplates/"},
    {0x8be74d63, kRes, "BrannicHelp/"},
    {0xcc4368f3, kRes, "Qels3D/"},
    {0xcc9f6e91, kRes, "Text/"},
    {0x2bd051f9, kRes, "Catalog/"},
    {0xcdefbd7d, kRes, "Lights/"},
    {0x2bd0234d, kRes, "Objects/"},
    {0xccd9e001, kRes, "Tutorial/"},
    {0xccbe1c05, kRes, "Sound/"},
    {0x6cbe1ca3, kRes, "UI/"},
    {0x4dd1e035, kRes, "Wants/"},
    {0xcdd17ed5, kRes, "Materials/"},
    {0x2c891701, kRes, "GlobalLots/"},
    {0x6c9f7a1f, kRes, "Lights/Lighting.txt"},
    {0x4c9f79fd, kRes, "Lights/LightRig.txt"},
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

// Localized definitions under the language folder (override table).
constexpr sRow kOverrideRows[] = {
    {0xec4f2a83, kDataFolderLocalizedRes, "UI/Fonts/"}, {0xeceb24ed, kDataFolderLocalizedRes, "Movies/"},
    {0xcc4368f3, kDataFolderLocalizedRes, "Qels3D/"},   {0x8c4f2dba, kDataFolderLocalizedRes, "Bins/"},
    {0xcbe2f142, kDataFolderLocalizedRes, "Skins/"},    {0xccbe1c05, kDataFolderLocalizedRes, "Sound/"},
};

// Borrowed pointer: no reference is held on it, so the table must outlive its use here.
cIKVDataFolders* gpFolders = nullptr;

// Only success is remembered. While the framework, the application object or the interface is not
// there yet, the result is null and the next call asks again.
cIKVDataFolders* Folders() {
  if (!gpFolders) {
    if (cIJQFrameWork* fw = JQFrameWorkInstance()) {
      if (cIJQApp* app = fw->GetAppObject()) {
        void* p = nullptr;
        if (app->QueryInterface(kIIDDataFolders, &p) && p) {
          gpFolders = static_cast<cIKVDataFolders*>(p);
          gpFolders->Release();  // the application keeps the table alive
        }
      }
    }
  }
  return gpFolders;
}

}  // namespace

// On failure *out is left untouched. The pointer stored is a cIKVDataFolders*, which the cast from
// void* in Folders() relies on, and it carries a reference the caller must release.
bool cKVDataFolders::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDDataFolders) return false;
  *out = static_cast<cIKVDataFolders*>(this);
  AddRef();
  return true;
}

// A null name removes the id from the chosen table only, with all its names. For an id already
// present the new name goes to the front and the first definition's parent stays, so the `parent`
// argument has no effect then: defining "A/" and later "B/" gives the names {"B/", "A/"}, and
// single-path lookups use "B/".
void cKVDataFolders::DefineFolder(uint32 id, uint32 parent, const char* name, bool override) {
  auto& table = override ? mOverride : mBase;
  if (!name) {
    table.erase(id);
    return;
  }
  auto it = table.find(id);
  if (it != table.end()) {
    it->second.names.insert(it->second.names.begin(), cJQString(name));
    return;
  }
  // An entry is born with one name and names are only added afterwards, so names.front() is valid
  // for every entry found.
  table.emplace(id, sEntry{parent, {cJQString(name)}});
}

// The override entry hides the base entry completely; their names are not merged. For 0x8c4f2dba
// the standard tables give "Bins/" under kDataFolderLocalizedRes, or with baseOnly the "Bins/"
// under the catalog folder. The pointer is into the map and is void once the id is erased.
const cKVDataFolders::sEntry* cKVDataFolders::Lookup(uint32 id, bool baseOnly) const {
  if (!baseOnly) {
    auto it = mOverride.find(id);
    if (it != mOverride.end()) return &it->second;
  }
  auto it = mBase.find(id);
  return it == mBase.end() ? nullptr : &it->second;
}

// Recursion reaches the root first, so names are appended from the outside in. With "/app/" as
// base directory 0, 0x8bd04049 collects "/app/", "Res/", "Config/" and "globalStartup.cheat" into
// "/app/Res/Config/globalStartup.cheat". The chain must not loop, since only a parent of 0 or an
// undefined id ends it.
bool cKVDataFolders::ResolveFolderPath(uint32 id, cIJQString& out, bool passThrough, bool baseOnly) {
  const sEntry* entry = Lookup(id, baseOnly);
  if (!entry) return false;
  // The result is ignored: an undefined parent adds nothing, and the path then starts with this
  // entry's own name.
  if (entry->parent != 0) ResolveFolderPath(entry->parent, out, passThrough, baseOnly);
  KVAppendPath(out, entry->names.front().ToChar());
  return true;
}

// Newer names come first, and within one name the parent's paths keep their order: names {B, A}
// under parents {P, Q} give P/B, Q/B, P/A, Q/A. Unlike the single path, an entry whose parent is
// undefined contributes no paths, although the call still returns true.
bool cKVDataFolders::ResolveFolderPathList(uint32 id, tJQStringList& out, bool passThrough, bool baseOnly) {
  const sEntry* entry = Lookup(id, baseOnly);
  if (!entry) return false;
  const sEntry copy = *entry;  // resolving the parent never changes the tables, but stay safe
  for (const cJQString& name : copy.names) {
    if (copy.parent == 0) {
      out.push_back(name);
      continue;
    }
    tJQStringList parents;
    ResolveFolderPathList(copy.parent, parents, passThrough, false);
    for (const cJQString& p : parents) {
      cJQString joined(p);
      KVAppendPath(joined, name.ToChar());
      out.push_back(joined);
    }
  }
  return true;
}

bool cKVDataFolders::GetFolderPath(uint32 id, cIJQString* out, bool passThrough, bool baseOnly) {
  if (!out) return false;
  // Resolving appends, so text left from an earlier use would end up in front of the path. An
  // undefined id therefore returns false with an empty `out`.
  out->AssignCString("");
  return ResolveFolderPath(id, *out, passThrough, baseOnly);
}

bool cKVDataFolders::GetFolderPathList(uint32 id, tJQStringList* out, bool passThrough, bool baseOnly) {
  if (!out) return false;
  out->clear();
  return ResolveFolderPathList(id, *out, passThrough, baseOnly);
}

// Every override folder is resolved afresh on each call, so later definitions count at once; the
// first match decides.
bool cKVDataFolders::IsPathOutsideOverrideFolders(const cIJQString& path) {
  cJQString normal(path);
  JQNormalizeDirectoryPath(normal, '/');
  for (auto& entry : mOverride) {
    cJQString folder;
    if (GetFolderPath(entry.first, &folder, true, false) && JQPathHasPrefix(folder.ToChar(), normal.ToChar()))
      return false;
  }
  return true;
}

bool cKVDataFolders::IsFolderOutsideOverrideFolders(uint32 id) {
  cJQString folder;
  // Resolved from the base table alone. With overrides allowed, an id that has an override would
  // yield that override's path and be tested against itself. An id without a base definition
  // counts as outside.
  if (!GetFolderPath(id, &folder, true, true)) return true;
  return IsPathOutsideOverrideFolders(folder);
}

// Null without a framework; the logs-folder rule tests for that.
cJQCommandLine* cKVDataFolders::GetCommandLineForFolders() {
  cIJQFrameWork* fw = JQFrameWorkInstance();
  return fw ? fw->GetCmdLine() : nullptr;
}

bool cKVDataFolders::GetGameRegistryValue(cJQString& out) {
  // `length` goes in as the buffer's capacity. An entry that is present but empty is reported as
  // failure, just like a missing one.
  char buffer[kJQRegistryTextSize] = {};
  uint32 length = sizeof buffer;
  if (!ReadAppPathsEntry("Qels2.exe", buffer, &length, nullptr, nullptr, nullptr, nullptr, nullptr)) return false;
  out = buffer;
  return !out.IsEmpty();
}

// A second run on the same object would put every name in front again, and path lists would then
// repeat their entries.
void cKVDataFolders::RegisterStandardFolders() {
  // Must come first: the definitions below copy the text of msBase.
  LoadBaseDirectories();
  DefineFolder(0x6bcfce93, 0, msBase[3].ToChar(), false);
  DefineFolder(kDataFolderAppRoot, 0, msBase[0].ToChar(), false);
  DefineFolder(0x2bcfce75, 0, msBase[1].ToChar(), false);
  DefineFolder(0xabcfce7e, 0, msBase[2].ToChar(), false);

  // "KV2Downloads" beside base directory 0. Built as text: the split and join
  // functions cut parts at 255 bytes and refuse joins beyond 263, which made a
  // long base directory give a wrong folder (or "/", scanned whole).
  std::string base = msBase[0].StdString();
  // Without this, "/games/app/" would be cut after its last slash and give a folder inside the
  // base directory. Stripped to "/games/app" it is cut to "/games/", giving
  // "/games/KV2Downloads/". A base with no separator left gives the relative "KV2Downloads/".
  if (!base.empty() && JQIsPathSeparator(base.back())) base.pop_back();
  const size_t cut = base.find_last_of("/\\");
  const std::string sibling = (cut == std::string::npos ? std::string() : base.substr(0, cut + 1)) + "KV2Downloads/";
  DefineFolder(kDataFolderSiblingDownloads, 0, sibling.c_str(), false);

  // Row order does not matter for parents, which are looked up when a path is resolved, not when
  // it is defined.
  for (const sRow& row : kStandardRows) DefineFolder(row.id, row.parent, row.name, false);
  for (const sRow& row : kOverrideRows) DefineFolder(row.id, row.parent, row.name, true);

  // The logs folder is chosen by the first rule that applies: a non-empty logDir option, then
  // install mode or a registry entry, then base directory 3.
  cJQCommandLine* commandLine = GetCommandLineForFolders();
  cJQString value;
  // An empty directory ("-logDir:\"\"") names no folder: made a directory
  // path it would be "/", the root of the file system.
  if (commandLine && commandLine->GetOptionValue(cJQString("logDir"), value, true) && !value.IsEmpty()) {
    JQNormalizeDirectoryPath(value, '/');
    DefineFolder(kDataFolderLogs, 0, value.ToChar(), false);
  } else if ((commandLine && commandLine->GetOptionValue(cJQString("userDataMode"), value, true) &&
              value.EqualsCString("install", false)) ||
             GetGameRegistryValue(value)) {
    // `value` only served to test the condition; its text is not part of the path.
    DefineFolder(kDataFolderLogs, kDataFolderUserData, "Logs/", false);
  } else {
    DefineFolder(kDataFolderLogs, 0, msBase[3].ToChar(), false);
  }
}

// ---------------------------------------------------------------- global accessors

void KVAppendPath(cIJQString& path, const char* part) {
  // A null part leaves the path as it was.
  if (!part) return;
  const uint32 length = path.Length();
  // The length test keeps the index from wrapping below zero and lets an empty path take "/games/"
  // with its leading slash. All leading separators of the part are dropped, so "a/" and "//b" give
  // "a/b"; "a" and "b" give "ab".
  if (length > 0 && JQIsPathSeparator(path.ToChar()[length - 1]))
    while (JQIsPathSeparator(*part)) ++part;
  path.AppendChars(part, uint32(strlen(part)));
}

// Takes no reference and releases none. After null, the next accessor call asks the application
// again.
void JQSetDataFolders(cIKVDataFolders* folders) { gpFolders = folders; }
cIKVDataFolders* JQGetDataFolders() { return Folders(); }

// Without a table `out` keeps its old content, whereas an undefined id empties it, so callers
// should check the result.
bool GetDataFolderPath(uint32 id, cIJQString* out, bool passThrough, bool baseOnly) {
  cIKVDataFolders* f = Folders();
  return f && f->GetFolderPath(id, out, passThrough, baseOnly);
}

bool GetDataFolderPathList(uint32 id, tJQStringList* out, bool passThrough, bool baseOnly) {
  cIKVDataFolders* f = Folders();
  return f && f->GetFolderPathList(id, out, passThrough, baseOnly);
}

bool IsDataFolderDefined(uint32 id) {
  cIKVDataFolders* f = Folders();
  return f && f->IsFolderDefined(id);
}

// Without a table the definition is dropped, not kept for later.
void DefineDataFolder(uint32 id, uint32 parent, const char* name, bool override) {
  if (cIKVDataFolders* f = Folders()) f->DefineFolder(id, parent, name, override);
}

const char* GetDataFolderBaseDir() {
  cIKVDataFolders* f = Folders();
  return f ? f->GetBaseDirectory0() : "";
}
