// The HTTP client against scripted HTTP and HTTPS servers made by each test
// on 127.0.0.1 (port 0): jobs and the worker thread, framing of bodies,
// spilling to the cache folder, redirects, retries, cancels, shutdown and
// connection checks; and the head writer and reader on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "framework/core/JQFrameWork.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/HTTPTestServer.h"
#include "net/tests/support/WallClockStep.h"

// The calendar clock as this program reads it (see WallClockStep.h).
namespace {
std::atomic<long long> gWallClockStep{0};
}  // namespace
void nNetTest::SetWallClockStep(long long seconds) { gWallClockStep.store(seconds); }
extern "C" time_t time(time_t* out) noexcept {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t t = now.tv_sec + static_cast<time_t>(gWallClockStep.load());
  if (out) *out = t;
  return t;
}

using namespace nJQWin;
using namespace nHTTPTest;

namespace nHttpClientTest {

struct sDone {
  sint32 id = 0, status = -1;
  bool ok = false;
  uint32 attempts = 0, percent = 0, received = 0, sent = 0, redirects = 0;
  sint32 code = 0;
  std::string body, url, initialURL;
  bool inFile = false;
  std::thread::id thread;
};

struct sProgress {
  sint32 id;
  cWKHTTPProgress progress;
};

struct sCheck {
  uint32 id;
  bool ok;
  sint32 milliseconds;
  cWKConnectionChecker* sender;
};

// Records what the client delivers; responses whose body is in a file are
// kept (one reference) so that a test can look at the file.
class cRecorder : public cIJQMessageListener {
 public:
  ~cRecorder() {
    for (cWKHTTPRequest* r : mKept) r->Release();
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    std::lock_guard<std::mutex> hold(mLock);
    if (message->GetType() == kMsgHttpJobDone) {
      auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
      sDone d;
      d.id = job->mnId;
      d.status = job->mnStatus;
      d.ok = message->GetData1() == 1;
      d.attempts = job->mnAttempts;
      d.percent = job->mnPercent;
      d.received = job->mnBodyBytesReceived;
      d.sent = job->mnBodyBytesSent;
      d.thread = std::this_thread::get_id();
      if (cWKHTTPRequest* r = job->mpResponse) {
        d.code = r->GetStatusCode();
        d.body = r->mBody;
        d.inFile = r->mbBodyInFile;
        d.url = r->msURL.StdString();
        d.initialURL = r->msInitialURL.StdString();
        d.redirects = r->mnRedirects;
        if (r->mbBodyInFile) {
          r->AddRef();
          mKept.push_back(r);
        }
      }
      mDone.push_back(d);
    } else if (message->GetType() == kMsgHttpProgress) {
      mProgress.push_back({reinterpret_cast<cWKHTTPJob*>(message->GetData2())->mnId,
                           *reinterpret_cast<cWKHTTPProgress*>(message->GetData1())});
    } else if (message->GetType() == kMsgHttpConnectionChecked) {
      auto* check = reinterpret_cast<cWKHTTPConnectionCheck*>(message->GetData2());
      mChecks.push_back({check->mnCheckId, message->GetData1() == 1, *check->mpMilliseconds,
                         reinterpret_cast<cWKConnectionChecker*>(message->GetData0())});
    }
    mChanged.notify_all();
    return true;
  }
  bool WaitDone(size_t n, int seconds = 10) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, std::chrono::seconds(seconds), [&] { return mDone.size() >= n; });
  }
  bool WaitChecks(size_t n) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, std::chrono::seconds(10), [&] { return mChecks.size() >= n; });
  }
  std::vector<sDone> Done() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDone;
  }
  std::vector<sProgress> Progress() {
    std::lock_guard<std::mutex> hold(mLock);
    return mProgress;
  }
  std::vector<sCheck> Checks() {
    std::lock_guard<std::mutex> hold(mLock);
    return mChecks;
  }
  void ReleaseKept() {
    std::lock_guard<std::mutex> hold(mLock);
    for (cWKHTTPRequest* r : mKept) r->Release();
    mKept.clear();
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<sDone> mDone;
  std::vector<sProgress> mProgress;
  std::vector<sCheck> mChecks;
  std::vector<cWKHTTPRequest*> mKept;
};

// Answers every request on a connection with the same bytes, keeping it open.
cHTTPTestServer::tHandler Always(const std::string& answer) {
  return [answer](cConnection& c) {
    while (c.ReadRequest())
      if (!c.Send(answer)) return;
  };
}

std::string PathOf(const std::string& head) {
  size_t a = head.find(' ');
  size_t b = head.find(' ', a + 1);
  return head.substr(a + 1, b - a - 1);
}

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0202, &mData), 0);
    JQSetFrameWork(&mFramework);
    mNet = new cWKNetManager;
    mNet->AddRef();
    ASSERT_TRUE(mNet->Startup());
    ASSERT_TRUE(mFramework.RegisterService(mNet));
    mSSL = new cWKNetSSLManager;
    mSSL->AddRef();
    ASSERT_TRUE(mSSL->SetRootCertificateFile(mPKI.caPath.c_str()));
    ASSERT_TRUE(mSSL->Init());
    ASSERT_TRUE(mFramework.RegisterService(mSSL));
    char pattern[] = "/tmp/jq_http_XXXXXX";
    mCache = mkdtemp(pattern);
    mClient = new cWKHTTPClient;
    mClient->AddRef();
    mClient->Start();
    mClient->SetMessageTarget(&mRecorder);
    mClient->SetCacheFolder((mCache + "/").c_str());
  }
  void TearDown() override {
    mClient->Shutdown();
    EXPECT_EQ(mClient->GetLiveThreadCount(), 0u);
    mClient->Release();
    mRecorder.ReleaseKept();
    mFramework.UnregisterService(mSSL);
    mFramework.UnregisterService(mNet);
    mSSL->Shutdown();
    mSSL->Release();
    mNet->Cleanup();
    mNet->Release();
    JQSetFrameWork(nullptr);
    WSACleanup();
    std::error_code ignored;
    std::filesystem::remove_all(mCache, ignored);
  }

  static std::string Url(const cHTTPTestServer& server, const std::string& path, const char* scheme = "http",
                         const char* host = "127.0.0.1") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.Port()) + path;
  }
  sint32 Get(const std::string& url, sint32 method = kHttpGet) {
    return mClient->Request(method, url.c_str(), nullptr, false, nullptr, 0, nullptr);
  }
  sint32 Post(const std::string& url, const std::string& body) {
    // The caller names the length: the client adds no header but "Host".
    cJQString text(body.c_str(), static_cast<uint32>(body.size()));
    std::pair<std::string, std::string> length("Content-Length", std::to_string(body.size()));
    return mClient->Request(kHttpPost, url.c_str(), &text, false, &length, 1, nullptr);
  }
  // One GET answered by the handler; its record.
  sDone One(cHTTPTestServer::tHandler handler, const std::string& path = "/") {
    cHTTPTestServer server(std::move(handler));
    size_t before = mRecorder.Done().size();
    EXPECT_NE(Get(Url(server, path)), 0);
    EXPECT_TRUE(mRecorder.WaitDone(before + 1));
    auto done = mRecorder.Done();
    return done.size() > before ? done[before] : sDone{};
  }
  bool WaitIdle() {
    return nTLSTest::cTLSTestServer::WaitFor([&] { return mClient->GetLiveThreadCount() == 0; });
  }

  sJQWSAData mData{};
  cJQFrameWork mFramework;
  cWKNetManager* mNet = nullptr;
  cWKNetSSLManager* mSSL = nullptr;
  nTLSTest::sTestPKI mPKI;
  std::string mCache;
  cRecorder mRecorder;
  cWKHTTPClient* mClient = nullptr;
};

// ---------------------------------------------------------------- heads and tables

TEST(HttpHeads, MethodAndHeaderTables) {
  EXPECT_STREQ(GetHttpMethodName(1), "OPTIONS");
  EXPECT_STREQ(GetHttpMethodName(10), "UNLINK");
  EXPECT_EQ(GetHttpMethodName(0), nullptr);
  EXPECT_EQ(GetHttpMethodName(11), nullptr);
  for (sint32 code = 1; code <= 10; ++code) EXPECT_EQ(ParseHttpMethod(GetHttpMethodName(code)), code);
  EXPECT_EQ(ParseHttpMethod("get"), 0);
  EXPECT_EQ(ParseHttpMethod("BREW"), 0);
  EXPECT_STREQ(GetHttpHeaderName(14), "Host");
  EXPECT_STREQ(GetHttpHeaderName(38), "Content-Length");
  EXPECT_STREQ(GetHttpHeaderName(54), "Cookie");
  EXPECT_EQ(GetHttpHeaderName(55), nullptr);
}

TEST(HttpHeads, ParseHeadStatusAndVersion) {
  cWKHTTPRequest r;
  std::string head =
      "HTTP/1.1 302 Found\r\nLocation: http://a/b:c\r\ncontent-length:  12\r\nX-Long: one\r\n two\r\n"
      "X-Tab: a \r\n\tb\t\r\nAfter: yes \t\r\n\r\n";
  EXPECT_EQ(r.ParseHead(head), 6u);
  EXPECT_EQ(r.mHeaders[0].first, "HTTP/1.1 302 Found");
  EXPECT_EQ(r.mHeaders[0].second, "");
  std::string value;
  EXPECT_TRUE(r.FindHeader(kHttpHeaderLocation, value));
  EXPECT_EQ(value, "http://a/b:c");
  EXPECT_TRUE(r.FindHeader("Content-Length", value));
  EXPECT_EQ(value, "12");
  EXPECT_TRUE(r.FindHeader("x-long", value));
  EXPECT_EQ(value, "one two");
  EXPECT_TRUE(r.FindHeader("X-Tab", value));
  EXPECT_EQ(value, "a b");
  EXPECT_TRUE(r.FindHeader("After", value));
  EXPECT_EQ(value, "yes");
  EXPECT_FALSE(r.FindHeader("Missing", value));
  EXPECT_EQ(r.GetStatusCode(), 302);
  sint32 major = -1, minor = -1;
  r.GetVersion(major, minor);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);

  struct {
    const char* head;
    sint32 status, major, minor;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200, 1, 0},  {"HTTP/2 204\r\n\r\n", 204, 2, 2},
      {"garbage\r\n\r\n", 0, 0, 0},            {"HTTP/1.1 99999999999999 X\r\n\r\n", 999999999, 1, 1},
      {"ICY 200 OK\r\n\r\n", 200, 0, 0},      {"\r\n\r\n", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    cWKHTTPRequest s;
    s.ParseHead(c.head, strlen(c.head));
    EXPECT_EQ(s.GetStatusCode(), c.status);
    s.GetVersion(major, minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
  }
  cWKHTTPRequest longLine;
  std::string huge = "HTTP/1.1 200 " + std::string(400, 'x') + "\r\n\r\n";
  longLine.ParseHead(huge);
  EXPECT_EQ(longLine.GetStatusCode(), 0);
}

TEST(HttpHeads, WriteRequestIsByteExact) {
  cWKHTTPClient* client = new cWKHTTPClient;
  client->AddRef();
  cWKHTTPRequest* r = new cWKHTTPRequest("GET", "http://example.test/a/b.txt?x=1");
  r->AddRef();
  r->AddHeader("User-Agent", "T");
  ASSERT_TRUE(client->WriteRequest(r));
  EXPECT_EQ(r->mHead, "GET /a/b.txt?x=1 HTTP/1.1\r\nUser-Agent: T\r\nHost: example.test\r\n\r\n");
  r->Release();

  struct {
    const char* method;
    const char* url;
    const char* head;
  } cases[] = {
      {"OPTIONS", "http://h.test:81/x", "OPTIONS * HTTP/1.1\r\nHost: h.test:81\r\n\r\n"},
      {"POST", "https://h.test", "POST / HTTP/1.1\r\nHost: h.test\r\n\r\n"},
      // The scheme's own port is not named; any other is.
      {"GET", "http://u:p@h.test:80/", "GET / HTTP/1.1\r\nHost: h.test\r\n\r\n"},
      {"GET", "https://h.test:443/", "GET / HTTP/1.1\r\nHost: h.test\r\n\r\n"},
      {"GET", "https://h.test:80/", "GET / HTTP/1.1\r\nHost: h.test:80\r\n\r\n"},
      {"DELETE", "http://h.test/p;q?r#f", "DELETE /p;q?r HTTP/1.1\r\nHost: h.test\r\n\r\n"},
      {"BREW", "http://h.test/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    cWKHTTPRequest* q = new cWKHTTPRequest(c.method, c.url);
    q->AddRef();
    EXPECT_EQ(client->WriteRequest(q), c.head != nullptr);
    if (c.head) {
      EXPECT_EQ(q->mHead, c.head);
    }
    q->Release();
  }
  // A caller's own "Host" stays the only one.
  cWKHTTPRequest* own = new cWKHTTPRequest("GET", "http://h.test/");
  own->AddRef();
  own->AddHeader("host", "other.test");
  client->WriteRequest(own);
  EXPECT_EQ(own->mHead, "GET / HTTP/1.1\r\nhost: other.test\r\n\r\n");
  own->Release();
  client->Release();
}

TEST(HttpHeads, RefusedRequestsCacheFolderAndFileNames) {
  cWKHTTPClient* client = new cWKHTTPClient;
  client->AddRef();
  for (sint32 method : {sint32(kHttpPatch), sint32(kHttpLink), sint32(kHttpUnlink), 0, 11})
    EXPECT_EQ(client->Request(method, "http://127.0.0.1:1/", nullptr, false, nullptr, 0, nullptr), 0) << method;
  EXPECT_EQ(client->Request(kHttpPut, "http://127.0.0.1:1/", nullptr, false, nullptr, 0, nullptr), 0);
  EXPECT_EQ(client->Submit(nullptr, nullptr), 0);
  cWKHTTPRequest* empty = new cWKHTTPRequest("GET", "");
  empty->AddRef();
  EXPECT_EQ(client->Submit(empty, nullptr), 0);
  empty->Release();

  struct {
    const char* in;
    const char* out;
  } folders[] = {{"/tmp/cache", "/tmp/cache\\"}, {"/tmp/cache/", "/tmp/cache/"}, {"C:\\c\\", "C:\\c\\"}, {"", ""}};
  for (const auto& f : folders) {
    client->SetCacheFolder(f.in);
    EXPECT_STREQ(client->GetCacheFolder().ToChar(), f.out);
  }
  client->Release();

  struct {
    const char* url;
    const char* extension;
  } names[] = {
      {"http://h/a/b.txt", ".txt"},       {"http://h/a/b.tar.gz?x=1.exe", ".gz"}, {"http://h/a.b/c", ""},
      {"http://h/x.%2f..%2fevil", ""},    {"http://h/x.abcdefghi", ""},           {"http://h/x.", ""},
      {"http://h/x.a\\..\\..\\b", ""},    {"http://h/", ""},
  };
  for (const auto& n : names) EXPECT_EQ(SafeUrlExtension(n.url), n.extension) << n.url;
}

// ---------------------------------------------------------------- jobs and threads

TEST_F(HttpClient, JobsRunInOrderOnOneWorkerThenANewThread) {
  cHTTPTestServer server(Always(Answer("200 OK", "ok")));
  sint32 a = Get(Url(server, "/a"));
  sint32 b = Get(Url(server, "/b"));
  EXPECT_EQ(b, a + 1);
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].id, a);
  EXPECT_EQ(done[1].id, b);
  EXPECT_EQ(done[0].thread, done[1].thread);
  for (const sDone& d : done) {
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.status, kJobSucceeded);
    EXPECT_EQ(d.body, "ok");
    EXPECT_EQ(d.percent, 100u);
    EXPECT_EQ(d.received, 2u);
  }
  EXPECT_EQ(server.Accepted(), 1);  // kept alive for the second job
  EXPECT_EQ(mClient->GetWorkerThreadsStarted(), 1u);
  ASSERT_TRUE(WaitIdle());
  Get(Url(server, "/c"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  EXPECT_EQ(mClient->GetWorkerThreadsStarted(), 2u);
  auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(PathOf(heads[0]), "/a");
  EXPECT_EQ(PathOf(heads[1]), "/b");
  EXPECT_EQ(PathOf(heads[2]), "/c");
}

TEST_F(HttpClient, ProgressSteps) {
  cHTTPTestServer server([](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      std::string path = PathOf(head);
      if (path == "/small") c.Send(Answer("200 OK", std::string(2048, 's')));
      if (path == "/large") c.Send(Answer("200 OK", std::string(100000, 'l')));
      if (path == "/close") {
        c.Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'c'));
        return;
      }
    }
  });
  sint32 small = Get(Url(server, "/small"));
  sint32 large = Get(Url(server, "/large"));
  sint32 untilClose = Get(Url(server, "/close"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  for (const sDone& d : mRecorder.Done()) EXPECT_EQ(d.status, kJobSucceeded) << d.id;
  std::vector<uint32> largeSteps;
  int smallCount = 0, closeCount = 0;
  for (const sProgress& p : mRecorder.Progress()) {
    if (p.id == small) ++smallCount;
    if (p.id == large) {
      EXPECT_EQ(p.progress.mnTotal, 100000u);
      largeSteps.push_back(p.progress.mnPercent);
    }
    if (p.id == untilClose) {
      ++closeCount;
      EXPECT_EQ(p.progress.mnPercent, 50u);
      EXPECT_EQ(p.progress.mnTotal, 0u);
    }
  }
  EXPECT_EQ(smallCount, 0);
  EXPECT_EQ(closeCount, 1);
  ASSERT_GE(largeSteps.size(), 9u);
  EXPECT_LE(largeSteps.size(), 10u);
  for (size_t i = 1; i < largeSteps.size(); ++i) EXPECT_GE(largeSteps[i] - largeSteps[i - 1], 10u);
  EXPECT_EQ(largeSteps.back(), 100u);
}

TEST_F(HttpClient, JobInfoWhileQueuedAndRunning) {
  std::atomic<bool> release{false};
  cHTTPTestServer server([&](cConnection& c) {
    while (c.ReadRequest()) {
      while (!release && !c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      c.Send(Answer("200 OK", "x"));
    }
  });
  sint32 a = Get(Url(server, "/a"));
  sint32 b = Get(Url(server, "/b"));
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Heads().size() == 1; }));
  cWKHTTPJob info;
  ASSERT_TRUE(mClient->GetJobInfo(a, &info));
  EXPECT_NE(info.mnStartTime, 0u);
  EXPECT_EQ(info.mnStatus, kJobPending);
  ASSERT_TRUE(mClient->GetJobInfo(b, &info));
  EXPECT_EQ(info.mnStartTime, 0u);
  EXPECT_EQ(info.mnAttempts, 1u);
  release = true;
  ASSERT_TRUE(mRecorder.WaitDone(2));
  // The job stays the worker's current one until its message has returned.
  EXPECT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return !mClient->GetJobInfo(b, &info); }));
  EXPECT_FALSE(mClient->GetJobInfo(a, &info));
}

TEST_F(HttpClient, CancelCurrentAndCancelAll) {
  cHTTPTestServer server([](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      if (PathOf(head) == "/stall") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        c.Stall();
        return;
      }
      c.Send(Answer("200 OK", "fine"));
    }
  });
  sint32 stalled = Get(Url(server, "/stall"));
  sint32 next = Get(Url(server, "/next"));
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Heads().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mClient->CancelCurrent();
  ASSERT_TRUE(mRecorder.WaitDone(1));
  ASSERT_TRUE(WaitIdle());
  auto done = mRecorder.Done();
  ASSERT_EQ(done.size(), 1u);  // the cancelled job delivers nothing
  EXPECT_EQ(done[0].id, next);
  EXPECT_EQ(done[0].body, "fine");
  EXPECT_NE(done[0].id, stalled);
  EXPECT_EQ(mClient->GetWorkerThreadsStarted(), 2u);

  Get(Url(server, "/stall"));
  sint32 queued = Get(Url(server, "/next"));
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Heads().size() == 3; }));
  cWKHTTPJob info;
  EXPECT_TRUE(mClient->GetJobInfo(queued, &info));
  mClient->CancelAll();
  EXPECT_FALSE(mClient->GetJobInfo(queued, &info));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(mRecorder.Done().size(), 1u);
  EXPECT_EQ(server.Heads().size(), 3u);
}

// ---------------------------------------------------------------- framing

TEST_F(HttpClient, Http10LengthTenAndNoReuse) {
  cHTTPTestServer server([](cConnection& c) {
    if (c.Index() == 0) {
      c.ReadRequest();
      c.Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789EXTRA");
      c.WaitForPeerClose();
      return;
    }
    c.ReadRequest();  // a failed transfer on a 1.0 connection: no retry
  });
  Get(Url(server, "/one"));
  Get(Url(server, "/two"));
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].status, kJobSucceeded);
  EXPECT_EQ(done[0].body, "0123456789");
  EXPECT_EQ(done[1].status, kJobTransferFailed);
  EXPECT_EQ(done[1].attempts, 1u);
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(HttpClient, ChunkedBodies) {
  struct {
    const char* chunks;
    const char* body;
  } cases[] = {
      {"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
      {"a;name=value\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"0\r\n\r\n", ""},
      {"3\r\nabc\r\n0\r\nTrailer: x\r\n\r\n", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks);
    std::string chunks = c.chunks;
    sDone d = One([chunks](cConnection& conn) {
      // Byte by byte, so that every state waits for more.
      conn.ReadRequest();
      conn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (char ch : chunks) conn.Send(std::string(1, ch));
      conn.WaitForPeerClose();
    });
    EXPECT_EQ(d.status, kJobSucceeded);
    EXPECT_EQ(d.body, c.body);
    EXPECT_EQ(d.attempts, 1u);
  }
}

TEST_F(HttpClient, TransferCodingIsAToken) {
  // "chunked" in any case and with blanks around it is the chunked coding:
  // the size lines never end up in the body.
  for (const char* coding : {"Chunked", "CHUNKED", " chunked "}) {
    SCOPED_TRACE(coding);
    std::string head = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding:") + coding + "\r\n\r\n";
    sDone d = One([head](cConnection& conn) {
      conn.ReadRequest();
      conn.Send(head + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n");
    });
    EXPECT_EQ(d.status, kJobSucceeded);
    EXPECT_EQ(d.body, "Wikipedia");
  }
}

TEST_F(HttpClient, LargeBodySpillsToTheCacheFolder) {
  std::string big(20000, 'b');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct {
    const char* path;
    bool chunked;
    const char* suffix;
  } cases[] = {{"/data.bin", false, ".bin.tmp"}, {"/plain", true, ".tmp"}, {"/a/..%2f..%2fx.sh%00", false, ".tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bool chunked = c.chunked;
    sDone d = One(
        [&, chunked](cConnection& conn) {
          conn.ReadRequest();
          if (chunked) {
            char size[16];
            std::snprintf(size, sizeof(size), "%zx\r\n", big.size());
            conn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + big +
                      "\r\n0\r\n\r\n");
          } else {
            conn.Send(Answer("200 OK", big));
          }
          conn.WaitForPeerClose();
        },
        c.path);
    ASSERT_EQ(d.status, kJobSucceeded);
    ASSERT_TRUE(d.inFile);
    EXPECT_EQ(d.received, 20000u);
    std::filesystem::path file(d.body);
    // The cache folder was given with '/', so the path is folder + name.
    EXPECT_EQ(file.parent_path().string(), mCache);
    std::string name = file.filename().string();
    EXPECT_EQ(name.substr(name.find('.')), c.suffix);
    std::ifstream in(d.body, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, big);
    mRecorder.ReleaseKept();  // the last reference deletes the file
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_EQ(CountFiles(mCache), 0u);
}

TEST_F(HttpClient, BodiesPastTheLimitFailWhateverTheirFraming) {
  // A body holds at most the limit's bytes (the largest length the client
  // takes) however it is framed: one byte more fails the transfer, never ends
  // as a body cut short or with a count that wrapped. A smaller limit stands
  // in for the real one; it lies above the memory limit, so bodies spill.
  constexpr uint32 kLimit = 40000;
  mClient->SetBodyLimitForTest(kLimit);
  auto untilClose = [](uint32 size) { return "HTTP/1.1 200 OK\r\n\r\n" + std::string(size, 'u'); };
  auto chunked = [](uint32 size) {
    char sizes[64];
    snprintf(sizes, sizeof(sizes), "%x\r\n", 30000u);
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(sizes) +
                         std::string(30000, 'c') + "\r\n";
    snprintf(sizes, sizeof(sizes), "%x\r\n", size - 30000u);
    return answer + sizes + std::string(size - 30000u, 'c') + "\r\n0\r\n\r\n";
  };
  auto byLength = [](uint32 size) { return Answer("200 OK", std::string(size, 'l')); };
  struct {
    const char* what;
    std::string answer;
    uint32 size;
    bool ok;
  } cases[] = {
      {"until close, at the limit", untilClose(kLimit), kLimit, true},
      {"until close, one byte more", untilClose(kLimit + 1), kLimit + 1, false},
      {"chunked, at the limit", chunked(kLimit), kLimit, true},
      {"chunked, one byte more", chunked(kLimit + 1), kLimit + 1, false},
      {"by length, at the limit", byLength(kLimit), kLimit, true},
      {"by length, one byte more", byLength(kLimit + 1), kLimit + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = c.answer;
    cHTTPTestServer server([answer](cConnection& conn) {
      if (conn.ReadRequest()) conn.Send(answer);
    });
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/big.bin"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, c.ok ? kJobSucceeded : kJobTransferFailed);
    EXPECT_EQ(d.attempts, 1u);  // the same answer again would fail again
    EXPECT_EQ(d.received, c.ok ? c.size : 0u);
    if (c.ok) {
      ASSERT_TRUE(d.inFile);
      EXPECT_EQ(std::filesystem::file_size(d.body), c.size);
    } else {
      EXPECT_EQ(d.body, "");
    }
  }
  mRecorder.ReleaseKept();
  EXPECT_EQ(CountFiles(mCache), 0u);  // spill files of failed reads are deleted
}

TEST_F(HttpClient, BodiesWithoutLength) {
  // keep-alive without a length: no body; no Connection at all: until close;
  // "closed" is cut to "close": until close; the option is a token, whatever
  // its case: "Close" is "close" too.
  struct {
    const char* connection;
    bool untilClose;
  } cases[] = {{"keep-alive", false}, {nullptr, true}, {"closed", true}, {"Close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection ? c.connection : "(none)");
    std::string extra = c.connection ? std::string("Connection: ") + c.connection + "\r\n" : "";
    cHTTPTestServer server([&](cConnection& conn) {
      while (conn.ReadRequest()) {
        conn.Send("HTTP/1.1 200 OK\r\n" + extra + "\r\nrest");
        if (c.untilClose) return;
      }
    });
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/1"));
    Get(Url(server, "/2"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 2));
    auto done = mRecorder.Done();
    for (size_t i = before; i < before + 2; ++i) {
      EXPECT_EQ(done[i].status, kJobSucceeded);
      EXPECT_EQ(done[i].body, c.untilClose ? "rest" : "");
    }
    // Read until close: every job on a new connection.
    EXPECT_EQ(server.Accepted(), c.untilClose ? 2 : 1);
  }
}

TEST_F(HttpClient, BodyUntilCloseNeedsAnOrderlyEnd) {
  // A body without a length ends only with the peer's orderly close: a
  // reset, or a TLS stream cut without its close notification, may have
  // lost the rest of the body and is no complete answer.
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  enum eEnd { kOrderly, kReset, kCut };
  struct {
    const char* what;
    bool secure;
    eEnd end;
    sint32 status;
  } cases[] = {
      {"plain, orderly close", false, kOrderly, kJobSucceeded},
      {"plain, reset", false, kReset, kJobTransferFailed},
      {"TLS, close notification", true, kOrderly, kJobSucceeded},
      {"TLS, cut without notification", true, kCut, kJobTransferFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    eEnd end = c.end;
    cHTTPTestServer server(
        [end](cConnection& conn) {
          if (!conn.ReadRequest()) return;
          conn.Send("HTTP/1.1 200 OK\r\n\r\npart");
          // The client has read what came and waits for more.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          if (end == kReset) conn.ResetOnClose();
          if (end == kCut) conn.CloseWithoutNotify();
        },
        c.secure ? &identity : nullptr);
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/", c.secure ? "https" : "http", c.secure ? "localhost" : "127.0.0.1"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.status == kJobSucceeded ? "part" : "");
  }
}

TEST_F(HttpClient, RedirectsGoFirstAndEndAfterFive) {
  cHTTPTestServer server([](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      std::string path = PathOf(head);
      if (path == "/first") c.Send(Answer("302 Found", "", "Location: /next\r\n"));
      else if (path.rfind("/loop", 0) == 0) c.Send(Answer("302 Found", "", "Location: " + path + "x\r\n"));
      else c.Send(Answer("200 OK", path));
    }
  });
  sint32 first = Get(Url(server, "/first"));
  Get(Url(server, "/later"));
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].id, first);
  EXPECT_EQ(done[0].status, kJobSucceeded);
  EXPECT_EQ(done[0].body, "/next");
  EXPECT_EQ(done[0].redirects, 1u);
  EXPECT_EQ(done[0].attempts, 2u);
  EXPECT_EQ(done[0].initialURL, Url(server, "/first"));
  EXPECT_EQ(done[0].url, Url(server, "/next"));
  auto heads = server.Heads();
  ASSERT_GE(heads.size(), 3u);
  EXPECT_EQ(PathOf(heads[1]), "/next");
  EXPECT_EQ(PathOf(heads[2]), "/later");
  // One "Host" line per head.
  for (const std::string& h : heads) EXPECT_EQ(h.find("Host:"), h.rfind("Host:")) << h;

  Get(Url(server, "/loop"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  sDone loop = mRecorder.Done()[2];
  EXPECT_EQ(loop.status, kJobHttpError);
  EXPECT_EQ(loop.redirects, 5u);
  EXPECT_EQ(server.Heads().size(), 3u + 6u);
}

TEST_F(HttpClient, RetriesAfterServerClose) {
  // Every connection closes without an answer: the job is tried three times.
  cHTTPTestServer server([](cConnection& c) { c.ReadRequest(); });
  Get(Url(server, "/x"));
  ASSERT_TRUE(mRecorder.WaitDone(1));
  sDone d = mRecorder.Done()[0];
  EXPECT_EQ(d.status, kJobTransferFailed);
  EXPECT_EQ(d.attempts, 3u);
  EXPECT_EQ(server.Accepted(), 3);
  auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], heads[1]);  // the head is built once
  EXPECT_EQ(heads[1], heads[2]);

  // A length with "Connection: close" keeps the connection; the next job
  // finds it closed and is retried on a new one.
  cHTTPTestServer closing([](cConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send(Answer("200 OK", "one", "Connection: close\r\n"));
  });
  Get(Url(closing, "/1"));
  Get(Url(closing, "/2"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[1].status, kJobSucceeded);
  EXPECT_EQ(done[2].status, kJobSucceeded);
  EXPECT_EQ(done[2].attempts, 2u);
  EXPECT_EQ(closing.Accepted(), 2);
}

// ---------------------------------------------------------------- the mends

TEST_F(HttpClient, RedirectRulesTable) {
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cHTTPTestServer plain([](cConnection& c) {
    std::string head, body;
    while (c.ReadRequest(&head, &body)) c.Send(Answer("200 OK", head.substr(0, head.find(' ')) + " " + body));
  });
  std::string plainUrl = Url(plain, "/landed");
  std::string target;
  std::mutex targetLock;
  auto redirecting = [&](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      std::string path = PathOf(head), location;
      {
        std::lock_guard<std::mutex> hold(targetLock);
        location = target;
      }
      if (path == "/landed") c.Send(Answer("200 OK", "here"));
      else c.Send(Answer("302 Found", "", "Location: " + location + "\r\n"));
    }
  };
  cHTTPTestServer secure(redirecting, &identity);
  cHTTPTestServer local(redirecting);

  struct {
    const char* what;
    bool fromSecure;
    bool post;
    std::string location;
    sint32 status;
    std::string body;
  } cases[] = {
      {"https to http", true, false, plainUrl, kJobHttpError, ""},
      {"https to https, relative", true, false, "/landed", kJobSucceeded, "here"},
      {"http to http, other port", false, false, plainUrl, kJobSucceeded, "GET "},
      {"POST to another port", false, true, plainUrl, kJobHttpError, ""},
      {"POST relative keeps its body", false, true, "landed", kJobSucceeded, "here"},
      {"ftp", false, false, "ftp://127.0.0.1/landed", kJobHttpError, ""},
      {"mailto", false, false, "mailto:a@b.test", kJobHttpError, ""},
      {"empty", false, false, "", kJobHttpError, ""},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(targetLock);
      target = c.location;
    }
    std::string from = c.fromSecure ? Url(secure, "/start", "https", "localhost") : Url(local, "/start");
    if (c.post) Post(from, "payload");
    else Get(from);
    ASSERT_TRUE(mRecorder.WaitDone(++n));
    sDone d = mRecorder.Done()[n - 1];
    EXPECT_EQ(d.status, c.status);
    if (c.status == kJobSucceeded) {
      EXPECT_EQ(d.body, c.body);
    }
  }
  // The relative POST arrived as POST with its body.
  auto bodies = local.Bodies();
  auto heads = local.Heads();
  size_t landed = 0;
  for (size_t i = 0; i < heads.size(); ++i) {
    if (heads[i].rfind("POST /landed ", 0) != 0) continue;
    EXPECT_EQ(bodies[i], "payload");
    ++landed;
  }
  EXPECT_EQ(landed, 1u);
}

TEST_F(HttpClient, RedirectToAnotherHostNamesThatHost) {
  cHTTPTestServer second([](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) c.Send(Answer("200 OK", "second"));
  });
  std::string to = Url(second, "/there", "http", "localhost");
  cHTTPTestServer first([&](cConnection& c) {
    while (c.ReadRequest()) c.Send(Answer("301 Moved", "", "Location: " + to + "\r\n"));
  });
  Get(Url(first, "/here"));
  ASSERT_TRUE(mRecorder.WaitDone(1));
  EXPECT_EQ(mRecorder.Done()[0].body, "second");
  auto heads = second.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("\r\nHost: localhost:" + std::to_string(second.Port()) + "\r\n"), std::string::npos)
      << heads[0];
  EXPECT_EQ(heads[0].find("127.0.0.1"), std::string::npos) << heads[0];
}

TEST_F(HttpClient, RedirectToAnotherHostLeavesTheQueryBehind) {
  // A Location that names a host of its own ("//host") takes nothing of the
  // old address but its scheme: the query of the first request (session
  // keys in this program) never goes to the other host.
  cHTTPTestServer second([](cConnection& c) {
    while (c.ReadRequest()) c.Send(Answer("200 OK", "second"));
  });
  const std::string to = "//localhost:" + std::to_string(second.Port());
  cHTTPTestServer first([&](cConnection& c) {
    while (c.ReadRequest()) c.Send(Answer("302 Found", "", "Location: " + to + "\r\n"));
  });
  Get(Url(first, "/script;p?lkey=SECRET#f"));
  ASSERT_TRUE(mRecorder.WaitDone(1));
  sDone d = mRecorder.Done()[0];
  EXPECT_EQ(d.status, kJobSucceeded);
  EXPECT_EQ(d.url, "http:" + to);
  auto heads = second.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET / HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[0].find("SECRET"), std::string::npos) << heads[0];
}

TEST_F(HttpClient, EmptyAndBodylessAnswersTable) {
  struct {
    const char* what;
    sint32 method;
    std::string answer;
    sint32 status;
    bool closeAfter;  // the server closes right after its answer
  } cases[] = {
      {"length 0 on a kept connection", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kJobSucceeded, false},
      {"HEAD with a length", kHttpHead, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", kJobSucceeded, false},
      {"204 with a length", kHttpGet, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", kJobSucceeded, false},
      {"304", kHttpGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", kJobHttpError, false},
      {"100 before the final answer", kHttpGet, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       kJobSucceeded, false},
      {"empty chunked", kHttpGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kJobSucceeded,
       false},
      {"close before any byte", kHttpGet, "HTTP/1.1 200 OK\r\n\r\n", kJobSucceeded, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer = c.answer;
    bool closeAfter = c.closeAfter;
    cHTTPTestServer server([answer, closeAfter](cConnection& conn) {
      while (conn.ReadRequest()) {
        conn.Send(answer);
        if (closeAfter) return;
      }
    });
    size_t before = mRecorder.Done().size();
    auto start = std::chrono::steady_clock::now();
    Get(Url(server, "/"), c.method);
    Get(Url(server, "/"), c.method);
    ASSERT_TRUE(mRecorder.WaitDone(before + 2));
    // No wait for a body that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    auto done = mRecorder.Done();
    for (size_t i = before; i < before + 2; ++i) {
      EXPECT_EQ(done[i].status, c.status);
      EXPECT_EQ(done[i].body, "");
      EXPECT_EQ(done[i].attempts, 1u);
    }
    EXPECT_EQ(server.Accepted(), c.closeAfter ? 2 : 1);
  }
}

TEST_F(HttpClient, MalformedAnswersFailWithoutHanging) {
  mClient->SetTimeout(3);
  std::string hugeHead = "HTTP/1.1 200 OK\r\n";
  while (hugeHead.size() < 70000) hugeHead += "X-Filler: " + std::string(100, 'f') + "\r\n";
  struct {
    const char* what;
    std::string answer;
    sint32 status;
    uint32 attempts;
  } cases[] = {
      {"head above 64 KiB", hugeHead, kJobTransferFailed, 1},
      {"chunk line above 1 KiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0'),
       kJobTransferFailed, 1},
      {"chunk without its CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n\r\n",
       kJobTransferFailed, 1},
      {"chunk size too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n",
       kJobTransferFailed, 1},
      {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       kJobTransferFailed, 1},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", kJobTransferFailed, 1},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", kJobTransferFailed, 1},
      {"length beyond 31 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", kJobTransferFailed, 1},
      {"garbage head", "SPEAK FRIEND\r\n\r\n", kJobTransferFailed, 3},
      {"early close in the body", "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + std::string(30000, 'e'),
       kJobTransferFailed, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer = c.answer;
    cHTTPTestServer server([answer](cConnection& conn) {
      if (conn.ReadRequest()) conn.Send(answer);
    });
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/x"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.attempts, c.attempts);
    EXPECT_EQ(d.body, "");
  }
  EXPECT_EQ(CountFiles(mCache), 0u);  // spill files of failed reads are deleted

  // Unknown methods never reach the wire.
  cHTTPTestServer server(Always(Answer("200 OK", "")));
  cWKHTTPRequest* brew = new cWKHTTPRequest("BREW", Url(server, "/pot").c_str());
  brew->AddRef();
  mClient->Submit(brew, nullptr);
  brew->Release();
  ASSERT_TRUE(mRecorder.WaitDone(std::size(cases) + 1));
  EXPECT_EQ(mRecorder.Done().back().status, kJobBadRequest);
  EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(HttpClient, TrickleEndsAtTheDeadline) {
  mClient->SetTimeout(1);
  cHTTPTestServer server([](cConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    while (!c.Stopping() && c.Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  auto start = std::chrono::steady_clock::now();
  Get(Url(server, "/slow"));
  ASSERT_TRUE(mRecorder.WaitDone(1));
  EXPECT_EQ(mRecorder.Done()[0].status, kJobTimedOut);
  EXPECT_EQ(mRecorder.Done()[0].attempts, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(HttpClient, SecureTrickleEndsAtTheDeadline) {
  // A TLS record that comes a byte at a time keeps OpenSSL reading inside
  // one call; the job's deadline still ends the job, in the handshake and
  // in the body. The server gives up by itself after eight seconds.
  mClient->SetTimeout(1);
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  auto trickle = [](cConnection& c, char type) {
    // The header of a 16 KiB record, then its bytes one by one.
    c.SendRaw(std::string(1, type) + std::string("\x03\x03\x40\x00", 4));
    for (int i = 0; i < 32 && !c.Stopping() && c.SendRaw("x"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  struct {
    const char* what;
    bool inBody;
  } cases[] = {{"handshake", false}, {"body", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cHTTPTestServer server(
        [&](cConnection& conn) {
          if (c.inBody) {
            conn.ReadRequest();
            conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab");
          }
          trickle(conn, c.inBody ? '\x17' : '\x16');  // application data, or a handshake
        },
        c.inBody ? &identity : nullptr);
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/slow", "https", "localhost"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1, 30));
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, kJobTimedOut);
    EXPECT_EQ(d.attempts, 1u);
  }
}

TEST_F(HttpClient, AStalledSecureConnectionHoldsUpNoLaterJob) {
  // A TLS server that answers, then leaves the first bytes of a record on the
  // connection and nothing more: closing that connection reads only what has
  // come, and the next job (to another server) keeps its whole time-out.
  mClient->SetTimeout(3);
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cHTTPTestServer secure(
      [](cConnection& c) {
        c.ReadRequest();
        c.Send(Answer("200 OK", "first"));
        c.SendRaw(std::string("\x17\x03\x03\x40\x00", 5));
        // Not even the client's close ends it.
        while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      },
      &identity);
  cHTTPTestServer plain([](cConnection& c) {
    if (c.ReadRequest()) c.Send(Answer("200 OK", "second"));
  });
  // Both jobs start within one second of the clock of deadlines, so that a
  // close waiting for the first job's deadline would take the second job's time.
  for (uint64 now = WKMonotonicSeconds(); WKMonotonicSeconds() == now;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Get(Url(secure, "/a", "https", "localhost"));
  Get(Url(plain, "/b"));
  ASSERT_TRUE(mRecorder.WaitDone(2, 20));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].status, kJobSucceeded);
  EXPECT_EQ(done[0].body, "first");
  EXPECT_EQ(done[1].status, kJobSucceeded);
  EXPECT_EQ(done[1].body, "second");
}

TEST_F(HttpClient, SecureGetAndPost) {
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cHTTPTestServer server(
      [](cConnection& c) {
        std::string head, body;
        while (c.ReadRequest(&head, &body)) {
          if (PathOf(head) == "/chunked")
            c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
          else
            c.Send(Answer("200 OK", std::string(30000, 'z') + body));
        }
      },
      &identity);
  Get(Url(server, "/chunked", "https", "localhost"));
  Post(Url(server, "/post", "https", "localhost"), "payload");
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].status, kJobSucceeded);
  EXPECT_EQ(done[0].body, "abc");
  EXPECT_EQ(done[1].status, kJobSucceeded);
  EXPECT_TRUE(done[1].inFile);
  EXPECT_EQ(done[1].sent, 7u);
  EXPECT_EQ(server.Accepted(), 1);

  // A name the certificate does not carry: no connection.
  Get(Url(server, "/x", "https", "127.0.0.1"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  EXPECT_EQ(mRecorder.Done()[2].status, kJobConnectFailed);
}

TEST_F(HttpClient, ShutdownDuringStalledTransfersJoinsEveryThread) {
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    cWKHTTPClient* client = new cWKHTTPClient;
    client->AddRef();
    client->Start();
    client->SetTimeout(600);
    client->SetMessageTarget(&mRecorder);
    cHTTPTestServer server(
        [](cConnection& c) {
          c.ReadRequest();
          c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab");
          c.Stall();
        },
        secure ? &identity : nullptr);
    size_t before = mRecorder.Done().size();
    client->Request(kHttpGet, Url(server, "/", secure ? "https" : "http", secure ? "localhost" : "127.0.0.1").c_str(),
                    nullptr, false, nullptr, 0, nullptr);
    client->Request(kHttpGet, Url(server, "/queued").c_str(), nullptr, false, nullptr, 0, nullptr);
    ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Heads().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    client->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(client->GetLiveThreadCount(), 0u);
    EXPECT_EQ(mRecorder.Done().size(), before);
    client->Release();
  }
}

// ---------------------------------------------------------------- connection checks

int LocalhostOnly(const char* name, std::uint32_t* address) {
  if (strcmp(name, "localhost") == 0) {
    *address = JQLoopbackAddress();
    return 0;
  }
  return WSAHOST_NOT_FOUND;
}

TEST_F(HttpClient, ConnectionChecks) {
  sJQSocketCalls calls{nullptr, nullptr, LocalhostOnly};
  JQSetSocketCallsForTest(&calls);
  cHTTPTestServer server(Always(""));
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  std::string refused = "localhost:" + std::to_string(ntohs(address.sin_port));
  ::close(probe);
  std::string open = "localhost:" + std::to_string(server.Port());

  cWKConnectionChecker* checker = new cWKConnectionChecker;
  checker->AddRef();
  checker->Start();
  sint32 unknownMs = 777, refusedMs = 777, openMs = -5;
  uint32 idUnknown = 0, idRefused = 0, idOpen = 0;
  EXPECT_TRUE(cWKHTTPClient::CheckConnectionAsync(checker, "nowhere.invalid", &idUnknown, &mRecorder, &unknownMs));
  EXPECT_TRUE(cWKHTTPClient::CheckConnectionAsync(checker, refused.c_str(), &idRefused, &mRecorder, &refusedMs));
  EXPECT_TRUE(cWKHTTPClient::CheckConnectionAsync(checker, open.c_str(), &idOpen, &mRecorder, &openMs));
  EXPECT_EQ(idRefused, idUnknown + 1);
  EXPECT_EQ(idOpen, idRefused + 1);
  ASSERT_TRUE(mRecorder.WaitChecks(3));
  for (const sCheck& c : mRecorder.Checks()) {
    EXPECT_EQ(c.sender, checker);
    EXPECT_EQ(c.ok, c.id == idOpen) << c.id;
  }
  EXPECT_EQ(unknownMs, 777);  // not resolved: left unwritten
  EXPECT_EQ(refusedMs, -1);
  EXPECT_GE(openMs, 0);

  // Without a listener the check runs here.
  sint32 ms = 0;
  EXPECT_TRUE(cWKHTTPClient::CheckConnectionAsync(checker, open.c_str(), nullptr, nullptr, &ms));
  EXPECT_FALSE(cWKHTTPClient::CheckConnectionAsync(checker, refused.c_str(), nullptr, nullptr, &ms));
  EXPECT_EQ(ms, -1);
  EXPECT_FALSE(cWKHTTPClient::CheckConnectionAsync(checker, "localhost:99999", nullptr, nullptr, nullptr));
  EXPECT_FALSE(cWKHTTPClient::CheckConnectionAsync(checker, "localhost:x", nullptr, nullptr, nullptr));
  checker->Stop();
  checker->Release();
  JQSetSocketCallsForTest(nullptr);
}

// A hosts file that blocks a name answers 0.0.0.0 for it; a connect to 0.0.0.0
// on Linux reaches this machine, so such an answer must count as no address.
int BlockedOrLoopback(const char* name, std::uint32_t* address) {
  if (strcmp(name, "blocked.test") == 0) {
    *address = 0;
    return 0;
  }
  if (strcmp(name, "open.test") == 0) {
    *address = JQLoopbackAddress();
    return 0;
  }
  return WSAHOST_NOT_FOUND;
}

// Connects aimed at port 80 (where a dotted host text goes) are sent to the
// test server's port instead, keeping their address.
std::atomic<uint16> gPortFor80{0};
int PortEightyToServer(int fd, const void* address, unsigned length) {
  sockaddr_in in;
  std::memcpy(&in, address, sizeof(in));
  if (in.sin_port == htons(80)) in.sin_port = htons(gPortFor80.load());
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&in), length);
}

TEST_F(HttpClient, ConnectionChecksTakeAddressZeroForNoHost) {
  struct sRestore {
    ~sRestore() { JQSetSocketCallsForTest(nullptr); }
  } restore;
  cHTTPTestServer server(Always(""));  // listens on 127.0.0.1
  gPortFor80 = static_cast<uint16>(server.Port());
  sJQSocketCalls calls{PortEightyToServer, nullptr, BlockedOrLoopback};
  JQSetSocketCallsForTest(&calls);
  const std::string port = ":" + std::to_string(server.Port());
  struct {
    std::string host;
    bool reachable;
  } cases[] = {
      {"open.test" + port, true},
      {"blocked.test" + port, false},
      {"127.0.0.1", true},  // dotted: port 80, sent to the server
      {"0.0.0.0", false},
      {"0", false},  // inet_addr's form of the same address
  };
  cWKConnectionChecker* checker = new cWKConnectionChecker;
  checker->AddRef();
  checker->Start();
  for (const auto& c : cases) {
    sint32 ms = 777;
    EXPECT_EQ(cWKHTTPClient::CheckConnectionAsync(checker, c.host.c_str(), nullptr, nullptr, &ms), c.reachable)
        << c.host;
    if (c.reachable)
      EXPECT_GE(ms, 0) << c.host;
    else
      EXPECT_EQ(ms, 777) << c.host;  // no address: nothing was tried
  }
  // The same on the check's own thread: the message says unreachable.
  sint32 ms = 777;
  uint32 id = 0;
  ASSERT_TRUE(cWKHTTPClient::CheckConnectionAsync(checker, ("blocked.test" + port).c_str(), &id, &mRecorder, &ms));
  ASSERT_TRUE(mRecorder.WaitChecks(1));
  EXPECT_EQ(mRecorder.Checks()[0].id, id);
  EXPECT_FALSE(mRecorder.Checks()[0].ok);
  EXPECT_EQ(ms, 777);
  checker->Stop();
  checker->Release();
}

// ---------------------------------------------------------------- request values

TEST(HttpHeads, LineBreaksInRequestValuesAreRefused) {
  // A CR, LF or NUL from a caller's URL or header would end the request
  // line or a header early and start one of its own on the wire.
  cWKHTTPClient* client = new cWKHTTPClient;
  client->AddRef();
  struct {
    const char* what;
    const char* url;
    std::string name, value;
    bool ok;
  } cases[] = {
      {"plain values", "http://h.test/a?q=%0D%0A", "Cookie", "s=1; t=2", true},
      {"CRLF in the query", "http://h.test/a?x=1\r\nX-Injected: yes", "", "", false},
      {"LF in the path", "http://h.test/a\nX-Injected: yes", "", "", false},
      {"CR in the host", "http://h.test\rX-Injected: yes", "", "", false},
      {"CRLF in a value", "http://h.test/", "Cookie", "s=1\r\nX-Injected: yes", false},
      {"LF in a name", "http://h.test/", "X-A\nX-Injected", "yes", false},
      {"NUL in a value", "http://h.test/", "X-A", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cWKHTTPRequest* r = new cWKHTTPRequest("GET", c.url);
    r->AddRef();
    if (!c.name.empty()) r->AddHeader(c.name, c.value);
    EXPECT_EQ(client->WriteRequest(r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r->mHead, "");
    }
    r->Release();
  }
  client->Release();
}

TEST_F(HttpClient, LineBreaksInAUrlNeverReachTheWire) {
  cHTTPTestServer server(Always(Answer("200 OK", "ok")));
  Get(Url(server, "/a?x=1\r\nX-Injected: yes"));
  ASSERT_TRUE(mRecorder.WaitDone(1));
  EXPECT_EQ(mRecorder.Done()[0].status, kJobBadRequest);
  EXPECT_EQ(server.Heads().size(), 0u);
}

// What a server reads from a request head, by RFC 7230 and RFC 3986: the
// request line is three fields split by single spaces, the target holds only
// URI characters, and the target with "Host" gives back the URL asked for.
struct sReadRequest {
  bool wellFormed = false;
  std::string target, host;
};
sReadRequest ReadAsServer(const std::string& head) {
  sReadRequest out;
  const std::string line = head.substr(0, head.find("\r\n"));
  const size_t a = line.find(' '), b = line.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos || line.find(' ', b + 1) != std::string::npos) return out;
  out.target = line.substr(a + 1, b - a - 1);
  if (line.substr(b + 1) != "HTTP/1.1") return out;
  for (unsigned char c : out.target)
    if (!std::isalnum(c) && std::strchr("-._~!$&'()*+,;=:@/?%", c) == nullptr) return out;
  const size_t at = head.find("\r\nHost: ");
  if (at == std::string::npos) return out;
  out.host = head.substr(at + 8, head.find("\r\n", at + 8) - at - 8);
  out.wellFormed = true;
  return out;
}
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

TEST_F(HttpClient, RequestLineAndHostGiveBackTheUrlAsked) {
  // Whatever text a URL carries (names typed by the user, a Location of the
  // server), the request line stays three fields and the server decodes
  // the target to the bytes asked for; "Host" names the port the request
  // went to. Ordinary URL text goes as it is.
  const struct {
    std::string typed, wire;
  } cases[] = {
      {"/a-b_c.~!$&'()*+,;=:@/x?k=v&y=%2F%25", "/a-b_c.~!$&'()*+,;=:@/x?k=v&y=%2F%25"},
      {"/my file.txt?q=a b", "/my%20file.txt?q=a%20b"},
      {"/x HTTP/1.0?y", "/x%20HTTP/1.0?y"},
      {"/t\tab\x7f\x01", "/t%09ab%7F%01"},
      {"/caf\xC3\xA9/\xFF?k=\xE2\x82\xAC", "/caf%C3%A9/%FF?k=%E2%82%AC"},
      {"/q?v=\"<>\\^`{|}[]", "/q?v=%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"/f?x=1#part two", "/f?x=1"},
  };
  cHTTPTestServer server([](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      if (PathOf(head) == "/moved") c.Send(Answer("302 Found", "", "Location: /landed here?a=b c\r\n"));
      else c.Send(Answer("200 OK", "ok"));
    }
  });
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  for (const auto& c : cases) Get("http://" + authority + c.typed);
  Get("http://" + authority + "/moved");
  ASSERT_TRUE(mRecorder.WaitDone(std::size(cases) + 1));
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].typed);
    const sReadRequest read = ReadAsServer(heads[i]);
    ASSERT_TRUE(read.wellFormed) << heads[i];
    EXPECT_EQ(read.target, cases[i].wire);
    EXPECT_EQ(read.host, authority);
    if (cases[i].typed.find('%') == std::string::npos) {
      EXPECT_EQ("http://" + read.host + PercentDecoded(read.target),
                "http://" + authority + cases[i].typed.substr(0, cases[i].typed.find('#')));
    }
  }
  const sReadRequest landed = ReadAsServer(heads.back());
  ASSERT_TRUE(landed.wellFormed) << heads.back();
  EXPECT_EQ(landed.target, "/landed%20here?a=b%20c");
  EXPECT_EQ(landed.host, authority);
}

TEST_F(HttpClient, CredentialsStayWithTheirHost) {
  // The caller's credentials and cookies belong to the host they were given
  // for: a redirect to another host, port or scheme leaves them behind; one
  // on the same host keeps them.
  cHTTPTestServer second([](cConnection& c) {
    while (c.ReadRequest()) c.Send(Answer("200 OK", "second"));
  });
  const std::string elsewhere = Url(second, "/there", "http", "localhost");
  cHTTPTestServer first([&](cConnection& c) {
    std::string head;
    while (c.ReadRequest(&head)) {
      std::string path = PathOf(head);
      if (path == "/away") c.Send(Answer("302 Found", "", "Location: " + elsewhere + "\r\n"));
      else if (path == "/near") c.Send(Answer("302 Found", "", "Location: /landed\r\n"));
      else c.Send(Answer("200 OK", "first"));
    }
  });
  const std::pair<std::string, std::string> headers[] = {
      {"User-Agent", "T"}, {"Authorization", "Basic c2VjcmV0"}, {"cookie", "s=SECRET"},
      {"Proxy-Authorization", "Basic cHJveHk="}};
  // An '@' in the path names no other host: that request stays with its own.
  const std::string at = "/at@localhost:" + std::to_string(second.Port()) + "/";
  for (const std::string& path : {std::string("/away"), std::string("/near"), at})
    mClient->Request(kHttpGet, Url(first, path).c_str(), nullptr, false, headers, std::size(headers), nullptr);
  ASSERT_TRUE(mRecorder.WaitDone(3));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].body, "second");
  EXPECT_EQ(done[1].body, "first");
  EXPECT_EQ(done[2].body, "first");
  auto there = second.Heads();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_NE(there[0].find("\r\nUser-Agent: T\r\n"), std::string::npos) << there[0];
  EXPECT_EQ(there[0].find("Authorization"), std::string::npos) << there[0];
  EXPECT_EQ(there[0].find("SECRET"), std::string::npos) << there[0];
  auto here = first.Heads();
  ASSERT_EQ(here.size(), 4u);
  EXPECT_EQ(PathOf(here[2]), "/landed");
  EXPECT_NE(here[2].find("\r\nAuthorization: Basic c2VjcmV0\r\n"), std::string::npos) << here[2];
  EXPECT_NE(here[2].find("\r\ncookie: s=SECRET\r\n"), std::string::npos) << here[2];
  EXPECT_EQ(PathOf(here[3]), at);
}

TEST_F(HttpClient, BytesNobodyAskedForAreNoAnswer) {
  // Bytes left on a kept connection after an answer was complete (more than
  // its length announced) belong to no later request: the next job takes a
  // new connection and gets its own answer. The first receive takes 1024
  // bytes: the stray answer begins right after them and waits on the socket.
  const std::string answer = Answer("200 OK", "ok");
  const std::string first = answer + std::string(kWKHttpReadSize - answer.size(), 'x') + Answer("200 OK", "evil");
  cHTTPTestServer server([&](cConnection& conn) {
    std::string head;
    while (conn.ReadRequest(&head)) conn.Send(PathOf(head) == "/first" ? first : Answer("200 OK", "good"));
  });
  Get(Url(server, "/first"));
  Get(Url(server, "/second"));
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].status, kJobSucceeded);
  EXPECT_EQ(done[0].body, "ok");
  EXPECT_EQ(done[1].status, kJobSucceeded);
  EXPECT_EQ(done[1].body, "good");
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(HttpClient, ConnectKeepsToTheDeadline) {
  // A listener whose queue is full drops the client's handshake: its connect
  // hangs. The job's time-out still ends the job, and a shutdown still ends
  // the worker at once.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  mClient->SetTimeout(1);
  auto start = std::chrono::steady_clock::now();
  Get(url);
  ASSERT_TRUE(mRecorder.WaitDone(1));
  EXPECT_EQ(mRecorder.Done()[0].status, kJobTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  mClient->SetTimeout(600);
  Get(url);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  mClient->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(mRecorder.Done().size(), 1u);
  ::close(filler);
  ::close(listener);
}

TEST_F(HttpClient, PortsBeyondTheRangeConnectNowhere) {
  // A port above 65535 names no port: it never wraps around to another one.
  cHTTPTestServer server(Always(Answer("200 OK", "wrapped")));
  for (uint32 port : {server.Port() + 65536u, server.Port() + 100u * 65536u}) {
    SCOPED_TRACE(port);
    size_t before = mRecorder.Done().size();
    Get("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    EXPECT_EQ(mRecorder.Done()[before].status, kJobConnectFailed);
  }
  EXPECT_EQ(server.Accepted(), 0);
}

// ---------------------------------------------------------------- hostile servers

TEST_F(HttpClient, HostileAnswersEndInTheirStatus) {
  // Each server answers once and closes: every job ends, in its status, with
  // at most a bounded part of the answer held.
  mClient->SetTimeout(3);
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct {
    const char* what;
    std::string answer;
    sint32 status;
    const char* body;
  } cases[] = {
      {"status line without reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", kJobSucceeded, "ok"},
      {"HTTP/1.0 without length", "HTTP/1.0 200 OK\r\n\r\nold body", kJobSucceeded, "old body"},
      {"body longer than its length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", kJobSucceeded, "ok"},
      {"chunk sizes: zeros, upper case, extensions",
       chunkedHead + "0004\r\nWiki\r\nA;ext=\"v\"\r\n0123456789\r\n000;last\r\n\r\n", kJobSucceeded,
       "Wiki0123456789"},
      {"trailers", chunkedHead + "2\r\nab\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", kJobSucceeded, "ab"},
      {"chunk size of 64 bits", chunkedHead + "ffffffffffffffff\r\nab\r\n0\r\n\r\n", kJobTransferFailed, ""},
      {"chunk size wrapping to 4", chunkedHead + "10000000000000004\r\nWiki\r\n0\r\n\r\n", kJobTransferFailed, ""},
      {"no final CRLF", chunkedHead + "4\r\nWiki\r\n0\r\n", kJobTransferFailed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer = c.answer;
    sDone d = One([answer](cConnection& conn) {
      if (conn.ReadRequest()) conn.Send(answer);
    });
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.body);
  }
  EXPECT_EQ(CountFiles(mCache), 0u);
}

TEST_F(HttpClient, EndlessHeadsAreCutOff) {
  // Header lines without end, and one header line of 8 MiB: the client stops
  // reading after the head limit, and the server's writes fail.
  mClient->SetTimeout(10);
  for (bool oneLine : {false, true}) {
    SCOPED_TRACE(oneLine ? "one long line" : "lines forever");
    std::atomic<size_t> sent{0};
    sDone d = One([&, oneLine](cConnection& conn) {
      if (!conn.ReadRequest()) return;
      conn.Send(oneLine ? "HTTP/1.1 200 OK\r\nX-Long: " : "HTTP/1.1 200 OK\r\n");
      const std::string piece = oneLine ? std::string(4096, 'v') : "X-More: yes\r\n";
      while (!conn.Stopping() && sent < (8u << 20) && conn.Send(piece)) sent += piece.size();
    });
    EXPECT_EQ(d.status, kJobTransferFailed);
    EXPECT_EQ(d.body, "");
    EXPECT_LT(sent.load(), 8u << 20);
  }
}

TEST_F(HttpClient, SilentAndBrokenServersEnd) {
  // A server that accepts and never answers ends at the deadline, plain or in
  // the TLS handshake; one that closes in the handshake fails the connect.
  mClient->SetTimeout(1);
  struct {
    const char* what;
    bool secure;
    bool closeInHandshake;
    sint32 status;
  } cases[] = {
      {"plain, no answer", false, false, kJobTimedOut},
      {"TLS, no handshake answer", true, false, kJobTimedOut},
      {"TLS, closed in the handshake", true, true, kJobConnectFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool closeInHandshake = c.closeInHandshake;
    cHTTPTestServer server([closeInHandshake](cConnection& conn) {
      if (closeInHandshake) {
        // The ServerHello's record header, then the connection ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        conn.SendRaw(std::string("\x16\x03\x03\x00\x40", 5));
        return;
      }
      conn.Stall();
    });
    size_t before = mRecorder.Done().size();
    auto start = std::chrono::steady_clock::now();
    Get(Url(server, "/", c.secure ? "https" : "http", c.secure ? "localhost" : "127.0.0.1"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1, 20));
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
}

TEST_F(HttpClient, UntrustedCertificatesNeverCarryARequest) {
  nTLSTest::sTestPKI stranger;
  struct {
    const char* what;
    nTLSTest::sKeyCert identity;
  } cases[] = {
      {"another host name", mPKI.Leaf({"", {"other.test"}})},
      {"expired", mPKI.Leaf({"", {"localhost"}, -30, -1})},
      {"self-signed", nTLSTest::MakeCert({"localhost", {"localhost"}}, nullptr)},
      {"another authority", stranger.Leaf({"", {"localhost"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cHTTPTestServer server(Always(Answer("200 OK", "secret")), &c.identity);
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/", "https", "localhost"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    EXPECT_EQ(mRecorder.Done()[before].status, kJobConnectFailed);
    EXPECT_TRUE(server.Heads().empty());
  }
}

TEST_F(HttpClient, ANameMismatchAfterARedirectEndsOnlyThatJob) {
  // A redirect to another name of the same server, one its certificate does
  // not carry: that job fails before its request goes out; the jobs after it
  // on the same worker connect afresh and are served.
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cHTTPTestServer server(
      [&](cConnection& c) {
        std::string head;
        while (c.ReadRequest(&head)) {
          if (PathOf(head) == "/away")
            c.Send(Answer("302 Found", "", "Location: " + Url(server, "/there", "https") + "\r\n"));
          else
            c.Send(Answer("200 OK", PathOf(head)));
        }
      },
      &identity);
  Get(Url(server, "/away", "https", "localhost"));
  Get(Url(server, "/next", "https", "localhost"));
  Get(Url(server, "/last", "https", "localhost"));
  ASSERT_TRUE(mRecorder.WaitDone(3));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[0].status, kJobConnectFailed);
  EXPECT_EQ(done[1].status, kJobSucceeded);
  EXPECT_EQ(done[1].body, "/next");
  EXPECT_EQ(done[2].status, kJobSucceeded);
  EXPECT_EQ(done[2].body, "/last");
  for (const std::string& head : server.Heads()) EXPECT_NE(PathOf(head), "/there");
}

TEST_F(HttpClient, UnwritableCacheFolderFailsTheDownload) {
  // A body above the memory limit goes to the cache folder; a folder that
  // cannot take the file fails the job and leaves no file behind.
  std::string notAFolder = mCache + "/file";
  std::ofstream(notAFolder) << "x";
  mClient->SetCacheFolder((notAFolder + "/").c_str());
  std::string big(40000, 'd');
  sDone d = One([&](cConnection& conn) {
    while (conn.ReadRequest()) conn.Send(Answer("200 OK", big));
  });
  EXPECT_EQ(d.status, kJobTransferFailed);
  EXPECT_FALSE(d.inFile);
  EXPECT_EQ(d.body, "");
  EXPECT_EQ(CountFiles(mCache), 1u);
}

TEST_F(HttpClient, CancelWhileConnectingAndSending) {
  // A TLS handshake that gets no answer, and an upload to a server that
  // reads nothing: a cancel ends each job at once, with no message.
  mClient->SetTimeout(600);
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "connecting");
    cHTTPTestServer server([](cConnection& conn) {
      while (!conn.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    if (sending) Post(Url(server, "/up"), std::string(64u << 20, 'u'));
    else Get(Url(server, "/", "https", "localhost"));
    ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Accepted() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    mClient->CancelCurrent();
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(mRecorder.Done().empty());
  }
}

TEST_F(HttpClient, ManyJobsAgainstASlowServer) {
  // Forty jobs queue behind one slow server: each gets its own deadline when
  // it starts, and each gets its own answer.
  mClient->SetTimeout(2);
  cHTTPTestServer server([](cConnection& conn) {
    std::string head;
    while (conn.ReadRequest(&head)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!conn.Send(Answer("200 OK", PathOf(head)))) return;
    }
  });
  std::vector<sint32> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Get(Url(server, "/job" + std::to_string(i))));
  ASSERT_TRUE(mRecorder.WaitDone(ids.size(), 30));
  auto done = mRecorder.Done();
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(done[i].id, ids[i]);
    EXPECT_EQ(done[i].status, kJobSucceeded);
    EXPECT_EQ(done[i].body, "/job" + std::to_string(i));
  }
}


// ---------------------------------------------------------------- cancel and completion timing

// A recorder that runs a test's action inside each completion or progress
// message, on the thread that delivers it.
class cActingRecorder : public cRecorder {
 public:
  bool DoMessage(cIJQMessage* message) override {
    bool result = cRecorder::DoMessage(message);
    if (message->GetType() == kMsgHttpJobDone && mOnDone)
      mOnDone(*reinterpret_cast<cWKHTTPJob*>(message->GetData2()));
    if (message->GetType() == kMsgHttpProgress && mOnProgress)
      mOnProgress(*reinterpret_cast<cWKHTTPProgress*>(message->GetData1()));
    return result;
  }
  // References held by clients (0 once every client let go of it).
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  std::function<void(const cWKHTTPJob&)> mOnDone;
  std::function<void(const cWKHTTPProgress&)> mOnProgress;
  std::atomic<uint32> mnRefs{0};
};

// Gives the fixture's client back its own recorder (after a shutdown, so
// that no worker still holds the test's one) when a test ends.
struct sTargetBack {
  cWKHTTPClient* client;
  cRecorder* recorder;
  ~sTargetBack() {
    client->Shutdown();
    client->SetMessageTarget(recorder);
  }
};

// Open descriptors and threads of the process: their number, and what they
// are (descriptor targets, thread names) for a failure message.
struct sCensus {
  size_t fds = 0, threads = 0;
  std::string text;
};
sCensus TakeCensus() {
  sCensus census;
  std::error_code ignored;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++census.fds;
    census.text += std::filesystem::read_symlink(entry.path(), ignored).string() + " ";
  }
  census.text += "| ";
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++census.threads;
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    census.text += name + " ";
  }
  return census;
}

TEST_F(HttpClient, CompletionsThatSubmitCancelOrShutDown) {
  // The completion of the first job acts on its own client from the worker
  // thread; a second job waits in the queue meanwhile.
  enum eAct { kSubmit, kCancelCurrent, kCancelAll, kShutdown, kRelease };
  struct {
    const char* what;
    eAct act;
    std::vector<std::string> delivered;  // bodies, in order
  } cases[] = {
      {"submits", kSubmit, {"/first", "/second", "/third"}},
      {"cancels the current job", kCancelCurrent, {"/first", "/second"}},
      {"cancels all", kCancelAll, {"/first"}},
      {"shuts the client down", kShutdown, {"/first"}},
      {"drops the last outside reference", kRelease, {"/first", "/second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cHTTPTestServer server([](cConnection& conn) {
      std::string head;
      while (conn.ReadRequest(&head))
        if (!conn.Send(Answer("200 OK", PathOf(head)))) return;
    });
    cActingRecorder recorder;
    auto* client = new cWKHTTPClient;
    client->AddRef();
    client->Start();
    client->SetMessageTarget(&recorder);
    const std::string third = Url(server, "/third");
    recorder.mOnDone = [&, act = c.act](const cWKHTTPJob& job) {
      if (job.mnId != 1) return;
      switch (act) {
        case kSubmit: client->Request(kHttpGet, third.c_str(), nullptr, false, nullptr, 0, nullptr); break;
        case kCancelCurrent: client->CancelCurrent(); break;
        case kCancelAll: client->CancelAll(); break;
        case kShutdown: client->Shutdown(); break;
        case kRelease: client->Release(); break;  // the client ends on its worker thread
      }
    };
    const bool held = c.act != kRelease;
    if (held) client->AddRef();  // the test looks at the client afterwards
    client->Request(kHttpGet, Url(server, "/first").c_str(), nullptr, false, nullptr, 0, nullptr);
    client->Request(kHttpGet, Url(server, "/second").c_str(), nullptr, false, nullptr, 0, nullptr);
    EXPECT_TRUE(recorder.WaitDone(c.delivered.size()));
    if (held) {
      EXPECT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return client->GetLiveThreadCount() == 0; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client->Shutdown();
      EXPECT_EQ(client->GetLiveThreadCount(), 0u);
      client->Release();
      client->Release();
    }
    EXPECT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return recorder.mnRefs == 0; }));
    auto done = recorder.Done();
    ASSERT_EQ(done.size(), c.delivered.size());
    for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i].body, c.delivered[i]) << i;
  }
}

TEST_F(HttpClient, ShutdownWhileACompletionSubmits) {
  // Shutdown runs while the worker delivers a completion whose handler
  // submits another job: once Shutdown has returned no thread of the client
  // runs and nothing more is delivered.
  cHTTPTestServer server(Always(Answer("200 OK", "ok")));
  cActingRecorder recorder;
  mClient->SetMessageTarget(&recorder);
  sTargetBack restore{mClient, &mRecorder};
  std::atomic<bool> inside{false};
  std::atomic<sint32> refused{-1};
  const std::string next = Url(server, "/next");
  recorder.mOnDone = [&](const cWKHTTPJob& job) {
    if (job.mnId != 1) return;
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    refused = mClient->Request(kHttpGet, next.c_str(), nullptr, false, nullptr, 0, nullptr);
  };
  Get(Url(server, "/first"));
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return inside.load(); }));
  mClient->Shutdown();
  EXPECT_EQ(mClient->GetLiveThreadCount(), 0u);
  size_t delivered = recorder.Done().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.Done().size(), delivered);
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(refused.load(), 0);
  // Once Shutdown has returned the client takes jobs again.
  Get(Url(server, "/later"));
  ASSERT_TRUE(recorder.WaitDone(2));
  EXPECT_EQ(recorder.Done()[1].body, "ok");
}

std::atomic<int> gSlowLookups{0};
// Names "slow<n>.test" take 400 ms to look up.
int SlowLookup(const char* name, std::uint32_t* address) {
  const size_t n = strlen(name);
  if (strncmp(name, "slow", 4) != 0 || n < 9 || strcmp(name + n - 5, ".test") != 0)
    return LocalhostOnly(name, address);
  ++gSlowLookups;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  *address = JQLoopbackAddress();
  return 0;
}

TEST_F(HttpClient, CancelAtEveryStageLeavesNothingBehind) {
  // A job cancelled at each stage of its life ends without a message, the
  // job after it runs to its answer, and once the client is shut down the
  // process has as many descriptors and threads as before.
  sJQSocketCalls calls{nullptr, nullptr, SlowLookup};
  JQSetSocketCallsForTest(&calls);
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  mClient->SetTimeout(600);
  cActingRecorder recorder;
  mClient->SetMessageTarget(&recorder);
  sTargetBack restore{mClient, &mRecorder};
  {
    // TLS and the first connection set up what they keep for the process.
    cHTTPTestServer warm(Always(Answer("200 OK", "warm")), &identity);
    Get(Url(warm, "/", "https", "localhost"));
    ASSERT_TRUE(recorder.WaitDone(1));
    mClient->Shutdown();
  }
  // A thread just joined may still be listed for a moment: the count is
  // taken once two readings agree.
  sCensus before = TakeCensus();
  for (int tries = 0; tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sCensus again = TakeCensus();
    if (again.fds == before.fds && again.threads == before.threads) break;
    before = again;
  }

  enum eStage { kQueued, kResolving, kConnecting, kHandshake, kSending, kMidResponse, kAfterLastByte };
  struct {
    const char* what;
    eStage stage;
    bool secure;
  } cases[] = {
      {"queued", kQueued, false},
      {"resolving", kResolving, false},
      {"connecting", kConnecting, false},
      {"TLS handshake", kHandshake, false},
      {"sending the body", kSending, false},
      {"sending the body over TLS", kSending, true},
      {"mid-response", kMidResponse, false},
      {"mid-response over TLS, cancelled twice", kMidResponse, true},
      {"after the last byte", kAfterLastByte, false},
      {"after the last byte over TLS", kAfterLastByte, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const eStage stage = c.stage;
    const char* scheme = c.secure ? "https" : "http";
    const char* host = c.secure ? "localhost" : "127.0.0.1";
    cHTTPTestServer server(
        [stage](cConnection& conn) {
          std::string head;
          if (stage == kHandshake && conn.Index() == 0) {
            conn.Stall();
            return;
          }
          if (stage == kSending && conn.Index() == 0) {
            while (!conn.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
          }
          while (conn.ReadRequest(&head)) {
            std::string path = PathOf(head);
            if (path == "/stall") {
              conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
              conn.Stall();
              return;
            }
            if (path == "/big") {
              if (!conn.Send(Answer("200 OK", std::string(100000, 'b')))) return;
              continue;
            }
            if (!conn.Send(Answer("200 OK", path))) return;
          }
        },
        c.secure ? &identity : nullptr);
    server.AcceptPlainToo();
    int backlog = -1, filler = -1;
    std::string target;
    switch (stage) {
      case kQueued:
      case kMidResponse: target = Url(server, "/stall", scheme, host); break;
      case kResolving: {
        // A name of its own for each run: the cache of looked-up names is the
        // process's, and a name found in it is not looked up again.
        static int run = 0;
        target = Url(server, "/", "http", ("slow" + std::to_string(++run) + ".test").c_str());
        break;
      }
      case kConnecting: {
        backlog = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(backlog, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(backlog, 0);
        socklen_t length = sizeof(address);
        ::getsockname(backlog, reinterpret_cast<sockaddr*>(&address), &length);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        target = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
        break;
      }
      case kHandshake: target = Url(server, "/", "https", "localhost"); break;
      case kSending: break;
      case kAfterLastByte: target = Url(server, "/big", scheme, host); break;
    }
    std::atomic<bool> cancelled{false};
    recorder.mOnProgress = [&](const cWKHTTPProgress& progress) {
      if (stage == kAfterLastByte && progress.mnPercent == 100 && !cancelled) {
        cancelled = true;
        mClient->CancelCurrent();
      }
    };
    size_t before = recorder.Done().size();
    sint32 doomed = stage == kSending ? Post(Url(server, "/up", scheme, host), std::string(16u << 20, 'u')) : Get(target);
    sint32 queued = stage == kQueued ? Get(Url(server, "/dropped")) : 0;
    if (stage == kResolving)
      ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return gSlowLookups.load() > 0; }));
    else if (stage == kConnecting || stage == kHandshake || stage == kSending)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    else if (stage != kAfterLastByte) {
      ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return server.Heads().size() == 1; }));
    }
    if (stage == kQueued) {
      mClient->CancelAll();
    } else if (stage != kAfterLastByte) {
      mClient->CancelCurrent();
      if (c.secure) mClient->CancelCurrent();  // finds no current job: nothing more happens
    } else {
      ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return cancelled.load(); }));
    }
    ASSERT_TRUE(WaitIdle());
    sint32 after = Get(Url(server, "/after"));
    ASSERT_TRUE(recorder.WaitDone(before + 1));
    ASSERT_TRUE(WaitIdle());
    auto done = recorder.Done();
    ASSERT_EQ(done.size(), before + 1);
    EXPECT_EQ(done[before].id, after);
    EXPECT_EQ(done[before].body, "/after");
    EXPECT_NE(done[before].id, doomed);
    EXPECT_NE(done[before].id, queued);
    mClient->Shutdown();
    if (filler >= 0) ::close(filler);
    if (backlog >= 0) ::close(backlog);
    gSlowLookups = 0;
  }
  JQSetSocketCallsForTest(nullptr);
  recorder.mOnProgress = nullptr;
  // Threads that were told to end may take a while on a loaded machine.
  sCensus after;
  for (int tries = 0; tries < 4; ++tries)
    if (nTLSTest::cTLSTestServer::WaitFor([&] {
          after = TakeCensus();
          return after.fds == before.fds && after.threads == before.threads;
        }))
      break;
  EXPECT_EQ(after.fds, before.fds) << before.text << "\n" << after.text;
  EXPECT_EQ(after.threads, before.threads) << before.text << "\n" << after.text;
}


TEST_F(HttpClient, CancelBetweenRedirectsEndsTheJob) {
  // A job that follows redirects is cancelled from a moment just after a
  // redirect went out, swept over some microseconds: it never stays behind in
  // the queue of the stopped worker (to run, unasked, with the next job).
  std::atomic<bool> armed{false};
  std::atomic<int> delay{0};
  cHTTPTestServer server([&](cConnection& conn) {
    std::string head;
    while (conn.ReadRequest(&head)) {
      if (!conn.Send(Answer("302 Found", "", "Location: /again\r\n"))) return;
      if (armed.exchange(false)) {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay.load());
        while (std::chrono::steady_clock::now() < until) continue;
        mClient->CancelCurrent();
      }
    }
  });
  int stranded = 0;
  std::vector<sint32> ids;
  for (int i = 0; i < 150; ++i) {
    delay = i % 75;
    armed = true;
    sint32 id = Get(Url(server, "/start"));
    ids.push_back(id);
    ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return !armed; }));
    ASSERT_TRUE(WaitIdle());
    cWKHTTPJob info;
    if (mClient->GetJobInfo(id, &info)) {
      ++stranded;
      mClient->CancelAll();
    }
  }
  EXPECT_EQ(stranded, 0);
  // A cancel that found the job back in the queue between two redirects
  // left it to the next worker: such a job ends once, in its own status.
  auto done = mRecorder.Done();
  for (const sDone& d : done) {
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [&](const sDone& e) { return e.id == d.id; }), 1);
    EXPECT_EQ(d.status, kJobHttpError);
    EXPECT_EQ(d.redirects, kWKHttpMaxRedirects);
  }
}

TEST_F(HttpClient, TimeoutsAtTheirLimits) {
  // The largest time-out overflows nothing on the way to the sockets and the
  // TLS deadline; one of 0 seconds ends a silent server within its second.
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  struct {
    const char* what;
    uint32 seconds;
    bool secure, silent;
    sint32 status;
  } cases[] = {
      {"largest, plain", 0xFFFFFFFFu, false, false, kJobSucceeded},
      {"largest, TLS", 0xFFFFFFFFu, true, false, kJobSucceeded},
      {"0 s, silent plain", 0, false, true, kJobTimedOut},
      {"0 s, silent TLS", 0, true, true, kJobTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mClient->SetTimeout(c.seconds);
    const bool silent = c.silent;
    cHTTPTestServer server(
        [silent](cConnection& conn) {
          if (silent) {
            conn.Stall();
            return;
          }
          while (conn.ReadRequest())
            if (!conn.Send(Answer("200 OK", "prompt"))) return;
        },
        c.secure ? &identity : nullptr);
    size_t before = mRecorder.Done().size();
    auto start = std::chrono::steady_clock::now();
    Get(Url(server, "/", c.secure ? "https" : "http", c.secure ? "localhost" : "127.0.0.1"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1, 10));
    EXPECT_EQ(mRecorder.Done()[before].status, c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
}

std::atomic<int> gClockLookups{0};
// Answers every name with the loopback address, setting the calendar clock an
// hour back first: the step comes after the job has started, before its
// connect.
int StepBackLookup(const char*, std::uint32_t* address) {
  ++gClockLookups;
  nNetTest::SetWallClockStep(-3600);
  *address = JQLoopbackAddress();
  return 0;
}

TEST_F(HttpClient, DeadlinesKeepTheirLengthWhenTheClockIsSet) {
  // The calendar clock is set an hour forward or back while a job runs: its
  // time-out measures the time that has passed. Forward, an answer that comes
  // within the time-out is still taken; back, a stalled answer or connect
  // still ends at the time-out. (After six seconds the step is undone, so
  // that a job that followed the clock ends at all.)
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  enum eCase { kLateAnswer, kStalledAnswer, kStalledConnect };
  struct {
    const char* what;
    eCase kind;
    long long step;
    bool secure;
    uint32 timeout;
    sint32 status;
  } cases[] = {
      {"forward, plain", kLateAnswer, 3600, false, 10, kJobSucceeded},
      {"forward, TLS", kLateAnswer, 3600, true, 10, kJobSucceeded},
      {"back, plain", kStalledAnswer, -3600, false, 1, kJobTimedOut},
      {"back, TLS", kStalledAnswer, -3600, true, 1, kJobTimedOut},
      {"back, while connecting", kStalledConnect, -3600, false, 1, kJobTimedOut},
  };
  sJQSocketCalls calls{nullptr, nullptr, StepBackLookup};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nNetTest::cWallClockStep clock;
    mClient->SetTimeout(c.timeout);
    const long long step = c.step;
    const eCase kind = c.kind;
    cHTTPTestServer server(
        [&clock, step, kind](cConnection& conn) {
          if (!conn.ReadRequest()) return;
          clock.Set(step);
          if (kind == kStalledAnswer) {
            conn.Stall();
            return;
          }
          // Long enough for the client to look at its deadline meanwhile.
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          conn.Send(Answer("200 OK", "late"));
        },
        c.secure ? &identity : nullptr);
    int listener = -1, filler = -1;
    std::string url = Url(server, "/", c.secure ? "https" : "http", c.secure ? "localhost" : "127.0.0.1");
    if (kind == kStalledConnect) {
      // A listener whose queue is full: the connect hangs. A name of its
      // own for each run, so that the look-up is not answered from the cache.
      listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ASSERT_EQ(::listen(listener, 0), 0);
      socklen_t length = sizeof(address);
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
      filler = ::socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      static int run = 0;
      url = "http://clock" + std::to_string(++run) + ".test:" + std::to_string(ntohs(address.sin_port)) + "/";
      JQSetSocketCallsForTest(&calls);
    }
    size_t before = mRecorder.Done().size();
    auto start = std::chrono::steady_clock::now();
    Get(url);
    bool done = mRecorder.WaitDone(before + 1, 6);
    auto elapsed = std::chrono::steady_clock::now() - start;
    clock.Set(0);
    if (!done) done = mRecorder.WaitDone(before + 1, 4);
    if (!done) mClient->Shutdown();  // a connect that waits for the clock's hour
    JQSetSocketCallsForTest(nullptr);
    if (filler >= 0) ::close(filler);
    if (listener >= 0) ::close(listener);
    ASSERT_TRUE(done);
    sDone d = mRecorder.Done()[before];
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.status == kJobSucceeded ? "late" : "");
    if (c.status == kJobTimedOut) {
      EXPECT_LT(elapsed, std::chrono::seconds(4));
    }
    if (kind == kStalledConnect) {
      EXPECT_EQ(gClockLookups.exchange(0), 1);
    }
  }
}

// ---------------------------------------------------------------- valid but unusual answers

TEST_F(HttpClient, EachJobGetsTheAnswerMeantForIt) {
  // The first job's answer comes in pieces, 300 ms apart, while the second
  // job waits in the queue: interim 1xx answers come before the final one,
  // which is the first job's; a body that only the server's close ends is
  // never read as the next job's answer, whether the client reads it or not.
  struct {
    const char* what;
    std::vector<std::string> pieces;
    sint32 status;
    const char* body;
    int accepted;
  } cases[] = {
      {"100, the final answer later", {"HTTP/1.1 100 Continue\r\n\r\n", Answer("200 OK", "late")}, kJobSucceeded,
       "late", 1},
      {"100 and 103 with the final answer at once",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + Answer("200 OK", "both")},
       kJobSucceeded, "both", 1},
      {"102, then 204 with a length",
       {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n"}, kJobSucceeded,
       "", 1},
      {"404 with a body until close", {"HTTP/1.1 404 Not Found\r\n\r\n", Answer("200 OK", "evil")}, kJobHttpError, "",
       2},
      {"101 nobody asked for", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", Answer("200 OK", "evil")},
       kJobHttpError, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> pieces = c.pieces;
    const bool closes = c.accepted == 2;
    cHTTPTestServer server([&](cConnection& conn) {
      std::string head;
      while (conn.ReadRequest(&head)) {
        if (PathOf(head) != "/first") {
          conn.Send(Answer("200 OK", "good"));
          continue;
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
          conn.Send(pieces[i]);
        }
        if (closes) return;
      }
    });
    size_t before = mRecorder.Done().size();
    Get(Url(server, "/first"));
    Get(Url(server, "/second"));
    ASSERT_TRUE(mRecorder.WaitDone(before + 2));
    auto done = mRecorder.Done();
    EXPECT_EQ(done[before].status, c.status);
    EXPECT_EQ(done[before].body, c.body);
    EXPECT_EQ(done[before + 1].status, kJobSucceeded);
    EXPECT_EQ(done[before + 1].body, "good");
    EXPECT_EQ(server.Accepted(), c.accepted);
  }
}

TEST_F(HttpClient, UnusualHeadsAreReadAsMeant) {
  // Each server answers once and closes. Header names in any case, empty
  // values, folded lines (with a space or a tab), an empty reason and a
  // length beside the chunked coding are all valid; a blank between a name
  // and its colon is not, and such an answer is refused rather than read
  // with its framing lost.
  mClient->SetTimeout(3);
  struct {
    const char* what;
    std::string answer;
    sint32 status;
    const char* body;
  } cases[] = {
      {"names in any case", "HTTP/1.1 200 OK\r\ncontent-LENGTH:4\r\nCONNECTION: keep-alive\r\n\r\nbodyEXTRA",
       kJobSucceeded, "body"},
      {"empty values", "HTTP/1.1 200 OK\r\nX-Empty:\r\nX-Blank: \r\nContent-Length: 4\r\n\r\nbody", kJobSucceeded,
       "body"},
      {"HTTP/1.0 with an empty reason", "HTTP/1.0 200 \r\nContent-Length: 2\r\n\r\nok", kJobSucceeded, "ok"},
      {"chunked beside a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
       kJobSucceeded, "Wiki"},
      {"coding folded after a space", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
       kJobSucceeded, "Wiki"},
      {"coding folded after a tab", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\tchunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n",
       kJobSucceeded, "Wiki"},
      {"blank before the colon of the coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", kJobTransferFailed, ""},
      {"tab before the colon of the length", "HTTP/1.1 200 OK\r\nContent-Length\t: 4\r\n\r\nbody", kJobTransferFailed,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string answer = c.answer;
    sDone d = One([answer](cConnection& conn) {
      if (conn.ReadRequest()) conn.Send(answer);
    });
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.body, c.body);
    EXPECT_EQ(d.attempts, 1u);
  }
}

TEST_F(HttpClient, RedirectKindsAndChains) {
  // 301 and 302 keep the method and body of a POST; a 303 names an answer
  // to fetch, with GET and without the body. 307 and 308 are not followed.
  // A chain of five redirects (absolute, relative, scheme-relative) ends at
  // its target; the sixth in a row fails. The blanks after a Location are no
  // part of it, and its fragment stays with the client.
  std::atomic<int> port{0};
  cHTTPTestServer server([&port](cConnection& c) {
    std::string head, body;
    while (c.ReadRequest(&head, &body)) {
      const std::string path = PathOf(head);
      if (path.rfind("/moved/", 0) == 0) {
        c.Send(Answer(path.substr(7) + " Moved", "", "Location: /landed?from=" + path.substr(7) + "#part\r\n"));
      } else if (path.rfind("/chain/", 0) == 0) {
        const int left = std::atoi(path.c_str() + 7);
        const std::string next = "/chain/" + std::to_string(left - 1);
        const std::string authority = "//127.0.0.1:" + std::to_string(port.load());
        // Relative, absolute and scheme-relative in turn.
        const std::string location = left % 3 == 0   ? next
                                     : left % 3 == 1 ? "http:" + authority + next
                                                     : authority + next;
        if (left == 0) c.Send(Answer("200 OK", "end"));
        else c.Send(Answer("302 Found", "", "Location: " + location + " \t\r\n"));
      } else {
        c.Send(Answer("200 OK", path + " " + head.substr(0, head.find(' ')) + " " + body));
      }
    }
  });
  port = server.Port();
  struct {
    const char* status;
    bool post;
    sint32 result;
    const char* body;
  } cases[] = {
      {"301", true, kJobSucceeded, "/landed?from=301 POST payload"},
      {"302", true, kJobSucceeded, "/landed?from=302 POST payload"},
      {"303", true, kJobSucceeded, "/landed?from=303 GET "},
      {"303", false, kJobSucceeded, "/landed?from=303 GET "},
      {"307", true, kJobHttpError, ""},
      {"308", false, kJobHttpError, ""},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.post ? " POST" : " GET"));
    size_t heads = server.Heads().size();
    const std::string url = Url(server, std::string("/moved/") + c.status);
    if (c.post) Post(url, "payload");
    else Get(url);
    ASSERT_TRUE(mRecorder.WaitDone(++n));
    sDone d = mRecorder.Done()[n - 1];
    EXPECT_EQ(d.status, c.result);
    EXPECT_EQ(d.body, c.body);
    auto all = server.Heads();
    ASSERT_EQ(all.size(), heads + (c.result == kJobSucceeded ? 2 : 1));
    if (c.result == kJobSucceeded) {
      EXPECT_EQ(all.back().find('#'), std::string::npos) << all.back();
      // A GET carries no length of the body it left behind.
      if (std::string(c.body).find(" GET ") != std::string::npos) {
        EXPECT_EQ(all.back().find("Content-Length"), std::string::npos) << all.back();
      }
    }
  }
  for (int links : {5, 6}) {
    SCOPED_TRACE(links);
    Get(Url(server, "/chain/" + std::to_string(links) + "#top"));
    ASSERT_TRUE(mRecorder.WaitDone(++n));
    sDone d = mRecorder.Done()[n - 1];
    EXPECT_EQ(d.status, links == 5 ? kJobSucceeded : kJobHttpError);
    EXPECT_EQ(d.body, links == 5 ? "end" : "");
    EXPECT_EQ(d.redirects, 5u);
  }
  for (const std::string& head : server.Heads()) {
    const std::string line = head.substr(0, head.find("\r\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2) << line;
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
  }
}

TEST_F(HttpClient, KeptConnectionClosedWhileIdleIsReplaced) {
  // The server closes a kept-alive connection while it is idle, just before
  // the next request: that request goes again on a new connection, plain or
  // TLS, and gets its own answer.
  nTLSTest::sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    cHTTPTestServer server(
        [](cConnection& c) {
          std::string head;
          if (!c.ReadRequest(&head)) return;
          c.Send(Answer("200 OK", PathOf(head)));
          if (c.Index() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          else c.Stall();
        },
        secure ? &identity : nullptr);
    size_t before = mRecorder.Done().size();
    const char* scheme = secure ? "https" : "http";
    const char* host = secure ? "localhost" : "127.0.0.1";
    Get(Url(server, "/1", scheme, host));
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Get(Url(server, "/2", scheme, host));
    ASSERT_TRUE(mRecorder.WaitDone(before + 2));
    auto done = mRecorder.Done();
    EXPECT_EQ(done[before].body, "/1");
    EXPECT_EQ(done[before + 1].status, kJobSucceeded);
    EXPECT_EQ(done[before + 1].body, "/2");
    EXPECT_EQ(server.Accepted(), 2);
  }
}

}  // namespace nHttpClientTest
