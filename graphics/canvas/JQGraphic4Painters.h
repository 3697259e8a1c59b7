#pragma once
// Painters: small objects the 2D drawing context hands every filled shape and thick line to.
// They turn a shape's outline points into coloured or textured triangles through the
// context's geometry reservation. The solid painter fills in one colour and draws a
// one-pixel border inside the outline; the gradient painter colours each corner from a
// table; the texture painter maps a copy of an image across the shape.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "graphics/JQGraphic4Interfaces.h"

class cJQGraphic4Draw2D;
class cJQGraphic4StateBlockDX;
class cJQGraphic4Texture;
class cIJQGraphic4PixelFormat;

constexpr uint32 kIIDJQGraphic4Painter = 0xDC004962;
constexpr uint32 kClassJQGraphic4GradientPainter = 0xDC012582;
constexpr uint32 kClassJQGraphic4SolidPainter = 0x9C1D3C77;
constexpr uint32 kClassJQGraphic4TexturePainter = 0x5C0AC4AF;
constexpr uint32 kIIDJQGraphic4SolidPainter = 0xFC1D3C6B;
constexpr uint32 kIIDJQGraphic4GradientPainter = 0x9C012573;
constexpr uint32 kIIDJQGraphic4TexturePainter = 0x3C0AC4A4;

// Shape kinds handed to Paint.
constexpr uint32 kPaintFilledShape = 0;
constexpr uint32 kPaintThickLine = 1;

class cIJQGraphic4Painter : public cIJQUnknown {
 public:
  // The state block the painter draws with (no reference handed out), or null to keep the
  // context's own block.
  virtual cJQGraphic4StateBlockDX* GetStateBlock(cJQGraphic4Draw2D* context, cIJQGraphic4DeviceDX* device) = 0;
  // Writes the triangles of one shape: `count` points as float pairs, one value per point.
  // False when the geometry could not be reserved (nothing is drawn then).
  virtual bool Paint(cJQGraphic4Draw2D* context, uint32 kind, uint32 count, const float* points,
                     const float* values) = 0;

 protected:
  ~cIJQGraphic4Painter() = default;
};

// What the three painters share: the count and the interface answers (1, the painter
// interface and the painter's own id; any other id fails without touching `out`).
class cJQGraphic4PainterBase : public cIJQGraphic4Painter {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  cJQGraphic4StateBlockDX* GetStateBlock(cJQGraphic4Draw2D*, cIJQGraphic4DeviceDX*) override { return nullptr; }

 protected:
  explicit cJQGraphic4PainterBase(uint32 ownIid) : mnOwnIid(ownIid) {}
  virtual ~cJQGraphic4PainterBase() = default;
  // Fills the shape as a triangle fan with one colour per vertex (`colours` null: all
  // `colour`) and texture coordinates from `uv` (null: 0).
  static bool FillFan(cJQGraphic4Draw2D* context, uint32 count, const float* points, const uint32* colours,
                      uint32 colour, const float* uv);

 private:
  uint32 mnRefCount = 0;
  uint32 mnOwnIid;
};

class cJQGraphic4SolidPainter final : public cJQGraphic4PainterBase {
 public:
  cJQGraphic4SolidPainter() : cJQGraphic4PainterBase(kIIDJQGraphic4SolidPainter) {}
  // Filled shapes in the fill colour with a border of one unit on the inner side of each edge
  // in the line colour; thick lines in the line colour without a border.
  bool Paint(cJQGraphic4Draw2D* context, uint32 kind, uint32 count, const float* points, const float* values) override;
  void SetLineColor(const uint32* colour) { mnLine = *colour; }
  void SetFillColor(const uint32* colour) { mnFill = *colour; }
  void GetLineColor(uint32* colour) const { *colour = mnLine; }
  void GetFillColor(uint32* colour) const { *colour = mnFill; }
  // The border quad of the edge a -> b: a, b, then both moved one unit to the (-dy, dx) side
  // of the edge's direction; an edge of no length gives four points on a.
  static void BorderQuad(const float a[2], const float b[2], float out[4][2]);

 private:
  uint32 mnLine = 0xFF000000u;
  uint32 mnFill = 0xFF000000u;
};

class cJQGraphic4GradientPainter final : public cJQGraphic4PainterBase {
 public:
  cJQGraphic4GradientPainter() : cJQGraphic4PainterBase(kIIDJQGraphic4GradientPainter) {}
  // Each vertex takes the table colour of its value: value k + t blends colours k and k + 1
  // (both taken modulo the count) by t.
  bool Paint(cJQGraphic4Draw2D* context, uint32 kind, uint32 count, const float* points, const float* values) override;
  // Grows with opaque black or shrinks.
  void SetColorCount(uint32 n) { mColors.resize(n, 0xFF000000u); }
  // An index at or beyond the count is ignored.
  void SetColor(uint32 index, uint32 colour) {
    if (index < mColors.size()) mColors[index] = colour;
  }
  uint32 GetColorCount() const { return static_cast<uint32>(mColors.size()); }
  // Opaque black for an index at or beyond the count.
  uint32 GetColor(uint32 index) const { return index < mColors.size() ? mColors[index] : 0xFF000000u; }
  // The colour of a value (what Paint gives a vertex).
  uint32 ColorOf(float value) const;

 private:
  std::vector<uint32> mColors;
};

class cJQGraphic4TexturePainter final : public cJQGraphic4PainterBase {
 public:
  cJQGraphic4TexturePainter() : cJQGraphic4PainterBase(kIIDJQGraphic4TexturePainter) {}
  // The texture made from the image copy and a block that samples it; null without an image
  // or when the device cannot make the texture.
  cJQGraphic4StateBlockDX* GetStateBlock(cJQGraphic4Draw2D* context, cIJQGraphic4DeviceDX* device) override;
  // Vertex colour 0; texture coordinates from the matrix and offset.
  bool Paint(cJQGraphic4Draw2D* context, uint32 kind, uint32 count, const float* points, const float* values) override;
  // Keeps a copy of height x pitch bytes.
  void SetImage(const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width, uint32 height, uint32 pitch);
  void ClearImage();
  void SetRotation(float angle);
  void SetOffset(float x, float y);
  float GetRotation() const { return mfAngle; }
  void GetOffset(float* x, float* y) const {
    *x = mfOffsetX;
    *y = mfOffsetY;
  }
  // The texture-coordinate transform: m00, m01, m10, m11, u offset, v offset.
  void GetTransform(float out[6]) const;

 private:
  ~cJQGraphic4TexturePainter() override;
  bool TextureReady() const;

  std::vector<uint8> mPixels;
  cIJQGraphic4PixelFormat* mpFormat = nullptr;
  uint32 mnWidth = 0, mnHeight = 0, mnPitch = 0;
  float mfAngle = 0, mfOffsetX = 0, mfOffsetY = 0;
  cJQGraphic4Texture* mpTexture = nullptr;
  cJQGraphic4StateBlockDX* mpBlock = nullptr;
  float mM00 = 1.0f, mM01 = 0, mM10 = 0, mM11 = 1.0f, mU = 0, mV = 0;
};

// Factories of the graphics module director (objects with count 0).
cIJQUnknown* JQNewGraphic4SolidPainter();
cIJQUnknown* JQNewGraphic4GradientPainter();
cIJQUnknown* JQNewGraphic4TexturePainter();
