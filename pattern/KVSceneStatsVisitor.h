#pragma once
// The scene statistics visitor: walks a composition tree and counts the
// shape-reference nodes with some sums over their parts, and the
// light-reference nodes. Made by class id; nothing in the tool creates it.
//
// The visitor reads the nodes through the small count interfaces below,
// asked of the node it visits under their interface ids. The shape-reference
// and light-reference node classes answer them; a node that does not is
// still counted as a shape or light, with nothing added to the sums.
#include "framework/core/JQUnknown.h"
#include "scenegraph/core/SGNodeVisitor.h"

constexpr uint32 kClsidSceneStatsVisitor = 0x2BA6A6FC;
constexpr uint32 kIIDSceneStatsVisitor = 0x2BA6A6F2;
constexpr uint32 kIIDShapeRefNodeCounts = 0x2BA6A6F3;
constexpr uint32 kIIDLightRefNodeCounts = 0x2BA6A6F4;

// The geometry object of a shape-reference node's part: its groups and the
// count each group reports.
class cIGeometryGroupCounts {
 public:
  virtual uint32 GetGroupCount() = 0;
  virtual uint32 GetGroupItemCount(uint32 group) = 0;

 protected:
  ~cIGeometryGroupCounts() = default;
};

// What the visitor reads of a shape-reference node (kIIDShapeRefNodeCounts).
class cIShapeRefNodeCounts : public cIJQUnknown {
 public:
  virtual uint32 GetElementCount() = 0;
  virtual uint32 GetPartCount() = 0;
  // The count field of the part's summary record.
  virtual uint32 GetPartSummaryCount(uint32 part) = 0;
  // The part's geometry object (borrowed), null when it has none.
  virtual cIGeometryGroupCounts* GetPartGeometry(uint32 part) = 0;

 protected:
  ~cIShapeRefNodeCounts() = default;
};

// What the visitor reads of a light-reference node (kIIDLightRefNodeCounts).
class cILightRefNodeCounts : public cIJQUnknown {
 public:
  virtual uint32 GetFlagWord() = 0;

 protected:
  ~cILightRefNodeCounts() = default;
};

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
