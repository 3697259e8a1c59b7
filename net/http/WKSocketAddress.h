#pragma once
// The IPv4 socket address of sockets, the HTTP client and the resolver: a
// WinSock IPv4 socket address (family 2, port and address in network byte
// order, 8 zero bytes) followed by the host text.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "platform/net/JQWinSock.h"

class cWKSocketAddress {
 public:
  cWKSocketAddress() { SetAddress(0, 0); }
  // Port in host byte order, address in network byte order.
  cWKSocketAddress(uint16 port, uint32 address) { SetAddress(port, address); }

  void SetAddress(uint16 port, uint32 address);
  // Port in host byte order.
  uint16 GetPort() const;
  void SetPort(uint16 port);
  // Network byte order.
  uint32 GetAddress() const { return mAddress.sin_addr.s_addr; }
  void SetAddress(uint32 address) { mAddress.sin_addr.s_addr = address; }
  const cJQString& GetHost() const { return msHost; }
  void SetHost(const char* host) { msHost = host ? host : ""; }
  // A text of decimal digits only is the 32-bit number (in network byte
  // order; more than 32 bits gives 0xFFFFFFFF); a text of digits and dots
  // goes to inet_addr; any other text gives 0xFFFFFFFF. Stores and returns it.
  uint32 SetAddressFromText(const char* text);

  // The WinSock form of the first 16 bytes.
  const nJQWin::SOCKADDR* AsSockAddr() const { return reinterpret_cast<const nJQWin::SOCKADDR*>(&mAddress); }
  nJQWin::SOCKADDR* AsSockAddr() { return reinterpret_cast<nJQWin::SOCKADDR*>(&mAddress); }
  static constexpr int kLength = sizeof(nJQWin::SOCKADDR_IN);

 private:
  nJQWin::SOCKADDR_IN mAddress{};
  cJQString msHost;
};

// True when inet_addr of the text is not INADDR_NONE.
bool IsDottedAddress(const char* text);
// The address of a text as SetAddressFromText reads it.
uint32 AddressFromText(const char* text);
