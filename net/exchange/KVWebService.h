#pragma once
// The client of the content-exchange web service: a system service that owns
// one HTTP client, fetches the service's settings file, logs in (password or
// stored token) through a small session state machine driven by job
// outcomes and connection checks, keeps the session and reports results as
// posted framework messages and window messages to its target.
//
// Threads: DoMessage runs on the HTTP worker thread (job outcomes,
// progress), on a connection-check thread (checks) and on the caller's
// thread (property notices). One service lock guards the job list and the
// reply, error and session fields; it is never held while posting or while
// calling into the HTTP client. The pending-state stack has a lock of its
// own.
//
// The login token never goes into the property "autoLoginInfo" (property
// files are saved in the clear): it is kept by a secret store, for the run
// only unless the program installs one that keeps it safely (the program
// installs the user-only token file of KVWebSecretFile.h); a value found in
// that property at Init is removed and never used.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/JQMessage.h"
#include "framework/core/JQRandom.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "net/exchange/KVWebProtocol.h"
#include "net/http/WKHTTPClient.h"

class cIJQWin;
class cIJQXMLWriter;

constexpr sint32 kWebServicePriority = 0;

// Messages.
constexpr uint32 kMsgAutoLoginChanged = 0x0C8C1FCA;
constexpr uint32 kMsgWebSessionResult = 0x4D4E0CD8;
constexpr uint32 kMsgWebConnectionResult = 0x0DED5A11;
constexpr uint32 kMsgWebSettingsFile = 0x0D462773;
constexpr uint32 kMsgWebLogin = 0x0C841D2F;
constexpr uint32 kMsgHandleUpload = 0x0BFC574C;
constexpr uint32 kMsgHandleDownload = 0x0C903126;
constexpr uint32 kMsgAlbumKeywords = 0x0CD8935C;
constexpr uint32 kMsgCheckIfFilesExist = 0x0C8C0B77;
constexpr uint32 kMsgPatchCheck = 0x0E023833;
constexpr uint32 kMsgWebUploadResult = 0x6D7EA6C4;
constexpr uint32 kMsgWebDownloadResult = 0xAD96A9A4;
constexpr uint32 kMsgWebAlbumKeywordsResult = 0x6DA4E757;
constexpr uint32 kMsgWebFilesExistResult = 0x6D5DFFB7;

// Files larger than this are not read whole into memory.
constexpr uint32 kKVWebMaxFileBytes = 256u << 20;

// Session states.
enum eKVWebState : uint32 {
  kUnspecified = 0,
  kCreateSession = 1,
  kCheckConnection = 2,
  kGetScriptPaths = 3,
  kGetScriptPaths1 = 4,
  kObtainSessionId = 5,
  kObtainSessionId1 = 6,
  kVerifySessionId = 7,
  kVerifySessionId1 = 8,
  kPatchCheck = 9,
};

// Where the login token is kept between runs.
class cIKVSecretStore {
 public:
  virtual ~cIKVSecretStore() = default;
  virtual bool Load(std::string& token) = 0;
  virtual bool Save(const std::string& token) = 0;
  virtual void Clear() = 0;
};

// Keeps the token for the life of the store only.
class cKVRunSecretStore : public cIKVSecretStore {
 public:
  bool Load(std::string& token) override {
    token = msToken;
    return !msToken.empty();
  }
  bool Save(const std::string& token) override {
    msToken = token;
    return true;
  }
  void Clear() override { msToken.clear(); }

 private:
  std::string msToken;
};

// The caller context of every job the service submits.
struct cKVWebJobInfo {
  uint32 mnKind = 0;
  std::string msDestination;
};

class cKVWebService : public cJQSystemService, public cIJQMessageListener {
 public:
  cKVWebService();
  ~cKVWebService() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  bool Start() override { return Init(); }
  bool Stop() override { return Shutdown(); }

  bool Init();
  bool Shutdown();

  // Where the service is: the exchange host that connection checks reach and
  // the full address of the remote settings file. Unset, every request fails
  // at once with error 15 and nothing goes on the network.
  void SetExchangeHost(const char* host) { msExchangeHost = host ? host : ""; }
  // Only an "https://" address is taken: the settings name the server that
  // receives the login.
  void SetSettingsAddress(const char* url);
  // Replaces the run-only token store (the service owns the new one).
  void SetSecretStore(std::unique_ptr<cIKVSecretStore> store);

  bool IsSessionEstablished();
  bool IsLoginRequired();
  bool SetLoginInfo(const char* screenName, const char* password);
  bool CreateSessionAsync();
  bool CheckConnectionAsync();
  bool IsTransportInProgress();
  bool AppendSessionData(std::string& url, bool withSession);
  bool IsJobComplete(uint32 id);
  bool CancelCurrentJob();
  void SetTimeoutSeconds(uint32 seconds);
  void GenerateTransactionId();
  bool GetAutoLogin() { return mbAutoLogin; }
  void SetAutoLogin(bool on);
  uint32 GetLastErrorCode();
  cJQString GetLastErrorMsg();
  // Index 0-8; outside that range error 17 and an empty text.
  cJQString GetScriptPath(uint32 index);
  cJQString GetServerPath(bool https);
  void SetMessageTarget(cIJQWin* window) { mpTarget = window; }
  cIJQWin* GetMessageTarget() { return mpTarget; }
  void SetUserWord(uint32 word) { mnUserWord = word; }
  // The client's environment as one "ClientEnvironment" element; false
  // (the element left open) without the common system.
  bool WriteClientEnvironmentData(cIJQXMLWriter* writer);

  // cIJQMessageListener.
  bool DoMessage(cIJQMessage* message) override;

  // Reading the settings file of the user data folder.
  bool ReadIniFile();
  bool TestModeIsEnabled();
  bool VerifyHeaderSuccess(const cWKHTTPRequest& response);
  void SetLastError(uint32 code);
  void ClearEncryptedLoginInfo();
  static const char* StateName(uint32 state);
  // Saves a reply's body to the job's destination: written beside it and
  // renamed at success, so a failed save leaves the destination as it was.
  bool SaveHttpBody(cWKHTTPRequest* response, const cKVWebJobInfo* info);
  // The whole file (at most kKVWebMaxFileBytes); false when it cannot be read.
  static bool ReadFileIntoBuffer(const char* path, std::string& out);

  // For tests: the session fields and the pending states.
  std::string GetSessionId();
  std::string GetEncryptedLoginInfo();
  std::string GetTransactionId();
  std::vector<uint32> GetPendingStates();
  cWKHTTPClient* GetHttpClient() { return mpClient; }

 private:
  bool HandleMessageJobResult(cIJQMessage* message);
  bool HandleJobSuccess(const cWKHTTPJob& job, const cKVWebJobInfo& info);
  bool HandleJobFailure(const cWKHTTPJob& job, const cKVWebJobInfo& info);
  bool StateTransition(bool flag);
  bool RequestSettingsFile();
  bool RequestLogin();
  bool ParseLoginReply(bool tokenLogin);
  void Post(uint32 type, JQMessageWord word1, JQMessageWord word2, bool setWord2, cIJQUnknown* object = nullptr);
  void PostToTarget(uint32 type, JQMessageWord p1, JQMessageWord p2, JQMessageWord p3);
  std::string UserDataFolder();
  void StoreToken(const std::string& token);
  void PushState(uint32 state);
  uint32 PeekState();
  void PopState();
  void ClearStates();

  cWKHTTPClient* mpClient = nullptr;
  cWKConnectionChecker* mpChecker = nullptr;
  std::recursive_mutex mLock;  // the job list and the reply, error and session fields
  std::vector<uint32> mJobs;
  // The context of each job handed to the client, by job id: freed when its
  // result is handled, or at Shutdown for jobs that ended without one
  // (cancelled, or cut off by the client's shutdown).
  std::map<uint32, std::unique_ptr<cKVWebJobInfo>> mJobInfos;
  cJQRandom mRandom{cJQRandom::kTimeSeed};
  std::string msReplyBody;
  std::string msHttpBase, msHttpsBase;
  std::string msEncryptedLoginInfo;
  std::string msSessionId;
  bool mbScriptPathsKnown = false;
  std::vector<std::string> mScriptPaths;
  std::string msLastTransactionId;
  std::string msLastErrorMessage;
  uint32 mnLastError = 0;
  bool mbAutoLogin = false;
  bool mbSavedAutodial = false;
  bool mbInitialised = false;
  cIJQWin* mpTarget = nullptr;
  uint32 mnUserWord = 0x4CBC9FC0;
  std::string msScreenName, msPassword;
  std::vector<std::pair<std::string, std::string>> mStandardHeaders;
  std::string msLanguageTag;
  sint32 mnLanguageId = 0;
  std::string msExchangeHost, msSettingsAddress;
  std::unique_ptr<cIKVSecretStore> mpSecrets;
  std::mutex mStateLock;
  std::vector<uint32> mStates;
  sint32 mnProgressCount = 0;
};
