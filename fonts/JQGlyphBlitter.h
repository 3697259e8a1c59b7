#pragma once
// The font module's own glyph renderer: writes runs of glyph coverage straight
// into a 2D surface's pixels, monochrome, through a colour table indexed by
// coverage, or blended toward the text colour.
#include "fonts/JQGlyphRendererIf.h"

class cJQGlyphBlitter : public cIJQGlyphRenderer {
 public:
  cJQGlyphBlitter();
  cJQGlyphBlitter(const cJQGlyphBlitter&) = delete;
  cJQGlyphBlitter& operator=(const cJQGlyphBlitter&) = delete;
  virtual ~cJQGlyphBlitter() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool AttachFont(cIJQFont* font) override;
  bool DetachFont(cIJQFont* font) override;
  // Locks the surface with kGlyphBlitterLockFlags for the whole drawing call.
  bool BeginGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) override;
  bool EndGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) override;
  bool DrawGlyphs(cIJQFont* font, cIJQDrawSurface* surface, const cJQGlyphRun* runs, sint32 count, sint32 mode,
                  const uint32* colours, const cJQDrawRect* clip) override;

  // T[c][d][k] at c * 1024 + d * 32 + k: channel d moved toward c by k/32.
  static const uint8* BlendTable();

 private:
  uint32 mnRefCount = 0;
};

constexpr uint32 kGlyphBlitterLockFlags = 0x8080;

// A new blitter with no reference yet (the factory of the class).
cIJQUnknown* JQNewGlyphBlitter();
