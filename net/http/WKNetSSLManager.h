#pragma once
// TLS over OpenSSL: cWKNetSSLManager is the system service that owns the
// process's OpenSSL set-up (one context with its trust store, verification,
// protocol floor, cipher list and options), a cache of TLS sessions by host
// and port, and the factory of secure sockets. cWKNetSSLSocket is a
// cWKTCPSocket whose bytes pass through one OpenSSL connection; OpenSSL reads
// and writes through a BIO of our own ("Socket") that calls the TCP socket's
// plain receive and send.
//
// Security rules kept here: the peer is always verified (chain against the
// system's trust store plus the tool's "RootCerts.pem", and the host name
// checked by OpenSSL during the handshake, with SNI for the same name); TLS
// 1.2 is the lowest version; a socket without an OpenSSL connection never
// connects, so a secure request cannot go out in the clear. The server kinds
// read their Diffie-Hellman parameters from "dh1024.pem" in the tool's
// "Config/" folder (shorter parameters are refused; OpenSSL's own otherwise).
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <string>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "net/http/WKSocket.h"

constexpr uint32 kSSLManagerService = 0x2C805C54;
constexpr sint32 kSSLManagerPriority = 0;
constexpr uint32 kIIDWKNetSSLManager = 0x223B8812;
constexpr uint32 kIIDWKNetSSLManagerAlt = 0x0C7F8B3D;
constexpr uint32 kIIDWKNetSSLSocket = kIIDJQSecureSocket;

// Method kinds.
constexpr sint32 kWKSSLClient = 1;
constexpr sint32 kWKSSLServer = 2;
constexpr sint32 kWKSSLBoth = 3;

// The host-name check's refusal (X509_V_ERR_APPLICATION_VERIFICATION).
constexpr sint32 kWKSSLNameRefused = 50;
// Type of the socket BIO (BIO_TYPE_SOCKET).
constexpr int kWKSocketBioType = 0x0505;
// The trust file the exchange web service names, in the user's data area.
constexpr const char* kWKRootCertsFileName = "RootCerts.pem";

class cWKNetSSLSocket;

class cIWKNetSSLManager : public cIJQUnknown {
 public:
  // Starts OpenSSL and configures the context; see the class comment. False
  // when the library does not start or the trust file cannot be read.
  virtual bool Init() = 0;
  // Clears the session cache and frees the context; true.
  virtual bool Shutdown() = 0;
  virtual SSL_CTX* GetContext() = 0;
  // A context set before Init is configured by Init instead of a new one.
  virtual void SetContext(SSL_CTX* context) = 0;
  // A new secure socket with one reference, holding the manager.
  virtual cWKNetSSLSocket* CreateSocket() = 0;
  virtual sint32 GetMethodKind() = 0;
  // Values above 4 are stored as 3.
  virtual void SetMethodKind(sint32 kind) = 0;
  // RAND_seed with the data; none: the time, the process id and a stack address.
  virtual void SeedRandom(const void* data, sint32 length) = 0;
  // False (the previous path kept) when no file exists at the path.
  virtual bool SetRootCertificateFile(const char* path) = 0;
  // The session cached under the lower-cased key: taken out of the cache
  // (its reference passes to the caller) or with a reference added.
  virtual SSL_SESSION* GetSession(const char* key, bool take) = 0;
  // Replaces the key's entry; the cache takes a reference of its own. True.
  virtual bool StoreSession(SSL_SESSION* session, const char* key) = 0;
  // Removes and frees the key's entry; false.
  virtual bool RemoveSession(const char* key) = 0;
  // True when an entry held that session (it is removed and freed).
  virtual bool RemoveSessionObject(SSL_SESSION* session) = 0;
  virtual void ClearSessions() = 0;

 protected:
  ~cIWKNetSSLManager() = default;
};

class cWKNetSSLManager : public cJQSystemService, public cIWKNetSSLManager {
 public:
  cWKNetSSLManager();
  ~cWKNetSSLManager() override;

  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()
  bool Start() override { return Init(); }
  bool Stop() override { return Shutdown(); }

  bool Init() override;
  bool Shutdown() override;
  SSL_CTX* GetContext() override { return mpContext; }
  void SetContext(SSL_CTX* context) override { mpContext = context; }
  cWKNetSSLSocket* CreateSocket() override;
  sint32 GetMethodKind() override { return mnMethodKind; }
  void SetMethodKind(sint32 kind) override { mnMethodKind = kind > 4 ? kWKSSLBoth : kind; }
  void SeedRandom(const void* data, sint32 length) override;
  bool SetRootCertificateFile(const char* path) override;
  SSL_SESSION* GetSession(const char* key, bool take) override;
  bool StoreSession(SSL_SESSION* session, const char* key) override;
  bool RemoveSession(const char* key) override;
  bool RemoveSessionObject(SSL_SESSION* session) override;
  void ClearSessions() override;

  bool IsInitialised() const { return mbInitialised; }
  const cJQString& GetRootCertificateFile() const { return msTrustFile; }
  size_t GetSessionCount();

  // 0 when the peer's certificate verified for the connection's host name;
  // 50 without a peer certificate, without a host name or on a name
  // mismatch; otherwise the connection's verification result.
  static sint32 SSLCheckHostName(SSL* connection, const char* host);
  // The verification callback: traces a failing certificate (four lines,
  // group "WKNetSSL", severity 2) and keeps the failure.
  static int SSLVerifyCallback(int preverified, X509_STORE_CTX* store);
  // OpenSSL from 1.1 on locks by itself: these install nothing.
  static bool SSLSetupLocking() { return true; }
  static void SSLTeardownLocking() {}

 private:
  bool ConfigureContext();

  bool mbInitialised = false;
  sint32 mnMethodKind = kWKSSLClient;
  SSL_CTX* mpContext = nullptr;
  cJQString msTrustFile;
  cJQCriticalSection mLock;
  std::map<std::string, SSL_SESSION*> mSessions;
};

class cIWKNetSSLSocket : public cIJQUnknown {
 public:
  virtual cIJQStreamSocket* GetStream() = 0;
  // False without a manager; otherwise starts the socket.
  virtual bool Init() = 0;
  // Releases the manager, then stops the socket (an open one is closed).
  virtual bool Uninit() = 0;
  virtual bool GetUseSSL() = 0;
  virtual void SetUseSSL(bool use) = 0;
  virtual SSL* GetSession() = 0;
  // Stores the pointer as it is (no reference or ownership change).
  virtual bool SetSession(SSL* session) = 0;
  virtual void GetHostName(cJQString& out) = 0;
  virtual void SetHostName(const cJQString& host) = 0;
  // No reference added.
  virtual cWKNetSSLManager* GetManager() = 0;
  virtual bool SetManager(cWKNetSSLManager* manager) = 0;

 protected:
  ~cIWKNetSSLSocket() = default;
};

// Failure kinds of Receive and Send.
constexpr sint32 kWKSSLFailNone = 0;
constexpr sint32 kWKSSLFailed = 1;
constexpr sint32 kWKSSLFailedAfterPeerClose = 2;

class cWKNetSSLSocket : public cWKTCPSocket, public cIWKNetSSLSocket {
 public:
  cWKNetSSLSocket();
  ~cWKNetSSLSocket() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cWKSocket::AddRef(); }
  uint32 Release() override { return cWKSocket::Release(); }

  cIJQStreamSocket* GetStream() override { return this; }
  bool Init() override { return Start(); }
  bool Uninit() override { return Stop(); }
  bool GetUseSSL() override { return mbUseSSL; }
  void SetUseSSL(bool use) override { mbUseSSL = use; }
  SSL* GetSession() override { return mpSSL; }
  bool SetSession(SSL* session) override {
    mpSSL = session;
    return true;
  }
  void GetHostName(cJQString& out) override { out = msHost; }
  void SetHostName(const cJQString& host) override { msHost.AssignChars(host.Data(), host.Length()); }
  cWKNetSSLManager* GetManager() override { return mpManager; }
  bool SetManager(cWKNetSSLManager* manager) override;

  // The socket interface's start and stop are Init and Uninit.
  bool Start() override;
  bool Stop() override;
  // The TCP handle, then (use-SSL on, a context held) the OpenSSL connection
  // over the socket BIO. True when the handle exists.
  bool Create() override;
  // Without an OpenSSL connection, or with events selected: false, nothing
  // sent. Otherwise the TCP connect, the handshake (the cached session
  // offered, the peer's chain and host name verified) and the session saved.
  // A failed handshake closes the TCP handle; the OpenSSL connection stays
  // until Close.
  bool ConnectStored(bool* connected, uint32 milliseconds) override;
  // A secure listening socket accepts nothing: false, WSAEOPNOTSUPP.
  bool Accept(nJQWin::SOCKET* handle, cWKSocketAddress* address, bool* accepted) override;
  bool Receive(char* buffer, sint32* length) override;
  bool Send(const char* buffer, sint32* length, sint32 flags) override;
  bool Peek(char*, sint32*) override { return false; }
  bool ReceiveOutOfBand(char*, sint32*) override { return false; }
  bool SendOutOfBand(const char*, sint32*, sint32) override { return false; }
  // SSL_shutdown after a failure that followed the peer's close
  // notification, else SSL_clear; frees the OpenSSL connection (and its BIO)
  // and closes the TCP handle. Reached from inside an OpenSSL call (the peer
  // closed during a read) it only marks the socket; the rest runs when that
  // call has returned.
  bool Close() override;

  // The owner's deadline in seconds of WKMonotonicSeconds: once that clock
  // has passed it, every read and write of the TLS layer, the handshake's
  // included, fails with WSAETIMEDOUT, and none waits for the peer beyond it.
  // OpenSSL reads a record whole within one call, so a peer that sends a
  // record a byte at a time is stopped here, not by the owner's checks
  // between calls. 0: no deadline.
  void SetDeadline(uint64 seconds) { mnDeadline = seconds; }

  // Host name, ':' and the remote port; empty for an empty host name.
  cJQString GetSessionKey() const;
  sint32 GetFailureKind() const { return mnFailureKind; }
  bool HasBio() const { return mpBio != nullptr; }

  // The socket BIO's plain transfers (through cWKTCPSocket).
  int BioRead(char* buffer, int length);
  int BioWrite(const char* data, int length);
  int mnBioNumber = 0;

 private:
  void RestoreSession();
  void SaveSession();
  // Counts the OpenSSL calls running on this socket; the last one to return
  // runs a Close that arrived meanwhile.
  void EnterOpenSSL() { ++mnOpenSSLDepth; }
  void LeaveOpenSSL();
  void FreeConnection();
  // Waits until the socket is ready (kind 1 read, 2 write) or the deadline
  // has passed: false (WSAETIMEDOUT stored) when it has.
  bool WaitBeforeDeadline(uint32 kind);

  bool mbUseSSL = true;
  SSL* mpSSL = nullptr;
  BIO* mpBio = nullptr;
  sint32 mnFailureKind = kWKSSLFailNone;
  cWKNetSSLManager* mpManager = nullptr;
  cJQString msHost;
  sint32 mnOpenSSLDepth = 0;
  bool mbClosePending = false;
  uint64 mnDeadline = 0;

  friend class cWKNetSSLManager;
};
