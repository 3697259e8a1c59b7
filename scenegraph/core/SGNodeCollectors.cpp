/*
 * Gathers counted references to tree nodes during a recursive walk. Traverse hands a node to
 * Accept, the visit tests it, and VisitChildren feeds its children back to Traverse, so a visit
 * without VisitChildren cuts off that subtree. Collecting before descending puts parents ahead of
 * their descendants.
 */
#include "scenegraph/core/SGNodeCollectors.h"

#include "scenegraph/core/SGNode.h"

void cNodeCollector::Traverse(cCompositionTreeNode* node) {
  if (node) node->Accept(this);
}

void cNodeCollector::ClearCollected() {
  // The swap empties mCollected before the first Release, so code run by a node's destruction
  // finds no half-released entries there.
  std::vector<cCompositionTreeNode*> nodes;
  nodes.swap(mCollected);
  for (cCompositionTreeNode* n : nodes) n->Release();
}

void cNodeCollector::VisitChildren(cCompositionTreeNode* node) {
  for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (mnMaskBitFilter < 0 || !c->IsMaskBitSet(uint32(mnMaskBitFilter))) Traverse(c);
}

void cNodeCollector::Collect(cCompositionTreeNode* node) {
  // Balanced by the Release in ClearCollected; a node collected twice is stored twice and holds
  // two references.
  node->AddRef();
  mCollected.push_back(node);
}

bool cAttributeNodeCollector::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDAttributeNodeCollector) {
    *out = this;
    AddRef();
    return true;
  }
  return cNodeVisitor::QueryInterface(iid, out);
}

void cAttributeNodeCollector::VisitCompositionTreeNode(cCompositionTreeNode* node) {
  cAttributeInfo info;
  node->GetAttributeInfo(&info, mnParameter);
  if (info.valueTypeId != 0) Collect(node);
  VisitChildren(node);
}

bool cTransformNodeCollector::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDTransformNodeCollector) {
    *out = this;
    AddRef();
    return true;
  }
  return cNodeVisitor::QueryInterface(iid, out);
}

void cTransformNodeCollector::VisitCompositionTreeNode(cCompositionTreeNode* node) { VisitChildren(node); }

void cTransformNodeCollector::VisitTransformNode(cCompositionTreeNode* node) {
  if (GetCollectAll() || node->GetName()) Collect(node);
  VisitChildren(node);
}
