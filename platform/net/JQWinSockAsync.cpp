// WSAAsyncSelect: one poll thread watches every registered socket and posts
// the socket's message to its window through platform/win's queues.
//
// Each registration keeps the events that are still "armed": an event is
// posted once and then waits for the call that re-enables it (recv for
// FD_READ, accept for FD_ACCEPT, a send that would block for FD_WRITE, a
// connect for FD_CONNECT). A socket whose poll result posts nothing (a hang-up
// with unread data nobody asks for) is parked until one of its calls changes
// its state, so the thread never spins. Every change bumps a generation and
// wakes the thread; results of a poll that started before a change are thrown
// away, so nothing is ever posted for a handle that has been closed.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/JQWinSockInternal.h"

namespace nJQWin {

using detail::Fd;

namespace {

struct sRegistration {
  HWND window{};
  UINT message = 0;
  long mask = 0;
  long armed = 0;
  bool connecting = false;
  bool parked = false;
  // A stream socket has a connection (its reads, writes and close mean
  // something); datagram sockets count as having one.
  bool established = true;
};

struct sAsyncState {
  std::mutex lock;
  std::unordered_map<SOCKET, sRegistration> registrations;
  // Reset errors taken from sockets to post with FD_CLOSE (reading SO_ERROR
  // clears the kernel's copy); each socket's next receive reports its own.
  std::unordered_map<SOCKET, int> resetErrors;
  std::atomic<size_t> count{0};  // registrations.size(), read without the lock
  std::thread thread;
  int wakeFd = -1;
  bool stop = false;
  unsigned long long generation = 0;
};

// Never destroyed: the poll thread may still read it while the program's
// static objects go (it is stopped and joined by the guard below first).
sAsyncState& State() {
  static sAsyncState* state = new sAsyncState;
  return *state;
}

void WakeLocked(sAsyncState& st) {
  ++st.generation;
  if (st.wakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(st.wakeFd, &one, sizeof(one));
    (void)ignored;
  }
}


int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err ? JQWSAErrorFromErrno(err) : 0;
}

bool IsListening(int fd) {
  int on = 0;
  socklen_t len = sizeof(on);
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

bool IsStream(int fd) {
  int type = 0;
  socklen_t len = sizeof(type);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

int Unread(int fd) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) return 0;
  return available;
}

short InterestOf(const sRegistration& r) {
  if (r.parked) return 0;
  // Unconnected (possibly listening): only incoming connections count; the
  // hang-up such a socket reports is not a close.
  if (!r.established && !r.connecting) return (r.armed & FD_ACCEPT) ? POLLIN : 0;
  short events = 0;
  if (r.armed & (FD_READ | FD_ACCEPT)) events |= POLLIN;
  if (r.armed & FD_OOB) events |= POLLPRI;
  if ((r.armed & FD_WRITE) || r.connecting) events |= POLLOUT;
  if (r.armed & FD_CLOSE) events |= POLLRDHUP;
  return events;
}

void Post(SOCKET s, const sRegistration& r, long event, int error) {
  PostMessageA(r.window, r.message, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(static_cast<int>(event), error));
}

// Turns one poll result into the events it stands for (under the lock).
void Deliver(SOCKET s, sRegistration& r, short revents) {
  const int fd = Fd(s);
  bool posted = false;
  if (r.connecting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
    r.connecting = false;
    int error = SocketError(fd);
    if (r.armed & FD_CONNECT) {
      Post(s, r, FD_CONNECT, error);
      r.armed &= ~FD_CONNECT;
    }
    if (error == 0) {
      r.established = true;
      r.armed |= r.mask & FD_WRITE;
    }
    posted = true;
  }
  if (!r.established) {
    if ((revents & POLLIN) && (r.armed & FD_ACCEPT) && IsListening(fd)) {
      Post(s, r, FD_ACCEPT, 0);
      r.armed &= ~FD_ACCEPT;
      posted = true;
    }
    if (!posted) r.parked = true;
    return;
  }
  if (revents & POLLIN) {
    if (IsListening(fd)) {
      if (r.armed & FD_ACCEPT) {
        Post(s, r, FD_ACCEPT, 0);
        r.armed &= ~FD_ACCEPT;
        posted = true;
      }
    } else if ((r.armed & FD_READ) && (Unread(fd) > 0 || !IsStream(fd))) {
      // A stream's end reads as nothing (that is FD_CLOSE's); a datagram
      // socket is readable only with a datagram waiting, an empty one too.
      Post(s, r, FD_READ, 0);
      r.armed &= ~FD_READ;
      posted = true;
    }
  } else if ((revents & POLLERR) && (r.armed & FD_READ) && !IsStream(fd)) {
    // A datagram socket's error (an unreachable port) is what its next
    // receive reports: announced as a read, so that the receive comes.
    Post(s, r, FD_READ, 0);
    r.armed &= ~FD_READ;
    posted = true;
  }
  if ((revents & POLLPRI) && (r.armed & FD_OOB)) {
    Post(s, r, FD_OOB, 0);
    r.armed &= ~FD_OOB;
    posted = true;
  }
  if ((revents & POLLOUT) && !r.connecting && (r.armed & FD_WRITE)) {
    Post(s, r, FD_WRITE, 0);
    r.armed &= ~FD_WRITE;
    posted = true;
  }
  // Only a connection closes: a datagram socket's error stays for its next
  // receive to report (above).
  if ((r.armed & FD_CLOSE) && (revents & (POLLRDHUP | POLLHUP | POLLERR)) && IsStream(fd)) {
    if (revents & POLLERR) {
      int error = SocketError(fd);
      if (error) State().resetErrors[s] = error;
      Post(s, r, FD_CLOSE, error ? error : WSAECONNRESET);
      r.armed &= ~FD_CLOSE;
      posted = true;
    } else if (Unread(fd) == 0) {
      Post(s, r, FD_CLOSE, 0);
      r.armed &= ~FD_CLOSE;
      posted = true;
    }
  }
  // A peer's close can show as readable a moment before it shows as a
  // hang-up (the stream's end is counted before the socket is marked shut
  // down). With nothing to read, a peek tells: the end posts the close now;
  // anything else is that moment, and the socket stays watched rather than
  // parked (parked, it would never report the close).
  if (!posted && (r.armed & FD_CLOSE) && (revents & POLLIN) && !(revents & (POLLRDHUP | POLLHUP | POLLERR)) &&
      IsStream(fd) && Unread(fd) == 0) {
    char byte;
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) return;
    Post(s, r, FD_CLOSE, 0);
    r.armed &= ~FD_CLOSE;
    posted = true;
  }
  if (!posted) r.parked = true;
}

void PollThread() {
  sAsyncState& st = State();
  std::vector<struct ::pollfd> fds;
  std::vector<SOCKET> sockets;
  for (;;) {
    unsigned long long generation;
    {
      std::lock_guard lk(st.lock);
      if (st.stop) return;
      fds.assign(1, {st.wakeFd, POLLIN, 0});
      sockets.assign(1, INVALID_SOCKET);
      for (auto& [s, r] : st.registrations) {
        short events = InterestOf(r);
        if (!events || Fd(s) < 0) continue;
        fds.push_back({Fd(s), events, 0});
        sockets.push_back(s);
      }
      generation = st.generation;
    }
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) {
      // Nothing sensible is left to wait for; try again after a pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::lock_guard lk(st.lock);
    if (st.stop) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      ssize_t ignored = ::read(st.wakeFd, &value, sizeof(value));
      (void)ignored;
    }
    if (n <= 0 || generation != st.generation) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = st.registrations.find(sockets[i]);
      if (it != st.registrations.end()) Deliver(sockets[i], it->second, fds[i].revents);
    }
  }
}

// Whether a socket has a connection: datagram sockets always, stream
// sockets when they have a peer.
bool HasConnection(int fd) {
  int type = 0;
  socklen_t len = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type != SOCK_STREAM) return true;
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof(peer);
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

// Starts the thread when it does not run (under the lock).
bool EnsureThreadLocked(sAsyncState& st) {
  if (st.wakeFd < 0) {
    st.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (st.wakeFd < 0) return false;
  }
  if (!st.thread.joinable()) {
    st.stop = false;
    try {
      st.thread = std::thread(PollThread);
    } catch (...) {
      return false;
    }
  }
  return true;
}

// Stops and joins the poll thread when the program ends.
struct sExitGuard {
  ~sExitGuard() { detail::AsyncShutdown(); }
} gExitGuard;

template <class tChange>
void Change(SOCKET s, tChange change) {
  sAsyncState& st = State();
  if (st.count.load() == 0) return;  // blocking use: nothing registered
  std::lock_guard lk(st.lock);
  auto it = st.registrations.find(s);
  if (it == st.registrations.end()) return;
  if (change(it->second)) {
    it->second.parked = false;
    WakeLocked(st);
  }
}

}  // namespace

namespace detail {

void AsyncReenable(SOCKET s, long events) {
  Change(s, [events](sRegistration& r) {
    long add = events & r.mask & ~r.armed;
    r.armed |= add;
    return add != 0 || r.parked;
  });
}

void AsyncConnectStarted(SOCKET s) {
  Change(s, [](sRegistration& r) {
    r.connecting = true;
    r.armed |= r.mask & FD_CONNECT;
    return true;
  });
}

void AsyncAccepted(SOCKET listening, SOCKET accepted) {
  sAsyncState& st = State();
  if (st.count.load() == 0) return;
  std::lock_guard lk(st.lock);
  auto it = st.registrations.find(listening);
  if (it == st.registrations.end()) return;
  // The accepted socket takes over the listening socket's registration.
  int fd = Fd(accepted);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sRegistration r;
  r.window = it->second.window;
  r.message = it->second.message;
  r.mask = it->second.mask;
  r.armed = r.mask & ~(FD_CONNECT | FD_ACCEPT);
  r.established = true;
  st.registrations[accepted] = r;
  st.count.store(st.registrations.size());
  WakeLocked(st);
}

void AsyncForget(SOCKET s) {
  sAsyncState& st = State();
  std::lock_guard lk(st.lock);
  st.resetErrors.erase(s);  // never reported for a later socket with the same number
  if (st.registrations.erase(s)) {
    st.count.store(st.registrations.size());
    WakeLocked(st);
  }
}

int AsyncTakeResetError(SOCKET s) {
  sAsyncState& st = State();
  std::lock_guard lk(st.lock);
  auto it = st.resetErrors.find(s);
  if (it == st.resetErrors.end()) return 0;
  int error = it->second;
  st.resetErrors.erase(it);
  return error;
}

void AsyncShutdown() {
  sAsyncState& st = State();
  std::thread thread;
  {
    std::lock_guard lk(st.lock);
    st.registrations.clear();
    st.resetErrors.clear();
    st.count.store(0);
    st.stop = true;
    WakeLocked(st);
    thread = std::move(st.thread);
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace detail

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long mask) {
  if (!detail::WinSockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  struct stat info;
  int fd = Fd(s);
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  if ((mask & ~(FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)) || (mask && !IsWindow(window))) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    WSASetLastError(JQWSAErrorFromErrno(errno));
    return SOCKET_ERROR;
  }
  sAsyncState& st = State();
  std::lock_guard lk(st.lock);
  if (mask == 0) {
    st.registrations.erase(s);
  } else {
    if (!EnsureThreadLocked(st)) {
      WSASetLastError(WSAENOBUFS);
      return SOCKET_ERROR;
    }
    sRegistration r;
    r.window = window;
    r.message = message;
    r.mask = mask;
    auto old = st.registrations.find(s);
    r.connecting = old != st.registrations.end() && old->second.connecting;
    r.established = HasConnection(fd);
    r.armed = mask & ~FD_CONNECT;
    if (r.connecting) r.armed |= mask & FD_CONNECT;
    st.registrations[s] = r;
  }
  st.count.store(st.registrations.size());
  WakeLocked(st);
  return 0;
}

}  // namespace nJQWin
