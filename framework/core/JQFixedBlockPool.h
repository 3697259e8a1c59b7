#pragma once
// A pool of equal-sized blocks carved from chunks: Allocate pops a block from
// the free list and grows the pool by one chunk when the list is empty; Free
// pushes the block back. Chunks are kept until the pool is destroyed (blocks
// never go back to the system while it lives). No lock: one thread per pool.
#include <cstddef>
#include <vector>

#include "framework/core/JQTypes.h"

class cJQFixedBlockPool {
 public:
  // Blocks of at least `blockSize` bytes (rounded up to pointer alignment),
  // `blocksPerChunk` of them per chunk.
  cJQFixedBlockPool(size_t blockSize, uint32 blocksPerChunk);
  ~cJQFixedBlockPool();
  cJQFixedBlockPool(const cJQFixedBlockPool&) = delete;
  cJQFixedBlockPool& operator=(const cJQFixedBlockPool&) = delete;

  void* Allocate();
  // Null is ignored.
  void Free(void* block);

  size_t GetBlockSize() const { return mnBlockSize; }
  uint32 GetChunkCount() const { return uint32(mChunks.size()); }
  // Blocks handed out and not yet freed.
  uint32 GetUsedCount() const { return mnUsed; }

 private:
  struct sFreeBlock {
    sFreeBlock* next;
  };
  // Threads a new chunk's blocks onto the free list.
  void Grow();

  size_t mnBlockSize;
  uint32 mnBlocksPerChunk;
  std::vector<unsigned char*> mChunks;
  sFreeBlock* mpFree = nullptr;
  uint32 mnUsed = 0;
};

// Gives a class operator new and delete from one pool of its own (a
// function-local static that lives for the run).
#define JQ_FIXED_BLOCK_POOL(Class, blocksPerChunk)                 \
 public:                                                           \
  static cJQFixedBlockPool& Pool() {                               \
    static cJQFixedBlockPool* pool = new cJQFixedBlockPool(sizeof(Class), blocksPerChunk); \
    return *pool;                                                  \
  }                                                                \
  static void* operator new(size_t size) {                         \
    if (size != sizeof(Class)) return ::operator new(size);        \
    return Pool().Allocate();                                      \
  }                                                                \
  static void operator delete(void* p, size_t size) {              \
    if (size != sizeof(Class)) return ::operator delete(p);        \
    Pool().Free(p);                                                \
  }
