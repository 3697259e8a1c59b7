#pragma once
// Texture recipe image data: a texture image resource ("_txtr", short tag
// "6ty") that holds no finished pixels but the size and pixel format of the
// texture to be made and a list of source layers, each with its own size and
// raw bytes. Game packages carry such recipes; the program registers the
// class, reads and writes it and offers an interface to fill it. Nothing here
// composes the layers into a texture.
//
// The texture image class of the scene graph (cImageData) is closed to
// derivation, so the recipe is a scene-graph resource of its own that answers
// the same texture-image queries under the same names (GetWidth, GetHeight,
// GetFormat, ...). It does not answer the texture image's interface id
// kIIDImageData: everything that asks for that id expects a cImageData.
#include <vector>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGImageData.h"

constexpr uint32 kClsidTextureRecipeImageData = 0x6AEDE879;
constexpr uint32 kIIDTextureRecipe = 0x6AEDE884;

class cKVTextureRecipeImageData;

// The fill interface of a recipe.
class cIKVTextureRecipe : public cIJQUnknown {
 public:
  // The recipe's texture-image face (the recipe itself; no reference added).
  virtual cKVTextureRecipeImageData* GetImageData() = 0;
  // The target becomes that size and format with one level and an empty
  // byte buffer. Refused (false, nothing changed) for a negative side, a side
  // above kImageMaxSide or a format code above 9.
  virtual bool SetFormat(sint32 width, sint32 height, uint8 format) = 0;
  // Appends a layer of that size and format with a copy of the bytes.
  // Refused (false, nothing appended) when the format is not a known pixel
  // format, a side is outside 1 to kImageMaxSide, or `count` bytes cannot
  // hold a level of that size and format.
  virtual bool AddLayer(sint32 width, sint32 height, uint8 format, const void* bytes, uint32 count) = 0;

 protected:
  ~cIKVTextureRecipe() = default;
};

class cKVTextureRecipeImageData final : public cSGResource, public cIKVTextureRecipe {
 public:
  // A source layer: its level record (size, pitch and bytes) and the pixel
  // format it was given.
  struct sLayer {
    cJQRefPtr<cLevelInfo> mLevel;
    uint32 mnFormat = 0;
  };

  cKVTextureRecipeImageData();

  // kClsidTextureRecipeImageData gives the object, kIIDTextureRecipe the
  // recipe interface; everything else goes to the resource base.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cSGResource::AddRef(); }
  uint32 Release() override { return cSGResource::Release(); }

  cSGClassDescriptor GetClassDescriptor() const override {
    return {"cKVTextureRecipeImageData", kClsidTextureRecipeImageData, 1};
  }
  // The stream form: the texture image's class header (read and not looked
  // at), the resource block, the target's width, height and format, the
  // layer count and per layer its width, height, byte count and bytes. A
  // record whose counts do not fit the bytes left, whose sizes or format are
  // out of range, or whose layer cannot hold its size is refused whole: the
  // recipe keeps what it held before. Write refuses (writing nothing) a
  // recipe with a layer in another format than the target's, as the stream
  // can only give it the target's.
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;
  const char* GetNameSuffix() const override { return "_txtr"; }
  const char* GetTypeCode() const override { return "6ty"; }

  // ---- the recipe interface
  cKVTextureRecipeImageData* GetImageData() override { return this; }
  bool SetFormat(sint32 width, sint32 height, uint8 format) override;
  bool AddLayer(sint32 width, sint32 height, uint8 format, const void* bytes, uint32 count) override;

  // ---- the texture-image queries: the target's size and format whatever
  // level is asked, one image of one level, the target's (empty) bytes;
  // pixel writes do nothing and pixel reads give zero in every channel.
  uint32 GetWidth(uint32) const { return mTarget->mnWidth; }
  uint32 GetHeight(uint32) const { return mTarget->mnHeight; }
  uint32 GetFormat() const { return mnFormat; }
  uint32 GetElementCount() const { return 1; }
  uint32 GetLevelCount() const { return 1; }
  uint8* GetLevelData(uint32) { return mTarget->mBytes.data(); }
  uint32 GetTotalByteCount() const { return uint32(mTarget->mBytes.size()); }
  void SetPixelRGB(uint32, uint32, const float32[3], uint32) {}
  void SetPixelARGB(uint32, uint32, const float32[4], uint32) {}
  void SetPixelAlpha(uint32, uint32, float32, uint32) {}
  void FillRGB(const float32[3], sint32) {}
  void FillARGB(const float32[4], sint32) {}
  void GetPixelRGB(uint32, uint32, uint32, float32 rgb[3]) const { rgb[0] = rgb[1] = rgb[2] = 0.0f; }
  void GetPixelARGB(uint32, uint32, uint32, float32 argb[4]) const { argb[0] = argb[1] = argb[2] = argb[3] = 0.0f; }
  float32 GetPixelAlpha(uint32, uint32, uint32) const { return 0.0f; }

  // ---- what the recipe holds
  const cLevelInfo& GetTarget() const { return *mTarget; }
  const std::vector<sLayer>& GetLayers() const { return mLayers; }

 private:
  ~cKVTextureRecipeImageData() override;

  cJQRefPtr<cLevelInfo> mTarget;  // width, height, one level, no bytes
  uint32 mnFormat = 0;            // the target's (and the image's) format code
  std::vector<sLayer> mLayers;
};

// A new empty recipe with one reference (the class factory's creator).
cKVTextureRecipeImageData* KVNewTextureRecipe();
// The class factory: a new empty recipe (count 0) as its resource base.
cIJQUnknown* KVNewTextureRecipeImageData();
