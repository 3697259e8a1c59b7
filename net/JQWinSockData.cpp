/*
 * Zeroes a WinSock start-up record in place; null is ignored.
 */
#include "net/JQWinSockData.h"

#include <cstring>

void JQInitWSAData(sJQWSAData* record) {
  if (record) std::memset(record, 0, sizeof(*record));
}
