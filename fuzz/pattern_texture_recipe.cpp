// Texture recipe records come from packages: any bytes must read without
// harm (a refused record leaves the recipe as it was), and a record that
// reads must write again and read back to the same bytes.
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
  cJQRefPtr<cKVTextureRecipeImageData> recipe;
  recipe.Attach(KVNewTextureRecipe());
  const std::string empty = Bytes(recipe.get());
  cSGMemoryReader in(data, size);
  if (!recipe->Read(in)) {
    if (Bytes(recipe.get()) != empty) __builtin_trap();
    return 0;
  }
  const std::string first = Bytes(recipe.get());
  cJQRefPtr<cKVTextureRecipeImageData> again;
  again.Attach(KVNewTextureRecipe());
  cSGMemoryReader back(reinterpret_cast<const uint8*>(first.data()), first.size());
  if (!again->Read(back) || Bytes(again.get()) != first) __builtin_trap();
  return 0;
}
