/*
 * Keeps the bounded nodes of a scene in a member list or in sub-partitions, and puts off the
 * sorting until someone looks. Nodes whose place may have changed wait in two pending lists;
 * ProcessPartitioningUpdates empties these, partitions first, and the Scene-prefixed queries run
 * it before they read the lists. The plain queries take the lists as they stand. Removal leaves a
 * null slot and records it in a free list, so that the indexes stored in the other nodes stay
 * valid until Compact closes the holes. The resource part shares the node's reference count and
 * routes foreign interface ids back to it.
 */
#include "scenegraph/nodes/SceneNode.h"

#include <algorithm>

#include "framework/core/JQSystemService.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/nodes/SubPartitions.h"

namespace {

// Splits the ids between node and resource part. Both QueryInterface methods use this one test, so
// neither sends an id back to the part it came from.
bool IsResourcePartId(uint32 iid) {
  return iid == kIIDSGResource || iid == kIIDSGReadable || iid == kIIDSGWritable || iid == kIIDSGResourceRef ||
         iid == kIIDJQPersistResource;
}

// The pointer comes with a reference that the caller must release; null means that the service is
// not registered.
cISceneGraphSystem* LookupSceneGraphSystem() {
  cISceneGraphSystem* system = nullptr;
  if (!JQLookupService(kSceneGraphService, kIIDSceneGraphSystemAlt, reinterpret_cast<void**>(&system))) return nullptr;
  return system;
}

// The unlimited box: every float the box can hold.
cBoundingBox UnlimitedBox() {
  return {{-kMathFloatMax, -kMathFloatMax, -kMathFloatMax}, {kMathFloatMax, kMathFloatMax, kMathFloatMax}};
}

// Erases the null entries of a slot list (the rest keeps its order) and
// tells every entry from the first erased index on its new index.
template <class T>
void Compact(std::vector<T*>& list, std::vector<uint32>& freeSlots, cPartitionNode* owner) {
  // The list is rebuilt once more than about 15 percent of its slots are free. With 100 slots, 14
  // holes give 93.3 and nothing happens, while 16 give 106.7 and the holes are closed. An empty
  // list compares 0 with 0 and returns.
  if (!(float(freeSlots.size()) * 6.6666665f > float(list.size()))) return;
  freeSlots.clear();
  auto first = std::find(list.begin(), list.end(), nullptr);
  // Entries before the first hole do not move and need no new index. For [a, null, b] this is 1,
  // and just b is told its new index, 1. Without a hole it equals the list size and the loop below
  // does nothing.
  const size_t lowest = size_t(first - list.begin());
  list.erase(std::remove(first, list.end(), nullptr), list.end());
  for (size_t i = lowest; i < list.size(); ++i) list[i]->SetPartition(owner, uint32(i));
}

}  // namespace

cSceneNode::cSceneNode() {
  SetMaskBit(kSceneNodeMaskBit, true);
  SetMaskBit(kCachedSpatialDataUpdateReqMaskBit, false);
  SetBoneId(0);
  // Without the service the scene works unlisted. The destructor looks the service up again and
  // passes the same cPartitionNode pointer, so that both calls name the scene alike.
  if (cISceneGraphSystem* system = LookupSceneGraphSystem()) {
    system->AddScene(static_cast<cPartitionNode*>(this));
    system->Release();
  }
}

cSceneNode::~cSceneNode() {
  // This comes before the pending lists are drained, because it requests a new placement for each
  // member it lets go, and those requests can land in the lists that the loops below empty.
  ClearPartition();
  // Every node queued again goes through the unlink handling, which cancels
  // its update; a node it leaves in the list is dropped from it here.
  while (!mPendingPartitions.empty()) {
    cPartitionNode* node = mPendingPartitions.front();
    MarkSubtreeDisconnected(FindSpatialUpdateRoot(node), this);
    // The call above may have cancelled this node already. Without comparing the front again, the
    // erase would drop the next node unhandled.
    if (!mPendingPartitions.empty() && mPendingPartitions.front() == node) {
      mPendingPartitions.erase(mPendingPartitions.begin());
      node->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
    }
  }
  while (!mPendingNodes.empty()) {
    cBoundedNode* node = mPendingNodes.front();
    MarkSubtreeDisconnected(FindSpatialUpdateRoot(node), this);
    if (!mPendingNodes.empty() && mPendingNodes.front() == node) {
      mPendingNodes.erase(mPendingNodes.begin());
      // The bit goes together with the entry, as in ProcessPartitioningUpdates, so the node does
      // not claim an update that no list holds any more.
      node->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
    }
  }
  if (cISceneGraphSystem* system = LookupSceneGraphSystem()) {
    system->RemoveScene(static_cast<cPartitionNode*>(this));
    system->Release();
  }
}

bool cSceneNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDSceneNode) {
    *out = this;
    AddRef();
    return true;
  }
  if (IsResourcePartId(iid)) return mResource.QueryInterface(iid, out);
  return cPartitionNode::QueryInterface(iid, out);
}

bool cSceneNode::IsA(uint32 iid) { return iid == kIIDSceneNode || cPartitionNode::IsA(iid); }

bool cSceneNode::Clone(uint32, uint32, void** out, cCloneContext*) {
  // The pointer is nulled although the call fails, so a caller that ignores the result does not
  // use a stale one.
  if (out) *out = nullptr;
  return false;
}

void cSceneNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitSceneNode(this);
}

// The frame is ignored: an unlimited box is the same in any frame, and transforming corners at the
// float maximum could overflow.
void cSceneNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform&) { out = UnlimitedBox(); }
void cSceneNode::GetWorldBoundingBox(cBoundingBox& out) { out = UnlimitedBox(); }

// ---------------------------------------------------------------- queue

void cSceneNode::QueuePartitioningUpdate(cBoundedNode* node) {
  if (!node) return;
  // The mask bit picks the list and justifies the cast. It has to be the same when the node is
  // cancelled, or CancelPartitioningUpdate searches the wrong list.
  if (node->IsMaskBitSet(kPartitionNodeMaskBit))
    mPendingPartitions.push_back(static_cast<cPartitionNode*>(node));
  else
    mPendingNodes.push_back(node);
}

void cSceneNode::CancelPartitioningUpdate(cBoundedNode* node) {
  if (!node) return;
  if (node->IsMaskBitSet(kPartitionNodeMaskBit)) {
    auto it = std::find(mPendingPartitions.begin(), mPendingPartitions.end(), node);
    if (it != mPendingPartitions.end()) mPendingPartitions.erase(it);
  } else {
    auto it = std::find(mPendingNodes.begin(), mPendingNodes.end(), node);
    if (it != mPendingNodes.end()) mPendingNodes.erase(it);
  }
}

// Places the queued partitions and then the queued nodes, so that nodes are offered to
// sub-partitions that are already in position. Adopting a sub-partition requests updates for the
// scene's members, and those that get queued here are still handled by the second loop.
void cSceneNode::ProcessPartitioningUpdates() {
  if (!HasPending()) return;
  // By index: placing a partition can queue further nodes.
  for (size_t i = 0; i < mPendingPartitions.size(); ++i) {
    cPartitionNode* p = mPendingPartitions[i];
    // Stale spatial data is refreshed first, so the placement below works with current values.
    if (p->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) UpdateSubtreeSpatialData(p);
    // The scene itself (queued when it moved) is the top of its partitions,
    // never one of them.
    if (p != this) {
      cPartitionNode* q = p->GetPartition();
      // The present holder gets the first chance to keep the partition. If there is none, or it
      // refuses, the search starts again from the top of the scene.
      if (!q || !q->UpdateSubPartition(p)) AddSubPartition(p);
    }
    p->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
  }
  mPendingPartitions.clear();
  for (size_t i = 0; i < mPendingNodes.size(); ++i) {
    cBoundedNode* n = mPendingNodes[i];
    cPartitionNode* q = n->GetPartition();
    // An included node is kept, moved or newly placed; one that is no longer included is just
    // taken out of its holder, if it has one.
    if (n->IsMaskBitSet(kIncludeInPartitionMaskBit)) {
      if (n->HasInfiniteBounds()) {
        // A node without bounds belongs to the scene itself: one that a
        // sub-partition still holds from when it had bounds (a point light
        // turned directional) would be culled with its old cell.
        if (q && q != this) q->RemoveNode(n);
        // StoreMember is called directly because AddNode would offer the node to the
        // sub-partitions first. A node the scene holds already keeps its slot.
        if (!n->GetPartition()) StoreMember(n);
      } else if (!q || !q->UpdateNode(n)) {
        AddNode(n);
      }
    } else if (q) {
      q->RemoveNode(n);
    }
    if (n->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) UpdateSubtreeSpatialData(n);
    n->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
  }
  mPendingNodes.clear();
  // Compaction renumbers entries, so it waits until the placements are done. It is reached just
  // when something was pending; holes left by removals alone stay until then.
  Compact(mSubPartitions, mFreeSubPartitionSlots, this);
  Compact(mMembers, mFreeMemberSlots, this);
}

// ---------------------------------------------------------------- partition

void cSceneNode::StoreMember(cBoundedNode* node) {
  uint32 index;
  if (!mFreeMemberSlots.empty()) {
    index = mFreeMemberSlots.back();
    mFreeMemberSlots.pop_back();
    mMembers[index] = node;
  } else {
    index = uint32(mMembers.size());
    mMembers.push_back(node);
  }
  // The stored index lets UpdateNode and RemoveNode reach the slot without a search.
  node->SetPartition(this, index);
}

bool cSceneNode::AddSubPartition(cPartitionNode* p) {
  if (!p || p == this) return false;
  for (cPartitionNode* s : mSubPartitions)
    if (s && s->AddSubPartition(p)) return true;
  AdoptSubPartition(this, {mSubPartitions, mFreeSubPartitionSlots}, p);
  // The new sub-partition may have room for nodes that had to stay with the scene, so these are
  // asked to be placed again. This is not needed when an existing sub-partition took it, since
  // that returns above.
  for (size_t i = 0; i < mMembers.size(); ++i)
    if (mMembers[i]) RequestPartitioningUpdate(mMembers[i]);
  return true;
}

// The first sub-partition that accepts the node gets it; otherwise the scene keeps it, so this
// fails for null alone.
bool cSceneNode::AddNode(cBoundedNode* n) {
  if (!n) return false;
  for (cPartitionNode* s : mSubPartitions)
    if (s && s->AddNode(n)) return true;
  StoreMember(n);
  return true;
}

bool cSceneNode::UpdateNode(cBoundedNode* n) {
  if (!n) return false;
  const uint32 index = n->GetPartitionIndex();
  // The slot must really hold this node. If holder, range or entry disagree, the node is treated
  // as a new one.
  if (n->GetPartition() != this || index >= mMembers.size() || mMembers[index] != n) return AddNode(n);
  // The node is detached before it is offered, but its slot stays reserved. The slot is freed once
  // a sub-partition accepts the node; otherwise the old index is restored below.
  n->SetPartition(nullptr, 0);
  for (cPartitionNode* s : mSubPartitions) {
    if (s && s->AddNode(n)) {
      mMembers[index] = nullptr;
      mFreeMemberSlots.push_back(index);
      return true;
    }
  }
  n->SetPartition(this, index);
  return true;
}

void cSceneNode::RemoveSubPartition(cPartitionNode* p) {
  DropSubPartition(this, {mSubPartitions, mFreeSubPartitionSlots}, p);
}

void cSceneNode::RemoveNode(cBoundedNode* n) {
  if (!n || n->GetPartition() != this) return;
  const uint32 index = n->GetPartitionIndex();
  if (index >= mMembers.size() || mMembers[index] != n) return;
  mFreeMemberSlots.push_back(index);
  // The slot becomes a hole instead of being erased, which would shift the later members away from
  // their stored indexes.
  mMembers[index] = nullptr;
  n->SetPartition(nullptr, 0);
}

void cSceneNode::ClearPartition() {
  ReleaseSubPartitions(this, {mSubPartitions, mFreeSubPartitionSlots});
  for (size_t i = 0; i < mMembers.size(); ++i) {
    if (cBoundedNode* m = mMembers[i]) {
      // RemoveNode does not shorten the list, so the loop index stays valid. The request follows
      // so that the released node can find a new place.
      RemoveNode(m);
      RequestPartitioningUpdate(m);
    }
  }
}

// ---------------------------------------------------------------- queries

int cSceneNode::Query(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume) {
  // Every path returns 1, so hits reach the caller through the visitor. A visitor that answers 1
  // ends the walk, and a nonzero answer from the sub-partitions skips the scene's members.
  if (!visitor) return 1;
  if (QuerySubPartitions(mSubPartitions, visitor, volume)) return 1;
  for (size_t i = 0; i < mMembers.size(); ++i)
    if (mMembers[i] && visitor->Visit(mMembers[i], volume) == 1) return 1;
  return 1;
}

int cSceneNode::QueryWithArgument(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume, void* argument) {
  if (!visitor) return 1;
  if (QuerySubPartitionsWithArgument(mSubPartitions, visitor, volume, argument)) return 1;
  for (size_t i = 0; i < mMembers.size(); ++i)
    if (mMembers[i] && visitor->VisitWithArgument(mMembers[i], volume, argument) == 1) return 1;
  return 1;
}

void cSceneNode::QueryNearest(float& distance, void* argument, cPartitionNearestVisitor* visitor,
                              cIBoundingVolume* volume) {
  if (!visitor) return;
  // There is no early end here. The same distance reference runs through the sub-partitions and
  // then the members, so a visitor can compare each candidate with the value left by the earlier
  // ones.
  QueryNearestInSubPartitions(mSubPartitions, distance, argument, visitor, volume);
  for (size_t i = 0; i < mMembers.size(); ++i)
    if (mMembers[i]) visitor->VisitNearest(argument, distance, mMembers[i], volume);
}

void cSceneNode::CollectRenderables(cRenderContext* context) {
  if (!context) return;
  CollectSubPartitionRenderables(mSubPartitions, context);
  constexpr uint32 kRenderableBits = (1u << kRenderableNodeMaskBit) | (1u << kAddToDisplayListMaskBit);
  cRenderContext::Filter* filter = context->GetFilter();
  for (size_t i = 0; i < mMembers.size(); ++i) {
    cBoundedNode* m = mMembers[i];
    // Both bits must be set; a plain nonzero test would let a node through that has just one of
    // them. Members get no volume test here, just these bits and the optional filter.
    if (!m || (m->GetMaskBits() & kRenderableBits) != kRenderableBits) continue;
    if (filter && !filter->Accept(m, context)) continue;
    // Bit 5 is set by the renderable layer alone.
    static_cast<cRenderableNode*>(m)->AddToDisplayList(context, 0);
  }
}

int cSceneNode::SceneQueryWithArgument(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume, void* argument) {
  ProcessPartitioningUpdates();
  return QueryWithArgument(visitor, volume, argument);
}

int cSceneNode::SceneQuery(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume) {
  ProcessPartitioningUpdates();
  return Query(visitor, volume);
}

void cSceneNode::SceneQueryNearest(float& distance, void* argument, cPartitionNearestVisitor* visitor,
                                   cIBoundingVolume* volume) {
  ProcessPartitioningUpdates();
  QueryNearest(distance, argument, visitor, volume);
}

void cSceneNode::SceneCollectRenderables(cRenderContext* context) {
  ProcessPartitioningUpdates();
  CollectRenderables(context);
}

void cSceneNode::FindNodesByInterface(uint32 iid, std::vector<cJQRefPtr<cCompositionTreeNode>>& out) {
  cNodeRange range;
  GetSubtree(range, false, nullptr);
  for (; !range.AtEnd(); range.Next()) {
    cCompositionTreeNode* node = range.Get();
    void* p = nullptr;
    if (node && node->QueryInterface(iid, &p)) {
      // The list holds the node itself; the interface pointer serves as a yes or no. Results are
      // appended to what the caller already has in it.
      out.emplace_back(node);
      node->Release();  // the reference QueryInterface added (one count per node)
    }
  }
}

// ---------------------------------------------------------------- stored form

bool cSceneNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && mResource.WriteResourceBlock(out) &&
         WritePartition(out, writer);
}

bool cSceneNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  // The parts must be read in the order Write puts them out. The chain stops at the first failure,
  // which can leave the scene partly read.
  return in.ReadClassDescriptor(d) && mResource.ReadResourceBlock(in) && ReadPartition(in, reader);
}

bool cSceneNode::cResourcePart::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (IsResourcePartId(iid)) return cSGResource::QueryInterface(iid, out);
  return mNode.QueryInterface(iid, out);
}

bool cSceneNode::cResourcePart::ReadObject(cIJQPersistReader* reader) {
  if (!reader) return false;
  cSGSerializerInput in(reader);
  // Success needs both a true result and a stream that has recorded no failure.
  return mNode.Read(in, reader) && !in.Failed();
}

bool cSceneNode::cResourcePart::WriteObject(cIJQPersistWriter* writer) {
  if (!writer) return false;
  cSGSerializerOutput out(writer);
  return mNode.Write(out, writer) && !out.Failed();
}
