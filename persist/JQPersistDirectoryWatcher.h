#pragma once
// Watches one folder on a thread of its own and reports each change as a
// message (type 0x6AE76406, first word the message word, object the watched
// path), to one listener when set, else to every listener of the type.
#include <atomic>
#include <memory>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQMessageIf.h"

constexpr uint32 kClsidJQPersistDirectoryWatcher = 0xE953DA68;
constexpr uint32 kIIDJQPersistDirectoryWatcher = 0xE953DA64;
constexpr uint32 kMsgDirectoryChanged = 0x6AE76406;

// Where change messages go: the framework's message server, unless a test
// installs a poster of its own.
class cIJQChangePoster {
 public:
  virtual ~cIJQChangePoster() = default;
  // `listener` null: every listener of the type.
  virtual void PostChange(cIJQMessageListener* listener, uint32 type, uint32 word, const cJQString& path) = 0;
};
void JQSetChangePoster(cIJQChangePoster* poster);

// A watcher's listener that hands each message to an owner while it has one.
// The watcher's thread takes a reference on its listener with every change it
// posts, so the count here is interlocked (an owner's own count is not); and
// the owner is held by no reference, so that an owner holding its watcher
// makes no cycle. The owner detaches it when it goes: a change still queued
// for the relay then reaches nobody.
class cJQChangeRelay final : public cIJQMessageListener {
 public:
  explicit cJQChangeRelay(cIJQMessageListener* owner) : mpOwner(owner) {}
  cJQChangeRelay(const cJQChangeRelay&) = delete;
  cJQChangeRelay& operator=(const cJQChangeRelay&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;
  bool DoMessage(cIJQMessage* message) override;
  void Detach() { mpOwner.store(nullptr); }

 private:
  ~cJQChangeRelay() = default;
  std::atomic<uint32> mnRefCount{0};
  std::atomic<cIJQMessageListener*> mpOwner;
};

class cJQPersistDirectoryWatcher final : public cJQUnknown {
 public:
  enum : uint32 { kFlagSubtree = 1, kFlagFirstChangeOnly = 2 };

  cJQPersistDirectoryWatcher();
  ~cJQPersistDirectoryWatcher() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 GetFlags();
  bool Reserved() { return true; }
  void Shutdown();
  bool StartWatching();
  // True once a running watcher was asked to stop (after at most about 3 s).
  bool StopWatching();
  void SetListener(cIJQMessageListener* listener);
  void SetMessageWord(uint32 word);
  void Configure(const char* path, uint32 filter, uint32 flags);
  bool IsRunning();
  void GetPath(cIJQString& out);
  uint32 GetNotifyFilter();

 private:
  struct sShared;
  static uint32 ThreadBody(void* shared);
  std::shared_ptr<sShared> mpShared;
};
