#pragma once
// The drawing-surface operations the image converter and the image resources
// use. The 2D drawing module's surfaces implement this interface (they come
// later in the build order); cJQImageMemorySurface is a plain in-memory
// implementation, and JQImageSetSurfaceMaker lets the program hand out its
// own surfaces wherever the image code makes a new one.
//
// Pixel-format codes: 2 = 8-bit palette indices, 3 and 5 = 16-bit 5-6-5,
// 4 = 16-bit 1-5-5-5 without alpha, 6 = 16-bit 1-5-5-5 with alpha,
// 7 = 16-bit 4-4-4-4, 8 = 32-bit without alpha, 9 = 32-bit with alpha.
#include "framework/core/JQTypes.h"

constexpr uint32 kIIDJQDrawSurface = 0x20732180;
constexpr uint32 kClsidJQDrawSurface = 0xC470D325;

// Lock flags the image code passes.
constexpr uint32 kJQSurfaceLockRead = 0x8040;
constexpr uint32 kJQSurfaceLockWrite = 0x8080;
constexpr uint32 kJQSurfaceLockCopy = 0x8010;

struct JQImageRect {
  sint32 left, top, right, bottom;
};

// Bits per pixel of a pixel-format code: 2 gives 8, 3-7 give 16, 8 and 9 give
// 32, any other code 0.
sint32 JQPixelFormatBits(sint32 code);

class cIJQImageSurface {
 public:
  virtual uint32 AddRef() = 0;
  virtual uint32 Release() = 0;
  virtual bool Create(sint32 width, sint32 height, sint32 formatCode, sint32 bitsPerPixel) = 0;
  virtual void Destroy() = 0;
  virtual bool Lock(uint32 flags) = 0;
  virtual void Unlock(uint32 flags) = 0;
  virtual sint32 GetWidth() = 0;
  virtual sint32 GetHeight() = 0;
  virtual JQImageRect GetRect() = 0;
  virtual void GetPixelFormat(sint32& code, sint32& bits) = 0;
  virtual sint32 GetBitsPerPixel() = 0;
  virtual sint32 GetBytesPerPixel() = 0;
  // Colour as 0xAARRGGBB.
  virtual void SetPixel(sint32 x, sint32 y, uint32 colour) = 0;
  virtual void SetColourKey(uint32 nativePixel) = 0;
  // Copies a whole surface into this one (same size and format).
  virtual bool Blit(cIJQImageSurface* source) = 0;
  virtual uint32 MakeColour(uint8 red, uint8 green, uint8 blue) = 0;
  virtual void GetColour(uint32 nativePixel, uint8& red, uint8& green, uint8& blue) = 0;
  // Pixel memory, valid while locked.
  virtual uint8* GetBits() = 0;
  virtual sint32 GetPitch() = 0;
  virtual bool HasImage() = 0;

 protected:
  virtual ~cIJQImageSurface() = default;
};

// A surface in plain memory. Rows are padded to a multiple of 8 bytes, so the
// pitch may exceed width x bytes per pixel. Code 1 ("no particular format")
// makes a 32-bit surface of code 9.
class cJQImageMemorySurface : public cIJQImageSurface {
 public:
  cJQImageMemorySurface() = default;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool Create(sint32 width, sint32 height, sint32 formatCode, sint32 bitsPerPixel) override;
  void Destroy() override;
  bool Lock(uint32) override;
  void Unlock(uint32) override;
  sint32 GetWidth() override { return mnWidth; }
  sint32 GetHeight() override { return mnHeight; }
  JQImageRect GetRect() override { return {0, 0, mnWidth, mnHeight}; }
  void GetPixelFormat(sint32& code, sint32& bits) override {
    code = mnCode;
    bits = mnBits;
  }
  sint32 GetBitsPerPixel() override { return mnBits; }
  sint32 GetBytesPerPixel() override { return mnBits / 8; }
  void SetPixel(sint32 x, sint32 y, uint32 colour) override;
  void SetColourKey(uint32 nativePixel) override {
    mnColourKey = nativePixel;
    mbHasColourKey = true;
  }
  bool Blit(cIJQImageSurface* source) override;
  uint32 MakeColour(uint8 red, uint8 green, uint8 blue) override;
  void GetColour(uint32 nativePixel, uint8& red, uint8& green, uint8& blue) override;
  uint8* GetBits() override { return mnLockCount ? mPixels : nullptr; }
  sint32 GetPitch() override { return mnPitch; }
  bool HasImage() override { return mPixels != nullptr; }

  // Test helpers.
  sint32 LockCount() const { return mnLockCount; }
  bool HasColourKey() const { return mbHasColourKey; }
  uint32 ColourKey() const { return mnColourKey; }
  // The native pixel at (x, y), read without locking.
  uint32 PixelAt(sint32 x, sint32 y) const;
  // Makes Lock fail (tests of failure paths).
  void SetLockFails(bool fails) { mbLockFails = fails; }

 protected:
  ~cJQImageMemorySurface() override { Destroy(); }

 private:
  uint32 ArgbToNative(uint32 colour) const;
  uint8* mPixels = nullptr;
  sint32 mnWidth = 0, mnHeight = 0, mnCode = 0, mnBits = 0, mnPitch = 0;
  sint32 mnLockCount = 0;
  uint32 mnRefCount = 0;
  uint32 mnColourKey = 0;
  bool mbHasColourKey = false;
  bool mbLockFails = false;
};

// Makes a new empty surface with one reference, or null. The default maker
// gives cJQImageMemorySurface objects.
using tJQImageSurfaceMaker = cIJQImageSurface* (*)();
void JQImageSetSurfaceMaker(tJQImageSurfaceMaker maker);
cIJQImageSurface* JQImageMakeSurface();
