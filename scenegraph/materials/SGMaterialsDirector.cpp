/*
 * Fills the module's COM director with class ids and their factories, and hands the module's
 * process-wide services to the scene-graph core. The two jobs are separate: asking for the
 * director installs no service, and installing the services neither creates the director nor adds
 * it anywhere, so start-up code has to do both. The accessor makes one director on its first call
 * and returns the same one afterwards.
 */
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
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderTargetController.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TransformControllers.h"

// Each class of the module registers here with a factory that makes a new
// object of it.
cSGMaterialsCOMDirector::cSGMaterialsCOMDirector() {
  // Each line passes the address of a factory and calls none of them, so building the director
  // creates no shader or controller.
  RegisterClass(kClsidShader, &NewShader);
  RegisterClass(kClsidShaderDescription, &NewShaderDescription);
  RegisterClass(kClsidMaterialAttributeBlock, &NewMaterialAttributeBlock);
  RegisterClass(kClsidRenderShaderContextValidator, &NewRenderShaderContextValidator);
  RegisterClass(kClsidRenderGroupRegistry, &NewRenderGroupRegistry);
  RegisterClass(kClsidShaderConstantsController, &NewShaderConstantsController);
  RegisterClass(kClsidFFModelTransformController, &NewFFModelTransformController);
  RegisterClass(kClsidFFScaleModelTransformController, &NewFFScaleModelTransformController);
  RegisterClass(kClsidFFTextureMatrixController, &NewFFTextureMatrixController);
  RegisterClass(kClsidFFDepthOffsetController, &NewFFDepthOffsetController);
  RegisterClass(kClsidTextureMatrixAnimationController, &NewTextureMatrixAnimationController);
  RegisterClass(kClsidTextureTileAnimationController, &NewTextureTileAnimationController);
  RegisterClass(kClsidFFLightingController, &NewFFLightingController);
  RegisterClass(kClsidFFMaterialController, &NewFFMaterialController);
  RegisterClass(kClsidNonStandardLightController, &NewNonStandardLightController);
  RegisterClass(kClsidColorScalarController, &NewColorScalarController);
  RegisterClass(kClsidAnimatedAlphaColorScalarController, &NewAnimatedAlphaColorScalarController);
  RegisterClass(kClsidLightRadianceColorScalarController, &NewLightRadianceColorScalarController);
  RegisterClass(kClsidRenderTargetController, &NewRenderTargetController);
  RegisterClass(kClsidForceDepthTestFailController, &NewForceDepthTestFailController);
  RegisterClass(kClsidReflectionStencilController, &NewReflectionStencilController);
  RegisterClass(kClsidNotifyStringController, &NewNotifyStringController);
  RegisterClass(kClsidClipSpaceRect, &NewClipSpaceRect);
}

// The local static is initialised on the first call, and C++ makes concurrent first calls wait
// until the constructor has finished. Callers share the object and must not delete it.
cSGMaterialsCOMDirector* SGGetMaterialsCOMDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cSGMaterialsCOMDirector();
  return director;
}

// The parser goes over as a function, so no parser is made here. The other three go over as
// addresses, so those objects have to stay alive for as long as the core uses them.
void SGMaterialsInstall() {
  SGProvideMaterialParserFactory(&SGCreateMaterialParser);
  SGProvideNameTable(&NameTableInstance());
  SGProvideTextureManager(&TextureManagerInstance());
  SGProvideMaterialManager(&MaterialManagerInstance());
}
