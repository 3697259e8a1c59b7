// The exchange web service's transfers against the exchange test server
// (which here also answers plain HTTP on its port, as the album keywords use
// the HTTP base): each request as the server records it, the saved downloads,
// the files-exist replies and their refusals, uploads with their rewritten
// metadata, the patch check, and the "autoPatch" console command.
#include <algorithm>

#include "command/JQCommandArguments.h"
#include "command/JQCommandError.h"
#include "command/KVCheatSystem.h"
#include "net/tests/support/WebServiceFixture.h"

namespace nWebServiceTest {

namespace {

// A posted files-exist result: the list (whose reference the test takes
// over) and the error index.
class cExistsResults : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    auto* list = reinterpret_cast<cKVFileExistsList*>(message->GetData0());
    std::vector<bool> flags;
    if (list) {
      for (uint32 i = 0; i < list->GetCount(); ++i) flags.push_back(list->Exists(i));
      list->Release();
    }
    results.push_back({list != nullptr, flags, static_cast<uint32>(message->GetData1())});
    return true;
  }
  struct sResult {
    bool list;
    std::vector<bool> flags;
    uint32 error;
  };
  std::vector<sResult> results;
};

}  // namespace

class WebTransfers : public WebService {
 protected:
  void SetUp() override {
    WebService::SetUp();
    mServer->AcceptPlainToo();
    mMessages->AddListener(&mExists, kMsgWebFilesExistResult);
    std::filesystem::create_directories(msRoot + "/Files");
  }
  void TearDown() override {
    mMessages->RemoveListener(&mExists, kMsgWebFilesExistResult);
    WebService::TearDown();
  }
  bool ServeMore(const std::string&, const std::string&, const std::string& path, std::string& reply) override {
    std::lock_guard<std::mutex> hold(mRepliesLock);
    for (const auto& [prefix, raw] : mRawReplies)
      if (path.rfind(prefix, 0) == 0) {
        reply = raw;
        return true;
      }
    for (const auto& [prefix, body] : mReplies)
      if (path.rfind(prefix, 0) == 0) {
        reply = Answer("200 OK", body, "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n");
        return true;
      }
    return false;
  }
  void Reply(const std::string& prefix, const std::string& body) {
    std::lock_guard<std::mutex> hold(mRepliesLock);
    mReplies[prefix] = body;
  }
  // The request line and body of the last request whose path starts so.
  std::pair<std::string, std::string> Request(const std::string& prefix) {
    const auto heads = mServer->Heads();
    const auto bodies = mServer->Bodies();
    for (size_t i = heads.size(); i-- > 0;) {
      const std::string line = heads[i].substr(0, heads[i].find("\r\n"));
      if (line.find(" " + prefix) != std::string::npos) return {line, bodies[i]};
    }
    return {};
  }
  size_t RequestCount() { return mServer->Heads().size(); }
  bool WaitExists(size_t count) {
    for (int i = 0; i < 1000 && mExists.results.size() < count; ++i) {
      mMessages->ProcessQueued(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return mExists.results.size() >= count;
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = msRoot + "/Files/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::mutex mRepliesLock;
  std::map<std::string, std::string> mReplies;
  std::map<std::string, std::string> mRawReplies;  // whole answers, head and body as given
  cExistsResults mExists;
};

TEST_F(WebTransfers, DownloadsAndAlbumKeywords) {
  MakeService();
  const std::string destination = msRoot + "/User/pack.package";
  // Before the login: no script paths, no session.
  EXPECT_EQ(mService->GetAlbumKeywordsAsync(destination.c_str()), 0u);
  EXPECT_EQ(mService->GetLastErrorCode(), 18u);
  EXPECT_FALSE(mService->DownloadFileAsync("a.package", destination.c_str(), 0, ""));
  EXPECT_EQ(mService->GetLastErrorCode(), 11u);
  // An upload is refused alike, and says why.
  const std::string meta = Write("meta.xml", "<samkv></samkv>");
  EXPECT_EQ(mService->UploadAssetAsync(0, {}, meta.c_str(), ""), 0u);
  EXPECT_EQ(mService->GetLastErrorCode(), 11u);
  mService->Shutdown();
  mService->Release();
  mService = nullptr;

  LogIn();
  Reply("/d.php?", "package bytes");
  Reply("/a.php?", "keyword list");
  const struct {
    const char* name;
    const char* destination;
    uint32 kind;
    uint32 error;
  } refused[] = {{"", "x", 0, 27}, {"a", "", 0, 27}, {nullptr, "x", 0, 27}, {"a", "x", 2, 17}, {"a", "x", 9, 17}};
  const size_t before = RequestCount();
  for (const auto& r : refused) {
    EXPECT_FALSE(mService->DownloadFileAsync(r.name, r.destination, r.kind, "1"));
    EXPECT_EQ(mService->GetLastErrorCode(), r.error);
  }
  EXPECT_FALSE(mService->DownloadSpecAsync("42", destination.c_str(), 2));
  EXPECT_EQ(mService->GetLastErrorCode(), 17u);
  EXPECT_EQ(RequestCount(), before);

  ASSERT_TRUE(mService->DownloadFileAsync("my pack.package", destination.c_str(), 0, "42"));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 1));
  EXPECT_EQ(LastResult(kMsgWebDownloadResult), 0u);
  EXPECT_EQ(Read(destination), "package bytes");
  const std::string line = Request("/d.php?").first;
  EXPECT_EQ(line.rfind("GET /d.php?exchange=qels2&transactionId=", 0), 0u) << line;
  EXPECT_NE(line.find("&lkey=SESSION1&"), std::string::npos) << line;
  EXPECT_NE(line.find("&action=downloadPackage&fileName=my%20pack.package&asset_type=qel&asset_id=42 HTTP/1.1"),
            std::string::npos)
      << line;
  // Without an asset id none is sent; a description always names its asset.
  ASSERT_TRUE(mService->DownloadFileAsync("b.package", (msRoot + "/User/b").c_str(), 1, ""));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 2));
  EXPECT_NE(Request("/d.php?").first.find("fileName=b.package&asset_type=lot HTTP/1.1"), std::string::npos);
  ASSERT_TRUE(mService->DownloadSpecAsync("77", (msRoot + "/User/description.xml").c_str(), 3));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 3));
  EXPECT_NE(Request("/d.php?").first.find("&action=downloadXml&asset_type=object&asset_id=77 HTTP/1.1"),
            std::string::npos);

  const uint32 job = mService->GetAlbumKeywordsAsync((msRoot + "/User/keywords.txt").c_str());
  EXPECT_NE(job, 0u);
  ASSERT_TRUE(WaitResults(kMsgWebAlbumKeywordsResult, 1));
  EXPECT_EQ(Read(msRoot + "/User/keywords.txt"), "keyword list");
  EXPECT_EQ(Request("/a.php?").first, "GET /a.php?asset_type=story&language=1 HTTP/1.1");
}

namespace {

// A query as a server reads it (application/x-www-form-urlencoded): pairs
// split at '&' and '=', '+' for a space, "%XX" for a byte.
std::vector<std::pair<std::string, std::string>> ReadQuery(const std::string& requestLine) {
  const size_t begin = requestLine.find('?') + 1, end = requestLine.rfind(' ');
  const std::string query = requestLine.substr(begin, end - begin);
  auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out.push_back(' ');
      } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t from = 0; from <= query.size();) {
    size_t amp = query.find('&', from);
    if (amp == std::string::npos) amp = query.size();
    const std::string field = query.substr(from, amp - from);
    const size_t eq = field.find('=');
    pairs.emplace_back(decode(field.substr(0, eq)), eq == std::string::npos ? "" : decode(field.substr(eq + 1)));
    from = amp + 1;
  }
  return pairs;
}

}  // namespace

TEST_F(WebTransfers, QueryValuesReadBackAsTyped) {
  // A name the user gives goes in the query so that the server reads it back
  // byte for byte and no character of it adds, ends or changes a parameter.
  LogIn();
  Reply("/d.php?", "package bytes");
  const std::string names[] = {
      "a&b=c?d#e%f+g h;i,j\"k\\l'", "line\r\nX-Injected: yes", "caf\xC3\xA9 \xFF\xFE%00%2F%zz", std::string(5000, '&'),
  };
  size_t results = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    ASSERT_TRUE(mService->DownloadFileAsync(name.c_str(), (msRoot + "/User/q").c_str(), 0, ("id " + name).c_str()));
    ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, ++results));
    const std::string line = Request("/d.php?").first;
    const auto pairs = ReadQuery(line);
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"exchange", "transactionId", "gameVersion", "appVersion", "lkey",
                                              "encryptedLoginInfo", "action", "fileName", "asset_type", "asset_id"}));
    ASSERT_EQ(pairs.size(), 10u);
    EXPECT_EQ(pairs[2].second, "1.0.0,2.1.3");
    EXPECT_EQ(pairs[7].second, name);
    EXPECT_EQ(pairs[9].second, "id " + name);
  }
}

// A download whose answer ends before its body does is a failed download:
// nothing at the destination, and the result tells of the failure.
TEST_F(WebTransfers, DownloadsThatEndEarlySaveNothing) {
  LogIn();
  const std::string status = "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n";
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + status + "\r\nonly twenty bytes..."},
      {"chunks without the last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + status +
                                      "\r\n5\r\nhello\r\n10\r\nshort"},
      // Large enough to be kept in a file while it arrives.
      {"a large body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n" + status + "\r\n" +
                                     std::string(60000, 'x')},
  };
  mbCloseAfterReply = true;
  size_t results = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(mRepliesLock);
      mRawReplies["/d.php?"] = c.reply;
    }
    const std::string destination = msRoot + "/User/early.package";
    ASSERT_TRUE(mService->DownloadFileAsync("early.package", destination.c_str(), 0, ""));
    ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, ++results));
    EXPECT_NE(LastResult(kMsgWebDownloadResult), 0u);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(destination + ".part"));
  }
}

TEST_F(WebTransfers, FilesExistReplies) {
  LogIn();
  EXPECT_FALSE(mService->CheckIfFilesExistOnServerAsync({}, 0, false));
  EXPECT_FALSE(mService->CheckIfFilesExistOnServerAsync({"a"}, 3, false));
  EXPECT_EQ(mService->GetLastErrorCode(), 17u);
  const struct {
    const char* reply;
    bool list;
    std::vector<bool> flags;
    uint32 error;
  } cases[] = {
      {"1,0,1", true, {true, false, true}, 0},
      {"1", true, {true, false, false}, 0},
      {"00,0,1", true, {true, false, true}, 0},  // only the text "0" means absent
      {"1,0,1,1", false, {}, 13},
      {"", false, {}, 13},  // an empty answer is a failed check, told like any other
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Reply("/c.php?", c.reply);
    ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync({"one.package", "two.package", "three"}, 1, false));
    ASSERT_TRUE(WaitExists(++expected));
    const auto& r = mExists.results.back();
    EXPECT_EQ(r.list, c.list);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.error, c.error);
  }
  const auto [line, body] = Request("/c.php?");
  EXPECT_EQ(line.rfind("POST /c.php?exchange=qels2&", 0), 0u) << line;
  EXPECT_NE(line.find("&asset_type=lot&action=fileExists HTTP/1.1"), std::string::npos) << line;
  EXPECT_NE(body.find("name=\"fileName[]\"\r\n\r\none.package\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"fileName[]\"\r\n\r\nthree\r\n"), std::string::npos) << body;
  // By CRC, for stories.
  Reply("/c.php?", "0");
  ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync({"x"}, 2, true));
  ASSERT_TRUE(WaitExists(++expected));
  EXPECT_NE(Request("/c.php?").first.find("&asset_type=story&action=fileCRCExists HTTP/1.1"), std::string::npos);
  EXPECT_EQ(mExists.results.back().flags, std::vector<bool>{false});
  // A failed transfer (no such script on the server) still tells the
  // receiver, without a list.
  {
    std::lock_guard<std::mutex> hold(mRepliesLock);
    mReplies.erase("/c.php?");
  }
  ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync({"x"}, 0, false));
  ASSERT_TRUE(WaitExists(++expected));
  EXPECT_FALSE(mExists.results.back().list);
  EXPECT_NE(mExists.results.back().error, 0u);
}

TEST(WebUploadMetadata, RewrittenBeforeTheKindsClosingTag) {
  cKVWebService* service = new cKVWebService;
  service->AddRef();
  const std::string block =
      "<teleport>\r\n<transactionid></transactionid>\r\n<version>1</version>\r\n"
      "<description><![CDATA[nice]]></description>\r\n"
      "<ProductDependency><Product>Qels2</Product></ProductDependency>\r\n</teleport>\r\n";
  const struct {
    uint32 kind;
    const char* metadata;
    bool ok;
    const char* result;
  } cases[] = {
      {0, "<samkv><a/></samkv>", true, "<samkv><a/>"},
      {0, "  <samkv><a/></samkv>\r\n", true, "<samkv><a/>"},  // the line end no longer cuts the tag
      {0, "<samkv><a/></samkv> \t\n\n", true, "<samkv><a/>"},
      {1, "<LotCreator>x</LotCreator>", true, "<LotCreator>x"},
      {2, "<StoryCreator></StoryCreator>\n", true, "<StoryCreator>"},
      {0, "<samkv><a/></samkv>trailing", false, ""},
      {1, "<samkv></samkv>", false, ""},
      {3, "<samkv></samkv>", false, ""},
      {0, "", false, ""},
  };
  const char* tags[3] = {"</samkv>", "</LotCreator>", "</StoryCreator>"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    std::string metadata = c.metadata;
    service->SetLastError(0);
    EXPECT_EQ(service->RewriteUploadMetadata(c.kind, metadata, "nice"), c.ok);
    if (c.ok) {
      EXPECT_EQ(metadata, std::string(c.result) + block + tags[c.kind] + "\r\n");
    } else {
      EXPECT_EQ(metadata, c.metadata);
      EXPECT_EQ(service->GetLastErrorCode(), 14u);
    }
  }
  // A description cannot end the CDATA section early.
  std::string metadata = "<samkv></samkv>";
  ASSERT_TRUE(service->RewriteUploadMetadata(0, metadata, "a]]>b<c>"));
  EXPECT_NE(metadata.find("<description><![CDATA[a]]]]><![CDATA[>b<c>]]></description>"), std::string::npos)
      << metadata;
  // Line ends, tabs and any text beyond ASCII go as typed; a control
  // character no XML document may hold (nor a reader of the description on
  // the exchange take) is refused.
  const struct {
    std::string description;
    bool ok;
  } descriptions[] = {
      {"two\r\nlines\tand caf\xC3\xA9 & <more>", true},
      {"form\x0c" "feed", false},
      {"vertical\x0btab", false},
      {"escape\x1b[0m", false},
      {"bell\x07", false},
  };
  for (const auto& d : descriptions) {
    SCOPED_TRACE(d.description);
    std::string text = "<samkv></samkv>";
    service->SetLastError(0);
    EXPECT_EQ(service->RewriteUploadMetadata(0, text, d.description), d.ok);
    if (d.ok) {
      EXPECT_NE(text.find("<description><![CDATA[" + d.description + "]]></description>"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "<samkv></samkv>");
      EXPECT_EQ(service->GetLastErrorCode(), 14u);
    }
  }
  service->Release();
}

TEST_F(WebTransfers, UploadsSendTheRewrittenMetadataAndTheFiles) {
  LogIn();
  Reply("/u.php?", "uploaded");
  const std::string meta = Write("meta.xml", "<samkv>\r\n<name>Rug</name>\r\n</samkv>\r\n");
  const std::string first = Write("floor.package", std::string("PK\0\1binary", 10));
  const std::string second = Write("thumb.png", "png");

  const uint32 job = mService->UploadAssetAsync(0, {first, second}, meta.c_str(), "my rug");
  ASSERT_NE(job, 0u);
  ASSERT_TRUE(WaitResults(kMsgWebUploadResult, 1));
  EXPECT_EQ(LastResult(kMsgWebUploadResult), 0u);
  auto [line, body] = Request("/u.php?");
  EXPECT_EQ(line.rfind("POST /u.php?exchange=qels2&", 0), 0u);
  EXPECT_NE(line.find("&asset_type=qel HTTP/1.1"), std::string::npos) << line;
  EXPECT_NE(body.find("name=\"metaFile\"; filename=\"metaFile.xml\"\r\nContent-Type: text/xml\r\n\r\n"
                      "<samkv>\r\n<name>Rug</name>\r\n<teleport>\r\n<transactionid>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<description><![CDATA[my rug]]></description>\r\n"), std::string::npos);
  EXPECT_NE(body.find("</teleport>\r\n</samkv>\r\n\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"uploadFile[0]\"; filename=\"floor.package\"\r\nContent-Type: application/octet-stream"
                      "\r\n\r\n" +
                      std::string("PK\0\1binary", 10) + "\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("name=\"uploadFile[1]\"; filename=\"thumb.png\""), std::string::npos);

  // An empty file list sends the metadata alone.
  ASSERT_NE(mService->UploadAssetAsync(0, {}, meta.c_str(), ""), 0u);
  ASSERT_TRUE(WaitResults(kMsgWebUploadResult, 2));
  body = Request("/u.php?").second;
  EXPECT_NE(body.find("name=\"metaFile\""), std::string::npos);
  EXPECT_EQ(body.find("uploadFile["), std::string::npos);

  // Refusals send nothing at all.
  const std::string quoted = Write("bad\"name.png", "x");
  const std::string lines = Write("bad\r\nContent-Type: text/html\r\n.png", "x");  // a name adding header lines
  const std::string unfinished = Write("unfinished.xml", "<samkv><name>Rug</name>");
  // Data holding the body's delimiter would end its part there and add parts
  // of its own (here a second file the user never chose).
  const std::string injected = "\r\n--" + std::string(kKVWebBoundary) +
                               "\r\nContent-Disposition: form-data; name=\"uploadFile[7]\"; filename=\"x\"\r\n\r\nx";
  const std::string forged = Write("forged.package", "PK" + injected);
  const std::string forgedMeta = Write("forged.xml", "<samkv>" + injected + "</samkv>");
  const size_t before = RequestCount();
  const struct {
    uint32 kind;
    std::vector<std::string> files;
    std::string meta;
    std::string description;
  } refused[] = {
      {0, {first, msRoot + "/Files/missing.png"}, meta, ""},
      {0, {quoted}, meta, ""},
      {0, {lines}, meta, ""},
      {0, {first}, msRoot + "/Files/missing.xml", ""},
      {0, {first}, unfinished, ""},
      {5, {first}, meta, ""},
      {0, {first, forged}, meta, ""},
      {0, {first}, forgedMeta, ""},
      {0, {first}, meta, "nice" + injected},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(mService->UploadAssetAsync(r.kind, r.files, r.meta.c_str(), r.description.c_str()), 0u);
    EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  }
  // The same for the names of a files-exist check and for login data.
  EXPECT_FALSE(mService->CheckIfFilesExistOnServerAsync({"a.package", "b" + injected}, 0, false));
  EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  EXPECT_FALSE(mService->SetLoginInfo("name", ("pw" + injected).c_str()));
  EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RequestCount(), before);
}

namespace {

// The file name of a part as a server reads it (RFC 7578 with the
// quoted-string of RFC 7230): false when the header holds none that ends
// before its line does.
bool ReadPartFileName(const std::string& body, const std::string& part, std::string& name) {
  const std::string start = "name=\"" + part + "\"; filename=\"";
  size_t i = body.find(start);
  if (i == std::string::npos) return false;
  auto text = [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); };
  name.clear();
  for (i += start.size(); i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '"') return body.compare(i + 1, 2, "\r\n") == 0;
    if (c == '\\' && i + 1 < body.size()) ++i;  // a quoted pair: the next character as it is
    if (!text(static_cast<unsigned char>(body[i]))) return false;
    name.push_back(body[i]);
  }
  return false;
}

}  // namespace

TEST_F(WebTransfers, UploadFileNamesReadBackAsTheyAre) {
  // A part's file name stands in a quoted string: what the server reads
  // there is the file's name, or nothing is sent.
  LogIn();
  Reply("/u.php?", "uploaded");
  const std::string meta = Write("meta.xml", "<samkv></samkv>");
  size_t results = 0;
  for (const std::string& name : {std::string("caf\xC3\xA9 a;b=c, 'd' (1).png"), std::string("\xFF\xFEodd.png")}) {
    SCOPED_TRACE(name);
    ASSERT_NE(mService->UploadAssetAsync(0, {Write(name, "x")}, meta.c_str(), ""), 0u);
    ASSERT_TRUE(WaitResults(kMsgWebUploadResult, ++results));
    std::string read;
    ASSERT_TRUE(ReadPartFileName(Request("/u.php?").second, "uploadFile[0]", read));
    EXPECT_EQ(read, name);
  }
  // A backslash would escape the character after it (the closing quote of
  // "thumb\"); control characters have no place in a header.
  const size_t before = RequestCount();
  for (const std::string& name : {std::string("thumb\\"), std::string("back\\slash.png"), std::string("esc\x1b.png"),
                                 std::string("del\x7f.png"), std::string("vt\x0b.png")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mService->UploadAssetAsync(0, {Write(name, "x")}, meta.c_str(), ""), 0u);
    EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RequestCount(), before);
}

TEST_F(WebTransfers, PatchCheckPostsTheReplyText) {
  LogIn();
  Reply("/p.php?", "patch 1.2 at /x");
  ASSERT_TRUE(mService->CheckForPatchAsync());
  ASSERT_TRUE(WaitResults(kMsgPatchCheck, 1));
  EXPECT_EQ(mResults.mObjects.back(), "patch 1.2 at /x");
  const auto [line, body] = Request("/p.php?");
  EXPECT_EQ(line.rfind("POST /p.php?exchange=qels2&", 0), 0u) << line;
  size_t at = 0;
  for (const char* part : {"name=\"AppVersion\"\r\n\r\n3.2.1.0\r\n", "name=\"GameVersion\"\r\n\r\n1.0.0,2.1.3\r\n",
                           "name=\"LanguageId\"\r\n\r\n1\r\n", "name=\"SKU\"\r\n\r\neu\r\n"}) {
    const size_t found = body.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << body;
    at = found;
  }
  // Without the common system nothing is asked.
  mFramework.UnregisterService(mCommon);
  const size_t before = RequestCount();
  EXPECT_FALSE(mService->CheckForPatchAsync());
  EXPECT_EQ(RequestCount(), before);
  // A value holding the body's delimiter (a region read from the machine's
  // settings) would add a part of its own: nothing is asked either.
  class cForgedRegion final : public jqrestest::CommonSystemStub {
   public:
    cForgedRegion() : CommonSystemStub(0) {}
    bool GetRegion(cIJQString& out) override {
      const std::string text = "eu\r\n--" + std::string(kKVWebBoundary) +
                               "\r\nContent-Disposition: form-data; name=\"LanguageId\"\r\n\r\n99";
      out.AssignCString(text.c_str());
      return true;
    }
  };
  cJQRefPtr<cForgedRegion> forged(new cForgedRegion);
  mFramework.RegisterService(forged.get());
  EXPECT_FALSE(mService->CheckForPatchAsync());
  EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  const std::vector<uint32> states = mService->GetPendingStates();
  EXPECT_EQ(std::count(states.begin(), states.end(), uint32(kPatchCheck)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RequestCount(), before);
  mFramework.UnregisterService(forged.get());
  mFramework.RegisterService(mCommon);
}

TEST_F(WebTransfers, TheSessionAndTheTokenTravelOnlyOverTls) {
  // Every request that carries the session key and the login token goes to
  // the HTTPS base; only the album keywords, which carry neither, may go in
  // the clear.
  LogIn();
  Reply("/d.php?", "package bytes");
  Reply("/c.php?", "1");
  Reply("/u.php?", "uploaded");
  Reply("/p.php?", "no patch");
  Reply("/a.php?", "keywords");
  const std::string meta = Write("meta.xml", "<samkv></samkv>");
  ASSERT_TRUE(mService->DownloadFileAsync("a.package", (msRoot + "/User/a").c_str(), 0, ""));
  ASSERT_TRUE(mService->DownloadSpecAsync("7", (msRoot + "/User/b").c_str(), 0));
  ASSERT_TRUE(mService->CheckIfFilesExistOnServerAsync({"a.package"}, 0, false));
  ASSERT_NE(mService->UploadAssetAsync(0, {}, meta.c_str(), ""), 0u);
  ASSERT_TRUE(mService->CheckForPatchAsync());
  ASSERT_NE(mService->GetAlbumKeywordsAsync((msRoot + "/User/k").c_str()), 0u);
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 2));
  ASSERT_TRUE(WaitExists(1));
  ASSERT_TRUE(WaitResults(kMsgWebUploadResult, 1));
  ASSERT_TRUE(WaitResults(kMsgPatchCheck, 1));
  ASSERT_TRUE(WaitResults(kMsgWebAlbumKeywordsResult, 1));
  size_t withSession = 0;
  for (const std::string& head : mServer->Heads()) withSession += head.find("&lkey=SESSION1&") != std::string::npos;
  EXPECT_EQ(withSession, 5u);
  for (const std::string& head : mServer->PlainHeads()) {
    EXPECT_EQ(head.find("SESSION1"), std::string::npos) << head;
    EXPECT_EQ(head.find("TOKEN1"), std::string::npos) << head;
  }
  ASSERT_EQ(mServer->PlainHeads().size(), 1u);
  EXPECT_EQ(mServer->PlainHeads()[0].rfind("GET /a.php?", 0), 0u);
}

// The session key a reply's status header names replaces the one held only
// when the reply came over TLS: anyone answering the album keywords in the
// clear could otherwise hand the user a session of his own choosing.
TEST_F(WebTransfers, OnlyRepliesOverTlsRenewTheSession) {
  LogIn();
  const std::string status = "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n";
  {
    std::lock_guard<std::mutex> hold(mRepliesLock);
    mRawReplies["/a.php?"] = Answer("200 OK", "keywords", status + "X-TolvarSession: FORGED\r\n");
    mRawReplies["/d.php?"] = Answer("200 OK", "package bytes", status + "X-TolvarSession: SESSION9\r\n");
  }
  ASSERT_NE(mService->GetAlbumKeywordsAsync((msRoot + "/User/k").c_str()), 0u);
  ASSERT_TRUE(WaitResults(kMsgWebAlbumKeywordsResult, 1));
  EXPECT_EQ(LastResult(kMsgWebAlbumKeywordsResult), 0u);
  EXPECT_EQ(Read(msRoot + "/User/k"), "keywords");
  EXPECT_EQ(mService->GetSessionId(), "SESSION1");
  // The exchange's own renewal, over TLS, is taken.
  ASSERT_TRUE(mService->DownloadFileAsync("a.package", (msRoot + "/User/a").c_str(), 0, ""));
  ASSERT_TRUE(WaitResults(kMsgWebDownloadResult, 1));
  EXPECT_EQ(mService->GetSessionId(), "SESSION9");
}

TEST_F(WebTransfers, AutoPatchCommand) {
  cJQRefPtr<cKVCheatSystem> cheats(new cKVCheatSystem());
  ASSERT_TRUE(mFramework.RegisterService(cheats.get()));
  cheats->Start();
  MakeService();
  ASSERT_TRUE(cheats->Parser().CommandExists("autoPatch"));
  auto value = [&] {
    AnyBoolean on(false);
    return mProperties->CopyValue("checkForPatch", on) ? (on.Get() ? 1 : 0) : -1;
  };
  EXPECT_EQ(value(), -1);
  EXPECT_TRUE(cheats->RunCheat("autoPatch -on"));
  EXPECT_EQ(value(), 1);
  EXPECT_TRUE(cheats->RunCheat("autoPatch -off"));
  EXPECT_EQ(value(), 0);
  // No switch: the script error, nothing stored.
  cIJQCommandParserCommand* command = cheats->Parser().FindCommand("autoPatch", 9);
  ASSERT_NE(command, nullptr);
  cJQCommandArguments arguments;
  arguments.Parse("autoPatch", true, false);
  std::string error;
  try {
    command->Execute(arguments);
  } catch (const nJQCommandParser::cError& e) {
    error = e.GetText();
  }
  EXPECT_EQ(error, "options: -on|-off\n");
  EXPECT_EQ(value(), 0);
  EXPECT_STREQ(command->GetHelp(0),
               "[-on|-off] enable or disable checking for available patches via content browser\n");
  // The service's stop takes the command away.
  mService->Shutdown();
  EXPECT_FALSE(cheats->Parser().CommandExists("autoPatch"));
  cheats->Stop();
  mFramework.UnregisterService(cheats.get());
}

}  // namespace nWebServiceTest
