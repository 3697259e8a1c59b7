// The debug display and its data service: entries stacked top to bottom as
// they are registered, the display growing and shrinking at its top, removal
// sent at once, the graph redraw rule, bars and text rows read back from the
// headless device, Escape and R through synthetic keys, and refused input
// (too many values, unknown records, kinds without a window).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/win/JQWinMessages.h"
#include "ui/debug/JQWinDebugDisplay.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

struct cChangeLog final : cIJQValueMessageListener {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override { return got.push_back(m->mnType), true; }
  std::vector<uint32> got;
};

class DebugDisplay : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(400, 160);
    ASSERT_FALSE(HasFatalFailure());
    UseFont(12);
    // The display asks for "Arial, Arial MT": the nearest registered face.
    ASSERT_TRUE(fonts->AddFontFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
    service = new cJQRTDService();
    service->AddRef();
    framework.RegisterService(service);
    service->Start();
  }
  void TearDown() override {
    if (display) main->RemoveChild(display);
    display = nullptr;
    service->Stop();
    framework.UnregisterService(service);
    service->Release();
    JQRTDShared().outline = false;
    StopControls();
  }
  void MakeDisplay(sint32 bottom) {
    display = cJQRefPtr<cJQWinDebugDisplay>(new cJQWinDebugDisplay());
    display->SetArea(10, bottom, 380, bottom);
    ASSERT_TRUE(main->AddChild(display));
  }
  std::vector<sint32> Tops() const {
    std::vector<sint32> tops;
    for (cJQWinRTDEntry* e : display->GetEntries()) tops.push_back(e->GetTop());
    return tops;
  }

  cJQRTDService* service = nullptr;
  cJQRefPtr<cJQWinDebugDisplay> display;
};

}  // namespace

TEST_F(DebugDisplay, EntriesStackGrowAndShrinkTheDisplay) {
  MakeDisplay(150);
  cJQString first("first"), second("second");
  float32 values[2] = {10.0f, 20.0f};
  ASSERT_TRUE(service->AddTextEntry(&first));
  ASSERT_TRUE(service->AddTextEntry(&second));
  ASSERT_TRUE(service->AddGraphEntry(values, 2));
  // Additions are posted: nothing before the tick.
  EXPECT_TRUE(display->GetEntries().empty());
  Tick();
  const sJQRTDShared& shared = JQRTDShared();
  const sint32 lh = shared.lineHeight;
  ASSERT_EQ(display->GetEntries().size(), 3u);
  // The program's first text entry is made at the initial line height (15)
  // and sets the shared one from its font; later ones take that.
  const sint32 h0 = display->GetEntries()[0]->GetHeight();
  EXPECT_TRUE(h0 == 15 || h0 == lh) << h0;
  EXPECT_EQ(display->GetEntries()[1]->GetHeight(), lh);
  EXPECT_EQ(display->GetEntries()[2]->GetHeight(), shared.graphHeight);
  EXPECT_EQ(Tops(), (std::vector<sint32>{0, h0, h0 + lh}));
  EXPECT_EQ(display->GetHeight(), h0 + lh + shared.graphHeight);
  EXPECT_EQ(display->GetBottom(), 150);  // grown at the top
  // Hidden until the service shows.
  EXPECT_FALSE(display->IsVisible());
  // Removing the middle entry is sent: the graph moves up at once.
  ASSERT_TRUE(service->RemoveTextEntry(&second));
  ASSERT_EQ(display->GetEntries().size(), 2u);
  EXPECT_EQ(Tops(), (std::vector<sint32>{0, h0}));
  EXPECT_EQ(display->GetHeight(), h0 + shared.graphHeight);
  EXPECT_EQ(display->GetBottom(), 150);
  // Growing downward instead.
  display->SetGrowUpward(false);
  ASSERT_TRUE(service->AddTextEntry(&second));
  Tick();
  EXPECT_EQ(display->GetTop(), 150 - h0 - shared.graphHeight);
  EXPECT_EQ(display->GetHeight(), h0 + shared.graphHeight + lh);
}

TEST_F(DebugDisplay, RowsAndBarsAreDrawnAndTheGraphRedrawsOnlyOnChange) {
  MakeDisplay(150);
  cJQString text("MMMM");
  float32 values[3] = {10.0f, 20.0f, 5.0f};
  service->AddTextEntry(&text);
  service->AddGraphEntry(values, 3);
  service->Show();
  Tick();
  ASSERT_TRUE(display->IsVisible());
  ASSERT_EQ(display->GetEntries().size(), 2u);
  auto* graph = static_cast<cJQWinRTDGraphEntry*>(display->GetEntries()[1]);
  Frame();
  const sint32 gx = display->GetLeft(), gy = display->GetTop() + graph->GetTop();
  struct sBar {
    sint32 x;
    uint32 colour;
  } bars[] = {{0, 0x4DA417}, {9, 0x4DA417}, {10, 0xE2DA34}, {29, 0xE2DA34}, {30, 0xC6201C}, {34, 0xC6201C}, {35, 0}};
  for (const sBar& b : bars) EXPECT_EQ(At(gx + b.x, gy + 1) & 0xFFFFFF, b.colour) << b.x;
  // The text row: black behind the text, glyphs in the text colour.
  cJQWinRTDEntry* row = display->GetEntries()[0];
  const sint32 tx = display->GetLeft(), ty = display->GetTop();
  sint32 ink = 0;
  for (sint32 y = ty; y < ty + row->GetHeight(); ++y)
    for (sint32 x = tx; x < tx + row->GetWidestText(); ++x) {
      const uint32 p = At(x, y) & 0xFFFFFF;
      EXPECT_TRUE(p == 0 || (p & 0xFF00) != 0) << x << "," << y;
      if (p == 0x08DC9A) ++ink;
    }
  EXPECT_GT(ink, 0);
  EXPECT_GT(row->GetWidestText(), 0);
  EXPECT_EQ(row->GetWidth(), row->GetWidestText());

  // Redraw rule: moves below 1.0 leave the bar alone, larger ones and a new
  // number of values redraw it; so does a value that becomes a number again
  // after it was none (its difference to the last one is no number either).
  const uint32 drawn = graph->GetRedrawCount();
  const float32 nan = std::numeric_limits<float32>::quiet_NaN(), inf = std::numeric_limits<float32>::infinity();
  struct sStep {
    float32 first;
    uint32 count;
    bool redraw;
  } steps[] = {{10.5f, 3, false}, {11.9f, 3, true}, {11.9f, 3, false}, {11.9f, 2, true}, {nan, 2, true},
               {nan, 2, false},   {40.0f, 2, true}, {inf, 2, true},    {inf, 2, false},   {40.0f, 2, true}};
  uint32 expected = drawn;
  for (const sStep& s : steps) {
    values[0] = s.first;
    const_cast<cJQRTDRecord*>(graph->GetRecord())->count = s.count;
    Frame();
    if (s.redraw) ++expected;
    EXPECT_EQ(graph->GetRedrawCount(), expected) << s.first << " " << s.count;
  }
  // The bar shows the last values: 40 of the first colour, then 20 of the second.
  for (const sBar& b : {sBar{39, 0x4DA417}, sBar{40, 0xE2DA34}, sBar{59, 0xE2DA34}, sBar{60, 0}})
    EXPECT_EQ(At(gx + b.x, gy + 1) & 0xFFFFFF, b.colour) << b.x;
}

TEST_F(DebugDisplay, ALongTextStaysInsideItsRow) {
  MakeDisplay(150);
  const std::string longText(120, 'M');
  cJQString text(longText.c_str());
  service->AddTextEntry(&text);
  service->Show();
  Tick();
  ASSERT_EQ(display->GetEntries().size(), 1u);
  cJQWinRTDEntry* row = display->GetEntries()[0];
  Frame(0xFF102030);
  Frame(0xFF102030);  // the second frame draws with the row at its final width
  const cJQRect area{display->GetLeft() + row->GetLeft(), display->GetTop() + row->GetTop(),
                     display->GetLeft() + row->GetRight(), display->GetTop() + row->GetBottom()};
  EXPECT_GT(row->GetWidestText(), 0);
  EXPECT_LT(area.right, 400) << "the text is wider than the screen, the row is not";
  // The black row with the text runs to the row's end and no further.
  const cJQRect ink = InkBox(0x102030, {0, 0, 400, 160});
  EXPECT_EQ(ink.left, area.left);
  EXPECT_EQ(ink.top, area.top);
  EXPECT_EQ(ink.right, area.right);
  EXPECT_LE(ink.bottom, area.bottom);
  sint32 glyphs = 0;
  for (sint32 y = area.top; y < area.bottom; ++y)
    for (sint32 x = area.right - 12; x < area.right; ++x) glyphs += (At(x, y) & 0xFF00) != 0;
  EXPECT_GT(glyphs, 0) << "the text is drawn up to the end of the row";
}

// A text object that tells whether its characters were read.
struct cWatchedText final : cJQString {
  using cJQString::cJQString;
  const char* Data() const override { return ++reads, cJQString::Data(); }
  uint32 Length() const override { return ++reads, cJQString::Length(); }
  mutable int reads = 0;
};

TEST_F(DebugDisplay, StoppingTheServiceDropsTheRowsShowingItsEntries) {
  MakeDisplay(150);
  cWatchedText text("shown");
  float32 values[1] = {30.0f};
  service->AddTextEntry(&text);
  service->AddGraphEntry(values, 1);
  service->Show();
  Tick();
  ASSERT_EQ(display->GetEntries().size(), 2u);
  Frame();
  EXPECT_GT(text.reads, 0);
  // The service lets go of every record; the registering components can no
  // longer remove theirs and may free what they registered.
  service->Stop();
  EXPECT_TRUE(display->GetEntries().empty());
  EXPECT_FALSE(service->RemoveTextEntry(&text));
  text.reads = 0;
  Frame();
  EXPECT_EQ(text.reads, 0) << "a row still reads a text the service no longer has";
  // Started again, it serves new entries.
  service->Start();
  service->AddTextEntry(&text);
  Tick();
  EXPECT_EQ(display->GetEntries().size(), 1u);
  EXPECT_TRUE(service->RemoveTextEntry(&text));
  EXPECT_TRUE(display->GetEntries().empty());
}

TEST_F(DebugDisplay, EscapeHidesAndRTogglesTheFrames) {
  MakeDisplay(150);
  cJQString text("MMMM");
  service->AddTextEntry(&text);
  service->Show();
  Tick();
  ASSERT_TRUE(display->IsVisible());
  cJQWinRTDEntry* row = display->GetEntries()[0];
  mgr->SetFocus(row);
  ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(row));
  // R: the frame around every entry.
  Push(nJQWin::WM_KEYDOWN, 'R', 0);
  Pump();
  EXPECT_TRUE(JQRTDShared().outline);
  Frame();
  const sint32 x = display->GetLeft(), y = display->GetTop();
  EXPECT_EQ(At(x, y) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(At(x + row->GetWidth() - 1, y + row->GetHeight() - 1) & 0xFFFFFF, 0xFFFFFFu);
  Push(nJQWin::WM_KEYDOWN, 'R', 0);
  Pump();
  EXPECT_FALSE(JQRTDShared().outline);
  // Escape hides the display.
  Push(nJQWin::WM_KEYDOWN, nJQWin::VK_ESCAPE, 0);
  Pump();
  EXPECT_FALSE(display->IsVisible());
}

TEST_F(DebugDisplay, RefusedAndUnknownInputChangesNothing) {
  MakeDisplay(150);
  cChangeLog log;
  valueServer->AddListener(&log, kRTDMsgEntriesChanged);
  std::vector<float32> many(17, 1.0f);
  float32 values[3] = {-5.0f, std::numeric_limits<float32>::quiet_NaN(), 10.0f};
  float32 other[1] = {1.0f};
  cJQString text("x");
  struct sCase {
    bool result;
    bool (*call)(cJQRTDService*, float32*, float32*, float32*, cJQString*);
  } cases[] = {
      {false, [](cJQRTDService* s, float32* m, float32*, float32*, cJQString*) { return s->AddGraphEntry(m, 17); }},
      {false, [](cJQRTDService* s, float32*, float32* v, float32*, cJQString*) { return s->RemoveGraphEntry(v); }},
      {false, [](cJQRTDService* s, float32*, float32*, float32*, cJQString* t) { return s->RemoveTextEntry(t); }},
      {false, [](cJQRTDService* s, float32*, float32* v, float32*, cJQString*) { return s->RemoveValueEntry(v); }},
  };
  for (const sCase& c : cases) EXPECT_EQ(c.call(service, many.data(), values, other, &text), c.result);
  Tick();
  EXPECT_TRUE(log.got.empty());
  EXPECT_TRUE(service->GetRecords().empty());
  // A value entry gets no window; a graph of odd values draws them as 0.
  ASSERT_TRUE(service->AddValueEntry(other, 1));
  ASSERT_TRUE(service->AddGraphEntry(values, 3));
  ASSERT_TRUE(service->RemoveGraphEntry(values) && service->AddGraphEntry(values, 3));
  service->Show();
  Tick();
  ASSERT_EQ(display->GetEntries().size(), 1u);
  Frame();
  const sint32 gx = display->GetLeft(), gy = display->GetTop();
  EXPECT_EQ(At(gx, gy) & 0xFFFFFF, 0xC6201Cu);  // the third colour from x = 0
  EXPECT_EQ(At(gx + 9, gy) & 0xFFFFFF, 0xC6201Cu);
  EXPECT_EQ(At(gx + 10, gy) & 0xFFFFFF, 0u);
  valueServer->RemoveListener(&log, kRTDMsgEntriesChanged);

  // A display made without the service stays empty and hidden.
  service->Hide();
  Tick();
  framework.UnregisterService(service);
  cJQRefPtr<cJQWinDebugDisplay> lone(new cJQWinDebugDisplay());
  lone->SetArea(0, 50, 100, 50);
  ASSERT_TRUE(main->AddChild(lone));
  lone->Rebuild();
  EXPECT_TRUE(lone->GetEntries().empty());
  EXPECT_EQ(lone->GetHeight(), 0);
  main->RemoveChild(lone);
  framework.RegisterService(service);
}
