// The class readers of the image window, the button, the option group, the
// generic framed window and the tabbed folders. Each reader does nothing for
// a window without its class interface; "before" is the pass ahead of the
// window's Create, the other runs after Create and after the window joined
// its parent.
#include <algorithm>
#include <string>

#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinScriptControlKeys.h"
#include "ui/script/JQWinScriptKeys.h"

// Named (not anonymous) so that batched compilation keeps the names of
// neighbouring readers apart.
namespace nJQWinButtonKeyReaders {

using namespace nJQWinScriptKeys;

// Keys and value words share one numbering, and one id can be both: kKeyToggle is a switch of its
// own and also a word that the style key accepts in ButtonKind.
enum : uint32 {
  kKeyNotify = 0xF003,
  kKeyGutters = 0xF004,
  kKeyStyle = 0xF005,
  kWordLeft = 0xF006,
  kWordRight = 0xF007,
  kWordCenter = 0xF008,
  kKeyFill = 0xF00D,
  kKeyColorFontNormal = 0xF00F,
  kKeyColorFontDisabled = 0xF010,
  kKeyColorFontHilited = 0xF011,
  kKeyColorFontNormalBkg = 0xF012,
  kKeyColorFontDisabledBkg = 0xF013,
  kKeyColorFontHilitedBkg = 0xF014,
  kKeyAlign = 0xF015,
  kKeyImage = 0xF016,
  kKeyImageRect = 0xF018,
  kKeyOutline = 0xF019,
  kKeyOutlineColor = 0x40C,  // the text edit's key
  kKeyInitSelection = 0x501,  // the list box's keys
  kKeyListElement = 0x502,
  // Button.
  kKeyToggle = 0xA00,
  kKeyTriggerOnDown = 0xA01,
  kKeyShowCaption = 0xA02,
  kKeyAutoSize = 0xA03,
  kKeyWrapCaption = 0xA04,
  kKeyShiftCaption = 0xA05,
  kKeyTips = 0xA06,
  kKeyTipsDelay = 0xA07,
  kKeyTipsTimeout = 0xA08,
  kWordLabel = 0xA09,
  kWordStandard = 0xA0A,
  kWordStandardFixed = 0xA0B,
  kWordToggleBtn = 0xA0C,
  kWordToggleBtnFixed = 0xA0D,
  kWordCheckbox = 0xA0E,
  kWordRadioBtn = 0xA0F,
  kKeyTipText = 0xA10,
  kKeyTipOffsets = 0xA11,
  kKeyTipRes = 0xA12,
  kKeyTipFlag = 0xA18,
  kKeyBtnClickSnd = 0xA19,
  kKeyBtnUpSnd = 0xA1A,
  kWordRadioCheck = 0xA1B,
  // Bitmap.
  kKeyAlpha = 0xB00,
  kKeyTransparentBkg = 0xB01,
  kKeyEdgeImage = 0xB02,
  // Option group.
  kKeyMainCaption = 0xF00,
  kKeyItemCaption = 0xF01,
  kKeyDrawFill = 0xF02,
  kKeyLabelFont = 0xF03,
  kKeyButtonFont = 0xF04,
  kKeyLabelFontColorNormal = 0xF05,
  kKeyLabelFontColorDisabled = 0xF06,
  kKeyButtonFontColorNormal = 0xF07,
  kKeyButtonFontColorHilited = 0xF08,
  kKeyButtonFontColorDisabled = 0xF09,
  kKeyCaptionTextResId = 0xF0A,
  kKeyBackImage = 0xF0B,
  kKeyAutoFillType = 0xF0C,
  kKeyOption = 0xF0D,
  kWordAutomatic = 0xF0E,
  kKeyAutoFillSize = 0xF10,
  kKeyOptionMoveTo = 0xF11,
  kKeyOptionSetSize = 0xF12,
  // Generic window.
  kKeyUserData = 0x10000,
  kKeyBltType = 0x10001,
  kKeyDivider = 0x10002,
  kKeyBlueBar = 0x10003,
  kKeyMoveable = 0x10004,
  kKeySizeable = 0x10005,
  kKeyDefaultKeys = 0x10006,
  kKeyCloseVisible = 0x10007,
  kKeyGoBackVisible = 0x10008,
  kKeyMinMaxVisible = 0x10009,
  kKeyCloseDisabled = 0x1000A,
  kKeyGoBackDisabled = 0x1000B,
  kKeyMinMaxDisabled = 0x1000C,
  kKeyTitleBar = 0x1000D,
  kKeyPaint = 0x1000E,
  kKeySideBar = 0x1000F,
};

constexpr const char* kDefaultFontName = "main9";
// The button's tip flags without a "tipflag" key.
constexpr uint32 kBtnDefaultTipFlags = 0x1000000;

// A (key, style bit, on when the value is 0) entry of a style-switch table.
struct sSwitch {
  // onWhenZero serves bits that say "no". With the fill key at 0 the button's kBtnNoFill goes on;
  // with 1 it goes off. A key that is absent leaves its bit alone.
  uint32 key;
  uint32 bit;
  bool onWhenZero;
};

// The texts of a repeating string key, in list order.
template <class F>
void ForEachString(const JQTagAttributeViews& list, uint32 key, F&& apply) {
  // The list is walked by hand because each occurrence counts, not just one. An attribute whose
  // text cannot be had is skipped and the walk goes on. The text lives only for the one call of
  // apply.
  for (const sJQTagAttributeView& a : list) {
    if (a.id != key) continue;
    cJQString text;
    if (JQWinScriptAttributeText(a, text)) apply(text);
  }
}

// -- Image window.

void ReadBitmapKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinBMP> bitmap = Face<cIJQWinBMP>(window, kIIDJQWinBMP);
  if (!bitmap) return;
  if (!before) {
    cJQRect rect;
    // Style bit 0x10 follows the presence of a readable rectangle, so a record without one turns
    // the bit off and leaves the source rectangle as it was.
    const bool scans = JQWinScriptGetRect(list, kKeyImageRect, &rect);
    if (scans) bitmap->SetSourceRect(rect);
    bitmap->SetStyle(0x10, scans);
    return;
  }
  uint32 number = 0;
  // Alpha is given as 0 to 255 and capped before the division: 51 becomes 0.2, and 300 becomes 1.0
  // like 255.
  if (JQWinScriptGetUInt(list, kKeyAlpha, &number))
    bitmap->SetAlpha(true, float32(std::min<uint32>(number, 255)) / 255.0f);
  if (JQWinScriptGetUInt(list, kKeyNotify, &number)) bitmap->SetStyle(0x1, number != 0);
  if (JQWinScriptGetUInt(list, kKeyTransparentBkg, &number)) bitmap->SetStyle(0x2, number != 0);
  if (JQWinScriptGetUInt(list, kKeyEdgeImage, &number)) bitmap->SetStyle(0x8, number != 0);
  // The window takes the size of its image. The generic keys are read after this reader, so a size
  // set there replaces this one. Without an image both the picture and the size stay as they are.
  if (cJQRefPtr<cIJQDrawSurface> image = ReadImageKey(window, list, kKeyImage, kWinPropBitmapImageKey, 0)) {
    bitmap->SetImage(image.get());
    window->SetSize(image->GetWidth(), image->GetHeight());
  }
}

// -- Button.

const sSwitch kButtonSwitches[] = {
    {kKeyToggle, kBtnToggled, false},          {kKeyTriggerOnDown, kBtnTriggerOnDown, false},
    {kKeyShowCaption, kBtnShowCaption, false}, {kKeyFill, kBtnNoFill, true},
    {kKeyAutoSize, kBtnAutoSize, false},       {kKeyWrapCaption, kBtnWrapCaption, false},
    {kKeyShiftCaption, kBtnShiftCaption, false}, {kKeyTips, kBtnTips, false},
    {kKeyTipsDelay, kBtnTipNoDelay, true},     {kKeyTipsTimeout, kBtnTipNoTimeout, true},
};

// The kind only selects where SetImage puts the picture. The plain and the fixed words of a pair
// give the same kind, and the check box and both radio words share one. A missing or unlisted word
// gives kBtnKindUnset, which is still passed on.
uint32 ButtonKind(const JQTagAttributeViews& list) {
  uint32 style = 0;
  if (!JQWinScriptGetUInt(list, kKeyStyle, &style)) return kBtnKindUnset;
  switch (style) {
    case kKeyToggle:
    case kWordToggleBtn:
    case kWordToggleBtnFixed: return kBtnKindToggle;
    case kWordLabel: return kBtnKindLabel;
    case kWordStandard:
    case kWordStandardFixed: return kBtnKindStandard;
    case kWordCheckbox:
    case kWordRadioBtn:
    case kWordRadioCheck: return kBtnKindCheck;
    default: return kBtnKindUnset;
  }
}

// A sound key "{%x,%x}": the pair is stored under its property and the
// second number is the sound (0 without the key).
void ReadSoundKey(cIJQWinBtn* button, cIJQWin* window, const JQTagAttributeViews& list, uint32 key,
                  uint32 property, uint32 index) {
  cJQString text;
  uint32 sound = 0;
  // For "{1,2A}" the words 1 and 0x2A are stored and the sound is 0x2A. The scan's result is not
  // tested: numbers it does not fill stay 0, and the pair is stored all the same.
  if (JQWinScriptGetString(list, key, text)) {
    sint32 pair[2] = {0, 0};
    JQWinScriptScan(text.ToChar(), "{%x,%x}", pair, 2);
    const uint32 words[2] = {uint32(pair[0]), uint32(pair[1])};
    StoreWords(window, property, words, 2);
    sound = words[1];
  }
  // This runs without the key too, so such a record sets the sound to 0, while the stored property
  // is not touched.
  button->SetSound(index, sound);
}

void ReadButtonKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinBtn> button = Face<cIJQWinBtn>(window, kIIDJQWinBtn);
  if (!button) return;
  uint32 number = 0;
  if (!before) {
    // The caption switch is applied in both passes. This second time settles the bit whatever
    // happened to it during Create and the other keys before it.
    if (JQWinScriptGetUInt(list, kKeyShowCaption, &number)) button->SetStyle(kBtnShowCaption, number != 0);
    return;
  }
  // 1. Style switches.
  for (const sSwitch& s : kButtonSwitches)
    if (JQWinScriptGetUInt(list, s.key, &number)) button->SetStyle(s.bit, s.onWhenZero ? number == 0 : number != 0);
  // 2. The kind.
  const uint32 kind = ButtonKind(list);
  // 3. The font: an id, or the style "main9" without the key; a name is only stored.
  uint32 font = 0;
  switch (ReadFontKey(window, list, kScriptKeyFont, 0, &font)) {
    case eFontKey::kId: button->SetFontID(font); break;
    // If no font of that name is found, the button keeps the font it has.
    case eFontKey::kAbsent:
      if (cIJQFont* named = FontNamed(kDefaultFontName)) button->SetFont(named);
      break;
    case eFontKey::kName: break;
  }
  // 4. Colours.
  static const struct {
    // The button numbers its colours in pairs, text then background: normal 0 and 1, highlighted 2
    // and 3, disabled 4 and 5. The keys list all texts before all backgrounds, in another order of
    // states, so the index cannot be computed from the key.
    uint32 key, index;
  } kColours[] = {{kKeyColorFontNormal, 0},   {kKeyColorFontNormalBkg, 1},   {kKeyColorFontHilited, 2},
                  {kKeyColorFontHilitedBkg, 3}, {kKeyColorFontDisabled, 4}, {kKeyColorFontDisabledBkg, 5}};
  uint32 pixel = 0;
  for (const auto& c : kColours)
    if (GetNativeColor(list, c.key, window, &pixel)) button->SetColor(c.index, pixel);
  // 5. Gutters: two numbers for both pairs of sides, or all four.
  cJQString text;
  // The number of commas picks the form before anything is scanned: "(4,2)" has one and sets both
  // pairs of sides, "(4,2,4,6)" has three and sets each side. Any other count, or a scan that
  // comes up short, leaves the gutters alone. The values are cut to eight bits, so 260 would
  // become 4.
  if (JQWinScriptGetString(list, kKeyGutters, text)) {
    sint32 v[4] = {};
    const uint32 commas = CommaCount(text);
    if (commas == 1 && JQWinScriptScan(text.ToChar(), "(%d,%d)", v, 2) == 2)
      button->SetGuttersHV(uint8(v[0]), uint8(v[1]));
    else if (commas == 3 && JQWinScriptScan(text.ToChar(), "(%d,%d,%d,%d)", v, 4) == 4)
      button->SetGutters(uint8(v[0]), uint8(v[1]), uint8(v[2]), uint8(v[3]));
  }
  // 6. The image with its whole rectangle, or none.
  if (cJQRefPtr<cIJQDrawSurface> image = ReadImageKey(window, list, kKeyImage, kWinPropButtonImageKey, 0)) {
    // The rectangle is a local and its address is good only during the call.
    const cJQRect whole{0, 0, image->GetWidth(), image->GetHeight()};
    button->SetImage(kind, image.get(), &whole);
  } else {
    // Unlike the readers that skip a missing image, this one passes null, so the image for this
    // kind is set to none.
    button->SetImage(kind, nullptr, nullptr);
  }
  // 7. Caption alignment.
  if (JQWinScriptGetUInt(list, kKeyAlign, &number)) {
    // Centre is 0 here, left 1 and right 2; these numbers differ from the alignment values of the
    // file browser. Other words leave the alignment alone.
    if (number == kWordLeft) button->SetCaptionAlign(1);
    else if (number == kWordRight) button->SetCaptionAlign(2);
    else if (number == kWordCenter) button->SetCaptionAlign(0);
  }
  // 8-9. Tip text, then the tip text resource when found (its key is kept either way).
  if (JQWinScriptGetString(list, kKeyTipText, text)) button->SetTipText(text);
  // The resource is read after the plain text and into the same string, so when both keys are
  // given and the resource is found, its text is the one that stays.
  uint32 group = 0, instance = 0;
  bool found = false;
  if (ReadTextRef(list, kKeyTipRes, &group, &instance, text, &found)) {
    if (found) button->SetTipText(text);
    const uint32 key[4] = {kTypeUIText, group, instance, 0};
    StoreWords(window, kWinPropButtonTipResKey, key, 4);
  }
  // 10-11.
  sint32 x = 0, y = 0;
  // Offsets are signed, so a tip can be moved left or up; they are cut to 16 bits.
  if (JQWinScriptGetPair(list, kKeyTipOffsets, &x, &y)) button->SetTipOffsets(sint16(x), sint16(y));
  // The flags are set on every read, so without the key the default replaces what the button had.
  button->SetTipFlags(JQWinScriptGetUInt(list, kKeyTipFlag, &number) ? number : kBtnDefaultTipFlags);
  // 12. Sounds.
  ReadSoundKey(button.get(), window, list, kKeyBtnClickSnd, kWinPropButtonClickSound, 0);
  ReadSoundKey(button.get(), window, list, kKeyBtnUpSnd, kWinPropButtonUpSound, 1);
}

// -- Option group.

// One "option" text: index, caption, value, image reference and rectangle,
// separated by colons (the rectangle is the rest of the text).
void AddOption(cIJQWinOptGrp* group, const cIJQString& text) {
  // "2:Low:10:{1,2}:(0,0,16,16)" makes option 2 with caption "Low", value 10, image pair 1 and 2
  // and a 16 by 16 rectangle. A caption cannot contain a colon, since the first four colons split
  // the text.
  const std::string all(text.ToChar(), text.Length());
  // fields[4] is the rest after the fourth colon; missing fields stay empty.
  std::string fields[5];
  size_t start = 0;
  for (int i = 0; i < 4 && start != std::string::npos; ++i) {
    const size_t colon = all.find(':', start);
    fields[i] = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // The end of the text is carried on as npos, which stops the loop. For "2:Low" fields 0 and 1
    // are filled, then start is npos and the other three stay empty.
    start = colon == std::string::npos ? colon : colon + 1;
  }
  if (start != std::string::npos) fields[4] = all.substr(start);
  // These values stand when a field is missing or unreadable. An unreadable index stays 0, so
  // nothing is added for it, and the rectangle falls back to (0, 0, 1, 1).
  sint32 index = 0, value = 0, ref[2] = {0, 0}, r[4] = {0, 0, 1, 1};
  JQWinScriptScan(fields[0].c_str(), "%u", &index, 1);
  JQWinScriptScan(fields[2].c_str(), "%u", &value, 1);
  JQWinScriptScan(fields[3].c_str(), "{%x,%x}", ref, 2);
  // The scan goes to a separate array because it may fill a few numbers and then fail. Only a full
  // set of four replaces the default rectangle, so the two never mix.
  sint32 scanned[4];
  if (JQWinScriptScan(fields[4].c_str(), "(%d,%d,%d,%d)", scanned, 4) == 4) std::copy(scanned, scanned + 4, r);
  const cJQRect rect{r[0], r[1], r[2], r[3]};
  cJQRefPtr<cIJQDrawSurface> image;
  // Attach takes over the reference of the looked-up image, which is released when this function
  // returns. An unreadable reference asks for the pair 0, 0.
  image.Attach(JQWinScriptGetUIImage(uint32(ref[0]), uint32(ref[1])));
  // An index the group already has (or 0) adds nothing: the button of that
  // index keeps the image pair of the record that made it.
  if (!group->AddItem(uint32(index), cJQString(fields[1].c_str()), uint32(value), image.get(), &rect)) return;
  cIJQWinBtn* out = nullptr;
  // The new button is fetched from the group by its index, because AddItem reports only success.
  // Its reference is taken over by Attach and given back at the end.
  if (!group->GetItem(uint32(index), &out) || !out) return;
  cJQRefPtr<cIJQWinBtn> button;
  button.Attach(out);
  cIJQWin* buttonWindow = button->GetWindow();
  // The image pair goes on the option's own button window, not on the group, so each option keeps
  // its own. The mark below tells such a button from one that has a record of its own.
  JQWinScriptSetPairProperty(uint32(ref[0]), buttonWindow, uint32(ref[1]), 0);
  StoreBool(buttonWindow, kWinPropOptionButton, true);
}

void ReadOptGrpKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinOptGrp> group = Face<cIJQWinOptGrp>(window, kIIDJQWinOptGrp);
  if (!group) return;
  uint32 number = 0;
  sint32 a = 0, b = 0;
  if (!before) {
    // 1. The options, then 2. their places and sizes, then 3. the selection.
    ForEachString(list, kKeyOption, [&](const cIJQString& text) { AddOption(group.get(), text); });
    // Moving and sizing name an option by index, so they need the options added above. "2:(10,40)"
    // moves option 2 to 10, 40; a text that does not give all three numbers is passed over.
    ForEachString(list, kKeyOptionMoveTo, [&](const cIJQString& text) {
      sint32 v[3];
      if (JQWinScriptScan(text.ToChar(), "%u:(%d,%d)", v, 3) == 3) group->MoveItem(uint32(v[0]), v[1], v[2]);
    });
    // The form is the same as for moving, with width and height in the brackets: "2:(80,20)".
    ForEachString(list, kKeyOptionSetSize, [&](const cIJQString& text) {
      sint32 v[3];
      if (JQWinScriptScan(text.ToChar(), "%u:(%d,%d)", v, 3) == 3) group->SizeItem(uint32(v[0]), v[1], v[2]);
    });
    // The selection comes last, when the option it names exists.
    if (JQWinScriptGetUInt(list, kKeyInitSelection, &number)) group->SelectItem(number);
    return;
  }
  static const sSwitch kSwitches[] = {{kKeyMainCaption, 0x1, false},
                                      {kKeyItemCaption, 0x2, false},
                                      {kKeyDrawFill, 0x4, false},
                                      {kKeyOutline, 0x8, false}};
  // These bits go on for the value 1 alone, so 2 turns them off, unlike the button's switches,
  // where any value but 0 counts. The table's third member is not used here.
  for (const sSwitch& s : kSwitches)
    if (JQWinScriptGetUInt(list, s.key, &number)) group->SetStyle(s.bit, number == 1);
  // Both gaps are cut to eight bits.
  if (JQWinScriptGetPair(list, kKeyGutters, &a, &b)) group->SetGaps(uint8(a), uint8(b));
  uint32 font = 0;
  // Only a font id that finds a font is applied. A font name or a missing key leaves the group's
  // font, with no default as for the button. The 0 and 1 passed to ReadFontKey tell the caption
  // font from the item font.
  if (ReadFontKey(window, list, kKeyLabelFont, 0, &font) == eFontKey::kId)
    if (cIJQFont* f = FontOfID(font)) group->SetCaptionFont(f);
  if (ReadFontKey(window, list, kKeyButtonFont, 1, &font) == eFontKey::kId)
    if (cIJQFont* f = FontOfID(font)) group->SetItemFont(f);
  // The position in this array is the group's colour index, 0 to 4, so the order of the entries
  // matters. The highlighted button colour, for example, is index 3.
  static const uint32 kColours[] = {kKeyLabelFontColorNormal, kKeyLabelFontColorDisabled, kKeyButtonFontColorNormal,
                                    kKeyButtonFontColorHilited, kKeyButtonFontColorDisabled};
  uint32 pixel = 0;
  for (uint32 i = 0; i < 5; ++i)
    if (GetNativeColor(list, kColours[i], window, &pixel)) group->SetColorNative(i, pixel);
  cJQString text;
  uint32 groupId = 0, instance = 0;
  bool found = false;
  // The pair is stored even if no text was found, and the caption then stays as it is. It holds
  // two words, where the button's tip resource holds four with a type in front.
  if (ReadTextRef(list, kKeyCaptionTextResId, &groupId, &instance, text, &found)) {
    if (found) window->SetCaption(text);
    const uint32 pair[2] = {groupId, instance};
    StoreWords(window, kWinPropOptGrpCaptionRes, pair, 2);
  }
  // The image key goes under the same property as a button's image; the two do not meet, as they
  // are on different windows.
  if (cJQRefPtr<cIJQDrawSurface> image = ReadImageKey(window, list, kKeyBackImage, kWinPropButtonImageKey, 0))
    group->SetBackImage(image.get());
  if (JQWinScriptGetString(list, kKeyOutlineColor, text)) {
    // Four colours of three parts each, all or nothing: with fewer than twelve numbers the edges
    // stay unchanged. Edge 2 takes v[6], v[7] and v[8], each cut to eight bits before it is turned
    // into a native colour.
    sint32 v[12];
    if (JQWinScriptScan(text.ToChar(), "(%d,%d,%d)(%d,%d,%d)(%d,%d,%d)(%d,%d,%d)", v, 12) == 12) {
      uint32 edges[4];
      for (int i = 0; i < 4; ++i)
        edges[i] = NativeColor(window, uint8(v[3 * i]), uint8(v[3 * i + 1]), uint8(v[3 * i + 2]));
      group->SetEdgeColorsNative(edges[0], edges[1], edges[2], edges[3]);
    }
  }
  // Any word but the automatic one sets mode 1 with size 0. The automatic word needs the size key
  // as well; without it the group's filling is left as it was.
  if (JQWinScriptGetUInt(list, kKeyAutoFillType, &number)) {
    uint32 size = 0;
    if (number != kWordAutomatic) group->SetAutoFill(1, 0);
    else if (JQWinScriptGetUInt(list, kKeyAutoFillSize, &size)) group->SetAutoFill(0, sint32(size));
  }
}

// -- Generic framed window.

const sSwitch kGenSwitches[] = {
    {kKeyMoveable, kGenMoveable, false},         {kKeySizeable, kGenSizeable, false},
    {kKeyDefaultKeys, kGenDefaultKeys, false},   {kKeyCloseVisible, kGenCloseVisible, false},
    {kKeyGoBackVisible, kGenGoBackVisible, false}, {kKeyMinMaxVisible, kGenMinMaxVisible, false},
    {kKeyCloseDisabled, kGenCloseDisabled, false}, {kKeyGoBackDisabled, kGenGoBackDisabled, false},
    {kKeyMinMaxDisabled, kGenMinMaxDisabled, false}, {kKeySideBar, kGenSideBar, false},
    // These bits say "no title bar", "no fill", "no outline" and "no painting".
    {kKeyTitleBar, kGenNoTitleBar, true},        {kKeyFill, kGenNoFill, true},
    {kKeyOutline, kGenNoOutline, true},          {kKeyPaint, kGenNoPaint, true},
};

void ReadGenKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinGen> gen = Face<cIJQWinGen>(window, kIIDJQWinGen);
  if (!gen) return;
  if (!before) {
    // Dividers and blue bars in list order.
    for (const sJQTagAttributeView& a : list) {
      // One loop handles both keys, so a divider between two blue bars in the record is also added
      // between them. Two separate passes would lose that order.
      const uint32 id = a.id;
      if (id != kKeyDivider && id != kKeyBlueBar) continue;
      cJQString text;
      if (!JQWinScriptAttributeText(a, text)) continue;
      sint32 v[5];
      if (id == kKeyDivider) {
        // "(3,40)" adds divider 3 with the value 40; a text that gives fewer than two numbers adds
        // nothing.
        if (JQWinScriptScan(text.ToChar(), "(%u,%d)", v, 2) == 2) gen->AddDivider(uint32(v[0]), v[1]);
      } else if (JQWinScriptScan(text.ToChar(), "(%u,%d,%d,%d,%d)", v, 5) == 5) {
        // The first number is the panel's id and the other four go into its rectangle in order:
        // "(5,0,0,200,24)" makes panel 5 with (0, 0, 200, 24).
        gen->AddPanel(uint32(v[0]), 0, 0, cJQRect{v[1], v[2], v[3], v[4]});
      }
    }
    return;
  }
  uint32 number = 0;
  // 1. Style switches.
  for (const sSwitch& s : kGenSwitches)
    if (JQWinScriptGetUInt(list, s.key, &number)) gen->SetStyle(s.bit, s.onWhenZero ? number == 0 : number != 0);
  // 2.
  if (JQWinScriptGetUInt(list, kKeyUserData, &number)) gen->SetUserValue(number);
  // 3. The background image with its blit type.
  if (cJQRefPtr<cIJQDrawSurface> image =
          ReadImageKey(window, list, kKeyImage, kWinPropBitmapImageKey, 0, /*needBoth=*/true)) {
    // Without the key the blit type stays 0 and is passed on like that. With the key, tiled and
    // nine-grid are kept and any other value becomes scaled. The key is looked at only when there
    // is an image.
    uint32 blt = 0;
    if (JQWinScriptGetUInt(list, kKeyBltType, &blt) && blt != kGenBltTiled && blt != kGenBltNineGrid)
      blt = kGenBltScaled;
    gen->SetBackgroundImageBlt(blt, image.get());
  }
  // 4.
  sint32 x = 0, y = 0;
  // As with the other gutters, both numbers are cut to eight bits.
  if (JQWinScriptGetPair(list, kKeyGutters, &x, &y)) gen->SetEdgeSize(uint8(x), uint8(y));
  // 5. The default handler (a record's context replaces it before Create).
  cJQRefPtr<cJQWinGenDefaultHandler> handler(new cJQWinGenDefaultHandler());
  // The local reference ends with this function, so from then on the handler lives by the
  // reference the window holds. Each read before Create installs a new one.
  gen->SetHandler(handler.get());
}

// -- Tabbed folders.

void ReadFoldersKeys(cIJQWin* window, const JQTagAttributeViews& list, bool before) {
  cJQRefPtr<cIJQWinFolders> folders = Face<cIJQWinFolders>(window, kIIDJQWinFolders);
  if (!folders) return;
  if (!before) {
    // Clearing first makes the tabs exactly those of the record, in list order, instead of adding
    // them to what the control already holds.
    folders->ClearFolders();
    ForEachString(list, kKeyListElement, [&](const cIJQString& text) { folders->AddFolder(text, 0); });
    return;
  }
  uint32 font = 0;
  // A font name or a missing key sets nothing here, and a missing image below likewise leaves the
  // tab image alone.
  if (ReadFontKey(window, list, kScriptKeyFont, 0, &font) == eFontKey::kId) folders->SetFontID(font);
  if (cJQRefPtr<cIJQDrawSurface> image = ReadImageKey(window, list, kKeyImage, kWinPropFoldersImageKey, 0))
    folders->SetTabImage(image.get());
}

}  // namespace nJQWinButtonKeyReaders

// Readers are filed by interface, not by class, so classes with the same interface share one. A
// record looks its reader up when it is read, so this has to run before that; a record whose
// interface has no reader gets the generic keys only.
void JQWinScriptRegisterButtonClassReaders() {
  using namespace nJQWinButtonKeyReaders;
  JQWinScriptRegisterClassReader(kIIDJQWinBMP, &ReadBitmapKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinBtn, &ReadButtonKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinOptGrp, &ReadOptGrpKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinGen, &ReadGenKeys);
  JQWinScriptRegisterClassReader(kIIDJQWinFolders, &ReadFoldersKeys);
}
