#pragma once
// The software draw context: draws into the memory of one target drawing
// surface through the span blitter of the target's pixel format, and fills
// anti-aliased convex polygons itself with 8 x 8 sub-samples per pixel.
#include <vector>

#include "draw2d/device/JQDrawContextIf.h"
#include "draw2d/blit/JQSpanBlitter.h"
#include "draw2d/raster/JQSpanRows.h"

class cJQBlitEngine final : public cIJQDrawContext {
 public:
  cJQBlitEngine() = default;
  cJQBlitEngine(const cJQBlitEngine&) = delete;
  cJQBlitEngine& operator=(const cJQBlitEngine&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  bool SetTarget(cIJQUnknown* surface) override;
  void ReleaseTarget() override;
  bool GetTargetRect(cJQDrawRect* out) override;
  bool SetClipRect(const cJQDrawRect& rect) override;
  void SetColors(uint32 first, uint32 count, const uint32* argb) override;
  void SetBlendMode(sint32 mode) override { mbBlend = mode > 0; }
  void SetPremultipliedAlpha(uint8 flag) override { mbPremultiplied = flag != 0; }
  void SetModulate(uint8 flag) override { mbModulate = flag != 0; }
  void SetAntialias(uint8 flag) override { mbAntialias = flag != 0; }
  void SetLineWidth(float32) override {}
  void SetGradient(const float32* values, float32 originX, float32 originY) override;
  bool SetSource(cIJQDrawSurface* surface, float32 originX, float32 originY, float32 scaleX, float32 scaleY,
                 cJQDrawRect* out) override;
  void ClearTileRect() override { mbTile = false; }
  void SetTileRect(const cJQDrawRect& rect) override {
    mTile = rect;
    mbTile = true;
  }
  void Flush() override {}
  bool EndDraw() override;
  bool BeginDraw() override;
  bool LockPixels(cJQPixelBuffer* out, uint8 readOnly) override;
  void UnlockPixels() override;
  sint32 DrawPrimitives(sint32 kind, const float32* points, sint32 count) override;
  void DrawSpans(const cJQSpan* spans, sint32 count) override;

  // Test view.
  sint32 GetLockLevel() const { return mnLockLevel; }
  const cJQGradient& GetGradientState() const { return mGradient; }
  bool HasGradient() const { return mbGradient; }
  bool IsScaled() const { return mbScaled; }
  uint32 GetPixelValue(uint32 index) const { return index < 4 ? mPixels[index] : 0; }
  sint64 GetOriginX() const { return mnOriginX; }
  sint64 GetOriginY() const { return mnOriginY; }
  sint32 GetDu() const { return mnDu; }
  sint32 GetDv() const { return mnDv; }

 private:
  ~cJQBlitEngine();
  void UpdateLock();
  void ReadTargetBuffer();
  void FillPolygonAA(const float32* points, sint32 n);
  // Copies the spans, cut to [x0, x1) x [y0, y1), into mClipped; answers the
  // count kept.
  uint32 ClipSpans(const cJQSpan* spans, sint32 count, sint64 x0, sint64 y0, sint64 x1, sint64 y1);

  sint32 mnRefCount = 0;
  cIJQDrawSurface* mpTarget = nullptr;
  cJQDrawRect mClip{0, 0, 0, 0};
  cIJQDrawSurface* mpSource = nullptr;
  // Origin of the source on the target: whole pixels (unscaled and tiled)
  // and, when scaled, in 16.16 source units (step times origin).
  sint64 mnOriginX = 0, mnOriginY = 0;
  sint64 mnPixelOriginX = 0, mnPixelOriginY = 0;
  sint32 mnScaleX = 0x10000, mnScaleY = 0x10000;
  sint32 mnDu = 0x10000, mnDv = 0x10000;
  bool mbScaled = false;
  bool mbBlend = false;
  bool mbPremultiplied = false;
  bool mbModulate = false;
  bool mbAntialias = false;
  cJQGradient mGradient{};
  bool mbGradient = false;
  sint32 mnLockLevel = 0;
  sint32 mnDrawLevel = 0;
  sint32 mnPixelLevel = 0;
  cJQPixelBuffer mTarget;
  cJQDrawRect mTile{0, 0, 0, 0};
  bool mbTile = false;
  cJQSpanBlitter* mpBlitter = nullptr;
  uint32 mColors[4] = {0, 0, 0, 0};
  uint32 mPixels[4] = {0, 0, 0, 0};
  std::vector<cJQSpan> mClipped;
  std::vector<uint8> mCoverage;
  // The source pixels of a DrawSpans call whose source is the target's own
  // memory, copied before the call writes.
  std::vector<uint8> mSourceCopy;
  // Scratch of FillPolygonAA, kept between calls.
  std::vector<float32> mScaledPoints;
  std::vector<cJQSpanRow> mRows;
};

// A new engine with count 0, or null.
cJQBlitEngine* JQNewBlitEngine();
