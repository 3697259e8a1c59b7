// The secure socket against the TLS test server on 127.0.0.1: full and
// resumed handshakes (goal: resumed at least 3x faster), and 64 MiB through
// Receive beside raw SSL_read on the same kind of connection (goal: within
// 1.1x).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <vector>

#include "net/http/WKNetSSLManager.h"
#include "net/tests/support/TLSTestServer.h"

using namespace nTLSTest;

namespace {

// Times a TLS client socket against an echoing test server, first for connection set-up and then
// for bulk reading. One fixture, built on first use, holds the certificates and the socket
// manager, so a session saved from one connection is there for the next. Each run starts its own
// server with the fixture's identity, connects through the fixture and releases the socket it got.
// The two streaming runs send in the same way, so a gap between them comes from the read path.
constexpr sint32 kBlock = 16384;
constexpr size_t kTotal = size_t(64) << 20;

struct sFixture {
  sJQWSAData data{};
  sTestPKI pki;
  sKeyCert identity;
  cWKNetSSLManager* manager = nullptr;
  sFixture() {
    nJQWin::WSAStartup(0x0002, &data);
    identity = pki.Leaf({"", {"localhost"}});
    manager = new cWKNetSSLManager;
    manager->AddRef();
    // The leaf certificate is issued by the test PKI, so the manager needs that PKI's own root to
    // verify the server.
    manager->SetRootCertificateFile(pki.caPath.c_str());
    manager->Init();
  }
  ~sFixture() {
    // The manager goes first, while the socket layer it works on is still up.
    manager->Release();
    nJQWin::WSACleanup();
  }
  // Hands the caller a connected socket with a reference to release, or null when the connect
  // fails, in which case the reference is dropped here.
  cWKNetSSLSocket* Connect(uint16 port) {
    cWKNetSSLSocket* socket = manager->CreateSocket();
    socket->Init();
    // The connect below goes to a bare loopback address, so the name in the leaf certificate has
    // to be given separately.
    socket->SetHostName(cJQString("localhost"));
    socket->Create();
    bool connected = false;
    if (!socket->Connect(cWKSocketAddress(port, nJQWin::JQLoopbackAddress()), &connected, 5000)) {
      socket->Release();
      return nullptr;
    }
    return socket;
  }
};

sFixture& Fixture() {
  static sFixture fixture;
  return fixture;
}

// Connect, one echoed byte (the TLS 1.3 tickets arrive with it), close.
void Handshake(benchmark::State& state, bool resume) {
  sFixture& f = Fixture();
  cTLSTestServer server(&f.identity, {});
  for (auto _ : state) {
    // Without saved sessions the next connect has nothing to resume, which keeps the full variant
    // full.
    if (!resume) f.manager->ClearSessions();
    cWKNetSSLSocket* socket = f.Connect(server.Port());
    if (!socket) {
      state.SkipWithError("connect failed");
      break;
    }
    char byte = 'x';
    sint32 length = 1;
    socket->Send(&byte, &length, 0);
    // Send took the length by pointer, so it is set again before Receive uses it as the buffer
    // size.
    length = 1;
    socket->Receive(&byte, &length);
    if (resume && state.iterations() > 1 && !SSL_session_reused(socket->GetSession())) {
      state.SkipWithError("not resumed");
    }
    socket->Close();
    socket->Release();
  }
}

void BM_TLS_FullHandshake(benchmark::State& state) { Handshake(state, false); }
void BM_TLS_ResumedHandshake(benchmark::State& state) { Handshake(state, true); }
BENCHMARK(BM_TLS_FullHandshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TLS_ResumedHandshake)->Unit(benchmark::kMicrosecond);

// 64 MiB sent in blocks and echoed back; read through Receive or raw SSL_read.
void Stream(benchmark::State& state, bool raw) {
  sFixture& f = Fixture();
  cTLSTestServer server(&f.identity, {});
  cWKNetSSLSocket* socket = f.Connect(server.Port());
  if (!socket) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<char> out(kBlock, 'a'), in(kBlock);
  for (auto _ : state) {
    size_t received = 0;
    while (received < kTotal) {
      sint32 length = kBlock;
      if (!socket->Send(out.data(), &length, 0)) {
        state.SkipWithError("send failed");
        break;
      }
      size_t block = 0;
      // The echo may arrive in pieces. Asking for just the remainder keeps each read within this
      // block: after 10000 bytes the next read asks for 6384.
      while (block < size_t(kBlock)) {
        sint32 n = kBlock - static_cast<sint32>(block);
        if (raw) {
          n = SSL_read(socket->GetSession(), in.data(), n);
          if (n <= 0) break;
        } else if (!socket->Receive(in.data(), &n)) {
          break;
        }
        block += static_cast<size_t>(n);
      }
      received += block;
    }
  }
  // Each byte travels out and back but is counted once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  socket->Close();
  socket->Release();
}

void BM_TLS_Receive64MiB(benchmark::State& state) { Stream(state, false); }
void BM_TLS_RawSSLRead64MiB(benchmark::State& state) { Stream(state, true); }
BENCHMARK(BM_TLS_Receive64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TLS_RawSSLRead64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
