// The transfer of one job on the worker thread: the connection (reused when
// the host, port and kind match), the request head, sending, the response
// head, the body (chunked, by length or until the connection closes, spilled
// to a file in the cache folder above 16384 bytes), the status with its
// redirects, and retries.
#include <openssl/ssl.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/http/WKURL.h"

using namespace nJQWin;

namespace {

constexpr uint32 kWaitMilliseconds = 1000;
// The most bytes read from a connection that is being closed.
constexpr uint32 kMaxDrainBytes = 64 * 1024;
// Sends go out in pieces of this size so that a stop is seen between them.
constexpr size_t kSendPiece = 256 * 1024;
// Writes to a spill file are gathered in a buffer of this size.
constexpr sint32 kSpillBuffer = 256 * 1024;

// The kind and port of a URL: TLS for "https", or for another scheme than
// "http" on port 443.
void ConnectionOf(cWKURL& url, std::string& host, sint32& port, sint32& kind) {
  const cJQString& scheme = url.GetScheme();
  bool https = scheme.EqualsCString("https", false);
  kind = (https || (!scheme.EqualsCString("http", false) && url.GetPort() == 443)) ? kWKConnectionTLS
                                                                                  : kWKConnectionPlain;
  port = url.GetPort() ? url.GetPort() : (kind == kWKConnectionTLS ? 443 : 80);
  host = url.GetHost().StdString();
}

bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A header token ("chunked", "close"): letter case and surrounding blanks do
// not count.
bool IsToken(const std::string& text, const char* token) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  return a != std::string::npos && SameHost(text.substr(a, b - a + 1), token);
}

// A decimal length of at most 0x7FFFFFFE, with blanks around it; false for
// anything else (signs, other characters, larger numbers).
bool ParseLength(const std::string& text, uint32& out) {
  size_t a = text.find_first_not_of(" \t");
  size_t b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  uint64 value = 0;
  for (size_t i = a; i <= b; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + static_cast<uint64>(text[i] - '0');
    if (value >= kWKHttpReadUntilClose) return false;
  }
  out = static_cast<uint32>(value);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SSL* SecureSessionOf(cIJQStreamSocket* socket) {
  cIWKNetSSLSocket* secure = nullptr;
  if (!socket || !socket->QueryInterface(kIIDWKNetSSLSocket, reinterpret_cast<void**>(&secure))) return nullptr;
  SSL* ssl = secure->GetSession();
  secure->Release();
  return ssl;
}

// A CR, LF or NUL would end the request line or a header on the wire and
// let the rest of the text pass for headers of its own.
bool BreaksHeadLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The request target on the wire: a byte that a URI cannot hold as it is (a
// space, a control character, a byte above 127, or one of "\"<>[\\]^`{|}")
// goes as '%' and two hex digits, so that it cannot split the request line
// and the server decodes it to the byte asked for. Letters, digits, "-._~",
// the delimiters "!$&'()*+,;=:@/?" and '%' (the caller's own escapes) stay.
std::string EncodeRequestTarget(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || (byte != 0 && std::strchr("-._~!$&'()*+,;=:@/?%", byte) != nullptr)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// Bytes already waiting on an idle kept connection answer no request that is
// still to be sent (more than an answer announced): such a connection is not
// used again.
bool HasUnreadBytes(cIJQStreamSocket* socket, sint32 kind) {
  if (kind == kWKConnectionTLS) {
    SSL* ssl = SecureSessionOf(socket);
    return ssl && SSL_pending(ssl) > 0;
  }
  unsigned long available = 0;
  return ioctlsocket(socket->GetSocket()->GetHandle(), JQ_FIONREAD, &available) == 0 && available > 0;
}

// Where the body goes: memory until it passes the limit, then a file in the
// cache folder. A body may hold at most `most` bytes, whatever its framing:
// a store past them fails (OverLimit).
class cBodySink {
 public:
  cBodySink(cWKHTTPRequest* response, const cJQString& folder, const cJQString& suffix, const char* url,
            uint32 most)
      : mpResponse(response), msFolder(folder), msSuffix(suffix), msURL(url), mnMost(most) {}
  ~cBodySink() { Close(); }

  bool Store(const char* data, size_t count) {
    if (count == 0) return true;
    if (count > mnMost - mnTotal) {
      mbOverLimit = true;
      return false;
    }
    mnTotal += count;
    if (mpFile) return mpFile->Write(data, static_cast<uint32>(count));
    mpResponse->mBody.append(data, count);
    if (mpResponse->mBody.size() > kWKHttpMemoryBodyLimit) return Spill();
    return true;
  }
  // A failed read: the file is deleted and the body emptied.
  void Discard() {
    bool inFile = mpResponse->mbBodyInFile;
    Close();
    if (inFile) mpResponse->DeleteBodyFile();
    mpResponse->mbBodyInFile = false;
    mpResponse->mBody.clear();
  }
  bool Finish() { return Close(); }
  uint32 Total() const { return static_cast<uint32>(mnTotal); }
  bool OverLimit() const { return mbOverLimit; }

 private:
  bool Spill() {
    std::string extension = SafeUrlExtension(msURL.ToChar()) + msSuffix.StdString();
    cJQString path;
    if (!MakeUniqueFileName(path, extension.c_str(), msFolder.ToChar())) return false;
    mpFile = new cJQFile(path);
    mpFile->AddRef();
    // The path is the body from now on, so a failure below deletes the file.
    std::string held;
    held.swap(mpResponse->mBody);
    mpResponse->mBody.assign(path.Data(), path.Length());
    mpResponse->mbBodyInFile = true;
    if (!mpFile->Open(kJQFileWrite, kJQFileOpenAlways, kJQFileShareRead)) return false;
    mpFile->SetBufferSizes(0, kSpillBuffer);
    return mpFile->Write(held.data(), static_cast<uint32>(held.size()));
  }
  bool Close() {
    if (!mpFile) return true;
    bool closed = !mpFile->IsOpen() || mpFile->Close();
    mpFile->Release();
    mpFile = nullptr;
    return closed;
  }

  cWKHTTPRequest* mpResponse;
  cJQString msFolder, msSuffix, msURL;
  cJQFile* mpFile = nullptr;
  uint64 mnMost;
  uint64 mnTotal = 0;  // never above mnMost
  bool mbOverLimit = false;
};

}  // namespace

bool cWKHTTPClient::WriteRequest(cWKHTTPRequest* request) {
  sint32 method = ParseHttpMethod(request->msMethod.ToChar());
  if (method == 0) return false;
  cWKURL url(request->msURL.ToChar());
  std::string target;
  if (method == kHttpOptions) {
    target = "*";
  } else {
    target = url.GetPath().IsEmpty() ? std::string("/") : url.GetPath().StdString();
    target += url.GetParameters().StdString();
    target += url.GetQuery().StdString();
    // The fragment names a part of the answer for the client alone: it is no
    // part of a request target, and servers read it as part of the path.
  }
  // Nothing from the URL or the header list may break a line of the head.
  if (BreaksHeadLine(target) || BreaksHeadLine(url.GetHost().View())) return false;
  for (const auto& pair : request->mHeaders)
    if (BreaksHeadLine(pair.first) || BreaksHeadLine(pair.second)) return false;
  std::string host;
  if (!request->FindHeader("Host", host)) {
    // The URL's authority without the user part: a port other than the
    // scheme's own goes with the host, or the server would take the address
    // for one on the default port (and build its links and redirects so).
    std::string ignored;
    sint32 port = 0, kind = 0;
    ConnectionOf(url, ignored, port, kind);
    host = url.GetHost().StdString();
    if (port != (kind == kWKConnectionTLS ? 443 : 80)) host += ":" + std::to_string(port);
    request->AddHeader("Host", host);
    request->mbHostAdded = true;
  }
  std::string head = request->msMethod.StdString() + " ";
  head += method == kHttpOptions ? target : EncodeRequestTarget(target);
  head += " HTTP/1.1\r\n";
  for (const auto& pair : request->mHeaders) {
    head += pair.first;
    head += ": ";
    head += pair.second;
    head += "\r\n";
  }
  head += "\r\n";
  request->mHead = std::move(head);
  return true;
}

bool cWKHTTPClient::Expired(cWKHTTPJob* job) {
  // The time-out measures the time that has passed: on the monotonic clock,
  // which setting the calendar clock leaves alone.
  if (job->mnStartSeconds + mnTimeout < WKMonotonicSeconds()) {
    job->mnStatus = kJobTimedOut;
    return true;
  }
  return false;
}

void cWKHTTPClient::ArmDeadline(cWKHTTPWorker* worker, cWKHTTPJob* job) {
  // The TLS layer reads and writes whole records inside one call: it gets
  // the job's deadline to keep to itself.
  if (auto* secure = dynamic_cast<cWKNetSSLSocket*>(worker->mpConnection))
    secure->SetDeadline(job->mnStartSeconds + mnTimeout);
}

bool cWKHTTPClient::OpenConnection(const cJQString&, sint32 kind, cIJQStreamSocket** out) {
  *out = nullptr;
  cIJQStreamSocket* stream = nullptr;
  if (kind == kWKConnectionTLS) {
    cJQServicePtr<cIWKNetSSLManager> manager(kSSLManagerService, kIIDWKNetSSLManager);
    if (!manager) return false;
    cWKNetSSLSocket* socket = manager->CreateSocket();
    if (!socket) return false;
    stream = socket;  // its reference passes to the stream
  } else {
    cJQServicePtr<cIWKNetManager> manager(kNetSettingsService, kIIDWKNetManager);
    if (!manager) return false;
    cWKSocket* socket = manager->CreateSocket(kWKSocketKindStream);
    if (!socket) return false;
    bool ok = socket->QueryInterface(kIIDJQStreamSocket, reinterpret_cast<void**>(&stream));
    socket->Release();
    if (!ok) return false;
  }
  stream->GetSocket()->Start();
  *out = stream;
  return true;
}

void cWKHTTPClient::DrainAndClose(cWKHTTPWorker* worker, cIJQStreamSocket* socket) {
  if (socket && socket->GetSocket()->IsValid()) {
    // Only what has come already is read. The TLS layer reads a record
    // whole and would wait for the rest of one the peer has begun, up to the
    // deadline of a job that is over, on the time of the job that comes next:
    // its deadline is taken as past (the next Connect or job arms its own).
    if (auto* secure = dynamic_cast<cWKNetSSLSocket*>(socket))
      secure->SetDeadline(WKMonotonicSeconds() - 1);
    socket->Shutdown(SD_SEND);
    uint32 drained = 0;
    while (drained < kMaxDrainBytes && socket->IsConnected() && socket->GetSocket()->WaitReadable(0)) {
      char buffer[kWKHttpReadSize];
      sint32 length = sizeof(buffer);
      if (!socket->Receive(buffer, &length) || length <= 0) break;
      TraceReceived(static_cast<uint32>(length));
      drained += static_cast<uint32>(length);
    }
    socket->Close();
  }
  if (worker) worker->ForgetHandle();
}

void cWKHTTPClient::ReleaseConnection(cWKHTTPWorker* worker) {
  cIJQStreamSocket* socket = worker->mpConnection;
  worker->mpConnection = nullptr;
  DrainAndClose(worker, socket);
  if (socket) {
    socket->GetSocket()->Stop();
    socket->Release();
  }
}

bool cWKHTTPClient::Connect(cWKHTTPWorker* worker, cWKHTTPJob* job, const cJQString& url, const std::string& host,
                            sint32 port, sint32 kind) {
  if (port < 1 || port > 65535) {
    // No such port: as a 16-bit number it would name another one.
    job->mnStatus = kJobConnectFailed;
    return false;
  }
  if (worker->mpConnection) DrainAndClose(worker, worker->mpConnection);
  if (!worker->mpConnection || worker->mnKind != kind) {
    ReleaseConnection(worker);
    cIJQStreamSocket* socket = nullptr;
    if (!OpenConnection(url, kind, &socket)) {
      job->mnStatus = kJobNoConnection;
      return false;
    }
    worker->mpConnection = socket;
    worker->mnKind = kind;
  }
  cIJQStreamSocket* socket = worker->mpConnection;
  uint32 address = 0;
  if (IsDottedAddress(host.c_str())) {
    // Address 0 (0.0.0.0, 0, 0.0) names no host: a connect to it would reach
    // this machine. Nor does the all-ones value that the forms in hexadecimal
    // read as (the resolver refuses both the same way).
    address = AddressFromText(host.c_str());
    if (address == 0 || address == nJQWin::JQ_INADDR_NONE) {
      job->mnStatus = kJobConnectFailed;
      return false;
    }
  } else {
    uint32 lookup = 0;
    if (host.empty() || mResolver.Resolve(host.c_str(), &lookup, nullptr, &address) != kWKResolveAddress) {
      job->mnStatus = kJobHostNotFound;
      return false;
    }
  }
  worker->mHost = host;
  worker->mnPort = port;
  cIWKNetSSLSocket* secure = nullptr;
  if (socket->QueryInterface(kIIDWKNetSSLSocket, reinterpret_cast<void**>(&secure))) {
    secure->SetHostName(cJQString(host.c_str()));
    secure->Release();
  }
  cWKSocket* base = socket->GetSocket();
  if (!base->Create()) {
    job->mnStatus = kJobConnectFailed;
    return false;
  }
  worker->TrackHandle(base->GetHandle());
  auto tune = [](auto get, auto set, uint32 wanted) {
    uint32 current = 0;
    if (!get(current)) current = wanted;
    if (current > wanted) return;
    for (uint32 ask = wanted; ask >= current && ask > 0; ask /= 2)
      if (set(ask)) break;
  };
  tune([&](uint32& v) { return base->GetReceiveBufferSize(v); }, [&](uint32 v) { return base->SetReceiveBufferSize(v); },
       131072);
  tune([&](uint32& v) { return base->GetSendBufferSize(v); }, [&](uint32 v) { return base->SetSendBufferSize(v); },
       32768);
  uint32 timeout = mnTimeout;
  uint32 milliseconds = timeout > 4000000 ? 0xFFFFFFF0u : timeout * 1000;
  base->SetReceiveTimeout(milliseconds);
  base->SetSendTimeout(milliseconds);
  bool connected = false;
  ArmDeadline(worker, job);
  // A connect whose handshake goes unanswered waits no longer than the job's
  // deadline (to the end of its last second), so that it ends as timed out.
  const uint64 deadline = job->mnStartSeconds + timeout;
  const uint64 now = WKMonotonicSeconds();
  const uint64 left = deadline >= now ? (deadline - now + 1) * 1000 : 1;
  const uint32 connectWait = static_cast<uint32>(std::min<uint64>(left, 0xFFFFFFF0u));
  if (Stopped(worker) || !base->Bind(cWKSocketAddress(0, JQ_INADDR_ANY)) ||
      !socket->Connect(cWKSocketAddress(static_cast<uint16>(port), address), &connected, connectWait) ||
      !connected) {
    if (!Expired(job)) job->mnStatus = kJobConnectFailed;  // a handshake past the deadline timed out
    return false;
  }
  if (kind == kWKConnectionPlain) {
    unsigned long on = 1;
    ioctlsocket(base->GetHandle(), JQ_FIONBIO, &on);
  }
  return true;
}

sint32 cWKHTTPClient::ReadSome(cWKHTTPWorker* worker, std::string& into) {
  cIJQStreamSocket* socket = worker->mpConnection;
  if (!socket) return -1;
  char buffer[kWKHttpReadSize];
  sint32 length = sizeof(buffer);
  if (worker->mnKind == kWKConnectionTLS) {
    // The TLS layer may already hold decrypted bytes; otherwise wait for the
    // socket first, since its reads block.
    SSL* ssl = SecureSessionOf(socket);
    if (!(ssl && SSL_pending(ssl) > 0) && !socket->GetSocket()->WaitReadable(kWaitMilliseconds))
      return socket->IsConnected() ? 0 : -1;
    if (!socket->Receive(buffer, &length)) {
      // Only the peer's close notification ends a TLS stream in order; a
      // TCP close without it may have cut the stream short.
      auto* secure = dynamic_cast<cWKNetSSLSocket*>(socket);
      return secure && secure->GetFailureKind() == kWKSSLFailedAfterPeerClose ? -2 : -1;
    }
  } else {
    // A plain connection runs non-blocking: the receive is tried first and
    // only an empty socket is waited for. The socket reports the peer's
    // orderly close as "not connected"; a reset is another error.
    auto failed = [&] { return socket->GetSocket()->GetLastError().GetCode() == WSAENOTCONN ? -2 : -1; };
    if (!socket->Receive(buffer, &length)) return failed();
    if (length == 0) {
      if (!socket->GetSocket()->WaitReadable(kWaitMilliseconds)) return socket->IsConnected() ? 0 : -1;
      length = sizeof(buffer);
      if (!socket->Receive(buffer, &length)) return failed();
    }
  }
  if (length <= 0) return 0;
  TraceReceived(static_cast<uint32>(length));
  into.append(buffer, static_cast<size_t>(length));
  return 1;
}

bool cWKHTTPClient::Send(cWKHTTPWorker* worker, cWKHTTPJob* job, cWKHTTPRequest* request) {
  cIJQStreamSocket* socket = worker->mpConnection;
  std::string fileBody;
  const std::string* body = &request->mBody;
  if (request->mbBodyInFile) {
    std::ifstream in(request->mBody, std::ios::binary);
    if (!in) {
      job->mnStatus = kJobBadRequest;
      return false;
    }
    fileBody.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    body = &fileBody;
  }
  const std::string& head = request->mHead;
  const uint64 total = head.size() + body->size();
  uint64 sent = 0;
  worker->mReadAhead.clear();
  worker->mnBodyBytesSent = 0;
  const bool secure = worker->mnKind == kWKConnectionTLS;
  while (sent < total) {
    if (Stopped(worker) || Expired(job)) return false;
    bool writable = socket->GetSocket()->WaitWritable(kWaitMilliseconds);
    if (writable || !socket->IsConnected()) {
      // The piece comes from the head or the body, whichever holds the next byte.
      const char* data;
      size_t count;
      if (sent < head.size()) {
        data = head.data() + sent;
        count = head.size() - static_cast<size_t>(sent);
      } else {
        data = body->data() + (sent - head.size());
        count = static_cast<size_t>(total - sent);
      }
      sint32 length = static_cast<sint32>(std::min(count, kSendPiece));
      if (!socket->Send(data, &length, 0)) {
        Expired(job);  // a TLS write stopped by the deadline
        return false;
      }
      if (length > 0) TraceSent(static_cast<uint32>(length));
      sent += static_cast<uint64>(std::max(length, 0));
      worker->mnBodyBytesSent = sent > head.size() ? static_cast<uint32>(sent - head.size()) : 0;
      PostProgress(job, static_cast<uint32>(sent), static_cast<uint32>(total), &worker->mnSendPercent);
    }
    // An answer that comes while the request is still going out is kept.
    if (secure) {
      SSL* ssl = SecureSessionOf(socket);
      if (ssl && SSL_pending(ssl) > 0 && ReadSome(worker, worker->mReadAhead) < 0) {
        Expired(job);
        return false;
      }
    } else {
      char buffer[kWKHttpReadSize];
      sint32 length = sizeof(buffer);
      if (!socket->Receive(buffer, &length)) return false;
      if (length > 0) {
        TraceReceived(static_cast<uint32>(length));
        worker->mReadAhead.append(buffer, static_cast<size_t>(length));
      }
    }
  }
  return true;
}

sint32 cWKHTTPClient::ReadResponseHead(cWKHTTPWorker* worker, cWKHTTPRequest* response, cWKHTTPJob* job,
                                       bool skip1xx) {
  sint32 status = 0;
  while (!Stopped(worker)) {
    size_t end = response->mHead.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (response->mHead.size() > kWKHttpMaxHeadBytes) {
        job->mnStatus = kJobTransferFailed;
        return 0;
      }
      if (Expired(job)) return 0;
      if (ReadSome(worker, response->mHead) < 0) {
        Expired(job);  // a TLS read stopped by the deadline
        return 0;
      }
      continue;
    }
    if (end + 4 > kWKHttpMaxHeadBytes) {
      job->mnStatus = kJobTransferFailed;
      return 0;
    }
    response->mBody.assign(response->mHead, end + 4);
    response->mHead.resize(end + 4);
    response->mHeaders.clear();
    // A CR with no LF after it ends no line, and a NUL is no part of any
    // text: both are read as blanks inside their line. Taken for a line
    // break, a CR would start a header field that the server never sent as
    // one, so that the framing of the answer came from inside another
    // field's value; a NUL would hide a field's value ("chunked") from it.
    std::string fields = response->mHead;
    for (size_t i = 0; i + 1 < fields.size(); ++i)
      if ((fields[i] == '\r' && fields[i + 1] != '\n') || fields[i] == '\0') fields[i] = ' ';
    response->ParseHead(fields);
    status = response->GetStatusCode();
    // A blank between a header's name and its colon is not allowed: such a
    // header would be read under another name, and the answer's framing (its
    // length or coding) could be lost. The answer is refused.
    for (size_t i = 1; i < response->mHeaders.size(); ++i) {
      const std::string& name = response->mHeaders[i].first;
      if (name.back() == ' ' || name.back() == '\t') {
        response->mBody.clear();
        job->mnStatus = kJobTransferFailed;
        return 0;
      }
    }
    // Interim answers (100 Continue, 102, 103 ...) come before the final one
    // and are passed over; 101 switches the connection to another protocol
    // nobody asked for and is taken as final.
    if (skip1xx && status >= 100 && status <= 199 && status != 101) {
      response->mHead.swap(response->mBody);
      response->mBody.clear();
      response->mnMajor = response->mnMinor = -1;
      continue;
    }
    break;
  }
  if (status != 0 && !Stopped(worker)) return status;
  if (Stopped(worker)) {
    job->mnStatus = kJobCancelled;
    worker->mbCancel = false;
  }
  return 0;
}

bool cWKHTTPClient::ReadBody(cWKHTTPWorker* worker, cWKHTTPRequest* response, cWKHTTPRequest* request,
                             cWKHTTPJob* job, uint32 length, bool chunked, uint32* count) {
  std::string work;
  work.swap(response->mBody);
  response->mBody.clear();
  response->mbBodyInFile = false;
  cBodySink sink(response, msCacheFolder, msSpillSuffix, request->msURL.ToChar(), mnBodyLimit);
  uint32 lastPercent = 0;
  bool ok = false;
  bool cancelled = false;
  bool malformed = false;  // the answer breaks the framing: no retry
  // Waits for and appends one receive: 1 bytes came, 0 the peer ended the
  // stream in order, -1 stop, deadline or a failed receive (a reset, or a
  // TLS stream cut without its close notification).
  auto more = [&]() -> sint32 {
    for (;;) {
      if (Stopped(worker)) {
        cancelled = true;
        return -1;
      }
      if (Expired(job)) return -1;
      sint32 got = ReadSome(worker, work);
      if (got == 0) continue;
      if (got == -1) Expired(job);  // a TLS read stopped by the deadline
      return got > 0 ? 1 : got == -2 ? 0 : -1;
    }
  };
  auto progress = [&](uint32 total) { PostProgress(job, sink.Total(), total, &lastPercent); };

  if (chunked) {
    enum { kSize, kData, kDataEnd, kTrailer } state = kSize;
    uint32 remaining = 0;
    for (;;) {
      if (state == kSize) {
        size_t eol = work.find("\r\n");
        if (eol == std::string::npos) {
          if (work.size() > kWKHttpMaxChunkLineBytes) {
            malformed = true;
            break;
          }
          if (more() != 1) break;
          continue;
        }
        if (eol > kWKHttpMaxChunkLineBytes || eol == 0 || HexValue(work[0]) < 0) {
          malformed = true;
          break;
        }
        uint64 size = 0;
        bool tooLarge = false;
        for (size_t i = 0; i < eol && HexValue(work[i]) >= 0; ++i) {
          size = size * 16 + static_cast<uint64>(HexValue(work[i]));
          if (size > 0x7FFFFFFD) {
            tooLarge = true;
            break;
          }
        }
        if (tooLarge) {
          malformed = true;
          break;
        }
        if (size == 0) {
          work.erase(0, eol);  // the "\r\n" stays and begins the trailer
          state = kTrailer;
          continue;
        }
        work.erase(0, eol + 2);
        remaining = static_cast<uint32>(size);
        state = kData;
      } else if (state == kData) {
        if (work.empty() && more() != 1) break;
        size_t take = std::min<size_t>(remaining, work.size());
        if (!sink.Store(work.data(), take)) break;
        work.erase(0, take);
        remaining -= static_cast<uint32>(take);
        if (take) progress(length);
        if (remaining == 0) state = kDataEnd;
      } else if (state == kDataEnd) {
        if (work.size() < 2) {
          if (more() != 1) break;
          continue;
        }
        if (work[0] != '\r' || work[1] != '\n') {  // the chunk must end in CRLF
          malformed = true;
          break;
        }
        work.erase(0, 2);
        state = kSize;
      } else {
        if (work.find("\r\n\r\n") != std::string::npos) {
          ok = true;
          break;
        }
        if (work.size() > kWKHttpMaxHeadBytes) {
          malformed = true;
          break;
        }
        if (more() != 1) break;
      }
    }
  } else {
    // A body read until close has no count of its own: only the close, a
    // failure or the body limit ends it.
    const bool untilClose = length == kWKHttpReadUntilClose;
    uint64 remaining = untilClose ? UINT64_MAX : length;
    auto storeHeld = [&]() -> bool {
      size_t take = static_cast<size_t>(std::min<uint64>(remaining, work.size()));
      if (!sink.Store(work.data(), take)) return false;
      remaining -= take;
      worker->mReadAhead.assign(work, take);
      work.clear();
      if (take) progress(length);
      return true;
    };
    ok = storeHeld();
    while (ok && remaining > 0) {
      sint32 got = more();
      if (got == 1) {
        ok = storeHeld();
        continue;
      }
      // Only the peer's orderly close ends a body read until close.
      ok = got == 0 && untilClose && !cancelled;
      break;
    }
  }
  if (Stopped(worker) || cancelled) {
    cancelled = true;
    ok = false;
  }
  // A body past the limit would be too large again on a retry.
  if (sink.OverLimit()) malformed = true;
  if (ok) ok = sink.Finish();
  if (!ok) {
    sink.Discard();
    if (cancelled) {
      worker->mbCancel = false;
      job->mnStatus = kJobCancelled;
    } else if (malformed && job->mnStatus == kJobPending) {
      job->mnStatus = kJobTransferFailed;
    }
    *count = 0;
    worker->mnLastBodyBytes = 0;
    return false;
  }
  *count = sink.Total();
  worker->mnLastBodyBytes = *count;
  return true;
}

sint32 cWKHTTPClient::HandleStatus(cWKHTTPWorker* worker, cWKHTTPJob* job, sint32 method, sint32 status) {
  bool redirect = false;
  sint32 result = kJobHttpError;
  const bool ok = status >= 200 && status <= 299;
  switch (method) {
    case kHttpGet:
    case kHttpHead:
      if (ok) result = kJobSucceeded;
      else if (status >= 300 && status <= 303) redirect = true;
      else if (status == 401) result = kJobUnauthorized;
      break;
    case kHttpPost:
      if (ok) result = kJobSucceeded;
      else if (status >= 300 && status <= 303) redirect = true;
      else if (status == 401) result = kJobUnauthorized;
      break;
    case kHttpPut:
      if (ok) result = kJobSucceeded;
      else if (status == 401) result = kJobUnauthorized;
      break;
    default:
      if (ok) result = kJobSucceeded;
      break;
  }
  if (!redirect) {
    job->mnStatus = result;
    return 0;
  }
  job->mnStatus = kJobHttpError;
  cWKHTTPRequest* request = job->mpRequest;
  std::string location;
  if (!request || request->mnRedirects >= kWKHttpMaxRedirects || !job->mpResponse ||
      !job->mpResponse->FindHeader(kHttpHeaderLocation, location) || location.empty())
    return 0;
  // The new address: a relative one is resolved against the request's URL.
  std::string target = location;
  if (IsRelativeUrl(location.c_str())) {
    cWKURL resolved;
    if (!resolved.Resolve(location.c_str(), request->msURL.ToChar())) return 0;
    target = resolved.GetFullText().StdString();
  }
  cWKURL from(request->msURL.ToChar()), to(target.c_str());
  sint32 toKind = to.GetKind();
  if (toKind != kWKURLHttp && toKind != kWKURLHttps) return 0;
  if (from.GetKind() == kWKURLHttps && toKind == kWKURLHttp) return 0;  // never from TLS to plain text
  std::string fromHost, toHost;
  sint32 fromPort = 0, toPort = 0, fromKind = 0, toConnKind = 0;
  ConnectionOf(from, fromHost, fromPort, fromKind);
  ConnectionOf(to, toHost, toPort, toConnKind);
  if (toHost.empty()) return 0;
  const bool elsewhere = from.GetKind() != toKind || !SameHost(fromHost, toHost) || fromPort != toPort;
  if (method == kHttpPost && elsewhere) return 0;  // a body goes only back to where it was meant for
  if (elsewhere) {
    // The caller's credentials and cookies were given for the old host only.
    for (sint32 id : {kHttpHeaderAuthorization, kHttpHeaderProxyAuthorization, kHttpHeaderCookie})
      while (request->RemoveHeader(id)) continue;
  }
  if (method == kHttpPost && status == 303) {
    // A 303 names the answer to fetch, not a new place for the request: it
    // is fetched with GET, and the body and its framing stay behind.
    request->DeleteBodyFile();
    request->mbBodyInFile = false;
    request->mBody.clear();
    request->msMethod = GetHttpMethodName(kHttpGet);
    for (sint32 id : {kHttpHeaderContentLength, kHttpHeaderTransferEncoding, kHttpHeaderContentType})
      while (request->RemoveHeader(id)) continue;
  }
  if (request->mnRedirects == 0) request->msInitialURL = request->msURL;
  ++request->mnRedirects;
  request->msURL = target.c_str();
  request->mHead.clear();
  if (request->mbHostAdded) {
    // The pair the client added named the old host; the new head gets its own.
    for (size_t i = request->mHeaders.size(); i-- > 0;) {
      if (SameHost(request->mHeaders[i].first, "host")) {
        request->mHeaders.erase(request->mHeaders.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    request->mbHostAdded = false;
  }
  ++job->mnAttempts;
  job->mnPercent = 0;
  job->mnStatus = kJobPending;
  if (job->mpResponse) job->mpResponse->Release();
  job->mpResponse = nullptr;
  if (!Requeue(worker, job)) {
    job->mnStatus = kJobCancelled;  // stopped meanwhile
    return 0;
  }
  return 1;
}

sint32 cWKHTTPClient::Transfer(cWKHTTPWorker* worker, cWKHTTPJob* job) {
  cWKHTTPRequest* request = job->mpRequest;
  worker->mnLastBodyBytes = 0;
  worker->mnBodyBytesSent = 0;
  bool failed = false;
  bool closeAfter = false;
  cWKURL url(request->msURL.ToChar());
  std::string host;
  sint32 port = 0, kind = 0;
  ConnectionOf(url, host, port, kind);
  const sint32 method = ParseHttpMethod(request->msMethod.ToChar());

  auto forget = [&]() {
    worker->mHost.clear();
    worker->mnPort = 0;
    if (worker->mpConnection) DrainAndClose(worker, worker->mpConnection);
  };
  // A failed send or receive: back to the front of the queue while attempts
  // remain on a connection that may be kept alive; else the job fails.
  auto retry = [&]() -> bool {
    if (job->mnStatus == kJobPending && !Stopped(worker) && job->mnAttempts <= 2 && worker->mbReuse) {
      ++job->mnAttempts;
      job->mnPercent = 0;
      if (job->mpResponse) job->mpResponse->Release();
      job->mpResponse = nullptr;
      if (Requeue(worker, job)) {
        forget();
        return true;
      }
      job->mnStatus = kJobCancelled;  // stopped meanwhile
    }
    failed = true;
    return false;
  };

  if (request->mHead.empty() && !WriteRequest(request)) {
    job->mnStatus = kJobBadRequest;
    failed = true;
  }
  if (!failed) {
    cIJQStreamSocket* socket = worker->mpConnection;
    bool reuse = worker->mbReuse && socket && socket->GetSocket()->IsValid() && socket->IsConnected() &&
                 worker->mnKind == kind && worker->mnPort == port && SameHost(worker->mHost, host) &&
                 !HasUnreadBytes(socket, worker->mnKind);
    if (!reuse && !Connect(worker, job, request->msURL, host, port, kind)) failed = true;
    if (!failed) ArmDeadline(worker, job);  // a kept connection serves this job now
  }
  if (!failed && !Send(worker, job, request) && retry()) return 1;
  if (!failed && worker->mbCancel) failed = true;
  sint32 status = 0;
  if (!failed) {
    auto* response = new cWKHTTPRequest;
    response->AddRef();
    job->mpResponse = response;
    response->mHead.swap(worker->mReadAhead);
    status = ReadResponseHead(worker, response, job, true);
    if (status == 0 && retry()) return 1;
  }
  if (!failed) {
    cWKHTTPRequest* response = job->mpResponse;
    sint32 major = 0, minor = 0;
    response->GetVersion(major, minor);
    worker->mbReuse = major > 1 || (major == 1 && minor >= 1);
    std::string value;
    uint32 length = 0;
    bool hasLength = response->FindHeader(kHttpHeaderContentLength, value);
    bool chunked = response->FindHeader(kHttpHeaderTransferEncoding, value) && IsToken(value, "chunked");
    bool lengthOk = true;
    if (hasLength) {
      response->FindHeader(kHttpHeaderContentLength, value);
      lengthOk = ParseLength(value, length);
      // Every "Content-Length" line must give the same length: between two
      // lengths the end of the body is unknown, and reading by either would
      // cut the body short or take in bytes that are no part of it.
      for (uint32 n = 1; lengthOk && response->FindHeader(kHttpHeaderContentLength, value, n); ++n) {
        uint32 other = 0;
        lengthOk = ParseLength(value, other) && other == length;
      }
    }
    // Answers that never carry a body: to HEAD, 1xx, 204 and 304.
    bool noBody = method == kHttpHead || status < 200 || status == 204 || status == 304;
    bool readBody = false;
    // After a 101 the connection speaks another protocol.
    if (status < 200) closeAfter = true;
    if (!lengthOk && !chunked) {
      // No body can be told from what came with the head.
      response->mBody.clear();
      job->mnStatus = kJobTransferFailed;
      failed = true;
    } else if (noBody) {
      response->mBody.clear();
    } else if (chunked) {
      readBody = true;
    } else if (hasLength) {
      readBody = length > 0;
      if (!readBody) response->mBody.clear();
    } else {
      bool bodyUntilClose = true;
      if (response->FindHeader(kHttpHeaderConnection, value)) {
        value.resize(std::min<size_t>(value.size(), 5));
        if (IsToken(value, "close"))
          closeAfter = true;
        else
          bodyUntilClose = false;
      }
      if (bodyUntilClose && (method == kHttpGet || method == kHttpPost) && status >= 200 && status <= 299) {
        length = kWKHttpReadUntilClose;
        readBody = true;
      } else {
        response->mBody.clear();
        // A body that the server's close ends and that is not read here is
        // still on its way: none of it may pass for the next job's answer.
        if (bodyUntilClose) closeAfter = true;
      }
    }
    if (readBody) {
      uint32 count = 0;
      if (!ReadBody(worker, response, request, job, length, chunked, &count)) {
        if (retry()) return 1;
      }
    }
    worker->mReadAhead.clear();
  }
  if (!failed) {
    if (HandleStatus(worker, job, method, status)) {
      forget();
      return 1;
    }
  }
  if (worker->mbCancel || worker->mbStop) {
    worker->mbCancel = false;
    job->mnStatus = kJobCancelled;
    failed = true;
  }
  if (failed) {
    if (job->mnStatus == kJobPending) job->mnStatus = kJobTransferFailed;
    forget();
  } else if (closeAfter) {
    forget();
  }
  return 0;
}
