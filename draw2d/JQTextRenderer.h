#pragma once
// The text renderer that fonts draw through. Targets whose pixels can be
// locked go to the font module's glyph blitter (shifted by the paint
// context's translation when the target is a draw target); draw targets whose
// paint context cannot lock pixels (device-backed ones) get each glyph's
// coverage cached once in a 16-bit A4R4G4B4 atlas and drawn as textured,
// colour-modulated, blended rectangles through the paint context.
#include <unordered_map>
#include <vector>

#include "draw2d/JQPaintContextIf.h"
#include "fonts/JQGlyphRendererIf.h"

class cJQTextRenderer final : public cIJQGlyphRenderer {
 public:
  cJQTextRenderer();
  cJQTextRenderer(const cJQTextRenderer&) = delete;
  cJQTextRenderer& operator=(const cJQTextRenderer&) = delete;
  virtual ~cJQTextRenderer();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool AttachFont(cIJQFont* font) override;
  // Drops the font's cached positions (the atlas pixels stay).
  bool DetachFont(cIJQFont* font) override;
  bool BeginGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) override;
  bool EndGlyphs(cIJQFont* font, cIJQDrawSurface* surface, sint32 mode) override;
  // Direct path: the blitter's answer. Atlas path: true; glyphs that cannot
  // get an atlas position (larger than the atlas, or no atlas) stay undrawn.
  bool DrawGlyphs(cIJQFont* font, cIJQDrawSurface* surface, const cJQGlyphRun* runs, sint32 count, sint32 mode,
                  const uint32* colours, const cJQDrawRect* clip) override;

  // Stores the size and rebuilds the atlas at once.
  void SetAtlasSize(sint32 width, sint32 height);
  // Empties the atlas and every font's cached positions.
  void ResetAtlas();
  // Makes a fresh atlas surface of the stored size (code 7) and the coverage
  // table of its format; ends with ResetAtlas.
  void CreateAtlas();

  // What the path choice and the cache hold, for the tests.
  bool IsDirectPath() const { return mbDirect; }
  cJQDrawPoint DirectOffset() const { return {mnOffsetX, mnOffsetY}; }
  cIJQDrawSurface* GetAtlas() const { return mpAtlas; }
  const uint32* CoverageTable() const { return mCoverage; }
  bool FindPosition(cIJQFont* font, uint32 code, cJQDrawPoint* out) const;

 private:
  // A glyph's atlas position with the size and a digest of the coverage it
  // was stored with: a font whose glyphs changed (a new scale, gamma or style
  // empties its caches; the monochrome mode draws from its other cache) hands
  // the same character with other coverage, often at another size, which
  // must not be drawn from the old region (at another size that would show
  // the old glyph's neighbours too).
  struct sPlaced {
    cJQDrawPoint at;
    sint32 width, height;
    uint32 digest;
  };
  static uint32 CoverageDigest(const cJQGlyphRun& run);
  using tPositionMap = std::unordered_map<uint32, sPlaced>;
  bool AddGlyph(cIJQFont* font, const cJQGlyphRun& run, bool mayReset, cJQDrawPoint* out);
  void BuildCoverageTable(sint32 formatCode);
  uint32 TextColour(cIJQDrawSurface* surface, sint32 mode, const uint32* colours) const;

  uint32 mnRefCount = 0;
  sint32 mnAtlasWidth = 256, mnAtlasHeight = 256;
  cIJQDrawSurface* mpAtlas = nullptr;
  sint32 mnShelfX = 0, mnShelfY = 0, mnShelfHeight = 0;
  std::unordered_map<cIJQFont*, tPositionMap> mCache;
  tPositionMap* mpCurrent = nullptr;
  uint32 mCoverage[256] = {};
  cIJQGlyphRenderer* mpBlitter = nullptr;
  cIJQPaintContext* mpPaint = nullptr;
  bool mbDirect = false;
  sint32 mnOffsetX = 0, mnOffsetY = 0;
  // Direct path on a draw target: its paint context's clip (target pixels),
  // which bounds the glyphs as it bounds every other drawing there.
  bool mbDirectClip = false;
  cJQDrawRect mDirectClip{0, 0, 0, 0};
  std::vector<cJQGlyphRun> mShifted;   // direct path: the runs moved by the offsets
  std::vector<const cJQGlyphRun*> mWork;  // atlas path: runs still to draw
};

// A new renderer with no reference yet (the factory of the class).
cIJQUnknown* JQNewTextRenderer();
