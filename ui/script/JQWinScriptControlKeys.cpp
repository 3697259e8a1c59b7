/*
 * Shared steps for class readers that turn a record's attributes into window state. A reader
 * passes the attribute list and a key; the helper parses the value, for fonts and images also
 * writes it to the window as properties, and hands back the value or the image found from it. An
 * absent key changes no property. Fonts come from the control manager, directly by number, or by
 * name through an item search that yields the number first.
 */
#include "ui/script/JQWinScriptControlKeys.h"

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinGen.h"
#include "ui/script/JQWinScriptKeys.h"

bool cJQWinGenDefaultHandler::HandleEvent(cIJQWin*, uint32 type, JQValueWord, JQValueWord, JQValueWord) {
  return type == kGenHandlerCreated || type == kGenHandlerDestroyed;
}

namespace nJQWinScriptKeys {

uint32 NativeColor(cIJQWin* window, uint8 r, uint8 g, uint8 b) {
  // The canvas decides the pixel layout when there is one, then the window. With neither, the
  // value is packed as opaque ARGB: 0x12, 0x34, 0x56 give 0xFF123456.
  if (cIJQGraphicsCanvas* canvas = JQGetGraphicsCanvasService()) return canvas->MakeNativeColor(r, g, b);
  return window ? window->MapRGB(r, g, b) : (0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b);
}

bool GetNativeColor(const JQTagAttributeViews& list, uint32 key, cIJQWin* window, uint32* out) {
  uint8 r = 0, g = 0, b = 0;
  // On failure out keeps what the caller put there, so a default can be set beforehand.
  if (!JQWinScriptGetColor(list, key, &r, &g, &b)) return false;
  if (out) *out = NativeColor(window, r, g, b);
  return true;
}

eFontKey ReadFontKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 n, uint32* id) {
  uint32 number = 0;
  // The number form is tried first and id is written only for it; after kName or kAbsent the
  // caller's id is unchanged.
  if (JQWinScriptGetUInt(list, key, &number)) {
    JQWinScriptSetUIntProperty(window, number, n);
    if (id) *id = number;
    return eFontKey::kId;
  }
  cJQString name;
  if (JQWinScriptGetString(list, key, name)) {
    JQWinScriptSetStringProperty(window, name, n);
    return eFontKey::kName;
  }
  return eFontKey::kAbsent;
}

cIJQFont* FontOfID(uint32 id) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  return controls ? controls->GetFont(id) : nullptr;
}

namespace {

// Matches a control-manager item that is a string equal to the name (style
// names are script words, so case does not count).
class cNameMatcher final : public cIJQWinItemMatcher {
 public:
  explicit cNameMatcher(const char* name) : mpName(name) {}
  bool Compare(cIJQWinItemMatcher*, cIJQUnknown* object, uint32) override {
    if (!object) return false;
    cJQRefPtr<cIJQString> text;
    if (!object->QueryInterface(kIIDJQString, text.AsOutVoid()) || !text) return false;
    return text->EqualsCString(mpName, false);
  }

 private:
  const char* mpName;
};

}  // namespace

uint32 FontIDNamed(const char* name) {
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  if (!controls || !name || !*name) return 0;
  // The matcher keeps only the pointer, so name must stay valid until the search returns.
  cNameMatcher matcher(name);
  return controls->FindItemID(&matcher);
}

cIJQFont* FontNamed(const char* name) {
  const uint32 id = FontIDNamed(name);
  return id ? FontOfID(id) : nullptr;
}

cJQRefPtr<cIJQDrawSurface> ReadImageKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key,
                                        uint32 keyProperty, uint32 pairN, bool needBoth, bool* present) {
  cJQRefPtr<cIJQDrawSurface> image;
  if (present) *present = false;
  cJQString text;
  if (!JQWinScriptGetString(list, key, text)) return image;
  sint32 ref[2] = {0, 0};
  // "{1a,2b}" gives group 0x1A and instance 0x2B. With needBoth, a short scan leaves before any
  // property is written and present stays false; otherwise numbers that were not read stay 0.
  if (JQWinScriptScan(text.ToChar(), "{%x,%x}", ref, 2) != 2 && needBoth) return image;
  if (present) *present = true;
  const uint32 group = uint32(ref[0]), instance = uint32(ref[1]);
  image.Attach(JQWinScriptGetUIImage(group, instance));
  const uint32 resourceKey[4] = {kTypeUIImage, group, instance, 0};
  StoreWords(window, keyProperty, resourceKey, 4);
  JQWinScriptSetPairProperty(group, window, instance, pairN);
  return image;
}

bool ReadTextRef(const JQTagAttributeViews& list, uint32 key, uint32* group, uint32* instance, cIJQString& text,
                 bool* found) {
  if (found) *found = false;
  cJQString value;
  if (!JQWinScriptGetString(list, key, value)) return false;
  sint32 ref[2] = {0, 0};
  JQWinScriptScan(value.ToChar(), "{%x,%x}", ref, 2);
  if (group) *group = uint32(ref[0]);
  if (instance) *instance = uint32(ref[1]);
  const bool ok = JQWinScriptGetText(uint32(ref[0]), uint32(ref[1]), text);
  if (found) *found = ok;
  return true;
}

bool StoreBool(cIJQWin* window, uint32 id, bool value) { return JQWinScriptStoreBoolProperty(window, id, value); }

bool StoreWords(cIJQWin* window, uint32 id, const uint32* words, uint32 count) {
  if (!window) return false;
  cJQRefPtr<cJQVariant> v(new cJQVariant());
  // The count is in words and the property in bytes: a resource key of 4 words is stored as 16
  // bytes.
  v->SetByteArray(reinterpret_cast<const uint8*>(words), count * uint32(sizeof(uint32)));
  return window->SetProperty(id, v.get());
}

uint32 CommaCount(const cIJQString& text) {
  uint32 count = 0;
  // A null character pointer counts as 0; "a,b,c" gives 2, one less than its fields.
  for (const char* p = text.ToChar(); p && *p; ++p) count += *p == ',';
  return count;
}

}  // namespace nJQWinScriptKeys
