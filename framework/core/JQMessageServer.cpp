#include "framework/core/JQMessageServer.h"

#include "framework/core/JQFrameWork.h"

cJQMessageServer::cJQMessageServer()
    : cJQSystemService(kMessageServerService, kJQMessageServerPriority), mPosted(new cJQMessageQueue()) {}

cJQMessageServer::~cJQMessageServer() {
  mListeners.DropAll();
  mDirected.Clear();
}

bool cJQMessageServer::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQMessageServer) {
    *out = static_cast<cIJQMessageServer*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQMessageServer::Start() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  return true;
}

bool cJQMessageServer::Stop() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  return true;
}

bool cJQMessageServer::Tick(uint32 passNumber) { return ProcessQueued(passNumber); }

bool cJQMessageServer::Send(cIJQMessage* message) {
  if (!message) return true;
  // Shared copies taken at the start: listeners added or removed during the
  // send do not change who this send reaches, and each stays alive until
  // the send is over.
  decltype(mListeners)::tSnapshot listeners, typeZero;
  mListeners.Snapshot(message->GetType(), true, listeners, typeZero);
  if (listeners)
    for (auto& listener : *listeners) listener->DoMessage(message);
  if (typeZero)
    for (auto& listener : *typeZero) listener->DoMessage(message);
  return true;
}

bool cJQMessageServer::Post(cIJQMessage* message, bool atFront) {
  if (!message) return true;
  cJQLockHolder holder(mQueueLock);
  if (atFront)
    mPosted->PushFront(message);
  else
    mPosted->PushBack(message);
  return true;
}

bool cJQMessageServer::AddListener(cIJQMessageListener* listener, uint32 type) {
  return mListeners.Add(listener, type);
}

bool cJQMessageServer::RemoveListener(cIJQMessageListener* listener, uint32 type) {
  return mListeners.Remove(listener, type);
}

bool cJQMessageServer::PostTo(cIJQMessage* message, cIJQMessageListener* listener) {
  if (!message || !listener) return true;
  mDirected.Push(listener, cJQRefPtr<cIJQMessage>(message));
  return true;
}

bool cJQMessageServer::CancelPostsTo(cIJQMessageListener* listener) {
  mDirected.Cancel(listener);
  return true;
}

bool cJQMessageServer::ProcessQueued(uint32) {
  // A listener may drop the last reference to the server during the pass (an
  // owner shutting down from a handler): the pass holds a reference of its
  // own, so that the server goes only once the pass no longer uses it. A
  // server nobody has counted yet is left as it is.
  cJQRefPtr<cJQMessageServer> self(GetRefCount() != 0 ? this : nullptr);
  uint64 limit;
  {
    cJQLockHolder holder(mQueueLock);
    limit = mnDelivered + mPosted->Count();
  }
  for (;;) {
    cJQRefPtr<cIJQMessage> message;
    {
      cJQLockHolder holder(mQueueLock);
      cIJQMessage* taken = nullptr;
      if (mPosted->PopFront(&taken)) {
        message.Attach(taken);
        ++mnDelivered;
      }
    }
    if (!message) break;
    Send(message.get());
    message.Clear();
    if (!mbDrain) {
      cJQLockHolder holder(mQueueLock);
      if (mnDelivered >= limit) break;
    }
  }
  if (!mDirected.IsEmpty()) {
    mDirected.Deliver([](cIJQMessageListener* listener, cJQRefPtr<cIJQMessage>& message) {
      listener->DoMessage(message.get());
    });
  }
  return true;
}

uint32 cJQMessageServer::GetQueueSize() {
  cJQLockHolder holder(mQueueLock);
  return mPosted->Count();
}

bool cJQMessageServer::SetDrainQueue(bool drain) {
  mbDrain = drain;
  return true;
}

bool cJQMessageServer::CreateMessage(uint32 clsid, uint32 iid, void** out) {
  if (clsid != kCLSIDJQMessage) return false;
  cJQMessage* message = JQNewMessage();
  if (message->QueryInterface(iid, out)) return true;
  delete message;
  return false;
}

cIJQMessageServer* JQGetMessageServer() {
  cJQServicePtr<cIJQMessageServer> holder(kMessageServerService, kIIDJQMessageServer);
  return holder.get();  // the framework keeps the service
}

namespace {
void ForEachType(const tJQMessageTypeSet& types, cIJQMessageListener* listener, cIJQMessageServer* server,
                 bool add) {
  if (!server) server = JQGetMessageServer();
  if (!server) return;
  for (uint32 type : types) {
    if (add)
      server->AddListener(listener, type);
    else
      server->RemoveListener(listener, type);
  }
}
}  // namespace

void JQAddListenerTypes(const tJQMessageTypeSet& types, cIJQMessageListener* listener, cIJQMessageServer* server) {
  ForEachType(types, listener, server, true);
}

void JQRemoveListenerTypes(const tJQMessageTypeSet& types, cIJQMessageListener* listener,
                           cIJQMessageServer* server) {
  ForEachType(types, listener, server, false);
}
