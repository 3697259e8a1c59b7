#pragma once
// The two IK strategies: the seven-angle limb (a ball joint at the root, a
// hinge in the middle, a turnable end, optional twist joints) and the
// look-at (a head or neck aimed at a point). Neither holds data: the chain
// controller calls them with itself, they read its joints and bones and
// write three Euler angles into each joint they drive. All geometry is in
// the space of the skeleton root, and every bone points along its own +y:
// its length is the y of its local translation.
//
// The arithmetic sits in free functions over plain values, so that it can
// be run (and measured) without a skeleton.
#include "anim/data/IKChain.h"
#include "math/Transform.h"

class cCompositionTreeNode;
class cTransformNode;

constexpr uint32 kClsidIKStrategyLookAt = 0x09F9E87E;
constexpr uint32 kIIDIKStrategyLookAt = 0x09F9E875;
constexpr uint32 kClsidIKStrategy7DOF = 0x48EE7A41;
constexpr uint32 kIIDIKStrategy7DOF = 0x48EE7A3C;

// Joint types: 1 to 4 are position joints (Solve), 5 and up end joints
// (SolveOrientation).
enum : sint32 {
  kIKJointBall = 1,         // three angles at the chain root
  kIKJointBallTwisted = 2,  // the same, handing part of its twist to type 3
  kIKJointTwist = 3,        // about y only
  kIKJointHinge = 4,        // about x only
  kIKJointEnd = 6,          // three angles
  kIKJointEndTwist = 7,     // about y only
  kIKJointEndAfterTwist = 8,
  kIKJointLookAtEnd = 9,  // the aiming end of a two-joint look-at; never written
};

// The shares of the twist that go to the twist joints, and the look-at's
// yaw split from root to tip.
constexpr float kIKUpperTwistShare = 0.65f;
constexpr float kIKEndTwistShare = 0.75f;
constexpr float kIKLookAtYawShares[4] = {0.2f, 0.08f, 0.05f, 0.1f};

// ---------------------------------------------------------------- arithmetic

// The position solve of a limb in its start bone's root frame: `t` the goal
// and `q` the pole there, U and L the upper and lower lengths. Out: the root
// joint's angles, the twist handed to the twist joints (with `splitTwist`;
// else 0) and the hinge angle. False, outs untouched, when goal and pole are
// collinear with the root, when U or L is not above 0, or when the goal lies
// at the root (each would divide by zero), and when a component of either
// is not finite. A goal or pole so far off that its square overflows counts
// by its direction.
bool IK7DOFSolveLocal(const cVector3& t, const cVector3& q, float upper, float lower, bool splitTwist,
                      cVector3& rootAngles, float& twist, float& hinge);
// The end solve from the goal rotation's matrix in the frame of the first
// end joint's parent: with `twisted`, w is 0.75 of the matrix's y angle in
// the Ry.Rz.Rx decomposition and the end angles are those left once the
// twist joint has turned by w; else w is 0.
void IK7DOFOrientationLocal(const cMatrix3& m, bool twisted, cVector3& endAngles, float& twist);
// The look-at aim in the pivot's root frame: `t` the goal, `v` the up
// point, h the offset of the aiming end along the pivot's y. False, outs
// untouched, when the goal lies within the offset or the up point is
// collinear with the goal, or when a component of either is not finite.
// Points so far off that their squares overflow count by their directions.
bool IKLookAtSolveLocal(const cVector3& t, const cVector3& v, float h, cVector3& angles);
// The yaw of a look rotation: 2 asin(r_y), r_y clamped to [-1, 1].
float IKLookAtYaw(const cQuaternion& r);

// The root frame of a bone: its parent's transform relative to the skeleton
// root with the bone's own translation applied (the bone's rotation is not
// used).
cRigidTransform IKRootFrame(cCompositionTreeNode* bone, cCompositionTreeNode* root);
// `node` relative to `root` (the same as GetRelativeTransform), walking the
// local transforms up when the root is an ancestor.
cRigidTransform IKRelativeToRoot(cCompositionTreeNode* node, cCompositionTreeNode* root);

// ---------------------------------------------------------------- classes

class cIKStrategyBase : public cIIKStrategy {
 public:
  // 1, kIIDSerializable, kIIDSerializableObject, the class's own id and
  // kIIDIKStrategy.
  bool QueryInterface(uint32 iid, void** out) override;
  // The descriptor only.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

 protected:
  ~cIKStrategyBase() override = default;
};

class cIKStrategy7DOF final : public cIKStrategyBase {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cIKStrategy7DOF", kClsidIKStrategy7DOF, 1}; }
  uint32 GetInterfaceId() const override { return kIIDIKStrategy7DOF; }
  bool Solve(cIIKChainController* controller, const cVector3& goal, const cVector3& pole) override;
  bool SolveOrientation(cIIKChainController* controller, const cQuaternion& goal) override;
  // Three joints: two position joints, types 1, 4, 6; otherwise three, types
  // 2, 3, 4, 7, 8 and 0 for any further joint.
  void SetUpJoints(cIIKChainController* controller) override;

 private:
  ~cIKStrategy7DOF() override = default;
};

class cIKStrategyLookAt final : public cIKStrategyBase {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cIKStrategyLookAt", kClsidIKStrategyLookAt, 1}; }
  uint32 GetInterfaceId() const override { return kIIDIKStrategyLookAt; }
  // Exactly two joints: aims joint 0 with the up point as reference.
  bool Solve(cIIKChainController* controller, const cVector3& goal, const cVector3& pole) override;
  // Exactly four joints: splits the goal's yaw over them.
  bool SolveOrientation(cIIKChainController* controller, const cQuaternion& goal) override;
  // Two joints: one position joint, types 1 and 9; otherwise none, all 6.
  void SetUpJoints(cIIKChainController* controller) override;

 private:
  ~cIKStrategyLookAt() override = default;
};

// The director's factories (count 0: the director takes the reference).
cIJQUnknown* NewIKStrategy7DOF();
cIJQUnknown* NewIKStrategyLookAt();
