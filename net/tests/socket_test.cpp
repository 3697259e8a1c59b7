// The socket classes on loopback (servers made here on 127.0.0.1, port 0),
// their error table, and the connect time-out through a platform double whose
// connect never completes.
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "net/http/WKSocket.h"
#include "platform/win/JQWinMessages.h"

using namespace nJQWin;

namespace {

// Checks the error table, the address class and the TCP and UDP socket classes, by plain calls
// first and then over real loopback traffic. The fixture starts the socket layer and cleans up
// after each test, and its Server helper hands back the address the system chose, which clients
// then connect to. Outcomes are read from several places at once: the return value, the in-out
// length, the state and the last error. The connect time-out test puts its own functions beneath
// Connect, and the accept event test pumps window messages itself, because the event arrives as
// one.
TEST(SocketErrors, IndexAndTextTables) {
  const struct {
    sint32 code;
    // The index is a table position and does not rise with the code: 10101 gives 45 while the
    // smaller 10091 gives 46. Codes without an entry, such as 10072 right after 10071, share index
    // 1 and one text.
    uint32 number;
    const char* text;
  } cases[] = {
      {10004, 2, "(WSAEINTR): Interrupted system call"},
      {10024, 7, "(WSAEMFILE): Too many open files"},
      {10035, 8, "(WSAEWOULDBLOCK): Operation would block"},
      {10057, 30, "(WSAENOTCONN): Socket is not presently connected"},
      {10060, 33, "(WSAETIMEDOUT): The connection timed out"},
      {10071, 44, "(WSAEREMOTE): There are too many levels of remote in the path"},
      {10101, 45, "(WSAEDISCO): Disconnect"},
      {10091, 46, "(WSASYSNOTREADY): Network sub-system is not ready or unusable"},
      {10093, 48, "(WSANOTINITIALISED): Socket system is not initialized"},
      {11001, 49, "(WSAHOST_NOT_FOUND): The host was not found"},
      {11004, 52, "(WSANO_DATA): No information of the requested type was available"},
      {0, 1, "(?]: Unknown error or no error"},
      {10072, 1, "(?]: Unknown error or no error"},
      {-1, 1, "(?]: Unknown error or no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WinsockErrorIndex(c.code), c.number);
    EXPECT_STREQ(WinsockErrorText(c.code), c.text);
  }
  cJQString text;
  cWKSocketError(10060).GetText(text);
  EXPECT_STREQ(text.ToChar(), "Winsock error 10060 (WSAETIMEDOUT): The connection timed out");
}

TEST(SocketAddress, FromText) {
  cWKSocketAddress address(80, 0);
  EXPECT_EQ(address.GetPort(), 80);
  EXPECT_EQ(address.AsSockAddr()->sa_family, JQ_AF_INET);
  EXPECT_EQ(address.SetAddressFromText("127.0.0.1"), inet_addr("127.0.0.1"));
  // With two parts, inet_addr takes the last one as the remaining 24 bits, so "10.1" means
  // 10.0.0.1.
  EXPECT_EQ(address.SetAddressFromText("10.1"), inet_addr("10.1"));
  EXPECT_EQ(address.SetAddressFromText("host.example"), 0xFFFFFFFFu);
  EXPECT_EQ(address.SetAddressFromText(""), 0xFFFFFFFFu);
  EXPECT_EQ(address.SetAddressFromText("2130706433"), JQLoopbackAddress());  // 127.0.0.1 as one number
  // 4294967296 is 2 to the power 32; a parse that kept only the low 32 bits would turn it into
  // address 0 instead of the failure value.
  EXPECT_EQ(address.SetAddressFromText("4294967296"), 0xFFFFFFFFu);          // beyond 32 bits
  EXPECT_TRUE(IsDottedAddress("192.168.0.1"));
  EXPECT_FALSE(IsDottedAddress("example.org"));
}

class Sockets : public ::testing::Test {
 protected:
  // The low byte is the major version, so 0x0002 asks for 2.0. A failed ASSERT in SetUp keeps the
  // test body from running.
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0002, &mData), 0); }
  void TearDown() override {
    // The call table a test installs is a local of that test, so its pointer must be dropped once
    // the body has returned. TearDown also runs when an ASSERT ended the body early.
    JQSetSocketCallsForTest(nullptr);
    WSACleanup();
  }

  // A started stream socket with a handle, listening on 127.0.0.1.
  cJQRefPtr<cWKTCPSocket> Server(cWKSocketAddress& where) {
    cJQRefPtr<cWKTCPSocket> server(new cWKTCPSocket);
    server->Start();
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(server->Create());
    // Port 0 lets the system pick a free port; the real number exists only after Bind, and
    // GetLocalName below reads it into the caller's address.
    EXPECT_TRUE(server->Bind(cWKSocketAddress(0, JQLoopbackAddress())));
    EXPECT_TRUE(server->Listen(4));
    EXPECT_EQ(server->GetState(), kWKTCPListening);
    EXPECT_TRUE(server->GetLocalName(where));
    return server;
  }

  sJQWSAData mData{};
};

TEST_F(Sockets, ConnectSendReceiveAndPeerClose) {
  cWKSocketAddress where;
  auto server = Server(where);
  cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
  client->Start();
  ASSERT_TRUE(client->Create());
  bool connected = false;
  // This returns before the server accepts: the system completes the connection and queues it
  // behind the listening socket, so one thread can play both ends.
  ASSERT_TRUE(client->Connect(where, &connected, 2000));
  EXPECT_TRUE(connected);
  EXPECT_EQ(client->GetState(), kWKTCPConnected);
  EXPECT_TRUE(client->IsConnected());

  // The accepting socket is started but gets no Create, since AcceptInto gives it the handle of
  // the new connection.
  cJQRefPtr<cWKTCPSocket> peer(new cWKTCPSocket);
  peer->Start();
  ASSERT_TRUE(server->AcceptInto(peer));
  ASSERT_TRUE(peer->IsValid());
  EXPECT_EQ(peer->GetState(), kWKTCPConnected);
  EXPECT_EQ(peer->GetPeerAddress().GetAddress(), JQLoopbackAddress());

  sint32 length = 5;
  ASSERT_TRUE(client->Send("hello", &length, 0));
  EXPECT_EQ(length, 5);
  uint32 waiting = 0;
  EXPECT_TRUE(peer->BytesAvailable(&waiting, 2000));
  EXPECT_EQ(waiting, 5u);
  char buffer[16];
  // The length goes in as the room in the buffer and comes out as the bytes read, here 5, so it
  // has to be set again before each read.
  length = sizeof(buffer);
  ASSERT_TRUE(peer->Receive(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), "hello");

  // Lengths below 1 touch nothing.
  length = 0;
  EXPECT_TRUE(peer->Receive(buffer, &length));
  // Zero succeeds and a negative length fails, yet neither may harm the connection, which the
  // close check below still reads from.
  length = -1;
  EXPECT_FALSE(peer->Receive(buffer, &length));

  // The peer closes: false, length 0, error number 30, and the socket is closed.
  client->Close();
  EXPECT_EQ(client->GetState(), kWKTCPClosed);
  EXPECT_FALSE(client->IsValid());
  length = sizeof(buffer);
  EXPECT_FALSE(peer->Receive(buffer, &length));
  EXPECT_EQ(length, 0);
  // Index 30 is the entry of WSAENOTCONN, so an orderly close by the peer is a failed read, not a
  // successful read of nothing.
  EXPECT_EQ(peer->GetErrorNumber(), 30u);
  EXPECT_FALSE(peer->IsValid());
  EXPECT_EQ(peer->GetState(), kWKTCPClosed);
}

TEST_F(Sockets, RefusedConnectionAndInvalidHandle) {
  cWKSocketAddress where;
  {
    auto server = Server(where);
  }  // released: the port no longer listens
  cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
  client->Start();
  ASSERT_TRUE(client->Create());
  EXPECT_FALSE(client->Create());  // a handle exists
  // Starts as the opposite of the expected result, so a Connect that left the flag alone would be
  // noticed.
  bool connected = true;
  EXPECT_FALSE(client->Connect(where, &connected, 2000));
  EXPECT_FALSE(connected);
  EXPECT_EQ(client->GetLastError().GetCode(), WSAECONNREFUSED);
  // WSAECONNREFUSED is 10061 and follows 10060, whose index is 33.
  EXPECT_EQ(client->GetErrorNumber(), 34u);

  cJQRefPtr<cWKTCPSocket> none(new cWKTCPSocket);
  sint32 length = 4;
  EXPECT_FALSE(none->Send("abcd", &length, 0));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(none->GetLastError().GetCode(), WSAENOTSOCK);
  EXPECT_FALSE(none->IsConnected());
  EXPECT_TRUE(none->Shutdown(SD_BOTH));  // nothing to shut down
}

TEST_F(Sockets, OptionsReadBack) {
  cJQRefPtr<cWKUDPSocket> socket(new cWKUDPSocket);
  ASSERT_TRUE(socket->Create());
  bool value = false;
  ASSERT_TRUE(socket->SetRouting(false));
  ASSERT_TRUE(socket->GetRouting(value));
  EXPECT_FALSE(value);
  ASSERT_TRUE(socket->SetRouting(true));
  ASSERT_TRUE(socket->GetRouting(value));
  EXPECT_TRUE(value);
  int dontRoute = 1, length = sizeof(dontRoute);
  // Routing is the inverse of the system option: after SetRouting(true), "don't route" must read
  // 0. The variable starts at 1, so a call that wrote nothing cannot pass.
  getsockopt(socket->GetHandle(), JQ_SOL_SOCKET, JQ_SO_DONTROUTE, reinterpret_cast<char*>(&dontRoute), &length);
  EXPECT_EQ(dontRoute, 0);
  ASSERT_TRUE(socket->SetBroadcast(true));
  ASSERT_TRUE(socket->GetBroadcast(value));
  EXPECT_TRUE(value);
  bool on = false;
  uint32 seconds = 0;
  ASSERT_TRUE(socket->SetLinger(true, 3));
  ASSERT_TRUE(socket->GetLinger(on, seconds));
  EXPECT_TRUE(on);
  EXPECT_EQ(seconds, 3u);
  uint32 ms = 0;
  // With 250 steps a second one step is 4 ms and 500 ms is exactly 125 steps; a value between two
  // steps could read back rounded.
  ASSERT_TRUE(socket->SetReceiveTimeout(500));  // a whole number of the kernel's clock steps
  ASSERT_TRUE(socket->GetReceiveTimeout(ms));
  EXPECT_EQ(ms, 500u);
}

TEST_F(Sockets, DatagramsOnLoopback) {
  cJQRefPtr<cWKUDPSocket> a(new cWKUDPSocket), b(new cWKUDPSocket);
  ASSERT_TRUE(a->Create() && b->Create());
  ASSERT_TRUE(b->Bind(cWKSocketAddress(0, JQLoopbackAddress())));
  cWKSocketAddress where;
  ASSERT_TRUE(b->GetLocalName(where));
  a->SetPeerAddress(where);
  sint32 length = 3;
  ASSERT_TRUE(a->SendToPeer("abc", &length));
  EXPECT_EQ(length, 3);
  char buffer[8];
  cWKSocketAddress from;
  length = sizeof(buffer);
  ASSERT_TRUE(b->WaitReadable(2000));
  // Peeking leaves the datagram queued, so the ReceiveFrom below gets the same three bytes. The
  // length is reset in between because the peek overwrote it.
  ASSERT_TRUE(b->PeekFrom(buffer, &length, &from));
  length = sizeof(buffer);
  ASSERT_TRUE(b->ReceiveFrom(buffer, &length, &from));
  EXPECT_EQ(std::string(buffer, length), "abc");
  EXPECT_EQ(from.GetAddress(), JQLoopbackAddress());
  // Nothing waiting on a non-blocking socket: would block, which is no failure.
  unsigned long on = 1;
  ioctlsocket(b->GetHandle(), JQ_FIONBIO, &on);
  length = sizeof(buffer);
  // The result is true with length 0, so a caller has to look at the last error to learn that
  // nothing had arrived.
  EXPECT_TRUE(b->ReceiveFrom(buffer, &length, &from));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(b->GetLastError().GetCode(), WSAEWOULDBLOCK);
  EXPECT_EQ(a->GetDatagramLimit(), 512u);
}

// The platform double: connect is always under way and never completes.
int ConnectNeverCompletes(int, const void*, unsigned) {
  // This is what a non-blocking connect reports while it is still under way, and it sends Connect
  // on to wait in poll.
  errno = EINPROGRESS;
  return -1;
}
// Returning 0 means that the time ran out with no descriptor ready. A negative time-out would mean
// waiting for ever; it becomes 10 seconds, so a Connect that passed no limit breaks the 6000 ms
// bound below instead of hanging the test.
int PollSleepsTheTimeOut(struct ::pollfd*, unsigned long, int timeoutMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 10000 : timeoutMs));
  return 0;
}

TEST_F(Sockets, ConnectTimeOutEndsAfterTheTime) {
  sJQSocketCalls calls{ConnectNeverCompletes, PollSleepsTheTimeOut, nullptr};
  JQSetSocketCallsForTest(&calls);
  cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
  client->Start();
  ASSERT_TRUE(client->Create());
  bool connected = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Connect(cWKSocketAddress(9, JQLoopbackAddress()), &connected, 2000));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The lower bound leaves 100 ms for rounding; the upper one allows for a slow machine but stays
  // under the double's 10 seconds.
  EXPECT_GE(elapsed.count(), 1900);
  EXPECT_LT(elapsed.count(), 6000);
  EXPECT_FALSE(connected);
  EXPECT_EQ(client->GetLastError().GetCode(), WSAETIMEDOUT);
  EXPECT_FALSE(client->IsValid());  // closed on this thread
  EXPECT_EQ(client->GetState(), kWKTCPClosed);
}

// Records the event messages a socket hands on.
class cEventRecorder : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  // Only counts and never deletes, since the recorder lives on the test's stack.
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage* message) override {
    mTypes.push_back(message->GetType());
    mSockets.push_back(message->GetData0());
    mErrors.push_back(message->GetData1());
    return true;
  }
  uint32 mnRefs = 0;
  std::vector<uint32> mTypes;
  std::vector<JQMessageWord> mSockets, mErrors;
};

TEST_F(Sockets, AcceptEventThroughTheSocketWindow) {
  cWKSocketAddress where;
  auto server = Server(where);
  cEventRecorder recorder;
  server->SetEventListener(&recorder);
  EXPECT_EQ(recorder.mnRefs, 1u);
  ASSERT_TRUE(server->SelectAcceptEvents());
  HWND window = server->GetMessageWindow();
  ASSERT_NE(window, nullptr);
  char className[64] = {};
  EXPECT_EQ(server->GetEventMask(), kWKSocketEventsAccept);

  cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
  client->Start();
  ASSERT_TRUE(client->Create());
  bool connected = false;
  ASSERT_TRUE(client->Connect(where, &connected, 2000));

  // The test's message loop delivers the event to the socket.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  MSG msg;
  // The event is delivered only while this loop dispatches messages. The deadline turns a lost
  // event into a failed size check rather than an endless wait.
  while (recorder.mTypes.empty() && std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(recorder.mTypes.size(), 1u);
  EXPECT_EQ(recorder.mTypes[0], kMsgSocketAccept);
  // The message carries the address of the cWKSocket base, which may differ from that of the
  // derived object, so the pointer is converted to the base before its bits are compared.
  EXPECT_EQ(recorder.mSockets[0], reinterpret_cast<JQMessageWord>(static_cast<cWKSocket*>(server.get())));
  EXPECT_EQ(recorder.mErrors[0], 0u);
  // The buffer receives the window's text, not its class name; 12 is the length of "SocketWindow"
  // without the closing NUL.
  EXPECT_EQ(GetWindowTextA(window, className, sizeof(className)), 12);
  EXPECT_STREQ(className, "SocketWindow");

  // An event for another handle is ignored; a close event with an error
  // reaches a stream socket's state.
  EXPECT_FALSE(server->OnSocketEvent(server->GetHandle() + 1000, FD_READ, 0));
  // Called directly, without the window, on a socket that is really connected: the error in the
  // event alone moves it to closed.
  EXPECT_TRUE(client->OnSocketEvent(client->GetHandle(), FD_CONNECT, WSAECONNREFUSED));
  EXPECT_EQ(client->GetState(), kWKTCPClosed);
  EXPECT_EQ(client->GetLastError().GetCode(), WSAECONNREFUSED);

  // Mask 0 takes the window away; stopping releases the listener.
  ASSERT_TRUE(server->SelectNoEvents());
  EXPECT_EQ(server->GetMessageWindow(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  // The recorder is declared after the server and so destroyed before it; the server must give up
  // its reference here, while the recorder still exists.
  server->Stop();
  EXPECT_EQ(recorder.mnRefs, 0u);
}

}  // namespace
