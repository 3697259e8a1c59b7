// The viewer reference layer: a new node's settings, the attached target
// (partition state followed, the target's last release detaching it, bounds
// and culling taken from it), collection with the view, clones, and the
// stored form of each version with damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "scenegraph/nodes/ViewerRefNodeBase.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// Builds stored records by hand, low byte first, so that u32(4) appends 04 00 00 00. Each call
// returns the object, letting a record be written as one chain in field order.
struct Bytes {
  std::string b;
  Bytes& u8(uint8 v) {
    b.push_back(char(v));
    return *this;
  }
  Bytes& u32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // Copies the float's bit pattern instead of converting its value: f(1) is stored as 00 00 80 3F.
  Bytes& f(float v) {
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  // The length goes first in a single byte and no terminator follows, so a string may have at most
  // 255 characters.
  Bytes& str(const std::string& s) {
    u8(uint8(s.size()));
    b += s;
    return *this;
  }
};

// The smallest concrete viewer node: the layer's stored form alone.
class TestViewer final : public cViewerRefNodeBase {
 public:
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override { return ReadViewerBase(in, reader); }
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override { return WriteViewerBase(out, writer); }

 protected:
  cCompositionTreeNode* NewEmpty() override { return new TestViewer(); }
};

// A view that records the viewer nodes handed to it.
struct ViewerContext final : cRenderContext, cIViewerCollectContext {
  cMatrix4 viewProjection;
  cTransform viewTransform;
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return viewTransform; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return 0; }
  // Node whose own view this stands for; while it is null, no node is left out on that ground.
  cCompositionTreeNode* own = nullptr;
  cVector3 eye{0, 0, 0};
  // All zero at first, which puts every point at distance 0: such a plane neither culls a box nor
  // clears its bit in the mask.
  float planes[6][4] = {};
  std::vector<std::pair<cISGRenderable*, uint8>> added;
  cCompositionTreeNode* GetContextViewerNode() override { return own; }
  cVector3 GetEyePosition() override { return eye; }
  // The size comes from planes[i], 16 bytes, because out is only a pointer here. The index must be
  // 0 to 5; nothing checks it.
  void GetClipPlane(uint32 i, float out[4]) override { std::memcpy(out, planes[i], sizeof planes[i]); }
  // Stores the raw pointer without taking a reference and returns the new count, so the first node
  // gets 1.
  uint32 AddViewerNode(cISGRenderable* node, uint8 flags) override {
    added.emplace_back(node, flags);
    return uint32(added.size());
  }
};

class ViewerRefNodeBaseTest : public ::testing::Test {
 protected:
  // COM has to be running before the node is created. If Start fails, the assertion returns early
  // and node stays null.
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    node = new TestViewer();
  }
  // The node is released before COM stops; left to the member destructor, its release would come
  // after Stop.
  void TearDown() override {
    node.Clear();
    com.Stop();
  }
  std::string Written() {
    cSGMemoryWriter w;
    EXPECT_TRUE(node->Write(w, nullptr));
    return w.mBytes;
  }
  // Succeeds only if the node accepts the record and the stream never ran short. The object reader
  // is null, so these records can't bring in other objects.
  bool Read(const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return node->Read(in, nullptr) && !in.Failed();
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<TestViewer> node;
};

TEST_F(ViewerRefNodeBaseTest, NewNodeSettings) {
  cViewerClearSettings c;
  node->GetClearSettings(c);
  EXPECT_EQ(c.mnFlags, 3u);
  for (float v : c.mColor) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(c.mfDepth, 1.0f);
  EXPECT_EQ(c.mnStencil, 0u);
  EXPECT_EQ(node->GetRenderGroupMatchMode(), 2u);
  EXPECT_EQ(node->GetRenderGroupMask(), 0xFFFFFFFFu);
  EXPECT_EQ(node->GetRenderGroupId(), 0u);
  EXPECT_TRUE(node->GetMaskBits() & (1u << kViewerRefNodeBaseMaskBit));
  EXPECT_FALSE(node->GetMaskBits() & (1u << kIncludeInPartitionMaskBit));
  EXPECT_TRUE(node->IsDefaultTarget());
  // The default target counts as one even though it has no surface to return.
  EXPECT_EQ(node->GetTargetCount(), 1u);
  EXPECT_EQ(node->GetTargetSurface(0), nullptr);
  EXPECT_EQ(node->GetPixelAspect(), 1.0f);
  EXPECT_EQ(node->GetLastFrame(), -1);
  EXPECT_TRUE(node->IsA(kIIDViewerRefNodeBase));
  void* p = nullptr;
  ASSERT_TRUE(node->QueryInterface(kIIDViewerRefNodeBase, &p));
  EXPECT_EQ(p, static_cast<void*>(node.get()));
  // Gives back the reference that QueryInterface added.
  node->Release();
  // A name the texture manager has no texture for keeps the default target.
  node->SetRenderTargetTexture("noSuchTexture");
  EXPECT_TRUE(node->IsDefaultTarget());
  EXPECT_EQ(node->GetRenderTargetTexture().Get(), -1);
}

TEST_F(ViewerRefNodeBaseTest, FollowsItsTargetAndForgetsItAtItsLastRelease) {
  auto* target = new nodetest::BoxNode({2, 2, 2});
  // Held by hand rather than by a smart pointer, so the test decides exactly when the last release
  // happens.
  target->AddRef();
  const float plane[4] = {0, 0, 1, 0};
  node->AttachTarget(target, plane, kViewerTargetMirror);
  EXPECT_EQ(node->GetTargetNode(), target);
  EXPECT_EQ(node->GetTargetFlags(), kViewerTargetMirror);
  // Switching off first makes the next call a real change that the node can follow.
  target->SetIncludeInPartition(false);  // a new box node is included
  target->SetIncludeInPartition(true);
  EXPECT_TRUE(node->GetMaskBits() & (1u << kIncludeInPartitionMaskBit));
  target->SetIncludeInPartition(false);
  EXPECT_FALSE(node->GetMaskBits() & (1u << kIncludeInPartitionMaskBit));

  // The target's bounds and intersections are the node's.
  cBoundingBox box;
  node->GetWorldBoundingBox(box);
  EXPECT_EQ(box.mvMax.x, 2.0f);
  // Half extents come first, then the centre: this box covers x from 99 to 101, while the target
  // ends at 2. The next one covers 1.5 to 3.5 and overlaps it.
  nodetest::Held<cAlignedBoxVolume> far(cVector3(1, 1, 1), cVector3(100, 0, 0));
  nodetest::Held<cAlignedBoxVolume> near(cVector3(1, 1, 1), cVector3(2.5f, 0, 0));
  EXPECT_FALSE(node->Intersects(&far));
  EXPECT_TRUE(node->Intersects(&near));

  // Attaching another node drops the first one's links.
  auto* other = new nodetest::BoxNode();
  other->AddRef();
  node->AttachTarget(other);
  EXPECT_EQ(node->GetTargetFlags(), 0u);
  // The same toggle that reached the node earlier must now leave its bit clear.
  target->SetIncludeInPartition(false);
  target->SetIncludeInPartition(true);
  EXPECT_FALSE(node->GetMaskBits() & (1u << kIncludeInPartitionMaskBit));
  target->Release();

  // This is the last reference only because the attached node doesn't count one; the node must
  // therefore clear its pointer when the target goes.
  other->Release();
  EXPECT_EQ(node->GetTargetNode(), nullptr);
  node->GetWorldBoundingBox(box);  // its own bounds again, no dangling target
  EXPECT_FALSE(node->Intersects(&near));
}

TEST_F(ViewerRefNodeBaseTest, CollectionWithTheView) {
  ViewerContext view;
  // With no target there are no bounds to test, so the node is added and the incoming mask 5 is
  // recorded as 0.
  node->AddToDisplayList(&view, 5);
  ASSERT_EQ(view.added.size(), 1u);
  EXPECT_EQ(view.added[0].second, 0);
  view.own = node.get();
  node->AddToDisplayList(&view, 5);
  EXPECT_EQ(view.added.size(), 1u);  // never into its own view
  view.own = nullptr;

  cJQRefPtr<nodetest::BoxNode> target(new nodetest::BoxNode());
  const float plane[4] = {0, 0, 1, 0};  // z >= 0 is in front
  node->AttachTarget(target.get(), plane, kViewerTargetCullBehindPlane);
  // The plane gives 1 * -5 + 0 = -5, so the eye is behind it and the node is skipped. At z = 5 the
  // result is positive and the node is added.
  view.eye = {0, 0, -5};
  view.added.clear();
  node->AddToDisplayList(&view, 63);
  EXPECT_TRUE(view.added.empty());
  view.eye = {0, 0, 5};
  node->AddToDisplayList(&view, 63);
  ASSERT_EQ(view.added.size(), 1u);
  EXPECT_EQ(view.added[0].second, 63);

  // Planes: x >= -10 (box inside), x >= 5 (box outside), x >= 0 (crossing).
  const struct {
    float plane[4];
    bool added;
    uint8 flags;
  } cases[] = {{{1, 0, 0, 10}, true, 0}, {{1, 0, 0, -5}, false, 0}, {{1, 0, 0, 0}, true, 1}};
  for (const auto& c : cases) {
    std::memcpy(view.planes[0], c.plane, sizeof c.plane);
    view.added.clear();
    // Mask 1 selects plane 0 alone, the one rewritten for each case.
    node->AddToDisplayList(&view, 1);
    ASSERT_EQ(view.added.size(), c.added ? 1u : 0u) << c.plane[3];
    if (c.added) {
      EXPECT_EQ(view.added[0].second, c.flags) << c.plane[3];
    }
  }
  node->AttachTarget(nullptr);
}

TEST_F(ViewerRefNodeBaseTest, StoredFormRoundTripAndVersions) {
  cViewerClearSettings c{1, {0.25f, 0.5f, 0.75f, 1.0f}, 0.5f, 7};
  node->SetClearSettings(c);
  node->SetRenderType(9);
  node->SetRenderGroupMatchMode(1);
  const std::string bytes = Written();
  // A fresh node, so the values checked below can only come from the bytes.
  node = new TestViewer();
  ASSERT_TRUE(Read(bytes));
  cViewerClearSettings r;
  node->GetClearSettings(r);
  EXPECT_EQ(r.mnFlags, 1u);
  EXPECT_EQ(r.mColor[2], 0.75f);
  EXPECT_EQ(r.mfDepth, 0.5f);
  EXPECT_EQ(r.mnStencil, 7u);
  EXPECT_EQ(node->GetRenderType(), 9u);
  EXPECT_EQ(node->GetRenderGroupMatchMode(), 1u);
  EXPECT_EQ(Written(), bytes);

  // The renderable form as our writer makes it sits after the descriptor.
  const size_t header = 1 + std::strlen("cViewerRefNodeBase") + 8;
  // The subtracted sizes are the 35 bytes after the renderable part: three single bytes, the
  // render type, the clear flags, five floats for colour and depth, and the stencil.
  const std::string renderable = bytes.substr(header, bytes.size() - header - 1 - 1 - 1 - 4 - 4 - 20 - 4);
  for (uint32 version = 1; version <= 4; ++version) {
    Bytes b;
    b.str("cViewerRefNodeBase").u32(0).u32(version);
    b.b += renderable;
    // Bytes added by versions 2 and 3 come before the one that all versions share, so the tail is
    // 5, 6, 7 or 35 bytes long.
    if (version >= 2) b.u8(0);
    if (version >= 3) b.u8(0);
    b.u8(0).u32(4);
    if (version >= 4) b.u32(2).f(1).f(1).f(1).f(1).f(0.25f).u32(3);
    node = new TestViewer();
    ASSERT_TRUE(Read(b.b)) << version;
    EXPECT_EQ(node->GetRenderType(), 4u);
    EXPECT_EQ(node->GetRenderGroupMatchMode(), 0u);
    node->GetClearSettings(r);
    // Records before version 4 carry no clear settings, so the new node's values, 3 and 1.0,
    // remain.
    EXPECT_EQ(r.mnFlags, version >= 4 ? 2u : 3u) << version;
    EXPECT_EQ(r.mfDepth, version >= 4 ? 0.25f : 1.0f) << version;
  }

  // Every cut of the current record fails and leaves the node as it was.
  node = new TestViewer();
  // Differs from the stored 9, so a cut record that was partly applied would show.
  node->SetRenderType(11);
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(Read(bytes.substr(0, n))) << n;
    EXPECT_EQ(node->GetRenderType(), 11u) << n;
  }
  // A target needs the object reader.
  Bytes t;
  t.b = bytes.substr(0, header + renderable.size());
  t.u8(0).u8(1);
  EXPECT_FALSE(Read(t.b));
}

TEST_F(ViewerRefNodeBaseTest, CloneCopiesTargetsAndTheTargetNode) {
  cJQRefPtr<nodetest::BoxNode> target(new nodetest::BoxNode());
  const float plane[4] = {1, 2, 3, 4};
  node->AttachTarget(target.get(), plane, 5);
  node->SetRenderType(3);
  node->SetClearSettings(cViewerClearSettings{0, {1, 1, 1, 1}, 0.0f, 1});
  void* p = nullptr;
  ASSERT_TRUE(node->Clone(0, kIIDViewerRefNodeBase, &p, nullptr));
  cJQRefPtr<cViewerRefNodeBase> copy;
  // Takes over the reference returned by Clone without adding another.
  copy.Attach(static_cast<cViewerRefNodeBase*>(p));
  EXPECT_EQ(copy->GetTargetNode(), target.get());
  EXPECT_EQ(copy->GetTargetFlags(), 5u);
  EXPECT_EQ(copy->GetPlane()[3], 4.0f);
  EXPECT_EQ(copy->GetRenderType(), 3u);
  cViewerClearSettings c;
  copy->GetClearSettings(c);
  EXPECT_EQ(c.mnFlags, 3u);  // clear settings keep the new node's
  // Copy and original are linked to the same target separately, so each is detached on its own.
  copy->AttachTarget(nullptr);
  node->AttachTarget(nullptr);
}

}  // namespace
