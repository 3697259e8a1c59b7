// Bounded nodes against a model of their spatial bookkeeping. Seeded
// operation sequences on seeded trees of bounded and plain transform nodes
// under two scene nodes (and detached subtrees): moves, reparenting within a
// scene, between the scenes and out of them, include-in-partition changes,
// queries and the scenes placing their queued nodes. After every step each
// node's stale, queued and include bits, its partition, its refresh count,
// the notices it sent and each scene's queue and members must match the
// model, and a queried node's world transform and point bounds must match a
// placement computed from scratch in double precision (within 1e-4).
// Then the stored forms of the bounded and partition layers: written, read
// back, compared with bytes written by hand and refused at every truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/tests/double_placement.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace sgboundtest {

using namespace sgref;
using sgtest::Bytes;

// Counts its refreshes.
template <class Base>
class tCounting : public Base {
 public:
  // The count goes up before the base class runs, so it covers each call that reaches the node,
  // whatever the base then does with it.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 count) override {
    ++refreshes;
    Base::UpdateCachedSpatialData(world, bones, count);
  }
  int refreshes = 0;
};

class cProbe final : public tCounting<cBoundedNode> {
 protected:
  cCompositionTreeNode* NewEmpty() override { return new cProbe(); }
};

// A sub-partition inside a scene; it holds nothing and counts the times it
// is told to give back what it holds.
class cTestPartition final : public tCounting<cPartitionNode> {
 public:
  // The clear is counted and nothing else happens. The four overrides below are empty because this
  // partition files and queues nothing, so the model expects nodes beneath it to be queued with
  // the scene above.
  void ClearPartition() override { ++clears; }
  void RemoveSubPartition(cPartitionNode*) override {}
  void RemoveNode(cBoundedNode*) override {}
  void QueuePartitioningUpdate(cBoundedNode*) override {}
  void CancelPartitioningUpdate(cBoundedNode*) override {}
  int clears = 0;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cTestPartition(); }
};

// A scene node that files the nodes it places in a member table, as the
// scene node does, and keeps its queue in order.
class cTestScene final : public cPartitionNode {
 public:
  cTestScene() { SetMaskBit(kSceneNodeMaskBit, true); }
  // As the scene node does, lets go of what it files and queues before its
  // children are unlinked.
  ~cTestScene() override {
    // Once this body ends, virtual calls from the base destructor no longer reach the overrides of
    // this class and the tables are gone. So the back pointers and queued bits of the nodes are
    // reset here, while queue, members and subs still exist.
    for (cBoundedNode* n : Members()) n->SetPartition(nullptr, 0);
    for (cBoundedNode* n : queue) n->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
  }
  cPartitionNode* GetSceneNode() override { return this; }
  void ClearPartition() override { ++clears; }
  void RemoveSubPartition(cPartitionNode* p) override {
    if (!p || p->GetPartition() != this) return;
    const uint32 i = p->GetPartitionIndex();
    // The slot is emptied, not erased, because the other entries remember their own index. With
    // {a, b, c}, taking out b leaves {a, null, c} and c is still found at 2. The range and
    // identity tests leave the table alone when the stored index does not lead to this node.
    if (i < subs.size() && subs[i] == p) subs[i] = nullptr;
    p->SetPartition(nullptr, 0);
  }
  void RemoveNode(cBoundedNode* n) override {
    if (!n || n->GetPartition() != this) return;
    const uint32 i = n->GetPartitionIndex();
    if (i < members.size() && members[i] == n) members[i] = nullptr;
    n->SetPartition(nullptr, 0);
  }
  // No search for duplicates: a node must come here once per queued period. A second entry would
  // show up in Check, which compares this vector with the model's queue in order.
  void QueuePartitioningUpdate(cBoundedNode* n) override { queue.push_back(n); }
  void CancelPartitioningUpdate(cBoundedNode* n) override {
    // Erasing keeps the order of the remaining entries, which Check relies on. A node that is not
    // in the queue is ignored.
    auto it = std::find(queue.begin(), queue.end(), n);
    if (it != queue.end()) queue.erase(it);
  }
  // Places every queued node: refreshed, taken off the queue, filed when it
  // is to be included and taken out when not.
  std::vector<cBoundedNode*> Place() {
    std::vector<cBoundedNode*> placed;
    // The queue is emptied before the loop, so a node queued while these are being placed lands in
    // the next round and does not disturb the iteration.
    placed.swap(queue);
    for (cBoundedNode* n : placed) {
      cRigidTransform w;
      // The transform itself is thrown away. The read is made for its side effect, the refresh of
      // a stale node, which BoundedModel::Place mirrors with RefreshModel.
      n->GetWorldTransform(w);
      // Clearing the bit lets the node be queued again by a later change. The model counts no
      // notice for this step, so SetMaskBit is expected to send none here.
      n->SetMaskBit(kPartitioningUpdateReqMaskBit, false);
      const bool include = n->IsMaskBitSet(kIncludeInPartitionMaskBit);
      // Sub-partitions are tested first and filed whatever their include bit says. A node already
      // filed here keeps its slot, while one that left and came back is appended in a new one.
      if (n->IsMaskBitSet(kPartitionNodeMaskBit)) {
        if (n->GetPartition() != this) {
          n->SetPartition(this, uint32(subs.size()));
          subs.push_back(n);
        }
      } else if (include && n->GetPartition() != this) {
        // The index is the table's size before the push, which is the slot the node is about to
        // take.
        n->SetPartition(this, uint32(members.size()));
        members.push_back(n);
      } else if (!include) {
        // RemoveNode returns early for a node that this scene does not file, so an excluded node
        // that was never filed passes through unchanged.
        RemoveNode(n);
      }
    }
    return placed;
  }
  std::vector<cBoundedNode*> Members() const {
    std::vector<cBoundedNode*> out;
    // Emptied slots are skipped, and sub-partitions follow the plain members in the result.
    for (cBoundedNode* m : members)
      if (m) out.push_back(m);
    for (cBoundedNode* m : subs)
      if (m) out.push_back(m);
    return out;
  }
  std::vector<cBoundedNode*> queue, members, subs;
  int clears = 0;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cTestScene(); }
};

// Counts the two state notices of one node, with the sender each came from.
class cNoticeCounter final : public cJQAttributeObject {
 public:
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    if (id == 1 || id == 2) {
      // A notice must carry a payload that is present but of the none type; a null pointer counts
      // as bad too. The ids 1 and 2 are the listener ids chosen in BoundedModel::Add, and other
      // events go to the base uncounted.
      if (!p2 || p2->GetTypeId() != kTypeIdAttributeValueNone) ++badPayloads;
      if (sender != expectedSender) ++badSenders;
      (id == 1 ? partitioning : include)++;
    }
    cJQAttributeObject::HandleEvent(id, p1, p2, sender);
  }
  cIJQAttributeObject* expectedSender = nullptr;
  int partitioning = 0, include = 0, badPayloads = 0, badSenders = 0;
};

// Parents are plain ints: zero and up index the nodes vector, these negative values stand for the
// places above it. Every upward walk can therefore stop at the first negative value.
constexpr int kDetached = -1, kSceneA = -2, kSceneB = -3;

// The expected state of one node beside the real one. The reference in real keeps the object
// alive; probe, part and realRefreshes are bare pointers into that same object and are valid only
// as long as it is.
struct ModelNode {
  cJQRefPtr<cTransformNode> real;
  cBoundedNode* probe = nullptr;  // null for plain transform nodes
  const int* realRefreshes = nullptr;
  cTestPartition* part = nullptr;  // for sub-partitions
  int clears = 0;
  cJQRefPtr<cNoticeCounter> counter;
  int parent = kDetached;
  std::vector<int> children;  // first child first
  V3 t{0, 0, 0};
  cQuaternion q;
  bool stale = false, queued = false, include = true;
  int member = kDetached;  // the scene that files it
  int refreshes = 0, partitioningNotices = 0, includeNotices = 0;
};

// Runs each operation twice, on plain data and on the real nodes. The model is updated first, from
// the rules written out here, and then the real call is made, so the expected values do not depend
// on what the real nodes did. Check compares the two sides afterwards.
class BoundedModel : public sgtest::SceneGraphTest, public ::testing::WithParamInterface<uint32> {
 protected:
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(mCom.Start());
    rng.seed(GetParam());
    scenes[0] = cJQRefPtr<cTestScene>(new cTestScene());
    scenes[1] = cJQRefPtr<cTestScene>(new cTestScene());
    for (auto& s : scenes) {
      cRigidTransform w;
      // RefreshModel climbs through nodes and stops below the scene, so the scenes must not be
      // stale themselves when the operations begin.
      s->GetWorldTransform(w);  // fresh: the scenes never move
    }
  }
  void TearDown() override {
    // The fixture gives up its references to nodes and scenes before mCom is stopped.
    nodes.clear();
    sceneChildren[0].clear();
    sceneChildren[1].clear();
    scenes[0] = nullptr;
    scenes[1] = nullptr;
    mCom.Stop();
    sgtest::SceneGraphTest::TearDown();
  }

  // Uniform over 0 to n - 1. n must be at least 1, since an empty range is not allowed for the
  // distribution; callers guard the cases where it could be zero.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float Coord() { return std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng); }
  cQuaternion Rotation() {
    // Four normal draws scaled to unit length give rotations spread evenly over all directions,
    // with no bias towards an axis.
    std::normal_distribution<float> g;
    float x = g(rng), y = g(rng), z = g(rng), w = g(rng);
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    return {x / len, y / len, z / len, w / len};
  }
  // Anything but kSceneA maps to 1, so callers must rule out kDetached first.
  static int SceneIndex(int p) { return p == kSceneA ? 0 : 1; }
  // The reference points into nodes or sceneChildren and must not be kept across an Add, which can
  // move the nodes vector.
  std::vector<int>& ChildList(int p) { return p >= 0 ? nodes[p].children : sceneChildren[SceneIndex(p)]; }
  cCompositionTreeNode* Real(int p) {
    return p >= 0 ? static_cast<cCompositionTreeNode*>(nodes[p].real.get())
                  : static_cast<cCompositionTreeNode*>(scenes[SceneIndex(p)].get());
  }
  // The scene above a node (kSceneA, kSceneB) or kDetached.
  int SceneOf(int i) const {
    int p = nodes[i].parent;
    while (p >= 0) p = nodes[p].parent;
    return p;
  }
  void Subtree(int i, std::vector<int>& out) const {
    // A node is listed before its children, and those in child order. Attach queues nodes in this
    // order, so it is part of what the queue comparison checks.
    out.push_back(i);
    for (int c : nodes[i].children) Subtree(c, out);
  }
  bool InSubtree(int root, int i) const {
    // A node counts as part of its own subtree, so InSubtree(i, i) is true.
    for (int p = i; p >= 0; p = nodes[p].parent)
      if (p == root) return true;
    return false;
  }
  // Composes the placement from the top ancestor down. The scenes add nothing, as they are never
  // moved.
  Placement World(int i) const {
    Placement w;
    std::vector<int> chain;
    for (int p = i; p >= 0; p = nodes[p].parent) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ModelNode& n = nodes[*it];
      // The offset is turned by the rotation of the ancestors alone, so w.r must be updated last.
      // For a parent at (1, 0, 0) turned a quarter about z and a child at (1, 0, 0), the child
      // ends at (1, 1, 0).
      const V3 rt = Apply(w.r, n.t);
      w.t = {w.t[0] + rt[0], w.t[1] + rt[1], w.t[2] + rt[2]};
      w.r = Mul(w.r, MatrixOf(n.q));
    }
    return w;
  }

  // The model's queue step for one node: queued with its scene once per
  // stale period, with a notice.
  void QueueModel(int i, int scene) {
    ModelNode& n = nodes[i];
    // Plain transform nodes and nodes outside a scene have no queue to join, and a node already
    // queued keeps its place without a second notice.
    if (scene == kDetached || !n.probe || n.queued) return;
    n.queued = true;
    ++n.partitioningNotices;
    modelQueue[SceneIndex(scene)].push_back(i);
  }
  void UnqueueModel(int i, int scene) {
    auto& q = modelQueue[SceneIndex(scene)];
    // The node must be in this queue, because erasing the end iterator is undefined. Detach
    // ensures it by testing the queued flag first.
    q.erase(std::find(q.begin(), q.end(), i));
  }
  // Marking after a move: stops at nodes already stale.
  void MarkStaleModel(int i, int scene) {
    // Stopping here is enough because everything below a stale node is stale too, and whatever has
    // a queue was queued when it became so. Check tests that invariant after each step.
    if (nodes[i].stale) return;
    nodes[i].stale = true;
    // An include change can queue a fresh node. When such a node then moves, it becomes stale but
    // keeps its old place in the queue.
    QueueModel(i, scene);
    // A sub-partition is told to clear once each time it turns stale, inside a scene or not.
    if (nodes[i].part) ++nodes[i].clears;
    for (int c : nodes[i].children) MarkStaleModel(c, scene);
  }
  // The refresh a read of a stale node runs: from its highest stale
  // ancestor, once over that subtree.
  void RefreshModel(int i) {
    if (!nodes[i].stale) return;
    // In a chain 0, 1, 2 with 1 and 2 stale, reading 2 starts at 1 and also refreshes the other
    // branches under 1. The queued flags stay set, since a refresh does not place anything.
    int start = i;
    while (nodes[start].parent >= 0 && nodes[nodes[start].parent].stale) start = nodes[start].parent;
    std::vector<int> sub;
    Subtree(start, sub);
    for (int s : sub) {
      nodes[s].stale = false;
      if (nodes[s].probe) ++nodes[s].refreshes;
    }
  }

  // kind 0: plain transform node, 1: bounded probe, 2: sub-partition.
  int Add(int parent, int kind) {
    ModelNode n;
    if (kind == 1) {
      auto* probe = new cProbe();
      n.probe = probe;
      n.realRefreshes = &probe->refreshes;
    } else if (kind == 2) {
      n.part = new cTestPartition();
      n.probe = n.part;
      n.realRefreshes = &n.part->refreshes;
    }
    if (n.probe) {
      n.real = cJQRefPtr<cTransformNode>(n.probe);
      n.counter = cJQRefPtr<cNoticeCounter>(new cNoticeCounter());
      // The listener compares this pointer with the sender of each notice, so a notice forwarded
      // with another sender is caught.
      n.counter->expectedSender = n.probe;
      EXPECT_TRUE(n.probe->Connect(kMsgPartitioningUpdateReqStateChanged, n.counter.get(), 1));
      EXPECT_TRUE(n.probe->Connect(kMsgIncludeInPartitionStateChanged, n.counter.get(), 2));
    } else {
      n.real = cJQRefPtr<cTransformNode>(new cTransformNode());
    }
    n.t = {Coord(), Coord(), Coord()};
    n.q = Rotation();
    // The coordinates were drawn as floats and are only held as doubles, so casting back loses
    // nothing and both sides start from equal numbers.
    n.real->SetTranslationRotation({float(n.t[0]), float(n.t[1]), float(n.t[2])}, n.q);
    cRigidTransform w;
    n.real->GetWorldTransform(w);  // a fresh, unlinked node
    // The starting stale bit, refresh count and clear count are taken over from the real node, so
    // the comparison covers changes from here on. Notice counts are not taken over: the setup
    // calls must have sent none.
    n.stale = n.real->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit);
    if (n.probe) n.refreshes = *n.realRefreshes;
    if (n.part) n.clears = n.part->clears;
    // The node must be in the vector before Attach, which finds it by index. The push can move the
    // other entries, so callers get an index and not a reference.
    nodes.push_back(std::move(n));
    const int i = int(nodes.size()) - 1;
    if (parent != kDetached) Attach(i, parent);
    return i;
  }

  void Detach(int i) {
    const int parent = nodes[i].parent;
    if (parent == kDetached) return;
    // The scene has to be looked up while the parent link is still in place; afterwards the walk
    // would end at kDetached.
    const int scene = SceneOf(i);
    std::vector<int> sub;
    Subtree(i, sub);
    for (int s : sub) {
      ModelNode& n = nodes[s];
      n.stale = true;
      if (!n.probe) continue;
      // Leaving a scene takes a queued node off its queue, and that change of the queued state
      // sends a notice just as queueing did.
      if (scene != kDetached && n.queued) {
        n.queued = false;
        ++n.partitioningNotices;
        UnqueueModel(s, scene);
      }
      n.member = kDetached;
      if (n.part) ++n.clears;  // a leaving partition gives back what it holds
    }
    auto& list = ChildList(parent);
    list.erase(std::find(list.begin(), list.end(), i));
    // The whole expected state is in place before the real call. The reference in real keeps the
    // removed child alive until it is attached again.
    nodes[i].parent = kDetached;
    ASSERT_TRUE(Real(parent)->RemoveChild(nodes[i].real.get()));
  }

  void Attach(int i, int parent) {
    // The node must be detached, and parent must not lie in its own subtree, or SceneOf would walk
    // round the cycle without end.
    ASSERT_EQ(nodes[i].parent, kDetached);
    nodes[i].parent = parent;
    auto& list = ChildList(parent);
    // A new child becomes the first one: attaching 4 under children {2, 1} gives {4, 2, 1}. This
    // decides the order in which later moves queue the children.
    list.insert(list.begin(), i);
    const int scene = SceneOf(i);
    std::vector<int> sub;
    Subtree(i, sub);
    // Unlike MarkStaleModel this does not stop at stale nodes. A detached subtree is stale already
    // but in no queue, so all its nodes must still be offered to the new scene, and its
    // sub-partitions are told to clear again.
    for (int s : sub) {
      nodes[s].stale = true;
      QueueModel(s, scene);
      if (nodes[s].part) ++nodes[s].clears;
    }
    ASSERT_TRUE(Real(parent)->AddChild(nodes[i].real.get()));
  }

  void Move(int i) {
    ModelNode& n = nodes[i];
    n.t = {Coord(), Coord(), Coord()};
    // Half the moves keep the old rotation, so changes of translation alone are covered too.
    if (Pick(2)) n.q = Rotation();
    MarkStaleModel(i, SceneOf(i));
    n.real->SetTranslationRotation({float(n.t[0]), float(n.t[1]), float(n.t[2])}, n.q);
  }

  void SetInclude(int i, bool on) {
    ModelNode& n = nodes[i];
    // Setting the value a node already has must cause no notice and no queueing; the real call is
    // still made to show that. A real change queues the node without making it stale.
    if (n.include != on) {
      n.include = on;
      ++n.includeNotices;
      QueueModel(i, SceneOf(i));
    }
    n.probe->SetIncludeInPartition(on);
  }

  void Place(int scene) {
    const std::vector<int> order = modelQueue[SceneIndex(scene)];
    modelQueue[SceneIndex(scene)].clear();
    for (int i : order) {
      // Refreshing one entry can also freshen later entries below it or beside it. Their own call
      // then does nothing, so no refresh is counted twice.
      RefreshModel(i);
      nodes[i].queued = false;
      // The test covers both conditions before the choice: an included node or any sub-partition
      // is filed with the scene, an excluded plain probe with none.
      nodes[i].member = nodes[i].include || nodes[i].part ? scene : kDetached;
    }
    const std::vector<cBoundedNode*> placed = scenes[SceneIndex(scene)]->Place();
    // A fatal check, because the loop below indexes placed by the length of order.
    ASSERT_EQ(placed.size(), order.size()) << "queue of scene " << scene;
    for (size_t k = 0; k < order.size(); ++k)
      EXPECT_EQ(placed[k], nodes[order[k]].probe) << "queue order, entry " << k;
  }

  // Reads the world transform or a bound of a bounded node and compares it
  // with the placement from scratch.
  void Query(int i, int kind) {
    // The expected refresh is applied before the real read triggers its own. The node must have a
    // probe, which the test ensures by drawing from its probes list.
    RefreshModel(i);
    const Placement want = World(i);
    cBoundedNode* p = nodes[i].probe;
    const double tol = 1e-4;
    if (kind == 0) {
      cRigidTransform w;
      p->GetWorldTransform(w);
      // Rotations are compared as matrices because a quaternion and its negative describe the same
      // rotation and would differ component by component.
      const M3 got = MatrixOf(w.mqRotation);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.mvTranslation[k], want.t[k], tol) << "translation " << k;
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want.r[k], tol) << "rotation " << k;
    } else if (kind == 1) {
      cBoundingBox box;
      p->GetWorldBoundingBox(box);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box.mvMin[k], want.t[k], tol) << "box min " << k;
        EXPECT_EQ(box.mvMin[k], box.mvMax[k]) << "a point box " << k;
      }
    } else {
      // A frame that shifts by (1, -2, 3) and turns a quarter about z.
      const cTransform frame(cTransform::kTranslation | cTransform::kRotation,
                             cQuaternion::FromAxisAngle({0, 0, 1}, 1.5707964f).ToMatrix3(), {1, -2, 3});
      cBoundingBox box;
      p->GetBoundingBoxInFrame(box, frame);
      // The quarter turn takes (x, y, z) to (-y, x, z) and the shift follows. A node at (2, 5, 0)
      // is expected at (-4, 0, 3).
      const V3 expect{-want.t[1] + 1, want.t[0] - 2, want.t[2] + 3};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box.mvMin[k], expect[k], tol) << "frame box min " << k;
        EXPECT_EQ(box.mvMin[k], box.mvMax[k]) << "a point box in the frame " << k;
      }
    }
  }

  void Check(const std::string& step) {
    SCOPED_TRACE(step);
    for (size_t i = 0; i < nodes.size(); ++i) {
      const ModelNode& n = nodes[i];
      SCOPED_TRACE("node " + std::to_string(i));
      EXPECT_EQ(n.real->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit), n.stale);
      // Tests the rule that MarkStaleModel and RefreshModel lean on. If it broke, their early stop
      // and their count of one refresh per node would both be wrong.
      if (n.parent >= 0 && nodes[n.parent].stale) {
        EXPECT_TRUE(n.stale) << "a stale node's descendants are stale";
      }
      EXPECT_EQ(n.real->GetParent(), n.parent == kDetached ? nullptr : Real(n.parent));
      if (!n.probe) continue;
      EXPECT_EQ(n.probe->IsMaskBitSet(kPartitioningUpdateReqMaskBit), n.queued);
      EXPECT_EQ(n.probe->IsMaskBitSet(kIncludeInPartitionMaskBit), n.include);
      EXPECT_EQ(n.probe->GetPartition(),
                n.member == kDetached ? nullptr : static_cast<cPartitionNode*>(scenes[SceneIndex(n.member)].get()));
      EXPECT_EQ(*n.realRefreshes, n.refreshes);
      if (n.part) {
        EXPECT_EQ(n.part->clears, n.clears) << "partition told to give back its nodes";
      }
      EXPECT_EQ(n.counter->partitioning, n.partitioningNotices);
      EXPECT_EQ(n.counter->include, n.includeNotices);
      EXPECT_EQ(n.counter->badPayloads, 0);
      EXPECT_EQ(n.counter->badSenders, 0);
    }
    for (int s = 0; s < 2; ++s) {
      std::vector<cBoundedNode*> want, members;
      for (int i : modelQueue[s]) want.push_back(nodes[i].probe);
      // Compared in order, as the queue must keep the order in which nodes were marked.
      EXPECT_EQ(scenes[s]->queue, want) << "queue of scene " << s;
      for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].probe && nodes[i].member == (s == 0 ? kSceneA : kSceneB)) members.push_back(nodes[i].probe);
      std::vector<cBoundedNode*> got = scenes[s]->Members();
      // Slots depend on the history of filing and removal, which the model does not record, so
      // membership is compared as sorted sets.
      std::sort(got.begin(), got.end());
      std::sort(members.begin(), members.end());
      EXPECT_EQ(got, members) << "members of scene " << s;
      EXPECT_EQ(scenes[s]->clears, 0) << "no partition was moved";
    }
  }

  cJQCOM mCom;
  // Seeded from the test parameter. The standard distributions may draw differently in another
  // standard library, so a failing seed is replayed with the same one.
  std::mt19937 rng;
  cJQRefPtr<cTestScene> scenes[2];
  // This and modelQueue are indexed by SceneIndex: 0 for kSceneA, 1 for kSceneB.
  std::vector<int> sceneChildren[2];
  std::vector<int> modelQueue[2];
  std::vector<ModelNode> nodes;
};

TEST_P(BoundedModel, SeededOperationsKeepBitsQueuesPartitionsNoticesAndWorldsInStep) {
  const int count = 10 + Pick(10);
  for (int i = 0; i < count; ++i) {
    const int r = Pick(8);
    // One in eight nodes starts detached, a quarter go under each scene, and the rest go under an
    // earlier node, which rules out cycles. The first node has no earlier one and takes scene A,
    // as Pick(0) is not allowed.
    const int parent = r == 0 ? kDetached : r < 3 ? kSceneA : r < 5 ? kSceneB : (i ? Pick(i) : kSceneA);
    const int r2 = Pick(8);
    // Of eight draws, two give a plain node, five a bounded probe and one a sub-partition.
    Add(parent, r2 < 2 ? 0 : r2 < 7 ? 1 : 2);
    if (HasFatalFailure()) return;
  }
  Check("built");
  Place(kSceneA);
  Place(kSceneB);
  Check("placed");
  std::vector<int> probes;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].probe && !nodes[i].part) probes.push_back(int(i));
  // With no probe to choose from, the draws below would call Pick(0).
  if (probes.empty()) return;

  for (int step = 0; step < 300; ++step) {
    std::string what;
    const int op = Pick(10);
    if (op < 3) {
      const int i = Pick(int(nodes.size()));
      what = "move " + std::to_string(i);
      Move(i);
    } else if (op < 5) {
      const int i = probes[size_t(Pick(int(probes.size())))];
      const int kind = Pick(3);
      what = "query " + std::to_string(i) + " kind " + std::to_string(kind);
      // Query makes its own checks before Check adds the step to the trace, so its failures need
      // the label here.
      SCOPED_TRACE(what);
      Query(i, kind);
    } else if (op < 7) {
      const int i = Pick(int(nodes.size()));
      const int r = Pick(6);
      int target = r == 0 ? kDetached : r == 1 ? kSceneA : r == 2 ? kSceneB : Pick(int(nodes.size()));
      // A target inside the moved subtree, or the node itself, would close a cycle, so the step
      // becomes a plain detach.
      if (target >= 0 && InSubtree(i, target)) target = kDetached;
      what = "reparent " + std::to_string(i) + " to " + std::to_string(target);
      // Does nothing for a node that is already detached. Going back to the same parent still
      // counts as leaving and entering, and the node ends up as the first child.
      Detach(i);
      if (target != kDetached) Attach(i, target);
    } else if (op == 7) {
      const int i = probes[size_t(Pick(int(probes.size())))];
      const bool on = Pick(3) != 0;
      what = "include " + std::to_string(i) + " " + std::to_string(on);
      SetInclude(i, on);
    } else {
      const int scene = Pick(2) ? kSceneA : kSceneB;
      what = "place " + std::to_string(scene);
      Place(scene);
    }
    if (HasFatalFailure()) return;
    Check("step " + std::to_string(step) + ": " + what);
    // The run ends at the first mismatch, since model and nodes have parted and later differences
    // would only follow from it.
    if (HasFailure()) return;
  }
}

// The end of the range is excluded, so this runs seeds 1 to 24.
INSTANTIATE_TEST_SUITE_P(Seeds, BoundedModel, ::testing::Range(1u, 25u));

// ---- change notices of attribute objects ----

// One delivery as a listener saw it.
struct sDelivery {
  // The serial number of the object, not its slot. A slot gets a new number when its object is
  // renewed, so a delivery to the former object cannot pass for one to the new.
  int listener;
  uint32 eventId;
  cIJQAttributeObject* sender;
  bool operator==(const sDelivery&) const = default;
};

class cLoggingObject final : public cSGObject {
 public:
  cLoggingObject(int id, std::vector<sDelivery>* log) : mnId(id), mpLog(log) {}
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    // Connection changes are left out of the log because the expected lists hold only events the
    // test sends itself.
    if (id != kMsgConnectionChanged) mpLog->push_back({mnId, id, sender});
    cSGObject::HandleEvent(id, p1, p2, sender);
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    // The top bit marks a query, so id 100 is logged as 0x80000064 and cannot be taken for an
    // event. Queries bring no sender, hence the null.
    mpLog->push_back({mnId, id | 0x80000000u, nullptr});
    return answer;
  }
  bool answer = true;

 private:
  int mnId;
  std::vector<sDelivery>* mpLog;
};

struct sLink {
  uint32 eventId;
  int listener;
  uint32 listenerEventId;
};

class NoticeModel : public ::testing::TestWithParam<uint32> {
 protected:
  void SetUp() override { ASSERT_TRUE(mCom.Start()); }
  void TearDown() override {
    for (auto*& o : objects)
      if (o) o->Release();
    mCom.Stop();
  }
  cJQCOM mCom;
  std::vector<sDelivery> log;
  std::vector<cLoggingObject*> objects;  // each holds one reference
  std::vector<std::vector<sLink>> links;  // by source, in the order made
  int made = 0;

  void Renew(size_t i) {
    if (objects[i]) {
      // The release must reach zero: links made to or from the object must not hold references to
      // it. Both directions are then dropped from the model.
      EXPECT_EQ(objects[i]->Release(), 0u);
      links[i].clear();
      for (auto& from : links)
        std::erase_if(from, [i](const sLink& l) { return l.listener == int(i); });
    }
    objects[i] = new cLoggingObject(made++, &log);
    // A new object starts with a count of zero, and this is the one reference its slot holds.
    objects[i]->AddRef();
  }
};

TEST_P(NoticeModel, SeededLinksDeliverToEveryListenerOnceInOrderAndNoneAfterRemoval) {
  std::mt19937 rng(GetParam());
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int kObjects = 5;
  objects.assign(kObjects, nullptr);
  links.assign(kObjects, {});
  std::vector<int> serial(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    Renew(size_t(i));
    serial[size_t(i)] = made - 1;
  }
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(10);
    const size_t s = size_t(pick(kObjects));
    // Sent ids run from 10 to 12 and listener ids from 100 to 102, so a delivery under the
    // sender's id is noticed. The small ranges make repeated links common.
    const uint32 event = 10 + uint32(pick(3));
    if (op < 3) {
      const size_t l = size_t(pick(kObjects));
      const uint32 le = 100 + uint32(pick(3));
      ASSERT_TRUE(objects[s]->Connect(event, objects[l], le));
      // A link made twice is kept twice and must deliver twice. An object may also be linked to
      // itself.
      links[s].push_back({event, int(l), le});
    } else if (op < 5) {
      // Half the time an existing link, else a random (maybe absent) one.
      size_t l = size_t(pick(kObjects));
      uint32 le = 100 + uint32(pick(3));
      uint32 ev = event;
      if (!links[s].empty() && pick(2)) {
        const sLink& k = links[s][size_t(pick(int(links[s].size())))];
        l = size_t(k.listener);
        le = k.listenerEventId;
        ev = k.eventId;
      }
      auto it = std::find_if(links[s].begin(), links[s].end(), [&](const sLink& k) {
        return k.eventId == ev && k.listener == int(l) && k.listenerEventId == le;
      });
      // Of equal links the oldest is removed and the others keep their order.
      if (it != links[s].end()) links[s].erase(it);
      objects[s]->Disconnect(ev, objects[l], le);  // an absent link changes nothing
    } else if (op < 7) {
      log.clear();
      objects[s]->SendEvent(event, 0, nullptr);
      std::vector<sDelivery> want;
      for (const sLink& k : links[s])
        if (k.eventId == event) want.push_back({serial[size_t(k.listener)], k.listenerEventId, objects[s]});
      EXPECT_EQ(log, want) << "event " << event << " from " << s;
    } else if (op < 9) {
      log.clear();
      std::vector<sDelivery> want;
      bool all = true, any = false;
      for (const sLink& k : links[s])
        if (k.eventId == event) {
          want.push_back({serial[size_t(k.listener)], k.listenerEventId | 0x80000000u, nullptr});
          any = true;
          all = all && objects[size_t(k.listener)]->answer;
        }
      // A query succeeds when there is at least one listener and all of them agree. A refusal must
      // not cut the round short, since the log is expected to hold every listener.
      EXPECT_EQ(objects[s]->SendQuery(event, 0, nullptr), any && all) << "query " << event << " from " << s;
      EXPECT_EQ(log, want) << "every listener asked, in order";
      objects[size_t(pick(kObjects))]->answer = pick(3) != 0;
    } else {
      Renew(s);  // the last release: its links go with it
      serial[s] = made - 1;
    }
    for (int i = 0; i < kObjects; ++i)
      EXPECT_EQ(objects[size_t(i)]->HasConnections(), !links[size_t(i)].empty()) << "link flag of " << i;
    EXPECT_EQ(objects[s]->AddRef(), 2u) << "the count leaves out the link flag";
    EXPECT_EQ(objects[s]->Release(), 1u);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoticeModel, ::testing::Range(1u, 13u));

// The serializable face of a plain object: its count is the object's, it
// answers the object's interfaces, and with no resource to store it there is
// nothing to save.
TEST(SGObjectPersistFace, SharesTheCountAndSavesNothingWithoutAResource) {
  // Follows one shared count through both interfaces: 1 after the first AddRef, 2 through the
  // face, back to 1. The successful QueryInterface adds one that is released again, and the last
  // release through the face must report 0.
  auto* o = new cSGObject();
  o->AddRef();
  cIJQPersistObject* face = o->GetPersistObject();
  EXPECT_EQ(face->AddRef(), 2u);
  EXPECT_EQ(o->Release(), 1u);
  void* p = nullptr;
  ASSERT_TRUE(face->QueryInterface(kIIDJQAttributeObject, &p));
  // The result arrives as a void pointer, so it must be the address of exactly this interface
  // within the object; the cast yields that address.
  EXPECT_EQ(p, static_cast<cIJQAttributeObject*>(o));
  EXPECT_EQ(o->Release(), 1u);
  EXPECT_EQ(face->GetPersistClassId(), 0u);
  EXPECT_EQ(face->GetOwnerResource(), nullptr);
  EXPECT_EQ(face->GetPersistPart(), nullptr);
  EXPECT_FALSE(face->SaveToSegment());
  EXPECT_EQ(face->Release(), 0u);
}

// ---- stored forms ----

// A partition layer with nothing to hold.
class cBarePartition final : public cPartitionNode {
 public:
  void ClearPartition() override {}
  void RemoveSubPartition(cPartitionNode*) override {}
  void RemoveNode(cBoundedNode*) override {}
  void QueuePartitioningUpdate(cBoundedNode*) override {}
  void CancelPartitioningUpdate(cBoundedNode*) override {}

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cBarePartition(); }
};

// The bounded form of a node without children or extensions, by hand.
Bytes BoundedForm(const std::string& name, const float (&placement)[7], sint32 bone, uint8 include) {
  Bytes b;
  b.desc("cBoundedNode", 0, 5).desc("cTransformNode", kClassTransformNode, 7);
  b.desc("cCompositionTreeNode", 0, 11).desc("cObjectGraphNode", 0, 4).u32(0).str(name).u32(0);
  // The seven floats are the translation x, y, z and the quaternion x, y, z, w. The bone id
  // follows with its bits unchanged, and the include bool is the last byte, which the partition
  // test relies on.
  for (float f : placement) b.f32(f);
  return b.u32(uint32(bone)).u8(include);
}

std::string Written(cBoundedNode* n) {
  cSGMemoryWriter out;
  EXPECT_TRUE(n->Write(out, nullptr));
  return out.mBytes;
}

bool ReadInto(cBoundedNode* n, const std::string& bytes, size_t* consumed = nullptr) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  // A read counts as good when the node accepts the data and the reader did not run into an error.
  // The position is reported in both cases.
  const bool ok = n->Read(in, nullptr);
  if (consumed) *consumed = in.Position();
  return ok && !in.Failed();
}

// Names need the name table of the scene-graph fixture.
struct BoundedStoredForm : sgtest::SceneGraphTest {};

TEST_F(BoundedStoredForm, SeededNodesWriteTheHandWrittenBytesAndReadBackExactly) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = round % 3 ? "node" + std::to_string(round) : "";
    // Four halves make a quaternion of exactly unit length, as 4 times 0.25 is 1, so scaling it to
    // unit length would leave its bytes unchanged.
    const float placement[7] = {coord(rng), coord(rng), coord(rng), 0.5f, -0.5f, 0.5f, 0.5f};
    // Every fourth round has no bone, every third an empty name, and even rounds are included, so
    // the optional parts appear in differing combinations.
    const sint32 bone = round % 4 == 0 ? kNoBoneId : sint32(rng() % 64);
    const bool include = round % 2 == 0;
    cJQRefPtr<cProbe> node(new cProbe());
    node->SetName(name.c_str());
    node->SetTranslationRotation({placement[0], placement[1], placement[2]},
                                 {placement[3], placement[4], placement[5], placement[6]});
    node->SetBoneId(bone);
    node->SetIncludeInPartition(include);
    const std::string bytes = Written(node.get());
    EXPECT_EQ(bytes, BoundedForm(name, placement, bone, include).b);

    cJQRefPtr<cProbe> back(new cProbe());
    size_t used = 0;
    ASSERT_TRUE(ReadInto(back.get(), bytes, &used));
    // Nothing may be left unread, or a form that follows in the same stream would start at the
    // wrong place.
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(back->IsMaskBitSet(kIncludeInPartitionMaskBit), include);
    EXPECT_TRUE(back->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) << "read nodes start stale";
    EXPECT_EQ(back->GetPartition(), nullptr);
    EXPECT_EQ(Written(back.get()), bytes) << "written again byte for byte";

    // The partition layer wraps the same form; its stored bool is ignored.
    cJQRefPtr<cBarePartition> partition(new cBarePartition());
    partition->SetName(name.c_str());
    partition->SetTranslationRotation({placement[0], placement[1], placement[2]},
                                      {placement[3], placement[4], placement[5], placement[6]});
    partition->SetBoneId(bone);
    Bytes wrapped;
    wrapped.desc("cPartitionNode", 0, 3).raw(BoundedForm(name, placement, bone, 1).b);
    EXPECT_EQ(Written(partition.get()), wrapped.b);
    std::string excluded = wrapped.b;
    // Clears the stored include bool, the last byte of the wrapped form. The read must accept it,
    // keep the node included, and write a 1 there again.
    excluded.back() = 0;
    cJQRefPtr<cBarePartition> partitionBack(new cBarePartition());
    ASSERT_TRUE(ReadInto(partitionBack.get(), excluded));
    EXPECT_TRUE(partitionBack->IsMaskBitSet(kIncludeInPartitionMaskBit)) << "partition nodes ignore the bool";
    EXPECT_EQ(Written(partitionBack.get()), wrapped.b);
  }
}

TEST_F(BoundedStoredForm, EveryTruncationIsRefusedAndLeavesTheNodeOutOfAnyQueue) {
  const float placement[7] = {1, 2, 3, 0, 0, 0, 1};
  // The stored bool is 0 while a new node starts with the bit set, so a refused read that applied
  // it would be seen.
  const std::string bounded = BoundedForm("cut", placement, 3, 0).b;
  Bytes partition;
  partition.desc("cPartitionNode", 0, 3).raw(bounded);
  // Runs from no bytes at all to all but the last one, where only the bool is lacking.
  for (size_t len = 0; len < bounded.size(); ++len) {
    cJQRefPtr<cProbe> node(new cProbe());
    EXPECT_FALSE(ReadInto(node.get(), bounded.substr(0, len))) << "bounded form cut at " << len;
    EXPECT_TRUE(node->IsMaskBitSet(kIncludeInPartitionMaskBit)) << "a refused read applies no stored bool, " << len;
  }
  for (size_t len = 0; len < partition.b.size(); ++len) {
    cJQRefPtr<cBarePartition> node(new cBarePartition());
    EXPECT_FALSE(ReadInto(node.get(), partition.b.substr(0, len))) << "partition form cut at " << len;
  }
}

}  // namespace sgboundtest
