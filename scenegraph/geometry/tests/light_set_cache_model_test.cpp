// The lights of parts across seeded light lives against a model of a fresh
// choice: over many frames lights come and go, change (weight, type, mask
// pair, mode), ambient lights come, go and change, parts move, and the viewer
// now and then skips a frame. Every part's lights (which, in what order, the
// type counts of words 0 and 1, the ambient colour) must be what choosing
// them afresh gives, whether the display list took them from its light-set
// cache or not, and a part told its lights did not change must have last
// frame's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"

namespace {

struct LiveLightNode final : cISGRenderable {
  uint32 mask = 1, group = 0, mode = 2, lastModified = 0;
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  void GetRenderGroupMaskAndId(uint32 out[2]) override {
    out[0] = mask;
    out[1] = group;
  }
  uint32 GetRenderGroupMatchMode() override { return mode; }
  uint32 GetLastModifiedFrame() override { return lastModified; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// A light of a seeded life: its weight on part p is weights[p] (the part
// found by its box), redrawn whenever the light or the part changes.
struct LiveLight {
  uint32 type = 1;
  bool present = false;
  std::vector<float> weights;
  float colour[3] = {0, 0, 0};
  LiveLightNode node;
  cILight* Handle() { return reinterpret_cast<cILight*>(this); }
};

constexpr uint32 kParts = 10;

struct LiveAccess final : cIDisplayListLightAccess {
  static LiveLight* Of(cILight* l) { return reinterpret_cast<LiveLight*>(l); }
  uint32 GetLightType(cILight* l) override { return Of(l)->type; }
  bool GetLightParameters(cILight* l, const cRenderPart*, float out[8]) override {
    for (int i = 0; i < 8; ++i) out[i] = i < 3 ? Of(l)->colour[i] : 0.0f;
    return true;
  }
  float GetLightInfluence(cILight* l, const cBoundingBox& box, const cTransform&) override {
    const uint32 p = uint32(box.mvMin.x);
    return p < Of(l)->weights.size() ? Of(l)->weights[p] : 0.0f;
  }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

struct LiveViewer final : sgtest::cTestViewer {
  struct Renderer final : cPartRenderer {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 2; }
    uint32 Release() override { return 1; }
    void Begin(cViewContext*) override {}
    void Render(cViewContext*, cRenderPart*, uint32) override {}
  } nothing;
  cJQRefPtr<cLightSetCache> cache{new cLightSetCache()};
  bool withCache = true;
  LiveViewer() { width = height = depth = 16; }
  cPartRenderer* GetPartRenderer() override { return &nothing; }
  cIJQUnknown* GetLightSetCacheHolder() override { return withCache ? cache.get() : nullptr; }
};

struct LivePart {
  uint32 mask = 1, group = 0;
};

// What a part gets: the ambient colour, its lights in block order, words 0 and 1.
struct Chosen {
  float ambient[3] = {0, 0, 0};
  std::vector<const LiveLight*> lights;
  uint32 words[2] = {0, 0};
  bool block = false;
  bool operator==(const Chosen& o) const {
    return std::memcmp(ambient, o.ambient, sizeof ambient) == 0 && lights == o.lights && words[0] == o.words[0] &&
           words[1] == o.words[1] && block == o.block;
  }
};

class LightSetCacheModel : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    list->SetLightAccess(&access);
    list->AllocatePartIndices(16);
  }
  LiveAccess access;
};

// The fresh choice: the ambient lights that reach the part summed in
// registration order; the lights that reach it, heaviest first (equal
// weights: the greater node first), eight of types 1 to 3 and four of the
// others; in the block by type, in list order within a type.
Chosen ModelChoice(const std::vector<LiveLight*>& registered, const LivePart& part, uint32 p) {
  Chosen out;
  std::vector<const LiveLight*> a, b;
  for (const LiveLight* l : registered) {
    if (!LightMaskPasses(part.mask, part.group, l->node.mask, l->node.group, l->node.mode)) continue;
    if (l->type == 0) {
      for (int k = 0; k < 3; ++k) out.ambient[k] += l->colour[k];
      continue;
    }
    if (l->weights[p] > 0) (l->type < 4 ? a : b).push_back(l);
  }
  auto order = [p](const LiveLight* x, const LiveLight* y) {
    if (x->weights[p] != y->weights[p]) return x->weights[p] > y->weights[p];
    return uintptr_t(&x->node) > uintptr_t(&y->node);
  };
  std::sort(a.begin(), a.end(), order);
  std::sort(b.begin(), b.end(), order);
  if (a.size() > 8) a.resize(8);
  if (b.size() > 4) b.resize(4);
  uint64 fields = 0;
  uint32 running = 0;
  for (uint32 t = 1; t < 12; ++t) {
    for (const auto* l : a)
      if (l->type == t) out.lights.push_back(l), ++running;
    for (const auto* l : b)
      if (l->type == t) out.lights.push_back(l), ++running;
    fields |= uint64(running) << (4 * t);
  }
  out.words[0] = uint32(fields);
  out.words[1] = uint32(fields >> 32);
  out.block = !out.lights.empty() || !(IsNearZeroUlps(out.ambient[0]) && IsNearZeroUlps(out.ambient[1]) &&
                                       IsNearZeroUlps(out.ambient[2]));
  return out;
}

TEST_F(LightSetCacheModel, SeededLightLivesGiveEveryPartAFreshChoice) {
  const struct {
    const char* what;
    uint32 seed;
    uint32 lights;
    uint32 frames;
    uint32 churn;  // one in `churn` lights changes a frame
    bool cached;
  } cases[] = {
      {"a few lights, much change", 501, 6, 120, 3, true},
      {"past the limits of both lists", 502, 30, 150, 8, true},
      {"many lights, rare change", 503, 40, 200, 30, true},
      {"still scenes", 504, 20, 120, 200, true},
      {"viewers without a cache", 505, 30, 60, 8, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::mt19937 rng(k.seed);
    auto below = [&](uint32 n) { return uint32(rng() % n); };
    // Weights on a grid of 0.03 (near ties are exact ties), some zero or below.
    auto weight = [&]() { return below(6) == 0 ? -0.03f * float(below(3)) : 0.03f * float(below(40)); };
    std::vector<LiveLight> lights(k.lights);
    std::vector<LivePart> parts(kParts);
    auto redraw = [&](LiveLight& l, bool newType) {
      if (newType) l.type = below(5) == 0 ? 0 : below(3) ? 1 + below(3) : 4 + below(8);
      l.weights.resize(kParts);
      for (float& w : l.weights) w = weight();
      for (float& c : l.colour) c = 0.125f * float(below(4));
      l.node.mask = below(8) ? 1 : 3;
      l.node.group = below(3);
      l.node.mode = below(3);
    };
    for (LiveLight& l : lights) {
      redraw(l, true);
      l.present = below(4) != 0;
    }
    for (LivePart& p : parts) p.group = below(3);
    // Two viewers with caches of their own; the second sees only the lights of mask 2 outside
    // group 0.
    LiveViewer viewers[2];
    viewers[1].lightMask = 2;
    viewers[1].lightGroup = 0;
    viewers[1].lightMode = 1;
    for (LiveViewer& v : viewers) v.withCache = k.cached;
    std::vector<Chosen> last[2] = {std::vector<Chosen>(kParts), std::vector<Chosen>(kParts)};
    std::vector<bool> seen[2] = {std::vector<bool>(kParts, false), std::vector<bool>(kParts, false)};
    uint32 reused[2] = {0, 0};
    for (uint32 f = 0; f < k.frames; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      if (below(15) == 0) {
        list->BeginFrame(0);  // a frame the viewer is not drawn in
        for (auto& v : seen) std::fill(v.begin(), v.end(), false);
      }
      const uint32 frame = list->GetFrameNumber() + 1;
      for (LiveLight& l : lights) {
        if (below(k.churn) != 0) continue;
        switch (below(4)) {
          case 0: l.present = !l.present; break;       // comes or goes, unchanged
          case 1: redraw(l, false); l.node.lastModified = frame; break;
          case 2: redraw(l, true); l.node.lastModified = frame; break;
          default:                                     // changed, same weights
            l.node.lastModified = frame;
            break;
        }
      }
      std::vector<bool> moved(kParts, false);
      for (uint32 p = 0; p < kParts; ++p)
        if (below(k.churn * 2) == 0) {
          moved[p] = true;
          parts[p].group = below(3);
          for (LiveLight& l : lights) l.weights[p] = weight();
        }
      // Registration order: shuffled now and then.
      std::vector<LiveLight*> registered;
      for (LiveLight& l : lights)
        if (l.present) registered.push_back(&l);
      if (below(10) == 0) std::shuffle(registered.begin(), registered.end(), rng);

      list->BeginFrame(0);
      ASSERT_EQ(list->GetFrameNumber(), frame);
      for (uint32 vi = 0; vi < 2; ++vi) {
        SCOPED_TRACE("viewer " + std::to_string(vi));
        // The second viewer now and then sits a frame out: its cache is then stale.
        if (vi == 1 && below(6) == 0) {
          std::fill(seen[1].begin(), seen[1].end(), false);
          continue;
        }
        LiveViewer& viewer = viewers[vi];
        std::vector<LiveLight*> inView;
        for (LiveLight* l : registered)
          if (LightMaskPasses(l->node.mask, l->node.group, viewer.lightMask, viewer.lightGroup, viewer.lightMode))
            inView.push_back(l);
        const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
        ASSERT_NE(list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(),
                                  cMatrix4::Identity()),
                  nullptr);
        for (LiveLight* l : registered) list->AddLight(l->Handle(), &l->node, cTransform());
        for (uint32 p = 0; p < kParts; ++p) {
          SCOPED_TRACE("part " + std::to_string(p));
          cRenderPart part;
          part.mnGlobalPartIndex = p;
          if (moved[p]) part.mnFlags = cRenderPart::kFlagModifiedThisFrame;
          const bool changed = list->ChooseLights(
              part, cBoundingBox(cVector3(float(p), 0, 0), cVector3(float(p) + 0.5f, 1, 1)), cTransform(),
              parts[p].mask, parts[p].group);
          Chosen got;
          got.words[0] = part.mContext.w[0];
          got.words[1] = part.mContext.w[1];
          if (part.mpLights) {
            got.block = true;
            std::memcpy(got.ambient, part.mpLights->mShader.ambient, sizeof got.ambient);
            for (uint32 i = 0; i < part.mpLights->mShader.count; ++i)
              got.lights.push_back(LiveAccess::Of(part.mpLights->mpRecords[i]->mpLight));
          }
          const Chosen want = ModelChoice(inView, parts[p], p);
          EXPECT_TRUE(got == want) << "lights " << got.lights.size() << " want " << want.lights.size()
                                   << ", words " << std::hex << got.words[0] << "/" << got.words[1] << " want "
                                   << want.words[0] << "/" << want.words[1] << std::dec << ", ambient "
                                   << got.ambient[0] << " want " << want.ambient[0] << ", changed " << changed;
          if (!changed) {
            EXPECT_TRUE(seen[vi][p]) << "unchanged without a set of the viewer's previous view";
            // The ambient colour may be summed again; the lights stay.
            EXPECT_TRUE(got.lights == last[vi][p].lights && got.words[0] == last[vi][p].words[0] &&
                        got.words[1] == last[vi][p].words[1])
                << "unchanged, yet not the lights of the viewer's previous view";
            ++reused[vi];
          }
          last[vi][p] = got;
          seen[vi][p] = true;
        }
        list->EndView(0, nullptr, 0);
      }
    }
    if (k.cached) {
      EXPECT_GT(reused[0], 0u) << "the first viewer's cache was used";
      EXPECT_GT(reused[1], 0u) << "the second viewer's cache was used";
    } else {
      EXPECT_EQ(reused[0] + reused[1], 0u) << "without a cache every choice is fresh";
    }
  }
}

}  // namespace
