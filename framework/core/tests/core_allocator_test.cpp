/*
 * Tests the memory layers from the bottom up: region heaps that cut aligned regions into
 * power-of-two blocks, the page allocator, pools that cut pages into equal blocks, the general
 * allocator, chunk pools and a per-thread block cache. A size class is an exponent, so class 14
 * means 1 << 14 = 16384 bytes. Counting sources are handed to the heaps and one of the pools,
 * which lets a test see when memory is taken and given back as well as where a block lies. The
 * thread cache keeps blocks between tests, so its tests drain it first or compare with a count
 * read just before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQBlockCache.h"
#include "framework/core/JQFixedBlockPool.h"

namespace {

// Hands out aligned regions and counts them.
class cCountingRegionSource : public cIJQRegionSource {
 public:
  explicit cCountingRegionSource(size_t size) : mnSize(size) {}
  // Hands out regions until `mnLimit` reaches zero, then null, which lets a test play out
  // exhaustion.
  void* GetRegion() override {
    if (mnLimit == 0) return nullptr;
    --mnLimit;
    // Aligns the region to its own size, so a block at a multiple of its size inside the region is
    // also aligned in memory.
    void* region = std::aligned_alloc(mnSize, mnSize);
    live.insert(region);
    ++given;
    return region;
  }
  void ReleaseRegion(void* region) override {
    // A region that is unknown or already given back fails here, and the assertion returns before
    // the memory could be freed twice.
    ASSERT_EQ(live.erase(region), 1u);
    std::free(region);
    ++released;
  }
  size_t mnSize;
  size_t mnLimit = 1000;
  std::set<void*> live;
  int given = 0;
  int released = 0;
};

// Regions taken as class-14 blocks of another heap.
class cHeapRegionSource : public cIJQRegionSource {
 public:
  explicit cHeapRegionSource(cJQRegionHeap* heap) : mpHeap(heap) {}
  // A class-14 block is 16 KB and aligned to 16 KB, just what a heap with small regions needs as a
  // region. The other heap is not owned and must outlive this source.
  void* GetRegion() override { return mpHeap->Allocate(14); }
  void ReleaseRegion(void* region) override { mpHeap->Free(region, 14); }
  cJQRegionHeap* mpHeap;
};

// Both region sizes hold 32 units of their heap's smallest class: 32 * 16 KB = 512 KB here and 32
// * 512 bytes = 16 KB below.
constexpr size_t kLargeRegion = 512 * 1024;
constexpr size_t kSmallRegion = 16 * 1024;

// The end is exclusive: the address `region + size` already counts as outside.
bool Inside(void* block, void* region, size_t size) {
  auto b = reinterpret_cast<uintptr_t>(block), r = reinterpret_cast<uintptr_t>(region);
  return b >= r && b < r + size;
}

}  // namespace

TEST(RegionHeap, ThirtyTwoUnitsFillARegionAndTheNextTakesANewOne) {
  cCountingRegionSource source(kLargeRegion);
  cJQRegionHeap heap(14, &source);
  std::vector<void*> blocks;
  for (int i = 0; i < 32; ++i) blocks.push_back(heap.Allocate(14));
  ASSERT_EQ(source.given, 1);
  void* region = *source.live.begin();
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(blocks[i], static_cast<char*>(region) + i * 16384) << "consecutive blocks fill the region in order";
  }
  // The region leaves the open set with its last unit, not only when the next allocation finds it
  // full.
  EXPECT_EQ(heap.OpenRegionCount(), 0u);
  EXPECT_EQ(heap.FullRegionCount(), 1u);
  void* extra = heap.Allocate(14);
  EXPECT_EQ(source.given, 2);
  EXPECT_FALSE(Inside(extra, region, kLargeRegion));

  // Freeing into the full region moves it back to the open set, and the next
  // allocation of that size reuses the freed unit.
  heap.Free(blocks[7], 14);
  EXPECT_EQ(heap.FullRegionCount(), 0u);
  EXPECT_EQ(heap.OpenRegionCount(), 2u);
  std::set<void*> seen;
  void* reused = nullptr;
  // 32 tries are enough: the second region has 31 units left after `extra`, and the freed one
  // makes 32, so the search ends even if that region is used up first.
  for (int i = 0; i < 32 && !reused; ++i) {
    void* block = heap.Allocate(14);
    if (block == blocks[7]) reused = block;
  }
  EXPECT_EQ(reused, blocks[7]);
}

TEST(RegionHeap, AnEmptiedRegionGoesBackAndForeignAddressesAreIgnored) {
  cCountingRegionSource source(kLargeRegion);
  cJQRegionHeap heap(14, &source);
  void* block = heap.Allocate(16);  // 64 KB: four units
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 65536, 0u) << "a block is aligned to its size";

  int local = 0;
  heap.Free(&local, 14);                                     // belongs to no region
  heap.Free(static_cast<char*>(block) + kLargeRegion, 14);  // just past the region
  EXPECT_EQ(heap.OpenRegionCount(), 1u);
  EXPECT_EQ(source.released, 0);

  // Class 16 again, as in the allocation: the caller names the size on both sides, and all four
  // units have to come free for the region to go back.
  heap.Free(block, 16);
  EXPECT_EQ(source.released, 1) << "the only block's region is given back at once";
  EXPECT_EQ(heap.OpenRegionCount(), 0u);

  // A heap that starts at class 14 serves 14 to 19, so 13 and 20 are the nearest misses on either
  // side.
  EXPECT_EQ(heap.Allocate(13), nullptr) << "classes outside the heap's six are refused";
  EXPECT_EQ(heap.Allocate(20), nullptr);
  // The only region has just gone back, so the next allocation has to ask the source and gets
  // null.
  source.mnLimit = 0;
  EXPECT_EQ(heap.Allocate(14), nullptr) << "no region: no block";
}

TEST(RegionHeap, MixedSizesStayAlignedAndDisjoint) {
  cCountingRegionSource source(kLargeRegion);
  cJQRegionHeap heap(14, &source);
  std::vector<std::pair<char*, uint32>> blocks;
  // Ranges from one unit (class 14) to half a region (class 18, 256 KB), in an order that leaves
  // gaps in front of the larger blocks.
  const uint32 classes[] = {14, 15, 14, 18, 16, 14, 17, 15, 14, 16};
  for (int round = 0; round < 6; ++round) {
    for (uint32 c : classes) {
      auto* block = static_cast<char*>(heap.Allocate(c));
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t(1) << c), 0u);
      for (auto& other : blocks) {
        // Two blocks are apart when one ends at or before the start of the other; touching ends
        // are allowed.
        bool apart = block + (size_t(1) << c) <= other.first || other.first + (size_t(1) << other.second) <= block;
        ASSERT_TRUE(apart) << "overlapping blocks";
      }
      blocks.emplace_back(block, c);
    }
    // Free every other block to make holes the next round must fill.
    for (size_t i = blocks.size() / 2; i < blocks.size(); i += 2) {
      heap.Free(blocks[i].first, blocks[i].second);
      // A freed block has to leave the list, or the last loop would free it a second time.
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (auto& block : blocks) heap.Free(block.first, block.second);
  EXPECT_EQ(source.released, source.given) << "every region returned once empty";
}

TEST(RegionHeap, SmallBlocksComeFromLargeHeapUnits) {
  cCountingRegionSource system(kLargeRegion);
  cJQRegionHeap large(14, &system);
  cHeapRegionSource largeSource(&large);
  // Starts at class 9, so its units are 512 bytes, and each region it takes costs the large heap
  // one 16 KB unit.
  cJQRegionHeap small(9, &largeSource);

  void* block = small.Allocate(9);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(system.given, 1) << "one 512 KB region";
  EXPECT_EQ(large.OpenRegionCount(), 1u);
  EXPECT_EQ(small.OpenRegionCount(), 1u) << "one 16 KB region";
  void* first = *system.live.begin();
  EXPECT_TRUE(Inside(block, first, kLargeRegion));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kSmallRegion, 0u) << "first unit of the small region";

  // One call unwinds both levels: the small region is empty and goes through `largeSource` into
  // `large.Free`, which empties the 512 KB region and returns it to `system`.
  small.Free(block, 9);
  EXPECT_EQ(small.OpenRegionCount(), 0u);
  EXPECT_EQ(large.OpenRegionCount(), 0u) << "the small region went back, then the large one";
  EXPECT_EQ(system.released, 1);
}

TEST(PageAllocator, ServesClassesNineToEighteenOnly) {
  struct sCase {
    uint32 sizeClass;
    bool served;
  };
  // Covers both ends of the range with their nearest misses, and the largest 32-bit value, which
  // must be refused before it is used as a shift or an index.
  const sCase cases[] = {{8, false}, {9, true}, {13, true}, {14, true}, {18, true}, {19, false}, {0xFFFFFFFFu, false}};
  for (const sCase& c : cases) {
    void* block = JQPoolAllocate(c.sizeClass);
    EXPECT_EQ(block != nullptr, c.served) << "class " << c.sizeClass;
    if (block) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t(1) << c.sizeClass), 0u);
      // Writes every byte of the block, so memory that is too short or not mapped shows up here.
      std::memset(block, 0xAB, size_t(1) << c.sizeClass);
      JQPoolFree(block, c.sizeClass);
    }
  }
  int local = 0;
  JQPoolFree(&local, 9);   // a foreign address is a no-op
  JQPoolFree(&local, 30);  // so is a class outside the table
  JQPoolFree(nullptr, 12);
}

namespace {

// An object that lives in a pool block and is let go only during static
// destruction, after the page allocator's turn (it was made before the
// allocator's first use): its page must still be there.
[[noreturn]] void ExitWithABlockReleasedLate() {
  struct sLate {
    unsigned char* block = nullptr;
    ~sLate() {
      if (!block) return;
      // The bytes written before exit must still be there. A mismatch ends the process with code 4
      // through _Exit, since exit is already running and must not be called again.
      for (size_t i = 0; i < 512; ++i)
        if (block[i] != 0x5A) std::_Exit(4);
      std::memset(block, 0, 512);
      JQPoolFree(block, 9);
    }
  };
  // Statics are destroyed in reverse order of construction, so this line has to stay ahead of the
  // first JQPoolAllocate.
  static sLate late;
  late.block = static_cast<unsigned char*>(JQPoolAllocate(9));
  if (!late.block) std::_Exit(3);
  std::memset(late.block, 0x5A, 512);
  // Runs the static destructors, sLate's among them; the exit code stays 0 only if they finish
  // without a crash or an _Exit.
  std::exit(0);
}

}  // namespace

TEST(PageAllocator, PagesOutliveStaticDestruction) {
  // This style starts the test program anew for the child. A plain fork would inherit an allocator
  // that earlier tests had already used, and `late` would then no longer be the older object.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(ExitWithABlockReleasedLate(), testing::ExitedWithCode(0), "");
}

namespace {

// `pages` is the number of pages currently out, not the total ever made, so zero means that
// everything came back.
class cCountingPageSource : public cIJQPageSource {
 public:
  explicit cCountingPageSource(size_t size) : mnSize(size) {}
  void* NewPage() override {
    ++pages;
    return std::aligned_alloc(mnSize, mnSize);
  }
  void FreePage(void* page) override {
    --pages;
    std::free(page);
  }
  size_t mnSize;
  int pages = 0;
};

}  // namespace

TEST(BlockPool, FullPageReturnsOnlyAfterAQuarterIsFree) {
  cCountingPageSource source(2048);
  {
    // 28-byte blocks need 4-byte alignment, so the blocks start after a 24-byte header: (2048 -
    // 24) / 28 gives 72, and three quarters of that is 54. The first page is taken at
    // construction.
    cJQBlockPool pool(28, 11, &source);
    EXPECT_EQ(pool.BlocksPerPage(), 72u);
    EXPECT_EQ(pool.ReleaseThreshold(), 54u);
    EXPECT_EQ(source.pages, 1);

    std::vector<void*> first;
    for (int i = 0; i < 72; ++i) first.push_back(pool.Allocate());
    sJQPoolPage* page = pool.PageOf(first[0]);
    for (void* block : first) ASSERT_EQ(pool.PageOf(block), page);
    std::set<void*> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), 72u);

    void* next = pool.Allocate();  // the full page leaves for the full ring
    EXPECT_NE(pool.PageOf(next), page);
    EXPECT_EQ(source.pages, 2);
    EXPECT_EQ(pool.FullRingSize(), 1u);
    // The count carries the flag on top of the 72 used blocks, so one field tells both how full
    // the page is and which ring it is in.
    EXPECT_EQ(page->useCount, cJQBlockPool::kFullRingFlag + 72);

    // 72 - 17 = 55 blocks are still in use, one above the threshold of 54, so the page is not
    // offered for allocation yet.
    for (int i = 0; i < 17; ++i) pool.Free(first[i]);
    EXPECT_EQ(pool.FullRingSize(), 1u) << "17 freed blocks wait on the full page";
    void* meanwhile = pool.Allocate();
    EXPECT_NE(pool.PageOf(meanwhile), page);

    pool.Free(first[17]);  // use count falls to 54
    EXPECT_EQ(pool.FullRingSize(), 0u);
    EXPECT_EQ(pool.FreeRingSize(), 2u);
    EXPECT_EQ(page->useCount, 54u);
    EXPECT_NE(pool.CurrentPage(), page) << "linked after the current page, not made current";

    // Emptying the second page (not the only one) gives it back.
    pool.Free(next);
    pool.Free(meanwhile);
    EXPECT_EQ(source.pages, 1);
    EXPECT_EQ(pool.CurrentPage(), page);
    // Frees the remaining 54 blocks. An empty page is normally given back, but the last one stays
    // so that the pool keeps a current page.
    for (int i = 18; i < 72; ++i) pool.Free(first[i]);
    EXPECT_EQ(source.pages, 1) << "the only page of the ring stays allocated";
    EXPECT_EQ(page->useCount, 0u);
  }
  EXPECT_EQ(source.pages, 0) << "destruction gives every page back";
}

TEST(BlockPool, BlocksAreAlignedAndReusedThroughThePageAllocator) {
  struct sCase {
    uint32 blockSize, pageClass;
  };
  const sCase cases[] = {{12, 11}, {16, 11}, {24, 11}, {40, 12}, {144, 14}, {412, 15}};
  for (const sCase& c : cases) {
    // Without a source argument the pool takes its pages from the page allocator, with `pageClass`
    // as the size class.
    cJQBlockPool pool(c.blockSize, c.pageClass);
    // The lowest set bit of the block size, capped at 16: 12 gives 4, 40 gives 8 and 144 gives 16.
    // The 24-byte header is rounded up to it, so for 144 the count is (16384 - 32) / 144 = 113.
    uint32 alignment = std::min<uint32>(16, c.blockSize & (~c.blockSize + 1));
    EXPECT_EQ(pool.BlocksPerPage(), ((1u << c.pageClass) - ((24 + alignment - 1) & ~(alignment - 1))) / c.blockSize);
    EXPECT_EQ(pool.ReleaseThreshold(), pool.BlocksPerPage() * 3 / 4);
    std::vector<char*> blocks;
    // Three full pages and five blocks more, so that both rings are in use.
    for (uint32 i = 0; i < pool.BlocksPerPage() * 3 + 5; ++i) {
      auto* block = static_cast<char*>(pool.Allocate());
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      std::memset(block, static_cast<int>(i), c.blockSize);
      blocks.push_back(block);
    }
    // Compares the last byte of each block after all have been filled, so an overlap with a later
    // block shows; the value wraps at 256 on both sides.
    for (uint32 i = 0; i < blocks.size(); ++i) ASSERT_EQ(static_cast<uint8>(blocks[i][c.blockSize - 1]), static_cast<uint8>(i));
    for (size_t i = 0; i < blocks.size(); i += 2) pool.Free(blocks[i]);
    for (size_t i = 0; i < blocks.size(); i += 2) blocks[i] = static_cast<char*>(pool.Allocate());
    for (char* block : blocks) pool.Free(block);
    EXPECT_EQ(pool.FullRingSize(), 0u);
    EXPECT_EQ(pool.FreeRingSize(), 1u);
  }
}

TEST(Allocator, FallbackServesWithoutFrameworkAndHeapAllocatorCounts) {
  // The getter returns the same object on each call, and the test releases no reference to it.
  cIJQAllocator* allocator = JQGetAllocator();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(allocator, JQGetAllocator());
  void* block = allocator->Allocate(100);
  block = allocator->Reallocate(block, 1000);
  ASSERT_NE(block, nullptr);
  allocator->Free(block);
  allocator->Free(nullptr);

  struct cProbe : cJQHeapAllocator {
    ~cProbe() override { ++*deleted; }
    int* deleted;
  };
  int deleted = 0;
  auto* heap = new cProbe;
  // Must be set before the last Release, because the destructor writes through this pointer.
  heap->deleted = &deleted;
  void* out = nullptr;
  EXPECT_TRUE(heap->QueryInterface(kIIDJQHeapAllocator, &out));
  EXPECT_FALSE(heap->QueryInterface(kIIDJQAllocator, &out));
  void* memory = heap->Allocate(16);
  heap->Free(memory);
  // One Release ends the object although a QueryInterface succeeded before, so this test must not
  // release `out` as well.
  EXPECT_EQ(heap->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

// ---------------------------------------------------------------- fixed-block pool

TEST(FixedBlockPool, GrowsByChunksAndReusesFreedBlocks) {
  cJQFixedBlockPool pool(12, 4);
  // The requested 12 bytes are rounded up to a multiple of the strictest alignment, which makes 16
  // where that alignment is 16.
  EXPECT_GE(pool.GetBlockSize(), 12u);
  EXPECT_EQ(pool.GetBlockSize() % alignof(std::max_align_t), 0u);
  // The constructor allocates nothing; the first chunk comes with the first block.
  EXPECT_EQ(pool.GetChunkCount(), 0u);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(pool.Allocate());
  EXPECT_EQ(pool.GetChunkCount(), 2u) << "a fifth block needs a second chunk";
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 5u);
  for (void* b : blocks) std::memset(b, 0xAB, 12);
  // A freed block is the next one handed out; no chunk goes back.
  pool.Free(blocks[2]);
  EXPECT_EQ(pool.GetUsedCount(), 4u);
  EXPECT_EQ(pool.Allocate(), blocks[2]);
  // Null is ignored and not counted, otherwise the used count would not end at exactly zero.
  pool.Free(nullptr);
  for (void* b : blocks) pool.Free(b);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(pool.GetChunkCount(), 2u);
}

// ---------------------------------------------------------------- block cache

namespace {
// The cache is chosen by object size alone, so another class of the same size would share its
// blocks; `pad` sets the size of this one.
struct sCachedThing final {
  JQ_BLOCK_CACHED(sCachedThing)
 public:
  explicit sCachedThing(int v) : value(v) {}
  int value;
  char pad[52] = {};
};
}  // namespace

TEST(BlockCache, KeepsGivenBlocksForTheThreadUpToItsLimit) {
  using tCache = cJQBlockCache<sizeof(sCachedThing)>;
  // Blocks this thread kept from earlier tests would be handed out first.
  while (tCache::KeptCount() != 0) ::operator delete(tCache::Take());
  const uint32 before = tCache::KeptCount();
  // A freed object's block is the next one made of the class.
  auto* a = new sCachedThing(1);
  // Remembers the address before the delete, since `a` may not be used afterwards.
  void* block = a;
  delete a;
  EXPECT_EQ(tCache::KeptCount(), before + 1);
  auto* b = new (std::nothrow) sCachedThing(2);
  EXPECT_EQ(static_cast<void*>(b), block);
  EXPECT_EQ(b->value, 2);
  delete b;
  // More blocks than the limit: the rest go back to the heap.
  std::vector<sCachedThing*> many;
  // Ten objects more than the cache keeps: deleting them fills it to `kKeep`, and the surplus goes
  // to the heap.
  for (uint32 i = 0; i < tCache::kKeep + 10; ++i) many.push_back(new sCachedThing(int(i)));
  for (sCachedThing* t : many) delete t;
  EXPECT_EQ(tCache::KeptCount(), tCache::kKeep);
  tCache::Give(nullptr);
  EXPECT_EQ(tCache::KeptCount(), tCache::kKeep);
}

TEST(BlockCache, BlocksCrossThreadsAndGoBackWhenAThreadEnds) {
  using tCache = cJQBlockCache<sizeof(sCachedThing)>;
  // Made here, freed on a thread that then ends (its blocks go back to the
  // heap: the leak checker of the sanitizer runs sees any that do not).
  std::vector<sCachedThing*> things;
  for (int i = 0; i < 20; ++i) things.push_back(new sCachedThing(i));
  uint32 keptThere = 0;
  // A new thread starts with an empty cache of its own, so 20 deletes leave exactly 20 there. The
  // count has to be read inside the thread, as KeptCount sees only the caller's cache.
  std::thread([&] {
    for (sCachedThing* t : things) delete t;
    keptThere = tCache::KeptCount();
  }).join();
  EXPECT_EQ(keptThere, 20u);
  // Made there, freed here.
  sCachedThing* other = nullptr;
  std::thread([&] { other = new sCachedThing(7); }).join();
  const uint32 here = tCache::KeptCount();
  delete other;
  // A freed block joins the cache of the thread that frees it, whoever made it; the minimum covers
  // a cache that was already full here.
  EXPECT_EQ(tCache::KeptCount(), std::min(here + 1, tCache::kKeep));
}

TEST(BlockCache, AllocatorTakesOnlyBlocksOfItsCount) {
  using tPair = std::pair<uint32, void*>;
  using tCache = cJQBlockCache<sizeof(tPair) * 4>;
  std::vector<tPair, cJQBlockCacheAllocator<tPair, 4>> list;
  // Asks for exactly four elements, the one count this allocator takes from the cache, so four
  // entries fit without moving.
  list.reserve(4);
  const tPair* first = list.data();
  for (uint32 i = 0; i < 4; ++i) list.emplace_back(i, nullptr);
  EXPECT_EQ(list.data(), first);
  // Read while the list still holds its block, so the growth that follows can raise the count by
  // one.
  const uint32 kept = tCache::KeptCount();
  list.emplace_back(4u, nullptr);  // grows past the block: the block is given back
  EXPECT_EQ(tCache::KeptCount(), std::min(kept + 1, tCache::kKeep));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list[4].first, 4u);
}
