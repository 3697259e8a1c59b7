#pragma once
// The listener table, deferred registrations and directed queue shared by the
// object-message server and the value-message server (one design over two
// kinds of message). Not a public interface: the servers' own headers are.
//
// The listener lock guards the table, the pending list and the registration
// depth. While the depth is raised (a delivery list is being collected, or a
// registration is being applied), registration changes on the same thread -
// for example from a listener's destructor run by the release of a removed
// listener - go to the pending list and are applied afterwards.
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQUnknown.h"

template <class tListener>
class tJQListenerTable {
 public:
  using tRef = cJQRefPtr<tListener>;
  // An unchanging copy of one type's listeners, each held by reference.
  using tSnapshot = std::shared_ptr<const std::vector<tRef>>;

  ~tJQListenerTable() { DropAll(); }

  // Releases every listener type by type; a failure escaping a listener's
  // Release is swallowed and the next one is released.
  void DropAll() {
    cJQLockHolder holder(mLock);
    mnDepth = 0;
    while (!mSnapshots.empty()) {
      auto node = mSnapshots.extract(mSnapshots.begin());
      try {
        node.mapped().reset();
      } catch (...) {
      }
    }
    while (!mTable.empty()) {
      auto node = mTable.extract(mTable.begin());
      for (auto& listener : node.mapped()) {
        try {
          listener.Clear();
        } catch (...) {
        }
      }
    }
    mPending.clear();
  }

  bool Add(tListener* listener, uint32 type) { return Change(true, listener, type); }
  bool Remove(tListener* listener, uint32 type) { return Change(false, listener, type); }

  // Applies the pending list, then copies (with references) the listeners of
  // `type` and, when `alsoTypeZero` and the type is not 0, those of type 0.
  void Collect(uint32 type, bool alsoTypeZero, std::vector<tRef>& out) {
    cJQLockHolder holder(mLock);
    ApplyPending();
    ++mnDepth;
    Append(type, out);
    if (alsoTypeZero && type != 0) Append(0, out);
    --mnDepth;
  }

  // As Collect, but hands out the shared copies of the two lists (`zero` only
  // when `alsoTypeZero` and the type is not 0) instead of filling a vector.
  // The copies are rebuilt only after a registration change, so a delivery
  // with an unchanged table allocates nothing and takes no per-listener
  // reference.
  void Snapshot(uint32 type, bool alsoTypeZero, tSnapshot& first, tSnapshot& zero) {
    cJQLockHolder holder(mLock);
    ApplyPending();
    ++mnDepth;
    first = SnapshotOf(type);
    if (alsoTypeZero && type != 0) zero = SnapshotOf(0);
    --mnDepth;
  }

  // Applies the deferred registrations (as every collection does).
  void ApplyPendingNow() {
    cJQLockHolder holder(mLock);
    ApplyPending();
  }

  size_t ListenerCount(uint32 type) {
    cJQLockHolder holder(mLock);
    auto it = mTable.find(type);
    return it == mTable.end() ? 0 : it->second.size();
  }
  bool HasType(uint32 type) {
    cJQLockHolder holder(mLock);
    return mTable.count(type) != 0;
  }

 private:
  // An add holds its listener by reference until it is applied; a remove
  // keeps only the pointer (it may come from the listener's own destructor,
  // and a dying object must not be counted again).
  struct sPending {
    bool add;
    tListener* listener;
    tRef held;
    uint32 type;
  };

  bool Change(bool add, tListener* listener, uint32 type) {
    if (!listener) return true;
    cJQLockHolder holder(mLock);
    if (mnDepth != 0) {
      mPending.push_back({add, listener, add ? tRef(listener) : tRef(), type});
      return true;
    }
    mnDepth = 1;
    tRef released;  // a removed listener is released after the table is consistent
    Apply(add, listener, type, released);
    released.Clear();
    --mnDepth;
    ReplayPending();
    return true;
  }

  // With the depth raised: one registration change.
  void Apply(bool add, tListener* listener, uint32 type, tRef& released) {
    // Any change makes the type's shared copy stale; deliveries running
    // now keep the copy they took.
    if (auto snap = mSnapshots.find(type); snap != mSnapshots.end()) mSnapshots.erase(snap);
    if (add) {
      auto& list = mTable[type];
      for (auto& l : list)
        if (l.get() == listener) return;
      list.emplace_back(listener);
      return;
    }
    auto it = mTable.find(type);
    if (it == mTable.end()) return;
    auto& list = it->second;
    for (auto l = list.begin(); l != list.end(); ++l) {
      if (l->get() == listener) {
        released = std::move(*l);
        list.erase(l);
        break;
      }
    }
    if (list.empty()) mTable.erase(it);
  }

  // Inside a collection: every pending change in order, including those that
  // releases made while applying add to the list.
  void ApplyPending() {
    if (mPending.empty()) return;
    ++mnDepth;
    while (!mPending.empty()) {
      sPending p = std::move(mPending.front());
      mPending.pop_front();
      tRef released;
      Apply(p.add, p.listener, p.type, released);
      released.Clear();
      p.held.Clear();
    }
    --mnDepth;
  }

  // After a registration change: the deferred ones, one at a time, through
  // the normal path, while no change is being applied.
  void ReplayPending() {
    if (mbReplaying) return;
    mbReplaying = true;
    while (mnDepth == 0 && !mPending.empty()) {
      sPending p = std::move(mPending.front());
      mPending.pop_front();
      Change(p.add, p.listener, p.type);
    }
    mbReplaying = false;
  }

  void Append(uint32 type, std::vector<tRef>& out) {
    auto it = mTable.find(type);
    if (it == mTable.end()) return;
    out.insert(out.end(), it->second.begin(), it->second.end());
  }

  tSnapshot SnapshotOf(uint32 type) {
    auto it = mTable.find(type);
    if (it == mTable.end()) return nullptr;
    auto snap = mSnapshots.find(type);
    if (snap == mSnapshots.end())
      snap = mSnapshots.emplace(type, std::make_shared<const std::vector<tRef>>(it->second)).first;
    return snap->second;
  }

  cJQCriticalSection mLock;
  sint32 mnDepth = 0;
  bool mbReplaying = false;
  std::map<uint32, tSnapshot> mSnapshots;
  std::deque<sPending> mPending;
  std::map<uint32, std::vector<tRef>> mTable;
};

// Messages queued for one listener each, delivered in batches: a batch takes
// as many entries as were queued when it began, so entries added during the
// batch wait for the next one; a nested delivery on the same thread continues
// the running batch. Every entry holds its listener by reference, so a
// listener is never called after it was destroyed.
template <class tListener, class tPayload>
class tJQDirectedQueue {
 public:
  void Push(tListener* listener, tPayload payload) {
    cJQLockHolder holder(mLock);
    mQueue.push_back({cJQRefPtr<tListener>(listener), std::move(payload)});
  }

  void Cancel(tListener* listener) {
    std::vector<sEntry> dropped;  // released outside the lock
    {
      cJQLockHolder holder(mLock);
      // The running batch is the first mnBatch entries: those removed from
      // it shrink it, so that entries queued after it began still wait for
      // the next batch.
      sint32 position = 0;  // of `it` in the queue as it is now
      for (auto it = mQueue.begin(); it != mQueue.end();) {
        if (it->listener.get() == listener) {
          if (position < mnBatch) --mnBatch;
          dropped.push_back(std::move(*it));
          it = mQueue.erase(it);
        } else {
          ++it;
          ++position;
        }
      }
    }
  }

  bool IsEmpty() {
    cJQLockHolder holder(mLock);
    return mQueue.empty();
  }

  size_t Size() {
    cJQLockHolder holder(mLock);
    return mQueue.size();
  }

  void Clear() {
    std::deque<sEntry> dropped;
    cJQLockHolder holder(mLock);
    dropped.swap(mQueue);
  }

  // deliver(listener, payload) is called outside the lock.
  template <class tDeliver>
  void Deliver(tDeliver&& deliver) {
    mLock.Lock();
    if (mnBatch <= 0) {
      mnBatch = static_cast<sint32>(mQueue.size());
      if (mnBatch <= 0) {
        --mnBatch;
        mLock.Unlock();
        return;
      }
    }
    while (mnBatch > 0) {
      --mnBatch;
      if (mQueue.empty()) continue;
      sEntry entry = std::move(mQueue.front());
      mQueue.pop_front();
      mLock.Unlock();
      try {
        deliver(entry.listener.get(), entry.payload);
      } catch (...) {
        mLock.Lock();
        mnBatch = -1;
        mLock.Unlock();
        throw;
      }
      entry.listener.Clear();
      mLock.Lock();
    }
    --mnBatch;
    mLock.Unlock();
  }

 private:
  struct sEntry {
    cJQRefPtr<tListener> listener;
    tPayload payload;
  };
  cJQCriticalSection mLock;
  sint32 mnBatch = 0;
  std::deque<sEntry> mQueue;
};
