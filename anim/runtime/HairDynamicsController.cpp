#include "anim/runtime/HairDynamicsController.h"

#include <algorithm>
#include <cmath>

#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/AnimManager.h"
#include "anim/runtime/AnimSystem.h"
#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQFrameWork.h"
#include "math/GradientNoise.h"

namespace {

constexpr float kHalfPi = 1.57079632679f;
// Above this clock rate the dynamics are switched off.
constexpr float kMaxClockRate = 1.25f;
constexpr float kSmall = 0.0001f;
// Wind: the period of each axis in milliseconds, the noise amplitude and the
// constant part taken off the noise.
constexpr float kWindPeriod[3] = {4000.0f, 5000.0f, 3500.0f};
constexpr float kWindAmplitude[3] = {8.0f, 7.0f, 1.5f};
constexpr float kWindBias[3] = {1.4f, 1.25f, 0.0f};

bool IsFiniteTransform(const cRigidTransform& t) {
  const float v[7] = {t.mvTranslation.x, t.mvTranslation.y, t.mvTranslation.z, t.mqRotation.x,
                      t.mqRotation.y,    t.mqRotation.z,    t.mqRotation.w};
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

}  // namespace

const sHairLimits& HairLimits(sint32 kind) {
  static const sHairLimits kLimits[3] = {
      {{22.5f, 22.5f, 22.5f}, {3.375f, 3.375f, 3.375f}},
      {{5.5f, 5.5f, 5.5f}, {0.825f, 0.825f, 0.825f}},
      {{11.25f, 11.25f, 11.25f}, {1.6875f, 1.6875f, 1.6875f}},
  };
  return kLimits[kind >= 0 && kind <= 2 ? kind : 0];
}

cHairDynamicsController::~cHairDynamicsController() {
  ReleaseLinks();
  cBoneController::Unbind();
}

bool cHairDynamicsController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDHairDynamicsController) {
    *out = static_cast<cIBoneController*>(this);
    AddRef();
    return true;
  }
  return cBoneController::QueryInterface(iid, out);
}

void cHairDynamicsController::ReleaseLinks() {
  mbBound = false;
  mpParent.Clear();
  mpReference.Clear();
  if (mpHair) {
    cSharedChannelFunctionHair* hair = mpHair;
    mpHair = nullptr;
    hair->Release();
  }
  mpClock.Clear();
  if (mpNoise) {
    cIGradientNoise* noise = mpNoise;
    mpNoise = nullptr;
    noise->Release();
  }
}

bool cHairDynamicsController::Bind(cIChoreoQueue* owner, cISharedChannelFunction* channel) {
  ReleaseLinks();
  // A controller bound again starts over: its first update takes the
  // parent's transform afresh instead of measuring the parent's motion from
  // one kept from before (perhaps of another node), which would throw the
  // hair as if the parent had leapt there in one step.
  mnLastUpdateTime = kTimeMin;
  cBoneController::Bind(owner, channel);
  // The function face is the channel's persistent-object face.
  auto* object = reinterpret_cast<cIJQPersistObject*>(channel);
  void* face = nullptr;
  if (!owner || !object || !object->QueryInterface(kIIDSharedChannelFunctionHair, &face) || !face) return false;
  auto* hair = dynamic_cast<cSharedChannelFunctionHair*>(static_cast<cIJQPersistObject*>(face));
  if (!hair) {
    static_cast<cIJQPersistObject*>(face)->Release();
    return false;
  }
  mpHair = hair;  // keeps the query's reference
  // Update divides by the mass and indexes the limits by kind: a channel
  // without a usable mass (one too small to divide by among them) or kind
  // does not bind.
  const float mass = hair->GetMass();
  const sint32 kind = hair->GetHairKind();
  if (!(mass > 0.0f) || !std::isfinite(mass) || !std::isfinite(1.0f / mass) || kind < 0 || kind > 2) return false;
  // The channel names the hair bone; the simulation follows its parent.
  cTransformNode* bone = owner->FindBone(hair->GetNameHash());
  cCompositionTreeNode* parent = bone ? bone->GetParent() : nullptr;
  cTransformNode* reference = owner->FindBone(kHairReferenceNodeHash);
  if (!parent || !reference) return false;
  mpParent = parent;
  mpReference = reference;
  if (cIAnimManager* manager = owner->GetAnimManager()) mpClock = manager->GetClock();
  if (hair->GetWind()) {
    cIAnimSystem* system = nullptr;
    cIJQFrameWork* framework = JQFrameWorkInstance();
    if (framework &&
        framework->LookupService(kAnimSystemService, kIIDAnimSystem, reinterpret_cast<void**>(&system)) && system) {
      if ((mpNoise = system->GetNoise())) mpNoise->AddRef();
      system->Release();
    }
    for (int i = 0; i < 3; ++i) {
      mWindCounter[i] = 319 * (i + 1);
      mWindPhase[i] = 0.2167f * float(i + 1);
    }
  }
  mOffset = mVelocity = mOutput = cVector3();
  mPrevLinear = mPrevAngular = cVector3();
  mbBound = true;
  return true;
}

void cHairDynamicsController::Unbind() {
  ReleaseLinks();
  cBoneController::Unbind();
}

void cHairDynamicsController::WriteRest() {
  cIChannelDriver* driver = mpDriver;
  const cRigidTransform* rest = mpHair->GetRestTransform();
  if (cTranslationChannelDriver* t = driver->AsTranslationDriver())
    t->SetStoredTranslation(rest->mvTranslation);
  else if (cRotationChannelDriver* r = driver->AsRotationDriver())
    r->SetStoredRotation(rest->mqRotation);
}

void cHairDynamicsController::Update(sint32 now) {
  const bool never = mnLastUpdateTime == kTimeMin;
  const sint64 elapsed = sint64(now) - sint64(mnLastUpdateTime);
  if (!never && elapsed < 1) return;
  if (!mbBound || !mpParent || !mpDriver || !mpHair) {
    mnLastUpdateTime = now;
    return;
  }
  cSharedChannelFunctionHair& hair = *mpHair;
  bool enabled = !hair.IsFrozen();
  if (mpClock && mpClock->GetRate() > kMaxClockRate) enabled = false;

  cRigidTransform parent;
  mpParent->GetWorldTransform(parent);
  // A parent whose transform is not finite (a broken pose upstream) would
  // turn the velocities and the offset into non-numbers that every later
  // step carries on: the step is skipped and the hair held where it is, and
  // the next whole transform is taken over the time since the last one.
  if (!IsFiniteTransform(parent)) return;
  if (never && enabled) {
    mPrevParent = parent;
    WriteRest();
    mnLastUpdateTime = now;
    return;
  }

  const float e = float(elapsed);
  const float dt = 0.001f * e;
  const float k = 1.0f / dt;
  // The parent's motion since the last step, in its previous frame.
  cRigidTransform inverse = mPrevParent;
  inverse.Invert();
  cRigidTransform delta = parent;
  delta.Concatenate(inverse);
  const cVector3 linear = delta.mvTranslation * k;
  cVector3 angular;
  // q and -q are one rotation, and the parent's quaternion may come with
  // either sign from one step to the next (a blend of its inputs can hand
  // either over): the turn is taken the short way, as an angle of at most
  // a half turn, or a sign change alone would read as a turn of nearly a
  // whole one.
  //
  // The turn's angle 2 acos(w) is taken as 2 atan2(|axis|, w), the same
  // angle: the cosine of a small turn lies within a few float steps of 1
  // (one of less than 0.0005 rad rounds to w = 1 exactly), so its arc
  // cosine would lose most of the angle's digits, and a head turning
  // steadily at short frame times would read as a turn that jumps from step
  // to step, shaking the hair under a made-up angular acceleration. The
  // axis' own length keeps those digits, and needs no guard against |w| of
  // 1 or more. No turn (axis 0) gives no angular velocity.
  const float sign = delta.mqRotation.w < 0.0f ? -1.0f : 1.0f;
  const float w = sign * delta.mqRotation.w;
  const cVector3 axis(sign * delta.mqRotation.x, sign * delta.mqRotation.y, sign * delta.mqRotation.z);
  const float sine = axis.Length();
  if (sine > 0.0f && std::isfinite(sine)) angular = axis * (2.0f * std::atan2(sine, w) * k / sine);
  const cVector3 a = (linear - mPrevLinear) * k;
  cVector3 alpha = (angular - mPrevAngular) * k;
  mPrevLinear = linear;
  mPrevAngular = angular;
  mPrevParent = parent;

  // The mass point and the inertial force on it, in the bone's frame.
  const cRigidTransform& rest = *hair.GetRestTransform();
  const cVector3& p = *hair.GetMassPointOffset();
  cVector3 rotated = p;
  rest.mqRotation.RotateVector(rotated);
  const cVector3 r = rest.mvTranslation + rotated;
  cVector3 force = a + cVector3::Cross(alpha, r) + cVector3::Cross(angular, cVector3::Cross(angular, r)) * 1.5f;
  rest.mqRotation.RotateVectorInverse(force);
  force = -force;

  // The parent's angular acceleration, turned per axis by where the mass
  // point lies, in the bone's frame.
  const cVector3 d = r - rest.mvTranslation;
  const cVector3& t = rest.mvTranslation;
  if (d.y * t.y + d.z * t.z > -kSmall) alpha.x = -alpha.x;
  if (d.x * t.x + d.z * t.z > -kSmall) alpha.y = -alpha.y;
  if (d.x * t.x + d.y * t.y > -kSmall) alpha.z = -alpha.z;
  rest.mqRotation.RotateVectorInverse(alpha);

  const sint32 kind = hair.GetHairKind();
  const float spring = kind == 1 ? 35.0f : 25.0f, damping = kind == 1 ? 10.0f : 5.0f;
  const cVector3 m = (mOffset * -spring + mVelocity * -damping) * (1.0f / hair.GetMass());

  cVector3 wind;
  if (mpNoise) {
    float n[3];
    for (int i = 0; i < 3; ++i) {
      mWindPhase[i] += e / kWindPeriod[i];
      if (mWindPhase[i] >= 1.0f) {
        const float whole = std::floor(mWindPhase[i]);
        mWindPhase[i] -= whole;
        mWindCounter[i] += sint32(whole);
      }
      n[i] = mpNoise->Fractal1Lattice(mWindCounter[i], mWindPhase[i], kWindAmplitude[i], 0.5f, 5) - kWindBias[i];
    }
    wind = cVector3(n[0], n[1], n[2]);
    parent.mqRotation.RotateVectorInverse(wind);
    rest.mqRotation.RotateVectorInverse(wind);
  }

  cVector3 out;
  if (kind == 1) {
    Integrate(out, dt, force + wind + m, kind);
    if (!enabled) out = mOffset = mVelocity = cVector3();
    mOutput = out;
    if (cTranslationChannelDriver* driver = mpDriver->AsTranslationDriver())
      driver->SetStoredTranslation(rest.mvTranslation + out);
  } else {
    const cVector3 drive = m + cVector3::Cross(p, force) * 8.0f + alpha + cVector3::Cross(p, wind) * 8.0f;
    Integrate(out, dt, drive, kind);
    if (!enabled) out = mOffset = mVelocity = cVector3();
    mOutput = out;
    const float cx = std::cos(out.x / 2), sx = std::sin(out.x / 2);
    const float cy = std::cos(out.y / 2), sy = std::sin(out.y / 2);
    const float cz = std::cos(out.z / 2), sz = std::sin(out.z / 2);
    cQuaternion q(sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                  cx * cy * cz + sx * sy * sz);
    q.Combine(rest.mqRotation);
    if (cRotationChannelDriver* driver = mpDriver->AsRotationDriver()) driver->SetStoredRotation(q);
  }
  mnLastUpdateTime = now;
}

void cHairDynamicsController::Integrate(cVector3& out, float dt, const cVector3& acceleration, sint32 kind) {
  const sHairLimits& limits = HairLimits(kind);
  cVector3 acc = acceleration;
  ClampComponents(acc, -limits.acceleration, limits.acceleration);
  mVelocity += acc * dt;
  ClampComponents(mVelocity, -limits.velocity, limits.velocity);
  ZeroSmallComponents(mVelocity, kSmall);
  mOffset += mVelocity * dt;
  const cVector3& lower = *mpHair->GetLowerLimit();
  const cVector3& upper = *mpHair->GetUpperLimit();
  ClampComponents(mOffset, lower * 1.4f, upper * 1.4f);
  ZeroSmallComponents(mOffset, kSmall);
  SoftLimit(out, mOffset, lower, upper, mVelocity, -limits.velocity, limits.velocity);
}

void cHairDynamicsController::ClampComponents(cVector3& v, const cVector3& minimum, const cVector3& maximum) {
  for (int i = 0; i < 3; ++i) {
    if (v[i] > maximum[i])
      v[i] = maximum[i];
    else if (v[i] < minimum[i])
      v[i] = minimum[i];
  }
}

void cHairDynamicsController::ZeroSmallComponents(cVector3& v, float threshold) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(v[i]) < threshold) v[i] = 0.0f;
}

void cHairDynamicsController::SoftLimit(cVector3& out, const cVector3& offset, const cVector3& lower,
                                        const cVector3& upper, cVector3& velocity, const cVector3& velocityMin,
                                        const cVector3& velocityMax) {
  for (int i = 0; i < 3; ++i) {
    const float h = upper[i], l = lower[i], o = offset[i];
    if (o > 0.75f * h) {
      // A limit of 0 holds the axis at 0 (the curve divides by the limit).
      out[i] = h == 0.0f ? 0.0f : 0.75f * h + std::sin(kHalfPi * (o - 0.75f * h) / (0.65f * h)) * 0.25f * h;
      velocity[i] = std::min(velocity[i], 0.15f * velocityMax[i]);
    } else if (o < 0.75f * l) {
      out[i] = l == 0.0f ? 0.0f : 0.75f * l + std::sin(kHalfPi * (o - 0.75f * l) / (0.65f * l)) * 0.25f * l;
      velocity[i] = std::max(velocity[i], 0.15f * velocityMin[i]);
    } else {
      out[i] = o;
    }
  }
}

cIJQUnknown* NewHairDynamicsController() { return static_cast<cIBoneController*>(new cHairDynamicsController()); }
