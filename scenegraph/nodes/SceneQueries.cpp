/*
 * Walks a subtree recursively, parents before children, and gathers a bounding box or texture
 * names from its shape reference nodes. The two entry functions check their arguments and prepare
 * what stays constant during the walk, the frame transform or the material manager. The recursive
 * helpers then add to the caller's box or list without clearing it.
 */
#include "scenegraph/nodes/SceneQueries.h"

#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/NodeVolumes.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

cShapeRefNode* AsShapeRefNode(cCompositionTreeNode* node) {
  // The cheap bit test spares other nodes the dynamic cast.
  return node->IsMaskBitSet(kShapeRefNodeMaskBit) ? dynamic_cast<cShapeRefNode*>(node) : nullptr;
}

void Accumulate(cBoundingBox& box, sint32 skipMaskBit, const cTransform& frame, cCompositionTreeNode* node) {
  if (cShapeRefNode* shapes = AsShapeRefNode(node))
    if (!shapes->HasInfiniteBounds() && shapes->HasGeometry()) {
      cBoundingBox bounds;
      shapes->GetBoundingBoxInFrame(bounds, frame);
      box.ExtendByBox(bounds);
    }
  for (cCompositionTreeNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
    // The range is tested before the conversion, so -1 does not turn into a huge bit number.
    // Skipping the child here also skips everything below it.
    if (skipMaskBit >= 0 && skipMaskBit < 32 && child->IsMaskBitSet(uint32(skipMaskBit))) continue;
    Accumulate(box, skipMaskBit, frame, child);
  }
}

void Collect(std::vector<std::string>& out, cMaterialManager* materials, cCompositionTreeNode* node) {
  if (cShapeRefNode* shapes = AsShapeRefNode(node))
    for (uint32 s = 0; s < shapes->GetShapeCount(); ++s)
      for (const auto& [key, binding] : shapes->GetShape(s)->GetBindings()) {
        cMaterialInfo info;
        materials->GetMaterialInfo(&info, binding.material.Get());
        // A binding whose material has no definition adds no names.
        if (!info.definition) continue;
        for (uint32 t = 0; t < info.definition->GetTextureCount(); ++t)
          if (const char* name = info.definition->GetTextureName(t)) out.emplace_back(name);
      }
  for (cCompositionTreeNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
    Collect(out, materials, child);
}

}  // namespace

void AccumulateSceneBounds(cBoundingBox& box, sint32 skipMaskBit, cCompositionTreeNode* frameNode,
                           cCompositionTreeNode* node) {
  if (!node) return;
  // Bounds in the frame node's space: world bounds mapped through the
  // inverse of its world transform.
  cRigidTransform toFrame;
  if (frameNode) {
    frameNode->GetWorldTransform(toFrame);
    toFrame.Invert();
  }
  // For a null frame node the transform keeps its default value, which leaves the bounds in world
  // space.
  Accumulate(box, skipMaskBit, TransformOfRigid(toFrame), node);
}

void CollectTextureNames(std::vector<std::string>& out, cCompositionTreeNode* node) {
  auto* materials = dynamic_cast<cMaterialManager*>(GetMaterialManager());
  if (!node || !materials) return;
  Collect(out, materials, node);
}
