#pragma once
// Two further kinds of shared channel: uniform frames (one sampled value per
// frame at 30 frames per second, played by blending the two frames around a
// time) and the hair function (no animation data: the physical settings of
// one hair bone and the class of the controller that animates it).
#include <vector>

#include "anim/data/SharedChannel.h"
#include "math/MathTypes.h"
#include "math/Transform.h"

constexpr uint32 kClsidSharedChannelUniformFrames = 0x5B1AA574;
constexpr uint32 kIIDSharedChannelUniformFrames = 0x5B1AA57C;
constexpr uint32 kClsidSharedChannelFunctionHair = 0x8C1EB8DC;
constexpr uint32 kIIDSharedChannelFunctionHair = 0x8C1EB8E1;
constexpr uint32 kIIDSharedChannelFunction = 0xAC1EB603;
constexpr uint32 kClsidHairDynamicsController = 0xCC1E854C;
// Marks a duration without end.
constexpr float32 kFloatTimeInfinite = 2147483392.0f;

class cSharedChannelUniformFrames final : public cSharedChannel {
 public:
  cClassDescriptor GetClassDescriptor() const override {
    return {"cSharedChannelUniformFrames", kClsidSharedChannelUniformFrames, 5};
  }
  uint32 GetInterfaceId() const override { return kIIDSharedChannelUniformFrames; }
  // A frame count beyond the bytes left or values that are not finite fail
  // the read; the channel stays as it was.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  bool UpdateConstantFlag(bool force) override;
  void CollapseConstant() override;
  void ClearRange(float32 t0, float32 t1, float32 length, bool skipEmpty) override;
  bool EvaluateCached(float32, sint32*, sEulerCache*, float32*) override { return false; }
  bool Evaluate(float32 time, sint32* hints, cChannelData* value) override;
  float32 GetDuration() const override;
  bool IsValid() const override { return !mFrames.empty() && mFrames[0] && mFrames[0]->GetFlag(); }

  // The frame interface, in slot order. GetFrame does not check the index.
  cChannelData* GetFrame(uint32 index) const { return mFrames[index]; }
  void AddFrame(cChannelData* frame);
  void RemoveFrame(uint32 index);
  sint32 FindFrame(const cChannelData* frame, uint32 start) const;
  uint32 GetFrameCount() const { return uint32(mFrames.size()); }
  float32 GetFramesPerMillisecond() const { return kFramesPerMillisecond; }
  float32 GetMillisecondsPerFrame() const { return kMillisecondsPerFrame; }

 private:
  ~cSharedChannelUniformFrames() override;
  std::vector<cChannelData*> mFrames;
};

class cSharedChannelFunctionHair final : public cSharedChannel {
 public:
  cClassDescriptor GetClassDescriptor() const override {
    return {"cSharedChannelFunctionHair", kClsidSharedChannelFunctionHair, 2};
  }
  uint32 GetInterfaceId() const override { return kIIDSharedChannelFunctionHair; }
  // The rest rotation is stored as a rotation axis and an angle in radians.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  bool UpdateConstantFlag(bool) override {
    SetConstant(0);
    return false;
  }
  void CollapseConstant() override {}
  void ClearRange(float32, float32, float32, bool) override {}
  bool EvaluateCached(float32, sint32*, sEulerCache*, float32*) override { return false; }
  bool Evaluate(float32, sint32*, cChannelData*) override { return false; }
  float32 GetDuration() const override { return kFloatTimeInfinite; }
  bool IsValid() const override { return true; }

  void SetHairKind(sint32 kind) { mnHairKind = kind; }
  void SetMass(float32 mass) { mfMass = mass; }
  void SetRestTransform(const cRigidTransform& t) { mRest = t; }
  void SetLowerLimit(const cVector3& v) { mLower = v; }
  void SetUpperLimit(const cVector3& v) { mUpper = v; }
  void SetMassPointOffset(const cVector3& v) { mMassPointOffset = v; }
  void SetSpringFactors(const cVector3& v) { mSpring = v; }
  void SetDampingFactors(const cVector3& v) { mDamping = v; }
  void SetWind(uint8 wind) { mbWind = wind; }
  void SetFrozen(uint8 frozen) { mbFrozen = frozen; }
  sint32 GetHairKind() const { return mnHairKind; }
  float32 GetMass() const { return mfMass; }
  const cRigidTransform* GetRestTransform() const { return &mRest; }
  const cVector3* GetLowerLimit() const { return &mLower; }
  const cVector3* GetUpperLimit() const { return &mUpper; }
  const cVector3* GetMassPointOffset() const { return &mMassPointOffset; }
  const cVector3* GetSpringFactors() const { return &mSpring; }
  const cVector3* GetDampingFactors() const { return &mDamping; }
  uint8 GetWind() const { return mbWind; }
  uint8 IsFrozen() const { return mbFrozen; }

  // The function face: the controller class that animates the bone.
  uint32 GetControllerClassId() const { return kClsidHairDynamicsController; }

 protected:
  bool AnswersInterface(uint32 iid) const override {
    return iid == kIIDSharedChannelFunctionHair || iid == kIIDSharedChannelFunction;
  }

 private:
  ~cSharedChannelFunctionHair() override = default;
  sint32 mnHairKind = 1;
  float32 mfMass = 1.0f;
  cRigidTransform mRest;
  cVector3 mLower{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  cVector3 mUpper{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  cVector3 mMassPointOffset{0.0f, 0.0f, 0.0f};
  cVector3 mSpring{35.0f, 35.0f, 35.0f};
  cVector3 mDamping{10.0f, 10.0f, 10.0f};
  uint8 mbWind = 0;
  uint8 mbFrozen = 0;
  // The rest rotation's axis and angle as last read (none: no rotation),
  // written again while they still give the rest rotation.
  float32 mStoredRotation[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  static cQuaternion RestRotationFromStored(const float32 axisAngle[4]);
};

cIJQUnknown* NewSharedChannelUniformFrames();
cIJQUnknown* NewSharedChannelFunctionHair();
