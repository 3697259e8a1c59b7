/*
 * Places a shared light in the tree and lets one node alter it without touching the others.
 * SetLight attaches the shared light and registers the node as its referrer, so that changes come
 * back through HandleEvent. The first SetAttribute on a light value clones a private copy, and
 * later writes go to that copy. Bounds, intersection tests and the display list work on the
 * effective light, placed by the node's world transform. Changes raise mbChangedSinceHandedOver,
 * which SubmitLight turns into a frame stamp at the next hand-over.
 */
#include "scenegraph/nodes/LightRefNode.h"

#include "math/Frustum.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/nodes/NodeVolumes.h"

namespace {

constexpr uint32 kLightAttributeLastWord = 12;

struct sLightAttribute {
  uint32 id;
  const char* name;
  uint32 valueType;
  const char* binding;
};
// GetAttributeInfoTable picks these rows by position, so a new row also needs its own Descriptor
// entry there, and a case in both SetAttribute and GetAttribute.
constexpr sLightAttribute kLightAttributes[] = {
    {kLightDiffuseScale, "LightDiffuseScale", kTypeIdAttributeValueF1, "diffuseScale"},
    {kLightRelSpecularScale, "LightRelSpecularScale", kTypeIdAttributeValueF1, "relSpecularScale"},
    {kLightColor, "LightColor", kTypeIdAttributeValueF3, "color"},
    {kLightFalloffRate, "LightFalloffRate", kTypeIdAttributeValueF1, "falloffRate"},
    {kLightRange, "LightRange", kTypeIdAttributeValueF1, "range"},
    {kLightConeAngle, "LightConeAngle", kTypeIdAttributeValueF1, "coneAngle"},
    {kLightConePenumbra, "LightConePenumbra", kTypeIdAttributeValueF1, "conePenumbra"},
};

const sLightAttribute* FindLightAttribute(uint32 id) {
  for (const sLightAttribute& a : kLightAttributes)
    if (a.id == id) return &a;
  return nullptr;
}

constexpr cAttributeInfo Descriptor(const sLightAttribute& a) {
  return {a.id, a.name, 0, a.valueType, 3, kLightAttributeLastWord};
}

cBoundingBox InfiniteBox() {
  return {{-kMathFloatMax, -kMathFloatMax, -kMathFloatMax}, {kMathFloatMax, kMathFloatMax, kMathFloatMax}};
}

// A binding cursor over the light attribute's indices: {index, group,
// binding name}.
class cLightAttributeCursor final : public cAttributeBindingIterator {
 public:
  cLightAttributeCursor(sint32 index, std::string group, const char* name)
      : mnIndex(index), msGroup(std::move(group)), mpName(name) {}
  cAttributeBindingIterator* Copy() override {
    auto* copy = new cLightAttributeCursor(mnIndex, msGroup, mpName);
    copy->AddRef();
    return copy;
  }
  bool Equals(cAttributeBindingIterator* other) override {
    auto* o = dynamic_cast<cLightAttributeCursor*>(other);
    // Only the index counts; group and name are ignored. A walk from begin to end therefore stops
    // on position alone.
    return o && o->mnIndex == mnIndex;
  }
  void Get(const char** group, const char** attribute) override {
    if (group) *group = msGroup.c_str();
    if (attribute) *attribute = mpName;
  }
  void Next() override { ++mnIndex; }
  void Previous() override { --mnIndex; }
  void Advance(sint32 n) override { mnIndex += n; }

 private:
  sint32 mnIndex;
  std::string msGroup;
  const char* mpName;
};

// The payload's interface id and kind of a "SubordinateListChanged".
bool SubordinateChange(cAttributeValue* p2, uint32& kind, uint32& iid) {
  // The type id check is what makes the static_cast below valid. On false both outputs keep the
  // caller's values.
  if (!p2 || p2->GetTypeId() != kTypeIdSubordinateListChangedValue) return false;
  auto* v = static_cast<cSubordinateListChangedValue*>(p2);
  kind = v->mnKind;
  iid = v->mnInterfaceId;
  return true;
}

}  // namespace

cLightRefNode::cLightRefNode() {
  SetMaskBit(kLightRefNodeMaskBit, true);
  // The margin is read once per node, so a later change of the property reaches only nodes created
  // after it.
  mfBoundsInflate = float(SGLightsPropertyUint32("lightBoundsInflate", 0));
}

cLightRefNode::~cLightRefNode() {
  // Going through SetLight removes this node from the light's referrers. Without that the light
  // would go on sending events to a destroyed node.
  SetLight(nullptr);
  ReplaceCopy(nullptr);
}

bool cLightRefNode::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDLightRefNode) {
    *out = this;
    AddRef();
    return true;
  }
  return cRenderableNode::QueryInterface(iid, out);
}

bool cLightRefNode::IsA(uint32 iid) { return iid == kIIDLightRefNode || cRenderableNode::IsA(iid); }

const cAttributeInfoTable& cLightRefNode::GetAttributeInfoTable() {
  static const cAttributeInfoTable table(
      SGTransformInfoTable(),
      {{kMsgBoundsUpdated, "BoundsUpdated", 1, kTypeIdAttributeValueNone, 2, 0},
       {kMsgLightDependentAttributesChanged, "LightDependentAttributesChanged", 1, kTypeIdAttributeValueNone, 2, 0},
       Descriptor(kLightAttributes[0]), Descriptor(kLightAttributes[1]), Descriptor(kLightAttributes[2]),
       Descriptor(kLightAttributes[3]), Descriptor(kLightAttributes[4]), Descriptor(kLightAttributes[5]),
       Descriptor(kLightAttributes[6])});
  return table;
}

bool cLightRefNode::GetAttributeInfo(cAttributeInfo* out, uint32 id) {
  if (!cRenderableNode::GetAttributeInfo(out, id)) return false;
  // The static table cannot know whether a light is attached, so the index count is filled in per
  // node: 1 with a light, 0 without.
  if (out && FindLightAttribute(id)) out->indexCount = mpLight ? 1 : 0;
  return true;
}

void cLightRefNode::Accept(cNodeVisitor* visitor) {
  if (visitor) visitor->VisitLightRefNode(this);
}

// ---------------------------------------------------------------- the light and its copy

void cLightRefNode::ReplaceCopy(cILight* copy) {
  cILight* old = mpLightCopy;
  mpLightCopy = copy;
  if (old) old->Release();
}

void cLightRefNode::RefreshCopy() {
  cILight* copy = nullptr;
  // Cloning starts from the shared light, so values set earlier through SetAttribute are lost. If
  // the clone fails, or there is no light, the node ends up without a copy.
  if (mpLight && mpLight->Clone(0, kIIDLight, reinterpret_cast<void**>(&copy), nullptr)) {
    ReplaceCopy(copy);
  } else {
    ReplaceCopy(nullptr);
  }
}

void cLightRefNode::ResetLightCopy() {
  // Drops the node's own values, so the shared light's values apply again. The bounds may differ
  // between the two, hence the invalidation.
  ReplaceCopy(nullptr);
  InvalidateSpatialData(this);
}

// Swaps the shared light with a full disconnect followed by a full connect. The node sends itself
// a "before" and an "after" change each time: replacing light A by light B gives kinds 1, 3, 0, 2,
// while setting the first light gives only 0 and 2.
void cLightRefNode::SetLight(cILight* light) {
  if (light == mpLight) return;
  if (cILight* old = mpLight) {
    cGraphConnChangedValue disconnect(1, this, nullptr);
    disconnect.mnInterfaceId = kIIDLight;
    old->SendEvent(kMsgGraphConnChanged, 0, &disconnect);
    cSubordinateListChangedValue before(1);
    before.mnInterfaceId = kIIDLight;
    HandleEvent(kMsgSubordinateListChanged, 0, &before, this);
    // The referrer entry goes while the node still holds its reference, because the Release below
    // may destroy the light.
    old->RemoveReferrer(this);
    mpLight = nullptr;
    old->Release();
    // Sent after mpLight is cleared, so the handler already sees a node without a light.
    cSubordinateListChangedValue after(3);
    after.mnInterfaceId = kIIDLight;
    HandleEvent(kMsgSubordinateListChanged, 0, &after, this);
  }
  if (light) {
    cSubordinateListChangedValue before(0);
    before.mnInterfaceId = kIIDLight;
    HandleEvent(kMsgSubordinateListChanged, 0, &before, this);
    // The node's reference is taken before any event goes out, so the light stays alive whatever
    // the listeners do.
    light->AddRef();
    mpLight = light;
    light->AddReferrer(this);
    cGraphConnChangedValue connect(0, this, nullptr);
    connect.mnInterfaceId = kIIDLight;
    light->SendEvent(kMsgGraphConnChanged, 0, &connect);
    cSubordinateListChangedValue after(2);
    after.mnInterfaceId = kIIDLight;
    HandleEvent(kMsgSubordinateListChanged, 0, &after, this);
  }
}

void cLightRefNode::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) {
  cRenderableNode::HandleEvent(eventId, p1, p2, sender);
  uint32 kind = 0, iid = 0;
  if (eventId == kMsgSubordinateListChanged) {
    // Kinds 0 and 1 announce a change that has not happened yet, so only 2 (attached) and 3
    // (detached) have an effect here.
    if (!SubordinateChange(p2, kind, iid) || iid != kIIDLight || (kind != 2 && kind != 3)) return;
    InvalidateSpatialData(this);
    // On kind 3 mpLight is already null and the copy is left alone. On kind 2 an existing copy is
    // rebuilt from the new light, so values set for the previous light do not carry over.
    if (mpLight && mpLightCopy) RefreshCopy();
    SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
  } else if (eventId == kMsgLightDependentAttributesChanged) {
    StampModifiedFrame();
    // The stamp above may name a frame that has already been drawn; the flag makes SubmitLight
    // stamp again at the next hand-over.
    mbChangedSinceHandedOver = true;
    // A change to the shared light overrides the node's own edits: the whole copy is cloned anew,
    // not only the value that changed.
    if (mpLightCopy) RefreshCopy();
    SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
  } else if (eventId == kMsgBoundsUpdated) {
    InvalidateSpatialData(this);
  }
}

// ---------------------------------------------------------------- attributes

bool cLightRefNode::SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) {
  if (!FindLightAttribute(attributeId)) return cRenderableNode::SetAttribute(attributeId, index, value);
  // Effect lights are refused before a copy is made, so a failed write leaves the node sharing its
  // light.
  if (!mpLight || !mpLight->GetStandardLight()) return false;
  // A value of another kind than the attribute's is ignored.
  if (!value || !IsAttributeKind(attributeId, value)) return false;
  // Copy on first write: other nodes that use the same shared light keep its values. Later writes
  // reuse this copy.
  if (!mpLightCopy) RefreshCopy();
  cStandardLightBase* light = mpLightCopy ? mpLightCopy->GetStandardLight() : nullptr;
  if (!light) return false;
  const float* f = attributeId == kLightColor ? static_cast<const cAttributeValueF3*>(value)->Data()
                                              : static_cast<const cAttributeValueF1*>(value)->Data();
  switch (attributeId) {
    case kLightRange: light->SetRange(f[0]); break;
    case kLightColor: light->SetColor({f[0], f[1], f[2]}); break;
    case kLightConeAngle: light->SetConeAngle(f[0]); break;
    case kLightConePenumbra: light->SetConePenumbra(f[0]); break;
    case kLightFalloffRate: light->SetFalloffRate(f[0]); break;
    case kLightRelSpecularScale: light->SetRelSpecularScale(f[0]); break;
    case kLightDiffuseScale: light->SetDiffuseScale(f[0]); break;
  }
  // The node is not registered as a referrer of its copy, so the setters' events do not arrive in
  // HandleEvent. The invalidation has to be done here.
  InvalidateSpatialData(this);
  return true;
}

bool cLightRefNode::GetAttribute(cAttributeValue* value, uint32 attributeId, uint32 index) {
  if (!FindLightAttribute(attributeId)) return cRenderableNode::GetAttribute(value, attributeId, index);
  if (!value || !IsAttributeKind(attributeId, value)) return false;
  float* f = attributeId == kLightColor ? static_cast<cAttributeValueF3*>(value)->Data()
                                        : static_cast<cAttributeValueF1*>(value)->Data();
  const uint32 count = attributeId == kLightColor ? 3 : 1;
  cILight* effective = GetEffectiveLight();
  cStandardLightBase* light = effective ? effective->GetStandardLight() : nullptr;
  // With no light or an effect light, reading succeeds with zeros, whereas SetAttribute returns
  // false in the same case.
  if (!light) {
    for (uint32 i = 0; i < count; ++i) f[i] = 0.0f;
    return true;
  }
  switch (attributeId) {
    case kLightRange: f[0] = light->GetRange(); break;
    case kLightColor: {
      const cVector3 c = light->GetColor();
      f[0] = c.x;
      f[1] = c.y;
      f[2] = c.z;
      break;
    }
    case kLightConeAngle: f[0] = light->GetConeAngle(); break;
    case kLightConePenumbra: f[0] = light->GetConePenumbra(); break;
    case kLightFalloffRate: f[0] = light->GetFalloffRate(); break;
    case kLightRelSpecularScale: f[0] = light->GetRelSpecularScale(); break;
    case kLightDiffuseScale: f[0] = light->GetDiffuseScale(); break;
  }
  return true;
}

void cLightRefNode::GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) {
  const sLightAttribute* a = FindLightAttribute(attributeId);
  if (!a) {
    cRenderableNode::GetAttributeIndexRange(out, attributeId);
    return;
  }
  const char* group = nullptr;
  // The group name comes from the shared light, not from the copy. No light, an effect light or an
  // unnamed group falls back to "lightsGroup".
  if (mpLight)
    if (cStandardLightBase* s = mpLight->GetStandardLight()) group = s->GetGroupName();
  const std::string text = group ? group : "lightsGroup";
  out.begin = new cLightAttributeCursor(0, text, a->binding);
  out.current = new cLightAttributeCursor(0, text, a->binding);
  // With a light the range is 0 to 1, one binding. Without one, begin and end both have index 0
  // and compare equal, so the range is empty.
  out.end = new cLightAttributeCursor(mpLight ? 1 : 0, text, a->binding);
}

// ---------------------------------------------------------------- clone

void cLightRefNode::CopyInto(cCompositionTreeNode* target, uint32 mode, cCloneContext* context) {
  cRenderableNode::CopyInto(target, mode, context);
  auto* copy = dynamic_cast<cLightRefNode*>(target);
  if (!copy) return;
  copy->SetRenderGroupMatchMode(mnRenderGroupMatchMode);
  // The clone shares the same light but gets its own duplicate of the copy below. SetLight has to
  // come first: its kind 2 event would rebuild a copy already in place from the shared light and
  // lose the edited values.
  copy->SetLight(mpLight);
  if (mpLightCopy) {
    cILight* deep = nullptr;
    if (mpLightCopy->Clone(0, kIIDLight, reinterpret_cast<void**>(&deep), nullptr)) copy->ReplaceCopy(deep);
  }
}

// ---------------------------------------------------------------- bounds

bool cLightRefNode::HasInfiniteBounds() { return mpLight && !GetEffectiveLight()->GetBoundingVolume(); }

// Callers must have checked mpLight first. False means the light is unbounded, in which case
// `volume` is null but `placement` is still filled in.
bool cLightRefNode::PlacedVolume(cISolidVolume*& volume, cTransform& placement) {
  // Must run before mWorld is read below, or the volume could be placed with an outdated
  // transform.
  RefreshIfStale();
  volume = GetEffectiveLight()->GetBoundingVolume();
  placement = TransformOfRigid(mWorld);
  return volume != nullptr;
}

void cLightRefNode::GetWorldBoundingBox(cBoundingBox& out) {
  if (!mpLight) {
    cRenderableNode::GetWorldBoundingBox(out);
    return;
  }
  cISolidVolume* volume = nullptr;
  cTransform placement;
  if (!PlacedVolume(volume, placement)) {
    out = InfiniteBox();
    return;
  }
  volume->GetBounds(&out, placement);
  const cVector3 margin{mfBoundsInflate, mfBoundsInflate, mfBoundsInflate};
  // The margin is added on the world axes after placement, so it does not turn with the node. With
  // a margin of 2, a box from -5 to 5 becomes -7 to 7.
  out.mvMin = out.mvMin - margin;
  out.mvMax = out.mvMax + margin;
}

void cLightRefNode::GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) {
  if (!mpLight) {
    cRenderableNode::GetBoundingBoxInFrame(out, frame);
    return;
  }
  cISolidVolume* volume = nullptr;
  cTransform placement;
  if (!PlacedVolume(volume, placement)) {
    out = InfiniteBox();
    return;
  }
  // The node's world placement applies first and `frame` after it, so the box is computed directly
  // in the target frame instead of by boxing a world box again.
  placement.Concatenate(frame);
  volume->GetBounds(&out, placement);
}

bool cLightRefNode::IntersectsWithArgument(cIBoundingVolume* volume, void* argument) {
  if (!mpLight) return false;
  cISolidVolume* own = nullptr;
  cTransform placement;
  // A light without bounds reaches everywhere, so it counts as a hit against whatever volume is
  // passed.
  if (!PlacedVolume(own, placement)) return true;
  (void)argument;  // the volumes of this system take no argument
  return VolumeIntersectsVolume(volume, own, placement);
}

bool cLightRefNode::Intersects(cIBoundingVolume* volume) {
  if (!mpLight) return false;
  cISolidVolume* own = nullptr;
  cTransform placement;
  if (!PlacedVolume(own, placement)) return true;
  return VolumeIntersectsVolume(volume, own, placement);
}

bool cLightRefNode::IntersectNearest(float& distance, cIBoundingVolume* volume) {
  if (!mpLight) return false;
  cISolidVolume* own = nullptr;
  cTransform placement;
  if (!PlacedVolume(own, placement)) {
    // Nothing can be nearer than an unbounded light, so it reports distance zero.
    distance = 0.0f;
    return true;
  }
  float d = 0.0f;
  // `distance` holds the best result so far and changes only for a strictly nearer hit. With 5
  // passed in, a hit at 7 or at exactly 5 returns false and leaves it at 5. The negated comparison
  // also rejects NaN.
  if (!VolumeNearestDistanceToVolume(volume, d, own, placement) || !(d < distance)) return false;
  distance = d;
  return true;
}

// ---------------------------------------------------------------- display list

void cLightRefNode::UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones,
                                            uint32 boneCount) {
  cRenderableNode::UpdateCachedSpatialData(world, bones, boneCount);
  // A recomputed placement counts as a change like an edited light does, so parts that did not
  // move themselves still choose their lights again.
  mbChangedSinceHandedOver = true;
}

void cLightRefNode::AddToDisplayList(cRenderContext* context, uint32 argument) {
  if (context) context->AddLightNode(this, uint8(argument));
}

void cLightRefNode::SubmitRenderParts(cRenderContext* context, uint32 argument) { SubmitLight(context, argument); }

// Returns 0 without a light or context, 1 when the light's bounds lie outside the view, and
// otherwise the result of AddLight.
uint32 cLightRefNode::SubmitLight(cRenderContext* context, uint32 argument) {
  if (!mpLight || !context) return 0;
  RefreshIfStale();
  // The light's own space goes to world first and then to view; the order of the two steps
  // matters.
  cTransform toView = TransformOfRigid(mWorld);
  toView.Concatenate(context->GetViewTransform());
  cILight* light = GetEffectiveLight();
  // Unbounded lights skip the culling, and so does a low byte of 63. Only that byte counts: 319 is
  // 0x13F, so it skips the test as well.
  if (cISolidVolume* volume = light->GetBoundingVolume(); volume && (argument & 0xFF) != 63) {
    cBoundingBox local;
    volume->GetBounds(&local);
    const cVector3 margin{mfBoundsInflate, mfBoundsInflate, mfBoundsInflate};
    local.mvMin = local.mvMin - margin;
    local.mvMax = local.mvMax + margin;
    cFrustum frustum;
    // The frustum is brought into the node's space, so the untransformed local box can be tested
    // with an identity transform.
    BuildFrustumInFrame(frustum, mWorld, context->GetViewProjection());
    uint8 mask = uint8(argument);
    // Leaving here keeps mbChangedSinceHandedOver set, so a change made while the light is out of
    // view is still stamped when it comes back.
    if (frustum.ClassifyBoundingBox(mask, local, cTransform()) > 0) return 1;
  }
  // Changes usually come between frames, while the list still counts the frame just drawn, and
  // so do refreshes that a bounds query makes then: a stamp made at that time names the frame
  // before the one that next hands the light over, which would not see the light as changed,
  // and unmoved parts would keep the lights and ambient colour chosen before (a new light would
  // reach none of them). The first hand-over after a change stamps the frame it happens in.
  if (mbChangedSinceHandedOver) {
    StampModifiedFrame();
    mbChangedSinceHandedOver = false;
  }
  return context->AddLight(light, this, toView);
}

// ---------------------------------------------------------------- stored form

bool cLightRefNode::Write(cISGResourceWriter& out, cIJQPersistWriter* writer) {
  if (!out.WriteClassDescriptor(ClassDescriptor()) || !WriteRenderable(out, writer)) return false;
  if (!writer || !writer->WriteObjectRef(mpLight)) return false;
  // The bool is inverted: true says that no copy follows. Read relies on this from version 10 on.
  if (!out.WriteUint8(mnRenderGroupMatchMode) || !out.WriteBool(mpLightCopy == nullptr)) return false;
  if (mpLightCopy && !writer->WriteNewObject(mpLightCopy->GetPersistObject())) return false;
  return !out.Failed();
}

bool cLightRefNode::Read(cISGResourceReader& in, cIJQPersistReader* reader) {
  cSGClassDescriptor d;
  if (!in.ReadClassDescriptor(d) || !ReadRenderable(in, reader)) return false;
  // Records from version 10 on hold no count and always carry one reference; older ones say
  // whether there is one.
  uint32 count = 1;
  if (d.mnVersion <= 9) {
    if (!in.ReadUint32(count)) return false;
    // Only 0 or 1 lights were ever stored; any other count is damage.
    if (count > 1) {
      in.Fail();
      return false;
    }
  }
  cILight* light = nullptr;
  if (count == 1 && (!reader || !reader->ReadReference(kIIDLight, reinterpret_cast<void**>(&light)))) return false;
  cJQRefPtr<cILight> held;
  // `held` takes over the reference from ReadReference and drops it on every return path, while
  // SetLight takes one of its own.
  held.Attach(light);
  uint8 mode = 0;
  bool flag = false;
  if (!in.ReadUint8(mode) || !in.ReadBool(flag)) return false;
  // Version 10 on: the bool says there is no copy; before: that one follows.
  const bool copyFollows = d.mnVersion <= 9 ? (flag && count == 1) : !flag;
  cILight* copy = nullptr;
  if (copyFollows) {
    if (!reader || !reader->ReadNewObject(kIIDLight, reinterpret_cast<void**>(&copy)) || !copy) {
      if (copy) copy->Release();
      in.Fail();
      return false;
    }
  }
  // The light, match mode and copy change only after their fields have all been read. The copy
  // comes after SetLight, whose event would otherwise replace the stored copy with a fresh clone
  // of the shared light.
  SetLight(light);
  mnRenderGroupMatchMode = mode;
  if (copyFollows) ReplaceCopy(copy);
  return !in.Failed();
}

cIJQUnknown* SGNewLightRefNode() { return static_cast<cBoundedNode*>(new cLightRefNode()); }
