/*
 * Pairs the class ids of the scene-graph nodes, lights, viewers and the tree dump visitor with
 * functions that each make one new object. The whole table is filled in the director's
 * constructor, which runs on the first call of SGGetNodesCOMDirector, and later calls return the
 * same director.
 */
#include "scenegraph/nodes/SGNodesDirector.h"

#include "scenegraph/nodes/ExplicitBoundNode.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TreeDumpVisitor.h"
#include "scenegraph/nodes/Viewer.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"

namespace {
// The cast names the base through which the new object becomes a cIJQUnknown pointer, which a
// class reaching that interface along several bases needs.
cIJQUnknown* NewSceneNode() { return static_cast<cPartitionNode*>(new cSceneNode()); }
cIJQUnknown* NewLooseOctree() { return static_cast<cPartitionNode*>(new cLooseOctreePartitionNode()); }
cIJQUnknown* NewExplicitBoundNode() { return static_cast<cBoundedNode*>(new cExplicitBoundNode()); }
}  // namespace

cSGNodesCOMDirector::cSGNodesCOMDirector() {
  // The creators are handed over as addresses and not called here. A new node class needs its own
  // line in this list before this director can make it.
  RegisterClass(kClassSceneNode, &NewSceneNode);
  RegisterClass(kClassLooseOctreePartitionNode, &NewLooseOctree);
  RegisterClass(kClassExplicitBoundNode, &NewExplicitBoundNode);
  RegisterClass(kClassAmbientLight, &SGNewAmbientLight);
  RegisterClass(kClassDirectionalLight, &SGNewDirectionalLight);
  RegisterClass(kClassPointLight, &SGNewPointLight);
  RegisterClass(kClassSpotLight, &SGNewSpotLight);
  RegisterClass(kClassEnvironmentCubeLight, &SGNewEnvironmentCubeLight);
  RegisterClass(kClassLinearFogLight, &SGNewLinearFogLight);
  RegisterClass(kClassDrawStateLight, &SGNewDrawStateLight);
  RegisterClass(kClassLightRefNode, &SGNewLightRefNode);
  RegisterClass(kClsidShape, &SGNewShape);
  RegisterClass(kClsidShapeRefNode, &SGNewShapeRefNode);
  RegisterClass(kClassViewer, &SGNewViewer);
  RegisterClass(kClassViewerRefNode, &SGNewViewerRefNode);
  RegisterClass(kClassViewerRefNodeRecursive, &SGNewViewerRefNodeRecursive);
  RegisterClass(kClassResourceNode, &SGNewResourceNode);
  RegisterClass(kClassCompositionTreeDumpVisitor, &SGNewCompositionTreeDumpVisitor);
}

// C++ runs the initialiser of a local static once, even when several threads make the first call
// together.
cSGNodesCOMDirector* SGGetNodesCOMDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cSGNodesCOMDirector();
  return director;
}
