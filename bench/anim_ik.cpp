// IK per frame: 1,000 seven-angle limb solves (ten arms of a character, each
// solved for 100 successive times) and 200 look-at passes (the look-at
// controller's pass, then the head chain's aim and the neck chain's turn),
// all through the chain controllers: the goal and pole read from their
// outlets, the bones' frames from the skeleton. Beside each, the strategies'
// arithmetic called directly on the same points and bone data held in flat
// arrays. Goal: the controllers within 2x of the direct arithmetic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "anim/data/AnimResource.h"
#include "anim/data/IKStrategy.h"
#include "anim/data/SharedChannelCubicKeys.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/runtime/IKChainController.h"
#include "anim/runtime/LookAtController.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "persist/JQPersistResource.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

// Four benchmarks share one character scene, built the first time Scene() is called. Its
// constructor starts the COM modules, builds the bone tree, lets clip and look-at entries set up
// the IK chains, and finally copies local transforms, offsets and lengths into flat arrays. The
// controller benchmarks drive the chains found in the queue, while the direct ones rebuild the
// same frames with FlatFrame and call the solvers themselves. The flat copies are taken once and
// not refreshed, so they keep the transforms the bones had during construction.
constexpr int kArms = 10;
constexpr int kSolvesPerArm = 100;
constexpr int kLookPasses = 200;
// A name whose hash is the look bone's (0xD08F50DB).
constexpr const char* kLookBoneName = "look308_8n+z";

// The translation is local to the parent. Limb bones are offset along y alone, which is why the
// scene can later read a segment's length from the y component.
cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent, const cVector3& t,
                               const cQuaternion& q = cQuaternion::Identity()) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  node->SetName(name);
  node->SetTranslationRotation(t, q);
  parent->AddChild(node.get());
  return node;
}

// Each of the three curves gets a single key at time 0 with zero slopes, so the channel gives the
// same point at whatever time it is read.
cJQRefPtr<cSharedChannelCubicKeys> Constant(const char* name, const cVector3& v) {
  cJQRefPtr<cSharedChannelCubicKeys> c(new cSharedChannelCubicKeys());
  c->SetName(name);
  c->SetChannelType(ChannelTypeXYZ(), kTransformTranslation);
  const float a[3] = {v.x, v.y, v.z};
  for (uint32 k = 0; k < 3; ++k) c->AppendKey(0, a[k], 0, 0, k, false);
  c->UpdateConstantFlag(false);
  return c;
}

struct sArm {
  // Both points are in the character's frame, the same frame FlatFrame produces, so IntoFrame can
  // take them straight to the shoulder.
  cVector3 goal, pole;
  cIKChainController* controller = nullptr;  // the IK controller holds it
  // Flat: the local transforms from the shoulder's parent up to the root,
  // the shoulder's offset and the two lengths.
  std::vector<cRigidTransform> parents;
  // Taken from the arm bone's local translation. The arm's own rotation is left out of the flat
  // data because that is what the solve works out.
  cVector3 offset;
  float upper = 0, lower = 0;
};

struct sScene {
  cJQCOM com;
  cJQFrameWork framework;
  cJQRefPtr<cTransformNode> character, spine0, spine1, spine2, neck, head, look, target;
  // Three per arm in the order arm, forearm, hand, so arm i has its bones at 3i, 3i + 1 and 3i +
  // 2.
  std::vector<cJQRefPtr<cTransformNode>> bones;
  cJQRefPtr<cChoreoQueue> queue;
  std::vector<cJQRefPtr<cIChoreoEntry>> entries;
  std::vector<cJQRefPtr<cAnimResource>> clips;
  std::vector<sArm> arms;
  // These three are plain pointers that hold no reference of their own; the objects belong to the
  // controllers in the queue.
  cLookAtController* lookAt = nullptr;
  cIKChainController* headChain = nullptr;
  cIKChainController* neckChain = nullptr;
  // Flat look-at data: the head's parents' local transforms, its offset and
  // the look bone's offset.
  std::vector<cRigidTransform> headParents;
  cVector3 headOffset;
  float lookOffset = 0;

  // The steps build on each other: modules first, then all bones, then the bone map, then the
  // clips that name those bones as strings, and last the look-at entry. A chain or controller that
  // can't be found aborts the run, so a half-built scene is not timed.
  sScene() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    character = new cTransformNode();
    character->SetName("character");
    spine0 = Bone("spine0", character.get(), {0, 1.0f, 0});
    // The only tilt in the spine, 0.1 radians about x. It lies above every arm and the head, so
    // their frames need real rotation work and not just summed offsets.
    spine1 = Bone("spine1", spine0.get(), {0, 0.2f, 0}, cQuaternion::FromAxisAngle({1, 0, 0}, 0.1f));
    spine2 = Bone("spine2", spine1.get(), {0, 0.2f, 0});
    neck = Bone("neck", spine2.get(), {0, 0.2f, 0});
    head = Bone("head", neck.get(), {0, 0.1f, 0});
    look = Bone(kLookBoneName, head.get(), {0, 0.1f, 0});
    // In front of the head, to one side and a little above it: the head sits at about 1.0 + 0.2 +
    // 0.5 * cos(0.1) = 1.70 high, the target at 1.9.
    target = Bone("target", character.get(), {0.6f, 1.9f, 1.5f});
    queue = new cChoreoQueue();
    character->AddExtension(static_cast<cINodeExtension*>(queue.get()));
    for (uint32 clsid : {kClsidChoreoChannelController, kClsidChoreoIKController}) {
      auto* c = static_cast<cIChoreoController*>(AnimCreateObject(clsid, kIIDChoreoController));
      if (!c) std::abort();
      queue->AddController(c);
      // Drops the reference that came with creation, now that the controller has been handed to
      // the queue.
      c->Release();
    }
    for (int i = 0; i < kArms; ++i) {
      const std::string n = std::to_string(i);
      const cQuaternion turn = cQuaternion::FromAxisAngle({0, 0, 1}, 0.3f * float(i));
      auto arm = Bone(("arm" + n).c_str(), spine2.get(), {0.1f * float(i), 0.1f, 0}, turn);
      // Segments of 0.3 and 0.25 let the hand reach at most 0.55 from the shoulder; the goals
      // chosen below depend on this.
      auto forearm = Bone(("forearm" + n).c_str(), arm.get(), {0, 0.3f, 0});
      auto hand = Bone(("hand" + n).c_str(), forearm.get(), {0, 0.25f, 0});
      bones.insert(bones.end(), {arm, forearm, hand});
    }
    queue->RebuildBoneMap(false);

    // One clip per arm: a chain placed by constant goal and pole channels.
    for (int i = 0; i < kArms; ++i) {
      const std::string n = std::to_string(i);
      cRigidTransform shoulder;
      GetRelativeTransformOf(bones[size_t(3 * i)].get(), shoulder);
      sArm a;
      // Within reach for all ten arms: the distance from the shoulder runs from about 0.47 for arm
      // 0 to 0.50 for arm 9, under the full 0.55, so the elbow stays bent. Changing the segment
      // lengths or kArms means checking this again, because a failed solve aborts the benchmark.
      a.goal = shoulder.mvTranslation + cVector3(0.1f + 0.01f * float(i), 0.3f, 0.35f);
      // One unit behind the shoulder along z, well off the line from shoulder to goal, so the bend
      // has a definite plane.
      a.pole = shoulder.mvTranslation + cVector3(0, 0, -1);
      cJQRefPtr<cAnimResource> clip(new cAnimResource());
      clip->SetDuration(1000);
      cJQRefPtr<cAnimTarget> body(new cAnimTarget());
      body->SetName("body");
      body->SetKind(1);
      clip->AddTarget(body.get());
      cJQRefPtr<cIKChain> chain(new cIKChain());
      chain->SetChainName(("chain" + n).c_str());
      chain->SetStartBoneName(("arm" + n).c_str());
      chain->SetEndBoneName(("hand" + n).c_str());
      // The chain refers to its pole and goal by name, and the two constant channels added below
      // carry the same names. The arm's number in each name keeps the ten clips on this one queue
      // apart.
      chain->SetPoleName(("pole" + n).c_str());
      cJQRefPtr<cIKStrategy7DOF> strategy(new cIKStrategy7DOF());
      chain->SetStrategy(strategy.get());
      cJQRefPtr<cIKTarget> goal(new cIKTarget());
      goal->SetControllerName(("goal" + n).c_str());
      chain->AddTarget(goal.get());
      body->AddIKChain(chain.get());
      body->AddSharedChannel(Constant(("goal" + n).c_str(), a.goal).get());
      body->AddSharedChannel(Constant(("pole" + n).c_str(), a.pole).get());
      sClipEntrySettings s;
      s.loopCount = -1;
      cIChoreoEntry* raw = nullptr;
      if (!CreateClipEntry(&raw, queue.get(), nullptr, nullptr, static_cast<cIAnimResource*>(clip.get()), 0, s))
        std::abort();
      cJQRefPtr<cIChoreoEntry> entry;
      // Attach takes over the reference CreateClipEntry handed back, without adding another.
      entry.Attach(raw);
      // Run once at tick 0 before the lookup, since FindChain only searches chain controllers that
      // are already children of the IK controller.
      entry->Update(0);
      entries.push_back(entry);
      clips.push_back(clip);
      a.controller = FindChain(HashNameNoCase(("chain" + n).c_str()));
      if (!a.controller || a.controller->GetJointCount() != 3) std::abort();
      // Collects spine2, spine1 and spine0, nearest first, which is the order FlatFrame needs. The
      // character itself is left out, so the resulting frames are relative to it.
      for (cCompositionTreeNode* n = bones[size_t(3 * i)]->GetParent(); n && n != character.get(); n = n->GetParent()) {
        cRigidTransform local;
        n->GetLocalTransform(local);
        a.parents.push_back(local);
      }
      a.offset = bones[size_t(3 * i)]->GetLocal().mvTranslation;
      // The forearm's offset from the arm is the upper length and the hand's offset from the
      // forearm the lower one: 0.3 and 0.25.
      a.upper = bones[size_t(3 * i + 1)]->GetLocal().mvTranslation.y;
      a.lower = bones[size_t(3 * i + 2)]->GetLocal().mvTranslation.y;
      arms.push_back(a);
    }

    // One look entry that holds on its target for good.
    cJQRefPtr<cIChoreoEntry> entry;
    entry.Attach(static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoLookAtEntry, kIIDChoreoEntry)));
    cJQRefPtr<cIChoreoClipEntry> clipFace;
    // The queried interfaces come with a reference, which Attach takes over.
    clipFace.Attach(JQQuery<cIChoreoClipEntry>(entry.get(), kIIDChoreoClipEntry));
    clipFace->AddTarget(target.get(), nullptr);
    cJQRefPtr<cIChoreoLookAtEntry> lookFace;
    lookFace.Attach(JQQuery<cIChoreoLookAtEntry>(entry.get(), kIIDChoreoLookAtEntry));
    lookFace->SetTurnSpeed(3.0f);
    lookFace->SetReturnSpeed(3.0f);
    lookFace->SetInsist(true);
    lookFace->SetHoldTime(kTimeMin);
    entry->SetStartTime(0);
    queue->AddEntry(entry.get());
    entries.push_back(entry);
    // Looked up only after the entry has joined the queue. The joint counts are checked as well,
    // so the passes timed below have the chain sizes they were written for.
    lookAt = dynamic_cast<cLookAtController*>(GetLookAtControllerOf(queue.get()));
    headChain = FindChain(kChainHashLookAtHead);
    neckChain = FindChain(kChainHashLookAtNeck);
    if (!lookAt || !headChain || !neckChain || headChain->GetJointCount() != 2 || neckChain->GetJointCount() != 4)
      std::abort();
    // Four transforms here, neck, spine2, spine1 and spine0, again nearest first and without the
    // character.
    for (cCompositionTreeNode* n = head->GetParent(); n && n != character.get(); n = n->GetParent()) {
      cRigidTransform local;
      n->GetLocalTransform(local);
      headParents.push_back(local);
    }
    headOffset = head->GetLocal().mvTranslation;
    lookOffset = look->GetLocal().mvTranslation.y;
  }
  void GetRelativeTransformOf(cTransformNode* node, cRigidTransform& out) {
    out = IKRelativeToRoot(node, character.get());
  }
  // Searches the children of the controller with priority 3, skipping those that are not chain
  // controllers or have no chain, and compares name hashes. If several controllers had that
  // priority the last would be used. Returns null when nothing matches, which callers must check.
  cIKChainController* FindChain(uint32 hash) {
    cIChoreoController* ik = nullptr;
    for (sint32 i = 0; i < queue->ControllerCount(); ++i)
      if (queue->GetController(i)->GetPriority() == 3) ik = queue->GetController(i);
    for (sint32 i = 0; ik && i < ik->ChildCount(); ++i) {
      cIKChainController* c = AsIKChainController(ik->GetChild(i));
      if (c && c->GetChain() && c->GetChain()->GetHash(kIKChainNameHash) == hash) return c;
    }
    return nullptr;
  }
};

// Built on the first call and never deleted, so no scene or COM teardown runs at exit.
sScene& Scene() {
  static sScene* scene = new sScene();
  return *scene;
}

// The root frame of a bone from its parents' local transforms (nearest
// first) and its offset.
cRigidTransform FlatFrame(const std::vector<cRigidTransform>& parents, const cVector3& offset) {
  cRigidTransform frame;
  for (const cRigidTransform& local : parents) {
    // Moves the frame gathered so far into the next parent out: rotate, add that parent's offset,
    // then multiply its rotation on the left. For an arm, the height is 0.2 after spine2, 0.2 *
    // cos(0.1) + 0.2 = 0.399 after spine1 and 1.399 after spine0. Reversing the list would give a
    // different frame.
    local.mqRotation.RotateVector(frame.mvTranslation);
    frame.mvTranslation += local.mvTranslation;
    frame.mqRotation = cQuaternion::Product(local.mqRotation, frame.mqRotation);
  }
  // One normalisation at the end removes the rounding error built up by the products, before the
  // rotation is used on points.
  frame.mqRotation.Normalize();
  // TransformPoint works in place and reads the frame's translation, so the offset goes through a
  // copy and replaces the translation only afterwards. The rotation stays the parent's.
  cVector3 p = offset;
  frame.TransformPoint(p);
  frame.mvTranslation = p;
  return frame;
}

cVector3 IntoFrame(const cRigidTransform& frame, const cVector3& p) {
  cVector3 v = p;
  frame.InverseTransformPoint(v);
  return v;
}

void BM_LimbSolvesThroughControllers(benchmark::State& state) {
  sScene& s = Scene();
  sint32 tick = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSolvesPerArm; ++k) {
      // Each round over the arms has a tick of its own, so within a run an arm is not solved twice
      // for the same one.
      ++tick;
      for (sArm& a : s.arms)
        if (!a.controller->SolvePositions(tick)) std::abort();
    }
  }
  // Reads a solved angle so the results count as used.
  benchmark::DoNotOptimize(IKJointAt(s.arms[0].controller, 0)->GetJointAngles()[0]);
  state.counters["solves/frame"] = kArms * kSolvesPerArm;
}
BENCHMARK(BM_LimbSolvesThroughControllers)->Unit(benchmark::kMicrosecond);

void BM_LimbSolvesDirect(benchmark::State& state) {
  sScene& s = Scene();
  cVector3 angles;
  float twist = 0, hinge = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSolvesPerArm; ++k)
      for (sArm& a : s.arms) {
        // Makes the compiler treat the parents as possibly changed, so the frame is rebuilt for
        // each solve instead of once outside the loop.
        benchmark::DoNotOptimize(a.parents.data());
        const cRigidTransform frame = FlatFrame(a.parents, a.offset);
        if (!IK7DOFSolveLocal(IntoFrame(frame, a.goal), IntoFrame(frame, a.pole), a.upper, a.lower, false, angles,
                              twist, hinge))
          std::abort();
        benchmark::DoNotOptimize(angles);
        benchmark::DoNotOptimize(hinge);
      }
  }
}
BENCHMARK(BM_LimbSolvesDirect)->Unit(benchmark::kMicrosecond);

void BM_LookAtPassesThroughControllers(benchmark::State& state) {
  sScene& s = Scene();
  sint32 tick = 0;
  for (auto _ : state) {
    for (int k = 0; k < kLookPasses; ++k) {
      tick += 33;
      // The order matters: the look-at pass sets what the head chain aims at, and the neck turns
      // after the head.
      s.lookAt->UpdateNode(tick);
      s.headChain->SolvePositions(tick);
      s.neckChain->SolveEndOrientation(tick);
    }
  }
  benchmark::DoNotOptimize(IKJointAt(s.headChain, 0)->GetJointAngles()[0]);
}
BENCHMARK(BM_LookAtPassesThroughControllers)->Unit(benchmark::kMicrosecond);

// The same pass on flat data: the target into the head's frame, the goal
// angles and their clamp, a step of the turn, the goal and pole points, and
// the head's aim and the neck's yaw split.
void BM_LookAtDirect(benchmark::State& state) {
  sScene& s = Scene();
  const cVector3 target = IKRelativeToRoot(s.target.get(), s.character.get()).mvTranslation;
  const float lookOffset = s.look->GetLocal().mvTranslation.y;
  // Carried from pass to pass, so each pass continues the turn where the last one stopped.
  cQuaternion current;
  cVector3 angles;
  for (auto _ : state) {
    for (int k = 0; k < kLookPasses; ++k) {
      benchmark::DoNotOptimize(s.headParents.data());
      const cRigidTransform frame = FlatFrame(s.headParents, s.headOffset);
      const cVector3 goal = IntoFrame(frame, target);
      const float d = goal.Length();
      // Pitch, yaw and no roll. Pitch is negated because a positive turn about x lowers the z
      // axis: a goal at (0, 1, 1) gives a pitch of -pi/4, and one at (1, 0, 1) a yaw of pi/4.
      const cVector3 wanted(std::atan2(-goal.y, std::sqrt(goal.x * goal.x + goal.z * goal.z)),
                            std::atan2(goal.x, goal.z), 0.0f);
      cVector3 clamped;
      ClampLookAngles(wanted, clamped);
      const cQuaternion g = cQuaternion::FromEulerAngles(clamped);
      cVector3 fa(0, 0, 1), fb(0, 0, 1);
      current.RotateVector(fa);
      g.RotateVector(fb);
      // The angle between the two forward directions. Rounding can push the dot product just past
      // 1, where acos would return NaN, hence the clamp.
      const float left = std::acos(std::clamp(cVector3::Dot(fa, fb), -1.0f, 1.0f));
      // Goes half of the remaining way, or straight to the goal once within 0.05 radians: a gap of
      // 0.4 shrinks to roughly 0.2, then 0.1, and so on.
      current = left > 0.05f ? cQuaternion::Slerp(0.5f, current, g) : g;
      current.Normalize();
      // A point along the present gaze at the target's distance, and one a unit above the head.
      // Both go out to the character's frame and come back through IntoFrame for the solve, so
      // that conversion is part of the timed work.
      cVector3 ahead(0, 0, d);
      current.RotateVector(ahead);
      frame.TransformPoint(ahead);
      cVector3 above(0, 1, 0);
      frame.TransformPoint(above);
      IKLookAtSolveLocal(IntoFrame(frame, ahead), IntoFrame(frame, above), lookOffset, angles);
      benchmark::DoNotOptimize(angles);
      // The quaternion is a fixed turn of 0.1 radians about y, as it holds the sine and cosine of
      // half the angle.
      const float yaw = IKLookAtYaw(cQuaternion(0, std::sin(0.05f), 0, std::cos(0.05f)));
      for (float share : kIKLookAtYawShares) benchmark::DoNotOptimize(yaw * share);
    }
  }
}
BENCHMARK(BM_LookAtDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
