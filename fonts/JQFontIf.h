/*
 * Defines the contract between code that draws or measures text and the object that implements a
 * font. The operations of cIJQFont are pure virtual and cover settings, measuring and layout,
 * drawing, and the glyph cache. Text is mostly passed as an untyped pointer with a length, and the
 * constants here supply the values for the style, render mode and alignment arguments.
 */
#pragma once
// The font object interface (cIJQFont), its style bits and render modes.
// Operations in interface order. Header-only.
#include "fonts/JQGlyphRendererIf.h"
#include "framework/core/JQString.h"

constexpr uint32 kIIDJQFont = 0x10673960;
constexpr uint32 kClsidJQFont = 0x1AA404AC;

// Style bits: bold and italic come from the font file; the bits 0x3C are
// drawn-on styles set by the font's owner.
constexpr uint32 kFontStyleBold = 0x01;
// Style bits combine by OR, so bold italic is 0x03. Bold and italic have the same values as the
// bits cJQFontFile::GetStyle returns, and the two must stay in step.
constexpr uint32 kFontStyleItalic = 0x02;
constexpr uint32 kFontStyleUnderline = 0x04;
constexpr uint32 kFontStyleStrikethrough = 0x08;
constexpr uint32 kFontStyleShadow = 0x10;
// Covers 0x04, 0x08, 0x10 and also 0x20, which has no constant of its own here. The mask does not
// overlap the bold and italic bits.
constexpr uint32 kFontStyleOwnerBits = 0x3C;

// Render modes: monochrome, anti-aliased against a background colour,
// anti-aliased and blended onto the surface.
constexpr sint32 kFontRenderMono = 1;
// The modes are plain numbers and not bits: 3 is a mode of its own, not 1 and 2 together, so
// compare with == and do not mask.
constexpr sint32 kFontRenderBackground = 2;
constexpr sint32 kFontRenderBlend = 3;

// Colour argument meaning "no colour given".
constexpr uint32 kFontNoColor = 0x8000000;

// Text alignment of DrawTextBox.
constexpr sint32 kFontAlignLeft = 0;
constexpr sint32 kFontAlignCentre = 1;
constexpr sint32 kFontAlignRight = 2;

// Declared but not defined, which is enough for the pointers used below; code that reads the
// members needs the full definitions.
struct cJQGlyphCache;
struct cJQCachedGlyph;

// The order of the virtual functions fixes their slots in the table, so inserting, removing or
// moving one means that implementers and callers must be rebuilt together.
class cIJQFont : public cIJQUnknown {
 public:
  virtual bool Open() = 0;
  virtual bool Close() = 0;
  virtual bool GetFaceName(cIJQString* out) = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual uint32 GetStyle() = 0;
  virtual void SetStyle(uint32 bits, bool on) = 0;
  virtual sint32 GetPitchClass() = 0;
  virtual sint32 GetSize() = 0;
  virtual bool SetSize(sint32 size) = 0;
  virtual uint32 GetTextColor() = 0;
  virtual uint32 GetBackgroundColor() = 0;
  virtual void SetColors(uint32 text, uint32 background) = 0;
  virtual sint32 GetRenderMode() = 0;
  virtual void SetRenderMode(sint32 mode) = 0;
  virtual float32 GetGamma() = 0;
  virtual void SetGamma(float32 value) = 0;
  virtual float32 GetSharpness() = 0;
  virtual void SetSharpness(float32 value) = 0;
  virtual bool GetFilePath(cIJQString* out) = 0;
  virtual void SetFilePath(const cIJQString& path) = 0;
  virtual bool GetTextEncoding(sint32* out) = 0;
  virtual bool SetTextEncoding(sint32 encoding) = 0;
  virtual bool SupportsCodePage(sint32 codePage) = 0;
  // True only for the value 2.
  virtual bool TestValue(sint32 value) = 0;
  virtual bool HasGlyphs(const void* text, sint32 length) = 0;
  virtual bool PreloadGlyphs(const void* text, sint32 length) = 0;
  virtual void GetScale(float32* x, float32* y) = 0;
  virtual void SetScale(float32 x, float32 y) = 0;
  virtual void GetAdvanceScale(float32* x, float32* y) = 0;
  // Takes a single factor, although the matching getter reports two.
  virtual void SetAdvanceScale(float32 x) = 0;
  virtual void GetSpacing(sint32* character, sint32* line) = 0;
  virtual void SetSpacing(sint32 character, sint32 line) = 0;
  virtual sint32 GetLineAdvance() = 0;
  virtual sint32 GetGlyphWidth(const void* text, sint32 length) = 0;
  virtual sint32 GetLineHeight(sint32 ignored1, sint32 ignored2) = 0;
  virtual sint32 GetAscent() = 0;
  virtual sint32 GetDescent() = 0;
  virtual sint32 GetCharAdvance(const void* text, sint32 length) = 0;
  virtual sint32 FitText(const void* text, sint32 length, sint32 width, sint32* outWidth, sint32 mode) = 0;
  virtual sint32 CharsInWidth(const void* text, sint32 length, sint32 width, sint32* outWidth) = 0;
  virtual sint32 CountLines(const void* text, sint32 length, sint32 width, bool breakLongWords, bool* overflow) = 0;
  virtual sint32 CountWrappedLines(const void* text, sint32 length, sint32 width) = 0;
  virtual sint32 MinWidthForHeight(const void* text, sint32 length, sint32 height) = 0;
  // The rectangle is passed by non-const pointer here and in LayoutRect, so the caller's copy may
  // be changed; TruncateToWidth and WrapToLines can only read theirs.
  virtual bool AutoSizeBox(const void* text, sint32 length, cJQDrawRect* rect, sint32 preferredWidth,
                           sint32 maximumWidth, sint32 maximumHeight) = 0;
  virtual sint32 LayoutRect(const void* text, sint32 length, cJQDrawRect* rect, bool wrap, bool fixedWidth) = 0;
  virtual sint32 MeasureRect(const void* text, sint32 length, cJQDrawRect* out) = 0;
  virtual sint32 MeasureText(const void* text, sint32 length) = 0;
  virtual sint32 MeasureTrimmed(const void* text, sint32 length, sint32* units) = 0;
  // The text string is writable and the suffix is not, so a caller that still needs the full text
  // should keep a copy.
  virtual sint32 TruncateToWidth(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect,
                                 bool multiLine) = 0;
  // Draws at (x, y); `pen` (or null) is the pen position in and out.
  virtual bool DrawText(cIJQDrawSurface* surface, sint32 x, sint32 y, const void* text, sint32 length,
                        uint32 textColor, uint32 backgroundColor, const cJQDrawRect* clip, cJQDrawPoint* pen) = 0;
  // Unlike DrawText, this takes 16-bit units, so text in a byte encoding has to be converted
  // first.
  virtual bool DrawTextBox(cIJQDrawSurface* surface, const cJQDrawRect& rect, const uint16* text, sint32 length,
                           sint32 alignment, uint32 textColor, uint32 backgroundColor, const cJQDrawRect* clip,
                           cJQDrawPoint* pen) = 0;
  // No reference added.
  virtual cIJQGlyphRenderer* GetGlyphRenderer() = 0;
  // GetGlyphRenderer adds no reference, so a caller that wants to keep the old renderer beyond
  // this call should hold its own.
  virtual void SetGlyphRenderer(cIJQGlyphRenderer* renderer) = 0;
  virtual bool BeginDraw(cIJQDrawSurface* surface) = 0;
  virtual bool EndDraw(cIJQDrawSurface* surface) = 0;

 protected:
  // Protected, so an object cannot be deleted through a cIJQFont pointer; its lifetime is managed
  // through the cIJQUnknown base.
  virtual ~cIJQFont() = default;

 public:
  virtual sint32 GetGlyphLeftOffset(const void* text, sint32 length) = 0;
  virtual bool WrapToLines(cIJQString* text, const cIJQString* suffix, const cJQDrawRect& rect) = 0;
  virtual cJQGlyphCache* GetGlyphCache() = 0;
  // The entry comes back read-only, as it does from CacheGlyph; AddGlyphBitmap is the call that
  // takes a writable one.
  virtual const cJQCachedGlyph* FindGlyph(uint32 code) = 0;
  virtual const cJQCachedGlyph* CacheGlyph(uint32 code, cJQGlyphCache* cache) = 0;
  // The pitch is separate from the width, so bitmap rows may be padded: with a pitch of 16 bytes,
  // row 2 starts at byte 32 whatever the width.
  virtual bool AddGlyphBitmap(cJQGlyphCache* cache, cJQCachedGlyph* entry, sint32 x, sint32 row, const uint8* bitmap,
                              sint32 width, sint32 height, sint32 pitch, sint32 levels) = 0;
  virtual bool GrowCache(cJQGlyphCache* cache, sint32 width, sint32 height) = 0;
};
