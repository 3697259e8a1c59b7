#include "pattern/KVSceneStatsVisitor.h"

#include "scenegraph/core/SGNode.h"

namespace {

template <class T>
cJQRefPtr<T> CountsOf(cCompositionTreeNode* node, uint32 iid) {
  cJQRefPtr<T> counts;
  void* p = nullptr;
  if (node && node->QueryInterface(iid, &p) && p) counts.Attach(static_cast<T*>(p));
  return counts;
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
  ++mnShapes;
  if (cJQRefPtr<cIShapeRefNodeCounts> shape = CountsOf<cIShapeRefNodeCounts>(node, kIIDShapeRefNodeCounts)) {
    mnShapeElements += shape->GetElementCount();
    const uint32 parts = shape->GetPartCount();
    for (uint32 part = 0; part < parts; ++part) {
      mnPartSummarySum += shape->GetPartSummaryCount(part);
      cIGeometryGroupCounts* geometry = shape->GetPartGeometry(part);
      if (!geometry) continue;
      const uint32 groups = geometry->GetGroupCount();
      mnGeometryGroups += groups;
      for (uint32 group = 0; group < groups; ++group) mnGroupCountsSum += geometry->GetGroupItemCount(group);
    }
  }
  cNodeVisitor::VisitShapeRefNode(node);
}

void cKVSceneStatsVisitor::VisitLightRefNode(cCompositionTreeNode* node) {
  ++mnLights;
  if (cJQRefPtr<cILightRefNodeCounts> light = CountsOf<cILightRefNodeCounts>(node, kIIDLightRefNodeCounts))
    if (light->GetFlagWord() != 0) ++mnActiveLights;
  cNodeVisitor::VisitLightRefNode(node);
}

void cKVSceneStatsVisitor::Run(cCompositionTreeNode* node) {
  mnShapes = mnShapeElements = mnPartSummarySum = mnGeometryGroups = 0;
  mnLights = mnActiveLights = mnGroupCountsSum = 0;
  Traverse(node);
}

bool KVCreateSceneStatsVisitor(uint32 iid, void** out) {
  if (!out) return false;
  auto* visitor = new cKVSceneStatsVisitor();
  visitor->AddRef();
  const bool ok = visitor->QueryInterface(iid, out);
  visitor->Release();
  return ok;
}
