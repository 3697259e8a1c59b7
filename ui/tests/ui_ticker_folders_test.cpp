// The text ticker and the tabbed folders: the ticker's scrolling on a test
// clock (speed, the 20-pixel gap, repetition of the last message), waiting
// and running messages, Clear in the middle of a message, clicks on messages
// through synthetic input, and its line read back from the headless device;
// the folders' round-robin dealing, cap widths, layout failures, row clicks,
// selection by value and text, and normal and selected tabs drawn from the
// tab image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

uint32 gNow = 1000;
uint32 TestClock() { return gNow; }

struct cValueLog final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override { return got.push_back(*m), true; }
  std::vector<cJQValueMessage> got;
};

class TickerFolders : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    gNow = 1000;
    JQWinSetControlClock(&TestClock);
    StartControls(200, 120);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
  }
  void TearDown() override {
    StopControls();
    JQWinSetControlClock(nullptr);
  }
  sint32 Width(const char* text) {
    nJQTextEntry::cUTF8Scope scope(font);
    return nJQTextEntry::Measure(font, text, uint32(strlen(text)));
  }
  cJQRefPtr<cJQWinTextTicker> Ticker(sint32 left, sint32 top, sint32 width) {
    cJQRefPtr<cJQWinTextTicker> t(new cJQWinTextTicker());
    t->SetArea(left, top, left + width, top + 10);
    t->SetFillColor(0, 0, 128);
    t->SetFont(font);
    EXPECT_TRUE(main->AddChild(t));
    EXPECT_TRUE(t->Create());
    return t;
  }
  // The folders control with a tab image of two halves (normal green,
  // selected red) of `half` x `height`.
  cJQRefPtr<cJQWinFolders> Folders(const cJQRect& area, sint32 half, sint32 height,
                                   const std::vector<std::string>& texts) {
    cJQRefPtr<cJQWinFolders> f(new cJQWinFolders());
    f->SetAreaRect(area);
    const uint32 colours[2] = {0x00C000, 0xC00000};
    tabs = Strip(2, half, height, colours);
    f->SetTabImage(tabs);
    for (size_t i = 0; i < texts.size(); ++i) f->AddFolder(cJQString(texts[i].c_str()), uint32(100 + i));
    EXPECT_TRUE(main->AddChild(f));
    f->Create();
    return f;
  }
  static std::vector<std::vector<std::string>> RowTexts(cJQWinFolders* f) {
    std::vector<std::vector<std::string>> rows;
    for (cJQWinFolderRow* row : f->GetRows()) {
      rows.emplace_back();
      for (const sJQFolder& tab : row->GetTabs()) rows.back().push_back(tab.text.StdString());
    }
    return rows;
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cIJQDrawSurface> tabs;
};

}  // namespace

TEST_F(TickerFolders, TickerScrollsFortyPixelsASecondAfterATwentyPixelGap) {
  cJQRefPtr<cJQWinTextTicker> t = Ticker(0, 0, 100);
  EXPECT_EQ(t->GetHeight(), font->GetLineHeight(0, 0));
  const sint32 id = t->AddMessage(cJQString("Hello"), 0xFFFFFFFF, 0xFFC00000, 0, nullptr);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(t->GetWaiting().size(), 1u);
  // Steps run from Draw when more than the interval has passed.
  struct sCase {
    uint32 advance;
    bool steps;
  } cases[] = {{50, false}, {51, true}, {10, false}, {51, true}};
  sint32 feed = t->GetFeedPosition();
  bool first = true;
  for (const sCase& c : cases) {
    gNow += c.advance;
    t->Draw();
    if (c.steps && first) {
      // The first step starts the message 20 pixels past the right edge.
      ASSERT_NE(t->GetCurrent(), nullptr);
      EXPECT_EQ(t->GetCurrent()->startX, 100 + kTickerGap);
      EXPECT_EQ(t->GetFeedPosition(), -kTickerGap);
      first = false;
    } else if (c.steps) {
      EXPECT_EQ(t->GetFeedPosition(), feed + 2);
    } else {
      EXPECT_EQ(t->GetFeedPosition(), feed) << c.advance;
    }
    feed = t->GetFeedPosition();
  }
  // A second at 51 ms a step: twenty steps, 40 pixels.
  const sint32 start = t->GetCurrent()->startX;
  for (int i = 0; i < 20; ++i) {
    gNow += 51;
    t->Draw();
  }
  EXPECT_EQ(t->GetCurrent()->startX, start - 40);
  // The first character is drawn once the gap has passed (x = width - feed).
  EXPECT_GT(t->GetFeedPosition(), 0);
  EXPECT_TRUE(t->GetWaiting().empty());
}

TEST_F(TickerFolders, TickerRepeatsTheLastMessageAndKeepsRunningOnesFromRemoval) {
  cJQRefPtr<cJQWinTextTicker> t = Ticker(0, 0, 60);
  t->SetScrollStep(4);
  const sint32 a = t->AddMessage(cJQString("ab"), 0xFFFFFFFF, 0xFF000080, 0, nullptr);
  const sint32 b = t->AddMessage(cJQString("c"), 0xFFFFFFFF, 0xFF000080, 0, nullptr);
  const sint32 c = t->AddMessage(cJQString("d"), 0xFFFFFFFF, 0xFF000080, 0, nullptr);
  t->Step();
  ASSERT_NE(t->GetCurrent(), nullptr);
  EXPECT_EQ(t->GetCurrent()->id, a);
  struct sCase {
    sint32 id;
    bool removed;
  } cases[] = {{a, false}, {c, true}, {c, false}, {99, false}};
  for (const sCase& k : cases) EXPECT_EQ(t->RemoveMessage(k.id), k.removed) << k.id;
  // "ab" is fed, then "c" follows 20 pixels behind its end; with nothing
  // waiting "c" runs again and again, each pass 20 pixels behind the last.
  std::vector<sint32> restarts;
  for (int i = 0; i < 400 && restarts.size() < 3; ++i) {
    t->Step();
    // The feed position is -20 only right after a message (re)started.
    if (t->GetCurrent() && t->GetCurrent()->id == b && t->GetFeedPosition() == -kTickerGap) restarts.push_back(i);
  }
  ASSERT_EQ(restarts.size(), 3u);
  EXPECT_EQ(t->GetCurrent()->id, b);
  // "ab" has left the line; one record of "c" runs.
  EXPECT_EQ(t->GetRunning().size(), 1u);
  EXPECT_FALSE(t->RemoveMessage(b));
  // Every pass of "c" takes the same number of steps.
  EXPECT_EQ(restarts[2] - restarts[1], restarts[1] - restarts[0]);
}

TEST_F(TickerFolders, TickerClearEndsTheCurrentMessageAndBadInputAddsNothing) {
  cJQRefPtr<cJQWinTextTicker> t = Ticker(0, 0, 50);
  t->AddMessage(cJQString("long message text"), 0xFFFFFFFF, 0xFFC00000, kTickerUnderline, nullptr);
  for (int i = 0; i < 20; ++i) t->Step();
  ASSERT_NE(t->GetCurrent(), nullptr);
  t->Clear();
  EXPECT_EQ(t->GetCurrent(), nullptr);
  EXPECT_TRUE(t->GetRunning().empty());
  // The line is blank and keeps scrolling blank.
  for (int i = 0; i < 10; ++i) t->Step();
  EXPECT_EQ(t->GetLine()->GetPixel(49, 0) & 0xFFFFFF, 0x000080u);
  // A later message starts afresh.
  const sint32 id = t->AddMessage(cJQString("x"), 0xFFFFFFFF, 0xFFC00000, 0, nullptr);
  t->Step();
  ASSERT_NE(t->GetCurrent(), nullptr);
  EXPECT_EQ(t->GetCurrent()->id, id);

  // Without a font nothing is added; a ticker of width 0 has no line.
  cJQRefPtr<cJQWinTextTicker> bare(new cJQWinTextTicker());
  EXPECT_EQ(bare->AddMessage(cJQString("x"), 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(bare->GetWaiting().empty());
  cJQRefPtr<cJQWinTextTicker> flat(new cJQWinTextTicker());
  flat->SetFont(font);
  flat->SetArea(0, 0, 0, 10);
  EXPECT_FALSE(flat->Create());
}

TEST_F(TickerFolders, TickerLineIsDrawnAndClicksReachCallbackAndValueMessage) {
  cJQRefPtr<cJQWinTextTicker> t = Ticker(10, 20, 120);
  static std::vector<std::pair<sint32, uint32>> calls;
  calls.clear();
  const sint32 id = t->AddMessageCallback(
      cJQString("Tick tick tick tick tick"), 0xFFFFFFFF, 0xFFC00000, kTickerUnderline,
      [](sint32 messageId, uint32 user) { calls.push_back({messageId, user}); }, 77);
  const cJQValueMessage value(0x5151, 1, 2, 3);
  cValueLog log;
  valueServer->AddListener(&log, 0x5151);
  // 30 steps: the first message's background and underline fill the strip
  // from its start to the right edge.
  for (int i = 0; i < 30; ++i) t->Step();
  const sJQTickerMessage* current = t->GetCurrent();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->id, id);
  const sint32 start = current->startX;
  ASSERT_GT(start, 0);
  ASSERT_LT(start, 110);
  Frame();
  const sint32 h = t->GetHeight();
  EXPECT_EQ(At(10 + start - 2, 20 + h - 1) & 0xFFFFFF, 0x000080u);  // the fill before the message
  EXPECT_EQ(At(10 + 119, 20 + h - 1) & 0xFFFFFF, 0xFFFFFFu);        // underline at the bottom row
  EXPECT_EQ(At(10 + 119, 20) & 0xFFFFFF, 0xC00000u);                // background above it
  EXPECT_EQ(At(10 + 120, 20) & 0xFFFFFF, 0u);                       // nothing outside

  // A click on the message calls its callback.
  Click(10 + start + 1, 22);
  Deliver();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(id, 77u));
  // Run until a second message is in the line, then click it: its value
  // message is posted.
  t->AddMessage(cJQString("Tock"), 0xFFFFFFFF, 0xFF00C000, 0, &value);
  for (int i = 0; i < 200 && t->GetRunning().size() < 2; ++i) t->Step();
  ASSERT_EQ(t->GetRunning().size(), 2u);
  for (int i = 0; i < 20; ++i) t->Step();
  const sJQTickerMessage* second = t->GetRunning().back().get();
  ASSERT_LT(second->startX, 118);
  Click(10 + second->startX + 1, 22);
  Deliver();
  Tick();
  ASSERT_EQ(log.got.size(), 1u);
  EXPECT_EQ(log.got[0], value);
  EXPECT_EQ(calls.size(), 1u);
  valueServer->RemoveListener(&log, 0x5151);
}

TEST_F(TickerFolders, FolderCapWidthsAndRoundRobinDealing) {
  struct sCap {
    sint32 imageWidth, cap;
  } caps[] = {{160, 10}, {60, 4}, {0, 4}, {200, 12}};
  for (const sCap& c : caps) EXPECT_EQ(JQFolderCapWidth(c.imageWidth / 2), c.cap) << c.imageWidth;

  // Three tabs t1 > t2, t1 + t3 beyond the control, t2 + t3 inside: two rows,
  // the third folder skips the first row and joins the second.
  const sint32 cap = 10, extra = 2 * cap + 10;
  const sint32 w1 = Width("MMMMMMM") + extra, w2 = Width("MMMMM") + extra, w3 = Width("MMMM") + extra;
  const sint32 width = w2 + w3;
  ASSERT_GT(w1 + w3, width);
  ASSERT_LE(w1 + w2 + w3, 2 * width);
  cJQRefPtr<cJQWinFolders> f = Folders({0, 0, width, 30}, 80, 24, {"MMMMMMM", "MMMMM", "MMMM"});
  EXPECT_EQ(RowTexts(f), (std::vector<std::vector<std::string>>{{"MMMMMMM"}, {"MMMMM", "MMMM"}}));
  // Justified: every row filled to the control's width, tabs back to back.
  for (cJQWinFolderRow* row : f->GetRows()) {
    EXPECT_EQ(row->UsedWidth(), width);
    const auto& t = row->GetTabs();
    for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i].startX, t[i - 1].endX);
  }
  EXPECT_EQ(f->GetHeight(), 2 * (24 - 4) + 4);

  // A folder wider than the control: no rows.
  f->AddFolder(cJQString("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"), 9);
  EXPECT_FALSE(f->Layout());
  EXPECT_TRUE(f->GetRows().empty());
  // No folders: one empty row, laid out at once.
  f->ClearFolders();
  EXPECT_TRUE(f->Layout());
  ASSERT_EQ(f->GetRows().size(), 1u);
  EXPECT_TRUE(f->GetRows()[0]->GetTabs().empty());
  EXPECT_EQ(f->GetHeight(), 24);
  // A control of width 0 with no folders divides nothing either.
  f->SetWidth(0);
  f->AddFolder(cJQString("A"), 1);
  f->RemoveFolders(0, 5);
  EXPECT_TRUE(f->Layout());
}

TEST_F(TickerFolders, FolderClicksSelectByRowAndSelectionByValueAndText) {
  // Two rows of height 24 in a control 44 high.
  const sint32 extra = 2 * 10 + 10;
  const sint32 width = Width("AAAA") + Width("CCCC") + 2 * extra;
  cJQRefPtr<cJQWinFolders> f = Folders({20, 30, 20 + width, 60}, 80, 24, {"AAAA", "BBBB", "CCCC"});
  cJQRefPtr<cLogWin> owner(new cLogWin(5));
  f->SetOwner(owner);
  f->SetID(0x77);
  ASSERT_EQ(f->GetRows().size(), 2u);
  ASSERT_EQ(f->GetHeight(), 44);
  cJQWinFolderRow* first = f->GetRows()[0];
  cJQWinFolderRow* last = f->GetRows()[1];
  EXPECT_EQ(RowTexts(f), (std::vector<std::vector<std::string>>{{"AAAA", "CCCC"}, {"BBBB"}}));
  Frame();
  // y = 10 is the last row's (drawn at the top), y = 30 the first's.
  struct sClick {
    sint32 y;
    cJQWinFolderRow* row;
    const char* text;
  } clicks[] = {{10, last, "BBBB"}, {30, last, "BBBB"}, {10, first, "AAAA"}};
  size_t commands = 0;
  for (const sClick& c : clicks) {
    Click(20 + 3, 30 + c.y);
    Deliver();
    EXPECT_EQ(f->GetRows()[0], c.row) << c.y;
    cJQString text;
    EXPECT_TRUE(f->GetSelectedText(&text));
    EXPECT_EQ(text.StdString(), c.text);
    ++commands;
    ASSERT_EQ(owner->Of(kWinMsgCommand).size(), commands);
    EXPECT_EQ(owner->Of(kWinMsgCommand).back().p1, kFoldersNotifySelect);
    EXPECT_EQ(owner->Of(kWinMsgCommand).back().p2, 0x77u);
    Frame();
  }
  // Below the rows: not taken, nothing changes.
  cJQWinMessage below(kWinMsgMouseDownL, 3, 44, 0);
  EXPECT_FALSE(f->ProcessMessage(&below));
  EXPECT_EQ(owner->Of(kWinMsgCommand).size(), commands);

  struct sSelect {
    bool byText;
    const char* text;
    uint32 value;
    bool found;
    uint32 selected;
  } selects[] = {
      {false, "", 101, true, 101}, {true, "CCCC", 0, true, 102}, {true, "cccc", 0, false, 0},
      {false, "", 7, false, 0},    {true, "AAAA", 0, true, 100},
  };
  for (const sSelect& s : selects) {
    const bool found = s.byText ? f->SelectFolderByText(cJQString(s.text)) : f->SelectFolderByValue(s.value);
    EXPECT_EQ(found, s.found) << s.text << s.value;
    uint32 value = 0;
    EXPECT_EQ(f->GetSelectedValue(&value), s.found);
    if (s.found) {
      EXPECT_EQ(value, s.selected);
    }
  }

  // Without a tab image (row height 0) a click is not taken.
  f->SetTabImage(nullptr);
  EXPECT_TRUE(f->Layout());
  cJQWinMessage click(kWinMsgMouseDownL, 3, 2, 0);
  EXPECT_FALSE(f->ProcessMessage(&click));
}

TEST_F(TickerFolders, FolderTabsDrawNormalAndSelectedHalves) {
  const sint32 width = Width("AAAA") + Width("BBBB") + 2 * 30 + 6;
  cJQRefPtr<cJQWinFolders> f = Folders({10, 10, 10 + width, 40}, 80, 24, {"AAAA", "BBBB"});
  ASSERT_EQ(f->GetRows().size(), 1u);
  ASSERT_TRUE(f->SelectFolderByValue(101));
  const auto& t = f->GetRows()[0]->GetTabs();
  Frame();
  const sint32 y = 10 + 23;  // the bottom row, below the text
  EXPECT_EQ(At(10 + t[0].startX + 1, y) & 0xFFFFFF, 0x00C000u);
  EXPECT_EQ(At(10 + t[1].startX + 4, y) & 0xFFFFFF, 0xC00000u);
  // The selected tab is widened by 2 pixels over its left neighbour, not
  // beyond the row's end.
  EXPECT_EQ(At(10 + t[1].startX - 2, y) & 0xFFFFFF, 0xC00000u);
  EXPECT_EQ(At(10 + t[1].startX - 3, y) & 0xFFFFFF, 0x00C000u);
  EXPECT_EQ(At(10 + width - 1, y) & 0xFFFFFF, 0xC00000u);
  EXPECT_EQ(At(10 + width, y) & 0xFFFFFF, 0u);
}

TEST_F(TickerFolders, AFolderRemovedOrClearedIsNoLongerTheSelection) {
  cJQRefPtr<cJQWinFolders> f = Folders({0, 0, 150, 30}, 80, 24, {"A", "B", "C"});
  struct sCase {
    bool clear;  // ClearFolders, else RemoveFolders(1, 1) of the selected "B"
  } cases[] = {{false}, {true}};
  for (const sCase& c : cases) {
    ASSERT_TRUE(f->SelectFolderByValue(101)) << c.clear;
    if (c.clear)
      f->ClearFolders();
    else
      f->RemoveFolders(1, 1);
    // Asked before the next draw, the selection is not the folder that went.
    cJQString text;
    uint32 value = 0;
    EXPECT_FALSE(f->GetSelectedValue(&value)) << c.clear << " " << value;
    EXPECT_FALSE(f->GetSelectedText(&text)) << c.clear << " " << text.StdString();
    f->ClearFolders();
    for (const char* name : {"A", "B", "C"}) f->AddFolder(cJQString(name), uint32(100 + (name[0] - 'A')));
  }
  // Zero folders: nothing selected, nothing to select.
  f->ClearFolders();
  uint32 value = 0;
  EXPECT_FALSE(f->GetSelectedValue(&value));
  EXPECT_FALSE(f->SelectFolderByValue(100));
  ASSERT_EQ(f->GetRows().size(), 1u);
  EXPECT_TRUE(f->GetRows()[0]->GetTabs().empty());
}

// Until the next draw lays the rows out again they still show the tabs of
// folders that went: a click on such a tab selects no folder that is gone,
// while a click on a tab whose folder is still there selects it.
TEST_F(TickerFolders, AClickOnTheTabOfARemovedFolderBeforeTheNextDrawSelectsNothing) {
  cJQRefPtr<cJQWinFolders> f = Folders({0, 0, 150, 30}, 80, 24, {"A", "B", "C"});
  ASSERT_EQ(f->GetRows().size(), 1u);
  const std::vector<sJQFolder> tabs = f->GetRows()[0]->GetTabs();
  ASSERT_EQ(tabs.size(), 3u);
  Frame();
  struct sCase {
    bool clear;
    sint32 tab;
    bool selected;
    uint32 value;
  } cases[] = {{false, 1, false, 0}, {false, 2, true, 102}, {true, 0, false, 0}};
  for (const sCase& c : cases) {
    f->ClearFolders();
    for (const char* name : {"A", "B", "C"}) f->AddFolder(cJQString(name), uint32(100 + (name[0] - 'A')));
    Frame();
    if (c.clear)
      f->ClearFolders();
    else
      f->RemoveFolders(1, 1);
    Click((tabs[size_t(c.tab)].startX + tabs[size_t(c.tab)].endX) / 2, 12);
    Pump();
    uint32 value = 0;
    EXPECT_EQ(f->GetSelectedValue(&value), c.selected) << c.tab << " " << value;
    if (c.selected) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A ticker made narrower after Create keeps its line buffer: the window
// shows the buffer's left part at its own scale, not the whole line squeezed.
TEST_F(TickerFolders, TickerNarrowedAfterCreateShowsItsLineUnscaled) {
  cJQRefPtr<cJQWinTextTicker> t = Ticker(10, 20, 120);
  t->AddMessage(cJQString("Tick tick tick tick tick"), 0xFFFFFFFF, 0xFFC00000, 0, nullptr);
  for (int i = 0; i < 200 && (!t->GetCurrent() || t->GetCurrent()->startX > 100); ++i) t->Step();
  ASSERT_NE(t->GetCurrent(), nullptr);
  const sint32 start = t->GetCurrent()->startX;
  ASSERT_GT(start, 70);
  t->SetArea(10, 20, 70, 20 + t->GetHeight());
  ASSERT_EQ(t->GetWidth(), 60);
  Frame();
  const sint32 h = t->GetHeight();
  cIJQDrawSurface* line = t->GetLine();
  ASSERT_NE(line, nullptr);
  for (sint32 x = 0; x < 60; ++x) {
    EXPECT_EQ(At(10 + x, 20 + h / 2) & 0xFFFFFF, 0x000080u) << x;  // the message starts beyond the window
    EXPECT_EQ(line->GetPixel(x, h / 2) & 0xFFFFFF, At(10 + x, 20 + h / 2) & 0xFFFFFF) << x;
  }
  EXPECT_EQ(At(10 + 60, 20 + h / 2) & 0xFFFFFF, 0u);
}
