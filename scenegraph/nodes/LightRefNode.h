#pragma once
// cLightRefNode places a light in the composition tree. Its world transform
// carries the light's space into the scene; its bounds are the light's
// bounding volume placed by that transform (unbounded lights: infinite);
// the display list collects it and asks it to hand its light to each view.
// Light attribute writes (animation channels and other callers of
// SetAttribute) go to a private copy of the shared light, which a change of
// the shared light or a new light discards.
#include "scenegraph/nodes/Light.h"

class cLightRefNode final : public cRenderableNode {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cLightRefNode", kClassLightRefNode, 10}; }

  cLightRefNode();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;
  // The seven light attributes go to the private copy (made on the first
  // write) of a standard light; nothing for any other light or none.
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override;
  // The effective light's values; zeros for a light that is not a standard
  // light, or without any.
  bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  // The light attributes' index count is 1 with a light, 0 without.
  bool GetAttributeInfo(cAttributeInfo* out, uint32 id) override;
  void Accept(cNodeVisitor* visitor) override;
  // One index (0) named (group, binding name) with a light; empty without.
  void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) override;

  bool HasInfiniteBounds() override;
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument) override;
  bool Intersects(cIBoundingVolume* volume) override;
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override;

  // The layers' update; the node then counts as changed at its next hand-over.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount) override;

  // Queues the node with the view's context.
  void AddToDisplayList(cRenderContext* context, uint32 argument) override;
  // Culls a bounded light against the view (unless the argument's low byte
  // is 63), else hands the light over with the light-to-view transform,
  // stamping the frame first when the node changed since it last did.
  void SubmitRenderParts(cRenderContext* context, uint32 argument) override;
  // The same, answering the context's result (1 for a culled light).
  uint32 SubmitLight(cRenderContext* context, uint32 argument);

  uint32 GetRenderGroupMatchMode() override { return mnRenderGroupMatchMode; }
  void SetRenderGroupMatchMode(uint8 mode) { mnRenderGroupMatchMode = mode; }
  // Drops the private copy.
  void ResetLightCopy();
  // Detaches the current light and attaches the new one with the events of
  // a subordinate list (see HandleEvent).
  void SetLight(cILight* light);
  // The shared light (no reference added).
  cILight* GetLight() const { return mpLight; }
  // The private copy, else the shared light.
  cILight* GetEffectiveLight() const { return mpLightCopy ? mpLightCopy : mpLight; }
  cILight* GetLightCopy() const { return mpLightCopy; }
  void SetLightIndex(sint32 index) { mnLightIndex = index; }
  sint32 GetLightIndex() const { return mnLightIndex; }
  float GetBoundsInflate() const { return mfBoundsInflate; }

  uint32 GetPersistClassId() override { return kClassLightRefNode; }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }

 protected:
  ~cLightRefNode() override;
  cCompositionTreeNode* NewEmpty() override { return new cLightRefNode(); }
  // The layers, then the match mode, the shared light and a deep copy of
  // the private copy.
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

 private:
  // A fresh clone of the shared light replaces the private copy.
  void RefreshCopy();
  void ReplaceCopy(cILight* copy);
  // The effective light's volume placed by the cached world transform.
  bool PlacedVolume(cISolidVolume*& volume, cTransform& placement);

  cILight* mpLight = nullptr;      // counted
  cILight* mpLightCopy = nullptr;  // counted
  sint32 mnLightIndex = -1;
  uint8 mnRenderGroupMatchMode = 0;
  float mfBoundsInflate = 0.0f;
  // Placed, moved or given other light values since a view last took the light (a new node
  // has not been handed over yet).
  bool mbChangedSinceHandedOver = true;
};

cIJQUnknown* SGNewLightRefNode();
