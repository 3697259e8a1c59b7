#pragma once
// Channel drivers: each turns one animation source (a stored value, a
// channel sampled at the played entry's clip time, an IK joint, the queue's
// root motion) into a value for one target, a bone's rotation or translation
// or one to four floats of an attribute, with a blend weight. A driver is an
// input of the uber outlet of its target; the outlet asks it once per update
// through Evaluate or EvaluateWithSecondaryWeight and blends what it writes
// into the outlet's pose sample.
#include <cstdint>
#include <cstring>

#include "anim/data/SharedChannel.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "framework/core/JQFixedBlockPool.h"
#include "framework/core/JQUnknown.h"
#include "math/Transform.h"
#include "scenegraph/core/SGNode.h"

class cRotationChannelDriver;
class cTranslationChannelDriver;
class cAttributeChannelDriver;

constexpr uint32 kIIDChannelDriver = 0xEC70498E;
constexpr uint32 kIIDAttributeChannelDriver = 0x6CE2E072;
constexpr uint32 kIIDTranslationChannelDriver = 0xCC70496E;
constexpr uint32 kIIDRotationChannelDriver = 0xAC704952;
constexpr uint32 kClsidAttributeChannelDriver = 0x8CE2E07B;
constexpr uint32 kClsidTranslationChannelDriver = 0x6BB93007;
constexpr uint32 kClsidRotationChannelDriver = 0x0BB543A3;
// The IK chain controller's interface (asked of a driver's owner).
constexpr uint32 kIIDIKChainController = 0xFD558FF3;

// Weights at or below this take no part in a blend.
constexpr float kMinBlendWeight = 0.00075f;

// One input of an uber outlet: the driver, its priority, the weight of the
// last weight pass and the value the driver wrote.
struct sPoseSample {
  cIChannelDriver* input = nullptr;  // counted
  sint32 priority = 0;
  float weight = 0.0f;
  // A copy of what the driver's stored-value evaluation reads, kept up to
  // date by a driver the entry is attached to (cChannelDriver::AttachSample),
  // so that the outlet evaluates it from the entry alone: the owner's
  // controller-node face and the stored floats (storedInline below tells
  // whether the copy may be used).
  cIAnimControllerNode* ownerNode = nullptr;
  float stored[4] = {0, 0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float translation[3] = {0, 0, 0};
  float values[4] = {0, 0, 0, 0};
  // Set by the outlet when the input is added: which driver class the
  // outlet may evaluate inline (a kInline* value of the outlet), 0 for none.
  uint8 inlineKind = 0;
  // Set by the attached driver: a stored-value driver (kind 1) without
  // adjustments, whose evaluation the copy above answers.
  bool storedInline = false;
};

class cIChannelDriver : public cIJQUnknown {
 public:
  // The driver itself when it is of that class, else null.
  virtual cRotationChannelDriver* AsRotationDriver() = 0;
  virtual cTranslationChannelDriver* AsTranslationDriver() = 0;
  virtual cAttributeChannelDriver* AsAttributeDriver() = 0;
  // The blend weight at the time; the value goes into the sample's field of
  // the driver's kind. `secondary` receives the weight split off by a weight
  // channel and keeps what the caller preset otherwise.
  virtual float EvaluateWithSecondaryWeight(sint32 tick, sPoseSample* sample, float* secondary) = 0;
  virtual float Evaluate(sint32 tick, sPoseSample* sample) = 0;
  // Written by the outlet the driver joins: the outlet (counted, null when
  // it leaves) and the input kind (1 prioritised, 0 additive).
  virtual void SetJoinedOutlet(cIChannelUberOutlet* outlet) = 0;
  virtual void SetInputKind(uint8 kind) = 0;

 protected:
  ~cIChannelDriver() = default;
};

// What a rotation driver of kind 2 asks of its IK chain controller: solve
// the chain for the time and write the joint angles into the driver (the
// end joint for joint types 5 and up, a position joint otherwise).
class cIIKJointSolver : public cIJQUnknown {
 public:
  virtual bool SolveEndJoint(sint32 tick, cRotationChannelDriver* joint) = 0;
  virtual bool SolvePositionJoint(sint32 tick, cRotationChannelDriver* joint) = 0;

 protected:
  ~cIIKJointSolver() = default;
};

// The object whose length drives a translation driver's stretch.
class cIStretchSource : public cIJQUnknown {
 public:
  virtual float GetStretchLength() = 0;

 protected:
  ~cIStretchSource() = default;
};

class cChannelDriver : public cIChannelDriver {
 public:
  enum : sint32 { kKindStored = 1, kKindIKJoint = 2, kKindChannel = 4, kKindStoredB = 5, kKindChannelB = 6,
                  kKindRootMotion = 7, kKindBoneController = 9 };

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  cRotationChannelDriver* AsRotationDriver() override { return nullptr; }
  cTranslationChannelDriver* AsTranslationDriver() override { return nullptr; }
  cAttributeChannelDriver* AsAttributeDriver() override { return nullptr; }
  float EvaluateWithSecondaryWeight(sint32 tick, sPoseSample* sample, float* secondary) final;
  float Evaluate(sint32 tick, sPoseSample* sample) final;
  void SetJoinedOutlet(cIChannelUberOutlet* outlet) override { mpJoinedOutlet = outlet; }
  void SetInputKind(uint8 kind) override { mnInputKind = kind; }

  // The controller whose driver list holds the driver (not owned); also
  // kept as IK controller when it answers kIIDIKChainController.
  void SetOwnerController(cIJQUnknown* owner);
  // Detaches the old bone controller and gives the new one this driver.
  void SetBoneController(cIBoneController* controller);

  void SetKind(sint32 kind) {
    mnKind = kind;
    UpdateAdjusted();
  }
  void SetChannel(cISharedChannel* channel) { mpChannel = channel; }
  void SetWeightChannel(cISharedChannel* channel, bool split) {
    mpWeightChannel = channel;
    mbWeightSplit = split;
  }
  void SetSecondChannel(cISharedChannel* channel) { mpSecondChannel = channel; }
  void SetSecondWeightChannel(cISharedChannel* channel) { mpSecondWeightChannel = channel; }
  void SetRotationAxis(sint32 axis) { mnRotationAxis = axis; }
  void SetFrameNodes(cCompositionTreeNode* targetFrame, cCompositionTreeNode* valueFrame);
  void SetRetargetOffset(const cRigidTransform& offset) { mRetargetOffset = offset; }
  void SetStretch(cIStretchSource* source, sint32 axis, sint32 secondAxis, float referenceLength, float offset,
                  float base);
  void SetMirror(bool mirror, sint32 axis) {
    mbMirror = mirror;
    mnMirrorAxis = axis;
    UpdateAdjusted();
  }
  // A path entry (no reference held).
  void SetExtraRotationSource(cIChoreoPathEntry* source) {
    mpExtraRotationSource = source;
    UpdateAdjusted();
  }
  void SetAnchor(bool apply, bool useAnchor) {
    mbApplyAnchor = apply;
    mbUseAnchor = useAnchor;
    UpdateAdjusted();
  }
  void SetRotationOffset(const cQuaternion& offset) { mRotationOffset = offset; }

  sint32 GetKind() const { return mnKind; }
  uint8 GetInputKind() const { return mnInputKind; }
  cIChannelUberOutlet* GetJoinedOutlet() const { return mpJoinedOutlet.get(); }
  cIJQUnknown* GetOwnerController() const { return mpOwner; }
  cIIKJointSolver* GetIKController() const { return mpIKController; }
  cIBoneController* GetBoneController() const { return mpBoneController.get(); }
  // The entry the owner controller plays (no reference added), or null.
  cIChoreoEntry* GetPlayedEntry() const { return mpOwnerNode ? mpOwnerNode->GetPlayedEntry() : nullptr; }
  // The active entry of a look-at controller owner (what the evaluation
  // weighs when the owner plays no entry), or null.
  cIChoreoEntry* GetLookAtEntry() const { return mpOwnerLookAt ? mpOwnerLookAt->GetActiveEntry() : nullptr; }
  // The outlet entry that holds a copy of the stored-value evaluation's
  // state (sPoseSample::ownerNode, stored, storedInline), set by the outlet
  // that holds the entry: the driver writes every change of that state into
  // it. One entry at a time: one it leaves for another is marked as not
  // inline and asks through the interface.
  void AttachSample(sPoseSample* sample) {
    if (mpSample && mpSample != sample) mpSample->storedInline = false;
    mpSample = sample;
    CopyToSample();
  }
  // Forgets the entry if it is the attached one (before it moves or goes).
  void DetachSample(const sPoseSample* sample) {
    if (mpSample == sample) mpSample = nullptr;
  }

 protected:
  cChannelDriver();
  virtual ~cChannelDriver();
  // Not copied: a copy would write into the entry attached to this driver.
  cChannelDriver(const cChannelDriver&) = delete;
  cChannelDriver& operator=(const cChannelDriver&) = delete;
  // The weight of the base steps; kind 2 uses 1.
  float BlendWeight(cIChoreoEntry* entry, float* secondary) {
    // Only the channel kinds have weight channels.
    if (mnKind < kKindChannel || mnKind > kKindChannelB) return entry->GetWeight();
    return ChannelBlendWeight(entry, secondary);
  }
  float ChannelBlendWeight(cIChoreoEntry* entry, float* secondary);
  // The value into the sample; false when it cannot be had.
  virtual bool ComputeValue(sint32 tick, cIChoreoEntry* entry, sPoseSample* sample) = 0;
  // A weight-like channel's first component at the entry's clip time,
  // clamped to [0, 1]; false when it does not sample.
  bool SampleUnit(cISharedChannel* channel, cIChoreoEntry* entry, sint32* hint, float* out);
  // The extra angle of channel kinds: the entry's user float plus the angle
  // (value 2) of the resource that holds the channel.
  float ExtraAngle(cIChoreoEntry* entry) const;
  bool IsStoredKind() const {
    return mnKind == kKindStored || mnKind == kKindStoredB || (mnKind == kKindBoneController && mpBoneController);
  }
  // The rotation of the re-target frame change, or false without both nodes.
  bool RetargetTransform(cRigidTransform& out) const {
    return mpTargetFrame && mpValueFrame && ComputeRetarget(out);
  }
  bool ComputeRetarget(cRigidTransform& out) const;
  // Whether any value adjustment (stretch, mirror, re-target, extra
  // rotation, anchor) is set up; without one the value goes out as it is.
  bool IsAdjusted() const { return mbAdjusted; }
  void UpdateAdjusted() {
    mbAdjusted = mpStretchSource || mbMirror || (mpTargetFrame && mpValueFrame) || mpExtraRotationSource ||
                 mbApplyAnchor;
    mbStoredInline = mnKind == kKindStored && !mbAdjusted;
    CopyToSample();
  }
  // The attached entry's copy brought up to date.
  void CopyToSample() {
    if (!mpSample) return;
    mpSample->storedInline = mbStoredInline;
    mpSample->ownerNode = mpOwnerNode;
    std::memcpy(mpSample->stored, mStoredValue, sizeof mStoredValue);
  }

  // What every evaluation reads comes first.
  sint32 mnKind = 0;
  uint8 mnInputKind = 1;
  bool mbAdjusted = false;
  // Kind 1 without adjustments: what the outlets evaluate from their entry.
  bool mbStoredInline = false;
  cIJQUnknown* mpOwner = nullptr;
  // The owner's controller-node and look-at faces, asked once when the owner
  // is set rather than on every evaluation (not owned, like the owner).
  cIAnimControllerNode* mpOwnerNode = nullptr;
  // The stored value of the kinds 1, 5 and 9: a rotation (x, y, z, w), a
  // translation (x, y, z) or one to four attribute floats.
  float mStoredValue[4] = {0, 0, 0, 0};
  uint32 mnRefCount = 0;
  cJQRefPtr<cIChannelUberOutlet> mpJoinedOutlet;
  cJQRefPtr<cIBoneController> mpBoneController;
  cILookAtController* mpOwnerLookAt = nullptr;
  cIIKJointSolver* mpIKController = nullptr;
  // The outlet entry holding a copy of the state above (not owned).
  sPoseSample* mpSample = nullptr;
  cJQRefPtr<cISharedChannel> mpChannel;
  sint32 mnRotationAxis = 3;
  cJQRefPtr<cChannelData> mpWeightValue;
  cJQRefPtr<cISharedChannel> mpWeightChannel;
  bool mbWeightSplit = false;
  sint32 mKeyHint[4] = {};
  // Four words each: the channels may keep more than one hint.
  sint32 mnWeightKeyHint[4] = {};
  cJQRefPtr<cISharedChannel> mpSecondChannel;
  cJQRefPtr<cISharedChannel> mpSecondWeightChannel;
  sint32 mSecondKeyHint[4] = {};
  sint32 mnSecondWeightKeyHint[4] = {};
  cJQRefPtr<cCompositionTreeNode> mpTargetFrame;
  cJQRefPtr<cCompositionTreeNode> mpValueFrame;
  cRigidTransform mRetargetOffset;
  cJQRefPtr<cIStretchSource> mpStretchSource;
  bool mbMirror = false;
  sint32 mnMirrorAxis = 0;
  sint32 mnStretchAxis = 1;
  sint32 mnSecondStretchAxis = 3;
  float mfStretchReferenceLength = 1.0f;
  float mfStretchOffset = -1.0f;
  float mfStretchBase = 1.0f;
  cIChoreoPathEntry* mpExtraRotationSource = nullptr;
  bool mbApplyAnchor = false;
  bool mbUseAnchor = false;
  cQuaternion mRotationOffset;
};

class cAttributeChannelDriver final : public cChannelDriver {
  JQ_FIXED_BLOCK_POOL(cAttributeChannelDriver, 64)
 public:
  cAttributeChannelDriver() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  cAttributeChannelDriver* AsAttributeDriver() override { return this; }
  // 1 to 4 makes the value of the matching float type; other counts leave
  // no type, and evaluation then fails.
  void SetComponentCount(sint32 count);
  sint32 GetComponentCount() const { return mnComponentCount; }
  void SetStoredValue(const float* values, sint32 count);
  const float* GetStoredValue() const { return mStoredValue; }

 private:
  ~cAttributeChannelDriver() override = default;
  bool ComputeValue(sint32 tick, cIChoreoEntry* entry, sPoseSample* sample) override;
  sint32 mnComponentCount = 0;
  cJQRefPtr<cChannelData> mpValue;
};

class cTranslationChannelDriver final : public cChannelDriver {
  JQ_FIXED_BLOCK_POOL(cTranslationChannelDriver, 64)
 public:
  cTranslationChannelDriver();
  bool QueryInterface(uint32 iid, void** out) override;
  cTranslationChannelDriver* AsTranslationDriver() override { return this; }
  void SetStoredTranslation(const cVector3& t) {
    mStoredValue[0] = t.x;
    mStoredValue[1] = t.y;
    mStoredValue[2] = t.z;
    CopyToSample();
  }
  cVector3 GetStoredTranslation() const { return cVector3(mStoredValue[0], mStoredValue[1], mStoredValue[2]); }

 private:
  ~cTranslationChannelDriver() override = default;
  bool ComputeValue(sint32 tick, cIChoreoEntry* entry, sPoseSample* sample) override;
  void Stretch(cIChoreoEntry* entry, cVector3& v);
  // The adjustments in order: stretch, mirror, re-target, extra rotation, anchor.
  void Adjust(cIChoreoEntry* entry, cVector3& v);
  cJQRefPtr<cChannelData> mpValue;
};

class cRotationChannelDriver final : public cChannelDriver {
  JQ_FIXED_BLOCK_POOL(cRotationChannelDriver, 64)
 public:
  cRotationChannelDriver();
  bool QueryInterface(uint32 iid, void** out) override;
  cRotationChannelDriver* AsRotationDriver() override { return this; }
  void SetStoredRotation(const cQuaternion& q) {
    mStoredValue[0] = q.x;
    mStoredValue[1] = q.y;
    mStoredValue[2] = q.z;
    mStoredValue[3] = q.w;
    CopyToSample();
  }
  cQuaternion GetStoredRotation() const {
    return cQuaternion(mStoredValue[0], mStoredValue[1], mStoredValue[2], mStoredValue[3]);
  }
  // IK joints: the bone, the joint type and the angles (radians) the
  // controller's solve writes.
  void SetJointBone(cIJQUnknown* bone) { mpJointBone = bone; }
  cIJQUnknown* GetJointBone() const { return mpJointBone.get(); }
  void SetJointType(sint32 type) { mnJointType = type; }
  sint32 GetJointType() const { return mnJointType; }
  void SetJointAngles(float x, float y, float z) {
    mJointAngles[0] = x;
    mJointAngles[1] = y;
    mJointAngles[2] = z;
  }
  const float* GetJointAngles() const { return mJointAngles; }
  // How many half angles were converted so far (each changed angle counts).
  uint32 GetHalfAngleConversions() const { return mnConversions; }
  // The outlets the joint's chain controller reads for it, as the controller
  // hands them over (counted; null to clear).
  enum : sint32 { kIKSourcePosition, kIKSourceRotation, kIKSourcePole, kIKSourceCount };
  void SetIKSource(sint32 which, cIChannelUberOutlet* outlet) {
    if (which >= 0 && which < kIKSourceCount) mIKSources[which] = outlet;
  }
  cIChannelUberOutlet* GetIKSource(sint32 which) const {
    return which >= 0 && which < kIKSourceCount ? mIKSources[which].get() : nullptr;
  }

 private:
  ~cRotationChannelDriver() override = default;
  bool ComputeValue(sint32 tick, cIChoreoEntry* entry, sPoseSample* sample) override;
  bool JointRotation(sint32 tick, cQuaternion& out);
  // The adjustments in order: mirror, re-target, extra rotation, anchor.
  void Adjust(cIChoreoEntry* entry, cQuaternion& q);
  cJQRefPtr<cChannelData> mpValue;
  // The joint cache: angles last converted, half-angle sines and cosines,
  // the rotation made from them.
  float mLastAngles[3];
  float mSinCos[6] = {0, 1, 0, 1, 0, 1};
  cQuaternion mJointRotation;
  // The channel's own cache for EvaluateCached.
  sEulerCache mChannelCache;
  cQuaternion mSampled;
  cJQRefPtr<cIJQUnknown> mpJointBone;
  sint32 mnJointType = 0;
  float mJointAngles[3] = {0, 0, 0};
  uint32 mnConversions = 0;
  cJQRefPtr<cIChannelUberOutlet> mIKSources[kIKSourceCount];
};

// The driver behind the interface (null for null or a foreign driver).
inline cChannelDriver* AsChannelDriver(cIChannelDriver* driver) {
  if (!driver) return nullptr;
  if (cRotationChannelDriver* d = driver->AsRotationDriver()) return d;
  if (cTranslationChannelDriver* d = driver->AsTranslationDriver()) return d;
  return driver->AsAttributeDriver();
}

// The angle (value 2, radians) of the animation resource that holds the
// channel; 0 for a channel outside a resource.
float ChannelResourceAngle(cISharedChannel* channel);

// The director's factories (count 0: the director takes the reference).
cIJQUnknown* NewAttributeChannelDriver();
cIJQUnknown* NewTranslationChannelDriver();
cIJQUnknown* NewRotationChannelDriver();
