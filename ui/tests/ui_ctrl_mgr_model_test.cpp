// The control manager's tables against a model over seeded lives: fonts,
// images, named colours, the two spare tables, the handlers and the setting,
// with controls made from the tables and destroyed in between, stops and
// restarts with controls still alive, and a manager replaced while its
// controls live on. Every answer and every reference count is compared with
// the model after each step. Then the class directories: which class id
// makes which class, and what an unknown id makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFont.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQCanvasIf.h"
#include "ui/controls/JQWinAccelerator.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinDragDropMgr.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/controls/JQWinToolTip.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/debug/JQWinDebugDisplay.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/manager/JQWinIMESupport.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;

namespace {

// The count an object has right now.
uint32 Refs(cIJQUnknown* object) {
  // Release hands back the count left after it, so the pair leaves the object as it was and reads
  // the count without a getter. The caller must own a reference: on an object at zero the Release
  // would be the last one and could destroy it.
  object->AddRef();
  return object->Release();
}

// A render canvas whose native pixels are 0x80BBGGRR: far from 0x00RRGGBB,
// and exact both ways.
class cSwapCanvas final : public cJQSystemService, public cIJQCanvas {
 public:
  cSwapCanvas() : cJQSystemService(kServiceIdGraphicsCanvas, 0) {}
  bool QueryInterface(uint32 iid, void** out) override {
    // Only the canvas id is answered here and everything else goes to the service base. The class
    // has two bases, so the pointer has to be cast to the canvas base before it is stored as void,
    // or the caller would read the wrong subobject.
    if (iid != kIIDGraphicsCanvas) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQCanvas*>(this);
    AddRef();
    return true;
  }
  JQ_SERVICE_REFCOUNT()
  static uint32 Make(uint32 rgb) { return 0x80000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF); }
  // Packs the bytes as 0xRRGGBB for Make, which swaps red and blue and sets the top bit: 0x80,
  // 0x80, 0x40 become 0x808040 and then 0x80408080. Because of the top bit black is 0x80000000, so
  // a stored black differs from the plain 0 expected for a colour that is missing.
  uint32 MakeNativeColor(uint8 r, uint8 g, uint8 b) override { return Make(uint32(r) << 16 | uint32(g) << 8 | b); }
  bool MakeNativeColorTo(uint8 r, uint8 g, uint8 b, uint32* out) override {
    *out = MakeNativeColor(r, g, b);
    return true;
  }
  // The reverse of Make: red comes from the low byte and blue from the third. The top byte is
  // ignored, so a pixel with other top bits splits into the same colour.
  void SplitColor(uint32 p, uint8* r, uint8* g, uint8* b) override {
    *r = uint8(p);
    *g = uint8(p >> 8);
    *b = uint8(p >> 16);
  }
};

// What a handler makes.
class cMade : public cJQUnknown {};

// A handler that answers one style id with a counted object of its own, and
// logs what it is asked; its count starts at 1 (the test's reference).
class cStyleHandler final : public cIJQWinCtrlHandler {
 public:
  cStyleHandler(std::vector<std::string>* log, std::string name, uint32 style)
      : mpLog(log), msName(std::move(name)), mnStyle(style) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinCtrlHandler && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinCtrlHandler*>(this);
    AddRef();
    return true;
  }
  // The counts are plain numbers and Release deletes nothing, since the handlers are elements of a
  // vector in the fixture. Tests read refs directly to see whether the manager's list holds the
  // handler.
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool Attach() override {
    // Logged before the answer is given, so a refused attach shows in the log just like an
    // accepted one.
    mpLog->push_back(msName + ".attach");
    return attaches;
  }
  void Detach() override { mpLog->push_back(msName + ".detach"); }
  // Its object answers only the base id: asked for another interface it declines.
  bool CreateControl(uint32 style, uint32 iid, void** out) override {
    // Logged before the style is compared, so the log also shows the handlers that were asked and
    // declined. That is how the tests check the order of asking and where it ends.
    mpLog->push_back(msName + ".create");
    if (style != mnStyle) return false;
    // The local pointer lets go on return. After a successful QueryInterface the caller's
    // reference keeps the object alive; after a declined one the object goes away here and the
    // handler answers false.
    cJQRefPtr<cMade> made(new cMade());
    return made->QueryInterface(iid, out);
  }
  uint32 Style() const { return mnStyle; }
  const std::string& Name() const { return msName; }
  uint32 refs = 1;
  bool attaches = true;

 private:
  std::vector<std::string>* mpLog;
  std::string msName;
  uint32 mnStyle;
};

// Matches items that are strings equal to a name without regard to case, as
// style names are looked up.
class cNameMatch final : public cIJQWinItemMatcher {
 public:
  explicit cNameMatch(std::string name) : msName(std::move(name)) {}
  // The manager has to pass the matcher itself as self and 1 as the mode. Any other call, a null
  // object or an object that is no string counts as no match, so a wrong call shows up as a failed
  // lookup and not as a crash.
  bool Compare(cIJQWinItemMatcher* self, cIJQUnknown* object, uint32 mode) override {
    cJQRefPtr<cIJQString> text;
    if (self != this || mode != 1 || !object || !object->QueryInterface(kIIDJQString, text.AsOutVoid())) return false;
    return text->EqualsCString(msName.c_str(), false);
  }

 private:
  std::string msName;
};

std::string Lower(std::string s) {
  // The cast matters where char is signed: tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The colours a started manager has, written out from the table of named
// colours: id, then 0xRRGGBB.
const std::map<uint32, uint32>& StartColours() {
  static const std::map<uint32, uint32> colours = {
      {0x68963F7D, 0x000000}, {0x28963FC5, 0x800000}, {0xA8963F82, 0x008000}, {0x48963F84, 0x808040},
      {0x68963F8A, 0x000080}, {0xA8963F8C, 0x800080}, {0x68963F8F, 0x008080}, {0x08963F91, 0x808080},
      {0x28963F93, 0xC0C0C0}, {0xE8963F95, 0xFF0000}, {0x28963F98, 0x00FF00}, {0xE8963F9A, 0xFFFF00},
      {0xC8963FA2, 0x0000FF}, {0x08963FA5, 0x00FFFF}, {0x28963FA8, 0xFFFFFF}, {0x88963FAB, 0x404040},
      {0xA8963FAD, 0x404040}, {0x08963FAF, 0xC0C0C0}, {0xA8963FB2, 0xFFFFFF}, {0x88963FB4, 0xC0C0C0},
      {0x08963FB9, 0xA0A0A0}, {0x28963FBC, 0xFFFFFF},
  };
  return colours;
}

// Ids the controls ask for.
constexpr uint32 kFontDefault = 0x68963C4C, kFontButton = 0x68963C54, kFontOptGrp = 0xC8963C5C;
constexpr uint32 kImgButton = 0xE8963EF1, kImgSliderH = 0x88963EC1, kImgSliderV = 0xA8963EC4,
                 kImgScrollbar = 0xE8963EC7, kImgSpinner = 0x68963ED6, kImgCheck = 0xC8963EF6,
                 kImgImageButton = 0xA8963EF3;

// No control kind is expected to take a font from 0x11 or 0x22. A pool font stored only there must
// therefore not turn up in a new control, which MakeControl checks.
const uint32 kFontIds[] = {kFontDefault, kFontButton, kFontOptGrp, 0x11, 0x22};
const uint32 kImageIds[] = {kImgButton, kImgSliderH, kImgSliderV, kImgScrollbar,
                            kImgSpinner, kImgCheck, kImgImageButton, 0x33};
// Two of these are also font ids. The same number may then be in use in the fonts, the items and
// the objects at once, and a manager that mixed up its tables would give a wrong answer.
const uint32 kSpareIds[] = {0x01, 0x02, kFontDefault, kFontButton, 0x44};
const char* const kNames[] = {"Title", "Body", "Caption", "SmallPrint", "Heading"};

// The sixteen standard style ids.
const uint32 kStandardStyles[] = {0x88963E15, 0xC8963E1D, 0x68963E21, 0xE8963E24, 0x48963E28, 0x28963E2C,
                                  0x48963E30, 0x48963E33, 0x28963E36, 0x88963E39, 0xC8963E3C, 0xE8963E41,
                                  0x68963E45, 0x68963E48, 0xA8963E4B, 0xE8963E4D};

// Size of each pool of test objects. The value itself, one past the last index, also serves as the
// pick that means null in Step.
constexpr int kPool = 5;

// What the manager should hold and answer.
struct sModel {
  bool started = false;
  bool canvas = false;  // the canvas was there at the last Start
  // An id that is absent and an id stored as black both read back as 0 in RGB. With a canvas they
  // differ in native form, which is why the map keeps black entries too.
  std::map<uint32, uint32> colours;
  std::map<uint32, int> fonts, images, items, objects;  // id -> pool index
  std::vector<int> handlers;                            // pool indices, list order
  // A new manager is expected to answer 750 until SetSetting is called. The fixture's Stop leaves
  // this field alone, so the value must survive a stop and a restart and goes back to 750 only
  // with a new manager.
  uint32 setting = 750;
};

// A live control: its creation reference, and what it added to each pool
// object's count when it was made.
struct sLive {
  cIJQUnknown* face = nullptr;
  std::string kind;
  // Measured from the counts when the control is made, then taken as fixed for its life. If a
  // control later took or dropped a reference, CheckCounts would report it.
  int fontHolds[kPool] = {};
  int imageHolds[kPool] = {};
};

// Fixture that keeps one reference of its own to the canvas, the manager and each pool object.
// Changes go to the manager and the model side by side, and the checks then compare the two. A
// test that calls the manager directly leaves the model behind and must not use the model checks.
class CtrlMgrModel : public cLightManager {
 protected:
  void SetUp() override {
    cLightManager::SetUp();
    canvas = new cSwapCanvas();
    // The test's own reference, so that the canvas is still valid in TearDown after the framework
    // has let go of it.
    canvas->AddRef();
    framework.RegisterService(canvas);
    for (int i = 0; i < kPool; ++i) {
      fonts[i] = static_cast<cIJQFont*>(JQNewFont());
      fonts[i]->AddRef();
      // The surface comes without a reference counted for the test; the one QueryInterface adds
      // through images[i] is the test's only one. The fonts and names get theirs by AddRef, so
      // every pool object starts from a count of 1.
      cIJQUnknown* object = JQNewDrawSurface();
      ASSERT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&images[i])));
      ASSERT_TRUE(images[i]->Create(8 * (i + 1), 4 * (i + 1), kPixelFormatA8R8G8B8, 32));
      names[i] = new cJQString(kNames[i]);
      names[i]->AddRef();
    }
    // The handlers are added before there is a manager. Growing the vector can move its elements,
    // which would leave a manager with pointers to where they used to be.
    handlers.emplace_back(&log, "h0", 0x7001);
    handlers.emplace_back(&log, "h1", 0x48963E33);  // takes over the static text's style
    handlers.emplace_back(&log, "h2", 0x7001);      // never asked for 0x7001 while h0 is ahead
    NewManager();
  }
  // The order matters: controls first, then the manager with a Stop, and only then the pool
  // counts. By that point nothing but the test should hold a pool object, so any count above 1 is
  // a leaked reference.
  void TearDown() override {
    for (sLive& c : live) c.face->Release();
    live.clear();
    DropManager(true);
    for (int i = 0; i < kPool; ++i) {
      EXPECT_EQ(Refs(fonts[i]), 1u) << "font " << i;
      EXPECT_EQ(Refs(images[i]), 1u) << "image " << i;
      EXPECT_EQ(Refs(names[i]), 1u) << "name " << i;
      fonts[i]->Release();
      images[i]->Release();
      names[i]->Release();
    }
    framework.UnregisterService(canvas);
    canvas->Release();
    cLightManager::TearDown();
    // One test adds the toolkit's classes to this module-wide directory; the reset keeps that from
    // reaching the tests that run afterwards.
    JQResetModuleCOMDirector();
  }

  void NewManager() {
    ctrl = new cJQWinCtrlMgr();
    ctrl->AddRef();
    ASSERT_TRUE(framework.RegisterService(ctrl));
    // A fresh model goes with a fresh manager: not started, no canvas, empty tables and the
    // setting back at its first value.
    model = sModel();
  }
  // Lets go of the manager, with or without Stop first; its controls live on.
  void DropManager(bool stop) {
    if (!ctrl) return;
    // The detach calls made by this Stop are not checked, so they are cleared from the log.
    // Without a Stop the model is emptied all the same, which means that CheckCounts expects the
    // manager's destruction alone to give back every table entry and handler.
    if (stop) {
      ctrl->Stop();
      log.clear();
    }
    framework.UnregisterService(ctrl);
    ctrl->Release();
    ctrl = nullptr;
    for (cStyleHandler& h : handlers) h.attaches = true;
    model = sModel();
  }
  void Start() {
    ASSERT_TRUE(ctrl->Start());
    // Starting a running manager must still succeed but is modelled as having no effect, so
    // colours changed since the first Start would stay as they are.
    if (model.started) return;
    model.started = true;
    model.canvas = true;
    // Written over whatever the model holds, without clearing it first, since entries can also be
    // set while the manager is stopped. A colour stored under 0x77 during a stop is still there
    // after Start, while one stored under 0x28963F93 goes back to 0xC0C0C0.
    for (const auto& [id, rgb] : StartColours()) model.colours[id] = rgb;
  }
  void Stop() {
    log.clear();
    ASSERT_TRUE(ctrl->Stop());
    std::vector<std::string> detached;
    // Built from the model's list before that list is cleared. It includes handlers added while
    // the manager was stopped, as these stay listed through the next Start.
    for (int h : model.handlers) detached.push_back(handlers[size_t(h)].Name() + ".detach");
    EXPECT_EQ(log, detached) << "handlers leave front first";
    log.clear();
    // Everything but the setting is forgotten. Colours are expected to read as 0 until the next
    // Start, both in RGB and in native form.
    model.colours.clear();
    model.fonts.clear();
    model.images.clear();
    model.items.clear();
    model.objects.clear();
    model.handlers.clear();
    model.started = false;
    model.canvas = false;
  }

  cIJQFont* ModelFont(uint32 id) {
    // Uses find and not the index operator, which would insert an entry for the missing id and
    // make the model claim pool object 0 there.
    auto it = model.fonts.find(id);
    return it == model.fonts.end() ? nullptr : fonts[it->second];
  }
  cIJQDrawSurface* ModelImage(uint32 id) {
    auto it = model.images.find(id);
    return it == model.images.end() ? nullptr : images[it->second];
  }
  int Index(cIJQFont* font) {
    for (int i = 0; i < kPool; ++i)
      if (fonts[i] == font) return i;
    return -1;
  }
  int Index(cIJQDrawSurface* image) {
    for (int i = 0; i < kPool; ++i)
      if (images[i] == image) return i;
    return -1;
  }

  // Every count: the test's reference, the manager's table entries, the
  // live controls' holds; handlers: the test's and the list's.
  void CheckCounts(const std::string& step) {
    // An object counts once for each entry that names it. Font 2 under both 0x11 and 0x22 and held
    // once by a live text control gives 1 + 2 + 1 = 4. The names are shared by the items and the
    // objects, so both tables add to the same count.
    for (int i = 0; i < kPool; ++i) {
      uint32 font = 1, image = 1, name = 1;
      for (const auto& [id, index] : model.fonts) font += index == i;
      for (const auto& [id, index] : model.images) image += index == i;
      for (const auto& [id, index] : model.items) name += index == i;
      for (const auto& [id, index] : model.objects) name += index == i;
      for (const sLive& c : live) {
        font += uint32(c.fontHolds[i]);
        image += uint32(c.imageHolds[i]);
      }
      ASSERT_EQ(Refs(fonts[i]), font) << "font " << i << " after " << step;
      ASSERT_EQ(Refs(images[i]), image) << "image " << i << " after " << step;
      ASSERT_EQ(Refs(names[i]), name) << "name " << i << " after " << step;
    }
    for (size_t h = 0; h < handlers.size(); ++h) {
      // The list holds one reference however often a handler has been added, so adding a listed
      // handler again must not raise its count to 3.
      const bool listed = std::count(model.handlers.begin(), model.handlers.end(), int(h)) > 0;
      ASSERT_EQ(handlers[h].refs, listed ? 2u : 1u) << handlers[h].Name() << " after " << step;
    }
  }

  // Every answer of the tables against the model.
  void CheckAnswers(const std::string& step) {
    // The getters lend their pointers: nothing is released here, and a reference added by a getter
    // would show as a surplus in the next CheckCounts.
    for (uint32 id : kFontIds) ASSERT_EQ(ctrl->GetFont(id), ModelFont(id)) << std::hex << id << " after " << step;
    for (uint32 id : kImageIds) ASSERT_EQ(ctrl->GetImage(id), ModelImage(id)) << std::hex << id << " after " << step;
    for (uint32 id : kSpareIds) {
      auto item = model.items.find(id);
      auto object = model.objects.find(id);
      ASSERT_EQ(ctrl->GetItem(id), item == model.items.end() ? nullptr : static_cast<cIJQUnknown*>(names[item->second]))
          << std::hex << id << " after " << step;
      ASSERT_EQ(ctrl->GetObject(id),
                object == model.objects.end() ? nullptr : static_cast<cIJQUnknown*>(names[object->second]))
          << std::hex << id << " after " << step;
    }
    // Ids outside the start table. SetColor in Step may give 0x08963FB7 a colour; the other two
    // are not set by any step and must read as 0 throughout.
    std::set<uint32> ids = {0x08963FB7, 0x08963F6C, 0x12345678};
    for (const auto& [id, rgb] : StartColours()) ids.insert(id);
    for (const auto& [id, rgb] : model.colours) ids.insert(id);
    for (uint32 id : ids) {
      auto it = model.colours.find(id);
      const uint32 rgb = it == model.colours.end() ? 0 : it->second;
      // Starts from 7 so that an unknown id passes only if the manager really writes zeros, and
      // not if it leaves the outputs untouched.
      uint8 r = 7, g = 7, b = 7;
      ctrl->GetColorRGB(id, &r, &g, &b);
      ASSERT_EQ(uint32(r) << 16 | uint32(g) << 8 | b, rgb) << std::hex << id << " after " << step;
      // Zero in two cases, a missing colour or no canvas since the last Start. A stored black with
      // a canvas must instead give 0x80000000.
      const uint32 native = it == model.colours.end() || !model.canvas ? 0 : cSwapCanvas::Make(rgb);
      ASSERT_EQ(ctrl->GetColorNative(id), native) << std::hex << id << " after " << step;
    }
    ASSERT_EQ(ctrl->GetSetting(), model.setting) << step;
  }

  // Makes a control of a kind, and checks that it took exactly the pool
  // objects the manager's tables name for that kind.
  void MakeControl(std::mt19937& rng) {
    static const char* const kKinds[] = {"text",  "push",   "push+image", "toggle",  "check",    "bmp",
                                         "slider", "scroll", "spinner",    "std:check", "std:imgbtn",
                                         "std:list", "std:edit", "std:line", "std:text", "optgrp", "input"};
    const std::string kind = kKinds[rng() % std::size(kKinds)];
    const int explicitImage = int(rng() % kPool);
    const sint32 orientation = 1 + sint32(rng() % 2);
    // Sets, because a control may take the same object several times and by several routes. The
    // checks below ask only whether it holds an object at all, not how many references it took.
    std::set<int> wantFonts, wantImages;
    auto wantFont = [&](cIJQFont* f) {
      if (f) wantFonts.insert(Index(f));
    };
    auto wantImage = [&](cIJQDrawSurface* i) {
      if (i) wantImages.insert(Index(i));
    };
    // A button without a font takes its font id's, else 0x68963C54's, else the default's.
    auto buttonFont = [&](cIJQFont* f) { return f ? f : ModelFont(kFontButton) ? ModelFont(kFontButton) : ModelFont(kFontDefault); };
    // The fallback for controls with a font id of their own: that id's font if it is set, else the
    // default's, else null, in which case no font is expected.
    auto orDefault = [&](uint32 id) { return ModelFont(id) ? ModelFont(id) : ModelFont(kFontDefault); };
    if (kind == "text" || kind == "std:list" || kind == "std:edit" || kind == "std:line" || kind == "std:text")
      wantFont(ModelFont(kFontDefault));
    if (kind == "push" || kind == "toggle" || kind == "check") {
      wantFont(buttonFont(ModelFont(kFontButton)));
      wantImage(ModelImage(kImgButton));
    }
    // An image passed in goes before the table: even with an image stored under the button id,
    // only the explicit one may be held.
    if (kind == "push+image") {
      wantFont(buttonFont(ModelFont(kFontButton)));
      wantImage(images[explicitImage]);
    }
    if (kind == "bmp") wantImage(images[explicitImage]);
    // The option group shows its caption: its caption font is 0xC8963C5C's, else the default's.
    if (kind == "optgrp") wantFont(orDefault(kFontOptGrp));
    // Orientation 1 takes the first slider image id and 2 the second. The scrollbar below uses a
    // single id for both orientations.
    if (kind == "slider") wantImage(ModelImage(orientation == 1 ? kImgSliderH : kImgSliderV));
    if (kind == "scroll") wantImage(ModelImage(kImgScrollbar));
    if (kind == "spinner") wantImage(ModelImage(kImgSpinner));
    if (kind == "std:check" || kind == "std:imgbtn") {
      // The two fallbacks are chained, so the default font goes before the button font here. With
      // font 2 as default, font 1 for buttons and no option group font, orDefault gives font 2,
      // buttonFont keeps it, and font 1 must not be held.
      wantFont(buttonFont(orDefault(kFontOptGrp)));
      wantImage(ModelImage(kind == "std:check" ? kImgCheck : kImgImageButton));
    }

    // Counts from before the control exists. Nothing but the creation below touches the pool in
    // between, so the difference afterwards is exactly what the control took.
    uint32 before[2][kPool];
    for (int i = 0; i < kPool; ++i) {
      before[0][i] = Refs(fonts[i]);
      before[1][i] = Refs(images[i]);
    }
    cJQString caption("Cap");
    cIJQUnknown* made = nullptr;
    // The interface is asked for as a window, so the void pointer holds a window pointer. It must
    // be cast back to that type before it is converted to the base; casting it straight to the
    // base would skip any pointer adjustment.
    auto standard = [&](uint32 style) {
      void* out = nullptr;
      EXPECT_TRUE(ctrl->CreateStandardControl(style, kIIDJQWin, &out)) << std::hex << style;
      made = static_cast<cIJQWin*>(out);
    };
    if (kind == "text") made = ctrl->CreateText(3, &caption);
    if (kind == "push") made = ctrl->CreatePushButton(3, &caption, nullptr, nullptr, 9);
    if (kind == "push+image") made = ctrl->CreatePushButton2(3, &caption, images[explicitImage], nullptr, 9);
    if (kind == "toggle") made = ctrl->CreateToggleButton(3, nullptr, nullptr, nullptr, 0);
    if (kind == "check") made = ctrl->CreateCheckButton3(3, &caption, nullptr, nullptr, 0);
    if (kind == "bmp") made = ctrl->CreateImageWindow(3, images[explicitImage], true);
    if (kind == "slider") made = ctrl->CreateSlider(3, orientation, 0, 10, 5);
    if (kind == "scroll") made = ctrl->CreateScrollbar(3, orientation, 0, 10, 5);
    if (kind == "spinner") made = ctrl->CreateSpinner(3, 0, 0, 10, 1, 5);
    if (kind == "optgrp") made = ctrl->CreateOptionGroup(3, &caption, nullptr);
    // None of the expectations above mentions this kind, so both sets stay empty and the line
    // input must not take any pool font or image.
    if (kind == "input") made = ctrl->CreateLineInput(3, true);
    if (kind == "std:check") standard(0xA8963E4B);
    if (kind == "std:imgbtn") standard(0x68963E48);
    if (kind == "std:list") standard(0x28963E36);
    if (kind == "std:edit") standard(0xE8963E41);
    if (kind == "std:line") standard(0x68963E45);
    if (kind == "std:text") standard(0x48963E33);
    ASSERT_NE(made, nullptr) << kind;
    // Recorded before the checks that follow, so that TearDown still releases the control if one
    // of them fails.
    live.emplace_back();
    sLive& c = live.back();
    c.face = made;
    c.kind = kind;
    for (int i = 0; i < kPool; ++i) {
      // Signed 64-bit arithmetic, so a count that fell during creation comes out negative and is
      // caught below. In unsigned arithmetic it would wrap to a huge number of references.
      const sint64 font = sint64(Refs(fonts[i])) - before[0][i];
      const sint64 image = sint64(Refs(images[i])) - before[1][i];
      c.fontHolds[i] = int(font);
      c.imageHolds[i] = int(image);
    }
    for (int i = 0; i < kPool; ++i) {
      ASSERT_GE(c.fontHolds[i], 0) << kind << " released font " << i;
      ASSERT_GE(c.imageHolds[i], 0) << kind << " released image " << i;
      ASSERT_EQ(c.fontHolds[i] > 0, wantFonts.count(i) > 0) << kind << " font " << i;
      ASSERT_EQ(c.imageHolds[i] > 0, wantImages.count(i) > 0) << kind << " image " << i;
    }
  }

  // One step of a seeded life.
  void Step(std::mt19937& rng, std::string* what) {
    const uint32 op = rng() % 100;
    // One pick in six is null. For the four object tables null means removing the entry, and the
    // model erases the id to match; removing an id that has no entry must do no harm.
    const int pick = int(rng() % (kPool + 1));  // kPool: null
    if (op < 12) {
      const uint32 id = kFontIds[rng() % std::size(kFontIds)];
      *what = "SetFont";
      ctrl->SetFont(id, pick < kPool ? fonts[pick] : nullptr);
      if (pick < kPool)
        model.fonts[id] = pick;
      else
        model.fonts.erase(id);
    } else if (op < 26) {
      const uint32 id = kImageIds[rng() % std::size(kImageIds)];
      *what = "SetImage";
      ctrl->SetImage(id, pick < kPool ? images[pick] : nullptr);
      if (pick < kPool)
        model.images[id] = pick;
      else
        model.images.erase(id);
    } else if (op < 31) {
      const uint32 id = kSpareIds[rng() % std::size(kSpareIds)];
      *what = "SetItem";
      ctrl->SetItem(id, pick < kPool ? names[pick] : nullptr);
      if (pick < kPool)
        model.items[id] = pick;
      else
        model.items.erase(id);
    } else if (op < 34) {
      const uint32 id = kSpareIds[rng() % std::size(kSpareIds)];
      *what = "SetObject";
      ctrl->SetObject(id, pick < kPool ? names[pick] : nullptr);
      if (pick < kPool)
        model.objects[id] = pick;
      else
        model.objects.erase(id);
    } else if (op < 40) {
      // Two ids that Start does not fill are included, so SetColor has to add new entries as well
      // as change existing ones.
      std::vector<uint32> ids = {0x08963FB7, 0x77};
      for (const auto& [id, rgb] : StartColours()) ids.push_back(id);
      const uint32 id = ids[rng() % ids.size()];
      // The components run up to 0x3FF, past what a byte holds. Only the low eight bits are
      // expected to count: 0x1FF is stored as 0xFF, and 0x100 as 0x00 rather than being clamped to
      // 0xFF.
      const uint32 r = rng() % 0x400, g = rng() % 0x400, b = rng() % 0x400;
      *what = "SetColor";
      ctrl->SetColor(id, r, g, b);
      model.colours[id] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
    } else if (op < 43) {
      const uint32 id = rng() % 2 ? 0x28963F93u : 0x66u;
      const uint32 pixel = uint32(rng());
      *what = "SetColorNative";
      ctrl->SetColorNative(id, pixel);
      // With the canvas, red is the pixel's low byte, as in SplitColor. While the manager is
      // stopped there is none and the colour is stored as black, but the entry exists: after the
      // next Start, id 0x66 set this way answers 0x80000000 in native form and not 0.
      model.colours[id] = model.canvas ? ((pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF)) : 0;
    } else if (op < 50) {
      // A style name, looked up in another letter case.
      std::string name = rng() % 6 ? kNames[rng() % kPool] : "Nothing";
      for (char& ch : name)
        if (rng() % 2) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      *what = "FindItemID " + name;
      cNameMatch match(name);
      const uint32 found = ctrl->FindItemID(&match);
      // Several ids may carry the same name, and any of them is a right answer, as no search order
      // is assumed. An answer of 0 means not found, which is unambiguous because no spare id is 0.
      std::set<uint32> matching;
      for (const auto& [id, index] : model.items)
        if (Lower(kNames[index]) == Lower(name)) matching.insert(id);
      if (matching.empty())
        ASSERT_EQ(found, 0u) << *what;
      else
        ASSERT_TRUE(matching.count(found)) << *what << " answered " << std::hex << found;
    } else if (op < 68) {
      *what = "make";
      MakeControl(rng);
      if (!live.empty()) *what += " " + live.back().kind;
    } else if (op < 78) {
      // With no control to destroy the step does nothing, but the counts and answers are still
      // checked, under the label "?".
      if (live.empty()) return;
      const size_t at = rng() % live.size();
      *what = "destroy " + live[at].kind;
      // This drops the test's creation reference, which should be the last. With the control gone
      // from the list, CheckCounts expects everything it held to be given back at once.
      live[at].face->Release();
      live.erase(live.begin() + sint64(at));
    } else if (op < 86) {
      const size_t h = rng() % handlers.size();
      cStyleHandler& handler = handlers[h];
      auto in = std::find(model.handlers.begin(), model.handlers.end(), int(h));
      log.clear();
      if (rng() % 3) {
        handler.attaches = rng() % 4 != 0;
        *what = "AddControlHandler " + handler.Name() + (handler.attaches ? "" : " (refuses)");
        std::vector<std::string> want;
        // Adding a listed handler again takes it out first and then attaches it at the end of the
        // list. With h0, h1 listed, adding h0 logs h0.detach and h0.attach and leaves h1, h0. If
        // the attach is refused the handler has lost its old place too.
        if (in != model.handlers.end()) {
          want.push_back(handler.Name() + ".detach");
          model.handlers.erase(in);
        }
        want.push_back(handler.Name() + ".attach");
        ASSERT_EQ(ctrl->AddControlHandler(&handler), handler.attaches) << *what;
        if (handler.attaches) model.handlers.push_back(int(h));
        ASSERT_EQ(log, want) << *what;
      } else {
        *what = "RemoveControlHandler " + handler.Name();
        // Removing a handler that is not listed must answer false and must not call it, hence the
        // empty log expected below.
        const bool listed = in != model.handlers.end();
        ASSERT_EQ(ctrl->RemoveControlHandler(&handler), listed) << *what;
        if (listed) model.handlers.erase(in);
        ASSERT_EQ(log, listed ? std::vector<std::string>{handler.Name() + ".detach"} : std::vector<std::string>{});
      }
      log.clear();
    } else if (op < 94) {
      // Covers each outcome: 0x7001 is made only by h0 or h2, 0x48963E33 by h1 or else as a
      // standard control, the next two only as standard controls, and 0x7002 by nobody.
      static const uint32 kStyles[] = {0x7001, 0x48963E33, 0x28963E2C, 0xE8963E4D, 0x7002};
      const uint32 style = kStyles[rng() % std::size(kStyles)];
      *what = "CreateControl";
      log.clear();
      std::vector<std::string> asked;
      int winner = -1;
      // Handlers are asked in list order and the asking ends at the first that makes something.
      // With h1, h0, h2 listed and style 0x7001, the log must be h1.create, h0.create, and h2 is
      // not asked.
      for (int h : model.handlers) {
        asked.push_back(handlers[size_t(h)].Name() + ".create");
        if (handlers[size_t(h)].Style() == style) {
          winner = h;
          break;
        }
      }
      // Matters only when no handler has won. The expectation does not look at whether the manager
      // is started, so standard controls must be made while it is stopped too.
      const bool standardStyle = std::count(std::begin(kStandardStyles), std::end(kStandardStyles), style) > 0;
      cIJQUnknown* out = nullptr;
      const bool made = ctrl->CreateControl(style, kIIDJQUnknown, reinterpret_cast<void**>(&out));
      ASSERT_EQ(made, winner >= 0 || standardStyle) << std::hex << style;
      ASSERT_EQ(log, asked) << std::hex << style;
      if (made) {
        ASSERT_NE(out, nullptr);
        // A handler's answer is its own plain object; a standard control is a window.
        cJQRefPtr<cIJQWin> window;
        ASSERT_EQ(out->QueryInterface(kIIDJQWin, window.AsOutVoid()), winner < 0) << std::hex << style;
        // Cleared before the release below, so that the reference returned by CreateControl is the
        // last one and the object ends there.
        window.Clear();
        out->Release();
      }
      log.clear();
    } else if (op < 96) {
      *what = "SetSetting";
      model.setting = uint32(rng());
      ctrl->SetSetting(model.setting);
    } else if (op < 98) {
      *what = model.started ? "Stop" : "Start";
      if (model.started)
        Stop();
      else
        Start();
    } else {
      // The manager goes away with its controls alive, with or without a
      // Stop; a new one takes the service's place.
      const bool stop = rng() % 2;
      *what = stop ? "stop, drop and replace the manager" : "drop and replace the manager unstopped";
      // The live controls are left alone and their recorded holds stay in force. They must keep
      // their fonts and images with the old manager gone, and must later be destroyed cleanly
      // while a different manager is registered.
      DropManager(stop);
      NewManager();
      Start();
    }
  }

  void RunLives(std::initializer_list<uint32> seeds) {
    for (uint32 seed : seeds) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      // The standard fixes the sequence of mt19937 for a given seed, and the steps reduce it with
      // plain remainders, so a failing seed and step can be run again exactly.
      std::mt19937 rng(seed);
      Start();
      CheckAnswers("Start");
      for (int step = 0; step < 400; ++step) {
        std::string what = "?";
        Step(rng, &what);
        // A failed ASSERT in a helper only returns from that helper. Without these tests the life
        // would go on with a model that no longer agrees with the manager.
        if (HasFatalFailure()) return;
        const std::string label = "step " + std::to_string(step) + " (" + what + ")";
        CheckCounts(label);
        if (HasFatalFailure()) return;
        CheckAnswers(label);
        if (HasFatalFailure()) return;
      }
      // Shutdown with controls alive: the tables let go, the controls keep theirs.
      if (model.started) Stop();
      CheckCounts("final Stop");
      CheckAnswers("final Stop");
      // The controls are destroyed after the tables have let go, so that this check sees their own
      // references being given back and nothing else.
      for (sLive& c : live) c.face->Release();
      live.clear();
      CheckCounts("controls released");
      if (HasFatalFailure()) return;
      // A restart: the colours again, the tables empty.
      Start();
      CheckAnswers("restart");
      // Leaves the manager stopped for the next seed, whose life begins with Start. The manager
      // and the model carry on from seed to seed, so a changed setting is still in force there.
      Stop();
    }
  }

  cSwapCanvas* canvas = nullptr;
  cJQWinCtrlMgr* ctrl = nullptr;
  cIJQFont* fonts[kPool] = {};
  cIJQDrawSurface* images[kPool] = {};
  cJQString* names[kPool] = {};
  std::vector<std::string> log;
  // The manager keeps pointers to these elements, so the vector must not grow or shrink once a
  // manager exists.
  std::vector<cStyleHandler> handlers;
  std::vector<sLive> live;
  sModel model;
};

}  // namespace

TEST_F(CtrlMgrModel, SeededLivesMatchTheModelInEveryAnswerAndCount) { RunLives({1u, 2u, 3u, 17u, 99u, 2024u}); }

// The same lives with the framework's object factory serving the toolkit's
// classes: the presets then make their controls through the class directory.
TEST_F(CtrlMgrModel, SeededLivesMatchTheModelWithControlsMadeByClassId) {
  JQGetModuleCOMDirector()->AddSubDirector(JQGetWinClassDirector());
  ASSERT_TRUE(framework.GetCOM()->Start());
  // Proof that the object factory can really make a button by its class id. Without it the lives
  // below could pass with the factory idle and only repeat the previous test.
  cJQRefPtr<cIJQWinBtn> byClass;
  ASSERT_TRUE(framework.GetCOM()->CreateObject(kJQWinBtnClassID, kIIDJQWinBtn, byClass.AsOutVoid()) && byClass);
  byClass.Clear();
  RunLives({5u, 6u, 7u});
}

// A control keeps drawing with the font and image it was given when the
// manager's entry is replaced, removed, or the manager stops.
TEST_F(CtrlMgrModel, ControlsKeepTheirFontAndImageThroughReplacementAndStop) {
  // From here the manager is driven directly except for this Start, so the model's tables stay
  // empty and the counts are stated by hand.
  Start();
  ctrl->SetFont(kFontDefault, fonts[0]);
  ctrl->SetFont(kFontButton, fonts[1]);
  ctrl->SetImage(kImgButton, images[2]);
  cJQString caption("OK");
  cJQRefPtr<cIJQWinBtn> button;
  // Attach takes over the reference the create call returns. Adding another would keep the button
  // alive past Clear and spoil the counts at the end.
  button.Attach(ctrl->CreatePushButton(1, &caption, nullptr, nullptr, 0));
  cJQRefPtr<cIJQWinText> text;
  text.Attach(ctrl->CreateText(2, &caption));
  ASSERT_TRUE(button && text);
  ctrl->SetFont(kFontDefault, fonts[3]);
  ctrl->SetFont(kFontButton, nullptr);
  ctrl->SetImage(kImgButton, images[4]);
  ctrl->Stop();
  cJQRefPtr<cIJQDrawSurface> held;
  ASSERT_TRUE(button->GetImage(held.AsOutParam()));
  EXPECT_EQ(held.get(), images[2]);
  held.Clear();
  // At least 2: the test's reference and one or more of the control's. The exact number a control
  // takes is left open.
  EXPECT_GE(Refs(fonts[0]), 2u);  // the text's
  EXPECT_GE(Refs(fonts[1]), 2u);  // the button's
  // Font 3 and image 4 came into the tables after both controls were made, so only the manager
  // ever held them and Stop must bring them back to 1.
  EXPECT_EQ(Refs(fonts[3]), 1u);
  EXPECT_EQ(Refs(images[4]), 1u);
  button.Clear();
  text.Clear();
  for (int i = 0; i < kPool; ++i) {
    EXPECT_EQ(Refs(fonts[i]), 1u) << i;
    EXPECT_EQ(Refs(images[i]), 1u) << i;
  }
}

// Which class id makes which class: both directories, the window-manager one
// searched first; an id nobody registered makes nothing.
TEST_F(CtrlMgrModel, ClassIdsMakeTheirClassesAndUnknownIdsNothing) {
  struct sClass {
    uint32 clsid;
    // A reference because type_info cannot be copied; the object it refers to lasts for the whole
    // program.
    const std::type_info& type;
    uint32 iid = kIIDJQUnknown;  // the drag-and-drop manager answers only its own faces
  };
  const sClass classes[] = {
      {0xC2C2EB0F, typeid(cJQWinCtrlMgr)},        {0xAC0874D8, typeid(cJQWinDragDropMgr), kIIDJQSystemService},
      {0x22C010CE, typeid(cJQWinToolTipMgr)},     {0x4386D516, typeid(cJQWinGen)},
      {0xC2AFA76E, typeid(cJQWinFlatRect)},       {0x00000592, typeid(cJQWinText)},
      {0x231A1C58, typeid(cJQWinTextEdit)},       {0x00000593, typeid(cJQWinDlg)},
      {0x00000598, typeid(cJQWinListBox)},        {0x0000059B, typeid(cJQWinCombo)},
      {0x1AA52EA4, typeid(cJQWinFileBrowser)},    {0x3AE8BAE1, typeid(cJQWinTreeView)},
      {0x86CB8B28, typeid(cJQWinPieMenu)},        {0x22ECFC47, typeid(cJQWinBtn)},
      {0x82FE68C4, typeid(cJQWinBMP)},            {0x21325208, typeid(cJQWinSlider)},
      {0x61325A2E, typeid(cJQWinScrollbar)},      {0x4B42DA5D, typeid(cJQWinScrollbar2)},
      {0x21335C5A, typeid(cJQWinLineInput)},      {0xA1336CC1, typeid(cJQWinOptGrp)},
      {0x612CE0C4, typeid(cJQWinSpinner)},        {0x4303E5B6, typeid(cJQWinOutline)},
      {0xE32F0B31, typeid(cJQWinTextTicker)},     {0x078E8055, typeid(cJQWinFolders)},
      {0xDAA6B9BF, typeid(cJQWinGrid)},           {0xE2BA00EE, typeid(cJQWin)},
      {0x2AC4516D, typeid(cJQWinIMEWatcher)},     {0x2AC45170, typeid(cJQWinIMEComposition)},
      {0x2AC45173, typeid(cJQWinIMECandidates)},  {0x42E967BE, typeid(cJQWinAccelerator)},
      {0x0414A2B1, typeid(cJQRTDService)},        {0xC414BAE9, typeid(cJQWinDebugDisplay)},
      {0x84174448, typeid(cJQWinMgrW32)},         {0x2AC4516B, typeid(cJQWinIMEManager)},
  };
  cJQWinClassDirector* director = JQGetWinClassDirector();
  ASSERT_FALSE(director->SubDirectors().empty());
  EXPECT_EQ(director->SubDirectors().front(), static_cast<cIJQCOMDirector*>(JQGetWinMgrClassDirector()));
  std::set<uint32> known;
  for (const sClass& c : classes) {
    // Remembered so that the random ids tried further down skip the registered ones.
    known.insert(c.clsid);
    cIJQUnknown* out = nullptr;
    ASSERT_TRUE(director->CreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&out)) && out)
        << std::hex << c.clsid;
    // On a polymorphic object typeid gives the exact dynamic class, so a class derived from the
    // expected one would fail as well.
    EXPECT_EQ(typeid(*out), c.type) << std::hex << c.clsid << " made " << typeid(*out).name();
    // The classes made with an argument: the text edit and the grid.
    if (c.clsid == 0x231A1C58) {
      // Compared with an editor built directly from the same argument, so whatever the constructor
      // does to its flags applies to both sides.
      auto* direct = new cJQWinTextEdit(0x11FF);
      direct->AddRef();
      EXPECT_EQ(dynamic_cast<cJQWinTextEdit*>(out)->GetFlags(), direct->GetFlags());
      direct->Release();
    }
    if (c.clsid == 0xDAA6B9BF) {
      EXPECT_EQ(dynamic_cast<cJQWinGrid*>(out)->GetStyle(), 0x19BFFu);
    }
    out->Release();
  }
  // The window-manager directory alone makes its two classes and nothing else.
  for (const sClass& c : classes) {
    cIJQUnknown* out = nullptr;
    const bool mine = c.clsid == 0x84174448 || c.clsid == 0x2AC4516B;
    EXPECT_EQ(JQGetWinMgrClassDirector()->CreateObject(c.clsid, c.iid, reinterpret_cast<void**>(&out)), mine)
        << std::hex << c.clsid;
    if (out) out->Release();
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    // Tries 0, 1 and 2 first and then random ids from a fixed seed, so that small numbers are
    // covered along with the wide range.
    const uint32 clsid = i < 3 ? uint32(i) : uint32(rng());
    if (known.count(clsid)) continue;
    cIJQUnknown* out = nullptr;
    EXPECT_FALSE(director->CreateObject(clsid, kIIDJQUnknown, reinterpret_cast<void**>(&out))) << std::hex << clsid;
    EXPECT_EQ(out, nullptr);
  }
}

// The directory's start hook: the window manager and the control manager are
// made through the object factory and registered, the creation references
// let go; without an object factory nothing is registered.
TEST(WinClassDirectorStart, RegistersTheTwoManagersWithoutKeepingTheirCreationReferences) {
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQWinClassDirector* director = JQGetWinClassDirector();
  // Having no object factory is not an error: the hook still answers true, and the two lookups
  // below must then find nothing.
  EXPECT_TRUE(director->OnStart(nullptr));
  cJQRefPtr<cIJQUnknown> none;
  EXPECT_FALSE(framework.LookupService(kServiceIdWinCtrlMgr, kIIDJQWinCtrlMgr, none.AsOutVoid()));
  EXPECT_FALSE(framework.LookupService(kServiceIdWinMgr, kIIDJQWinMgr, none.AsOutVoid()));
  // Takes the director's hooks off again, so that the failed AttachHooks further down speaks for
  // the second OnStart alone.
  framework.DetachHooks(static_cast<cIJQLifeCycleHooks*>(director));

  JQGetModuleCOMDirector()->AddSubDirector(director);
  ASSERT_TRUE(framework.GetCOM()->Start());
  EXPECT_TRUE(director->OnStart(framework.GetCOM()));
  // The hooks are attached already.
  EXPECT_FALSE(framework.AttachHooks(static_cast<cIJQLifeCycleHooks*>(director)));
  cJQRefPtr<cIJQSystemService> services[2];
  const uint32 ids[2] = {kServiceIdWinMgr, kServiceIdWinCtrlMgr};
  // The count also shows that the start hook kept nothing: a creation reference still held would
  // make it 4 instead of 3.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(framework.LookupService(ids[i], kIIDJQSystemService, services[i].AsOutVoid())) << i;
    // The framework's two entries and this lookup's reference.
    EXPECT_EQ(Refs(services[i].get()), 3u) << i;
  }
  EXPECT_EQ(typeid(*services[0].get()), typeid(cJQWinMgrW32));
  EXPECT_EQ(typeid(*services[1].get()), typeid(cJQWinCtrlMgr));
  for (auto& service : services) {
    // Unregistering must drop both of the framework's entries, which takes the count from 3 to the
    // 1 held by this lookup. Clearing the pointer then ends the service while the framework is
    // still in place.
    EXPECT_TRUE(framework.UnregisterService(service.get()));
    EXPECT_EQ(Refs(service.get()), 1u);
    service.Clear();
  }
  framework.DetachHooks(static_cast<cIJQLifeCycleHooks*>(director));
  framework.GetCOM()->Stop();
  // The framework is a local object, so the global pointer to it has to be cleared before it goes
  // out of scope, or later tests would find a dangling one.
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
}
