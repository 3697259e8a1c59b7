#pragma once
// A draw target: a drawing surface wrapped together with the paint context
// that paints on it. To its users it is itself a drawing surface whose
// drawing operations run through the paint context; colour-key operations
// and unknown interfaces go to the wrapped surface. Windows, controls and the
// text renderer bracket their drawing with its BeginDraw and EndDraw.
#include "draw2d/JQPaintContextIf.h"

class cJQDrawTarget final : public cIJQDrawSurface, public cIJQSurfaceColorKey, public cIJQDrawTarget {
 public:
  cJQDrawTarget() = default;
  cJQDrawTarget(const cJQDrawTarget&) = delete;
  cJQDrawTarget& operator=(const cJQDrawTarget&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return static_cast<uint32>(++mnRefCount); }
  uint32 Release() override;

  // cIJQDrawTarget
  cIJQDrawSurface* GetSurface() override { return this; }
  cIJQPaintContext* GetPaintContext() override;
  cIJQPaintContext* BeginDraw() override;
  void EndDraw() override { Unlock(kLockConvert); }
  bool Attach(cIJQPaintContext* paintContext, cIJQDrawSurface* surface) override;
  void RefreshTarget() override;
  void SetColorFromKey(cIJQDrawSurface* surface) override;

  // cIJQSurfaceColorKey
  bool SetColorKeyRGBA(uint8 r, uint8 g, uint8 b, uint8 a) override;
  bool GetColorKeyRGBA(uint8* r, uint8* g, uint8* b, uint8* a) override;

  // cIJQDrawSurface
  bool Create(sint32, sint32, sint32, uint32) override { return false; }
  bool Destroy() override { return true; }
  bool DestroySecond() override { return false; }
  bool Lock(uint32 flags) override;
  bool Unlock(uint32 flags) override;
  bool IsLocked() override { return mnLockCount != 0; }
  sint32 GetWidth() override { return mRect.right - mRect.left; }
  sint32 GetHeight() override { return mRect.bottom - mRect.top; }
  bool GetRect(cJQDrawRect* out) override {
    *out = mRect;
    return true;
  }
  const cJQDrawRect* GetRectRef() override { return &mRect; }
  uint32 GetPixelDataSize() override { return 0; }
  uint32 GetPixelFormat(cJQPixelFormat* out) override;
  cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) override {
    GetPixelFormat(out);
    return out;
  }
  uint32 GetBitsPerPixel() override { return uint32(mBuffer.bytesPerPixel) * 8; }
  uint32 GetBytesPerPixel() override { return uint32(mBuffer.bytesPerPixel); }
  bool Fill(uint32 pixel, const cJQDrawRect* rect) override;
  bool FillRectCoords(uint32 pixel, sint32 left, sint32 top, sint32 right, sint32 bottom,
                      const cJQDrawRect* clip) override {
    return FillRect(pixel, {left, top, right, bottom}, clip);
  }
  bool FillRect(uint32 pixel, const cJQDrawRect& rect, const cJQDrawRect* clip) override;
  uint32 GetPixel(sint32 x, sint32 y) override;
  void SetPixel(sint32 x, sint32 y, uint32 value) override;
  void SetColorKeyPixel(uint32 pixel) override;
  bool HasColorKey() override { return mbKeyFlag; }
  bool IsColorKeyAt(sint32 x, sint32 y) override;
  bool GetColorKeyPixel(uint32* out) override { return mpSurface && mpSurface->GetColorKeyPixel(out); }
  void ClearColorKey() override;
  bool DrawLine(sint32 x0, sint32 y0, sint32 x1, sint32 y1, uint32 pixel, sint32 thickness) override;
  bool Blit(cIJQDrawSurface* source, const cJQDrawRect& sourceRect, const cJQDrawRect& destination,
            const cJQDrawRect* clip) override;
  uint32 ColorToPixel(uint8 r, uint8 g, uint8 b) override;
  bool PixelToRGB(uint32 pixel, uint8* r, uint8* g, uint8* b) override;
  uint32 ColorToPixelA(uint8, uint8, uint8, uint8) override { return 0; }
  bool PixelToRGBA(uint32, uint8*, uint8*, uint8*, uint8*) override { return false; }
  uint8* GetBits() override { return mBuffer.bits; }
  sint32 GetPitch() override { return mBuffer.pitch; }
  uint32 GetChangeCount() override { return mpSurface ? mpSurface->GetChangeCount() : 0; }
  cIJQSurfaceOwner* GetOwner() override { return mpSurface ? mpSurface->GetOwner() : nullptr; }
  bool SetOwner(cIJQSurfaceOwner* owner) override { return mpSurface && mpSurface->SetOwner(owner); }
  bool HasPixels() override { return true; }
  // Past the operations a draw target offers: nothing.
  bool ClipRects(cIJQDrawSurface*, cJQDrawRect*, cJQDrawRect*, const cJQDrawRect*) override { return false; }
  bool AllocatePixelsChecked() override { return false; }
  bool AllocatePixels() override { return false; }
  bool FreePixels() override { return false; }
  void ResolveFormat() override {}
  bool CopyFrom(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&) override { return false; }

  // The pixel of the wrapped surface's format as opaque ARGB.
  uint32 PixelToARGB(uint32 pixel) const;

 private:
  ~cJQDrawTarget() override;

  sint32 mnRefCount = 0;
  cIJQPaintContext* mpPaint = nullptr;
  cIJQDrawSurface* mpSurface = nullptr;
  cIJQSurfaceColorKey* mpSurfaceKey = nullptr;
  cJQDrawRect mRect{0, 0, 0, 0};
  sint32 mnLockCount = 0;
  sint32 mnFormat = 1;
  cJQPixelBuffer mBuffer{nullptr, 0, 0, 0, 1, 0};
  uint32 mnColorKey = 0xFFFFFFFF;  // r, g, b, a from the lowest byte
  bool mbKeyFlag = false;
  bool mbSuspendOnUnlock = false;
};

// Class factory of kCLSIDJQDrawTarget (a new object, count 0).
cIJQUnknown* JQNewDrawTarget();
