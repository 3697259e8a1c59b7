/*
 * Implements two thread-safe double-ended queues: one holds counted references to message objects,
 * the other holds copies of value records. Each public operation takes the queue's lock for
 * itself, so an answer about the content can be out of date as soon as it returns. A push into an
 * empty queue sets the event, and the waiting pops loop over the plain pop and a bounded wait
 * until they get an item. Removal by type or by equality works on the same item list, under the
 * same lock.
 */
#include "framework/core/JQQueue.h"

#include <algorithm>

namespace {
// Bounds a single wait, not the whole call. Pushes into a non-empty queue set no event, so a
// second waiter relies on this step to look at the queue again.
constexpr uint32 kWaitStepMicroseconds = 1000000;
}  // namespace

// ---- cJQMessageQueue ----

cJQMessageQueue::~cJQMessageQueue() {
  // Gives back the references still held. No lock is taken, because this runs when the last
  // reference to the queue is gone.
  for (cIJQMessage* m : mItems) m->Release();
}

bool cJQMessageQueue::QueryInterface(uint32 iid, void** out) {
  // On an unknown id *out is left untouched. On success the caller owns one reference and has to
  // Release it.
  if (iid != kIIDJQUnknown && iid != kIIDJQMessageQueue) return false;
  *out = static_cast<cIJQMessageQueue*>(this);
  AddRef();
  return true;
}

uint32 cJQMessageQueue::AddRef() { return ++mnRefCount; }

uint32 cJQMessageQueue::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference; a
  // count of 0 also ends in the delete. The acquire-release order lets the deleting thread see
  // what the other owners wrote before they let go.
  uint32 previous = mnRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (previous < 2) {
    delete this;
    return 0;
  }
  return previous - 1;
}

bool cJQMessageQueue::Push(cIJQMessage* message, bool front) {
  if (!message) return false;
  // The queue's own reference must exist before the message is visible to others; once the lock is
  // free, another thread may pop and release it at once.
  message->AddRef();
  cJQLockHolder holder(mLock);
  // Has to be read before the insert, since afterwards the queue is never empty and the event
  // would not be set.
  bool wasEmpty = mItems.empty();
  if (front)
    mItems.push_front(message);
  else
    mItems.push_back(message);
  if (wasEmpty) mEvent.Set();
  return true;
}

bool cJQMessageQueue::PushBack(cIJQMessage* message) { return Push(message, false); }
bool cJQMessageQueue::PushFront(cIJQMessage* message) { return Push(message, true); }

bool cJQMessageQueue::RemoveOne(uint32 type, bool last) {
  cIJQMessage* removed = nullptr;
  {
    cJQLockHolder holder(mLock);
    if (last) {
      for (auto it = mItems.rbegin(); it != mItems.rend(); ++it) {
        if ((*it)->GetType() == type) {
          removed = *it;
          // A reverse iterator's base() points one element behind the one it names, so the step by
          // std::next is what makes erase hit the match itself.
          mItems.erase(std::next(it).base());
          break;
        }
      }
    } else {
      for (auto it = mItems.begin(); it != mItems.end(); ++it) {
        if ((*it)->GetType() == type) {
          removed = *it;
          mItems.erase(it);
          break;
        }
      }
    }
  }
  // Released outside the lock: this may destroy the message, and code run by that could call back
  // into this queue.
  if (removed) removed->Release();
  return removed != nullptr;
}

uint32 cJQMessageQueue::RemoveAll(uint32 type) {
  std::deque<cIJQMessage*> removed;
  {
    cJQLockHolder holder(mLock);
    // Moves the matches to the end while both groups keep their order. Removing type 5 from 5, 7,
    // 5, 9 leaves 7, 9 in the queue and moves two messages to `removed`, so the result is 2.
    auto keep = std::stable_partition(mItems.begin(), mItems.end(),
                                      [type](cIJQMessage* m) { return m->GetType() != type; });
    removed.assign(keep, mItems.end());
    mItems.erase(keep, mItems.end());
  }
  for (cIJQMessage* m : removed) m->Release();
  return static_cast<uint32>(removed.size());
}

bool cJQMessageQueue::RemoveFirstOfType(uint32 type) { return RemoveOne(type, false); }
// "Like" compares the type only, so the message removed need not be the object passed in. A null
// message matches nothing.
bool cJQMessageQueue::RemoveFirstLike(cIJQMessage* message) {
  return message && RemoveOne(message->GetType(), false);
}
bool cJQMessageQueue::RemoveLastOfType(uint32 type) { return RemoveOne(type, true); }
bool cJQMessageQueue::RemoveLastLike(cIJQMessage* message) {
  return message && RemoveOne(message->GetType(), true);
}
uint32 cJQMessageQueue::RemoveAllOfType(uint32 type) { return RemoveAll(type); }
uint32 cJQMessageQueue::RemoveAllLike(cIJQMessage* message) {
  return message ? RemoveAll(message->GetType()) : 0;
}

uint32 cJQMessageQueue::Clear() {
  std::deque<cIJQMessage*> removed;
  {
    cJQLockHolder holder(mLock);
    // The swap empties the queue in one step under the lock; the releases then run without it, as
    // in RemoveOne.
    removed.swap(mItems);
  }
  for (cIJQMessage* m : removed) m->Release();
  return static_cast<uint32>(removed.size());
}

uint32 cJQMessageQueue::FrontType() {
  cJQLockHolder holder(mLock);
  // The 0 for an empty queue looks the same as a queued message whose type is 0.
  return mItems.empty() ? 0 : mItems.front()->GetType();
}

uint32 cJQMessageQueue::BackType() {
  cJQLockHolder holder(mLock);
  return mItems.empty() ? 0 : mItems.back()->GetType();
}

bool cJQMessageQueue::ContainsType(uint32 type) {
  cJQLockHolder holder(mLock);
  return std::any_of(mItems.begin(), mItems.end(), [type](cIJQMessage* m) { return m->GetType() == type; });
}

bool cJQMessageQueue::PeekFront(cIJQMessage** out) {
  cJQLockHolder holder(mLock);
  *out = mItems.empty() ? nullptr : mItems.front();
  // The reference is taken while the lock is held; otherwise another thread could pop and release
  // the message first. The caller has to Release it.
  if (*out) (*out)->AddRef();
  return *out != nullptr;
}

bool cJQMessageQueue::PeekBack(cIJQMessage** out) {
  cJQLockHolder holder(mLock);
  *out = mItems.empty() ? nullptr : mItems.back();
  if (*out) (*out)->AddRef();
  return *out != nullptr;
}

bool cJQMessageQueue::FindLike(cIJQMessage* message, cIJQMessage** out) {
  *out = nullptr;
  if (!message) return false;
  uint32 type = message->GetType();
  cJQLockHolder holder(mLock);
  for (cIJQMessage* m : mItems) {
    if (m->GetType() == type) {
      // The message stays queued, so the caller gets a reference of its own, in contrast to
      // TakeLike.
      m->AddRef();
      *out = m;
      return true;
    }
  }
  return false;
}

bool cJQMessageQueue::TakeLike(cIJQMessage* message, cIJQMessage** out) {
  *out = nullptr;
  if (!message) return false;
  uint32 type = message->GetType();
  cJQLockHolder holder(mLock);
  for (auto it = mItems.begin(); it != mItems.end(); ++it) {
    if ((*it)->GetType() == type) {
      *out = *it;  // the queue's reference goes to the caller
      mItems.erase(it);
      return true;
    }
  }
  return false;
}

// No AddRef here: the queue's reference passes to the caller, who has to Release the message. An
// empty queue sets *out to null and gives false at once.
bool cJQMessageQueue::PopFront(cIJQMessage** out) {
  cJQLockHolder holder(mLock);
  if (mItems.empty()) {
    *out = nullptr;
    return false;
  }
  *out = mItems.front();
  mItems.pop_front();
  return true;
}

bool cJQMessageQueue::PopBack(cIJQMessage** out) {
  cJQLockHolder holder(mLock);
  if (mItems.empty()) {
    *out = nullptr;
    return false;
  }
  *out = mItems.back();
  mItems.pop_back();
  return true;
}

// Returns only once a message was obtained, so the result is always true. Another consumer can
// take the item between the wake-up and the pop, which is why the pop is tried again in a loop.
bool cJQMessageQueue::WaitPopFront(cIJQMessage** out) {
  while (!PopFront(out)) mEvent.Wait(kWaitStepMicroseconds);
  return true;
}

bool cJQMessageQueue::WaitPopBack(cIJQMessage** out) {
  while (!PopBack(out)) mEvent.Wait(kWaitStepMicroseconds);
  return true;
}

uint32 cJQMessageQueue::Count() {
  cJQLockHolder holder(mLock);
  return static_cast<uint32>(mItems.size());
}

// ---- cJQLockedQueue ----

bool cJQLockedQueue::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQLockedQueue) return false;
  *out = static_cast<cIJQLockedQueue*>(this);
  AddRef();
  return true;
}

uint32 cJQLockedQueue::AddRef() { return ++mnRefCount; }

uint32 cJQLockedQueue::Release() {
  // Works like the message queue's Release: the thread that sees a previous count below 2 deletes
  // the queue.
  uint32 previous = mnRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (previous < 2) {
    delete this;
    return 0;
  }
  return previous - 1;
}

// Stores a copy of the record, so the caller's object may go away after the call. As in the other
// queue, only the change from empty to non-empty sets the event.
bool cJQLockedQueue::Push(const cJQValueMessage* message, bool front) {
  if (!message) return false;
  cJQLockHolder holder(mLock);
  bool wasEmpty = mItems.empty();
  if (front)
    mItems.push_front(*message);
  else
    mItems.push_back(*message);
  if (wasEmpty) mEvent.Set();
  return true;
}

bool cJQLockedQueue::RemoveFirstOfType(uint32 type) {
  cJQLockHolder holder(mLock);
  auto it = std::find_if(mItems.begin(), mItems.end(), [type](const cJQValueMessage& m) { return m.mnType == type; });
  if (it == mItems.end()) return false;
  mItems.erase(it);
  return true;
}

bool cJQLockedQueue::RemoveFirstEqual(const cJQValueMessage* message) {
  if (!message) return false;
  cJQLockHolder holder(mLock);
  // Matches with the record's own ==, not by address or by type alone.
  auto it = std::find(mItems.begin(), mItems.end(), *message);
  if (it == mItems.end()) return false;
  mItems.erase(it);
  return true;
}

// Removing unlinks only the matching records; the others stay where they are.
uint32 cJQLockedQueue::RemoveAllOfType(uint32 type) {
  cJQLockHolder holder(mLock);
  return static_cast<uint32>(mItems.remove_if([type](const cJQValueMessage& m) { return m.mnType == type; }));
}

uint32 cJQLockedQueue::RemoveAllEqual(const cJQValueMessage* message) {
  if (!message) return 0;
  cJQLockHolder holder(mLock);
  cJQValueMessage match = *message;  // the argument may point into the queue
  return static_cast<uint32>(mItems.remove(match));
}

uint32 cJQLockedQueue::Clear() {
  cJQLockHolder holder(mLock);
  // Counted before clear(), which would leave 0 to report.
  auto count = static_cast<uint32>(mItems.size());
  mItems.clear();
  return count;
}

uint32 cJQLockedQueue::FrontType() {
  cJQLockHolder holder(mLock);
  return mItems.empty() ? 0 : mItems.front().mnType;
}

uint32 cJQLockedQueue::BackType() {
  cJQLockHolder holder(mLock);
  return mItems.empty() ? 0 : mItems.back().mnType;
}

bool cJQLockedQueue::ContainsType(uint32 type) {
  cJQLockHolder holder(mLock);
  return std::any_of(mItems.begin(), mItems.end(), [type](const cJQValueMessage& m) { return m.mnType == type; });
}

// The pointer leads into the queue and the lock is released on return. It is valid only until that
// record is removed, so the caller has to make sure no other thread pops or clears meanwhile.
const cJQValueMessage* cJQLockedQueue::FrontRecord() {
  cJQLockHolder holder(mLock);
  return mItems.empty() ? nullptr : &mItems.front();
}

const cJQValueMessage* cJQLockedQueue::BackRecord() {
  cJQLockHolder holder(mLock);
  return mItems.empty() ? nullptr : &mItems.back();
}

bool cJQLockedQueue::ContainsEqual(const cJQValueMessage* message) {
  if (!message) return false;
  cJQLockHolder holder(mLock);
  return std::find(mItems.begin(), mItems.end(), *message) != mItems.end();
}

// A null `out` drops the record. On an empty queue `out` keeps its old content, unlike the message
// queue's pops, which write null.
bool cJQLockedQueue::Pop(cJQValueMessage* out, bool back) {
  cJQLockHolder holder(mLock);
  if (mItems.empty()) return false;
  if (back) {
    if (out) *out = mItems.back();
    mItems.pop_back();
  } else {
    if (out) *out = mItems.front();
    mItems.pop_front();
  }
  return true;
}

bool cJQLockedQueue::WaitPop(cJQValueMessage* out, bool back) {
  while (!Pop(out, back)) mEvent.Wait(kWaitStepMicroseconds);
  return true;
}

// The record is removed and everything but its type is lost. 0 means an empty queue or a record of
// type 0.
uint32 cJQLockedQueue::PopFrontType() {
  cJQValueMessage m;
  return Pop(&m, false) ? m.mnType : 0;
}

uint32 cJQLockedQueue::PopBackType() {
  cJQValueMessage m;
  return Pop(&m, true) ? m.mnType : 0;
}

bool cJQLockedQueue::PopFront(cJQValueMessage* out) { return Pop(out, false); }
bool cJQLockedQueue::PopBack(cJQValueMessage* out) { return Pop(out, true); }

uint32 cJQLockedQueue::WaitPopFrontType() {
  cJQValueMessage m;
  // The result needs no check, since WaitPop returns only after it has filled m.
  WaitPop(&m, false);
  return m.mnType;
}

uint32 cJQLockedQueue::WaitPopBackType() {
  cJQValueMessage m;
  WaitPop(&m, true);
  return m.mnType;
}

bool cJQLockedQueue::WaitPopFront(cJQValueMessage* out) { return WaitPop(out, false); }
bool cJQLockedQueue::WaitPopBack(cJQValueMessage* out) { return WaitPop(out, true); }

uint32 cJQLockedQueue::Count() {
  cJQLockHolder holder(mLock);
  return static_cast<uint32>(mItems.size());
}
