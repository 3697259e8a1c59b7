#pragma once
// The framework's HTTP/1.1 client. A caller builds a request (method, URL,
// header pairs, optional body) and submits it; the client numbers it as a
// job and queues it, and one worker thread carries the queued jobs out one
// after another over plain TCP or TLS connections, reusing a kept-alive
// connection for the next job to the same host, port and kind. Results and
// progress reach the message target by a direct call of its DoMessage on the
// worker thread (or, for connection checks, on the check's own thread).
//
// Threads: the caller's thread submits, looks jobs up, cancels and shuts
// down; one worker thread runs while jobs wait (it ends when the queue is
// empty, the next submission starts a new one); one short thread per
// asynchronous connection check. Shutdown cancels everything, shuts the
// worker's socket down so that no call stays blocked, and joins every thread
// of the client (and every connection-check thread) before it returns; it
// refuses submissions meanwhile. Called from a message handler on a worker
// thread, it leaves that one thread to end on its own.
//
// Messages (cJQMessage; data words 1-3 are Data0-Data2):
//   kMsgHttpJobDone            client, 1 when the job succeeded else 0, the cWKHTTPJob
//   kMsgHttpProgress           client, the cWKHTTPProgress, the cWKHTTPJob
//   kMsgHttpConnectionChecked  the check's sender, 1 when connected else 0, the cWKHTTPConnectionCheck
// The records of words 2 and 3 live for the DoMessage call only; a target
// copies what it keeps and adds its own reference to a request it keeps.
#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "net/http/WKHostResolver.h"
#include "net/http/WKSocket.h"
#include "net/http/WKSocketAddress.h"

constexpr uint32 kMsgHttpJobDone = 0x789AF322;
constexpr uint32 kMsgHttpProgress = 0x789AF323;
constexpr uint32 kMsgHttpConnectionChecked = 0x243FC6FC;

// Method codes.
enum eWKHttpMethod : sint32 {
  kHttpMethodNone = 0,
  kHttpOptions = 1,
  kHttpGet = 2,
  kHttpHead = 3,
  kHttpPost = 4,
  kHttpPut = 5,
  kHttpDelete = 6,
  kHttpTrace = 7,
  kHttpPatch = 8,
  kHttpLink = 9,
  kHttpUnlink = 10,
};

// Header ids used by the client (the full table is GetHttpHeaderName).
enum eWKHttpHeader : sint32 {
  kHttpHeaderConnection = 2,
  kHttpHeaderTransferEncoding = 5,
  kHttpHeaderAuthorization = 12,
  kHttpHeaderHost = 14,
  kHttpHeaderProxyAuthorization = 21,
  kHttpHeaderLocation = 26,
  kHttpHeaderContentLength = 38,
  kHttpHeaderContentType = 42,
  kHttpHeaderCookie = 54,
};

// Job status values.
enum eWKJobStatus : sint32 {
  kJobSucceeded = 0,
  kJobPending = 1,
  kJobNoConnection = 2,
  kJobBadRequest = 3,
  kJobHostNotFound = 4,
  kJobConnectFailed = 5,
  kJobTimedOut = 6,
  kJobTransferFailed = 7,
  kJobCancelled = 8,
  kJobHttpError = 9,
  kJobUnauthorized = 10,
};

// Connection kinds.
constexpr sint32 kWKConnectionPlain = 1;
constexpr sint32 kWKConnectionTLS = 2;

// Limits: body bytes kept in memory before the body goes to a file, bytes
// per receive, the largest response head and chunk-size line, and the most
// redirects followed for one job.
constexpr uint32 kWKHttpMemoryBodyLimit = 16384;
constexpr uint32 kWKHttpReadSize = 1024;
constexpr uint32 kWKHttpMaxHeadBytes = 64 * 1024;
constexpr uint32 kWKHttpMaxChunkLineBytes = 1024;
constexpr uint32 kWKHttpMaxRedirects = 5;
// The length that stands for "read until the connection closes".
constexpr uint32 kWKHttpReadUntilClose = 0x7FFFFFFF;
// The most bytes of one answer's body, whatever its framing: the largest
// "Content-Length" taken. A body that goes past it fails.
constexpr uint32 kWKHttpMaxBodyBytes = kWKHttpReadUntilClose - 1;

// "OPTIONS" ... "UNLINK"; null for other codes.
const char* GetHttpMethodName(sint32 code);
// Exact, case-sensitive; 0 for any other text.
sint32 ParseHttpMethod(const char* text);
// Ids 1-54; null for other ids.
const char* GetHttpHeaderName(sint32 id);

// One class for requests and responses. Interlocked counting: requests move
// between threads with their jobs.
class cWKHTTPRequest {
 public:
  cWKHTTPRequest() = default;
  cWKHTTPRequest(const char* method, const char* url);
  // Deletes the body file (DeleteBodyFile).
  virtual ~cWKHTTPRequest();
  cWKHTTPRequest(const cWKHTTPRequest&) = delete;
  cWKHTTPRequest& operator=(const cWKHTTPRequest&) = delete;

  uint32 AddRef() { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release();

  // The n-th header of that name (0 = first; names compared without regard
  // to case); an empty value and false when absent.
  bool FindHeader(const char* name, std::string& value, uint32 n = 0) const;
  bool FindHeader(sint32 id, std::string& value, uint32 n = 0) const;
  bool RemoveHeader(sint32 id, uint32 n = 0);
  void AddHeader(const std::string& name, const std::string& value) { mHeaders.emplace_back(name, value); }

  // Splits a head text into header pairs appended to the list (the first
  // line becomes a pair with an empty value); the number of pairs.
  uint32 ParseHead(const char* text, size_t length);
  uint32 ParseHead(const std::string& text) { return ParseHead(text.data(), text.size()); }
  // The second word of the status line as a decimal number; 0 when absent.
  sint32 GetStatusCode() const;
  // Read once from the status line; 0.0 when it is not "HTTP/d.d".
  void GetVersion(sint32& major, sint32& minor);

  // The body goes into a new unique file of the temporary folder; true when
  // it is in a file afterwards. An empty body in memory gives false.
  bool MoveBodyToFile();
  // Deletes the body file when there is one; the flag and path stay.
  bool DeleteBodyFile();

  cJQString msMethod;
  cJQString msURL;
  cJQString msInitialURL;
  sint32 mnMajor = -1;
  sint32 mnMinor = -1;
  std::string mHead;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  bool mbBodyInFile = false;
  std::string mBody;
  uint32 mnRedirects = 0;
  // Set when the client added the "Host" pair itself (a redirect replaces it).
  bool mbHostAdded = false;

 private:
  std::atomic<uint32> mnRefCount{0};
};

// A job, copied by value between the queue, the worker and messages. The
// request and response each carry one reference owned by the job.
struct cWKHTTPJob {
  sint32 mnId = 0;
  sint32 mnStatus = kJobPending;
  uint32 mnStartTime = 0;
  uint32 mnAttempts = 1;
  uint32 mnPercent = 0;
  cWKHTTPRequest* mpRequest = nullptr;
  cWKHTTPRequest* mpResponse = nullptr;
  void* mpContext = nullptr;
  uint32 mnBodyBytesReceived = 0;
  uint32 mnBodyBytesSent = 0;
  // WKMonotonicSeconds when the worker took the job, with mnStartTime (the
  // calendar time): the time-out counts from it.
  uint64 mnStartSeconds = 0;
};

struct cWKHTTPProgress {
  uint32 mnBytes = 0;
  uint32 mnTotal = 0;  // 0 when the body is read until the connection closes
  uint32 mnPercent = 0;
};

// The sender object of connection checks: reference counted (interlocked),
// a started flag and a user word. The checks do not depend on its fields.
class cWKConnectionChecker : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;
  virtual bool Start() {
    mbStarted = true;
    return true;
  }
  virtual bool Stop() {
    mbStarted = false;
    return true;
  }
  virtual uintptr_t GetUserWord() { return mnUserWord; }
  virtual void SetUserWord(uintptr_t word) { mnUserWord = word; }
  bool IsStarted() const { return mbStarted; }
  virtual ~cWKConnectionChecker() = default;

 private:
  bool mbStarted = false;
  std::atomic<uint32> mnRefCount{0};
  uintptr_t mnUserWord = 0;
};

// One connection check; lives until its message has been delivered.
struct cWKHTTPConnectionCheck {
  cWKConnectionChecker* mpSender = nullptr;
  uint32 mnCheckId = 0;
  cWKSocketAddress mAddress;
  sint32* mpMilliseconds = nullptr;
  cIJQMessageListener* mpListener = nullptr;  // holds a reference
};

class cWKHTTPClient;

// The worker record: its flags, the current connection and the thread.
struct cWKHTTPWorker {
  cWKHTTPClient* mpClient = nullptr;
  std::atomic<bool> mbRunning{false};
  std::atomic<bool> mbStop{false};
  std::atomic<bool> mbCancel{false};
  std::atomic<bool> mbFinished{false};
  cIJQStreamSocket* mpConnection = nullptr;  // one reference
  sint32 mnKind = 0;
  // The job being carried out, as it was when the worker took it (the
  // worker's own copy changes without the lock); valid while mbHasJob.
  cWKHTTPJob mCurrentJob;
  bool mbHasJob = false;
  std::thread mThread;
  // A second descriptor of the connection's socket, through which another
  // thread shuts the connection down to unblock the worker; opened and
  // closed by the worker, used by others, always under the lock.
  std::mutex mUnblockLock;
  nJQWin::SOCKET mhUnblock = nJQWin::INVALID_SOCKET;
  bool mbUnblocked = false;
  // Per thread: the current host and port, the reuse flag, the read-ahead
  // buffer and the last percent of upload progress.
  std::string mHost;
  sint32 mnPort = 0;
  bool mbReuse = true;
  std::string mReadAhead;
  uint32 mnSendPercent = 0;
  // The body bytes of the last body read and the request-body bytes sent
  // for the current job, copied into the job on completion (per worker: a
  // cancelled worker still writes them while the next one runs).
  uint32 mnLastBodyBytes = 0;
  uint32 mnBodyBytesSent = 0;

  // Shuts the connection down in both directions (another thread).
  void Unblock();
  // After the worker made a new socket handle / before it drops one.
  void TrackHandle(nJQWin::SOCKET handle);
  void ForgetHandle();
};

class cWKHTTPClient : public cIJQUnknown {
 public:
  cWKHTTPClient();
  // Shutdown; releases the target; frees the queue.
  virtual ~cWKHTTPClient();
  cWKHTTPClient(const cWKHTTPClient&) = delete;
  cWKHTTPClient& operator=(const cWKHTTPClient&) = delete;

  // Base interface 1 only.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return mnRefCount.fetch_add(1) + 1; }
  uint32 Release() override;

  bool Start();
  // See the header comment; true.
  bool Shutdown();

  void SetMessageTarget(cIJQMessageListener* listener);
  void SetTimeout(uint32 seconds) { mnTimeout = seconds; }
  uint32 GetTimeout() const { return mnTimeout; }
  // Appends '\' unless empty or already ending in '\' or '/'.
  void SetCacheFolder(const char* path);
  const cJQString& GetCacheFolder() const { return msCacheFolder; }

  // Refuses PATCH, LINK, UNLINK and unknown codes, and PUT without a body
  // (0); else submits a new request and returns its job id.
  sint32 Request(sint32 method, const char* url, const cJQString* body, bool bodyInFile,
                 const std::pair<std::string, std::string>* headers, uint32 headerCount, void* context);
  // The job id, or 0 when refused (no request, method or URL, or while
  // Shutdown runs).
  sint32 Submit(cWKHTTPRequest* request, void* context);
  bool CancelCurrent();
  bool CancelAll();
  bool GetJobInfo(sint32 id, cWKHTTPJob* out);

  // Needs no client. Without a listener the check runs on the calling thread
  // and its result is returned; with one it runs on a new thread that
  // delivers kMsgHttpConnectionChecked to the listener.
  static bool CheckConnectionAsync(cWKConnectionChecker* sender, const char* host, uint32* checkId,
                                   cIJQMessageListener* listener, sint32* milliseconds);
  // Stops the connection checks still running (no message follows) and
  // joins their threads; the client's Shutdown calls it.
  static void StopConnectionChecks();

  // The exact request head of a request (its head text); false for an
  // unknown method or a CR, LF or NUL in the URL or a header. Bytes a URI
  // cannot hold go in the request target percent-encoded; "Host" (when the
  // caller gave none) names the port unless it is the scheme's own.
  bool WriteRequest(cWKHTTPRequest* request);

  bool IsStarted() const { return mbStarted; }
  uint32 GetBytesSent() const { return mnBytesSent; }
  uint32 GetBytesReceived() const { return mnBytesReceived; }
  // Worker threads started over the client's life (for tests).
  uint32 GetWorkerThreadsStarted() const { return mnThreadsStarted; }
  // A smaller body limit than kWKHttpMaxBodyBytes (for tests).
  void SetBodyLimitForTest(uint32 bytes) { mnBodyLimit = std::min(bytes, kWKHttpMaxBodyBytes); }
  // Threads of this client that have not been joined yet.
  size_t GetLiveThreadCount();

  // The parts of one transfer (worker thread).
  sint32 ReadResponseHead(cWKHTTPWorker* worker, cWKHTTPRequest* response, cWKHTTPJob* job, bool skip1xx);
  // True on success (an empty body is a success); *count is the body size.
  bool ReadBody(cWKHTTPWorker* worker, cWKHTTPRequest* response, cWKHTTPRequest* request, cWKHTTPJob* job,
                uint32 length, bool chunked, uint32* count);
  sint32 HandleStatus(cWKHTTPWorker* worker, cWKHTTPJob* job, sint32 method, sint32 status);
  bool OpenConnection(const cJQString& url, sint32 kind, cIJQStreamSocket** out);
  void DrainAndClose(cWKHTTPWorker* worker, cIJQStreamSocket* socket);
  void ReleaseConnection(cWKHTTPWorker* worker);

 private:
  friend struct sWKWorkerAccess;
  void StartWorker();
  static void WorkerMain(cWKHTTPClient* client, cWKHTTPWorker* worker);
  void RunWorker(cWKHTTPWorker* worker);
  // 0: the job finished; 1: it went back into the queue.
  sint32 Transfer(cWKHTTPWorker* worker, cWKHTTPJob* job);
  bool Connect(cWKHTTPWorker* worker, cWKHTTPJob* job, const cJQString& url, const std::string& host,
               sint32 port, sint32 kind);
  bool Send(cWKHTTPWorker* worker, cWKHTTPJob* job, cWKHTTPRequest* request);
  // One receive of up to 1024 bytes appended to `into`, waiting at most
  // 1000 ms for bytes: 1 bytes came, 0 nothing yet, -1 the receive failed,
  // -2 the peer ended the stream in order (its TCP close on a plain
  // connection, its close notification on a TLS one).
  sint32 ReadSome(cWKHTTPWorker* worker, std::string& into);
  bool Expired(cWKHTTPJob* job);
  // Hands the job's deadline to a TLS connection.
  void ArmDeadline(cWKHTTPWorker* worker, cWKHTTPJob* job);
  bool Stopped(cWKHTTPWorker* worker) const { return worker->mbCancel || worker->mbStop; }
  // Puts the job back at the front of the queue; false (nothing queued) once
  // the worker has been stopped.
  bool Requeue(cWKHTTPWorker* worker, cWKHTTPJob* job);
  void PostJobDone(cWKHTTPWorker* worker, cWKHTTPJob* job);
  void PostProgress(cWKHTTPJob* job, uint32 bytes, uint32 total, uint32* lastPercent);
  void DeliverMessage(uint32 type, JQMessageWord word2, JQMessageWord word3);
  void TraceReceived(uint32 count);
  void TraceSent(uint32 count);
  void DropJob(cWKHTTPJob& job);
  void ReapWorkers(bool all);

  bool mbStarted = false;
  std::atomic<uint32> mnRefCount{0};
  cJQRefPtr<cIJQMessageListener> mpTarget;
  std::mutex mTargetLock;
  sint32 mnJobCounter = 0;
  cJQString msCacheFolder;
  cJQString msSpillSuffix{".tmp"};
  cJQCriticalSection mLock;
  cWKHTTPWorker* mpWorker = nullptr;
  // Every worker record whose thread has not been joined (the current one
  // and detached ones).
  std::vector<std::unique_ptr<cWKHTTPWorker>> mWorkers;
  std::list<cWKHTTPJob> mQueue;
  cWKHostResolver mResolver;
  std::atomic<uint32> mnTimeout{15};
  std::atomic<uint32> mnBytesSent{0};
  std::atomic<uint32> mnBytesReceived{0};
  std::atomic<uint32> mnThreadsStarted{0};
  std::atomic<uint32> mnBodyLimit{kWKHttpMaxBodyBytes};
  // Shutdown calls under way (under the lock): Submit refuses meanwhile.
  uint32 mnShutdowns = 0;
};

// Makes a new empty file folder + decimal number + extension, counting down
// from time(); false (path cleared) after 8192 names.
bool MakeUniqueFileName(cJQString& path, const char* extension, const char* folder);
// The extension of a URL's path for a file name: its dot and 1-8 letters or
// digits; empty for anything else.
std::string SafeUrlExtension(const char* url);
