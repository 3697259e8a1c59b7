// The directory watcher on its own thread: starting rules, first-change-only,
// messages to one listener or to all, stopping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "framework/core/JQMessageServer.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "platform/win/JQWinPath.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "persist/tests/support/ServiceFakes.h"

namespace {

using namespace jqrestest;

struct Poster final : cIJQChangePoster {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  cIJQMessageListener* lastListener = nullptr;
  uint32 lastWord = 0;
  std::string lastPath;
  void PostChange(cIJQMessageListener* listener, uint32 type, uint32 word, const cJQString& path) override {
    std::lock_guard<std::mutex> hold(m);
    EXPECT_EQ(type, kMsgDirectoryChanged);
    ++count;
    lastListener = listener;
    lastWord = word;
    lastPath = path.StdString();
    cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::seconds(5), [&] { return count >= n; });
  }
  // The watch is set up on the watcher's thread after StartWatching returns,
  // so a change is made again until it is seen (at most 5 s).
  bool TouchUntil(int n, const std::string& file) {
    for (int i = 0; i < 100; ++i) {
      std::ofstream(file + std::to_string(i)) << "x";
      std::unique_lock<std::mutex> hold(m);
      if (cv.wait_for(hold, std::chrono::milliseconds(50), [&] { return count >= n; })) return true;
    }
    return false;
  }
};

struct Listener final : cJQUnknown, cIJQMessageListener {
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool DoMessage(cIJQMessage*) override { return true; }
};

TEST(DirectoryWatcher, FirstChangeOnlyThenIdle) {
  TempTree tree;
  tree.MakeDir("watched/sub");
  Poster poster;
  JQSetChangePoster(&poster);
  cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
  EXPECT_FALSE(watcher->StartWatching()) << "no path and no filter";
  watcher->Configure(tree.Path("watched").c_str(), 0, 0);
  EXPECT_FALSE(watcher->StartWatching()) << "filter 0 watches nothing";
  EXPECT_FALSE(watcher->StopWatching()) << "stopping an idle watcher";

  cJQRefPtr<Listener> listener(new Listener());
  watcher->SetListener(listener.get());
  watcher->SetMessageWord(77);
  watcher->Configure(tree.Path("watched").c_str(), 0x01, cJQPersistDirectoryWatcher::kFlagSubtree |
                                                              cJQPersistDirectoryWatcher::kFlagFirstChangeOnly);
  ASSERT_TRUE(watcher->StartWatching());
  EXPECT_FALSE(watcher->StartWatching()) << "already running";
  watcher->Configure("/elsewhere", 0x10, 0);
  EXPECT_EQ(watcher->GetNotifyFilter(), 0x01u) << "configuration is fixed while running";
  ASSERT_TRUE(poster.TouchUntil(1, tree.Path("watched/sub/new")));
  for (int i = 0; i < 500 && watcher->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(watcher->IsRunning()) << "one change, then idle";
  EXPECT_EQ(poster.lastListener, static_cast<cIJQMessageListener*>(listener.get()));
  EXPECT_EQ(poster.lastWord, 77u);
  EXPECT_EQ(poster.lastPath, tree.Path("watched"));
  std::ofstream(tree.Path("watched/second.txt")) << "y";
  EXPECT_EQ(poster.count, 1);
  watcher->Shutdown();
  JQSetChangePoster(nullptr);
}

TEST(DirectoryWatcher, ReportedChangeMakesThePathResolverListTheFoldersAgain) {
  TempTree tree;
  tree.MakeDir("watched/sub");
  const std::string sub = tree.Path("watched/sub");
  std::ofstream(sub + "/A.txt") << "a";
  // The folder's time is put back after each change, as a coarse file-system
  // clock would leave it: only the watcher's report can show the change.
  auto setOldTime = [&sub] {
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sub.c_str(), old, 0), 0);
  };
  setOldTime();
  std::string out;
  ASSERT_EQ(nJQWin::JQResolvePath((sub + "/a.TXT").c_str(), out), nJQWin::kJQResolveFound);
  std::ofstream(sub + "/Fresh.txt") << "b";
  setOldTime();
  ASSERT_EQ(nJQWin::JQResolvePath((sub + "/FRESH.txt").c_str(), out), nJQWin::kJQResolveParentFound);

  Poster poster;
  JQSetChangePoster(&poster);
  cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
  watcher->Configure(tree.Path("watched").c_str(), 0x01,
                     cJQPersistDirectoryWatcher::kFlagSubtree | cJQPersistDirectoryWatcher::kFlagFirstChangeOnly);
  ASSERT_TRUE(watcher->StartWatching());
  ASSERT_TRUE(poster.TouchUntil(1, tree.Path("watched/touched")));
  EXPECT_EQ(nJQWin::JQResolvePath((sub + "/FRESH.txt").c_str(), out), nJQWin::kJQResolveFound);
  EXPECT_EQ(out, sub + "/Fresh.txt");
  watcher->Shutdown();
  JQSetChangePoster(nullptr);
}

TEST(DirectoryWatcher, RepeatedChangesUntilStopped) {
  TempTree tree;
  tree.MakeDir("w");
  Poster poster;
  JQSetChangePoster(&poster);
  {
    cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
    watcher->Configure(tree.Path("w").c_str(), 0x01, 0);
    ASSERT_TRUE(watcher->StartWatching());
    ASSERT_TRUE(poster.TouchUntil(1, tree.Path("w/a")));
    int seen = 0;
    {
      // The watcher's thread may report again meanwhile: read under its lock.
      std::lock_guard<std::mutex> hold(poster.m);
      EXPECT_EQ(poster.lastListener, nullptr) << "without a listener the change goes to every listener";
      seen = poster.count;
    }
    ASSERT_TRUE(poster.TouchUntil(seen + 1, tree.Path("w/b")));
    EXPECT_TRUE(watcher->IsRunning());
    EXPECT_TRUE(watcher->StopWatching());
    EXPECT_FALSE(watcher->IsRunning());
  }  // destruction joins the thread
  JQSetChangePoster(nullptr);
}

// A package added, replaced (written aside and renamed over) and removed in
// a watched folder named in other letter cases than on disk: each is one
// reported change, under the path as configured.
TEST(DirectoryWatcher, PackagesAddedReplacedAndRemovedUnderAnyCase) {
  TempTree tree;
  tree.MakeDir("Data/Downloads");
  const std::string folder = tree.Path("Data/Downloads");
  const std::string asGiven = tree.Path("DATA/downloads");
  Poster poster;
  JQSetChangePoster(&poster);
  cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
  watcher->Configure(asGiven.c_str(), 0x01 | 0x08 | 0x10, 0);
  ASSERT_TRUE(watcher->StartWatching());
  ASSERT_TRUE(poster.TouchUntil(1, folder + "/probe"));
  const struct {
    const char* what;
    std::function<void()> change;
  } kChanges[] = {
      {"added", [&] { std::ofstream(folder + "/Pattern.package") << "DBPF"; }},
      {"replaced",
       [&] {
         std::ofstream(folder + "/Pattern.tmp") << "DBPF2";
         ASSERT_EQ(std::rename((folder + "/Pattern.tmp").c_str(), (folder + "/Pattern.package").c_str()), 0);
       }},
      {"removed", [&] { ASSERT_EQ(std::remove((folder + "/Pattern.package").c_str()), 0); }},
  };
  for (const auto& c : kChanges) {
    // Let the reports of earlier changes settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int before;
    {
      std::lock_guard<std::mutex> hold(poster.m);
      before = poster.count;
    }
    c.change();
    EXPECT_TRUE(poster.WaitFor(before + 1)) << c.what;
    std::lock_guard<std::mutex> hold(poster.m);
    EXPECT_EQ(poster.lastPath, asGiven) << c.what;
  }
  EXPECT_TRUE(watcher->IsRunning());
  watcher->Shutdown();
  JQSetChangePoster(nullptr);
}

// Records the change messages it is given (on the thread that delivers the
// message server's queue).
struct RecordingListener final : cJQUnknown, cIJQMessageListener {
  bool QueryInterface(uint32 iid, void** out) override { return cJQUnknown::QueryInterface(iid, out); }
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  bool DoMessage(cIJQMessage* message) override {
    types.push_back(message->GetType());
    words.push_back(uint32(message->GetData0()));
    cIJQString* path = nullptr;
    if (message->QueryObject1(kIIDJQString, reinterpret_cast<void**>(&path)) && path) {
      paths.push_back(path->ToChar());
      path->Release();
    }
    return true;
  }
  std::vector<uint32> types, words;
  std::vector<std::string> paths;
};

// Writes new files (`prefix` and a number) into a watched folder until
// `done` says a change arrived, delivering the server's queue in between
// (the watch starts on the watcher's thread; 5 s at most).
template <class tDone>
void WriteAndDeliverUntil(cJQMessageServer* server, const std::string& prefix, tDone done) {
  for (int i = 0; i < 100 && !done(); ++i) {
    std::ofstream(prefix + std::to_string(i)) << "x";
    for (int j = 0; j < 10 && !done(); ++j) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server->ProcessQueued(0);
    }
  }
}

// Without a poster, changes are posted through the framework's message
// server to the watcher's listener and delivered when the server's queue is.
TEST(DirectoryWatcher, PostsThroughTheMessageServer) {
  TempTree tree;
  tree.MakeDir("m");
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  ScopedServiceFrameWork framework(server.get());
  cJQRefPtr<RecordingListener> listener(new RecordingListener());
  cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
  watcher->SetListener(listener.get());
  watcher->SetMessageWord(5);
  watcher->Configure(tree.Path("m").c_str(), 0x01, cJQPersistDirectoryWatcher::kFlagFirstChangeOnly);
  ASSERT_TRUE(watcher->StartWatching());
  WriteAndDeliverUntil(server.get(), tree.Path("m/f"), [&] { return !listener->types.empty(); });
  ASSERT_EQ(listener->types.size(), 1u);
  EXPECT_EQ(listener->types[0], kMsgDirectoryChanged);
  EXPECT_EQ(listener->words[0], 5u);
  EXPECT_EQ(listener->paths, std::vector<std::string>{tree.Path("m")});
  watcher->Shutdown();
}

// A relay between a watcher and its owner: the changes posted to it reach the
// owner, which it holds by no reference, until the owner detaches it; a
// change still queued then reaches nobody.
TEST(DirectoryWatcher, ARelayHandsChangesToItsOwnerUntilDetached) {
  TempTree tree;
  tree.MakeDir("r");
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  ScopedServiceFrameWork framework(server.get());
  cJQRefPtr<RecordingListener> owner(new RecordingListener());
  const uint32 ownerCount = owner->GetRefCount();
  auto* relay = new cJQChangeRelay(owner.get());
  relay->AddRef();
  cJQRefPtr<cJQPersistDirectoryWatcher> watcher(new cJQPersistDirectoryWatcher());
  watcher->SetListener(relay);
  EXPECT_EQ(owner->GetRefCount(), ownerCount) << "the owner is held by no reference";
  watcher->Configure(tree.Path("r").c_str(), 0x01, 0);
  ASSERT_TRUE(watcher->StartWatching());
  WriteAndDeliverUntil(server.get(), tree.Path("r/f"), [&] { return !owner->types.empty(); });
  ASSERT_FALSE(owner->types.empty());
  EXPECT_EQ(owner->types[0], kMsgDirectoryChanged);
  // Every change seen so far is delivered; the next stays queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server->ProcessQueued(0);
  const size_t delivered = owner->types.size();
  for (int i = 0; i < 100 && server->DirectedCount() == 0; ++i) {
    std::ofstream(tree.Path("r/g") + std::to_string(i)) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(server->DirectedCount(), 0u);
  relay->Detach();
  watcher->SetListener(nullptr);
  watcher->Shutdown();
  server->ProcessQueued(0);
  EXPECT_EQ(owner->types.size(), delivered) << "nothing reaches a detached owner";
  EXPECT_EQ(server->DirectedCount(), 0u);
  relay->Release();
}

}  // namespace
