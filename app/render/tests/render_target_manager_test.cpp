// The render-target texture manager on the headless device: pages made by
// type and size, the page types that serve one another, freeing, slots the
// manager never handed out, and the "rttManager" testing cheat.
#include <gtest/gtest.h>

#include <random>

#include "app/render/KVRenderTargetTextureManager.h"
#include "app/render/tests/render_test_support.h"
#include "command/KVCheatSystem.h"

namespace {

using rendertest::RenderWorld;

class RenderTargetPages : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    mManager = new cKVRenderTargetTextureManager();
  }
  void TearDown() override {
    mManager->Shutdown();
    mManager.Clear();
    RenderWorld::TearDown();
  }
  std::vector<sint32> Rect(sKVRenderTargetSlot s) {
    sint32 r[4] = {-9, -9, -9, -9};
    if (!mManager->GetRect(s.page, s.slot, r)) return {};
    return {r[0], r[1], r[2], r[3]};
  }
  cJQRefPtr<cKVRenderTargetTextureManager> mManager;
};

TEST_F(RenderTargetPages, PagesAreMadeByTypeAndShareAsTheTypesAllow) {
  cKVRenderTargetTextureManager& m = *mManager;
  const sKVRenderTargetSlot first = m.Allocate(100, 100, 0);
  EXPECT_EQ(first.page, 0);
  EXPECT_EQ(Rect(first), (std::vector<sint32>{0, 0, 100, 100}));
  ASSERT_EQ(m.GetPages().size(), 1u);
  EXPECT_EQ(m.GetPages()[0].width, 512);
  EXPECT_EQ(m.GetPages()[0].height, 512);
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered("RTTM_0"));
  EXPECT_EQ(m.GetPageTexture(0), TextureManagerInstance().GetTextureHandle("RTTM_0"));
  // Type 0 serves type 1 (and 2); a wide request of type 2 needs a page of its width.
  EXPECT_EQ(m.Allocate(100, 100, kKVPageColour16).page, 0);
  const sKVRenderTargetSlot wide = m.Allocate(1024, 64, kKVPageColour8);
  EXPECT_EQ(wide.page, 1);
  EXPECT_EQ(m.GetPages()[1].width, 1024);
  EXPECT_EQ(m.GetPages()[1].height, 512);
  EXPECT_EQ(m.GetPages()[1].type, kKVPageColour8);
  // The type-2 page has room for 600 x 400 but does not serve type 0.
  EXPECT_EQ(m.Allocate(600, 400, 0).page, 2);
  EXPECT_EQ(m.GetPages()[2].width, 600);
  EXPECT_EQ(m.GetPages()[2].height, 512);

  // Texture coordinates: the packer's second rectangle on the 1024 x 512 page.
  const sKVRenderTargetSlot part = m.Allocate(768, 256, kKVPageColour8);
  ASSERT_EQ(part.page, 1);
  EXPECT_EQ(Rect(part), (std::vector<sint32>{0, 64, 768, 320}));
  float lo[2], hi[2];
  ASSERT_TRUE(m.GetUVRect(part.page, part.slot, lo, hi));
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(lo[1], 0.125f);
  EXPECT_EQ(hi[0], 0.75f);
  EXPECT_EQ(hi[1], 0.625f);
  ASSERT_TRUE(m.GetUVRect(wide.page, wide.slot, lo, hi));
  EXPECT_EQ(hi[0], 1.0f);
  EXPECT_EQ(hi[1], 0.125f);
}

TEST_F(RenderTargetPages, ScreenPagesServeOnlyTheirOwnType) {
  cKVRenderTargetTextureManager& m = *mManager;
  const sKVRenderTargetSlot screen = m.Allocate(10, 10, kKVPageScreen);
  ASSERT_EQ(screen.page, 0);
  // The back buffer's size, whatever was asked.
  EXPECT_EQ(m.GetPages()[0].width, 64);
  EXPECT_EQ(m.GetPages()[0].height, 48);
  EXPECT_EQ(m.Allocate(10, 10, 0).page, 1);
  EXPECT_EQ(m.Allocate(10, 10, kKVPageScreenStencil).page, 2);
  EXPECT_EQ(m.Allocate(10, 10, kKVPageScreen).page, 0);
  // Nothing of type 3 lands on the type-0 page, even with room there.
  EXPECT_EQ(m.Allocate(60, 40, kKVPageScreen).page, 3);
}

TEST_F(RenderTargetPages, FreeingAndSlotsThatWereNeverHandedOut) {
  cKVRenderTargetTextureManager& m = *mManager;
  const sKVRenderTargetSlot a = m.Allocate(100, 100, 0);
  ASSERT_EQ(a.page, 0);
  // Only slots Allocate handed out for that page count: the packer's inner
  // and free nodes, unknown numbers and other pages are refused.
  sint32 r[4];
  float lo[2], hi[2];
  for (sint32 slot : {-1, 0, a.slot + 1, 999}) {
    if (slot == a.slot) continue;
    EXPECT_FALSE(m.GetRect(0, slot, r)) << slot;
    EXPECT_FALSE(m.GetUVRect(0, slot, lo, hi)) << slot;
    EXPECT_FALSE(m.Free(0, slot)) << slot;
  }
  EXPECT_FALSE(m.Free(1, a.slot));
  EXPECT_FALSE(m.Free(-1, a.slot));
  EXPECT_EQ(m.GetPageTexture(1), -1);

  const sKVRenderTargetSlot b = m.Allocate(50, 50, 0);
  ASSERT_EQ(b.page, 0);
  EXPECT_TRUE(m.Free(0, a.slot));
  // Freed once: gone, while the page lives on with b.
  EXPECT_FALSE(m.Free(0, a.slot));
  EXPECT_FALSE(m.GetRect(0, a.slot, r));
  EXPECT_NE(m.GetPageTexture(0), -1);
  EXPECT_TRUE(m.Free(0, b.slot));
  // The page stays, without live rectangles.
  EXPECT_EQ(m.GetPages().size(), 1u);
  EXPECT_EQ(m.GetPageTexture(0), -1);
  EXPECT_FALSE(m.GetRect(0, b.slot, r));
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered("RTTM_0"));
  // ... and serves the next request.
  EXPECT_EQ(m.Allocate(512, 512, 0).page, 0);
}

TEST_F(RenderTargetPages, RequestsThatCannotBeServedKeepNothing) {
  cKVRenderTargetTextureManager& m = *mManager;
  const sKVRenderTargetSlot none;
  for (auto size : {std::pair<sint32, sint32>{-1, 10}, {10, -5}}) {
    const sKVRenderTargetSlot s = m.Allocate(size.first, size.second, 0);
    EXPECT_EQ(s.page, none.page);
    EXPECT_EQ(s.slot, none.slot);
  }
  // No page texture can be made: no page, nothing registered.
  rendertest::TextureClasses::Supply() = false;
  EXPECT_EQ(m.Allocate(16, 16, 0).page, -1);
  rendertest::TextureClasses::Supply() = true;
  EXPECT_TRUE(m.GetPages().empty());
  EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered("RTTM_0"));
  // A screen page too small for the request stays, with no allocation.
  EXPECT_EQ(m.Allocate(100, 100, kKVPageScreen).page, -1);
  ASSERT_EQ(m.GetPages().size(), 1u);
  EXPECT_EQ(m.GetPages()[0].allocations, 0);
  EXPECT_EQ(m.GetPages()[0].type, kKVPageScreen);
}

TEST_F(RenderTargetPages, RepeatedRequestsTooLargeForTheirPageTypeAddNoMorePages) {
  cKVRenderTargetTextureManager& m = *mManager;
  // Pages of these types have a size of their own (512 x 512, or the 64 x 48
  // back buffer), whatever is asked: a fresh page would refuse again. The
  // device's video memory (32 MB here) must not fill with empty pages. (A
  // page of a negative type serves every type: it comes last.)
  const struct {
    sint32 type, width, height;
  } cases[] = {{7, 600, 600}, {kKVPageScreen, 100, 100}, {kKVPageScreenStencil, 65, 10}, {-1, 513, 10}};
  for (const auto& c : cases) {
    const size_t before = m.GetPages().size();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(m.Allocate(c.width, c.height, c.type).page, -1) << c.type;
    // The first refusal keeps its page; the repeats add none.
    ASSERT_EQ(m.GetPages().size(), before + 1) << c.type;
    EXPECT_EQ(m.GetPages().back().type, c.type);
  }
  // Requests that fit are still served, on those pages and on new ones.
  EXPECT_EQ(m.Allocate(100, 100, 7).page, 0);
  EXPECT_EQ(m.Allocate(30, 20, kKVPageScreen).page, 1);
  const sKVRenderTargetSlot big = m.Allocate(1024, 1024, 0);
  EXPECT_NE(big.page, -1);
  EXPECT_EQ(m.GetPages()[size_t(big.page)].width, 1024);
}

TEST_F(RenderTargetPages, TheCheatListsThePagesOnlyWhileTestingCheatsAreOn) {
  cJQRefPtr<cKVCheatSystem> cheats(new cKVCheatSystem());
  ASSERT_TRUE(mFrameWork.RegisterService(cheats.get()));
  cheats->Start();
  // Off: Init succeeds and offers nothing.
  ASSERT_TRUE(mManager->Init());
  EXPECT_FALSE(mManager->Init());
  EXPECT_FALSE(cheats->Parser().CommandExists("rttManager"));
  ASSERT_TRUE(mManager->Shutdown());
  EXPECT_FALSE(mManager->Shutdown());

  mProperties->SetValue("testingCheatsEnabled", AnyBoolean(true));
  ASSERT_TRUE(mManager->Init());
  ASSERT_TRUE(cheats->Parser().CommandExists("rttManager"));
  mManager->Allocate(100, 100, 0);
  mManager->Allocate(10, 10, kKVPageScreen);
  commontest::LogLines().clear();
  EXPECT_TRUE(cheats->RunCheat("rttManager"));
  EXPECT_TRUE(commontest::LogLines().empty());
  EXPECT_TRUE(cheats->RunCheat("rttManager -listPages"));
  EXPECT_EQ(commontest::LogLines(),
            (std::vector<std::string>{
                "RenderTargetTextureManager|4|.\\source\\KVRenderTargetTextureManager|402|  page 0, 512 x 512, type 0, "
                "allocs 1:\n",
                "RenderTargetTextureManager|4|.\\source\\KVRenderTargetTextureManager|402|  page 1, 64 x 48, type 3, "
                "allocs 1:\n"}));
  EXPECT_STREQ(cheats->Parser().FindCommand("rttManager", 10)->GetHelp(0),
               "rttManager, Controls the render target manager");

  // Shutdown takes the command away and drops every page and its texture.
  ASSERT_TRUE(mManager->Shutdown());
  EXPECT_FALSE(cheats->Parser().CommandExists("rttManager"));
  EXPECT_TRUE(mManager->GetPages().empty());
  EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered("RTTM_0"));
  EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered("RTTM_1"));
  cheats->Stop();
  mFrameWork.UnregisterService(cheats.get());
}

TEST_F(RenderTargetPages, ScreenPagesFollowTheBackBufferAfterADeviceReset) {
  cKVRenderTargetTextureManager& m = *mManager;
  const sKVRenderTargetSlot a = m.Allocate(32, 24, kKVPageScreen);
  ASSERT_EQ(a.page, 0);
  const sKVRenderTargetSlot spare = m.Allocate(8, 8, kKVPageScreenStencil);
  ASSERT_EQ(spare.page, 1);
  ASSERT_TRUE(m.Free(spare.page, spare.slot));
  // The window grows and the device is reset: the screen pages' textures
  // are made again at 128 x 96.
  mDevice->MarkLost();
  mWindow->SetClientSize(128, 96);
  ASSERT_TRUE(mDevice->CreateOrReset());
  auto* texture = dynamic_cast<cSGRenderTargetTexture*>(TextureManagerInstance().GetTexture(m.GetPageTexture(0)));
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetTargetSurface(0), nullptr);
  ASSERT_EQ(texture->GetTargetSurface(0)->GetWidth(), 128u);

  // The rectangle keeps its pixels; its texture coordinates are those of
  // the texture as it is now.
  sint32 r[4];
  ASSERT_TRUE(m.GetRect(a.page, a.slot, r));
  EXPECT_EQ((std::vector<sint32>{r[0], r[1], r[2], r[3]}), (std::vector<sint32>{0, 0, 32, 24}));
  float lo[2], hi[2];
  ASSERT_TRUE(m.GetUVRect(a.page, a.slot, lo, hi));
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(lo[1], 0.0f);
  EXPECT_EQ(hi[0], 0.25f);
  EXPECT_EQ(hi[1], 0.25f);
  EXPECT_EQ(m.GetPages()[0].width, 128);
  EXPECT_EQ(m.GetPages()[0].height, 96);
  // The page without live rectangles packs the whole new texture.
  const sKVRenderTargetSlot big = m.Allocate(100, 80, kKVPageScreenStencil);
  EXPECT_EQ(big.page, 1);
  EXPECT_EQ(m.GetPages().size(), 2u);
  // So does a page once the rectangles it had at the change are freed.
  ASSERT_TRUE(m.Free(a.page, a.slot));
  EXPECT_EQ(m.Allocate(100, 80, kKVPageScreen).page, 0);
  EXPECT_EQ(m.GetPages().size(), 2u);

  // The window shrinks: nothing new is placed outside the smaller texture.
  mDevice->MarkLost();
  mWindow->SetClientSize(40, 30);
  ASSERT_TRUE(mDevice->CreateOrReset());
  const sKVRenderTargetSlot b = m.Allocate(30, 20, kKVPageScreen);
  ASSERT_NE(b.page, -1);
  ASSERT_TRUE(m.GetRect(b.page, b.slot, r));
  const auto& page = m.GetPages()[size_t(b.page)];
  EXPECT_LE(r[2], page.width);
  EXPECT_LE(r[3], page.height);
  EXPECT_EQ(page.width, 40);
  EXPECT_EQ(page.height, 30);
}

// Seeded random request and release sequences checked against a plain model
// of the pool: each live rectangle keeps its size and place, lies inside its
// page and overlaps no other live rectangle there; pages serve only the types
// they may; the counts, the page textures and the refusals follow the live
// set; an empty page that could take a request is reused before a new page
// is made; freeing twice or freeing what was never handed out is refused.
TEST_F(RenderTargetPages, RandomRequestsAndReleasesFollowAPlainModelOfThePool) {
  struct sLive {
    sint32 page, slot, width, height, type;
    sint32 rect[4];
  };
  auto serves = [](sint32 pageType, sint32 type) {
    return pageType < 0 || pageType == type || (pageType < 3 && type < 3 && pageType < type);
  };
  for (uint32 seed : {1u, 7u, 2024u}) {
    cJQRefPtr<cKVRenderTargetTextureManager> manager(new cKVRenderTargetTextureManager());
    cKVRenderTargetTextureManager& m = *manager;
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    std::vector<sLive> live;
    std::vector<sLive> freed;
    sint32 screenW = 64, screenH = 48;
    const sint32 types[] = {0, 1, 2, kKVPageScreen, kKVPageScreenStencil, 7};
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
      const int what = pick(0, 10);
      if (what < 6 || live.empty()) {
        const sint32 type = types[pick(0, 5)];
        const int scale = pick(0, 9);
        const sint32 w = scale == 0 ? 0 : pick(1, scale < 8 ? 200 : 700);
        const sint32 h = scale == 1 ? 0 : pick(1, scale < 8 ? 200 : 700);
        // The pages that could take the request whole while empty.
        const size_t pagesBefore = m.GetPages().size();
        bool emptyFits = false;
        for (const auto& page : m.GetPages()) {
          const bool screen = page.type == kKVPageScreen || page.type == kKVPageScreenStencil;
          if (serves(page.type, type) && page.allocations == 0 && (screen ? screenW : page.width) >= w &&
              (screen ? screenH : page.height) >= h)
            emptyFits = true;
        }
        const sKVRenderTargetSlot s = m.Allocate(w, h, type);
        const bool fitsAFreshPage = type < 3 || (type == 7 ? w <= 512 && h <= 512 : w <= screenW && h <= screenH);
        if (s.page == -1) {
          EXPECT_EQ(s.slot, -1);
          // A request a fresh page could take fails only when the device
          // has no memory left for the page texture, and then keeps nothing.
          if (fitsAFreshPage) {
            EXPECT_EQ(m.GetPages().size(), pagesBefore) << w << " x " << h << " type " << type;
          }
          EXPECT_FALSE(emptyFits);
          continue;
        }
        if (emptyFits) {
          EXPECT_EQ(m.GetPages().size(), pagesBefore) << "a new page beside an empty one";
        }
        ASSERT_LT(size_t(s.page), m.GetPages().size());
        const auto& page = m.GetPages()[size_t(s.page)];
        EXPECT_TRUE(serves(page.type, type)) << page.type << " for " << type;
        sint32 r[4];
        ASSERT_TRUE(m.GetRect(s.page, s.slot, r));
        EXPECT_EQ(r[2] - r[0], w);
        EXPECT_EQ(r[3] - r[1], h);
        EXPECT_GE(r[0], 0);
        EXPECT_GE(r[1], 0);
        EXPECT_LE(r[2], page.width);
        EXPECT_LE(r[3], page.height);
        for (const sLive& other : live) {
          if (other.page != s.page) continue;
          EXPECT_NE(other.slot, s.slot);
          sint32 o[4];
          ASSERT_TRUE(m.GetRect(other.page, other.slot, o));
          const bool apart = r[2] <= o[0] || o[2] <= r[0] || r[3] <= o[1] || o[3] <= r[1];
          EXPECT_TRUE(apart || w * h == 0 || (o[2] - o[0]) * (o[3] - o[1]) == 0)
              << "overlap with " << o[0] << "," << o[1] << "," << o[2] << "," << o[3];
        }
        live.push_back({s.page, s.slot, w, h, type, {r[0], r[1], r[2], r[3]}});
      } else if (what == 10) {
        // The window is resized and the device reset: screen pages are made
        // again at the new back buffer size.
        screenW = pick(16, 160);
        screenH = pick(12, 120);
        mDevice->MarkLost();
        mWindow->SetClientSize(uint32(screenW), uint32(screenH));
        ASSERT_TRUE(mDevice->CreateOrReset());
      } else if (what < 9) {
        const size_t at = size_t(pick(0, sint32(live.size()) - 1));
        const sLive gone = live[at];
        live.erase(live.begin() + std::ptrdiff_t(at));
        EXPECT_TRUE(m.Free(gone.page, gone.slot));
        freed.push_back(gone);
      } else if (!freed.empty()) {
        // A stale pair: refused unless a later request got the same slot.
        const sLive& stale = freed[size_t(pick(0, sint32(freed.size()) - 1))];
        bool reused = false;
        for (const sLive& l : live) reused = reused || (l.page == stale.page && l.slot == stale.slot);
        if (!reused) {
          EXPECT_FALSE(m.Free(stale.page, stale.slot));
          sint32 r[4];
          EXPECT_FALSE(m.GetRect(stale.page, stale.slot, r));
        }
      }
      // Every live rectangle is where it was put; counts and page textures
      // follow the live set.
      std::vector<sint32> counts(m.GetPages().size(), 0);
      for (const sLive& l : live) {
        ASSERT_LT(size_t(l.page), counts.size());
        ++counts[size_t(l.page)];
        sint32 r[4];
        ASSERT_TRUE(m.GetRect(l.page, l.slot, r));
        EXPECT_EQ((std::vector<sint32>{r[0], r[1], r[2], r[3]}),
                  (std::vector<sint32>{l.rect[0], l.rect[1], l.rect[2], l.rect[3]}));
        float lo[2], hi[2];
        ASSERT_TRUE(m.GetUVRect(l.page, l.slot, lo, hi));
        const auto& page = m.GetPages()[size_t(l.page)];
        EXPECT_FLOAT_EQ(lo[0], float(r[0]) / float(page.width));
        EXPECT_FLOAT_EQ(hi[1], float(r[3]) / float(page.height));
      }
      for (size_t p = 0; p < counts.size(); ++p) {
        EXPECT_EQ(m.GetPages()[p].allocations, counts[p]) << "page " << p;
        EXPECT_EQ(m.GetPageTexture(sint32(p)) != -1, counts[p] > 0) << "page " << p;
      }
      if (HasFailure()) break;
    }
    // Releasing everything leaves every page empty and refusing.
    for (const sLive& l : live) EXPECT_TRUE(m.Free(l.page, l.slot));
    for (size_t p = 0; p < m.GetPages().size(); ++p) {
      EXPECT_EQ(m.GetPages()[p].allocations, 0);
      EXPECT_EQ(m.GetPages()[p].packer.GetUsedCount(), 0);
      EXPECT_EQ(m.GetPageTexture(sint32(p)), -1);
    }
    m.Shutdown();
    mDevice->MarkLost();
    mWindow->SetClientSize(64, 48);
    ASSERT_TRUE(mDevice->CreateOrReset());
  }
}

}  // namespace
