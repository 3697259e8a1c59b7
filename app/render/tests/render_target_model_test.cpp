// The render-target texture manager step by step against a reference of its
// own: a guillotine packer tree written out again (split along the axis with
// the smaller leftover, ties cut across; freed siblings merge upward and
// their indices are reused last-in first-out) and the page rules (which
// types a page serves, the size a new page gets, screen pages following the
// back buffer), driven by seeded requests, releases, stray slots, listings,
// device losses, resizes to odd sizes and restarts. Every page, slot,
// rectangle, texture coordinate and listed line must be the reference's.
// Apart from that: what a page creation that runs out of video memory
// leaves behind; and the post-processing shape under seeded switching,
// removal, scene-root changes and parameter settings against a reference of
// its node, its parameter indices and the values on the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/render/KVRenderTargetTextureManager.h"
#include "app/render/tests/render_test_support.h"
#include "common/config/KVAppOptions.h"
#include "common/tests/post_processing_support.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"

namespace {

// The reference packer: one node array, a stack of reusable indices.
class RefPacker {
 public:
  struct sNode {
    sint32 l = 0, t = 0, r = 0, b = 0, parent = -1, a = -1, c = -1;
    bool used = false;
  };
  void Reset(sint32 w, sint32 h) {
    nodes.clear();
    spare.clear();
    nodes.push_back({0, 0, w, h, -1, -1, -1, false});
  }
  sint32 Insert(sint32 w, sint32 h) { return Place(0, uint32(w), uint32(h)); }
  void Remove(sint32 i) {
    nodes[size_t(i)].used = false;
    for (sint32 p = nodes[size_t(i)].parent; p != -1; p = nodes[size_t(p)].parent) {
      sNode& n = nodes[size_t(p)];
      if (!FreeLeaf(n.a) || !FreeLeaf(n.c)) break;
      spare.push_back(n.a);
      spare.push_back(n.c);
      n.a = n.c = -1;
    }
  }
  // A placed rectangle: a used leaf.
  const sNode* Placed(sint32 i) const {
    if (i < 0 || size_t(i) >= nodes.size()) return nullptr;
    const sNode& n = nodes[size_t(i)];
    return n.used && n.a == -1 ? &n : nullptr;
  }
  sint32 RootW() const { return nodes.empty() ? -1 : nodes[0].r; }
  sint32 RootH() const { return nodes.empty() ? -1 : nodes[0].b; }
  size_t Count() const { return nodes.size(); }

 private:
  bool FreeLeaf(sint32 i) const { return !nodes[size_t(i)].used && nodes[size_t(i)].a == -1; }
  sint32 Add(sint32 l, sint32 t, sint32 w, sint32 h, sint32 parent) {
    sint32 i;
    if (!spare.empty()) {
      i = spare.back();
      spare.pop_back();
    } else {
      i = sint32(nodes.size());
      nodes.emplace_back();
    }
    nodes[size_t(i)] = {l, t, l + w, t + h, parent, -1, -1, false};
    return i;
  }
  sint32 Place(sint32 i, uint32 w, uint32 h) {
    for (;;) {
      const uint32 nw = uint32(nodes[size_t(i)].r - nodes[size_t(i)].l);
      const uint32 nh = uint32(nodes[size_t(i)].b - nodes[size_t(i)].t);
      if (nw < w || nh < h) return -1;
      if (nodes[size_t(i)].a != -1) {
        const sint32 first = nodes[size_t(i)].a, second = nodes[size_t(i)].c;
        const sint32 got = Place(first, w, h);
        return got != -1 ? got : Place(second, w, h);
      }
      if (nodes[size_t(i)].used) return -1;
      if (nw == w && nh == h) {
        nodes[size_t(i)].used = true;
        return i;
      }
      const sint32 l = nodes[size_t(i)].l, t = nodes[size_t(i)].t;
      const uint32 dw = nw - w, dh = nh - h;
      sint32 a, c;
      if (dw > dh) {
        a = Add(l, t, sint32(w), sint32(nh), i);
        c = Add(l + sint32(w), t, sint32(dw), sint32(nh), i);
      } else {
        a = Add(l, t, sint32(nw), sint32(h), i);
        c = Add(l, t + sint32(h), sint32(nw), sint32(dh), i);
      }
      nodes[size_t(i)].a = a;
      nodes[size_t(i)].c = c;
      i = a;
    }
  }
  std::vector<sNode> nodes;
  std::vector<sint32> spare;
};

struct RefPage {
  RefPacker packer;
  sint32 type = 0, width = 0, height = 0, allocs = 0;
};

// The reference manager. Screen pages (types 3 and 4) have the back buffer's
// size; a page is measured again whenever it is looked at, and one without
// live rectangles then packs its texture's size afresh. A page whose
// texture shrank under live rectangles finds no room outside the texture.
// A type whose pages have a size of their own (3, 4, negative and unknown
// types) gets no further page once an empty page of that very type refused.
class RefManager {
 public:
  sint32 screenW = 64, screenH = 48;
  std::vector<RefPage> pages;

  static bool Serves(sint32 pageType, sint32 type) {
    if (pageType < 0 || pageType == type) return true;
    return pageType < 3 && type < 3 && pageType < type;
  }
  static bool Screen(sint32 type) { return type == 3 || type == 4; }
  sint32 TextureW(const RefPage& p) const { return Screen(p.type) ? screenW : p.width; }
  sint32 TextureH(const RefPage& p) const { return Screen(p.type) ? screenH : p.height; }
  void Measure(RefPage& p) const {
    p.width = TextureW(p);
    p.height = TextureH(p);
    if (p.allocs > 0) return;
    if (p.packer.RootW() != p.width || p.packer.RootH() != p.height) p.packer.Reset(p.width, p.height);
  }
  sKVRenderTargetSlot Allocate(sint32 w, sint32 h, sint32 type) {
    if (w < 0 || h < 0) return {};
    const bool ownSize = type < 0 || type >= 3;
    bool emptyRefused = false;
    for (size_t i = 0; i < pages.size(); ++i) {
      RefPage& p = pages[i];
      if (!Serves(p.type, type)) continue;
      Measure(p);
      const sint32 slot = p.packer.Insert(w, h);
      if (slot == -1) {
        if (ownSize && p.type == type && p.allocs == 0) emptyRefused = true;
        continue;
      }
      const RefPacker::sNode* n = p.packer.Placed(slot);
      if (n->r > p.width || n->b > p.height) {
        p.packer.Remove(slot);
        continue;
      }
      ++p.allocs;
      return {sint32(i), slot};
    }
    if (emptyRefused) return {};
    RefPage p;
    p.type = type;
    if (Screen(type)) {
      p.width = screenW;
      p.height = screenH;
    } else if (type >= 0 && type < 3) {
      p.width = std::max(w, 512);
      p.height = std::max(h, 512);
    } else {
      p.width = p.height = 512;
    }
    p.packer.Reset(p.width, p.height);
    sKVRenderTargetSlot result;
    const sint32 slot = p.packer.Insert(w, h);
    if (slot != -1) {
      p.allocs = 1;
      result = {sint32(pages.size()), slot};
    }
    pages.push_back(std::move(p));
    return result;
  }
  RefPage* Live(sint32 page) {
    if (page < 0 || size_t(page) >= pages.size() || pages[size_t(page)].allocs <= 0) return nullptr;
    return &pages[size_t(page)];
  }
  const RefPacker::sNode* Slot(sint32 page, sint32 slot) {
    RefPage* p = Live(page);
    return p ? p->packer.Placed(slot) : nullptr;
  }
  bool Free(sint32 page, sint32 slot) {
    if (!Slot(page, slot)) return false;
    pages[size_t(page)].packer.Remove(slot);
    --pages[size_t(page)].allocs;
    return true;
  }
};

class RenderTargetModel : public rendertest::RenderWorld {
 protected:
  static std::string Line(size_t page, sint32 w, sint32 h, sint32 type, sint32 allocs) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "RenderTargetTextureManager|4|.\\source\\KVRenderTargetTextureManager|402|  page %d, %d x %d, "
                  "type %d, allocs %d:\n",
                  sint32(page), w, h, type, allocs);
    return line;
  }
  void ResizeTo(sint32 w, sint32 h) {
    mDevice->MarkLost();
    mWindow->SetClientSize(uint32(w), uint32(h));
    ASSERT_TRUE(mDevice->CreateOrReset());
  }
  uint64_t Available() { return mDevice->GetD3DDevice()->GetAvailableTextureMem(); }
};

TEST_F(RenderTargetModel, SeededRunsMatchTheReferenceStepByStep) {
  // Room for every page the runs make: memory failures have their own test.
  nJQD3D9::JQD3D9SetVideoMemoryBudget(uint64_t(1) << 30);
  const sint32 types[] = {0, 1, 2, 3, 4, 7, -1};
  // Back buffers of odd and tiny sizes among the usual ones.
  const std::pair<sint32, sint32> screens[] = {{64, 48}, {63, 47}, {1, 1}, {1, 37}, {129, 3}, {200, 150}, {17, 17}};
  for (uint32 seed : {5u, 19u, 404u, 8081u, 65537u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    // Sizes that matter: 0, 1, odd, a page's edge and one past it, large.
    auto size = [&]() {
      switch (pick(0, 9)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 512;
        case 3: return 513;
        case 4: return pick(1, 700);
        default: return pick(1, 130);
      }
    };
    cJQRefPtr<cKVRenderTargetTextureManager> manager(new cKVRenderTargetTextureManager());
    cKVRenderTargetTextureManager& m = *manager;
    ASSERT_TRUE(m.Init());
    RefManager ref;
    struct sHeld {
      sint32 page, slot;
    };
    std::vector<sHeld> held;
    // A request or a release while the device is lost, as at any time.
    auto lostStep = [&]() {
      if (pick(0, 1) == 0 || held.empty()) {
        const sint32 type = types[pick(0, 6)];
        const sint32 w = size(), h = size();
        const sKVRenderTargetSlot want = ref.Allocate(w, h, type);
        const sKVRenderTargetSlot got = m.Allocate(w, h, type);
        EXPECT_EQ(got.page, want.page) << "lost, " << w << " x " << h << " type " << type;
        EXPECT_EQ(got.slot, want.slot) << "lost, " << w << " x " << h << " type " << type;
        if (got.page != -1 && got.page == want.page && got.slot == want.slot) held.push_back({got.page, got.slot});
      } else {
        const size_t at = size_t(pick(0, sint32(held.size()) - 1));
        EXPECT_TRUE(ref.Free(held[at].page, held[at].slot));
        EXPECT_TRUE(m.Free(held[at].page, held[at].slot));
        held.erase(held.begin() + std::ptrdiff_t(at));
      }
    };
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const int what = pick(0, 29);
      if (what < 13) {
        const sint32 type = types[pick(0, 6)];
        const sint32 w = pick(0, 40) == 0 ? -pick(1, 3) : size(), h = size();
        const sKVRenderTargetSlot want = ref.Allocate(w, h, type);
        const sKVRenderTargetSlot got = m.Allocate(w, h, type);
        ASSERT_EQ(got.page, want.page) << w << " x " << h << " type " << type;
        ASSERT_EQ(got.slot, want.slot) << w << " x " << h << " type " << type;
        if (got.page != -1) held.push_back({got.page, got.slot});
      } else if (what < 19) {
        if (held.empty()) continue;
        const size_t at = size_t(pick(0, sint32(held.size()) - 1));
        EXPECT_TRUE(ref.Free(held[at].page, held[at].slot));
        EXPECT_TRUE(m.Free(held[at].page, held[at].slot));
        held.erase(held.begin() + std::ptrdiff_t(at));
      } else if (what < 22) {
        // Any pair at all: only a slot that is handed out now is taken.
        const sint32 page = pick(-1, sint32(ref.pages.size()));
        const size_t count = page >= 0 && size_t(page) < ref.pages.size() ? ref.pages[size_t(page)].packer.Count() : 4;
        const sint32 slot = pick(-2, sint32(count) + 1);
        const bool valid = ref.Slot(page, slot) != nullptr;
        sint32 r[4];
        EXPECT_EQ(m.GetRect(page, slot, r), valid) << page << "/" << slot;
        if (pick(0, 3) == 0) {
          EXPECT_EQ(m.Free(page, slot), valid) << page << "/" << slot;
          ref.Free(page, slot);
          if (valid)
            held.erase(std::find_if(held.begin(), held.end(),
                                    [&](const sHeld& x) { return x.page == page && x.slot == slot; }));
        }
      } else if (what < 24) {
        // The device is lost, requests and releases may come before the
        // reset (pages made then have the old back buffer's size), and the
        // reset brings the new size.
        const auto s = screens[pick(0, 6)];
        mDevice->MarkLost();
        for (int n = pick(0, 2); n > 0; --n) lostStep();
        mWindow->SetClientSize(uint32(s.first), uint32(s.second));
        ASSERT_TRUE(mDevice->CreateOrReset());
        ref.screenW = s.first;
        ref.screenH = s.second;
      } else if (what == 24) {
        // Lost for real: the device lets its resources go until the loss
        // ends; the pages and every rectangle held stay as they were.
        nJQD3D9::JQD3D9ForceDeviceLoss(mDevice->GetD3DDevice(), true);
        mDevice->OnPaint(3);
        mDevice->OnPaint(7);
        for (int n = pick(0, 2); n > 0; --n) lostStep();
        nJQD3D9::JQD3D9EndDeviceLoss(mDevice->GetD3DDevice());
        mDevice->OnPaint(7);
      } else if (what < 28) {
        commontest::LogLines().clear();
        m.ListPages();
        std::vector<std::string> want;
        for (size_t i = 0; i < ref.pages.size(); ++i) {
          ref.Measure(ref.pages[i]);
          const RefPage& p = ref.pages[i];
          want.push_back(Line(i, p.width, p.height, p.type, p.allocs));
        }
        EXPECT_EQ(commontest::LogLines(), want);
      } else if (what == 28 && pick(0, 2) == 0) {
        ASSERT_TRUE(m.Shutdown());
        ASSERT_TRUE(m.Init());
        // What was held before is refused now, not answered for a page
        // that is gone.
        for (const sHeld& h : held) {
          sint32 r[4];
          float lo[2], hi[2];
          EXPECT_FALSE(m.GetRect(h.page, h.slot, r));
          EXPECT_FALSE(m.GetUVRect(h.page, h.slot, lo, hi));
          EXPECT_EQ(m.GetPageTexture(h.page), -1);
          EXPECT_FALSE(m.Free(h.page, h.slot));
        }
        ref.pages.clear();
        held.clear();
        EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered("RTTM_0"));
      }

      // Every page and every rectangle held, as the reference has them.
      ASSERT_EQ(m.GetPages().size(), ref.pages.size());
      for (size_t i = 0; i < ref.pages.size(); ++i) {
        const RefPage& p = ref.pages[i];
        EXPECT_EQ(m.GetPages()[i].type, p.type) << "page " << i;
        EXPECT_EQ(m.GetPages()[i].allocations, p.allocs) << "page " << i;
        const std::string name = "RTTM_" + std::to_string(i);
        EXPECT_EQ(m.GetPageTexture(sint32(i)),
                  p.allocs > 0 ? TextureManagerInstance().GetTextureHandle(name.c_str()) : -1)
            << "page " << i;
      }
      for (const sHeld& h : held) {
        const RefPacker::sNode* n = ref.Slot(h.page, h.slot);
        ASSERT_NE(n, nullptr);
        sint32 r[4] = {-9, -9, -9, -9};
        ASSERT_TRUE(m.GetRect(h.page, h.slot, r));
        EXPECT_EQ((std::vector<sint32>{r[0], r[1], r[2], r[3]}), (std::vector<sint32>{n->l, n->t, n->r, n->b}))
            << h.page << "/" << h.slot;
        float lo[2] = {-1, -1}, hi[2] = {-1, -1};
        ASSERT_TRUE(m.GetUVRect(h.page, h.slot, lo, hi));
        RefPage& p = ref.pages[size_t(h.page)];
        ref.Measure(p);
        const float sx = 1.0f / float(p.width), sy = 1.0f / float(p.height);
        EXPECT_EQ(lo[0], float(n->l) * sx);
        EXPECT_EQ(lo[1], float(n->t) * sy);
        EXPECT_EQ(hi[0], float(n->r) * sx);
        EXPECT_EQ(hi[1], float(n->b) * sy);
      }
      if (HasFailure()) break;
    }
    EXPECT_TRUE(m.Shutdown());
    EXPECT_EQ(manager->GetRefCount(), 1u);
    ResizeTo(64, 48);
    if (HasFailure()) break;
  }
}

// A page texture that does not fit in what is left of the video memory: the
// request is refused and nothing stays behind, neither a page, a texture
// entry nor memory (room for exactly one page is then enough for one); the
// page made then takes the number and the name the failed one would have
// had. The cut falls before the colour target, and between it and the depth
// buffer.
TEST_F(RenderTargetModel, APageThatRunsOutOfVideoMemoryLeavesNothingBehind) {
  cJQRefPtr<cKVRenderTargetTextureManager> manager(new cKVRenderTargetTextureManager());
  cKVRenderTargetTextureManager& m = *manager;
  const uint64_t budget = nJQD3D9::JQD3D9GetVideoMemoryBudget();
  const uint64_t before = Available();
  ASSERT_EQ(m.Allocate(512, 512, 0).page, 0);
  const uint64_t page = before - Available();  // colour target and depth buffer
  ASSERT_GT(page, 0u);
  const uint64_t used = budget - Available();
  for (const uint64_t room : {uint64_t(0), page / 2, page - 1}) {
    SCOPED_TRACE(testing::Message() << "room " << room);
    nJQD3D9::JQD3D9SetVideoMemoryBudget(used + room);
    const uint32 entries = TextureManagerInstance().GetEntryCount();
    const sKVRenderTargetSlot s = m.Allocate(512, 512, 0);
    EXPECT_EQ(s.page, -1);
    EXPECT_EQ(s.slot, -1);
    EXPECT_EQ(m.GetPages().size(), 1u);
    EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered("RTTM_1"));
    EXPECT_EQ(TextureManagerInstance().GetEntryCount(), entries);
  }
  nJQD3D9::JQD3D9SetVideoMemoryBudget(used + page);
  const sKVRenderTargetSlot next = m.Allocate(512, 512, 0);
  EXPECT_EQ(next.page, 1);
  EXPECT_EQ(next.slot, 0);
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered("RTTM_1"));
  EXPECT_EQ(m.GetPageTexture(1), TextureManagerInstance().GetTextureHandle("RTTM_1"));
  nJQD3D9::JQD3D9SetVideoMemoryBudget(budget);
  m.Shutdown();
}

}  // namespace

// ---------------------------------------------------------------- the post-processing shape

namespace {

class PostProcessingModel : public commontest::PostProcessingWorldTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    for (auto& r : roots) {
      r = new cCompositionTreeNode();
      r->AddRef();
    }
  }
  void TearDown() override {
    for (auto& r : roots) r->Release();
    StopWorld();
  }
  // The shape nodes named "PostProcessingShapeRef" anywhere below a root.
  static uint32 NodeCount(cCompositionTreeNode* n) {
    uint32 count = 0;
    for (cCompositionTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetName() && std::string(c->GetName()) == "PostProcessingShapeRef") ++count;
      count += NodeCount(c);
    }
    return count;
  }
  static cShapeRefNode* Node(cCompositionTreeNode* root) {
    void* found = nullptr;
    if (!FindNodeByName("PostProcessingShapeRef", root, -1, kIIDShapeRefNode, &found)) return nullptr;
    auto* node = static_cast<cShapeRefNode*>(found);
    node->Release();  // the tree holds it
    return node;
  }

  cCompositionTreeNode* roots[2] = {};
};

// Per seed a material layout in which each camera parameter is there with
// its size, missing, or there with a wrong size, behind unrelated
// parameters of the same kinds. The reference knows: the node exists under
// a root from a creation with that root current until a removal with that
// root current; the indices are found once per creation that makes a node
// and only for the parameters there with their sizes; a setter reaches the
// current root's node when its index is found, and a new node starts from
// the material's values.
TEST_F(PostProcessingModel, SeededSwitchingFollowsTheReference) {
  struct sParam {
    const char* name;
    uint32 attribute, floats;
  };
  const sParam params[4] = {{"cameraBloom", kMaterialFloat4, 4},
                            {"cameraVignette", kMaterialFloat3, 3},
                            {"camerafilmgrain", kMaterialFloat1, 1},
                            {"cameraletterbox", kMaterialFloat1, 1}};
  auto value = [](uint32 floats, float base) -> std::unique_ptr<cAttributeValue> {
    if (floats == 4) return std::make_unique<cAttributeValueF4>(base, base + 1, base + 2, base + 3);
    if (floats == 3) return std::make_unique<cAttributeValueF3>(base, base + 1, base + 2);
    return std::make_unique<cAttributeValueF1>(base);
  };
  auto series = [](uint32 floats, float base) {
    std::vector<float> v;
    for (uint32 i = 0; i < floats; ++i) v.push_back(base + float(i));
    return v;
  };
  for (uint32 seed : {2u, 31u, 777u, 4242u, 90001u, 123457u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    // 0: there with its size, 1: missing, 2: there with a wrong size.
    sint32 shape[4];
    auto layout = cJQRefPtr<cMaterialAttributeBlock>(new cMaterialAttributeBlock());
    layout->SetName("postprocessingmaterial");
    layout->AddAttribute("someOtherFloat", cAttributeValueF1(-3));
    layout->AddAttribute("someOtherFloat3", cAttributeValueF3(-4, -4, -4));
    for (uint32 i = 0; i < 4; ++i) {
      shape[i] = pick(0, 2);
      if (shape[i] == 0) layout->AddAttribute(params[i].name, *value(params[i].floats, 100.0f * float(i + 1)));
      if (shape[i] == 2) layout->AddAttribute(params[i].name, *value(params[i].floats == 4 ? 3 : 4, -50));
    }
    parser.layouts["postprocessingmaterial"] = layout;
    // Where the material keeps each parameter of its kind.
    const uint32 typeIds[4] = {kTypeIdAttributeValueF4, kTypeIdAttributeValueF3, kTypeIdAttributeValueF1,
                               kTypeIdAttributeValueF1};
    sint32 materialIndex[4];
    for (uint32 i = 0; i < 4; ++i) {
      cMaterialAttributeRecord record;
      layout->FindAttribute(&record, params[i].name, typeIds[i]);
      materialIndex[i] = record.name ? record.index : -1;
      EXPECT_EQ(materialIndex[i] >= 0, shape[i] == 0) << params[i].name;
    }
    cMaterialAttributeRecord record;
    const sint32 otherF1 = layout->FindAttribute(&record, "someOtherFloat", kTypeIdAttributeValueF1)->index;
    const sint32 otherF3 = layout->FindAttribute(&record, "someOtherFloat3", kTypeIdAttributeValueF3)->index;

    cKVRenderOptionsListener* listener = new cKVRenderOptionsListener();
    listener->AddRef();
    // The reference.
    sint32 current = -1;  // root index, -1 for none
    bool node[2] = {false, false};
    bool found[4] = {false, false, false, false};
    std::vector<float> set[2][4];  // values set on each root's node; empty: the material's
    bool registered = false;
    auto create = [&]() {
      if (current < 0 || node[current]) return;
      node[current] = true;
      for (auto& v : set[current]) v.clear();
      for (uint32 i = 0; i < 4; ++i) found[i] = found[i] || shape[i] == 0;
    };
    auto remove = [&]() {
      if (current >= 0) node[current] = false;
    };

    for (int step = 0; step < 120; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const int what = pick(0, 11);
      if (what == 0) {
        current = pick(-1, 1);
        listener->SetSceneRoot(current < 0 ? nullptr : roots[current]);
      } else if (what < 3) {
        listener->CreatePostProcessingShape();
        create();
      } else if (what == 3) {
        listener->RemovePostProcessingShape();
        remove();
      } else if (what < 6) {
        // Through the property, as the animated camera switches it.
        if (!registered) {
          listener->RegisterOptionProperties();
          registered = true;
          remove();  // registration applies the current value, false
        }
        const bool on = pick(0, 1) == 1;
        EnablePostProcessing(on);
        if (on) create();
        else remove();
      } else {
        const uint32 which = uint32(pick(0, 3));
        const float base = float(pick(1, 90));
        switch (which) {
          case 0: listener->SetPostProcessingBloom(base, base + 1, base + 2, base + 3); break;
          case 1: listener->SetPostProcessingVignette(base, base + 1, base + 2); break;
          case 2: listener->SetPostProcessingFilmGrain(base); break;
          default: listener->SetPostProcessingLetterbox(base); break;
        }
        if (current >= 0 && node[current] && found[which]) set[current][which] = series(params[which].floats, base);
      }

      for (uint32 r = 0; r < 2; ++r) EXPECT_EQ(NodeCount(roots[r]), node[r] ? 1u : 0u) << "root " << r;
      for (uint32 i = 0; i < 4; ++i) {
        EXPECT_EQ(listener->GetParameterIndex(i), found[i] ? materialIndex[i] : -1) << params[i].name;
      }
      for (uint32 r = 0; r < 2; ++r) {
        if (!node[r]) continue;
        cShapeRefNode* n = Node(roots[r]);
        ASSERT_NE(n, nullptr);
        for (uint32 i = 0; i < 4; ++i) {
          if (shape[i] != 0) continue;
          const std::vector<float> want =
              set[r][i].empty() ? series(params[i].floats, 100.0f * float(i + 1)) : set[r][i];
          EXPECT_EQ(AttributeFloats(n, params[i].attribute, params[i].floats, uint32(materialIndex[i])), want)
              << "root " << r << ", " << params[i].name;
        }
        // The other parameters of the material keep their values.
        EXPECT_EQ(AttributeFloats(n, kMaterialFloat1, 1, uint32(otherF1)), std::vector<float>{-3}) << "root " << r;
        EXPECT_EQ(AttributeFloats(n, kMaterialFloat3, 3, uint32(otherF3)), (std::vector<float>{-4, -4, -4}))
            << "root " << r;
      }
      if (HasFailure()) break;
    }
    listener->Shutdown();
    listener->SetSceneRoot(nullptr);
    listener->Release();
    for (auto& r : roots) {
      while (cShapeRefNode* n = Node(r)) n->GetParent()->RemoveChild(n);
    }
    MaterialManagerInstance().FlushReleases();
    properties->SetValue("enablePostProcessing", AnyBoolean(false));
    if (HasFailure()) break;
  }
}

}  // namespace
