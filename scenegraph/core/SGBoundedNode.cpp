/*
 * Implements the bounded and partition layers of the scene graph's node classes. Bounds queries
 * first bring the cached world transform up to date when it is marked stale, then answer from its
 * translation. Changing the partition flag asks for a new placement and tells listeners. Reading
 * and writing nest layer by layer, each with its own class descriptor, so both directions must
 * keep the same order.
 */
#include "scenegraph/core/SGBoundedNode.h"

#include "scenegraph/core/SGNodeVisitor.h"

cBoundedNode::cBoundedNode() {
  SetMaskBit(kBoundedNodeMaskBit, true);
  // New nodes take part in partitioning by default. The bit is set directly, so construction sends
  // no event and requests no update.
  SetMaskBit(kIncludeInPartitionMaskBit, true);
}

// A successful query adds a reference that the caller must release. Ids unknown here go on to the
// base class.
bool cBoundedNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDBoundedNode) {
    *out = static_cast<cBoundedNode*>(this);
    AddRef();
    return true;
  }
  return cTransformNode::QueryInterface(iid, out);
}

bool cBoundedNode::IsA(uint32 iid) { return iid == kIIDBoundedNode || cTransformNode::IsA(iid); }

void cBoundedNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitBoundedNode(this);
}

// Queries that read mWorld call this first; otherwise they could answer with a transform from
// before the last change.
void cBoundedNode::RefreshIfStale() {
  if (IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) UpdateSubtreeSpatialData(this);
}

void cBoundedNode::GetWorldTransform(cRigidTransform& out) {
  RefreshIfStale();
  out = mWorld;
}

void cBoundedNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                           uint32 boneCount) {
  cTransformNode::UpdateCachedSpatialData(world, bones, boneCount);
  mWorld = world;
}

void cBoundedNode::SetIncludeInPartition(bool on) {
  // Without this test, setting the same value again would cause a needless placement and event.
  if (IsMaskBitSet(kIncludeInPartitionMaskBit) == on) return;
  // The bit changes before the request and the event, so whoever reacts to them already sees the
  // new value.
  SetMaskBit(kIncludeInPartitionMaskBit, on);
  RequestPartitioningUpdate(this);
  cAttributeValueNone none;
  SendEvent(kMsgIncludeInPartitionStateChanged, 0, &none);
}

// Only records the place; it takes no reference on the partition and does not add the node to it.
void cBoundedNode::SetPartition(cPartitionNode* partition, uint32 index) {
  mpPartition = partition;
  mnPartitionIndex = index;
}

void cBoundedNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  RefreshIfStale();
  cVector3 p = mWorld.mvTranslation;
  p = frame.TransformPoint(p);
  out = cBoundingBox(p, p);
}

void cBoundedNode::GetWorldBoundingBox(cBoundingBox& out) {
  RefreshIfStale();
  out = cBoundingBox(mWorld.mvTranslation, mWorld.mvTranslation);
}

// This layer has no shape to test, so the answer is false for every volume and the nearest
// distance stays untouched.
bool cBoundedNode::IntersectsWithArgument(cIBoundingVolume*, void*) { return false; }
bool cBoundedNode::Intersects(cIBoundingVolume*) { return false; }
bool cBoundedNode::IntersectNearest(float&, cIBoundingVolume*) { return false; }

bool cBoundedNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) { return ReadBounded(in, reader); }

bool cBoundedNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) { return WriteBounded(out, writer); }

bool cBoundedNode::WriteBounded(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  // Writing stops at the first failure, so a false result can leave a partly written record.
  return out.WriteClassDescriptor({"cBoundedNode", 0, 5}) && WriteTransform(out, writer) &&
         out.WriteBool(IsMaskBitSet(kIncludeInPartitionMaskBit));
}

bool cBoundedNode::ReadBounded(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  bool include = true;
  if (!in.ReadClassDescriptor(d) || !ReadTransform(in, reader) || !in.ReadBool(include)) return false;
  // The flag is read for partition nodes too, which keeps the stream in step, but is not applied
  // to them. Other nodes go through the setter, so a changed value also triggers the update and
  // the event.
  if (!IsMaskBitSet(kPartitionNodeMaskBit)) SetIncludeInPartition(include);
  return true;
}

// ReadBounded tests this bit to tell partitions from ordinary bounded nodes.
cPartitionNode::cPartitionNode() { SetMaskBit(kPartitionNodeMaskBit, true); }

bool cPartitionNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDPartitionNode) {
    *out = static_cast<cPartitionNode*>(this);
    AddRef();
    return true;
  }
  return cBoundedNode::QueryInterface(iid, out);
}

bool cPartitionNode::IsA(uint32 iid) { return iid == kIIDPartitionNode || cBoundedNode::IsA(iid); }

void cPartitionNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitPartitionNode(this);
}

bool cPartitionNode::UpdateSubPartition(cPartitionNode* partition) {
  RemoveSubPartition(partition);
  return false;
}

bool cPartitionNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) { return ReadPartition(in, reader); }

bool cPartitionNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) { return WritePartition(out, writer); }

// The partition's descriptor comes first, then the whole bounded record with its own descriptor;
// ReadPartition relies on this order.
bool cPartitionNode::WritePartition(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor({"cPartitionNode", 0, 3}) && WriteBounded(out, writer);
}

bool cPartitionNode::ReadPartition(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadBounded(in, reader);
}
