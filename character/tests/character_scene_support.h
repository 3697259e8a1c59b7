#pragma once
// Character tests over the scene graph: its name table made anew before the
// catalogue fixture starts (node names live in it), and, once the fixture's
// COM runs, the scene graph's directors and resource classes (nodes,
// resource nodes, shapes, geometry), so that the persistence system reads
// and writes scene resources.
#include <gtest/gtest.h>

#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/SGNodesDirector.h"

namespace charscenetest {

inline void RenewSceneNames() {
  SGMaterialsInstall();
  NameTableInstance().Shutdown();
  NameTableInstance().Init();
}

inline void RegisterSceneClasses() {
  SGResetAccessorCaches();
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
  for (uint32 clsid : cSceneGraphSystem::kStartClasses) ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(clsid));
}

}  // namespace charscenetest
