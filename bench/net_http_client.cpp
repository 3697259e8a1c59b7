// The HTTP client downloading 64 MiB from the scripted test server on
// 127.0.0.1, by length and chunked, beside a plain receive loop with the same
// 1024-byte reads from the same server in the same run (goal: at least 0.8x
// its speed), and the same over TLS beside raw SSL_read (goal: at least
// 0.8x). The client's body goes to a file in the cache folder, as every body
// above 16384 bytes does.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "framework/core/JQFrameWork.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/HTTPTestServer.h"

using namespace nHTTPTest;

namespace {

constexpr size_t kTotal = size_t(64) << 20;

// Turns the client's job-done message into a blocking call: DoMessage stores the outcome and wakes
// the thread that sits in Wait. It holds one outcome, so a request must be waited for before the
// next is made.
class cWaiter : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  // The counts are fixed and nothing is deleted here, because the object is a plain member of the
  // fixture and lives as long as it does.
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    if (message->GetType() != kMsgHttpJobDone) return true;
    auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
    std::lock_guard<std::mutex> hold(mLock);
    // Both values are copied under the lock, so Wait never has to touch the job itself.
    mnStatus = job->mnStatus;
    mnBytes = job->mnBodyBytesReceived;
    mbDone = true;
    mChanged.notify_all();
    return true;
  }
  // Waits for the job; its status and body size.
  std::pair<sint32, uint32> Wait() {
    std::unique_lock<std::mutex> hold(mLock);
    // The flag covers a job that finishes before Wait is entered, as well as spurious wake-ups.
    // Clearing it afterwards makes the next call wait for the next job.
    mChanged.wait(hold, [&] { return mbDone; });
    mbDone = false;
    return {mnStatus, mnBytes};
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mbDone = false;
  sint32 mnStatus = -1;
  uint32 mnBytes = 0;
};

// Everything the downloads share: framework, services, certificates, the two prepared answers, two
// servers and one client. The raw pointers each hold a reference taken by AddRef in the
// constructor and given back in the destructor.
struct sFixture {
  sJQWSAData data{};
  cJQFrameWork framework;
  nTLSTest::sTestPKI pki;
  nTLSTest::sKeyCert identity;
  cWKNetManager* net = nullptr;
  cWKNetSSLManager* ssl = nullptr;
  std::string byLength, chunked, cache;
  cWaiter waiter;
  cWKHTTPClient* client = nullptr;
  std::unique_ptr<cHTTPTestServer> plain, secure;

  sFixture() {
    nJQWin::WSAStartup(0x0202, &data);
    // The framework is installed before the services are made and registered with it, and the
    // client, created last, finds them in place.
    JQSetFrameWork(&framework);
    net = new cWKNetManager;
    net->AddRef();
    net->Startup();
    framework.RegisterService(net);
    // The certificate names localhost, which is why the TLS address in Download uses that name and
    // not 127.0.0.1.
    identity = pki.Leaf({"", {"localhost"}});
    ssl = new cWKNetSSLManager;
    ssl->AddRef();
    // The test authority's certificate is given as the root before Init, so that the server's
    // certificate can be checked against it.
    ssl->SetRootCertificateFile(pki.caPath.c_str());
    ssl->Init();
    framework.RegisterService(ssl);
    std::string body(kTotal, 'b');
    byLength = Answer("200 OK", body);
    chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Hexadecimal 10000 is 65536. The body divides evenly into 1024 such chunks, so the fixed size
    // line is right for the last one too; a total that is not a multiple of 65536 would break the
    // framing.
    for (size_t at = 0; at < kTotal; at += 65536) chunked += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    chunked += "0\r\n\r\n";
    // One handler serves both servers and answers requests on a connection until reading or
    // sending fails. It refers to the answer strings in this object, so they must be complete
    // before a server starts and outlive both servers.
    auto handler = [this](cConnection& c) {
      std::string head;
      while (c.ReadRequest(&head))
        if (!c.Send(head.find("/chunked") != std::string::npos ? chunked : byLength)) return;
    };
    plain = std::make_unique<cHTTPTestServer>(handler);
    secure = std::make_unique<cHTTPTestServer>(handler, &identity);
    char pattern[] = "/tmp/jq_http_bench_XXXXXX";
    cache = mkdtemp(pattern);
    client = new cWKHTTPClient;
    client->AddRef();
    client->Start();
    client->SetTimeout(600);
    client->SetCacheFolder((cache + "/").c_str());
    client->SetMessageTarget(&waiter);
  }
  ~sFixture() {
    // The client goes first, as it uses the waiter, the servers and the services. The framework is
    // cleared only after both services are unregistered and released, and the cache folder is
    // removed last.
    client->Shutdown();
    client->Release();
    plain.reset();
    secure.reset();
    framework.UnregisterService(ssl);
    framework.UnregisterService(net);
    ssl->Release();
    net->Release();
    JQSetFrameWork(nullptr);
    nJQWin::WSACleanup();
    std::filesystem::remove_all(cache);
  }
};

sFixture& Fixture() {
  // Built once, on first use. Callers fetch it before their timing loop, so the setup is not part
  // of any measurement.
  static sFixture fixture;
  return fixture;
}

void Download(benchmark::State& state, bool tls, const char* path) {
  sFixture& f = Fixture();
  std::string url = tls ? "https://localhost:" + std::to_string(f.secure->Port()) + path
                        : "http://127.0.0.1:" + std::to_string(f.plain->Port()) + path;
  for (auto _ : state) {
    f.client->Request(kHttpGet, url.c_str(), nullptr, false, nullptr, 0, nullptr);
    auto [status, bytes] = f.waiter.Wait();
    // The size is checked as well as the status, so a truncated body is not counted as a fast
    // download. For the chunked answer the count must equal the body without its framing.
    if (status != kJobSucceeded || bytes != kTotal) {
      state.SkipWithError("download failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The same request on a raw connection, the answer read 1024 bytes at a time.
void ReceiveLoop(benchmark::State& state, bool tls) {
  sFixture& f = Fixture();
  // The context is made once outside the timing, while each pass opens its own connection and,
  // with TLS, does its own handshake inside it.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(tls ? f.secure->Port() : f.plain->Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      state.SkipWithError("connect failed");
      ::close(fd);
      break;
    }
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(context);
      SSL_set_fd(ssl, fd);
      SSL_connect(ssl);
    }
    std::string request = "GET /len HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (ssl)
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    else
      ::send(fd, request.data(), request.size(), 0);
    // The expected size covers the headers and the body. Counting bytes is what ends the loop,
    // since the server keeps the connection open for another request and end of stream would not
    // come.
    size_t expected = f.byLength.size(), got = 0;
    char buffer[1024];
    while (got < expected) {
      long n = ssl ? SSL_read(ssl, buffer, sizeof(buffer)) : ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // SSL_set_fd leaves the socket to the caller, so freeing the session does not close it and the
    // descriptor is closed separately.
    if (ssl) SSL_free(ssl);
    ::close(fd);
    if (got != expected) {
      state.SkipWithError("short answer");
      break;
    }
  }
  SSL_CTX_free(context);
  // Only body bytes are counted, as in Download, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_HTTP_ClientByLength(benchmark::State& state) { Download(state, false, "/len"); }
void BM_HTTP_ClientChunked(benchmark::State& state) { Download(state, false, "/chunked"); }
void BM_HTTP_PlainReceiveLoop(benchmark::State& state) { ReceiveLoop(state, false); }
void BM_HTTP_ClientByLengthTLS(benchmark::State& state) { Download(state, true, "/len"); }
void BM_HTTP_ClientChunkedTLS(benchmark::State& state) { Download(state, true, "/chunked"); }
void BM_HTTP_RawSSLReadLoop(benchmark::State& state) { ReceiveLoop(state, true); }

}  // namespace

// Wall-clock time is used because much of the work happens on other threads, which the CPU time of
// the benchmark's own thread would leave out.
BENCHMARK(BM_HTTP_PlainReceiveLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HTTP_ClientByLength)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HTTP_ClientChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HTTP_RawSSLReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HTTP_ClientByLengthTLS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HTTP_ClientChunkedTLS)->Unit(benchmark::kMillisecond)->UseRealTime();
// This expands to main, so it can appear only once in a linked program.
BENCHMARK_MAIN();
