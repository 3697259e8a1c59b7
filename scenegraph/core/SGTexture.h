#pragma once
// Scene-graph textures: the objects the scene graph draws with instead of
// texture images. Each wraps device textures of the graphics layer and knows
// how to make them again whenever the device is ready (after a reset, say):
//   - cSGTexture: a 2D or cube texture made from a texture image. After the
//     upload it lets go of the image and keeps only its resource key, so that
//     the image can be fetched again when the device texture must be rebuilt.
//   - cSGRenderTargetTexture: up to four render-target textures of one size
//     and format, with an optional depth-stencil surface, sized absolutely or
//     relative to the screen.
//   - cSGProceduralTexture: a 2D or cube texture whose pixels a provider
//     object paints whenever the texture is created.
// All three answer cSGTextureBase. PaintMissingTexture paints the placeholder
// of a texture whose pixels failed to load, in any level format.
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGCore.h"

class cImageData;
class cRenderStateValue;
class cJQGraphic4DepthStencilSurface;

constexpr uint32 kIIDSGTextureBase = 0x4A95F211;
constexpr uint32 kClsidSGTexture = 0x2A956DAD;
constexpr uint32 kClsidSGCubeTexture = 0x4A956DD2;
constexpr uint32 kIIDSGTexture = 0x2A956DA8;
constexpr uint32 kClsidSGRenderTargetTexture = 0x2B96CC2B;
constexpr uint32 kIIDSGRenderTargetTexture = 0x0B96CC22;
constexpr uint32 kClsidSGProceduralTexture = 0x6B81DFE9;
constexpr uint32 kIIDSGProceduralTexture = 0x4B81DFE2;

// GetKind answers.
enum eSGTextureKind : uint32 {
  kSGTextureKind2D = 4,
  kSGTextureKindCube = 6,
  kSGTextureKindRenderTargets = 7,
  kSGTextureKindUnset = 14,  // a procedural texture not yet set up
};

// Render-target set flags.
enum eSGRenderTargetFlags : uint32 {
  kSGRenderTargetDepth = 0x1,        // with a depth-stencil surface
  kSGRenderTargetKeepAspect = 0x2,   // keep the aspect correction after fitting
  kSGRenderTargetRelative = 0x80000000u,  // sized relative to the screen
};
constexpr uint32 kSGMaxRenderTargets = 4;

// What the three texture classes share. Counted; the last Release deletes.
class cSGTextureBase : public cIJQUnknown {
 public:
  // 1 and kIIDSGTextureBase here; the classes add their own interface.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Makes the device resources when the device is ready (nothing otherwise;
  // IsCreated tells). The texture manager calls it Restore.
  virtual void CreateDeviceResources() = 0;
  // Frees the device resources; the object stays and can make them again.
  virtual void ReleaseDeviceResources() = 0;
  virtual uint32 GetKind() = 0;
  virtual bool IsCreated() = 0;

  // The device texture a sampler reads: the 2D or cube texture, or the first
  // render target of a set; null when there is none.
  virtual cIJQGraphic4Texture* GetSamplingTexture() = 0;
  // Level 0 of the sampling texture, 0 when it is not created.
  uint32 GetWidth();
  uint32 GetHeight();

  virtual ~cSGTextureBase() = default;

 protected:
  cSGTextureBase() = default;
  cSGTextureBase(const cSGTextureBase&) = delete;
  cSGTextureBase& operator=(const cSGTextureBase&) = delete;
  // The answer for `iid` (this object as the base or as its own interface).
  bool Answer(uint32 iid, uint32 ownIID, void** out);

  uint32 mnRefCount = 0;
};

// The device texture description ChooseTextureDescription settles on.
struct sSGTextureDescription {
  uint32 width = 0, height = 0, levels = 0;
  cIJQGraphic4PixelFormat* format = nullptr;
};

// Picks the format and size of a device texture of `kind` (4 or 6) for a
// texture of that size and format: the texture manager's format options
// decide whether the format may stay, the fallback chain asks the device's
// formats for something close, and the size is fitted to the device. False
// without a ready device or when no format fits.
bool ChooseTextureDescription(uint32 width, uint32 height, uint32 levels, cIJQGraphic4PixelFormat* format,
                              bool normalMap, uint32 kind, sSGTextureDescription* out);
// Creates the Direct3D texture of a device texture object of `kind` (4: a
// cJQGraphic4Texture, 6: a cJQGraphic4CubeTexture) in the managed pool; other
// kinds do nothing. False when nothing was created (refusals included: no
// Direct3D exception leaves it).
bool CreateDeviceTexture(cIJQGraphic4Texture* texture, const sSGTextureDescription& description, float32 lodScale,
                         uint32 kind);

// The placeholder of a texture whose pixels failed to load, painted into a
// locked level of any format: white, a red cross of both diagonals from the
// top corners, and the text written across it in the "Lucida Console" font
// the font module provides (no text without one). Pixels are written in the
// level's own size; a block-compressed level gets blocks that decode to
// opaque white and neither lines nor text.
void PaintMissingTexture(const cJQGraphic4SurfaceLock& level, cIJQGraphic4PixelFormat* format, const char* text);
// The same on a whole lockable surface (locked and unlocked here); false
// when it cannot be locked.
bool PaintMissingTexture(cIJQGraphic4Surface* surface, const char* text);

// ---------------------------------------------------------------- image textures

class cSGTexture final : public cSGTextureBase {
 public:
  // kind 4 (2D) or 6 (cube). The device texture object is made when a
  // graphics device is active.
  explicit cSGTexture(uint32 kind = kSGTextureKind2D);

  bool QueryInterface(uint32 iid, void** out) override;
  void CreateDeviceResources() override;
  void ReleaseDeviceResources() override;
  uint32 GetKind() override { return mnKind; }
  bool IsCreated() override;
  cIJQGraphic4Texture* GetSamplingTexture() override { return mpDevice; }

  bool IsTexture() const { return true; }
  // The 2D or cube device texture object (null when none was made).
  cIJQGraphic4Texture* GetDeviceTexture() { return mpDevice; }
  // Holds the image (the level limit is the level count asked of the device
  // texture, 0 for all) and makes the device texture again when it can.
  void SetImage(cImageData* image, uint32 levelLimit);
  // Holds the image and uploads it at once when the device texture exists.
  void SetImageData(cImageData* image);
  // The held image, or the image fetched again by its key (from the default
  // group when its own has none); null when there is none. No reference is
  // added for the caller.
  cImageData* GetImageData();
  // The key kept after the image was let go (type 0: none).
  const cJQResourceKey& GetImageKey() const { return mImageKey; }
  bool HoldsImage() const { return mpImage != nullptr; }
  uint32 GetLevelLimit() const { return mnLevelLimit; }

 private:
  ~cSGTexture() override;
  void Upload(cImageData* image, bool normalMap);
  void LoadLevelsFromMemory(cImageData* image, cIJQGraphic4PixelFormat* format, uint32 element, uint32 face);

  uint32 mnKind;
  uint32 mnLevelLimit = 0;
  cImageData* mpImage = nullptr;
  cJQResourceKey mImageKey{};
  cIJQGraphic4Texture* mpDevice = nullptr;
};

// ---------------------------------------------------------------- render targets

// Where BindTargets hands the render-targets record: the draw context of the
// pass being drawn applies it (render-target records among the others).
class cISGStateApplier {
 public:
  virtual void ApplyState(cRenderStateValue& record) = 0;

 protected:
  ~cISGStateApplier() = default;
};

class cSGRenderTargetTexture final : public cSGTextureBase {
 public:
  // The target and depth objects are made when a graphics device is active.
  cSGRenderTargetTexture();

  bool QueryInterface(uint32 iid, void** out) override;
  void CreateDeviceResources() override;
  void ReleaseDeviceResources() override;
  uint32 GetKind() override { return kSGTextureKindRenderTargets; }
  // The count is not 0, every target is created and, with a depth surface
  // asked for, the depth surface too.
  bool IsCreated() override;
  cIJQGraphic4Texture* GetSamplingTexture() override { return GetTarget(0); }

  uint32 GetTargetCount() const { return mnTargetCount; }
  // Null at or past the count.
  cJQGraphic4Texture* GetTarget(uint32 index) const;
  // Colours are {alpha, red, green, blue}. A count above 4 is refused: the
  // set stays uncreated. Both release the present resources and create again.
  void SetupAbsolute(uint32 width, uint32 height, uint32 colorBits, uint32 alphaBits, uint32 stencilBits,
                     uint32 targetCount, const float32 clearColor[4], uint32 flags);
  void SetupRelative(float32 widthScale, float32 heightScale, uint32 colorBits, uint32 alphaBits,
                     uint32 stencilBits, uint32 targetCount, const float32 clearColor[4], uint32 flags);
  // Hands a render-targets record to `context`: every target (index -1) or
  // the one at `index` in slot 0, plus the depth surface when the set has
  // one. The caller checks the index.
  void BindTargets(cISGStateApplier* context, sint32 index);
  // Clears (only when the device is ready and the set created); a null
  // rectangle is the whole target.
  void ClearAll(const nJQD3D9::RECT* rect, const float32 color[4], float32 depth, uint32 stencil);
  void ClearColor(const nJQD3D9::RECT* rect, const float32 color[4]);
  void ClearDepthStencil(const nJQD3D9::RECT* rect, float32 depth, uint32 stencil);
  float32 GetAspectFactor() const { return mfAspect; }
  // Level 0 of the target when it is created, else null.
  cIJQGraphic4Surface* GetTargetSurface(uint32 index);
  // The depth surface when created, else null.
  cIJQGraphic4Surface* GetDepthSurface();

  // What was asked (for tools and tests).
  uint32 GetFlags() const { return mnFlags; }
  uint32 GetDepthBits() const { return mnDepthBits; }

 private:
  ~cSGRenderTargetTexture() override;
  void Setup(uint32 width, uint32 height, float32 widthScale, float32 heightScale, uint32 colorBits,
             uint32 alphaBits, uint32 stencilBits, uint32 targetCount, const float32 clearColor[4], uint32 flags);
  void Clear(const nJQD3D9::RECT* rect, uint32 flags, const float32 color[4], float32 depth, uint32 stencil);

  uint32 mnWidth = 0, mnHeight = 0;
  uint32 mnColorBits = 0, mnAlphaBits = 0, mnDepthBits = 0, mnStencilBits = 0;
  float32 mfWidthScale = 0, mfHeightScale = 0;
  uint32 mnFlags = 0;
  uint32 mnTargetCount = 0;
  float32 mfAspect = 1.0f;
  float32 mClearColor[4] = {0, 0, 0, 0};
  cJQGraphic4Texture* mTargets[kSGMaxRenderTargets] = {};
  cJQGraphic4DepthStencilSurface* mpDepth = nullptr;
};

// ---------------------------------------------------------------- procedural textures

// The client of a procedural texture: asked for its description before the
// device texture is made, to paint every level-0 surface (each face of a
// cube), and told when an attempt is over.
class cISGTextureProvider : public cIJQUnknown {
 public:
  // May change the wanted size, level count and LOD scale.
  virtual void Describe(uint32* width, uint32* height, uint32* levels, float32* lodScale) = 0;
  virtual void Paint(cIJQGraphic4Surface* surface) = 0;
  // After every creation attempt, successful or not.
  virtual void Painted() = 0;

 protected:
  ~cISGTextureProvider() = default;
};

// A counted provider that leaves the description as it is and paints every
// byte of the surface 0xFF (white, opaque); fillers derive from it.
class cSGTextureProvider : public cISGTextureProvider {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  void Describe(uint32*, uint32*, uint32*, float32*) override {}
  void Paint(cIJQGraphic4Surface* surface) override;
  void Painted() override {}
  virtual ~cSGTextureProvider() = default;

 protected:
  uint32 mnRefCount = 0;
};

class cSGProceduralTexture final : public cSGTextureBase {
 public:
  cSGProceduralTexture() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  void CreateDeviceResources() override;
  void ReleaseDeviceResources() override;
  uint32 GetKind() override { return mnKind; }
  bool IsCreated() override;
  cIJQGraphic4Texture* GetSamplingTexture() override { return mpDevice; }

  bool IsTexture() const { return true; }
  cIJQGraphic4Texture* GetDeviceTexture() { return mpDevice; }
  // Each holds the provider and replaces the device texture object by a new
  // one of the kind; the device texture is made by CreateDeviceResources.
  void Setup2D(cISGTextureProvider* provider, uint32 width, uint32 height, uint32 levels,
               cIJQGraphic4PixelFormat* format, float32 lodScale);
  void Setup2DWithBits(cISGTextureProvider* provider, uint32 width, uint32 height, uint32 levels, uint32 colorBits,
                       uint32 alphaBits, float32 lodScale);
  void SetupCube(cISGTextureProvider* provider, uint32 edge, uint32 levels, uint32 colorBits, uint32 alphaBits,
                 float32 lodScale);
  // Paints the created texture again.
  void Repaint();
  cISGTextureProvider* GetProvider() const { return mpProvider; }
  cIJQGraphic4PixelFormat* GetFormat() const { return mpFormat; }

 private:
  ~cSGProceduralTexture() override;
  void Paint();
  void HoldProvider(cISGTextureProvider* provider);

  cISGTextureProvider* mpProvider = nullptr;
  uint32 mnKind = kSGTextureKindUnset;
  uint32 mnWidth = 0, mnHeight = 0, mnLevels = 0;
  float32 mfLODScale = 1.0f;
  cIJQGraphic4PixelFormat* mpFormat = nullptr;
  cIJQGraphic4Texture* mpDevice = nullptr;
};

// Factories the scene-graph director registers.
cIJQUnknown* SGNewTexture();
cIJQUnknown* SGNewCubeTexture();
cIJQUnknown* SGNewRenderTargetTexture();
cIJQUnknown* SGNewProceduralTexture();
