// The renderable layer's render groups, frame stamps and stored form, and
// the referent layer's referrers.
#include <cstring>
#include <functional>

#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

using namespace nodetest;

namespace {

// Checks render group masks, ids and frame stamps on a BoxNode, its write and read round trip, and
// how a referent node passes events and queries to its referrers. The fixture puts a fake group
// registry and a fake frame counter in place, so a test sets the current frame or trims the known
// names directly. Names become bit indexes through that registry, and the mask is what the node
// keeps and compares. The last test swaps the fakes for a started scene graph service and has to
// take it down in reverse order.
class RenderableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  // Declared before the node, so the fakes are constructed first and destroyed last, and the node
  // has them for its whole life.
  ProvidedFakes fakes;
  cJQRefPtr<BoxNode> node{new BoxNode()};
};

TEST_F(RenderableTest, ANewNodeIsInGroupZeroWithIdZeroAndMatchModeTwo) {
  // Both slots start at 7, a value neither result has, so a getter that skips one of them is
  // caught.
  uint32 maskAndId[2] = {7, 7};
  node->GetRenderGroupMaskAndId(maskAndId);
  EXPECT_EQ(maskAndId[0], 1u);
  EXPECT_EQ(maskAndId[1], 0u);
  EXPECT_EQ(node->GetRenderGroupMatchMode(), 2u);
  EXPECT_EQ(node->GetMaskBits() & 0x420u, 0x420u) << "renderable and add-to-display-list bits";
  EXPECT_TRUE(node->IsA(kIIDRenderableNode));
  EXPECT_TRUE(node->IsA(kIIDBoundedNode));
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDRenderableNode, &p));
  // The pointer handed back through void* must be the address of the cRenderableNode subobject,
  // because a caller casts it straight to that type. The Release below gives back the reference
  // the query took.
  EXPECT_EQ(p, static_cast<void*>(static_cast<cRenderableNode*>(node.get())));
  node->Release();
}

TEST_F(RenderableTest, OnlyAChangedMaskStampsTheFrame) {
  struct Step {
    const char* what;
    std::function<void(BoxNode&)> change;
    uint32 mask;
    uint32 stamped;  // frame after the step
  };
  // The steps run in order on one node, so each row builds on the last: the mask goes 1, 3, 3, 3,
  // 1, 1. Frames count from 1, so the stamp moves just at step 2 (Water added) and step 5 (Water
  // removed). Names match without regard to case.
  const Step steps[] = {
      {"a group it is already in", [](BoxNode& n) { n.AddRenderGroup("practical"); }, 1, 0},
      {"a new group", [](BoxNode& n) { n.AddRenderGroup("Water"); }, 3, 2},
      {"the same group by mask", [](BoxNode& n) { n.AddRenderGroupMask(2); }, 3, 2},
      {"removing a group it is not in", [](BoxNode& n) { n.RemoveRenderGroupMask(0x100); }, 3, 2},
      {"removing by name", [](BoxNode& n) { n.RemoveRenderGroup("WATER"); }, 1, 5},
      {"the id", [](BoxNode& n) { n.SetRenderGroupId(9); }, 1, 5},
  };
  uint32 frame = 0;
  for (const Step& s : steps) {
    fakes.frames.frame = ++frame;
    s.change(*node);
    EXPECT_EQ(node->GetRenderGroupMask(), s.mask) << s.what;
    EXPECT_EQ(node->GetLastModifiedFrame(), s.stamped) << s.what;
  }
  EXPECT_EQ(node->GetRenderGroupId(), 9u);
  fakes.frames.frame = 40;
  node->UpdateCachedSpatialData(cRigidTransform(), nullptr, 0);
  EXPECT_EQ(node->GetLastModifiedFrame(), 40u) << "a spatial update stamps";
}

TEST_F(RenderableTest, GroupCountsAndNames) {
  // Asking for an unknown name registers it. With "Practical" at index 0, g1 to g31 fill the 32
  // indexes a mask has bits for, so the next new name gets index 0.
  for (int i = 1; i < 32; ++i) fakes.groups.GetIndex(("g" + std::to_string(i)).c_str());
  node->AddRenderGroupMask((1u << 3) | (1u << 31));
  EXPECT_EQ(node->GetRenderGroupCount(), 3u) << "groups 0, 3 and 31";
  std::vector<std::string> names;
  cRenderGroupRange range;
  node->GetRenderGroups(range);
  for (; !range.AtEnd(); range.Next()) names.push_back(range.Get());
  EXPECT_EQ(names, (std::vector<std::string>{"Practical", "g3", "g31"}));
  EXPECT_EQ(fakes.groups.GetIndex("one too many"), 0u);
  // The mask is emptied first, so the 1 expected below can come just from the refused name falling
  // back to group 0.
  node->RemoveRenderGroupMask(~0u);
  node->AddRenderGroup("one too many");
  EXPECT_EQ(node->GetRenderGroupMask(), 1u) << "a name the registry cannot take is group 0";

  // Two names remain, for indexes 0 and 1. The mask 0x30 has bits 4 and 5, which now have no name,
  // so the range is at its end from the start.
  fakes.groups.names.resize(2);
  node->RemoveRenderGroupMask(~0u);
  node->AddRenderGroupMask(0x30);
  cRenderGroupRange unnamed;
  node->GetRenderGroups(unnamed);
  EXPECT_TRUE(unnamed.AtEnd()) << "groups without a registry name give an empty range";
}

std::string Written(BoxNode& n) {
  cSGMemoryWriter out;
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
  // returns a string.
  EXPECT_TRUE(n.WriteRenderable(out, nullptr));
  return out.mBytes;
}

TEST_F(RenderableTest, StoredFormKeepsGroupsIdAndTheDisplayListBit) {
  fakes.groups.GetIndex("Water");
  fakes.groups.GetIndex("Sky");
  struct Case {
    const char* what;
    uint32 mask;
    bool add;
    uint32 count;  // stored group count
  };
  // With Practical, Water and Sky at indexes 0, 1 and 2, mask 0x5 stores two names. The full mask
  // stores three, as no other bit has a name, yet all 32 bits must come back; the three names
  // alone would give 7.
  for (const Case& c : {Case{"two groups", 0x5, true, 2}, Case{"all groups", ~0u, false, 3}, Case{"none", 0, true, 0}}) {
    cJQRefPtr<BoxNode> n(new BoxNode());
    n->RemoveRenderGroupMask(~0u);
    n->AddRenderGroupMask(c.mask);
    n->SetRenderGroupId(77);
    n->SetMaskBit(kAddToDisplayListMaskBit, c.add);
    const std::string bytes = Written(*n);
    uint32 count = 0;
    cJQRefPtr<BoxNode> back(new BoxNode());
    // The target starts with the opposite bit, so a match afterwards shows that the bit was read
    // and not left as it was.
    back->SetMaskBit(kAddToDisplayListMaskBit, !c.add);
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    ASSERT_TRUE(back->ReadRenderable(in, nullptr)) << c.what;
    EXPECT_EQ(in.BytesLeft(), 0u) << c.what;
    EXPECT_EQ(back->GetRenderGroupMask(), c.mask) << c.what;
    EXPECT_EQ(back->GetRenderGroupId(), 77u) << c.what;
    EXPECT_EQ(back->IsMaskBitSet(kAddToDisplayListMaskBit), c.add) << c.what;
    // The count stands right before the names, the id and the bool.
    const size_t tail = 4 + 1;  // id and bool
    size_t namesBytes = 0;
    // Each name takes its length plus one byte. For mask 0x5 that is 10 for "Practical" and 4 for
    // "Sky", so the count starts 5 + 14 + 4 = 23 bytes before the end.
    for (cRenderGroupRange r(c.mask); !r.AtEnd(); r.Next()) namesBytes += 1 + strlen(r.Get());
    std::memcpy(&count, bytes.data() + bytes.size() - tail - namesBytes - 4, 4);
    EXPECT_EQ(count, c.count) << c.what;
  }
}

TEST_F(RenderableTest, AStoredGroupCountBeyondTheRecordFails) {
  const std::string good = Written(*node);
  std::string bad = good;
  // The group count stands before one name ("Practical", 10 bytes), the id
  // and the bool.
  const size_t at = bad.size() - 5 - 10 - 4;
  const uint32 huge = 0x7FFFFFFF;
  std::memcpy(bad.data() + at, &huge, 4);
  cJQRefPtr<BoxNode> back(new BoxNode());
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bad.data()), bad.size());
  EXPECT_FALSE(back->ReadRenderable(in, nullptr));
  // Each prefix, down to the empty one, gets its own node and reader, so no attempt can pass on
  // state left by an earlier one.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    cJQRefPtr<BoxNode> partial(new BoxNode());
    cSGMemoryReader truncated(reinterpret_cast<const uint8*>(good.data()), cut);
    EXPECT_FALSE(partial->ReadRenderable(truncated, nullptr)) << cut;
  }
}

TEST_F(RenderableTest, CloneCopiesMaskAndId) {
  node->AddRenderGroupMask(0x8);
  node->SetRenderGroupId(5);
  cRenderableNode* copy = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDRenderableNode, reinterpret_cast<void**>(&copy), nullptr));
  cJQRefPtr<cRenderableNode> held;
  // Attach takes over the reference Clone returned, without adding another.
  held.Attach(copy);
  EXPECT_EQ(copy->GetRenderGroupMask(), 0x9u);
  EXPECT_EQ(copy->GetRenderGroupId(), 5u);
}

// ---------------------------------------------------------------- referent

class Referent final : public cReferentNode {
 public:
  bool Clone(uint32, uint32, void**, cCloneContext*) override { return false; }
  cSGResource* GetPersistResource() override { return nullptr; }
};

// Logs events and queries with id 0x1234 and drops other ids, so unrelated notifications cannot
// disturb the expected order. It holds a plain pointer to the log, which must outlive it.
struct Recorder final : cCompositionTreeNode {
  std::vector<std::string>* log;
  std::string name;
  bool answer = false;
  Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void HandleEvent(uint32 id, uintptr_t, cAttributeValue*, cIJQAttributeObject* sender) override {
    if (id == 0x1234) log->push_back(name + (sender ? " from resource" : ""));
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    if (id == 0x1234) log->push_back(name + " asked");
    return answer;
  }
};

struct Listener final : cSGObject {
  std::vector<std::string>* log;
  bool answer = false;
  explicit Listener(std::vector<std::string>* l) : log(l) {}
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* s) override {
    if (id == 0x1234) log->push_back("listener");
    cSGObject::HandleEvent(id, a, b, s);
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    if (id == 0x1234) log->push_back("listener asked");
    return answer;
  }
};

TEST(ReferentNode, ReferrersGetEventsInOrderBeforeListenersAndQueriesAnswerAsTheListeners) {
  std::vector<std::string> log;
  cJQRefPtr<Referent> resource(new Referent());
  cJQRefPtr<Recorder> a(new Recorder(&log, "a")), b(new Recorder(&log, "b"));
  cJQRefPtr<Listener> listener(new Listener(&log));
  // The listener is connected before the referrers are added and still comes last in the log, so
  // the order does not depend on who registered first.
  ASSERT_TRUE(resource->Connect(0x1234, listener.get(), 0x1234));
  resource->AddReferrer(a.get());
  resource->AddReferrer(b.get());
  EXPECT_EQ(resource->GetReferrerCount(), 2u);
  resource->SendEvent(0x1234, 0, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a from resource", "b from resource", "listener"}));

  log.clear();
  a->answer = true;
  EXPECT_FALSE(resource->SendQuery(0x1234, 0, nullptr)) << "a referrer's true answer is not the result";
  EXPECT_EQ(log, (std::vector<std::string>{"a asked", "b asked", "listener asked"}));
  listener->answer = true;
  // Now a answers true, b false and the listener true. The result follows the listener, as it did
  // above when a said true and the listener false.
  b->answer = false;
  EXPECT_TRUE(resource->SendQuery(0x1234, 0, nullptr)) << "nor a referrer's false answer";

  cJQRefPtr<Recorder> stranger(new Recorder(&log, "c"));
  resource->RemoveReferrer(stranger.get());
  EXPECT_EQ(resource->GetReferrerCount(), 2u) << "removing a node that is not a referrer does nothing";
  // Removing the first referrer moves b down to index 0.
  resource->RemoveReferrer(a.get());
  EXPECT_EQ(resource->GetReferrer(0), b.get());
  EXPECT_TRUE(resource->IsA(kIIDReferentNode));
  resource->Disconnect(0x1234, listener.get(), 0x1234);
}

}  // namespace

// ---------------------------------------------------------------- the real registry

namespace {

TEST(RenderableWithService, GroupsComeFromTheServicesRegistry) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetMaterialsCOMDirector());
  cJQRefPtr<cSceneGraphSystem> service(new cSceneGraphSystem());
  ASSERT_TRUE(framework.RegisterService(service.get()));
  ASSERT_TRUE(service->Start());
  ASSERT_NE(service->GetRenderGroupRegistry(), nullptr);
  {
    cJQRefPtr<BoxNode> node(new BoxNode());
    node->AddRenderGroup("Water");
    // Water is added first but listed second, because the range goes by index: Practical is 0 and
    // Water takes 1, which gives mask 3.
    node->AddRenderGroup("PRACTICAL");
    EXPECT_EQ(node->GetRenderGroupMask(), 3u);
    std::vector<std::string> names;
    cRenderGroupRange range;
    node->GetRenderGroups(range);
    for (; !range.AtEnd(); range.Next()) names.push_back(range.Get());
    EXPECT_EQ(names, (std::vector<std::string>{"Practical", "Water"}));
    EXPECT_EQ(SGNodesFrameNumber(), 0u) << "no display list yet";
  }
  service->Stop();
  framework.UnregisterService(service.get());
  // Drops the test's own reference to the service while COM and the framework are still there.
  service.Clear();
  com.Stop();
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
}

}  // namespace
