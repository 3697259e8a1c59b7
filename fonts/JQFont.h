#pragma once
// The font object: one face at one pixel size with its drawing settings, the
// two glyph caches (monochrome and anti-aliased coverage strips) and drawing
// of text through its glyph renderer.
#include <algorithm>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fonts/JQFontFile.h"
#include "fonts/JQFontIf.h"

struct cJQCachedGlyph {
  sint32 left, top, right, bottom;  // the glyph's rectangle in the strip
  // 32 bits each: at the largest sizes and stretches offsets and advances
  // pass 32767 pixels.
  sint32 leftOffset;                // bitmap x relative to the pen
  sint32 topOffset;                 // bitmap top relative to the top of the line
  sint32 advance;                   // pixels
};

// An 8-bit coverage strip of height + 4 rows (two spare above and below).
struct cJQGlyphCache {
  std::vector<uint8> block;
  uint8* origin = nullptr;
  sint32 width = 0, height = 0, pitch = 0;
  sint32 nextX = 0;
  std::unordered_map<uint32, cJQCachedGlyph> glyphs;
};

// The largest size a font keeps; a larger one asked for is this size.
constexpr sint32 kJQMaxFontSize = 2048;
// The size of a new font; a size below 1 is refused and leaves it.
constexpr sint32 kJQDefaultFontSize = 16;

class cJQFont : public cIJQFont {
 public:
  cJQFont();
  cJQFont(const cJQFont&) = delete;
  cJQFont& operator=(const cJQFont&) = delete;
  ~cJQFont() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool Open() override;
  bool Close() override;
  bool GetFaceName(cIJQString* out) override;
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) == bits; }
  uint32 GetStyle() override { return mnStyle; }
  void SetStyle(uint32 bits, bool on) override;
  sint32 GetPitchClass() override { return mnPitchClass; }
  sint32 GetSize() override { return mnSize; }
  bool SetSize(sint32 size) override;
  uint32 GetTextColor() override { return mnTextColor; }
  uint32 GetBackgroundColor() override { return mnBackgroundColor; }
  void SetColors(uint32 text, uint32 background) override;
  sint32 GetRenderMode() override { return mnRenderMode; }
  void SetRenderMode(sint32 mode) override;
  float32 GetGamma() override { return mfGamma; }
  void SetGamma(float32 value) override;
  float32 GetSharpness() override { return mfSharpness; }
  void SetSharpness(float32 value) override;
  bool GetFilePath(cIJQString* out) override;
  void SetFilePath(const cIJQString& path) override;
  bool GetTextEncoding(sint32* out) override;
  bool SetTextEncoding(sint32 encoding) override;
  bool SupportsCodePage(sint32 codePage) override;
  bool TestValue(sint32 value) override { return value == 2; }
  bool HasGlyphs(const void* text, sint32 length) override;
  bool PreloadGlyphs(const void* text, sint32 length) override;
  void GetScale(float32* x, float32* y) override;
  void SetScale(float32 x, float32 y) override;
  void GetAdvanceScale(float32* x, float32* y) override;
  void SetAdvanceScale(float32 x) override;
  void GetSpacing(sint32* character, sint32* line) override;
  void SetSpacing(sint32 character, sint32 line) override;
  sint32 GetLineAdvance() override { return mnLineHeight + mnLineSpacing; }
  sint32 GetGlyphWidth(const void* text, sint32 length) override;
  sint32 GetLineHeight(sint32, sint32) override { return mnLineHeight; }
  sint32 GetAscent() override { return mnAscent + mnLineSpacing; }
  sint32 GetDescent() override { return GetLineAdvance() - GetAscent(); }
  sint32 GetCharAdvance(const void* text, sint32 length) override;
  sint32 FitText(const void* text, sint32 length, sint32 width, sint32* outWidth, sint32 mode) override;
  sint32 CharsInWidth(const void* text, sint32 length, sint32 width, sint32* outWidth) override;
  sint32 CountLines(const void* text, sint32 length, sint32 width, bool breakLongWords, bool* overflow) override;
  sint32 CountWrappedLines(const void* text, sint32 length, sint32 width) override;
  sint32 MinWidthForHeight(const void* text, sint32 length, sint32 height) override;
  bool AutoSizeBox(const void* text, sint32 length, cJQDrawRect* rect, sint32 preferredWidth, sint32 maximumWidth,
                   sint32 maximumHeight) override;
  sint32 LayoutRect(const void* text, sint32 length, cJQDrawRect* rect, bool wrap, bool fixedWidth) override;
  sint32 MeasureRect(const void* text, sint32 length, cJQDrawRect* out) override;
  sint32 MeasureText(const void* text, sint32 length) override;
  sint32 MeasureTrimmed(const void* text, sint32 length, sint32* units) override;
  sint32 TruncateToWidth(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect,
                         bool multiLine) override;
  bool DrawText(cIJQDrawSurface* surface, sint32 x, sint32 y, const void* text, sint32 length, uint32 textColor,
                uint32 backgroundColor, const cJQDrawRect* clip, cJQDrawPoint* pen) override;
  bool DrawTextBox(cIJQDrawSurface* surface, const cJQDrawRect& rect, const uint16* text, sint32 length,
                   sint32 alignment, uint32 textColor, uint32 backgroundColor, const cJQDrawRect* clip,
                   cJQDrawPoint* pen) override;
  cIJQGlyphRenderer* GetGlyphRenderer() override { return mpRenderer; }
  void SetGlyphRenderer(cIJQGlyphRenderer* renderer) override;
  bool BeginDraw(cIJQDrawSurface* surface) override;
  bool EndDraw(cIJQDrawSurface* surface) override;
  sint32 GetGlyphLeftOffset(const void* text, sint32 length) override;
  bool WrapToLines(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect) override;
  cJQGlyphCache* GetGlyphCache() override { return mnRenderMode == kFontRenderMono ? &mCaches[0] : &mCaches[1]; }
  const cJQCachedGlyph* FindGlyph(uint32 code) override;
  const cJQCachedGlyph* CacheGlyph(uint32 code, cJQGlyphCache* cache) override;
  bool AddGlyphBitmap(cJQGlyphCache* cache, cJQCachedGlyph* entry, sint32 x, sint32 row, const uint8* bitmap,
                      sint32 width, sint32 height, sint32 pitch, sint32 levels) override;
  bool GrowCache(cJQGlyphCache* cache, sint32 width, sint32 height) override;

  bool IsOpen() const { return mbOpen; }
  // Test view: the text as the layout operations see it (UTF-16, Thai forms applied).
  std::vector<uint16> ConvertedText(const void* text, sint32 length) {
    sint32 n = 0;
    const uint16* units = ConvertText(kBufferMeasure, text, length, &n, false);
    return std::vector<uint16>(units, units + n);
  }
  cJQFontFile& File() { return mFile; }
  // The remap table of coverage (empty while gamma is 1 and sharpness 0).
  const std::vector<uint8>& RemapTable() const { return mRemap; }
  // The mode-2 colour tables, most recent first.
  size_t ColorTableCount() const { return mColorTables.size(); }

 private:
  void EmptyCache(cJQGlyphCache& cache);
  void EmptyCaches();
  bool ApplyTransform();
  void RebuildRemap();
  const uint32* ColorTable(uint32 text, uint32 background);
  // Buffers of the text operations (one per kind of caller).
  enum : sint32 {
    kBufferTextBox = 0,
    kBufferDraw = 1,
    kBufferFit = 2,
    kBufferTrimmed = 3,
    kBufferMeasure = 4,
    kBufferShaped = 5,
    kBufferCount = 6
  };
  // Text in the font's encoding as UTF-16 with the Thai display rules applied;
  // *count receives the number of units. With `map` set, mIndexMap gets the
  // unshaped UTF-16 position of every shaped unit and one more entry for the
  // unshaped length.
  const uint16* ConvertText(sint32 kind, const void* text, sint32 length, sint32* count, bool map);
  // Source units (bytes, or UTF-16 units) of the first `units` UTF-16 units of a text.
  sint32 SourceUnits(const void* text, sint32 length, sint32 units);
  // The source unit (byte, or UTF-16 unit) at `index`.
  uint16 SourceUnitAt(const void* text, sint32 index) const;
  // The text `units` source units further on.
  const void* Advance(const void* text, sint32 units) const;
  // Units of the display cluster at the start of converted units (at least 1).
  static sint32 ClusterUnits(const uint16* units, sint32 count);
  // Width of converted units, walked by clusters.
  sint32 MeasureUnits(const uint16* units, sint32 count);
  // Advance plus character spacing of one converted unit.
  sint32 UnitAdvance(uint16 unit);
  // The line advance, at least 1.
  sint32 LineStep() { return std::max<sint32>(1, GetLineAdvance()); }
  // The narrowest width in 20 ... 4000 at which the text needs at most `lines`
  // lines (words kept whole) without a line wider than the width, or 0. With
  // `counted`, the line count and overflow of each width are looked up there
  // first and kept there (one search after another on the same text).
  sint32 MinWidthForLines(const void* text, sint32 length, sint32 lines,
                          std::unordered_map<sint32, std::pair<sint32, bool>>* counted);
  sint32 RendererMode(sint32 mode) const;

  bool mbOpen = false;
  uint32 mnRefCount = 0;
  cJQString mPath;
  cJQString mFaceName;
  sint32 mnPitchClass = 1;
  sint32 mnSize = kJQDefaultFontSize;
  sint32 mnLineHeight = 16;
  uint32 mnStyle = 0;
  uint32 mnTextColor = 0;
  uint32 mnBackgroundColor = 0;
  sint32 mnRenderMode = kFontRenderMono;
  sint32 mnFallbackMode = kFontRenderBackground;
  float32 mfGamma = 1.0f;
  float32 mfSharpness = 0.0f;
  std::vector<uint8> mRemap;
  float32 mfScaleX = 1.0f, mfScaleY = 1.0f;
  float32 mfAdvanceScale = 1.0f;
  sint32 mnCharSpacing = 0, mnLineSpacing = 0;
  sint32 mnEncoding = 8;
  sint32 mnDrawNesting = 0;
  sint32 mnAscent = 0;
  sint32 mnLineGap = 0;
  cIJQGlyphRenderer* mpRenderer = nullptr;
  std::vector<uint16> mBuffers[kBufferCount];
  std::vector<sint32> mIndexMap;
  sint32 mnFitHint = 0;  // source units of the last fitted line
  std::vector<uint16> mScratch;
  uint16 mnReplacement = 0x20;
  uint32 mnReplacementGlyph = 0;
  cJQFontFile mFile;
  std::vector<cJQGlyphRun> mRuns;
  std::vector<std::pair<sint32, sint32>> mRunSources;  // each run's strip left and top
  // Each table: 256 colours indexed by coverage (entry v is the 128-entry table's v >> 1).
  std::list<std::vector<uint32>> mColorTables;
  const uint32* mpColorTable = nullptr;
  cJQGlyphCache mCaches[2];
};

// A new closed font with no reference yet (the factory of kClsidJQFont).
cIJQUnknown* JQNewFont();
