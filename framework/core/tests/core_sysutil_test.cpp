/*
 * Checks the system helpers against results computed independently: environment variables, the
 * path of the running executable, memory fills and the named mutex. Buffers are filled with a
 * marker beforehand so that an unwanted write shows up. The mutex test forks, because it needs a
 * second process as the holder, and two pipes put the steps of both processes in order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQSystemUtil.h"

TEST(SystemUtil, EnvironmentFollowsTheWindowsResults) {
  std::string name = "JQ_CORE_TEST_VAR_" + std::to_string(getpid());
  char buffer[8];
  EXPECT_EQ(JQGetEnvironment(name.c_str(), buffer, sizeof(buffer)), 0u) << "not set";
  ASSERT_TRUE(JQSetEnvironment(name.c_str(), "abcdefghij"));
  std::memset(buffer, '#', sizeof(buffer));
  // Ten characters do not fit into 8 bytes, so the result is 11, the room needed with the NUL.
  // With enough room it is 10, the length without it. A result below the buffer size therefore
  // means that the text was copied.
  EXPECT_EQ(JQGetEnvironment(name.c_str(), buffer, sizeof(buffer)), 11u) << "size needed, with the NUL";
  EXPECT_EQ(buffer[0], '#') << "nothing copied";
  char big[32];
  EXPECT_EQ(JQGetEnvironment(name.c_str(), big, sizeof(big)), 10u);
  EXPECT_STREQ(big, "abcdefghij");
  EXPECT_TRUE(JQSetEnvironment(name.c_str(), nullptr));
  EXPECT_EQ(JQGetEnvironment(name.c_str(), big, sizeof(big)), 0u);
}

TEST(SystemUtil, ModuleFileNameIsTheExecutablePath) {
  char real[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", real, sizeof(real) - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator, which is why one byte was held back above.
  real[n] = '\0';
  cJQString path;
  EXPECT_EQ(JQGetModuleFileName(&path), static_cast<uint32>(n));
  EXPECT_STREQ(path.ToChar(), real);

  std::vector<char> exact(static_cast<size_t>(n), '#');
  EXPECT_EQ(JQGetModuleFileNameBuf(exact.data(), static_cast<uint32>(n)), 0u) << "no room for the NUL";
  EXPECT_EQ(exact[0], '#') << "buffer untouched";
  std::vector<char> roomy(static_cast<size_t>(n) + 1, '#');
  EXPECT_EQ(JQGetModuleFileNameBuf(roomy.data(), static_cast<uint32>(n) + 1), static_cast<uint32>(n));
  EXPECT_STREQ(roomy.data(), real);
}

TEST(SystemUtil, FillsWriteExactlyTheirElementsAtAnyAlignment) {
  for (size_t offset = 0; offset < 4; offset += 1) {
    for (size_t count = 0; count < 8; ++count) {
      // The longest fill starts at 8 + 2 and covers 4 * 7 bytes, ending at 38, so marker bytes
      // remain on both sides.
      alignas(8) uint8 buffer[48];
      std::memset(buffer, 0xEE, sizeof(buffer));
      // 16-bit fills need 2-byte alignment; odd offsets are tested with bytes.
      if (offset % 2 == 0) {
        JQFillWords16(buffer + 8 + offset, 0x1234, count);
        for (size_t i = 0; i < sizeof(buffer); ++i) {
          size_t start = 8 + offset, end = start + 2 * count;
          uint8 expected = (i < start || i >= end) ? 0xEE : ((i - start) % 2 == 0 ? 0x34 : 0x12);
          ASSERT_EQ(buffer[i], expected) << "offset " << offset << " count " << count << " byte " << i;
        }
        std::memset(buffer, 0xEE, sizeof(buffer));
        // At offset 2 the address is not a multiple of 4, so the 32-bit fill must cope with 2-byte
        // alignment.
        JQFillWords32(buffer + 8 + offset, 0xA1B2C3D4, count);
        for (size_t i = 0; i < sizeof(buffer); ++i) {
          size_t start = 8 + offset, end = start + 4 * count;
          static const uint8 kBytes[4] = {0xD4, 0xC3, 0xB2, 0xA1};
          uint8 expected = (i < start || i >= end) ? 0xEE : kBytes[(i - start) % 4];
          ASSERT_EQ(buffer[i], expected);
        }
      }
      std::memset(buffer, 0xEE, sizeof(buffer));
      JQFillBytes(buffer + 8 + offset, 0x5A, count);
      for (size_t i = 0; i < sizeof(buffer); ++i) {
        bool inside = i >= 8 + offset && i < 8 + offset + count;
        ASSERT_EQ(buffer[i], inside ? 0x5A : 0xEE);
      }
    }
  }
}

TEST(NamedMutex, TryLockFailsAtOnceWhileAnotherProcessHoldsIt) {
  std::string name = "Global\\JQ core test " + std::to_string(getpid());
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports by byte and exit code, not by test macros, and leaves through _exit so that
  // it does not run the parent's exit handlers.
  if (child == 0) {
    cJQMutex mutex(name.c_str());
    char byte = mutex.IsValid() && mutex.Lock() ? 'L' : 'F';
    if (write(toParent[1], &byte, 1) != 1) _exit(2);
    if (read(toChild[0], &byte, 1) != 1) _exit(3);
    _exit(mutex.Unlock() ? 0 : 4);
  }
  char byte = 0;
  // Blocks until the child has tried to take the mutex; 'L' means that it holds it.
  ASSERT_EQ(read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');
  {
    cJQMutex mutex(name.c_str());
    EXPECT_TRUE(mutex.IsValid()) << "an existing mutex is opened, not refused";
    EXPECT_FALSE(mutex.TryLock());
    byte = 'G';
    ASSERT_EQ(write(toChild[1], &byte, 1), 1);
    int status = 0;
    // The child unlocks before it exits, so after this wait the next TryLock cannot race with the
    // release.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_TRUE(mutex.Unlock());
  }
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}
