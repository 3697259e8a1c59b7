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
// that property at Init is removed and never used. The login and every
// request that carries the session key and the token go to the HTTPS base;
// only the album keyword list, which carries neither, uses the HTTP base.
#include <atomic>
#include <functional>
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

// The answer of a files-exist check: one entry per name asked about, each
// marked present once the reply arrives. Reference counted; the result
// message hands its reference to the receiver.
constexpr uint32 kIIDKVFileExistsList = 0x0D7EA665;
class cKVFileExistsList final : public cIJQUnknown {
 public:
  explicit cKVFileExistsList(std::vector<std::string> names);
  // 1 and kIIDKVFileExistsList.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  // An empty text outside the list.
  cJQString GetName(uint32 index);
  // False outside the list.
  bool Exists(uint32 index);
  // A Release that frees the entries first when it drops the last reference.
  uint32 ReleaseAll();

  uint32 GetCount() const { return static_cast<uint32>(mEntries.size()); }
  void SetExists(uint32 index, bool exists) {
    if (index < mEntries.size()) mEntries[index].second = exists;
  }

 private:
  ~cKVFileExistsList() = default;
  std::atomic<uint32> mnRefCount{0};
  std::vector<std::pair<std::string, uint8>> mEntries;
};

// The caller context of every job the service submits.
struct cKVWebJobInfo {
  cKVWebJobInfo() = default;
  cKVWebJobInfo(uint32 kind, std::string destination) : mnKind(kind), msDestination(std::move(destination)) {}
  uint32 mnKind = 0;
  std::string msDestination;
  cJQRefPtr<cKVFileExistsList> mpList;  // the files-exist check's answer
};

// The asset kinds of uploads and downloads.
enum eKVAssetKind : uint32 { kKVAssetCharacter = 0, kKVAssetLot = 1, kKVAssetStory = 2, kKVAssetObject = 3 };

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
  // Starts a session run; false (nothing started) when a session exists or a
  // run is under way.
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

  // Transfers. Each clears the error index, builds one request, submits it
  // and keeps its job id; the outcome comes back as a posted result message.
  // A package download whose body is saved to `destination`.
  bool DownloadFileAsync(const char* fileName, const char* destination, uint32 kind, const char* assetId);
  // The XML description of an asset, saved to `destination`.
  bool DownloadSpecAsync(const char* assetId, const char* destination, uint32 kind);
  // The album keyword list; the job id, 0 when not started.
  uint32 GetAlbumKeywordsAsync(const char* destination);
  // An asset's files with its metadata rewritten for the exchange; the job
  // id, 0 when nothing was sent.
  uint32 UploadAssetAsync(uint32 kind, const std::vector<std::string>& files, const char* metadataPath,
                          const char* description);
  // Which of the names the server holds (by name, or by CRC with `crc`).
  bool CheckIfFilesExistOnServerAsync(const std::vector<std::string>& names, uint32 kind, bool crc);
  // Asks whether a patch is offered for this program and the installed game.
  bool CheckForPatchAsync();
  // The metadata of an upload rewritten with the "<teleport>" block before
  // the kind's closing tag; false (error 14) when it does not end in that tag
  // or the description holds a control character other than a tab or a line
  // end (no XML document can carry one).
  bool RewriteUploadMetadata(uint32 kind, std::string& metadata, const std::string& description);

  // cIJQMessageListener.
  bool DoMessage(cIJQMessage* message) override;

  // Reading the settings file of the user data folder.
  bool ReadIniFile();
  bool TestModeIsEnabled();
  // The status headers decide the result; a session header renews the session
  // only in an answer that came over TLS.
  bool VerifyHeaderSuccess(const cWKHTTPRequest& response);
  void SetLastError(uint32 code);
  void ClearEncryptedLoginInfo();
  static const char* StateName(uint32 state);
  // Saves a reply's body to the job's destination: written beside it and
  // renamed at success, so a failed save leaves the destination as it was
  // (false, error 17).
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
  // Hands the request to the client and keeps the job; 0 when not started
  // (the info is freed then). Callers hold the service lock.
  uint32 SubmitGet(const std::string& url, cKVWebJobInfo* info);
  uint32 SubmitPost(const std::string& url, const std::string& body, cKVWebJobInfo* info);
  bool HandleFilesExistReply(const cKVWebJobInfo& info);
  // The common checks of both downloads (first argument, destination,
  // session, kind), then a GET of the download script with the query the
  // caller makes from the kind's asset type.
  bool StartDownload(const char* first, const char* destination, uint32 kind,
                     const std::function<std::string(const std::string&)>& query);
  bool RequestSettingsFile();
  bool RequestLogin();
  bool ParseLoginReply(bool tokenLogin);
  void Post(uint32 type, JQMessageWord word1, JQMessageWord word2, bool setWord2, cIJQUnknown* object = nullptr);
  void PostToTarget(uint32 type, JQMessageWord p1, JQMessageWord p2, JQMessageWord p3);
  std::string UserDataFolder();
  void StoreToken(const std::string& token);
  void PushState(uint32 state);
  // The session run's steps: the topmost state that is not a check's mark
  // (kCheckConnection, kPatchCheck), which a run's outcome never consumes.
  uint32 PeekState();
  void PopState();
  // Takes away the topmost mark of a check wherever it sits; false when
  // there is none.
  bool TakeState(uint32 state);
  // The end of a connection check or a patch check: its mark is taken away
  // and a connection check posts its result; the session run is left alone.
  bool FinishCheck(uint32 state, bool flag);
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
  cIJQUnknown* mpAutoPatchCommand = nullptr;
};
