// The text edit and the single-line input as models: line tables, flags,
// caret moves, scrolling, editing with filters and limits, undo and redo,
// the clipboard keys, and the repaired edges (characters never cut, undo
// never past its maximum, records that no longer fit, cut that keeps the
// text when the clipboard refuses it). Each control lives in the UI fixture
// with DejaVu Sans as the default font.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "framework/core/JQText.h"
#include "framework/util/JQClipboardService.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/tests/support/UITextEntryFixture.h"

using namespace nUITest;

namespace {

constexpr uint32 kPlain = kTextEditEditable | kTextEditAllowUndo | kTextEditClipboard | kTextEditNotifyChange;
constexpr uint32 kWrappedEdit = kPlain | kTextEditWrapped;
constexpr uint32 kCtrl = kWinModCtrl, kShift = kWinModShift;

class TextEdit : public cTextEntryFixture {};

}  // namespace

TEST_F(TextEdit, LineStartsFollowNewlinesAndMatchAFreshLayout) {
  struct sCase {
    const char* text;
    uint32 flags;
    std::vector<uint32> starts;
  };
  const sCase cases[] = {
      {"", kPlain, {}},
      {"ab\n", kPlain, {0, 3}},
      {"a\nb", kPlain, {0, 2}},
      {"\n\n", kPlain, {0, 1, 2}},
      {"ab\ncd\n\nx", kPlain, {0, 3, 6, 7}},
      {"ab\ncd", kPlain | kTextEditSingleLine, {0}},  // the newline is filtered out
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cSoundEdit> edit = Edit(c.flags);
    edit->SetText(c.text, 0, false);
    EXPECT_EQ(edit->GetLineStarts(), c.starts) << c.text;
    EXPECT_EQ(edit->GetLineCount(), c.starts.size()) << c.text;
    owner->RemoveChild(edit);
  }
  cJQRefPtr<cSoundEdit> empty = Edit(kPlain);
  uint32 line = 9, column = 9;
  empty->GetCaretLineCol(&line, &column);
  EXPECT_EQ(line + column + empty->GetCaretPos(), 0u);

  // Wrapped: every line fits the width, edits keep the table equal to a fresh layout.
  cJQRefPtr<cSoundEdit> wrapped = Edit(kWrappedEdit, {10, 10, 110, 150});
  const std::string words = "the quick brown fox jumps over the lazy dog and keeps on running far away";
  wrapped->SetText(words.data(), uint32(words.size()), false);
  ASSERT_GT(wrapped->GetLineCount(), 3u);
  EXPECT_EQ(wrapped->GetLineStarts(), wrapped->FreshLayout());
  wrapped->SetCaretPos(20);
  TypeBytes(wrapped, "XXXXXXXXXXXX and more");
  EXPECT_EQ(wrapped->GetLineStarts(), wrapped->FreshLayout());
  for (int i = 0; i < 15; ++i) wrapped->OnKeyDown(8, 0);
  EXPECT_EQ(wrapped->GetLineStarts(), wrapped->FreshLayout());
}

TEST_F(TextEdit, FlagsAreNormalised) {
  struct sCase {
    uint32 in, stored;
  };
  for (const sCase& c : {sCase{0x2000, 0x2200}, sCase{0x6, 0x2}, sCase{0x11FF, 0x11FB}, sCase{0x204, 0x200},
                         sCase{0x20E, 0x208}}) {
    cSoundEdit edit(0);
    edit.SetFlags(c.in);
    EXPECT_EQ(edit.GetFlags(), c.stored) << std::hex << c.in;
  }
  cSoundEdit edit(0x1);
  edit.AddFlags(0x3);
  EXPECT_EQ(edit.GetFlags(), 0x1u);
  edit.RemoveFlags(0x6);
  EXPECT_EQ(edit.GetFlags(), 0x1u);
  edit.RemoveFlags(0x3);
  EXPECT_EQ(edit.GetFlags(), 0x0u);
  for (auto [in, out] : {std::pair{100u, 250u}, {20000u, 10000u}, {600u, 600u}}) {
    edit.SetCaretPeriod(in);
    EXPECT_EQ(edit.GetCaretPeriod(), out);
  }
}

TEST_F(TextEdit, EndAndHomeKeepOffTheNewline) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->SetText("ab\ncd", 0, false);
  edit->OnKeyDown(35, 0);
  EXPECT_EQ(edit->GetCaretPos(), 2u);
  edit->OnKeyDown(40, 0);  // down at the preferred x
  uint32 line = 0, column = 0;
  edit->GetCaretLineCol(&line, &column);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(edit->GetCaretPos(), 5u);
  edit->OnKeyDown(36, 0);  // Home of the second line: its start, not the end of the first
  EXPECT_EQ(edit->GetCaretPos(), 3u);
  edit->OnKeyDown(36, 0);  // already there: nothing
  EXPECT_EQ(edit->GetCaretPos(), 3u);
  edit->OnKeyDown(35, kCtrl | kShift);
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 3u);
  EXPECT_EQ(end, 5u);

  // Ctrl+End with the caret at the end of a wrapped line does nothing, even with lines below.
  cJQRefPtr<cSoundEdit> wrapped = Edit(kWrappedEdit, {10, 10, 80, 150});
  wrapped->SetText("aaaa bbbb cccc dddd eeee", 0, false);
  ASSERT_GT(wrapped->GetLineCount(), 1u);
  const uint32 first = wrapped->GetLineLength(0);
  wrapped->SetCaretLineCol(0, first);
  const uint32 before = wrapped->GetCaretPos();
  wrapped->OnKeyDown(35, kCtrl);
  EXPECT_EQ(wrapped->GetCaretPos(), before);
}

TEST_F(TextEdit, PagingAndWheelScrollByLines) {
  const sint32 lh = [&] {
    cJQRefPtr<cSoundEdit> probe = Edit(kPlain);
    return probe->GetLineHeight();
  }();
  // Ten lines, four visible.
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain, {10, 10, 190, 10 + 4 * lh});
  edit->SetText("0\n1\n2\n3\n4\n5\n6\n7\n8\n9", 0, false);
  ASSERT_EQ(edit->GetLineCount(), 10u);
  ASSERT_EQ(edit->GetVisibleLines(), 4);
  for (int i = 0; i < 5; ++i) edit->ScrollLineDown();
  ASSERT_EQ(edit->GetTopLine(), 5u);
  EXPECT_TRUE(edit->ScrollPageDown());
  EXPECT_EQ(edit->GetTopLine(), 9u);
  edit->ScrollToTop();
  for (int i = 0; i < 6; ++i) edit->ScrollLineDown();
  ASSERT_EQ(edit->GetTopLine(), 6u);
  EXPECT_FALSE(edit->ScrollPageDown());
  EXPECT_TRUE(edit->ScrollPageUp());
  EXPECT_EQ(edit->GetTopLine(), 2u);
  EXPECT_TRUE(edit->ScrollPageUp());
  EXPECT_EQ(edit->GetTopLine(), 0u);
  EXPECT_FALSE(edit->ScrollPageUp());

  struct sWheel {
    sint32 delta;
    uint32 top;
  };
  for (const sWheel& w : {sWheel{-120, 1}, sWheel{-240, 2}, sWheel{-60, 0}, sWheel{120, 0}}) {
    edit->ScrollToTop();
    if (w.delta > 0) edit->ScrollLineDown();
    EXPECT_TRUE(edit->OnMouseWheel(0, 0, 0, w.delta));
    EXPECT_EQ(edit->GetTopLine(), w.top) << w.delta;
  }
  // Page Down moves the caret by the visible lines; at the last line sound 2.
  edit->SetCaretPos(0);
  edit->OnKeyDown(34, 0);
  uint32 line = 0, column = 0;
  edit->GetCaretLineCol(&line, &column);
  EXPECT_EQ(line, 4u);
  edit->OnKeyDown(35, kCtrl);
  edit->OnKeyDown(34, 0);
  EXPECT_EQ(edit->sounds, std::vector<uint32>({2}));
}

// The edit's own scroll bars answer each value the edit gives them with a
// change notice; a value past the bar's range comes back cut to it. The view
// the edit chose stands: a caret typed at the end of the widest line stays
// inside the text area (where it is drawn), and Page Down still shows only
// the last line.
TEST_F(TextEdit, OwnScrollBarsDoNotPullTheViewBack) {
  cJQRefPtr<cSoundEdit> wide = Edit(kPlain | kTextEditHScroll, {10, 10, 110, 150});
  wide->SetFlag(winflag_visible, true);
  TypeBytes(wide, "a line much wider than the edit is");
  ASSERT_NE(wide->GetHBarWindow(), nullptr);
  ASSERT_EQ(wide->GetVBarWindow(), nullptr);
  sint32 x = 0, y = 0;
  wide->PointFromLineCol(0, wide->GetTextLength(), &x, &y);
  const sint32 thickness = wide->GetLineHeight() < 24 ? 1 : 2;
  EXPECT_LE(x + thickness, wide->GetLeftGutter() + wide->GetTextWidth());
  EXPECT_GE(x, wide->GetLeftGutter());
  owner->RemoveChild(wide);

  const sint32 lh = [&] {
    cJQRefPtr<cSoundEdit> probe = Edit(kPlain);
    return probe->GetLineHeight();
  }();
  cJQRefPtr<cSoundEdit> tall = Edit(kPlain | kTextEditVScroll, {10, 10, 190, 10 + 4 * lh});
  tall->SetText("0\n1\n2\n3\n4\n5\n6\n7\n8\n9", 0, false);
  ASSERT_NE(tall->GetVBarWindow(), nullptr);
  ASSERT_EQ(tall->GetVisibleLines(), 4);
  for (int i = 0; i < 5; ++i) tall->ScrollLineDown();
  ASSERT_EQ(tall->GetTopLine(), 5u);
  EXPECT_TRUE(tall->ScrollPageDown());
  EXPECT_EQ(tall->GetTopLine(), 9u);
}

// A single-line edit scrolled sideways whose text changes before its first
// shown byte (an insertion through the interface, an undo) starts the shown
// run at a character start again, never inside a character.
TEST_F(TextEdit, SingleLineFirstShownByteStaysOnACharacterStart) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain | kTextEditSingleLine, {10, 10, 70, 40});
  edit->SetFlag(winflag_visible, true);
  edit->SetText("abcdefghijklmnopqrstuvwxyz", 0, false);
  edit->OnKeyDown(35, 0);
  const uint32 first = uint32(edit->GetFirstVisibleByte());
  ASSERT_GT(first, 1u);
  // A two-byte character ending just past the first shown byte.
  EXPECT_EQ(edit->InsertText("\xC3\xA9", 2, first - 1), 2u);
  const std::string text = edit->Text();
  const uint32 now = uint32(edit->GetFirstVisibleByte());
  ASSERT_LE(now, text.size());
  EXPECT_EQ(nJQTextEntry::CharStart(text.data(), uint32(text.size()), now), now) << now;
}

TEST_F(TextEdit, ClicksPickTheNearerSideOfACharacter) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->SetText("WWW", 0, false);
  sint32 x1 = 0, x2 = 0, y = 0;
  edit->PointFromLineCol(0, 1, &x1, &y);
  edit->PointFromLineCol(0, 2, &x2, &y);
  const sint32 middle = (x1 + x2) / 2;
  uint32 line = 0, column = 0;
  edit->LineColFromPoint(&line, &column, middle + 2, 2);
  EXPECT_EQ(column, 2u);
  edit->LineColFromPoint(&line, &column, middle - 2, 2);
  EXPECT_EQ(column, 1u);
  edit->LineColFromPoint(&line, &column, 170, 2);
  EXPECT_EQ(column, 3u);
}

TEST_F(TextEdit, TypingFiltersLimitsAndMultiByteInput) {
  // Not editable: not handled, nothing changes.
  cJQRefPtr<cSoundEdit> readOnly = Edit(kTextEditClipboard);
  EXPECT_FALSE(readOnly->OnCharacter('a'));
  EXPECT_EQ(readOnly->GetTextLength(), 0u);

  // A two-byte character changes the text only with its second byte.
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->OnCharacter(0xC3);
  EXPECT_EQ(edit->GetTextLength(), 0u);
  edit->OnCharacter(0xA9);
  EXPECT_EQ(edit->Text(), "\xC3\xA9");
  EXPECT_EQ(edit->GetCaretPos(), 2u);
  EXPECT_EQ(Count(kMsgTextEditChanged), 1u);

  // Bad sequences store nothing: a stray trail byte, a lead after a lead.
  edit->sounds.clear();
  edit->OnCharacter(0xA9);
  edit->OnCharacter(0xE0);
  edit->OnCharacter(0xC3);
  edit->OnCharacter('x');
  EXPECT_EQ(edit->Text(), "\xC3\xA9x");
  EXPECT_EQ(edit->sounds, std::vector<uint32>({0, 0, 0}));
  EXPECT_TRUE(nJQTextEntry::IsValid(edit->GetTextData(), edit->GetTextLength()));

  // maxglyphs 3: a fourth letter inserts nothing and plays sound 1.
  cJQRefPtr<cSoundEdit> glyphs = Edit(kPlain);
  glyphs->SetMaxGlyphs(3);
  glyphs->SetText("abc", 0, false);
  glyphs->SetCaretPos(3);
  glyphs->OnCharacter('d');
  EXPECT_EQ(glyphs->Text(), "abc");
  EXPECT_EQ(glyphs->sounds, std::vector<uint32>({1}));

  // maxtext 4: a paste of two letters inserts only the first; a two-byte
  // character that would pass the limit is not cut in half.
  cJQRefPtr<cSoundEdit> bytes = Edit(kPlain);
  bytes->SetMaxText(4);
  bytes->SetText("abc", 0, false);
  bytes->SetCaretPos(3);
  bytes->InsertTyped("de", 2);
  EXPECT_EQ(bytes->Text(), "abcd");
  bytes->SetText("abc", 0, false);
  bytes->SetCaretPos(3);
  bytes->sounds.clear();
  TypeBytes(bytes, "\xC3\xA9");
  EXPECT_EQ(bytes->Text(), "abc");
  EXPECT_EQ(bytes->sounds, std::vector<uint32>({1}));

  // Single line: control characters and newlines are filtered out; Enter
  // with notify-on-return reports 13 and inserts nothing.
  cJQRefPtr<cSoundEdit> single = Edit(kPlain | kTextEditSingleLine | kTextEditNotifyReturn);
  single->InsertTyped("a\tb\nc", 5);
  EXPECT_EQ(single->Text(), "abc");
  EXPECT_EQ(single->sounds, std::vector<uint32>({0}));
  single->OnKeyDown(13, 0);
  single->OnCharacter(13);
  EXPECT_EQ(single->Text(), "abc");
  ASSERT_EQ(Count(kMsgTextEditKey), 1u);
  EXPECT_EQ(owner->Of(kMsgTextEditKey)[0].p2, 13u);

  // Invalid UTF-8 handed in is refused whole.
  single->sounds.clear();
  EXPECT_EQ(single->InsertText("x\xFFy", 3, 0), 0u);
  EXPECT_EQ(single->Text(), "abc");
  EXPECT_EQ(single->sounds, std::vector<uint32>({0}));

  // Thai: a tone mark may not follow a Latin letter, it may follow a consonant.
  cJQRefPtr<cSoundEdit> thai = Edit(kPlain);
  thai->InsertTyped("a\xE0\xB9\x88", 4);  // a + MAI EK
  EXPECT_EQ(thai->Text(), "a");
  thai->InsertTyped("\xE0\xB8\x81\xE0\xB9\x88", 6);  // KO KAI + MAI EK
  EXPECT_EQ(thai->Text(), "a\xE0\xB8\x81\xE0\xB9\x88");
  // The cell moves as one step.
  thai->SetCaretPos(1);
  thai->OnKeyDown(39, 0);
  EXPECT_EQ(thai->GetCaretPos(), 7u);
}

TEST_F(TextEdit, OverwriteDeleteAndBackspace) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain | kTextEditAllowInsert);
  edit->SetText("hello world", 0, false);
  edit->OnKeyDown(45, 0);  // overwrite on
  ASSERT_FALSE(edit->IsInsertMode());
  edit->SetCaretPos(0);
  edit->OnCharacter('J');
  EXPECT_EQ(edit->Text(), "Jello world");
  // With a selection only the selection is replaced.
  edit->SetSelection(6, 11);
  edit->OnCharacter('W');
  EXPECT_EQ(edit->Text(), "Jello W");

  // Delete at the end and Backspace at 0: sound 1 and still the change notification.
  const size_t changes = Count(kMsgTextEditChanged);
  edit->sounds.clear();
  edit->SetCaretPos(7);
  edit->OnKeyDown(46, 0);
  edit->SetCaretPos(0);
  edit->OnKeyDown(8, 0);
  EXPECT_EQ(edit->sounds, std::vector<uint32>({1, 1}));
  EXPECT_EQ(Count(kMsgTextEditChanged), changes + 2);
  EXPECT_EQ(edit->Text(), "Jello W");

  // DeleteChar on an empty text deletes nothing; positions inside a
  // character move to its start.
  cJQRefPtr<cSoundEdit> utf = Edit(kPlain);
  EXPECT_FALSE(utf->DeleteChar(0, false, nullptr));
  utf->SetText("a\xC3\xA9z", 0, false);
  utf->SetCaretPos(2);
  EXPECT_EQ(utf->GetCaretPos(), 1u);
  utf->SetSelection(2, 3);
  uint32 anchor = 0, end = 0;
  utf->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 1u);
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(utf->InsertText("-", 1, 2), 1u);
  EXPECT_EQ(utf->Text(), "a-\xC3\xA9z");
  cJQString removed;
  EXPECT_EQ(utf->DeleteRange(3, 1, &removed), 2u);
  EXPECT_EQ(std::string(removed.Data(), removed.Length()), "\xC3\xA9");
  utf->SetText("\xC3\xA9\xC3\xA9", 0, false);
  char buffer[3];
  uint32 size = 3;
  utf->GetText(buffer, &size);
  EXPECT_EQ(size, 2u);
  // A range given as (end, start) deletes the range itself.
  utf->SetText("abcdef", 0, false);
  EXPECT_EQ(utf->DeleteLineColRange(0, 4, 0, 1), 3u);
  EXPECT_EQ(utf->Text(), "aef");
}

TEST_F(TextEdit, UndoAndRedo) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->SetText("one word two", 0, false);
  edit->SetSelection(4, 8);
  edit->OnCharacter('X');
  EXPECT_EQ(edit->Text(), "one X two");
  ASSERT_TRUE(edit->Undo());
  EXPECT_EQ(edit->Text(), "one word two");
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 4u);
  EXPECT_EQ(end, 8u);
  ASSERT_TRUE(edit->Redo());
  EXPECT_EQ(edit->Text(), "one X two");
  // Backspace, Delete and cut record deletions; Ctrl+Z and Ctrl+Y drive the stacks.
  edit->SetCaretPos(5);
  edit->OnKeyDown(8, 0);
  edit->OnKeyDown(46, 0);
  EXPECT_EQ(edit->Text(), "one two");
  edit->OnKeyDown(90, kCtrl);
  edit->OnKeyDown(90, kCtrl);
  EXPECT_EQ(edit->Text(), "one X two");
  edit->OnKeyDown(89, kCtrl);
  EXPECT_EQ(edit->Text(), "one  two");
  edit->sounds.clear();
  edit->OnKeyDown(89, kCtrl);
  edit->OnKeyDown(89, kCtrl);
  EXPECT_EQ(edit->sounds, std::vector<uint32>({3}));

  // A filtered typed character that only removed the selection can be undone too.
  cJQRefPtr<cSoundEdit> single = Edit(kPlain | kTextEditSingleLine);
  single->SetText("keep", 0, false);
  single->SetSelection(0, 4);
  single->InsertTyped("\t", 1);
  EXPECT_EQ(single->Text(), "");
  ASSERT_TRUE(single->Undo());
  EXPECT_EQ(single->Text(), "keep");
}

TEST_F(TextEdit, UndoStackNeverPassesItsMaximum) {
  struct sCase {
    uint32 before;  // records kept with the larger maximum
    uint32 maximum;
    size_t after;   // records after one more typed letter
  };
  for (const sCase& c : {sCase{3, 4, 4}, sCase{4, 4, 4}, sCase{5, 4, 4}, sCase{12, 4, 4}, sCase{3, 0, 0}}) {
    cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
    for (uint32 i = 0; i < c.before; ++i) edit->OnCharacter('a');
    edit->SetMaxUndo(c.maximum);
    edit->OnCharacter('b');
    EXPECT_EQ(edit->GetUndoCount(), c.after) << c.before;
    for (int i = 0; i < 3; ++i) edit->OnKeyDown(8, 0);  // deletions obey the limit too
    EXPECT_LE(edit->GetUndoCount(), size_t(c.maximum)) << c.before;
    owner->RemoveChild(edit);
  }
}

TEST_F(TextEdit, UndoRecordsThatNoLongerFitEmptyBothStacks) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  TypeBytes(edit, "abcdef");
  edit->OnKeyDown(90, kCtrl);
  ASSERT_EQ(edit->GetRedoCount(), 1u);
  // The interface's own edit records nothing and its records would now point
  // past the text: both stacks go with it, and Ctrl+Z has nothing to undo.
  edit->DeleteRange(0, 4, nullptr);
  EXPECT_EQ(edit->GetUndoCount(), 0u);
  EXPECT_EQ(edit->GetRedoCount(), 0u);
  edit->sounds.clear();
  edit->OnKeyDown(90, kCtrl);
  EXPECT_EQ(edit->sounds, std::vector<uint32>({3}));
  EXPECT_EQ(edit->Text(), "e");
}

TEST_F(TextEdit, ColourIndexesOutsideTheTableAreRefused) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  EXPECT_TRUE(edit->SetColor(8, 0xFF112233));
  uint32 c = 0;
  EXPECT_TRUE(edit->GetColor(8, &c));
  EXPECT_EQ(c, 0xFF112233u);
  for (uint32 index : {9u, 100u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(edit->SetColor(index, 1));
    EXPECT_FALSE(edit->SetColorNative(index, 1));
    EXPECT_FALSE(edit->GetColor(index, &c));
    EXPECT_FALSE(edit->ResetColor(index));
  }
  struct sReset {
    uint32 index, value;
  };
  for (const sReset& r : {sReset{0, 0xFF000000}, sReset{2, 0xFF000000}, sReset{4, 0xFFFFFFFF}, sReset{6, 0x40000000},
                          sReset{8, 0x40000000}}) {
    edit->ResetColor(r.index);
    edit->GetColor(r.index, &c);
    EXPECT_EQ(c, r.value) << r.index;
  }
  EXPECT_FALSE(edit->SetSound(4, 1));
  EXPECT_TRUE(edit->SetSound(3, 1));
}

TEST_F(TextEdit, ClipboardKeys) {
  // Without a clipboard service a cut deletes nothing.
  cJQRefPtr<cSoundEdit> lonely = Edit(kPlain);
  lonely->SetText("keep me", 0, false);
  lonely->SetSelection(0, 4);
  lonely->OnKeyDown(88, kCtrl);
  EXPECT_EQ(lonely->Text(), "keep me");
  EXPECT_EQ(lonely->sounds, std::vector<uint32>({1}));
  owner->RemoveChild(lonely);

  StartClipboard();
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->SetText("copy this", 0, false);
  edit->SetSelection(5, 9);
  edit->OnKeyDown(67, kCtrl);
  EXPECT_EQ(ClipboardText(), "this");
  edit->OnKeyDown(88, kCtrl);
  EXPECT_EQ(edit->Text(), "copy ");
  edit->OnKeyDown(86, kCtrl);
  edit->OnKeyDown(86, kCtrl);
  EXPECT_EQ(edit->Text(), "copy thisthis");
  // Ctrl+X with nothing selected copies nothing and deletes at the caret.
  edit->SetCaretPos(0);
  edit->OnKeyDown(88, kCtrl);
  EXPECT_EQ(edit->Text(), "opy thisthis");
  EXPECT_EQ(ClipboardText(), "this");
  // A paste is cut to the limit at a character end.
  edit->SetMaxText(int(edit->GetTextLength()) + 3);
  clipboard->SetText(cJQString("\xC3\xA9\xC3\xA9"), true, 0);
  edit->OnKeyDown(86, kCtrl);
  EXPECT_EQ(edit->GetTextLength(), 14u);

  // Password mode copies nothing.
  cJQRefPtr<cSoundEdit> secret = Edit(kPlain | kTextEditPassword);
  secret->SetText("hidden", 0, false);
  secret->SetSelection(0, 6);
  secret->OnKeyDown(67, kCtrl);
  EXPECT_EQ(ClipboardText(), "\xC3\xA9\xC3\xA9");

  // A text the clipboard refuses (above its limit) is not cut.
  cJQRefPtr<cSoundEdit> huge = Edit(kPlain & ~kTextEditNotifyChange);
  const std::string big(kClipboardMaxTextBytes + 1, 'x');
  huge->SetText(big.data(), uint32(big.size()), false);
  huge->SetSelection(0, huge->GetTextLength());
  huge->OnKeyDown(88, kCtrl);
  EXPECT_EQ(huge->GetTextLength(), big.size());
  EXPECT_EQ(huge->sounds, std::vector<uint32>({1}));
}

// Pasted line ends become newlines in a multi-line edit, whatever the
// source wrote; a single-line edit still filters them out.
TEST_F(TextEdit, PastedLineEndsBecomeNewlines) {
  StartClipboard();
  struct sCase {
    uint32 flags;
    const char* pasted;
    const char* text;
    uint32 lines;
  };
  const sCase cases[] = {
      {kWrappedEdit, "one\r\ntwo\rthree", "one\ntwo\nthree", 3},
      {kPlain, "a\r\n\r\nb\r", "a\n\nb\n", 4},
      {kPlain | kTextEditSingleLine, "one\r\ntwo", "onetwo", 1},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cSoundEdit> edit = Edit(c.flags);
    clipboard->SetText(cJQString(c.pasted), true, 0);
    edit->OnKeyDown(86, kCtrl);
    EXPECT_EQ(edit->Text(), c.text) << c.pasted;
    EXPECT_EQ(edit->GetLineCount(), c.lines) << c.pasted;
    owner->RemoveChild(edit);
  }
  // End on the first line stops before the line end, so typing there stays on that line.
  cJQRefPtr<cSoundEdit> edit = Edit(kWrappedEdit);
  clipboard->SetText(cJQString("one\r\ntwo"), true, 0);
  edit->OnKeyDown(86, kCtrl);
  edit->SetCaretPos(0);
  edit->OnKeyDown(35, 0);
  TypeBytes(edit, "X");
  EXPECT_EQ(edit->Text(), "oneX\ntwo");
  EXPECT_EQ(edit->GetLineCount(), 2u);
}

// A read-only edit keeps its text: the undo keys do not bring back older text.
TEST_F(TextEdit, ReadOnlyEditIgnoresUndoKeys) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  TypeBytes(edit, "abc");
  edit->OnKeyDown(90, kCtrl);
  EXPECT_EQ(edit->Text(), "ab");
  edit->RemoveFlags(kTextEditEditable);
  edit->OnKeyDown(90, kCtrl);
  EXPECT_EQ(edit->Text(), "ab");
  edit->OnKeyDown(89, kCtrl);
  EXPECT_EQ(edit->Text(), "ab");
  // Editable again, the records are still there.
  edit->AddFlags(kTextEditEditable);
  edit->OnKeyDown(89, kCtrl);
  EXPECT_EQ(edit->Text(), "abc");
}

TEST_F(TextEdit, WordsAndDoubleClicks) {
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  edit->SetText("alpha beta\ngamma", 0, false);
  edit->SetCaretPos(0);
  edit->MoveCaretWords(1);
  EXPECT_EQ(edit->GetCaretPos(), 6u);
  edit->MoveCaretWords(1);
  EXPECT_EQ(edit->GetCaretPos(), 11u);
  edit->MoveCaretWords(1);
  EXPECT_EQ(edit->GetCaretPos(), 16u);
  edit->MoveCaretWords(-2);
  EXPECT_EQ(edit->GetCaretPos(), 6u);
  sint32 x = 0, y = 0;
  edit->PointFromLineCol(0, 7, &x, &y);
  edit->OnMouseDownL(x, y + 2, 0);
  edit->OnMouseUpL(x, y + 2, 0);
  gTextEntryClock += 200;
  edit->OnMouseDownL(x, y + 2, 0);
  edit->OnMouseUpL(x, y + 2, 0);
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 6u);
  EXPECT_EQ(end, 10u);
  // Slower than the interval: a single click.
  gTextEntryClock += 600;
  edit->OnMouseDownL(x, y + 2, 0);
  edit->OnMouseUpL(x, y + 2, 0);
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, end);
}

// -- Single-line input.

TEST_F(TextEdit, LineInputEditing) {
  cJQRefPtr<cSoundLineInput> input = Input();
  input->OnCharacter('a');
  input->OnKeyDown(8, 0);
  EXPECT_EQ(input->Text(), "");
  uint32 caret = 9;
  input->GetCaretPos(&caret);
  EXPECT_EQ(caret, 0u);
  // Home on an empty field changes nothing; End goes to the length.
  input->OnKeyDown(36, 0);
  input->GetCaretPos(&caret);
  EXPECT_EQ(caret, 0u);
  input->SetTextChars("abc");
  input->OnKeyDown(35, 0);
  input->GetCaretPos(&caret);
  EXPECT_EQ(caret, 3u);

  // Limit 5: a wholly selected five-byte text is replaced; without a selection a sixth plays sound 1.
  input->SetCharLimit(5);
  input->SetTextChars("abcde");
  input->SetSelection(0, 5);
  input->OnCharacter('x');
  EXPECT_EQ(input->Text(), "x");
  input->SetTextChars("abcde");
  input->SetCaretPos(5);
  input->sounds.clear();
  EXPECT_FALSE(input->OnCharacter('f'));
  EXPECT_EQ(input->sounds, std::vector<uint32>({1}));
  EXPECT_FALSE(input->OnCharacter(7));
  EXPECT_EQ(input->sounds, std::vector<uint32>({1, 0}));

  // SetText longer than the limit keeps the first bytes (a whole character) and notifies once.
  const size_t before = CountCommand(kLineInputNotifyChanged);
  input->SetCharLimit(4);
  input->SetTextChars("abc\xC3\xA9");
  EXPECT_EQ(input->Text(), "abc");
  EXPECT_EQ(CountCommand(kLineInputNotifyChanged), before + 1);

  // Multi-byte characters arrive whole; a stray trail byte stores nothing.
  input->SetCharLimit(0xFFFFFFFF);
  input->SetTextChars("");
  TypeBytes(input, "\xC3\xA9\xA9z");
  EXPECT_EQ(input->Text(), "\xC3\xA9z");
  input->OnKeyDown(37, 0);
  input->OnKeyDown(37, 0);
  input->GetCaretPos(&caret);
  EXPECT_EQ(caret, 0u);
  input->OnKeyDown(46, 0);
  EXPECT_EQ(input->Text(), "z");
  input->OnKeyDown(13, 0);
  EXPECT_EQ(CountCommand(kLineInputNotifyReturn), 1u);
}

TEST_F(TextEdit, LineInputScrollsByCharactersAndBackByTen) {
  cJQRefPtr<cSoundLineInput> input = Input({10, 10, 110, 30});
  std::vector<uint32> firsts;
  for (int i = 0; i < 40; ++i) {
    input->OnCharacter('a');
    firsts.push_back(input->GetFirstVisible());
  }
  ASSERT_GT(firsts.back(), 10u);
  for (size_t i = 1; i < firsts.size(); ++i) EXPECT_LE(firsts[i] - firsts[i - 1], 1u) << i;
  // Backspace up to the first visible character scrolls back by 10 bytes.
  const uint32 first = input->GetFirstVisible();
  uint32 caret = 0;
  input->GetCaretPos(&caret);
  for (uint32 n = caret - first; n > 0; --n) input->OnKeyDown(8, 0);
  EXPECT_EQ(input->GetFirstVisible(), first - 10);

  // With gutters as wide as the window the scroll stops at the caret.
  cJQRefPtr<cSoundLineInput> narrow = Input({10, 40, 20, 60});
  narrow->SetGutters(10, 0, 10, 0);
  narrow->SetTextChars("abcdef");
  narrow->SetCaretPos(4);
  narrow->ScrollToCaret();
  EXPECT_EQ(narrow->GetFirstVisible(), 4u);
}

TEST_F(TextEdit, LineInputDragExtendsOnlyTheSelectionEnd) {
  cJQRefPtr<cSoundLineInput> input = Input({10, 10, 180, 30});
  input->SetTextChars("abcdefgh");
  const sint32 x2 = 2 + 14, x6 = input->PositionFromX(200) > 0 ? 120 : 0;
  input->OnMouseDownL(x2, 5, 0);
  uint32 caret = 0;
  input->GetCaretPos(&caret);
  input->OnMouseMove(x6, 5, 0);
  input->OnMouseUpL(x6, 5, 0);
  uint32 after = 0;
  input->GetCaretPos(&after);
  EXPECT_EQ(after, caret);
  uint32 start = 0;
  sint32 length = 0;
  input->GetSelection(&start, &length);
  EXPECT_EQ(start, caret);
  EXPECT_GT(length, 0);
  EXPECT_EQ(input->GetSelectionEnd(), input->PositionFromX(x6));
}

// A press past the shown text scrolls it to the caret; the release at that
// same point places the caret and selects nothing (measured again in the
// scrolled view it would select a character, and the next typed one would
// replace it).
TEST_F(TextEdit, LineInputClickThatScrollsSelectsNothing) {
  cJQRefPtr<cSoundLineInput> input = Input({10, 10, 60, 30});
  input->SetTextChars("abcdefghijklmnopqrstuvwxyz");
  input->SetGutters(2, 0, 16, 0);
  const sint32 x = input->GetWidth() - 1;  // in the right gutter, past the text area
  input->OnMouseDownL(x, 5, 0);
  ASSERT_GT(input->GetFirstVisible(), 0u);
  input->OnMouseUpL(x, 5, 0);
  uint32 caret = 0, start = 0;
  sint32 length = 99;
  input->GetCaretPos(&caret);
  input->GetSelection(&start, &length);
  EXPECT_EQ(start, caret);
  EXPECT_EQ(length, 0);
  TypeBytes(input, "!");
  EXPECT_EQ(input->Text().size(), 27u);
}

// A drag leaves the caret at the press and the selection end where the
// pointer went; Shift+Left then empties the selection with the caret before
// it. Delete at the caret then keeps the selection inside the text.
TEST_F(TextEdit, LineInputDeleteKeepsTheSelectionInTheText) {
  cJQRefPtr<cSoundLineInput> input = Input({10, 10, 180, 30});
  input->SetTextChars("abcd");
  sint32 x3 = 0;
  while (x3 < 170 && input->PositionFromX(x3) != 3) ++x3;
  ASSERT_EQ(input->PositionFromX(x3), 3u);
  input->OnMouseDownL(x3, 5, 0);
  input->OnMouseMove(175, 5, 0);
  input->OnMouseUpL(175, 5, 0);
  input->OnKeyDown(37, kShift);
  uint32 caret = 0, start = 0;
  sint32 length = 0;
  input->GetCaretPos(&caret);
  input->GetSelection(&start, &length);
  ASSERT_EQ(caret, 2u);
  ASSERT_EQ(start, 3u);
  ASSERT_EQ(length, 0);
  input->OnKeyDown(46, 0);
  input->OnKeyDown(46, 0);
  EXPECT_EQ(input->Text(), "ab");
  input->GetSelection(&start, &length);
  EXPECT_LE(start, 2u);
  EXPECT_LE(sint64(start) + length, 2);
  EXPECT_GE(sint64(start) + length, 0);
}

// A typed character that replaces a selection reaching in front of the first
// shown byte: the shown run starts at a character start of the new text.
TEST_F(TextEdit, LineInputFirstShownByteStaysOnACharacterStart) {
  cJQRefPtr<cSoundLineInput> input = Input({10, 10, 24, 30});
  input->SetTextChars(" W\xC3\xA9\xE2\x82\xAC");
  input->SetSelection(1, 3);  // "W" and the two-byte character
  ASSERT_EQ(input->GetFirstVisible(), 2u);
  TypeBytes(input, "\xF0\x9F\x98\x80");  // four bytes over the byte shown first
  const std::string text = input->Text();
  ASSERT_EQ(text, " \xF0\x9F\x98\x80\xE2\x82\xAC");
  const uint32 first = input->GetFirstVisible();
  ASSERT_LE(first, text.size());
  EXPECT_EQ(nJQTextEntry::CharStart(text.data(), uint32(text.size()), first), first) << first;
}

TEST_F(TextEdit, PresetsAndStylesMakeTheControls) {
  cIJQWinLineInput* input = ctrl->CreateLineInput(7, true);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->GetWindow()->GetID(), 7u);
  uint32 style = 0;
  input->GetOutlineStyle(&style);
  EXPECT_EQ(style, 2u);
  input->Release();
  for (uint32 id : {0x48963E28u, 0xE8963E41u, 0x68963E45u}) {
    cIJQUnknown* made = nullptr;
    const uint32 iid = id == 0x48963E28u ? kIIDJQWinLineInput : kIIDJQWinTextEdit;
    ASSERT_TRUE(ctrl->CreateControl(id, iid, reinterpret_cast<void**>(&made))) << std::hex << id;
    if (id == 0x68963E45u) {
      auto* edit = static_cast<cIJQWinTextEdit*>(static_cast<void*>(made));
      EXPECT_TRUE(edit->HasFlags(kTextEditSingleLine));
      EXPECT_GE(edit->GetWindow()->GetHeight(), 16);
    }
    made->Release();
  }
}

TEST_F(TextEdit, LineInputCaretStaysInTheTextAnOwnerReplaced) {
  // An owner that answers the first change by putting a text of its own into the field.
  cJQRefPtr<cSoundLineInput> input = Input();
  std::string replacement;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (replacement.empty() || m->type != kWinMsgCommand || uint32(m->p1) != kLineInputNotifyChanged) return;
    const std::string text = replacement;
    replacement.clear();
    input->SetTextChars(text.c_str());
  };
  struct sCase {
    const char* text;
    uint32 caret;
    uint32 key;         // 0: type `typed`
    const char* typed;  // one character, possibly of several bytes
    const char* replacement;
    uint32 limit = 0xFFFFFFFF;
    bool selectAll = false;
  };
  const sCase cases[] = {
      {"abc", 3, 8, nullptr, "xy"},          // Backspace at the end
      {"abc", 1, 8, nullptr, "\xC3\xA9"},    // Backspace; the new text is one two-byte character
      {"", 0, 0, "\xE2\x82\xAC", "z"},       // a three-byte character typed; the new text is one byte
      {"", 0, 0, "q", "\xC3\xA9\xC3\xA9"},   // one byte typed; the new text starts with a two-byte character
      // Typed over a selection: the new text that answers the deletion stays,
      // and the typed character does not push it past the limit.
      {"abcd", 0, 0, "\xC3\xA9", "xyz", 4, true},
  };
  for (const sCase& c : cases) {
    replacement.clear();
    input->SetCharLimit(c.limit);
    input->SetTextChars(c.text);
    input->SetCaretPos(c.caret);
    if (c.selectAll) input->SetSelection(0, sint32(std::strlen(c.text)));
    replacement = c.replacement;
    if (c.key)
      input->OnKeyDown(c.key, 0);
    else
      TypeBytes(input, c.typed);
    replacement.clear();
    const std::string text = input->Text();
    EXPECT_EQ(text, c.replacement);
    EXPECT_LE(text.size(), c.limit);
    uint32 caret = 99, start = 99;
    sint32 length = 99;
    input->GetCaretPos(&caret);
    input->GetSelection(&start, &length);
    EXPECT_LE(caret, text.size()) << c.text;
    if (caret < text.size()) {
      EXPECT_FALSE(nJQTextEntry::IsTrail(uint8(text[caret]))) << c.text << " caret " << caret;
    }
    EXPECT_LE(start, text.size()) << c.text;
    EXPECT_EQ(length, 0) << c.text;
    // The field goes on editing the new text.
    input->SetCharLimit(0xFFFFFFFF);
    input->OnKeyDown(35, 0);
    input->OnCharacter('!');
    EXPECT_EQ(input->Text(), text + "!") << c.text;
  }
  owner->onMessage = nullptr;
}

// Text removed through the interface (DeleteRange, DeleteChar) never leaves
// the selection past the end: a copy afterwards takes only bytes of the text.
TEST_F(TextEdit, RemovalThroughTheInterfaceKeepsTheSelectionInTheText) {
  StartClipboard();
  cJQRefPtr<cSoundEdit> edit = Edit(kPlain);
  struct sCase {
    const char* name;
    std::function<void(cSoundEdit*)> remove;
  } cases[] = {
      {"DeleteRange", [](cSoundEdit* e) { e->DeleteRange(2, 20, nullptr); }},
      {"DeleteChar", [](cSoundEdit* e) { e->DeleteChar(9, false, nullptr); }},
      {"DeleteAtLineCol", [](cSoundEdit* e) { e->DeleteAtLineCol(0, 1, 30, nullptr); }},
  };
  for (const sCase& c : cases) {
    edit->SetText("selected text", 0, false);
    edit->SetSelection(0, 13);
    c.remove(edit);
    uint32 anchor = 0, end = 0;
    edit->GetSelection(&anchor, &end);
    EXPECT_LE(anchor, edit->GetTextLength()) << c.name;
    EXPECT_LE(end, edit->GetTextLength()) << c.name;
    clipboard->SetText(cJQString("before"), true, 0);
    edit->OnKeyDown(67, kCtrl);
    const std::string copied = ClipboardText();
    EXPECT_TRUE(copied == "before" || edit->Text().compare(0, copied.size(), copied) == 0) << c.name << ": " << copied;
  }
}

// A long seeded run of typing, Backspace, Delete, caret and selection moves,
// undo and redo, and edits through the interface, against a plain string
// with a caret, a selection and undo and redo stacks of whole states. The
// line table, the caret's line and column and the notifications follow.
TEST_F(TextEdit, RandomEditingMatchesAModel) {
  struct sState {
    std::string text;
    uint32 caret = 0, anchor = 0, end = 0;
  };
  const std::string e = "\xC3\xA9";  // a two-byte character
  for (uint32 seed : {21u, 22u, 23u, 24u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    // The last run wraps its lines in a narrow edit.
    const bool wrapped = seed == 24;
    cJQRefPtr<cSoundEdit> edit = wrapped ? Edit(kWrappedEdit, {10, 10, 70, 150}) : Edit(kPlain);
    edit->SetMaxUndo(100000);
    sState m;
    std::vector<sState> undo, redo;
    bool undoKnown = true;  // false after edits that bypass the stacks
    auto len = [&] { return uint32(m.text.size()); };
    auto charStart = [&](uint32 p) {
      p = std::min(p, len());
      return p < len() && (uint8(m.text[p]) & 0xC0) == 0x80 ? p - 1 : p;
    };
    auto nextChar = [&](uint32 p) { return p >= len() ? p : p + ((uint8(m.text[p]) & 0x80) ? 2 : 1); };
    auto prevChar = [&](uint32 p) { return p == 0 ? 0 : charStart(p - 1); };
    // DeleteRange's rounding to whole characters; returns the bytes removed.
    auto removeRange = [&](uint32 position, uint32 count) -> uint32 {
      if (position >= len() || count == 0) return 0;
      position = charStart(position);
      uint32 end = uint32(std::min<uint64>(uint64(position) + count, len()));
      if (charStart(end) != end) end = nextChar(charStart(end));
      const uint32 n = end - position;
      m.text.erase(position, n);
      m.caret = position;
      auto follow = [&](uint32 p) { return p <= position ? p : (p - position >= n ? p - n : position); };
      m.anchor = std::min(follow(m.anchor), len());
      m.end = std::min(follow(m.end), len());
      return n;
    };
    for (int step = 0; step < 2500; ++step) {
      owner->got.clear();
      size_t notes = 0;
      const sint32 op = pick(0, 13);
      const std::string what = std::to_string(step) + " op " + std::to_string(op);
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {  // type a character
          const sint32 k = pick(0, 9);
          const std::string typed = k < 6 ? std::string(1, char('a' + k)) : k == 6 ? " " : k == 7 ? "\n" : e;
          const sState before = m;
          if (m.anchor != m.end) {
            const uint32 lo = std::min(m.anchor, m.end), hi = std::max(m.anchor, m.end);
            removeRange(lo, hi - lo);
            m.caret = charStart(lo);
          }
          m.text.insert(m.caret, typed);
          m.caret += uint32(typed.size());
          m.anchor = m.end = m.caret;
          undo.push_back(before);
          redo.clear();
          ++notes;
          for (char c : typed) edit->OnCharacter(uint8(c));
          break;
        }
        case 4:
        case 5: {  // Backspace or Delete
          const bool back = op == 4;
          const sState before = m;
          bool removed = false;
          if (m.anchor != m.end) {
            const uint32 lo = std::min(m.anchor, m.end), hi = std::max(m.anchor, m.end);
            removed = removeRange(lo, hi - lo) > 0;
            m.caret = charStart(lo);
          } else if (back && m.caret > 0) {
            const uint32 at = prevChar(m.caret);
            removed = removeRange(at, m.caret - at) > 0;
          } else if (!back && m.caret < len()) {
            removed = removeRange(m.caret, nextChar(m.caret) - m.caret) > 0;
          }
          if (removed) {
            undo.push_back(before);
            redo.clear();
          }
          m.anchor = m.end = m.caret;
          ++notes;
          edit->OnKeyDown(back ? 8 : 46, 0);
          break;
        }
        case 6: {  // select
          const uint32 a = uint32(pick(0, sint32(len()) + 2)), b = uint32(pick(0, sint32(len()) + 2));
          edit->SetSelection(a, b);
          m.anchor = charStart(a);
          m.end = m.caret = charStart(b);
          break;
        }
        case 7: {  // caret moves; the selection stays
          if (pick(0, 1)) {
            const uint32 p = uint32(pick(0, sint32(len()) + 2));
            edit->SetCaretPos(p);
            m.caret = charStart(p);
          } else {
            const sint32 n = pick(-4, 4);
            edit->MoveCaret(n);
            for (sint32 i = 0; i < n; ++i) m.caret = nextChar(m.caret);
            for (sint32 i = 0; i > n; --i) m.caret = prevChar(m.caret);
          }
          break;
        }
        case 8:
        case 9: {  // undo or redo
          if (!undoKnown) break;
          std::vector<sState>& from = op == 8 ? undo : redo;
          std::vector<sState>& to = op == 8 ? redo : undo;
          const bool ok = !from.empty();
          EXPECT_EQ(op == 8 ? edit->Undo() : edit->Redo(), ok) << what;
          if (!ok) break;
          to.push_back(m);
          const sState back = from.back();
          from.pop_back();
          m = back;
          ++notes;
          break;
        }
        case 10: {  // a new text
          if (pick(0, 4) != 0) break;
          std::string text;
          for (sint32 i = pick(0, 30); i > 0; --i)
            text += pick(0, 5) == 0 ? e : pick(0, 6) == 0 ? "\n" : pick(0, 3) == 0 ? " " : "x";
          edit->SetText(text.c_str(), uint32(text.size()), false);
          m = sState{text};
          undo.clear();
          redo.clear();
          undoKnown = true;
          break;
        }
        case 11: {  // removal through the interface
          const uint32 p = uint32(pick(0, sint32(len()) + 1)), n = uint32(pick(0, 5));
          const uint32 expected = removeRange(p, n);
          EXPECT_EQ(edit->DeleteRange(p, n, nullptr), expected) << what;
          undoKnown = undoKnown && expected == 0;
          break;
        }
        case 12: {  // insertion through the interface, at a character start
          const uint32 p = charStart(uint32(pick(0, sint32(len()))));
          const std::string add = pick(0, 1) ? "yz" : e;
          EXPECT_EQ(edit->InsertText(add.data(), uint32(add.size()), p), uint32(add.size())) << what;
          m.text.insert(p, add);
          // The caret moves on by the characters inserted from wherever it
          // is, landing on a character start; the selection ends keep their
          // offsets (checked for staying in the text below).
          m.caret = edit->GetCaretPos();
          EXPECT_EQ(charStart(m.caret), m.caret) << what;
          undoKnown = false;
          break;
        }
        case 13:
          Frame();
          break;
      }
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(edit->Text(), m.text) << what;
      ASSERT_EQ(edit->GetCaretPos(), m.caret) << what;
      uint32 anchor = 0, end = 0;
      edit->GetSelection(&anchor, &end);
      ASSERT_LE(anchor, len()) << what;
      ASSERT_LE(end, len()) << what;
      if (op != 12) {
        ASSERT_EQ(anchor, m.anchor) << what;
        ASSERT_EQ(end, m.end) << what;
      } else {
        m.anchor = anchor;
        m.end = end;
      }
      ASSERT_EQ(Count(kMsgTextEditChanged), notes) << what;
      // The line table and the caret's line and column.
      ASSERT_EQ(edit->GetLineStarts(), edit->FreshLayout()) << what;
      const uint32 line = uint32(std::count(m.text.begin(), m.text.begin() + m.caret, '\n'));
      const size_t lineStart = m.text.rfind('\n', m.caret == 0 ? std::string::npos : m.caret - 1);
      const uint32 column = m.caret - (lineStart == std::string::npos || m.caret == 0 ? 0 : uint32(lineStart) + 1);
      uint32 gotLine = 0, gotColumn = 0;
      edit->GetCaretLineCol(&gotLine, &gotColumn);
      if (wrapped && edit->GetLineCount() > 0) {
        ASSERT_LT(gotLine, edit->GetLineCount()) << what;
        ASSERT_EQ(edit->GetLineStarts()[gotLine] + gotColumn, m.caret) << what;
      } else if (!wrapped) {
        ASSERT_EQ(gotLine, line) << what;
        ASSERT_EQ(gotColumn, column) << what;
      }
      ASSERT_LT(edit->GetTopLine(), std::max<uint32>(edit->GetLineCount(), 1)) << what;
    }
    owner->RemoveChild(edit);
  }
}

// Seeded sessions of real input (typed characters of one to four bytes,
// Enter, Backspace and Delete, the caret keys with Shift, Ctrl and Alt,
// clicks, drags and double clicks, the clipboard keys, undo and redo) mixed
// with what an owner does meanwhile (new texts, limits, read-only, wrapping,
// single-line and password modes, resizing, other fonts and gutters,
// scrolling, selections, the focus and drawing), against a plain model of the
// text, caret, selection and undo stacks. After every step: text, caret and selection are
// the model's, every position stands on a character start inside the text,
// the line table covers the text once (at its newlines, or wrapped with no
// line wider than the text area but a lone character), the caret's line and
// column agree with its position, and after a caret move the caret's line
// and x lie in the view.
TEST_F(TextEdit, ModelSessionsOfRealInput) {
  StartClipboard();
  cIJQFont* bigFont = MakeFont(26);
  ASSERT_NE(bigFont, nullptr);
  struct sState {
    std::string text;
    uint32 caret = 0, anchor = 0, end = 0;
  };
  const char* const kTyped[] = {"a", "b", "x", " ", " ", "\n", "\r", "W", "\xC3\xA9", "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80"};
  const std::string kLong = "several words that run on and on past the width \xF0\x9F\x98\x80 of the edit "
                            "\xC3\xA9\xC3\xA9 with more words after them and yet more words";
  const std::string kPastes[] = {"one\ntwo", "\r\nlead", "\nnew", "tail\n", "a\r\nb\rc\n\n",
                                 "\xF0\x9F\x98\x80\xE2\x82\xAC", kLong, kLong + "\n" + kLong,
                                 "unbreakableunbreakableunbreakableunbreakable"};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    const uint32 kind = seed % 4;  // 0 plain, 1 wrapped with a vertical bar, 2 single line, 3 both bars
    uint32 flags = kPlain | kTextEditAllowInsert;
    if (kind == 1) flags |= kTextEditWrapped | kTextEditVScroll;
    if (kind == 2) flags |= kTextEditSingleLine;
    if (kind == 3) flags |= kTextEditVScroll | kTextEditHScroll;
    cJQRefPtr<cSoundEdit> edit = Edit(flags, {10, 10, 10 + pick(40, 180), 10 + pick(20, 140)});
    edit->SetFlag(winflag_visible, true);
    bool single = kind == 2;
    sState m;
    std::vector<sState> undo, redo;
    sint32 maxBytes = -1, maxChars = 0;
    bool overwrite = false, password = false;
    auto len = [&] { return uint32(m.text.size()); };
    auto trail = [](char c) { return (uint8(c) & 0xC0) == 0x80; };
    auto charStart = [&](uint32 p) {
      p = std::min(p, len());
      while (p > 0 && p < len() && trail(m.text[p])) --p;
      return p;
    };
    auto nextChar = [&](uint32 p) {
      if (p >= len()) return len();
      const uint8 lead = uint8(m.text[p]);
      return std::min(len(), p + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
    };
    auto prevChar = [&](uint32 p) { return p == 0 ? 0 : charStart(p - 1); };
    auto countChars = [&](const std::string& s) {
      return uint32(std::count_if(s.begin(), s.end(), [&](char c) { return !trail(c); }));
    };
    auto blank = [&](uint32 p) { return m.text[p] == ' ' || m.text[p] == '\n'; };
    auto cutChars = [&](const std::string& s, sint64 chars) {
      size_t n = 0;
      for (sint64 i = 0; i < chars && n < s.size(); ++i)
        do ++n;
        while (n < s.size() && trail(s[n]));
      return s.substr(0, n);
    };
    auto cutBytes = [&](const std::string& s, sint64 bytes) {
      if (bytes >= sint64(s.size())) return s;
      size_t n = size_t(std::max<sint64>(bytes, 0));
      while (n > 0 && trail(s[n])) --n;
      return s.substr(0, n);
    };
    auto admitControls = [](std::string s) {
      s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return uint8(c) < 32; }), s.end());
      return s;
    };
    // What an insertion keeps: control bytes go in a single-line edit, the limits cut.
    auto admit = [&](std::string add) {
      if (single) add = admitControls(add);
      if (maxChars > 0) return cutChars(add, sint64(maxChars) - countChars(m.text));
      if (maxBytes >= 0) return cutBytes(add, sint64(maxBytes) - len());
      return add;
    };
    auto selected = [&] { return m.anchor != m.end; };
    auto eraseSelection = [&] {
      const uint32 lo = std::min(m.anchor, m.end), hi = std::max(m.anchor, m.end);
      m.text.erase(lo, hi - lo);
      m.caret = m.anchor = m.end = lo;
    };
    size_t notes = 0;
    auto record = [&](const sState& before) {
      undo.push_back(before);
      redo.clear();
    };
    auto typed = [&](std::string bytes) {
      if (single && bytes[0] == '\n') {
        m.anchor = m.end = m.caret;
        return;
      }
      const sState before = m;
      bool removed = false;
      if (selected()) {
        eraseSelection();
        removed = true;
      } else if (overwrite && m.caret < len()) {
        m.text.erase(m.caret, nextChar(m.caret) - m.caret);
        removed = true;
      }
      const std::string add = admit(bytes);
      m.text.insert(m.caret, add);
      m.caret += uint32(add.size());
      m.anchor = m.end = m.caret;
      if (removed || !add.empty()) record(before);
      ++notes;
    };
    auto deleteKey = [&](bool back) {
      const sState before = m;
      bool removed = true;
      if (selected()) {
        eraseSelection();
      } else if (back && m.caret > 0) {
        const uint32 at = prevChar(m.caret);
        m.text.erase(at, m.caret - at);
        m.caret = at;
      } else if (!back && m.caret < len()) {
        m.text.erase(m.caret, nextChar(m.caret) - m.caret);
      } else {
        removed = false;
      }
      m.anchor = m.end = m.caret;
      if (removed) record(before);
      ++notes;
    };
    auto wordMove = [&](bool forward) {
      auto boundary = [&](uint32 p) { return p > 0 && p < len() && blank(p - 1) && !blank(p); };
      uint32 p = m.caret;
      if (forward) {
        do ++p;
        while (p < len() && !boundary(p));
        p = std::min(p, len());
      } else if (p > 0) {
        do --p;
        while (p > 0 && !boundary(p));
      }
      m.caret = charStart(p);
    };
    auto follow = [&](bool shift) {
      m.end = m.caret;
      if (!shift) m.anchor = m.caret;
    };
    auto newText = [&](bool valid) {
      std::string bytes, kept;
      for (sint32 i = pick(0, pick(0, 1) ? 12 : 120); i > 0; --i) {
        const sint32 k = pick(0, 12);
        const std::string piece = k < 11 ? kTyped[k] : k == 11 ? "word" : "\xFF";
        bytes += valid && k == 12 ? "w" : piece;
        if (k != 12 || valid) kept += valid && k == 12 ? "w" : piece;
      }
      // The edit drops invalid bytes, filters like an insertion and cuts to the limits.
      if (single) kept = admitControls(kept);
      if (maxChars > 0)
        kept = cutChars(kept, maxChars);
      else if (maxBytes >= 0)
        kept = cutBytes(kept, maxBytes);
      return std::pair{bytes, kept};
    };

    for (int step = 0; step < 400; ++step) {
      owner->got.clear();
      notes = 0;
      const bool editable = edit->HasFlags(kTextEditEditable);
      const std::string beforeText = m.text;
      uint32 caretLine = 0, caretColumn = 0;
      edit->GetCaretLineCol(&caretLine, &caretColumn);
      const std::vector<uint32> starts = edit->GetLineStarts();
      auto lineLength = [&](uint32 line) { return edit->GetLineLength(line); };
      const sint32 op = pick(0, 29);
      const uint32 modifiers = (pick(0, 2) == 0 ? kShift : 0) | (pick(0, 3) == 0 ? kCtrl : 0);
      const bool shift = (modifiers & kShift) != 0, ctrl = (modifiers & kCtrl) != 0;
      std::string what = "step " + std::to_string(step) + " op " + std::to_string(op) + " mods " +
                         std::to_string(modifiers);
      bool caretMoved = false;   // the caret must be in view afterwards
      bool geometric = false;    // the caret went where the font put it: checked, then taken
      bool keepAnchor = false;   // ... and the anchor stayed
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {  // type a character
          const std::string c = kTyped[pick(0, 10)];
          what += " typed " + c;
          if (editable) {
            typed(c == "\r" ? "\n" : c);
            caretMoved = !(single && (c == "\n" || c == "\r"));
          }
          TypeBytes(edit, c);
          break;
        }
        case 6:
        case 7: {  // Backspace, Delete
          const bool back = op == 6;
          if (editable) {
            deleteKey(back);
            caretMoved = true;
          }
          edit->OnKeyDown(back ? 8 : 46, modifiers);
          break;
        }
        case 8:
        case 9: {  // Left, Right (Alt now and then)
          const bool left = op == 8;
          const bool alt = pick(0, 5) == 0;
          const uint32 mods = modifiers | (alt ? uint32(kWinModAlt) : 0u);
          what += alt ? " alt" : "";
          if (left && !(m.caret == 0 && !selected())) {
            if (m.caret > 0) {
              if (alt)
                m.caret = starts.empty() ? 0 : starts[caretLine];
              else if (ctrl)
                wordMove(false);
              else
                m.caret = prevChar(m.caret);
            }
            follow(shift);
            caretMoved = true;
          } else if (!left && !(m.caret >= len() && !selected())) {
            if (m.caret < len()) {
              if (alt) {
                m.caret = starts[caretLine] + lineLength(caretLine);
                if (lineLength(caretLine) > 0 && m.text[m.caret - 1] == '\n') --m.caret;
              }
              if (ctrl)
                wordMove(true);
              else
                m.caret = nextChar(m.caret);
            }
            follow(shift);
            caretMoved = true;
          }
          edit->OnKeyDown(left ? 37 : 39, mods);
          break;
        }
        case 10:
        case 11: {  // Home, End
          const bool end = op == 11;
          const bool there = end ? caretColumn == lineLength(caretLine) : caretColumn == 0;
          if (!(there && !selected())) {
            if (ctrl) {
              m.caret = end ? len() : 0;
            } else if (!starts.empty()) {
              m.caret = starts[caretLine] + (end ? lineLength(caretLine) : 0);
              if (end && lineLength(caretLine) > 0 && m.text[m.caret - 1] == '\n') --m.caret;
            }
            follow(shift);
            caretMoved = true;
          }
          edit->OnKeyDown(end ? 35 : 36, modifiers);
          break;
        }
        case 12:
        case 13:
        case 14: {  // Up, Down, Page Up, Page Down
          const bool up = op == 12 || (op == 14 && pick(0, 1) == 0);
          const bool page = op == 14;
          what += up ? " up" : " down";
          what += page ? " page" : "";
          if (!single && (!page || editable)) {
            const bool atEdge = up ? caretLine == 0 : caretLine + 1 >= starts.size();
            if (!atEdge) {
              geometric = true;
              keepAnchor = shift;
            }
            follow(shift);
            caretMoved = true;
          }
          edit->OnKeyDown(page ? (up ? 33 : 34) : (up ? 38 : 40), modifiers & ~kCtrl);
          if (geometric) {
            uint32 line = 0, column = 0;
            edit->GetCaretLineCol(&line, &column);
            const sint64 lines = page ? std::max(1, edit->GetVisibleLines()) : 1;
            const sint64 want =
                std::clamp<sint64>(sint64(caretLine) + (up ? -lines : lines), 0, sint64(starts.size()) - 1);
            ASSERT_EQ(line, uint32(want)) << what;
          }
          break;
        }
        case 15: {  // Escape
          if (selected()) m.anchor = m.end = m.caret;
          edit->OnKeyDown(27, 0);
          break;
        }
        case 16: {  // Insert toggles overwrite
          if (editable) overwrite = !overwrite;
          edit->OnKeyDown(45, 0);
          ASSERT_EQ(edit->IsInsertMode(), !overwrite) << what;
          break;
        }
        case 17: {  // copy or cut (neither in password mode)
          const bool cut = pick(0, 1) == 1;
          std::string copied;
          const uint32 lo = std::min(m.anchor, m.end), hi = std::max(m.anchor, m.end);
          if (selected() && !password) copied = m.text.substr(lo, hi - lo);
          if (cut && editable && !password) {
            deleteKey(false);
            caretMoved = true;
          }
          const std::string old = ClipboardText();
          edit->OnKeyDown(cut ? 88 : 67, kCtrl);
          ASSERT_EQ(ClipboardText(), copied.empty() ? old : copied) << what;
          break;
        }
        case 18: {  // paste
          const std::string pasted = kPastes[pick(0, 8)];
          clipboard->SetText(cJQString(pasted.c_str()), true, 0);
          what += " paste " + pasted;
          if (editable) {
            std::string bytes = pasted;
            if (!single) {
              bytes.clear();
              for (size_t i = 0; i < pasted.size(); ++i) {
                bytes.push_back(pasted[i] == '\r' ? '\n' : pasted[i]);
                if (pasted[i] == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') ++i;
              }
            }
            typed(bytes);
            caretMoved = !(single && bytes[0] == '\n');
          }
          edit->OnKeyDown(86, kCtrl);
          break;
        }
        case 19: {  // undo, redo
          const bool isUndo = pick(0, 2) != 0;
          std::vector<sState>& from = isUndo ? undo : redo;
          std::vector<sState>& to = isUndo ? redo : undo;
          if (editable && !from.empty()) {
            to.push_back(m);
            m = from.back();
            from.pop_back();
            ++notes;
            caretMoved = true;
          }
          edit->OnKeyDown(isUndo ? 90 : 89, kCtrl);
          break;
        }
        case 20:
        case 21: {  // a click, or a drag; the clock runs past the double-click time
          gTextEntryClock += 1000;
          const sint32 w = edit->GetWidth(), h = edit->GetHeight();
          const sint32 x = pick(0, 3) == 0 ? 1 << 20 : pick(0, 3) == 0 ? -5 : pick(0, w);
          const sint32 y = pick(-5, h + 5);
          const bool drag = op == 21;
          const uint32 anchorBefore = m.anchor;
          edit->OnMouseDownL(x, y, shift ? kShift : 0);
          uint32 line = 0, column = 0;
          edit->GetCaretLineCol(&line, &column);
          const uint32 lh = uint32(std::max(1, edit->GetLineHeight()));
          const uint32 below = edit->GetTopLine() + uint32(std::max(y, 0)) / lh;
          const uint32 wantLine = starts.empty() ? 0 : std::min<uint32>(below, uint32(starts.size()) - 1);
          ASSERT_EQ(line, wantLine) << what << " x " << x << " y " << y;
          if (!starts.empty() && x == 1 << 20) {
            // Past the line's end: the end, before its newline.
            uint32 want = starts[line] + lineLength(line);
            if (lineLength(line) > 0 && m.text[want - 1] == '\n') --want;
            ASSERT_EQ(edit->GetCaretPos(), want) << what;
          }
          if (!starts.empty() && x <= 0 && edit->GetHorizontalOffset() == 0 && edit->GetFirstVisibleByte() == 0) {
            ASSERT_EQ(edit->GetCaretPos(), starts[line]) << what;
          }
          const uint32 downCaret = edit->GetCaretPos();
          if (drag) {
            edit->OnMouseMove(pick(-20, w + 20), pick(-20, h + 20), 0);
            if (pick(0, 1)) edit->AutoScrollStep();
          }
          edit->OnMouseUpL(x, y, 0);
          geometric = true;
          keepAnchor = true;
          m.anchor = shift ? anchorBefore : downCaret;
          if (drag) caretMoved = false;
          break;
        }
        case 22: {  // a double click selects the word under it
          gTextEntryClock += 1000;
          const sint32 x = pick(0, edit->GetWidth()), y = pick(0, edit->GetHeight());
          edit->OnMouseDownL(x, y, 0);
          edit->OnMouseUpL(x, y, 0);
          uint32 c = edit->GetCaretPos();
          gTextEntryClock += 100;
          edit->OnMouseDownL(x, y, 0);
          edit->OnMouseUpL(x, y, 0);
          ASSERT_LE(c, len()) << what;
          m.caret = m.anchor = m.end = c;
          if (len() > 0) {
            bool none = false;
            if (c < len() && blank(c)) {
              if (c == 0 || blank(c - 1))
                none = true;
              else
                --c;
            } else if (c == len() && blank(len() - 1)) {
              none = true;
            }
            if (!none) {
              uint32 a = c, e = c;
              while (a > 0 && !blank(a - 1)) --a;
              while (e < len() && !blank(e)) ++e;
              m.anchor = a;
              m.caret = m.end = e;
            }
          }
          break;
        }
        case 23: {  // a new text
          if (pick(0, 2) != 0) break;
          const bool notify = pick(0, 1) == 1;
          auto [bytes, kept] = newText(pick(0, 3) != 0);
          edit->SetText(bytes.data(), uint32(bytes.size()), notify);
          m = sState{kept};
          undo.clear();
          redo.clear();
          notes += notify;
          break;
        }
        case 24: {  // limits
          if (pick(0, 1)) {
            maxBytes = pick(0, 2) == 0 ? -1 : sint32(len()) + pick(-3, 6);
            maxBytes = std::max(maxBytes, -1);
            edit->SetMaxText(maxBytes);
          } else {
            maxChars = pick(0, 1) ? 0 : sint32(countChars(m.text)) + pick(-2, 4);
            maxChars = std::max(maxChars, 0);
            edit->SetMaxGlyphs(maxChars);
          }
          what += " limits " + std::to_string(maxBytes) + " " + std::to_string(maxChars);
          break;
        }
        case 25: {  // read-only on and off, wrapping on and off, password on and off
          if (kind == 2 && pick(0, 2) == 0) {
            password ? edit->RemoveFlags(kTextEditPassword) : edit->AddFlags(kTextEditPassword);
            password = !password;
          } else if (kind != 2 && pick(0, 4) == 0) {
            // A multi-line text in an edit made single-line keeps its newlines.
            single ? edit->RemoveFlags(kTextEditSingleLine) : edit->AddFlags(kTextEditSingleLine);
            single = !single;
          } else if (pick(0, 1) || single) {
            editable ? edit->RemoveFlags(kTextEditEditable) : edit->AddFlags(kTextEditEditable);
          } else {
            edit->HasFlags(kTextEditWrapped) ? edit->RemoveFlags(kTextEditWrapped) : edit->AddFlags(kTextEditWrapped);
          }
          break;
        }
        case 26: {  // resize; now and then another font or gutter
          const sint32 w = pick(0, 4) == 0 ? pick(12, 40) : pick(40, 185), h = pick(16, 145);
          what += " area " + std::to_string(w) + "x" + std::to_string(h);
          edit->SetArea(10, 10, 10 + w, 10 + h);
          if (pick(0, 5) == 0) edit->SetFont(pick(0, 1) ? bigFont : font);
          if (pick(0, 5) == 0) edit->SetLeftGutter(pick(0, 8));
          break;
        }
        case 27: {  // scrolling
          switch (pick(0, 6)) {
            case 0: edit->ScrollLineUp(); break;
            case 1: edit->ScrollLineDown(); break;
            case 2: edit->ScrollPageUp(); break;
            case 3: edit->ScrollPageDown(); break;
            case 4: edit->ScrollToTop(); break;
            case 5: edit->ScrollToBottom(); break;
            default: edit->OnMouseWheel(5, 5, 0, pick(-3, 3) * 120); break;
          }
          break;
        }
        case 28: {  // the owner selects or places the caret
          const uint32 a = pick(0, 3) == 0 ? 0xFFFFFFFFu : uint32(pick(0, sint32(len()) + 3));
          const uint32 b = pick(0, 3) == 0 ? 0xFFFFFFFFu : uint32(pick(0, sint32(len()) + 3));
          if (pick(0, 1)) {
            edit->SetSelection(a, b);
            m.anchor = charStart(a);
            m.end = m.caret = charStart(b);
          } else {
            edit->SetCaretPos(b);
            m.caret = charStart(b);
          }
          break;
        }
        default:  // drawn, with or without the focus
          if (pick(0, 3) == 0) mgr->SetFocus(pick(0, 1) ? static_cast<cIJQWin*>(edit.get()) : nullptr);
          Frame();
          break;
      }
      ASSERT_FALSE(HasFatalFailure()) << what;
      // The text, and the limits and read-only kept.
      ASSERT_EQ(edit->Text(), m.text) << what;
      if (!editable && op < 23) {
        ASSERT_EQ(m.text, beforeText) << what;
      }
      // Limits cut what is typed or pasted (undo brings back what was there).
      if (op < 23 && op != 19 && m.text.size() > beforeText.size()) {
        if (maxChars > 0) {
          ASSERT_LE(countChars(m.text), uint32(maxChars)) << what;
        } else if (maxBytes >= 0) {
          ASSERT_LE(m.text.size(), size_t(maxBytes)) << what;
        }
      }
      // Caret and selection: the model's, or where the font put them.
      uint32 anchor = 0, end = 0;
      edit->GetSelection(&anchor, &end);
      const uint32 caret = edit->GetCaretPos();
      for (uint32 p : {caret, anchor, end}) {
        ASSERT_LE(p, len()) << what;
        ASSERT_EQ(charStart(p), p) << what << " inside a character";
      }
      if (geometric) {
        ASSERT_EQ(end, caret) << what;
        if (keepAnchor) ASSERT_EQ(anchor, m.anchor) << what;
        else ASSERT_EQ(anchor, caret) << what;
        m.caret = caret;
        m.end = end;
        m.anchor = anchor;
      }
      ASSERT_EQ(caret, m.caret) << what;
      ASSERT_EQ(anchor, m.anchor) << what;
      ASSERT_EQ(end, m.end) << what;
      ASSERT_EQ(Count(kMsgTextEditChanged), notes) << what;
      // The line table covers the text once.
      const std::vector<uint32>& table = edit->GetLineStarts();
      ASSERT_EQ(table, edit->FreshLayout()) << what;
      if (m.text.empty()) {
        ASSERT_TRUE(table.empty()) << what;
      } else {
        ASSERT_EQ(table[0], 0u) << what;
        for (size_t i = 1; i < table.size(); ++i) {
          ASSERT_LT(table[i - 1], table[i]) << what;
          ASSERT_EQ(charStart(table[i]), table[i]) << what;
        }
        ASSERT_TRUE(table.back() < len() || (table.back() == len() && m.text.back() == '\n')) << what;
      }
      const sint32 textWidth = edit->GetTextWidth();
      if (single || textWidth == 0) {
        // One line (and the empty one after a closing newline).
        ASSERT_LE(table.size(), 1u + (!m.text.empty() && m.text.back() == '\n')) << what;
      } else if (!edit->HasFlags(kTextEditWrapped)) {
        std::vector<uint32> want;
        if (!m.text.empty()) want.push_back(0);
        for (uint32 i = 0; i < len(); ++i)
          if (m.text[i] == '\n') want.push_back(i + 1);
        ASSERT_EQ(table, want) << what;
      } else {
        nJQTextEntry::cUTF8Scope scope(edit->GetFont());
        for (size_t i = 0; i < table.size(); ++i) {
          const uint32 from = table[i], to = i + 1 < table.size() ? table[i + 1] : len();
          const size_t newline = m.text.find('\n', from);
          ASSERT_TRUE(newline == std::string::npos || newline >= to - 1) << what << " line " << i;
          uint32 shown = to;
          while (shown > from && std::strchr(" \r\n", m.text[shown - 1])) --shown;
          const sint32 width = nJQTextEntry::Measure(edit->GetFont(), m.text.data() + from, shown - from);
          ASSERT_TRUE(width <= textWidth || nextChar(from) >= shown)
              << what << " line " << i << " width " << width << " of " << textWidth << ": "
              << m.text.substr(from, to - from);
        }
      }
      // The caret's line and column agree with its position.
      uint32 line = 0, column = 0;
      edit->GetCaretLineCol(&line, &column);
      if (table.empty()) {
        ASSERT_EQ(line + column + caret, 0u) << what;
      } else {
        ASSERT_LT(line, table.size()) << what;
        ASSERT_EQ(table[line] + column, caret) << what;
        ASSERT_LE(column, edit->GetLineLength(line)) << what;
      }
      // (An edit too low for one line may scroll its top line one past the last.)
      ASSERT_LT(edit->GetTopLine(), std::max<uint32>(uint32(table.size()), 1) + (edit->GetVisibleLines() == 0)) << what;
      ASSERT_GE(edit->GetHorizontalOffset(), 0) << what;
      if (single && (caretMoved || op == 23)) {  // (only a single-line edit scrolls by bytes)
        ASSERT_LE(uint32(edit->GetFirstVisibleByte()), len()) << what;
        ASSERT_EQ(charStart(uint32(edit->GetFirstVisibleByte())), uint32(edit->GetFirstVisibleByte())) << what;
      }
      // After a caret move the caret is in view.
      if (caretMoved && !table.empty() && edit->GetVisibleLines() > 0) {
        const uint32 top = edit->GetTopLine();
        ASSERT_GE(line, top) << what;
        ASSERT_LT(line, top + uint32(edit->GetVisibleLines())) << what;
        const sint32 limit = textWidth - (edit->GetLineHeight() < 24 ? 1 : 2);
        nJQTextEntry::cUTF8Scope scope(edit->GetFont());
        // What the edit draws: the text, or one star per character.
        auto width = [&](uint32 from, uint32 to) {
          if (to <= from) return 0;
          std::string shown = m.text.substr(from, to - from);
          if (password) shown.assign(countChars(shown), '*');
          return nJQTextEntry::Measure(edit->GetFont(), shown.data(), uint32(shown.size()));
        };
        // (A text that kept its newlines when the edit became single-line
        // has an empty line after a closing newline; it is left out here.)
        if (single && textWidth > 0 && m.text.find('\n') == std::string::npos) {
          const uint32 first = uint32(edit->GetFirstVisibleByte());
          ASSERT_LE(first, caret) << what;
          ASSERT_TRUE(width(0, caret) - width(0, first) <= limit || nextChar(first) >= caret) << what;
        } else if (!single && !edit->HasFlags(kTextEditWrapped) && textWidth > 0) {
          const sint32 d = width(table[line], caret) - edit->GetHorizontalOffset();
          ASSERT_GE(d, 0) << what;
          ASSERT_LE(d, std::max(limit, 0)) << what;
        }
      }
    }
    mgr->SetFocus(nullptr);
    owner->RemoveChild(edit);
  }
  bigFont->Release();
}

// An owner that moves the caret or the selection while told of a change (no
// new text): the field's caret and selection stay within its text, on
// character starts, and typing and deleting go on from there.
TEST_F(TextEdit, LineInputCaretStaysInTheTextWhenTheOwnerMovesIt) {
  cJQRefPtr<cSoundLineInput> input = Input();
  std::function<void()> react;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (!react || m->type != kWinMsgCommand || uint32(m->p1) != kLineInputNotifyChanged) return;
    auto once = react;
    react = nullptr;
    once();
  };
  struct sCase {
    const char* name;
    uint32 key;          // 0: type "\xC3\xA9"
    uint32 caret;        // before
    std::function<void()> move;
  } cases[] = {
      {"typed, caret to the end", 0, 1, [&] { input->SetCaretPos(100); }},
      {"typed, caret to 0", 0, 3, [&] { input->SetCaretPos(0); }},
      {"typed, selection", 0, 2, [&] { input->SetSelection(0, 2); }},
      {"backspace, caret to 0", 8, 4, [&] { input->SetCaretPos(0); }},
      {"backspace, caret to the end", 8, 2, [&] { input->SetCaretPos(100); }},
      {"delete, caret to the end", 46, 0, [&] { input->SetCaretPos(100); }},
  };
  for (const sCase& c : cases) {
    input->SetTextChars("abcd");
    input->SetCaretPos(c.caret);
    react = c.move;
    if (c.key)
      input->OnKeyDown(c.key, 0);
    else
      TypeBytes(input, "\xC3\xA9");
    react = nullptr;
    const std::string text = input->Text();
    uint32 caret = 99, start = 99;
    sint32 length = 99;
    input->GetCaretPos(&caret);
    input->GetSelection(&start, &length);
    ASSERT_LE(caret, text.size()) << c.name;
    if (caret < text.size()) {
      EXPECT_FALSE(nJQTextEntry::IsTrail(uint8(text[caret]))) << c.name;
    }
    EXPECT_LE(start, text.size()) << c.name;
    EXPECT_LE(sint64(start) + length, sint64(text.size())) << c.name;
    EXPECT_GE(sint64(start) + length, 0) << c.name;
    input->SetFlag(winflag_visible, true);
    Frame();
    input->OnKeyDown(36, 0);
    input->OnCharacter('!');
    input->OnKeyDown(8, 0);
    EXPECT_EQ(input->Text(), text) << c.name;
  }
  owner->onMessage = nullptr;
}

// A long seeded run of the single-line input's typing, deleting, caret keys
// (with and without Shift), selection and caret calls and new texts against
// a plain string with a caret and a selection; the change notifications
// follow and the first visible byte stays in the text.
TEST_F(TextEdit, LineInputRandomEditingMatchesAModel) {
  const std::string e = "\xC3\xA9";
  for (uint32 seed : {41u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cSoundLineInput> input = Input();
    std::string text;
    uint32 caret = 0, anchor = 0, selEnd = 0;
    auto len = [&] { return uint32(text.size()); };
    auto charStart = [&](uint32 p) {
      p = std::min(p, len());
      return p < len() && (uint8(text[p]) & 0xC0) == 0x80 ? p - 1 : p;
    };
    auto nextChar = [&](uint32 p) { return p >= len() ? p : p + ((uint8(text[p]) & 0x80) ? 2 : 1); };
    auto prevChar = [&](uint32 p) { return p == 0 ? 0 : charStart(p - 1); };
    auto all = [&](uint32 p) { caret = anchor = selEnd = p; };
    size_t notes = 0;
    auto deleteSelection = [&] {
      const uint32 s = std::min(anchor, selEnd), t = std::max(anchor, selEnd);
      const uint32 start = charStart(s);
      uint32 end = std::min(len(), t);
      if (charStart(end) != end) end = nextChar(charStart(end));
      text.erase(start, end - start);
      ++notes;
      all(charStart(s));
    };
    for (int step = 0; step < 2500; ++step) {
      owner->got.clear();
      notes = 0;
      const sint32 op = pick(0, 11);
      const std::string what = std::to_string(step) + " op " + std::to_string(op);
      const bool shift = pick(0, 1) == 1;
      switch (op) {
        case 0:
        case 1:
        case 2: {
          const std::string typed = pick(0, 3) == 0 ? e : std::string(1, char('a' + pick(0, 5)));
          if (anchor != selEnd) deleteSelection();
          text.insert(caret, typed);
          ++notes;
          all(caret + uint32(typed.size()));
          TypeBytes(input, typed);
          break;
        }
        case 3:
          if (anchor != selEnd) {
            deleteSelection();
          } else if (caret > 0) {
            const uint32 at = prevChar(caret);
            text.erase(at, caret - at);
            ++notes;
            all(at);
          }
          input->OnKeyDown(8, 0);
          break;
        case 4:
          if (anchor != selEnd) {
            deleteSelection();
          } else if (caret < len()) {
            text.erase(caret, nextChar(caret) - caret);
            ++notes;
          }
          input->OnKeyDown(46, 0);
          break;
        case 5:
          if (pick(0, 1)) {
            if (caret != 0) all(0);
            input->OnKeyDown(36, 0);
          } else {
            if (caret != len()) all(len());
            input->OnKeyDown(35, 0);
          }
          break;
        case 6:
          if (caret > 0) {
            if (shift) {
              caret = prevChar(caret);
              if (selEnd > 0) selEnd = prevChar(selEnd);
            } else {
              all(prevChar(caret));
            }
          } else if (!shift) {
            all(0);
          }
          input->OnKeyDown(37, shift ? kShift : 0);
          break;
        case 7:
          if (caret < len()) {
            if (shift) {
              caret = nextChar(caret);
              if (selEnd < len()) selEnd = nextChar(selEnd);
            } else {
              all(nextChar(caret));
            }
          } else if (!shift) {
            all(len());
          }
          input->OnKeyDown(39, shift ? kShift : 0);
          break;
        case 8: {
          uint32 start = uint32(pick(0, sint32(len()) + 2));
          const sint32 length = pick(-6, 6);
          input->SetSelection(start, length);
          if (start >= len()) start = len() == 0 ? 0 : charStart(len() - 1);
          start = charStart(start);
          const sint64 end = std::clamp<sint64>(sint64(start) + length, 0, len());
          anchor = start;
          selEnd = caret = charStart(uint32(end));
          break;
        }
        case 9: {
          const uint32 p = uint32(pick(0, sint32(len()) + 2));
          input->SetCaretPos(p);
          all(charStart(p));
          break;
        }
        case 10: {
          if (pick(0, 5) != 0) break;
          text.clear();
          for (sint32 i = pick(0, 12); i > 0; --i) text += pick(0, 3) == 0 ? e : "w";
          input->SetTextChars(text.c_str());
          ++notes;
          all(0);
          break;
        }
        case 11:
          Frame();
          break;
      }
      ASSERT_FALSE(HasFatalFailure());
      if (text.empty()) caret = 0;
      ASSERT_EQ(input->Text(), text) << what;
      uint32 gotCaret = 99, start = 99;
      sint32 length = 99;
      input->GetCaretPos(&gotCaret);
      input->GetSelection(&start, &length);
      ASSERT_EQ(gotCaret, caret) << what;
      ASSERT_EQ(start, anchor) << what;
      ASSERT_EQ(length, sint32(sint64(selEnd) - sint64(anchor))) << what;
      ASSERT_EQ(CountCommand(kLineInputNotifyChanged), notes) << what;
      ASSERT_LE(input->GetFirstVisible(), len()) << what;
      ASSERT_EQ(charStart(input->GetFirstVisible()), input->GetFirstVisible()) << what;
    }
    owner->RemoveChild(input);
  }
}

// Seeded sessions of the single-line input: typed characters of one to four
// bytes, Backspace and Delete, Home, End, Left and Right with and without
// Shift, clicks and drags past either end, Return, and meanwhile new texts,
// character limits, read-only and resizing, against a plain model. After
// every step: text, caret, selection and notifications are the model's, the
// limit is never passed by typing, every position stands on a character
// start in the text, and after a handled key or click the caret is shown.
TEST_F(TextEdit, LineInputModelSessionsOfRealInput) {
  const char* const kTyped[] = {"a", "b", " ", "W", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\t", "\x01"};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 7919);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cSoundLineInput> input = Input({10, 10, 10 + pick(20, 150), 30});
    std::string text;
    uint32 caret = 0, anchor = 0, selEnd = 0, limit = 0xFFFFFFFFu;
    bool editable = true;
    auto len = [&] { return uint32(text.size()); };
    auto trail = [](char c) { return (uint8(c) & 0xC0) == 0x80; };
    auto charStart = [&](uint32 p) {
      p = std::min(p, len());
      while (p > 0 && p < len() && trail(text[p])) --p;
      return p;
    };
    auto nextChar = [&](uint32 p) {
      if (p >= len()) return len();
      const uint8 lead = uint8(text[p]);
      return std::min(len(), p + (lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
    };
    auto prevChar = [&](uint32 p) { return p == 0 ? 0 : charStart(p - 1); };
    auto all = [&](uint32 p) { caret = anchor = selEnd = p; };
    size_t notes = 0;
    auto deleteSelection = [&] {
      const uint32 s = std::min(anchor, selEnd), t = std::max(anchor, selEnd);
      if (editable) {
        text.erase(s, t - s);
        ++notes;
      }
      all(charStart(s));
    };
    for (int step = 0; step < 400; ++step) {
      owner->got.clear();
      notes = 0;
      const std::string before = text;
      const sint32 op = pick(0, 15);
      const bool shift = pick(0, 2) == 0;
      std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
      bool shown = false;  // the caret must be in view afterwards
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const std::string c = kTyped[pick(0, 8)];
          what += " typed " + c;
          const uint32 selected = std::max(anchor, selEnd) - std::min(anchor, selEnd);
          if (editable && uint8(c[0]) >= 32 && (limit == 0xFFFFFFFFu || uint64(len()) - selected + c.size() <= limit)) {
            if (selected) deleteSelection();
            text.insert(caret, c);
            ++notes;
            all(caret + uint32(c.size()));
            shown = true;
          }
          TypeBytes(input, c);
          break;
        }
        case 4:
          if (anchor != selEnd) {
            deleteSelection();
          } else if (caret > 0 && editable) {
            const uint32 at = prevChar(caret);
            text.erase(at, caret - at);
            ++notes;
            all(at);
          }
          input->OnKeyDown(8, 0);
          shown = true;
          break;
        case 5:
          if (anchor != selEnd) {
            deleteSelection();
          } else if (editable && caret < len()) {
            text.erase(caret, nextChar(caret) - caret);
            ++notes;
            all(caret);
          }
          input->OnKeyDown(46, 0);
          shown = true;
          break;
        case 6:
          // (Already there, the key does nothing at all.)
          if (pick(0, 1)) {
            shown = caret != 0;
            if (caret != 0) all(0);
            input->OnKeyDown(36, 0);
          } else {
            shown = caret != len();
            if (caret != len()) all(len());
            input->OnKeyDown(35, 0);
          }
          break;
        case 7:
        case 8: {
          const bool left = op == 7;
          if (left && caret > 0) {
            if (shift) {
              caret = prevChar(caret);
              if (selEnd > 0) selEnd = prevChar(selEnd);
            } else {
              all(prevChar(caret));
            }
          } else if (left && !shift) {
            all(0);
          } else if (!left && caret < len()) {
            if (shift) {
              caret = nextChar(caret);
              if (selEnd < len()) selEnd = nextChar(selEnd);
            } else {
              all(nextChar(caret));
            }
          } else if (!left && !shift) {
            all(len());
          }
          input->OnKeyDown(left ? 37 : 39, shift ? kShift : 0);
          shown = true;
          break;
        }
        case 9: {  // Return: the selection collapses (editable or not)
          anchor = selEnd = caret;
          input->OnKeyDown(13, 0);
          ASSERT_EQ(CountCommand(kLineInputNotifyReturn), editable ? 1u : 0u) << what;
          shown = true;
          break;
        }
        case 10:
        case 11: {  // a click or a drag, past either end now and then
          const sint32 w = input->GetWidth();
          auto someX = [&] { return pick(0, 3) == 0 ? 1 << 20 : pick(0, 3) == 0 ? -5 : pick(0, w); };
          const sint32 x = someX();
          if (!editable) {
            input->OnMouseDownL(x, 5, 0);
            break;
          }
          const uint32 first = input->GetFirstVisible();
          input->OnMouseDownL(x, 5, shift ? kShift : 0);
          uint32 at = 99;
          input->GetCaretPos(&at);
          if (x == 1 << 20) {
            ASSERT_EQ(at, len()) << what;
          }
          if (x <= 0) {
            ASSERT_EQ(at, first) << what;
          }
          caret = at;
          if (!shift) anchor = at;
          selEnd = at;
          if (op == 11) {
            const sint32 x2 = someX();
            input->OnMouseMove(x2, 5, 0);
            if (x2 == 1 << 20) selEnd = len();
            input->OnMouseUpL(x2, 5, 0);
            uint32 start = 0;
            sint32 length = 0;
            input->GetSelection(&start, &length);
            ASSERT_EQ(start, anchor) << what;
            selEnd = uint32(sint64(start) + length);
            if (x2 == 1 << 20) {
              ASSERT_EQ(selEnd, len()) << what;
            }
          } else {
            input->OnMouseUpL(x, 5, 0);
          }
          shown = true;
          break;
        }
        case 12: {  // a new text, cut to the limit
          if (pick(0, 2) != 0) break;
          std::string t;
          for (sint32 i = pick(0, 30); i > 0; --i) t += kTyped[pick(0, 6)];
          input->SetTextChars(t.c_str());
          uint32 keep = std::min<uint64>(limit, t.size());
          while (keep > 0 && keep < t.size() && trail(t[keep])) --keep;
          text = t.substr(0, keep);
          ++notes;
          all(0);
          break;
        }
        case 13:  // limits, read-only
          if (pick(0, 1)) {
            limit = pick(0, 2) == 0 ? 0xFFFFFFFFu : uint32(std::max<sint32>(0, sint32(len()) + pick(-3, 6)));
            input->SetCharLimit(limit);
          } else {
            editable = !editable;
            input->SetEditable(editable);
          }
          break;
        case 14: {  // resize
          const sint32 w = pick(4, 160);
          input->SetArea(10, 10, 10 + w, 30);
          break;
        }
        default:
          if (pick(0, 3) == 0) mgr->SetFocus(pick(0, 1) ? static_cast<cIJQWin*>(input.get()) : nullptr);
          Frame();
          break;
      }
      ASSERT_FALSE(HasFatalFailure()) << what;
      if (text.empty()) caret = 0;
      ASSERT_EQ(input->Text(), text) << what;
      if (op <= 5 && text.size() > before.size() && limit != 0xFFFFFFFFu) {
        ASSERT_LE(text.size(), limit) << what;
      }
      uint32 gotCaret = 99, start = 99;
      sint32 length = 99;
      input->GetCaretPos(&gotCaret);
      input->GetSelection(&start, &length);
      ASSERT_EQ(gotCaret, caret) << what;
      ASSERT_EQ(start, anchor) << what;
      ASSERT_EQ(length, sint32(sint64(selEnd) - sint64(anchor))) << what;
      for (uint32 p : {gotCaret, start, uint32(sint64(start) + length), input->GetFirstVisible()}) {
        ASSERT_LE(p, len()) << what;
        ASSERT_EQ(charStart(p), p) << what << " inside a character";
      }
      ASSERT_EQ(CountCommand(kLineInputNotifyChanged), notes) << what;
      if (shown && !text.empty()) {
        const uint32 first = input->GetFirstVisible();
        uint8 gutters[4] = {};
        input->GetGutters(gutters);
        const sint32 area = input->GetWidth() - gutters[0] - gutters[2];
        nJQTextEntry::cUTF8Scope scope(font);
        ASSERT_LE(first, std::max(caret, charStart(len() - 1))) << what;
        if (first < caret) {
          const sint32 w = nJQTextEntry::Measure(font, text.data() + first, caret - first);
          ASSERT_TRUE(w <= area || nextChar(first) >= caret) << what << " first " << first << " caret " << caret;
        }
      }
    }
    mgr->SetFocus(nullptr);
    owner->RemoveChild(input);
  }
}

// Keys as a keyboard sends them through the window manager: the key press,
// the character the display types for it (Backspace 8, Tab 9, Enter 13,
// Escape 27; with Ctrl, 127 for Backspace and 10 for Enter), the release.
// Each key acts once, as its press alone did: no control byte lands in the
// text and no refusal sound plays for a key the control acted on.
TEST_F(TextEdit, KeyboardSequencesActOnceInBothTextControls) {
  auto press = [&](uint32 key, uint32 modifiers, uint8 character) {
    cJQWinMessage down(kWinMsgKeyDown, key, modifiers, 0);
    mgr->RouteKeyEvent(&down);
    if (character) {
      cJQWinMessage typed(kWinMsgCharacter, character, 0, 0);
      mgr->RouteKeyEvent(&typed);
    }
    cJQWinMessage up(kWinMsgKeyUp, key, modifiers, 0);
    mgr->RouteKeyEvent(&up);
  };
  struct sCase {
    const char* what;
    uint32 key, modifiers;
    uint8 character;
    const char* inputText;  // the line input "abc", caret at 2, after the key
    const char* editText;   // the multi-line edit "abc", caret at 2, after the key
    uint32 toOwner;         // key presses the line input hands to its owner
  };
  const sCase cases[] = {
      {"Backspace", 8, 0, 8, "ac", "ac", 0},
      {"Ctrl+Backspace", 8, kCtrl, 127, "ac", "ac", 0},
      {"Enter", 13, 0, 13, "abc", "ab\nc", 0},
      {"Ctrl+Enter", 13, kCtrl, 10, "abc", "ab\nc", 0},
      {"Tab", 9, 0, 9, "abc", "abc", 1},
      {"Escape", 27, 0, 27, "abc", "abc", 1},
      {"a letter", 'X', kShift, 'X', "abXc", "abXc", 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cSoundLineInput> input = Input();
    input->SetTextChars("abc");
    input->SetCaretPos(2);
    ASSERT_EQ(mgr->SetFocus(input), input.get());
    input->sounds.clear();
    owner->got.clear();
    press(c.key, c.modifiers, c.character);
    EXPECT_EQ(input->Text(), c.inputText);
    EXPECT_TRUE(input->sounds.empty());
    size_t forwarded = 0;
    for (const cJQWinMessage& m : owner->Of(kWinMsgKeyDown)) forwarded += m.p1 == c.key;
    EXPECT_EQ(forwarded, c.toOwner);
    EXPECT_EQ(CountCommand(kLineInputNotifyReturn), c.key == 13 ? 1u : 0u);
    mgr->SetFocus(nullptr);
    owner->RemoveChild(input);

    cJQRefPtr<cSoundEdit> edit = Edit(kPlain | kTextEditNotifyReturn);
    edit->SetText("abc", 0, false);
    edit->SetCaretPos(2);
    ASSERT_EQ(mgr->SetFocus(edit), edit.get());
    edit->sounds.clear();
    owner->got.clear();
    press(c.key, c.modifiers, c.character);
    EXPECT_EQ(edit->Text(), c.editText);
    EXPECT_TRUE(edit->sounds.empty());
    uint32 notes = 0;
    for (const cJQWinMessage& m : owner->Of(kMsgTextEditKey)) notes += m.p2 == 13;
    EXPECT_EQ(notes, c.key == 13 ? 1u : 0u);
    mgr->SetFocus(nullptr);
    owner->RemoveChild(edit);
  }
  // A held key repeats as presses each followed by its character.
  cJQRefPtr<cSoundLineInput> input = Input();
  input->SetTextChars("abcd");
  input->SetCaretPos(4);
  ASSERT_EQ(mgr->SetFocus(input), input.get());
  input->sounds.clear();
  for (int i = 0; i < 3; ++i) {
    cJQWinMessage down(kWinMsgKeyDown, 8, kCtrl, 0), typed(kWinMsgCharacter, 127, 0, 0);
    mgr->RouteKeyEvent(&down);
    mgr->RouteKeyEvent(&typed);
  }
  cJQWinMessage up(kWinMsgKeyUp, 8, kCtrl, 0);
  mgr->RouteKeyEvent(&up);
  EXPECT_EQ(input->Text(), "a");
  EXPECT_TRUE(input->sounds.empty());
  mgr->SetFocus(nullptr);
  owner->RemoveChild(input);
}
