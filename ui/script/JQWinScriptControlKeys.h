#pragma once
// The class readers of the text controls, the flat rectangle, the outline,
// the image window, the button, the option group, the generic framed window
// and the tabbed folders, and the treatments they share (colour, font, image
// and text keys). Each registration function enters its readers in the
// interface-to-reader map; the dictionary build calls them.
#include "framework/core/JQString.h"
#include "framework/util/JQTagTokenizer.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/script/JQWinScriptIf.h"

class cIJQFont;
class cIJQDrawSurface;

// Window properties the class readers store beside the control's own state.
constexpr uint32 kWinPropAutoFit = 0xDACF8F9C;       // bool: the record asked for "autofit"
constexpr uint32 kWinPropOptionButton = 0xDAB5167E;  // bool: the button is an option of its group

// Image-key properties (16-byte resource keys) of these classes.
constexpr uint32 kWinPropTextEditHScrollImageKey = 0x8B4BFEFC;
constexpr uint32 kWinPropTextEditVScrollImageKey = 0x8B4BFEFD;
constexpr uint32 kWinPropBitmapImageKey = 0xAB428C5D;  // also the generic window's "image"
constexpr uint32 kWinPropButtonImageKey = 0x2B343BEC;  // also the option group's "backimage"
constexpr uint32 kWinPropFoldersImageKey = 0x2B4E9920;
// The button's "tipres" text key {kTypeUIText, group, instance, 0}.
constexpr uint32 kWinPropButtonTipResKey = 0x2B340FFE;
// 8-byte {group, instance} pairs stored under their own ids.
constexpr uint32 kWinPropButtonClickSound = 0x0A5BE39D;
constexpr uint32 kWinPropButtonUpSound = 0x4A5BE2F8;
constexpr uint32 kWinPropOptGrpCaptionRes = 0x4A4AF4AC;

// The generic framed window's handler until a screen installs its own: it
// takes the created and destroyed events (so that Create succeeds) and
// nothing else.
class cJQWinGenDefaultHandler final : public cJQWinEventHandlerBase {
 public:
  bool HandleMessage(cIJQWin*, cJQWinMessage*) override { return false; }
  bool HandleEvent(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override;
};

// Registration of the readers (the first registration for an interface wins).
void JQWinScriptRegisterTextClassReaders();    // text, text edit, line input, ticker, flat rect, outline
void JQWinScriptRegisterButtonClassReaders();  // bitmap, button, option group, generic window, folders

// -- Treatments shared by the class readers.
namespace nJQWinScriptKeys {

// The control interface of a window (a reference held), or null.
template <class T>
cJQRefPtr<T> Face(cIJQWin* window, uint32 iid) {
  cJQRefPtr<T> face;
  void* out = nullptr;
  if (window && window->QueryInterface(iid, &out) && out) face.Attach(static_cast<T*>(out));
  return face;
}

// A pixel value of the render canvas for r, g, b (the window's own mapping
// when the program runs without a canvas).
uint32 NativeColor(cIJQWin* window, uint8 r, uint8 g, uint8 b);
// A colour key as a pixel value; false when absent or when it does not scan.
bool GetNativeColor(const JQTagAttributeViews& list, uint32 key, cIJQWin* window, uint32* out);

// The font key forms.
enum class eFontKey { kAbsent, kId, kName };
// Reads a font key and stores it as the window's numbered font property n
// (a number as the id, a string as the name); the id comes out for a number.
eFontKey ReadFontKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key, uint32 n, uint32* id);
// The control manager's font of an id (no reference added), or null.
cIJQFont* FontOfID(uint32 id);
// The id of the control manager's item whose text is the style name (case
// ignored, as script words are), 0 when none.
uint32 FontIDNamed(const char* name);
// The control manager's font registered under a style name (no reference
// added), or null: the style's id is the item whose name is the text.
cIJQFont* FontNamed(const char* name);

// An image reference "{%x,%x}" of the key: when present as a string, its
// 16-byte key is stored under keyProperty and its pair as the numbered pair
// property pairN, found or not (numbers that do not scan are 0). With
// needBoth, a reference whose two numbers do not both scan is ignored. The
// image with a reference when found, else null; `present` says whether the
// reference was read.
cJQRefPtr<cIJQDrawSurface> ReadImageKey(cIJQWin* window, const JQTagAttributeViews& list, uint32 key,
                                        uint32 keyProperty, uint32 pairN, bool needBoth = false,
                                        bool* present = nullptr);
// A text reference "{%x,%x}": true when present as a string (group and
// instance out, 0 for numbers that do not scan); `found` says whether the
// text was found, and `text` holds it then.
bool ReadTextRef(const JQTagAttributeViews& list, uint32 key, uint32* group, uint32* instance, cIJQString& text,
                 bool* found);

// Property stores.
bool StoreBool(cIJQWin* window, uint32 id, bool value);
bool StoreWords(cIJQWin* window, uint32 id, const uint32* words, uint32 count);

// The number of commas of a text.
uint32 CommaCount(const cIJQString& text);

}  // namespace nJQWinScriptKeys
