#pragma once
// The framework's socket classes over WinSock handles (IPv4): cWKSocket is the
// base (handle, addresses, last error, options, waits, asynchronous events
// through a hidden message window), cWKTCPSocket adds the stream operations
// (interface cIJQStreamSocket) and cWKUDPSocket the datagram operations
// (interface cIJQDatagramSocket). Every WinSock failure is stored as the
// socket's last error and reported by a false result; nothing is thrown.
//
// Reference counts are interlocked: sockets cross threads (made on one,
// released on another). A socket is used by one thread at a time; its
// asynchronous events arrive through its message window on the thread that
// chose them (SelectEvents), which must pump messages.
//
// Event messages (cJQMessage; data word 1 (Data0) = the socket, data word 2
// (Data1) = 1 when an error came with the event, else 0) go to the socket's
// HandleEvent and then to its event listener's DoMessage.
#include <atomic>
#include <chrono>

#include "framework/core/JQMessage.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"
#include "net/http/WKSocketAddress.h"
#include "net/http/WKSocketError.h"
#include "platform/net/JQWinSock.h"

// Whole seconds of the monotonic clock, for deadlines and lifetimes: they
// measure the time that has passed, which setting the calendar clock does not
// change. Counted from 2, so that 0 is free to mean "no deadline" and the
// second before any reading is a moment of this clock.
inline uint64 WKMonotonicSeconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) + 2;
}

constexpr uint32 kIIDJQSocket = 0xCC7CCC99;
constexpr uint32 kIIDJQStreamSocket = 0xEC7CCCB5;
constexpr uint32 kIIDJQDatagramSocket = 0xEC7CCC9C;
// Answered by the TLS socket of the SSL manager only.
constexpr uint32 kIIDJQSecureSocket = 0x4C7CCD39;

// The window message WSAAsyncSelect posts to a socket's window.
constexpr uint32 kWKSocketWindowMessage = 0x52D;
constexpr const char* kWKSocketWindowClass = "SocketWindowClass";

// Event messages.
constexpr uint32 kMsgSocketRead = 0xAB2045C3;
constexpr uint32 kMsgSocketWrite = 0xAB2045C4;
constexpr uint32 kMsgSocketOutOfBand = 0xAB2045C6;
constexpr uint32 kMsgSocketAccept = 0xAB2045CA;
constexpr uint32 kMsgSocketConnect = 0xAB2045D2;
constexpr uint32 kMsgSocketClose = 0xAB2045E2;

// Event masks of SelectEvents (WinSock's FD_* bits).
constexpr uint32 kWKSocketEventsAll = 55;  // read, write, accept, connect and close
constexpr uint32 kWKSocketEventsAccept = 8;

// Millisecond waits: this value waits without a limit.
constexpr uint32 kWKWaitForever = 0xFFFFFFFFu;

// States of a stream socket.
enum eWKTCPState : sint32 {
  kWKTCPClosed = 0,
  kWKTCPConnected = 2,
  kWKTCPListening = 3,
  kWKTCPShutDown = 4,
};

// The socket interface (kIIDJQSocket) is the class's own table of operations.
class cWKSocket : public cIJQUnknown {
 public:
  using SOCKET = nJQWin::SOCKET;

  cWKSocket(sint32 type, sint32 protocol);

  // Base interface 1 and kIIDJQSocket.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // At zero: Destroy.
  uint32 Release() override;

  // Sets the started flag; true.
  virtual bool Start();
  // When started: clears the flag, closes the handle (unless there is none or
  // the keep-handle flag is set), destroys the message window and releases the
  // event listener. True.
  virtual bool Stop();
  virtual uintptr_t GetUserWord2() const { return mnUserWord2; }
  virtual void SetUserWord2(uintptr_t value) { mnUserWord2 = value; }
  virtual bool IsValid() const { return mhSocket != nJQWin::INVALID_SOCKET; }
  virtual SOCKET GetHandle() const { return mhSocket; }
  virtual void SetHandle(SOCKET handle) { mhSocket = handle; }
  // closesocket of a valid handle; the handle becomes none and the bound flag
  // is cleared. The handle's event selection ends with it: the mask becomes 0
  // and the message window goes, with any notice still queued for the closed
  // handle. False (error stored) when closesocket fails.
  virtual bool Close();
  // shutdown of a valid handle; true when there is none.
  virtual bool Shutdown(sint32 how);
  // Fails when a handle exists; socket with the stored family, type and protocol.
  virtual bool Create();
  // Binds to the stored local address, or stores the given one and binds to it.
  virtual bool Bind();
  virtual bool Bind(const cWKSocketAddress& address);
  virtual void SetProtocolInfo(sint32 family, sint32 type, sint32 protocol);
  virtual void SetKeepHandle(bool keep) { mbKeepHandle = keep; }
  virtual bool GetLocalName(cWKSocketAddress& out, SOCKET handle);
  virtual bool GetLocalName(cWKSocketAddress& out) { return GetLocalName(out, mhSocket); }
  virtual void SetLocalAddress(const cWKSocketAddress& address) { mLocal = address; }
  virtual bool GetPeerName(cWKSocketAddress& out, SOCKET handle);
  virtual bool GetPeerName(cWKSocketAddress& out) { return GetPeerName(out, mhSocket); }
  virtual void SetPeerAddress(const cWKSocketAddress& address) { mPeer = address; }
  // No reference added.
  virtual cIJQMessageListener* GetEventListener() const { return mpListener; }
  // Holds the listener with a reference (null releases it).
  virtual void SetEventListener(cIJQMessageListener* listener);
  virtual bool SelectAllEvents() { return SelectEvents(kWKSocketEventsAll); }
  virtual bool SelectAcceptEvents() { return SelectEvents(kWKSocketEventsAccept); }
  // Makes the message window when missing, stores the mask and asks WinSock to
  // post the events of the mask to it; mask 0 destroys the window afterwards.
  // A refused selection keeps the mask that was stored before.
  virtual bool SelectEvents(uint32 mask);
  virtual bool SelectNoEvents() { return SelectEvents(0); }
  virtual uintptr_t GetUserWord() const { return mnUserWord; }
  virtual void SetUserWord(uintptr_t value) { mnUserWord = value; }
  // The last error's own number (1-52).
  virtual uint32 GetErrorNumber() const { return mError.GetNumber(); }
  // With a non-zero time, waits that long for readability first (none: count
  // 0, true; a failed wait: false); then the bytes waiting.
  virtual bool BytesAvailable(uint32* count, uint32 milliseconds);
  // select for reading; true when readable. On a select failure the socket
  // lets its handle go (closed when it still names a socket).
  virtual bool WaitReadable(uint32 milliseconds);
  virtual bool WaitWritable(uint32 milliseconds);
  // Flags 1 read and 2 write: 0 none, 1 readable, 2 writable, 3 both, -4 on
  // a select failure (which lets the handle go as for WaitReadable, except
  // for a wait for neither, which fails with WSAEINVAL and keeps it).
  virtual sint32 Wait(uint32 flags, uint32 milliseconds);

  virtual bool GetBroadcast(bool& out);
  virtual bool GetDebug(bool& out);
  virtual bool GetLinger(bool& on, uint32& seconds);
  // True when SO_DONTROUTE is off.
  virtual bool GetRouting(bool& out);
  virtual bool GetKeepAlive(bool& out);
  virtual bool GetOutOfBandInline(bool& out);
  virtual bool GetReceiveBufferSize(uint32& out);
  virtual bool GetSendBufferSize(uint32& out);
  virtual bool GetReuseAddress(bool& out);
  virtual bool GetSendTimeout(uint32& milliseconds);
  virtual bool GetReceiveTimeout(uint32& milliseconds);
  virtual bool SetBroadcast(bool on);
  virtual bool SetDebug(bool on);
  virtual bool SetLinger(bool on, uint32 seconds);
  // Sets SO_DONTROUTE to the opposite.
  virtual bool SetRouting(bool on);
  virtual bool SetKeepAlive(bool on);
  virtual bool SetOutOfBandInline(bool on);
  virtual bool SetReceiveBufferSize(uint32 bytes);
  virtual bool SetSendBufferSize(uint32 bytes);
  virtual bool SetReuseAddress(bool on);
  virtual bool SetSendTimeout(uint32 milliseconds);
  virtual bool SetReceiveTimeout(uint32 milliseconds);

  // One event of the message window: see the header comment. False for an
  // event of another handle.
  virtual bool OnSocketEvent(SOCKET handle, uint32 event, uint32 error);
  virtual void HandleEvent(cIJQMessage* message);

  virtual ~cWKSocket();
  // Stop, then delete.
  virtual void Destroy();
  virtual bool CreateMessageWindow();
  virtual void DestroyMessageWindow();

  const cWKSocketError& GetLastError() const { return mError; }
  const cWKSocketAddress& GetLocalAddress() const { return mLocal; }
  const cWKSocketAddress& GetPeerAddress() const { return mPeer; }
  uint32 GetEventMask() const { return mnEventMask; }
  nJQWin::HWND GetMessageWindow() const { return mpWindow ? *mpWindow : nullptr; }
  bool IsStarted() const { return mbStarted; }
  bool IsBound() const { return mbBound; }

  cWKSocket(const cWKSocket&) = delete;
  cWKSocket& operator=(const cWKSocket&) = delete;

 protected:
  // Stores the calling thread's WinSock error; false.
  bool StoreLastError();
  // After a failed select on the handle: the socket has no handle any more
  // (one that still names a socket is closed, not leaked).
  void LetGoOfHandle();
  void StoreError(sint32 code) { mError.Set(code); }
  bool GetOption(int level, int option, void* value, int length);
  bool SetOption(int level, int option, const void* value, int length);
  bool GetBoolOption(int option, bool& out);
  bool SetBoolOption(int option, bool on);

  bool mbStarted = false;
  std::atomic<uint32> mnRefCount{0};
  uintptr_t mnUserWord = 0;
  SOCKET mhSocket = nJQWin::INVALID_SOCKET;
  uintptr_t mnUserWord2 = 0;
  bool mbBound = false;
  cWKSocketAddress mLocal;
  cWKSocketAddress mPeer;
  sint32 mnFamily = nJQWin::JQ_AF_INET;
  sint32 mnType;
  sint32 mnProtocol;
  cWKSocketError mError;
  bool mbKeepHandle = false;
  cJQRefPtr<cIJQMessageListener> mpListener;
  uint32 mnEventMask = 0;
  nJQWin::HWND* mpWindow = nullptr;
};

using cIJQSocket = cWKSocket;

class cIJQStreamSocket : public cIJQUnknown {
 public:
  virtual cWKSocket* GetSocket() = 0;
  // False without a handle; else a zero-time select for reading: true unless
  // it fails (then the handle is let go as for a failed wait, the state
  // becomes 0 and the error is stored).
  virtual bool IsConnected() = 0;
  // State 0, then closesocket.
  virtual bool Close() = 0;
  // State 4, then shutdown.
  virtual bool Shutdown(sint32 how) = 0;
  // listen; state 3 on success.
  virtual bool Listen(sint32 backlog) = 0;
  // closesocket of the handle without a change of state.
  virtual bool CloseHandle() = 0;
  // Stores the address as the peer address, then ConnectStored.
  virtual bool Connect(const cWKSocketAddress& address, bool* connected, uint32 milliseconds) = 0;
  // Connects to the peer address. With a time (not 0) and no events selected
  // the connect runs non-blocking and is waited for that long; at the end of
  // the time the socket is closed and the error is WSAETIMEDOUT. Success:
  // connected, state 2, true. Failure: not connected, the error stored, true
  // only for WSAEWOULDBLOCK (a non-blocking connect under way).
  virtual bool ConnectStored(bool* connected, uint32 milliseconds) = 0;
  virtual sint32 GetState() = 0;
  virtual void SetState(sint32 state) = 0;
  // accept; on failure the error is stored, accepted false, and the result is
  // true only for WSAEWOULDBLOCK.
  virtual bool Accept(nJQWin::SOCKET* handle, cWKSocketAddress* address, bool* accepted) = 0;
  // Accept, and on success the other socket adopts the handle, the peer
  // address, state 2 and this socket's family, type and protocol (the other
  // socket is valid afterwards exactly when one was accepted).
  virtual bool AcceptInto(cIJQStreamSocket* other) = 0;
  virtual bool Adopt(nJQWin::SOCKET handle, const cWKSocketAddress& address, sint32 state, sint32 family,
                     sint32 type, sint32 protocol) = 0;
  // A length below 1 gives true for 0 and false for a negative length. A
  // failure gives length 0, the error stored, true only for WSAEWOULDBLOCK and
  // WSAEINPROGRESS. 0 bytes (the peer closed) stores WSAENOTCONN, closes the
  // socket and gives false.
  virtual bool Receive(char* buffer, sint32* length) = 0;
  virtual bool Peek(char* buffer, sint32* length) = 0;
  virtual bool Send(const char* buffer, sint32* length, sint32 flags) = 0;
  virtual bool ReceiveOutOfBand(char* buffer, sint32* length) = 0;
  virtual bool SendOutOfBand(const char* buffer, sint32* length, sint32 flags) = 0;

 protected:
  ~cIJQStreamSocket() = default;
};

class cWKTCPSocket : public cWKSocket, public cIJQStreamSocket {
 public:
  cWKTCPSocket();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cWKSocket::AddRef(); }
  uint32 Release() override { return cWKSocket::Release(); }

  cWKSocket* GetSocket() override { return this; }
  bool IsConnected() override;
  bool Close() override;
  bool Shutdown(sint32 how) override;
  bool Listen(sint32 backlog) override;
  bool CloseHandle() override { return cWKSocket::Close(); }
  bool Connect(const cWKSocketAddress& address, bool* connected, uint32 milliseconds) override;
  bool ConnectStored(bool* connected, uint32 milliseconds) override;
  sint32 GetState() override { return mnState; }
  void SetState(sint32 state) override { mnState = state; }
  bool Accept(nJQWin::SOCKET* handle, cWKSocketAddress* address, bool* accepted) override;
  bool AcceptInto(cIJQStreamSocket* other) override;
  bool Adopt(nJQWin::SOCKET handle, const cWKSocketAddress& address, sint32 state, sint32 family, sint32 type,
             sint32 protocol) override;
  bool Receive(char* buffer, sint32* length) override { return ReceiveWith(buffer, length, 0); }
  bool Peek(char* buffer, sint32* length) override { return ReceiveWith(buffer, length, nJQWin::JQ_MSG_PEEK); }
  bool Send(const char* buffer, sint32* length, sint32 flags) override;
  bool ReceiveOutOfBand(char* buffer, sint32* length) override {
    return ReceiveWith(buffer, length, nJQWin::JQ_MSG_OOB);
  }
  bool SendOutOfBand(const char* buffer, sint32* length, sint32 flags) override {
    return Send(buffer, length, flags | nJQWin::JQ_MSG_OOB);
  }

  // A connect event with an error sets state 0, one without state 2; a close
  // event sets state 0.
  void HandleEvent(cIJQMessage* message) override;

 protected:
  bool ReceiveWith(char* buffer, sint32* length, sint32 flags);

  sint32 mnState = kWKTCPClosed;
};

class cIJQDatagramSocket : public cIJQUnknown {
 public:
  virtual cWKSocket* GetSocket() = 0;
  // One process-wide value, 512 at start, only read and written here.
  virtual uint32 GetDatagramLimit() = 0;
  virtual void SetDatagramLimit(uint32 limit) = 0;
  // recvfrom; a failure gives length 0 and the result is true only for
  // WSAEWOULDBLOCK, WSAEMSGSIZE and WSAEINPROGRESS.
  virtual bool ReceiveFrom(char* buffer, sint32* length, cWKSocketAddress* from) = 0;
  virtual bool PeekFrom(char* buffer, sint32* length, cWKSocketAddress* from) = 0;
  // sendto the stored peer address.
  virtual bool SendToPeer(const char* buffer, sint32* length) = 0;
  // sendto; a failure gives length 0, true only for WSAEWOULDBLOCK and
  // WSAEINPROGRESS.
  virtual bool SendTo(const char* buffer, sint32* length, const cWKSocketAddress& to) = 0;

 protected:
  ~cIJQDatagramSocket() = default;
};

class cWKUDPSocket : public cWKSocket, public cIJQDatagramSocket {
 public:
  cWKUDPSocket();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cWKSocket::AddRef(); }
  uint32 Release() override { return cWKSocket::Release(); }

  cWKSocket* GetSocket() override { return this; }
  uint32 GetDatagramLimit() override;
  void SetDatagramLimit(uint32 limit) override;
  bool ReceiveFrom(char* buffer, sint32* length, cWKSocketAddress* from) override {
    return ReceiveFromWith(buffer, length, from, 0);
  }
  bool PeekFrom(char* buffer, sint32* length, cWKSocketAddress* from) override {
    return ReceiveFromWith(buffer, length, from, nJQWin::JQ_MSG_PEEK);
  }
  bool SendToPeer(const char* buffer, sint32* length) override { return SendTo(buffer, length, mPeer); }
  bool SendTo(const char* buffer, sint32* length, const cWKSocketAddress& to) override;
  void HandleEvent(cIJQMessage*) override {}

 private:
  bool ReceiveFromWith(char* buffer, sint32* length, cWKSocketAddress* from, sint32 flags);
};
