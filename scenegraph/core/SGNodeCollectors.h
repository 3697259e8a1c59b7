#pragma once
// Two visitors that walk a subtree and collect references to the nodes that
// pass a test, in depth-first pre-order: cAttributeNodeCollector takes every
// node whose class describes a given attribute id, cTransformNodeCollector
// takes transform nodes (the named ones, or all). Both can leave out whole
// subtrees whose root has a given mask bit set (the start node is always
// visited). Collected nodes accumulate over traversals until ClearCollected.
#include <vector>

#include "scenegraph/core/SGNodeVisitor.h"

class cCompositionTreeNode;

constexpr uint32 kClsidAttributeNodeCollector = 0x9D054F52;
constexpr uint32 kIIDAttributeNodeCollector = 0xFD054F4B;
constexpr uint32 kClsidTransformNodeCollector = 0x5CA10CA7;
constexpr uint32 kIIDTransformNodeCollector = 0x5CA10CA0;

// Also a framework object, so that the COM object makes the collectors by
// class id.
class cNodeCollector : public cNodeVisitor, public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override { return cNodeVisitor::QueryInterface(iid, out); }
  uint32 AddRef() override { return cNodeVisitor::AddRef(); }
  uint32 Release() override { return cNodeVisitor::Release(); }
  // Only the node's Accept: the visits below walk the children.
  void Traverse(cCompositionTreeNode* node) override;
  // -1: no filter.
  void SetMaskBitFilter(sint32 bit) { mnMaskBitFilter = bit; }
  sint32 GetMaskBitFilter() const { return mnMaskBitFilter; }
  void ClearCollected();
  uint32 GetCollectedCount() const { return uint32(mCollected.size()); }
  // No reference added; null past the end.
  cCompositionTreeNode* GetCollected(uint32 index) const {
    return index < mCollected.size() ? mCollected[index] : nullptr;
  }

 protected:
  ~cNodeCollector() override { ClearCollected(); }
  // Traverse of every child that the mask-bit filter lets through.
  void VisitChildren(cCompositionTreeNode* node);
  void Collect(cCompositionTreeNode* node);

  sint32 mnMaskBitFilter = -1;
  uint32 mnParameter = 0;
  std::vector<cCompositionTreeNode*> mCollected;  // counted
};

class cAttributeNodeCollector final : public cNodeCollector {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  void SetAttributeId(uint32 id) { mnParameter = id; }
  uint32 GetAttributeId() const { return mnParameter; }
  // Every node type ends here: the node is taken when its descriptor of the
  // attribute id has a value type.
  void VisitCompositionTreeNode(cCompositionTreeNode* node) override;

 private:
  ~cAttributeNodeCollector() override = default;
};

class cTransformNodeCollector final : public cNodeCollector {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  void SetCollectAll(bool all) { mnParameter = (mnParameter & ~0xFFu) | (all ? 1u : 0u); }
  bool GetCollectAll() const { return (mnParameter & 0xFF) != 0; }
  // Plain tree nodes are never taken; their children are walked.
  void VisitCompositionTreeNode(cCompositionTreeNode* node) override;
  // Transform nodes and every type deriving from them: taken when named or
  // when collect-all is set.
  void VisitTransformNode(cCompositionTreeNode* node) override;

 private:
  ~cTransformNodeCollector() override = default;
};
