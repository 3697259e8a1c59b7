#pragma once
// Thread-safe queues that any thread may push to and a consumer drains:
// cJQMessageQueue holds message references, cJQLockedQueue holds value
// messages by copy. Every operation runs under the queue's lock; pushing onto
// an empty queue pulses an auto-reset event so that a consumer blocked in a
// Wait form wakes (a consumer that was not waiting yet finds the item at its
// next try, at most one second later).
#include <atomic>
#include <deque>
#include <list>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQEvent.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQValueMessage.h"

constexpr uint32 kIIDJQMessageQueue = 0xA52294CD;
constexpr uint32 kIIDJQLockedQueue = 0x298B2F5E;

class cIJQMessageQueue : public cIJQUnknown {
 public:
  // Both push forms add a reference.
  virtual bool PushBack(cIJQMessage* message) = 0;
  virtual bool PushFront(cIJQMessage* message) = 0;
  virtual bool RemoveFirstOfType(uint32 type) = 0;
  // "Like": the same type as the given message.
  virtual bool RemoveFirstLike(cIJQMessage* message) = 0;
  virtual bool RemoveLastOfType(uint32 type) = 0;
  virtual bool RemoveLastLike(cIJQMessage* message) = 0;
  virtual uint32 RemoveAllOfType(uint32 type) = 0;
  virtual uint32 RemoveAllLike(cIJQMessage* message) = 0;
  virtual uint32 Clear() = 0;
  // 0 when empty.
  virtual uint32 FrontType() = 0;
  virtual uint32 BackType() = 0;
  virtual bool ContainsType(uint32 type) = 0;
  // The message with a reference; false and null when empty.
  virtual bool PeekFront(cIJQMessage** out) = 0;
  virtual bool PeekBack(cIJQMessage** out) = 0;
  virtual bool FindLike(cIJQMessage* message, cIJQMessage** out) = 0;
  // Removes the message and hands it out with the queue's reference.
  virtual bool PopFront(cIJQMessage** out) = 0;
  virtual bool PopBack(cIJQMessage** out) = 0;
  // Block until an item is taken (no time-out).
  virtual bool WaitPopFront(cIJQMessage** out) = 0;
  virtual bool WaitPopBack(cIJQMessage** out) = 0;
  virtual uint32 Count() = 0;
  virtual bool TakeLike(cIJQMessage* message, cIJQMessage** out) = 0;

 protected:
  ~cIJQMessageQueue() = default;
};

class cJQMessageQueue : public cIJQMessageQueue {
 public:
  cJQMessageQueue() = default;
  virtual ~cJQMessageQueue();
  cJQMessageQueue(const cJQMessageQueue&) = delete;
  cJQMessageQueue& operator=(const cJQMessageQueue&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool PushBack(cIJQMessage* message) override;
  bool PushFront(cIJQMessage* message) override;
  bool RemoveFirstOfType(uint32 type) override;
  bool RemoveFirstLike(cIJQMessage* message) override;
  bool RemoveLastOfType(uint32 type) override;
  bool RemoveLastLike(cIJQMessage* message) override;
  uint32 RemoveAllOfType(uint32 type) override;
  uint32 RemoveAllLike(cIJQMessage* message) override;
  uint32 Clear() override;
  uint32 FrontType() override;
  uint32 BackType() override;
  bool ContainsType(uint32 type) override;
  bool PeekFront(cIJQMessage** out) override;
  bool PeekBack(cIJQMessage** out) override;
  bool FindLike(cIJQMessage* message, cIJQMessage** out) override;
  bool PopFront(cIJQMessage** out) override;
  bool PopBack(cIJQMessage** out) override;
  bool WaitPopFront(cIJQMessage** out) override;
  bool WaitPopBack(cIJQMessage** out) override;
  uint32 Count() override;
  bool TakeLike(cIJQMessage* message, cIJQMessage** out) override;

 private:
  bool Push(cIJQMessage* message, bool front);
  bool RemoveOne(uint32 type, bool last);
  uint32 RemoveAll(uint32 type);

  std::deque<cIJQMessage*> mItems;
  cJQCriticalSection mLock;
  cJQEvent mEvent{false};
  std::atomic<uint32> mnRefCount{0};  // queues are shared between threads
};

class cIJQLockedQueue : public cIJQUnknown {
 public:
  virtual bool PushBack(const cJQValueMessage* message) = 0;
  virtual bool PushFront(const cJQValueMessage* message) = 0;
  virtual bool RemoveFirstOfType(uint32 type) = 0;
  // "Equal": all four words.
  virtual bool RemoveFirstEqual(const cJQValueMessage* message) = 0;
  // Take one argument, remove nothing and answer false.
  virtual bool RemoveLastOfType(uint32 type) = 0;
  virtual bool RemoveLastEqual(const cJQValueMessage* message) = 0;
  virtual uint32 RemoveAllOfType(uint32 type) = 0;
  virtual uint32 RemoveAllEqual(const cJQValueMessage* message) = 0;
  virtual uint32 Clear() = 0;
  virtual uint32 FrontType() = 0;
  virtual uint32 BackType() = 0;
  virtual bool ContainsType(uint32 type) = 0;
  // A pointer into the queue, valid only while nobody removes that record;
  // null when empty.
  virtual const cJQValueMessage* FrontRecord() = 0;
  virtual const cJQValueMessage* BackRecord() = 0;
  virtual bool ContainsEqual(const cJQValueMessage* message) = 0;
  // Remove the record and return its type; 0 when empty.
  virtual uint32 PopFrontType() = 0;
  virtual uint32 PopBackType() = 0;
  // Copy and remove the record; false when empty.
  virtual bool PopFront(cJQValueMessage* out) = 0;
  virtual bool PopBack(cJQValueMessage* out) = 0;
  // Block until a record is taken (no time-out).
  virtual uint32 WaitPopFrontType() = 0;
  virtual uint32 WaitPopBackType() = 0;
  virtual bool WaitPopFront(cJQValueMessage* out) = 0;
  virtual bool WaitPopBack(cJQValueMessage* out) = 0;
  virtual uint32 Count() = 0;

 protected:
  ~cIJQLockedQueue() = default;
};

class cJQLockedQueue : public cIJQLockedQueue {
 public:
  cJQLockedQueue() = default;
  virtual ~cJQLockedQueue() = default;
  cJQLockedQueue(const cJQLockedQueue&) = delete;
  cJQLockedQueue& operator=(const cJQLockedQueue&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool PushBack(const cJQValueMessage* message) override { return Push(message, false); }
  bool PushFront(const cJQValueMessage* message) override { return Push(message, true); }
  bool RemoveFirstOfType(uint32 type) override;
  bool RemoveFirstEqual(const cJQValueMessage* message) override;
  bool RemoveLastOfType(uint32) override { return false; }
  bool RemoveLastEqual(const cJQValueMessage*) override { return false; }
  uint32 RemoveAllOfType(uint32 type) override;
  uint32 RemoveAllEqual(const cJQValueMessage* message) override;
  uint32 Clear() override;
  uint32 FrontType() override;
  uint32 BackType() override;
  bool ContainsType(uint32 type) override;
  const cJQValueMessage* FrontRecord() override;
  const cJQValueMessage* BackRecord() override;
  bool ContainsEqual(const cJQValueMessage* message) override;
  uint32 PopFrontType() override;
  uint32 PopBackType() override;
  bool PopFront(cJQValueMessage* out) override;
  bool PopBack(cJQValueMessage* out) override;
  uint32 WaitPopFrontType() override;
  uint32 WaitPopBackType() override;
  bool WaitPopFront(cJQValueMessage* out) override;
  bool WaitPopBack(cJQValueMessage* out) override;
  uint32 Count() override;

 private:
  bool Push(const cJQValueMessage* message, bool front);
  bool Pop(cJQValueMessage* out, bool back);
  bool WaitPop(cJQValueMessage* out, bool back);

  // A list, so that a pointer from FrontRecord or BackRecord stays valid
  // while other records are pushed or removed.
  std::list<cJQValueMessage> mItems;
  cJQCriticalSection mLock;
  cJQEvent mEvent{false};
  std::atomic<uint32> mnRefCount{0};  // queues are shared between threads
};
