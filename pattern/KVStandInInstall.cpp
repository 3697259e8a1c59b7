/*
 * Builds a small set of game data on disk and the registry keys that point to it.
 * KVCreateStandInInstall makes the folders, then the face data package, then collects the
 * catalogue as key and byte-string records, which small helpers append to one vector, and passes
 * that vector to the package writer in a single call. The records refer to each other by name and
 * key: an entry, its texture and, for floor and wall, its material share one base name that starts
 * with the group id, and its texts are reached through a string set key. Copying the sounds and
 * writing the registry are separate calls.
 */
#include "pattern/KVStandInInstall.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "framework/util/JQMemoryStream.h"
#include "pattern/KVCatalogEntries.h"
#include "persist/KVNewPackageFile.h"
#include "persist/JQResourceKey.h"
#include "persist/KVStringSet.h"
#include "platform/win/JQWinRegistry.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

uint32 KVStandInGroup(const char* name) { return JQGroupIdFromText(name); }

namespace {

using sRecord = sKVPackageRecord;

std::string StreamBytes(cJQMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.GetData()), s.GetSize());
}

// The key is parsed from the name, with the resource's class id as the type, so the name alone
// decides where the record lands. Nothing is appended to the list when the write fails.
bool SGRecord(cSGResource* resource, const char* name, std::vector<sRecord>& out) {
  cJQResourceKey key;
  ParseResourceName(key, name, resource->GetClassDescriptor().mnClassId, nullptr);
  resource->SetResourceName(name, nullptr);
  resource->SetKey(key);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!cSGClassRegistry::Instance()->WriteToStream(static_cast<cJQPersistResource*>(resource), *stream)) return false;
  out.push_back({key, StreamBytes(*stream)});
  return true;
}

// An 8 x 8 texture of two colours in a checker, block-compressed as a
// pattern's texture is.
bool TextureRecord(const std::string& base, const float32 a[4], const float32 b[4], std::vector<sRecord>& out) {
  cJQRefPtr<cImageData> image;
  image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
  if (!image) return false;
  image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  // Halving the coordinates makes squares of 2 x 2 pixels: at (2, 0) the sum is 1 and picks a, at
  // (2, 2) it is 2 and picks b.
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x) image->SetPixelARGB(x, y, ((x / 2 + y / 2) & 1) ? a : b, 0);
  // Converted only after the pixels are set: DXT3 stores 4 x 4 blocks, in which a single pixel
  // cannot be set on its own.
  if (!image->ConvertFormat(kImageFormatDXT3)) return false;
  image->SetText(base.c_str());
  return SGRecord(image.get(), (base + "_txtr").c_str(), out);
}

bool MaterialRecord(const std::string& resourceName, const std::string& texture, bool floorScale,
                    std::vector<sRecord>& out) {
  cJQRefPtr<cMaterialDefinition> m;
  m.Attach(static_cast<cMaterialDefinition*>(SGCreateCoreObject(kClsidMaterialDefinition)));
  if (!m) return false;
  m->SetDefinitionName("StandardMaterial");
  m->SetMaterialName(texture.c_str());
  // The parameter holds the bare name, without the "_txtr" that TextureRecord adds to the name of
  // the resource itself.
  m->SetParameter("stdMatBaseTextureName", texture.c_str());
  m->SetParameter("stdMatBaseTextureEnabled", "true");
  if (floorScale) {
    m->SetParameter("floorMaterialScaleU", "1");
    m->SetParameter("floorMaterialScaleV", "1");
  }
  return SGRecord(m.get(), (resourceName + "_txmt").c_str(), out);
}

bool StringsRecord(uint32 group, const char* name, const char* description, const char* price,
                   std::vector<sRecord>& out) {
  // The key first: a new key empties the list.
  cJQRefPtr<cKVStringSet> strings(new cKVStringSet());
  // Instance 123 and the group must match the SetStringSetKey calls in CatalogRecords, or an entry
  // would point to a text list that is not in the package.
  const cJQResourceKey key{kTypeStringSet, group, 123, 0};
  strings->SetKey(key);
  strings->SetString(cJQString(name), 1, 0);
  strings->SetString(cJQString(description), 2, 0);
  strings->SetString(cJQString(price), 3, 0);
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!strings->WriteRecord(*stream) || stream->HasError()) return false;
  out.push_back({key, StreamBytes(*stream)});
  return true;
}

// The record takes the entry's own key, so SetKey must have been called on the entry before.
bool EntryRecord(cKVPatternCatalogEntry* entry, std::vector<sRecord>& out) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  if (!KVWriteEntryBytes(entry, *stream)) return false;
  out.push_back({entry->GetKey(), StreamBytes(*stream)});
  return true;
}

// Group 0x7F00ABCD gives "##0x7f00abcd!": eight lower-case digits with leading zeros kept, 13
// characters in all, so the buffer is ample.
std::string Prefix(uint32 group) {
  char text[32];
  std::snprintf(text, sizeof text, "##0x%08x!", group);
  return text;
}

bool CatalogRecords(std::vector<sRecord>& out) {
  // The components run alpha, red, green, blue, so the leading 1 is full opacity.
  const float32 stone[4] = {1, 0.55f, 0.55f, 0.5f}, mortar[4] = {1, 0.8f, 0.8f, 0.78f};
  const float32 brick[4] = {1, 0.6f, 0.2f, 0.15f}, grass[4] = {1, 0.2f, 0.55f, 0.15f}, moss[4] = {1, 0.3f, 0.45f, 0.1f};

  // Floor.
  const uint32 fg = KVStandInGroup(kStandInFloorName);
  const std::string floor = Prefix(fg) + kStandInFloorName;
  cJQRefPtr<cKVFloorWallCatalogEntry> f(new cKVFloorWallCatalogEntry());
  f->SetKind(kEntryKindFloor);
  f->SetName("Stand-in stone floor");
  f->SetDescription("A plain floor made by the tool for a machine without the game.");
  f->SetCost(10);
  f->SetGuid(kStandInFloorInstance);
  f->SetVersion(2);
  // The entry names its material without the "_txmt" suffix that MaterialRecord appends.
  f->msMaterial = floor;
  f->msSubsort = "stone";
  f->msSurfaceType = "cment";
  f->msFilename = std::string(25, 'a');
  f->SetKey({kTypeFloorWallEntry, fg, kStandInFloorInstance, 0});
  f->SetStringSetKey({kTypeStringSet, fg, 123, 0});

  // Wall.
  const uint32 wg = KVStandInGroup(kStandInWallName);
  const std::string wall = Prefix(wg) + kStandInWallName;
  cJQRefPtr<cKVFloorWallCatalogEntry> w(new cKVFloorWallCatalogEntry());
  w->SetKind(kEntryKindWall);
  w->SetName("Stand-in brick wall");
  w->SetDescription("A plain wall made by the tool for a machine without the game.");
  w->SetCost(12);
  w->SetGuid(kStandInWallInstance);
  w->SetVersion(2);
  w->msMaterial = wall;
  w->msSubsort = "brick";
  w->msFilename = std::string(25, 'a');
  w->SetKey({kTypeFloorWallEntry, wg, kStandInWallInstance, 0});
  w->SetStringSetKey({kTypeStringSet, wg, 123, 0});

  // Terrain paint.
  const uint32 tg = KVStandInGroup(kStandInTerrainName);
  const std::string terrain = Prefix(tg) + kStandInTerrainName;
  cJQRefPtr<cKVTerrainPaintCatalogEntry> t(new cKVTerrainPaintCatalogEntry());
  t->SetName("Stand-in grass");
  t->SetDescription("A plain terrain paint made by the tool for a machine without the game.");
  t->SetCost(1);
  t->SetGuid(kStandInTerrainInstance);
  t->SetVersion(2);
  t->msTextureName = terrain;
  t->msSoundSuffix = "grass";
  t->SetKey({kTypeTerrainPaintEntry, tg, kStandInTerrainInstance, 0});
  t->SetStringSetKey({kTypeStringSet, tg, 123, 0});

  // The chain stops at the first helper that fails and may leave some records in the list, which
  // the caller then drops. The price texts "10", "12" and "1" repeat the SetCost values above and
  // have to change with them. The terrain paint gets a texture but no material, as its entry names
  // the texture directly. One more material has the plain name "StandardMaterial", without a group
  // prefix, and uses the floor's texture.
  return StringsRecord(fg, "Stand-in stone floor", "A plain floor.", "10", out) &&
         StringsRecord(wg, "Stand-in brick wall", "A plain wall.", "12", out) &&
         StringsRecord(tg, "Stand-in grass", "A plain terrain paint.", "1", out) &&
         TextureRecord(floor, stone, mortar, out) && TextureRecord(wall, brick, mortar, out) &&
         TextureRecord(terrain, grass, moss, out) && MaterialRecord(floor, floor, true, out) &&
         MaterialRecord(wall, wall, false, out) && MaterialRecord("StandardMaterial", floor, false, out) &&
         EntryRecord(f.get(), out) && EntryRecord(w.get(), out) && EntryRecord(t.get(), out);
}

// The face data record ('FACE'): a format word, one blend-limit rule (four
// region names) and a few limits (age index, gender, two region names, lower
// and upper bound), little-endian, each text a length word and its bytes.
std::string FaceDataRecordBytes() {
  std::string bytes;
  // Shifting puts the low byte first whatever the machine's own byte order: word(3) appends 03 00
  // 00 00.
  auto word = [&](uint32 v) {
    for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
  };
  auto text = [&](const char* t) {
    // The length leaves out the terminating null, which is not written either: "brow" takes 4 + 4
    // bytes.
    word(uint32(std::strlen(t)));
    bytes += t;
  };
  auto real = [&](float32 f) {
    uint32 v;
    std::memcpy(&v, &f, 4);
    word(v);
  };
  // The second 1 matches the single rule that follows. The whole record comes to 140 bytes: 8 for
  // these two words, 32 for the rule's names, 4 for the limit count and 3 x 32 for the limits.
  word(1);
  word(1);
  for (const char* region : {"brow", "eyes", "brow", "eyes"}) text(region);
  struct sLimit {
    uint32 age, gender;
    float32 lower, upper;
  };
  const sLimit limits[] = {{3, 0, 0.02f, 0.09f}, {3, 1, 0.02f, 0.08f}, {1, 0, 0.01f, 0.05f}};
  word(uint32(std::size(limits)));
  for (const sLimit& l : limits) {
    word(l.age);
    word(l.gender);
    text("brow");
    text("eyes");
    real(l.lower);
    real(l.upper);
  }
  return bytes;
}

std::string WithSlash(std::string s) {
  // An empty path stays empty, because a slash added to it would name the root folder.
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

bool KVCreateStandInInstall(const std::string& gameFolderIn, const std::string& userFolderIn, sKVStandInInstall* out) {
  const std::string game = WithSlash(gameFolderIn), user = WithSlash(userFolderIn);
  std::error_code ec;
  for (const std::string& dir : {game + "Res/Catalog", user + "Downloads", user + "Projects"}) {
    std::filesystem::create_directories(dir, ec);
    // The folder itself is tested because create_directories also returns false for one that
    // already exists.
    if (!std::filesystem::is_directory(dir)) return false;
  }
  const std::string package = game + "Res/Catalog/StandInCatalog.package";
  // Filled in before either package is written, so the caller gets the paths even when a later
  // step returns false.
  if (out) *out = {game, user, package};
  // The face data, in the group the persistence system gives "FaceInfo.package".
  const std::string faceInfo = game + "Res/Catalog/Skins/FaceInfo.package";
  if (!std::filesystem::exists(faceInfo) &&
      !KVWriteNewPackageFile(faceInfo, {{{kTypeStandInFaceData, JQGroupIdFromText("FaceInfo"), 1, 0},
                                         FaceDataRecordBytes()}}))
    return false;
  // A package already there ends the work, so a change to CatalogRecords reaches an existing
  // folder only after its old package is deleted.
  if (std::filesystem::exists(package)) return true;

  // The materials' parameter names are interned in the scene graph's name
  // table, which a first run reaches before the program's start-up has
  // installed and opened it: without it the materials would be written with
  // no texture names. Installing and opening it again later changes nothing.
  if (!SGProvidedNameTable()) SGMaterialsInstall();
  if (cINameTable* names = SGProvidedNameTable()) names->Init();
  std::vector<sRecord> records;
  // The list is complete before the package is written, so a helper that fails leaves no package
  // behind.
  if (!CatalogRecords(records)) return false;
  return KVWriteNewPackageFile(package, records);
}

bool KVIsStandInInstall(const std::string& gameFolder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(WithSlash(gameFolder) + "Res/Catalog/StandInCatalog.package", ec);
}

bool KVCopyStandInSounds(const std::string& soundSource, const std::string& gameFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path source(soundSource), target(WithSlash(gameFolder) + "Res/Sound/");
  if (!fs::is_directory(source, ec)) return false;
  bool ok = true;
  // With the error code overloads, a folder that cannot be walked ends the loop instead of
  // throwing, and the final return reports it.
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // The path below the source is kept: "Brightfold/grass.XA" under the source becomes
    // "Res/Sound/Brightfold/grass.XA" under the game folder.
    const fs::path to = target / fs::relative(it->path(), source, ec);
    if (ec || fs::exists(to, ec)) continue;
    fs::create_directories(to.parent_path(), ec);
    // A copy is written beside its place and moved there, so that no half-written sound is
    // ever taken for one already present.
    fs::path part = to;
    part += ".part";
    // Overwriting is allowed so that a ".part" file left by an interrupted run does not block the
    // copy.
    ok = fs::copy_file(it->path(), part, fs::copy_options::overwrite_existing, ec) && !ec;
    if (ok) fs::rename(part, to, ec);
    if (ec) {
      // This call sets ec anew, so the failure is carried on in ok.
      fs::remove(part, ec);
      ok = false;
    }
    if (!ok) return false;
  }
  return !ec;
}

bool KVWriteStandInRegistry(const std::string& gameFolderIn) {
  using namespace nJQWin;
  const std::string game = WithSlash(gameFolderIn);
  const char* const gameKeyName = "Software\\HV Games\\The Qels 2";
  auto setText = [](HKEY key, const char* name, const std::string& value) {
    // The size counts the terminating null, which belongs to REG_SZ data.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD(value.size() + 1)) == ERROR_SUCCESS;
  };
  HKEY app = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Qels2.exe", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &app, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD installed = 1;
  // A null value name writes the key's default value.
  bool ok = setText(app, nullptr, game + "Qels2.exe") && setText(app, "Path", game) &&
            setText(app, "Game Registry", gameKeyName) &&
            RegSetValueExA(app, "Installed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&installed), 4) ==
                ERROR_SUCCESS;
  // Closed before ok is looked at, so the handle is also freed when a value could not be written.
  RegCloseKey(app);
  HKEY key = nullptr;
  if (!ok || RegCreateKeyExA(HKEY_LOCAL_MACHINE, gameKeyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                 ERROR_SUCCESS)
    return false;
  ok = setText(key, "EPsInstalled", "");
  RegCloseKey(key);
  return ok;
}
