// Seeded checks of the network layer against small independent models: the
// network manager's autodial value, network probe and dial-up calls against a
// model of the registry value; the SSL manager's session cache (keys, take
// and peek, replacement, removal by object, and every reference it holds,
// followed through OpenSSL's own free hook) and its trust file; the peer-name
// rule applied to certificates made at test time with random DNS names,
// common names and IP entries, through real handshakes; and the byte stream
// through the TLS layer with sends and reads of random sizes.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/net/JQWinSock.h"
#include "platform/win/JQWinRegistry.h"

#include "net/http/WKNetManager.h"
#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/SSLManagerFixture.h"
#include "net/tests/support/TLSTestServer.h"

using namespace nJQWin;
using namespace nTLSTest;

namespace {

// The network manager's autodial value, the network probe and the dial-up
// calls (no remote-access library here) against a model of the registry
// value, in seeded sequences from random starting values.
std::uint32_t gLocalAnswer = 0;
int AnswerLocal(const char*, std::uint32_t* address) {
  *address = gLocalAnswer;
  return 0;
}

class cCountingListener : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage*) override { return ++mnMessages, true; }
  uint32 mnRefs = 0, mnMessages = 0;
};

// The value as stored: none (the key missing or the value missing), or bytes.
struct sAutodialModel {
  bool key = false;
  bool present = false;
  std::vector<BYTE> bytes;
  // A read of 4 bytes: fails for a missing key or value or a longer value.
  bool Read(uint32& value) const {
    if (!key || !present || bytes.size() > 4) return false;
    value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) value |= uint32(bytes[i]) << (8 * i);
    return true;
  }
  bool Get() const {
    uint32 value = 0;
    return Read(value) && value != 0;
  }
  bool Set(bool flag) {
    if (!key) return false;
    uint32 value = 0;
    if (!Read(value) || value != (flag ? 1u : 0u)) {
      present = true;
      bytes = {BYTE(flag ? 1 : 0), 0, 0, 0};
    }
    return true;
  }
  // The probe saves the value's meaning, switches autodial off and restores
  // the saved meaning.
  void Probe() {
    const bool saved = Get();
    Set(false);
    Set(saved);
  }
};

sAutodialModel ReadStored() {
  sAutodialModel stored;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kWKInternetSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
  stored.key = true;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, kWKAutodialValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    stored.present = true;
    stored.bytes.resize(size);
    if (size) RegQueryValueExA(key, kWKAutodialValue, nullptr, &type, stored.bytes.data(), &size);
  }
  RegCloseKey(key);
  return stored;
}

TEST(NetManagerModel, AutodialProbeAndDialUpFollowTheModel) {
  char folder[] = "/tmp/netmodel-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/registry.txt";
  sJQSocketCalls calls{nullptr, nullptr, AnswerLocal};
  JQSetSocketCallsForTest(&calls);
  const char* answers[] = {"10.0.0.1", "127.0.0.1", "0.0.0.0", "192.168.5.5"};
  for (unsigned seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::remove(file.c_str());
    JQSetRegistryFile(file.c_str());
    sAutodialModel model;
    const unsigned start = random() % 4;  // no key, no value, a value
    if (start > 0) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kWKInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
                ERROR_SUCCESS);
      model.key = true;
      if (start > 1) {
        const size_t sizes[] = {1, 2, 4, 8};
        model.present = true;
        model.bytes.resize(sizes[random() % 4]);
        for (BYTE& b : model.bytes) b = BYTE(random() % 3 == 0 ? random() % 3 : 0);
        ASSERT_EQ(RegSetValueExA(key, kWKAutodialValue, 0, REG_BINARY, model.bytes.data(),
                                 static_cast<DWORD>(model.bytes.size())),
                  ERROR_SUCCESS);
      }
      RegCloseKey(key);
    }
    cWKNetManager manager;
    ASSERT_TRUE(manager.Startup());
    cCountingListener listener;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      gLocalAnswer = nJQWin::inet_addr(answers[random() % std::size(answers)]);
      const bool rasOnly = random() % 2;
      manager.SetRasOnly(rasOnly);
      const std::string answer = nJQWin::inet_ntoa(IN_ADDR{gLocalAnswer});
      const bool available = !rasOnly && gLocalAnswer != 0 && answer.rfind("127.", 0) != 0;
      switch (random() % 5) {
        case 0: EXPECT_EQ(manager.GetAutodial(), model.Get()); break;
        case 1: {
          const bool flag = random() % 2;
          EXPECT_EQ(manager.SetAutodial(flag), model.Set(flag));
          break;
        }
        case 2:
          EXPECT_EQ(manager.IsNetworkAvailable(), available);
          model.Probe();
          break;
        case 3:
          // Without the library no dial starts; the probe before it runs
          // all the same.
          EXPECT_FALSE(manager.Dial(random() % 2 ? &listener : nullptr, "Entry", "", ""));
          model.Probe();
          EXPECT_FALSE(manager.IsDialing());
          break;
        case 4:
          EXPECT_FALSE(random() % 2 ? manager.EndDial(true) : manager.HangUp());
          break;
      }
      const sAutodialModel stored = ReadStored();
      ASSERT_EQ(stored.key, model.key);
      ASSERT_EQ(stored.present, model.present);
      ASSERT_EQ(stored.bytes, model.bytes);
    }
    EXPECT_EQ(listener.mnMessages, 0u);
    EXPECT_EQ(listener.mnRefs, 0u);
  }
  JQSetSocketCallsForTest(nullptr);
  JQSetRegistryFile(nullptr);
  std::remove(file.c_str());
  ::rmdir(folder);
}

// ---- session cache --------------------------------------------------------

// Sessions made by the test carry an id in their extra data; OpenSSL's free
// hook records the id when the last reference goes.
int gSessionIdIndex = -1;
std::set<long>* gFreed = nullptr;

void OnSessionFree(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  if (gFreed && data) gFreed->insert(reinterpret_cast<long>(data) - 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(SSLManagerModel, SessionCacheFollowsTheModelForSeededSequences) {
  if (gSessionIdIndex < 0)
    gSessionIdIndex = SSL_SESSION_get_ex_new_index(0, nullptr, nullptr, nullptr, OnSessionFree);
  ASSERT_GE(gSessionIdIndex, 0);
  const char* keys[] = {"Host.Test:443", "host.test:443", "HOST.TEST:443", "other.test:8443", "Other.Test:8443",
                        "a:1", ""};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::set<long> freed;
    gFreed = &freed;
    long nextId = 0;
    {
      cWKNetSSLManager manager;  // the cache needs no context
      // The model: cache entries by lower-cased key, and the references held
      // by the cache and by the test for every session.
      std::map<std::string, long> cache;
      std::map<long, int> testRefs, cacheRefs;
      std::map<long, SSL_SESSION*> sessions;
      auto refsOf = [&](long id) { return testRefs[id] + cacheRefs[id]; };
      auto dropTestRef = [&](long id) {
        ASSERT_GT(testRefs[id], 0);
        --testRefs[id];
        SSL_SESSION_free(sessions[id]);
      };
      auto idOf = [&](SSL_SESSION* session) {
        return session ? reinterpret_cast<long>(SSL_SESSION_get_ex_data(session, gSessionIdIndex)) - 1 : -1;
      };
      for (int step = 0; step < 60; ++step) {
        const std::string key = keys[random() % std::size(keys)];
        // A session the test still holds, or a new one.
        std::vector<long> held;
        for (auto& [id, n] : testRefs)
          if (n > 0) held.push_back(id);
        switch (random() % 6) {
          case 0: {  // store a new or a held session
            long id;
            if (held.empty() || random() % 2) {
              id = nextId++;
              SSL_SESSION* session = SSL_SESSION_new();
              SSL_SESSION_set_ex_data(session, gSessionIdIndex, reinterpret_cast<void*>(id + 1));
              sessions[id] = session;
              testRefs[id] = 1;
            } else {
              id = held[random() % held.size()];
            }
            EXPECT_TRUE(manager.StoreSession(sessions[id], key.c_str()));
            auto old = cache.find(Lower(key));
            if (old != cache.end()) --cacheRefs[old->second];
            cache[Lower(key)] = id;
            ++cacheRefs[id];
            break;
          }
          case 1:
          case 2: {  // look up, taking the entry or not
            const bool take = random() % 2;
            SSL_SESSION* got = manager.GetSession(key.c_str(), take);
            auto found = cache.find(Lower(key));
            if (found == cache.end()) {
              EXPECT_EQ(got, nullptr) << key;
              break;
            }
            ASSERT_EQ(idOf(got), found->second) << key;
            ++testRefs[found->second];
            if (take) {
              --cacheRefs[found->second];
              cache.erase(found);
            }
            break;
          }
          case 3: {  // remove by key
            EXPECT_FALSE(manager.RemoveSession(key.c_str()));
            auto found = cache.find(Lower(key));
            if (found != cache.end()) {
              --cacheRefs[found->second];
              cache.erase(found);
            }
            break;
          }
          case 4: {  // remove by object: the first entry in key order holding it
            if (held.empty()) break;
            long id = held[random() % held.size()];
            auto found = std::find_if(cache.begin(), cache.end(), [&](auto& e) { return e.second == id; });
            EXPECT_EQ(manager.RemoveSessionObject(sessions[id]), found != cache.end());
            if (found != cache.end()) {
              --cacheRefs[id];
              cache.erase(found);
            }
            break;
          }
          case 5: {  // the test lets one of its references go
            if (held.empty()) break;
            dropTestRef(held[random() % held.size()]);
            break;
          }
        }
        if (random() % 25 == 0) {
          manager.ClearSessions();
          for (auto& [k, id] : cache) --cacheRefs[id];
          cache.clear();
        }
        ASSERT_EQ(manager.GetSessionCount(), cache.size()) << "step " << step;
        for (long id = 0; id < nextId; ++id)
          ASSERT_EQ(freed.count(id) == 1, refsOf(id) == 0) << "session " << id << " step " << step;
      }
      for (auto& [id, n] : testRefs)
        while (n > 0) dropTestRef(id);
      // The manager's end frees what the cache still holds.
    }
    for (long id = 0; id < nextId; ++id) EXPECT_EQ(freed.count(id), 1u) << "left in the cache: " << id;
    gFreed = nullptr;
  }
}

// Paths where no file is are refused, and the trust file set before stays
// the one Init loads.
TEST(SSLManagerModel, OnlyAFileBecomesTheTrustFile) {
  sTestPKI pki;
  char pattern[] = "/tmp/jq_trust_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  cJQRefPtr<cWKNetSSLManager> manager;
  manager.Attach(new cWKNetSSLManager);
  manager->AddRef();
  ASSERT_TRUE(manager->SetRootCertificateFile(pki.caPath.c_str()));
  const std::string missing = folder + "/missing.pem";
  for (const char* path : {missing.c_str(), folder.c_str(), "/", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path ? path : "(none)");
    EXPECT_FALSE(manager->SetRootCertificateFile(path));
    EXPECT_STREQ(manager->GetRootCertificateFile().ToChar(), pki.caPath.c_str());
  }
  EXPECT_TRUE(manager->Init());
  EXPECT_TRUE(manager->IsInitialised());
  ::rmdir(folder.c_str());
}

// ---- the peer-name rule ---------------------------------------------------

bool IsDotted(const std::string& host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

// The rule the socket applies to a certificate from a trusted authority: an
// address is matched by the IP entries alone; a name by the DNS entries,
// ignoring case and taking no wildcards, and by the common name (ignoring
// case) only when there is no DNS entry.
bool ModelAccepts(const sCertSpec& spec, const std::string& host) {
  if (host.empty()) return false;
  if (IsDotted(host))
    return std::find(spec.ipAddresses.begin(), spec.ipAddresses.end(), host) != spec.ipAddresses.end();
  if (!spec.dnsNames.empty()) {
    for (const auto& name : spec.dnsNames)
      if (Lower(name) == Lower(host)) return true;
    return false;
  }
  return !spec.commonName.empty() && Lower(spec.commonName) == Lower(host);
}

class SSLNameModel : public cSSLManagerFixture {};

TEST_F(SSLNameModel, SeededCertificatesAreJudgedAsTheModelSays) {
  const char* names[] = {"localhost", "LocalHost", "LOCALHOST", "other.test", "*.localhost", "local*",
                         "xlocalhost", "localhos", "sub.localhost", "*"};
  const char* hosts[] = {"localhost", "LOCALHOST", "sub.localhost", "127.0.0.1", "other.test", "localhost.x"};
  const char* addresses[] = {"127.0.0.1", "127.0.0.2", "10.0.0.1"};
  int accepted = 0, refused = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    sCertSpec spec;
    if (random() % 3) spec.commonName = names[random() % std::size(names)];
    for (int n = random() % 4; n > 0; --n) spec.dnsNames.push_back(names[random() % std::size(names)]);
    for (int n = random() % 3 == 0 ? 1 + random() % 2 : 0; n > 0; --n)
      spec.ipAddresses.push_back(addresses[random() % std::size(addresses)]);
    const std::string host = hosts[random() % std::size(hosts)];
    const bool expected = ModelAccepts(spec, host);
    std::string what = "seed " + std::to_string(seed) + " host " + host + " cn '" + spec.commonName + "' dns";
    for (auto& d : spec.dnsNames) what += " " + d;
    what += " ip";
    for (auto& a : spec.ipAddresses) what += " " + a;
    SCOPED_TRACE(what);

    sKeyCert identity = mPKI.Leaf(spec);
    cTLSTestServer server(&identity, {});
    cJQRefPtr<cWKNetSSLSocket> socket;
    socket.Attach(mManager->CreateSocket());
    ASSERT_TRUE(socket->Init());
    socket->SetHostName(cJQString(host.c_str()));
    ASSERT_TRUE(socket->Create());
    bool connected = !expected;
    EXPECT_EQ(socket->Connect(cWKSocketAddress(server.Port(), JQLoopbackAddress()), &connected, 5000), expected);
    EXPECT_EQ(connected, expected);
    // A session is kept only for a peer that passed, under the lower-cased
    // host and the port.
    const std::string key = host + ":" + std::to_string(server.Port());
    SSL_SESSION* kept = mManager->GetSession(key.c_str(), false);
    EXPECT_EQ(kept != nullptr, expected);
    if (kept) SSL_SESSION_free(kept);
    EXPECT_EQ(socket->IsValid(), expected);
    (expected ? accepted : refused)++;
    socket->Close();
    mManager->ClearSessions();
  }
  // The seeds reach both answers.
  EXPECT_GT(accepted, 5);
  EXPECT_GT(refused, 5);
}

// ---- the byte stream through the TLS layer ---------------------------------

// Seeded sends of every size up to several records and reads into buffers of
// random sizes come back from an echo server as the same byte stream, under
// TLS 1.2 and 1.3.
TEST_F(SSLNameModel, SeededSendsAndReadsKeepTheByteStream) {
  sKeyCert identity = mPKI.Leaf({"", {"localhost"}});
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    sServerOptions options;
    options.maxVersion = seed % 2 ? TLS1_2_VERSION : 0;
    cTLSTestServer server(&identity, options);
    cJQRefPtr<cWKNetSSLSocket> socket;
    socket.Attach(mManager->CreateSocket());
    ASSERT_TRUE(socket->Init());
    socket->SetHostName(cJQString("localhost"));
    ASSERT_TRUE(socket->Create());
    bool connected = false;
    ASSERT_TRUE(socket->Connect(cWKSocketAddress(server.Port(), JQLoopbackAddress()), &connected, 5000));
    ASSERT_EQ(SSL_version(socket->GetSession()), seed % 2 ? TLS1_2_VERSION : TLS1_3_VERSION);
    std::string sent, received;
    for (int round = 0; round < 6; ++round) {
      const size_t size = random() % 3 == 0 ? 1 + random() % 16 : 1 + random() % 40000;
      std::string chunk(size, '\0');
      for (char& c : chunk) c = static_cast<char>(random());
      sint32 length = static_cast<sint32>(size);
      ASSERT_TRUE(socket->Send(chunk.data(), &length, 0));
      ASSERT_EQ(length, static_cast<sint32>(size));  // all or nothing
      sent += chunk;
      // Reads of random sizes, some short of what has arrived.
      while (received.size() < sent.size()) {
        std::vector<char> buffer(1 + random() % 5000);
        sint32 want = static_cast<sint32>(buffer.size());
        ASSERT_TRUE(socket->Receive(buffer.data(), &want));
        ASSERT_GT(want, 0);
        ASSERT_LE(want, static_cast<sint32>(buffer.size()));
        received.append(buffer.data(), want);
      }
      ASSERT_EQ(received.size(), sent.size());
      ASSERT_TRUE(received == sent) << "round " << round;
    }
    socket->Close();
    mManager->ClearSessions();
  }
}

}  // namespace
