// The SSL manager and the secure socket against TLS servers made by each test
// on 127.0.0.1 (port 0), with an authority and certificates made at test time.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <thread>

#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/SSLManagerFixture.h"
#include "net/tests/support/TLSTestServer.h"

using namespace nJQWin;
using namespace nTLSTest;

namespace {

// Checks which certificates, host names and protocol versions a secure socket accepts, how it
// closes, and how sessions are cached and resumed. A socket comes from the manager and goes
// through Init, SetHostName and Create before Connect, which covers both the TCP connection and
// the TLS handshake. Sockets of one manager share its session cache, keyed by host name and port,
// so tests clear it and use its count as evidence. The server works alongside the test, which is
// why several of its counters are waited for. The last two tests need no server.
class SecureSockets : public cSSLManagerFixture {
 protected:
  // A started secure socket with a handle and the given host name.
  cJQRefPtr<cWKNetSSLSocket> NewSocket(const char* host) {
    cJQRefPtr<cWKNetSSLSocket> socket;
    // Attach takes over the reference CreateSocket hands out and adds none of its own.
    socket.Attach(mManager->CreateSocket());
    EXPECT_TRUE(socket->Init());
    // The name must be in place before Connect: the certificate is checked against it, and it
    // forms part of the session key.
    socket->SetHostName(cJQString(host));
    EXPECT_TRUE(socket->Create());
    return socket;
  }

  // Success is reported twice, by the return value and through the flag, and the tests compare
  // both. The last argument limits the time to 5000 ms.
  bool Connect(cWKNetSSLSocket* socket, uint16 port, bool* connected) {
    return socket->Connect(cWKSocketAddress(port, JQLoopbackAddress()), connected, 5000);
  }

  // Sends a text and reads the same number of bytes back.
  static std::string RoundTrip(cWKNetSSLSocket* socket, const std::string& text) {
    sint32 length = static_cast<sint32>(text.size());
    // A failure comes back as a text of its own, so the comparison in the calling test shows which
    // half of the trip broke.
    if (!socket->Send(text.data(), &length, 0)) return "<send failed>";
    std::string back;
    // One read may return only part of the text, so pieces are joined until the count is reached;
    // the length is set afresh each time because Receive overwrites it.
    while (back.size() < text.size()) {
      char buffer[256];
      length = sizeof(buffer);
      if (!socket->Receive(buffer, &length)) return "<receive failed>";
      back.append(buffer, length);
    }
    return back;
  }
};

TEST_F(SecureSockets, AcceptAndRefuseTable) {
  sTestPKI stranger;  // an authority the manager does not trust
  // The explicit length keeps what follows the NUL: 9 letters, the NUL and 10 more characters make
  // 20. Without it the string would end at "localhost", and the certificate would rightly be
  // accepted.
  const std::string nulName("localhost\0.evil.test", 20);
  struct {
    const char* what;
    // The rows fix the naming rules. A common name counts when the certificate has no DNS names,
    // and is ignored beside "other.test". Letter case does not matter, and a wildcard does not
    // match. A numeric host needs an equal IP entry, and an IP entry does not help a host name,
    // even though every connection here goes to 127.0.0.1. The two numbers after the DNS names are
    // days from now: -30, -1 ended yesterday, and 2, 30 starts the day after tomorrow.
    sCertSpec spec;
    bool byStranger;
    bool selfSigned;
    const char* host;
    bool accepted;
  } cases[] = {
      {"DNS name", {"", {"other.test", "localhost"}}, false, false, "localhost", true},
      {"DNS name, other case", {"", {"LocalHost"}}, false, false, "LOCALHOST", true},
      {"common name only", {"localhost", {}}, false, false, "localhost", true},
      {"common name, other case", {"LOCALHOST", {}}, false, false, "localhost", true},
      {"wrong DNS name", {"", {"other.test"}}, false, false, "localhost", false},
      {"common name beside other DNS names", {"localhost", {"other.test"}}, false, false, "localhost", false},
      {"NUL inside the DNS name", {"", {nulName}}, false, false, "localhost", false},
      {"wildcard", {"", {"*.example.test"}}, false, false, "www.example.test", false},
      {"IP address", {"", {"other.test"}, -1, 30, false, {"127.0.0.1"}}, false, false, "127.0.0.1", true},
      {"other IP address", {"", {}, -1, 30, false, {"127.0.0.2"}}, false, false, "127.0.0.1", false},
      {"IP address for a host name", {"", {}, -1, 30, false, {"127.0.0.1"}}, false, false, "localhost", false},
      {"expired", {"", {"localhost"}, -30, -1}, false, false, "localhost", false},
      {"not yet valid", {"", {"localhost"}, 2, 30}, false, false, "localhost", false},
      {"self-signed", {"localhost", {"localhost"}}, false, true, "localhost", false},
      {"unknown authority", {"", {"localhost"}}, true, false, "localhost", false},
      {"no name at all", {"", {}}, false, false, "localhost", false},
      {"empty host name", {"", {"localhost"}}, false, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without an issuer MakeCert signs the certificate with its own key; otherwise the leaf comes
    // from the trusted or the unknown authority, so the names can be right while the signer is
    // wrong.
    sKeyCert identity = c.selfSigned ? MakeCert(c.spec, nullptr) : (c.byStranger ? stranger : mPKI).Leaf(c.spec);
    cTLSTestServer server(&identity, {});
    auto socket = NewSocket(c.host);
    ASSERT_NE(socket->GetSession(), nullptr);
    // Starts as the wrong answer, so Connect has to write the flag in accepted and refused rows
    // alike.
    bool connected = !c.accepted;
    EXPECT_EQ(Connect(socket, server.Port(), &connected), c.accepted);
    EXPECT_EQ(connected, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(socket->GetState(), kWKTCPConnected);
      EXPECT_EQ(RoundTrip(socket, "ping"), "ping");
      // Checked after the round trip, because under TLS 1.3 the session arrives after the
      // handshake and is picked up while reading.
      EXPECT_EQ(mManager->GetSessionCount(), 1u);
    } else {
      // The handle is closed, the OpenSSL connection kept until Close.
      EXPECT_FALSE(socket->IsValid());
      EXPECT_NE(socket->GetSession(), nullptr);
      sint32 length = 4;
      EXPECT_FALSE(socket->Send("ping", &length, 0));
      // A refused peer must leave no session behind, or a later connection could resume it without
      // the certificate being looked at again.
      EXPECT_EQ(mManager->GetSessionCount(), 0u);
    }
    socket->Close();
    EXPECT_EQ(socket->GetSession(), nullptr);
    EXPECT_FALSE(socket->HasBio());
    // The next accepted row expects a count of exactly 1, so nothing may stay from this one.
    mManager->ClearSessions();
  }
}

TEST_F(SecureSockets, AFailedHandshakeLeavesTheNextConnectionClean) {
  // One socket object serves one connection after another: after a refused
  // name, the next handle shakes hands afresh with the name it is given.
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cTLSTestServer server(&identity, {});
  // The TCP address is right, but the certificate names only "localhost", so the handshake fails
  // on the name alone.
  auto socket = NewSocket("127.0.0.1");
  bool connected = true;
  EXPECT_FALSE(Connect(socket, server.Port(), &connected));
  EXPECT_FALSE(connected);
  socket->SetHostName(cJQString("localhost"));
  // The failed Connect closed the handle, so a new one is needed. No Close comes in between, which
  // makes this the case where remains of the first handshake could leak into the second.
  ASSERT_TRUE(socket->Create());
  EXPECT_TRUE(Connect(socket, server.Port(), &connected));
  EXPECT_TRUE(connected);
  EXPECT_EQ(RoundTrip(socket, "ping"), "ping");
  socket->Close();
}

TEST_F(SecureSockets, OldProtocolsPlainTextAndBrokenHandshakesAreRefused) {
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  struct {
    const char* what;
    // After the mode come the highest and the lowest version the server offers. Both of the old
    // servers stop below TLS 1.2, the manager's minimum, so the two sides share no version.
    sServerOptions options;
  } cases[] = {
      {"TLS 1.1 server", {eMode::kEcho, TLS1_1_VERSION, TLS1_VERSION, 0}},
      {"TLS 1.0 server", {eMode::kEcho, TLS1_VERSION, TLS1_VERSION, 0}},
      {"plain-text server", {eMode::kPlain}},
      {"peer closes mid-handshake", {eMode::kCloseMidHandshake}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cTLSTestServer server(&identity, c.options);
    auto socket = NewSocket("localhost");
    bool connected = true;
    EXPECT_FALSE(Connect(socket, server.Port(), &connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(server.Handshakes(), 0);
    // What reached a server that speaks no TLS was a TLS handshake record.
    std::string seen = server.Received();
    if (!seen.empty()) {
      EXPECT_EQ(static_cast<unsigned char>(seen[0]), 0x16);
    }
    socket->Close();
  }
}

TEST_F(SecureSockets, NoOpenSSLConnectionMeansNoConnect) {
  cTLSTestServer server(nullptr, {eMode::kPlain});
  struct {
    const char* what;
    bool initManager;
    bool useSSL;
  } cases[] = {{"manager without a context", false, true}, {"TLS switched off", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cWKNetSSLManager* manager = c.initManager ? mManager : new cWKNetSSLManager;
    // The new manager is held by a raw pointer, so its one reference is counted by hand and given
    // back at the end of the row.
    if (!c.initManager) manager->AddRef();
    cJQRefPtr<cWKNetSSLSocket> socket;
    socket.Attach(manager->CreateSocket());
    ASSERT_TRUE(socket->Init());
    socket->SetUseSSL(c.useSSL);
    socket->SetHostName(cJQString("localhost"));
    ASSERT_TRUE(socket->Create());
    // With no OpenSSL connection, Connect has to fail rather than fall back to plain TCP; the
    // plain server is there to notice if it did.
    EXPECT_EQ(socket->GetSession(), nullptr);
    bool connected = true;
    EXPECT_FALSE(Connect(socket, server.Port(), &connected));
    EXPECT_FALSE(connected);
    sint32 length = 5;
    EXPECT_FALSE(socket->Send("hello", &length, 0));
    socket->Close();
    // The socket is let go before its manager is released, so it cannot outlive the manager it was
    // made by.
    socket.Clear();
    if (!c.initManager) manager->Release();
  }
  // A connection that should not exist cannot be waited for, so the server gets a moment to notice
  // one before its counters are compared with nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(server.Received(), "");
}

TEST_F(SecureSockets, SecondConnectionResumesOneDuringTheFirstHandshakeDoesNot) {
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  for (int maxVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(maxVersion);
    mManager->ClearSessions();
    sServerOptions options;
    options.maxVersion = maxVersion;
    // Connections are counted from 0, so 2 holds the third one.
    options.gateIndex = 2;
    cTLSTestServer server(&identity, options);
    {
      auto first = NewSocket("localhost");
      bool connected = false;
      ASSERT_TRUE(Connect(first, server.Port(), &connected));
      EXPECT_FALSE(SSL_session_reused(first->GetSession()));
      // The round trip matters for the next step too: a TLS 1.3 session comes after the handshake,
      // and closing without a read would leave nothing to resume.
      EXPECT_EQ(RoundTrip(first, "one"), "one");
      first->Close();
    }
    {
      auto second = NewSocket("LocalHost");  // the key is compared lower-cased
      bool connected = false;
      ASSERT_TRUE(Connect(second, server.Port(), &connected));
      EXPECT_TRUE(SSL_session_reused(second->GetSession()));
      EXPECT_EQ(RoundTrip(second, "two"), "two");
      second->Close();
    }
    // The third connection's handshake is held by the server; it has taken
    // the cached session, so the fourth makes a full handshake.
    auto third = NewSocket("localhost");
    bool thirdMade = false, thirdReused = false;
    // Connect blocks until the gate opens, so the third connection needs its own thread. Until the
    // join below only EXPECT is used: an ASSERT that returned early would destroy a running thread
    // object, which ends the whole program.
    std::thread runner([&] {
      bool connected = false;
      thirdMade = Connect(third, server.Port(), &connected);
      if (thirdMade) thirdReused = SSL_session_reused(third->GetSession());
    });
    // The second connection left a session in the cache, so a count of 0 shows that the third has
    // taken it. Starting the fourth earlier could let it take that session instead.
    EXPECT_TRUE(cTLSTestServer::WaitFor([&] { return mManager->GetSessionCount() == 0; }));
    auto fourth = NewSocket("localhost");
    bool connected = false;
    EXPECT_TRUE(Connect(fourth, server.Port(), &connected));
    EXPECT_FALSE(SSL_session_reused(fourth->GetSession()));
    server.OpenGate();
    // The gate is opened first, or the join would wait on a handshake nobody lets go on. The
    // thread writes both flags, so they are read only after it has ended.
    runner.join();
    EXPECT_TRUE(thirdMade);
    EXPECT_TRUE(thirdReused);
    fourth->Close();
    third->Close();
  }
}

TEST_F(SecureSockets, CountsMaskAcceptAndOutOfBand) {
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  cTLSTestServer server(&identity, {});
  auto socket = NewSocket("localhost");
  bool connected = false;
  ASSERT_TRUE(Connect(socket, server.Port(), &connected));
  char buffer[8] = {};
  sint32 length = 0;
  EXPECT_TRUE(socket->Receive(buffer, &length));
  EXPECT_TRUE(socket->Send(buffer, &length, 0));
  length = -1;
  EXPECT_FALSE(socket->Receive(buffer, &length));
  EXPECT_FALSE(socket->Send(buffer, &length, 0));
  length = 4;
  EXPECT_FALSE(socket->Peek(buffer, &length));
  EXPECT_FALSE(socket->ReceiveOutOfBand(buffer, &length));
  EXPECT_FALSE(socket->SendOutOfBand(buffer, &length, 0));
  // Peeking and out-of-band data are turned down without marking the connection as failed.
  EXPECT_EQ(socket->GetFailureKind(), kWKSSLFailNone);
  // Accept on a secure socket is refused.
  bool accepted = true;
  // Refused before the null arguments matter; the flag is still written.
  EXPECT_FALSE(socket->Accept(nullptr, nullptr, &accepted));
  EXPECT_FALSE(accepted);
  EXPECT_EQ(socket->GetLastError().GetCode(), WSAEOPNOTSUPP);
  socket->Close();

  // With events selected, Connect and Accept touch nothing.
  auto evented = NewSocket("localhost");
  ASSERT_TRUE(evented->SelectAllEvents());
  EXPECT_FALSE(Connect(evented, server.Port(), &connected));
  EXPECT_FALSE(evented->Accept(nullptr, nullptr, &accepted));
  EXPECT_TRUE(evented->SelectNoEvents());
  evented->Close();
  EXPECT_TRUE(cTLSTestServer::WaitFor([&] { return server.Handshakes() == 1; }));
  // One accepted connection in all shows that the socket with events selected never reached the
  // server.
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(SecureSockets, CloseKindsAndPeerFailuresInsideARead) {
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  {
    // The peer's close notification: the read fails with kind 2 and Close
    // answers it.
    cTLSTestServer server(&identity, {eMode::kCloseNotify});
    auto socket = NewSocket("localhost");
    bool connected = false;
    ASSERT_TRUE(Connect(socket, server.Port(), &connected));
    sint32 length = 1;
    ASSERT_TRUE(socket->Send("x", &length, 0));
    char buffer[16];
    length = sizeof(buffer);
    EXPECT_FALSE(socket->Receive(buffer, &length));
    EXPECT_EQ(socket->GetFailureKind(), kWKSSLFailedAfterPeerClose);
    // The failure kind left by the read decides what Close does: after the peer's notification it
    // sends one back, which the server then reports.
    socket->Close();
    EXPECT_TRUE(cTLSTestServer::WaitFor([&] { return server.CloseNotifyAnswered(); }));
    EXPECT_TRUE(server.GotCloseNotify());
  }
  {
    // A Close without such a failure sends no close notification.
    cTLSTestServer server(&identity, {eMode::kCloseNotify});
    auto socket = NewSocket("localhost");
    bool connected = false;
    ASSERT_TRUE(Connect(socket, server.Port(), &connected));
    sint32 length = 1;
    ASSERT_TRUE(socket->Send("x", &length, 0));
    socket->Close();
    // This becomes true here as well, so it only says that the server has finished waiting;
    // whether a notification came is the separate flag below, to be read after this one.
    EXPECT_TRUE(cTLSTestServer::WaitFor([&] { return server.CloseNotifyAnswered(); }));
    EXPECT_FALSE(server.GotCloseNotify());
  }
  for (eMode mode : {eMode::kResetAfterRead, eMode::kTruncatedRecord}) {
    // The peer goes inside SSL_read: the plain receive closes the socket
    // from within OpenSSL; the connection is freed once SSL_read returned.
    SCOPED_TRACE(static_cast<int>(mode));
    cTLSTestServer server(&identity, {mode});
    auto socket = NewSocket("localhost");
    bool connected = false;
    ASSERT_TRUE(Connect(socket, server.Port(), &connected));
    sint32 length = 1;
    ASSERT_TRUE(socket->Send("x", &length, 0));
    char buffer[16];
    length = sizeof(buffer);
    EXPECT_FALSE(socket->Receive(buffer, &length));
    EXPECT_EQ(socket->GetFailureKind(), kWKSSLFailed);
    // For a reset the test leaves open whether the socket is already closed at this point, and
    // checks only the state after Close.
    if (mode == eMode::kTruncatedRecord) {
      EXPECT_EQ(socket->GetSession(), nullptr);  // the deferred Close ran
      EXPECT_FALSE(socket->IsValid());
    }
    // For the truncated record this is a second Close, which must leave the same end state.
    socket->Close();
    EXPECT_EQ(socket->GetSession(), nullptr);
    EXPECT_EQ(socket->GetState(), kWKTCPClosed);
  }
}

TEST(SSLManager, SessionCacheKeysAndReferences) {
  cJQRefPtr<cWKNetSSLManager> manager;
  manager.Attach(new cWKNetSSLManager);
  // A new manager starts with no reference and Attach adds none, so the pointer's single reference
  // is counted here.
  manager->AddRef();
  // Each new session carries one reference, which the test keeps until the end. The cache takes
  // its own when it stores one, so the same object can be stored again after it was removed.
  SSL_SESSION* a = SSL_SESSION_new();
  SSL_SESSION* b = SSL_SESSION_new();
  EXPECT_TRUE(manager->StoreSession(a, "WWW.Example.ORG:443"));
  // Found by the lower-cased key and by the same text again.
  SSL_SESSION* found = manager->GetSession("www.example.org:443", false);
  EXPECT_EQ(found, a);
  // A look-up that leaves the entry in place returns an extra reference, which the caller has to
  // free.
  SSL_SESSION_free(found);
  found = manager->GetSession("WWW.Example.ORG:443", false);
  EXPECT_EQ(found, a);
  SSL_SESSION_free(found);
  // Replaced under the same key.
  EXPECT_TRUE(manager->StoreSession(b, "www.example.org:443"));
  EXPECT_EQ(manager->GetSessionCount(), 1u);
  EXPECT_TRUE(manager->StoreSession(a, "other:80"));
  EXPECT_TRUE(manager->RemoveSessionObject(a));
  EXPECT_FALSE(manager->RemoveSessionObject(a));
  // Taken: the entry leaves and its reference passes over.
  found = manager->GetSession("www.example.org:443", true);
  EXPECT_EQ(found, b);
  EXPECT_EQ(manager->GetSession("www.example.org:443", true), nullptr);
  SSL_SESSION_free(found);
  EXPECT_TRUE(manager->StoreSession(a, "x:1"));
  // The entry stored as "x:1" goes when named "X:1"; the count of 0 proves it, while the call
  // itself answers false.
  EXPECT_FALSE(manager->RemoveSession("X:1"));
  EXPECT_EQ(manager->GetSessionCount(), 0u);
  EXPECT_TRUE(manager->StoreSession(a, "x:1"));
  manager->ClearSessions();
  EXPECT_EQ(manager->GetSessionCount(), 0u);
  SSL_SESSION_free(a);
  SSL_SESSION_free(b);

  // The socket's key: host name, ':' and port; an empty host gives an empty key.
  cJQRefPtr<cWKNetSSLSocket> socket;
  socket.Attach(manager->CreateSocket());
  socket->SetHostName(cJQString("Secure.Example.Test"));
  socket->SetPeerAddress(cWKSocketAddress(443, JQLoopbackAddress()));
  // The socket keeps the letters as given; lower-casing happens inside the manager's cache.
  EXPECT_STREQ(socket->GetSessionKey().ToChar(), "Secure.Example.Test:443");
  socket->SetHostName(cJQString(""));
  EXPECT_STREQ(socket->GetSessionKey().ToChar(), "");
  cJQString host;
  socket->GetHostName(host);
  EXPECT_STREQ(host.ToChar(), "");
  EXPECT_EQ(socket->GetManager(), manager.get());
  void* unknown = nullptr;
  ASSERT_TRUE(socket->QueryInterface(kIIDWKNetSSLSocket, &unknown));
  // A successful query hands out a counted reference, and the untyped pointer must be cast to the
  // very interface that was asked for.
  static_cast<cIWKNetSSLSocket*>(unknown)->Release();
  ASSERT_TRUE(socket->QueryInterface(kIIDJQStreamSocket, &unknown));
  static_cast<cIJQStreamSocket*>(unknown)->Release();
  // Uninit lets the manager go; Init then refuses.
  EXPECT_TRUE(socket->Uninit());
  EXPECT_EQ(socket->GetManager(), nullptr);
  EXPECT_FALSE(socket->Init());
}

TEST(SSLManager, MethodKindsTrustFileAndInit) {
  char pattern[] = "/tmp/jq_tls_XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable array and
  // not a literal.
  std::string folder = mkdtemp(pattern);
  std::string garbage = folder + "/RootCerts.pem";
  std::ofstream(garbage) << "not a certificate\n";
  struct {
    sint32 kind;
    const SSL_METHOD* (*method)();
  } kinds[] = {{0, TLS_method}, {1, TLS_client_method}, {2, TLS_server_method}, {3, TLS_method}, {4, TLS_method}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    cJQRefPtr<cWKNetSSLManager> manager;
    manager.Attach(new cWKNetSSLManager);
    manager->AddRef();
    manager->SetMethodKind(k.kind);
    ASSERT_TRUE(manager->Init());
    ASSERT_NE(manager->GetContext(), nullptr);
    // OpenSSL returns a fixed object for each method, so comparing pointers is enough.
    EXPECT_EQ(SSL_CTX_get_ssl_method(manager->GetContext()), k.method());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(manager->GetContext()), TLS1_2_VERSION);
    EXPECT_NE(SSL_CTX_get_verify_mode(manager->GetContext()) & SSL_VERIFY_PEER, 0);
    EXPECT_TRUE(manager->Shutdown());
    EXPECT_EQ(manager->GetContext(), nullptr);
  }
  cJQRefPtr<cWKNetSSLManager> manager;
  manager.Attach(new cWKNetSSLManager);
  manager->AddRef();
  manager->SetMethodKind(7);
  // The out-of-range 7 reads back as 3, which the table above maps to the general method.
  EXPECT_EQ(manager->GetMethodKind(), 3);
  manager->SetMethodKind(kWKSSLClient);
  // A missing file is refused and the previous path kept.
  EXPECT_FALSE(manager->SetRootCertificateFile((folder + "/missing.pem").c_str()));
  EXPECT_STREQ(manager->GetRootCertificateFile().ToChar(), "");
  // An unreadable trust file fails Init; the context stays, still verifying.
  ASSERT_TRUE(manager->SetRootCertificateFile(garbage.c_str()));
  EXPECT_FALSE(manager->Init());
  EXPECT_FALSE(manager->IsInitialised());
  ASSERT_NE(manager->GetContext(), nullptr);
  // A caller that ignores the failed Init still gets a context that checks its peers.
  EXPECT_NE(SSL_CTX_get_verify_mode(manager->GetContext()) & SSL_VERIFY_PEER, 0);
  std::filesystem::remove(garbage);
  // The stored path now names no file, which Init accepts, unlike a file it cannot parse. It also
  // runs straight after the failed attempt, with no Shutdown in between.
  EXPECT_TRUE(manager->Init());  // the file gone: the system store alone
  EXPECT_TRUE(manager->IsInitialised());
  std::filesystem::remove_all(folder);
}

}  // namespace
