// Exchange packages as outside data and as the user's data: packages cut
// short or damaged byte by byte, written then read back, writes and
// extractions that the disk stops half way, and a package replaced or cut
// while the reader has it open.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "net/exchange/KVPackageFiles.h"

namespace exchange_package_damage {

namespace fs = std::filesystem;

class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kvpackdmgXXXXXX").string();
    msRoot = mkdtemp(t.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(msRoot, ec);
  }
  std::string Path(const std::string& relative) const { return msRoot + "/" + relative; }
  std::string Put(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary | std::ios::trunc) << bytes;
    return Path(relative);
  }
  std::set<std::string> Listing(const std::string& relative = "") const {
    std::set<std::string> out;
    const std::string base = Path(relative);
    for (auto& e : fs::recursive_directory_iterator(base)) out.insert(fs::relative(e.path(), base).string());
    return out;
  }
  std::string msRoot;
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

cJQRefPtr<cKVPackageFileReader> Reader(const std::string& path) {
  cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
  r->SetPath(path.c_str());
  return r;
}

cJQRefPtr<cKVPackageFileWriter> Writer(const std::string& path) {
  cJQRefPtr<cKVPackageFileWriter> w(static_cast<cKVPackageFileWriter*>(KVNewPackageFileWriter()));
  w->SetPath(path.c_str());
  return w;
}

// Bytes that are not all printable, so a lost or moved byte shows.
std::string Content(size_t size, uint32 seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = char(random() & 0xFF);
  return out;
}

// Limits the size of every file this process writes, for the life of the
// object: writes past it fail as on a full disk (EFBIG, the signal ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    mOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &mOld);
    rlimit limit = mOld;
    limit.rlim_cur = bytes;
    mbSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &mOld);
    ::signal(SIGXFSZ, mOldHandler);
  }
  bool Set() const { return mbSet; }

 private:
  rlimit mOld{};
  sighandler_t mOldHandler = SIG_DFL;
  bool mbSet = false;
};

// Two files written, read back and extracted: the bytes on disk follow the
// layout (creator, D, manifest, data back to back) and every extracted file
// is its source byte for byte.
TEST_F(PackageFolder, WrittenPackageReadsBackByteForByte) {
  const std::string first = Content(70000, 1), second = Content(1, 2);
  const std::string a = Put("src/first.package", first);
  const std::string b = Put("src/second.bin", second);
  auto w = Writer(Path("out/p"));
  ASSERT_TRUE(w->AddFile("floor", a.c_str(), {{1, 2, 3, 4}}, "one"));
  ASSERT_TRUE(w->AddFile("wall", b.c_str(), {{5, 6, 7, 8}}, "two"));
  fs::create_directories(Path("out"));
  ASSERT_TRUE(w->Write(false));
  const std::string bytes = Bytes(Path("out/p.Qels2Pack"));
  ASSERT_GE(bytes.size(), 22u);
  EXPECT_EQ(bytes.substr(0, 18), "Qels2 Packager 1.0");
  const uint32 d = uint8(bytes[18]) | uint8(bytes[19]) << 8 | uint8(bytes[20]) << 16 | uint32(uint8(bytes[21])) << 24;
  ASSERT_EQ(bytes.size(), size_t(d) + first.size() + second.size());
  EXPECT_EQ(bytes.substr(d), first + second);
  EXPECT_EQ(bytes.substr(22, d - 22).find("<?xml"), 0u);

  auto r = Reader(Path("out/p.Qels2Pack"));
  ASSERT_TRUE(r->SetFolderForType("floor", Path("in/f/").c_str()));
  ASSERT_TRUE(r->SetFolderForType("wall", Path("in/w/").c_str()));
  fs::create_directories(Path("in/f"));
  fs::create_directories(Path("in/w"));
  ASSERT_TRUE(r->ExtractAll());
  EXPECT_TRUE(Bytes(Path("in/f/first.package")) == first);
  EXPECT_EQ(Bytes(Path("in/w/second.bin")), second);
  ASSERT_TRUE(r->CopyHeadTo(Path("head").c_str()));
  EXPECT_TRUE(Bytes(Path("head")) == bytes.substr(0, d));
  EXPECT_EQ(Listing("in"), (std::set<std::string>{"f", "f/first.package", "w", "w/second.bin"}));
}

// A package cut at any byte is refused whole: nothing listed, nothing
// extracted, no temporary left.
TEST_F(PackageFolder, PackageCutAtAnyByteIsRefused) {
  const std::string a = Put("src/a.bin", Content(40, 3));
  const std::string b = Put("src/b.bin", Content(9, 4));
  auto w = Writer(Path("whole.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", a.c_str(), {}, "a"));
  ASSERT_TRUE(w->AddFile("t", b.c_str(), {}, "b"));
  ASSERT_TRUE(w->Write(false));
  const std::string whole = Bytes(Path("whole.Qels2Pack"));
  fs::create_directories(Path("out"));
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    auto r = Reader(Put("cut.Qels2Pack", whole.substr(0, cut)));
    ASSERT_TRUE(r->SetFolderForType("t", Path("out/").c_str()));
    uint32 count = 0;
    EXPECT_FALSE(r->GetFileCount(count)) << cut;
    EXPECT_FALSE(r->ExtractAll()) << cut;
    EXPECT_FALSE(r->ExtractFile(1, Path("out/").c_str())) << cut;
    ASSERT_TRUE(Listing("out").empty()) << cut;
  }
  auto r = Reader(Put("cut.Qels2Pack", whole));
  ASSERT_TRUE(r->SetFolderForType("t", Path("out/").c_str()));
  EXPECT_TRUE(r->ExtractAll());
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"a.bin", "b.bin"}));
}

// Seeded damage anywhere in a package: it reads or is refused, and what it
// lists always lies inside the file and lands, named as listed, in the
// extraction folder only.
TEST_F(PackageFolder, DamagedPackagesNeverEscapeOrOverreach) {
  const std::string a = Put("src/a.bin", Content(30, 5));
  const std::string b = Put("src/b.bin", Content(12, 6));
  auto w = Writer(Path("whole.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", a.c_str(), {}, "a"));
  ASSERT_TRUE(w->AddFile("t", b.c_str(), {}, "b"));
  ASSERT_TRUE(w->AddRequiredPack("EP1"));
  ASSERT_TRUE(w->Write(false));
  const std::string whole = Bytes(Path("whole.Qels2Pack"));
  // Bytes that turn names into paths and numbers into others.
  const char kBytes[] = {'/', '\\', '.', ':', '0', '9', '<', '>', '&', '\n', '\0', '\xFF', ' ', '"'};
  std::mt19937 random(20261221);
  for (int round = 0; round < 400; ++round) {
    std::string damaged = whole;
    const int changes = 1 + int(random() % 3);
    for (int i = 0; i < changes; ++i) {
      const size_t at = random() % damaged.size();
      damaged[at] = random() % 2 ? kBytes[random() % sizeof kBytes] : char(random() & 0xFF);
    }
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    auto r = Reader(Put("d.Qels2Pack", damaged));
    uint32 count = 0;
    if (!r->GetFileCount(count)) {
      EXPECT_FALSE(r->ExtractAll()) << round;
      continue;
    }
    std::set<std::string> names;
    for (const auto& e : r->Entries()) {
      EXPECT_TRUE(KVIsPlainFileName(e.name)) << round << " " << e.name;
      EXPECT_LE(uint64(r->GetDataOffset()) + e.offset + e.length, damaged.size()) << round;
      names.insert(e.name);
      r->SetFolderForType(e.type.c_str(), Path("out/").c_str());
    }
    if (r->ExtractAll()) {
      for (const auto& e : r->Entries())
        EXPECT_EQ(Bytes(Path("out/" + e.name)), damaged.substr(r->GetDataOffset() + e.offset, e.length)) << round;
    }
    for (const std::string& f : Listing("out")) EXPECT_TRUE(names.count(f)) << round << " " << f;
    // Nothing beside the package, its sources and the extraction folder.
    std::set<std::string> expected{"src", "src/a.bin", "src/b.bin", "whole.Qels2Pack", "d.Qels2Pack", "out"};
    for (const std::string& f : Listing("out")) expected.insert("out/" + f);
    EXPECT_EQ(Listing(), expected) << round;
  }
}

// The disk filling up during a write: the write fails, the package that was
// there stays as it was, and no partial file is left.
TEST_F(PackageFolder, WriteStoppedByAFullDiskKeepsTheOldPackage) {
  const std::string source = Put("src/big.package", Content(256 * 1024, 7));
  const std::string small = Put("src/small.bin", "0123456789");
  auto old = Writer(Path("out/p.Qels2Pack"));
  ASSERT_TRUE(old->AddFile("t", small.c_str(), {}, "old"));
  fs::create_directories(Path("out"));
  ASSERT_TRUE(old->Write(false));
  const std::string before = Bytes(Path("out/p.Qels2Pack"));

  auto w = Writer(Path("out/p.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", source.c_str(), {}, "new"));
  // Limits between the header and the end of the data, and one before the
  // header's end.
  for (rlim_t limit : {rlim_t(10), rlim_t(4096), rlim_t(200 * 1024)}) {
    bool written;
    {
      FileSizeLimit full(limit);
      ASSERT_TRUE(full.Set());
      written = w->Write(true);
    }
    EXPECT_FALSE(written) << limit;
    EXPECT_EQ(Bytes(Path("out/p.Qels2Pack")), before) << limit;
    EXPECT_EQ(Listing("out"), (std::set<std::string>{"p.Qels2Pack"})) << limit;
  }
  // With room it is replaced.
  ASSERT_TRUE(w->Write(true));
  EXPECT_NE(Bytes(Path("out/p.Qels2Pack")), before);
}

// A folder named in another letter case than on disk (game data copied
// from Windows) is the same folder: a write or an extraction that fails
// there leaves no partial file behind either.
TEST_F(PackageFolder, FailuresInAFolderSpelledInAnotherCaseLeaveNothing) {
  const std::string source = Put("src/big.package", Content(64 * 1024, 10));
  fs::create_directories(Path("out"));
  auto w = Writer(Path("OUT/p.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", source.c_str(), {}, "d"));
  bool written;
  {
    FileSizeLimit full(4096);
    ASSERT_TRUE(full.Set());
    written = w->Write(true);
  }
  EXPECT_FALSE(written);
  EXPECT_TRUE(Listing("out").empty());
  ASSERT_TRUE(w->Write(true));
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"p.Qels2Pack"}));

  auto r = Reader(Path("OUT/p.Qels2Pack"));
  ASSERT_TRUE(r->SetFolderForType("t", Path("OUT/").c_str()));
  bool extracted, head;
  {
    FileSizeLimit full(100);
    ASSERT_TRUE(full.Set());
    extracted = r->ExtractAll();
    head = r->CopyHeadTo(Path("OUT/head").c_str());
  }
  EXPECT_FALSE(extracted);
  EXPECT_FALSE(head);
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"p.Qels2Pack"}));
}

// The same for an extraction and for copying the head: no file, or a file
// cut short, takes the destination's place.
TEST_F(PackageFolder, ExtractionStoppedByAFullDiskLeavesNothing) {
  const std::string data = Content(128 * 1024, 8);
  const std::string source = Put("src/big.package", data);
  auto w = Writer(Path("p.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", source.c_str(), {}, "d"));
  ASSERT_TRUE(w->Write(false));
  fs::create_directories(Path("out"));
  auto r = Reader(Path("p.Qels2Pack"));
  ASSERT_TRUE(r->SetFolderForType("t", Path("out/").c_str()));
  bool extracted, one, head;
  {
    FileSizeLimit full(100);  // less than the head
    ASSERT_TRUE(full.Set());
    extracted = r->ExtractAll();
    one = r->ExtractFile(0, Path("out/copy.package").c_str());
    head = r->CopyHeadTo(Path("out/head").c_str());
  }
  EXPECT_FALSE(extracted);
  EXPECT_FALSE(one);
  EXPECT_FALSE(head);
  EXPECT_TRUE(Listing("out").empty());
  // Later, with room, the same reader extracts it whole.
  ASSERT_TRUE(r->ExtractAll());
  EXPECT_TRUE(Bytes(Path("out/big.package")) == data);
}

// A package replaced while the reader has it open is still read as the one
// it listed; one cut short in place fails the extraction, leaving nothing.
TEST_F(PackageFolder, PackageReplacedOrCutWhileOpen) {
  const std::string data = Content(5000, 9);
  const std::string source = Put("src/a.package", data);
  auto w = Writer(Path("p.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", source.c_str(), {}, "d"));
  ASSERT_TRUE(w->Write(false));
  const std::string whole = Bytes(Path("p.Qels2Pack"));
  fs::create_directories(Path("out"));

  // Replaced: another file renamed over the path.
  auto r = Reader(Path("p.Qels2Pack"));
  uint32 count = 0;
  ASSERT_TRUE(r->GetFileCount(count));
  Put("other", std::string(whole.size(), 'z'));
  fs::rename(Path("other"), Path("p.Qels2Pack"));
  ASSERT_TRUE(r->ExtractFile(0, Path("out/replaced.package").c_str()));
  EXPECT_TRUE(Bytes(Path("out/replaced.package")) == data);

  // Cut in place under an open reader.
  Put("p.Qels2Pack", whole);
  auto cut = Reader(Path("p.Qels2Pack"));
  ASSERT_TRUE(cut->GetFileCount(count));
  fs::resize_file(Path("p.Qels2Pack"), whole.size() - 1000);
  ASSERT_TRUE(cut->SetFolderForType("t", Path("out/").c_str()));
  EXPECT_FALSE(cut->ExtractAll());
  EXPECT_FALSE(cut->ExtractFile(0, Path("out/cut.package").c_str()));
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"replaced.package"}));
}

// A listed name longer than the system's file names: the extraction fails
// and leaves nothing, the other files still go where they belong.
TEST_F(PackageFolder, NamesTooLongForTheSystemFailCleanly) {
  const std::string name(300, 'n');
  const std::string manifest = "<Qels2Package><PackagedFile><Name>ok.bin</Name><Length>2</Length><Type>t</Type>"
                               "<Offset>0</Offset></PackagedFile><PackagedFile><Name>" +
                               name + "</Name><Length>1</Length><Type>t</Type><Offset>2</Offset></PackagedFile>"
                                      "</Qels2Package>";
  const uint32 d = uint32(22 + manifest.size());
  const std::string bytes =
      "Qels2 Packager 1.0" + std::string{char(d), char(d >> 8), char(d >> 16), char(d >> 24)} + manifest + "abc";
  auto r = Reader(Put("p.Qels2Pack", bytes));
  fs::create_directories(Path("out"));
  ASSERT_TRUE(r->SetFolderForType("t", Path("out/").c_str()));
  uint32 count = 0;
  ASSERT_TRUE(r->GetFileCount(count));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(r->ExtractAll());
  EXPECT_FALSE(r->ExtractFile(1, Path("out/").c_str()));
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"ok.bin"}));
  EXPECT_EQ(Bytes(Path("out/ok.bin")), "ab");
}

// Destinations that are not plain free files: a link is neither followed
// nor replaced, a folder is not taken for the file, and the file a link
// points to keeps its bytes.
TEST_F(PackageFolder, ExtractionNeverWritesThroughALink) {
  const std::string source = Put("src/a.package", "new bytes");
  auto w = Writer(Path("p.Qels2Pack"));
  ASSERT_TRUE(w->AddFile("t", source.c_str(), {}, "d"));
  ASSERT_TRUE(w->Write(false));
  const std::string victim = Put("victim", "victim bytes");
  fs::create_directories(Path("out"));
  auto r = Reader(Path("p.Qels2Pack"));
  // A link to an existing file and a dangling link, each in the name's place.
  fs::create_symlink(victim, Path("out/a.package"));
  ASSERT_TRUE(r->SetFolderForType("t", Path("out/").c_str()));
  r->ExtractAll();
  EXPECT_EQ(Bytes(victim), "victim bytes");
  EXPECT_TRUE(fs::is_symlink(Path("out/a.package")));
  fs::remove(Path("out/a.package"));
  fs::create_symlink(Path("gone"), Path("out/a.package"));
  r->ExtractFile(0, Path("out/").c_str());
  EXPECT_FALSE(fs::exists(Path("gone")));
  EXPECT_TRUE(fs::is_symlink(Path("out/a.package")));
  fs::remove(Path("out/a.package"));
  // A folder in the name's place.
  fs::create_directories(Path("out/a.package"));
  r->ExtractFile(0, Path("out/").c_str());
  EXPECT_TRUE(fs::is_directory(Path("out/a.package")));
  EXPECT_EQ(Listing("out"), (std::set<std::string>{"a.package"}));
}

}  // namespace exchange_package_damage
