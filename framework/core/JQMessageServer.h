#pragma once
// The object-message server: Send delivers a message at once on the calling
// thread to the listeners of its exact type and then to those of type 0; Post
// queues it for delivery on the main thread during the framework's tick pass;
// PostTo queues it for one listener. No lock is held while a listener's
// DoMessage runs, so a listener may send, post, register or unregister from
// inside it.
#include <set>
#include <vector>

#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServerCore.h"
#include "framework/core/JQQueue.h"
#include "framework/core/JQSystemService.h"

constexpr uint32 kMessageServerService = kServiceIdMessageServer;  // 0x04FA845B
constexpr uint32 kCLSIDJQMessageServer = 0x252294E9;
constexpr sint32 kJQMessageServerPriority = 5000000;

class cIJQMessageServer : public cIJQUnknown {
 public:
  // Send adds no reference to the message; the caller keeps it alive.
  virtual bool Send(cIJQMessage* message) = 0;
  // Queues the message (front or back) with a reference.
  virtual bool Post(cIJQMessage* message, bool atFront) = 0;
  // A listener is held by reference, at most once per type.
  virtual bool AddListener(cIJQMessageListener* listener, uint32 type) = 0;
  virtual bool RemoveListener(cIJQMessageListener* listener, uint32 type) = 0;
  // Queues the message for one listener (both held by reference).
  virtual bool PostTo(cIJQMessage* message, cIJQMessageListener* listener) = 0;
  virtual bool CancelPostsTo(cIJQMessageListener* listener) = 0;
  // Delivers the posted and then the directed messages; the argument is not
  // used.
  virtual bool ProcessQueued(uint32 tick) = 0;
  virtual uint32 GetQueueSize() = 0;
  // Drain set: messages posted during a pass are delivered in that pass.
  virtual bool SetDrainQueue(bool drain) = 0;
  virtual uint32 GetRefCount() = 0;
  // Only kCLSIDJQMessage: a new message queried for `iid`.
  virtual bool CreateMessage(uint32 clsid, uint32 iid, void** out) = 0;

 protected:
  ~cIJQMessageServer() = default;
};

class cJQMessageServer : public cJQSystemService, public cIJQMessageServer {
 public:
  cJQMessageServer();
  ~cJQMessageServer() override;

  // kIIDJQMessageServer gives the server interface; other ids go to the
  // service base.
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  // Start joins the framework's tick list, Stop leaves it; Tick runs
  // ProcessQueued.
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  bool Send(cIJQMessage* message) override;
  bool Post(cIJQMessage* message, bool atFront) override;
  bool AddListener(cIJQMessageListener* listener, uint32 type) override;
  bool RemoveListener(cIJQMessageListener* listener, uint32 type) override;
  bool PostTo(cIJQMessage* message, cIJQMessageListener* listener) override;
  bool CancelPostsTo(cIJQMessageListener* listener) override;
  bool ProcessQueued(uint32 tick) override;
  uint32 GetQueueSize() override;
  bool SetDrainQueue(bool drain) override;
  using cJQSystemService::GetRefCount;
  uint32 GetRefCount() override { return cJQSystemService::GetRefCount(); }
  bool CreateMessage(uint32 clsid, uint32 iid, void** out) override;

  // Number of listeners registered for a type (0 when the type has no list).
  size_t ListenerCount(uint32 type) { return mListeners.ListenerCount(type); }
  bool HasListenerType(uint32 type) { return mListeners.HasType(type); }
  size_t DirectedCount() { return mDirected.Size(); }

 private:
  cJQCriticalSection mQueueLock;
  cJQRefPtr<cJQMessageQueue> mPosted;
  uint64 mnDelivered = 0;
  bool mbDrain = true;
  tJQListenerTable<cIJQMessageListener> mListeners;
  tJQDirectedQueue<cIJQMessageListener, cJQRefPtr<cIJQMessage>> mDirected;
};

// The message server of the running framework (no reference added; valid
// while the framework holds the service); null without one.
cIJQMessageServer* JQGetMessageServer();

// An ordered set of message types for the two functions below.
using tJQMessageTypeSet = std::set<uint32>;
inline bool JQInsertMessageType(tJQMessageTypeSet& set, uint32 type) { return set.insert(type).second; }
// AddListener / RemoveListener for every type of the set, ascending. Without
// a server, the framework's message server is used (nothing without one).
void JQAddListenerTypes(const tJQMessageTypeSet& types, cIJQMessageListener* listener,
                        cIJQMessageServer* server = nullptr);
void JQRemoveListenerTypes(const tJQMessageTypeSet& types, cIJQMessageListener* listener,
                           cIJQMessageServer* server = nullptr);
