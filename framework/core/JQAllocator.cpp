#include "framework/core/JQAllocator.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <cstdlib>
#include <cstring>

#include "framework/core/JQCriticalSection.h"

// ---- Run-time heap and process heap ----

void* JQMalloc(size_t size) { return std::malloc(size); }
void* JQRealloc(void* block, size_t size) { return std::realloc(block, size); }
void JQFree(void* block) { std::free(block); }
void* JQHeapAlloc(size_t size) { return std::malloc(size ? size : 1); }
void JQHeapFree(void* block) { std::free(block); }

// ---- Allocator objects ----

bool cJQAllocatorService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQAllocator) {
    *out = static_cast<cIJQAllocator*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void* cJQAllocatorService::Allocate(size_t size) { return std::malloc(size); }
void cJQAllocatorService::Free(void* block) { std::free(block); }
void* cJQAllocatorService::Reallocate(void* block, size_t size) { return std::realloc(block, size); }

bool cJQHeapAllocator::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQHeapAllocator || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQAllocator*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQHeapAllocator::Release() {
  uint32 count = mnRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

void* cJQHeapAllocator::Allocate(size_t size) { return std::malloc(size); }
void cJQHeapAllocator::Free(void* block) { std::free(block); }
void* cJQHeapAllocator::Reallocate(void* block, size_t size) { return std::realloc(block, size); }

cIJQAllocator* JQGetAllocator() {
  {
    cJQServicePtr<cIJQAllocator> service(kServiceIdAllocator, kIIDJQAllocator);
    // The framework keeps its own reference while the service is registered.
    if (service) return service.get();
  }
  static cJQAllocatorService sFallback;
  return &sFallback;
}

// ---- Page heaps ----

cJQRegionHeap::cJQRegionHeap(uint32 unitShift, cIJQRegionSource* source)
    : mnUnitShift(unitShift), mpSource(source), mCurrent(mOpen.end()) {}

cJQRegionHeap::~cJQRegionHeap() { ReleaseAll(); }

void cJQRegionHeap::ReleaseAll() {
  for (auto& region : mOpen) mpSource->ReleaseRegion(reinterpret_cast<void*>(region.first));
  for (auto& region : mFull) mpSource->ReleaseRegion(reinterpret_cast<void*>(region.first));
  mOpen.clear();
  mFull.clear();
  mCurrent = mOpen.end();
}

static inline uint32 RotateLeft(uint32 value, uint32 bits) {
  bits &= 31;
  return bits ? (value << bits) | (value >> (32 - bits)) : value;
}

void* cJQRegionHeap::Allocate(uint32 sizeClass) {
  if (sizeClass < mnUnitShift || sizeClass > mnUnitShift + 5) return nullptr;
  const uint32 n = 1u << (sizeClass - mnUnitShift);
  const uint32 runMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  for (;;) {
    if (mCurrent == mOpen.end()) mCurrent = mOpen.begin();
    if (!mOpen.empty()) {
      const uint32 d = (mnHint % 32) & ~(n - 1);
      auto it = mCurrent;
      do {
        uint32 mask = RotateLeft(runMask, d);
        for (uint32 f = 0; f < 32; f += n) {
          if ((it->second & mask) == 0) {
            it->second |= mask;
            uint32 unit = (d + f) % 32;
            mnHint = d + f + n;
            void* block = reinterpret_cast<void*>(it->first + (static_cast<uintptr_t>(unit) << mnUnitShift));
            if (it->second == 0xFFFFFFFFu) {
              mFull.emplace(it->first, it->second);
              mCurrent = mOpen.erase(it);
            } else {
              mCurrent = it;
            }
            return block;
          }
          mask = RotateLeft(mask, n);
        }
        if (++it == mOpen.end()) it = mOpen.begin();
      } while (it != mCurrent);
    }
    void* region = mpSource->GetRegion();
    if (!region) return nullptr;
    mCurrent = mOpen.emplace(reinterpret_cast<uintptr_t>(region), 0u).first;
  }
}

void cJQRegionHeap::Free(void* block, uint32 sizeClass) {
  if (!block || sizeClass < mnUnitShift || sizeClass > mnUnitShift + 5) return;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  const uintptr_t regionSize = uintptr_t(32) << mnUnitShift;
  auto find = [&](tRegionMap& set) {
    auto it = set.upper_bound(address);
    if (it == set.begin()) return set.end();
    --it;
    return address - it->first < regionSize ? it : set.end();
  };
  const uint32 n = 1u << (sizeClass - mnUnitShift);
  const uint32 runMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  auto it = find(mOpen);
  if (it != mOpen.end()) {
    uint32 unit = static_cast<uint32>((address - it->first) >> mnUnitShift);
    it->second &= ~RotateLeft(runMask, unit);
    if (it->second == 0) {
      void* region = reinterpret_cast<void*>(it->first);
      if (mCurrent == it) {
        mCurrent = mOpen.erase(it);
      } else {
        mOpen.erase(it);
      }
      mpSource->ReleaseRegion(region);
    }
    return;
  }
  it = find(mFull);
  if (it == mFull.end()) return;
  uint32 unit = static_cast<uint32>((address - it->first) >> mnUnitShift);
  uint32 bitmap = it->second & ~RotateLeft(runMask, unit);
  uintptr_t start = it->first;
  mFull.erase(it);
  mOpen.emplace(start, bitmap);
}

namespace {

constexpr uint32 kLargeUnitShift = 14;  // 16 KB units, 512 KB regions
constexpr uint32 kSmallUnitShift = 9;   // 512-byte units, 16 KB regions

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JQ_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JQ_LEAK_CHECKED 1
#endif

// Under the address sanitizer, the leak checker is told to look for pointers in
// the regions too: objects in pool blocks (textures, state blocks, ...) hold
// heap memory that is only reachable through them, which it would otherwise
// report as leaked.
void TellLeakChecker(void* region, size_t size, bool registered) {
#ifdef JQ_LEAK_CHECKED
  if (registered)
    __lsan_register_root_region(region, size);
  else
    __lsan_unregister_root_region(region, size);
#else
  (void)region, (void)size, (void)registered;
#endif
}

// 512 KB regions from the system, aligned to their size so that every block
// is aligned to its own size.
class cSystemRegionSource : public cIJQRegionSource {
 public:
  void* GetRegion() override {
    void* region = MapRegion();
    if (region) TellLeakChecker(region, size_t(32) << kLargeUnitShift, true);
    return region;
  }
  void ReleaseRegion(void* region) override {
    TellLeakChecker(region, size_t(32) << kLargeUnitShift, false);
    munmap(region, size_t(32) << kLargeUnitShift);
  }

 private:
  static void* MapRegion() {
    const size_t size = size_t(32) << kLargeUnitShift;
    void* raw = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + size - 1) & ~(uintptr_t(size) - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + size * 2;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<void*>(aligned);
  }
};

// 16 KB regions: class-14 blocks of the large-block heap.
class cLargeHeapRegionSource : public cIJQRegionSource {
 public:
  explicit cLargeHeapRegionSource(cJQRegionHeap* large) : mpLarge(large) {}
  void* GetRegion() override { return mpLarge->Allocate(kLargeUnitShift); }
  void ReleaseRegion(void* region) override { mpLarge->Free(region, kLargeUnitShift); }

 private:
  cJQRegionHeap* mpLarge;
};

struct sPageAllocator {
  cJQCriticalSection lock;
  cSystemRegionSource systemSource;
  cJQRegionHeap large{kLargeUnitShift, &systemSource};
  cLargeHeapRegionSource largeSource{&large};
  cJQRegionHeap small{kSmallUnitShift, &largeSource};
};

sPageAllocator& PageAllocator() {
  // Never destroyed: the regions stay until the process is gone. Objects in
  // pool blocks may still be released during static destruction, and the
  // leak checker's look at exit comes after it and must still find the
  // pointers in the blocks.
  static auto* sAllocator = new sPageAllocator();
  return *sAllocator;
}

}  // namespace

void* JQPoolAllocate(uint32 sizeClass) {
  if (sizeClass < kSmallUnitShift || sizeClass > kLargeUnitShift + 4) return nullptr;
  sPageAllocator& pages = PageAllocator();
  cJQLockHolder holder(pages.lock);
  return sizeClass >= kLargeUnitShift ? pages.large.Allocate(sizeClass) : pages.small.Allocate(sizeClass);
}

void JQPoolFree(void* block, uint32 sizeClass) {
  if (!block || sizeClass < kSmallUnitShift || sizeClass > kLargeUnitShift + 4) return;
  sPageAllocator& pages = PageAllocator();
  cJQLockHolder holder(pages.lock);
  if (sizeClass >= kLargeUnitShift) {
    pages.large.Free(block, sizeClass);
  } else {
    pages.small.Free(block, sizeClass);
  }
}

// ---- Block pools ----

cJQBlockPool::cJQBlockPool(uint32 blockSize, uint32 pageClass, cIJQPageSource* source)
    : mnBlockSize(blockSize < 4 ? 4 : blockSize), mnPageClass(pageClass), mnPageSize(1u << pageClass), mpSource(source) {
  uint32 alignment = mnBlockSize & (~mnBlockSize + 1);  // lowest set bit
  if (alignment > 16) alignment = 16;
  mnFirstBlock = (static_cast<uint32>(sizeof(sJQPoolPage)) + alignment - 1) & ~(alignment - 1);
  mnBlocksPerPage = mnPageSize > mnFirstBlock ? (mnPageSize - mnFirstBlock) / mnBlockSize : 0;
  mnReleaseThreshold = mnBlocksPerPage * 3 / 4;
  sJQPoolPage* page = NewPage();
  if (page) {
    page->previous = page->next = page;
    mpCurrent = page;
  }
}

cJQBlockPool::~cJQBlockPool() {
  ReleasePageChain(mpCurrent);
  ReleasePageChain(mpFullRing);
  mpCurrent = mpFullRing = nullptr;
}

sJQPoolPage* cJQBlockPool::NewPage() {
  if (mnBlocksPerPage == 0) return nullptr;
  void* memory = mpSource ? mpSource->NewPage() : JQPoolAllocate(mnPageClass);
  if (!memory) return nullptr;
  auto* page = static_cast<sJQPoolPage*>(memory);
  char* base = static_cast<char*>(memory);
  uint32 offset = mnFirstBlock;
  for (uint32 i = 0; i < mnBlocksPerPage; ++i, offset += mnBlockSize) {
    uint32 next = i + 1 < mnBlocksPerPage ? offset + mnBlockSize : 0;
    std::memcpy(base + offset, &next, sizeof(next));
  }
  page->previous = page->next = nullptr;
  page->firstFree = mnFirstBlock;
  page->useCount = 0;
  return page;
}

static void Unlink(sJQPoolPage* page) {
  page->previous->next = page->next;
  page->next->previous = page->previous;
}

static void LinkAfter(sJQPoolPage* anchor, sJQPoolPage* page) {
  page->previous = anchor;
  page->next = anchor->next;
  anchor->next->previous = page;
  anchor->next = page;
}

sJQPoolPage* cJQBlockPool::SlowPath() {
  sJQPoolPage* full = mpCurrent;
  if (!full) {
    sJQPoolPage* page = NewPage();
    if (!page) return nullptr;
    page->previous = page->next = page;
    mpCurrent = page;
    return page;
  }
  if (full->next == full) {
    sJQPoolPage* page = NewPage();
    if (!page) return nullptr;
    LinkAfter(full, page);
  }
  mpCurrent = full->next;
  Unlink(full);
  full->useCount += kFullRingFlag;
  if (mpFullRing) {
    LinkAfter(mpFullRing->previous, full);  // before the old head ...
  } else {
    full->previous = full->next = full;
  }
  mpFullRing = full;  // ... and it becomes the head
  return mpCurrent;
}

void cJQBlockPool::ReturnToService(sJQPoolPage* page) {
  page->useCount -= kFullRingFlag;
  if (page->next == page) {
    mpFullRing = nullptr;
  } else {
    if (mpFullRing == page) mpFullRing = page->next;
    Unlink(page);
  }
  if (mpCurrent) {
    LinkAfter(mpCurrent, page);
  } else {
    page->previous = page->next = page;
    mpCurrent = page;
  }
}

void cJQBlockPool::ReleasePage(sJQPoolPage* page) {
  if (page->next == page) return;  // the only page of its ring stays
  if (mpCurrent == page) mpCurrent = page->next;
  Unlink(page);
  if (mpSource) {
    mpSource->FreePage(page);
  } else {
    JQPoolFree(page, mnPageClass);
  }
}

void cJQBlockPool::ReleasePageChain(sJQPoolPage* ring) {
  if (!ring) return;
  sJQPoolPage* page = ring;
  do {
    sJQPoolPage* next = page->next;
    if (mpSource) {
      mpSource->FreePage(page);
    } else {
      JQPoolFree(page, mnPageClass);
    }
    page = next;
  } while (page != ring);
}

static uint32 RingSize(const sJQPoolPage* ring) {
  if (!ring) return 0;
  uint32 count = 0;
  const sJQPoolPage* page = ring;
  do {
    ++count;
    page = page->next;
  } while (page != ring);
  return count;
}

uint32 cJQBlockPool::FreeRingSize() const { return RingSize(mpCurrent); }
uint32 cJQBlockPool::FullRingSize() const { return RingSize(mpFullRing); }
