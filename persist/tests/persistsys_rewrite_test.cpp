// Lives of pattern packages in the user's "Downloads/" folder as the program
// leads them, seeded: saved under a name that no file has (in any letter
// case) through the segment the persistence system creates, deleted as the
// catalogue deletes them, saved again under a deleted name or its other
// letter case, opened again by path, with resources and segments held and let
// go across all of it. What the persistence system serves must be what the
// files on disk hold.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQFileSystem.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQPersistResource.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace persistsys_rewrite {

using namespace jqrestest;

constexpr uint32 kTypeBlob = 0x0B10B000;

using tRecords = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;

// The package file on disk, read by a reader of its own.
tRecords RecordsOnDisk(const std::string& path) {
  tRecords out;
  cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
  p->Init();
  p->SetPath(cJQString(path.c_str()));
  if (!p->Open(true, false)) return out;
  cJQResourceKeyList keys;
  p->GetKeyList(&keys, nullptr);
  for (const cJQResourceKey& k : keys) {
    uint32 size = p->GetRecordSize(k);
    std::string bytes(size, '\0');
    if (p->ReadRecord(k, bytes.data(), size) == size) out[k] = bytes;
  }
  p->Close();
  p->Shutdown();
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8(c)));
  return text;
}

class PersistRewriteLives : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolders.Setup();
    JQSetDataFolders(&mFolders);
    mTree.MakeDir("User/Downloads");
    mSystem = StartPersistSystem();
    mBlob = new cJQBinaryResourceFactory();
    ASSERT_TRUE(mSystem->RegisterResourceFactory(kClsidBinaryResourceFactory, kTypeBlob, mBlob.get()));
  }
  void TearDown() override {
    StopPersistSystem(mSystem);
    JQSetDataFolders(nullptr);
  }
  TempTree mTree;
  TestDataFolders mFolders{mTree};
  cKVPersistSystem* mSystem = nullptr;
  cJQRefPtr<cJQBinaryResourceFactory> mBlob;
};

TEST_F(PersistRewriteLives, WhatIsServedIsWhatTheFilesHold) {
  const std::string folder = mTree.Path("User/Downloads/");
  // Two spellings of one name, so that a name comes back in the other case.
  const char* const names[] = {"floor_a", "Floor_A", "floor_b", "wall_a"};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    struct sPackage {
      std::string path;
      tRecords records;
    };
    std::map<std::string, sPackage> disk;  // by lower-cased name
    std::vector<cJQRefPtr<cJQDBSegment>> heldSegments;
    std::vector<cJQRefPtr<cIJQBinaryResource>> heldResources;
    std::vector<cJQResourceKey> everSaved;
    uint32 nextGroup = 0x7F100000 + seed * 0x100;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const std::string name = names[pick(4)];
      switch (pick(6)) {
        case 0: {  // saved as a new pattern: a name that is taken is not used
          if (JQFileExists(cJQString((folder + name + ".package").c_str()))) break;
          cJQDBSegment* raw = nullptr;
          ASSERT_TRUE(mSystem->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&raw), 1, folder.c_str(),
                                             name.c_str(), kSegmentKindPackage, true) &&
                      raw);
          cJQRefPtr<cJQDBSegment> segment;
          segment.Attach(raw);
          sPackage package;
          cJQString path;
          segment->GetPath(path);
          package.path = path.StdString();
          const uint32 group = nextGroup++;
          for (uint32 i = 1, n = 1 + pick(3); i <= n; ++i) {
            const cJQResourceKey key{kTypeBlob, group, i, 0};
            // Small ones read into memory, larger ones through a window.
            const std::string text = std::to_string(seed) + "." + std::to_string(step) + "." + std::to_string(i) +
                                     std::string(pick(900), char('a' + pick(26)));
            cJQRefPtr<cJQBinaryResource> r(new cJQBinaryResource());
            r->SetKey(key);
            r->SetData(text.data(), uint32(text.size()));
            ASSERT_TRUE(mSystem->SaveResource(r.get(), segment.get()));
            mSystem->NoteKeyInSegment(segment.get(), key, 1);
            package.records[key] = text;
            everSaved.push_back(key);
          }
          ASSERT_TRUE(segment->Flush());
          if (pick(2)) heldSegments.push_back(segment);
          disk[Lower(name)] = package;
          break;
        }
        case 1: {  // deleted as the catalogue deletes a pattern
          auto it = disk.find(Lower(name));
          if (it == disk.end()) break;
          const cJQResourceKey key = it->second.records.begin()->first;
          cJQDBSegment* found = nullptr;
          ASSERT_TRUE(mSystem->FindSegmentWithKey(key, &found) && found);
          cJQRefPtr<cJQDBSegment> segment;
          segment.Attach(found);
          mSystem->UncacheResource(key);
          mSystem->RemoveSegment(segment.get());
          if (segment->IsOpen()) segment->Close();
          ASSERT_TRUE(JQDeleteFile(cJQString(it->second.path.c_str())));
          disk.erase(it);
          break;
        }
        case 2: {  // read back through the caches, as the views read
          if (everSaved.empty()) break;
          const cJQResourceKey key = everSaved[pick(uint32(everSaved.size()))];
          std::string want = "<none>";
          for (auto& entry : disk)
            if (entry.second.records.count(key)) want = entry.second.records[key];
          std::string got = "<none>";
          cIJQBinaryResource* r = nullptr;
          if (mSystem->GetResource(key, kIIDBinaryResource, reinterpret_cast<void**>(&r)) && r) {
            cJQRefPtr<cIJQBinaryResource> held;
            held.Attach(r);
            got.assign(reinterpret_cast<const char*>(r->GetData()), r->GetSize());
            if (pick(2)) heldResources.push_back(held);
          }
          ASSERT_EQ(got, want);
          break;
        }
        case 3: {  // opened again by its path, in its own or another letter case
          auto it = disk.find(Lower(name));
          if (it == disk.end()) break;
          std::string path = it->second.path;
          if (pick(2)) {
            const size_t slash = path.rfind('/');
            for (size_t i = slash + 1; i < path.size(); ++i) path[i] = char(std::toupper(uint8(path[i])));
          }
          ASSERT_TRUE(mSystem->OpenPackageFile(cJQString(path.c_str())));
          break;
        }
        case 4:  // a holder lets go
          if (!heldSegments.empty()) heldSegments.erase(heldSegments.begin() + pick(uint32(heldSegments.size())));
          if (!heldResources.empty()) heldResources.erase(heldResources.begin() + pick(uint32(heldResources.size())));
          break;
        default:
          mSystem->PurgeOwnCaches();
          break;
      }
    }
    // The folder holds exactly the saved packages, each with what was saved.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, disk.size());
    for (auto& entry : disk) EXPECT_EQ(RecordsOnDisk(entry.second.path), entry.second.records) << entry.first;

    heldSegments.clear();
    heldResources.clear();
    for (auto& entry : disk) {
      cJQDBSegment* found = nullptr;
      if (mSystem->FindSegmentWithKey(entry.second.records.begin()->first, &found) && found) {
        mSystem->RemoveSegment(found);
        found->Release();
      }
      std::filesystem::remove(entry.second.path);
    }
  }
}

}  // namespace persistsys_rewrite
