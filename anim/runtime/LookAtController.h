#pragma once
// The look-at controller turns a character's head and neck towards a point.
// The IK choreography controller makes one per queue and gives it every
// look-at entry. Bound, it makes sure the skeleton has the two look-at
// chains: the head chain, aimed by the look-at strategy at a goal point with
// a pole point above, and the neck chain, turned by a rotation. Each pass it
// picks the newest active entry, moves its current head rotation towards the
// goal with an accelerating and decelerating angular speed inside fixed
// limits, lets the body yaw follow, and writes the goal point, the pole point
// and the neck rotation into its three drivers. The entry hears of the
// progress as look states 9901 to 9906 and as "look_state" events; on request
// two small boxes show the goal and pole points.
//
// The look frame is the head bone's root frame (its parent's transform with
// its own translation) turned by the rest rotation: z looks ahead, y is up.
#include <vector>

#include "anim/data/EventChannel.h"
#include "anim/runtime/IKChainController.h"

class cShapeRefNode;

enum : sint32 {
  kLookStateIdle = 9900,
  kLookStateTurning = 9901,
  kLookStateHolding = 9902,
  kLookStateReturning = 9903,
  kLookStateGivingUp = 9904,
  kLookStateDone = 9905,
  kLookStateDropped = 9906,
};

// Speeds in radians per second, times in milliseconds.
constexpr float kLookNearSpeed = 3.49066f;  // 200 degrees per second
constexpr float kLookNearDistance = 0.3f;
constexpr float kLookSpeedScaleAngle = 0.523599f;  // 30 degrees
constexpr float kLookMinSpeedFraction = 0.3f;
constexpr float kLookRampTimeMin = 25.0f;
constexpr float kLookRampTimeMax = 300.0f;
constexpr float kLookAcceleration = 0.7f;
constexpr float kLookBodyDeadZone = 0.174533f;  // 10 degrees
constexpr float kLookBodyLimit = 1.5708f;       // 90 degrees
constexpr float kLookBoxHalfSize = 0.03f;
constexpr const char* kLookBoxMaterial1 = "Anim_LookAtBoxMaterial1";
constexpr const char* kLookBoxMaterial2 = "Anim_LookAtBoxMaterial2";

class cLookAtController final : public cIKChainController, public cILookAtController {
 public:
  cLookAtController();

  // kIIDLookAtController, then the chain controller's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cIKChainController::AddRef(); }
  uint32 Release() override { return cIKChainController::Release(); }

  // ---- the look-at interface
  void AddLookEntry(cIChoreoEntry* entry) override;
  void RemoveLookEntry(sint32 index) override;
  // States only move forward (except back to turning); see the source.
  void SetLookState(cIChoreoEntry* entry, sint32 state, sint32 time, sint32 elapsed, float offset) override;
  // Makes the entry the active one with those angles, state and times.
  void RestartLook(cIChoreoEntry* entry, const cVector3& angles, sint32 state, sint32 lastTime,
                   float endTime) override;
  cIChoreoEntry* GetLookEntry(sint32 index) override;
  sint32 IndexOfLookEntry(cIChoreoEntry* entry) override;
  sint32 LookEntryCount() override { return sint32(mEntries.size()); }
  sint32 GetLastPassTime() override { return mnLastPass; }
  cIChoreoEntry* GetActiveEntry() override { return mpActive.get(); }
  float GetLookEndTime() override { return mfEndTime; }
  sint32 GetLookState() override { return mnLookState; }
  const void* GetCurrentRotationRecord() override { return &mCurrent; }

  // ---- the node interface
  void UpdateNode(sint32 tick) override { UpdateLook(tick); }
  // The last pass time and both solve times, unless unset.
  void ShiftTime(sint32 delta) override;
  bool Bind() override { return BindLookAtChains(); }
  // The number of look entries.
  sint32 GetLayer() override { return LookEntryCount(); }

  // The head and the neck chain controllers (found by chain name or made),
  // each with its use count raised, then connected.
  virtual bool BindLookAtChains();
  // Drivers of this controller into the head chain's pole and goal outlets.
  virtual void ConnectHeadChain(cIKChainController* head);
  // A driver of this controller into the neck chain's rotation outlet.
  virtual void ConnectNeckChain(cIKChainController* neck);
  // Drops the debug boxes and the active entry.
  virtual void ResetLook();
  virtual void RemoveDebugBoxes();
  void UpdateLook(sint32 tick);

  const cVector3& GetCurrentAngles() const { return mCurrentAngles; }
  float GetBodyYaw() const { return mfBodyYaw; }
  float GetTurnSpeedScale() const { return mfTurnScale; }
  float GetReturnSpeedScale() const { return mfReturnScale; }
  cShapeRefNode* GetDebugBox(int which) const { return which == 0 ? mpBox1.get() : mpBox2.get(); }
  // The goal and pole points written in the last pass (skeleton-root space).
  const cVector3& GetGoalPoint() const { return mGoalPoint; }
  const cVector3& GetPolePoint() const { return mPolePoint; }

 private:
  ~cLookAtController() override;
  // The look frame in skeleton-root space; false without a head.
  bool LookFrame(cRigidTransform& out);
  // An entry with its look-at and clip faces (the entry holds them).
  struct sLookEntry {
    cIChoreoEntry* entry;  // counted
    cIChoreoLookAtEntry* look;
    cIChoreoClipEntry* clip;
  };
  // The target point of the entry in skeleton-root space; false when it
  // has none (or it is gone).
  bool TargetPoint(const sLookEntry& entry, cVector3& out);
  void UpdateDebugBoxes(bool wanted);

  std::vector<sLookEntry> mEntries;
  // The active entries of a pass (kept to spare the allocation).
  std::vector<sLookEntry> mActive;
  cJQRefPtr<cIChoreoEntry> mpActive;
  sint32 mnLastPass = kTimeMin;
  sint32 mnLookState = kLookStateIdle;
  cQuaternion mCurrent;
  cVector3 mCurrentAngles;
  float mfBodyYaw = 0.0f;
  float mfEndTime = 0.0f;
  bool mbWithinLimits = false;
  float mfRampDistance = 0.0f;
  float mfCurrentSpeed = 0.0f;
  float mfRampTime = kLookRampTimeMin;
  cQuaternion mStart{0, 0, 0, 0};
  float mfTurnScale = 1.0f;
  float mfReturnScale = 1.0f;
  cQuaternion mRest;
  // Set when a turn (or a return) begins: its ramp is worked out on its
  // first step.
  bool mbRampPending = false;
  cJQRefPtr<cEventChannel> mpEvents;
  cJQRefPtr<cEventKey> mpEventKey;
  cJQRefPtr<cShapeRefNode> mpBox1;
  cJQRefPtr<cShapeRefNode> mpBox2;
  cVector3 mGoalPoint;
  cVector3 mPolePoint;
};

cIJQUnknown* NewLookAtController();
