#pragma once
// The WinSock start-up record that the network settings component hands to
// WSAStartup, laid out as the socket library defines it: the version in use
// and the highest version, the description and system-status texts, the two
// limits and the vendor-information pointer.
#include <cstddef>

#include "framework/core/JQTypes.h"

constexpr size_t kJQWSADescriptionLength = 256;
constexpr size_t kJQWSASystemStatusLength = 128;

struct sJQWSAData {
  uint16 wVersion;
  uint16 wHighVersion;
  char szDescription[kJQWSADescriptionLength + 1];
  char szSystemStatus[kJQWSASystemStatusLength + 1];
  uint16 iMaxSockets;
  uint16 iMaxUdpDg;
  char* lpVendorInfo;
};

// Sets every byte of the record to zero: both version words, both texts to
// their last byte, both limits and the vendor-information pointer.
void JQInitWSAData(sJQWSAData* record);
