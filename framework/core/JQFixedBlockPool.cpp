/*
 * Serves equal-sized blocks from a free list whose links lie in the free blocks themselves, so the
 * list needs no memory of its own.
 */
#include "framework/core/JQFixedBlockPool.h"

#include <algorithm>
#include <new>

// With a 16-byte maximum alignment, a request for 20 bytes becomes (20 + 15) & ~15 = 32.
cJQFixedBlockPool::cJQFixedBlockPool(size_t blockSize, uint32 blocksPerChunk)
    : mnBlockSize((std::max(blockSize, sizeof(sFreeBlock)) + alignof(std::max_align_t) - 1) &
                  ~(alignof(std::max_align_t) - 1)),
      mnBlocksPerChunk(blocksPerChunk ? blocksPerChunk : 1) {}

cJQFixedBlockPool::~cJQFixedBlockPool() {
  for (unsigned char* chunk : mChunks) ::operator delete(chunk);
}

void cJQFixedBlockPool::Grow() {
  auto* chunk = static_cast<unsigned char*>(::operator new(mnBlockSize * mnBlocksPerChunk));
  mChunks.push_back(chunk);
  // Threading from the last block down makes Allocate hand out a new chunk in address order.
  for (uint32 i = mnBlocksPerChunk; i-- > 0;) {
    auto* block = reinterpret_cast<sFreeBlock*>(chunk + i * mnBlockSize);
    block->next = mpFree;
    mpFree = block;
  }
}

void* cJQFixedBlockPool::Allocate() {
  if (!mpFree) Grow();
  sFreeBlock* block = mpFree;
  mpFree = block->next;
  ++mnUsed;
  return block;
}

void cJQFixedBlockPool::Free(void* p) {
  if (!p) return;
  auto* block = static_cast<sFreeBlock*>(p);
  block->next = mpFree;
  mpFree = block;
  --mnUsed;
}
