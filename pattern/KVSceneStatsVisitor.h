#pragma once
// The scene statistics visitor: walks a composition tree and counts the
// shape-reference nodes with some sums over their parts, and the
// light-reference nodes. Made by class id; nothing in the tool creates it.
//
// What it sums, per shape-reference node: its shapes (the node's elements);
// for each shape (a part of the node), the draw-part count of the shape's
// render summary and, when the shape has a first level with geometry data,
// that geometry's groups and the vertex indices of each group. A light-reference
// node is active when it holds a light and its render-group mask is non-zero:
// a node without a light, or a light of no group, lights nothing.
#include "framework/core/JQUnknown.h"
#include "scenegraph/core/SGNodeVisitor.h"

constexpr uint32 kClsidSceneStatsVisitor = 0x2BA6A6FC;
constexpr uint32 kIIDSceneStatsVisitor = 0x2BA6A6F2;

class cKVSceneStatsVisitor final : public cNodeVisitor {
 public:
  cKVSceneStatsVisitor() = default;

  // kIIDSceneStatsVisitor gives the visitor (a reference added); other ids
  // go to the node visitor.
  bool QueryInterface(uint32 iid, void** out) override;

  void VisitShapeRefNode(cCompositionTreeNode* node) override;
  void VisitLightRefNode(cCompositionTreeNode* node) override;

  // Every counter to 0, then Traverse from the node.
  void Run(cCompositionTreeNode* node);

  uint32 GetShapes() const { return mnShapes; }
  uint32 GetShapeElements() const { return mnShapeElements; }
  uint32 GetPartSummarySum() const { return mnPartSummarySum; }
  uint32 GetGeometryGroups() const { return mnGeometryGroups; }
  uint32 GetLights() const { return mnLights; }
  uint32 GetActiveLights() const { return mnActiveLights; }
  uint32 GetGroupCountsSum() const { return mnGroupCountsSum; }

 private:
  ~cKVSceneStatsVisitor() override = default;

  uint32 mnShapes = 0;
  uint32 mnShapeElements = 0;
  uint32 mnPartSummarySum = 0;
  uint32 mnGeometryGroups = 0;
  uint32 mnLights = 0;
  uint32 mnActiveLights = 0;
  uint32 mnGroupCountsSum = 0;
};

// The class factory's creator: a new visitor answering `iid` (false and
// nothing made for an id it does not answer).
bool KVCreateSceneStatsVisitor(uint32 iid, void** out);
