/*
 * Answers small questions about the node tree and keeps one piece of shared state, the cached
 * scene-graph service. SGNodesSystem returns the cached pointer while the service table's
 * generation matches and otherwise calls SGNodesLookUpSystem; the display list and registry
 * getters then ask that service. The tree helpers follow parent, child and sibling links, and the
 * two filters give a subtree walk its verdict on a node.
 */
#include "scenegraph/nodes/NodeHelpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGSystem.h"

const char* NodeTypeName(uint32 bit) {
  static const char* const kNames[] = {"TransformNode", "BoundedNode",    "LightRefNode",     "ResourceNode",
                                       "ShapeRefNode",  "RenderableNode", "PartitionNode",    "SceneNode",
                                       "ViewerRefNodeBase", "ExplicitBoundNode"};
  return bit < 10 ? kNames[bit] : "UNKNOWN";
}

void MakeLodName(const char* name, uint32 level, std::string& out) {
  out = name ? name : "";
  if (level == 0) return;
  // Without a '_' the cut is npos and the whole name is the prefix: body at level 1 gives
  // bodyLOD1.
  const size_t cut = out.find('_');
  const std::string prefix = out.substr(0, cut);
  const std::string suffix = cut == std::string::npos ? std::string() : out.substr(cut);
  out = prefix + "LOD" + std::to_string(level) + suffix;
}

cCompositionTreeNode* FindSkeletonRoot(cCompositionTreeNode* node) {
  for (cCompositionTreeNode* n = node; n; n = n->GetParent()) {
    if (n->GetBoneId() != 0) continue;
    // The first bone id 0 settles the search: a scene node there gives null, and its parents are
    // not tried.
    return n->IsMaskBitSet(kSceneNodeMaskBit) ? nullptr : n;
  }
  return nullptr;
}

void FillBoneTransforms(cRigidTransform* table, uint32 size, cCompositionTreeNode* node,
                        const cRigidTransform& transform) {
  if (!node) return;
  const sint32 bone = node->GetBoneId();
  if (table && bone != kNoBoneId && bone >= 0 && uint32(bone) < size) table[bone] = transform;
  for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    // Bone id 0 starts another skeleton, whose ids would overwrite slots of this table. A child
    // whose id has no slot is still walked, as its descendants build on its transform.
    if (c->GetBoneId() == 0) continue;
    cRigidTransform child;
    c->ConcatenateLocal(child, transform);
    FillBoneTransforms(table, size, c, child);
  }
}

bool RigidTransformsNearlyEqual(const cRigidTransform& a, const cRigidTransform& b) {
  const cVector3 d = a.mvTranslation - b.mvTranslation;
  const cQuaternion& p = a.mqRotation;
  const cQuaternion& q = b.mqRotation;
  const float dot = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
  // For unit quaternions the dot is the cosine of half the angle between them, so the limit is
  // about 0.028 radians.
  return d.SquaredLength() < 0.0001f && std::fabs(std::fabs(dot) - 1.0f) < 0.0001f;
}

sSGNodesSystemCache gSGNodesSystemCache;

cISceneGraphSystem* SGNodesLookUpSystem(uint32 generation) {
  // Per-frame paths ask for the service once per node: the answer (none
  // included) stands until a service is registered or unregistered or
  // another framework is installed, which changes the table's generation.
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystem, reinterpret_cast<void**>(&system))) system = nullptr;
  if (system) system->Release();  // the framework's service table keeps it
  gSGNodesSystemCache.mpSystem = system;
  // The generation was read before the lookup, so a table change during it makes the next call
  // look again.
  gSGNodesSystemCache.mnGeneration = generation;
  gSGNodesSystemCache.mbKnown = true;
  return system;
}

cISGDisplayList* GetDisplayList() {
  cISceneGraphSystem* system = SGNodesSystem();
  return system ? system->GetDisplayList() : nullptr;
}

cIJQUnknown* GetRenderGroupRegistry() {
  cISceneGraphSystem* system = SGNodesSystem();
  return system ? system->GetRenderGroupRegistry() : nullptr;
}

void GetRelativeTransform(cRigidTransform& out, cCompositionTreeNode* a, cCompositionTreeNode* b) {
  cRigidTransform inverse;
  out = cRigidTransform();
  if (a) a->GetWorldTransform(out);
  if (b) b->GetWorldTransform(inverse);
  // Unrotated, A at x = 5 and B at x = 2 give x = 3.
  inverse.Invert();
  out.Concatenate(inverse);
}

bool IsAncestorOf(cCompositionTreeNode* a, cCompositionTreeNode* b) {
  if (!a || !b) return false;
  for (cCompositionTreeNode* n = b->GetParent(); n; n = n->GetParent())
    if (n == a) return true;
  return false;
}

uint32 cNodeKindFilter::Test(cCompositionTreeNode* node) {
  return node && node->IsA(mnInterfaceId) ? kVisit : kSkipNode;
}

uint32 cNodeKindMaskFilter::Test(cCompositionTreeNode* node) {
  // Tested before the kind, so a masked node is pruned even when it has the wanted interface.
  if (node && node->IsMaskBitSet(mnMaskBit)) return kSkipSubtree;
  return cNodeKindFilter::Test(node);
}
