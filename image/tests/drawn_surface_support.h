#pragma once
// Surfaces for the cursor tests: memory surfaces that are their own drawing
// surfaces, as the 2D drawing module's surfaces are seen by the image code
// (painted cursors reach the cursor object as these), and a scope in which
// every new surface is one.
#include "framework/util/JQCursor.h"
#include "image/JQImageSurface.h"

namespace imagetest {

class cDrawnSurface final : public cJQImageMemorySurface, public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown && iid != kIIDJQDrawSurface) return false;
    *out = static_cast<cIJQUnknown*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return cJQImageMemorySurface::AddRef(); }
  uint32 Release() override { return cJQImageMemorySurface::Release(); }
};

// New surfaces are drawn surfaces while this lives.
struct DrawnSurfacesScope {
  DrawnSurfacesScope() {
    JQImageSetSurfaceMaker([]() -> cIJQImageSurface* {
      auto* s = new cDrawnSurface();
      s->AddRef();
      return s;
    });
    JQImageSetSurfaceQuery(
        [](cIJQImageSurface* s, uint32 iid, void** out) {
          auto* drawn = dynamic_cast<cDrawnSurface*>(s);
          return drawn && drawn->QueryInterface(iid, out);
        },
        nullptr);
  }
  ~DrawnSurfacesScope() {
    JQImageSetSurfaceMaker(nullptr);
    JQImageSetSurfaceQuery(nullptr, nullptr);
  }
  DrawnSurfacesScope(const DrawnSurfacesScope&) = delete;
  DrawnSurfacesScope& operator=(const DrawnSurfacesScope&) = delete;
};

// A cursor object that shows Windows cursors (without a canvas, cursors are
// painted).
class cWindowsCursor final : public cJQCursor {
 public:
  cWindowsCursor() { mbUseWindowsCursor = true; }
};

}  // namespace imagetest
