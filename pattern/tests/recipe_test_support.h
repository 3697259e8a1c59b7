#pragma once
// The texture recipe tests' fixture: the scene-graph material classes
// installed and a fresh name table for every test, and new recipes made
// through the pattern module's factory.
#include <gtest/gtest.h>

#include "framework/core/JQCOM.h"
#include "pattern/KVTextureRecipeImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace recipetest {

class RecipeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
  }
  void TearDown() override {
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }

  static cJQRefPtr<cKVTextureRecipeImageData> New() {
    cJQRefPtr<cKVTextureRecipeImageData> r;
    r.Attach(KVNewTextureRecipe());
    return r;
  }
};

}  // namespace recipetest
