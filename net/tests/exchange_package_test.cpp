// Exchange package files: the layout and manifest the writer makes, what the
// reader makes of hand-written manifests, extraction, and hostile packages
// that must fail without writing anything outside the test's folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "net/exchange/KVPackageFiles.h"

namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary directory and removes it with everything in it at scope end, even
// when an ASSERT leaves the test early. The tests address files by paths relative to its root, so
// runs side by side do not meet.
class Folder {
 public:
  Folder() {
    // mkdtemp needs a writable, null-terminated buffer ending in six X characters and fills in the
    // unique name in place. That is why the path is a local non-const string and mRoot is set from
    // the result.
    std::string t = (fs::temp_directory_path() / "kvpackXXXXXX").string();
    mRoot = mkdtemp(t.data());
  }
  ~Folder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
  // Plain joining keeps a trailing slash, so "in/" stays "in/". The extraction calls tell a folder
  // from a file name by that slash.
  std::string Path(const std::string& relative) const { return mRoot + "/" + relative; }
  // Makes the missing parent folders, then creates the file or replaces its content, and returns
  // the full path so that it can go straight to Reader or AddFile.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens the returned path.
    std::ofstream(Path(relative), std::ios::binary) << bytes;
    return Path(relative);
  }
  // Lists files and directories alike, at every depth, relative to the root. As a set it compares
  // without regard to the order of the directory walk, and a stray temporary file or folder shows
  // up as a difference.
  std::set<std::string> Listing() const {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(mRoot)) out.insert(fs::relative(e.path(), mRoot).string());
    return out;
  }
  const std::string& Root() const { return mRoot; }

 private:
  std::string mRoot;
};

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package of a manifest and data bytes, as the format lays them out.
std::string PackageBytes(const std::string& manifest, const std::string& data,
                         const std::string& creator = "Qels2 Packager 1.0", sint64 offset = -1) {
  // The header is 22 bytes: 18 for the creator text and 4 for the offset of the data. A manifest
  // of 100 bytes thus gives 122. A negative offset asks for this right value; tests pass another
  // one to make a wrong header, and any other creator must also have 18 characters to keep the sum
  // true.
  const uint32 d = offset >= 0 ? uint32(offset) : uint32(22 + manifest.size());
  // The offset is stored lowest byte first, so 122 becomes 7A 00 00 00. The braces build the
  // string from a list of characters, which keeps the zero bytes that a C string would end at.
  return creator + std::string{char(d), char(d >> 8), char(d >> 16), char(d >> 24)} + manifest + data;
}

// Puts both arguments into the root element unescaped, the extra part ahead of the files, so
// callers pass ready markup and can pass broken markup too.
std::string Manifest(const std::string& files, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Qels2Package type=\"wall\">" + extra + files + "</Qels2Package>";
}

// Lengths and offsets are strings so that tests can write values no number type would hold, such
// as "3k" or "-1". The type is fixed as "t", which is why tests that extract these files set a
// folder for "t".
std::string File(const std::string& name, const std::string& length, const std::string& offset,
                 const std::string& more = "") {
  return "<PackagedFile><Name>" + name + "</Name><Length>" + length + "</Length><Type>t</Type><Offset>" + offset +
         "</Offset>" + more + "</PackagedFile>";
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The cast to the concrete class gives tests access to Entries(), which shows the parsed manifest
// directly. The language is set before any query, so the first GetFileInfo already has the text
// picked for it.
cJQRefPtr<cKVPackageFileReader> Reader(const std::string& path, const char* language = nullptr) {
  cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
  r->SetPath(path.c_str());
  if (language) r->SetLanguage(language);
  return r;
}

cJQRefPtr<cKVPackageFileWriter> Writer(const std::string& path) {
  cJQRefPtr<cKVPackageFileWriter> w(static_cast<cKVPackageFileWriter*>(KVNewPackageFileWriter()));
  w->SetPath(path.c_str());
  return w;
}

TEST(ExchangeCheckValue, BytesTextAndParsing) {
  // Each word takes four bytes with the first one highest: 27 C0 D3 4F becomes 0x27C0D34F. The
  // text form is the same bytes in order as 32 lowercase hex digits.
  const uint8 bytes[16] = {0x27, 0xC0, 0xD3, 0x4F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 0xFF, 0xFE, 0x61, 0x2E};
  const sKVCheckValue v = KVCheckValueFromBytes(bytes);
  EXPECT_EQ(v.words[0], 0x27C0D34Fu);
  EXPECT_EQ(v.words[3], 0xFFFE612Eu);
  EXPECT_EQ(KVCheckValueText(v), "27c0d34fffffffff00010203fffe612e");
  // Text is read from its end in groups of eight digits, the last group filling the last word. The
  // 11 digits "1000000000a" split into "100" and "0000000a", giving 0x100 and 0xa in the last two
  // words. Of 35 digits the last 32 count, so the first three ones are dropped and word 0 is
  // 0x11111222.
  const struct {
    const char* text;
    sKVCheckValue value;
  } cases[] = {{"27c0d34fffffffff00010203fffe612e", v},
               {"0000000a", {{0, 0, 0, 10}}},
               {"1000000000a", {{0, 0, 0x100, 0xa}}},
               {"", {}},
               {"11111111222222223333333344444444555", {{0x11111222, 0x22222333, 0x33333444, 0x44444555}}}};
  for (const auto& c : cases) EXPECT_TRUE(KVParseCheckValueText(c.text) == c.value) << c.text;
  // Dots are refused just as the whole names "." and "..", so "...x" passes.
  for (const char* plain : {"a.package", "name with space", "...x"}) EXPECT_TRUE(KVIsPlainFileName(plain)) << plain;
  // Backslash and drive colon are refused as well, though POSIX allows both in a name, since a
  // package may be extracted on a system where they lead to another folder.
  for (const char* bad : {"", ".", "..", "../x", "/etc/x", "a\\b", "C:x", "a\nb", "a/"})
    EXPECT_FALSE(KVIsPlainFileName(bad)) << bad;
}

// Builds one package through the writer and follows it through: exact bytes, the reader's view of
// them, then extraction. Later steps depend on the earlier ones, so the calls that must succeed
// use ASSERT.
TEST(ExchangeWriter, LayoutManifestAndOffsets) {
  Folder folder;
  const std::string ten = folder.Write("src/ten.package", "0123456789");
  const std::string five = folder.Write("src/five.bin", "abcde");
  fs::create_directories(folder.Path("out"));
  // SetPath adds the package extension to a name that has none, as here, and leaves a given one
  // such as ".bin" alone.
  auto w = Writer(folder.Path("out/pattern"));
  EXPECT_STREQ(w->GetPath().ToChar(), folder.Path("out/pattern.Qels2Pack").c_str());
  EXPECT_TRUE(w->SetPath(folder.Path("out/pattern.bin").c_str()));
  EXPECT_STREQ(w->GetPath().ToChar(), folder.Path("out/pattern.bin").c_str());
  EXPECT_FALSE(w->SetPath(""));
  w->SetPath(folder.Path("out/pattern").c_str());
  EXPECT_STREQ(w->GetPackageType().ToChar(), "assets");
  const sKVCheckValue check{{0x01234567, 0x89ABCDEF, 0, 0xFFFFFFFF}};
  // Refused files must leave no entry behind: the manifest compared below holds exactly the two
  // files added after these calls.
  EXPECT_FALSE(w->AddFile("", ten.c_str(), check, "x"));
  EXPECT_FALSE(w->AddFile("floor", folder.Path("src/missing").c_str(), check, "x"));
  ASSERT_TRUE(w->AddFile("floor", ten.c_str(), check, "A floor ]]> with <marks>"));
  ASSERT_TRUE(w->AddFile("extra", five.c_str(), {{1, 2, 3, 4}}, ""));
  // French goes in before German, yet the manifest lists "de" first, so the order of the texts
  // does not follow the order of the calls.
  EXPECT_TRUE(w->AddLocaleText(check, "fr", "Un sol"));
  EXPECT_TRUE(w->AddLocaleText(check, "de", "Ein Boden"));
  // A locale text is tied to its file by check value, and no added file has 9, 9, 9, 9.
  EXPECT_FALSE(w->AddLocaleText({{9, 9, 9, 9}}, "de", "x"));
  EXPECT_FALSE(w->AddRequiredPack(""));
  EXPECT_TRUE(w->AddRequiredPack("EP1"));
  EXPECT_FALSE(w->SetGameVersion(""));
  EXPECT_TRUE(w->SetGameVersion("1.0,2.0"));
  EXPECT_TRUE(w->SetPackageType("floor"));
  ASSERT_TRUE(w->Write(true));

  const std::string bytes = Read(folder.Path("out/pattern.Qels2Pack"));
  ASSERT_GT(bytes.size(), 22u);
  EXPECT_EQ(bytes.substr(0, 18), "Qels2 Packager 1.0");
  // Each byte goes through uint8 first because char may be signed: a byte of 0x80 or more would
  // otherwise widen to a negative number and set all the higher bits of the offset.
  const uint32 d = uint8(bytes[18]) | uint8(bytes[19]) << 8 | uint8(bytes[20]) << 16 | uint32(uint8(bytes[21])) << 24;
  // The XML writer indents: line breaks and the blanks after them aside.
  std::string manifest;
  // Drops each line break with the blanks right after it, which leaves spaces inside texts, such
  // as in "A floor", untouched. The expected manifest can then be written as one line.
  for (size_t i = 22; i < d; ++i) {
    if (bytes[i] == '\n') {
      while (i + 1 < d && bytes[i + 1] == ' ') ++i;
      continue;
    }
    manifest += bytes[i];
  }
  // The data is 10 + 5 bytes with no padding and nothing after it, in the order of the AddFile
  // calls. This is why the second file's Offset is 10, counted from the start of the data and not
  // of the package.
  EXPECT_EQ(bytes.size(), d + 15u);
  EXPECT_EQ(bytes.substr(d), "0123456789abcde");
  // A CDATA section can't contain "]]>", so the writer splits the text there: the first section
  // ends after "]]" and the next begins with ">". The names are the last parts of the source
  // paths, without "src/".
  EXPECT_EQ(manifest,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Qels2Package type=\"floor\"><RequiredPacks><ContentPack>EP1"
            "</ContentPack></RequiredPacks><GameVersion>1.0,2.0</GameVersion><PackagedFile><Name>ten.package</Name>"
            "<Length>10</Length><Type>floor</Type><Crc>0123456789abcdef00000000ffffffff</Crc><Offset>0</Offset>"
            "<Description><![CDATA[A floor ]]]]><![CDATA[> with <marks>]]></Description>"
            "<LocaleText language=\"de\"><![CDATA[Ein Boden]]></LocaleText>"
            "<LocaleText language=\"fr\"><![CDATA[Un sol]]></LocaleText></PackagedFile><PackagedFile>"
            "<Name>five.bin</Name><Length>5</Length><Type>extra</Type><Crc>00000001000000020000000300000004</Crc>"
            "<Offset>10</Offset><Description><![CDATA[]]></Description></PackagedFile></Qels2Package>");

  // Read back: the texts come back whole, the language picks its text.
  auto r = Reader(folder.Path("out/pattern.Qels2Pack"));
  uint32 count = 0;
  ASSERT_TRUE(r->GetFileCount(count));
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(r->GetPackageType().ToChar(), "floor");
  cJQString name, type, description;
  uint32 length = 0, words[4];
  bool hasCheck = false;
  ASSERT_TRUE(r->GetFileInfo(0, &name, &length, &type, &description, &hasCheck, words));
  EXPECT_STREQ(name.ToChar(), "ten.package");
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(description.ToChar(), "A floor ]]> with <marks>");
  EXPECT_TRUE(hasCheck);
  EXPECT_EQ(words[1], 0x89ABCDEFu);
  // The indexes run from 0 to count - 1, so with two files index 2 must fail.
  EXPECT_FALSE(r->GetFileInfo(2, &name, &length, &type, &description, &hasCheck, words));
  uint32 versions = 0;
  ASSERT_TRUE(r->GetGameVersionCount(versions));
  EXPECT_EQ(versions, 2u);
  cJQString text;
  EXPECT_TRUE(r->GetGameVersion(1, text));
  EXPECT_STREQ(text.ToChar(), "2.0");
  EXPECT_TRUE(r->GetRequiredPack(0, text));
  EXPECT_STREQ(text.ToChar(), "EP1");
  EXPECT_FALSE(r->GetRequiredPack(1, text));
  auto german = Reader(folder.Path("out/pattern.Qels2Pack"), "de");
  // Callers may pass null for each value they don't want; here that is all but the description.
  ASSERT_TRUE(german->GetFileInfo(0, nullptr, nullptr, nullptr, &description, nullptr, nullptr));
  EXPECT_STREQ(description.ToChar(), "Ein Boden");

  // Extraction: into the types' folders; an existing file is kept as it is.
  EXPECT_FALSE(r->ExtractAll());  // no folders yet
  EXPECT_FALSE(r->SetFolderForType("", folder.Path("in/").c_str()));
  // A folder is whatever stands before the last slash, and this text has no slash.
  EXPECT_FALSE(r->SetFolderForType("floor", "nofolder"));
  // The part after the last slash is dropped, so this sets "in/floors".
  EXPECT_TRUE(r->SetFolderForType("floor", folder.Path("in/floors/ignored.name").c_str()));
  EXPECT_TRUE(r->SetFolderForType("floor", folder.Path("in/other/").c_str()));  // the first folder stays
  // A single type without a folder fails the whole call, even though "floor" has one.
  EXPECT_FALSE(r->ExtractAll());  // "extra" has none
  EXPECT_FALSE(fs::exists(folder.Path("in/floors/ten.package")));
  EXPECT_TRUE(r->SetFolderForType("extra", folder.Path("in/extra/").c_str()));
  fs::create_directories(folder.Path("in/floors"));
  fs::create_directories(folder.Path("in/extra"));
  // The content differs from the packaged "abcde", so the check after ExtractAll can tell a kept
  // file from a rewritten one.
  folder.Write("in/extra/five.bin", "kept");
  ASSERT_TRUE(r->ExtractAll());
  EXPECT_EQ(Read(folder.Path("in/floors/ten.package")), "0123456789");
  EXPECT_EQ(Read(folder.Path("in/extra/five.bin")), "kept");
  auto again = Reader(folder.Path("out/pattern.Qels2Pack"));
  // A destination ending in a slash is a folder and the file keeps its packaged name; without the
  // slash, as in the next extraction, it is the full path of the new file.
  ASSERT_TRUE(again->ExtractFile(1, (folder.Path("in/") + "").c_str()));
  EXPECT_EQ(Read(folder.Path("in/five.bin")), "abcde");
  ASSERT_TRUE(again->ExtractFile(0, folder.Path("in/renamed.pkg").c_str()));
  EXPECT_EQ(Read(folder.Path("in/renamed.pkg")), "0123456789");
  // The head is everything ahead of the data, d bytes in all: creator, offset and manifest.
  ASSERT_TRUE(again->CopyHeadTo(folder.Path("head.bin").c_str()));
  EXPECT_EQ(Read(folder.Path("head.bin")), bytes.substr(0, d));
  // No temporary file may be left by any of the writes above, the package's own included.
  for (const std::string& f : folder.Listing()) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

// One writer object is used for three writes, so its list of files has to outlive both a refused
// and a successful Write.
TEST(ExchangeWriter, AnExistingTargetNeedsTheReplaceFlag) {
  Folder folder;
  const std::string src = folder.Write("a.bin", "0123456789");
  const std::string target = folder.Write("p.Qels2Pack", "old package");
  auto w = Writer(target);
  ASSERT_TRUE(w->AddFile("t", src.c_str(), {}, "d"));
  EXPECT_FALSE(w->Write(false));
  EXPECT_EQ(Read(target), "old package");
  EXPECT_TRUE(w->Write(true));
  EXPECT_EQ(Read(target).substr(0, 18), "Qels2 Packager 1.0");
  // A source that is gone by the time of the write fails it and keeps the old file.
  const std::string before = Read(target);
  // The writer opens the source during Write, not in AddFile, so removing it now makes the write
  // fail midway. The unchanged target and the listing show that the old package is not touched
  // before the new one is complete.
  fs::remove(src);
  EXPECT_FALSE(w->Write(true));
  EXPECT_EQ(Read(target), before);
  EXPECT_EQ(folder.Listing(), (std::set<std::string>{"p.Qels2Pack"}));
}

// A package or extracted file whose name is exactly at the system's 255-byte
// limit is written whole: its temporary name then cannot be the target's
// name plus a suffix.
TEST(ExchangeWriter, NamesAtTheFileNameLimitAreWritten) {
  Folder folder;
  const std::string src = folder.Write("a.bin", "0123456789");
  // The extension has 10 characters, so 245 n's bring the name to exactly 255. As the name already
  // ends in the extension, SetPath must add nothing.
  const std::string longest = std::string(255 - std::strlen(".Qels2Pack"), 'n') + ".Qels2Pack";
  auto w = Writer(folder.Path(longest));
  ASSERT_TRUE(w->AddFile("t", src.c_str(), {}, "d"));
  ASSERT_TRUE(w->Write(false));
  auto r = Reader(folder.Path(longest));
  const std::string extracted = std::string(255, 'x');
  ASSERT_TRUE(r->ExtractFile(0, folder.Path(extracted).c_str()));
  EXPECT_EQ(Read(folder.Path(extracted)), "0123456789");
  // The exact listing proves both that the long names were not shortened and that the temporary
  // files are gone.
  EXPECT_EQ(folder.Listing(), (std::set<std::string>{"a.bin", longest, extracted}));
}

TEST(ExchangeWriter, TextsReadBackAsWritten) {
  Folder folder;
  // UTF-8, markup characters, "]]>" and carriage returns in every text.
  const std::string src = folder.Write("src/d\xC3\xA9" "cor <&> 'x'.package", "0123456789");
  const sKVCheckValue check{{1, 2, 3, 4}};
  // An XML parser turns a raw carriage return, alone or before a line feed, into a line feed.
  // These texts come back unchanged just if the writer encodes each carriage return, which can't
  // be done inside a CDATA section.
  const std::string description = "line 1\r\nline 2\rline 3 ]]> \"<b>&amp;\" \xE2\x82\xAC\r";
  const std::string localized = "\rZeile\r\n]]]]>\xC3\xBC";
  auto w = Writer(folder.Path("texts"));
  // The package type is an attribute, where a parser turns raw tabs and line breaks into spaces,
  // so those need encoding too.
  ASSERT_TRUE(w->SetPackageType("Floor <&>\"\r\n\t"));
  ASSERT_TRUE(w->AddFile("type <&>\r\n", src.c_str(), check, description.c_str()));
  ASSERT_TRUE(w->AddLocaleText(check, "de\"<", localized.c_str()));
  ASSERT_TRUE(w->AddRequiredPack("EP <&>\r"));
  // The comma separates two versions, and the carriage return stays with the first: "1.0\r" and
  // "\xC3\xA9".
  ASSERT_TRUE(w->SetGameVersion("1.0\r,\xC3\xA9"));
  ASSERT_TRUE(w->Write(true));

  const struct {
    const char* language;
    const std::string& description;
  } cases[] = {{nullptr, description}, {"de\"<", localized}};
  // The same package is read with no language, which gives the plain description, and with one
  // that matches. Everything else must be equal in both.
  for (const auto& c : cases) {
    auto r = Reader(w->GetPath().ToChar(), c.language);
    cJQString name, type, text;
    ASSERT_TRUE(r->GetFileInfo(0, &name, nullptr, &type, &text, nullptr, nullptr));
    EXPECT_EQ(text.StdString(), c.description);
    EXPECT_EQ(name.StdString(), "d\xC3\xA9" "cor <&> 'x'.package");
    EXPECT_EQ(type.StdString(), "type <&>\r\n");
    EXPECT_EQ(r->GetPackageType().StdString(), "Floor <&>\"\r\n\t");
    ASSERT_TRUE(r->GetRequiredPack(0, text));
    EXPECT_EQ(text.StdString(), "EP <&>\r");
    ASSERT_TRUE(r->GetGameVersion(0, text));
    EXPECT_EQ(text.StdString(), "1.0\r");
    ASSERT_TRUE(r->GetGameVersion(1, text));
    EXPECT_EQ(text.StdString(), "\xC3\xA9");
  }
}

TEST(ExchangeReader, UsableAfterExtractAll) {
  Folder folder;
  const std::string bytes = PackageBytes(Manifest(File("c.bin", "3", "0")), "xyz");
  const std::string path = folder.Write("q.Qels2Pack", bytes);
  fs::create_directories(folder.Path("out"));
  auto r = Reader(path);
  ASSERT_TRUE(r->SetFolderForType("t", folder.Path("out/").c_str()));
  ASSERT_TRUE(r->ExtractAll());
  EXPECT_EQ(Read(folder.Path("out/c.bin")), "xyz");
  // ExtractAll closed the package; later operations open it again.
  ASSERT_TRUE(r->ExtractFile(0, folder.Path("out/d.bin").c_str()));
  EXPECT_EQ(Read(folder.Path("out/d.bin")), "xyz");
  // The destination now exists from the first ExtractAll; that counts as success, not as an error.
  ASSERT_TRUE(r->ExtractAll());
  ASSERT_TRUE(r->CopyHeadTo(folder.Path("head").c_str()));
  // The data is three bytes long, so the head is the package without its last three.
  EXPECT_EQ(Read(folder.Path("head")), bytes.substr(0, bytes.size() - 3));
}

// Since an existing file is kept, a second file of the same name would be lost silently.
// ExtractAll refuses such a package as a whole, though its manifest is valid and can be queried.
TEST(ExchangeReader, ExtractAllRefusesTwoFilesForOneDestination) {
  Folder folder;
  fs::create_directories(folder.Path("out"));
  // Names that differ in case alone are one file on a case-insensitive file system, so they count
  // as the same. The lengths and offsets differ, "x" against "yz", to show which entry was
  // extracted.
  const struct {
    const char* what;
    std::string files;
  } cases[] = {
      {"same name", File("n.bin", "1", "0") + File("n.bin", "2", "1")},
      {"names differing in case", File("n.bin", "1", "0") + File("N.BIN", "2", "1")},
  };
  for (const auto& c : cases) {
    auto r = Reader(folder.Write("p.Qels2Pack", PackageBytes(Manifest(c.files), "xyz")));
    ASSERT_TRUE(r->SetFolderForType("t", folder.Path("out/").c_str()));
    uint32 count = 0;
    ASSERT_TRUE(r->GetFileCount(count)) << c.what;
    EXPECT_EQ(count, 2u) << c.what;
    EXPECT_FALSE(r->ExtractAll()) << c.what;
    // The "out" folder is still empty: the clash is found before the first file is written.
    EXPECT_EQ(folder.Listing(), (std::set<std::string>{"out", "p.Qels2Pack"})) << c.what;
    // Each one can still go to a path of its own.
    ASSERT_TRUE(r->ExtractFile(1, folder.Path("out/second.bin").c_str())) << c.what;
    EXPECT_EQ(Read(folder.Path("out/second.bin")), "yz") << c.what;
    // Without this the next case would find second.bin in the listing.
    fs::remove(folder.Path("out/second.bin"));
  }
}

TEST(ExchangeReader, HandWrittenManifests) {
  Folder folder;
  const std::string data = "0123456789abcde";
  // A "Crc" of eight digits fills only the last word; a "Description" after
  // a "LocaleText" of the wanted language does not replace it.
  const std::string path = folder.Write(
      "a.Qels2Pack",
      PackageBytes(Manifest(File("a.bin", "10", "0",
                                 "<Crc>0000000a</Crc><LocaleText language=\"en\">English</LocaleText>"
                                 "<Description>plain</Description><AssetId>7</AssetId><Unknown>u</Unknown>") +
                                File("b.bin", " 5 ", "10", "<Description>first</Description><Description>second"
                                                         "</Description>"),
                            "<GameVersion>3.1</GameVersion><ContentPack>outside</ContentPack>"),
                   data));
  auto r = Reader(path, "en");
  cJQString description;
  bool hasCheck = false;
  uint32 words[4];
  ASSERT_TRUE(r->GetFileInfo(0, nullptr, nullptr, nullptr, &description, &hasCheck, words));
  EXPECT_STREQ(description.ToChar(), "English");
  EXPECT_TRUE(hasCheck);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[3], 10u);
  ASSERT_TRUE(r->GetFileInfo(1, nullptr, nullptr, nullptr, &description, &hasCheck, words));
  // Of two Description elements the first one counts.
  EXPECT_STREQ(description.ToChar(), "first");
  // The flag was set to true by the call for file 0, so a file without a Crc must actively clear
  // it.
  EXPECT_FALSE(hasCheck);
  // Starts at a wrong value so that the zero below has to come from the call.
  uint32 count = 9;
  EXPECT_TRUE(r->GetRequiredPackCount(count));
  EXPECT_EQ(count, 0u);  // a "ContentPack" outside "RequiredPacks" is no required pack
  auto plain = Reader(path);
  ASSERT_TRUE(plain->GetFileInfo(0, nullptr, nullptr, nullptr, &description, nullptr, nullptr));
  EXPECT_STREQ(description.ToChar(), "plain");

  // The manifest is parsed once per path: a changed file is not read again,
  // another path is.
  folder.Write("a.Qels2Pack", "garbage");
  EXPECT_TRUE(r->GetFileCount(count));
  EXPECT_EQ(count, 2u);
  const std::string other = folder.Write("b.Qels2Pack", PackageBytes(Manifest(File("c.bin", "3", "0")), "xyz"));
  r->SetPath(other.c_str());
  EXPECT_TRUE(r->GetFileCount(count));
  EXPECT_EQ(count, 1u);
  // Changing the path drops what was parsed for the one before, so going back to the first path
  // reads its file anew.
  r->SetPath(path.c_str());
  EXPECT_FALSE(r->GetFileCount(count));  // now the garbage is read
}

TEST(ExchangeReader, UnusualManifestsReadAsThePlainOne) {
  // Each form is well-formed XML with the same content as the first: a file
  // a.bin of 3 bytes at 0, type t, its check value and the description "d <é".
  const std::string crc = "0123456789abcdef0011223344556677";
  // A name with a namespace prefix is a different name: x:PackagedFile is no file and x:type does
  // not replace type. The b.bin inside Unknown must not count either. Text broken up by comments,
  // CDATA or processing instructions is joined again, so the two parts of the Crc make one value,
  // and "&#51;" is the digit 3.
  const struct {
    const char* what;
    std::string manifest;
  } cases[] = {
      {"plain", Manifest(File("a.bin", "3", "0", "<Crc>" + crc + "</Crc><Description>d &lt;\xC3\xA9</Description>"))},
      {"UTF-8 byte-order mark, no declaration",
       "\xEF\xBB\xBF<Qels2Package type=\"wall\">" +
           File("a.bin", "3", "0", "<Crc>" + crc + "</Crc><Description>d &lt;\xC3\xA9</Description>") +
           "</Qels2Package>"},
      {"laid out on lines with CRLF",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Qels2Package type=\"wall\">\r\n  <PackagedFile>\r\n"
       "    <Name>a.bin</Name>\r\n    <Length>\r\n      3\r\n    </Length>\r\n    <Type>t</Type>\r\n"
       "    <Crc>\r\n      " +
           crc + "\r\n    </Crc>\r\n    <Offset> 0\t</Offset>\r\n"
                 "    <Description><![CDATA[d <]]>\xC3\xA9</Description>\r\n  </PackagedFile>\r\n</Qels2Package>\r\n"},
      {"quotes, order, namespaces, comments, unknown elements",
       "<!-- packed --><?tool x?><Qels2Package xmlns:x='urn:x' x:type='other' type='wall' x:more=\"1\">"
       "<x:PackagedFile/><Unknown><PackagedFile2/><Name>b.bin</Name></Unknown><PackagedFile><!--c--><AssetId/>"
       "<Name>a.<!--x-->bin</Name><Length>&#51;</Length><Type><![CDATA[t]]></Type><Crc><?p?>" +
           crc.substr(0, 10) + "<!--y-->" + crc.substr(10) +
           "</Crc><Offset>0</Offset><Description>d <![CDATA[<]]>&#xE9;</Description><Future a='1'><b/>"
           "</Future></PackagedFile><!-- end --></Qels2Package>"},
      {"unknown elements 100 deep, longer than many reads",
       Manifest(File("a.bin", "3", "0", "<Crc>" + crc + "</Crc><Description>d &lt;\xC3\xA9</Description>"),
                "<!--" + std::string(300000, 'c') + "-->" + Repeat("<Deep k='v'>", 100) + std::string(300000, ' ') +
                    Repeat("</Deep>", 100))},
  };
  const sKVCheckValue check = KVParseCheckValueText(crc.c_str());
  Folder folder;
  for (const auto& c : cases) {
    // The file is rewritten for each case and a new reader opens it, so nothing parsed for an
    // earlier form can carry over.
    auto r = Reader(folder.Write("u.Qels2Pack", PackageBytes(c.manifest, "xyz")));
    uint32 count = 0;
    EXPECT_TRUE(r->GetFileCount(count)) << c.what;
    EXPECT_EQ(count, 1u) << c.what;
    // Entries()[0] needs an entry to exist. Skipping the case, where an ASSERT would end the test,
    // lets the other forms still run.
    if (count != 1) continue;
    EXPECT_EQ(r->GetPackageType().StdString(), "wall") << c.what;
    const auto& e = r->Entries()[0];
    EXPECT_EQ(e.name, "a.bin") << c.what;
    EXPECT_EQ(e.length, 3u) << c.what;
    EXPECT_EQ(e.offset, 0u) << c.what;
    EXPECT_EQ(e.type, "t") << c.what;
    EXPECT_EQ(e.description, "d <\xC3\xA9") << c.what;
    EXPECT_TRUE(e.hasCheck) << c.what;
    EXPECT_TRUE(e.check == check) << c.what << " " << KVCheckValueText(e.check);
  }
}

TEST(ExchangeReader, HostilePackagesFailAndWriteNothing) {
  Folder folder;
  // Beside the test's folder, in the shared temporary folder: judged only when
  // nobody else has made it.
  const fs::path outside = fs::path(folder.Root()).parent_path() / "x";
  const bool outsideExisted = fs::exists(outside);
  const std::string good = File("ok.bin", "3", "0");
  // Several numbers aim at 32-bit overflow. Offset 4294967294 plus length 3 wraps to 1, which
  // would look in range, and length 4294967299 wraps to 3, the right one. Offset 1 with length 3
  // ends at 4, one past the 3 bytes of data. The case cut to 30 bytes keeps the header and 8 bytes
  // of manifest, so its data offset lies past its end.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another creator", PackageBytes(Manifest(good), "abc", "Qels2 Packager 9.9")},
      {"offset below 22", PackageBytes(Manifest(good), "abc", "Qels2 Packager 1.0", 21)},
      {"offset past the end", PackageBytes(Manifest(good), "abc", "Qels2 Packager 1.0", 100000)},
      {"no XML", PackageBytes("this is no XML", "abc")},
      {"no PackagedFile", PackageBytes(Manifest(""), "abc")},
      {"cut short", PackageBytes(Manifest(good), "abc").substr(0, 30)},
      {"empty", ""},
      {"parent name", PackageBytes(Manifest(File("../x", "3", "0")), "abc")},
      {"absolute name", PackageBytes(Manifest(File("/etc/x", "3", "0")), "abc")},
      {"backslash name", PackageBytes(Manifest(File("a\\b", "3", "0")), "abc")},
      {"drive name", PackageBytes(Manifest(File("C:x", "3", "0")), "abc")},
      {"dot name", PackageBytes(Manifest(File("..", "3", "0")), "abc")},
      {"empty name", PackageBytes(Manifest(File("", "3", "0")), "abc")},
      {"no name", PackageBytes(Manifest("<PackagedFile><Length>3</Length><Type>t</Type><Offset>0</Offset>"
                                        "</PackagedFile>"),
                               "abc")},
      {"control name", PackageBytes(Manifest(File("a&#10;b", "3", "0")), "abc")},
      {"length near 2^32", PackageBytes(Manifest(File("x", "4294967295", "0")), "abc")},
      {"length past 2^32", PackageBytes(Manifest(File("x", "4294967299", "0")), "abc")},
      {"negative length", PackageBytes(Manifest(File("x", "-1", "0")), "abc")},
      {"length no number", PackageBytes(Manifest(File("x", "3k", "0")), "abc")},
      {"offset past the end of the data", PackageBytes(Manifest(File("x", "3", "1")), "abc")},
      {"offset near 2^32", PackageBytes(Manifest(File("x", "3", "4294967294")), "abc")},
      // Every open element costs the reader memory, many times its bytes.
      {"nesting past any manifest's",
       PackageBytes(Manifest(good, Repeat("<a>", 200000) + Repeat("</a>", 200000)), "abc")},
      // As does every game version, a comma alone making one.
      {"game versions past any package's",
       PackageBytes(Manifest(good, "<GameVersion>" + std::string(200000, ',') + "</GameVersion>"), "abc")},
  };
  for (const auto& c : cases) {
    const std::string path = folder.Write("p.Qels2Pack", c.bytes);
    auto r = Reader(path);
    // A type without a folder would itself make ExtractAll fail, so one is set.
    r->SetFolderForType("t", folder.Path("out/").c_str());
    // None of the packages has seven files; the value must survive, since a failed query leaves
    // the caller's variable as it was.
    uint32 count = 7;
    EXPECT_FALSE(r->GetFileCount(count)) << c.what;
    EXPECT_EQ(count, 7u) << c.what;
    EXPECT_FALSE(r->ExtractAll()) << c.what;
    EXPECT_FALSE(r->ExtractFile(0, folder.Path("out/").c_str())) << c.what;
    EXPECT_FALSE(r->CopyHeadTo(folder.Path("head").c_str())) << c.what;
    // The package alone may be there: no "out", no "head", no temporary file. The same listing is
    // expected after every case, so one that leaves something behind fails the later ones too.
    EXPECT_EQ(folder.Listing(), (std::set<std::string>{"p.Qels2Pack"})) << c.what;
  }
  if (!outsideExisted) {
    EXPECT_FALSE(fs::exists(outside));
  }
}


}  // namespace
