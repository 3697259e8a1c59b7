#pragma once
// The IK chain controller plays two roles. Made by the IK choreography
// controller for a clip entry, it is a clip binder: it makes sure that the
// skeleton has one chain controller per IK chain of the clip (reusing one of
// the same chain name) and binds the clip's goal, rotation and pole channels
// to that controller's three outlets. Holding a chain, it is a chain
// controller: it finds the chain's bones, makes one joint (a rotation driver
// of kind 2) per bone from the start bone to the end bone, lets the chain's
// strategy set the joints up, and when the joints are evaluated feeds the
// strategy with the goal, pole and goal rotation read from the outlets, at
// most once per time.
#include "anim/data/IKChain.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/ChoreoController.h"

class cIAnimTarget;

// Bone-name hashes the chain controllers treat apart.
constexpr uint32 kBoneHashSpine0 = 0xE446CAC7;
constexpr uint32 kBoneHashNeck = 0x1A9F50FD;
constexpr uint32 kBoneHashHeadLook = 0xD08F50DB;
// The chain names of the look-at chains.
constexpr uint32 kChainHashLookAtHead = 0x833D8054;
constexpr uint32 kChainHashLookAtNeck = 0x171B63B7;

// The chain controller's interface (kIIDIKChainController). The joints ask
// it through the solver operations; the strategies read the joints, bones
// and counts through the rest.
class cIIKChainController : public cIIKJointSolver {
 public:
  virtual bool SolvePositions(sint32 tick) = 0;
  virtual bool SolveEndOrientation(sint32 tick) = 0;
  // Each takes a reference to the new object before it lets go of the old;
  // a new outlet is handed to the joints that read it.
  virtual void SetChain(cIIKChain* chain) = 0;
  virtual void SetPositionOutlet(cIChannelUberOutlet* outlet) = 0;
  virtual void SetRotationOutlet(cIChannelUberOutlet* outlet) = 0;
  virtual void SetPoleOutlet(cIChannelUberOutlet* outlet) = 0;
  virtual void SetPositionJointCount(sint32 count) = 0;
  // Both last-solve times become unset.
  virtual void ResetSolveTimes() = 0;
  virtual cIIKChain* GetChain() = 0;
  virtual cTransformNode* GetStartBone() = 0;
  virtual cTransformNode* GetEndBone() = 0;
  virtual cIChannelUberOutlet* GetPositionOutlet() = 0;
  virtual cIChannelUberOutlet* GetRotationOutlet() = 0;
  virtual cIChannelUberOutlet* GetPoleOutlet() = 0;
  virtual sint32 GetPositionJointCount() = 0;
  virtual sint32 GetLastPositionSolveTime() = 0;
  virtual sint32 GetLastOrientationSolveTime() = 0;
  // What the strategies read besides (the node's own operations).
  virtual sint32 GetJointCount() = 0;
  virtual cIChannelDriver* GetJoint(sint32 index) = 0;
  virtual cIChoreoEntry* GetPlayedEntry() = 0;
  // The skeleton root of the animated object (no reference), or null.
  virtual cTransformNode* GetSkeletonRootNode() = 0;

 protected:
  ~cIIKChainController() = default;
};

// The joint's rotation driver, or null for a missing or foreign joint.
inline cRotationChannelDriver* IKJointAt(cIIKChainController* controller, sint32 index) {
  cIChannelDriver* joint = controller->GetJoint(index);
  return joint ? joint->AsRotationDriver() : nullptr;
}
// The joint's bone (the chain controller sets transform nodes only).
inline cTransformNode* IKJointBone(cRotationChannelDriver* joint) {
  return joint ? static_cast<cTransformNode*>(joint->GetJointBone()) : nullptr;
}

class cIKChainController : public cBoneChannelBinder, public cIIKChainController {
 public:
  cIKChainController();

  // kIIDIKChainController, the bone binder's id, the node's and 1.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimControllerNode::AddRef(); }
  uint32 Release() override { return cAnimControllerNode::Release(); }

  // ---- the IK interface
  bool SolvePositions(sint32 tick) override;
  bool SolveEndOrientation(sint32 tick) override;
  void SetChain(cIIKChain* chain) override;
  void SetPositionOutlet(cIChannelUberOutlet* outlet) override;
  void SetRotationOutlet(cIChannelUberOutlet* outlet) override;
  void SetPoleOutlet(cIChannelUberOutlet* outlet) override;
  void SetPositionJointCount(sint32 count) override { mnPositionJointCount = count; }
  void ResetSolveTimes() override {
    mnLastPositionSolve = kTimeMin;
    mnLastOrientationSolve = kTimeMin;
  }
  cIIKChain* GetChain() override { return mpChain.get(); }
  cTransformNode* GetStartBone() override { return mpStartBone.get(); }
  cTransformNode* GetEndBone() override { return mpEndBone.get(); }
  cIChannelUberOutlet* GetPositionOutlet() override { return mpPositionOutlet.get(); }
  cIChannelUberOutlet* GetRotationOutlet() override { return mpRotationOutlet.get(); }
  cIChannelUberOutlet* GetPoleOutlet() override { return mpPoleOutlet.get(); }
  sint32 GetPositionJointCount() override { return mnPositionJointCount; }
  sint32 GetLastPositionSolveTime() override { return mnLastPositionSolve; }
  sint32 GetLastOrientationSolveTime() override { return mnLastOrientationSolve; }
  sint32 GetJointCount() override { return cAnimControllerNode::GetJointCount(); }
  cIChannelDriver* GetJoint(sint32 index) override { return cAnimControllerNode::GetJoint(index); }
  cIChoreoEntry* GetPlayedEntry() override { return cAnimControllerNode::GetPlayedEntry(); }
  cTransformNode* GetSkeletonRootNode() override { return SkeletonRoot(); }
  // The joints' solver face.
  bool SolveEndJoint(sint32 tick, cRotationChannelDriver*) override { return SolveEndOrientation(tick); }
  bool SolvePositionJoint(sint32 tick, cRotationChannelDriver*) override { return SolvePositions(tick); }

  // ---- the node interface
  void UpdateNode(sint32) override {}
  // ShiftSolveTimes.
  void ShiftTime(sint32 delta) override { ShiftSolveTimes(delta); }
  // A clip binder binds the clip's chains; a chain controller builds its
  // joints.
  bool Bind() override;
  void Unbind(bool detachOutlets) override;
  sint32 GetClassConstant() override { return 2; }

  // Adds the delta to each last-solve time that is set.
  void ShiftSolveTimes(sint32 delta);
  // The clip binder's part: one chain controller per chain of the clip's
  // targets (found by chain name, else made), each with its use count
  // raised and its channels bound. True when any chain was bound.
  virtual bool BindClipChains();
  // The goal, rotation and pole channels of one chain of the clip onto the
  // chain controller's outlets.
  virtual void BindChainChannels(cIChoreoEntry* entry, cIAnimTarget* target, cIIKChain* chain,
                                 cIKChainController* controller);
  // The chain controller's part: the joints from the start bone to the end
  // bone, then the strategy's SetUpJoints.
  virtual void BuildJoints();

  // The last values read from the outlets and the solve results.
  const cVector3& GetLastGoal() const { return mLastGoal; }
  const cVector3& GetLastPole() const { return mLastPole; }
  const cQuaternion& GetLastGoalRotation() const { return mLastGoalRotation; }
  bool WasPositionSolved() const { return mbPositionSolved; }
  bool WasOrientationSolved() const { return mbOrientationSolved; }

 protected:
  ~cIKChainController() override;
  // The hand-overs: the outlet becomes the source of the joints that read
  // it (position and pole: the position joints; rotation: the end joints).
  void HandPositionOutlet(cIChannelUberOutlet* outlet);
  void HandRotationOutlet(cIChannelUberOutlet* outlet);
  void HandPoleOutlet(cIChannelUberOutlet* outlet);
  // The skeleton root, looked up once for the queue it is reached through
  // (the solves ask for it on every evaluation); null without a queue.
  cTransformNode* SkeletonRoot() {
    cIChoreoQueue* queue = GetQueue();
    if (queue != mpRootQueue || !mpRoot) {
      mpRoot = queue ? GetSkeletonRoot() : nullptr;
      mpRootQueue = queue;
    }
    return mpRoot.get();
  }
  // Another chain controller of the owner whose chain has that name hash
  // and at least one joint (no reference), or null.
  cIKChainController* FindChainController(uint32 chainHash);

  cJQRefPtr<cIIKChain> mpChain;
  cJQRefPtr<cIChannelUberOutlet> mpPositionOutlet;
  cJQRefPtr<cIChannelUberOutlet> mpRotationOutlet;
  cJQRefPtr<cIChannelUberOutlet> mpPoleOutlet;
  // The same outlets as their classes (null for another kind), read on
  // every solve.
  cChannelUberOutletXYZ* mpPositionXYZ = nullptr;
  cChannelUberOutletQ* mpRotationQ = nullptr;
  cChannelUberOutletXYZ* mpPoleXYZ = nullptr;
  cJQRefPtr<cTransformNode> mpStartBone;
  cJQRefPtr<cTransformNode> mpEndBone;
  cJQRefPtr<cTransformNode> mpRoot;
  cIChoreoQueue* mpRootQueue = nullptr;  // plain: only compared
  cVector3 mLastGoal;
  cVector3 mLastPole;
  cQuaternion mLastGoalRotation;
  sint32 mnLastPositionSolve = kTimeMin;
  sint32 mnLastOrientationSolve = kTimeMin;
  bool mbPositionSolved = false;
  bool mbOrientationSolved = false;
  sint32 mnPositionJointCount = 0;
};

// The chain controller behind a node, or null.
inline cIKChainController* AsIKChainController(cIJQUnknown* node) {
  void* face = nullptr;
  if (!node || !node->QueryInterface(kIIDIKChainController, &face) || !face) return nullptr;
  auto* solver = static_cast<cIIKChainController*>(face);
  solver->Release();  // the caller holds the node
  return dynamic_cast<cIKChainController*>(solver);
}

cIJQUnknown* NewIKChainController();
