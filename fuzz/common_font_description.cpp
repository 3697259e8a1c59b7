// Arbitrary bytes as one font description (the value of an entry of the
// "Font Styles" section of "FontStyle.ini", which may come from the game's
// folder) through ParseFontDescription, with a font manager that records what
// it is asked for and hands out unopened fonts, and with the control manager
// present so that every font setting is applied. A crash, a read outside the
// text, a negative size or a style bit outside the five styles is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/config/KVGraphicsOptionProperties.h"
#include "fonts/JQFont.h"
#include "fonts/JQFontManager.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinCtrlMgr.h"

namespace {

class cRecordingFontManager final : public cJQFontManager {
 public:
  cIJQFont* CreateFont(const cIJQString& faces, sint32, sint32 size, uint32 style, bool) override {
    lastFaces = faces.ToChar();
    lastSize = size;
    lastStyle = style;
    if (size < 1) return nullptr;
    auto* font = new cJQFont();
    font->AddRef();
    font->SetStyle(style, true);
    return font;
  }
  std::string lastFaces;
  sint32 lastSize = 0;
  uint32 lastStyle = 0;
};

struct sWorld {
  cJQFrameWork framework;
  cRecordingFontManager* fonts = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
};

sWorld* World() {
  static sWorld* world = [] {
    auto* w = new sWorld();
    w->fonts = new cRecordingFontManager();
    w->fonts->AddRef();
    w->framework.RegisterService(w->fonts);
    w->controls = new cJQWinCtrlMgr();
    w->controls->AddRef();
    w->framework.RegisterService(w->controls);
    JQSetFrameWork(&w->framework);
    return w;
  }();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sWorld* world = World();
  const std::string text(reinterpret_cast<const char*>(data), size);
  world->fonts->lastSize = 0;
  world->fonts->lastStyle = 0;
  uint32 styleId = 0;
  cIJQFont* font = ParseFontDescription(text.c_str(), &styleId);
  if (world->fonts->lastSize < 0 || (world->fonts->lastStyle & ~0x1Fu) != 0) std::abort();
  if (font) font->Release();
  return 0;
}
