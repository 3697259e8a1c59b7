// The save road end to end over the stand-in installation: floor, wall and
// terrain paint packages, refusals and faults that must leave Downloads/
// untouched.
#include "pattern/tests/pattern_test_support.h"

#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <iterator>
#include <random>

#include "framework/util/JQHash.h"
#include "framework/util/JQMemoryStream.h"
#include "persist/tests/support/PackageBytes.h"
#include "image/shape/ImbrixWorkers.h"
#include "image/tests/s3tc_reference.h"
#include "pattern/KVPatternExport.h"
#include "pattern/tests/package_reader.h"
#include "persist/KVInstallLookups.h"
#include "persist/KVNewPackageFile.h"
#include "persist/KVStringSet.h"
#include "platform/win/JQWinRegistry.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialParser.h"

namespace {

using namespace pattest;

// The OpenPGP CRC-24 written out bit by bit, apart from the program's table
// version, over the lower-cased text.
uint32 ReferenceCRC24(const std::string& text) {
  // The register is 32 bits wide though the code is 24 bits long, so the bit pushed out of the top
  // stays visible as bit 24 for the test in the inner loop.
  uint32 crc = 0xB704CE;
  for (unsigned char c : text) {
    // The byte enters at bits 16 to 23, the top of the 24-bit register, because the code runs most
    // significant bit first. Lower-casing here makes names that differ only in case share one
    // value.
    crc ^= uint32(std::tolower(c)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The polynomial is written with its own bit 24 set, so the xor also clears the bit just
      // shifted out and the register never grows past 24 bits.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// The published check text is tried on the reference first. It is all digits, so lower-casing
// leaves it alone, and a mistake in the reference shows up here rather than as a false difference
// from the program.
TEST(PatternGroup, GroupIsTheCRC24OfTheIdentifierTextWithTheTextFlag) {
  ASSERT_EQ(ReferenceCRC24("123456789"), 0x21CF02u) << "the reference itself";
  // The four words are printed as 8-4-4-4-12 hex digits, so the second word splits into 89ab-cdef
  // and the third into 0011 and 2233, the latter joined to the fourth. The hyphens are part of the
  // text the CRC covers, and 0x7F fills the byte above the 24-bit result.
  const cKVGuid g{0x01234567, 0x89ABCDEF, 0x00112233, 0xFFEEDDCC};
  EXPECT_EQ(KVGroupFromGuid(g), 0x7F000000u | ReferenceCRC24("01234567-89ab-cdef-0011-2233ffeeddcc"));
}

TEST_F(PatternWorld, StandInRegistryNamesTheGameAsTheApplicationLooksItUp) {
  nJQWin::JQSetRegistryFile(mTree.Path("registry.txt").c_str());
  const std::string game = mTree.Path("Game") + "/";
  ASSERT_TRUE(KVWriteStandInRegistry(game));
  char key[kJQRegistryTextSize] = {}, path[kJQRegistryTextSize] = {}, full[kJQRegistryTextSize] = {};
  // Each length starts out as the size of its buffer and is passed by address together with it.
  uint32 keyLength = sizeof key, pathLength = sizeof path, fullLength = sizeof full, installed = 0;
  const bool read = ReadAppPathsEntry("Qels2.exe", key, &keyLength, path, &pathLength, full, &fullLength, &installed);
  char** names = nullptr;
  uint32 count = 0;
  // The lookup runs under the key the first call filled in, so it also shows that the two registry
  // reads fit together. An empty expansion list still has to count as success.
  const bool expansions = ReadInstalledExpansionNames(key, &names, &count, 0);
  if (names) FreeRegistryTextArray(names, count);
  // The registry file is put back before the results are asserted. ASSERT leaves the test at once,
  // and a later test would otherwise read this tree's registry.
  nJQWin::JQSetRegistryFile(nullptr);
  ASSERT_TRUE(read);
  EXPECT_STREQ(key, "Software\\HV Games\\The Qels 2");
  EXPECT_EQ(std::string(path), game);
  EXPECT_EQ(std::string(full), game + "Qels2.exe");
  EXPECT_EQ(installed, 1u);
  EXPECT_TRUE(expansions) << "the game key exists, with no expansion listed";
}

TEST_F(PatternWorld, StandInCatalogueListsOneOfEachKind) {
  tKVEntryList floors, walls, terrains;
  mCatalog->GetFloorWallEntries(floors, 0);
  mCatalog->GetFloorWallEntries(walls, 1);
  mCatalog->GetTerrainPaintEntries(terrains);
  ASSERT_EQ(floors.size(), 1u);
  ASSERT_EQ(walls.size(), 1u);
  ASSERT_EQ(terrains.size(), 1u);
  EXPECT_EQ(floors[0]->GetName(), "Stand-in stone floor");
  EXPECT_EQ(floors[0]->GetInstance(), kStandInFloorInstance);
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(mInstall.catalogPackage);
  EXPECT_TRUE(check.ok()) << check.error;
}

// The stand-in materials are named after their textures and instantiate
// StandardMaterial: the material parser runs that script for them (here a
// StandardMaterial that declares one attribute), not a script of their name.
TEST_F(PatternWorld, StandInMaterialsRunTheStandardMaterialScript) {
  std::vector<std::string> log;
  MaterialParserSetLogCapture(&log);
  auto* parser = new cMaterialParser();
  parser->AddRef();
  ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
  std::string text =
      "define StandardMaterial()\n  material\n    attributes\n      attribute standInProbe float1\n    end\n"
      "  end\nenddef\n";
  parser->ParseText(text.data(), static_cast<uint32>(text.size()), "test");
  tKVEntryList floors, walls;
  mCatalog->GetFloorWallEntries(floors, 0);
  mCatalog->GetFloorWallEntries(walls, 1);
  // Using at() instead of an index turns an empty list into an exception that the test framework
  // reports, rather than a read past the end.
  for (cKVPatternCatalogEntry* e : {floors.at(0), walls.at(0)}) {
    SCOPED_TRACE(e->GetName());
    const std::string material = static_cast<cKVFloorWallCatalogEntry*>(e)->msMaterial;
    void* p = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(ResourceKeyFromName((material + "_txmt").c_str(), 0, nullptr),
                                               kIIDMaterialDefinition, &p));
    cJQRefPtr<cMaterialDefinition> m;
    m.Attach(static_cast<cMaterialDefinition*>(p));
    // The two names must differ, or the check could not tell a lookup by definition name from one
    // by material name.
    EXPECT_STRCASENE(m->GetMaterialName(), m->GetDefinitionName());
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, m.get());
    ASSERT_NE(hints.mpAttributeLayout, nullptr);
    // The script above declares a single float1 attribute, which takes 4 bytes. A layout of
    // exactly that size shows that this definition of StandardMaterial is the one that ran.
    EXPECT_EQ(hints.mpAttributeLayout->GetTotalSize(), 4u);
    // Closes the parse begun by ParseAttributes, so the wall's material starts from a fresh state
    // in the next pass.
    parser->EndAttributes();
  }
  EXPECT_EQ(log, std::vector<std::string>{}) << "no parse errors";
  parser->Release();
  MaterialParserSetLogCapture(nullptr);
}

// One row of the parameter table. Floors and walls share an entry record type, so a record's type
// alone does not tell them apart; the kind and the package name prefix do.
struct KindCase {
  sint32 kind;
  const char* prefix;
  uint32 entryType;
};

class BuildKinds : public PatternWorld, public ::testing::WithParamInterface<KindCase> {};

// Builds one pattern of the kind and checks it from the outside in: the result and the dialogs,
// the file's name and keys, then after a restart the catalogue entry, material, images and text
// list as the program itself loads them.
TEST_P(BuildKinds, WritesOnePackageWithExactlyTheExpectedRecords) {
  const KindCase c = GetParam();
  const bool terrain = c.kind == kEntryKindTerrainPaint;
  // Width and height differ, so a swap of the two anywhere on the way would show. Both are
  // multiples of four, which gives 4 by 2 whole blocks.
  sKVPatternInputs in = Inputs(c.kind, WriteImage(16, 8));
  sKVPatternResult result;
  ASSERT_TRUE(KVBuildPattern(in, mServices, &result));
  EXPECT_EQ(mRegistry.noted, 1u);
  // front() and back() are undefined on an empty list, hence the ASSERT. Intermediate cursors are
  // left open: busy has to come first and the arrow last.
  ASSERT_FALSE(mDialogs.cursors.empty());
  EXPECT_EQ(mDialogs.cursors.front(), kCursorBusy);
  EXPECT_EQ(mDialogs.cursors.back(), kCursorArrow);

  // The file: "<kind>_<hex>.package" in Downloads/, structurally sound.
  EXPECT_EQ(result.packageName.rfind(c.prefix, 0), 0u) << result.packageName;
  // Comparing the whole listing, not just looking for the package, also catches a temporary file
  // left beside it.
  EXPECT_EQ(DownloadsListing(), std::set<std::string>{result.packageName + ".package"});
  jqpkgcheck::Result check = jqpkgcheck::CheckPackageFile(Downloads() + "/" + result.packageName + ".package");
  ASSERT_TRUE(check.ok()) << check.error;

  const uint32 g = result.group;
  EXPECT_EQ(g & 0xFF000000u, 0x7F000000u);
  const std::string base = result.baseName;
  // The prefix takes 13 characters, as in ##0x7f00abcd!, so the buffer has ample room for it and
  // the terminator. The group is padded to eight lower-case digits because the base name is
  // compared as text.
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "##0x%08x!", g);
  EXPECT_EQ(base, std::string(prefix) + result.packageName);

  // Exactly the expected keys (the directory of compressed records aside).
  std::set<std::pair<uint32, uint32>> types;  // (type, group) of every record
  // The entry's instance cannot be worked out from the names, so it is picked up from the record
  // of the entry type. The key starts zeroed, which lets a later check tell that such a record was
  // found.
  cJQResourceKey entryKey{};
  for (auto& [k, rec] : check.records) {
    // This record exists just when some other record was stored compressed, so it is kept out of
    // the comparison with the fixed key set.
    if (k.type == 0xE86B1EEF) continue;
    EXPECT_EQ(k.group, g);
    types.insert({k.type, k.group});
    if (k.type == c.entryType) entryKey = {k.type, k.group, k.instance, k.instanceHigh};
  }
  const cJQResourceKey texKey = ResourceKeyFromName((base + "_txtr").c_str(), 0, nullptr);
  const cJQResourceKey matKey = ResourceKeyFromName((base + "_txmt").c_str(), 0, nullptr);
  const cJQResourceKey detailKey = ResourceKeyFromName((base + "_detail_txtr").c_str(), 0, nullptr);
  // The texture's key as the game computes it: group G from the prefix, the
  // instance from the CRC-24 of the lower-cased name after the '!'.
  EXPECT_EQ(texKey.mnGroup, g);
  EXPECT_EQ(texKey.mnInstance, 0xFF000000u | ReferenceCRC24(result.packageName + "_txtr"));
  // Four records are expected: text list, texture, catalogue entry, and either a material or a
  // detail texture. The text list and the entry have plain numbers as instances and a zero high
  // word, while the named ones take both words from their names.
  std::set<jqpkgcheck::Key> expected = {{kTypeStringSet, g, 123, 0},
                                        {texKey.mnType, texKey.mnGroup, texKey.mnInstance, texKey.mnInstanceHigh},
                                        {entryKey.mnType, g, entryKey.mnInstance, 0}};
  if (terrain) expected.insert({detailKey.mnType, g, detailKey.mnInstance, detailKey.mnInstanceHigh});
  else expected.insert({matKey.mnType, g, matKey.mnInstance, matKey.mnInstanceHigh});
  std::set<jqpkgcheck::Key> actual;
  for (auto& [k, rec] : check.records)
    if (k.type != 0xE86B1EEF) actual.insert(k);
  // Equal sizes together with every expected key being present make the two sets equal. Testing
  // key by key prints the missing one in hex, which a comparison of the sets would not.
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& k : expected) EXPECT_EQ(actual.count(k), 1u) << std::hex << k.type << " " << k.instance;
  // Zero would mean that the loop over the records met no record of the entry type, since the key
  // was zeroed at the start.
  ASSERT_NE(entryKey.mnInstance, 0u);

  // Records read back, through a fresh persistence system and catalogue.
  Restart();
  // A fatal failure inside a helper leaves just the helper, so the test has to ask for itself
  // before it uses the restarted catalogue.
  if (HasFatalFailure()) return;

  tKVEntryList list;
  if (terrain) mCatalog->GetTerrainPaintEntries(list);
  else mCatalog->GetFloorWallEntries(list, c.kind == kEntryKindFloor ? 0 : 1);
  ASSERT_EQ(list.size(), 2u) << "the stand-in entry and the new one";
  cKVPatternCatalogEntry* e = nullptr;
  for (auto* x : list)
    if (x->GetInstance() == entryKey.mnInstance) e = x;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetKind(), c.kind);
  EXPECT_EQ(e->GetName(), "My pattern");
  EXPECT_EQ(e->GetDescription(), "Made in a test");
  // A terrain paint costs 1 whatever the price field says. For the others the typed text 007 is
  // parsed to 7, while the text list further down keeps it as 007.
  EXPECT_EQ(e->GetCost(), terrain ? 1u : 7u);
  EXPECT_EQ(e->GetVersion(), 2u);
  EXPECT_EQ(e->GetStringSetKey(), (cJQResourceKey{kTypeStringSet, g, 123, 0}));
  EXPECT_EQ(e->GetKey(), entryKey);
  if (terrain) {
    auto* t = static_cast<cKVTerrainPaintCatalogEntry*>(e);
    EXPECT_EQ(t->msTextureName, base);
    EXPECT_EQ(t->msSoundSuffix, "dirt");
    EXPECT_EQ(t->mnBrushWidth, 3u);
  } else {
    auto* f = static_cast<cKVFloorWallCatalogEntry*>(e);
    EXPECT_EQ(f->msMaterial, base);
    // The stored filename is a fixed run of 25 letters, unrelated to the path of the picture.
    EXPECT_EQ(f->msFilename, std::string(25, 'a'));
    EXPECT_EQ(f->msSubsort, c.kind == kEntryKindFloor ? "carpet" : "wallpaper");
    // Walls carry the property too, but with an empty value, since a surface type is chosen for
    // floors only.
    EXPECT_EQ(f->msSurfaceType, c.kind == kEntryKindFloor ? "wdeck" : "");
    void* p = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(matKey, kIIDMaterialDefinition, &p));
    cJQRefPtr<cMaterialDefinition> m;
    m.Attach(static_cast<cMaterialDefinition*>(p));
    EXPECT_STREQ(m->GetDefinitionName(), "StandardMaterial");
    EXPECT_STREQ(m->FindParameterValue("stdMatBaseTextureName"), base.c_str());
    EXPECT_STREQ(m->FindParameterValue("stdMatBaseTextureEnabled"), "true");
    // Tiling is set on floors only. For a wall the parameter has to be missing altogether, which
    // FindParameterValue reports as null, not as an empty text.
    if (c.kind == kEntryKindFloor) {
      EXPECT_STREQ(m->FindParameterValue("floorMaterialScaleU"), "2");
    } else {
      EXPECT_EQ(m->FindParameterValue("floorMaterialScaleU"), nullptr);
    }
  }
  void* p = nullptr;
  ASSERT_TRUE(mPersist->LoadResourceUncached(texKey, kIIDImageData, &p));
  cJQRefPtr<cImageData> tex;
  tex.Attach(static_cast<cImageData*>(p));
  EXPECT_EQ(tex->GetFormat(), uint32(kImageFormatDXT3));
  EXPECT_EQ(tex->GetWidth(0), 16u);
  EXPECT_EQ(tex->GetHeight(0), 8u);
  // A std::string cannot be built from a null pointer, so the text is asserted to exist before it
  // is compared.
  ASSERT_NE(tex->GetText(), nullptr);
  EXPECT_EQ(std::string(tex->GetText()), base) << "the image's internal name is the base name";
  if (terrain) {
    p = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(detailKey, kIIDImageData, &p));
    cJQRefPtr<cImageData> detailImage;
    detailImage.Attach(static_cast<cImageData*>(p));
    ASSERT_NE(detailImage->GetText(), nullptr);
    EXPECT_EQ(std::string(detailImage->GetText()), base + "_detail");
  }

  {
    void* q = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached({kTypeStringSet, g, 123, 0}, kIIDKVStringSet, &q));
    cJQRefPtr<cKVStringSet> loaded;
    loaded.Attach(static_cast<cKVStringSet*>(q));
    // Name, description and price read back through the text list itself.
    const char* expectedTexts[] = {"My pattern", "Made in a test", terrain ? "1" : "007"};
    // The list numbers its texts from 1 for name, description and price, while the array counts
    // from 0, hence the shift by one.
    for (sint32 i = 1; i <= 3; ++i) {
      cJQString text;
      ASSERT_TRUE(loaded->GetString(text, i, 0)) << i;
      EXPECT_STREQ(text.ToChar(), expectedTexts[i - 1]);
    }
  }
  // The text list's record holds exactly what a list of the three texts writes.
  const cJQResourceKey stringsKey{kTypeStringSet, g, 123, 0};
  // Reading the texts through the list's own reader could hide a mistake shared by reader and
  // writer settings, so the raw record is also held against a list filled by hand with the same
  // texts, group and id.
  const std::string stored = RecordBytes(stringsKey);
  ASSERT_FALSE(stored.empty());
  cJQRefPtr<cKVStringSet> strings(new cKVStringSet());
  strings->SetString(cJQString("My pattern"), 1, 0);
  strings->SetString(cJQString("Made in a test"), 2, 0);
  strings->SetString(cJQString(terrain ? "1" : "007"), 3, 0);
  // Group and id are set as in the saved list before writing, so that the two lists agree in
  // everything the writer might draw on.
  strings->SetGroup(g);
  strings->SetId(123);
  cJQRefPtr<cJQMemoryStream> expectedBytes(new cJQMemoryStream());
  ASSERT_TRUE(strings->WriteRecord(*expectedBytes));
  EXPECT_EQ(stored, std::string(reinterpret_cast<const char*>(expectedBytes->GetData()), expectedBytes->GetSize()));
}

// The saved package read byte by byte from its file, apart from our package
// reader: the package layout, then every record the pattern writes at the
// level of its fields, and the names by which the records refer to each other.
TEST_P(BuildKinds, SavedPackageBytesMatchTheLayoutFieldByField) {
  using pkgbytes::Cursor;
  const KindCase c = GetParam();
  // Where neither flag is set the kind is a wall, which is how the nested choices below have to be
  // read.
  const bool terrain = c.kind == kEntryKindTerrainPaint, floor = c.kind == kEntryKindFloor;
  sKVPatternResult result;
  ASSERT_TRUE(KVBuildPattern(Inputs(c.kind, WriteImage(16, 8)), mServices, &result));
  const pkgbytes::Package pkg = pkgbytes::ReadPackageFile(result.packagePath);
  ASSERT_TRUE(pkg.ok()) << pkg.Problems();
  // Header words are counted in fours from the start of the file, so word[5] is the one at byte
  // 20.
  EXPECT_EQ(pkg.word[5], 0u) << "word 20 of a new package";
  // Named resources carry the name's CRC-32 as their instance-high word, so
  // the index needs its 24-byte entries.
  EXPECT_EQ(pkg.minor, 2u);
  EXPECT_TRUE(pkg.holes.empty()) << "a package written once has no free space";
  EXPECT_EQ(pkg.unlisted, 0u);

  const uint32 g = result.group;
  const std::string base = result.baseName;
  // Converts the program's key to the byte reader's own key type. The program's name hashing can
  // then be compared with what stands in the file without sharing the reader's structures.
  auto keyOf = [](const cJQResourceKey& k) { return pkgbytes::Key{k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh}; };
  const pkgbytes::Key stringsKey{kTypeStringSet, g, 123, 0};
  const pkgbytes::Key texKey = keyOf(ResourceKeyFromName((base + "_txtr").c_str(), 0, nullptr));
  const pkgbytes::Key detailKey = keyOf(ResourceKeyFromName((base + "_detail_txtr").c_str(), 0, nullptr));
  const pkgbytes::Key matKey = keyOf(ResourceKeyFromName((base + "_txmt").c_str(), 0, nullptr));
  // The entry's key is taken from the file by its type. The ASSERT after the loop makes sure that
  // one was found before at() is called with it.
  pkgbytes::Key entryKey;
  for (const auto& [k, r] : pkg.records)
    if (k.type == c.entryType) entryKey = k;
  ASSERT_EQ(entryKey.type, c.entryType);

  // The directory lists exactly the records stored compressed, and only
  // records the policy may compress (50 bytes or more, 0.8 of the size or less).
  for (const auto& [k, r] : pkg.records) {
    if (k == pkgbytes::kDirectory) {
      EXPECT_FALSE(r.compressed);
      continue;
    }
    if (r.compressed) {
      EXPECT_GE(r.uncompressed, 50u);
      // Without the cast the division would be done in whole numbers and give 0 for any record
      // smaller than its original: 45 of 50 bytes would pass as 0 instead of failing as 0.9.
      EXPECT_LT(double(r.stored) / r.uncompressed, 0.8);
    }
  }
  const bool anyCompressed =
      std::any_of(pkg.records.begin(), pkg.records.end(), [](const auto& kv) { return kv.second.compressed; });
  // A package with nothing compressed must not carry an empty directory record, and one with a
  // compressed record must have exactly one directory.
  EXPECT_EQ(pkg.records.count(pkgbytes::kDirectory), anyCompressed ? 1u : 0u);

  // Text list: 64-byte name, form 0xFFFD, three entries of language id 1,
  // each text and description zero-terminated.
  {
    ASSERT_EQ(pkg.records.count(stringsKey), 1u);
    // The cursor moves on with every read, so the reads below must stay in file order. One wrong
    // width shifts all that follows, and AtEnd at the close shows that no bytes are left
    // unexplained.
    Cursor r(pkg.records.at(stringsKey).bytes);
    EXPECT_EQ(r.Bytes(64), std::string(64, '\0'));
    EXPECT_EQ(r.U16(), 0xFFFDu);
    EXPECT_EQ(r.U16(), 3u);
    // For the name an entry takes 13 bytes: one for the language, eleven for the ten letters and
    // their zero, and one for the empty description.
    for (const char* text : {"My pattern", "Made in a test", terrain ? "1" : "007"}) {
      EXPECT_EQ(r.U8(), 1u);
      EXPECT_EQ(r.ZStr(), text);
      EXPECT_EQ(r.ZStr(), "");
    }
    EXPECT_TRUE(r.AtEnd());
  }

  // The framing of a scene-graph record with no references: 0xFFFF0001, no
  // dependencies, one object of the class, its descriptor and the resource
  // block with the resource name.
  auto frame = [&](Cursor& r, const char* cls, uint32 id, uint32 version, const std::string& name) {
    EXPECT_EQ(r.U32(), 0xFFFF0001u);
    EXPECT_EQ(r.U32(), 0u) << "dependencies";
    EXPECT_EQ(r.U32(), 1u) << "objects";
    // The class id stands in the record twice, in the list of objects and again after the class
    // name, and both must agree with the class expected.
    EXPECT_EQ(r.U32(), id);
    EXPECT_EQ(r.Str7(), cls);
    EXPECT_EQ(r.U32(), id);
    EXPECT_EQ(r.U32(), version);
    EXPECT_EQ(r.Str7(), "cSGResource");
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.Str7(), name);
  };

  // Texture images: header, then the levels from the smallest to level 0,
  // each with its DXT3 byte count, then colour (1,1,1,1) and amplitude 10.
  auto checkTexture = [&](const pkgbytes::Key& key, const std::string& resourceName, const std::string& text) {
    SCOPED_TRACE(resourceName);
    // In a lambda that returns nothing ASSERT leaves the lambda alone, so a missing texture does
    // not keep the material and the entry from being checked.
    ASSERT_EQ(pkg.records.count(key), 1u);
    Cursor r(pkg.records.at(key).bytes);
    frame(r, "cImageData", 0x1C4A276C, 9, resourceName);
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), 8u);
    EXPECT_EQ(r.U32(), uint32(kImageFormatDXT3));
    // The number of levels is left open between one and five (16x8, 8x4, 4x2, 2x1, 1x1). It is
    // read from the header and then has to match the second count that stands before the levels
    // themselves.
    const uint32 levels = r.U32();
    EXPECT_GE(levels, 1u);
    EXPECT_LE(levels, 5u) << "16 x 8 halves down to 1 x 1 in five levels";
    EXPECT_EQ(r.F32(), 1.0f) << "aux value";
    EXPECT_EQ(r.U32(), 1u) << "elements";
    EXPECT_EQ(r.U32(), 0u) << "current element";
    EXPECT_EQ(r.Str7(), text);
    EXPECT_EQ(r.U32(), levels);
    // The test comes before the decrement, so the unsigned index runs from levels - 1 down to 0
    // and the loop ends without wrapping round.
    for (uint32 i = levels; i-- > 0;) {
      // Halving stops at 1 in each direction by itself: at level 4 the height would be 8 >> 4 = 0,
      // and the maximum keeps it at 1.
      const uint32 w = std::max(16u >> i, 1u), h = std::max(8u >> i, 1u);
      EXPECT_EQ(r.U8(), 0u) << "stored inline";
      // The shift rounds up to whole 4 x 4 blocks of 16 bytes. Level 0 has 4 x 2 blocks and so 128
      // bytes, while the 2 x 1 level still takes one full block of 16.
      EXPECT_EQ(r.U32(), 16 * (((w - 1) >> 2) + 1) * (((h - 1) >> 2) + 1)) << "level " << i;
      r.Bytes(16 * (((w - 1) >> 2) + 1) * (((h - 1) >> 2) + 1));
    }
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu) << "colour";
    EXPECT_EQ(r.F32(), 10.0f) << "amplitude";
    EXPECT_TRUE(r.AtEnd());
  };
  checkTexture(texKey, base + "_txtr", base);
  if (terrain) checkTexture(detailKey, base + "_detail_txtr", base + "_detail");

  // Material: names, parameters in byte order of their names, and the base
  // texture naming the texture record this package holds.
  if (!terrain) {
    ASSERT_EQ(pkg.records.count(matKey), 1u);
    Cursor r(pkg.records.at(matKey).bytes);
    frame(r, "cMaterialDefinition", 0x49596978, 11, base + "_txmt");
    std::string lower = base;
    // tolower is undefined for negative values, which a plain char may have for bytes above 127,
    // so the character is widened as unsigned first.
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(r.Str7(), lower) << "material name";
    EXPECT_EQ(r.Str7(), "StandardMaterial");
    const uint32 n = r.U32();
    std::map<std::string, std::string> params;
    std::string last;
    // The cursor's bad flag ends the loop as soon as a read fails, so a damaged count does not
    // keep it running for billions of passes.
    for (uint32 i = 0; i < n && !r.bad; ++i) {
      // The two declarators are evaluated from left to right, so the name is read before the
      // value, as they stand in the record.
      const std::string name = r.Str7(), value = r.Str7();
      // A strict comparison covers order and uniqueness at once, since a repeated name would not
      // be less than itself.
      EXPECT_LT(last, name) << "parameters in byte order, each once";
      last = name;
      params[name] = value;
    }
    // Asserted before the map is indexed, because operator[] would quietly add an empty value for
    // a name that is missing.
    ASSERT_EQ(params.count("stdMatBaseTextureName"), 1u);
    EXPECT_EQ(params["stdMatBaseTextureName"], base);
    // Hashing the name found in the material, rather than the one the test expects, follows the
    // reference the way a reader of the package has to.
    EXPECT_EQ(keyOf(ResourceKeyFromName((params["stdMatBaseTextureName"] + "_txtr").c_str(), 0, nullptr)), texKey)
        << "the material names the package's texture";
    EXPECT_EQ(params["stdMatBaseTextureEnabled"], "true");
    EXPECT_EQ(params.count("floorMaterialScaleU"), floor ? 1u : 0u);
    if (floor) {
      EXPECT_EQ(params["floorMaterialScaleV"], "2");
    }
    // The names in the texture list are read over without being compared. They still have to be
    // consumed, or the check for the end of the record would fail.
    const uint32 textures = r.U32();
    for (uint32 i = 0; i < textures; ++i) r.Str7();
    EXPECT_TRUE(r.AtEnd());
  }

  // Catalogue entry: a name-keyed property set in binary form.
  {
    Cursor r(pkg.records.at(entryKey).bytes);
    EXPECT_EQ(r.U32(), 0xCBE750E0u);
    EXPECT_EQ(r.U16(), 2u);
    const uint32 n = r.U32();
    std::map<std::string, std::pair<uint32, std::string>> props;  // name -> (type id, value bytes)
    for (uint32 i = 0; i < n && !r.bad; ++i) {
      const uint32 type = r.U32();
      const std::string name = r.Str32();
      std::string value;
      // A text value brings its own length, while the other three type ids have four-byte values.
      // An unknown id consumes nothing, so the cursor falls out of step, and the failure names the
      // property at which that began.
      if (type == 0x0b8bea18) value = r.Str32();
      else if (type == 0xEB61E4F7 || type == 0xABC78708 || type == 0x0C264712) value = r.Bytes(4);
      else ADD_FAILURE() << "unexpected type id " << std::hex << type << " of " << name;
      // Checked before the assignment, which would otherwise let a second property of the same
      // name replace the first unseen.
      EXPECT_EQ(props.count(name), 0u) << name;
      props[name] = {type, value};
    }
    EXPECT_TRUE(r.AtEnd());
    // Looks a property up by name and checks its type id and size before reading it as a
    // little-endian number. On a mismatch a failure is recorded and a conspicuous number returned,
    // so that the caller's comparison fails too instead of stopping the test.
    auto u32 = [&](const char* name) {
      auto it = props.find(name);
      if (it == props.end() || it->second.first != 0xEB61E4F7 || it->second.second.size() != 4) {
        ADD_FAILURE() << name << " is not an unsigned 32-bit property";
        return 0xDEADBEEFu;
      }
      return pkgbytes::Le32(reinterpret_cast<const uint8_t*>(it->second.second.data()));
    };
    auto text = [&](const char* name) {
      auto it = props.find(name);
      if (it == props.end() || it->second.first != 0x0b8bea18) {
        ADD_FAILURE() << name << " is not a text property";
        return std::string("?");
      }
      return it->second.second;
    };
    // The result starts at -1, which none of the float checks below expects, so a property of the
    // wrong type cannot pass by chance.
    auto f32 = [&](const char* name) {
      auto it = props.find(name);
      float f = -1;
      if (it == props.end() || it->second.first != 0xABC78708) ADD_FAILURE() << name << " is not a float property";
      else memcpy(&f, it->second.second.data(), 4);
      return f;
    };
    EXPECT_EQ(text("type"), floor ? "floor" : terrain ? "terrainPaint" : "wall");
    EXPECT_EQ(text("name"), "My pattern");
    EXPECT_EQ(text("description"), "Made in a test");
    EXPECT_EQ(u32("cost"), terrain ? 1u : 7u);
    EXPECT_NE(u32("guid"), 0u);
    EXPECT_EQ(u32("deprecated"), 0u);
    EXPECT_EQ(u32("version"), 2u);
    EXPECT_EQ(f32("nicenessmultiplier"), 1.0f);
    EXPECT_EQ(f32("crapscore"), 0.0f);
    // The entry repeats its own key as three properties. They must agree with the key under which
    // the package stores the record, or the entry would point at something else.
    EXPECT_EQ(u32("resourcerestypeid"), entryKey.type);
    EXPECT_EQ(u32("resourcegroupid"), g);
    EXPECT_EQ(u32("resourceid"), entryKey.instance);
    EXPECT_EQ(u32("stringsetrestypeid"), kTypeStringSet);
    EXPECT_EQ(u32("stringsetgroupid"), g);
    EXPECT_EQ(u32("stringsetid"), 123u);
    EXPECT_EQ(u32("showincatalog"), 1u);
    // The lookups above find missing or mistyped properties. Collecting all the names and
    // comparing the sets also finds one that should not be there.
    std::set<std::string> names;
    for (const auto& kv : props) names.insert(kv.first);
    std::set<std::string> expected = {"type", "name", "description", "guid", "cost", "deprecated", "version",
                                      "nicenessmultiplier", "crapscore", "resourcerestypeid", "resourcegroupid",
                                      "resourceid", "stringsetrestypeid", "stringsetgroupid", "stringsetid",
                                      "showincatalog"};
    if (terrain) {
      // The property's name is spelt this way in the file, and the lookup goes by the exact text.
      EXPECT_EQ(text("texturetname"), base);
      EXPECT_EQ(text("soundsuffix"), "dirt");
      EXPECT_EQ(u32("brushwidth"), 3u);
      expected.insert({"texturetname", "soundsuffix", "brushwidth"});
    } else {
      EXPECT_EQ(text("material"), base);
      // With the check on the material's base texture this completes the chain from entry to
      // material to texture, each link hashed from the name actually stored.
      EXPECT_EQ(keyOf(ResourceKeyFromName((text("material") + "_txmt").c_str(), 0, nullptr)), matKey)
          << "the entry names the package's material";
      EXPECT_EQ(text("subsort"), floor ? "carpet" : "wallpaper");
      EXPECT_EQ(text("surfacetype"), floor ? "wdeck" : "");
      EXPECT_EQ(text("filename"), std::string(25, 'a'));
      EXPECT_EQ(u32("brightness"), 0u);
      EXPECT_EQ(f32("routingcost"), 0.0f);
      expected.insert({"material", "subsort", "surfacetype", "routingcost", "brightness", "filename"});
    }
    EXPECT_EQ(names, expected);
  }
}

// The suite's name suffixes are the first four letters, floo, wall and terr. Four is as many as
// can be taken, since the fifth character of wall_ is an underscore, and test names should have
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Kinds, BuildKinds,
                         ::testing::Values(KindCase{kEntryKindFloor, "floor_", kTypeFloorWallEntry},
                                           KindCase{kEntryKindWall, "wall_", kTypeFloorWallEntry},
                                           KindCase{kEntryKindTerrainPaint, "terrainPaint_", kTypeTerrainPaintEntry}),
                         [](const auto& info) { return std::string(info.param.prefix).substr(0, 4); });

// The material a new floor or wall copies comes from a listed entry whose
// material can be read: an entry listed first whose material is in no open
// package (a pattern whose package lost it, a game entry of a missing
// expansion) does not stop every later save.
TEST_F(PatternWorld, AFirstEntryWithoutItsMaterialDoesNotStopTheSave) {
  // Runs for both kinds in one world, so the second pass meets the orphan and the pattern left by
  // the first. Each pass writes its orphan to a package file named after the kind.
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall}) {
    SCOPED_TRACE(kind);
    cJQRefPtr<cKVFloorWallCatalogEntry> orphan(new cKVFloorWallCatalogEntry());
    orphan->SetKind(kind);
    orphan->SetName("Orphan");
    orphan->msMaterial = "##0x7f00abcd!no_such_material";
    orphan->msSubsort = kind == kEntryKindFloor ? "stone" : "brick";
    // Adding the kind to the group gives the two orphans different keys, so that neither hides the
    // other when both packages are open.
    orphan->SetKey({kTypeFloorWallEntry, 0x7F00ABCDu + uint32(kind), 1, 0});  // listed before the stand-in's
    cJQRefPtr<cJQMemoryStream> bytes(new cJQMemoryStream());
    ASSERT_TRUE(KVWriteEntryBytes(orphan.get(), *bytes));
    const std::string path = mTree.Path("Game/Res/Catalog/orphan_" + std::to_string(kind) + ".package");
    ASSERT_TRUE(KVWriteNewPackageFile(
        path, {{orphan->GetKey(), std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize())}}));
    // Opening the package alone does not put its entry in the catalogue's list. The list is
    // emptied and loaded again so that the orphan shows up in it.
    ASSERT_TRUE(mPersist->OpenPackageFile(cJQString(path.c_str())));
    mCatalog->Clear();
    mCatalog->Load();
    tKVEntryList list;
    mCatalog->GetFloorWallEntries(list, kind == kEntryKindFloor ? 0 : 1);
    ASSERT_GE(list.size(), 2u);
    ASSERT_EQ(list.front()->GetName(), "Orphan");

    sKVPatternResult result;
    ASSERT_TRUE(KVBuildPattern(Inputs(kind, WriteImage(8, 8)), mServices, &result));
    EXPECT_EQ(std::count(mDialogs.shown.begin(), mDialogs.shown.end(), kPatternMsgFailureNotice), 0);
    void* p = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(ResourceKeyFromName((result.baseName + "_txmt").c_str(), 0, nullptr),
                                               kIIDMaterialDefinition, &p));
    cJQRefPtr<cMaterialDefinition> m;
    m.Attach(static_cast<cMaterialDefinition*>(p));
    // The orphan has no material that could be copied, so this script name can have come only from
    // an entry further down the list.
    EXPECT_STREQ(m->GetDefinitionName(), "StandardMaterial");
    EXPECT_STREQ(m->FindParameterValue("stdMatBaseTextureName"), result.baseName.c_str());
  }
}

// Pictures of one row or column, odd sizes and the widest allowed: the stored
// texture keeps the picture's size, its level holds whole 4 x 4 blocks of
// explicit alpha, and every pixel decodes to the picture's colour, opaque
// (colours chosen so that the blocks hold them exactly).
TEST_F(PatternWorld, OddSizedPicturesAreStoredWholeAndOpaque) {
  const uint32 colours[2] = {0xFFFFFFFF, 0x00FF0000};  // white, clear red
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {7, 1}, {5, 3}, {3, 5}, {2048, 1}, {1, 2048}, {6, 10}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<uint8> px(size_t(w) * h * 4);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        // The index alternates along a row, and 2 * y / 3 in whole numbers shifts it irregularly
        // down the rows: 0, 0, 1, 2, 2. Whatever the position, a block holds at most the two
        // colours, which its two end colours can store exactly.
        const uint32 c = colours[(x + 2 * y / 3) % 2];
        // The bytes are split off lowest first, giving blue, green, red, alpha whatever the byte
        // order of the machine.
        for (int k = 0; k < 4; ++k) px[(size_t(y) * w + x) * 4 + k] = uint8(c >> (8 * k));
      }
    const std::string path = mTree.Path("User/Projects/odd.bmp");
    std::filesystem::create_directories(mTree.Path("User/Projects"));
    ASSERT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, true));
    sKVPatternResult result;
    ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, path), mServices, &result));
    void* p = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(ResourceKeyFromName((result.baseName + "_txtr").c_str(), 0, nullptr),
                                               kIIDImageData, &p));
    cJQRefPtr<cImageData> tex;
    tex.Attach(static_cast<cImageData*>(p));
    ASSERT_EQ(tex->GetFormat(), uint32(kImageFormatDXT3));
    ASSERT_EQ(tex->GetWidth(0), uint32(w));
    ASSERT_EQ(tex->GetHeight(0), uint32(h));
    // Rounded up to whole blocks: 5 x 3 needs 2 x 1 blocks and 32 bytes, 2048 x 1 needs 512 x 1
    // blocks and 8192 bytes.
    const uint32 blocksAcross = (uint32(w) + 3) / 4, blocksDown = (uint32(h) + 3) / 4;
    ASSERT_EQ(tex->GetLevelByteCount(0), 16 * blocksAcross * blocksDown);
    ASSERT_GE(tex->GetPitch(0), 16 * blocksAcross);
    int wrong = 0;
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        const s3tc::Pixel shown = s3tc::DecodePixel(s3tc::Kind::kDXT3, tex->GetLevelData(0), tex->GetPitch(0), x, y);
        const uint32 c = colours[(x + 2 * y / 3) % 2];
        // The wanted alpha is 255 even for the red whose source alpha is 0, so a picture's
        // transparency must not reach the texture.
        const s3tc::Pixel want = {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), 255};
        // Each wrong pixel is counted, but only the first three are reported one by one. The
        // counter is raised only when the pixels differ, because the second condition is not
        // evaluated otherwise.
        if (shown != want && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// What the game gets from a picture, against a reference of its own: the
// stored texture (and a terrain paint's detail texture) is one level of the
// picture's size in explicit-alpha blocks, decoded here block by block as a
// card reads it. Every pixel is opaque (alpha 255 exactly, whatever the
// picture's alpha, and the colour is never premultiplied by it), a block of
// at most two colours gives them back within one step of their 5:6:5 form,
// black, white and the end colours a block can hold exactly come back
// exactly, and gradients stay within the encoder's bounds. Pictures of odd
// shapes, as 32-bit BMPs with alpha, 24-bit, 16-bit 5:6:5 bit fields and
// 8-bit grey palettes written by hand.
TEST_F(PatternWorld, StoredTexturesDecodeToThePicture) {
  // The kinds of content differ in what a block has to hold: one colour, two colours, or a
  // gradient with many. The limits at the end of the test depend on that.
  enum eContent { kSolid, kChecker, kRamp, kAlphaMix, kBlackWhite, kTwoColours };
  struct sPicture {
    sint32 w, h;
    eContent content;
    uint32 colour;  // 0xAARRGGBB
    sint32 bits;    // 32, 24, 16 (5:6:5) or 8 (grey palette)
  };
  // The table crosses shapes with file depths: single rows and columns, sides just off a multiple
  // of four, and the 2048 limit both ways. Alpha below 255 appears in the 32-bit rows, as the
  // other depths are given opaque pixels.
  const sPicture pictures[] = {
      {1, 1, kSolid, 0xFF7F7F7F, 32},    {1, 1, kSolid, 0x00FF0000, 32},     {1, 9, kSolid, 0xFF000000, 24},
      {9, 1, kSolid, 0xFFFFFFFF, 24},    {3, 5, kSolid, 0x80123456, 32},     {7, 1023, kSolid, 0xFF3A9FE0, 24},
      {5, 3, kSolid, 0xFFC0C0C0, 16},    {4, 4, kChecker, 0xFFFFFFFF, 32},   {17, 15, kChecker, 0xFFFFFFFF, 24},
      {1, 31, kChecker, 0x00FFFFFF, 32}, {63, 65, kChecker, 0xFF7F7F7F, 8},  {257, 2, kBlackWhite, 0, 24},
      {33, 31, kRamp, 0xFFFFFFFF, 32},   {2048, 3, kRamp, 0xFF00FF00, 24},   {3, 2048, kRamp, 0xFF0000FF, 24},
      {31, 33, kRamp, 0xFF7F7F7F, 8},    {15, 17, kAlphaMix, 0xFFC08040, 32}, {6, 10, kTwoColours, 0xFFFF0000, 32},
      {13, 11, kTwoColours, 0xFF00FF00, 24}, {64, 1, kSolid, 0xFF808080, 8}, {10, 6, kTwoColours, 0xFF1020F0, 16},
  };
  auto pixelOf = [](const sPicture& pic, sint32 x, sint32 y) -> uint32 {
    switch (pic.content) {
      case kSolid: return pic.colour;
      // The dark squares are black with the alpha of the given colour, so a checker of clear white
      // stays clear all over and must still come out opaque.
      case kChecker: return (x + y) % 2 ? pic.colour : (pic.colour & 0xFF000000u);
      case kBlackWhite: return (x / 3 + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
      case kRamp: {
        // The ramp follows the longer side and reaches exactly 255 at its last pixel. With 33
        // pixels the middle one, i = 16, gets 16 * 255 / 32 = 127. The guard keeps a 1 x 1 picture
        // from dividing by zero.
        const sint32 n = std::max(pic.w, pic.h), i = pic.w >= pic.h ? x : y;
        const uint32 v = n > 1 ? uint32(i * 255 / (n - 1)) : 0;
        uint32 out = 0xFF000000u;
        // The picture's colour serves as a mask here: a channel that is zero in it stays zero, so
        // 0xFF00FF00 gives a ramp of green alone.
        for (int k = 0; k < 3; ++k)
          if ((pic.colour >> (8 * k)) & 0xFF) out |= v << (8 * k);
        return out;
      }
      case kAlphaMix:  // alpha 0, 1-bit and a gradient under one colour
        // Alpha goes by row in threes: all clear, then columns alternating between 0 and 255, then
        // a gradient across the width. The division by w - 1 needs a picture wider than one pixel.
        // The shift binds tighter than the or, so it moves only the alpha value.
        return (pic.colour & 0xFFFFFF) | uint32(y % 3 == 0 ? 0 : y % 3 == 1 ? (x % 2) * 255 : x * 255 / (pic.w - 1)) << 24;
      case kTwoColours: return (x * 7 + y * 3) % 5 < 2 ? pic.colour : 0xFF0000FFu;  // with pure blue
    }
    return 0;
  };
  // The colour a picture's file holds for the pixel (the 5:6:5 and grey
  // files keep less than 8 bits a channel), as blue, green, red.
  auto heldColour = [](const sPicture& pic, uint32 c) {
    // Alpha is dropped, because the expected alpha is 255 everywhere and is compared separately.
    std::array<int, 3> bgr = {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
    if (pic.bits == 16) {
      // Each field scaled to 0-255 and rounded, as the BMP reader widens it.
      auto widen = [](int field, int max) { return (field * 255 + (max + 1) / 2) / max; };
      // The shifts keep the bits the file has room for, and widening brings them back to 8. Blue
      // 0xF0 becomes field 30 and returns as (30 * 255 + 16) / 31 = 247, so that is what the
      // texture is measured against, not 240.
      bgr = {widen(bgr[0] >> 3, 31), widen(bgr[1] >> 2, 63), widen(bgr[2] >> 3, 31)};
    } else if (pic.bits == 8) {
      bgr[0] = bgr[2] = bgr[1];  // grey: green stands for the level
    }
    return bgr;
  };
  auto writeBmp = [&](const sPicture& pic, const std::string& path) {
    // The image library's writer covers 32 and 24 bits. The other two depths are laid out byte by
    // byte below.
    if (pic.bits >= 24) {
      std::vector<uint8> px(size_t(pic.w) * pic.h * 4);
      for (sint32 y = 0; y < pic.h; ++y)
        for (sint32 x = 0; x < pic.w; ++x) {
          const uint32 c = pixelOf(pic, x, y);
          std::memcpy(&px[(size_t(y) * pic.w + x) * 4], &c, 4);
        }
      return JQImageWritePixels32(path.c_str(), px.data(), pic.w, pic.h, pic.bits == 32);
    }
    // An 8-bit file has a palette of 256 entries of four bytes, and a 16-bit one has three masks
    // of four bytes. Both sit between the header and the pixels and move the pixel offset.
    const uint32 colours = pic.bits == 8 ? 256 : 0, masks = pic.bits == 16 ? 12 : 0;
    // Rows are padded to a multiple of four bytes. Ten pixels of 16 bits are 160 bits, or 20
    // bytes; 63 pixels of 8 bits take 64. The pixels start at 54 + 12 = 66 with masks and at 54 +
    // 1024 = 1078 with the palette.
    const size_t stride = (size_t(pic.w) * pic.bits + 31) / 32 * 4, offset = 14 + 40 + masks + 4 * size_t(colours);
    std::vector<uint8> file(offset + stride * pic.h, 0);
    auto put = [&](size_t at, uint32 v, int n) {
      for (int k = 0; k < n; ++k) file[at + k] = uint8(v >> (8 * k));
    };
    file[0] = 'B', file[1] = 'M';
    // File size, pixel offset, header size and width. The height that follows is positive, which
    // in a BMP means that the bottom row is stored first.
    put(2, uint32(file.size()), 4), put(10, uint32(offset), 4), put(14, 40, 4), put(18, uint32(pic.w), 4);
    // Compression type 3 tells a BMP reader that bit masks follow the header; 0 means plain
    // pixels.
    put(22, uint32(pic.h), 4), put(26, 1, 2), put(28, uint32(pic.bits), 2), put(30, masks ? 3 : 0, 4);
    put(46, colours, 4);
    if (masks) put(54, 0xF800, 4), put(58, 0x07E0, 4), put(62, 0x001F, 4);
    // Multiplying by 0x010101 copies the level into blue, green and red, so a pixel's index in the
    // palette is also its grey level.
    for (uint32 i = 0; i < colours; ++i) put(54 + 4 * i, i * 0x010101u, 4);
    for (sint32 y = 0; y < pic.h; ++y)
      for (sint32 x = 0; x < pic.w; ++x) {
        const uint32 c = pixelOf(pic, x, y);
        const size_t at = offset + size_t(pic.h - 1 - y) * stride;  // bottom-up rows
        // An 8-bit pixel stores the green byte as its index. A 16-bit one packs the top 5, 6 and 5
        // bits of red, green and blue, so 0xFF1020F0 is stored as 0x111E. Both match what
        // heldColour expects back.
        if (pic.bits == 8)
          file[at + size_t(x)] = uint8(c >> 8);
        else
          put(at + size_t(x) * 2, ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31), 2);
      }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // The file is closed even after a short write, since fclose stands first in the condition. Its
    // result counts too, because buffered bytes may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
  };
  // One step of 5:6:5 for blue, green, red.
  const int kStep[3] = {8, 4, 8};
  std::filesystem::create_directories(mTree.Path("User/Projects"));
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint})
    for (const sPicture& pic : pictures) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << pic.w << "x" << pic.h << " content "
                                      << pic.content << " colour " << std::hex << pic.colour << std::dec << ", "
                                      << pic.bits << " bits");
      const std::string path = mTree.Path("User/Projects/picture.bmp");
      ASSERT_TRUE(writeBmp(pic, path));
      // The preview loader is not told the kind, so one look per picture, during the floor pass,
      // is enough.
      if (kind == kEntryKindFloor) {
        // The editor's preview of the same file: every pixel exact and opaque.
        cImageData* preview = nullptr;
        ASSERT_TRUE(LoadPatternImage(path.c_str(), &preview, false));
        int wrong = 0;
        for (sint32 y = 0; y < pic.h; ++y)
          for (sint32 x = 0; x < pic.w; ++x) {
            const uint8* q = preview->GetLevelData(0) + size_t(y) * preview->GetPitch(0) + size_t(x) * 4;
            const std::array<int, 3> want = heldColour(pic, pixelOf(pic, x, y));
            if ((q[0] != want[0] || q[1] != want[1] || q[2] != want[2] || q[3] != 255) && wrong++ < 3)
              ADD_FAILURE() << "preview pixel " << x << "," << y;
          }
        preview->Release();
      }
      sKVPatternResult result;
      ASSERT_TRUE(KVBuildPattern(Inputs(kind, path), mServices, &result));
      std::vector<std::string> names = {result.baseName + "_txtr"};
      // Only a terrain paint has a second image. It is made from the same picture and held to the
      // same limits.
      if (kind == kEntryKindTerrainPaint) names.push_back(result.baseName + "_detail_txtr");
      for (const std::string& name : names) {
        void* p = nullptr;
        ASSERT_TRUE(mPersist->LoadResourceUncached(ResourceKeyFromName(name.c_str(), 0, nullptr), kIIDImageData, &p))
            << name;
        cJQRefPtr<cImageData> tex;
        tex.Attach(static_cast<cImageData*>(p));
        ASSERT_EQ(tex->GetFormat(), uint32(kImageFormatDXT3));
        // The size checks and the decoding below look at level 0 alone, so this also makes sure
        // that no smaller level goes unexamined.
        ASSERT_EQ(tex->GetLevelCount(), 1u);
        ASSERT_EQ(tex->GetWidth(0), uint32(pic.w));
        ASSERT_EQ(tex->GetHeight(0), uint32(pic.h));
        ASSERT_GE(tex->GetLevelByteCount(0), 16u * ((pic.w + 3) / 4) * ((pic.h + 3) / 4));
        int worst[3] = {0, 0, 0}, wrongAlpha = 0, outOfStep = 0;
        double total[3] = {0, 0, 0};
        for (sint32 y = 0; y < pic.h; ++y)
          for (sint32 x = 0; x < pic.w; ++x) {
            const s3tc::Pixel shown = s3tc::DecodePixel(s3tc::Kind::kDXT3, tex->GetLevelData(0), tex->GetPitch(0), x, y);
            const std::array<int, 3> want = heldColour(pic, pixelOf(pic, x, y));
            if (shown[3] != 255 && wrongAlpha++ < 3) ADD_FAILURE() << "alpha " << shown[3] << " at " << x << "," << y;
            for (int k = 0; k < 3; ++k) {
              const int e = std::abs(shown[k] - want[k]);
              worst[k] = std::max(worst[k], e);
              total[k] += e;
              // The values 0 and 255 are the ends of both the 5-bit and the 6-bit scale and
              // survive the rounding, so they get no tolerance at all.
              const bool exact = want[k] == 0 || want[k] == 255;  // held exactly by any end colour
              const bool fewColours = pic.content != kRamp;
              // With the ramps set aside, the contents put at most two colours in a block, so each
              // pixel can be held to a single step: 8 for blue and red, 4 for green. Ramps are
              // judged by the totals after the loop.
              if (fewColours && e > (exact ? 0 : kStep[k]) && outOfStep++ < 3)
                ADD_FAILURE() << "channel " << k << " at " << x << "," << y << ": " << shown[k] << " for " << want[k];
            }
          }
        const double n = double(pic.w) * pic.h;
        for (int k = 0; k < 3; ++k) {
          // A ramp's block spans at most a few neighbouring levels: the four
          // colours between its end colours stay close to each pixel.
          EXPECT_LE(worst[k], pic.content == kRamp ? 3 * kStep[k] : kStep[k]) << name << " channel " << k;
          // The average is held to one step for all contents, ramps included, although a single
          // ramp pixel may be off by three steps, which is 24 for blue and red and 12 for green.
          EXPECT_LE(total[k] / n, double(kStep[k])) << name << " channel " << k;
        }
      }
    }
}

TEST_F(PatternWorld, RefusalsLeaveDownloadsUnchanged) {
  // One refusal: change alters the inputs, the scripted answers or the folder, and lastMessage is
  // the dialog that must come last.
  struct Case {
    const char* what;
    std::function<void(sKVPatternInputs&, PatternWorld&)> change;
    eKVPatternMessage lastMessage;
  };
  const std::string good = WriteImage(8, 8);
  // One pixel more than the widest picture the editor accepts, which is 2048. The height is
  // ordinary, so the width alone causes the refusal.
  const std::string wide = WriteImage(2049, 16, "wide.bmp");
  // A hand-written BMP header of a 0 x 0 image.
  const std::string empty = mTree.Path("User/Projects/empty.bmp");
  {
    std::string b = "BM";
    auto u32 = [&](uint32 v) { for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i))); };
    auto u16 = [&](uint16 v) { b.push_back(char(v)); b.push_back(char(v >> 8)); };
    // The fields add up to 54 bytes, 14 of file header and 40 of image header, which is also the
    // file size and pixel offset they state. Width and height are the two zeros after the 40.
    u32(54); u32(0); u32(54); u32(40); u32(0); u32(0); u16(1); u16(32); u32(0); u32(0); u32(0); u32(0); u32(0); u32(0);
    std::ofstream(empty, std::ios::binary) << b;
  }
  const std::vector<Case> cases = {
      {"2049 x 16 image", [&](auto& in, auto&) { in.imagePath = wide; }, kPatternMsgImageNotice},
      {"0-size image", [&](auto& in, auto&) { in.imagePath = empty; }, kPatternMsgImageNotice},
      {"missing image file", [&](auto& in, auto&) { in.imagePath = mTree.Path("nothing.bmp"); }, kPatternMsgImageNotice},
      {"name missing", [&](auto& in, auto&) { in.name.clear(); }, kPatternMsgFieldsMissing},
      {"name is the placeholder", [&](auto& in, auto&) { in.name = "<name>"; }, kPatternMsgFieldsMissing},
      {"price above 2^32-1", [&](auto& in, auto&) { in.price = "4294967296"; }, kPatternMsgFieldsMissing},
      {"no tiling", [&](auto& in, auto&) { in.tiling = 0; }, kPatternMsgFieldsMissing},
      {"missing notice confirmed still ends",
       [&](auto& in, auto& w) {
         // Floor categories run from 9 to 15 and then 17, so 16 counts as nothing chosen. The
         // notice is answered with confirm to show that this does not let the save go on.
         in.category = 16;
         w.mDialogs.answer[kPatternMsgFieldsMissing] = kDialogConfirm;
       },
       kPatternMsgFieldsMissing},
      {"save declined", [&](auto&, auto& w) { w.mDialogs.answer[kPatternMsgSaveQuestion] = 0; }, kPatternMsgSaveQuestion},
      {"save dialog not shown",
       [&](auto&, auto& w) { w.mDialogs.answer[kPatternMsgSaveQuestion] = kDialogNotShown; }, kPatternMsgSaveQuestion},
      {"replace declined",
       [&](auto& in, auto& w) {
         // An edit flag of 1 asks for a change of an existing pattern, which brings up the
         // question about replacing it.
         in.editFlag = 1;
         w.mDialogs.answer[kPatternMsgReplaceQuestion] = 1;
       },
       kPatternMsgReplaceQuestion},
      {"Downloads/ is a file",
       [&](auto&, auto& w) {
         // With a plain file standing in the folder's place no package can be created there, so
         // the save fails on the disk and not in the checks of the fields.
         std::filesystem::remove_all(w.Downloads());
         std::ofstream(w.Downloads()) << "not a folder";
       },
       kPatternMsgFailureNotice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh dialogs drop the answers of the case before along with its lists of messages and
    // cursors. Otherwise back() could report something an earlier case had shown.
    mDialogs = ScriptedDialogs();
    // Removing first is needed because a case may leave a file under this name, and
    // create_directories cannot turn that into a folder.
    std::filesystem::remove_all(Downloads());
    std::filesystem::create_directories(Downloads());
    sKVPatternInputs in = Inputs(kEntryKindFloor, good);
    c.change(in, *this);
    // Taken after the change has been applied, so a case that alters the folder itself is compared
    // with its own starting state.
    const bool wasFile = std::filesystem::is_regular_file(Downloads());
    const auto before = DownloadsListing();
    EXPECT_FALSE(KVBuildPattern(in, mServices));
    ASSERT_FALSE(mDialogs.shown.empty());
    EXPECT_EQ(mDialogs.shown.back(), c.lastMessage);
    EXPECT_EQ(DownloadsListing(), before);
    EXPECT_EQ(std::filesystem::is_regular_file(Downloads()), wasFile);
    // A save refused early may never have set a cursor, so an empty list is accepted. If any was
    // set, the last one has to be the arrow.
    if (!mDialogs.cursors.empty()) {
      EXPECT_EQ(mDialogs.cursors.back(), kCursorArrow);
    }
    // The count is not reset between cases, so this also covers the cases before.
    EXPECT_EQ(mRegistry.noted, 0u);
  }
  std::filesystem::remove_all(Downloads());
}

TEST_F(PatternWorld, AFaultAtEachWriteStepLeavesNoFileBehind) {
  for (sint32 kind : {kEntryKindFloor, kEntryKindTerrainPaint}) {
    for (uint32 step = 0; step < kPatternStepCount; ++step) {
      // These steps do not occur for the kind in question: a floor has no detail texture and a
      // terrain paint no material. The gate would never refuse anything and the build would
      // succeed.
      if (kind == kEntryKindFloor && step == kPatternStepDetailTexture) continue;
      if (kind == kEntryKindTerrainPaint && step == kPatternStepMaterial) continue;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " step " << step);
      mDialogs = ScriptedDialogs();
      // The step is captured by value and the gate refuses that step alone. All the writes before
      // it go through, so the failure has something to clear away.
      mServices.writeGate = [step](eKVPatternWriteStep s) { return s != step; };
      EXPECT_FALSE(KVBuildPattern(Inputs(kind, WriteImage(8, 8)), mServices));
      ASSERT_FALSE(mDialogs.shown.empty());
      EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
      EXPECT_TRUE(DownloadsListing().empty());
      EXPECT_EQ(mRegistry.noted, 0u) << "the registry never hears of a package that is not there";
      tKVEntryList list;
      // The list is rebuilt from the packages now open. A half-written one that was still open
      // would show up as a second floor.
      mCatalog->Clear();
      mCatalog->Load();
      mCatalog->GetFloorWallEntries(list, 0);
      EXPECT_EQ(list.size(), 1u) << "only the stand-in floor is listed";
    }
  }
  mServices.writeGate = nullptr;
  EXPECT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices)) << "a clean build still works";
}

TEST_F(PatternWorld, AChangeWritesTheNewPackageBeforeRemovingTheOld) {
  sKVPatternResult first;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindWall, WriteImage(8, 8)), mServices, &first));
  // The counted reference keeps the entry alive through both attempts, since the change below
  // holds it as a plain pointer. The second argument picks the walls.
  cJQRefPtr<cKVPatternCatalogEntry> keep = FindEntry(first.group, 1);
  ASSERT_TRUE(keep);
  cKVPatternCatalogEntry* old = keep.get();

  // A failing change keeps the old pattern.
  sKVPatternInputs change = Inputs(kEntryKindWall, WriteImage(8, 8));
  change.editFlag = 1;
  change.selectedEntry = old;
  // The refusal comes at the flush, so the test covers a failure late in the save while the old
  // package must still be there.
  mServices.writeGate = [](eKVPatternWriteStep s) { return s != kPatternStepFlush; };
  EXPECT_FALSE(KVBuildPattern(change, mServices));
  EXPECT_EQ(DownloadsListing(), std::set<std::string>{first.packageName + ".package"});

  // A successful one replaces it.
  mServices.writeGate = nullptr;
  sKVPatternResult second;
  ASSERT_TRUE(KVBuildPattern(change, mServices, &second));
  EXPECT_TRUE(second.oldPackageRemoved);
  EXPECT_EQ(DownloadsListing(), std::set<std::string>{second.packageName + ".package"});
  // A change gives the pattern a new group instead of reusing the old one, so both packages can
  // exist side by side until the old is removed.
  EXPECT_NE(first.group, second.group);
}

// Change hands the editor the stored texture as its working picture (the
// texture exported as a BMP), and a save encodes that picture again. The
// picture must be the pattern as the card shows it (the thirds between a
// block's end colours), and changing and saving over and over must not move
// the stored texture: once the first save has settled its blocks, the next
// ones keep them byte for byte.
TEST_F(PatternWorld, ChangingAndSavingAgainStartsFromThePatternAsShown) {
  // Rows of white, two thirds, one third and black (and the same reversed in
  // green): blocks whose middle pixels sit between far apart end colours.
  std::vector<uint8> source(32 * 32 * 4);
  // The row is 32 pixels, a multiple of four, so each block repeats the columns 255, 170, 85, 0 in
  // blue with green running the other way. Red is the row times 8, up to 248, and rises by 24 from
  // top to bottom of a block.
  for (uint32 i = 0; i < 32 * 32; ++i) {
    const uint8 v = uint8(255 - 85 * (i % 4));
    uint8* s = &source[i * 4];
    s[0] = v, s[1] = uint8(255 - v), s[2] = uint8(i / 32 * 8), s[3] = 255;
  }
  const std::string path = mTree.Path("User/Projects/changed.bmp");
  ASSERT_TRUE(JQImageWritePixels32(path.c_str(), source.data(), 32, 32, false));
  sKVPatternResult saved;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, path), mServices, &saved));
  std::vector<uint8> settled;
  // Round 0 sees the texture made from the source, round 1 the first one made from an export. From
  // round 2 on the blocks must equal those of the round before.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    cJQRefPtr<cKVPatternCatalogEntry> entry = FindEntry(saved.group);
    ASSERT_TRUE(entry);
    std::string texture;
    ASSERT_TRUE(GetMaterialTextureName(dynamic_cast<cKVFloorWallCatalogEntry*>(entry.get()), texture));
    void* p = nullptr;
    ASSERT_TRUE(mPersist->GetResourceManager()->LoadResourceUncached(
        ResourceKeyFromName((texture + "_txtr").c_str(), 0, nullptr), kIIDImageData, &p));
    cJQRefPtr<cImageData> stored;
    stored.Attach(static_cast<cImageData*>(p));
    ASSERT_EQ(stored->GetFormat(), kImageFormatDXT3);
    const uint8* blocks = stored->GetLevelData(0);
    // Copied out so that the bytes can be compared in the next round, after this image has been
    // released and its package replaced.
    const std::vector<uint8> bytes(blocks, blocks + stored->GetLevelByteCount(0));
    if (round >= 2) {
      EXPECT_EQ(bytes, settled) << "the stored texture moved on a change and save";
    }
    if (round >= 1) settled = bytes;

    // The export overwrites the file the last save read from, so the next save starts from the
    // stored texture and no longer from the original picture.
    ASSERT_TRUE(ExportTextureToBMP(path.c_str(), texture.c_str(), false, nullptr));
    std::vector<uint8> picture;
    sint32 w = 0, h = 0;
    ASSERT_TRUE(JQImageReadPixels32(path.c_str(), picture, w, h));
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 32);
    int worst = 0;
    for (uint32 y = 0; y < 32; ++y)
      for (uint32 x = 0; x < 32; ++x) {
        const s3tc::Pixel shown = s3tc::DecodePixel(s3tc::Kind::kDXT3, blocks, stored->GetPitch(0), x, y);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(picture[(y * 32 + x) * 4 + c]) - shown[c]));
      }
    // The card's thirds and the program's 171/85 eighths of 256 round apart
    // by at most 1.
    EXPECT_LE(worst, 1) << "largest channel difference from the pattern as shown";

    sKVPatternInputs change = Inputs(kEntryKindFloor, path);
    change.editFlag = 1;
    change.selectedEntry = entry.get();
    // The result goes into the same variable, so the next round looks up the group of the package
    // just written. The entry stays referenced until the end of the round.
    ASSERT_TRUE(KVBuildPattern(change, mServices, &saved));
  }
}

TEST_F(PatternWorld, AGroupThePersistenceSystemKnowsAsksForANewIdentifier) {
  const cKVGuid taken{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  const cKVGuid fresh{0x55555555, 0x66666666, 0x77777777, 0x88888888};
  // Records what the source below has handed out, which shows how often the build asked.
  std::vector<cKVGuid> handed;
  auto source = [&handed](std::vector<cKVGuid> sequence) {
    // The lambda is mutable because it keeps its own position in the sequence. At the end it
    // repeats the last identifier, and an empty sequence makes it report failure.
    return [&handed, sequence, i = size_t(0)](cKVGuid& out) mutable {
      if (sequence.empty()) return false;
      out = sequence[std::min(i++, sequence.size() - 1)];
      handed.push_back(out);
      return true;
    };
  };
  // Seed: a first pattern takes the group of `taken`.
  mServices.newGuid = source({taken});
  sKVPatternResult first;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &first));
  EXPECT_EQ(first.group, KVGroupFromGuid(taken));

  // The same identifier again: the known group is skipped for the next one.
  handed.clear();
  mServices.newGuid = source({taken, fresh});
  sKVPatternResult second;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindWall, WriteImage(8, 8)), mServices, &second));
  // Two requests exactly: the first identifier was turned down because its group is in use, and
  // the second was taken without asking again.
  EXPECT_EQ(handed.size(), 2u);
  EXPECT_EQ(second.group, KVGroupFromGuid(fresh));

  // Only known groups, or no identifier at all: the failure notice, and no
  // new file.
  for (std::vector<cKVGuid> sequence : {std::vector<cKVGuid>{taken}, std::vector<cKVGuid>{}}) {
    SCOPED_TRACE(sequence.size());
    mDialogs = ScriptedDialogs();
    // With just the taken identifier the source hands it out for as long as it is asked, so the
    // build has to give up by itself. With an empty sequence the first request already fails.
    mServices.newGuid = source(sequence);
    const auto before = DownloadsListing();
    EXPECT_FALSE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices));
    ASSERT_FALSE(mDialogs.shown.empty());
    EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
    EXPECT_EQ(DownloadsListing(), before);
  }
}

TEST_F(PatternWorld, AnExistingPackageOfTheSameNumberIsNeverTakenOver) {
  const uint32 firstId = mNextId;
  sKVPatternResult first;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &first));
  auto bytes = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string before = bytes(first.packagePath);
  // The same ids again (a clock set back): the package of that number is
  // someone else's now; a build must neither write into it nor delete it.
  for (bool faultAfterCreate : {false, true}) {
    SCOPED_TRACE(faultAfterCreate);
    // Package names are made from this counter, so setting it back makes the build choose the name
    // of the first package again.
    mNextId = firstId;
    mDialogs = ScriptedDialogs();
    // Without the fault the refusal has to come from finding the file already there. With it the
    // texture step is refused as well, so any clearing up on that road is covered too.
    mServices.writeGate = [faultAfterCreate](eKVPatternWriteStep s) {
      return !(faultAfterCreate && s == kPatternStepTexture);
    };
    EXPECT_FALSE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices));
    ASSERT_FALSE(mDialogs.shown.empty());
    EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
    EXPECT_EQ(DownloadsListing(), std::set<std::string>{first.packageName + ".package"});
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole binary files.
    EXPECT_TRUE(bytes(first.packagePath) == before) << "the existing package is unchanged";
  }
  mServices.writeGate = nullptr;
  tKVEntryList floors;
  mCatalog->GetFloorWallEntries(floors, 0);
  EXPECT_EQ(floors.size(), 2u) << "the stand-in floor and the first pattern";
}

TEST_F(PatternWorld, DeleteEntryPackageRefusesPackagesOutsideDownloads) {
  tKVEntryList floors;
  mCatalog->GetFloorWallEntries(floors, 0);
  ASSERT_EQ(floors.size(), 1u);
  // The entry is a valid one and its file exists. The refusal rests on the package lying outside
  // Downloads/.
  EXPECT_FALSE(mCatalog->DeleteEntryPackage(floors[0])) << "the game's catalogue package";
  EXPECT_TRUE(std::filesystem::exists(mInstall.catalogPackage));
}

TEST_F(PatternWorld, TwoBuildsWithTheFrameworksIdsGetTheirOwnPackagesAndGroups) {
  mServices.uniqueIds = nullptr;  // the framework COM object's ids
  sKVPatternResult a, b;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &a));
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &b));
  EXPECT_NE(a.packageName, b.packageName);
  EXPECT_NE(a.group, b.group);
  // The parentheses around the set are needed: the preprocessor would otherwise take the comma
  // between the braces as the start of another macro argument.
  EXPECT_EQ(DownloadsListing(), (std::set<std::string>{a.packageName + ".package", b.packageName + ".package"}));
  tKVEntryList floors;
  mCatalog->GetFloorWallEntries(floors, 0);
  EXPECT_EQ(floors.size(), 3u) << "the stand-in floor and both new ones";
}

TEST_F(PatternWorld, DeleteEntryPackageKeepsAReadOnlyPackage) {
  sKVPatternResult built;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &built));
  cJQRefPtr<cKVPatternCatalogEntry> mine = FindEntry(built.group);
  ASSERT_TRUE(mine);
  namespace fs = std::filesystem;
  // On a POSIX system the right to delete a file depends on its folder and not on the file's own
  // mode. The refusal therefore has to come from a check in the program.
  fs::permissions(built.packagePath, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(mCatalog->DeleteEntryPackage(mine.get()));
  EXPECT_TRUE(fs::exists(built.packagePath));
  // With the owner's write permission back the same call succeeds, which shows that the mode alone
  // stood in the way and that the refused attempt left the entry usable.
  fs::permissions(built.packagePath, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(mCatalog->DeleteEntryPackage(mine.get()));
  EXPECT_FALSE(fs::exists(built.packagePath));
}

}  // namespace

// The block encoders share a texture's tiles out over the image library's
// workers: the saved package is the same byte for byte whatever their number.
TEST_F(PatternWorld, ThePackageIsTheSameWithOneWorkerOrSeveral) {
  const cKVGuid id{0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x4B5A6978};
  const uint32 firstId = mNextId;
  // A noisy picture large enough to be split over several workers.
  const sint32 w = 256, h = 256;
  std::vector<uint8> px(size_t(w) * h * 4);
  // A fixed seed gives the same noise on every run.
  std::mt19937 rng(8);
  for (uint8& v : px) v = uint8(rng());
  std::filesystem::create_directories(mTree.Path("User/Projects"));
  const std::string image = mTree.Path("User/Projects/noise.bmp");
  ASSERT_TRUE(JQImageWritePixels32(image.c_str(), px.data(), w, h, true));
  std::string saved[2];
  for (uint32 round = 0; round < 2; ++round) {
    ImbrixSetWorkerCount(round == 0 ? 1 : 4);
    // The counter and the identifier are both pinned. They decide the package name, the group and
    // the names inside the records, so the worker count is the one thing that differs between the
    // rounds.
    mNextId = firstId;
    mServices.newGuid = [&id](cKVGuid& out) { return out = id, true; };
    sKVPatternResult built;
    ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, image), mServices, &built)) << round;
    std::ifstream f(built.packagePath, std::ios::binary);
    saved[round] = std::string(std::istreambuf_iterator<char>(f), {});
    cJQRefPtr<cKVPatternCatalogEntry> mine = FindEntry(built.group);
    ASSERT_TRUE(mine);
    // The file is read before it is deleted. The delete is needed because the second round reuses
    // the same name and group, which a build refuses while they are in use.
    ASSERT_TRUE(mCatalog->DeleteEntryPackage(mine.get()));
  }
  ImbrixSetWorkerCount(0);
  // The picture has 64 x 64 blocks of 16 bytes, 65536 in all. Asking for more than half of that
  // keeps two equal but nearly empty files from passing.
  EXPECT_GT(saved[0].size(), size_t(w) * h / 2) << "the texture's blocks";
  EXPECT_TRUE(saved[0] == saved[1]);
}

namespace {

// A disk that fills part way through the save (a file size limit makes the
// writes fail as a full disk does): the user gets the failure notice, no
// part of the package is left, the pattern saved before stays whole, and the
// next save goes through.
TEST_F(PatternWorld, ADiskThatFillsPartWayLeavesNothingAndTheNextSaveSucceeds) {
  const std::string image = WriteImage(256, 256);
  sKVPatternResult first;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, image), mServices, &first));
  const std::string before = [&] {
    std::ifstream f(first.packagePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  // Makes sure that the smaller limit ends early in the file and that half the size, over 10000
  // bytes, ends well inside it, so that the writes fail at two different points.
  ASSERT_GT(before.size(), 20000u);
  for (rlim_t limit : {rlim_t(1000), rlim_t(before.size() / 2)}) {
    SCOPED_TRACE(limit);
    mDialogs = ScriptedDialogs();
    // The first save was noted, so the count is cleared to show that the failing one adds nothing.
    mRegistry.noted = 0;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = limit;
    // By default this signal ends the process when a write goes past the limit. Ignored, it lets
    // the write return an error, which is what the save has to deal with.
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool built = KVBuildPattern(Inputs(kEntryKindFloor, image), mServices);
    // Limit and signal handler are put back before anything is checked, since the limit applies to
    // every file the process writes, test reports included. The result is kept in a variable for
    // that reason.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_FALSE(built);
    ASSERT_FALSE(mDialogs.shown.empty());
    EXPECT_EQ(mDialogs.shown.back(), kPatternMsgFailureNotice);
    EXPECT_EQ(DownloadsListing(), std::set<std::string>{first.packageName + ".package"});
    EXPECT_EQ(mRegistry.noted, 0u);
    std::ifstream f(first.packagePath, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(f), {}) == before) << "the earlier pattern is whole";
  }
  mDialogs = ScriptedDialogs();
  EXPECT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, image), mServices));
  EXPECT_EQ(DownloadsListing().size(), 2u);
}

}  // namespace

// ---- The saved packages read as the game reads them ----------------------------------------------

namespace {

// The program-wide 32-bit name hash written out bit by bit: polynomial
// 0x04C11DB7, most significant bit first, start 0xFFFFFFFF, no final
// inversion, over the lower-cased text.
uint32 ReferenceCRC32(const std::string& text) {
  uint32 crc = 0xFFFFFFFF;
  for (unsigned char c : text) {
    // The byte enters at the top of the 32-bit register. The bit about to be shifted out is
    // therefore the sign bit, which the loop tests before it shifts.
    crc ^= uint32(std::tolower(c)) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The key of a resource name "##0x<group>!<name><suffix>".
refpkg::Key NamedKey(uint32 type, uint32 group, const std::string& name) {
  // The name is passed without the group prefix but with its suffix, such as floor_1a_txtr. Its
  // CRC-24 forms the instance under a byte of 0xFF, and its CRC-32 the high word.
  return {type, group, 0xFF000000u | ReferenceCRC24(name), ReferenceCRC32(name)};
}

// The words the entry stores for the editor's selections.
std::string FloorCategoryWord(sint32 c) {
  static const std::map<sint32, const char*> words = {{9, "stone"}, {10, "wood"},   {11, "tile"},   {12, "brick"},
                                                      {13, "carpet"}, {14, "lino"}, {15, "poured"}, {17, "other"}};
  // A category without a word, such as 16, gives an empty text.
  return words.count(c) ? words.at(c) : "";
}
std::string FloorSoundWord(sint32 s) {
  static const std::map<sint32, const char*> words = {{0, "wood"},  {1, "lino"},  {2, "cpet"},   {4, "cment"},
                                                      {5, "wdeck"}, {6, "gravel"}, {7, "marble"}};
  // Sound 3 is not in the table, so a floor saved with it is expected to carry an empty surface
  // type.
  return words.count(s) ? words.at(s) : "";
}
std::string WallCategoryWord(sint32 c) {
  static const char* words[] = {"brick", "masonry", "siding", "poured", "paint", "wallpaper", "tile", "paneling"};
  return c >= 0 && c < 8 ? words[c] : "";
}
// Every number other than 1 and 2 means grass.
std::string TerrainSoundWord(sint32 s) { return s == 1 ? "dirt" : s == 2 ? "gravel" : "grass"; }

// Checks one saved pattern package against what the user chose; `image` is
// the working picture's size, `templateMaterial` the catalogue material the
// pattern copies (null for a terrain paint).
void ExpectPatternPackage(const refpkg::Package& pkg, const sKVPatternInputs& in, const sKVPatternResult& result,
                          sint32 w, sint32 h, const refpkg::Material* templateMaterial) {
  ASSERT_TRUE(pkg.ok()) << pkg.Problems();
  const bool floor = in.kind == kEntryKindFloor, terrain = in.kind == kEntryKindTerrainPaint;
  const uint32 g = result.group;
  EXPECT_EQ(g & 0xFF000000u, 0x7F000000u);
  EXPECT_EQ(pkg.word[5], 0u) << "word 20 of a new package";
  EXPECT_TRUE(pkg.holes.empty()) << "a package written once has no free space";
  EXPECT_EQ(pkg.indexMinor, 2u) << "named resources carry an instance-high word";

  // Names: "<kind>_<number in lower-case hex>", B = "##0x<group>!" + that.
  const std::string prefix = floor ? "floor_" : terrain ? "terrainPaint_" : "wall_";
  ASSERT_EQ(result.packageName.rfind(prefix, 0), 0u);
  const std::string number = result.packageName.substr(prefix.size());
  // The number must be lower-case hex without leading zeros, so 1a is accepted while 01a, 1A and a
  // lone 0 are not.
  EXPECT_TRUE(!number.empty() && number[0] != '0' &&
              number.find_first_not_of("0123456789abcdef") == std::string::npos)
      << result.packageName;
  char groupPrefix[32];
  std::snprintf(groupPrefix, sizeof groupPrefix, "##0x%08x!", g);
  const std::string base = std::string(groupPrefix) + result.packageName;
  EXPECT_EQ(result.baseName, base);
  EXPECT_EQ(std::filesystem::path(result.packagePath).filename().string(), result.packageName + ".package");

  // Exactly the pattern's records, every one of its group.
  const refpkg::Key strings{kTypeStringSet, g, 123, 0};
  const refpkg::Key texture = NamedKey(0x1C4A276C, g, result.packageName + "_txtr");
  const refpkg::Key detail = NamedKey(0x1C4A276C, g, result.packageName + "_detail_txtr");
  const refpkg::Key material = NamedKey(0x49596978, g, result.packageName + "_txmt");
  const uint32 entryType = terrain ? kTypeTerrainPaintEntry : kTypeFloorWallEntry;
  refpkg::Key entry;
  // The entry's instance is not derived from a name, so the key is found by its type. If none is
  // found the key keeps its default and the checks below fail.
  for (const refpkg::Key& k : pkg.Keys())
    if (k.type == entryType) entry = k;
  EXPECT_EQ(entry.group, g);
  EXPECT_EQ(entry.high, 0u);
  EXPECT_NE(entry.instance, 0u);
  std::vector<refpkg::Key> expected = {strings, texture, entry, terrain ? detail : material};
  // Both lists have to be in the same order before they are compared whole. Equality then rules
  // out missing, extra and repeated records together.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(pkg.Keys(), expected);

  // Text list 123: no name, three texts of language id 1 without notes.
  {
    const refpkg::TextList t = refpkg::ReadTextList(pkg.records.at(strings).bytes);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.name, std::string(64, '\0'));
    // A description still equal to the editor's placeholder counts as left empty and is stored as
    // an empty text.
    std::string description = in.description == in.descriptionPlaceholder ? "" : in.description;
    using E = std::tuple<uint8_t, std::string, std::string>;
    EXPECT_EQ(t.entries, (std::vector<E>{E{1, in.name, ""}, E{1, description, ""},
                                         E{1, terrain ? "1" : in.price, ""}}));
  }

  // Texture images: w x h, explicit-alpha blocks, every pixel opaque.
  auto expectTexture = [&](const refpkg::Key& key, const std::string& name, const std::string& text) {
    SCOPED_TRACE(name);
    const refpkg::Texture t = refpkg::ReadTexture(pkg.records.at(key).bytes);
    ASSERT_TRUE(t.ok) << t.why;
    EXPECT_EQ(t.resourceName, name);
    EXPECT_EQ(t.text, text);
    EXPECT_EQ(t.width, uint32(w));
    EXPECT_EQ(t.height, uint32(h));
    EXPECT_EQ(t.format, 5u);
    EXPECT_EQ(t.aux, 1.0f);
    EXPECT_EQ(t.colour, 0xFFFFFFFFu);
    EXPECT_EQ(t.amplitude, 10.0f);
    ASSERT_GE(t.levels, 1u);
    uint32 lw = uint32(w), lh = uint32(h);
    for (uint32 i = 0; i < t.levels; ++i) {
      EXPECT_EQ(t.levelBytes[i].size(), 16u * (((lw - 1) >> 2) + 1) * (((lh - 1) >> 2) + 1)) << "level " << i;
      // Each level has half the size of the one before, rounded down but at least 1, so 5 x 3 is
      // followed by 2 x 1 and then 1 x 1.
      lw = std::max(lw >> 1, 1u), lh = std::max(lh >> 1, 1u);
    }
    // Explicit alpha: four bits a pixel, rows of the block in order, the
    // lower nibble first; pixels past the picture's edge do not count.
    const std::string& top = t.levelBytes[0];
    const uint32 across = ((uint32(w) - 1) >> 2) + 1;
    int clear = 0;
    for (uint32 y = 0; y < uint32(h); ++y)
      for (uint32 x = 0; x < uint32(w); ++x) {
        // A block begins with eight bytes of alpha, two for each of its four rows. In a texture
        // two blocks across, pixel (5, 2) lies in the block at byte 16 and its alpha in byte 16 +
        // 4 + 0 = 20, in the upper half because x is odd.
        const size_t block = (size_t(y / 4) * across + x / 4) * 16;
        const uint8 byte = uint8(top[block + (y % 4) * 2 + (x % 4) / 2]);
        if (((x % 2) ? byte >> 4 : byte & 15) != 15) ++clear;
      }
    EXPECT_EQ(clear, 0) << "pixels not fully opaque";
  };
  expectTexture(texture, base + "_txtr", base);
  if (terrain) expectTexture(detail, base + "_detail_txtr", base + "_detail");

  // Material: the template's, with the base texture and the tiling set.
  if (!terrain) {
    const refpkg::Material m = refpkg::ReadMaterial(pkg.records.at(material).bytes);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.resourceName, base + "_txmt");
    EXPECT_EQ(m.materialName, Lower(base));
    // The expected parameters start as the template's and are then overwritten or extended by
    // those a save sets. std::map keeps them sorted by bytes, which is the order the record must
    // have.
    std::map<std::string, std::string> want;
    if (templateMaterial) {
      EXPECT_EQ(m.definition, templateMaterial->definition);
      EXPECT_EQ(m.textures, templateMaterial->textures);
      for (const auto& [name, value] : templateMaterial->parameters) want[name] = value;
    }
    want["stdMatBaseTextureName"] = base;
    want["stdMatBaseTextureEnabled"] = "true";
    // The one tiling choice goes into both directions, as plain decimal text.
    if (floor) want["floorMaterialScaleU"] = want["floorMaterialScaleV"] = std::to_string(in.tiling);
    const std::vector<std::pair<std::string, std::string>> ordered(want.begin(), want.end());
    EXPECT_EQ(m.parameters, ordered) << "parameters in byte order of their names";
  }

  // Catalogue entry.
  {
    const refpkg::PropertySet s = refpkg::ReadPropertySet(pkg.records.at(entry).bytes);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(s.ordered) << "properties in the case-folded order of their names";
    std::map<std::string, refpkg::Value> v = s.values;
    // Each of these three helpers removes the property it has checked, so whatever is left at the
    // end was not expected. The ASSERT comes before operator[], which would create a missing
    // property.
    auto text = [&](const char* name, const std::string& value) {
      ASSERT_EQ(v.count(name), 1u) << name;
      EXPECT_EQ(v[name].type, 0x0b8bea18u) << name;
      EXPECT_EQ(v[name].text, value) << name;
      v.erase(name);
    };
    auto u32 = [&](const char* name, uint32 value) {
      ASSERT_EQ(v.count(name), 1u) << name;
      EXPECT_EQ(v[name].type, 0xEB61E4F7u) << name;
      EXPECT_EQ(v[name].u, value) << name;
      v.erase(name);
    };
    auto f32 = [&](const char* name, float value) {
      ASSERT_EQ(v.count(name), 1u) << name;
      EXPECT_EQ(v[name].type, 0xABC78708u) << name;
      EXPECT_EQ(v[name].f, value) << name;
      v.erase(name);
    };
    // A terrain paint has a fixed cost of 1. For the others the price goes through the program's
    // own parser, so texts with leading zeros or a space are judged as the save judges them.
    uint32 cost = 1;
    if (!terrain) {
      ASSERT_TRUE(KVParsePrice(in.price, cost));
    }
    text("type", floor ? "floor" : terrain ? "terrainPaint" : "wall");
    text("name", in.name);
    text("description", in.description == in.descriptionPlaceholder ? "" : in.description);
    ASSERT_EQ(v.count("guid"), 1u);
    EXPECT_NE(v["guid"].u, 0u);
    // The package number is the hex tail of the package name, read back here as a number.
    EXPECT_NE(v["guid"].u, uint32(std::stoul(number, nullptr, 16))) << "the guid is not the package number";
    // The value cannot be predicted, so it is compared with itself. The call still checks the type
    // id and takes the property off the list.
    u32("guid", v["guid"].u);
    u32("cost", cost);
    u32("deprecated", 0);
    u32("version", 2);
    f32("nicenessmultiplier", 1.0f);
    f32("crapscore", 0.0f);
    u32("resourcerestypeid", entryType);
    u32("resourcegroupid", g);
    u32("resourceid", entry.instance);
    u32("stringsetrestypeid", kTypeStringSet);
    u32("stringsetgroupid", g);
    u32("stringsetid", 123);
    u32("showincatalog", 1);
    if (terrain) {
      text("texturetname", base);
      text("soundsuffix", TerrainSoundWord(in.sound));
      u32("brushwidth", 3);
    } else {
      text("material", base);
      text("subsort", floor ? FloorCategoryWord(in.category) : WallCategoryWord(in.category));
      text("surfacetype", floor ? FloorSoundWord(in.sound) : "");
      text("filename", std::string(25, 'a'));
      f32("routingcost", 0.0f);
      u32("brightness", 0);
    }
    // Everything expected has been removed by now, so each remaining name is a property too many.
    for (const auto& [name, value] : v) ADD_FAILURE() << "unexpected property " << name;
  }
}

// The stand-in catalogue's material that new floors (selector 0) or walls (1)
// copy, read from its package file.
refpkg::Material TemplateMaterial(const std::string& catalogPackage, PatternWorld& world, sint32 selector) {
  tKVEntryList list;
  world.mCatalog->GetFloorWallEntries(list, selector);
  // An empty material goes back if there is no entry to copy from or no material of its name, and
  // the comparison of the definitions then fails in the caller.
  if (list.empty()) return {};
  const std::string name = static_cast<cKVFloorWallCatalogEntry*>(list.front())->msMaterial;
  const refpkg::Package pkg = refpkg::Read(refpkg::FileBytes(catalogPackage));
  EXPECT_TRUE(pkg.ok()) << "the stand-in catalogue:\n" << pkg.Problems();
  for (const auto& [k, r] : pkg.records)
    if (k.type == 0x49596978) {
      refpkg::Material m = refpkg::ReadMaterial(r.bytes);
      // Both names are folded, since resource names are hashed without regard to case and may
      // differ in it here.
      if (Lower(m.resourceName) == Lower(name + "_txmt")) return m;
    }
  return {};
}

// A saved package together with what was asked for. The bytes are those the file held right after
// the save, so later steps can show that they left it alone.
struct SavedPattern {
  sKVPatternInputs in;
  sKVPatternResult result;
  sint32 w = 0, h = 0;
  std::vector<uint8_t> bytes;
};

class PackageReading : public PatternWorld {
 public:
  // A BMP of w x h whose pixels follow `pattern` (0 gradient, 1 noise).
  std::string Picture(sint32 w, sint32 h, int pattern, const char* name) {
    std::vector<uint8> px(size_t(w) * h * 4);
    // The seed comes from the size, so the same size always gives the same noise.
    std::mt19937 rng(uint32(w * 31 + h));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) {
        uint8* p = &px[(size_t(y) * w + x) * 4];
        // The gradient changes every eight pixels, so each 4 x 4 block has a single colour and the
        // record compresses well. It does not wrap even at the largest size, since 2047 / 8 is
        // 255. The noise gives records that hardly compress, with random alpha as well.
        if (pattern == 0) p[0] = uint8(x / 8), p[1] = uint8(y / 8), p[2] = 0x40, p[3] = 255;
        else p[0] = uint8(rng()), p[1] = uint8(rng()), p[2] = uint8(rng()), p[3] = uint8(rng());
      }
    std::filesystem::create_directories(mTree.Path("User/Projects"));
    const std::string path = mTree.Path(std::string("User/Projects/") + name);
    // ASSERT can be used only in functions that return nothing, so a failed write is recorded here
    // and the path returned all the same.
    EXPECT_TRUE(JQImageWritePixels32(path.c_str(), px.data(), w, h, true));
    return path;
  }
  bool Save(SavedPattern& p) {
    if (!KVBuildPattern(p.in, mServices, &p.result)) return false;
    p.bytes = refpkg::FileBytes(p.result.packagePath);
    return true;
  }
  void Check(const SavedPattern& p, bool encodeCheck = true) {
    SCOPED_TRACE(p.result.packageName);
    const refpkg::Package pkg = refpkg::Read(p.bytes, encodeCheck);
    // The template is read again from the catalogue package for each check. Selector 0 picks the
    // floor's and 1 the wall's, and for a terrain paint null is passed on in its place.
    const refpkg::Material tmpl =
        TemplateMaterial(mInstall.catalogPackage, *this, p.in.kind == kEntryKindFloor ? 0 : 1);
    ExpectPatternPackage(pkg, p.in, p.result, p.w, p.h, p.in.kind == kEntryKindTerrainPaint ? nullptr : &tmpl);
  }
};

// Every kind with every selection the editors offer, texts of many shapes
// and pictures of several sizes: each package reads back, field by field, as
// what the user chose.
TEST_F(PackageReading, EverySelectionAndTextReadsBackAsChosen) {
  struct Texts {
    std::string name, description, price;
  };
  const std::vector<Texts> texts = {
      {"My pattern", "Made in a test", "007"},
      {"Ŝtone — ✓ ü", "", "0"},
      {"a!b#c_txtr", "<description>", "4294967295"},
      {std::string(300, 'N'), std::string(1000, 'd'), " 12"},
      {"x", "two\r\nlines", "+5"},
  };
  // Six sizes and five sets of texts are both chosen by the round number. The pairs repeat only
  // after 30 rounds, so the 19 saves below each get a different pair.
  const std::vector<std::pair<sint32, sint32>> sizes = {{1, 1}, {5, 3}, {16, 8}, {64, 64}, {3, 40}, {128, 2}};
  std::vector<SavedPattern> saved;
  size_t round = 0;
  auto add = [&](sint32 kind, sint32 category, sint32 sound, sint32 tiling) {
    SavedPattern p;
    const auto [w, h] = sizes[round % sizes.size()];
    const Texts& t = texts[round % texts.size()];
    p.w = w, p.h = h;
    // Even rounds use the gradient and odd ones the noise, each in a picture file of its own.
    p.in = Inputs(kind, Picture(w, h, int(round % 2), ("p" + std::to_string(round) + ".bmp").c_str()));
    p.in.name = t.name, p.in.description = t.description, p.in.price = t.price;
    p.in.category = category, p.in.sound = sound, p.in.tiling = tiling;
    ++round;
    SCOPED_TRACE(testing::Message() << "kind " << kind << " category " << category << " sound " << sound
                                    << " tiling " << tiling << " round " << round);
    ASSERT_TRUE(Save(p));
    Check(p);
    saved.push_back(p);
  };
  const sint32 floorSounds[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const sint32 tilings[] = {1, 2, 5};
  int i = 0;
  // Eight categories meet eight sounds one to one, so every sound is used once, and the three
  // tilings take turns.
  for (sint32 category : {9, 10, 11, 12, 13, 14, 15, 17}) {
    add(kEntryKindFloor, category, floorSounds[i % 8], tilings[i % 3]);
    ++i;
  }
  // Sound and tiling are set to valid values, but a wall stores neither: the check expects an
  // empty surface type and no tiling parameters.
  for (sint32 category = 0; category < 8; ++category) add(kEntryKindWall, category, 1, 2);
  // A terrain paint is saved without a category and with a tiling of 0, a value for which a floor
  // is refused.
  for (sint32 sound : {0, 1, 2}) add(kEntryKindTerrainPaint, -1, sound, 0);
  // An ASSERT that fails inside the lambda ends the lambda only, so the test stops here itself
  // before it restarts with an incomplete list.
  if (HasFatalFailure()) return;

  // The next start of the program opens them all and changes none.
  Restart();
  for (const SavedPattern& p : saved) {
    SCOPED_TRACE(p.result.packageName);
    EXPECT_TRUE(refpkg::FileBytes(p.result.packagePath) == p.bytes);
  }
  std::set<std::string> names;
  for (const SavedPattern& p : saved) names.insert(p.result.packageName + ".package");
  EXPECT_EQ(DownloadsListing(), names);
}

// Saving more patterns, changing one, deleting one and starting the program
// again: every package left reads back whole, the untouched ones byte for
// byte as they were written.
TEST_F(PackageReading, SaveAgainChangeAndDeleteLeaveEveryPackageWhole) {
  // The packages that ought to exist at this moment. Every step updates this list, and
  // expectUntouched compares the folder with it.
  std::vector<SavedPattern> live;
  auto save = [&](sint32 kind, sint32 w, sint32 h, int picture) {
    SavedPattern p;
    p.w = w, p.h = h;
    p.in = Inputs(kind, Picture(w, h, picture, ("e" + std::to_string(live.size()) + ".bmp").c_str()));
    if (kind == kEntryKindTerrainPaint) p.in.sound = 2;
    EXPECT_TRUE(Save(p));
    return p;
  };
  // Compares each package's bytes with those kept at its save, and the folder's listing with the
  // names of the list. The second finds leftovers as well as losses.
  auto expectUntouched = [&](const char* when) {
    SCOPED_TRACE(when);
    std::set<std::string> names;
    for (const SavedPattern& p : live) {
      names.insert(p.result.packageName + ".package");
      EXPECT_TRUE(refpkg::FileBytes(p.result.packagePath) == p.bytes) << p.result.packageName;
    }
    EXPECT_EQ(DownloadsListing(), names);
  };
  auto entryOf = [&](const SavedPattern& p) {
    tKVEntryList list;
    if (p.in.kind == kEntryKindTerrainPaint) mCatalog->GetTerrainPaintEntries(list);
    else mCatalog->GetFloorWallEntries(list, p.in.kind == kEntryKindFloor ? 0 : 1);
    cJQRefPtr<cKVPatternCatalogEntry> found;
    for (auto* e : list)
      if (e->GetGroup() == p.result.group) found = e;
    return found;
  };

  // The order matters further down: index 0 is the floor that gets changed, 1 the wall that gets
  // deleted and 2 the terrain paint that gets copied.
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) live.push_back(save(kind, 32, 16, 0));
  // The lambda returns a value and so uses EXPECT, which does not stop the test. HasFailure also
  // sees such failures, where HasFatalFailure would not.
  ASSERT_FALSE(HasFailure());
  for (const SavedPattern& p : live) Check(p);

  // The same pattern saved again: a package of its own beside the first.
  live.push_back(save(kEntryKindTerrainPaint, 32, 16, 0));
  Check(live.back());
  expectUntouched("after saving again");

  // A change of the floor with other selections: a new package, the old gone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The second change follows a restart, so the entry it replaces has been read back from disk,
    // while in the first round it was made in the same session.
    if (round == 1) Restart();
    cJQRefPtr<cKVPatternCatalogEntry> old = entryOf(live[0]);
    ASSERT_TRUE(old);
    SavedPattern changed;
    changed.w = 8, changed.h = 24;
    changed.in = Inputs(kEntryKindFloor, Picture(8, 24, 1, "changed.bmp"));
    changed.in.category = round ? 17 : 11, changed.in.sound = round ? 7 : 0, changed.in.tiling = round ? 5 : 1;
    changed.in.name = "Changed " + std::to_string(round);
    changed.in.editFlag = 1;
    changed.in.selectedEntry = old.get();
    ASSERT_TRUE(Save(changed));
    EXPECT_TRUE(changed.result.oldPackageRemoved);
    Check(changed);
    // The new package takes the place of the old one in the list, so the comparison that follows
    // also requires the old file to be gone.
    live[0] = changed;
    expectUntouched("after a change");
  }

  // A copy of the terrain paint: a package of its own, the original kept.
  {
    cJQRefPtr<cKVPatternCatalogEntry> original = entryOf(live[2]);
    ASSERT_TRUE(original);
    SavedPattern copy;
    copy.w = 4, copy.h = 4;
    copy.in = Inputs(kEntryKindTerrainPaint, Picture(4, 4, 1, "copy.bmp"));
    copy.in.sound = 0;
    // Edit flag 2 stands for a copy. An entry is selected as it is for a change, but its package
    // must stay.
    copy.in.editFlag = 2;
    copy.in.selectedEntry = original.get();
    ASSERT_TRUE(Save(copy));
    EXPECT_FALSE(copy.result.oldPackageRemoved);
    Check(copy);
    live.push_back(copy);
    expectUntouched("after a copy");
  }

  // Deleting the wall.
  cJQRefPtr<cKVPatternCatalogEntry> wall = entryOf(live[1]);
  ASSERT_TRUE(wall);
  ASSERT_TRUE(mCatalog->DeleteEntryPackage(wall.get()));
  // The entry is taken off after the delete, which needs it. The later ones move up by one place,
  // so the fixed positions above no longer hold from here on.
  live.erase(live.begin() + 1);
  mCatalog->Clear();
  mCatalog->Load();
  expectUntouched("after a delete");

  Restart();
  expectUntouched("at the next start");
  for (const SavedPattern& p : live) {
    Check(p, false);
    EXPECT_TRUE(entryOf(p)) << p.result.packageName << " is listed";
  }
}

// The largest pictures, plain and noisy (records beyond 2,000,000 bytes that
// compress, and ones that do not), and the widest single row.
TEST_F(PackageReading, TheLargestPicturesReadBackWhole) {
  // Level 0 takes one byte per pixel when both sides are multiples of four: 4,194,304 bytes for
  // 2048 x 2048, 2,097,152 for 1024 x 2048 and 262,144 for 512 x 512.
  struct Case {
    sint32 kind, w, h;
    int picture;
  };
  // 2048 x 2048 and 1024 x 2048 are beyond 2,000,000 bytes; 512 x 512 just
  // above the 250,000 bytes from which the writer compresses in fast mode.
  for (const Case& c : {Case{kEntryKindFloor, 2048, 2048, 0}, Case{kEntryKindWall, 2048, 2048, 1},
                        Case{kEntryKindWall, 1024, 2048, 0}, Case{kEntryKindFloor, 512, 512, 1},
                        Case{kEntryKindTerrainPaint, 256, 512, 0}, Case{kEntryKindTerrainPaint, 2048, 1, 1},
                        Case{kEntryKindFloor, 1, 2048, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " picture " << c.picture);
    SavedPattern p;
    p.w = c.w, p.h = c.h;
    p.in = Inputs(c.kind, Picture(c.w, c.h, c.picture, "large.bmp"));
    ASSERT_TRUE(Save(p));
    Check(p);
  }
}

// The reader itself: a saved package with one thing spoilt at a time is
// refused with what is wrong, so its silence on the saved packages means
// something.
TEST_F(PackageReading, TheReaderRefusesEachSpoiltPart) {
  SavedPattern p;
  p.w = 16, p.h = 16;
  p.in = Inputs(kEntryKindFloor, Picture(16, 16, 0, "spoilt.bmp"));
  ASSERT_TRUE(Save(p));
  // The spoilt copies all start from this package, so it has to read without problems first. Its
  // header also supplies the offsets used to find the parts to spoil.
  const refpkg::Package good = refpkg::Read(p.bytes);
  ASSERT_TRUE(good.ok()) << good.Problems();
  // Word 10 is the offset of the index and word 9 its number of entries, and every entry takes 24
  // bytes. The case that moves the index writes word 10 directly, at byte 40.
  const uint32 ioff = good.word[10], entry = 24;
  // The index position of a key, and of the texture (a compressed record).
  auto slot = [&](const refpkg::Key& k) {
    for (uint32 i = 0; i < good.word[9]; ++i)
      if (refpkg::Le32(&p.bytes[ioff + i * entry]) == k.type && refpkg::Le32(&p.bytes[ioff + i * entry + 8]) == k.instance)
        return size_t(ioff + i * entry);
    return size_t(0);
  };
  refpkg::Key texture, strings{kTypeStringSet, p.result.group, 123, 0};
  for (const auto& [k, r] : good.records)
    if (k.type == 0x1C4A276C) texture = k;
  // The case that places an end command inside the texture's data makes sense only if that record
  // is stored compressed.
  ASSERT_TRUE(good.records.at(texture).compressed);
  auto put = [](std::vector<uint8_t>& b, size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  // One damage: spoil alters a copy of the file, and problem is a piece of text that the reader's
  // report has to contain.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"magic", [&](auto& b) { std::memcpy(b.data(), "BUSY", 4); }, "magic"},
      {"index minor", [&](auto& b) { put(b, 60, 1); }, "index size"},
      {"trailing byte", [&](auto& b) { b.push_back(0); }, "goes on past"},
      {"index at the end", [&](auto& b) { put(b, 40, uint32(b.size())); }, "index outside"},
      {"a block cut short by an end command", [&](auto& b) { b[refpkg::Le32(&b[slot(texture) + 16]) + 9] = 0xFC; },
       "after the end command"},
      {"record on another", [&](auto& b) { put(b, slot(strings) + 16, refpkg::Le32(&b[slot(texture) + 16])); },
       "overlaps"},
      {"stored size", [&](auto& b) { put(b, slot(texture) + 20, refpkg::Le32(&b[slot(texture) + 20]) - 1); },
       "record 1c4a276c"},
      {"directory size", [&](auto& b) {
         // The directory is found through its own index entry, which gives its position and size.
         // Its entries are 20 bytes long with the uncompressed size in the last four, and each of
         // those is raised by one.
         const size_t d = slot(refpkg::kDirectoryKey), at = refpkg::Le32(&b[d + 16]);
         for (uint32 i = 0; i < refpkg::Le32(&b[d + 20]); i += 20)
           put(b, at + i + 16, refpkg::Le32(&b[at + i + 16]) + 1);
       }, "differs from the directory"},
      {"directory gone", [&](auto& b) { put(b, slot(refpkg::kDirectoryKey), 0x12345678); }, "stored plain"},
      {"directory short of an entry",
       [&](auto& b) { put(b, slot(refpkg::kDirectoryKey) + 20, refpkg::Le32(&b[slot(refpkg::kDirectoryKey) + 20]) - 20); },
       "stored plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the damages do not add up and each report has one cause.
    std::vector<uint8_t> b = p.bytes;
    c.spoil(b);
    const refpkg::Package spoilt = refpkg::Read(b);
    // The text is searched for within the whole report, because one spoilt value may lead to
    // further complaints.
    EXPECT_NE(spoilt.Problems().find(c.problem), std::string::npos) << spoilt.Problems();
  }
}

}  // namespace
