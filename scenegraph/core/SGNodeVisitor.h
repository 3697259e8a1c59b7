#pragma once
// cNodeVisitor: walks a composition tree depth-first and, through each node's
// Accept, calls the Visit operation of the node's most derived type. A type a
// visitor does not handle falls back to the Visit of its nearest base type,
// through a virtual call on the visitor itself, so an override of a base
// type's Visit serves every type that falls back to it.
#include "framework/core/JQNodeIds.h"
#include "framework/core/JQUnknown.h"

class cCompositionTreeNode;

class cNodeVisitor {
 public:
  cNodeVisitor() = default;
  cNodeVisitor(const cNodeVisitor&) = delete;
  cNodeVisitor& operator=(const cNodeVisitor&) = delete;

  // 1 and kIIDNodeVisitor with the visitor, a reference added.
  virtual bool QueryInterface(uint32 iid, void** out);
  virtual uint32 AddRef() { return ++mnRefCount; }
  // Deletes the visitor at zero.
  virtual uint32 Release();
  // The node's Accept, then Traverse of each child from the first along the
  // sibling chain (pre-order, no filter, no early stop).
  virtual void Traverse(cCompositionTreeNode* node);
  virtual void VisitCompositionTreeNode(cCompositionTreeNode*) {}
  virtual void VisitTransformNode(cCompositionTreeNode* node) { VisitCompositionTreeNode(node); }
  virtual void VisitBoundedNode(cCompositionTreeNode* node) { VisitTransformNode(node); }
  virtual void VisitRenderableNode(cCompositionTreeNode* node) { VisitBoundedNode(node); }
  virtual void VisitShapeRefNode(cCompositionTreeNode* node) { VisitRenderableNode(node); }
  virtual void VisitLightRefNode(cCompositionTreeNode* node) { VisitRenderableNode(node); }
  virtual void VisitViewerRefNodeBase(cCompositionTreeNode* node) { VisitRenderableNode(node); }
  virtual void VisitViewerRefNode(cCompositionTreeNode* node) { VisitViewerRefNodeBase(node); }
  virtual void VisitResourceNode(cCompositionTreeNode* node) { VisitCompositionTreeNode(node); }
  virtual void VisitPartitionNode(cCompositionTreeNode* node) { VisitTransformNode(node); }
  virtual void VisitSceneNode(cCompositionTreeNode* node) { VisitPartitionNode(node); }
  virtual void VisitExplicitBoundNode(cCompositionTreeNode* node) { VisitBoundedNode(node); }

 protected:
  virtual ~cNodeVisitor() = default;
  uint32 mnRefCount = 0;
};

// The printable name of a mask bit ("Unknown App Bit" for bits 14-31).
const char* GetMaskBitName(uint32 bit);

// The tree dump's counters: the total and one per mask bit 0-9.
struct sNodeTypeCounts {
  uint32 total = 0;
  uint32 perBit[10] = {};
};
// Total + 1, and + 1 for each of the bits 0-9 set on the node.
void CountNodeTypes(cCompositionTreeNode* node, sNodeTypeCounts& counts);
// The count held by others: AddRef, then Release's answer.
uint32 GetReferenceCount(cIJQUnknown* object);
