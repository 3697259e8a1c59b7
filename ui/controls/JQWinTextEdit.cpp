/*
 * Edits UTF-8 text in a window: it keeps the bytes in msText, breaks them into lines and draws the
 * visible part with caret and selection. Keys, typed bytes and pastes go through InsertTyped or
 * the removal methods to InsertBytes and RemoveBytes, which change the text, let Layout bring
 * mLineStarts up to date, derive the caret's line and column again and scroll. Positions are byte
 * offsets at character starts, shared by caret, selection, line table and undo records. Layout
 * must therefore follow a text change before a line or column is read. Metrics recomputes sizes,
 * lines and scroll bars once the window is created and whenever its size, font or flags change.
 */
#include "ui/controls/JQWinTextEdit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQLineBreak.h"
#include "framework/core/JQText.h"
#include "framework/util/JQClipboardService.h"
#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

using namespace nJQTextEntry;

namespace {

// Each tick during a drag scrolls by one step at most, so a mouse held outside the window moves
// the text about ten lines a second.
constexpr uint32 kScrollTimerMs = 100;
constexpr sint32 kDefaultBarThickness = 16;

// A tab does not count as blank, so "a\tb" is one word to the word moves. Testing single bytes
// works in UTF-8 because a byte below 0x80 is never part of a longer character.
bool IsBlankByte(char c) { return c == ' ' || c == '\n'; }

}  // namespace

cJQWinTextEdit::cJQWinTextEdit(uint32 flags) { Init(flags); }

cJQWinTextEdit::~cJQWinTextEdit() {
  // Both timers carry a raw pointer to this object, so they are stopped and their callbacks
  // cleared before anything is released. The releases below find null pointers if Destroy has
  // already run.
  mCaretTimer.Stop();
  mCaretTimer.SetCallback(nullptr, 0);
  mScrollTimer.Stop();
  mScrollTimer.SetCallback(nullptr, 0);
  for (int i = 0; i < 2; ++i) {
    if (mpOwnBar[i]) mpOwnBar[i]->Release();
    if (mpBarImage[i]) mpBarImage[i]->Release();
    if (mpAttachedBar[i]) mpAttachedBar[i]->Release();
    if (mpSuppliedBar[i]) mpSuppliedBar[i]->Release();
  }
  if (mpBackground) mpBackground->Release();
  if (mpFont) mpFont->Release();
  if (mpClipboard) mpClipboard->Release();
}

// Runs from the constructor, before the window is created, so SetFlags at the end only settles the
// flag combination and stores it; measuring waits for Create.
void cJQWinTextEdit::Init(uint32 flags) {
  SetFillColor(255, 255, 255);
  for (uint32 i = 0; i < 6; ++i) ResetColor(i);
  // Must follow the loop, which would otherwise overwrite these three with the values ResetColor
  // gives.
  mColors[kTextEditColorCaret] = mColors[kTextEditColorHighlight] = mColors[kTextEditColorOutline] = 0xFF000000u;
  mCaretTimer.SetCallback(&cJQWinTextEdit::BlinkTick, reinterpret_cast<uintptr_t>(this));
  mScrollTimer.SetCallback(&cJQWinTextEdit::ScrollTick, reinterpret_cast<uintptr_t>(this));
  SetFlags(flags);
}

// A successful query adds a reference that the caller has to release. Interfaces other than the
// text edit's own are left to the base window.
bool cJQWinTextEdit::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinTextEdit) {
    *out = static_cast<cIJQWinTextEdit*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// -- Sounds and notifications.

bool cJQWinTextEdit::SetSound(uint32 index, uint32 id) {
  // Index 0 sounds for refused input, 1 when nothing could be inserted or deleted or a new text
  // was cut to the limit, 2 when the caret cannot move further, 3 when undo or redo fails. An id
  // of 0 keeps that event silent.
  if (index > 3) return false;
  mSounds[index] = id;
  return true;
}

void cJQWinTextEdit::PlaySound(uint32 index) {
  if (index <= 3 && mSounds[index] != 0) PlayEntrySound(mSounds[index]);
}

// The first parameter is this object cast to cIJQWinTextEdit, so the owner can cast it back to
// that interface. The cast comes before the conversion to a number because a base's address can
// differ from the object's.
void cJQWinTextEdit::Notify(uint32 type, JQValueWord p2, JQValueWord p3) {
  SendMessageTo(GetOwner(), type, reinterpret_cast<JQValueWord>(static_cast<cIJQWinTextEdit*>(this)), p2, p3);
}

// Called after typing, the deleting keys, undo and redo. The owner's InsertText and DeleteRange do
// not come through here, and SetText has its own notify argument that ignores this flag.
void cJQWinTextEdit::NotifyChanged() {
  if (mnFlags & kTextEditNotifyChange) Notify(kMsgTextEditChanged, 0, 0);
}

// -- Flags.

void cJQWinTextEdit::SetFlags(uint32 flags) {
  // The three rules are applied from the strongest down: password forces single line, single line
  // excludes wrapping and horizontal scrolling, wrapping excludes horizontal scrolling. Password
  // with wrapping thus ends as a plain single-line password edit.
  if (flags & kTextEditPassword) flags = (flags & ~uint32(kTextEditWrapped | kTextEditHScroll)) | kTextEditSingleLine;
  if (flags & kTextEditSingleLine) flags &= ~uint32(kTextEditWrapped | kTextEditHScroll);
  if (flags & kTextEditWrapped) flags &= ~uint32(kTextEditHScroll);
  const uint32 old = mnFlags;
  mnFlags = flags;
  // Before creation there is no layout to refresh; Create measures with whatever flags are stored
  // by then.
  if (!IsCreated()) return;
  const uint32 changed = old ^ flags;
  if (changed & (kTextEditCaretVisible | kTextEditEditable)) UpdateBlink();
  // The line breaking depends on wrapping and single-line mode too.
  if (changed & (kTextEditEditable | kTextEditWrapped | kTextEditVScroll | kTextEditSingleLine | kTextEditHScroll)) {
    Metrics();
    Invalidate();
    ApplyCursorForFlags();
  }
}

void cJQWinTextEdit::AddFlags(uint32 bits) {
  if (mnFlags & bits) return;
  SetFlags(mnFlags | bits);
}

void cJQWinTextEdit::RemoveFlags(uint32 bits) {
  if (mnFlags & bits) SetFlags(mnFlags & ~bits);
}

// Writes the bit directly instead of calling SetFlags, since it affects neither layout nor
// blinking; InsertTyped reads it when the next text arrives.
void cJQWinTextEdit::SetInsertMode(bool insert) {
  if (insert)
    mnFlags &= ~uint32(kTextEditOverwrite);
  else
    mnFlags |= kTextEditOverwrite;
}

void cJQWinTextEdit::ApplyCursorForFlags() {
  cIJQCursorManager* cursors = GetCursorManager();
  // A read-only edit, or a missing cursor manager, gives null, which takes the text cursor away
  // again.
  SetCursor((mnFlags & kTextEditEditable) && cursors ? cursors->Find(kJQWinTextCursor) : nullptr, false);
}

// -- Colours and look.

bool cJQWinTextEdit::SetColor(uint32 index, uint32 argb) {
  if (index >= kTextEditColorCount) return false;
  mColors[index] = argb;
  Invalidate();
  return true;
}

bool cJQWinTextEdit::GetColor(uint32 index, uint32* out) {
  if (index >= kTextEditColorCount) return false;
  if (out) *out = mColors[index];
  return true;
}

// Colours are stored in one form and converted at the edge: a native value is unmapped on the way
// in and mapped again by GetColorNative and Draw.
bool cJQWinTextEdit::SetColorNative(uint32 index, uint32 native) {
  if (index >= kTextEditColorCount) return false;
  return SetColor(index, UnmapColor(native));
}

bool cJQWinTextEdit::GetColorNative(uint32 index, uint32* out) {
  if (index >= kTextEditColorCount) return false;
  if (out) *out = MapColor(mColors[index]);
  return true;
}

bool cJQWinTextEdit::ResetColor(uint32 index) {
  if (index >= kTextEditColorCount) return false;
  // Draw uses entries 0 and 1 for plain text and entries 4 and 5 for selected text, so these
  // defaults give dark text that turns light inside the selection.
  mColors[index] = index == 0 || index == 2 ? 0xFF000000u : index == 4 ? 0xFFFFFFFFu : 0x40000000u;
  Invalidate();
  return true;
}

// The fill colour shows only when the edit is opaque, so a transparent one needs no repaint here.
bool cJQWinTextEdit::SetFillColorValue(uint32 rgb) {
  const bool done = cJQWin::SetFillColorValue(rgb);
  if (mnFlags & kTextEditOpaque) Invalidate();
  return done;
}

void cJQWinTextEdit::SetFillColorNative(uint32 pixel) {
  cJQWin::SetFillColorNative(pixel);
  if (mnFlags & kTextEditOpaque) Invalidate();
}

// The image is handed out without an added reference. A caller that keeps it past the next
// SetBackgroundImage or Destroy must take one itself.
void cJQWinTextEdit::GetBackgroundImage(cIJQDrawSurface** image, bool* nineGrid) {
  if (image) *image = mpBackground;
  if (nineGrid) *nineGrid = mbNineGrid;
}

void cJQWinTextEdit::SetBackgroundImage(cIJQDrawSurface* image, bool nineGrid) {
  if (image == mpBackground && nineGrid == mbNineGrid) return;
  // The new image is referenced before the old one is released: when only nineGrid changes both
  // are the same object, and releasing first could destroy it.
  if (image) image->AddRef();
  if (mpBackground) mpBackground->Release();
  mpBackground = image;
  mbNineGrid = nineGrid;
  Invalidate();
}

// The colour is stored even when the outline is switched off, so GetOutline still reports it.
void cJQWinTextEdit::SetOutline(bool on, uint32 native) {
  if (on)
    mnFlags |= kTextEditOutline;
  else
    mnFlags &= ~uint32(kTextEditOutline);
  mColors[kTextEditColorOutline] = UnmapColor(native);
  Invalidate();
}

void cJQWinTextEdit::GetOutline(bool* on, uint32* native) {
  if (on) *on = (mnFlags & kTextEditOutline) != 0;
  if (native) *native = MapColor(mColors[kTextEditColorOutline]);
}

void cJQWinTextEdit::SetFont(cIJQFont* font) {
  // Referencing first keeps the font alive when the same one is set again. Line height and line
  // breaks depend on the font, hence the full measuring afterwards.
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  if (IsCreated()) {
    Metrics();
    Invalidate();
  }
}

void cJQWinTextEdit::SetFontID(uint32 id) {
  // The id is remembered before creation and looked up by Create. Afterwards it takes effect at
  // once, with 0 standing for the default font; if no font is found the current one stays.
  mnFontID = id;
  if (!IsCreated()) return;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQFont* font = controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr;
  if (font) SetFont(font);
}

bool cJQWinTextEdit::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  return mnFontID != 0;
}

void cJQWinTextEdit::SetLeftGutter(sint32 pixels) {
  // The left gutter counts twice in the text width, so changing it can move line breaks and needs
  // a new layout.
  if (pixels == mnLeftGutter) return;
  mnLeftGutter = pixels;
  if (IsCreated()) {
    Metrics();
    Invalidate();
  }
}

void cJQWinTextEdit::SetTopGutter(sint32 pixels) {
  if (pixels == mnTopGutter) return;
  mnTopGutter = pixels;
  if (IsCreated()) Invalidate();
}

void cJQWinTextEdit::GetTextRect(cJQRect* out) {
  if (out) *out = {mnLeftGutter, mnTopGutter, mnLeftGutter + mnTextWidth, mnTopGutter + mnTextHeight};
}

void cJQWinTextEdit::FitHeightToLines() {
  const sint32 lh = std::max(1, mnLineHeight);
  // Rounds the height down to whole lines, with at least one. With a top gutter of 3, a line
  // height of 20 and a height of 110, (110 - 6) / 20 gives 5 lines and the new height is 6 + 100 =
  // 106.
  const sint32 n = std::max(1, (GetHeight() - 2 * mnTopGutter) / lh);
  cJQWin::SetArea(GetLeft(), GetTop(), GetRight(), GetTop() + 2 * mnTopGutter + n * lh);
  if (IsCreated()) Metrics();
  PlaceBars();
  UpdateBars(true);
  Invalidate();
}

void cJQWinTextEdit::SetCaretPeriod(uint32 milliseconds) {
  // The period covers one showing and one hiding, so StartBlink uses half of it: the lower bound
  // of 250 gives a tick each 125 ms. Taking the caret flag out and putting it back below restarts
  // a running timer with the new value.
  mnCaretPeriod = std::clamp<uint32>(milliseconds, 250, 10000);
  if (IsCreated() && (mnFlags & kTextEditCaretVisible)) {
    RemoveFlags(kTextEditCaretVisible);
    AddFlags(kTextEditCaretVisible);
  }
}

// -- Measuring.

const std::string& cJQWinTextEdit::PasswordText() {
  // The cached string has one byte per character of the text, so replacing one letter by another
  // leaves it valid; it is rebuilt when the count differs.
  const uint32 count = CountChars(msText.Data(), msText.Length());
  if (mPasswordText.size() != count) mPasswordText.assign(count, char(mnPasswordChar));
  return mPasswordText;
}

// Gives the pixel width of the bytes from one offset up to another. An end past the text is cut,
// and a missing font or an empty or reversed range gives 0, so callers need not check these.
sint32 cJQWinTextEdit::Width(uint32 from, uint32 to) {
  const uint32 length = msText.Length();
  to = std::min(to, length);
  if (!mpFont || to <= from) return 0;
  cUTF8Scope scope(mpFont);
  if (mnFlags & kTextEditPassword) {
    // One password character per character of the text.
    const uint32 n = CountChars(msText.Data() + from, to - from);
    // For the text "aéb", four bytes but three characters, the full width is that of three
    // password characters. Measuring the real bytes would put the caret beside the drawn text.
    const std::string& stars = PasswordText();
    return Measure(mpFont, stars.data(), std::min<uint32>(n, uint32(stars.size())));
  }
  return Measure(mpFont, msText.Data() + from, to - from);
}

// Horizontal scrolling has two states: a single-line edit keeps the byte offset of its first shown
// character and converts it to pixels here, other modes keep pixels in mnHOffset. Code that turns
// x into text or back must go through this method.
sint32 cJQWinTextEdit::HScroll() {
  if (mnFlags & kTextEditSingleLine) return Width(0, uint32(mnFirstVisible));
  return mnHOffset;
}

// -- Layout.

uint32 cJQWinTextEdit::NextLineLength(uint32 start) {
  // Returns how many bytes the line beginning at start takes, its newline included. Layout calls
  // it with a font present and start inside the text.
  const char* s = msText.Data();
  const uint32 rest = msText.Length() - start;
  // With no width to break at, or in single-line mode, everything that remains is one line.
  if (mnTextWidth == 0 || (mnFlags & kTextEditSingleLine)) return rest;
  if (mnFlags & kTextEditWrapped) {
    sint32 n = mpFont->FitText(s + start, sint32(rest), mnTextWidth, nullptr, 2);
    // When nothing is reported to fit, the rest becomes one line, which ends the layout loop
    // instead of repeating at the same place.
    if (n <= 0) return rest;
    uint32 end = std::min(rest, uint32(n)) + start;
    // A break that falls inside a multi-byte character is moved forward to the character's end, so
    // that line starts remain character starts.
    if (CharStart(s, msText.Length(), end) != end) end = NextChar(s, msText.Length(), CharStart(s, msText.Length(), end));
    return end - start;
  }
  // Without wrapping a line runs through its newline: "ab\ncd" gives 3 bytes from offset 0 and
  // then 2 from offset 3.
  const void* newline = std::memchr(s + start, '\n', rest);
  return newline ? uint32(static_cast<const char*>(newline) - (s + start)) + 1 : rest;
}

// Rebuilds mLineStarts, the sorted byte offsets at which lines begin, from fromLine on. The table
// is empty exactly when a text laid out with a font is empty, and otherwise begins with 0. With an
// edit given, the text must already be changed while the table still describes the old one; the
// work then stops as soon as old and new breaks meet again, so typing in a long text need not
// measure all of it.
void cJQWinTextEdit::Layout(uint32 fromLine, const sEdit* edit) {
  if (!mpFont) return;
  const uint32 length = msText.Length();
  if (fromLine > mLineStarts.size() + 1) fromLine = 0;
  if (length == 0) {
    mLineStarts.clear();
    mnCaretLine = mnCaretCol = mnCaretPos = 0;
    return;
  }
  // The text was empty before, so there are no old breaks to meet and the edit is of no use.
  if (mLineStarts.empty()) {
    mLineStarts.push_back(0);
    fromLine = 0;
    edit = nullptr;
  }
  fromLine = std::min<uint32>(fromLine, uint32(mLineStarts.size()) - 1);
  const char* s = msText.Data();
  cUTF8Scope scope(mpFont);
  std::vector<uint32> fresh;
  size_t resume = mLineStarts.size();  // old entries from here on are kept (shifted)
  bool converged = false;
  const sint64 delta = edit ? sint64(edit->inserted) - sint64(edit->removed) : 0;
  // Valid in the changed text too, because callers choose a line that begins no later than the
  // edit.
  uint32 position = mLineStarts[fromLine];
  while (position < length) {
    // Moves on by at least one byte, so the loop ends even if a line length of 0 comes back.
    position += std::max<uint32>(1, NextLineLength(position));
    // The end of the text opens another line only after a newline: "ab" gives {0}, while "ab\n"
    // gives {0, 3} with an empty last line for the caret.
    if (position >= length && s[length - 1] != '\n') break;
    if (edit && position > edit->position + edit->inserted) {
      // Past the edit a line start that the old layout had too: from there on
      // the old table holds, shifted by the edit's size.
      const uint32 old = uint32(sint64(position) - delta);
      // Take "ab\ncd\nef" with starts {0, 3, 6} and one byte inserted at 1. The first line now
      // ends at 4, which was 3 before; 3 is in the table, so measuring stops and the kept entries
      // 3 and 6 become 4 and 7.
      auto it = std::lower_bound(mLineStarts.begin() + fromLine + 1, mLineStarts.end(), old);
      if (it != mLineStarts.end() && *it == old) {
        resume = size_t(it - mLineStarts.begin());
        converged = true;
        break;
      }
    }
    fresh.push_back(position);
  }
  if (converged) {
    for (size_t i = resume; i < mLineStarts.size(); ++i) mLineStarts[i] = uint32(sint64(mLineStarts[i]) + delta);
  }
  // Replaces the entries between fromLine and the kept tail by the newly measured ones. Without a
  // meeting point resume is the old size, and the whole tail goes.
  mLineStarts.erase(mLineStarts.begin() + fromLine + 1, mLineStarts.begin() + sint64(resume));
  mLineStarts.insert(mLineStarts.begin() + fromLine + 1, fresh.begin(), fresh.end());
}

// Computes the complete line table from scratch and returns it while leaving the edit as it was.
// The live table is swapped out for the time, and the caret is saved because Layout zeroes it for
// an empty text. Without a font the result is empty.
std::vector<uint32> cJQWinTextEdit::FreshLayout() {
  std::vector<uint32> saved;
  saved.swap(mLineStarts);
  const uint32 line = mnCaretLine, column = mnCaretCol, position = mnCaretPos;
  Layout(0);
  std::vector<uint32> fresh;
  fresh.swap(mLineStarts);
  mLineStarts.swap(saved);
  mnCaretLine = line;
  mnCaretCol = column;
  mnCaretPos = position;
  return fresh;
}

// Recomputes all that depends on size, font and bars, in order: line height, text area, lines, bar
// ranges, caret, top line, and last whether bars are needed. For a width of 200, a left gutter of
// 4 and a vertical bar of 16, the text width is 200 - 8 - 16 = 176. Does nothing before the window
// is created.
void cJQWinTextEdit::Metrics() {
  if (!IsCreated()) return;
  mnLineHeight = mpFont ? std::max<sint32>(1, mpFont->GetLineHeight(0, 0)) : 16;
  cIJQWin* hbar = GetHBarWindow();
  cIJQWin* vbar = GetVBarWindow();
  mnTextHeight = std::max(0, GetHeight() - 2 * mnTopGutter - (hbar ? hbar->GetHeight() : 0));
  mnVisibleLines = mnTextHeight / mnLineHeight;
  // An area lower than one line still counts as showing one, so that a very flat edit draws its
  // text.
  if (mnVisibleLines == 0 && mnTextHeight > 0) mnVisibleLines = 1;
  mnTextWidth = std::max(0, GetWidth() - 2 * mnLeftGutter - (vbar ? vbar->GetWidth() : 0));
  Layout(0);
  UpdateBars(true);
  // The caret keeps its byte position through a new layout; its line and column belong to the old
  // breaks and are derived again.
  mnCaretPos = CharStart(msText.Data(), msText.Length(), std::min(mnCaretPos, msText.Length()));
  DeriveCaretLineCol();
  if (!mLineStarts.empty()) mnTopLine = std::min<uint32>(mnTopLine, uint32(mLineStarts.size()) - 1);
  else mnTopLine = 0;
  // ShowHideBars calls back into this method when a bar comes or goes, as that changes the text
  // area. The depth count lets the inner call measure without deciding about bars again, which
  // would recurse.
  if (mnMetricsDepth == 0) {
    ++mnMetricsDepth;
    ShowHideBars();
    --mnMetricsDepth;
  }
}

// -- Position arithmetic.

uint32 cJQWinTextEdit::LineEnd(uint32 line) const {
  // The end is exclusive and takes in the line's newline. The last line, and any number past the
  // table, ends at the text's length.
  return line + 1 < mLineStarts.size() ? mLineStarts[line + 1] : msText.Length();
}

uint32 cJQWinTextEdit::LineOf(uint32 position) const {
  if (mLineStarts.empty() || position == 0) return 0;
  auto it = std::upper_bound(mLineStarts.begin(), mLineStarts.end(), position);
  return uint32(it - mLineStarts.begin()) - 1;
}

void cJQWinTextEdit::PosToLineCol(uint32* line, uint32* column, uint32 position) {
  uint32 l = 0, c = 0;
  if (!mLineStarts.empty() && msText.Length() > 0 && position > 0) {
    position = std::min(position, msText.Length());
    l = LineOf(position);
    c = position - mLineStarts[l];
  }
  if (line) *line = l;
  if (column) *column = c;
}

bool cJQWinTextEdit::LineColToPos(uint32 line, uint32 column, uint32* position) {
  const uint32 length = msText.Length();
  uint64 p = column;
  if (!mLineStarts.empty()) {
    line = std::min<uint32>(line, uint32(mLineStarts.size()) - 1);
    p += mLineStarts[line];
  }
  bool inside = p <= length;
  const uint32 result = inside ? CharStart(msText.Data(), length, uint32(p)) : length;
  if (position) *position = result;
  return inside;
}

// Counts bytes including the newline, so a caret placed at this column stands behind it unless
// KeepOffNewline steps back. An unknown line has length 0.
uint32 cJQWinTextEdit::GetLineLength(uint32 line) {
  if (line >= mLineStarts.size()) return 0;
  return LineEnd(line) - mLineStarts[line];
}

// mnCaretPos is the value that counts, and line and column follow from it. Call this after the
// position or the line table has changed.
void cJQWinTextEdit::DeriveCaretLineCol() { PosToLineCol(&mnCaretLine, &mnCaretCol, mnCaretPos); }

// Brings a caret placed at the full length of a line back in front of its newline. For the line
// "ab\n", column 3 is already the next line's first byte, so the caret goes to column 2.
void cJQWinTextEdit::KeepOffNewline() {
  // Only a column past the line start can stand on the line's own newline.
  if (mnCaretCol > 0 && mnCaretPos > 0 && mnCaretPos <= msText.Length() && msText.Data()[mnCaretPos - 1] == '\n') {
    --mnCaretPos;
    --mnCaretCol;
  }
}

void cJQWinTextEdit::PointFromLineCol(uint32 line, uint32 column, sint32* x, sint32* y) {
  sint32 px = mnLeftGutter, py = mnTopGutter;
  if (!mLineStarts.empty()) {
    line = std::min<uint32>(line, uint32(mLineStarts.size()) - 1);
    const uint32 start = mLineStarts[line];
    const uint32 end = CharStart(msText.Data(), msText.Length(), std::min<uint64>(uint64(start) + column, msText.Length()));
    px = mnLeftGutter + Width(start, end) - HScroll();
    py = mnTopGutter + (sint32(line) - sint32(mnTopLine)) * mnLineHeight;
  }
  if (x) *x = px;
  if (y) *y = py;
}

// Finds the line and the character edge nearest to a point; MoveLines uses ColumnFromX instead,
// which picks edges differently. A point right of the text gives the full line length, newline
// included, so the mouse handlers call KeepOffNewline afterwards.
void cJQWinTextEdit::LineColFromPoint(uint32* line, uint32* column, sint32 x, sint32 y) {
  x = std::max(x, 0);
  y = std::max(y, 0);
  uint32 l = 0, c = 0;
  if (!mLineStarts.empty()) {
    l = std::min<uint32>(mnTopLine + uint32(y / std::max(1, mnLineHeight)), uint32(mLineStarts.size()) - 1);
    const uint32 start = mLineStarts[l], end = LineEnd(l);
    const sint32 target = x + HScroll() - mnLeftGutter;
    const char* s = msText.Data();
    const uint32 length = msText.Length();
    c = end - start;
    sint32 previous = 0;
    for (uint32 p = start; p < end;) {
      const uint32 next = NextChar(s, length, p);
      const sint32 w = Width(start, next);
      if (w > target) {
        // Picks the nearer edge of the character hit. If it spans 10 to 20, a target of 15
        // compares 4 with 5 and stays before it, while 16 compares 5 with 4 and goes behind it.
        c = (target - previous - 1 < w - target ? p : next) - start;
        break;
      }
      previous = w;
      p = next;
    }
  }
  if (line) *line = l;
  if (column) *column = c;
}

void cJQWinTextEdit::PosFromPoint(uint32* position, sint32 x, sint32 y) {
  uint32 line = 0, column = 0;
  LineColFromPoint(&line, &column, x, y);
  LineColToPos(line, column, position);
}

// Takes the first character edge that reaches x. With edges at 10 and 20, 10 gives the first and
// 11 already the second; an x that PointFromLineCol gave for a column thus finds the same column
// in a line of equal widths.
void cJQWinTextEdit::ColumnFromX(uint32 line, uint32* column, sint32 x) {
  uint32 c = 0;
  const sint32 target = x + HScroll() - mnLeftGutter;
  if (!mLineStarts.empty() && target > 0) {
    line = std::min<uint32>(line, uint32(mLineStarts.size()) - 1);
    const uint32 start = mLineStarts[line], end = LineEnd(line);
    c = end - start;
    for (uint32 p = start; p < end;) {
      const uint32 next = NextChar(msText.Data(), msText.Length(), p);
      if (Width(start, next) >= target) {
        c = next - start;
        break;
      }
      p = next;
    }
  }
  if (column) *column = c;
}

// -- Caret and selection.

void cJQWinTextEdit::SetCaretPos(uint32 position) {
  // Cuts the position to the text and to a character start. The selection is left alone, so
  // callers that want it gone set mnAnchor and mnSelEnd themselves.
  const uint32 length = msText.Length();
  if (position > length) position = length;
  mnCaretPos = CharStart(msText.Data(), length, position);
  mnPreferredX = -1;
  DeriveCaretLineCol();
  Invalidate();
}

// The owner's caret placements end a run of Up and Down moves, as every
// caret change but those moves does.
void cJQWinTextEdit::SetCaretLineCol(uint32 line, uint32 column) {
  mnPreferredX = -1;
  PlaceCaret(line, column);
}

// Unlike SetCaretLineCol this leaves mnPreferredX alone, so MoveLines can use it within a run. An
// empty line table puts the caret at 0.
void cJQWinTextEdit::PlaceCaret(uint32 line, uint32 column) {
  if (mLineStarts.empty()) {
    mnCaretLine = mnCaretCol = mnCaretPos = 0;
    return;
  }
  line = std::min<uint32>(line, uint32(mLineStarts.size()) - 1);
  column = std::min(column, GetLineLength(line));
  const uint32 start = mLineStarts[line];
  mnCaretPos = CharStart(msText.Data(), msText.Length(), start + column);
  // The line is stored as asked for and not derived: the end of a wrapped line and the start of
  // the next are the same byte position, and LineOf would always choose the next line.
  mnCaretLine = line;
  mnCaretCol = mnCaretPos - start;
}

void cJQWinTextEdit::GetCaretLineCol(uint32* line, uint32* column) {
  if (line) *line = mnCaretLine;
  if (column) *column = mnCaretCol;
}

// Moves by n characters, backward for negative n, and stops at either end of the text. InsertBytes
// uses it to carry the caret over what was inserted.
void cJQWinTextEdit::MoveCaret(sint32 n) {
  mnPreferredX = -1;
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  uint32 p = mnCaretPos;
  for (; n > 0 && p < length; --n) p = NextChar(s, length, p);
  for (; n < 0 && p > 0; ++n) p = PrevChar(s, length, p);
  mnCaretPos = p;
  DeriveCaretLineCol();
}

// Moves by cells, so an arrow key does not stop between a character and the marks that share its
// cell. It leaves mnPreferredX to the key handler, which resets it.
void cJQWinTextEdit::StepCaret(sint32 n) {
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  uint32 p = mnCaretPos;
  for (; n > 0 && p < length; --n) p = NextCell(s, length, p);
  for (; n < 0 && p > 0; ++n) p = PrevCell(s, length, p);
  mnCaretPos = p;
  DeriveCaretLineCol();
}

// Moves by word starts, a word start being a non-blank byte behind a blank one. In "ab  cd" a step
// forward from 0 goes to 4 and the next to the end at 6; backward from 6 it goes to 4 and then to
// 0.
void cJQWinTextEdit::MoveCaretWords(sint32 n) {
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  if (length == 0) return;
  mnPreferredX = -1;
  auto boundary = [&](uint32 p) { return p > 0 && p < length && IsBlankByte(s[p - 1]) && !IsBlankByte(s[p]); };
  uint32 p = mnCaretPos;
  for (; n > 0; --n) {
    do ++p;
    while (p < length && !boundary(p));
    // From the end of the text the step has gone one byte too far; this brings it back before it
    // is used.
    p = std::min(p, length);
  }
  for (; n < 0; ++n) {
    if (p == 0) break;
    do --p;
    while (p > 0 && !boundary(p));
  }
  mnCaretPos = CharStart(s, length, std::min(p, length));
  DeriveCaretLineCol();
}

// The anchor is where the selection began and the end is where the caret last took it, so the
// anchor may be the larger one. Equal values mean no selection. Code that needs a range takes the
// minimum and maximum.
void cJQWinTextEdit::GetSelection(uint32* anchor, uint32* end) {
  if (anchor) *anchor = mnAnchor;
  if (end) *end = mnSelEnd;
}

void cJQWinTextEdit::SetSelection(uint32 anchor, uint32 end) {
  const char* s = msText.Data();
  // The caret goes to the selection's end, as it does after a drag. The view is not scrolled here.
  const uint32 length = msText.Length();
  mnAnchor = CharStart(s, length, std::min(anchor, length));
  mnSelEnd = mnCaretPos = CharStart(s, length, std::min(end, length));
  mnPreferredX = -1;
  DeriveCaretLineCol();
  Invalidate();
}

// The array needs room for five values. RestoreCaret ignores the first two, since the line and
// column follow from the position and the lines may break differently by then.
void cJQWinTextEdit::SaveCaret(uint32* out) const {
  out[0] = mnCaretLine;
  out[1] = mnCaretCol;
  out[2] = mnCaretPos;
  out[3] = mnAnchor;
  out[4] = mnSelEnd;
}

// Call it once the text has its final content: the saved offsets are cut to the present length and
// to character starts.
void cJQWinTextEdit::RestoreCaret(const uint32* in) {
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  mnCaretPos = CharStart(s, length, std::min(in[2], length));
  mnAnchor = CharStart(s, length, std::min(in[3], length));
  mnSelEnd = CharStart(s, length, std::min(in[4], length));
  DeriveCaretLineCol();
}

// -- Scrolling.

bool cJQWinTextEdit::ScrollLineUp() {
  // The result tells whether the view moved; AutoScrollStep extends the selection only then.
  if (mnTopLine == 0) return false;
  --mnTopLine;
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollLineDown() {
  if (sint64(mLineStarts.size()) - mnVisibleLines - sint64(mnTopLine) < 1) return false;
  ++mnTopLine;
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollToTop() {
  if (mnTopLine == 0 && mnFirstVisible == 0) return false;
  mnTopLine = 0;
  mnFirstVisible = 0;
  mnHOffset = 0;
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollToBottom() {
  const sint64 top = sint64(mLineStarts.size()) - mnVisibleLines;
  if (top - sint64(mnTopLine) < 1) return false;
  mnTopLine = uint32(top);
  mnFirstVisible = 0;
  mnHOffset = 0;
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollPageUp() {
  if (mnTopLine == 0) return false;
  // The test is made in signed arithmetic, since subtracting a page from a smaller unsigned top
  // line would wrap to a huge number.
  mnTopLine = sint64(mnTopLine) - mnVisibleLines < 0 ? 0 : mnTopLine - uint32(mnVisibleLines);
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollPageDown() {
  if (sint64(mLineStarts.size()) - mnVisibleLines - sint64(mnTopLine) < 1) return false;
  mnTopLine += uint32(std::max(0, mnVisibleLines));
  UpdateBars(false);
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollLeft() {
  // A single-line edit scrolls by one character, the others by one line height in pixels and not
  // below 0. A wrapped edit without a horizontal bar has nothing to scroll sideways.
  if (mnFlags & kTextEditSingleLine) {
    mnFirstVisible = sint32(PrevChar(msText.Data(), msText.Length(), uint32(mnFirstVisible)));
  } else if (GetHBarWindow() || !(mnFlags & kTextEditWrapped)) {
    mnHOffset = std::max(0, mnHOffset - mnLineHeight);
    UpdateBars(false);
  }
  Invalidate();
  return true;
}

bool cJQWinTextEdit::ScrollRight() {
  const uint32 length = msText.Length();
  if (mnFlags & kTextEditSingleLine) {
    if (mnCaretPos < length && uint32(mnFirstVisible) < length)
      mnFirstVisible = sint32(NextChar(msText.Data(), length, uint32(mnFirstVisible)));
  } else if (GetHBarWindow() || !(mnFlags & kTextEditWrapped)) {
    mnHOffset = std::min(mnTextWidth, mnHOffset + mnLineHeight);
    UpdateBars(false);
  }
  Invalidate();
  return true;
}

void cJQWinTextEdit::KeepCaretVisible() {
  if (mnCaretLine < mnTopLine)
    mnTopLine = mnCaretLine;
  else if (mnCaretLine >= mnTopLine + uint32(std::max(1, mnVisibleLines)))
    mnTopLine = mnCaretLine - uint32(std::max(1, mnVisibleLines)) + 1;
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  // The caret line (one or two pixels wide) must end inside the text width:
  // a caret scrolled only up to the width's end sits on the right gutter,
  // where it is not drawn.
  const sint32 limit = std::max(mnTextWidth - (mnLineHeight < 24 ? 1 : 2), 0);
  if (mnFlags & kTextEditSingleLine) {
    const uint32 column = mnCaretCol;
    // The text may have changed before the first shown byte (an insertion
    // through the interface, an undo): the run starts at a character start.
    uint32 first = CharStart(s, length, std::min<uint32>(uint32(mnFirstVisible), length));
    const sint32 x = Width(0, column);
    // When the caret leaves on the right, the first shown character advances until the caret
    // stands within three quarters of the width: below 150 in a width of 200. This leaves room to
    // type without scrolling at each key.
    if (first < column && x - Width(0, first) > limit) {
      // Advance by characters, never past the caret.
      while (first < column && first < length && sint64(x - Width(0, first)) * 4 >= sint64(mnTextWidth) * 3)
        first = NextChar(s, length, first);
    } else if (column <= first) {
      // At or left of the first shown character, the view goes back to the start if all the text
      // fits or the caret is near it. Otherwise the character before the caret comes into view as
      // well.
      first = Width(0, length) <= mnTextWidth || column < 2 ? 0 : PrevChar(s, length, column);
    }
    mnFirstVisible = sint32(first);
  } else if (GetHBarWindow() || !(mnFlags & kTextEditWrapped)) {
    const uint32 start = LineStart(mnCaretLine);
    // The caret's x within the view. With a limit of 199, an offset of 0 and the caret at 250, the
    // offset becomes 51 and the caret stands at the limit; a negative value pulls the view back to
    // the caret.
    const sint32 d = Width(start, mnCaretPos) - mnHOffset;
    if (d < 0)
      mnHOffset += d;
    else if (d > limit)
      mnHOffset += d - limit;
  }
  UpdateBars(false);
}

// -- Text changes.

void cJQWinTextEdit::GetText(char* buffer, uint32* size) {
  // On entry size is the room in the buffer, on return the bytes written. No terminating zero is
  // added, and a character that does not fit whole is left out. A null buffer gives size 0.
  if (!size) return;
  uint32 n = std::min(*size, msText.Length());
  n = CutAtChar(msText.Data(), msText.Length(), n);
  if (buffer && n) std::memcpy(buffer, msText.Data(), n);
  *size = buffer ? n : 0;
}

std::string cJQWinTextEdit::Filter(const char* bytes, uint32 length, uint32 position, bool* filtered) {
  *filtered = false;
  // Returns the part of the input the text may take at the position and reports whether something
  // was left out. In a single-line edit "a\tb\n" becomes "ab", as bytes below 32 are dropped
  // there.
  std::string out;
  if (!IsValid(bytes, length)) {
    *filtered = true;  // invalid text is refused whole
    return out;
  }
  out.reserve(length);
  const bool single = (mnFlags & kTextEditSingleLine) != 0;
  const char* text = msText.Data();
  // The Thai check needs the character in front of the place, so the first new one is judged
  // against the existing text and later ones against the last one kept.
  uint16 previous = position > 0 ? UnitAt(text, msText.Length(), PrevChar(text, msText.Length(), position)) : 0;
  for (uint32 p = 0; p < length;) {
    uint32 size = 1;
    const uint16 unit = UnitAt(bytes, length, p, &size);
    const uint16 next = UnitAt(bytes, length, p + size);
    bool keep = !(single && uint8(bytes[p]) < 32);
    if (keep && JQIsThai(unit) && JQThaiMayFollow(unit, previous, next) == 0) keep = false;
    if (keep) {
      out.append(bytes + p, size);
      // A dropped character does not become the previous one; the next is tested against what will
      // really stand before it.
      previous = unit;
    } else {
      *filtered = true;
    }
    p += size;
  }
  return out;
}

// A new text or the owner's edit: the histories no longer describe the
// text, and the caret has moved, which ends a run of Up and Down moves.
void cJQWinTextEdit::ForgetHistory() {
  mUndo.clear();
  mRedo.clear();
  mnPreferredX = -1;
}

// The owner's edits: the undo and redo records describe the text as the
// user's own edits left it, at byte positions; once the owner has changed it
// they would take out or put back the wrong bytes, so both histories go (as
// for a new text).
uint32 cJQWinTextEdit::InsertText(const char* bytes, uint32 length, uint32 position) {
  const uint32 n = InsertBytes(bytes, length, position);
  if (n > 0) ForgetHistory();
  return n;
}

bool cJQWinTextEdit::DeleteChar(uint32 position, bool backward, cIJQString* deleted) {
  const bool done = RemoveChar(position, backward, deleted);
  if (done) ForgetHistory();
  return done;
}

uint32 cJQWinTextEdit::DeleteRange(uint32 position, uint32 count, cIJQString* deleted) {
  const uint32 n = RemoveRange(position, count, deleted);
  if (n > 0) ForgetHistory();
  return n;
}

// The common way in for inserted text: align the place, filter, cut to the limit, insert, then
// move caret and selection and lay out again. Returns the bytes really inserted, which may be
// fewer than given or 0. It records no undo, which is up to the caller.
uint32 cJQWinTextEdit::InsertBytes(const char* bytes, uint32 length, uint32 position) {
  if (!bytes || length == 0) return 0;
  const uint32 textLength = msText.Length();
  position = CharStart(msText.Data(), textLength, std::min(position, textLength));
  bool filtered = false;
  std::string add = Filter(bytes, length, position, &filtered);
  if (filtered) PlaySound(0);
  uint32 n = uint32(add.size());
  if (mnMaxChars > 0) {
    // A character limit, when set, takes the place of the byte limit and counts cells, not bytes.
    sint64 allowance = sint64(mnMaxChars) - sint64(CountCells(msText.Data(), textLength));
    // A combining mark at the start joins the cell before the place and uses no new one. With a
    // limit of 5 and 5 cells present, the allowance becomes 1 and the mark can still be typed.
    if (n > 0 && position > 0 && JQIsThaiCombining(UnitAt(add.data(), n, 0))) ++allowance;
    uint32 cut = 0;
    for (sint64 i = 0; i < allowance && cut < n; ++i) cut = NextCell(add.data(), n, cut);
    n = allowance > 0 ? cut : 0;
  } else if (mnMaxBytes >= 0) {
    const sint64 room = sint64(mnMaxBytes) - sint64(textLength);
    // A negative limit means none. The cut never splits a character: with room for 2 bytes, a
    // 3-byte character is left out whole.
    n = room <= 0 ? 0 : CutAtChar(add.data(), n, uint32(std::min<sint64>(room, n)));
  }
  if (n == 0) return 0;
  msText.InsertChars(position, add.data(), n);
  // The selection's ends past the place follow their bytes: kept as offsets
  // they would point into other characters, or inside one.
  if (mnAnchor > position) mnAnchor += n;
  if (mnSelEnd > position) mnSelEnd += n;
  // The line and column this derives still come from the old line table; AfterChange derives them
  // again once the layout is done.
  MoveCaret(sint32(CountChars(add.data(), n)));
  AfterChange(position, {position, 0, n});
  return n;
}

uint32 cJQWinTextEdit::RelayoutLine(uint32 position) {
  if ((mnFlags & kTextEditWrapped) && !(mnFlags & kTextEditSingleLine)) {
    // Word wrapping looks at the whole run (a word with its trailing blanks)
    // that follows a line's end: an edit can move breaks before the word it
    // touches and before the word ahead of that one. Start before the line
    // that holds the word ahead.
    const char* s = msText.Data();
    // For an edit at 7 in "aa bb cc" the first call gives 6, the start of "cc", and the second 3,
    // the start of "bb". The search for the line then begins at byte 2.
    auto runStart = [s](uint32 p) {
      while (p > 0 && s[p - 1] == ' ') --p;
      while (p > 0 && s[p - 1] != ' ' && s[p - 1] != '\n') --p;
      return p;
    };
    const uint32 p = runStart(runStart(std::min(position, msText.Length())));
    position = p > 0 ? p - 1 : 0;
  }
  // The text has changed but the table has not, which is right as long as the position lies at or
  // before the edit. One line more is taken back, since a change at the start of a line can let
  // its first word move up.
  const uint32 line = LineOf(position);
  return line > 0 ? line - 1 : 0;
}

void cJQWinTextEdit::AfterChange(uint32 position, const sEdit& edit) {
  // The table always follows the text, also while hidden.
  Layout(RelayoutLine(position), &edit);
  // Line, column and top line may point past the new table, so they are corrected before the bars
  // and the scrolling use them.
  DeriveCaretLineCol();
  if (mLineStarts.empty())
    mnTopLine = 0;
  else
    mnTopLine = std::min<uint32>(mnTopLine, uint32(mLineStarts.size()) - 1);
  // A hidden edit skips scrolling and bars; Show catches up on both.
  if (IsVisible() && IsCreated()) {
    UpdateBars(true);
    KeepCaretVisible();
    ShowHideBars();
  }
  Invalidate();
}

uint32 cJQWinTextEdit::RemoveBytes(uint32 position, uint32 count, cIJQString* deleted, bool resetTop) {
  // The bytes are appended for the caller before they are erased. Position and count must lie
  // inside the text at character starts, which RemoveChar and RemoveRange see to.
  if (deleted) deleted->AppendChars(msText.Data() + position, count);
  msText.Erase(position, count);
  mnCaretPos = position;
  // The selection's ends follow the bytes they stood at: past the removal
  // they move back, inside it they go to its start, so that they never point
  // past the text (a copy would take bytes that are not the text's).
  auto follow = [position, count](uint32 p) {
    // Removing 3 bytes at 4 leaves an offset of 2 as it is, takes 5 to 4 and takes 9 to 6.
    return p <= position ? p : (p - position >= count ? p - count : position);
  };
  mnAnchor = std::min(follow(mnAnchor), msText.Length());
  mnSelEnd = std::min(follow(mnSelEnd), msText.Length());
  const sEdit edit{position, count, 0};
  Layout(RelayoutLine(position), &edit);
  DeriveCaretLineCol();
  UpdateBars(true);
  const sint64 lines = sint64(mLineStarts.size());
  if (sint64(mnTopLine) + mnVisibleLines > lines)
    mnTopLine = uint32(std::max<sint64>(0, sint64(mnTopLine) - (sint64(mnTopLine) + mnVisibleLines - lines)));
  if (IsCreated()) {
    KeepCaretVisible();
    ShowHideBars();
  }
  if (resetTop && lines <= mnVisibleLines) mnTopLine = 0;
  Invalidate();
  return count;
}

bool cJQWinTextEdit::RemoveChar(uint32 position, bool backward, cIJQString* deleted) {
  const uint32 length = msText.Length();
  if (length == 0) return false;
  const char* s = msText.Data();
  // The position is the start of what goes, in both directions; a position at or past the end
  // means the last character.
  position = CharStart(s, length, std::min(position, length - 1));
  // Backspace takes one character, so a combining mark can be removed alone, while Delete takes
  // the whole cell with its marks.
  const uint32 end = backward ? NextChar(s, length, position) : NextCell(s, length, position);
  RemoveBytes(position, end - position, deleted, true);
  return true;
}

uint32 cJQWinTextEdit::RemoveRange(uint32 position, uint32 count, cIJQString* deleted) {
  const uint32 length = msText.Length();
  if (position >= length || count == 0) return 0;
  const char* s = msText.Data();
  position = CharStart(s, length, position);
  uint32 end = uint32(std::min<uint64>(uint64(position) + count, length));
  // Both ends are widened to whole characters, so the result can be larger than count: asking for
  // 1 byte at the start of "é" removes 2.
  if (CharStart(s, length, end) != end) end = NextChar(s, length, CharStart(s, length, end));
  return RemoveBytes(position, end - position, deleted, false);
}

uint32 cJQWinTextEdit::DeleteLineColRange(uint32 line0, uint32 column0, uint32 line1, uint32 column1) {
  uint32 p0 = 0, p1 = 0;
  LineColToPos(line0, column0, &p0);
  LineColToPos(line1, column1, &p1);
  // The two ends may come in either order.
  return DeleteRange(std::min(p0, p1), p0 > p1 ? p0 - p1 : p1 - p0, nullptr);
}

uint32 cJQWinTextEdit::DeleteAtLineCol(uint32 line, uint32 column, uint32 count, cIJQString* deleted) {
  uint32 p = 0;
  LineColToPos(line, column, &p);
  return DeleteRange(p, count, deleted);
}

uint32 cJQWinTextEdit::InsertTextAtLineCol(const char* bytes, uint32 length, uint32 line, uint32 column) {
  uint32 p = 0;
  LineColToPos(line, column, &p);
  return InsertText(bytes, length, p);
}

sint32 cJQWinTextEdit::Find(const char* bytes, uint32 length, uint32 start, bool forward) {
  if (!bytes) return -1;
  // The search compares bytes, so upper and lower case differ. Forward it takes the first match at
  // or after start, backward the last one beginning at or before start. The result is a byte
  // offset or -1.
  const std::string_view text(msText.Data(), msText.Length()), what(bytes, length);
  const size_t at = forward ? text.find(what, start) : text.rfind(what, start);
  if (at == std::string_view::npos || at >= text.size()) return -1;
  return sint32(at);
}

void cJQWinTextEdit::SetTextString(const cIJQString& text, bool notify) { SetText(text.Data(), text.Length(), notify); }

void cJQWinTextEdit::SetText(const char* bytes, uint32 length, bool notify) {
  // A length of 0 with a non-null pointer means a zero-terminated string; a null pointer sets an
  // empty text.
  if (!bytes)
    length = 0;
  else if (length == 0)
    length = uint32(std::strlen(bytes));
  msText.AssignChars("", 0);
  mLineStarts.clear();
  mPending.clear();
  bool dropped = false;
  // Invalid bytes are taken out before filtering, because Filter refuses an invalid text whole. A
  // new text with one bad byte thus keeps the rest, while the same bytes given to InsertBytes are
  // refused.
  const std::string valid = bytes ? DropInvalid(bytes, length, &dropped) : std::string();
  bool filtered = false;
  std::string text = Filter(valid.data(), uint32(valid.size()), 0, &filtered);
  if (dropped || filtered) PlaySound(0);
  // The old offsets mean nothing in the new text, and they have to be reset before the layout and
  // scrolling below read them.
  mnCaretPos = mnCaretLine = mnCaretCol = mnAnchor = mnSelEnd = 0;
  mnFirstVisible = 0;
  if (!text.empty()) {
    uint32 n = uint32(text.size());
    if (mnMaxChars > 0) {
      uint32 cut = 0;
      for (sint32 i = 0; i < mnMaxChars && cut < n; ++i) cut = NextCell(text.data(), n, cut);
      n = cut;
    } else if (mnMaxBytes >= 0) {
      n = CutAtChar(text.data(), n, uint32(std::min<sint64>(mnMaxBytes, n)));
    }
    // The text was longer than the character or byte limit and has been shortened.
    if (n < text.size()) PlaySound(1);
    msText.AssignChars(text.data(), n);
    Layout(0);
    UpdateBars(true);
    if (IsCreated()) {
      KeepCaretVisible();
      ShowHideBars();
    }
  } else {
    // For an empty text full measuring clears the line table's remains and takes away bars that
    // are no longer needed.
    Metrics();
  }
  if (mLineStarts.empty()) mnTopLine = 0;
  else mnTopLine = std::min<uint32>(mnTopLine, uint32(mLineStarts.size()) - 1);
  Invalidate();
  ForgetHistory();
  if (notify) Notify(kMsgTextEditChanged, 0, 0);
}

// -- Undo and redo.

void cJQWinTextEdit::PushUndo(sUndoRecord&& record) {
  if (!(mnFlags & kTextEditAllowUndo)) return;
  // A new edit starts from the present text, so records that redo from the undone state no longer
  // fit it.
  mRedo.clear();
  if (mnMaxUndo == 0) {
    mUndo.clear();
    return;
  }
  // Never past the maximum: each drop frees at least one place.
  if (mUndo.size() >= mnMaxUndo) {
    // A full history drops a quarter at once and not one record per edit: at a maximum of 100, 25
    // go and 75 stay. If the maximum was lowered to 10 with 100 records held, 91 go, which leaves
    // room for the new one.
    const size_t drop = std::min(mUndo.size(), std::max(mUndo.size() / 4, mUndo.size() + 1 - mnMaxUndo));
    mUndo.erase(mUndo.begin(), mUndo.begin() + sint64(drop));
  }
  mUndo.push_back(std::move(record));
}

bool cJQWinTextEdit::ApplyRecord(std::vector<sUndoRecord>& from, std::vector<sUndoRecord>& to) {
  // Takes back one record and pushes its inverse on the other stack, so one routine serves undo
  // and redo. Typing "oo" over the "a" of "cat" records 2 bytes inserted at 1 and "a" deleted at
  // 1. Undo erases "oo", puts "a" back and leaves a record with 1 byte inserted and "oo" deleted,
  // which redo applies in the same way.
  if (!(mnFlags & kTextEditAllowUndo) || from.empty()) return false;
  sUndoRecord r = std::move(from.back());
  from.pop_back();
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  auto boundary = [&](uint64 p) { return p <= length && CharStart(s, length, uint32(p)) == uint32(p); };
  bool fits = true;
  if (r.inserted)
    fits = boundary(r.insertPos) && uint64(r.insertPos) + r.insertLength <= length &&
           boundary(uint64(r.insertPos) + r.insertLength);
  if (fits && r.deleted) {
    // The place in the text as it is once the inserted bytes are gone.
    const uint64 at = r.inserted && r.deletePos >= r.insertPos ? uint64(r.deletePos) + r.insertLength : r.deletePos;
    fits = at <= length && boundary(at) && (!r.inserted || r.deletePos <= length - r.insertLength);
  }
  if (!fits) {
    // The text has changed under the record: applying it would hit wrong bytes.
    mUndo.clear();
    mRedo.clear();
    PlaySound(3);
    return false;
  }
  // Built before the text changes, since the inserted bytes are copied from it and the caret is
  // the one to return to.
  sUndoRecord inverse;
  inverse.deleted = r.inserted;
  inverse.deletePos = r.insertPos;
  if (r.inserted) inverse.deletedText.assign(s + r.insertPos, r.insertLength);
  inverse.inserted = r.deleted;
  inverse.insertPos = r.deletePos;
  inverse.insertLength = uint32(r.deletedText.size());
  SaveCaret(inverse.caret);
  // Pushed directly and not through PushUndo, which would clear the redo records.
  to.push_back(std::move(inverse));
  if (r.inserted && r.insertLength) {
    msText.Erase(r.insertPos, r.insertLength);
    // Each of the two changes gets its own layout, because an sEdit describes one change against
    // the table that was valid just before it.
    const sEdit edit{r.insertPos, r.insertLength, 0};
    Layout(RelayoutLine(r.insertPos), &edit);
  }
  if (r.deleted && !r.deletedText.empty()) {
    msText.InsertChars(r.deletePos, r.deletedText.data(), uint32(r.deletedText.size()));
    const sEdit edit{r.deletePos, 0, uint32(r.deletedText.size())};
    Layout(RelayoutLine(r.deletePos), &edit);
  }
  // The saved offsets belong to the text as it is now, after both changes.
  RestoreCaret(r.caret);
  // The caret jumped: Up and Down start again from where it is now.
  mnPreferredX = -1;
  if (IsCreated()) Metrics();
  KeepCaretVisible();
  Invalidate();
  NotifyChanged();
  return true;
}

bool cJQWinTextEdit::Undo() { return ApplyRecord(mUndo, mRedo); }
bool cJQWinTextEdit::Redo() { return ApplyRecord(mRedo, mUndo); }

// -- Typing and keys.

void cJQWinTextEdit::InsertTyped(const char* bytes, uint32 length) {
  // A newline typed into a single-line edit changes no text and merely drops the selection.
  if ((mnFlags & kTextEditSingleLine) && length > 0 && bytes[0] == '\n') {
    mnAnchor = mnSelEnd = mnCaretPos;
    Invalidate();
    return;
  }
  sUndoRecord record;
  // Saved before anything is removed, so that undo brings back the selection as well as the text.
  SaveCaret(record.caret);
  cJQString removed;
  if (mnAnchor != mnSelEnd) {
    const uint32 lo = std::min(mnAnchor, mnSelEnd), hi = std::max(mnAnchor, mnSelEnd);
    RemoveRange(lo, hi - lo, &removed);
    SetCaretPos(lo);
    mnAnchor = mnSelEnd = mnCaretPos;
  } else if ((mnFlags & kTextEditOverwrite) && mnCaretPos < msText.Length()) {
    // Overwriting takes one cell, marks included, and at the end of the text nothing is left to
    // take, so typing there appends.
    const uint32 end = NextCell(msText.Data(), msText.Length(), mnCaretPos);
    RemoveRange(mnCaretPos, end - mnCaretPos, &removed);
  }
  // The place is read after the removal, which has moved the caret to its start. Since the removal
  // comes first, the bytes it frees count towards the length limit of the insertion.
  const uint32 at = mnCaretPos;
  const uint32 n = bytes && length ? InsertBytes(bytes, length, at) : 0;
  // A removal without an insertion is recorded too, so that undo brings it back.
  if (n > 0 || removed.Length() > 0) {
    record.inserted = n > 0;
    record.insertPos = record.deletePos = at;
    record.insertLength = n;
    record.deleted = removed.Length() > 0;
    record.deletedText.assign(removed.Data(), removed.Length());
    PushUndo(std::move(record));
  }
  if (n == 0) PlaySound(1);
  mnPreferredX = -1;
  mnAnchor = mnSelEnd = mnCaretPos;
  KeepCaretVisible();
  Invalidate();
  NotifyChanged();
}

bool cJQWinTextEdit::OnCharacter(uint8 c) {
  if (!(mnFlags & kTextEditEditable)) {
    mPending.clear();
    return false;
  }
  // Return arrives as a carriage return and is stored as a newline, the line end that the layout
  // looks for.
  if (c == 13) c = 10;
  // DEL (Ctrl+Backspace's character) follows a Backspace already acted on.
  if ((c < 32 && c != 10) || c == 127) return true;
  std::string sequence;
  if (c >= 0x80 && IsTrail(c)) {
    if (mPending.empty()) {
      PlaySound(0);  // a trail byte without its lead
      return true;
    }
    mPending.push_back(char(c));
    // Bytes come one at a time and wait in mPending until the lead byte's length is reached: for
    // "é", 0xC3 is kept and 0xA9 completes the two bytes, which are then inserted together.
    if (mPending.size() < size_t(SequenceLength(uint8(mPending[0])))) return true;
    sequence.swap(mPending);
  } else {
    if (!mPending.empty()) {
      PlaySound(0);  // the unfinished character is dropped
      mPending.clear();
    }
    if (c >= 0x80) {
      // A length of 0 means that no character can begin with this byte.
      if (SequenceLength(c) == 0) {
        PlaySound(0);
        return true;
      }
      mPending.push_back(char(c));
      return true;
    }
    sequence.assign(1, char(c));
  }
  // While a drag holds the mouse capture the typed character is dropped, as an insertion would
  // change the text under the moving selection.
  if (!HasCapture()) InsertTyped(sequence.data(), uint32(sequence.size()));
  mPending.clear();
  return false;
}

void cJQWinTextEdit::AfterCaretMove(bool shift) {
  // Without Shift the anchor follows and the selection closes up; with Shift it stays and the
  // selection reaches to the caret.
  mnSelEnd = mnCaretPos;
  if (!shift) mnAnchor = mnCaretPos;
  KeepCaretVisible();
  Invalidate();
}

void cJQWinTextEdit::ShowCaretNow() {
  // A caret in the hidden half of its blink would make a key look without effect, so it is shown
  // at once.
  if (IsFocus() && !mbCaretShown) {
    mbCaretShown = true;
    Invalidate();
  }
}

void cJQWinTextEdit::MoveLines(sint32 lines, bool) {
  sint32 x = 0, y = 0;
  PointFromLineCol(mnCaretLine, mnCaretCol, &x, &y);
  // The first move of a run fixes the x, and later moves reuse it. Going from column 20 through a
  // line of 3 characters to a long line therefore returns to about column 20. The value -1 means
  // that no run is going on.
  if (mnPreferredX == -1) mnPreferredX = x;
  const sint64 last = sint64(mLineStarts.size()) - 1;
  // A page that would go past the first or last line stops there.
  const uint32 line = uint32(std::clamp<sint64>(sint64(mnCaretLine) + lines, 0, std::max<sint64>(last, 0)));
  uint32 column = 0;
  ColumnFromX(line, &column, mnPreferredX);
  PlaceCaret(line, column);  // the run goes on: the preferred x stays
  KeepOffNewline();
}

bool cJQWinTextEdit::DeleteSelectionRecorded() {
  // Removes the selection as one undo step and leaves the caret at its start. Callers still have
  // to set the anchor and selection end and notify the owner.
  const uint32 lo = std::min(mnAnchor, mnSelEnd), hi = std::max(mnAnchor, mnSelEnd);
  sUndoRecord record;
  SaveCaret(record.caret);
  cJQString removed;
  const uint32 n = RemoveRange(lo, hi - lo, &removed);
  if (n > 0) {
    record.deleted = true;
    record.deletePos = lo;
    record.deletedText.assign(removed.Data(), removed.Length());
    PushUndo(std::move(record));
  } else {
    PlaySound(1);
  }
  SetCaretPos(lo);
  return n > 0;
}

bool cJQWinTextEdit::OnKeyDown(JQValueWord keyWord, JQValueWord modifierWord) {
  // The first switch handles the keys that act with or without Ctrl, the second the Ctrl
  // combinations. Typed characters do not come this way but through OnCharacter.
  const uint32 key = uint32(keyWord), modifiers = uint32(modifierWord);
  const bool shift = (modifiers & kWinModShift) != 0, ctrl = (modifiers & kWinModCtrl) != 0,
             alt = (modifiers & kWinModAlt) != 0;
  const bool editable = (mnFlags & kTextEditEditable) != 0;
  const bool single = (mnFlags & kTextEditSingleLine) != 0;
  const uint32 length = msText.Length();
  const bool selection = mnAnchor != mnSelEnd;
  // Backspace and Delete end alike.
  auto endDelete = [&]() {
    mnPreferredX = -1;
    mnAnchor = mnSelEnd = mnCaretPos;
    KeepCaretVisible();
    Invalidate();
    NotifyChanged();
  };
  // Shared by key 46 and by cut; it removes the selection if there is one and otherwise the cell
  // at the caret.
  auto deleteForward = [&]() {
    if (mnAnchor != mnSelEnd) {
      DeleteSelectionRecorded();
    } else if (mnCaretPos >= msText.Length()) {
      PlaySound(1);
    } else {
      sUndoRecord record;
      SaveCaret(record.caret);
      cJQString removed;
      const uint32 at = mnCaretPos;
      RemoveChar(at, false, &removed);
      record.deleted = true;
      record.deletePos = at;
      record.deletedText.assign(removed.Data(), removed.Length());
      PushUndo(std::move(record));
    }
    endDelete();
  };
  switch (key) {
    case 8:
      if (!editable) return true;
      if (selection) {
        DeleteSelectionRecorded();
      } else if (mnCaretPos == 0) {
        PlaySound(1);
      } else {
        sUndoRecord record;
        SaveCaret(record.caret);
        cJQString removed;
        // One character back and not one cell, to match the backward removal in RemoveChar.
        const uint32 at = PrevChar(msText.Data(), length, mnCaretPos);
        if (RemoveChar(at, true, &removed) && removed.Length() > 0) {
          record.deleted = true;
          record.deletePos = at;
          record.deletedText.assign(removed.Data(), removed.Length());
          PushUndo(std::move(record));
        } else {
          PlaySound(1);
        }
      }
      endDelete();
      return true;
    case 13:
      // Only tells the owner; the newline itself is inserted by OnCharacter.
      if (mnFlags & kTextEditNotifyReturn) Notify(kMsgTextEditKey, 13, 0);
      return true;
    case 27:
      if (!IsNavigable()) return true;
      if (selection) {
        mnAnchor = mnSelEnd = mnCaretPos;
        Invalidate();
      }
      // After dropping the selection the key goes on to the owner, as its release does in OnKeyUp.
      return SendMessageTo(GetOwner(), kWinMsgKeyDown, 27, modifiers, 0);
    case 33:
    case 34: {
      if (!editable || single) return true;
      const bool up = key == 33;
      // Comparing caret line + 1 with the table size also covers the empty table, where there is
      // no line to move to.
      const bool atEdge = up ? mnCaretLine == 0 : mnCaretLine + 1 >= mLineStarts.size();
      if (atEdge) {
        if (!selection) PlaySound(2);
      } else {
        MoveLines(up ? -std::max(1, mnVisibleLines) : std::max(1, mnVisibleLines), shift);
        if (!up && (mnFlags & kTextEditCaretVisible)) ShowCaretNow();
      }
      AfterCaretMove(shift);
      return true;
    }
    case 35:
    case 36: {
      if (!IsNavigable()) return true;
      const bool end = key == 35;
      const bool there = end ? mnCaretCol == GetLineLength(mnCaretLine) : mnCaretCol == 0;
      if (there && !selection) {
        mnPreferredX = -1;
        return true;
      }
      // With Ctrl the caret goes to the start or end of the whole text, otherwise of its line.
      if (ctrl) {
        mnCaretPos = end ? length : 0;
        DeriveCaretLineCol();
      } else {
        SetCaretLineCol(mnCaretLine, end ? GetLineLength(mnCaretLine) : 0);
        KeepOffNewline();
      }
      ShowCaretNow();
      mnPreferredX = -1;
      AfterCaretMove(shift);
      return true;
    }
    case 37:
      if (!IsNavigable()) return true;
      if (mnCaretPos == 0 && !selection) {
        PlaySound(2);
        return true;
      }
      if (mnCaretPos > 0) {
        // Alt goes to the line start and Ctrl by a word; Alt wins when both are held.
        if (alt)
          SetCaretLineCol(mnCaretLine, 0);
        else if (ctrl)
          MoveCaretWords(-1);
        else
          StepCaret(-1);
      }
      if (mnFlags & kTextEditCaretVisible) ShowCaretNow();
      mnPreferredX = -1;
      AfterCaretMove(shift);
      return true;
    case 38:
    case 40: {
      const bool up = key == 38;
      // With no line above or below in a single-line edit, the key's number is sent to the owner
      // instead, provided the change flag is set.
      if (IsNavigable() && !single) {
        const bool atEdge = up ? mnCaretLine == 0 : mnCaretLine + 1 >= mLineStarts.size();
        if (atEdge) {
          if (!selection) PlaySound(2);
        } else {
          MoveLines(up ? -1 : 1, shift);
        }
        AfterCaretMove(shift);
      } else if (mnFlags & kTextEditNotifyChange) {
        Notify(kMsgTextEditKey, key, 0);
      }
      return true;
    }
    case 39:
      if (!IsNavigable()) return true;
      if (mnCaretPos >= length && !selection) {
        PlaySound(2);
        return true;
      }
      if (mnCaretPos < length) {
        if (alt) {
          SetCaretLineCol(mnCaretLine, GetLineLength(mnCaretLine));
          KeepOffNewline();
        }
        if (ctrl)
          MoveCaretWords(1);
        else
          StepCaret(1);
      }
      ShowCaretNow();
      mnPreferredX = -1;
      AfterCaretMove(shift);
      return true;
    case 45:
      // Switches between inserting and overwriting, if the owner has allowed it.
      if (editable && (mnFlags & kTextEditAllowInsert)) mnFlags ^= kTextEditOverwrite;
      return true;
    case 46:
      if (editable) deleteForward();
      return true;
    default:
      break;
  }
  if (!ctrl) return true;
  // Shift or Alt turns these into other combinations, and during a drag the selection is still
  // changing.
  const bool clipboardKeys = !shift && !alt && !HasCapture();
  switch (key) {
    case 67:
    case 88: {
      // A password edit takes part in neither copy nor cut, as both would put its real text on the
      // clipboard.
      if (!clipboardKeys || !(mnFlags & kTextEditClipboard) || (mnFlags & kTextEditPassword)) return true;
      bool copied = false;
      if (selection) {
        const uint32 lo = std::min(mnAnchor, mnSelEnd), hi = std::max(mnAnchor, mnSelEnd);
        cJQString text;
        text.AssignChars(msText.Data() + lo, hi - lo);
        copied = mpClipboard && mpClipboard->SetText(text, true, 0);
      }
      if (key == 88 && editable) {
        // Cut deletes only what the clipboard took: the text is never lost.
        if (selection && !copied)
          PlaySound(1);
        else
          deleteForward();
      }
      return true;
    }
    case 86:
      if (clipboardKeys && (mnFlags & kTextEditClipboard) && editable && mpClipboard) {
        cJQString text;
        if (mpClipboard->GetText(text, kClipboardFirstAnswer) && text.Length() > 0) {
          if (single) {
            // Filter drops line ends in this mode, so they need no conversion.
            InsertTyped(text.Data(), text.Length());
          } else {
            // Line ends arrive as typed ones: CR LF and a lone CR become a
            // newline, the only line end the line table and the caret know.
            std::string lines;
            lines.reserve(text.Length());
            const char* p = text.Data();
            // The step over a line feed behind a carriage return keeps the pair from becoming two
            // lines: "a\r\nb\rc" gives "a\nb\nc".
            for (uint32 i = 0, n = text.Length(); i < n; ++i) {
              if (p[i] != '\r') {
                lines.push_back(p[i]);
              } else {
                lines.push_back('\n');
                if (i + 1 < n && p[i + 1] == '\n') ++i;
              }
            }
            InsertTyped(lines.data(), uint32(lines.size()));
          }
        }
      }
      return true;
    // Undo and redo change the text: a read-only edit keeps it.
    case 89:
      if (!alt && editable && !Redo()) PlaySound(3);
      return true;
    case 90:
      if (!alt && editable && !Undo()) PlaySound(3);
      return true;
    default:
      return true;
  }
}

bool cJQWinTextEdit::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  if (key == 27) return SendMessageTo(GetOwner(), kWinMsgKeyUp, 27, modifiers, 0);
  return true;
}

// -- Mouse.

void cJQWinTextEdit::SelectWord() {
  // Selects the word around the caret for a double click. On the blank just behind a word it takes
  // that word: in "one two" with the caret at 3, the selection is 0 to 3. Between two blanks, or
  // at the end behind one, nothing is selected.
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  if (length == 0) return;
  if (mnCaretPos < length && IsBlankByte(s[mnCaretPos])) {
    if (mnCaretPos == 0 || IsBlankByte(s[mnCaretPos - 1])) return;
    --mnCaretPos;  // a blank is one byte
  } else if (mnCaretPos == length && IsBlankByte(s[length - 1])) {
    return;
  }
  // Walking by bytes is enough: both ends stop next to a blank or at an end of the text, which are
  // character starts, even if the step back above landed inside a character.
  uint32 anchor = mnCaretPos, end = mnCaretPos;
  while (anchor > 0 && !IsBlankByte(s[anchor - 1])) --anchor;
  while (end < length && !IsBlankByte(s[end])) ++end;
  mnAnchor = anchor;
  mnSelEnd = mnCaretPos = end;
  DeriveCaretLineCol();
  KeepCaretVisible();
}

bool cJQWinTextEdit::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  // An edit the user cannot move about in passes the click to its owner with the coordinates and
  // takes no capture.
  if (!IsNavigable()) {
    Notify(kMsgTextEditClick, JQValueWord(sint64(x)), JQValueWord(sint64(y)));
    return true;
  }
  // The second click counts if it comes within mnDoubleClickMs. The watch is then switched off, so
  // a third quick click starts a new pair.
  const bool doubleClick = mbClickWatchRunning && mClickWatch.GetElapsed() < mnDoubleClickMs;
  if (doubleClick) {
    mbClickWatchRunning = false;
  } else {
    mClickWatch.Restart();
    mbClickWatchRunning = true;
  }
  // With the capture the edit goes on receiving mouse moves outside its area; OnMouseMove takes it
  // as the sign of a drag.
  SetCapture();
  uint32 line = 0, column = 0;
  LineColFromPoint(&line, &column, x, y);
  SetCaretLineCol(line, column);
  KeepOffNewline();
  mnSelEnd = mnCaretPos;
  // With Shift the anchor stays, so the click extends the selection from where it began.
  if (!(modifiers & kWinModShift)) mnAnchor = mnCaretPos;
  if (doubleClick) SelectWord();
  Invalidate();
  mnPreferredX = -1;
  return true;
}

bool cJQWinTextEdit::OnMouseDownR(sint32 x, sint32 y, uint32) {
  // A right click matters only to the owner of an edit without navigation; otherwise false reports
  // it as not handled.
  if (IsNavigable()) return false;
  Notify(kMsgTextEditRightClick, JQValueWord(sint64(x)), JQValueWord(sint64(y)));
  return true;
}

bool cJQWinTextEdit::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!IsNavigable() || !HasCapture()) {
    if (mScrollTimer.IsActive()) mScrollTimer.Stop();
    return false;
  }
  // Started by the first move of a drag and stopped by the button's release or by a move without
  // capture. It drives AutoScrollStep while the mouse stands still outside the window.
  if (!mScrollTimer.IsActive()) mScrollTimer.Start(kScrollTimerMs);
  uint32 line = 0, column = 0;
  LineColFromPoint(&line, &column, x, y);
  SetCaretLineCol(line, column);
  KeepOffNewline();
  if (mnCaretPos != mnSelEnd) {
    mnSelEnd = mnCaretPos;
    Invalidate();
  }
  return true;
}

bool cJQWinTextEdit::OnMouseUpL(sint32, sint32, uint32) {
  if (!IsNavigable() || !HasCapture()) return false;
  ReleaseCapture();
  mScrollTimer.Stop();
  return true;
}

void cJQWinTextEdit::AutoScrollStep() {
  // Scrolls one step towards a mouse held outside and then plays a mouse move to a point just
  // inside, so that the selection grows with the view. One direction is served per tick, the
  // vertical one first.
  if (!HasCapture() || !GetWindowMgr()) return;
  sint32 x = 0, y = 0;
  GetWindowMgr()->GetMousePosIn(this, &x, &y);
  const sint32 w = GetWidth(), h = GetHeight(), half = mnLineHeight / 2;
  // Two pixels outside are tolerated before scrolling starts. The point half a line from the edge
  // makes the outermost visible line the new end of the selection.
  if (y < -2) {
    if (ScrollLineUp()) OnMouseMove(x, half, 0);
  } else if (y >= h + 2) {
    if (ScrollLineDown()) OnMouseMove(x, h - half, 0);
  } else if (x < -2) {
    if (ScrollLeft()) OnMouseMove(0, y, 0);
  } else if (x >= w + 2) {
    if (ScrollRight()) OnMouseMove(w, y, 0);
  }
  KeepCaretVisible();
}

bool cJQWinTextEdit::OnMouseWheel(sint32, sint32, uint32, sint32 delta) {
  if (HasCapture()) return true;
  // One line per 100 units, with the remainder dropped: 250 scrolls two lines up and -250 two
  // lines down. Of the two loops at most one runs.
  for (sint32 i = 0; i < delta / 100; ++i) ScrollLineUp();
  for (sint32 i = 0; i < -delta / 100; ++i) ScrollLineDown();
  return true;
}

// -- Focus.

bool cJQWinTextEdit::OnSetFocus(cIJQWin* previous) {
  // Caret, outline and the selection colours depend on the focus in Draw, so a change of focus
  // needs a repaint.
  Invalidate();
  if (mnFlags & kTextEditNotifyGotFocus) Notify(kMsgTextEditGotFocus, 0, 0);
  return cJQWin::OnSetFocus(previous);
}

bool cJQWinTextEdit::OnKillFocus(cIJQWin*) {
  Invalidate();
  if (mnFlags & kTextEditNotifyLostFocus) Notify(kMsgTextEditLostFocus, 0, 0);
  return false;
}

// -- Timers: they only post; the work runs on the window thread.

void cJQWinTextEdit::BlinkTick(uintptr_t self) {
  cJQWinTextEdit* edit = reinterpret_cast<cJQWinTextEdit*>(self);
  edit->PostMessageTo(edit, kMsgTextEditCaretBlink, 0, 0, 0);
}

void cJQWinTextEdit::ScrollTick(uintptr_t self) {
  cJQWinTextEdit* edit = reinterpret_cast<cJQWinTextEdit*>(self);
  edit->PostMessageTo(edit, kMsgTextEditAutoScroll, 0, 0, 0);
}

// Each tick toggles the caret, so half the period is one phase: a period of 1000 shows it for 500
// ms and hides it for 500 ms. A timer already running is left as it is.
void cJQWinTextEdit::StartBlink() {
  // The timer does not keep the edit alive: the edit stops it when it goes.
  if (!mCaretTimer.IsActive()) mCaretTimer.Start(mnCaretPeriod / 2);
}

void cJQWinTextEdit::StopBlink() { mCaretTimer.Stop(); }

// Blinking needs a visible window and both flags, because a read-only edit has no caret to blink.
// A running timer is stopped first, as StartBlink would otherwise keep its old period.
void cJQWinTextEdit::UpdateBlink() {
  const uint32 both = kTextEditCaretVisible | kTextEditEditable;
  if (IsVisible() && (mnFlags & both) == both) {
    mCaretTimer.Stop();
    StartBlink();
  } else {
    StopBlink();
  }
}

bool cJQWinTextEdit::ProcessMessage(cJQWinMessage* m) {
  // Takes the notices of both kinds of scroll bar and the messages its own timers posted; others
  // go to the base. In the bar notices p2 is 0 for the vertical and 1 for the horizontal bar.
  if (!m) return false;
  if (m->type == kWinMsgCommand && m->p1 == kSliderNotifyChanged && m->p2 <= 1) {
    const uint32 i = uint32(m->p2);
    // While UpdateBars sets the bar, its answers are ignored; only a value the user chose scrolls
    // the view.
    if (mpOwnBar[i] && !mbSettingBars) {
      const sint32 value = mpOwnBar[i]->GetValue();
      bool changed = false;
      if (i == 0 && uint32(std::max(0, value)) != mnTopLine) {
        mnTopLine = uint32(std::max(0, value));
        changed = true;
      } else if (i == 1 && value != mnHOffset) {
        mnHOffset = std::max(0, value);
        changed = true;
      }
      if (changed) Invalidate();
    }
    return true;
  }
  if (m->type == kScrollbar2MsgChanged && m->p2 <= 1) {
    const uint32 i = uint32(m->p2);
    if (mpAttachedBar[i]) {
      sint32 value = 0;
      mpAttachedBar[i]->GetValue(&value);
      value = std::max(0, value);
      if (i == 0 && uint32(value) != mnTopLine) {
        mnTopLine = uint32(value);
        Invalidate();
      } else if (i == 1 && value != mnHOffset) {
        mnHOffset = value;
        Invalidate();
      }
    }
    return true;
  }
  if (m->type == kMsgTextEditCaretBlink) {
    // Without the focus the phase stays as it was, and no repaint is spent on a caret that is not
    // drawn.
    if (IsFocus()) {
      mbCaretShown = !mbCaretShown;
      Invalidate();
    }
    return true;
  }
  if (m->type == kMsgTextEditAutoScroll) {
    AutoScrollStep();
    return true;
  }
  return cJQWin::ProcessMessage(m);
}

// -- Scroll bars.

cIJQWin* cJQWinTextEdit::GetVBarWindow() {
  // The two kinds are never in use together, as CreateOwnBar checks both pointers. Null means that
  // no bar takes up space now; a supplied bar that is waiting hidden does not count.
  if (mpOwnBar[0]) return mpOwnBar[0]->GetWindow();
  return mpAttachedBar[0] ? mpAttachedBar[0]->GetWindow() : nullptr;
}

cIJQWin* cJQWinTextEdit::GetHBarWindow() {
  if (mpOwnBar[1]) return mpOwnBar[1]->GetWindow();
  return mpAttachedBar[1] ? mpAttachedBar[1]->GetWindow() : nullptr;
}

bool cJQWinTextEdit::IsVScrollbarVisible() {
  cIJQWin* bar = GetVBarWindow();
  return bar && bar->IsVisible();
}

bool cJQWinTextEdit::IsHScrollbarVisible() {
  cIJQWin* bar = GetHBarWindow();
  return bar && bar->IsVisible();
}

void cJQWinTextEdit::ApplyBarImage(bool vertical) {
  const int i = vertical ? 0 : 1;
  if (!mpOwnBar[i] || !mpBarImage[i]) return;
  cJQRect r = mBarImageRect[i];
  // An empty rectangle stands for the whole image.
  if (r.right <= r.left || r.bottom <= r.top) r = {0, 0, mpBarImage[i]->GetWidth(), mpBarImage[i]->GetHeight()};
  mpOwnBar[i]->SetImage(&r, mpBarImage[i], 0);
}

void cJQWinTextEdit::CreateOwnBar(bool vertical) {
  const int i = vertical ? 0 : 1;
  // Puts a scroll bar in use, and prefers one supplied by the owner to making its own. Index 0 is
  // vertical and 1 horizontal in all the bar arrays.
  if (mpOwnBar[i] || mpAttachedBar[i]) return;
  if (mpSuppliedBar[i]) {
    mpAttachedBar[i] = mpSuppliedBar[i];
    // An attached bar holds a second reference beside the supplied one, so taking it out of use
    // does not lose it.
    mpAttachedBar[i]->AddRef();
    mpAttachedBar[i]->GetWindow()->Show();
    return;
  }
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQWinScrollbar* bar = controls ? controls->CreateScrollbar(vertical ? 0 : 1, vertical ? 2 : 1, 0, 100, 0) : nullptr;
  if (!bar) {
    // With the flag gone, ShowHideBars no longer asks for this bar and does not repeat the failure
    // at each measuring.
    mnFlags &= ~uint32(vertical ? kTextEditVScroll : kTextEditHScroll);
    return;
  }
  cIJQWin* window = bar->GetWindow();
  if (!AddChild(window)) {
    bar->Release();
    mnFlags &= ~uint32(vertical ? kTextEditVScroll : kTextEditHScroll);
    return;
  }
  window->SetOwner(this);
  sint32 hints[4] = {0, 0, 0, 0};
  bar->GetSizeHints(hints);
  const sint32 thickness = std::max(1, vertical ? hints[0] : hints[1]);
  // Only the thickness matters here, since Metrics subtracts it from the text area; PlaceBars
  // gives the bar its real place and length afterwards.
  window->SetArea(0, 0, vertical ? thickness : 3 * thickness, vertical ? 3 * thickness : thickness);
  mpOwnBar[i] = bar;
  ApplyBarImage(vertical);
  // An edit not yet created leaves its child alone; a bar added later has to be created here.
  if (IsCreated()) window->Create();
}

void cJQWinTextEdit::RemoveOwnBar(bool vertical) {
  const int i = vertical ? 0 : 1;
  if (mpOwnBar[i]) {
    cIJQWinScrollbar* bar = mpOwnBar[i];
    // The pointer is cleared before the child is removed, so that code running during the removal
    // finds no bar in use.
    mpOwnBar[i] = nullptr;
    RemoveChild(bar->GetWindow());
    bar->Release();
  }
  if (mpAttachedBar[i]) {
    // A supplied bar is merely hidden and remains a child, ready for the next time it is needed.
    mpAttachedBar[i]->GetWindow()->Hide();
    mpAttachedBar[i]->Release();
    mpAttachedBar[i] = nullptr;
  }
}

// Measures all lines, so its cost grows with the whole text; callers ask for it only when a
// horizontal bar exists or may be needed. The newline is left out because it is not drawn.
sint32 cJQWinTextEdit::WidestLine() {
  sint32 widest = 0;
  for (uint32 line = 0; line < mLineStarts.size(); ++line) {
    uint32 end = LineEnd(line);
    if (end > mLineStarts[line] && msText.Data()[end - 1] == '\n') --end;
    widest = std::max(widest, Width(mLineStarts[line], end));
  }
  return widest;
}

void cJQWinTextEdit::ShowHideBars() {
  // Makes the bars in use match the need: a vertical one when there are more lines than fit, a
  // horizontal one when an unwrapped line is too wide. An area without width or height gets none,
  // as nothing could be scrolled in it.
  if (!IsCreated()) return;
  const bool sized = mnTextWidth != 0 && mnTextHeight != 0;
  const bool needV = (mnFlags & kTextEditVScroll) && sized && sint64(mLineStarts.size()) > mnVisibleLines;
  const bool needH = (mnFlags & kTextEditHScroll) && !(mnFlags & kTextEditWrapped) && sized && WidestLine() > mnTextWidth;
  bool changed = false;
  if (needV != (GetVBarWindow() != nullptr)) {
    needV ? CreateOwnBar(true) : RemoveOwnBar(true);
    changed = true;
  }
  if (needH != (GetHBarWindow() != nullptr)) {
    needH ? CreateOwnBar(false) : RemoveOwnBar(false);
    changed = true;
  }
  if (!changed) return;
  // A bar that came or went changes the text width and perhaps the line breaks, so all is measured
  // again. The raised depth keeps that call from coming back here.
  ++mnMetricsDepth;
  Metrics();
  --mnMetricsDepth;
  PlaceBars();
  UpdateBars(true);
}

void cJQWinTextEdit::PlaceBars() {
  cIJQWin* v = GetVBarWindow();
  cIJQWin* h = GetHBarWindow();
  const sint32 w = GetWidth(), ht = GetHeight();
  // The vertical bar stands at the right and the horizontal one at the bottom, with the corner
  // left free. In 200 by 100 with both 16 thick, they take {184, 0, 200, 84} and {0, 84, 184,
  // 100}.
  const sint32 vt = v ? std::max(1, v->GetWidth()) : 0, hh = h ? std::max(1, h->GetHeight()) : 0;
  if (v) v->SetArea(w - vt, 0, w, ht - hh);
  if (h) h->SetArea(0, ht - hh, w - vt, ht);
}

void cJQWinTextEdit::UpdateBars(bool ranges) {
  // An own bar answers the value given to it with a change notice, cut to its
  // range; the view the edit chose stands (a caret at the end of the widest
  // line lies a caret's width past that range, Page Down may show only the
  // last line), so those echoes are not taken back as scrolling.
  const bool outer = !mbSettingBars;
  // A nested call finds the flag already set and leaves it for the outermost one to clear.
  mbSettingBars = true;
  const sint32 lines = sint32(std::min<size_t>(mLineStarts.size(), INT32_MAX));
  const sint32 visible = std::max(1, mnVisibleLines);
  if (mpOwnBar[0]) {
    if (ranges) {
      // An own bar's range holds the possible top lines: 10 lines with 4 visible give 0 to 6, and
      // 10 / 4 + 1 = 3 pages. The range is set before the value, because the bar cuts the value to
      // its range.
      const sint32 m = std::max(0, lines - mnVisibleLines);
      mpOwnBar[0]->SetRange(0, m);
      mpOwnBar[0]->SetStepCounts(uint32(m), uint32(lines / visible + 1));
    }
    mpOwnBar[0]->SetValue(sint32(mnTopLine));
  } else if (mpAttachedBar[0]) {
    if (ranges) {
      // An attached bar takes the total and the visible amount separately and does that
      // subtraction itself or not at all; here it just gets both numbers.
      mpAttachedBar[0]->SetMin(0, false);
      mpAttachedBar[0]->SetMax(lines, false);
      mpAttachedBar[0]->SetVisibleRange(mnVisibleLines, false);
      mpAttachedBar[0]->SetPageOverlap(1);
    }
    mpAttachedBar[0]->SetValue(sint32(mnTopLine), false);
  }
  if (mpOwnBar[1] || mpAttachedBar[1]) {
    // Measuring the widest line is costly, so it is skipped when only the position has moved.
    const sint32 widest = ranges ? WidestLine() : 0;
    if (mpOwnBar[1]) {
      if (ranges) {
        const sint32 m = std::max(0, widest - mnTextWidth);
        mpOwnBar[1]->SetRange(0, m);
        mpOwnBar[1]->SetStepCounts(uint32(m), uint32(widest / std::max(1, mnTextWidth) + 1));
      }
      mpOwnBar[1]->SetValue(mnHOffset);
    } else {
      if (ranges) {
        mpAttachedBar[1]->SetMin(0, false);
        mpAttachedBar[1]->SetMax(widest, false);
        mpAttachedBar[1]->SetVisibleRange(mnTextWidth, false);
        mpAttachedBar[1]->SetPageOverlap(1);
      }
      mpAttachedBar[1]->SetValue(mnHOffset, false);
    }
  }
  if (outer) mbSettingBars = false;
}

void cJQWinTextEdit::GetVScrollImage(cIJQDrawSurface** image, cJQRect* rect) {
  if (image) *image = mpBarImage[0];
  if (rect) *rect = mBarImageRect[0];
}

void cJQWinTextEdit::GetHScrollImage(cIJQDrawSurface** image, cJQRect* rect) {
  if (image) *image = mpBarImage[1];
  if (rect) *rect = mBarImageRect[1];
}

void cJQWinTextEdit::SetVScrollImage(cIJQDrawSurface* image, const cJQRect* rect) {
  // Referencing before releasing allows setting the same image again with another part of it.
  // Without a rectangle the stored one is empty, which ApplyBarImage takes as the whole image.
  if (image) image->AddRef();
  if (mpBarImage[0]) mpBarImage[0]->Release();
  mpBarImage[0] = image;
  mBarImageRect[0] = rect ? *rect : cJQRect{};
  ApplyBarImage(true);
}

void cJQWinTextEdit::SetHScrollImage(cIJQDrawSurface* image, const cJQRect* rect) {
  if (image) image->AddRef();
  if (mpBarImage[1]) mpBarImage[1]->Release();
  mpBarImage[1] = image;
  mBarImageRect[1] = rect ? *rect : cJQRect{};
  ApplyBarImage(false);
}

bool cJQWinTextEdit::AttachBar(cIJQWinScrollbar2* bar, bool vertical) {
  const int i = vertical ? 0 : 1;
  // The old supplied bar may hold two references, one of them for being in use; both are given up,
  // the last one after its window has left the edit.
  if (mpSuppliedBar[i]) {
    cIJQWinScrollbar2* old = mpSuppliedBar[i];
    mpSuppliedBar[i] = nullptr;
    if (mpAttachedBar[i] == old) {
      old->Release();
      mpAttachedBar[i] = nullptr;
    }
    RemoveChild(old->GetWindow());
    old->Release();
  }
  if (!bar) {
    RemoveOwnBar(vertical);
    return true;
  }
  cIJQWin* window = bar->GetWindow();
  // A window has one parent, so the bar leaves its former one before it becomes a child here. If
  // adding fails the result is false and the previous bar is already gone.
  if (cIJQWin* parent = window->GetParent()) parent->RemoveChild(window);
  if (!AddChild(window)) return false;
  window->SetOwner(this);
  // This number comes back as p2 in the bar's change notices and tells ProcessMessage which bar
  // moved.
  window->SetID(vertical ? 0 : 1);
  window->Hide();
  // Any own bar goes first, or CreateOwnBar would find the place taken and never show the supplied
  // one.
  RemoveOwnBar(vertical);
  bar->AddRef();
  mpSuppliedBar[i] = bar;
  if (IsCreated()) {
    ShowHideBars();
    PlaceBars();
  }
  return true;
}

bool cJQWinTextEdit::SetVScrollbar(cIJQWinScrollbar2* bar) { return AttachBar(bar, true); }
bool cJQWinTextEdit::SetHScrollbar(cIJQWinScrollbar2* bar) { return AttachBar(bar, false); }

// -- Life cycle.

bool cJQWinTextEdit::Create() {
  if (IsCreated()) return true;
  const bool created = cJQWin::Create();
  if (!mpFont) {
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
      // An unknown font id falls back to the default font. The reference added below is the one
      // that Destroy or the destructor releases; a font set earlier by SetFont is kept.
      cIJQFont* font = controls->GetFont(mnFontID ? mnFontID : kDefaultFontID);
      if (!font) font = controls->GetFont(kDefaultFontID);
      if (font) {
        font->AddRef();
        mpFont = font;
      }
    }
  }
  ApplyCursorForFlags();
  const uint32 both = kTextEditCaretVisible | kTextEditEditable;
  if (IsVisible() && (mnFlags & both) == both) StartBlink();
  mnEncoding = JQGetStringEncoding();
  if (!mpClipboard) JQLookupService(kServiceIdClipboard, kIIDJQClipboardService, reinterpret_cast<void**>(&mpClipboard));
  // Comes last because it needs the font and the created state, and it brings in text and flags
  // that were set before creation.
  Metrics();
  return created;
}

// Gives back all counted objects and clears the pointers, so that neither the destructor nor a
// second call releases them again. Supplied bars and images have to be set anew before the edit is
// created once more, while the font is found again by its id.
bool cJQWinTextEdit::Destroy() {
  mCaretTimer.Stop();
  mScrollTimer.Stop();
  for (int i = 0; i < 2; ++i) {
    if (mpOwnBar[i]) {
      RemoveChild(mpOwnBar[i]->GetWindow());
      mpOwnBar[i]->Release();
      mpOwnBar[i] = nullptr;
    }
    if (mpBarImage[i]) mpBarImage[i]->Release();
    mpBarImage[i] = nullptr;
    if (mpAttachedBar[i]) mpAttachedBar[i]->Release();
    mpAttachedBar[i] = nullptr;
    if (mpSuppliedBar[i]) mpSuppliedBar[i]->Release();
    mpSuppliedBar[i] = nullptr;
  }
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
  if (mpClipboard) mpClipboard->Release();
  mpClipboard = nullptr;
  return cJQWin::Destroy();
}

void cJQWinTextEdit::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQWin::SetArea(left, top, right, bottom);
  if (!IsCreated()) return;
  // Measuring comes before placing, since the new size can add or remove a bar.
  Metrics();
  PlaceBars();
  UpdateBars(true);
  Invalidate();
}

uint32 cJQWinTextEdit::SetFlag(uint32 mask, bool on) {
  // The blink timer follows visibility, so a hidden edit posts no blink messages.
  if (mask & winflag_visible) {
    const uint32 both = kTextEditCaretVisible | kTextEditEditable;
    if (on && (mnFlags & both) == both && IsCreated())
      StartBlink();
    else if (!on)
      StopBlink();
  }
  return cJQWin::SetFlag(mask, on);
}

void cJQWinTextEdit::Show() {
  // Text changed while hidden was laid out but not scrolled to the caret, and the bars were not
  // adjusted; both happen before the window appears.
  if (IsCreated()) {
    KeepCaretVisible();
    ShowHideBars();
  }
  Invalidate();
  cJQWin::Show();
}

// -- Drawing.

bool cJQWinTextEdit::Draw() {
  // Paints from back to front: fill or image, text lines with the selection over them, caret,
  // outline. It reads the line table and scroll values as they are and changes none of them.
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (mnFlags & kTextEditOpaque) {
    if (mpBackground) {
      const sint32 iw = mpBackground->GetWidth(), ih = mpBackground->GetHeight();
      // The image is cut into three by three parts: corners keep their size while edges and middle
      // stretch. Under 3 pixels a side there are no thirds to cut, so the whole image is
      // stretched.
      if (mbNineGrid && iw >= 3 && ih >= 3) {
        const sint32 cw = iw / 3, ch = ih / 3;
        const sint32 sx[4] = {0, cw, iw - cw, iw}, sy[4] = {0, ch, ih - ch, ih};
        const sint32 dx[4] = {0, cw, std::max(cw, w - cw), w}, dy[4] = {0, ch, std::max(ch, h - ch), h};
        // An image 30 wide in a window 100 wide has its cuts at 10 and 20 and draws them at 10 and
        // 90. At a width of 15 the two inner edges both fall on 10, and the empty middle column is
        // skipped.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            if (dx[c + 1] > dx[c] && dy[r + 1] > dy[r])
              pc->DrawImage(mpBackground, {sx[c], sy[r], sx[c + 1], sy[r + 1]}, {dx[c], dy[r], dx[c + 1], dy[r + 1]});
      } else {
        pc->DrawImage(mpBackground, {0, 0, iw, ih}, {0, 0, w, h});
      }
    } else {
      pc->SetColor(GetFillColorOpaque());
      pc->FillRect({0, 0, w, h});
    }
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  const bool focus = IsFocus();
  if (mpFont && surface && mnTextWidth != 0 && !mLineStarts.empty()) {
    cUTF8Scope scope(mpFont);
    const bool password = (mnFlags & kTextEditPassword) != 0;
    const char* text = msText.Data();
    // The pointer stays good for the whole drawing: Width asks for the same string, and with an
    // unchanged character count it is not rebuilt.
    const char* source = password ? PasswordText().data() : text;
    // Byte offsets of the text to offsets of the drawn source.
    auto map = [&](uint32 p) { return password ? CountChars(text, p) : p; };
    const sint32 hscroll = HScroll();
    const cJQDrawRect clip{mnLeftGutter, 0, w - mnLeftGutter, h};
    const uint32 s0 = std::min(mnAnchor, mnSelEnd), s1 = std::max(mnAnchor, mnSelEnd);
    // Without the focus a selection is drawn only if the owner asked for it by flag.
    const bool showSelection = s0 != s1 && (focus || (mnFlags & kTextEditShowSelection));
    // Exclusive end of the visible lines, cut to the table for a text that does not fill the view.
    const uint32 last = uint32(std::min<uint64>(uint64(mnTopLine) + uint32(std::max(0, mnVisibleLines)), mLineStarts.size()));
    for (uint32 line = mnTopLine; line < last; ++line) {
      const sint32 y = mnTopGutter + sint32(line - mnTopLine) * mnLineHeight;
      uint32 start = mLineStarts[line], end = LineEnd(line);
      if (end > start && text[end - 1] == '\n') --end;
      // Skip what lies left of the scrolled view (single line: from the first visible byte).
      uint32 from = start;
      sint32 skipped = 0;
      if (mnFlags & kTextEditSingleLine) {
        from = std::min<uint32>(uint32(mnFirstVisible), end);
        skipped = hscroll;
      }
      // In single-line mode the skipped width cancels the scrolling, so the first shown character
      // starts exactly at the left gutter. Otherwise the whole line is drawn from its scrolled
      // place and clipped.
      const sint32 x = mnLeftGutter - hscroll + skipped;
      // Text goes straight to the surface while fills go through the paint context, so pending
      // fills are flushed first; otherwise they could land on top of the text.
      pc->Flush();
      // A line selected from end to end is drawn just once, in the selection colours. A partly
      // selected one is drawn plain first and the selected part goes over it.
      const bool whole = showSelection && s0 <= start && s1 >= end;
      if (!whole && end > from)
        mpFont->DrawText(surface, x, y, source + map(from), sint32(map(end) - map(from)), MapColor(mColors[0]),
                         MapColor(mColors[1]), &clip, nullptr);
      if (showSelection) {
        // Cuts the selection to this line; lines outside it get two equal ends and draw no band.
        const uint32 a = std::clamp(s0, from, end), b = std::clamp(s1, from, end);
        if (a < b) {
          const sint32 xa = x + Width(from, a), xb = x + Width(from, b);
          // Cut to the text area; a run scrolled wholly out of it has no band
          // (a reversed rectangle would be filled beside the area).
          const sint32 left = std::max(xa, clip.left), right = std::min(xb, clip.right);
          if (left < right) {
            pc->SetColor(mColors[kTextEditColorHighlight]);
            pc->FillRect({left, y, right, y + mnLineHeight});
          }
          pc->Flush();
          mpFont->DrawText(surface, xa, y, source + map(a), sint32(map(b) - map(a)), MapColor(mColors[4]),
                           MapColor(mColors[5]), &clip, nullptr);
        }
      }
    }
    if (mbCaretShown && focus && mnCaretLine >= mnTopLine && mnCaretLine < last) {
      const uint32 start = mLineStarts[mnCaretLine];
      sint32 x = mnLeftGutter + Width(start, mnCaretPos) - hscroll;
      const sint32 thickness = mnLineHeight < 24 ? 1 : 2;
      bool draw = x >= mnLeftGutter && x < w - mnLeftGutter;
      // Blanks at the end of a wrapped line can reach past the text width. The caret is then held
      // at the right edge, where it would otherwise vanish.
      if (!draw && (mnFlags & kTextEditWrapped) && x >= w - mnLeftGutter) {
        x = w - mnLeftGutter - thickness;
        draw = true;
      }
      if (draw) {
        const sint32 y = mnTopGutter + sint32(mnCaretLine - mnTopLine) * mnLineHeight;
        pc->SetColor(mColors[kTextEditColorCaret]);
        // The first and last pixel rows are left free for the outline.
        pc->FillRect({x, std::max(y, 1), x + thickness, std::min(y + mnLineHeight, h - 1)});
      }
    }
  }
  // Drawn last so that it lies over text and background, and only while the edit has the focus.
  if ((mnFlags & kTextEditOutline) && focus) {
    pc->SetColor(mColors[kTextEditColorOutline]);
    pc->FillRect({0, 0, w, 1});
    pc->FillRect({0, h - 1, w, h});
    pc->FillRect({0, 0, 1, h});
    pc->FillRect({w - 1, 0, w, h});
  }
  return true;
}

// Returns null when memory runs out. The cast goes through cIJQWin to settle which base supplies
// the cIJQUnknown pointer.
cIJQUnknown* JQNewWinTextEdit() {
  cJQWinTextEdit* edit = new (std::nothrow) cJQWinTextEdit(kTextEditFactoryFlags);
  return edit ? static_cast<cIJQWin*>(edit) : nullptr;
}
