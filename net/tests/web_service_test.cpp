// The exchange web service against an exchange test server made by the test
// (the HTTPS test server with the test authority): the settings file, the
// login by password and by token, the session run's single result message,
// errors of unset addresses and failed checks, and where the token is kept.
#include "net/tests/support/WebServiceFixture.h"
#include "ui/tests/ui_test_support.h"

namespace nWebServiceTest {

namespace {

// The test window manager as the framework's window-manager service: it
// keeps the window messages posted to the service's target.
class cWinMgrService final : public cJQSystemService {
 public:
  cWinMgrService() : cJQSystemService(kServiceIdWinMgr, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinMgr) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQWinMgr*>(&mgr);
    return true;
  }
  nUITest::cTestWinMgr mgr;
};

}  // namespace

TEST_F(WebService, FirstLoginEndToEnd) {
  std::string token;
  MakeService(&token);
  EXPECT_EQ(mService->GetScriptPath(0).StdString(), "");
  EXPECT_EQ(mService->GetLastErrorCode(), 18u);
  EXPECT_FALSE(mService->SetLoginInfo("", "pw"));
  EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
  mService->SetAutoLogin(true);  // "Remember me"
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_EQ(Count(kMsgWebSettingsFile), 1u);
  EXPECT_EQ(mService->GetSessionId(), "SESSION1");
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  EXPECT_EQ(token, "TOKEN1");  // in the secret store ...
  EXPECT_FALSE(mProperties->HasValue("autoLoginInfo"));  // ... never in the property
  EXPECT_TRUE(mService->IsSessionEstablished());
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
  // The settings file was read and deleted; the paths stay known.
  EXPECT_FALSE(std::filesystem::exists(msRoot + "/User/KVWebService.ini"));
  EXPECT_EQ(mService->GetScriptPath(6).StdString(), "/ObtainLkey.php");
  EXPECT_EQ(mService->GetScriptPath(9).StdString(), "");
  EXPECT_EQ(mService->GetLastErrorCode(), 17u);
  // The login went to the HTTPS base with one transaction id, by POST.
  auto heads = mServer->Heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1].rfind("POST /ObtainLkey.php?exchange=qels2&transactionId=" + mService->GetTransactionId() + "&",
                           0),
            0u)
      << heads[1];
  EXPECT_EQ(heads[1].find("password"), std::string::npos);  // only in the body
  // The installed game versions and the program's version, escaped.
  EXPECT_NE(heads[1].find("&gameVersion=1.0.0%2C2.1.3&appVersion=3.2.1.0&login=true"), std::string::npos) << heads[1];
  // A second run finds the session: nothing is started or posted.
  EXPECT_FALSE(mService->CreateSessionAsync());
  mMessages->ProcessQueued(0);
  EXPECT_EQ(Count(kMsgWebSessionResult), 1u);
}

TEST_F(WebService, TokenLoginAndItsRefusal) {
  std::string token = "TOKEN1";
  SetAcceptedToken("TOKEN1");
  mProperties->SetValue("autoLoginInfo", AnyString("stale token in the clear"));
  mProperties->SetValue("autoLogin", AnyBoolean(true));
  MakeService(&token);
  EXPECT_FALSE(mProperties->HasValue("autoLoginInfo"));  // removed unread
  EXPECT_TRUE(mService->GetAutoLogin());
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_EQ(mService->GetSessionId(), "SESSION2");
  EXPECT_EQ(token, "TOKEN2");
  auto heads = mServer->Heads();
  EXPECT_EQ(heads.back().rfind("GET /ObtainLkey.php?", 0), 0u);
  auto restart = [&] {
    mService->Shutdown();
    mService->Release();
    mService = nullptr;
    MakeService(&token);  // "autoLogin" stays on in the property
  };

  // A "success" that names no token, or no answer at all, is no login, and
  // no refusal either: the stored token stays.
  SetAcceptedToken("TOKEN2");
  size_t results = 1;
  for (const auto& [reply, error] : {std::pair<const char*, uint32>{"0,x,SESSION3,", 13}, {"", 18}}) {
    SCOPED_TRACE(reply);
    SetTokenReply(reply);
    restart();
    ASSERT_TRUE(mService->CreateSessionAsync());
    ASSERT_TRUE(WaitResults(kMsgWebSessionResult, ++results));
    EXPECT_EQ(LastResult(kMsgWebSessionResult), error);
    EXPECT_EQ(token, "TOKEN2");
    EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN2");
    EXPECT_FALSE(mService->IsSessionEstablished());
  }

  // A refused token is removed.
  SetAcceptedToken("");
  restart();
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN2");
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, ++results));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 41u);
  EXPECT_EQ(token, "");
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "");
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
}

TEST_F(WebService, TokenFileAcrossRuns) {
  const std::string file = msRoot + "/Config/" + kKVWebTokenFileName;
  mService = new cKVWebService;
  mService->AddRef();
  mService->SetSecretStore(std::make_unique<cKVFileSecretStore>(file));
  mService->SetSettingsAddress(("https://localhost:" + std::to_string(mServer->Port()) + kKVWebSettingsPath).c_str());
  ASSERT_TRUE(mService->Init());
  mService->SetLoginInfo("name", "password");
  mService->SetAutoLogin(true);
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  std::ifstream in(file);
  std::string stored;
  std::getline(in, stored);
  EXPECT_EQ(stored, "TOKEN1");
  EXPECT_FALSE(mProperties->HasValue("autoLoginInfo"));
  mService->Shutdown();
  mService->Release();
  // The next run finds the token; turning auto-login off removes the file.
  mService = new cKVWebService;
  mService->AddRef();
  mService->SetSecretStore(std::make_unique<cKVFileSecretStore>(file));
  ASSERT_TRUE(mService->Init());
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  mService->SetAutoLogin(false);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// "Remember me" across restarts: each start has a fresh property service
// (nothing writes the property files back), so the token file is what the
// next start finds. Ticked, the token is stored and the next start logs in
// with it; not ticked, nothing is stored; unticked later, the file goes.
TEST_F(WebService, RememberMeSurvivesARestart) {
  const std::string file = msRoot + "/Config/" + kKVWebTokenFileName;
  auto start = [&] {
    if (mService) {
      mService->Shutdown();
      mService->Release();
      mService = nullptr;
    }
    mFramework.UnregisterService(mProperties);
    mProperties->Release();
    mProperties = new cJQPropertyService;
    mProperties->AddRef();
    mFramework.RegisterService(mProperties);
    mService = new cKVWebService;
    mService->AddRef();
    mService->SetSecretStore(std::make_unique<cKVFileSecretStore>(file));
    mService->SetSettingsAddress(
        ("https://localhost:" + std::to_string(mServer->Port()) + kKVWebSettingsPath).c_str());
    ASSERT_TRUE(mService->Init());
  };
  auto stored = [&] {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  };
  size_t results = 0;
  auto passwordLogin = [&] {
    ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
    ASSERT_TRUE(mService->CreateSessionAsync());
    ASSERT_TRUE(WaitResults(kMsgWebSessionResult, ++results));
    ASSERT_EQ(LastResult(kMsgWebSessionResult), 0u);
    EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  };

  // Ticked before the login.
  start();
  EXPECT_FALSE(mService->GetAutoLogin());
  mService->SetAutoLogin(true);
  passwordLogin();
  EXPECT_EQ(stored(), "TOKEN1");
  start();
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  EXPECT_FALSE(mService->IsLoginRequired());
  EXPECT_EQ(stored(), "TOKEN1");
  // The token logs in without a password, and its successor is kept.
  SetAcceptedToken("TOKEN1");
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, ++results));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_EQ(mService->GetSessionId(), "SESSION2");
  EXPECT_EQ(mServer->Heads().back().rfind("GET /ObtainLkey.php?", 0), 0u);
  EXPECT_EQ(stored(), "TOKEN2");
  start();
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN2");
  // Unticked: the file goes, and the next start asks for the password.
  mService->SetAutoLogin(false);
  EXPECT_FALSE(std::filesystem::exists(file));
  start();
  EXPECT_FALSE(mService->GetAutoLogin());
  EXPECT_TRUE(mService->IsLoginRequired());

  // Not ticked: the login holds the token for this run only.
  passwordLogin();
  EXPECT_TRUE(mService->IsSessionEstablished());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Ticked after that login: the token held is kept from then on.
  mService->SetAutoLogin(true);
  EXPECT_EQ(stored(), "TOKEN1");
  start();
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
}

TEST_F(WebService, AutoLoginOffClearsTheToken) {
  std::string token = "TOKEN1";
  mProperties->SetValue("autoLogin", AnyBoolean(true));
  MakeService(&token);
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  mService->SetAutoLogin(false);
  EXPECT_FALSE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "");
  EXPECT_EQ(token, "");
}

TEST_F(WebService, UnsetAddressesFailAtOnceWithoutTheNetwork) {
  MakeService(nullptr, false);
  mService->SetLoginInfo("name", "password");
  EXPECT_FALSE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 15u);
  EXPECT_FALSE(mService->CheckConnectionAsync());
  EXPECT_EQ(mService->GetLastErrorCode(), 15u);
  EXPECT_EQ(mServer->Accepted(), 0);
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
}

TEST_F(WebService, ConnectionChecks) {
  MakeService();
  ASSERT_TRUE(mService->CheckConnectionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebConnectionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebConnectionResult), 0u);
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  mService->SetExchangeHost(("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str());
  ASSERT_TRUE(mService->CheckConnectionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebConnectionResult, 2));
  EXPECT_EQ(LastResult(kMsgWebConnectionResult), 5u);
}

TEST_F(WebService, FailedRunsEndInOneResult) {
  // Settings without "PatchCheck": not readable as a whole, the run fails with 14.
  mbNoPatchCheck = true;
  MakeService();
  mService->SetLoginInfo("name", "password");
  EXPECT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 14u);
  EXPECT_EQ(mService->GetScriptPath(4).StdString(), "/d.php");  // the other paths are usable
  EXPECT_EQ(mService->GetScriptPath(8).StdString(), "");

  // A refusal by status header (6099) whose body is no login reply: the
  // login step judges the body, 13.
  mbNoPatchCheck = false;
  mbMaintenance = true;
  mService->Shutdown();
  mService->Release();
  mService = nullptr;
  MakeService();
  mService->SetLoginInfo("name", "password");
  EXPECT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 2));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 13u);
  // The message names the code as received and the transaction id.
  mService->SetLastError(103);
  EXPECT_EQ(mService->GetLastErrorCode(), 41u);
  std::string message = mService->GetLastErrorMsg().StdString();
  EXPECT_NE(message.find(" 103\n"), std::string::npos) << message;
  EXPECT_EQ(message.substr(message.size() - mService->GetTransactionId().size()), mService->GetTransactionId());
  EXPECT_EQ(Count(kMsgWebSessionResult), 2u);
}

// The login reply's body decides the login. A session taken from it is
// reported as a success, whatever the reply's status headers said before:
// a result of failure would leave the user logged in, told otherwise, and
// with every further login attempt refused as the session exists.
TEST_F(WebService, ALoginTakenFromTheBodyIsReportedAsSuccess) {
  mbLoginWithoutStatus = true;
  MakeService();
  ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_TRUE(mService->IsSessionEstablished());
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_EQ(mService->GetLastErrorCode(), 0u);
}

TEST_F(WebService, CancelDuringLoginPostsNoResult) {
  mbStallLogin = true;
  MakeService();
  mService->SetLoginInfo("name", "password");
  EXPECT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return mbLoginSeen.load(); }));
  EXPECT_TRUE(mService->IsTransportInProgress());
  EXPECT_TRUE(mService->CancelCurrentJob());
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 10; ++i) mMessages->ProcessQueued(0);
  EXPECT_EQ(Count(kMsgWebSessionResult), 0u);
  // The cancelled job is no transfer under way, and the service is idle
  // again for the next run.
  EXPECT_FALSE(mService->IsTransportInProgress());
  mbStallLogin = false;
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_FALSE(mService->IsTransportInProgress());
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
}

// Requests queued behind a waiting login when the service shuts down: none
// of them runs or reports afterwards, and none reads as under way.
TEST_F(WebService, ShutdownWithQueuedRequestsEndsThemAll) {
  mbStallLogin = true;
  MakeService();
  mService->SetLoginInfo("name", "password");
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return mbLoginSeen.load(); }));
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(mService->GetAlbumKeywordsAsync((msRoot + "/User/keywords" + std::to_string(i)).c_str()), 0u);
  mMessages->ProcessQueued(0);
  mResults.mMessages.clear();  // the settings file's
  ASSERT_TRUE(mService->Shutdown());
  EXPECT_FALSE(mService->IsTransportInProgress());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 10; ++i) mMessages->ProcessQueued(0);
  EXPECT_TRUE(mResults.mMessages.empty());
  for (const auto& entry : std::filesystem::directory_iterator(msRoot + "/User"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(WebService, SessionQueryNeedsTheCommonSystem) {
  MakeService();
  std::string url = "x";
  mFramework.UnregisterService(mCommon);
  EXPECT_FALSE(mService->AppendSessionData(url, false));
  EXPECT_EQ(url, "x");
  cIJQXMLWriter* writer = JQNewXMLStringWriter();
  writer->AddRef();
  EXPECT_FALSE(mService->WriteClientEnvironmentData(writer));  // stops after "LanguageId"
  mFramework.RegisterService(mCommon);
  EXPECT_TRUE(mService->AppendSessionData(url, false));
  EXPECT_EQ(url, "x?exchange=qels2&transactionId=" + mService->GetTransactionId() +
                     "&gameVersion=1.0.0%2C2.1.3&appVersion=3.2.1.0");
  writer->Release();

  writer = JQNewXMLStringWriter();
  writer->AddRef();
  ASSERT_TRUE(mService->WriteClientEnvironmentData(writer));
  cIJQXMLStringBuffer* buffer = nullptr;
  ASSERT_TRUE(writer->QueryInterface(kIIDJQXMLStringBuffer, reinterpret_cast<void**>(&buffer)));
  std::string xml = buffer->GetText();
  buffer->Release();
  writer->Release();
  std::string compact;
  for (char c : xml)
    if (c != '\n' && c != ' ' && c != '\r') compact.push_back(c);
  EXPECT_NE(compact.find("<ClientEnvironment><AppVersion>3.2.1.0</AppVersion><LanguageCode>"), std::string::npos)
      << xml;
  EXPECT_NE(compact.find("</LanguageId><SKU>eu</SKU><GameVersion>1.0.0,2.1.3</GameVersion></ClientEnvironment>"),
            std::string::npos)
      << xml;
}

// Job outcomes of each kind handed to the service as the HTTP worker hands
// them: the result message, its words and object, and the saved body.
class WebServiceOutcomes : public WebService {
 protected:
  bool Deliver(uint32 kind, sint32 status, const std::string& body, const std::string& destination,
               bool statusHeaders = true, bool bodyInFile = false, const std::string& head = "") {
    auto* response = new cWKHTTPRequest;
    response->AddRef();
    if (!head.empty()) {
      response->ParseHead(head);
    } else if (statusHeaders) {
      response->AddHeader("X-TolvarStatusCode", "0");
      response->AddHeader("X-TolvarStatusMessage", "ok");
    }
    response->mBody = body;
    if (bodyInFile) {
      EXPECT_TRUE(response->MoveBodyToFile());
    }
    cWKHTTPJob job;
    job.mnId = 77;
    job.mnStatus = status;
    job.mpResponse = response;
    job.mnBodyBytesReceived = static_cast<uint32>(body.size());
    job.mnBodyBytesSent = static_cast<uint32>(body.size());
    job.mpContext = new cKVWebJobInfo{kind, destination};
    cJQMessage* message = JQNewMessage();
    message->AddRef();
    message->SetType(kMsgHttpJobDone);
    message->SetData2(reinterpret_cast<JQMessageWord>(&job));
    bool result = mService->DoMessage(message);
    message->Release();
    response->Release();
    mMessages->ProcessQueued(0);
    return result;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(WebServiceOutcomes, SuccessPostsEachKindsMessage) {
  MakeService();
  const std::string user = msRoot + "/User/";
  struct sCase {
    uint32 kind;
    uint32 message;
    bool inFile;
    const char* object;
  };
  for (const sCase& c : {sCase{kMsgPatchCheck, kMsgPatchCheck, true, "patch 7"},
                         sCase{kMsgAlbumKeywords, kMsgWebAlbumKeywordsResult, false, "<none>"},
                         sCase{kMsgHandleDownload, kMsgWebDownloadResult, true, "<none>"},
                         sCase{kMsgHandleUpload, kMsgWebUploadResult, false, "<none>"}}) {
    SCOPED_TRACE(c.kind);
    mResults.mMessages.clear();
    mResults.mObjects.clear();
    std::string destination = user + "saved" + std::to_string(c.kind);
    EXPECT_TRUE(Deliver(c.kind, kJobSucceeded, "patch 7", destination, true, c.inFile));
    ASSERT_EQ(mResults.mMessages.size(), 1u);
    EXPECT_EQ(mResults.mMessages[0], std::make_pair(c.message, 0u));
    EXPECT_EQ(mResults.mObjects[0], c.object);
    bool saves = c.kind == kMsgAlbumKeywords || c.kind == kMsgHandleDownload;
    EXPECT_EQ(std::filesystem::exists(destination), saves);
    if (saves) {
      EXPECT_EQ(Read(destination), "patch 7");
    }
    EXPECT_FALSE(std::filesystem::exists(destination + ".part"));
  }
  // The login posts nothing itself.
  mResults.mMessages.clear();
  EXPECT_TRUE(Deliver(kMsgWebLogin, kJobSucceeded, "0,x,S,T", ""));
  EXPECT_TRUE(mResults.mMessages.empty());
}

TEST_F(WebServiceOutcomes, FailuresPostTheirMessagesWithTheStatus) {
  MakeService();
  struct sCase {
    uint32 kind;
    uint32 message;  // 0: nothing posted
  };
  for (const sCase& c : {sCase{kMsgPatchCheck, kMsgPatchCheck}, sCase{kMsgAlbumKeywords, kMsgWebAlbumKeywordsResult},
                         sCase{kMsgHandleDownload, kMsgWebDownloadResult}, sCase{kMsgHandleUpload, kMsgWebUploadResult},
                         sCase{kMsgWebSettingsFile, 0}, sCase{kMsgWebLogin, 0}}) {
    SCOPED_TRACE(c.kind);
    mResults.mMessages.clear();
    mResults.mObjects.clear();
    mService->SetLastError(0);
    EXPECT_FALSE(Deliver(c.kind, 6, "", msRoot + "/User/never"));  // a time-out
    EXPECT_EQ(mService->GetLastErrorCode(), 6u);
    if (c.message == 0) {
      EXPECT_TRUE(mResults.mMessages.empty());
    } else {
      ASSERT_EQ(mResults.mMessages.size(), 1u);
      EXPECT_EQ(mResults.mMessages[0], std::make_pair(c.message, 6u));
      EXPECT_EQ(mResults.mObjects[0], "<none>");
    }
    EXPECT_FALSE(std::filesystem::exists(msRoot + "/User/never"));
  }
  // A reply refused by its status headers: the transfer worked, the kind's
  // failure message carries the header's error.
  mResults.mMessages.clear();
  EXPECT_FALSE(Deliver(kMsgHandleDownload, kJobSucceeded, "x", msRoot + "/User/never", false));
  ASSERT_EQ(mResults.mMessages.size(), 1u);
  EXPECT_EQ(mResults.mMessages[0], std::make_pair(kMsgWebDownloadResult, 13u));
  // A queued job that then fails on the way reports its own status, not the
  // refusal of the job before it.
  mResults.mMessages.clear();
  EXPECT_FALSE(Deliver(kMsgHandleUpload, 6, "", ""));
  ASSERT_EQ(mResults.mMessages.size(), 1u);
  EXPECT_EQ(mResults.mMessages[0], std::make_pair(kMsgWebUploadResult, 6u));
}

// What the message target (the exchange's dialog) is told of each job: a
// status of 0 there means a finished job, so a reply refused by its status
// headers and a download that could not be saved must not read as 0.
TEST_F(WebServiceOutcomes, TheTargetHearsOfFailuresAsFailures) {
  MakeService();
  cJQRefPtr<cWinMgrService> windows(new cWinMgrService);
  ASSERT_TRUE(mFramework.RegisterService(windows.get()));
  cJQRefPtr<cJQWin> target = nUITest::NewWin(&windows->mgr, 1);
  mService->SetMessageTarget(target.get());
  std::filesystem::create_directories(msRoot + "/User/folder");
  const std::string refused = "HTTP/1.1 200 OK\r\nX-TolvarStatusCode: 7\r\nX-TolvarStatusMessage: no\r\n\r\n";
  const struct {
    const char* what;
    uint32 kind;
    std::string destination, head;
    bool done;
    std::string body = "bytes";
  } cases[] = {
      {"download", kMsgHandleDownload, msRoot + "/User/good.bin", "", true},
      {"upload", kMsgHandleUpload, "", "", true},
      {"download refused", kMsgHandleDownload, msRoot + "/User/refused.bin", refused, false},
      {"upload refused", kMsgHandleUpload, "", refused, false},
      {"download not saved", kMsgHandleDownload, msRoot + "/User/folder", "", false},
      {"empty download", kMsgHandleDownload, msRoot + "/User/empty.bin", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    windows->mgr.posted.clear();
    mResults.mMessages.clear();
    EXPECT_EQ(Deliver(c.kind, kJobSucceeded, c.body, c.destination, true, false, c.head), c.done);
    // Exactly one result message for the caller as well.
    ASSERT_EQ(mResults.mMessages.size(), 1u);
    EXPECT_EQ(mResults.mMessages[0].second == 0, c.done);
    ASSERT_EQ(windows->mgr.posted.size(), 1u);
    const cJQWinMessage& m = windows->mgr.posted[0].message;
    EXPECT_EQ(windows->mgr.posted[0].window, target.get());
    EXPECT_EQ(m.type, kMsgHttpJobDone);
    EXPECT_EQ(m.p1 == 0, c.done);
  }
  mService->SetMessageTarget(nullptr);
  mFramework.UnregisterService(windows.get());
}

// The status headers as a server or a proxy may send them: names in other
// letter cases are the same headers; a status value that is no code is a
// refusal whose result says so (never the index of success).
TEST_F(WebServiceOutcomes, StatusHeadersInAnyCaseAndMalformedCodes) {
  MakeService();
  const struct {
    const char* head;
    bool ok;
    uint32 error;
  } cases[] = {
      {"x-tolvarstatuscode: 0\r\nx-tolvarstatusmessage: ok\r\n", true, 0},
      {"X-TOLVARSTATUSCODE: 0 \r\nX-TolvarStatusMessage: ok\r\n", true, 0},
      {"X-TolvarStatusCode: 7\r\nX-TolvarStatusMessage: no\r\n", false, 7},
      {"X-TolvarStatusCode: abc\r\nX-TolvarStatusMessage: no\r\n", false, 13},
      {"X-TolvarStatusCode: -\r\nX-TolvarStatusMessage: no\r\n", false, 13},
      {"X-TolvarStatusCode: 00\r\nX-TolvarStatusMessage: no\r\n", false, 13},
      {"X-TolvarStatusCode: 6000\r\nX-TolvarStatusMessage: no\r\n", false, 13},
      {"X-TolvarStatusCode: 99999999999\r\nX-TolvarStatusMessage: no\r\n", false, 13},
      {"X-TolvarStatusMessage: no\r\n", false, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    for (const auto& [kind, result] :
         {std::pair{kMsgHandleUpload, kMsgWebUploadResult}, std::pair{kMsgHandleDownload, kMsgWebDownloadResult}}) {
      mResults.mMessages.clear();
      const std::string destination = msRoot + "/User/status.bin";
      std::filesystem::remove(destination);
      EXPECT_EQ(Deliver(kind, kJobSucceeded, "bytes", destination, true, false,
                        std::string("HTTP/1.1 200 OK\r\n") + c.head + "\r\n"),
                c.ok);
      ASSERT_EQ(mResults.mMessages.size(), 1u);
      EXPECT_EQ(mResults.mMessages[0], std::make_pair(result, c.error));
      EXPECT_EQ(std::filesystem::exists(destination), c.ok && kind == kMsgHandleDownload);
    }
  }
}

TEST_F(WebServiceOutcomes, FailedSavesLeaveTheDestinationAlone) {
  MakeService();
  const std::string destination = msRoot + "/User/keep.txt";
  std::ofstream(destination) << "old";
  // A destination that is a folder cannot be replaced: false, the old file
  // beside it untouched, no temporary left.
  std::filesystem::create_directories(msRoot + "/User/folder");
  std::filesystem::create_directories(msRoot + "/User/folder/inner");
  // The result is posted all the same, and tells of the failure.
  for (const auto& [kind, result] : {std::pair{kMsgAlbumKeywords, kMsgWebAlbumKeywordsResult},
                                     std::pair{kMsgHandleDownload, kMsgWebDownloadResult}}) {
    SCOPED_TRACE(kind);
    mResults.mMessages.clear();
    EXPECT_FALSE(Deliver(kind, kJobSucceeded, "new", msRoot + "/User/folder"));
    ASSERT_EQ(mResults.mMessages.size(), 1u);
    EXPECT_EQ(mResults.mMessages[0].first, result);
    EXPECT_NE(mResults.mMessages[0].second, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(msRoot + "/User/folder"));
    EXPECT_FALSE(std::filesystem::exists(msRoot + "/User/folder.part"));
  }
  // An empty destination: 17.
  EXPECT_FALSE(Deliver(kMsgHandleDownload, kJobSucceeded, "new", ""));
  EXPECT_EQ(mService->GetLastErrorCode(), 17u);
  // A good save replaces the old file whole.
  EXPECT_TRUE(Deliver(kMsgHandleDownload, kJobSucceeded, "new", destination));
  EXPECT_EQ(Read(destination), "new");
  // Reading a file whole.
  std::string bytes;
  EXPECT_TRUE(cKVWebService::ReadFileIntoBuffer(destination.c_str(), bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(cKVWebService::ReadFileIntoBuffer((msRoot + "/User/missing").c_str(), bytes));
  EXPECT_EQ(bytes, "");
}

// While a login waits for its reply, other jobs end and other runs are asked
// for: neither may take the login's place in the session run.
TEST_F(WebServiceOutcomes, APendingLoginIsLeftAlone) {
  std::string token = "TOKEN1";
  SetAcceptedToken("TOKEN1");
  mbStallLogin = true;
  mProperties->SetValue("autoLogin", AnyBoolean(true));
  MakeService(&token);
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return mbLoginSeen.load(); }));
  const std::vector<uint32> pending{kUnspecified, kCreateSession, kObtainSessionId1};
  ASSERT_EQ(mService->GetPendingStates(), pending);
  // Transfers of the exchange (done or failed) end meanwhile.
  for (uint32 kind : {kMsgAlbumKeywords, kMsgHandleDownload, kMsgCheckIfFilesExist, kMsgHandleUpload}) {
    SCOPED_TRACE(kind);
    Deliver(kind, kJobSucceeded, "not a login reply", msRoot + "/User/other");
    Deliver(kind, 6, "", msRoot + "/User/other");
  }
  // A second run is refused: nothing is sent.
  const size_t requests = mServer->Heads().size();
  EXPECT_FALSE(mService->CreateSessionAsync());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  mMessages->ProcessQueued(0);
  EXPECT_EQ(mServer->Heads().size(), requests);
  EXPECT_EQ(mService->GetPendingStates(), pending);
  EXPECT_EQ(Count(kMsgWebSessionResult), 0u);
  EXPECT_EQ(token, "TOKEN1");
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  EXPECT_TRUE(mService->CancelCurrentJob());
}

// A connection check asked for while a login waits ends with its own
// result and leaves the login's steps to its own reply; a patch check that
// cannot start leaves no step behind.
TEST_F(WebServiceOutcomes, ChecksDuringALoginLeaveItsStepsAlone) {
  std::string token = "TOKEN1";
  SetAcceptedToken("TOKEN1");
  mbStallLogin = true;
  mProperties->SetValue("autoLogin", AnyBoolean(true));
  MakeService(&token);
  EXPECT_FALSE(mService->CheckForPatchAsync());  // no script paths yet
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{kUnspecified});
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(nTLSTest::cTLSTestServer::WaitFor([&] { return mbLoginSeen.load(); }));
  const std::vector<uint32> pending{kUnspecified, kCreateSession, kObtainSessionId1};
  ASSERT_EQ(mService->GetPendingStates(), pending);
  ASSERT_TRUE(mService->CheckConnectionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebConnectionResult, 1));
  EXPECT_EQ(LastResult(kMsgWebConnectionResult), 0u);
  EXPECT_EQ(mService->GetPendingStates(), pending);
  EXPECT_EQ(Count(kMsgWebSessionResult), 0u);
  // The login's own reply ends the run.
  Deliver(kMsgWebLogin, kJobSucceeded, "0,x,SESSION3,TOKEN3", "");
  EXPECT_EQ(Count(kMsgWebSessionResult), 1u);
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_EQ(mService->GetSessionId(), "SESSION3");
  EXPECT_EQ(token, "TOKEN3");
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{kUnspecified});
  mService->CancelCurrentJob();
}

// A patch check queued before a login ends first: its outcome is its own
// and the login that follows it still makes the session.
TEST_F(WebService, APatchCheckBeforeALoginLeavesTheLoginAlone) {
  MakeService();
  ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
  ASSERT_TRUE(mService->IsSessionEstablished());
  mService->ClearEncryptedLoginInfo();  // signed out: the next run logs in again
  // The test server has no patch route: the check fails at the server.
  ASSERT_TRUE(mService->CheckForPatchAsync());
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 2));
  ASSERT_TRUE(WaitResults(kMsgPatchCheck, 1));
  EXPECT_NE(LastResult(kMsgPatchCheck), 0u);
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 0u);
  EXPECT_TRUE(mService->IsSessionEstablished());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN1");
  EXPECT_EQ(Count(kMsgWebSessionResult), 2u);
  // (The check's mark goes once its result is posted.)
  EXPECT_TRUE(nTLSTest::cTLSTestServer::WaitFor(
      [&] { return mService->GetPendingStates() == std::vector<uint32>{kUnspecified}; }));
}

}  // namespace nWebServiceTest
