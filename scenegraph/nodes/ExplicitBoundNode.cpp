/*
 * Answers box and intersection queries from one counted volume. Each query first calls
 * RefreshIfStale, so that mWorld is current when the local volume is placed with it.
 * SetBoundingVolume swaps the volume and then invalidates the spatial data, so later queries work
 * from the new bounds.
 */
#include "scenegraph/nodes/ExplicitBoundNode.h"

#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/nodes/NodeVolumes.h"

cExplicitBoundNode::cExplicitBoundNode() { SetMaskBit(kExplicitBoundNodeMaskBit, true); }

cExplicitBoundNode::~cExplicitBoundNode() {
  if (mpVolume) mpVolume->Release();
}

bool cExplicitBoundNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDExplicitBoundNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cBoundedNode::QueryInterface(iid, out);
}

bool cExplicitBoundNode::IsA(uint32 iid) { return iid == kIIDExplicitBoundNode || cBoundedNode::IsA(iid); }

void cExplicitBoundNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitExplicitBoundNode(this);
}

void cExplicitBoundNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  RefreshIfStale();
  cTransform t = TransformOfRigid(mWorld);
  // The node's own placement comes first and the caller's frame after it, so the box comes out in
  // that frame.
  t.Concatenate(frame);
  if (mpVolume) {
    mpVolume->GetBounds(&out, t);
  } else {
    out = cBoundingBox(t.mvTranslation, t.mvTranslation);
  }
}

void cExplicitBoundNode::GetWorldBoundingBox(cBoundingBox& out) {
  RefreshIfStale();
  if (mpVolume)
    mpVolume->GetBounds(&out, mWorld);
  else
    out = cBoundingBox(mWorld.mvTranslation, mWorld.mvTranslation);
}

bool cExplicitBoundNode::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  (void)argument;  // the volumes of this system take no argument
  return Intersects(volume);
}

bool cExplicitBoundNode::Intersects(cIBoundingVolume* volume) {
  RefreshIfStale();
  return mpVolume && VolumeIntersectsVolume(volume, mpVolume, TransformOfRigid(mWorld));
}

bool cExplicitBoundNode::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  RefreshIfStale();
  float d = 0.0f;
  // `distance` is both limit and result: with 5 passed in, a hit at 3 stores 3, while one at 5 or
  // beyond returns false and leaves it alone.
  if (!mpVolume || !VolumeNearestDistanceToVolume(volume, d, mpVolume, TransformOfRigid(mWorld)) || !(d < distance))
    return false;
  distance = d;
  return true;
}

void cExplicitBoundNode::SetBoundingVolume(cIBoundingVolume* source) {
  cISolidVolume* copy = nullptr;
  // Cloning before the old volume is released lets a caller pass in the volume this node already
  // holds.
  if (source && !source->Clone(kIIDSolidVolume, reinterpret_cast<void**>(&copy))) copy = nullptr;
  if (mpVolume) mpVolume->Release();
  mpVolume = copy;
  InvalidateSpatialData(this);
}

bool cExplicitBoundNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteBounded(out, writer);
}

bool cExplicitBoundNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  return in.ReadClassDescriptor(d) && ReadBounded(in, reader);
}
