#include "anim/data/IKStrategy.h"

#include <algorithm>
#include <cmath>

#include "anim/runtime/IKChainController.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace {

constexpr float kPi = 3.1415927f;

float BoneLength(cRotationChannelDriver* joint) {
  cTransformNode* bone = IKJointBone(joint);
  return bone ? bone->GetLocal().mvTranslation.y : 0.0f;
}

// The point in the frame (the frame's inverse applied).
cVector3 IntoFrame(const cRigidTransform& frame, const cVector3& p) {
  cVector3 v = p;
  frame.InverseTransformPoint(v);
  return v;
}

// The largest magnitude of the three components.
float LargestComponent(const cVector3& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

bool IsFinite(const cVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---------------------------------------------------------------- arithmetic

bool IK7DOFSolveLocal(const cVector3& goal, const cVector3& pole, float upper, float lower, bool splitTwist,
                      cVector3& rootAngles, float& twist, float& hinge) {
  // Zero lengths (possible in package data) and a goal at the root would
  // divide by zero below and write NaN angles: the solve fails instead.
  if (!(upper > 0.0f) || !(lower > 0.0f)) return false;
  // Without a direction (a component not finite) there is nothing to aim at.
  if (!IsFinite(goal) || !IsFinite(pole)) return false;
  cVector3 t = goal, q = pole;
  // So far off that the squares below overflow, the goal is beyond reach,
  // where only its direction counts (the shoulder cosine is clamped to 1 and
  // the hinge cosine to -1 from U + L on), and the pole only sets the plane:
  // both are brought to a size that the arithmetic holds.
  if (!std::isfinite(cVector3::Dot(t, t)) || !std::isfinite(cVector3::Cross(t, q).SquaredLength())) {
    const float reach = upper + lower;
    const float st = LargestComponent(t), sq = LargestComponent(q);
    if (st > reach) t = t * (1.0f / st) * (2.0f * reach);
    if (sq > 1.0f) q = q * (1.0f / sq);
  }
  const float d2 = cVector3::Dot(t, t);
  const float d = std::sqrt(d2);
  if (!(d > 0.0f) || !std::isfinite(d2)) return false;
  cVector3 m = cVector3::Cross(t, q);
  const float lm = m.Length();
  if (!(lm > 0.0f) || !std::isfinite(lm)) return false;
  m = m * (1.0f / lm);
  const cVector3 b = cVector3::Cross(m, t).Normalized();

  // The upper bone's direction.
  cVector3 a = b;
  float c = (d2 + upper * upper - lower * lower) / (2.0f * d * upper);
  if (c > 0.0f) {
    c = std::min(c, 1.0f);
    const float angle = std::acos(c);
    a = (t + b * (d * std::tan(angle))).Normalized();
  }

  // The rotation from the rest direction (0, U, 0) onto a.
  const float bend = std::acos(std::clamp(a.y, -1.0f, 1.0f));
  cVector3 k(upper * a.z, 0.0f, -upper * a.x);
  const float lk = k.Length();
  k = lk > 0.0f ? k * (1.0f / lk) : cVector3(0.0f, 0.0f, 1.0f);
  const float s = std::sin(bend * 0.5f);
  cMatrix3 r = cQuaternion(k.x * s, k.y * s, k.z * s, std::cos(bend * 0.5f)).ToMatrix3();

  // The twist that lays the rotated x axis against the plane normal.
  const cVector3 x(r.m[0], r.m[3], r.m[6]);
  const cVector3 z(r.m[2], r.m[5], r.m[8]);
  float turn = std::acos(-std::clamp(cVector3::Dot(x, m), -1.0f, 1.0f));
  if (cVector3::Dot(z, m) < 0.0f) turn = -turn;
  r = cMatrix3::Multiply(cMatrix3::RotationY(turn), r);

  float share = 0.0f;
  if (splitTwist) {
    share = kIKUpperTwistShare * r.ToEulerAngles().y;
    rootAngles = cMatrix3::Multiply(cMatrix3::RotationY(-share), r).ToEulerAngles();
  } else {
    rootAngles = r.ToEulerAngles();
  }
  twist = share;
  const float h = std::clamp((lower * lower + upper * upper - d2) / (2.0f * lower * upper), -1.0f, 1.0f);
  hinge = kPi - std::acos(h);
  return true;
}

void IK7DOFOrientationLocal(const cMatrix3& m, bool twisted, cVector3& endAngles, float& twist) {
  if (!twisted) {
    endAngles = m.ToEulerAngles();
    twist = 0.0f;
    return;
  }
  twist = kIKEndTwistShare * m.ToEulerAnglesXZY().y;
  endAngles = cMatrix3::Multiply(m, cMatrix3::RotationY(-twist)).ToEulerAngles();
}

bool IKLookAtSolveLocal(const cVector3& goal, const cVector3& up, float h, cVector3& angles) {
  // Without a direction (a component not finite) there is nothing to aim at.
  if (!IsFinite(goal) || !IsFinite(up)) return false;
  const float d2 = cVector3::Dot(goal, goal);
  if (d2 - h * h <= 0.0f) return false;
  float d = std::sqrt(d2);
  // The basis takes only the directions of the goal and the up point: so far
  // off that the squares overflow, both are scaled down for it, and the
  // distance is worked out from the scaled goal.
  cVector3 t = goal, v = up;
  float lt = d;  // the length of t
  if (!std::isfinite(d2) || !std::isfinite(cVector3::Cross(v, t).SquaredLength())) {
    const float st = LargestComponent(t), sv = LargestComponent(v);
    t = t * (1.0f / st);
    if (sv > 1.0f) v = v * (1.0f / sv);
    lt = t.Length();
    d = st * lt;
  }
  cVector3 xa = cVector3::Cross(v, t);
  const float lx = xa.Length();
  if (!(lx > 0.0f) || !std::isfinite(lx)) return false;
  xa = xa * (1.0f / lx);
  const cVector3 ya = cVector3::Cross(t, xa).Normalized();
  const cVector3 za = t * (1.0f / lt);
  cMatrix3 basis;
  basis.m[0] = xa.x, basis.m[1] = ya.x, basis.m[2] = za.x;
  basis.m[3] = xa.y, basis.m[4] = ya.y, basis.m[5] = za.y;
  basis.m[6] = xa.z, basis.m[7] = ya.z, basis.m[8] = za.z;
  // The cosine (D² + h² - (D² - h²)) / (2 h D) is h / D; written so, a zero
  // offset gives 0 (a right angle) rather than 0 / 0.
  float w = 90.0f * (kPi / 180.0f);
  float c = h / d;
  if (c > 0.0f) w = std::acos(std::min(c, 1.0f));
  angles = cMatrix3::Multiply(cMatrix3::RotationX(kPi * 0.5f - w), basis).ToEulerAngles();
  return true;
}

float IKLookAtYaw(const cQuaternion& r) {
  // r and -r are one rotation: the yaw is read from the form whose scalar
  // part is not negative (the short way round), or a rotation handed over
  // with its sign turned would turn the other way. A rotation that is not
  // quite unit length could put r_y beyond 1.
  const float y = r.w < 0.0f ? -r.y : r.y;
  return 2.0f * std::asin(std::clamp(y, -1.0f, 1.0f));
}

cRigidTransform IKRelativeToRoot(cCompositionTreeNode* node, cCompositionTreeNode* root) {
  // The local transforms concatenated up to the root, the rotations
  // multiplied out and normalised once at the end.
  cRigidTransform out;
  cCompositionTreeNode* n = node;
  for (; n && n != root; n = n->GetParent()) {
    cRigidTransform local;
    n->GetLocalTransform(local);
    local.mqRotation.RotateVector(out.mvTranslation);
    out.mvTranslation += local.mvTranslation;
    out.mqRotation = cQuaternion::Product(local.mqRotation, out.mqRotation);
  }
  if (n != root || !node) {
    GetRelativeTransform(out, node, root);
    return out;
  }
  out.mqRotation.Normalize();
  return out;
}

cRigidTransform IKRootFrame(cCompositionTreeNode* bone, cCompositionTreeNode* root) {
  cRigidTransform frame = IKRelativeToRoot(bone->GetParent(), root);
  cRigidTransform local;
  bone->GetLocalTransform(local);
  cVector3 position = local.mvTranslation;
  frame.TransformPoint(position);
  frame.mvTranslation = position;
  return frame;
}

// ---------------------------------------------------------------- base

bool cIKStrategyBase::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDIKStrategy) {
    *out = static_cast<cIJQPersistObject*>(this);
    AddRef();
    return true;
  }
  return cAnimSerializable::QueryInterface(iid, out);
}

bool cIKStrategyBase::Read(cAnimReader& in) {
  cClassDescriptor d;
  return in.ReadClassDescriptor(d);
}

bool cIKStrategyBase::Write(cAnimWriter& out) { return out.WriteClassDescriptor(GetClassDescriptor()); }

// ---------------------------------------------------------------- 7DOF

void cIKStrategy7DOF::SetUpJoints(cIIKChainController* c) {
  if (!c || c->GetPlayedEntry()) return;
  const sint32 n = c->GetJointCount();
  static constexpr sint32 kThree[3] = {kIKJointBall, kIKJointHinge, kIKJointEnd};
  static constexpr sint32 kFive[5] = {kIKJointBallTwisted, kIKJointTwist, kIKJointHinge, kIKJointEndTwist,
                                      kIKJointEndAfterTwist};
  c->SetPositionJointCount(n == 3 ? 2 : 3);
  for (sint32 i = 0; i < n; ++i)
    if (cRotationChannelDriver* j = IKJointAt(c, i)) j->SetJointType(n == 3 ? kThree[i] : i < 5 ? kFive[i] : 0);
}

bool cIKStrategy7DOF::Solve(cIIKChainController* c, const cVector3& goal, const cVector3& pole) {
  cTransformNode* root = c ? c->GetSkeletonRootNode() : nullptr;
  if (!root) return false;
  const sint32 n = c->GetJointCount();
  if (n < 3) return false;
  float upper = 0.0f, lower = 0.0f;
  sint32 hingeIndex = -1;
  for (sint32 i = 0; i < n; ++i) {
    cRotationChannelDriver* j = IKJointAt(c, i);
    if (!j) return false;
    const sint32 type = j->GetJointType();
    if (i >= 1 && type <= kIKJointHinge) upper += BoneLength(j);
    if (type > kIKJointHinge) lower += BoneLength(j);
    if (type == kIKJointHinge) hingeIndex = i;
  }
  cTransformNode* start = c->GetStartBone();
  if (hingeIndex < 0 || !start) return false;
  const cRigidTransform frame = IKRootFrame(start, root);
  const bool split = IKJointAt(c, 0)->GetJointType() == kIKJointBallTwisted;
  cVector3 rootAngles;
  float twist = 0.0f, hinge = 0.0f;
  if (!IK7DOFSolveLocal(IntoFrame(frame, goal), IntoFrame(frame, pole), upper, lower, split, rootAngles, twist,
                        hinge))
    return false;
  const sint32 count = std::min(c->GetPositionJointCount(), n);
  for (sint32 i = 0; i < count; ++i) {
    cRotationChannelDriver* j = IKJointAt(c, i);
    const sint32 type = j->GetJointType();
    if (i == 0 && (type == kIKJointBall || type == kIKJointBallTwisted))
      j->SetJointAngles(rootAngles.x, rootAngles.y, rootAngles.z);
    else if (type == kIKJointTwist && split)
      j->SetJointAngles(0.0f, twist, 0.0f);
    else if (type == kIKJointHinge)
      j->SetJointAngles(hinge, 0.0f, 0.0f);
  }
  return true;
}

bool cIKStrategy7DOF::SolveOrientation(cIIKChainController* c, const cQuaternion& goal) {
  cTransformNode* root = c ? c->GetSkeletonRootNode() : nullptr;
  if (!root) return false;
  const sint32 n = c->GetJointCount();
  const sint32 k = c->GetPositionJointCount();
  if (k < 0 || k >= n) return false;
  cRotationChannelDriver* first = IKJointAt(c, k);
  cTransformNode* bone = IKJointBone(first);
  if (!bone) return false;
  cRigidTransform parent = IKRelativeToRoot(bone->GetParent(), root);
  parent.Invert();
  // A goal of no length or not finite (a broken key) is no rotation: its
  // matrix would hand the joints angles that are not numbers.
  const float length2 = cQuaternion::Dot(goal, goal);
  if (!(length2 > 0.0f) || !std::isfinite(length2)) return false;
  cQuaternion local = goal;
  local.Combine(parent.mqRotation);
  cVector3 angles;
  float twist = 0.0f;
  IK7DOFOrientationLocal(local.ToMatrix3(), first->GetJointType() != kIKJointEnd, angles, twist);
  for (sint32 i = k; i < n; ++i) {
    cRotationChannelDriver* j = IKJointAt(c, i);
    if (!j) continue;
    const sint32 type = j->GetJointType();
    if (type == kIKJointEnd || type == kIKJointEndAfterTwist)
      j->SetJointAngles(angles.x, angles.y, angles.z);
    else if (type == kIKJointEndTwist)
      j->SetJointAngles(0.0f, twist, 0.0f);
  }
  return true;
}

// ---------------------------------------------------------------- look-at

void cIKStrategyLookAt::SetUpJoints(cIIKChainController* c) {
  if (!c || c->GetPlayedEntry()) return;
  const sint32 n = c->GetJointCount();
  c->SetPositionJointCount(n == 2 ? 1 : 0);
  for (sint32 i = 0; i < n; ++i)
    if (cRotationChannelDriver* j = IKJointAt(c, i))
      j->SetJointType(n == 2 ? (i == 0 ? kIKJointBall : kIKJointLookAtEnd) : kIKJointEnd);
}

bool cIKStrategyLookAt::Solve(cIIKChainController* c, const cVector3& goal, const cVector3& pole) {
  cTransformNode* root = c ? c->GetSkeletonRootNode() : nullptr;
  if (!root || c->GetJointCount() != 2) return false;
  cTransformNode* start = c->GetStartBone();
  cTransformNode* end = c->GetEndBone();
  cRotationChannelDriver* joint = IKJointAt(c, 0);
  if (!start || !end || !joint) return false;
  const cRigidTransform frame = IKRootFrame(start, root);
  cVector3 angles;
  if (!IKLookAtSolveLocal(IntoFrame(frame, goal), IntoFrame(frame, pole), end->GetLocal().mvTranslation.y, angles))
    return false;
  joint->SetJointAngles(angles.x, angles.y, angles.z);
  return true;
}

bool cIKStrategyLookAt::SolveOrientation(cIIKChainController* c, const cQuaternion& goal) {
  if (!c || !c->GetSkeletonRootNode() || c->GetJointCount() != 4) return false;
  const float yaw = IKLookAtYaw(goal);
  if (!std::isfinite(yaw)) return false;
  for (sint32 i = 0; i < 4; ++i)
    if (cRotationChannelDriver* j = IKJointAt(c, i)) j->SetJointAngles(0.0f, yaw * kIKLookAtYawShares[i], 0.0f);
  return true;
}

cIJQUnknown* NewIKStrategy7DOF() { return static_cast<cIJQPersistObject*>(new cIKStrategy7DOF()); }
cIJQUnknown* NewIKStrategyLookAt() { return static_cast<cIJQPersistObject*>(new cIKStrategyLookAt()); }
