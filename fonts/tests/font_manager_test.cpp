// The font manager on DejaVu copies: folder scans with junk, a PFB and a
// scrambled file, face choice by names, aliases and styles, shared fonts,
// releasing, lists, and the service and director wiring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fonts/JQFont.h"
#include "fonts/JQFontCOMDirector.h"
#include "fonts/JQFontManager.h"
#include "fonts/tests/SfntBuilder.h"
#include "framework/core/JQText.h"

namespace {

namespace fs = std::filesystem;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::vector<uint8> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A private temporary folder, removed at the end.
struct cTempFolder {
  fs::path path;
  cTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "fontsmgrXXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~cTempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string Dir() const { return path.string() + "/"; }
};

struct cManagerFixture : ::testing::Test {
  cJQFontManager* manager = nullptr;
  void SetUp() override {
    manager = static_cast<cJQFontManager*>(static_cast<cIJQFontManager*>(JQNewFontManager()));
    manager->AddRef();
    manager->Init();
  }
  void TearDown() override { manager->Release(); }
  bool Add(const char* file) { return manager->AddFontFile(cJQString((kDejaVu + file).c_str())); }
  cIJQFont* Create(const char* faces, uint32 style = 0, sint32 size = 14, bool shared = false) {
    return manager->CreateFont(cJQString(faces), kFontPitchProportional, size, style, shared);
  }
  static std::string PathOf(cIJQFont* font) {
    cJQString path;
    font->GetFilePath(&path);
    return fs::path(path.ToChar()).filename().string();
  }
};

}  // namespace

TEST_F(cManagerFixture, ScansAFolderSkippingJunk) {
  cTempFolder folder;
  fs::copy_file(kDejaVu + "DejaVuSans.ttf", folder.path / "DejaVuSans.ttf");
  fs::copy_file(kDejaVu + "DejaVuSerif-Bold.ttf", folder.path / "SerifBold.TTF");
  // The mono face scrambled in the "TVFN" form.
  std::vector<uint8> mono = ReadAll(kDejaVu + "DejaVuSansMono.ttf");
  std::vector<uint8> scrambled = {'T', 'V', 'F', 'N', 0, 0, 4, 0, 0x5A};
  for (size_t i = 0; i < mono.size(); ++i) scrambled.push_back(i < 1024 ? uint8(mono[i] ^ 0x5A) : mono[i]);
  WriteAll(folder.path / "Mono.tvf", scrambled);
  // A Type 1 font the scaler cannot read, junk, a truncated copy and a file of another kind.
  WriteAll(folder.path / "Old.PFB", {0x80, 0x01, 0x10, 0, 0, 0, '%', '!', 'P', 'S'});
  WriteAll(folder.path / "junk.ttf", std::vector<uint8>(300, 0xAB));
  std::vector<uint8> half = ReadAll(kDejaVu + "DejaVuSans.ttf");
  half.resize(2000);
  WriteAll(folder.path / "half.ttf", half);
  WriteAll(folder.path / "empty.otf", {});
  WriteAll(folder.path / "notes.txt", {'h', 'i'});

  // Three faces, plus one for the name with ".PFB".
  EXPECT_EQ(manager->AddFontDirectory(cJQString(folder.path.string().c_str())), 4);
  ASSERT_EQ(manager->GetFaceList(nullptr, 0), 3);
  cJQFontFaceInfo faces[4];
  ASSERT_EQ(manager->GetFaceList(faces, 4), 3);
  std::vector<std::string> names;
  for (const auto& f : faces) names.push_back(f.name);
  EXPECT_EQ(names[0], "DejaVu Sans");
  EXPECT_EQ(names[1], "DejaVu Sans Mono");
  EXPECT_EQ(faces[1].pitchClass, kFontPitchFixed);
  EXPECT_EQ(names[2], "DejaVu Serif");
  EXPECT_EQ(faces[2].style, kFontStyleBold);
  EXPECT_EQ(faces[0].pitchClass, kFontPitchProportional);
  // A second scan adds nothing; the scrambled face opens as a font.
  EXPECT_EQ(manager->AddFontDirectory(cJQString(folder.Dir().c_str())), 1);
  cIJQFont* font = Create("dejavu sans mono");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PathOf(font), "Mono.tvf");
  EXPECT_GT(font->MeasureText("abc", 3), 0);
  font->Release();
  EXPECT_EQ(manager->AddFontDirectory(cJQString((folder.Dir() + "missing/").c_str())), 0);
}

TEST_F(cManagerFixture, ChoosesFacesByNamesStylesAndPitch) {
  EXPECT_EQ(Create("DejaVu Sans"), nullptr);  // nothing registered
  ASSERT_TRUE(Add("DejaVuSans-Bold.ttf"));
  ASSERT_TRUE(Add("DejaVuSerif.ttf"));
  EXPECT_FALSE(Add("DejaVuSerif.ttf"));
  EXPECT_FALSE(Add("NoSuchFont.ttf"));
  struct cCase {
    const char* faces;
    uint32 style;
    const char* file;
  };
  const cCase cases[] = {
      {"x, DejaVu Serif", 0, "DejaVuSerif.ttf"},                  // a later name scores 2
      {"DejaVu Sans", kFontStyleBold, "DejaVuSans-Bold.ttf"},     // bold asked, bold face: 0
      {"DejaVu Sans, DejaVu Serif", 0, "DejaVuSerif.ttf"},        // bold face for regular: 16 > 2
      {"Lucida Console", 0, "DejaVuSerif.ttf"},                   // unknown: the best style
      {"\"Nope, really\", DejaVu Sans", kFontStyleBold | kFontStyleUnderline, "DejaVuSans-Bold.ttf"},
  };
  for (const cCase& c : cases) {
    cIJQFont* font = Create(c.faces, c.style);
    ASSERT_NE(font, nullptr) << c.faces;
    EXPECT_EQ(PathOf(font), c.file) << c.faces;
    font->Release();
  }
  ASSERT_TRUE(Add("DejaVuSans.ttf"));
  cIJQFont* regular = Create("DejaVu Sans", kFontStyleBold | kFontStyleItalic);
  ASSERT_NE(regular, nullptr);
  EXPECT_EQ(PathOf(regular), "DejaVuSans-Bold.ttf");  // a subset of the style: 8 beats 16
  EXPECT_TRUE(regular->HasStyle(kFontStyleBold));
  regular->Release();
  // By pitch: no fixed face, so the first proportional one with the best style.
  cIJQFont* byPitch = manager->CreateFontByPitch(kFontPitchFixed, 12, 0, 0xFF00FF00, false);
  ASSERT_NE(byPitch, nullptr);
  EXPECT_EQ(PathOf(byPitch), "DejaVuSans.ttf");
  EXPECT_EQ(byPitch->GetTextColor(), 0xFF00FF00u);
  byPitch->Release();
  EXPECT_EQ(Create("DejaVu Sans", 0, 0), nullptr);  // size 0
  cIJQFont* huge = Create("DejaVu Sans", 0, 5000);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->GetSize(), 2048);
  huge->Release();
  EXPECT_TRUE(manager->HasFace("dejavu SANS", 0, kFontStyleBold | kFontStyleUnderline));
  EXPECT_FALSE(manager->HasFace("DejaVu Serif", 0, kFontStyleBold));
}

TEST_F(cManagerFixture, SharesFontsAndReleasesThem) {
  ASSERT_TRUE(Add("DejaVuSans.ttf"));
  cIJQFont* a = Create("DejaVu Sans", 0, 14, true);
  ASSERT_NE(a, nullptr);
  cIJQFont* b = Create("DejaVu Sans", 0, 14, true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->AddRef(), 4u);  // the manager's and two callers'
  a->Release();
  cIJQFont* other = Create("DejaVu Sans", kFontStyleUnderline, 14, true);
  EXPECT_NE(other, a);
  cIJQFont* own = Create("DejaVu Sans", 0, 14, false);
  EXPECT_NE(own, a);
  EXPECT_EQ(own->AddRef(), 2u);
  own->Release();
  own->Release();
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 2);
  cIJQFont* list[1] = {};
  EXPECT_EQ(manager->GetFontList(list, 1), 1);
  EXPECT_EQ(list[0], a);

  EXPECT_EQ(manager->ReleaseFont(a), 2u);
  EXPECT_EQ(manager->ReleaseFont(a), 0u);  // the last caller: the manager lets go too
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 1);
  EXPECT_EQ(manager->ReleaseFont(own), 0u);  // not the manager's
  // Sizes above the largest a font keeps share the font of that size.
  cIJQFont* big = Create("DejaVu Sans", 0, 5000, true);
  ASSERT_NE(big, nullptr);
  cIJQFont* bigAgain = Create("DejaVu Sans", 0, 3000, true);
  EXPECT_EQ(bigAgain, big);
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 2);
  manager->ReleaseFont(bigAgain);
  EXPECT_EQ(manager->ReleaseFont(big), 0u);
  // A caller that let go of its reference first: releasing the manager's frees
  // the font, and the list forgets it (a later shared request opens a new one).
  cIJQFont* dropped = Create("DejaVu Sans", 0, 20, true);
  ASSERT_NE(dropped, nullptr);
  dropped->Release();
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 2);
  EXPECT_EQ(manager->ReleaseFont(dropped), 0u);
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 1);
  cIJQFont* reopened = Create("DejaVu Sans", 0, 20, true);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->GetSize(), 20);
  EXPECT_EQ(manager->ReleaseFont(reopened), 0u);
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 1);

  // Shutdown drops the manager's references; the caller keeps the font alive.
  EXPECT_EQ(other->AddRef(), 3u);
  other->Release();
  EXPECT_TRUE(manager->Shutdown());
  EXPECT_FALSE(manager->IsStarted());
  EXPECT_EQ(manager->GetFaceList(nullptr, 0), 0);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(Create("DejaVu Sans"), nullptr);
  EXPECT_TRUE(manager->Shutdown());
}

// A negative size is refused by the font, which keeps its default size: a
// shared request of such a size is answered with the one font of that size
// (by face list and by file alike) instead of opening another font per call.
TEST_F(cManagerFixture, SharedRequestsOfNegativeSizesShareTheFontTheyGet) {
  ASSERT_TRUE(Add("DejaVuSans.ttf"));
  const cJQString path((kDejaVu + "DejaVuSans.ttf").c_str());
  cIJQFont* first = Create("DejaVu Sans", 0, -12, true);
  ASSERT_NE(first, nullptr);
  const sint32 kept = first->GetSize();
  EXPECT_EQ(kept, 16);
  for (sint32 size : {-12, -12, -1, -40, std::numeric_limits<sint32>::min()}) {
    SCOPED_TRACE(size);
    cIJQFont* byFace = Create("DejaVu Sans", 0, size, true);
    cIJQFont* byFile = manager->CreateFontFromFile(path, size, 0, true);
    EXPECT_EQ(byFace, first);
    EXPECT_EQ(byFile, first);
    if (byFace) manager->ReleaseFont(byFace);
    if (byFile) manager->ReleaseFont(byFile);
    EXPECT_EQ(manager->GetFontList(nullptr, 0), 1);
  }
  // Size 0 is still no font, and positive sizes keep their own fonts (the
  // kept size is the same font).
  EXPECT_EQ(Create("DejaVu Sans", 0, 0, true), nullptr);
  EXPECT_EQ(manager->CreateFontFromFile(path, 0, 0, true), nullptr);
  cIJQFont* fourteen = Create("DejaVu Sans", 0, 14, true);
  ASSERT_NE(fourteen, nullptr);
  EXPECT_NE(fourteen, first);
  EXPECT_EQ(fourteen->GetSize(), 14);
  cIJQFont* sixteen = Create("DejaVu Sans", 0, kept, true);
  EXPECT_EQ(sixteen, first);
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 2);
  manager->ReleaseFont(sixteen);
  manager->ReleaseFont(fourteen);
  EXPECT_EQ(manager->ReleaseFont(first), 0u);
  EXPECT_EQ(manager->GetFontList(nullptr, 0), 0);
}

TEST_F(cManagerFixture, KeepsAliasesAndRemovesFaces) {
  ASSERT_TRUE(Add("DejaVuSansMono.ttf"));
  ASSERT_TRUE(Add("DejaVuSans.ttf"));
  EXPECT_TRUE(manager->AddFaceAlias("DejaVu Sans Mono", "Lucida Console"));
  EXPECT_TRUE(manager->AddFaceAlias("DejaVu Sans Mono", "Courier New"));
  EXPECT_TRUE(manager->AddFaceAlias("Absent Face", "Courier"));
  cIJQFont* font = Create("Lucida Console, DejaVu Sans");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PathOf(font), "DejaVuSansMono.ttf");
  font->Release();
  cJQString first, second, third("untouched");
  cIJQString* slots[4] = {&first, nullptr, &third, nullptr};
  EXPECT_EQ(manager->GetFaceAliases("DejaVu Sans Mono", slots, 4), 2);
  EXPECT_STREQ(first.ToChar(), "Lucida Console");
  EXPECT_STREQ(third.ToChar(), "untouched");
  EXPECT_EQ(manager->GetFaceAliases("dejavu sans mono", slots, 4), 0);
  cJQString found;
  EXPECT_FALSE(manager->FindAliasedFace("Absent Face", &found));
  EXPECT_TRUE(manager->AddFaceAlias("Absent Face", "DejaVu Sans"));
  EXPECT_TRUE(manager->FindAliasedFace("Absent Face", &found));
  EXPECT_STREQ(found.ToChar(), "DejaVu Sans");

  EXPECT_FALSE(manager->RemoveFace("dejavu sans mono"));
  EXPECT_EQ(manager->GetFaceList(nullptr, 0), 1);
  EXPECT_FALSE(manager->HasFace("DejaVu Sans Mono", 0, 0));
  EXPECT_FALSE(manager->RemoveFace("nothing"));
}

TEST_F(cManagerFixture, SetsRenderModesEncodingAndSizeRanges) {
  ASSERT_TRUE(Add("DejaVuSans.ttf"));
  manager->SetDefaultRenderMode(kFontRenderBlend);
  manager->SetSizeRange(8, 10, nullptr);
  manager->SetSizeRange(20, 30, "DejaVu Sans");
  manager->SetTextEncoding(kJQEncodingUTF16);
  struct cCase {
    sint32 size, mode;
  };
  for (const cCase& c : {cCase{9, kFontRenderMono}, cCase{14, kFontRenderBlend}, cCase{25, kFontRenderMono}}) {
    cIJQFont* font = Create("DejaVu Sans", 0, c.size);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetRenderMode(), c.mode) << c.size;
    sint32 encoding = 0;
    font->GetTextEncoding(&encoding);
    EXPECT_EQ(encoding, kJQEncodingUTF16);
    font->Release();
  }
  manager->SetSizeRange(30, 20, "DejaVu Sans");  // erased
  cIJQFont* font = Create("DejaVu Sans", 0, 25);
  EXPECT_EQ(font->GetRenderMode(), kFontRenderBlend);
  font->Release();
}

TEST_F(cManagerFixture, CutsLongFaceNamesAtACharacterBoundary) {
  // A face named 126 times "a" then "é" (bytes 127 and 128 in UTF-8).
  std::vector<uint8> name;
  for (int i = 0; i < 126; ++i) name.insert(name.end(), {0, 'a'});
  name.insert(name.end(), {0x00, 0xE9});
  cSfntFont sfnt = cSfntFont::Make({SfntSimpleGlyph({{{0, 0, true}, {400, 0, true}, {400, 600, true}}})}, {500},
                                   {{'A', 0}});
  sfnt.tables["name"] = cSfntFont::Name({{3, 1, 0x409, 1, name}});
  cTempFolder folder;
  WriteAll(folder.path / "long.ttf", sfnt.Bytes());
  ASSERT_TRUE(manager->AddFontFile(cJQString((folder.Dir() + "long.ttf").c_str())));
  cJQFontFaceInfo info{};
  std::memset(&info, 0x7F, sizeof(info));
  ASSERT_EQ(manager->GetFaceList(&info, 1), 1);
  EXPECT_EQ(std::string(info.name), std::string(126, 'a'));
  EXPECT_EQ(info.name[127], 0);
}

TEST(FontManagerService, AnswersItsInterfacesAndTheDirectorMakesIt) {
  cIJQUnknown* object = JQNewFontManager();
  void* out = nullptr;
  ASSERT_TRUE(object->QueryInterface(kIIDJQSystemService, &out));
  auto* service = static_cast<cIJQSystemService*>(out);
  EXPECT_EQ(service->GetServiceId(), kServiceIdFontManager);
  EXPECT_EQ(service->GetPriority(), 900000);
  EXPECT_EQ(service->GetTickPriority(), 900000);
  EXPECT_TRUE(service->IsRunning());
  EXPECT_TRUE(service->Tick(1));
  EXPECT_FALSE(service->Idle(1));
  EXPECT_TRUE(service->Start());
  void* primary = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQFontManager, &primary));
  auto* manager = static_cast<cIJQFontManager*>(primary);
  EXPECT_FALSE(manager->Reserved(7));
  EXPECT_EQ(manager->Release(), 1u);
  EXPECT_TRUE(service->Stop());
  EXPECT_EQ(service->Release(), 0u);

  // A manager that never started lets go of the fonts it was given.
  auto* unstarted = static_cast<cIJQFontManager*>(JQNewFontManager());
  unstarted->AddRef();
  cJQFont* font = new cJQFont();
  font->AddRef();
  font->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  ASSERT_TRUE(font->Open());
  EXPECT_TRUE(unstarted->AddFont(font));
  EXPECT_FALSE(unstarted->AddFont(font));  // the same size again
  EXPECT_FALSE(unstarted->AddFont(nullptr));
  EXPECT_EQ(unstarted->Release(), 0u);
  EXPECT_EQ(font->Release(), 0u);

  cJQFontCOMDirector director;
  cJQRefPtr<cIJQFontManager> made;
  EXPECT_TRUE(director.CreateObject(kServiceIdFontManager, kIIDJQFontManager, made.AsOutVoid()));
  EXPECT_NE(made.get(), nullptr);
}
