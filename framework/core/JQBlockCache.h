#pragma once
// Blocks of one size that a thread gave back, kept for its next requests of
// that size. Objects that a script load makes by the hundred and frees again
// together (records, a window's first property block) are then mostly taken
// from here instead of the heap, which after a large teardown hands out each
// small block slowly. A thread keeps at most kKeep blocks; the rest go back
// to the heap, and so does everything kept when the thread ends. A block may
// be given back on another thread than took it.
#include <cstddef>
#include <new>
#include <type_traits>

#include "framework/core/JQTypes.h"

template <size_t kSize>
class cJQBlockCache {
 public:
  // Up to 256 blocks, and no more than about 64 KB of them.
  static constexpr uint32 kKeep = kSize >= 65536 / 16 ? 16 : (65536 / kSize > 256 ? 256 : uint32(65536 / kSize));

  // A block of kSize bytes (null only for a nothrow request that failed).
  static void* Take() {
    sLocal& local = tLocal;
    if (local.count != 0) return local.blocks[--local.count];
    return ::operator new(kSize);
  }
  static void* TakeNoThrow() noexcept {
    sLocal& local = tLocal;
    if (local.count != 0) return local.blocks[--local.count];
    return ::operator new(kSize, std::nothrow);
  }
  // A block Take made (of any thread); null is ignored.
  static void Give(void* block) noexcept {
    if (!block) return;
    sLocal& local = tLocal;
    if (local.count < kKeep && !local.closed) {
      if (!local.registered) Register();
      local.blocks[local.count++] = block;
      return;
    }
    ::operator delete(block);
  }
  // Blocks the calling thread keeps (for tests).
  static uint32 KeptCount() { return tLocal.count; }

 private:
  // Plain data, zero at the start of each thread: it stays readable until
  // the thread's storage goes, after every thread-end destructor (a block
  // given back by one of those goes to the heap).
  struct sLocal {
    void* blocks[kKeep];
    uint32 count;
    bool registered;
    bool closed;
  };
  struct sCloser {
    ~sCloser() {
      sLocal& local = tLocal;
      local.closed = true;
      while (local.count != 0) ::operator delete(local.blocks[--local.count]);
    }
  };
  // The closer of this thread, made when the thread first keeps a block.
  static void Register() noexcept {
    static thread_local sCloser closer;
    (void)closer;
    tLocal.registered = true;
  }
  static inline thread_local sLocal tLocal{};
};

// Gives a final class operator new and delete from the block cache of its
// size (a final class is always made and deleted at that size).
#define JQ_BLOCK_CACHED(Class)                                                     \
 public:                                                                           \
  static void* operator new(size_t) {                                              \
    static_assert(std::is_final_v<Class>, "a block-cached class must be final");   \
    return cJQBlockCache<sizeof(Class)>::Take();                                   \
  }                                                                                \
  static void* operator new(size_t, const std::nothrow_t&) noexcept {              \
    return cJQBlockCache<sizeof(Class)>::TakeNoThrow();                            \
  }                                                                                \
  static void operator delete(void* p) noexcept { cJQBlockCache<sizeof(Class)>::Give(p); } \
  static void operator delete(void* p, const std::nothrow_t&) noexcept {           \
    cJQBlockCache<sizeof(Class)>::Give(p);                                         \
  }

// An allocator for containers whose first block is mostly of one count of
// elements (a window's property list reserves kCount): blocks of that count
// come from the block cache, all others from the heap.
template <class T, size_t kCount>
struct cJQBlockCacheAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = cJQBlockCacheAllocator<U, kCount>;
  };
  cJQBlockCacheAllocator() = default;
  template <class U>
  cJQBlockCacheAllocator(const cJQBlockCacheAllocator<U, kCount>&) {}
  T* allocate(size_t n) {
    if (n == kCount) return static_cast<T*>(cJQBlockCache<sizeof(T) * kCount>::Take());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == kCount)
      cJQBlockCache<sizeof(T) * kCount>::Give(p);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const cJQBlockCacheAllocator<U, kCount>&) const {
    return true;
  }
};
