#include "framework/core/JQValueMessageServer.h"

#include "framework/core/JQFrameWork.h"

cJQValueMessageServer::cJQValueMessageServer()
    : cJQSystemService(kValueMessageServerService, kJQValueMessageServerPriority), mPosted(new cJQLockedQueue()) {}

cJQValueMessageServer::~cJQValueMessageServer() {
  mListeners.DropAll();
  mDirected.Clear();
}

bool cJQValueMessageServer::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQValueMessageServer) {
    *out = static_cast<cIJQValueMessageServer*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQValueMessageServer::Start() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  return true;
}

bool cJQValueMessageServer::Stop() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  return true;
}

bool cJQValueMessageServer::Tick(uint32 passNumber) { return ProcessQueued(passNumber); }

bool cJQValueMessageServer::Send(cJQValueMessage* message) {
  if (!message || message->mnType == 0) {
    mListeners.ApplyPendingNow();  // as on every send; nobody is collected
    return true;
  }
  // The collection grows with the number of listeners (no fixed bound).
  std::vector<cJQRefPtr<cIJQValueMessageListener>> listeners;
  mListeners.Collect(message->mnType, false, listeners);
  for (auto& listener : listeners) {
    listener->DoMessage(message);
    listener.Clear();
  }
  return true;
}

bool cJQValueMessageServer::Post(const cJQValueMessage* message, bool atFront) {
  if (!message) return true;
  cJQLockHolder holder(mQueueLock);
  if (atFront)
    mPosted->PushFront(message);
  else
    mPosted->PushBack(message);
  return true;
}

bool cJQValueMessageServer::AddListener(cIJQValueMessageListener* listener, uint32 type) {
  return mListeners.Add(listener, type);
}

bool cJQValueMessageServer::RemoveListener(cIJQValueMessageListener* listener, uint32 type) {
  return mListeners.Remove(listener, type);
}

bool cJQValueMessageServer::PostTo(const cJQValueMessage* message, cIJQValueMessageListener* listener) {
  if (!message || !listener) return true;
  mDirected.Push(listener, *message);
  return true;
}

bool cJQValueMessageServer::CancelPostsTo(cIJQValueMessageListener* listener) {
  mDirected.Cancel(listener);
  return true;
}

bool cJQValueMessageServer::ProcessQueued(uint32) {
  // A listener may drop the last reference to the server during the pass (an
  // owner shutting down from a handler): the pass holds a reference of its
  // own, so that the server goes only once the pass no longer uses it. A
  // server nobody has counted yet is left as it is.
  cJQRefPtr<cJQValueMessageServer> self(GetRefCount() != 0 ? this : nullptr);
  uint64 limit;
  {
    cJQLockHolder holder(mQueueLock);
    limit = mnDelivered + mPosted->Count();
  }
  for (;;) {
    cJQValueMessage record;
    bool taken;
    {
      cJQLockHolder holder(mQueueLock);
      taken = mPosted->PopFront(&record);
      if (taken) ++mnDelivered;
    }
    if (!taken) break;
    Send(&record);
    if (!mbDrain) {
      cJQLockHolder holder(mQueueLock);
      if (mnDelivered >= limit) break;
    }
  }
  if (!mDirected.IsEmpty()) {
    mDirected.Deliver([](cIJQValueMessageListener* listener, cJQValueMessage& record) {
      cJQValueMessage copy = record;
      listener->DoMessage(&copy);
    });
  }
  return true;
}

uint32 cJQValueMessageServer::GetQueueSize() {
  cJQLockHolder holder(mQueueLock);
  return mPosted->Count();
}

bool cJQValueMessageServer::SetDrainQueue(bool drain) {
  mbDrain = drain;
  return true;
}

cIJQValueMessageServer* JQGetValueMessageServer() {
  cJQServicePtr<cIJQValueMessageServer> holder(kValueMessageServerService, kIIDJQValueMessageServer);
  return holder.get();  // the framework keeps the service
}
