/*
 * Counts shapes, geometry groups and lights while walking a composition tree. Run clears the
 * totals and starts the traversal, whose visits to shape and light nodes add to them. Each visit
 * ends in the base class's version, whatever the node turned out to hold. The totals stay in the
 * visitor until the next Run.
 */
#include "pattern/KVSceneStatsVisitor.h"

#include "framework/core/JQNodeIds.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

// The node as the class its interface id names (no reference kept: the
// visit holds the node through the tree).
template <class T>
T* NodeAs(cCompositionTreeNode* node, uint32 iid) {
  void* p = nullptr;
  if (!node || !node->QueryInterface(iid, &p) || !p) return nullptr;
  // The cast goes through void*, so `iid` must be the id that belongs to T; the compiler cannot
  // check the pair.
  T* typed = static_cast<T*>(p);
  typed->Release();
  return typed;
}

}  // namespace

bool cKVSceneStatsVisitor::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSceneStatsVisitor) {
    *out = this;
    AddRef();
    return true;
  }
  return cNodeVisitor::QueryInterface(iid, out);
}

void cKVSceneStatsVisitor::VisitShapeRefNode(cCompositionTreeNode* node) {
  // Counted before the interface query, so a node that does not answer it still counts.
  ++mnShapes;
  if (cShapeRefNode* shapes = NodeAs<cShapeRefNode>(node, kIIDShapeRefNode)) {
    const uint32 count = shapes->GetShapeCount();
    mnShapeElements += count;
    for (uint32 part = 0; part < count; ++part) {
      const cShape* shape = shapes->GetShape(part);
      // An empty part is passed over but has already been counted in mnShapeElements.
      if (!shape) continue;
      mnPartSummarySum += shape->GetRenderSummary()[0];
      // The geometry of the shape's first level; a node that has not made
      // its data yet makes it now (and may let go of it again).
      cGeometryNode* geometry = shape->GetFirstGeometry();
      if (!geometry) continue;
      // Holds the container until its groups are read, even if the node lets go of it meanwhile.
      cJQRefPtr<cGeometryDataContainer> container;
      container.Attach(geometry->GetDataContainer());
      if (!container) continue;
      const uint32 groups = container->GetGroupCount();
      mnGeometryGroups += groups;
      for (uint32 group = 0; group < groups; ++group)
        mnGroupCountsSum += uint32(container->GetGroupVertexIndexRange(group).Count());
    }
  }
  cNodeVisitor::VisitShapeRefNode(node);
}

void cKVSceneStatsVisitor::VisitLightRefNode(cCompositionTreeNode* node) {
  ++mnLights;
  // A light is active only with an effective light and at least one render group in its mask.
  if (cLightRefNode* light = NodeAs<cLightRefNode>(node, kIIDLightRefNode))
    if (light->GetEffectiveLight() && light->GetRenderGroupMask() != 0) ++mnActiveLights;
  cNodeVisitor::VisitLightRefNode(node);
}

void cKVSceneStatsVisitor::Run(cCompositionTreeNode* node) {
  // Without this reset a second Run would add to the first one's totals.
  mnShapes = mnShapeElements = mnPartSummarySum = mnGeometryGroups = 0;
  mnLights = mnActiveLights = mnGroupCountsSum = 0;
  Traverse(node);
}

bool KVCreateSceneStatsVisitor(uint32 iid, void** out) {
  if (!out) return false;
  auto* visitor = new cKVSceneStatsVisitor();
  // This reference keeps the visitor alive during the query. After the release below, the caller's
  // reference from a successful query remains; if the query failed, the visitor goes away.
  visitor->AddRef();
  const bool ok = visitor->QueryInterface(iid, out);
  visitor->Release();
  return ok;
}
