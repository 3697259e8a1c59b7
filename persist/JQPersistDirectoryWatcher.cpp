#include "persist/JQPersistDirectoryWatcher.h"

#include <chrono>
#include <thread>

#include "framework/core/JQMessageServer.h"
#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinSync.h"

namespace {
std::atomic<cIJQChangePoster*> gpPoster{nullptr};

// A change message through the framework's message server: to the listener
// when one is set, else to every listener of the type. Without a server the
// change goes unreported.
void PostToMessageServer(cIJQMessageListener* listener, uint32 word, const cJQString& path) {
  cJQServicePtr<cIJQMessageServer> server(kServiceIdMessageServer, kIIDJQMessageServer);
  if (!server) return;
  // The message's count is not interlocked and the main thread may deliver
  // and release it at once, so this thread holds no reference of its own:
  // the queue's is the only one, and after a post the message is not touched.
  auto* message = new cJQMessage();
  message->SetType(kMsgDirectoryChanged);
  message->SetData0(word);
  message->SetObject1(new cJQString(path));
  const bool posted = listener ? server->PostTo(message, listener) : server->Post(message, false);
  if (!posted) {
    message->AddRef();
    message->Release();
  }
}
}  // namespace

void JQSetChangePoster(cIJQChangePoster* poster) { gpPoster = poster; }

bool cJQChangeRelay::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQChangeRelay::Release() {
  // As every count here: the release that finds fewer than 2 destroys.
  uint32 current = mnRefCount.load();
  while (current > 1)
    if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
  delete this;
  return 0;
}

bool cJQChangeRelay::DoMessage(cIJQMessage* message) {
  cIJQMessageListener* owner = mpOwner.load();
  return owner && owner->DoMessage(message);
}

struct cJQPersistDirectoryWatcher::sShared {
  cJQCriticalSection lock;
  cJQString path;
  uint32 filter = 0;
  uint32 flags = 0;
  uint32 word = 0;
  cIJQMessageListener* listener = nullptr;
  std::atomic<bool> running{false};
  bool stopRequested = false;
  nJQWin::HANDLE stopEvent = nullptr;
  cJQThread* thread = nullptr;
};

cJQPersistDirectoryWatcher::cJQPersistDirectoryWatcher() : mpShared(std::make_shared<sShared>()) {}

cJQPersistDirectoryWatcher::~cJQPersistDirectoryWatcher() {
  StopWatching();
  // The thread is always joined before the state it shares is freed.
  if (mpShared->thread) {
    mpShared->thread->Join();
    mpShared->thread->Destroy();
  }
  if (mpShared->stopEvent) nJQWin::CloseHandle(mpShared->stopEvent);
  if (mpShared->listener) mpShared->listener->Release();
}

bool cJQPersistDirectoryWatcher::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQPersistDirectoryWatcher) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQUnknown::QueryInterface(iid, out);
}

uint32 cJQPersistDirectoryWatcher::GetFlags() { return mpShared->flags; }
uint32 cJQPersistDirectoryWatcher::GetNotifyFilter() { return mpShared->filter; }
bool cJQPersistDirectoryWatcher::IsRunning() { return mpShared->running; }

void cJQPersistDirectoryWatcher::GetPath(cIJQString& out) {
  cJQLockHolder hold(mpShared->lock);
  out.Assign(mpShared->path);
}

void cJQPersistDirectoryWatcher::SetMessageWord(uint32 word) {
  cJQLockHolder hold(mpShared->lock);
  mpShared->word = word;
}

void cJQPersistDirectoryWatcher::SetListener(cIJQMessageListener* listener) {
  cJQLockHolder hold(mpShared->lock);
  if (listener) listener->AddRef();
  if (mpShared->listener) mpShared->listener->Release();
  mpShared->listener = listener;
}

void cJQPersistDirectoryWatcher::Configure(const char* path, uint32 filter, uint32 flags) {
  cJQLockHolder hold(mpShared->lock);
  if (mpShared->running) return;
  mpShared->path = path ? path : "";
  mpShared->filter = filter;
  mpShared->flags = flags;
}

void cJQPersistDirectoryWatcher::Shutdown() {
  {
    cJQLockHolder hold(mpShared->lock);
    if (!mpShared->running) {
      SetListener(nullptr);
      return;
    }
  }
  StopWatching();
  SetListener(nullptr);
}

bool cJQPersistDirectoryWatcher::StartWatching() {
  cJQLockHolder hold(mpShared->lock);
  if (mpShared->running || mpShared->filter == 0 || mpShared->path.IsEmpty()) return false;
  // A finished thread is joined before it is started again.
  if (!mpShared->thread) mpShared->thread = new cJQThread();
  else mpShared->thread->Join();
  mpShared->stopRequested = false;
  if (!mpShared->stopEvent) mpShared->stopEvent = nJQWin::CreateEventA(nullptr, 1, 0, nullptr);
  else nJQWin::ResetEvent(mpShared->stopEvent);
  mpShared->running = true;
  mpShared->thread->SetName("cJQPersistDirectoryWatcher");
  if (mpShared->thread->Start(&ThreadBody, mpShared.get())) return true;
  mpShared->running = false;
  return false;
}

uint32 cJQPersistDirectoryWatcher::ThreadBody(void* state) {
  auto* s = static_cast<sShared*>(state);
  cJQString path;
  uint32 filter, flags;
  {
    cJQLockHolder hold(s->lock);
    path = s->path;
    filter = s->filter;
    flags = s->flags;
  }
  // Bits 0x01-0x10 pass unchanged; 0x20 is the security flag; higher bits
  // are dropped.
  nJQWin::DWORD mapped = filter & 0x1F;
  if (filter & 0x20) mapped |= nJQWin::FILE_NOTIFY_CHANGE_SECURITY;
  nJQWin::HANDLE change = (filter && !path.IsEmpty() && mapped)
                              ? nJQWin::FindFirstChangeNotificationA(path.ToChar(), (flags & kFlagSubtree) != 0, mapped)
                              : nJQWin::INVALID_HANDLE_VALUE;
  auto post = [s, &path, flags]() {
    // A change seen here makes the path resolver list the folder again.
    nJQWin::JQForgetFolderListings(path.ToChar(), (flags & kFlagSubtree) != 0);
    cJQLockHolder hold(s->lock);
    if (cIJQChangePoster* poster = gpPoster.load()) poster->PostChange(s->listener, kMsgDirectoryChanged, s->word, path);
    else PostToMessageServer(s->listener, s->word, path);
  };
  uint32 result = 0;
  if (change == nJQWin::INVALID_HANDLE_VALUE || change == nullptr) {
    result = uint32(-1);
  } else {
    // The stop event exists before the last test of the stop request, so a
    // stop arriving meanwhile always wakes the wait.
    bool stop;
    {
      cJQLockHolder hold(s->lock);
      stop = s->stopRequested;
    }
    if (!stop) {
      nJQWin::HANDLE handles[2] = {change, s->stopEvent};
      nJQWin::DWORD woke = nJQWin::WaitForMultipleObjects(2, handles, 0, nJQWin::INFINITE);
      if (woke == nJQWin::WAIT_OBJECT_0) {
        post();
        while (!(flags & kFlagFirstChangeOnly)) {
          {
            cJQLockHolder hold(s->lock);
            if (s->stopRequested) break;
          }
          if (!nJQWin::FindNextChangeNotification(change)) break;
          woke = nJQWin::WaitForMultipleObjects(2, handles, 0, nJQWin::INFINITE);
          if (woke != nJQWin::WAIT_OBJECT_0) break;
          post();
        }
      }
    }
    nJQWin::FindCloseChangeNotification(change);
  }
  s->running = false;
  return result;
}

bool cJQPersistDirectoryWatcher::StopWatching() {
  {
    cJQLockHolder hold(mpShared->lock);
    if (!mpShared->running) return false;
    mpShared->stopRequested = true;
  }
  if (mpShared->stopEvent) nJQWin::SetEvent(mpShared->stopEvent);
  for (int waited = 0; waited < 3000 && mpShared->running; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}
