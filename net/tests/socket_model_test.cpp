// The socket classes against a model of their states, answers and
// notifications, driven against peers on loopback that behave in seeded ways
// (send in one-byte pieces or all at once, close at once, reset, half close,
// stall). The model is written from what a socket promises: every answer,
// length, error code and state after each step, and which event messages its
// listener gets, how many and in which order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/http/WKSocket.h"
#include "platform/win/JQWinMessages.h"

using namespace nJQWin;

namespace {

// ---- the error table ------------------------------------------------------

// The error number by its rule: the six early codes, the long run from 10035,
// the disconnect, the three start-up codes and the four name look-up codes.
uint32 ModelErrorNumber(sint32 code) {
  const sint32 early[] = {10004, 10009, 10013, 10014, 10022, 10024};
  for (uint32 i = 0; i < 6; ++i)
    if (code == early[i]) return 2 + i;
  if (code >= 10035 && code <= 10071) return static_cast<uint32>(code - 10035) + 8;
  if (code == 10101) return 45;
  if (code >= 10091 && code <= 10093) return static_cast<uint32>(code - 10091) + 46;
  if (code >= 11001 && code <= 11004) return static_cast<uint32>(code - 11001) + 49;
  return 1;
}

struct sListedText {
  sint32 code;
  const char* text;
};
const sListedText kListed[] = {
    {10004, "(WSAEINTR): Interrupted system call"},
    {10009, "(WSAEBADF): Bad file number"},
    {10013, "(WSAEACCES): Permission denied"},
    {10014, "(WSAEFAULT): Invalid parameter passed, or address is bad."},
    {10022, "(WSAEINVAL): Invalid parameter passed"},
    {10024, "(WSAEMFILE): Too many open files"},
    {10035, "(WSAEWOULDBLOCK): Operation would block"},
    {10036, "(WSAEINPROGRESS): Operation is now in progress"},
    {10037, "(WSAEALREADY): Operation is already in progress"},
    {10038, "(WSAENOTSOCK): Socket operation on non-socket"},
    {10039, "(WSAEDESTADDRREQ): Destination address required"},
    {10040, "(WSAEMSGSIZE): Message is too long"},
    {10041, "(WSAEPROTOTYPE): The protocol is of the wrong type for the socket"},
    {10042, "(WSAENOPROTOOPT): The requested protocol is not available"},
    {10043, "(WSAEPROTONOSUPPORT): The requested protocol is not supported"},
    {10044, "(WSAESOCKTNOSUPPORT): The specified socket type is not supported"},
    {10045, "(WSAEOPNOTSUPP): The specified operation is not supported"},
    {10046, "(WSAEPFNOSUPPORT): The specified protocol family is not supported"},
    {10047, "(WSAEAFNOSUPPORT): The specified address family is not supported"},
    {10048, "(WSAEADDRINUSE): The specified address is already in use"},
    {10049, "(WSAEADDRNOTAVAIL): The requested address is unassignable"},
    {10050, "(WSAENETDOWN): The network appears to be down"},
    {10051, "(WSAENETUNREACH): The network is unreachable"},
    {10052, "(WSAENETRESET): The network dropped the connection on reset"},
    {10053, "(WSAECONNABORTED): Software caused a connection abort"},
    {10054, "(WSAECONNRESET): Connection was reset by peer"},
    {10055, "(WSAENOBUFS): Out of buffer space"},
    {10056, "(WSAEISCONN): Socket is already connected"},
    {10057, "(WSAENOTCONN): Socket is not presently connected"},
    {10058, "(WSAESHUTDOWN): Can't send data because socket is shut down"},
    {10059, "(WSAETOOMANYREFS): Too many references, unable to splice"},
    {10060, "(WSAETIMEDOUT): The connection timed out"},
    {10061, "(WSAECONNREFUSED): The connection was refused"},
    {10062, "(WSAELOOP): Too many symbolic link levels"},
    {10063, "(WSAENAMETOOLONG): File name is too long"},
    {10064, "(WSAEHOSTDOWN): The host appears to be down"},
    {10065, "(WSAEHOSTUNREACH): The host is unreachable"},
    {10066, "(WSAENOTEMPTY): The directory is not empty"},
    {10067, "(WSAEPROCLIM): There are too many processes"},
    {10068, "(WSAEUSERS): There are too many users"},
    {10069, "(WSAEDQUOT): The disk quota is exceeded"},
    {10070, "(WSAESTALE): Bad NFS file handle"},
    {10071, "(WSAEREMOTE): There are too many levels of remote in the path"},
    {10091, "(WSASYSNOTREADY): Network sub-system is not ready or unusable"},
    {10092, "(WSAVERNOTSUPPORTED): The requested version is not supported"},
    {10093, "(WSANOTINITIALISED): Socket system is not initialized"},
    {10101, "(WSAEDISCO): Disconnect"},
    {11001, "(WSAHOST_NOT_FOUND): The host was not found"},
    {11002, "(WSATRY_AGAIN): Non-authoritative host not found"},
    {11003, "(WSANO_RECOVERY): Non-recoverable error"},
    {11004, "(WSANO_DATA): No information of the requested type was available"},
};

const char* ModelErrorText(sint32 code) {
  for (const auto& listed : kListed)
    if (listed.code == code) return listed.text;
  return "(?]: Unknown error or no error";
}

TEST(SocketErrorModel, EveryCodeHasTheNumberAndTextOfTheTable) {
  std::vector<sint32> codes = {-1, 0, 1, 10000, 0x7FFFFFFF, static_cast<sint32>(0x80000000u)};
  for (sint32 code = 10000; code <= 11100; ++code) codes.push_back(code);
  for (sint32 code : codes) {
    SCOPED_TRACE(code);
    ASSERT_EQ(WinsockErrorIndex(code), ModelErrorNumber(code));
    ASSERT_STREQ(WinsockErrorText(code), ModelErrorText(code));
    cWKSocketError error(code);
    EXPECT_EQ(error.GetCode(), code);
    EXPECT_EQ(error.GetNumber(), ModelErrorNumber(code));
    cJQString text;
    error.GetText(text);
    EXPECT_EQ(std::string(text.ToChar()), "Winsock error " + std::to_string(code) + " " + ModelErrorText(code));
  }
  // The table's numbers run 1 to 52 and each listed code has its own.
  std::vector<bool> seen(53, false);
  for (const auto& listed : kListed) {
    uint32 number = WinsockErrorIndex(listed.code);
    ASSERT_GE(number, 2u);
    ASSERT_LE(number, 52u);
    EXPECT_FALSE(seen[number]) << listed.code;
    seen[number] = true;
  }
}

// ---- loopback peers ---------------------------------------------------------

// Records the event messages a socket hands on.
class cEventLog : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override { return --mnRefs; }
  bool DoMessage(cIJQMessage* message) override {
    mEvents.push_back({message->GetType(), message->GetData0(), message->GetData1()});
    if (mOnEvent) mOnEvent(message->GetType());
    return true;
  }
  struct sEvent {
    uint32 type;
    JQMessageWord socket, withError;
  };
  size_t Count(uint32 type) const {
    size_t n = 0;
    for (const auto& e : mEvents) n += e.type == type;
    return n;
  }
  uint32 mnRefs = 0;
  std::vector<sEvent> mEvents;
  std::function<void(uint32)> mOnEvent;
};

// Dispatches whatever this thread's queue holds now.
void PumpQueued() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Pumps until the condition holds; false after a generous limit (a failure,
// never a measurement).
template <class tCondition>
bool PumpUntil(tCondition done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpQueued();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True once a socket message waits in the queue for the window.
bool WaitForQueuedSocketMessage(HWND window) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg;
  while (!PeekMessageA(&msg, window, kWKSocketWindowMessage, kWKSocketWindowMessage, PM_NOREMOVE)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

char PatternByte(size_t offset) { return static_cast<char>((offset * 31 + 7) % 251); }

// Records the time limits select hands to poll (the double answers "nothing
// ready" at once) and makes every connect stay under way.
std::atomic<int> gPollCalls{0};
std::atomic<int> gLastPollLimit{0};
int PollAnswersNothing(struct ::pollfd*, unsigned long, int timeoutMs) {
  gPollCalls.fetch_add(1);
  gLastPollLimit.store(timeoutMs);
  return 0;
}
int ConnectStaysUnderWay(int, const void*, unsigned) {
  errno = EINPROGRESS;
  return -1;
}

class SocketModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0202, &mData), 0); }
  void TearDown() override {
    JQSetSocketCallsForTest(nullptr);
    PumpQueued();
    WSACleanup();
  }

  cJQRefPtr<cWKTCPSocket> Listener(cWKSocketAddress& where) {
    cJQRefPtr<cWKTCPSocket> server(new cWKTCPSocket);
    server->Start();
    EXPECT_TRUE(server->Create());
    EXPECT_TRUE(server->Bind(cWKSocketAddress(0, JQLoopbackAddress())));
    EXPECT_TRUE(server->Listen(8));
    EXPECT_TRUE(server->GetLocalName(where));
    return server;
  }

  // A blocking client connected to the listener, and the accepted peer.
  void Pair(cWKTCPSocket* server, const cWKSocketAddress& where, cJQRefPtr<cWKTCPSocket>& client,
            cJQRefPtr<cWKTCPSocket>& peer) {
    client = new cWKTCPSocket;
    client->Start();
    ASSERT_TRUE(client->Create());
    bool connected = false;
    ASSERT_TRUE(client->Connect(where, &connected, 5000));
    ASSERT_TRUE(connected);
    ASSERT_EQ(client->GetState(), kWKTCPConnected);
    peer = new cWKTCPSocket;
    peer->Start();
    ASSERT_TRUE(server->AcceptInto(peer));
    ASSERT_TRUE(peer->IsValid());
  }

  sJQWSAData mData{};
};

enum class ePeer { kPieces, kWhole, kCloseAtOnce, kReset, kHalfClose, kStall };

// Blocking stream use (as the HTTP client has it) against seeded peers: each
// answer, length, error and state against the model.
TEST_F(SocketModel, BlockingStreamAgainstSeededPeers) {
  cWKSocketAddress where;
  auto server = Listener(where);
  for (uint32 seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const ePeer behaviour = static_cast<ePeer>(seed % 6);
    const size_t payloadSizes[] = {0, 1, 2, 17, 300, 5000};
    size_t size = behaviour == ePeer::kCloseAtOnce || behaviour == ePeer::kReset || behaviour == ePeer::kStall
                      ? 0
                      : payloadSizes[rng() % 6];
    if (behaviour == ePeer::kPieces && size > 300) size = 300;
    std::string payload;
    for (size_t i = 0; i < size; ++i) payload += PatternByte(i + seed);

    cJQRefPtr<cWKTCPSocket> client, peer;
    Pair(server, where, client, peer);
    if (HasFatalFailure()) return;

    // The client speaks first; a half-closing peer still reads it.
    sint32 length = 2;
    ASSERT_TRUE(client->Send("ok", &length, 0));
    ASSERT_EQ(length, 2);

    // A peer that closes reads first: closing with unread bytes resets the
    // connection, whatever the peer meant.
    if (behaviour != ePeer::kHalfClose && behaviour != ePeer::kStall) {
      char reply[2];
      length = 2;
      ASSERT_TRUE(peer->Receive(reply, &length));
      ASSERT_EQ(length, 2);
    }

    // The peer's behaviour.
    switch (behaviour) {
      case ePeer::kPieces:
        for (size_t i = 0; i < payload.size(); ++i) {
          sint32 one = 1;
          ASSERT_TRUE(peer->Send(payload.data() + i, &one, 0));
          ASSERT_EQ(one, 1);
        }
        peer->Close();
        break;
      case ePeer::kWhole:
      case ePeer::kHalfClose: {
        size_t sent = 0;
        while (sent < payload.size()) {
          sint32 n = static_cast<sint32>(payload.size() - sent);
          ASSERT_TRUE(peer->Send(payload.data() + sent, &n, 0));
          ASSERT_GT(n, 0);
          sent += static_cast<size_t>(n);
        }
        if (behaviour == ePeer::kWhole) {
          peer->Close();
        } else {
          ASSERT_TRUE(peer->Shutdown(SD_SEND));
          EXPECT_EQ(peer->GetState(), kWKTCPShutDown);
        }
        break;
      }
      case ePeer::kCloseAtOnce: peer->Close(); break;
      case ePeer::kReset:
        ASSERT_TRUE(peer->SetLinger(true, 0));
        peer->Close();
        break;
      case ePeer::kStall: break;
    }
    EXPECT_EQ(peer->IsValid(), behaviour == ePeer::kHalfClose || behaviour == ePeer::kStall);

    if (behaviour == ePeer::kStall) {
      // Nothing comes: the waits answer "not readable", an idle connection is
      // writable, nothing is waiting, and a receive with a time-out ends with
      // WSAETIMEDOUT as a failure on a socket that stays connected.
      EXPECT_FALSE(client->WaitReadable(0));
      EXPECT_FALSE(client->WaitReadable(15));
      EXPECT_EQ(client->Wait(3, 0), 2);
      EXPECT_EQ(client->Wait(1, 10), 0);
      EXPECT_TRUE(client->WaitWritable(kWKWaitForever));
      uint32 waiting = 99;
      EXPECT_TRUE(client->BytesAvailable(&waiting, 10));
      EXPECT_EQ(waiting, 0u);
      ASSERT_TRUE(client->SetReceiveTimeout(100));
      char buffer[8];
      length = sizeof(buffer);
      EXPECT_FALSE(client->Receive(buffer, &length));
      EXPECT_EQ(length, 0);
      EXPECT_EQ(client->GetLastError().GetCode(), WSAETIMEDOUT);
      EXPECT_TRUE(client->IsValid());
      EXPECT_TRUE(client->IsConnected());
      EXPECT_EQ(client->GetState(), kWKTCPConnected);
      char reply[2];
      length = 2;
      ASSERT_TRUE(peer->Receive(reply, &length));
      EXPECT_EQ(std::string(reply, length), "ok");
      continue;
    }

    // Something always comes (bytes, the end or the reset): a wait without a
    // limit returns, and the read bit is set.
    ASSERT_TRUE(client->WaitReadable(kWKWaitForever));
    EXPECT_EQ(client->Wait(1, 0), 1);
    if (!payload.empty()) {
      uint32 waiting = 0;
      ASSERT_TRUE(client->BytesAvailable(&waiting, kWKWaitForever));
      EXPECT_GE(waiting, 1u);
      EXPECT_LE(waiting, payload.size());
      // A peek shows bytes without taking them.
      char first = 0;
      sint32 one = 1;
      ASSERT_TRUE(client->Peek(&first, &one));
      EXPECT_EQ(one, 1);
      EXPECT_EQ(first, payload[0]);
    }

    // Reads of 1, 2, 7, 64 and 4096 bytes take the payload in order.
    std::string got;
    const sint32 readSizes[] = {1, 2, 7, 64, 4096};
    char buffer[4096];
    while (got.size() < payload.size()) {
      sint32 want = readSizes[rng() % 5];
      length = want;
      ASSERT_TRUE(client->Receive(buffer, &length)) << client->GetLastError().GetCode();
      ASSERT_GE(length, 1);
      ASSERT_LE(length, want);
      got.append(buffer, static_cast<size_t>(length));
    }
    EXPECT_EQ(got, payload);
    length = 0;
    EXPECT_TRUE(client->Receive(buffer, &length));  // a read of nothing touches nothing
    EXPECT_TRUE(client->IsValid());

    // The end of the stream.
    length = sizeof(buffer);
    EXPECT_FALSE(client->Receive(buffer, &length));
    EXPECT_EQ(length, 0);
    if (behaviour == ePeer::kReset) {
      // A reset is an error of a socket that stays open; sends fail the same way.
      EXPECT_EQ(client->GetLastError().GetCode(), WSAECONNRESET);
      EXPECT_EQ(client->GetErrorNumber(), 27u);
      EXPECT_TRUE(client->IsValid());
      length = 3;
      EXPECT_FALSE(client->Send("abc", &length, 0));
      EXPECT_EQ(length, 0);
      EXPECT_EQ(client->GetLastError().GetCode(), WSAECONNRESET);
      client->Close();
    } else {
      // An orderly end (close or half close) reads as "not connected" and
      // closes the socket; later calls meet no socket.
      EXPECT_EQ(client->GetLastError().GetCode(), WSAENOTCONN);
      EXPECT_EQ(client->GetErrorNumber(), 30u);
      EXPECT_FALSE(client->IsValid());
      EXPECT_EQ(client->GetState(), kWKTCPClosed);
      EXPECT_FALSE(client->IsConnected());
      length = 3;
      EXPECT_FALSE(client->Send("abc", &length, 0));
      EXPECT_EQ(length, 0);
      EXPECT_EQ(client->GetLastError().GetCode(), WSAENOTSOCK);
      EXPECT_EQ(client->Wait(3, 0), -4);
    }
    if (behaviour == ePeer::kHalfClose) {
      // The half-closed peer still reads what the client sent, then the end.
      char reply[4];
      length = sizeof(reply);
      ASSERT_TRUE(peer->Receive(reply, &length));
      EXPECT_EQ(std::string(reply, length), "ok");
      length = sizeof(reply);
      EXPECT_FALSE(peer->Receive(reply, &length));
      EXPECT_EQ(peer->GetLastError().GetCode(), WSAENOTCONN);
    }
  }
}

// A non-blocking sender against a peer that does not read: every send answers
// the bytes it really took (a part, or none with WSAEWOULDBLOCK), and the peer
// receives exactly those bytes.
TEST_F(SocketModel, PartialSendsAnswerWhatWasTaken) {
  cWKSocketAddress where;
  auto server = Listener(where);
  for (uint32 seed = 0; seed < 3; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(100 + seed);
    cJQRefPtr<cWKTCPSocket> client, peer;
    Pair(server, where, client, peer);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client->SetSendBufferSize(4096));
    ASSERT_TRUE(peer->SetReceiveBufferSize(4096));
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(client->GetHandle(), JQ_FIONBIO, &on), 0);

    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i);
    size_t total = 0;
    for (;;) {
      sint32 want = static_cast<sint32>(1 + rng() % 200000);
      if (total + static_cast<size_t>(want) > data.size()) want = static_cast<sint32>(data.size() - total);
      sint32 length = want;
      ASSERT_TRUE(client->Send(data.data() + total, &length, 0));
      ASSERT_GE(length, 0);
      ASSERT_LE(length, want);
      if (length == 0) {
        EXPECT_EQ(client->GetLastError().GetCode(), WSAEWOULDBLOCK);
        break;
      }
      total += static_cast<size_t>(length);
      ASSERT_LT(total, data.size()) << "a peer that does not read took a whole megabyte";
    }
    EXPECT_GT(total, 0u);
    client->Close();

    std::string got;
    char buffer[8192];
    for (;;) {
      sint32 length = sizeof(buffer);
      if (!peer->Receive(buffer, &length)) break;
      got.append(buffer, static_cast<size_t>(length));
    }
    EXPECT_EQ(peer->GetLastError().GetCode(), WSAENOTCONN);
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(got, data.substr(0, total));
  }
}

// ---- notifications ------------------------------------------------------------

// An evented client against seeded peers: one connect event, one write event,
// read events while bytes come, and one close event last (with its error for a
// reset), every one naming the socket.
TEST_F(SocketModel, NotificationsFollowThePeer) {
  cWKSocketAddress where;
  auto server = Listener(where);
  for (uint32 seed = 0; seed < 9; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(200 + seed);
    const ePeer behaviour = seed % 3 == 0 ? ePeer::kPieces : seed % 3 == 1 ? ePeer::kWhole : ePeer::kReset;
    std::string payload(behaviour == ePeer::kReset ? 0 : 1 + rng() % 400, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = PatternByte(i * 3 + seed);

    cEventLog log;
    cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
    client->Start();
    ASSERT_TRUE(client->Create());
    client->SetEventListener(&log);
    ASSERT_TRUE(client->SelectAllEvents());
    EXPECT_EQ(client->GetEventMask(), kWKSocketEventsAll);
    bool connected = true;
    // Evented: the connect is under way, which is no failure.
    ASSERT_TRUE(client->Connect(where, &connected, 0));
    EXPECT_FALSE(connected);
    ASSERT_TRUE(PumpUntil([&] { return log.Count(kMsgSocketWrite) == 1; }));
    ASSERT_GE(log.mEvents.size(), 2u);
    EXPECT_EQ(log.mEvents[0].type, kMsgSocketConnect);
    EXPECT_EQ(log.mEvents[0].withError, 0u);
    EXPECT_EQ(log.mEvents[1].type, kMsgSocketWrite);
    EXPECT_EQ(client->GetState(), kWKTCPConnected);

    cJQRefPtr<cWKTCPSocket> peer(new cWKTCPSocket);
    peer->Start();
    ASSERT_TRUE(server->AcceptInto(peer));
    for (size_t i = 0; i < payload.size();) {
      sint32 n = behaviour == ePeer::kPieces ? 1 : static_cast<sint32>(payload.size() - i);
      ASSERT_TRUE(peer->Send(payload.data() + i, &n, 0));
      i += static_cast<size_t>(n);
    }
    if (behaviour == ePeer::kReset) {
      ASSERT_TRUE(peer->SetLinger(true, 0));
    }
    peer->Close();

    // The client reads on every read event.
    std::string got;
    log.mOnEvent = [&](uint32 type) {
      if (type != kMsgSocketRead) return;
      char buffer[64];
      sint32 length = static_cast<sint32>(1 + rng() % sizeof(buffer));
      ASSERT_TRUE(client->Receive(buffer, &length));
      if (length == 0) {
        EXPECT_EQ(client->GetLastError().GetCode(), WSAEWOULDBLOCK);
      }
      got.append(buffer, static_cast<size_t>(length));
    };
    ASSERT_TRUE(PumpUntil([&] { return log.Count(kMsgSocketClose) == 1; }));
    log.mOnEvent = nullptr;
    EXPECT_EQ(got, payload);
    EXPECT_EQ(log.mEvents.back().type, kMsgSocketClose);
    EXPECT_EQ(log.Count(kMsgSocketConnect), 1u);
    EXPECT_EQ(log.Count(kMsgSocketWrite), 1u);
    EXPECT_EQ(log.Count(kMsgSocketRead) > 0, !payload.empty());
    for (const auto& e : log.mEvents) {
      EXPECT_EQ(e.socket, reinterpret_cast<JQMessageWord>(static_cast<cWKSocket*>(client.get())));
      EXPECT_NE(e.type, 0u);
    }
    EXPECT_EQ(client->GetState(), kWKTCPClosed);
    if (behaviour == ePeer::kReset) {
      EXPECT_EQ(log.mEvents.back().withError, 1u);
      EXPECT_EQ(client->GetLastError().GetCode(), WSAECONNRESET);
    } else {
      EXPECT_EQ(log.mEvents.back().withError, 0u);
    }
    client->Stop();
    EXPECT_EQ(log.mnRefs, 0u);
  }
}

// A notification still queued for a handle the socket has closed never reaches
// the socket, not even when the socket's next handle gets the same number
// (the system hands out the lowest free one).
TEST_F(SocketModel, QueuedNotificationOfAClosedHandleStaysAway) {
  cWKSocketAddress first, second;
  auto serverA = Listener(first);
  auto serverB = Listener(second);
  cEventLog log;
  cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
  client->Start();
  ASSERT_TRUE(client->Create());
  client->SetEventListener(&log);
  ASSERT_TRUE(client->SelectAllEvents());
  bool connected = false;
  ASSERT_TRUE(client->Connect(first, &connected, 0));
  ASSERT_TRUE(PumpUntil([&] { return log.Count(kMsgSocketWrite) == 1; }));
  cJQRefPtr<cWKTCPSocket> peerA(new cWKTCPSocket);
  peerA->Start();
  ASSERT_TRUE(serverA->AcceptInto(peerA));
  HWND window = client->GetMessageWindow();
  ASSERT_NE(window, nullptr);

  // The peer closes; the close notice waits in the queue, not yet handled.
  peerA->Close();
  ASSERT_TRUE(WaitForQueuedSocketMessage(window));
  const size_t before = log.mEvents.size();

  // The owner closes and reconnects elsewhere with a new handle.
  const SOCKET old = client->GetHandle();
  ASSERT_TRUE(client->Close());
  ASSERT_TRUE(client->Create());
  ASSERT_EQ(client->GetHandle(), old) << "the new handle was to reuse the number";
  ASSERT_TRUE(client->Connect(second, &connected, 5000));
  ASSERT_TRUE(connected);
  cJQRefPtr<cWKTCPSocket> peerB(new cWKTCPSocket);
  peerB->Start();
  ASSERT_TRUE(serverB->AcceptInto(peerB));

  PumpQueued();
  EXPECT_EQ(log.mEvents.size(), before) << "a notice of the closed handle reached the socket";
  EXPECT_EQ(client->GetState(), kWKTCPConnected);
  sint32 length = 2;
  ASSERT_TRUE(client->Send("hi", &length, 0));
  char buffer[2];
  length = 2;
  ASSERT_TRUE(peerB->Receive(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), "hi");
  client->Stop();
  EXPECT_EQ(log.mnRefs, 0u);
}

// A socket released while a notification waits for it: the notification dies
// with its window, the listener is let go and hears nothing more.
TEST_F(SocketModel, ReleasedSocketGetsNoQueuedNotification) {
  cWKSocketAddress where;
  auto server = Listener(where);
  cEventLog log;
  cWKTCPSocket* raw = new cWKTCPSocket;
  raw->AddRef();
  raw->Start();
  ASSERT_TRUE(raw->Create());
  raw->SetEventListener(&log);
  ASSERT_TRUE(raw->SelectAllEvents());
  bool connected = false;
  ASSERT_TRUE(raw->Connect(where, &connected, 0));
  ASSERT_TRUE(PumpUntil([&] { return log.Count(kMsgSocketWrite) == 1; }));
  cJQRefPtr<cWKTCPSocket> peer(new cWKTCPSocket);
  peer->Start();
  ASSERT_TRUE(server->AcceptInto(peer));
  HWND window = raw->GetMessageWindow();
  sint32 length = 3;
  ASSERT_TRUE(peer->Send("abc", &length, 0));
  ASSERT_TRUE(WaitForQueuedSocketMessage(window));
  const size_t before = log.mEvents.size();
  EXPECT_EQ(log.mnRefs, 1u);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(log.mnRefs, 0u);
  EXPECT_FALSE(IsWindow(window));
  PumpQueued();
  EXPECT_EQ(log.mEvents.size(), before);
}

// Once a socket's evented handle is closed, its next handle is in blocking use
// again: a connect with a time limit waits with that limit (it would otherwise
// block for as long as the system's own connect takes).
// The same after a selection that was refused (there was no handle yet).
TEST_F(SocketModel, TimedConnectAfterAnEventedHandleKeepsItsLimit) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    cJQRefPtr<cWKTCPSocket> client(new cWKTCPSocket);
    client->Start();
    if (refused) {
      EXPECT_FALSE(client->SelectAllEvents());
      EXPECT_EQ(client->GetLastError().GetCode(), WSAENOTSOCK);
      ASSERT_TRUE(client->Create());
    } else {
      ASSERT_TRUE(client->Create());
      ASSERT_TRUE(client->SelectAllEvents());
      ASSERT_TRUE(client->Close());
      ASSERT_TRUE(client->Create());
    }
    EXPECT_EQ(client->GetEventMask(), 0u);

    sJQSocketCalls calls{ConnectStaysUnderWay, PollAnswersNothing, nullptr};
    JQSetSocketCallsForTest(&calls);
    gPollCalls.store(0);
    bool connected = true;
    EXPECT_FALSE(client->Connect(cWKSocketAddress(9, JQLoopbackAddress()), &connected, 300));
    JQSetSocketCallsForTest(nullptr);
    EXPECT_FALSE(connected);
    EXPECT_EQ(client->GetLastError().GetCode(), WSAETIMEDOUT);
    EXPECT_GE(gPollCalls.load(), 1);
    EXPECT_GT(gLastPollLimit.load(), 0);
    EXPECT_LE(gLastPollLimit.load(), 300);
    EXPECT_FALSE(client->IsValid());
  }
}

// ---- waits, options, counts --------------------------------------------------

// A wait for nothing fails (select has no socket to watch) but says nothing
// about the handle: the socket keeps it and stays usable.
TEST_F(SocketModel, WaitForNothingKeepsTheHandle) {
  cWKSocketAddress where;
  auto server = Listener(where);
  cJQRefPtr<cWKTCPSocket> client, peer;
  Pair(server, where, client, peer);
  if (HasFatalFailure()) return;
  const SOCKET handle = client->GetHandle();
  for (uint32 ms : {0u, 5u, kWKWaitForever}) {
    EXPECT_EQ(client->Wait(0, ms), -4);
    EXPECT_EQ(client->GetLastError().GetCode(), WSAEINVAL);
    ASSERT_TRUE(client->IsValid());
    EXPECT_EQ(client->GetHandle(), handle);
  }
  EXPECT_EQ(client->Wait(2, 0), 2);
  sint32 length = 1;
  ASSERT_TRUE(client->Send("x", &length, 0));
  EXPECT_EQ(length, 1);
  // A handle that names no socket any more is let go.
  cJQRefPtr<cWKTCPSocket> none(new cWKTCPSocket);
  none->SetHandle(static_cast<SOCKET>(100000));
  EXPECT_EQ(none->Wait(1, 0), -4);
  EXPECT_EQ(none->GetLastError().GetCode(), WSAENOTSOCK);
  EXPECT_FALSE(none->IsValid());
  uint32 waiting = 7;
  EXPECT_FALSE(none->BytesAvailable(&waiting, 10));
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(none->GetLastError().GetCode(), WSAENOTSOCK);
}

int PollRunsOutOfMemory(struct ::pollfd*, unsigned long, int) {
  errno = ENOMEM;
  return -1;
}

bool DescriptorIsOpen(SOCKET handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) != -1; }

// A wait or readiness test whose select fails on a socket that is still there
// leaves the socket without a handle, and the descriptor is closed, not left
// open with nobody to close it.
TEST_F(SocketModel, FailedWaitClosesTheHandleItLetsGo) {
  cWKSocketAddress where;
  auto server = Listener(where);
  const int kinds = 4;
  for (int kind = 0; kind < kinds; ++kind) {
    SCOPED_TRACE(kind);
    cJQRefPtr<cWKTCPSocket> client, peer;
    Pair(server, where, client, peer);
    if (HasFatalFailure()) return;
    const SOCKET handle = client->GetHandle();
    sJQSocketCalls calls{nullptr, PollRunsOutOfMemory, nullptr};
    JQSetSocketCallsForTest(&calls);
    uint32 waiting = 7;
    switch (kind) {
      case 0: EXPECT_FALSE(client->IsConnected()); break;
      case 1: EXPECT_FALSE(client->WaitReadable(50)); break;
      case 2: EXPECT_EQ(client->Wait(3, kWKWaitForever), -4); break;
      default:
        // A count after a failed wait is a failure, not an empty socket.
        EXPECT_FALSE(client->BytesAvailable(&waiting, 50));
        EXPECT_EQ(waiting, 0u);
        break;
    }
    JQSetSocketCallsForTest(nullptr);
    EXPECT_EQ(client->GetLastError().GetCode(), WSAENOBUFS);
    EXPECT_FALSE(client->IsValid());
    if (kind == 0) {
      EXPECT_EQ(client->GetState(), kWKTCPClosed);
    }
    EXPECT_FALSE(DescriptorIsOpen(handle)) << "the descriptor was left open";
  }
}

// Options read back what was set, on stream and datagram sockets, over seeded
// values; on a socket without a handle every one fails with WSAENOTSOCK.
TEST_F(SocketModel, OptionsReadBackSeededValues) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    cJQRefPtr<cWKSocket> socket(round % 2 ? static_cast<cWKSocket*>(new cWKUDPSocket)
                                          : static_cast<cWKSocket*>(new cWKTCPSocket));
    socket->Start();
    ASSERT_TRUE(socket->Create());
    const bool a = rng() % 2, b = rng() % 2, c = rng() % 2, d = rng() % 2, e = rng() % 2;
    const uint32 lingerSeconds = rng() % 100;
    const uint32 receiveBuffer = 8192 + 1024 * (rng() % 56), sendBuffer = 8192 + 1024 * (rng() % 56);
    const uint32 sendTimeout = 100 * (rng() % 50), receiveTimeout = 100 * (rng() % 50);
    ASSERT_TRUE(socket->SetBroadcast(a));
    ASSERT_TRUE(socket->SetLinger(b, lingerSeconds));
    ASSERT_TRUE(socket->SetRouting(c));
    ASSERT_TRUE(socket->SetKeepAlive(d));
    ASSERT_TRUE(socket->SetOutOfBandInline(e));
    ASSERT_TRUE(socket->SetReuseAddress(!e));
    ASSERT_TRUE(socket->SetReceiveBufferSize(receiveBuffer));
    ASSERT_TRUE(socket->SetSendBufferSize(sendBuffer));
    ASSERT_TRUE(socket->SetSendTimeout(sendTimeout));
    ASSERT_TRUE(socket->SetReceiveTimeout(receiveTimeout));
    bool flag = !a, on = !b;
    uint32 value = 1;
    ASSERT_TRUE(socket->GetBroadcast(flag));
    EXPECT_EQ(flag, a);
    ASSERT_TRUE(socket->GetLinger(on, value));
    EXPECT_EQ(on, b);
    if (b) {
      EXPECT_EQ(value, lingerSeconds);  // the time of a lingering close only
    }
    ASSERT_TRUE(socket->GetRouting(flag));
    EXPECT_EQ(flag, c);
    ASSERT_TRUE(socket->GetKeepAlive(flag));
    EXPECT_EQ(flag, d);
    ASSERT_TRUE(socket->GetOutOfBandInline(flag));
    EXPECT_EQ(flag, e);
    ASSERT_TRUE(socket->GetReuseAddress(flag));
    EXPECT_EQ(flag, !e);
    ASSERT_TRUE(socket->GetReceiveBufferSize(value));
    EXPECT_EQ(value, receiveBuffer);
    ASSERT_TRUE(socket->GetSendBufferSize(value));
    EXPECT_EQ(value, sendBuffer);
    ASSERT_TRUE(socket->GetSendTimeout(value));
    EXPECT_EQ(value, sendTimeout);
    ASSERT_TRUE(socket->GetReceiveTimeout(value));
    EXPECT_EQ(value, receiveTimeout);
    ASSERT_TRUE(socket->GetDebug(flag));
    EXPECT_FALSE(flag);
  }
  cJQRefPtr<cWKTCPSocket> none(new cWKTCPSocket);
  bool flag = false;
  uint32 value = 0;
  EXPECT_FALSE(none->GetKeepAlive(flag));
  EXPECT_EQ(none->GetLastError().GetCode(), WSAENOTSOCK);
  EXPECT_FALSE(none->SetSendTimeout(100));
  EXPECT_EQ(none->GetLastError().GetCode(), WSAENOTSOCK);
  EXPECT_FALSE(none->GetReceiveBufferSize(value));
  EXPECT_FALSE(none->SetRouting(true));
}

// Reference counts move by one per call from any number of threads.
TEST_F(SocketModel, InterlockedCountsDoNotDrift) {
  cJQRefPtr<cWKTCPSocket> socket(new cWKTCPSocket);
  cIJQStreamSocket* stream = nullptr;
  ASSERT_TRUE(socket->QueryInterface(kIIDJQStreamSocket, reinterpret_cast<void**>(&stream)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2) {
          stream->AddRef();
          stream->Release();
        } else {
          socket->AddRef();
          socket->Release();
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(socket->AddRef(), 3u);  // the pointer, the interface and this one
  EXPECT_EQ(socket->Release(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
}

}  // namespace
