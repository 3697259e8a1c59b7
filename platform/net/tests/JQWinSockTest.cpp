// The WinSock calls on loopback (127.0.0.1, ports chosen by the system): errno
// mapping, select, options, the name look-up, and WSAAsyncSelect's events
// through a window's queue.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net/JQWinSock.h"
#include "platform/win/JQWinMessages.h"

namespace nJQWin {
namespace {

// Drives the socket calls over loopback and checks return values, the last-error number and the
// events posted to a window. Fixture tests run between a WSAStartup and its WSACleanup, and the
// clean-up also takes out any replaced system calls. In the event tests a socket is registered
// with a window, PumpUntil dispatches the thread's messages, EventWindowProc appends what it
// decodes to gEvents, and Seen searches that list. gEvents is shared by these tests, so each
// clears it before registering its socket. The select and look-up tests instead install doubles
// through JQSetSocketCallsForTest and read what those recorded in globals.
class WinSock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0202, &mData), 0); }
  void TearDown() override {
    // A failed ASSERT leaves a test body before its own reset, and the table it installed is a
    // local of that body, so the doubles are taken out here as well.
    JQSetSocketCallsForTest(nullptr);
    // Also a balance check: a test that calls WSACleanup once too often has already used up this
    // start, and the call here fails.
    EXPECT_EQ(WSACleanup(), 0);
  }

  // A listening stream socket on 127.0.0.1 and the port it got.
  SOCKET Listener(SOCKADDR_IN& address) {
    SOCKET s = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    address = SOCKADDR_IN{};
    address.sin_family = JQ_AF_INET;
    address.sin_addr.s_addr = JQLoopbackAddress();
    // The port is still 0 from the fresh SOCKADDR_IN, so the system picks a free one. getsockname
    // then writes it into the caller's address, which the tests pass on to connect.
    EXPECT_EQ(bind(s, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
    int length = sizeof(address);
    EXPECT_EQ(getsockname(s, reinterpret_cast<SOCKADDR*>(&address), &length), 0);
    // The kernel completes connections into this backlog before accept is called. That lets a test
    // connect first and accept afterwards on a single thread without blocking for good.
    EXPECT_EQ(listen(s, 4), 0);
    return s;
  }

  sJQWSAData mData{};
};

TEST_F(WinSock, StartUpRecordAndStartCount) {
  EXPECT_EQ(mData.wVersion, 0x0202);
  EXPECT_EQ(mData.wHighVersion, 0x0202);
  EXPECT_STREQ(mData.szSystemStatus, "Running");
  sJQWSAData old{};
  // A second start nested in the fixture's. Its own WSACleanup must leave the first start
  // standing, since TearDown still has one to end.
  EXPECT_EQ(WSAStartup(0x0101, &old), 0);
  EXPECT_EQ(old.wVersion, 0x0101);
  EXPECT_EQ(WSACleanup(), 0);
  // Neither refused start gets a WSACleanup, so a failed WSAStartup must not count as a start.
  EXPECT_EQ(WSAStartup(0x0000, &old), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(0x0202, nullptr), WSAEFAULT);
}

// Uses TEST and not TEST_F, so no start is in force. In the default order it runs after the
// fixture's tests, which means their starts must all have been ended by then.
TEST(WinSockStart, CallsBeforeStartUpFail) {
  EXPECT_EQ(socket(JQ_AF_INET, JQ_SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  std::uint32_t address = 0;
  EXPECT_EQ(JQGetHostAddress("localhost", &address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

// Two rows share a result: EPIPE, a write after the connection is gone, is reported as a reset
// just like ECONNRESET. EDOM is no socket error and stands for numbers without a mapping of their
// own, which become WSAEINVAL.
TEST(WinSockErrors, ErrnoMapsOntoWinSockNumbers) {
  const struct {
    int err, wsa;
  } cases[] = {{0, 0},
               {EAGAIN, WSAEWOULDBLOCK},
               {EINPROGRESS, WSAEINPROGRESS},
               {ECONNREFUSED, WSAECONNREFUSED},
               {ECONNRESET, WSAECONNRESET},
               {EPIPE, WSAECONNRESET},
               {ETIMEDOUT, WSAETIMEDOUT},
               {ENOTCONN, WSAENOTCONN},
               {EBADF, WSAENOTSOCK},
               {EADDRINUSE, WSAEADDRINUSE},
               {EMSGSIZE, WSAEMSGSIZE},
               {EHOSTUNREACH, WSAEHOSTUNREACH},
               {ENOMEM, WSAENOBUFS},
               {EDOM, WSAEINVAL}};
  for (const auto& c : cases) EXPECT_EQ(JQWSAErrorFromErrno(c.err), c.wsa) << "errno " << c.err;
}

TEST_F(WinSock, StreamOverLoopbackAndErrors) {
  SOCKADDR_IN address;
  SOCKET server = Listener(address);
  SOCKET client = socket(JQ_AF_INET, JQ_SOCK_STREAM, JQ_IPPROTO_TCP);
  ASSERT_EQ(connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
  SOCKADDR_IN from{};
  int fromLength = sizeof(from);
  SOCKET peer = accept(server, reinterpret_cast<SOCKADDR*>(&from), &fromLength);
  ASSERT_NE(peer, INVALID_SOCKET);
  EXPECT_EQ(from.sin_family, JQ_AF_INET);
  EXPECT_EQ(from.sin_addr.s_addr, JQLoopbackAddress());

  ASSERT_EQ(send(client, "hello", 5, 0), 5);
  JQ_fd_set readSet;
  JQFdZero(&readSet);
  JQFdSet(peer, &readSet);
  JQFdSet(server, &readSet);
  TIMEVAL wait{2, 0};
  // select rewrites the set in place. Only peer has data and the server's one connection has been
  // accepted, so the count is 1 and server is dropped from the set.
  ASSERT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 1);
  EXPECT_TRUE(JQFdIsSet(peer, &readSet));
  EXPECT_FALSE(JQFdIsSet(server, &readSet));
  unsigned long waiting = 0;
  EXPECT_EQ(ioctlsocket(peer, JQ_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5u);
  char buffer[16] = {};
  // Peeking takes nothing out of the stream: the next recv still gets all 5 bytes, not the 3 that
  // would be left after a real read of 2.
  EXPECT_EQ(recv(peer, buffer, 2, JQ_MSG_PEEK), 2);
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // Non-blocking without data: would block. Blocking with a receive time-out: timed out.
  unsigned long on = 1;
  EXPECT_EQ(ioctlsocket(peer, JQ_FIONBIO, &on), 0);
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  unsigned long off = 0;
  EXPECT_EQ(ioctlsocket(peer, JQ_FIONBIO, &off), 0);
  DWORD ms = 50;
  // WinSock gives this time-out as a DWORD of milliseconds, where POSIX takes a timeval. The
  // socket has to be blocking again at this point, or the next recv would report WSAEWOULDBLOCK at
  // once.
  EXPECT_EQ(setsockopt(peer, JQ_SOL_SOCKET, JQ_SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof(ms)), 0);
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  // The peer closes: 0 bytes; writing on after its reset gives a WinSock error, never SIGPIPE.
  EXPECT_EQ(closesocket(client), 0);
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 0);
  int sent = 0;
  // The first send may well succeed, because the kernel only queues the byte. The closed end
  // answers it with a reset, and a later send then fails, hence the loop with an upper bound.
  for (int i = 0; i < 10 && sent != SOCKET_ERROR; ++i) sent = send(peer, "x", 1, 0);
  EXPECT_EQ(sent, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);

  // Invalid handles and a refused connection.
  EXPECT_EQ(closesocket(client), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(recv(INVALID_SOCKET, buffer, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(server), 0);
  SOCKET refused = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  EXPECT_EQ(connect(refused, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(refused);
  closesocket(peer);
}

// Fd turns a handle into a descriptor of the same number, so a pipe's end passes as a handle in
// range. A plain close would accept it; closesocket has to check that it is a socket first.
TEST_F(WinSock, ClosesocketRefusesWhatIsNoSocket) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(closesocket(static_cast<SOCKET>(fds[0])), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(::close(fds[0]), 0);  // still open: closesocket left it alone
  ::close(fds[1]);
}

TEST_F(WinSock, OptionsInWinSockForms) {
  SOCKET s = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  int on = 1, value = 0, length = sizeof(value);
  EXPECT_EQ(setsockopt(s, JQ_SOL_SOCKET, JQ_SO_DONTROUTE, reinterpret_cast<char*>(&on), sizeof(on)), 0);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_DONTROUTE, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, 1);
  LINGER linger{1, 7}, back{};
  // The length is both input and output: the buffer's size going in, the bytes written coming
  // back. It is therefore set anew whenever the option's type changes.
  length = sizeof(back);
  EXPECT_EQ(setsockopt(s, JQ_SOL_SOCKET, JQ_SO_LINGER, reinterpret_cast<char*>(&linger), sizeof(linger)), 0);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_LINGER, reinterpret_cast<char*>(&back), &length), 0);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 7);
  DWORD ms = 1500, msBack = 0;
  length = sizeof(msBack);
  EXPECT_EQ(setsockopt(s, JQ_SOL_SOCKET, JQ_SO_SNDTIMEO, reinterpret_cast<char*>(&ms), sizeof(ms)), 0);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_SNDTIMEO, reinterpret_cast<char*>(&msBack), &length), 0);
  EXPECT_EQ(msBack, 1500u);
  int size = 65536, sizeBack = 0;
  length = sizeof(sizeBack);
  EXPECT_EQ(setsockopt(s, JQ_SOL_SOCKET, JQ_SO_RCVBUF, reinterpret_cast<char*>(&size), sizeof(size)), 0);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_RCVBUF, reinterpret_cast<char*>(&sizeBack), &length), 0);
  // Linux stores twice the requested buffer size and reports the doubled number, which would be
  // 131072 here. Getting 65536 back means the WinSock form hides the doubling.
  EXPECT_EQ(sizeBack, size);
  length = sizeof(value);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_TYPE, reinterpret_cast<char*>(&value), &length), 0);
  EXPECT_EQ(value, JQ_SOCK_STREAM);
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&value), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
  // Two bytes cannot hold the int result. POSIX would cut the value silently; here the call must
  // fail with WSAEFAULT.
  length = 2;
  EXPECT_EQ(getsockopt(s, JQ_SOL_SOCKET, JQ_SO_TYPE, reinterpret_cast<char*>(&value), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(s);
}

TEST_F(WinSock, DatagramTooLargeForTheBuffer) {
  SOCKET a = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0), b = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0);
  SOCKADDR_IN address{};
  address.sin_family = JQ_AF_INET;
  address.sin_addr.s_addr = JQLoopbackAddress();
  ASSERT_EQ(bind(b, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
  int length = sizeof(address);
  ASSERT_EQ(getsockname(b, reinterpret_cast<SOCKADDR*>(&address), &length), 0);
  ASSERT_EQ(sendto(a, "0123456789", 10, 0, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 10);
  char buffer[4];
  SOCKADDR_IN from{};
  int fromLength = sizeof(from);
  // A POSIX recvfrom would return 4 and drop the other 6 bytes without a word. The WinSock form
  // fails with WSAEMSGSIZE, yet still fills the buffer with "0123" and gives the sender's address.
  // The remainder is gone: the next receive starts at the next datagram.
  EXPECT_EQ(recvfrom(b, buffer, sizeof(buffer), 0, reinterpret_cast<SOCKADDR*>(&from), &fromLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(from.sin_addr.s_addr, JQLoopbackAddress());
  // recv takes datagrams the same way: a cut one is no success.
  ASSERT_EQ(sendto(a, "abcdefgh", 8, 0, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 8);
  EXPECT_EQ(recv(b, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  ASSERT_EQ(sendto(a, "xyz", 3, 0, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 3);
  EXPECT_EQ(recv(b, buffer, sizeof(buffer), 0), 3);
  closesocket(a);
  closesocket(b);
}

TEST_F(WinSock, AddressTexts) {
  EXPECT_EQ(inet_addr("127.0.0.1"), JQLoopbackAddress());
  EXPECT_EQ(inet_addr("host.example"), JQ_INADDR_NONE);
  EXPECT_EQ(inet_addr(""), JQ_INADDR_NONE);
  EXPECT_EQ(inet_addr(nullptr), JQ_INADDR_NONE);
  // The classic forms with octal and hex parts; anything more or less is no address.
  const struct {
    // In the classic forms the last part fills all bytes that are left, so "0x7f.1" is 0x7F
    // followed by 1 in three bytes, 0x7F000001. A leading 0 means octal: "010" is 8, and "08" is
    // no number at all.
    const char* text;
    std::uint32_t address;  // host byte order
  } cases[] = {
      {"10.1.2.3", 0x0A010203u},   {"0x7f.1", 0x7F000001u},        {"010.0.0.1", 0x08000001u},
      {"1.2.3.4 junk", JQ_INADDR_NONE}, {"1.2.3.4 ", JQ_INADDR_NONE}, {"1.2.3.4\n", JQ_INADDR_NONE},
      {"1.2.3.4\tx", JQ_INADDR_NONE},  {" 1.2.3.4", JQ_INADDR_NONE}, {"256.1.1.1", JQ_INADDR_NONE},
      {"1.2.3.4.5", JQ_INADDR_NONE},   {"1..2", JQ_INADDR_NONE},     {"08", JQ_INADDR_NONE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inet_addr(c.text), c.address == JQ_INADDR_NONE ? c.address : JQHostToNet32(c.address)) << c.text;
  EXPECT_STREQ(inet_ntoa(IN_ADDR{JQLoopbackAddress()}), "127.0.0.1");
  char name[256];
  EXPECT_EQ(gethostname(name, sizeof(name)), 0);
  // One byte has room for the terminator only, so the name does not fit and the call must fail
  // instead of cutting it.
  EXPECT_EQ(gethostname(name, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

int gLookups = 0;
// Stands in for the system's resolver. It returns 0 and fills the address for one name; for others
// it returns a WinSock error number, which JQGetHostAddress is expected to turn into SOCKET_ERROR
// plus the last error.
int CountingLookup(const char* name, std::uint32_t* address) {
  ++gLookups;
  if (std::strcmp(name, "known.test") != 0) return WSAHOST_NOT_FOUND;
  *address = JQLoopbackAddress();
  return 0;
}

TEST_F(WinSock, NameLookupThroughTheDouble) {
  sJQSocketCalls calls{nullptr, nullptr, CountingLookup};
  JQSetSocketCallsForTest(&calls);
  std::uint32_t address = 0;
  EXPECT_EQ(JQGetHostAddress("known.test", &address), 0);
  EXPECT_EQ(address, JQLoopbackAddress());
  EXPECT_EQ(JQGetHostAddress("unknown.test", &address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  // One call for each of the two names: neither the hit nor the miss was answered without the
  // double or tried twice.
  EXPECT_EQ(gLookups, 2);
  JQSetSocketCallsForTest(nullptr);
  EXPECT_EQ(JQGetHostAddress("localhost", &address), 0);  // the system's resolver, no network needed
  EXPECT_EQ(address, JQLoopbackAddress());
}

// Pumps the calling thread's queue until `done` or a few seconds passed.
template <class tDone>
void PumpUntil(tDone done, int milliseconds = 5000) {
  // Running out of time is not reported, so callers check for their event again afterwards. With a
  // condition that stays false the function is a fixed wait, used to show that something does not
  // arrive.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  MSG msg;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct sEvent {
  SOCKET socket;
  int event, error;
};
// Needs no lock although the events originate in the poll thread: that thread only posts messages,
// and the window procedure that appends here runs on the thread that dispatches them, the test's
// own.
std::vector<sEvent> gEvents;
LRESULT EventWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) {
    // Undoes the packing of WSAMAKESELECTREPLY: the handle is in wParam, the event in the low word
    // of lParam and the error in the high word. With WinSock's numbers a reset close arrives as
    // 0x27460020, which is error 10054 with event 0x20.
    gEvents.push_back({static_cast<SOCKET>(wParam), LOWORD(static_cast<UINT_PTR>(lParam)),
                       HIWORD(static_cast<UINT_PTR>(lParam))});
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Looks at the handle and event only. Tests that care about the error number walk gEvents
// themselves.
bool Seen(SOCKET s, int event) {
  for (const sEvent& e : gEvents)
    if (e.socket == s && e.event == event) return true;
  return false;
}

TEST_F(WinSock, AsyncSelectPostsEventsToTheWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EventWindowProc;
  wc.lpszClassName = "WinSockEventTestClass";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "WinSockEventTestClass", "", 0, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  gEvents.clear();

  SOCKADDR_IN address;
  SOCKET server = Listener(address);
  ASSERT_EQ(WSAAsyncSelect(server, window, WM_USER + 1, FD_ACCEPT), 0);
  SOCKET client = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  // Registered before connecting, which also makes the socket non-blocking; that is why the
  // connect below reports WSAEWOULDBLOCK. FD_CONNECT is not armed yet at this point, only once a
  // connect has begun, and until then the unconnected socket is not polled for reading, writing or
  // closing.
  ASSERT_EQ(WSAAsyncSelect(client, window, WM_USER + 1, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
  EXPECT_EQ(connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // One poll result can yield both client events: Deliver posts FD_CONNECT, marks the socket
  // established, and then finds it writable with FD_WRITE armed.
  PumpUntil([&] { return Seen(server, FD_ACCEPT) && Seen(client, FD_CONNECT) && Seen(client, FD_WRITE); });
  ASSERT_TRUE(Seen(server, FD_ACCEPT));
  ASSERT_TRUE(Seen(client, FD_CONNECT));
  EXPECT_TRUE(Seen(client, FD_WRITE));
  for (const sEvent& e : gEvents) EXPECT_EQ(e.error, 0);

  SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  ASSERT_EQ(send(peer, "ab", 2, 0), 2);
  PumpUntil([&] { return Seen(client, FD_READ); });
  ASSERT_TRUE(Seen(client, FD_READ));
  // FD_READ waits for the next recv: one event for the data, however long it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PumpUntil([] { return false; }, 100);
  size_t reads = 0;
  for (const sEvent& e : gEvents) reads += e.socket == client && e.event == FD_READ;
  // Deliver disarms FD_READ as it posts it, so the two unread bytes cause no second message until
  // a recv arms the event again.
  EXPECT_EQ(reads, 1u);
  char buffer[4];
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 2);

  EXPECT_EQ(closesocket(peer), 0);
  PumpUntil([&] { return Seen(client, FD_CLOSE); });
  EXPECT_TRUE(Seen(client, FD_CLOSE));

  // Nothing arrives for a closed handle.
  EXPECT_EQ(closesocket(client), 0);
  // Clears what was dispatched before the handle was closed; whatever shows up during the
  // following 100 ms would have come too late.
  gEvents.clear();
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(gEvents.empty());
  // An empty mask removes the registration, so the poll thread stops watching the listening socket
  // before its window is destroyed.
  EXPECT_EQ(WSAAsyncSelect(server, window, WM_USER + 1, 0), 0);
  closesocket(server);
  DestroyWindow(window);
}

TEST_F(WinSock, AsyncResetStaysAResetForTheNextReceive) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EventWindowProc;
  wc.lpszClassName = "WinSockResetTestClass";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "WinSockResetTestClass", "", 0, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  gEvents.clear();
  SOCKADDR_IN address;
  SOCKET server = Listener(address);
  SOCKET client = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
  SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  // The listening socket has no registration to pass on, so the accepted one is registered here.
  // It has a peer already and counts as established, with FD_READ and FD_CLOSE armed straight
  // away.
  ASSERT_EQ(WSAAsyncSelect(peer, window, WM_USER + 1, FD_READ | FD_CLOSE), 0);
  // The client sends, then ends with a reset (linger on with no time).
  ASSERT_EQ(send(client, "ab", 2, 0), 2);
  // Lingering with a time of zero makes the close send a reset instead of the normal end of
  // stream, which the poll thread sees as POLLERR.
  LINGER abort{1, 0};
  ASSERT_EQ(setsockopt(client, JQ_SOL_SOCKET, JQ_SO_LINGER, reinterpret_cast<char*>(&abort), sizeof(abort)), 0);
  ASSERT_EQ(closesocket(client), 0);
  PumpUntil([&] { return Seen(peer, FD_CLOSE); });
  ASSERT_TRUE(Seen(peer, FD_CLOSE));
  for (const sEvent& e : gEvents) {
    if (e.event == FD_CLOSE) {
      EXPECT_EQ(e.error, WSAECONNRESET);
    }
  }
  // The receive says so too: a reset is never an orderly end of the stream.
  char buffer[4];
  // To post the error with FD_CLOSE, the poll thread read SO_ERROR, and that cleared the kernel's
  // copy. A bare recv would now see an ordinary end of stream and return 0. The error saved in
  // resetErrors is what lets the receive report the reset, once any data still queued has been
  // read.
  int n = recv(peer, buffer, sizeof(buffer), 0);
  if (n == 2) n = recv(peer, buffer, sizeof(buffer), 0);  // whatever came before the reset
  EXPECT_EQ(n, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(closesocket(peer), 0);
  closesocket(server);
  DestroyWindow(window);
}

TEST_F(WinSock, AsyncSelectOnADatagramSocket) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EventWindowProc;
  wc.lpszClassName = "WinSockDatagramTestClass";
  RegisterClassA(&wc);
  HWND window =
      CreateWindowExA(0, "WinSockDatagramTestClass", "", 0, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  gEvents.clear();
  // The port in the address is used as it comes: 0 lets the system choose and writes the choice
  // back, a port filled in earlier is bound again. That is how back later takes over the port that
  // gone had. A failed ASSERT in here leaves only the lambda, not the test.
  auto bound = [](SOCKET s, SOCKADDR_IN& address) {
    address.sin_family = JQ_AF_INET;
    address.sin_addr.s_addr = JQLoopbackAddress();
    ASSERT_EQ(bind(s, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
    int length = sizeof(address);
    ASSERT_EQ(getsockname(s, reinterpret_cast<SOCKADDR*>(&address), &length), 0);
  };
  // A port that was bound a moment ago and is closed now: a datagram to it
  // comes back as "port unreachable".
  SOCKADDR_IN peer{};
  SOCKET gone = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0);
  bound(gone, peer);
  ASSERT_EQ(closesocket(gone), 0);

  SOCKADDR_IN own{};
  SOCKET u = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0);
  bound(u, own);
  // Connecting a datagram socket exchanges no packets. It fixes the peer, so that an "unreachable"
  // answer is reported on this socket and only datagrams from that address are received.
  ASSERT_EQ(connect(u, reinterpret_cast<SOCKADDR*>(&peer), sizeof(peer)), 0);
  ASSERT_EQ(WSAAsyncSelect(u, window, WM_USER + 1, FD_READ | FD_WRITE | FD_CLOSE), 0);
  ASSERT_EQ(send(u, "x", 1, 0), 1);
  // The error comes as a read whose receive reports it; nothing closes, as
  // there is no connection.
  PumpUntil([&] { return Seen(u, FD_READ); });
  // Keeps pumping after the read has arrived, so that a wrongly posted FD_CLOSE would have time to
  // show up. FD_CLOSE is in the mask for just this check.
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(Seen(u, FD_WRITE));
  ASSERT_TRUE(Seen(u, FD_READ));
  EXPECT_FALSE(Seen(u, FD_CLOSE));
  char buffer[4];
  // Deliver leaves a datagram socket's error in the kernel, so this receive still finds it. The
  // receive also arms FD_READ again, without which the datagrams below would not be announced.
  EXPECT_EQ(recv(u, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_NE(WSAGetLastError(), WSAEWOULDBLOCK);

  // The peer is back: its datagrams are announced again.
  gEvents.clear();
  SOCKET back = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0);
  bound(back, peer);
  ASSERT_EQ(sendto(back, "hi", 2, 0, reinterpret_cast<SOCKADDR*>(&own), sizeof(own)), 2);
  PumpUntil([&] { return Seen(u, FD_READ); });
  ASSERT_TRUE(Seen(u, FD_READ));
  EXPECT_EQ(recv(u, buffer, sizeof(buffer), 0), 2);
  EXPECT_FALSE(Seen(u, FD_CLOSE));

  // An empty datagram is one to read as well, and the next one is announced after it.
  gEvents.clear();
  // The kernel reports 0 unread bytes for this datagram, the same as at a stream's end. Deliver
  // therefore goes by the socket's type and posts FD_READ for a readable datagram socket whatever
  // the byte count.
  ASSERT_EQ(sendto(back, "", 0, 0, reinterpret_cast<SOCKADDR*>(&own), sizeof(own)), 0);
  PumpUntil([&] { return Seen(u, FD_READ); });
  ASSERT_TRUE(Seen(u, FD_READ));
  EXPECT_EQ(recv(u, buffer, sizeof(buffer), 0), 0);
  gEvents.clear();
  ASSERT_EQ(sendto(back, "ab", 2, 0, reinterpret_cast<SOCKADDR*>(&own), sizeof(own)), 2);
  PumpUntil([&] { return Seen(u, FD_READ); });
  EXPECT_TRUE(Seen(u, FD_READ));
  EXPECT_EQ(recv(u, buffer, sizeof(buffer), 0), 2);
  EXPECT_EQ(closesocket(back), 0);
  EXPECT_EQ(closesocket(u), 0);
  DestroyWindow(window);
}


// The time-out select hands to poll, for the cases below.
int gPollTimeoutMs = 0;
// Returns 0, the answer of a poll that timed out, without waiting. Even a time-out of days is thus
// checked at once.
int RecordingPoll(struct ::pollfd*, unsigned long, int timeoutMs) {
  gPollTimeoutMs = timeoutMs;
  return 0;
}

TEST_F(WinSock, SelectTimeOutsFromZeroToHuge) {
  sJQSocketCalls calls{nullptr, RecordingPoll, nullptr};
  JQSetSocketCallsForTest(&calls);
  SOCKET s = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  // Time-outs far beyond what a poll takes at once still wait (no overflow into a time-out
  // that has already passed); zero polls once without waiting.
  const struct {
    TIMEVAL timeout;
    // Bounds for the milliseconds handed to poll. One microsecond has to round up to 1, as 0 would
    // not wait at all. 1.5 s may come out a little under 1500 to allow for time already spent.
    // 2147483647 s is far more milliseconds than an int holds, so it is capped at INT_MAX.
    int minMs, maxMs;
  } cases[] = {
      {{0, 0}, 0, 0},
      {{0, 1}, 1, 1},
      {{1, 500000}, 1400, 1500},
      {{2147483647L, 0}, INT_MAX, INT_MAX},
      {{10000000000L, 0}, INT_MAX, INT_MAX},
      {{LONG_MAX, 0}, INT_MAX, INT_MAX},
      {{LONG_MAX, LONG_MAX}, INT_MAX, INT_MAX},
      {{0, LONG_MAX}, INT_MAX, INT_MAX},
  };
  for (const auto& c : cases) {
    JQ_fd_set readSet;
    JQFdZero(&readSet);
    JQFdSet(s, &readSet);
    // A value none of the cases expects, so a select that never reached the poll fails the case
    // instead of passing on the previous one's number.
    gPollTimeoutMs = -7;
    EXPECT_EQ(select(0, &readSet, nullptr, nullptr, &c.timeout), 0);
    EXPECT_GE(gPollTimeoutMs, c.minMs) << c.timeout.tv_sec << "s " << c.timeout.tv_usec << "us";
    EXPECT_LE(gPollTimeoutMs, c.maxMs) << c.timeout.tv_sec << "s " << c.timeout.tv_usec << "us";
    EXPECT_EQ(readSet.fd_count, 0u);
  }
  JQ_fd_set readSet;
  JQFdZero(&readSet);
  JQFdSet(s, &readSet);
  EXPECT_EQ(select(0, &readSet, nullptr, nullptr, nullptr), 0);
  // No time-out at all means waiting without limit, which poll spells as a negative number.
  EXPECT_EQ(gPollTimeoutMs, -1);
  JQSetSocketCallsForTest(nullptr);
  closesocket(s);
}

TEST_F(WinSock, NonBlockingConnectAcceptAndShutdown) {
  SOCKADDR_IN address;
  SOCKET server = Listener(address);
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(server, JQ_FIONBIO, &on), 0);
  EXPECT_EQ(accept(server, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  SOCKET client = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  ASSERT_EQ(ioctlsocket(client, JQ_FIONBIO, &on), 0);
  // On loopback the connect may complete at once or still be under way, and both are fine. The
  // select for writing below waits until it is done.
  if (connect(client, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)) == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  JQ_fd_set writeSet;
  JQFdZero(&writeSet);
  JQFdSet(client, &writeSet);
  TIMEVAL wait{5, 0};
  ASSERT_EQ(select(0, nullptr, &writeSet, nullptr, &wait), 1);
  JQ_fd_set readSet;
  JQFdZero(&readSet);
  JQFdSet(server, &readSet);
  ASSERT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 1);
  SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  char buffer[8];
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  // Shutting down the sending side: the peer reads the end, this side can still receive,
  // and sends fail with WSAESHUTDOWN.
  EXPECT_EQ(shutdown(client, SD_SEND), 0);
  EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(send(client, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  ASSERT_EQ(send(peer, "ab", 2, 0), 2);
  JQFdZero(&readSet);
  JQFdSet(client, &readSet);
  ASSERT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 1);
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 2);
  // Then the receiving side: receives fail with WSAESHUTDOWN too (not a peer's end).
  EXPECT_EQ(shutdown(client, SD_RECEIVE), 0);
  // A POSIX recv returns 0 after its own side was shut down, which looks just like the peer's end
  // of stream. The WinSock form has to tell the two apart.
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  EXPECT_EQ(shutdown(client, 7), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  SOCKET lone = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  EXPECT_EQ(shutdown(lone, SD_BOTH), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
  closesocket(lone);
  closesocket(peer);
  closesocket(client);
  // A later socket with the same number starts with both directions open.
  SOCKET again = socket(JQ_AF_INET, JQ_SOCK_DGRAM, 0);
  // POSIX hands out the lowest free descriptor, so this socket most likely gets a number closed
  // just above. A shutdown mark left over from that handle would show as WSAESHUTDOWN in place of
  // WSAEWOULDBLOCK.
  ASSERT_EQ(ioctlsocket(again, JQ_FIONBIO, &on), 0);
  EXPECT_EQ(recv(again, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  closesocket(again);
  closesocket(server);
}


TEST_F(WinSock, SelectOnHandlesPastTheCSetLimitAndAPeerClosingMidSend) {
  // A handle numbered past the C library's FD_SETSIZE (1024) waits like any other.
  struct rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int high = 1500;
  // The limit is one more than the highest descriptor allowed, so using 1500 takes a limit of at
  // least 1501.
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    if (limit.rlim_max <= static_cast<rlim_t>(high)) GTEST_SKIP() << "no descriptors past 1500 allowed";
    struct rlimit raised = limit;
    raised.rlim_cur = high + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  SOCKADDR_IN address;
  SOCKET server = Listener(address);
  SOCKET low = socket(JQ_AF_INET, JQ_SOCK_STREAM, 0);
  ASSERT_EQ(connect(low, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)), 0);
  // Gives the connected socket a second descriptor with the wanted number. Closing the first one
  // afterwards leaves the connection open, as the duplicate still refers to it.
  ASSERT_EQ(::dup2(static_cast<int>(low), high), high);
  ::close(static_cast<int>(low));
  const SOCKET client = high;
  SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  ASSERT_EQ(send(peer, "q", 1, 0), 1);
  JQ_fd_set readSet;
  JQFdZero(&readSet);
  JQFdSet(client, &readSet);
  TIMEVAL wait{5, 0};
  ASSERT_EQ(select(0, &readSet, nullptr, nullptr, &wait), 1);
  EXPECT_TRUE(JQFdIsSet(client, &readSet));
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, 0), 1);

  // The peer closes while a blocking send of far more than the buffers hold is under way:
  // the send fails with a WinSock error, and the process lives (no SIGPIPE).
  std::thread closer([&] {
    // The pause lets the main thread fill the buffers and block in send first. Nobody reads on
    // this end, so it closes with data unread, and Linux then answers with a reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closesocket(peer);
  });
  std::vector<char> big(8 << 20, 'z');
  int result = 0;
  // Each round offers 8 MiB. A send interrupted by the reset may still return the count it had
  // already passed on, and the error then comes from the next call, so one send is not enough.
  for (int i = 0; i < 8 && result != SOCKET_ERROR; ++i)
    result = send(client, big.data(), static_cast<int>(big.size()), 0);
  closer.join();
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(closesocket(client), 0);
  EXPECT_EQ(closesocket(server), 0);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace nJQWin
