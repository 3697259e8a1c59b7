// Window trees and modal dialogs from the tool's UI scripts, on the UI test
// stack: dialogs ended by clicks and keys through the headless back end,
// typing into the filtered field, result 4 for every way a dialog cannot be
// shown (and nothing left on screen), the screen-size variants, centring, and
// the handler base's dispatch and context-request climb.
#include <gtest/gtest.h>

#include "app/screens/KVScriptDialog.h"
#include "app/screens/KVWinEventHandler.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinTextEntryIf.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kNoTextScript = 0xBECA7001;    // a dialog window without its text control
constexpr uint32 kNoRootScript = 0xBECA7002;    // windows, but no dialog window
constexpr uint32 kFourButtons = 0xBECA7003;     // buttons 0x10004 and 0x10003
constexpr uint32 kVariantScript = 0xBECA7004;   // a default layout and a 1280 x 1024 one
constexpr uint32 kMissingScript = 0xBECA70FF;

std::vector<jqrestest::Rec> TestScripts() {
  return {
      {{0, kUIScriptGroup, kNoTextScript, 0},
       "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,200,100)\"><children>"
       "<LEGACY clsid=JQWinBtn id=0x10003 area=\"(10,60,90,90)\"></children>"},
      {{0, kUIScriptGroup, kNoRootScript, 0},
       "<LEGACY clsid=JQWin id=0x7001 area=\"(0,0,50,50)\"><LEGACY clsid=JQWin id=0x7002 area=\"(60,0,90,50)\">"},
      {{0, kUIScriptGroup, kFourButtons, 0},
       "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,240,100)\"><children>"
       "<LEGACY clsid=JQWinText id=0x10005 area=\"(10,10,230,40)\">"
       "<LEGACY clsid=JQWinBtn id=0x10004 area=\"(10,60,110,90)\">"
       "<LEGACY clsid=JQWinBtn id=0x10003 area=\"(130,60,230,90)\"></children>"},
      {{0, kUIScriptGroup, kVariantScript, 0}, "<LEGACY clsid=JQWin id=0x7004 caption=Plain>"},
      {{0, 0x12801024, kVariantScript, 0}, "<LEGACY clsid=JQWin id=0x7004 caption=Large>"},
  };
}

// Damaged dialog records: the tool's notice and question scripts cut after
// every byte (instances kCutBase | script << 12 | length), and a few written
// wrong on purpose.
constexpr uint32 kCutBase = 0xBEC00000;
constexpr uint32 kWrongClassText = 0xBECA7010;  // a button under the text control's id
constexpr uint32 kPlainRoot = 0xBECA7011;       // the dialog window is not a framed window
constexpr uint32 kTwoRoots = 0xBECA7012;        // two dialog windows in one record
constexpr uint32 kEmptyRecord = 0xBECA7013;
constexpr uint32 kRootWithOtherID = 0xBECA7014;

std::string ScriptText(const char* name) {
  std::ifstream in(DataSource() + "/UI/A99D8A11/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<jqrestest::Rec> DamagedScripts() {
  std::vector<jqrestest::Rec> out = TestScripts();
  const std::string texts[] = {ScriptText("BECA0020_Notice.ui"), ScriptText("BECA0021_Question.ui")};
  for (uint32 s = 0; s < 2; ++s)
    for (size_t n = 0; n < texts[s].size(); ++n)
      out.push_back({{0, kUIScriptGroup, kCutBase | s << 12 | uint32(n), 0}, texts[s].substr(0, n)});
  out.push_back({{0, kUIScriptGroup, kWrongClassText, 0},
                 "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,200,100)\"><children>"
                 "<LEGACY clsid=JQWinBtn id=0x10005 area=\"(10,10,90,40)\"></children>"});
  out.push_back({{0, kUIScriptGroup, kPlainRoot, 0},
                 "<LEGACY clsid=JQWin id=0x10000 area=\"(0,0,200,100)\"><children>"
                 "<LEGACY clsid=JQWinText id=0x10005 area=\"(10,10,190,40)\"></children>"});
  out.push_back({{0, kUIScriptGroup, kTwoRoots, 0},
                 "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,200,100)\"><children>"
                 "<LEGACY clsid=JQWinText id=0x10005 area=\"(10,10,190,40)\"></children>"
                 "<LEGACY clsid=JQWinGen id=0x10000 area=\"(0,0,100,50)\">"});
  out.push_back({{0, kUIScriptGroup, kEmptyRecord, 0}, ""});
  out.push_back({{0, kUIScriptGroup, kRootWithOtherID, 0},
                 "<LEGACY clsid=JQWinGen id=0x20000 area=\"(0,0,200,100)\"><children>"
                 "<LEGACY clsid=JQWinText id=0x10005 area=\"(10,10,190,40)\"></children>"});
  return out;
}

class Dialogs : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480, DamagedScripts());
    if (HasFatalFailure()) return;
    UseFont(10);
  }
  void TearDown() override { StopScreens(); }

  // Where a script's control will be when its dialog is centred on `parent`:
  // the script loaded once, centred, measured and taken away again.
  bool Probe(uint32 script, uint32 id, sint32* x, sint32* y, cIJQWin* parent = nullptr) {
    if (!parent) parent = main;
    cIJQWinScriptItemList* list = nullptr;
    if (!CreateWindowFromScript(script, parent, nullptr, &list, true) || !list) return false;
    cJQRefPtr<cIJQWinScriptItemList> hold;
    hold.Attach(list);
    cIJQWin* root = parent->FindChildByID(kKVDialogRootID);
    if (!root) return false;
    root->MoveTo((parent->GetWidth() - root->GetWidth()) / 2, (parent->GetHeight() - root->GetHeight()) / 2);
    return CentreOf(root, id, x, y);
  }
  void ClickAt(sint32 x, sint32 y) { Click(x, y); }
  // Clicks where the script's control will be (pushed before the loop runs).
  void ClickControl(uint32 script, uint32 id) {
    sint32 x = 0, y = 0;
    ASSERT_TRUE(Probe(script, id, &x, &y)) << std::hex << script << " " << id;
    Click(x, y);
  }
  // The IDs of the main window's children (front first).
  std::vector<uint32> TopIDs() {
    std::vector<uint32> ids;
    main->ForEachChild(
        kIIDJQWin,
        [](cIJQWin*, uint32 id, void*, void* user) {
          static_cast<std::vector<uint32>*>(user)->push_back(id);
          return true;
        },
        &ids);
    return ids;
  }
};

// A message dialog that records where it was shown and ends itself.
class cPlacedDialog : public cKVMessageDialog {
 public:
  using cKVMessageDialog::cKVMessageDialog;
  bool OnInit(cIJQWin* window) override {
    left = window->GetLeft();
    top = window->GetTop();
    EndModalDialog(window, 1);
    return cKVMessageDialog::OnInit(window);
  }
  sint32 left = 0, top = 0;
};

}  // namespace

TEST_F(Dialogs, EachButtonEndsTheDialogWithItsResult) {
  const struct {
    uint32 script;
    uint32 button;
    sint32 result;
  } cases[] = {
      {kKVScriptQuestion, kKVDialogButton1ID, 1},   // "No"
      {kKVScriptQuestion, kKVDialogButton2ID, 2},   // "Yes"
      {kKVScriptNotice, kKVDialogButton2ID, 2},     // "OK"
      {kKVScriptTwoFields, kKVDialogButton0ID, 0},  // "Cancel"
  };
  for (const auto& c : cases) {
    ClickControl(c.script, c.button);
    cJQRefPtr<cKVScriptDialog> dialog;
    if (c.script == kKVScriptTwoFields)
      dialog = new cKVTwoFieldDialog(c.script, true);
    else
      dialog = new cKVMessageDialog(c.script);
    EXPECT_EQ(dialog->DoModal(main, true), c.result) << std::hex << c.script << " " << c.button;
    if (c.script != kKVScriptTwoFields) {
      // A message dialog is taken down after every run.
      EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr);
      EXPECT_FALSE(dialog->IsLoaded());
    } else {
      EXPECT_NE(main->FindChildByID(kKVDialogRootID), nullptr) << "the two-field dialog stays loaded";
      dialog->Close();
    }
  }
  // The message text is shown in control 0x10005.
  ClickControl(kKVScriptNotice, kKVDialogButton2ID);
  cJQRefPtr<cKVMessageDialog> notice(new cKVMessageDialog(kKVScriptNotice));
  notice->SetText(cJQString("The pattern was saved."));
  struct cWatch : cKVMessageDialog {
    using cKVMessageDialog::cKVMessageDialog;
    bool OnInit(cIJQWin* window) override {
      const bool ok = cKVMessageDialog::OnInit(window);
      shown = window->FindDescendantByID(kKVDialogTextID)->GetCaption().ToChar();
      return ok;
    }
    std::string shown;
  };
  cJQRefPtr<cWatch> watch(new cWatch(kKVScriptNotice));
  watch->SetText(cJQString("The pattern was saved."));
  EXPECT_EQ(watch->DoModal(main, true), 2);
  EXPECT_EQ(watch->shown, "The pattern was saved.");
  // A text by key that does not exist leaves the text as it was.
  EXPECT_FALSE(watch->SetText(8, 999, 0x7F8760BB));
  EXPECT_STREQ(watch->GetText().ToChar(), "The pattern was saved.");
}

TEST_F(Dialogs, ADialogThatCannotBeShownGivesFourAndLeavesNothingBehind) {
  const std::vector<uint32> before = TopIDs();
  cJQRefPtr<cKVMessageDialog> missing(new cKVMessageDialog(kMissingScript));
  EXPECT_EQ(missing->DoModal(main, true), kKVDialogNotShown);
  // Without the text control: not shown, and taken down again.
  cJQRefPtr<cKVMessageDialog> noText(new cKVMessageDialog(kNoTextScript));
  EXPECT_EQ(noText->DoModal(main, true), kKVDialogNotShown);
  EXPECT_EQ(TopIDs(), before);
  // Without a dialog window: the windows the script made are removed, and a
  // second call loads again instead of answering from a stale state.
  cJQRefPtr<cKVMessageDialog> noRoot(new cKVMessageDialog(kNoRootScript));
  EXPECT_EQ(noRoot->DoModal(main, true), kKVDialogNotShown);
  EXPECT_EQ(TopIDs(), before);
  EXPECT_FALSE(noRoot->IsLoaded());
  EXPECT_EQ(noRoot->DoModal(main, true), kKVDialogNotShown);
  EXPECT_EQ(TopIDs(), before);
  mgr->ProcessDeleteLater();
  // A DlgEnd for another window ends nothing: the dialog waits for its button.
  cJQRefPtr<nUITest::cLogWin> other = Win(0x7777, {0, 0, 10, 10}, main);
  EndModalDialog(other.get(), 1);
  ClickControl(kKVScriptQuestion, kKVDialogButton2ID);
  cJQRefPtr<cKVMessageDialog> question(new cKVMessageDialog(kKVScriptQuestion));
  EXPECT_EQ(question->DoModal(main, true), 2);
}

TEST_F(Dialogs, AButtonOutsideTheThreeEndsNothing) {
  ClickControl(kFourButtons, 0x10004);
  ClickControl(kFourButtons, kKVDialogButton2ID);
  cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(kFourButtons));
  EXPECT_EQ(dialog->DoModal(main, true), 2) << "the loop ran on past the press of 0x10004";
}

TEST_F(Dialogs, TwoFieldDialogFiltersFileNamesMovesWithTabAndEndsWithEscape) {
  sint32 f1x = 0, f1y = 0, f2x = 0, f2y = 0, okx = 0, oky = 0;
  ASSERT_TRUE(Probe(kKVScriptTwoFields, kKVDialogField1ID, &f1x, &f1y));
  ASSERT_TRUE(Probe(kKVScriptTwoFields, kKVDialogField2ID, &f2x, &f2y));
  ASSERT_TRUE(Probe(kKVScriptTwoFields, kKVDialogButton2ID, &okx, &oky));
  mgr->ProcessDeleteLater();

  cJQRefPtr<cKVTwoFieldDialog> dialog(new cKVTwoFieldDialog(kKVScriptTwoFields, true));
  dialog->SetHints(cJQString("Name"), cJQString("Price"));
  // The first field taken, "a.b" typed (the full stop is swallowed), Tab to
  // the second field, "12" typed, OK.
  Click(f1x, f1y);
  Type(u"a.b");
  Push(WM_KEYDOWN, VK_TAB, 0);
  Push(WM_KEYUP, VK_TAB, 0);
  Type(u"12");
  Click(okx, oky);
  EXPECT_EQ(dialog->DoModal(main, true), 2);
  EXPECT_STREQ(dialog->GetFirst().ToChar(), "ab");
  EXPECT_STREQ(dialog->GetSecond().ToChar(), "12");

  // A second dialog: the second field left at its hint gives 3.
  cJQRefPtr<cKVTwoFieldDialog> hinted(new cKVTwoFieldDialog(kKVScriptTwoFields, false));
  dialog->Close();
  hinted->SetHints(cJQString("Name"), cJQString("Price"));
  Click(f1x, f1y);
  Type(u"x.y");
  Click(okx, oky);
  EXPECT_EQ(hinted->DoModal(main, true), kKVDialogFieldMissing);
  EXPECT_STREQ(hinted->GetFirst().ToChar(), "x.y") << "no filter without the flag";
  EXPECT_TRUE(hinted->GetSecond().IsEmpty());
  // The texts survive between runs; Escape ends with 0.
  Push(WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(hinted->DoModal(main, true), 0);
  auto field = [&](uint32 id) {
    cJQRefPtr<cIJQWinTextEdit> edit;
    main->FindDescendantByID(id)->QueryInterface(kIIDJQWinTextEdit, edit.AsOutVoid());
    return std::string(edit->GetTextData(), edit->GetTextLength());
  };
  EXPECT_EQ(field(kKVDialogField1ID), "x.y");
  EXPECT_EQ(field(kKVDialogField2ID), "Price");
  hinted->Close();
  EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr);
}

TEST_F(Dialogs, ADialogLargerThanItsParentIsCentredAtNegativeCoordinates) {
  cJQRefPtr<nUITest::cLogWin> small = Win(0x5151, {20, 20, 220, 120}, main);
  cJQRefPtr<cPlacedDialog> dialog(new cPlacedDialog(kKVScriptNotice));
  EXPECT_EQ(dialog->DoModal(small.get(), true), 1);
  EXPECT_EQ(dialog->left, (200 - 360) / 2);
  EXPECT_EQ(dialog->top, (100 - 150) / 2);
  EXPECT_LT(dialog->left, 0);
}

TEST_F(Dialogs, ScreenSizeVariantsAndTheAdjustedControls) {
  const struct {
    sint32 width, height;
    uint32 sizeWidth, sizeHeight, group;
    const char* caption;
  } cases[] = {
      {1280, 1024, 1280, 1024, 0x12801024, "Large"},
      {1024, 600, 800, 600, 0x08000600, "Plain"},  // below the limit: 800 x 600, which has no variant
      {1024, 768, 1024, 768, 0x10240768, "Plain"},
  };
  for (const auto& c : cases) {
    main->SetArea(0, 0, c.width, c.height);
    KVResetScriptScreenSize();
    InitScriptScreenSize();
    EXPECT_EQ(KVScriptScreenSize().width, c.sizeWidth);
    EXPECT_EQ(KVScriptScreenSize().height, c.sizeHeight);
    EXPECT_EQ(KVScriptVariantGroup(c.sizeWidth, c.sizeHeight), c.group);
    cJQRefPtr<nUITest::cLogWin> parent = Win(0x4444, {0, 0, 100, 100}, main);
    ASSERT_TRUE(CreateWindowFromScript(kVariantScript, parent.get(), nullptr, nullptr, true));
    ASSERT_NE(parent->FindChildByID(0x7004), nullptr);
    EXPECT_STREQ(parent->FindChildByID(0x7004)->GetCaption().ToChar(), c.caption) << c.width << "x" << c.height;
    // Without variants the script's own group is used.
    ASSERT_TRUE(CreateWindowFromScript(kVariantScript, parent.get(), nullptr, nullptr, false));
    EXPECT_EQ(parent->GetChildCount(), 2u);
    main->RemoveChild(parent.get());
    parent->DestroyChildren();
  }
  EXPECT_EQ(KVScriptVariantGroup(800, 600), 0x08000600u);
  EXPECT_FALSE(CreateWindowFromScript(kMissingScript, main, nullptr, nullptr, true));

  // The controls a script makes: the framed window without default keys and
  // with the handler, buttons that take no focus.
  cJQRefPtr<cKVWinEventHandler> handler(new cKVWinEventHandler());
  cIJQWinScriptItemList* list = nullptr;
  ASSERT_TRUE(CreateWindowFromScript(kKVScriptQuestion, main, handler.get(), &list, true));
  cJQRefPtr<cIJQWinScriptItemList> hold;
  hold.Attach(list);
  cIJQWin* root = main->FindChildByID(kKVDialogRootID);
  ASSERT_NE(root, nullptr);
  cJQRefPtr<cIJQWinGen> gen;
  ASSERT_TRUE(root->QueryInterface(kIIDJQWinGen, gen.AsOutVoid()));
  EXPECT_FALSE(gen->HasStyle(kGenDefaultKeys));
  EXPECT_EQ(gen->GetHandler(), static_cast<cIJQWinEventHandler*>(handler.get()));
  EXPECT_FALSE(root->FindDescendantByID(kKVDialogButton2ID)->GetFlag(winflag_acceptfocus));
  hold = nullptr;  // the list owned the windows: they go with it
  EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr);
}

// ---- The handler base ---------------------------------------------------------------------------

namespace {

// Records what the base's dispatch called, answering as the base does.
class cRecordingHandler : public cKVWinEventHandler {
 public:
  std::vector<std::string> calls;
  cJQWinMessage lastContext;
  bool OnHandlerAttached(cIJQWin* w, cJQWinMessage* m) override {
    calls.push_back("attached");
    return cKVWinEventHandler::OnHandlerAttached(w, m);
  }
  bool OnCommand(cIJQWin*, cJQWinMessage*) override {
    calls.push_back("command");
    return false;
  }
  bool OnMouseDownR(cIJQWin*, sint32 x, sint32 y, uint32) override {
    calls.push_back("downR " + std::to_string(x) + "," + std::to_string(y));
    return false;
  }
  bool OnContextRequest(cIJQWin* window, cJQWinMessage* m) override {
    calls.push_back("context " + std::to_string(window->GetID()));
    lastContext = *m;
    return false;
  }
  bool OnAreaChanged(cIJQWin*, JQValueWord) override {
    calls.push_back("area");
    return false;
  }
  bool OnTimer(cIJQWin*) override {
    calls.push_back("timer");
    return false;
  }
};

}  // namespace

TEST_F(Dialogs, TheHandlerBaseDispatchesAndARightPressClimbsAsAContextRequest) {
  cJQRefPtr<cJQWinGen> outer(new cJQWinGen());
  outer->SetID(0x61);
  outer->SetStyle(kGenNoTitleBar | kGenMoveable | kGenSizeable, false);
  outer->SetStyle(kGenNoTitleBar, true);
  outer->Create();
  outer->SetArea(100, 100, 400, 300);
  ASSERT_TRUE(main->AddChild(outer.get()));
  cJQRefPtr<cJQWinGen> inner(new cJQWinGen());
  inner->SetID(0x62);
  inner->SetStyle(kGenMoveable | kGenSizeable, false);
  inner->SetStyle(kGenNoTitleBar, true);
  inner->Create();
  inner->SetArea(20, 30, 120, 130);
  ASSERT_TRUE(outer->AddChild(inner.get()));
  cJQRefPtr<cRecordingHandler> outerHandler(new cRecordingHandler());
  cJQRefPtr<cRecordingHandler> innerHandler(new cRecordingHandler());
  outer->SetHandler(outerHandler.get());
  inner->SetHandler(innerHandler.get());
  EXPECT_EQ(innerHandler->calls.front(), "attached");

  // A right press at (10, 5) of the inner window through the headless input.
  innerHandler->calls.clear();
  outerHandler->calls.clear();
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(130, 135));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(130, 135));
  Pump();
  ASSERT_GE(innerHandler->calls.size(), 2u);
  EXPECT_EQ(innerHandler->calls[0], "downR 10,5");
  EXPECT_EQ(innerHandler->calls[1], "context 98");
  ASSERT_EQ(outerHandler->calls.size(), 1u) << "the request climbed to the parent";
  EXPECT_EQ(outerHandler->calls[0], "context 97");
  EXPECT_EQ(outerHandler->lastContext.type, kMsgKVContextRequest);
  EXPECT_EQ(sint32(outerHandler->lastContext.p1), 130);  // screen coordinates
  EXPECT_EQ(sint32(outerHandler->lastContext.p2), 135);
  EXPECT_EQ(uint32(outerHandler->lastContext.p3), 0x62u);

  // A modal window ends the climb and answers for it.
  innerHandler->calls.clear();
  outerHandler->calls.clear();
  inner->SetFlag(winflag_modal, true);
  cJQWinMessage request(kMsgKVContextRequest, 1, 2, 0x62);
  EXPECT_TRUE(innerHandler->HandleMessage(inner.get(), &request));
  EXPECT_TRUE(outerHandler->calls.empty());
  inner->SetFlag(winflag_modal, false);
  // The top of the tree without a taker: false.
  EXPECT_FALSE(outerHandler->HandleMessage(outer.get(), &request));

  // The table: each message to its operation, with the base's answers.
  const struct {
    cJQWinMessage message;
    bool result;
    const char* call;
  } cases[] = {
      {{kWinMsgCommand, 1, 2, 3}, false, "command"},
      {{kWinMsgTimer, 0, 0, 0}, false, "timer"},
      {{kMsgKVHandlerAreaChanged, 0, 0, 0}, false, nullptr},  // p1 = 0: no call
      {{kMsgKVHandlerAreaChanged, 1, 0, 0}, false, "area"},
      {{kMsgKVHandlerCreated, 0, 0, 0}, true, nullptr},
      {{kMsgKVHandlerDetached, 0, 0, 0}, true, nullptr},
      {{kWinMsgMouseWheel, 5, 5, 120}, false, nullptr},  // never handled: the window's own wheel runs
      {{kWinMsgCharacter, 'a', 0, 0}, false, nullptr},
  };
  for (const auto& c : cases) {
    innerHandler->calls.clear();
    cJQWinMessage m = c.message;
    EXPECT_EQ(innerHandler->HandleMessage(inner.get(), &m), c.result) << std::hex << c.message.type;
    if (c.call) {
      ASSERT_EQ(innerHandler->calls.size(), 1u) << c.call;
      EXPECT_EQ(innerHandler->calls[0], c.call);
    } else {
      EXPECT_TRUE(innerHandler->calls.empty()) << std::hex << c.message.type;
    }
    EXPECT_FALSE(innerHandler->HandleEvent(inner.get(), c.message.type, 1, 2, 3));
  }
  // The handler interface and nothing else.
  void* out = nullptr;
  EXPECT_TRUE(innerHandler->QueryInterface(kIIDJQWinEventHandler, &out));
  static_cast<cIJQWinEventHandler*>(out)->Release();
  EXPECT_FALSE(innerHandler->QueryInterface(0x1234, &out));
  inner->SetHandler(nullptr);
  outer->SetHandler(nullptr);
  main->RemoveChild(outer.get());
  outer->Destroy();
}

// ---- Damaged scripts and lifetimes --------------------------------------------------------------

namespace {

// A message dialog that ends itself with 1 as soon as it is shown.
class cSelfEndingDialog : public cKVMessageDialog {
 public:
  using cKVMessageDialog::cKVMessageDialog;
  bool OnInit(cIJQWin* window) override {
    EndModalDialog(window, 1);
    return cKVMessageDialog::OnInit(window);
  }
};

// A two-field dialog that ends itself with 1 (it stays loaded).
class cSelfEndingTwoFields : public cKVTwoFieldDialog {
 public:
  using cKVTwoFieldDialog::cKVTwoFieldDialog;
  bool OnInit(cIJQWin* window) override {
    EndModalDialog(window, 1);
    return cKVTwoFieldDialog::OnInit(window);
  }
};

}  // namespace

// What a dialog does with a record: shown (the loop ended by its own post)
// only with a dialog window 0x10000 holding a text control 0x10005; else 4.
// Either way the windows the record made are gone afterwards, and a
// two-field dialog kept loaded under the same parent keeps its window.
TEST_F(Dialogs, DamagedRecordsNeverTakeOrLeaveWindows) {
  cJQRefPtr<cSelfEndingTwoFields> kept(new cSelfEndingTwoFields(kKVScriptTwoFields, true));
  ASSERT_EQ(kept->DoModal(main, true), 1);
  cIJQWin* keptWindow = kept->GetDialogWindow();
  ASSERT_NE(keptWindow, nullptr);
  ASSERT_EQ(main->FindChildByID(kKVDialogRootID), keptWindow);
  const std::vector<uint32> before = TopIDs();

  const struct {
    uint32 script;
    sint32 result;  // -1: 1 or 4 (a cut record)
  } named[] = {
      {kKVScriptNotice, 1}, {kKVScriptQuestion, 1}, {kWrongClassText, 4}, {kPlainRoot, 1},
      {kEmptyRecord, 4},    {kRootWithOtherID, 4},  {kMissingScript, 4},    {kTwoRoots, 1},
  };
  std::vector<std::pair<uint32, sint32>> cases;
  for (const auto& c : named) cases.push_back({c.script, c.result});
  const size_t lengths[] = {ScriptText("BECA0020_Notice.ui").size(), ScriptText("BECA0021_Question.ui").size()};
  for (uint32 s = 0; s < 2; ++s)
    for (size_t n = 0; n < lengths[s]; ++n) cases.push_back({kCutBase | s << 12 | uint32(n), -1});

  for (const auto& [script, expected] : cases) {
    cJQRefPtr<cSelfEndingDialog> dialog(new cSelfEndingDialog(script));
    const sint32 result = dialog->DoModal(main, true);
    if (expected >= 0)
      EXPECT_EQ(result, expected) << std::hex << script;
    else
      EXPECT_TRUE(result == 1 || result == kKVDialogNotShown) << std::hex << script << " gave " << result;
    mgr->ProcessDeleteLater();
    EXPECT_FALSE(dialog->IsLoaded()) << std::hex << script;
    EXPECT_EQ(dialog->GetDialogWindow(), nullptr) << std::hex << script;
    EXPECT_EQ(TopIDs(), before) << std::hex << script;
    ASSERT_EQ(main->FindChildByID(kKVDialogRootID), keptWindow) << std::hex << script;
    ASSERT_FALSE(keptWindow->IsVisible()) << std::hex << script << ": a kept dialog stays hidden between its runs";
    ASSERT_NE(keptWindow->FindDescendantByID(kKVDialogField1ID), nullptr) << std::hex << script;
  }
  // The kept dialog still runs on its own window.
  EXPECT_EQ(kept->DoModal(main, true), 1);
  EXPECT_EQ(kept->GetDialogWindow(), keptWindow);
  kept->Close();
  EXPECT_EQ(main->FindChildByID(kKVDialogRootID), nullptr);
}

namespace {

// Closes itself from inside its result handler.
class cClosingInHandler : public cSelfEndingDialog {
 public:
  using cSelfEndingDialog::cSelfEndingDialog;
  sint32 OnResult1(cIJQWin* window) override {
    Close();
    return cKVMessageDialog::OnResult1(window);
  }
};

// Takes its owner down while it is being shown.
class cOwnerKiller : public cSelfEndingDialog {
 public:
  cOwnerKiller(uint32 script, cIJQWin* owner) : cSelfEndingDialog(script), mpOwner(owner) {}
  bool OnInit(cIJQWin* window) override {
    const bool ok = cSelfEndingDialog::OnInit(window);
    if (cIJQWin* up = mpOwner->GetParent()) up->RemoveChild(mpOwner);
    mpOwner->Destroy();
    return ok;
  }
  cIJQWin* mpOwner;
};

}  // namespace

TEST_F(Dialogs, ClosedInItsHandlerOpenedTwiceAndOwnerGone) {
  const std::vector<uint32> before = TopIDs();
  // Closed from its own result handler: the result stands, nothing stays.
  cJQRefPtr<cClosingInHandler> closing(new cClosingInHandler(kKVScriptNotice));
  EXPECT_EQ(closing->DoModal(main, true), 1);
  EXPECT_EQ(TopIDs(), before);
  // The same object shown twice in a row: loaded again each time.
  EXPECT_EQ(closing->DoModal(main, true), 1);
  EXPECT_EQ(TopIDs(), before);
  // A notice over a two-field dialog kept loaded on the same parent: each
  // runs on its own window.
  cJQRefPtr<cSelfEndingTwoFields> kept(new cSelfEndingTwoFields(kKVScriptTwoFields, false));
  EXPECT_EQ(kept->DoModal(main, true), 1);
  EXPECT_NE(kept->GetDialogWindow(), nullptr);
  cJQRefPtr<cSelfEndingDialog> notice(new cSelfEndingDialog(kKVScriptNotice));
  EXPECT_EQ(notice->DoModal(main, true), 1);
  EXPECT_EQ(main->FindChildByID(kKVDialogRootID), kept->GetDialogWindow());
  kept->Close();
  EXPECT_EQ(TopIDs(), before);

  // The owner destroyed while the dialog shows: no crash, nothing left.
  cJQRefPtr<nUITest::cLogWin> owner = Win(0x5252, {10, 10, 400, 300}, main);
  cJQRefPtr<cOwnerKiller> killer(new cOwnerKiller(kKVScriptNotice, owner.get()));
  const sint32 result = killer->DoModal(owner.get(), true);
  EXPECT_NE(result, 2);
  EXPECT_FALSE(killer->IsLoaded());
  EXPECT_EQ(killer->GetDialogWindow(), nullptr);
  mgr->ProcessDeleteLater();
  EXPECT_EQ(TopIDs(), before);

  // A handler dropped by its window answers messages without one.
  cJQRefPtr<cKVWinEventHandler> handler(new cKVWinEventHandler());
  const uint32 types[] = {kWinMsgMouseDownR, kMsgKVContextRequest, kWinMsgMouseDownL, kWinMsgCommand,
                          kMsgKVHandlerDestroyed, kMsgKVHandlerSizeQuery, kWinMsgTimer};
  for (uint32 type : types) {
    cJQWinMessage m(type, 0, 0, 0);
    handler->HandleMessage(nullptr, &m);
  }
  EXPECT_FALSE(handler->HandleMessage(nullptr, nullptr));
}

namespace {

// Asks to be shown again from inside its own loop, at the press of its button.
class cReopening : public cKVMessageDialog {
 public:
  using cKVMessageDialog::cKVMessageDialog;
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override {
    if (message && message->type == kWinMsgCommand && !reopened) {
      reopened = true;
      inner = DoModal(nullptr, true);
      stillShown = GetDialogWindow() != nullptr;
    }
    return cKVMessageDialog::HandleMessage(window, message);
  }
  bool reopened = false, stillShown = false;
  sint32 inner = -1;
};

}  // namespace

// Shown again while it shows: the second request is refused and the
// running dialog goes on to end with its button.
TEST_F(Dialogs, ADialogShownAgainFromItsOwnLoopKeepsRunning) {
  const std::vector<uint32> before = TopIDs();
  ClickControl(kKVScriptNotice, kKVDialogButton2ID);
  mgr->ProcessDeleteLater();
  cJQRefPtr<cReopening> dialog(new cReopening(kKVScriptNotice));
  EXPECT_EQ(dialog->DoModal(main, true), 2);
  EXPECT_TRUE(dialog->reopened);
  EXPECT_EQ(dialog->inner, kKVDialogNotShown);
  EXPECT_TRUE(dialog->stillShown) << "the refused request took the running dialog down";
  mgr->ProcessDeleteLater();
  EXPECT_EQ(TopIDs(), before);
}
