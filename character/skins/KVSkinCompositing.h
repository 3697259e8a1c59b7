#pragma once
// Skin compositing: a character's skin material made of layers (a base skin
// material followed by overlay materials) merged into one "QelSkin" material
// whose diffuse, specular-mask and bump textures are composites of the
// layers' textures. The composites are procedural textures of the scene
// graph; their pixels come from the compositing strategies below whenever the
// device texture is (re)made: the strategy loads the layer texture images,
// blends them on the CPU and copies the result into level 0.
#include <string>
#include <vector>

#include "character/skins/KVSkinBlockImage.h"
#include "framework/core/JQUnknown.h"
#include "graphics/resources/JQGraphic4Resource.h"
#include "scenegraph/core/SGTexture.h"

class cImageData;
class cJQGraphic4OffscreenSurface;

// Trace source and log groups of every compositing report.
constexpr const char* kKVSkinCompositionSource = "KVSkinCompositionSupport";
constexpr const char* kKVSkinCompositionGroup = "Skin Composition";
constexpr const char* kKVSkinBumpBlendGroup = "BlendTextures(): BumpStrategy";

// Texture lookup by texture-image name (without "_txtr"): its own group
// first, then once more in the default group.
bool LoadSkinTexture(const char* name, cJQRefPtr<cImageData>& out);
bool SkinTextureExists(const char* name);

// Mip-level operations over a texture image's current element.
sint32 FindLevelOfSize(cImageData* image, uint32 width, uint32 height);
sint32 FindClosestLevel(cImageData* image, uint32 width, uint32 height);
// The level of exactly that size: the image itself when it has one (answer
// its index), else a new image resampled from the closest power-of-two level
// (answer 0); -1 when there is neither.
sint32 GetLevelOfSize(cImageData* image, uint32 width, uint32 height, cJQRefPtr<cImageData>& out);

// An offscreen surface of the active device in system-reachable memory,
// holding a converted copy of an image level, locked whole.
struct sKVLockedSurface {
  cJQGraphic4OffscreenSurface* surface = nullptr;
  cJQGraphic4SurfaceLock lock;
  sKVLockedSurface() = default;
  sKVLockedSurface(const sKVLockedSurface&) = delete;
  sKVLockedSurface& operator=(const sKVLockedSurface&) = delete;
  ~sKVLockedSurface() { Free(); }
  // Unlocks and releases the surface.
  void Free();
  // Creates the surface (no copy) and locks it; false when it cannot.
  bool Create(uint32 width, uint32 height, cIJQGraphic4PixelFormat* format);
};
// The image's level copied with conversion into a new locked surface of the
// given size and format; false when the surface cannot be made or filled.
bool MakeLockedSurface(cImageData* image, uint32 level, uint32 width, uint32 height, cIJQGraphic4PixelFormat* format,
                       sKVLockedSurface& out);

class cKVSkinCompositionStrategy : public cISGTextureProvider {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // The procedural texture's three steps.
  void Describe(uint32* width, uint32* height, uint32* levels, float32* value) override {
    GetTextureDesc(width, height, levels, value);
  }
  void Paint(cIJQGraphic4Surface* surface) override { Composite(surface, 0, 1); }
  void Painted() override { ReleaseTextures(); }

  // Loads the layer images and answers their common size, level count 0 (the
  // procedural texture makes all levels) and the texture value. Always true.
  bool GetTextureDesc(uint32* width, uint32* height, uint32* levels, float32* value);
  // Fills level 0. A composite that stops leaves it cleared to zero.
  void Composite(cIJQGraphic4Surface* destination, uint32 face, uint32 flag);
  void ReleaseTextures();

  // Name lists, one entry per accepted layer.
  void AddLayer(const std::string& own, const std::string& mask) {
    mOwnNames.push_back(own);
    mMaskNames.push_back(mask);
  }
  const std::vector<std::string>& GetOwnNames() const { return mOwnNames; }
  const std::vector<std::string>& GetMaskNames() const { return mMaskNames; }
  uint32 GetWidth() const { return mnWidth; }
  uint32 GetHeight() const { return mnHeight; }
  float32 GetTextureValue() const { return mfValue; }
  size_t GetLoadedCount() const { return mOwnImages.size() + mMaskImages.size(); }
  virtual ~cKVSkinCompositionStrategy() = default;

  // The steps Composite runs, one implementation per strategy.
  virtual bool CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) = 0;
  virtual bool InitTexture(uint32 width, uint32 height, cImageData* image) = 0;
  virtual bool BlendTextures(cImageData* own, cImageData* mask) = 0;
  virtual void FinishTexture(cIJQGraphic4Surface* destination) = 0;
  // Drops the working image after a stop.
  virtual void DropWorkingImage() = 0;

 protected:
  cKVSkinCompositionStrategy() = default;
  void LoadTextures();

  uint32 mnRefCount = 0;
  std::vector<std::string> mOwnNames, mMaskNames;
  std::vector<cJQRefPtr<cImageData>> mOwnImages, mMaskImages;
  uint32 mnWidth = 256, mnHeight = 256;
  float32 mfValue = 0.0001f;
};

class cKVSkinDiffuseStrategy final : public cKVSkinCompositionStrategy {
 public:
  const cKVSkinBlockImage& GetBlockImage() const { return mBlocks; }

 public:
  bool CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) override;
  bool InitTexture(uint32 width, uint32 height, cImageData* image) override;
  bool BlendTextures(cImageData* own, cImageData* mask) override;
  void FinishTexture(cIJQGraphic4Surface* destination) override;
  void DropWorkingImage() override { mBlocks.FreeBuffers(); }

 private:
  cKVSkinBlockImage mBlocks;
  // The size of the base level the block image was filled from.
  uint32 mnLevelWidth = 0, mnLevelHeight = 0;
};

class cKVSkinSpecMaskStrategy final : public cKVSkinCompositionStrategy {
 public:
  bool CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) override;
  bool InitTexture(uint32 width, uint32 height, cImageData* image) override;
  bool BlendTextures(cImageData*, cImageData*) override { return false; }
  void FinishTexture(cIJQGraphic4Surface* destination) override;
  void DropWorkingImage() override { mWorking.Clear(); }

 private:
  cJQRefPtr<cImageData> mWorking;
};

class cKVSkinBumpStrategy final : public cKVSkinCompositionStrategy {
 public:
  // The working image (32-bit, the normals in the first three bytes of each
  // pixel) between InitTexture and FinishTexture.
  cImageData* GetWorkingImage() const { return mWorking.get(); }

  bool CreateDefaultImageData(cImageData* image, uint32 width, uint32 height) override;
  bool InitTexture(uint32 width, uint32 height, cImageData* image) override;
  bool BlendTextures(cImageData* own, cImageData* mask) override;
  void FinishTexture(cIJQGraphic4Surface* destination) override;
  void DropWorkingImage() override { mWorking.Clear(); }

 private:
  cJQRefPtr<cImageData> mWorking;
};

// Merges the layer materials (first the base layer) into one "QelSkin"
// material; answers its material handle number (or the only layer's), -1
// when there is nothing to composite. `nameOut` receives the material's name.
sint32 CompositeSkinMaterial(const std::vector<std::string>& layers, std::string& nameOut, bool rebuild);
// Gives a stored "QelSkin" material its composite textures again.
bool RestoreCompositeSkinTextures(const char* materialName, const char* fallbackBaseTexture);
