/*
 * Computes one animated value and its blend weight per evaluation and writes the value into the
 * caller's pose sample. The shared base resolves the owner's interfaces once, finds the entry to
 * weigh, and calls the subclass's ComputeValue only for a weight above zero. The translation and
 * rotation subclasses fetch a raw value by kind, then pass it through a fixed chain of adjustments
 * if any is set up; the attribute subclass only mirrors. Sampling goes through reused value
 * objects and key hints held in the driver, so evaluating changes its state.
 */
#include "anim/runtime/ChannelDriver.h"

#include <algorithm>
#include <cmath>

#include "anim/data/AnimResource.h"
#include "anim/runtime/ChoreoQueue.h"

namespace {

// An axis outside 0 to 2 gives the zero vector, which is no rotation axis, so callers check the
// range first.
cVector3 AxisVector(sint32 axis) {
  return cVector3(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
}

// a first, then b.
cQuaternion Then(const cQuaternion& a, const cQuaternion& b) {
  cQuaternion q = a;
  q.Combine(b);
  return q;
}

// Any axis other than 0 or 1 selects z, so an unchecked 3, the header's "none" default, would
// change z.
float& Component(cVector3& v, sint32 axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

}  // namespace

// ---------------------------------------------------------------- base

cChannelDriver::cChannelDriver() {
  // A one-float scratch value that SampleUnit reuses for both weight channels; each result must be
  // read before the next sample overwrites it.
  mpWeightValue = new cChannelData();
  mpWeightValue->SetType(ChannelTypeF1());
}

// The bone controller was given this driver by SetBoneController, so it is told to drop it before
// the object goes.
cChannelDriver::~cChannelDriver() {
  if (mpBoneController) mpBoneController->SetDriver(nullptr);
}

// A failed query leaves *out untouched, which is why callers in this file preset their pointer to
// null and test it afterwards.
bool cChannelDriver::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != 1 && iid != kIIDChannelDriver)) return false;
  *out = static_cast<cIChannelDriver*>(this);
  AddRef();
  return true;
}

// A count of 0 or 1 both end in deletion, so releasing a new driver that was never referenced also
// destroys it.
uint32 cChannelDriver::Release() {
  if (mnRefCount < 2) {
    mnRefCount = 0;
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Each successful query adds a reference that is given back at once, so the kept pointers do not
// extend the owner's life. The owner must therefore be set anew, or to null, before it goes away.
// All three are cleared first so that no interface of the former owner survives, and the final
// copy passes the new node to the attached outlet entry.
void cChannelDriver::SetOwnerController(cIJQUnknown* owner) {
  mpOwner = owner;
  mpOwnerNode = nullptr;
  mpOwnerLookAt = nullptr;
  mpIKController = nullptr;
  void* face = nullptr;
  if (owner && owner->QueryInterface(kIIDAnimControllerNode, &face) && face) {
    mpOwnerNode = static_cast<cIAnimControllerNode*>(face);
    mpOwnerNode->Release();
  }
  face = nullptr;
  if (owner && owner->QueryInterface(kIIDLookAtController, &face) && face) {
    mpOwnerLookAt = static_cast<cILookAtController*>(face);
    mpOwnerLookAt->Release();
  }
  face = nullptr;
  if (owner && owner->QueryInterface(kIIDIKChainController, &face) && face) {
    // Not owned: the controller's list holds the driver, not the reverse.
    mpIKController = static_cast<cIIKJointSolver*>(face);
    mpIKController->Release();
  }
  CopyToSample();
}

void cChannelDriver::SetBoneController(cIBoneController* controller) {
  if (mpBoneController == controller) return;
  // The local reference keeps the old controller alive after the member is overwritten, so it can
  // still be told to let go. The member already names the new controller when either SetDriver
  // call runs.
  cJQRefPtr<cIBoneController> old = mpBoneController;
  mpBoneController = controller;
  if (old) old->SetDriver(nullptr);
  if (controller) controller->SetDriver(this);
}

void cChannelDriver::SetFrameNodes(cCompositionTreeNode* targetFrame, cCompositionTreeNode* valueFrame) {
  mpTargetFrame = targetFrame;
  mpValueFrame = valueFrame;
  // The re-target counts as an adjustment only when both nodes are set; the cached flag must be
  // renewed here, or evaluation would skip the step and an attached entry might still be evaluated
  // inline.
  UpdateAdjusted();
}

// The source alone decides whether the driver counts as adjusted. A first axis outside 0 to 2
// turns the stretch off later, in Stretch; a second axis outside that range just leaves one axis
// stretched.
void cChannelDriver::SetStretch(cIStretchSource* source, sint32 axis, sint32 secondAxis, float referenceLength,
                                float offset, float base) {
  mpStretchSource = source;
  mnStretchAxis = axis;
  mnSecondStretchAxis = secondAxis;
  mfStretchReferenceLength = referenceLength;
  mfStretchOffset = offset;
  mfStretchBase = base;
  UpdateAdjusted();
}

// On failure *out is left alone, so callers preset it to the value that means "no effect" or
// ignore it.
bool cChannelDriver::SampleUnit(cISharedChannel* channel, cIChoreoEntry* entry, sint32* hint, float* out) {
  if (!channel || !entry || !channel->Evaluate(entry->GetClipTime(), hint, mpWeightValue.get())) return false;
  *out = std::clamp(mpWeightValue->GetComponent(0), 0.0f, 1.0f);
  return true;
}

float cChannelDriver::ExtraAngle(cIChoreoEntry* entry) const {
  float angle = entry ? entry->GetUserFloat() : 0.0f;
  return angle + ChannelResourceAngle(mpChannel.get());
}

// The query on the owning resource adds a reference, so the angle is read before that reference is
// released.
float ChannelResourceAngle(cISharedChannel* channel) {
  cIJQPersistObject* owner = channel ? channel->GetOwnerResource() : nullptr;
  void* face = nullptr;
  if (!owner || !owner->QueryInterface(kIIDAnimResource, &face) || !face) return 0.0f;
  cIAnimResource* resource = static_cast<cIAnimResource*>(face);
  const float angle = resource->GetValue2();
  resource->Release();
  return angle;
}

// Weight channels divide or scale the entry's weight. With entry weight 0.8 and b = 0.25, a split
// gives 0.6 to *secondary and returns 0.2; without a split the result is 0.6 and *secondary keeps
// the caller's value. For kind 6 a second channel value of 0.5 then halves both, giving 0.3 and
// 0.1 in the split case. A channel that fails to sample changes nothing.
float cChannelDriver::ChannelBlendWeight(cIChoreoEntry* entry, float* secondary) {
  float w = entry->GetWeight();
  float b = 0.0f;
  if (mnKind >= kKindChannel && mnKind <= kKindChannelB && mpWeightChannel &&
      SampleUnit(mpWeightChannel.get(), entry, mnWeightKeyHint, &b)) {
    if (mbWeightSplit) {
      *secondary = (1.0f - b) * w;
      w = b * w;
    } else {
      w = (1.0f - b) * w;
    }
  }
  float c = 0.0f;
  if (mnKind == kKindChannelB && mpSecondWeightChannel &&
      SampleUnit(mpSecondWeightChannel.get(), entry, mnSecondWeightKeyHint, &c)) {
    *secondary *= c;
    w *= c;
  }
  return w;
}

// An IK joint needs no entry and has weight 1; other kinds return 0 when there is none to weigh.
float cChannelDriver::EvaluateWithSecondaryWeight(sint32 tick, sPoseSample* sample, float* secondary) {
  if (!sample || !mpOwner) return 0.0f;
  float unused = 0.0f;
  if (!secondary) secondary = &unused;
  cIChoreoEntry* entry = GetPlayedEntry();
  float w = 1.0f;
  if (mnKind != kKindIKJoint) {
    cIChoreoEntry* weighed = entry;
    // A look-at controller plays its active entry.
    if (!weighed && mpOwnerLookAt) weighed = mpOwnerLookAt->GetActiveEntry();
    if (!weighed) return 0.0f;
    w = BlendWeight(weighed, secondary);
  }
  if (!(w > 0.0f)) return w;
  // The played entry is passed on, not the weighed one. Under a look-at owner that plays nothing
  // it is null, so stored kinds still give a value while channel kinds fail and report weight 0.
  return ComputeValue(tick, entry, sample) ? w : 0.0f;
}

float cChannelDriver::Evaluate(sint32 tick, sPoseSample* sample) {
  float secondary = 0.0f;
  return EvaluateWithSecondaryWeight(tick, sample, &secondary);
}

// Both nodes must be set, which RetargetTransform checks before calling. The value node's world
// transform is combined with the inverse of the target node's, so a common parent movement cancels
// out, and the stored offset is put in front.
bool cChannelDriver::ComputeRetarget(cRigidTransform& out) const {
  cRigidTransform value, target;
  mpValueFrame->GetWorldTransform(value);
  mpTargetFrame->GetWorldTransform(target);
  target.Invert();
  value.Concatenate(target);
  out = mRetargetOffset;
  out.Concatenate(value);
  return true;
}

// ---------------------------------------------------------------- attribute

bool cAttributeChannelDriver::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDAttributeChannelDriver) {
    *out = static_cast<cIChannelDriver*>(this);
    AddRef();
    return true;
  }
  return cChannelDriver::QueryInterface(iid, out);
}

void cAttributeChannelDriver::SetComponentCount(sint32 count) {
  // The count is kept even when no type matches; the null value made below is what stops
  // ComputeValue from using it to index four-float arrays.
  mnComponentCount = count;
  cIChannelType* type = count == 1   ? ChannelTypeF1()
                        : count == 2 ? ChannelTypeF2()
                        : count == 3 ? ChannelTypeF3()
                        : count == 4 ? ChannelTypeF4()
                                     : nullptr;
  if (!type) {
    mpValue = nullptr;
    return;
  }
  mpValue = new cChannelData();
  mpValue->SetType(type);
}

void cAttributeChannelDriver::SetStoredValue(const float* values, sint32 count) {
  // Slots past count are zeroed: two values a and b give a, b, 0, 0, and a null pointer gives four
  // zeros.
  for (sint32 i = 0; i < 4; ++i) mStoredValue[i] = values && i < count ? values[i] : 0.0f;
}

bool cAttributeChannelDriver::ComputeValue(sint32, cIChoreoEntry* entry, sPoseSample* sample) {
  // A count outside 1 to 4 has no value type and so nothing to write.
  if (!mpValue) return false;
  const sint32 n = mnComponentCount;
  float v[4] = {};
  if (IsStoredKind()) {
    std::copy(mStoredValue, mStoredValue + n, v);
  } else if (mnKind == kKindChannel) {
    if (!mpChannel || !entry || !mpChannel->Evaluate(entry->GetClipTime(), mKeyHint, mpValue.get())) return false;
    std::copy(mpValue->GetData(), mpValue->GetData() + n, v);
  } else {
    return false;
  }
  // Mirroring flips the sign of one component, and only if the axis lies within the count in use.
  if (mbMirror && mnMirrorAxis >= 0 && mnMirrorAxis < n) v[mnMirrorAxis] = -v[mnMirrorAxis];
  // Just the first n floats are written; the sample's remaining values keep what they held.
  std::copy(v, v + n, sample->values);
  return true;
}

// ---------------------------------------------------------------- translation

cTranslationChannelDriver::cTranslationChannelDriver() {
  mpValue = new cChannelData();
  mpValue->SetType(ChannelTypeXYZ());
}

bool cTranslationChannelDriver::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDTranslationChannelDriver) {
    *out = static_cast<cIChannelDriver*>(this);
    AddRef();
    return true;
  }
  return cChannelDriver::QueryInterface(iid, out);
}

// Turns the source's length into a relative change b and applies it to one or two axes. With base
// 1.5 and reference length 2, k is 2; a length of 3 then gives b = 0.5. A second weight channel
// fades this, so d = 1 removes the stretch and d = 0.5 leaves b = 0.25.
void cTranslationChannelDriver::Stretch(cIChoreoEntry* entry, cVector3& v) {
  if (mnStretchAxis < 0 || mnStretchAxis > 2 || !mpStretchSource) return;
  // k is 0 for a base of 0 with a reference length of 1: no stretch then,
  // rather than an infinite translation.
  const float k = (mfStretchBase - 1.0f) * mfStretchReferenceLength + 1.0f;
  if (k == 0.0f) return;
  float b = mpStretchSource->GetStretchLength() / k - 1.0f;
  float d = 0.0f;
  if (mpSecondWeightChannel && SampleUnit(mpSecondWeightChannel.get(), entry, mnSecondWeightKeyHint, &d))
    b = (1.0f - d) * b;
  const bool second = mnSecondStretchAxis >= 0 && mnSecondStretchAxis <= 2;
  // The sign test on the first axis picks the method for both axes. With offset -1 and b = 0.5, a
  // component of 4 is scaled to 6, while -4 has the offset's sign and is shifted by -0.5 to -4.5.
  if (mfStretchOffset * Component(v, mnStretchAxis) <= 0.0f) {
    Component(v, mnStretchAxis) *= 1.0f + b;
    if (second) Component(v, mnSecondStretchAxis) *= 1.0f + b;
  } else {
    Component(v, mnStretchAxis) += b * mfStretchOffset;
    if (second) Component(v, mnSecondStretchAxis) += b * mfStretchOffset;
  }
}

// The order matters: the stretch works on the unmirrored value in its own frame, and the anchor
// comes last so that it moves the fully adjusted point.
void cTranslationChannelDriver::Adjust(cIChoreoEntry* entry, cVector3& v) {
  if (mpStretchSource) Stretch(entry, v);
  if (mbMirror && mnMirrorAxis >= 0 && mnMirrorAxis <= 2) Component(v, mnMirrorAxis) = -Component(v, mnMirrorAxis);
  cRigidTransform d;
  if (RetargetTransform(d)) {
    // A prioritised input is a position and takes the whole transform; an additive one is a
    // displacement, so only its direction is turned and no translation is added.
    if (mnInputKind == 1)
      d.TransformPoint(v);
    else
      d.RotateVector(v);
  }
  if (mpExtraRotationSource && mnRotationAxis >= 0 && mnRotationAxis <= 2) {
    const float angle = mpExtraRotationSource->GetPathMode() == 1 ? mpExtraRotationSource->GetStartHeading()
                                                                  : mpExtraRotationSource->GetHeading();
    if (angle != 0.0f) cQuaternion::FromAxisAngle(AxisVector(mnRotationAxis), angle).RotateVector(v);
    // The path position is added after the heading turn, so the heading does not rotate it.
    if (const cVector3* position = mpExtraRotationSource->GetPositionOutput()) v += *position;
  }
  if (mbApplyAnchor && entry)
    if (const cRigidTransform* anchor = entry->GetAnchorTransform()) anchor->TransformPoint(v);
}

bool cTranslationChannelDriver::ComputeValue(sint32, cIChoreoEntry* entry, sPoseSample* sample) {
  cVector3 v;
  if (IsStoredKind()) {
    v = GetStoredTranslation();
  } else if (mnKind == kKindChannel || mnKind == kKindChannelB) {
    if (!mpChannel || !entry || !mpChannel->Evaluate(entry->GetClipTime(), mKeyHint, mpValue.get())) return false;
    v = cVector3(mpValue->GetComponent(0), mpValue->GetComponent(1), mpValue->GetComponent(2));
    // The angle turns the sampled translation before any adjustment; the default axis 3 leaves it
    // out.
    if (mnRotationAxis >= 0 && mnRotationAxis <= 2) {
      const float angle = ExtraAngle(entry);
      if (angle != 0.0f) cQuaternion::FromAxisAngle(AxisVector(mnRotationAxis), angle).RotateVector(v);
    }
  } else if (mnKind == kKindRootMotion) {
    cIChoreoQueue* queue = entry ? entry->GetQueue() : nullptr;
    const cRigidTransform* local = queue ? queue->GetOwnerLocalTransform() : nullptr;
    // Root motion is read from the queue's owner, so without an entry, a queue or a local
    // transform there is no value.
    if (!local) return false;
    v = local->mvTranslation;
  } else {
    return false;
  }
  if (IsAdjusted()) Adjust(entry, v);
  sample->translation[0] = v.x;
  sample->translation[1] = v.y;
  sample->translation[2] = v.z;
  return true;
}

// ---------------------------------------------------------------- rotation

cRotationChannelDriver::cRotationChannelDriver() : mLastAngles{0, 0, 0} {
  // The zeroed last angles agree with the initial sine and cosine pairs of 0 and 1, so a first
  // solve that yields zero angles converts nothing.
  mStoredValue[3] = 1.0f;  // the identity
  mpValue = new cChannelData();
  mpValue->SetType(ChannelTypeQ());
}

bool cRotationChannelDriver::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDRotationChannelDriver) {
    *out = static_cast<cIChannelDriver*>(this);
    AddRef();
    return true;
  }
  return cChannelDriver::QueryInterface(iid, out);
}

bool cRotationChannelDriver::JointRotation(sint32 tick, cQuaternion& out) {
  if (!mpIKController) return false;
  // The solve writes the joint angles into this driver, so it must run before they are compared
  // with the cached ones.
  const bool solved = mnJointType >= 5 ? mpIKController->SolveEndJoint(tick, this)
                                       : mpIKController->SolvePositionJoint(tick, this);
  if (!solved) return false;
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    // Only an angle that differs exactly from the last one converted costs a sine and cosine; the
    // quaternion is rebuilt once if at least one changed.
    if (mJointAngles[i] == mLastAngles[i]) continue;
    mLastAngles[i] = mJointAngles[i];
    mSinCos[2 * i] = std::sin(mJointAngles[i] * 0.5f);
    mSinCos[2 * i + 1] = std::cos(mJointAngles[i] * 0.5f);
    ++mnConversions;
    changed = true;
  }
  if (changed) {
    const float sx = mSinCos[0], cx = mSinCos[1], sy = mSinCos[2], cy = mSinCos[3], sz = mSinCos[4], cz = mSinCos[5];
    // Combines the three half-angle pairs into one rotation. With x at pi and the others 0, sx is
    // 1 and cx is about 0, which gives about (1, 0, 0, 0), a half turn about x.
    mJointRotation = cQuaternion(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz,
                                 cx * cy * sz - sx * sy * cz, cx * cy * cz + sx * sy * sz);
  }
  out = mJointRotation;
  return true;
}

void cRotationChannelDriver::Adjust(cIChoreoEntry* entry, cQuaternion& q) {
  // A reflection keeps the component along the mirror axis and reverses the other two: axis 0
  // turns (x, y, z, w) into (x, -y, -z, w).
  if (mbMirror && mnMirrorAxis >= 0 && mnMirrorAxis <= 2) {
    if (mnMirrorAxis != 0) q.x = -q.x;
    if (mnMirrorAxis != 1) q.y = -q.y;
    if (mnMirrorAxis != 2) q.z = -q.z;
  }
  cRigidTransform d;
  if (RetargetTransform(d)) {
    // A prioritised rotation is carried into the new frame by combining. An additive one is a
    // difference, so only its axis is turned; w, and with it the angle, stays the same.
    if (mnInputKind == 1) {
      q.Combine(d.mqRotation);
    } else {
      cVector3 v(q.x, q.y, q.z);
      d.mqRotation.RotateVector(v);
      q = cQuaternion(v.x, v.y, v.z, q.w);
    }
  }
  if (mpExtraRotationSource && mnRotationAxis >= 0 && mnRotationAxis <= 2) {
    const float angle = mpExtraRotationSource->GetPathMode() == 1 ? mpExtraRotationSource->GetStartHeading()
                                                                  : mpExtraRotationSource->GetHeading();
    if (angle != 0.0f) q.Combine(cQuaternion::FromAxisAngle(AxisVector(mnRotationAxis), angle));
  }
  if (mbApplyAnchor && entry) {
    // The anchor flag picks which of the entry's two anchor transforms supplies the rotation; a
    // null one leaves q as it is.
    const cRigidTransform* anchor = mbUseAnchor ? entry->GetAnchorTransform() : entry->GetRootAnchorTransform();
    if (anchor) q.Combine(anchor->mqRotation);
  }
}

// Each kind fills q, and the shared adjustments follow. An early false leaves the sample's
// rotation untouched and makes the evaluation report weight 0.
bool cRotationChannelDriver::ComputeValue(sint32 tick, cIChoreoEntry* entry, sPoseSample* sample) {
  cQuaternion q;
  if (IsStoredKind()) {
    q = GetStoredRotation();
  } else if (mnKind == kKindIKJoint) {
    if (!JointRotation(tick, q)) return false;
  } else if (mnKind == kKindChannel || mnKind == kKindChannelB) {
    float r[4];
    if (!mpChannel || !entry || !mpChannel->EvaluateCached(entry->GetClipTime(), mKeyHint, &mChannelCache, r))
      return false;
    mSampled = cQuaternion(r[0], r[1], r[2], r[3]);
    q = mSampled;
    // A w of 1 means the identity for a unit quaternion, so the combine can be skipped.
    if (mRotationOffset.w != 1.0f) q.Combine(mRotationOffset);
    if (mnRotationAxis >= 0 && mnRotationAxis <= 2) {
      const float angle = ExtraAngle(entry);
      if (angle != 0.0f) q.Combine(cQuaternion::FromAxisAngle(AxisVector(mnRotationAxis), angle));
    }
    if (mnKind == kKindChannelB && mpSecondChannel &&
        mpSecondChannel->Evaluate(entry->GetClipTime(), mSecondKeyHint, mpValue.get())) {
      const float* d = mpValue->GetData();
      // The second channel's rotation goes before everything gathered in q so far, including the
      // offset and the extra angle. If it fails to sample, q stands as it is.
      q = Then(cQuaternion(d[0], d[1], d[2], d[3]), q);
    }
  } else if (mnKind == kKindRootMotion) {
    cIChoreoQueue* queue = entry ? entry->GetQueue() : nullptr;
    float r[4];
    if (!queue || !mpChannel || !mpChannel->EvaluateCached(entry->GetClipTime(), mKeyHint, &mChannelCache, r))
      return false;
    const cRigidTransform* local = queue->GetOwnerLocalTransform();
    if (!local) return false;
    q = local->mqRotation;
  } else {
    return false;
  }
  if (IsAdjusted()) Adjust(entry, q);
  sample->rotation[0] = q.x;
  sample->rotation[1] = q.y;
  sample->rotation[2] = q.z;
  sample->rotation[3] = q.w;
  return true;
}

// A new driver starts with a count of 0, so its receiver must add a reference before anything
// pairs a query with a release, or that release would delete it.
cIJQUnknown* NewAttributeChannelDriver() { return static_cast<cIChannelDriver*>(new cAttributeChannelDriver()); }
cIJQUnknown* NewTranslationChannelDriver() { return static_cast<cIChannelDriver*>(new cTranslationChannelDriver()); }
cIJQUnknown* NewRotationChannelDriver() { return static_cast<cIChannelDriver*>(new cRotationChannelDriver()); }
