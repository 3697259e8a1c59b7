// The text edit driven as a user drives it: keys, typed text and the mouse
// pushed into the headless output window and pumped through the thread's
// queue and the window manager, with calls from an owner (new texts,
// insertions and removals, selections, limits, read-only) in between. A
// plain model of the edit's state (text bytes, caret, selection anchor and
// end, the undo and redo histories, the clipboard, overwrite, the limits,
// the preferred x of Up and Down) follows every step, and the edit's whole
// state is compared with it after each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQClipboardService.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/tests/support/UITextEntryFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kEditFlags = kTextEditEditable | kTextEditAllowUndo | kTextEditClipboard | kTextEditNotifyChange |
                              kTextEditAllowInsert;
constexpr cJQRect kArea{10, 10, 190, 150};  // the owner and the main window sit at the client origin

class TextEditModel : public cTextEntryFixture {
 protected:
  void SetUp() override {
    cTextEntryFixture::SetUp();
    if (HasFatalFailure()) return;
    StartClipboard();
  }

  // A key press with modifiers held (Shift, Ctrl), and the character the
  // display types for it, if any.
  void Key(UINT vk, uint32 modifiers = 0, std::u16string typed = {}) {
    if (modifiers & kWinModShift) Push(WM_KEYDOWN, VK_SHIFT, 1);
    if (modifiers & kWinModCtrl) Push(WM_KEYDOWN, VK_CONTROL, 1);
    Push(WM_KEYDOWN, vk, 1);
    Type(typed);
    Push(WM_KEYUP, vk, 0xC0000001);
    if (modifiers & kWinModCtrl) Push(WM_KEYUP, VK_CONTROL, 0xC0000001);
    if (modifiers & kWinModShift) Push(WM_KEYUP, VK_SHIFT, 0xC0000001);
    Pump();
  }
  // A press of the left button at a point of the edit (its coordinates),
  // with Shift held or not; a release, and a move with the button down.
  void Down(sint32 x, sint32 y, bool shift = false) {
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(kArea.left + x, kArea.top + y));
    Push(WM_LBUTTONDOWN, MK_LBUTTON | (shift ? MK_SHIFT : 0), MAKELPARAM(kArea.left + x, kArea.top + y));
    Pump();
  }
  void Up(sint32 x, sint32 y) {
    Push(WM_LBUTTONUP, 0, MAKELPARAM(kArea.left + x, kArea.top + y));
    Pump();
  }
  void DragTo(sint32 x, sint32 y) {
    Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(kArea.left + x, kArea.top + y));
    Pump();
  }
};

// The model. Positions are byte offsets into UTF-8 text.
bool Trail(char c) { return (uint8(c) & 0xC0) == 0x80; }

struct sState {
  std::string text;
  uint32 caret = 0, anchor = 0, end = 0;
  bool operator==(const sState&) const = default;
};

struct sModel {
  sState s;
  std::vector<sState> undo, redo;
  bool editable = true, overwrite = false, single = false, password = false;
  sint32 maxBytes = -1, maxChars = 0;
  sint32 preferredX = -1;
  size_t changes = 0;  // change notifications due

  uint32 Len() const { return uint32(s.text.size()); }
  uint32 Start(uint32 p) const {
    p = std::min(p, Len());
    while (p > 0 && p < Len() && Trail(s.text[p])) --p;
    return p;
  }
  uint32 Next(uint32 p) const {
    if (p >= Len()) return Len();
    do ++p;
    while (p < Len() && Trail(s.text[p]));
    return p;
  }
  uint32 Prev(uint32 p) const { return p == 0 ? 0 : Start(p - 1); }
  static uint32 Chars(const std::string& t) {
    return uint32(std::count_if(t.begin(), t.end(), [](char c) { return !Trail(c); }));
  }
  bool Selected() const { return s.anchor != s.end; }
  uint32 Lo() const { return std::min(s.anchor, s.end); }
  uint32 Hi() const { return std::max(s.anchor, s.end); }
  bool Blank(uint32 p) const { return s.text[p] == ' ' || s.text[p] == '\n'; }

  // Lines break after each newline; a closing newline opens an empty last line.
  std::vector<uint32> Lines() const {
    std::vector<uint32> starts;
    if (s.text.empty()) return starts;
    if (single) return {0};
    starts.push_back(0);
    for (uint32 i = 0; i < Len(); ++i)
      if (s.text[i] == '\n') starts.push_back(i + 1);
    return starts;
  }
  uint32 LineOf(uint32 p) const {
    const std::vector<uint32> starts = Lines();
    uint32 line = 0;
    for (uint32 i = 0; i < starts.size(); ++i)
      if (starts[i] <= p && p > 0) line = i;
    return line;
  }
  uint32 LineEnd(uint32 line) const {
    const std::vector<uint32> starts = Lines();
    return line + 1 < starts.size() ? starts[line + 1] : Len();
  }

  void Record(const sState& before) {
    undo.push_back(before);
    redo.clear();
  }
  void Collapse() { s.anchor = s.end = s.caret; }

  // What an insertion keeps of the bytes: no control bytes in a single-line
  // edit, then cut to the character limit or else to the byte limit.
  std::string Admit(std::string add) const {
    if (single) add.erase(std::remove_if(add.begin(), add.end(), [](char c) { return uint8(c) < 32; }), add.end());
    size_t keep = add.size();
    if (maxChars > 0) {
      const sint64 room = sint64(maxChars) - Chars(s.text);
      size_t n = 0;
      for (sint64 i = 0; i < room && n < add.size(); ++i)
        do ++n;
        while (n < add.size() && Trail(add[n]));
      keep = room > 0 ? n : 0;
    } else if (maxBytes >= 0) {
      const sint64 room = sint64(maxBytes) - Len();
      keep = room <= 0 ? 0 : size_t(std::min<sint64>(room, sint64(add.size())));
      while (keep > 0 && keep < add.size() && Trail(add[keep])) --keep;
    }
    return add.substr(0, keep);
  }

  // Typed or pasted bytes: the selection (or, overwriting, the character at
  // the caret) goes, what the filters and limits admit comes in; one undo
  // step covers both.
  void Typed(const std::string& bytes) {
    if (!editable) return;
    preferredX = -1;
    if (single && bytes[0] == '\n') {
      Collapse();
      return;
    }
    const sState before = s;
    bool removed = false;
    if (Selected()) {
      s.text.erase(Lo(), Hi() - Lo());
      s.caret = Lo();
      removed = true;
    } else if (overwrite && s.caret < Len()) {
      s.text.erase(s.caret, Next(s.caret) - s.caret);
      removed = true;
    }
    const std::string add = Admit(bytes);
    s.text.insert(s.caret, add);
    s.caret += uint32(add.size());
    Collapse();
    if (removed || !add.empty()) Record(before);
    ++changes;
  }
  // Backspace and Delete.
  void Erase(bool back) {
    if (!editable) return;
    preferredX = -1;
    const sState before = s;
    uint32 from = s.caret, to = s.caret;
    if (Selected()) {
      from = Lo();
      to = Hi();
    } else if (back) {
      from = Prev(s.caret);
    } else {
      to = Next(s.caret);
    }
    if (from < to) {
      s.text.erase(from, to - from);
      s.caret = from;
      Record(before);
    }
    Collapse();
    ++changes;
  }
  bool History(bool isUndo) {
    std::vector<sState>& from = isUndo ? undo : redo;
    std::vector<sState>& to = isUndo ? redo : undo;
    if (!editable || from.empty()) return false;
    to.push_back(s);
    s = from.back();
    from.pop_back();
    preferredX = -1;
    ++changes;
    return true;
  }
  // The caret moved by a key: the selection's end follows, and without
  // Shift the anchor too.
  void Moved(bool shift) {
    s.end = s.caret;
    if (!shift) s.anchor = s.caret;
  }
  void WordStep(bool forward) {
    if (s.text.empty()) return;
    auto boundary = [&](uint32 p) { return p > 0 && p < Len() && Blank(p - 1) && !Blank(p); };
    uint32 p = s.caret;
    if (forward) {
      do ++p;
      while (p < Len() && !boundary(p));
      p = std::min(p, Len());
    } else if (p > 0) {
      do --p;
      while (p > 0 && !boundary(p));
    }
    s.caret = Start(p);
  }
  // A caret placed by line and column (the line starting at `start`) stays
  // off the line's own newline.
  void OffNewline(uint32 start) {
    if (s.caret > start && s.text[s.caret - 1] == '\n') --s.caret;
  }
  void SelectWord() {
    if (s.text.empty()) return;
    uint32 c = s.caret;
    if (c < Len() && Blank(c)) {
      if (c == 0 || Blank(c - 1)) return;
      --c;
    } else if (c == Len() && Blank(Len() - 1)) {
      return;
    }
    uint32 a = c, e = c;
    while (a > 0 && !Blank(a - 1)) --a;
    while (e < Len() && !Blank(e)) ++e;
    s.anchor = a;
    s.caret = s.end = e;
  }
  // The owner's insertion: the caret moves on by the characters inserted,
  // the selection's ends past the place follow their bytes; the histories
  // no longer describe the text.
  void OwnerInsert(uint32 at, const std::string& add) {
    s.text.insert(at, add);
    for (uint32 i = Chars(add); i > 0; --i) s.caret = Next(s.caret);
    for (uint32* p : {&s.anchor, &s.end})
      if (*p > at) *p += uint32(add.size());
    undo.clear();
    redo.clear();
    preferredX = -1;
  }
  // The owner's removal, rounded to whole characters; the caret goes to the
  // place, the selection's ends follow their bytes.
  uint32 OwnerRemove(uint32 at, uint32 count) {
    if (at >= Len() || count == 0) return 0;
    at = Start(at);
    uint32 to = uint32(std::min<uint64>(uint64(at) + count, Len()));
    if (Start(to) != to) to = Next(Start(to));
    const uint32 n = to - at;
    s.text.erase(at, n);
    s.caret = at;
    for (uint32* p : {&s.anchor, &s.end}) *p = *p <= at ? *p : (*p - at >= n ? *p - n : at);
    undo.clear();
    redo.clear();
    preferredX = -1;
    return n;
  }
};

}  // namespace

// Seeded sessions: every step is one user action through the display or one
// call of the owner, and the edit's text, caret, selection, history (by
// undoing and redoing against the model), clipboard and change
// notifications must be the model's afterwards.
TEST_F(TextEditModel, SessionsOfRealInputMatchTheModel) {
  const char16_t* const kTyped[] = {u"a", u"b", u"Q", u" ", u" ", u"\u00E9", u"\u20AC", u"\U0001F600", u"\u00DF"};
  const std::string kPastes[] = {"two\nlines", "\r\nlead", "tail\r", "\xF0\x9F\x98\x80\xE2\x82\xAC x",
                                 "\n", "words with spaces and more words"};
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    sModel m;
    const uint32 kind = seed % 3;  // 0 multi-line, 1 single-line, 2 password
    uint32 flags = kEditFlags;
    if (kind == 1) flags |= kTextEditSingleLine;
    if (kind == 2) flags |= kTextEditPassword;
    m.single = kind != 0;
    m.password = kind == 2;
    cJQRefPtr<cSoundEdit> edit = Edit(flags, kArea);
    ASSERT_EQ(edit->GetMaxUndo(), 0x4000u);
    Down(2, 2);
    Up(2, 2);
    ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(edit.get()));
    clipboard->SetText(cJQString(""), true, 0);
    std::string board;
    nJQTextEntry::cUTF8Scope scope(edit->GetFont());
    // What the edit measures: the text, or one star per character.
    auto width = [&](uint32 from, uint32 to) {
      if (to <= from) return 0;
      std::string shown = m.s.text.substr(from, to - from);
      if (m.password) shown.assign(sModel::Chars(shown), '*');
      return nJQTextEntry::Measure(edit->GetFont(), shown.data(), uint32(shown.size()));
    };
    const sint32 gutter = edit->GetLeftGutter();
    auto hscroll = [&] { return m.single ? width(0, uint32(edit->GetFirstVisibleByte())) : edit->GetHorizontalOffset(); };
    // The caret under a point of the edit: the line below it, the nearer
    // side of the character under it, never on the line's own newline.
    auto fromPoint = [&](sint32 x, sint32 y) {
      const std::vector<uint32> lines = m.Lines();
      if (lines.empty()) return 0u;
      const uint32 line =
          std::min<uint32>(edit->GetTopLine() + uint32(y) / uint32(edit->GetLineHeight()), uint32(lines.size()) - 1);
      const uint32 start = lines[line], end = m.LineEnd(line);
      const sint32 target = x + hscroll() - gutter;
      uint32 p = start, caret = end;
      sint32 previous = 0;
      while (p < end) {
        const uint32 next = m.Next(p);
        const sint32 w = width(start, next);
        if (w > target) {
          caret = target - previous - 1 < w - target ? p : next;
          break;
        }
        previous = w;
        p = next;
      }
      if (caret > start && m.s.text[caret - 1] == '\n') --caret;
      return caret;
    };

    for (int step = 0; step < 300; ++step) {
      owner->got.clear();
      m.changes = 0;
      const sint32 op = pick(0, 27);
      const uint32 mods = (pick(0, 2) == 0 ? kWinModShift : 0u) | (pick(0, 3) == 0 ? kWinModCtrl : 0u);
      const bool shift = (mods & kWinModShift) != 0, ctrl = (mods & kWinModCtrl) != 0;
      std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
      const std::vector<uint32> lines = m.Lines();
      const uint32 line = m.LineOf(m.s.caret);
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {  // typed text, one to four UTF-8 bytes a character
          const std::u16string c = kTyped[pick(0, 8)];
          const std::string bytes = c == u"\U0001F600" ? "\xF0\x9F\x98\x80"
                  : c == u"\u20AC"   ? "\xE2\x82\xAC"
                  : c == u"\u00E9"   ? "\xC3\xA9"
                  : c == u"\u00DF"   ? "\xC3\x9F"
                                     : std::string(1, char(c[0]));
          what += " type " + bytes;
          m.Typed(bytes);
          Type(c);
          Pump();
          break;
        }
        case 5:  // Enter types a newline
          what += " enter";
          m.Typed("\n");
          Key(VK_RETURN, 0, u"\r");
          break;
        case 6:
        case 7:  // Backspace (and Ctrl+Backspace, whose character is DEL), Delete
          m.Erase(op == 6);
          if (op == 6)
            Key(VK_BACK, mods & kWinModCtrl, ctrl ? u"\x7F" : u"\b");
          else
            Key(VK_DELETE, 0);
          break;
        case 8:
        case 9: {  // Left, Right
          const bool left = op == 8;
          if (left ? (m.s.caret > 0 || m.Selected()) : (m.s.caret < m.Len() || m.Selected())) {
            if (left && m.s.caret > 0) {
              if (ctrl)
                m.WordStep(false);
              else
                m.s.caret = m.Prev(m.s.caret);
            } else if (!left && m.s.caret < m.Len()) {
              if (ctrl)
                m.WordStep(true);
              else
                m.s.caret = m.Next(m.s.caret);
            }
            m.preferredX = -1;
            m.Moved(shift);
          }
          Key(left ? VK_LEFT : VK_RIGHT, mods);
          break;
        }
        case 10:
        case 11: {  // Home, End (with Ctrl the text's)
          const bool end = op == 11;
          const uint32 start = lines.empty() ? 0 : lines[line];
          const uint32 column = m.s.caret - start, length = lines.empty() ? 0 : m.LineEnd(line) - start;
          m.preferredX = -1;
          if (!((end ? column == length : column == 0) && !m.Selected())) {
            if (ctrl) {
              m.s.caret = end ? m.Len() : 0;
            } else {
              m.s.caret = end ? start + length : start;
              if (end && !lines.empty()) m.OffNewline(start);
            }
            m.Moved(shift);
          }
          Key(end ? VK_END : VK_HOME, mods);
          break;
        }
        case 12:
        case 13:
        case 14: {  // Up, Down, and (editable) Page Up, Page Down, at the preferred x
          const bool page = op == 14;
          const bool up = op == 12 || (page && pick(0, 1) == 0);
          what += up ? " up" : " down";
          const sint32 before = hscroll();
          if (!m.single && (!page || m.editable)) {
            const bool edge = up ? line == 0 : line + 1 >= lines.size();
            if (!edge) {
              if (m.preferredX == -1) m.preferredX = gutter + width(lines[line], m.s.caret) - before;
              const sint32 by = page ? std::max(1, edit->GetVisibleLines()) : 1;
              const uint32 to = uint32(std::clamp<sint64>(sint64(line) + (up ? -by : by), 0, sint64(lines.size()) - 1));
              const uint32 start = lines[to], lineEnd = m.LineEnd(to);
              const sint32 target = m.preferredX + before - gutter;
              uint32 caret = start;
              if (target > 0) {
                caret = lineEnd;
                for (uint32 p = start; p < lineEnd; p = m.Next(p))
                  if (width(start, m.Next(p)) >= target) {
                    caret = m.Next(p);
                    break;
                  }
              }
              m.s.caret = caret;
              m.OffNewline(start);
            }
            m.Moved(shift);
          }
          Key(page ? (up ? VK_PRIOR : VK_NEXT) : (up ? VK_UP : VK_DOWN), mods & kWinModShift);
          break;
        }
        case 15:  // Escape ends a selection
          if (m.Selected()) m.Collapse();
          Key(VK_ESCAPE, 0, u"\x1B");
          break;
        case 16:  // Insert switches overwriting
          if (m.editable) m.overwrite = !m.overwrite;
          Key(VK_INSERT, 0);
          break;
        case 17: {  // Ctrl+C, Ctrl+X
          const bool cut = pick(0, 1) == 1;
          what += cut ? " cut" : " copy";
          if (!m.password) {
            if (m.Selected()) board = m.s.text.substr(m.Lo(), m.Hi() - m.Lo());
            if (cut) m.Erase(false);
          }
          Key(cut ? 'X' : 'C', kWinModCtrl);
          break;
        }
        case 18: {  // Ctrl+V of what the clipboard holds (now and then text another program put there)
          if (pick(0, 2) == 0) {
            board = kPastes[pick(0, 5)];
            clipboard->SetText(cJQString(board.c_str()), true, 0);
          }
          what += " paste " + board;
          if (m.editable && !board.empty()) {
            std::string bytes;
            for (size_t i = 0; i < board.size(); ++i) {
              if (m.single || board[i] != '\r') {
                bytes.push_back(board[i]);
              } else {
                bytes.push_back('\n');
                if (i + 1 < board.size() && board[i + 1] == '\n') ++i;
              }
            }
            m.Typed(bytes);
          }
          Key('V', kWinModCtrl);
          break;
        }
        case 19:
        case 20: {  // Ctrl+Z, Ctrl+Y
          const bool isUndo = op == 19;
          what += isUndo ? " undo" : " redo";
          m.History(isUndo);
          Key(isUndo ? 'Z' : 'Y', kWinModCtrl);
          break;
        }
        case 21:  // Ctrl+A is no key of the edit
          Key('A', kWinModCtrl);
          break;
        case 22:
        case 23: {  // a click (Shift extends), or a drag
          gTextEntryClock += 1000;
          const sint32 x = pick(0, kArea.right - kArea.left - 1), y = pick(0, kArea.bottom - kArea.top - 1);
          what += " click " + std::to_string(x) + "," + std::to_string(y);
          const bool extend = shift && op == 22;
          m.s.caret = fromPoint(x, y);
          m.s.end = m.s.caret;
          if (!extend) m.s.anchor = m.s.caret;
          m.preferredX = -1;
          Down(x, y, extend);
          if (op == 23) {
            const sint32 x2 = pick(0, kArea.right - kArea.left - 1), y2 = pick(0, kArea.bottom - kArea.top - 1);
            what += " to " + std::to_string(x2) + "," + std::to_string(y2);
            m.s.caret = m.s.end = fromPoint(x2, y2);
            DragTo(x2, y2);
            Up(x2, y2);
          } else {
            Up(x, y);
          }
          break;
        }
        case 24: {  // a double click selects the word under it
          gTextEntryClock += 1000;
          const sint32 x = pick(0, kArea.right - kArea.left - 1), y = pick(0, kArea.bottom - kArea.top - 1);
          what += " double " + std::to_string(x) + "," + std::to_string(y);
          m.s.caret = fromPoint(x, y);
          m.Collapse();
          m.preferredX = -1;
          Down(x, y);
          Up(x, y);
          gTextEntryClock += 100;
          m.s.caret = fromPoint(x, y);  // (the first click may have scrolled nothing: the same place)
          m.Collapse();
          m.SelectWord();
          Down(x, y);
          Up(x, y);
          break;
        }
        case 25: {  // now and then the owner: a new text, or an insertion or removal of its own
          if (pick(0, 2) != 0) break;
          const sint32 k = pick(0, 3);
          if (k == 0) {
            std::string text;
            for (sint32 i = pick(0, 40); i > 0; --i) {
              const sint32 c = pick(0, 9);
              text += c < 5 ? std::string(1, char('a' + c)) : c == 5 ? " " : c == 6 ? "\n" : c == 7 ? "\xC3\xA9"
                                                                                                     : "\xE2\x82\xAC";
            }
            const bool notify = pick(0, 1) == 1;
            what += " set " + text;
            edit->SetText(text.data(), uint32(text.size()), notify);
            // Filtered and cut as an insertion into an empty text.
            m.s = sState{};
            m.s = sState{m.Admit(text)};
            m.undo.clear();
            m.redo.clear();
            m.preferredX = -1;
            m.changes += notify;
          } else if (k == 1) {
            const uint32 at = m.Start(uint32(pick(0, sint32(m.Len()))));
            const std::string add = pick(0, 1) ? "\xC3\xA9" : pick(0, 1) ? "zz" : "\xF0\x9F\x98\x80";
            what += " insert at " + std::to_string(at);
            const std::string kept = m.Admit(add);
            EXPECT_EQ(edit->InsertText(add.data(), uint32(add.size()), at), kept.size()) << what;
            if (!kept.empty()) m.OwnerInsert(at, kept);
          } else {
            const uint32 at = uint32(pick(0, sint32(m.Len()))), count = uint32(pick(0, 4));
            what += " remove " + std::to_string(at) + "+" + std::to_string(count);
            const uint32 n = m.OwnerRemove(at, count);
            EXPECT_EQ(edit->DeleteRange(at, count, nullptr), n) << what;
          }
          break;
        }
        case 26: {  // the owner selects, or places the caret
          const uint32 a = uint32(pick(0, sint32(m.Len()) + 2)), b = uint32(pick(0, sint32(m.Len()) + 2));
          if (pick(0, 1)) {
            edit->SetSelection(a, b);
            m.s.anchor = m.Start(a);
            m.s.end = m.s.caret = m.Start(b);
          } else {
            edit->SetCaretPos(b);
            m.s.caret = m.Start(b);
          }
          m.preferredX = -1;
          break;
        }
        default: {  // the owner sets limits, or makes the edit read-only and back
          const sint32 k = pick(0, 2);
          if (k == 0) {
            m.maxBytes = pick(0, 1) ? -1 : sint32(m.Len()) + pick(0, 5);
            edit->SetMaxText(m.maxBytes);
          } else if (k == 1) {
            m.maxChars = pick(0, 1) ? 0 : sint32(sModel::Chars(m.s.text)) + pick(0, 4);
            edit->SetMaxGlyphs(m.maxChars);
          } else {
            m.editable = !m.editable;
            m.editable ? edit->AddFlags(kTextEditEditable) : edit->RemoveFlags(kTextEditEditable);
            ASSERT_EQ(edit->IsInsertMode(), !m.overwrite) << what;
          }
          what += " limits " + std::to_string(m.maxBytes) + " " + std::to_string(m.maxChars);
          break;
        }
      }
      ASSERT_FALSE(HasFatalFailure()) << what;
      ASSERT_EQ(edit->Text(), m.s.text) << what;
      uint32 anchor = 0, end = 0;
      edit->GetSelection(&anchor, &end);
      ASSERT_EQ(edit->GetCaretPos(), m.s.caret) << what;
      ASSERT_EQ(anchor, m.s.anchor) << what;
      ASSERT_EQ(end, m.s.end) << what;
      ASSERT_EQ(edit->GetUndoCount(), m.undo.size()) << what;
      ASSERT_EQ(edit->GetRedoCount(), m.redo.size()) << what;
      ASSERT_EQ(ClipboardText(), board) << what;
      ASSERT_EQ(Count(kMsgTextEditChanged), m.changes) << what;
      ASSERT_EQ(edit->IsInsertMode(), !m.overwrite) << what;
      ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(edit.get())) << what;
      uint32 caretLine = 0, caretColumn = 0;
      edit->GetCaretLineCol(&caretLine, &caretColumn);
      const std::vector<uint32> now = m.Lines();
      ASSERT_EQ(edit->GetLineStarts(), now) << what;
      ASSERT_EQ(caretLine, m.LineOf(m.s.caret)) << what;
      ASSERT_EQ(caretColumn, m.s.caret - (now.empty() ? 0 : now[caretLine])) << what;
    }
    // The history holds the model's states: undone to the oldest one, redone to the newest.
    if (m.editable) {
      while (!m.undo.empty()) {
        m.History(true);
        Key('Z', kWinModCtrl);
        ASSERT_EQ(edit->Text(), m.s.text);
        ASSERT_EQ(edit->GetCaretPos(), m.s.caret);
      }
      while (!m.redo.empty()) {
        m.History(false);
        Key('Y', kWinModCtrl);
        ASSERT_EQ(edit->Text(), m.s.text);
        ASSERT_EQ(edit->GetCaretPos(), m.s.caret);
      }
    }
    mgr->SetFocus(nullptr);
    owner->RemoveChild(edit);
  }
}

// The owner's insertion before a selection: the selection keeps its bytes
// (offsets kept as they were would point inside the inserted character, and
// a copy would put half of it on the clipboard).
TEST_F(TextEditModel, OwnerInsertionKeepsTheSelectionOnItsBytes) {
  cJQRefPtr<cSoundEdit> edit = Edit(kEditFlags, kArea);
  edit->SetText("ab", 0, false);
  Down(2, 2);
  Up(2, 2);
  Key(VK_HOME);
  Key(VK_RIGHT);
  Key(VK_RIGHT, kWinModShift);  // "b" selected
  edit->InsertText("\xC3\xA9", 2, 0);
  ASSERT_EQ(edit->Text(), "\xC3\xA9" "ab");
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 3u);
  EXPECT_EQ(end, 4u);
  Key('C', kWinModCtrl);
  EXPECT_EQ(ClipboardText(), "b");
  // Typing replaces the selected bytes, whole characters.
  Type(u"x");
  Pump();
  EXPECT_EQ(edit->Text(), "\xC3\xA9" "ax");
}

// The owner's insertions and removals change the text under the undo
// records: undoing afterwards would take out or put back other bytes, so the
// histories go, as they do for a new text.
TEST_F(TextEditModel, OwnerEditsEmptyTheHistories) {
  struct sCase {
    const char* what;
    std::function<void(cSoundEdit*)> owner;
    const char* afterOwner;
  };
  const sCase cases[] = {
      {"insert", [](cSoundEdit* e) { e->InsertText("XY", 2, 0); }, "XYab"},
      {"remove", [](cSoundEdit* e) { e->DeleteRange(0, 1, nullptr); }, "b"},
      {"remove a character", [](cSoundEdit* e) { e->DeleteChar(0, false, nullptr); }, "b"},
      {"insert at a line and column", [](cSoundEdit* e) { e->InsertTextAtLineCol("Z", 1, 0, 1); }, "aZb"},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cSoundEdit> edit = Edit(kEditFlags, kArea);
    edit->SetSound(3, 7);
    Down(2, 2);
    Up(2, 2);
    Type(u"ab");
    Pump();
    ASSERT_EQ(edit->Text(), "ab");
    ASSERT_EQ(edit->GetUndoCount(), 2u);
    Key('Z', kWinModCtrl);  // "b" undone: one step on the redo list
    Key('Y', kWinModCtrl);
    Key('Z', kWinModCtrl);
    Key('Y', kWinModCtrl);
    c.owner(edit.get());
    ASSERT_EQ(edit->Text(), c.afterOwner);
    EXPECT_EQ(edit->GetUndoCount(), 0u);
    EXPECT_EQ(edit->GetRedoCount(), 0u);
    edit->sounds.clear();
    Key('Z', kWinModCtrl);
    Key('Y', kWinModCtrl);
    EXPECT_EQ(edit->Text(), c.afterOwner);
    EXPECT_EQ(edit->sounds, std::vector<uint32>({3, 3}));
    // The user's next edits are recorded afresh.
    Type(u"q");
    Pump();
    Key('Z', kWinModCtrl);
    EXPECT_EQ(edit->Text(), c.afterOwner);
    mgr->SetFocus(nullptr);
    owner->RemoveChild(edit);
  }
}

// Up and Down keep the x where the run of such moves began; any other caret
// change starts a new run. Undo puts the caret back where it was before the
// edit, and the next Down goes below that place, not below where the caret
// stood when the last run began.
TEST_F(TextEditModel, UndoEndsARunOfUpAndDownMoves) {
  cJQRefPtr<cSoundEdit> edit = Edit(kEditFlags, kArea);
  const std::string below = "mmmmmmmmmmmmmmmm";
  edit->SetText(("ab\n" + below).c_str(), 0, false);
  Down(2, 2);
  Up(2, 2);
  Key(VK_END);
  Type(u"cdefgh");
  Pump();
  Key(VK_DOWN);  // under "abcdefgh"'s end
  uint32 line = 0, column = 0;
  edit->GetCaretLineCol(&line, &column);
  ASSERT_EQ(line, 1u);
  ASSERT_GT(column, 3u);
  for (int i = 0; i < 6; ++i) Key('Z', kWinModCtrl);
  ASSERT_EQ(edit->Text(), "ab\n" + below);
  ASSERT_EQ(edit->GetCaretPos(), 2u);
  // The column under the end of "ab": the first character end at or past its x.
  nJQTextEntry::cUTF8Scope scope(edit->GetFont());
  const sint32 x = nJQTextEntry::Measure(edit->GetFont(), "ab", 2);
  uint32 want = 1;
  while (nJQTextEntry::Measure(edit->GetFont(), below.data(), want) < x) ++want;
  ASSERT_LT(want, 4u);
  Key(VK_DOWN);
  edit->GetCaretLineCol(&line, &column);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(column, want);
}

// The same when the owner places the caret between two runs, by each of the
// interface's caret operations or by an edit of its own that moves the
// caret: the next Down goes below the new place.
TEST_F(TextEditModel, TheOwnersCaretPlacementEndsARunOfUpAndDownMoves) {
  const std::string above = "ab cdefgh", below = "mmmmmmmmmmmmmmmmmmmm";
  struct sCase {
    const char* what;
    std::function<void(cSoundEdit*)> place;
    uint32 at;  // where the owner's call leaves the caret on the first line
  };
  const sCase cases[] = {
      {"SetCaretPos", [](cSoundEdit* e) { e->SetCaretPos(1); }, 1},
      {"SetSelection", [](cSoundEdit* e) { e->SetSelection(1, 1); }, 1},
      {"SetCaretLineCol", [](cSoundEdit* e) { e->SetCaretLineCol(0, 1); }, 1},
      {"MoveCaret", [](cSoundEdit* e) { e->MoveCaret(-8); }, 1},
      {"MoveCaretWords", [](cSoundEdit* e) { e->MoveCaretWords(-1); }, 3},
      {"DeleteRange", [](cSoundEdit* e) { e->DeleteRange(2, 1, nullptr); }, 2},
      {"DeleteChar", [](cSoundEdit* e) { e->DeleteChar(2, false, nullptr); }, 2},
      {"SetText", [](cSoundEdit* e) { e->SetText(e->Text().c_str(), 0, false); }, 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cSoundEdit> edit = Edit(kEditFlags, kArea);
    edit->SetText((above + "\n" + below).c_str(), 0, false);
    Down(2, 2);
    Up(2, 2);
    Key(VK_END);
    Key(VK_DOWN);  // a run begun at the end of the first line
    Key(VK_UP);
    ASSERT_EQ(edit->GetCaretPos(), uint32(above.size()));
    c.place(edit.get());
    ASSERT_EQ(edit->GetCaretPos(), c.at);
    Key(VK_DOWN);
    nJQTextEntry::cUTF8Scope scope(edit->GetFont());
    const sint32 x = nJQTextEntry::Measure(edit->GetFont(), edit->Text().data(), c.at);
    uint32 want = 0;
    while (nJQTextEntry::Measure(edit->GetFont(), below.data(), want) < x) ++want;
    ASSERT_LT(want, 4u);
    uint32 line = 0, column = 0;
    edit->GetCaretLineCol(&line, &column);
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(column, want);
    mgr->SetFocus(nullptr);
    owner->RemoveChild(edit);
  }
}
