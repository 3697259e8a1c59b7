/*
 * Draws one nested view into an outer view's display list and keeps the list slots for the
 * materials handed over with it. AddViewsToDisplayList takes the rectangle, view and projection
 * from the outer context, has ComputeExtraView turn them into the nested view's own, then opens
 * that view, collects the enclosing scene into it and closes it with the material handles. The
 * slot block has to fit the material list, so resizing, cloning, reading and destruction go
 * through ReleaseBlock and ReserveBlock. The block number belongs to the running display list and
 * is therefore neither stored nor copied to a clone.
 */
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"

#include <algorithm>
#include <cmath>

#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Viewer.h"

namespace {

// "reflectionWithExtraViewer" of the property service; true when absent.
bool ReflectionWithExtraViewer() { return SGLightsPropertySwitch("reflectionWithExtraViewer", true); }

// The count is not checked: sixteen values are needed, in the order m.m holds them. The callers
// put translation in the fourth column, for column vectors.
cMatrix4 Rows(std::initializer_list<float> values) {
  cMatrix4 m;
  std::copy(values.begin(), values.end(), m.m);
  return m;
}

cTransform TransformOf(const cRigidTransform& r) {
  return cTransform(cTransform::kTranslation | cTransform::kRotation, r.GetMatrix3(), r.mvTranslation);
}

cDisplayList* ListOf(cRenderContext* context) {
  auto* view = dynamic_cast<cDisplayListViewContext*>(context);
  return view ? view->mpDisplayList : nullptr;
}

// The device x and y extents of the part of the box in front of the eye
// under m. With every corner in front this is the box's projected extents;
// a box reaching behind the eye (a water surface under the camera) is cut
// where its edges cross w = kFront, so that what lies in front keeps its
// whole extent instead of the corners behind counting as the centre. False
// when no part of the box is in front.
bool FrontProjectedExtents(const cBoundingBox& box, const cMatrix4& m, cVector3& mn, cVector3& mx) {
  // Keeps the divisor in widen above zero. Extents cut here can be huge, so the caller clamps
  // them; in this cut case only x and y of mn and mx are meaningful.
  constexpr float kFront = 0.00001f;
  float clip[8][4];
  bool allFront = true, anyFront = false;
  for (int i = 0; i < 8; ++i) {
    const cVector3 p = box.GetCorner(i);
    for (int r = 0; r < 4; ++r) clip[i][r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    allFront = allFront && clip[i][3] > kFront;
    anyFront = anyFront || clip[i][3] > kFront;
  }
  if (allFront) {
    ComputeBoxProjectedExtents(mn, mx, box, m);
    return true;
  }
  if (!anyFront) return false;
  mn = cVector3(1000000.0f, 1000000.0f, 1000000.0f);
  mx = cVector3(-1000000.0f, -1000000.0f, -1000000.0f);
  auto widen = [&](float x, float y, float w) {
    mn.x = std::min(mn.x, x / w);
    mn.y = std::min(mn.y, y / w);
    mx.x = std::max(mx.x, x / w);
    mx.y = std::max(mx.y, y / w);
  };
  for (int i = 0; i < 8; ++i) {
    if (clip[i][3] > kFront) widen(clip[i][0], clip[i][1], clip[i][3]);
    // The edges from this corner along each axis (corner bits: x, y, z).
    for (int axis = 0; axis < 3; ++axis) {
      const int j = i ^ (1 << axis);
      // Skipping j < i visits each edge once, and only edges with ends on opposite sides of kFront
      // go on, so the divisor below cannot be zero.
      if (j < i || (clip[i][3] > kFront) == (clip[j][3] > kFront)) continue;
      // With w = 3 at one end and -1 at the other, t is about 0.75: the cut lies three quarters of
      // the way along the edge.
      const float t = (kFront - clip[i][3]) / (clip[j][3] - clip[i][3]);
      widen(clip[i][0] + t * (clip[j][0] - clip[i][0]), clip[i][1] + t * (clip[j][1] - clip[i][1]), kFront);
    }
  }
  return true;
}

}  // namespace

cViewerRefNodeRecursive::cViewerRefNodeRecursive() {
  // Flags 0 replace the base's default of 3, so this view requests no clear of colour or depth;
  // the colour given has no effect while the flags stay 0.
  SetClearSettings(cViewerClearSettings{0, {1.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0});
}

// The slots are plain indices in the display list, so destroying the vector alone would leave them
// reserved.
cViewerRefNodeRecursive::~cViewerRefNodeRecursive() { ReleaseBlock(); }

bool cViewerRefNodeRecursive::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDViewerRefNodeRecursive) {
    *out = this;
    AddRef();
    return true;
  }
  return cViewerRefNodeBase::QueryInterface(iid, out);
}

bool cViewerRefNodeRecursive::IsA(uint32 iid) {
  return iid == kIIDViewerRefNodeRecursive || cViewerRefNodeBase::IsA(iid);
}

// ---------------------------------------------------------------- the extra view

cMatrix4 cViewerRefNodeRecursive::GetFullTargetViewportMatrix() {
  uint32 size[3];
  GetRenderTargetSize(size);
  const float W = float(size[0]), H = float(size[1]);
  // Maps clip x from -1..1 to 0..W and flips y, since pixel rows count downwards: for H = 64, y =
  // 1 gives row 0 and y = -1 gives row 64. Depth passes unchanged.
  return Rows({W / 2, 0, 0, W / 2, 0, -H / 2, 0, H / 2, 0, 0, 1, 0, 0, 0, 0, 1});
}

bool cViewerRefNodeRecursive::ComputeExtraView(const float outerCorners[4], const cTransform& outerView,
                                               const cMatrix4& outerProjection, sExtraView& e) {
  std::copy(outerCorners, outerCorners + 4, e.corners);
  e.projection = outerProjection;
  e.viewport = GetFullTargetViewportMatrix();
  // A pending spatial update is carried out first; otherwise the world transform read next could
  // be stale.
  if (GetMaskBits() & (1u << kCachedSpatialDataUpdateReqMaskBit)) UpdateSubtreeSpatialData(this);
  cRigidTransform world;
  GetWorldTransform(world);
  e.camera = TransformOf(world);
  e.view = e.camera;
  e.view.Invert();

  cBoundedNode* target = GetTargetNode();
  // A target with infinite bounds is passed over, mirror flag included, and the node's own camera
  // is used with the outer projection and rectangle.
  if (target && !target->HasInfiniteBounds()) {
    cRigidTransform targetWorld;
    target->GetWorldTransform(targetWorld);
    if (GetTargetFlags() & kViewerTargetMirror) {
      const float* abcd = GetPlane();
      cPlane plane{cVector3{abcd[0], abcd[1], abcd[2]}, abcd[3]};
      targetWorld.TransformPlane(plane);  // world space
      const cPlane inCamera = outerView.TransformPlane(plane);
      const cVector3 n = inCamera.mvNormal;
      const float d = inCamera.mfD;
      // The reflection in the plane, then the camera's x axis flipped so
      // that the result is a proper rotation again.
      const float nv[3] = {n.x, n.y, n.z};
      // Builds I - 2nn^T, which with t = -2dn sends p to p - 2(n.p + d)n. This needs a unit
      // normal. For n = (0, 0, 1) and d = 2, a point at z = 5 lands at -9, mirrored about z = -2.
      cMatrix3 r;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = (i == j ? 1.0f : 0.0f) - 2.0f * nv[i] * nv[j];
      cVector3 t = n * (-2.0f * d);
      // The reflection alone has determinant -1 and would reverse triangle winding. Negating row x
      // and t.x restores +1, at the price of an image flipped left to right.
      for (int j = 0; j < 3; ++j) r(0, j) = -r(0, j);
      t.x = -t.x;
      e.view = outerView;
      e.view.Concatenate(cTransform(3, r, t));
      e.view.muFlags = 3;
      // For a mirror the node's own world transform plays no part: the camera set earlier is
      // replaced by the inverse of the reflected view.
      e.camera = e.view;
      e.camera.Invert();
      // The mirror plane becomes the near plane: the plane in the reflected
      // camera's space, taken into clip space through P^-T.
      const cPlane reflected = e.view.TransformPlane(plane);
      const float qc[4] = {reflected.mvNormal.x, reflected.mvNormal.y, reflected.mvNormal.z, reflected.mfD};
      const cMatrix4 inverseTransposed = outerProjection.Invert().Transpose();
      float q[4];
      for (int i = 0; i < 4; ++i)
        q[i] = inverseTransposed(i, 0) * qc[0] + inverseTransposed(i, 1) * qc[1] + inverseTransposed(i, 2) * qc[2] +
               inverseTransposed(i, 3) * qc[3];
      if (std::fabs(q[3]) > kMirrorNearPlaneEpsilon) {
        // Both orientations of the plane end with q.w negative, so the clip-space point (0, 0, 0,
        // 1), the centre of the old near plane, gets negative depth and is cut away.
        if (q[3] > 0.0f)
          for (float& c : q) c = -c;
        // Only row 2 is written; x, y and w rely on a new cMatrix4 being the identity. The new
        // clip z is q dot the old clip position, which is zero exactly on the mirror plane.
        cMatrix4 Q;
        for (int j = 0; j < 4; ++j) Q(2, j) = q[j];
        e.projection = Q * e.projection;
      }
    }
    if (GetTargetFlags() & kViewerTargetRestrictToScreenRect) {
      const cTransform targetToWorld = TransformOf(targetWorld);
      cTransform worldToTarget = targetToWorld;
      worldToTarget.Invert();
      cBoundingBox box;
      // The box is taken in the target's own axes and projected from there, which for a rotated
      // target fits closer than a world-aligned box would.
      target->GetBoundingBoxInFrame(box, worldToTarget);
      cVector3 mn, mx;
      if (!FrontProjectedExtents(box, e.projection * e.view.ToMatrix4() * targetToWorld.ToMatrix4(), mn, mx))
        return false;  // wholly behind the eye: nothing to show
      const float x0 = std::clamp(mn.x, -1.0f, 1.0f), x1 = std::clamp(mx.x, -1.0f, 1.0f);
      const float y0 = std::clamp(mn.y, -1.0f, 1.0f), y1 = std::clamp(mx.y, -1.0f, 1.0f);
      // A rectangle without width or height opens nothing (the pixel test
      // below); the matrices are not divided by its zero extent.
      if (!(x1 > x0) || !(y1 > y0)) return false;
      // s stretches the rectangle to the whole clip range and t undoes it in the viewport matrix,
      // so pixels stay where they were. For x0 = 0 and x1 = 1, s is 2x - 1 and t is x/2 + 1/2.
      const cMatrix4 s = Rows({2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0), 0, 2 / (y1 - y0), 0,
                               -(y1 + y0) / (y1 - y0), 0, 0, 1, 0, 0, 0, 0, 1});
      const cMatrix4 t = Rows({(x1 - x0) / 2, 0, 0, (x1 + x0) / 2, 0, (y1 - y0) / 2, 0, (y1 + y0) / 2, 0, 0, 1, 0,
                               0, 0, 0, 1});
      e.projection = s * e.projection;
      e.viewport = e.viewport * t;
      // Clip coordinates become fractions of the target with y downwards, so the top edge comes
      // from y1: y1 = 1 gives 0 and y0 = -1 gives 1.
      e.corners[0] = (x0 + 1) / 2;
      e.corners[1] = 0.5f - y1 / 2;
      e.corners[2] = (x1 + 1) / 2;
      e.corners[3] = 0.5f - y0 / 2;
    }
  }
  uint32 size[3];
  GetRenderTargetSize(size);
  // At 64 pixels a width of 0.01 is 0.64 pixel and is refused. A target of size 0 by 0, as with a
  // device that is not ready, fails here too.
  return (e.corners[2] - e.corners[0]) * float(size[0]) >= 1.0f &&
         (e.corners[3] - e.corners[1]) * float(size[1]) >= 1.0f;
}

void cViewerRefNodeRecursive::AddViewsToDisplayList(cRenderContext* context, uint32) {
  auto* outer = dynamic_cast<cDisplayListViewContext*>(context);
  cDisplayList* list = ListOf(context);
  if (!outer || !list) return;
  // Tested before the frame is stamped, so a mirror switched off does not use up its one view for
  // the frame.
  if ((GetTargetFlags() & kViewerTargetMirror) && !ReflectionWithExtraViewer()) return;
  const sint32 frame = sint32(list->GetFrameNumber());
  if (frame == mnLastFrame) return;
  // Stamped before the view opens: the scene collected below can contain this node, and a call
  // coming back in the same frame must end at the test above. A view refused as too small also
  // counts for the frame.
  mnLastFrame = frame;
  // mViewport holds origin and size, the corners hold two opposite points: (0.5, 0, 0.5, 1)
  // becomes (0.5, 0, 1, 1).
  const float corners[4] = {outer->mViewport[0], outer->mViewport[1], outer->mViewport[0] + outer->mViewport[2],
                            outer->mViewport[1] + outer->mViewport[3]};
  sExtraView e;
  if (!ComputeExtraView(corners, outer->mViewTransform, outer->mProjection, e)) return;
  const float origin[2] = {e.corners[0], e.corners[1]};
  const float size[2] = {e.corners[2] - e.corners[0], e.corners[3] - e.corners[1]};
  const float depth[2] = {outer->mDepthRange[0], outer->mDepthRange[1]};
  cViewContext* opened = list->BeginView(this, origin, size, depth, e.camera, e.projection, e.viewport);
  // Without a scene above the node the view is opened and closed empty.
  auto* scene = dynamic_cast<cSceneNode*>(GetParent() ? GetParent()->GetSceneNode() : nullptr);
  if (opened && scene) scene->SceneCollectRenderables(static_cast<cDisplayListViewContext*>(opened));
  std::vector<sint32> handles;
  for (const cMaterialHandle& m : mViewMaterials) handles.push_back(m.Get());
  // Catches materials that were set while no display list was available, when no block could be
  // reserved.
  if (!handles.empty() && mnViewMaterialBlock < 0) ReserveBlock();
  list->EndView(uint32(handles.size()), handles.empty() ? nullptr : handles.data(),
                uint32(mnViewMaterialBlock < 0 ? 0 : mnViewMaterialBlock));
}

// ---------------------------------------------------------------- view materials

void cViewerRefNodeRecursive::ReleaseBlock() {
  // SetViewMaterialCount(0) leaves block 0 with count 0, which owns no slots, so the block number
  // alone does not show that there is something to free.
  if (mnViewMaterialBlock >= 0 && mnViewMaterialCount != 0)
    if (auto* list = dynamic_cast<cDisplayList*>(GetDisplayList()))
      list->FreePartIndices(uint32(mnViewMaterialBlock), mnViewMaterialCount);
  mnViewMaterialBlock = -1;
  mnViewMaterialCount = 0;
}

// Leaves the block at -1 when there is no display list or no material; AddViewsToDisplayList then
// tries again for a list that is not empty.
void cViewerRefNodeRecursive::ReserveBlock() {
  ReleaseBlock();
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  if (!list || mViewMaterials.empty()) return;
  mnViewMaterialCount = uint32(mViewMaterials.size());
  mnViewMaterialBlock = sint32(list->AllocatePartIndices(mnViewMaterialCount));
}

void cViewerRefNodeRecursive::SetViewMaterialCount(uint32 n) {
  ReleaseBlock();
  mViewMaterials.resize(n);
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  if (list) {
    mnViewMaterialBlock = n ? sint32(list->AllocatePartIndices(n)) : 0;
    mnViewMaterialCount = n;
  }
}

void cViewerRefNodeRecursive::SetViewMaterial(uint32 k, const char* name) {
  if (k >= mViewMaterials.size()) {
    // Slots past the old block may belong to others: a block that fits is
    // reserved for the grown list.
    const bool reserved = mnViewMaterialBlock >= 0;
    mViewMaterials.resize(size_t(k) + 1);
    if (reserved) ReserveBlock();
  }
  mViewMaterials[k] = name ? cMaterialHandle(name) : cMaterialHandle();
}

// ---------------------------------------------------------------- clone

void cViewerRefNodeRecursive::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cViewerRefNodeBase::CopyInto(target, mode, context);
  auto* t = dynamic_cast<cViewerRefNodeRecursive*>(target);
  if (!t || mode == 2) return;
  // The clone never takes over this node's block number; with a shared block, both nodes would
  // free the same slots.
  t->ReleaseBlock();
  t->mViewMaterials = mViewMaterials;
  t->ReserveBlock();
}

// ---------------------------------------------------------------- stored form

bool cViewerRefNodeRecursive::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  return out.WriteClassDescriptor(ClassDescriptor()) && WriteViewerBase(out, writer) &&
         SGWriteViewMaterialNames(out, mViewMaterials);
}

bool cViewerRefNodeRecursive::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadViewerBase(in, reader)) return false;
  // The names are read into a local list first, so a failure here keeps the old materials and
  // their block. What the base layer has already read is not undone.
  std::vector<std::pair<bool, std::string>> names;
  if (!SGReadViewMaterialNames(in, names) || in.Failed()) return false;
  ReleaseBlock();
  mViewMaterials = SGViewMaterialHandles(names, in.GetGroup());
  ReserveBlock();
  return true;
}

cIJQUnknown* SGNewViewerRefNodeRecursive() { return static_cast<cBoundedNode*>(new cViewerRefNodeRecursive()); }
