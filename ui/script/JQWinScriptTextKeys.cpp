// The class readers of the static text, the text edit, the single-line
// input, the text ticker, the flat rectangle and the outline. Each reader
// does nothing for a window without its class interface; "before" is the
// pass ahead of the window's Create, the other runs after Create and after
// the window joined its parent.
#include <algorithm>

#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/script/JQWinScriptControlKeys.h"
#include "ui/script/JQWinScriptKeys.h"

// Named (not anonymous) so that batched compilation keeps the names of
// neighbouring readers apart.
namespace nJQWinTextKeyReaders {

using namespace nJQWinScriptKeys;

// Key and value words of these classes (the generic ones are shared).
enum : uint32 {
  // Attributes reach the readers under these numbers, and a word given as a value arrives as a
  // number from the same set: the outline's flat style is key 0xF005 with value 0xF009. The values
  // are therefore part of the script format and cannot be renumbered here alone.
  kKeyBkgColor = 0xF001,
  kKeyForeColor = 0xF002,
  kKeyNotify = 0xF003,
  kKeyGutters = 0xF004,
  kKeyStyle = 0xF005,
  kWordLeft = 0xF006,
  kWordRight = 0xF007,
  kWordCenter = 0xF008,
  kWordFlat = 0xF009,
  kWordNormal = 0xF00A,
  kWordSunken = 0xF00B,
  kWordRaised = 0xF00C,
  kWordFill = 0xF00D,
  kWordNoFill = 0xF00E,
  kKeyColorFontNormal = 0xF00F,
  kKeyColorFontDisabled = 0xF010,
  kKeyColorFontHilited = 0xF011,
  kKeyColorFontNormalBkg = 0xF012,
  kKeyColorFontDisabledBkg = 0xF013,
  kKeyColorFontHilitedBkg = 0xF014,
  kKeyAlign = 0xF015,
  kKeyOutline = 0xF019,
  // Flat rectangle.
  kKeyColorLeft = 0x200,
  kKeyColorTop = 0x201,
  kKeyColorRight = 0x202,
  kKeyColorBottom = 0x203,
  kWordTop = 0x204,
  kWordBottom = 0x205,
  kWordAll = 0x206,
  kWordLRB = 0x207,
  kWordTRB = 0x208,
  // Static text.
  kKeyWrapped = 0x300,
  kKeyOpaque = 0x301,
  kKeyAutoFit = 0x304,
  kKeyTextOffsets = 0x305,
  kTextAlignCenter = 4,
  // Text edit.
  kKeyEditable = 0x400,
  kKeyHScrollbar = 0x401,
  kKeyVScrollbar = 0x402,
  kKeyCaretVisible = 0x403,
  kKeyAllowInsert = 0x404,
  kKeyAllowUndo = 0x405,
  kKeySingleLine = 0x406,
  kKeyCaretColor = 0x407,
  kKeyHighlightColor = 0x408,
  kKeyMaxText = 0x409,
  kKeyMaxGlyphs = 0x40A,
  kKeyOutlineColor = 0x40C,
  kKeyOverwrite = 0x40D,
  kKeyInsertIndex = 0x40E,
  kKeyInsertPos = 0x40F,
  kKeyCaretPeriod = 0x410,
  kKeyMaxUndo = 0x411,
  kKeyVScrollImage = 0x412,
  kKeyVScrollImageRect = 0x413,
  kKeyHScrollImage = 0x414,
  kKeyHScrollImageRect = 0x415,
  kKeyNotifyOnReturn = 0x416,
  kKeyNotifyOnChange = 0x417,
  kKeyNotifyOnLostFocus = 0x418,
  kKeyEnableClipboard = 0x419,
  kKeyPasswordMode = 0x41A,
  // Line input.
  kKeyFilled = 0xE00,
  kWordOutline3d = 0xE01,
  kWordOutline3dEx = 0xE02,
  kKeyColorLT = 0xE03,
  kKeyColorRB = 0xE04,
  kKeyColorLTInside = 0xE05,
  kKeyColorRBInside = 0xE06,
  kKeyFillColorHilite = 0xE07,
  kKeyFillAlphaHilite = 0xE08,
  kKeyCaretPos = 0xE09,
  kKeyCharLimit = 0xE0A,
  kKeySelection = 0xE0B,
  // Outline.
  kKeyColorDark = 0x1100,
  kKeyColorLight = 0x1101,
  kKeyNode = 0x1102,
  // Ticker.
  kKeySpeed = 0x1200,
  kKeyFrequency = 0x1201,
  kKeyMessage = 0x1202,
};

// Size of the node array on the stack of ReadOutlineKeys; well-formed nodes beyond the 32nd are
// dropped.
constexpr uint32 kMaxOutlineNodes = 32;
constexpr const char* kDefaultFontName = "main9";

// -- Static text.

void ReadTextKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinText> text = Face<cIJQWinText>(window, kIIDJQWinText);
  if (!text) return;
  uint32 number = 0;
  // The presence of the key decides, not its value: a record that names the key with 0 still fits
  // the text.
  const bool autoFit = JQWinScriptHasKey(list, kKeyAutoFit);
  if (!before) {
    // The center word becomes the control's own code 4, while any other number goes to the control
    // unchanged. Without the key the alignment stays as it is.
    if (JQWinScriptGetUInt(list, kKeyAlign, &number))
      text->SetAlignment(number == kWordCenter ? kTextAlignCenter : number);
  } else {
    // In these style switches a missing key leaves the bit as the control has it; 0 clears it and
    // any other number sets it.
    if (JQWinScriptGetUInt(list, kKeyNotify, &number)) text->SetStyle(0x1, number != 0);
    if (JQWinScriptGetUInt(list, kKeyWrapped, &number)) text->SetStyle(0x2, number != 0);
    // A text that is not opaque also needs the transparent buffer flag on its window. The flag is
    // only ever turned on here: a non-zero value sets the style bit and leaves the flag as it was.
    if (JQWinScriptGetUInt(list, kKeyOpaque, &number)) {
      text->SetStyle(0x4, number != 0);
      if (number == 0) window->SetFlag(winflag_pbufftrans, true);
    }
    uint32 font = 0;
    // The font changes only for a key that gives a number. A name or a missing key leaves the
    // control with the font it has.
    if (ReadFontKey(window, list, kScriptKeyFont, 0, &font) == eFontKey::kId) text->SetFontID(font);
    uint32 pixel = 0;
    // Colour slot 0 is the text and slot 1 its background; a slot without a key keeps its colour.
    if (GetNativeColor(list, kKeyForeColor, window, &pixel)) text->SetColorNative(0, pixel);
    if (GetNativeColor(list, kKeyBkgColor, window, &pixel)) text->SetColorNative(1, pixel);
    // The script's gutters, (0, 0) when it gives none: not the control's own default.
    sint32 x = 0, y = 0;
    // Both halves are zeroed again on failure, so nothing a failed read may have left in one of
    // them reaches the control.
    if (!JQWinScriptGetPair(list, kKeyGutters, &x, &y)) x = y = 0;
    text->SetGutters(x, y);
    if (JQWinScriptGetPair(list, kKeyTextOffsets, &x, &y)) text->SetTextOffsets(x, y);
  }
  // This tail runs in both passes. The property is written even when it is false, and the fit is
  // repeated after Create because the alignment set in that pass, and the parent, were not there
  // the first time.
  StoreBool(window, kWinPropAutoFit, autoFit);
  if (autoFit) text->AutoFit(false, false);
}

// -- Text edit.

const sJQWinScriptFlag kTextEditFlags[] = {
    {kKeyEditable, kTextEditEditable},         {kKeyWrapped, kTextEditWrapped},
    {kKeyHScrollbar, kTextEditHScroll},        {kKeyVScrollbar, kTextEditVScroll},
    {kKeyOutline, kTextEditOutline},           {kKeyOpaque, kTextEditOpaque},
    {kKeyCaretVisible, kTextEditCaretVisible}, {kKeyAllowInsert, kTextEditAllowInsert},
    {kKeyAllowUndo, kTextEditAllowUndo},       {kKeySingleLine, kTextEditSingleLine},
    {kKeyNotifyOnReturn, kTextEditNotifyReturn}, {kKeyNotifyOnChange, kTextEditNotifyChange},
    {kKeyNotifyOnLostFocus, kTextEditNotifyLostFocus}, {kKeyEnableClipboard, kTextEditClipboard},
    {kKeyPasswordMode, kTextEditPassword},     {0, 0},
};

// Everything that shapes the edit is set in the pass before Create, in the numbered order; the
// pass after it only stores the fit property and adjusts the height. The flags come first because
// the outline step further down refines what they set.
void ReadTextEditKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinTextEdit> edit = Face<cIJQWinTextEdit>(window, kIIDJQWinTextEdit);
  if (!edit) return;
  // The height is fitted after Create, when font, gutters and flags from the earlier pass are
  // already in the control.
  if (!before) {
    const bool autoFit = JQWinScriptHasKey(list, kKeyAutoFit);
    StoreBool(window, kWinPropAutoFit, autoFit);
    if (autoFit) edit->FitHeightToLines();
    return;
  }
  // 1. Flags: exactly 1 sets, any other number clears.
  edit->SetFlags(JQWinScriptApplyFlagTable(kTextEditFlags, list, edit->GetFlags()));
  // 2. Font.
  uint32 number = 0;
  if (ReadFontKey(window, list, kScriptKeyFont, 0, &number) == eFontKey::kId) edit->SetFontID(number);
  // 3. Text colours.
  static const struct {
    // The indices run in pairs of text and background: 0 and 1 normal, 2 and 3 disabled, 4 and 5
    // highlighted. The line input numbers its text colours differently, so the two tables cannot
    // be shared.
    uint32 key, index;
  } kColours[] = {{kKeyColorFontNormal, 0},   {kKeyColorFontNormalBkg, 1}, {kKeyColorFontDisabled, 2},
                  {kKeyColorFontDisabledBkg, 3}, {kKeyColorFontHilited, 4}, {kKeyColorFontHilitedBkg, 5}};
  uint32 pixel = 0;
  // Each colour stands alone; one that is missing or unreadable leaves its slot untouched.
  for (const auto& c : kColours)
    if (GetNativeColor(list, c.key, window, &pixel)) edit->SetColorNative(c.index, pixel);
  // 4.
  if (GetNativeColor(list, kKeyCaretColor, window, &pixel)) edit->SetCaretColor(pixel);
  if (GetNativeColor(list, kKeyHighlightColor, window, &pixel)) edit->SetHighlightColor(pixel);
  // 5. The outline colour, with the outline as "outline" says (off without it).
  if (GetNativeColor(list, kKeyOutlineColor, window, &pixel)) {
    // This is reached only with an outline colour in the record; without one, the outline stays as
    // step 1 left it. Any non-zero number counts as on here.
    uint32 outline = 0;
    const bool on = JQWinScriptGetUInt(list, kKeyOutline, &outline) && outline != 0;
    edit->SetOutline(on, pixel);
  }
  // 6.
  if (JQWinScriptGetUInt(list, kKeyMaxText, &number)) edit->SetMaxText(sint32(number));
  // Both limits are read unsigned and handed over signed, so 0xFFFFFFFF arrives as -1.
  if (JQWinScriptGetUInt(list, kKeyMaxGlyphs, &number)) edit->SetMaxGlyphs(sint32(number));
  // 7.
  sint32 a = 0, b = 0;
  // The pair is left, then top. Unlike the static text, a record without gutters leaves the edit's
  // own margins alone.
  if (JQWinScriptGetPair(list, kKeyGutters, &a, &b)) {
    edit->SetLeftGutter(a);
    edit->SetTopGutter(b);
  }
  // 8.
  if (JQWinScriptGetUInt(list, kKeyOverwrite, &number)) edit->SetInsertMode(number == 0);
  // 9.
  if (JQWinScriptGetUInt(list, kKeyInsertIndex, &number)) edit->SetCaretPos(number);
  // The line and column form comes after the plain index, so it has the last word when a record
  // gives both.
  if (JQWinScriptGetPair(list, kKeyInsertPos, &a, &b)) edit->SetCaretLineCol(uint32(a), uint32(b));
  // 10.
  if (JQWinScriptGetUInt(list, kKeyCaretPeriod, &number)) edit->SetCaretPeriod(number);
  if (JQWinScriptGetUInt(list, kKeyMaxUndo, &number)) edit->SetMaxUndo(number);
  // 11-12. Scroll images with their source rectangles (all zero without one).
  cJQRect rect;
  // The image decides: a source rectangle without an image that can be read has no effect, and the
  // same holds for the vertical bar below.
  if (cJQRefPtr<cIJQDrawSurface> image =
          ReadImageKey(window, list, kKeyHScrollImage, kWinPropTextEditHScrollImageKey, 0)) {
    if (!JQWinScriptGetRect(list, kKeyHScrollImageRect, &rect)) rect = cJQRect{};
    edit->SetHScrollImage(image.get(), &rect);
  }
  if (cJQRefPtr<cIJQDrawSurface> image =
          ReadImageKey(window, list, kKeyVScrollImage, kWinPropTextEditVScrollImageKey, 1)) {
    // The rectangle variable is shared with the horizontal image above. Without this reset a
    // vertical image that has no rectangle of its own would be cut with the horizontal one.
    if (!JQWinScriptGetRect(list, kKeyVScrollImageRect, &rect)) rect = cJQRect{};
    edit->SetVScrollImage(image.get(), &rect);
  }
}

// -- Single-line input.

// The font of a font key as a font object: the control manager's font of a
// number, the style "main9" without the key; a name is only stored.
cIJQFont* FontObjectOfKey(cIJQWin* window, const JQTagAttributeViews& list) {
  // Only the missing key falls back to the default font. The result may be null, and the line
  // input and the ticker both test for that and then keep the font they have.
  uint32 id = 0;
  switch (ReadFontKey(window, list, kScriptKeyFont, 0, &id)) {
    case eFontKey::kId: return FontOfID(id);
    case eFontKey::kAbsent: return FontNamed(kDefaultFontName);
    case eFontKey::kName: break;
  }
  return nullptr;
}

// The look is set before Create. Caret, editability, character limit and selection wait for the
// second pass.
void ReadLineInputKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinLineInput> input = Face<cIJQWinLineInput>(window, kIIDJQWinLineInput);
  if (!input) return;
  uint32 number = 0;
  sint32 a = 0, b = 0;
  if (!before) {
    if (JQWinScriptGetUInt(list, kKeyCaretPos, &number)) input->SetCaretPos(number);
    if (JQWinScriptGetUInt(list, kKeyEditable, &number)) input->SetEditable(number != 0);
    if (JQWinScriptGetUInt(list, kKeyCharLimit, &number)) input->SetCharLimit(number);
    // The script gives start and end, the control takes start and length: (2,5) becomes a start of
    // 2 and a length of 3. The selection is set last, so the caret and the limit do not come after
    // it. An end before the start is not reordered: (5,2) gives a difference of -3.
    if (JQWinScriptGetPair(list, kKeySelection, &a, &b)) input->SetSelection(uint32(a), b - a);
    return;
  }
  if (cIJQFont* font = FontObjectOfKey(window, list)) input->SetFont(font);
  uint32 pixel = 0;
  // The position in this table is the control's colour index: 0 normal, 1 disabled, 2 highlighted.
  // Reordering the entries would swap the colours.
  static const uint32 kTextColours[] = {kKeyColorFontNormal, kKeyColorFontDisabled, kKeyColorFontHilited};
  for (uint32 i = 0; i < 3; ++i)
    if (GetNativeColor(list, kTextColours[i], window, &pixel)) input->SetColor(i, pixel);
  // Here too the position is the index: 0 left and top, 1 right and bottom, then 2 and 3 for the
  // inner pair.
  static const uint32 kOutlineColours[] = {kKeyColorLT, kKeyColorRB, kKeyColorLTInside, kKeyColorRBInside};
  for (uint32 i = 0; i < 4; ++i)
    if (GetNativeColor(list, kOutlineColours[i], window, &pixel)) input->SetOutlineColorNative(i, pixel);
  if (GetNativeColor(list, kKeyFillColorHilite, window, &pixel)) input->SetHighlightColorNative(pixel);
  // The script's 0 to 255 becomes 0.0 to 1.0. The clamp comes before the division, so 128 gives
  // about 0.5 and 300 gives 1.0 rather than a value above one.
  if (JQWinScriptGetUInt(list, kKeyFillAlphaHilite, &number))
    input->SetHighlightAlpha(float32(std::min<uint32>(number, 255)) / 255.0f);
  if (JQWinScriptGetUInt(list, kKeyFilled, &number)) input->SetFilled(number != 0);
  // The style numbers of the control differ from the words, so each known word is mapped by hand;
  // an unknown one leaves the style alone.
  if (JQWinScriptGetUInt(list, kKeyStyle, &number)) {
    if (number == kWordOutline3d) input->SetOutlineStyle(2);
    else if (number == kWordOutline3dEx) input->SetOutlineStyle(3);
    else if (number == kWordNormal) input->SetOutlineStyle(1);
  }
  cJQString gutters;
  if (JQWinScriptGetString(list, kKeyGutters, gutters)) {
    sint32 v[4] = {};
    const uint32 commas = CommaCount(gutters);
    // The comma count picks the form before anything is scanned, so a text of four numbers is not
    // taken for a pair. A pair serves both sides: (4,2) gives 4, 2, 4, 2. Three numbers have two
    // commas, match neither form and change nothing. Each number keeps its low eight bits, so 256
    // becomes 0.
    if (commas == 1 && JQWinScriptScan(gutters.ToChar(), "(%d,%d)", v, 2) == 2)
      input->SetGutters(uint8(v[0]), uint8(v[1]), uint8(v[0]), uint8(v[1]));
    else if (commas == 3 && JQWinScriptScan(gutters.ToChar(), "(%d,%d,%d,%d)", v, 4) == 4)
      input->SetGutters(uint8(v[0]), uint8(v[1]), uint8(v[2]), uint8(v[3]));
  }
}

// -- Text ticker (before Create only).

void ReadTickerKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinTextTicker> ticker = Face<cIJQWinTextTicker>(window, kIIDJQWinTextTicker);
  if (!ticker || !before) return;
  uint32 number = 0;
  if (JQWinScriptGetUInt(list, kKeySpeed, &number)) ticker->SetScrollStep(sint32(number));
  if (JQWinScriptGetUInt(list, kKeyFrequency, &number)) ticker->SetStepInterval(number);
  if (cIJQFont* font = FontObjectOfKey(window, list)) ticker->SetFont(font);
  // The messages take the colours of the "forecolor" and "bkgcolor" keys
  // seen before them in the record.
  uint32 foreground = 0xFFFFFFFF, background = 0;
  // The record is walked in order instead of looked up by key, since messages and colours may
  // repeat and their order carries meaning. With forecolor A, message 1, forecolor B, message 2,
  // the first message is shown in A and the second in B.
  for (const sJQTagAttributeView& a : list) {
    const uint32 id = a.id;
    if (id != kKeyMessage && id != kKeyForeColor && id != kKeyBkgColor) continue;
    cJQString text;
    if (!JQWinScriptAttributeText(a, text)) continue;
    if (id == kKeyMessage) {
      ticker->AddMessage(text, foreground, background, 0, nullptr);
      continue;
    }
    sint32 rgb[3];
    // A colour that does not scan as three numbers is passed over, and later messages go on with
    // the colour in force before it.
    if (JQWinScriptScan(text.ToChar(), "(%d,%d,%d)", rgb, 3) != 3) continue;
    const uint32 pixel = NativeColor(window, uint8(rgb[0]), uint8(rgb[1]), uint8(rgb[2]));
    (id == kKeyForeColor ? foreground : background) = pixel;
  }
}

// -- Flat rectangle (before Create only).

void ReadFlatRectKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinFlatRect> rect = Face<cIJQWinFlatRect>(window, kIIDJQWinFlatRect);
  if (!rect || !before) return;
  static const struct {
    // The words for several edges are sums of the single ones: all is 1+2+4+8 = 0xF,
    // left-right-bottom is 1+4+8 = 0xD and top-right-bottom is 2+4+8 = 0xE.
    uint32 word, bits;
  } kStyles[] = {{kWordLeft, 0x1},  {kWordTop, 0x2},    {kWordRight, 0x4},   {kWordBottom, 0x8},
                 {kWordAll, 0xF},   {kWordLRB, 0xD},    {kWordTRB, 0xE},     {kWordRaised, 0x10},
                 {kWordSunken, 0x20}, {kWordNoFill, 0x40}};
  uint32 style = 0;
  // The style key may appear more than once and its bits add up: left and raised together give
  // 0x11. Unknown words add nothing.
  for (const sJQTagAttributeView& a : list) {
    uint32 word = 0;
    if (a.id != kKeyStyle || !JQWinScriptAttributeUInt(a, &word)) continue;
    for (const auto& s : kStyles)
      if (s.word == word) style |= s.bits;
  }
  // The style is set even when the record names none, and is then 0. All the bits of the table
  // together make 0x7F, so the cast to eight bits loses nothing.
  rect->SetStyle(uint8(style));
  // The table follows the edge numbers of the control: 0 left, 1 top, 2 right, 3 bottom.
  static const uint32 kEdges[] = {kKeyColorLeft, kKeyColorTop, kKeyColorRight, kKeyColorBottom};
  for (uint32 edge = 0; edge < 4; ++edge) {
    uint8 r = 0, g = 0, b = 0;
    if (JQWinScriptGetColor(list, kEdges[edge], &r, &g, &b)) rect->SetEdgeColor(edge, r, g, b);
  }
}

// -- Outline (before Create only).

void ReadOutlineKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinOutline> outline = Face<cIJQWinOutline>(window, kIIDJQWinOutline);
  if (!outline || !before) return;
  static const struct {
    uint32 word, bits;
  } kStyles[] = {{kWordFlat, 0x1}, {kWordSunken, 0x2}, {kWordRaised, 0x4}, {kWordFill, 0x20}};
  uint32 style = 0;
  cJQWinPoint nodes[kMaxOutlineNodes];
  uint32 count = 0;
  // One walk gathers both repeatable keys: style words are joined by their bits, nodes keep the
  // order in which the record gives them.
  for (const sJQTagAttributeView& a : list) {
    const uint32 id = a.id;
    if (id != kKeyStyle && id != kKeyNode) continue;
    if (id == kKeyStyle) {
      uint32 word = 0;
      if (!JQWinScriptAttributeUInt(a, &word)) continue;
      for (const auto& s : kStyles)
        if (s.word == word) style |= s.bits;
      continue;
    }
    cJQString text;
    sint32 xy[2];
    // The bound is tested first, so a full array is not written past its end. A node that does not
    // scan takes no slot; the next good one follows the last good one directly.
    if (count < kMaxOutlineNodes && JQWinScriptAttributeText(a, text) &&
        JQWinScriptScan(text.ToChar(), "(%d,%d)", xy, 2) == 2)
      nodes[count++] = cJQWinPoint{xy[0], xy[1]};
  }
  // Unlike the flat rectangle, an outline without style words keeps its own style.
  if (style != 0) outline->SetStyle(style);
  uint8 r = 0, g = 0, b = 0;
  if (JQWinScriptGetColor(list, kKeyColorDark, &r, &g, &b)) outline->SetColor(1, r, g, b);
  if (JQWinScriptGetColor(list, kKeyColorLight, &r, &g, &b)) outline->SetColor(2, r, g, b);
  // The points go over in one call after the walk; with no valid node the outline keeps the points
  // it has.
  if (count > 0) outline->SetPoints(sint32(count), nodes, true, true);
}

}  // namespace nJQWinTextKeyReaders

// Each reader is registered under the same interface id that it asks the window for. A mismatched
// pair would make the reader return at once on windows that lack the other interface.
void JQWinScriptRegisterTextClassReaders() {
  using namespace nJQWinTextKeyReaders;
  JQWinScriptRegisterClassReader(kIIDJQWinText, &ReadTextKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinTextEdit, &ReadTextEditKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinLineInput, &ReadLineInputKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinTextTicker, &ReadTickerKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinFlatRect, &ReadFlatRectKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinOutline, &ReadOutlineKeys);
}
