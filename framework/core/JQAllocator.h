#pragma once
// The framework's memory layer: the allocator interface of strings and
// containers (a service over the run-time heap, with a fallback object while no
// framework runs), the page allocator (power-of-two blocks of 512 bytes to
// 256 KB cut from 16 KB and 512 KB regions tracked by 32-bit occupancy
// bitmaps), block pools of equal-sized objects in pages from the page
// allocator, and thin heap wrappers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

#include "framework/core/JQSystemService.h"

constexpr uint32 kIIDJQHeapAllocator = 0x3ae4beaa;

class cIJQAllocator : public cIJQUnknown {
 public:
  virtual void* Allocate(size_t size) = 0;
  // Null is ignored.
  virtual void Free(void* block) = 0;
  virtual void* Reallocate(void* block, size_t size) = 0;

 protected:
  ~cIJQAllocator() = default;
};

// The allocator service (service id 0x3ae4bea3, priority 9000000) over the
// run-time heap; answers kIIDJQAllocator and the system-service id.
class cJQAllocatorService : public cJQSystemService, public cIJQAllocator {
 public:
  cJQAllocatorService() : cJQSystemService(kServiceIdAllocator, kJQPriorityAllocator) {}
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  void* Allocate(size_t size) override;
  void Free(void* block) override;
  void* Reallocate(void* block, size_t size) override;
};

// A plain reference-counted allocator over the run-time heap (interface id
// 0x3ae4beaa), deleted at its last Release.
class cJQHeapAllocator : public cIJQAllocator {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;
  void* Allocate(size_t size) override;
  void Free(void* block) override;
  void* Reallocate(void* block, size_t size) override;
  virtual ~cJQHeapAllocator() = default;

 private:
  std::atomic<uint32> mnRefCount{0};
};

// The registered allocator service, or the process-wide fallback when the
// framework has none. Not a counted reference for the caller.
cIJQAllocator* JQGetAllocator();

void* JQMalloc(size_t size);
void* JQRealloc(void* block, size_t size);
void JQFree(void* block);
// The process heap: memory that must not pass through tracked allocation.
void* JQHeapAlloc(size_t size);
void JQHeapFree(void* block);

// Page allocator: a block of 2^sizeClass bytes aligned to its size, for size
// classes 9 to 18; null for any other class or when memory runs out.
void* JQPoolAllocate(uint32 sizeClass);
// Gives a block back; the class must be the one it was allocated with. An
// address that belongs to no region, or a class outside 9 to 18, changes
// nothing.
void JQPoolFree(void* block, uint32 sizeClass);

// A standard-library allocator over the process heap (JQHeapAlloc).
template <class T>
struct sJQProcessHeapAllocator {
  using value_type = T;
  sJQProcessHeapAllocator() = default;
  template <class U>
  sJQProcessHeapAllocator(const sJQProcessHeapAllocator<U>&) {}  // NOLINT
  T* allocate(size_t n) {
    void* p = JQHeapAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { JQHeapFree(p); }
  template <class U>
  bool operator==(const sJQProcessHeapAllocator<U>&) const { return true; }
};

// Where a page heap gets its 32-unit regions.
class cIJQRegionSource {
 public:
  virtual void* GetRegion() = 0;
  virtual void ReleaseRegion(void* region) = 0;

 protected:
  ~cIJQRegionSource() = default;
};

// A page heap: regions of 32 units, each tracked by a 32-bit occupancy bitmap,
// open regions (some unit free) and full ones kept apart; a block of class c is
// 2^(c - unitShift) units starting at a multiple of its unit count. Not locked:
// the page allocator holds one lock around both heaps.
class cJQRegionHeap {
 public:
  cJQRegionHeap(uint32 unitShift, cIJQRegionSource* source);
  ~cJQRegionHeap();
  cJQRegionHeap(const cJQRegionHeap&) = delete;
  cJQRegionHeap& operator=(const cJQRegionHeap&) = delete;

  // Classes unitShift to unitShift + 5.
  void* Allocate(uint32 sizeClass);
  void Free(void* block, uint32 sizeClass);
  // Gives every region back to the source.
  void ReleaseAll();

  size_t OpenRegionCount() const { return mOpen.size(); }
  size_t FullRegionCount() const { return mFull.size(); }
  uint32 RegionSize() const { return 32u << mnUnitShift; }

 private:
  using tRegionMap = std::map<uintptr_t, uint32, std::less<uintptr_t>,
                              sJQProcessHeapAllocator<std::pair<const uintptr_t, uint32>>>;
  uint32 mnUnitShift;
  cIJQRegionSource* mpSource;
  tRegionMap mOpen;
  tRegionMap mFull;
  uint32 mnHint = 0;
  tRegionMap::iterator mCurrent;
};


// Page source of a block pool: pages of the pool's page size, aligned to it.
class cIJQPageSource {
 public:
  virtual void* NewPage() = 0;
  virtual void FreePage(void* page) = 0;

 protected:
  ~cIJQPageSource() = default;
};

// Pages of a block pool: a header {previous page, next page, first free block
// (offset in the page, 0 ends the list), use count}, then the blocks. The use
// count carries kFullRingFlag while the page is in the full ring.
struct sJQPoolPage {
  sJQPoolPage* previous;
  sJQPoolPage* next;
  uint32 firstFree;
  uint32 useCount;
};

// A pool of equal-sized blocks in pages of one page-allocator size class. The
// pages with free blocks form a ring (at least one page), the full pages a
// second ring; a full page returns to service only when its use count has
// fallen to the release threshold R (3/4 of the blocks per page). No lock:
// a pool must not be used from two threads at once.
class cJQBlockPool {
 public:
  static constexpr uint32 kFullRingFlag = 0x40000000;

  // blockSize: bytes per block (at least 4); pageClass: 9 to 16. Pages come
  // from the page allocator (JQPoolAllocate with the page class) unless a
  // source is given; the pool lays out each new page itself. Blocks are
  // aligned to the largest power of two (up to 16) that divides the block size.
  cJQBlockPool(uint32 blockSize, uint32 pageClass, cIJQPageSource* source = nullptr);
  ~cJQBlockPool();
  cJQBlockPool(const cJQBlockPool&) = delete;
  cJQBlockPool& operator=(const cJQBlockPool&) = delete;

  void* Allocate() {
    sJQPoolPage* page = mpCurrent;
    if (!page || page->firstFree == 0) page = SlowPath();
    if (!page) return nullptr;
    char* block = reinterpret_cast<char*>(page) + page->firstFree;
    std::memcpy(&page->firstFree, block, sizeof(uint32));
    ++page->useCount;
    return block;
  }
  void Free(void* block) {
    if (!block) return;
    sJQPoolPage* page = reinterpret_cast<sJQPoolPage*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(mnPageSize - 1));
    std::memcpy(block, &page->firstFree, sizeof(uint32));
    page->firstFree = static_cast<uint32>(static_cast<char*>(block) - reinterpret_cast<char*>(page));
    uint32 count = --page->useCount;
    if (count == 0) {
      ReleasePage(page);
    } else if (count == kFullRingFlag + mnReleaseThreshold) {
      ReturnToService(page);
    }
  }

  uint32 BlocksPerPage() const { return mnBlocksPerPage; }
  uint32 ReleaseThreshold() const { return mnReleaseThreshold; }
  uint32 PageSize() const { return mnPageSize; }
  // The page holding a block.
  sJQPoolPage* PageOf(const void* block) const {
    return reinterpret_cast<sJQPoolPage*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(mnPageSize - 1));
  }
  sJQPoolPage* CurrentPage() const { return mpCurrent; }
  sJQPoolPage* FullRing() const { return mpFullRing; }
  // Pages in the ring of pages with free blocks, and in the full ring.
  uint32 FreeRingSize() const;
  uint32 FullRingSize() const;

  // The slow path of Allocate: the current page has no free block.
  sJQPoolPage* SlowPath();
  // A full-ring page whose use count fell to R goes back into service.
  void ReturnToService(sJQPoolPage* page);
  // A page became empty.
  void ReleasePage(sJQPoolPage* page);
  // Gives every page of a ring back to the page source.
  void ReleasePageChain(sJQPoolPage* ring);

 private:
  sJQPoolPage* NewPage();

  uint32 mnBlockSize;
  uint32 mnPageClass;
  uint32 mnPageSize;
  uint32 mnFirstBlock;
  uint32 mnBlocksPerPage;
  uint32 mnReleaseThreshold;
  cIJQPageSource* mpSource;
  sJQPoolPage* mpCurrent = nullptr;
  sJQPoolPage* mpFullRing = nullptr;
};

// A pool for one class: `static auto* pool = new cJQTypedBlockPool<cFoo, 12>();`
// with `void* operator new(size_t) { return pool->Allocate(); }` etc. Pools of
// the process are never destroyed: an object released during the program's
// exit (by a static destructor, an exit handler) must still find its page, and
// the leak checker must still see the pointers in the blocks of live objects.
template <class T, uint32 PageClass>
class cJQTypedBlockPool : public cJQBlockPool {
 public:
  cJQTypedBlockPool() : cJQBlockPool(static_cast<uint32>(sizeof(T) < 4 ? 4 : sizeof(T)), PageClass) {}
};
