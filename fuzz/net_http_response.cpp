// The HTTP client's reading of a server's answer: the input (after its first
// byte) is what the server sends back to a GET, handed out by a socket double
// in pieces whose size the first byte chooses; the client reads the head,
// the framing, chunks, a body spilled to the cache folder and redirects (a
// redirect or retry reads on from the same bytes). The job must end, and
// every spill file must be gone once the response is released. The same
// bytes also go to ParseHead as a head text.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"

namespace {

// The server's bytes, shared by every connection of one run.
struct sFeed {
  std::mutex lock;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  size_t piece = 1;
};
sFeed gFeed;

class cSocketDouble : public cWKTCPSocket {
 public:
  bool IsValid() const override { return mbOpen; }
  bool Create() override {
    mbOpen = true;
    return true;
  }
  bool Bind() override { return true; }
  bool Bind(const cWKSocketAddress&) override { return true; }
  bool ConnectStored(bool* connected, uint32) override {
    if (connected) *connected = mbOpen;
    mnState = kWKTCPConnected;
    return mbOpen;
  }
  bool IsConnected() override { return mbOpen; }
  bool WaitReadable(uint32) override { return true; }
  bool WaitWritable(uint32) override { return true; }
  bool Close() override {
    mbOpen = false;
    return true;
  }
  bool Shutdown(sint32) override { return true; }
  bool Send(const char*, sint32* length, sint32) override { return mbOpen && length; }
  bool Receive(char* buffer, sint32* length) override {
    std::lock_guard<std::mutex> hold(gFeed.lock);
    if (!mbOpen || gFeed.at >= gFeed.size) {
      mbOpen = false;  // the server closed
      *length = 0;
      return false;
    }
    size_t n = std::min<size_t>({gFeed.piece, gFeed.size - gFeed.at, static_cast<size_t>(*length)});
    std::memcpy(buffer, gFeed.data + gFeed.at, n);
    gFeed.at += n;
    *length = static_cast<sint32>(n);
    return true;
  }

 private:
  bool mbOpen = false;
};

class cNetDouble : public cWKNetManager {
 public:
  cWKSocket* CreateSocket(sint32 kind) override {
    if (kind != kWKSocketKindStream) return nullptr;
    auto* socket = new cSocketDouble;
    socket->AddRef();
    return socket;
  }
};

class cDoneWaiter : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    if (message->GetType() != kMsgHttpJobDone) return true;
    std::lock_guard<std::mutex> hold(mLock);
    mbDone = true;
    mChanged.notify_all();
    return true;
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mLock);
    mChanged.wait(hold, [&] { return mbDone; });
    mbDone = false;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mbDone = false;
};

// Every name resolves to the loopback address: nothing leaves the machine.
int LookupLoopback(const char*, std::uint32_t* address) {
  *address = nJQWin::JQLoopbackAddress();
  return 0;
}

struct sSetup {
  sJQWSAData data{};
  cJQFrameWork framework;
  cNetDouble* net = nullptr;
  std::string cache;
  cDoneWaiter waiter;
  sSetup() {
    nJQWin::WSAStartup(0x0202, &data);
    static const nJQWin::sJQSocketCalls calls{nullptr, nullptr, LookupLoopback};
    nJQWin::JQSetSocketCallsForTest(&calls);
    JQSetFrameWork(&framework);
    net = new cNetDouble;
    net->AddRef();
    framework.RegisterService(net);
    char pattern[] = "/tmp/jq_fuzz_http_XXXXXX";
    cache = mkdtemp(pattern);
    cache += "/";
  }
};

sSetup& Setup() {
  static sSetup* setup = new sSetup;
  return *setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  sSetup& setup = Setup();
  {
    cWKHTTPRequest head;
    head.ParseHead(reinterpret_cast<const char*>(data), size);
    head.GetStatusCode();
    sint32 major = 0, minor = 0;
    head.GetVersion(major, minor);
  }
  {
    std::lock_guard<std::mutex> hold(gFeed.lock);
    static const size_t kPieces[] = {1, 7, 64, 1024};
    gFeed.piece = kPieces[data[0] & 3];
    gFeed.data = data + 1;
    gFeed.size = size - 1;
    gFeed.at = 0;
  }
  auto* client = new cWKHTTPClient;
  client->AddRef();
  client->Start();
  client->SetTimeout(5);
  client->SetCacheFolder(setup.cache.c_str());
  client->SetMessageTarget(&setup.waiter);
  const char* url = (data[0] & 4) ? "http://127.0.0.1/data.bin" : "http://127.0.0.1/a/b";
  sint32 method = (data[0] & 8) ? kHttpHead : kHttpGet;
  if (client->Request(method, url, nullptr, false, nullptr, 0, nullptr) != 0) setup.waiter.Wait();
  client->Shutdown();
  client->Release();
  // The response was released with its job: no spill file may remain.
  for (const auto& entry : std::filesystem::directory_iterator(setup.cache)) {
    (void)entry;
    std::abort();
  }
  return 0;
}
