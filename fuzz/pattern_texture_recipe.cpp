// Texture recipe records come from packages: any bytes must read without
// harm (a refused record leaves the recipe it was read into as it was, even
// one that held a recipe already), and a record that reads must write again
// and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pattern/KVTextureRecipeImageData.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

std::string Bytes(cKVTextureRecipeImageData* recipe) {
  cSGMemoryWriter out;
  if (!recipe->Write(out)) __builtin_trap();
  return out.mBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  // Read into a recipe that already holds a name, a target and a layer: a
  // refused record must leave all of it as it was.
  cJQRefPtr<cKVTextureRecipeImageData> recipe;
  recipe.Attach(KVNewTextureRecipe());
  recipe->SetResourceName("held_recipe_txtr", nullptr);
  const uint8 layer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  if (!recipe->SetFormat(8, 4, 1) || !recipe->AddLayer(2, 2, 1, layer, sizeof layer)) __builtin_trap();
  const std::string held = Bytes(recipe.get());
  cSGMemoryReader in(data, size);
  if (!recipe->Read(in)) {
    if (Bytes(recipe.get()) != held) __builtin_trap();
    return 0;
  }
  const std::string first = Bytes(recipe.get());
  cJQRefPtr<cKVTextureRecipeImageData> again;
  again.Attach(KVNewTextureRecipe());
  cSGMemoryReader back(reinterpret_cast<const uint8*>(first.data()), first.size());
  if (!again->Read(back) || Bytes(again.get()) != first) __builtin_trap();
  return 0;
}
