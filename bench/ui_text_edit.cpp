// The text edit's layout and typing beside the font's own line fitting, the
// floor of any layout of the same text (goal: at most 1.3x the floor).
//  - BM_SetTextWrapped: SetText of 1 MB of paragraphs into a wrapped edit
//    400 pixels wide (DejaVu Sans 12 px): the line table laid out afresh.
//  - BM_FloorFitWrapped: the font's FitText (word breaks) walked over the
//    same megabyte at the same width, line by line.
//  - BM_Keystrokes: 1,000 keystrokes (500 letters, 500 Backspaces) in the
//    middle of a 100,000-line text (wrapped edit, each line fits): the edit,
//    the line table brought up to date, the caret kept visible.
//  - BM_FloorFitKeystrokes: the same edits on a plain string with, per
//    keystroke, the fitting the layout cannot avoid: the edited line and the
//    line before it, fitted again.
// Items are bytes laid out (SetText) or keystrokes.
#include <benchmark/benchmark.h>

#include <string>

#include "fonts/JQFont.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinTextEntryUtil.h"

namespace {

constexpr sint32 kWidth = 400;
constexpr sint32 kGutter = 5;
constexpr sint32 kTextWidth = kWidth - 2 * kGutter;

cJQFont* Font() {
  static cJQFont* font = [] {
    auto* f = static_cast<cJQFont*>(static_cast<cIJQFont*>(JQNewFont()));
    f->AddRef();
    f->SetFilePath(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    f->SetSize(12);
    f->Open();
    return f;
  }();
  return font;
}

const std::string& Megabyte() {
  static const std::string text = [] {
    const std::string words =
        "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "
        "How vexingly quick daft zebras jump! Sphinx of black quartz, judge my vow.";
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) {
      s += words;
      s += (i % 4 == 3) ? "\n" : " ";
    }
    s.resize(1u << 20);
    return s;
  }();
  return text;
}

const std::string& HundredThousandLines() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "line " + std::to_string(i) + " of a long list\n";
    return s;
  }();
  return text;
}

cJQRefPtr<cJQWinTextEdit> MakeEdit() {
  cJQRefPtr<cJQWinTextEdit> edit(new cJQWinTextEdit(kTextEditEditable | kTextEditWrapped | kTextEditAllowUndo));
  edit->SetFont(Font());
  edit->SetArea(0, 0, kWidth, 300);
  edit->Create();
  return edit;
}

void BM_SetTextWrapped(benchmark::State& state) {
  cJQRefPtr<cJQWinTextEdit> edit = MakeEdit();
  const std::string& text = Megabyte();
  for (auto _ : state) {
    edit->SetText(text.data(), uint32(text.size()), false);
    benchmark::DoNotOptimize(edit->GetLineCount());
  }
  state.counters["lines"] = double(edit->GetLineCount());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  edit->Destroy();
}

void BM_FloorFitWrapped(benchmark::State& state) {
  const std::string& text = Megabyte();
  cJQFont* font = Font();
  nJQTextEntry::cUTF8Scope scope(font);
  size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (size_t p = 0; p < text.size(); ++lines) {
      const sint32 n = font->FitText(text.data() + p, sint32(text.size() - p), kTextWidth, nullptr, 2);
      p += size_t(std::max<sint32>(n, 1));
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = double(lines);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Keystrokes(benchmark::State& state) {
  cJQRefPtr<cJQWinTextEdit> edit = MakeEdit();
  const std::string& text = HundredThousandLines();
  edit->SetText(text.data(), uint32(text.size()), false);
  edit->SetMaxUndo(0);  // the stack would only grow from round to round
  edit->SetCaretPos(uint32(text.size() / 2));
  for (auto _ : state) {
    // 500 letters (a space now and then, so that words wrap as they grow),
    // then 500 Backspaces: the text is as before for the next round.
    for (int i = 0; i < 500; ++i) edit->OnCharacter(i % 7 == 6 ? ' ' : 'x');
    for (int i = 0; i < 500; ++i) edit->OnKeyDown(8, 0);
    benchmark::DoNotOptimize(edit->GetLineCount());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  edit->Destroy();
}

// The fitting per keystroke that no layout of the edit can avoid: the line
// before the edited one and the edited line, fitted again.
void BM_FloorFitKeystrokes(benchmark::State& state) {
  std::string text = HundredThousandLines();
  cJQFont* font = Font();
  nJQTextEntry::cUTF8Scope scope(font);
  size_t caret = text.size() / 2;
  const size_t lineStart = text.rfind('\n', caret - 1) + 1;
  const size_t before = text.rfind('\n', lineStart - 2) + 1;
  auto fit = [&]() {
    size_t p = before;
    for (int k = 0; k < 2; ++k) {
      const sint32 n = font->FitText(text.data() + p, sint32(text.size() - p), kTextWidth, nullptr, 2);
      p += size_t(std::max<sint32>(n, 1));
    }
    benchmark::DoNotOptimize(p);
  };
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      text.insert(caret++, 1, i % 7 == 6 ? ' ' : 'x');
      fit();
    }
    for (int i = 0; i < 500; ++i) {
      text.erase(--caret, 1);
      fit();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

}  // namespace

BENCHMARK(BM_SetTextWrapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFitWrapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystrokes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFitKeystrokes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
