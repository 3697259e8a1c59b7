// The WinSock calls over POSIX sockets (see JQWinSock.h).
#include "platform/net/JQWinSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/net/JQWinSockInternal.h"

namespace nJQWin {

using detail::Fd;

namespace {

// Kept per thread, as WinSock does, so a failure in one thread can't overwrite the error another
// is about to read. Successful calls leave it alone, so it means something only right after a
// failure.
thread_local int tLastError = 0;
// Successful WSAStartup calls not yet matched by a WSACleanup; socket, gethostname and
// JQGetHostAddress refuse to work while it is zero.
std::atomic<int> gStartCount{0};

// Test replacements for the system calls; null means the real one. The connect and poll hooks must
// follow the POSIX contract, a negative result with the reason in errno, because their callers
// read errno afterwards. The lookup hook answers a WinSock error directly, or 0.
std::atomic<int (*)(int, const void*, unsigned)> gConnectHook{nullptr};
std::atomic<int (*)(struct ::pollfd*, unsigned long, int)> gPollHook{nullptr};
std::atomic<int (*)(const char*, std::uint32_t*)> gLookupHook{nullptr};

// The directions each handle has shut down through shutdown (SD_RECEIVE and SD_SEND as
// bits), so that later calls in those directions answer WSAESHUTDOWN as WinSock's do: the
// kernel tells a local shutdown and a peer's reset apart by neither the send's EPIPE nor
// the receive's end. Dropped by closesocket.
std::mutex gShutLock;
// Keyed by the handle's number, which the kernel hands out again after a close, so an entry left
// behind would make a new socket look shut down.
std::unordered_map<SOCKET, int> gShut;
constexpr int kShutReceive = 1, kShutSend = 2;

// A handle with no entry has shut down nothing through this layer. The lock is taken here, so a
// caller must not already hold gShutLock.
bool IsShut(SOCKET s, int direction) {
  std::lock_guard lk(gShutLock);
  auto it = gShut.find(s);
  return it != gShut.end() && (it->second & direction) != 0;
}

// Gives callers a one-line failure path: the error is recorded and SOCKET_ERROR handed back.
// Functions that answer a SOCKET write "Fail(x), INVALID_SOCKET", where the comma drops the int
// and yields the handle value.
int Fail(int error) {
  tLastError = error;
  return SOCKET_ERROR;
}
// Must run before anything else that can change errno.
int FailErrno() { return Fail(JQWSAErrorFromErrno(errno)); }


// True when the handle names an open socket; otherwise the error is set.
bool IsSocket(SOCKET s) {
  struct stat st;
  int fd = Fd(s);
  // A descriptor can be open and still be a file or a pipe, so the type is checked as well; a
  // closed handle and a non-socket get the same error.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    tLastError = WSAENOTSOCK;
    return false;
  }
  return true;
}

// Asks the kernel each time rather than keeping a copy of the mode, so there is nothing to hold in
// step with ioctlsocket. If fcntl fails the socket counts as blocking.
bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// EAGAIN means "would block" on a non-blocking socket and "timed out" on a
// blocking one whose send or receive time-out ran out.
int FailTransfer(int fd) {
  // Copied first, because the fcntl inside IsNonBlocking may overwrite errno.
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return Fail(IsNonBlocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
  return Fail(JQWSAErrorFromErrno(err));
}

// Checks and converts a caller's address; on false the error is already set, so callers just
// answer SOCKET_ERROR. A length above the size of SOCKADDR_IN is accepted and the excess ignored.
bool ToPosix(const SOCKADDR* address, int length, sockaddr_in& out) {
  if (!address || length < static_cast<int>(sizeof(SOCKADDR_IN))) {
    tLastError = WSAEFAULT;
    return false;
  }
  SOCKADDR_IN in;
  // Copied rather than cast, so the caller's buffer needs no particular alignment.
  std::memcpy(&in, address, sizeof(in));
  if (in.sin_family != JQ_AF_INET) {
    tLastError = WSAEAFNOSUPPORT;
    return false;
  }
  std::memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  // Port and address are in network byte order on both sides, so neither is swapped.
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

// Writes a POSIX IPv4 address into a WinSock one; false (WSAEFAULT) when the
// caller's buffer is too small.
bool FromPosix(const sockaddr_storage& from, SOCKADDR* address, int* length) {
  // Answers true without writing, so callers can pass optional pointers straight through.
  if (!address || !length) return true;  // the caller does not want it
  if (*length < static_cast<int>(sizeof(SOCKADDR_IN))) {
    tLastError = WSAEFAULT;
    return false;
  }
  SOCKADDR_IN out{};
  if (from.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(from);
    out.sin_family = JQ_AF_INET;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
  } else {
    // Any other family has no IPv4 form: the family number is passed on and the port and address
    // stay zero.
    out.sin_family = static_cast<std::int16_t>(from.ss_family);
  }
  std::memcpy(address, &out, sizeof(out));
  *length = sizeof(SOCKADDR_IN);
  return true;
}

// An unknown flag refuses the whole call instead of being dropped, so no data moves with a
// different meaning from the one asked for. The bits are mapped one by one because the two systems
// need not share values.
bool TranslateFlags(int flags, int& out) {
  out = 0;
  if (flags & ~(JQ_MSG_OOB | JQ_MSG_PEEK | JQ_MSG_DONTROUTE)) {
    tLastError = WSAEOPNOTSUPP;
    return false;
  }
  if (flags & JQ_MSG_OOB) out |= MSG_OOB;
  if (flags & JQ_MSG_PEEK) out |= MSG_PEEK;
  if (flags & JQ_MSG_DONTROUTE) out |= MSG_DONTROUTE;
  return true;
}

// Leaves errno as the hook or poll set it, which select relies on to tell a signal from a real
// failure.
int CallPoll(struct ::pollfd* fds, unsigned long count, int timeoutMs) {
  if (auto hook = gPollHook.load()) return hook(fds, count, timeoutMs);
  return ::poll(fds, count, timeoutMs);
}

// Finishes a blocking connect that a signal interrupted (the kernel goes on
// with it): waits for its end and answers its result.
int FinishInterruptedConnect(int fd) {
  for (;;) {
    // A connecting socket becomes writable when the attempt ends, whether it succeeded or failed,
    // so POLLOUT alone doesn't mean connected.
    struct ::pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno();
    int err = 0;
    socklen_t len = sizeof(err);
    // SO_ERROR holds the outcome of the attempt: 0 for connected, otherwise an errno such as
    // ECONNREFUSED. Reading it also clears it, so it is fetched once and kept in err.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno();
    if (err != 0) return Fail(JQWSAErrorFromErrno(err));
    return 0;
  }
}

}  // namespace

namespace detail {
bool WinSockStarted() { return gStartCount.load() > 0; }
}  // namespace detail

std::uint32_t JQLoopbackAddress() { return htonl(INADDR_LOOPBACK); }
std::uint16_t JQHostToNet16(std::uint16_t v) { return htons(v); }
std::uint32_t JQHostToNet32(std::uint32_t v) { return htonl(v); }

// Resetting the count is enough; old entries stay in the array but lie beyond fd_count and are not
// looked at.
void JQFdZero(JQ_fd_set* set) {
  if (set) set->fd_count = 0;
}
// A handle already present and a full set are both ignored silently, so the set has no duplicates
// and fd_count stays within kJQFdSetSize. A caller that must know whether the handle went in can
// ask JQFdIsSet.
void JQFdSet(SOCKET s, JQ_fd_set* set) {
  if (!set || JQFdIsSet(s, set) || set->fd_count >= kJQFdSetSize) return;
  set->fd_array[set->fd_count++] = s;
}
void JQFdClear(SOCKET s, JQ_fd_set* set) {
  if (!set) return;
  for (unsigned i = 0; i < set->fd_count && i < kJQFdSetSize; ++i) {
    if (set->fd_array[i] == s) {
      // The last entry fills the gap, so order is not kept: clearing 3 from {3, 5, 7} leaves {7,
      // 5}. Code that walks a set by index while clearing must allow for the moved entry.
      set->fd_array[i] = set->fd_array[--set->fd_count];
      return;
    }
  }
}
bool JQFdIsSet(SOCKET s, const JQ_fd_set* set) {
  if (!set) return false;
  // The second bound keeps the walk inside the array even if the caller's fd_count is too large.
  for (unsigned i = 0; i < set->fd_count && i < kJQFdSetSize; ++i)
    if (set->fd_array[i] == s) return true;
  return false;
}

// Several errno values can share one WinSock error, so the mapping can't be reversed. Anything not
// listed becomes WSAEINVAL, so an unknown failure never turns into 0.
int JQWSAErrorFromErrno(int err) {
  switch (err) {
    // Needed by getsockopt, which passes SO_ERROR through here even when no error is pending.
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, and a second case label for it would not
    // compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    // A pending connect doesn't come this way: connect turns EINPROGRESS into WSAEWOULDBLOCK or
    // WSAETIMEDOUT before it consults this table.
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;  // writing to a connection the peer has ended
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

// Answers its error as the result and leaves the thread's last error alone, since WinSock callers
// can't use WSAGetLastError before startup has succeeded. A failed call doesn't count, so it needs
// no WSACleanup.
int WSAStartup(WORD versionRequested, sJQWSAData* data) {
  if (!data) return WSAEFAULT;
  // The low byte is the major version and the high byte the minor one: 0x0101 is 1.1.
  int major = versionRequested & 0xFF, minor = (versionRequested >> 8) & 0xFF;
  if (major < 1) return WSAVERNOTSUPPORTED;
  // A request above 2.2 is lowered, not refused: 0x0003 asks for 3.0 and gets 0x0202 in wVersion.
  // The caller decides whether that will do.
  if (major > 2 || (major == 2 && minor > 2)) major = 2, minor = 2;
  std::memset(data, 0, sizeof(*data));
  data->wVersion = static_cast<std::uint16_t>(major | (minor << 8));
  data->wHighVersion = 0x0202;
  std::snprintf(data->szDescription, sizeof(data->szDescription), "WinSock %d.%d over POSIX sockets", major, minor);
  std::snprintf(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
  struct rlimit limit{};
  rlim_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  // The field has 16 bits, so a large or unlimited descriptor limit is held at 65535 instead of
  // wrapping to a small number.
  data->iMaxSockets = static_cast<std::uint16_t>(files > 0xFFFF ? 0xFFFF : files);
  // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
  data->iMaxUdpDg = 65507;
  gStartCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = gStartCount.load();
  // Lowers the count without letting it pass below zero when threads race. A failed exchange
  // reloads count, so after the loop it holds the value this call lowered, or 0 if there was
  // nothing to lower.
  while (count > 0 && !gStartCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) return Fail(WSANOTINITIALISED);
  // Only the call that took the count from 1 to 0 gets here, so the shutdown runs once for the
  // last user. With two callers at 2, one sees 2 and the other 1.
  if (count == 1) detail::AsyncShutdown();
  return 0;
}

int WSAGetLastError() { return tLastError; }
void WSASetLastError(int error) { tLastError = error; }

// Handles are plain descriptors in SOCKET form. Just IPv4 stream and datagram sockets are offered,
// and a protocol must be 0 or the one that fits the type.
SOCKET socket(int family, int type, int protocol) {
  if (!detail::WinSockStarted()) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  if (family != JQ_AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  int posixType;
  if (type == JQ_SOCK_STREAM) {
    posixType = SOCK_STREAM;
    if (protocol != 0 && protocol != JQ_IPPROTO_TCP) return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
  } else if (type == JQ_SOCK_DGRAM) {
    posixType = SOCK_DGRAM;
    if (protocol != 0 && protocol != JQ_IPPROTO_UDP) return Fail(WSAEPROTONOSUPPORT), INVALID_SOCKET;
  } else {
    return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
  }
  // Protocol 0 is enough because AF_INET and the type already settle TCP or UDP. SOCK_CLOEXEC
  // keeps the descriptor from leaking into programs started with exec.
  int fd = ::socket(AF_INET, posixType | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno(), INVALID_SOCKET;
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  if (!IsSocket(s)) return SOCKET_ERROR;
  // Both records of the handle go before the descriptor is closed. Once it is closed, another
  // thread may be given the same number, and a late cleanup would wipe out the new socket's state.
  detail::AsyncForget(s);
  {
    std::lock_guard lk(gShutLock);
    gShut.erase(s);
  }
  // Linux has released the descriptor even when close answers EINTR, so this counts as success;
  // closing again could hit a descriptor another thread has just opened.
  if (::close(Fd(s)) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

int bind(SOCKET s, const SOCKADDR* address, int length) {
  sockaddr_in in;
  if (!ToPosix(address, length, in)) return SOCKET_ERROR;
  if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&in), sizeof(in)) != 0) return FailErrno();
  return 0;
}

// Waits for the result on a blocking socket. A non-blocking one gets WSAEWOULDBLOCK while the
// attempt goes on, where POSIX would say EINPROGRESS, because WinSock callers test for that error.
int connect(SOCKET s, const SOCKADDR* address, int length) {
  sockaddr_in in;
  if (!ToPosix(address, length, in)) return SOCKET_ERROR;
  int fd = Fd(s);
  auto hook = gConnectHook.load();
  int result = hook ? hook(fd, &in, sizeof(in)) : ::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof(in));
  if (result == 0) {
    detail::AsyncConnectStarted(s);
    return 0;
  }
  // Saved because the IsNonBlocking calls below go through fcntl, which may change errno.
  int err = errno;
  // A blocking connect whose send time-out ran out answers EINPROGRESS too.
  if (err == EINPROGRESS && !IsNonBlocking(fd)) return Fail(WSAETIMEDOUT);
  // On a non-blocking socket an interrupted connect also goes on in the background, so it is
  // reported as pending just like EINPROGRESS.
  if (err == EINPROGRESS || (err == EINTR && IsNonBlocking(fd))) {
    detail::AsyncConnectStarted(s);
    return Fail(WSAEWOULDBLOCK);
  }
  // Calling connect again would answer EALREADY or EISCONN instead of the outcome, so the running
  // attempt is waited for.
  if (err == EINTR) return FinishInterruptedConnect(fd);
  if (err == EAGAIN) return Fail(WSAEWOULDBLOCK);
  return Fail(JQWSAErrorFromErrno(err));
}

int listen(SOCKET s, int backlog) {
  if (::listen(Fd(s), backlog) != 0) return FailErrno();
  detail::AsyncReenable(s, FD_ACCEPT);  // a registered socket now waits for connections
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* address, int* length) {
  // Checked before accepting: finding the buffer too small afterwards would leave a connection
  // already taken off the queue with no handle to give the caller. It is also why the result of
  // FromPosix can be ignored below.
  if (address && (!length || *length < static_cast<int>(sizeof(SOCKADDR_IN))))
    return Fail(WSAEFAULT), INVALID_SOCKET;
  int fd = Fd(s), client;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  // A signal must not surface from a blocking call, so that one is repeated; a non-blocking call
  // hands the interruption back.
  do {
    client = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR && !IsNonBlocking(fd));
  detail::AsyncReenable(s, FD_ACCEPT);
  if (client < 0) return FailTransfer(fd), INVALID_SOCKET;
  FromPosix(from, address, length);
  detail::AsyncAccepted(s, static_cast<SOCKET>(client));
  return static_cast<SOCKET>(client);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  // A null buffer is allowed with length 0, which lets a caller send an empty datagram.
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  int posixFlags;
  if (!TranslateFlags(flags, posixFlags)) return SOCKET_ERROR;
  int fd = Fd(s);
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which ends
    // the process by default; with it the call fails with EPIPE.
    n = ::send(fd, buffer, static_cast<size_t>(length), posixFlags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR && !IsNonBlocking(fd));
  if (n < 0) {
    // EPIPE alone doesn't tell who ended the connection. If this side shut down sending it is
    // WSAESHUTDOWN; otherwise FailTransfer makes it WSAECONNRESET.
    if (errno == EPIPE && IsShut(s, kShutSend)) return Fail(WSAESHUTDOWN);
    // The send buffer is full, so the caller will want to hear when there is room again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) detail::AsyncReenable(s, FD_WRITE);
    return FailTransfer(fd);
  }
  return static_cast<int>(n);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  // The same receive without the sender's address: a datagram larger than the
  // buffer fails with WSAEMSGSIZE here too, as WinSock's recv does.
  return recvfrom(s, buffer, length, flags, nullptr, nullptr);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
  // Without a destination this is a send on a connected socket, so toLength isn't looked at.
  if (!to) return send(s, buffer, length, flags);
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  sockaddr_in in;
  if (!ToPosix(to, toLength, in)) return SOCKET_ERROR;
  int posixFlags;
  if (!TranslateFlags(flags, posixFlags)) return SOCKET_ERROR;
  int fd = Fd(s);
  ssize_t n;
  do {
    n = ::sendto(fd, buffer, static_cast<size_t>(length), posixFlags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&in),
                 sizeof(in));
  } while (n < 0 && errno == EINTR && !IsNonBlocking(fd));
  if (n < 0) {
    if (errno == EPIPE && IsShut(s, kShutSend)) return Fail(WSAESHUTDOWN);
    if (errno == EAGAIN || errno == EWOULDBLOCK) detail::AsyncReenable(s, FD_WRITE);
    return FailTransfer(fd);
  }
  return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  // Both address checks come before the receive, so a bad buffer can't cost the caller a datagram
  // that has already left the queue.
  if (from && (!fromLength || *fromLength < static_cast<int>(sizeof(SOCKADDR_IN)))) return Fail(WSAEFAULT);
  int posixFlags;
  if (!TranslateFlags(flags, posixFlags)) return SOCKET_ERROR;
  // Asked before the kernel, which could still deliver queued bytes or report a plain end of
  // stream after a local shutdown.
  if (IsShut(s, kShutReceive)) return Fail(WSAESHUTDOWN);
  int fd = Fd(s);
  // A datagram larger than the buffer fills it and fails with WSAEMSGSIZE,
  // as WinSock does; only datagram sockets ask for the full length.
  int type = 0;
  socklen_t typeLength = sizeof(type);
  // MSG_TRUNC makes a datagram receive answer the full length, not the part that fitted. On a
  // Linux TCP socket the same flag throws the bytes away instead of storing them, so streams must
  // not get it.
  bool datagram = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM;
  // Starts zeroed, so a receive that reports no sender, as on a TCP stream, gives the caller zeros
  // rather than stack contents.
  sockaddr_storage address{};
  socklen_t addressLength = sizeof(address);
  ssize_t n;
  do {
    n = ::recvfrom(fd, buffer, static_cast<size_t>(length), posixFlags | (datagram ? MSG_TRUNC : 0),
                   reinterpret_cast<sockaddr*>(&address), &addressLength);
  } while (n < 0 && errno == EINTR && !IsNonBlocking(fd));
  // FailTransfer reads errno, so the receive's value is put back after AsyncReenable, which may
  // make system calls of its own.
  int saved = errno;
  detail::AsyncReenable(s, (flags & JQ_MSG_OOB) ? FD_OOB : FD_READ);
  errno = saved;
  if (n < 0) return FailTransfer(fd);
  // Zero means end of stream only here: an empty datagram and a zero-length request also give 0
  // and are ordinary successes.
  if (n == 0 && length > 0 && !datagram) {
    // A reset whose error went out with FD_CLOSE is still a reset, not an end.
    if (int reset = detail::AsyncTakeResetError(s)) return Fail(reset);
  }
  // Written before the size check, so the caller learns the sender even of a datagram that didn't
  // fit.
  if (from) FromPosix(address, from, fromLength);
  // A 1500-byte datagram read into 512 bytes gives n = 1500: the buffer holds the first 512, the
  // rest is lost and the call fails.
  if (n > length) return Fail(WSAEMSGSIZE);
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  int posixHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
  if (posixHow < 0) return Fail(WSAEINVAL);
  if (::shutdown(Fd(s), posixHow) != 0) return FailErrno();
  std::lock_guard lk(gShutLock);
  // Recorded only after the kernel agreed, and added to earlier bits: SD_RECEIVE followed by
  // SD_SEND leaves 1 | 2 = 3, the same as SD_BOTH.
  gShut[s] |= how == SD_RECEIVE ? kShutReceive : how == SD_SEND ? kShutSend : kShutReceive | kShutSend;
  return 0;
}

// Both handles refer to one open socket, so they share its non-blocking mode, and the connection
// lasts until both are closed.
SOCKET JQDuplicateSocket(SOCKET s) {
  if (!IsSocket(s)) return INVALID_SOCKET;
  int fd = ::fcntl(Fd(s), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FailErrno(), INVALID_SOCKET;
  return static_cast<SOCKET>(fd);
}

// Builds one poll list from the three sets, waits, then rewrites each set with the handles that
// are ready. The first parameter is ignored, as in WinSock. On failure the caller's sets are left
// as they were.
int select(int, JQ_fd_set* readSet, JQ_fd_set* writeSet, JQ_fd_set* exceptSet, const TIMEVAL* timeout) {
  JQ_fd_set* sets[3] = {readSet, writeSet, exceptSet};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  // Room for three full sets of different handles, the worst case, so count can't run past the
  // end.
  struct ::pollfd fds[3 * kJQFdSetSize];
  unsigned count = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    if (sets[k]->fd_count > kJQFdSetSize) return Fail(WSAEINVAL);
    for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
      int fd = Fd(sets[k]->fd_array[i]);
      if (fd < 0) return Fail(WSAENOTSOCK);
      unsigned j = 0;
      while (j < count && fds[j].fd != fd) ++j;
      // A handle in several sets shares one entry with its events joined: one in both the read and
      // write sets is polled once for POLLIN | POLLOUT.
      if (j == count) fds[count++] = {fd, 0, 0};
      fds[j].events = static_cast<short>(fds[j].events | wanted[k]);
    }
  }
  // With nothing to watch this is an error, as in WinSock, so select can't serve as a plain sleep.
  if (count == 0) return Fail(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
  using Clock = std::chrono::steady_clock;
  const bool limited = timeout != nullptr;
  // A time-out is held to a century, so that the deadline below cannot overflow the clock
  // (a huge one waits as long as one poll can, INT_MAX ms, rather than not at all); a part
  // of a millisecond counts as a whole one.
  constexpr long long kLongestMs = 100LL * 365 * 24 * 3600 * 1000;
  long long totalMs = 0;
  if (limited) {
    // Compared in seconds before multiplying, so a huge tv_sec can't overflow the product.
    const long long secondsMs =
        timeout->tv_sec > kLongestMs / 1000 ? kLongestMs : static_cast<long long>(timeout->tv_sec) * 1000;
    // For 1 s and 1500 us, secondsMs is 1000 and microsMs is 1 + 1 = 2, giving 1002 ms. Rounding
    // up keeps a short wait such as 200 us from becoming a poll that doesn't wait at all.
    const long long microsMs = timeout->tv_usec / 1000 + (timeout->tv_usec % 1000 != 0 ? 1 : 0);
    totalMs = std::min(kLongestMs, secondsMs + std::min(microsMs, kLongestMs));
  }
  // A fixed end point, so a run of signals can't stretch the wait: each new round waits just for
  // what is left. It isn't used when there is no time-out.
  const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
  int n;
  for (;;) {
    int waitMs = -1;
    if (limited) {
      // Rounded up so that the last fraction of a millisecond is still waited for; a deadline
      // already past gives 0, one last look without waiting.
      long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(left < 0 ? 0 : left > INT_MAX ? INT_MAX : left);
    }
    n = CallPoll(fds, count, waitMs);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) return FailErrno();
  for (unsigned j = 0; j < count; ++j)
    if (fds[j].revents & POLLNVAL) return Fail(WSAENOTSOCK);
  int ready = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    // Collected apart because the caller's set is still being read in the loop below.
    JQ_fd_set result;
    JQFdZero(&result);
    for (unsigned i = 0; i < sets[k]->fd_count; ++i) {
      SOCKET s = sets[k]->fd_array[i];
      int fd = Fd(s);
      short revents = 0;
      for (unsigned j = 0; j < count; ++j)
        if (fds[j].fd == fd) revents = fds[j].revents;
      bool hit = false;
      // A hang-up or an error counts as readable because a receive would then answer at once
      // instead of blocking.
      if (k == 0) hit = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (k == 1) hit = (revents & (POLLOUT | POLLERR)) != 0;
      if (k == 2) hit = (revents & (POLLPRI | POLLERR)) != 0;
      if (hit) JQFdSet(s, &result);
    }
    *sets[k] = result;
    // Counts a handle once for each set it is ready in, so one that is both readable and writable
    // adds 2.
    ready += static_cast<int>(result.fd_count);
  }
  return ready;
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument) {
  if (!argument) return Fail(WSAEFAULT);
  if (!IsSocket(s)) return SOCKET_ERROR;
  int fd = Fd(s);
  if (command == JQ_FIONREAD) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0) {
      // A listening socket has no stream to count.
      if (errno != EINVAL) return FailErrno();
      available = 0;
    }
    *argument = static_cast<unsigned long>(available < 0 ? 0 : available);
    return 0;
  }
  if (command == JQ_FIONBIO) {
    // Reads the flags and changes one bit, so other status flags on the descriptor survive.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno();
    flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return FailErrno();
    return 0;
  }
  return Fail(WSAEINVAL);
}

int getsockname(SOCKET s, SOCKADDR* address, int* length) {
  // Here the address is the whole point of the call, so null is an error, although FromPosix would
  // accept it.
  if (!address || !length) return Fail(WSAEFAULT);
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&from), &fromLength) != 0) return FailErrno();
  return FromPosix(from, address, length) ? 0 : SOCKET_ERROR;
}

int getpeername(SOCKET s, SOCKADDR* address, int* length) {
  if (!address || !length) return Fail(WSAEFAULT);
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  if (::getpeername(Fd(s), reinterpret_cast<sockaddr*>(&from), &fromLength) != 0) return FailErrno();
  return FromPosix(from, address, length) ? 0 : SOCKET_ERROR;
}

namespace {

// Tells getsockopt and setsockopt how the value is laid out on each side, so they need one branch
// per form rather than one per option.
enum class eOptionKind { kBool, kInt, kLinger, kMilliseconds, kBufferSize };

// The POSIX level, name and value form of a WinSock option; false when there
// is none.
bool MapOption(int level, int option, int& posixLevel, int& posixName, eOptionKind& kind) {
  if (level == JQ_IPPROTO_TCP) {
    if (option != JQ_TCP_NODELAY) return false;
    posixLevel = IPPROTO_TCP, posixName = TCP_NODELAY, kind = eOptionKind::kBool;
    return true;
  }
  if (level != JQ_SOL_SOCKET) return false;
  posixLevel = SOL_SOCKET;
  // The default for the switch below; options with another form override it. On false the outputs
  // may be partly set and must not be used.
  kind = eOptionKind::kBool;
  switch (option) {
    case JQ_SO_DEBUG: posixName = SO_DEBUG; return true;
    case JQ_SO_ACCEPTCONN: posixName = SO_ACCEPTCONN; return true;
    case JQ_SO_REUSEADDR: posixName = SO_REUSEADDR; return true;
    case JQ_SO_KEEPALIVE: posixName = SO_KEEPALIVE; return true;
    case JQ_SO_DONTROUTE: posixName = SO_DONTROUTE; return true;
    case JQ_SO_BROADCAST: posixName = SO_BROADCAST; return true;
    case JQ_SO_OOBINLINE: posixName = SO_OOBINLINE; return true;
    case JQ_SO_LINGER: posixName = SO_LINGER, kind = eOptionKind::kLinger; return true;
    case JQ_SO_SNDBUF: posixName = SO_SNDBUF, kind = eOptionKind::kBufferSize; return true;
    case JQ_SO_RCVBUF: posixName = SO_RCVBUF, kind = eOptionKind::kBufferSize; return true;
    case JQ_SO_SNDTIMEO: posixName = SO_SNDTIMEO, kind = eOptionKind::kMilliseconds; return true;
    case JQ_SO_RCVTIMEO: posixName = SO_RCVTIMEO, kind = eOptionKind::kMilliseconds; return true;
    case JQ_SO_ERROR: posixName = SO_ERROR, kind = eOptionKind::kInt; return true;
    case JQ_SO_TYPE: posixName = SO_TYPE, kind = eOptionKind::kInt; return true;
    default: return false;
  }
}

}  // namespace

// Asks the kernel in POSIX form and converts the answer. The option is checked before the
// pointers, so an unknown one gives WSAENOPROTOOPT even with a null value.
int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
  int posixLevel, posixName;
  eOptionKind kind;
  if (!MapOption(level, option, posixLevel, posixName, kind)) return Fail(WSAENOPROTOOPT);
  if (!value || !length) return Fail(WSAEFAULT);
  int fd = Fd(s);
  if (kind == eOptionKind::kLinger) {
    if (*length < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT);
    struct linger l{};
    socklen_t len = sizeof(l);
    if (::getsockopt(fd, posixLevel, posixName, &l, &len) != 0) return FailErrno();
    LINGER out{static_cast<std::uint16_t>(l.l_onoff ? 1 : 0),
               static_cast<std::uint16_t>(l.l_linger < 0 ? 0 : l.l_linger > 0xFFFF ? 0xFFFF : l.l_linger)};
    std::memcpy(value, &out, sizeof(out));
    *length = sizeof(LINGER);
    return 0;
  }
  if (*length < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int out = 0;
  if (kind == eOptionKind::kMilliseconds) {
    struct timeval tv{};
    socklen_t len = sizeof(tv);
    if (::getsockopt(fd, posixLevel, posixName, &tv, &len) != 0) return FailErrno();
    // A timeval of 2 s and 500000 us becomes 2500 ms. Zero means no time-out in both forms.
    long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    DWORD dw = static_cast<DWORD>(ms > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : ms);
    std::memcpy(value, &dw, sizeof(dw));
    *length = sizeof(DWORD);
    return 0;
  }
  socklen_t len = sizeof(out);
  if (::getsockopt(fd, posixLevel, posixName, &out, &len) != 0) return FailErrno();
  if (kind == eOptionKind::kBool) out = out ? 1 : 0;
  if (kind == eOptionKind::kBufferSize) out /= 2;  // the kernel reports twice what was asked for
  // The pending error is an errno and must become a WinSock one. Reading it clears it in the
  // kernel, so a second call normally answers 0.
  if (posixName == SO_ERROR) out = JQWSAErrorFromErrno(out);
  if (posixName == SO_TYPE) out = out == SOCK_STREAM ? JQ_SOCK_STREAM : out == SOCK_DGRAM ? JQ_SOCK_DGRAM : out;
  std::memcpy(value, &out, sizeof(out));
  *length = sizeof(int);
  return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
  int posixLevel, posixName;
  eOptionKind kind;
  // These three can be read but not set, so they are refused here even though MapOption knows
  // them.
  if (!MapOption(level, option, posixLevel, posixName, kind) || option == JQ_SO_ACCEPTCONN ||
      (level == JQ_SOL_SOCKET && (option == JQ_SO_ERROR || option == JQ_SO_TYPE)))
    return Fail(WSAENOPROTOOPT);
  if (!value) return Fail(WSAEFAULT);
  int fd = Fd(s);
  int result;
  if (kind == eOptionKind::kLinger) {
    if (length < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT);
    LINGER in;
    std::memcpy(&in, value, sizeof(in));
    // The linger time is in whole seconds on both sides, so it carries over unscaled.
    struct linger l{in.l_onoff ? 1 : 0, in.l_linger};
    result = ::setsockopt(fd, posixLevel, posixName, &l, sizeof(l));
  } else if (kind == eOptionKind::kMilliseconds) {
    if (length < static_cast<int>(sizeof(DWORD))) return Fail(WSAEFAULT);
    DWORD ms;
    std::memcpy(&ms, value, sizeof(ms));
    // 1500 ms becomes 1 s and 500 * 1000 = 500000 us; the remainder keeps tv_usec below one
    // million, as the kernel requires.
    struct timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    result = ::setsockopt(fd, posixLevel, posixName, &tv, sizeof(tv));
  } else {
    int in = 0;
    if (length >= static_cast<int>(sizeof(int))) {
      std::memcpy(&in, value, sizeof(in));
    } else if (length >= 1 && kind == eOptionKind::kBool) {
      in = value[0] != 0;  // WinSock takes a one-byte BOOL too
    } else {
      return Fail(WSAEFAULT);
    }
    if (kind == eOptionKind::kBool) in = in ? 1 : 0;
    // A buffer size goes in as asked and the kernel doubles it: 8192 is stored as 16384, and
    // getsockopt halves it back to 8192, provided the system limits allow that size.
    result = ::setsockopt(fd, posixLevel, posixName, &in, sizeof(in));
  }
  if (result != 0) return FailErrno();
  return 0;
}

std::uint32_t inet_addr(const char* text) {
  if (!text) return JQ_INADDR_NONE;
  // The C library stops at the first blank and takes whatever follows it
  // ("1.2.3.4 junk" would be 1.2.3.4); a text with blanks is no address.
  if (std::strpbrk(text, " \t\n\v\f\r")) return JQ_INADDR_NONE;
  // Short forms follow the C library: "10.1" means 10.0.0.1. The result is in network byte order.
  return ::inet_addr(text);
}

const char* inet_ntoa(IN_ADDR address) {
  // Room for 15 characters and the terminator. The next call on the same thread overwrites it, so
  // two results can't be used in one expression without copying the first.
  thread_local char buffer[16];
  // Read byte by byte in memory order, which is network order, so it works whatever the machine's
  // byte order: 7F 00 00 01 prints as 127.0.0.1.
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buffer;
}

int gethostname(char* name, int length) {
  if (!detail::WinSockStarted()) return Fail(WSANOTINITIALISED);
  if (!name || length <= 0) return Fail(WSAEFAULT);
  char buffer[HOST_NAME_MAX + 1];
  if (::gethostname(buffer, sizeof(buffer)) != 0) return FailErrno();
  // POSIX doesn't promise a terminator when the name is cut off, and the strlen below needs one.
  buffer[HOST_NAME_MAX] = 0;
  size_t needed = std::strlen(buffer) + 1;
  // The terminator counts: a four-letter name needs 5 bytes. A buffer that is too small is left
  // untouched instead of getting a cut-off name.
  if (needed > static_cast<size_t>(length)) return Fail(WSAEFAULT);
  std::memcpy(name, buffer, needed);
  return 0;
}

// Resolves a name to one IPv4 address in network byte order; *address is written by the lookup
// below only on success. The resolver may block for as long as its own time-outs last.
int JQGetHostAddress(const char* name, std::uint32_t* address) {
  if (!detail::WinSockStarted()) return Fail(WSANOTINITIALISED);
  if (!name || !address) return Fail(WSAEFAULT);
  if (auto hook = gLookupHook.load()) {
    int error = hook(name, address);
    return error ? Fail(error) : 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type stops the resolver from listing each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) {
    switch (rc) {
      case EAI_AGAIN: return Fail(WSATRY_AGAIN);
      case EAI_FAIL:
      case EAI_MEMORY:
      case EAI_SYSTEM: return Fail(WSANO_RECOVERY);
#ifdef EAI_NODATA
      case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
      case EAI_ADDRFAMILY:
#endif
        return Fail(WSANO_DATA);
      default: return Fail(WSAHOST_NOT_FOUND);
    }
  }
  // Records the error up front, so a list with no usable IPv4 entry fails with it; the first
  // usable entry turns the result into 0.
  int result = Fail(WSANO_DATA);
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

// Null, or a null member, restores the real call. The hooks are stored one after another, so a
// call running in another thread meanwhile may see a mix of old and new.
void JQSetSocketCallsForTest(const sJQSocketCalls* calls) {
  gConnectHook.store(calls ? calls->connect : nullptr);
  gPollHook.store(calls ? calls->poll : nullptr);
  gLookupHook.store(calls ? calls->lookup : nullptr);
}

}  // namespace nJQWin
