// Input-method support: UTF-16 to UTF-8 with surrogate pairs and lone units,
// the support base's states and life cycle, the watcher's focus check (the
// input method closed when the focus leaves the text fields, unless a
// listener answers the position query), a test manager's announcements
// opening, filling and closing the composition window over a focused text
// edit while typed characters reach the edit, underlines by attribute read
// back from the headless device, and the candidate window's nine rows and
// its placement inside the main window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/manager/JQWinIMESupport.h"
#include "ui/tests/ime_test_support.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// A manager stand-in: enabled, open until closed, and announcing what the
// test makes it do.
class cTestIMEManager final : public cJQWinIMEBase {
 public:
  bool IsEnabled() override { return enabled; }
  void SetEnabled(bool on) override {
    enables.push_back(on);
    enabled = on;
  }
  bool IsOpen() override { return open; }
  bool SetOpen(bool on) override {
    open = on;
    return true;
  }
  void Compose(const std::u16string& text, const std::vector<uint8>& attributes, uint32 cursor) {
    mComposition.text = text;
    mComposition.attributeBytes = attributes;
    mComposition.cursor = cursor;
    StateChanged(0);
    Announce(kIMEMsgCompositionChanged, JQValueWord(&mComposition), 0);
  }
  void Begin() {
    mComposition.Clear();
    mComposition.composing = true;
    static const uint32 one = 1;
    Announce(kIMEMsgCompositionStarted, JQValueWord(&mComposition), JQValueWord(&one));
  }
  void End() {
    Announce(kIMEMsgCompositionEnded, JQValueWord(&mComposition), 0);
    mComposition.Clear();
    mComposition.composing = false;
  }
  void Candidates(const std::vector<std::u16string>& texts, uint32 selected) {
    Announce(kIMEMsgCandidatesChanging, 0, 0);
    mCandidates.texts = texts;
    mCandidates.selected = selected;
    StateChanged(1);
    Announce(kIMEMsgCandidatesOpened, JQValueWord(&mCandidates), 0);
  }
  void CloseCandidates() {
    Announce(kIMEMsgCandidatesClosed, JQValueWord(&mCandidates), 0);
    mCandidates.Clear();
  }

  bool enabled = false;
  bool open = true;
  std::vector<bool> enables;
};

// Answers the watcher's position query.
struct cPositionAnswer final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    m->mnWord1 = 1;
    m->mnWord2 = 40;
    m->mnWord3 = 50;
    return true;
  }
};

class IME : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(200, 120);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    manager = new cTestIMEManager();
    manager->AddRef();
    framework.RegisterService(manager);
    manager->Start();
  }
  void TearDown() override {
    if (watcher) imetest::StopAndUnregister(framework, watcher);
    imetest::StopAndUnregister(framework, manager);
    StopControls();
  }
  void StartWatcher() {
    watcher = new cJQWinIMEWatcher();
    watcher->AddRef();
    framework.RegisterService(watcher);
    ASSERT_TRUE(watcher->Start());
  }
  cJQRefPtr<cJQWinTextEdit> Edit(const cJQRect& area, const char* text) {
    cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditFactoryFlags | kTextEditSingleLine));
    edit->SetAreaRect(area);
    EXPECT_TRUE(main->AddChild(static_cast<cIJQWin*>(edit.get())));
    edit->SetText(text, uint32(strlen(text)), false);
    edit->SetCaretPos(uint32(strlen(text)));
    mgr->SetFocus(static_cast<cIJQWin*>(edit.get()));
    return edit;
  }
  sint32 Width(const std::string& text, cIJQFont* in) {
    nJQTextEntry::cUTF8Scope scope(in);
    return nJQTextEntry::Measure(in, text.data(), uint32(text.size()));
  }

  cIJQFont* font = nullptr;
  cTestIMEManager* manager = nullptr;
  cJQWinIMEWatcher* watcher = nullptr;
};

}  // namespace

TEST(IMEText, UTF16BecomesUTF8WithPairsAsOneCharacter) {
  struct sCase {
    std::u16string units;
    std::string utf8;
    std::vector<uint32> starts;
  } cases[] = {
      {u"ab", "ab", {0, 1, 2}},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad", {0, 2, 5}},
      {u"\xd83d\xde00x", "\xf0\x9f\x98\x80x", {0, 0, 4, 5}},            // a pair: one character
      {std::u16string(1, char16_t(0xD800)) + u"a", "\xef\xbf\xbd" "a", {0, 3, 4}},  // lone high unit
      {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd", {0, 3}},     // lone low unit
      {u"a" + std::u16string(1, char16_t(0xD83D)), "a\xef\xbf\xbd", {0, 1, 4}},  // cut pair at the end
  };
  for (const sCase& c : cases) {
    std::vector<uint32> starts;
    const std::string out =
        JQIMEToUTF8(reinterpret_cast<const uint16*>(c.units.data()), uint32(c.units.size()), &starts);
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(starts, c.starts);
    EXPECT_TRUE(nJQTextEntry::IsValid(out.data(), uint32(out.size())));
  }
}

TEST_F(IME, SupportBaseStatesAndLifeCycle) {
  // Start enabled the manager once; its interface answers 1 and its id.
  EXPECT_EQ(manager->enables, std::vector<bool>{true});
  void* face = nullptr;
  for (uint32 iid : {1u, kIIDJQWinIMEManager}) {
    ASSERT_TRUE(manager->QueryInterface(iid, &face)) << iid;
    EXPECT_EQ(face, static_cast<cIJQWinIMEManager*>(manager));
    manager->Release();
  }
  const sJQIMEComposition* state = manager->GetComposition();
  EXPECT_EQ(state->codePage, kIMECodePageUTF8);
  EXPECT_EQ(manager->GetCandidates()->codePage, kIMECodePageUTF8);
  const std::u16string text = u"kana";
  EXPECT_TRUE(manager->SetCompositionString(reinterpret_cast<const uint16*>(text.data()), 4));
  ASSERT_NE(state->characters, nullptr);
  EXPECT_EQ(state->length, 4u);
  EXPECT_EQ(state->characters[4], 0);
  EXPECT_TRUE(manager->SetCompositionString(nullptr, 3));
  EXPECT_EQ(state->characters, nullptr);
  EXPECT_EQ(state->attributes, nullptr);
  EXPECT_EQ(state->length, 0u);
  manager->Candidates({u"a", u"b"}, 0);
  EXPECT_TRUE(manager->SelectCandidate(1));
  EXPECT_FALSE(manager->SelectCandidate(2));
  ASSERT_NE(manager->GetCandidates()->strings, nullptr);
  EXPECT_EQ(manager->GetCandidates()->strings[1][0], u'b');
  manager->Stop();
  EXPECT_EQ(manager->enables, (std::vector<bool>{true, false}));
  manager->Start();
}

TEST_F(IME, FocusLeavingTheTextFieldsClosesTheInputMethod) {
  manager->enabled = true;
  StartWatcher();
  cJQRefPtr<cJQWinTextEdit> edit = Edit({10, 10, 110, 30}, "abc");
  cJQRefPtr<cJQWin> other(new cJQWin());
  other->SetArea(10, 40, 60, 60);
  ASSERT_TRUE(main->AddChild(other));
  cPositionAnswer answer;
  struct sCase {
    bool answered;
    bool closed;
  } cases[] = {{false, true}, {true, false}};
  uint32 pass = 0;
  for (const sCase& c : cases) {
    manager->open = true;
    mgr->SetFocus(static_cast<cIJQWin*>(edit.get()));
    for (int i = 0; i < 8; ++i) watcher->Tick(pass++);
    EXPECT_TRUE(manager->open);
    if (c.answered) valueServer->AddListener(&answer, kIMEQueryCompositionPos);
    mgr->SetFocus(other);
    ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(other.get()));
    for (int i = 0; i < 8; ++i) watcher->Tick(pass++);
    EXPECT_EQ(manager->open, !c.closed) << c.answered;
    if (c.answered) {
      EXPECT_EQ(watcher->GetCompositionX(), 40);
      EXPECT_EQ(watcher->GetCompositionY(), 50);
      valueServer->RemoveListener(&answer, kIMEQueryCompositionPos);
    }
  }
}

TEST_F(IME, AnnouncementsOpenFillAndCloseTheCompositionWindowOverTheEdit) {
  manager->enabled = true;
  StartWatcher();
  cJQRefPtr<cJQWinTextEdit> edit = Edit({20, 30, 150, 50}, "abc");
  manager->Begin();
  cIJQWinIMEComposition* composition = watcher->GetCompositionWindow();
  ASSERT_NE(composition, nullptr);
  cIJQWin* window = composition->GetWindow();
  EXPECT_EQ(window->GetParent(), main);
  EXPECT_EQ(window->GetID(), kIMECompositionWindowID);
  EXPECT_FALSE(window->GetFlag(winflag_sortable));
  // Placed at the edit's caret, in the edit's font.
  sint32 cx = 0, cy = 0;
  edit->PointFromLineCol(0, 3, &cx, &cy);
  EXPECT_EQ(window->GetLeft(), 20 + cx);
  EXPECT_EQ(window->GetTop(), 30 + cy);
  EXPECT_EQ(composition->GetFont(), edit->GetFont());
  // A growing composition widens the window: text width + 2 gutters + 4.
  sint32 last = 0;
  for (const std::u16string& text : {std::u16string(u"n"), std::u16string(u"ni"), std::u16string(u"nih")}) {
    manager->Compose(text, std::vector<uint8>(text.size(), kIMEAttrInput), uint32(text.size()));
    const std::string utf8(text.begin(), text.end());
    EXPECT_EQ(window->GetWidth(), Width(utf8, composition->GetFont()) + 4);
    EXPECT_GT(window->GetWidth(), last);
    last = window->GetWidth();
    char buffer[16] = {};
    uint32 size = sizeof buffer;
    composition->GetText(buffer, &size);
    EXPECT_EQ(std::string(buffer), utf8);
  }
  // Characters typed meanwhile reach the edit (it keeps the focus).
  Type(u"x");
  Deliver();
  EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), "abcx");
  // A Character sent to the composition window goes on to the edit too.
  cJQWinMessage character(kWinMsgCharacter, 'y', 0, 0);
  window->ProcessMessage(&character);
  EXPECT_EQ(std::string(edit->GetTextData(), edit->GetTextLength()), "abcxy");
  // The end: the window goes (deleted later) and the focus stays on the edit.
  manager->End();
  EXPECT_EQ(watcher->GetCompositionWindow(), nullptr);
  mgr->ProcessDeleteLater();
  EXPECT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(edit.get()));
  EXPECT_EQ(main->FindChildByID(kIMECompositionWindowID), nullptr);
  // With the composition window switched off nothing opens.
  watcher->SetShowComposition(false);
  manager->Begin();
  EXPECT_EQ(watcher->GetCompositionWindow(), nullptr);
  manager->End();
}

// The user moves to another field while composing: when the composition and
// candidate windows go, the focus stays where the user put it. Only a focus
// that one of them took goes back to the field they served.
TEST_F(IME, AFocusMovedMidCompositionStaysWhereTheUserPutIt) {
  manager->enabled = true;
  StartWatcher();
  cJQRefPtr<cJQWinTextEdit> second = Edit({20, 70, 150, 90}, "");
  cJQRefPtr<cJQWinTextEdit> first = Edit({20, 30, 150, 50}, "abc");
  cIJQWin* firstWin = static_cast<cIJQWin*>(first.get());
  cIJQWin* secondWin = static_cast<cIJQWin*>(second.get());
  manager->Begin();
  manager->Candidates({u"a", u"b"}, 0);
  ASSERT_NE(watcher->GetCompositionWindow(), nullptr);
  ASSERT_NE(watcher->GetCandidateWindow(), nullptr);
  mgr->SetFocus(secondWin);
  manager->CloseCandidates();
  manager->End();
  mgr->ProcessDeleteLater();
  EXPECT_EQ(main->FindChildByID(kIMECompositionWindowID), nullptr);
  EXPECT_EQ(mgr->GetFocus(), secondWin);
  // A click on the composition window took the focus: it goes back.
  mgr->SetFocus(firstWin);
  manager->Begin();
  cIJQWin* window = watcher->GetCompositionWindow()->GetWindow();
  ASSERT_EQ(mgr->SetFocus(window), window);
  manager->End();
  mgr->ProcessDeleteLater();
  EXPECT_EQ(mgr->GetFocus(), firstWin);
}

TEST_F(IME, CompositionUnderlinesByAttribute) {
  cJQRefPtr<cJQWinIMEComposition> c(new cJQWinIMEComposition());
  cIJQWin* window = c->GetWindow();
  c->SetFont(font);
  ASSERT_TRUE(main->AddChild(window));
  // No focus window: at (2, 2), white fill, underlines black (1, 2) and red (3).
  EXPECT_EQ(window->GetLeft(), 2);
  sJQIMEComposition state;
  state.text = u"MMMM";
  state.attributeBytes = {kIMEAttrNone, kIMEAttrInput, kIMEAttrTargetConverted, 9};
  state.Refresh();
  c->SetComposition(&state);
  c->Place();
  EXPECT_EQ(c->GetAttributes(), (std::vector<uint8>{0, 1, 2, 0}));  // above 3 becomes 0
  Frame();
  const sint32 y = std::min(c->GetLineHeight() / 5 + font->GetAscent(), window->GetHeight() - 1);
  const sint32 w = Width("M", font);
  const sint32 left = window->GetLeft(), top = window->GetTop();
  struct sCase {
    sint32 character;
    uint32 row0, row1;
  } cases[] = {{0, 0xFFFFFF, 0xFFFFFF}, {1, 0x000000, 0xFFFFFF}, {2, 0x000000, 0x000000}, {3, 0xFFFFFF, 0xFFFFFF}};
  for (const sCase& k : cases) {
    const sint32 x = left + k.character * w + w / 2;
    // Between the glyph's foot and the underline rows only the fill shows.
    EXPECT_EQ(At(x, top + y) & 0xFFFFFF, k.row0) << k.character;
    if (y + 1 < window->GetHeight()) {
      EXPECT_EQ(At(x, top + y + 1) & 0xFFFFFF, k.row1) << k.character;
    }
  }
  // An input error underlines in red; a pair's attribute covers its character.
  state.text = u"\xd83d\xde00M";
  state.attributeBytes = {kIMEAttrInputError, kIMEAttrNone, kIMEAttrNone};
  state.Refresh();
  c->SetComposition(&state);
  EXPECT_EQ(c->UnitStart(1), 0u);
  EXPECT_EQ(c->UnitStart(2), 4u);
  Frame();
  EXPECT_EQ(At(left + 1, top + y) & 0xFFFFFF, 0xC00000u);
  // A character the single line drops (a control character) maps to where
  // it would have been.
  state.text = u"a\nb";
  state.attributeBytes = {kIMEAttrInput, kIMEAttrInput, kIMEAttrInput};
  state.Refresh();
  c->SetComposition(&state);
  EXPECT_EQ(std::string(c->GetTextData(), c->GetTextLength()), "ab");
  EXPECT_EQ(c->UnitStart(1), 1u);
  EXPECT_EQ(c->UnitStart(2), 1u);
}

TEST_F(IME, CandidateWindowShowsNineNumberedRowsInsideTheMainWindow) {
  manager->enabled = true;
  StartWatcher();
  cJQRefPtr<cJQWinTextEdit> edit = Edit({150, 95, 199, 115}, "abc");
  std::vector<std::u16string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back(u"cand" + std::u16string(1, char16_t(u'a' + i)));
  manager->Candidates(texts, 10);
  cIJQWinIMECandidates* candidates = watcher->GetCandidateWindow();
  ASSERT_NE(candidates, nullptr);
  auto* window = static_cast<cJQWinIMECandidates*>(candidates);
  cJQWinGrid* grid = window->GetGrid();
  ASSERT_NE(grid, nullptr);
  cJQRect used;
  ASSERT_TRUE(grid->GetUsedRange(&used));
  EXPECT_EQ(used.bottom, 11);
  cJQString text;
  ASSERT_TRUE(grid->GetCellText(0, 10, &text));
  EXPECT_EQ(text.StdString(), "11");
  ASSERT_TRUE(grid->GetCellText(1, 10, &text));
  EXPECT_EQ(text.StdString(), "candk");
  const sint32 h = font->GetLineHeight(0, 0), p = h / 8;
  EXPECT_EQ(grid->GetHeight(), 9 * (2 * p + h));
  EXPECT_TRUE(grid->IsCellVisible(1, 10));
  EXPECT_FALSE(grid->IsCellVisible(1, 0));
  // Below the edit would pass the bottom-right corner: moved to end one pixel
  // inside the main window.
  cIJQWin* w = window->GetWindow();
  EXPECT_EQ(w->GetRight(), 199);
  EXPECT_EQ(w->GetBottom(), 119);
  EXPECT_EQ(w->GetWidth(), grid->GetWidth() + 14);
  EXPECT_EQ(w->GetHeight(), grid->GetHeight() + 12);
  Frame();
  // The grey frame around the grid.
  EXPECT_EQ(At(w->GetLeft() + 3, w->GetBottom() - 2) & 0xFFFFFF, 0x808080u);
  // A shorter list replaces the rows.
  manager->Candidates({u"x", u"y"}, 0);
  ASSERT_EQ(watcher->GetCandidateWindow(), candidates);
  ASSERT_TRUE(grid->GetUsedRange(&used));
  EXPECT_EQ(used.bottom, 1);
  EXPECT_EQ(grid->GetHeight(), 2 * (2 * p + h));
  manager->CloseCandidates();
  EXPECT_EQ(watcher->GetCandidateWindow(), nullptr);
}
