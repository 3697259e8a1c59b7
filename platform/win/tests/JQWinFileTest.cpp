/*
 * Exercises the Win32-style file calls on a POSIX system: opening, sharing, reading, seeking,
 * attributes, copying, moving, temporary files and free space. A test that runs works in its own
 * cTempDir, prepares and inspects files with the WriteText, ReadText and Exists helpers or plain
 * POSIX calls, and compares the disk with what the call under test reported. Handles come from the
 * small Open wrapper. The last error is a single value that a later call may replace, so each
 * check of it directly follows the call it belongs to. Some tests also change process-wide state
 * (the file size limit, a signal handler, TMPDIR), which matters if tests ever share a process in
 * parallel.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/tests/JQWinTestUtil.h"

using namespace nJQWin;
using nJQWinTest::cTempDir;
using nJQWinTest::ReadText;
using nJQWinTest::WriteText;

namespace {

// The default share mode lets others read but not write while the handle is open. A test holding
// two handles on one file must therefore choose its share modes, or close the first handle before
// opening the second for writing.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition, DWORD share = FILE_SHARE_READ) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// One row of the disposition table: the starting state, the call's outcome and what is left on
// disk.
struct sDispositionCase {
  // Becomes the suffix of the generated test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  DWORD disposition;
  bool fileExists;
  bool opens;
  // Compared after successful opens too, because CREATE_ALWAYS and OPEN_ALWAYS succeed with
  // ERROR_ALREADY_EXISTS when the file was there.
  DWORD error;         // last error after the call
  const char* after;   // file content afterwards ("<none>" when absent)
};

class FileDisposition : public ::testing::TestWithParam<sDispositionCase> {};

TEST_P(FileDisposition, OpensOrFailsWithTheWindowsError) {
  const auto& c = GetParam();
  cTempDir dir;
  std::string path = dir / "f.bin";
  if (c.fileExists) WriteText(path, "old");
  // Write access is asked for in every row because TRUNCATE_EXISTING requires it on Windows.
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
  // Saved at once, before the checks and CloseHandle get a chance to change it.
  DWORD err = GetLastError();
  EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
  EXPECT_EQ(err, c.error);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_EQ(nJQWinTest::Exists(path) ? ReadText(path) : std::string("<none>"), c.after);
}

// Five dispositions, each against a missing and an existing file, give ten rows. In
// CreateAlwaysExisting, for example, the file starts as "old", the open succeeds with
// ERROR_ALREADY_EXISTS, and the file is empty afterwards.
INSTANTIATE_TEST_SUITE_P(
    All, FileDisposition,
    ::testing::Values(
        sDispositionCase{"CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        sDispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        sDispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        sDispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        sDispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<none>"},
        sDispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        sDispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        sDispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        sDispositionCase{"TruncateMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<none>"},
        sDispositionCase{"TruncateExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(File, OpenErrorsForMissingFoldersDirectoriesReadOnlyAndBadModes) {
  cTempDir dir;
  // The parent folder is what is missing here, so the error is the path one and not
  // ERROR_FILE_NOT_FOUND, even for a disposition that creates files.
  HANDLE h = Open(dir / "missing/f.txt", GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Windows opens a folder only with a special flag; Open passes no flags, so the folder is
  // refused.
  EXPECT_EQ(Open(dir.Path(), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  std::string ro = dir / "ro.txt";
  WriteText(ro, "keep");
  // Clearing the write bits is how a file becomes read-only in this layer, as
  // AttributesReadOnlyAndDirectoryBits also checks.
  chmod(ro.c_str(), 0444);
  // The read-only attribute refuses writing for every user, root included.
  EXPECT_EQ(Open(ro, GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Asking only for read access must not get round the attribute: CREATE_ALWAYS would empty the
  // file, so it has to fail before truncating. The content check that follows proves it did.
  EXPECT_EQ(Open(ro, GENERIC_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadText(ro), "keep");
  h = Open(ro, GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // 7 is none of the five dispositions, so the argument itself is rejected.
  EXPECT_EQ(Open(dir / "x", GENERIC_READ, 7), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(dir / "x", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
}

// A named pipe in a folder (Windows folders hold none) is refused at once: opening one
// would wait for a peer that never comes and hang the caller. Devices still open.
TEST(File, NamedPipesAreRefusedWithoutWaiting) {
  cTempDir dir;
  const std::string fifo = dir / "Level.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct sCall {
    const char* what;
    std::function<bool()> call;
  };
  // Reduces an open to a yes or no and closes a handle it got. On failure nothing runs after
  // CreateFileA, so its error is still there for the caller to read.
  auto opens = [](const std::string& path, DWORD access, DWORD disposition) {
    HANDLE h = Open(path, access, disposition);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  // The first call spells the pipe's name in another letter case. Expecting ERROR_ACCESS_DENIED
  // shows that the lookup found the pipe; a failed lookup would look like a missing file.
  const sCall calls[] = {
      {"read", [&] { return opens(dir / "LEVEL.TXT", GENERIC_READ, OPEN_EXISTING); }},
      {"write", [&] { return opens(fifo, GENERIC_WRITE, OPEN_ALWAYS); }},
      {"copy from", [&] { return CopyFileA(fifo.c_str(), (dir / "copy.txt").c_str(), FALSE) != FALSE; }},
      {"copy onto", [&] {
         WriteText(dir / "src.txt", "x");
         return CopyFileA((dir / "src.txt").c_str(), fifo.c_str(), FALSE) != FALSE;
       }},
  };
  for (const auto& c : calls) {
    std::atomic<bool> done{false};
    bool result = true;
    DWORD error = 0;
    // The call runs on its own thread so that a hang becomes a failed check instead of a stuck
    // test run. The error is fetched on that same thread because Windows keeps the last error per
    // thread.
    std::thread t([&] {
      result = c.call();
      error = GetLastError();
      done = true;
    });
    // Allows at least two seconds, 2000 sleeps of 1 ms, and leaves early once the call is done.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool waited = !done;
    // Opening for reading and writing supplies both ends, so it frees a call stuck as reader or as
    // writer; otherwise the join would block forever.
    if (waited) close(open(fifo.c_str(), O_RDWR | O_NONBLOCK));  // a peer, so that the call returns
    // result and error are plain variables, so they may be read only after the join.
    t.join();
    EXPECT_FALSE(waited) << c.what;
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(error, ERROR_ACCESS_DENIED) << c.what;
  }
  // The refused "copy from" must not leave an empty target behind.
  EXPECT_FALSE(nJQWinTest::Exists(dir / "copy.txt"));
  HANDLE null = Open("/dev/null", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(null, INVALID_HANDLE_VALUE);
  CloseHandle(null);
}

TEST(File, ReadOnlyFolderRefusesNewFiles) {
  if (nJQWinTest::RunningAsRoot()) GTEST_SKIP() << "root ignores folder permissions";
  cTempDir dir;
  std::string sub = dir / "locked";
  // Without write permission on the folder, neither a file nor a subfolder can be added, and both
  // calls must report it the same way.
  mkdir(sub.c_str(), 0555);
  EXPECT_EQ(Open(sub + "/f", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectoryA((sub + "/d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// An open succeeds only if its access is allowed by the share modes of the handles already open
// and its own share mode allows the access they hold. The steps break one side of that rule at a
// time.
TEST(File, ShareModesAreEnforcedBetweenHandles) {
  cTempDir dir;
  std::string path = dir / "shared.bin";
  HANDLE writer = Open(path, GENERIC_WRITE, CREATE_NEW, FILE_SHARE_READ);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  HANDLE reader = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "read is shared, and the reader lets the writer write";
  // This open shares everything needed, but the first writer shares only reading, so a second
  // writer is refused.
  EXPECT_EQ(Open(path, GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE)
      << "a reader that does not share writing conflicts with the open writer";
  // Deleting needs FILE_SHARE_DELETE from the open handles, and neither gives it.
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(reader);
  CloseHandle(writer);
  // Share mode 0 is exclusive, so this succeeds only if both earlier handles have really been
  // released.
  HANDLE again = Open(path, GENERIC_WRITE, OPEN_EXISTING, 0);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closing the handles lifts the restrictions";
  // Must come before the delete, which this exclusive handle would block.
  CloseHandle(again);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(File, ReadWriteSeekSetLengthAndSizes) {
  cTempDir dir;
  HANDLE h = Open(dir / "data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);

  // Reading past the end delivers what is there; at the end a read gives 0 bytes.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  char buf[16] = {};
  // From position 6 of 10 only 4 bytes remain, so a request for 10 succeeds with a short count.
  EXPECT_TRUE(ReadFile(h, buf, 10, &done, nullptr));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // End of file is success with a count of 0, not a failure; read loops depend on this.
  EXPECT_TRUE(ReadFile(h, buf, 10, &done, nullptr));
  EXPECT_EQ(done, 0u);

  // A seek before the start fails and leaves the position.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  // 3 - 5 would be -2.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // A zero move from the current position is the way to ask where the pointer is.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);

  // 64-bit positions through the high part.
  LONG high = 1;
  // A high word of 1 with a low word of 0 is position 4294967296, past the end of this 10-byte
  // file. The returned 0 is the low half of that position, not an error.
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
  EXPECT_EQ(high, 1);
  // Brings the pointer back first, since SetEndOfFile cuts at the pointer: "0123456789" becomes
  // "01234".
  SetFilePointer(h, 5, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(h));
  // Starts at a nonzero value so that the check shows the call really stored 0.
  DWORD sizeHigh = 9;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(ReadText(dir / "data.bin"), "01234");

  // Nothing is opened after the close, so the old value cannot have been given to a new handle.
  EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr)) << "a closed handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Positions past 4 GiB (a sparse file): the 32-bit form without a high word cannot
// report them and fails, leaving the position; with the high word every move works,
// negative ones included.
TEST(File, PositionsPastFourGigabytes) {
  cTempDir dir;
  HANDLE h = Open(dir / "big.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 5 GiB + 10 is 5368709130, which splits into a high word of 1 and a low word of 0x4000000A.
  const LONGLONG size = (5ll << 30) + 10;
  LARGE_INTEGER at{size};
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 0x4000000Au);
  EXPECT_EQ(high, 1u);

  // Sets a known position, so that the failed move after it can be shown to change nothing.
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u) << "the failed move left the position";

  LONG hi = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &hi, FILE_END), 0x4000000Au);
  EXPECT_EQ(hi, 1);
  hi = -1;  // -16 as a 64-bit distance
  // The end is 1:0x4000000A; 16 less gives a low word of 0x3FFFFFFA with the high word still 1.
  EXPECT_EQ(SetFilePointer(h, -16, &hi, FILE_END), 0x3FFFFFFAu);
  EXPECT_EQ(hi, 1);
  hi = 0;  // 0xFFFFFFF0 as a 64-bit distance: forwards
  // With a high word given, the low word is taken as unsigned, so the same bits as -16 now mean
  // 4294967280 bytes forward.
  EXPECT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFF0u), &hi, FILE_BEGIN), 0xFFFFFFF0u);
  EXPECT_EQ(hi, 0);
  // Without a high word the distance is signed again: 0xFFFFFFF0 - 0x10 is 0xFFFFFFE0.
  EXPECT_EQ(SetFilePointer(h, -0x10, nullptr, FILE_CURRENT), 0xFFFFFFE0u) << "a position below 4 GiB fits";
  CloseHandle(h);
}

TEST(File, PositionalReadLeavesTheFilePointer) {
  cTempDir dir;
  WriteText(dir / "p.bin", "0123456789");
  HANDLE h = Open(dir / "p.bin", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[16] = {};
  DWORD done = 0;
  // Asks for 4 bytes at offset 7 of a 10-byte file, so only 3 arrive.
  EXPECT_TRUE(ReadFileAt(h, buf, 4, 7, &done));  // short at the end
  EXPECT_EQ(std::string(buf, done), "789");
  EXPECT_TRUE(ReadFileAt(h, buf, 4, 50, &done));  // past the end: nothing
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(ReadFile(h, buf, 3, &done, nullptr));  // the pointer did not move
  EXPECT_EQ(std::string(buf, done), "234");
  CloseHandle(h);
  EXPECT_FALSE(ReadFileAt(h, buf, 1, 0, &done));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The reading handle is already closed; its default share mode would have refused this writer
  // with a sharing violation.
  HANDLE w = Open(dir / "p.bin", GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(ReadFileAt(w, buf, 1, 0, &done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(w);
}

TEST(File, AccessNotAskedForIsRefused) {
  cTempDir dir;
  WriteText(dir / "a.txt", "abc");
  HANDLE r = Open(dir / "a.txt", GENERIC_READ, OPEN_EXISTING);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(r, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  // Closed before the write-only open, because this handle shares reading only.
  CloseHandle(r);
  HANDLE w = Open(dir / "a.txt", GENERIC_WRITE, OPEN_EXISTING);
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(w);
}

TEST(FilePaths, AttributesReadOnlyAndDirectoryBits) {
  cTempDir dir;
  std::string f = dir / "f.txt";
  WriteText(f, "x");
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so it is compared whole and not as a bit.
  EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_READONLY);
  struct stat st;
  stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0200, 0u) << "read-only is the owner-write bit";
  // POSIX decides deletion by the folder's permissions, but Windows refuses to delete a read-only
  // file. The attribute has to be cleared before the delete further down can succeed.
  EXPECT_FALSE(DeleteFileA(f.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(f.c_str()));

  // Only the directory bit is compared, so other attributes on the folder do not matter.
  EXPECT_EQ(GetFileAttributesA(dir.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((dir / "nope").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing last name and a missing folder on the way to it give different errors.
  EXPECT_EQ(GetFileAttributesA((dir / "nope/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(dir.Path().c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FilePaths, CopyWithAndWithoutOverwrite) {
  cTempDir dir;
  std::string a = dir / "a.txt", b = dir / "b.txt";
  WriteText(a, "source");
  // The last argument is "fail if it exists": TRUE refuses an existing target, FALSE overwrites
  // it.
  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(ReadText(b), "source");
  WriteText(b, "target");
  EXPECT_FALSE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadText(b), "target") << "a refused copy leaves the target as it was";
  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(ReadText(b), "source");
  EXPECT_FALSE(CopyFileA((dir / "none").c_str(), b.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CopyFileA(a.c_str(), (dir / "no/dir.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CopyFileA(a.c_str(), a.c_str(), FALSE)) << "a file copied onto itself would be lost";
  EXPECT_EQ(ReadText(a), "source");
}

TEST(FilePaths, CopyThatStopsPartWayKeepsTheFileItWouldReplace) {
  cTempDir dir;
  std::string a = dir / "big.bin", b = dir / "kept.bin";
  WriteText(a, std::string(64 * 1024, 'x'));
  WriteText(b, "the only copy");
  // A file size limit makes the copy's writes fail part way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ ends the process by default; while it is ignored, a write past the limit simply fails.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 16 KiB against a 64 KiB source makes the copy stop part way. Only the soft limit is lowered,
  // so the old one can be put back.
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, so
  // that the checks and their output do not run under the small limit.
  const BOOL copied = CopyFileA(a.c_str(), b.c_str(), FALSE);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_FALSE(copied);
  EXPECT_EQ(ReadText(b), "the only copy");
  std::size_t entries = 0;
  // Source and target make two; a leftover partial copy would be a third.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 2u) << "no half-written file is left beside it";
  // The same copy succeeds once the limit is lifted, so the limit was what stopped it.
  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(ReadText(b).size(), 64u * 1024);
}

TEST(FilePaths, MoveFailsOnAnExistingTargetUnlessReplacing) {
  cTempDir dir;
  std::string a = dir / "a.txt", b = dir / "b.txt";
  WriteText(a, "A");
  WriteText(b, "B");
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  // An existing target is ERROR_ALREADY_EXISTS for a move, while CopyFileA reports
  // ERROR_FILE_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText(b), "B");
  EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadText(b), "A");
  EXPECT_FALSE(nJQWinTest::Exists(a));
  // The source is gone and the target exists; the missing source is the error that must be
  // reported.
  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Changing only the letter case renames the entry.
  EXPECT_TRUE(MoveFileExA(b.c_str(), (dir / "B.TXT").c_str(), 0));
  // No replace flag was given, so the source's own entry must not count as an existing target when
  // only the case differs.
  EXPECT_TRUE(nJQWinTest::Exists(dir / "B.TXT"));
  EXPECT_FALSE(nJQWinTest::Exists(b));
}

TEST(FilePaths, TempFilesAreExclusiveInAPrivateFolder) {
  cTempDir dir;
  setenv("TMPDIR", dir.Path().c_str(), 1);
  char folder[MAX_PATH * 4];
  // On success the count leaves out the terminating zero, so folder[n - 1] is the last character;
  // when the buffer is too small the count includes it, hence n + 1.
  DWORD n = GetTempPathA(sizeof folder, folder);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(folder[n - 1], '/');
  struct stat st;
  ASSERT_EQ(stat(folder, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may enter the temporary folder";
  EXPECT_EQ(GetTempPathA(3, folder), n + 1) << "too small a buffer gives the size needed";

  // Fills the buffer again, since the call with a size of 3 may have changed it.
  GetTempPathA(sizeof folder, folder);
  char a[MAX_PATH * 4], b[MAX_PATH * 4];
  // A unique number of 0 asks the call to pick a free name and create the file. "WKx_long" is cut
  // to "WKx", so both calls compete for names with the same prefix and must still differ.
  UINT ua = GetTempFileNameA(folder, "WKx_long", 0, a);
  UINT ub = GetTempFileNameA(folder, "WKx", 0, b);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  EXPECT_STRNE(a, b);
  EXPECT_NE(std::string(a).find("/WKx"), std::string::npos);
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(GetTempFileNameA((dir / "missing").c_str(), "x", 0, a), 0u);
  // The prefix is its first three characters, however many bytes they take.
  const std::pair<const char*, const char*> prefixes[] = {
      {"X\xE4\xB8\xAD\xE6\x96\x87yz", "X\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9\xC3\xA9", "\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9"},
      {"ab", "ab"},
      {"a\xFF\xC3", "a\xFF\xC3"},
  };
  for (const auto& [prefix, kept] : prefixes) {
    // A nonzero unique number is used as given and returned: 0x1A2B becomes the "1A2B" in the file
    // name.
    ASSERT_EQ(GetTempFileNameA(folder, prefix, 0x1A2B, a), 0x1A2Bu) << prefix;
    EXPECT_EQ(std::string(a), std::string(folder) + kept + "1A2B.tmp") << prefix;
  }
  unsetenv("TMPDIR");
}

TEST(FilePaths, FreeDiskSpaceOfExistingAndMissingPlaces) {
  cTempDir dir;
  ULONGLONG freeBytes = 0, total = 0;
  // Outputs the caller does not need may be null.
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir.Path().c_str(), &freeBytes, &total, nullptr));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  EXPECT_TRUE(GetDiskFreeSpaceExA((dir / "not/yet/made").c_str(), &freeBytes, nullptr, nullptr))
      << "a path to be made is measured on its nearest existing folder";
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &freeBytes, nullptr, nullptr));
}

}  // namespace

namespace {
TEST(FilePaths, HiddenSystemAndArchiveBitsAreKeptWhereTheFileSystemAllows) {
  cTempDir dir;
  std::string f = dir / "h.txt";
  WriteText(f, "x");
  // These bits have no POSIX permission to live in, so they depend on extended attributes. Where
  // those are lacking, the call must say ERROR_NOT_SUPPORTED and not drop the bits silently.
  if (!SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE)) {
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  // Setting replaces the whole set: the hidden and archive bits from before must be gone in the
  // next check.
  EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  // Must work on a file that is read-only at this point, and clears the stored bits along with it.
  EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(SetFileAttributesA((dir / "missing").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
}  // namespace
