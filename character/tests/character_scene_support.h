#pragma once
// Character tests over the scene graph: its name table made anew before the
// catalogue fixture starts (node names live in it), and, once the fixture's
// COM runs, the scene graph's directors and resource classes (nodes,
// resource nodes, shapes, geometry), so that the persistence system reads
// and writes scene resources. Resources saved into a scene package, and
// named transform nodes to build their trees from.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVPersistSystem.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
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

// Saves the resource under the name into the scene package; its key. The
// package is listed again, so that the persistence system files it under
// the groups of its records.
inline cJQResourceKey SaveToScenePackage(cSGResource& resource, const std::string& name,
                                         cJQDBSegmentPackedFile* package, cKVPersistSystem* persist) {
  cJQResourceKey key;
  EXPECT_TRUE(resource.SetResourceName(name.c_str(), package)) << name;
  resource.SetModified(true);
  EXPECT_TRUE(resource.SaveToSegment()) << name;
  EXPECT_TRUE(package->Flush());
  persist->RemoveSegment(package);
  persist->AddSegment(package);
  resource.GetKey(&key);
  return key;
}

// A transform node of the name, added to the parent when there is one.
inline cJQRefPtr<cTransformNode> NamedNode(const char* name, cCompositionTreeNode* parent) {
  cJQRefPtr<cTransformNode> n(new cTransformNode());
  SetNodeName(n.get(), name);
  if (parent) parent->AddChild(n.get());
  return n;
}

}  // namespace charscenetest
