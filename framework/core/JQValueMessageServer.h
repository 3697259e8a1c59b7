#pragma once
// The value-message server: the design of the object-message server over
// 16-byte records. A record of type 0 reaches nobody; posted and directed
// records are copied into the server's queues.
#include <vector>

#include "framework/core/JQMessageServerCore.h"
#include "framework/core/JQQueue.h"
#include "framework/core/JQValueMessage.h"

constexpr sint32 kJQValueMessageServerPriority = 5000000;

class cJQValueMessageServer : public cJQSystemService, public cIJQValueMessageServer {
 public:
  cJQValueMessageServer();
  ~cJQValueMessageServer() override;

  // kIIDJQValueMessageServer gives the server interface; other ids go to the
  // service base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  bool Send(cJQValueMessage* message) override;
  bool Post(const cJQValueMessage* message, bool atFront) override;
  bool AddListener(cIJQValueMessageListener* listener, uint32 type) override;
  bool RemoveListener(cIJQValueMessageListener* listener, uint32 type) override;
  bool PostTo(const cJQValueMessage* message, cIJQValueMessageListener* listener) override;
  bool CancelPostsTo(cIJQValueMessageListener* listener) override;
  bool ProcessQueued(uint32 tick) override;
  uint32 GetQueueSize() override;
  bool SetDrainQueue(bool drain) override;

  size_t ListenerCount(uint32 type) { return mListeners.ListenerCount(type); }
  size_t DirectedCount() { return mDirected.Size(); }

 private:
  cJQCriticalSection mQueueLock;
  cJQRefPtr<cJQLockedQueue> mPosted;
  uint64 mnDelivered = 0;
  bool mbDrain = true;
  tJQListenerTable<cIJQValueMessageListener> mListeners;
  tJQDirectedQueue<cIJQValueMessageListener, cJQValueMessage> mDirected;
};
