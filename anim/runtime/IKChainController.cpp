/*
 * Drives the bones of inverse-kinematics chains from the goal, pole and rotation channels that
 * clips play. One class has two roles, picked in Bind: without a played entry it builds the joints
 * of its own chain, and with one it finds or makes the chain controllers a clip needs and feeds
 * the clip's channels into their outlets. At each tick the solve methods read those outlets and
 * pass the blended goal, pole or rotation to the chain's strategy. Sibling controllers under the
 * same owner are matched by chain name hash, so clips that name the same chain can share one
 * controller.
 */
#include "anim/runtime/IKChainController.h"

#include "anim/data/AnimResource.h"
#include "anim/runtime/ChoreoQueue.h"
#include "framework/core/JQNodeIds.h"
#include "persist/JQPersistResource.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace {

constexpr uint32 kBoneHashHeadName = 0x42CD1793;  // "head"
// The priority at which the joints join their bones' outlets.
constexpr sint32 kJointPriority = 8;

// The cast is unchecked, so iid must be the id of T itself. Callers take the result with Attach,
// which adopts the reference that comes with it instead of adding another.
template <class T>
T* Made(uint32 clsid, uint32 iid) {
  return static_cast<T*>(AnimCreateObject(clsid, iid));
}

}  // namespace

cIKChainController::cIKChainController() = default;

cIKChainController::~cIKChainController() = default;

bool cIKChainController::QueryInterface(uint32 iid, void** out) {
  if (out && iid == kIIDIKChainController) {
    *out = static_cast<cIIKChainController*>(this);
    AddRef();
    return true;
  }
  return cBoneChannelBinder::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- solving

bool cIKChainController::SolvePositions(sint32 tick) {
  // The goal is solved at most once per tick: a second request for the same tick gets the first
  // answer, a failure included. The stamp and the false result are set before the work starts, so
  // a call that came back in during Solve would return false instead of recursing.
  if (tick == mnLastPositionSolve) return mbPositionSolved;
  mnLastPositionSolve = tick;
  mbPositionSolved = false;
  cIIKStrategy* strategy = mpChain ? mpChain->GetStrategy() : nullptr;
  cChannelUberOutletXYZ* position = mpPositionXYZ;
  cChannelUberOutletXYZ* pole = mpPoleXYZ;
  if (!strategy || !position || !pole || !mpStartBone || !mpEndBone || !SkeletonRoot())
    return false;
  // A solve needs both a goal and a pole with weight behind them. Writing the test as not greater
  // than 0 also turns away a weight that is not a number, which a plain comparison with 0 would
  // let through.
  if (!position->ComputeValue(tick, mLastGoal) || !(position->GetTotalWeight() > 0.0f)) return false;
  if (!pole->ComputeValue(tick, mLastPole) || !(pole->GetTotalWeight() > 0.0f)) return false;
  mbPositionSolved = strategy->Solve(this, mLastGoal, mLastPole);
  return mbPositionSolved;
}

// Follows the pattern of SolvePositions with its own stamp and result, and neither calls it nor
// looks at its outcome: an end rotation can be solved at a tick where the goal had no weight.
bool cIKChainController::SolveEndOrientation(sint32 tick) {
  if (tick == mnLastOrientationSolve) return mbOrientationSolved;
  mnLastOrientationSolve = tick;
  mbOrientationSolved = false;
  cIIKStrategy* strategy = mpChain ? mpChain->GetStrategy() : nullptr;
  cChannelUberOutletQ* rotation = mpRotationQ;
  if (!strategy || !rotation || !mpStartBone || !mpEndBone || !SkeletonRoot()) return false;
  if (!rotation->ComputeValue(tick) || !(rotation->GetTotalWeight() > 0.0f)) return false;
  mLastGoalRotation = rotation->GetValue();
  mbOrientationSolved = strategy->SolveOrientation(this, mLastGoalRotation);
  return mbOrientationSolved;
}

void cIKChainController::ShiftSolveTimes(sint32 delta) {
  // kTimeMin means never solved and must stay as it is, since a shifted one would look like a real
  // tick or overflow. The others move along: after a shift of -1000 a solve at 5000 is stamped
  // 4000, and a request for 4000 still gets the kept answer.
  if (mnLastPositionSolve != kTimeMin) mnLastPositionSolve += delta;
  if (mnLastOrientationSolve != kTimeMin) mnLastOrientationSolve += delta;
  cBoneChannelBinder::ShiftTime(delta);
}

// ---------------------------------------------------------------- setters and hand-overs

void cIKChainController::SetChain(cIIKChain* chain) { mpChain = chain; }

void cIKChainController::SetPositionOutlet(cIChannelUberOutlet* outlet) {
  mpPositionOutlet = outlet;
  // The outlet is kept in its general form and in the typed one the solve reads. An outlet of
  // another type leaves the typed pointer null, and SolvePositions then returns false.
  mpPositionXYZ = dynamic_cast<cChannelUberOutletXYZ*>(outlet);
  HandPositionOutlet(outlet);
}

void cIKChainController::SetRotationOutlet(cIChannelUberOutlet* outlet) {
  mpRotationOutlet = outlet;
  mpRotationQ = dynamic_cast<cChannelUberOutletQ*>(outlet);
  HandRotationOutlet(outlet);
}

void cIKChainController::SetPoleOutlet(cIChannelUberOutlet* outlet) {
  mpPoleOutlet = outlet;
  mpPoleXYZ = dynamic_cast<cChannelUberOutletXYZ*>(outlet);
  HandPoleOutlet(outlet);
}

// mnPositionJointCount splits the joint list: those below it take the goal and the pole, those
// from it on take the end rotation if their type is 5 or more. With 5 joints and a count of 3,
// joints 0 to 2 get the goal and pole, and 3 and 4 may get the rotation.
void cIKChainController::HandPositionOutlet(cIChannelUberOutlet* outlet) {
  for (sint32 i = 0; i < GetJointCount() && i < mnPositionJointCount; ++i)
    if (cRotationChannelDriver* j = IKJointAt(this, i)) j->SetIKSource(cRotationChannelDriver::kIKSourcePosition, outlet);
}

void cIKChainController::HandRotationOutlet(cIChannelUberOutlet* outlet) {
  for (sint32 i = mnPositionJointCount; i < GetJointCount(); ++i)
    if (cRotationChannelDriver* j = IKJointAt(this, i); j && j->GetJointType() >= 5)
      j->SetIKSource(cRotationChannelDriver::kIKSourceRotation, outlet);
}

void cIKChainController::HandPoleOutlet(cIChannelUberOutlet* outlet) {
  for (sint32 i = 0; i < GetJointCount() && i < mnPositionJointCount; ++i)
    if (cRotationChannelDriver* j = IKJointAt(this, i)) j->SetIKSource(cRotationChannelDriver::kIKSourcePole, outlet);
}

// ---------------------------------------------------------------- binding

bool cIKChainController::Bind() {
  if (GetPlayedEntry()) return BindClipChains();
  BuildJoints();
  return GetJointCount() > 0;
}

void cIKChainController::Unbind(bool detachOutlets) {
  // At 0, HandPositionOutlet and HandPoleOutlet reach no joint until the count is set again.
  mnPositionJointCount = 0;
  cBoneChannelBinder::Unbind(detachOutlets);
}

void cIKChainController::BuildJoints() {
  cTransformNode* root = SkeletonRoot();
  cIChoreoQueue* queue = GetQueue();
  if (!root || !queue) return;
  // Cleared first, so that a bone not found in this build leaves a null behind and both solves
  // refuse, rather than working on bones of an earlier chain.
  mpStartBone = nullptr;
  mpEndBone = nullptr;
  if (mpChain) {
    const uint32 startHash = mpChain->GetHash(kIKStartBoneHash);
    mpStartBone = queue->FindBone(startHash);
    if (mpStartBone) mpEndBone = queue->FindBone(mpChain->GetHash(kIKEndBoneHash));
    cTransformNode* start = mpStartBone.get();
    cTransformNode* end = mpEndBone.get();
    // The walk runs from the end bone up to the start bone. A start bone
    // that is neither the end bone nor one of its ancestors would never be
    // met: such a chain gets no joints (rather than one on every ancestor
    // up to the root).
    if (start && end && (start == end || IsAncestorOf(start, end))) {
      // Goes from the end bone up through the parents, both ends included. A node that is no
      // transform node or has no name gets no joint, but the walk carries on through it.
      for (cCompositionTreeNode* node = end; node; node = node->GetParent()) {
        cTransformNode* bone = JQQuery<cTransformNode>(node, kIIDTransformNode);
        if (bone) bone->Release();  // the tree holds it
        const char* name = node->GetName();
        if (bone && name && *name) {
          // A bone's rotation outlet is shared: one already in the queue is used again, so several
          // chains and clips can blend on the same bone.
          cChannelUberOutlet* outlet = FindQueueOutlet(bone, kIIDChannelUberOutletQ, queue);
          if (!outlet) {
            cJQRefPtr<cIChannelUberOutlet> created;
            created.Attach(Made<cIChannelUberOutlet>(kClsidChannelUberOutletQ, kIIDChannelUberOutlet));
            outlet = dynamic_cast<cChannelUberOutlet*>(created.get());
            if (outlet) {
              outlet->SetDepth(bone, root);
              // The test is on the chain's start bone, not the bone at hand, so it covers each
              // outlet made during this walk. An outlet that was found keeps its setting.
              if (startHash == kBoneHashHeadName) static_cast<cChannelUberOutletQ*>(outlet)->SetAdditiveAlways(true);
              // The outlet is still used after the local reference ends with this block, so it has
              // to be registered with the queue and the bone in here.
              queue->AddProcessor(outlet);
              bone->AddExtension(outlet->GetExtension());
            }
          }
          cJQRefPtr<cIChannelDriver> made;
          made.Attach(Made<cIChannelDriver>(kClsidRotationChannelDriver, kIIDChannelDriver));
          cRotationChannelDriver* joint = made ? made->AsRotationDriver() : nullptr;
          if (outlet && joint) {
            queue->ActivateProcessor(outlet);
            joint->SetKind(cChannelDriver::kKindIKJoint);
            InsertJoint(joint);
            joint->SetJointBone(bone);
            // The spine's joints lay themselves over what the clips play.
            if (startHash == kBoneHashSpine0)
              outlet->AddAdditiveInput(joint, kJointPriority);
            else
              outlet->AddInput(joint, kJointPriority, 2);
          }
        }
        if (node == start) break;
      }
    }
  }
  // Runs after the walk so that the strategy sees the finished joint list, and also when the walk
  // made no joints.
  if (cIIKStrategy* strategy = mpChain ? mpChain->GetStrategy() : nullptr) strategy->SetUpJoints(this);
}

cIKChainController* cIKChainController::FindChainController(uint32 chainHash) {
  if (!mpOwner) return nullptr;
  for (sint32 i = 0; i < mpOwner->ChildCount(); ++i) {
    cIKChainController* other = AsIKChainController(mpOwner->GetChild(i));
    // Skips itself and controllers without a chain, which have no name to compare. The next test
    // also passes over a chain that has no joints. The pointer returned is not counted; the caller
    // puts it in a reference of its own.
    if (!other || other == this || !other->mpChain) continue;
    if (other->mpChain->GetHash(kIKChainNameHash) == chainHash && other->GetJointCount() > 0) return other;
  }
  return nullptr;
}

bool cIKChainController::BindClipChains() {
  cIChoreoEntry* entry = mpEntry;
  if (!entry || !mpOwner) return false;
  cJQRefPtr<cIAnimResource> resource;
  resource.Attach(JQQuery<cIAnimResource>(entry->GetClip(), kIIDAnimResource));
  if (!resource || resource->GetTargetCount() == 0) return false;
  const bool mirrored = entry->IsMirrored();
  bool bound = false;
  for (uint32 t = 0; t < resource->GetTargetCount(); ++t) {
    cIAnimTarget* target = resource->GetTarget(t);
    for (uint32 k = 0; k < target->GetIKChainCount(); ++k) {
      cIIKChain* source = target->GetIKChain(k);
      // In a mirrored entry a chain named A with the swapped name B is looked up as B, so the
      // clip's motion goes to the other side.
      const uint32 key = source->GetHash(mirrored ? kIKSwappedChainNameHash : kIKChainNameHash);
      cJQRefPtr<cIKChainController> controller(FindChainController(key));
      if (!controller) {
        cJQRefPtr<cIAnimControllerNode> made;
        made.Attach(Made<cIAnimControllerNode>(kClsidIKChainController, kIIDAnimControllerNode));
        controller = AsIKChainController(made.get());
        if (!controller) continue;
        cJQRefPtr<cIKChain> chain(new cIKChain());
        chain->SetStrategy(source->GetStrategy());
        // Mirrored, each name and its side-swapped form change places.
        static constexpr eIKChainHash kPlain[6] = {kIKChainNameHash,  kIKSwappedChainNameHash, kIKStartBoneHash,
                                                  kIKEndBoneHash,    kIKSwappedStartBoneHash, kIKSwappedEndBoneHash};
        static constexpr eIKChainHash kSwapped[6] = {kIKSwappedChainNameHash, kIKChainNameHash,
                                                    kIKSwappedStartBoneHash, kIKSwappedEndBoneHash,
                                                    kIKStartBoneHash,        kIKEndBoneHash};
        // The two tables are read in step and must keep the same order. Mirrored, the new chain's
        // name becomes the source's swapped name, which is the key looked up above, so a later
        // search for that key can match it.
        for (int h = 0; h < 6; ++h) chain->SetChainHash(kPlain[h], source->GetHash(mirrored ? kSwapped[h] : kPlain[h]));
        if (source->GetHash(kIKChainNameHash) == kChainHashLookAtHead) {
          cJQRefPtr<cIKTarget> goal(new cIKTarget());
          goal->SetReferenceKind(0);
          goal->SetControllerName("head_ikctr");
          chain->SetPoleName("head_ikpole");
          chain->AddTarget(goal.get());
        }
        // BuildJoints takes the bone names and the strategy from the chain, so the chain has to be
        // set before the owner receives the controller.
        controller->SetChain(chain.get());
        mpOwner->AddChild(controller.get(), nullptr);
      }
      // Done for a found controller as well as a new one: each chain bound to it raises its layer
      // by one.
      controller->SetLayer(controller->GetLayer() + 1);
      AddDependentController(controller.get());
      BindChainChannels(entry, target, source, controller.get());
      bound = true;
    }
  }
  return bound;
}

// The drivers made here are added to this controller, while the outlets they feed belong to the
// chain's controller. Hashes are read from the clip's own chain, not the copy, so mirroring is
// applied here again.
void cIKChainController::BindChainChannels(cIChoreoEntry* entry, cIAnimTarget* target, cIIKChain* chain,
                                           cIKChainController* controller) {
  cIChoreoQueue* queue = GetQueue();
  if (!entry || !target || !chain || !controller || !queue) return;
  const bool mirrored = entry->IsMirrored();
  cJQRefPtr<cIChoreoClipEntry> clipEntry;
  clipEntry.Attach(JQQuery<cIChoreoClipEntry>(entry, kIIDChoreoClipEntry));
  cISharedChannel* chainAux =
      chain->GetHash(kIKChainAuxHash)
          ? target->FindSharedChannelByIds(chain->GetHash(kIKChainAuxHash), kIKChainAuxAttribute)
          : nullptr;
  cTransformNode* root = SkeletonRoot();
  const uint32 poleReferenceHash = chain->GetHash(mirrored ? kIKSwappedPoleReferenceHash : kIKPoleReferenceHash);
  cIBoneData* poleData = nullptr;
  cTransformNode* poleReference = nullptr;
  if (poleReferenceHash) {
    poleReference = queue->FindBoneWithData(poleReferenceHash, &poleData);
    // A pole reference that is named but not found drops the whole chain. A hash of 0 goes on, and
    // the pole's driver is anchored instead.
    if (!poleReference) return;
  }

  bool poleDone = false;
  for (uint32 i = 0; i < chain->GetTargetCount(); ++i) {
    cIIKTarget* ik = chain->GetTarget(i);
    cIKReferenceTarget referenceTarget(ik);
    cIKReferenceBinder referenceController(entry, clipEntry.get(), queue);
    uint32 referenceHash = 0;
    cCompositionTreeNode* referenceNode = nullptr;
    cIBoneData* referenceData = nullptr;
    if (!ResolveIKReferenceNode(root, &referenceController, &referenceTarget, &referenceHash, &referenceNode,
                                &referenceData))
      continue;
    cISharedChannel* targetAux =
        ik->GetHash(kIKTargetAuxHash)
            ? target->FindSharedChannelByIds(ik->GetHash(kIKTargetAuxHash), kIKTargetAuxAttribute)
            : nullptr;
    for (int pass = 0; pass < 3; ++pass) {
      // The pole belongs to the chain, not to a target, so it is bound once. Two targets that both
      // resolve run passes 0, 1, 2 and then 0, 1; if the first does not resolve, the second binds
      // the pole.
      if (pass == 2 && poleDone) break;
      const bool rotation = pass == 0;
      const uint32 hash = pass == 0   ? ik->GetHash(kIKRotationHash)
                          : pass == 1 ? ik->GetHash(kIKControllerHash)
                                      : chain->GetHash(kIKPoleNameHash);
      if (pass == 2) poleDone = true;
      if (!hash) continue;
      cCompositionTreeNode* node = pass == 2 ? static_cast<cCompositionTreeNode*>(poleReference) : referenceNode;
      cIBoneData* data = pass == 2 ? poleData : referenceData;

      // The outlet: handed to the joints again, or made.
      cIChannelUberOutlet* outlet = pass == 0   ? controller->GetRotationOutlet()
                                    : pass == 1 ? controller->GetPositionOutlet()
                                                : controller->GetPoleOutlet();
      if (!outlet) {
        cJQRefPtr<cIChannelUberOutlet> made;
        made.Attach(Made<cIChannelUberOutlet>(rotation ? kClsidChannelUberOutletQ : kClsidChannelUberOutletXYZ,
                                              kIIDChannelUberOutlet));
        if (!made) continue;
        outlet = made.get();
        if (pass == 0) controller->SetRotationOutlet(outlet);
        if (pass == 1) controller->SetPositionOutlet(outlet);
        if (pass == 2) controller->SetPoleOutlet(outlet);
      } else {
        if (pass == 0) controller->HandRotationOutlet(outlet);
        if (pass == 1) controller->HandPositionOutlet(outlet);
        if (pass == 2) controller->HandPoleOutlet(outlet);
      }

      cISharedChannel* channel = target->FindSharedChannelByIds(hash, rotation ? kTransformRotation : kTransformTranslation);
      // The outlet has been set or handed on by now even if the clip lacks this channel; it just
      // gets no input from this clip.
      if (!channel) continue;
      cJQRefPtr<cIChannelDriver> made;
      made.Attach(Made<cIChannelDriver>(rotation ? kClsidRotationChannelDriver : kClsidTranslationChannelDriver,
                                        kIIDChannelDriver));
      cChannelDriver* driver = AsChannelDriver(made.get());
      if (!driver) continue;
      driver->SetKind(cChannelDriver::kKindChannelB);
      AddJoint(driver);
      if (channel->IsValid())
        outlet->AddInput(driver, entry->GetUserWord(), cChannelDriver::kKindChannelB);
      else
        outlet->AddAdditiveInput(driver, entry->GetUserWord());
      driver->SetChannel(channel);
      if (rotation && ik->GetHash(kIKRotation2Hash))
        driver->SetSecondChannel(target->FindSharedChannelByIds(ik->GetHash(kIKRotation2Hash), kTransformRotation));
      driver->SetWeightChannel(chainAux, true);
      // The chain's weight applies to all three passes, a target's only to its own rotation and
      // position, because the pole is shared by the targets.
      if (pass < 2) driver->SetSecondWeightChannel(targetAux);
      if (!node) driver->SetAnchor(true, true);
      if (mirrored) driver->SetMirror(true, data ? data->GetAxisM() : 0);
      if (node) {
        const bool self = pass < 2 && referenceHash == kIKReferenceSelfHash;
        // A target that refers to itself uses its node for both frames; otherwise the first is the
        // skeleton root. Only the self case takes a retarget offset, from the clip entry's first
        // target transform.
        driver->SetFrameNodes(self ? node : static_cast<cCompositionTreeNode*>(root), node);
        if (self && clipEntry && clipEntry->TargetCount() > 0)
          if (const cRigidTransform* offset = clipEntry->GetTargetTransform(0)) driver->SetRetargetOffset(*offset);
      }
    }
  }
}

cIJQUnknown* NewIKChainController() { return static_cast<cIAnimControllerNode*>(new cIKChainController()); }
