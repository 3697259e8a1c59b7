#pragma once
// Test support for the HTTP client: a scripted HTTP server on 127.0.0.1 (port
// 0), plain or TLS (with a certificate of the test authority), over POSIX
// sockets and OpenSSL's server side. Every accepted connection runs the
// test's handler on a thread of its own; the handler reads requests and
// writes answers byte for byte, so that every framing and every fault can be
// played. The server records every request head it read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/support/TLSTestServer.h"

namespace nHTTPTest {

class cHTTPTestServer;

// One accepted connection as the handler sees it.
class cConnection {
 public:
  cConnection(cHTTPTestServer* server, int fd, SSL* ssl, int index) : mpServer(server), mnFd(fd), mpSSL(ssl), mnIndex(index) {}

  int Index() const { return mnIndex; }
  inline bool Stopping() const;

  // Reads one request: the head up to its blank line and a body of its
  // "Content-Length". False when the peer closed first.
  bool ReadRequest(std::string* head = nullptr, std::string* body = nullptr) {
    std::string h, b;
    if (!ReadHead(&h) || !ReadBody(h, &b)) return false;
    RecordRequest(h, b);
    if (head) *head = h;
    if (body) *body = b;
    return true;
  }
  // The two halves of ReadRequest, for a handler that answers between them
  // (these requests are not recorded).
  bool ReadHead(std::string* head) {
    size_t end;
    while ((end = mBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return false;
    *head = mBuffer.substr(0, end + 4);
    mBuffer.erase(0, end + 4);
    return true;
  }
  bool ReadBody(const std::string& head, std::string* body) {
    size_t length = 0;
    size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (mBuffer.size() < length)
      if (!Fill()) return false;
    *body = mBuffer.substr(0, length);
    mBuffer.erase(0, length);
    return true;
  }
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      long n = mpSSL ? SSL_write(mpSSL, bytes.data() + done, static_cast<int>(bytes.size() - done))
                     : ::send(mnFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Waits until the server stops or the peer closes (a stalled answer).
  inline void Stall();
  // Waits until the peer closes (up to five seconds); true when it did.
  bool WaitForPeerClose() {
    for (int i = 0; i < 50; ++i) {
      pollfd entry{mnFd, POLLIN, 0};
      if (::poll(&entry, 1, 100) > 0) {
        char buffer[4096];
        long n = mpSSL ? SSL_read(mpSSL, buffer, sizeof(buffer)) : ::recv(mnFd, buffer, sizeof(buffer), 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }
  // Sends a reset instead of an orderly close when the handler ends.
  void ResetOnClose() {
    linger reset{1, 0};
    ::setsockopt(mnFd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
  // Bytes straight onto the TCP connection, past TLS (a record played by
  // hand, or a piece of one).
  bool SendRaw(const std::string& bytes) {
    return ::send(mnFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<long>(bytes.size());
  }
  // Ends the TCP connection at once, so that a TLS connection ends without
  // its close notification (as when a third party cuts the stream).
  void CloseWithoutNotify() { ::shutdown(mnFd, SHUT_RDWR); }
  // Every Send goes out as a TCP segment of its own at once (no gathering of
  // small writes), so that an answer reaches the peer in the pieces it was
  // written in.
  void NoDelay() {
    int on = 1;
    ::setsockopt(mnFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }

 private:
  inline void RecordRequest(const std::string& head, const std::string& body);
  bool Fill() {
    char buffer[16384];
    for (;;) {
      if (mpSSL && SSL_pending(mpSSL) > 0) break;
      pollfd entry{mnFd, POLLIN, 0};
      int ready = ::poll(&entry, 1, 100);
      if (ready > 0) break;
      if (ready < 0 || Stopping()) return false;
    }
    long n = mpSSL ? SSL_read(mpSSL, buffer, sizeof(buffer)) : ::recv(mnFd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    mBuffer.append(buffer, static_cast<size_t>(n));
    return true;
  }

  cHTTPTestServer* mpServer;
  int mnFd;
  SSL* mpSSL;
  int mnIndex;
  std::string mBuffer;
};

class cHTTPTestServer {
 public:
  using tHandler = std::function<void(cConnection&)>;

  // identity null: plain HTTP.
  explicit cHTTPTestServer(tHandler handler, const nTLSTest::sKeyCert* identity = nullptr)
      : mHandler(std::move(handler)) {
    signal(SIGPIPE, SIG_IGN);
    if (identity) {
      mpContext = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(mpContext, identity->cert);
      SSL_CTX_use_PrivateKey(mpContext, identity->key);
    }
    mListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(mListen, 16);
    socklen_t length = sizeof(address);
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mnPort = ntohs(address.sin_port);
    mThread = std::thread([this] { Run(); });
  }
  ~cHTTPTestServer() {
    mbStop = true;
    mThread.join();
    for (auto& t : mConnections) t.join();
    ::close(mListen);
    SSL_CTX_free(mpContext);
  }
  cHTTPTestServer(const cHTTPTestServer&) = delete;
  cHTTPTestServer& operator=(const cHTTPTestServer&) = delete;

  uint16_t Port() const { return mnPort; }
  // A TLS server that also answers plain HTTP on the same port (a
  // connection whose first byte is no TLS handshake is served in the clear).
  void AcceptPlainToo() { mbPlainToo = true; }
  int Accepted() const { return mnAccepted; }
  bool Stopping() const { return mbStop; }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> hold(mLock);
    return mHeads;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBodies;
  }
  // The heads of the requests that came in the clear.
  std::vector<std::string> PlainHeads() {
    std::lock_guard<std::mutex> hold(mLock);
    return mPlainHeads;
  }
  void Record(const std::string& head, const std::string& body, bool plain = false) {
    std::lock_guard<std::mutex> hold(mLock);
    mHeads.push_back(head);
    mBodies.push_back(body);
    if (plain) mPlainHeads.push_back(head);
  }

 private:
  void Run() {
    int index = 0;
    while (!mbStop) {
      pollfd entry{mListen, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      int fd = ::accept(mListen, nullptr, nullptr);
      if (fd < 0) continue;
      ++mnAccepted;
      mConnections.emplace_back([this, fd, index] { Serve(fd, index); });
      ++index;
    }
  }
  // True when the peer's first byte opens a TLS handshake (waits up to 5 s).
  static bool StartsWithHandshake(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) return true;
    unsigned char first = 0;
    return ::recv(fd, &first, 1, MSG_PEEK) != 1 || first == 0x16;
  }
  void Serve(int fd, int index) {
    SSL* ssl = nullptr;
    if (mpContext && (!mbPlainToo || StartsWithHandshake(fd))) {
      ssl = SSL_new(mpContext);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        ERR_clear_error();
        return;
      }
    }
    cConnection connection(this, fd, ssl, index);
    mHandler(connection);
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
    }
    ::close(fd);
  }

  tHandler mHandler;
  std::atomic<bool> mbPlainToo{false};
  SSL_CTX* mpContext = nullptr;
  int mListen = -1;
  uint16_t mnPort = 0;
  std::atomic<bool> mbStop{false};
  std::atomic<int> mnAccepted{0};
  std::mutex mLock;
  std::vector<std::string> mHeads, mBodies, mPlainHeads;
  std::thread mThread;
  std::vector<std::thread> mConnections;
};

inline bool cConnection::Stopping() const { return mpServer->Stopping(); }
inline void cConnection::RecordRequest(const std::string& head, const std::string& body) {
  mpServer->Record(head, body, mpSSL == nullptr);
}
inline void cConnection::Stall() {
  while (!Stopping()) {
    pollfd entry{mnFd, POLLIN, 0};
    if (::poll(&entry, 1, 50) > 0) {
      char buffer[4096];
      long n = mpSSL ? SSL_read(mpSSL, buffer, sizeof(buffer)) : ::recv(mnFd, buffer, sizeof(buffer), 0);
      if (n <= 0) return;
    }
  }
}

// An answer with a "Content-Length".
inline std::string Answer(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace nHTTPTest
