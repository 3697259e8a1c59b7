/*
 * Gives the control class readers their shared key treatments: colour and font calls go on to
 * nJQWinScriptKeys, property stores wrap their data in a cJQVariant, and image lookups hand back
 * counted pointers. ReadImageRef joins these parts, as it scans a key's text, stores the reference
 * on the window and then fetches the image. The two splitters cut packed texts into fields, one as
 * copies and one as views.
 */
#include "ui/script/JQWinScriptKeyForms.h"

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQVariant.h"
#include "ui/script/JQWinScriptControlKeys.h"
#include "ui/script/JQWinScriptKeys.h"
#include "ui/script/JQWinScriptMgr.h"

namespace nJQScriptKeys {

// The colour, font and style-name treatments are those of the text and
// button readers (one behaviour for every class reader).
uint32 Native(cIJQWin* window, uint8 r, uint8 g, uint8 b) { return nJQWinScriptKeys::NativeColor(window, r, g, b); }

bool NativeColor(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32* out) {
  return nJQWinScriptKeys::GetNativeColor(list, key, window, out);
}

eFontKey ReadFontKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 n, uint32* id) {
  switch (nJQWinScriptKeys::ReadFontKey(window, list, key, n, id)) {
    case nJQWinScriptKeys::eFontKey::kId: return kFontId;
    case nJQWinScriptKeys::eFontKey::kName: return kFontName;
    default: return kFontAbsent;
  }
}

cIJQFont* FontOfId(uint32 id) { return nJQWinScriptKeys::FontOfID(id); }

uint32 FontIdOfName(const std::string& name) { return nJQWinScriptKeys::FontIDNamed(name.c_str()); }

bool StoreBytes(cIJQWin* window, uint32 id, const void* data, uint32 size) {
  if (!window) return false;
  // The local reference keeps the new value alive through SetProperty and lets go of it on return.
  cJQRefPtr<cJQVariant> value(new cJQVariant());
  value->SetByteArray(static_cast<const uint8*>(data), size);
  return window->SetProperty(id, value.get());
}

bool StoreBool(cIJQWin* window, uint32 id, bool on) { return JQWinScriptStoreBoolProperty(window, id, on); }

cJQRefPtr<cIJQDrawSurface> ImageOfKey(uint32 type, uint32 group, uint32 instance) {
  cJQRefPtr<cIJQDrawSurface> out;
  if (type == kTypeUIImage) {
    out.Attach(JQWinScriptGetUIImage(group, instance));
    return out;
  }
  // LookupImage is not part of the manager's interface, hence the cast to the class; without the
  // service the cast gives null and the result stays empty.
  if (auto* mgr = dynamic_cast<cJQWinScriptMgr*>(JQGetWinScriptMgr())) out.Attach(mgr->LookupImage({type, group, instance, 0}));
  return out;
}

cJQRefPtr<cIJQDrawSurface> UIImage(uint32 group, uint32 instance) {
  cJQRefPtr<cIJQDrawSurface> out;
  out.Attach(JQWinScriptGetUIImage(group, instance));
  return out;
}

bool ReadImageRef(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 keyProperty, uint32 pairN,
                  cJQRefPtr<cIJQDrawSurface>* image) {
  cJQString text;
  if (!JQWinScriptGetString(list, key, text)) return false;
  sint32 ref[2] = {0, 0};
  // Both numbers are counted before the closing brace is compared, so "{1A,2B}" and "{1A,2B" both
  // give 26 and 43.
  if (JQWinScriptScan(text.ToChar(), "{%x,%x}", ref, 2) != 2) return false;
  const uint32 group = uint32(ref[0]), instance = uint32(ref[1]);
  if (keyProperty) {
    const uint32 resourceKey[4] = {kTypeUIImage, group, instance, 0};
    StoreBytes(window, keyProperty, resourceKey, sizeof resourceKey);
  }
  if (pairN != ~0u) JQWinScriptSetPairProperty(group, window, instance, pairN);
  // The caller's pointer is replaced even when no image is found, and the result is still true, so
  // callers must test the pointer.
  if (image) *image = UIImage(group, instance);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator, size_t maxFields) {
  std::vector<std::string> fields;
  size_t start = 0;
  // The + 1 keeps room for the rest: "a,b,c" with maxFields 2 gives "a" and "b,c".
  while (maxFields == 0 || fields.size() + 1 < maxFields) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

void SplitFields(std::string_view text, char separator, size_t maxFields, sFields* out) {
  if (maxFields == 0 || maxFields > sFields::kMax) maxFields = sFields::kMax;
  out->count = 0;
  // One pass over the text (its fields are short: a search call for each
  // would cost more than the bytes it looks at).
  const char* start = text.data();
  const char* const end = start + text.size();
  // The limit is tested only after a field is stored, so a limit of one must skip the loop.
  if (maxFields > 1) {
    for (const char* p = start; p != end; ++p) {
      if (*p != separator) continue;
      out->field[out->count++] = std::string_view(start, size_t(p - start));
      start = p + 1;
      if (out->count + 1 >= maxFields) break;
    }
  }
  // Runs for empty text too, so count is at least 1; the views last only as long as the caller's
  // text.
  out->field[out->count++] = std::string_view(start, size_t(end - start));
}

bool Text(const JQTagAttributeViews& list, uint32 key, std::string* out) {
  cJQString text;
  if (!JQWinScriptGetString(list, key, text)) return false;
  // A null out just asks whether the key has a text.
  if (out) out->assign(text.ToChar(), text.Length());
  return true;
}

}  // namespace nJQScriptKeys
