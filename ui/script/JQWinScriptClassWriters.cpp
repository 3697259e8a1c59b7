// The class keys of the record writer: for each of the twenty control
// classes, the keys its record carries, in their order, each from the
// control's own getters or from the properties its class reader left on the
// window. A getter that answers false, a missing property or a property of
// another kind leaves the key out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQVariant.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGridIf.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/controls/JQWinTreeView.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptTables.h"
#include "ui/script/JQWinScriptWriter.h"

namespace jqw = nJQWinScriptWrite;

namespace {

// Property under which a window may hold a variant object for the "autofit" word. WrAutoFit is its
// one reader here, and it takes nothing but a boolean variant that is true.
constexpr uint32 kWrAutoFitProp = 0xDACF8F9C;
// Image and text key properties of the class readers.
constexpr uint32 kWrKeyPropTextEditHScroll = 0x8B4BFEFC;
constexpr uint32 kWrKeyPropTextEditVScroll = 0x8B4BFEFD;
constexpr uint32 kWrKeyPropButtonImage = 0x2B343BEC;  // also the option group's "backimage"
constexpr uint32 kWrKeyPropButtonTip = 0x2B340FFE;
constexpr uint32 kWrKeyPropImage = 0xAB428C5D;  // bitmap and generic window
constexpr uint32 kWrKeyPropFoldersImage = 0x2B4E9920;
constexpr uint32 kWrKeyPropSliderImage = 0x6B4BCBD4;  // slider and scroll bar
constexpr uint32 kWrKeyPropSpinnerImage = 0x8BD1333A;
constexpr uint32 kWrKeyPropFileBrowserBackground = 0xEC64C1B3;
constexpr uint32 kWrKeyPropFileBrowserFilters = 0x2C64E5C4;
constexpr uint32 kWrKeyPropArrows = 0x0BFA11D7;
constexpr uint32 kWrKeyPropContainer = 0x6BFA11E1;
constexpr uint32 kWrKeyPropThumb = 0x0BFA11E2;
constexpr uint32 kWrOptGrpCaptionRes = 0x4A4AF4AC;

// "key={group,instance}" of a 16-byte key property.
void WrKeyPair(cIJQString& out, cIJQWin* window, const char* key, uint32 property) {
  // The lookup fills four words, and the middle two, k[1] and k[2], are the group and instance
  // that are written. The array is not initialised, so it may be read only after the call has
  // answered true.
  uint32 k[4];
  if (JQWinScriptGetKeyProperty(window, property, k)) jqw::ResourcePair(out, key, k[1], k[2]);
}

// "key=" and the numbered script font n of the window. A font the record
// named by a text (a name the font table did not know) goes back as that
// text, quoted: as a bare word a name with a blank would be cut at it, and
// one that is a dictionary word or begins with a digit would read as a number.
void WrScriptFont(cIJQString& out, cIJQWin* window, const char* key, uint32 n) {
  cJQString text;
  // The font number n doubles as the property number here. A window without that font property
  // gets no key at all, not a default font.
  if (!JQWinScriptGetFontProperty(window, text, n)) return;
  cJQString name;
  // The id of the property for a font given by text is n less a constant, in unsigned arithmetic
  // that wraps: n = 0 gives 0xFAA3BE85 and n = 1 gives 0xFAA3BE86. The string read into name
  // serves as a yes-or-no test; what goes out is the text fetched above, quoted when the property
  // exists and bare when it does not.
  if (JQWinScriptGetStringProperty(window, n - 0x055C417Bu, name)) JQWinScriptWriteQuoted(key, out, text);
  else jqw::Text(out, key, text);
}

// Writes the name of a font the control knows by id. The answer of the control's getter comes in
// as a flag, so a caller can pass both results straight on, and an id with no name in the font
// table leaves the key out just as an unanswered getter does.
void WrFontById(cIJQString& out, const char* key, bool answered, uint32 fontId) {
  cJQString text;
  if (answered && JQWinScriptFontName(fontId, text)) jqw::Text(out, key, text);
}

void WrAutoFit(cIJQString& out, cIJQWin* window) {
  cIJQUnknown* object = nullptr;
  // Both the property object and the variant face asked of it below are handed to holders as soon
  // as they arrive, so each early return gives the references back without a Release of its own.
  if (!window->GetProperty(kWrAutoFitProp, &object) || !object) return;
  cJQRefPtr<cIJQUnknown> hold;
  hold.Attach(object);
  void* p = nullptr;
  if (!object->QueryInterface(kIIDJQVariant, &p) || !p) return;
  cJQRefPtr<cIJQVariant> value;
  value.Attach(static_cast<cIJQVariant*>(p));
  // The type is tested before the raw value is read, because RawBool has meaning for a boolean
  // variant alone. A false value writes nothing, as the key is a bare word whose presence is its
  // whole meaning.
  if (value->GetType() == kVarBool && value->RawBool()) jqw::Bare(out, "autofit");
}

// The native colours of the slots answered, each under its key.
template <typename tGet>
void WrPixels(cIJQString& out, const char* const* keys, const uint32* slots, uint32 count, tGet get) {
  // The arrays keys and slots run in parallel: position i gives the word to write and the colour
  // number to ask the control for. The order of keys is the order in the record, so a slot can be
  // moved only together with its key. A slot the getter refuses is skipped and the rest still go
  // out.
  for (uint32 i = 0; i < count; ++i) {
    uint32 pixel = 0;
    if (get(slots[i], &pixel)) jqw::PixelColour(out, keys[i], pixel);
  }
}

// A word of a table by value; nothing for a value past the table.
void WrWordOf(cIJQString& out, const char* key, uint32 value, const char* const* words, uint32 count) {
  // The table index is the control's own value, so the order of words in each caller's table is
  // part of the format. With count 3, the values 0 to 2 give a word and 3 gives no key.
  if (value < count) jqw::Key(out, key, "%s", words[value]);
}

// -- Flat rectangle.
void WrClassFlatRect(cIJQWinFlatRect* c, cIJQWin*, cIJQString& out) {
  static const char* const kEdges[] = {"colorleft", "colortop", "colorright", "colorbottom"};
  // The edge number serves both as the getter's argument and as the index of the key, which fixes
  // the order left, top, right, bottom.
  for (uint32 edge = 0; edge < 4; ++edge) {
    uint8 r = 0, g = 0, b = 0;
    if (c->GetEdgeColor(edge, &r, &g, &b)) jqw::Colour(out, kEdges[edge], r, g, b);
  }
  // Each set bit gives a "style" key of its own, in table order: a style of 0x13 writes "left",
  // "top" and "raised" as three keys. A bit without a row, such as 0x80, is not written.
  static const struct {
    uint8 bit;
    const char* word;
  } kStyles[] = {{0x1, "left"},    {0x2, "top"},     {0x4, "right"}, {0x8, "bottom"},
                 {0x10, "raised"}, {0x20, "sunken"}, {0x40, "nofill"}};
  const uint8 style = c->GetStyle();
  for (const auto& s : kStyles)
    if (style & s.bit) jqw::Key(out, "style", "%s", s.word);
}

// -- Static text.
void WrClassText(cIJQWinText* c, cIJQWin* window, cIJQString& out) {
  uint32 value = 0;
  // The getter runs in a statement of its own before value is passed on. Inside one argument list
  // the order of evaluation is not fixed, and value could be copied before the getter had filled
  // it. The other classes that use WrFontById do the same.
  const bool hasFont = c->GetFontID(&value);
  WrFontById(out, "font", hasFont, value);
  if (c->GetAlignment(&value)) {
    static const char* const kAlign[] = {"lefttop",      "leftcenter", "leftbottom",  "centertop",  "center",
                                         "centerbottom", "righttop",   "rightcenter", "rightbottom"};
    // The nine words cover the values 0 to 8, so 4 is "center". A value beyond them goes out as a
    // hexadecimal number instead of being dropped, unlike the word tables written through
    // WrWordOf.
    if (value < 9) jqw::Key(out, "align", "%s", kAlign[value]);
    else jqw::Hex(out, "align", value);
  }
  jqw::Switch(out, "notify", c->HasStyle(0x1));
  jqw::Switch(out, "wrapped", c->HasStyle(0x2));
  jqw::Switch(out, "opaque", c->HasStyle(0x4));
  uint32 pixel = 0;
  if (c->GetColorNative(0, &pixel)) jqw::PixelColour(out, "forecolor", pixel);
  if (c->GetColorNative(1, &pixel)) jqw::PixelColour(out, "bkgcolor", pixel);
  sint32 x = 0, y = 0;
  // The getters answer 32-bit numbers, but the record carries them as signed bytes: 255 goes out
  // as -1, and values from -128 to 127 pass unchanged.
  if (c->GetGutters(&x, &y)) jqw::Pair(out, "gutters", sint8(x), sint8(y));
  if (c->GetTextOffsets(&x, &y)) jqw::Pair(out, "textoffsets", sint8(x), sint8(y));
  WrAutoFit(out, window);
}

// -- Text edit.
void WrClassTextEdit(cIJQWinTextEdit* c, cIJQWin* window, cIJQString& out) {
  // The writer gets no row count, so the row with the null word must stay last: it is what marks
  // the end. The rows need not follow the order of the bits, as 0x8000 before 0x1000 shows.
  static const sJQWinScriptStyleRow kStyleTable[] = {
      {0x1, "editable", true},           {0x2, "wrapped", true},          {0x4, "hscrollbar", true},
      {0x8, "vscrollbar", true},         {0x10, "outline", true},         {0x20, "opaque", true},
      {0x40, "caretvisible", true},      {0x80, "allowinsert", true},     {0x100, "allowundo", true},
      {0x200, "singleline", true},       {0x400, "notifyonreturn", false}, {0x800, "notifyonchange", false},
      {0x8000, "notifyonlostfocus", false}, {0x1000, "enableclipboard", false}, {0x2000, "passwordmode", false},
      {0, nullptr, false}};
  const uint32 flags = c->GetFlags();
  JQWinScriptWriteStyleTable(kStyleTable, flags, 0x000011FF, out);
  uint32 fontId = 0;
  const bool hasFont = c->GetFontID(&fontId);
  WrFontById(out, "font", hasFont, fontId);
  // A password never goes into the script in clear: the field is written empty.
  cJQString text;
  if ((flags & kTextEditPassword) == 0) {
    // The control may answer a null pointer for its text, and this becomes the empty string before
    // the copy. The "initvalue" key is written in either case, so an empty field and a password
    // field look alike in the record.
    const char* data = c->GetTextData();
    text.AssignCString(data ? data : "");
  }
  JQWinScriptWriteQuoted("initvalue", out, text);
  static const char* const kColorKeys[] = {"colorfontnormal",    "colorfontdisabled",    "colorfonthilited",
                                           "colorfontnormalbkg", "colorfontdisabledbkg", "colorfonthilitedbkg"};
  // The keys list the three text colours first and then the three backgrounds, while the control
  // keeps each text colour beside its background. So "colorfontdisabled" is slot 2 and
  // "colorfontdisabledbkg" is slot 3, the fifth entry of this array.
  static const uint32 kColorSlots[] = {0, 2, 4, 1, 3, 5};
  WrPixels(out, kColorKeys, kColorSlots, 6, [c](uint32 i, uint32* p) { return c->GetColorNative(i, p); });
  // The results of these getters are not tested. The variable is set to zero before each call, so
  // a getter that leaves it alone yields colour 0 and not the colour read before it, and the key
  // is still written.
  uint32 pixel = 0;
  c->GetCaretColor(&pixel);
  jqw::PixelColour(out, "caretcolor", pixel);
  pixel = 0;
  c->GetHighlightColor(&pixel);
  jqw::PixelColour(out, "highlightcolor", pixel);
  bool outline = false;
  pixel = 0;
  c->GetOutline(&outline, &pixel);
  // The outline colour goes out just when the outline is on; its flag is one of the style words
  // written from the table above.
  if (outline) jqw::PixelColour(out, "outlinecolor", pixel);
  jqw::Number(out, "maxtext", c->GetMaxText());
  jqw::Number(out, "maxglyphs", c->GetMaxGlyphs());
  jqw::Pair(out, "gutters", c->GetLeftGutter(), c->GetTopGutter());
  // The record's word is the opposite of the control's state: insert mode on means "overwrite"
  // off.
  jqw::Switch(out, "overwrite", c->IsInsertMode() ? 0 : 1);
  jqw::Number(out, "insertindex", sint32(c->GetCaretPos()));
  uint32 line = 0, column = 0;
  c->GetCaretLineCol(&line, &column);
  jqw::Pair(out, "insertpos", sint32(line), sint32(column));
  jqw::Number(out, "caretperiod", sint32(c->GetCaretPeriod()));
  jqw::Number(out, "maxundo", sint32(c->GetMaxUndo()));
  WrKeyPair(out, window, "hscrollimage", kWrKeyPropTextEditHScroll);
  WrKeyPair(out, window, "vscrollimage", kWrKeyPropTextEditVScroll);
  // Just the rectangles are wanted from the two image getters, since the images themselves go out
  // as the resource keys above. The rectangle is cleared between the calls so that the horizontal
  // bar's numbers cannot stand in for the vertical bar's.
  cIJQDrawSurface* image = nullptr;
  cJQRect rect;
  c->GetHScrollImage(&image, &rect);
  jqw::Rect(out, "hscrollimageRect", rect.left, rect.top, rect.right, rect.bottom);
  rect = cJQRect{};
  c->GetVScrollImage(&image, &rect);
  jqw::Rect(out, "vscrollimageRect", rect.left, rect.top, rect.right, rect.bottom);
  WrAutoFit(out, window);
}

// -- List box.
void WrClassListBox(cIJQWinListBox* c, cIJQWin* window, cIJQString& out) {
  bool vertical = false, horizontal = false;
  // One answer covers both bars: if the getter refuses, neither switch is written.
  if (c->GetScrollbars(&vertical, &horizontal)) {
    jqw::Switch(out, "vscrollbar", vertical);
    jqw::Switch(out, "hscrollbar", horizontal);
  }
  uint32 fontId = 0;
  const bool hasFont = c->GetFontID(&fontId);
  WrFontById(out, "font", hasFont, fontId);
  static const char* const kKeys[] = {"colorfontnormal", "colorfontdisabled", "colorfonthilited"};
  // Here the slots are in the order of the keys, one after another. The text edit, button and
  // spinner number theirs differently, so the table cannot be shared among the classes.
  static const uint32 kSlots[] = {0, 1, 2};
  WrPixels(out, kKeys, kSlots, 3, [c](uint32 i, uint32* p) { return c->GetColorNative(i, p); });
  uint32 pixel = 0, second = 0;
  if (c->GetSelectionColorNative(&pixel)) jqw::PixelColour(out, "highlightcolor", pixel);
  if (c->GetFrameColorsNative(&pixel, &second)) {
    uint8 r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
    // Native colours are split into red, green and blue because this key holds two triples in one
    // value, which the single-colour helper does not write. The first triple is the first colour
    // the getter answers.
    JQWinCanvasSplit(pixel, &r1, &g1, &b1);
    JQWinCanvasSplit(second, &r2, &g2, &b2);
    jqw::Key(out, "outlinecolor", "(%u,%u,%u)(%u,%u,%u)", r1, g1, b1, r2, g2, b2);
  }
  // The two frames exclude each other, and reading either switch (even
  // "no") clears the other: with the outline on, "sunken=no" would take it
  // away again, so it is left out.
  const bool outline = c->GetOutline();
  if (!outline) jqw::Switch(out, "sunken", c->GetSunken());
  jqw::Switch(out, "outline", outline);
  sint8 x = 0, y = 0;
  c->GetScrollbarGutters(&x, &y);
  jqw::Pair(out, "scrollbargutters", x, y);
  // Cleared again so that the control's gutters do not repeat the scroll bar's when the getter
  // leaves them alone.
  x = y = 0;
  c->GetGutters(&x, &y);
  jqw::Pair(out, "gutters", x, y);
  jqw::Switch(out, "sort", c->IsSorted());
  jqw::Switch(out, "drop", c->GetDropMode());
  jqw::Number(out, "initselection", c->GetSelection());
  const sint32 count = c->GetItemCount();
  // One "listelement" per row, from row 0 upward, so the order of the keys carries the order of
  // the list. A row that does not answer is passed over and the rest follow without a gap.
  for (sint32 row = 0; row < count; ++row) {
    cJQString text;
    if (c->GetItem(row, &text, nullptr)) JQWinScriptWriteQuoted("listelement", out, text);
  }
  WrAutoFit(out, window);
}

// -- Line input.
void WrClassLineInput(cIJQWinLineInput* c, cIJQWin* window, cIJQString& out) {
  // The line input has its font read from the window's numbered script fonts, here number 0, and
  // not from a font id of the control as in the text edit and list box.
  WrScriptFont(out, window, "font", 0);
  static const char* const kFont[] = {"colorfontnormal", "colorfontdisabled", "colorfonthilited"};
  static const uint32 kFontSlots[] = {0, 1, 2};
  WrPixels(out, kFont, kFontSlots, 3, [c](uint32 i, uint32* p) { return c->GetColor(i, p); });
  static const char* const kOutline[] = {"colorLT", "colorRB", "colorLTinside", "colorRBinside"};
  static const uint32 kOutlineSlots[] = {0, 1, 2, 3};
  WrPixels(out, kOutline, kOutlineSlots, 4, [c](uint32 i, uint32* p) { return c->GetOutlineColorNative(i, p); });
  uint32 pixel = 0;
  c->GetHighlightColorNative(&pixel);
  jqw::PixelColour(out, "fillcolorhilite", pixel);
  uint8 g[4] = {0, 0, 0, 0};
  c->GetGutters(g);
  // Four gutters share the helper that writes four numbers in brackets. Each byte is read as
  // signed, so 0xFF goes out as -1.
  jqw::Rect(out, "gutters", sint8(g[0]), sint8(g[1]), sint8(g[2]), sint8(g[3]));
  jqw::Switch(out, "filled", c->GetFilled());
  jqw::Switch(out, "editable", c->IsEditable());
  uint32 style = 0;
  c->GetOutlineStyle(&style);
  static const char* const kStyles[] = {"normal", "outline3d", "outline3dEx"};
  // The style numbers start at 1, so 1 is "normal" and 3 is "outline3dEx". Zero, which is also
  // what stays when the getter sets nothing, writes no key.
  if (style >= 1 && style <= 3) jqw::Key(out, "style", "%s", kStyles[style - 1]);
  float32 alpha = 0;
  c->GetHighlightAlpha(&alpha);
  // The control keeps alpha as a fraction and the record as a number out of 255, with the part
  // after the point cut off: 1.0 gives 255 and 0.5 gives 127.5, written as 127. The range test
  // that follows comes before the cast because converting a floating value that does not fit the
  // integer is undefined.
  const double scaled = double(alpha) * 255.0;
  // A number beyond 32 bits (or none) has no value to write back.
  if (std::isfinite(scaled) && scaled > -2147483648.0 && scaled < 2147483648.0)
    jqw::Number(out, "fillalphahilite", sint32(scaled));
  uint32 value = 0;
  c->GetCaretPos(&value);
  jqw::Number(out, "caretpos", sint32(value));
  value = 0;
  c->GetCharLimit(&value);
  jqw::Number(out, "charlimit", sint32(value));
  uint32 start = 0;
  sint32 length = 0;
  c->GetSelection(&start, &length);
  // The control answers a start and a length, the record holds a start and an end: start 3 and
  // length 4 go out as 3 and 7. The sum is made in unsigned arithmetic, so a negative length works
  // without signed overflow: start 3 and length -2 give 3 and 1.
  jqw::Pair(out, "selection", sint32(start), sint32(start + uint32(length)));
}

// -- Combo box.
void WrClassCombo(cIJQWinCombo* c, cIJQWin*, cIJQString& out) {
  uint32 fontId = 0;
  const bool hasFont = c->GetFontID(&fontId);
  WrFontById(out, "font", hasFont, fontId);
  static const char* const kKeys[] = {"colorfontnormal", "colorfontdisabled", "colorfonthilited"};
  static const uint32 kSlots[] = {0, 1, 2};
  WrPixels(out, kKeys, kSlots, 3, [c](uint32 i, uint32* p) { return c->GetColorNative(i, p); });
  uint32 pixel = 0;
  if (c->GetSelectionColorNative(&pixel)) jqw::PixelColour(out, "highlightcolor", pixel);
  jqw::Switch(out, "editable", c->IsEditable());
  if (c->GetFrameColorNative(&pixel)) jqw::PixelColour(out, "outlinecolor", pixel);
  jqw::Number(out, "initselection", c->GetSelection());
  cIJQWin* own = c->GetWindow();
  uint32 group = 0, instance = 0;
  // The arrow image's resource pair is looked up on the window the control itself names, under
  // property 0. The rectangle below comes from the control and is written on its own, whether or
  // not the pair was found.
  if (JQWinScriptGetPairProperty(own, 0, &group, &instance)) jqw::ResourcePair(out, "combodownarrowimage", group, instance);
  cIJQDrawSurface* image = nullptr;
  cJQRect rect;
  if (c->GetArrowImage(&image, &rect)) jqw::Rect(out, "combodownarrowrect", rect.left, rect.top, rect.right, rect.bottom);
  if (c->GetButtonColorNative(&pixel)) jqw::PixelColour(out, "combodowncolor", pixel);
  uint8 gutter = 0;
  c->GetButtonGutter(&gutter);
  jqw::Number(out, "buttongutter", sint8(gutter));
  uint8 x = 0, y = 0;
  c->GetGutters(&x, &y);
  jqw::Pair(out, "gutters", sint8(x), sint8(y));
  // The loop has no count to go by: it asks for items 0, 1, 2 and so on, and the first refusal
  // ends the list. The string is made anew in each turn so no text is carried over.
  for (sint32 i = 0;; ++i) {
    cJQString text;
    if (!c->GetItemText(i, &text)) break;
    JQWinScriptWriteQuoted("listelement", out, text);
  }
}

// -- Button.
void WrClassButton(cIJQWinBtn* c, cIJQWin* window, cIJQString& out) {
  WrKeyPair(out, window, "image", kWrKeyPropButtonImage);
  uint32 fontId = 0;
  const bool hasFont = c->GetFontID(&fontId);
  WrFontById(out, "font", hasFont, fontId);
  static const char* const kKeys[] = {"colorfontnormal",    "colorfontdisabled",    "colorfonthilited",
                                      "colorfontnormalbkg", "colorfontdisabledbkg", "colorfonthilitedbkg"};
  // The button's slots also pair text with background, but its second pair is the highlighted
  // state and its third the disabled one: "colorfontdisabled" is slot 4 and "colorfonthilited"
  // slot 2. In the text edit these two are the other way round, so its table must not be copied
  // here.
  static const uint32 kSlots[] = {0, 4, 2, 1, 5, 3};
  WrPixels(out, kKeys, kSlots, 6, [c](uint32 i, uint32* p) { return c->GetColor(i, p); });
  jqw::OnOff(out, "toggle", c->HasStyle(0x1));
  jqw::OnOff(out, "triggerondown", c->HasStyle(0x2));
  jqw::Switch(out, "showcaption", c->HasStyle(0x4));
  // The bit 0x10 means the opposite of the word, as do 0x200 and 0x400 below: with none of them
  // set, "fill", "tipsdelay" and "tipstimeout" all go out switched on.
  jqw::Switch(out, "fill", !c->HasStyle(0x10));
  jqw::Switch(out, "autosize", c->HasStyle(0x20));
  jqw::Switch(out, "wrapcaption", c->HasStyle(0x40));
  jqw::Switch(out, "shiftcaption", c->HasStyle(0x80));
  jqw::Switch(out, "tips", c->HasStyle(0x100));
  jqw::Switch(out, "tipsdelay", !c->HasStyle(0x200));
  jqw::Switch(out, "tipstimeout", !c->HasStyle(0x400));
  static const char* const kKinds[] = {"label", "standard", "toggle", "radiocheck"};
  const uint32 kind = c->GetKind();
  // Kinds are numbered from 1, so 2 is "standard" and 4 is "radiocheck". The lower bound matters
  // as much as the upper one, since kind 0 would otherwise index before the table.
  if (kind >= 1 && kind <= 4) jqw::Key(out, "style", "%s", kKinds[kind - 1]);
  uint8 l = 0, t = 0, r = 0, b = 0;
  c->GetGutters(&l, &t, &r, &b);
  jqw::Rect(out, "gutters", l, t, r, b);
  // An empty tip text is not written: read back, it would turn the tips off.
  cJQString tip;
  if (c->GetTipText(&tip) && tip.Length() > 0) JQWinScriptWriteQuoted("tiptext", out, tip);
  uint32 key[4];
  // A key property whose group and instance are both zero counts as no tip resource and is left
  // out. One of the two being set is enough to write it.
  if (JQWinScriptGetKeyProperty(window, kWrKeyPropButtonTip, key) && (key[1] || key[2]))
    jqw::ResourcePair(out, "tipres", key[1], key[2]);
  sint16 x = 0, y = 0;
  if (c->GetTipOffsets(&x, &y)) jqw::Pair(out, "tipoffsets", x, y);
  uint32 value = 0;
  if (c->GetTipFlags(&value)) jqw::Hex(out, "tipflag", value);
  static const char* const kAlign[] = {"center", "left", "right"};
  // The getter stands first in the condition, so value is tested and used as an index after it has
  // been filled; until then it still holds the tip flags.
  if (c->GetCaptionAlign(&value) && value <= 2) jqw::Key(out, "align", "%s", kAlign[value]);
  // A sound id of 0 means that there is no key to write. The button answers just an instance, so
  // the group goes out as 0: the sound 0x12 is written as the pair 0 and 0x12.
  if (const uint32 sound = c->GetSound(0)) jqw::ResourcePair(out, "btnclicksnd", 0, sound);
  if (const uint32 sound = c->GetSound(1)) jqw::ResourcePair(out, "btnupsnd", 0, sound);
}

// -- Bitmap.
void WrClassBMP(cIJQWinBMP* c, cIJQWin* window, cIJQString& out) {
  WrKeyPair(out, window, "image", kWrKeyPropImage);
  cJQRect rect;
  // The source rectangle is written when style bit 0x10 is set; without the bit the getter is not
  // even asked.
  if (c->HasStyle(0x10) && c->GetSourceRect(&rect))
    jqw::Rect(out, "imagerect", rect.left, rect.top, rect.right, rect.bottom);
  jqw::Switch(out, "notify", c->HasStyle(0x1));
  jqw::Switch(out, "transparentbkg", c->HasStyle(0x2));
  jqw::Switch(out, "edgeimage", c->HasStyle(0x8));
  bool on = false;
  float32 alpha = 0;
  if (c->GetAlpha(&on, &alpha) && on) {
    const double scaled = double(alpha) * 255.0;
    // The fraction is scaled to 255, cut to a whole number and reduced to its low byte: 1.0 gives
    // 255, while 2.0 gives 510, which is 0x1FE and goes out as 254. The bound of 9.0e18 lies
    // inside the 64-bit range and keeps the conversion defined; a value beyond it, an infinity or
    // a NaN counts as 0.
    const sint64 whole = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? sint64(scaled) : 0;
    jqw::Number(out, "alpha", sint32(uint32(whole) & 0xFF));
  }
}

// -- Scroll bar.
void WrClassScrollbar(cIJQWinScrollbar* c, cIJQWin* window, cIJQString& out) {
  sint32 minimum = 0, maximum = 0;
  c->GetRange(&minimum, &maximum);
  jqw::Pair(out, "minmaxvalue", minimum, maximum);
  const sint32 orientation = c->GetOrientation();
  // Orientation 2 is vertical and 1 is horizontal. Another value writes no direction, and further
  // down no "imagerect" either, because the strip cannot be worked out without knowing which cell
  // the frame is.
  if (orientation == 2) jqw::Key(out, "direction", "vertical");
  else if (orientation == 1) jqw::Key(out, "direction", "horizontal");
  jqw::Number(out, "pagesize", c->GetPageSize());
  jqw::Number(out, "linesize", c->GetLineSize());
  uint32 lines = 0, pages = 0;
  c->GetStepCounts(&lines, &pages);
  jqw::Pair(out, "linepagecount", sint32(lines), sint32(pages));
  WrKeyPair(out, window, "image", kWrKeyPropSliderImage);
  // The thumb frame is one cell of a strip of twelve (the vertical bar's
  // cell the seventh): "imagerect" is the strip that gives this cell again.
  cJQRect frame;
  cIJQDrawSurface* image = nullptr;
  if (c->GetImage(&frame, &image, nullptr) && image && (orientation == 1 || orientation == 2)) {
    const sint32 w = frame.Width();
    // For a vertical bar the frame has six cells to its left. A frame from 60 to 70 is 10 wide, so
    // the strip starts at 60 - 60 = 0 and ends at 0 + 120 = 120. A horizontal bar's frame is the
    // first cell, so a frame from 0 to 10 gives the same strip from 0 to 120.
    const sint32 left = orientation == 2 ? frame.left - 6 * w : frame.left;
    jqw::Rect(out, "imagerect", left, frame.top, left + 12 * w, frame.bottom);
  }
  jqw::Number(out, "initvalue", c->GetValue());
}

// -- Slider.
void WrClassSlider(cIJQWinSlider* c, cIJQWin* window, cIJQString& out) {
  jqw::Pair(out, "minmaxvalue", c->GetMin(), c->GetMax());
  sint32 orientation = 0;
  if (c->GetOrientation(&orientation)) {
    if (orientation == 2) jqw::Key(out, "direction", "vertical");
    else if (orientation == 1) jqw::Key(out, "direction", "horizontal");
  }
  WrKeyPair(out, window, "image", kWrKeyPropSliderImage);
  // The thumb frame is the first quarter of the image's rectangle (its width
  // for a horizontal slider, its height for a vertical one): "imagerect" is
  // the rectangle that gives this frame again.
  cJQRect frame;
  cIJQDrawSurface* image = nullptr;
  if (c->GetThumbImage(&image, &frame) && image && (orientation == 1 || orientation == 2)) {
    // A horizontal thumb frame of (0,0,16,20) is 16 wide and gives the rectangle (0,0,64,20). The
    // same frame on a vertical slider is 20 high and gives (0,0,16,80). Just the far side moves,
    // since the frame begins where the rectangle begins.
    if (orientation == 1) jqw::Rect(out, "imagerect", frame.left, frame.top, frame.left + 4 * frame.Width(), frame.bottom);
    else jqw::Rect(out, "imagerect", frame.left, frame.top, frame.right, frame.top + 4 * frame.Height());
  }
  jqw::Number(out, "initvalue", c->GetValue());
}

// -- Option group.
struct sWrOptionWalk {
  cIJQString* out;
};

// Writes the keys of one option: its text with the image, then its place and its size. The child
// must be the button face of a window, because the pointer is cast without a check; WrClassOptGrp
// gets it from QueryInterface and keeps the reference until this returns.
bool WrOptionChild(cIJQWin*, uint32 id, void* child, void* user) {
  cIJQString& out = *static_cast<sWrOptionWalk*>(user)->out;
  auto* button = static_cast<cIJQWinBtn*>(child);
  cIJQWin* window = button->GetWindow();
  cJQString option;
  option.Format("%u:", id);
  option.Append(window->GetCaption());
  uint32 group = 0, instance = 0;
  cJQRect frame;
  // Both numbers must be set for the option to have an image. This is stricter than the caption
  // text of the group, where one number other than zero is enough.
  if (JQWinScriptGetPairProperty(window, 0, &group, &instance) && group && instance) {
    button->GetFrameRect(&frame);
    // The option's rectangle is the strip the button cuts its frames from
    // (eight of them for the option's check-box kind): written is the strip
    // that gives this frame again, not the frame itself.
    const uint32 kind = button->GetKind();
    // A check-box button with a frame from 0 to 16 gives a strip from 0 to 8 * 16 = 128; kinds 2
    // and 3 would give 64, and any other kind the frame itself. The product is formed in 64 bits
    // and then clamped, so that a very wide frame cannot overflow the 32-bit edge.
    const sint64 frames = kind == 4 ? 8 : (kind == 2 || kind == 3) ? 4 : 1;
    const sint32 right = sint32(std::clamp<sint64>(sint64(frame.left) + frames * (sint64(frame.right) - frame.left),
                                                   INT32_MIN, INT32_MAX));
    cJQString tail;
    // With an id of 5, the caption "Sound" and the strip above, the value reads
    // 5:Sound:0:{00000010,00000020}:(0,0,128,16) for group 0x10 and instance 0x20.
    tail.Format(":0:{%08x,%08x}:(%d,%d,%d,%d)", group, instance, frame.left, frame.top, right, frame.bottom);
    option.Append(tail);
  } else {
    // Without an image the fields keep their colons but stay empty, so the option still has the
    // same number of fields. The 4 is the length of this text and must change with it.
    option.AppendChars(":0::", 4);
  }
  JQWinScriptWriteQuoted("option", out, option);
  // Place and size are separate keys that name the option by its id. Their quotes are part of the
  // format string, as these values do not pass through the quoting helper.
  jqw::Key(out, "optionmoveto", "\"%u:(%d,%d)\"", id, window->GetLeft(), window->GetTop());
  jqw::Key(out, "optionsetsize", "\"%u:(%d,%d)\"", id, window->GetRight() - window->GetLeft(),
           window->GetBottom() - window->GetTop());
  return true;
}

void WrClassOptGrp(cIJQWinOptGrp* c, cIJQWin* window, cIJQString& out) {
  jqw::Switch(out, "maincaption", c->HasStyle(0x1));
  jqw::Switch(out, "itemcaption", c->HasStyle(0x2));
  jqw::Switch(out, "drawfill", c->HasStyle(0x4));
  jqw::Switch(out, "outline", c->HasStyle(0x8));
  uint8 h = 0, v = 0;
  c->GetGaps(&h, &v);
  jqw::Pair(out, "gutters", h, v);
  WrScriptFont(out, window, "labelfont", 0);
  WrScriptFont(out, window, "buttonfont", 1);
  uint32 first = 0, second = 0;
  // The property id is the sum of the two constants, 0x6FA73C4C. A pair with both numbers zero
  // stands for no caption resource and is left out.
  if (JQWinScriptGetPairProperty(window, kWrOptGrpCaptionRes + 0x255C47A0u, &first, &second) && (first || second))
    jqw::ResourcePair(out, "captiontextresid", first, second);
  WrKeyPair(out, window, "backimage", kWrKeyPropButtonImage);
  static const char* const kKeys[] = {"labelfontcolornormal", "labelfontcolordisabled", "buttonfontcolornormal",
                                      "buttonfontcolorhilited", "buttonfontcolordisabled"};
  static const uint32 kSlots[] = {0, 1, 2, 3, 4};
  WrPixels(out, kKeys, kSlots, 5, [c](uint32 i, uint32* p) { return c->GetColorNative(i, p); });
  uint32 e[4] = {0, 0, 0, 0};
  // The four edge colours make one key of twelve numbers, in the order the getter answers them.
  // They are split first into rows of red, green and blue, so the row index is the edge and the
  // order of the arguments below must follow it.
  if (c->GetEdgeColorsNative(&e[0], &e[1], &e[2], &e[3])) {
    uint8 rgb[4][3] = {};
    for (int i = 0; i < 4; ++i) JQWinCanvasSplit(e[i], &rgb[i][0], &rgb[i][1], &rgb[i][2]);
    jqw::Key(out, "outlinecolor", "(%u,%u,%u)(%u,%u,%u)(%u,%u,%u)(%u,%u,%u)", rgb[0][0], rgb[0][1], rgb[0][2],
             rgb[1][0], rgb[1][1], rgb[1][2], rgb[2][0], rgb[2][1], rgb[2][2], rgb[3][0], rgb[3][1], rgb[3][2]);
  }
  uint32 selected = 0;
  c->GetSelectedItem(&selected);
  jqw::Number(out, "initselection", sint32(selected));
  uint32 mode = 0;
  sint32 size = 0;
  if (c->GetAutoFill(&mode, &size)) {
    // Bit 0 alone decides the word: mode 3 is "manual" and mode 2 is "automatic". The size is
    // written for the automatic case, as it plays no part in the manual record.
    if (mode & 1) {
      jqw::Key(out, "autofilltype", "manual");
    } else {
      jqw::Key(out, "autofilltype", "automatic");
      jqw::Number(out, "autofillsize", size);
    }
  }
  WrAutoFit(out, window);
  // The child list runs front to back, the reverse of the order the options
  // were added in; they are written in the adding order, so that reading the
  // record back gives the same child list.
  std::vector<uint32> order;
  // This pass just gathers the ids, and returning true keeps the walk going. The keys cannot be
  // written from within it, because they must go out in the opposite order to the one the walk
  // runs in.
  window->ForEachChild(
      kIIDJQWinBtn,
      [](cIJQWin*, uint32 id, void*, void* user) {
        static_cast<std::vector<uint32>*>(user)->push_back(id);
        return true;
      },
      &order);
  sWrOptionWalk walk{&out};
  // Running the list backwards restores the adding order: the ids 7, 5, 2 are written as 2, 5, 7.
  // Each child is looked up again by its id, and the button face asked of it here is released once
  // its keys are written.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    cIJQWin* child = window->FindChildByID(*it);
    void* face = nullptr;
    if (!child || !child->QueryInterface(kIIDJQWinBtn, &face) || !face) continue;
    WrOptionChild(window, *it, face, &walk);
    static_cast<cIJQWinBtn*>(face)->Release();
  }
}

// -- Spinner.
void WrClassSpinner(cIJQWinSpinner* c, cIJQWin* window, cIJQString& out) {
  WrKeyPair(out, window, "image", kWrKeyPropSpinnerImage);
  WrScriptFont(out, window, "font", 0);
  jqw::Switch(out, "outline", c->HasStyle(0x1));
  jqw::Switch(out, "fill", c->HasStyle(0x2));
  jqw::Switch(out, "autonumber", c->HasStyle(0x1000));
  jqw::Switch(out, "autonumbercomma", c->HasStyle(0x2000));
  jqw::Switch(out, "autonumbercurrency", c->HasStyle(0x4000));
  sint32 value = 0, minimum = 0, maximum = 0;
  c->GetValue(&value);
  jqw::Number(out, "initvalue", value);
  c->GetRange(&minimum, &maximum);
  jqw::Pair(out, "minmax", minimum, maximum);
  // The variable still holds the spinner's value from above, and is cleared so that it cannot pass
  // for the step size.
  value = 0;
  c->GetStep(&value);
  jqw::Number(out, "stepsize", value);
  uint32 e[4] = {0, 0, 0, 0};
  c->GetEdgeColorsNative(&e[0], &e[1], &e[2], &e[3]);
  jqw::PixelColour(out, "coloroutlinel", e[0]);
  jqw::PixelColour(out, "coloroutlinet", e[1]);
  jqw::PixelColour(out, "coloroutliner", e[2]);
  jqw::PixelColour(out, "coloroutlineb", e[3]);
  static const char* const kDigits[] = {"no", "left", "right"};
  sint32 placement = 0;
  // The placement is signed while the table index is not, so a negative one is turned away before
  // the cast. WrWordOf then drops what lies past the third word.
  if (c->GetDigitsPlacement(&placement) && placement >= 0) WrWordOf(out, "digits", uint32(placement), kDigits, 3);
  static const char* const kAlign[] = {"left", "center", "right"};
  uint32 align = 0;
  if (c->GetTextAlign(&align)) WrWordOf(out, "align", align, kAlign, 3);
  static const char* const kKeys[] = {"colorfontnormal", "colorfontdisabled", "colorfonthilited"};
  // The spinner numbers its highlighted text colour 1 and its disabled one 2, while the keys name
  // the disabled colour first, hence the order 0, 2, 1.
  static const uint32 kSlots[] = {0, 2, 1};
  WrPixels(out, kKeys, kSlots, 3, [c](uint32 i, uint32* p) { return c->GetTextColorNative(i, p); });
  uint8 h = 0, v = 0;
  c->GetPadding(&h, &v);
  jqw::Pair(out, "gutters", h, v);
}

// -- Outline.
void WrClassOutline(cIJQWinOutline* c, cIJQWin*, cIJQString& out) {
  uint8 r = 0, g = 0, b = 0;
  // The two colours are numbers 1 and 2 of the control, dark and light in that order. The parts
  // are cleared in between so that the light colour cannot take over the dark one's.
  c->GetColor(1, &r, &g, &b);
  jqw::Colour(out, "colordark", r, g, b);
  r = g = b = 0;
  c->GetColor(2, &r, &g, &b);
  jqw::Colour(out, "colorlight", r, g, b);
  static const struct {
    uint32 bit;
    const char* word;
  } kStyles[] = {{0x1, "flat"}, {0x2, "sunken"}, {0x4, "raised"}, {0x20, "fill"}};
  const uint32 style = c->GetStyle();
  for (const auto& s : kStyles)
    if (style & s.bit) jqw::Key(out, "style", "%s", s.word);
  // Only a polygon (style 0x10, which its nodes set) has nodes of its own:
  // a rectangle answers its four corners, and nodes read back would make it
  // a polygon through them.
  if ((style & 0x10) == 0) return;
  const sint32 count = c->GetPointCount();
  if (count <= 0) return;
  // GetPoints receives a bare pointer and no length, so the array must have room for as many
  // points as GetPointCount has just answered. The test above keeps a zero or negative count from
  // becoming a size.
  std::vector<cJQWinPoint> points(static_cast<size_t>(count));
  c->GetPoints(points.data());
  for (const cJQWinPoint& p : points) jqw::Pair(out, "node", p.x, p.y);
}

// -- Text ticker.
void WrClassTicker(cIJQWinTextTicker* c, cIJQWin*, cIJQString& out) {
  // The font is read from the window the control names itself, as the window parameter is not used
  // by this class.
  WrScriptFont(out, c->GetWindow(), "font", 0);
  jqw::Number(out, "speed", c->GetScrollStep());
  jqw::Number(out, "frequency", sint32(c->GetStepInterval()));
}

// -- Generic window.
void WrClassGen(cIJQWinGen* c, cIJQWin* window, cIJQString& out) {
  WrKeyPair(out, window, "image", kWrKeyPropImage);
  uint32 type = 0;
  static const char* const kBlt[] = {"tiled", "normal", "edge"};
  if (c->GetBackgroundImageBlt(&type, nullptr)) WrWordOf(out, "blttype", type, kBlt, 3);
  jqw::Number(out, "userdata", sint32(c->GetUserValue()));
  // These bits mean what their words say, and each switch is written on or off. The visible and
  // disabled states of the buttons are separate bits, so a button can be both: 0x110 gives
  // "closevisible" and "closedisabled" together.
  static const struct {
    const char* key;
    uint32 bit;
  } kSwitches[] = {{"moveable", 0x1},       {"sizeable", 0x2},        {"defaultkeys", 0x4},
                   {"closevisible", 0x10},  {"gobackvisible", 0x20},  {"minmaxvisible", 0x40},
                   {"closedisabled", 0x100}, {"gobackdisabled", 0x200}, {"minmaxdisabled", 0x400}};
  for (const auto& s : kSwitches) jqw::Switch(out, s.key, c->HasStyle(s.bit));
  // For these four the bit takes something away, so a style of 0 goes out with title bar, fill,
  // outline and paint all switched on. The side bar after them is a plain bit again.
  jqw::Switch(out, "titlebar", !c->HasStyle(0x1000));
  jqw::Switch(out, "fill", !c->HasStyle(0x2000));
  jqw::Switch(out, "outline", !c->HasStyle(0x4000));
  jqw::Switch(out, "paint", !c->HasStyle(0x8000));
  jqw::Switch(out, "sidebar", c->HasStyle(0x10000));
  uint8 x = 0, y = 0;
  c->GetEdgeSize(&x, &y);
  jqw::Pair(out, "gutters", x, y);
}

// -- File browser.
void WrClassBrowserPart(cIJQString& out, cIJQWin* window, const char* prefix, uint32 fontNumber,
                      uint32 (*color)(cIJQWinFileBrowser*, uint32), uint8 alignment, cIJQWinFileBrowser* c) {
  // The same set of keys serves three parts of the browser, told apart by the prefix: "filename"
  // and "font" make "filenamefont". The strings built in the calls live until the end of the full
  // statement, which is long enough for the pointer passed on.
  const std::string p(prefix);
  WrScriptFont(out, window, (p + "font").c_str(), fontNumber);
  static const char* const kColors[] = {"foregroundcolor",         "backgroundcolor",
                                        "foregroundcolordisabled", "backgroundcolordisabled",
                                        "foregroundcolorhilited",  "backgroundcolorhilited"};
  // The six colours are numbered 0 to 5 in the order of the words: normal, disabled, highlighted,
  // each with its foreground first. The getter differs per part and comes in as a plain function
  // pointer, so the lambdas passed below must not capture anything.
  for (uint32 i = 0; i < 6; ++i) jqw::PixelColour(out, (p + kColors[i]).c_str(), color(c, i));
  static const char* const kAlign[] = {"unused", "default", "left", "center", "right"};
  WrWordOf(out, (p + "alignment").c_str(), alignment, kAlign, 5);
}

void WrClassFileBrowser(cIJQWinFileBrowser* c, cIJQWin* window, cIJQString& out) {
  cJQString text;
  c->GetDefaultPath(&text);
  JQWinScriptWriteQuoted("defaultpath", out, text);
  uint32 kind = 0;
  cJQString selection;
  c->GetDefaultSelection(&kind, &selection);
  static const char* const kKinds[] = {"backdir", "dir", "file"};
  WrWordOf(out, "defaultselectiontype", kind, kKinds, 3);
  // The browser keeps name and extension as one text: it goes back as the
  // name, and reading joins it with the empty extension again.
  JQWinScriptWriteQuoted("defaultselectionname", out, selection);
  JQWinScriptWriteQuoted("defaultselectionextension", out, cJQString(""));
  uint32 primary = 0, secondary = 0;
  c->GetFileSort(&primary, &secondary);
  static const char* const kSorts[] = {"bynameascending", "bynamedescending", "byextensionascending",
                                       "byextensiondescending"};
  WrWordOf(out, "filesortprimary", primary, kSorts, 4);
  WrWordOf(out, "filesortsecondary", secondary, kSorts, 4);
  static const char* const kDirSorts[] = {"topascending", "topdescending", "bottomascending", "bottomdescending"};
  WrWordOf(out, "directorysort", c->GetDirectorySort(), kDirSorts, 4);
  // Filled with -1, a number that has no word below, so a column the getter does not set writes no
  // key instead of being taken for the icon column, which is 0.
  sint32 columns[3] = {-1, -1, -1};
  c->GetColumns3(&columns[0], &columns[1], &columns[2]);
  static const char* const kColumnKeys[] = {"column1data", "column2data", "column3data"};
  for (int i = 0; i < 3; ++i) {
    // The column codes have a gap: 5 is "empty", while 3 and 4 have no word. A table by value
    // would not fit here, and a code without a word leaves its key out.
    const char* word = columns[i] == 0   ? "icon"
                       : columns[i] == 1 ? "name"
                       : columns[i] == 2 ? "extension"
                       : columns[i] == 5 ? "empty"
                                         : nullptr;
    if (word) jqw::Key(out, kColumnKeys[i], "%s", word);
  }
  // The three parts use the window's script fonts 0, 1 and 2 in this order. Prefix, font number,
  // colour getter and alignment belong together and have to be changed as a set.
  WrClassBrowserPart(out, window, "filename", 0, [](cIJQWinFileBrowser* b, uint32 i) { return b->GetNameColorNative(i); },
                   c->GetNameAlignment(), c);
  WrClassBrowserPart(out, window, "fileextension", 1,
                   [](cIJQWinFileBrowser* b, uint32 i) { return b->GetExtensionColorNative(i); },
                   c->GetExtensionAlignment(), c);
  WrClassBrowserPart(out, window, "drivename", 2,
                   [](cIJQWinFileBrowser* b, uint32 i) { return b->GetDriveNameColorNative(i); },
                   c->GetDriveNameAlignment(), c);
  jqw::Number(out, "iconcolumnwidth", c->GetIconColumnWidth());
  jqw::Number(out, "extensioncolumnwidth", c->GetExtensionColumnWidth());
  jqw::Number(out, "rowheight", c->GetRowHeight());
  bool flag = false;
  uint32 pixel = 0;
  // The colour of a grid is written even when the grid is switched off, so the setting survives in
  // the record. Flag and colour are both cleared before the second getter.
  c->GetLineGrid(&flag, &pixel);
  jqw::Switch(out, "linegridenabled", flag);
  jqw::PixelColour(out, "linegridcolor", pixel);
  flag = false;
  pixel = 0;
  c->GetColumnGrid(&flag, &pixel);
  jqw::Switch(out, "columngridenabled", flag);
  jqw::PixelColour(out, "columngridcolor", pixel);
  uint32 foreground = 0, background = 0;
  c->GetHighlightColors(&foreground, &background);
  jqw::PixelColour(out, "highlightcolorforeground", foreground);
  jqw::PixelColour(out, "highlightcolorbackground", background);
  // The string still holds the default path from the top of this method, so it is emptied before
  // it is used again.
  text = cJQString("");
  c->GetBackDirText(&text);
  JQWinScriptWriteQuoted("backdirtext", out, text);
  jqw::Number(out, "drivelistsize", c->GetDriveListSize());
  jqw::PixelColour(out, "backgroundcolor", c->GetBackgroundColorNative());
  jqw::Switch(out, "backgroundtransparent", c->IsBackgroundTransparent());
  jqw::Switch(out, "outline", c->GetOutline());
  WrKeyPair(out, window, "backgroundimage", kWrKeyPropFileBrowserBackground);
  for (sint32 i = 0;; ++i) {
    cJQString pattern;
    uint32 value = 0;
    if (!c->GetFilterPattern(i, &pattern, nullptr, &value, 0)) break;
    uint32 key[4] = {0, 0, 0, 0};
    // The filter's resource pair is found by the same index as its pattern. If there is none, the
    // pair goes out as zeros and the filter is still written: the pattern *.txt with the value 1
    // gives *.txt:1:{00000000,00000000}. The first pattern not answered ends the loop.
    if (!JQWinScriptGetKeyAt(window, kWrKeyPropFileBrowserFilters, i, key)) key[1] = key[2] = 0;
    cJQString filter;
    filter.Assign(pattern);
    cJQString tail;
    tail.Format(":%d:{%08x,%08x}", sint32(value), key[1], key[2]);
    filter.Append(tail);
    JQWinScriptWriteQuoted("filter", out, filter);
  }
}

// -- Tree view.
std::string WrIconName(cJQWinScriptIndexNameTable* names, sint32 icon, const char* fallback) {
  if (names) {
    auto it = names->entries.find(icon);
    if (it != names->entries.end()) return it->second;
  }
  return fallback;
}

// The order to write one node's children in so that reading adds them as
// they stand: reading puts a child at the front ("first"), at the end
// ("last") or before the first sibling whose text is not less than its own
// ("sorted"), so where a child goes depends on the siblings added before it.
// Taken back from the last one added: a child that its rule puts where it
// stands among the others may have been added last. Empty when the children
// cannot be so ordered (a place given by code).
std::vector<sint32> WrTreeSiblingOrder(cIJQWinTreeView* c, const std::vector<sint32>& children) {
  // The copy shrinks as children are taken away, and texts shrinks with it. The two must stay in
  // step, since index i means the same child in both.
  std::vector<sint32> rest = children;
  std::vector<std::string> texts;
  texts.reserve(rest.size());
  for (sint32 id : rest) {
    const cJQString& text = c->GetNodeText(id);
    // The text is copied with its length, and these copies are compared byte by byte. Upper and
    // lower case therefore differ in the sorted order tested below.
    texts.emplace_back(text.Data(), text.Length());
  }
  std::vector<sint32> order(rest.size(), 0);
  // Fills the result from its end. While left children remain, one that could have been added last
  // is looked for and put at left - 1. Two children X and Y that stand in this order, both placed
  // "first", show why: X fits at the front and is taken first, so the order becomes Y, X, and
  // adding X in front of Y gives back X, Y.
  for (size_t left = rest.size(); left > 0; --left) {
    // An index equal to left is one past the remaining children and means that none has been found
    // yet. Both loops below stop as soon as it changes.
    size_t taken = left;
    // A child without children of its own is taken as added later where it
    // can be: reading gives the children of a name to the first node of
    // that name it adds.
    for (size_t pass = 0; pass < 2 && taken == left; ++pass) {
      for (size_t i = left; i-- > 0 && taken == left;) {
        // The first pass passes over children that have children of their own; the second, reached
        // if the first finds nobody, considers them all.
        if (pass == 0 && c->GetChildCount(rest[i]) > 0) continue;
        const sint32 position = c->GetPositionCode(rest[i]);
        bool fits = false;
        if (position == kTreePosFirst) {
          fits = i == 0;
        } else if (position == kTreePosLast) {
          fits = i + 1 == left;
        } else if (position == kTreePosSorted) {
          // A sorted child fits where insertion would have put it: the next sibling must not be
          // less than it, and each one before it must be strictly less. Of the texts A, B, B the
          // last does not fit, since an equal one stands before it, while the middle one does,
          // because a new text goes in front of its equals.
          fits = i + 1 == left || !(texts[i + 1] < texts[i]);
          for (size_t k = 0; fits && k < i; ++k) fits = texts[k] < texts[i];
        }
        if (fits) taken = i;
      }
    }
    // No remaining child could have been added last, so the order cannot be explained by the
    // position words. The empty result tells WrTreeNodeOrder to use its simpler order.
    if (taken == left) return {};
    order[left - 1] = rest[taken];
    rest.erase(rest.begin() + std::ptrdiff_t(taken));
    texts.erase(texts.begin() + std::ptrdiff_t(taken));
  }
  return order;
}

// The named nodes in the order their records are written. Reading places
// the records of one parent in record order, each by its position word; so
// the children of each node go out in the order above (where none is found,
// their "first" ones in reverse order, then the others in order), and read
// back they stand as they stand now. Named nodes the tree does not hold (any
// more) follow in name order. Two records of one name make two nodes, and
// the name table keeps the later one: the earlier node is named by its own
// record, so that it is written too (left out, it was lost).
std::vector<std::pair<const std::string*, sint32>> WrTreeNodeOrder(cIJQWinTreeView* c,
                                                                  const cJQWinScriptNameIndexTable& names,
                                                                  const cJQWinScriptNodeRecordTable* records) {
  // Maps node ids back to names, with pointers into the two tables instead of copies. Both tables
  // must therefore outlive the returned list, which holds the same pointers.
  std::map<sint32, const std::string*> nameOf;
  for (const auto& [name, id] : names.entries) nameOf.emplace(id, &name);
  if (records)
    for (const auto& [id, record] : records->entries) {
      // Finds nodes whose name now leads to another node. If two records named "Item" made the
      // nodes 4 and 9, the name table holds 9, and node 4 gets its name here from its own record.
      // An id that already has a name keeps it, because emplace does not overwrite.
      auto named = names.entries.find(record.name);
      if (named != names.entries.end() && named->second != id) nameOf.emplace(id, &record.name);
    }
  std::vector<std::pair<const std::string*, sint32>> order;
  order.reserve(names.entries.size());
  // The root, node 0, counts as seen from the start, so it is walked but not listed; its own
  // settings go out under the "root" keys. The set also keeps a node from being listed or walked
  // twice.
  std::set<sint32> seen{0};
  // The walk uses a stack of its own rather than recursion, so a deep tree costs no call depth. A
  // node is listed before it is pushed, and its children are listed when it is popped, so a parent
  // precedes its descendants and the children of one parent stay together.
  std::vector<sint32> stack{0};
  std::vector<sint32> children;
  while (!stack.empty()) {
    const sint32 parent = stack.back();
    stack.pop_back();
    const sint32 count = c->GetChildCount(parent);
    if (count <= 0) continue;
    children.assign(size_t(count), 0);
    if (!c->GetChildIDs(parent, children.data())) continue;
    std::vector<sint32> siblings = WrTreeSiblingOrder(c, children);
    // The fallback order for siblings placed by code: those marked "first" go out from back to
    // front, since each one read is put before the last, and then the others go out as they stand.
    if (siblings.empty()) {
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (c->GetPositionCode(*it) == kTreePosFirst) siblings.push_back(*it);
      for (sint32 child : children)
        if (c->GetPositionCode(child) != kTreePosFirst) siblings.push_back(child);
    }
    for (sint32 child : siblings) {
      if (!seen.insert(child).second) continue;
      auto it = nameOf.find(child);
      // A node without a name gets no record, but it is still pushed, so named nodes beneath it
      // are reached.
      if (it != nameOf.end()) order.emplace_back(it->second, child);
      stack.push_back(child);
    }
  }
  // Compared by id and not by name: a node already listed under one name is not added again here,
  // even if the table knows it by a second name.
  std::set<sint32> written;
  for (const auto& entry : order) written.insert(entry.second);
  for (const auto& [name, id] : names.entries)
    if (!written.count(id)) order.emplace_back(&name, id);
  return order;
}

void WrClassTreeView(cIJQWinTreeView* c, cIJQWin* window, cIJQString& out) {
  jqw::Switch(out, "displayroot", c->HasStyle(0x2));
  jqw::Switch(out, "displaynodeicons", c->HasStyle(0x4));
  jqw::Switch(out, "displaytreelines", c->HasStyle(0x8));
  jqw::Switch(out, "multiselect", c->HasStyle(0x10));
  jqw::Number(out, "icongutter", c->GetIconGutter());
  jqw::Number(out, "rowheight", c->GetRowHeight());
  jqw::Number(out, "minmaxboxsize", c->GetBoxSize());
  jqw::PixelColour(out, "backgroundcolor", c->GetBackgroundColorNative());
  jqw::PixelColour(out, "highlightcolor", c->GetSelectionColor());

  // The tables count only when the properties hold the reader's own tables.
  auto imageIndex = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(window, kWinPropTreeImageIndex);
  auto iconName = JQWinScriptGetTableProperty<cJQWinScriptIndexNameTable>(window, kWinPropTreeIconName);
  auto imagePair = JQWinScriptGetTableProperty<cJQWinScriptNamePairTable>(window, kWinPropTreeImagePair);
  auto nodeFont = JQWinScriptGetTableProperty<cJQWinScriptNameFontTable>(window, kWinPropTreeNodeFont);
  auto nodeID = JQWinScriptGetTableProperty<cJQWinScriptNameIndexTable>(window, kWinPropTreeNodeID);
  auto nodeRecord = JQWinScriptGetTableProperty<cJQWinScriptNodeRecordTable>(window, kWinPropTreeNodeRecord);

  // One "image" key per named icon, in the order of the table. A name without a resource pair
  // keeps the pair as it was default-made, and an icon the control does not answer gets an empty
  // rectangle, so the name itself is not lost and later keys can refer to it.
  if (imageIndex) {
    for (const auto& [name, icon] : imageIndex->entries) {
      sJQWinScriptPair pair;
      if (imagePair) {
        auto it = imagePair->entries.find(name);
        if (it != imagePair->entries.end()) pair = it->second;
      }
      cIJQDrawSurface* image = nullptr;
      cJQRect rect;
      if (!c->GetIcon(icon, &image, &rect)) rect = cJQRect{};
      // The buffer holds just the numbers, while the name is joined outside it and may have any
      // length. The longest tail has 70 characters: two fields of 8 hexadecimal digits, four
      // numbers of up to 11 characters, and 10 signs between and around them.
      char tail[96];
      std::snprintf(tail, sizeof tail, ":{%08x,%08x}:(%d,%d,%d,%d)", pair.group, pair.instance, rect.left, rect.top,
                    rect.right, rect.bottom);
      const std::string text = name + tail;
      JQWinScriptWriteQuoted("image", out, cJQString(text.c_str()));
    }
  }
  JQWinScriptWriteQuoted("roottext", out, c->GetNodeText(0));
  static const char* const kRootIcons[] = {"rooticon", "rooticonselected", "rooticonexpanded",
                                           "rooticonexpandedselected"};
  // State runs from 0 to 3 in the order of the words. An icon that has no name leaves its key out,
  // unlike in the node records below, where the field has to be filled and the word "Default"
  // stands in. Without the table of icon names the loop does not run.
  for (sint32 state = 0; state < 4 && iconName; ++state) {
    auto it = iconName->entries.find(c->GetNodeIcon(0, state));
    if (it != iconName->entries.end()) JQWinScriptWriteQuoted(kRootIcons[state], out, cJQString(it->second.c_str()));
  }
  static const char* const kRootColors[] = {"rootcolorforeground", "rootcolorbackground",
                                            "rootcolorforegroundhilited", "rootcolorbackgroundhilited"};
  for (sint32 i = 0; i < 4; ++i) jqw::PixelColour(out, kRootColors[i], c->GetNodeColor(0, i));
  WrScriptFont(out, window, "rootfont", 0);
  jqw::Switch(out, "rootexpanded", c->IsExpanded(0));
  jqw::Switch(out, "rootselected", c->IsSelected(0));

  // Nodes are written by name, so without the table of names there is nothing to write for them.
  // The images and the root keys above do not depend on it.
  if (!nodeID) return;
  for (const auto& [namePointer, id] : WrTreeNodeOrder(c, *nodeID, nodeRecord.get())) {
    const std::string& name = *namePointer;
    std::string text = name + ":";
    const cJQString& nodeText = c->GetNodeText(id);
    text.append(nodeText.Data(), nodeText.Length());
    // The parent's name: the name field of its record ("Root" without one).
    std::string parent = "Root";
    if (nodeRecord) {
      // Records are found by node id, and the parent's id leads to the name under which its record
      // was read. A parent without a record gives "Root", as does a window without the table of
      // records.
      auto it = nodeRecord->entries.find(c->GetParentID(id));
      if (it != nodeRecord->entries.end()) parent = it->second.name;
    }
    text += ":" + parent + ":";
    const sint32 position = c->GetPositionCode(id);
    // A position code other than these three goes out as "Last" with a capital letter, which keeps
    // it distinct from the "last" of code -3.
    text += position == -2 ? "first" : position == -3 ? "last" : position == -4 ? "sorted" : "Last";
    for (sint32 state = 0; state < 4; ++state) text += ":" + WrIconName(iconName.get(), c->GetNodeIcon(id, state), "Default");
    for (sint32 i = 0; i < 4; ++i) {
      uint8 r = 0, g = 0, b = 0;
      JQWinCanvasSplit(c->GetNodeColor(id, i), &r, &g, &b);
      char colour[48];
      std::snprintf(colour, sizeof colour, ":(%d,%d,%d)", r, g, b);
      text += colour;
    }
    std::string font = "main9";
    // The font is looked up by the node's name, not its id, so nodes that share a name share the
    // entry. "main9" stays when there is no table, no entry for the name, or no registered name
    // for the font.
    if (nodeFont) {
      auto it = nodeFont->entries.find(name);
      cJQString fontName;
      if (it != nodeFont->entries.end() && JQWinScriptRegisteredFontName(it->second, fontName))
        font.assign(fontName.Data(), fontName.Length());
    }
    text += ":" + font;
    text += c->IsExpanded(id) ? ":yes" : ":no";
    text += c->IsSelected(id) ? ":yes" : ":no";
    cJQString value;
    value.AssignChars(text.data(), uint32(text.size()));
    JQWinScriptWriteQuoted("node", out, value);
  }
}

// -- Folders.
void WrClassFolders(cIJQWinFolders* c, cIJQWin* window, cIJQString& out) {
  // Font, image and the list of folder texts make up the record. The folders are numbered from 0,
  // and the first one that does not answer ends the list.
  uint32 fontId = 0;
  const bool hasFont = c->GetFontID(&fontId);
  WrFontById(out, "font", hasFont, fontId);
  // The folders' reader keeps its image under its own key property.
  WrKeyPair(out, window, "image", kWrKeyPropFoldersImage);
  for (uint32 i = 0;; ++i) {
    cJQString text;
    if (!c->GetFolderText(i, &text)) break;
    JQWinScriptWriteQuoted("listelement", out, text);
  }
}

// -- Grid.
void WrQuotedText(cIJQString& out, const char* key, const std::string& text) {
  cJQString value;
  value.AssignChars(text.data(), uint32(text.size()));
  JQWinScriptWriteQuoted(key, out, value);
}

void WrGridCells(cIJQString& out, cIJQWin* window) {
  auto cells = JQWinScriptGetTableProperty<cJQWinScriptGridCellTable>(window, kWinPropGridCells);
  if (!cells) return;
  // The table is keyed by row and then by column, but the record names the column first. The cells
  // go out row by row, and within a row by rising column, if the tables are ordered maps.
  for (const auto& [row, columns] : cells->entries) {
    for (const auto& [column, cell] : columns) {
      char head[96];
      std::snprintf(head, sizeof head, "%d,%d,%08x,", column, row, cell.flags);
      std::string text = head;
      // Bit 0x40000 tells which content the cell has: its own text, or a resource pair of two
      // hexadecimal numbers. Column 2 of row 5 with that bit and the text "Hi" gives
      // 2,5,00040000,Hi. The flags are written in full, so the record itself says which form
      // follows.
      if (cell.flags & 0x40000) {
        text += cell.text;
      } else {
        std::snprintf(head, sizeof head, "%08x,%08x", cell.pair.group, cell.pair.instance);
        text += head;
      }
      // Bit 0x1000 adds a font and five format words. A font without a registered name goes out as
      // NONAME, so that the five numbers after it keep their places.
      if (cell.flags & 0x1000) {
        cJQString name;
        text += ",";
        text += JQWinScriptRegisteredFontName(cell.fontId, name) ? std::string(name.Data(), name.Length()) : std::string("NONAME");
        std::snprintf(head, sizeof head, ",%08x,%08x,%08x,%08x,%08x", cell.format[0], cell.format[1], cell.format[2],
                      cell.format[3], cell.format[4]);
        text += head;
      }
      WrQuotedText(out, "wingridcell", text);
    }
  }
}

// Column records are keyed (0, column), row records (first row, 0).
void WrGridLines(cIJQString& out, cIJQWin* window, uint32 property, const char* key, bool columns) {
  auto lines = JQWinScriptGetTableProperty<cJQWinScriptGridLineTable>(window, property);
  if (!lines) return;
  for (const auto& [outer, inner] : lines->entries) {
    for (const auto& [innerKey, line] : inner) {
      char text[64];
      // The key that varies is printed first, then the two numbers of the record: for columns a
      // key of 3 with the numbers 5 and 120 gives "3,5,120 ". The blank at the end is part of the
      // value.
      std::snprintf(text, sizeof text, "%d,%d,%d ", columns ? innerKey : outer, line.first, line.second);
      WrQuotedText(out, key, text);
    }
  }
}

// Row records name ranges of rows, and a later record of a range that
// overlaps an earlier one sets the rows they share; the table keeps them by
// first row, not in record order. Ranges that overlap no other go out as
// they are; where ranges overlap, the rows they share go out as records of
// their own with the height the grid holds now, so that the records read
// back in any order give the same heights.
void WrGridRows(cIJQString& out, cIJQWin* window, cIJQWinGrid* c) {
  auto lines = JQWinScriptGetTableProperty<cJQWinScriptGridLineTable>(window, kWinPropGridRows);
  if (!lines) return;
  struct sRange {
    sint64 first, last;
    sint32 height;
  };
  // The ranges are cut at every point where one begins or ends. The bounds are half open, so a
  // range ends at its last row plus 1; this is formed in 64 bits because the last row may be the
  // largest 32-bit number.
  std::vector<sRange> ranges;
  std::vector<sint64> bounds;
  for (const auto& [first, inner] : lines->entries)
    for (const auto& [unused, line] : inner) {
      ranges.push_back({first, line.first, line.second});
      bounds.push_back(first);
      bounds.push_back(sint64(line.first) + 1);
    }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // Between two neighbouring bounds no range begins or ends, so a range covers the stretch whole
  // or not at all. The rows 0 to 9 of height 20 and 5 to 14 of height 30 give the bounds 0, 5, 10,
  // 15 and three records: 0 to 4 with 20, 5 to 9 with the height the grid holds, and 10 to 14 with
  // 30.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const sint64 first = bounds[i], last = bounds[i + 1] - 1;
    const sRange* only = nullptr;
    uint32 covering = 0;
    for (const sRange& r : ranges)
      if (r.first <= first && last <= r.last) {
        only = &r;
        ++covering;
      }
    // A stretch that no range covers is a gap between records, such as the rows 5 to 9 between the
    // ranges 0 to 4 and 10 to 12. Writing it would fix a height for rows that had no record.
    if (covering == 0) continue;
    // With a single range the pointer names exactly that one, and its own height is used. With
    // several it names just the last one found, so the grid is asked for the height of the
    // stretch's first row.
    const sint32 height = covering == 1 ? only->height : c->GetRowsHeight(sint32(first), 1);
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d ", sint32(first), sint32(last), height);
    WrQuotedText(out, "wingridrow", text);
  }
}

void WrClassGrid(cIJQWinGrid* c, cIJQWin* window, cIJQString& out) {
  WrScriptFont(out, window, "font", 0);
  uint32 pixel = 0;
  c->GetColorNative(&pixel, 0);
  jqw::PixelColour(out, "fontcolor", pixel);
  jqw::Number(out, "textalign", sint32(c->GetTextAlign()));
  // This setting goes out as the number 1 or 0 and not as a switch word, like the other plain
  // numbers around it.
  jqw::Number(out, "textwrapping", c->GetTextWrapping() ? 1 : 0);
  sint32 m[4] = {0, 0, 0, 0};
  c->GetMargins(&m[0], &m[1], &m[2], &m[3]);
  jqw::Rect(out, "gutters", m[0], m[1], m[2], m[3]);
  uint32 unit = 0, maximum = 0;
  c->GetSelectionRule(&unit, &maximum);
  jqw::Number(out, "selrule", sint32(unit));
  jqw::Number(out, "maxselcount", sint32(maximum));
  jqw::PixelColour(out, "olinecolor", c->GetOutlineColor());
  jqw::Number(out, "dcolwidth", c->GetDefaultColumnWidth());
  jqw::Number(out, "drowheight", c->GetDefaultRowHeight());
  sint32 height = 0, width = 0;
  c->GetHeadingSizes(&height, &width);
  jqw::Number(out, "colhdrsz", height);
  jqw::Number(out, "rowhdrsz", width);
  // The single bits come first and the two combined masks last. "fdefault" joins ten of the bits
  // named above it: 0x3FF, 0x800, 0x1000, 0x8000 and 0x10000 add up to 0x19BFF with all their
  // parts.
  static const struct {
    const char* key;
    uint32 mask;
  } kFlags[] = {{"fnone", 0},
                {"fedit", 0x1},
                {"fhscroll", 0x2},
                {"fvscroll", 0x4},
                {"fcolheading", 0x8},
                {"frowheading", 0x10},
                {"fcolgrid", 0x20},
                {"frowgrid", 0x40},
                {"finsmode", 0x80},
                {"fopqbkgnd", 0x100},
                {"fdoutline", 0x200},
                {"fdgridoutline", 0x400},
                {"fcellwrap", 0x800},
                {"fallownosel", 0x1000},
                {"ffixcolcnt", 0x2000},
                {"ffixrowcnt", 0x4000},
                {"fdpastlastcol", 0x8000},
                {"fdpastlastrow", 0x10000},
                {"fcelloverlap", 0x20000},
                {"fdrpdnmenu", 0x40000},
                {"fhlcelldata", 0x80000},
                {"fdefault", 0x19BFF},
                {"fall", 0xFFFFFFFF}};
  const uint32 style = c->GetStyle();
  for (const auto& f : kFlags) {
    // "fdefault" and "fall" set every bit of their mask when read back: they
    // are written only when the style holds the whole mask, so that a grid
    // with some of those bits is not read back with all of them.
    if (f.mask == 0x19BFF || f.mask == 0xFFFFFFFF) {
      // A style of 0x19BFF writes "fdefault"; 0x19BFE does not, since the bit of "fedit" is
      // missing. The comparison needs the whole mask, which a test for any shared bit would not
      // give.
      if ((style & f.mask) == f.mask) jqw::Switch(out, f.key, 1);
      continue;
    }
    // The mask of "fnone" is 0, and it is tested first so that HasStyle is not asked about no bits
    // at all. The key therefore goes out switched off whatever the style is.
    jqw::Switch(out, f.key, f.mask && c->HasStyle(f.mask) ? 1 : 0);
  }
  uint32 vertical = 0, horizontal = 0;
  c->GetGridLineColors(&vertical, &horizontal);
  jqw::PixelColour(out, "colgridclr", vertical);
  jqw::PixelColour(out, "rowgridclr", horizontal);
  WrGridCells(out, window);
  WrGridLines(out, window, kWinPropGridColumns, "wingridcol", true);
  WrGridRows(out, window, c);
}

// -- Scroll bar with images.
void WrFullKey(cIJQString& out, cIJQWin* window, const char* key, uint32 property) {
  // Writes all of the first three words of a key property, while WrKeyPair leaves the first one
  // out. The words are read after a true answer, as the array starts without values.
  uint32 k[4];
  if (JQWinScriptGetKeyProperty(window, property, k)) jqw::Key(out, key, "{%08x,%08x,%08x}", k[0], k[1], k[2]);
}

void WrClassScrollbar2(cIJQWinScrollbar2* c, cIJQWin* window, cIJQString& out) {
  bool vertical = false;
  c->GetVertical(&vertical);
  jqw::Key(out, "orientation", "%s", vertical ? "vertical" : "horizontal");
  // One variable serves six getters in turn and is set to zero before each. A getter that leaves
  // it alone therefore writes 0 under its key, not the number that belongs to the key before it.
  sint32 value = 0;
  c->GetMin(&value);
  jqw::Number(out, "minvalue", value);
  value = 0;
  c->GetMax(&value);
  jqw::Number(out, "maxvalue", value);
  value = 0;
  c->GetVisibleRange(&value);
  jqw::Number(out, "visiblerange", value);
  value = 0;
  c->GetPageOverlap(&value);
  jqw::Number(out, "pageoverlap", value);
  value = 0;
  c->GetIncrement(&value);
  jqw::Number(out, "increment", value);
  value = 0;
  c->GetValue(&value);
  jqw::Number(out, "value", value);
  WrFullKey(out, window, "arrowsimage", kWrKeyPropArrows);
  WrFullKey(out, window, "containerimage", kWrKeyPropContainer);
  WrFullKey(out, window, "thumbimage", kWrKeyPropThumb);
}

// Asks the window for the interface of one class, runs that class's writer on it and gives the
// reference back. The type is taken from the writer's signature, and the cast from a void pointer
// is not checked, so the interface id must be the one that belongs to tFace.
template <typename tFace>
bool WrRun(cIJQWin* window, uint32 iid, cIJQString& out, void (*writer)(tFace*, cIJQWin*, cIJQString&)) {
  void* face = nullptr;
  // A window that lacks the interface answers false before anything has been written. Once the
  // writer has run the answer is true, even if the control's getters left keys out.
  if (!window->QueryInterface(iid, &face) || !face) return false;
  auto* control = static_cast<tFace*>(face);
  writer(control, window, out);
  control->Release();
  return true;
}

}  // namespace

// Picks the writer for a class by its interface id and answers whether it ran. A null window, an
// unknown id and a window without that interface all give false and leave the output as it was.
bool JQWinScriptWriteClassKeys(cIJQWin* window, uint32 iid, cIJQString& out) {
  if (!window) return false;
  switch (iid) {
    // Each case must name the id and the writer of the same class, because WrRun casts to the type
    // the writer expects. A new class needs its writer above and a case here, or it falls to the
    // default and answers false.
    case kIIDJQWinFlatRect: return WrRun(window, iid, out, &WrClassFlatRect);
    case kIIDJQWinText: return WrRun(window, iid, out, &WrClassText);
    case kIIDJQWinTextEdit: return WrRun(window, iid, out, &WrClassTextEdit);
    case kIIDJQWinListBox: return WrRun(window, iid, out, &WrClassListBox);
    case kIIDJQWinLineInput: return WrRun(window, iid, out, &WrClassLineInput);
    case kIIDJQWinCombo: return WrRun(window, iid, out, &WrClassCombo);
    case kIIDJQWinBtn: return WrRun(window, iid, out, &WrClassButton);
    case kIIDJQWinBMP: return WrRun(window, iid, out, &WrClassBMP);
    case kIIDJQWinScrollbar: return WrRun(window, iid, out, &WrClassScrollbar);
    case kIIDJQWinSlider: return WrRun(window, iid, out, &WrClassSlider);
    case kIIDJQWinOptGrp: return WrRun(window, iid, out, &WrClassOptGrp);
    case kIIDJQWinSpinner: return WrRun(window, iid, out, &WrClassSpinner);
    case kIIDJQWinOutline: return WrRun(window, iid, out, &WrClassOutline);
    case kIIDJQWinTextTicker: return WrRun(window, iid, out, &WrClassTicker);
    case kIIDJQWinGen: return WrRun(window, iid, out, &WrClassGen);
    case kIIDJQWinFileBrowser: return WrRun(window, iid, out, &WrClassFileBrowser);
    case kIIDJQWinTreeView: return WrRun(window, iid, out, &WrClassTreeView);
    case kIIDJQWinFolders: return WrRun(window, iid, out, &WrClassFolders);
    case kIIDJQWinGrid: return WrRun(window, iid, out, &WrClassGrid);
    case kIIDJQWinScrollbar2: return WrRun(window, iid, out, &WrClassScrollbar2);
    default: return false;
  }
}
