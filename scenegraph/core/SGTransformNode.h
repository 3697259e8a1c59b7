#pragma once
// cTransformNode: a composition-tree node with a local rigid transform and an
// optional bone id (0 marks a skeleton root). Callers move nodes with its
// setters; animation drives skeletons through its four bone attributes.
#include "scenegraph/core/SGNode.h"

// Values of the bone attributes.
class cAttributeValueInt final : public cAttributeValue {
 public:
  explicit cAttributeValueInt(sint32 value = 0) : mnValue(value) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdAttributeValueInt; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 4; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
  sint32 mnValue;
};

class cAttributeValueQuaternion final : public cAttributeValue {
 public:
  explicit cAttributeValueQuaternion(const cQuaternion& q = cQuaternion()) : mq(q) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdAttributeValueQuaternion; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 16; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
  cQuaternion mq;
};

class cAttributeValueRigidTransform final : public cAttributeValue {
 public:
  explicit cAttributeValueRigidTransform(const cRigidTransform& t = cRigidTransform()) : mTransform(t) {}
  bool Assign(const cAttributeValue& other) override;
  uint32 GetTypeId() const override { return kTypeIdAttributeValueRigidTransform; }
  uint32 GetObjectSize() const override { return sizeof(*this); }
  uint32 GetDataSize() const override { return 28; }
  cAttributeValue* CloneInto(void* memory) override { return JQCloneAttributeValueInto(this, memory); }
  cRigidTransform mTransform;
};

class cTransformNode : public cCompositionTreeNode {
 public:
  cTransformNode();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override { return SGTransformInfoTable(); }
  // The four bone attributes (the index is ignored); a value that is not the
  // attribute's registered kind is ignored. Other ids go to the layer below.
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override;
  bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) override;
  void Accept(cNodeVisitor* visitor) override;

  void GetLocalTransform(cRigidTransform& out) override { out = mLocal; }
  // Local transform followed by the parent's world transform.
  void GetWorldTransform(cRigidTransform& out) override;
  sint32 GetBoneId() override { return mnBoneId; }
  void ConcatenateLocal(cTransform& out, const cTransform& in) override;
  void ConcatenateLocal(cRigidTransform& out, const cRigidTransform& in) override;
  void ConcatenateWithLocal(cTransform& out, const cTransform& in) override;
  void ConcatenateWithLocal(cRigidTransform& out, const cRigidTransform& in) override;

  virtual void SetBoneId(sint32 id);
  virtual void SetTranslationRotation(const cVector3& translation, const cQuaternion& rotation);
  virtual void SetTransform(const cRigidTransform& transform);
  virtual void SetTranslation(const cVector3& translation);
  virtual void SetRotation(const cQuaternion& rotation);
  const cRigidTransform& GetLocal() const { return mLocal; }

  uint32 GetPersistClassId() override { return kClassTransformNode; }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cTransformNode", kClassTransformNode, 7}; }

 protected:
  ~cTransformNode() override = default;
  cCompositionTreeNode* NewEmpty() override { return new cTransformNode(); }
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;
  bool ReadTransform(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteTransform(cISGResourceWriter& out, cIJQPersistWriter* writer);
  // Stores the new local transform and invalidates the spatial data.
  void StoreLocal(const cRigidTransform& transform) {
    mLocal = transform;
    LocalChanged();
  }
  // A node already marked stale has its subtree marked with it: only an
  // unmarked one walks the invalidation (animation writes every frame).
  void LocalChanged() {
    if (!IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) InvalidateSpatialData(this);
  }

  sint32 mnBoneId = kNoBoneId;
  cRigidTransform mLocal;
};
