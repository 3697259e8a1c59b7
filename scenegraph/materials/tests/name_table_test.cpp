// The name table: interning with and without case, counting, handle reuse,
// the failure values and bucket growth; seeded operation sequences checked
// against a plain model, and walks over a table that changes under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQHash.h"
#include "scenegraph/materials/NameTable.h"

namespace {

std::vector<sint32> LiveHandles(cNameTable& t) {
  std::vector<sint32> out;
  cJQIteratorRange range;
  t.Enumerate(range);
  for (; !range.AtEnd(); range.Next()) out.push_back(sint32(range.Current()));
  return out;
}

TEST(NameTable, InterningCountingAndReuse) {
  cNameTable t;
  EXPECT_EQ(t.Intern("a", false), -1) << "before Init";
  t.Init();
  EXPECT_EQ(t.Intern(nullptr, false), -1);
  EXPECT_EQ(t.Intern("", true), -1);
  const sint32 lower = t.Intern("Floor_Wood", false);
  EXPECT_EQ(t.Intern("floor_wood", false), lower);
  EXPECT_STREQ(t.GetString(lower), "floor_wood");
  const sint32 exact = t.Intern("Floor_Wood", true);
  EXPECT_NE(exact, lower);
  EXPECT_EQ(t.Intern("floor_wood", true), lower);
  EXPECT_EQ(t.GetLength(exact), 10u);
  EXPECT_EQ(t.GetHash(exact), HashBytes("Floor_Wood", 10, 0));
  EXPECT_EQ(t.GetCRC(exact), HashStringCRC32("Floor_Wood", true));

  // Interning twice does not count: one AddRef and one Release delete.
  t.Intern("floor_wood", false);
  t.AddRefHandle(lower);
  t.ReleaseHandle(lower);
  EXPECT_STREQ(t.GetString(lower), "");
  // A fresh entry released without a reference stays.
  const sint32 fresh = t.Intern("fresh", false);
  t.ReleaseHandle(fresh);
  EXPECT_STREQ(t.GetString(fresh), "fresh");

  cNameTable u;
  u.Init();
  sint32 h[6];
  for (int i = 0; i < 6; ++i) {
    h[i] = u.Intern(std::to_string(i).c_str(), false);
    u.AddRefHandle(h[i]);
  }
  u.ReleaseHandle(h[3]);
  u.ReleaseHandle(h[5]);
  EXPECT_EQ(u.Intern("new1", false), 5) << "the most recently freed number first";
  EXPECT_EQ(u.Intern("new2", false), 3);
  u.ReleaseHandle(h[1]);
  EXPECT_EQ(LiveHandles(u), (std::vector<sint32>{0, 2, 3, 4, 5}));

  for (sint32 bad : {-1, 99, 1}) {
    EXPECT_STREQ(u.GetString(bad), "");
    EXPECT_EQ(u.GetLength(bad), 0u);
    EXPECT_EQ(u.GetHash(bad), 0u);
    EXPECT_EQ(u.GetCRC(bad), 0u);
  }
  u.Shutdown();
  EXPECT_EQ(u.Intern("x", false), -1);
  u.Init();
  EXPECT_EQ(u.Intern("x", false), 0) << "numbering restarts";
}

TEST(NameTable, BucketsGrowThroughPrimes) {
  cNameTable t;
  t.Init();
  EXPECT_EQ(t.GetBucketCount(), 53u);
  std::vector<sint32> handles;
  for (int i = 0; i < 200; ++i) handles.push_back(t.Intern(("name" + std::to_string(i)).c_str(), true));
  EXPECT_EQ(t.GetBucketCount(), 389u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(t.Intern(("name" + std::to_string(i)).c_str(), true), handles[size_t(i)]);
}

TEST(NameTable, EnumeratorsWalkTheLiveHandlesFromPooledBlocks) {
  cNameTable t;
  t.Init();
  sint32 h[8];
  for (int i = 0; i < 8; ++i) {
    h[i] = t.Intern(("n" + std::to_string(i)).c_str(), false);
    t.AddRefHandle(h[i]);
  }
  for (int i : {1, 3, 4, 5, 6}) t.ReleaseHandle(h[i]);
  EXPECT_EQ(LiveHandles(t), (std::vector<sint32>{0, 2, 7}));
  const size_t blocksBefore = JQSmallBlocksInUse();
  {
    cJQIteratorRange range;
    t.Enumerate(range);
    EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore + 2) << "both enumerators come from the small-block pool";
    std::vector<sint32> seen;
    cJQRefPtr<cIJQIterator> copy;
    for (; !range.AtEnd(); range.Next()) {
      seen.push_back(sint32(range.Current()));
      if (seen.size() == 1) {
        copy.Attach(range.GetBegin()->Clone());
        t.ReleaseHandle(h[2]);  // deleted while enumerating: skipped
      }
    }
    EXPECT_EQ(seen, (std::vector<sint32>{0, 7}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(sint32(copy->Current()), 0);
    EXPECT_FALSE(copy->Equals(range.GetEnd()));
    copy->Next();
    EXPECT_EQ(sint32(copy->Current()), 7);
    copy->Next();
    EXPECT_TRUE(copy->Equals(range.GetEnd()));
    copy->Next();
    EXPECT_TRUE(copy->Equals(range.GetEnd())) << "the end stays the end";
  }
  EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore) << "letting go of the range frees the blocks";

  // A table whose lowest slots are free starts on its first live handle; an
  // empty one starts at its end.
  t.ReleaseHandle(h[0]);
  EXPECT_EQ(LiveHandles(t), (std::vector<sint32>{7}));
  t.ReleaseHandle(h[7]);
  EXPECT_TRUE(LiveHandles(t).empty());
}

}  // namespace

// ---------------------------------------------------------------- against a plain model

namespace {

// What the table promises, kept the plain way: texts to {handle, count}, the
// handle numbers in use, the stack of freed numbers and the vector's length.
struct NameModel {
  struct Entry {
    sint32 handle;
    uint32 count;
  };
  std::map<std::string, Entry> byText;
  std::map<sint32, std::string> byHandle;
  std::vector<sint32> freed;
  sint32 size = 0;
  bool init = false;

  static std::string Key(const std::string& text, bool keepCase) {
    std::string k = text;
    if (!keepCase)
      for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return k;
  }
  sint32 Intern(const char* text, bool keepCase) {
    if (!init || !text || !*text) return -1;
    const std::string k = Key(text, keepCase);
    if (auto it = byText.find(k); it != byText.end()) return it->second.handle;
    sint32 h;
    if (freed.empty()) {
      h = size++;
    } else {
      h = freed.back();
      freed.pop_back();
    }
    byText[k] = {h, 0};
    byHandle[h] = k;
    return h;
  }
  Entry* Find(sint32 h) {
    auto it = byHandle.find(h);
    return it == byHandle.end() ? nullptr : &byText[it->second];
  }
  void AddRef(sint32 h) {
    if (Entry* e = init ? Find(h) : nullptr) ++e->count;
  }
  void Release(sint32 h) {
    Entry* e = init ? Find(h) : nullptr;
    if (!e || --e->count != 0) return;
    byText.erase(byHandle[h]);
    byHandle.erase(h);
    freed.push_back(h);
  }
  void Shutdown() {
    byText.clear();
    byHandle.clear();
    freed.clear();
    size = 0;
    init = false;
  }
};

// Names that the table must tell apart or fold together: case, trailing
// bytes, bytes at and above 0x80, a very long text and a long text that
// differs only in its last byte, plus a numbered family that makes the
// table grow.
std::vector<std::string> NamePool() {
  std::vector<std::string> pool = {"Floor_Wood", "floor_wood", "FLOOR_WOOD", "floor_wood ", "floor_wood\x01",
                                   "floor_wood\x80", "floor_wood\xff", "\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9",
                                   "\x80", "\xff\xfe", "a", "A", "_", std::string(5000, 'L'),
                                   std::string(4999, 'L') + "l", std::string(4999, 'l') + "L"};
  for (int i = 0; i < 600; ++i) pool.push_back("n" + std::to_string(i));
  return pool;
}

void ExpectSameAsModel(cNameTable& t, NameModel& m, std::map<sint32, const char*>& pointers) {
  for (auto& [text, e] : m.byText) {
    SCOPED_TRACE(e.handle);
    ASSERT_EQ(std::string(t.GetString(e.handle), t.GetLength(e.handle)), text);
    ASSERT_EQ(t.GetHash(e.handle), HashBytes(text.data(), uint32(text.size()), 0));
    ASSERT_EQ(t.GetRefCount(e.handle), e.count);
    // The text stays where it was while the entry lives.
    auto [it, fresh] = pointers.try_emplace(e.handle, t.GetString(e.handle));
    if (!fresh) {
      ASSERT_EQ(it->second, t.GetString(e.handle));
    }
  }
  for (auto it = pointers.begin(); it != pointers.end();)
    it = m.byHandle.count(it->first) ? std::next(it) : pointers.erase(it);
  std::vector<sint32> dead = {-1, m.size, m.size + 7};
  dead.insert(dead.end(), m.freed.begin(), m.freed.end());
  for (sint32 h : dead) {
    ASSERT_STREQ(t.GetString(h), "") << h;
    ASSERT_EQ(t.GetLength(h), 0u) << h;
    ASSERT_EQ(t.GetRefCount(h), 0u) << h;
  }
  std::vector<sint32> live;
  for (auto& [h, text] : m.byHandle) live.push_back(h);
  ASSERT_EQ(LiveHandles(t), live);
}

TEST(NameTable, SeededOperationsMatchAPlainModel) {
  const std::vector<std::string> pool = NamePool();
  for (uint32 seed : {1u, 7u, 42u, 1234u, 99991u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    cNameTable t;
    NameModel m;
    t.Init();
    m.init = true;
    std::map<sint32, const char*> pointers;
    // The family of numbered names is reached in runs so that the table
    // grows past several bucket sizes and numbers are freed and reused.
    for (int step = 0; step < 2500; ++step) {
      const size_t op = pick(100);
      if (op < 40) {
        const std::string& text = pool[op < 20 ? pick(17) : pick(pool.size())];
        const bool keep = rng() & 1;
        const sint32 h = t.Intern(text.c_str(), keep);
        ASSERT_EQ(h, m.Intern(text.c_str(), keep)) << step;
        if (h != -1 && (rng() & 1)) {
          t.AddRefHandle(h);
          m.AddRef(h);
        }
      } else if (op < 55) {
        if (m.byHandle.empty()) continue;
        const sint32 h = std::next(m.byHandle.begin(), sint64(pick(m.byHandle.size())))->first;
        t.AddRefHandle(h);
        m.AddRef(h);
      } else if (op < 80) {
        // A release of a counted entry (also the one taking it to zero).
        std::vector<sint32> counted;
        for (auto& [text, e] : m.byText)
          if (e.count != 0 && e.count != ~0u) counted.push_back(e.handle);
        if (counted.empty()) continue;
        const sint32 h = counted[pick(counted.size())];
        t.ReleaseHandle(h);
        m.Release(h);
      } else if (op < 85) {
        // Numbers that hold nothing are ignored.
        const sint32 bad[] = {-1, m.size, m.size + 100, m.freed.empty() ? -1 : m.freed.back()};
        const sint32 h = bad[pick(4)];
        t.AddRefHandle(h);
        t.ReleaseHandle(h);
      } else if (op < 88) {
        EXPECT_EQ(t.Intern(nullptr, false), -1);
        EXPECT_EQ(t.Intern("", rng() & 1), -1);
        // A release without a reference: the count wraps and the entry stays.
        for (auto& [text, e] : m.byText)
          if (e.count == 0) {
            t.ReleaseHandle(e.handle);
            m.Release(e.handle);
            break;
          }
      } else if (op < 99) {
        // A run of new numbered names, each referenced.
        for (int i = 0, n = int(pick(60)); i < n; ++i) {
          const std::string& text = pool[17 + pick(pool.size() - 17)];
          const sint32 h = t.Intern(text.c_str(), false);
          ASSERT_EQ(h, m.Intern(text.c_str(), false));
          t.AddRefHandle(h);
          m.AddRef(h);
        }
      } else {
        t.Shutdown();
        m.Shutdown();
        pointers.clear();
        EXPECT_EQ(t.Intern("x", false), -1);
        t.Init();
        m.init = true;
      }
      ExpectSameAsModel(t, m, pointers);
      if (HasFatalFailure()) return;
    }
    EXPECT_GE(t.GetBucketCount(), 389u) << "the runs made the table grow";
  }
}

// Walks the table while it changes under the walk: names appended, freed and
// reused, the table emptied. Every handle the walk stands on holds an entry,
// the numbers rise, every entry live throughout the walk and below the
// starting end is seen, and the walk ends.
TEST(NameTable, EnumerationWhileTheTableChangesEnds) {
  const std::vector<std::string> pool = NamePool();
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    cNameTable t;
    NameModel m;
    t.Init();
    m.init = true;
    for (int i = 0, n = 5 + int(pick(30)); i < n; ++i) {
      const std::string& text = pool[17 + pick(pool.size() - 17)];
      const sint32 h = t.Intern(text.c_str(), false);
      ASSERT_EQ(h, m.Intern(text.c_str(), false));
      t.AddRefHandle(h);
      m.AddRef(h);
    }
    // Free a few numbers so that new names reuse them.
    for (int i = 0; i < 3 && !m.byHandle.empty(); ++i) {
      const sint32 h = std::next(m.byHandle.begin(), sint64(pick(m.byHandle.size())))->first;
      while (m.Find(h)) {
        t.ReleaseHandle(h);
        m.Release(h);
      }
    }
    std::set<sint32> liveThroughout;
    for (auto& [h, text] : m.byHandle) liveThroughout.insert(h);
    const sint32 startEnd = m.size;
    std::vector<sint32> seen;
    cJQIteratorRange range;
    t.Enumerate(range);
    int steps = 0;
    const int limit = startEnd + 400;
    for (; !range.AtEnd() && steps < limit; range.Next(), ++steps) {
      const sint32 h = sint32(range.Current());
      ASSERT_NE(m.Find(h), nullptr) << "the walk stands on a live handle " << h;
      if (!seen.empty()) {
        ASSERT_GT(h, seen.back());
      }
      seen.push_back(h);
      const size_t op = pick(10);
      if (op < 4) {
        // A new name: a reused number or one appended past the end.
        const std::string& text = pool[17 + pick(pool.size() - 17)];
        const sint32 n = t.Intern(text.c_str(), false);
        ASSERT_EQ(n, m.Intern(text.c_str(), false));
        t.AddRefHandle(n);
        m.AddRef(n);
      } else if (op < 7 && !m.byHandle.empty()) {
        const sint32 n = std::next(m.byHandle.begin(), sint64(pick(m.byHandle.size())))->first;
        liveThroughout.erase(n);
        while (m.Find(n)) {
          t.ReleaseHandle(n);
          m.Release(n);
        }
      } else if (op == 7 && pick(8) == 0) {
        t.Shutdown();
        m.Shutdown();
        liveThroughout.clear();
        t.Init();
        m.init = true;
      }
    }
    ASSERT_LT(steps, limit) << "the walk never reached its end";
    for (sint32 h : liveThroughout) {
      if (h < startEnd) {
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), h) != seen.end()) << h;
      }
    }
  }
}

// The two walks above in their smallest form: names appended behind the
// starting end with the first of them freed again, and the table shut down
// in the middle of a walk.
TEST(NameTable, WalkEndsAfterGrowthOrShutdownUnderIt) {
  for (bool shutDown : {false, true}) {
    SCOPED_TRACE(shutDown ? "shut down" : "grown");
    cNameTable t;
    t.Init();
    for (const char* text : {"a", "b", "c", "d"}) t.AddRefHandle(t.Intern(text, false));
    cJQIteratorRange range;
    t.Enumerate(range);
    std::vector<sint32> seen;
    for (int steps = 0; !range.AtEnd() && steps < 20; range.Next(), ++steps) {
      seen.push_back(sint32(range.Current()));
      if (seen.size() != 2) continue;
      if (shutDown) {
        t.Shutdown();
        t.Init();
      } else {
        const sint32 e = t.Intern("e", false), f = t.Intern("f", false);
        ASSERT_EQ(e, 4);
        t.AddRefHandle(e);
        t.AddRefHandle(f);
        t.ReleaseHandle(e);
      }
    }
    ASSERT_TRUE(range.AtEnd()) << "the walk runs on past the table";
    const std::vector<sint32> expected = shutDown ? std::vector<sint32>{0, 1} : std::vector<sint32>{0, 1, 2, 3, 5};
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
