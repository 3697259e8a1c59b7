/*
 * Makes certificates for a test and plays a TLS peer that either behaves or breaks off in a chosen
 * way. MakeCert turns an sCertSpec into a key and certificate; sTestPKI keeps a self-signed
 * authority, writes it out for the client to trust and signs leaves with it. A cTLSTestServer
 * takes such a leaf and an sServerOptions, accepts on one thread and serves each connection on
 * another, where the mode decides what happens before or after the handshake. The test follows
 * along through atomic counters and flags, and through text guarded by a mutex. Destroying the
 * server joins its threads.
 */
#pragma once
// Test support for the secure socket: a certificate authority and server
// certificates made at test time with OpenSSL's key and X.509 calls, and a
// TLS server on 127.0.0.1 (port 0) on its own thread, over POSIX sockets and
// OpenSSL's server side. Nothing here is stored in the repository; the
// files live in a temporary folder removed by the fixture.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nTLSTest {

// Owns one reference to the key and one to the certificate, hence no copying. Either may be null,
// since both free calls accept null.
struct sKeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  sKeyCert() = default;
  sKeyCert(const sKeyCert&) = delete;
  sKeyCert& operator=(const sKeyCert&) = delete;
  // Swapping hands the old pair to the right-hand side, whose destructor then frees it.
  sKeyCert& operator=(sKeyCert&& o) noexcept {
    std::swap(key, o.key);
    std::swap(cert, o.cert);
    return *this;
  }
  sKeyCert(sKeyCert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr, o.cert = nullptr; }
  ~sKeyCert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// Filled by position in sTestPKI, so the order of the fields matters. Both day counts run from
// now: -1 and 30 give a certificate valid since yesterday and for 30 more days, while a negative
// notAfterDays gives an expired one.
struct sCertSpec {
  std::string commonName;
  std::vector<std::string> dnsNames;  // may hold embedded NULs
  long notBeforeDays = -1;
  long notAfterDays = 30;
  bool isCA = false;
  std::vector<std::string> ipAddresses = {};  // dotted IPv4 texts, as IP entries
};

// The value is in OpenSSL's configuration syntax. One that does not parse adds nothing and reports
// nothing. X509_add_ext stores a copy, so the extension built here is freed.
inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A certificate as the description asks, signed by the issuer (none: self-signed).
inline sKeyCert MakeCert(const sCertSpec& spec, const sKeyCert* issuer) {
  sKeyCert out;
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(out.cert, 2);
  // Shared by all calls and atomic, so that certificates of one run get the serials 1000, 1001 and
  // so on without repeats.
  static std::atomic<long> serial{1000};
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), spec.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), spec.notAfterDays * 86400L);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Roomwright Test"), -1,
                             -1, 0);
  if (!spec.commonName.empty())
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.commonName.data()),
                               static_cast<int>(spec.commonName.size()), -1, 0);
  // A self-signed certificate is its own issuer, so its subject must be complete before the name
  // is copied into the issuer field below.
  X509* issuerCert = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuerCert));
  if (spec.isCA) {
    AddExtension(out.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(out.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" is computed from the public key, which therefore has to be set before this point.
    AddExtension(out.cert, issuerCert, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(out.cert, issuerCert, NID_basic_constraints, "CA:FALSE");
  }
  // The entries are built by hand rather than as configuration text, because the explicit length
  // in ASN1_STRING_set keeps embedded NULs: "a\0b" stays three bytes long.
  if (!spec.dnsNames.empty() || !spec.ipAddresses.empty()) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (const std::string& dns : spec.dnsNames) {
      ASN1_IA5STRING* text = ASN1_IA5STRING_new();
      ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
      GENERAL_NAME* entry = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(entry, GEN_DNS, text);
      sk_GENERAL_NAME_push(names, entry);
    }
    for (const std::string& ip : spec.ipAddresses) {
      ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
      // Text that is no IP address is left out without an error.
      if (!bytes) continue;
      GENERAL_NAME* entry = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(entry, GEN_IPADD, bytes);
      sk_GENERAL_NAME_push(names, entry);
    }
    X509_add1_ext_i2d(out.cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    // Frees the entries and their strings too, as each was handed over to its container. The
    // certificate holds its own encoding.
    GENERAL_NAMES_free(names);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
  return out;
}

inline bool WritePem(const std::string& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  bool ok = PEM_write_X509(file, cert) == 1;
  std::fclose(file);
  return ok;
}

// A temporary folder with the test authority's certificate ("ca.pem").
struct sTestPKI {
  std::string folder;
  sKeyCert ca;
  std::string caPath;
  sTestPKI() {
    // A writable array, since mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/jq_tls_XXXXXX";
    folder = mkdtemp(pattern);
    ca = MakeCert({"Roomwright Test CA", {}, -1, 3650, true}, nullptr);
    caPath = folder + "/ca.pem";
    WritePem(caPath, ca.cert);
  }
  ~sTestPKI() {
    // Taking an error code keeps remove_all from throwing out of the destructor when it cannot
    // delete something.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  sKeyCert Leaf(const sCertSpec& spec) { return MakeCert(spec, &ca); }
};

enum class eMode {
  kEcho,             // echoes every record until the peer goes
  kCloseNotify,      // reads one record, sends close_notify, waits for the answer
  kResetAfterRead,   // reads one record, then resets the connection (no close_notify)
  kTruncatedRecord,  // reads one record, writes half a TLS record, closes
  kPlain,            // speaks no TLS: records the first bytes, answers plain text
  kCloseMidHandshake // reads the client's first bytes and closes
};

struct sServerOptions {
  eMode mode = eMode::kEcho;
  int maxVersion = 0;  // 0: OpenSSL's highest
  int minVersion = 0;
  int securityLevel = -1;
  // The default of -1 matches no connection, as indexes start at 0.
  int gateIndex = -1;  // this connection (0-based) waits for OpenGate before its handshake
  // Read in the server's constructor, where the context takes references of its own, so the
  // certificates need to live only until then.
  std::vector<X509*> chain = {};  // sent after the server's certificate, in this order (not owned)
};

class cTLSTestServer {
 public:
  cTLSTestServer(const sKeyCert* identity, const sServerOptions& options) : mOptions(options) {
    // OpenSSL's descriptor BIO writes with write(): a client that has gone
    // must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    if (identity) {
      mpContext = SSL_CTX_new(TLS_server_method());
      // Set before the certificates are loaded, because OpenSSL checks them against the security
      // level as they are added.
      if (options.securityLevel >= 0) SSL_CTX_set_security_level(mpContext, options.securityLevel);
      if (options.minVersion) SSL_CTX_set_min_proto_version(mpContext, options.minVersion);
      if (options.maxVersion) SSL_CTX_set_max_proto_version(mpContext, options.maxVersion);
      SSL_CTX_use_certificate(mpContext, identity->cert);
      SSL_CTX_use_PrivateKey(mpContext, identity->key);
      // Chain certificates attach to the context's current certificate, so this has to follow
      // SSL_CTX_use_certificate.
      for (X509* link : options.chain) SSL_CTX_add1_chain_cert(mpContext, link);
      SSL_CTX_set_session_id_context(mpContext, reinterpret_cast<const unsigned char*>("jq"), 2);
    }
    mListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(mListen, 8);
    // Reads back the port the system picked for port 0.
    socklen_t length = sizeof(address);
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mnPort = ntohs(address.sin_port);
    // Started last, as Run uses the listening socket and the context at once.
    mThread = std::thread([this] { Run(); });
  }

  ~cTLSTestServer() {
    // A connection still waiting at the gate would otherwise block the joins below.
    OpenGate();
    mbStop = true;
    mThread.join();
    // Run is the one that adds to mConnections, so the list is walked only after its thread has
    // been joined.
    for (auto& t : mConnections) t.join();
    ::close(mListen);
    SSL_CTX_free(mpContext);
  }

  uint16_t Port() const { return mnPort; }
  int Accepted() const { return mnAccepted; }
  int Handshakes() const { return mnHandshakes; }
  int Resumed() const { return mnResumed; }
  // Final once CloseNotifyAnswered is true; until then false may just mean that the exchange is
  // still going on.
  bool GotCloseNotify() const { return mbGotCloseNotify; }
  bool CloseNotifyAnswered() const { return mbCloseNotifyChecked; }
  // Holds what a connection sent where no handshake is tried, at most 64 bytes from each; TLS data
  // is not recorded.
  std::string Received() {
    std::lock_guard<std::mutex> hold(mLock);
    return msReceived;
  }
  void OpenGate() {
    // Changing the flag under the lock keeps a waiter from missing the wake-up between its test
    // and its sleep. The gate stays open from then on.
    std::lock_guard<std::mutex> hold(mLock);
    mbGateOpen = true;
    mGate.notify_all();
  }
  // Waits (up to five seconds) until the condition holds.
  template <class F>
  static bool WaitFor(F condition) {
    // 500 sleeps of 10 ms make the five seconds; the condition is tested once more after the last
    // one.
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  }

 private:
  void Run() {
    int index = 0;
    while (!mbStop) {
      pollfd entry{mListen, POLLIN, 0};
      // The 20 ms limit lets the loop notice mbStop even when no client connects.
      if (::poll(&entry, 1, 20) <= 0) continue;
      int client = ::accept(mListen, nullptr, nullptr);
      if (client < 0) continue;
      ++mnAccepted;
      mConnections.emplace_back([this, client, index] { Serve(client, index); });
      ++index;
    }
  }

  // Waits up to two seconds for bytes; false when none come.
  static bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 2000) > 0;
  }

  void Serve(int fd, int index) {
    // Bounds each receive, TLS reads included, so a silent client cannot hold up the destructor's
    // join for good. It also ends an echo connection after five quiet seconds.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // A server built without an identity has no context and comes here in every mode.
    if (mOptions.mode == eMode::kPlain || mOptions.mode == eMode::kCloseMidHandshake || !mpContext) {
      char buffer[64];
      ssize_t n = Readable(fd) ? ::recv(fd, buffer, sizeof(buffer), 0) : 0;
      if (n > 0) {
        std::lock_guard<std::mutex> hold(mLock);
        msReceived.append(buffer, static_cast<size_t>(n));
      }
      if (mOptions.mode == eMode::kPlain) {
        const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
      }
      ::close(fd);
      return;
    }
    // The wait is on this connection's own thread, so later clients are still accepted and served.
    if (index == mOptions.gateIndex) {
      std::unique_lock<std::mutex> hold(mLock);
      mGate.wait(hold, [this] { return mbGateOpen; });
    }
    SSL* ssl = SSL_new(mpContext);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      ++mnHandshakes;
      if (SSL_session_reused(ssl)) ++mnResumed;
      ServeSecure(ssl, fd);
    }
    // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
  }

  // Runs after a successful handshake and leaves freeing and closing to Serve. Only kCloseNotify
  // sends a close_notify; the other modes end the stream without one.
  void ServeSecure(SSL* ssl, int fd) {
    char buffer[16384];
    switch (mOptions.mode) {
      case eMode::kEcho:
        for (;;) {
          int n = SSL_read(ssl, buffer, sizeof(buffer));
          if (n <= 0) break;
          if (SSL_write(ssl, buffer, n) <= 0) break;
        }
        break;
      case eMode::kCloseNotify: {
        if (SSL_read(ssl, buffer, sizeof(buffer)) <= 0) break;
        // Sends the close_notify without waiting for the peer's; the read that follows waits for
        // it.
        SSL_shutdown(ssl);
        int n = SSL_read(ssl, buffer, sizeof(buffer));
        // SSL_ERROR_ZERO_RETURN means the peer's close_notify came. Further data, a bare end of
        // the stream or a timeout gives false.
        mbGotCloseNotify = n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        // Set after the result, so that a test that sees this flag reads the settled value.
        mbCloseNotifyChecked = true;
        break;
      }
      case eMode::kResetAfterRead: {
        if (SSL_read(ssl, buffer, sizeof(buffer)) <= 0) break;
        // Lingering on with a time of zero makes the close in Serve send a reset.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        break;
      }
      case eMode::kTruncatedRecord: {
        if (SSL_read(ssl, buffer, sizeof(buffer)) <= 0) break;
        // Sent on the socket itself, past SSL_write, which would wrap the bytes in a complete
        // record.
        const unsigned char half[] = {0x17, 0x03, 0x03, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
        ::send(fd, half, sizeof(half), MSG_NOSIGNAL);
        break;
      }
      default: break;
    }
  }

  sServerOptions mOptions;
  SSL_CTX* mpContext = nullptr;
  int mListen = -1;
  uint16_t mnPort = 0;
  std::atomic<bool> mbStop{false};
  std::atomic<int> mnAccepted{0};
  std::atomic<int> mnHandshakes{0};
  std::atomic<int> mnResumed{0};
  std::atomic<bool> mbGotCloseNotify{false};
  std::atomic<bool> mbCloseNotifyChecked{false};
  // Guards msReceived and mbGateOpen; the counters and other flags are atomic instead.
  std::mutex mLock;
  std::condition_variable mGate;
  bool mbGateOpen = false;
  std::string msReceived;
  std::thread mThread;
  std::vector<std::thread> mConnections;
};

}  // namespace nTLSTest
