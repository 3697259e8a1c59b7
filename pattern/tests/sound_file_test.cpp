// The file record stream against the framework file (reads, seeks, sizes, a
// file opened elsewhere, no file at all, replacing the file), and
// PlaySoundFile's refusals that need no sound module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/util/KVSoundStreamIf.h"
#include "pattern/KVSoundFilePlayback.h"

namespace {

namespace fs = std::filesystem;

// Exercises a record stream laid over a framework file object, on real files in a temporary folder
// made before each test and deleted after it. The rule running through the tests is ownership: a
// stream opens its file if nobody has yet, and closes it only in that case, which IsOpenedHere
// reports. The helper Open builds such a stream on a new file object, while the tests about
// sharing and replacing build theirs directly. The last test turns to sound playback, which must
// refuse without leaving new files behind.
class FileRecordStream : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvfilerecord-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<char> bytes(1000);
    // Each byte is its offset modulo 256, so a value read back shows where it came from: offset
    // 500 holds 244.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i & 0xFF);
    path = (dir / "data.bin").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir, ec);
  }
  cJQRefPtr<cJQFileRecordStream> Open(const std::string& name, uint32 access, uint32 mode,
                                      cJQRefPtr<cJQFile>* fileOut = nullptr) {
    cJQRefPtr<cJQFile> file(new cJQFile(name.c_str()));
    // Hands back the same file object the stream uses, so a test can watch it being opened and
    // closed.
    if (fileOut) *fileOut = file;
    return cJQRefPtr<cJQFileRecordStream>(new cJQFileRecordStream(file.get(), access, mode));
  }

  fs::path dir;
  std::string path;
};

TEST_F(FileRecordStream, ReadsSeeksAndSizesGoToTheFile) {
  cJQRefPtr<cJQFile> file;
  cJQRefPtr<cJQFileRecordStream> s = Open(path, kJQFileRead, kJQFileOpenExisting, &file);
  ASSERT_TRUE(s->IsOpenedHere());
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(s->GetSize(), 1000u);
  uint8 buffer[10] = {};
  ASSERT_TRUE(s->ReadBytes(buffer, 10));
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(s->GetPosition(), 10u);
  // The base's typed reads go through the same bytes (little-endian).
  uint32 word = 0;
  ASSERT_TRUE(s->ReadUint32(&word));
  EXPECT_EQ(word, 0x0D0C0B0Au);
  ASSERT_TRUE(s->SeekTo(500));
  ASSERT_TRUE(s->ReadBytes(buffer, 1));
  EXPECT_EQ(buffer[0], 500 & 0xFF);
  // The one-byte read left the position at 501, so 101 back gives 400.
  ASSERT_TRUE(s->SeekBy(-101));
  EXPECT_EQ(s->GetPosition(), 400u);
  struct Case {
    const char* name;
    // The calls run here, in list order, while the array is built; the loop below only looks at
    // the results. Order matters: 400 - 401 would be -1, and the read from 990 wants 20 bytes
    // where 10 remain.
    bool ok;
  } refused[] = {
      {"before the start", s->SeekBy(-401)},
      {"beyond 31 bits", s->SeekTo(0x80000000u)},
      {"null buffer", s->ReadBytes(nullptr, 1)},
      {"past the end", s->SeekTo(990) && s->ReadBytes(buffer, 20)},
      {"write on a read-only file", s->WriteBytes(buffer, 1)},
  };
  for (const Case& c : refused) EXPECT_FALSE(c.ok) << c.name;
  EXPECT_TRUE(s->HasError());
  // The stream closes the file it opened.
  s->CloseFile();
  EXPECT_FALSE(file->IsOpen());
  EXPECT_FALSE(s->ReadBytes(buffer, 1));
  EXPECT_EQ(s->GetSize(), 0u);
}

TEST_F(FileRecordStream, SetSizeKeepsThePositionAndWritesReachTheFile) {
  const std::string name = (dir / "new.bin").string();
  cJQRefPtr<cJQFileRecordStream> s = Open(name, kJQFileRead | kJQFileWrite, kJQFileCreateAlways);
  ASSERT_TRUE(s->IsOpenedHere());
  std::vector<uint8> bytes(100, 7);
  ASSERT_TRUE(s->WriteBytes(bytes.data(), 100));
  ASSERT_TRUE(s->SeekTo(40));
  // The new end, 60, still lies beyond position 40, so the position can stay valid while the last
  // 40 bytes are cut off.
  ASSERT_TRUE(s->SetSize(60));
  EXPECT_EQ(s->GetPosition(), 40u);
  EXPECT_EQ(s->GetSize(), 60u);
  s = nullptr;  // the destructor closes the file
  EXPECT_EQ(fs::file_size(name), 60u);
}

TEST_F(FileRecordStream, AFileOpenedElsewhereStaysOpenAndNoFileMeansPositionZeroOnly) {
  cJQRefPtr<cJQFile> file(new cJQFile(path.c_str()));
  ASSERT_TRUE(file->Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead));
  {
    // The inner block destroys the stream before the file is checked, so neither CloseFile nor the
    // destructor may close it.
    cJQRefPtr<cJQFileRecordStream> s(new cJQFileRecordStream(file.get(), kJQFileRead, kJQFileOpenExisting));
    EXPECT_FALSE(s->IsOpenedHere());
    EXPECT_EQ(s->GetSize(), 1000u);
    s->CloseFile();
  }
  EXPECT_TRUE(file->IsOpen());

  cJQRefPtr<cJQFileRecordStream> none(new cJQFileRecordStream(nullptr, kJQFileRead, kJQFileOpenExisting));
  uint8 byte = 0;
  EXPECT_TRUE(none->SeekTo(0));
  EXPECT_FALSE(none->SeekTo(1));
  EXPECT_FALSE(none->ReadBytes(&byte, 1));
  EXPECT_EQ(none->GetSize(), 0u);
  EXPECT_EQ(none->GetPosition(), 0u);
  // Replacing the file: the stream opens the new one.
  none->SetFile(file.get());
  EXPECT_FALSE(none->IsOpenedHere());  // it is open already
  cJQRefPtr<cJQFile> other(new cJQFile(path.c_str()));
  none->SetFile(other.get());
  EXPECT_TRUE(none->IsOpenedHere());
  EXPECT_TRUE(other->IsOpen());
  none->SetFile(file.get());
  EXPECT_FALSE(other->IsOpen());  // closed: this stream opened it
}

TEST_F(FileRecordStream, OpenExistingMakesNoFile) {
  const std::string missing = (dir / "missing.XA").string();
  cJQRefPtr<cJQFileRecordStream> s = Open(missing, kJQFileRead, kJQFileOpenExisting);
  // A failed open still yields a usable stream object; this flag is how the caller learns of it.
  EXPECT_FALSE(s->IsOpenedHere());
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FileRecordStream, PlaySoundFileRefusesWithoutCreatingAnything) {
  const std::string missing = (dir / "wood.XA").string();
  EXPECT_FALSE(PlaySoundFile(missing.c_str()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(PlaySoundFile(""));
  // Without the sound module no reader is offered: an existing file is not played.
  ASSERT_EQ(KVMakeRecordReader(kKVRecordReaderXA), nullptr);
  EXPECT_FALSE(PlaySoundFile(path.c_str()));
  EXPECT_FALSE(KVPlayPatternSoundSample(1));  // not a sound button
  EXPECT_STREQ(KVPatternSoundSampleFile(5377), "Brightfold/grass.XA");
  EXPECT_STREQ(KVPatternSoundSampleFile(4888), "marble.XA");
  // An id without a sound gives null, not an empty string, so callers must test for it.
  EXPECT_EQ(KVPatternSoundSampleFile(4884), nullptr);
}

}  // namespace
