// The exchange service's wire form: error indexes and their texts, the
// multipart body and POST header block, login replies, status headers, the
// settings file with its safety rules, transaction ids and query escaping.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "net/exchange/KVWebProtocol.h"
#include "net/http/WKHTTPClient.h"

namespace nWebProtocolTest {

TEST(WebProtocol, ErrorIndexesAndTexts) {
  // Each pair is a code and the index it must map to. A code above 6000 loses that offset first,
  // so 6005 gives 5 and 6042 gives 42. What is left over falls back to 16 if it came with the
  // offset (6043, 6099) and to 17 if it did not (43, 5000). The special codes 102, 103 and 135
  // count only without the offset, which is why 6102 gives 16 and not 40.
  struct {
    uint32 code, index;
  } cases[] = {{0, 0},     {7, 7},      {6005, 5},   {6050, 16},  {5000, 17}, {102, 40}, {103, 41},
               {135, 39},  {42, 42},    {6042, 42},  {6099, 16},  {6102, 16}, {43, 17},  {6043, 16}};
  for (const auto& c : cases) EXPECT_EQ(KVWebErrorIndex(c.code), c.index) << c.code;
  // The entry numbers follow no formula, so a changed table has to be checked pair by pair.
  // Indexes 40 and 41 take their text from the login group, and 41 also from another list, 167.
  struct {
    uint32 index;
    sKVWebTextEntry text;
  } texts[] = {{0, {172, 3, kKVWebTextGroup}},   {2, {172, 18, kKVWebTextGroup}}, {11, {172, 2, kKVWebTextGroup}},
               {12, {172, 13, kKVWebTextGroup}}, {36, {172, 39, kKVWebTextGroup}}, {39, {172, 42, kKVWebTextGroup}},
               {42, {172, 1, kKVWebTextGroup}},  {40, {172, 37, kKVWebTextGroupLogin}},
               {41, {167, 9, kKVWebTextGroupLogin}}};
  for (const auto& t : texts) {
    sKVWebTextEntry e = KVWebErrorText(t.index);
    EXPECT_EQ(e.list, t.text.list) << t.index;
    EXPECT_EQ(e.entry, t.text.entry) << t.index;
    EXPECT_EQ(e.group, t.text.group) << t.index;
  }
}

TEST(WebProtocol, MultipartBodyAndPostHeader) {
  std::string body;
  // The length of 5 counts the quote and the line end inside the value. Both go out unescaped, and
  // the part's own line end follows them. The two null arguments leave out the file name and the
  // Content-Type line.
  KVAddMultiPartFormData(body, "a\"b\r\n", 5, "screenname", nullptr, nullptr);
  KVAddEndingFormSection(body);
  const std::string boundary = kKVWebBoundary;
  EXPECT_EQ(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"screenname\"\r\n\r\na\"b\r\n\r\n--" +
                      boundary + "\r\n");
  std::string file;
  KVAddMultiPartFormData(file, "xyz", 3, "uploadFile[0]", "application/octet-stream", "p.pkg");
  EXPECT_EQ(file, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"uploadFile[0]\"; filename=\"p.pkg\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\nxyz\r\n");
  // The block closes with an empty line, so the body can follow it directly; 123 is the body's
  // length and must match what is sent.
  EXPECT_EQ(KVPostHeaderBlock(123, "en-us", 1),
            "Content-Length: 123\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                "\r\nUser-Agent: Qels2\r\nAccept-Language: en-us\r\nAccept-Language-Id: 1\r\n\r\n");
}

TEST(WebProtocol, LoginReplies) {
  // Success needs code 0 and four or five fields, with neither session nor token empty. A non-zero
  // code is taken even from a reply of one field and sets serverCode. The parser's own errors, 13
  // for a malformed reply and 18 for an empty one, leave serverCode false, so a caller can tell
  // them from the server's. 99999999999 does not fit 32 bits and counts as malformed.
  struct {
    const char* body;
    bool ok;
    uint32 error;
    bool serverCode;
  } cases[] = {
      {"0,x,SESSION,TOKEN", true, 0, false},
      {"0 , x , \"SES SION\" , TOKEN , y", true, 0, false},
      {"0,x,SESSION", false, 13, false},
      {"0,x,SESSION,", false, 13, false},  // a success without a token is no login
      {"0,x,,TOKEN", false, 13, false},
      {"103", false, 103, true},
      {"102,x", false, 102, true},
      {"0", false, 13, false},
      {"0,1,2,3,4,5", false, 13, false},
      {"abc,x,S,T", false, 13, false},
      {"99999999999,x,S,T", false, 13, false},
      {"", false, 18, false},
      // The line end a reply closes with is no part of its last field.
      {"102\r\n", false, 102, true},
      {"0,x,SESSION,TOKEN\n", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    sKVLoginReply reply = KVParseLoginReply(c.body);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.serverCode, c.serverCode);
  }
  // Blanks around a field and its quotes are dropped, but the blank inside the quotes stays. The
  // fifth field is accepted and changes nothing here.
  sKVLoginReply good = KVParseLoginReply("0 , x , \"SES SION\" , TOKEN , y");
  EXPECT_EQ(good.session, "SES SION");
  EXPECT_EQ(good.token, "TOKEN");
  EXPECT_EQ(KVParseLoginReply("0,x,SESSION,TOKEN\r\n").token, "TOKEN");
  // The code of a one-field reply maps like any server code.
  EXPECT_EQ(KVWebErrorIndex(KVParseLoginReply("103").error), 41u);
}

TEST(WebProtocol, StatusHeaders) {
  cWKHTTPRequest r;
  std::string head =
      "HTTP/1.1 200 OK\r\nX-TolvarStatusCode: 5\r\nx-tolvarstatusmessage: ignored\r\nX-TolvarStatusCode: 0\r\n"
      "X-TolvarStatusMessage: fine\r\n\r\n";
  r.ParseHead(head);
  sKVStatusHeaders s = KVReadStatusHeaders(r);
  EXPECT_TRUE(s.hasCode);
  EXPECT_EQ(s.code, "0");  // a later pair wins
  EXPECT_EQ(s.message, "fine");
  EXPECT_FALSE(s.hasSession);
  // Names in any letter case, blanks around the values (as proxies and other
  // servers send them).
  cWKHTTPRequest lower;
  lower.ParseHead(std::string("HTTP/1.1 200 OK\r\nx-tolvarstatuscode: 0 \r\nX-TOLVARSTATUSMESSAGE:\tok\r\n"
                              "x-TolvarSession: S2  \r\n\r\n"));
  // The struct is assigned anew, so the session flag that was false above must now come from this
  // head alone.
  s = KVReadStatusHeaders(lower);
  EXPECT_TRUE(s.hasCode && s.hasMessage && s.hasSession);
  EXPECT_EQ(s.code, "0");
  EXPECT_EQ(s.message, "ok");
  EXPECT_EQ(s.session, "S2");
}

class WebSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/jq_web_XXXXXX";
    msFolder = mkdtemp(pattern);
    msPath = msFolder + "/" + kKVWebSettingsFileName;
  }
  void TearDown() override { std::filesystem::remove_all(msFolder); }
  // Writes a settings file that is valid except for what the arguments spoil: an empty server
  // leaves out its line, skipKey leaves out one script, and badKey gets badValue as its path. A
  // case thus fails for one reason only.
  void Write(const std::string& server, const std::string& skipKey = "", const std::string& badKey = "",
             const std::string& badValue = "") {
    // Truncating drops the lines of the previous call, so one test can write many variants to the
    // same path.
    std::ofstream out(msPath, std::ios::trunc);
    out << "[Paths]\r\n";
    if (!server.empty()) out << "Server=" << server << "\r\n";
    for (const char* key : kKVWebScriptKeys) {
      if (key == skipKey) continue;
      out << key << "=" << (key == badKey ? badValue : "/scripts/" + std::string(key) + ".php") << "\r\n";
    }
  }
  std::string msFolder, msPath;
};

TEST_F(WebSettings, ReadAndRefused) {
  // One struct serves all the reads below, so values left over from an earlier read would show up
  // in the later checks.
  sKVWebSettings settings;
  EXPECT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kMissingFile);
  Write("exchange.example.test:8443/base");
  ASSERT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kComplete);
  EXPECT_EQ(settings.server, "exchange.example.test:8443/base");
  EXPECT_EQ(settings.scripts[6], "/scripts/ObtainLkey.php");
  Write("exchange.example.test", "PatchCheck");
  ASSERT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kMissingKeys);
  // The complete read before this one had filled every script, so the empty text shows that a
  // missing key clears the old value, while the scripts that are present are still read.
  EXPECT_EQ(settings.scripts[8], "");
  EXPECT_EQ(settings.scripts[4], "/scripts/DownloadFile.php");
  Write("");
  EXPECT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kNoServer);

  // Each entry breaks one rule of the form host, optional port, optional base path: a scheme, a
  // user part, a port outside 1 to 65535 or with a letter in it, a blank, a leading dot, a doubled
  // slash or a query.
  const char* badServers[] = {"http://evil.test", "user:pw@evil.test", "evil.test@other.test", "evil.test:0",
                              "evil.test:99999", "evil.test:80x",  "evil test",            ".evil.test",
                              "evil.test//x",    "evil.test/a?b"};
  for (const char* server : badServers) {
    Write(server);
    EXPECT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kUnsafe) << server;
    EXPECT_TRUE(settings.server.empty());
  }
  // A script path must start with a single slash and hold no second one in a row, no blank, no '?'
  // and no '@'.
  const char* badPaths[] = {"scripts/x.php", "//evil.test/x", "/a//b", "http://evil.test/x", "/a b", "/a?x=1",
                            "/a@b"};
  for (const char* path : badPaths) {
    // The server is valid here, so a single bad script is enough to have the whole file refused.
    Write("exchange.example.test", "", "ObtainLkey", path);
    EXPECT_EQ(KVReadWebSettings(msPath.c_str(), settings), eKVWebSettingsRead::kUnsafe) << path;
  }
}

TEST(WebProtocol, TransactionIdsAndEscaping) {
  // Two generators with the same seed are needed, since a second id from the first one would start
  // from a state already used.
  cJQRandom a(42), b(42);
  std::string id = KVMakeTransactionId(a);
  EXPECT_EQ(id, KVMakeTransactionId(b));
  // The digit check below would also pass for an empty id, so this line has to rule that out.
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  // Escaping works on UTF-8 bytes, so the accented letter becomes two escapes, %C3%A9. A blank
  // becomes %20 and not '+', and the marks ~._- stay as they are.
  EXPECT_EQ(KVEscapeQueryValue("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
  EXPECT_EQ(KVEscapeQueryValue(""), "");
}

TEST(WebProtocol, FilesExistReplies) {
  // Only a field that reads exactly "0" means absent, so "00" and an empty field count as present.
  // Names beyond the last field are absent: "1" for three names gives true, false, false. More
  // fields than names, or no names at all, refuses the reply.
  const struct {
    const char* body;
    size_t names;
    bool ok;
    std::vector<bool> present;
  } cases[] = {
      {"1,0,1", 3, true, {true, false, true}},  {"1", 3, true, {true, false, false}},
      {"00,0,1", 3, true, {true, false, true}}, {"1,0,1,1", 3, false, {}},
      {",0", 2, true, {true, false}},           {"0", 0, false, {}},
      {"0,", 2, true, {false, false}},  // a closing ',' begins no field
      // Blanks around a field and the reply's closing line end are no part of
      // it: "0" there still means absent.
      {"1, 0 ,1", 3, true, {true, false, true}},
      {"1,0\r\n", 2, true, {true, false}},
      {"0\t,\t1\n", 2, true, {false, true}},
  };
  for (const auto& c : cases) {
    // The list is new for each case, so a refused reply must leave it empty to match its expected
    // {}.
    std::vector<bool> present;
    EXPECT_EQ(KVParseFilesExistReply(c.body, c.names, present), c.ok) << c.body;
    EXPECT_EQ(present, c.present) << c.body;
  }
}

}  // namespace nWebProtocolTest
