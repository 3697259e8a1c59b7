// The exchange web service's requests and replies checked against a
// reference written apart from the service: seeded sequences of transfers
// (downloads, descriptions, album keywords, files-exist checks, uploads,
// patch checks) against the exchange test server, each request compared
// byte for byte with the one the reference builds (request line, header
// lines, multipart body), and each scripted reply (success, server codes,
// missing or damaged status headers, refused HTTP status, answers cut
// short, chunked answers, session renewals) compared with the result
// message, the error index and the file the reference expects. Last, a
// job cancelled while its answer is under way.
#include <condition_variable>
#include <random>

#include "net/tests/support/WebServiceFixture.h"

namespace nWebServiceTest {
namespace nProtocolModel {

// ---------------------------------------------------------------- the reference

const std::string kBoundary = "------T-O-L-V-A-R--Q-E-L-S-2--R-E-Q-U-E-S-T------";

// Percent-encodes all but letters, digits, '-', '.', '_' and '~', with upper-case hex digits: a
// space becomes "%20" and the byte 0xE9 "%E9". The loop variable is unsigned so that bytes from
// 0x80 up give a valid index into kHex.
std::string Escape(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One form field, opened by the boundary line. Name and data go in unescaped, so quotes and '&' in
// a value stay as they are. A null type or fileName leaves out its piece altogether.
std::string Part(const std::string& name, const std::string& data, const char* type, const char* fileName) {
  std::string out = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (fileName) out += std::string("; filename=\"") + fileName + "\"";
  out += "\r\n";
  if (type) out += std::string("Content-Type: ") + type + "\r\n";
  return out + "\r\n" + data + "\r\n";
}

// The body's last line is the same delimiter that opens a part, with nothing added to it. The
// byte-for-byte comparison depends on this.
std::string EndLine() { return "--" + kBoundary + "\r\n"; }

// The error index of a code as received.
uint32 Index(uint32 code) {
  if (code == 6099) return 16;
  // Codes from 6000 up are the low codes shifted: 6005 gives 5 and 6042 gives 42. 6043 is past the
  // last known index and falls through to 16, while a bare 43 ends at 17.
  const uint32 value = code >= 6000 ? code - 6000 : code;
  if (value < 43) return value == 0 ? 13 : value;  // a refusal never reads as "no error"
  // These three compare the code as received, not the shifted value, so 102 gives 40 but 6102
  // gives 16.
  if (code == 102) return 40;
  if (code == 103) return 41;
  if (code == 135) return 39;
  return code >= 6000 ? 16 : 17;
}

// What the reference knows of the service's state. Port, transaction, session and token are filled
// in after a login; the other values stand for the settings of the service under test. The session
// has to follow the renewals, or the next expected request carries an old key.
struct sModel {
  std::string port, transaction, session, token;
  std::string game = "1.0.0,2.1.3", app = "3.2.1.0", tag = "en-us", languageId = "1";

  // The '?' belongs to this query, and later parameters are appended with '&'. The order of the
  // keys is part of what is compared. Login requests pass false, as no session exists yet.
  std::string Query(bool withSession) const {
    std::string q = "?exchange=qels2&transactionId=" + Escape(transaction) + "&gameVersion=" + Escape(game) +
                    "&appVersion=" + Escape(app);
    if (withSession) q += "&lkey=" + Escape(session) + "&encryptedLoginInfo=" + Escape(token);
    return q;
  }
  std::string Get(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nUser-Agent: Qels2\r\nAccept-Language: " + tag +
           "\r\nAccept-Language-Id: " + languageId + "\r\nHost: localhost:" + port + "\r\n\r\n";
  }
  // The length is that of the finished body, so callers build the body before the head.
  // Content-Length and Content-Type come ahead of User-Agent; the order counts in a byte
  // comparison.
  std::string Post(const std::string& target, size_t length) const {
    return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\nUser-Agent: Qels2\r\nAccept-Language: " +
           tag + "\r\nAccept-Language-Id: " + languageId + "\r\nHost: localhost:" + port + "\r\n\r\n";
  }
};

// A files-exist reply read as comma-separated fields (blanks around a field
// and a closing line end dropped, a field in double quotes without them):
// false for an empty reply or more fields than names.
bool ReadExists(std::string body, size_t names, std::vector<bool>& flags) {
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
  // Tested after the line ends are gone, so a reply of "\r\n" alone is refused like an empty one.
  // On either false return, flags is left untouched.
  if (body.empty()) return false;
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    // Splits at each ',' even inside quotes, which the service's own parser does not do. The two
    // agree on the seeded replies because none of those puts a ',' in quotes; the quoted case has
    // its own table further down.
    const size_t comma = body.find(',', from);
    std::string field = body.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.erase(0, 1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    // Runs after the blanks are dropped, so " \"0\" " also reads as 0. The size check keeps a
    // single '"' from being taken for a pair.
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    fields.push_back(field);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // The text splitter trims the text's own ends first, and a ',' closing it
  // begins no field.
  size_t last = body.find_last_not_of(" \t");
  // For "1,0," the loop has pushed "1", "0" and an empty field, and the last one is taken off
  // again. "0,1, " is treated alike, since the blanks after the ',' are skipped.
  if (last != std::string::npos && body[last] == ',') fields.pop_back();
  if (fields.size() > names) return false;
  flags.assign(names, false);
  // Only the exact text "0" means missing: "00", "yes" and an empty field all count as present.
  // Names beyond the last field keep the false set above, so "1" for three names gives true,
  // false, false.
  for (size_t i = 0; i < fields.size(); ++i) flags[i] = fields[i] != "0";
  return true;
}

// The metadata of an upload with the exchange's block before the closing tag.
std::string Rewritten(const std::string& metadata, const std::string& tag, const std::string& transaction,
                      const std::string& description) {
  // Trims the blanks at both ends first, because the return below cuts tag.size() characters off
  // the end. The metadata must therefore close with the tag once trimmed.
  size_t begin = 0, end = metadata.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(metadata[begin])) ++begin;
  while (end > begin && blank(metadata[end - 1])) --end;
  std::string cdata;
  for (size_t i = 0; i < description.size(); ++i) {
    // "]]>" would close the CDATA section early, so it is split over two sections: "a]]>b" becomes
    // "a]]]]><![CDATA[>b". With the loop's own step, the i += 2 skips all three characters. Near
    // the end of the text, compare simply sees fewer characters and does not match.
    if (description.compare(i, 3, "]]>") == 0) {
      cdata += "]]]]><![CDATA[>";
      i += 2;
    } else {
      cdata += description[i];
    }
  }
  return metadata.substr(begin, end - begin - tag.size()) + "<teleport>\r\n<transactionid>" + transaction +
         "</transactionid>\r\n<version>1</version>\r\n<description><![CDATA[" + cdata +
         "]]></description>\r\n<ProductDependency><Product>Qels2</Product></ProductDependency>\r\n</teleport>\r\n" +
         tag + "\r\n";
}

// ---------------------------------------------------------------- scripted replies

enum eReply { kOk, kOkChunked, kServerCode, kCodeTwice, kNoMessage, kBadCode, kNotFound, kUnauthorized, kCutShort, kReplyKinds };

struct sReply {
  std::string raw;
  uint32 index = 0;     // the error index the reply gives
  bool ok = false;      // the transfer worked and the status headers accepted it
  std::string session;  // a renewed session key it names, or empty
  uint32 code = 0;      // the server code it carries
};

// Chosen around the edges of Index: 42 and 43, 5999 and 6000, 6042 and 6043, and the special codes
// with and without the 6000. There is no 0, so kServerCode is a refusal every time.
const uint32 kCodes[] = {1, 7, 12, 36, 42, 43, 102, 103, 135, 5000, 5999, 6000, 6005, 6012, 6042, 6043, 6050, 6099, 6102, 6135};

// Builds an answer and, beside it, what the service must make of it. The draws come from the
// caller's generator, so one draw more or less here changes everything that follows in that seed.
sReply MakeReply(std::mt19937& random, const std::string& body) {
  sReply r;
  // Four in ten are plain successes outright; the rest are spread over all nine kinds, kOk among
  // them. This keeps enough accepted replies for the saved files and renewed sessions to be
  // exercised.
  const auto kind = eReply(random() % 10 < 4 ? uint32(kOk) : uint32(random() % kReplyKinds));
  if (random() % 3 == 0) r.session = "S" + std::to_string(random() % 1000);
  const std::string session = r.session.empty() ? "" : "X-TolvarSession: " + r.session + "\r\n";
  const std::string okHeaders = "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n" + session;
  switch (kind) {
    case kOk:
      r.raw = Answer("200 OK", body, okHeaders);
      r.ok = true;
      break;
    case kOkChunked: {
      char size[16];
      std::snprintf(size, sizeof(size), "%zx", body.size());
      // An empty body gets no chunk of its own, because a chunk of size 0 is the end marker. The
      // size is in hex: 70000 bytes are announced as 11170.
      r.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + okHeaders + "\r\n" +
              (body.empty() ? "" : std::string(size) + "\r\n" + body + "\r\n") + "0\r\n\r\n";
      r.ok = true;
      break;
    }
    case kServerCode: {
      const uint32 code = kCodes[random() % std::size(kCodes)];
      r.raw = Answer("200 OK", body,
                     "X-TolvarStatusCode: " + std::to_string(code) + "\r\nX-TolvarStatusMessage: no\r\n" + session);
      // The refusal comes from the status header alone, as the HTTP status is 200. r.session stays
      // set: a key named in a refused answer still renews the one held.
      r.index = Index(code);
      r.code = code;
      break;
    }
    case kCodeTwice: {
      // The later of two status code headers decides.
      const uint32 first = random() % 2 ? 0 : 6005, code = random() % 2 ? 0 : kCodes[random() % std::size(kCodes)];
      r.raw = Answer("200 OK", body,
                     "X-TolvarStatusCode: " + std::to_string(first) + "\r\nX-TolvarStatusMessage: m\r\n" + session +
                         "X-TolvarStatusCode: " + std::to_string(code) + "\r\n");
      // A first 6005 followed by 0 is accepted, and a first 0 followed by 6005 is refused with
      // index 5.
      r.ok = code == 0;
      r.index = code == 0 ? 0 : Index(code);
      r.code = code;
      break;
    }
    case kUnauthorized:
      r.raw = Answer("401 Unauthorized", body);
      r.index = 10;
      // No session header went into this answer, so the key drawn earlier must not be expected.
      r.session.clear();
      break;
    case kNoMessage:
      r.raw = Answer("200 OK", body, "X-TolvarStatusCode: 0\r\n" + session);
      // Code 0 without its message header is not a success. The session header beside it still
      // counts, so r.session is kept.
      r.index = 13;
      break;
    case kBadCode:
      r.raw = Answer("200 OK", body, "X-TolvarStatusCode: 1x\r\nX-TolvarStatusMessage: no\r\n" + session);
      // "1x" must be refused as a whole and not read as code 1, which would give index 1.
      r.index = 13;
      break;
    case kNotFound:
      r.raw = Answer("404 Not Found", body);
      r.index = 9;  // a refused HTTP status
      r.session.clear();
      break;
    default:  // kCutShort: the connection ends before the announced length
      r.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 40) + "\r\n" + okHeaders + "\r\n" +
              body;
      r.index = 7;  // the transfer failed
      // Here the session header was sent, but a transfer that fails must not renew the key.
      r.session.clear();
      break;
  }
  return r;
}

// Gives minimum to maximum characters, both included, so maximum must not be below minimum and the
// pool must not be empty. One draw goes on the length even when the two are equal.
std::string Text(std::mt19937& random, const std::string& pool, size_t minimum, size_t maximum) {
  std::string out;
  const size_t length = minimum + random() % (maximum - minimum + 1);
  for (size_t i = 0; i < length; ++i) out += pool[random() % pool.size()];
  return out;
}

// Bytes are drawn singly, so a two-byte UTF-8 character may come out split, and 0xFF is not UTF-8
// at all. There is no NUL, since the names are passed on as C strings.
const std::string kQueryPool = "aZ09 &=?#%+;,\"'\\/:~._-\r\n\t\xC3\xA9\xFF";
// Leaves out '/', '\\', ':' and '"', as the names are used both for files on disk and, unescaped,
// inside the quotes of filename="".
const std::string kFileNamePool = "abcXYZ019 ;=,'()[]{}!@#$%^&+~._-\xC3\xA9";
const std::string kTextPool = "abc XYZ 019 <>&\"']]>\r\n\t;=%\xC3\xA9";

// Collects the files-exist results in order of arrival. It is a member of the fixture and not
// counted, so AddRef and Release return fixed numbers and delete nothing.
class cExistsListener : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    // The first datum is the list, or null when the check failed, and the second is the error
    // index. The flags are copied out before the list's reference is given back.
    auto* list = reinterpret_cast<cKVFileExistsList*>(message->GetData0());
    sResult result{list != nullptr, {}, static_cast<uint32>(message->GetData1())};
    if (list) {
      for (uint32 i = 0; i < list->GetCount(); ++i) result.flags.push_back(list->Exists(i));
      list->Release();
    }
    results.push_back(result);
    return true;
  }
  struct sResult {
    bool list;
    std::vector<bool> flags;
    uint32 error;
  };
  std::vector<sResult> results;
};

}  // namespace nProtocolModel

using namespace nProtocolModel;

// Puts scripted answers in place of the test server's own. A test sets the next answer with
// Script, starts a transfer and waits for its result. With hold set, the server stops just before
// answering, which leaves time to look at a request or cancel a job.
class WebProtocolModel : public WebService {
 protected:
  // The base class goes first, as it provides mServer and mMessages. Plain connections are needed
  // because the album keywords are asked for without TLS.
  void SetUp() override {
    WebService::SetUp();
    mServer->AcceptPlainToo();
    mbCloseAfterReply = true;
    mMessages->AddListener(&mExists, kMsgWebFilesExistResult);
  }
  void TearDown() override {
    // Comes first: a test that stopped early may have left the server waiting in ServeMore, and
    // that wait ends only when mbHold is cleared.
    Release();
    mMessages->RemoveListener(&mExists, kMsgWebFilesExistResult);
    WebService::TearDown();
  }
  // Answers whatever request comes with the current script, ignoring the arguments. It runs apart
  // from the test's thread, which could not otherwise call Release during the wait. The wait gives
  // up the lock meanwhile, so Held and Release can take it.
  bool ServeMore(const std::string&, const std::string&, const std::string&, std::string& reply) override {
    std::unique_lock<std::mutex> hold(mReplyLock);
    if (mbHold) {
      mbHeld = true;
      mReplyReady.wait(hold, [this] { return !mbHold; });
    }
    reply = mReply;
    mbSent = true;
    return true;
  }
  // To be called before the transfer starts, since the server may ask for the reply at once.
  // Clearing mbHeld and mbSent makes Held and Sent speak of the next request, not the previous
  // one.
  void Script(const std::string& raw, bool hold = false) {
    std::lock_guard<std::mutex> lock(mReplyLock);
    mReply = raw;
    mbHold = hold;
    mbHeld = mbSent = false;
  }
  // The inner block gives up the lock before the notify, so the woken thread does not run straight
  // into it.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mReplyLock);
      mbHold = false;
    }
    mReplyReady.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(mReplyLock);
    return mbHeld;
  }
  bool Sent() {
    std::lock_guard<std::mutex> lock(mReplyLock);
    return mbSent;
  }
  // Polls the server's state (10 s at most).
  template <typename Condition>
  bool Until(Condition condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  }
  // Logs in with a password and copies what the login gave into the model. The name holds '&' and
  // quotes on purpose, to show that form fields are sent unescaped. Transaction and port are read
  // from the live objects, as neither is known beforehand.
  void LogIn() {
    MakeService();
    // (The test server takes the password "password" alone.)
    ASSERT_TRUE(mService->SetLoginInfo("my name&\"x\"", "password"));
    ASSERT_TRUE(mService->CreateSessionAsync());
    ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
    mModel.port = std::to_string(mServer->Port());
    mModel.transaction = mService->GetTransactionId();
    mModel.session = "SESSION1";
    mModel.token = "TOKEN1";
    ASSERT_EQ(LastResult(kMsgWebSessionResult), 0u);
  }
  // The last request the server read.
  std::pair<std::string, std::string> LastRequest() {
    const auto heads = mServer->Heads();
    const auto bodies = mServer->Bodies();
    return heads.empty() ? std::pair<std::string, std::string>() : std::make_pair(heads.back(), bodies.back());
  }
  // Pumps the message queue itself, because queued results reach the listener that way. The count
  // is the total since the test began, not the number of new results.
  bool WaitExists(size_t count) {
    for (int i = 0; i < 1000 && mExists.results.size() < count; ++i) {
      mMessages->ProcessQueued(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mExists.results.size() >= count;
  }
  std::string Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so the file is closed and complete by the end of this statement,
    // before a transfer reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that is missing reads as an empty string, so tests for a missing file ask exists()
  // instead.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  sModel mModel;
  cExistsListener mExists;
  // Guards mReply and the three flags below, which the test and the server's side both use.
  std::mutex mReplyLock;
  std::condition_variable mReplyReady;
  std::string mReply;
  bool mbHold = false, mbHeld = false, mbSent = false;
};

TEST_F(WebProtocolModel, TheLoginRequestsOnTheWire) {
  LogIn();
  const auto heads = mServer->Heads();
  const auto bodies = mServer->Bodies();
  ASSERT_EQ(heads.size(), 2u);
  // The first request fetches the settings that name the script paths, and carries no query at
  // all.
  EXPECT_EQ(heads[0], mModel.Get("/KVWebServiceIni_final.txt"));
  const std::string body = Part("screenname", "my name&\"x\"", nullptr, nullptr) +
                           Part("password", "password", nullptr, nullptr) + EndLine();
  EXPECT_EQ(heads[1], mModel.Post("/ObtainLkey.php" + mModel.Query(false) + "&login=true", body.size()));
  EXPECT_EQ(bodies[1], body);
}

// A token login, and the requests of a service whose login was refused: the
// files-exist check and the patch check go without the session query.
TEST_F(WebProtocolModel, TokenLoginAndRequestsWithoutASession) {
  // The '+', '/' and '=' need escaping in a query: the token goes out as "tok%2Ben%2F1%3D%3D". The
  // test server is given that same escaped form to accept.
  const std::string stored = "tok+en/1==";
  std::string slot = stored;
  SetAcceptedToken(Escape(stored));
  // The service reads the stored token from this slot and writes the renewed one back, which the
  // check for "TOKEN2" below relies on.
  MakeService(&slot);
  ASSERT_TRUE(mService->GetAutoLogin());
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  mModel.port = std::to_string(mServer->Port());
  mModel.transaction = mService->GetTransactionId();
  auto heads = mServer->Heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1],
            mModel.Get("/ObtainLkey.php" + mModel.Query(false) + "&login=true&encryptedLoginInfo=" + Escape(stored)));
  EXPECT_EQ(mService->GetSessionId(), "SESSION2");
  EXPECT_EQ(slot, "TOKEN2");
  mService->Shutdown();
  mService->Release();
  mService = nullptr;

  // A refused password login leaves the script paths known and no session.
  MakeService();
  ASSERT_TRUE(mService->SetLoginInfo("name", "wrong"));
  ASSERT_TRUE(mService->CreateSessionAsync());
  // Two, because the result of the first service's login is still counted.
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 2));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 40u);
  mModel.transaction = mService->GetTransactionId();
  const size_t before = mServer->Heads().size();
  Script(Answer("200 OK", "1", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), true);
  ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync({"a b"}, 2, true));
  // The call is accepted although no session exists, and 25 is left as the last error. The held
  // reply keeps this transfer's own result from replacing it before it is read.
  EXPECT_EQ(mService->GetLastErrorCode(), 25u);
  ASSERT_TRUE(Until([&] { return Held(); }));
  std::string body = Part("fileName[]", "a b", nullptr, nullptr) + EndLine();
  // The '&' follows the path directly: the '?' belongs to the session query, which is absent here.
  EXPECT_EQ(LastRequest().first, mModel.Post("/c.php&asset_type=story&action=fileCRCExists", body.size()));
  EXPECT_EQ(LastRequest().second, body);
  Release();
  ASSERT_TRUE(WaitExists(1));
  EXPECT_EQ(mExists.results.back().flags, std::vector<bool>{true});
  EXPECT_EQ(mExists.results.back().error, 0u);

  Script(Answer("200 OK", "none", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), true);
  ASSERT_TRUE(mService->CheckForPatchAsync());
  EXPECT_EQ(mService->GetLastErrorCode(), 25u);
  ASSERT_TRUE(Until([&] { return Held(); }));
  body = Part("AppVersion", "3.2.1.0", nullptr, nullptr) + Part("GameVersion", "1.0.0,2.1.3", nullptr, nullptr) +
         Part("LanguageId", "1", nullptr, nullptr) + Part("SKU", "eu", nullptr, nullptr) + EndLine();
  EXPECT_EQ(LastRequest().first, mModel.Post("/p.php", body.size()));
  EXPECT_EQ(LastRequest().second, body);
  Release();
  ASSERT_TRUE(WaitResults(kMsgPatchCheck, 1));
  EXPECT_EQ(LastResult(kMsgPatchCheck), 0u);
  EXPECT_EQ(mResults.mObjects.back(), "none");
  // Exactly two requests since the refused login, so neither call tried to log in again.
  EXPECT_EQ(mServer->Heads().size(), before + 2);
}

// Runs 16 seeds of 14 transfers on one service, 224 in all. Each step scripts a reply, starts a
// transfer, builds the expected request, waits for the result and compares both. The trace names
// seed and step, which is enough to find a failing case again.
TEST_F(WebProtocolModel, SeededTransfersMatchTheReference) {
  LogIn();
  const std::string tags[3] = {"</samkv>", "</LotCreator>", "</StoryCreator>"};
  const std::string openers[3] = {"<samkv>", "<LotCreator>", "<StoryCreator>"};
  const char* words[3] = {"qel", "lot", "story"};
  // Indexed by kind, like the tables around it. The empty entry for kind 2 is not used, as the
  // downloads below draw from 0, 1 and 3.
  const char* downloadTypes[4] = {"&asset_type=qel", "&asset_type=lot", "", "&asset_type=object"};
  const char* checkTypes[3] = {"&asset_type=qel", "&asset_type=lot", "&asset_type=story"};
  // Running totals over all seeds, because the wait functions count results since the start of the
  // test.
  size_t downloads = 0, keywords = 0, exists = 0, uploads = 0, patches = 0;
  // Not reset between seeds, so each step has its own destination and no file of an earlier step
  // can upset the check that nothing was saved.
  int step = 0;
  for (uint32 seed = 1; seed <= 16; ++seed) {
    std::mt19937 random(seed);
    for (int op = 0; op < 14; ++op, ++step) {
      const uint32 action = random() % 6;
      SCOPED_TRACE("seed " + std::to_string(seed) + " op " + std::to_string(op) + " action " + std::to_string(action));
      const std::string destination = msRoot + "/User/out" + std::to_string(step);
      std::string expectedHead, expectedBody, body;
      sReply reply;
      bool overTls = true;
      if (action <= 2) {
        // A download, a description or the album keywords: the body is saved.
        body = random() % 12 == 0 ? Text(random, std::string("\0\x01\xFFxy\r\n", 7), 70000, 70000)
                                  : Text(random, std::string("\0\x01\xFFxy\r\n-", 8), 0, 300);
        reply = MakeReply(random, body);
        Script(reply.raw);
        const uint32 kind = std::vector<uint32>{0, 1, 3}[random() % 3];
        if (action == 0) {
          const std::string name = Text(random, kQueryPool, 1, 24);
          const std::string id = random() % 3 ? Text(random, kQueryPool, 1, 8) : "";
          ASSERT_TRUE(mService->DownloadFileAsync(name.c_str(), destination.c_str(), kind, id.c_str()));
          expectedHead = mModel.Get("/d.php" + mModel.Query(true) + "&action=downloadPackage&fileName=" +
                                    Escape(name) + downloadTypes[kind] + (id.empty() ? "" : "&asset_id=" + Escape(id)));
        } else if (action == 1) {
          const std::string id = Text(random, kQueryPool, 1, 12);
          ASSERT_TRUE(mService->DownloadSpecAsync(id.c_str(), destination.c_str(), kind));
          expectedHead = mModel.Get("/d.php" + mModel.Query(true) + "&action=downloadXml" + downloadTypes[kind] +
                                    "&asset_id=" + Escape(id));
        } else {
          ASSERT_NE(mService->GetAlbumKeywordsAsync(destination.c_str()), 0u);
          // This target brings its own '?' and carries neither session nor transaction.
          expectedHead = mModel.Get("/a.php?asset_type=story&language=1");
          overTls = false;
        }
        const uint32 type = action == 2 ? kMsgWebAlbumKeywordsResult : kMsgWebDownloadResult;
        size_t& count = action == 2 ? keywords : downloads;
        ASSERT_TRUE(WaitResults(type, ++count));
        EXPECT_EQ(LastResult(type), reply.index);
        if (reply.ok) {
          EXPECT_EQ(Read(destination), body);
        } else {
          // The body may have arrived in full with a refusing status header; even then no file may
          // be left behind.
          EXPECT_FALSE(std::filesystem::exists(destination));
        }
      } else if (action == 3) {
        // A files-exist check.
        std::vector<std::string> names;
        for (size_t n = 1 + random() % 4; names.size() < n;) names.push_back(Text(random, kQueryPool, 1, 16));
        const uint32 kind = random() % 3;
        const bool crc = random() % 2;
        const char* values[] = {"0", "1", "00", " 0", "\"0\"", "\"1\"", "yes", ""};
        // From no field up to one more than there are names, so both an empty reply and one with
        // too many fields come up.
        const size_t fields = random() % (names.size() + 2);
        for (size_t f = 0; f < fields; ++f) body += std::string(f ? "," : "") + values[random() % std::size(values)];
        if (random() % 4 == 0) body += "\r\n";
        reply = MakeReply(random, body);
        Script(reply.raw);
        ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync(names, kind, crc));
        for (const std::string& name : names) expectedBody += Part("fileName[]", name, nullptr, nullptr);
        expectedBody += EndLine();
        expectedHead = mModel.Post("/c.php" + mModel.Query(true) + checkTypes[kind] +
                                       (crc ? "&action=fileCRCExists" : "&action=fileExists"),
                                   expectedBody.size());
        ASSERT_TRUE(WaitExists(++exists));
        const auto& result = mExists.results.back();
        std::vector<bool> flags;
        // Accepted headers do not make the list readable: two fields for one name give 13. The
        // index is changed in the reply itself so that the last-error check at the end of the step
        // expects 13 too. For a refused reply flags stays empty, as no list is delivered.
        if (reply.ok && !ReadExists(body, names.size(), flags)) reply.index = 13;
        SCOPED_TRACE("reply body [" + body + "]");
        EXPECT_EQ(result.list, reply.ok && reply.index == 0);
        EXPECT_EQ(result.flags, flags);
        EXPECT_EQ(result.error, reply.index);
      } else if (action == 4) {
        // An upload of the kind's metadata and its files.
        const uint32 kind = random() % 3;
        const std::string folder = msRoot + "/Files/" + std::to_string(step) + "/";
        const std::string metadata = std::string(random() % 2 ? " \t" : "") + openers[kind] +
                                     Text(random, kTextPool, 0, 40) + tags[kind] +
                                     Text(random, " \t\r\n", 0, 3);
        const std::string metaPath = Write(folder + "meta.xml", metadata);
        const std::string description = Text(random, kTextPool, 0, 30);
        std::vector<std::string> files;
        expectedBody = Part("metaFile", Rewritten(metadata, tags[kind], mModel.transaction, description), "text/xml",
                            "metaFile.xml");
        for (size_t n = random() % 4; files.size() < n;) {
          // The number keeps the names within one upload apart, and ".bin" keeps a drawn blank or
          // dot from ending the name.
          const std::string name = Text(random, kFileNamePool, 1, 12) + std::to_string(files.size()) + ".bin";
          const std::string bytes = Text(random, std::string("\0\x01\xFF-\r\n\"", 7), 0, 200);
          files.push_back(Write(folder + name, bytes));
          // The file is already in the list by now, so its zero-based number is the size less one.
          expectedBody += Part("uploadFile[" + std::to_string(files.size() - 1) + "]", bytes,
                               "application/octet-stream", name.c_str());
        }
        expectedBody += EndLine();
        body = Text(random, kTextPool, 0, 20);
        reply = MakeReply(random, body);
        Script(reply.raw);
        ASSERT_NE(mService->UploadAssetAsync(kind, files, metaPath.c_str(), description.c_str()), 0u);
        expectedHead = mModel.Post("/u.php" + mModel.Query(true) + "&asset_type=" + words[kind], expectedBody.size());
        ASSERT_TRUE(WaitResults(kMsgWebUploadResult, ++uploads));
        EXPECT_EQ(LastResult(kMsgWebUploadResult), reply.index);
      } else {
        // A patch check: the reply text goes with the result.
        body = Text(random, kTextPool, 0, 40);
        reply = MakeReply(random, body);
        Script(reply.raw);
        ASSERT_TRUE(mService->CheckForPatchAsync());
        expectedBody = Part("AppVersion", "3.2.1.0", nullptr, nullptr) +
                       Part("GameVersion", "1.0.0,2.1.3", nullptr, nullptr) +
                       Part("LanguageId", "1", nullptr, nullptr) + Part("SKU", "eu", nullptr, nullptr) + EndLine();
        expectedHead = mModel.Post("/p.php" + mModel.Query(true), expectedBody.size());
        ASSERT_TRUE(WaitResults(kMsgPatchCheck, ++patches));
        EXPECT_EQ(LastResult(kMsgPatchCheck), reply.index);
        EXPECT_EQ(mResults.mObjects.back(), reply.ok ? body : "<none>");
      }
      // Read after the result has arrived, when the last request on the server is the one this
      // step made.
      const auto [head, sentBody] = LastRequest();
      EXPECT_EQ(head, expectedHead);
      EXPECT_EQ(sentBody, expectedBody);
      EXPECT_EQ(mService->GetLastErrorCode(), reply.index);
      if (reply.code == 6099) {
        // The server's own text is the message.
        // (A text ends at its first NUL byte.)
        const std::string shown = body.substr(0, body.find('\0'));
        // With position 0, rfind tests whether the message begins with the server's text and two
        // line feeds; what follows them is left open.
        EXPECT_EQ(mService->GetLastErrorMsg().StdString().rfind(shown + "\n\n", 0), 0u);
      }
      // A session key the exchange names over TLS renews the one held.
      if (overTls && !reply.session.empty()) mModel.session = reply.session;
      // The model takes the new key only after the request was compared, because that request
      // still went out with the old one.
      EXPECT_EQ(mService->GetSessionId(), mModel.session);
      // The result can be seen before the transport is idle, so the next step waits for it.
      EXPECT_TRUE(Until([&] { return !mService->IsTransportInProgress(); }));
    }
  }
  EXPECT_EQ(mService->GetTransactionId(), mModel.transaction);
  // All jobs are finished: a single unspecified state is what an idle service reports.
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{kUnspecified});
}

// Code 6099 carries the server's own text as the message, also when the
// answer was large enough to be kept in a file while it arrived.
TEST_F(WebProtocolModel, TheServersOwnTextOfALargeAnswer) {
  LogIn();
  size_t results = 0;
  for (const size_t length : {size_t(40), size_t(20000), size_t(70000)}) {
    SCOPED_TRACE(length);
    std::string text;
    // Numbered lines make a lost, repeated or misplaced piece of the answer visible. The resize
    // then cuts to the exact length, even within a line.
    for (size_t i = 0; text.size() < length; ++i) text += "line " + std::to_string(i) + " of the notice\r\n";
    text.resize(length);
    Script(Answer("200 OK", text, "X-TolvarStatusCode: 6099\r\nX-TolvarStatusMessage: busy\r\n"));
    const std::string destination = msRoot + "/User/notice";
    ASSERT_TRUE(mService->DownloadFileAsync("a.package", destination.c_str(), 0, ""));
    ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, ++results));
    EXPECT_EQ(LastResult(kMsgWebDownloadResult), 16u);
    EXPECT_EQ(mService->GetLastErrorMsg().StdString().rfind(text + "\n\n", 0), 0u)
        << mService->GetLastErrorMsg().StdString().substr(0, 200);
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
}

// The quoted fields of a files-exist reply, and a reply of a line end alone.
TEST(WebFilesExistModel, QuotedFieldsAndALineEndAlone) {
  const struct {
    const char* body;
    size_t names;
    bool ok;
    std::vector<bool> present;
  } cases[] = {
      {"\"0\",\"1\"", 2, true, {false, true}},
      {" \"0\" , 1\r\n", 2, true, {false, true}},
      {"\"a,b\",0", 2, true, {true, false}},  // a ',' in quotes splits nothing
      {"\"0\"", 1, true, {false}},
      {"\"00\",\"\"", 2, true, {true, true}},
      {"1,0,", 3, true, {true, false, false}},  // a closing ',' begins no field
      {"0,1, ", 2, true, {false, true}},
      {"\r\n", 2, false, {}},
      {"\n", 1, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<bool> present;
    EXPECT_EQ(KVParseFilesExistReply(c.body, c.names, present), c.ok) << c.body;
    // Compared for refused replies as well: the vector must then still be empty.
    EXPECT_EQ(present, c.present) << c.body;
  }
}

// A download cancelled while its answer is on the way: the late answer
// saves nothing and posts nothing, and the transfers after it get their own
// answers.
TEST_F(WebProtocolModel, AnAnswerToACancelledJobIsDropped) {
  LogIn();
  const std::string late = msRoot + "/User/late", next = msRoot + "/User/next";
  Script(Answer("200 OK", "late bytes", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), true);
  ASSERT_TRUE(mService->DownloadFileAsync("late.package", late.c_str(), 0, ""));
  // Waits until the server has the request but has not answered, so that the cancel meets a job in
  // the middle of its transfer.
  ASSERT_TRUE(Until([&] { return Held(); }));
  EXPECT_TRUE(mService->IsTransportInProgress());
  EXPECT_TRUE(mService->CancelCurrentJob());
  // Checked at once, without Until: the cancel itself must end the transport, not the arrival of
  // the answer.
  EXPECT_FALSE(mService->IsTransportInProgress());
  // The held answer goes out now, to the cancelled job only.
  Release();
  // The old reply must be handed over before the loop scripts a new one. Otherwise the held
  // request could pick up "next bytes" and the late answer would not be tested.
  ASSERT_TRUE(Until([&] { return Sent(); }));
  for (const char* text : {"next bytes", "after bytes"}) {
    SCOPED_TRACE(text);
    Script(Answer("200 OK", text, "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"));
    ASSERT_TRUE(mService->DownloadFileAsync("next.package", next.c_str(), 1, ""));
    // Waits for one result, then two. Had the cancelled job posted a result, the first wait would
    // end on it and the count after the loop would be three.
    ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, text[0] == 'n' ? 1 : 2));
    EXPECT_EQ(LastResult(kMsgWebDownloadResult), 0u);
    EXPECT_EQ(Read(next), text);
  }
  EXPECT_EQ(Count(kMsgWebDownloadResult), 2u);
  EXPECT_FALSE(std::filesystem::exists(late));
  EXPECT_EQ(mService->GetLastErrorCode(), 0u);
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{kUnspecified});
}

}  // namespace nWebServiceTest
