/*
 * Runs queued HTTP requests on a background worker thread and tells a listener about progress and
 * completion. A submitted request becomes a job; RunWorker takes it, hands it to Transfer, then
 * posts it, drops it or leaves it to the queue again. Cancelling detaches the current worker
 * without waiting, so an old worker can wind down beside a new one until ReapWorkers joins it. The
 * queue and the worker records are guarded by mLock and the listener by mTargetLock; transfers,
 * worker joins and listener calls run outside both. Connection checks use threads of their own,
 * listed once for the whole process.
 */
#include "net/http/WKHTTPClient.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "framework/core/JQTrace.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQTimer.h"
#include "net/http/WKURL.h"

using namespace nJQWin;

// ---------------------------------------------------------------- tables

namespace {

// The index is the method code, 1 to 10. Slot 0 is null because code 0 stands for no known method.
const char* const kMethodNames[] = {nullptr, "OPTIONS", "GET",   "HEAD", "POST",  "PUT",
                                    "DELETE", "TRACE",   "PATCH", "LINK", "UNLINK"};

// The index is the header id, 1 to 54, so a name added or moved shifts the ids after it, and the
// bound in GetHttpHeaderName has to follow.
const char* const kHeaderNames[] = {nullptr,
                                    "Cache-Control",
                                    "Connection",
                                    "Date",
                                    "Pragma",
                                    "Transfer-Encoding",
                                    "Upgrade",
                                    "Via",
                                    "Accept",
                                    "Accept-Charset",
                                    "Accept-Encoding",
                                    "Accept-Language",
                                    "Authorization",
                                    "From",
                                    "Host",
                                    "If-Modified-Since",
                                    "If-Match",
                                    "If-None-Match",
                                    "If-Range",
                                    "If-Unmodified-Since",
                                    "Max-Forwards",
                                    "Proxy-Authorization",
                                    "Range",
                                    "Referer",
                                    "User-Agent",
                                    "Age",
                                    "Location",
                                    "Proxy-Authenticate",
                                    "Public",
                                    "Retry-After",
                                    "Server",
                                    "Vary",
                                    "Warning",
                                    "WWW-Authenticate",
                                    "Allow",
                                    "Content-Base",
                                    "Content-Encoding",
                                    "Content-Language",
                                    "Content-Length",
                                    "Content-Location",
                                    "Content-MD5",
                                    "Content-Range",
                                    "Content-Type",
                                    "ETag",
                                    "Expires",
                                    "Last-Modified",
                                    "Alternates",
                                    "Content-Version",
                                    "Derived-From",
                                    "Link",
                                    "URI",
                                    "Keep-Alive",
                                    "Set-Cookie",
                                    "Set-Cookie2",
                                    "Cookie"};

// The casts to unsigned char are needed because tolower is undefined for negative char values,
// which bytes above 127 can give.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

const char* GetHttpMethodName(sint32 code) { return code >= 1 && code <= 10 ? kMethodNames[code] : nullptr; }

// The comparison is case-sensitive: "GET" gives 2, while "get" and null give 0.
sint32 ParseHttpMethod(const char* text) {
  if (!text) return 0;
  for (sint32 code = 1; code <= 10; ++code)
    if (std::strcmp(text, kMethodNames[code]) == 0) return code;
  return 0;
}

const char* GetHttpHeaderName(sint32 id) { return id >= 1 && id <= 54 ? kHeaderNames[id] : nullptr; }

// Gives the extension of the last path segment with its dot, or an empty string. A path
// "/a/b.tar.gz" gives ".gz"; "/a.b/c" gives nothing, since the dot is sought after the last slash.
// The limit of eight letters or digits keeps separators and other special characters of a URL out
// of the file name built from it.
std::string SafeUrlExtension(const char* url) {
  cWKURL parsed(url);
  const cJQString& path = parsed.GetPath();
  std::string_view text = path.View();
  size_t slash = text.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return {};
  for (char c : extension)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  return "." + std::string(extension);
}

// Tries names made from the current time in seconds, counting down after a failed open: 1000.gif,
// then 999.gif. Creating the file is what claims the name, so an empty file is left behind for the
// caller to fill. The folder is put in front as it stands and must end in a separator; the
// extension must bring its own dot. After 8192 failures the path is cleared.
bool MakeUniqueFileName(cJQString& path, const char* extension, const char* folder) {
  sint64 number = static_cast<sint64>(time(nullptr));
  for (uint32 attempt = 0; attempt < 8192; ++attempt, --number) {
    cJQString candidate;
    candidate.Format("%s%lld%s", folder ? folder : "", static_cast<long long>(number), extension ? extension : "");
    cJQFile file(candidate);
    if (file.Open(kJQFileWrite, kJQFileCreateNew, kJQFileShareRead)) {
      file.Close();
      path = candidate;
      return true;
    }
  }
  path.Clear();
  return false;
}

// ---------------------------------------------------------------- request

cWKHTTPRequest::cWKHTTPRequest(const char* method, const char* url) : msMethod(method), msURL(url) {}

// A body file belongs to its request and is deleted with it, including one whose path was handed
// to Request with bodyInFile set.
cWKHTTPRequest::~cWKHTTPRequest() { DeleteBodyFile(); }

uint32 cWKHTTPRequest::Release() {
  // The new count is kept in a local, as the member is gone after the delete.
  uint32 count = mnRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

// Counts matches from zero, so n = 1 finds the second header of that name, such as a repeated
// Set-Cookie. The value is cleared first: a header that is present but empty differs from a
// missing one by the return value alone.
bool cWKHTTPRequest::FindHeader(const char* name, std::string& value, uint32 n) const {
  value.clear();
  if (!name) return false;
  for (const auto& pair : mHeaders) {
    if (!EqualsNoCase(pair.first, name)) continue;
    if (n-- == 0) {
      value = pair.second;
      return true;
    }
  }
  return false;
}

// An id outside the table yields a null name, which the overload above answers with false and an
// empty value.
bool cWKHTTPRequest::FindHeader(sint32 id, std::string& value, uint32 n) const {
  return FindHeader(GetHttpHeaderName(id), value, n);
}

bool cWKHTTPRequest::RemoveHeader(sint32 id, uint32 n) {
  const char* name = GetHttpHeaderName(id);
  if (!name) return false;
  for (auto it = mHeaders.begin(); it != mHeaders.end(); ++it) {
    if (!EqualsNoCase(it->first, name)) continue;
    if (n-- == 0) {
      // The erase invalidates the iterator, so the loop must be left at once.
      mHeaders.erase(it);
      return true;
    }
  }
  return false;
}

// Splits a head into name and value pairs and appends them to mHeaders; the result is the size of
// the whole list, not the number added. A line without a colon becomes a name with an empty value,
// which is how "HTTP/1.1 200 OK" ends up in mHeaders[0].first, where GetStatusCode and GetVersion
// look for it.
uint32 cWKHTTPRequest::ParseHead(const char* text, size_t length) {
  std::string name, value;
  bool lineStart = true, inName = true;
  size_t i = 0;
  auto blank = [&](size_t at) { return at < length && (text[at] == ' ' || text[at] == '\t'); };
  // The blanks at the end of a line are no part of its value.
  auto trimValue = [&] {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  };
  while (i < length) {
    char c = text[i];
    if (lineStart) {
      lineStart = false;
      if (c == ' ' || c == '\t') {
        // A continuation line (a space or a tab first): its text continues
        // the value, the line break and its blanks standing for one space.
        while (blank(i)) ++i;
        // Blanks before the break go too, so "A: x", a break and "  y" give the value "x y" with
        // one space.
        trimValue();
        if (!value.empty()) value.push_back(' ');
        inName = false;
        continue;
      }
    }
    // The first colon of a line ends the name. Later ones are text of the value, so "Host: a:80"
    // gives "Host" and "a:80".
    if (c == ':' && value.empty() && inName) {
      ++i;
      while (blank(i)) ++i;
      inName = false;
      continue;
    }
    if (c == '\r' || c == '\n') {
      while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
      lineStart = true;
      // A blank after the break announces a continuation line, so name and value are kept open
      // instead of being stored. The run of breaks was skipped as a whole, so empty lines leave no
      // entries.
      if (blank(i)) continue;
      trimValue();
      if (!name.empty()) mHeaders.emplace_back(name, value);
      name.clear();
      value.clear();
      inName = true;
      continue;
    }
    (inName ? name : value).push_back(c);
    ++i;
  }
  trimValue();
  // Text that ends without a line break still has its last header pending here. It is stored if it
  // has a value; a bare name without one is dropped.
  if (!name.empty() && !value.empty()) mHeaders.emplace_back(name, value);
  return static_cast<uint32>(mHeaders.size());
}

// Reads the second word of the first line. In "HTTP/1.1 404 Not Found" the first word starts at 0,
// the blank is at 8 and the number at 9, giving 404. A missing second word, one without digits, or
// a line of 384 characters or more gives 0.
sint32 cWKHTTPRequest::GetStatusCode() const {
  if (mHeaders.empty() || mHeaders[0].first.size() >= 384) return 0;
  const std::string& line = mHeaders[0].first;
  size_t a = line.find_first_not_of(" \t");
  if (a == std::string::npos) return 0;
  size_t b = line.find_first_of(" \t", a);
  if (b == std::string::npos) return 0;
  size_t c = line.find_first_not_of(" \t", b);
  if (c == std::string::npos) return 0;
  // A bounded decimal number (atoi's reading without its overflow).
  sint32 status = 0;
  size_t digits = 0;
  bool negative = false;
  if (line[c] == '-' || line[c] == '+') negative = line[c++] == '-';
  // Nine digits at most keep the result within 999999999, which fits a signed 32-bit number.
  while (c < line.size() && std::isdigit(static_cast<unsigned char>(line[c])) && digits < 9) {
    status = status * 10 + (line[c++] - '0');
    ++digits;
  }
  return negative ? -status : status;
}

// The version is read once and remembered; a negative mnMajor means not read yet. The headers must
// be in place before the first call, since a call on an empty list fixes 0.0 for good.
void cWKHTTPRequest::GetVersion(sint32& major, sint32& minor) {
  if (mnMajor < 0) {
    mnMajor = 0;
    mnMinor = 0;
    // The digits are taken from fixed places: in "HTTP/1.1" they are at index 5 and 7, and the
    // length check of 8 makes both valid.
    if (!mHeaders.empty() && mHeaders[0].first.size() >= 8 && mHeaders[0].first.compare(0, 4, "HTTP") == 0) {
      const std::string& line = mHeaders[0].first;
      if (std::isdigit(static_cast<unsigned char>(line[5]))) mnMajor = line[5] - '0';
      if (std::isdigit(static_cast<unsigned char>(line[7]))) mnMinor = line[7] - '0';
    }
  }
  major = mnMajor;
  minor = mnMinor;
}

// On success mBody no longer holds the content but the path of the file, and mbBodyInFile tells
// the two meanings apart. Both change after the write has succeeded, so a failure leaves the body
// in memory as it was. An empty body is refused.
bool cWKHTTPRequest::MoveBodyToFile() {
  if (mbBodyInFile) return true;
  if (mBody.empty()) return false;
  cJQString folder;
  if (!JQGetTempPath(folder)) return false;
  std::string extension = SafeUrlExtension(msURL.ToChar());
  if (extension.empty()) extension = ".tmp";
  cJQString path;
  if (!MakeUniqueFileName(path, extension.c_str(), folder.ToChar())) return false;
  cJQFile file(path);
  bool written = file.Open(kJQFileWrite, kJQFileOpenAlways, kJQFileShareRead) &&
                 file.Write(mBody.data(), static_cast<uint32>(mBody.size()));
  // Close stands first so that it runs even when the write failed; the other way round, && would
  // skip it and the file would still be open at the delete below.
  written = file.Close() && written;
  if (!written) {
    JQDeleteFile(path);
    return false;
  }
  mBody.assign(path.Data(), path.Length());
  mbBodyInFile = true;
  return true;
}

bool cWKHTTPRequest::DeleteBodyFile() {
  if (!mbBodyInFile || mBody.empty()) return false;
  return JQDeleteFile(cJQString(mBody.c_str()));
}

// ---------------------------------------------------------------- checker

bool cWKConnectionChecker::QueryInterface(uint32 iid, void** out) {
  // On a refusal *out is left as it was. On success the caller receives a reference and has to
  // release it.
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cWKConnectionChecker::Release() {
  uint32 count = mnRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

// ---------------------------------------------------------------- worker record

void cWKHTTPWorker::Unblock() {
  // The lock pairs the flag with the handle: a connection tracked before this call is shut down
  // here, one tracked later is shut down by TrackHandle. Using shutdown rather than closesocket
  // matters, because it ends the connection for the worker's own handle as well.
  std::lock_guard<std::mutex> hold(mUnblockLock);
  mbUnblocked = true;
  if (mhUnblock != INVALID_SOCKET) shutdown(mhUnblock, SD_BOTH);
}

// Keeps a duplicate of the worker's socket, so another thread can shut the connection down without
// using a handle the worker may have closed and the system reused. Passing INVALID_SOCKET just
// drops the old duplicate.
void cWKHTTPWorker::TrackHandle(SOCKET handle) {
  std::lock_guard<std::mutex> hold(mUnblockLock);
  if (mhUnblock != INVALID_SOCKET) closesocket(mhUnblock);
  mhUnblock = handle == INVALID_SOCKET ? INVALID_SOCKET : JQDuplicateSocket(handle);
  if (mbUnblocked && mhUnblock != INVALID_SOCKET) shutdown(mhUnblock, SD_BOTH);
}

// The duplicate has to be closed as well, since a socket stays open until its last handle is
// closed.
void cWKHTTPWorker::ForgetHandle() {
  std::lock_guard<std::mutex> hold(mUnblockLock);
  if (mhUnblock != INVALID_SOCKET) closesocket(mhUnblock);
  mhUnblock = INVALID_SOCKET;
}

// ---------------------------------------------------------------- client

cWKHTTPClient::cWKHTTPClient() { mResolver.Start(); }

// This can run on a worker's own thread, through the Release in WorkerMain. That worker has set
// mbFinished by then, so ReapWorkers detaches the thread instead of joining it.
cWKHTTPClient::~cWKHTTPClient() {
  Shutdown();
  mpTarget.Clear();
  ReapWorkers(true);
  for (cWKHTTPJob& job : mQueue) DropJob(job);
  mQueue.clear();
  mResolver.Stop();
}

bool cWKHTTPClient::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cWKHTTPClient::Release() {
  uint32 count = mnRefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

// No thread is started here; the worker comes with a submission.
bool cWKHTTPClient::Start() {
  mbStarted = true;
  return true;
}

// Stops the workers under the lock but joins them after letting it go, because a worker needs
// mLock to leave its loop.
bool cWKHTTPClient::Shutdown() {
  {
    // A counter rather than a flag lets overlapping calls each hold submissions off until the last
    // of them has finished.
    cJQLockHolder<> hold(mLock);
    // Submissions are refused until the threads are joined: a completion
    // handler that submits while Shutdown waits would start a worker that
    // outlives it.
    ++mnShutdowns;
    CancelAll();
    // Every worker, the current one and detached ones: stop, and shut the
    // connection down so that a blocked call returns at once.
    for (auto& worker : mWorkers) {
      worker->mbStop = true;
      worker->mbCancel = true;
      worker->Unblock();
    }
  }
  ReapWorkers(true);
  StopConnectionChecks();
  mbStarted = false;
  {
    cJQLockHolder<> hold(mLock);
    --mnShutdowns;
  }
  return true;
}

// Finished records are taken out of the list under the lock and joined outside it. With all set,
// running workers are joined too, so their stop flags should be set beforehand or the call waits
// for their queue to run dry.
void cWKHTTPClient::ReapWorkers(bool all) {
  std::vector<std::unique_ptr<cWKHTTPWorker>> done;
  {
    cJQLockHolder<> hold(mLock);
    for (auto it = mWorkers.begin(); it != mWorkers.end();) {
      // A worker that shuts its own client down from a message handler
      // still runs on its record: that record stays until its loop has
      // ended (a later reap joins the thread).
      const bool inUse = (*it)->mThread.get_id() == std::this_thread::get_id() && !(*it)->mbFinished;
      // Setting mbFinished is a worker's last use of its record, so a finished record can be freed
      // even from its own thread.
      if (!inUse && (all || (*it)->mbFinished)) {
        done.push_back(std::move(*it));
        it = mWorkers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& worker : done) {
    if (!worker->mThread.joinable()) continue;
    if (worker->mThread.get_id() == std::this_thread::get_id())
      worker->mThread.detach();  // the client ends on its own worker thread
    else
      worker->mThread.join();
  }
}

// Finished workers that still wait to be reaped are not counted.
size_t cWKHTTPClient::GetLiveThreadCount() {
  size_t count = 0;
  cJQLockHolder<> hold(mLock);
  for (auto& worker : mWorkers)
    if (!worker->mbFinished && worker->mThread.joinable()) ++count;
  return count;
}

// A delivery under way holds its own reference to the old listener, so that one may still get a
// message just after the change.
void cWKHTTPClient::SetMessageTarget(cIJQMessageListener* listener) {
  std::lock_guard<std::mutex> hold(mTargetLock);
  mpTarget = listener;
}

void cWKHTTPClient::SetCacheFolder(const char* path) {
  msCacheFolder = path ? path : "";
  uint32 n = msCacheFolder.Length();
  // The folder is made to end in a separator so that a file name can be put right behind it:
  // "D:\c" becomes "D:\c\". The test of n keeps an empty folder empty and avoids reading before
  // its start.
  if (n && msCacheFolder[n - 1] != '\\' && msCacheFolder[n - 1] != '/') msCacheFolder.AppendChars("\\", 1);
}

// Builds a request and submits it; 0 means refused, otherwise the result is the job id. PATCH,
// LINK and UNLINK are refused, and PUT needs a body. POST may go without one, and a body given
// with another method is ignored. With bodyInFile the body text is a path.
sint32 cWKHTTPClient::Request(sint32 method, const char* url, const cJQString* body, bool bodyInFile,
                              const std::pair<std::string, std::string>* headers, uint32 headerCount,
                              void* context) {
  const char* name = GetHttpMethodName(method);
  if (!name || method == kHttpPatch || method == kHttpLink || method == kHttpUnlink) return 0;
  if (method == kHttpPut && !body) return 0;
  cWKHTTPRequest* request = new cWKHTTPRequest(name, url ? url : "");
  // This reference covers the call; Submit takes a separate one for the queue.
  request->AddRef();
  if (method == kHttpPut || (body && method == kHttpPost)) {
    request->mBody.assign(body->Data(), body->Length());
    request->mbBodyInFile = bodyInFile;
  }
  for (uint32 i = 0; headers && i < headerCount; ++i) request->AddHeader(headers[i].first, headers[i].second);
  sint32 id = Submit(request, context);
  request->Release();
  return id;
}

sint32 cWKHTTPClient::Submit(cWKHTTPRequest* request, void* context) {
  if (!request || request->msMethod.IsEmpty() || request->msURL.IsEmpty()) return 0;
  // A head given as text is parsed here if no headers were set. Its request line, say "GET /x
  // HTTP/1.0", has no colon and so becomes a first header with an empty value, which is erased so
  // that it does not stay among the real headers. OPTIONS and unknown methods keep it.
  if (!request->mHead.empty() && request->mHeaders.empty()) {
    request->ParseHead(request->mHead);
    request->mHead.clear();
    sint32 code = ParseHttpMethod(request->msMethod.ToChar());
    if (code != 0 && code != kHttpOptions && !request->mHeaders.empty() && request->mHeaders[0].second.empty())
      request->mHeaders.erase(request->mHeaders.begin());
  }
  // Joins workers that have ended since, so their records do not pile up. It comes before the lock
  // is taken because joining must not happen under it.
  ReapWorkers(false);
  // This reference belongs to the queued job and is given back by DropJob, or below if the
  // submission is refused.
  request->AddRef();
  sint32 id;
  {
    cJQLockHolder<> hold(mLock);
    if (mnShutdowns > 0) {
      request->Release();
      return 0;
    }
    id = ++mnJobCounter;
    cWKHTTPJob job;
    job.mnId = id;
    job.mpRequest = request;
    job.mpContext = context;
    mQueue.push_back(job);
    // Queueing and starting happen under one lock: a worker about to end either sees this job or
    // has already cleared mpWorker, and then a new one is made.
    StartWorker();
  }
  return id;
}

// Callers already hold mLock when they get here, so it has to be a recursive lock. A worker that
// is running is simply left to find the new job in the queue.
void cWKHTTPClient::StartWorker() {
  cJQLockHolder<> hold(mLock);
  if (!mpWorker) {
    mWorkers.push_back(std::make_unique<cWKHTTPWorker>());
    mpWorker = mWorkers.back().get();
    mpWorker->mpClient = this;
  }
  mpWorker->mbStop = false;
  if (!mpWorker->mbRunning) {
    mpWorker->mbRunning = true;
    // Taken before the thread exists, so the client cannot go away before WorkerMain runs and
    // releases it.
    AddRef();
    ++mnThreadsStarted;
    mpWorker->mThread = std::thread(WorkerMain, this, mpWorker);
  }
}

void cWKHTTPClient::WorkerMain(cWKHTTPClient* client, cWKHTTPWorker* worker) {
  client->RunWorker(worker);
  // The last use of the client on this thread: the reference taken for it.
  client->Release();
}

// Takes one job at a time until the queue is empty or the worker is stopped. The lock is held for
// the bookkeeping but not during Transfer, so submitting and cancelling work while a job runs.
void cWKHTTPClient::RunWorker(cWKHTTPWorker* worker) {
  for (;;) {
    cWKHTTPJob job;
    {
      cJQLockHolder<> hold(mLock);
      if (worker->mbStop || mQueue.empty()) {
        // Detached under the same lock that saw the queue empty, so that a
        // submission from now on starts a new worker.
        if (mpWorker == worker) mpWorker = nullptr;
        worker->mbRunning = false;
        break;
      }
      job = mQueue.front();
      mQueue.pop_front();
      job.mnStartTime = static_cast<uint32>(time(nullptr));
      job.mnStartSeconds = WKMonotonicSeconds();
      // A copy for GetJobInfo. It takes no references of its own; those stay with the job in this
      // loop.
      worker->mCurrentJob = job;
      worker->mbHasJob = true;
    }
    sint32 requeued = Transfer(worker, &job);
    // A nonzero result means the job is back in the queue, whose copy now owns the references, so
    // it must be neither posted nor dropped here.
    if (!requeued) {
      if (worker->mbStop) {
        DropJob(job);
      } else {
        PostJobDone(worker, &job);
      }
    }
    {
      cJQLockHolder<> hold(mLock);
      worker->mbHasJob = false;
    }
  }
  ReleaseConnection(worker);
  // Must stay last: from here on ReapWorkers may take the record away.
  worker->mbFinished = true;
}

// Clearing the pointers makes a second drop of the same job do nothing. Other copies of the job
// keep their old pointers, so one copy alone may be dropped.
void cWKHTTPClient::DropJob(cWKHTTPJob& job) {
  if (job.mpRequest) job.mpRequest->Release();
  if (job.mpResponse) job.mpResponse->Release();
  job.mpRequest = job.mpResponse = nullptr;
}

// Does not wait for the worker. Its record stays in mWorkers until a reap, while waiting jobs go
// on with a new worker, which StartWorker creates because mpWorker is null by then.
bool cWKHTTPClient::CancelCurrent() {
  cJQLockHolder<> hold(mLock);
  if (mpWorker) {
    // The stop flag first: a worker that sees the cancel flag then also
    // sees the stop that drops its job without a message.
    mpWorker->mbStop = true;
    mpWorker->mbCancel = true;
    mpWorker->Unblock();
    mpWorker = nullptr;
    if (!mQueue.empty()) StartWorker();
  }
  return true;
}

bool cWKHTTPClient::CancelAll() {
  cJQLockHolder<> hold(mLock);
  // This may start a new worker for the waiting jobs. That thread blocks on mLock until the queue
  // has been emptied, finds nothing to do and ends.
  CancelCurrent();
  for (cWKHTTPJob& job : mQueue) DropJob(job);
  mQueue.clear();
  return true;
}

// Looks in the queue, then at the current worker; a job cancelled by CancelCurrent is no longer
// found, even while its worker winds down. The copy brings no references, so its pointers hold
// just as long as the job does. A null out merely tests for the id.
bool cWKHTTPClient::GetJobInfo(sint32 id, cWKHTTPJob* out) {
  cJQLockHolder<> hold(mLock);
  for (const cWKHTTPJob& job : mQueue) {
    if (job.mnId == id) {
      if (out) *out = job;
      return true;
    }
  }
  if (mpWorker && mpWorker->mbHasJob && mpWorker->mCurrentJob.mnId == id) {
    if (out) *out = mpWorker->mCurrentJob;
    return true;
  }
  return false;
}

bool cWKHTTPClient::Requeue(cWKHTTPWorker* worker, cWKHTTPJob* job) {
  cJQLockHolder<> hold(mLock);
  // A stopped worker takes no more jobs: what it put back would stay in the
  // queue unasked (or run on the next worker after its cancel).
  if (worker->mbStop) return false;
  // Put at the front so that it runs before jobs submitted after it.
  mQueue.push_front(*job);
  return true;
}

// Completes the job and delivers it with 1 for success or 0. The percentage becomes 100 on failure
// too. The job is dropped right after the delivery, so a listener that wants to keep the request
// or response must take a reference during the call.
void cWKHTTPClient::PostJobDone(cWKHTTPWorker* worker, cWKHTTPJob* job) {
  cWKHTTPRequest* request = job->mpRequest;
  cWKHTTPRequest* response = job->mpResponse;
  if (request && response) {
    response->msMethod = request->msMethod;
    response->msURL = request->msURL;
    response->msInitialURL = request->msInitialURL;
    response->mnRedirects = request->mnRedirects;
  }
  sint32 method = request ? ParseHttpMethod(request->msMethod.ToChar()) : 0;
  if (method == kHttpGet) job->mnBodyBytesReceived = worker->mnLastBodyBytes;
  if (method == kHttpPost || method == kHttpPut) job->mnBodyBytesSent = worker->mnBodyBytesSent;
  job->mnPercent = 100;
  DeliverMessage(kMsgHttpJobDone, job->mnStatus == kJobSucceeded ? 1 : 0, reinterpret_cast<JQMessageWord>(job));
  DropJob(*job);
}

void cWKHTTPClient::DeliverMessage(uint32 type, JQMessageWord word2, JQMessageWord word3) {
  cJQRefPtr<cIJQMessageListener> target;
  {
    std::lock_guard<std::mutex> hold(mTargetLock);
    // The listener is copied under the lock and called outside it. A handler that called
    // SetMessageTarget would otherwise lock the same mutex twice.
    target = mpTarget;
  }
  if (!target) return;
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  message->SetType(type);
  message->SetData0(reinterpret_cast<JQMessageWord>(this));
  message->SetData1(word2);
  message->SetData2(word3);
  // Keeps the client alive if the handler gives up the last other reference to it.
  AddRef();
  target->DoMessage(message.get());
  Release();
}

// Sends a message when the percentage has grown by at least 10 since the last one. With a total of
// 5000 and a last value of 0, 600 bytes give 12 and are reported; 1099 bytes give 21 and are not,
// 1100 give 22 and are. Totals up to 2048 bytes are not reported.
void cWKHTTPClient::PostProgress(cWKHTTPJob* job, uint32 bytes, uint32 total, uint32* lastPercent) {
  {
    std::lock_guard<std::mutex> hold(mTargetLock);
    if (!mpTarget) return;
  }
  if (static_cast<sint32>(total) <= 2048) return;
  if (total == kWKHttpReadUntilClose) total = 0;
  // The product needs 64 bits: above about 42.9 million bytes, times 100 overflows 32. A total of
  // 0 gives a flat 50.
  uint32 percent = total == 0 ? 50 : static_cast<uint32>(static_cast<uint64>(bytes) * 100 / total);
  if (percent > 100) percent = 100;
  if (percent - *lastPercent < 10) return;
  // A local is enough, as the listener is called before this function returns; it must not keep
  // the pointer.
  cWKHTTPProgress progress{bytes, total, percent};
  *lastPercent = percent;
  DeliverMessage(kMsgHttpProgress, reinterpret_cast<JQMessageWord>(&progress), reinterpret_cast<JQMessageWord>(job));
}

void cWKHTTPClient::TraceReceived(uint32 count) {
  mnBytesReceived += count;
  if (JQGetDebugLevel() > 0) cJQTraceMessage(5, __FILE__, __LINE__).Log("WKHTTPClient", 5, "received %u bytes", count);
}

void cWKHTTPClient::TraceSent(uint32 count) {
  mnBytesSent += count;
  if (JQGetDebugLevel() > 0) cJQTraceMessage(5, __FILE__, __LINE__).Log("WKHTTPClient", 5, "sent %u bytes", count);
}

// ---------------------------------------------------------------- connection checks

namespace {

// Shared by the list and the running thread, so the entry lasts until both have let go, even after
// a detach. The stop flag is set from outside; done is set by the thread as its last step.
struct sCheckThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
};

struct sCheckState {
  std::mutex lock;
  std::vector<std::shared_ptr<sCheckThread>> threads;
  std::atomic<uint32> counter{0};
};

sCheckState& Checks() {
  // Allocated once and not destroyed at exit, because destroying a std::thread that is still
  // joinable would terminate the process.
  static sCheckState* state = new sCheckState;
  return *state;
}

// A connect to the record's address that gives up when the stop flag is set:
// the socket runs non-blocking and is polled every 100 ms.
bool ConnectForCheck(cWKHTTPConnectionCheck* check, const std::atomic<bool>* stop) {
  cJQRefPtr<cWKTCPSocket> socket(new cWKTCPSocket);
  bool connected = false;
  if (socket->Create() && socket->Bind(cWKSocketAddress(0, JQ_INADDR_ANY))) {
    // Started after the name lookup in RunCheck, so the time reported is that of the connect
    // alone.
    cWKTimer timer(kWKTimerMilliseconds);
    timer.Start();
    SOCKET handle = socket->GetHandle();
    unsigned long on = 1;
    if (ioctlsocket(handle, JQ_FIONBIO, &on) == 0) {
      if (connect(handle, check->mAddress.AsSockAddr(), cWKSocketAddress::kLength) == 0) {
        connected = true;
      } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        while (!(stop && *stop)) {
          // Filled anew in each round, since select overwrites the set it is given.
          JQ_fd_set writeSet;
          JQFdZero(&writeSet);
          JQFdSet(handle, &writeSet);
          TIMEVAL wait{0, 100000};
          int n = select(0, nullptr, &writeSet, nullptr, &wait);
          if (n == 0) continue;
          if (n > 0) {
            int error = 0;
            int length = sizeof(error);
            connected = getsockopt(handle, JQ_SOL_SOCKET, JQ_SO_ERROR, reinterpret_cast<char*>(&error), &length) ==
                            0 &&
                        error == 0;
          }
          break;
        }
      }
    }
    if (connected && check->mpMilliseconds) *check->mpMilliseconds = static_cast<sint32>(timer.GetElapsed());
  }
  socket->Close();
  if (!connected && check->mpMilliseconds) *check->mpMilliseconds = -1;
  return connected;
}

// Turns the host text into an address and connects to it. A dotted address gets port 80; a name
// may carry a port, so "web.test:8080" is looked up as "web.test" and connected on 8080. The stop
// flag is not looked at during the lookup, just in the connect.
bool RunCheck(cWKHTTPConnectionCheck* check, const std::atomic<bool>* stop) {
  const cJQString& host = check->mAddress.GetHost();
  // Address 0 (0.0.0.0, what a hosts file that blocks a name answers) names
  // no host: a connect to it would reach this machine.
  if (!host.IsEmpty()) {
    if (IsDottedAddress(host.ToChar())) {
      uint32 address = AddressFromText(host.ToChar());
      if (address == 0) return false;
      check->mAddress.SetAddress(80, address);
    } else {
      std::string name = host.StdString();
      uint32 port = 80;
      size_t colon = name.rfind(':');
      if (colon != std::string::npos) {
        std::string digits = name.substr(colon + 1);
        name.resize(colon);
        // Five digits at most keep the sum below 100000, so it cannot overflow before the range
        // check.
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return false;
          port = port * 10 + static_cast<uint32>(c - '0');
        }
        if (port == 0 || port > 65535) return false;
      }
      uint32 address = 0;
      if (name.empty() || JQGetHostAddress(name.c_str(), &address) != 0 || address == 0) return false;
      check->mAddress.SetAddress(static_cast<uint16>(port), address);
    }
  }
  return ConnectForCheck(check, stop);
}

}  // namespace

// With a listener the check runs on its own thread, and true means started; the outcome comes in
// the message. Without one it blocks the caller and returns the outcome itself. The milliseconds
// pointer has to stay valid until the check has ended, and the sender is passed on without a
// reference being taken here.
bool cWKHTTPClient::CheckConnectionAsync(cWKConnectionChecker* sender, const char* host, uint32* checkId,
                                         cIJQMessageListener* listener, sint32* milliseconds) {
  sCheckState& state = Checks();
  uint32 id = ++state.counter;
  // Written before the thread starts, so the caller has the id by the time a message can arrive.
  if (checkId) *checkId = id;
  auto* check = new cWKHTTPConnectionCheck;
  check->mpSender = sender;
  check->mnCheckId = id;
  check->mAddress.SetHost(host);
  check->mpMilliseconds = milliseconds;
  if (!listener) {
    sint32 local = 0;
    if (!check->mpMilliseconds) check->mpMilliseconds = &local;
    // With no stop flag given, StopConnectionChecks cannot end this check early.
    bool result = RunCheck(check, nullptr);
    delete check;
    return result;
  }
  listener->AddRef();
  check->mpListener = listener;
  auto entry = std::make_shared<sCheckThread>();
  // Held until the new entry is in the list, so StopConnectionChecks cannot miss a thread just
  // started. Joining under it cannot deadlock, as a thread marked done takes no lock any more.
  std::lock_guard<std::mutex> hold(state.lock);
  // Threads of finished checks are joined here and by StopConnectionChecks.
  for (auto it = state.threads.begin(); it != state.threads.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = state.threads.erase(it);
    } else {
      ++it;
    }
  }
  entry->thread = std::thread([check, entry] {
    sint32 local = 0;
    if (!check->mpMilliseconds) check->mpMilliseconds = &local;
    bool result = RunCheck(check, &entry->stop);
    // A stopped check sends no message. Otherwise the check record and the local time value are
    // valid during DoMessage and gone soon after it.
    if (!entry->stop) {
      cJQRefPtr<cJQMessage> message(JQNewMessage());
      message->SetType(kMsgHttpConnectionChecked);
      message->SetData0(reinterpret_cast<JQMessageWord>(check->mpSender));
      message->SetData1(result ? 1 : 0);
      message->SetData2(reinterpret_cast<JQMessageWord>(check));
      check->mpListener->DoMessage(message.get());
    }
    check->mpListener->Release();
    delete check;
    entry->done = true;
  });
  state.threads.push_back(entry);
  return true;
}

// Stops the checks of the whole process, not just those of one client. The list is taken out under
// the lock and joined without it, so a listener still at work can start another check without
// blocking.
void cWKHTTPClient::StopConnectionChecks() {
  sCheckState& state = Checks();
  std::vector<std::shared_ptr<sCheckThread>> threads;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    threads.swap(state.threads);
  }
  // The flags are all set before the first join, so the threads wind down side by side instead of
  // one after another.
  for (auto& entry : threads) entry->stop = true;
  for (auto& entry : threads) {
    // True when a listener shuts the client down from within its check message; a thread cannot
    // join itself.
    if (entry->thread.get_id() == std::this_thread::get_id())
      entry->thread.detach();
    else
      entry->thread.join();
  }
}
