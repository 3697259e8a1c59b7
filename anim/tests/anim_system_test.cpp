// The animation system service: registration at start, the resource cache
// and pinned list, the predictive map with its stream form, the object
// lists, noise and random numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anim/data/ChannelType.h"
#include "anim/tests/anim_test_support.h"
#include "framework/util/JQMemoryStream.h"
#include "math/GradientNoise.h"

using namespace animtest;

namespace {

// A minimal cache entry. It inherits both a reference-counted base and the entry interface, and
// leaves all list bookkeeping to cAnimCacheLinks. The tests keep one reference of their own
// through cJQRefPtr, so a count of 1 means the service holds nothing and 2 means one list holds
// the entry.
class FakeEntry final : public cJQUnknown, public cIAnimCacheEntry {
 public:
  // The instance becomes the first word of the key and the second word stays 0, so tests can look
  // an entry up as {instance, 0}.
  FakeEntry(uint32 instance, uint32 size, const char* name = "entry") : mKey{instance, 0}, mnSize(size), msName(name) {}
  // The three forwards send calls made through the cIAnimCacheEntry pointer to the one count in
  // cJQUnknown. GetRefCount therefore sees the references the service takes through the interface.
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  sAnimKey GetCacheKey() override { return mKey; }
  uint32 GetCacheSize() override { return mnSize; }
  const char* GetCacheName() override { return msName.c_str(); }
  bool IsInCache() override { return mLinks.IsInCache(); }
  bool IsPinned() override { return mLinks.IsPinned(); }
  bool IsInAnyCacheList() override { return mLinks.IsInAnyList(); }
  // The service writes this state and the links below; the flags read back above come from the
  // same mLinks, so an entry can tell which list it is in without searching.
  void SetCacheState(bool inList, bool pinned) override { mLinks.SetState(inList, pinned); }
  void SetCacheNext(cIAnimCacheEntry* next) override { mLinks.SetNext(next); }
  cIAnimCacheEntry* GetCacheNext() override { return mLinks.GetNext(); }
  void SetCachePrev(cIAnimCacheEntry* prev) override { mLinks.SetPrev(prev); }
  cIAnimCacheEntry* GetCachePrev() override { return mLinks.GetPrev(); }

 private:
  sAnimKey mKey;
  uint32 mnSize;
  std::string msName;
  cAnimCacheLinks mLinks;
};

using Entries = std::vector<cJQRefPtr<FakeEntry>>;

// Makes n entries of equal size with consecutive keys. With the default firstInstance, entries[i]
// has the key {i + 1, 0}, which the key checks in the tests rely on.
Entries MakeEntries(uint32 n, uint32 size, uint32 firstInstance = 1) {
  Entries out;
  for (uint32 i = 0; i < n; ++i) out.emplace_back(new FakeEntry(firstInstance + i, size));
  return out;
}

// A service of its own, outside any framework.
cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> NewService() {
  // The service is neither registered nor started here, so the tests built on it show what works
  // without Start.
  return cJQRefPtr<cSceneDBAnimSystem_PredictiveMap>(new cSceneDBAnimSystem_PredictiveMap());
}

// Insertion goes to the head and eviction takes from the tail. The total may reach the budget but
// not pass it: 122 entries make 6100, the 123rd makes 6150, and dropping one brings it back to
// 6100.
TEST(AnimSystemCache, EntriesOfSize50PastTheBudgetEvictTheOldest) {
  auto service = NewService();
  EXPECT_EQ(service->GetCacheBudget(), 6144u);
  Entries entries = MakeEntries(123, 50);  // 123 * 50 = 6150 > 6144
  for (auto& e : entries) service->CacheEntry(e.get());
  EXPECT_EQ(service->GetCacheCount(), 122u);
  EXPECT_EQ(service->GetCacheTotal(), 6100u);
  EXPECT_FALSE(entries[0]->IsInAnyCacheList());
  // {1, 0} is the key of entries[0]: eviction must also take the key out of the resident map, or a
  // lookup would still find an entry that is in no list.
  EXPECT_FALSE(service->IsResident({1, 0}));
  EXPECT_EQ(entries[0]->GetRefCount(), 1u) << "the list's reference went with it";
  EXPECT_EQ(service->GetCacheHead(), entries[122].get());
  EXPECT_EQ(service->GetCacheTail(), entries[1].get());
  // One reference is the test's and one is the cache's.
  EXPECT_EQ(entries[5]->GetRefCount(), 2u);

  // Caching an entry again only moves it to the head.
  service->CacheEntry(entries[1].get());
  // The total does not change on such a move, so nothing is evicted. The old tail was entries[1]
  // itself, which makes entries[2] the new tail and checks the unlinking at that end.
  EXPECT_EQ(service->GetCacheHead(), entries[1].get());
  EXPECT_EQ(service->GetCacheTail(), entries[2].get());
  EXPECT_EQ(service->GetCacheCount(), 122u);
  EXPECT_EQ(entries[1]->GetRefCount(), 2u);

  // A smaller budget evicts from the tail.
  service->SetCacheBudget(500);
  // 500 / 50 leaves ten entries: entries[1], which was just moved to the head, and then
  // entries[122] down to entries[114].
  EXPECT_EQ(service->GetCacheCount(), 10u);
  EXPECT_EQ(service->GetCacheTail(), entries[114].get());
  service->ClearCache();
  EXPECT_EQ(service->GetCacheCount(), 0u);
  EXPECT_EQ(service->GetCacheHead(), nullptr);
  EXPECT_EQ(service->GetCacheTail(), nullptr);
  // Clearing must give back the reference of each entry that was still listed, without releasing a
  // second time those evicted earlier.
  for (auto& e : entries) EXPECT_EQ(e->GetRefCount(), 1u);
}

// Pinned entries have their own count and total, so their size does not weigh on the cache budget.
// An entry is in one list at most.
TEST(AnimSystemCache, PinnedEntriesLeaveTheCacheAndAreNeverEvicted) {
  auto service = NewService();
  cJQRefPtr<FakeEntry> pinned(new FakeEntry(1000, 4000));
  service->CacheEntry(pinned.get());
  service->PinEntry(pinned.get());
  EXPECT_TRUE(pinned->IsPinned());
  EXPECT_FALSE(pinned->IsInCache());
  EXPECT_EQ(service->GetCacheCount(), 0u);
  EXPECT_EQ(service->GetCacheTotal(), 0u);
  EXPECT_EQ(service->GetPinnedCount(), 1u);
  EXPECT_EQ(service->GetPinnedTotal(), 4000u);
  // Moving from the cache to the pinned list keeps the number of service references at one; a
  // count of 3 would mean the cache's reference was leaked on the way.
  EXPECT_EQ(pinned->GetRefCount(), 2u);
  service->PinEntry(pinned.get());  // pinned already: nothing
  service->CacheEntry(pinned.get());  // pinned: not cached
  EXPECT_EQ(service->GetPinnedCount(), 1u);
  EXPECT_EQ(service->GetCacheCount(), 0u);

  // 300 entries of 50 add up to 15000, well past the budget of 6144, so the cache evicts many
  // times while the pinned entry is held. Their keys run from 1 to 300 and do not collide with
  // 1000.
  Entries entries = MakeEntries(300, 50);
  for (auto& e : entries) service->CacheEntry(e.get());
  EXPECT_TRUE(pinned->IsPinned());
  cIAnimCacheEntry* found = nullptr;
  EXPECT_TRUE(service->FindEntry({1000, 0}, nullptr, &found));
  EXPECT_EQ(found, pinned.get());
  // FindEntry hands out a reference with the pointer. Without this release the count of 1 expected
  // at the end would be 2.
  found->Release();

  service->ClearPinned();
  EXPECT_EQ(service->GetPinnedCount(), 0u);
  EXPECT_FALSE(pinned->IsInAnyCacheList());
  // Nothing else reserves the key, so unpinning ends its residency too.
  EXPECT_FALSE(service->IsResident({1000, 0}));
  EXPECT_EQ(pinned->GetRefCount(), 1u);
}

// The return value tells whether the key is resident, while the out pointer tells whether a
// matching entry came with it. A reserved key, or a key whose entry has another name, gives true
// with a null pointer.
TEST(AnimSystemCache, FindEntryByKeyAndNameAndReservedKeys) {
  auto service = NewService();
  cJQRefPtr<FakeEntry> walk(new FakeEntry(7, 10, "a-walk_anim"));
  service->CacheEntry(walk.get());
  service->ReserveKey({8, 0});
  service->ReserveKey({7, 0});  // resident already: keeps its entry
  // `found` is the expected return value and `entry` says whether the out pointer should be
  // `walk`. A null name skips the name check, and names compare without regard to case. {7, 1}
  // shows that both words of the key count.
  struct sCase {
    sAnimKey key;
    const char* name;
    bool found;
    bool entry;
  } const cases[] = {
      {{7, 0}, nullptr, true, true},       {{7, 0}, "A-WALK_ANIM", true, true}, {{7, 0}, "a-walk_anim", true, true},
      {{7, 0}, "a-run_anim", true, false}, {{8, 0}, nullptr, true, false},      {{8, 0}, "x", true, false},
      {{9, 0}, nullptr, false, false},     {{7, 1}, nullptr, false, false},
  };
  for (const auto& c : cases) {
    // The pointer starts as a non-null junk value, so the comparison below fails if FindEntry
    // leaves it unwritten on a miss.
    cIAnimCacheEntry* out = reinterpret_cast<cIAnimCacheEntry*>(1);
    EXPECT_EQ(service->FindEntry(c.key, c.name, &out), c.found) << c.key.w0 << " " << (c.name ? c.name : "-");
    // FakeEntry has two bases, so the expected pointer is cast to the interface before the
    // comparison.
    EXPECT_EQ(out, c.entry ? static_cast<cIAnimCacheEntry*>(walk.get()) : nullptr);
    if (out) out->Release();
  }
  // The three successful lookups were each released in the loop, leaving the test's reference and
  // the cache's.
  EXPECT_EQ(walk->GetRefCount(), 2u);

  service->RemoveEntry(walk.get());
  // The out pointer may be null when only the answer is wanted; no reference is then handed to the
  // caller.
  EXPECT_FALSE(service->FindEntry({7, 0}, nullptr, nullptr));
  EXPECT_EQ(walk->GetRefCount(), 1u);
  // An entry in no list holds no reference of the service: removing it
  // again changes nothing.
  service->RemoveEntry(walk.get());
  EXPECT_EQ(walk->GetRefCount(), 1u);
  // Key 8 was reserved without an entry, and removing `walk` must not disturb it.
  EXPECT_TRUE(service->FindEntry({8, 0}, nullptr, nullptr));
}

// With sizes of 0 the list totals are 0 from the start. A clear that only evicted while the total
// was above 0 would leave these entries linked and their references held, so the counts must drive
// it.
TEST(AnimSystemCache, EntriesOfSizeZeroLeaveWhenTheListsAreCleared) {
  auto service = NewService();
  Entries entries = MakeEntries(3, 0);
  service->CacheEntry(entries[0].get());
  service->CacheEntry(entries[1].get());
  service->PinEntry(entries[2].get());
  service->ClearCache();
  service->ClearPinned();
  EXPECT_EQ(service->GetCacheCount(), 0u);
  EXPECT_EQ(service->GetPinnedCount(), 0u);
  for (auto& e : entries) EXPECT_EQ(e->GetRefCount(), 1u);
}

// Gives the first words of the eight prediction slots of {key, 0}, slot 0 being the most recently
// recorded value. Slots not filled read as 0.
std::vector<uint32> Slots(cSceneDBAnimSystem_PredictiveMap& s, uint32 key) {
  std::vector<uint32> out;
  for (const sAnimKey& v : s.GetPrediction({key, 0}).slots) out.push_back(v.w0);
  return out;
}

// A recorded value goes to slot 0. If it was already in one of slots 0 to 6 it moves up and only
// the slots before it shift; otherwise all shift, and a filled slot 7 is lost and counted as a
// drop.
TEST(AnimSystemPredictions, RecordAndDropSequences) {
  struct sCase {
    const char* what;
    // Values in the order they are recorded, oldest first; `slots` lists the result the other way
    // round, newest first.
    std::vector<uint32> values;
    std::vector<uint32> slots;
    // Slot 7 is not searched for a match. After 1 to 8 the value 1 sits there, and recording it
    // again counts a drop although it only returns to the front. The value 2 in slot 6 is matched,
    // so it moves up, 1 stays in slot 7 and nothing is dropped.
    uint32 drops;
  } const cases[] = {
      {"a b c", {1, 2, 3}, {3, 2, 1, 0, 0, 0, 0, 0}, 0},
      {"a b c a", {1, 2, 3, 1}, {1, 3, 2, 0, 0, 0, 0, 0}, 0},
      {"a a", {1, 1}, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"eight distinct", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, 0},
      {"a ninth pushes the oldest out", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2}, 1},
      {"a value only in slot 7 comes back with a drop", {1, 2, 3, 4, 5, 6, 7, 8, 1}, {1, 8, 7, 6, 5, 4, 3, 2}, 1},
      {"a value in slot 6 moves up", {1, 2, 3, 4, 5, 6, 7, 8, 2}, {2, 8, 7, 6, 5, 4, 3, 1}, 0},
  };
  for (const auto& c : cases) {
    auto service = NewService();
    // The second word is derived from the first, so the later check on slot 0 shows that both
    // words travel together.
    for (uint32 v : c.values) service->RecordPrediction({42, 0}, {v, 100 + v});
    EXPECT_EQ(Slots(*service, 42), c.slots) << c.what;
    EXPECT_EQ(service->GetDropCount(), c.drops) << c.what;
    // Each call counts as a record, including repeats that only move a value.
    EXPECT_EQ(service->GetRecordCount(), c.values.size()) << c.what;
    EXPECT_EQ(service->GetPrediction({42, 0}).slots[0].w1, 100 + c.values.back()) << c.what;
  }
  // Equality compares both words.
  auto service = NewService();
  service->RecordPrediction({1, 0}, {5, 1});
  service->RecordPrediction({1, 0}, {5, 2});
  // {5, 1} was pushed to slot 1 by {5, 2} instead of being replaced, because the two values differ
  // in the second word.
  EXPECT_EQ(service->GetPrediction({1, 0}).slots[1].w1, 1u);
  service->ResetPredictionCounters();
  EXPECT_EQ(service->GetRecordCount(), 0u);
  service->ForgetPrediction({1, 0});
  EXPECT_EQ(service->GetPredictionKeyCount(), 0u);
  // Asking for a key that is no longer there gives eight empty slots.
  EXPECT_EQ(Slots(*service, 1), std::vector<uint32>(8, 0));
}

// Bucket n - 1 counts the keys whose first n slots are filled, and the return value is the number
// of keys counted.
TEST(AnimSystemPredictions, HistogramCountsLeadingFilledSlots) {
  auto service = NewService();
  // Records n distinct values with non-zero first words, so exactly n leading slots are filled for
  // n up to 8.
  auto fill = [&](uint32 key, uint32 n) {
    for (uint32 v = 1; v <= n; ++v) service->RecordPrediction({key, 0}, {v, 0});
  };
  fill(1, 1);
  fill(2, 3);
  fill(3, 3);
  fill(4, 8);
  service->RecordPrediction({5, 0}, {0, 9});  // an empty first slot counts nothing
  uint32 histogram[8];
  // Five keys were recorded but only four count: {0, 9} is treated as an empty slot because its
  // first word is 0, whatever the second one holds.
  EXPECT_EQ(service->GetPredictionHistogram(histogram), 4u);
  // One key with one value, two keys with three and one key with eight land in buckets 0, 2 and 7.
  const uint32 expected[8] = {1, 0, 2, 0, 0, 0, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(histogram[i], expected[i]) << i;
}

// A map grows when it would hold more keys than buckets: 53 keys still fit in 53 buckets, and the
// 54th moves it to 97. The prediction map and the resident map grow separately.
TEST(AnimSystemPredictions, MapsGrowThroughThePrimeSequence) {
  auto service = NewService();
  EXPECT_EQ(service->GetPredictionBucketCount(), 53u);
  EXPECT_EQ(service->GetResidentBucketCount(), 53u);
  // These 53 keys fill the map to its limit, with {0, 0} accepted as a key like the others.
  for (uint32 k = 0; k < 53; ++k) service->RecordPrediction({k, k}, {1, 0});
  EXPECT_EQ(service->GetPredictionBucketCount(), 53u);
  service->RecordPrediction({1000, 0}, {1, 0});
  EXPECT_EQ(service->GetPredictionBucketCount(), 97u);
  // The same growth for the resident map, through reserved keys that have no entry. The second
  // word is 7 in all of them, and {99, 7} is the 54th key.
  for (uint32 k = 0; k < 53; ++k) service->ReserveKey({k, 7});
  service->ReserveKey({99, 7});
  EXPECT_EQ(service->GetResidentBucketCount(), 97u);
  // 53 keys plus {1000, 0}; reserving resident keys added nothing to the predictions.
  EXPECT_EQ(service->GetPredictionKeyCount(), 54u);
}

// Copies the saved bytes into a string, so they outlive the stream and can be cut, compared or
// loaded again.
std::string Saved(cSceneDBAnimSystem_PredictiveMap& service) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(service.SavePredictiveMap(stream->Out()));
  return std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
}

// The result is returned and not checked here, because the tests on damaged streams expect it to
// be false.
bool Load(cSceneDBAnimSystem_PredictiveMap& service, const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  stream->WriteBytes(bytes.data(), uint32(bytes.size()));
  return service.LoadPredictiveMap(stream->In());
}

// Keys get from one to eight values, so partly and completely filled records are both covered. No
// key gets a ninth value, which keeps the drop count at 0 in the source as well.
TEST(AnimSystemPredictions, SaveAndLoadGiveTheSameRecordsInTheSameSlotOrder) {
  auto service = NewService();
  for (uint32 k = 1; k <= 60; ++k)
    for (uint32 v = 1; v <= 1 + k % 8; ++v) service->RecordPrediction({k, k * 3}, {v * 7, v});
  const std::string bytes = Saved(*service);
  EXPECT_EQ(bytes.substr(0, 8), Bytes().u32(0x8CC0A14B).u32(2).b);
  // Tag and version take 8 bytes, the 32-character class name 33 with its extra byte, and the key
  // and slot counts 8. Each of the 60 records is an 8-byte key and eight slots of 8 bytes: 49 + 60
  // * 72 = 4369.
  EXPECT_EQ(bytes.size(), 8 + 1 + 32 + 8 + 60 * (8 + 64u));

  auto loaded = NewService();
  ASSERT_TRUE(Load(*loaded, bytes));
  EXPECT_EQ(loaded->GetPredictionKeyCount(), 60u);
  for (uint32 k = 1; k <= 60; ++k) {
    for (uint32 s = 0; s < 8; ++s) {
      // Comparing slot by slot catches a load that keeps the values but reverses their order,
      // which would turn the oldest prediction into the newest.
      EXPECT_EQ(loaded->GetPrediction({k, k * 3}).slots[s], service->GetPrediction({k, k * 3}).slots[s])
          << k << " slot " << s;
    }
  }
  EXPECT_EQ(loaded->GetDropCount(), 0u);
}

// Builds the part of the stream before the records. The counts are signed so that tests can pass
// negative ones; the casts keep their bit patterns.
std::string MapHeader(uint32 tag, uint32 version, sint32 keys, sint32 slots) {
  return Bytes().u32(tag).u32(version).str("cSceneDBAnimSystem_PredictiveMap").u32(uint32(keys)).u32(uint32(slots)).b;
}

// Version 1 is accepted without error, yet its records are not taken over. The caller sees true
// and an unchanged map.
TEST(AnimSystemPredictions, AVersion1MapLoadsNothing) {
  auto service = NewService();
  Bytes v1;
  // Two records of eight slots are announced. Here a key and a slot are one word each, so a record
  // takes 36 bytes and not the 72 of version 2.
  v1.b = MapHeader(0x8CC0A14B, 1, 2, 8);
  for (int r = 0; r < 2; ++r) {
    v1.u32(77);
    for (int s = 0; s < 8; ++s) v1.u32(uint32(s + 1));
  }
  EXPECT_TRUE(Load(*service, v1.b));
  EXPECT_EQ(service->GetPredictionKeyCount(), 0u);
  EXPECT_EQ(service->GetRecordCount(), 0u);
  // Cut short, even a version 1 map is refused.
  EXPECT_FALSE(Load(*service, v1.b.substr(0, v1.b.size() - 1)));
}

// A refused load must change neither records nor counters, so the stream has to be checked before
// the map is touched. One service takes all the bad streams in turn, and damage from any of them
// would show in a later check.
TEST(AnimSystemPredictions, DamagedStreamsAreRefusedAndLeaveTheMapAsItWas) {
  auto source = NewService();
  for (uint32 k = 1; k <= 3; ++k)
    for (uint32 v = 1; v <= 4; ++v) source->RecordPrediction({k, 0}, {v, 0});
  const std::string good = Saved(*source);

  auto service = NewService();
  // The record that must survive. Its key is not in `good`, so it can also be told apart after the
  // final, successful load.
  service->RecordPrediction({500, 0}, {9, 9});
  auto untouched = [&](const std::string& what) {
    EXPECT_EQ(service->GetPredictionKeyCount(), 1u) << what;
    EXPECT_EQ(service->GetRecordCount(), 1u) << what;
    EXPECT_EQ(service->GetPrediction({500, 0}).slots[0], (sAnimKey{9, 9})) << what;
  };
  // Tries each proper prefix, from the empty stream to one byte short of the whole.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(Load(*service, good.substr(0, cut))) << cut;
    untouched("cut at " + std::to_string(cut));
  }
  // These headers are well formed up to the field under test. The case with nine slots also
  // carries the full 8 + 72 bytes of its record, so it can only be refused for its slot count and
  // not for missing bytes. 0x7FFFFFFF keys of 72 bytes give a size that does not fit in 32 bits,
  // where a product computed in 32 bits would wrap.
  struct sCase {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"wrong tag", MapHeader(0x8CC0A14C, 2, 0, 8)},
      {"negative key count", MapHeader(0x8CC0A14B, 2, -1, 8)},
      {"negative slot count", MapHeader(0x8CC0A14B, 2, 1, -8) + Bytes().u32(1).u32(0).b},
      {"more slots than a record holds", MapHeader(0x8CC0A14B, 2, 1, 9) + std::string(8 + 72, '\1')},
      {"more keys than four gigabytes", MapHeader(0x8CC0A14B, 2, 0x7FFFFFFF, 8)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(*service, c.bytes)) << c.what;
    untouched(c.what);
  }
  ASSERT_TRUE(Load(*service, good));
  // Loading adds to what is there: the three keys of the stream join {500, 0}.
  EXPECT_EQ(service->GetPredictionKeyCount(), 4u);
}

// A shared object that counts the stop calls it gets and reports a user count. It does not keep
// that count itself; FakeUser::SetSharedLink does.
class FakeShared final : public cJQUnknown, public cIAnimSharedObject {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void OnAnimSystemStop() override { ++stops; }
  uint32 GetUserCount() override { return users; }
  // The number of FakeUser links pointing here, public so that FakeUser can change it. It is
  // separate from the reference count.
  uint32 users = 0;
  int stops = 0;
};

class FakeUser final : public cJQUnknown, public cIAnimSystemUser {
 public:
  explicit FakeUser(uint32 id) : mnId(id) {}
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  // Leaves the old object before joining the new one, so setting the same link again keeps the
  // count right, and null only unlinks. The cast requires every object passed in to be a
  // FakeShared.
  void SetSharedLink(cIAnimSharedObject* shared) override {
    if (link) --link->users;
    link = static_cast<FakeShared*>(shared);
    if (link) ++link->users;
  }
  void OnAnimSystemStop() override { ++stops; }
  uint32 GetUserId() override { return mnId; }
  cIAnimSharedObject* GetSharedLink() override { return link; }
  // A plain pointer without a reference: the test's cJQRefPtr must keep the shared object alive
  // while it is linked.
  FakeShared* link = nullptr;
  int stops = 0;

 private:
  uint32 mnId;
};

// RemoveUser takes an index and a flag that says whether to clear the user's link. Later users
// move down by one, which is why index 0 names a, then b, then c. A shared object goes when the
// removed user was the last one linked to it.
TEST(AnimSystemLists, RemovingUsersDropsSharedObjectsNoUserLinksTo) {
  auto service = NewService();
  cJQRefPtr<FakeShared> shared(new FakeShared()), other(new FakeShared());
  cJQRefPtr<FakeUser> a(new FakeUser(10)), b(new FakeUser(20)), c(new FakeUser(30));
  a->SetSharedLink(shared.get());
  b->SetSharedLink(shared.get());
  service->AddShared(shared.get());
  service->AddShared(other.get());
  for (FakeUser* u : {a.get(), b.get(), c.get()}) service->AddUser(u);
  EXPECT_EQ(service->GetUserCount(), 3u);
  EXPECT_EQ(service->FindUserById(20), b.get());
  EXPECT_EQ(service->FindUserById(99), nullptr);
  // Both Find calls return the position in order of adding, and -1 when the object is not listed.
  EXPECT_EQ(service->FindUser(c.get()), 2);
  EXPECT_EQ(service->FindShared(other.get()), 1);

  service->RemoveUser(0, true);  // a: b still links to the shared object
  EXPECT_EQ(a->link, nullptr);
  // `other` has no users at this point and still stays: removing a user does not sweep out shared
  // objects that user was not linked to.
  EXPECT_EQ(service->GetSharedCount(), 2u);
  service->RemoveUser(0, false);  // b: the link stays
  EXPECT_EQ(b->link, shared.get());
  EXPECT_EQ(service->GetSharedCount(), 2u);
  // The link is cleared directly on the user, which is no longer in the service, so the service
  // has no occasion to drop `shared` although its user count falls to 0.
  b->SetSharedLink(nullptr);
  c->SetSharedLink(other.get());
  service->RemoveUser(0, true);  // c: the last user of `other`
  EXPECT_EQ(service->GetSharedCount(), 1u);
  EXPECT_EQ(service->FindShared(other.get()), -1);
  EXPECT_EQ(service->GetShared(0), shared.get());
  // The removed objects are back to the test's reference alone; `shared` is still listed and keeps
  // the service's as well.
  for (auto* o : {static_cast<cJQUnknown*>(a.get()), static_cast<cJQUnknown*>(b.get()),
                  static_cast<cJQUnknown*>(c.get()), static_cast<cJQUnknown*>(other.get())})
    EXPECT_EQ(o->GetRefCount(), 1u);
  EXPECT_EQ(shared->GetRefCount(), 2u);
}

// Fills each kind of storage the service has, then checks that Stop empties them all and gives
// back the references. The order in which Stop works decides which shared objects get the stop
// call.
TEST(AnimSystemLists, StopTellsAndDropsEverything) {
  auto service = NewService();
  cJQRefPtr<FakeShared> shared(new FakeShared()), unlinked(new FakeShared());
  cJQRefPtr<FakeUser> user(new FakeUser(1));
  user->SetSharedLink(shared.get());
  service->AddShared(shared.get());
  service->AddShared(unlinked.get());
  service->AddUser(user.get());
  Entries entries = MakeEntries(2, 10);
  service->CacheEntry(entries[0].get());
  service->PinEntry(entries[1].get());
  service->RecordPrediction({1, 1}, {2, 2});
  EXPECT_TRUE(service->Stop());
  // Users are told and removed first: a shared object whose last user goes
  // leaves with it, untold; the others are told before they go.
  EXPECT_EQ(user->stops, 1);
  EXPECT_EQ(shared->stops, 0);
  EXPECT_EQ(unlinked->stops, 1);
  EXPECT_EQ(user->link, nullptr);
  // The counts are unsigned, so a sum of 0 shows that both lists are empty.
  EXPECT_EQ(service->GetUserCount() + service->GetSharedCount(), 0u);
  EXPECT_EQ(service->GetCacheCount() + service->GetPinnedCount() + service->GetPredictionKeyCount(), 0u);
  // The test holds one reference to each of the five objects, so a sum of 5 means the service
  // holds none.
  EXPECT_EQ(user->GetRefCount() + shared->GetRefCount() + unlinked->GetRefCount() + entries[0]->GetRefCount() +
                entries[1]->GetRefCount(),
            5u);
}

// The noise object comes from the module's COM director. With the director reset, GetNoise has to
// return null without failing, and Stop has to succeed on a service that was not started.
TEST(AnimSystemService, WithoutTheComponentFrameworkThereIsNoNoise) {
  JQResetModuleCOMDirector();
  auto service = NewService();
  EXPECT_EQ(service->GetNoise(), nullptr);
  EXPECT_TRUE(service->Stop());
}

TEST(AnimSystemService, RandomNumbersAndTheRotationOpsWord) {
  auto service = NewService();
  for (int i = 0; i < 1000; ++i) {
    const float64 f = service->NextRandomFloat();
    // The range is half open: 0 may come up, 1 may not.
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
  EXPECT_NE(service->NextRandom(), service->NextRandom());
  service->SetChannelTypeMode(3);
  // The mode is not kept in this service alone: it reaches the channel ops object obtained through
  // Instance().
  EXPECT_EQ(cChannelValueOpsQ::Instance()->GetModeWord(), 3u);
  // Puts the shared mode word back to 0, since the ops object outlives this service and later
  // tests in the process would see the 3.
  service->SetChannelTypeMode(0);
}

TEST_F(AnimFrameworkTest, StartedServiceRegistersTheFourTypesWithTheSceneGraphsFactory) {
  cSceneDBAnimSystem_PredictiveMap* service = AnimSystem();
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->IsRunning());
  EXPECT_EQ(service->GetPriority(), 199999);
  EXPECT_EQ(service->GetTickPriority(), 199999);
  // The service must answer for its class id, its own interface and the general service interface.
  // Each successful query adds a reference, which is released at once.
  for (uint32 iid : {kClsidAnimSystem, kIIDAnimSystem, kIIDJQSystemService}) {
    void* p = nullptr;
    EXPECT_TRUE(service->QueryInterface(iid, &p)) << std::hex << iid;
    if (p) static_cast<cIJQUnknown*>(p)->Release();
  }
  // The resource manager must map each animation type to the class registry. The cast makes both
  // sides the same interface pointer, and the reference that comes with the lookup is given back.
  for (uint32 type : kAnimResourceTypes) {
    cIJQPersistResourceFactory* factory = nullptr;
    ASSERT_TRUE(mManager->GetFactoryForType(type, &factory)) << std::hex << type;
    EXPECT_EQ(factory, static_cast<cIJQPersistResourceFactory*>(cSGClassRegistry::Instance()));
    factory->Release();
  }
}

TEST_F(AnimFrameworkTest, NoiseIsMadeOnceThroughTheComponentFramework) {
  cSceneDBAnimSystem_PredictiveMap* service = AnimSystem();
  ASSERT_NE(service, nullptr);
  cIGradientNoise* noise = service->GetNoise();
  ASSERT_NE(noise, nullptr);
  // The second call returns the same object, so callers may ask repeatedly without creating more.
  EXPECT_EQ(service->GetNoise(), noise);
  EXPECT_TRUE(noise->SupportsDimensions(1));
  // The hair controller's wind: smooth, of about the given amplitude.
  float32 previous = noise->Fractal1Lattice(3, 0.0f, 2.0f, 0.5f, 5);
  for (int i = 1; i <= 100; ++i) {
    // The samples are 1/101 apart and stay below 1. The limits are loose: magnitude under 8 and
    // less than 1 between neighbours, enough to catch jumps without fixing exact values.
    const float32 v = noise->Fractal1Lattice(3, float32(i) / 101.0f, 2.0f, 0.5f, 5);
    EXPECT_LT(std::fabs(v), 8.0f);
    EXPECT_LT(std::fabs(v - previous), 1.0f) << i;
    previous = v;
  }
}

// The cache and the pinned list as the test understands them: the cache is
// most recent first and loses its oldest while its sizes add up past the
// budget; pinning takes an entry out of the cache for good; stopping the
// service empties both. Seeded lives compare the service's lists, totals,
// resident keys and the references the lists hold with the model, across
// stops and restarts.
TEST(AnimSystemCache, SeededLivesAcrossStopsFollowTheModel) {
  // Entries are represented by their index in `entries`. 0x1800 is 6144, the budget a new service
  // starts with.
  struct sModel {
    std::vector<int> cache, pinned;  // head first
    uint32 budget = 0x1800;
  };
  // The sizes cover the edges: 0 does not change a total, 6144 fills the starting budget exactly,
  // and 7000 exceeds it, so caching such an entry evicts all others and then the entry itself.
  const uint32 kSizes[] = {0, 1, 50, 700, 2000, 6144, 7000};
  for (uint32 seed : {5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    // Each seed fixes the sequence of sizes and operations, so the seed and step in a failure
    // message are enough to replay it.
    std::mt19937 rng(seed);
    auto service = NewService();
    Entries entries;
    for (uint32 i = 0; i < 24; ++i)
      entries.emplace_back(new FakeEntry(100 + i, kSizes[rng() % std::size(kSizes)], "e"));
    sModel m;
    auto erase = [](std::vector<int>& v, int id) { v.erase(std::remove(v.begin(), v.end(), id), v.end()); };
    auto has = [](const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); };
    auto total = [&](const std::vector<int>& v) {
      uint32 t = 0;
      for (int id : v) t += entries[id]->GetCacheSize();
      return t;
    };
    // Runs after each change that can raise the total or lower the budget. Zero-sized entries at
    // the tail go too when they stand in front of the one that has to leave.
    auto evict = [&] {
      while (total(m.cache) > m.budget && !m.cache.empty()) m.cache.pop_back();
    };
    for (int step = 0; step < 3000; ++step) {
      const int id = int(rng() % entries.size());
      FakeEntry* e = entries[id].get();
      // Caching gets five of the twelve outcomes so that the lists stay filled; pinning, removing,
      // budget changes, clears, restarts and lookups share the others.
      switch (rng() % 12) {
        case 0: case 1: case 2: case 3: case 4:
          service->CacheEntry(e);
          if (has(m.pinned, id)) break;
          // Already cached: the entry moves to the head and no eviction follows, because the total
          // is the same as before and was within the budget.
          if (has(m.cache, id)) {
            erase(m.cache, id);
            m.cache.insert(m.cache.begin(), id);
            break;
          }
          m.cache.insert(m.cache.begin(), id);
          evict();
          break;
        case 5:
          service->PinEntry(e);
          if (has(m.pinned, id)) break;
          // Removing an id that is not in the cache does nothing, so this covers both a cached and
          // an unlisted entry.
          erase(m.cache, id);
          m.pinned.insert(m.pinned.begin(), id);
          break;
        case 6: case 7:
          // The service finds out by itself which list the entry is in. The model erases from
          // both, as an id is in one of them at most.
          service->RemoveEntry(e);
          erase(m.cache, id);
          erase(m.pinned, id);
          break;
        case 8:
          // Budgets run from 0 to 21000. With a budget of 0 only entries of size 0 can stay
          // cached.
          m.budget = kSizes[rng() % std::size(kSizes)] * (1 + rng() % 3);
          service->SetCacheBudget(m.budget);
          evict();
          break;
        case 9:
          if (rng() % 2) {
            service->ClearCache();
            m.cache.clear();
          } else {
            service->ClearPinned();
            m.pinned.clear();
          }
          break;
        case 10:
          // Happens in about one step out of 48, or some sixty times in a life of 3000 steps.
          if (rng() % 4 == 0) {
            // Stopped and started again: nothing resident is left over.
            ASSERT_TRUE(service->Stop());
            ASSERT_TRUE(service->Start());
            // Only the lists are cleared in the model. The budget stays as it was last set, so the
            // service must keep its budget across a stop and start.
            m.cache.clear();
            m.pinned.clear();
          }
          break;
        default: {
          cIAnimCacheEntry* found = nullptr;
          const bool resident = has(m.cache, id) || has(m.pinned, id);
          // The entries are named "e", so looking for "E" exercises the comparison without regard
          // to case.
          ASSERT_EQ(service->FindEntry(e->GetCacheKey(), "E", &found), resident) << step;
          EXPECT_EQ(found, resident ? static_cast<cIAnimCacheEntry*>(e) : nullptr);
          if (found) found->Release();
        }
      }
      // The lists, walked from the head, their totals and counts, each
      // entry's state and the one reference a list holds on each member.
      std::vector<int> walked;
      // Keys start at 100, so subtracting 100 gives the index again. The size limit ends the walk
      // if broken links form a loop, and the comparison below then fails instead of hanging the
      // test.
      for (cIAnimCacheEntry* at = service->GetCacheHead(); at && walked.size() <= entries.size(); at = at->GetCacheNext())
        walked.push_back(int(static_cast<FakeEntry*>(at)->GetCacheKey().w0 - 100));
      ASSERT_EQ(walked, m.cache) << "step " << step;
      ASSERT_EQ(service->GetCacheTail(),
                m.cache.empty() ? nullptr : static_cast<cIAnimCacheEntry*>(entries[m.cache.back()].get()));
      ASSERT_EQ(service->GetCacheTotal(), total(m.cache));
      ASSERT_EQ(service->GetCacheCount(), m.cache.size());
      ASSERT_EQ(service->GetPinnedTotal(), total(m.pinned));
      ASSERT_EQ(service->GetPinnedCount(), m.pinned.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        const bool cached = has(m.cache, int(i)), pinned = has(m.pinned, int(i));
        ASSERT_EQ(entries[i]->IsInCache(), cached) << "step " << step << " entry " << i;
        ASSERT_EQ(entries[i]->IsPinned(), pinned);
        ASSERT_EQ(service->IsResident(entries[i]->GetCacheKey()), cached || pinned);
        // The boolean adds 1 for a listed entry: 2 references when cached or pinned, 1 otherwise.
        ASSERT_EQ(entries[i]->GetRefCount(), 1u + (cached || pinned)) << "step " << step << " entry " << i;
      }
    }
    service->Stop();
    for (auto& e : entries) EXPECT_EQ(e->GetRefCount(), 1u);
  }
}

// The service's own life in the framework: stopped and started again it is
// the same running service, answers its tick and idle with nothing to do,
// and keeps nothing of what it held before the stop.
TEST_F(AnimFrameworkTest, StoppedAndStartedAgainTheServiceKeepsNoStaleState) {
  cSceneDBAnimSystem_PredictiveMap* service = AnimSystem();
  ASSERT_NE(service, nullptr);
  // Each round starts with a running, empty service, fills it, stops it and starts it again, so
  // the next round's opening checks test the restart of the one before.
  for (int life = 0; life < 3; ++life) {
    SCOPED_TRACE(life);
    ASSERT_TRUE(service->IsRunning());
    EXPECT_TRUE(service->Tick(1));
    EXPECT_TRUE(service->Idle(1));
    cIGradientNoise* noise = service->GetNoise();
    ASSERT_NE(noise, nullptr);
    cJQRefPtr<FakeEntry> cached(new FakeEntry(1, 10)), pinned(new FakeEntry(2, 10));
    cJQRefPtr<FakeUser> user(new FakeUser(7));
    cJQRefPtr<FakeShared> shared(new FakeShared());
    // Checked before anything is added; from the second round on it shows that the previous life
    // left nothing behind.
    EXPECT_EQ(service->GetCacheCount() + service->GetPinnedCount() + service->GetPredictionKeyCount() +
                  service->GetUserCount() + service->GetSharedCount(),
              0u);
    service->CacheEntry(cached.get());
    service->PinEntry(pinned.get());
    service->RecordPrediction({3, 3}, {4, 4});
    service->AddUser(user.get());
    service->AddShared(shared.get());

    ASSERT_TRUE(mFrameWork.StopSystemBand());
    EXPECT_FALSE(service->IsRunning());
    // Four objects with the test's one reference each.
    EXPECT_EQ(cached->GetRefCount() + pinned->GetRefCount() + user->GetRefCount() + shared->GetRefCount(), 4u);
    EXPECT_FALSE(service->FindEntry({1, 0}, nullptr, nullptr));
    // The prediction recorded before the stop is gone, and asking for its key while stopped still
    // gives empty slots.
    EXPECT_EQ(service->GetPrediction({3, 3}).slots[0], sAnimKey{});
    ASSERT_TRUE(mFrameWork.StartSystemBand());
    // Starting the band again must bring back the same object, because `service` is used through
    // the next round without a new lookup.
    EXPECT_EQ(AnimSystem(), service);
  }
}

}  // namespace
