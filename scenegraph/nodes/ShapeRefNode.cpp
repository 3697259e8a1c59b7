#include "scenegraph/nodes/ShapeRefNode.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>

#include "framework/core/JQAttributeValue.h"
#include "math/Frustum.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/NodeVolumes.h"

namespace {

cDisplayList* gpDisplayList = nullptr;

constexpr float kMorphLimit = 0.001f;

bool AllNearlyZero(const float* values, uint32 count, float limit) {
  for (uint32 i = 0; i < count; ++i)
    if (std::fabs(values[i]) > limit) return false;
  return true;
}

std::string ScopedName(const char* group, const char* name) {
  return std::string(group ? group : "") + "::" + (name ? name : "");
}

uint8 ColorByte(float x) {
  const float v = std::nearbyint(x * 256.0f);
  if (!(v > 0.0f)) return 0;  // NaN too
  return v >= 255.0f ? 255 : uint8(v);
}

using tNamePairs = std::vector<std::pair<std::string, std::string>>;

// A cursor over (group, name) pairs that the range's cursors share.
class cNamePairCursor final : public cAttributeBindingIterator {
 public:
  cNamePairCursor(std::shared_ptr<const tNamePairs> pairs, sint32 index) : mPairs(std::move(pairs)), mnIndex(index) {}
  cAttributeBindingIterator* Copy() override {
    auto* copy = new cNamePairCursor(mPairs, mnIndex);
    copy->AddRef();
    return copy;
  }
  bool Equals(cAttributeBindingIterator* other) override {
    auto* o = dynamic_cast<cNamePairCursor*>(other);
    return o && o->mnIndex == mnIndex;
  }
  void Get(const char** group, const char** attribute) override {
    const bool in = mnIndex >= 0 && size_t(mnIndex) < mPairs->size();
    if (group) *group = in ? (*mPairs)[size_t(mnIndex)].first.c_str() : nullptr;
    if (attribute) *attribute = in ? (*mPairs)[size_t(mnIndex)].second.c_str() : nullptr;
  }
  void Next() override { ++mnIndex; }
  void Previous() override { --mnIndex; }
  void Advance(sint32 n) override { mnIndex += n; }

 private:
  std::shared_ptr<const tNamePairs> mPairs;
  sint32 mnIndex;
};

}  // namespace

cDisplayList* SGShapesDisplayList() {
  if (gpDisplayList) return gpDisplayList;
  return dynamic_cast<cDisplayList*>(GetDisplayList());
}
void SGShapesProvideDisplayList(cDisplayList* list) { gpDisplayList = list; }

cShapeRefNode::cShapeRefNode() { SetMaskBit(kShapeRefNodeMaskBit, true); }

cShapeRefNode::~cShapeRefNode() {
  while (!mShapes.empty()) RemoveShape(mShapes.front().get());
}

bool cShapeRefNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDShapeRefNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cRenderableNode::QueryInterface(iid, out);
}

bool cShapeRefNode::IsA(uint32 iid) { return iid == kIIDShapeRefNode || cRenderableNode::IsA(iid); }

void cShapeRefNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitShapeRefNode(this);
}

const cAttributeInfoTable& cShapeRefNode::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(
      SGTransformInfoTable(),
      {{kMsgBoundsUpdated, "BoundsUpdated", 1, kTypeIdAttributeValueNone, 2, 0},
       {kMsgHandleGeometryNodeUpdated, "HandleGeometryNodeUpdated", 1, kTypeIdAttributeValueNone, 1, 12},
       {kMsgMaterialBindingsUpdated, "MaterialBindingsUpdated", 1, 0x2C27F3DE, 2, 8},
       {kMsgPartCountUpdated, "PartCountUpdated", 1, kTypeIdAttributeValueNone, 2, 8},
       {kMorphWeight, "MorphWeight", 0, kTypeIdAttributeValueF1, 0, 0},
       {kShapeColor, "ShapeColor", 1, kTypeIdAttributeValueF4, 0, 0}});
  return table;
}

bool cShapeRefNode::GetAttributeInfo(cAttributeInfo* out, uint32 id) {
  if (!cRenderableNode::GetAttributeInfo(out, id)) return false;
  if (out && id == kMorphWeight) out->indexCount = mnMorphCount;
  return true;
}

void cShapeRefNode::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cRenderableNode::HandleEvent(eventId, p1, p2, sender);
  switch (eventId) {
    case kMsgSubordinateListChanged:
      if (p1 == 2 || p1 == 3) InvalidateSpatialData(this);
      UpdatePartSlots();
      RebuildMorphTargets();
      StampModifiedFrame();
      break;
    case kMsgMaterialBindingsUpdated:
      StampModifiedFrame();
      break;
    case kMsgBoundsUpdated:
      InvalidateSpatialData(this);
      break;
    case kMsgPartCountUpdated:
      UpdatePartSlots();
      RebuildMorphTargets();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- shapes

void cShapeRefNode::AddShape(cShape* shape) {
  if (!shape) return;
  HandleEvent(kMsgSubordinateListChanged, 0, nullptr, this);
  mShapes.emplace_back(shape);
  mPartSlots.push_back({});
  shape->AddReferrer(this);
  HandleEvent(kMsgSubordinateListChanged, 2, nullptr, this);
}

void cShapeRefNode::RemoveShape(cShape* shape) {
  size_t i = 0;
  while (i < mShapes.size() && mShapes[i].get() != shape) ++i;
  if (i == mShapes.size()) return;
  HandleEvent(kMsgSubordinateListChanged, 1, nullptr, this);
  shape->RemoveReferrer(this);
  if (mPartSlots[i].count)
    if (cDisplayList* list = SGShapesDisplayList()) list->FreePartIndices(mPartSlots[i].first, mPartSlots[i].count);
  mPartSlots.erase(mPartSlots.begin() + ptrdiff_t(i));
  const cJQRefPtr<cShape> held = mShapes[i];
  mShapes.erase(mShapes.begin() + ptrdiff_t(i));
  HandleEvent(kMsgSubordinateListChanged, 3, nullptr, this);
}

bool cShapeRefNode::HasShape(cShape* shape) const {
  for (const auto& s : mShapes)
    if (s.get() == shape) return true;
  return false;
}

bool cShapeRefNode::HasGeometry() const {
  for (const auto& s : mShapes)
    if (!s->GetLevels().empty()) return true;
  return false;
}

void cShapeRefNode::UpdatePartSlots() {
  cDisplayList* list = SGShapesDisplayList();
  for (size_t i = 0; i < mShapes.size(); ++i) {
    const uint32 parts = mShapes[i]->GetRenderSummary()[0];
    sPartSlots& slots = mPartSlots[i];
    if (parts == slots.count) continue;
    if (list)
      slots.first = list->ReallocatePartIndices(slots.first, slots.count, parts);
    else
      slots.first = 0;
    slots.count = parts;
  }
}

void cShapeRefNode::RebuildMorphTargets() {
  std::map<std::string, float> kept;
  for (size_t i = 0; i < mMorphNames.size() && i < mMorphWeights.size(); ++i) kept[mMorphNames[i]] = mMorphWeights[i];
  mMorphNames.clear();
  mMorphWeights.clear();
  mnMorphCount = 0;
  for (const auto& shape : mShapes) {
    const uint32 count = shape->GetRenderSummary()[1];
    mnMorphCount += count;
    for (uint32 i = 0; i < count; ++i) {
      const char *group = nullptr, *name = nullptr;
      shape->GetMorphTargetName(i, group, name);
      std::string scoped = ScopedName(group, name);
      auto it = kept.find(scoped);
      float weight = 0.0f;
      if (it != kept.end()) {
        weight = it->second;
        kept.erase(it);
      }
      mMorphNames.push_back(std::move(scoped));
      mMorphWeights.push_back(weight);
    }
  }
  // Targets of shapes that are gone keep their weights after the current ones.
  for (auto& [name, weight] : kept) {
    mMorphNames.push_back(name);
    mMorphWeights.push_back(weight);
  }
}

void cShapeRefNode::UpdateMorphFlag() {
  const bool on = !AllNearlyZero(mMorphWeights.data(), std::min<uint32>(mnMorphCount, uint32(mMorphWeights.size())),
                                 kMorphLimit);
  mnFlags = on ? uint16(mnFlags | kShapeRefMorphing) : uint16(mnFlags & ~kShapeRefMorphing);
}

// ---------------------------------------------------------------- attributes

bool cShapeRefNode::SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) {
  if (attributeId == kMorphWeight) {
    // Indices come from animation data: one past the targets is ignored.
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF1 || index >= mnMorphCount) return false;
    StampModifiedFrame();
    mMorphWeights[index] = (*static_cast<const cAttributeValueF1*>(value))[0];
    UpdateMorphFlag();
    return true;
  }
  if (attributeId == kShapeColor) {
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF4 || index != 0) return false;
    const auto& v = *static_cast<const cAttributeValueF4*>(value);
    const uint32 packed = uint32(ColorByte(v[0])) << 24 | uint32(ColorByte(v[1])) << 16 |
                          uint32(ColorByte(v[2])) << 8 | uint32(ColorByte(v[3]));
    if (packed != mnColor) StampModifiedFrame();
    mnColor = packed;
    return true;
  }
  return cRenderableNode::SetAttribute(attributeId, index, value);
}

bool cShapeRefNode::GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) {
  if (attributeId == kMorphWeight) {
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF1 || index >= mnMorphCount) return false;
    (*static_cast<cAttributeValueF1*>(value))[0] = mMorphWeights[index];
    return true;
  }
  if (attributeId == kShapeColor) {
    if (!value || value->GetTypeId() != kTypeIdAttributeValueF4 || index != 0) return false;
    auto& v = *static_cast<cAttributeValueF4*>(value);
    for (uint32 i = 0; i < 4; ++i) v[i] = float((mnColor >> (24 - 8 * i)) & 0xFF) * 0.003921569f;
    return true;
  }
  return cRenderableNode::GetAttribute(value, attributeId, index);
}

void cShapeRefNode::GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) {
  if (attributeId != kMorphWeight && attributeId != kShapeColor) {
    cRenderableNode::GetAttributeIndexRange(out, attributeId);
    return;
  }
  auto pairs = std::make_shared<tNamePairs>();
  if (attributeId == kShapeColor) {
    pairs->emplace_back("shapeRefGroup", "shapeColor");
  } else {
    for (const auto& shape : mShapes)
      for (uint32 i = 0; i < shape->GetRenderSummary()[1]; ++i) {
        const char *group = nullptr, *name = nullptr;
        shape->GetMorphTargetName(i, group, name);
        pairs->emplace_back(group ? group : "", name ? name : "");
      }
  }
  const sint32 count = sint32(pairs->size());
  out.begin = new cNamePairCursor(pairs, 0);
  out.current = new cNamePairCursor(pairs, 0);
  out.end = new cNamePairCursor(pairs, count);
}

// ---------------------------------------------------------------- bounds

void cShapeRefNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                            uint32 boneCount) {
  cRenderableNode::UpdateCachedSpatialData(world, bones, boneCount);
  mnFlags |= kShapeRefPosedBones;
  mnRestCountdown = 10;
  if (!mShapes.empty()) {
    cBoundingBox box;
    box.mvMin = cVector3{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    box.mvMax = cVector3{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (const auto& shape : mShapes) shape->AddBounds(box);
    if (box.mvMin.x <= box.mvMax.x && box.mvMin.y <= box.mvMax.y && box.mvMin.z <= box.mvMax.z) {
      mHalf = (box.mvMax - box.mvMin) * 0.5f;
      mCentre = box.mvMin + mHalf;
      return;
    }
  }
  // A point at the node's own origin: the box is placed by the world
  // transform, so a centre at the world translation would count it twice.
  mHalf = cVector3{0, 0, 0};
  mCentre = cVector3{0, 0, 0};
}

cTransform cShapeRefNode::LocalBoxTransform() const {
  cTransform t = cTransform::CenterFrame(mCentre);
  t.Concatenate(TransformOfRigid(mWorld));
  return t;
}

void cShapeRefNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  RefreshIfStale();
  cTransform t = LocalBoxTransform();
  t.Concatenate(frame);
  out = BoundsOfPlacedHalfExtents(mHalf, t);
}

void cShapeRefNode::GetWorldBoundingBox(cBoundingBox& out) {
  RefreshIfStale();
  out = BoundsOfPlacedHalfExtents(mHalf, LocalBoxTransform());
}

bool cShapeRefNode::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  RefreshIfStale();
  return VolumeIntersectsBoxWithArgument(volume, argument, mHalf, LocalBoxTransform());
}

bool cShapeRefNode::Intersects(cIBoundingVolume* volume) {
  RefreshIfStale();
  return VolumeIntersectsBox(volume, mHalf, LocalBoxTransform());
}

bool cShapeRefNode::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  RefreshIfStale();
  float d = 0;
  if (!VolumeNearestDistanceToBox(volume, d, mHalf, LocalBoxTransform()) || !(d < distance)) return false;
  distance = d;
  return true;
}

// ---------------------------------------------------------------- drawing

void cShapeRefNode::AddToDisplayList(cRenderContext* context, uint32 argument) {
  if (mShapes.empty() || !context) return;
  RefreshIfStale();
  cTransform view = TransformOfRigid(mWorld);
  view.Concatenate(context->GetViewTransform());
  if (!(mnFlags & kShapeRefInfiniteBounds) && (argument & 0xFF) != '?') {
    cFrustum frustum;
    BuildFrustumInFrame(frustum, mWorld, context->GetViewProjection());
    uint8 mask = uint8(argument);
    if (frustum.ClassifyBox(mask, mHalf, mCentre) > 0) return;
  }
  cSphere sphere;
  sphere.mvCenter = mCentre;
  sphere.mfRadius = mHalf.Length();
  context->AddRenderable(this, view, sphere, uint8(argument));
}

void cShapeRefNode::SubmitRenderParts(cRenderContext*, uint32) {
  const float* weights = mMorphWeights.empty() ? nullptr : mMorphWeights.data();
  const uint32* const* parts = nullptr;
  cDisplayList* list = SGShapesDisplayList();
  for (size_t i = 0; i < mShapes.size(); ++i)
    mShapes[i]->Render(mnFlags, &parts, &weights, nullptr, list, mPartSlots[i].first);
}

// ---------------------------------------------------------------- copy and stored form

void cShapeRefNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cRenderableNode::CopyInto(target, mode, context);
  auto* copy = dynamic_cast<cShapeRefNode*>(target);
  if (!copy) return;
  copy->mnFlags = mnFlags;
  for (const auto& shape : mShapes) copy->AddShape(shape.get());
  copy->mMorphNames = mMorphNames;
  copy->mMorphWeights = mMorphWeights;
  copy->mnMorphCount = mnMorphCount;
  copy->mnColor = mnColor;
}

bool cShapeRefNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!out.WriteClassDescriptor(ClassDescriptor()) || !WriteRenderable(out, writer) ||
      !out.WriteUint32(uint32(mShapes.size())))
    return false;
  for (const auto& shape : mShapes)
    if (!writer || !writer->WriteObjectRef(shape->GetResourcePart().GetPersistObject())) return false;
  const uint32 n = mMorphWeights.empty() ? 0 : mnMorphCount;
  if (!out.WriteUint32(mnFlags) || !out.WriteUint32(n)) return false;
  for (uint32 i = 0; i < n; ++i)
    if (!out.WriteFloat(mMorphWeights[i])) return false;
  for (uint32 i = 0; i < n; ++i)
    if (!out.WriteCString(mMorphNames[i].c_str())) return false;
  // No per-node material parameter data is kept: its size is 0.
  return out.WriteUint32(0) && out.WriteUint32(mnColor) && !out.Failed();
}

bool cShapeRefNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadRenderable(in, reader)) return false;
  uint32 count = 0;
  // Each shape reference takes at least one byte.
  if (!in.ReadUint32(count) || count > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  std::vector<cJQRefPtr<cShape>> shapes;
  for (uint32 i = 0; i < count; ++i) {
    void* p = nullptr;
    if (!reader || !reader->ReadReference(kIIDShape, &p)) {
      in.Fail();
      return false;
    }
    if (p) {
      shapes.emplace_back(static_cast<cShape*>(static_cast<cReferentNode*>(p)));
      static_cast<cReferentNode*>(p)->Release();
    }
  }
  uint32 flags = 0, n = 0;
  if (!in.ReadUint32(flags) || !in.ReadUint32(n) || uint64(n) * 5 > in.BytesLeft()) {
    in.Fail();
    return false;
  }
  std::vector<float> weights(n);
  for (float& w : weights)
    if (!in.ReadFloat(w)) return false;
  if (d.mnVersion >= 21) {
    std::string name;
    for (uint32 i = 0; i < n; ++i)
      if (!in.ReadString(name)) return false;
  }
  uint32 dataSize = 0;
  if (!in.ReadUint32(dataSize) || !in.Skip(dataSize)) return false;
  uint32 color = 0xFFFFFFFFu;
  if (d.mnVersion >= 20 && !in.ReadUint32(color)) return false;

  // Everything was read: the node takes it.
  while (!mShapes.empty()) RemoveShape(mShapes.front().get());
  mMorphNames.clear();
  mMorphWeights.clear();
  for (const auto& shape : shapes) AddShape(shape.get());
  mnFlags = uint16(flags);
  // Weights stored for other shapes than these are left at zero.
  if (n > 0 && n == mnMorphCount)
    for (uint32 i = 0; i < n; ++i) mMorphWeights[i] = weights[i];
  else
    std::fill(mMorphWeights.begin(), mMorphWeights.end(), 0.0f);
  UpdateMorphFlag();
  mnColor = color;
  return true;
}

cIJQUnknown* SGNewShapeRefNode() { return static_cast<cBoundedNode*>(new cShapeRefNode()); }
