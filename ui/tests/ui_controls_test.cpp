// The control manager, the class directories, the simple controls' state and
// message handling, the accelerator table and the handler glue: everything
// that needs no drawing. A light framework with a started window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQValueMessageServer.h"
#include "ui/controls/JQWinAccelerator.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/KVToolListBox.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;

namespace {

// Puts a started control manager into the framework that cLightManager sets up. The base class
// comes up first and goes down last, because registering and unregistering the manager need its
// framework.
class Controls : public cLightManager {
 protected:
  void SetUp() override {
    cLightManager::SetUp();
    ctrl = new cJQWinCtrlMgr();
    // The fixture's own reference. It keeps ctrl valid after UnregisterService in TearDown, until
    // the matching Release there.
    ctrl->AddRef();
    framework.RegisterService(ctrl);
    ASSERT_TRUE(ctrl->Start());
  }
  void TearDown() override {
    ctrl->Stop();
    framework.UnregisterService(ctrl);
    ctrl->Release();
    cLightManager::TearDown();
    // Lookups of services this framework lacks started its COM object, which
    // bound the module director to it: forget that binding with the framework.
    JQResetModuleCOMDirector();
  }
  static cJQRefPtr<cIJQDrawSurface> Image(sint32 w, sint32 h) {
    cJQRefPtr<cIJQDrawSurface> s;
    // The checks in this helper are EXPECT and not ASSERT, since ASSERT returns without a value
    // and works only in functions that return void.
    cIJQUnknown* object = JQNewDrawSurface();
    EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
    EXPECT_TRUE(s->Create(w, h, kPixelFormatA8R8G8B8, 32));
    return s;
  }
  // A message as the manager hands a mouse message down.
  static cJQWinMessage Mouse(uint32 type, sint32 x, sint32 y) {
    // Each coordinate is cut to 16 bits before it becomes a message word, so -1 would travel as
    // 0xFFFF.
    return cJQWinMessage(type, JQValueWord(uint16(x)), JQValueWord(uint16(y)), 0);
  }
  cJQWinCtrlMgr* ctrl = nullptr;
};

// A counted object for the spare tables.
class cCounted : public cJQUnknown {};

// A control handler that logs its calls and can refuse to attach or make.
class cHandler : public cIJQWinCtrlHandler {
 public:
  cHandler(std::vector<std::string>* log, const char* name, bool attaches = true, uint32 style = 0)
      : mpLog(log), msName(name), mbAttaches(attaches), mnStyle(style) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinCtrlHandler && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinCtrlHandler*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool Attach() override {
    mpLog->push_back(msName + ".attach");
    return mbAttaches;
  }
  void Detach() override { mpLog->push_back(msName + ".detach"); }
  // Succeeds only for the one style given to the constructor. The handler hands out its own
  // address as the control, with no reference added, so a test can tell by comparing pointers
  // which handler answered.
  bool CreateControl(uint32 style, uint32, void** out) override {
    mpLog->push_back(msName + ".create");
    if (style != mnStyle) return false;
    *out = this;
    return true;
  }
  uint32 refs = 0;

 private:
  std::vector<std::string>* mpLog;
  std::string msName;
  bool mbAttaches;
  uint32 mnStyle;
};

}  // namespace

// Each round checks the named colours, overwrites one of them, fills the image and object tables,
// then stops and starts the manager. The second round therefore finds 192, 192, 192 again only if
// the restart undid the 1, 2, 3 stored in the first.
TEST_F(Controls, StartRegistersTheNamedColoursAndStopStartResetsTheTables) {
  struct sCase {
    uint32 id;
    uint8 r, g, b;
  } cases[] = {{0x28963F93, 192, 192, 192}, {0x68963F7D, 0, 0, 0}, {0x48963F84, 128, 128, 64},
               {0xA8963FAD, 64, 64, 64},    {0x28963FBC, 255, 255, 255}, {0x08963FB7, 0, 0, 0}};
  for (int round = 0; round < 2; ++round) {
    for (const sCase& c : cases) {
      // The values start at 1, which is no component of the expected colours, so a lookup that
      // writes nothing cannot pass for black.
      uint8 r = 1, g = 1, b = 1;
      ctrl->GetColorRGB(c.id, &r, &g, &b);
      EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b})) << std::hex << c.id << " round " << round;
    }
    ctrl->SetColor(0x28963F93, 1, 2, 3);
    cJQRefPtr<cIJQDrawSurface> image = Image(2, 2);
    ctrl->SetImage(7, image);
    ctrl->SetObject(8, new cCounted());
    EXPECT_EQ(ctrl->GetImage(7), image.get());
    ASSERT_TRUE(ctrl->Stop());
    EXPECT_EQ(ctrl->GetImage(7), nullptr);
    EXPECT_EQ(ctrl->GetObject(8), nullptr);
    ASSERT_TRUE(ctrl->Start());
  }
  uint8 r, g, b;
  // Components are cut to 8 bits: 300 - 256 = 44.
  ctrl->SetColor(5, 300, 0, 0);
  ctrl->GetColorRGB(5, &r, &g, &b);
  EXPECT_EQ(r, 44);
  // No render canvas here: conversions give 0 and black.
  EXPECT_EQ(ctrl->GetColorNative(0x28963F93), 0u);
  ctrl->SetColorNative(5, 0xFFFFFF);
  // Entry 5 held red 44 until now, so reading 0 shows that SetColorNative did overwrite it.
  ctrl->GetColorRGB(5, &r, &g, &b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ctrl->GetSetting(), 750u);
  EXPECT_EQ(JQGetWinCtrlMgr(), static_cast<cIJQWinCtrlMgr*>(ctrl));
}

TEST_F(Controls, TablesReplaceAndRemoveEntriesAndFindItems) {
  cJQRefPtr<cIJQDrawSurface> a = Image(2, 2), b = Image(3, 3);
  ctrl->SetImage(1, a);
  ctrl->SetImage(1, b);
  EXPECT_EQ(ctrl->GetImage(1), b.get());
  // Setting null removes the entry. The next read gives null and not the image that was there
  // before.
  ctrl->SetImage(1, nullptr);
  EXPECT_EQ(ctrl->GetImage(1), nullptr);
  ctrl->SetFont(2, nullptr);
  EXPECT_EQ(ctrl->GetFont(2), nullptr);

  cJQRefPtr<cCounted> x(new cCounted()), y(new cCounted());
  ctrl->SetItem(10, x);
  ctrl->SetItem(20, y);
  // The manager calls Compare for its stored items and passes the matcher itself, the item and a
  // mode. The test accepts only mode 1 and its own address, so a wrong argument shows up as an
  // item not found.
  struct cMatch : cIJQWinItemMatcher {
    cIJQUnknown* wanted;
    bool Compare(cIJQWinItemMatcher* self, cIJQUnknown* object, uint32 mode) override {
      return self == this && mode == 1 && object == wanted;
    }
  } match;
  match.wanted = y.get();
  EXPECT_EQ(ctrl->FindItemID(&match), 20u);
  // Both stored items are real objects, so a null wanted matches neither. The search then ends
  // with 0, the same answer as for a null matcher, which makes 0 unusable as the ID of a findable
  // item.
  match.wanted = nullptr;
  EXPECT_EQ(ctrl->FindItemID(&match), 0u);
  EXPECT_EQ(ctrl->FindItemID(nullptr), 0u);
}

// The handlers share one log, so the order of its entries is the order in which the manager called
// them. They are locals, and the Stop near the end makes the manager let go of them before they
// leave scope.
TEST_F(Controls, HandlersAreAskedInOrderBeforeTheBuiltInStyles) {
  std::vector<std::string> log;
  cHandler first(&log, "a", true, 0x1234), second(&log, "b", true, 0x48963E33), refusing(&log, "c", false);
  EXPECT_FALSE(ctrl->AddControlHandler(nullptr));
  EXPECT_FALSE(ctrl->AddControlHandler(&refusing));
  // A handler whose Attach fails must not be kept: the manager ends up holding no reference to it.
  EXPECT_EQ(refusing.refs, 0u);
  ASSERT_TRUE(ctrl->AddControlHandler(&first));
  ASSERT_TRUE(ctrl->AddControlHandler(&second));
  ASSERT_TRUE(ctrl->AddControlHandler(&first));  // again: detached, attached, now last
  // Adding a handler twice leaves one entry and one reference. The list now reads b, a.
  EXPECT_EQ(first.refs, 1u);
  log.clear();
  void* out = nullptr;
  // The text style: handler b replaces the built-in text.
  ASSERT_TRUE(ctrl->CreateControl(0x48963E33, kIIDJQWinText, &out));
  EXPECT_EQ(out, static_cast<void*>(static_cast<cIJQWinCtrlHandler*>(&second)));
  EXPECT_EQ(log, (std::vector<std::string>{"b.create"}));
  log.clear();
  // Here b is asked first and refuses, since 0x1234 is not its style, and the search moves on to
  // a.
  ASSERT_TRUE(ctrl->CreateControl(0x1234, kIIDJQWinText, &out));
  EXPECT_EQ(log, (std::vector<std::string>{"b.create", "a.create"}));
  // Both handlers refuse 0x99 and no built-in style has that value, so the call fails.
  EXPECT_FALSE(ctrl->CreateControl(0x99, kIIDJQWinText, &out));
  log.clear();
  ctrl->Stop();
  EXPECT_EQ(log, (std::vector<std::string>{"b.detach", "a.detach"}));  // front first (a moved last)
  EXPECT_EQ(first.refs + second.refs, 0u);
  // Stop has already emptied the handler list, so there is nothing left to remove.
  EXPECT_FALSE(ctrl->RemoveControlHandler(&first));
  // Started again so that the fixture's TearDown stops a running manager.
  ctrl->Start();
}

// The table pairs a style with the interface asked for. The text style succeeds as text but fails
// as an image window, so a known style is not enough: the control made must also offer the
// interface, and on failure the output stays null.
TEST_F(Controls, StandardControlsAndPresetsByStyle) {
  struct sCase {
    uint32 style, iid;
    bool made;
  } cases[] = {
      {0x48963E33, kIIDJQWinText, true},  {0xE8963E4D, kIIDJQWinBMP, true},  {0xE8963E4D, kIIDJQWin, true},
      {0x48963E33, kIIDJQWinBMP, false},  {0x12345678, kIIDJQWin, false},    {0x28963E2C, kIIDJQWin, true},
      {0x88963E15, kIIDJQWin, true} ,     {0x28963E36, kIIDJQWin, true},     {0x88963E39, kIIDJQWin, true},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cIJQUnknown> out;
    EXPECT_EQ(ctrl->CreateStandardControl(c.style, c.iid, out.AsOutVoid()), c.made) << std::hex << c.style;
    EXPECT_EQ(out.get() != nullptr, c.made);
  }

  cJQString caption("Hi");
  cJQRefPtr<cIJQWinText> text;
  text.Attach(ctrl->CreateText(42, &caption));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->GetWindow()->GetID(), 42u);
  EXPECT_STREQ(text->GetWindow()->GetCaption().ToChar(), "Hi");
  // Starts at 9, a value the control does not use, so the 1 read back must come from the control.
  // CreateText presets alignment 1 and a see-through background, while a bare cJQWinText starts
  // opaque with alignment 0.
  uint32 alignment = 9;
  text->GetAlignment(&alignment);
  EXPECT_EQ(alignment, 1u);
  EXPECT_FALSE(text->IsOpaque());
  EXPECT_FALSE(text->HasStyle(kWinTextWrapped));
  EXPECT_EQ(text->GetWindow()->GetParent(), nullptr);

  // Size to image: with an image the window takes its size; without, it keeps its own.
  cJQRefPtr<cIJQDrawSurface> image = Image(30, 20);
  cJQRefPtr<cIJQWinBMP> bmp;
  bmp.Attach(ctrl->CreateImageWindow(5, image, true));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->GetWindow()->GetAreaRef(), (cJQRect{0, 0, 30, 20}));
  cJQRefPtr<cIJQWinBMP> empty;
  // With no image there is no size to take, so the window keeps the empty rectangle it was created
  // with, even though sizing was asked for.
  empty.Attach(ctrl->CreateImageWindow(6, nullptr, true));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetWindow()->GetAreaRef(), (cJQRect{}));
}

// Creates objects by class ID alone, with no fixture behind it. The control manager's ID appears
// twice, under its own interface and as a system service, and the last row is an ID no class has.
TEST(ClassDirectory, FindsTheManagerInTheSubDirectoryAndEveryLandedClass) {
  cJQWinClassDirector* director = JQGetWinClassDirector();
  EXPECT_EQ(director->GetDirectorId(), 0xA41740D1u);
  EXPECT_EQ(JQGetWinMgrClassDirector()->GetDirectorId(), 0x041740BAu);
  struct sCase {
    uint32 clsid, iid;
    bool made;
  } cases[] = {
      {0x84174448, kIIDJQWinMgr, true},        {0xC2C2EB0F, kIIDJQWinCtrlMgr, true},
      {0xC2C2EB0F, kIIDJQSystemService, true}, {0xE2BA00EE, kIIDJQWin, true},
      {0x00000592, kIIDJQWinText, true},       {0xC2AFA76E, kIIDJQWinFlatRect, true},
      {0x82FE68C4, kIIDJQWinBMP, true},        {0x4303E5B6, kIIDJQWinOutline, true},
      {0x42E967BE, kIIDJQWinAccelerator, true}, {0x22ECFC47, kIIDJQWin, true},
      {0x22C010CE, 0x22C010CD, true},          {0x4386D516, 0x5386D516, true},
      {0x00000593, 0x0000057C, true},
      {0xDEADBEEF, kIIDJQUnknown, false},
  };
  // A bare framework is made the global one for the length of the loop. It is a local, so the
  // global pointer and the module director's binding must both be cleared before the function
  // returns, or later tests would reach a dead object.
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  for (const sCase& c : cases) {
    // Declared inside the loop so that each object is released while the framework is still set.
    cJQRefPtr<cIJQUnknown> out;
    EXPECT_EQ(director->CreateObject(c.clsid, c.iid, out.AsOutVoid()), c.made) << std::hex << c.clsid;
    EXPECT_EQ(out.get() != nullptr, c.made);
  }
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
}

// Follows one mouse press through four states: no notify and no parent, notify without a parent,
// both, and a parent without notify. Only with both does the press arrive. Keys take another path,
// to the owner.
TEST_F(Controls, TextForwardsMouseOnlyWithNotifyAndKeysToItsOwner) {
  cJQRefPtr<cLogWin> parent = Win(1, {0, 0, 100, 100}, main);
  cJQRefPtr<cJQWinText> text(new cJQWinText());
  text->SetArea(10, 20, 60, 40);
  cJQRefPtr<cIJQWinText> face;
  ASSERT_TRUE(text->QueryInterface(kIIDJQWinText, face.AsOutVoid()));
  cJQRefPtr<cIJQWin> back;
  ASSERT_TRUE(face->QueryInterface(kIIDJQWin, back.AsOutVoid()));
  // Going from the text interface back to the window interface must give the same object address
  // the test started with.
  EXPECT_EQ(back.get(), static_cast<cIJQWin*>(text.get()));
  EXPECT_FALSE(text->GetFlag(winflag_acceptfocus));

  cJQWinMessage m = Mouse(kWinMsgMouseDownL, 5, 6);
  EXPECT_FALSE(text->ProcessMessage(&m));  // no notify, no parent
  text->SetStyle(kWinTextNotify, true);
  EXPECT_FALSE(text->ProcessMessage(&m));  // notify, still no parent
  ASSERT_TRUE(parent->AddChild(text));
  parent->takes = {kWinMsgMouseDownL};
  // The message is built anew before each pass, so nothing an earlier pass did to it can affect
  // the result.
  m = Mouse(kWinMsgMouseDownL, 5, 6);
  EXPECT_TRUE(text->ProcessMessage(&m));
  ASSERT_EQ(parent->Of(kWinMsgMouseDownL).size(), 1u);
  // The parent receives the point in its own coordinates. The text sits at 10, 20, so 5, 6 inside
  // it becomes 15, 26.
  EXPECT_EQ(JQWinMsgX(parent->got.back()), 15);
  EXPECT_EQ(JQWinMsgY(parent->got.back()), 26);
  text->SetStyle(kWinTextNotify, false);
  m = Mouse(kWinMsgMouseDownL, 5, 6);
  EXPECT_FALSE(text->ProcessMessage(&m));

  cJQRefPtr<cLogWin> owner = Win(2);
  owner->takes = {kWinMsgKeyDown};
  // Notify was switched off above, so the key's arrival shows that the owner path does not depend
  // on that style. The key code and modifiers come through unchanged.
  text->SetOwner(owner);
  cJQWinMessage key(kWinMsgKeyDown, 0x41, 0x2, 0);
  EXPECT_TRUE(text->ProcessMessage(&key));
  ASSERT_EQ(owner->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(owner->got.back().p1, 0x41u);
  EXPECT_EQ(owner->got.back().p2, 0x2u);
}

TEST_F(Controls, TextStylesAlignmentAndColours) {
  cJQRefPtr<cJQWinText> text(new cJQWinText());
  EXPECT_TRUE(text->IsOpaque());
  // Opacity is tied to two window flags that move together: see-through sets both the transparency
  // and the erase flag, and opaque clears both.
  EXPECT_TRUE(text->SetOpaque(false));
  EXPECT_TRUE(text->GetFlag(winflag_pbufftrans));
  EXPECT_TRUE(text->GetFlag(winflag_pbufferase));
  text->SetOpaque(true);
  EXPECT_FALSE(text->GetFlag(winflag_pbufftrans));
  EXPECT_FALSE(text->GetFlag(winflag_pbufferase));

  text->SetArea(0, 0, 50, 20);
  text->SetCaption(cJQString("x"));
  const cJQRect before = text->GetTextRect();
  // An unknown alignment is refused and nothing changes: the text rectangle and the stored
  // alignment, 0, stay as they were. The rectangle is the 50 by 20 window less 2 pixels on each
  // side, hence 2, 2, 48, 18.
  EXPECT_FALSE(text->SetAlignment(9));
  EXPECT_EQ(text->GetTextRect(), before);
  uint32 alignment = 0;
  text->GetAlignment(&alignment);
  EXPECT_EQ(alignment, 0u);
  EXPECT_EQ(before, (cJQRect{2, 2, 48, 18}));

  uint32 colour = 0;
  EXPECT_FALSE(text->GetColor(0, &colour));  // unset
  // A colour index outside the accepted ones is refused on writing as on reading. Index 0 is valid
  // but reads as failure until a colour has been stored in it.
  EXPECT_FALSE(text->SetColor(2, 0xFF112233));
  EXPECT_TRUE(text->SetColor(0, 0xFF112233));
  EXPECT_TRUE(text->GetColor(0, &colour));
  EXPECT_EQ(colour, 0xFF112233u);
  EXPECT_FALSE(text->GetColor(5, &colour));
  EXPECT_FALSE(text->ResetColor(0));  // no font
  uint32 id = 1;
  // As with the colours, the getter fails until an ID is set, so a caller must check the result
  // before using the value.
  EXPECT_FALSE(text->GetFontID(&id));
  text->SetFontID(0x1234);
  EXPECT_TRUE(text->GetFontID(&id));
  EXPECT_EQ(id, 0x1234u);
  // Without a font the measure is one pixel: AutoFit gives that plus the gutters.
  text->AutoFit(false, false);
  // A gutter of 2 on each side of the single pixel: 2 + 1 + 2 = 5.
  EXPECT_EQ(text->GetWidth(), 5);
  EXPECT_EQ(text->GetHeight(), 5);
}

TEST_F(Controls, FlatRectStylesFitModesAndClicks) {
  cJQRefPtr<cJQWinFlatRect> rect(new cJQWinFlatRect());
  // Edges 0 and 1 share one colour and edges 2 and 3 the other. Style 0x20 swaps the light and
  // dark pairs of 0x10, and 0x30, with both bits set, behaves like 0x10.
  struct sCase {
    uint8 style;
    uint32 leftTop, rightBottom;
  } cases[] = {{0x10, 0xFFC0C0C0, 0xFF404040}, {0x20, 0xFF404040, 0xFFC0C0C0}, {0x30, 0xFFC0C0C0, 0xFF404040}};
  for (const sCase& c : cases) {
    rect->SetStyle(c.style);
    // The low four bits were passed as 0 and read back as all set: 0x10 returns as 0x1F.
    EXPECT_EQ(rect->GetStyle(), c.style | 0x0F);
    EXPECT_EQ(rect->EdgeColor(0), c.leftTop);
    EXPECT_EQ(rect->EdgeColor(1), c.leftTop);
    EXPECT_EQ(rect->EdgeColor(2), c.rightBottom);
    EXPECT_EQ(rect->EdgeColor(3), c.rightBottom);
  }
  // Edge indices run from 0 to 3. Writing edge 4 must be harmless, and reading it must fail before
  // the null outputs are touched.
  rect->SetEdgeColor(4, 1, 2, 3);
  EXPECT_FALSE(rect->GetEdgeColor(4, nullptr, nullptr, nullptr));

  // Each row starts from the area 10, 10, 20, 20. Mode 3 takes only the right edge of the given
  // rectangle, mode 4 only the bottom, mode 5 left and right; modes 0 and 6 change nothing and
  // mode 7 is refused. An edge never crosses its opposite: in mode 4 a bottom of 5 lies above the
  // top, 10, and is held at 10, and in mode 5 a right of 8 is held at the left, 15.
  struct sFit {
    uint8 mode;
    cJQRect given, result;
    bool ok;
  } fits[] = {
      {0, {0, 0, 5, 5}, {10, 10, 20, 20}, true},  {3, {0, 0, 30, 5}, {10, 10, 30, 20}, true},
      {4, {0, 0, 30, 40}, {10, 10, 20, 40}, true}, {4, {0, 0, 30, 5}, {10, 10, 20, 10}, true},
      {5, {2, 0, 8, 0}, {2, 10, 8, 20}, true},     {5, {15, 0, 8, 0}, {15, 10, 15, 20}, true},
      {6, {0, 0, 1, 1}, {10, 10, 20, 20}, true},   {7, {0, 0, 1, 1}, {10, 10, 20, 20}, false},
  };
  for (const sFit& f : fits) {
    // Set again for every row, as the row before may have moved the edges.
    rect->SetArea(10, 10, 20, 20);
    rect->SetFitMode(f.mode);
    EXPECT_EQ(rect->FitToRect(f.given), f.ok) << int(f.mode);
    EXPECT_EQ(rect->GetAreaRef(), f.result) << int(f.mode);
  }

  cJQRefPtr<cLogWin> parent = Win(1, {0, 0, 100, 100}, main);
  rect->SetArea(10, 20, 60, 40);
  ASSERT_TRUE(parent->AddChild(rect));
  parent->takes = {kWinMsgMouseUpR};
  cJQWinMessage m = Mouse(kWinMsgMouseUpR, 3, 4);
  EXPECT_TRUE(rect->ProcessMessage(&m));
  ASSERT_EQ(parent->got.size(), 1u);
  // The click reaches the parent without any notify style being switched on, shifted by the
  // rectangle's position: 3 + 10 = 13 and 4 + 20 = 24.
  EXPECT_EQ(JQWinMsgX(parent->got[0]), 13);
  EXPECT_EQ(JQWinMsgY(parent->got[0]), 24);
}

TEST_F(Controls, OutlinePointsScanLinesAndMessages) {
  cJQRefPtr<cJQWinOutline> outline(new cJQWinOutline());
  outline->SetArea(0, 0, 30, 20);
  uint8 r, g, b;
  outline->GetColor(1, &r, &g, &b);
  EXPECT_EQ(r, 64);  // the dark edge
  outline->GetColor(2, &r, &g, &b);
  EXPECT_EQ(r, 192);  // the light edge
  // Index 3 is past the last colour. The loop checks that the write was dropped and did not land
  // in one of the three real slots.
  outline->SetColor(3, 9, 9, 9);
  for (uint32 which : {0u, 1u, 2u}) {
    outline->GetColor(which, &r, &g, &b);
    EXPECT_NE(r, 9);
  }

  // Without points of its own the outline reports the corners of its area, from the top left down
  // the left side and round to the top right.
  EXPECT_EQ(outline->GetPointCount(), 4);
  cJQWinPoint corners[4];
  outline->GetPoints(corners);
  EXPECT_EQ(std::vector<cJQWinPoint>(corners, corners + 4),
            (std::vector<cJQWinPoint>{{0, 0}, {0, 20}, {30, 20}, {30, 0}}));
  // No points: the rectangle stays.
  EXPECT_TRUE(outline->SetPoints(0, corners, false, false));
  EXPECT_TRUE(outline->SetPoints(3, nullptr, false, false));
  EXPECT_EQ(outline->GetPointCount(), 4);
  EXPECT_FALSE(outline->GetStyle() & kOutlinePolygon);

  const cJQWinPoint triangle[] = {{10, 5}, {0, 0}, {20, 0}};
  ASSERT_TRUE(outline->SetPoints(3, triangle, false, false));
  // The stored points are rotated to start at the topmost left one, 0, 0, while the order around
  // the shape stays as given: 10, 5 now comes last.
  EXPECT_EQ(outline->Points(), (std::vector<cJQWinPoint>{{0, 0}, {20, 0}, {10, 5}}));
  cJQRect bounds;
  outline->GetBounds(&bounds);
  EXPECT_EQ(bounds, (cJQRect{0, 0, 20, 5}));
  EXPECT_EQ(outline->GetPointCount(), 3);
  // The top edge is a local top: its left end counts once; the sides cross each row.
  EXPECT_EQ(outline->Crossings(0), (std::vector<sint32>{0, 20}));
  // The left side runs from 0, 0 to 10, 5, so at row 2 it is at 2 * 10 / 5 = 4. The right side
  // mirrors it at 20 - 4 = 16.
  EXPECT_EQ(outline->Crossings(2), (std::vector<sint32>{4, 16}));
  EXPECT_EQ(outline->Crossings(5), (std::vector<sint32>{10}));  // the bottom vertex counts once, with its outgoing edge
  // Far outside the window: crossings without overflow.
  const cJQWinPoint huge[] = {{-2000000000, 0}, {2000000000, 0}, {0, 19}};
  ASSERT_TRUE(outline->SetPoints(3, huge, false, false));
  ASSERT_EQ(outline->Crossings(10).size(), 2u);
  EXPECT_LT(outline->Crossings(10)[0], -900000000);
  EXPECT_GT(outline->Crossings(10)[1], 900000000);
  // An edge from far above: the rows it crosses stay near its lower end.
  const cJQWinPoint tall[] = {{0, INT_MIN + 5}, {20, 19}, {0, 19}};
  ASSERT_TRUE(outline->SetPoints(3, tall, false, false));
  EXPECT_EQ(outline->Crossings(10), (std::vector<sint32>{0, 19}));
  // Resize to the points, exact or keeping a larger size.
  const cJQWinPoint small[] = {{0, 0}, {8, 0}, {4, 6}};
  // The first flag asks for resizing and the second makes it exact. The points span 8 by 6,
  // smaller than the current 30 by 20, so without the second flag the area stays, and with it the
  // area shrinks.
  outline->SetPoints(3, small, true, false);
  EXPECT_EQ(outline->GetAreaRef(), (cJQRect{0, 0, 30, 20}));
  outline->SetPoints(3, small, true, true);
  EXPECT_EQ(outline->GetAreaRef(), (cJQRect{0, 0, 8, 6}));

  // Messages go to the parent, the outline's hooks never see them.
  cJQWinMessage m = Mouse(kWinMsgMouseDownL, 1, 1);
  // With no parent there is nobody to forward to, so the message counts as not handled.
  EXPECT_FALSE(outline->ProcessMessage(&m));
  cJQRefPtr<cLogWin> parent = Win(1, {0, 0, 100, 100}, main);
  outline->SetArea(5, 7, 30, 30);
  ASSERT_TRUE(parent->AddChild(outline));
  parent->takes = {kWinMsgMouseDownL};
  m = Mouse(kWinMsgMouseDownL, 1, 2);
  EXPECT_TRUE(outline->ProcessMessage(&m));
  // Shifted by the outline's position in the parent: 1 + 5 = 6 and 2 + 7 = 9.
  EXPECT_EQ(JQWinMsgX(parent->got.back()), 6);
  EXPECT_EQ(JQWinMsgY(parent->got.back()), 9);
}

// The image window has two receivers. The parent gets the raw mouse message in its own
// coordinates, and only with notify on; the owner gets the control's own message. Giving each a
// window that logs lets the test tell the two paths apart.
TEST_F(Controls, ImageWindowSourceRectStylesAndOwnerMessages) {
  cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
  bmp->SetArea(10, 10, 110, 110);
  cJQRefPtr<cIJQDrawSurface> image = Image(64, 32);
  ASSERT_TRUE(bmp->SetImage(image));
  cJQRect source;
  bmp->GetSourceRect(&source);
  // Setting an image makes the source rectangle the whole image, 64 by 32, whatever the size of
  // the window, here 100 by 100.
  EXPECT_EQ(source, (cJQRect{0, 0, 64, 32}));
  // A source rectangle beyond the image is clipped to it on all four sides.
  bmp->SetSourceRect({-5, -5, 500, 500});
  bmp->GetSourceRect(&source);
  EXPECT_EQ(source, (cJQRect{0, 0, 64, 32}));
  cJQRefPtr<cIJQDrawSurface> asked;
  EXPECT_TRUE(bmp->QueryImage(kIIDJQDrawSurface, asked.AsOutVoid()));

  cJQRefPtr<cLogWin> parent = Win(1, {0, 0, 200, 200}, main);
  cJQRefPtr<cLogWin> owner = Win(2);
  ASSERT_TRUE(parent->AddChild(bmp));
  bmp->SetOwner(owner);
  bmp->SetID(77);
  parent->takes = {kWinMsgMouseDownR};
  owner->takes = {kMsgBMPMouseDown};
  cJQWinMessage m = Mouse(kWinMsgMouseDownR, 4, 5);
  EXPECT_FALSE(bmp->ProcessMessage(&m));  // no notify
  EXPECT_TRUE(parent->got.empty());
  bmp->SetStyle(kWinBMPNotify, true);
  m = Mouse(kWinMsgMouseDownR, 4, 5);
  EXPECT_TRUE(bmp->ProcessMessage(&m));
  ASSERT_EQ(parent->got.size(), 1u);
  // The window stands at 10, 10 in the parent, so 4, 5 arrives as 14, 15.
  EXPECT_EQ(JQWinMsgX(parent->got[0]), 14);
  EXPECT_EQ(JQWinMsgY(parent->got[0]), 15);
  // A left press goes to the owner as the image window's message, then on to the parent.
  m = Mouse(kWinMsgMouseDownL, 4, 5);
  bmp->ProcessMessage(&m);
  ASSERT_EQ(owner->Of(kMsgBMPMouseDown).size(), 1u);
  const cJQWinMessage sent = owner->Of(kMsgBMPMouseDown)[0];
  // The owner's message keeps the point relative to the image window, unlike the parent's, and
  // carries the window's ID in the third word so that an owner of several can tell them apart.
  EXPECT_EQ(sent.p1, 4u);
  EXPECT_EQ(sent.p2, 5u);
  EXPECT_EQ(sent.p3, 77u);
  EXPECT_EQ(parent->Of(kWinMsgMouseDownL).size(), 1u);

  bmp->SetStyle(kWinBMPMouseTransparent, true);
  // The point lies inside the window, which covers 10 to 110 both ways. The miss is therefore due
  // to the style alone, and clearing the style brings the hit back.
  EXPECT_FALSE(bmp->HitTestScreen(20, 20));
  bmp->SetStyle(kWinBMPMouseTransparent, false);
  EXPECT_TRUE(bmp->HitTestScreen(20, 20));
}

TEST(Accelerator, KeyWordsLookupsAndWords) {
  cJQRefPtr<cJQWinAccelerator> table(new cJQWinAccelerator());
  const uint32 ctrlS = 0x53 | 0x2 << 16;
  // The button bit 0x10 is dropped from the modifiers, so Ctrl+S with a mouse button held gives
  // the same key word as plain Ctrl+S.
  EXPECT_EQ(JQWinAccelKeyWord(0x53, 0x2 | 0x10, true), ctrlS);
  ASSERT_TRUE(table->AddBindingWord(ctrlS, 100));
  // Adding a key word that is already bound reports success but changes nothing. A caller cannot
  // tell from the result whether its binding took effect.
  ASSERT_TRUE(table->AddBindingWord(ctrlS, 200));  // the first stays
  // Key 17 is Ctrl itself. The table accepts the binding, but the lookup below never yields it.
  ASSERT_TRUE(table->AddBindingWord(17, 300));
  ASSERT_TRUE(table->AddBindingWord(0x41 | kJQWinAccelKeyUp, 100));
  ASSERT_TRUE(table->AddBindingWord(0x42, 100));
  struct sCase {
    uint32 key, modifiers;
    bool down, found;
    uint32 word;
  } cases[] = {
      {0x53, 0x2, true, true, 100}, {0x53, 0x2, false, false, 0}, {0x53, 0x12, true, true, 100},
      {0x53, 0x0, true, false, 0},  {17, 0, true, false, 0},      {0x53, 0xFFFFFFFF, true, false, 0},
      {0x41, 0, false, true, 100},  {0x41, 0, true, false, 0},
  };
  for (const sCase& c : cases) {
    // Starts at 0, so the expected 0 in the rows without a match also checks that a failed lookup
    // leaves the output alone.
    uint32 word = 0;
    EXPECT_EQ(table->LookupWord(c.key, c.modifiers, c.down, &word), c.found) << std::hex << c.key << " " << c.modifiers;
    EXPECT_EQ(word, c.word);
  }
  // The two flags choose what must agree besides the key code: first the modifiers, then press or
  // release. Plain S matches the Ctrl+S binding only while modifiers are ignored, and a press of
  // 0x41 matches its release binding only while the direction is ignored.
  EXPECT_TRUE(table->IsKeyBound(0x53, false, false));
  EXPECT_FALSE(table->IsKeyBound(0x53, true, false));
  EXPECT_TRUE(table->IsKeyBound(0x41, false, false));
  EXPECT_FALSE(table->IsKeyBound(0x41, false, true));

  uint32 keys[1] = {0}, count = 1;
  // The result is the full number of bindings for the word, three, while count goes in as the room
  // in the array and comes out as the number stored. A caller can thus learn how large an array it
  // needs.
  EXPECT_EQ(table->GetKeysForWord(100, keys, &count), 3u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(keys[0], 0x42u);  // key order

  // The message type decides the direction, so a key-up message finds the release binding of 0x41.
  // A message that is no key message yields nothing, although its first word holds the same key
  // code.
  cJQWinMessage up(kWinMsgKeyUp, 0x41, 0, 0), other(kWinMsgCommand, 0x41, 0, 0);
  uint32 word = 0;
  EXPECT_TRUE(table->LookupKeyMessageWord(&up, &word));
  EXPECT_EQ(word, 100u);
  EXPECT_FALSE(table->LookupKeyMessageWord(&other, &word));
  // The first call removes the only binding of this key word, so the second finds nothing.
  EXPECT_TRUE(table->RemoveBinding(0x42));
  EXPECT_FALSE(table->RemoveBinding(0x42));
}

TEST_F(Controls, AcceleratorSendsThroughTheValueMessageServer) {
  cJQValueMessageServer* server = new cJQValueMessageServer();
  server->AddRef();
  framework.RegisterService(server);
  server->Start();
  // Lives on the stack, so its counting is a stub: AddRef and Release always answer 1 and never
  // delete. It must be taken off the server before it leaves scope.
  struct cListener : cIJQValueMessageListener {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    bool DoMessage(cJQValueMessage* m) override { return got.push_back(*m), true; }
    std::vector<cJQValueMessage> got;
  } listener;
  server->AddListener(&listener, 0x777);
  {
    cJQRefPtr<cJQWinAccelerator> table(new cJQWinAccelerator());
    ASSERT_TRUE(table->Init());
    // The message's first value, 0x777, is the type the listener was added for, and that is how
    // the server finds it.
    table->AddBinding(0x53 | 0x2 << 16, cJQValueMessage(0x777, 1, 2, 3));
    cJQRefPtr<cLogWin> win = Win(1, {0, 0, 10, 10}, main);
    win->SetAccelerator(table);
    cJQWinMessage key(kWinMsgKeyDown, 0x53, 0x2, 0);
    EXPECT_TRUE(win->ProcessMessage(&key));
    ASSERT_EQ(listener.got.size(), 1u);
    EXPECT_EQ(listener.got[0].mnWord3, 3u);
    // The main window still holds win after this block, so the table is taken off it here and goes
    // away before the server is stopped and released.
    win->SetAccelerator(nullptr);
  }
  server->RemoveListener(&listener, 0x777);
  server->Stop();
  framework.UnregisterService(server);
  server->Release();
}

namespace {

// The accelerator table's rules written out plainly, apart from the table:
// bindings in the order they were added (the first binding of a key word
// stays), the key word an event makes, and the lookups over it.
struct sAccelReference {
  std::vector<std::pair<uint32, cJQValueMessage>> bindings;

  // Key code in the low 16 bits, the modifiers without the mouse-button bits
  // (0x10, 0x20, 0x40) in bits 16-27, bit 28 for a release.
  static uint32 Word(uint32 key, uint32 modifiers, bool down) {
    // Modifiers 0x12 become 0x12 & 0xFFF & ~0x70 = 0x2, so a press of key 0x53 with them gives
    // 0x20053. A release of 0x41 without modifiers gives 0x10000041.
    const uint32 kept = modifiers & 0xFFF & ~uint32(kWinModButtonL | kWinModButtonR | kWinModButtonM);
    return key % 0x10000 + kept * 0x10000 + (down ? 0 : 0x10000000);
  }
  // The result points into the vector, so it holds only until the next Add or Remove. The tests
  // use it within the step that fetched it.
  const cJQValueMessage* Find(uint32 word) const {
    for (const auto& b : bindings)
      if (b.first == word) return &b.second;
    return nullptr;
  }
  void Add(uint32 word, const cJQValueMessage& m) {
    if (!Find(word)) bindings.push_back({word, m});
  }
  bool Remove(uint32 word) {
    // Add never stores a word twice, so erasing the first match removes the binding completely.
    // Returning at once also avoids using the iterator that erase made invalid.
    for (auto it = bindings.begin(); it != bindings.end(); ++it)
      if (it->first == word) return bindings.erase(it), true;
    return false;
  }
  bool Bound(uint32 word, bool compareModifiers, bool compareUpDown) const {
    for (const auto& b : bindings) {
      // The exclusive or leaves just the bits in which the two words differ, and each mask then
      // forgives one kind of difference. The modifier mask covers only Shift, Ctrl and Alt:
      // 0x80053 and 0x53 still count as different, even with modifiers ignored.
      uint32 x = b.first ^ word;
      if (!compareModifiers) x &= ~0x70000u;
      if (!compareUpDown) x &= ~0x10000000u;
      if (x == 0) return true;
    }
    return false;
  }
  // The message an event yields, or none: never for Shift, Ctrl or Alt
  // themselves, never for the modifiers -1.
  const cJQValueMessage* Lookup(uint32 key, uint32 modifiers, bool down) const {
    if (key == 16 || key == 17 || key == 18 || modifiers == 0xFFFFFFFF) return nullptr;
    return Find(Word(key, modifiers, down));
  }
  // The key words bound to a first word, ascending.
  std::vector<uint32> KeysFor(uint32 word) const {
    std::vector<uint32> keys;
    for (const auto& b : bindings)
      if (b.second.mnType == word) keys.push_back(b.first);
    // Bindings are kept in the order they were added, while the table reports keys in ascending
    // order, so they are sorted before the two are compared.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

// A value-message listener that records what reaches it.
struct cAccelListener : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override { return got.push_back(*m), true; }
  std::vector<cJQValueMessage> got;
};

}  // namespace

// Seeded tables (every modifier combination, letters, digits, function keys,
// the modifier keys themselves, releases, duplicates and conflicting entries,
// entries that differ only in modifiers, empty and full tables) against the
// reference; random key events go through a window whose handler takes some
// of them, and each must yield exactly the bound message, once, or nothing.
TEST_F(Controls, AcceleratorMatchesTheReferenceOverSeededTablesAndKeyEvents) {
  cJQValueMessageServer* server = new cJQValueMessageServer();
  server->AddRef();
  framework.RegisterService(server);
  server->Start();
  cAccelListener listener;
  constexpr uint32 kWords = 6, kFirstWord = 0x7A0;
  for (uint32 w = 0; w < kWords; ++w) server->AddListener(&listener, kFirstWord + w);

  // 'S' and 0x53 are the same key, which is therefore drawn twice as often as the others. 16, 17
  // and 18 are Shift, Ctrl and Alt, which may be bound but must never fire.
  const uint32 keyPool[] = {'A', 'S', 'Z', '0', '9', 16, 17, 18, 27, 13, 32, 46, 112, 123, 186, 0x53, 1, 255};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A generator per seed makes every table and event sequence repeatable, so a failure can be
    // run again from the seed in the trace.
    std::mt19937 rng(seed);
    // n must not be 0, which is why each draw from words is guarded by a check that the list is
    // not empty.
    auto rand = [&](uint32 n) { return uint32(rng() % n); };
    auto randomKey = [&] { return keyPool[rand(std::size(keyPool))]; };
    // Shift, Ctrl and Alt in every combination, now and then a button bit or
    // a modifier bit the table does not name.
    auto randomModifiers = [&] {
      uint32 m = rand(8);
      // Adds one of 0x10, 0x20 or 0x40, which a key word must ignore. The 0x8 below is kept in the
      // word and has to make a difference.
      if (rand(4) == 0) m |= 0x10u << rand(3);
      if (rand(16) == 0) m |= 0x8;
      return m;
    };
    cJQRefPtr<cJQWinAccelerator> table(new cJQWinAccelerator());
    ASSERT_TRUE(table->Init());
    sAccelReference ref;
    std::vector<uint32> words;
    auto addRandom = [&] {
      uint32 word;
      if (!words.empty() && rand(3) == 0) {
        word = words[rand(uint32(words.size()))];  // a duplicate: the first message stays
        if (rand(2)) word ^= 0x10000u << rand(3);  // or one that differs only in a modifier
      } else {
        word = sAccelReference::Word(randomKey(), randomModifiers(), rand(4) != 0);
      }
      words.push_back(word);
      // Built once and handed to both sides. The order in which the arguments draw their random
      // numbers is not fixed by the language, so building the message twice could give the table
      // and the reference different ones.
      const cJQValueMessage m(kFirstWord + rand(kWords), rng(), rng(), seed);
      ASSERT_TRUE(table->AddBinding(word, m));
      ref.Add(word, m);
    };
    // Seeds 10, 20, 30 and 40 start with an empty table, seeds 1, 11, 21 and 31 with 400
    // additions, and the others with 0 to 23.
    const uint32 size = seed % 10 == 0 ? 0 : seed % 10 == 1 ? 400 : rand(24);
    for (uint32 i = 0; i < size; ++i) addRandom();

    cJQRefPtr<cLogWin> win = Win(seed, {0, 0, 10, 10}, main);
    win->SetAccelerator(table);
    for (int step = 0; step < 300; ++step) {
      // One step in ten adds, one removes, one queries the table directly, and the rest are key
      // events. A removal drawn while no word has been added yet falls through to a key event.
      const uint32 op = rand(10);
      if (op == 0) {
        addRandom();
        continue;
      }
      if (op == 1 && !words.empty()) {
        // Removed words stay in the list, so this also tries to remove bindings that are already
        // gone, and both sides must then report failure.
        const uint32 word = words[rand(uint32(words.size()))];
        EXPECT_EQ(table->RemoveBinding(word), ref.Remove(word)) << std::hex << word;
        continue;
      }
      if (op == 2) {
        const uint32 word = rand(2) && !words.empty() ? words[rand(uint32(words.size()))]
                                                        : sAccelReference::Word(randomKey(), rand(8), rand(2));
        const bool mods = rand(2), upDown = rand(2);
        EXPECT_EQ(table->IsKeyBound(word, mods, upDown), ref.Bound(word, mods, upDown))
            << std::hex << word << " " << mods << upDown;
        const uint32 first = kFirstWord + rand(kWords);
        const std::vector<uint32> keys = ref.KeysFor(first);
        // The array has four slots but the room offered is 0 to 3, so at least one marker always
        // lies beyond it to reveal a write past the room.
        std::vector<uint32> out(4, 0xDEADBEEF);
        const uint32 roomIn = rand(4);
        uint32 room = roomIn;
        EXPECT_EQ(table->GetKeysForWord(first, out.data(), &room), uint32(keys.size()));
        ASSERT_EQ(room, std::min<uint32>(uint32(keys.size()), roomIn));
        for (uint32 k = 0; k < room; ++k) EXPECT_EQ(out[k], keys[k]);
        for (size_t k = room; k < out.size(); ++k) EXPECT_EQ(out[k], 0xDEADBEEF) << "stored past the room";
        continue;
      }
      // A key event: a press, a release or a repeat of a bound or random key.
      uint32 key = randomKey(), modifiers = randomModifiers();
      bool down = rand(2);
      // Half of the events replay a listed word, taken apart into key, modifiers and direction,
      // because purely random keys would seldom hit a binding. The added button bit must not
      // change the outcome.
      if (!words.empty() && rand(2)) {
        const uint32 word = words[rand(uint32(words.size()))];
        key = word & 0xFFFF;
        modifiers = (word >> 16) & 0xFFF;
        down = !(word & 0x10000000);
        if (rand(4) == 0) modifiers |= 0x10u << rand(3);
      }
      if (rand(20) == 0) modifiers = 0xFFFFFFFF;
      const bool handlerTakes = rand(5) == 0;
      const uint32 type = down ? kWinMsgKeyDown : kWinMsgKeyUp;
      // Taken types pile up until a step without a taking handler clears them. That does not
      // disturb the check, which only needs the type of the current event to be present or absent.
      if (handlerTakes) win->takes.insert(type);
      else win->takes.clear();
      const cJQValueMessage* expected = ref.Lookup(key, modifiers, down);
      cJQValueMessage looked(0xFFFF, 1, 1, 1);
      const bool found = table->Lookup(key, modifiers, down, &looked);
      EXPECT_EQ(found, expected != nullptr) << std::hex << key << " " << modifiers << " " << down;
      if (expected && found) {
        EXPECT_EQ(looked, *expected);
      }
      listener.got.clear();
      const int repeats = down && rand(4) == 0 ? 3 : 1;
      for (int r = 0; r < repeats; ++r) {
        // The cast sign-extends the modifiers, so 0xFFFFFFFF is passed as -1 in 64 bits and the
        // smaller values stay as they are.
        cJQWinMessage m(type, key, JQValueWord(sint64(sint32(modifiers))), 0);
        EXPECT_EQ(win->ProcessMessage(&m), handlerTakes || expected) << std::hex << key << " " << modifiers;
      }
      // The window's handler comes before the table: if it takes the key, the message counts as
      // handled but no binding fires. Otherwise each repeat fires the binding once more.
      const size_t delivered = handlerTakes || !expected ? 0 : size_t(repeats);
      ASSERT_EQ(listener.got.size(), delivered) << std::hex << key << " " << modifiers << " " << down
                                                << (handlerTakes ? " (handler takes it)" : "");
      for (const cJQValueMessage& got : listener.got) EXPECT_EQ(got, *expected);
    }
    win->takes.clear();
    win->SetAccelerator(nullptr);
    // Each seed adds its own window to the main window, so it is taken out again before the next
    // seed.
    main->RemoveChild(win);
  }
  for (uint32 w = 0; w < kWords; ++w) server->RemoveListener(&listener, kFirstWord + w);
  server->Stop();
  framework.UnregisterService(server);
  server->Release();
}

namespace {

// Brings up the device stack for tests that push window messages, where the Controls tests call
// ProcessMessage themselves.
class AcceleratorInput : public testing::Test, protected cUIDeviceStack {
 protected:
  // No key is left down by an earlier test: the modifiers start released.
  void SetUp() override {
    StartUI(96, 64);
    ReleaseHeldInput();
  }
  void TearDown() override { StopUI(); }
};

}  // namespace

// Real key input through the headless output window: Shift, Ctrl and Alt
// pressed and released as keys (Alt's keys come as system keys), presses,
// repeats, releases and typed characters, and the focus moved between two
// windows and the main window while keys are held. Each window has a table
// of its own; a key yields the message of the focus window's table alone, as
// the reference says, and the modifier keys and characters yield nothing.
TEST_F(AcceleratorInput, KeysFromTheOutputWindowReachTheFocusWindowsTable) {
  cAccelListener listener;
  constexpr uint32 kWords = 4, kFirstWord = 0x7B0;
  for (uint32 w = 0; w < kWords; ++w) valueServer->AddListener(&listener, kFirstWord + w);
  cIJQWin* mainWin = mgr->GetMainWindow();
  ASSERT_NE(mainWin, nullptr);
  cJQRefPtr<cLogWin> a(new cLogWin(1, {0, 0, 40, 30})), b(new cLogWin(2, {40, 0, 80, 30}));
  ASSERT_TRUE(mainWin->AddChild(a));
  ASSERT_TRUE(mainWin->AddChild(b));
  // One index serves windows, tables and refs alike: 0 is the main window, 1 is a and 2 is b.
  // focus holds the same index.
  cIJQWin* windows[3] = {mainWin, a.get(), b.get()};
  // The three modifier keys must stay last: the key step below leaves them out by drawing from the
  // size less 3. The tables draw from the whole list, so some bindings name a modifier key and
  // must never fire.
  const uint32 keys[] = {'S', 'A', '1', VK_F1 + 4, VK_ESCAPE, VK_DELETE, VK_SHIFT, VK_CONTROL, VK_MENU};
  const uint32 modifierKeys[3] = {VK_SHIFT, VK_CONTROL, VK_MENU};
  cJQRefPtr<cJQWinAccelerator> tables[3];
  sAccelReference refs[3];
  std::mt19937 rng(7);
  auto rand = [&](uint32 n) { return uint32(rng() % n); };
  for (uint32 w = 0; w < 3; ++w) {
    tables[w] = new cJQWinAccelerator();
    ASSERT_TRUE(tables[w]->Init());
    for (int i = 0; i < 40; ++i) {
      const uint32 word = sAccelReference::Word(keys[rand(std::size(keys))], rand(8), rand(3) != 0);
      // The last word is the index of the table, so a message fired from the wrong window's table
      // differs from the expected one even if key and type agree.
      const cJQValueMessage m(kFirstWord + rand(kWords), i, 0, w);
      tables[w]->AddBinding(word, m);
      refs[w].Add(word, m);
    }
    windows[w]->SetAccelerator(tables[w]);
  }
  bool held[3] = {false, false, false};  // Shift, Ctrl, Alt
  bool keyDown[std::size(keys)] = {};
  uint32 focus = 0;
  mgr->SetFocus(mainWin);
  // Handles what the start and the focus change left pending before the first step counts
  // messages.
  Pump();
  size_t fired = 0;
  for (int step = 0; step < 400; ++step) {
    const uint32 op = rand(8);
    std::string what;
    if (op == 0) {
      // The held keys are deliberately left as they are, so later steps check that modifiers
      // pressed under one window still count in the next.
      focus = rand(3);
      mgr->SetFocus(windows[focus]);
      ASSERT_EQ(mgr->GetFocus(), windows[focus]);
      continue;
    }
    listener.got.clear();
    // Taken before the step changes anything. Shift and Alt held together give 0x1 | 0x4 = 0x5.
    uint32 modifiers = (held[0] ? 0x1 : 0) | (held[1] ? 0x2 : 0) | (held[2] ? 0x4 : 0);
    const cJQValueMessage* expected = nullptr;
    if (op == 1) {  // a modifier key pressed or released: never a command
      const uint32 m = rand(3);
      held[m] = !held[m];
      // held was flipped just above, so pressing Alt alone already counts as a system key, while
      // its release, with Alt no longer held, goes as a plain WM_KEYUP. With Ctrl held as well,
      // all of them are plain key messages.
      const bool system = held[2] && !held[1];
      const UINT message = held[m] ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      Push(message, modifierKeys[m], held[m] ? 1 : LPARAM(0xC0000001));
      what = "modifier " + std::to_string(modifierKeys[m]) + (held[m] ? " down" : " up");
    } else if (op == 2) {  // a typed character: never a command
      Push(WM_CHAR, WPARAM('s'), 1);
      what = "char";
    } else {  // a press, a repeat or a release of a key
      const uint32 k = rand(uint32(std::size(keys)) - 3);
      // A key that is up is always pressed. One that is down is repeated in a third of the cases
      // and released in the others, so a release never comes without a press before it.
      const bool down = !keyDown[k] || rand(3) == 0;
      const bool repeat = down && keyDown[k];
      keyDown[k] = down;
      const bool system = held[2] && !held[1];
      const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
      // In the last argument the low word is the repeat count, bit 30 says the key was already
      // down and bit 31 marks a release. A first press is thus 1, a repeat 0x40000001 and a
      // release 0xC0000001.
      Push(message, keys[k], down ? (repeat ? LPARAM(0x40000001) : 1) : LPARAM(0xC0000001));
      // Only the focus window's reference is asked. A repeat is looked up like a first press and
      // must fire again.
      expected = refs[focus].Lookup(keys[k], modifiers, down);
      what = "key " + std::to_string(keys[k]) + (down ? repeat ? " repeat" : " down" : " up") + " modifiers " +
             std::to_string(modifiers) + " focus " + std::to_string(focus);
    }
    Pump();
    mgr->DispatchPostedMessages();
    ASSERT_EQ(listener.got.size(), expected ? 1u : 0u) << what;
    if (expected) {
      EXPECT_EQ(listener.got[0], *expected) << what;
      ++fired;
    }
  }
  // Guards against a run that passes because hardly any key met a binding and nearly every step
  // expected silence.
  EXPECT_GT(fired, 20u) << "the sequence hardly reached a binding";
  for (cIJQWin* w : windows) w->SetAccelerator(nullptr);
  mainWin->RemoveChild(a);
  mainWin->RemoveChild(b);
  // The listener is a local, so the server must drop it for every type before the function
  // returns.
  for (uint32 w = 0; w < kWords; ++w) valueServer->RemoveListener(&listener, kFirstWord + w);
}

TEST(ToolListBox, InterfaceLookupCountingAndTexts) {
  cKVToolListBox* box = new cKVToolListBox();
  // A null output is refused before any reference is taken, so the count stays 0.
  EXPECT_FALSE(box->QueryInterface(kIIDKVToolListBox, nullptr));
  EXPECT_EQ(box->GetRefCount(), 0u);
  EXPECT_EQ(box->AddRef(), 1u);
  cIKVToolListBox* list = nullptr;
  // Asked through the event handler side, the object must return its list box side, whose address
  // may differ. This query adds the second reference.
  ASSERT_TRUE(static_cast<cIJQWinEventHandler*>(box)->QueryInterface(kIIDKVToolListBox, reinterpret_cast<void**>(&list)));
  EXPECT_EQ(list, static_cast<cIKVToolListBox*>(box));
  // ID 1 and the event handler's ID lead to the same address. The two queries raise the count from
  // 2 to 4.
  for (uint32 iid : {1u, kIIDJQWinEventHandler}) {
    void* out = nullptr;
    ASSERT_TRUE(list->QueryInterface(iid, &out));
    EXPECT_EQ(out, static_cast<void*>(static_cast<cIJQWinEventHandler*>(box)));
  }
  void* none = nullptr;
  EXPECT_FALSE(list->QueryInterface(0x1234, &none));
  // The failed query above added no reference, so the three releases undo the three successful
  // queries, from 4 down to the creator's 1.
  EXPECT_EQ(list->Release(), 3u);
  EXPECT_EQ(list->Release(), 2u);
  EXPECT_EQ(list->Release(), 1u);

  cJQString text("old");
  // With nothing selected the text is overwritten with an empty one, not left at its old value.
  list->GetSelectedName(&text);
  EXPECT_STREQ(text.ToChar(), "");
  list->SetFolder(cJQString("Floors"));
  list->GetFolder(&text);
  EXPECT_STREQ(text.ToChar(), "Floors");
  EXPECT_EQ(list->GetWindow(), nullptr);
  EXPECT_EQ(box->Release(), 0u);  // the creator's reference: gone

  cJQColorValue colours[4];
  // Default-made colours must be opaque black and not uninitialised memory.
  for (const cJQColorValue& c : colours) EXPECT_EQ(uint32(c), 0xFF000000u);
  // The argument form reaches the record form.
  struct cTaker : cJQWinEventHandlerBase {
    bool HandleMessage(cIJQWin*, cJQWinMessage* m) override { return m->type == 9 && m->p3 == 3; }
  };
  cTaker* taker = new cTaker();
  taker->AddRef();
  // HandleEvent packs its arguments into a message record and calls HandleMessage. The override
  // checks the type and the third word, so a swapped or lost argument would make this call fail.
  EXPECT_TRUE(taker->HandleEvent(nullptr, 9, 1, 2, 3));
  EXPECT_FALSE(taker->HandleEvent(nullptr, 8, 1, 2, 3));
  taker->Release();
}
