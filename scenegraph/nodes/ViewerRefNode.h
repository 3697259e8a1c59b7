#pragma once
// cViewerRefNode: the camera of the scene graph. It carries a list of views
// drawn from its world position (a view's camera is its eye transform
// carried by the node's world transform), computes their projections lazily
// against the render target's aspect, and maps points between world space,
// device coordinates and render-target pixels.
#include <vector>

#include "scenegraph/nodes/Viewer.h"
#include "scenegraph/nodes/ViewerRefNodeBase.h"

class cViewerRefNode final : public cViewerRefNodeBase {
 public:
  static cSGClassDescriptor ClassDescriptor() { return {"cViewerRefNode", kClassViewerRefNode, 14}; }

  cViewerRefNode() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  // The display list calls a queued viewer node back when the collecting
  // view closes: its views go into the same display list.
  void SubmitRenderParts(cRenderContext* context, uint32 clipFlags) override {
    AddViewsToDisplayList(context, clipFlags);
  }
  // Opens, collects (through the scene above the node) and closes each view
  // of the node in the context's display list, at most once per display-list
  // frame; the clip flags are not used. Nothing without a display-list
  // context.
  void AddViewsToDisplayList(cRenderContext* context, uint32 clipFlags);
  // One frame of the scene graph's display list drawn through every view;
  // false without a display list.
  bool RenderViews();
  void Accept(cNodeVisitor* visitor) override;

  // "ViewerFOV" (one float) and "ViewerNearFarClip" (near, far), indexed by
  // view; their descriptors give the number of views as the index count.
  // Values of another kind are refused; a view index outside the list is
  // refused on writing (nothing changes) and reads zeros.
  const cAttributeInfoTable& GetAttributeInfoTable() override;
  bool GetAttributeInfo(cAttributeInfo* out, uint32 id) override;
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override;
  bool GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) override;
  // Views 0 to n - 1 named ("viewersGroup", "fov" or "nearFarClip").
  void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) override;

  // Setters of projection inputs mark the view dirty; an index outside the
  // list is ignored. The getters take indices within the list.
  void SetViewCount(uint32 n);
  uint32 GetViewCount() const { return uint32(mViews.size()); }
  void SetViewEyeTransform(uint32 i, const cRigidTransform& eye) {
    if (i < mViews.size()) mViews[i].eyeTransform = eye;
  }
  // The view's block of display-list slots reserved anew for n materials
  // (the old one given back; none for 0), then the list resized, new
  // entries empty.
  void SetViewMaterialCount(uint32 i, uint32 n);
  // Grows the list to k + 1 when needed; a null name empties entry k.
  void SetViewMaterial(uint32 i, uint32 k, const char* name);
  void SetViewViewport(uint32 i, float x, float y, float width, float height);
  void SetViewSubWindow(uint32 i, float x, float y, float width, float height);
  void SetViewUseViewAspect(uint32 i, bool on);
  void SetViewPixelAspectRatio(uint32 i, float ratio);
  void SetViewFOV(uint32 i, float radians);
  void SetViewDepthRange(uint32 i, float mn, float mx);
  void SetViewNearFar(uint32 i, float nearClip, float farClip);
  void SetViewProjectionOffset(uint32 i, float x, float y);
  void SetViewOrthographic(uint32 i, float left, float right, float bottom, float top, float nearClip, float farClip);
  void SetViewProjectionMatrix(uint32 i, const cMatrix4& projection);

  // The view with its projection current for the render target.
  const cViewerView& GetView(uint32 i);
  cRigidTransform GetViewWorldTransform(uint32 i);
  // Device coordinates to render-target pixels and depth range.
  cMatrix4 GetViewportMatrix(uint32 i);
  cVector3 WorldToScreen(const cVector3& p, uint32 i);
  cVector3 WorldToDevice(const cVector3& p, uint32 i);
  cVector3 ScreenToWorld(const cVector3& p, uint32 i);
  cVector3 DeviceToWorld(const cVector3& p, uint32 i);

  // Width, height and pixel aspect of the target the views draw into: the
  // first explicit colour surface, else level 0 of the target texture, else
  // the active device's own target (0 by 0 without a ready device).
  void GetRenderTargetSize(uint32& width, uint32& height, float& pixelAspect);
  using cViewerRefNodeBase::GetRenderTargetSize;
  // The target's aspect into the node; every view dirty when it changed.
  void UpdateTargetAspect();
  // The view's projection from its numbers and the node's target aspect.
  void ComputeViewProjection(cViewerView& view) const;
  float GetTargetAspect() const { return mfTargetAspect; }

  uint32 GetPersistClassId() override { return kClassViewerRefNode; }
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  // {"cViewerRefNode", id, 14}, the viewer layer, then the views. Reading
  // takes versions up to 14; before 12 each view is a stored viewer's.
  // The view list changes only when the whole record reads.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;

 protected:
  // The views' slot blocks are given back first.
  ~cViewerRefNode() override;
  cCompositionTreeNode* NewEmpty() override { return new cViewerRefNode(); }
  // The layers, then (unless mode 2) the whole view list.
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

 private:
  void RefreshWorld();
  // A view's block of slots for its materials in the scene graph's display
  // list: given back (once: the block is forgotten) and reserved for the
  // current list. Without a display list the block stays -1.
  static void ReleaseBlock(cViewerView& view);
  static void ReserveBlock(cViewerView& view);
  // The node's views into the display list (the frame already begun).
  void AddViews(cDisplayList* list);
  // Camera space to clip space times the inverse camera.
  cMatrix4 WorldToClip(uint32 i);

  std::vector<cViewerView> mViews;
  float mfTargetAspect = 0.0f;
  uint32 mnTargetWidth = 0, mnTargetHeight = 0;
  float mfTargetPixelAspect = 1.0f;
};

cIJQUnknown* SGNewViewerRefNode();
