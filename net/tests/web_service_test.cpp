// The exchange web service against an exchange test server made by the test
// (the HTTPS test server with the test authority): the settings file, the
// login by password and by token, the session run's single result message,
// errors of unset addresses and failed checks, and where the token is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "net/exchange/KVWebService.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/HTTPTestServer.h"
#include "persist/KVDataFolders.h"

using namespace nHTTPTest;

namespace nWebServiceTest {

class cFolders final : public cKVDataFolders {
 public:
  explicit cFolders(const std::string& root) : msRoot(root) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
  void Setup() {
    DefineFolder(kDataFolderUserData, 0, (msRoot + "/User/").c_str(), false);
    DefineFolder(kDataFolderHTTPCache, 0, (msRoot + "/Cache/").c_str(), false);
    DefineFolder(kDataFolderResConfig, 0, (msRoot + "/Config/").c_str(), false);
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  std::string msRoot;
};

// Collects the service's posted results.
class cResults : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* message) override {
    mMessages.push_back({message->GetType(), static_cast<uint32>(message->GetData0())});
    return true;
  }
  std::vector<std::pair<uint32, uint32>> mMessages;
};

// A fake token store.
class cFakeSecrets : public cIKVSecretStore {
 public:
  explicit cFakeSecrets(std::string* slot) : mpSlot(slot) {}
  bool Load(std::string& token) override {
    token = *mpSlot;
    return !token.empty();
  }
  bool Save(const std::string& token) override {
    *mpSlot = token;
    return true;
  }
  void Clear() override { mpSlot->clear(); }

 private:
  std::string* mpSlot;
};

class WebService : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jq_webservice_XXXXXX";
    msRoot = mkdtemp(pattern);
    for (const char* d : {"/User", "/Cache", "/Config"}) std::filesystem::create_directories(msRoot + d);
    mFolders = std::make_unique<cFolders>(msRoot);
    mFolders->Setup();
    JQSetDataFolders(mFolders.get());
    ASSERT_EQ(nJQWin::WSAStartup(0x0202, &mData), 0);
    JQSetFrameWork(&mFramework);
    mMessages = new cJQMessageServer;
    mMessages->AddRef();
    mFramework.RegisterService(mMessages);
    for (uint32 type : {kMsgWebSessionResult, kMsgWebConnectionResult, kMsgWebSettingsFile})
      mMessages->AddListener(&mResults, type);
    mProperties = new cJQPropertyService;
    mProperties->AddRef();
    mFramework.RegisterService(mProperties);
    mNet = new cWKNetManager;
    mNet->AddRef();
    mNet->Startup();
    mFramework.RegisterService(mNet);
    mSSL = new cWKNetSSLManager;
    mSSL->AddRef();
    mSSL->SetRootCertificateFile(mPKI.caPath.c_str());
    mSSL->Init();
    mFramework.RegisterService(mSSL);
    mIdentity = mPKI.Leaf({"", {"localhost"}});
    mServer = std::make_unique<cHTTPTestServer>([this](cConnection& c) { Serve(c); }, &mIdentity);
  }
  void TearDown() override {
    if (mService) {
      mService->Shutdown();
      mService->Release();
    }
    mServer.reset();
    mFramework.UnregisterService(mSSL);
    mFramework.UnregisterService(mNet);
    mFramework.UnregisterService(mProperties);
    mFramework.UnregisterService(mMessages);
    mSSL->Release();
    mNet->Release();
    mProperties->Release();
    mMessages->Release();
    JQSetFrameWork(nullptr);
    nJQWin::WSACleanup();
    JQSetDataFolders(nullptr);
    std::filesystem::remove_all(msRoot);
  }

  // The exchange: the settings file, and "ObtainLkey" by password (POST) or
  // by token (GET); the reply carries the status headers.
  void Serve(cConnection& c) {
    std::string head, body;
    while (c.ReadRequest(&head, &body)) {
      std::string path = head.substr(head.find(' ') + 1);
      path.resize(path.find(' '));
      std::string reply;
      if (path == kKVWebSettingsPath) {
        reply = Answer("200 OK", "[Paths]\r\nServer=localhost:" + std::to_string(mServer->Port()) +
                                     "\r\nUploadQel=/u.php\r\nUploadLot=/u.php\r\nUploadStory=/u.php\r\n"
                                     "ContentHomepage=/\r\nDownloadFile=/d.php\r\nCheckIfFilesExist=/c.php\r\n"
                                     "ObtainLkey=/ObtainLkey.php\r\nAlbumKeywords=/a.php\r\n" +
                                     std::string(mbNoPatchCheck ? "" : "PatchCheck=/p.php\r\n"));
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0 && mbStallLogin) {
        mbLoginSeen = true;
        c.Stall();
        return;
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0 && mbMaintenance) {
        reply = Answer("200 OK", "Down for maintenance",
                       "X-TolvarStatusCode: 6099\r\nX-TolvarStatusMessage: busy\r\n");
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0) {
        std::string login;
        if (head.rfind("POST", 0) == 0)
          login = body.find("\r\n\r\npassword\r\n") != std::string::npos ? "0,x,SESSION1,TOKEN1" : "102";
        else
          login = path.find("&encryptedLoginInfo=" + mAcceptedToken) != std::string::npos && !mAcceptedToken.empty()
                      ? "0,x,SESSION2,TOKEN2"
                      : "103";
        reply = Answer("200 OK", login, "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n");
      } else {
        reply = Answer("404 Not Found", "");
      }
      if (!c.Send(reply)) return;
    }
  }

  void MakeService(std::string* tokenSlot = nullptr, bool withAddress = true) {
    mService = new cKVWebService;
    mService->AddRef();
    if (tokenSlot) mService->SetSecretStore(std::make_unique<cFakeSecrets>(tokenSlot));
    if (withAddress) {
      mService->SetSettingsAddress(
          ("https://localhost:" + std::to_string(mServer->Port()) + kKVWebSettingsPath).c_str());
      mService->SetExchangeHost(("localhost:" + std::to_string(mServer->Port())).c_str());
    }
    ASSERT_TRUE(mService->Init());
  }
  // Pumps posted messages until `count` session results arrived (10 s).
  bool WaitResults(uint32 type, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      mMessages->ProcessQueued(0);
      size_t n = 0;
      for (auto& m : mResults.mMessages) n += m.first == type;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  uint32 LastResult(uint32 type) {
    for (auto it = mResults.mMessages.rbegin(); it != mResults.mMessages.rend(); ++it)
      if (it->first == type) return it->second;
    return 0xFFFFFFFF;
  }
  size_t Count(uint32 type) {
    size_t n = 0;
    for (auto& m : mResults.mMessages) n += m.first == type;
    return n;
  }

  std::string msRoot;
  std::unique_ptr<cFolders> mFolders;
  sJQWSAData mData{};
  cJQFrameWork mFramework;
  cJQMessageServer* mMessages = nullptr;
  cJQPropertyService* mProperties = nullptr;
  cWKNetManager* mNet = nullptr;
  cWKNetSSLManager* mSSL = nullptr;
  nTLSTest::sTestPKI mPKI;
  nTLSTest::sKeyCert mIdentity;
  std::unique_ptr<cHTTPTestServer> mServer;
  std::string mAcceptedToken;
  std::atomic<bool> mbNoPatchCheck{false}, mbStallLogin{false}, mbMaintenance{false}, mbLoginSeen{false};
  cResults mResults;
  cKVWebService* mService = nullptr;
};

TEST_F(WebService, FirstLoginEndToEnd) {
  std::string token;
  MakeService(&token);
  EXPECT_EQ(mService->GetScriptPath(0).StdString(), "");
  EXPECT_EQ(mService->GetLastErrorCode(), 18u);
  EXPECT_FALSE(mService->SetLoginInfo("", "pw"));
  EXPECT_EQ(mService->GetLastErrorCode(), 14u);
  ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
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
  // A second run finds the session: nothing is started or posted.
  EXPECT_FALSE(mService->CreateSessionAsync());
  mMessages->ProcessQueued(0);
  EXPECT_EQ(Count(kMsgWebSessionResult), 1u);
}

TEST_F(WebService, TokenLoginAndItsRefusal) {
  std::string token = "TOKEN1";
  mAcceptedToken = "TOKEN1";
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

  // A refused token is removed.
  mAcceptedToken.clear();
  mService->Shutdown();
  mService->Release();
  mService = nullptr;
  MakeService(&token);  // "autoLogin" stays on in the property
  EXPECT_TRUE(mService->GetAutoLogin());
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "TOKEN2");
  ASSERT_TRUE(mService->CreateSessionAsync());
  ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 2));
  EXPECT_EQ(LastResult(kMsgWebSessionResult), 41u);
  EXPECT_EQ(token, "");
  EXPECT_EQ(mService->GetEncryptedLoginInfo(), "");
  EXPECT_EQ(mService->GetPendingStates(), std::vector<uint32>{0});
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
}

}  // namespace nWebServiceTest
