#pragma once
// The parts fixture with a scene for the parts to live in: the scene's
// classes and names, a display list for shapes, the scene package and the
// texture and material managers, all given back in reverse at the end.
#include "character/tests/character_parts_support.h"
#include "character/tests/character_scene_support.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace kvchartest {

class ScenePartsFixture : public PartsFixture {
 protected:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    PartsFixture::SetUp();
    if (HasFatalFailure()) return;
    charscenetest::RegisterSceneClasses();
    if (HasFatalFailure()) return;
    SGShapesProvideLODSwitch(0);
    mList = new cDisplayList();
    SGShapesProvideDisplayList(mList.get());
    mScene = AddPackageSegment("Game/Res/Sims3D/Parts.package");
    ASSERT_TRUE(mScene);
    mTextures.Attach(new cTextureManager());
    mMaterials.Attach(new cMaterialManager());
    SGProvideTextureManager(mTextures.get());
    SGProvideMaterialManager(mMaterials.get());
    SGResetAccessorCaches();
    mTextures->Start();
    mMaterials->Start();
  }
  void TearDown() override {
    PartsFixture::TearDown();
    if (mMaterials) mMaterials->Shutdown();
    if (mTextures) mTextures->Shutdown();
    SGProvideMaterialManager(nullptr);
    SGProvideTextureManager(nullptr);
    SGShapesProvideDisplayList(nullptr);
    mList.Clear();
    SGShapesProvideLODSwitch(-1);
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
  }

  cJQResourceKey SaveScene(cSGResource& resource, const std::string& name) {
    return charscenetest::SaveToScenePackage(resource, name, mScene.get(), mPersist);
  }

  cJQRefPtr<cDisplayList> mList;
  cJQRefPtr<cJQDBSegmentPackedFile> mScene;
  cJQRefPtr<cTextureManager> mTextures;
  cJQRefPtr<cMaterialManager> mMaterials;
};

}  // namespace kvchartest
