#pragma once
// Face variant tests that also need the scene graph's texture and material
// managers (the skin materials and the compositor use them): both are made,
// provided and started before each test, and stopped, withdrawn and released
// after it.
#include "character/face/tests/face_variant_support.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"

namespace facetest {

class FaceVariantsWithMaterials : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    SGProvideNameTable(&NameTableInstance());
    mTextures = new cTextureManager();
    mMaterials = new cMaterialManager();
    SGProvideTextureManager(mTextures);
    SGProvideMaterialManager(mMaterials);
    SGResetAccessorCaches();
    mTextures->Start();
    mMaterials->Start();
  }
  void TearDown() override {
    FaceVariants::TearDown();
    if (mMaterials) {
      mMaterials->Shutdown();
      mTextures->Shutdown();
    }
    SGProvideMaterialManager(nullptr);
    SGProvideTextureManager(nullptr);
    SGResetAccessorCaches();
    if (mMaterials) {
      mMaterials->Release();
      mTextures->Release();
    }
    mMaterials = nullptr;
    mTextures = nullptr;
  }

  cTextureManager* mTextures = nullptr;
  cMaterialManager* mMaterials = nullptr;
};

}  // namespace facetest
