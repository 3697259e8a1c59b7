/*
 * Supplies the visitors' reference counting and default tree walk, plus small helpers that report
 * on mask bits and reference counts.
 */
#include "scenegraph/core/SGNodeVisitor.h"

#include "scenegraph/core/SGNode.h"

bool cNodeVisitor::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDNodeVisitor)) return false;
  *out = this;
  AddRef();
  return true;
}

uint32 cNodeVisitor::Release() {
  // The last reference deletes the object without lowering the count first; a count of 3 returns
  // 2.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Walks the children itself after Accept. A visitor whose visits already descend must override
// this, as cNodeCollector does, or subtrees would be visited repeatedly.
void cNodeVisitor::Traverse(cCompositionTreeNode* node) {
  if (!node) return;
  node->Accept(this);
  for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) Traverse(c);
}

const char* GetMaskBitName(uint32 bit) {
  static const char* const kNames[] = {
      "kTransformNodeMaskBit",         "kBoundedNodeMaskBit",        "kLightRefNodeMaskBit",
      "kResourceNodeMaskBit",          "kShapeRefNodeMaskBit",       "kRenderableNodeMaskBit",
      "kPartitionNodeMaskBit",         "kSceneNodeMaskBit",          "kViewerRefNodeBaseMaskBit",
      "kExplicitBoundNodeMaskBit",     "kAddToDisplayListMaskBit",   "kIncludeInPartitionMaskBit",
      "kCachedSpatialDataUpdateReqMaskBit", "kPartitioningUpdateReqMaskBit"};
  // The array index is the bit number: 0 to 13 have names, 14 and up get the fallback.
  return bit < sizeof(kNames) / sizeof(kNames[0]) ? kNames[bit] : "Unknown App Bit";
}

void CountNodeTypes(cCompositionTreeNode* node, sNodeTypeCounts& counts) {
  if (!node) return;
  // Counts this node alone and adds to what counts already holds. A node with several bits set
  // raises several perBit entries.
  ++counts.total;
  for (uint32 bit = 0; bit < 10; ++bit)
    if (node->IsMaskBitSet(bit)) ++counts.perBit[bit];
}

uint32 GetReferenceCount(cIJQUnknown* object) {
  if (!object) return 0;
  // Release returns the count after undoing the AddRef, so 2 goes to 3 and reports 2. The caller
  // must already hold a reference.
  object->AddRef();
  return object->Release();
}
