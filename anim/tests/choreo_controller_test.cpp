// The choreography controllers and the controller-node base: children kept
// by class constant, the working list of Update (a child added meanwhile is
// updated in the same pass), time shifts, the nodes each controller makes
// for the entries it cares about (the locomotion node class stands in as a
// fake registered under its class id), the IK controller's shared nodes,
// cleanup and solve resets, the node base's joints, event keys and dependent
// controllers, and the bone-controller base.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "anim/data/BoneController.h"
#include "anim/runtime/AnimControllerNode.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/AttributeChannelBinder.h"
#include "anim/runtime/ChoreoController.h"
#include "anim/runtime/ClipEventController.h"
#include "anim/runtime/IKChainController.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/choreo_fakes.h"

namespace animtest {
namespace {

Log* gLog = nullptr;

void Note(const std::string& text) {
  if (gLog) gLog->push_back(text);
}

// A controller node that logs what is done to it.
class FakeNode : public cAnimControllerNode {
 public:
  FakeNode(std::string n, sint32 constant, uint32 iid = 0) : name(std::move(n)), mnConstant(constant), mnIID(iid) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && mnIID && iid == mnIID) {
      *out = static_cast<cIAnimControllerNode*>(this);
      AddRef();
      return true;
    }
    return cAnimControllerNode::QueryInterface(iid, out);
  }
  void UpdateNode(sint32 tick) override {
    Note(name + ":update " + std::to_string(tick));
    if (onUpdate) onUpdate(tick);
  }
  void ShiftTime(sint32 delta) override { Note(name + ":shift " + std::to_string(delta)); }
  bool Bind() override {
    Note(name + ":bind");
    return bindResult;
  }
  void Unbind(bool detach) override {
    Note(name + (detach ? ":unbind detach" : ":unbind"));
    cAnimControllerNode::Unbind(detach);
  }
  sint32 GetClassConstant() override { return mnConstant; }

  std::string name;
  bool bindResult = true;
  std::function<void(sint32)> onUpdate;

 protected:
  sint32 mnConstant;
  uint32 mnIID;
};

// The IK chain controller's stand-in: its chain, outlets and solve marks.
class FakeChainController final : public FakeNode, public cIIKChainController {
 public:
  FakeChainController() : FakeNode("chain", 2) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && iid == kIIDIKChainController) {
      *out = static_cast<cIIKChainController*>(this);
      AddRef();
      return true;
    }
    return FakeNode::QueryInterface(iid, out);
  }
  uint32 AddRef() override { return FakeNode::AddRef(); }
  uint32 Release() override { return FakeNode::Release(); }
  bool SolveEndJoint(sint32, cRotationChannelDriver*) override { return false; }
  bool SolvePositionJoint(sint32, cRotationChannelDriver*) override { return false; }
  bool SolvePositions(sint32) override { return false; }
  bool SolveEndOrientation(sint32) override { return false; }
  void SetChain(cIIKChain* c) override { Note(name + (c ? ":chain" : ":no chain")); }
  void SetPositionOutlet(cIChannelUberOutlet* o) override { position = o; }
  void SetRotationOutlet(cIChannelUberOutlet* o) override { rotation = o; }
  void SetPoleOutlet(cIChannelUberOutlet* o) override { pole = o; }
  void SetPositionJointCount(sint32) override {}
  void ResetSolveTimes() override { ++resets; }
  cIIKChain* GetChain() override { return nullptr; }
  cTransformNode* GetStartBone() override { return nullptr; }
  cTransformNode* GetEndBone() override { return nullptr; }
  cIChannelUberOutlet* GetPositionOutlet() override { return position.get(); }
  cIChannelUberOutlet* GetRotationOutlet() override { return rotation.get(); }
  cIChannelUberOutlet* GetPoleOutlet() override { return pole.get(); }
  sint32 GetPositionJointCount() override { return 0; }
  sint32 GetLastPositionSolveTime() override { return kTimeMin; }
  sint32 GetLastOrientationSolveTime() override { return kTimeMin; }
  sint32 GetJointCount() override { return FakeNode::GetJointCount(); }
  cIChannelDriver* GetJoint(sint32 i) override { return FakeNode::GetJoint(i); }
  cIChoreoEntry* GetPlayedEntry() override { return FakeNode::GetPlayedEntry(); }
  cTransformNode* GetSkeletonRootNode() override { return nullptr; }
  cJQRefPtr<cIChannelUberOutlet> position, rotation, pole;
  int resets = 0;
};

// Every node class is the module's own now; the tests that once added
// stand-ins still add this (empty) director in their place.
class cLaterNodesDirector final : public cJQCOMDirector {
 public:
  uint32 GetDirectorId() override { return 0x7E573000; }
};

class FakePath final : public Counted<cIPath, 0x7E573001> {
 public:
  float Length() override { return 10; }
  float HeadingAtDistance(float) override { return 0; }
  cVector3 PositionAtDistance(float) override { return {}; }
};

template <class T>
cJQRefPtr<T> Made(uint32 clsid, uint32 iid) {
  cJQRefPtr<T> p;
  p.Attach(static_cast<T*>(AnimCreateObject(clsid, iid)));
  return p;
}

class ChoreoControllerTest : public AnimFrameworkTest {
 protected:
  void SetUp() override {
    AnimFrameworkTest::SetUp();
    gLog = &log;
    queue = NewQueue();
  }
  void TearDown() override {
    queue->Clear(true);
    queue.Clear();
    gLog = nullptr;
    AnimFrameworkTest::TearDown();
  }
  cJQRefPtr<cIChoreoController> AddController(uint32 clsid) {
    auto c = Made<cIChoreoController>(clsid, kIIDChoreoController);
    EXPECT_TRUE(c);
    if (c) queue->AddController(c.get());
    return c;
  }
  void WithLaterNodes() { JQGetModuleCOMDirector()->AddSubDirector(&later); }
  cJQRefPtr<cIChoreoEntry> ClipEntry(cAnimResource* clip) {
    auto e = Made<cIChoreoEntry>(kClsidChoreoClipEntry, kIIDChoreoEntry);
    if (clip) e->SetClip(static_cast<cIAnimResource*>(clip));
    return e;
  }
  static cAnimTarget* Target(cAnimResource* clip, uint32 kind) {
    auto t = New<cAnimTarget>();
    t->SetKind(kind);
    clip->AddTarget(t.get());
    return t.get();
  }
  bool Logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }

  Log log;
  cJQRefPtr<cChoreoQueue> queue;
  cLaterNodesDirector later;
};

TEST_F(ChoreoControllerTest, ClassesPrioritiesAndInterfaces) {
  struct sCase {
    uint32 clsid, own;
    sint32 priority;
  };
  const sCase cases[] = {{kClsidChoreoLocomotionController, kIIDChoreoLocomotionController, 1},
                         {kClsidChoreoChannelController, kIIDChoreoChannelController, 2},
                         {kClsidChoreoIKController, kIIDChoreoIKController, 3},
                         {kClsidChoreoClipController, kIIDChoreoClipController, 4}};
  for (const sCase& c : cases) {
    auto controller = Made<cIChoreoController>(c.clsid, kIIDChoreoController);
    ASSERT_TRUE(controller) << std::hex << c.clsid;
    EXPECT_EQ(controller->GetPriority(), c.priority);
    EXPECT_EQ(controller->GetLastUpdateTime(), kTimeMin);
    for (uint32 iid : {1u, kIIDChoreoController, c.own}) {
      void* face = nullptr;
      ASSERT_TRUE(controller->QueryInterface(iid, &face)) << std::hex << iid;
      static_cast<cIJQUnknown*>(face)->Release();
    }
  }
  // The queue orders them by priority whatever the order they come in.
  for (uint32 clsid : {kClsidChoreoClipController, kClsidChoreoLocomotionController, kClsidChoreoIKController,
                       kClsidChoreoChannelController})
    AddController(clsid);
  for (sint32 i = 0; i < 4; ++i) {
    EXPECT_EQ(queue->GetController(i)->GetPriority(), i + 1);
    EXPECT_EQ(queue->GetController(i)->GetQueue(), queue.get());
  }
}

// Children by class constant (equal constants in order of arrival), one
// update per pass for every child, newcomers of the same pass included, and
// the time shifts.
TEST_F(ChoreoControllerTest, ChildrenOrderUpdatesAndShifts) {
  auto controller = AddController(kClsidChoreoClipController);
  controller->ShiftTime(100);
  EXPECT_EQ(controller->GetLastUpdateTime(), kTimeMin);

  cJQRefPtr<FakeNode> b(new FakeNode("b", 2)), a(new FakeNode("a", 1)), b2(new FakeNode("b2", 2)),
      late(new FakeNode("late", 0));
  b->bindResult = false;
  EXPECT_FALSE(controller->AddChild(b.get(), nullptr));
  EXPECT_TRUE(controller->AddChild(a.get(), nullptr));
  EXPECT_TRUE(controller->AddChild(b2.get(), nullptr));
  EXPECT_EQ(controller->GetChild(0), a.get());
  EXPECT_EQ(controller->GetChild(1), b.get());
  EXPECT_EQ(controller->GetChild(2), b2.get());
  EXPECT_EQ(a->GetOwnerObject(), controller.get());

  // "a" adds "late" during the pass and has the controller run again (as
  // the queue does when entries come during its controller pass): the inner
  // run appends the newcomer to the working list and updates the list, so
  // "late" is updated in the same pass.
  a->onUpdate = [&](sint32 t) {
    if (controller->IndexOfChild(late.get()) != -1) return;
    controller->AddChild(late.get(), nullptr);
    controller->Update(t);
  };
  log.clear();
  controller->Update(40);
  EXPECT_EQ(log, (Log{"a:update 40", "late:bind", "a:update 40", "b:update 40", "b2:update 40", "late:update 40"}));
  EXPECT_EQ(controller->GetChild(0), late.get());
  EXPECT_EQ(controller->GetLastUpdateTime(), 40);

  log.clear();
  controller->ShiftTime(-15);
  EXPECT_EQ(controller->GetLastUpdateTime(), 25);
  EXPECT_EQ(log, (Log{"late:shift -15", "a:shift -15", "b:shift -15", "b2:shift -15"}));

  void* face = nullptr;
  EXPECT_FALSE(controller->FindChild(kIIDBoneChannelBinder, &face, 0));
  EXPECT_TRUE(controller->FindChild(kIIDAnimControllerNode, &face, 2));
  EXPECT_EQ(face, static_cast<cIAnimControllerNode*>(b.get()));
  static_cast<cIAnimControllerNode*>(face)->Release();

  log.clear();
  controller->RemoveChildAt(1);
  EXPECT_EQ(log, Log{"a:unbind"});
  EXPECT_EQ(a->GetOwnerObject(), nullptr);
  controller->RemoveAllChildren();
  EXPECT_EQ(controller->ChildCount(), 0);
}

// A clip with two bone targets and one node-group target gets a bone binder
// and a node-group binder and no attribute binder; a morph target brings the
// attribute binder; other kinds of entries get nothing.
TEST_F(ChoreoControllerTest, TheChannelControllerChoosesBindersByTargetKinds) {
  WithLaterNodes();
  auto channels = AddController(kClsidChoreoChannelController);
  auto clip = New<cAnimResource>();
  Target(clip.get(), 1);
  Target(clip.get(), 3);
  Target(clip.get(), kTargetKindNodeGroup);
  auto entry = ClipEntry(clip.get());
  queue->AddEntry(entry.get());
  ASSERT_EQ(channels->ChildCount(), 2);
  void* face = nullptr;
  EXPECT_TRUE(channels->FindChild(kIIDBoneChannelBinder, &face, 0));
  static_cast<cIJQUnknown*>(face)->Release();
  EXPECT_TRUE(channels->FindChild(kIIDNodeGroupChannelBinder, &face, 0));
  static_cast<cIJQUnknown*>(face)->Release();
  EXPECT_FALSE(channels->FindChild(kIIDAttributeChannelBinder, &face, 0));

  auto morphs = New<cAnimResource>();
  Target(morphs.get(), 7);
  auto second = ClipEntry(morphs.get());
  queue->AddEntry(second.get());
  EXPECT_EQ(channels->ChildCount(), 3);
  ASSERT_TRUE(channels->FindChild(kIIDAttributeChannelBinder, &face, 0));
  static_cast<cIJQUnknown*>(face)->Release();
  EXPECT_EQ(channels->FindChildByKey(second.get())->GetPlayedEntry(), second.get());

  // No clip, or a look-at entry: nothing.
  auto empty = ClipEntry(nullptr);
  EXPECT_FALSE(channels->OnEntry(empty.get(), true));
  auto look = Made<cIChoreoEntry>(kClsidChoreoLookAtEntry, kIIDChoreoEntry);
  look->SetClip(static_cast<cIAnimResource*>(clip.get()));
  EXPECT_FALSE(channels->OnEntry(look.get(), true));

  // An entry that goes takes its nodes along.
  EXPECT_TRUE(channels->OnEntry(entry.get(), false));
  EXPECT_EQ(channels->ChildCount(), 1);
}

// Real controllers over seeded queue passes: entries come (clip entries with
// and without targets, look-at entries without a target), some finish and
// leave in the finish pass, some are cleared; after every pass each
// controller keeps exactly the nodes the entries still on the queue call
// for, and no node plays an entry that has left.
TEST_F(ChoreoControllerTest, NodesFollowTheEntriesOverSeededPasses) {
  WithLaterNodes();
  auto clips = AddController(kClsidChoreoClipController);
  auto channels = AddController(kClsidChoreoChannelController);
  auto ik = AddController(kClsidChoreoIKController);
  auto withTargets = New<cAnimResource>();
  Target(withTargets.get(), 1);
  Target(withTargets.get(), kTargetKindNodeGroup);
  auto bare = New<cAnimResource>();
  for (uint32 seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::vector<cJQRefPtr<cIChoreoEntry>> made;
    sint32 tick = 0;
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      for (int i = pick(3); i > 0; --i) {
        cJQRefPtr<cIChoreoEntry> e;
        const int kind = pick(4);
        if (kind == 3) {
          e = Made<cIChoreoEntry>(kClsidChoreoLookAtEntry, kIIDChoreoEntry);
        } else {
          e = ClipEntry(kind == 0 ? withTargets.get() : kind == 1 ? bare.get() : nullptr);
        }
        e->SetStartTime(tick);
        e->SetEndMode(pick(3) == 0 ? 2 : 0);  // finished at once, or never by itself
        queue->AddEntry(e.get());
        made.push_back(e);
      }
      if (pick(10) == 0) queue->Clear(false);
      if (pick(6) == 0 && queue->EntryCount() > 0)
        queue->GetEntry(pick(queue->EntryCount()))->RaiseState(tick, kEntryFinished, false);
      tick += pick(3) == 0 ? 0 : 1 + pick(200);
      queue->Update(tick, false, false, true, 0);

      sint32 wantClips = 0, wantChannels = 0, looks = 0;
      for (sint32 i = 0; i < queue->EntryCount(); ++i) {
        cIChoreoEntry* e = queue->GetEntry(i);
        const bool look = e->GetKind() == 4;
        looks += look;
        if (!look && e->GetClip()) ++wantClips;
        if (!look && e->GetClip() == static_cast<cIAnimResource*>(withTargets.get())) wantChannels += 2;
      }
      EXPECT_EQ(clips->ChildCount(), wantClips);
      EXPECT_EQ(channels->ChildCount(), wantChannels);
      // At most the one look-at node and its two shared chains; it may linger
      // a pass after its entries' missing targets made it drop them.
      EXPECT_LE(ik->ChildCount(), 3);
      if (looks == 0) {
        EXPECT_EQ(ik->ChildCount(), 0);
      }
      for (cIChoreoController* c : {clips.get(), channels.get(), ik.get()})
        for (sint32 i = 0; i < c->ChildCount(); ++i) {
          cIChoreoEntry* played = c->GetChild(i)->GetPlayedEntry();
          if (c != ik.get()) {
            ASSERT_NE(played, nullptr);
          }
          if (played) {
            EXPECT_GE(queue->IndexOfEntry(played), 0);
          }
        }
      for (auto& e : made)
        EXPECT_EQ(e->GetQueue() != nullptr, queue->IndexOfEntry(e.get()) >= 0);
    }
    queue->Clear(false);
    EXPECT_EQ(clips->ChildCount() + channels->ChildCount() + ik->ChildCount(), 0);
  }
}

// The clip controller makes a clip event node for clip entries with a clip
// and path entries with a path; the locomotion controller one locomotion node
// (made by its class id) for path entries with a path.
TEST_F(ChoreoControllerTest, ClipEventAndLocomotionNodes) {
  auto clips = AddController(kClsidChoreoClipController);
  auto walks = AddController(kClsidChoreoLocomotionController);
  auto clip = New<cAnimResource>();
  auto entry = ClipEntry(clip.get());
  auto path = Made<cIChoreoEntry>(kClsidChoreoPathEntry, kIIDChoreoEntry);
  auto noPath = Made<cIChoreoEntry>(kClsidChoreoPathEntry, kIIDChoreoEntry);
  cJQRefPtr<FakePath> route(new FakePath());
  cIChoreoPathEntry* face = nullptr;
  ASSERT_TRUE(path->QueryInterface(kIIDChoreoPathEntry, reinterpret_cast<void**>(&face)));
  face->SetPath(route.get());
  face->Release();
  queue->AddEntry(entry.get());
  queue->AddEntry(path.get());
  queue->AddEntry(noPath.get());
  ASSERT_EQ(clips->ChildCount(), 2);
  EXPECT_EQ(clips->GetChild(0)->GetPlayedEntry(), entry.get());
  EXPECT_EQ(clips->GetChild(1)->GetPlayedEntry(), path.get());
  void* face2 = nullptr;
  EXPECT_TRUE(clips->FindChild(kIIDClipEventController, &face2, 0));
  static_cast<cIJQUnknown*>(face2)->Release();
  ASSERT_EQ(walks->ChildCount(), 1);
  EXPECT_EQ(walks->GetChild(0)->GetPlayedEntry(), path.get());
  void* node = nullptr;
  EXPECT_TRUE(walks->GetChild(0)->QueryInterface(kIIDLocomotionNode, &node));
  if (node) static_cast<cIJQUnknown*>(node)->Release();
}

// Chain controllers for bone targets with chains (none for a clip without),
// solve resets for the children that play no entry, the cleanup of shared
// controllers whose use count fell to 0, and one look-at node shared by the
// look-at entries.
TEST_F(ChoreoControllerTest, TheIKControllerKeepsChainAndLookAtNodes) {
  WithLaterNodes();
  auto ik = AddController(kClsidChoreoIKController);
  cIChoreoIKController* solves = nullptr;
  ASSERT_TRUE(ik->QueryInterface(kIIDChoreoIKController, reinterpret_cast<void**>(&solves)));
  solves->Release();

  // A shared chain controller (no entry, use count 1) with two outlets on the queue.
  cJQRefPtr<FakeChainController> shared(new FakeChainController());
  shared->SetLayer(1);
  ik->AddChild(shared.get(), nullptr);
  auto position = MakeStub<StubOutlet>("position", 0, nullptr);
  auto pole = MakeStub<StubOutlet>("pole", 0, nullptr);
  queue->AddProcessor(position.get());
  queue->AddProcessor(pole.get());
  shared->position = position.get();
  shared->pole = pole.get();

  auto plain = New<cAnimResource>();
  Target(plain.get(), 1);
  auto noChains = ClipEntry(plain.get());
  queue->AddEntry(noChains.get());
  EXPECT_EQ(ik->ChildCount(), 1);
  EXPECT_EQ(shared->resets, 0);

  auto withChains = New<cAnimResource>();
  Target(withChains.get(), 1)->AddIKChain(Chain("l_leg").get());
  Target(withChains.get(), 7)->AddIKChain(Chain("morph").get());
  auto entry = ClipEntry(withChains.get());
  log.clear();
  queue->AddEntry(entry.get());
  // The clip's binder (for the bone target) and the chain controllers it
  // made for the two chains, whose bones are missing.
  EXPECT_EQ(ik->ChildCount(), 4);
  EXPECT_NE(ik->FindChildByKey(entry.get()), nullptr);
  EXPECT_EQ(shared->resets, 1);
  solves->ResetChainSolves();
  EXPECT_EQ(shared->resets, 2);

  // Use count 0: the next update takes the shared one apart.
  shared->SetLayer(0);
  ik->Update(10);
  EXPECT_EQ(ik->ChildCount(), 3);
  EXPECT_EQ(queue->ProcessorCount(), 0);
  EXPECT_EQ(shared->position.get(), nullptr);
  EXPECT_EQ(shared->pole.get(), nullptr);

  // Two look-at entries share one node; it goes with the second.
  auto look1 = Made<cIChoreoEntry>(kClsidChoreoLookAtEntry, kIIDChoreoEntry);
  auto look2 = Made<cIChoreoEntry>(kClsidChoreoLookAtEntry, kIIDChoreoEntry);
  queue->AddEntry(look1.get());
  queue->AddEntry(look2.get());
  cILookAtController* lookAt = GetLookAtControllerOf(queue.get());
  ASSERT_NE(lookAt, nullptr);
  // The look-at node and the head and neck chain controllers it made.
  EXPECT_EQ(lookAt->LookEntryCount(), 2);
  EXPECT_EQ(ik->ChildCount(), 6);
  EXPECT_TRUE(ik->OnEntry(look1.get(), false));
  EXPECT_EQ(lookAt->LookEntryCount(), 1);
  EXPECT_EQ(ik->ChildCount(), 6);
  EXPECT_TRUE(ik->OnEntry(look2.get(), false));
  EXPECT_EQ(ik->ChildCount(), 3);
}

// ---------------------------------------------------------------- node base

TEST_F(ChoreoControllerTest, NodeJointsEventKeysAndDependents) {
  cJQRefPtr<FakeNode> node(new FakeNode("node", 0));
  auto first = Made<cIChannelDriver>(kClsidRotationChannelDriver, kIIDChannelDriver);
  auto second = Made<cIChannelDriver>(kClsidTranslationChannelDriver, kIIDChannelDriver);
  node->AddJoint(first.get());
  node->InsertJoint(second.get());
  EXPECT_EQ(node->GetJoint(0), second.get());
  EXPECT_EQ(node->IndexOfJoint(first.get()), 1);
  EXPECT_EQ(AsChannelDriver(first.get())->GetOwnerController(), static_cast<cIAnimControllerNode*>(node.get()));
  node->RemoveJointAt(0);
  EXPECT_EQ(AsChannelDriver(second.get())->GetOwnerController(), nullptr);
  EXPECT_EQ(node->GetJointCount(), 1);

  // The layer: 1 while an entry is set.
  node->SetLayer(3);
  EXPECT_EQ(node->GetLayer(), 3);
  auto entry = ClipEntry(nullptr);
  node->SetPlayedEntry(entry.get());
  EXPECT_EQ(node->GetLayer(), 1);
  node->SetPlayedEntry(nullptr);

  node->AddEventKey(Key(30, 1).get());
  node->AddEventKey(Key(10, 2).get());
  EXPECT_EQ(node->GetEventKeyCount(), 2u);
  EXPECT_EQ(node->GetEventKey(1)->GetEventId(), 2);
  node->RemoveEventKeysFrom(1);
  EXPECT_EQ(node->GetEventKeyCount(), 1u);
  node->ClearEventKeys();
  EXPECT_EQ(node->GetEventKeyCount(), 0u);

  // Dependents: each loses one use; one that had fewer than 2 is unbound.
  cJQRefPtr<FakeNode> kept(new FakeNode("kept", 2)), dropped(new FakeNode("dropped", 2));
  kept->SetLayer(2);
  dropped->SetLayer(1);
  node->AddDependentController(kept.get());
  node->AddDependentController(dropped.get());
  log.clear();
  node->Unbind(true);
  EXPECT_EQ(log, (Log{"node:unbind detach", "dropped:unbind detach"}));
  EXPECT_EQ(kept->GetLayer(), 1);
  EXPECT_EQ(dropped->GetLayer(), 0);
  EXPECT_EQ(node->GetJointCount(), 0);
  EXPECT_EQ(node->DependentControllerCount(), 0);
}

// An IK joint leaving its outlet clears the outlet's base weights and takes
// it off the queue's active list.
TEST_F(ChoreoControllerTest, UnbindingAnIKJointDeactivatesItsOutlet) {
  cJQRefPtr<FakeNode> node(new FakeNode("node", 0));
  auto outlet = Made<cIChannelUberOutlet>(kClsidChannelUberOutletQ, kIIDChannelUberOutlet);
  queue->AddProcessor(outlet.get());
  queue->ActivateProcessor(outlet.get());
  const float weights[9] = {};
  outlet->SetBaseWeightsA(weights);
  auto joint = Made<cIChannelDriver>(kClsidRotationChannelDriver, kIIDChannelDriver);
  AsChannelDriver(joint.get())->SetKind(cChannelDriver::kKindIKJoint);
  node->AddJoint(joint.get());
  outlet->AddInput(joint.get(), 8, 2);
  node->Unbind(false);
  EXPECT_EQ(outlet->InputCount(), 0);
  EXPECT_EQ(outlet->GetBaseWeightsA(), nullptr);
  EXPECT_EQ(queue->ActiveProcessorCount(), 0);
  EXPECT_EQ(queue->ProcessorCount(), 1);  // not detached
}

// ---------------------------------------------------------------- bone controller

class TestBoneController final : public cBoneController {
 public:
  TestBoneController() = default;
};

TEST_F(ChoreoControllerTest, BoneControllerTimesBindingAndUnbinding) {
  cJQRefPtr<TestBoneController> c(new TestBoneController());
  EXPECT_EQ(c->GetTime(), kTimeMin);
  EXPECT_EQ(c->ShiftTime(-250), kTimeMin);
  c->Update(1000);
  EXPECT_EQ(c->ShiftTime(-250), 750);
  EXPECT_EQ(c->GetTime(), 750);
  void* face = reinterpret_cast<void*>(1);
  EXPECT_FALSE(c->QueryInterface(kIIDChoreoController, &face));
  EXPECT_EQ(face, reinterpret_cast<void*>(1));
  EXPECT_TRUE(c->QueryInterface(kIIDBoneController, &face));
  static_cast<cIBoneController*>(face)->Release();

  // Never bound: only the channel is cleared.
  auto* channel = reinterpret_cast<cISharedChannelFunction*>(0x10);
  c->Unbind();
  EXPECT_EQ(c->GetOwner(), nullptr);

  // Bound: a post-processor of the queue, the queue's shifts reach it.
  EXPECT_TRUE(c->Bind(queue.get(), channel));
  EXPECT_EQ(c->GetOwner(), queue.get());
  EXPECT_EQ(c->GetChannel(), channel);
  EXPECT_EQ(queue->IndexOfPostProcessor(c.get()), 0);
  queue->ShiftTime(50);
  EXPECT_EQ(c->GetTime(), 800);

  // The driver attaches itself; Unbind leaves driver and queue.
  auto driver = Made<cIChannelDriver>(kClsidRotationChannelDriver, kIIDChannelDriver);
  AsChannelDriver(driver.get())->SetBoneController(c.get());
  EXPECT_EQ(c->GetDriver(), driver.get());
  c->Unbind();
  EXPECT_EQ(c->GetDriver(), nullptr);
  EXPECT_EQ(AsChannelDriver(driver.get())->GetBoneController(), nullptr);
  EXPECT_EQ(c->GetChannel(), nullptr);
  EXPECT_EQ(queue->PostProcessorCount(), 0);

  // A queue that no longer lists it: the owner is cleared, nothing removed.
  EXPECT_TRUE(c->Bind(queue.get(), channel));
  queue->RemovePostProcessorAt(0);
  auto other = MakeStub<StubPostProcessor>("other", nullptr);
  queue->AddPostProcessor(other.get());
  c->Unbind();
  EXPECT_EQ(c->GetOwner(), nullptr);
  EXPECT_EQ(queue->PostProcessorCount(), 1);
}

}  // namespace
}  // namespace animtest
