// The SSL manager's verification of certificate chains (intermediates sent
// or missing, the depth limit, authorities that are no authority, forged and
// expired links, certificates for other purposes), contexts that never took
// the test authority, start and stop cycles with the session cache, and
// several threads connecting at once. Servers run on 127.0.0.1 with an
// authority and certificates made by the test.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/SSLManagerFixture.h"
#include "net/tests/support/TLSTestServer.h"

using namespace nJQWin;
using namespace nTLSTest;

namespace nSSLChainTest {

class SecureChains : public cSSLManagerFixture {
 protected:
  static cJQRefPtr<cWKNetSSLSocket> NewSocket(cWKNetSSLManager* manager, const char* host) {
    cJQRefPtr<cWKNetSSLSocket> socket;
    socket.Attach(manager->CreateSocket());
    EXPECT_TRUE(socket->Init());
    socket->SetHostName(cJQString(host));
    EXPECT_TRUE(socket->Create());
    return socket;
  }
  // Connects, and on success sends a text and reads it back.
  static bool ConnectAndEcho(cWKNetSSLSocket* socket, uint16 port, bool* reused = nullptr) {
    bool connected = false;
    const bool made = socket->Connect(cWKSocketAddress(port, JQLoopbackAddress()), &connected, 5000);
    EXPECT_EQ(made, connected);
    if (!made) return false;
    if (reused) *reused = SSL_session_reused(socket->GetSession()) == 1;
    sint32 length = 4;
    if (!socket->Send("ping", &length, 0) || length != 4) return false;
    std::string back;
    while (back.size() < 4) {
      char buffer[16];
      length = sizeof(buffer);
      if (!socket->Receive(buffer, &length)) return false;
      back.append(buffer, length);
    }
    return back == "ping";
  }
};

// Signs the certificate again after a change.
void Resign(sKeyCert& cert, const sKeyCert& issuer) { X509_sign(cert.cert, issuer.key, EVP_sha256()); }

TEST_F(SecureChains, IntermediatesDepthAndAuthorityRules) {
  sTestPKI stranger;
  enum eLink { kGood, kNoAuthority, kExpired, kStrangers };
  enum eLeaf { kPlainLeaf, kForServers, kForClientsOnly, kForged };
  struct {
    const char* what;
    int intermediates;
    bool sendChain;
    eLink link;  // what is wrong with the intermediate next to the leaf
    eLeaf leaf;
    bool accepted;
  } cases[] = {
      {"one intermediate, sent", 1, true, kGood, kPlainLeaf, true},
      {"one intermediate, not sent", 1, false, kGood, kPlainLeaf, false},
      {"four intermediates: the deepest chain taken", 4, true, kGood, kPlainLeaf, true},
      {"five intermediates: past the depth limit", 5, true, kGood, kPlainLeaf, false},
      {"intermediate that is no authority", 1, true, kNoAuthority, kPlainLeaf, false},
      {"expired intermediate", 1, true, kExpired, kPlainLeaf, false},
      {"intermediate of an untrusted authority", 1, true, kStrangers, kPlainLeaf, false},
      {"certificate for servers", 0, false, kGood, kForServers, true},
      {"certificate for clients only", 0, false, kGood, kForClientsOnly, false},
      {"issuer named, signed by another key", 0, false, kGood, kForged, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<sKeyCert>> links;
    const sKeyCert* issuer = &mPKI.ca;
    for (int i = 0; i < c.intermediates; ++i) {
      const bool last = i + 1 == c.intermediates;
      sCertSpec spec{"Roomwright Test Intermediate " + std::to_string(i), {}, -1, 3650, true};
      if (last && c.link == kNoAuthority) spec.isCA = false;
      if (last && c.link == kExpired) spec.notBeforeDays = -60, spec.notAfterDays = -1;
      const sKeyCert* by = last && c.link == kStrangers ? &stranger.ca : issuer;
      links.push_back(std::make_unique<sKeyCert>(MakeCert(spec, by)));
      issuer = links.back().get();
    }
    sKeyCert leaf = MakeCert({"", {"localhost"}}, issuer);
    if (c.leaf == kForServers || c.leaf == kForClientsOnly) {
      AddExtension(leaf.cert, issuer->cert, NID_ext_key_usage, c.leaf == kForServers ? "serverAuth" : "clientAuth");
      Resign(leaf, *issuer);
    } else if (c.leaf == kForged) {
      sKeyCert other = MakeCert({"Roomwright Test CA", {}, -1, 3650, true}, nullptr);
      Resign(leaf, other);  // the issuer's name stays the test authority's
    }
    sServerOptions options;
    if (c.sendChain)
      for (auto it = links.rbegin(); it != links.rend(); ++it) options.chain.push_back((*it)->cert);
    cTLSTestServer server(&leaf, options);
    auto socket = NewSocket(mManager, "localhost");
    EXPECT_EQ(ConnectAndEcho(socket, server.Port()), c.accepted);
    EXPECT_EQ(mManager->GetSessionCount(), c.accepted ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_FALSE(socket->IsValid());
    }
    socket->Close();
    mManager->ClearSessions();
  }
}

TEST_F(SecureChains, ContextsWithoutTheAuthorityRefuseEveryPeer) {
  sKeyCert signedLeaf = mPKI.Leaf({"", {"localhost"}});
  sKeyCert selfSigned = MakeCert({"localhost", {"localhost"}}, nullptr);
  cTLSTestServer signedServer(&signedLeaf, {});
  cTLSTestServer selfServer(&selfSigned, {});

  // A trust file that cannot be read: Init fails and keeps its context,
  // which trusts only the system's authorities.
  std::string garbage = mPKI.folder + "/garbage.pem";
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  cJQRefPtr<cWKNetSSLManager> failed;
  failed.Attach(new cWKNetSSLManager);
  failed->AddRef();
  ASSERT_TRUE(failed->SetRootCertificateFile(garbage.c_str()));
  EXPECT_FALSE(failed->Init());
  ASSERT_NE(failed->GetContext(), nullptr);
  for (uint16 port : {signedServer.Port(), selfServer.Port()}) {
    auto socket = NewSocket(failed.get(), "localhost");
    EXPECT_FALSE(ConnectAndEcho(socket, port));
    socket->Close();
  }

  // A trust file whose authority has expired: what it signed is refused
  // even while the certificate itself is within its dates.
  sKeyCert oldAuthority = MakeCert({"Roomwright Old CA", {}, -3650, -1, true}, nullptr);
  const std::string oldPath = mPKI.folder + "/old-ca.pem";
  ASSERT_TRUE(WritePem(oldPath, oldAuthority.cert));
  sKeyCert oldLeaf = MakeCert({"", {"localhost"}}, &oldAuthority);
  cTLSTestServer oldServer(&oldLeaf, {});
  cJQRefPtr<cWKNetSSLManager> expired;
  expired.Attach(new cWKNetSSLManager);
  expired->AddRef();
  ASSERT_TRUE(expired->SetRootCertificateFile(oldPath.c_str()));
  ASSERT_TRUE(expired->Init());
  {
    auto socket = NewSocket(expired.get(), "localhost");
    EXPECT_FALSE(ConnectAndEcho(socket, oldServer.Port()));
    socket->Close();
  }

  // A bare context put in after Init (no verification asked of it): the
  // host-name check still needs the chain to have verified.
  SSL_CTX* configured = mManager->GetContext();
  SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
  mManager->SetContext(bare);
  for (uint16 port : {signedServer.Port(), selfServer.Port()}) {
    auto socket = NewSocket(mManager, "localhost");
    EXPECT_FALSE(ConnectAndEcho(socket, port));
    socket->Close();
  }
  EXPECT_EQ(mManager->GetSessionCount(), 0u);
  mManager->SetContext(configured);
  SSL_CTX_free(bare);
  auto socket = NewSocket(mManager, "localhost");
  EXPECT_TRUE(ConnectAndEcho(socket, signedServer.Port()));
  socket->Close();
}

TEST_F(SecureChains, StartAndStopCyclesKeepTheRulesAndDropTheSessions) {
  sKeyCert leaf = mPKI.Leaf({"", {"localhost"}});
  sKeyCert selfSigned = MakeCert({"localhost", {"localhost"}}, nullptr);
  cTLSTestServer server(&leaf, {});
  cTLSTestServer selfServer(&selfSigned, {});
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle > 0) {
      ASSERT_TRUE(mManager->Init());
    }
    EXPECT_TRUE(mManager->IsInitialised());
    EXPECT_STREQ(mManager->GetRootCertificateFile().ToChar(), mPKI.caPath.c_str());
    bool reused = true;
    auto first = NewSocket(mManager, "localhost");
    EXPECT_TRUE(ConnectAndEcho(first, server.Port(), &reused));
    EXPECT_FALSE(reused);  // nothing was kept from the cycle before
    first->Close();
    auto second = NewSocket(mManager, "localhost");
    EXPECT_TRUE(ConnectAndEcho(second, server.Port(), &reused));
    EXPECT_TRUE(reused);
    second->Close();
    auto refused = NewSocket(mManager, "localhost");
    EXPECT_FALSE(ConnectAndEcho(refused, selfServer.Port()));
    refused->Close();
    EXPECT_TRUE(mManager->Shutdown());
    EXPECT_FALSE(mManager->IsInitialised());
    EXPECT_EQ(mManager->GetContext(), nullptr);
    EXPECT_EQ(mManager->GetSessionCount(), 0u);
    // Stopped: a socket gets no TLS layer and never connects.
    const int accepted = server.Accepted();
    auto stopped = NewSocket(mManager, "localhost");
    EXPECT_EQ(stopped->GetSession(), nullptr);
    EXPECT_FALSE(ConnectAndEcho(stopped, server.Port()));
    stopped->Close();
    EXPECT_EQ(server.Accepted(), accepted);
    EXPECT_TRUE(mManager->Shutdown());  // a second stop does nothing
  }
}

TEST_F(SecureChains, ThreadsConnectingAtOnceShareTheSessionCache) {
  sKeyCert leaf = mPKI.Leaf({"", {"localhost"}});
  for (int maxVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(maxVersion);
    sServerOptions options;
    options.maxVersion = maxVersion;
    cTLSTestServer server(&leaf, options);
    constexpr int kThreads = 4, kEach = 3;
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto socket = NewSocket(mManager, t % 2 ? "LOCALHOST" : "localhost");
          if (ConnectAndEcho(socket, server.Port())) ++made;
          socket->Close();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(made.load(), kThreads * kEach);
    EXPECT_TRUE(cTLSTestServer::WaitFor([&] { return server.Handshakes() == kThreads * kEach; }));
    EXPECT_GE(server.Resumed(), 1);
    EXPECT_EQ(mManager->GetSessionCount(), 1u);
    mManager->ClearSessions();
  }
}

}  // namespace nSSLChainTest
