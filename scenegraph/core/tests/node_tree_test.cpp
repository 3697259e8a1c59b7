// The composition tree: links and events of adding and removing children,
// subtree walks, cloning, names, transforms, stale marks and the spatial
// refresh, visitors, node search, the key=value text functions and the
// stored forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/util/JQHash.h"
#include "scenegraph/core/SGBoundedNode.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/core/tests/support/NodeTreeResource.h"

namespace {

using sgtest::Bytes;

// A plain node that logs the tree events reaching it.
class cLogNode final : public cCompositionTreeNode {
 public:
  // The log is borrowed and must outlive the node. A null log switches logging off.
  explicit cLogNode(std::vector<std::string>* log, std::string name) : mpLog(log), msName(std::move(name)) {}
  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override {
    // The id alone does not prove what p2 points to. The type id is compared before the
    // static_cast, so an event sent with a null or different payload is not logged.
    if (mpLog && id == kMsgSubordinateListChanged && p2 && p2->GetTypeId() == kTypeIdSubordinateListChangedValue)
      mpLog->push_back(msName + ":list" + std::to_string(static_cast<cSubordinateListChangedValue*>(p2)->mnKind));
    if (mpLog && id == kMsgGraphConnChanged && p2 && p2->GetTypeId() == kTypeIdGraphConnChangedValue)
      mpLog->push_back(msName + ":conn" + std::to_string(static_cast<cGraphConnChangedValue*>(p2)->mnKind));
    // The event is logged before the base handles it, so the entries stand in the order in which
    // the events arrive.
    cCompositionTreeNode::HandleEvent(id, p1, p2, sender);
  }

 protected:
  // A copy gets no log, so cloning a tree adds no entries to the list of the original.
  cCompositionTreeNode* NewEmpty() override { return new cLogNode(nullptr, msName); }

 private:
  std::vector<std::string>* mpLog;
  std::string msName;
};

// A bounded node that counts its refreshes and keeps the bones it is given
// (mask bit 4 set: it gets them as a shape reference node does).
class cProbeBounded final : public cBoundedNode {
 public:
  explicit cProbeBounded(bool shapeRef = false) {
    if (shapeRef) SetMaskBit(kShapeRefNodeMaskBit, true);
  }
  // Counts the call and copies the bones before passing on to the base, since the array is the
  // caller's and the tests look at it after the call. A count of zero empties the kept list.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 count) override {
    ++refreshes;
    this->bones.assign(bones, bones + count);
    cBoundedNode::UpdateCachedSpatialData(world, bones, count);
  }
  int refreshes = 0;
  std::vector<sBoneTransform> bones;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cProbeBounded(); }
};

// A scene node standing in for the real one: it answers itself as the scene
// node and records the queue and partition calls.
class cFakeScene final : public cPartitionNode {
 public:
  // The mask bit is set as well as GetSceneNode being overridden, because the tree is asked both
  // ways: CountNodeTypes, for one, goes by the bits.
  cFakeScene() { SetMaskBit(kSceneNodeMaskBit, true); }
  cPartitionNode* GetSceneNode() override { return this; }
  void ClearPartition() override { log.push_back("clear"); }
  void RemoveSubPartition(cPartitionNode*) override { log.push_back("removeSub"); }
  // Besides logging, it takes the node out of its partition, so that a test can check that
  // GetPartition is null after a removal.
  void RemoveNode(cBoundedNode* node) override {
    log.push_back("remove");
    node->SetPartition(nullptr, 0);
  }
  // Just records the pointer, without a reference. Nothing processes the queue, so a node that was
  // queued once keeps its "update required" bit for the rest of the test.
  void QueuePartitioningUpdate(cBoundedNode* node) override { queued.push_back(node); }
  void CancelPartitioningUpdate(cBoundedNode* node) override { cancelled.push_back(node); }
  std::vector<std::string> log;
  std::vector<cBoundedNode*> queued, cancelled;

 protected:
  cCompositionTreeNode* NewEmpty() override { return new cFakeScene(); }
};

// An extension with an optional tag (name extension) or data-list name.
class cFakeExtension final : public cINodeExtension, public cINameExtension, public cIDataListExtensionName {
 public:
  cFakeExtension(const char* tag, const char* listName) : mpTag(tag), mpListName(listName) {}
  // Which interfaces are answered depends on the two strings, so one class can play a name
  // extension, a data-list extension or neither. A refused id leaves *out unwritten and takes no
  // reference. Each branch casts to the interface before storing to void*, because the bases sit
  // at different addresses inside the object.
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == kIIDExtension || iid == 1)
      *out = static_cast<cINodeExtension*>(this);
    else if (iid == kIIDNameExtension && mpTag)
      *out = static_cast<cINameExtension*>(this);
    else if (iid == kIIDDataListExtension && mpListName)
      *out = static_cast<cIDataListExtensionName*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  // The count starts at zero, so an object fresh from new belongs to nobody until its first
  // AddRef, and that holder's Release deletes it.
  uint32 AddRef() override { return ++mnRefs; }
  uint32 Release() override {
    if (--mnRefs == 0) {
      delete this;
      // Returns a literal zero, as mnRefs no longer exists after the delete.
      return 0;
    }
    return mnRefs;
  }
  cINodeExtension* GetNext() override { return mpNext; }
  void SetOwner(cObjectGraphNode* owner) override { mpOwner = owner; }
  cObjectGraphNode* GetOwner() override { return mpOwner; }
  void SetNext(cINodeExtension* next) override {
    // The new extension is referenced before the old one is released, so setting the same one
    // again cannot delete it in between.
    if (next) next->AddRef();
    if (mpNext) mpNext->Release();
    mpNext = next;
  }
  bool IsPersistent() override { return false; }
  // The copy takes the two strings but starts with no owner, no next extension and a zero count.
  cINodeExtension* Clone() override { return new cFakeExtension(mpTag, mpListName); }
  const char* GetTag() override { return mpTag; }
  const char* GetName() override { return mpListName; }

 private:
  ~cFakeExtension() = default;
  // Both strings are borrowed. The tests pass literals, which live long enough for copies as well.
  const char* mpTag;
  const char* mpListName;
  cObjectGraphNode* mpOwner = nullptr;
  cINodeExtension* mpNext = nullptr;
  uint32 mnRefs = 0;
};

template <class T>
cJQRefPtr<T> Make(T* node) {
  // The pointer returned holds the node's one reference until the node is linked into a tree; the
  // reference counts checked in the tests build on that.
  return cJQRefPtr<T>(node);
}

struct NodeTest : sgtest::SceneGraphTest {
  std::vector<std::string> log;
  cJQCOM com;
  void SetUp() override {
    sgtest::SceneGraphTest::SetUp();
    ASSERT_TRUE(com.Start());
    // Adds the scene graph's classes to the module's director once COM has started, so that
    // objects can be made by class id. A failed Start leaves SetUp before this line.
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  }
  void TearDown() override {
    // Stops in the reverse order of SetUp: COM first, then what the base fixture set up.
    com.Stop();
    sgtest::SceneGraphTest::TearDown();
  }
  // Follows the sibling links, so the result shows the order of the list itself. The pointers
  // carry no references and are good only while the tree holds the nodes.
  static std::vector<cCompositionTreeNode*> Children(cCompositionTreeNode* n) {
    std::vector<cCompositionTreeNode*> out;
    for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
    return out;
  }
  static std::vector<cCompositionTreeNode*> Walk(cCompositionTreeNode* root, bool post, cNodeFilter* filter) {
    std::vector<cCompositionTreeNode*> out;
    cNodeRange range;
    // The walk runs from the range's begin to its end, and a null filter visits the whole subtree.
    // A filter has to live until the loop is done, because it may be asked at each step.
    root->GetSubtree(range, post, filter);
    for (; !range.AtEnd(); range.Next()) out.push_back(range.Get());
    return out;
  }
};

TEST_F(NodeTest, ChildrenComeOutInReverseOfAddingAndRemovalRelinks) {
  auto root = Make(new cLogNode(&log, "P"));
  auto n1 = Make(new cCompositionTreeNode()), n2 = Make(new cCompositionTreeNode()),
       n3 = Make(new cCompositionTreeNode());
  for (auto* n : {n1.get(), n2.get(), n3.get()}) ASSERT_TRUE(root->AddChild(n));
  EXPECT_EQ(Children(root.get()), (std::vector<cCompositionTreeNode*>{n3.get(), n2.get(), n1.get()}));
  // One AddChild gives three entries at the parent: list kind 0, then the connection event, then
  // list kind 2. Entries from the two later adds follow, so only the first three are looked at.
  EXPECT_EQ(log[0], "P:list0");
  EXPECT_EQ(log[1], "P:conn0") << "the child's GraphConnChanged reaches the parent first";
  EXPECT_EQ(log[2], "P:list2");
  // n3 was added after n2 and stands before it in the list; its link to the next sibling is the
  // second reference.
  EXPECT_EQ(n2->GetRefCount(), 2u) << "held by the test and by its previous sibling";

  log.clear();
  ASSERT_TRUE(root->RemoveChild(n2.get()));
  EXPECT_EQ(log, (std::vector<std::string>{"P:conn1", "P:list1", "P:list3"}));
  // n2 was in the middle, so both neighbours have to be joined to each other, in both directions.
  EXPECT_EQ(n3->GetNextSibling(), n1.get());
  EXPECT_EQ(n1->GetPrevSibling(), n3.get());
  EXPECT_EQ(n2->GetParent(), nullptr);
  EXPECT_EQ(n2->GetNextSibling(), nullptr);
  EXPECT_EQ(n2->GetRefCount(), 1u);
  EXPECT_FALSE(root->RemoveChild(n2.get())) << "no longer a child";

  // Now the first child goes, which makes n1 the first; its link back must be cleared, or it would
  // point at a node that has left the tree.
  ASSERT_TRUE(root->RemoveChild(n3.get()));
  ASSERT_TRUE(root->RemoveChild(n1.get()));
  EXPECT_FALSE(root->HasChildren());
  EXPECT_EQ(n1->GetPrevSibling(), nullptr);
}

TEST_F(NodeTest, AddChildRefusesNodesThatWouldCorruptTheTree) {
  auto a = Make(new cCompositionTreeNode()), b = Make(new cCompositionTreeNode()),
       c = Make(new cCompositionTreeNode()), other = Make(new cCompositionTreeNode());
  ASSERT_TRUE(a->AddChild(b.get()));
  ASSERT_TRUE(b->AddChild(c.get()));
  struct sCase {
    const char* what;
    cCompositionTreeNode* parent;
    cCompositionTreeNode* child;
  };
  // The chain is a > b > c. The first three cases would close a loop, and a walk down the children
  // would then never end. The fourth would put c into two child lists at once, although a node has
  // a single parent and a single set of sibling links.
  for (sCase k : {sCase{"itself", c.get(), c.get()}, sCase{"its parent", c.get(), b.get()},
                  sCase{"the root", c.get(), a.get()}, sCase{"a child with a parent", other.get(), c.get()},
                  sCase{"null", other.get(), nullptr}}) {
    EXPECT_FALSE(k.parent->AddChild(k.child)) << k.what;
  }
  // A refused call must leave both sides as they were, hence the checks on the old parent and on
  // the new one.
  EXPECT_EQ(Children(a.get()).size(), 1u);
  EXPECT_EQ(c->GetParent(), b.get());
  EXPECT_FALSE(other->HasChildren());
}

// root > (B > B1), (A > A1): children added A then B, so B is first.
struct WalkTest : NodeTest {
  cJQRefPtr<cCompositionTreeNode> root{new cCompositionTreeNode()}, a{new cCompositionTreeNode()},
      a1{new cCompositionTreeNode()}, b{new cCompositionTreeNode()}, b1{new cCompositionTreeNode()};
  void SetUp() override {
    NodeTest::SetUp();
    root->AddChild(a.get());
    root->AddChild(b.get());
    a->AddChild(a1.get());
    b->AddChild(b1.get());
  }
};

class cAnswer final : public cNodeFilter {
 public:
  cAnswer(cCompositionTreeNode* node, uint32 answer) : mpNode(node), mnAnswer(answer) {}
  // Gives the special answer for one node and kVisit for the others, so each case shows the effect
  // of a single answer.
  uint32 Test(cCompositionTreeNode* node) override { return node == mpNode ? mnAnswer : kVisit; }

 private:
  cCompositionTreeNode* mpNode;
  uint32 mnAnswer;
};

TEST_F(WalkTest, BothOrdersWithFilters) {
  using V = std::vector<cCompositionTreeNode*>;
  cCompositionTreeNode *R = root.get(), *A = a.get(), *A1 = a1.get(), *B = b.get(), *B1 = b1.get();
  struct sCase {
    const char* what;
    cCompositionTreeNode* filtered;
    uint32 answer;
    V pre, post;
  };
  // kSkipSubtree drops the node with all below it, while kSkipNode drops the node alone and still
  // goes on to its children: skipping A keeps A1. When the root's subtree is skipped, the range is
  // at its end from the start.
  const sCase cases[] = {
      {"no filter", nullptr, 0, {R, B, B1, A, A1}, {B1, B, A1, A, R}},
      {"skip A's subtree", A, cNodeFilter::kSkipSubtree, {R, B, B1}, {B1, B, R}},
      {"skip A only", A, cNodeFilter::kSkipNode, {R, B, B1, A1}, {B1, B, A1, R}},
      {"skip the root only", R, cNodeFilter::kSkipNode, {B, B1, A, A1}, {B1, B, A1, A}},
      {"skip everything", R, cNodeFilter::kSkipSubtree, {}, {}},
  };
  for (const sCase& c : cases) {
    cAnswer filter(c.filtered, c.answer);
    // The first case passes a null pointer, not a filter that agrees to everything, so the path
    // without a filter is covered too.
    cNodeFilter* f = c.filtered ? &filter : nullptr;
    EXPECT_EQ(Walk(R, false, f), c.pre) << c.what;
    EXPECT_EQ(Walk(R, true, f), c.post) << c.what;
  }
}

TEST_F(WalkTest, IteratorsCloneAndCompare) {
  cNodeRange range;
  root->GetSubtree(range, false, nullptr);
  // Moves off the root to B, so that begin and current differ in the checks below.
  range.Next();
  cCompositionTreeIterator* copy = range.GetCurrent()->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Equals(range.GetCurrent()));
  copy->Next();
  EXPECT_EQ(copy->Get(), b1.get());
  EXPECT_EQ(range.Get(), b.get()) << "the copy walks on its own";
  EXPECT_EQ(range.GetBegin()->Get(), root.get()) << "begin stays where the walk started";
  // Clone returned a reference that belongs to the caller, so it has to be given back here.
  copy->Release();
}

TEST_F(NodeTest, WalksPastTheInlineLevelsAndWithoutAllocating) {
  // A chain of 40 levels: the stack grows past its 16 inline entries.
  std::vector<cJQRefPtr<cCompositionTreeNode>> chain;
  chain.emplace_back(new cCompositionTreeNode());
  for (int i = 1; i < 40; ++i) {
    chain.emplace_back(new cCompositionTreeNode());
    chain[i - 1]->AddChild(chain[i].get());
  }
  std::vector<cCompositionTreeNode*> pre = Walk(chain[0].get(), false, nullptr);
  std::vector<cCompositionTreeNode*> post = Walk(chain[0].get(), true, nullptr);
  ASSERT_EQ(pre.size(), 40u);
  ASSERT_EQ(post.size(), 40u);
  // In a chain, pre-order runs from the top down and post-order from the bottom up: entry 0 of
  // post is chain[39] and entry 39 is chain[0].
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(pre[i], chain[i].get());
    EXPECT_EQ(post[i], chain[39 - i].get());
  }
  // Unlinks from the bottom, chain[39] first, so that no node still has a child when the vector
  // lets go of it.
  for (int i = 38; i >= 0; --i) chain[i]->RemoveChild(chain[i + 1].get());
}

TEST_F(NodeTest, CloneModes) {
  auto root = Make(new cTransformNode());
  auto child = Make(new cTransformNode());
  auto grandChild = Make(new cCompositionTreeNode());
  root->SetName("Root");
  root->SetTranslation({1, 2, 3});
  root->SetBoneId(0);
  // Bit 20 stands for the bits a copy takes over. The partitioning bit set next must not be taken
  // over, since the copy is in no scene's queue.
  root->SetMaskBit(20, true);
  root->SetMaskBit(kPartitioningUpdateReqMaskBit, true);
  root->AddChild(child.get());
  child->AddChild(grandChild.get());
  root->AddExtension(new cFakeExtension(nullptr, "list"));

  struct sCase {
    uint32 mode;
    size_t children;
    bool copied;
  };
  // Mode 0 copies the node alone, mode 1 copies it with its subtree, and mode 2 gives an empty
  // node of the same kind: no name, zero translation, no extension.
  for (sCase c : {sCase{0, 0, true}, sCase{1, 1, true}, sCase{2, 0, false}}) {
    cTransformNode* copy = nullptr;
    ASSERT_TRUE(root->Clone(c.mode, kIIDTransformNode, reinterpret_cast<void**>(&copy), nullptr)) << c.mode;
    cJQRefPtr<cTransformNode> held;
    // Clone hands over a reference, so the pointer takes it with Attach and adds none of its own.
    held.Attach(copy);
    EXPECT_EQ(Children(copy).size(), c.children) << c.mode;
    EXPECT_EQ(copy->GetName() != nullptr, c.copied) << c.mode;
    EXPECT_EQ(copy->GetLocal().mvTranslation.y, c.copied ? 2.0f : 0.0f) << c.mode;
    EXPECT_EQ(copy->GetFirstExtension() != nullptr, c.copied) << c.mode;
    if (!c.copied) continue;
    EXPECT_TRUE(copy->IsMaskBitSet(20));
    EXPECT_EQ(copy->GetBoneId(), 0);
    EXPECT_NE(copy->GetFirstExtension(), root->GetFirstExtension()) << "extensions are cloned";
    // Every copy is stale and not queued.
    std::vector<cCompositionTreeNode*> all = Walk(copy, false, nullptr);
    for (cCompositionTreeNode* n : all) {
      EXPECT_TRUE(n->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
      EXPECT_FALSE(n->IsMaskBitSet(kPartitioningUpdateReqMaskBit));
    }
    if (c.mode == 1) {
      // The walk gives the copy, the copied child and the copied grandchild in that order, so
      // all[1] corresponds to child, which was a transform node.
      ASSERT_EQ(all.size(), 3u);
      EXPECT_NE(all[1], child.get());
      EXPECT_NE(dynamic_cast<cTransformNode*>(all[1]), nullptr) << "the class is kept";
    }
  }
}

TEST_F(NodeTest, NamesAndTheirMigrationFromNameExtensions) {
  auto node = Make(new cCompositionTreeNode());
  EXPECT_EQ(node->GetName(), nullptr);
  node->SetName("Camera");
  EXPECT_STREQ(node->GetName(), "Camera");
  node->SetName(nullptr);
  EXPECT_EQ(node->GetName(), nullptr);
  // An unnamed node has name handle -1, and setting a null name goes back to that state.
  EXPECT_EQ(node->GetNameHandle(), -1);

  auto old = Make(new cCompositionTreeNode());
  old->AddExtension(new cFakeExtension(nullptr, "keep"));
  old->AddExtension(new cFakeExtension("Bip01 Head", nullptr));
  // Asking for the name is what moves it: the node has no name of its own, so it takes the tag
  // from the extension that answers the name interface and removes that extension. The count below
  // therefore has to come after this call. The "keep" extension answers only as a data list and
  // stays.
  EXPECT_STREQ(old->GetName(), "Bip01 Head") << "the name extension gives the name, case kept";
  int extensions = 0;
  for (cINodeExtension* e = old->GetFirstExtension(); e; e = e->GetNext()) ++extensions;
  EXPECT_EQ(extensions, 1) << "and is removed";
}

TEST_F(NodeTest, WorldTransformsAndTransformAttributes) {
  auto parent = Make(new cTransformNode());
  auto child = Make(new cTransformNode());
  parent->AddChild(child.get());
  cRigidTransform world;
  child->GetWorldTransform(world);
  EXPECT_EQ(world.mqRotation.w, 1.0f) << "identity";
  auto plainRoot = Make(new cCompositionTreeNode());
  plainRoot->GetWorldTransform(world);
  EXPECT_EQ(world.mvTranslation.x, 0.0f);
  EXPECT_EQ(plainRoot->GetSceneNode(), nullptr);

  // P turns 90 degrees about z and sits at (10, 0, 0); T sits at (1, 0, 0) in P.
  parent->SetTranslationRotation({10, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, 1.5707964f));
  // In P the child sits at (1, 0, 0). The quarter turn about z takes that to (0, 1, 0), and P's
  // translation then gives (10, 1, 0), the values checked next.
  child->SetTranslation({1, 0, 0});
  child->GetWorldTransform(world);
  EXPECT_NEAR(world.mvTranslation.x, 10.0f, 1e-5);
  EXPECT_NEAR(world.mvTranslation.y, 1.0f, 1e-5);
  parent->GetWorldTransform(world);
  EXPECT_EQ(world.mvTranslation.x, 10.0f) << "a root's world is its local transform";

  child->SetRotation(cQuaternion(0, 1, 0, 0));
  EXPECT_EQ(child->GetLocal().mvTranslation.x, 1.0f) << "SetRotation keeps the translation";
  child->SetTranslation({2, 0, 0});
  EXPECT_EQ(child->GetLocal().mqRotation.y, 1.0f) << "SetTranslation keeps the rotation";

  cAttributeValueRigidTransform t(cRigidTransform({4, 5, 6}, cQuaternion(0, 0, 0, 1)));
  // Set with index 7 and read back with index 0: the index makes no difference for this attribute.
  EXPECT_TRUE(child->SetAttribute(kBoneTransform, 7, &t));
  cAttributeValueRigidTransform back;
  EXPECT_TRUE(child->GetAttribute(&back, kBoneTransform, 0));
  EXPECT_EQ(back.mTransform.mvTranslation.z, 6.0f);
  // A single float where three are registered. The call must fail without touching the
  // translation, which keeps the 4 set just before.
  cAttributeValueF1 wrongKind(9);
  EXPECT_FALSE(child->SetAttribute(kBoneTranslation, 0, &wrongKind)) << "not the registered three floats";
  EXPECT_EQ(child->GetLocal().mvTranslation.x, 4.0f);
  cAttributeValueInt bone;
  EXPECT_TRUE(child->GetAttribute(&bone, kBoneID, 0));
  EXPECT_EQ(bone.mnValue, kNoBoneId);
  EXPECT_EQ(child->GetAttributeInfoCount(), SGTransformInfoTable().Count());
}

TEST_F(NodeTest, ConcatenationsPutTheLocalTransformOnTheRightSide) {
  // Local: turn 90 degrees about z, then move by (1, 0, 0); in: move by (0, 2, 0).
  auto node = Make(new cTransformNode());
  node->SetTranslationRotation({1, 0, 0}, cQuaternion::FromAxisAngle({0, 0, 1}, 1.5707964f));
  // The same move is given in the rigid and in the general form, so one expected point serves both
  // overloads.
  const cRigidTransform inRigid({0, 2, 0}, cQuaternion());
  const cTransform in = cTransform::CenterFrame({0, 2, 0});
  cRigidTransform outRigid;
  cTransform out;
  struct sCase {
    const char* what;
    bool withLocal;
    cVector3 origin;  // where the origin lands
  };
  // Local first: the origin goes to (1, 0, 0), and the move by (0, 2, 0) gives (1, 2, 0). In
  // first: the origin goes to (0, 2, 0), the quarter turn takes it to (-2, 0, 0), and the local
  // translation gives (-1, 0, 0).
  for (sCase c : {sCase{"local, then in", false, {1, 2, 0}}, sCase{"in, then local", true, {-1, 0, 0}}}) {
    if (c.withLocal) {
      node->ConcatenateWithLocal(outRigid, inRigid);
      node->ConcatenateWithLocal(out, in);
    } else {
      node->ConcatenateLocal(outRigid, inRigid);
      node->ConcatenateLocal(out, in);
    }
    cVector3 p(0, 0, 0);
    outRigid.TransformPoint(p);
    const cVector3 q = out.TransformPoint({0, 0, 0});
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i], c.origin[i], 1e-5) << c.what << " (rigid) " << i;
      EXPECT_NEAR(q[i], c.origin[i], 1e-5) << c.what << " (general) " << i;
    }
    // The general form's flags describe its turned matrix: its inverse, its
    // inverse point and vector maps and its bounds undo or follow the turn.
    const cVector3 off(3, -1, 2);
    const cVector3 back = out.InverseTransformPoint(out.TransformPoint(off));
    const cVector3 dir = out.InverseTransformVector(out.TransformVector(off));
    // A box with no extent. Turning a box usually widens it, but here the result must be exactly
    // the moved point, so it can be compared with TransformPoint.
    cBoundingBox box(off, off);
    box.Transform(out);
    const cVector3 moved = out.TransformPoint(off);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(back[i], off[i], 1e-5) << c.what << " (general inverse) " << i;
      EXPECT_NEAR(dir[i], off[i], 1e-5) << c.what << " (general inverse vector) " << i;
      EXPECT_NEAR(box.mvMin[i], moved[i], 1e-5) << c.what << " (general bounds) " << i;
    }
  }
  auto plain = Make(new cCompositionTreeNode());
  plain->ConcatenateLocal(outRigid, inRigid);
  EXPECT_EQ(outRigid.mvTranslation.y, 2.0f) << "a plain node copies";
}

TEST_F(NodeTest, MovesMarkOnceAndOneRefreshServesTheStaleSubtree) {
  auto scene = Make(new cFakeScene());
  auto top = Make(new cProbeBounded()), below = Make(new cProbeBounded());
  scene->AddChild(top.get());
  top->AddChild(below.get());
  EXPECT_EQ(scene->queued.size(), 2u) << "both bounded nodes queued when linked";
  cRigidTransform world;
  // Asking the lower node refreshes from the top of the stale part, so top's counter goes up as
  // well although it was not asked.
  below->GetWorldTransform(world);
  EXPECT_EQ(top->refreshes, 1);
  EXPECT_EQ(below->refreshes, 1);
  EXPECT_FALSE(below->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));

  top->SetTranslation({0, 0, 5});
  EXPECT_TRUE(below->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) << "the subtree is marked";
  EXPECT_EQ(scene->queued.size(), 2u) << "still queued (bit 13 stays set): not queued again";
  top->SetTranslation({0, 0, 6});
  // This one call brings both nodes up to date; the call for top after it finds nothing stale and
  // refreshes nothing.
  below->GetWorldTransform(world);
  top->GetWorldTransform(world);
  EXPECT_EQ(top->refreshes, 2) << "one refresh for two moves";
  EXPECT_EQ(below->refreshes, 2);
  EXPECT_EQ(world.mvTranslation.z, 6.0f);

  cBoundingBox box;
  // No bounds were given to the node, so its world box shrinks to its position, with z 6 at both
  // ends.
  below->GetWorldBoundingBox(box);
  EXPECT_EQ(box.mvMin.z, 6.0f);
  EXPECT_EQ(box.mvMax.z, 6.0f);

  // Puts below into a partition by hand, as the fake scene never does it. top stays without one,
  // so the removal logs a single "remove".
  below->SetPartition(scene.get(), 3);
  scene->RemoveChild(top.get());
  EXPECT_EQ(scene->cancelled.size(), 2u) << "queued updates of the removed subtree cancelled";
  EXPECT_EQ(scene->log, std::vector<std::string>{"remove"});
  EXPECT_EQ(below->GetPartition(), nullptr);
}

TEST_F(NodeTest, IncludeInPartitionSendsOnlyOnChange) {
  auto scene = Make(new cFakeScene());
  auto node = Make(new cProbeBounded());
  scene->AddChild(node.get());
  cRigidTransform world;
  node->GetWorldTransform(world);
  std::vector<uint32> events;
  struct cListener final : cJQAttributeObject {
    std::vector<uint32>* events;
    void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* s) override {
      // Making the connection sends an event of its own to the listener, which would spoil the
      // list of expected ids.
      if (id != kMsgConnectionChanged) events->push_back(id);
      cJQAttributeObject::HandleEvent(id, p1, p2, s);
    }
  };
  cJQRefPtr<cListener> listener(new cListener());
  // HandleEvent writes through this pointer, so it has to be set before the listener is connected.
  listener->events = &events;
  // The last argument is the id under which the event reaches the listener, which is why the list
  // is compared with 1 and not with the message constant.
  node->Connect(kMsgIncludeInPartitionStateChanged, listener.get(), 1);
  // A new node is already included in partitioning, so this sets the value it has and must send
  // nothing.
  node->SetIncludeInPartition(true);
  EXPECT_TRUE(events.empty()) << "the current value";
  node->SetIncludeInPartition(false);
  EXPECT_EQ(events, std::vector<uint32>{1});
  EXPECT_FALSE(node->IsMaskBitSet(kIncludeInPartitionMaskBit));
}

TEST_F(NodeTest, BoneListsReachShapeReferenceNodesUnderTheirSkeleton) {
  // skeleton root S (bone 0) > bone 5 > bone 6; S > shape node (bit 4); S > plain
  auto s = Make(new cProbeBounded());
  auto b5 = Make(new cTransformNode()), b6 = Make(new cTransformNode()), plain = Make(new cTransformNode());
  auto shape = Make(new cProbeBounded(true));
  s->SetBoneId(0);
  b5->SetBoneId(5);
  b6->SetBoneId(6);
  b5->SetTranslation({1, 0, 0});
  b6->SetTranslation({0, 2, 0});
  // plain gets no bone id and so must not show up in the bone list.
  s->AddChild(plain.get());
  s->AddChild(b5.get());
  b5->AddChild(b6.get());
  // Added last, the shape comes before the bones among S's children. It still has to receive all
  // three, so the list must be complete before the shape is refreshed.
  s->AddChild(shape.get());
  cRigidTransform world;
  shape->GetWorldTransform(world);
  ASSERT_EQ(shape->bones.size(), 3u);
  EXPECT_EQ(shape->bones[0].boneId, 0) << "the skeleton root first";
  EXPECT_EQ(shape->bones[1].boneId, 5);
  EXPECT_EQ(shape->bones[2].boneId, 6);
  // Bone 6 sits at (0, 2, 0) in bone 5, which sits at (1, 0, 0) in S, so its world position is (1,
  // 2, 0).
  EXPECT_EQ(shape->bones[2].world.mvTranslation.y, 2.0f);
  EXPECT_EQ(shape->bones[2].world.mvTranslation.x, 1.0f);

  // Moving bone 6 marks the whole skeleton from S.
  b6->SetTranslation({0, 3, 0});
  EXPECT_TRUE(s->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
  EXPECT_TRUE(shape->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
  EXPECT_EQ(FindSpatialUpdateRoot(b6.get()), s.get());
  EXPECT_EQ(FindSpatialUpdateRoot(plain.get()), s.get()) << "a plain node inside the skeleton answers its root";
}

TEST_F(NodeTest, QueriesClimbToTheFirstAnsweringAncestorAndEventsReachTheParentFirst) {
  struct cAnswering final : cJQAttributeObject {
    bool HandleQuery(uint32, uintptr_t, cAttributeValue*) override { return true; }
  };
  auto top = Make(new cLogNode(&log, "T"));
  auto middle = Make(new cCompositionTreeNode()), leaf = Make(new cCompositionTreeNode());
  top->AddChild(middle.get());
  middle->AddChild(leaf.get());
  // The same query is sent twice, before and after the listener is connected, so the second answer
  // can come from nothing else.
  EXPECT_FALSE(leaf->SendQuery(0x42, 0, nullptr)) << "nobody answers";
  cJQRefPtr<cAnswering> answering(new cAnswering());
  // The query starts at leaf, which has no listener, and climbs through middle to top before it is
  // answered.
  top->Connect(0x42, answering.get(), 0x43);
  EXPECT_TRUE(leaf->SendQuery(0x42, 0, nullptr)) << "the top node's listener answers for the whole chain";

  // Adding the children has logged events at T, so the log is emptied before the part that checks
  // it.
  log.clear();
  middle->SendEvent(kMsgSubordinateListChanged, 0, nullptr);
  EXPECT_TRUE(log.empty()) << "an event without its payload is not taken for one";
  cSubordinateListChangedValue value(2);
  middle->SendEvent(kMsgSubordinateListChanged, 0, &value);
  EXPECT_EQ(log, std::vector<std::string>{"T:list2"}) << "the parent hears its child's event";

  sAttributeBindingRange bindings;
  leaf->GetAttributeIndexRange(bindings, kBoneID);
  ASSERT_TRUE(bindings.current && bindings.end);
  EXPECT_TRUE(bindings.current->Equals(bindings.end.get())) << "the base's binding range is empty";
}

TEST_F(NodeTest, BoneIdOfASceneNodeIsOnlyStored) {
  auto scene = Make(new cFakeScene());
  auto child = Make(new cProbeBounded());
  scene->AddChild(child.get());
  cRigidTransform world;
  // A new child is stale. Reading its transform clears the mark, without which the check after
  // SetBoneId would say nothing.
  child->GetWorldTransform(world);
  scene->SetBoneId(0);
  EXPECT_EQ(scene->GetBoneId(), 0);
  EXPECT_FALSE(child->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit)) << "nothing marked";
  // On an ordinary node a new bone id does mark it as stale, unlike the one set on the scene
  // above. The scene does not count as a skeleton root, so the search for the root stops at the
  // child.
  child->SetBoneId(3);
  EXPECT_EQ(FindSpatialUpdateRoot(child.get()), child.get()) << "a skeleton rooted at a scene node: the bone itself";
  EXPECT_TRUE(child->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
}

// ---- visitors ----

struct cBoundedCounter final : cNodeVisitor {
  std::vector<std::string> seen;
  // Only the bounded and transform calls are overridden. A node of a more derived kind ends up in
  // one of them through the default calls, and each entry shows where it landed.
  void VisitBoundedNode(cCompositionTreeNode*) override { seen.push_back("bounded"); }
  void VisitTransformNode(cCompositionTreeNode*) override { seen.push_back("transform"); }
};

TEST_F(NodeTest, VisitorsFallBackToTheNearestBase) {
  auto scene = Make(new cFakeScene());
  auto bounded = Make(new cProbeBounded());
  auto n1 = Make(new cCompositionTreeNode());
  auto n2 = Make(new cTransformNode());
  scene->AddChild(n1.get());
  scene->AddChild(n2.get());
  n2->AddChild(bounded.get());
  auto* visitor = new cBoundedCounter();
  // A visitor starts with no references, so the test takes one. The Release below answering zero
  // shows that Traverse kept none.
  visitor->AddRef();
  visitor->Traverse(scene.get());
  // scene -> partition -> transform; n2 first (added last); the plain node
  // falls to the empty composition-tree Visit.
  EXPECT_EQ(visitor->seen, (std::vector<std::string>{"transform", "transform", "bounded"}));
  EXPECT_EQ(visitor->Release(), 0u);

  EXPECT_STREQ(GetMaskBitName(14), "Unknown App Bit");
  EXPECT_STREQ(GetMaskBitName(12), "kCachedSpatialDataUpdateReqMaskBit");
  sNodeTypeCounts counts;
  CountNodeTypes(scene.get(), counts);
  // Only the node passed in is counted, not its descendants. One node may raise several counters,
  // as the scene does for the scene bit and the partition bit, so the counters need not add up to
  // the total.
  EXPECT_EQ(counts.total, 1u);
  EXPECT_EQ(counts.perBit[kSceneNodeMaskBit], 1u);
  EXPECT_EQ(counts.perBit[kPartitionNodeMaskBit], 1u);
  EXPECT_EQ(GetReferenceCount(n1->GetSerializable()), 2u) << "the test's and the parent's";
}

// ---- search ----

TEST_F(NodeTest, SearchByNameAndHash) {
  auto root = Make(new cTransformNode()), head = Make(new cTransformNode()), skipped = Make(new cTransformNode()),
       inSkipped = Make(new cTransformNode()), later = Make(new cTransformNode());
  auto group = Make(new cCompositionTreeNode());
  root->SetName("root");
  head->SetName("head");
  skipped->SetName("arm");
  inSkipped->SetName("hand");
  group->SetName("Head");  // not a transform node: the search goes on into its children
  later->SetName("HEAD");
  root->AddChild(head.get());
  root->AddChild(skipped.get());
  skipped->AddChild(inSkipped.get());
  root->AddChild(group.get());
  group->AddChild(later.get());
  // The third argument of the search functions is the number of a mask bit that marks subtrees to
  // pass over; -1 passes over nothing.
  skipped->SetMaskBit(14, true);
  // The root has the bit too, to show that it is not applied to the node where the search begins.
  root->SetMaskBit(14, true);

  // The children come out as group, skipped, head. Group has a matching name but is no transform
  // node, so the search goes below it and finds later before it ever gets to head.
  EXPECT_EQ(FindTransformNodeByName("HeAd", root.get(), -1), later.get()) << "pre-order from the first child";
  EXPECT_EQ(FindTransformNodeByName("hand", root.get(), 14), nullptr) << "under a skipped child";
  EXPECT_EQ(FindTransformNodeByName("hand", root.get(), -1), inSkipped.get());
  EXPECT_EQ(FindTransformNodeByName("ROOT", root.get(), 14), root.get()) << "the start node is tested anyway";
  // The hash ignores case, so "HAND" hashed here matches the node named "hand".
  EXPECT_EQ(FindTransformNodeByNameHash(HashStringCRC32("HAND", true), root.get(), -1), inSkipped.get());
  EXPECT_EQ(FindTransformNodeByNameHash(0x12345678, root.get(), -1), nullptr);

  cCompositionTreeNode* found = nullptr;
  EXPECT_TRUE(FindNodeByName("head", root.get(), -1, kIIDCompositionTreeNode, reinterpret_cast<void**>(&found)));
  EXPECT_EQ(found, group.get()) << "any node answering the interface";
  // A node found through an interface id comes with a reference, which the caller has to release.
  found->Release();
  // A recognisable pointer value that is never followed. It shows that an unsuccessful search
  // leaves the output alone and does not set it to null.
  void* untouched = reinterpret_cast<void*>(uintptr_t(4));
  EXPECT_FALSE(FindNodeByName("nobody", root.get(), -1, kIIDCompositionTreeNode, &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<void*>(uintptr_t(4)));
  SetNodeName(head.get(), "neck");
  EXPECT_STREQ(GetNodeName(head.get()), "neck");
}

TEST_F(NodeTest, DataListExtensionsByName) {
  auto node = Make(new cCompositionTreeNode());
  node->AddExtension(new cFakeExtension(nullptr, "anim"));
  node->AddExtension(new cFakeExtension(nullptr, "other"));
  node->AddExtension(new cFakeExtension(nullptr, "ANIM"));
  // The last argument is where to go on from: null begins at the first extension, and passing the
  // previous hit returns the next one. Names compare without case, so "Anim" finds "anim" and
  // "ANIM".
  cINodeExtension* first = FindDataListExtension(node.get(), "Anim", nullptr);
  ASSERT_NE(first, nullptr);
  cINodeExtension* second = FindDataListExtension(node.get(), "Anim", first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FindDataListExtension(node.get(), "Anim", second), nullptr);
  EXPECT_EQ(FindDataListExtension(node.get(), "missing", nullptr), nullptr);
  RemoveDataListExtensions(node.get(), "missing");
  // The two matches stand on either side of "other", so the removal has to carry on past an entry
  // that it keeps.
  RemoveDataListExtensions(node.get(), "anim");
  ASSERT_NE(node->GetFirstExtension(), nullptr);
  EXPECT_EQ(node->GetFirstExtension()->GetNext(), nullptr) << "only \"other\" is left";
}

TEST(KeyValueText, SetAndGet) {
  struct sSet {
    const char* before;
    const char* key;
    const char* value;
    const char* after;
  };
  // A new pair goes to the end, after a separator if the text does not end with one; an empty text
  // gets one as well, giving ";a=1;". Keys match without case and take the new spelling. A null
  // value removes the pair, each occurrence of a key is changed, entries without "=" stay, and
  // "ab" does not match "abc".
  for (sSet c : {sSet{"", "a", "1", ";a=1;"}, sSet{"a=1;b=3;", "a", "2", "a=2;b=3;"},
                 sSet{"A=1;b=3;", "a", "2", "a=2;b=3;"}, sSet{"a=1;b=3;", "a", nullptr, "b=3;"},
                 sSet{"b=3;a=1", "b", nullptr, "a=1"}, sSet{"a=1", "b", "4", "a=1;b=4;"},
                 sSet{"a=1;x;a=5;", "a", "7", "a=7;x;a=7;"}, sSet{"abc=1", "ab", "2", "abc=1;ab=2;"}}) {
    cJQString text(c.before);
    SetKeyValueInText(text, c.key, c.value, ';');
    EXPECT_STREQ(text.ToChar(), c.after) << c.before << " " << c.key;
  }
  struct sGet {
    const char* text;
    const char* key;
    const char* value;
  };
  // Empty entries between separators are passed over, a key has to match as a whole, and a value
  // may contain spaces.
  for (sGet c : {sGet{"a=1;;b=2", "b", "2"}, sGet{"a=1;;b=2", "c", ""}, sGet{"ab=1", "a", ""},
                 sGet{"x=1;A=q r;", "a", "q r"}}) {
    // Starts with old text, so an unknown key has to clear the output and not just leave it as it
    // was.
    cJQString out("stale");
    GetKeyValueFromText(c.text, c.key, out, ';');
    EXPECT_STREQ(out.ToChar(), c.value) << c.text << " " << c.key;
  }
}

// ---- stored forms ----

struct StoredTreeTest : NodeTest {
  std::string Save(sgtest::cNodeTreeResource* resource) {
    cSGMemoryWriter out;
    EXPECT_TRUE(SGWriteResourceRecord(resource, out));
    return out.mBytes;
  }
  // With expectOk false the test passes when reading fails. The resource is returned either way
  // and may then be only partly filled, so callers expecting a failure ignore it.
  cJQRefPtr<sgtest::cNodeTreeResource> Load(const std::string& bytes, bool expectOk = true) {
    cJQRefPtr<sgtest::cNodeTreeResource> r(new sgtest::cNodeTreeResource());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    EXPECT_EQ(SGReadResourceRecord(r.get(), in), expectOk);
    return r;
  }
  // The node part of a record: u8 present, u8 table 0, u32 index.
  static Bytes& Ref(Bytes& b, uint32 index) { return b.u8(1).u8(0).u32(index); }
  // Writes what a plain node stores: both descriptions, a zero extension count, the name and the
  // child count. The caller has to add that many references right after it, and returning the same
  // Bytes lets it chain them.
  static Bytes& TreeHead(Bytes& b, const std::string& name, uint32 children) {
    return b.desc("cCompositionTreeNode", 0, 11).desc("cObjectGraphNode", 0, 4).u32(0).str(name).u32(children);
  }
};

TEST_F(StoredTreeTest, WritesTheHandWrittenBytesAndReloadsInStoredOrder) {
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cJQRefPtr<cCompositionTreeNode> root(new sgtest::cOwnedRoot(resource.get()));
  resource->mRoot = root;
  auto t1 = Make(new cTransformNode()), t2 = Make(new cTransformNode());
  t1->SetName("one");
  t2->SetName("two");
  t2->SetTranslation({1, 2, 3});
  t2->SetBoneId(4);
  root->AddChild(t1.get());
  root->AddChild(t2.get());  // first child: stored first

  Bytes expected;
  // The table lists four objects by class: the resource is object 0, the root 1 and the two
  // transform nodes 2 and 3. The references written below are indexes into this table.
  expected.u32(0xFFFF0001).u32(0).u32(4).u32(sgtest::kClsidNodeTreeResource).u32(kClassCompositionTreeNode);
  expected.u32(kClassTransformNode).u32(kClassTransformNode);
  expected.block("");
  Ref(expected, 1);
  TreeHead(expected, "", 2);
  // The root names both children first and their contents follow in table order, so "two" is
  // object 2 and "one" is object 3.
  Ref(expected, 2);
  Ref(expected, 3);
  expected.desc("cTransformNode", kClassTransformNode, 7);
  // After the common part come three floats of translation, four of rotation with w last, and the
  // bone id.
  TreeHead(expected, "two", 0).f32(1).f32(2).f32(3).f32(0).f32(0).f32(0).f32(1).u32(4);
  expected.desc("cTransformNode", kClassTransformNode, 7);
  // A node without a bone still stores the field, as kNoBoneId turned into an unsigned number.
  TreeHead(expected, "one", 0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(1).u32(uint32(kNoBoneId));
  const std::string bytes = Save(resource.get());
  EXPECT_EQ(bytes, expected.b);

  auto loaded = Load(bytes);
  ASSERT_TRUE(loaded->mRoot);
  // Adding puts each child at the front, so reading "two" and then "one" leaves "one" first.
  // Saving the loaded tree would therefore swap the two.
  std::vector<cCompositionTreeNode*> kids = Children(loaded->mRoot.get());
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_STREQ(kids[0]->GetName(), "one") << "a loaded node lists its children in the reverse of the stored order";
  auto* two = dynamic_cast<cTransformNode*>(kids[1]);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->GetLocal().mvTranslation.z, 3.0f);
  EXPECT_EQ(two->GetBoneId(), 4);
  EXPECT_TRUE(two->IsMaskBitSet(kCachedSpatialDataUpdateReqMaskBit));
}

// A stored tag extension: the name of a node written before object-graph
// version 4 (made by class id through a test director).
constexpr uint32 kClsidTestTag = 0x7E57AA61;

class cStoredTag final : public cSGObject, public cINodeExtension, public cINameExtension {
 public:
  // The serializable ids are answered with the persist object, so the tag can be written and read
  // as an object of its own. Ids not known here go to the base and return at once, past the AddRef
  // below, which is for the pointers stored here.
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == kIIDExtension) {
      *out = static_cast<cINodeExtension*>(this);
    } else if (iid == kIIDNameExtension) {
      *out = static_cast<cINameExtension*>(this);
    } else if (iid == kIIDSerializable || iid == kIIDSerializable2) {
      *out = GetPersistObject();
    } else {
      return cSGObject::QueryInterface(iid, out);
    }
    cSGObject::AddRef();
    return true;
  }
  // AddRef and Release are inherited from several bases. Sending both to cSGObject keeps one
  // count, whichever interface a holder uses.
  uint32 AddRef() override { return cSGObject::AddRef(); }
  uint32 Release() override { return cSGObject::Release(); }
  cINodeExtension* GetNext() override { return mpNext; }
  void SetOwner(cObjectGraphNode* owner) override { mpOwner = owner; }
  cObjectGraphNode* GetOwner() override { return mpOwner; }
  void SetNext(cINodeExtension* next) override {
    if (next) next->AddRef();
    if (mpNext) mpNext->Release();
    mpNext = next;
  }
  // Makes the tag part of the stored node, in contrast to cFakeExtension, which answers false.
  bool IsPersistent() override { return true; }
  cINodeExtension* Clone() override { return nullptr; }
  const char* GetTag() override { return msTag.c_str(); }
  // This id goes into the record's class table on saving. It must be the one cTagDirector
  // registers, or loading could not make the object.
  uint32 GetPersistClassId() override { return kClsidTestTag; }
  cIJQPersistObject* GetOwnerResource() override { return mpOwner ? mpOwner->GetOwnerResource() : nullptr; }
  // Mirrors WriteObject: the text is the whole content, so a field added to one has to be added to
  // the other at the same place.
  bool ReadObject(cIJQPersistReader* reader) override {
    cSGSerializerInput in(reader);
    return in.ReadString(msTag);
  }
  bool WriteObject(cIJQPersistWriter* writer) override {
    cSGSerializerOutput out(writer);
    return out.WriteCString(msTag.c_str());
  }
  std::string msTag;

 private:
  // Lets go of the reference that SetNext took on the following extension.
  ~cStoredTag() override { SetNext(nullptr); }
  cObjectGraphNode* mpOwner = nullptr;
  cINodeExtension* mpNext = nullptr;
};

class cTagDirector final : public cJQCOMDirector {
 public:
  cTagDirector() {
    // The cast goes through cINodeExtension to settle which base supplies the cIJQUnknown pointer.
    RegisterClass(kClsidTestTag, [] { return static_cast<cIJQUnknown*>(static_cast<cINodeExtension*>(new cStoredTag())); });
  }
  uint32 GetDirectorId() override { return 0x7E57AA62; }
};

TEST_F(StoredTreeTest, ExtensionsAreStoredAndOldNamesComeFromTheirTags) {
  // Static, because the module's director is given only its address and may use it after this test
  // has returned.
  static cTagDirector tags;
  JQGetModuleCOMDirector()->AddSubDirector(&tags);
  cJQRefPtr<sgtest::cNodeTreeResource> resource(new sgtest::cNodeTreeResource());
  cJQRefPtr<cCompositionTreeNode> root(new sgtest::cOwnedRoot(resource.get()));
  resource->mRoot = root;
  auto* tag = new cStoredTag();
  tag->msTag = "Bip01 Spine";
  root->AddExtension(tag);
  std::string bytes = Save(resource.get());
  // The root's object-graph form: one extension, object 2, then an empty name.
  Bytes graph;
  graph.desc("cObjectGraphNode", 0, 4).u32(1);
  // The resource is object 0 and the root object 1, so the tag is object 2.
  Ref(graph, 2).str("");
  ASSERT_NE(bytes.find(graph.b), std::string::npos);

  // Stored at version 3: the extension is read after the node that refers to
  // it, so the node takes the tag's text at the first use of its name.
  Bytes v4, v3;
  v4.desc("cObjectGraphNode", 0, 4);
  v3.desc("cObjectGraphNode", 0, 3);
  // The two descriptions differ only in the version number, so they have the same length and the
  // rest of the record keeps its place. The check above ensures that the text to replace is there.
  bytes.replace(bytes.find(v4.b), v4.b.size(), v3.b);
  auto loaded = Load(bytes);
  ASSERT_TRUE(loaded->mRoot);
  // This has to be checked before GetName, because that call removes the extension.
  ASSERT_NE(loaded->mRoot->GetFirstExtension(), nullptr);
  EXPECT_STREQ(loaded->mRoot->GetName(), "Bip01 Spine");
  EXPECT_EQ(loaded->mRoot->GetFirstExtension(), nullptr) << "the tag is gone once it gave the name";
}

TEST_F(StoredTreeTest, CraftedTablesAreRefused) {
  // Builds a record with a table of the caller's choosing. The resource takes index 0, so
  // classes[0] is object 1 and the count is one more than the list; body then writes the reference
  // to the root and the nodes' contents.
  auto record = [](std::vector<uint32> classes, const std::function<void(Bytes&)>& body) {
    Bytes b;
    b.u32(0xFFFF0001).u32(0).u32(uint32(classes.size()) + 1).u32(sgtest::kClsidNodeTreeResource);
    for (uint32 c : classes) b.u32(c);
    b.block("");
    body(b);
    return b.b;
  };
  struct sCase {
    const char* what;
    std::string bytes;
  };
  const sCase cases[] = {
      {"a child that is the node itself", record({kClassCompositionTreeNode}, [](Bytes& b) {
         // The root is object 1, and the only child it lists is object 1 again.
         Ref(b, 1);
         Ref(TreeHead(b, "", 1), 1);
       })},
      {"a child that is an ancestor", record({kClassCompositionTreeNode, kClassCompositionTreeNode}, [](Bytes& b) {
         // Object 1 lists object 2, which lists object 1: a loop through two nodes that a
         // comparison with the direct child alone would not notice.
         Ref(b, 1);
         Ref(TreeHead(b, "", 1), 2);
         Ref(TreeHead(b, "", 1), 1);
       })},
      {"a child placed twice", record({kClassCompositionTreeNode, kClassCompositionTreeNode}, [](Bytes& b) {
         // The root lists object 2 twice. By the second time the node has a parent, the state in
         // which AddChild refuses it.
         Ref(b, 1);
         Ref(Ref(TreeHead(b, "", 2), 2), 2);
         TreeHead(b, "", 0);
       })},
      {"a child that cannot be made", record({kClassCompositionTreeNode, 0x0BADC1A5}, [](Bytes& b) {
         // No director has a class under 0x0BADC1A5, so object 2 cannot be made and the reference
         // to it has nothing to point at.
         Ref(b, 1);
         Ref(TreeHead(b, "", 1), 2);
       })},
      {"a child count past the record's end", record({kClassCompositionTreeNode}, [](Bytes& b) {
         Ref(b, 1);
         // No references follow this count, so the read has to fail instead of trusting the
         // number.
         TreeHead(b, "", 0x7FFFFFFF);
       })},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.bytes, false);
  }

  // Nesting deeper than the limit.
  const uint32 depth = kMaxStoredNodeDepth + 1;
  std::vector<uint32> classes(depth, kClassCompositionTreeNode);
  std::string deep = record(classes, [depth](Bytes& b) {
    Ref(b, 1);
    // Each node lists the next as its only child and the last has none, so the nesting is as deep
    // as there are nodes, one more than allowed.
    for (uint32 i = 1; i <= depth; ++i) {
      if (i < depth)
        Ref(TreeHead(b, "", 1), i + 1);
      else
        TreeHead(b, "", 0);
    }
  });
  Load(deep, false);
  // The same chain with one node fewer, exactly kMaxStoredNodeDepth, must load. Together the two
  // records fix the limit from both sides and show that the failure above comes from the depth and
  // not from the layout.
  std::string fine = record(std::vector<uint32>(depth - 1, kClassCompositionTreeNode), [depth](Bytes& b) {
    Ref(b, 1);
    for (uint32 i = 1; i < depth; ++i) {
      if (i < depth - 1)
        Ref(TreeHead(b, "", 1), i + 1);
      else
        TreeHead(b, "", 0);
    }
  });
  Load(fine, true);
}

}  // namespace
