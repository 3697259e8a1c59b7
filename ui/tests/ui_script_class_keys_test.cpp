// UI scripts: the class keys of the value controls (slider, scroll bars,
// spinner), the lists (list box, combo box, tree view), the file browser and
// the grid, read through real controls made by the class directory and read
// back through their interfaces; the properties kept for the record writer;
// and the test layouts of the tool's UI package.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/script/JQWinScriptTables.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace nClassKeysTest {

// The short image form in the scripts, such as {499DB772,4C15B002}, gives this group and an
// instance in hexadecimal. The provider below refuses every other group, so a control that passed
// on the wrong group would get no image.
constexpr uint32 kImageGroup = 0x499DB772;
constexpr uint32 kOtherImageType = 0x7E0602AA;  // a resource type of its own, named by whole keys
// This font is registered both under its number and under the style name "main9", so scripts can
// reach it either way. The second font is given no name and is named by number, as in
// font=0x7E0602F1.
constexpr uint32 kMain9FontID = 0x7E0602F0;
constexpr uint32 kOtherFontID = 0x7E0602F1;

// Images (and one text) the scripts name, made on first use and kept, so
// that a control's image can be compared with the provider's.
class cProvider final : public cIJQWinScriptResourceProvider {
 public:
  // The counts are constant because the provider is a plain member of the fixture: its lifetime is
  // the fixture's, and no Release may delete it.
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // The reference added here belongs to the caller, while the map below keeps its own. That way a
  // control may release its image and the tests can still compare against the same surface
  // afterwards.
  cIJQDrawSurface* GetImage(const cJQResourceKey& key) override {
    if ((key.mnType != kTypeUIImage && key.mnType != kOtherImageType) || key.mnGroup != kImageGroup) return nullptr;
    cIJQDrawSurface* image = Image(key.mnType, key.mnInstance);
    if (image) image->AddRef();
    return image;
  }
  // Just one key has a text. The grid test names it as "4,4,10000,7FFFBB41,10001", whose last two
  // fields are the group and the instance in hexadecimal.
  bool GetText(const cJQResourceKey& key, cIJQString& out) override {
    if (key.mnType != kTypeUIText || key.mnGroup != 0x7FFFBB41 || key.mnInstance != 0x10001) return false;
    out.AssignCString("From resource");
    return true;
  }
  // The image of a key; null for instances it does not know.
  cIJQDrawSurface* Image(uint32 type, uint32 instance) {
    // The sizes are part of the expectations. An all-zero rectangle on the 16 by 16 image must
    // come back as (0,0,16,16), and the 32 by 16 image shows whether an explicit rectangle is kept
    // instead of the whole width.
    static const std::map<uint32, std::pair<sint32, sint32>> kSizes = {
        {0x4C15B001, {16, 192}}, {0x4C15B002, {48, 12}}, {0xC9090520, {16, 16}}, {0xC9090525, {32, 16}}};
    auto size = kSizes.find(instance);
    if (size == kSizes.end()) return nullptr;
    // The type is part of the slot's key, so one instance asked for under two types gives two
    // different surfaces. A pointer comparison therefore also proves that the right type was
    // passed on. The size lookup comes first, so unknown instances leave no empty slot behind.
    auto& slot = images[{type, instance}];
    if (!slot) slot = cUIControlsStack::Memory(size->second.first, size->second.second);
    return slot.get();
  }
  std::map<std::pair<uint32, uint32>, cJQRefPtr<cIJQDrawSurface>> images;
};

}  // namespace nClassKeysTest

class ControlClassKeys : public testing::Test, protected cUIControlsStack {
 protected:
  // Repeated as members so that the test bodies, which lie outside the namespace but derive from
  // this fixture, can use the short names.
  static constexpr uint32 kImageGroup = nClassKeysTest::kImageGroup;
  static constexpr uint32 kOtherImageType = nClassKeysTest::kOtherImageType;
  static constexpr uint32 kMain9FontID = nClassKeysTest::kMain9FontID;
  static constexpr uint32 kOtherFontID = nClassKeysTest::kOtherFontID;

  void SetUp() override {
    StartControls(320, 240);
    // A fatal assertion inside StartControls only returns from that function, so the failure has
    // to be asked for here. Otherwise the set-up would go on with half-started services.
    ASSERT_FALSE(HasFatalFailure());
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    // Both directors are added before the COM object starts. Read() depends on them, since a
    // script names its controls by class and the windows are made from that.
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    ASSERT_TRUE(framework.GetCOM()->Start());
    // The fixture takes a reference of its own, which keeps the pointer usable until TearDown has
    // stopped and unregistered the manager and gives the reference back.
    script = new cJQWinScriptMgr();
    script->AddRef();
    framework.RegisterService(script);
    ASSERT_TRUE(script->Start());
    script->SetResourceProvider(&provider);
    // The font style names reach the control manager with the application's
    // start-up; registered here by hand.
    cIJQFont* font = UseFont(12);
    ASSERT_NE(font, nullptr);
    // Kept only as an address to compare with. The fixture takes no reference here and TearDown
    // releases none.
    main9 = font;
    ctrl->SetFont(kMain9FontID, font);
    cJQRefPtr<cJQString> name(new cJQString("main9"));
    ctrl->SetItem(kMain9FontID, name.get());
    // A second font of another size, so that a test can tell which of the two a control took. The
    // path is absolute: without this font installed, every test of the fixture stops in its
    // set-up.
    other = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 9, 0, false);
    ASSERT_NE(other, nullptr);
    ctrl->SetFont(kOtherFontID, other);
    // After the control manager has been given the font, the fixture drops the reference from its
    // creation. The tests use the pointer afterwards only to compare addresses.
    other->Release();
  }
  // The order matters: first the script lists, then the windows left under the main window, then
  // the script manager, and last the services that all of them use. The null checks are needed
  // because TearDown also runs when SetUp stopped at a failed assertion.
  void TearDown() override {
    lists.clear();
    if (main) main->DestroyChildren();
    if (script) {
      // The manager holds a plain pointer to a member of this fixture, so it is taken away before
      // the manager stops.
      script->SetResourceProvider(nullptr);
      script->Stop();
      framework.UnregisterService(script);
      script->Release();
    }
    StopControls();
  }

  // The first window of a script (its list is kept until the test ends).
  cIJQWin* Read(const std::string& text) {
    cJQRefPtr<cIJQWinScriptItemList> list;
    // Attach takes over the reference that ParseText returns. The copy pushed into the list vector
    // below adds the one that outlives this function.
    list.Attach(script->ParseText(cJQString(text.c_str())));
    EXPECT_TRUE(list && list->Count() > 0) << text;
    // A failed parse is recorded as a non-fatal failure and gives null, so callers check the
    // interface they ask for before using it. The window returned is not owned by the caller.
    if (!list || list->Count() == 0) return nullptr;
    lists.push_back(list);
    return list->GetWindowAt(0);
  }
  cIJQWin* ReadFile(const std::string& name) {
    // Layouts are read by the manager only from the tool's own data folders.
    std::ifstream in(std::string(JQ_TEST_SOURCE_DIR) + "/../../data/UI/A99D8A11/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    // The file's bytes go through the same ParseText path as the inline scripts. The stream is
    // binary, so they arrive without any line-end conversion.
    return Read(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  template <class T>
  static cJQRefPtr<T> As(cIJQWin* window, uint32 iid) {
    // Gives an empty pointer when the window does not offer the interface, which is what the
    // ASSERT_TRUE checks after each call rely on.
    return nJQScriptKeys::Query<T>(window, iid);
  }
  // Turns a colour into the main window's pixel form. The getters ending in Native return that
  // form, so the script's red, green and blue values cannot be compared with them directly.
  uint32 Native(uint8 r, uint8 g, uint8 b) { return nJQScriptKeys::Native(main, r, g, b); }
  // Returns the very surface the provider hands to controls, without adding a reference, so the
  // tests check identity by address. The default type matches the short image form.
  cIJQDrawSurface* Image(uint32 instance, uint32 type = kTypeUIImage) { return provider.Image(type, instance); }
  // The 16-byte key and the pair property n = 0 an image reference leaves.
  static void ExpectImageKey(cIJQWin* w, uint32 property, uint32 type, uint32 group, uint32 instance, bool pair) {
    uint32 key[4] = {};
    ASSERT_TRUE(JQWinScriptGetBytesProperty(w, property, key, sizeof key));
    EXPECT_EQ(key[0], type);
    EXPECT_EQ(key[1], group);
    EXPECT_EQ(key[2], instance);
    EXPECT_EQ(key[3], 0u);
    uint32 p[2] = {};
    // The short form {group,instance} leaves this pair next to the whole key, while a whole key
    // {type,group,instance} does not. With pair false the call itself must fail, so a stray
    // property is noticed too.
    EXPECT_EQ(JQWinScriptGetBytesProperty(w, 0xDAA3B860, p, sizeof p), pair);
    if (pair) {
      EXPECT_EQ(p[0], group);
      EXPECT_EQ(p[1], instance);
    }
  }

  // A list of attributes as the tokenizer hands them over.
  static JQTagAttributeList Attributes(std::initializer_list<std::pair<uint32, const char*>> texts) {
    // Lets a test call a class reader directly on an existing window, without going through the
    // script text. The entries keep the order in which they are given.
    JQTagAttributeList list;
    for (const auto& [key, text] : texts) list.emplace_back(key, cJQRefPtr<cIJQUnknown>(new cJQVariant(text)));
    return list;
  }

  // A node record with the given name, parent and position word.
  static std::string Node(const std::string& name, const std::string& parent, const std::string& position,
                          const std::string& font = "main9", const std::string& flags = "no:no") {
    // The fields are name, text, parent, position, four icon names, four colours, font name and
    // two yes/no flags, split by colons. Node("brick", "walls", "last") thus starts as
    // "brick:brick text:walls:last:closed:closed:open:open". The text differs from the name on
    // purpose, so that a mix-up of the two shows.
    return "node=\"" + name + ":" + name + " text:" + parent + ":" + position +
           ":closed:closed:open:open:(1,2,3):(255,255,255):(4,5,6):(26,32,107):" + font + ":" + flags + "\" ";
  }

  // The tree below a node as "text(child,child)".
  static std::string Subtree(cIJQWinTreeView* tree, sint32 id) {
    std::string out = tree->GetNodeText(id).ToChar();
    const sint32 count = tree->GetChildCount(id);
    if (count <= 0) return out;
    // GetChildIDs writes into the caller's array, so it is sized from the child count first. A
    // leaf has already returned above and gets no brackets.
    std::vector<sint32> children(size_t(count), 0);
    tree->GetChildIDs(id, children.data());
    out += "(";
    // The recursion keeps the order of the children, so one string comparison checks parents,
    // siblings and texts at once: "Patterns(walls text(brick text),floors text)".
    for (sint32 i = 0; i < count; ++i) out += (i ? "," : "") + Subtree(tree, children[size_t(i)]);
    return out + ")";
  }

  nClassKeysTest::cProvider provider;
  cJQWinScriptMgr* script = nullptr;
  cIJQFont* main9 = nullptr;
  cIJQFont* other = nullptr;
  // Each entry keeps the windows of one Read() usable. Clearing the vector early lets a test watch
  // what goes away with a window.
  std::vector<cJQRefPtr<cIJQWinScriptItemList>> lists;
};

// ---------------------------------------------------------------- value controls

TEST_F(ControlClassKeys, SliderRangeDirectionImageAndValueAfterCreate) {
  // The slider's own range and direction, for the keys left out.
  cJQRefPtr<cIJQWinSlider> bare = As<cIJQWinSlider>(Read("<LEGACY clsid=JQWinSlider id=9>"), kIIDJQWinSlider);
  ASSERT_TRUE(bare);
  // The defaults are read from a slider without the keys instead of being written into the table,
  // so the cases stay right when the control's own defaults change.
  const sint32 ownMax = bare->GetMax();
  sint32 ownOrientation = 0;
  bare->GetOrientation(&ownOrientation);
  // The two bounds may come in either order: (100,0) reads as 0 to 100. For direction, vertical
  // reads back as 2 and horizontal as 1; the number 0x1234 gives 1, while a missing key keeps the
  // slider's own. In the last case the quoted "5" is a text, not a number, so the value stays 0.
  const struct {
    const char* keys;
    sint32 min, max, value, orientation;
  } cases[] = {
      {"minmaxvalue=(100,0)", 0, 100, 0, ownOrientation},
      {"minmaxvalue=(-5,7) direction=vertical initvalue=250", -5, 7, 7, 2},  // clamped: the range came first
      {"minmaxvalue=(10,20) direction=horizontal initvalue=-3", 10, 20, 10, 1},
      {"minmaxvalue=(0,9) direction=0x1234 initvalue=4", 0, 9, 4, 1},
      {"minmaxvalue=\"(1)\" initvalue=\"5\"", 0, ownMax, 0, ownOrientation},  // forms that do not scan
  };
  for (const auto& c : cases) {
    cIJQWin* w = Read(std::string("<LEGACY clsid=JQWinSlider id=1 area=\"(0,0,20,100)\" ") + c.keys + ">");
    cJQRefPtr<cIJQWinSlider> slider = As<cIJQWinSlider>(w, kIIDJQWinSlider);
    ASSERT_TRUE(slider) << c.keys;
    EXPECT_EQ(slider->GetMin(), c.min) << c.keys;
    EXPECT_EQ(slider->GetMax(), c.max) << c.keys;
    EXPECT_EQ(slider->GetValue(), c.value) << c.keys;
    sint32 orientation = 0;
    slider->GetOrientation(&orientation);
    // The case's keys are streamed into each message because the cases share these lines; without
    // them a failure would not say which record caused it.
    EXPECT_EQ(orientation, c.orientation) << c.keys;
  }
  // The image with its rectangle, and the keys kept for the writer; an image
  // that does not exist is only kept.
  cIJQWin* w = Read("<LEGACY clsid=JQWinSlider id=2 direction=vertical image={499DB772,4C15B002} "
                    "imagerect=(0,0,12,12)>");
  cJQRefPtr<cIJQWinSlider> slider = As<cIJQWinSlider>(w, kIIDJQWinSlider);
  cIJQDrawSurface* image = nullptr;
  cJQRect frame;
  slider->GetThumbImage(&image, &frame);
  EXPECT_EQ(image, Image(0x4C15B002));
  // For this vertical slider the script's 12 by 12 rectangle comes back 12 by 3, a quarter of its
  // height. The thumb frame is therefore not simply the rectangle that was written.
  EXPECT_EQ(frame, (cJQRect{0, 0, 12, 3}));
  ExpectImageKey(w, 0x6B4BCBD4, kTypeUIImage, kImageGroup, 0x4C15B002, true);
  w = Read("<LEGACY clsid=JQWinSlider id=3 image={499DB772,12345}>");
  slider = As<cIJQWinSlider>(w, kIIDJQWinSlider);
  // The variable still holds the image of the slider before, so a null afterwards proves that the
  // getter wrote it.
  slider->GetThumbImage(&image, nullptr);
  EXPECT_EQ(image, nullptr);
  ExpectImageKey(w, 0x6B4BCBD4, kTypeUIImage, kImageGroup, 0x12345, true);
}

TEST_F(ControlClassKeys, ScrollBarRangeStepsImageAndValue) {
  cIJQWin* w = Read("<LEGACY clsid=JQWinScrollbar id=1 area=\"(0,0,16,150)\" minmaxvalue=(500,0) "
                    "direction=vertical pagesize=50 linesize=5 image={499DB772,4C15B001} initvalue=120>");
  cJQRefPtr<cIJQWinScrollbar> bar = As<cIJQWinScrollbar>(w, kIIDJQWinScrollbar);
  ASSERT_TRUE(bar);
  sint32 low = 0, high = 0;
  bar->GetRange(&low, &high);
  // The record gives the bounds as (500,0), and they must come back sorted. The value 120 lies
  // inside that range, so it has to survive unchanged.
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 500);
  EXPECT_EQ(bar->GetOrientation(), 2);
  EXPECT_EQ(bar->GetPageSize(), 50);
  EXPECT_EQ(bar->GetLineSize(), 5);
  cIJQDrawSurface* image = nullptr;
  EXPECT_TRUE(bar->GetImage(nullptr, &image, nullptr));
  EXPECT_EQ(image, Image(0x4C15B001));
  EXPECT_EQ(bar->GetValue(), 120);
  ExpectImageKey(w, 0x6B4BCBD4, kTypeUIImage, kImageGroup, 0x4C15B001, true);
  // The step counts come after the sizes (the sizes are kept as counts).
  w = Read("<LEGACY clsid=JQWinScrollbar id=2 minmaxvalue=(0,100) pagesize=50 linepagecount=(2,1)>");
  bar = As<cIJQWinScrollbar>(w, kIIDJQWinScrollbar);
  uint32 lines = 0, pages = 0;
  bar->GetStepCounts(&lines, &pages);
  // The first number of linepagecount is the lines and the second the pages. The different values
  // 2 and 1 would show a swap.
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(pages, 1u);
}

TEST_F(ControlClassKeys, SecondScrollBarModelAndWholeKeyImages) {
  cIJQWin* w = Read("<LEGACY clsid=JQWinScrollbar2 id=1 area=\"(0,0,16,150)\" orientation=vertical minvalue=0 "
                    "maxvalue=1000 visiblerange=100 pageoverlap=10 increment=20 value=300 "
                    "arrowsimage={7E0602AA,499DB772,4C15B002} containerimage={856DDBAC,499DB772,4C15B001} "
                    "thumbimage={856DDBAC,499DB772,99}>");
  cJQRefPtr<cIJQWinScrollbar2> bar = As<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2);
  ASSERT_TRUE(bar);
  // The getters of this model write through pointers instead of returning, so the variables start
  // with values the script does not ask for.
  bool vertical = false;
  bar->GetVertical(&vertical);
  EXPECT_TRUE(vertical);
  sint32 v = 0;
  bar->GetMax(&v);
  EXPECT_EQ(v, 1000);
  bar->GetVisibleRange(&v);
  EXPECT_EQ(v, 100);
  bar->GetPageOverlap(&v);
  EXPECT_EQ(v, 10);
  bar->GetIncrement(&v);
  EXPECT_EQ(v, 20);
  bar->GetValue(&v);
  EXPECT_EQ(v, 300);  // taken after the range: beyond the default range (0 to 256) it is kept
  // Only the whole key names the other resource type. Image() with its default type would give a
  // different surface for the same instance, so this address shows that the type was taken from
  // the key.
  EXPECT_EQ(bar->GetArrowsImage(), Image(0x4C15B002, kOtherImageType));
  EXPECT_EQ(bar->GetContainerImage(), Image(0x4C15B001));
  EXPECT_EQ(bar->GetThumbImage(), nullptr);  // no such image: none, but the key is kept
  ExpectImageKey(w, 0x0BFA11D7, kOtherImageType, kImageGroup, 0x4C15B002, false);
  ExpectImageKey(w, 0x6BFA11E1, kTypeUIImage, kImageGroup, 0x4C15B001, false);
  ExpectImageKey(w, 0x0BFA11E2, kTypeUIImage, kImageGroup, 0x99, false);

  // A record without "arrowsimage" takes away an arrows image set before;
  // one that does not scan leaves it.
  tJQWinScriptClassReader reader = JQWinScriptReaderOfInterface(kIIDJQWinScrollbar2);
  // The reader is fetched and called by hand because a script makes a new window for each record,
  // while here a second record has to meet a window that already has an arrows image.
  ASSERT_NE(reader, nullptr);
  bar->SetArrowsImage(Image(0xC9090520));
  // "{1,2}" has two fields where this key wants three, so it does not scan and the image set just
  // above stays. The attribute list is a temporary that lives until the end of the full statement,
  // so the views into it stay valid during the call.
  reader(w, JQTagAttributeViewsOf(Attributes({{0x1707, "{1,2}"}})), true);
  EXPECT_EQ(bar->GetArrowsImage(), Image(0xC9090520));
  reader(w, JQTagAttributeViewsOf(Attributes({})), true);
  EXPECT_EQ(bar->GetArrowsImage(), nullptr);
  // The container image came from the script, and the records applied since did not name it, so it
  // is gone as well.
  EXPECT_EQ(bar->GetContainerImage(), nullptr);
}

TEST_F(ControlClassKeys, SpinnerStylesColoursEdgesAndRangeAfterCreate) {
  cIJQWin* w = Read("<LEGACY clsid=JQWinSpinner id=1 area=\"(0,0,100,24)\" digits=left autonumber=yes "
                    "autonumbercomma=7 fill=no colorfontnormal=(10,20,30) colorfonthilited=(200,0,0) "
                    "colorfontdisabled=(1,2,3) align=right gutters=(3,2) coloroutlinet=(255,128,0) "
                    "image={499DB772,C9090525} minmax=(-50,5000) stepsize=25 initvalue=9999>");
  cJQRefPtr<cIJQWinSpinner> spinner = As<cIJQWinSpinner>(w, kIIDJQWinSpinner);
  ASSERT_TRUE(spinner);
  sint32 placement = -1;
  spinner->GetDigitsPlacement(&placement);
  EXPECT_EQ(placement, 1);
  // A number other than zero counts as yes here: autonumbercomma=7 sets its style just as
  // autonumber=yes does, and fill=no leaves 0x2 off.
  EXPECT_TRUE(spinner->HasStyle(0x1000));
  EXPECT_TRUE(spinner->HasStyle(0x2000));
  EXPECT_FALSE(spinner->HasStyle(0x2));
  uint32 pixel = 0;
  // The array follows the index order of the getter: normal, highlighted, disabled.
  const uint32 colours[3] = {Native(10, 20, 30), Native(200, 0, 0), Native(1, 2, 3)};
  for (uint32 i = 0; i < 3; ++i) {
    EXPECT_TRUE(spinner->GetTextColorNative(i, &pixel));
    EXPECT_EQ(pixel, colours[i]) << i;
  }
  uint32 align = 9;
  spinner->GetTextAlign(&align);
  EXPECT_EQ(align, 2u);
  uint8 px = 0, py = 0;
  spinner->GetPadding(&px, &py);
  EXPECT_EQ(px, 3);
  EXPECT_EQ(py, 2);
  // Only the top edge named: the other three are 0.
  uint32 l = 1, t = 1, r = 1, b = 1;
  spinner->GetEdgeColorsNative(&l, &t, &r, &b);
  // Only the low 24 bits are compared, which hold the colour, whatever the top byte contains. The
  // four variables start at 1, so edges the getter did not write would not pass as black.
  EXPECT_EQ(w->UnmapColor(l) & 0xFFFFFF, 0u);
  EXPECT_EQ(t, Native(255, 128, 0));
  EXPECT_EQ(r, l);
  EXPECT_EQ(b, l);
  cIJQDrawSurface* image = nullptr;
  spinner->GetButtonImage(&image);
  EXPECT_EQ(image, Image(0xC9090525));
  // The spinner keeps its image key under a property number of its own, not the one shared by the
  // slider and the first scroll bar.
  ExpectImageKey(w, 0x8BD1333A, kTypeUIImage, kImageGroup, 0xC9090525, true);
  sint32 low = 0, high = 0, step = 0, value = 0;
  spinner->GetRange(&low, &high);
  spinner->GetStep(&step);
  spinner->GetValue(&value);
  EXPECT_EQ(low, -50);
  EXPECT_EQ(high, 5000);
  EXPECT_EQ(step, 25);
  // The script asks for 9999. The range is in place before the value is set, so the value is
  // clamped to the upper bound of 5000.
  EXPECT_EQ(value, 5000);

  // "coloroutline" sets all four edges, a named edge then replaces its own;
  // the font number is kept for the writer, a font name only stored.
  w = Read("<LEGACY clsid=JQWinSpinner id=2 coloroutline=(9,9,9) coloroutlineb=(1,1,1) font=0x7E0602F1>");
  spinner = As<cIJQWinSpinner>(w, kIIDJQWinSpinner);
  spinner->GetEdgeColorsNative(&l, &t, &r, &b);
  EXPECT_EQ(l, Native(9, 9, 9));
  EXPECT_EQ(t, Native(9, 9, 9));
  EXPECT_EQ(r, Native(9, 9, 9));
  // Only the bottom edge differs. Had the key for all edges been applied after the named one, it
  // would read (9,9,9) like the others.
  EXPECT_EQ(b, Native(1, 1, 1));
  uint32 fontId = 0;
  EXPECT_TRUE(JQWinScriptGetUIntProperty(w, kWinPropScriptFont, &fontId));
  EXPECT_EQ(fontId, kOtherFontID);
  w = Read("<LEGACY clsid=JQWinSpinner id=3 font=\"headline\">");
  cJQString name;
  // The same property number held an unsigned integer for the spinner before and holds a string
  // here. The form written in the script decides the kind, so a reader has to be ready for both.
  EXPECT_TRUE(JQWinScriptGetStringProperty(w, kWinPropScriptFont, name));
  EXPECT_STREQ(name.ToChar(), "headline");
}

// ---------------------------------------------------------------- lists

TEST_F(ControlClassKeys, ListBoxScrollBarsSortSelectionAndAutofit) {
  // With no keys the vertical bar is on and the horizontal one off. hscrollbar=2 does not switch
  // the bar on, so these keys do not treat every non-zero number as yes, unlike the spinner's
  // style keys.
  const struct {
    const char* keys;
    bool vertical, horizontal;
  } bars[] = {
      {"", true, false},
      {"vscrollbar=no", false, false},
      {"vscrollbar=yes hscrollbar=2", true, false},
      {"vscrollbar=\"no\" hscrollbar=yes", true, true},  // a text is not a number: the default
  };
  for (const auto& c : bars) {
    cIJQWin* w = Read(std::string("<LEGACY clsid=JQWinListBox id=1 area=\"(0,0,100,80)\" ") + c.keys + ">");
    cJQRefPtr<cIJQWinListBox> box = As<cIJQWinListBox>(w, kIIDJQWinListBox);
    ASSERT_TRUE(box) << c.keys;
    // Both start as the opposite of the defaults, so a getter that wrote nothing would fail the
    // first case.
    bool vertical = false, horizontal = true;
    box->GetScrollbars(&vertical, &horizontal);
    EXPECT_EQ(vertical, c.vertical) << c.keys;
    EXPECT_EQ(horizontal, c.horizontal) << c.keys;
  }

  // "sort" sorts the items that the "listelement" keys added before it, in
  // the same pass; the selection comes after the sort.
  cIJQWin* w = Read("<LEGACY clsid=JQWinListBox id=2 area=\"(0,0,100,80)\" sort=yes listelement=\"Pear\" "
                    "listelement=\"Apple\" listelement=\"Walnut\" listelement=\"Fig\" initselection=1 "
                    "outline=yes outlinecolor=\"(255,255,255)(128,128,128)\" highlightcolor=(26,32,107) "
                    "colorfontdisabled=(7,8,9) scrollbargutters=(1,2) gutters=(4,3) font=0x7E0602F1 autofit>");
  cJQRefPtr<cIJQWinListBox> box = As<cIJQWinListBox>(w, kIIDJQWinListBox);
  ASSERT_EQ(box->GetItemCount(), 4);
  const char* sorted[] = {"Apple", "Fig", "Pear", "Walnut"};
  for (sint32 i = 0; i < 4; ++i) {
    cJQString text;
    box->GetItem(i, &text, nullptr);
    EXPECT_STREQ(text.ToChar(), sorted[i]);
  }
  // The index counts in the sorted list, so 1 means "Fig". In script order it would have been
  // "Apple".
  EXPECT_EQ(box->GetSelection(), 1);
  EXPECT_TRUE(box->GetOutline());
  uint32 first = 0, second = 0, pixel = 0;
  // One outlinecolor text holds two colours back to back, which become the first and the second
  // frame colour.
  box->GetFrameColorsNative(&first, &second);
  EXPECT_EQ(first, Native(255, 255, 255));
  EXPECT_EQ(second, Native(128, 128, 128));
  box->GetSelectionColorNative(&pixel);
  EXPECT_EQ(pixel, Native(26, 32, 107));
  box->GetColorNative(1, &pixel);
  EXPECT_EQ(pixel, Native(7, 8, 9));
  sint8 gx = 0, gy = 0;
  box->GetGutters(&gx, &gy);
  EXPECT_EQ(gx, 4);
  EXPECT_EQ(gy, 3);
  uint32 fontId = 0;
  box->GetFontID(&fontId);
  EXPECT_EQ(fontId, kOtherFontID);
  cJQRefPtr<cIJQVariant> fit;
  cIJQUnknown* object = nullptr;
  // The property holds an object, not a plain number, so it is turned into a variant before its
  // truth value is read. The key stands in the script without a value, and its presence alone
  // means yes.
  ASSERT_TRUE(w->GetProperty(0xDACF8F9C, &object));
  fit.Attach(JQWinScriptVariant(object));
  EXPECT_TRUE(fit->BoolValue());

  // Without "sort" the script order stays; without "autofit" the property says no.
  w = Read("<LEGACY clsid=JQWinListBox id=3 listelement=\"b\" listelement=\"a\" sort=2>");
  // The record does have a sort key, but its value 2 is not taken as yes, so "b" stays in front of
  // "a".
  box = As<cIJQWinListBox>(w, kIIDJQWinListBox);
  cJQString text;
  box->GetItem(0, &text, nullptr);
  EXPECT_STREQ(text.ToChar(), "b");
  ASSERT_TRUE(w->GetProperty(0xDACF8F9C, &object));
  fit.Attach(JQWinScriptVariant(object));
  EXPECT_FALSE(fit->BoolValue());
}

TEST_F(ControlClassKeys, ComboBoxArrowImageColoursItemsAndSelection) {
  cIJQWin* w = Read("<LEGACY clsid=JQWinCombo id=1 area=\"(0,0,140,22)\" combodownarrowimage={499DB772,C9090520} "
                    "combodownarrowrect=(0,0,8,8) buttongutter=3 gutters=(2,1) colorfontnormal=(0,0,64) "
                    "outlinecolor=(90,90,90) combodowncolor=(200,200,255) editable=yes listelement=\"Brick\" "
                    "listelement=\"Masonry\" listelement=\"Siding\" initselection=2>");
  cJQRefPtr<cIJQWinCombo> combo = As<cIJQWinCombo>(w, kIIDJQWinCombo);
  ASSERT_TRUE(combo);
  cIJQDrawSurface* image = nullptr;
  cJQRect frames;
  combo->GetArrowImage(&image, &frames);
  EXPECT_EQ(image, Image(0xC9090520));
  // The combo box returns the rectangle just as written, whereas the slider test gets back a
  // reduced frame.
  EXPECT_EQ(frames, (cJQRect{0, 0, 8, 8}));
  uint32 p[2] = {};
  EXPECT_TRUE(JQWinScriptGetBytesProperty(w, 0xDAA3B860, p, sizeof p));
  // The pair holds the group first and the instance second; checking the second is enough to tell
  // which image was named.
  EXPECT_EQ(p[1], 0xC9090520u);
  uint8 gutter = 0, gx = 0, gy = 0;
  combo->GetButtonGutter(&gutter);
  combo->GetGutters(&gx, &gy);
  EXPECT_EQ(gutter, 3);
  EXPECT_EQ(gx, 2);
  EXPECT_EQ(gy, 1);
  uint32 pixel = 0;
  combo->GetColorNative(0, &pixel);
  EXPECT_EQ(pixel, Native(0, 0, 64));
  combo->GetFrameColorNative(&pixel);
  EXPECT_EQ(pixel, Native(90, 90, 90));
  combo->GetButtonColorNative(&pixel);
  EXPECT_EQ(pixel, Native(200, 200, 255));
  EXPECT_TRUE(combo->IsEditable());
  sint32 count = 0;
  combo->GetItemCount(&count);
  EXPECT_EQ(count, 3);
  // The selection counts from 0, so 2 is "Siding", the last of the three items. It can only hold
  // if the items were added before the selection was made.
  EXPECT_EQ(combo->GetSelection(), 2);
  // An arrow image that does not exist is left out; its pair is kept.
  w = Read("<LEGACY clsid=JQWinCombo id=2 combodownarrowimage={499DB772,77}>");
  combo = As<cIJQWinCombo>(w, kIIDJQWinCombo);
  combo->GetArrowImage(&image, nullptr);
  // The variable still holds the first combo's arrow image, so a getter that wrote nothing would
  // fail. The test does not ask for null, only that the arrow of the other control is not used.
  EXPECT_NE(image, Image(0xC9090520));
  EXPECT_TRUE(JQWinScriptGetBytesProperty(w, 0xDAA3B860, p, sizeof p));
  EXPECT_EQ(p[1], 0x77u);
}


TEST_F(ControlClassKeys, TreeViewPlacesNodesByParentNameDepthFirst) {
  // The first two images exist and the third does not. The top node shows "Patterns", yet node
  // records name it as "Root", so the parent word does not depend on the text displayed.
  const std::string head =
      "<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" image=\"closed:{499DB772,C9090520}:(0,0,0,0)\" "
      "image=\"open:{499DB772,C9090525}:(0,0,16,16)\" image=\"gone:{499DB772,5}:\" roottext=\"Patterns\" ";
  // For the case with missing position words: a takes "last", b goes first, c inherits "first" and
  // goes before b, and d goes last. The children grow as a; b,a; c,b,a; c,b,a,d.
  const struct {
    std::string nodes;
    const char* tree;
  } cases[] = {
      // Child before parent: still placed under its parent.
      {Node("brick", "walls", "last") + Node("walls", "Root", "last") + Node("floors", "Root", "last"),
       "Patterns(walls text(brick text),floors text)"},
      // A node whose parent is never placed is dropped.
      {Node("stray", "nowhere", "last") + Node("walls", "Root", "last"), "Patterns(walls text)"},
      // Two "first" children of the root end up in the reverse of their order.
      {Node("a", "Root", "first") + Node("b", "Root", "first"), "Patterns(b text,a text)"},
      // A record without a position word takes "last", later ones the word before them.
      {Node("a", "Root", "") + Node("b", "Root", "first") + Node("c", "Root", "") + Node("d", "Root", "last"),
       "Patterns(c text,b text,a text,d text)"},
      // A subtree is placed before the next sibling.
      {Node("x", "Root", "last") + Node("y", "Root", "last") + Node("x1", "x", "last") + Node("y1", "y", "last") +
           Node("x2", "x", "first"),
       "Patterns(x text(x2 text,x1 text),y text(y1 text))"},
      // Parent names are compared byte for byte.
      {Node("walls", "Root", "last") + Node("brick", "Walls", "last"), "Patterns(walls text)"},
  };
  for (const auto& c : cases) {
    cIJQWin* w = Read(head + c.nodes + ">");
    cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
    ASSERT_TRUE(tree) << c.nodes;
    EXPECT_EQ(Subtree(tree.get(), 0), c.tree) << c.nodes;
  }
}

TEST_F(ControlClassKeys, TreeViewIconsRootNodeLooksAndTablesHeldByTheWindow) {
  cIJQWin* w = Read(
      "<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" displayroot=yes displaynodeicons=yes displaytreelines=no multiselect=9 "
      "icongutter=3 minmaxboxsize=9 backgroundcolor=(250,250,240) highlightcolor=(26,32,107) "
      "image=\"closed:{499DB772,C9090520}:(0,0,0,0)\" image=\"open:{499DB772,C9090525}:(0,0,16,16)\" "
      "image=\"gone:{499DB772,5}:\" roottext=\"Patterns\" rooticon=\"closed\" rooticonexpanded=\"open\" "
      "rooticonselected=\"unknown\" rootcolorforeground=(9,8,7) rootfont=0x7E0602F1 rootexpanded=yes rootselected=1 " +
      Node("walls", "Root", "last", "main9", "yes:yes") + Node("floors", "Root", "last", "nosuchfont") + ">");
  cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->HasStyle(kTreeStyleShowRoot));
  EXPECT_TRUE(tree->HasStyle(kTreeStyleIcons));
  EXPECT_FALSE(tree->HasStyle(kTreeStyleLines));
  // multiselect=9 shows that this key takes another non-zero number for yes too.
  EXPECT_TRUE(tree->HasStyle(kTreeStyleMultiSelect));
  EXPECT_EQ(tree->GetIconGutter(), 3);
  EXPECT_EQ(tree->GetBoxSize(), 9);
  EXPECT_EQ(tree->GetBackgroundColorNative(), Native(250, 250, 240));
  EXPECT_EQ(tree->GetSelectionColor(), Native(26, 32, 107));

  // Icons: the whole image for an all-zero rectangle, the rectangle otherwise.
  auto names = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeImageIndex);
  auto icons = JQWinScriptGetTableProperty<cJQWinScriptIndexNameTable>(w, kWinPropTreeIconName);
  auto pairs = JQWinScriptGetTableProperty<cJQWinScriptNamePairTable>(w, kWinPropTreeImagePair);
  ASSERT_TRUE(names && icons && pairs);
  ASSERT_EQ(names->entries.size(), 2u);  // "gone" has no image
  // One table leads from name to icon index and the other back, so the two lines below check that
  // they agree. at() throws on a missing name, which fails the test instead of passing off a
  // default index as real.
  const sint32 closed = names->entries.at("closed"), open = names->entries.at("open");
  EXPECT_EQ(icons->entries.at(closed), "closed");
  EXPECT_EQ(icons->entries.at(open), "open");
  EXPECT_EQ(pairs->entries.size(), 3u);  // but its pair is kept
  EXPECT_EQ(pairs->entries.at("gone"), (sJQWinScriptPair{kImageGroup, 5}));
  cIJQDrawSurface* image = nullptr;
  cJQRect source;
  ASSERT_TRUE(tree->GetIcon(closed, &image, &source));
  EXPECT_EQ(image, Image(0xC9090520));
  EXPECT_EQ(source, (cJQRect{0, 0, 16, 16}));
  ASSERT_TRUE(tree->GetIcon(open, &image, &source));
  // The image is 32 wide, so this is its left half: the rectangle from the script was used, not
  // the whole surface as for "closed".
  EXPECT_EQ(source, (cJQRect{0, 0, 16, 16}));

  // The root.
  EXPECT_STREQ(tree->GetNodeText(0).ToChar(), "Patterns");
  // The icon places are numbered: 0 takes rooticon, 1 rooticonselected and 2 rooticonexpanded. The
  // selected icon is named "unknown", so place 1 falls back to icon 1.
  EXPECT_EQ(tree->GetNodeIcon(0, 0), closed);
  EXPECT_EQ(tree->GetNodeIcon(0, 1), 1);  // a name without an image: the place's own icon
  EXPECT_EQ(tree->GetNodeIcon(0, 2), open);
  EXPECT_EQ(tree->GetNodeColor(0, 0), Native(9, 8, 7));
  EXPECT_EQ(tree->GetNodeFont(0), other);
  EXPECT_TRUE(tree->IsExpanded(0));
  EXPECT_TRUE(tree->IsSelected(0));
  uint32 fontId = 0;
  EXPECT_TRUE(JQWinScriptGetUIntProperty(w, kWinPropScriptFont, &fontId));
  // The root's font number is what this property keeps for a tree, under the same property number
  // as the spinner's font.
  EXPECT_EQ(fontId, kOtherFontID);

  // The nodes and the three node tables.
  auto ids = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeNodeID);
  auto records = JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(w, kWinPropTreeNodeRecord);
  auto fontTable = JQWinScriptGetTableProperty<cJQWinScriptNameFontTable>(w, kWinPropTreeNodeFont);
  ASSERT_TRUE(ids && records && fontTable);
  const sint32 walls = ids->entries.at("walls"), floors = ids->entries.at("floors");
  EXPECT_EQ(tree->GetParentID(walls), 0);
  EXPECT_EQ(tree->GetNodeIcon(walls, 0), closed);
  // The four icon names of a record fill places 0 to 3 in order: closed, closed, open, open. Place
  // 3 is therefore "open".
  EXPECT_EQ(tree->GetNodeIcon(walls, 3), open);
  EXPECT_EQ(tree->GetNodeColor(walls, 0), Native(1, 2, 3));
  EXPECT_EQ(tree->GetNodeColor(walls, 2), Native(4, 5, 6));
  EXPECT_EQ(tree->GetNodeFont(walls), main9);
  EXPECT_TRUE(tree->IsExpanded(walls));
  EXPECT_TRUE(tree->IsSelected(walls));
  EXPECT_FALSE(tree->IsSelected(floors));
  EXPECT_EQ(fontTable->entries.at("walls"), kMain9FontID);
  // The font name "nosuchfont" is not registered, so the node stays in the table with the number 0
  // instead of being left out.
  EXPECT_EQ(fontTable->entries.at("floors"), 0u);
  const sJQWinScriptNodeRecord& record = records->entries.at(walls);
  EXPECT_EQ(record.name, "walls");
  EXPECT_EQ(record.parent, "Root");
  EXPECT_EQ(record.position, kTreePosLast);
  EXPECT_EQ(record.fontName, "main9");
  EXPECT_EQ(tree->GetPositionCode(walls), kTreePosLast);

  // A property of another kind is not taken for a table.
  EXPECT_FALSE(JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(w, kWinPropTreeNodeID));
  EXPECT_FALSE(JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(w, kWinPropScriptFont));

  // The tables go with the window.
  cJQWinScriptNodeRecordTable* held = records.get();
  // A reference of its own lets the test look at the table after the window is gone. The smart
  // pointer is then cleared, so that besides this one only references held elsewhere could remain.
  held->AddRef();
  records.Clear();
  lists.clear();
  // Windows are deleted later, not at once when their list goes, so the queue has to be worked off
  // here. A final count of 0 shows that the window gave back its reference.
  mgr->ProcessDeleteLater();
  EXPECT_EQ(held->Release(), 0u);
}

// A tree without image records still holds the three image tables, empty; a
// tree read after it with images gets tables of its own, and the empty ones
// stay empty. Icon names then fall back to each place's own icon.
TEST_F(ControlClassKeys, TreeViewWithoutImagesHoldsEmptyImageTables) {
  const std::string plain = "<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" " + Node("walls", "Root", "last") + ">";
  cIJQWin* first = Read(plain);
  cIJQWin* imaged = Read("<LEGACY clsid=JQWinTreeView id=2 area=\"(0,0,200,200)\" image=\"closed:{499DB772,C9090520}:\" " +
                         Node("walls", "Root", "last") + ">");
  // The same plain tree is read before and after the one with an image, so both directions are
  // covered: entries must not reach an earlier empty table nor leak into a later one.
  cIJQWin* second = Read(plain);
  for (cIJQWin* w : {first, second}) {
    auto names = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeImageIndex);
    auto icons = JQWinScriptGetTableProperty<cJQWinScriptIndexNameTable>(w, kWinPropTreeIconName);
    auto pairs = JQWinScriptGetTableProperty<cJQWinScriptNamePairTable>(w, kWinPropTreeImagePair);
    ASSERT_TRUE(names && icons && pairs);
    EXPECT_TRUE(names->entries.empty() && icons->entries.empty() && pairs->entries.empty());
    auto ids = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeNodeID);
    ASSERT_TRUE(ids);
    cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
    ASSERT_TRUE(tree);
    const sint32 walls = ids->entries.at("walls");
    // The record names "closed" and "open", which no image record defines here. Each place must
    // then show the icon with its own number: place 0 icon 0, up to place 3 icon 3.
    for (sint32 place = 0; place < 4; ++place) EXPECT_EQ(tree->GetNodeIcon(walls, place), place);
  }
  auto names = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(imaged, kWinPropTreeImageIndex);
  auto pairs = JQWinScriptGetTableProperty<cJQWinScriptNamePairTable>(imaged, kWinPropTreeImagePair);
  ASSERT_TRUE(names && pairs);
  EXPECT_EQ(names->entries.size(), 1u);
  EXPECT_EQ(pairs->entries.size(), 1u);
}

// Each node record's colours are its own: a record whose colours differ from
// the record before (in one place, or left out, which reads as black) and one
// that goes back to earlier colours.
TEST_F(ControlClassKeys, TreeViewNodeColoursFollowEachRecord) {
  // Each looks text is the tail of a record after the icon names; font and flags are left out. The
  // third gives one colour, so places 1 to 3 must read black and not keep those of the second
  // record. The fourth repeats the first to catch a colour remembered by mistake.
  const struct {
    const char* looks;
    uint8 rgb[4][3];
  } nodes[] = {
      {"(1,2,3):(4,5,6):(7,8,9):(10,11,12)", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}},
      {"(1,2,3):(40,50,60):(7,8,9):(10,11,12)", {{1, 2, 3}, {40, 50, 60}, {7, 8, 9}, {10, 11, 12}}},
      {"(1,2,3)", {{1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"(1,2,3):(4,5,6):(7,8,9):(10,11,12)", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}},
  };
  std::string text = "<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" ";
  // Each node gets a name of its own, n0 to n3, because the checks below find it again through the
  // table of names.
  for (size_t i = 0; i < std::size(nodes); ++i)
    text += "node=\"n" + std::to_string(i) + ":N:Root:last:-:-:-:-:" + nodes[i].looks + "\" ";
  cIJQWin* w = Read(text + ">");
  cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
  auto ids = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeNodeID);
  ASSERT_TRUE(tree && ids);
  for (size_t i = 0; i < std::size(nodes); ++i) {
    const sint32 id = ids->entries.at("n" + std::to_string(i));
    for (sint32 k = 0; k < 4; ++k) {
      const uint8* c = nodes[i].rgb[k];
      EXPECT_EQ(tree->GetNodeColor(id, k), Native(c[0], c[1], c[2])) << i << " " << k;
    }
  }
}

// Two node records of one name: each is placed and keeps its own record under
// its id; the name tables hold the later one (the node id of the later placed
// node, the font of the later record), and a child names the node of that name
// on top of the placing stack.
TEST_F(ControlClassKeys, TreeViewNodeNameGivenTwiceKeepsTheLaterInTheNameTables) {
  cIJQWin* w = Read("<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" " + Node("a", "Root", "last") +
                    Node("a", "Root", "last", "nosuchstyle") + Node("b", "a", "last") + ">");
  cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
  auto ids = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeNodeID);
  auto records = JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(w, kWinPropTreeNodeRecord);
  auto fonts = JQWinScriptGetTableProperty<cJQWinScriptNameFontTable>(w, kWinPropTreeNodeFont);
  ASSERT_TRUE(tree && ids && records && fonts);
  // The record has no root text, so the string starts with the bracket. The first "a" is placed
  // together with its child b, and only then the second "a", whose id replaces the first one under
  // that name.
  EXPECT_EQ(Subtree(tree.get(), 0), "(a text(b text),a text)");
  ASSERT_EQ(ids->entries.size(), 2u);
  ASSERT_EQ(records->entries.size(), 3u);
  const sint32 later = ids->entries.at("a");
  const sint32 child = ids->entries.at("b");
  // The name table no longer knows the first "a", so its id has to be reached through the child.
  const sint32 earlier = tree->GetParentID(child);
  EXPECT_NE(earlier, later);
  EXPECT_EQ(tree->GetParentID(later), 0);
  EXPECT_EQ(records->entries.at(earlier).fontName, "main9");
  EXPECT_EQ(records->entries.at(earlier).fontId, kMain9FontID);
  EXPECT_EQ(records->entries.at(later).fontName, "nosuchstyle");
  // Records are kept by node id, so the unknown style gives 0 for the second "a" alone and the
  // first keeps its font. The table of fonts by name has room for one "a" and shows the 0.
  EXPECT_EQ(records->entries.at(later).fontId, 0u);
  EXPECT_EQ(records->entries.at(child).parent, "a");
  EXPECT_EQ(fonts->entries.size(), 2u);
  EXPECT_EQ(fonts->entries.at("a"), 0u);
  EXPECT_EQ(fonts->entries.at("b"), kMain9FontID);
}

// ---------------------------------------------------------------- file browser

TEST_F(ControlClassKeys, FileBrowserSortsColumnsStylesAndFilters) {
  // The browser's own sorts and columns, as a record without those keys keeps them.
  cIJQWin* bare = Read("<LEGACY clsid=JQWinFileBrowser id=1 area=\"(0,0,300,200)\">");
  cJQRefPtr<cIJQWinFileBrowser> own = As<cIJQWinFileBrowser>(bare, kIIDJQWinFileBrowser);
  ASSERT_TRUE(own);
  uint32 primary = 0, secondary = 0;
  // These values are read from a browser without the keys, so the checks below need no fixed
  // defaults: whatever the second record leaves out must match them.
  own->GetFileSort(&primary, &secondary);
  sint32 c1 = 0, c2 = 0, c3 = 0;
  own->GetColumns3(&c1, &c2, &c3);
  EXPECT_EQ(own->GetFilterPatternCount(0), 0);

  cIJQWin* w = Read(
      "<LEGACY clsid=JQWinFileBrowser id=2 area=\"(0,0,300,200)\" filesortsecondary=bynamedescending "
      "directorysort=bottomdescending column2data=extension filenameforegroundcolor=(10,10,10) "
      "fileextensionbackgroundcolordisabled=(1,2,3) drivenamealignment=center filenamealignment=unused "
      "fileextensionfont=0x7E0602F1 iconcolumnwidth=24 extensioncolumnwidth=48 rowheight=17 linegridenabled=yes "
      "linegridcolor=(200,200,200) highlightcolorbackground=(26,32,107) backdirtext=\"Up\" drivelistsize=6 "
      "backgroundcolor=(240,240,240) outline=yes backgroundimage={499DB772,C9090525} "
      "filter=\"*.png:1:{499DB772,C9090520}\" filter=\"*.bmp:x:\" filter=\"*.*:7:{499DB772,C9090525}\">");
  cJQRefPtr<cIJQWinFileBrowser> browser = As<cIJQWinFileBrowser>(w, kIIDJQWinFileBrowser);
  ASSERT_TRUE(browser);
  uint32 p2 = 9, s2 = 9;
  browser->GetFileSort(&p2, &s2);
  // The second script gives only the secondary sort. The start value of 9 makes sure that the
  // match comes from the getter.
  EXPECT_EQ(p2, primary);  // kept
  EXPECT_EQ(s2, 1u);
  EXPECT_EQ(browser->GetDirectorySort(), 3u);
  sint32 d1 = 0, d2 = 0, d3 = 0;
  browser->GetColumns3(&d1, &d2, &d3);
  EXPECT_EQ(d1, c1);
  // Only the second column is named, by column2data=extension. Its neighbours must stay as in the
  // browser without keys.
  EXPECT_EQ(d2, 2);
  EXPECT_EQ(d3, c3);
  EXPECT_EQ(browser->GetNameColorNative(0), Native(10, 10, 10));
  // The colour index is the control's state: the plain key sets index 0 and the key ending in
  // "disabled" sets index 3.
  EXPECT_EQ(browser->GetExtensionColorNative(3), Native(1, 2, 3));
  EXPECT_EQ(browser->GetDriveNameAlignment(), 3);
  EXPECT_EQ(browser->GetNameAlignment(), 0);
  EXPECT_EQ(browser->GetExtensionFont(), other);
  uint32 fontId = 0;
  // The font of the extension column has its own property number, so it does not share the one
  // used for a control's main font.
  EXPECT_TRUE(JQWinScriptGetUIntProperty(w, 0xFAA3BE86, &fontId));
  EXPECT_EQ(fontId, kOtherFontID);
  // The look comes after the browser's Create, which gives it its defaults.
  EXPECT_EQ(browser->GetIconColumnWidth(), 24);
  EXPECT_EQ(browser->GetExtensionColumnWidth(), 48);
  EXPECT_EQ(browser->GetRowHeight(), 17);
  bool flag = false;
  uint32 pixel = 0;
  browser->GetLineGrid(&flag, &pixel);
  EXPECT_TRUE(flag);
  EXPECT_EQ(pixel, Native(200, 200, 200));
  uint32 fg = 0, bg = 0;
  browser->GetHighlightColors(&fg, &bg);
  EXPECT_EQ(bg, Native(26, 32, 107));
  cJQString text;
  browser->GetBackDirText(&text);
  EXPECT_STREQ(text.ToChar(), "Up");
  EXPECT_EQ(browser->GetDriveListSize(), 6);
  EXPECT_EQ(browser->GetBackgroundColorNative(), Native(240, 240, 240));
  EXPECT_FALSE(browser->IsBackgroundTransparent());
  EXPECT_TRUE(browser->GetOutline());
  EXPECT_EQ(browser->GetBackgroundImage(), Image(0xC9090525));
  ExpectImageKey(w, 0xEC64C1B3, kTypeUIImage, kImageGroup, 0xC9090525, true);

  // Three filters in script order; a value that does not scan is 0; the
  // filter image keys in one array, zeros where a filter has no image.
  ASSERT_EQ(browser->GetFilterPatternCount(0), 3);
  // The second filter is "*.bmp:x:". Its x is no number, so the value is 0, and its image field is
  // empty. The filter itself is still added, which keeps the third in its place.
  const struct {
    const char* text;
    uint32 value;
    cIJQDrawSurface* image;
  } filters[] = {{"*.png", 1, Image(0xC9090520)}, {"*.bmp", 0, nullptr}, {"*.*", 7, Image(0xC9090525)}};
  for (sint32 i = 0; i < 3; ++i) {
    cJQString pattern;
    cIJQDrawSurface* image = nullptr;
    uint32 value = 99;
    ASSERT_TRUE(browser->GetFilterPattern(i, &pattern, &image, &value, 0));
    EXPECT_STREQ(pattern.ToChar(), filters[i].text);
    EXPECT_EQ(value, filters[i].value);
    EXPECT_EQ(image, filters[i].image);
  }
  // There are four words for each filter, so the key of filter i starts at word 4 * i. The middle
  // filter keeps its four zeros, and the third key therefore stays at words 8 to 11.
  uint32 keys[12] = {};
  ASSERT_TRUE(JQWinScriptGetBytesProperty(w, 0x2C64E5C4, keys, sizeof keys));
  const uint32 expected[12] = {kTypeUIImage, kImageGroup, 0xC9090520, 0, 0, 0, 0, 0,
                               kTypeUIImage, kImageGroup, 0xC9090525, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(keys[i], expected[i]) << i;
}

// ---------------------------------------------------------------- grid

TEST_F(ControlClassKeys, GridDefaultsStylesAndRecords) {
  // A grid record without any key.
  cIJQWin* w = Read("<LEGACY clsid=JQWinGrid id=1 area=\"(0,0,300,200)\">");
  cJQRefPtr<cIJQWinGrid> grid = As<cIJQWinGrid>(w, kIIDJQWinGrid);
  ASSERT_TRUE(grid);
  sint32 m[4] = {1, 1, 1, 1};
  grid->GetMargins(&m[0], &m[1], &m[2], &m[3]);
  // The OR of the four is 0 only if each margin is 0, and they started at 1.
  EXPECT_EQ(m[0] | m[1] | m[2] | m[3], 0);
  uint32 unit = 0, maximum = 0;
  grid->GetSelectionRule(&unit, &maximum);
  EXPECT_EQ(unit, 2u);
  EXPECT_EQ(maximum, 1u);
  EXPECT_FALSE(grid->HasStyle(kGridOutline));
  EXPECT_EQ(w->UnmapColor(grid->GetOutlineColor()) & 0xFFFFFF, 0u);
  EXPECT_EQ(grid->GetDefaultColumnWidth(), 100);
  EXPECT_EQ(grid->GetDefaultRowHeight(), 20);
  EXPECT_FALSE(grid->HasStyle(kGridColHeading));
  EXPECT_FALSE(grid->HasStyle(kGridRowHeading));
  sint32 hh = 1, hw = 1;
  grid->GetHeadingSizes(&hh, &hw);
  EXPECT_EQ(hh, 0);
  EXPECT_EQ(hw, 0);
  uint32 vertical = 1, horizontal = 1;
  grid->GetGridLineColors(&vertical, &horizontal);
  EXPECT_EQ(vertical, 0u);
  EXPECT_EQ(horizontal, 0u);
  EXPECT_EQ(grid->GetFont(), main9);  // the default font id's font
  // A grid without cell records has no cell table at all, while a tree without images holds empty
  // ones. Readers of this property have to expect an empty pointer.
  EXPECT_FALSE(JQWinScriptGetTableProperty<cJQWinScriptGridCellTable>(w, kWinPropGridCells));

  // Style keys: non-zero adds, 0 removes; "fall" with 0 removes every bit.
  const uint32 base = grid->GetStyle();
  // In the fourth case "fall" is applied last and clears what the others added, so the result is
  // 0. "fnone" changes nothing either way. For enablehdr, 0 turns on both headings, 1 only the
  // column heading and 2 only the row heading.
  const struct {
    const char* keys;
    uint32 style;
  } styles[] = {
      {"fedit=yes fcolgrid=yes", base | kGridEdit | kGridColLines},
      {"fdefault=1 fedit=no", base | 0x19BFF},  // the keys apply in their own order, "fdefault" after "fedit"
      {"fdefault=no fhlcelldata=yes", (base & ~0x19BFFu) | kGridHighlightData},
      {"fedit=yes fdefault=1 fall=no", 0},
      {"fnone=yes fnone=no", base},
      {"enablehdr=0", base | kGridColHeading | kGridRowHeading},
      {"enablehdr=2 fdoutline=yes", base | kGridRowHeading | kGridOutline},
      {"enablehdr=1 fvscroll=no", (base | kGridColHeading) & ~kGridVScroll},
  };
  for (const auto& c : styles) {
    w = Read(std::string("<LEGACY clsid=JQWinGrid id=2 ") + c.keys + ">");
    grid = As<cIJQWinGrid>(w, kIIDJQWinGrid);
    EXPECT_EQ(grid->GetStyle(), c.style) << c.keys;
  }

  // Settings, cells, columns and rows.
  w = Read("<LEGACY clsid=JQWinGrid id=3 area=\"(0,0,300,200)\" font=0x7E0602F1 fontcolor=(20,20,20) textalign=4 "
           "textwrapping=yes gutters=(2,3,4,5) selrule=1 maxselcount=3 fdoutline=yes olinecolor=(255,0,0) "
           "dcolwidth=60 drowheight=18 colhdrsz=22 rowhdrsz=30 colgridclr=(0,0,255) rowgridclr=(0,255,0) "
           "wingridcell=\"2,3,40000,word\" wingridcell=\"0x1,0,41000,Price,main9,ff0000,3,6,1,2\" "
           "wingridcell=\"4,4,10000,7FFFBB41,10001\" wingridcell=\"5,5,2000,499DB772,C9090520\" "
           "wingridcell=\"-1,0,40000,no\" wingridcell=\"0,-2,40000,no\" wingridcell=\"6,6,40000\" "
           "wingridcell=\"1,1,102000,499DB772,C9090525,main9,ff,2,5,0,0\" "
           "wingridcol=\"1,7,40\" wingridcol=\"-1,0,40\" wingridcol=\"2,0\" wingridrow=\"1,3,24\" "
           "wingridrow=\"5,4,30\" wingridrow=\"-2,3,30\">");
  grid = As<cIJQWinGrid>(w, kIIDJQWinGrid);
  EXPECT_EQ(grid->GetFont(), other);
  uint32 pixel = 0;
  grid->GetColorNative(&pixel, 0);
  // The script writes (20,20,20) in decimal, and 20 is 0x14 in each byte. The pixel is converted
  // back first, since the grid stores it in native form.
  EXPECT_EQ(w->UnmapColor(pixel) & 0xFFFFFF, 0x141414u);
  EXPECT_EQ(grid->GetTextAlign(), 4u);
  EXPECT_TRUE(grid->GetTextWrapping());
  grid->GetMargins(&m[0], &m[1], &m[2], &m[3]);
  EXPECT_EQ(m[0], 2);
  EXPECT_EQ(m[3], 5);
  grid->GetSelectionRule(&unit, &maximum);
  EXPECT_EQ(unit, 1u);
  EXPECT_EQ(maximum, 3u);
  EXPECT_TRUE(grid->HasStyle(kGridOutline));
  EXPECT_EQ(w->UnmapColor(grid->GetOutlineColor()) & 0xFFFFFF, 0xFF0000u);
  grid->GetHeadingSizes(&hh, &hw);
  EXPECT_EQ(hh, 22);
  EXPECT_EQ(hw, 30);
  grid->GetGridLineColors(&vertical, &horizontal);
  // These colours are compared as plain 0xRRGGBB without conversion. colgridclr gives the vertical
  // lines, which part the columns, and rowgridclr the horizontal ones.
  EXPECT_EQ(vertical, 0x0000FFu);
  EXPECT_EQ(horizontal, 0x00FF00u);

  // A cell record starts with column, row and flags, the flags in hexadecimal. "2,3,40000,word" is
  // therefore column 2, row 3, a text. Flag 0x10000 takes the text from a resource and 0x2000
  // makes the cell an image.
  cJQString text;
  EXPECT_TRUE(grid->GetCellText(2, 3, &text));
  EXPECT_STREQ(text.ToChar(), "word");
  EXPECT_TRUE(grid->GetCellText(1, 0, &text));
  EXPECT_STREQ(text.ToChar(), "Price");
  EXPECT_TRUE(grid->GetCellText(4, 4, &text));
  EXPECT_STREQ(text.ToChar(), "From resource");
  cIJQDrawSurface* image = nullptr;
  EXPECT_TRUE(grid->GetCellImage(5, 5, &image));
  EXPECT_EQ(image, Image(0xC9090520));
  EXPECT_TRUE(grid->GetCellImage(1, 1, &image));
  EXPECT_EQ(image, Image(0xC9090525));
  uint32 kind = 0;
  // A cell with no kind at all passes, and so does one with another kind; only a text cell would
  // be wrong, as the record names no text.
  EXPECT_FALSE(grid->GetCellKind(6, 6, &kind) && kind == kGridCellText);  // three fields: void
  cJQWinGridStyle style;
  ASSERT_TRUE(grid->GetCellStyle(1, 0, &style));
  EXPECT_EQ(style.font, main9);
  // From "Price,main9,ff0000,3,6,1,2": the colour is read as hexadecimal, followed by horizontal,
  // vertical, the extra number and its word, each checked here in that order.
  EXPECT_EQ(style.colors[0], 0xFF0000u);
  EXPECT_EQ(style.horizontal, 3);
  EXPECT_EQ(style.vertical, 6);
  EXPECT_EQ(style.extra, 1);
  EXPECT_EQ(style.extraWord, 2u);
  ASSERT_TRUE(grid->GetCellStyle(1, 1, &style));
  EXPECT_EQ(style.mark, 1);  // 0x100000: mark 1
  EXPECT_EQ(style.horizontal, 2);
  EXPECT_EQ(grid->GetColumnsWidth(1, 1), 40);
  // The second argument is a count: the three rows from row 1 are 24 each, which makes 72. The
  // next check asks for row 4 alone and gets the default height of 18 from drowheight.
  EXPECT_EQ(grid->GetRowsHeight(1, 3), 72);
  EXPECT_EQ(grid->GetRowsHeight(4, 1), 18);  // "5,4,30" names no rows

  // The records kept for the writer: cells by row then column (void ones
  // and negative places left out), columns under 0, rows by first row.
  auto cells = JQWinScriptGetTableProperty<cJQWinScriptGridCellTable>(w, kWinPropGridCells);
  auto columns = JQWinScriptGetTableProperty<cJQWinScriptGridLineTable>(w, kWinPropGridColumns);
  auto rows = JQWinScriptGetTableProperty<cJQWinScriptGridLineTable>(w, kWinPropGridRows);
  ASSERT_TRUE(cells && columns && rows);
  size_t count = 0;
  for (const auto& [row, line] : cells->entries) count += line.size();
  // The script has eight cell records. The two with a negative place and the one with three fields
  // are dropped, which leaves five.
  EXPECT_EQ(count, 5u);
  // The table is read row first and then column, the reverse of the record "2,3" and of
  // GetCellText(2, 3).
  const sJQWinScriptGridCell& word = cells->entries.at(3).at(2);
  EXPECT_EQ(word.flags, 0x40000u);
  EXPECT_EQ(word.text, "word");
  const sJQWinScriptGridCell& price = cells->entries.at(0).at(1);
  EXPECT_EQ(price.fontName, "main9");
  EXPECT_EQ(price.fontId, kMain9FontID);
  // The order is that of the record after the font name: colour, horizontal, vertical, extra,
  // extra word.
  const uint32 format[5] = {0xFF0000, 3, 6, 1, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(price.format[i], format[i]) << i;
  EXPECT_EQ(cells->entries.at(5).at(5).pair, (sJQWinScriptPair{kImageGroup, 0xC9090520}));
  ASSERT_EQ(columns->entries.size(), 1u);
  EXPECT_EQ(columns->entries.at(0).size(), 1u);
  // The first number of "1,7,40" becomes the inner key and the other two the value. "-1,0,40" is
  // dropped for its negative start and "2,0" for its missing third number.
  EXPECT_EQ(columns->entries.at(0).at(1), (sJQWinScriptGridLine{7, 40}));
  ASSERT_EQ(rows->entries.size(), 1u);
  // Rows are stored the other way round from columns: the first row is the outer key and 0 the
  // inner one. "5,4,30" and "-2,3,30" leave no entry.
  EXPECT_EQ(rows->entries.at(1).at(0), (sJQWinScriptGridLine{3, 24}));
}

// Trees and grids with more records than the first block of their tables
// holds, and names too long to be kept in place: every record is kept.
TEST_F(ControlClassKeys, LargeTreesAndGridsKeepEveryRecordInTheirTables) {
  constexpr int kNodes = 60;
  auto name = [](int i) { return "node number " + std::to_string(i) + " of the large tree"; };
  // The parents form a binary tree: nodes 1 and 2 hang below 0, and node 59 below (59 - 1) / 2 =
  // 29. The number of a parent is smaller than its child's, so each parent's record comes first in
  // the script.
  auto parent = [&](int i) { return i == 0 ? std::string("Root") : name((i - 1) / 2); };
  std::string text = "<LEGACY clsid=JQWinTreeView id=1 area=\"(0,0,200,200)\" ";
  for (int i = 0; i < kNodes; ++i)
    text += "node=\"" + name(i) + ":text " + std::to_string(i) + ":" + parent(i) +
            ":last:-:-:-:-:(1,2,3):(4,5,6):(7,8,9):(10,11,12):main9:no:no\" ";
  cIJQWin* w = Read(text + ">");
  cJQRefPtr<cIJQWinTreeView> tree = As<cIJQWinTreeView>(w, kIIDJQWinTreeView);
  auto ids = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(w, kWinPropTreeNodeID);
  auto records = JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(w, kWinPropTreeNodeRecord);
  auto fonts = JQWinScriptGetTableProperty<cJQWinScriptNameFontTable>(w, kWinPropTreeNodeFont);
  ASSERT_TRUE(tree && ids && records && fonts);
  ASSERT_EQ(ids->entries.size(), size_t(kNodes));
  ASSERT_EQ(records->entries.size(), size_t(kNodes));
  ASSERT_EQ(fonts->entries.size(), size_t(kNodes));
  for (int i = 0; i < kNodes; ++i) {
    const sint32 id = ids->entries.at(name(i));
    // The first node hangs on the tree's root, which has id 0. For the others the parent's id is
    // looked up by name, since the test does not know in which order ids are given out.
    EXPECT_EQ(tree->GetParentID(id), i == 0 ? 0 : ids->entries.at(parent(i))) << i;
    EXPECT_STREQ(tree->GetNodeText(id).ToChar(), ("text " + std::to_string(i)).c_str()) << i;
    EXPECT_EQ(tree->GetNodeColor(id, 3), Native(10, 11, 12)) << i;
    const sJQWinScriptNodeRecord& record = records->entries.at(id);
    EXPECT_EQ(record.name, name(i));
    EXPECT_EQ(record.parent, parent(i));
    EXPECT_EQ(record.text, "text " + std::to_string(i));
    EXPECT_EQ(record.fontName, "main9");
    EXPECT_EQ(fonts->entries.at(name(i)), kMain9FontID) << i;
  }

  constexpr int kRows = 12, kColumns = 6;
  // The text holds both numbers, so a cell stored under the wrong row or column cannot match.
  auto cellText = [](int c, int r) { return "cell text of column " + std::to_string(c) + " row " + std::to_string(r); };
  std::string grid = "<LEGACY clsid=JQWinGrid id=2 area=\"(0,0,300,200)\" ";
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      grid += "wingridcell=\"" + std::to_string(c) + "," + std::to_string(r) + ",40000," + cellText(c, r) + "\" ";
  // Here the second number, 0, is below the first from column 1 on, and the record is still kept,
  // as in "5,0,35". Row records differ: the grid test above expects "5,4,30" to be dropped.
  for (int c = 0; c < 20; ++c) grid += "wingridcol=\"" + std::to_string(c) + ",0," + std::to_string(30 + c) + "\" ";
  cIJQWin* g = Read(grid + ">");
  auto cells = JQWinScriptGetTableProperty<cJQWinScriptGridCellTable>(g, kWinPropGridCells);
  auto columns = JQWinScriptGetTableProperty<cJQWinScriptGridLineTable>(g, kWinPropGridColumns);
  ASSERT_TRUE(cells && columns);
  ASSERT_EQ(cells->entries.size(), size_t(kRows));
  // The table has one line for each row, 12 in all, and each line holds its 6 columns. The sizes
  // are asserted before at() is used.
  for (int r = 0; r < kRows; ++r) {
    ASSERT_EQ(cells->entries.at(r).size(), size_t(kColumns)) << r;
    for (int c = 0; c < kColumns; ++c) EXPECT_EQ(cells->entries.at(r).at(c).text, cellText(c, r));
  }
  ASSERT_EQ(columns->entries.at(0).size(), 20u);
  for (int c = 0; c < 20; ++c) EXPECT_EQ(columns->entries.at(0).at(c), (sJQWinScriptGridLine{0, 30 + c})) << c;
}

// ---------------------------------------------------------------- the test layouts

TEST_F(ControlClassKeys, TheTestLayoutsOfThePackageConfigureTheirControls) {
  // The entries have to stay in the order of the file numbers, because the loop works out each
  // expected window id from the position in this array.
  const struct {
    const char* file;
    uint32 clsid, iid;
    std::function<void(cIJQWin*)> check;
  } layouts[] = {
      {"7E060200_KeysSlider.ui", 0x21325208, kIIDJQWinSlider,
       [&](cIJQWin* w) {
         auto s = As<cIJQWinSlider>(w, kIIDJQWinSlider);
         EXPECT_EQ(s->GetMin(), 0);
         EXPECT_EQ(s->GetMax(), 100);
         EXPECT_EQ(s->GetValue(), 40);
       }},
      {"7E060201_KeysScrollbar.ui", 0x61325A2E, kIIDJQWinScrollbar,
       [&](cIJQWin* w) { EXPECT_EQ(As<cIJQWinScrollbar>(w, kIIDJQWinScrollbar)->GetValue(), 120); }},
      {"7E060202_KeysScrollbar2.ui", 0x4B42DA5D, kIIDJQWinScrollbar2,
       [&](cIJQWin* w) {
         sint32 v = 0;
         As<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2)->GetValue(&v);
         EXPECT_EQ(v, 300);
         // The expected image has the default type, unlike the arrows image in the inline script
         // for this class.
         EXPECT_EQ(As<cIJQWinScrollbar2>(w, kIIDJQWinScrollbar2)->GetArrowsImage(), Image(0x4C15B002));
       }},
      {"7E060203_KeysSpinner.ui", 0x612CE0C4, kIIDJQWinSpinner,
       [&](cIJQWin* w) {
         sint32 v = 0;
         As<cIJQWinSpinner>(w, kIIDJQWinSpinner)->GetValue(&v);
         EXPECT_EQ(v, 1000);
       }},
      {"7E060204_KeysListBox.ui", 0x598, kIIDJQWinListBox,
       [&](cIJQWin* w) {
         auto box = As<cIJQWinListBox>(w, kIIDJQWinListBox);
         cJQString text;
         // The text is fetched through the selection, so this single check covers the sort, the
         // items and the selected index together.
         box->GetItem(box->GetSelection(), &text, nullptr);
         EXPECT_STREQ(text.ToChar(), "Fig");
       }},
      {"7E060205_KeysCombo.ui", 0x59B, kIIDJQWinCombo,
       [&](cIJQWin* w) { EXPECT_EQ(As<cIJQWinCombo>(w, kIIDJQWinCombo)->GetSelection(), 2); }},
      {"7E060206_KeysTreeView.ui", 0x3AE8BAE1, kIIDJQWinTreeView,
       [&](cIJQWin* w) {
         EXPECT_EQ(Subtree(As<cIJQWinTreeView>(w, kIIDJQWinTreeView).get(), 0), "Patterns(Walls(Brick),Floors)");
       }},
      {"7E060207_KeysFileBrowser.ui", 0x1AA52EA4, kIIDJQWinFileBrowser,
       [&](cIJQWin* w) { EXPECT_EQ(As<cIJQWinFileBrowser>(w, kIIDJQWinFileBrowser)->GetFilterPatternCount(0), 3); }},
      {"7E060208_KeysGrid.ui", 0xDAA6B9BF, kIIDJQWinGrid,
       [&](cIJQWin* w) {
         cJQString text;
         EXPECT_TRUE(As<cIJQWinGrid>(w, kIIDJQWinGrid)->GetCellText(1, 0, &text));
         EXPECT_STREQ(text.ToChar(), "Price");
       }},
      {"7E060209_KeysCustom.ui", 0x478D1E6F, kIIDJQWinCustom, [&](cIJQWin* w) {
         uint8 r = 0, g = 0, b = 0;
         w->GetFillColor(&r, &g, &b);
         // The three bytes are packed into one number so that a single comparison covers them: 1,
         // 2 and 3 make 0x010203.
         EXPECT_EQ(uint32(r) << 16 | uint32(g) << 8 | b, 0x010203u);
       }},
  };
  for (const auto& layout : layouts) {
    cIJQWin* w = ReadFile(layout.file);
    ASSERT_NE(w, nullptr) << layout.file;
    void* face = nullptr;
    ASSERT_TRUE(w->QueryInterface(layout.iid, &face)) << layout.file;
    // Only the answer to the query matters here, so the reference it added is given back at once.
    // The check function asks for the interface again by itself.
    static_cast<cIJQUnknown*>(face)->Release();
    uint32 clsid = 0;
    EXPECT_TRUE(JQWinScriptGetUIntProperty(w, kWinPropScriptClassID, &clsid));
    EXPECT_EQ(clsid, layout.clsid) << layout.file;
    // The loop variable is a reference into the array, so the difference of addresses is the
    // entry's index. For the fourth entry it is 3, which gives 0x7E060203, the number in front of
    // its file name.
    EXPECT_EQ(w->GetID(), 0x7E060200u + uint32(&layout - layouts)) << layout.file;
    layout.check(w);
  }
}
