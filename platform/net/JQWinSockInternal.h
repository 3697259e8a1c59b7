#pragma once
// What the WinSock calls tell the poll thread of WSAAsyncSelect: the calls
// that re-enable an event, a connect that has begun, an accepted socket, and a
// handle about to be closed.
#include "platform/net/JQWinSock.h"

#include <climits>

namespace nJQWin::detail {

// The descriptor of a handle; -1 for numbers that cannot be one.
inline int Fd(SOCKET s) { return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s); }

bool WinSockStarted();
void AsyncReenable(SOCKET s, long events);
void AsyncConnectStarted(SOCKET s);
void AsyncAccepted(SOCKET listening, SOCKET accepted);
void AsyncForget(SOCKET s);
// The reset error the poll thread took from a stream socket to post with its
// FD_CLOSE (reading it clears the kernel's copy), once; 0 when there is none.
// A receive that sees the end of such a stream reports this error instead.
int AsyncTakeResetError(SOCKET s);
// The last clean-up: ends every registration and the poll thread.
void AsyncShutdown();

}  // namespace nJQWin::detail
