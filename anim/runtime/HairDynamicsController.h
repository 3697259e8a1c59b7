#pragma once
// Hair dynamics: gives one bone (a lock of hair) secondary motion. Each tick
// the controller reads the world transform of the bone's parent, works out
// the parent's linear and angular acceleration, and integrates a small
// spring-damper system of the bone's offset from its rest pose (angles for
// the rotational kinds 0 and 2, a translation for kind 1) under the inertial
// force, optionally a wind of smooth noise. The result goes into the stored
// value of the driver the controller is attached to, which the bone's outlet
// then applies like any other channel value.
#include "anim/data/BoneController.h"
#include "anim/runtime/AnimClock.h"
#include "framework/core/JQFixedBlockPool.h"
#include "math/Transform.h"
#include "scenegraph/core/SGNode.h"

class cIGradientNoise;
class cSharedChannelFunctionHair;

constexpr uint32 kIIDHairDynamicsController = 0xCC1E8548;
// The node every bound controller also needs (the head's look bone).
constexpr uint32 kHairReferenceNodeHash = 0xD08F50DB;

// The per-kind limits of the acceleration and the velocity (plus and minus
// the value on every axis).
struct sHairLimits {
  cVector3 acceleration;
  cVector3 velocity;
};
const sHairLimits& HairLimits(sint32 kind);

class cHairDynamicsController final : public cBoneController {
  JQ_FIXED_BLOCK_POOL(cHairDynamicsController, 64)
 public:
  cHairDynamicsController() = default;

  // kIIDHairDynamicsController, then the bone-controller ids.
  bool QueryInterface(uint32 iid, void** out) override;
  // The base binding, then the hair channel, the parent of the channel's
  // bone, the reference node, the manager's clock and, for a channel that
  // wants wind, the animation system's noise. True only with a hair channel
  // of a known kind and a mass above 0, and both nodes found. The next
  // update is a first one (bound again, the controller starts over).
  bool Bind(cIChoreoQueue* owner, cISharedChannelFunction* channel) override;
  void Unbind() override;
  // One simulation step at `now` (milliseconds).
  void Update(sint32 now) override;

  // The numeric steps.
  virtual void Integrate(cVector3& out, float dt, const cVector3& acceleration, sint32 kind);
  virtual void ClampComponents(cVector3& v, const cVector3& minimum, const cVector3& maximum);
  virtual void ZeroSmallComponents(cVector3& v, float threshold);
  virtual void SoftLimit(cVector3& out, const cVector3& offset, const cVector3& lower, const cVector3& upper,
                         cVector3& velocity, const cVector3& velocityMin, const cVector3& velocityMax);

  bool IsBound() const { return mbBound; }
  bool HasWind() const { return mpNoise != nullptr; }
  const cVector3& GetOffset() const { return mOffset; }
  const cVector3& GetOffsetVelocity() const { return mVelocity; }
  // The offset after the soft limit: what the last step wrote.
  const cVector3& GetOutput() const { return mOutput; }
  void SetOffset(const cVector3& offset, const cVector3& velocity) {
    mOffset = offset;
    mVelocity = velocity;
  }

 private:
  ~cHairDynamicsController() override;
  void ReleaseLinks();
  void WriteRest();

  bool mbBound = false;
  cJQRefPtr<cCompositionTreeNode> mpParent;
  cJQRefPtr<cCompositionTreeNode> mpReference;
  cSharedChannelFunctionHair* mpHair = nullptr;  // counted
  cJQRefPtr<cIAnimClock> mpClock;
  cIGradientNoise* mpNoise = nullptr;  // counted
  cRigidTransform mPrevParent;
  cVector3 mPrevLinear;
  cVector3 mPrevAngular;
  cVector3 mOffset;
  cVector3 mVelocity;
  cVector3 mOutput;
  sint32 mWindCounter[3] = {};
  float mWindPhase[3] = {};
};

cIJQUnknown* NewHairDynamicsController();
