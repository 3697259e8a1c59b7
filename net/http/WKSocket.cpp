/*
 * Wraps Winsock handles in reference-counted socket objects: a common base for options, waits,
 * events and lifetime, with a stream and a datagram class on top. A handle comes from Create or is
 * handed over through Adopt, and failures leave their Winsock code in the object's stored error.
 * In blocking use, calls go straight to Winsock, while SelectEvents routes notices through a
 * hidden window to OnSocketEvent, which updates the socket's state and then tells the listener.
 * Transfers report "would block" as success with a count of 0, so callers must look at the count
 * as well as the result. The last Release stops the socket before deleting it.
 */
#include "net/http/WKSocket.h"

#include <atomic>

#include "platform/win/JQWinCursor.h"

using namespace nJQWin;

namespace {

// The process-wide datagram limit of the datagram interface.
std::atomic<uint32> gDatagramLimit{512};

// A select time-out for a millisecond count; null for kWKWaitForever.
const TIMEVAL* ToTimeout(uint32 milliseconds, TIMEVAL& storage) {
  // The result points into the caller's storage, which must outlive the select call. 2500 ms
  // becomes 2 s and 500000 µs; 0 ms becomes a zero time-out, which makes select poll and return at
  // once.
  if (milliseconds == kWKWaitForever) return nullptr;
  storage.tv_sec = static_cast<long>(milliseconds / 1000);
  storage.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  return &storage;
}

}  // namespace

// ---- cWKSocket ----------------------------------------------------------

cWKSocket::cWKSocket(sint32 type, sint32 protocol) : mnType(type), mnProtocol(protocol) {}

// DestroyMessageWindow also frees and nulls mpWindow, so the window can no longer reach this
// object through its user data.
cWKSocket::~cWKSocket() {
  DestroyMessageWindow();
  delete mpWindow;
}

// A match hands out a reference the caller must release. An unknown id leaves *out untouched. The
// derived classes test their own id first and fall back to this one.
bool cWKSocket::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQSocket) {
    *out = static_cast<cWKSocket*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cWKSocket::AddRef() { return mnRefCount.fetch_add(1) + 1; }

// The count is lowered by compare-and-swap only while it is above 1; a lost race reloads current
// and tries again. From 2 it returns 1; from 1 the loop is skipped and the object destroys itself,
// so the caller must not touch it after a result of 0.
uint32 cWKSocket::Release() {
  uint32 current = mnRefCount.load();
  while (current > 1) {
    if (mnRefCount.compare_exchange_weak(current, current - 1)) return current - 1;
  }
  mnRefCount.store(0);
  Destroy();
  return 0;
}

bool cWKSocket::Start() {
  mbStarted = true;
  return true;
}

// The flag is cleared first, so a repeated Stop, such as the one from Destroy after an explicit
// Stop, does nothing. With mbKeepHandle set the handle stays open for whoever else uses it. A
// failed close shows in the stored error, not in the result.
bool cWKSocket::Stop() {
  if (mbStarted) {
    mbStarted = false;
    if (mhSocket != INVALID_SOCKET && !mbKeepHandle) Close();
    DestroyMessageWindow();
    mpListener.Clear();
  }
  return true;
}

// Stop runs ahead of delete, while the derived object is still whole, so an override such as the
// secure socket's takes part. Called from the base destructor, it would reach this class's version
// instead.
void cWKSocket::Destroy() {
  Stop();
  delete this;
}

// Call this straight after the failing Winsock call, since a later call may replace the thread's
// last error. The constant false lets callers store and fail in one return statement.
bool cWKSocket::StoreLastError() {
  mError.Set(WSAGetLastError());
  return false;
}

bool cWKSocket::Close() {
  if (mhSocket == INVALID_SOCKET) return true;
  SOCKET handle = mhSocket;
  // The member is reset before the system call, so the object counts as closed even when
  // closesocket fails, and a second Close returns true without touching a number that may have
  // been reused.
  mhSocket = INVALID_SOCKET;
  mbBound = false;
  // Closing the handle ends its event selection. The window goes with it, and
  // so do the notices of the closed handle still queued for it: the system
  // hands the same number to the next handle at once, so a late notice would
  // pass for one of the next connection. A new selection makes a new window,
  // and until then the socket is in blocking use (timed connects keep their
  // limit).
  mnEventMask = 0;
  DestroyMessageWindow();
  if (closesocket(handle) != 0) return StoreLastError();
  return true;
}

// Depends on the caller having just stored the error of the failed wait, because that code decides
// between forgetting and closing.
void cWKSocket::LetGoOfHandle() {
  // A handle that names no socket any more is only forgotten (its number may
  // be another socket's by now). A wait that failed on a socket that is still
  // there (out of memory, say) closes it: forgotten, it would stay open for
  // good.
  if (mError.GetCode() == WSAENOTSOCK) {
    mhSocket = INVALID_SOCKET;
    mbBound = false;
    return;
  }
  // Closing can store an error of its own, so the reason for the failed wait is kept aside and put
  // back. The qualified call bypasses derived versions of Close; a caller with more state, such as
  // IsConnected, resets that itself.
  const cWKSocketError error = mError;
  cWKSocket::Close();
  mError = error;
}

bool cWKSocket::Shutdown(sint32 how) {
  if (mhSocket == INVALID_SOCKET) return true;
  if (shutdown(mhSocket, how) != 0) return StoreLastError();
  return true;
}

bool cWKSocket::Create() {
  // Refuses to replace an open handle, which would otherwise be lost without being closed. No
  // error is stored in this case.
  if (mhSocket != INVALID_SOCKET) return false;
  SOCKET handle = socket(mnFamily, mnType, mnProtocol);
  if (handle == INVALID_SOCKET) return StoreLastError();
  mhSocket = handle;
  return true;
}

bool cWKSocket::Bind() {
  if (bind(mhSocket, mLocal.AsSockAddr(), cWKSocketAddress::kLength) != 0) return StoreLastError();
  mbBound = true;
  return true;
}

// The address stays in mLocal even when the bind fails, so a later Bind without arguments tries
// the same one.
bool cWKSocket::Bind(const cWKSocketAddress& address) {
  mLocal = address;
  return Bind();
}

// Create reads these values, so a change affects the next handle and not one that is already open.
void cWKSocket::SetProtocolInfo(sint32 family, sint32 type, sint32 protocol) {
  mnFamily = family;
  mnType = type;
  mnProtocol = protocol;
}

// Asks about the handle passed in, which need not be this socket's own; a failure is still stored
// in this object.
bool cWKSocket::GetLocalName(cWKSocketAddress& out, SOCKET handle) {
  int length = cWKSocketAddress::kLength;
  if (getsockname(handle, out.AsSockAddr(), &length) != 0) return StoreLastError();
  return true;
}

bool cWKSocket::GetPeerName(cWKSocketAddress& out, SOCKET handle) {
  int length = cWKSocketAddress::kLength;
  if (getpeername(handle, out.AsSockAddr(), &length) != 0) return StoreLastError();
  return true;
}

void cWKSocket::SetEventListener(cIJQMessageListener* listener) { mpListener = listener; }

// WSAAsyncSelect needs a window even to cancel a selection, so a mask of 0 may create one and then
// destroys it. A non-zero mask makes the socket non-blocking, and ConnectStored then skips its
// timed path.
bool cWKSocket::SelectEvents(uint32 mask) {
  if (!mpWindow && !CreateMessageWindow()) return false;
  const uint32 previous = mnEventMask;
  mnEventMask = mask;
  int result = WSAAsyncSelect(mhSocket, *mpWindow, kWKSocketWindowMessage, static_cast<long>(mask));
  if (mask == 0) DestroyMessageWindow();
  if (result != 0) {
    // A refused selection changes nothing: the earlier one (or blocking use,
    // whose timed connects keep their limit) still holds.
    mnEventMask = previous;
    return StoreLastError();
  }
  return true;
}

// With 0 milliseconds the count is asked for at once, without a wait. On a stream, a successful
// wait followed by a count of 0 can mean the peer has closed, as the end of the stream also counts
// as readable.
bool cWKSocket::BytesAvailable(uint32* count, uint32 milliseconds) {
  if (!count) return false;
  *count = 0;
  if (milliseconds != 0) {
    // Nothing readable in the time is a count of 0; a wait that failed is a
    // failure (its error stored), not an empty socket.
    const sint32 ready = Wait(1, milliseconds);
    if (ready < 0) return false;
    if (ready == 0) return true;
  }
  unsigned long available = 0;
  if (ioctlsocket(mhSocket, JQ_FIONREAD, &available) != 0) return StoreLastError();
  *count = static_cast<uint32>(available);
  return true;
}

// False covers both a time-out and a failed wait; call Wait to tell 0 from -4.
bool cWKSocket::WaitReadable(uint32 milliseconds) { return Wait(1, milliseconds) > 0; }

bool cWKSocket::WaitWritable(uint32 milliseconds) { return Wait(2, milliseconds) > 0; }

// The flags and the result use the same bits: 1 for reading, 2 for writing. Asked with 3 on a
// socket that can be written but has no data, it returns 2. A time-out gives 0 and a failure -4,
// after which the handle may be gone.
sint32 cWKSocket::Wait(uint32 flags, uint32 milliseconds) {
  JQ_fd_set readSet, writeSet;
  JQFdZero(&readSet);
  JQFdZero(&writeSet);
  if (flags & 1) JQFdSet(mhSocket, &readSet);
  if (flags & 2) JQFdSet(mhSocket, &writeSet);
  TIMEVAL storage;
  int n = select(0, (flags & 1) ? &readSet : nullptr, (flags & 2) ? &writeSet : nullptr, nullptr,
                 ToTimeout(milliseconds, storage));
  if (n < 0) {
    StoreLastError();
    // A wait for nothing fails without having looked at the handle, which
    // stays; any other failure lets the handle go.
    if (flags & 3) LetGoOfHandle();
    return -4;
  }
  sint32 result = 0;
  // A set that was not asked for is still empty from JQFdZero, so testing both here cannot report
  // an unrequested bit.
  if (n > 0 && JQFdIsSet(mhSocket, &readSet)) result |= 1;
  if (n > 0 && JQFdIsSet(mhSocket, &writeSet)) result |= 2;
  return result;
}

bool cWKSocket::GetOption(int level, int option, void* value, int length) {
  int size = length;
  if (getsockopt(mhSocket, level, option, static_cast<char*>(value), &size) != 0) return StoreLastError();
  return true;
}

bool cWKSocket::SetOption(int level, int option, const void* value, int length) {
  if (setsockopt(mhSocket, level, option, static_cast<const char*>(value), length) != 0) return StoreLastError();
  return true;
}

// Winsock keeps these switches as an int, so the value goes through one and any non-zero counts as
// on. On failure out keeps its old value.
bool cWKSocket::GetBoolOption(int option, bool& out) {
  int value = 0;
  if (!GetOption(JQ_SOL_SOCKET, option, &value, sizeof(value))) return false;
  out = value != 0;
  return true;
}

bool cWKSocket::SetBoolOption(int option, bool on) {
  int value = on ? 1 : 0;
  return SetOption(JQ_SOL_SOCKET, option, &value, sizeof(value));
}

bool cWKSocket::GetBroadcast(bool& out) { return GetBoolOption(JQ_SO_BROADCAST, out); }
bool cWKSocket::GetDebug(bool& out) { return GetBoolOption(JQ_SO_DEBUG, out); }
bool cWKSocket::GetLinger(bool& on, uint32& seconds) {
  LINGER value{};
  if (!GetOption(JQ_SOL_SOCKET, JQ_SO_LINGER, &value, sizeof(value))) return false;
  on = value.l_onoff != 0;
  seconds = value.l_linger;
  return true;
}
// The system option says "don't route", the opposite of what is reported here, so the value is
// inverted; SetRouting inverts it back.
bool cWKSocket::GetRouting(bool& out) {
  bool dontRoute = false;
  if (!GetBoolOption(JQ_SO_DONTROUTE, dontRoute)) return false;
  out = !dontRoute;
  return true;
}
bool cWKSocket::GetKeepAlive(bool& out) { return GetBoolOption(JQ_SO_KEEPALIVE, out); }
bool cWKSocket::GetOutOfBandInline(bool& out) { return GetBoolOption(JQ_SO_OOBINLINE, out); }
bool cWKSocket::GetReceiveBufferSize(uint32& out) {
  return GetOption(JQ_SOL_SOCKET, JQ_SO_RCVBUF, &out, sizeof(out));
}
bool cWKSocket::GetSendBufferSize(uint32& out) { return GetOption(JQ_SOL_SOCKET, JQ_SO_SNDBUF, &out, sizeof(out)); }
bool cWKSocket::GetReuseAddress(bool& out) { return GetBoolOption(JQ_SO_REUSEADDR, out); }
bool cWKSocket::GetSendTimeout(uint32& milliseconds) {
  return GetOption(JQ_SOL_SOCKET, JQ_SO_SNDTIMEO, &milliseconds, sizeof(milliseconds));
}
bool cWKSocket::GetReceiveTimeout(uint32& milliseconds) {
  return GetOption(JQ_SOL_SOCKET, JQ_SO_RCVTIMEO, &milliseconds, sizeof(milliseconds));
}

bool cWKSocket::SetBroadcast(bool on) { return SetBoolOption(JQ_SO_BROADCAST, on); }
bool cWKSocket::SetDebug(bool on) { return SetBoolOption(JQ_SO_DEBUG, on); }
bool cWKSocket::SetLinger(bool on, uint32 seconds) {
  // The field has 16 bits, so longer times are capped: 70000 seconds becomes 65535, where a plain
  // cast would wrap to 4464.
  LINGER value{static_cast<uint16>(on ? 1 : 0), static_cast<uint16>(seconds > 0xFFFF ? 0xFFFF : seconds)};
  return SetOption(JQ_SOL_SOCKET, JQ_SO_LINGER, &value, sizeof(value));
}
bool cWKSocket::SetRouting(bool on) { return SetBoolOption(JQ_SO_DONTROUTE, !on); }
bool cWKSocket::SetKeepAlive(bool on) { return SetBoolOption(JQ_SO_KEEPALIVE, on); }
bool cWKSocket::SetOutOfBandInline(bool on) { return SetBoolOption(JQ_SO_OOBINLINE, on); }
bool cWKSocket::SetReceiveBufferSize(uint32 bytes) {
  return SetOption(JQ_SOL_SOCKET, JQ_SO_RCVBUF, &bytes, sizeof(bytes));
}
bool cWKSocket::SetSendBufferSize(uint32 bytes) { return SetOption(JQ_SOL_SOCKET, JQ_SO_SNDBUF, &bytes, sizeof(bytes)); }
bool cWKSocket::SetReuseAddress(bool on) { return SetBoolOption(JQ_SO_REUSEADDR, on); }
bool cWKSocket::SetSendTimeout(uint32 milliseconds) {
  return SetOption(JQ_SOL_SOCKET, JQ_SO_SNDTIMEO, &milliseconds, sizeof(milliseconds));
}
bool cWKSocket::SetReceiveTimeout(uint32 milliseconds) {
  return SetOption(JQ_SOL_SOCKET, JQ_SO_RCVTIMEO, &milliseconds, sizeof(milliseconds));
}

// Builds a message carrying this socket and an error mark of 0 or 1; the full error code is in
// mError. Runs on the thread that dispatches the window's messages.
bool cWKSocket::OnSocketEvent(SOCKET handle, uint32 event, uint32 error) {
  if (error != 0) mError.Set(static_cast<sint32>(error));
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  message->SetData0(reinterpret_cast<JQMessageWord>(this));
  message->SetData1(error != 0 ? 1 : 0);
  // A notice for a handle other than the current one is not passed on to the state or the
  // listener.
  if (handle != mhSocket) return false;
  switch (event) {
    case FD_READ: message->SetType(kMsgSocketRead); break;
    case FD_WRITE: message->SetType(kMsgSocketWrite); break;
    case FD_OOB: message->SetType(kMsgSocketOutOfBand); break;
    case FD_ACCEPT: message->SetType(kMsgSocketAccept); break;
    case FD_CONNECT: message->SetType(kMsgSocketConnect); break;
    case FD_CLOSE: message->SetType(kMsgSocketClose); break;
    default: break;
  }
  // The socket updates its own state first, so a listener that asks for it during DoMessage sees
  // the state after the event.
  HandleEvent(message);
  // Works from a local pointer, so replacing or clearing mpListener from inside DoMessage does not
  // change the one in use here.
  cJQRefPtr<cIJQMessageListener> listener(mpListener.get());
  if (listener) listener->DoMessage(message);
  return true;
}

void cWKSocket::HandleEvent(cIJQMessage*) {}

// ---- the message window -------------------------------------------------

namespace {

// wParam is the handle, the low word of lParam the event and the high word the error: 0x274D0010
// is event 0x10, FD_CONNECT, with error 10061, connection refused. The user data is null before
// CreateMessageWindow sets it and after DestroyMessageWindow clears it; notices are then dropped.
LRESULT SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWKSocketWindowMessage) {
    auto* socket = reinterpret_cast<cWKSocket*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (socket) socket->OnSocketEvent(static_cast<SOCKET>(wParam), LOWORD(static_cast<UINT_PTR>(lParam)),
                                      HIWORD(static_cast<UINT_PTR>(lParam)));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the window class once per process (a class that exists already
// is the one registered before).
bool RegisterSocketWindowClass() {
  WNDCLASSA wc{};
  wc.style = 0;
  wc.lpfnWndProc = SocketWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kWKSocketWindowClass;
  if (RegisterClassA(&wc) != 0) return true;
  return GetLastError() == 1410;  // ERROR_CLASS_ALREADY_EXISTS
}

}  // namespace

// The window belongs to the calling thread, so that thread must run a message loop for notices to
// arrive. An existing window is kept.
bool cWKSocket::CreateMessageWindow() {
  if (mpWindow) return true;
  if (!RegisterSocketWindowClass()) return false;
  HWND window = CreateWindowExA(0, kWKSocketWindowClass, "SocketWindow", 0, 0, 0, 16, 16, nullptr, nullptr, nullptr,
                                nullptr);
  if (!window) return false;
  // A plain pointer without a reference: DestroyMessageWindow must clear it before the object goes
  // away.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  mpWindow = new HWND(window);
  return true;
}

void cWKSocket::DestroyMessageWindow() {
  if (!mpWindow) return;
  HWND window = *mpWindow;
  delete mpWindow;
  mpWindow = nullptr;
  // Messages still queued for the window find no socket any more.
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  // Only the window's own thread may destroy it; from another one it is asked
  // to close itself.
  if (!DestroyWindow(window)) PostMessageA(window, WM_CLOSE, 0, 0);
}

// ---- cWKTCPSocket -------------------------------------------------------

cWKTCPSocket::cWKTCPSocket() : cWKSocket(JQ_SOCK_STREAM, 0) {}

// The cast picks the stream interface's part of the object; callers use *out as that interface,
// and its address can differ from the cWKSocket part returned for the base ids.
bool cWKTCPSocket::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQStreamSocket) {
    *out = static_cast<cIJQStreamSocket*>(this);
    AddRef();
    return true;
  }
  return cWKSocket::QueryInterface(iid, out);
}

// A zero-time select tests whether the handle is still usable. True does not prove the peer is
// there: a close by the peer makes the socket readable, which is not looked at here.
bool cWKTCPSocket::IsConnected() {
  if (mhSocket == INVALID_SOCKET) return false;
  JQ_fd_set readSet;
  JQFdZero(&readSet);
  JQFdSet(mhSocket, &readSet);
  TIMEVAL zero{0, 0};
  if (select(0, &readSet, nullptr, nullptr, &zero) < 0) {
    StoreLastError();
    LetGoOfHandle();
    mnState = kWKTCPClosed;
    return false;
  }
  return true;
}

bool cWKTCPSocket::Close() {
  mnState = kWKTCPClosed;
  return cWKSocket::Close();
}

bool cWKTCPSocket::Shutdown(sint32 how) {
  mnState = kWKTCPShutDown;
  return cWKSocket::Shutdown(how);
}

// Winsock refuses to listen on an unbound socket, so Bind comes first.
bool cWKTCPSocket::Listen(sint32 backlog) {
  if (listen(mhSocket, backlog) != 0) return StoreLastError();
  mnState = kWKTCPListening;
  return true;
}

// Goes through ConnectStored, so the secure socket's override adds its handshake to this call too.
// The address stays in mPeer for later attempts.
bool cWKTCPSocket::Connect(const cWKSocketAddress& address, bool* connected, uint32 milliseconds) {
  mPeer = address;
  return ConnectStored(connected, milliseconds);
}

// True means connected or still under way; *connected tells which. The time limit applies when it
// is non-zero and no events are selected; otherwise connect runs in the socket's current mode.
bool cWKTCPSocket::ConnectStored(bool* connected, uint32 milliseconds) {
  bool made = false;
  if (connected) *connected = false;
  if (milliseconds != 0 && mnEventMask == 0) {
    // Blocking use with a time limit: the connect runs non-blocking on this
    // thread and is waited for, so no other thread ever closes the handle
    // while connect still uses it.
    unsigned long on = 1, off = 0;
    if (ioctlsocket(mhSocket, JQ_FIONBIO, &on) != 0) return StoreLastError();
    if (connect(mhSocket, mPeer.AsSockAddr(), cWKSocketAddress::kLength) == 0) {
      made = true;
    } else {
      int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        ioctlsocket(mhSocket, JQ_FIONBIO, &off);
        StoreError(error);
        return false;
      }
      JQ_fd_set writeSet;
      JQFdZero(&writeSet);
      JQFdSet(mhSocket, &writeSet);
      TIMEVAL storage;
      int n = select(0, nullptr, &writeSet, nullptr, ToTimeout(milliseconds, storage));
      if (n == 0) {
        // The attempt is still running, so the handle is closed to end it and a retry needs Create
        // first. The time-out is stored after Close, which could otherwise overwrite it. The other
        // failures keep the handle and switch it back to blocking.
        Close();
        StoreError(WSAETIMEDOUT);
        return false;
      }
      if (n < 0) {
        // Stored before the mode is switched back, as ioctlsocket may replace the last error.
        StoreLastError();
        ioctlsocket(mhSocket, JQ_FIONBIO, &off);
        return false;
      }
      // The connect counts as made only when SO_ERROR reads 0; failing to read the option is
      // treated as a connect error.
      int socketError = 0;
      int length = sizeof(socketError);
      if (getsockopt(mhSocket, JQ_SOL_SOCKET, JQ_SO_ERROR, reinterpret_cast<char*>(&socketError), &length) != 0)
        socketError = WSAGetLastError();
      if (socketError != 0) {
        ioctlsocket(mhSocket, JQ_FIONBIO, &off);
        StoreError(socketError);
        return false;
      }
      made = true;
    }
    // Back to blocking mode, so later receives and sends wait for the peer again.
    ioctlsocket(mhSocket, JQ_FIONBIO, &off);
  } else if (connect(mhSocket, mPeer.AsSockAddr(), cWKSocketAddress::kLength) == 0) {
    made = true;
  } else {
    int error = WSAGetLastError();
    StoreError(error);
    // With events selected, "would block" means the connect goes on in the background; mnState
    // changes later, when HandleEvent gets the connect notice.
    return error == WSAEWOULDBLOCK;
  }
  if (connected) *connected = made;
  mnState = kWKTCPConnected;
  return true;
}

// As with ConnectStored, true with *accepted false means nothing is waiting yet. The accepted
// handle belongs to the caller, who must close it or hand it on.
bool cWKTCPSocket::Accept(SOCKET* handle, cWKSocketAddress* address, bool* accepted) {
  if (accepted) *accepted = false;
  cWKSocketAddress from;
  int length = cWKSocketAddress::kLength;
  SOCKET client = accept(mhSocket, from.AsSockAddr(), &length);
  if (client == INVALID_SOCKET) {
    int error = WSAGetLastError();
    StoreError(error);
    return error == WSAEWOULDBLOCK;
  }
  if (handle) *handle = client;
  if (address) *address = from;
  if (accepted) *accepted = true;
  return true;
}

bool cWKTCPSocket::AcceptInto(cIJQStreamSocket* other) {
  SOCKET client = INVALID_SOCKET;
  cWKSocketAddress from;
  bool accepted = false;
  bool result = Accept(&client, &from, &accepted);
  if (!accepted) return result;
  // Without a socket to take it, the accepted handle has no owner and is closed here.
  if (!other) {
    closesocket(client);
    return false;
  }
  return other->Adopt(client, from, kWKTCPConnected, mnFamily, mnType, mnProtocol);
}

// Takes ownership of the handle. The socket must not hold one already, because the member is
// overwritten without closing the old one.
bool cWKTCPSocket::Adopt(SOCKET handle, const cWKSocketAddress& address, sint32 state, sint32 family, sint32 type,
                         sint32 protocol) {
  mhSocket = handle;
  mPeer = address;
  mnState = state;
  SetProtocolInfo(family, type, protocol);
  return true;
}

// *length is the buffer size on entry and the bytes received on return. A size of 0 succeeds
// without a call, a negative one fails, and "would block" succeeds with 0.
bool cWKTCPSocket::ReceiveWith(char* buffer, sint32* length, sint32 flags) {
  if (!length) return false;
  if (*length < 1) return *length == 0;
  int n = recv(mhSocket, buffer, *length, flags);
  if (n == SOCKET_ERROR) {
    *length = 0;
    int error = WSAGetLastError();
    StoreError(error);
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
  }
  // Zero bytes from recv on a stream is the peer's orderly end, not an empty read, so the socket
  // closes itself and reports WSAENOTCONN. Callers must expect the handle to be gone after this
  // failure.
  if (n == 0) {
    *length = 0;
    StoreError(WSAENOTCONN);
    Close();
    return false;
  }
  *length = n;
  return true;
}

// The system may take less than it was offered: of 1000 bytes *length may come back as 600, and
// the caller must send the other 400.
bool cWKTCPSocket::Send(const char* buffer, sint32* length, sint32 flags) {
  if (!length) return false;
  if (*length < 1) return *length == 0;
  int n = send(mhSocket, buffer, *length, flags);
  if (n == SOCKET_ERROR) {
    *length = 0;
    int error = WSAGetLastError();
    StoreError(error);
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
  }
  *length = n;
  return true;
}

// Changes the state and leaves the handle open, so data that arrived before a close notice can
// still be read.
void cWKTCPSocket::HandleEvent(cIJQMessage* message) {
  if (!message) return;
  bool withError = message->GetData1() != 0;
  switch (message->GetType()) {
    case kMsgSocketConnect: mnState = withError ? kWKTCPClosed : kWKTCPConnected; break;
    case kMsgSocketClose: mnState = kWKTCPClosed; break;
    default: break;
  }
}

// ---- cWKUDPSocket -------------------------------------------------------

cWKUDPSocket::cWKUDPSocket() : cWKSocket(JQ_SOCK_DGRAM, 0) {}

bool cWKUDPSocket::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDatagramSocket) {
    *out = static_cast<cIJQDatagramSocket*>(this);
    AddRef();
    return true;
  }
  return cWKSocket::QueryInterface(iid, out);
}

// One value for the whole process: a limit set through one socket is what the others read.
uint32 cWKUDPSocket::GetDatagramLimit() { return gDatagramLimit.load(); }
void cWKUDPSocket::SetDatagramLimit(uint32 limit) { gDatagramLimit.store(limit); }

// Unlike the stream version, a count of 0 is a valid empty datagram and closes nothing. A datagram
// larger than the buffer (WSAEMSGSIZE) returns true with a count of 0 and from left unset, so
// check the stored error.
bool cWKUDPSocket::ReceiveFromWith(char* buffer, sint32* length, cWKSocketAddress* from, sint32 flags) {
  if (!length) return false;
  cWKSocketAddress address;
  int addressLength = cWKSocketAddress::kLength;
  int n = recvfrom(mhSocket, buffer, *length, flags, address.AsSockAddr(), &addressLength);
  if (n == SOCKET_ERROR) {
    *length = 0;
    int error = WSAGetLastError();
    StoreError(error);
    return error == WSAEWOULDBLOCK || error == WSAEMSGSIZE || error == WSAEINPROGRESS;
  }
  *length = n;
  if (from) *from = address;
  return true;
}

// A length of 0 is passed on, as an empty datagram is legal. "Would block" returns true with a
// count of 0, meaning nothing was sent.
bool cWKUDPSocket::SendTo(const char* buffer, sint32* length, const cWKSocketAddress& to) {
  if (!length) return false;
  int n = sendto(mhSocket, buffer, *length, 0, to.AsSockAddr(), cWKSocketAddress::kLength);
  if (n == SOCKET_ERROR) {
    *length = 0;
    int error = WSAGetLastError();
    StoreError(error);
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
  }
  *length = n;
  return true;
}
