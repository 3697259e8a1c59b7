/*
 * Base layer of a viewer node: it takes its bounds and intersection results from an attached
 * target node, queues itself in a collecting view when that target may be visible, and chooses the
 * surfaces to draw into. Two event connections from the target reach HandleEvent, which copies the
 * target's partition state and forgets the target when those links go. mnTargetCount is shared by
 * the target methods: 0 means a render-target texture, 1 to 4 means surface slots, and one empty
 * slot is the device's default target. Setters change that state, and BindTargets resolves it
 * afresh at each call. The stored form is read into locals first and applied at the end.
 */
#include "scenegraph/nodes/ViewerRefNodeBase.h"

#include <algorithm>
#include <cmath>

#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/geometry/LightSetCache.h"

namespace {

// The render-target texture behind the handle (the texture manager holds
// it); null when there is none or the texture is of another kind.
cSGRenderTargetTexture* RenderTargetsOf(const cTextureHandle& handle) {
  cIJQUnknown* object = handle.Get() == -1 ? nullptr : handle.GetTexture();
  void* p = nullptr;
  if (!object || !object->QueryInterface(kIIDSGRenderTargetTexture, &p) || !p) return nullptr;
  auto* unknown = static_cast<cIJQUnknown*>(p);
  auto* targets = dynamic_cast<cSGRenderTargetTexture*>(unknown);
  // The reference from QueryInterface is dropped even when the cast fails, so callers get a
  // borrowed pointer and must not release it.
  unknown->Release();
  return targets;
}

bool IsPartitionEvent(uint32 id) {
  return id == kMsgPartitioningUpdateReqStateChanged || id == kMsgIncludeInPartitionStateChanged;
}

}  // namespace

cViewerRefNodeBase::cViewerRefNodeBase() {
  AddRenderGroupMask(0xFFFFFFFFu);
  SetMaskBit(kViewerRefNodeBaseMaskBit, true);
  // Starts outside the partition; HandleEvent later copies this bit from the target when the
  // target reports a change.
  SetMaskBit(kIncludeInPartitionMaskBit, false);
  cIJQCOM* com = JQCOMInstance();
  void* p = nullptr;
  // Without a COM instance, or when creation fails, mViewState stays empty and construction still
  // succeeds.
  if (com && com->CreateObject(kClsidLightSetCache, kIIDJQUnknown, &p) && p)
    mViewState.Attach(static_cast<cIJQUnknown*>(p));
}

// Attaching null removes both event links, so the target does not keep connections to a destroyed
// node.
cViewerRefNodeBase::~cViewerRefNodeBase() { AttachTarget(nullptr); }

bool cViewerRefNodeBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDViewerRefNodeBase) {
    *out = this;
    AddRef();
    return true;
  }
  return cRenderableNode::QueryInterface(iid, out);
}

void cViewerRefNodeBase::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitViewerRefNodeBase(this);
}

bool cViewerRefNodeBase::IsA(uint32 iid) { return iid == kIIDViewerRefNodeBase || cRenderableNode::IsA(iid); }

// ---------------------------------------------------------------- target node

void cViewerRefNodeBase::LinkTarget(cBoundedNode* target, bool connect) {
  if (!target) return;
  // Each event is connected under its own id as the target event id. HandleEvent relies on this
  // when it works out from mnTargetEventId which link was removed.
  for (uint32 id : {kMsgPartitioningUpdateReqStateChanged, kMsgIncludeInPartitionStateChanged}) {
    if (connect) target->Connect(id, this, id);
    else target->Disconnect(id, this, id);
  }
}

void cViewerRefNodeBase::AttachTarget(cBoundedNode* node) {
  // The old target is forgotten before its links go, so that the link
  // removal reported back finds no target to drop.
  cBoundedNode* old = mpTarget;
  mpTarget = nullptr;
  LinkTarget(old, false);
  // Clearing the flags also retires the old plane: mPlane keeps its numbers, but AddToDisplayList
  // reads them only when the cull flag is set.
  mnTargetFlags = 0;
  LinkTarget(node, true);
  // Set only after the links are made, so a connection report arriving meanwhile finds no target
  // to act on.
  mpTarget = node;
}

void cViewerRefNodeBase::AttachTarget(cBoundedNode* node, const float plane[4], uint32 flags) {
  // Must come first, because the plain attach zeroes mnTargetFlags and would wipe the flags set
  // below.
  AttachTarget(node);
  for (int i = 0; i < 4; ++i) mPlane[i] = plane[i];
  mnTargetFlags = flags;
}

// Handles three cases after the base class: the target asks for a partitioning update, its include
// state changes, or one of its links to this node is removed. Both partition events end by copying
// the target's include bit; events from other senders do not touch it.
void cViewerRefNodeBase::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cRenderableNode::HandleEvent(eventId, p1, p2, sender);
  bool follow = eventId == kMsgIncludeInPartitionStateChanged;
  if (eventId == kMsgPartitioningUpdateReqStateChanged) {
    follow = true;
    // The event reports a change in either direction, so the request is passed on only while the
    // target's bit is set.
    if (mpTarget && sender == static_cast<cIJQAttributeObject*>(mpTarget) &&
        (mpTarget->GetMaskBits() & (1u << kPartitioningUpdateReqMaskBit)))
      RequestPartitioningUpdate(this);
  } else if (eventId == kMsgConnectionChanged && p2 && p2->GetTypeId() == kTypeIdConnectionChangedValue) {
    auto* change = static_cast<cJQConnectionChangedValue*>(p2);
    // All the conditions are needed: the node may have other connections, and only the removal of
    // a partition link from the current target may drop that target.
    if (change->mnState == 1 && change->mpTarget == static_cast<cIJQAttributeObject*>(this) &&
        IsPartitionEvent(change->mnTargetEventId) && mpTarget &&
        change->mpSource == static_cast<cIJQAttributeObject*>(mpTarget)) {
      // The target's links are going (its last release among them): it is
      // forgotten, and its other link is removed with it.
      cBoundedNode* target = mpTarget;
      // Cleared before the second Disconnect, whose own removal report then fails the mpTarget
      // test above instead of entering this branch again.
      mpTarget = nullptr;
      const uint32 other = change->mnTargetEventId == kMsgPartitioningUpdateReqStateChanged
                               ? kMsgIncludeInPartitionStateChanged
                               : kMsgPartitioningUpdateReqStateChanged;
      target->Disconnect(other, this, other);
      return;
    }
  }
  if (follow && mpTarget && sender == static_cast<cIJQAttributeObject*>(mpTarget))
    SetIncludeInPartition((mpTarget->GetMaskBits() & (1u << kIncludeInPartitionMaskBit)) != 0);
}

bool cViewerRefNodeBase::HasInfiniteBounds() { return mpTarget && mpTarget->HasInfiniteBounds(); }

void cViewerRefNodeBase::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  // Without a target the box comes from the renderable layer, whereas the intersection tests below
  // simply report no hit.
  if (mpTarget) mpTarget->GetBoundingBoxInFrame(out, frame);
  else cRenderableNode::GetBoundingBoxInFrame(out, frame);
}

void cViewerRefNodeBase::GetWorldBoundingBox(cBoundingBox& out) {
  if (mpTarget) mpTarget->GetWorldBoundingBox(out);
  else cRenderableNode::GetWorldBoundingBox(out);
}

bool cViewerRefNodeBase::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  return mpTarget && mpTarget->IntersectsWithArgument(volume, argument);
}

bool cViewerRefNodeBase::Intersects(cIBoundingVolume* volume) { return mpTarget && mpTarget->Intersects(volume); }

bool cViewerRefNodeBase::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  return mpTarget && mpTarget->IntersectNearest(distance, volume);
}

void cViewerRefNodeBase::AddToDisplayList(cRenderContext* context, uint32 clipFlags) {
  auto* view = dynamic_cast<cIViewerCollectContext*>(context);
  // Only a collecting view can queue viewer nodes. The second test keeps a viewer from queuing
  // itself while its own views are being collected, which would recurse.
  if (!view || view->GetContextViewerNode() == this) return;
  if (!mpTarget) {
    // With no target there is no box to test, so the node is queued unconditionally with no clip
    // planes left to check.
    view->AddViewerNode(this, 0);
    return;
  }
  if (mnTargetFlags & kViewerTargetCullBehindPlane) {
    cRigidTransform world;
    mpTarget->GetWorldTransform(world);
    cPlane plane{cVector3{mPlane[0], mPlane[1], mPlane[2]}, mPlane[3]};
    // The plane is stored in the target's space and is moved to world space to be compared with
    // the eye. For normal (0, 0, 1), constant 0 and an unmoved target, an eye at z = -2 gives -2
    // and the node is skipped; an eye exactly on the plane keeps it.
    world.TransformPlane(plane);
    const cVector3 eye = view->GetEyePosition();
    if (plane.SignedValue(eye) < 0.0f) return;
  }
  if ((clipFlags & 63u) == 63u) {
    view->AddViewerNode(this, 63);
    return;
  }
  cBoundingBox box;
  mpTarget->GetBoundingBoxInFrame(box, cTransform());
  // Centre and half extents let each plane be tested with one distance and one radius instead of
  // eight corners.
  const cVector3 centre = (box.mvMin + box.mvMax) * 0.5f;
  const cVector3 half = (box.mvMax - box.mvMin) * 0.5f;
  uint32 flags = clipFlags & 63u;
  for (uint32 i = 0; i < 6; ++i) {
    // A clear bit means the caller needs no test against this plane, so it is skipped and stays
    // clear.
    if (!(flags & (1u << i))) continue;
    float p[4];
    view->GetClipPlane(i, p);
    const float d = p[0] * centre.x + p[1] * centre.y + p[2] * centre.z + p[3];
    // Half the box's extent along the plane normal. For plane (1, 0, 0, -2) and a box from x = 3
    // to 5, d = 2 and r = 1, so the bit is cleared. From 0 to 1, d = -1.5 and r = 0.5, so the node
    // is dropped. From 1 to 3, d = 0 and r = 1, so the bit stays.
    const float r = std::fabs(p[0]) * half.x + std::fabs(p[1]) * half.y + std::fabs(p[2]) * half.z;
    if (d < -r) return;               // wholly outside this plane
    if (d >= r) flags &= ~(1u << i);  // wholly inside: no further test
  }
  // The bits left are the planes the box still crosses; at most six are set, so they fit in a
  // byte.
  view->AddViewerNode(this, uint8(flags));
}

void cViewerRefNodeBase::GetRenderTargetSize(uint32 out[3]) {
  // Zeroed first so that a path finding no surface and no ready device reports 0 by 0.
  out[0] = out[1] = out[2] = 0;
  if (cIJQGraphic4Surface* s = GetTargetSurface(0)) {
    out[0] = s->GetWidth();
    out[1] = s->GetHeight();
  } else if (IsDefaultTarget()) {
    // A device that is not ready has no target: 0 by 0, so no view opens.
    cJQGraphic4Device* device = GetActiveGraphicsDevice();
    if (device && device->IsReady()) device->GetRenderTargetSize(&out[0], &out[1]);
  }
}

cBoundingBox cViewerRefNodeBase::GetViewBoundingBox(const cTransform& viewTransform) {
  cBoundingBox box;
  GetBoundingBoxInFrame(box, viewTransform);
  return box;
}

// ---------------------------------------------------------------- targets

void cViewerRefNodeBase::SetRenderTarget(cIJQGraphic4Surface* color, cIJQGraphic4Surface* depth, float pixelAspect) {
  // The single surface is passed as an array of one. A null colour leaves one empty slot, the same
  // colour state SetRenderTargetTexture uses for the default target.
  SetRenderTargets(1, &color, depth, pixelAspect);
}

bool cViewerRefNodeBase::SetRenderTargets(uint32 count, cIJQGraphic4Surface* const* colors, cIJQGraphic4Surface* depth,
                                          float pixelAspect) {
  // A count of 0 must be refused because mnTargetCount uses 0 to mean a texture target. A refused
  // call changes nothing.
  if (count == 0 || count > 4 || !colors) return false;
  mTexture = cTextureHandle();
  mTextureName.clear();
  mnTargetCount = count;
  // Slots past the count are emptied so that surfaces from an earlier, larger set are not kept.
  for (uint32 i = 0; i < 4; ++i) mColors[i] = i < count ? colors[i] : nullptr;
  mDepth = depth;
  mfPixelAspect = pixelAspect;
  return true;
}

void cViewerRefNodeBase::SetRenderTargetTexture(const char* name) {
  // A null, empty or unresolvable name ends in the same place: the default target.
  cTextureHandle handle = name && *name ? cTextureHandle(name) : cTextureHandle();
  if (!RenderTargetsOf(handle)) {
    // Back to the default target.
    mTexture = cTextureHandle();
    mTextureName.clear();
    mnTargetCount = 1;
    for (auto& c : mColors) c = nullptr;
    return;
  }
  mTexture = handle;
  mTextureName = name;
  // Zero switches GetTargetCount, GetTargetSurface and BindTargets over to the texture, so the
  // surface slots are emptied as well.
  mnTargetCount = 0;
  for (auto& c : mColors) c = nullptr;
}

void cViewerRefNodeBase::SetOutputSurfaces(cIJQGraphic4Surface* color, cIJQGraphic4Surface* depth) {
  // Kept apart from the surfaces the views draw into. A null here makes the matching getter fall
  // back to the active device's surface.
  mOutputColor = color;
  mOutputDepth = depth;
}

cSGRenderTargetTexture* cViewerRefNodeBase::GetRenderTargetTextureObject() const {
  // Looked up through the handle on each call, so null is possible even with a texture chosen;
  // callers must check.
  return mnTargetCount == 0 ? RenderTargetsOf(mTexture) : nullptr;
}

cIJQGraphic4Surface* cViewerRefNodeBase::GetOutputSurface() {
  if (mOutputColor) return mOutputColor.get();
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device && device->IsReady() ? device->GetRenderTargetSurface(0) : nullptr;
}

cIJQGraphic4Surface* cViewerRefNodeBase::GetOutputDepthSurface() {
  if (mOutputDepth) return mOutputDepth.get();
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device && device->IsReady() ? device->GetDepthStencilSurface() : nullptr;
}

uint32 cViewerRefNodeBase::GetTargetCount() {
  // Explicit surfaces and the default target (count 1) answer here; a texture target is asked for
  // its own count, and gives 0 when it cannot be resolved.
  if (mnTargetCount != 0) return mnTargetCount;
  cSGRenderTargetTexture* targets = GetRenderTargetTextureObject();
  return targets ? targets->GetTargetCount() : 0;
}

cIJQGraphic4Surface* cViewerRefNodeBase::GetTargetSurface(uint32 index) {
  if (mnTargetCount == 0) {
    cSGRenderTargetTexture* targets = GetRenderTargetTextureObject();
    return targets && index < targets->GetTargetCount() ? targets->GetTargetSurface(index) : nullptr;
  }
  if (IsDefaultTarget()) {
    cJQGraphic4Device* device = GetActiveGraphicsDevice();
    return index == 0 && device && device->IsReady() ? device->GetRenderTargetSurface(0) : nullptr;
  }
  // The test against 4 guards the slot array itself; the test against the count hides unused
  // slots.
  return index < 4 && index < mnTargetCount ? mColors[index].get() : nullptr;
}

cIJQUnknown* cViewerRefNodeBase::GetRenderTargetObject() {
  // Null tells the caller that the default target is in use. Otherwise the pointer refers to the
  // node's own binder, so it must not outlive the node.
  return IsDefaultTarget() ? nullptr : static_cast<cIDisplayListRenderTarget*>(&mBinder);
}

bool cViewerRefNodeBase::cTargetBinder::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDDisplayListRenderTarget)) return false;
  *out = static_cast<cIDisplayListRenderTarget*>(this);
  // Unlike the node's own QueryInterface, this takes no reference for the caller.
  return true;
}

void cViewerRefNodeBase::BindTargets(cJQGraphic4DeviceStateDX* state) {
  if (!state) return;
  cIJQGraphic4Surface* colors[4] = {nullptr, nullptr, nullptr, nullptr};
  // Capped at the four entries of the array; unused entries stay null.
  const uint32 count = std::min<uint32>(GetTargetCount(), 4);
  for (uint32 i = 0; i < count; ++i) colors[i] = GetTargetSurface(i);
  cIJQGraphic4Surface* depth = mDepth.get();
  // A texture target brings its own depth surface, which replaces mDepth even when it is null.
  if (cSGRenderTargetTexture* targets = GetRenderTargetTextureObject()) depth = targets->GetDepthSurface();
  // Without a colour surface to draw into (a texture not made yet, a device
  // lost) the view draws into the device's own target.
  if (!colors[0]) {
    state->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetTargets);
    return;
  }
  state->SetRenderTargets(colors, depth);
}

void cViewerRefNodeBase::GetClearSettings(cViewClearSettings& out) {
  out.mnFlags = mClear.mnFlags;
  // The fourth stored component moves to the front and the others shift back by one: stored (0.1,
  // 0.2, 0.3, 1) comes out as (1, 0.1, 0.2, 0.3).
  out.mColor[0] = mClear.mColor[3];
  out.mColor[1] = mClear.mColor[0];
  out.mColor[2] = mClear.mColor[1];
  out.mColor[3] = mClear.mColor[2];
  out.mfDepth = mClear.mfDepth;
  out.mnStencil = mClear.mnStencil;
}

// ---------------------------------------------------------------- clone

void cViewerRefNodeBase::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cRenderableNode::CopyInto(target, mode, context);
  auto* t = dynamic_cast<cViewerRefNodeBase*>(target);
  // Mode 2 makes a node of the class without the viewer's data.
  if (!t || mode == 2) return;
  // Copied field by field, because the setters for surfaces and texture each reset the other's
  // state.
  t->mnTargetCount = mnTargetCount;
  for (int i = 0; i < 4; ++i) t->mColors[i] = mColors[i];
  t->mDepth = mDepth;
  t->mTexture = mTexture;
  t->mTextureName = mTextureName;
  t->mOutputColor = mOutputColor;
  t->mOutputDepth = mOutputDepth;
  cBoundedNode* node = mpTarget;
  cJQRefPtr<cBoundedNode> clone;
  void* p = nullptr;
  // If the target was cloned in the same operation, the copy refers to that clone; otherwise it
  // shares the original target.
  if (node && context && context->GetClone(node, kIIDBoundedNode, &p) && p) {
    clone.Attach(static_cast<cBoundedNode*>(p));
    node = clone.get();
  }
  // Goes through AttachTarget so that the copy gets its own event links to the target, along with
  // the plane and flags.
  t->AttachTarget(node, mPlane, mnTargetFlags);
  t->mnMatchMode = mnMatchMode;
  t->mnRenderType = mnRenderType;
  t->mExtra[0] = mExtra[0];
}

// ---------------------------------------------------------------- stored form

bool cViewerRefNodeBase::WriteViewerBase(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  // The field order here must match ReadViewerBase; a change of layout needs a new version number
  // and a matching branch there.
  if (!out.WriteClassDescriptor({"cViewerRefNodeBase", 0, 5}) || !WriteRenderable(out, writer)) return false;
  // Only a texture name can be stored. A node drawing into explicit surfaces writes false, and
  // those surfaces are not recorded.
  const bool hasTexture = mnTargetCount == 0 && !mTextureName.empty();
  if (!out.WriteBool(hasTexture) || (hasTexture && !out.WriteString(mTextureName.c_str(), uint32(mTextureName.size())))) return false;
  if (!out.WriteBool(mpTarget != nullptr)) return false;
  if (mpTarget) {
    // The target is written as an object reference, so a node with a target cannot be written
    // without a persist writer.
    if (!writer || !writer->WriteObjectRef(static_cast<cCompositionTreeNode*>(mpTarget))) return false;
    for (float f : mPlane)
      if (!out.WriteFloat(f)) return false;
    if (!out.WriteUint32(mnTargetFlags)) return false;
  }
  if (!out.WriteUint8(mnMatchMode) || !out.WriteUint32(mnRenderType) || !out.WriteUint32(mClear.mnFlags)) return false;
  for (float f : mClear.mColor)
    if (!out.WriteFloat(f)) return false;
  return out.WriteFloat(mClear.mfDepth) && out.WriteUint32(mClear.mnStencil) && !out.Failed();
}

bool cViewerRefNodeBase::ReadViewerBase(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadRenderable(in, reader)) return false;
  // Version 2 added the texture name, 3 the target with its plane and flags, and 4 the clear
  // settings. Version 5 has the layout of 4 but differs in the meaning of the target flags.
  const uint32 v = d.mnVersion;
  bool hasTexture = false;
  std::string texture;
  if (v >= 2 && (!in.ReadBool(hasTexture) || (hasTexture && !in.ReadString(texture)))) return false;
  bool hasTarget = false;
  cJQRefPtr<cBoundedNode> target;
  float plane[4] = {0, 0, 0, 0};
  uint32 flags = 0;
  if (v >= 3) {
    if (!in.ReadBool(hasTarget)) return false;
    if (hasTarget) {
      void* p = nullptr;
      if (!reader || !reader->ReadReference(kIIDBoundedNode, &p)) {
        in.Fail();
        return false;
      }
      // A reference that cannot be resolved leaves the node without a target.
      if (p) target.Attach(static_cast<cBoundedNode*>(p));
      // Read even when the reference did not resolve, since the values are in the stream and the
      // fields after them would otherwise be misread.
      for (float& f : plane)
        if (!in.ReadFloat(f)) return false;
      if (!in.ReadUint32(flags)) return false;
    }
  }
  uint8 mode = 0;
  uint32 renderType = 0;
  if (!in.ReadUint8(mode) || !in.ReadUint32(renderType)) return false;
  // Starts from the current settings, so a record older than version 4 leaves them as they are.
  cViewerClearSettings clear = mClear;
  if (v >= 4) {
    if (!in.ReadUint32(clear.mnFlags)) return false;
    for (float& f : clear.mColor)
      if (!in.ReadFloat(f)) return false;
    if (!in.ReadFloat(clear.mfDepth) || !in.ReadUint32(clear.mnStencil)) return false;
  }
  if (in.Failed()) return false;

  // The whole layer was read: the node takes it.
  if (hasTexture) SetRenderTargetTexture(texture.c_str());
  // A target that could not be resolved leaves the defaults (no target, its
  // plane and flags untouched).
  if (hasTarget && target) {
    // Before version 5 the mirror flag alone implied culling behind the plane, so the cull flag is
    // added for old records. Newer records keep their flags exactly as written.
    if (v < 5 && (flags & kViewerTargetMirror)) flags |= kViewerTargetCullBehindPlane;
    AttachTarget(target.get(), plane, flags);
  }
  mnMatchMode = mode;
  mnRenderType = renderType;
  mClear = clear;
  return true;
}
