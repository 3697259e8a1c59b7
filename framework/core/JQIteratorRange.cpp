/*
 * Gives out small iterators from a fixed-size block pool and keeps them, with their container, in
 * a range that releases all three. JQMakeValueRange moves its values into a counted vector, makes
 * one iterator at index 0 and one at the size, and passes the references to the range. A walk
 * moves the begin iterator until it equals the end one.
 */
#include "framework/core/JQIteratorRange.h"

#include <utility>

#include "framework/core/JQAllocator.h"

namespace {

// 2048-byte pages: page class 11 of the page allocator.
constexpr uint32 kSmallBlockPageClass = 11;
size_t gnSmallBlocksInUse = 0;

cJQBlockPool& SmallBlockPool() {
  // Never destroyed: iterators may be let go during static destruction.
  static cJQBlockPool* pool = new cJQBlockPool(uint32(kJQSmallBlockSize), kSmallBlockPageClass);
  return *pool;
}

}  // namespace

void* JQSmallBlockAllocate() {
  void* block = SmallBlockPool().Allocate();
  if (block) ++gnSmallBlocksInUse;
  return block;
}

void JQSmallBlockFree(void* block) {
  if (!block) return;
  --gnSmallBlocksInUse;
  SmallBlockPool().Free(block);
}

size_t JQSmallBlocksInUse() { return gnSmallBlocksInUse; }

void cJQIteratorRange::Attach(cIJQUnknown* container, cIJQIterator* begin, cIJQIterator* end) {
  Clear();
  mpContainer = container;
  mpBegin = begin;
  mpEnd = end;
}

// Each pointer is emptied before its Release, so a Clear entered again from there releases nothing
// twice. The container goes last because iterators may point into it without a reference.
void cJQIteratorRange::Clear() {
  if (cIJQIterator* end = mpEnd) {
    mpEnd = nullptr;
    end->Release();
  }
  if (cIJQIterator* begin = mpBegin) {
    mpBegin = nullptr;
    begin->Release();
  }
  if (cIJQUnknown* container = mpContainer) {
    mpContainer = nullptr;
    container->Release();
  }
}

// Must stay noexcept: only then does the new expression check for null and skip the constructor.
void* cJQPooledIterator::operator new(size_t size) noexcept {
  return size <= kJQSmallBlockSize ? JQSmallBlockAllocate() : nullptr;
}

void cJQPooledIterator::operator delete(void* block) { JQSmallBlockFree(block); }

bool cJQPooledIterator::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQPooledIterator::Release() {
  if (--mnRefCount == 0) {
    delete this;
    return 0;
  }
  return mnRefCount;
}

namespace {

class cValueVector final : public cJQUnknown {
 public:
  explicit cValueVector(std::vector<uint32> values) : mValues(std::move(values)) {}
  std::vector<uint32> mValues;
};

class cValueIterator final : public cJQPooledIterator {
 public:
  // Takes no reference on the vector, so the container must outlive this iterator and its clones.
  cValueIterator(const cValueVector* vector, uint32 index) : mnIndex(index), mpVector(vector) {}
  cIJQIterator* Clone() override { return new cValueIterator(mpVector, mnIndex); }
  bool Equals(cIJQIterator* other) override {
    auto* o = dynamic_cast<cValueIterator*>(other);
    return o && o->mpVector == mpVector && o->mnIndex == mnIndex;
  }
  uintptr_t Current() override { return mpVector->mValues[mnIndex]; }
  // Stops at the size, where Current must not be called. With two values the end iterator stands
  // at 2, and two steps from 0 reach it.
  void Next() override {
    if (mnIndex < mpVector->mValues.size()) ++mnIndex;
  }

 private:
  uint32 mnIndex;
  const cValueVector* mpVector;
};
static_assert(sizeof(cValueIterator) <= kJQSmallBlockSize, "value iterators live in small blocks");

}  // namespace

void JQMakeValueRange(std::vector<uint32> values, cJQIteratorRange& out) {
  auto* vector = new cValueVector(std::move(values));
  vector->AddRef();
  out.Attach(vector, new cValueIterator(vector, 0), new cValueIterator(vector, uint32(vector->mValues.size())));
}
