// The static text, the message box laid out around it and the ticker,
// checked against small models over seeded texts (empty, one very long word,
// many lines, CR/LF mixes, UTF-8 of one to four bytes, tabs) mixed with the
// owner's calls (set text, alignment, gutters, wrapping, resizes from 0 to
// huge, AutoFit; add, remove and clear messages, speeds, a resize while
// running), compared after every step; the text's pixels read back from the
// headless device. The font itself is the oracle for text widths and line
// counts; what the models add is when the layout runs, where rectangles,
// sizes and buttons land, what is drawn where, and where every message
// stands at each step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// Seeded texts of the kinds that stress measuring and feeding.
std::string SeededText(std::mt19937& rng) {
  static const char* const pieces[] = {"a",  "word", " ",    "\n",   "\r\n", "\r",   "\t",  "\xC3\xA9",
                                       "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM",
                                       "The quick brown fox", "ij"};
  const int kind = int(rng() % 6);
  if (kind == 0) return "";
  if (kind == 1) return std::string(40 + rng() % 200, 'W');  // one very long word
  if (kind == 2) {
    std::string s;
    for (int i = 0, n = 5 + int(rng() % 30); i < n; ++i) s += "line\n";
    return s;
  }
  std::string s;
  for (int i = 0, n = 1 + int(rng() % 12); i < n; ++i) s += pieces[rng() % (sizeof(pieces) / sizeof(*pieces))];
  return s;
}

class StaticTextModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(640, 480);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
  }
  void TearDown() override { StopControls(); }
  cIJQFont* font = nullptr;
};

// The static text as its description gives it.
struct sTextModel {
  cIJQFont* font = nullptr;
  std::string caption;
  sint32 w = 0, h = 0, gx = 2, gy = 2;
  uint32 alignment = 0;
  bool wrapped = true;
  cJQRect rect{0, 0, 8, 8};

  sint32 LineHeight() const { return font->GetLineHeight(0, 0); }
  // The font measures the caption as UTF-16 here, whatever it was left in.
  struct sUTF16 {
    cIJQFont* f;
    sint32 old = kJQEncodingUTF16;
    explicit sUTF16(cIJQFont* font) : f(font) {
      f->GetTextEncoding(&old);
      f->SetTextEncoding(kJQEncodingUTF16);
    }
    ~sUTF16() { f->SetTextEncoding(old); }
  };
  cJQRect Measure(bool fitWidth, bool byLines) const {
    sUTF16 scope(font);
    const cJQWString u = JQToUTF16(cJQString(caption.c_str()));
    const sint32 n = sint32(u.size());
    if (!wrapped) {
      cJQDrawRect e{0, 0, 0, 0};
      font->MeasureRect(u.data(), n, &e);
      return {0, 0, e.right - e.left, e.bottom - e.top};
    }
    if (!fitWidth) {
      const sint32 width = std::max(1, w - 2 * gx);
      return {0, 0, width, font->CountLines(u.data(), n, width, false, nullptr) * LineHeight()};
    }
    if (byLines) {
      sint32 width = 0, start = 0;
      for (sint32 i = 0; i <= n; ++i) {
        if (i < n && u[size_t(i)] != u'\n') continue;
        width = std::max(width, font->MeasureText(u.data() + start, i - start));
        start = i + 1;
      }
      return {0, 0, width, font->CountLines(u.data(), n, std::max(1, width), false, nullptr) * LineHeight()};
    }
    const sint32 trial = 60 * LineHeight();
    const sint32 lines = font->CountLines(u.data(), n, trial, false, nullptr);
    sint32 width = trial;
    if (lines <= 1) width = std::min(trial, font->MeasureText(u.data(), n));
    return {0, 0, width, lines * LineHeight()};
  }
  void Layout() {
    if (caption.empty() || alignment > 8) return;
    const uint32 v = alignment % 3;
    if (v == 0) {
      rect = {gx, gy, w - gx, h - gy};
      return;
    }
    const sint32 th = Measure(false, false).Height();
    const sint32 top = v == 1 ? (h - th) / 2 : h - gy - th;
    rect = {gx, top, w - gx, top + th};
  }
};

TEST_F(StaticTextModel, LayoutAndAutoFitFollowTheModelOverSeededCalls) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    cJQRefPtr<cJQWinText> text(new cJQWinText());
    ASSERT_TRUE(main->AddChild(text));
    ASSERT_TRUE(text->Create());
    ASSERT_EQ(text->GetFontRef(), font);
    sTextModel model;
    model.font = font;
    for (int step = 0; step < 80; ++step) {
      const int op = int(rng() % 7);
      std::string what;
      if (op == 0) {
        model.caption = SeededText(rng);
        text->SetText(cJQString(model.caption.c_str()));
        model.Layout();
        what = "text";
      } else if (op == 1) {
        static const sint32 sizes[] = {0, 1, 3, 4, 5, 17, 60, 200, 1000, 30000};
        const sint32 nw = sizes[rng() % 10], nh = sizes[rng() % 10];
        const bool changed = nw != model.w || nh != model.h;
        text->SetArea(5, 7, 5 + nw, 7 + nh);
        model.w = nw;
        model.h = nh;
        if (changed) model.Layout();
        what = "area " + std::to_string(nw) + "x" + std::to_string(nh);
      } else if (op == 2) {
        const uint32 a = rng() % 10;
        const bool ok = text->SetAlignment(a);
        EXPECT_EQ(ok, a <= 8);
        if (a <= 8 && a != model.alignment) {
          model.alignment = a;
          model.Layout();
        }
        what = "align " + std::to_string(a);
      } else if (op == 3) {
        const sint32 gx = sint32(rng() % 12), gy = sint32(rng() % 12);
        text->SetGutters(gx, gy);
        model.gx = gx;
        model.gy = gy;
        model.Layout();
        what = "gutters";
      } else if (op == 4) {
        const bool on = rng() % 2;
        text->SetStyle(kWinTextWrapped, on);
        model.wrapped = on;
        model.Layout();
        what = "wrap";
      } else if (op == 5) {
        // Opaque does not run the layout.
        text->SetOpaque(rng() % 2);
        what = "opaque";
      } else {
        const bool fit = rng() % 2, lines = rng() % 2;
        const cJQRect m = model.Measure(fit, lines);
        EXPECT_EQ(text->Measure(fit, lines), m) << "seed " << seed << " step " << step << " fit " << fit << " lines " << lines << " wrapped " << model.wrapped << " [" << model.caption << "]";
        text->AutoFit(fit, lines);
        const sint32 nw = m.Width() + 2 * model.gx, nh = m.Height() + 2 * model.gy;
        const bool changed = std::max(0, nw) != std::max(0, model.w) || std::max(0, nh) != std::max(0, model.h);
        model.w = nw;
        model.h = nh;
        if (changed) model.Layout();
        what = "autofit";
      }
      ASSERT_EQ(text->GetWidth(), model.w) << "seed " << seed << " step " << step << " " << what;
      ASSERT_EQ(text->GetHeight(), model.h) << "seed " << seed << " step " << step << " " << what;
      ASSERT_EQ(text->GetTextRect(), model.rect) << "seed " << seed << " step " << step << " " << what;
    }
    // Drawing any of these states neither fails nor reaches outside.
    EXPECT_TRUE(text->Draw());
    main->RemoveChild(text);
  }
}

// What a text draws where, read back from the headless device: nothing
// outside its window; opaque, every pixel that is not text is the fill; the
// text's pixels inside the text rectangle; the debug outline on the border.
TEST_F(StaticTextModel, DrawnPixelsStayWhereTheModelPutsThem) {
  cJQRefPtr<cJQWinFlatRect> back(new cJQWinFlatRect());
  back->SetArea(0, 0, 640, 480);
  back->SetFillColor(0, 96, 0);
  ASSERT_TRUE(main->AddChild(back));
  Frame();
  const std::vector<uint32> blank = pixels;
  constexpr sint32 kLeft = 30, kTop = 40;
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    cJQRefPtr<cJQWinText> text(new cJQWinText());
    static const sint32 sizes[] = {0, 1, 6, 30, 120, 400};
    const sint32 w = sizes[rng() % 6], h = sizes[rng() % 5];
    text->SetArea(kLeft, kTop, kLeft + w, kTop + h);
    std::string caption = SeededText(rng);
    text->SetCaption(cJQString(caption.c_str()));
    text->SetFillColor(0, 0, 128);
    ASSERT_TRUE(back->AddChild(text));
    ASSERT_TRUE(text->Create());
    text->SetColor(0, 0xFFFFFFFF);
    text->SetColor(1, 0xFF000080);
    text->SetAlignment(rng() % 9);
    text->SetStyle(kWinTextWrapped, rng() % 2);
    const bool opaque = rng() % 2, outline = rng() % 3 == 0;
    text->SetOpaque(opaque);
    text->SetDebugOutline(outline, 0xC0C000);
    Frame();
    const cJQRect& r = text->GetTextRect();
    uint32 alignment = 0;
    text->GetAlignment(&alignment);
    const bool leftAligned = alignment / 3 == 0;
    const std::string where = "seed " + std::to_string(seed) + " " + std::to_string(w) + "x" + std::to_string(h) +
                              " [" + caption + "]";
    int outside = 0, stray = 0, unfilled = 0, border = 0;
    for (sint32 y = 0; y < 480; ++y)
      for (sint32 x = 0; x < 640; ++x) {
        const uint32 px = At(x, y) & 0xFFFFFF, was = blank[size_t(y) * frameWidth + size_t(x)] & 0xFFFFFF;
        const sint32 lx = x - kLeft, ly = y - kTop;
        const bool inWindow = lx >= 0 && ly >= 0 && lx < w && ly < h;
        if (!inWindow) {
          outside += px != was;
          continue;
        }
        const bool onBorder = lx == 0 || ly == 0 || lx == w - 1 || ly == h - 1;
        if (outline && onBorder) {
          border += px != 0xC0C000;
          continue;
        }
        const uint32 ground = opaque ? 0x000080u : was;
        if (px == ground) continue;
        // Lines start at the rectangle's top, and left-aligned ones at its
        // left (a glyph may overhang by a pixel); the last line may run below
        // it, as the font draws whole lines, and a line wider than the
        // rectangle past its sides when centred or right-aligned.
        if ((leftAligned && lx < r.left - 1) || ly < r.top - 1) ++stray;
        // Text pixels are drawn over the fill; anything else is a hole in it.
        if (opaque && px == was) ++unfilled;
      }
    EXPECT_EQ(outside, 0) << where;
    EXPECT_EQ(stray, 0) << where;
    EXPECT_EQ(unfilled, 0) << where;
    EXPECT_EQ(border, 0) << where;
    back->RemoveChild(text);
  }
  main->RemoveChild(back);
}

// A text squeezed to no width or no height frames nothing: its outline would
// otherwise land on the column or row beside it.
TEST_F(StaticTextModel, DebugOutlineOfAnEmptyAreaTouchesNoPixel) {
  cJQRefPtr<cJQWinFlatRect> back(new cJQWinFlatRect());
  back->SetArea(0, 0, 640, 480);
  back->SetFillColor(0, 96, 0);
  ASSERT_TRUE(main->AddChild(back));
  const struct {
    sint32 w, h;
    int framed;  // outline pixels expected
  } cases[] = {{0, 30, 0}, {30, 0, 0}, {0, 0, 0}, {1, 1, 1}, {3, 2, 6}};
  for (const auto& c : cases) {
    cJQRefPtr<cJQWinText> text(new cJQWinText());
    text->SetArea(30, 40, 30 + c.w, 40 + c.h);
    text->SetOpaque(false);
    text->SetDebugOutline(true, 0xC0C000);
    ASSERT_TRUE(back->AddChild(text));
    ASSERT_TRUE(text->Create());
    Frame();
    int framed = 0;
    for (sint32 y = 30; y < 80; ++y)
      for (sint32 x = 20; x < 70; ++x) framed += (At(x, y) & 0xFFFFFF) == 0xC0C000;
    EXPECT_EQ(framed, c.framed) << c.w << "x" << c.h;
    back->RemoveChild(text);
  }
  main->RemoveChild(back);
}

// The message box's layout over seeded messages and titles for every set:
// the message text is widened in 16-pixel steps until it is less than half
// as tall as the box is wide (or the main window's width stops it), the
// buttons are centred under it 108 pixels apart, and the box is centred.
TEST_F(StaticTextModel, MessageBoxLayoutFollowsTheModelOverSeededMessages) {
  const sint32 lineHeight = font->GetLineHeight(0, 0);
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::string message = SeededText(rng);
    if (rng() % 3 == 0) message += SeededText(rng) + SeededText(rng) + SeededText(rng);
    const std::string title = rng() % 2 ? SeededText(rng) : "";
    const uint32 set = rng() % 6;
    cJQRefPtr<cJQWinDlg> d(new cJQWinDlg());
    ASSERT_TRUE(d->SetMessageAndTitle(message.c_str(), title.c_str(), set));
    ASSERT_TRUE(main->AddChild(d));
    ASSERT_TRUE(d->Create());
    const std::string where = "seed " + std::to_string(seed) + " set " + std::to_string(set) + " [" + message + "]";

    const sint32 n = sint32(cJQWinDlg::ButtonsOf(set).size());
    const sint32 base = n * 100 + (n - 1) * 8;
    sint32 w = std::max(base, 200), th = 0;
    if (cIJQWinText* t = d->GetTitleControl()) {
      // The title line is a static text fitted before the box is laid out
      // (checked against its own model above); a twin gives its size.
      const cJQString caption(title.c_str());
      cJQRefPtr<cIJQWinText> twin;
      twin.Attach(ctrl->CreateText(0, &caption));
      ASSERT_NE(twin.get(), nullptr);
      ASSERT_TRUE(main->AddChild(twin->GetWindow()));
      twin->SetOpaque(true);
      twin->SetStyle(kWinTextNotify, true);
      twin->AutoFit(false, false);
      th = twin->GetWindow()->GetHeight();
      EXPECT_EQ(t->GetWindow()->GetHeight(), th) << where;
      w = std::max(w, twin->GetWindow()->GetWidth() + 16);
      main->RemoveChild(twin->GetWindow());
    }
    ASSERT_EQ(d->GetTitleControl() != nullptr, !title.empty()) << where;
    sint32 mh = 0;
    {
      sTextModel m;
      m.font = font;
      m.caption = message;
      for (;;) {
        m.w = w;
        mh = m.Measure(false, false).Height() + 4;
        if (2 * mh < w || w + 16 > 640) break;
        w += 16;
      }
    }
    ASSERT_EQ(mh % lineHeight, 4 % lineHeight) << where;
    sint32 y = mh + 24 + th, x = (w - base) / 2 + 8, buttonHeight = 0;
    for (uint32 id : cJQWinDlg::ButtonsOf(set)) {
      cIJQWin* b = d->FindChildByID(id);
      ASSERT_NE(b, nullptr) << where;
      EXPECT_EQ(b->GetLeft(), x) << where;
      EXPECT_EQ(b->GetTop(), y) << where;
      EXPECT_EQ(b->GetWidth(), 100) << where;
      buttonHeight = b->GetHeight();
      w = std::max(w, x + 100);
      x += 108;
    }
    const sint32 dw = w + 8, dh = y + buttonHeight + 8;
    EXPECT_EQ(d->GetWidth(), dw) << where;
    EXPECT_EQ(d->GetHeight(), dh) << where;
    EXPECT_EQ(d->GetLeft(), (640 - dw) / 2) << where;
    EXPECT_EQ(d->GetTop(), (480 - dh) / 2) << where;
    cIJQWin* text = d->GetMessageControl()->GetWindow();
    const sint32 top = title.empty() ? 8 : th + 16;
    EXPECT_EQ(text->GetAreaRef(), (cJQRect{8, top, dw - 8, top + mh})) << where;
    d->Destroy();
    main->RemoveChild(d);
  }
}

// The ticker as its description gives it: positions only, with the font's
// widths for whole texts and single characters.
struct sTickerModel {
  struct sMsg {
    sint32 id;
    std::string text;
    sint32 start = 0xFFFE, end = 0xFFFF;
  };
  cIJQFont* font = nullptr;
  sint32 width = 0, step = 2, feed = 0, nextId = 1;
  std::vector<sMsg> running, waiting;
  sint32 current = 0;  // id; 0 = none
  size_t pos = 0;

  sint32 Width(const std::string& s, size_t from = 0, size_t n = std::string::npos) const {
    nJQTextEntry::cUTF8Scope scope(font);
    const std::string piece = s.substr(from, n);
    return nJQTextEntry::Measure(font, piece.data(), uint32(piece.size()));
  }
  static size_t CharLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  sMsg* Find(sint32 id) {
    for (sMsg& m : running)
      if (m.id == id) return &m;
    return nullptr;
  }
  void Start(sMsg m) {
    m.start = width + kTickerGap;
    m.end = m.start + Width(m.text);
    running.push_back(m);
  }
  void Advance() {
    if (!waiting.empty()) {
      Start(waiting.front());
      waiting.erase(waiting.begin());
    }
    if (running.empty()) {
      current = 0;
      return;
    }
    sMsg& newest = running.back();
    current = newest.id;
    pos = 0;
    newest.start = width + kTickerGap;
    newest.end = newest.start + Width(newest.text);
    feed = -kTickerGap;
  }
  void Step() {
    feed += step;
    for (sMsg& m : running) m.start -= step, m.end -= step;
    for (size_t i = 0; i < running.size();) {
      if (running[i].end >= 0) {
        ++i;
        continue;
      }
      const sint32 id = running[i].id;
      if (id == current) {
        Advance();
        if (current == id) current = 0;
      }
      for (size_t k = 0; k < running.size(); ++k)
        if (running[k].id == id) {
          running.erase(running.begin() + sint32(k));
          break;
        }
      i = 0;  // the line may have changed under the index; re-scan
    }
    if (running.empty()) Advance();
    if (!current) return;
    const std::string& text = Find(current)->text;
    if (pos >= text.size()) {
      Advance();
      return;
    }
    if (feed >= 1) {
      const size_t n = std::min(CharLength(uint8(text[pos])), text.size() - pos);
      const sint32 cw = Width(text, pos, n);
      if (feed >= cw) {
        pos += n;
        feed -= cw;
      }
    }
  }
};

TEST_F(StaticTextModel, TickerLineFollowsTheModelOverSeededMessagesAndSteps) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    cJQRefPtr<cJQWinTextTicker> t(new cJQWinTextTicker());
    static const sint32 widths[] = {1, 20, 100, 333};
    const sint32 w = widths[rng() % 4];
    t->SetArea(0, 0, w, 10);
    t->SetFont(font);
    ASSERT_TRUE(main->AddChild(t));
    ASSERT_TRUE(t->Create());
    sTickerModel model;
    model.font = font;
    model.width = w;
    for (int step = 0; step < 400; ++step) {
      const uint32 op = rng() % 40;
      std::string what = "step";
      if (op < 3) {
        const std::string s = SeededText(rng);
        const sint32 id = t->AddMessage(cJQString(s.c_str()), 0xFFFFFFFF, 0xFF000080, rng() % 2, nullptr);
        EXPECT_EQ(id, model.nextId);
        model.waiting.push_back({model.nextId++, s});
        what = "add";
      } else if (op == 3) {
        // Any id seen so far, running or waiting or gone.
        const sint32 id = model.nextId > 1 ? sint32(1 + rng() % uint32(model.nextId)) : 1;
        bool waiting = false;
        for (size_t k = 0; k < model.waiting.size(); ++k)
          if (model.waiting[k].id == id) {
            model.waiting.erase(model.waiting.begin() + sint32(k));
            waiting = true;
            break;
          }
        EXPECT_EQ(t->RemoveMessage(id), waiting) << "seed " << seed << " step " << step << " id " << id;
        what = "remove";
      } else if (op == 4) {
        static const sint32 steps[] = {1, 2, 3, 7, 40, 500};
        model.step = steps[rng() % 6];
        t->SetScrollStep(model.step);
        what = "speed";
      } else if (op == 5 && rng() % 4 == 0) {
        t->Clear();
        model.running.clear();
        model.waiting.clear();
        model.current = 0;
        model.feed = 0;
        model.pos = 0;
        what = "clear";
      } else if (op == 6 && rng() % 4 == 0) {
        // A resize after Create: later messages start past the new edge.
        static const sint32 sizes[] = {0, 5, 80, 5000};
        model.width = sizes[rng() % 4];
        t->SetArea(0, 0, model.width, t->GetHeight());
        what = "resize";
      } else {
        t->Step();
        model.Step();
      }
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what;
      ASSERT_EQ(t->GetRunning().size(), model.running.size()) << where;
      size_t k = 0;
      for (const auto& r : t->GetRunning()) {
        const sTickerModel::sMsg& m = model.running[k++];
        ASSERT_EQ(r->id, m.id) << where;
        ASSERT_EQ(r->startX, m.start) << where;
        ASSERT_EQ(r->endX, m.end) << where;
      }
      ASSERT_EQ(t->GetWaiting().size(), model.waiting.size()) << where;
      k = 0;
      for (const auto& r : t->GetWaiting()) ASSERT_EQ(r->id, model.waiting[k++].id) << where;
      ASSERT_EQ(t->GetCurrent() ? t->GetCurrent()->id : 0, model.current) << where;
      ASSERT_EQ(t->GetFeedPosition(), model.feed) << where;
    }
    t->Destroy();
    main->RemoveChild(t);
  }
}

}  // namespace
