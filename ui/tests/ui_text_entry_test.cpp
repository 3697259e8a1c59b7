// The text edit and the single-line input as models: line tables, flags,
// caret moves, scrolling, editing with filters and limits, undo and redo,
// the clipboard keys, and the repaired edges (characters never cut, undo
// never past its maximum, records that no longer fit, cut that keeps the
// text when the clipboard refuses it). Each control lives in the UI fixture
// with DejaVu Sans as the default font.
#include <gtest/gtest.h>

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

class TextEdit : public cTextEntryFixture {
 protected:
  // A started headless clipboard service (clipboard 0).
  cIJQClipboardService* StartClipboard() {
    clipboard = new cJQClipboardService();
    clipboard->AddRef();
    framework.RegisterService(clipboard);
    EXPECT_TRUE(clipboard->Start());
    return clipboard;
  }
  void TearDown() override {
    if (clipboard) {
      if (main) main->DestroyChildren();
      clipboard->Stop();
      framework.UnregisterService(clipboard);
      clipboard->Release();
    }
    cTextEntryFixture::TearDown();
  }
  std::string ClipboardText() {
    cJQString s;
    clipboard->GetText(s, 0);
    return std::string(s.Data(), s.Length());
  }
  cJQClipboardService* clipboard = nullptr;
};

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
  // The interface's own edit records nothing: the records now point past the text.
  edit->DeleteRange(0, 4, nullptr);
  edit->sounds.clear();
  EXPECT_FALSE(edit->Undo());
  EXPECT_EQ(edit->sounds, std::vector<uint32>({3}));
  EXPECT_EQ(edit->GetUndoCount(), 0u);
  EXPECT_EQ(edit->GetRedoCount(), 0u);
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
