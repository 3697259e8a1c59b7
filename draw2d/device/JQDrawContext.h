#pragma once
// The device-neutral base of the draw contexts that draw through a graphics
// device: keeps the drawing state, batches vertices, turns the source origin
// and scale into texture coordinates over the device textures that hold the
// source (tiles), computes the projection of the clip rectangle, and calls
// ten device hooks that the device context implements. It offers no pixel
// access and draws no spans.
#include <vector>

#include "draw2d/device/JQDrawContextIf.h"

// One vertex: target pixels, depth, colour 0xAARRGGBB, texture coordinates.
struct cJQDrawVertex {
  float32 x, y, z;
  uint32 colour;
  float32 u, v;
};

// A device texture of the source and how many tile rectangles belong to it.
struct cJQTextureTile {
  sint32 texture;
  sint32 rectCount;
  sint32 width;
  sint32 height;
};

// `area` is tested against what is drawn (source pixels) and subtracted in
// the texture coordinates; `texel` is added there and, scaled and moved by
// the origin, gives the tile's destination.
struct cJQTextureTileRect {
  cJQDrawRect area;
  cJQDrawRect texel;
};

struct cJQFloatRect {
  float32 left, top, right, bottom;
};

class cJQDrawContext : public cIJQDrawContext {
 public:
  cJQDrawContext() = default;
  cJQDrawContext(const cJQDrawContext&) = delete;
  cJQDrawContext& operator=(const cJQDrawContext&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  bool SetTarget(cIJQUnknown* surface) override;
  void ReleaseTarget() override;
  bool GetTargetRect(cJQDrawRect* out) override;
  bool SetClipRect(const cJQDrawRect& rect) override;
  void SetColors(uint32 first, uint32 count, const uint32* argb) override;
  void SetBlendMode(sint32 mode) override;
  void SetPremultipliedAlpha(uint8 flag) override;
  void SetModulate(uint8 flag) override;
  void SetAntialias(uint8 flag) override { mbAntialias = flag != 0; }
  void SetLineWidth(float32) override {}
  void SetGradient(const float32* values, float32 originX, float32 originY) override;
  // Always false (the destination rectangle goes to `out` when a source is set).
  bool SetSource(cIJQDrawSurface* surface, float32 originX, float32 originY, float32 scaleX, float32 scaleY,
                 cJQDrawRect* out) override;
  void ClearTileRect() override { mbTiled = false; }
  void SetTileRect(const cJQDrawRect& rect) override {
    mTile = rect;
    mbTiled = true;
  }
  void Flush() override { FlushBatch(); }
  bool EndDraw() override;
  bool BeginDraw() override {
    mbDrawing = true;
    return true;
  }
  bool LockPixels(cJQPixelBuffer*, uint8) override { return false; }
  void UnlockPixels() override {}
  // 6 a triangle list, 3 rectangles (pairs of corners); others answer 1.
  sint32 DrawPrimitives(sint32 kind, const float32* points, sint32 count) override;
  void DrawSpans(const cJQSpan*, sint32) override {}

  // The colour of the gradient at a target point.
  uint32 EvalGradient(float32 x, float32 y) const;

 protected:
  virtual ~cJQDrawContext();

  virtual bool DeviceAttachTarget() = 0;
  virtual void DeviceReleaseTarget() = 0;
  virtual void DeviceApplyStates() = 0;
  virtual void DeviceSetViewport(const cJQDrawRect& rect) = 0;
  virtual void DeviceSetProjection(const float32 matrix[16]) = 0;
  virtual bool DeviceSetTexture(cIJQDrawSurface* surface) = 0;
  virtual void DeviceGetTextureTiles(std::vector<cJQTextureTile>& tiles, std::vector<cJQTextureTileRect>& rects) = 0;
  virtual void DeviceSelectTileTexture(sint32 texture, bool scaled, sint32 reserved) = 0;
  virtual void DeviceDrawTriangles(const cJQDrawVertex* vertices, sint32 count) = 0;
  virtual void DeviceDrawQuads(const cJQDrawVertex* vertices, sint32 count) = 0;

  // Draws what is batched.
  void FlushBatch();
  // For the draw hooks when the device lost its state: states and viewport
  // applied again, no tile texture current.
  void ResetDeviceState();
  void SetViewport(const cJQDrawRect& rect);
  void ApplyViewport();

  // State a device context reads.
  cIJQDrawSurface* mpTarget = nullptr;
  sint32 mnTargetWidth = 0, mnTargetHeight = 0;
  cJQDrawRect mClip{0, 0, 0, 0};
  cIJQDrawSurface* mpSource = nullptr;
  bool mbScaled = false;
  bool mbModulate = false;
  bool mbBlend = false;
  bool mbBlendMode2 = false;
  bool mbBlendMode3 = false;
  bool mbPremultiplied = false;
  bool mbAntialias = false;
  bool mbDrawing = false;
  uint32 mColors[4] = {0, 0, 0, 0};

 private:
  void DropSource();
  void StateStep();
  void DrawTriangles(const float32* points, sint32 n);
  void DrawRects(const float32* points, sint32 n);
  // Draws the batched triangles from every tile texture that covers `area`,
  // each limited to where its tile lands (cut to `area` first when
  // `cutToArea`: one repetition of a tile rectangle) and to `clip`.
  void DrawTileBatch(float32 ox, float32 oy, const cJQDrawRect& area, const cJQDrawRect& clip, bool cutToArea);
  void SelectTile(sint32 texture);
  void AppendQuad(float32 x0, float32 y0, float32 x1, float32 y1, float32 u0, float32 v0, float32 u1, float32 v1);
  // The tile rectangle cut to the source; false when nothing is left.
  bool TileRect(cJQDrawRect* out) const;

  sint32 mnRefCount = 0;
  const void* mpLastSource = nullptr;
  float32 mfOriginX = 0, mfOriginY = 0;
  float32 mfScaleX = 1, mfScaleY = 1;
  float32 mfInvScaleX = 1, mfInvScaleY = 1;
  bool mbStatesDirty = false;
  bool mbViewportDirty = false;
  bool mbQuadBatch = false;
  float32 mfSourceWidth = 0, mfSourceHeight = 0;
  cJQDrawRect mSourceDest{0, 0, 0, 0};
  cJQDrawRect mTile{0, 0, 0, 0};
  sint32 mnCurrentTile = -1;
  bool mbTiled = false;
  bool mbViewportLimit = true;
  uint32 mGradientDx[4] = {0, 0, 0, 0};
  uint32 mGradientDy[4] = {0, 0, 0, 0};
  uint32 mGradientBase[4] = {0, 0, 0, 0};
  bool mbGradient = false;
  std::vector<cJQDrawVertex> mBatch;
  std::vector<cJQTextureTile> mTiles;
  std::vector<cJQTextureTileRect> mTileRects;
  std::vector<cJQFloatRect> mRectScratch;
};
