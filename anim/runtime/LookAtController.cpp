#include "anim/runtime/LookAtController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "anim/data/IKStrategy.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQNodeIds.h"
#include "persist/JQPersistResource.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

constexpr sint32 kDriverPriority = 8;
constexpr float kMsToSeconds = 0.001f;
constexpr uint32 kBoneHashHeadName = 0x42CD1793;  // "head"

// The angle between the forward axes (z) of two rotations.
float ForwardAngle(const cQuaternion& a, const cQuaternion& b) {
  cVector3 fa(0, 0, 1), fb(0, 0, 1);
  a.RotateVector(fa);
  b.RotateVector(fb);
  return std::acos(std::clamp(cVector3::Dot(fa, fb), -1.0f, 1.0f));
}

// A turn or return speed as the controller uses it. Entries hold the bit
// pattern 0x7FFFFF00 (a NaN) until a speed is set, and a speed of 0 would
// be divided by: both turn at the near speed instead (the entry keeps what
// it holds).
float UsableSpeed(float speed) { return std::isfinite(speed) && speed > 0.0f ? speed : kLookNearSpeed; }

cIChoreoLookAtEntry* LookFace(cIChoreoEntry* entry) {
  cIChoreoLookAtEntry* look = JQQuery<cIChoreoLookAtEntry>(entry, kIIDChoreoLookAtEntry);
  if (look) look->Release();  // the caller holds the entry
  return look;
}

// The mean speed over the time of a step: accelerating from the ramp's start
// while less than the ramp distance is covered, cruising at full speed while
// the remaining angle is above the braking zone, then braking towards the
// minimum fraction.
float MeanSpeed(float full, float covered, float remaining, float ramp, float rampTime, float brakeZone, float ms) {
  const float a = full / rampTime * kLookAcceleration;
  if (ramp > 0.0f && covered < ramp) {
    const float r = covered / ramp;
    const float from = full * (r + kLookMinSpeedFraction - kLookMinSpeedFraction * r);
    const float span = std::min(ms, (1.0f - r) * rampTime);
    const float to = std::min(full, from + a * span);
    const float ramping = 0.5f * (from + to);
    // A pass longer than the rest of the ramp cruises at the full speed for
    // the time after it: the mean is over the whole pass.
    if (ms > span && span >= 0.0f) return (ramping * span + full * (ms - span)) / ms;
    return ramping;
  }
  if (remaining > brakeZone) return full;
  const float f = brakeZone > 0.0f ? std::min(remaining / brakeZone, 1.0f) : 0.0f;
  const float v = (f + kLookMinSpeedFraction - kLookMinSpeedFraction * f) * full - ms * a;
  return std::max(v, kLookMinSpeedFraction * full);
}

}  // namespace

cLookAtController::cLookAtController() {
  mpEvents = new cEventChannel();
  mpEventKey = new cEventKey();
  mpEventKey->SetTime(0.0f);
  mpEventKey->SetEventId(4);
}

cLookAtController::~cLookAtController() {
  RemoveDebugBoxes();
  for (const sLookEntry& e : mEntries) e.entry->Release();
}

bool cLookAtController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDLookAtController) {
    *out = static_cast<cILookAtController*>(this);
    AddRef();
    return true;
  }
  return cIKChainController::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- entries

void cLookAtController::AddLookEntry(cIChoreoEntry* entry) {
  cIChoreoLookAtEntry* look = LookFace(entry);
  cIChoreoClipEntry* clip = JQQuery<cIChoreoClipEntry>(entry, kIIDChoreoClipEntry);
  if (clip) clip->Release();  // the entry holds it
  // Only look-at entries are taken.
  if (!look || !clip) return;
  entry->AddRef();
  mEntries.push_back({entry, look, clip});
}

void cLookAtController::RemoveLookEntry(sint32 index) {
  if (index < 0 || size_t(index) >= mEntries.size()) return;
  cIChoreoEntry* entry = mEntries[size_t(index)].entry;
  mEntries.erase(mEntries.begin() + index);
  entry->Release();
}

cIChoreoEntry* cLookAtController::GetLookEntry(sint32 index) {
  return index >= 0 && size_t(index) < mEntries.size() ? mEntries[size_t(index)].entry : nullptr;
}

sint32 cLookAtController::IndexOfLookEntry(cIChoreoEntry* entry) {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].entry == entry) return sint32(i);
  return -1;
}

void cLookAtController::ShiftTime(sint32 delta) {
  if (mnLastPass != kTimeMin) mnLastPass += delta;
  ShiftSolveTimes(delta);
}

void cLookAtController::RestartLook(cIChoreoEntry* entry, const cVector3& angles, sint32 state, sint32 lastTime,
                                    float endTime) {
  mpActive = entry;
  mCurrentAngles = angles;
  mCurrent = cQuaternion::FromEulerAngles(angles);
  // A turn or return restarted here goes on from these angles.
  mStart = mCurrent;
  mnLookState = state;
  mnLastPass = lastTime;
  mfEndTime = endTime;
  if (cIChoreoLookAtEntry* look = LookFace(entry)) look->SetLookState(state);
}

void cLookAtController::SetLookState(cIChoreoEntry* entry, sint32 state, sint32 time, sint32 elapsed, float offset) {
  cIChoreoLookAtEntry* look = LookFace(entry);
  if (!look) return;
  const sint32 current = look->GetLookState();
  if (state == current || (state >= kLookStateHolding && state < current)) return;
  if (current <= kLookStateHolding && state > kLookStateHolding) {
    entry->SetEnvelope(nullptr);
    entry->SetWeight(1.0f);
  }
  look->SetLookState(state);
  float progress = 0.0f;
  if (entry == mpActive.get()) {
    mnLookState = state;
    if (mfEndTime == float(kTimeMin)) {
      progress = 0.0f;
    } else if (mfEndTime != 0.0f && state <= kLookStateGivingUp) {
      const float since = float(sint64(time) - sint64(entry->GetStartTime()));
      progress = since + mfEndTime != 0.0f ? since / (since + mfEndTime) : 1.0f;
    } else {
      progress = 1.0f;
    }
  }
  switch (state) {
    case kLookStateTurning:
      mfTurnScale = 1.0f;
      mfCurrentSpeed = UsableSpeed(look->GetTurnSpeed()) * kLookMinSpeedFraction;
      mStart = mCurrent;
      mbRampPending = true;
      break;
    case kLookStateReturning:
    case kLookStateGivingUp:
      mfReturnScale = 1.0f;
      mfCurrentSpeed = UsableSpeed(look->GetReturnSpeed()) * kLookMinSpeedFraction;
      mStart = mCurrent;
      mbRampPending = true;
      break;
    case kLookStateDone:
    case kLookStateDropped:
      entry->SetEndMode(2);
      entry->IsFinished();
      progress = 1.0f;
      break;
    default:
      break;
  }
  entry->SetProgress(progress);
  if (progress >= 1.0f || state > kLookStateHolding) look->SetHoldTime(0);

  // The entry's listener hears of the new state. The channel carries this
  // one key: keys of earlier states are not handed over again.
  cJQRefPtr<cIEventHandler> handler;
  handler.Attach(JQQuery<cIEventHandler>(entry->GetLinkedObject(), kIIDEventHandler));
  if (!handler) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", state);
  mpEventKey->SetTime(offset);
  mpEventKey->SetParameter("look_state", text);
  mpEvents->ClearEventKeys();
  mpEvents->AddEventKey(mpEventKey.get());
  cJQRefPtr<cIAnimControllerNode> self(static_cast<cIAnimControllerNode*>(this));
  cJQRefPtr<cIChoreoEntry> held(entry);
  handler->HandleEvents(static_cast<cIAnimControllerNode*>(this), entry, uint32(time), uint32(elapsed), offset, 1.0f,
                        mpEvents.get(), 0, 0);
}

// ---------------------------------------------------------------- binding

bool cLookAtController::BindLookAtChains() {
  if (!mpOwner) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const bool head = pass == 0;
    const uint32 key = head ? kChainHashLookAtHead : kChainHashLookAtNeck;
    cJQRefPtr<cIKChainController> controller(FindChainController(key));
    if (!controller) {
      cJQRefPtr<cIKChain> chain(new cIKChain());
      chain->SetChainHash(kIKChainNameHash, key);
      chain->SetChainHash(kIKSwappedChainNameHash, key);
      const uint32 start = head ? kBoneHashHeadName : kBoneHashSpine0;
      const uint32 end = head ? kBoneHashHeadLook : kBoneHashNeck;
      chain->SetChainHash(kIKStartBoneHash, start);
      chain->SetChainHash(kIKSwappedStartBoneHash, start);
      chain->SetChainHash(kIKEndBoneHash, end);
      chain->SetChainHash(kIKSwappedEndBoneHash, end);
      if (head) {
        cJQRefPtr<cIKTarget> goal(new cIKTarget());
        goal->SetReferenceKind(0);
        goal->SetControllerName("head_ikctr");
        chain->SetPoleName("head_ikpole");
        chain->AddTarget(goal.get());
      }
      cJQRefPtr<cIIKStrategy> strategy(new cIKStrategyLookAt());
      chain->SetStrategy(strategy.get());
      cJQRefPtr<cIAnimControllerNode> made;
      made.Attach(static_cast<cIAnimControllerNode*>(AnimCreateObject(kClsidIKChainController, kIIDAnimControllerNode)));
      controller = AsIKChainController(made.get());
      if (!controller) continue;
      controller->SetChain(chain.get());
      mpOwner->AddChild(controller.get(), nullptr);
    }
    controller->SetLayer(controller->GetLayer() + 1);
    AddDependentController(controller.get());
    if (head)
      ConnectHeadChain(controller.get());
    else
      ConnectNeckChain(controller.get());
  }
  return true;
}

void cLookAtController::ConnectHeadChain(cIKChainController* head) {
  cIIKChain* chain = head ? head->GetChain() : nullptr;
  if (!chain) return;
  for (uint32 i = 0; i < chain->GetTargetCount(); ++i) {
    cIIKTarget* target = chain->GetTarget(i);
    for (int which = 0; which < 2; ++which) {
      const bool pole = which == 0;
      if (pole && i != 0) continue;
      const char* name = pole ? chain->GetPoleName() : target->GetControllerName();
      if (!name || !*name) continue;
      cIChannelUberOutlet* outlet = pole ? head->GetPoleOutlet() : head->GetPositionOutlet();
      if (!outlet) {
        cJQRefPtr<cIChannelUberOutlet> made;
        made.Attach(static_cast<cIChannelUberOutlet*>(AnimCreateObject(kClsidChannelUberOutletXYZ, kIIDChannelUberOutlet)));
        if (!made) continue;
        if (pole)
          head->SetPoleOutlet(made.get());
        else
          head->SetPositionOutlet(made.get());
        outlet = made.get();
      }
      cJQRefPtr<cIChannelDriver> driver;
      driver.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(kClsidTranslationChannelDriver, kIIDChannelDriver)));
      cChannelDriver* d = AsChannelDriver(driver.get());
      if (!d) continue;
      d->SetKind(cChannelDriver::kKindStored);
      InsertJoint(d);
      outlet->AddInput(d, kDriverPriority, cChannelDriver::kKindStored);
    }
  }
}

void cLookAtController::ConnectNeckChain(cIKChainController* neck) {
  if (!neck) return;
  cIChannelUberOutlet* outlet = neck->GetRotationOutlet();
  if (!outlet) {
    cJQRefPtr<cIChannelUberOutlet> made;
    made.Attach(static_cast<cIChannelUberOutlet*>(AnimCreateObject(kClsidChannelUberOutletQ, kIIDChannelUberOutlet)));
    if (!made) return;
    neck->SetRotationOutlet(made.get());
    outlet = made.get();
  }
  cJQRefPtr<cIChannelDriver> driver;
  driver.Attach(static_cast<cIChannelDriver*>(AnimCreateObject(kClsidRotationChannelDriver, kIIDChannelDriver)));
  cChannelDriver* d = AsChannelDriver(driver.get());
  if (!d) return;
  d->SetKind(cChannelDriver::kKindStored);
  InsertJoint(d);
  outlet->AddInput(d, kDriverPriority, cChannelDriver::kKindStored);
}

void cLookAtController::ResetLook() {
  RemoveDebugBoxes();
  mpActive = nullptr;
  mnLookState = kLookStateIdle;
}

void cLookAtController::RemoveDebugBoxes() {
  for (cJQRefPtr<cShapeRefNode>* box : {&mpBox1, &mpBox2}) {
    if (!*box) continue;
    if (cCompositionTreeNode* parent = (*box)->GetParent()) parent->RemoveChild(box->get());
    *box = nullptr;
  }
}

// ---------------------------------------------------------------- the pass

bool cLookAtController::LookFrame(cRigidTransform& out) {
  cTransformNode* root = SkeletonRoot();
  cIChoreoQueue* queue = GetQueue();
  cTransformNode* look = queue ? queue->FindBone(kBoneHashHeadLook) : nullptr;
  cCompositionTreeNode* head = look ? look->GetParent() : nullptr;
  if (!head || !root) return false;
  out = IKRootFrame(head, root);
  cQuaternion rotation = mRest;
  rotation.Combine(out.mqRotation);
  out.mqRotation = rotation;
  return true;
}

bool cLookAtController::TargetPoint(const sLookEntry& entry, cVector3& out) {
  cIJQUnknown* target = entry.clip->TargetCount() > 0 ? entry.clip->GetTarget(0) : nullptr;
  cJQRefPtr<cCompositionTreeNode> node;
  node.Attach(JQQuery<cCompositionTreeNode>(target, kIIDCompositionTreeNode));
  if (!node) return false;
  out = IKRelativeToRoot(node.get(), SkeletonRoot()).mvTranslation;
  return true;
}

void cLookAtController::UpdateLook(sint32 t) {
  // 1. Entries whose target is gone leave; the others are brought up to t.
  for (sint32 i = sint32(mEntries.size()) - 1; i >= 0; --i) {
    if (size_t(i) >= mEntries.size()) continue;
    const sLookEntry& e = mEntries[size_t(i)];
    if (e.clip->TargetCount() == 0 || !e.clip->GetTarget(0))
      RemoveLookEntry(i);
    else
      e.entry->Update(t);
  }

  // 2. The pass time.
  const sint32 previous = mnLastPass;
  mnLastPass = t;

  // 3. The newest active entry is the candidate; the rest are superseded.
  const sLookEntry* chosen = nullptr;
  mActive.clear();
  for (const sLookEntry& e : mEntries) {
    cIChoreoEntry* entry = e.entry;
    if (!entry->HasStarted() || entry->GetState() == kEntryFinished || entry->IsFrozen()) continue;
    if (e.look->GetLookState() > kLookStateGivingUp) {
      entry->IsFinished();
      continue;
    }
    mActive.push_back(e);
    if (!chosen || entry->GetStartTime() >= chosen->entry->GetStartTime()) chosen = &e;
  }
  const sLookEntry candidateEntry = chosen ? *chosen : sLookEntry{nullptr, nullptr, nullptr};
  cIChoreoEntry* candidate = candidateEntry.entry;
  sint32 elapsed = 0;
  if (candidate) {
    const sint32 from = previous == kTimeMin ? candidate->GetStartTime() : std::max(candidate->GetStartTime(), previous);
    elapsed = std::max<sint32>(0, sint32(sint64(t) - sint64(from)));
  }
  for (const sLookEntry& e : mActive)
    if (e.entry != candidate && e.look->GetLookState() < kLookStateDone)
      SetLookState(e.entry, kLookStateDropped, t, elapsed, 0.0f);

  // 4. Nothing to look at.
  if (!candidate) {
    if (cIChoreoLookAtEntry* look = LookFace(mpActive.get()); look && look->GetLookState() < kLookStateDone)
      SetLookState(mpActive.get(), kLookStateDropped, t, elapsed, 0.0f);
    ResetLook();
    return;
  }

  // 5. The head's frame; a new candidate becomes the active entry.
  cRigidTransform frame;
  if (!LookFrame(frame)) return;
  cJQRefPtr<cIChoreoEntry> entry(candidate);
  cIChoreoLookAtEntry* look = candidateEntry.look;
  if (candidate != mpActive.get()) {
    mpActive = candidate;
    mfEndTime = kFloatTimeInfinite;
    SetLookState(candidate, kLookStateTurning, t, elapsed, 0.0f);
  }

  // 6. Speeds.
  float turn = UsableSpeed(look->GetTurnSpeed()) * mfTurnScale;
  float back = UsableSpeed(look->GetReturnSpeed()) * mfReturnScale;

  // 7. The goal in the look frame, and the body yaw that follows it.
  cVector3 goal;
  if (!TargetPoint(candidateEntry, goal)) return;
  frame.InverseTransformPoint(goal);
  // A goal that is not finite (a broken pose of the target or of the head)
  // has no direction: the pass holds the look, the body yaw and the outputs
  // as they are, rather than let non-numbers into the state that every
  // later pass turns from.
  if (!std::isfinite(goal.x) || !std::isfinite(goal.y) || !std::isfinite(goal.z)) return;
  float bodyTarget = 0.0f;
  if (look->GetBodyTurn()) {
    const float e = std::atan2(goal.x, goal.z);
    // Within the dead zone the body stays; beyond it the zone is taken off.
    bodyTarget = std::fabs(e) <= kLookBodyDeadZone ? 0.0f : e < 0.0f ? e + kLookBodyDeadZone : e - kLookBodyDeadZone;
    bodyTarget = std::clamp(bodyTarget, -kLookBodyLimit, kLookBodyLimit);
  }
  const float maxBodyStep = float(elapsed) * mfCurrentSpeed * kMsToSeconds;
  const float bodyChange = std::clamp(bodyTarget - mfBodyYaw, -maxBodyStep, maxBodyStep);
  mfBodyYaw += bodyChange;

  // 8. The goal angles (z ahead, y up), clamped to the limits.
  float distance = goal.Length();
  float across = std::sqrt(goal.x * goal.x + goal.z * goal.z);
  if (!std::isfinite(distance)) {
    // So far off that the squares overflow: the lengths without them.
    distance = std::hypot(goal.x, goal.y, goal.z);
    across = std::hypot(goal.x, goal.z);
  }
  const cVector3 wanted(std::atan2(-goal.y, across), std::atan2(goal.x, goal.z) - 0.6f * bodyChange, 0.0f);
  cVector3 goalAngles;
  const bool clamped = ClampLookAngles(wanted, goalAngles);
  const cQuaternion goalRotation = cQuaternion::FromEulerAngles(goalAngles);
  cVector3 scratch;
  if (!ClampLookAngles(mCurrentAngles, scratch)) mbWithinLimits = true;

  // 9. The state steps while time remains.
  const sint32 since = sint32(sint64(t) - sint64(candidate->GetStartTime()));
  float remaining = float(elapsed);
  float left = 0.0f;    // the angle still to turn (L)
  float restAngle = 0.0f;  // the angle the return to rest covers (J)
  for (int guard = 0; guard < 8; ++guard) {
    const sint32 state = look->GetLookState();
    if (state == kLookStateTurning || state == kLookStateHolding) {
      if (distance < kLookNearDistance) {
        look->SetReturnSpeed(kLookNearSpeed);
        back = kLookNearSpeed * mfReturnScale;
        SetLookState(candidate, kLookStateGivingUp, t, elapsed, 0.0f);
        continue;
      }
      left = ForwardAngle(mCurrent, goalRotation);
      const float fromRest = ForwardAngle(cQuaternion::Identity(), goalRotation);
      if (mbRampPending) {
        mbRampPending = false;
        const float s = std::clamp(fromRest / kLookSpeedScaleAngle, kLookMinSpeedFraction, 1.0f);
        mfTurnScale = s;
        turn *= s;
        mfCurrentSpeed *= s;
        back *= s;
        mfRampTime = std::clamp(fromRest * 0.25f / (turn * kMsToSeconds), kLookRampTimeMin, kLookRampTimeMax);
        mfRampDistance = turn * mfRampTime * kMsToSeconds * 0.5f;
      }
      const float mean = state == kLookStateHolding
                             ? turn
                             : MeanSpeed(turn, std::fabs(fromRest - left), left, mfRampDistance, mfRampTime,
                                         mfRampDistance * 0.5f, remaining);
      mfCurrentSpeed = mean;
      const float step = mean * remaining * kMsToSeconds;
      if (!candidate->GetEnvelope() && step <= left && left > 0.0f) {
        cJQRefPtr<cIBlendEnvelope> envelope;
        envelope.Attach(static_cast<cIBlendEnvelope*>(AnimCreateObject(kClsidBlendEnvelope, kIIDBlendEnvelope)));
        if (envelope) {
          const float w = candidate->GetWeight();
          const float span = left / turn * 500.0f;
          envelope->Build(1, 0, w, w, 1.0f, 0.0f, span, span, false, 0.0f, 0.0f, 0.0f, 0.0f);
          candidate->SetEnvelope(envelope.get());
          candidate->SetWeight(envelope->GetValueAt(float(since)));
        }
      }
      if (step >= left) {
        mCurrent = goalRotation;
        mCurrentAngles = goalAngles;
        const bool giveUp = clamped && !look->GetInsist();
        if (state == kLookStateTurning) {
          remaining -= mean > 0.0f ? left / (mean * kMsToSeconds) : remaining;
          SetLookState(candidate, giveUp ? kLookStateGivingUp : kLookStateHolding, t, elapsed, 0.0f);
          if (remaining > 0.0f) continue;
          break;
        }
        const sint32 hold = look->GetHoldTime();
        if (hold != kTimeMin) {
          const sint32 after = sint32(std::max(0.0f, float(hold) - remaining));
          look->SetHoldTime(after);
          if (after < 1) {
            // The time of the pass after the hold ran out goes to the return.
            remaining -= std::clamp(float(hold), 0.0f, remaining);
            SetLookState(candidate, giveUp ? kLookStateGivingUp : kLookStateReturning, t, elapsed, 0.0f);
            if (remaining > 0.0f) continue;
          }
        }
        break;
      }
      cQuaternion moved = cQuaternion::Slerp(step / left, mCurrent, goalRotation);
      moved.Normalize();
      mCurrent = moved;
      mCurrentAngles = mCurrent.ToEulerAngles();
      break;
    }
    if (state == kLookStateReturning || state == kLookStateGivingUp) {
      left = ForwardAngle(mCurrent, cQuaternion::Identity());
      // The angle from where the return began. After a reached goal that
      // is the goal's angle from rest; a look given up on the way (a goal
      // that came too near) turns back from where the head stood, however
      // near the goal's direction lies to rest: measured from the goal, the
      // return of a head turned far towards a goal now straight ahead would
      // get no time and the head would jump back in one pass.
      restAngle = ForwardAngle(mStart, cQuaternion::Identity());
      if (mbRampPending) {
        mbRampPending = false;
        const float s = std::clamp(restAngle / kLookSpeedScaleAngle, kLookMinSpeedFraction, 1.0f);
        mfReturnScale = s;
        back *= s;
        mfCurrentSpeed *= s;
        mfRampTime = std::clamp(restAngle * 0.25f / (back * kMsToSeconds), kLookRampTimeMin, kLookRampTimeMax);
        mfRampDistance = back * mfRampTime * kMsToSeconds * 0.5f;
      }
      const float covered = std::fabs(ForwardAngle(mStart, cQuaternion::Identity()) - left);
      const float mean =
          MeanSpeed(back, covered, left, mfRampDistance, mfRampTime, mfRampDistance * 3.0f, remaining);
      mfCurrentSpeed = mean;
      const float step = mean * remaining * kMsToSeconds;
      if (!candidate->GetEnvelope()) {
        cJQRefPtr<cIBlendEnvelope> envelope;
        envelope.Attach(static_cast<cIBlendEnvelope*>(AnimCreateObject(kClsidBlendEnvelope, kIIDBlendEnvelope)));
        if (envelope) {
          const float span = restAngle / back * 1000.0f;
          envelope->Build(1, 0, 1.0f, 1.0f, 0.001f, 0.0f, span, span + float(since), false, 0.0f, 0.0f, 0.0f, 0.0f);
          candidate->SetEnvelope(envelope.get());
          candidate->SetWeight(1.0f);
        }
      }
      cIBlendEnvelope* envelope = candidate->GetEnvelope();
      const bool envelopeOver = envelope && float(since) >= envelope->GetEndTime();
      if (step >= left || envelopeOver) {
        mCurrent = cQuaternion::Identity();
        mCurrentAngles = cVector3();
        remaining -= mean > 0.0f ? std::min(remaining, left / (mean * kMsToSeconds)) : remaining;
        SetLookState(candidate, state + 2, t, elapsed, 0.0f);
        continue;
      }
      cQuaternion moved = cQuaternion::Slerp(step / left, mCurrent, cQuaternion::Identity());
      moved.Normalize();
      mCurrent = moved;
      mCurrentAngles = mCurrent.ToEulerAngles();
      break;
    }
    if (state == kLookStateDone || state == kLookStateDropped) {
      candidate->SetEnvelope(nullptr);
      candidate->SetWeight(0.001f);
    }
    break;
  }

  // 10. Angles that were within the limits stay there.
  if (mbWithinLimits && ClampLookAngles(mCurrentAngles, scratch)) {
    mCurrentAngles = scratch;
    mCurrent = cQuaternion::FromEulerAngles(scratch);
  }

  // 11. The remaining look time.
  const sint32 hold = look->GetHoldTime();
  if (hold == kTimeMin) {
    mfEndTime = float(kTimeMin);
  } else {
    cIBlendEnvelope* envelope = candidate->GetEnvelope();
    const float tail = envelope ? std::max(0.0f, envelope->GetEndTime() - float(since))
                                : (back > 0.0f ? restAngle / back * 1000.0f : 0.0f);
    mfEndTime = float(hold) + (turn > 0.0f ? left / turn * 1000.0f : 0.0f) + tail;
  }

  // 12. The outputs: the goal ahead of the head, the pole above it, the
  // neck's share of the body yaw.
  cVector3 ahead(0.0f, 0.0f, distance);
  mCurrent.RotateVector(ahead);
  frame.TransformPoint(ahead);
  cVector3 above(0.0f, 1.0f, 0.0f);
  frame.TransformPoint(above);
  mGoalPoint = ahead;
  mPolePoint = above;
  if (GetJointCount() >= 3) {
    cIChoreoQueue* queue = GetQueue();
    const float h = (queue ? queue->GetFactor() : 1.0f) * mfBodyYaw * 0.5f;
    if (cRotationChannelDriver* neck = GetJoint(0)->AsRotationDriver())
      neck->SetStoredRotation(cQuaternion(0.0f, std::sin(h), 0.0f, std::cos(h)));
    if (cTranslationChannelDriver* goalDriver = GetJoint(1)->AsTranslationDriver())
      goalDriver->SetStoredTranslation(ahead);
    if (cTranslationChannelDriver* poleDriver = GetJoint(2)->AsTranslationDriver())
      poleDriver->SetStoredTranslation(above);
  }

  // 13. The debug boxes.
  UpdateDebugBoxes(look->GetDebugBoxes() && mpActive);
}

void cLookAtController::UpdateDebugBoxes(bool wanted) {
  if (!wanted) {
    RemoveDebugBoxes();
    return;
  }
  cTransformNode* root = SkeletonRoot();
  cIChoreoQueue* queue = GetQueue();
  if (!root) return;
  const cVector3 half(kLookBoxHalfSize, kLookBoxHalfSize, kLookBoxHalfSize);
  for (int which = 0; which < 2; ++which) {
    cJQRefPtr<cShapeRefNode>& box = which == 0 ? mpBox1 : mpBox2;
    if (!box) {
      cShape* made = nullptr;
      if (!BuildBoxShape(&made, -half, half) || !made) continue;
      cJQRefPtr<cShape> shape;
      shape.Attach(made);
      shape->SetMaterialBinding(which == 0 ? kLookBoxMaterial1 : kLookBoxMaterial2, "subset0");
      void* object = nullptr;
      cIJQCOM* com = JQCOMInstance();
      if (!com || !com->CreateObject(kClsidShapeRefNode, kIIDShapeRefNode, &object) || !object) continue;
      box.Attach(static_cast<cShapeRefNode*>(object));
      box->AddShape(shape.get());
      root->AddChild(box.get());
      if (queue && queue->GetSearchMaskBit() >= 0) box->SetMaskBit(uint32(queue->GetSearchMaskBit()), true);
    }
    box->SetTranslation(which == 0 ? mGoalPoint : mPolePoint);
  }
}

cIJQUnknown* NewLookAtController() { return static_cast<cIAnimControllerNode*>(new cLookAtController()); }
