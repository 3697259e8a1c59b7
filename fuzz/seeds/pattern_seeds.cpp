// Seed inputs of the texture recipe target: recipe records written by the
// recipe itself (an empty recipe, one layer, and three layers of different
// sizes in a block-compressed format).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pattern/KVTextureRecipeImageData.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool RecipeSeed(const fs::path& path, uint32 format, const std::vector<std::pair<sint32, sint32>>& layers) {
  cJQRefPtr<cKVTextureRecipeImageData> recipe;
  recipe.Attach(KVNewTextureRecipe());
  recipe->SetResourceName("seed_recipe_txtr", nullptr);
  if (format) {
    if (!recipe->SetFormat(32, 16, uint8(format))) return false;
    uint8 seed = 1;
    for (const auto& [w, h] : layers) {
      std::vector<uint8> bytes(SGLevelByteSize(format, uint32(w), uint32(h)));
      for (uint8& b : bytes) b = seed = uint8(seed * 37 + 11);
      if (!recipe->AddLayer(w, h, uint8(format), bytes.data(), uint32(bytes.size()))) return false;
    }
  }
  cSGMemoryWriter out;
  if (!recipe->Write(out)) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.mBytes.data(), std::streamsize(out.mBytes.size()));
  return bool(f);
}

}  // namespace

bool WritePatternSeeds(const std::filesystem::path& out) {
  const fs::path dir = out / "pattern_texture_recipe";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return RecipeSeed(dir / "empty", 0, {}) && RecipeSeed(dir / "one_layer", kImageFormatA8R8G8B8, {{4, 4}}) &&
         RecipeSeed(dir / "three_layers", kImageFormatDXT1, {{8, 8}, {4, 12}, {1, 1}});
}
JQ_SEED_WRITER(WritePatternSeeds);
