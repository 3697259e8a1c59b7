/*
 * Gives a test a cKVWebService that talks over HTTPS to a server in the same process. SetUp puts
 * the folders, sockets, framework services and server in place; MakeService then creates the
 * service with the server's address, and LogIn takes it through a password login. Serve answers on
 * the server's connection threads, steered by atomic flags and a locked token that the test sets.
 * Results come back as posted messages and reach cResults when the message server is pumped, as
 * WaitResults does, so a test waits before it reads LastResult or Count.
 */
#pragma once
// The exchange web service's test world: data folders in a temporary tree,
// a framework with message, property, network, TLS and common-system
// services, and an exchange test server made by the test (HTTPS with the
// test authority) that serves the settings file and the login; a derived
// fixture adds routes through ServeMore.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
#include "net/exchange/KVWebSecretFile.h"
#include "net/exchange/KVWebService.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/HTTPTestServer.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQXmlWriter.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/tests/support/ServiceFakes.h"
#include "persist/KVDataFolders.h"

using namespace nHTTPTest;

namespace nWebServiceTest {

class cFolders final : public cKVDataFolders {
 public:
  explicit cFolders(const std::string& root) : msRoot(root) {}
  // The counts are constants because the fixture's unique_ptr owns the object; a Release never
  // deletes it.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {}
  void Setup() {
    // With the root "/tmp/jq_webservice_ab12cd" this gives "/tmp/jq_webservice_ab12cd/User/". The
    // three names must match the directories that SetUp creates.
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
    std::string text = "<none>";
    cIJQString* object = nullptr;
    if (message->QueryObject1(kIIDJQString, reinterpret_cast<void**>(&object))) {
      text.assign(object->Data(), object->Length());
      object->Release();
    }
    // One entry is added for each message, with or without a text, so mObjects[i] belongs to
    // mMessages[i].
    mObjects.push_back(text);
    return true;
  }
  std::vector<std::pair<uint32, uint32>> mMessages;
  std::vector<std::string> mObjects;
};

// The common system's region and installed versions.
class cFakeCommon final : public jqrestest::CommonSystemStub {
 public:
  cFakeCommon() : CommonSystemStub(0) {}
  bool GetRegion(cIJQString& out) override {
    out.AssignCString("eu");
    return true;
  }
  bool GetInstalledVersions(cIJQString& out) override {
    out.AssignCString("1.0.0,2.1.3");
    return true;
  }
};

// A fake token store.
class cFakeSecrets : public cIKVSecretStore {
 public:
  // The slot belongs to the test and must outlive the service. What was saved stays readable there
  // after the store is gone, and a second service can start from it.
  explicit cFakeSecrets(std::string* slot) : mpSlot(slot) {}
  bool Load(std::string& token) override {
    token = *mpSlot;
    // An empty slot counts as no stored token, which is also the state Clear leaves.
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
    // mkdtemp writes the unique name into its argument, hence the writable array and not a
    // literal.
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
    // Only the types listed here reach mResults. Waiting for a type that is not registered runs
    // into the timeout of WaitResults.
    for (uint32 type : {kMsgWebSessionResult, kMsgWebConnectionResult, kMsgWebSettingsFile, kMsgPatchCheck,
                        kMsgWebAlbumKeywordsResult, kMsgWebDownloadResult, kMsgWebUploadResult})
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
    mCommon = new cFakeCommon;
    mCommon->AddRef();
    mFramework.RegisterService(mCommon);
    JQSetVersionTexts("Roomwright", "3.2.1.0", "");
    // The leaf is issued for "localhost", the host name used in MakeService's addresses and in the
    // settings file; another name there would not match the certificate.
    mIdentity = mPKI.Leaf({"", {"localhost"}});
    mServer = std::make_unique<cHTTPTestServer>([this](cConnection& c) { Serve(c); }, &mIdentity);
    mnPort = mServer->Port();
  }
  void TearDown() override {
    if (mService) {
      mService->Shutdown();
      mService->Release();
    }
    // The server ends here and not in the destructor: its handler uses the token lock and flags,
    // which are declared after mServer and so destroyed before it, and calls ServeMore, whose
    // override is gone once the derived part is destroyed.
    mServer.reset();
    mFramework.UnregisterService(mCommon);
    mCommon->Release();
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
    // The global pointer is cleared while mFolders still exists, since the object goes with the
    // fixture's members.
    JQSetDataFolders(nullptr);
    std::filesystem::remove_all(msRoot);
  }

  // The exchange: the settings file, and "ObtainLkey" by password (POST) or
  // by token (GET); the reply carries the status headers.
  void Serve(cConnection& c) {
    std::string head, body;
    while (c.ReadRequest(&head, &body)) {
      // Cuts the target out of the request line: "GET /d.php?x=1 HTTP/1.1" becomes "/d.php?x=1".
      // The query stays in, so the settings path matches only without one.
      std::string path = head.substr(head.find(' ') + 1);
      path.resize(path.find(' '));
      std::string reply;
      if (path == kKVWebSettingsPath) {
        reply = Answer("200 OK", "[Paths]\r\nServer=localhost:" + std::to_string(mnPort.load()) +
                                     "\r\nUploadQel=/u.php\r\nUploadLot=/u.php\r\nUploadStory=/u.php\r\n"
                                     "ContentHomepage=/\r\nDownloadFile=/d.php\r\nCheckIfFilesExist=/c.php\r\n"
                                     "ObtainLkey=/ObtainLkey.php\r\nAlbumKeywords=/a.php\r\n" +
                                     std::string(mbNoPatchCheck ? "" : "PatchCheck=/p.php\r\n"));
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0 && mbStallLogin) {
        // Set before the stall, so that a test can tell that the login is under way and act while
        // it hangs. Stalling takes precedence over mbMaintenance.
        mbLoginSeen = true;
        c.Stall();
        return;
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0 && mbMaintenance) {
        reply = Answer("200 OK", "Down for maintenance",
                       "X-TolvarStatusCode: 6099\r\nX-TolvarStatusMessage: busy\r\n");
      } else if (path.rfind("/ObtainLkey.php?", 0) == 0) {
        std::string login;
        // A POST passes if some form part has exactly "password" as its value: the blank line ends
        // the part's headers and the line break ends the value. This is why LogIn uses that
        // password; another one gets "102".
        if (head.rfind("POST", 0) == 0)
          login = body.find("\r\n\r\npassword\r\n") != std::string::npos ? "0,x,SESSION1,TOKEN1" : "102";
        else
          login = TokenLoginAnswer(path);
        reply = Answer("200 OK", login,
                       mbLoginWithoutStatus ? "" : "X-TolvarStatusCode: 0\r\nX-TolvarStatusMessage: ok\r\n");
      } else if (!ServeMore(head, body, path, reply)) {
        reply = Answer("404 Not Found", "");
      }
      // A reply that ends early is followed by the end of the connection.
      if (!c.Send(reply) || mbCloseAfterReply) return;
    }
  }

  // Further routes of a derived fixture: true with the reply set.
  virtual bool ServeMore(const std::string& /*head*/, const std::string& /*body*/, const std::string& /*path*/,
                         std::string& /*reply*/) {
    return false;
  }

  void MakeService(std::string* tokenSlot = nullptr, bool withAddress = true) {
    mService = new cKVWebService;
    mService->AddRef();
    // The store, the addresses and the host are all set before Init. Without withAddress the
    // service keeps its own defaults for the last two.
    if (tokenSlot) mService->SetSecretStore(std::make_unique<cFakeSecrets>(tokenSlot));
    if (withAddress) {
      mService->SetSettingsAddress(
          ("https://localhost:" + std::to_string(mServer->Port()) + kKVWebSettingsPath).c_str());
      mService->SetExchangeHost(("localhost:" + std::to_string(mServer->Port())).c_str());
    }
    ASSERT_TRUE(mService->Init());
  }
  // A logged-in service.
  void LogIn() {
    MakeService();
    ASSERT_TRUE(mService->SetLoginInfo("name", "password"));
    ASSERT_TRUE(mService->CreateSessionAsync());
    ASSERT_TRUE(WaitResults(kMsgWebSessionResult, 1));
    ASSERT_TRUE(mService->IsSessionEstablished());
  }
  // Pumps posted messages until `count` session results arrived (10 s).
  bool WaitResults(uint32 type, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      mMessages->ProcessQueued(0);
      // Counts from the start of the test, not from this call: to wait for a second result of a
      // type, pass 2.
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
    // Stands for "no such result yet"; a result carrying this same value would look alike.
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
  cFakeCommon* mCommon = nullptr;
  nTLSTest::sTestPKI mPKI;
  nTLSTest::sKeyCert mIdentity;
  std::unique_ptr<cHTTPTestServer> mServer;
  // The token the server accepts and its answer to it; the test sets them
  // while the server's connection threads read them.
  void SetAcceptedToken(const std::string& token) {
    std::lock_guard<std::mutex> hold(mTokenLock);
    mAcceptedToken = token;
  }
  void SetTokenReply(const std::string& reply) {
    std::lock_guard<std::mutex> hold(mTokenLock);
    mTokenReply = reply;
  }
  std::string TokenLoginAnswer(const std::string& path) {
    std::lock_guard<std::mutex> hold(mTokenLock);
    // The path is searched undecoded, so the accepted token must be given as it appears in the
    // URL. The check for empty is needed because an empty token would match any login that has the
    // parameter.
    return path.find("&encryptedLoginInfo=" + mAcceptedToken) != std::string::npos && !mAcceptedToken.empty()
               ? mTokenReply
               : "103";
  }
  std::mutex mTokenLock;
  std::string mAcceptedToken;
  std::string mTokenReply = "0,x,SESSION2,TOKEN2";  // the answer to an accepted token
  // Stays 0 until the server is up, then is read by Serve on the connection threads, hence atomic.
  std::atomic<int> mnPort{0};
  std::atomic<bool> mbCloseAfterReply{false}, mbLoginWithoutStatus{false};
  std::atomic<bool> mbNoPatchCheck{false}, mbStallLogin{false}, mbMaintenance{false}, mbLoginSeen{false};
  cResults mResults;
  // Null until MakeService runs; TearDown then skips it, so a test may do without a service.
  cKVWebService* mService = nullptr;
};

}  // namespace nWebServiceTest
