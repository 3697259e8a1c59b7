/*
 * Ties three class ids to functions that create their objects. The constructor fills this table on
 * the first call of KVGetPatternCOMDirector, and OnStart later adds the recipe's id to the scene
 * graph's registry.
 */
#include "pattern/KVPatternDirector.h"

#include "pattern/KVModelMaterialService.h"
#include "pattern/KVSceneStatsVisitor.h"
#include "pattern/KVTextureRecipeImageData.h"
#include "scenegraph/core/SGSystem.h"

namespace {
cIJQUnknown* NewTextureRecipe() { return static_cast<cSGResource*>(new cKVTextureRecipeImageData()); }
cIJQUnknown* NewModelMaterialService() {
  return static_cast<cIJQSystemService*>(new cKVModelMaterialService());
}
}  // namespace

cKVPatternCOMDirector::cKVPatternCOMDirector() {
  RegisterClass(kClsidTextureRecipeImageData, &NewTextureRecipe);
  RegisterClassQuery(kClsidSceneStatsVisitor, &KVCreateSceneStatsVisitor);
  RegisterClass(kClsidModelMaterialService, &NewModelMaterialService);
}

bool cKVPatternCOMDirector::OnStart(cIJQCOM*) {
  cSGClassRegistry::Instance()->RegisterClass(kClsidTextureRecipeImageData);
  return true;
}

cKVPatternCOMDirector* KVGetPatternCOMDirector() {
  // Built on the first call, so the registrations run then and not at program load.
  static cKVPatternCOMDirector director;
  return &director;
}
