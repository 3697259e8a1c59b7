/*
 * Carries a rigid transform and a bone id through a composition tree. Attribute writes check the
 * value's kind and then use the same setters that callers use. Those setters store the new local
 * state and mark spatial data stale, and a bone id change marks whole skeletons. World transforms
 * are not stored here: they are computed on request by walking up the parents. Cloning and reading
 * assign the fields directly instead, without the setters' invalidation.
 */
#include "scenegraph/core/SGTransformNode.h"

#include "scenegraph/core/SGNodeVisitor.h"

namespace {

// Marks the subtree of the node's spatial update root (its skeleton root for
// a bone) stale, whether or not the node itself already is.
void MarkSkeletonStale(cCompositionTreeNode* node) {
  cCompositionTreeNode* root = FindSpatialUpdateRoot(node);
  MarkSubtreeStale(root, root->GetSceneNode());
}

}  // namespace

bool cAttributeValueInt::Assign(const cAttributeValue& other) {
  // The type ids must match before the static_cast below is valid. On a mismatch the stored value
  // stays as it was.
  if (other.GetTypeId() != GetTypeId()) return false;
  mnValue = static_cast<const cAttributeValueInt&>(other).mnValue;
  return true;
}

bool cAttributeValueQuaternion::Assign(const cAttributeValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mq = static_cast<const cAttributeValueQuaternion&>(other).mq;
  return true;
}

bool cAttributeValueRigidTransform::Assign(const cAttributeValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mTransform = static_cast<const cAttributeValueRigidTransform&>(other).mTransform;
  return true;
}

cTransformNode::cTransformNode() { SetMaskBit(kTransformNodeMaskBit, true); }

bool cTransformNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDTransformNode) {
    *out = static_cast<cTransformNode*>(this);
    // The caller receives its own reference and has to release it.
    AddRef();
    return true;
  }
  return cCompositionTreeNode::QueryInterface(iid, out);
}

bool cTransformNode::IsA(uint32 iid) { return iid == kIIDTransformNode || cCompositionTreeNode::IsA(iid); }

void cTransformNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitTransformNode(this);
}

bool cTransformNode::SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) {
  // Ids of other layers leave here before the null check, so the base class decides what a null
  // value means for them.
  switch (attributeId) {
    case kBoneID:
    case kBoneTranslation:
    case kBoneOrientation:
    case kBoneTransform: break;
    default: return cCompositionTreeNode::SetAttribute(attributeId, index, value);
  }
  // The kind check is what makes the static_casts below valid; no field changes when it fails.
  if (!value || !IsAttributeKind(attributeId, value)) return false;
  switch (attributeId) {
    case kBoneID: SetBoneId(static_cast<const cAttributeValueInt*>(value)->mnValue); break;
    case kBoneTranslation: {
      const float* f = static_cast<const cAttributeValueF3*>(value)->Data();
      SetTranslation(cVector3(f[0], f[1], f[2]));
      break;
    }
    case kBoneOrientation: SetRotation(static_cast<const cAttributeValueQuaternion*>(value)->mq); break;
    // Only kBoneTransform can get here, as the first switch has sent other ids away.
    default: SetTransform(static_cast<const cAttributeValueRigidTransform*>(value)->mTransform); break;
  }
  return true;
}

bool cTransformNode::GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) {
  switch (attributeId) {
    case kBoneID:
    case kBoneTranslation:
    case kBoneOrientation:
    case kBoneTransform: break;
    default: return cCompositionTreeNode::GetAttribute(value, attributeId, index);
  }
  // The caller supplies a value object of the attribute's own kind, which is filled in place and
  // left untouched on failure.
  if (!value || !IsAttributeKind(attributeId, value)) return false;
  switch (attributeId) {
    case kBoneID: static_cast<cAttributeValueInt*>(value)->mnValue = mnBoneId; break;
    case kBoneTranslation: {
      float* f = static_cast<cAttributeValueF3*>(value)->Data();
      f[0] = mLocal.mvTranslation.x;
      f[1] = mLocal.mvTranslation.y;
      f[2] = mLocal.mvTranslation.z;
      break;
    }
    case kBoneOrientation: static_cast<cAttributeValueQuaternion*>(value)->mq = mLocal.mqRotation; break;
    default: static_cast<cAttributeValueRigidTransform*>(value)->mTransform = mLocal; break;
  }
  return true;
}

void cTransformNode::GetWorldTransform(cRigidTransform& out) {
  out = mLocal;
  if (cCompositionTreeNode* parent = GetParent()) {
    // A separate variable is needed because out already holds the local part. Without rotations, a
    // local translation of (1,0,0) under a parent world of (0,2,0) gives (1,2,0).
    cRigidTransform parentWorld;
    parent->GetWorldTransform(parentWorld);
    out.Concatenate(parentWorld);
  }
}

void cTransformNode::ConcatenateLocal(cTransform& out, const cTransform& in) {
  // Flagged as holding a rotation: the inverses and bounds read the flags.
  cTransform local = cTransform::RotationFrame(mLocal.mvTranslation, mLocal.mqRotation);
  local.Concatenate(in);
  // out is written last, so it may be the same object as in.
  out = local;
}

void cTransformNode::ConcatenateLocal(cRigidTransform& out, const cRigidTransform& in) {
  cRigidTransform local = mLocal;
  local.Concatenate(in);
  out = local;
}

void cTransformNode::ConcatenateWithLocal(cTransform& out, const cTransform& in) {
  cTransform t = in;
  // The opposite order to ConcatenateLocal: in comes first, then the local transform. Working on a
  // copy again lets out and in be one object.
  t.ConcatenateRigid(mLocal);
  out = t;
}

void cTransformNode::ConcatenateWithLocal(cRigidTransform& out, const cRigidTransform& in) {
  cRigidTransform t = in;
  t.Concatenate(mLocal);
  out = t;
}

void cTransformNode::SetBoneId(sint32 id) {
  if (id == mnBoneId) return;
  if (IsMaskBitSet(kSceneNodeMaskBit)) {
    mnBoneId = id;
    return;
  }
  // The skeleton the node leaves and the one it joins are marked from their
  // roots: the bone lists of both change. Marking from the node alone would
  // stop at the node once it is stale (always so for the second root, after
  // the first marking), leaving the other nodes of that skeleton with bone
  // lists that miss or still hold this node.
  MarkSkeletonStale(this);
  // The root lookup depends on the stored id, so the first marking must run before this assignment
  // and the second after it.
  mnBoneId = id;
  MarkSkeletonStale(this);
}

void cTransformNode::SetTranslationRotation(const cVector3& translation, const cQuaternion& rotation) {
  // Both parts are stored together, so the invalidation check runs once.
  StoreLocal(cRigidTransform(translation, rotation));
}

void cTransformNode::SetTransform(const cRigidTransform& transform) { StoreLocal(transform); }

void cTransformNode::SetTranslation(const cVector3& translation) {
  mLocal.mvTranslation = translation;
  LocalChanged();
}

void cTransformNode::SetRotation(const cQuaternion& rotation) {
  mLocal.mqRotation = rotation;
  LocalChanged();
}

void cTransformNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cCompositionTreeNode::CopyInto(target, mode, context);
  // A target of another type keeps only what the base class copied.
  if (auto* t = dynamic_cast<cTransformNode*>(target)) {
    t->mnBoneId = mnBoneId;
    t->mLocal = mLocal;
  }
}

bool cTransformNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) { return ReadTransform(in, reader); }

bool cTransformNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) { return WriteTransform(out, writer); }

bool cTransformNode::WriteTransform(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  const cRigidTransform& t = mLocal;
  // The field order must match ReadTransform. The chain stops at the first failed write, leaving
  // what was already written in the stream.
  return out.WriteClassDescriptor({"cTransformNode", kClassTransformNode, 7}) && WriteCompositionTree(out, writer) &&
         out.WriteFloat(t.mvTranslation.x) && out.WriteFloat(t.mvTranslation.y) && out.WriteFloat(t.mvTranslation.z) &&
         out.WriteFloat(t.mqRotation.x) && out.WriteFloat(t.mqRotation.y) && out.WriteFloat(t.mqRotation.z) &&
         out.WriteFloat(t.mqRotation.w) && out.WriteSint32(mnBoneId);
}

bool cTransformNode::ReadTransform(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadCompositionTree(in, reader)) return false;
  // Values are read into locals first, so a short stream leaves mLocal and mnBoneId unchanged,
  // though the base layer may already have been read.
  cRigidTransform t;
  uint32 bone = 0;
  if (!in.ReadFloat(t.mvTranslation.x) || !in.ReadFloat(t.mvTranslation.y) || !in.ReadFloat(t.mvTranslation.z) ||
      !in.ReadFloat(t.mqRotation.x) || !in.ReadFloat(t.mqRotation.y) || !in.ReadFloat(t.mqRotation.z) ||
      !in.ReadFloat(t.mqRotation.w) || !in.ReadUint32(bone))
    return false;
  mLocal = t;
  // The id is written signed and read unsigned; the cast restores negative ids, so 4294967295
  // becomes -1 again.
  mnBoneId = sint32(bone);
  return true;
}
