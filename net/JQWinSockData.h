#pragma once
// The WinSock start-up record that the network manager hands to WSAStartup
// (sJQWSAData, declared with the socket calls in platform/net) and its
// initialisation.
#include "framework/core/JQTypes.h"
#include "platform/net/JQWinSock.h"

// Sets every byte of the record to zero: both version words, both texts to
// their last byte, both limits and the vendor-information pointer.
void JQInitWSAData(sJQWSAData* record);
