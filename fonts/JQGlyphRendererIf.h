#pragma once
// The glyph renderer: what fonts draw their cached glyphs through. The font
// module's own glyph blitter and the 2D drawing module's text renderer
// implement it. Header-only.
#include "draw2d/device/JQDrawSurfaceIf.h"

constexpr uint32 kIIDJQGlyphRenderer = 0xA8BC2A75;
constexpr uint32 kCLSIDJQGlyphBlitter = 0x08CDA30B;

// Mode codes handed to a renderer: 1 monochrome, 2 colour table, 3 blend.
constexpr sint32 kGlyphModeMono = 1;
constexpr sint32 kGlyphModeColorTable = 2;
constexpr sint32 kGlyphModeBlend = 3;

// One glyph to draw: its destination rectangle in surface pixels and its
// 8-bit coverage (0 none ... 255 full) in the font's glyph cache.
struct cJQGlyphRun {
  sint32 left, top, right, bottom;
  const uint8* pixels;
  sint32 pitch;
  sint32 width;
  sint32 height;
  uint32 code;
};

class cIJQFont;

class cIJQGlyphRenderer : public cIJQUnknown {
 public:
  virtual bool AttachFont(cIJQFont* font) = 0;
  virtual bool DetachFont(cIJQFont* font) = 0;
  // Once per outermost drawing call of a font.
  virtual bool BeginGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) = 0;
  virtual bool EndGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) = 0;
  // Draws the runs whose character code is 32 or more. `colours` points to
  // one native pixel (modes 1 and 3) or a table indexed by coverage (mode 2).
  virtual bool DrawGlyphs(cIJQFont* font, cIJQDrawSurface* surface, const cJQGlyphRun* runs, sint32 count,
                          sint32 mode, const uint32* colours, const cJQDrawRect* clip) = 0;

 protected:
  ~cIJQGlyphRenderer() = default;
};
