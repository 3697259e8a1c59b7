// The choreography queue: the order of a pass (controllers by priority,
// entries, post-processors, IK solve reset, outlets by depth, finishing),
// entries added during the controller pass, the active outlets and the
// manager's list 1, secondary passes, time shifts, the bone map built twice
// and walked in bucket order, the head and spine rest data, the anchors of
// AddEntry and Reanchor on a small skeleton worked out by hand, the IK
// target morphs and the debug billboard.
#include <gtest/gtest.h>

#include <cmath>

#include "anim/data/AnimScene.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/choreo_fakes.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TextOutput.h"

namespace {

using namespace animtest;

constexpr float kHalf = 0.70710678f;

cJQRefPtr<cTransformNode> Node(const char* name, cCompositionTreeNode* parent, const cVector3& t = {},
                               const cQuaternion& q = cQuaternion::Identity()) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  if (name) node->SetName(name);
  node->SetTranslationRotation(t, q);
  if (parent) parent->AddChild(node.get());
  return node;
}

void ExpectNear(const cVector3& a, const cVector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4);
  EXPECT_NEAR(a.y, b.y, 1e-4);
  EXPECT_NEAR(a.z, b.z, 1e-4);
}

// Equal rotations (q and -q alike).
void ExpectSameRotation(const cQuaternion& a, const cQuaternion& b) {
  EXPECT_NEAR(std::fabs(cQuaternion::Dot(a, b)), 1.0f, 1e-4) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

class ChoreoQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();  // node names live in the materials' name table
    NameTableInstance().Init();
    queue = NewQueue();
    manager = NewManager();
    manager->AddQueue(queue.get());
  }
  void TearDown() override {
    manager->Detach();
    queue.Clear();
    manager.Clear();
  }
  cJQRefPtr<StubEntry> AddEntry(const std::string& name) {
    auto e = MakeStub<StubEntry>(name, &log);
    queue->AddEntry(e.get());
    return e;
  }
  Log log;
  cJQRefPtr<cChoreoQueue> queue;
  cJQRefPtr<cAnimManager> manager;
};

TEST_F(ChoreoQueueTest, APassRunsControllersEntriesPostProcessorsThenOutletsByDepth) {
  auto c1 = MakeStub<StubController>("c1", 2, &log), c2 = MakeStub<StubController>("c2", 2, &log);
  auto c0 = MakeStub<StubController>("c0", 1, &log), ik = MakeStub<StubController>("ik", 3, &log, true);
  for (auto* c : {c1.get(), c2.get(), c0.get(), ik.get()}) queue->AddController(c);
  EXPECT_EQ(queue->GetController(0), c0.get());
  EXPECT_EQ(c1->queue, queue.get());
  auto deep = MakeStub<StubOutlet>("deep", 3, &log), root = MakeStub<StubOutlet>("root", 0, &log),
       mid = MakeStub<StubOutlet>("mid", 1, &log), mid2 = MakeStub<StubOutlet>("mid2", 1, &log);
  for (auto* o : {deep.get(), root.get(), mid.get(), mid2.get()}) queue->AddProcessor(o);
  EXPECT_EQ(mid->ownerKey, reinterpret_cast<uintptr_t>(static_cast<cIChoreoQueue*>(queue.get())));
  auto post = MakeStub<StubPostProcessor>("post", &log);
  queue->AddPostProcessor(post.get());

  auto a = AddEntry("a");
  auto b = AddEntry("b");
  EXPECT_EQ(log, (Log{"c0:added a", "c1:added a", "c2:added a", "ik:added a", "c0:added b", "c1:added b",
                      "c2:added b", "ik:added b"}));
  EXPECT_EQ(a->queue, queue.get());
  log.clear();
  b->finished = true;
  queue->Update(40, false, true, true, 0);
  EXPECT_EQ(log, (Log{"c0:update 40", "c1:update 40", "c2:update 40", "ik:update 40", "a:update 40", "b:update 40",
                      "post:update 40", "ik:reset solves", "root:apply 40", "mid:apply 40", "mid2:apply 40",
                      "deep:apply 40", "b:freeze", "c0:removed b", "c1:removed b", "c2:removed b", "ik:removed b"}));
  EXPECT_EQ(queue->EntryCount(), 1);
  EXPECT_EQ(b->queue, nullptr);
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0), 0);

  // Without the processors and the finishing step.
  log.clear();
  a->finished = true;
  queue->Update(50, false, false, false, 0);
  EXPECT_EQ(log, (Log{"c0:update 50", "c1:update 50", "c2:update 50", "ik:update 50", "a:update 50", "post:update 50"}));

  // Time shifts reach entries, controllers and post-processors.
  queue->ShiftTime(-7);
  EXPECT_EQ(a->shifts, std::vector<sint32>{-7});
  EXPECT_EQ(c2->shifts, std::vector<sint32>{-7});
  EXPECT_EQ(post->shifts, std::vector<sint32>{-7});

  // The last entry finishing takes the queue off list 0.
  queue->FreezeFinishedEntries();
  queue->RemoveFrozenEntries();
  manager->ProcessPendingRemovals();
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0), -1);

  // Clear(false) keeps controllers; Clear(true) removes them; the
  // post-processors stay either way.
  queue->AddAttachment(post.get());
  queue->Clear(false);
  EXPECT_EQ(queue->ControllerCount(), 4);
  EXPECT_EQ(queue->AttachmentCount(), 1);
  EXPECT_EQ(queue->ProcessorCount(), 0);
  EXPECT_EQ(mid->ownerKey, 0u);
  queue->Clear(true);
  EXPECT_EQ(queue->ControllerCount(), 0);
  EXPECT_EQ(queue->AttachmentCount(), 0);
  EXPECT_EQ(c1->queue, nullptr);
  EXPECT_EQ(queue->PostProcessorCount(), 1);
}

TEST_F(ChoreoQueueTest, AnEntryAddedDuringTheControllerPassIsPassedAgainAndUpdated) {
  auto c = MakeStub<StubController>("c", 1, &log);
  queue->AddController(c.get());
  AddEntry("first");
  cJQRefPtr<StubEntry> added;
  c->onUpdate = [&](sint32) {
    if (!added) added = AddEntry("added");
  };
  log.clear();
  queue->Update(10, false, false, false, 0);
  EXPECT_EQ(log, (Log{"c:update 10", "c:added added", "c:update 10", "first:update 10", "added:update 10"}));
}

// Entries added or removed from inside the queue's own calls (a controller
// told of an entry, an entry's update): afterwards every entry the queue
// holds has it as its queue, every entry it let go has none and was told
// gone to each controller as often as it was told added, and the queue is
// on the manager's list 0 exactly while it holds entries.
TEST_F(ChoreoQueueTest, EntriesAddedOrRemovedFromInsideTheQueuesCallsStayConsistent) {
  enum Trigger { kClear, kFinish, kAdd };
  const struct {
    const char* name;
    Trigger trigger;
    bool addOnRemoval, removeAllOnAdd, clearInEntryUpdate, heldTwice;
  } kCases[] = {
      {"an entry added while the entries are cleared", kClear, true, false, false, false},
      {"an entry added while finished entries are removed", kFinish, true, false, false, false},
      {"all entries removed while one is being added", kAdd, false, true, false, false},
      {"all entries removed from an entry's update", kFinish, false, false, true, false},
      {"an entry held twice, cleared", kClear, false, false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto first = MakeStub<StubController>("c1", 1, &log), second = MakeStub<StubController>("c2", 2, &log);
    queue->AddController(first.get());
    queue->AddController(second.get());
    std::vector<cJQRefPtr<StubEntry>> made;
    auto add = [&](const std::string& name) {
      made.push_back(MakeStub<StubEntry>(name, &log));
      queue->AddEntry(made.back().get());
    };
    add("a");
    add("b");
    if (c.heldTwice) queue->AddEntry(made[0].get());
    bool once = false;
    first->onEntry = [&](StubEntry* e, bool added) {
      if (once) return;
      if (c.addOnRemoval && !added) once = true, add("late");
      if (c.removeAllOnAdd && added && e->name == "c") once = true, queue->RemoveAllEntries();
    };
    if (c.clearInEntryUpdate) made[0]->onUpdate = [&](sint32) { queue->RemoveAllEntries(); };
    for (auto& e : made) e->finished = true;
    if (c.trigger == kClear) queue->Clear(false);
    if (c.trigger == kFinish) queue->Update(10, false, false, true, 0);
    if (c.trigger == kAdd) add("c");
    manager->ProcessPendingRemovals();
    for (auto& e : made) {
      SCOPED_TRACE(e->name);
      const bool held = queue->IndexOfEntry(e.get()) >= 0;
      EXPECT_EQ(e->queue, held ? static_cast<cIChoreoQueue*>(queue.get()) : nullptr);
      for (const char* controller : {"c1", "c2"}) {
        // What the controller was told last about the entry, and how often.
        const std::string added = std::string(controller) + ":added " + e->name;
        const std::string removed = std::string(controller) + ":removed " + e->name;
        std::string last;
        for (const std::string& line : log)
          if (line == added || line == removed) last = line;
        const auto balance = std::count(log.begin(), log.end(), added) - std::count(log.begin(), log.end(), removed);
        if (held)
          EXPECT_EQ(balance, 1) << controller;
        else
          EXPECT_LE(balance, 0) << controller;
        EXPECT_EQ(last, held ? added : removed);
      }
    }
    EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 0) >= 0, queue->EntryCount() > 0);
    queue->Clear(true);
    manager->ProcessPendingRemovals();
  }
}

TEST_F(ChoreoQueueTest, ActiveOutletsAndTheSecondaryPass) {
  auto outlet = MakeStub<StubOutlet>("o", 0, &log), other = MakeStub<StubOutlet>("x", 0, &log);
  queue->AddProcessor(outlet.get());
  queue->AddProcessor(other.get());
  queue->ActivateProcessor(outlet.get());
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), 0);

  // No entries: a secondary pass does nothing even with active outlets.
  queue->Update(5, true, true, false, 0);
  EXPECT_TRUE(log.empty());

  AddEntry("e");
  auto c = MakeStub<StubController>("c", 1, &log);
  queue->AddController(c.get());
  log.clear();
  queue->Update(5, true, true, true, 0);
  // Controllers again, then the active outlets only; no entry update.
  EXPECT_EQ(log, (Log{"c:update 5", "o:apply 5"}));

  // An outlet that is not active changes nothing; removing the only active
  // one takes the queue off list 1.
  queue->DeactivateProcessor(other.get());
  manager->ProcessPendingRemovals();
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), 0);
  queue->RemoveProcessorAt(queue->IndexOfProcessor(outlet.get()));
  manager->ProcessPendingRemovals();
  EXPECT_EQ(manager->IndexOfListedQueue(queue.get(), 1), -1);
  EXPECT_EQ(queue->ActiveProcessorCount(), 0);

  // RemoveAllProcessors empties the active list: the next secondary pass
  // returns at once.
  queue->AddProcessor(outlet.get());
  queue->ActivateProcessor(outlet.get());
  queue->RemoveAllProcessors(false);
  log.clear();
  queue->Update(6, true, true, false, 0);
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------- skeleton

// world (10, 0, 0) > character (1, 2, 0), 90 degrees about z > root_trans
// (0, 1, 0) > root_rot; the reference node "target" at (0, 5, 0) under world,
// (10, 5, 0) in the world.
class SkeletonTest : public ChoreoQueueTest {
 protected:
  void SetUp() override {
    ChoreoQueueTest::SetUp();
    world = Node("world", nullptr, {10, 0, 0});
    character = Node("character", world.get(), {1, 2, 0}, kRz90);
    rootTrans = Node("root_trans", character.get(), {0, 1, 0});
    rootRot = Node("root_rot", rootTrans.get());
    spine0 = Node("spine0", rootRot.get(), {}, cQuaternion(kHalf, 0, 0, kHalf));
    head = Node("head", spine0.get(), {0, 0, 2}, kRz90);
    target = Node("target", world.get(), {0, 5, 0});
    ASSERT_TRUE(character->AddExtension(static_cast<cINodeExtension*>(queue.get())));
  }
  void TearDown() override {
    character->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
    ChoreoQueueTest::TearDown();
  }
  const cQuaternion kRz90{0, 0, kHalf, kHalf};
  const cQuaternion kRzMinus90{0, 0, -kHalf, kHalf};
  cJQRefPtr<cTransformNode> world, character, rootTrans, rootRot, spine0, head, target;
};

TEST_F(SkeletonTest, BoneMapRestDataAndRootBones) {
  queue->RebuildBoneMap(false);
  EXPECT_EQ(queue->BoneCount(), 4);  // the owner is left out
  EXPECT_EQ(queue->FindBone(HashNameNoCase("character")), nullptr);
  EXPECT_EQ(queue->FindBone(HashNameNoCase("Root_Trans")), rootTrans.get());
  EXPECT_EQ(queue->GetHeadRestTransform()->mvTranslation, (cVector3{0, 0, 2}));
  ExpectNear(*queue->GetSpineRestAngles(0), {float(M_PI / 2), 0, 0});
  ExpectNear(*queue->GetSpineRestAngles(3), {});
  EXPECT_EQ(queue->GetSpineRestAngles(4), nullptr);

  // Bucket order: ascending hash modulo the 53 buckets.
  std::vector<uint32> buckets;
  cIBoneData* data = reinterpret_cast<cIBoneData*>(1);
  for (cTransformNode* n = queue->FirstBone(&data); n; n = queue->NextBone(&data))
    buckets.push_back(HashNameNoCase(n->GetName()) % 53);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(buckets.size(), 4u);
  EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));

  // Built again (with the owner): one element per hash, the latest node.
  cJQRefPtr<cTransformNode> second = Node("head", rootRot.get());
  queue->RebuildBoneMap(true);
  EXPECT_EQ(queue->BoneCount(), 5);
  EXPECT_TRUE(queue->FindBone(HashNameNoCase("head")) == second.get() ||
              queue->FindBone(HashNameNoCase("head")) == head.get());
  queue->ClearBoneMap();
  EXPECT_TRUE(queue->IsBoneMapEmpty());
  EXPECT_EQ(queue->FirstBone(&data), nullptr);

  queue->RebuildBoneMap(false);
  EXPECT_FALSE(queue->HasRootBone());
  queue->RefreshRootBones();
  EXPECT_EQ(queue->GetRootBone(), rootTrans.get());
  EXPECT_EQ(queue->GetRootRotNode(), rootRot.get());
  EXPECT_EQ(queue->GetOwnerWorldTransform()->mvTranslation, (cVector3{11, 2, 0}));

  // Without "root_rot" under it the root bone is let go too.
  rootTrans->RemoveChild(rootRot.get());
  queue->RefreshRootBones();
  EXPECT_FALSE(queue->HasRootBone());
  rootTrans->AddChild(rootRot.get());
}

TEST_F(SkeletonTest, AnchorsOfAddEntryAndReanchorWorkedOutByHand) {
  queue->RebuildBoneMap(false);
  auto unanchored = AddEntry("no root bone yet");
  unanchored->reference = static_cast<cCompositionTreeNode*>(target.get());
  queue->RefreshRootBones();

  auto entry = MakeStub<StubEntry>("e", &log);
  entry->SetOffset(cRigidTransform({0, 1, 0}, cQuaternion::Identity()), target.get());
  queue->AddEntry(entry.get());
  // A = E, then the target's world, then the owner's world inverted:
  // p -> Rz(-90) (p + (10, 6, 0) - (11, 2, 0)) = Rz(-90) p + (4, 1, 0).
  ExpectNear(entry->anchor.mvTranslation, {4, 1, 0});
  ExpectSameRotation(entry->anchor.mqRotation, kRzMinus90);
  // B = R, then A, then R inverted: Rz(-90) p + Rz(-90) (0, 1, 0) + (4, 1, 0) - (0, 1, 0).
  ExpectNear(entry->rootAnchor.mvTranslation, {5, 0, 0});
  ExpectSameRotation(entry->rootAnchor.mqRotation, kRzMinus90);
  EXPECT_EQ(unanchored->anchor.mvTranslation, cVector3());

  // The target moves to (10, 7, 0) in the world; reanchored at S = (20, 0, 0).
  target->SetTranslation({0, 7, 0});
  queue->Reanchor(cRigidTransform({20, 0, 0}, cQuaternion::Identity()));
  ExpectNear(entry->anchor.mvTranslation, {6, 1, 0});
  ExpectNear(entry->rootAnchor.mvTranslation, {7, 0, 0});
  // Y = S then W inverted = Rz(-90) p + (-2, -9, 0); R then Y = Rz(-90) p + (-1, -9, 0).
  ExpectNear(rootTrans->GetLocal().mvTranslation, {-1, -9, 0});
  ExpectSameRotation(rootRot->GetLocal().mqRotation, kRzMinus90);
  ExpectNear(queue->GetOwnerWorldTransform()->mvTranslation, {11, 2, 0});

  // A queue whose owner is no transform node skips it all.
  cJQRefPtr<cChoreoQueue> loose = NewQueue();
  loose->Reanchor(cRigidTransform({1, 1, 1}, cQuaternion::Identity()));
  loose->RefreshRootBones();
  EXPECT_FALSE(loose->HasRootBone());
}

// ---------------------------------------------------------------- morphs

cJQRefPtr<cDataListExtension> AddList(cTransformNode* node, const char* name) {
  cJQRefPtr<cDataListExtension> list(new cDataListExtension());
  list->SetListName(name);
  node->AddExtension(list.get());
  return list;
}

TEST_F(SkeletonTest, IKTargetMorphs) {
  cJQRefPtr<cTransformNode> hand = Node("l_hand_target", rootRot.get(), {9, 9, 9});
  const float baseT[3] = {1, 0, 0}, baseQ[4] = {0, 0, kHalf, kHalf};
  auto base = AddList(hand.get(), "IKTargetMorphBase");
  base->SetVector3f("IKTargetMorphBoneTranslation", baseT);
  base->SetQuaternionf("IKTargetMorphBoneRotation", baseQ);
  const float fatT[3] = {0, 1, 0}, fatQ[4] = {kHalf, 0, 0, kHalf};
  auto fat = AddList(hand.get(), "IKTargetMorphDelta");
  fat->SetString("IKTargetMorphName", "_fat");
  fat->SetVector3f("IKTargetMorphBoneTranslation", fatT);
  fat->SetQuaternionf("IKTargetMorphBoneRotation", fatQ);
  const float thinT[3] = {5, 5, 5};
  auto thin = AddList(hand.get(), "IKTargetMorphDelta");
  thin->SetString("IKTargetMorphName", "_thin");
  thin->SetVector3f("IKTargetMorphBoneTranslation", thinT);
  // A node whose only delta names a morph without weight.
  cJQRefPtr<cTransformNode> foot = Node("l_foot_target", rootRot.get(), {3, 3, 3});
  AddList(foot.get(), "IKTargetMorphBase")->SetVector3f("IKTargetMorphBoneTranslation", baseT);
  AddList(foot.get(), "IKTargetMorphDelta")->SetString("IKTargetMorphName", "_thin");

  queue->RebuildBoneMap(false);
  ASSERT_EQ(queue->MorphTargetNodeCount(), 2);
  queue->RebuildBoneMap(false);
  EXPECT_EQ(queue->MorphTargetNodeCount(), 4);  // twice without ClearBoneMap
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  EXPECT_EQ(queue->MorphTargetNodeCount(), 2);

  // Stored only: nothing moves.
  queue->SetMorphWeight("_fat", 1.0f, false);
  EXPECT_EQ(hand->GetLocal().mvTranslation, (cVector3{9, 9, 9}));

  const struct {
    float weight;
    cVector3 translation;
    cQuaternion rotation;
  } kCases[] = {
      {0.0f, {1, 0, 0}, {0, 0, kHalf, kHalf}},
      // Rest translation plus the delta rotated into the rest frame; the
      // delta rotation followed by the rest rotation.
      {1.0f, {0, 0, 0}, cQuaternion::Product(cQuaternion(0, 0, kHalf, kHalf), cQuaternion(kHalf, 0, 0, kHalf))},
      {0.5f,
       {0.5f, 0, 0},
       cQuaternion::Product(cQuaternion(0, 0, kHalf, kHalf),
                            cQuaternion(std::sin(float(M_PI) / 8), 0, 0, std::cos(float(M_PI) / 8)))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.weight);
    queue->SetMorphWeight("_fat", c.weight, true);
    ExpectNear(hand->GetLocal().mvTranslation, c.translation);
    ExpectSameRotation(hand->GetLocal().mqRotation, c.rotation);
    EXPECT_EQ(foot->GetLocal().mvTranslation, (cVector3{3, 3, 3}));
  }

  float w = 0;
  EXPECT_TRUE(queue->GetMorphWeight("_fat", &w));
  EXPECT_EQ(w, 0.5f);
  EXPECT_EQ(queue->MorphWeightCount(), 1);
  queue->SetMorphWeight("_tall", 0.25f, false);
  EXPECT_EQ(queue->MorphWeightCount(), 2);
  queue->RemoveMorphWeight("_fat");
  queue->RemoveMorphWeight("_tall");
  EXPECT_FALSE(queue->GetMorphWeight("_fat", &w));
  EXPECT_EQ(queue->MorphWeightCount(), 0);
  queue->RemoveMorphWeight("_gone");
}

// ---------------------------------------------------------------- billboard

// A font of 20-pixel lines that draws nothing: a 128-pixel billboard holds
// six lines.
struct LineFont final : cISGFont, cISGFontSource {
  cISGFont* GetFont(const char*, uint32) override { return this; }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return 20; }
  void DrawText(const sSGLockedLevel&, sint32, sint32, const char*, uint32, uint32) override {}
};

class BillboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    SGResetAccessorCaches();
    NameTableInstance().Init();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
    TextureManagerInstance().Start();
    SGProvideFontSource(&font);
    owner = Node("Bob", nullptr);
    queue = NewQueue();
    owner->AddExtension(static_cast<cINodeExtension*>(queue.get()));
  }
  void TearDown() override {
    queue->Clear(true);
    owner.Clear();
    queue.Clear();
    SGProvideFontSource(nullptr);
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
  }
  std::vector<std::string> Lines() {
    cTextOutputRefs found;
    FindTextOutput(&found, owner.get(), kAnimBillboardName);
    std::vector<std::string> lines;
    if (found.output)
      for (const cTextOutputLine& l : found.output->GetLinesInOrder()) {
        EXPECT_EQ(l.color, 0xFFFFFF00u);
        lines.push_back(l.text);
      }
    if (found.output) found.output->Release();
    if (found.texture) found.texture->Release();
    return lines;
  }

  LineFont font;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cTransformNode> owner;
  cJQRefPtr<cChoreoQueue> queue;
};

TEST_F(BillboardTest, ShowsTheOwnerAndTheRunningClipsAndRefreshesWithoutEntries) {
  queue->SetBillboardMode(1);
  ASSERT_NE(FindTransformNodeByName("@@TextOutput_AnimBillboard", owner.get(), -1), nullptr);
  // No entries: the pass still refreshes the text.
  queue->Update(1, false, false, false, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Bob"}));

  // Entries that run a clip add a line each: not one that has not started,
  // one that has finished or one that is no clip entry.
  cJQRefPtr<cAnimScene> clip(new cAnimScene());
  clip->SetResourceName("walk", nullptr);
  auto running = MakeStub<StubEntry>("running", nullptr), waiting = MakeStub<StubEntry>("waiting", nullptr),
       done = MakeStub<StubEntry>("done", nullptr), other = MakeStub<StubEntry>("other", nullptr);
  running->started = done->started = other->started = true;
  running->clipFace = waiting->clipFace = done->clipFace = true;
  done->finished = true;
  running->clip = static_cast<cIAnimScene*>(clip.get());
  for (auto* e : {running.get(), waiting.get(), done.get(), other.get()}) queue->AddEntry(e);
  queue->Update(2, false, false, false, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Bob", "walk"}));
  queue->RemoveAllEntries();
  EXPECT_EQ(GetChoreoQueueOf(owner.get()), static_cast<cIChoreoQueue*>(queue.get()));

  queue->SetBillboardMode(0);
  EXPECT_EQ(FindTransformNodeByName("@@TextOutput_AnimBillboard", owner.get(), -1), nullptr);
  EXPECT_EQ(GetChoreoQueueOf(nullptr), nullptr);
}

}  // namespace
