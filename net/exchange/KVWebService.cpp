#include "net/exchange/KVWebService.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "command/JQCommandError.h"
#include "command/KVCheatSystem.h"
#include "command/KVSimpleCommand.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQTrace.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQPropertyService.h"
#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/http/WKURL.h"
#include "framework/util/JQSystemInfo.h"
#include "framework/util/JQXmlWriter.h"
#include "persist/KVCommonSystemIf.h"
#include "persist/KVDataFolders.h"
#include "persist/KVStringSet.h"
#include "ui/window/JQWinIf.h"

namespace {

constexpr uint32 kTextType = 0x2026960B;

void Trace(const char* text) {
  if (JQGetDebugLevel() > 0) cJQTraceMessage(6, __FILE__, __LINE__).Log("KVWeb", 6, "%s", text);
}

void Log(sint32 level, const char* format, const char* value = nullptr) {
  if (level >= 6 && JQGetDebugLevel() <= 0) return;
  cJQTraceMessage(6, __FILE__, __LINE__).Log("KVWeb", level, format, value ? value : "");
}

cIJQPropertyListenerRegistry* Properties() {
  static sJQServiceCache<cIJQPropertyListenerRegistry> cache;
  return JQCachedService(cache, kPropertyService, kIIDJQPropertyListenerRegistry);
}

cIKVCommonSystem* CommonSystem() {
  static sJQServiceCache<cIKVCommonSystem> cache;
  return JQCachedService(cache, kCommonSystemService, kIIDCommonSystem);
}

// The program file's version text (empty when the program registered none).
std::string ProgramVersion() {
  cJQVersionInfo info;
  cJQString text;
  return info.GetFileVersion(text) ? text.StdString() : std::string();
}

std::string Localized(uint16 list, uint16 entry, uint32 group) {
  cKVLocalizedString text(list, entry, group, kTextType);
  return text.StdString();
}

// "autoPatch": switches the property the patch offer reads.
class cKVAutoPatchCommand final : public cKVSimpleCommand {
 public:
  const char* GetName() override { return "autoPatch"; }
  const char* GetHelpText() override {
    return "[-on|-off] enable or disable checking for available patches via content browser\n";
  }
  sint32 Execute(cJQCommandArguments& arguments) override {
    bool on;
    if (arguments.HasSwitch("on"))
      on = true;
    else if (arguments.HasSwitch("off"))
      on = false;
    else
      throw nJQCommandParser::cError("options: -on|-off\n");
    if (cIJQPropertyListenerRegistry* properties = Properties())
      properties->GetPropertyMap()->SetValue("checkForPatch", AnyBoolean(on));
    return 0;
  }
};

}  // namespace

cKVWebService::cKVWebService()
    : cJQSystemService(kWebServiceId, kWebServicePriority), mpSecrets(std::make_unique<cKVRunSecretStore>()) {}

cKVWebService::~cKVWebService() {
  if (mbInitialised) Shutdown();
}

bool cKVWebService::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVWebService) {
    *out = this;
  } else if (iid == kIIDJQSystemService) {
    *out = static_cast<cIJQSystemService*>(this);
  } else if (iid == kIIDKVWebServiceListener) {
    *out = static_cast<cIJQMessageListener*>(this);
  } else {
    return cJQSystemService::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

void cKVWebService::SetSettingsAddress(const char* url) {
  std::string text = url ? url : "";
  msSettingsAddress = text.rfind("https://", 0) == 0 ? text : std::string();
}

void cKVWebService::SetSecretStore(std::unique_ptr<cIKVSecretStore> store) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mpSecrets = store ? std::move(store) : std::make_unique<cKVRunSecretStore>();
}

std::string cKVWebService::UserDataFolder() {
  cJQString path;
  if (!GetDataFolderPath(kDataFolderUserData, &path)) return {};
  return path.StdString();
}

bool cKVWebService::Init() {
  Trace("KVWebService::Init()\n");
  // The token store is the remembered auto-login setting: the property
  // files are never written back, so the "autoLogin" property is gone at
  // the next start while a token is kept only with auto-login on. A start
  // that finds a token therefore starts with auto-login on; one without
  // starts with it off. (The listener hears the value at once, and an
  // "off" removes the token from the store.)
  std::string token;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mpSecrets->Load(token);
  }
  cIJQPropertyListenerRegistry* properties = Properties();
  if (properties) {
    AnyBoolean remembered(!token.empty());
    properties->AddPropertyListener(this, kMsgAutoLoginChanged, "autoLogin", &remembered);
    // A token stored in the clear by an earlier version is removed unread.
    properties->GetPropertyMap()->RemoveValue("autoLoginInfo");
  }
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (!properties || mbAutoLogin) msEncryptedLoginInfo = token;
  }
  mpClient = new cWKHTTPClient;
  mpClient->AddRef();
  mpClient->Start();
  mpClient->SetTimeout(600);
  cJQString cache;
  if (GetDataFolderPath(kDataFolderHTTPCache, &cache)) mpClient->SetCacheFolder(cache.ToChar());
  mpClient->SetMessageTarget(this);
  mpChecker = new cWKConnectionChecker;
  mpChecker->AddRef();
  mpChecker->Start();
  ClearStates();
  PushState(kUnspecified);
  // The standard header pairs.
  cJQString language("en"), country("us");
  mnLanguageId = 1;
  cJQServicePtr<cIJQLocaleService> locale(kServiceIdLocale, kIIDJQLocaleService);
  if (locale) {
    locale->GetLanguageCode(language, 0);
    locale->GetCountryCode(country, 0);
    mnLanguageId = static_cast<sint32>(locale->GetLanguage());
  }
  msLanguageTag = language.StdString() + "-" + country.StdString();
  mStandardHeaders = {{"User-Agent", "Qels2"},
                      {"Accept-Language", msLanguageTag},
                      {"Accept-Language-Id", std::to_string(mnLanguageId)}};
  mRandom.Seed(static_cast<uint32>(__rdtsc()));
  cJQServicePtr<cIWKNetManager> net(kNetSettingsService, kIIDWKNetManager);
  if (net) {
    mbSavedAutodial = net->GetAutodial();
    net->SetAutodial(false);
  }
  cJQString config;
  cJQServicePtr<cIWKNetSSLManager> ssl(kSSLManagerService, kIIDWKNetSSLManager);
  if (ssl && GetDataFolderPath(kDataFolderResConfig, &config))
    ssl->SetRootCertificateFile((config.StdString() + kWKRootCertsFileName).c_str());
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  if (cheats && !mpAutoPatchCommand) {
    // (The answer of the registration is the command's Init result, not
    // whether the parser took it: the command is kept to be taken away at
    // Shutdown either way.)
    auto* command = new cKVAutoPatchCommand();
    command->AddRef();
    cheats->RegisterCommand(command);
    mpAutoPatchCommand = command;
  }
  mbInitialised = true;
  return true;
}

bool cKVWebService::Shutdown() {
  Trace("KVWebService::Shutdown()\n");
  if (cIJQPropertyListenerRegistry* properties = Properties())
    properties->RemovePropertyListener(this, kMsgAutoLoginChanged, "autoLogin");
  if (mbInitialised) {
    cJQServicePtr<cIWKNetManager> net(kNetSettingsService, kIIDWKNetManager);
    if (net) net->SetAutodial(mbSavedAutodial);
  }
  if (mpClient) {
    mpClient->Shutdown();
    mpClient->SetMessageTarget(nullptr);
    mpClient->Release();
    mpClient = nullptr;
  }
  if (mpAutoPatchCommand) {
    cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
    if (cheats) cheats->UnregisterCommandObject(static_cast<cKVSimpleCommand*>(mpAutoPatchCommand));
    mpAutoPatchCommand->Release();
    mpAutoPatchCommand = nullptr;
  }
  if (mpChecker) {
    mpChecker->Stop();
    mpChecker->Release();
    mpChecker = nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // The client has stopped: no job of it still points at a context, and
  // none is under way.
  mJobInfos.clear();
  mJobs.clear();
  mScriptPaths.clear();
  mbScriptPathsKnown = false;
  mbInitialised = false;
  return true;
}

// ---------------------------------------------------------------- settings and errors

bool cKVWebService::TestModeIsEnabled() {
  std::string folder = UserDataFolder();
  return !folder.empty() && JQFileExists(cJQString((folder + kKVWebTestModeFileName).c_str()));
}

bool cKVWebService::ReadIniFile() {
  std::string path = UserDataFolder() + kKVWebSettingsFileName;
  sKVWebSettings settings;
  switch (KVReadWebSettings(path.c_str(), settings)) {
    case eKVWebSettingsRead::kMissingFile:
      Log(3, "WARNING, KVWebService.ini does not exist\n");
      return false;
    case eKVWebSettingsRead::kNoServer:
      Log(2, "Server path not defined in KVWebService.ini\n");
      return false;
    case eKVWebSettingsRead::kUnsafe:
      Log(2, "KVWebService.ini names a server or script path that is not allowed\n");
      return false;
    default: break;
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  msHttpBase = "http://" + settings.server;
  msHttpsBase = "https://" + settings.server;
  mScriptPaths.assign(settings.scripts.begin(), settings.scripts.end());
  mbScriptPathsKnown = true;
  for (uint32 i = 0; i < kKVWebScriptCount; ++i)
    if (settings.scripts[i].empty()) Log(3, "%s not defined in KVWebService.ini\n", kKVWebScriptKeys[i]);
  return settings.allKeys;
}

void cKVWebService::SetLastError(uint32 code) {
  uint32 index = KVWebErrorIndex(code);
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mnLastError = index;
  std::string text;
  if (code == 6099) {
    text = msReplyBody;
  } else {
    sKVWebTextEntry entry = KVWebErrorText(index);
    text = Localized(entry.list, entry.entry, entry.group);
  }
  cJQString message;
  message.Format("%s\n\n%s %d\n%s %s", text.c_str(), Localized(kKVWebTextList, kKVWebLabelCode, kKVWebTextGroup).c_str(),
                 static_cast<int>(code), Localized(kKVWebTextList, kKVWebLabelTransaction, kKVWebTextGroup).c_str(),
                 msLastTransactionId.c_str());
  msLastErrorMessage = message.StdString();
  if (index != 0) Log(2, "cKVWebService::SetLastError(): %s\n", msLastErrorMessage.c_str());
}

uint32 cKVWebService::GetLastErrorCode() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mnLastError;
}

cJQString cKVWebService::GetLastErrorMsg() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return cJQString(msLastErrorMessage.c_str());
}

cJQString cKVWebService::GetScriptPath(uint32 index) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mbScriptPathsKnown) {
    SetLastError(kKVWebErrorNoScriptPaths);
    return {};
  }
  if (index >= kKVWebScriptCount) {
    SetLastError(kKVWebErrorUnknownCode);
    return {};
  }
  return cJQString(mScriptPaths[index].c_str());
}

cJQString cKVWebService::GetServerPath(bool https) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mbScriptPathsKnown) {
    SetLastError(kKVWebErrorNoScriptPaths);
    return {};
  }
  return cJQString((https ? msHttpsBase : msHttpBase).c_str());
}

void cKVWebService::GenerateTransactionId() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  msLastTransactionId = KVMakeTransactionId(mRandom);
}

bool cKVWebService::AppendSessionData(std::string& url, bool withSession) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (withSession && msSessionId.empty()) {
    Log(2, "msSessionId is empty in cKVWebService::AppendSessionData");
    SetLastError(kKVWebErrorNoSession);
    return false;
  }
  if (msLastTransactionId.empty()) {
    Log(5, "no transaction id in cKVWebService::AppendSessionData; generating one.");
    GenerateTransactionId();
  }
  if (withSession && msEncryptedLoginInfo.empty()) Log(3, "no encrypted login in cKVWebService::AppendSessionData");
  cIKVCommonSystem* common = CommonSystem();
  if (!common) return false;
  cJQString installed;
  if (!common->GetInstalledVersions(installed)) installed.Clear();
  url += "?exchange=qels2&transactionId=" + KVEscapeQueryValue(msLastTransactionId);
  url += "&gameVersion=" + KVEscapeQueryValue(installed.StdString());
  url += "&appVersion=" + KVEscapeQueryValue(ProgramVersion());
  if (withSession) {
    url += "&lkey=" + KVEscapeQueryValue(msSessionId);
    url += "&encryptedLoginInfo=" + KVEscapeQueryValue(msEncryptedLoginInfo);
  }
  return true;
}

bool cKVWebService::VerifyHeaderSuccess(const cWKHTTPRequest& response) {
  sKVStatusHeaders headers = KVReadStatusHeaders(response);
  bool result = false;
  uint32 error = kKVWebErrorMalformedReply;
  if (headers.code.empty() || headers.message.empty()) {
    Log(3, "Status headers weren't found!\n");
  } else if (headers.code == "0") {
    error = 0;
    result = true;
  } else if (uint32 code = 0; KVParseStatusCode(headers.code, code) && KVWebErrorIndex(code) != 0) {
    error = code;
  } else {
    // A code that is no number, or one whose index reads as "no error"
    // ("00", 6000): a refusal all the same, which the result must tell.
    Log(3, "Malformed status code in server response\n");
  }
  SetLastError(error);
  // Only the exchange itself, over TLS, renews the session: an answer in the
  // clear (the album keywords) may come from anyone on the way.
  const bool overTls = cWKURL(response.msURL.ToChar()).GetKind() == kWKURLHttps;
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (headers.session.empty()) {
    Log(3, "X-TolvarSession header wasn't found in server response\n");
  } else if (!overTls) {
    Log(3, "X-TolvarSession header of an answer in the clear ignored\n");
  } else if (!msSessionId.empty() && msSessionId != headers.session) {
    msSessionId = headers.session;
  }
  return result;
}

// ---------------------------------------------------------------- session operations

bool cKVWebService::IsSessionEstablished() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return !msHttpBase.empty() && !msSessionId.empty() && !msLastTransactionId.empty() && mbScriptPathsKnown &&
         !msEncryptedLoginInfo.empty();
}

bool cKVWebService::IsLoginRequired() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return msEncryptedLoginInfo.empty() || (!mbAutoLogin && msSessionId.empty());
}

bool cKVWebService::SetLoginInfo(const char* screenName, const char* password) {
  if (!screenName || !*screenName || !password || !*password ||
      KVFormDataHoldsDelimiter(screenName, std::strlen(screenName)) ||
      KVFormDataHoldsDelimiter(password, std::strlen(password))) {
    SetLastError(kKVWebErrorBadArgument);
    return false;
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  msScreenName = screenName;
  msPassword = password;
  return true;
}

bool cKVWebService::IsTransportInProgress() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return !mJobs.empty();
}

bool cKVWebService::IsJobComplete(uint32 id) {
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (std::find(mJobs.begin(), mJobs.end(), id) == mJobs.end()) return true;
  }
  return !mpClient || !mpClient->GetJobInfo(static_cast<sint32>(id), nullptr);
}

bool cKVWebService::CancelCurrentJob() {
  ClearStates();
  PushState(kUnspecified);
  if (!mpClient) return false;
  const bool cancelled = mpClient->CancelCurrent();
  // The client drops a cancelled job without an outcome: its id leaves the
  // job list here, or a transfer would read as under way for good. (Its
  // context stays until Shutdown: an outcome being handled right now may
  // still use it.)
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mJobs.erase(std::remove_if(mJobs.begin(), mJobs.end(),
                             [this](uint32 id) { return !mpClient->GetJobInfo(static_cast<sint32>(id), nullptr); }),
              mJobs.end());
  return cancelled;
}

void cKVWebService::SetTimeoutSeconds(uint32 seconds) {
  if (mpClient) mpClient->SetTimeout(seconds);
}

void cKVWebService::SetAutoLogin(bool on) {
  if (on == mbAutoLogin) return;
  if (cIJQPropertyListenerRegistry* properties = Properties()) {
    AnyBoolean value(on);
    properties->GetPropertyMap()->SetValue("autoLogin", value);
  }
}

void cKVWebService::ClearEncryptedLoginInfo() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (cIJQPropertyListenerRegistry* properties = Properties())
    properties->GetPropertyMap()->RemoveValue("autoLoginInfo");
  mpSecrets->Clear();
  msEncryptedLoginInfo.clear();
}

void cKVWebService::StoreToken(const std::string& token) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  msEncryptedLoginInfo = token;
  // Kept between runs only while auto-login is on ("Remember me").
  if (mbAutoLogin) mpSecrets->Save(token);
}

bool cKVWebService::CreateSessionAsync() {
  Trace("KVWebService::CreateSessionAsync()\n");
  {
    // A run under way is left alone: a second one would share its pending
    // states, and each reply would be read by the other run's step.
    std::lock_guard<std::mutex> hold(mStateLock);
    if (std::find(mStates.begin(), mStates.end(), uint32(kCreateSession)) != mStates.end()) return false;
  }
  SetLastError(0);
  bool known;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mbScriptPathsKnown && !msSessionId.empty() && !msEncryptedLoginInfo.empty()) return false;
    known = mbScriptPathsKnown;
  }
  PushState(kCreateSession);
  PushState(known ? kObtainSessionId : kGetScriptPaths);
  return StateTransition(true);
}

bool cKVWebService::CheckConnectionAsync() {
  Trace("KVWebService::CheckConnectionAsync()\n");
  SetLastError(0);
  // The state goes first: the check's answer may come before the call returns.
  PushState(kCheckConnection);
  if (msExchangeHost.empty() ||
      !cWKHTTPClient::CheckConnectionAsync(mpChecker, msExchangeHost.c_str(), nullptr, this, nullptr)) {
    TakeState(kCheckConnection);
    SetLastError(kKVWebErrorNotStarted);
    return false;
  }
  return true;
}

std::string cKVWebService::GetSessionId() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return msSessionId;
}

std::string cKVWebService::GetEncryptedLoginInfo() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return msEncryptedLoginInfo;
}

std::string cKVWebService::GetTransactionId() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return msLastTransactionId;
}

// ---------------------------------------------------------------- pending states

void cKVWebService::PushState(uint32 state) {
  std::lock_guard<std::mutex> hold(mStateLock);
  mStates.push_back(state);
}

namespace {

bool IsCheckMark(uint32 state) { return state == kCheckConnection || state == kPatchCheck; }

}  // namespace

uint32 cKVWebService::PeekState() {
  std::lock_guard<std::mutex> hold(mStateLock);
  auto it = std::find_if_not(mStates.rbegin(), mStates.rend(), IsCheckMark);
  return it == mStates.rend() ? 0 : *it;
}

void cKVWebService::PopState() {
  std::lock_guard<std::mutex> hold(mStateLock);
  auto it = std::find_if_not(mStates.rbegin(), mStates.rend(), IsCheckMark);
  if (it != mStates.rend()) mStates.erase(std::next(it).base());
}

bool cKVWebService::TakeState(uint32 state) {
  std::lock_guard<std::mutex> hold(mStateLock);
  auto it = std::find(mStates.rbegin(), mStates.rend(), state);
  if (it == mStates.rend()) return false;
  mStates.erase(std::next(it).base());
  return true;
}

bool cKVWebService::FinishCheck(uint32 state, bool flag) {
  // A check's outcome is not a step of a session run waiting meanwhile:
  // it ends only its own mark.
  if (!TakeState(state)) return flag;
  Log(6, "StateTransition(%s)", StateName(state));
  if (state == kCheckConnection) {
    if (!flag) SetLastError(kKVWebErrorConnectionCheck);
    Post(kMsgWebConnectionResult, GetLastErrorCode(), 0, false);
  }
  return flag;
}

void cKVWebService::ClearStates() {
  std::lock_guard<std::mutex> hold(mStateLock);
  mStates.clear();
}

std::vector<uint32> cKVWebService::GetPendingStates() {
  std::lock_guard<std::mutex> hold(mStateLock);
  return mStates;
}

const char* cKVWebService::StateName(uint32 state) {
  static const char* const kNames[] = {"kUnspecified",     "kCreateSession",   "kCheckConnection", "kGetScriptPaths",
                                       "kGetScriptPaths1", "kObtainSessionId", "kObtainSessionId1", "kVerifySessionId",
                                       "kVerifySessionId", "kPatchCheck"};
  return state < 10 ? kNames[state] : "";
}

// ---------------------------------------------------------------- requests

uint32 cKVWebService::SubmitGet(const std::string& url, cKVWebJobInfo* info) {
  sint32 id = mpClient ? mpClient->Request(kHttpGet, url.c_str(), nullptr, false, mStandardHeaders.data(),
                                           static_cast<uint32>(mStandardHeaders.size()), info)
                       : 0;
  if (id == 0) {
    delete info;
    return 0;
  }
  mJobs.push_back(static_cast<uint32>(id));
  mJobInfos[static_cast<uint32>(id)].reset(info);
  return static_cast<uint32>(id);
}

uint32 cKVWebService::SubmitPost(const std::string& url, const std::string& body, cKVWebJobInfo* info) {
  sint32 id = 0;
  if (mpClient) {
    auto* request = new cWKHTTPRequest("POST", url.c_str());
    request->AddRef();
    request->mBody = body;
    request->mHead = KVPostHeaderBlock(body.size(), msLanguageTag, mnLanguageId);
    id = mpClient->Submit(request, info);
    request->Release();
  }
  if (id == 0) {
    delete info;
    return 0;
  }
  mJobs.push_back(static_cast<uint32>(id));
  mJobInfos[static_cast<uint32>(id)].reset(info);
  return static_cast<uint32>(id);
}

bool cKVWebService::RequestSettingsFile() {
  if (!mpClient || msSettingsAddress.empty()) return false;
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return SubmitGet(msSettingsAddress,
                   new cKVWebJobInfo{kMsgWebSettingsFile, UserDataFolder() + kKVWebSettingsFileName}) != 0;
}

bool cKVWebService::RequestLogin() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mpClient || !mbScriptPathsKnown || mScriptPaths[6].empty()) return false;
  // Login data goes only to the HTTPS base.
  std::string url = msHttpsBase + mScriptPaths[6];
  if (!AppendSessionData(url, false)) return false;
  url += "&login=true";
  if (mbAutoLogin && !msEncryptedLoginInfo.empty()) {
    url += "&encryptedLoginInfo=" + KVEscapeQueryValue(msEncryptedLoginInfo);
    return SubmitGet(url, new cKVWebJobInfo{kMsgWebLogin, ""}) != 0;
  }
  std::string body;
  KVAddMultiPartFormData(body, msScreenName.data(), msScreenName.size(), "screenname", nullptr, nullptr);
  KVAddMultiPartFormData(body, msPassword.data(), msPassword.size(), "password", nullptr, nullptr);
  KVAddEndingFormSection(body);
  return SubmitPost(url, body, new cKVWebJobInfo{kMsgWebLogin, ""}) != 0;
}

bool cKVWebService::ParseLoginReply(bool tokenLogin) {
  std::string body;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    body = msReplyBody;
  }
  sKVLoginReply reply = KVParseLoginReply(body);
  if (!reply.ok) {
    SetLastError(reply.error);
    // Only the server's refusal (a status code) ends a token: an empty or
    // malformed answer says nothing about it.
    if (tokenLogin && reply.serverCode) ClearEncryptedLoginInfo();
  } else {
    // The body decides the login: an error the reply's status headers set
    // before must not make the run's result read as a failure.
    SetLastError(kKVWebErrorNone);
    {
      std::lock_guard<std::recursive_mutex> hold(mLock);
      msSessionId = reply.session;
    }
    StoreToken(reply.token);
    Log(5, "encrypted login info set\n");
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  msReplyBody.clear();
  return reply.ok;
}

// ---------------------------------------------------------------- the state machine

bool cKVWebService::StateTransition(bool flag) {
  uint32 state = PeekState();
  if (state == kUnspecified) {
    Log(6, "StateTransition(kUnspecified)");
    return flag;
  }
  PopState();
  Log(6, "StateTransition(%s)", StateName(state));
  switch (state) {
    case kCreateSession: {
      std::string session = GetSessionId(), transaction = GetTransactionId();
      bool success = flag && !session.empty() && !transaction.empty();
      if (success && !IsSessionEstablished()) Log(3, "session vars not set but session transaction succeeded\n");
      if (!success) {
        if (!flag) Log(3, "previousStateResult is NULL in cKVWebState::kCreateSession\n");
        if (session.empty()) Log(3, "msSessionId is empty in cKVWebState::kCreateSession\n");
        if (transaction.empty()) Log(3, "msLastTransactionId is empty in cKVWebState::kCreateSession\n");
      }
      uint32 code = GetLastErrorCode();
      if (!success && code == 0) code = kKVWebErrorNoLogin;
      Post(kMsgWebSessionResult, code, 0, false);
      return StateTransition(flag);
    }
    case kGetScriptPaths: {
      if (!flag) return StateTransition(false);
      std::string path = UserDataFolder() + kKVWebSettingsFileName;
      if (JQFileExists(cJQString(path.c_str())) && TestModeIsEnabled()) {
        PushState(kGetScriptPaths1);
        return StateTransition(true);
      }
      PushState(kGetScriptPaths1);
      if (RequestSettingsFile()) return true;
      PopState();
      SetLastError(kKVWebErrorNotStarted);
      return StateTransition(false);
    }
    case kGetScriptPaths1: {
      if (!flag) return StateTransition(false);
      bool read = ReadIniFile();
      if (!TestModeIsEnabled()) JQDeleteFile(cJQString((UserDataFolder() + kKVWebSettingsFileName).c_str()));
      if (!read) {
        SetLastError(kKVWebErrorBadArgument);
        return StateTransition(false);
      }
      bool needLogin;
      {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        needLogin = msSessionId.empty() || msEncryptedLoginInfo.empty();
      }
      PushState(needLogin ? kObtainSessionId : kVerifySessionId);
      return StateTransition(true);
    }
    case kObtainSessionId: {
      if (!flag) return StateTransition(false);
      bool token, credentials;
      {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        token = mbAutoLogin && !msEncryptedLoginInfo.empty();
        credentials = !msScreenName.empty() && !msPassword.empty();
      }
      if (!token && !credentials) {
        SetLastError(kKVWebErrorNoLogin);
        return StateTransition(false);
      }
      PushState(kObtainSessionId1);
      if (RequestLogin()) return true;
      PopState();
      SetLastError(kKVWebErrorNotStarted);
      ClearEncryptedLoginInfo();
      return StateTransition(false);
    }
    case kObtainSessionId1: {
      if (!flag) return StateTransition(false);
      bool tokenLogin;
      {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        tokenLogin = mbAutoLogin && !msEncryptedLoginInfo.empty();
      }
      return StateTransition(ParseLoginReply(tokenLogin));
    }
    case kVerifySessionId: return StateTransition(false);
    default: SetLastError(kKVWebErrorUnknownCode); return false;
  }
}

// ---------------------------------------------------------------- messages

void cKVWebService::Post(uint32 type, JQMessageWord word1, JQMessageWord word2, bool setWord2, cIJQUnknown* object) {
  cIJQMessageServer* server = JQGetMessageServer();
  if (!server) {
    if (object) {
      object->AddRef();
      object->Release();
    }
    return;
  }
  // The message's count is not interlocked: its only reference is the one
  // the server's queue takes, so that no other thread counts it meanwhile.
  cJQMessage* message = JQNewMessage();
  message->SetType(type);
  message->SetData0(word1);
  if (setWord2) message->SetData1(word2);
  if (object) message->SetObject1(object);
  server->Post(message, false);
}

void cKVWebService::PostToTarget(uint32 type, JQMessageWord p1, JQMessageWord p2, JQMessageWord p3) {
  if (!mpTarget) return;
  cJQServicePtr<cIJQWinMgr> windows(kServiceIdWinMgr, kIIDJQWinMgr);
  if (windows) windows->PostMessage(mpTarget, type, p1, p2, p3);
}

bool cKVWebService::DoMessage(cIJQMessage* message) {
  void* probe = nullptr;
  if (!message || !message->QueryInterface(kIIDJQMessage2, &probe)) return false;
  message->Release();
  switch (message->GetType()) {
    case kMsgAutoLoginChanged: {
      if (!message->HasData1()) return false;
      auto* value = reinterpret_cast<const AnyValue*>(message->GetData1());
      bool on = value && value->GetTypeId() == kAnyTypeBoolean && static_cast<const AnyBoolean*>(value)->Get();
      if (on) {
        {
          // Switched on after a login of this run: the token held is kept
          // from now on.
          std::lock_guard<std::recursive_mutex> hold(mLock);
          if (!mbAutoLogin && !msEncryptedLoginInfo.empty()) mpSecrets->Save(msEncryptedLoginInfo);
          mbAutoLogin = true;
        }
        Log(5, "KVWebService::DoMessage(): autologin changed- ON\n");
      } else {
        Log(5, "KVWebService::DoMessage(): autologin changed- OFF\n");
        ClearEncryptedLoginInfo();
        mbAutoLogin = false;
      }
      return true;
    }
    case kMsgHttpConnectionChecked: return FinishCheck(kCheckConnection, message->GetData1() != 0);
    case kMsgHttpJobDone: return HandleMessageJobResult(message);
    case kMsgHttpProgress: {
      auto* progress = reinterpret_cast<cWKHTTPProgress*>(message->GetData1());
      auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
      if (!progress || !job) return false;
      sint32 count = ++mnProgressCount;
      PostToTarget(kMsgHttpProgress, static_cast<JQMessageWord>(job->mnStatus), progress->mnBytes,
                   static_cast<JQMessageWord>(count));
      return true;
    }
    default: return false;
  }
}

bool cKVWebService::HandleMessageJobResult(cIJQMessage* message) {
  auto* job = reinterpret_cast<cWKHTTPJob*>(message->GetData2());
  if (!job) return false;
  auto* info = static_cast<cKVWebJobInfo*>(job->mpContext);
  if (!info || info->mnKind == 0) return false;
  const bool transferred = job->mnStatus == kJobSucceeded;
  bool outcome = transferred;
  if (transferred) {
    if (!job->mpResponse) return false;
    // A large body was spilled to a file (the response then holds the file's
    // path): its text is read from there. The saving kinds copy the file
    // itself and need its text only when the server's code 6099 makes it the
    // error message.
    std::string body = job->mpResponse->mBody;
    const bool saves =
        info->mnKind == kMsgWebSettingsFile || info->mnKind == kMsgHandleDownload || info->mnKind == kMsgAlbumKeywords;
    if (job->mpResponse->mbBodyInFile) {
      const bool text = !saves || (info->mnKind != kMsgWebSettingsFile &&
                                   KVReadStatusHeaders(*job->mpResponse).code == "6099");
      if (!text || !ReadFileIntoBuffer(job->mpResponse->mBody.c_str(), body)) body.clear();
    }
    {
      std::lock_guard<std::recursive_mutex> hold(mLock);
      msReplyBody = body;
    }
    if (info->mnKind != kMsgWebSettingsFile) outcome = VerifyHeaderSuccess(*job->mpResponse);
  } else {
    // The job's own status: an error left by another job that ended before
    // it (jobs queue behind each other) is not this one's.
    SetLastError(static_cast<uint32>(job->mnStatus));
  }
  // Only the session run's own jobs step it: the outcome of a transfer or a
  // patch check that ends while a login waits is not the login's (a patch
  // check ends only its own mark).
  const bool stepsStates = info->mnKind == kMsgWebSettingsFile || info->mnKind == kMsgWebLogin;
  const bool patchCheck = info->mnKind == kMsgPatchCheck;
  const bool handled = outcome ? HandleJobSuccess(*job, *info) : HandleJobFailure(*job, *info);
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mJobs.erase(std::remove(mJobs.begin(), mJobs.end(), static_cast<uint32>(job->mnId)), mJobs.end());
    job->mpContext = nullptr;
    if (!mJobInfos.erase(static_cast<uint32>(job->mnId))) delete info;
  }
  bool step = transferred;
  if (stepsStates)
    step = StateTransition(transferred);
  else if (patchCheck)
    step = FinishCheck(kPatchCheck, transferred);
  Log(handled && step ? 5 : 3, handled && step ? "HandleMessageJobResult = SUCCESS\n" : "HandleMessageJobResult = FAILED\n");
  return handled && step;
}

bool cKVWebService::HandleJobSuccess(const cWKHTTPJob& job, const cKVWebJobInfo& info) {
  const JQMessageWord id = static_cast<JQMessageWord>(job.mnId);
  switch (info.mnKind) {
    case kMsgWebSettingsFile: {
      bool saved = SaveHttpBody(job.mpResponse, &info);
      Post(kMsgWebSettingsFile, GetLastErrorCode(), id, true);
      return saved;
    }
    case kMsgPatchCheck: {
      std::string body;
      {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        body = msReplyBody;
      }
      Post(kMsgPatchCheck, GetLastErrorCode(), id, true, JQNewString(body.data(), static_cast<uint32>(body.size())));
      return true;
    }
    case kMsgAlbumKeywords: {
      bool saved = SaveHttpBody(job.mpResponse, &info);
      Post(kMsgWebAlbumKeywordsResult, GetLastErrorCode(), id, true);
      return saved;
    }
    case kMsgHandleUpload:
    case kMsgHandleDownload: {
      const bool download = info.mnKind == kMsgHandleDownload;
      const uint32 size = download ? job.mnBodyBytesReceived : job.mnBodyBytesSent;
      // The target hears of the download once it is saved: a status of 0
      // tells it the job is done. An empty reply ends its job as any other
      // (the target and the caller would wait for it otherwise).
      const bool saved = !download || SaveHttpBody(job.mpResponse, &info);
      if (saved)
        PostToTarget(kMsgHttpJobDone, static_cast<JQMessageWord>(job.mnStatus), size, 0);
      else
        PostToTarget(kMsgHttpJobDone, static_cast<JQMessageWord>(kJobTransferFailed), 0, 0);
      Post(download ? kMsgWebDownloadResult : kMsgWebUploadResult, GetLastErrorCode(), id, true);
      return saved;
    }
    case kMsgCheckIfFilesExist: return HandleFilesExistReply(info);
    default: return true;  // the login: the state machine reports
  }
}

bool cKVWebService::HandleJobFailure(const cWKHTTPJob& job, const cKVWebJobInfo& info) {
  // A transfer that worked but whose reply the server's status headers
  // refused is a refusal for the target, not a job done (status 0).
  const sint32 status = job.mnStatus == kJobSucceeded ? sint32(kJobHttpError) : job.mnStatus;
  PostToTarget(kMsgHttpJobDone, static_cast<JQMessageWord>(status), 0, 0);
  const JQMessageWord id = static_cast<JQMessageWord>(job.mnId);
  switch (info.mnKind) {
    case kMsgHandleUpload:
      Log(3, "cKVWebService::HandleMessageJobResult(kMsgHandleUpload) failed\n");
      Post(kMsgWebUploadResult, GetLastErrorCode(), id, true);
      break;
    case kMsgHandleDownload:
    case kMsgAlbumKeywords:
      Log(3, "cKVWebService::HandleMessageJobResult(kMsgHandleDownload) failed\n");
      Post(info.mnKind == kMsgHandleDownload ? kMsgWebDownloadResult : kMsgWebAlbumKeywordsResult, GetLastErrorCode(),
           id, true);
      break;
    case kMsgPatchCheck:
      Log(3, "cKVWebService::HandleMessageJobResult(kMsgPatchCheck) failed\n");
      Post(kMsgPatchCheck, GetLastErrorCode(), id, true);
      break;
    case kMsgCheckIfFilesExist:
      // The list goes with the job's information; the receiver hears of the failure.
      Post(kMsgWebFilesExistResult, 0, GetLastErrorCode(), true);
      break;
    default: break;
  }
  return false;
}

// ---------------------------------------------------------------- transfers

namespace {

// The asset type of a download (kinds 0, 1 and 3) and of a files-exist
// check (kinds 0, 1 and 2); empty for any other kind.
std::string DownloadAssetType(uint32 kind) {
  switch (kind) {
    case kKVAssetCharacter: return "&asset_type=qel";
    case kKVAssetLot: return "&asset_type=lot";
    case kKVAssetObject: return "&asset_type=object";
    default: return "";
  }
}

std::string CheckAssetType(uint32 kind) {
  switch (kind) {
    case kKVAssetCharacter: return "&asset_type=qel";
    case kKVAssetLot: return "&asset_type=lot";
    case kKVAssetStory: return "&asset_type=story";
    default: return "";
  }
}

// An upload kind's closing tag and kind word; null for other kinds.
struct sUploadKind {
  const char* closingTag;
  const char* word;
};
const sUploadKind* UploadKind(uint32 kind) {
  static const sUploadKind kKinds[3] = {{"</samkv>", "qel"}, {"</LotCreator>", "lot"}, {"</StoryCreator>", "story"}};
  return kind < 3 ? &kKinds[kind] : nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text for an XML element's content.
std::string EscapeXmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A CDATA section of any text: each "]]>" is split over two sections.
std::string CData(const std::string& text) {
  std::string out = "<![CDATA[";
  size_t from = 0;
  for (size_t at; (at = text.find("]]>", from)) != std::string::npos; from = at + 2) {
    out.append(text, from, at + 2 - from);
    out += "]]><![CDATA[";
  }
  out.append(text, from, std::string::npos);
  return out + "]]>";
}

// A file name that can stand in a multipart part's header as it is: the
// quoted string it goes in holds no '"' and no control character (a tab
// aside), which would end it or the header line, or make the header one
// that servers refuse.
bool IsSafePartFileName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || byte == 0x7F || (byte < 0x20 && c != '\t')) return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

cKVFileExistsList::cKVFileExistsList(std::vector<std::string> names) {
  mEntries.reserve(names.size());
  for (std::string& name : names) mEntries.emplace_back(std::move(name), 0);
}

bool cKVFileExistsList::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDKVFileExistsList)) return false;
  *out = this;
  AddRef();
  return true;
}

uint32 cKVFileExistsList::Release() {
  const uint32 left = --mnRefCount;
  if (left == 0) delete this;
  return left;
}

uint32 cKVFileExistsList::ReleaseAll() {
  if (mnRefCount == 1) mEntries.clear();
  return Release();
}

cJQString cKVFileExistsList::GetName(uint32 index) {
  return index < mEntries.size() ? cJQString(mEntries[index].first.c_str()) : cJQString();
}

bool cKVFileExistsList::Exists(uint32 index) { return index < mEntries.size() && mEntries[index].second != 0; }

bool cKVWebService::StartDownload(const char* first, const char* destination, uint32 kind,
                                  const std::function<std::string(const std::string&)>& query) {
  SetLastError(kKVWebErrorNone);
  if (!first || !*first || !destination || !*destination) {
    SetLastError(kKVWebErrorNoFileName);
    return false;
  }
  if (!IsSessionEstablished()) {
    SetLastError(kKVWebErrorNoLogin);
    return false;
  }
  const std::string type = DownloadAssetType(kind);
  if (type.empty()) {  // also a story's description: it is not offered
    SetLastError(kKVWebErrorUnknownCode);
    return false;
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // The session key and the login token in the query go only over TLS: in
  // the clear anyone on the way could log in as the user with them.
  std::string url = msHttpsBase + (mScriptPaths.size() > 4 ? mScriptPaths[4] : std::string());
  AppendSessionData(url, true);
  url += query(type);
  if (!SubmitGet(url, new cKVWebJobInfo{kMsgHandleDownload, destination})) {
    SetLastError(kKVWebErrorNotStarted);
    return false;
  }
  return true;
}

bool cKVWebService::DownloadFileAsync(const char* fileName, const char* destination, uint32 kind,
                                      const char* assetId) {
  return StartDownload(fileName, destination, kind, [&](const std::string& type) {
    std::string query = "&action=downloadPackage&fileName=" + KVEscapeQueryValue(fileName) + type;
    if (assetId && *assetId) query += "&asset_id=" + KVEscapeQueryValue(assetId);
    return query;
  });
}

bool cKVWebService::DownloadSpecAsync(const char* assetId, const char* destination, uint32 kind) {
  return StartDownload(assetId, destination, kind, [&](const std::string& type) {
    return "&action=downloadXml" + type + "&asset_id=" + KVEscapeQueryValue(assetId);
  });
}

uint32 cKVWebService::GetAlbumKeywordsAsync(const char* destination) {
  SetLastError(kKVWebErrorNone);
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mbScriptPathsKnown || mScriptPaths.size() <= 7) {
    SetLastError(kKVWebErrorNoScriptPaths);
    return 0;
  }
  const std::string url =
      msHttpBase + mScriptPaths[7] + "?asset_type=story&language=" + std::to_string(mnLanguageId);
  const uint32 id = SubmitGet(url, new cKVWebJobInfo{kMsgAlbumKeywords, destination ? destination : ""});
  if (!id) SetLastError(kKVWebErrorNotStarted);
  return id;
}

bool cKVWebService::RewriteUploadMetadata(uint32 kind, std::string& metadata, const std::string& description) {
  const sUploadKind* upload = UploadKind(kind);
  if (!upload) {
    SetLastError(kKVWebErrorBadArgument);
    return false;
  }
  // The closing tag is sought after white space (line ends too) and removed whole.
  size_t end = metadata.size();
  while (end > 0 && IsBlank(metadata[end - 1])) --end;
  const std::string tag = upload->closingTag;
  if (end < tag.size() || metadata.compare(end - tag.size(), tag.size(), tag) != 0) {
    SetLastError(kKVWebErrorBadArgument);
    return false;
  }
  // A control character other than a tab or a line end has no place in an
  // XML document, not even in a CDATA section: the metadata would be one
  // that no reader of it on the exchange can take.
  for (const char c : description) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      SetLastError(kKVWebErrorBadArgument);
      return false;
    }
  }
  size_t begin = 0;
  while (begin < end && IsBlank(metadata[begin])) ++begin;
  std::string transaction;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    transaction = msLastTransactionId;
  }
  std::string out = metadata.substr(begin, end - tag.size() - begin);
  out += "<teleport>\r\n";
  out += "<transactionid>" + EscapeXmlText(transaction) + "</transactionid>\r\n";
  out += "<version>1</version>\r\n";
  out += "<description>" + CData(description) + "</description>\r\n";
  out += "<ProductDependency><Product>Qels2</Product></ProductDependency>\r\n";
  out += "</teleport>\r\n";
  out += tag + "\r\n";
  metadata.swap(out);
  return true;
}

uint32 cKVWebService::UploadAssetAsync(uint32 kind, const std::vector<std::string>& files, const char* metadataPath,
                                       const char* description) {
  SetLastError(kKVWebErrorNone);
  if (!IsSessionEstablished()) {
    // As for a download: the caller reads why nothing was sent.
    SetLastError(kKVWebErrorNoLogin);
    return 0;
  }
  const std::string metaPath = metadataPath ? metadataPath : "";
  if (!FileExists(metaPath)) {
    Log(2, "Error, %s doesn't exist\n", metaPath.c_str());
    SetLastError(kKVWebErrorBadArgument);
    return 0;
  }
  const sUploadKind* upload = UploadKind(kind);
  if (!upload) {
    SetLastError(kKVWebErrorBadArgument);
    return 0;
  }
  std::string metadata;
  if (!ReadFileIntoBuffer(metaPath.c_str(), metadata)) {
    SetLastError(kKVWebErrorBadArgument);
    return 0;
  }
  if (!RewriteUploadMetadata(kind, metadata, description ? description : "")) return 0;
  if (KVFormDataHoldsDelimiter(metadata.data(), metadata.size())) {
    Log(2, "Error, the metadata of %s cannot be sent in one part\n", metaPath.c_str());
    SetLastError(kKVWebErrorBadArgument);
    return 0;
  }
  std::string body;
  KVAddMultiPartFormData(body, metadata.data(), metadata.size(), "metaFile", "text/xml", "metaFile.xml");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    const std::string name = std::filesystem::path(path).filename().string();
    std::string bytes;
    if (!FileExists(path) || !IsSafePartFileName(name) || !ReadFileIntoBuffer(path.c_str(), bytes) ||
        KVFormDataHoldsDelimiter(bytes.data(), bytes.size())) {
      // Nothing at all is sent when one file is missing or unusable.
      Log(2, "Error, %s doesn't exist\n", path.c_str());
      SetLastError(kKVWebErrorBadArgument);
      return 0;
    }
    const std::string part = "uploadFile[" + std::to_string(i) + "]";
    KVAddMultiPartFormData(body, bytes.data(), bytes.size(), part.c_str(), "application/octet-stream", name.c_str());
  }
  KVAddEndingFormSection(body);
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // The session goes over TLS only (see StartDownload).
  std::string url = msHttpsBase + (mScriptPaths.size() > kind ? mScriptPaths[kind] : std::string());
  AppendSessionData(url, true);
  url += std::string("&asset_type=") + upload->word;
  const uint32 id = SubmitPost(url, body, new cKVWebJobInfo{kMsgHandleUpload, ""});
  if (!id) SetLastError(kKVWebErrorNotStarted);
  return id;
}

bool cKVWebService::CheckIfFilesExistOnServerAsync(const std::vector<std::string>& names, uint32 kind, bool crc) {
  SetLastError(kKVWebErrorNone);
  if (names.empty()) return false;
  for (const std::string& name : names)
    if (KVFormDataHoldsDelimiter(name.data(), name.size())) {
      SetLastError(kKVWebErrorBadArgument);
      return false;
    }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mbScriptPathsKnown || mScriptPaths.size() <= 5) {
    SetLastError(kKVWebErrorNoScriptPaths);
    return false;
  }
  std::string url = msHttpsBase + mScriptPaths[5];  // the session goes over TLS only
  AppendSessionData(url, true);  // without a session id: error 25, sent all the same
  const std::string type = CheckAssetType(kind);
  if (type.empty()) {
    SetLastError(kKVWebErrorUnknownCode);
    return false;
  }
  url += type + (crc ? "&action=fileCRCExists" : "&action=fileExists");
  std::string body;
  for (const std::string& name : names) KVAddMultiPartFormData(body, name.data(), name.size(), "fileName[]", nullptr, nullptr);
  KVAddEndingFormSection(body);
  auto* info = new cKVWebJobInfo{kMsgCheckIfFilesExist, ""};
  info->mpList = new cKVFileExistsList(names);
  if (!SubmitPost(url, body, info)) {
    SetLastError(kKVWebErrorNotStarted);
    return false;
  }
  return true;
}

bool cKVWebService::CheckForPatchAsync() {
  const std::string version = ProgramVersion();
  cIKVCommonSystem* common = CommonSystem();
  if (!common) return false;
  cJQString region, installed;
  common->GetRegion(region);
  if (!common->GetInstalledVersions(installed)) installed.Clear();
  SetLastError(kKVWebErrorNone);
  PushState(kPatchCheck);
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (!mbScriptPathsKnown || mScriptPaths.size() <= 8) {
    TakeState(kPatchCheck);  // nothing was started: no outcome will end the mark
    SetLastError(kKVWebErrorNoScriptPaths);
    return false;
  }
  std::string url = msHttpsBase + mScriptPaths[8];  // the session goes over TLS only
  AppendSessionData(url, true);
  const std::string language = std::to_string(mnLanguageId);
  const std::string game = installed.StdString(), sku = region.StdString();
  for (const std::string* value : {&version, &game, &sku}) {
    if (KVFormDataHoldsDelimiter(value->data(), value->size())) {
      // As a part's data it would end that part and add parts of its own.
      TakeState(kPatchCheck);
      SetLastError(kKVWebErrorBadArgument);
      return false;
    }
  }
  std::string body;
  KVAddMultiPartFormData(body, version.data(), version.size(), "AppVersion", nullptr, nullptr);
  KVAddMultiPartFormData(body, game.data(), game.size(), "GameVersion", nullptr, nullptr);
  KVAddMultiPartFormData(body, language.data(), language.size(), "LanguageId", nullptr, nullptr);
  KVAddMultiPartFormData(body, sku.data(), sku.size(), "SKU", nullptr, nullptr);
  KVAddEndingFormSection(body);
  if (!SubmitPost(url, body, new cKVWebJobInfo{kMsgPatchCheck, ""})) {
    TakeState(kPatchCheck);
    SetLastError(kKVWebErrorNotStarted);
    return false;
  }
  return true;
}

bool cKVWebService::HandleFilesExistReply(const cKVWebJobInfo& info) {
  std::string body;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    body.swap(msReplyBody);  // the reply body is emptied
  }
  cKVFileExistsList* list = info.mpList.get();
  std::vector<bool> present;
  cIJQMessageServer* server = JQGetMessageServer();
  // An empty answer tells of no name: a failed check, of which the receiver
  // hears as of any other (it would wait for the answer otherwise).
  if (body.empty() || !list || !KVParseFilesExistReply(body, list->GetCount(), present)) {
    SetLastError(kKVWebErrorMalformedReply);
    if (server) Post(kMsgWebFilesExistResult, 0, GetLastErrorCode(), true);
    return false;
  }
  Log(5, "Incoming msg body:\n%s\n\n", body.c_str());
  for (size_t i = 0; i < present.size(); ++i) list->SetExists(uint32(i), present[i]);
  if (!server) return true;
  list->AddRef();  // the receiver's reference
  Post(kMsgWebFilesExistResult, reinterpret_cast<JQMessageWord>(list), GetLastErrorCode(), true);
  return true;
}

// ---------------------------------------------------------------- files

bool cKVWebService::ReadFileIntoBuffer(const char* path, std::string& out) {
  out.clear();
  cJQFile file{cJQString(path ? path : "")};
  if (!path || !file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) {
    Log(2, "ERROR, failed to open %s\n", path);
    return false;
  }
  const uint32 size = file.GetSize();
  bool read = size <= kKVWebMaxFileBytes;
  if (read && size > 0) {
    out.resize(size);
    read = file.Read(out.data(), size);
  }
  file.Close();
  if (!read) {
    Log(2, "ERROR, failed to read %s\n", path);
    out.clear();
    return false;
  }
  return true;
}

bool cKVWebService::SaveHttpBody(cWKHTTPRequest* response, const cKVWebJobInfo* info) {
  if (!info || info->msDestination.empty() || !response) {
    SetLastError(kKVWebErrorUnknownCode);
    return false;
  }
  // A body kept in a file is read from there; one in memory is written as it is.
  std::string bytes;
  if (response->mbBodyInFile) {
    if (!ReadFileIntoBuffer(response->mBody.c_str(), bytes)) {
      SetLastError(kKVWebErrorUnknownCode);
      return false;
    }
  } else {
    bytes = response->mBody;
  }
  // Written beside the destination and renamed at success: a failed save
  // leaves no half file and keeps what was there.
  const std::string temporary = info->msDestination + ".part";
  cJQString temporaryPath(temporary.c_str());
  bool written;
  {
    cJQFile file(temporaryPath);
    written = file.Open(kJQFileWrite, kJQFileCreateAlways, kJQFileShareRead) &&
              (bytes.empty() || file.Write(bytes.data(), static_cast<uint32>(bytes.size())));
    written = file.Close() && written;
  }
  std::error_code error;
  if (written) std::filesystem::rename(temporary, info->msDestination, error);
  if (!written || error) {
    JQDeleteFile(temporaryPath);
    Log(2, "ERROR, failed to write %s\n", info->msDestination.c_str());
    // The result message carries the error index: a save that failed after
    // a good reply must not read as a finished download.
    SetLastError(kKVWebErrorUnknownCode);
    return false;
  }
  return true;
}

bool cKVWebService::WriteClientEnvironmentData(cIJQXMLWriter* writer) {
  Trace("KVWebService::WriteClientEnvironmentData()\n");
  if (!writer) return false;
  auto element = [writer](const char* name, const std::string& text) {
    writer->StartElement(name);
    writer->WriteText(text.c_str());
    writer->EndElement(name);
  };
  std::string tag;
  sint32 languageId;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    tag = msLanguageTag;
    languageId = mnLanguageId;
  }
  writer->StartElement("ClientEnvironment");
  element("AppVersion", ProgramVersion());
  element("LanguageCode", tag);
  element("LanguageId", std::to_string(languageId));
  cIKVCommonSystem* common = CommonSystem();
  if (!common) return false;
  cJQString region, installed;
  common->GetRegion(region);  // a missing value gives the default code
  if (!common->GetInstalledVersions(installed)) installed.Clear();
  element("SKU", region.StdString());
  element("GameVersion", installed.StdString());
  writer->EndElement("ClientEnvironment");
  return true;
}
