// Class readers of the slider, the scroll bar, the image scroll bar and the
// spinner.
#include <algorithm>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/script/JQWinScriptKeyForms.h"
#include "ui/script/JQWinScriptKeys.h"

namespace nJQScriptKeys::nValue {

// Several of these numbers also stand in the text class readers, such as 0xF004 for gutters and
// 0xF015 for align. Both lists name the same script keys and have to agree.
enum : uint32 {
  kKeyGutters = 0xF004,
  kKeyAlign = 0xF015,
  kKeyImage = 0xF016,
  kKeyImageRect = 0xF018,
  kKeyOutline = 0xF019,
  kKeyFill = 0xF00D,
  kKeyColorFontNormal = 0xF00F,
  kKeyColorFontDisabled = 0xF010,
  kKeyColorFontHilited = 0xF011,
  kKeyInitValue = 0x40B,
  kKeyMinMaxValue = 0xC00,
  kKeyDirection = 0xC01,
  kKeyPageSize = 0xD00,
  kKeyLineSize = 0xD01,
  kKeyLinePageCount = 0xD02,
  kKeyDigits = 0x1000,
  kKeyAutoNumber = 0x1001,
  kKeyAutoNumberComma = 0x1002,
  kKeyAutoNumberCurrency = 0x1003,
  kKeyMinMax = 0x1004,
  kKeyStepSize = 0x1005,
  // The four edges take the next numbers, 0x1007 to 0x100A. ReadSpinner reaches them by adding to
  // this value, so nothing else may use them.
  kKeyColorOutline = 0x1006,  // then l, t, r, b
  kKeyOrientation = 0x1700,
  kKeyValue = 0x1701,
  kKeyMinValue = 0x1702,
  kKeyMaxValue = 0x1703,
  kKeyVisibleRange = 0x1704,
  kKeyPageOverlap = 0x1705,
  kKeyIncrement = 0x1706,
  kKeyArrowsImage = 0x1707,
  kKeyContainerImage = 0x1708,
  kKeyThumbImage = 0x1709,
};
enum : uint32 { kWordLeft = 0xF006, kWordRight = 0xF007, kWordCenter = 0xF008, kWordVertical = 0xC03 };

// Image-key properties.
constexpr uint32 kSliderImageKeyProperty = 0x6B4BCBD4;  // slider and scroll bar "image"
// Each image of the second scroll bar has a property of its own, so that the three stored keys do
// not overwrite one another.
constexpr uint32 kArrowsImageKeyProperty = 0x0BFA11D7;
constexpr uint32 kContainerImageKeyProperty = 0x6BFA11E1;
constexpr uint32 kThumbImageKeyProperty = 0x0BFA11E2;
constexpr uint32 kSpinnerImageKeyProperty = 0x8BD1333A;

// "minmaxvalue" as (smaller, larger).
bool MinMax(const JQTagAttributeViews& list, sint32* low, sint32* high) {
  sint32 a = 0, b = 0;
  // On failure both results stay untouched and the callers skip the range. Given (100,0), the
  // result is low 0 and high 100.
  if (!JQWinScriptGetPair(list, kKeyMinMaxValue, &a, &b)) return false;
  *low = std::min(a, b);
  *high = std::max(a, b);
  return true;
}

// Only the vertical word gives 2; any other number, 0 included, gives 1.
sint32 Direction(uint32 value) { return value == kWordVertical ? 2 : 1; }

void ReadSlider(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinSlider> slider = Query<cIJQWinSlider>(window, kIIDJQWinSlider);
  if (!slider) return;
  sint32 number = 0;
  // The start value waits until after Create, when the range from the earlier pass is already in
  // the slider.
  if (!beforeCreate) {
    if (JQWinScriptGetInt(list, kKeyInitValue, &number)) slider->SetValue(number);
    return;
  }
  sint32 low = 0, high = 0;
  if (MinMax(list, &low, &high)) {
    slider->SetMax(high);
    slider->SetMin(low);
  }
  uint32 value = 0;
  if (JQWinScriptGetUInt(list, kKeyDirection, &value)) slider->SetOrientation(Direction(value));
  cJQRefPtr<cIJQDrawSurface> image;
  // The return value and the image are tested separately, so a key that was read without yielding
  // an image leaves the thumb alone.
  if (ReadImageRef(window, list, kKeyImage, kSliderImageKeyProperty, 0, &image) && image) {
    cJQRect rect;
    const bool hasRect = JQWinScriptGetRect(list, kKeyImageRect, &rect);
    // Without a source rectangle a null pointer goes over, whereas ReadScrollbar spells out the
    // whole image for its control.
    slider->SetThumbImage(image.get(), hasRect ? &rect : nullptr);
  }
}

void ReadScrollbar(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinScrollbar> bar = Query<cIJQWinScrollbar>(window, kIIDJQWinScrollbar);
  if (!bar) return;
  sint32 number = 0;
  if (!beforeCreate) {
    // As with the slider, the value follows in the second pass, once range and step sizes are set.
    if (JQWinScriptGetInt(list, kKeyInitValue, &number)) bar->SetValue(number);
    return;
  }
  sint32 low = 0, high = 0;
  if (MinMax(list, &low, &high)) bar->SetRange(low, high);
  uint32 value = 0;
  if (JQWinScriptGetUInt(list, kKeyDirection, &value)) bar->SetOrientation(Direction(value));
  if (JQWinScriptGetInt(list, kKeyPageSize, &number)) bar->SetPageSize(number);
  if (JQWinScriptGetInt(list, kKeyLineSize, &number)) bar->SetLineSize(number);
  sint32 lines = 0, pages = 0;
  // The pair is lines, then pages. Both are read signed and handed over unsigned, so a negative
  // count would arrive as a very large one.
  if (JQWinScriptGetPair(list, kKeyLinePageCount, &lines, &pages)) bar->SetStepCounts(uint32(lines), uint32(pages));
  cJQRefPtr<cIJQDrawSurface> image;
  if (ReadImageRef(window, list, kKeyImage, kSliderImageKeyProperty, 0, &image) && image) {
    cJQRect rect;
    // The bar gets an explicit rectangle in every case: a 64 by 16 image without a rectangle key
    // gives (0,0,64,16).
    if (!JQWinScriptGetRect(list, kKeyImageRect, &rect)) rect = cJQRect{0, 0, image->GetWidth(), image->GetHeight()};
    bar->SetImage(&rect, image.get(), 0);
  }
}

// An image of the second scroll bar: "{%x,%x,%x}" (type, group, instance).
// Absent: none; with all three numbers: the image of the key (when found)
// and the key stored; otherwise nothing changes.
template <class tSetter>
void ReadFullKeyImage(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 property, tSetter set) {
  // A missing key actively clears the image, while a key that cannot be read returns further down
  // and leaves the image as it was.
  if (!JQWinScriptHasKey(list, key)) {
    set(nullptr);
    return;
  }
  cJQString text;
  if (!JQWinScriptGetString(list, key, text)) return;
  sint32 v[3] = {0, 0, 0};
  if (JQWinScriptScan(text.ToChar(), "{%x,%x,%x}", v, 3) != 3) return;
  // The stored form has four words: type, group, instance and a closing 0. The casts keep the bits
  // of the scanned numbers, so hex values from 0x80000000 up survive.
  const uint32 resourceKey[4] = {uint32(v[0]), uint32(v[1]), uint32(v[2]), 0};
  cJQRefPtr<cIJQDrawSurface> image = ImageOfKey(resourceKey[0], resourceKey[1], resourceKey[2]);
  if (image) set(image.get());
  // The key is stored even when no image was found for it, so the window still carries what the
  // script asked for.
  StoreBytes(window, property, resourceKey, sizeof resourceKey);
}

void ReadScrollbar2(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinScrollbar2> bar = Query<cIJQWinScrollbar2>(window, kIIDJQWinScrollbar2);
  // This class is read entirely before Create, its value included, unlike the three other controls
  // here.
  if (!bar || !beforeCreate) return;
  uint32 value = 0;
  sint32 number = 0;
  if (JQWinScriptGetUInt(list, kKeyOrientation, &value)) bar->SetVertical(value == kWordVertical);
  if (JQWinScriptGetInt(list, kKeyMinValue, &number)) bar->SetMin(number, true);
  if (JQWinScriptGetInt(list, kKeyMaxValue, &number)) bar->SetMax(number, true);
  if (JQWinScriptGetInt(list, kKeyVisibleRange, &number)) bar->SetVisibleRange(number, true);
  if (JQWinScriptGetInt(list, kKeyPageOverlap, &number)) bar->SetPageOverlap(number);
  if (JQWinScriptGetInt(list, kKeyIncrement, &number)) bar->SetIncrement(number);
  // The value once the range it lies in is known: set first, it would be
  // clamped to the bar's default range and a value beyond it lost.
  if (JQWinScriptGetInt(list, kKeyValue, &number)) bar->SetValue(number, false);
  // A plain pointer is enough for the setters below: they run inside ReadFullKeyImage, while bar
  // still holds its reference.
  cIJQWinScrollbar2* b = bar.get();
  ReadFullKeyImage(window, list, kKeyArrowsImage, kArrowsImageKeyProperty,
                   [b](cIJQDrawSurface* image) { b->SetArrowsImage(image); });
  ReadFullKeyImage(window, list, kKeyContainerImage, kContainerImageKeyProperty,
                   [b](cIJQDrawSurface* image) { b->SetContainerImage(image); });
  ReadFullKeyImage(window, list, kKeyThumbImage, kThumbImageKeyProperty,
                   [b](cIJQDrawSurface* image) { b->SetThumbImage(image); });
}

void ReadSpinner(cIJQWin* window, const JQTagAttributeViews& list, bool beforeCreate) {
  cJQRefPtr<cIJQWinSpinner> spinner = Query<cIJQWinSpinner>(window, kIIDJQWinSpinner);
  if (!spinner) return;
  uint32 value = 0;
  sint32 number = 0;
  if (!beforeCreate) {
    sint32 a = 0, b = 0;
    // Range and step go in before the value, so the value meets the limits the script gave. The
    // pair is passed on as written, without the sorting that MinMax does.
    if (JQWinScriptGetPair(list, kKeyMinMax, &a, &b)) spinner->SetRange(a, b);
    if (JQWinScriptGetInt(list, kKeyStepSize, &number)) spinner->SetStep(number);
    if (JQWinScriptGetInt(list, kKeyInitValue, &number)) spinner->SetValue(number);
    return;
  }
  // 1. Digit box.
  if (JQWinScriptGetUInt(list, kKeyDigits, &value)) {
    // The key takes 0 or one of two words; any other number leaves the digit box where it is.
    if (value == 0) spinner->SetDigitsPlacement(0);
    else if (value == kWordLeft) spinner->SetDigitsPlacement(1);
    else if (value == kWordRight) spinner->SetDigitsPlacement(2);
  }
  // 2. Style switches (non-zero is on).
  static const struct {
    // Each key drives a single bit, and a missing key leaves its bit alone.
    uint32 key, bit;
  } kStyles[] = {{kKeyOutline, 0x1},
                 {kKeyFill, 0x2},
                 {kKeyAutoNumber, 0x1000},
                 {kKeyAutoNumberComma, 0x2000},
                 {kKeyAutoNumberCurrency, 0x4000}};
  for (const auto& s : kStyles)
    if (JQWinScriptGetUInt(list, s.key, &value)) spinner->SetStyle(s.bit, value != 0);
  // 3. Font.
  uint32 fontId = 0;
  // There are three outcomes: a number picks that font, a missing key picks main9, and a name
  // leaves the spinner's font unchanged.
  const eFontKey font = ReadFontKey(window, list, kScriptKeyFont, 0, &fontId);
  if (font == kFontId) spinner->SetFont(FontOfId(fontId));
  else if (font == kFontAbsent) spinner->SetFont(FontOfId(FontIdOfName("main9")));
  // 4. Text colours.
  static const struct {
    // Here 1 is highlighted and 2 disabled, the reverse of the line input's numbering. Copying
    // that table would swap the two colours.
    uint32 key, index;
  } kColors[] = {{kKeyColorFontNormal, 0}, {kKeyColorFontHilited, 1}, {kKeyColorFontDisabled, 2}};
  uint32 pixel = 0;
  for (const auto& c : kColors)
    if (NativeColor(window, list, c.key, &pixel)) spinner->SetTextColorNative(c.index, pixel);
  // 5. Button image.
  cJQRefPtr<cIJQDrawSurface> image;
  if (ReadImageRef(window, list, kKeyImage, kSpinnerImageKeyProperty, 0, &image) && image)
    spinner->SetButtonImageRect(image.get(), nullptr);
  // 6. Text alignment.
  if (JQWinScriptGetUInt(list, kKeyAlign, &value)) {
    // The script's words become 0 left, 1 center and 2 right; anything else changes nothing.
    if (value == kWordLeft) spinner->SetTextAlign(0);
    else if (value == kWordCenter) spinner->SetTextAlign(1);
    else if (value == kWordRight) spinner->SetTextAlign(2);
  }
  // 7. Padding.
  sint32 x = 0, y = 0;
  // Only the low eight bits of each number are kept, so a padding of 256 becomes 0.
  if (JQWinScriptGetPair(list, kKeyGutters, &x, &y)) spinner->SetPadding(uint8(x), uint8(y));
  // 8. Edge colours: "coloroutline" for all four, then each edge.
  uint32 edges[4] = {0, 0, 0, 0};
  // Tells whether any edge colour was read at all; without one the spinner keeps its own four.
  bool any = false;
  if (NativeColor(window, list, kKeyColorOutline, &pixel)) {
    std::fill(edges, edges + 4, pixel);
    any = true;
  }
  for (uint32 i = 0; i < 4; ++i)
    if (NativeColor(window, list, kKeyColorOutline + 1 + i, &pixel)) {
      // A single edge overrides the common colour: an outline in red with a blue left edge gives
      // blue, red, red, red. Without the common colour, edges not named go over as pixel 0, since
      // all four are set in one call.
      edges[i] = pixel;
      any = true;
    }
  if (any) spinner->SetEdgeColorsNative(edges[0], edges[1], edges[2], edges[3]);
}

}  // namespace nJQScriptKeys::nValue

// Registers each reader under the interface it queries for, as the text classes do.
void JQWinScriptRegisterValueReaders() {
  JQWinScriptRegisterClassReader(kIIDJQWinSlider, &nJQScriptKeys::nValue::ReadSlider);
  JQWinScriptRegisterClassReader(kIIDJQWinScrollbar, &nJQScriptKeys::nValue::ReadScrollbar);
  JQWinScriptRegisterClassReader(kIIDJQWinScrollbar2, &nJQScriptKeys::nValue::ReadScrollbar2);
  JQWinScriptRegisterClassReader(kIIDJQWinSpinner, &nJQScriptKeys::nValue::ReadSpinner);
}
