/*
 * Checks the byte offsets of the fields in sJQWSAData, and that JQInitWSAData turns a record full
 * of junk into zeros and accepts a null pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net/JQWinSockData.h"

TEST(WinSockData, InitialisationZeroesEveryByte) {
  // The fields keep the socket library's order and text lengths.
  EXPECT_EQ(offsetof(sJQWSAData, wHighVersion), 2u);
  EXPECT_EQ(offsetof(sJQWSAData, szDescription), 4u);
  EXPECT_EQ(offsetof(sJQWSAData, szSystemStatus), 4u + 257u);
  EXPECT_EQ(offsetof(sJQWSAData, iMaxSockets), 4u + 257u + 129u);
  EXPECT_EQ(offsetof(sJQWSAData, iMaxUdpDg), 4u + 257u + 129u + 2u);

  alignas(sJQWSAData) unsigned char storage[sizeof(sJQWSAData)];
  // The 0xAB fill makes a byte that JQInitWSAData leaves alone, padding included, show up as
  // non-zero in the loop below.
  std::memset(storage, 0xAB, sizeof(storage));
  auto* record = reinterpret_cast<sJQWSAData*>(storage);
  JQInitWSAData(record);
  for (size_t i = 0; i < sizeof(storage); ++i) ASSERT_EQ(storage[i], 0) << "byte " << i;
  EXPECT_EQ(record->szDescription[kJQWSADescriptionLength], '\0');
  EXPECT_EQ(record->szSystemStatus[kJQWSASystemStatusLength], '\0');
  EXPECT_EQ(record->lpVendorInfo, nullptr);
  JQInitWSAData(nullptr);  // nothing to do
}
