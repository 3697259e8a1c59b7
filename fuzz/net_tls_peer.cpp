// The secure socket's Connect with the server's side of the handshake taken
// from the input: the bytes wait in one end of a socket pair that stands in
// for the TCP connection (the connect itself goes to a double that answers
// at once), and the client reads them through its socket BIO until the end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "net/http/WKNetSSLManager.h"

namespace {

int ConnectAtOnce(int, const void*, unsigned) { return 0; }

cWKNetSSLManager* Manager() {
  static cWKNetSSLManager* manager = [] {
    sJQWSAData data{};
    nJQWin::WSAStartup(0x0002, &data);
    auto* m = new cWKNetSSLManager;
    m->AddRef();
    m->Init();
    return m;
  }();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  cWKNetSSLManager* manager = Manager();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  static const nJQWin::sJQSocketCalls calls{ConnectAtOnce, nullptr, nullptr};
  nJQWin::JQSetSocketCallsForTest(&calls);
  cWKNetSSLSocket* socket = manager->CreateSocket();
  socket->Init();
  socket->SetHostName(cJQString("localhost"));
  if (socket->Create()) {
    // The socket's descriptor becomes the client's end of the pair.
    dup2(pair[0], static_cast<int>(socket->GetHandle()));
    size_t written = 0;
    while (written < size) {
      ssize_t n = send(pair[1], data + written, size - written, MSG_NOSIGNAL);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    bool connected = false;
    socket->Connect(cWKSocketAddress(443, nJQWin::JQLoopbackAddress()), &connected, 0);
    char buffer[256];
    sint32 length = sizeof(buffer);
    if (connected) socket->Receive(buffer, &length);
    socket->Close();
  }
  socket->Release();
  nJQWin::JQSetSocketCallsForTest(nullptr);
  close(pair[0]);
  close(pair[1]);
  return 0;
}
