/*
 * Keeps one line of UTF-8 text as bytes and lets typed characters, keys, the pointer and callers
 * edit it. Caret, anchor, selection end and first visible position are byte offsets into that one
 * string, so the editing paths snap them to character starts. Text changes pass through SetText,
 * DeleteAt or InsertBytes, which count the edit and then notify the owner; its handler may call
 * back in, so the input methods compare counters before moving the caret. They finish with
 * ScrollToCaret and Invalidate, and Draw paints the run that fits. Create fills in a font and
 * colours still unset.
 */
#include "ui/controls/JQWinLineInput.h"

#include <algorithm>
#include <climits>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinTextEntryUtil.h"

using namespace nJQTextEntry;

namespace {

// A frame one pixel wide: top and left in one colour, bottom and right in another.
void Bevel(cIJQPaintContext* pc, const cJQDrawRect& r, uint32 topLeft, uint32 bottomRight) {
  // An empty or inverted rectangle draws nothing; without this test the one-pixel strips would
  // still be filled outside it.
  if (r.right <= r.left || r.bottom <= r.top) return;
  pc->SetColor(topLeft);
  pc->FillRect({r.left, r.top, r.right, r.top + 1});
  pc->FillRect({r.left, r.top, r.left + 1, r.bottom});
  // The second colour goes on last and so owns the two shared corners: in a 10 by 10 frame the
  // pixels (9,0) and (0,9) take bottomRight.
  pc->SetColor(bottomRight);
  pc->FillRect({r.left, r.bottom - 1, r.right, r.bottom});
  pc->FillRect({r.right - 1, r.top, r.right, r.bottom});
}

}  // namespace

// SetArea already applies the minimum size here, from the default gutters, the outline style and a
// text height of 1, so the 128 by 64 start size stands. Create applies it again once a font is
// known.
cJQWinLineInput::cJQWinLineInput(bool editable) : mbEditable(editable) {
  SetArea(0, 0, 128, 64);
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) SetFillColorNative(controls->GetColorNative(kColorFill));
}

cJQWinLineInput::~cJQWinLineInput() {
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
}

bool cJQWinLineInput::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinLineInput) {
    *out = static_cast<cIJQWinLineInput*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// -- Look.

void cJQWinLineInput::SetFont(cIJQFont* font) {
  // The new font is referenced before the old one is released, so that setting the font already
  // held cannot drop its last reference in between. A null font is allowed: the text height falls
  // to 1 and Draw leaves out the text.
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
  mnTextHeight = mpFont ? std::max<sint32>(1, mpFont->GetLineHeight(0, 0)) : 1;
  Invalidate();
}

// Slot 0 colours enabled text, slot 1 disabled text and slot 2 selected text. The values are
// stored as given and passed to DrawText, unlike the outline and highlight colours, which go
// through UnmapColor first because the paint context takes them.
bool cJQWinLineInput::SetColor(uint32 index, uint32 pixel) {
  if (index > 2) return false;
  if (mColors[index] != pixel) {
    mColors[index] = pixel;
    Invalidate();
  }
  return true;
}

// An unset slot answers false and leaves *out alone, so the caller can tell it from a colour.
bool cJQWinLineInput::GetColor(uint32 index, uint32* out) {
  if (index > 2 || mColors[index] == kJQWinTextColorUnset) return false;
  if (out) *out = mColors[index];
  return true;
}

bool cJQWinLineInput::ResetColor(uint32 index) {
  if (index > 2) return false;
  mColors[index] = kJQWinTextColorUnset;
  Invalidate();
  return true;
}

void cJQWinLineInput::SetFilled(bool on) {
  mbFilled = on;
  Invalidate();
}

void cJQWinLineInput::SetOutlineStyle(uint32 style) {
  mnOutlineStyle = style;
  Invalidate();
}

void cJQWinLineInput::GetOutlineStyle(uint32* out) {
  if (out) *out = mnOutlineStyle;
}

bool cJQWinLineInput::SetOutlineColorNative(uint32 index, uint32 pixel) {
  if (index > 3) return false;
  // The stored form is the unmapped one; the getter maps it back. Comparing after the conversion
  // saves a repaint when the same colour comes in again.
  const uint32 argb = UnmapColor(pixel);
  if (mOutlineColors[index] != argb) {
    mOutlineColors[index] = argb;
    Invalidate();
  }
  return true;
}

bool cJQWinLineInput::GetOutlineColorNative(uint32 index, uint32* out) {
  if (index > 3) return false;
  if (out) *out = MapColor(mOutlineColors[index]);
  return true;
}

void cJQWinLineInput::SetHighlightColorNative(uint32 pixel) {
  mnHighlight = UnmapColor(pixel);
  Invalidate();
}

void cJQWinLineInput::GetHighlightColorNative(uint32* out) {
  if (out) *out = MapColor(mnHighlight);
}

void cJQWinLineInput::SetHighlightAlpha(float32 alpha) {
  // NaN is the one value that differs from itself. It becomes 1 here because std::clamp would pass
  // it through.
  mfHighlightAlpha = alpha != alpha ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
  Invalidate();
}

void cJQWinLineInput::GetHighlightAlpha(float32* out) {
  if (out) *out = mfHighlightAlpha;
}

void cJQWinLineInput::SetGutters(uint8 left, uint8 top, uint8 right, uint8 bottom) {
  mGutters[0] = left;
  mGutters[1] = top;
  mGutters[2] = right;
  mGutters[3] = bottom;
  Invalidate();
}

void cJQWinLineInput::GetGutters(uint8* out) {
  if (out) std::copy(mGutters, mGutters + 4, out);
}

void cJQWinLineInput::GetSizeHints(sint32* out) {
  if (!out) return;
  // The edge thickness follows what Draw paints: one frame for styles 1 and 2, two nested ones for
  // style 3, none otherwise. With gutters 2, 0, 2, 0, style 1 and a text height of 16 the minimum
  // is 2+2+2 = 6 wide and 16+2 = 18 high.
  const sint32 e = mnOutlineStyle == 1 || mnOutlineStyle == 2 ? 1 : mnOutlineStyle == 3 ? 2 : 0;
  out[0] = mGutters[0] + mGutters[2] + 2 * e;
  out[1] = mGutters[1] + mGutters[3] + mnTextHeight + 2 * e;
  out[2] = INT_MAX;
  out[3] = INT_MAX;
}

bool cJQWinLineInput::SetSound(uint32 index, uint32 id) {
  if (index > 2) return false;
  mSounds[index] = id;
  return true;
}

// Slot 0 answers refused or malformed characters and slot 1 a full field. An id of 0 keeps the
// slot silent.
void cJQWinLineInput::PlaySound(uint32 index) {
  if (index <= 2 && mSounds[index] != 0) PlayEntrySound(mSounds[index]);
}

// -- Text.

uint32 cJQWinLineInput::GetText(cIJQString& out) {
  out.Assign(msText);
  return msText.Length();
}

void cJQWinLineInput::SetTextChars(const char* text) {
  if (!text) {
    SetText(nullptr);
    return;
  }
  cJQString s;
  s.AssignCString(text);
  SetText(&s);
}

void cJQWinLineInput::SetText(const cIJQString* text) {
  // Only whole, valid characters are kept, and the limit cuts at a character end.
  std::string bytes = text ? DropInvalid(text->Data(), text->Length(), nullptr) : std::string();
  const uint32 keep = CutAtChar(bytes.data(), uint32(bytes.size()), mnLimit);
  msText.AssignChars(bytes.data(), keep);
  // Both counters move before the notification. An OnCharacter call that is waiting for its own
  // change handler sees from them that the text was replaced meanwhile.
  ++mnTextSets;
  ++mnEdits;
  mPending.clear();
  // A handler that calls SetText again replaces the text without a second notification, which
  // would otherwise recurse without end.
  if (!mbNotifying) {
    mbNotifying = true;
    Notify(kLineInputNotifyChanged);
    mbNotifying = false;
  }
  // Old offsets mean nothing in the new text, so all four go back to 0. This happens after the
  // handler has returned and so also overrides a caret it set.
  mnCaret = mnAnchor = mnSelEnd = mnFirstVisible = 0;
  Invalidate();
}

void cJQWinLineInput::Notify(uint32 code) { SendMessageTo(GetOwner(), kWinMsgCommand, code, GetID(), 0); }

// The position counts from 1, so offset p is passed as p + 1 and position 0 is refused. A range
// that touches part of a character grows to all of it: in a four-byte text whose second character
// fills bytes 1 and 2, DeleteAt(2, 1) erases both bytes.
bool cJQWinLineInput::DeleteAt(uint32 position, uint32 count) {
  const uint32 length = msText.Length();
  if (position == 0 || position > length || count == 0) return false;
  // Whole characters only.
  const uint32 start = CharStart(msText.Data(), length, position - 1);
  uint32 end = std::min(length, position - 1 + count);
  end = CharStart(msText.Data(), length, end) == end ? end : NextChar(msText.Data(), length, CharStart(msText.Data(), length, end));
  msText.Erase(start, end - start);
  ++mnEdits;
  Notify(kLineInputNotifyChanged);
  return true;
}

// Refuses only when the field is already full; it does not check whether count bytes still fit.
// OnCharacter has compared the whole sum with the limit before it calls this.
bool cJQWinLineInput::InsertBytes(const char* bytes, uint32 count, uint32 at) {
  if (msText.Length() >= mnLimit) {
    PlaySound(1);
    return false;
  }
  msText.InsertChars(CharStart(msText.Data(), msText.Length(), at), bytes, count);
  ++mnEdits;
  Notify(kLineInputNotifyChanged);
  return true;
}

void cJQWinLineInput::DeleteSelection() {
  // The selection may run backwards, with its end before the anchor, so the lower offset is where
  // the text closes up. A read-only field keeps its text and only collapses the selection there.
  const uint32 s = std::min(mnAnchor, mnSelEnd);
  if (mbEditable) DeleteAt(s + 1, std::max(mnAnchor, mnSelEnd) - s);
  SetCaretPos(s);
}

// Collapses the selection onto the caret and counts as an edit, by which a waiting key or
// character handler notices that a change handler moved the caret. Positions past the end become
// the end, and one inside a character becomes its start.
void cJQWinLineInput::SetCaretPos(uint32 position) {
  const uint32 length = msText.Length();
  mnCaret = mnAnchor = mnSelEnd = CharStart(msText.Data(), length, std::min(position, length));
  ++mnEdits;
}

void cJQWinLineInput::GetCaretPos(uint32* out) {
  if (out) *out = mnCaret;
}

void cJQWinLineInput::GetCharLimit(uint32* out) {
  if (out) *out = mnLimit;
}

void cJQWinLineInput::SetSelection(uint32 start, sint32 length) {
  const uint32 size = msText.Length();
  const char* s = msText.Data();
  // A start at or past the end moves to the start of the last character, not to the end. A
  // negative length selects backwards: in a five-byte ASCII text, SetSelection(9, -2) puts the
  // anchor at 4 and the caret at 2.
  if (start >= size) start = size == 0 ? 0 : CharStart(s, size, size - 1);
  start = CharStart(s, size, start);
  // The sum is taken in 64 bits, so that a length such as INT_MAX, meaning up to the end, cannot
  // overflow before the clamp.
  sint64 end = sint64(start) + length;
  end = std::clamp<sint64>(end, 0, size);
  mnAnchor = start;
  mnSelEnd = mnCaret = CharStart(s, size, uint32(end));
  ++mnEdits;
  ScrollToCaret();
  Invalidate();
}

void cJQWinLineInput::GetSelection(uint32* start, sint32* length) {
  if (start) *start = mnAnchor;
  // The length is negative when the selection runs backwards, the same form that SetSelection
  // takes.
  if (length) *length = sint32(sint64(mnSelEnd) - sint64(mnAnchor));
}

// -- Measuring and scrolling.

sint32 cJQWinLineInput::Width(uint32 from, uint32 to) {
  if (!mpFont || to <= from) return 0;
  cUTF8Scope scope(mpFont);
  return Measure(mpFont, msText.Data() + from, to - from);
}

// Each candidate is measured as a whole run from the first visible character, as Draw does, so
// that the answer matches the drawn text. The nearer character edge wins and a tie goes to the
// earlier one: with edges at 8 and 16, a = 13 gives the edge at 16 and a = 12 the one at 8.
uint32 cJQWinLineInput::PositionFromX(sint32 x) {
  const sint32 a = x - mGutters[0];
  if (a <= 0) return mnFirstVisible;
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  if (!mpFont) return length;
  cUTF8Scope scope(mpFont);
  uint32 previous = mnFirstVisible;
  sint32 previousWidth = 0;
  for (uint32 p = NextChar(s, length, previous); previous < length; p = NextChar(s, length, p)) {
    const sint32 w = Measure(mpFont, s + mnFirstVisible, p - mnFirstVisible);
    if (w > a) return w - a < a - previousWidth ? p : previous;
    previous = p;
    previousWidth = w;
  }
  return length;
}

void cJQWinLineInput::ScrollToCaret() {
  const uint32 length = msText.Length();
  if (length == 0) {
    mnCaret = mnFirstVisible = 0;
    return;
  }
  const char* s = msText.Data();
  // The text may have changed in front of the first shown byte (a selection
  // replaced or removed): the run starts at a character start.
  mnFirstVisible = CharStart(s, length, std::min(mnFirstVisible, length));
  // The caret lies at or before the left edge, so the view jumps back to it. With the caret at the
  // very end the last character is shown instead of an empty field.
  if (mnFirstVisible >= mnCaret) {
    mnFirstVisible = CharStart(s, length, std::min(mnCaret, length - 1));
    return;
  }
  // Advance by characters while the caret lies beyond the text area; never past it.
  const sint32 area = TextAreaWidth();
  // With characters 8 wide, an area of 30 and the caret behind the fifth, the widths go 40, 32,
  // 24, so the view moves on by two characters.
  while (mnFirstVisible < mnCaret && Width(mnFirstVisible, mnCaret) > area)
    mnFirstVisible = NextChar(s, length, mnFirstVisible);
}

// -- Input.

bool cJQWinLineInput::OnCharacter(uint8 c) {
  if (!mbEditable) {
    mPending.clear();
    return false;
  }
  // The characters a keyboard types after Backspace, Tab, Enter and Escape
  // (and Ctrl+Backspace, Ctrl+Enter) follow a key press the field has already
  // acted on: they are let go without a refusal sound, and DEL never lands in
  // the text.
  if (c == 8 || c == 9 || c == 10 || c == 13 || c == 27 || c == 127) {
    mPending.clear();
    return false;
  }
  if (c < 32) {
    mPending.clear();
    PlaySound(0);
    return false;
  }
  std::string sequence;
  if (c >= 0x80) {
    if (IsTrail(c)) {
      if (mPending.empty()) {
        PlaySound(0);  // a stray trail byte
        return false;
      }
      mPending.push_back(char(c));
      // A character typed in several bytes is held back until the count its lead byte announces is
      // reached. The partial bytes are reported as handled, yet neither the text nor the caret
      // changes until then.
      if (mPending.size() < size_t(SequenceLength(uint8(mPending[0])))) return true;
      sequence.swap(mPending);
      // The right number of bytes can still form no valid character; such a sequence is dropped
      // whole, so msText stays valid UTF-8.
      if (!IsValid(sequence.data(), uint32(sequence.size()))) {
        PlaySound(0);
        return false;
      }
    } else {
      if (!mPending.empty()) PlaySound(0);  // the unfinished character is dropped
      mPending.clear();
      if (SequenceLength(c) == 0) {
        PlaySound(0);
        return false;
      }
      mPending.push_back(char(c));
      return true;
    }
  } else {
    if (!mPending.empty()) PlaySound(0);
    mPending.clear();
    sequence.assign(1, char(c));
  }
  const uint32 n = uint32(sequence.size());
  const uint32 selected = mnAnchor > mnSelEnd ? mnAnchor - mnSelEnd : mnSelEnd - mnAnchor;
  // The selected bytes count as gone because the character replaces them: limit 5, length 5, two
  // selected and one typed gives 4, which fits. The test comes before the deletion, so a refusal
  // leaves the selection in place.
  if (mnLimit != 0xFFFFFFFF && uint64(msText.Length()) - selected + n > uint64(mnLimit)) {
    PlaySound(1);
    return false;
  }
  // A change handler may put a new text in (SetText): that text stands, the
  // character is not added to it and the caret does not move on by bytes it
  // does not hold. One that sets the caret or the selection (or edits the
  // text itself) keeps what it set: moving that on by the inserted bytes
  // could put the caret past the text.
  const uint32 sets = mnTextSets;
  if (selected) DeleteSelection();
  if (sets == mnTextSets) {
    const uint32 edits = mnEdits;
    if (!InsertBytes(sequence.data(), n, mnCaret)) return false;
    // InsertBytes adds exactly one to the counter. A larger difference means that the handler
    // changed the text, caret or selection itself.
    if (mnEdits == edits + 1) {
      mnCaret += n;
      mnAnchor = mnSelEnd = mnCaret;
    }
  }
  ScrollToCaret();
  Invalidate();
  return true;
}

bool cJQWinLineInput::OnKeyDown(JQValueWord keyWord, JQValueWord modifiers) {
  const uint32 key = uint32(keyWord);
  const bool shift = (modifiers & kWinModShift) != 0;
  // Pointer and length describe the text as it was before the key. After a deletion they are
  // stale, which is why the scroll step below fetches the data again.
  const char* s = msText.Data();
  const uint32 length = msText.Length();
  switch (key) {
    case 8:
      if (mnAnchor != mnSelEnd) {
        DeleteSelection();
      } else if (mnCaret > 0 && mbEditable) {
        const uint32 n = mnCaret - PrevChar(s, length, mnCaret);
        const uint32 edits = mnEdits;
        DeleteAt(mnCaret - n + 1, n);
        // The change handler put a new text, caret or selection in: it stands.
        if (mnEdits != edits + 1) break;
        mnCaret -= n;
        mnAnchor = mnSelEnd = mnCaret;
        // Once deleting has brought the caret to the left edge, the view steps back up to 10 bytes
        // so that the text before it comes into sight: 14 becomes 4, and 10 or less becomes 0.
        if (mnCaret == mnFirstVisible) {
          const char* t = msText.Data();
          mnFirstVisible = CharStart(t, msText.Length(), mnFirstVisible > 10 ? mnFirstVisible - 10 : 0);
        }
      }
      break;
    case 9:
    case 27:
      // The owner decides about these keys and its answer is returned; the field's own state stays
      // untouched.
      return SendMessageTo(GetOwner(), kWinMsgKeyDown, key, modifiers, 0);
    case 13:
      if (mbEditable) Notify(kLineInputNotifyReturn);
      mnAnchor = mnSelEnd = mnCaret;
      break;
    case 35:
      if (mnCaret == length) return true;
      mnCaret = mnAnchor = mnSelEnd = length;
      break;
    case 36:
      if (mnCaret == 0) return true;
      mnCaret = mnAnchor = mnSelEnd = 0;
      break;
    case 37:
      if (mnCaret > 0) {
        // With shift the anchor stays and the selection end steps along with the caret. The two
        // step separately because a drag moves only the selection end and can leave them apart.
        if (shift) {
          mnCaret = PrevChar(s, length, mnCaret);
          if (mnSelEnd > 0) mnSelEnd = PrevChar(s, length, mnSelEnd);
        } else {
          SetCaretPos(PrevChar(s, length, mnCaret));
        }
      } else if (!shift) {
        mnCaret = mnAnchor = mnSelEnd = 0;
      }
      break;
    case 39:
      if (mnCaret < length) {
        if (shift) {
          mnCaret = NextChar(s, length, mnCaret);
          if (mnSelEnd < length) mnSelEnd = NextChar(s, length, mnSelEnd);
        } else {
          SetCaretPos(NextChar(s, length, mnCaret));
        }
      } else if (!shift) {
        mnCaret = mnAnchor = mnSelEnd = length;
      }
      break;
    case 46:
      if (mnAnchor != mnSelEnd)
        DeleteSelection();
      else if (mbEditable && mnCaret < length) {
        const uint32 edits = mnEdits;
        DeleteAt(mnCaret + 1, NextChar(s, length, mnCaret) - mnCaret);
        // The empty selection collapses at the caret, as after Backspace: its
        // ends may stand apart from the caret (after a drag) and past the
        // shortened text. A change handler's own caret or selection stands.
        if (mnEdits == edits + 1) mnAnchor = mnSelEnd = mnCaret;
      }
      break;
    default:
      return true;
  }
  ScrollToCaret();
  Invalidate();
  return true;
}

bool cJQWinLineInput::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  if (!mbEditable) {
    cIJQWin* parent = GetParent();
    cIJQUnknown* combo = nullptr;
    // The query serves only to find out whether the parent is a combo box, so its reference is
    // given back at once. The click then goes to the owner, coordinates cut to 16 bits and
    // modifiers in the upper half of their word.
    if (parent && parent->QueryInterface(kIIDJQWinCombo, reinterpret_cast<void**>(&combo)) && combo) {
      combo->Release();
      return SendMessageTo(GetOwner(), kWinMsgMouseDownL, JQValueWord(uint16(x)), JQValueWord(uint16(y)),
                           JQValueWord(modifiers) << 16);
    }
    return false;
  }
  SetCapture();
  mnPointerX = x;
  const uint32 p = PositionFromX(x);
  // With shift the old anchor stays and the selection stretches to the press; otherwise
  // SetCaretPos collapses everything there.
  if (modifiers & kWinModShift)
    mnCaret = p;
  else
    SetCaretPos(p);
  mnSelEnd = mnCaret;
  ScrollToCaret();
  Invalidate();
  return true;
}

bool cJQWinLineInput::OnMouseMove(sint32 x, sint32, uint32) {
  if (!HasCapture()) return false;
  mnPointerX = x;
  const uint32 p = PositionFromX(x);
  if (p != mnSelEnd) {
    // Dragging moves only the selection end. The caret stays where the press put it, so the view
    // does not scroll during the drag.
    mnSelEnd = p;
    Invalidate();
  }
  return true;
}

bool cJQWinLineInput::OnMouseUpL(sint32 x, sint32, uint32) {
  if (!HasCapture()) return false;
  ReleaseCapture();
  // A press may have scrolled the text to its caret: released where the
  // selection end was last set, the end stays what the pointer chose there
  // (measured again in the scrolled view it would land on another character).
  if (x != mnPointerX) mnSelEnd = PositionFromX(x);
  Invalidate();
  return true;
}

bool cJQWinLineInput::OnSetFocus(cIJQWin*) {
  if (!mbEditable) return false;
  Invalidate();
  return true;
}

bool cJQWinLineInput::OnKillFocus(cIJQWin*) {
  Invalidate();
  return false;
}

// -- Life cycle.

void cJQWinLineInput::ApplyTextCursor(bool on) {
  cIJQCursorManager* cursors = GetCursorManager();
  SetCursor(on && cursors ? cursors->Find(kJQWinTextCursor) : nullptr, false);
}

void cJQWinLineInput::SetEditable(bool on) {
  mbEditable = on;
  ApplyTextCursor(on);
}

uint32 cJQWinLineInput::SetFlag(uint32 mask, bool on) {
  // A disabled field loses the text cursor and gets it back when enabled. A read-only one is
  // skipped because it has none.
  if ((mask & winflag_enabled) && mbEditable) ApplyTextCursor(on);
  return cJQWin::SetFlag(mask, on);
}

void cJQWinLineInput::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  sint32 hints[4];
  GetSizeHints(hints);
  // Too small an area grows to the right and downwards while the left and top edges stay. With a
  // minimum of 6 by 18, the area (10, 10, 12, 12) becomes (10, 10, 16, 28).
  const sint32 w = std::max(right - left, hints[0]), h = std::max(bottom - top, hints[1]);
  cJQWin::SetArea(left, top, left + w, top + h);
}

bool cJQWinLineInput::Create() {
  if (IsCreated()) return true;
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    // The font comes before the SetArea call below, because its line height sets the minimum
    // height. Only what is still unset is filled in, so choices made before Create survive.
    if (!mpFont) SetFont(controls->GetFont(kDefaultFontID));
    if (mColors[1] == kJQWinTextColorUnset) mColors[1] = controls->GetColorNative(kColorTextDisabled);
    if (mColors[2] == kJQWinTextColorUnset) mColors[2] = controls->GetColorNative(kColorTextSelected);
    uint32 fill = 0;
    if (!GetFillColorValue(&fill)) SetFillColorNative(controls->GetColorNative(kColorFill));
    if (mnHighlight == kJQWinTextColorUnset) mnHighlight = UnmapColor(controls->GetColorNative(kColorHighlight));
  }
  if (mbEditable) ApplyTextCursor(true);
  mnEncoding = JQGetStringEncoding();
  SetArea(GetLeft(), GetTop(), GetRight(), GetBottom());
  return cJQWin::Create();
}

bool cJQWinLineInput::Destroy() {
  Hide();
  if (mpFont) mpFont->Release();
  // Cleared so that the destructor does not release it again and a later Create fetches a font
  // anew.
  mpFont = nullptr;
  return cJQWin::Destroy();
}

// -- Drawing.

bool cJQWinLineInput::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (mbFilled) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  if (mpFont && surface) {
    cUTF8Scope scope(mpFont);
    const char* s = msText.Data();
    const uint32 length = msText.Length();
    const sint32 tx = mGutters[0];
    const sint32 areaTop = mGutters[1], areaBottom = h - mGutters[3];
    const sint32 ty = areaTop + (areaBottom - areaTop - mnTextHeight) / 2;
    const sint32 tw = TextAreaWidth();
    // The visible run: whole characters from the first visible one that fit.
    const uint32 first = std::min(mnFirstVisible, length);
    uint32 end = first;
    for (uint32 p = NextChar(s, length, end); end < length; p = NextChar(s, length, p)) {
      if (Measure(mpFont, s + first, p - first) > tw) break;
      end = p;
    }
    const bool focused = GetFocusWindow() == static_cast<cIJQWin*>(this);
    const bool selection = mnAnchor != mnSelEnd;
    const cJQDrawRect clip{tx, areaTop, tx + std::max(tw, 0), areaBottom};
    // An unset slot is handed to the font as its own no-colour value.
    auto color = [&](uint32 index) { return mColors[index] == kJQWinTextColorUnset ? kFontNoColor : mColors[index]; };
    const uint32 normal = color(IsEnabled() ? 0 : 1);
    if (focused && selection) {
      // Both ends are clamped to the visible run. A selection scrolled fully out of view collapses
      // to s0 == s1, and neither the bar nor the second text pass is drawn.
      const uint32 s0 = std::clamp(std::min(mnAnchor, mnSelEnd), first, end);
      const uint32 s1 = std::clamp(std::max(mnAnchor, mnSelEnd), first, end);
      const sint32 x0 = tx + Measure(mpFont, s + first, s0 - first);
      const sint32 x1 = tx + Measure(mpFont, s + first, s1 - first);
      // The bar appears only at an alpha of exactly 1; below that the selection shows by its text
      // colour alone.
      if (mfHighlightAlpha == 1.0f && s1 > s0) {
        pc->SetColor(mnHighlight);
        pc->FillRect({x0, areaTop, x1, areaBottom});
      }
      // The font writes straight to the surface while the paint context may still hold queued
      // fills. They must go out first, or they could land on top of the text.
      pc->Flush();
      mpFont->DrawText(surface, tx, ty, s + first, sint32(end - first), normal, kFontNoColor, &clip, nullptr);
      if (s1 > s0)
        mpFont->DrawText(surface, x0, ty, s + s0, sint32(s1 - s0), color(2), kFontNoColor, &clip, nullptr);
    } else {
      pc->Flush();
      mpFont->DrawText(surface, tx, ty, s + first, sint32(end - first), normal, kFontNoColor, &clip, nullptr);
      if (focused && mbEditable && mnCaret >= first) {
        const sint32 lineWidth = mnTextHeight >= 24 ? 2 : 1;
        // The caret line ends exactly at the character edge for both thicknesses: at text height
        // 16 it starts one pixel before the edge and is 1 wide, at 24 two pixels before and 2
        // wide.
        const sint32 x = tx + Measure(mpFont, s + first, std::min(mnCaret, length) - first) +
                         (mnTextHeight < 24 ? 1 : 0) - 2;
        pc->SetColor(0xFF000000u);
        pc->FillRect({x, ty + lineWidth, x + lineWidth, ty + mnTextHeight - lineWidth});
      }
    }
  }
  const cJQDrawRect all{0, 0, w, h};
  // The outline comes last and so stays visible over the fill and the text.
  switch (mnOutlineStyle) {
    case 1:
      Bevel(pc, all, mOutlineColors[0], mOutlineColors[0]);
      break;
    case 2:
      Bevel(pc, all, mOutlineColors[0], mOutlineColors[1]);
      break;
    case 3:
      Bevel(pc, all, mOutlineColors[0], mOutlineColors[1]);
      Bevel(pc, {1, 1, w - 1, h - 1}, mOutlineColors[2], mOutlineColors[3]);
      break;
    default:
      break;
  }
  return true;
}

cIJQUnknown* JQNewWinLineInput() {
  cJQWinLineInput* input = new (std::nothrow) cJQWinLineInput(true);
  // Null when the allocation fails. The cast names one of the class's two interface bases as the
  // way to the returned type.
  return input ? static_cast<cIJQWin*>(input) : nullptr;
}
