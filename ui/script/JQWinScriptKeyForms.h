#pragma once
// Treatments the class readers of the value, list, file-browser and grid
// controls share: native colours, font keys and font names, image references
// with their stored keys, and the record-field splitting of the packed keys.
// Also the registration functions of those readers (called when the class
// maps are built).
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQTagTokenizer.h"
#include "ui/window/JQWinIf.h"

class cIJQDrawSurface;
class cIJQFont;

namespace nJQScriptKeys {

// The control interface `iid` of the window, with a reference; null without.
template <class T>
cJQRefPtr<T> Query(cIJQWin* window, uint32 iid) {
  cJQRefPtr<T> out;
  void* p = nullptr;
  if (window && window->QueryInterface(iid, &p) && p) out.Attach(static_cast<T*>(p));
  return out;
}

// (r, g, b) as a pixel of the render canvas (the window's own conversion
// when there is no canvas).
uint32 Native(cIJQWin* window, uint8 r, uint8 g, uint8 b);
// A colour key converted to native; false when absent or not scanning.
bool NativeColor(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32* out);

// A font key: a number is stored (font property n) and answered with kFontId;
// a string (a font name) is only stored and answers kFontName.
enum eFontKey { kFontAbsent, kFontId, kFontName };
eFontKey ReadFontKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 n, uint32* id);
// The control manager's font for an id (no reference added), or null.
cIJQFont* FontOfId(uint32 id);
// The control manager's font id registered under a name (0 when none).
uint32 FontIdOfName(const std::string& name);

// An image reference "{%x,%x}": with both numbers, the image's 16-byte key is
// stored under `keyProperty` (none when 0) and the pair as pair property
// `pairN` (none when pairN is ~0u), and the image (with a reference) is
// answered when it exists. False when the key is absent or does not scan.
bool ReadImageRef(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 keyProperty, uint32 pairN,
                  cJQRefPtr<cIJQDrawSurface>* image);
// The image of a whole resource key, with a reference, or null.
cJQRefPtr<cIJQDrawSurface> ImageOfKey(uint32 type, uint32 group, uint32 instance);
// The UI image {group, instance}, with a reference, or null.
cJQRefPtr<cIJQDrawSurface> UIImage(uint32 group, uint32 instance);
// Stores raw bytes as a byte-array property.
bool StoreBytes(cIJQWin* window, uint32 id, const void* data, uint32 size);
bool StoreBool(cIJQWin* window, uint32 id, bool value);

// The text split at every `separator` into at most `maxFields` fields (the
// last keeps the rest).
std::vector<std::string> Split(const std::string& text, char separator, size_t maxFields);

// The same in place: views into the text, at most kMax fields.
struct sFields {
  static constexpr size_t kMax = 16;
  std::string_view field[kMax];
  size_t count = 0;
  // Field i; a field beyond the count reads as empty.
  std::string_view operator[](size_t i) const { return i < count ? field[i] : std::string_view(); }
};
// maxFields 0 (or above kMax) splits into at most kMax fields.
void SplitFields(std::string_view text, char separator, size_t maxFields, sFields* out);
// The text of the first string occurrence of a key.
bool Text(const JQTagAttributeViews& list, uint32 key, std::string* out);

}  // namespace nJQScriptKeys

// Registration of the class readers (the first registration for an
// interface wins; called when the class maps are built).
void JQWinScriptRegisterValueReaders();
void JQWinScriptRegisterListReaders();
void JQWinScriptRegisterBrowserReader();
void JQWinScriptRegisterGridReader();
