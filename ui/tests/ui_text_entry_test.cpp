// The text edit and the single-line input as models: line tables, flags,
// caret moves, scrolling, editing with filters and limits, undo and redo,
// the clipboard keys, and the repaired edges (characters never cut, undo
// never past its maximum, records that no longer fit, cut that keeps the
// text when the clipboard refuses it). Each control lives in the UI fixture
// with DejaVu Sans as the default font.
#include <gtest/gtest.h>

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
