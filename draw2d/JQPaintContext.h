#pragma once
// The paint context: a stateful painter over a low-level draw context made
// by the 2D surface service for its target. It keeps a translation and clip
// on a state stack and drawing attributes on an attribute stack, hands
// attribute and clip changes over only when a shape is drawn, turns shapes
// the draw context cannot draw into simpler ones, and rasterises shapes
// into spans itself while anti-aliasing is off.
#include <vector>

#include "draw2d/JQPaintContextIf.h"

class cJQPaintContext final : public cIJQPaintContext {
 public:
  cJQPaintContext() = default;
  cJQPaintContext(const cJQPaintContext&) = delete;
  cJQPaintContext& operator=(const cJQPaintContext&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  void PushState() override;
  void ResetClip() override;
  void IntersectClip(const cJQDrawRect& rect) override;
  void IntersectClipUntranslated(const cJQDrawRect& rect) override;
  void Translate(const cJQDrawPoint& point) override;
  void SetTranslation(const cJQDrawPoint& point) override;
  void PopState() override;
  void PushAttributes() override;
  void PopAttributes() override;
  cJQDrawRect* GetBounds(cJQDrawRect* out) override;
  cJQDrawRect* GetClip(cJQDrawRect* out) override;
  cJQDrawPoint* GetTranslation(cJQDrawPoint* out) override;
  sint32 GetStateDepth() override { return static_cast<sint32>(mStates.size()); }
  bool HasTarget() override { return mpTarget != nullptr; }
  bool SetTarget(cIJQUnknown* surface) override;
  cIJQDrawContext* GetDrawContext() override { return mpContext; }
  void ResetAttributes() override;
  void SetColorAt(sint32 index, uint32 argb) override;
  void SetColor(uint32 argb) override { SetColorAt(0, argb); }
  void SetBlendMode(sint32 mode) override;
  void SetPremultiplied(uint8 flag) override;
  void SetModulate(uint8 flag) override;
  void SetAntialias(uint8 flag) override;
  void SetLineWidth(float32 width) override;
  void ClearGradient() override;
  void SetGradient(const float32* values, float32 originX, float32 originY) override;
  void ClearTexture() override;
  bool SetTexture(cIJQDrawSurface* surface, float32 x, float32 y, float32 scaleX, float32 scaleY) override;
  void ClearTileRect() override;
  bool SetTileRect(const cJQDrawRect& rect) override;
  void FillClip() override;
  void DrawPoint(float32 x, float32 y) override;
  void DrawLine(float32 x0, float32 y0, float32 x1, float32 y1) override;
  void FillRect(const cJQDrawRect& rect) override;
  void FillEllipse(float32 left, float32 top, float32 right, float32 bottom) override;
  void FillEllipseSecond(float32 left, float32 top, float32 right, float32 bottom) override {
    FillEllipse(left, top, right, bottom);
  }
  bool DrawImage(cIJQDrawSurface* surface, const cJQDrawRect& sourceRect, const cJQDrawRect& destRect) override;
  bool DrawImageTiled(cIJQDrawSurface* surface, const cJQDrawRect& tileRect, const cJQDrawRect& destRect, sint32 dx,
                      sint32 dy) override;
  void Flush() override;
  bool IsSuspended() override { return mnSuspend > 0; }
  void Suspend() override;
  void Resume() override;
  sint32 DrawPrimitives(sint32 kind, const float32* points, sint32 count) override;
  sint32 DrawPrimitivesUntranslated(sint32 kind, const float32* points, sint32 count) override;
  bool LockPixels(cJQPixelBuffer* out, uint8 readOnly) override;
  void UnlockPixels() override;

  // Test view: the attributes last handed to the draw context.
  sint32 GetAppliedLineWidth() const { return mApplied.intWidth; }
  float32 GetLineWidth() const { return mAttr.width; }
  const cJQDrawRect& GetAppliedClip() const { return mAppliedClip; }
  const cJQDrawRect& GetTextureRect() const { return mTextureRect; }

  // Shapes beyond this many pixels from the origin are not drawn (the 8.8
  // and 16.16 conversions would overflow).
  static constexpr float32 kCoordLimit = 8388608.0f;  // 2^23

 private:
  struct sAttributes {
    uint8 antialias = 0, modulate = 0, premultiplied = 0, spare = 0;
    sint32 blend = 0;
    float32 width = 1.0f;
    sint32 intWidth = 1;
  };
  struct sState {
    float32 tx, ty;
    cJQDrawRect clip;
  };

  ~cJQPaintContext();
  void ApplyState();
  sint32 Dispatch(sint32 kind, const float32* p, sint32 count);
  // Draw as quads, triangles or one polygon, with the fallbacks.
  sint32 DrawQuads(const float32* p, sint32 count);
  sint32 DrawTriangles(const float32* p, sint32 count);
  sint32 DrawPolygon(const float32* p, sint32 count);
  sint32 PointsToRects(const float32* p, sint32 n);
  sint32 EllipseOutlinesToBeziers(const float32* p, sint32 n);
  void LineQuad(std::vector<float32>& out, float32 x0, float32 y0, float32 x1, float32 y1) const;
  // Span rasterisers: each collects the spans of the call and draws them once.
  void LineSpans(const float32* p, sint32 count);
  void BezierSpans(const float32* p, sint32 count);
  void RectSpans(const float32* p, sint32 count);
  void EllipseSpans(const float32* p, sint32 count);
  void ConvexSpans(const float32* p, sint32 count, sint32 per);
  void AliasedLine(sint64 x0, sint64 y0, sint64 x1, sint64 y1);
  void AddSpan(sint64 row, sint64 first, sint64 end);
  void DrawSpanList();
  // The shape's points, within range and finite.
  static bool PointsUsable(const float32* p, sint32 count);

  uint32 mColors[4] = {0, 0, 0, 0};
  cIJQDrawSurface* mpTarget = nullptr;
  cIJQDrawContext* mpContext = nullptr;
  float32 mfTx = 0, mfTy = 0;
  cJQDrawRect mClip{0, 0, 0, 0};
  cJQDrawRect mAppliedClip{0, 0, 0, 0};
  sAttributes mAttr;
  sAttributes mApplied;
  bool mbAttrChanged = false;
  bool mbClipChanged = false;
  cJQDrawRect mBounds{0, 0, 0, 0};
  cJQDrawRect mTextureRect{0, 0, 0, 0};
  bool mbTexture = false;
  bool mbTile = false;
  sint32 mnSuspend = 0;
  std::vector<sState> mStates;
  std::vector<sAttributes> mAttrStack;
  std::vector<float32> mPoints;
  // Geometry built by one conversion while an earlier one is still read:
  // 0 points, lines, outlines and ellipses; 1 curve quads; 2 quad triangles;
  // 3 polygon fans; 4 rectangle quads.
  std::vector<float32> mScratch[5];
  std::vector<cJQSpan> mSpans;
  sint32 mnRefCount = 0;
};

// Class factory of kCLSIDJQPaintContext (a new object, count 0).
cIJQUnknown* JQNewPaintContext();
