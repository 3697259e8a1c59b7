// The folder listing against the disk itself: seeded lives change a real
// folder tree (entries added, removed, renamed, folders aged and removed
// while listed) and after every step each folder's listing, scanned or taken
// from the cache segment, must name exactly what the folder holds. Cached
// records are also damaged on purpose: whatever they hold, a listing never
// loses or invents an entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/util/JQHash.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVFolderListing.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace jqrestest;
using Entries = std::vector<std::pair<std::string, uint32>>;

// What the folder holds: folders are 4, everything else (links too) 8.
Entries OnDisk(const std::string& folder) {
  Entries out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    out.emplace_back(e.path().filename().string(), e.symlink_status().type() == fs::file_type::directory ? 4u : 8u);
  std::sort(out.begin(), out.end());
  return out;
}

Entries Listed(cKVFolderListing& listing) {
  Entries out;
  for (bool more = listing.First(); more; more = listing.Next()) out.emplace_back(listing.GetName(), listing.GetKind());
  std::sort(out.begin(), out.end());
  return out;
}

void SetTime(const std::string& path, time_t when) {
  struct utimbuf times {when, when};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

cJQResourceKey KeyOf(const std::string& folder) {
  std::string held = folder;
  if (held.back() != '/' && held.back() != '\\') held += '\\';
  return {kTypeKVFolderListing, 0, HashStringCRC32(held.c_str(), true), 0};
}

class FolderListingModel : public ::testing::Test {
 protected:
  void SetUp() override {
    mSystem = StartPersistSystem();
    mCache = new cJQDBSegmentPackedFile();
    mCache->AddRef();
    mCache->Init();
    mCache->SetPath(cJQString(mTree.Path("cache.package").c_str()));
    ASSERT_TRUE(mCache->Open(true, true));
    mSystem->GetResourceManager()->SetCacheSegment(mCache);
  }
  void TearDown() override {
    mSystem->GetResourceManager()->SetCacheSegment(nullptr);
    mCache->Close();
    mCache->Shutdown();
    mCache->Release();
    StopPersistSystem(mSystem);
  }

  std::string RecordBytes(const std::string& folder) {
    cJQDBRecord* record = nullptr;
    if (!mCache->OpenRecord(KeyOf(folder), &record, 1) || !record) return {};
    std::string bytes(record->GetSize(), '\0');
    if (!bytes.empty()) {
      EXPECT_TRUE(record->Read(bytes.data(), uint32(bytes.size())));
    }
    record->Close();
    record->Release();
    return bytes;
  }
  void PutRecord(const std::string& folder, const std::string& bytes) {
    ASSERT_TRUE(mCache->WriteRecord(KeyOf(folder), bytes.data(), uint32(bytes.size())));
  }

  TempTree mTree;
  cKVPersistSystem* mSystem = nullptr;
  cJQDBSegmentPackedFile* mCache = nullptr;
};

// Names the lives draw from: UTF-8, spaces, names that differ only in letter
// case, and one near the longest a file system takes.
const std::vector<std::string> kNames = {
    "a.package", "A.PACKAGE", "with space.package", "Grün Ölfarbe.package", "日本語", "Sub", "SUB", "x",
    std::string(240, 'L') + ".package", "trailing dot.", "#hash&amp;",
};

TEST_F(FolderListingModel, SeededLivesListWhatTheDiskHolds) {
  const std::string root = mTree.Path("Life");
  int fromCache = 0;
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    fs::remove_all(root);
    fs::create_directories(root);
    // Ages given to folders are all different and in the past, so that an
    // aged folder's time names one state of it only.
    time_t age = std::time(nullptr) - 100000 - time_t(seed) * 1000;
    std::vector<std::string> folders = {root};
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::string folder = folders[rng() % folders.size()];
      const std::string name = kNames[rng() % kNames.size()];
      const std::string path = folder + "/" + name;
      std::error_code ec;
      switch (rng() % 6) {
        case 0:
        case 1:
          if (!fs::exists(fs::symlink_status(path))) std::ofstream(path) << step;
          break;
        case 2:
          if (!fs::exists(fs::symlink_status(path)) && fs::create_directory(path)) folders.push_back(path);
          break;
        case 3: {  // remove an entry (a folder with all it holds)
          Entries here = OnDisk(folder);
          if (here.empty()) break;
          const std::string gone = folder + "/" + here[rng() % here.size()].first;
          fs::remove_all(gone, ec);
          folders.erase(std::remove_if(folders.begin(), folders.end(),
                                       [&](const std::string& f) { return f == gone || f.rfind(gone + "/", 0) == 0; }),
                        folders.end());
          break;
        }
        case 4: {  // rename an entry within its folder
          Entries here = OnDisk(folder);
          if (here.empty() || fs::exists(fs::symlink_status(path))) break;
          const std::string from = folder + "/" + here[rng() % here.size()].first;
          fs::rename(from, path, ec);
          if (!ec)
            for (std::string& f : folders)
              if (f == from || f.rfind(from + "/", 0) == 0) f = path + f.substr(from.size());
          break;
        }
        case 5: {  // a listed folder removed while its listing is walked
          if (folder == root) break;
          cKVFolderListing listing(folder.c_str(), mSystem);
          const Entries before = OnDisk(folder);
          fs::remove_all(folder, ec);
          EXPECT_EQ(Listed(listing), before) << "a listing is a snapshot";
          folders.erase(std::remove_if(folders.begin(), folders.end(),
                                       [&](const std::string& f) { return f == folder || f.rfind(folder + "/", 0) == 0; }),
                        folders.end());
          cKVFolderListing after(folder.c_str(), mSystem);
          EXPECT_FALSE(after.First());
          break;
        }
      }
      // Some folders are aged, so that their listings may come from the cache.
      for (const std::string& f : folders)
        if (rng() % 3 == 0) SetTime(f, --age);
      for (const std::string& f : folders) {
        SCOPED_TRACE(f);
        const Entries expected = OnDisk(f);
        const std::string spellings[2] = {f, f + "/"};
        for (const std::string& spelling : spellings) {
          cKVFolderListing listing(spelling.c_str(), mSystem);
          EXPECT_EQ(Listed(listing), expected) << (listing.TakenFromCache() ? "cached" : "scanned");
          EXPECT_EQ(listing.GetCount(), expected.size());
          if (listing.TakenFromCache()) ++fromCache;
        }
      }
    }
  }
  EXPECT_GT(fromCache, 0) << "the lives reach the cached listings";
}

// A folder changed within the second its listing was cached keeps its time
// stamp; its next listing must still show the change.
TEST_F(FolderListingModel, AChangeWithinTheSecondOfTheCachedListingIsSeen) {
  const std::string folder = mTree.Path("Fresh");
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder + "/one.package") << 1;
    { cKVFolderListing first(folder.c_str(), mSystem); }
    std::ofstream(folder + "/two.package") << 2;
    cKVFolderListing second(folder.c_str(), mSystem);
    EXPECT_EQ(Listed(second), OnDisk(folder));
  }
  // A folder last changed in an earlier second is listed from the cache.
  SetTime(folder, std::time(nullptr) - 10);
  { cKVFolderListing scan(folder.c_str(), mSystem); }
  cKVFolderListing cached(folder.c_str(), mSystem);
  EXPECT_TRUE(cached.TakenFromCache());
  EXPECT_EQ(Listed(cached), OnDisk(folder));
}

// The record of an empty folder: its time stamp in memory order, the folder
// as held (with its separator), the end of the path and the end of the list;
// the folder spelled with or without its separator finds it.
TEST_F(FolderListingModel, AnEmptyFolderKeepsStampPathAndTerminators) {
  const std::string folder = mTree.Path("Empty");
  fs::create_directories(folder);
  const uint32 when = uint32(std::time(nullptr) - 500);
  SetTime(folder, time_t(when));
  { cKVFolderListing scan(folder.c_str(), mSystem); }
  std::string expected(reinterpret_cast<const char*>(&when), 4);
  expected += folder + "\\";
  expected += std::string(2, '\0');
  EXPECT_EQ(RecordBytes(folder), expected);
  cKVFolderListing cached((folder + "\\").c_str(), mSystem);
  EXPECT_TRUE(cached.TakenFromCache());
  EXPECT_FALSE(cached.First());
}

// A cached record cut at any byte, or followed by more bytes, or with
// another stamp or another folder's path, never gives a listing other than
// the folder's, and a damaged record is rewritten whole.
TEST_F(FolderListingModel, DamagedRecordsNeverLoseOrInventEntries) {
  const std::string folder = mTree.Path("Damaged");
  fs::create_directories(folder + "/Folder");
  for (const char* name : {"a.package", "bb.package", "with space"}) std::ofstream(folder + "/" + name) << name;
  SetTime(folder, std::time(nullptr) - 1000);
  const Entries expected = OnDisk(folder);
  { cKVFolderListing scan(folder.c_str(), mSystem); }
  const std::string good = RecordBytes(folder);
  ASSERT_FALSE(good.empty());
  {
    cKVFolderListing cached(folder.c_str(), mSystem);
    ASSERT_TRUE(cached.TakenFromCache());
  }

  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t cut = 0; cut < good.size(); ++cut) damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  damaged.emplace_back("trailing bytes", good + std::string("\x88zz", 3));
  std::string stamp = good;
  stamp[0] ^= 1;
  damaged.emplace_back("another stamp", stamp);
  damaged.emplace_back("another stamp and a longer listing", stamp + std::string("\x88longer name\0\0", 14));
  std::string kind = good;
  kind[4 + folder.size() + 2] = char(0x01);
  damaged.emplace_back("a kind byte that is not one", kind);
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    PutRecord(folder, bytes);
    cKVFolderListing listing(folder.c_str(), mSystem);
    EXPECT_EQ(Listed(listing), expected) << (listing.TakenFromCache() ? "cached" : "scanned");
    if (!listing.TakenFromCache()) {
      EXPECT_EQ(RecordBytes(folder), good) << "a scan rewrites the record whole";
    }
  }

  // The record of another folder under this one's key (a collision of the
  // hash) is not taken.
  const std::string other = mTree.Path("Other");
  fs::create_directories(other);
  std::ofstream(other + "/only.package") << 1;
  std::string foreign = good.substr(0, 4) + other + "\\" + std::string(1, '\0') + "\x88only.package" +
                        std::string(2, '\0');
  PutRecord(folder, foreign);
  cKVFolderListing listing(folder.c_str(), mSystem);
  EXPECT_FALSE(listing.TakenFromCache());
  EXPECT_EQ(Listed(listing), expected);
}

// Two spellings of one folder share its record; two folders whose names
// differ only in letter case (which this file system keeps apart) do not
// take each other's listing, even with the same time stamp.
TEST_F(FolderListingModel, FoldersThatDifferOnlyInCaseKeepTheirOwnListings) {
  fs::create_directories(mTree.Path("Pack"));
  fs::create_directories(mTree.Path("PACK"));
  std::ofstream(mTree.Path("Pack/lower.package")) << 1;
  std::ofstream(mTree.Path("PACK/upper.package")) << 2;
  std::ofstream(mTree.Path("PACK/more.package")) << 3;
  const time_t when = std::time(nullptr) - 1000;
  SetTime(mTree.Path("Pack"), when);
  SetTime(mTree.Path("PACK"), when);
  for (int round = 0; round < 2; ++round)
    for (const char* name : {"Pack", "PACK", "Pack/", "PACK/"}) {
      SCOPED_TRACE(name);
      cKVFolderListing listing(mTree.Path(name).c_str(), mSystem);
      EXPECT_EQ(Listed(listing), OnDisk(mTree.Path(name)));
    }

  fs::create_directories(mTree.Path("Single"));
  std::ofstream(mTree.Path("Single/s.package")) << 1;
  SetTime(mTree.Path("Single"), when);
  { cKVFolderListing scan(mTree.Path("Single").c_str(), mSystem); }
  cKVFolderListing other(mTree.Path("sINGLE").c_str(), mSystem);
  EXPECT_TRUE(other.TakenFromCache()) << "another spelling of the one folder shares its record";
  EXPECT_EQ(Listed(other), OnDisk(mTree.Path("Single")));
}

}  // namespace
