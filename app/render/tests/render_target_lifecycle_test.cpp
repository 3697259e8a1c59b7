// The render-target texture manager over its life: seeded runs of requests,
// releases, device losses and resets, shutdowns and restarts, and the
// "testingCheatsEnabled" property switched while it runs, checked against a
// plain model of the pages and against what the texture manager and the
// cheat system hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/render/KVRenderTargetTextureManager.h"
#include "app/render/tests/render_test_support.h"
#include "command/KVCheatSystem.h"
#include "graphics/device/JQGraphic4PixelFormat.h"

namespace {

class RenderTargetLife : public rendertest::RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    NewCheatSystem();
    mnEntries = TextureManagerInstance().GetEntryCount();
  }
  void TearDown() override {
    DropCheatSystem();
    RenderWorld::TearDown();
  }
  void NewCheatSystem() {
    DropCheatSystem();
    mCheats = new cKVCheatSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(mCheats.get()));
    mCheats->Start();
  }
  void DropCheatSystem() {
    if (!mCheats) return;
    mCheats->Stop();
    mFrameWork.UnregisterService(mCheats.get());
    mCheats.Clear();
  }
  void SetCheats(bool on) { mProperties->SetValue("testingCheatsEnabled", AnyBoolean(on)); }
  bool CheatExists() { return mCheats->Parser().CommandExists("rttManager"); }
  static std::string PageLine(size_t page, sint32 width, sint32 height, sint32 type, sint32 allocs) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "RenderTargetTextureManager|4|.\\source\\KVRenderTargetTextureManager|402|  page %d, %d x %d, "
                  "type %d, allocs %d:\n",
                  sint32(page), width, height, type, allocs);
    return line;
  }

  cJQRefPtr<cKVCheatSystem> mCheats;
  uint32 mnEntries = 0;  // the texture manager's entries before any page
};

// The command registered while testing cheats were on goes at Shutdown even
// when they were switched off in between: it holds the manager, which would
// otherwise never be deleted, and the cheat would go on answering for a
// manager that was shut down.
TEST_F(RenderTargetLife, ShutdownRemovesTheCheatItRegisteredWhateverThePropertyIsNow) {
  struct sCase {
    bool atInit, atShutdown;
  };
  for (const sCase c : {sCase{true, false}, sCase{true, true}, sCase{false, true}, sCase{false, false}}) {
    SCOPED_TRACE(testing::Message() << "on at Init " << c.atInit << ", at Shutdown " << c.atShutdown);
    NewCheatSystem();
    SetCheats(c.atInit);
    cJQRefPtr<cKVRenderTargetTextureManager> manager(new cKVRenderTargetTextureManager());
    ASSERT_TRUE(manager->Init());
    EXPECT_EQ(CheatExists(), c.atInit);
    manager->Allocate(100, 100, 0);
    SetCheats(c.atShutdown);
    ASSERT_TRUE(manager->Shutdown());
    EXPECT_FALSE(CheatExists());
    // Only the test's own reference is left.
    EXPECT_EQ(manager->GetRefCount(), 1u);
  }
}

// One seeded run of the whole life of a manager. The model knows, from the
// rules alone: which page types serve a type, the size a new page gets, that
// an empty page which can take a request whole is used before a new one is
// made, the live count of every page, that screen pages follow the back
// buffer through a reset, that Shutdown drops every page and its texture,
// and that the cheat exists exactly while the property was true at the last
// Init and the manager has not been shut down since. It checks, after every
// step, what the texture manager holds under "RTTM_<n>" (one entry per page,
// one reference, the page's own texture, its size and a format that stays
// with the type through resets), what the cheat prints, and that the texture
// manager holds no entry of the manager's after each Shutdown.
TEST_F(RenderTargetLife, SeededLivesFollowAModelOfThePagesTexturesAndCheat) {
  struct sModelPage {
    sint32 type, width, height, allocs;
  };
  struct sLive {
    sint32 page, slot;
  };
  auto serves = [](sint32 pageType, sint32 type) {
    if (pageType < 0 || pageType == type) return true;
    return pageType < 3 && type < 3 && pageType < type;
  };
  auto isScreen = [](sint32 type) { return type == kKVPageScreen || type == kKVPageScreenStencil; };
  const sint32 types[] = {0, 1, 2, kKVPageScreen, kKVPageScreenStencil, 9};
  bool recoveredByPaint = false;
  for (uint32 seed : {3u, 41u, 977u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    NewCheatSystem();
    SetCheats(false);
    std::mt19937 random(seed);
    auto pick = [&random](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    cJQRefPtr<cKVRenderTargetTextureManager> manager(new cKVRenderTargetTextureManager());
    cKVRenderTargetTextureManager& m = *manager;
    std::vector<sModelPage> pages;
    std::vector<sLive> live;
    std::string formatOfType[16];
    bool initialised = false, cheatsOn = false, cheatRegistered = false;
    sint32 screenW = 64, screenH = 48;
    ASSERT_TRUE(m.Init());
    initialised = true;

    for (int step = 0; step < 160; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const int what = pick(0, 19);
      if (what < 10) {
        const sint32 type = types[pick(0, 5)];
        const sint32 w = pick(1, pick(0, 3) == 0 ? 700 : 160), h = pick(1, pick(0, 3) == 0 ? 700 : 120);
        sint32 emptyFit = -1;
        for (size_t i = 0; i < pages.size() && emptyFit < 0; ++i)
          if (serves(pages[i].type, type) && pages[i].allocs == 0 && pages[i].width >= w && pages[i].height >= h)
            emptyFit = sint32(i);
        const sKVRenderTargetSlot s = m.Allocate(w, h, type);
        const sint32 freshW = type >= 0 && type < 3 ? std::max(w, 512) : isScreen(type) ? screenW : 512;
        const sint32 freshH = type >= 0 && type < 3 ? std::max(h, 512) : isScreen(type) ? screenH : 512;
        if (s.page == -1) {
          EXPECT_EQ(s.slot, -1);
          // Only a fresh page too small for the request refuses it.
          EXPECT_TRUE(freshW < w || freshH < h) << w << " x " << h << " type " << type;
          EXPECT_EQ(emptyFit, -1);
          // The refusing page stays when it was just made (the model learns
          // of it from the manager, and checks it is of the type's size).
          if (m.GetPages().size() == pages.size() + 1) {
            pages.push_back({type, freshW, freshH, 0});
          }
          ASSERT_EQ(m.GetPages().size(), pages.size());
        } else if (size_t(s.page) == pages.size()) {
          EXPECT_EQ(emptyFit, -1) << "a new page beside empty page " << emptyFit;
          pages.push_back({type, freshW, freshH, 1});
          live.push_back({s.page, s.slot});
        } else {
          ASSERT_LT(size_t(s.page), pages.size());
          EXPECT_TRUE(serves(pages[size_t(s.page)].type, type));
          if (emptyFit >= 0) {
            EXPECT_LE(s.page, emptyFit);
          }
          ++pages[size_t(s.page)].allocs;
          live.push_back({s.page, s.slot});
        }
      } else if (what < 14) {
        if (live.empty()) continue;
        const size_t at = size_t(pick(0, sint32(live.size()) - 1));
        EXPECT_TRUE(m.Free(live[at].page, live[at].slot));
        --pages[size_t(live[at].page)].allocs;
        live.erase(live.begin() + std::ptrdiff_t(at));
      } else if (what == 14) {
        // Lost and back at the same size: through the paint loop once (it
        // waits while the device is lost), else reset directly.
        if (!recoveredByPaint) {
          LoseAndRecoverDevice();
          recoveredByPaint = true;
        } else {
          mDevice->MarkLost();
          ASSERT_TRUE(mDevice->CreateOrReset());
        }
      } else if (what == 15) {
        // The window changes size and the device is reset.
        screenW = pick(16, 200);
        screenH = pick(12, 150);
        mDevice->MarkLost();
        mWindow->SetClientSize(uint32(screenW), uint32(screenH));
        ASSERT_TRUE(mDevice->CreateOrReset());
        for (sModelPage& page : pages)
          if (isScreen(page.type)) page.width = screenW, page.height = screenH;
      } else if (what == 16) {
        cheatsOn = !cheatsOn;
        SetCheats(cheatsOn);
      } else if (what == 17) {
        // Shutdown, and usually a restart. (A manager not initialised
        // refuses, and keeps the pages it made since.)
        EXPECT_EQ(m.Shutdown(), initialised);
        if (initialised) {
          initialised = false;
          cheatRegistered = false;
          pages.clear();
          live.clear();
          EXPECT_EQ(TextureManagerInstance().GetEntryCount(), mnEntries) << "page textures left";
        }
        if (!initialised && pick(0, 3) > 0) {
          EXPECT_TRUE(m.Init());
          initialised = true;
          cheatRegistered = cheatsOn;
        }
      } else {
        // The cheat prints one line per page, as the model has them.
        commontest::LogLines().clear();
        const bool ran = mCheats->RunCheat("rttManager -listPages");
        EXPECT_EQ(ran, cheatRegistered);
        std::vector<std::string> expected;
        if (cheatRegistered)
          for (size_t i = 0; i < pages.size(); ++i)
            expected.push_back(PageLine(i, pages[i].width, pages[i].height, pages[i].type, pages[i].allocs));
        if (ran) {
          EXPECT_EQ(commontest::LogLines(), expected);
        }
      }

      // The manager against the model.
      EXPECT_EQ(CheatExists(), cheatRegistered);
      ASSERT_EQ(m.GetPages().size(), pages.size());
      for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        const auto& page = m.GetPages()[i];
        sModelPage& model = pages[i];
        EXPECT_EQ(page.type, model.type);
        EXPECT_EQ(page.allocations, model.allocs);
        EXPECT_EQ(m.GetPageTexture(sint32(i)), model.allocs > 0 ? page.texture.Get() : -1);
        // The texture manager's entry: the page's own, one reference.
        const std::string name = "RTTM_" + std::to_string(i);
        ASSERT_TRUE(TextureManagerInstance().IsTextureRegistered(name.c_str()));
        const sTextureInfo info = TextureManagerInstance().GetTextureInfo(page.texture.Get());
        ASSERT_NE(info.name, nullptr);
        EXPECT_STRCASEEQ(info.name, name.c_str());
        EXPECT_EQ(info.refCount, 1);
        auto* texture = dynamic_cast<cSGRenderTargetTexture*>(TextureManagerInstance().GetTexture(page.texture.Get()));
        ASSERT_NE(texture, nullptr);
        cIJQGraphic4Surface* surface = texture->GetTargetSurface(0);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(sint32(surface->GetWidth()), model.width);
        EXPECT_EQ(sint32(surface->GetHeight()), model.height);
        ASSERT_NE(surface->GetPixelFormat(), nullptr);
        const std::string format = surface->GetPixelFormat()->GetName();
        std::string& byType = formatOfType[model.type & 15];
        if (byType.empty()) byType = format;
        EXPECT_EQ(format, byType) << "type " << model.type;
        // Every live rectangle lies inside its page's texture (screen pages
        // shrunk under live rectangles excepted).
        for (const sLive& l : live) {
          if (l.page != sint32(i)) continue;
          sint32 r[4];
          ASSERT_TRUE(m.GetRect(l.page, l.slot, r));
          if (!isScreen(model.type)) {
            EXPECT_LE(r[2], model.width);
            EXPECT_LE(r[3], model.height);
          }
        }
      }
      const std::string next = "RTTM_" + std::to_string(pages.size());
      EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered(next.c_str()));
      if (HasFailure()) break;
    }
    if (!initialised) {
      ASSERT_TRUE(m.Init());
    }
    EXPECT_TRUE(m.Shutdown());
    EXPECT_FALSE(CheatExists());
    EXPECT_EQ(manager->GetRefCount(), 1u);
    EXPECT_EQ(TextureManagerInstance().GetEntryCount(), mnEntries) << "page textures left";
    mDevice->MarkLost();
    mWindow->SetClientSize(64, 48);
    ASSERT_TRUE(mDevice->CreateOrReset());
    if (HasFailure()) break;
  }
}

}  // namespace
