#pragma once
// WinSock over POSIX sockets, IPv4 only: start-up and clean-up, stream and
// datagram sockets, the blocking and non-blocking calls, select, the socket
// options, names through getaddrinfo, and WSAAsyncSelect, whose events one
// poll thread posts to the socket's window through platform/win's queues.
//
// A SOCKET is the descriptor number. Every failing call returns SOCKET_ERROR
// (or INVALID_SOCKET) and leaves the WinSock error number of the failure for
// WSAGetLastError of the calling thread; errno values are mapped onto those
// numbers (JQWSAErrorFromErrno). The calls need WSAStartup first, as WinSock
// does (WSANOTINITIALISED otherwise) for socket, the name look-ups and
// WSAAsyncSelect; calls on an existing handle work regardless.
//
// The C library defines many of WinSock's constant names as macros (AF_INET,
// SOL_SOCKET, MSG_PEEK, FIONREAD, INADDR_NONE ...), so those carry the prefix
// JQ_ here and keep WinSock's values; the structures use WinSock's upper-case
// names (SOCKADDR_IN, TIMEVAL, LINGER), and JQ_fd_set is WinSock's fd_set (an
// array of handles; the C library has an fd_set of its own).
#include <cstddef>
#include <cstdint>

#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinTypes.h"

// The start-up record WSAStartup fills, laid out as the socket library defines
// it: the version in use and the highest version, the description and
// system-status texts, the two limits and the vendor-information pointer.
constexpr size_t kJQWSADescriptionLength = 256;
constexpr size_t kJQWSASystemStatusLength = 128;

struct sJQWSAData {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  char szDescription[kJQWSADescriptionLength + 1];
  char szSystemStatus[kJQWSASystemStatusLength + 1];
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

struct pollfd;  // <poll.h>

namespace nJQWin {

using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
inline constexpr int SOCKET_ERROR = -1;

// ---- WinSock error numbers ----
inline constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
                     WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037, WSAENOTSOCK = 10038,
                     WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041, WSAENOPROTOOPT = 10042,
                     WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044, WSAEOPNOTSUPP = 10045,
                     WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048,
                     WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052,
                     WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056,
                     WSAENOTCONN = 10057, WSAESHUTDOWN = 10058, WSAETOOMANYREFS = 10059, WSAETIMEDOUT = 10060,
                     WSAECONNREFUSED = 10061, WSAELOOP = 10062, WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064,
                     WSAEHOSTUNREACH = 10065, WSAENOTEMPTY = 10066, WSAEPROCLIM = 10067, WSAEUSERS = 10068,
                     WSAEDQUOT = 10069, WSAESTALE = 10070, WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091, WSAVERNOTSUPPORTED = 10092, WSANOTINITIALISED = 10093,
                     WSAEDISCON = 10101;
inline constexpr int WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004;

// ---- constants (WinSock's values) ----
inline constexpr int JQ_AF_INET = 2;
inline constexpr int JQ_SOCK_STREAM = 1, JQ_SOCK_DGRAM = 2;
inline constexpr int JQ_IPPROTO_TCP = 6, JQ_IPPROTO_UDP = 17;
inline constexpr int JQ_SOL_SOCKET = 0xFFFF;
inline constexpr int JQ_SO_DEBUG = 0x0001, JQ_SO_ACCEPTCONN = 0x0002, JQ_SO_REUSEADDR = 0x0004,
                     JQ_SO_KEEPALIVE = 0x0008, JQ_SO_DONTROUTE = 0x0010, JQ_SO_BROADCAST = 0x0020,
                     JQ_SO_LINGER = 0x0080, JQ_SO_OOBINLINE = 0x0100, JQ_SO_SNDBUF = 0x1001,
                     JQ_SO_RCVBUF = 0x1002, JQ_SO_SNDTIMEO = 0x1005, JQ_SO_RCVTIMEO = 0x1006,
                     JQ_SO_ERROR = 0x1007, JQ_SO_TYPE = 0x1008;
inline constexpr int JQ_TCP_NODELAY = 0x0001;
inline constexpr int JQ_MSG_OOB = 0x1, JQ_MSG_PEEK = 0x2, JQ_MSG_DONTROUTE = 0x4;
inline constexpr int SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2;
inline constexpr long JQ_FIONREAD = 0x4004667FL;
inline constexpr long JQ_FIONBIO = static_cast<long>(0x8004667EUL);
inline constexpr std::uint32_t JQ_INADDR_ANY = 0x00000000u;
inline constexpr std::uint32_t JQ_INADDR_NONE = 0xFFFFFFFFu;
// Network byte order of the loopback address 127.0.0.1.
std::uint32_t JQLoopbackAddress();

// Events of WSAAsyncSelect; the window message's lParam holds the event in its
// low and the error in its high 16 bits, wParam the socket.
inline constexpr long FD_READ = 0x01, FD_WRITE = 0x02, FD_OOB = 0x04, FD_ACCEPT = 0x08, FD_CONNECT = 0x10,
                      FD_CLOSE = 0x20;
inline constexpr LPARAM WSAMAKESELECTREPLY(int event, int error) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) | (static_cast<std::uint32_t>(event) & 0xFFFF));
}

// ---- structures ----
struct IN_ADDR {
  std::uint32_t s_addr;  // network byte order
};
struct SOCKADDR {
  std::uint16_t sa_family;
  char sa_data[14];
};
struct SOCKADDR_IN {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network byte order
  IN_ADDR sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR) == 16);
struct TIMEVAL {
  long tv_sec;
  long tv_usec;
};
struct LINGER {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};
inline constexpr unsigned kJQFdSetSize = 64;
struct JQ_fd_set {
  unsigned fd_count;
  SOCKET fd_array[kJQFdSetSize];
};
// FD_ZERO, FD_SET, FD_CLR and FD_ISSET (macros in both libraries).
void JQFdZero(JQ_fd_set* set);
// Adds the socket unless present or the set is full.
void JQFdSet(SOCKET s, JQ_fd_set* set);
void JQFdClear(SOCKET s, JQ_fd_set* set);
bool JQFdIsSet(SOCKET s, const JQ_fd_set* set);

// Byte order (the C library's htons and friends may be macros).
std::uint16_t JQHostToNet16(std::uint16_t v);
std::uint32_t JQHostToNet32(std::uint32_t v);
inline std::uint16_t JQNetToHost16(std::uint16_t v) { return JQHostToNet16(v); }
inline std::uint32_t JQNetToHost32(std::uint32_t v) { return JQHostToNet32(v); }

// ---- start-up ----
// Accepts versions 1.0 to 2.2 (higher ones get 2.2); 0 on success, else the
// error number (WSAVERNOTSUPPORTED for a version below 1.0, WSAEFAULT for a
// null record). Counts: every successful start-up needs one clean-up.
int WSAStartup(WORD versionRequested, sJQWSAData* data);
// The last clean-up stops the poll thread. SOCKET_ERROR with
// WSANOTINITIALISED when not started.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// The WinSock number that stands for an errno value (WSAEINVAL for values
// WinSock has none for).
int JQWSAErrorFromErrno(int err);

// ---- sockets ----
// IPv4 only (WSAEAFNOSUPPORT otherwise); protocol 0 picks the type's own.
SOCKET socket(int family, int type, int protocol);
// Ends any WSAAsyncSelect registration first, so that no event is posted for
// the closed handle (or a later one with the same number).
int closesocket(SOCKET s);
int bind(SOCKET s, const SOCKADDR* address, int length);
// A non-blocking socket answers WSAEWOULDBLOCK while the connection is made.
int connect(SOCKET s, const SOCKADDR* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* address, int* length);
// Never raises SIGPIPE. A blocking call whose SO_RCVTIMEO / SO_SNDTIMEO runs
// out answers WSAETIMEDOUT, a non-blocking one without data WSAEWOULDBLOCK.
// Both receives fill the buffer from a datagram larger than it and fail with
// WSAEMSGSIZE; a stream reset that FD_CLOSE announced reads as that error,
// not as the stream's end.
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
// Later sends (after SD_SEND or SD_BOTH) and receives (after SD_RECEIVE or SD_BOTH)
// through the same handle fail with WSAESHUTDOWN.
int shutdown(SOCKET s, int how);
// A second handle of the same socket (closed with closesocket; the socket
// ends when its last handle is closed), so that one thread can shut down a
// connection that another thread owns and may close at any time; shutdown
// through either handle acts on the connection. INVALID_SOCKET on failure.
SOCKET JQDuplicateSocket(SOCKET s);
// Waits like WinSock's select over poll: the count of ready sockets, 0 on
// time-out (null: no limit); the sets keep the ready sockets only. A failed
// non-blocking connect shows in the write set (and in the except set when
// given). WSAEINVAL when all three sets are empty.
int select(int ignored, JQ_fd_set* readSet, JQ_fd_set* writeSet, JQ_fd_set* exceptSet, const TIMEVAL* timeout);
// JQ_FIONREAD (bytes waiting) and JQ_FIONBIO (non-blocking when non-zero).
int ioctlsocket(SOCKET s, long command, unsigned long* argument);
int getsockname(SOCKET s, SOCKADDR* address, int* length);
int getpeername(SOCKET s, SOCKADDR* address, int* length);
// Levels JQ_SOL_SOCKET and JQ_IPPROTO_TCP with the options above. BOOL
// options take an int; SO_LINGER a LINGER; the time-outs a DWORD of
// milliseconds (read back in whole steps of the kernel's clock); the buffer sizes report the size that was asked for (the
// kernel keeps twice as much). WSAENOPROTOOPT for other options, WSAEFAULT
// for a short buffer.
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);

// ---- addresses and names ----
// The classic dotted forms (a.b.c.d, a.b.c, a.b, a; octal and hex parts), in
// network byte order; JQ_INADDR_NONE for anything else.
std::uint32_t inet_addr(const char* text);
// The dotted text of an address, in a buffer of the calling thread.
const char* inet_ntoa(IN_ADDR address);
int gethostname(char* name, int length);
// The first IPv4 address of a host name through getaddrinfo (safe on any
// thread, unlike gethostbyname): 0 and the address in network byte order, or
// SOCKET_ERROR with WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or
// WSANO_DATA.
int JQGetHostAddress(const char* name, std::uint32_t* address);

// ---- asynchronous events ----
// Posts `message` to `window` for the events of `mask` on the socket, and
// makes the socket non-blocking. Mask 0 ends the registration (the socket
// stays non-blocking). Events follow WinSock: FD_READ once until the next
// recv, FD_ACCEPT once until the next accept, FD_WRITE when the socket
// becomes writable after the connection or after a send that would block,
// FD_CONNECT once when a connect ends (its error in the high word), FD_CLOSE
// once when the peer has closed and every byte has been read (or reset it).
// An accepted socket takes over its listening socket's registration.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long mask);

// ---- test doubles ----
// Tests replace these calls: `connect` and `poll` as the C library's (-1 and
// errno on failure; `poll` serves select only, never the poll thread), and
// `lookup` as JQGetHostAddress's name look-up (0 or a WSAHOST_* number).
// Null members keep the real call; null restores all of them.
struct sJQSocketCalls {
  int (*connect)(int fd, const void* address, unsigned length);
  int (*poll)(struct ::pollfd* fds, unsigned long count, int timeoutMs);
  int (*lookup)(const char* name, std::uint32_t* address);
};
void JQSetSocketCallsForTest(const sJQSocketCalls* calls);

}  // namespace nJQWin
