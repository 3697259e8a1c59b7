// What the package registry, the save-game information record and the
// render summary keep and store, against plain models of their own: registry
// files and save-game records written by hand and read back, the stored bytes
// of both compared with writers of this file, damaged stored forms cut at
// every length or with counts and lengths past the record, and the render
// summary's estimate and text for seeded devices and options.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/config/KVAppOptions.h"
#include "common/config/KVConfigurationManager.h"
#include "common/tests/config_options_support.h"
#include "common/tests/save_game_support.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQApp.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQMessageIf.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "scenegraph/core/SGNode.h"
#include "common/services/KVPackageRegistryService.h"
#include "common/services/KVSaveGameInfo.h"
#include "common/tests/common_test_support.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"

namespace productrecords {
namespace {

// Little-endian words and texts, as the record streams store them.
std::string Le32(uint32 v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16 v) { return std::string{char(v), char(v >> 8)}; }
std::string Counted(const std::string& s) { return Le32(uint32(s.size())) + s; }

// ---------------------------------------------------------------- package registry

struct sDigest {
  uint32 w[4];
  bool operator==(const sDigest& o) const { return std::equal(w, w + 4, o.w); }
  bool operator<(const sDigest& o) const { return std::lexicographical_compare(w, w + 4, o.w, o.w + 4); }
  cKVGuid Guid() const { return {w[0], w[1], w[2], w[3]}; }
};

struct sFileEntry {
  sint32 major = 0;
  sint16 minor = 0, patch = 0;
  std::vector<std::pair<sDigest, std::string>> digests;  // in file order
};

std::string VersionRecord(const sFileEntry& e) {
  return Le32(1) + Le32(uint32(e.major)) + Le16(uint16(e.minor)) + Le16(uint16(e.patch));
}
std::string DigestRecord(const std::vector<std::pair<sDigest, std::string>>& digests) {
  std::string out = Le32(1) + Le32(uint32(digests.size()));
  for (const auto& [d, name] : digests) {
    for (uint32 w : d.w) out += Le32(w);
    out += Counted(name);
  }
  return out;
}

const cJQResourceKey kVersionKey{0xCDB467B8, 1, 1, 0};
const cJQResourceKey kDigestKey{0xCDB467B8, 2, 1, 0};

void WriteRegistryFile(const std::string& path, const std::string& version, const std::string& digests) {
  std::remove(path.c_str());
  std::vector<jqrestest::Rec> records;
  records.push_back({kVersionKey, version});
  records.push_back({kDigestKey, digests});
  jqrestest::WritePackage(path, records);
}

std::string ReadRecord(const std::string& file, const cJQResourceKey& key) {
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->Init();
  segment->SetPath(cJQString(file.c_str()));
  if (!segment->Open(true, false)) return "<no file>";
  const uint32 size = segment->GetRecordSize(key);
  std::string bytes(size == 0xFFFFFFFF ? 0 : size, '\0');
  uint32 n = uint32(bytes.size());
  segment->ReadRecord(key, bytes.data(), n);
  segment->Close();
  return bytes;
}

std::string FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<no file>";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

cKVPackageRegistry* NewRegistry() {
  auto* r = static_cast<cKVPackageRegistry*>(static_cast<cIJQSystemService*>(KVNewPackageRegistry()));
  r->AddRef();
  return r;
}

// A plain registry: entries searched from 0 up, and a
// names map (case ignored) filled in load order, the first digest of a name
// staying; dropping a digest drops its name where the name stood for it.
struct sRegistryModel {
  struct sLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  std::vector<sFileEntry> entries;
  std::map<std::string, sDigest, sLess> names;

  void Load(const sFileEntry& e) {
    entries.push_back(e);
    for (const auto& [d, name] : e.digests) names.emplace(name, d);
  }
  int EntryOf(const sDigest& d) const {
    for (size_t i = 0; i < entries.size(); ++i)
      for (const auto& [held, name] : entries[i].digests)
        if (held == d) return int(i);
    return -1;
  }
  const std::string* NameOf(const sDigest& d) const {
    for (const sFileEntry& e : entries)
      for (const auto& [held, name] : e.digests)
        if (held == d) return &name;
    return nullptr;
  }
  int EntryOfName(const std::string& name) const {
    if (name.empty()) return -1;
    auto it = names.find(name);
    return it == names.end() ? -1 : EntryOf(it->second);
  }
  // ForgetUserDigest: false for an unknown digest; a digest of another entry
  // stays.
  bool Forget(const sDigest& d) {
    const int at = EntryOf(d);
    if (at < 0) return false;
    if (at != 0) return true;
    auto& list = entries[0].digests;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == d; });
    auto named = names.find(it->second);
    if (named != names.end() && named->second == d) names.erase(named);
    list.erase(it);
    return true;
  }
};

class RegistryModel : public commontest::World {
 protected:
  std::string UserFile() { return mTree.Path("User/ContentRegistry"); }
  std::string ShippedFile() { return mTree.Path("Game/Res/ContentRegistry"); }

  // The registry's answers for every digest of the pool and every name.
  void Check(cKVPackageRegistry* registry, const sRegistryModel& model, const std::vector<sDigest>& pool,
             const std::vector<std::string>& names, const std::string& when) {
    ASSERT_EQ(registry->GetEntryCount(), model.entries.size()) << when;
    for (size_t i = 0; i < model.entries.size(); ++i) {
      sKVVersionTriple v;
      ASSERT_TRUE(registry->GetEntryVersion(uint16(i), v)) << when;
      EXPECT_EQ(v.major, model.entries[i].major) << when << " entry " << i;
      EXPECT_EQ(v.minor, model.entries[i].minor) << when << " entry " << i;
      EXPECT_EQ(v.patch, model.entries[i].patch) << when << " entry " << i;
    }
    for (size_t i = 0; i < pool.size(); ++i) {
      uint16 index = 77;
      const int want = model.EntryOf(pool[i]);
      ASSERT_EQ(registry->FindEntryOfDigest(pool[i].Guid(), index), want >= 0) << when << " digest " << i;
      if (want >= 0) {
        ASSERT_EQ(index, want) << when << " digest " << i;
      }
      cJQString name;
      ASSERT_EQ(registry->GetNameOfDigest(pool[i].Guid(), name), want >= 0) << when << " digest " << i;
      if (want >= 0) {
        ASSERT_EQ(std::string(name.ToChar()), *model.NameOf(pool[i])) << when << " digest " << i;
      }
    }
    for (const std::string& n : names) {
      uint16 index = 77;
      const int want = model.EntryOfName(n);
      ASSERT_EQ(registry->FindEntryOfName(n.c_str(), index), want >= 0) << when << " name '" << n << "'";
      if (want >= 0) {
        ASSERT_EQ(index, want) << when << " name '" << n << "'";
      }
    }
  }
};

// Seeded registry files written by hand (names shared by several digests,
// also in other case, in any order of the file; versions at their limits):
// loaded, the registry answers as the model; after seeded forgets of digests
// the names still answer as the model, the saved user file holds exactly the
// model's entry (its digests ordered by their words, the version as loaded)
// and a new registry reads it back the same.
TEST_F(RegistryModel, HandWrittenFilesLoadSaveAndReloadAsTheModel) {
  std::mt19937 random(0x19112);
  const std::vector<std::string> names = {"Brick", "BRICK", "brick", "tile", "Tile_2", "\xC3\xA9t\xC3\xA9",
                                          "a b;c", std::string(300, 'n')};
  std::vector<sDigest> pool = {{{0, 0, 0, 0}}, {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}};
  while (pool.size() < 24) pool.push_back({{uint32(random()), uint32(random()), uint32(random()), uint32(random())}});
  const sint32 majors[] = {0, 1, -1, INT_MIN, INT_MAX, 0x01020304};
  const sint16 smalls[] = {0, 1, -1, SHRT_MIN, SHRT_MAX, 0x0102};

  auto randomEntry = [&]() {
    sFileEntry e;
    e.major = majors[random() % std::size(majors)];
    e.minor = smalls[random() % std::size(smalls)];
    e.patch = smalls[random() % std::size(smalls)];
    std::vector<sDigest> chosen = pool;
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(random() % 10);
    for (const sDigest& d : chosen) e.digests.emplace_back(d, names[random() % names.size()]);
    return e;
  };

  for (int round = 0; round < 40; ++round) {
    const std::string when = "round " + std::to_string(round);
    const sFileEntry user = randomEntry(), shipped = randomEntry();
    WriteRegistryFile(UserFile(), VersionRecord(user), DigestRecord(user.digests));
    WriteRegistryFile(ShippedFile(), VersionRecord(shipped), DigestRecord(shipped.digests));
    sRegistryModel model;
    model.Load(user);
    model.Load(shipped);

    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start()) << when;
    ASSERT_NO_FATAL_FAILURE(Check(registry.get(), model, pool, names, when + " loaded"));

    for (int s = 0; s < 8; ++s) {
      const sDigest& d = pool[random() % pool.size()];
      const bool want = model.Forget(d);
      ASSERT_EQ(registry->ForgetUserDigest(d.Guid()), want) << when << " forget " << s;
      ASSERT_NO_FATAL_FAILURE(Check(registry.get(), model, pool, names, when + " forget " + std::to_string(s)));
    }
    // A change makes the user's entry written at stop.
    const sDigest added{{0xABCD0000u + uint32(round), 1, 2, 3}};
    ASSERT_TRUE(registry->RegisterUserName("added", added.Guid()));
    model.entries[0].digests.emplace_back(added, "added");
    model.names.emplace("added", added);
    ASSERT_TRUE(registry->Stop()) << when;

    std::vector<std::pair<sDigest, std::string>> sorted = model.entries[0].digests;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(ReadRecord(UserFile(), kVersionKey), VersionRecord(model.entries[0])) << when;
    EXPECT_EQ(ReadRecord(UserFile(), kDigestKey), DigestRecord(sorted)) << when;
    // The shipped file is never written by the registry's own stop.
    EXPECT_EQ(ReadRecord(ShippedFile(), kDigestKey), DigestRecord(shipped.digests)) << when;

    sRegistryModel reloaded;
    sFileEntry saved = model.entries[0];
    saved.digests = sorted;
    reloaded.Load(saved);
    reloaded.Load(shipped);
    cJQRefPtr<cKVPackageRegistry> again;
    again.Attach(NewRegistry());
    ASSERT_TRUE(again->Start());
    ASSERT_NO_FATAL_FAILURE(Check(again.get(), reloaded, pool, names, when + " reloaded"));
    again->Stop();
  }
}

// A name that two digests of one file carry stands for the first of them in
// the file, whichever way round they are written: forgetting that one drops
// the name, forgetting the other keeps it.
TEST_F(RegistryModel, ANameCarriedTwiceInAFileStandsForItsFirstDigest) {
  const sDigest a{{0x11111111, 2, 3, 4}}, b{{0x22222222, 5, 6, 7}};
  for (bool aFirst : {true, false})
    for (bool forgetFirst : {true, false}) {
      const std::string when = std::string(aFirst ? "a first" : "b first") + (forgetFirst ? ", first forgotten" : ", second forgotten");
      sFileEntry user;
      user.digests = aFirst ? std::vector<std::pair<sDigest, std::string>>{{a, "Brick"}, {b, "brick"}}
                            : std::vector<std::pair<sDigest, std::string>>{{b, "brick"}, {a, "Brick"}};
      WriteRegistryFile(UserFile(), VersionRecord(user), DigestRecord(user.digests));
      WriteRegistryFile(ShippedFile(), VersionRecord({}), DigestRecord({}));
      cJQRefPtr<cKVPackageRegistry> registry;
      registry.Attach(NewRegistry());
      ASSERT_TRUE(registry->Start());
      const sDigest& forgotten = forgetFirst ? user.digests[0].first : user.digests[1].first;
      ASSERT_TRUE(registry->ForgetUserDigest(forgotten.Guid())) << when;
      uint16 index = 9;
      EXPECT_EQ(registry->FindEntryOfName("BRICK", index), !forgetFirst) << when;
      registry->Stop();
    }
}

// Entries are numbered by 16 bits: once 65536 entries are there, no entry
// can be added, and the open packages are never registered under an index
// that wraps round to the user's entry.
TEST_F(RegistryModel, NoEntryPastTheSixteenBitIndexIsAdded) {
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  const std::string packagePath = mTree.Path("Game/Res/shipped.package");
  jqrestest::WritePackage(packagePath, {{{0x10, 1, 1, 0}, "content"}});
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(packagePath.c_str()));
  ASSERT_TRUE(package->Open(true, false));
  manager->AddSegment(package.get());
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_EQ(registry->GetEntryCount(), 2u);
  cKVGuid digest;
  ASSERT_TRUE(registry->DigestPackage(package.get(), digest));
  while (registry->GetEntryCount() < 0x10000) ASSERT_TRUE(registry->AddEntryFromOpenPackages({7, 0, 0}, ""));
  uint16 index = 9;
  ASSERT_TRUE(registry->FindEntryOfDigest(digest, index));
  EXPECT_EQ(index, 2);
  sKVVersionTriple version;
  EXPECT_TRUE(registry->GetEntryVersion(0xFFFF, version));
  EXPECT_EQ(version.major, 7);

  EXPECT_FALSE(registry->AddEntryFromOpenPackages({8, 0, 0}, ""));
  EXPECT_EQ(registry->GetEntryCount(), 0x10000u);
  ASSERT_TRUE(registry->FindEntryOfDigest(digest, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(registry->IsUserContent(packagePath.c_str()));
  ASSERT_TRUE(registry->Stop());
  EXPECT_EQ(FileBytes(UserFile()), "<no file>");  // the user's entry never changed
  package->Close();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

// Seeded sets of open packages, some in the user's folder: a rebuild writes
// the shipped file exactly as this file's writer has it (the given version,
// the digests of the packages outside the user's folder under their names,
// ordered by digest words), leaves the user's entry and file as they were,
// and a new registry reads both back.
TEST_F(RegistryModel, RebuildWritesTheShippedFileAsTheWriter) {
  std::mt19937 random(0x191120);
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  const sint32 majors[] = {0, -1, INT_MIN, INT_MAX};
  const sint16 smalls[] = {0, -1, SHRT_MIN, SHRT_MAX};
  for (int round = 0; round < 8; ++round) {
    const std::string when = "round " + std::to_string(round);
    std::remove(ShippedFile().c_str());
    sFileEntry user;
    user.digests = {{{{7, 7, 7, uint32(round)}}, "mine"}};
    WriteRegistryFile(UserFile(), VersionRecord(user), DigestRecord(user.digests));
    const std::string userBytes = FileBytes(UserFile());
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());

    std::vector<cJQRefPtr<cJQDBSegmentPackedFile>> open;
    std::map<sDigest, std::string> shipped;  // digest -> the last name registered for it
    const int count = 1 + int(random() % 6);
    for (int i = 0; i < count; ++i) {
      const bool inUser = random() % 3 == 0;  // else in the game's folder
      const std::string name = "p" + std::to_string(round) + "_" + std::to_string(i) + (random() % 2 ? ".v2" : "");
      const std::string path = mTree.Path((inUser ? "User/Downloads/" : "Game/Res/") + name + ".package");
      // Contents repeat, so that two packages may share a digest.
      jqrestest::WritePackage(path, {{{0x10, 1, uint32(random() % 4), 0}, "content " + std::to_string(random() % 3)}});
      cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
      segment->Init();
      segment->SetPath(cJQString(path.c_str()));
      ASSERT_TRUE(segment->Open(true, false));
      manager->AddSegment(segment.get());
      open.push_back(segment);
    }
    // In the resource manager's order of its segments, a later package of
    // the same content renames the digest.
    for (uint32 i = 0; i < manager->GetSegmentCount(); ++i) {
      cJQDBSegment* segment = manager->GetSegmentAt(i);
      cJQString path;
      segment->GetPath(path);
      const std::string p = path.ToChar();
      if (p.find("/User/") != std::string::npos) continue;
      std::string name = p.substr(p.rfind('/') + 1);
      name.resize(name.rfind('.'));
      cKVGuid g;
      ASSERT_TRUE(registry->DigestPackage(segment, g));
      shipped[{{g.d0, g.d1, g.d2, g.d3}}] = name;
    }
    sFileEntry rebuilt;
    rebuilt.major = majors[random() % 4], rebuilt.minor = smalls[random() % 4], rebuilt.patch = smalls[random() % 4];
    ASSERT_TRUE(registry->RebuildShippedRegistry({rebuilt.major, rebuilt.minor, rebuilt.patch})) << when;
    rebuilt.digests.assign(shipped.begin(), shipped.end());
    EXPECT_EQ(ReadRecord(ShippedFile(), kVersionKey), VersionRecord(rebuilt)) << when;
    EXPECT_EQ(ReadRecord(ShippedFile(), kDigestKey), DigestRecord(rebuilt.digests)) << when;
    ASSERT_TRUE(registry->Stop());
    EXPECT_EQ(FileBytes(UserFile()), userBytes) << when;

    for (auto& segment : open) {
      manager->RemoveSegment(segment.get());
      segment->Close();
    }
    sRegistryModel model;
    model.Load(user);
    model.Load(rebuilt);
    std::vector<sDigest> pool;
    std::vector<std::string> names = {"mine"};
    for (const auto& [d, n] : rebuilt.digests) pool.push_back(d), names.push_back(n);
    pool.push_back(user.digests[0].first);
    cJQRefPtr<cKVPackageRegistry> again;
    again.Attach(NewRegistry());
    ASSERT_TRUE(again->Start());
    ASSERT_NO_FATAL_FAILURE(Check(again.get(), model, pool, names, when + " reloaded"));
    again->Stop();
  }
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

// Damaged user registry files: the digest record cut at every length, the
// version record cut at every length, and counts and name lengths that claim
// more than the record holds (also where 32-bit sums wrap). Each loads as
// nothing from the damaged record (the entry keeps its empty state), the
// intact record beside it and the shipped entry load whole, and a stop with
// no change leaves the damaged file as it was.
TEST_F(RegistryModel, DamagedRecordsLoadAsNothingAndLeaveTheRestWhole) {
  sFileEntry user;
  user.major = 3, user.minor = -4, user.patch = 5;
  user.digests = {{{{1, 2, 3, 4}}, "first"}, {{{5, 6, 7, 8}}, ""}, {{{9, 9, 9, 9}}, "\xC3\xA9t\xC3\xA9"}};
  sFileEntry shipped;
  shipped.major = 1, shipped.minor = 2, shipped.patch = 3;
  shipped.digests = {{{{0xA, 0xB, 0xC, 0xD}}, "base"}};
  WriteRegistryFile(ShippedFile(), VersionRecord(shipped), DigestRecord(shipped.digests));
  const std::vector<sDigest> pool = {user.digests[0].first, user.digests[1].first, user.digests[2].first,
                                     shipped.digests[0].first};
  const std::vector<std::string> names = {"first", "base", "\xC3\xA9t\xC3\xA9"};

  auto expectLoad = [&](const std::string& version, const std::string& digests, bool versionWhole, bool digestsWhole,
                        const std::string& when) {
    WriteRegistryFile(UserFile(), version, digests);
    const std::string before = FileBytes(UserFile());
    sRegistryModel model;
    sFileEntry loaded;
    if (versionWhole) loaded.major = user.major, loaded.minor = user.minor, loaded.patch = user.patch;
    if (digestsWhole) loaded.digests = user.digests;
    model.Load(loaded);
    model.Load(shipped);
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start()) << when;
    ASSERT_NO_FATAL_FAILURE(Check(registry.get(), model, pool, names, when));
    ASSERT_TRUE(registry->Stop()) << when;
    EXPECT_EQ(FileBytes(UserFile()), before) << when;
  };

  const std::string version = VersionRecord(user), digests = DigestRecord(user.digests);
  ASSERT_NO_FATAL_FAILURE(expectLoad(version, digests, true, true, "whole"));
  for (size_t cut = 0; cut < digests.size(); ++cut)
    ASSERT_NO_FATAL_FAILURE(expectLoad(version, digests.substr(0, cut), true, false, "digests cut at " + std::to_string(cut)));
  for (size_t cut = 0; cut < version.size(); ++cut)
    ASSERT_NO_FATAL_FAILURE(expectLoad(version.substr(0, cut), digests, false, true, "version cut at " + std::to_string(cut)));

  const std::string one = Le32(1) + Le32(2) + Le32(3) + Le32(4);
  const struct {
    const char* what;
    std::string record;
  } overflows[] = {
      // 0x0CCCCCCD entries of 20 bytes are 4 bytes past 2^32.
      {"count whose size wraps", Le32(1) + Le32(0x0CCCCCCD) + one + Counted("a")},
      {"count 2^32 - 1", Le32(1) + Le32(0xFFFFFFFF) + one + Counted("a")},
      {"count one past", Le32(1) + Le32(2) + one + Counted("a")},
      {"name length 2^32 - 1", Le32(1) + Le32(1) + one + Le32(0xFFFFFFFF) + "ab"},
      {"name length that wraps the offset", Le32(1) + Le32(1) + one + Le32(0xFFFFFFE0) + "ab"},
      {"name one byte short", Le32(1) + Le32(1) + one + Le32(3) + "ab"},
  };
  for (const auto& c : overflows) ASSERT_NO_FATAL_FAILURE(expectLoad(version, c.record, true, false, c.what));
}

// ---------------------------------------------------------------- save-game information record

class SaveGameModel : public commontest::SaveGamePackageTest {
 protected:
  SaveGameModel() : SaveGamePackageTest("save game model") {}
  std::string StoredBytes(uint32 instance) {
    const cJQResourceKey key{kTypeKVSaveGameInfo, mGroup, instance, 0};
    cJQDBSegment* segment = nullptr;
    if (!mSystem->GetResourceManager()->FindSegmentWithKey(key, &segment) || !segment) return "<none>";
    const uint32 size = segment->GetRecordSize(key);
    std::string bytes(size, '\0');
    uint32 n = size;
    segment->ReadRecord(key, bytes.data(), n);
    segment->Release();
    return bytes;
  }
};

cKVSaveGameInfo* NewSaveGameInfo() {
  auto* info = static_cast<cKVSaveGameInfo*>(KVNewSaveGameInfo());
  info->AddRef();
  return info;
}

// A record's values by the decimal text of their ids; the text order of the
// keys (digits only) is the set's order.
struct sValue {
  bool text = false;
  uint32 number = 0;
  std::string bytes;
};
using tSaveModel = std::map<std::string, sValue>;

std::string IdText(uint32 id) { return std::to_string(id); }

// The stored form: magic, form version 2 (16 bits), count, then per value its
// type id, its key counted, its value (text counted, unsigned as a word).
std::string StoredForm(const tSaveModel& model) {
  std::string out = Le32(0xCBE750E0) + Le16(2) + Le32(uint32(model.size()));
  for (const auto& [key, v] : model)
    out += Le32(v.text ? 0x0B8BEA18 : 0xEB61E4F7) + Counted(key) + (v.text ? Counted(v.bytes) : Le32(v.number));
  return out;
}

std::string TextForm(const tSaveModel& model) {
  if (model.empty()) return "";
  std::string out = "===== Save Game Info =====\n";
  for (const auto& [key, v] : model) {
    const char* label = key == "0" ? "Application Name" : key == "1" ? "Application Version" : key == "2" ? "Language" : nullptr;
    out += (label ? std::string(label) : key) + " = " + (v.text ? v.bytes : std::to_string(v.number)) + "\n";
  }
  return out;
}

void ExpectRecord(cKVSaveGameInfo* record, const tSaveModel& model, const std::string& when) {
  std::vector<uint32> ids;
  record->GetIds(ids);
  std::vector<uint32> want;
  for (const auto& [key, v] : model) want.push_back(uint32(std::stoul(key)));
  ASSERT_EQ(ids, want) << when;
  for (const auto& [key, v] : model) {
    const uint32 id = uint32(std::stoul(key));
    uint32 number = 0;
    cJQString text;
    ASSERT_EQ(record->GetUint(id, number), !v.text) << when << " id " << id;
    ASSERT_EQ(record->GetString(id, text), v.text) << when << " id " << id;
    if (v.text) {
      ASSERT_EQ(std::string(text.ToChar(), text.Length()), v.bytes) << when << " id " << id;
    } else {
      ASSERT_EQ(number, v.number) << when << " id " << id;
    }
  }
  cJQString text;
  record->WriteText(text);
  ASSERT_EQ(std::string(text.ToChar(), text.Length()), TextForm(model)) << when;
}

// Seeded records (ids and numbers at the 16- and 32-bit limits, texts empty,
// non-ASCII, of every byte but zero, and past 65535 bytes) saved by the
// record are stored exactly as this file's writer has them, and load back
// into a new record as the same ids, values, order and text.
TEST_F(SaveGameModel, SeededRecordsStoreAsTheWriterAndLoadBackExactly) {
  std::mt19937 random(0x19114);
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += char(b);
  const std::vector<std::string> texts = {"", "Roomwright", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", allBytes,
                                          "x = y\n", std::string(65535, 'a'), std::string(65536, 'b')};
  const uint32 ids[] = {0, 1, 2, 9, 10, 99, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  const uint32 numbers[] = {0, 1, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (uint32 instance = 1; instance <= 30; ++instance) {
    const std::string when = "record " + std::to_string(instance);
    cJQRefPtr<cKVSaveGameInfo> info;
    info.Attach(NewSaveGameInfo());
    tSaveModel model;
    const int values = 1 + int(random() % 12);
    for (int i = 0; i < values; ++i) {
      const uint32 id = random() % 3 ? ids[random() % std::size(ids)] : uint32(random());
      sValue v;
      if (random() % 2) {
        v.text = true;
        v.bytes = texts[random() % texts.size()];
        info->SetString(id, v.bytes.c_str());
      } else {
        v.number = random() % 2 ? numbers[random() % std::size(numbers)] : uint32(random());
        info->SetUint(id, v.number);
      }
      model[IdText(id)] = v;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRecord(info.get(), model, when + " in memory"));
    ASSERT_TRUE(info->Save(mGroup, instance)) << when;
    ASSERT_EQ(StoredBytes(instance), StoredForm(model)) << when;
    cJQRefPtr<cKVSaveGameInfo> back;
    back.Attach(NewSaveGameInfo());
    ASSERT_TRUE(back->Load(mGroup, instance)) << when;
    ASSERT_NO_FATAL_FAILURE(ExpectRecord(back.get(), model, when + " loaded"));
  }
}

// A record of more values than 16 bits count, stored and loaded whole; a
// stored form written by hand with that many values loads the same.
TEST_F(SaveGameModel, MoreValuesThanSixteenBitsCountStoreAndLoadWhole) {
  cJQRefPtr<cKVSaveGameInfo> info;
  info.Attach(NewSaveGameInfo());
  tSaveModel model;
  for (uint32 id = 0; id < 70000; ++id) {
    sValue v;
    v.number = id * 2654435761u;
    info->SetUint(id, v.number);
    model[IdText(id)] = v;
  }
  ASSERT_TRUE(info->Save(mGroup, 0x500));
  ASSERT_EQ(StoredBytes(0x500), StoredForm(model));
  cJQRefPtr<cKVSaveGameInfo> back;
  back.Attach(NewSaveGameInfo());
  ASSERT_TRUE(back->Load(mGroup, 0x500));
  ASSERT_NO_FATAL_FAILURE(ExpectRecord(back.get(), model, "loaded"));
}

// The standard values come from the application object (its name, also
// empty or non-ASCII), the program's file version and the locale service's
// language; without a locale service there is no language, and earlier
// values of the three ids are replaced.
TEST(SaveGameStandard, FillStandardTakesTheApplicationVersionAndLanguage) {
  cJQString version;
  cJQVersionInfo().GetFileVersion(version);
  const struct {
    const char* name;
    bool locale;
    uint32 language;
  } cases[] = {{"Roomwright", true, 7}, {"", true, 1}, {"\xC3\xA9" "dition \xE6\x97\xA5", false, 0}};
  for (const auto& c : cases) {
    cJQFrameWork framework;
    cJQApp app(0x7E570A1A, c.name);
    framework.SetAppObject(&app);
    JQSetFrameWork(&framework);
    cJQLocaleService* locale = nullptr;
    if (c.locale) {
      locale = new cJQLocaleService();
      locale->AddRef();
      ASSERT_TRUE(framework.RegisterService(locale));
      ASSERT_TRUE(locale->SetLanguage(c.language));
    }
    cJQRefPtr<cKVSaveGameInfo> info;
    info.Attach(NewSaveGameInfo());
    info->SetUint(kSaveGameInfoAppName, 5);
    info->SetString(kSaveGameInfoLanguage, "earlier");
    info->SetUint(9, 9);
    info->FillStandard();
    tSaveModel model;
    model["0"] = {true, 0, c.name};
    model["1"] = {true, 0, std::string(version.ToChar(), version.Length())};
    // Without a locale service the earlier value stays.
    model["2"] = c.locale ? sValue{false, c.language, {}} : sValue{true, 0, "earlier"};
    model["9"] = {false, 9, {}};
    ASSERT_NO_FATAL_FAILURE(ExpectRecord(info.get(), model, c.name));
    if (locale) {
      framework.UnregisterService(locale);
      locale->Release();
    }
    framework.SetAppObject(nullptr);
    JQSetFrameWork(nullptr);
  }
}

// ---------------------------------------------------------------- render summary

// A plain summary: antialiasing level = quality - 1 (signed), samples
// (level / 2) x 2 + 2 when on, the estimate from B = bytes per pixel x back
// buffer and D = 2B, the text with the option letters and megabytes.
struct sSummaryModel {
  uint32 samples;
  uint64 estimate;
  std::string text;
};
sSummaryModel SummaryModel(const sKVRenderDeviceFacts& f, const sKVRenderSummaryOptions& o) {
  const bool on = o.antialiasingQuality >= 1;
  const sint32 level = sint32(o.antialiasingQuality - 1);
  const uint32 samples = on ? uint32((int64_t(level) / 2) * 2 + 2) : 0;
  const uint64 b = uint64(f.bytesPerPixel) * f.backBufferWidth * f.backBufferHeight, d = 2 * b;
  uint64 estimate = d;
  if (on) estimate += d * samples - b;
  estimate += uint64(f.bytesPerPixel) * f.modeWidth * f.modeHeight;
  if (o.dynamicRenderStrategy == 2) estimate += d;
  if (o.nhoodWaterReflection || o.reflectionWithExtraViewer) estimate += d;
  if (o.enableSnapshot) estimate += d;
  std::string text = "AA:" + std::to_string(sint32(o.antialiasingQuality)) + ",";
  text += "DR:" + std::string(o.dynamicRenderStrategy == 2 ? "4" : o.dynamicRenderStrategy == 1 ? "2" : "0") + ",";
  text += std::string("RFL:") + (o.nhoodWaterReflection || o.reflectionWithExtraViewer ? 'y' : 'n') + ",";
  text += std::string("FAD:") + (o.enableSnapshot ? 'y' : 'n') + ",";
  text += f.fullScreen ? 'F' : 'W';
  text += (f.optionWord & 0x10) ? 'S' : 'H';
  text += f.vertexProcessing;
  text += (f.optionWord & 0x1) ? 'V' : 'I';
  text += (f.optionWord & 0x40) ? 'C' : 'D';
  text += ",RT:" + std::to_string(uint32(estimate >> 20)) + "/" + std::to_string(uint32(f.videoMemory >> 20));
  return {samples, estimate, text};
}

// Seeded devices and options, qualities at the signed and unsigned limits
// included: the record and the text are the model's.
TEST(RenderSummaryModel, SeededDevicesAndOptionsGiveTheModelsRecordAndText) {
  std::mt19937 random(0x19113);
  const uint32 qualities[] = {0, 1, 2, 3, 4, 5, 0x7FFFFFFF, 0x80000000, 0x80000001, 0x80000002, 0xFFFFFFFE, 0xFFFFFFFF};
  const uint32 sizes[] = {0, 1, 640, 768, 1024, 2560, 16384};
  const char processing[] = {'m', 'h', 's'};
  for (int s = 0; s < 3000; ++s) {
    sKVRenderDeviceFacts f;
    f.modeWidth = sizes[random() % std::size(sizes)];
    f.modeHeight = sizes[random() % std::size(sizes)];
    f.backBufferWidth = sizes[random() % std::size(sizes)];
    f.backBufferHeight = sizes[random() % std::size(sizes)];
    f.bytesPerPixel = uint32(1u << (random() % 5));
    f.fullScreen = random() % 2;
    f.optionWord = uint32(random());
    f.vertexProcessing = processing[random() % 3];
    f.videoMemory = uint64(random()) << (random() % 12);
    sKVRenderSummaryOptions o;
    o.antialiasingQuality = random() % 2 ? qualities[random() % std::size(qualities)] : uint32(random());
    o.nhoodWaterReflection = random() % 2;
    o.reflectionWithExtraViewer = random() % 2;
    o.enableSnapshot = random() % 2;
    o.dynamicRenderStrategy = random() % 4 ? random() % 4 : uint32(random());
    const sSummaryModel want = SummaryModel(f, o);
    sKVRenderSummary record;
    const std::string text = KVFormatRenderSummary(f, o, &record);
    ASSERT_EQ(text, want.text) << "case " << s << " quality " << o.antialiasingQuality;
    ASSERT_EQ(record.antialiasingSamples, want.samples) << "case " << s << " quality " << o.antialiasingQuality;
    ASSERT_EQ(record.estimate, want.estimate) << "case " << s << " quality " << o.antialiasingQuality;
    ASSERT_EQ(record.antialiasing, o.antialiasingQuality >= 1) << "case " << s;
    ASSERT_EQ(record.antialiasingLevel, sint32(o.antialiasingQuality - 1)) << "case " << s;
    ASSERT_EQ(record.strategy1, o.dynamicRenderStrategy == 1) << "case " << s;
    ASSERT_EQ(record.strategy2, o.dynamicRenderStrategy == 2) << "case " << s;
  }
}

// ---------------------------------------------------------------- option properties

// The eleven options: name, type, default, message id, and what
// a change does (window behaviour bit, mirror attribute, render object
// refreshed).
enum class eOptionKind { kBool, kUint, kFloat };
struct sOption {
  const char* name;
  eOptionKind kind;
  float defaultValue;
  uint32 id;
  uint32 windowBit;
  bool mirror;
  bool refreshes;
};
const sOption kOptions[] = {
    {"qelInBackground", eOptionKind::kBool, 0, 0x8BF4A270, 0x10, false, false},
    {"sleepInBackground", eOptionKind::kBool, 1, 0x2D5CB621, 0x4, false, false},
    {"deviceVsynch", eOptionKind::kBool, 1, 0x0D5CB601, 0, false, false},
    {"enablePostProcessing", eOptionKind::kBool, 0, 0x2C9E897C, 0, false, true},
    {"antialiasingSupport", eOptionKind::kUint, 1, 0x2E11246E, 0, false, true},
    {"antialiasingQuality", eOptionKind::kUint, 0, 0x0BD690A9, 0, false, true},
    {"dynamicRenderStrategy", eOptionKind::kUint, 0, 0x4BF1912A, 0, false, true},
    {"nhoodWaterReflection", eOptionKind::kBool, 0, 0xED2B6003, 0, false, true},
    {"reflectionWithExtraViewer", eOptionKind::kBool, 0, 0xCDD2E813, 0, true, true},
    {"useTurboRect", eOptionKind::kBool, 0, 0x0DCAEB0A, 0, false, true},
    {"debugRenderRes", eOptionKind::kFloat, 1.0f, 0x8DD863BC, 0, false, true},
};

int& RenderObjectRefreshes() {
  static int refreshes = 0;
  return refreshes;
}

class CountingRenderObject final : public cIKVRenderObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDKVRenderObject) return false;
    *out = static_cast<cIKVRenderObject*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (mnRefs < 2) {
      delete this;
      return 0;
    }
    return --mnRefs;
  }
  void Refresh() override { ++RenderObjectRefreshes(); }

 private:
  uint32 mnRefs = 0;
};

cIJQUnknown* NewCountingRenderObject() { return static_cast<cIKVRenderObject*>(new CountingRenderObject()); }

class OptionModelDirector final : public cJQCOMDirector {
 public:
  OptionModelDirector() {
    RegisterClass(kClassKVRenderObject, &NewCountingRenderObject);
    RegisterClass(kClassConfigurationManager, &KVNewConfigurationManager);
  }
  uint32 GetDirectorId() override { return 0x7E570A19; }
};

class OptionModel : public configtest::OptionsWorld {
 protected:
  void SetUp() override {
    OptionsWorld::SetUp();
    RenderObjectRefreshes() = 0;
    ASSERT_TRUE(mCom.Start());
    JQGetModuleCOMDirector()->AddSubDirector(&mDirector);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(framework.RegisterService(mWindow));
    mWindow->SetBehaviourFlags(0);
    mOptions = static_cast<cKVAppOptions*>(static_cast<cIJQAttributeObject*>(KVNewAppOptions()));
    mOptions->AddRef();
    mRoot = new cCompositionTreeNode();
    mRoot->AddRef();
  }
  void TearDown() override {
    mOptions->Shutdown();
    mOptions->Release();
    mRoot->Release();
    SGSetRenderObject(nullptr);
    framework.UnregisterService(mWindow);
    mWindow->Release();
    mCom.Stop();
    JQSetFrameWork(nullptr);
    JQResetModuleCOMDirector();
    OptionsWorld::TearDown();
  }
  // The value a change sets: a bool, an unsigned number or a float.
  static void Store(cIJQPropertyMapString& props, const sOption& o, uint32 v) {
    if (o.kind == eOptionKind::kBool) props.SetValue(o.name, AnyBoolean(v != 0));
    if (o.kind == eOptionKind::kUint) props.SetValue(o.name, AnyUint32(v));
    if (o.kind == eOptionKind::kFloat) props.SetValue(o.name, AnyFloat32(float(v) / 4));
  }

  cJQCOM mCom;
  OptionModelDirector mDirector;
  cJQGraphic4OutputWindow* mWindow = nullptr;
  cKVAppOptions* mOptions = nullptr;
  cCompositionTreeNode* mRoot = nullptr;
};

// Registered into an empty store, every option is there with its type and
// default, and applied: the window's behaviour bits and the mirror attribute
// follow the defaults, and each option that refreshes did so once.
TEST_F(OptionModel, RegisteringStoresEveryDefaultWithItsType) {
  mOptions->Init();
  mOptions->SetSceneRoot(mRoot);
  RenderObjectRefreshes() = 0;
  mOptions->RegisterOptionProperties();
  int refreshing = 0;
  for (const sOption& o : kOptions) {
    AnyValue* value = Props().GetValue(o.name);
    ASSERT_NE(value, nullptr) << o.name;
    switch (o.kind) {
      case eOptionKind::kBool:
        ASSERT_EQ(value->GetTypeId(), kAnyTypeBoolean) << o.name;
        EXPECT_EQ(static_cast<AnyBoolean*>(value)->Get(), o.defaultValue != 0) << o.name;
        break;
      case eOptionKind::kUint:
        ASSERT_EQ(value->GetTypeId(), kAnyTypeUint32) << o.name;
        EXPECT_EQ(static_cast<AnyUint32*>(value)->Get(), uint32(o.defaultValue)) << o.name;
        break;
      case eOptionKind::kFloat:
        ASSERT_EQ(value->GetTypeId(), kAnyTypeFloat32) << o.name;
        EXPECT_EQ(static_cast<AnyFloat32*>(value)->Get(), o.defaultValue) << o.name;
        break;
    }
    refreshing += o.refreshes;
  }
  EXPECT_EQ(RenderObjectRefreshes(), refreshing);
  EXPECT_EQ(mWindow->GetBehaviourFlags() & 0x14u, 0x04u);
  EXPECT_EQ(Attributes()["mirrorReflectionsEnabled"], "false");
}

// Each message id, handed to the render-option object with a value, has the
// effect of its row; another id has none and is not handled.
TEST_F(OptionModel, EachMessageIdHasTheEffectOfItsRow) {
  mOptions->Init();
  mOptions->SetSceneRoot(mRoot);
  cKVRenderOptionsListener* listener = mOptions->GetListener();
  ASSERT_NE(listener, nullptr);
  for (const sOption& o : kOptions) {
    for (bool on : {true, false}) {
      mWindow->SetBehaviourFlags(on ? 0 : 0x1F);
      Attributes().erase("mirrorReflectionsEnabled");
      RenderObjectRefreshes() = 0;
      AnyBoolean b(on);
      AnyUint32 u(on ? 1 : 0);
      AnyFloat32 f(on ? 2.0f : 0.5f);
      const AnyValue* value = o.kind == eOptionKind::kBool ? static_cast<const AnyValue*>(&b)
                              : o.kind == eOptionKind::kUint ? static_cast<const AnyValue*>(&u)
                                                              : static_cast<const AnyValue*>(&f);
      cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
      message->SetType(o.id);
      message->SetData0(reinterpret_cast<JQMessageWord>(o.name));
      message->SetData1(reinterpret_cast<JQMessageWord>(value));
      EXPECT_TRUE(listener->DoMessage(message.get())) << o.name;
      const uint32 flags = mWindow->GetBehaviourFlags();
      if (o.windowBit) {
        EXPECT_EQ((flags & o.windowBit) != 0, on) << o.name;
        EXPECT_EQ(flags & ~o.windowBit, on ? 0u : 0x1Fu & ~o.windowBit) << o.name;
      } else {
        EXPECT_EQ(flags, on ? 0u : 0x1Fu) << o.name;
      }
      if (o.mirror) {
        EXPECT_EQ(Attributes()["mirrorReflectionsEnabled"], on ? "true" : "false") << o.name;
      } else {
        EXPECT_EQ(Attributes().count("mirrorReflectionsEnabled"), 0u) << o.name;
      }
      EXPECT_EQ(RenderObjectRefreshes(), o.refreshes ? 1 : 0) << o.name << " " << on;
    }
  }
  RenderObjectRefreshes() = 0;
  cJQRefPtr<cIJQMessage> other(JQNewPlainMessage());
  other->SetType(0x12345678);
  EXPECT_FALSE(listener->DoMessage(other.get()));
  EXPECT_EQ(RenderObjectRefreshes(), 0);
}

// Values stored before the registration stay and are applied; then seeded
// changes of every option keep the window bits, the mirror attribute and the
// refreshes as the model has them, and the stored values are those set.
TEST_F(OptionModel, StoredValuesStayAndSeededChangesFollowTheModel) {
  std::mt19937 random(0x19113);
  for (int round = 0; round < 6; ++round) {
    const std::string when = "round " + std::to_string(round);
    cKVAppOptions* options = static_cast<cKVAppOptions*>(static_cast<cIJQAttributeObject*>(KVNewAppOptions()));
    options->AddRef();
    Props().Clear();
    mWindow->SetBehaviourFlags(0);
    Attributes().clear();
    std::map<std::string, uint32> stored;
    for (const sOption& o : kOptions)
      if (random() % 2) {
        const uint32 v = o.kind == eOptionKind::kBool ? random() % 2 : random() % 5;
        Store(Props(), o, v);
        stored[o.name] = v;
      }
    auto boolOf = [&](const char* name, bool fallback) {
      auto it = stored.find(name);
      return it == stored.end() ? fallback : it->second != 0;
    };
    options->Init();
    options->SetSceneRoot(mRoot);
    options->RegisterOptionProperties();
    ASSERT_EQ(mWindow->GetBehaviourFlags() & 0x14u,
              (boolOf("qelInBackground", false) ? 0x10u : 0u) | (boolOf("sleepInBackground", true) ? 0x4u : 0u))
        << when;
    ASSERT_EQ(Attributes()["mirrorReflectionsEnabled"], boolOf("reflectionWithExtraViewer", false) ? "true" : "false")
        << when;
    for (const auto& [name, v] : stored) {
      AnyValue* value = Props().GetValue(name.c_str());
      ASSERT_NE(value, nullptr) << when << " " << name;
      uint32 now = 0;
      if (value->GetTypeId() == kAnyTypeBoolean) now = static_cast<AnyBoolean*>(value)->Get();
      if (value->GetTypeId() == kAnyTypeUint32) now = static_cast<AnyUint32*>(value)->Get();
      if (value->GetTypeId() == kAnyTypeFloat32) now = uint32(static_cast<AnyFloat32*>(value)->Get() * 4);
      ASSERT_EQ(now, v) << when << " " << name;
    }
    for (int s = 0; s < 200; ++s) {
      const sOption& o = kOptions[random() % std::size(kOptions)];
      const uint32 v = o.kind == eOptionKind::kBool ? random() % 2 : random() % 5;
      const int before = RenderObjectRefreshes();
      Store(Props(), o, v);
      stored[o.name] = v;
      ASSERT_EQ(RenderObjectRefreshes(), before + (o.refreshes ? 1 : 0)) << when << " step " << s << " " << o.name;
      ASSERT_EQ(mWindow->GetBehaviourFlags() & 0x14u,
                (boolOf("qelInBackground", false) ? 0x10u : 0u) | (boolOf("sleepInBackground", true) ? 0x4u : 0u))
          << when << " step " << s;
      ASSERT_EQ(Attributes()["mirrorReflectionsEnabled"],
                boolOf("reflectionWithExtraViewer", false) ? "true" : "false")
          << when << " step " << s;
    }
    options->SetSceneRoot(nullptr);
    options->Shutdown();
    options->Release();
  }
}

}  // namespace
}  // namespace productrecords
