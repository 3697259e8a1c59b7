#pragma once
// Small functions the node classes and the tool share: the names of the
// node types, the name of a level of detail, the skeleton helpers of the
// shape reference node's bone handling, and the scene-graph service's
// display list and render-group registry.
#include <string>

#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGNode.h"

// "TransformNode" for mask bit 0 ... "ExplicitBoundNode" for 9, "UNKNOWN"
// for any other number.
const char* NodeTypeName(uint32 maskBit);
// Level 0: the name itself; else "%sLOD%d%s" of the text before the first
// '_' and the text from it on (hair_long, 2 -> hairLOD2_long).
void MakeLodName(const char* name, uint32 level, std::string& out);
// The first node with bone id 0 from the node up through its parents; null
// when that node is a scene node or there is none.
cCompositionTreeNode* FindSkeletonRoot(cCompositionTreeNode* node);
// table[bone id] = transform for the node (when its bone id is below the
// size) and, recursively, for its children other than skeleton roots, each
// with its local transform composed with its parent's.
void FillBoneTransforms(cRigidTransform* table, uint32 size, cCompositionTreeNode* node,
                        const cRigidTransform& transform);
// Translations within 0.01 and rotations within 0.0001 of |dot| = 1 (q and
// -q are the same rotation).
bool RigidTransformsNearlyEqual(const cRigidTransform& a, const cRigidTransform& b);
// The scene-graph service's display list and render-group registry (no
// reference added), null without the service. The service is looked up
// again only when the framework's service table changes; its members are
// asked of it on every call, since it makes both anew at each start.
cISGDisplayList* GetDisplayList();
cIJQUnknown* GetRenderGroupRegistry();
// The scene-graph service (no reference added), or null; kept, also when
// there is none, until the framework's service table changes. Inline, as
// every stamp of a node's modified frame asks for it.
class cISceneGraphSystem;
struct sSGNodesSystemCache {
  cISceneGraphSystem* mpSystem = nullptr;
  uint32 mnGeneration = 0;
  bool mbKnown = false;
};
extern sSGNodesSystemCache gSGNodesSystemCache;
// Looks the service up and keeps it with the table's generation.
cISceneGraphSystem* SGNodesLookUpSystem(uint32 generation);
inline cISceneGraphSystem* SGNodesSystem() {
  const uint32 generation = JQServiceTableGeneration();
  const sSGNodesSystemCache& cache = gSGNodesSystemCache;
  return cache.mbKnown && cache.mnGeneration == generation ? cache.mpSystem : SGNodesLookUpSystem(generation);
}

// out = A's world transform followed by the inverse of B's world transform:
// A expressed in B's frame.
void GetRelativeTransform(cRigidTransform& out, cCompositionTreeNode* a, cCompositionTreeNode* b);
// Whether A is found walking up from B's parent (a node is not its own
// ancestor).
bool IsAncestorOf(cCompositionTreeNode* a, cCompositionTreeNode* b);

// Subtree-walk filters: visit the nodes that IsA the interface id, skip the
// others but walk their children.
class cNodeKindFilter : public cNodeFilter {
 public:
  explicit cNodeKindFilter(uint32 iid) : mnInterfaceId(iid) {}
  uint32 Test(cCompositionTreeNode* node) override;

 protected:
  uint32 mnInterfaceId;
};
// As cNodeKindFilter, and a node with the mask bit set is skipped with its
// whole subtree.
class cNodeKindMaskFilter final : public cNodeKindFilter {
 public:
  cNodeKindMaskFilter(uint32 maskBit, uint32 iid) : cNodeKindFilter(iid), mnMaskBit(maskBit) {}
  uint32 Test(cCompositionTreeNode* node) override;

 private:
  uint32 mnMaskBit;
};
