#pragma once
// cViewerRefNodeRecursive: a viewer without views of its own. When the view
// being drawn meets it (a scene collection queues it as a nested view), it
// renders one extra view inside that view, with a camera derived from the
// outer one: the camera of the node's world transform or, for a mirror, the
// outer camera reflected in a plane fixed to the attached target node, with
// the projection's near plane laid into the mirror plane and, on request,
// the view restricted to the screen rectangle the target covers. At most
// one extra view per display-list frame.
#include <vector>

#include "scenegraph/nodes/ViewerRefNodeBase.h"


// |q.w| at or below this leaves the outer projection's near plane alone.
constexpr float kMirrorNearPlaneEpsilon = 1.1920929e-10f;

class cViewerRefNodeRecursive final : public cViewerRefNodeBase {
 public:
  static cSGClassDescriptor ClassDescriptor() {
    return {"cViewerRefNodeRecursive", kClassViewerRefNodeRecursive, 1};
  }

  // No clear flags, colour (1, 0, 0, 0), depth 1, stencil 0.
  cViewerRefNodeRecursive();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  // The display list calls a queued viewer back when the view that queued it
  // closes: the extra view goes into the same display list.
  void SubmitRenderParts(cRenderContext* context, uint32 clipFlags) override {
    AddViewsToDisplayList(context, clipFlags);
  }
  // The extra view inside the context's view (see the class comment); the
  // clip flags are not used. Nothing without a display-list context, and
  // nothing for a mirror while "reflectionWithExtraViewer" is off.
  void AddViewsToDisplayList(cRenderContext* context, uint32 clipFlags);

  // The camera and projection of the extra view for an outer view; false
  // when the view would cover less than a pixel. Exposed for the tests.
  struct sExtraView {
    cTransform camera;      // K, the camera in world space
    cTransform view;        // V', world to camera
    cMatrix4 projection;    // P
    cMatrix4 viewport;      // Vp
    float corners[4];       // x0, y0, x1, y1 as fractions of the target
  };
  bool ComputeExtraView(const float outerCorners[4], const cTransform& outerView, const cMatrix4& outerProjection,
                        sExtraView& out);
  // The full-target viewport matrix for the node's render target.
  cMatrix4 GetFullTargetViewportMatrix();

  // The block of display-list slots reserved anew for n materials (the old
  // one given back; none for 0), then the list resized, new entries empty.
  void SetViewMaterialCount(uint32 n);
  // Grows the list to k + 1 when needed (reserving a block that fits); a
  // null name empties entry k.
  void SetViewMaterial(uint32 k, const char* name);
  uint32 GetViewMaterialCount() const { return uint32(mViewMaterials.size()); }
  const std::vector<cMaterialHandle>& GetViewMaterials() const { return mViewMaterials; }
  sint32 GetViewMaterialBlock() const { return mnViewMaterialBlock; }

  uint32 GetPersistClassId() override { return kClassViewerRefNodeRecursive; }
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }
  // {"cViewerRefNodeRecursive", id, 1}, the viewer layer, the view
  // materials. The list changes only when the whole record reads; a read
  // list reserves a block of its own.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;

 protected:
  // The block is given back first.
  ~cViewerRefNodeRecursive() override;
  cCompositionTreeNode* NewEmpty() override { return new cViewerRefNodeRecursive(); }
  // The layers, then (unless mode 2) the material list with a block of the
  // clone's own.
  void CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) override;

 private:
  void ReleaseBlock();
  void ReserveBlock();

  std::vector<cMaterialHandle> mViewMaterials;
  sint32 mnViewMaterialBlock = -1;
  uint32 mnViewMaterialCount = 0;  // the count the block was reserved for
};

cIJQUnknown* SGNewViewerRefNodeRecursive();
