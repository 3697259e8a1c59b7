/*
 * Fills the IPv4 socket address and turns address text into network byte order; a host name is not
 * looked up here but gives JQ_INADDR_NONE.
 */
#include "net/http/WKSocketAddress.h"

#include <cstring>

using namespace nJQWin;

void cWKSocketAddress::SetAddress(uint16 port, uint32 address) {
  // Also zeroes the padding bytes; the host text is left as it was.
  std::memset(&mAddress, 0, sizeof(mAddress));
  mAddress.sin_family = JQ_AF_INET;
  mAddress.sin_port = JQHostToNet16(port);
  mAddress.sin_addr.s_addr = address;
}

uint16 cWKSocketAddress::GetPort() const { return JQNetToHost16(mAddress.sin_port); }
void cWKSocketAddress::SetPort(uint16 port) { mAddress.sin_port = JQHostToNet16(port); }

uint32 AddressFromText(const char* text) {
  if (!text || !*text) return JQ_INADDR_NONE;
  bool digitsOnly = true, digitsAndDots = true;
  for (const char* p = text; *p; ++p) {
    bool digit = *p >= '0' && *p <= '9';
    if (!digit) digitsOnly = false;
    if (!digit && *p != '.') digitsAndDots = false;
  }
  if (digitsOnly) {
    uint64 value = 0;
    for (const char* p = text; *p; ++p) {
      value = value * 10 + uint64(*p - '0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
      // "4294967296" is refused at its last digit.
      if (value > 0xFFFFFFFFull) return JQ_INADDR_NONE;
    }
    // "2130706433" is 0x7F000001, that is 127.0.0.1.
    return JQHostToNet32(uint32(value));
  }
  if (digitsAndDots) return inet_addr(text);
  return JQ_INADDR_NONE;
}

uint32 cWKSocketAddress::SetAddressFromText(const char* text) {
  mAddress.sin_addr.s_addr = AddressFromText(text);
  return mAddress.sin_addr.s_addr;
}

bool IsDottedAddress(const char* text) { return inet_addr(text) != JQ_INADDR_NONE; }
