// UI scripts: the class keys of the static text, text edit, line input,
// ticker, flat rectangle, outline, image window, button, option group,
// generic framed window and folders, read into real controls on the UI
// fixture (control manager, render canvas, window manager) and read back
// through the controls' interfaces. Each class has a test layout of the
// tool's UI data; the edge cases are tables of small records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinScriptControlKeys.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// The font style "main9" of the tests (the application registers the styles
// of its FontStyle.ini the same way: the font under an id, the name as the
// control manager's item of that id).
constexpr uint32 kMain9ID = 0x7E0601F0;
// Base of a run of string properties: FontName adds an index to it and reads the font name kept
// there. A font given by name is checked through this property, since the control itself may have
// no font to show for it.
constexpr uint32 kFontProperty = 0xFAA3BE85;
// Base of a run of two-word properties, image group then instance. Most controls here are read at
// index 0; the vertical scroll image of the text edit is read at index 1.
constexpr uint32 kPairProperty = 0xDAA3B860;
// Group of the images made in SetUp. Some records below spell it out as 499DB772, so the two have
// to stay the same.
constexpr uint32 kImageGroup = 0x499DB772;
constexpr uint32 kTextGroup = 0x7FFFBB41;

// UI images and texts of the layouts, as the tool's package holds them.
class cResources final : public cIJQWinScriptResourceProvider {
 public:
  // The provider is a plain member of the fixture, so the counts are constants and Release never
  // deletes it. It has to outlive its use by the script manager, which TearDown ends by setting a
  // null provider.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  // The returned surface carries a reference of its own that the receiver has to release; the last
  // test of the file counts these. A wrong type or an unknown pair gives null, which is how
  // records with image={1,2} reach the "not found" path.
  cIJQDrawSurface* GetImage(const cJQResourceKey& key) override {
    auto it = images.find({key.mnGroup, key.mnInstance});
    if (key.mnType != kTypeUIImage || it == images.end()) return nullptr;
    it->second->AddRef();
    return it->second.get();
  }
  // Knows a single text, instance 0x10001 of kTextGroup. For another key it returns false and
  // leaves `out` as it was, which the tipres={1,2} case of the button relies on.
  bool GetText(const cJQResourceKey& key, cIJQString& out) override {
    if (key.mnType != kTypeUIText || key.mnGroup != kTextGroup || key.mnInstance != 0x10001) return false;
    out.AssignCString("Roomwright sample layout");
    return true;
  }
  // Keyed by group and instance, the type being checked apart in GetImage. The references held
  // here keep the surfaces alive for the whole test, so tests may compare plain pointers.
  std::map<std::pair<uint32, uint32>, cJQRefPtr<cIJQDrawSurface>> images;
};

// Fixture that brings up the controls, the two class directors, the script manager and its
// resources for each test. Tests parse a record with Read or Layout, cast the window with As and
// ask the control what it took. The windows belong to the item lists kept in `lists`, so a window
// pointer must not be used after lists.clear().
class ClassKeys : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(320, 240);
    // A fatal assertion inside a helper only leaves that helper, so SetUp has to look for it here
    // before it goes on with a half-started stack.
    ASSERT_FALSE(HasFatalFailure());
    // The director is reached through a global function, so it is reset before the sub-directors
    // are added and once more in TearDown. Otherwise a test could begin with what an earlier one
    // had added.
    JQResetModuleCOMDirector();
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    ASSERT_TRUE(framework.GetCOM()->Start());
    script = new cJQWinScriptMgr();
    // The fixture's own reference, given back by the Release in TearDown. It keeps `script` valid
    // there after the service has been unregistered.
    script->AddRef();
    framework.RegisterService(script);
    ASSERT_TRUE(script->Start());
    // Instance, width and height. Expected rectangles below depend on these sizes: the 16 by 16
    // image gives the bitmap window its area, and the 64 by 32 one is the text edit's scroll
    // image.
    for (const auto& [instance, w, h] : {std::tuple{0x5A000001u, 16, 16}, std::tuple{0xC9090520u, 128, 16},
                                         std::tuple{0x4C15B001u, 64, 32}, std::tuple{0x14416190u, 80, 80}})
      resources.images[{kImageGroup, instance}] = Memory(w, h);
    script->SetResourceProvider(&resources);
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    main9 = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 9, 0, false);
    ASSERT_NE(main9, nullptr);
    ASSERT_TRUE(main9->Open());
    ctrl->SetFont(kMain9ID, main9);
    // From here on main9 is a borrowed pointer. The tests still compare against it and count its
    // references, so it is good only while the control manager keeps the font registered.
    main9->Release();
    cJQRefPtr<cJQString> name(new cJQString("main9"));
    ctrl->SetItem(kMain9ID, name.get());
    // The id behind font=7 in the records. It is a different font object from main9, so a test can
    // tell a font given by id from the fallback style.
    ctrl->SetFont(7, font);
  }
  // Takes things down in the reverse order: the lists, and with them the windows, go while the
  // script manager and the controls still run, then the manager, then the framework and the
  // controls. The null checks matter because TearDown also runs when SetUp stopped early, before
  // the manager was made.
  void TearDown() override {
    lists.clear();
    if (script) {
      script->SetResourceProvider(nullptr);
      script->Stop();
      framework.UnregisterService(script);
      script->Release();
    }
    if (cIJQCOM* com = framework.GetCOM()) com->Stop();
    StopControls();
    JQResetModuleCOMDirector();
  }

  // The window of `id` made by a script (the script's records live until the test ends).
  cIJQWin* Read(const std::string& text, uint32 id = 1) {
    cJQRefPtr<cIJQWinScriptItemList> list;
    // Attach takes over the reference that ParseText returns instead of adding one, so dropping
    // the list from `lists` is enough to free it.
    list.Attach(script->ParseText(cJQString(text.c_str())));
    EXPECT_TRUE(list) << text;
    if (!list) return nullptr;
    lists.push_back(list);
    // The window is borrowed from the list. A null is reported here and returned, and the caller's
    // cast and ASSERT_NE then end the test.
    cIJQWin* w = list->GetWindowByID(id);
    EXPECT_NE(w, nullptr) << text;
    return w;
  }
  // A test layout of the tool's UI data.
  cIJQWin* Layout(const char* file, uint32 id) {
    std::ifstream in(std::string(JQ_TEST_SOURCE_DIR) + "/../../data/UI/A99D8A11/" + file);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the text empty, so a wrong path or a missing layout
    // is reported by its name before the parser sees an empty script.
    EXPECT_FALSE(text.str().empty()) << file;
    return Read(text.str(), id);
  }
  // Returns a borrowed pointer. The map's operator[] adds an empty entry for an instance it does
  // not know, so ask only for images that were put there before.
  cIJQDrawSurface* Image(uint32 instance) { return resources.images[{kImageGroup, instance}].get(); }
  // Expected colours are made by the same canvas service the program uses, so the tests do not
  // depend on how a pixel is laid out.
  static uint32 Native(uint8 r, uint8 g, uint8 b) {
    return JQGetGraphicsCanvasService()->MakeNativeColor(r, g, b);
  }
  // False has several meanings: no such property, a null object, a variant of another type, or a
  // stored false. A test that wants a stored false has to ask HasProperty as well.
  static bool Bool(cIJQWin* w, uint32 id) {
    cIJQUnknown* p = nullptr;
    if (!w->GetProperty(id, &p) || !p) return false;
    const bool value = JQWinScriptVariant(p) && JQWinScriptVariant(p)->GetType() == kVarBool &&
                       JQWinScriptVariant(p)->BoolValue();
    p->Release();
    return value;
  }
  // True as soon as the property exists, even when its object is null. GetProperty hands out a
  // reference, which is given back here.
  static bool HasProperty(cIJQWin* w, uint32 id) {
    cIJQUnknown* p = nullptr;
    if (!w->GetProperty(id, &p)) return false;
    if (p) p->Release();
    return true;
  }
  static std::vector<uint32> Words(cIJQWin* w, uint32 id, uint32 count) {
    // The filler cannot pass for a zero word: if the property is missing or of another size, the
    // comparison fails too instead of matching an expected 0.
    std::vector<uint32> words(count, 0xCCCCCCCC);
    EXPECT_TRUE(JQWinScriptGetBytesProperty(w, id, words.data(), count * 4)) << std::hex << id;
    return words;
  }
  static std::string FontName(cIJQWin* w, uint32 n) {
    cJQString text;
    // The marker tells a missing name property from one that holds an empty string.
    return JQWinScriptGetStringProperty(w, kFontProperty + n, text) ? text.StdString() : "<none>";
  }

  cJQWinScriptMgr* script = nullptr;
  cResources resources;
  cIJQFont* font = nullptr;
  cIJQFont* main9 = nullptr;
  // Owns the parsed records and their windows. Table tests clear it after each case, which removes
  // the control before the next record with the same id is read.
  std::vector<cJQRefPtr<cIJQWinScriptItemList>> lists;
};

// Gives null for a window of another class and also for a null window, so one ASSERT_NE after it
// covers both a failed Read and a wrong class.
template <class T>
T* As(cIJQWin* w) {
  return dynamic_cast<T*>(w);
}

}  // namespace

// ---------------------------------------------------------------- text controls

TEST_F(ClassKeys, StaticTextLayout) {
  cIJQWin* w = Layout("7E060101_KeysText.ui", 0x7E060101);
  auto* text = As<cJQWinText>(w);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->HasStyle(0x1));
  EXPECT_FALSE(text->HasStyle(0x2));
  // Bit 0x4 is the opaque style, which a text without keys has, as the first edge case shows. The
  // layout therefore has to take it away, not merely leave it unset.
  EXPECT_FALSE(text->HasStyle(0x4));
  EXPECT_TRUE(w->GetFlag(winflag_pbufftrans));
  uint32 id = 0, colour = 0;
  EXPECT_TRUE(text->GetFontID(&id));
  EXPECT_EQ(id, 7u);
  // The font id is kept twice, in the control and as a script property, and both have to agree.
  EXPECT_TRUE(JQWinScriptGetUIntProperty(w, kWinPropScriptFont, &id));
  EXPECT_EQ(id, 7u);
  EXPECT_TRUE(text->GetColorNative(0, &colour));
  EXPECT_EQ(colour, Native(255, 0, 0));
  EXPECT_TRUE(text->GetColorNative(1, &colour));
  EXPECT_EQ(colour, Native(0, 0, 255));
  sint32 x = 0, y = 0;
  text->GetGutters(&x, &y);
  EXPECT_EQ((std::pair(x, y)), (std::pair(3, 4)));
  text->GetTextOffsets(&x, &y);
  EXPECT_EQ((std::pair(x, y)), (std::pair(1, 2)));
  EXPECT_TRUE(text->GetAlignment(&id));
  EXPECT_EQ(id, 3u) << "centertop";
  // Asked first because Bool alone would also be false for a property that was never stored.
  EXPECT_TRUE(HasProperty(w, kWinPropAutoFit));
  EXPECT_FALSE(Bool(w, kWinPropAutoFit));
}

// Each case is a record with just the listed keys. The checks run while the record is alive, since
// clearing the lists at the end of the loop takes the control away.
TEST_F(ClassKeys, StaticTextEdgeCases) {
  const struct {
    const char* keys;
    std::function<void(cJQWinText*)> check;
  } cases[] = {
      {"", [](cJQWinText* t) {
         // The 9s make sure the zeros were written by GetGutters and are not just what the
         // variables held before.
         sint32 x = 9, y = 9;
         t->GetGutters(&x, &y);
         EXPECT_EQ((std::pair(x, y)), (std::pair(0, 0))) << "not the control's own default";
         EXPECT_TRUE(t->HasStyle(0x4)) << "opaque stays the control's";
       }},
      {"gutters=(7)", [](cJQWinText* t) {
         sint32 x = 9, y = 9;
         t->GetGutters(&x, &y);
         // One number is not a pair, so nothing of it is used: the result is neither (7,0) nor
         // (7,7), but the same (0,0) as with no key.
         EXPECT_EQ((std::pair(x, y)), (std::pair(0, 0)));
       }},
      {"opaque=no winflag_pbufftrans=no", [](cJQWinText* t) {
         EXPECT_FALSE(t->HasStyle(0x4));
         EXPECT_FALSE(t->GetFlag(winflag_pbufftrans)) << "the generic key after Create wins";
       }},
      {"align=center", [](cJQWinText* t) {
         uint32 a = 0;
         t->GetAlignment(&a);
         EXPECT_EQ(a, 4u);
       }},
      {"font=main9", [](cJQWinText* t) {
         EXPECT_FALSE(t->GetFontID(nullptr)) << "a name is only stored";
         EXPECT_EQ(FontName(t, 0), "main9");
       }},
      {"autofit caption=\"A longer caption\" area=\"(0,0,10,10)\"", [](cJQWinText* t) {
         EXPECT_TRUE(Bool(t, kWinPropAutoFit));
         EXPECT_EQ(t->GetWidth(), 10) << "the height is fitted to the wrapped lines";
         EXPECT_GT(t->GetHeight(), 10);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // The id=1 matches the default id that Read looks up.
    auto* t = As<cJQWinText>(Read(std::string("<LEGACY clsid=JQWinText id=1 ") + c.keys + ">"));
    ASSERT_NE(t, nullptr);
    c.check(t);
    lists.clear();
  }
}

TEST_F(ClassKeys, TextEditLayout) {
  cIJQWin* w = Layout("7E060102_KeysTextEdit.ui", 0x7E060102);
  auto* edit = As<cJQWinTextEdit>(w);
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(edit->HasFlags(kTextEditEditable)) << "the value 2 clears a flag";
  EXPECT_TRUE(edit->HasFlags(kTextEditPassword));
  EXPECT_TRUE(edit->HasFlags(kTextEditAllowUndo)) << "flags without a key stay";
  uint32 v = 0;
  EXPECT_TRUE(edit->GetFontID(&v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(edit->GetColorNative(0, &v));
  EXPECT_EQ(v, Native(10, 20, 30));
  edit->GetCaretColor(&v);
  EXPECT_EQ(v, Native(40, 50, 60));
  // Starts as true so that the false expected below must come from GetOutline.
  bool on = true;
  edit->GetOutline(&on, &v);
  // A text edit with neither key has its outline on, as the first case of the next test shows. The
  // colour key alone thus stores the colour and switches the outline off.
  EXPECT_FALSE(on) << "outlinecolor without outline";
  EXPECT_EQ(v, Native(1, 2, 3));
  EXPECT_EQ(edit->GetMaxText(), 100);
  EXPECT_EQ(edit->GetMaxGlyphs(), 50);
  EXPECT_EQ(edit->GetLeftGutter(), 5);
  EXPECT_EQ(edit->GetTopGutter(), 6);
  EXPECT_FALSE(edit->IsInsertMode());
  EXPECT_EQ(edit->GetCaretPeriod(), 250u);
  EXPECT_EQ(edit->GetMaxUndo(), 9u);
  cIJQDrawSurface* image = nullptr;
  cJQRect rect;
  edit->GetVScrollImage(&image, &rect);
  EXPECT_EQ(image, Image(0x4C15B001));
  // The image is 64 by 32, and the rectangle is its left quarter at full height: 64 / 4 = 16 wide,
  // 32 high.
  EXPECT_EQ(rect, (cJQRect{0, 0, 16, 32}));
  // A full resource key is kept as four words: type, group, instance and a closing 0. The pair
  // property checked next holds only group and instance.
  EXPECT_EQ(Words(w, kWinPropTextEditVScrollImageKey, 4),
            (std::vector<uint32>{kTypeUIImage, kImageGroup, 0x4C15B001, 0}));
  EXPECT_EQ(Words(w, kPairProperty + 1, 2), (std::vector<uint32>{kImageGroup, 0x4C15B001}));
  // For an image that was not given the property is missing altogether, rather than present and
  // filled with zeros.
  EXPECT_FALSE(HasProperty(w, kWinPropTextEditHScrollImageKey));
  EXPECT_TRUE(Bool(w, kWinPropAutoFit));
}

// Switches given as numbers are on for exactly 1 and off for other values, so editable=2 clears.
// The outline is read twice when a colour is present: outline=7 is first cleared because 7 is not
// 1, then switched on because 7 is not 0. Without outlinecolor the second reading does not happen
// and it stays off.
TEST_F(ClassKeys, TextEditFlagsAndOutline) {
  const struct {
    const char* keys;
    // Flags that have to be on and flags that have to be off; flags in neither are not looked at.
    uint32 set, clear;
    bool outline;
  } cases[] = {
      {"editable=1 singleline=1", kTextEditEditable | kTextEditSingleLine, 0, true},
      {"editable=2 wrapped=0 outline=0", 0, kTextEditEditable | kTextEditWrapped, false},
      {"outline=yes outlinecolor=(1,2,3)", kTextEditOutline, 0, true},
      // The flag table clears the outline (not exactly 1), the colour's own
      // reading of "outline" (any non-zero number) turns it on again.
      {"outline=7 outlinecolor=(1,2,3)", kTextEditOutline, 0, true},
      {"outline=7", 0, kTextEditOutline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto* edit = As<cJQWinTextEdit>(Read(std::string("<LEGACY clsid=JQWinTextEdit id=1 ") + c.keys + ">"));
    ASSERT_NE(edit, nullptr);
    // One comparison checks both sides. For "editable=2 wrapped=0" the mask is the two cleared
    // flags and the expected value 0, so either flag still being on fails the case.
    EXPECT_EQ(edit->GetFlags() & (c.set | c.clear), c.set);
    bool on = false;
    uint32 colour = 0;
    edit->GetOutline(&on, &colour);
    EXPECT_EQ(on, c.outline);
    lists.clear();
  }
}

TEST_F(ClassKeys, LineInputLayout) {
  cIJQWin* w = Layout("7E060103_KeysLineInput.ui", 0x7E060103);
  auto* input = As<cJQWinLineInput>(w);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->GetFontRef(), main9) << "no font key: the style main9";
  uint32 v = 0;
  EXPECT_TRUE(input->GetColor(0, &v));
  EXPECT_EQ(v, Native(1, 2, 3));
  EXPECT_TRUE(input->GetOutlineColorNative(0, &v));
  EXPECT_EQ(v, Native(4, 5, 6));
  input->GetHighlightColorNative(&v);
  EXPECT_EQ(v, Native(7, 8, 9));
  float32 alpha = 0;
  input->GetHighlightAlpha(&alpha);
  // The control holds the alpha as a fraction of 255. A larger number in the record is first cut
  // to 255, and 255 / 255 gives 1.0.
  EXPECT_FLOAT_EQ(alpha, 1.0f) << "clamped to 255";
  EXPECT_TRUE(input->GetFilled());
  input->GetOutlineStyle(&v);
  EXPECT_EQ(v, 2u);
  uint8 gutters[4] = {};
  input->GetGutters(gutters);
  EXPECT_EQ(std::vector<uint8>(gutters, gutters + 4), (std::vector<uint8>{1, 2, 3, 4}));
  input->GetCharLimit(&v);
  EXPECT_EQ(v, 12u);
  EXPECT_FALSE(input->IsEditable());
}

// Two gutter numbers are used for both sides, so (5,6) becomes 5,6,5,6, while three numbers are
// dropped and the control keeps its own. The style main9 is the fallback only when the font key is
// absent: with font=main9 the name counts as a given font and the control does not get main9 from
// it.
TEST_F(ClassKeys, LineInputFontsStylesAndGutters) {
  const struct {
    const char* keys;
    bool main9Font;
    // Expected outline style; 0 means the style is not checked, as for the word left, which is no
    // outline style.
    uint32 style;
    std::vector<uint8> gutters;  // empty: the control's own
  } cases[] = {
      {"font=7 style=outline3dex gutters=(5,6)", false, 3, {5, 6, 5, 6}},
      {"style=normal gutters=\"(1,2,3)\"", true, 1, {}},
      {"font=main9 style=left", false, 0, {}},
  };
  // The default gutters are read from a control made without a script, so the test follows the
  // control if its default changes.
  uint8 own[4] = {};
  {
    cJQRefPtr<cJQWinLineInput> plain(new cJQWinLineInput());
    plain->GetGutters(own);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    cIJQWin* w = Read(std::string("<LEGACY clsid=JQWinLineInput id=1 ") + c.keys + ">");
    auto* input = As<cJQWinLineInput>(w);
    ASSERT_NE(input, nullptr);
    // Compares two truth values, so a false in the table demands that the font is not main9. Which
    // font it is instead is checked only for font=7, just below.
    EXPECT_EQ(input->GetFontRef() == main9, c.main9Font);
    if (std::string(c.keys).find("font=7") != std::string::npos) {
      EXPECT_EQ(input->GetFontRef(), font);
    }
    uint32 style = 0;
    input->GetOutlineStyle(&style);
    if (c.style) {
      EXPECT_EQ(style, c.style);
    }
    uint8 g[4] = {};
    input->GetGutters(g);
    EXPECT_EQ(std::vector<uint8>(g, g + 4), c.gutters.empty() ? std::vector<uint8>(own, own + 4) : c.gutters);
    lists.clear();
  }
}

TEST_F(ClassKeys, TickerMessagesTakeTheColoursSeenBeforeThem) {
  cIJQWin* w = Layout("7E060104_KeysTicker.ui", 0x7E060104);
  auto* ticker = As<cJQWinTextTicker>(w);
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(ticker->GetScrollStep(), 3);
  EXPECT_EQ(ticker->GetStepInterval(), 40u);
  EXPECT_EQ(ticker->GetFontRef(), main9);
  std::vector<std::tuple<std::string, uint32, uint32>> got;
  // Some messages may already have moved from the waiting list to the running one. Reading the
  // running ones first gives the order in which they were added, however far the ticker has come.
  for (const auto* list : {&ticker->GetRunning(), &ticker->GetWaiting()})
    for (const auto& m : *list) got.emplace_back(m->text.StdString(), m->foreground, m->background);
  const uint32 red = Native(255, 0, 0), navy = Native(0, 0, 128);
  // Traced through the record: First comes before the colour keys and gets the defaults, white on
  // 0. Second follows the red foreground, and Third follows the navy background as well and keeps
  // the red. A later colour does not change a message already added.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint32, uint32>>{
                     {"First", 0xFFFFFFFFu, 0u}, {"Second", red, 0u}, {"Third", red, navy}}));
  lists.clear();

  // A named font keeps the ticker without one: its messages are not added.
  auto* named = As<cJQWinTextTicker>(Read("<LEGACY clsid=JQWinTextTicker id=1 font=other message=A>"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(FontName(named, 0), "other");
  EXPECT_TRUE(named->GetWaiting().empty() && named->GetRunning().empty());
}

// ---------------------------------------------------------------- flat rectangle and outline

TEST_F(ClassKeys, FlatRectangleStyles) {
  cIJQWin* w = Layout("7E060105_KeysFlatRect.ui", 0x7E060105);
  auto* rect = As<cJQWinFlatRect>(w);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->GetStyle(), 0x43);
  uint8 r = 0, g = 0, b = 0;
  ASSERT_TRUE(rect->GetEdgeColor(0, &r, &g, &b));
  EXPECT_EQ((std::tuple(r, g, b)), (std::tuple(uint8(255), uint8(0), uint8(0))));
  ASSERT_TRUE(rect->GetEdgeColor(1, &r, &g, &b));
  EXPECT_EQ((std::tuple(r, g, b)), (std::tuple(uint8(0), uint8(255), uint8(0))));
  lists.clear();

  // Repeated style keys add up. The low four bits are the edges: left and top give 0x3, and lrb
  // with trb together cover all four, 0xF. A word that is no style adds nothing, nor does a style
  // name in quotes, so the last case stays 0.
  const struct {
    const char* keys;
    uint8 style;
  } cases[] = {
      {"", 0},
      {"style=left style=top", 0x3},
      {"style=all style=nofill style=raised", 0x5F},
      {"style=lrb style=trb", 0xF},
      {"style=sunken", 0x2F},  // the control's sunken edges are all four
      {"style=center style=yes style=\"left\"", 0},
  };
  for (const auto& c : cases) {
    auto* f = As<cJQWinFlatRect>(Read(std::string("<LEGACY clsid=JQWinFlatRect id=1 ") + c.keys + ">"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetStyle(), c.style) << c.keys;
    lists.clear();
  }
}

TEST_F(ClassKeys, OutlineStylesColoursAndNodes) {
  cIJQWin* w = Layout("7E060106_KeysOutline.ui", 0x7E060106);
  auto* outline = As<cJQWinOutline>(w);
  ASSERT_NE(outline, nullptr);
  // The polygon bit comes from the nodes, not from the style keys: the record without a style
  // further down gets it as well.
  EXPECT_EQ(outline->GetStyle(), 0x22u | kOutlinePolygon);
  uint8 r = 0, g = 0, b = 0;
  outline->GetColor(1, &r, &g, &b);
  EXPECT_EQ((std::tuple(r, g, b)), (std::tuple(uint8(10), uint8(10), uint8(10))));
  outline->GetColor(2, &r, &g, &b);
  EXPECT_EQ((std::tuple(r, g, b)), (std::tuple(uint8(240), uint8(240), uint8(240))));
  ASSERT_EQ(outline->GetPointCount(), 3);
  cJQWinPoint points[3];
  outline->GetPoints(points);
  EXPECT_EQ(points[2], (cJQWinPoint{25, 30}));
  lists.clear();

  // At most 32 nodes; nodes that do not scan are skipped; no style keeps the control's.
  const uint32 own = cJQRefPtr<cJQWinOutline>(new cJQWinOutline())->GetStyle();
  std::string many = "<LEGACY clsid=JQWinOutline id=1 node=(1) node=\"(x,2)\"";
  // Forty good nodes follow two that do not scan. The expected count of 32 also shows that the bad
  // ones take no place: if they did, only 30 good ones would fit.
  for (int i = 0; i < 40; ++i) many += " node=(" + std::to_string(i) + ",1)";
  auto* capped = As<cJQWinOutline>(Read(many + ">"));
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(capped->GetPointCount(), 32);
  EXPECT_EQ(capped->GetStyle(), own | kOutlinePolygon);
}

// ---------------------------------------------------------------- image window and button

TEST_F(ClassKeys, BitmapImageSizeAlphaAndSourceRectangle) {
  cIJQWin* w = Layout("7E060107_KeysBitmap.ui", 0x7E060107);
  auto* bitmap = As<cJQWinBMP>(w);
  ASSERT_NE(bitmap, nullptr);
  // The window keeps its corner (4,4) and takes the 16 by 16 size of the image, so the far corner
  // is 4 + 16 = 20 both ways.
  EXPECT_EQ(w->GetAreaRef(), (cJQRect{4, 4, 20, 20})) << "sized to the image";
  bool on = false;
  float32 alpha = 0;
  bitmap->GetAlpha(&on, &alpha);
  EXPECT_TRUE(on);
  EXPECT_FLOAT_EQ(alpha, 128 / 255.0f);
  EXPECT_TRUE(bitmap->HasStyle(0x2));
  EXPECT_FALSE(bitmap->HasStyle(0x8));
  // Bit 0x10 says that the source rectangle is in use; the record with a bad imagerect below has
  // it off.
  EXPECT_TRUE(bitmap->HasStyle(0x10));
  cJQRect source;
  bitmap->GetSourceRect(&source);
  EXPECT_EQ(source, (cJQRect{0, 0, 8, 8}));
  EXPECT_EQ(Words(w, kWinPropBitmapImageKey, 4), (std::vector<uint32>{kTypeUIImage, kImageGroup, 0x5A000001, 0}));
  lists.clear();

  // An image that is not found keeps its keys; a rectangle that does not scan
  // turns the source rectangle off.
  cIJQWin* missing = Read("<LEGACY clsid=JQWinBMP id=1 size=(5,6) image={1,2} imagerect=(1,2,3)>");
  auto* b2 = As<cJQWinBMP>(missing);
  ASSERT_NE(b2, nullptr);
  // With no image to take a size from, the size key stands: 5 by 6 at the origin.
  EXPECT_EQ(missing->GetAreaRef(), (cJQRect{0, 0, 5, 6}));
  EXPECT_FALSE(b2->HasStyle(0x10));
  EXPECT_EQ(Words(missing, kWinPropBitmapImageKey, 4), (std::vector<uint32>{kTypeUIImage, 1, 2, 0}));
  EXPECT_EQ(Words(missing, kPairProperty, 2), (std::vector<uint32>{1, 2}));
}

TEST_F(ClassKeys, ButtonLayout) {
  cIJQWin* w = Layout("7E060108_KeysButton.ui", 0x7E060108);
  auto* button = As<cJQWinBtn>(w);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetKind(), uint32(kBtnKindCheck));
  cIJQDrawSurface* image = nullptr;
  ASSERT_TRUE(button->GetImage(&image));
  EXPECT_EQ(image, Image(0xC9090520));
  // GetImage of a button hands out a reference, so each successful call has to be paired with a
  // Release, or the image would outlive the test's own count.
  if (image) image->Release();
  EXPECT_EQ(Words(w, kWinPropButtonImageKey, 4), (std::vector<uint32>{kTypeUIImage, kImageGroup, 0xC9090520, 0}));
  // The style bits are the reverse of the key: the bit means "no delay", so the value no sets it
  // and yes clears it.
  EXPECT_TRUE(button->HasStyle(kBtnTipNoDelay)) << "tipsdelay=no";
  EXPECT_TRUE(button->HasStyle(kBtnTips));
  EXPECT_EQ(button->GetFontRef(), main9);
  uint32 v = 0;
  EXPECT_TRUE(button->GetColor(0, &v));
  EXPECT_EQ(v, Native(0, 0, 255));
  uint8 l = 0, t = 0, r = 0, b = 0;
  button->GetGutters(&l, &t, &r, &b);
  EXPECT_EQ(std::vector<uint8>({l, t, r, b}), (std::vector<uint8>{2, 3, 2, 3}));
  button->GetCaptionAlign(&v);
  EXPECT_EQ(v, 1u);
  cJQString tip;
  button->GetTipText(&tip);
  EXPECT_EQ(tip.StdString(), "Roomwright sample layout");
  EXPECT_EQ(Words(w, kWinPropButtonTipResKey, 4), (std::vector<uint32>{kTypeUIText, kTextGroup, 0x10001, 0}));
  sint16 x = 0, y = 0;
  button->GetTipOffsets(&x, &y);
  EXPECT_EQ((std::pair(x, y)), (std::pair(sint16(4), sint16(-4))));
  button->GetTipFlags(&v);
  EXPECT_EQ(v, 0x1000000u);
  // Sound 0 is the click sound and sound 1 the one of btnupsnd. The control holds only the last
  // word of the pair, while the property keeps both words, {0, 0x1234}. A sound that was not given
  // reads 0 and leaves no property.
  EXPECT_EQ(button->GetSound(0), 0x1234u);
  EXPECT_EQ(button->GetSound(1), 0u);
  EXPECT_EQ(Words(w, kWinPropButtonClickSound, 2), (std::vector<uint32>{0, 0x1234}));
  EXPECT_FALSE(HasProperty(w, kWinPropButtonUpSound));
}

// Each case adds its keys to a captioned button. The first lambdas capture by reference because
// they compare with the fixture's fonts.
TEST_F(ClassKeys, ButtonFontsSwitchesAndKinds) {
  const struct {
    const char* keys;
    std::function<void(cJQWinBtn*)> check;
  } cases[] = {
      {"font=7", [&](cJQWinBtn* b) {
         uint32 id = 0;
         EXPECT_TRUE(b->GetFontID(&id));
         EXPECT_EQ(id, 7u);
         EXPECT_TRUE(JQWinScriptGetUIntProperty(b, kWinPropScriptFont, &id));
         EXPECT_EQ(id, 7u);
       }},
      {"font=Other", [&](cJQWinBtn* b) {
         EXPECT_EQ(b->GetFontRef(), font) << "a name keeps the button's default font";
         EXPECT_EQ(FontName(b, 0), "Other");
       }},
      {"tipsdelay=yes tipstimeout=no fill=no toggle=yes", [](cJQWinBtn* b) {
         EXPECT_FALSE(b->HasStyle(kBtnTipNoDelay));
         // Here too the no values switch a bit on: tipstimeout=no sets "no timeout" and fill=no
         // sets "no fill", whereas toggle=yes sets its bit directly.
         EXPECT_TRUE(b->HasStyle(kBtnTipNoTimeout));
         EXPECT_TRUE(b->HasStyle(kBtnNoFill));
         EXPECT_TRUE(b->HasStyle(kBtnToggled));
       }},
      {"style=togglebtnfixed gutters=\"(1,2,3,4)\" align=center tipflag=5 btnupsnd={0,77}", [](cJQWinBtn* b) {
         EXPECT_EQ(b->GetKind(), uint32(kBtnKindToggle));
         uint8 l = 0, t = 0, r = 0, bo = 0;
         b->GetGutters(&l, &t, &r, &bo);
         EXPECT_EQ(std::vector<uint8>({l, t, r, bo}), (std::vector<uint8>{1, 2, 3, 4}));
         // Starts at 9 because the expected alignment for center is 0, which an unwritten variable
         // should not be able to imitate.
         uint32 v = 9;
         b->GetCaptionAlign(&v);
         EXPECT_EQ(v, 0u);
         b->GetTipFlags(&v);
         EXPECT_EQ(v, 5u);
         // Numbers in braces are hexadecimal, so {0,77} is sound 0x77 and not 77.
         EXPECT_EQ(b->GetSound(1), 0x77u);
       }},
      {"style=label image={1,2} tipres={1,2} showcaption=0", [](cJQWinBtn* b) {
         EXPECT_EQ(b->GetKind(), uint32(kBtnKindLabel));
         // A pointer that is not null and is never followed: GetImage has to overwrite it with
         // null for the check to pass.
         cIJQDrawSurface* image = reinterpret_cast<cIJQDrawSurface*>(1);
         b->GetImage(&image);
         EXPECT_EQ(image, nullptr);
         cJQString tip;
         b->GetTipText(&tip);
         EXPECT_EQ(tip.StdString(), "") << "a tip text that is not found";
         // The key is kept even though the text was not found, so the record's reference is not
         // lost with it.
         EXPECT_EQ(Words(b, kWinPropButtonTipResKey, 4), (std::vector<uint32>{kTypeUIText, 1, 2, 0}));
         EXPECT_FALSE(b->HasStyle(kBtnShowCaption));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto* b = As<cJQWinBtn>(Read(std::string("<LEGACY clsid=JQWinBtn id=1 caption=B ") + c.keys + ">"));
    ASSERT_NE(b, nullptr);
    c.check(b);
    lists.clear();
  }
}

// ---------------------------------------------------------------- option group

TEST_F(ClassKeys, OptionGroupLayout) {
  cIJQWin* w = Layout("7E060109_KeysOptionGroup.ui", 0x7E060109);
  cJQRefPtr<cIJQWinOptGrp> group = nJQWinScriptKeys::Face<cIJQWinOptGrp>(w, kIIDJQWinOptGrp);
  ASSERT_TRUE(group);
  uint8 h = 0, v = 0;
  group->GetGaps(&h, &v);
  EXPECT_EQ((std::pair(h, v)), (std::pair(uint8(6), uint8(4))));
  EXPECT_TRUE(group->HasStyle(0x4));
  EXPECT_EQ(w->GetCaption().StdString(), "Roomwright sample layout");
  EXPECT_EQ(Words(w, kWinPropOptGrpCaptionRes, 2), (std::vector<uint32>{kTextGroup, 0x10001}));
  cJQRefPtr<cIJQWinBtn> small, medium;
  ASSERT_TRUE(group->GetItem(1, small.AsOutParam()));
  ASSERT_TRUE(group->GetItem(2, medium.AsOutParam()));
  cIJQDrawSurface* image = nullptr;
  small->GetImage(&image);
  EXPECT_NE(image, nullptr);
  if (image) image->Release();
  // `image` still holds the pointer released above, so the null expected next has to be written by
  // this call.
  medium->GetImage(&image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(small->GetCaption().StdString(), "Small");
  for (cIJQWinBtn* b : {small.get(), medium.get()}) EXPECT_TRUE(Bool(b->GetWindow(), kWinPropOptionButton));
  EXPECT_EQ(Words(small->GetWindow(), kPairProperty, 2), (std::vector<uint32>{kImageGroup, 0xC9090520}));
  // An option without an image still gets the pair property, with zeros in it, unlike the image
  // keys of other controls, which are left out.
  EXPECT_EQ(Words(medium->GetWindow(), kPairProperty, 2), (std::vector<uint32>{0, 0}));
  EXPECT_EQ(medium->GetWindow()->GetAreaRef(), (cJQRect{10, 60, 100, 80}));
  uint32 selected = 0;
  group->GetSelectedItem(&selected);
  EXPECT_EQ(selected, 2u);
}

TEST_F(ClassKeys, OptionsWithAndWithoutTheirImage) {
  resources.images[{0x7E06, 2}] = Memory(80, 20);
  // Children that a group has without options, so the cases below count only what an option adds.
  // The id 9 keeps this window apart from the cases' id 1.
  const uint32 bare = Read("<LEGACY clsid=JQWinOptGrp id=9 area=\"(0,0,200,100)\">", 9)->GetChildCount();
  const struct {
    // Fields are split by colons: index, caption, a number, the image pair in hexadecimal and the
    // area. Those after the caption may be left off, as in the last case.
    const char* option;
    bool image;
    cJQRect frame;
  } cases[] = {
      {"2:Medium:7:{7E06,2}:(10,40,90,60)", true, {10, 40, 20, 60}},
      {"2:Medium:7:{7E06,3}:(10,40,90,60)", false, {}},
      {"2:Medium", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Two options that must not make a button go with each case: one with index 0 and one whose
    // index is not a number.
    cIJQWin* w = Read(std::string("<LEGACY clsid=JQWinOptGrp id=1 area=\"(0,0,200,100)\" option=\"") + c.option +
                      "\" option=\"0:Zero\" option=\"x:Bad\">");
    cJQRefPtr<cIJQWinOptGrp> group = nJQWinScriptKeys::Face<cIJQWinOptGrp>(w, kIIDJQWinOptGrp);
    ASSERT_TRUE(group);
    EXPECT_EQ(w->GetChildCount(), bare + 1) << "index 0 adds nothing";
    cJQRefPtr<cIJQWinBtn> item;
    ASSERT_TRUE(group->GetItem(2, item.AsOutParam()));
    EXPECT_EQ(item->GetCaption().StdString(), "Medium");
    cIJQDrawSurface* image = nullptr;
    item->GetImage(&image);
    EXPECT_EQ(image != nullptr, c.image);
    if (image) image->Release();
    cJQRect frame;
    item->GetFrameRect(&frame);
    if (c.image) {
      EXPECT_EQ(frame, c.frame);
    }
    lists.clear();
  }
}

// An option index given again adds no button, and the button of that index
// keeps the image pair of the option that made it (the record writer writes
// the image from that pair: another option's pair named an image the button
// did not show, or dropped the one it did).
TEST_F(ClassKeys, AnOptionIndexGivenAgainKeepsTheImagePairOfItsButton) {
  resources.images[{0x7E06, 2}] = Memory(80, 20);
  // First case: the second option brings {0,0}, yet the button keeps {7E06,2} and its image.
  // Second case: {7E06,3} is not found, so the button has no image, and the good image of the
  // second option is not taken over; the pair stays {7E06,3}. In both the caption remains that of
  // the first option.
  const struct {
    const char* options;
    std::vector<uint32> pair;
    bool image;
  } cases[] = {
      {"option=\"2:Medium:7:{7E06,2}:(10,40,90,60)\" option=\"2:Again:1:{0,0}:\"", {0x7E06, 2}, true},
      {"option=\"2:Medium:7:{7E06,3}:\" option=\"2:Again:1:{7E06,2}:(10,40,90,60)\"", {0x7E06, 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    cIJQWin* w = Read(std::string("<LEGACY clsid=JQWinOptGrp id=1 area=\"(0,0,200,100)\" ") + c.options + ">");
    cJQRefPtr<cIJQWinOptGrp> group = nJQWinScriptKeys::Face<cIJQWinOptGrp>(w, kIIDJQWinOptGrp);
    ASSERT_TRUE(group);
    cJQRefPtr<cIJQWinBtn> item;
    ASSERT_TRUE(group->GetItem(2, item.AsOutParam()));
    EXPECT_EQ(item->GetCaption().StdString(), "Medium");
    cIJQDrawSurface* image = nullptr;
    item->GetImage(&image);
    EXPECT_EQ(image != nullptr, c.image);
    if (image) image->Release();
    EXPECT_EQ(Words(item->GetWindow(), kPairProperty, 2), c.pair);
    lists.clear();
  }
}

// ---------------------------------------------------------------- generic window and folders

TEST_F(ClassKeys, GenericWindowLayout) {
  cIJQWin* w = Layout("7E06010A_KeysGeneric.ui", 0x7E06010A);
  auto* gen = As<cJQWinGen>(w);
  ASSERT_NE(gen, nullptr);
  EXPECT_TRUE(gen->HasStyle(kGenNoTitleBar)) << "titlebar=no";
  EXPECT_EQ(gen->GetTitleBar(), nullptr);
  EXPECT_TRUE(gen->HasStyle(kGenMoveable));
  EXPECT_EQ(gen->GetUserValue(), 77u);
  // Starts at 9 so that the blit type has to come from the call.
  uint32 blt = 9;
  cIJQDrawSurface* image = nullptr;
  ASSERT_TRUE(gen->GetBackgroundImageBlt(&blt, &image));
  EXPECT_EQ(blt, uint32(kGenBltNineGrid));
  EXPECT_EQ(image, Image(0x14416190));
  if (image) image->Release();
  uint8 x = 0, y = 0;
  gen->GetEdgeSize(&x, &y);
  EXPECT_EQ((std::pair(x, y)), (std::pair(uint8(6), uint8(5))));
  EXPECT_NE(w->FindChildByID(0x7E060120), nullptr) << "divider";
  cIJQWin* bar = w->FindChildByID(0x7E060121);
  ASSERT_NE(bar, nullptr) << "blue bar";
  EXPECT_EQ(bar->GetAreaRef(), (cJQRect{10, 90, 200, 110}));
  // The default handler takes the created and destroyed events only.
  cIJQWinEventHandler* handler = gen->GetHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(handler->HandleEvent(w, kGenHandlerCreated, 0, 0, 0));
  EXPECT_TRUE(handler->HandleEvent(w, kGenHandlerDestroyed, 0, 0, 0));
  EXPECT_FALSE(handler->HandleEvent(w, kGenHandlerDrawBackground, 0, 0, 0));
  cJQWinMessage created(kGenHandlerCreated, 0, 0, 0);
  // The same event is refused when it arrives as a message: the handler answers it only through
  // HandleEvent.
  EXPECT_FALSE(handler->HandleMessage(w, &created));
}

// Without keys the window has a title bar and a tiled background. The blit type is accepted as a
// number or as a word, and titlebar=0 means the same as no.
TEST_F(ClassKeys, GenericWindowTitleBarAndBlitTypes) {
  const struct {
    const char* keys;
    bool titleBar;
    uint32 blt;
  } cases[] = {
      {"image={499DB772,14416190}", true, kGenBltTiled},
      {"image={499DB772,14416190} blttype=7 titlebar=yes", true, kGenBltScaled},
      {"image={499DB772,14416190} blttype=tiled titlebar=0", false, kGenBltTiled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // The class is spelled differently from the other records, but has to make the same cJQWinGen.
    auto* gen = As<cJQWinGen>(Read(std::string("<LEGACY clsid=UB3WinGen id=1 area=\"(0,0,200,100)\" ") + c.keys +
                                   ">"));
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->GetTitleBar() != nullptr, c.titleBar);
    uint32 blt = 9;
    cIJQDrawSurface* image = nullptr;
    gen->GetBackgroundImageBlt(&blt, &image);
    if (image) image->Release();
    EXPECT_EQ(blt, c.blt);
    lists.clear();
  }
}

TEST_F(ClassKeys, FoldersHaveExactlyTheRecordsTabs) {
  cIJQWin* w = Layout("7E06010B_KeysFolders.ui", 0x7E06010B);
  auto* folders = As<cJQWinFolders>(w);
  ASSERT_NE(folders, nullptr);
  // Reads the tabs afresh on each call, so the same lambda serves before and after the reader
  // runs.
  auto texts = [&] {
    std::vector<std::string> out;
    uint32 count = 0;
    folders->GetFolderCount(&count);
    for (uint32 i = 0; i < count; ++i) {
      cJQString text;
      folders->GetFolderText(i, &text);
      out.push_back(text.StdString());
    }
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"Walls", "Floors", "Roofs"}));
  uint32 id = 0;
  EXPECT_TRUE(folders->GetFontID(&id));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(folders->GetTabImage(), Image(0x5A000001));
  EXPECT_EQ(Words(w, kWinPropFoldersImageKey, 4), (std::vector<uint32>{kTypeUIImage, kImageGroup, 0x5A000001, 0}));

  // The tabs a control had before are replaced.
  folders->AddFolder(cJQString("Old"), 1);
  // Parsing another record would make a new control, so the attributes are built by hand and given
  // to the reader directly. Each 0x502 attribute carries one tab text. The control has four tabs
  // at this point, Walls, Floors, Roofs and Old, and must end with exactly the three given.
  JQTagAttributeList list;
  for (const char* text : {"A", "B", "C"}) list.emplace_back(0x502, cJQRefPtr<cIJQUnknown>(new cJQVariant(text)));
  tJQWinScriptClassReader reader = JQWinScriptReaderOfInterface(kIIDJQWinFolders);
  ASSERT_NE(reader, nullptr);
  reader(w, JQTagAttributeViewsOf(list), false);
  EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "C"}));
}

// A reader does nothing to a window without its class interface.
TEST_F(ClassKeys, ReadersLeaveOtherClassesAlone) {
  // The iid asks for the button's keys while the clsid makes a plain window, so image and font
  // meet a window that has no button interface and must leave no property behind.
  cIJQWin* w = Read("<LEGACY clsid=JQWin iid=IJQWinBtn id=1 image={499DB772,C9090520} font=7>");
  EXPECT_FALSE(HasProperty(w, kWinPropButtonImageKey));
  EXPECT_FALSE(HasProperty(w, kWinPropScriptFont));
  for (uint32 iid : {kIIDJQWinText, kIIDJQWinTextEdit, kIIDJQWinLineInput, kIIDJQWinTextTicker, kIIDJQWinFlatRect,
                     kIIDJQWinOutline, kIIDJQWinBMP, kIIDJQWinBtn, kIIDJQWinOptGrp, kIIDJQWinGen, kIIDJQWinFolders})
    EXPECT_NE(JQWinScriptReaderOfInterface(iid), nullptr) << std::hex << iid;
}

// Each of the tool's layouts, read and released again (twice over, the second
// time while the first is still alive): every image and font it took is
// given back, and no window of it stays in the tree.
TEST_F(ClassKeys, ReleasingALayoutGivesBackItsImagesAndFonts) {
  // Reads a reference count without changing it: AddRef takes n to n + 1, and Release returns the
  // n that is left.
  auto refs = [](cIJQUnknown* object) {
    object->AddRef();
    return object->Release();
  };
  const std::string folder = std::string(JQ_TEST_SOURCE_DIR) + "/../../data/UI/A99D8A11";
  std::vector<std::filesystem::path> files;
  // Takes the layouts from the folder itself, so a layout added there later is tested without a
  // change here.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".ui") files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  std::map<cIJQUnknown*, uint32> before;
  // Counts are taken after SetUp and before the first layout is read; they include the references
  // of the fixture and of the control manager.
  for (auto& [key, image] : resources.images) before[image.get()] = refs(image.get());
  before[font] = refs(font);
  before[main9] = refs(main9);
  cIJQWin* root = JQGetWinMgr()->GetMainWindow();
  const uint32 children = root->GetChildCount();
  bool took = false;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    cJQRefPtr<cIJQWinScriptItemList> first, second;
    // Does not go through Read, which would keep the list in `lists` and so hold the very
    // references this test wants to see given back.
    first.Attach(script->ParseText(cJQString(text.str().c_str())));
    second.Attach(script->ParseText(cJQString(text.str().c_str())));
    EXPECT_TRUE(first && second);
    // Looked at while both copies live. Without it the test would also pass if no layout ever took
    // an image or a font, since the counts would then trivially match.
    for (const auto& [object, count] : before) took = took || refs(object) > count;
    first = nullptr;
    second = nullptr;
    // Checked for each file rather than once at the end, so the trace names the layout that left a
    // window or a reference behind.
    EXPECT_EQ(root->GetChildCount(), children);
    for (const auto& [object, count] : before) EXPECT_EQ(refs(object), count);
  }
  EXPECT_TRUE(took) << "the layouts hold images or fonts while they live";
}
