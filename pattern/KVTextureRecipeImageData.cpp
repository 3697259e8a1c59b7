#include "pattern/KVTextureRecipeImageData.h"

#include <cstring>
#include <utility>

namespace {

// A level record of the size (its pitch in the format) with no bytes; the
// size itself never allocates.
cLevelInfo* MakeLevel(uint32 width, uint32 height, uint32 format) {
  auto* level = new cLevelInfo();
  level->mnWidth = width;
  level->mnHeight = height;
  level->mnPitch = SGLevelPitch(format, width);
  return level;
}

bool TargetFits(uint64 width, uint64 height, uint64 format) {
  return width <= kImageMaxSide && height <= kImageMaxSide && format <= kImageFormatNormalMap;
}

// A layer must have a known format, a size inside the image limits, and at
// least the bytes a level of that size and format takes.
bool LayerFits(uint64 width, uint64 height, uint32 format, uint64 count) {
  if (format == kImageFormatNone || format > kImageFormatNormalMap) return false;
  if (width == 0 || height == 0 || width > kImageMaxSide || height > kImageMaxSide) return false;
  return count >= SGLevelByteSize(format, uint32(width), uint32(height));
}

}  // namespace

cKVTextureRecipeImageData* KVNewTextureRecipe() {
  auto* recipe = new cKVTextureRecipeImageData();
  recipe->AddRef();
  return recipe;
}

cKVTextureRecipeImageData::cKVTextureRecipeImageData() : mTarget(MakeLevel(0, 0, kImageFormatNone)) {}

cKVTextureRecipeImageData::~cKVTextureRecipeImageData() {
  // Layers first, then the target, then the resource part.
  mLayers.clear();
  mTarget.Clear();
}

bool cKVTextureRecipeImageData::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kClsidTextureRecipeImageData) {
    *out = this;
    AddRef();
    return true;
  }
  if (iid == kIIDTextureRecipe) {
    *out = static_cast<cIKVTextureRecipe*>(this);
    AddRef();
    return true;
  }
  return cSGResource::QueryInterface(iid, out);
}

bool cKVTextureRecipeImageData::SetFormat(sint32 width, sint32 height, uint8 format) {
  if (width < 0 || height < 0 || !TargetFits(uint32(width), uint32(height), format)) return false;
  mTarget = MakeLevel(uint32(width), uint32(height), format);
  mnFormat = format;
  return true;
}

bool cKVTextureRecipeImageData::AddLayer(sint32 width, sint32 height, uint8 format, const void* bytes,
                                         uint32 count) {
  if (width < 0 || height < 0 || !LayerFits(uint32(width), uint32(height), format, count) || (count && !bytes))
    return false;
  sLayer layer;
  layer.mLevel = MakeLevel(uint32(width), uint32(height), format);
  layer.mLevel->mBytes.assign(static_cast<const uint8*>(bytes), static_cast<const uint8*>(bytes) + count);
  layer.mLevel->mnByteSize = count;
  layer.mnFormat = format;
  mLayers.push_back(std::move(layer));
  return true;
}

bool cKVTextureRecipeImageData::Write(cISGResourceWriter& out) {
  // The stream holds no format per layer: a reader gives every layer the
  // target's. A layer in another format would read back refused or as other
  // pixels, so such a recipe is not stored at all.
  for (const sLayer& layer : mLayers)
    if (layer.mnFormat != mnFormat) return false;
  out.WriteClassDescriptor({"cImageData", kClsidImageData, 9});
  WriteResourceBlock(out);
  out.WriteUint32(mTarget->mnWidth);
  out.WriteUint32(mTarget->mnHeight);
  out.WriteUint32(mnFormat);
  out.WriteUint32(uint32(mLayers.size()));
  for (const sLayer& layer : mLayers) {
    const cLevelInfo& level = *layer.mLevel;
    out.WriteUint32(level.mnWidth);
    out.WriteUint32(level.mnHeight);
    out.WriteUint32(uint32(level.mBytes.size()));
    if (!level.mBytes.empty()) out.WriteBytes(level.mBytes.data(), uint32(level.mBytes.size()));
  }
  return !out.Failed();
}

bool cKVTextureRecipeImageData::Read(cISGResourceReader& in) {
  // The resource block renames the resource as it reads; a refused record
  // gives the old name and segment back.
  const cNameHandle oldName = mName;
  const bool oldNamed = mbNamed;
  cJQRefPtr<cJQDBSegment> oldSegment(mpSegment);
  auto refuse = [&] {
    mName = oldName;
    mbNamed = oldNamed;
    SetSegment(oldSegment.get());
    in.Fail();
    return false;
  };

  cSGClassDescriptor header;
  if (!in.ReadClassDescriptor(header) || !ReadResourceBlock(in)) return refuse();
  uint32 width = 0, height = 0, format = 0, count = 0;
  if (!in.ReadUint32(width) || !in.ReadUint32(height) || !in.ReadUint32(format) || !in.ReadUint32(count))
    return refuse();
  if (!TargetFits(width, height, format)) return refuse();
  // Every layer takes at least its three words.
  if (uint64(count) * 12 > in.BytesLeft()) return refuse();

  std::vector<sLayer> layers;
  layers.reserve(count);
  for (uint32 i = 0; i < count; ++i) {
    uint32 w = 0, h = 0, m = 0;
    if (!in.ReadUint32(w) || !in.ReadUint32(h) || !in.ReadUint32(m)) return refuse();
    if (m > in.BytesLeft() || !LayerFits(w, h, format, m)) return refuse();
    sLayer layer;
    layer.mLevel = MakeLevel(w, h, format);
    layer.mLevel->mBytes.resize(m);
    layer.mLevel->mnByteSize = m;
    layer.mnFormat = format;
    if (m && !in.ReadBytes(layer.mLevel->mBytes.data(), m)) return refuse();
    layers.push_back(std::move(layer));
  }

  mTarget = MakeLevel(width, height, format);
  mnFormat = format;
  mLayers.swap(layers);
  return true;
}

cIJQUnknown* KVNewTextureRecipeImageData() { return static_cast<cSGResource*>(new cKVTextureRecipeImageData()); }
