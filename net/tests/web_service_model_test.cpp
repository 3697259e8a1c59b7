// Downloads and album keyword lists against seeded answers of the exchange
// test server, judged by a small model of what a finished transfer is: the
// destination holds the body only when the answer was a 2xx with the
// exchange's success code and its whole body arrived; otherwise the old
// file stays as it was, no temporary is left and the result tells of a
// failure. Also a transfer cut off by a cancel or by the service's stop.
#include <algorithm>
#include <cstring>
#include <random>

#include "framework/core/JQTrace.h"

#include "net/tests/support/WebServiceFixture.h"

namespace nWebServiceTest {

namespace {

struct sReplyCase {
  std::string raw;      // the whole answer as sent
  bool close = false;   // the connection ends after it
  bool saved = false;   // what the model expects
  std::string body;     // the body as sent
};

// One answer drawn from the seed: status line, status headers, body and
// framing.
sReplyCase MakeCase(std::mt19937& random) {
  sReplyCase c;
  const char* statuses[] = {"200 OK", "200 OK", "206 Partial Content", "404 Not Found", "500 Server Error"};
  const std::string status = statuses[random() % 5];
  const bool ok = status[0] == '2';
  struct {
    const char* headers;
    bool success;
  } const codes[] = {
      {"X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n", true},
      {"X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n", true},
      {"", false},
      {"X-TolvarStatusCode: 6099\r\nX-TolvarStatusMessage: busy\r\n", false},
      {"X-TolvarStatusCode: 6004\r\nX-TolvarStatusMessage: no\r\n", false},
      {"X-TolvarStatusCode: abc\r\nX-TolvarStatusMessage: odd\r\n", false},
      {"X-TolvarStatusCode: 0\r\n", false},  // no message: not the exchange's answer
  };
  const auto& code = codes[random() % 7];
  const size_t sizes[] = {0, 1, 17, 900, 5000, 70000};
  c.body.resize(sizes[random() % 6]);
  for (char& b : c.body) b = static_cast<char>(random());
  const uint32 framing = random() % 4;
  const std::string head = "HTTP/1.1 " + status + "\r\n" + code.headers;
  bool whole = true;
  switch (framing) {
    case 0: c.raw = head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body; break;
    case 1:  // a length beyond what is sent, then the end of the connection
      c.raw = head + "Content-Length: " + std::to_string(c.body.size() + 10) + "\r\n\r\n" + c.body;
      c.close = true;
      whole = false;
      break;
    case 2: {  // chunked, whole
      c.raw = head + "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t at = 0; at < c.body.size(); at += 4000) {
        const size_t n = std::min<size_t>(4000, c.body.size() - at);
        char size[16];
        std::snprintf(size, sizeof(size), "%zx", n);
        c.raw += std::string(size) + "\r\n" + c.body.substr(at, n) + "\r\n";
      }
      c.raw += "0\r\n\r\n";
      break;
    }
    default:  // chunked without its last chunk, then the end of the connection
      c.raw = head + "Transfer-Encoding: chunked\r\n\r\n" + (c.body.empty() ? "" : "1\r\n" + c.body.substr(0, 1) + "\r\n");
      c.close = true;
      whole = false;
      break;
  }
  c.saved = ok && code.success && whole;
  return c;
}

}  // namespace

class WebServiceModel : public WebService {
 protected:
  void SetUp() override {
    WebService::SetUp();
    mServer->AcceptPlainToo();
  }
  bool ServeMore(const std::string&, const std::string&, const std::string& path, std::string& reply) override {
    std::lock_guard<std::mutex> hold(mLock);
    if (path.rfind("/d.php?", 0) != 0 && path.rfind("/a.php?", 0) != 0 && path.rfind("/u.php?", 0) != 0 &&
        path.rfind("/p.php?", 0) != 0)
      return false;
    reply = mReply;
    mbCloseAfterReply = mbClose;
    return true;
  }
  void SetReply(const std::string& raw, bool close) {
    std::lock_guard<std::mutex> hold(mLock);
    mReply = raw;
    mbClose = close;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the server has seen `count` requests (at most 10 s).
  bool WaitRequests(size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (mServer->Heads().size() + mServer->PlainHeads().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::mutex mLock;
  std::string mReply;
  bool mbClose = false;
};

TEST_F(WebServiceModel, SeededAnswersSaveOnlyWholeSuccesses) {
  LogIn();
  size_t downloads = 0, albums = 0;
  for (uint32 seed = 1; seed <= 96; ++seed) {
    std::mt19937 random(seed);
    const sReplyCase c = MakeCase(random);
    const bool album = random() % 3 == 0;
    const bool oldFile = random() % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + (album ? " album" : " download") + "\n" + c.raw.substr(0, 160));
    const std::string destination = msRoot + "/User/seeded" + std::to_string(seed) + ".bin";
    if (oldFile) std::ofstream(destination, std::ios::binary) << "OLD";
    SetReply(c.raw, c.close);
    uint32 type;
    if (album) {
      ASSERT_NE(mService->GetAlbumKeywordsAsync(destination.c_str()), 0u);
      type = kMsgWebAlbumKeywordsResult;
      ASSERT_TRUE(WaitResults(type, ++albums));
    } else {
      ASSERT_TRUE(mService->DownloadFileAsync("seeded.package", destination.c_str(), 0, "7"));
      type = kMsgWebDownloadResult;
      ASSERT_TRUE(WaitResults(type, ++downloads));
    }
    const uint32 result = LastResult(type);
    if (c.saved) {
      EXPECT_EQ(result, 0u);
      ASSERT_TRUE(std::filesystem::exists(destination));
      EXPECT_TRUE(Read(destination) == c.body) << "saved body differs";
    } else {
      EXPECT_NE(result, 0u);
      EXPECT_EQ(std::filesystem::exists(destination), oldFile);
      if (oldFile) {
        EXPECT_EQ(Read(destination), "OLD");
      }
    }
    EXPECT_FALSE(std::filesystem::exists(destination + ".part"));
    EXPECT_FALSE(mService->IsTransportInProgress());
  }
}

// The same seeded answers to uploads and patch checks: a result of 0 only
// for a whole success, and the patch text only then, byte for byte.
TEST_F(WebServiceModel, SeededAnswersToUploadsAndPatchChecks) {
  LogIn();
  const std::string meta = msRoot + "/User/meta.xml";
  std::ofstream(meta, std::ios::binary) << "<samkv><a/></samkv>";
  size_t uploads = 0, patches = 0;
  for (uint32 seed = 200; seed < 260; ++seed) {
    std::mt19937 random(seed);
    const sReplyCase c = MakeCase(random);
    const bool patch = random() % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + (patch ? " patch" : " upload") + "\n" + c.raw.substr(0, 160));
    SetReply(c.raw, c.close);
    uint32 type;
    if (patch) {
      ASSERT_TRUE(mService->CheckForPatchAsync());
      type = kMsgPatchCheck;
      ASSERT_TRUE(WaitResults(type, ++patches));
    } else {
      ASSERT_NE(mService->UploadAssetAsync(0, {}, meta.c_str(), "d"), 0u);
      type = kMsgWebUploadResult;
      ASSERT_TRUE(WaitResults(type, ++uploads));
    }
    EXPECT_EQ(LastResult(type) == 0, c.saved);
    if (patch) {
      EXPECT_TRUE(mResults.mObjects.back() == (c.saved ? c.body : std::string("<none>"))) << "patch text differs";
    }
    EXPECT_FALSE(mService->IsTransportInProgress());
    EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{kUnspecified});
  }
}

// A download whose answer stalls half way: a cancel ends it (the client
// drops a cancelled job without an outcome, so no result follows) and the
// service takes the next download; the service's stop ends another without
// any result afterwards. Nothing is left at the destination, nor a transfer
// under way.
TEST_F(WebServiceModel, StalledDownloadsEndAtCancelAndAtStop) {
  LogIn();
  const std::string stalled = "HTTP/1.1 200 OK\r\nX-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"
                              "Content-Length: 100000\r\n\r\n" + std::string(3000, 'p');
  SetReply(stalled, false);
  const std::string destination = msRoot + "/User/stalled.package";
  size_t seen = mServer->Heads().size() + mServer->PlainHeads().size();

  ASSERT_TRUE(mService->DownloadFileAsync("stalled.package", destination.c_str(), 0, ""));
  ASSERT_TRUE(WaitRequests(++seen));
  EXPECT_TRUE(mService->IsTransportInProgress());
  EXPECT_TRUE(mService->CancelCurrentJob());
  EXPECT_FALSE(mService->IsTransportInProgress());
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(std::filesystem::exists(destination + ".part"));

  SetReply(Answer("200 OK", "whole", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), false);
  ASSERT_TRUE(mService->DownloadFileAsync("stalled.package", destination.c_str(), 0, ""));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 1));
  EXPECT_EQ(LastResult(kMsgWebDownloadResult), 0u);
  EXPECT_EQ(Read(destination), "whole");
  std::filesystem::remove(destination);
  ++seen;

  SetReply(stalled, false);
  ASSERT_TRUE(mService->DownloadFileAsync("stalled.package", destination.c_str(), 0, ""));
  ASSERT_TRUE(WaitRequests(++seen));
  const size_t before = mResults.mMessages.size();
  ASSERT_TRUE(mService->Shutdown());
  EXPECT_FALSE(mService->IsTransportInProgress());
  mMessages->ProcessQueued(0);
  EXPECT_EQ(Count(kMsgWebDownloadResult), 1u);
  EXPECT_EQ(mResults.mMessages.size(), before);
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(std::filesystem::exists(destination + ".part"));
  // A request after the stop starts nothing.
  EXPECT_FALSE(mService->DownloadFileAsync("stalled.package", destination.c_str(), 0, ""));
}

}  // namespace nWebServiceTest

namespace nWebServiceTest {

// With every trace on, a login by password, a token login of the next run
// and a download write neither the password, the login token nor the session
// key to the debug output.
TEST_F(WebServiceModel, TracesHoldNoSecrets) {
  const sint32 level = JQGetDebugLevel();
  JQSetDebugLevel(9);
  testing::internal::CaptureStderr();
  std::string slot;
  MakeService(&slot);
  mService->SetAutoLogin(true);
  ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  ASSERT_TRUE(mService->IsSessionEstablished());
  SetReply(Answer("200 OK", "body", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), false);
  const std::string destination = msRoot + "/User/traced.package";
  ASSERT_TRUE(mService->DownloadFileAsync("traced.package", destination.c_str(), 0, ""));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 1));
  mService->Shutdown();
  mService->Release();
  mService = nullptr;
  SetAcceptedToken("TOKEN1");
  MakeService(&slot);
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 2));
  EXPECT_EQ(mService->GetSessionId(), "SESSION2");
  const std::string output = testing::internal::GetCapturedStderr();
  JQSetDebugLevel(level);
  EXPECT_NE(output.find("KVWebService::CreateSessionAsync()"), std::string::npos) << "traces were not on";
  for (const char* secret : {"TOKEN1", "TOKEN2", "SESSION1", "SESSION2", "\npassword", "=password"})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret << "\n" << output;
}

}  // namespace nWebServiceTest

namespace nWebServiceTest {

namespace {

// A query as a server reads it: pairs split at '&' and the first '=', '+'
// for a space and "%XX" for a byte.
std::vector<std::pair<std::string, std::string>> ReadQuery(const std::string& query) {
  auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(uint8(text[i + 1])) &&
                 std::isxdigit(uint8(text[i + 2]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    pairs.push_back({decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1))});
    at = end + 1;
  }
  return pairs;
}

std::string RandomText(std::mt19937& random) {
  const std::string alphabet = "abcXYZ019 .-_&=%+#?/;,\"'\\\xC3\xA9\x7F";
  std::string text(random() % 12, ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

}  // namespace

// Seeded downloads of packages and descriptions: what the call returns and
// which error it leaves, and for each request sent, its path and its query
// read back pair by pair as the server reads it.
TEST_F(WebServiceModel, SeededDownloadRequestsAsTheServerReadsThem) {
  LogIn();
  SetReply(Answer("200 OK", "x", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), false);
  const std::string session = mService->GetSessionId(), token = mService->GetEncryptedLoginInfo();
  size_t results = 0;
  for (uint32 seed = 1; seed <= 80; ++seed) {
    std::mt19937 random(seed);
    const bool spec = random() % 2 == 0;
    std::string first = random() % 6 == 0 ? "" : RandomText(random);
    if (first.empty() && random() % 2) first = "n";
    const std::string id = random() % 3 == 0 ? "" : RandomText(random);
    const std::string destination = random() % 8 == 0 ? "" : msRoot + "/User/r" + std::to_string(seed);
    const uint32 kind = random() % 5;
    SCOPED_TRACE("seed " + std::to_string(seed));

    // The model.
    const char* types[] = {"qel", "lot", nullptr, "object", nullptr};
    uint32 error = 0;
    if (first.empty() || destination.empty())
      error = 27;
    else if (!types[kind])
      error = 17;
    const size_t before = mServer->Heads().size() + mServer->PlainHeads().size();
    const bool started = spec ? mService->DownloadSpecAsync(first.c_str(), destination.c_str(), kind)
                              : mService->DownloadFileAsync(first.c_str(), destination.c_str(), kind, id.c_str());
    ASSERT_EQ(started, error == 0);
    EXPECT_EQ(mService->GetLastErrorCode(), error);
    if (!started) continue;
    ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, ++results));
    EXPECT_EQ(LastResult(kMsgWebDownloadResult), 0u);
    auto heads = mServer->Heads();
    const auto plain = mServer->PlainHeads();
    heads.insert(heads.end(), plain.begin(), plain.end());
    ASSERT_EQ(heads.size(), before + 1);
    std::string line;
    for (const auto& head : heads)
      if (head.find(" /d.php?") != std::string::npos) line = head.substr(0, head.find("\r\n"));
    ASSERT_EQ(line.rfind("GET /d.php?", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - 9), " HTTP/1.1");
    const std::string target = line.substr(4, line.size() - 13);
    for (char c : target) EXPECT_TRUE(uint8(c) > 0x20 && uint8(c) < 0x7F && c != '#') << target;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"exchange", "qels2"}, {"transactionId", mService->GetTransactionId()}, {"gameVersion", "1.0.0,2.1.3"},
        {"appVersion", "3.2.1.0"}, {"lkey", session}, {"encryptedLoginInfo", token}};
    if (spec) {
      expected.push_back({"action", "downloadXml"});
      expected.push_back({"asset_type", types[kind]});
      expected.push_back({"asset_id", first});
    } else {
      expected.push_back({"action", "downloadPackage"});
      expected.push_back({"fileName", first});
      expected.push_back({"asset_type", types[kind]});
      if (!id.empty()) expected.push_back({"asset_id", id});
    }
    EXPECT_EQ(ReadQuery(target.substr(target.find('?') + 1)), expected) << target;
  }
}

}  // namespace nWebServiceTest

namespace nWebServiceTest {

// Seeded uploads of each kind: the body the server receives, byte for
// byte, against one built here from the exchange's multipart rules, with
// the metadata rewritten around the kind's closing tag; and the header
// block that announces it.
TEST_F(WebServiceModel, SeededUploadBodiesByteForByte) {
  LogIn();
  SetReply(Answer("200 OK", "", "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n"), false);
  const std::string boundary = "------T-O-L-V-A-R--Q-E-L-S-2--R-E-Q-U-E-S-T------";
  auto part = [&](const std::string& name, const std::string& type, const std::string& file, const std::string& data) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
           (file.empty() ? "" : "; filename=\"" + file + "\"") + "\r\n" +
           (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + data + "\r\n";
  };
  const char* tags[] = {"</samkv>", "</LotCreator>", "</StoryCreator>"};
  const char* opens[] = {"<samkv>", "<LotCreator>", "<StoryCreator>"};
  const char* words[] = {"qel", "lot", "story"};
  std::filesystem::create_directories(msRoot + "/Up");
  size_t results = 0;
  for (uint32 seed = 1; seed <= 30; ++seed) {
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const uint32 kind = random() % 3;
    const std::string blanks[] = {"", " ", "\t", " \t "};
    const std::string inner = "<name>n" + std::to_string(random() % 1000) + "</name>";
    const std::string metadata = blanks[random() % 4] + opens[kind] + inner + tags[kind] + blanks[random() % 4];
    const std::string metaPath = msRoot + "/Up/meta" + std::to_string(seed) + ".xml";
    std::ofstream(metaPath, std::ios::binary) << metadata;
    const std::string descriptions[] = {"", "A room", "tabs\tand\r\nlines", "caf\xC3\xA9 <b>&amp;</b>"};
    const std::string description = descriptions[random() % 4];
    std::vector<std::string> paths, names, contents;
    for (uint32 i = 0, n = random() % 4; i < n; ++i) {
      names.push_back("f" + std::to_string(seed) + "_" + std::to_string(i) + (i % 2 ? ".png" : ".package"));
      std::string bytes(random() % 3000, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      contents.push_back(bytes);
      paths.push_back(msRoot + "/Up/" + names.back());
      std::ofstream(paths.back(), std::ios::binary) << bytes;
    }
    // The model.
    std::string trimmed = metadata.substr(metadata.find('<'));
    trimmed.resize(trimmed.find_last_not_of(" \t") + 1);
    const std::string rewritten = trimmed.substr(0, trimmed.size() - std::strlen(tags[kind])) + "<teleport>\r\n" +
                                  "<transactionid>" + mService->GetTransactionId() + "</transactionid>\r\n" +
                                  "<version>1</version>\r\n" + "<description><![CDATA[" + description +
                                  "]]></description>\r\n" +
                                  "<ProductDependency><Product>Qels2</Product></ProductDependency>\r\n" +
                                  "</teleport>\r\n" + tags[kind] + "\r\n";
    std::string expected = part("metaFile", "text/xml", "metaFile.xml", rewritten);
    for (size_t i = 0; i < names.size(); ++i)
      expected += part("uploadFile[" + std::to_string(i) + "]", "application/octet-stream", names[i], contents[i]);
    expected += "--" + boundary + "\r\n";

    const size_t before = mServer->Heads().size();
    ASSERT_NE(mService->UploadAssetAsync(kind, paths, metaPath.c_str(), description.c_str()), 0u);
    ASSERT_TRUE(WaitResults(kMsgWebUploadResult, ++results));
    EXPECT_EQ(LastResult(kMsgWebUploadResult), 0u);
    const auto heads = mServer->Heads();
    const auto bodies = mServer->Bodies();
    ASSERT_EQ(heads.size(), before + 1);
    const std::string& head = heads.back();
    EXPECT_EQ(head.rfind("POST /u.php?exchange=qels2&", 0), 0u) << head;
    EXPECT_NE(head.find(std::string("&asset_type=") + words[kind] + " HTTP/1.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nUser-Agent: Qels2\r\n"), std::string::npos);
    EXPECT_TRUE(bodies.back() == expected) << "body differs at byte "
                                           << std::mismatch(expected.begin(), expected.end(), bodies.back().begin(),
                                                            bodies.back().end()).first - expected.begin();
  }
}

}  // namespace nWebServiceTest
