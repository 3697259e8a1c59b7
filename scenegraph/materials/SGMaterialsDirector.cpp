#include "scenegraph/materials/SGMaterialsDirector.h"

#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/ClipSpaceRect.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/TextureManager.h"

// Each class of the module registers here with a factory that makes a new
// object of it.
cSGMaterialsCOMDirector::cSGMaterialsCOMDirector() {
  RegisterClass(kClsidShader, &NewShader);
  RegisterClass(kClsidShaderDescription, &NewShaderDescription);
  RegisterClass(kClsidMaterialAttributeBlock, &NewMaterialAttributeBlock);
  RegisterClass(kClsidRenderShaderContextValidator, &NewRenderShaderContextValidator);
  RegisterClass(kClsidRenderGroupRegistry, &NewRenderGroupRegistry);
  RegisterClass(kClsidClipSpaceRect, &NewClipSpaceRect);
}

cSGMaterialsCOMDirector* SGGetMaterialsCOMDirector() {
  static cSGMaterialsCOMDirector director;
  return &director;
}

void SGMaterialsInstall() {
  SGProvideMaterialParserFactory(&SGCreateMaterialParser);
  SGProvideNameTable(&NameTableInstance());
  SGProvideTextureManager(&TextureManagerInstance());
  SGProvideMaterialManager(&MaterialManagerInstance());
}
