#pragma once
// Enumerations handed out by attribute objects and the scene graph: a
// container with a begin and an end iterator, each held by reference. The
// iterators are small counted objects from one pool of three-word blocks in
// 2048-byte pages (attribute-info ids, the live scenes, the name table's
// handles), not from the general heap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/core/JQUnknown.h"

class cIJQIterator : public cIJQUnknown {
 public:
  // A new iterator at the same position (one reference), or null when no
  // block is left.
  virtual cIJQIterator* Clone() = 0;
  // True when both stand on the same position (the at-end test against the
  // end iterator).
  virtual bool Equals(cIJQIterator* other) = 0;
  // The element under the iterator as a pointer-sized word.
  virtual uintptr_t Current() = 0;
  virtual void Next() = 0;

 protected:
  ~cIJQIterator() = default;
};

// Holds the container and both iterators; letting go releases the end
// iterator, then the begin iterator, then the container. A place whose
// iterator could not be made is null.
class cJQIteratorRange {
 public:
  cJQIteratorRange() = default;
  cJQIteratorRange(const cJQIteratorRange&) = delete;
  cJQIteratorRange& operator=(const cJQIteratorRange&) = delete;
  ~cJQIteratorRange() { Clear(); }

  // Takes over the references the caller holds on the three objects.
  void Attach(cIJQUnknown* container, cIJQIterator* begin, cIJQIterator* end);
  void Clear();

  cIJQUnknown* GetContainer() const { return mpContainer; }
  cIJQIterator* GetBegin() const { return mpBegin; }
  cIJQIterator* GetEnd() const { return mpEnd; }
  // The walk advances the begin iterator; a range with a missing iterator is
  // at its end.
  bool AtEnd() const { return !mpBegin || !mpEnd || mpBegin->Equals(mpEnd); }
  uintptr_t Current() const { return mpBegin->Current(); }
  void Next() { mpBegin->Next(); }

 private:
  cIJQUnknown* mpContainer = nullptr;
  cIJQIterator* mpBegin = nullptr;
  cIJQIterator* mpEnd = nullptr;
};

// A range over a counted vector of 32-bit values (the container holds the
// values; Current() gives them in order).
void JQMakeValueRange(std::vector<uint32> values, cJQIteratorRange& out);

// The pool of the enumeration objects: blocks of three pointer-sized words
// (null when memory runs out). Main thread only.
constexpr size_t kJQSmallBlockSize = 3 * sizeof(void*);
void* JQSmallBlockAllocate();
void JQSmallBlockFree(void* block);
// Blocks handed out and not yet freed (tests check that ranges free theirs).
size_t JQSmallBlocksInUse();

// Base of the pooled iterators: a count that starts at 1 and frees the block
// at 0. A derived class must fit a small block; `new` gives null when the
// pool has no block left.
class cJQPooledIterator : public cIJQIterator {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

 protected:
  virtual ~cJQPooledIterator() = default;
  uint32 mnRefCount = 1;
};
