/*
 * Makes and frees sound requests, taking their memory from one process-wide pool of equal blocks.
 * The create functions build a request with a count of 0 and let QueryInterface take the first
 * reference. The last Release deletes the object, and its block goes back through operator delete.
 * Allocation, freeing and the usage figures all take the pool's lock.
 */
#include "sound/KVSoundRequest.h"

#include <new>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQCriticalSection.h"

namespace {

// Page class 12: 4,096-byte pages.
constexpr uint32 kRequestPageClass = 12;

struct sRequestPool {
  cJQCriticalSection lock;
  cJQBlockPool pool{static_cast<uint32>(sizeof(cKVSoundRequest)), kRequestPageClass};
  uint32 inUse = 0;
};

// Lives for the whole process: requests may be released late in shutdown.
sRequestPool& RequestPool() {
  static sRequestPool* pool = new sRequestPool();
  return *pool;
}

}  // namespace

cKVSoundRequest::cKVSoundRequest() { SetType(kMsgSoundRequest); }

cKVSoundRequest::cKVSoundRequest(uint32 kind) : mnKind(kind), mbKindSet(true) { SetType(kMsgSoundRequest); }

bool cKVSoundRequest::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSoundRequest) {
    *out = static_cast<cIKVSoundRequest*>(this);
    AddRef();
    return true;
  }
  return cJQMessage::QueryInterface(iid, out);
}

uint32 cKVSoundRequest::Release() {
  // The count drops only while it is above 1, and a failed exchange reloads current so that the
  // test runs again. With 3 references the loop stores and returns 2; at 1 or 0 the object is
  // deleted.
  uint32 current = mnCount.load();
  while (current > 1) {
    if (mnCount.compare_exchange_weak(current, current - 1)) return current - 1;
  }
  delete this;
  return 0;
}

void* cKVSoundRequest::operator new(size_t size) {
  if (size != sizeof(cKVSoundRequest)) return ::operator new(size);
  sRequestPool& pool = RequestPool();
  cJQLockHolder holder(pool.lock);
  void* block = pool.pool.Allocate();
  // Thrown before the counter goes up, so inUse counts only blocks handed out.
  if (!block) throw std::bad_alloc();
  ++pool.inUse;
  return block;
}

void cKVSoundRequest::operator delete(void* block, size_t size) {
  if (!block) return;
  // The same size test as in operator new, so that a block returns to the allocator it came from.
  if (size != sizeof(cKVSoundRequest)) {
    ::operator delete(block);
    return;
  }
  sRequestPool& pool = RequestPool();
  cJQLockHolder holder(pool.lock);
  pool.pool.Free(block);
  --pool.inUse;
}

bool KVCreateSoundRequest(uint32 kind, uint32 iid, void** out, uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
  if (!out) return false;
  auto* request = new cKVSoundRequest(kind);
  request->SetData0(w1);
  request->SetData1(w2);
  request->SetData2(w3);
  request->SetData3(w4);
  if (!request->QueryInterface(iid, out)) {
    // The query handed out no reference, so the new request is deleted directly.
    delete request;
    return false;
  }
  return true;
}

bool KVCreateEmptySoundRequest(uint32 iid, void** out) {
  if (!out) return false;
  auto* request = new cKVSoundRequest();
  if (!request->QueryInterface(iid, out)) {
    delete request;
    return false;
  }
  return true;
}

cIJQUnknown* KVNewSoundRequestObject() { return static_cast<cIKVSoundRequest*>(new cKVSoundRequest()); }

sKVSoundRequestPoolInfo KVSoundRequestPoolInfo() {
  sRequestPool& pool = RequestPool();
  cJQLockHolder holder(pool.lock);
  return {static_cast<uint32>(sizeof(cKVSoundRequest)), pool.pool.BlocksPerPage(),
          pool.pool.FreeRingSize() + pool.pool.FullRingSize(), pool.inUse};
}
