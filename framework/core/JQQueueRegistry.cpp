/*
 * Maps 32-bit ids to reference-counted message queues, with each access to the map made under one
 * lock. A lookup hands out its own reference, so a queue obtained here outlives the removal of its
 * entry. Adding under a taken id fails and leaves the old entry in place.
 */
#include "framework/core/JQQueueRegistry.h"

bool cJQMessageQueueRegistry::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQMessageQueueRegistry) {
    *out = static_cast<cIJQMessageQueueRegistry*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQMessageQueueRegistry::FindQueue(uint32 id, cIJQMessageQueue** out) {
  // The lock spans both the lookup and the AddRef; otherwise another thread could remove the entry
  // and drop the last reference in between.
  cJQLockHolder holder(mLock);
  auto it = mQueues.find(id);
  if (it == mQueues.end()) {
    *out = nullptr;
    return false;
  }
  *out = it->second.get();
  (*out)->AddRef();
  return true;
}

bool cJQMessageQueueRegistry::AddQueue(uint32 id, cIJQMessageQueue* queue) {
  if (!queue) return false;
  cJQLockHolder holder(mLock);
  return mQueues.emplace(id, cJQRefPtr<cIJQMessageQueue>(queue)).second;
}

bool cJQMessageQueueRegistry::CreateQueue(uint32 id) {
  cJQLockHolder holder(mLock);
  if (mQueues.count(id)) return false;
  mQueues.emplace(id, cJQRefPtr<cIJQMessageQueue>(new cJQMessageQueue()));
  return true;
}

bool cJQMessageQueueRegistry::RemoveQueue(cIJQMessageQueue* queue) {
  // Declared before the lock holder and so destroyed after it: the map's reference is released
  // with the lock already free.
  cJQRefPtr<cIJQMessageQueue> removed;
  cJQLockHolder holder(mLock);
  for (auto it = mQueues.begin(); it != mQueues.end(); ++it) {
    if (it->second.get() == queue) {
      removed = std::move(it->second);
      mQueues.erase(it);
      return true;
    }
  }
  return false;
}

bool cJQMessageQueueRegistry::RemoveId(uint32 id) {
  cJQLockHolder holder(mLock);
  return mQueues.erase(id) != 0;
}

bool cJQMessageQueueRegistry::Clear() {
  cJQLockHolder holder(mLock);
  mQueues.clear();
  return true;
}

uint32 cJQMessageQueueRegistry::Count() {
  cJQLockHolder holder(mLock);
  return static_cast<uint32>(mQueues.size());
}
