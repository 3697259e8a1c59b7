// The keyed value caches of the persistence system against a model of what
// each must answer: seeded lives store, look up and invalidate values through
// the system's own calls, flush them into the cache segment, start new runs
// over it and damage its records, and every answer must be the model's.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "persist/JQDBPackageFile.h"
#include "persist/KVKeyedObjectCache.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"

namespace {

using namespace jqrestest;
using Key = std::tuple<uint32, uint32, uint32, uint32>;

Key Of(const cJQResourceKey& k) { return {k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh}; }

// A package whose records report the stamps the test gives them, as a
// package that is changed on disk reports a new one.
class StampedPackage final : public cJQDBSegmentPackedFile {
 public:
  explicit StampedPackage(const std::map<Key, uint32>& stamps) : mStamps(stamps) {}

 protected:
  bool DoGetRecordStamp(const cJQResourceKey& key, uint32& stamp) override {
    if (!DoHasRecord(key)) return false;
    auto it = mStamps.find(Of(key));
    stamp = it == mStamps.end() ? 0 : it->second;
    return true;
  }

 private:
  const std::map<Key, uint32>& mStamps;
};

// Keys whose hashes (the sum of type, group and instance) collide, and keys
// that differ from another only in instance-high (which the record does not
// keep), so each of those has no twin with instance-high 0 in the set.
const std::vector<cJQResourceKey> kKeys = {
    {0x7A000001, 2, 3, 0}, {0x7A000003, 2, 1, 0}, {0x7A000002, 2, 2, 0}, {0x7A000001, 3, 2, 0},
    {0x7A000004, 9, 7, 5}, {0x7A000005, 9, 7, 0xFFFFFFFF}, {0x7A000006, 0, 0, 0},
};

struct sModelEntry {
  uint32 stamp;
  uint32 value;
};
using ModelCache = std::map<Key, sModelEntry>;

class KeyedCacheModel : public ::testing::Test {
 protected:
  void SetUp() override {
    mCache = new cJQDBSegmentPackedFile();
    mCache->AddRef();
    mCache->Init();
    mCache->SetPath(cJQString(mTree.Path("cache.package").c_str()));
    ASSERT_TRUE(mCache->Open(true, true));
    std::vector<Rec> records;
    for (const cJQResourceKey& k : kKeys) records.push_back({k, "r"});
    WritePackage(mTree.Path("data.package"), records);
    NewRun();
  }
  void TearDown() override {
    EndRun();
    mCache->Close();
    mCache->Shutdown();
    mCache->Release();
  }
  void NewRun() {
    EndRun();
    mSystem = StartPersistSystem();
    mSystem->GetResourceManager()->SetCacheSegment(mCache);
    cJQRefPtr<StampedPackage> package(new StampedPackage(mStamps));
    package->Init();
    package->SetPath(cJQString(mTree.Path("data.package").c_str()));
    ASSERT_TRUE(package->Open(true, false));
    ASSERT_TRUE(mSystem->AddSegment(package.get()));
  }
  void EndRun() {
    if (!mSystem) return;
    mSystem->FlushKeyedCaches();
    mSystem->GetResourceManager()->SetCacheSegment(nullptr);
    StopPersistSystem(mSystem);
  }
  std::string RecordBytes(uint32 id) {
    cJQDBRecord* record = nullptr;
    if (!mCache->OpenRecord({kTypeKVKeyedObjectCache, 0, id, 0}, &record, 1) || !record) return {};
    std::string bytes(record->GetSize(), '\0');
    if (!bytes.empty()) {
      EXPECT_TRUE(record->Read(bytes.data(), uint32(bytes.size())));
    }
    record->Close();
    record->Release();
    return bytes;
  }
  // The value the system answers, or -1 for none.
  long long Get(uint32 id, const cJQResourceKey& key) {
    cIJQUnknown* out = nullptr;
    if (!mSystem->GetKeyedCacheValue(id, key, &out)) {
      EXPECT_EQ(out, nullptr);
      return -1;
    }
    auto* v = dynamic_cast<cJQVariant*>(out);
    uint32 n = 0;
    EXPECT_TRUE(v && v->GetUint32(&n));
    if (out) out->Release();
    return n;
  }

  TempTree mTree;
  cJQDBSegmentPackedFile* mCache = nullptr;
  std::map<Key, uint32> mStamps;  // what the package reports for each key
  cKVPersistSystem* mSystem = nullptr;
};

TEST_F(KeyedCacheModel, SeededLivesAnswerAsTheModel) {
  const uint32 ids[] = {1, 2, 0xFFFFFFFF};
  int found = 0, foundAfterNewRun = 0;
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (uint32 id : ids) mCache->DeleteRecord({kTypeKVKeyedObjectCache, 0, id, 0});
    mStamps.clear();
    for (const cJQResourceKey& k : kKeys) mStamps[Of(k)] = rng() % 3 == 0 ? 0 : 100 + rng() % 3;
    NewRun();
    // The model: what each cache holds in memory (once loaded or made) and
    // whether it must be written; what each cache's record holds.
    std::map<uint32, ModelCache> memory, record;
    std::map<uint32, bool> dirty;
    bool anyDirty = false;
    bool fresh = true;  // no new run yet in this life  // the system's note that some cache may need writing
    auto flush = [&] {
      if (!anyDirty) return;
      for (auto& [i, d] : dirty) {
        if (!d) continue;
        ModelCache kept;  // instance-high is not kept
        for (const auto& [k, e] : memory[i]) kept[{std::get<0>(k), std::get<1>(k), std::get<2>(k), 0}] = e;
        record[i] = kept;
        d = false;
      }
      anyDirty = false;
    };
    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint32 id = ids[rng() % 3];
      const size_t which = rng() % kKeys.size();
      const cJQResourceKey key = kKeys[which];
      SCOPED_TRACE("id " + std::to_string(id) + " key " + std::to_string(which));
      const uint32 stamp = mStamps[Of(key)];
      switch (rng() % 8) {
        case 0:
        case 1: {  // store
          cJQRefPtr<cJQVariant> value(new cJQVariant(uint32(step)));
          mSystem->SetKeyedCacheValue(id, key, value.get());
          if (stamp != 0) {
            memory[id][Of(key)] = {stamp, uint32(step)};
            dirty[id] = anyDirty = true;
          }
          break;
        }
        case 2:
        case 3:
        case 4: {  // look up
          long long expected = -1;
          if (!memory.count(id) && record.count(id)) memory[id] = record[id];
          if (memory.count(id)) {
            ModelCache& m = memory[id];
            auto it = m.find(Of(key));
            if (stamp == 0) {
              if (it != m.end()) {
                m.erase(it);
                dirty[id] = true;
              }
            } else {
              if (it != m.end() && it->second.stamp == stamp) expected = it->second.value;
              else if (it != m.end()) m.erase(it);  // dropped, not written for that alone
              if (expected < 0 && dirty[id]) anyDirty = true;
            }
          }
          EXPECT_EQ(Get(id, key), expected);
          if (expected >= 0) ++(fresh ? found : foundAfterNewRun);
          break;
        }
        case 5:  // the resource changes
          mStamps[Of(key)] = rng() % 4 == 0 ? 0 : 100 + rng() % 5;
          break;
        case 6:  // the tick writes what changed
          mSystem->Tick(0);
          flush();
          break;
        case 7:  // a new run over the same cache segment (the old one flushes as it ends)
          NewRun();
          flush();
          memory.clear();
          dirty.clear();
          fresh = false;
          break;
      }
    }
  }
  EXPECT_GT(found, 0);
  EXPECT_GT(foundAfterNewRun, 0) << "values kept in the cache segment are found in later runs";
}

// A record cut at any byte, of another version, or with bytes after its
// entries: a damaged one starts its cache empty and is replaced whole at the
// next flush; one with bytes after its entries still gives them.
TEST_F(KeyedCacheModel, DamagedRecordsStartEmptyAndAreRewritten) {
  const cJQResourceKey a = kKeys[0], b = kKeys[1];
  mStamps[Of(a)] = 7;
  mStamps[Of(b)] = 8;
  cJQRefPtr<cJQVariant> one(new cJQVariant(uint32(1))), two(new cJQVariant(uint32(2)));
  mSystem->SetKeyedCacheValue(5, a, one.get());
  mSystem->SetKeyedCacheValue(5, b, two.get());
  mSystem->FlushKeyedCaches();
  const std::string good = RecordBytes(5);
  ASSERT_GE(good.size(), 8u);
  NewRun();
  EXPECT_EQ(Get(5, a), 1) << "a new run finds the values kept";
  EXPECT_EQ(Get(5, b), 2);

  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t cut = 0; cut < good.size(); ++cut) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  std::string version = good;
  version[0] = 2;
  cases.emplace_back("version 2", version);
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(mCache->WriteRecord({kTypeKVKeyedObjectCache, 0, 5, 0}, bytes.data(), uint32(bytes.size())));
    NewRun();
    EXPECT_EQ(Get(5, a), -1);
    EXPECT_EQ(Get(5, b), -1);
    mSystem->FlushKeyedCaches();
    EXPECT_EQ(RecordBytes(5), std::string("\x01\0\0\0\0\0\0\0", 8)) << "rewritten as an empty cache";
  }

  const std::string longer = good + "\x7Fmore";
  ASSERT_TRUE(mCache->WriteRecord({kTypeKVKeyedObjectCache, 0, 5, 0}, longer.data(), uint32(longer.size())));
  NewRun();
  EXPECT_EQ(Get(5, a), 1);
  EXPECT_EQ(Get(5, b), 2);
}

// A value handed out stays the caller's after the cache replaces or drops
// it, and the cache keeps its own copy of what it was given.
TEST_F(KeyedCacheModel, ValuesHandedOutOutliveTheirEntries) {
  const cJQResourceKey a = kKeys[2];
  mStamps[Of(a)] = 3;
  cJQRefPtr<cJQVariant> given(new cJQVariant(uint32(10)));
  mSystem->SetKeyedCacheValue(9, a, given.get());
  given->SetUint32(11);
  EXPECT_EQ(Get(9, a), 10) << "the cache holds a copy";
  cIJQUnknown* out = nullptr;
  ASSERT_TRUE(mSystem->GetKeyedCacheValue(9, a, &out));
  cJQRefPtr<cJQVariant> replacement(new cJQVariant(uint32(12)));
  mSystem->SetKeyedCacheValue(9, a, replacement.get());
  mStamps[Of(a)] = 4;
  EXPECT_EQ(Get(9, a), -1) << "another stamp drops the entry";
  uint32 n = 0;
  EXPECT_TRUE(dynamic_cast<cJQVariant*>(out)->GetUint32(&n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(dynamic_cast<cJQVariant*>(out)->GetRefCount(), 1) << "only the caller holds it now";
  out->Release();
}

}  // namespace
