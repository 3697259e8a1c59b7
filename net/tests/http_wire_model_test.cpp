// The transfer of one job against answers that a local server plays byte for
// byte from seeded scripts, compared with a reference reader of HTTP/1.1
// responses written from the message syntax: the status line, header fields
// (names in any case, folded lines, empty values), Content-Length, the
// chunked coding with its extensions and trailers, interim 1xx answers,
// answers that never carry a body, and the end of the connection. Each script
// is played whole in seeded pieces (one byte at a time, all at once, pieces
// with pauses) and cut short at its bytes; what the job reports (its status,
// the status code, the body and its count, the attempts) must be what the
// reference reads from the same bytes. The pieces and pauses only vary how
// the bytes arrive: what is expected never depends on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "net/http/WKHTTPClient.h"
#include "net/http/WKNetManager.h"
#include "net/tests/support/HTTPTestServer.h"

namespace nHttpWireTest {

using namespace nJQWin;
using namespace nHTTPTest;

// ---------------------------------------------------------------- reference reader

enum eEnd { kComplete, kIncomplete, kInvalid };

struct sRead {
  eEnd end = kIncomplete;
  int status = 0;
  std::string body;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Without the optional white space (SP, HTAB) around it.
std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  return std::string(text.substr(a, b - a));
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    size_t comma = value.find(',', at);
    std::string item =
        Trim(std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (!item.empty()) items.push_back(Lower(item));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The largest chunk the job takes; a larger size is refused, never wrapped.
constexpr uint64_t kLargestChunk = 0x7FFFFFFD;

// chunked-body = *chunk last-chunk trailer-section CRLF, from `at`.
sRead ReadChunked(const std::string& in, size_t at, sRead r) {
  for (;;) {
    size_t eol = in.find("\r\n", at);
    if (eol == std::string::npos) return r;
    std::string_view line(in.data() + at, eol - at);
    // chunk-size [ chunk-ext ]: 1*HEXDIG, then BWS ";" extensions, if any.
    size_t digits = 0;
    uint64_t size = 0;
    while (digits < line.size() && HexDigit(line[digits]) >= 0) {
      size = size * 16 + static_cast<uint64_t>(HexDigit(line[digits++]));
      if (size > kLargestChunk) {
        r.end = kInvalid;
        return r;
      }
    }
    std::string extension = Trim(line.substr(digits));
    if (digits == 0 || (!extension.empty() && extension[0] != ';')) {
      r.end = kInvalid;
      return r;
    }
    at = eol + 2;
    if (size == 0) {
      // trailer-section = *( field-line CRLF ), ended by an empty line.
      for (;;) {
        size_t end = in.find("\r\n", at);
        if (end == std::string::npos) return r;
        if (end == at) {
          r.end = kComplete;
          return r;
        }
        at = end + 2;
      }
    }
    if (in.size() < at + size + 2) return r;
    if (in.compare(at + size, 2, "\r\n") != 0) {
      r.end = kInvalid;
      return r;
    }
    r.body.append(in, at, size);
    at += size + 2;
  }
}

// Reads the answer to one request of `method` from the bytes a server sent
// before the connection ended; `closed` when the server closed after them.
// Where HTTP leaves the choice to the client, the job's own rules stand: a
// body without a length and without the chunked coding is read until the
// close only for GET and POST answered 2xx and without a "Connection" option
// other than close; several "Content-Length" lines must agree, and a list of
// lengths in one line is refused.
sRead ReadAnswer(const std::string& in, bool closed, sint32 method) {
  sRead r;
  size_t at = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  for (;;) {
    size_t end = in.find("\r\n\r\n", at);
    if (end == std::string::npos) return r;
    // A CR that ends no line, and a NUL, are taken as blanks inside their
    // line (a field value cannot hold them).
    std::string head = in.substr(at, end + 2 - at);
    for (size_t i = 0; i + 1 < head.size(); ++i)
      if ((head[i] == '\r' && head[i + 1] != '\n') || head[i] == '\0') head[i] = ' ';
    std::vector<std::string> lines;
    for (size_t p = 0; p < head.size();) {
      size_t eol = head.find("\r\n", p);
      lines.push_back(head.substr(p, eol - p));
      p = eol + 2;
    }
    // status-line = HTTP-version SP status-code SP [ reason-phrase ]; a
    // status line without the last SP is taken too.
    const std::string& start = lines[0];
    auto digit = [&](size_t i) { return i < start.size() && std::isdigit(static_cast<unsigned char>(start[i])); };
    if (start.size() < 12 || start.compare(0, 5, "HTTP/") != 0 || !digit(5) || start[6] != '.' || !digit(7) ||
        start[8] != ' ' || !digit(9) || !digit(10) || !digit(11) || (start.size() > 12 && start[12] != ' ')) {
      r.end = kInvalid;
      return r;
    }
    r.status = std::stoi(start.substr(9, 3));
    fields.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (IsBlank(line[0])) {
        // obs-fold: the line continues the value before it.
        if (fields.empty()) {
          r.end = kInvalid;
          return r;
        }
        fields.back().second = Trim(fields.back().second + " " + Trim(line));
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0 ||
          std::any_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsBlank)) {
        r.end = kInvalid;  // no field name, or white space before the colon
        return r;
      }
      fields.emplace_back(Lower(line.substr(0, colon)), Trim(std::string_view(line).substr(colon + 1)));
    }
    at = end + 4;
    // Interim answers come before the final one (101 would end HTTP here).
    if (r.status >= 100 && r.status <= 199 && r.status != 101) continue;
    break;
  }
  std::vector<std::string> codings, lengths, options;
  bool hasConnection = false;
  for (const auto& [name, value] : fields) {
    if (name == "transfer-encoding")
      for (auto& item : SplitList(value)) codings.push_back(item);
    if (name == "content-length") lengths.push_back(value);
    if (name == "connection") {
      hasConnection = true;
      for (auto& item : SplitList(value)) options.push_back(item);
    }
  }
  const bool chunked = !codings.empty() && codings.back() == "chunked";
  // Broken lengths fail the answer even where no body follows them (the
  // job's rule); beside the chunked coding they do not count.
  for (const std::string& value : lengths) {
    if (!chunked && (value.empty() || value.size() > 9 || value != lengths[0] ||
                     !std::all_of(value.begin(), value.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
      r.end = kInvalid;
      return r;
    }
  }
  if (method == kHttpHead || r.status < 200 || r.status == 204 || r.status == 304) {
    r.end = kComplete;
    return r;
  }
  if (!codings.empty()) {
    // The coding overrides any length; the scripts send no coding but chunked.
    if (codings.back() != "chunked") {
      r.end = kInvalid;
      return r;
    }
    return ReadChunked(in, at, r);
  }
  if (!lengths.empty()) {
    size_t length = std::stoul(lengths[0]);
    if (in.size() - at < length) return r;
    r.body = in.substr(at, length);
    r.end = kComplete;
    return r;
  }
  bool untilClose = !hasConnection || std::find(options.begin(), options.end(), "close") != options.end();
  if (untilClose && (method == kHttpGet || method == kHttpPost) && r.status >= 200 && r.status <= 299) {
    if (!closed) return r;
    r.body = in.substr(at);
  }
  r.end = kComplete;
  return r;
}

// What the job reports for what the reference read.
struct sExpect {
  sint32 status;
  std::string body;
  uint32 attempts;
  int code;  // the status code of a complete answer
};

sExpect Expect(const sRead& r) {
  // An answer cut short may come whole on a new connection: tried three times.
  if (r.end == kIncomplete) return {kJobTransferFailed, "", 3, 0};
  // A broken framing would be broken again.
  if (r.end == kInvalid) return {kJobTransferFailed, "", 1, 0};
  sint32 status = r.status >= 200 && r.status <= 299 ? kJobSucceeded
                  : r.status == 401                  ? kJobUnauthorized
                                                     : kJobHttpError;
  return {status, r.body, 1, r.status};
}

// ---------------------------------------------------------------- scripts

struct sScript {
  std::string what;
  sint32 method = kHttpGet;
  std::string bytes;
  bool closeAtEnd = false;  // the server closes after the last byte
};

// A header name with every letter in a case of its own.
std::string AnyCase(std::mt19937& rng, const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (rng() % 2)
      c = static_cast<char>(rng() % 2 ? std::toupper(static_cast<unsigned char>(c))
                                      : std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Body bytes with the line breaks, NULs and framing texts that a reader
// might take for the end of something.
std::string AnyBody(std::mt19937& rng, size_t size) {
  static const std::string pieces[] = {
      "\r\n", "\r\n\r\n", "0\r\n\r\n", std::string(1, '\0'), "\n", "\r", ":", "HTTP/1.1 200 OK\r\n", "a", "Z", "\xff"};
  std::string out;
  while (out.size() < size) {
    if (rng() % 4 == 0)
      out += pieces[rng() % std::size(pieces)];
    else
      out.push_back(static_cast<char>('a' + rng() % 26));
  }
  out.resize(size);
  return out;
}

// A chunk size in either case of hexadecimal, with leading zeros at times.
std::string ChunkSize(std::mt19937& rng, uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof(text), rng() % 2 ? "%llx" : "%llX", static_cast<unsigned long long>(size));
  return std::string(rng() % 3 == 0 ? rng() % 4 + 1 : 0, '0') + text;
}

std::string ChunkExtension(std::mt19937& rng) {
  static const char* const extensions[] = {"", "", ";a=b", " ; name=\"q;x=y\"", ";flag", ";x=1;y=2"};
  return extensions[rng() % std::size(extensions)];
}

std::string Chunked(std::mt19937& rng, const std::string& body) {
  std::string out;
  const unsigned largest = body.size() > kWKHttpMemoryBodyLimit ? 5000 : 37;
  for (size_t at = 0; at < body.size();) {
    size_t size = std::min<size_t>(body.size() - at, rng() % largest + 1);
    out += ChunkSize(rng, size) + ChunkExtension(rng) + "\r\n" + body.substr(at, size) + "\r\n";
    at += size;
  }
  out += std::string(rng() % 3, '0') + "0" + ChunkExtension(rng) + "\r\n";
  static const char* const trailers[] = {"X-Sum: 12\r\n", "Expires: never\r\n", "X-Empty:\r\n"};
  for (unsigned n = rng() % 3; n > 0; --n) out += trailers[rng() % std::size(trailers)];
  return out + "\r\n";
}

enum eFraming {
  kLength,
  kLengthAndMore,   // bytes beyond the announced length
  kRepeatedLength,  // two lines with the same length
  kChunkedFraming,
  kChunkedAndLength,  // a length (right or wrong) beside the coding
  kUntilClose,
  kUntilCloseOption,  // "Connection: close" and no length
  kKeepAliveNoLength,
  kConflictingLength,
  kBlankBeforeColon,
  kChunkWithoutCRLF,
  kHugeChunk,
  kBadLength,  // not a decimal number
  kFramings
};

// The framings after which a connection may carry the next answer.
bool KeepsTheConnection(int framing) {
  return framing == kLength || framing == kRepeatedLength || framing == kChunkedFraming ||
         framing == kChunkedAndLength || framing == kKeepAliveNoLength;
}

// A seeded answer; `kept`: only of the framings that keep the connection.
sScript MakeScript(std::mt19937& rng, int index, bool kept = false) {
  static const char* const interims[] = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
                                         "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"};
  static const char* const statuses[] = {"200 OK",
                                         "200",
                                         "200 ",
                                         "201 Created",
                                         "202 Accepted: queued, later",
                                         "206 Partial \xC3\xA9t\xC3\xA9",
                                         "404 Not Found",
                                         "401 Unauthorized",
                                         "500  Internal  Error",
                                         "204 No Content",
                                         "304 Not Modified"};
  static const std::string extras[] = {"Date: Mon, 21 Dec 2026 09:00:00 GMT",
                                       "X-Note: a:b::c",
                                       "X-Empty:",
                                       "X-Blank:   ",
                                       "Server:\tjq-test\t",
                                       "X-Fold: one\r\n two\r\n\tthree",
                                       "Set-Cookie: k=v; Path=/",
                                       "Content-Type: text/plain; charset=utf-8",
                                       "X-Note: one\rContent-Length: 3",
                                       "X-Note: \rTransfer-Encoding: chunked\r",
                                       "X-Nul: a" + std::string(1, '\0') + "b"};
  sScript s;
  const unsigned pick = rng() % 10;
  s.method = pick == 0 ? kHttpHead : pick == 1 ? kHttpPost : kHttpGet;
  auto framing = static_cast<eFraming>(rng() % kFramings);
  while (kept && !KeepsTheConnection(framing)) framing = static_cast<eFraming>(rng() % kFramings);
  const std::string status = statuses[rng() % std::size(statuses)];
  // Now and then a body that goes past the memory limit and into a file.
  const unsigned sizeKind = rng() % 16;
  const size_t size = sizeKind == 0 ? kWKHttpMemoryBodyLimit - 100 + rng() % 30000 : sizeKind < 5 ? 0 : rng() % 60 + 1;
  const std::string body = AnyBody(rng, size);
  // Bodies that go with the framing: none after HEAD, 204 and 304.
  const bool bodyless = s.method == kHttpHead || status.rfind("204", 0) == 0 || status.rfind("304", 0) == 0;

  std::string head;
  for (unsigned n = rng() % 3; n > 0; --n) head += interims[rng() % std::size(interims)];
  head += "HTTP/1.1 " + status + "\r\n";
  std::vector<std::string> fields;
  for (unsigned n = rng() % 4; n > 0; --n) {
    std::string extra = extras[rng() % std::size(extras)];
    size_t colon = extra.find(':');
    fields.push_back(AnyCase(rng, extra.substr(0, colon)) + extra.substr(colon));
  }
  auto length = [&](size_t n) {
    return AnyCase(rng, "Content-Length") + ":" + (rng() % 2 ? " " : "") + std::to_string(n);
  };
  auto coding = [&] { return AnyCase(rng, "Transfer-Encoding") + ": " + (rng() % 2 ? "chunked" : "Chunked"); };
  std::string payload;
  switch (framing) {
    case kLength:
    case kLengthAndMore:
      fields.push_back(length(body.size()));
      payload = body + (framing == kLengthAndMore ? "MORE BYTES" : "");
      break;
    case kRepeatedLength:
      fields.push_back(length(body.size()));
      fields.push_back(length(body.size()));
      payload = body;
      break;
    case kChunkedFraming:
      fields.push_back(coding());
      payload = Chunked(rng, body);
      break;
    case kChunkedAndLength:
      fields.push_back(length(rng() % 2 ? body.size() : body.size() + 7));
      if (rng() % 2) fields.push_back(length(3));
      fields.push_back(coding());
      payload = Chunked(rng, body);
      break;
    case kUntilClose:
    case kUntilCloseOption:
      if (framing == kUntilCloseOption)
        fields.push_back(AnyCase(rng, "Connection") + ": " + (rng() % 2 ? "close" : "Close"));
      payload = body;
      s.closeAtEnd = true;
      break;
    case kKeepAliveNoLength:
      fields.push_back("Connection: keep-alive");
      break;
    case kConflictingLength: {
      size_t other = body.size() + rng() % 5 + 1;
      bool longerFirst = rng() % 2;
      fields.push_back(length(longerFirst ? other : body.size()));
      fields.push_back(length(longerFirst ? body.size() : other));
      payload = body + std::string(other - body.size(), '+');
      s.closeAtEnd = true;
      break;
    }
    case kBlankBeforeColon:
      fields.push_back(AnyCase(rng, "Content-Length") + (rng() % 2 ? " : " : "\t: ") + std::to_string(body.size()));
      payload = body;
      s.closeAtEnd = true;
      break;
    case kChunkWithoutCRLF:
      fields.push_back(coding());
      payload = "4\r\nWikiXY0\r\n\r\n";
      s.closeAtEnd = true;
      break;
    case kHugeChunk: {
      static const char* const sizes[] = {"7ffffffd", "7ffffffe", "FFFFFFFF", "10000000000000004",
                                          "0000000000000000000080000000"};
      fields.push_back(coding());
      payload = std::string(sizes[rng() % std::size(sizes)]) + "\r\nWiki\r\n0\r\n\r\n";
      s.closeAtEnd = true;
      break;
    }
    case kBadLength: {
      static const char* const lengths[] = {"abc", "-4", "+4", "4, 4", "0x10", "4 4", "99999999999"};
      fields.push_back(AnyCase(rng, "Content-Length") + ": " + lengths[rng() % std::size(lengths)]);
      payload = body;
      s.closeAtEnd = true;
      break;
    }
    case kFramings:
      break;
  }
  std::shuffle(fields.begin(), fields.end(), rng);
  for (const std::string& f : fields) head += f + "\r\n";
  head += "\r\n";
  if (bodyless && !s.closeAtEnd) payload.clear();
  s.bytes = head + payload;
  static const char* const names[] = {"length",
                                      "length and more",
                                      "repeated length",
                                      "chunked",
                                      "chunked and length",
                                      "until close",
                                      "until close option",
                                      "keep-alive without length",
                                      "conflicting length",
                                      "blank before colon",
                                      "chunk without CRLF",
                                      "huge chunk",
                                      "bad length"};
  s.what = "script " + std::to_string(index) + " (" + names[framing] + ", " +
           (s.method == kHttpHead   ? "HEAD"
            : s.method == kHttpPost ? "POST"
                                    : "GET") +
           ")";
  return s;
}

// How the server writes `size` bytes: the sizes of its pieces, each with or
// without a short pause after it.
struct sPiece {
  size_t size;
  bool pause;
};

std::vector<sPiece> Pieces(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  std::vector<sPiece> out;
  // One byte at a time only for the smaller answers.
  const unsigned mode = size > 4000 ? 2 + rng() % 2 : rng() % 4;
  for (size_t at = 0; at < size;) {
    size_t n = mode == 0 ? 1 : mode == 1 ? size : mode == 2 ? rng() % (size > 4000 ? 1500 : 17) + 1 : rng() % 200 + 1;
    n = std::min(n, size - at);
    out.push_back({n, mode >= 2 && rng() % 4 == 0});
    at += n;
  }
  return out;
}

// ---------------------------------------------------------------- the client

struct sDone {
  sint32 id = 0, status = -1;
  bool ok = false;
  uint32 attempts = 0, received = 0;
  sint32 code = 0;
  std::string body;
  bool inFile = false;
};

class cRecorder : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    if (message->GetType() != kMsgHttpJobDone) return true;
    auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
    sDone d;
    d.id = job->mnId;
    d.status = job->mnStatus;
    d.ok = message->GetData1() == 1;
    d.attempts = job->mnAttempts;
    d.received = job->mnBodyBytesReceived;
    if (cWKHTTPRequest* r = job->mpResponse) {
      d.code = r->GetStatusCode();
      d.body = r->mBody;
      d.inFile = r->mbBodyInFile;
      if (d.inFile) {
        // The file goes with the response's last reference: read it now.
        std::ifstream in(r->mBody, std::ios::binary);
        d.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    std::lock_guard<std::mutex> hold(mLock);
    mDone[d.id] = d;
    mChanged.notify_all();
    return true;
  }
  bool WaitDone(size_t n) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, std::chrono::seconds(120), [&] { return mDone.size() >= n; });
  }
  std::map<sint32, sDone> Done() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDone;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  std::map<sint32, sDone> mDone;
};

// One play of a script: whole (cut < 0) or cut after `cut` bytes.
struct sPlay {
  size_t script;
  long cut;
  uint32_t seed;
};

class HttpWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(WSAStartup(0x0202, &mData), 0);
    JQSetFrameWork(&mFramework);
    mNet = new cWKNetManager;
    mNet->AddRef();
    ASSERT_TRUE(mNet->Startup());
    ASSERT_TRUE(mFramework.RegisterService(mNet));
    char pattern[] = "/tmp/jq_wire_XXXXXX";
    mCache = mkdtemp(pattern);
    mClient = new cWKHTTPClient;
    mClient->AddRef();
    mClient->Start();
    // No play waits for bytes that do not come: a job that did would end at
    // this deadline, in a status that no expectation names.
    mClient->SetTimeout(5);
    mClient->SetMessageTarget(&mRecorder);
    mClient->SetCacheFolder((mCache + "/").c_str());
  }
  void TearDown() override {
    mClient->Shutdown();
    mClient->Release();
    mFramework.UnregisterService(mNet);
    mNet->Cleanup();
    mNet->Release();
    JQSetFrameWork(nullptr);
    WSACleanup();
    std::error_code ignored;
    std::filesystem::remove_all(mCache, ignored);
  }

  // Plays the entries in batches, each on a server of its own.
  void RunInBatches(const std::vector<sScript>& scripts, const std::vector<sPlay>& plays, size_t batch = 100) {
    for (size_t at = 0; at < plays.size() && !::testing::Test::HasFailure(); at += batch)
      Run(scripts, std::vector<sPlay>(plays.begin() + static_cast<std::ptrdiff_t>(at),
                                      plays.begin() + static_cast<std::ptrdiff_t>(std::min(plays.size(), at + batch))));
  }

  // Plays every entry on one server and checks each job against the
  // reference. Consecutive jobs name the server by two different host texts,
  // so that every job opens its own connection; with `kept` all name it the
  // same, and every answer must come on the one connection the first job
  // opened (the server holds the first answer back until every job is
  // queued, so that the worker never runs out of jobs on the way).
  void Run(const std::vector<sScript>& scripts, const std::vector<sPlay>& plays, bool kept = false) {
    std::atomic<bool> queued{false};
    cHTTPTestServer server([&](cConnection& conn) {
      conn.NoDelay();
      std::string head;
      while (conn.ReadRequest(&head)) {
        size_t a = head.find(' ') + 1;
        const size_t index = std::stoul(head.substr(a + 1, head.find(' ', a) - a - 1));
        while (index == 0 && !queued && !conn.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const sPlay& play = plays[index];
        const sScript& script = scripts[play.script];
        const size_t size = play.cut < 0 ? script.bytes.size() : static_cast<size_t>(play.cut);
        size_t at = 0;
        for (const sPiece& piece : Pieces(play.seed, size)) {
          if (!conn.Send(script.bytes.substr(at, piece.size))) return;
          at += piece.size;
          if (piece.pause) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (play.cut >= 0 || script.closeAtEnd) return;
        if (!kept) return conn.Stall();
      }
    });
    const size_t before = mRecorder.Done().size();
    std::vector<sint32> ids;
    for (size_t i = 0; i < plays.size(); ++i) {
      const std::string url = "http://" + std::string(i % 2 && !kept ? "127.1" : "127.0.0.1") + ":" +
                              std::to_string(server.Port()) + "/" + std::to_string(i);
      const sint32 method = scripts[plays[i].script].method;
      sint32 id;
      if (method == kHttpPost) {
        cJQString body("form=1");
        std::pair<std::string, std::string> length("Content-Length", "6");
        id = mClient->Request(kHttpPost, url.c_str(), &body, false, &length, 1, nullptr);
      } else {
        id = mClient->Request(method, url.c_str(), nullptr, false, nullptr, 0, nullptr);
      }
      ASSERT_NE(id, 0);
      ids.push_back(id);
    }
    queued = true;
    ASSERT_TRUE(mRecorder.WaitDone(before + plays.size()));
    if (kept) {
      EXPECT_EQ(server.Accepted(), 1);
    }
    auto done = mRecorder.Done();
    for (size_t i = 0; i < plays.size(); ++i) {
      const sScript& script = scripts[plays[i].script];
      const long cut = plays[i].cut;
      const bool closed = cut >= 0 || script.closeAtEnd;
      const std::string sent = cut < 0 ? script.bytes : script.bytes.substr(0, static_cast<size_t>(cut));
      const sExpect want = Expect(ReadAnswer(sent, closed, script.method));
      const sDone& d = done[ids[i]];
      SCOPED_TRACE(script.what + (cut < 0 ? ", whole" : ", cut after " + std::to_string(cut)) + ", pieces of seed " +
                   std::to_string(plays[i].seed) + ":\n" + sent);
      EXPECT_EQ(d.status, want.status);
      EXPECT_EQ(d.ok, want.status == kJobSucceeded);
      EXPECT_EQ(d.attempts, want.attempts);
      EXPECT_EQ(d.body, want.body);
      EXPECT_EQ(d.inFile, want.body.size() > kWKHttpMemoryBodyLimit);
      if (want.code) {
        EXPECT_EQ(d.code, want.code);
      }
      if (script.method == kHttpGet) {
        EXPECT_EQ(d.received, want.body.size());  // the body read, whatever the status
      }
      if (::testing::Test::HasFailure()) return;  // one case in full is enough to read
    }
  }

  sJQWSAData mData{};
  cJQFrameWork mFramework;
  cWKNetManager* mNet = nullptr;
  std::string mCache;
  cRecorder mRecorder;
  cWKHTTPClient* mClient = nullptr;
};

// ---------------------------------------------------------------- the reference on its own

TEST(HttpWireReference, ReadsTheStandardFramings) {
  // The reference itself on answers whose reading is known.
  struct {
    const char* what;
    std::string bytes;
    bool closed;
    sint32 method;
    eEnd end;
    int status;
    const char* body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false, kHttpGet, kComplete, 200, "ok"},
      {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok", true, kHttpGet, kIncomplete, 0, ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x\r\nWiki\r\n05\r\npedia\r\n0\r\nT: 1\r\n\r\n", false,
       kHttpGet, kComplete, 200, "Wikipedia"},
      {"chunked without the final CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", true, kHttpGet,
       kIncomplete, 0, ""},
      {"coding beside lengths that disagree",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 1\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       false, kHttpGet, kComplete, 200, "x"},
      {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\nabc", true, kHttpGet,
       kInvalid, 0, ""},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, kHttpGet, kComplete, 200, "all of it"},
      {"until close, not closed yet", "HTTP/1.1 200 OK\r\n\r\nall", false, kHttpGet, kIncomplete, 0, ""},
      {"interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: <x>\r\n\r\nHTTP/1.1 204 \r\n\r\n",
       false, kHttpGet, kComplete, 204, ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", false, kHttpHead, kComplete, 200, ""},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok", true, kHttpGet, kInvalid, 0, ""},
      {"folded coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", false, kHttpGet,
       kComplete, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sRead r = ReadAnswer(c.bytes, c.closed, c.method);
    EXPECT_EQ(r.end, c.end);
    if (c.end == kComplete) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

// ---------------------------------------------------------------- the job against the reference

TEST_F(HttpWire, LengthsMustAgreeAndBeNumbers) {
  // Two "Content-Length" lines with different values leave the end of the
  // body unknown: taking the first would report a body cut short (or padded
  // with the bytes of whatever comes next) as a success, or wait for bytes
  // that never come. The answer is refused at once, and not tried again.
  // Lines that repeat the same value, and lengths beside the chunked coding
  // (which the coding overrides), are read as before.
  const std::vector<sScript> scripts = {
      {"shorter first", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 10\r\n\r\n0123456789", true},
      {"longer first", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 4\r\n\r\nbody", false},
      {"the same twice", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nCONTENT-LENGTH:4\r\n\r\nbody", false},
      {"beside the coding", kHttpGet,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nWiki\r\n0\r\n\r\n",
       false},
      {"on a 404", kHttpGet, "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nabc", true},
      // A length that is no number frames nothing either: the bytes that came
      // with the head are no body of a failed job.
      {"not a number", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: four\r\n\r\nbody", true},
      {"a list", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\nbody", true},
  };
  std::vector<sPlay> plays;
  for (size_t i = 0; i < scripts.size(); ++i) plays.push_back({i, -1, 1});  // all in one piece
  Run(scripts, plays);
}

TEST_F(HttpWire, BareCarriageReturnsAndNulsAreBlanks) {
  // A CR without its LF is a blank inside the line, not a line break: the
  // text after it is part of the field's value and never a field of its own
  // that would set the framing of the answer. A NUL is a blank as well, and
  // hides no field's value.
  const std::vector<sScript> scripts = {
      {"a length inside a value", kHttpGet, "HTTP/1.1 200 OK\r\nX-Note: a\rContent-Length: 2\r\n\r\nokMORE", true},
      {"a coding inside a value", kHttpGet,
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nX-Note:\rTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", false},
      {"a CR before the line's end", kHttpGet, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\r\nX: y\r\n\r\nbody", false},
      {"a NUL after the coding", kHttpGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked" + std::string(1, '\0') + "\r\n\r\n4\r\nWiki\r\n0\r\n\r\n", true},
  };
  std::vector<sPlay> plays;
  for (size_t i = 0; i < scripts.size(); ++i) plays.push_back({i, -1, 1});  // all in one piece
  Run(scripts, plays);
}

TEST_F(HttpWire, SeededScriptsPlayedWholeInPieces) {
  std::mt19937 rng(20261221);
  std::vector<sScript> scripts;
  std::vector<sPlay> plays;
  for (int i = 0; i < 240; ++i) {
    scripts.push_back(MakeScript(rng, i));
    plays.push_back({static_cast<size_t>(i), -1, static_cast<uint32_t>(rng())});
  }
  RunInBatches(scripts, plays);
}

TEST_F(HttpWire, SeededScriptsCutShort) {
  // Each script is cut at three seeded bytes: the server closes there.
  std::mt19937 rng(977);
  std::vector<sScript> scripts;
  std::vector<sPlay> plays;
  for (int i = 0; i < 100; ++i) {
    scripts.push_back(MakeScript(rng, i));
    for (int n = 0; n < 3; ++n)
      plays.push_back({static_cast<size_t>(i), static_cast<long>(rng() % scripts.back().bytes.size()),
                       static_cast<uint32_t>(rng())});
  }
  RunInBatches(scripts, plays);
}

TEST_F(HttpWire, KeptConnectionCarriesEveryFraming) {
  // Answers of the framings that end by themselves (lengths, the chunked
  // coding, answers without a body) one after another on one connection:
  // each job reads its own answer to its last byte and no further.
  std::mt19937 rng(4242);
  std::vector<sScript> scripts;
  std::vector<sPlay> plays;
  for (int i = 0; i < 80; ++i) {
    scripts.push_back(MakeScript(rng, i, true));
    plays.push_back({static_cast<size_t>(i), -1, static_cast<uint32_t>(rng())});
  }
  Run(scripts, plays, true);
}

TEST_F(HttpWire, AnAnswerThatComesWhileTheBodyGoesOut) {
  // The server answers as soon as it has read the head of a large POST and
  // reads the body only afterwards: the answer comes while the request is
  // still being sent, and it is the job's answer, on a connection that the
  // next job uses again.
  const std::string early = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied";
  cHTTPTestServer server([&](cConnection& conn) {
    std::string head;
    size_t bodies = 0;
    while (conn.ReadHead(&head)) {
      if (head.rfind("GET ", 0) == 0) {
        conn.Send(Answer("200 OK", "after " + std::to_string(bodies)));
        continue;
      }
      conn.Send(early);
      std::string body;
      if (!conn.ReadBody(head, &body)) return;
      bodies += body.size();
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
  const std::string payload(3u << 20, 'p');
  cJQString body(payload.data(), static_cast<uint32>(payload.size()));
  std::pair<std::string, std::string> length("Content-Length", std::to_string(payload.size()));
  sint32 post = mClient->Request(kHttpPost, url.c_str(), &body, false, &length, 1, nullptr);
  sint32 get = mClient->Request(kHttpGet, url.c_str(), nullptr, false, nullptr, 0, nullptr);
  ASSERT_TRUE(mRecorder.WaitDone(2));
  auto done = mRecorder.Done();
  EXPECT_EQ(done[post].status, kJobUnauthorized);
  EXPECT_EQ(done[post].body, "denied");
  EXPECT_EQ(done[post].attempts, 1u);
  EXPECT_EQ(done[get].status, kJobSucceeded);
  EXPECT_EQ(done[get].body, "after " + std::to_string(payload.size()));
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(HttpWire, EndlessPartsOfAChunkedBodyAreCutOff) {
  // A chunk extension or a trailer section that never ends: the job stops
  // reading at its line or head limit (holding no more than that), fails
  // without a retry, and the server's writes fail once the client is gone.
  const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct {
    const char* what;
    std::string first, piece;
  } cases[] = {
      {"extension", start + "4;ext=", std::string(512, 'e')},
      {"trailer", start + "4\r\nWiki\r\n0\r\n", "X-Trailer: " + std::string(100, 't') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<size_t> sent{0};
    cHTTPTestServer server([&](cConnection& conn) {
      if (!conn.ReadRequest() || !conn.Send(c.first)) return;
      while (!conn.Stopping() && sent < (8u << 20) && conn.Send(c.piece)) sent += c.piece.size();
    });
    const size_t before = mRecorder.Done().size();
    sint32 id = mClient->Request(kHttpGet, ("http://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str(), nullptr,
                                 false, nullptr, 0, nullptr);
    ASSERT_TRUE(mRecorder.WaitDone(before + 1));
    sDone d = mRecorder.Done()[id];
    EXPECT_EQ(d.status, kJobTransferFailed);
    EXPECT_EQ(d.attempts, 1u);
    EXPECT_EQ(d.body, "");
    EXPECT_LT(sent.load(), 8u << 20);
  }
}

TEST_F(HttpWire, ClosedAtEveryByte) {
  // Answers of every framing, cut after each of their bytes in turn: only a
  // cut after the answer is complete (or in a body that the close ends)
  // gives a body, and then exactly the bytes the reference reads.
  const std::vector<sScript> scripts = {
      {"length", kHttpGet, "HTTP/1.1 200 OK\r\ncontent-LENGTH: 12\r\nX-Fold: a\r\n b\r\n\r\nhello\r\n\r\nworld+extra",
       false},
      {"chunked with extensions and trailers", kHttpGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "04;a=\"b;c\"\r\nWiki\r\nA\r\n0123456789\r\n0;end\r\nX-Sum: 1\r\n\r\n",
       false},
      {"interim answers, then a length", kHttpGet,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 201\r\n"
       "Content-Length: 3\r\n\r\nnew",
       false},
      {"until close", kHttpGet, "HTTP/1.1 200 Fine: thanks\r\nServer: x\r\n\r\nuntil\r\n\r\nthe end", true},
      {"HEAD", kHttpHead, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"401 with a body", kHttpGet, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied", false},
  };
  std::vector<sPlay> plays;
  uint32_t seed = 1;
  for (size_t i = 0; i < scripts.size(); ++i)
    for (size_t cut = 0; cut < scripts[i].bytes.size(); ++cut) plays.push_back({i, static_cast<long>(cut), seed++});
  RunInBatches(scripts, plays);
}

}  // namespace nHttpWireTest
