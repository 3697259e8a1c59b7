// Resource nodes ("_cres"): the stored form of a fresh node, instances saved
// and loaded back through the resource manager with their source as a
// shared resource, segments ending an instance, old records, and damaged or
// looping records.
#include <algorithm>

#include "framework/core/JQCOM.h"
#include "persist/JQResourceKey.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace sgtest;

namespace {

// Builds resource nodes, saves them and compares the bytes with records put together by hand, then
// loads such records back through the resource manager. A node either owns its children, which are
// stored with it, or is an instance that stores a reference to a source and gets copies of the
// source's children on loading. Frame writes the header, and the descriptors, fields and object
// references follow in the order the reader takes them. Each save or load is given an instance
// number that becomes part of its resource key, so one test uses different numbers to keep its
// records apart.
class ResourceNodeTest : public nodetest::NodeRecordTest<kClassResourceNode> {
 protected:
  // The pointer returned is often a temporary that lives until the end of the calling statement,
  // so the parent's own reference is what keeps the child alive after AddChild.
  static cJQRefPtr<cTransformNode> Named(const char* name) {
    cJQRefPtr<cTransformNode> n(new cTransformNode());
    n->SetName(name);
    return n;
  }
  static std::vector<std::string> ChildNames(cCompositionTreeNode* node) {
    std::vector<std::string> out;
    for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
      out.push_back(c->GetName() ? c->GetName() : "");
    return out;
  }
  // The header of a record that holds `objects` objects and the given
  // dependent keys.
  static Bytes Frame(std::vector<cJQResourceKey> dependents, std::vector<uint32> classes) {
    Bytes b;
    // The header is a marker, the dependent count and keys, then the object count and one class id
    // per object. With no dependents and one object it takes 16 bytes; each dependent key adds
    // another 16.
    b.u32(0xFFFF0001).u32(uint32(dependents.size()));
    for (const cJQResourceKey& k : dependents) b.u32(k.mnGroup).u32(k.mnInstance).u32(k.mnInstanceHigh).u32(k.mnType);
    b.u32(uint32(classes.size()));
    for (uint32 c : classes) b.u32(c);
    return b;
  }
  static Bytes& ObjectGraph(Bytes& b, const char* name) { return b.desc("cObjectGraphNode", 0, 4).u32(0).str(name); }
};

TEST_F(ResourceNodeTest, AFreshNodeIsStoredAsAnOwningNodeWithoutReference) {
  cJQRefPtr<cResourceNode> node(new cResourceNode());
  EXPECT_TRUE(node->IsMaskBitSet(kResourceNodeMaskBit));
  EXPECT_EQ(node->GetUserData(), 0u);
  EXPECT_STREQ(node->GetResourcePart().GetNameSuffix(), "_cres");
  EXPECT_STREQ(node->GetResourcePart().GetTypeCode(), "5cr");
  Bytes expected = Frame({}, {kClassResourceNode});
  // The byte 1 marks an owning node, which has a block for its resource name (empty here) and a
  // child list. An instance has 0 there and goes straight on to its object graph part.
  expected.desc("cResourceNode", kClassResourceNode, 7).u8(1).block("");
  ObjectGraph(expected.desc("cCompositionTreeNode", 0, 11), "").u32(0);
  expected.u8(0).u32(0);  // no reference, user data 0
  EXPECT_EQ(Save(&node->GetResourcePart()), expected.b);
}

TEST_F(ResourceNodeTest, AnInstanceLoadsBackWithCopiesOfItsSourcesChildrenInReverseOrder) {
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  ASSERT_TRUE(source->GetResourcePart().SetResourceName("body_cres", mSegment));
  source->AddChild(Named("a").get());
  source->AddChild(Named("b").get());
  source->SetUserData(0x1234);
  ASSERT_EQ(ChildNames(source.get()), (std::vector<std::string>{"b", "a"}));
  cJQResourceKey sourceKey;
  source->GetResourcePart().GetKey(&sourceKey);
  // The source is saved to the segment so that an instance's record can name it by key and the
  // loader can resolve it.
  source->GetResourcePart().SetModified(true);
  ASSERT_TRUE(source->GetResourcePart().SaveToSegment());

  // A copy of an owning node is an instance of it, and so is a copy of that.
  cResourceNode* made = nullptr;
  ASSERT_TRUE(source->Clone(0, kIIDResourceNode, reinterpret_cast<void**>(&made), nullptr));
  cJQRefPtr<cResourceNode> instance;
  instance.Attach(made);
  EXPECT_EQ(instance->GetReferencedNode(), source.get());
  EXPECT_EQ(instance->GetUserData(), 0x1234u);
  EXPECT_FALSE(instance->HasChildren());
  // The same out pointer can be used again because Attach has already taken over the first clone.
  // The second clone refers to the source, not to the instance it was made from, so references do
  // not form chains.
  ASSERT_TRUE(instance->Clone(0, kIIDResourceNode, reinterpret_cast<void**>(&made), nullptr));
  cJQRefPtr<cResourceNode> second;
  second.Attach(made);
  EXPECT_EQ(second->GetReferencedNode(), source.get());

  instance->SetName("inst");
  const std::string bytes = Save(&instance->GetResourcePart(), 77);
  // The record holds the instance's name and reference but none of the source's children. Its
  // reference reads as present (1), table of dependents (1), index 0.
  Bytes expected = Frame({sourceKey}, {kClassResourceNode});
  ObjectGraph(expected.desc("cResourceNode", kClassResourceNode, 7).u8(0), "inst");
  expected.u8(1).u8(1).u32(0).u32(0x1234);  // the source is dependent 0
  EXPECT_EQ(bytes, expected.b);

  auto back = Load<cResourceNode>(bytes, kClassResourceNode, kIIDResourceNode, 78);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetReferencedNode(), source.get());
  EXPECT_STREQ(back->GetName(), "inst");
  EXPECT_EQ(back->GetUserData(), 0x1234u);
  // AddChild puts a node first. Walking the source's b, a and adding a copy of each therefore
  // leaves a, b.
  EXPECT_EQ(ChildNames(back.get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(back->GetFirstChild(), source->GetFirstChild()->GetNextSibling()) << "copies, not the source's nodes";
  EXPECT_EQ(ChildNames(source.get()), (std::vector<std::string>{"b", "a"})) << "the source keeps its children";
}

TEST_F(ResourceNodeTest, AnInstanceInsideAnOwningTreeIsStoredWithThatTree) {
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  ASSERT_TRUE(source->GetResourcePart().SetResourceName("hand_cres", mSegment));
  source->AddChild(Named("finger").get());
  source->GetResourcePart().SetModified(true);
  ASSERT_TRUE(source->GetResourcePart().SaveToSegment());

  cJQRefPtr<cResourceNode> model(new cResourceNode());
  auto wrist = Named("wrist");
  model->AddChild(wrist.get());
  cResourceNode* made = nullptr;
  ASSERT_TRUE(source->Clone(0, kIIDResourceNode, reinterpret_cast<void**>(&made), nullptr));
  cJQRefPtr<cResourceNode> hand;
  hand.Attach(made);
  hand->SetName("hand");
  wrist->AddChild(hand.get());
  // An instance without a segment of its own belongs to the resource of the tree it sits in, here
  // through the plain transform node between them. That is why saving the model stores it too.
  EXPECT_EQ(hand->GetOwnerResource(), model->GetResourcePart().GetPersistObject());

  auto back = Load<cResourceNode>(Save(&model->GetResourcePart(), 90), kClassResourceNode, kIIDResourceNode, 91);
  ASSERT_TRUE(back);
  cCompositionTreeNode* wristBack = back->GetFirstChild();
  ASSERT_NE(wristBack, nullptr);
  auto* handBack = dynamic_cast<cResourceNode*>(wristBack->GetFirstChild());
  ASSERT_NE(handBack, nullptr);
  EXPECT_STREQ(handBack->GetName(), "hand");
  EXPECT_EQ(handBack->GetReferencedNode(), source.get());
  EXPECT_EQ(ChildNames(handBack), (std::vector<std::string>{"finger"}));
}

TEST_F(ResourceNodeTest, ASegmentEndsAnInstance) {
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  cResourceNode* made = nullptr;
  ASSERT_TRUE(source->Clone(0, kIIDResourceNode, reinterpret_cast<void**>(&made), nullptr));
  cJQRefPtr<cResourceNode> instance;
  instance.Attach(made);
  ASSERT_EQ(instance->GetReferencedNode(), source.get());
  instance->GetResourcePart().SetSegment(mSegment);
  EXPECT_EQ(instance->GetReferencedNode(), nullptr);
  const std::string bytes = Save(&instance->GetResourcePart(), 9);
  Bytes owning;
  owning.desc("cResourceNode", kClassResourceNode, 7).u8(1);
  // Skips the 16 header bytes and compares the descriptor and the owning byte. A reference still
  // held would put a dependent key in the header and shift everything after it.
  EXPECT_EQ(bytes.substr(16, owning.b.size()), owning.b) << "written as an owning node";
}

TEST_F(ResourceNodeTest, OldRecordsCarryAStringAfterTheUserData) {
  // The two arguments vary apart, so the same bytes without the string can be tried as version 6,
  // which fails, and as version 7, which loads.
  auto record = [](uint32 version, bool extra) {
    Bytes b = Frame({}, {kClassResourceNode});
    ObjectGraph(b.desc("cResourceNode", kClassResourceNode, version).u8(0), "old");
    b.u8(0).u32(42);
    if (extra) b.str("whatever");
    return b.b;
  };
  auto v6 = Load<cResourceNode>(record(6, true), kClassResourceNode, kIIDResourceNode, 20);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->GetUserData(), 42u);
  EXPECT_STREQ(v6->GetName(), "old");
  EXPECT_FALSE(Load<cResourceNode>(record(6, false), kClassResourceNode, kIIDResourceNode, 21))
      << "version 6 without its string is cut short";
  EXPECT_TRUE(Load<cResourceNode>(record(7, false), kClassResourceNode, kIIDResourceNode, 22));
}

TEST_F(ResourceNodeTest, ReferencesToItselfOrAnAncestorFailAndUnresolvableOnesGiveNoCopies) {
  // An owning node "r" (object 0) with one child, an instance (object 1)
  // whose reference is given as (table, index).
  auto record = [](bool present, uint8 table, uint32 index, std::vector<cJQResourceKey> dependents) {
    Bytes b = Frame(dependents, {kClassResourceNode, kClassResourceNode});
    b.desc("cResourceNode", kClassResourceNode, 7).u8(1).block("r_cres");
    // One child, given as present, table 0, index 1. Table 0 numbers the objects of this record
    // and table 1 the dependent keys.
    ObjectGraph(b.desc("cCompositionTreeNode", 0, 11), "r").u32(1).u8(1).u8(0).u32(1);
    b.u8(0).u32(0);
    ObjectGraph(b.desc("cResourceNode", kClassResourceNode, 7).u8(0), "c");
    if (present)
      b.u8(1).u8(table).u32(index);
    else
      b.u8(0);
    b.u32(5);
    return b.b;
  };
  auto plain = Load<cResourceNode>(record(false, 0, 0, {}), kClassResourceNode, kIIDResourceNode, 30);
  ASSERT_TRUE(plain);
  ASSERT_NE(plain->GetFirstChild(), nullptr);
  EXPECT_STREQ(plain->GetFirstChild()->GetName(), "c");
  plain.Clear();

  // Object 0 is the root that holds this child, so copying its children into the child would copy
  // the child into itself without end.
  EXPECT_FALSE(Load<cResourceNode>(record(true, 0, 0, {}), kClassResourceNode, kIIDResourceNode, 31))
      << "an instance of its own parent";
  EXPECT_FALSE(Load<cResourceNode>(record(true, 0, 1, {}), kClassResourceNode, kIIDResourceNode, 32))
      << "an instance of itself";

  // The root referring to itself through the table of dependents (its own key).
  const cJQResourceKey self{kClassResourceNode, 0x1C0532FA, 33, 0};
  Bytes selfRecord = Frame({self}, {kClassResourceNode});
  ObjectGraph(selfRecord.desc("cResourceNode", kClassResourceNode, 7).u8(0), "s").u8(1).u8(1).u32(0).u32(0);
  EXPECT_FALSE(Load<cResourceNode>(selfRecord.b, kClassResourceNode, kIIDResourceNode, 33));

  const cJQResourceKey missing{kClassResourceNode, 0x1C0532FA, 999, 0};
  auto unresolved = Load<cResourceNode>(record(true, 1, 0, {missing}), kClassResourceNode, kIIDResourceNode, 34);
  ASSERT_TRUE(unresolved) << "a reference that cannot be resolved leaves the node without copies";
  auto* child = static_cast<cResourceNode*>(unresolved->GetFirstChild());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetReferencedNode(), nullptr);
  EXPECT_FALSE(child->HasChildren());
  EXPECT_EQ(child->GetUserData(), 5u);

  // Cut records and a child count beyond the record.
  const std::string good = record(false, 0, 0, {});
  // Every attempt takes a new number, so a load cannot be answered by what an earlier one left
  // under the same key.
  uint32 instance = 40;
  for (size_t cut = 0; cut < good.size(); cut += 5)
    EXPECT_FALSE(Load<cResourceNode>(good.substr(0, cut), kClassResourceNode, kIIDResourceNode, instance++)) << cut;
  Bytes lying = Frame({}, {kClassResourceNode});
  lying.desc("cResourceNode", kClassResourceNode, 7).u8(1).block("r_cres");
  // Claims 0x40000000 children with no references after it, so the read must fail instead of
  // trusting the count.
  ObjectGraph(lying.desc("cCompositionTreeNode", 0, 11), "r").u32(0x40000000);
  EXPECT_FALSE(Load<cResourceNode>(lying.b, kClassResourceNode, kIIDResourceNode, instance++));
}

// Instances of instances: at every level an owning node holds two instances of the level
// below, so each level doubles the tree while the record grows by three objects. The copies
// one record may make are bounded; a record past the bound fails to load.
TEST_F(ResourceNodeTest, CopiesOfCopiesAreBoundedPerRecord) {
  // Objects: 0 the root (level `levels`), 1 a leaf, 2 level 0 (owning the leaf), then for
  // each level k below the root its two instances of level k - 1 and its owning node, then
  // the root's two instances.
  auto record = [&](uint32 levels) {
    // First object number of the two instances written for level k. With two levels, level 1 has
    // instances 3 and 4 and owner 5, and the root's instances are 6 and 7, which makes 3 * 2 + 2 =
    // 8 objects.
    auto instances = [&](uint32 k) { return 3 + 3 * (std::min(k, levels) - 1); };
    auto owner = [&](uint32 k) { return k == 0 ? 2u : k == levels ? 0u : instances(k) + 2; };
    Bytes b = Frame({}, std::vector<uint32>(3 * levels + 2, kClassResourceNode));
    auto owning = [&](const char* name, std::vector<uint32> children) {
      b.desc("cResourceNode", kClassResourceNode, 7).u8(1).block(name);
      ObjectGraph(b.desc("cCompositionTreeNode", 0, 11), "o").u32(uint32(children.size()));
      for (uint32 c : children) b.u8(1).u8(0).u32(c);
      b.u8(0).u32(0);
    };
    auto instance = [&](uint32 k) {
      ObjectGraph(b.desc("cResourceNode", kClassResourceNode, 7).u8(0), "i").u8(1).u8(0).u32(owner(k - 1)).u32(0);
    };
    // The writing order has to match the numbers computed above: root, leaf, level 0, then each
    // level's pair and owner. The root was written first, so the last level adds just its pair.
    owning("r_cres", {instances(levels), instances(levels) + 1});
    owning("", {});
    owning("", {1});
    for (uint32 k = 1; k <= levels; ++k) {
      instance(k);
      instance(k);
      if (k < levels) owning("", {instances(k), instances(k) + 1});
    }
    return b.b;
  };
  auto nodes = [](cCompositionTreeNode* root) {
    size_t n = 0;
    // Walks with its own list rather than by recursion, so the depth of the tree does not use up
    // the call stack.
    std::vector<cCompositionTreeNode*> work{root};
    while (!work.empty()) {
      cCompositionTreeNode* node = work.back();
      work.pop_back();
      ++n;
      for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) work.push_back(c);
    }
    return n;
  };
  auto fine = Load<cResourceNode>(record(12), kClassResourceNode, kIIDResourceNode, 300);
  ASSERT_TRUE(fine);
  // Level 0 has 2 nodes and each level has twice the one below plus 1: 2, 5, 11 and so on, or 3 *
  // 2^k - 1. Twelve levels give 12287.
  EXPECT_EQ(nodes(fine.get()), 3u * 4096 - 1);
  fine.Clear();
  // Twenty levels would make over three million nodes from a record of 62 objects. At 64 levels
  // the total no longer fits in 64 bits, so a bound checked after computing the full size could be
  // fooled by wraparound.
  for (uint32 levels : {20u, 64u}) {
    SCOPED_TRACE(levels);
    EXPECT_FALSE(Load<cResourceNode>(record(levels), kClassResourceNode, kIIDResourceNode, 300 + levels));
  }
}

TEST_F(ResourceNodeTest, ResourceNodesLoadByName) {
  cJQRefPtr<cResourceNode> source(new cResourceNode());
  ASSERT_TRUE(source->GetResourcePart().SetResourceName("hair_cres", mSegment));
  source->SetUserData(3);
  cJQResourceKey key;
  source->GetResourcePart().GetKey(&key);
  source->GetResourcePart().SetModified(true);
  ASSERT_TRUE(source->GetResourcePart().SaveToSegment());
  // Both the last local reference and the cache entry go, so the lookup below has to read the
  // segment and cannot hand back the node made here. The key was taken first because it comes from
  // that node.
  source.Clear();
  mManager->UncacheResource(key);

  cJQResourceKey byName;
  ParseResourceName(byName, "hair_cres", kClassResourceNode, nullptr);
  void* p = nullptr;
  ASSERT_TRUE(mManager->GetResource(byName, kIIDResourceNode, &p) && p);
  cJQRefPtr<cResourceNode> loaded;
  loaded.Attach(static_cast<cResourceNode*>(p));
  EXPECT_EQ(loaded->GetUserData(), 3u);
  EXPECT_STREQ(loaded->GetResourcePart().GetResourceName(), "hair_cres");
}

}  // namespace
