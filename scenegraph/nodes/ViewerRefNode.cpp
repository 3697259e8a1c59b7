/*
 * Keeps the views of a viewer reference node, works out their projections and draws them through
 * the display list. Setters store values and mostly just mark a view's projection as out of date;
 * GetView is the gate that recomputes it, also after the render target's shape has changed, so
 * code that needs a current projection goes through GetView. AddViews opens each visible view on
 * the display list, lets the scene node fill it and closes it with the view's materials. Those
 * materials occupy a block of part indices owned by this node, which must be given back with the
 * same count it was reserved for. Cloning and reading therefore reserve new blocks.
 */
#include "scenegraph/nodes/ViewerRefNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SceneNode.h"

namespace {

// "usePixelAspectRatio" of the property service; true when absent.
bool UsePixelAspectRatio() { return SGLightsPropertySwitch("usePixelAspectRatio", true); }

// The visible part of a viewport, in fractions of the target. The width or height is zero or
// negative when nothing is visible, so users of it test for that.
struct sClipped {
  float x0, y0, w, h;
};

// The viewport clipped to the target.
sClipped ClipViewport(const cViewerRect& r) {
  // A viewport at x -0.25 of width 1 gives x0 = 0 and w = 0.75; one at x 1.5 gives x0 = 1.5, x1 =
  // 1 and w = -0.5.
  const float x0 = std::max(r.x, 0.0f), y0 = std::max(r.y, 0.0f);
  const float x1 = std::min(r.x + r.width, 1.0f), y1 = std::min(r.y + r.height, 1.0f);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Fills a matrix row by row. The copy is not bounded, so the list must hold no more than 16
// values; a full 16 leaves no element to the default constructor.
cMatrix4 Rows(std::initializer_list<float> values) {
  cMatrix4 m;
  std::copy(values.begin(), values.end(), m.m);
  return m;
}

// M (x, y, z, 1) divided by its w.
cVector3 Project(const cMatrix4& m, const cVector3& p) {
  const float x = m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3];
  const float y = m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7];
  const float z = m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11];
  // w must not come out as 0. For a perspective view it is the distance along the view's y axis,
  // so a point level with the eye has no projection.
  const float w = m.m[12] * p.x + m.m[13] * p.y + m.m[14] * p.z + m.m[15];
  return {x / w, y / w, z / w};
}

bool ReadFloats(cISGResourceReader& in, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!in.ReadFloat(out[i])) return false;
  return true;
}

// A binding cursor over view indices: {index, "viewersGroup", name}.
class cViewAttributeCursor final : public cAttributeBindingIterator {
 public:
  cViewAttributeCursor(sint32 index, const char* name) : mnIndex(index), mpName(name) {}
  cAttributeBindingIterator* Copy() override {
    auto* copy = new cViewAttributeCursor(mnIndex, mpName);
    // The copy is handed out with one reference, which the caller owns.
    copy->AddRef();
    return copy;
  }
  bool Equals(cAttributeBindingIterator* other) override {
    auto* o = dynamic_cast<cViewAttributeCursor*>(other);
    // The attribute name is not compared: a cursor for "fov" at index 2 equals one for
    // "nearFarClip" at index 2.
    return o && o->mnIndex == mnIndex;
  }
  void Get(const char** group, const char** attribute) override {
    if (group) *group = "viewersGroup";
    if (attribute) *attribute = mpName;
  }
  void Next() override { ++mnIndex; }
  void Previous() override { --mnIndex; }
  void Advance(sint32 n) override { mnIndex += n; }

 private:
  sint32 mnIndex;
  // The pointer is kept, not the text, so a name must outlive the cursor and its copies; the names
  // used here are string literals.
  const char* mpName;
};

bool IsViewAttribute(uint32 id) { return id == kViewerFOV || id == kViewerNearFarClip; }

// Guards the static_casts in SetAttribute and GetAttribute: the field of view needs a one-float
// value, near and far a two-float value, and null is refused.
bool IsKind(uint32 id, const cAttributeValue* value) {
  return value && value->GetTypeId() == (id == kViewerFOV ? kTypeIdAttributeValueF1 : kTypeIdAttributeValueF2);
}

}  // namespace

const cAttributeInfoTable& cViewerRefNode::GetAttributeInfoTable() {
  // Built on the first call and then shared by all nodes of the class, so it can hold nothing that
  // differs between nodes.
  static const cAttributeInfoTable table(
      SGTransformInfoTable(), {{kViewerFOV, "ViewerFOV", 0, kTypeIdAttributeValueF1, 3, 12},
                               {kViewerNearFarClip, "ViewerNearFarClip", 0, kTypeIdAttributeValueF2, 3, 12}});
  return table;
}

bool cViewerRefNode::GetAttributeInfo(cAttributeInfo* out, uint32 id) {
  if (!cViewerRefNodeBase::GetAttributeInfo(out, id)) return false;
  // The shared table has 0 as the index count; the number of views of this node is put in here.
  if (out && IsViewAttribute(id)) out->indexCount = uint32(mViews.size());
  return true;
}

bool cViewerRefNode::SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) {
  if (!IsViewAttribute(attributeId)) return cViewerRefNodeBase::SetAttribute(attributeId, index, value);
  if (!IsKind(attributeId, value)) return false;
  // A view the node does not have takes nothing, and the caller is told so.
  if (index >= mViews.size()) return false;
  if (attributeId == kViewerFOV) {
    // Goes through the setter, so setting the field of view also turns an orthographic or matrix
    // view into a perspective one.
    SetViewFOV(index, static_cast<const cAttributeValueF1*>(value)->Data()[0]);
  } else {
    const float* f = static_cast<const cAttributeValueF2*>(value)->Data();
    SetViewNearFar(index, f[0], f[1]);
  }
  return true;
}

bool cViewerRefNode::GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) {
  if (!IsViewAttribute(attributeId)) return cViewerRefNodeBase::GetAttribute(value, attributeId, index);
  if (!IsKind(attributeId, value)) return false;
  // Unlike SetAttribute, reading a view that does not exist succeeds and yields zeros.
  if (index >= mViews.size()) {
    float* f = attributeId == kViewerFOV ? static_cast<cAttributeValueF1*>(value)->Data()
                                         : static_cast<cAttributeValueF2*>(value)->Data();
    f[0] = 0.0f;
    if (attributeId == kViewerNearFarClip) f[1] = 0.0f;
    return true;
  }
  const cViewerView& v = GetView(index);
  if (attributeId == kViewerFOV) {
    static_cast<cAttributeValueF1*>(value)->Data()[0] = v.fov;
  } else {
    float* f = static_cast<cAttributeValueF2*>(value)->Data();
    f[0] = v.nearClip;
    f[1] = v.farClip;
  }
  return true;
}

void cViewerRefNode::GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) {
  if (!IsViewAttribute(attributeId)) {
    cViewerRefNodeBase::GetAttributeIndexRange(out, attributeId);
    return;
  }
  const char* name = attributeId == kViewerFOV ? "fov" : "nearFarClip";
  // The end cursor stands one past the last view, so for a node without views begin and end are
  // equal and a walk does nothing.
  out.begin = new cViewAttributeCursor(0, name);
  out.current = new cViewAttributeCursor(0, name);
  out.end = new cViewAttributeCursor(sint32(mViews.size()), name);
}

bool cViewerRefNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDViewerRefNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cViewerRefNodeBase::QueryInterface(iid, out);
}

void cViewerRefNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitViewerRefNode(this);
}

bool cViewerRefNode::IsA(uint32 iid) { return iid == kIIDViewerRefNode || cViewerRefNodeBase::IsA(iid); }

// ---------------------------------------------------------------- views

cViewerRefNode::~cViewerRefNode() { SetViewCount(0); }

// The count given back is the present size of the material list, so this has to run before the
// list is resized. A block of -1 means none is held, which makes a second call harmless.
void cViewerRefNode::ReleaseBlock(cViewerView& view) {
  if (view.viewMaterialBlock < 0) return;
  if (auto* list = dynamic_cast<cDisplayList*>(GetDisplayList()))
    list->FreePartIndices(uint32(view.viewMaterialBlock), uint32(view.viewMaterials.size()));
  view.viewMaterialBlock = -1;
}

void cViewerRefNode::ReserveBlock(cViewerView& view) {
  // Any block still held goes back first, so the list must not have changed size since that block
  // was reserved.
  ReleaseBlock(view);
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  if (list && !view.viewMaterials.empty())
    view.viewMaterialBlock = sint32(list->AllocatePartIndices(uint32(view.viewMaterials.size())));
}

void cViewerRefNode::SetViewCount(uint32 n) {
  // Views about to be cut off return their blocks while they still exist. When the count grows,
  // this loop does nothing.
  for (size_t i = n; i < mViews.size(); ++i) ReleaseBlock(mViews[i]);
  mViews.resize(n);
}

void cViewerRefNode::SetViewMaterialCount(uint32 i, uint32 n) {
  if (i >= mViews.size()) return;
  cViewerView& v = mViews[i];
  // Must come before the resize, since the block is returned with the old count.
  ReleaseBlock(v);
  v.viewMaterials.resize(n);
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  // A count of 0 stores block 0 rather than -1, so SetViewMaterial still takes the view as
  // reserved and gets it a real block once the list grows.
  if (list) v.viewMaterialBlock = n ? sint32(list->AllocatePartIndices(n)) : 0;
}

void cViewerRefNode::SetViewMaterial(uint32 i, uint32 k, const char* name) {
  if (i >= mViews.size()) return;
  auto& list = mViews[i].viewMaterials;
  if (k >= list.size()) {
    // The block is given back with the count it was reserved for, and one
    // for the grown list is reserved: slots past the old block may belong
    // to others.
    const bool reserved = mViews[i].viewMaterialBlock >= 0;
    ReleaseBlock(mViews[i]);
    // Growing can leave gaps: setting entry 4 of a list of two makes five entries, with 2 and 3
    // holding empty handles.
    list.resize(size_t(k) + 1);
    if (reserved) ReserveBlock(mViews[i]);
  }
  list[k] = name ? cMaterialHandle(name) : cMaterialHandle();
}

// As in the other setters, an index past the last view is ignored, and the projection is only
// marked here; GetView computes it once, however many setters ran before.
void cViewerRefNode::SetViewViewport(uint32 i, float x, float y, float width, float height) {
  if (i >= mViews.size()) return;
  mViews[i].viewport = {x, y, width, height};
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewSubWindow(uint32 i, float x, float y, float width, float height) {
  if (i >= mViews.size()) return;
  mViews[i].subWindow = {x, y, width, height};
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewUseViewAspect(uint32 i, bool on) {
  if (i >= mViews.size()) return;
  mViews[i].useViewAspect = on ? 1 : 0;
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewPixelAspectRatio(uint32 i, float ratio) {
  if (i >= mViews.size()) return;
  mViews[i].pixelAspectRatio = ratio;
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewFOV(uint32 i, float radians) {
  if (i >= mViews.size()) return;
  mViews[i].fov = radians;
  // A field of view has a meaning only in a perspective projection, so the type changes with it,
  // replacing orthographic bounds or a given matrix.
  mViews[i].projectionType = kViewProjectionPerspective;
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewDepthRange(uint32 i, float mn, float mx) {
  if (i >= mViews.size()) return;
  // The projection is not marked: the depth range enters the viewport matrix and the BeginView
  // call, never the projection.
  mViews[i].depthMin = mn;
  mViews[i].depthMax = mx;
}

void cViewerRefNode::SetViewNearFar(uint32 i, float nearClip, float farClip) {
  if (i >= mViews.size()) return;
  // The projection type stays as it is, so this serves perspective and orthographic views alike; a
  // view with a given matrix keeps that matrix.
  mViews[i].nearClip = nearClip;
  mViews[i].farClip = farClip;
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewProjectionOffset(uint32 i, float x, float y) {
  if (i >= mViews.size()) return;
  mViews[i].projectionOffsetX = x;
  mViews[i].projectionOffsetY = y;
  mViews[i].projectionDirty = 1;
}

void cViewerRefNode::SetViewOrthographic(uint32 i, float left, float right, float bottom, float top, float nearClip,
                                         float farClip) {
  if (i >= mViews.size()) return;
  cViewerView& v = mViews[i];
  v.orthoLeft = left;
  v.orthoRight = right;
  v.orthoBottom = bottom;
  v.orthoTop = top;
  v.nearClip = nearClip;
  v.farClip = farClip;
  v.projectionType = kViewProjectionOrthographic;
  v.projectionDirty = 1;
}

void cViewerRefNode::SetViewProjectionMatrix(uint32 i, const cMatrix4& projection) {
  if (i >= mViews.size()) return;
  mViews[i].projection = projection;
  // Nothing is marked, because the matrix is used as given: ComputeViewProjection returns at once
  // for this type. SetViewFOV or SetViewOrthographic brings back a computed projection.
  mViews[i].projectionType = kViewProjectionMatrix;
}

void cViewerRefNode::GetRenderTargetSize(uint32& width, uint32& height, float& pixelAspect) {
  // The base class call takes an array of three words, of which the third is not used here.
  uint32 size[3];
  cViewerRefNodeBase::GetRenderTargetSize(size);
  width = size[0];
  height = size[1];
  pixelAspect = GetPixelAspect();
}

void cViewerRefNode::AddViews(cDisplayList* list) {
  // The scene is found through the parent. Without a parent or a scene node the views are still
  // opened and closed, but nothing is collected into them.
  auto* scene = dynamic_cast<cSceneNode*>(GetParent() ? GetParent()->GetSceneNode() : nullptr);
  uint32 w = 0, h = 0;
  float pa = 1.0f;
  GetRenderTargetSize(w, h, pa);
  for (uint32 i = 0; i < mViews.size(); ++i) {
    const cViewerView& v = GetView(i);
    // On a target 800 wide, a clipped width of 0.001 is 0.8 of a pixel and the view is skipped.
    // The test is written negated so that a NaN size is skipped too.
    const sClipped c = ClipViewport(v.viewport);
    // A view thinner than a pixel on the target opens nothing.
    if (!(c.w * float(w) >= 1.0f) || !(c.h * float(h) >= 1.0f)) continue;
    const cRigidTransform world = GetViewWorldTransform(i);
    const cTransform camera(cTransform::kTranslation | cTransform::kRotation, world.GetMatrix3(),
                            world.mvTranslation);
    const float origin[2] = {c.x0, c.y0}, size[2] = {c.w, c.h}, depth[2] = {v.depthMin, v.depthMax};
    const cMatrix4 projection = v.projection;
    // The view is closed by EndView below even when this returns null; only the collecting depends
    // on the result.
    cViewContext* opened = list->BeginView(this, origin, size, depth, camera, projection, GetViewportMatrix(i));
    if (opened && scene) scene->SceneCollectRenderables(static_cast<cDisplayListViewContext*>(opened));
    // The handles of the view's materials, read again: collecting may not
    // change the list, but the view is fetched afresh all the same.
    const cViewerView& after = mViews[i];
    std::vector<sint32> handles;
    for (const cMaterialHandle& m : after.viewMaterials) handles.push_back(m.Get());
    // A list grown past its block (SetViewMaterial) gets one that fits.
    if (!handles.empty() && after.viewMaterialBlock < 0) ReserveBlock(mViews[i]);
    // The view is held by reference, so a block reserved just above is already seen here. If there
    // is still none, 0 is passed.
    list->EndView(uint32(handles.size()), handles.empty() ? nullptr : handles.data(),
                  uint32(after.viewMaterialBlock < 0 ? 0 : after.viewMaterialBlock));
  }
}

void cViewerRefNode::AddViewsToDisplayList(cRenderContext* context, uint32) {
  // Only a display list's view context leads to a list; for other contexts, or null, nothing is
  // added.
  auto* view = dynamic_cast<cDisplayListViewContext*>(context);
  cDisplayList* list = view ? view->mpDisplayList : nullptr;
  if (!list) return;
  const sint32 frame = sint32(list->GetFrameNumber());
  if (frame == mnLastFrame) return;
  // Stored before the views are added: if collecting the scene leads back to this node in the same
  // frame, the call returns above instead of adding the views again without end.
  mnLastFrame = frame;
  AddViews(list);
}

bool cViewerRefNode::RenderViews() {
  UpdateTargetAspect();
  auto* list = dynamic_cast<cDisplayList*>(GetDisplayList());
  if (!list) return false;
  list->BeginFrame(0);
  // Read after BeginFrame so that it is the number of the frame now being built;
  // AddViewsToDisplayList then adds nothing more for this node in it.
  mnLastFrame = sint32(list->GetFrameNumber());
  list->BeginScene();
  AddViews(list);
  list->EndScene();
  return true;
}

void cViewerRefNode::UpdateTargetAspect() {
  GetRenderTargetSize(mnTargetWidth, mnTargetHeight, mfTargetPixelAspect);
  // A target of no height (the default target before a size is known) has
  // aspect 1 rather than a division by zero.
  float aspect = 1.0f;
  // With the pixel aspect in use, a target of 1920 by 1080 with square pixels has aspect 1.78; a
  // pixel aspect of 2 halves it to 0.89.
  if (mnTargetHeight != 0) {
    aspect = UsePixelAspectRatio() ? float(mnTargetWidth) / (mfTargetPixelAspect * float(mnTargetHeight))
                                   : float(mnTargetWidth) / float(mnTargetHeight);
  }
  // Projections depend on the target's shape, not its size: going from 800 by 600 to 1600 by 1200
  // leaves them valid.
  if (aspect != mfTargetAspect) {
    mfTargetAspect = aspect;
    for (cViewerView& v : mViews) v.projectionDirty = 1;
  }
}

// The index is not checked and must be below the number of views. The reference returned is into
// the view list, so it does not survive a change of the view count.
const cViewerView& cViewerRefNode::GetView(uint32 i) {
  uint32 w = 0, h = 0;
  float pa = 1.0f;
  GetRenderTargetSize(w, h, pa);
  // The target can change size without telling this node, so the size is compared on each call.
  // UpdateTargetAspect then marks the views if the shape differs, which has to happen before the
  // mark is tested below.
  if (w != mnTargetWidth || h != mnTargetHeight || pa != mfTargetPixelAspect || mfTargetAspect == 0.0f)
    UpdateTargetAspect();
  cViewerView& v = mViews[i];
  if (v.projectionDirty) {
    v.targetAspect = mfTargetAspect;
    v.projectionDirty = 0;
    ComputeViewProjection(v);
  }
  return v;
}

void cViewerRefNode::ComputeViewProjection(cViewerView& v) const {
  // A given matrix is left alone. For the other types the result stays a zero matrix when the sub
  // window or the clipped viewport has no extent, which avoids the divisions by zero below.
  if (v.projectionType == kViewProjectionMatrix) return;
  v.projection = cMatrix4::Zero();
  if (v.subWindow.width == 0.0f || v.subWindow.height == 0.0f) return;
  const sClipped c = ClipViewport(v.viewport);
  if (c.w == 0.0f || c.h == 0.0f) return;
  const float width = v.viewport.width, height = v.viewport.height;
  // The picture is laid out for the whole viewport but drawn into its clipped part, so it is
  // enlarged by sx and sy and shifted by ox and oy. A viewport at x -0.25 of width 1 is clipped to
  // 0.75: sx = 1.33 and, without an offset, ox = (0.25 - 0.375) / 0.375 = -0.33, which puts the
  // view's middle back at 0.25 of the target.
  const float sx = width / c.w, sy = height / c.h;
  const float ox = ((width / 2 + v.viewport.x) - (c.w / 2 + c.x0) + v.projectionOffsetX) / (c.w / 2);
  const float oy = ((height / 2 + v.viewport.y) - (c.h / 2 + c.y0) + v.projectionOffsetY) / (c.h / 2);
  float a;
  // The ratio of vertical to horizontal scale. With useViewAspect it comes from the viewport's own
  // fractions and pixel aspect; otherwise the target's aspect is multiplied in, so a full viewport
  // on a 1920 by 1080 target with square pixels gets 1.78.
  if (v.useViewAspect) {
    a = width / (v.pixelAspectRatio * height);
  } else {
    a = UsePixelAspectRatio() ? width / (v.pixelAspectRatio * height) : width / height;
    a *= mfTargetAspect;
  }
  const float n = v.nearClip, f = v.farClip;
  cMatrix4 p = cMatrix4::Zero();
  if (v.projectionType == kViewProjectionPerspective) {
    // The field of view is horizontal: 60 degrees gives k = 1.73, and with an aspect of 1.78 the
    // vertical scale is 3.08, about 36 degrees from top to bottom.
    const float k = 1.0f / std::tan(v.fov / 2);
    // The view looks along +y with z up, so w is y. Depth runs from 0 at the near distance to 1 at
    // the far one: with n = 1 and f = 100, y = 1 gives 0 and y = 100 gives 100 / 100. The shift ox
    // is multiplied by y so that it is constant after the division; oy is negated because viewport
    // y runs downwards.
    p = Rows({sx * k, ox, 0, 0, 0, -oy, a * sy * k, 0, 0, f / (f - n), 0, -n * f / (f - n), 0, 1, 0, 0});
  } else if (v.projectionType == kViewProjectionOrthographic) {
    const float l = v.orthoLeft, r = v.orthoRight, b = v.orthoBottom, t = v.orthoTop;
    // Here w is 1, so the shifts stand in the last column and depth is linear from near to far.
    // The vertical scale also comes from r - l, times the aspect; b and t enter only the vertical
    // shift.
    p = Rows({2 * sx / (r - l), 0, 0, ox - (l + r) * sx / (r - l), 0, 0, 2 * a * sy / (r - l),
              -(b + t) * sy / (t - b) - oy, 0, 1 / (f - n), 0, -n / (f - n), 0, 0, 0, 1});
  }
  const float u = v.subWindow.x, w = v.subWindow.y, sw = v.subWindow.width, sh = v.subWindow.height;
  // Stretches the sub window over the full -1 to 1 range. With x 0 and width 0.5, the left half is
  // kept: -1 stays -1 and 0 becomes 1. For y, 0 with height 0.5 keeps the lower half.
  const cMatrix4 s = Rows({1 / sw, 0, 0, (1 - sw - 2 * u) / sw, 0, 1 / sh, 0, (1 - sh - 2 * w) / sh, 0, 0, 1, 0, 0,
                           0, 0, 1});
  // The sub window is applied after the projection, since it works on clip coordinates.
  v.projection = s * p;
}

cMatrix4 cViewerRefNode::GetViewportMatrix(uint32 i) {
  const cViewerView& v = mViews[i];
  const sClipped c = ClipViewport(v.viewport);
  // A viewport with nothing visible gets the identity, so screen coordinates are then the same as
  // device coordinates.
  if (c.w <= 0.0f || c.h <= 0.0f) return cMatrix4::Identity();
  uint32 tw = 0, th = 0;
  float pa = 1.0f;
  GetRenderTargetSize(tw, th, pa);
  const float W = float(tw), H = float(th);
  // Maps device coordinates to pixels, with y turned to run downwards: on a full 800 by 600
  // target, x = 0 becomes 400 and y = 1 becomes 0. Device depth 0 to 1 becomes depthMin to
  // depthMax.
  return Rows({c.w * W / 2, 0, 0, (c.x0 + c.w / 2) * W, 0, -c.h * H / 2, 0, (c.y0 + c.h / 2) * H, 0, 0,
               v.depthMax - v.depthMin, v.depthMin, 0, 0, 0, 1});
}

void cViewerRefNode::RefreshWorld() {
  // The mask bit tells that the world data is stale. Without this update a node moved since the
  // last one would give its old position.
  if (GetMaskBits() & (1u << kCachedSpatialDataUpdateReqMaskBit)) UpdateSubtreeSpatialData(this);
}

cRigidTransform cViewerRefNode::GetViewWorldTransform(uint32 i) {
  RefreshWorld();
  cRigidTransform world;
  GetWorldTransform(world);
  // The eye transform is relative to the node, so a copy of it is carried on into the world; the
  // stored one must not change.
  cRigidTransform camera = mViews[i].eyeTransform;
  camera.Concatenate(world);
  return camera;
}

cMatrix4 cViewerRefNode::WorldToClip(uint32 i) {
  // The inverse takes a world point into the view's own space, and the projection is applied after
  // it. GetView makes sure that projection is current.
  cRigidTransform inverse = GetViewWorldTransform(i);
  inverse.Invert();
  return GetView(i).projection * inverse.ToMatrix4();
}

cVector3 cViewerRefNode::WorldToDevice(const cVector3& p, uint32 i) { return Project(WorldToClip(i), p); }

cVector3 cViewerRefNode::WorldToScreen(const cVector3& p, uint32 i) {
  const cMatrix4 clip = WorldToClip(i);
  return Project(GetViewportMatrix(i) * clip, p);
}

cVector3 cViewerRefNode::ScreenToWorld(const cVector3& p, uint32 i) {
  const cMatrix4 clip = WorldToClip(i);
  // The z of the point picks the depth: for a computed projection, depthMin lies on the near plane
  // and depthMax on the far one. The view needs a visible viewport and a sub window with extent,
  // since its projection is otherwise zero and has no inverse.
  return Project((GetViewportMatrix(i) * clip).Invert(), p);
}

// Like ScreenToWorld, but x and y run from -1 to 1 with y upwards, and z from 0 to 1 without the
// depth range.
cVector3 cViewerRefNode::DeviceToWorld(const cVector3& p, uint32 i) { return Project(WorldToClip(i).Invert(), p); }

// ---------------------------------------------------------------- clone

void cViewerRefNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cViewerRefNodeBase::CopyInto(target, mode, context);
  auto* t = dynamic_cast<cViewerRefNode*>(target);
  // In mode 2, or when the target is of another class, the target's views are left untouched.
  if (!t || mode == 2) return;
  // The clone reserves blocks of its own: a block is given back only by the
  // node that reserved it.
  t->SetViewCount(0);
  t->mViews = mViews;
  for (cViewerView& v : t->mViews) {
    // The copied number still names this node's block. ReserveBlock first releases whatever block
    // is set, so without this line it would free the block of the node being cloned.
    v.viewMaterialBlock = -1;
    ReserveBlock(v);
  }
}

// ---------------------------------------------------------------- stored form

bool cViewerRefNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!out.WriteClassDescriptor(ClassDescriptor()) || !WriteViewerBase(out, writer)) return false;
  if (!out.WriteUint32(uint32(mViews.size()))) return false;
  for (uint32 i = 0; i < mViews.size(); ++i) {
    const cViewerView& v = GetView(i);
    if (!out.WriteUint32(v.projectionType) || !out.WriteBool(v.useViewAspect != 0)) return false;
    // These 27 floats are read back by position in Read, so the order here and there must stay the
    // same.
    const float floats[] = {v.viewport.x,  v.viewport.y,  v.viewport.width,  v.viewport.height,
                            v.subWindow.x, v.subWindow.y, v.subWindow.width, v.subWindow.height,
                            v.nearClip,    v.farClip,     v.pixelAspectRatio, v.depthMin,
                            v.depthMax,    v.fov,         v.projectionOffsetX, v.projectionOffsetY,
                            v.orthoLeft,   v.orthoRight,  v.orthoBottom,     v.orthoTop,
                            v.eyeTransform.mqRotation.x, v.eyeTransform.mqRotation.y,
                            v.eyeTransform.mqRotation.z, v.eyeTransform.mqRotation.w,
                            v.eyeTransform.mvTranslation.x, v.eyeTransform.mvTranslation.y,
                            v.eyeTransform.mvTranslation.z};
    for (float f : floats)
      if (!out.WriteFloat(f)) return false;
    // Other projections are computed again after reading, so their matrix is not stored.
    if (v.projectionType == kViewProjectionMatrix)
      for (float f : v.projection.m)
        if (!out.WriteFloat(f)) return false;
    if (!SGWriteViewMaterialNames(out, v.viewMaterials)) return false;
  }
  return !out.Failed();
}

bool cViewerRefNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadViewerBase(in, reader)) return false;
  const uint32 version = d.mnVersion;
  uint32 n = 0;
  // Every view takes at least four bytes from version 10 on; before, a view
  // is an object reference, one byte when it is absent.
  if (!in.ReadUint32(n) || uint64(n) * (version >= 10 ? 4 : 1) > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  // Views are read into a list apart, so a failure partway leaves the node's own views and their
  // blocks as they were.
  std::vector<cViewerView> views(n);
  for (cViewerView& v : views) {
    if (version >= 12) {
      uint8 useAspect = 0;
      if (!in.ReadUint32(v.projectionType) || (version >= 14 && !in.ReadUint8(useAspect))) return false;
      v.useViewAspect = useAspect ? 1 : 0;
      float f[27];
      if (!ReadFloats(in, f, 27)) return false;
      v.viewport = {f[0], f[1], f[2], f[3]};
      v.subWindow = {f[4], f[5], f[6], f[7]};
      v.nearClip = f[8];
      v.farClip = f[9];
      v.pixelAspectRatio = f[10];
      v.depthMin = f[11];
      v.depthMax = f[12];
      v.fov = f[13];
      v.projectionOffsetX = f[14];
      v.projectionOffsetY = f[15];
      v.orthoLeft = f[16];
      v.orthoRight = f[17];
      v.orthoBottom = f[18];
      v.orthoTop = f[19];
      v.eyeTransform.mqRotation = cQuaternion{f[20], f[21], f[22], f[23]};
      v.eyeTransform.mvTranslation = cVector3{f[24], f[25], f[26]};
      // Before version 13 the matrix follows each view whatever its type; from then on it follows
      // only the matrix type.
      if ((version < 13 || v.projectionType == kViewProjectionMatrix) && !ReadFloats(in, v.projection.m, 16))
        return false;
      // A matrix read for another type is replaced on first use, since it is marked here; a matrix
      // of the matrix type is kept.
      v.projectionDirty = v.projectionType != kViewProjectionMatrix ? 1 : 0;
      std::vector<std::pair<bool, std::string>> names;
      if (!SGReadViewMaterialNames(in, names)) return false;
      v.viewMaterials = SGViewMaterialHandles(names, in.GetGroup());
    } else {
      void* p = nullptr;
      // Up to version 11 a view refers to a viewer object instead of holding its fields. Without a
      // reader such a reference cannot be followed and the read fails, while an absent reference
      // leaves a default view.
      if (!reader || !reader->ReadReference(kIIDViewer, &p)) {
        in.Fail();
        return false;
      }
      if (p) {
        cJQRefPtr<cViewer> viewer;
        // Takes over the reference that came with the pointer. The cast relies on kIIDViewer being
        // answered with a cViewer pointer, as cViewer::QueryInterface does.
        viewer.Attach(static_cast<cViewer*>(p));
        v = viewer->GetView();
      }
      if (version >= 10) {
        // Version 10 stores the eye's rotation as a 3 by 3 matrix and version 11 as a quaternion;
        // the translation follows in both.
        if (version == 10) {
          cMatrix3 r;
          if (!ReadFloats(in, r.m, 9)) return false;
          v.eyeTransform.mqRotation = r.ToQuaternion();
        } else {
          float q[4];
          if (!ReadFloats(in, q, 4)) return false;
          v.eyeTransform.mqRotation = cQuaternion{q[0], q[1], q[2], q[3]};
        }
        float t[3];
        if (!ReadFloats(in, t, 3)) return false;
        v.eyeTransform.mvTranslation = cVector3{t[0], t[1], t[2]};
        // The viewer's record carries no projection matrix, so one is computed when the view is
        // first fetched.
        v.projectionDirty = 1;
      }
    }
  }
  if (in.Failed()) return false;
  // The old views give their blocks back; the read ones reserve their own.
  SetViewCount(0);
  mViews = std::move(views);
  for (cViewerView& v : mViews) {
    v.viewMaterialBlock = -1;
    ReserveBlock(v);
  }
  return true;
}

// No reference is taken here on the new node.
cIJQUnknown* SGNewViewerRefNode() { return static_cast<cBoundedNode*>(new cViewerRefNode()); }
