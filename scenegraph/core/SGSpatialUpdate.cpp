// Stale marks, partitioning requests and the lazy refresh of world
// transforms. The walks go down the sibling chains and back up the parent
// links, so a deep tree costs no stack.
#include <utility>
#include <vector>

#include "scenegraph/core/SGBoundedNode.h"

namespace {

// Pre-order over the subtree of root; `visit` answers whether to enter the
// node's children.
template <class F>
void WalkSubtree(cCompositionTreeNode* root, F visit) {
  cCompositionTreeNode* n = root;
  for (;;) {
    if (visit(n) && n->GetFirstChild()) {
      n = n->GetFirstChild();
      continue;
    }
    while (n != root && !n->GetNextSibling()) n = n->GetParent();
    if (n == root) return;
    n = n->GetNextSibling();
  }
}

cBoundedNode* AsBounded(cCompositionTreeNode* node) {
  return node->IsMaskBitSet(kBoundedNodeMaskBit) ? dynamic_cast<cBoundedNode*>(node) : nullptr;
}

cPartitionNode* AsPartition(cCompositionTreeNode* node) {
  return node->IsMaskBitSet(kPartitionNodeMaskBit) ? dynamic_cast<cPartitionNode*>(node) : nullptr;
}

void SendStateChanged(cCompositionTreeNode* node, uint32 eventId) {
  cAttributeValueNone none;
  node->SendEvent(eventId, 0, &none);
}

// Queues a stale bounded node with the scene (bit 13 marks it queued).
void QueueWithScene(cCompositionTreeNode* node, cPartitionNode* scene) {
  if (!scene || node->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) return;
  cBoundedNode* bounded = AsBounded(node);
  if (!bounded) return;
  scene->QueuePartitioningUpdate(bounded);
  node->SetMaskBit(kPartitioningUpdateReqMaskBit, true);
  SendStateChanged(node, kMsgPartitioningUpdateReqStateChanged);
}

void MarkOne(cCompositionTreeNode* n, cPartitionNode* scene) {
  n->SetMaskBit(kCachedSpatialDataUpdateReqMaskBit, true);
  QueueWithScene(n, scene);
  if (cPartitionNode* partition = AsPartition(n)) partition->ClearPartition();
}

struct sWorldEntry {
  cCompositionTreeNode* node;
  cRigidTransform world;
};

// The work lists of one refresh, kept with their room between calls.
struct sSpatialWork {
  sSpatialWork() { bones.reserve(50); }
  std::vector<sBoneTransform> bones;
  std::vector<sWorldEntry> deferred;
  std::vector<sWorldEntry> roots;
  std::vector<sWorldEntry> stack;
};

void Deliver(cCompositionTreeNode* n, const cRigidTransform& world, sSpatialWork& work) {
  if (n->IsMaskBitSet(kShapeRefNodeMaskBit))
    work.deferred.push_back({n, world});
  else
    n->UpdateCachedSpatialData(world, nullptr, 0);
}

// Gives every node below r its world transform; skeleton roots (bone id 0)
// below r go to the root list for a pass of their own.
void Visit(cCompositionTreeNode* r, const cRigidTransform& world, sSpatialWork& work) {
  Deliver(r, world, work);
  work.stack.clear();
  work.stack.push_back({r, world});
  cCompositionTreeNode* c = r->GetFirstChild();
  for (;;) {
    while (c) {
      cRigidTransform wc;
      c->ConcatenateLocal(wc, work.stack.back().world);
      const sint32 bone = c->GetBoneId();
      if (bone == 0) {
        work.roots.push_back({c, wc});
        c = c->GetNextSibling();
        continue;
      }
      if (bone != kNoBoneId) work.bones.push_back({bone, wc});
      Deliver(c, wc, work);
      if (c->GetFirstChild()) {
        work.stack.push_back({c, wc});
        c = c->GetFirstChild();
        continue;
      }
      c = c->GetNextSibling();
    }
    cCompositionTreeNode* done = work.stack.back().node;
    work.stack.pop_back();
    if (work.stack.empty()) return;
    c = done->GetNextSibling();
  }
}

sSpatialWork gWork;
bool gbWorkBusy = false;

}  // namespace

// A skeleton root is its own update root. Any other node inside a skeleton,
// a bone or not, answers the skeleton root above it: a plain node between
// the root and its bones carries those bones when it moves, is linked in or
// taken out, and the shape reference nodes of the skeleton get their bone
// lists only from a pass that starts at the root.
cCompositionTreeNode* FindSpatialUpdateRoot(cCompositionTreeNode* node) {
  if (!node) return nullptr;
  if (node->GetBoneId() == 0) return node;
  for (cCompositionTreeNode* a = node->GetParent(); a; a = a->GetParent())
    if (a->GetBoneId() == 0) return a->IsMaskBitSet(kSceneNodeMaskBit) ? node : a;
  return node;
}

void InvalidateSpatialData(cCompositionTreeNode* node) {
  if (!node || node->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) return;
  cCompositionTreeNode* root = FindSpatialUpdateRoot(node);
  MarkSubtreeStale(root, root->GetSceneNode());
}

void RequestPartitioningUpdate(cBoundedNode* node) {
  if (!node || node->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) return;
  cPartitionNode* scene = node->GetSceneNode();
  if (!scene) return;
  scene->QueuePartitioningUpdate(node);
  node->SetMaskBit(kPartitioningUpdateReqMaskBit, true);
  SendStateChanged(node, kMsgPartitioningUpdateReqStateChanged);
}

void MarkSubtreeStale(cCompositionTreeNode* node, cPartitionNode* scene) {
  if (!node) return;
  WalkSubtree(node, [scene](cCompositionTreeNode* n) {
    if (n->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) return false;  // marked with its subtree
    MarkOne(n, scene);
    return true;
  });
}

void MarkSubtreeConnected(cCompositionTreeNode* node, cPartitionNode* scene) {
  if (!node) return;
  WalkSubtree(node, [scene](cCompositionTreeNode* n) {
    MarkOne(n, scene);
    return true;
  });
}

void MarkSubtreeDisconnected(cCompositionTreeNode* node, cPartitionNode* scene) {
  if (!node) return;
  WalkSubtree(node, [scene](cCompositionTreeNode* n) {
    n->SetMaskBit(kCachedSpatialDataUpdateReqMaskBit, true);
    if (cBoundedNode* bounded = AsBounded(n)) {
      if (scene && n->IsMaskBitSet(kPartitioningUpdateReqMaskBit)) {
        scene->CancelPartitioningUpdate(bounded);
        n->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
        SendStateChanged(n, kMsgPartitioningUpdateReqStateChanged);
      }
      if (cPartitionNode* holder = bounded->GetPartition()) {
        if (cPartitionNode* partition = AsPartition(n))
          holder->RemoveSubPartition(partition);
        else
          holder->RemoveNode(bounded);
      }
      // A partition that leaves gives back what it holds: the nodes filed
      // in it stay in the scene (they need not be below it) and are queued
      // to be placed anew; those below it are taken off the queue as the
      // walk reaches them.
      if (cPartitionNode* partition = AsPartition(n)) partition->ClearPartition();
    }
    return true;
  });
}

void UpdateSubtreeSpatialData(cCompositionTreeNode* node) {
  if (!node) return;
  // A refresh started from inside another one (an UpdateCachedSpatialData
  // override reading another stale tree) works on lists of its own.
  sSpatialWork local;
  sSpatialWork& work = gbWorkBusy ? local : gWork;
  const bool wasBusy = std::exchange(gbWorkBusy, true);

  cCompositionTreeNode* start = node;
  while (start->GetParent() && start->GetParent()->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit))
    start = start->GetParent();
  cRigidTransform parentWorld;
  if (start->GetParent()) start->GetParent()->GetWorldTransform(parentWorld);
  cRigidTransform startWorld;
  start->ConcatenateLocal(startWorld, parentWorld);
  work.roots.push_back({start, startWorld});
  for (size_t i = 0; i < work.roots.size(); ++i) {
    const sWorldEntry entry = work.roots[i];  // the list grows while it is walked
    if (entry.node->GetBoneId() == 0) work.bones.push_back({0, entry.world});
    Visit(entry.node, entry.world, work);
    for (const sWorldEntry& d : work.deferred)
      d.node->UpdateCachedSpatialData(d.world, work.bones.data(), uint32(work.bones.size()));
    work.bones.clear();
    work.deferred.clear();
  }
  work.roots.clear();
  gbWorkBusy = wasBusy;
}
