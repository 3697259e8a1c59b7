// The file class: open modes and stored errors, buffered and unbuffered reads
// and writes against a model, positions, sizes, names and shortcuts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQFile.h"
#include "file_fixture.h"

using nJQTest::ReadAll;
using nJQTest::WriteAll;

// Checks cJQFile by running it on real files in the fixture's temporary folder and comparing the
// results with what lies on disk. A typical test names a file, sets buffer sizes, opens it, moves
// data, then asks the object for its position, size and stored error, while ReadAll looks at the
// bytes without going through the object. That second view matters because written bytes may still
// sit in the write buffer until a flush, a full buffer or Close. Each test makes its own files;
// the one that lowers the file-size limit changes state of the whole process and has to put it
// back.
class FileClass : public nJQTest::cTempFolderTest {};

TEST_F(FileClass, FreshObjectAndOpenModes) {
  cJQFile file(Path("a.bin").c_str());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetLastError(), kJQFileErrorNone);
  EXPECT_EQ(file.GetPosition(), -1);
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu);  // closed, nothing under the name

  // Open always on a new file stores 0, on an existing one "already exists".
  EXPECT_TRUE(file.Open(kJQFileRead | kJQFileWrite, kJQFileOpenAlways, 0));
  EXPECT_EQ(file.GetLastError(), 0u);
  EXPECT_TRUE(file.Open(kJQFileRead, kJQFileOpenExisting, 0));  // already open: no change
  // Share starts at 9 so that the 0 expected below proves the call wrote it. Access 3 and the
  // open-always mode belong to the first Open, so the second one, which asked for reading only,
  // replaced nothing.
  sint32 access = 0, mode = 0, share = 9;
  EXPECT_TRUE(file.GetOpenFlags(access, mode, share));
  EXPECT_EQ(access, 3);
  EXPECT_EQ(mode, kJQFileOpenAlways);
  EXPECT_EQ(share, 0);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.GetOpenFlags(access, mode, share));

  // The file exists by now, so both modes succeed and still store an error code. A caller must
  // judge Open by its return value, not by GetLastError being zero.
  for (sint32 creation : {kJQFileOpenAlways, kJQFileCreateAlways}) {
    EXPECT_TRUE(file.Open(kJQFileWrite, creation, 0));
    EXPECT_EQ(file.GetLastError(), kJQFileErrorAlreadyExists);
    file.Close();
  }

  // Create new on an existing file fails with the system's "file exists".
  EXPECT_FALSE(file.Open(kJQFileWrite, kJQFileCreateNew, 0));
  EXPECT_EQ(file.GetLastError(), 80u);

  // An invalid creation mode gives false and leaves the stored error alone.
  EXPECT_FALSE(file.Open(kJQFileRead, 7, 0));
  EXPECT_EQ(file.GetLastError(), 80u);
  EXPECT_FALSE(file.Open(kJQFileRead, -1, 0));
  EXPECT_FALSE(file.IsOpen());

  cJQFile missing(Path("none.bin").c_str());
  EXPECT_FALSE(missing.Open(kJQFileRead, kJQFileOpenExisting, 0));
  // A missing file in an existing folder stores 2, while a missing folder on the way stores 3.
  EXPECT_EQ(missing.GetLastError(), 2u);
  cJQFile noFolder(Path("nofolder/x.bin").c_str());
  EXPECT_FALSE(noFolder.Open(kJQFileWrite, kJQFileCreateAlways, 0));
  EXPECT_EQ(noFolder.GetLastError(), 3u);
  // A folder is no file.
  cJQFile folder(msDir.c_str());
  EXPECT_FALSE(folder.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_EQ(folder.GetLastError(), kJQFileErrorAccessDenied);
}

TEST_F(FileClass, ReadAtTheEndGivesShortCounts) {
  WriteAll(Path("ten.bin"), "0123456789");
  // Unbuffered, a buffer smaller than the request and one larger than the whole file must all
  // behave alike at the end.
  for (sint32 capacity : {0, 4, 16}) {
    cJQFile file(Path("ten.bin").c_str());
    file.SetBufferSizes(capacity, 0);
    ASSERT_TRUE(file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead));
    EXPECT_EQ(file.Seek(6), 6);
    char buffer[10] = {};
    // Read returns true only for the full count, but a short read still delivers its bytes and
    // moves the position: from 6, four bytes arrive and the position becomes 10.
    EXPECT_FALSE(file.Read(buffer, 10));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(file.GetPosition(), 10);
    file.Seek(6);
    uint32 count = 10;
    // ReadPartial takes the wanted count and gives back the count read. Reaching the end is no
    // failure here: 10 wanted gives 4, and the next call gives 0, both with true.
    EXPECT_TRUE(file.ReadPartial(buffer, count));
    EXPECT_EQ(count, 4u);
    count = 5;
    EXPECT_TRUE(file.ReadPartial(buffer, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.GetSize(), 10u);
  }
}

TEST_F(FileClass, BufferSizesAreNormalised) {
  // Negative sizes become 0, which means no buffer. Others go down to a multiple of four, but not
  // below 4 and not above 2048000: 5 gives 4, 3 also gives 4, 4097 gives 4096.
  const struct {
    sint32 read, write;
    uint32 expectRead, expectWrite;
  } cases[] = {
      {-1, 3, 0, 4}, {5, 3000000, 4, 2048000}, {1, 2, 4, 4}, {4097, 0, 4096, 0}, {-7, 2048001, 0, 2048000},
  };
  for (const auto& c : cases) {
    cJQFile file;
    EXPECT_TRUE(file.SetBufferSizes(c.read, c.write));
    // No case expects 1, so an output left unwritten would show.
    uint32 r = 1, w = 1;
    file.GetBufferSizes(r, w);
    EXPECT_EQ(r, c.expectRead) << c.read;
    EXPECT_EQ(w, c.expectWrite) << c.write;
  }
}

TEST_F(FileClass, WriteBufferHoldsBytesUntilFull) {
  const std::string path = Path("w.bin");
  cJQFile file(path.c_str());
  file.SetBufferSizes(0, 8);
  ASSERT_TRUE(file.Open(kJQFileRead | kJQFileWrite, kJQFileCreateNew, 0));
  EXPECT_TRUE(file.Write("abcde", 5));
  EXPECT_EQ(ReadAll(path), "");
  // Three bytes fill the 8-byte buffer and "abcdefgh" goes out, while "ij" waits in memory.
  // Position and size must count those two already, hence 10 for both although the disk holds 8.
  EXPECT_TRUE(file.Write("fghij", 5));
  EXPECT_EQ(ReadAll(path), "abcdefgh");
  EXPECT_EQ(file.GetPosition(), 10);
  EXPECT_EQ(file.GetSize(), 10u);
  EXPECT_TRUE(file.Flush());
  EXPECT_EQ(ReadAll(path), "abcdefghij");
  // Reading after buffered writes sees them.
  EXPECT_TRUE(file.Write("k", 1));
  file.Seek(8);
  char buffer[3] = {};
  EXPECT_TRUE(file.Read(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "ijk");
  EXPECT_TRUE(file.Close());
}

TEST_F(FileClass, FailedSeekKeepsThePositionAndStoresTheError) {
  WriteAll(Path("s.bin"), "0123456789");
  cJQFile file(Path("s.bin").c_str());
  ASSERT_TRUE(file.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_EQ(file.Seek(3), 3);
  // The target would be 3 - 5 = -2. The call returns the unchanged position 3, so only the stored
  // error tells the caller that the seek failed.
  EXPECT_EQ(file.SeekFrom(-5, kJQSeekCurrent), 3);
  EXPECT_EQ(file.GetLastError(), 131u);
  EXPECT_EQ(file.SeekToEnd(), 10);
  EXPECT_EQ(file.SeekBy(-4), 6);
  EXPECT_EQ(file.SeekToBegin(), 0);
  EXPECT_EQ(file.SeekFrom(2, 9), 0);  // an unknown origin leaves the pointer where it is
  // With read data in the buffer a seek only moves the logical position.
  file.SetBufferSizes(4, 0);
  char c;
  EXPECT_TRUE(file.Read(&c, 1));
  // A position past the end is allowed: the seek succeeds on a ten-byte file, and the read from
  // there succeeds with a count of 0.
  EXPECT_EQ(file.Seek(100), 100);
  uint32 count = 1;
  EXPECT_TRUE(file.ReadPartial(&c, count));
  EXPECT_EQ(count, 0u);
}

// The model is a plain string and a position. Each step does the same to the file and to the
// model, so a wrong hand-over between the read buffer, the write buffer and the disk shows at the
// step where it happens.
TEST_F(FileClass, BufferedAccessMatchesAModel) {
  const struct {
    sint32 read, write;
  } configs[] = {{0, 0}, {16, 0}, {0, 8}, {16, 8}, {4, 4096}, {4096, 4}};
  for (const auto& config : configs) {
    const std::string path = Path("model.bin");
    ::unlink(path.c_str());
    cJQFile file(path.c_str());
    file.SetBufferSizes(config.read, config.write);
    ASSERT_TRUE(file.Open(kJQFileRead | kJQFileWrite, kJQFileCreateNew, 0));
    std::string model;
    sint64 position = 0;
    // The fixed seed gives each configuration the same sequence of steps, so a failure in just one
    // of them points to its buffer sizes.
    std::mt19937 random(1234);
    for (int step = 0; step < 3000; ++step) {
      // Of ten values, three write, four read, two seek and one compares size and position.
      const int op = static_cast<int>(random() % 10);
      if (op < 3) {
        const uint32 count = random() % 70;
        std::string data(count, 0);
        for (char& ch : data) ch = static_cast<char>('a' + random() % 26);
        ASSERT_TRUE(file.Write(data.data(), count));
        // Writing past the end fills the gap with zeros: with size 50, position 80 and count 10
        // the model grows to 90 and bytes 50 to 79 are zero. An empty write must not grow the
        // file, and replace would throw for a position beyond the string, so both lines need a
        // count above 0.
        if (count > 0 && static_cast<sint64>(model.size()) < position + count) model.resize(position + count, '\0');
        if (count > 0) model.replace(position, count, data);
        position += count;
      } else if (op < 7) {
        const uint32 count = random() % 70;
        std::string data(count, '?');
        uint32 done = count;
        ASSERT_TRUE(file.ReadPartial(data.data(), done));
        const uint32 expected =
            position >= static_cast<sint64>(model.size()) ? 0 : std::min<uint32>(count, model.size() - position);
        ASSERT_EQ(done, expected) << "step " << step;
        if (done > 0) {
          ASSERT_EQ(data.substr(0, done), model.substr(position, done)) << "step " << step;
        }
        position += done;
      } else if (op < 9) {
        const sint32 origin = static_cast<sint32>(random() % 3);
        const sint32 offset = static_cast<sint32>(random() % 200) - 60;
        // Origin 0 counts from the start, 1 from the current position and 2 from the end, where
        // the end includes bytes still in the write buffer.
        const sint64 base = origin == 0 ? 0 : origin == 1 ? position : static_cast<sint64>(model.size());
        const sint32 result = file.SeekFrom(offset, origin);
        // Offsets run from -60 to 139, so some targets fall below zero. Those leave the position
        // alone: from 20, an offset of -60 with origin 1 still returns 20.
        if (base + offset >= 0) position = base + offset;
        ASSERT_EQ(result, position) << "step " << step << " origin " << origin << " offset " << offset << " cfg " << config.read << "/" << config.write;
      } else {
        ASSERT_EQ(file.GetSize(), model.size()) << "step " << step;
        ASSERT_EQ(file.GetPosition(), position);
      }
    }
    ASSERT_TRUE(file.Close());
    // Compared only after Close, since until then the last writes may be in the buffer alone.
    EXPECT_EQ(ReadAll(path), model) << config.read << "/" << config.write;
  }
}

TEST_F(FileClass, SetLengthCutsAndGrows) {
  const std::string path = Path("len.bin");
  WriteAll(path, "0123456789");
  cJQFile file(path.c_str());
  file.SetBufferSizes(0, 16);
  ASSERT_TRUE(file.Open(kJQFileRead | kJQFileWrite, kJQFileOpenExisting, 0));
  file.SeekToEnd();
  file.Write("ab", 2);
  // "ab" is still in the buffer for offset 10 when the file is cut. It must not come back behind
  // the new end, and the position moves from 12 to the new length.
  EXPECT_TRUE(file.SetLength(4));
  EXPECT_EQ(file.GetPosition(), 4);
  EXPECT_EQ(file.GetSize(), 4u);
  EXPECT_TRUE(file.SetLength(6));
  file.Close();
  // The length 6 is passed because the literal holds zero bytes; without it the string would end
  // after "0123".
  EXPECT_EQ(ReadAll(path), std::string("0123\0\0", 6));

  cJQFile readOnly(path.c_str());
  ASSERT_TRUE(readOnly.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_FALSE(readOnly.SetLength(1));
  EXPECT_EQ(readOnly.GetLastError(), kJQFileErrorAccessDenied);
  EXPECT_EQ(readOnly.GetSize(), 6u);
}

TEST_F(FileClass, CloseReportsAFailedWriteOut) {
  // Every write to this device fails with "disk full".
  cJQFile full("/dev/full");
  full.SetBufferSizes(0, 64);
  if (!full.Open(kJQFileWrite, kJQFileOpenExisting, 0)) GTEST_SKIP() << "no /dev/full";
  EXPECT_TRUE(full.Write("abcd", 4));  // buffered
  EXPECT_FALSE(full.Flush());
  // The failed flush does not block the object: the buffer accepts four more bytes, and their loss
  // is reported by Close.
  EXPECT_TRUE(full.Write("efgh", 4));
  EXPECT_FALSE(full.Close());
  // Close gives up the handle even when it returns false, so a caller that wants to retry must
  // call Flush before it.
  EXPECT_FALSE(full.IsOpen());

  cJQFile unbuffered("/dev/full");
  ASSERT_TRUE(unbuffered.Open(kJQFileWrite, kJQFileOpenExisting, 0));
  // With no write buffer set, the failure comes from Write itself, and Close has nothing left to
  // write out and succeeds.
  EXPECT_FALSE(unbuffered.Write("abcd", 4));
  EXPECT_EQ(unbuffered.GetLastError(), 112u);
  EXPECT_TRUE(unbuffered.Close());
}

TEST_F(FileClass, AFailedBufferedWriteCountsOnlyWhatReachedTheFile) {
  // A file-size limit makes the file system refuse bytes past 100: the write
  // that crosses it stops there. The count and the position must say where
  // the file really ends, so the caller can retry from there without a hole.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < 4096) GTEST_SKIP() << "file size already limited";
  std::string data(200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const std::string path = Path("limited.bin");
  struct sCase {
    uint32 writeBuffer;
    uint32 firstChunk;  // written before the crossing write
  };
  for (const sCase& c : {sCase{64, 0}, sCase{64, 30}, sCase{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.writeBuffer << " first " << c.firstChunk);
    ::unlink(path.c_str());
    cJQFile file(path.c_str());
    file.SetBufferSizes(0, static_cast<sint32>(c.writeBuffer));
    ASSERT_TRUE(file.Open(kJQFileWrite, kJQFileCreateAlways, 0));
    uint32 count = 0;
    {
      // By default this signal ends the process when a write crosses the limit; ignored, the write
      // fails with an error instead.
      auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limited = before;
      // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
      // without special rights.
      limited.rlim_cur = 100;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      bool firstOk = c.firstChunk == 0 || file.Write(data.data(), c.firstChunk);
      count = static_cast<uint32>(data.size()) - c.firstChunk;
      const bool ok = file.WritePartial(data.data() + c.firstChunk, count) && file.Flush();
      // Limit and handler go back before the expectations run, because both apply to the whole
      // process, including any file the test runner writes.
      setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, oldHandler);
      EXPECT_TRUE(firstOk);
      EXPECT_FALSE(ok);
    }
    // With 30 bytes written first, 170 are requested and 70 reach the file, as 30 + 70 = 100. The
    // first 30 were still buffered then and must not be counted again.
    EXPECT_EQ(count, 100u - c.firstChunk);
    EXPECT_EQ(file.GetPosition(), 100);
    EXPECT_NE(file.GetLastError(), 0u);
    // The rest goes on from where the file ends.
    EXPECT_TRUE(file.Write(data.data() + 100, 100));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadAll(path), data);
  }
}

TEST_F(FileClass, FilesBeyond32BitPositionsGiveAClearError) {
  const std::string path = Path("huge.bin");
  WriteAll(path, "");
  // Only the length is set, so the file takes almost no disk space.
  ASSERT_EQ(::truncate(path.c_str(), 0x100000000ll + 10), 0);  // sparse
  cJQFile huge(path.c_str());
  EXPECT_FALSE(huge.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_EQ(huge.GetLastError(), 223u);
  EXPECT_EQ(huge.GetSize(), 0xFFFFFFFFu);

  ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFF0ll), 0);
  cJQFile nearly(path.c_str());
  ASSERT_TRUE(nearly.Open(kJQFileRead | kJQFileWrite, kJQFileOpenExisting, 0));
  EXPECT_EQ(nearly.GetSize(), 0xFFFFFFF0u);
  // The position comes back as sint32 and reads as -16 here, hence the cast.
  EXPECT_EQ(static_cast<uint32>(nearly.SeekToEnd()), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 16 is 0x100000000, one more than 32 bits hold. The write is refused as a whole:
  // the four bytes after it end at 0xFFFFFFF4, so none of the sixteen were stored and the position
  // had not moved.
  EXPECT_FALSE(nearly.Write("0123456789abcdef", 16));  // would pass 32 bits
  EXPECT_EQ(nearly.GetLastError(), 223u);
  EXPECT_TRUE(nearly.Write("0123", 4));
  nearly.Close();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0xFFFFFFF4ll);
}

TEST_F(FileClass, NamesRenameDeleteAndCopy) {
  const std::string a = Path("a.txt");
  WriteAll(a, "data");
  cJQFile file(a.c_str());
  cJQString name;
  EXPECT_TRUE(file.GetNameInto(name));
  EXPECT_EQ(name.StdString(), a);
  // A null name is ignored and the old one stays.
  file.SetName(static_cast<const char*>(nullptr));
  EXPECT_EQ(std::string(file.GetNameText()), a);
  EXPECT_TRUE(file.Exists());

  // Rename into a missing folder fails but takes the new name all the same.
  const cJQString lost(Path("missing/b.txt").c_str());
  EXPECT_FALSE(file.Rename(lost));
  EXPECT_EQ(std::string(file.GetNameText()), lost.StdString());
  EXPECT_FALSE(file.Exists());
  // The data still lies under the first name, so the object has to be pointed back at it after the
  // failed rename.
  file.SetName(a.c_str());
  ASSERT_TRUE(file.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_TRUE(file.Rename(cJQString(Path("b.txt").c_str())));  // closes first
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadAll(Path("b.txt")), "data");

  cJQFile copy(Path("c.txt").c_str());
  // The flag says whether an existing target may be replaced. It does not matter here, as c.txt is
  // new, but with d.txt below false leaves the old content and true overwrites it.
  EXPECT_TRUE(copy.CopyFromFile(&file, false));
  EXPECT_EQ(ReadAll(Path("c.txt")), "data");
  WriteAll(Path("d.txt"), "other");
  EXPECT_FALSE(copy.CopyFromPath(cJQString(Path("d.txt").c_str()), false));
  EXPECT_EQ(ReadAll(Path("c.txt")), "data");
  EXPECT_TRUE(copy.CopyFromPath(cJQString(Path("d.txt").c_str()), true));
  EXPECT_EQ(ReadAll(Path("c.txt")), "other");
  EXPECT_TRUE(copy.Delete());
  EXPECT_FALSE(copy.Exists());
  EXPECT_FALSE(copy.Delete());
  EXPECT_EQ(copy.GetLastError(), 2u);
}

TEST_F(FileClass, ShortcutsOpenTheirTarget) {
  WriteAll(Path("target.txt"), "linked");
  ASSERT_EQ(::symlink(Path("target.txt").c_str(), Path("go.LNK").c_str()), 0);
  cJQFile link(Path("go.LNK").c_str());
  ASSERT_TRUE(link.Open(kJQFileRead, kJQFileOpenExisting, 0));
  char buffer[6];
  EXPECT_TRUE(link.Read(buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "linked");

  // Eight bytes hold seven characters and the terminator. The result is the full size needed,
  // terminator included, so a caller sees the cut by a result larger than its buffer. An existing
  // file that is no shortcut gives 0 and a missing one -1.
  char target[8];
  EXPECT_EQ(JQResolveShortcut(Path("go.LNK").c_str(), target, sizeof(target)),
            static_cast<int>(Path("target.txt").size()) + 1);
  EXPECT_EQ(std::string(target), Path("target.txt").substr(0, 7));  // cut to the buffer
  EXPECT_EQ(JQResolveShortcut(Path("target.txt").c_str(), target, 8), 0);
  EXPECT_EQ(JQResolveShortcut(Path("missing.lnk").c_str(), target, 8), -1);

  // A missing link path falls back to the name itself and fails.
  cJQFile missing(Path("missing.lnk").c_str());
  EXPECT_FALSE(missing.Open(kJQFileRead, kJQFileOpenExisting, 0));
  EXPECT_EQ(missing.GetLastError(), 2u);
}

TEST_F(FileClass, ReadOnlyFolderRefusesNewFiles) {
  if (nJQTest::IsRoot()) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string folder = Path("ro/");
  // Mode 0555 lets the folder be searched but not changed, so it is the creation that fails and
  // not the path lookup.
  ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
  cJQFile file((folder + "x.txt").c_str());
  EXPECT_FALSE(file.Open(kJQFileWrite, kJQFileCreateAlways, 0));
  EXPECT_EQ(file.GetLastError(), kJQFileErrorAccessDenied);
}

TEST_F(FileClass, FactoryStyleUseThroughTheInterface) {
  cIJQFile* file = new cJQFile;
  file->AddRef();
  void* p = nullptr;
  // A successful query adds a reference of its own, so the count goes from 1 to 2 and the next
  // Release returns 1.
  EXPECT_TRUE(file->QueryInterface(kIIDJQFile, &p));
  EXPECT_EQ(file->Release(), 1u);
  file->SetName(cJQString(Path("i.txt").c_str()));
  EXPECT_TRUE(file->Open(kJQFileWrite, kJQFileCreateAlways, 0));
  EXPECT_TRUE(file->Write("xy", 2));
  // The last Release destroys the object, so the pointer must not be used afterwards; the file is
  // checked by its path instead.
  EXPECT_EQ(file->Release(), 0u);  // closes on destruction
  EXPECT_EQ(ReadAll(Path("i.txt")), "xy");
}
