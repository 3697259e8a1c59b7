#include "net/http/WKNetSSLManager.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "framework/core/JQSystemUtil.h"
#include "framework/core/JQTrace.h"

using namespace nJQWin;

namespace {

constexpr const char* kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr const char* kTraceGroup = "WKNetSSL";

std::string LowerKey(const char* key) {
  std::string text(key ? key : "");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A folder is no trust file: OpenSSL could not load it as one.
bool FileExists(const char* path) {
  struct stat info;
  return path && *path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The tool's "Config/" folder beside the executable.
std::string DHFolder() {
  cJQString path;
  if (JQGetModuleFileName(&path) == 0) return std::string();
  std::string text(path.ToChar());
  size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return text.substr(0, slash + 1) + "Config/";
}

// ---- the socket BIO -------------------------------------------------------

cWKNetSSLSocket* BioSocket(BIO* bio) { return static_cast<cWKNetSSLSocket*>(BIO_get_data(bio)); }

// A failed transfer is worth retrying for an interrupted call or a
// would-block (the POSIX numbers and WinSock's).
bool ShouldRetry(cWKNetSSLSocket* socket) {
  if (!socket) return false;
  sint32 code = socket->GetLastError().GetCode();
  return code == 4 || code == 11 || code == WSAEWOULDBLOCK;
}

int SocketBioWrite(BIO* bio, const char* data, int length) {
  if (!data) return 0;
  cWKNetSSLSocket* socket = BioSocket(bio);
  BIO_clear_retry_flags(bio);
  if (!socket) return 0;
  int sent = socket->BioWrite(data, length);
  if (sent > 0) return sent;
  if (ShouldRetry(socket)) {
    BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  }
  return 0;
}

int SocketBioRead(BIO* bio, char* buffer, int length) {
  if (!buffer) return 0;
  cWKNetSSLSocket* socket = BioSocket(bio);
  BIO_clear_retry_flags(bio);
  if (!socket) return 0;
  int received = socket->BioRead(buffer, length);
  if (received > 0) return received;
  if (ShouldRetry(socket)) {
    BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  }
  return 0;
}

int SocketBioPuts(BIO* bio, const char* text) {
  return SocketBioWrite(bio, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

int SocketBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  BIO_set_data(bio, nullptr);
  BIO_clear_flags(bio, ~0);
  return 1;
}

// With the close flag set, an initialised BIO shuts its socket down in both
// directions.
int SocketBioDestroy(BIO* bio) {
  if (!bio) return 0;
  if (BIO_get_shutdown(bio) && BIO_get_init(bio)) {
    cWKNetSSLSocket* socket = BioSocket(bio);
    if (socket) static_cast<cIJQStreamSocket*>(socket)->Shutdown(2);
  }
  BIO_set_init(bio, 0);
  BIO_clear_flags(bio, ~0);
  return 1;
}

long SocketBioCtrl(BIO* bio, int command, long number, void* pointer) {
  cWKNetSSLSocket* socket = BioSocket(bio);
  switch (command) {
    case BIO_CTRL_RESET: SocketBioDestroy(bio); return 0;
    case BIO_CTRL_GET_CLOSE: return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE: BIO_set_shutdown(bio, static_cast<int>(number)); return 1;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP: return 1;
    case BIO_C_SET_FD:
      if (socket && pointer) socket->mnBioNumber = *static_cast<int*>(pointer);
      BIO_set_shutdown(bio, static_cast<int>(number));
      BIO_set_init(bio, 1);
      return 1;
    case BIO_C_GET_FD: {
      if (!BIO_get_init(bio)) return -1;
      int value = socket ? socket->mnBioNumber : 0;
      if (pointer) *static_cast<int*>(pointer) = value;
      return value;
    }
    default: return 0;
  }
}

// OpenSSL keeps BIO_METHOD opaque: the method is made once.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(kWKSocketBioType, "Socket");
    if (!m) return m;
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_puts(m, SocketBioPuts);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, SocketBioCreate);
    BIO_meth_set_destroy(m, SocketBioDestroy);
    return m;
  }();
  return method;
}

// A session ticket that arrives after the handshake (TLS 1.3 sends them then)
// replaces the cached session, so that the next connection can resume.
int NewSessionCallback(SSL* connection, SSL_SESSION* session) {
  auto* socket = static_cast<cWKNetSSLSocket*>(SSL_get_app_data(connection));
  // Earlier versions announce the session inside the handshake, before the
  // host-name check: Connect saves those itself.
  if (!socket || SSL_version(connection) < TLS1_3_VERSION || !socket->GetManager()) return 0;
  cJQString key = socket->GetSessionKey();
  if (key.Length() == 0) return 0;
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (!copy) return 0;
  socket->GetManager()->StoreSession(copy, key.ToChar());
  SSL_SESSION_free(copy);
  return 0;  // OpenSSL keeps its reference to the original
}

}  // namespace

// ---- cWKNetSSLManager -----------------------------------------------------

cWKNetSSLManager::cWKNetSSLManager() : cJQSystemService(kSSLManagerService, kSSLManagerPriority) {}

cWKNetSSLManager::~cWKNetSSLManager() {
  Shutdown();
  if (mpContext) SSL_CTX_free(mpContext);  // a context that Init never took on
  // Sessions stored while not initialised (before Init, or by a socket that
  // finished its handshake after Shutdown) are the cache's to free as well.
  ClearSessions();
}

bool cWKNetSSLManager::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDWKNetSSLManager || iid == kIIDWKNetSSLManagerAlt) {
    *out = static_cast<cIWKNetSSLManager*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cWKNetSSLManager::Init() {
  if (mbInitialised) return true;
  if (!SSLSetupLocking()) return false;
  if (OPENSSL_init_ssl(0, nullptr) != 1) return false;
  SeedRandom(nullptr, 0);
  if (mnMethodKind != kWKSSLClient && mnMethodKind != kWKSSLServer) mnMethodKind = kWKSSLBoth;
  if (!mpContext) {
    const SSL_METHOD* method = mnMethodKind == kWKSSLClient   ? TLS_client_method()
                               : mnMethodKind == kWKSSLServer ? TLS_server_method()
                                                              : TLS_method();
    mpContext = SSL_CTX_new(method);
    if (!mpContext) {
      // No context: sockets get no OpenSSL connection and never connect.
      mbInitialised = true;
      return true;
    }
  }
  if (!ConfigureContext()) return false;
  mbInitialised = true;
  return true;
}

bool cWKNetSSLManager::ConfigureContext() {
  // Verification and the protocol floor come first: a context whose trust
  // store fails to load still never accepts an unverified peer.
  if (mnMethodKind == kWKSSLClient) {
    SSL_CTX_set_verify(mpContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, SSLVerifyCallback);
  } else {
    SSL_CTX_set_verify(mpContext, SSL_VERIFY_PEER, SSLVerifyCallback);
  }
  if (SSL_CTX_set_min_proto_version(mpContext, TLS1_2_VERSION) != 1) return false;
  // The system's trust store, plus the tool's trust file when there is one.
  if (SSL_CTX_set_default_verify_paths(mpContext) != 1) return false;
  if (FileExists(msTrustFile.ToChar()) &&
      SSL_CTX_load_verify_locations(mpContext, msTrustFile.ToChar(), nullptr) != 1) {
    cJQTraceMessage(2, __FILE__, __LINE__).Log(kTraceGroup, 2, "SSL: cannot load %s.\n", msTrustFile.ToChar());
    ERR_clear_error();
    return false;
  }
  if (mnMethodKind != kWKSSLClient) {
    // Diffie-Hellman parameters from the tool's "Config/" folder; parameters
    // shorter than 1024 bits are refused and OpenSSL's own are used instead.
    bool loaded = false;
    std::string path = DHFolder() + "dh1024.pem";
    if (BIO* file = BIO_new_file(path.c_str(), "r")) {
      EVP_PKEY* parameters = PEM_read_bio_Parameters(file, nullptr);
      BIO_free(file);
      if (parameters && EVP_PKEY_get_bits(parameters) >= 1024 &&
          SSL_CTX_set0_tmp_dh_pkey(mpContext, parameters) == 1) {
        loaded = true;
      } else if (parameters) {
        EVP_PKEY_free(parameters);
      }
    }
    if (!loaded) SSL_CTX_set_dh_auto(mpContext, 1);
    ERR_clear_error();
  }
  SSL_CTX_set_verify_depth(mpContext, 4);
  SSL_CTX_set_options(mpContext, SSL_OP_ALL);
  SSL_CTX_set_cipher_list(mpContext, kCipherList);
  SSL_CTX_set_mode(mpContext, SSL_MODE_AUTO_RETRY);
  // Client sessions are cached by this manager, by host and port.
  SSL_CTX_set_session_cache_mode(mpContext, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(mpContext, NewSessionCallback);
  return true;
}

bool cWKNetSSLManager::Shutdown() {
  if (mbInitialised) {
    mbInitialised = false;
    ClearSessions();
    if (mpContext) SSL_CTX_free(mpContext);
    mpContext = nullptr;
    SSLTeardownLocking();
  }
  return true;
}

cWKNetSSLSocket* cWKNetSSLManager::CreateSocket() {
  auto* socket = new cWKNetSSLSocket;
  socket->AddRef();
  socket->SetManager(this);
  return socket;
}

void cWKNetSSLManager::SeedRandom(const void* data, sint32 length) {
  if (data && length > 0) {
    RAND_seed(data, length);
    return;
  }
  int marker = 0;
  uint32 words[3] = {static_cast<uint32>(std::time(nullptr)), static_cast<uint32>(getpid()),
                     static_cast<uint32>(reinterpret_cast<uintptr_t>(&marker))};
  RAND_seed(words, sizeof(words));
}

bool cWKNetSSLManager::SetRootCertificateFile(const char* path) {
  if (!FileExists(path)) return false;
  msTrustFile = path;
  return true;
}

SSL_SESSION* cWKNetSSLManager::GetSession(const char* key, bool take) {
  cJQLockHolder hold(mLock);
  auto found = mSessions.find(LowerKey(key));
  if (found == mSessions.end()) return nullptr;
  SSL_SESSION* session = found->second;
  if (take) {
    mSessions.erase(found);
  } else {
    SSL_SESSION_up_ref(session);
  }
  return session;
}

bool cWKNetSSLManager::StoreSession(SSL_SESSION* session, const char* key) {
  cJQLockHolder hold(mLock);
  RemoveSession(key);
  if (!session) return true;
  SSL_SESSION_up_ref(session);
  mSessions[LowerKey(key)] = session;
  return true;
}

bool cWKNetSSLManager::RemoveSession(const char* key) {
  cJQLockHolder hold(mLock);
  auto found = mSessions.find(LowerKey(key));
  if (found != mSessions.end()) {
    SSL_SESSION_free(found->second);
    mSessions.erase(found);
  }
  return false;
}

bool cWKNetSSLManager::RemoveSessionObject(SSL_SESSION* session) {
  cJQLockHolder hold(mLock);
  for (auto it = mSessions.begin(); it != mSessions.end(); ++it) {
    if (it->second == session) {
      SSL_SESSION_free(it->second);
      mSessions.erase(it);
      return true;
    }
  }
  return false;
}

void cWKNetSSLManager::ClearSessions() {
  cJQLockHolder hold(mLock);
  for (auto& entry : mSessions) SSL_SESSION_free(entry.second);
  mSessions.clear();
}

size_t cWKNetSSLManager::GetSessionCount() {
  cJQLockHolder hold(mLock);
  return mSessions.size();
}

int cWKNetSSLManager::SSLVerifyCallback(int preverified, X509_STORE_CTX* store) {
  if (preverified) return preverified;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  int depth = X509_STORE_CTX_get_error_depth(store);
  int error = X509_STORE_CTX_get_error(store);
  char issuer[256] = "";
  char subject[256] = "";
  if (certificate) {
    X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
  }
  cJQTraceMessage(2, __FILE__, __LINE__).Log(kTraceGroup, 2, "SSL: Error with certificate at depth: %i.\n", depth);
  cJQTraceMessage(2, __FILE__, __LINE__).Log(kTraceGroup, 2, "  Issuer  = %s.\n", issuer);
  cJQTraceMessage(2, __FILE__, __LINE__).Log(kTraceGroup, 2, "  Subject = %s.\n", subject);
  cJQTraceMessage(2, __FILE__, __LINE__)
      .Log(kTraceGroup, 2, "  Error %d: %s.\n", error, X509_verify_cert_error_string(error));
  return 0;
}

sint32 cWKNetSSLManager::SSLCheckHostName(SSL* connection, const char* host) {
  if (!connection) return kWKSSLNameRefused;
  X509* certificate = SSL_get1_peer_certificate(connection);
  if (!certificate) return kWKSSLNameRefused;
  if (!host || !*host) {
    X509_free(certificate);
    return kWKSSLNameRefused;
  }
  // The name rules (subjectAltName DNS names first, the common name only
  // when there is none, case-blind, no wildcards, no embedded NUL) are
  // OpenSSL's, applied to the same name again here. An address names its
  // server by the certificate's IP entries alone.
  int matched = IsDottedAddress(host)
                    ? X509_check_ip_asc(certificate, host, 0)
                    : X509_check_host(certificate, host, std::strlen(host), X509_CHECK_FLAG_NO_WILDCARDS, nullptr);
  X509_free(certificate);
  if (matched != 1) return kWKSSLNameRefused;
  long result = SSL_get_verify_result(connection);
  if (result == X509_V_ERR_HOSTNAME_MISMATCH) return kWKSSLNameRefused;
  return static_cast<sint32>(result);
}

// ---- cWKNetSSLSocket ------------------------------------------------------

cWKNetSSLSocket::cWKNetSSLSocket() = default;

cWKNetSSLSocket::~cWKNetSSLSocket() {
  // A connection left after a failed handshake (its handle already closed,
  // so no Close ran) is freed here rather than lost.
  FreeConnection();
  SetManager(nullptr);
}

bool cWKNetSSLSocket::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDWKNetSSLSocket) {
    *out = static_cast<cIWKNetSSLSocket*>(this);
    AddRef();
    return true;
  }
  return cWKTCPSocket::QueryInterface(iid, out);
}

bool cWKNetSSLSocket::SetManager(cWKNetSSLManager* manager) {
  if (manager == mpManager) return true;
  if (manager) manager->AddRef();
  cWKNetSSLManager* old = mpManager;
  mpManager = manager;
  if (old) old->Release();
  return true;
}

bool cWKNetSSLSocket::Start() {
  if (!mpManager) return false;
  return cWKTCPSocket::Start();
}

bool cWKNetSSLSocket::Stop() {
  SetManager(nullptr);
  return cWKTCPSocket::Stop();
}

bool cWKNetSSLSocket::Create() {
  // An OpenSSL connection left by an earlier handle (a failed handshake keeps
  // it until Close) ended in its own state: the new handle gets a new one.
  // Its BIO is let go of the socket first: that handle is closed already, and
  // the BIO would shut the socket down as it goes.
  if (mpSSL && mhSocket == INVALID_SOCKET && mnOpenSSLDepth == 0) {
    if (mpBio) BIO_set_data(mpBio, nullptr);
    FreeConnection();
  }
  if (!cWKTCPSocket::Create()) return false;
  mnFailureKind = kWKSSLFailNone;
  if (!mbUseSSL || !mpManager) return true;
  SSL_CTX* context = mpManager->GetContext();
  if (!context) return true;
  if (!mpSSL) {
    mpSSL = SSL_new(context);
    if (!mpSSL) return true;
  }
  if (!mpBio) {
    BIO_METHOD* method = SocketBioMethod();
    mpBio = method ? BIO_new(method) : nullptr;
    if (!mpBio) {
      // Without its BIO the connection is of no use: none is kept, so
      // Connect refuses.
      SSL_free(mpSSL);
      mpSSL = nullptr;
      return true;
    }
    // One BIO for both directions: the connection takes this one reference.
    SSL_set_bio(mpSSL, mpBio, mpBio);
  }
  BIO_set_data(mpBio, this);
  SSL_set_app_data(mpSSL, this);
  SSL_set_mode(mpSSL, SSL_MODE_AUTO_RETRY);
  return true;
}

cJQString cWKNetSSLSocket::GetSessionKey() const {
  cJQString key(msHost.ToChar());
  if (msHost.Length() != 0) {
    cJQString port;
    port.Format(":%d", static_cast<int>(mPeer.GetPort()));
    key += port.ToChar();
  }
  return key;
}

void cWKNetSSLSocket::RestoreSession() {
  if (!mpSSL || !mpManager) return;
  cJQString key = GetSessionKey();
  SSL_SESSION* cached = mpManager->GetSession(key.ToChar(), true);
  if (!cached) return;
  SSL_set_session(mpSSL, cached);
  SSL_SESSION_free(cached);
}

void cWKNetSSLSocket::SaveSession() {
  if (!mpSSL || !mpManager) return;
  SSL_SESSION* session = SSL_get1_session(mpSSL);
  if (!session) return;
  // The cache keeps a copy: OpenSSL marks a connection's own session as not
  // resumable when the connection ends without a close notification, which
  // Close sends only in answer to the peer's.
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  SSL_SESSION_free(session);
  if (!copy) return;
  cJQString key = GetSessionKey();
  mpManager->StoreSession(copy, key.ToChar());
  SSL_SESSION_free(copy);
}

void cWKNetSSLSocket::LeaveOpenSSL() {
  if (--mnOpenSSLDepth == 0 && mbClosePending) {
    mbClosePending = false;
    Close();
  }
}

bool cWKNetSSLSocket::ConnectStored(bool* connected, uint32 milliseconds) {
  if (connected) *connected = false;
  if (mnEventMask != 0) return false;
  if (!mpSSL) {
    // No OpenSSL connection: the request would go out in the clear.
    StoreError(WSAENOTCONN);
    return false;
  }
  if (!cWKTCPSocket::ConnectStored(connected, milliseconds)) return false;
  if (connected) *connected = false;
  // The peer's name is checked by OpenSSL during the handshake; SNI names
  // the same host (an address literal is never sent as SNI).
  const char* host = msHost.Length() ? msHost.ToChar() : nullptr;
  SSL_set_hostflags(mpSSL, X509_CHECK_FLAG_NO_WILDCARDS);
  // An address is checked against the IP entries (OpenSSL's host check
  // would look for it among the DNS names); each kind clears the other, as
  // the connection may have served another host before.
  X509_VERIFY_PARAM* expected = SSL_get0_param(mpSSL);
  const bool address = host && IsDottedAddress(host);
  X509_VERIFY_PARAM_set1_ip(expected, nullptr, 0);
  SSL_set1_host(mpSSL, address ? nullptr : host);
  if (address) X509_VERIFY_PARAM_set1_ip_asc(expected, host);
  // SNI goes lower-cased, like the cache key: OpenSSL resumes a TLS 1.3
  // session only under the very name it was made for.
  if (host && !address) SSL_set_tlsext_host_name(mpSSL, LowerKey(host).c_str());
  RestoreSession();
  EnterOpenSSL();
  bool made = SSL_connect(mpSSL) > 0 && cWKNetSSLManager::SSLCheckHostName(mpSSL, host) == 0;
  if (made) {
    SaveSession();
  } else {
    SSL_shutdown(mpSSL);
    ERR_clear_error();
    cWKTCPSocket::Shutdown(1);
    cWKTCPSocket::Close();
  }
  LeaveOpenSSL();
  if (made && connected) *connected = mhSocket != INVALID_SOCKET;
  return made && mhSocket != INVALID_SOCKET;
}

bool cWKNetSSLSocket::Accept(SOCKET*, cWKSocketAddress*, bool* accepted) {
  if (accepted) *accepted = false;
  if (mnEventMask != 0) return false;
  StoreError(WSAEOPNOTSUPP);
  return false;
}

bool cWKNetSSLSocket::Receive(char* buffer, sint32* length) {
  if (!length || *length < 0) return false;
  if (*length == 0) return true;
  if (!mpSSL) return false;
  EnterOpenSSL();
  int n = SSL_read(mpSSL, buffer, *length);
  if (n > 0) {
    *length = n;
  } else {
    mnFailureKind = (SSL_get_shutdown(mpSSL) & SSL_RECEIVED_SHUTDOWN) ? kWKSSLFailedAfterPeerClose : kWKSSLFailed;
    ERR_clear_error();
  }
  LeaveOpenSSL();
  return n > 0;
}

bool cWKNetSSLSocket::Send(const char* buffer, sint32* length, sint32) {
  if (!length || *length < 0) return false;
  if (*length == 0) return true;
  if (!mpSSL) return false;
  EnterOpenSSL();
  int n = SSL_write(mpSSL, buffer, *length);
  if (n > 0) {
    *length = n;
  } else {
    mnFailureKind = (SSL_get_shutdown(mpSSL) & SSL_RECEIVED_SHUTDOWN) ? kWKSSLFailedAfterPeerClose : kWKSSLFailed;
    ERR_clear_error();
  }
  LeaveOpenSSL();
  return n > 0;
}

void cWKNetSSLSocket::FreeConnection() {
  mpBio = nullptr;  // the connection owns it
  if (mpSSL) {
    SSL_free(mpSSL);
    mpSSL = nullptr;
  }
}

bool cWKNetSSLSocket::Close() {
  if (mnOpenSSLDepth > 0) {
    mbClosePending = true;
    return true;
  }
  if (mpSSL) {
    if (mnFailureKind == kWKSSLFailedAfterPeerClose) {
      SSL_shutdown(mpSSL);
    } else {
      SSL_clear(mpSSL);
    }
    ERR_clear_error();
  }
  FreeConnection();
  return cWKTCPSocket::Close();
}

bool cWKNetSSLSocket::WaitBeforeDeadline(uint32 kind) {
  if (mnDeadline == 0) return true;
  for (;;) {
    const uint64 now = WKMonotonicSeconds();
    if (now > mnDeadline) {
      StoreError(WSAETIMEDOUT);
      return false;
    }
    // Up to the end of the deadline's last second; a failed wait is left to
    // the transfer that follows to report.
    const uint64 left = (mnDeadline - now + 1) * 1000;
    if (Wait(kind, static_cast<uint32>(std::min<uint64>(left, 0xFFFFFFF0u))) != 0) return true;
  }
}

int cWKNetSSLSocket::BioRead(char* buffer, int length) {
  if (!WaitBeforeDeadline(1)) return 0;
  sint32 count = length;
  if (!cWKTCPSocket::Receive(buffer, &count)) return 0;
  return count;
}

int cWKNetSSLSocket::BioWrite(const char* data, int length) {
  if (!WaitBeforeDeadline(2)) return 0;
  sint32 count = length;
  if (!cWKTCPSocket::Send(data, &count, 0)) return 0;
  return count;
}
