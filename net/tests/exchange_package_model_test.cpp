// Exchange packages against an independent model of the format: seeded
// packages built byte by byte by the model and read by the reader (one reader
// object going through all of them), and seeded packages from the writer
// taken apart by the model, then read back and extracted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/exchange/KVPackageFiles.h"

namespace exchange_package_model {

namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFolder {
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "kvpackmodelXXXXXX").string();
    root = mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string Put(const std::string& relative, const std::string& bytes) const {
    const std::string path = root + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  std::string root;
};

// What a reader must report for one packaged file.
struct ModelFile {
  std::string name, type, description, content;
  bool hasCheck = false;
  sKVCheckValue check;
};

struct ModelPackage {
  bool hasType = true;
  std::string type;
  std::vector<std::string> packs, versions;
  std::vector<ModelFile> files;
  std::string bytes;  // the whole package as the model lays it out
};

std::string Hex(const sKVCheckValue& v) {
  char t[40];
  std::snprintf(t, sizeof t, "%08x%08x%08x%08x", v.words[0], v.words[1], v.words[2], v.words[3]);
  return t;
}

std::string Le32(uint32 d) { return std::string{char(d), char(d >> 8), char(d >> 16), char(d >> 24)}; }

// Creator text, data offset, manifest, then the data bytes.
std::string Package(const std::string& manifest, const std::string& data) {
  return "Qels2 Packager 1.0" + Le32(uint32(22 + manifest.size())) + manifest + data;
}

// A seeded package: texts without markup characters, the children of each
// file in a shuffled order with some ignored elements among them, localized
// texts for languages other than the wanted one and, sometimes, for it.
ModelPackage BuildPackage(uint32 seed, const std::string& language, std::string& trailing) {
  std::mt19937 random(seed);
  auto pick = [&](uint32 n) { return uint32(random() % n); };
  auto word = [&](const char* stem) { return std::string(stem) + std::to_string(pick(1000)); };
  ModelPackage p;
  p.hasType = pick(4) != 0;
  p.type = p.hasType ? word("type") : "";
  std::string m = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  m += p.hasType ? "<Qels2Package type=\"" + p.type + "\">" : "<Qels2Package>";
  if (pick(2)) {
    m += "<RequiredPacks>";
    for (uint32 i = 0, n = 1 + pick(3); i < n; ++i) {
      p.packs.push_back(word("EP"));
      m += "<ContentPack>" + p.packs.back() + "</ContentPack>";
    }
    m += "</RequiredPacks>";
  }
  // A content pack outside "RequiredPacks" is no required pack.
  if (pick(3) == 0) m += "<ContentPack>stray</ContentPack>";
  if (pick(2)) {
    std::string text;
    for (uint32 i = 0, n = 1 + pick(3); i < n; ++i) {
      p.versions.push_back(pick(5) == 0 ? "" : word("v"));
      text += (i ? "," : "") + p.versions.back();
    }
    // At any depth.
    m += pick(2) ? "<GameVersion>" + text + "</GameVersion>" : "<Extra><GameVersion>" + text + "</GameVersion></Extra>";
  }
  std::string data;
  std::set<std::string> names;
  for (uint32 i = 0, n = 1 + pick(4); i < n; ++i) {
    ModelFile f;
    do f.name = word("file") + ".bin";
    while (!names.insert(f.name).second);
    f.type = word("t");
    f.content.resize(pick(300));
    for (char& c : f.content) c = char(random());
    std::vector<std::string> children = {"<Name>" + f.name + "</Name>",
                                         "<Length>" + std::to_string(f.content.size()) + "</Length>",
                                         "<Type>" + f.type + "</Type>",
                                         "<Offset>" + std::to_string(data.size()) + "</Offset>",
                                         "<AssetId>" + word("a") + "</AssetId>", "<Unknown><Name>x</Name></Unknown>"};
    if (pick(4)) {
      f.hasCheck = true;
      for (uint32& w : f.check.words) w = random();
      children.push_back("<Crc>" + Hex(f.check) + "</Crc>");
    }
    // Descriptions: the first non-empty "Description" holds until a
    // "LocaleText" of the wanted language replaces it.
    const bool plain = pick(4) != 0, wanted = !language.empty() && pick(2);
    const std::string plainText = word("plain "), wantedText = word("wanted ");
    if (plain) children.push_back("<Description><![CDATA[" + plainText + "]]></Description>");
    children.push_back("<LocaleText language=\"xx\">other</LocaleText>");
    if (wanted) children.push_back("<LocaleText language=\"" + language + "\">" + wantedText + "</LocaleText>");
    std::shuffle(children.begin(), children.end(), random);
    f.description = wanted ? wantedText : plain ? plainText : "";
    m += "<PackagedFile>";
    for (const std::string& c : children) m += c;
    m += "</PackagedFile>";
    data += f.content;
    p.files.push_back(f);
  }
  m += "</Qels2Package>";
  trailing.clear();
  if (pick(3) == 0) trailing.assign(1 + pick(40), char(pick(256)));
  p.bytes = Package(m, data + trailing);
  return p;
}

void ExpectReads(cKVPackageFileReader& r, const ModelPackage& p, const std::string& where) {
  SCOPED_TRACE(where);
  uint32 count = 0;
  ASSERT_TRUE(r.GetFileCount(count));
  EXPECT_EQ(r.GetPackageType().StdString(), p.type);
  ASSERT_EQ(count, p.files.size());
  for (uint32 i = 0; i < count; ++i) {
    cJQString name, type, description;
    uint32 length = 0, check[4] = {9, 9, 9, 9};
    bool hasCheck = true;
    ASSERT_TRUE(r.GetFileInfo(i, &name, &length, &type, &description, &hasCheck, check));
    const ModelFile& f = p.files[i];
    EXPECT_EQ(name.StdString(), f.name);
    EXPECT_EQ(length, f.content.size());
    EXPECT_EQ(type.StdString(), f.type);
    EXPECT_EQ(description.StdString(), f.description);
    EXPECT_EQ(hasCheck, f.hasCheck);
    const sKVCheckValue got{{check[0], check[1], check[2], check[3]}};
    EXPECT_EQ(Hex(got), f.hasCheck ? Hex(f.check) : Hex(sKVCheckValue{}));
  }
  EXPECT_FALSE(r.GetFileInfo(count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  cJQString text;
  ASSERT_TRUE(r.GetRequiredPackCount(count));
  ASSERT_EQ(count, p.packs.size());
  for (uint32 i = 0; i < count; ++i) {
    ASSERT_TRUE(r.GetRequiredPack(i, text));
    EXPECT_EQ(text.StdString(), p.packs[i]);
  }
  ASSERT_TRUE(r.GetGameVersionCount(count));
  ASSERT_EQ(count, p.versions.size());
  for (uint32 i = 0; i < count; ++i) {
    ASSERT_TRUE(r.GetGameVersion(i, text));
    EXPECT_EQ(text.StdString(), p.versions[i]);
  }
}

// One reader object through 40 seeded packages, each at its own path, with
// and without a wanted language: every read reports that package alone, and
// extraction puts each file's bytes in its type's folder.
TEST(ExchangeModel, SeededPackagesReadThroughOneReader) {
  TempFolder folder;
  cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
  std::map<std::string, std::string> folders;
  for (uint32 seed = 1; seed <= 40; ++seed) {
    const std::string language = seed % 2 ? "de" : "";
    std::string trailing;
    const ModelPackage p = BuildPackage(seed, language, trailing);
    const std::string path = folder.Put("p" + std::to_string(seed) + ".Qels2Import", p.bytes);
    ASSERT_TRUE(r->SetPath(path.c_str()));
    r->SetLanguage(language.c_str());
    ExpectReads(*r, p, "seed " + std::to_string(seed));
    const std::string out = folder.root + "/out" + std::to_string(seed) + "/";
    fs::create_directories(out);
    // A type keeps the first folder it was given, also across packages.
    for (const ModelFile& f : p.files) {
      ASSERT_TRUE(r->SetFolderForType(f.type.c_str(), (out + "x").c_str()));
      folders.emplace(f.type, out);
    }
    ASSERT_TRUE(r->ExtractAll());
    for (const ModelFile& f : p.files) EXPECT_EQ(Bytes(folders[f.type] + f.name), f.content) << seed << " " << f.name;
  }
}

// A package whose manifest the reader refuses, read after a good one by the
// same reader, reports nothing of either.
TEST(ExchangeModel, RefusedPackageAfterAGoodOneReportsNothing) {
  TempFolder folder;
  cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
  std::string trailing;
  const ModelPackage good = BuildPackage(7, "", trailing);
  ASSERT_TRUE(r->SetPath(folder.Put("good.Qels2Pack", good.bytes).c_str()));
  ExpectReads(*r, good, "good");
  const std::string bad =
      "<Qels2Package type=\"evil\"><PackagedFile><Name>../x</Name><Length>0</Length><Offset>0</Offset>"
      "</PackagedFile></Qels2Package>";
  ASSERT_TRUE(r->SetPath(folder.Put("bad.Qels2Pack", Package(bad, "")).c_str()));
  uint32 count = 0;
  EXPECT_FALSE(r->GetFileCount(count));
  EXPECT_EQ(r->GetPackageType().StdString(), "");
}

// Seeded packages cut short: a cut inside the header, the
// manifest or the packaged bytes fails; a cut in the trailing bytes reads as
// the whole package.
TEST(ExchangeModel, SeededPackagesCutAtEveryByte) {
  TempFolder folder;
  for (uint32 seed = 100; seed < 106; ++seed) {
    std::string trailing;
    const ModelPackage p = BuildPackage(seed, "", trailing);
    const size_t whole = p.bytes.size() - trailing.size();
    // Every byte of the header and manifest, of the trailing bytes, and of
    // the first and last bytes of each packaged file.
    uint32 d = 0;
    for (int i = 3; i >= 0; --i) d = d << 8 | uint8(p.bytes[18 + i]);
    std::set<size_t> cuts;
    for (size_t cut = 0; cut <= d; ++cut) cuts.insert(cut);
    for (size_t cut = whole; cut < p.bytes.size(); ++cut) cuts.insert(cut);
    size_t end = d;
    for (const ModelFile& f : p.files) {
      for (size_t i = 0; i < 4 && i < f.content.size(); ++i) {
        cuts.insert(end + i);
        cuts.insert(end + f.content.size() - i);
      }
      end += f.content.size();
    }
    for (size_t cut : cuts) {
      cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
      r->SetPath(folder.Put("cut.Qels2Pack", p.bytes.substr(0, cut)).c_str());
      uint32 count = 0;
      // The last packaged byte ends the package; what follows is not read.
      if (cut >= whole)
        EXPECT_TRUE(r->GetFileCount(count)) << seed << " cut " << cut;
      else
        EXPECT_FALSE(r->GetFileCount(count)) << seed << " cut " << cut;
    }
  }
}

// Names as the model takes them: one plain file-name component is read and
// extracted inside the folder; anything that could name another place fails
// the whole read, and nothing is written.
TEST(ExchangeModel, NamesStayInTheirFolder) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {{"a.bin", true},      {"..a", true},        {"a..b", true},        {"...", true},
               {" x ", true},        {"\xC3\xA9.bin", true}, {"", false},           {".", false},
               {"..", false},        {"../a", false},      {"a/b", false},        {"/etc/x", false},
               {"..\\a", false},     {"a\\b", false},      {"C:a", false},        {"a\nb", false},
               {"\x7F", false}};
  for (const auto& c : cases) {
    TempFolder folder;
    SCOPED_TRACE(c.name);
    const std::string m = "<Qels2Package><PackagedFile><Name>" + c.name +
                          "</Name><Length>3</Length><Type>t</Type><Offset>0</Offset></PackagedFile></Qels2Package>";
    const std::string path = folder.Put("in/p.Qels2Import", Package(m, "abc"));
    fs::create_directories(folder.root + "/in/out");
    cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
    r->SetPath(path.c_str());
    ASSERT_TRUE(r->SetFolderForType("t", (folder.root + "/in/out/").c_str()));
    EXPECT_EQ(r->ExtractAll(), c.plain);
    EXPECT_EQ(r->ExtractFile(0, (folder.root + "/in/out/").c_str()), c.plain);
    std::set<std::string> listing;
    for (auto& e : fs::recursive_directory_iterator(folder.root))
      listing.insert(fs::relative(e.path(), folder.root).string());
    std::set<std::string> expected = {"in", "in/p.Qels2Import", "in/out"};
    if (c.plain) expected.insert("in/out/" + c.name);
    EXPECT_EQ(listing, expected);
  }
}

// Offsets and lengths are taken as the manifest gives them (any place inside
// the package, shared or out of order): each file extracts the bytes at
// D + Offset; one that reaches past the end fails the read.
TEST(ExchangeModel, SeededOffsetsAnywhereInThePackage) {
  TempFolder folder;
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed * 31);
    std::string blob(1 + random() % 200, '\0');
    for (char& c : blob) c = char(random());
    struct Span {
      uint32 offset, length;
    };
    std::vector<Span> spans;
    std::string m = "<Qels2Package type=\"k\">";
    const bool past = random() % 4 == 0;
    for (uint32 i = 0, n = 1 + random() % 5; i < n; ++i) {
      Span s;
      s.offset = random() % (blob.size() + 1);
      s.length = random() % (blob.size() - s.offset + 1);
      if (past && i == n - 1) s.length = uint32(blob.size() - s.offset + 1 + random() % 3);
      spans.push_back(s);
      m += "<PackagedFile><Name>f" + std::to_string(i) + "</Name><Offset>" + std::to_string(s.offset) +
           "</Offset><Type>t</Type><Length>" + std::to_string(s.length) + "</Length></PackagedFile>";
    }
    m += "</Qels2Package>";
    const std::string path = folder.Put("o" + std::to_string(seed) + ".Qels2Pack", Package(m, blob));
    cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
    r->SetPath(path.c_str());
    uint32 count = 0;
    ASSERT_EQ(r->GetFileCount(count), !past);
    if (past) continue;
    const std::string out = folder.root + "/o" + std::to_string(seed) + "/";
    fs::create_directories(out);
    // Backwards, so the package is read at places before the last one.
    for (uint32 i = count; i > 0; --i) {
      ASSERT_TRUE(r->ExtractFile(i - 1, out.c_str()));
      EXPECT_EQ(Bytes(out + "f" + std::to_string(i - 1)), blob.substr(spans[i - 1].offset, spans[i - 1].length));
    }
  }
}

// The model's view of a written package: header, D, the manifest's elements
// in the writer's order, and the data bytes back to back after it.
TEST(ExchangeModel, SeededWrittenPackagesMatchTheLayout) {
  TempFolder folder;
  for (uint32 seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed * 7919);
    cJQRefPtr<cKVPackageFileWriter> w(static_cast<cKVPackageFileWriter*>(KVNewPackageFileWriter()));
    ASSERT_TRUE(w->SetPath((folder.root + "/w" + std::to_string(seed)).c_str()));
    EXPECT_EQ(w->GetPath().StdString(), folder.root + "/w" + std::to_string(seed) + ".Qels2Pack");
    const std::string type = "kind" + std::to_string(random() % 100);
    ASSERT_TRUE(w->SetPackageType(type.c_str()));
    std::vector<ModelFile> files;
    std::string data;
    for (uint32 i = 0, n = 1 + random() % 4; i < n; ++i) {
      ModelFile f;
      f.name = "src" + std::to_string(i) + "_" + std::to_string(random() % 1000) + ".package";
      f.type = "t" + std::to_string(random() % 3);
      f.content.resize(random() % 500);
      for (char& c : f.content) c = char(random());
      for (uint32& word : f.check.words) word = random();
      f.hasCheck = true;
      f.description = "about " + f.name;
      const std::string src = folder.Put("src" + std::to_string(seed) + "/" + f.name, f.content);
      ASSERT_TRUE(w->AddFile(f.type.c_str(), src.c_str(), f.check, f.description.c_str()));
      if (random() % 2) {
        ASSERT_TRUE(w->AddLocaleText(f.check, "fr", ("fr " + f.name).c_str()));
        ASSERT_TRUE(w->AddLocaleText(f.check, "de", ("de " + f.name).c_str()));
      }
      data += f.content;
      files.push_back(f);
    }
    ASSERT_TRUE(w->Write(true));
    const std::string bytes = Bytes(w->GetPath().StdString());
    // Written again: the same bytes; without the replace flag, refused and
    // the package left as it was.
    ASSERT_TRUE(w->Write(true));
    EXPECT_EQ(Bytes(w->GetPath().StdString()), bytes);
    EXPECT_FALSE(w->Write(false));
    EXPECT_EQ(Bytes(w->GetPath().StdString()), bytes);
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(0, 18), "Qels2 Packager 1.0");
    const uint32 d = uint8(bytes[18]) | uint8(bytes[19]) << 8 | uint8(bytes[20]) << 16 | uint32(uint8(bytes[21])) << 24;
    ASSERT_EQ(size_t(d) + data.size(), bytes.size());
    EXPECT_EQ(bytes.substr(d), data);
    const std::string manifest = bytes.substr(22, d - 22);
    EXPECT_EQ(manifest.rfind("<?xml", 0), 0u);
    EXPECT_NE(manifest.find("<Qels2Package type=\"" + type + "\""), std::string::npos);
    // The elements of each file in the writer's order.
    size_t at = 0, offset = 0;
    for (const ModelFile& f : files) {
      for (const std::string& piece :
           std::vector<std::string>{"<PackagedFile>", std::string("<Name>") + f.name + "</Name>",
            "<Length>" + std::to_string(f.content.size()) + "</Length>", "<Type>" + f.type + "</Type>",
            "<Crc>" + Hex(f.check) + "</Crc>", "<Offset>" + std::to_string(offset) + "</Offset>",
            std::string("<Description>")}) {
        const size_t found = manifest.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found + piece.size();
      }
      offset += f.content.size();
    }
    // Read back by the reader, described in German when there is German.
    cJQRefPtr<cKVPackageFileReader> r(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
    r->SetPath(w->GetPath().ToChar());
    r->SetLanguage("de");
    uint32 count = 0;
    ASSERT_TRUE(r->GetFileCount(count));
    ASSERT_EQ(count, files.size());
    EXPECT_EQ(r->GetDataOffset(), d);
    for (uint32 i = 0; i < count; ++i) {
      const std::string out = folder.root + "/x" + std::to_string(seed) + "_" + std::to_string(i);
      ASSERT_TRUE(r->ExtractFile(i, out.c_str()));
      EXPECT_EQ(Bytes(out), files[i].content);
    }
  }
}

}  // namespace exchange_package_model
