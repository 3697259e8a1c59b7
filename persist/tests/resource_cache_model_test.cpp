// The resource caches driven by seeded sequences through their interface and
// compared after every step with a plain model that also follows who holds
// each resource: the test, the cache, and other resources (a resource may
// hold another cached one, as a material holds its textures, and lets go of
// it when it is destroyed). Besides the cached keys, their generations, the
// entry count and the cache's clock, the model predicts which resources each
// step destroys and in which order: purges drop the least recently used
// entries of each list first, continue where a bounded walk stopped, and see
// a resource freed by an entry dropped earlier in the same walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "persist/JQResourceCache.h"
#include "persist/KVKeyFilters.h"

namespace resource_cache_model {

// A resource that records its end in a shared log and may hold another
// resource until then.
class cHeld final : public cJQPersistResource {
 public:
  cHeld(std::vector<int>* ends, int id, cJQPersistResource* holds) : mpEnds(ends), mnId(id), mpHolds(holds) {
    if (mpHolds) mpHolds->AddRef();
  }
  ~cHeld() override {
    mpEnds->push_back(mnId);
    if (mpHolds) mpHolds->Release();
  }

 private:
  std::vector<int>* mpEnds;
  int mnId;
  cJQPersistResource* mpHolds;
};

cJQResourceKey Key(uint32 i) { return cJQResourceKey{0x7700 + (i % 2), 3, i, 0}; }

struct sModel {
  static constexpr uint32 kProfiles[3][10] = {
      {1, 100, 1, 2, 4, 8, 3, 10, 25, 0xFFFFFFFF},
      {30, 100, 1, 2, 3, 4, 60, 30, 30, 0xFFFFFFFF},
      {1, 100, 4, 4, 4, 4, 6, 3, 4, 0xFFFFFFFF},
  };
  struct sResource {
    bool alive = true;
    uint32 cacheRefs = 0, outside = 0, holders = 0;
    int holds = -1;  // the resource this one holds, or -1
    uint32 Count() const { return cacheRefs + outside + holders; }
  };
  struct sEntry {
    int resource;
    uint32 generation = 0, survivals = 0, lastUsed = 0;
    bool inUse = true;
  };
  std::vector<sResource> resources;
  std::map<uint32, sEntry> entries;  // by key number
  std::list<uint32> lists[4];        // least recently used first
  uint32 pass = 0, minEntries = 0, profile = 0;
  uint32 listPasses[4] = {};
  std::vector<int> ends;  // resources destroyed, in order

  // One reference less; a resource that nobody holds any more ends and lets
  // go of the one it holds.
  void Unref(int r, uint32 sResource::*from) {
    sResource& res = resources[r];
    --(res.*from);
    if (res.Count() != 0) return;
    res.alive = false;
    ends.push_back(r);
    if (res.holds >= 0) Unref(res.holds, &sResource::holders);
  }
  int NewResource(int holds) {
    resources.push_back({});
    resources.back().outside = 1;
    resources.back().holds = holds;
    if (holds >= 0) ++resources[holds].holders;
    return int(resources.size()) - 1;
  }
  bool Add(uint32 k, int r) {
    if (entries.count(k)) return false;
    ++resources[r].cacheRefs;
    entries[k] = sEntry{r, 0, 0, pass, true};
    lists[0].push_back(k);
    return true;
  }
  int Find(uint32 k) {
    auto it = entries.find(k);
    if (it == entries.end()) return -1;
    it->second.lastUsed = pass;
    it->second.inUse = true;
    auto& list = lists[it->second.generation];
    list.splice(list.end(), list, std::find(list.begin(), list.end(), k));
    return it->second.resource;
  }
  void Drop(uint32 k) {
    const sEntry e = entries[k];
    entries.erase(k);
    lists[e.generation].remove(k);
    Unref(e.resource, &sResource::cacheRefs);
  }
  bool Remove(uint32 k) {
    if (!entries.count(k)) return false;
    Drop(k);
    return true;
  }
  bool Purge(uint32 listCount, bool force, uint32 perList) {
    if (!force && entries.size() <= minEntries) return false;
    const uint32* p = kProfiles[profile];
    bool any = false;
    for (uint32 i = 0; i < std::min<uint32>(listCount, 4); ++i) {
      std::list<uint32>& list = lists[i];
      auto it = list.begin();
      uint32 examined = 0;
      for (; it != list.end() && examined < perList; ++examined) {
        const uint32 k = *it++;
        sEntry& e = entries[k];
        const uint32 count = resources[e.resource].Count();
        if (count > 1) {
          e.inUse = true;
        } else if (e.inUse) {
          e.inUse = false;
          e.lastUsed = pass;
        }
        if (count <= 1 && (force || pass - e.lastUsed > p[0])) {
          Drop(k);
          any = true;
          if (!force && entries.size() == minEntries) {
            ++pass;
            return true;
          }
        } else if (i < 3 && ++e.survivals >= (p[6 + i] & 0xFF)) {
          e.generation = i + 1;
          e.survivals = 0;
          list.remove(k);
          lists[i + 1].push_back(k);
        }
      }
      if (it != list.end() && examined >= perList) {
        // The examined entries (those still in the list) go behind the rest.
        std::list<uint32> front;
        front.splice(front.end(), list, list.begin(), it);
        list.splice(list.end(), front);
      }
    }
    ++pass;
    return any;
  }
  void IdlePurge(bool includeList1) {
    uint32 i = 0;
    for (; i < 4; ++i) {
      ++listPasses[i];
      if (listPasses[i] < kProfiles[profile][2 + i] && !(i == 0 && includeList1)) break;
      listPasses[i] = 0;
    }
    Purge(i + 1, false, kProfiles[profile][1]);
  }
  bool PurgeRepeatedly() {
    ++pass;
    const bool first = Purge(4, true, 0xFFFFFFFF);
    for (int round = 1, last = first; round < 8 && last; ++round) last = Purge(4, true, 0xFFFFFFFF);
    return first;
  }
  void ReleaseAll() {
    for (auto& list : lists) {
      for (uint32 k : list) Unref(entries[k].resource, &sResource::cacheRefs);
      list.clear();
    }
    entries.clear();
  }
};

std::string Text(const std::vector<int>& v) {
  std::string s;
  for (int i : v) s += std::to_string(i) + " ";
  return s;
}

// Adds a new resource under key `k` to the cache and the model, sometimes
// holding the resource of another key; two times in three the test lets go
// of its own reference at once.
template <class Cache, class Pick>
void AddNewResource(sModel& model, std::vector<cHeld*>& real, std::vector<int>& ends, Cache* cache, uint32 k,
                    Pick& pick) {
  int holds = -1;
  if (pick(3) == 0) {
    auto other = model.entries.find(pick(16));
    if (other != model.entries.end()) holds = other->second.resource;
  }
  const int r = model.NewResource(holds);
  real.push_back(new cHeld(&ends, r, holds >= 0 ? real[holds] : nullptr));
  real[r]->AddRef();
  ASSERT_EQ(cache->Add(Key(k), real[r]), model.Add(k, r));
  if (pick(3) != 0) {
    real[r]->Release();
    model.Unref(r, &sModel::sResource::outside);
  }
}

// Lets go of one of the test's own references, picked among the live
// resources it holds; false when it holds none.
template <class Pick>
bool LetGoOfOne(sModel& model, const std::vector<cHeld*>& real, Pick& pick) {
  std::vector<int> held;
  for (size_t r = 0; r < model.resources.size(); ++r)
    if (model.resources[r].alive && model.resources[r].outside) held.push_back(int(r));
  if (held.empty()) return false;
  const int r = held[pick(uint32(held.size()))];
  real[r]->Release();
  model.Unref(r, &sModel::sResource::outside);
  return true;
}

// Every resource the model has alive holds as many references as it counts.
void ExpectCountsOfModel(const sModel& model, const std::vector<cHeld*>& real) {
  for (size_t r = 0; r < model.resources.size(); ++r) {
    if (!model.resources[r].alive) continue;
    ASSERT_EQ(real[r]->GetRefCount(), model.resources[r].Count()) << r;
  }
}

// Lets go of the test's own references and of the cache; every resource the
// model still has alive must then have ended.
template <class Cache>
void ReleaseAllAndExpectEnds(sModel& model, const std::vector<cHeld*>& real, std::vector<int>& ends,
                             cJQRefPtr<Cache>& cache) {
  for (size_t r = 0; r < model.resources.size(); ++r)
    while (model.resources[r].alive && model.resources[r].outside) {
      real[r]->Release();
      model.Unref(int(r), &sModel::sResource::outside);
    }
  ends.clear();
  cache.Clear();
  for (size_t r = 0; r < model.resources.size(); ++r) {
    if (!model.resources[r].alive) continue;
    EXPECT_NE(std::find(ends.begin(), ends.end(), int(r)), ends.end()) << r;
  }
}

TEST(ResourceCacheModel, GenerationalCacheDropsInTheModelsOrder) {
  for (uint32 seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 40503u);
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    std::vector<int> ends;
    std::vector<cHeld*> real;  // by model resource number
    sModel model;
    cJQRefPtr<cJQResourceCache> cache(new cJQResourceCache());
    EXPECT_TRUE(cache->GetAutoPurge()) << "on from the start";
    bool autoPurge = true;
    for (int step = 0; step < 6000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      ends.clear();
      model.ends.clear();
      const uint32 op = pick(100), k = pick(16);
      std::string what;
      if (op < 22) {
        what = "add";
        ASSERT_NO_FATAL_FAILURE(AddNewResource(model, real, ends, cache.get(), k, pick));
      } else if (op < 36) {
        cJQPersistResource* out = nullptr;
        const bool take = pick(2) == 0;
        what = "find";
        const bool found = take ? cache->Find(Key(k), &out) : cache->Lookup(Key(k), &out);
        const int r = model.Find(k);
        ASSERT_EQ(found, r >= 0);
        if (found) {
          ASSERT_EQ(out, static_cast<cJQPersistResource*>(real[r]));
          if (take) ++model.resources[r].outside;
        }
      } else if (op < 50) {
        // The test lets go of one of its references, cached or not.
        if (LetGoOfOne(model, real, pick)) what = "let go";
      } else if (op < 56) {
        what = "remove";
        ASSERT_EQ(cache->Remove(Key(k)), model.Remove(k));
      } else if (op < 74) {
        const uint32 per[] = {0, 1, 2, 3, cJQResourceCache::kAllEntries};
        const uint32 lists = pick(5), perList = per[pick(5)];
        const bool force = pick(10) == 0;
        what = "purge " + std::to_string(lists) + " " + std::to_string(perList) + (force ? " forced" : "");
        ASSERT_EQ(cache->Purge(lists, force, perList), model.Purge(lists, force, perList));
      } else if (op < 84) {
        const bool includeList1 = pick(2) == 0;
        what = "idle";
        if (pick(2)) {
          cache->IdlePurge(includeList1);
          model.IdlePurge(includeList1);
        } else {
          ASSERT_TRUE(cache->Idle(uint32(step)));
          if (autoPurge) model.IdlePurge(false);
        }
      } else if (op < 86) {
        what = "purge repeatedly";
        ASSERT_EQ(cache->PurgeRepeatedly(), model.PurgeRepeatedly());
      } else if (op < 91) {
        const uint32 floors[] = {0, 1, 3, 8};
        model.minEntries = floors[pick(4)];
        cache->SetMinEntries(model.minEntries);
      } else if (op < 95) {
        const uint32 profile = pick(4);  // 3 is not a profile: nothing changes
        cache->SetProfile(profile);
        if (profile < 3) model.profile = profile;
      } else if (op < 96) {
        what = "shutdown";
        cache->Shutdown();
        model.Purge(4, true, 0xFFFFFFFF);
        model.ReleaseAll();
      } else if (op < 97) {
        what = "release all";
        cache->ReleaseAll();
        model.ReleaseAll();
      } else if (pick(2)) {
        // The accept filter is the manager's business: the cache's own key
        // lists do not look at it.
        cJQRefPtr<cIJQKeyFilter> filter(pick(2) ? new cJQTypeKeyFilter(0x7700 + pick(2)) : nullptr);
        cache->SetFilter(filter.get());
      } else {
        autoPurge = !autoPurge;
        cache->SetAutoPurge(autoPurge);
      }
      ASSERT_EQ(Text(ends), Text(model.ends)) << what << ": the resources ended, in order";
      uint32 odd = 0;
      for (const auto& kv : model.entries) odd += kv.first % 2;
      ASSERT_EQ(cache->GetKeysOfType(nullptr, 0x7701), odd);
      ASSERT_EQ(cache->GetEntryCount(), model.entries.size());
      ASSERT_EQ(cache->GetPassCounter(), model.pass);
      ASSERT_EQ(cache->GetKeys(nullptr, nullptr), model.entries.size());
      for (uint32 i = 0; i < 16; ++i) {
        auto it = model.entries.find(i);
        ASSERT_EQ(cache->Contains(Key(i)), it != model.entries.end()) << i;
        ASSERT_EQ(cache->GetGeneration(Key(i)), it == model.entries.end() ? -1 : sint32(it->second.generation));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectCountsOfModel(model, real));
    }
    // The test lets go of what it holds; the cache's end releases the rest.
    ReleaseAllAndExpectEnds(model, real, ends, cache);
  }
}

// The plain cache under the same kind of sessions. Its map has no order, so
// a purge that frees a resource held by another entry may or may not drop
// that one in the same pass; the model checks that a pass drops every entry
// only the cache held when it began and nothing that is still held by the
// test or by a resource that survives the pass.
TEST(ResourceCacheModel, SimpleCacheKeepsWhatIsHeldAndPurgesOnlyWhenAsked) {
  for (uint32 seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 69069u);
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    std::vector<int> ends;
    std::vector<cHeld*> real;
    sModel model;  // entries, holders and ends; the list fields go unused
    cJQRefPtr<cJQSimpleResourceCache> cache(new cJQSimpleResourceCache());
    EXPECT_FALSE(cache->GetAutoPurge()) << "off from the start";
    uint32 idleCounter = 0;
    bool autoPurge = false;
    int ownFilter = -1;  // the type bit the cache's filter takes, or -1
    auto loose = [&] {
      std::vector<uint32> keys;
      for (const auto& [k, e] : model.entries)
        if (model.resources[e.resource].Count() <= 1) keys.push_back(k);
      return keys;
    };
    // One pass, its result taken from the cache within what the model allows.
    auto purged = [&](bool result) {
      const std::vector<uint32> before = loose();
      for (uint32 k : before) {
        ASSERT_FALSE(cache->Contains(Key(k))) << "key " << k << " was only the cache's";
        model.Drop(k);
      }
      // Entries freed by the drops: either dropped in this pass or kept.
      for (bool changed = true; changed;) {
        changed = false;
        for (uint32 k : loose()) {
          if (cache->Contains(Key(k))) continue;
          model.Drop(k);
          changed = true;
        }
      }
      for (const auto& kv : model.entries) ASSERT_TRUE(cache->Contains(Key(kv.first))) << kv.first;
      ASSERT_EQ(result, !before.empty());
    };
    for (int step = 0; step < 5000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      ends.clear();
      model.ends.clear();
      const uint32 op = pick(100), k = pick(16);
      std::vector<int> expectedEnds;
      bool exact = true;  // whether the model knows the order of the ends
      if (op < 25) {
        ASSERT_NO_FATAL_FAILURE(AddNewResource(model, real, ends, cache.get(), k, pick));
      } else if (op < 40) {
        cJQPersistResource* out = nullptr;
        const bool take = pick(2) == 0;
        const bool found = take ? cache->Find(Key(k), &out) : cache->Lookup(Key(k), &out);
        auto it = model.entries.find(k);
        ASSERT_EQ(found, it != model.entries.end());
        if (found) {
          ASSERT_EQ(out, static_cast<cJQPersistResource*>(real[it->second.resource]));
          if (take) ++model.resources[it->second.resource].outside;
        }
      } else if (op < 55) {
        LetGoOfOne(model, real, pick);
      } else if (op < 62) {
        ASSERT_EQ(cache->Remove(Key(k)), model.Remove(k));
      } else if (op < 67) {
        exact = false;
        const bool result = cache->Purge();
        purged(result);
      } else if (op < 80) {
        // A run of idle passes: the 129th call since the last purge purges,
        // and only while auto-purge is on.
        const uint32 calls = 1 + pick(60);
        for (uint32 i = 0; i < calls; ++i) {
          const size_t endsBefore = ends.size();
          ASSERT_TRUE(cache->Idle(i));
          if (autoPurge && ++idleCounter > 128) {
            idleCounter = 0;
            exact = false;
            std::vector<uint32> before = loose();
            purged(!before.empty());
          } else {
            ASSERT_EQ(ends.size(), endsBefore) << "an idle pass that is not the 129th drops nothing";
          }
        }
      } else if (op < 83) {
        autoPurge = !autoPurge;
        cache->SetAutoPurge(autoPurge);
        ASSERT_EQ(cache->GetAutoPurge(), autoPurge);
      } else if (op < 87) {
        exact = false;
        const std::vector<uint32> before = loose();
        const bool result = cache->PurgeRepeatedly();
        ASSERT_EQ(result, !before.empty());
        // Rounds go on while they drop something: what is left is held.
        for (bool changed = true; changed;) {
          changed = false;
          for (uint32 kk : loose()) {
            ASSERT_FALSE(cache->Contains(Key(kk))) << kk;
            model.Drop(kk);
            changed = true;
          }
        }
      } else if (op < 89) {
        cache->Shutdown();
        model.ReleaseAll();
        exact = false;
      } else if (op < 94) {
        const int bit = int(pick(3)) - 1;
        cJQRefPtr<cIJQKeyFilter> filter(bit >= 0 ? new cJQTypeKeyFilter(0x7700 + uint32(bit)) : nullptr);
        cache->SetFilter(filter.get());
        ownFilter = bit;
        ASSERT_EQ(cache->GetFilter(), filter.get());
      }
      // ReleaseAll needs no list order here: the model's lists are unused.
      if (exact) {
        ASSERT_EQ(Text(ends), Text(model.ends));
      } else {
        std::vector<int> a = ends, b = model.ends;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(Text(a), Text(b));
      }
      // Key lists: the cache's own filter and the argument's both apply.
      for (int arg = -1; arg < 2; ++arg) {
        uint32 expected = 0;
        for (const auto& kv : model.entries) {
          const int bit = int(kv.first % 2);
          expected += (ownFilter < 0 || ownFilter == bit) && (arg < 0 || arg == bit);
        }
        cJQResourceKeyList keys;
        if (arg < 0) {
          ASSERT_EQ(cache->GetKeys(&keys, nullptr), expected);
        } else {
          ASSERT_EQ(cache->GetKeysOfType(&keys, 0x7700 + uint32(arg)), expected);
        }
        ASSERT_EQ(keys.size(), expected);
      }
      for (uint32 i = 0; i < 16; ++i) {
        ASSERT_EQ(cache->Contains(Key(i)), model.entries.count(i) != 0) << i;
        ASSERT_EQ(cache->Accepts(Key(i)), ownFilter < 0 || ownFilter == int(i % 2));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectCountsOfModel(model, real));
    }
    ReleaseAllAndExpectEnds(model, real, ends, cache);
  }
}

}  // namespace resource_cache_model
