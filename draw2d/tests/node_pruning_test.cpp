// Pruning node extensions of one kind from one node and from a whole tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw2d/JQNodeExtensionPruning.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNode.h"

namespace {

constexpr uint32 kOutletId = 0x0BB901DB;  // the channel outlets' shared id
constexpr uint32 kOutletKindIds[4] = {0x0BB901DB, 0x0BB901DC, 0x0BB901DD, 0x0BB901DE};

// An extension answering its own id, and the outlet id when it is an outlet
// (the plain outlet and the three kinds derived from it).
class TestExtension final : public cExtension {
 public:
  TestExtension(std::string name, uint32 ownId, bool outlet, int* alive)
      : msName(std::move(name)), mnOwnId(ownId), mbOutlet(outlet), mpAlive(alive) {
    ++*mpAlive;
  }
  bool IsKindOf(uint32 iid) override {
    return iid == mnOwnId || (mbOutlet && iid == kOutletId) || cExtension::IsKindOf(iid);
  }
  cINodeExtension* Clone() override { return nullptr; }
  const char* GetKeyName() override { return msName.c_str(); }
  cSGClassDescriptor GetClassDescriptor() const override { return {"TestExtension", 0x7E570001, 1}; }
  bool Read(cISGResourceReader&) override { return true; }
  std::string msName;

 private:
  ~TestExtension() override { --*mpAlive; }
  uint32 mnOwnId;
  bool mbOutlet;
  int* mpAlive;
};

struct PruneTest : ::testing::Test {
  int alive = 0;
  std::vector<cJQRefPtr<cCompositionTreeNode>> nodes;

  cCompositionTreeNode* Node(cCompositionTreeNode* parent = nullptr) {
    cJQRefPtr<cCompositionTreeNode> n(new cCompositionTreeNode());
    if (parent) {
      EXPECT_TRUE(parent->AddChild(n.get()));
    }
    nodes.push_back(n);
    return n.get();
  }
  // Extensions named by letters: lower case plain, upper case outlets of
  // the four kinds in turn. Added so that the list reads in the given order.
  void Give(cCompositionTreeNode* node, const std::string& names) {
    int kind = 0;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      const bool outlet = *it >= 'A' && *it <= 'Z';
      const uint32 own = outlet ? kOutletKindIds[kind++ % 4] : 0x7E570100u + uint32(*it);
      cJQRefPtr<cINodeExtension> e(new TestExtension(std::string(1, *it), own, outlet, &alive));
      ASSERT_TRUE(node->AddExtension(e.get()));
    }
  }
  static std::string List(cCompositionTreeNode* node) {
    std::string out;
    for (cINodeExtension* e = node->GetFirstExtension(); e; e = e->GetNext())
      out += static_cast<TestExtension*>(e)->msName;
    return out;
  }
};

TEST_F(PruneTest, OneNode) {
  struct Case { const char* before; const char* after; } cases[] = {
      {"", ""},            // no extensions: nothing changes
      {"ABcD", "c"},       // a run at the head, the head moves on
      {"aBCdEf", "adf"},   // runs inside, others keep their order
      {"ABCD", ""},        // every one answers: the list ends empty
      {"abc", "abc"},      // none answers
  };
  for (const Case& c : cases) {
    cCompositionTreeNode* n = Node();
    Give(n, c.before);
    ASSERT_EQ(List(n), c.before);
    RemoveNodeExtensions(kOutletId, n);
    EXPECT_EQ(List(n), c.after) << c.before;
  }
  // Removed extensions are gone (the node's list held the only reference).
  nodes.clear();
  EXPECT_EQ(alive, 0);
  RemoveNodeExtensions(kOutletId, nullptr);
}

TEST_F(PruneTest, ByKindNotByExactClass) {
  cCompositionTreeNode* n = Node();
  Give(n, "aABCDb");
  // A derived kind's own id removes only that kind.
  RemoveNodeExtensions(kOutletKindIds[1], n);
  EXPECT_EQ(List(n), "aABDb");  // kinds go from the end of the text: D, C, B, A
  RemoveNodeExtensions(kOutletId, n);
  EXPECT_EQ(List(n), "ab");
}

TEST_F(PruneTest, WholeTreeAtAnyDepth) {
  // root > (a > (b > c)), d; plus a childless root.
  cCompositionTreeNode* root = Node();
  cCompositionTreeNode* a = Node(root);
  cCompositionTreeNode* b = Node(a);
  cCompositionTreeNode* c = Node(b);
  cCompositionTreeNode* d = Node(root);
  Give(root, "rA");
  Give(a, "BaC");
  Give(b, "D");
  Give(c, "cAB");
  Give(d, "dd");
  // References held on every node before the walk.
  std::vector<uint32> before;
  for (auto& n : nodes) {
    n->AddRef();
    before.push_back(n->Release());
  }
  RemoveTreeExtensions(kOutletId, root);
  EXPECT_EQ(List(root), "r");
  EXPECT_EQ(List(a), "a");
  EXPECT_EQ(List(b), "");
  EXPECT_EQ(List(c), "c");
  EXPECT_EQ(List(d), "dd");
  // The tree is unchanged and the walk gave back every reference it took.
  EXPECT_EQ(root->GetFirstChild(), d);
  EXPECT_EQ(d->GetNextSibling(), a);
  EXPECT_EQ(a->GetFirstChild(), b);
  EXPECT_EQ(b->GetFirstChild(), c);
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->AddRef();
    EXPECT_EQ(nodes[i]->Release(), before[i]) << i;
  }
  // A root without children: only its own list.
  cCompositionTreeNode* lone = Node();
  Give(lone, "xYz");
  RemoveTreeExtensions(kOutletId, lone);
  EXPECT_EQ(List(lone), "xz");
  RemoveTreeExtensions(kOutletId, nullptr);
}

}  // namespace
