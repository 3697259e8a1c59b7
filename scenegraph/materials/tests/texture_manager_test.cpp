// The texture manager on the headless device: its edge cases as one table
// (case folding, the placeholder, handle reuse, flags, device events,
// sampler states per quality, the device clamp, shutdown warnings), plus the
// core's texture handles going through it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/util/JQTextStream.h"
#include "framework/util/JQLogService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/materials/TextureManager.h"

using namespace sgtest;

namespace {

class Capture final : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
};

uint32 Count(const std::string& text, const std::string& what) {
  uint32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A texture that counts what the manager asks of it.
class CountingTexture final : public cSGTextureBase {
 public:
  uint32 restores = 0, releases = 0;
  bool created = false;
  void CreateDeviceResources() override {
    ++restores;
    created = true;
  }
  void ReleaseDeviceResources() override {
    ++releases;
    created = false;
  }
  uint32 GetKind() override { return kSGTextureKind2D; }
  bool IsCreated() override { return created; }
  cIJQGraphic4Texture* GetSamplingTexture() override { return nullptr; }
  uint32 GetRefCount() const { return mnRefCount; }
};

class TextureManagerTest : public GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    mLog = new cJQLogService();
    mLog->AddRef();
    mLog->CreateStreamReporter("Mem", mOut.get());
    mLog->SetReporterGroupLevel("Mem", "TextureManager", kJQLogAll);
  }
  void TearDown() override {
    mLog->Stop();
    mLog->Release();
    GraphicsSceneGraphTest::TearDown();
  }

 public:
  // A stored 8 x 8 texture image "name_txtr" in the default group.
  void StoreImage(const char* name, uint32 elements = 1) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, elements);
    for (uint32 e = 0; e < elements; ++e) {
      image->SetCurrentElement(e);
      std::memset(image->GetLevelData(0), 0x7F, image->GetLevelByteCount(0));
    }
    image->SetCurrentElement(0);
    const cJQResourceKey key = ResourceKeyFromName((std::string(name) + "_txtr").c_str(), kClsidImageData, nullptr);
    image->SetKey(key);
    ASSERT_TRUE(mManager->SaveResourceToSegment(image.get(), key, mSegment));
    mManager->UncacheResource(key);
  }
  void LoseAndRecover() { LoseAndRecoverDevice(); }
  void SendDeviceEvent(cTextureManager& m, sint32 kind) {
    cJQGraphic4DeviceEventData data(sJQKindEvent{kind});
    m.HandleEvent(kMsgCurrentDeviceEvent, 0, &data, nullptr);
  }

  cJQLogService* mLog = nullptr;
  cJQRefPtr<Capture> mOut{new Capture()};
};

TEST_F(TextureManagerTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(cTextureManager&, TextureManagerTest&)> run;
  };
  const Case cases[] = {
      {"construction: settings, self reference, the event table",
       [](cTextureManager& m, TextureManagerTest&) {
         const cISGTextureManager::sFilterSettings s = m.GetFilterSettings();
         EXPECT_EQ(s.formatFlags, 3u);
         EXPECT_EQ(s.filterQuality, 3u);
         EXPECT_FLOAT_EQ(s.lodBias, -0.2f);
         EXPECT_EQ(m.GetRefCount(), 1u);
         m.AddRef();
         EXPECT_EQ(m.Release(), 1u) << "users' releases never delete it";
         void* p = nullptr;
         ASSERT_TRUE(m.QueryInterface(kIIDTextureManager, &p));
         EXPECT_EQ(p, static_cast<void*>(&m));
         m.Release();
         const cAttributeInfo& info = m.ClassAttributeInfoTable().Find(kMsgCurrentDeviceEvent);
         EXPECT_STREQ(info.name, "CurrentDeviceEvent");
         EXPECT_EQ(info.indexCount, 1u);
         EXPECT_EQ(info.valueTypeId, 0x3B6C3E0Au);
         EXPECT_EQ(info.category, 2u);
         EXPECT_EQ(info.lastWord, 4u);
         EXPECT_EQ(m.GetAttributeInfoCount(), 3u);
       }},
      {"the default white texture after Start",
       [](cTextureManager& m, TextureManagerTest&) {
         EXPECT_FALSE(m.IsTextureRegistered("DefaultWhiteA1Texture"));
         m.Start();
         ASSERT_TRUE(m.IsTextureRegistered("defaultwhitea1texture"));
         const sint32 white = m.GetTextureHandle("DefaultWhiteA1Texture");
         EXPECT_EQ(m.GetFlags(white), 2u);
         cSGTextureBase* t = m.GetTexture(white);
         ASSERT_NE(t, nullptr);
         t->CreateDeviceResources();
         ASSERT_TRUE(t->IsCreated());
         EXPECT_EQ(t->GetWidth(), 1u);
         EXPECT_EQ(ReadSurface(t->GetSamplingTexture()->GetLevelSurface(0, 0)), std::vector<uint8>(4, 0xFF));
         // Flags 2: the last release keeps the entry and frees the device texture.
         m.AddRefTexture(white);
         m.ReleaseTexture(white);
         EXPECT_TRUE(m.IsTextureRegistered("DefaultWhiteA1Texture"));
         EXPECT_FALSE(t->IsCreated());
       }},
      {"names differing in case share a handle and load once",
       [](cTextureManager& m, TextureManagerTest& f) {
         f.StoreImage("brick");
         m.Start();
         const sint32 a = m.GetTextureHandle("Brick");
         const sint32 b = m.GetTextureHandle("BRICK");
         EXPECT_EQ(a, b);
         EXPECT_EQ(m.GetEntryCount(), 2u) << "the default white texture and the brick";
         cSGTextureBase* t = m.GetTexture(a);
         ASSERT_NE(t, nullptr);
         void* p = nullptr;
         EXPECT_TRUE(t->QueryInterface(kIIDSGTexture, &p));
         t->Release();
         EXPECT_EQ(t->GetKind(), uint32(kSGTextureKind2D));
         EXPECT_TRUE(t->IsCreated());
         EXPECT_EQ(m.GetFlags(a), 1u);
         EXPECT_EQ(Count(f.mOut->text, "Cannot load"), 0u);
       }},
      {"a six-element image becomes a cube texture",
       [](cTextureManager& m, TextureManagerTest& f) {
         f.StoreImage("sky", 6);
         m.Start();
         cSGTextureBase* t = m.GetTexture(m.GetTextureHandle("sky"));
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->GetKind(), uint32(kSGTextureKindCube));
       }},
      {"before Start no entry is made (none could ever be released)",
       [](cTextureManager& m, TextureManagerTest& f) {
         f.StoreImage("brick");
         EXPECT_EQ(m.GetTextureHandle("brick"), -1);
         EXPECT_EQ(m.GetTextureHandle("Floor_Missing"), -1);
         EXPECT_EQ(m.GetEntryCount(), 0u);
         EXPECT_EQ(Count(f.mOut->text, "Cannot load"), 0u);
         m.Start();
         EXPECT_NE(m.GetTextureHandle("brick"), -1);
       }},
      {"a missing name gets the 128 x 128 placeholder and a warning",
       [](cTextureManager& m, TextureManagerTest& f) {
         m.Start();
         const sint32 h = m.GetTextureHandle("Floor_Missing");
         EXPECT_NE(h, -1);
         EXPECT_EQ(Count(f.mOut->text, "Cannot load texture 'Floor_Missing'\n"), 1u);
         auto* t = static_cast<cSGProceduralTexture*>(m.GetTexture(h));
         ASSERT_NE(t, nullptr);
         auto* filler = static_cast<cNamedTextureFiller*>(t->GetProvider());
         EXPECT_STREQ(filler->GetText(), "FLOOR_MISSING");
         t->CreateDeviceResources();
         ASSERT_TRUE(t->IsCreated());
         EXPECT_EQ(t->GetWidth(), 128u);
         EXPECT_EQ(t->GetHeight(), 128u);
         const std::vector<uint8> px = ReadSurface(t->GetDeviceTexture()->GetLevelSurface(0, 0));
         ASSERT_EQ(px.size(), 128u * 128 * 4);
         uint32 corner, middle;
         std::memcpy(&corner, px.data(), 4);
         std::memcpy(&middle, px.data() + (40 * 128 + 70) * 4, 4);
         EXPECT_EQ(corner, 0xFFFF0000u) << "the red cross";
         EXPECT_EQ(middle, 0xFFFFFFFFu) << "white";
         const sint32 empty = m.GetTextureHandle("");
         EXPECT_NE(empty, -1);
         EXPECT_STREQ(static_cast<cNamedTextureFiller*>(
                          static_cast<cSGProceduralTexture*>(m.GetTexture(empty))->GetProvider())
                          ->GetText(),
                      "(empty)");
         EXPECT_EQ(Count(f.mOut->text, "Cannot load texture ''\n"), 1u);
       }},
      {"registering under a known name keeps handle and count, swaps texture and flags",
       [](cTextureManager& m, TextureManagerTest&) {
         m.Start();
         cJQRefPtr<CountingTexture> first(new CountingTexture()), second(new CountingTexture());
         const sint32 h = m.RegisterTexture(first.get(), "Preview", 1);
         m.AddRefTexture(h);
         m.AddRefTexture(h);
         EXPECT_EQ(m.RegisterTexture(second.get(), "PREVIEW", 4), h);
         EXPECT_EQ(m.GetTexture(h), second.get());
         EXPECT_EQ(m.GetFlags(h), 4u);
         EXPECT_EQ(m.GetTextureInfo(h).refCount, 2);
         EXPECT_STREQ(m.GetTextureInfo(h).name, "preview");
         EXPECT_EQ(first->GetRefCount(), 1u) << "the old texture was let go";
       }},
      {"flags 1: the last release deletes the entry and the next texture reuses its number",
       [](cTextureManager& m, TextureManagerTest&) {
         m.Start();
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         const sint32 a = m.RegisterTexture(t.get(), "a", 1);
         const sint32 b = m.RegisterTexture(t.get(), "b", 1);
         const sint32 c = m.RegisterTexture(t.get(), "c", 1);
         m.AddRefTexture(a);
         m.AddRefTexture(b);
         m.ReleaseTexture(b);
         m.ReleaseTexture(a);
         EXPECT_FALSE(m.IsTextureRegistered("b"));
         EXPECT_EQ(m.GetTexture(b), nullptr);
         EXPECT_EQ(m.RegisterTexture(t.get(), "d", 1), a) << "most recently freed first";
         EXPECT_EQ(m.RegisterTexture(t.get(), "e", 1), b);
         EXPECT_EQ(m.RegisterTexture(t.get(), "f", 1), c + 1);
         std::vector<sint32> live;
         cJQIteratorRange range;
         m.Enumerate(range);
         for (; !range.AtEnd(); range.Next()) live.push_back(sint32(range.Current()));
         EXPECT_EQ(live, (std::vector<sint32>{m.GetTextureHandle(kDefaultWhiteTextureName), a, b, c, c + 1}));
       }},
      {"counting is ignored before Start, after Shutdown and for -1",
       [](cTextureManager& m, TextureManagerTest&) {
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         const sint32 h = m.RegisterTexture(t.get(), "x", 1);
         m.AddRefTexture(h);
         m.ReleaseTexture(h);
         EXPECT_TRUE(m.IsTextureRegistered("x")) << "not started: nothing counted";
         EXPECT_EQ(m.GetTextureInfo(h).name, nullptr);
         m.Start();
         m.AddRefTexture(-1);
         m.ReleaseTexture(-1);
         EXPECT_EQ(m.GetTextureInfo(-1).name, nullptr);
         EXPECT_EQ(m.GetTextureInfo(h).refCount, 0);
       }},
      {"device event code 1 restores exactly the flag-4 entries with a texture",
       [](cTextureManager& m, TextureManagerTest& f) {
         cJQRefPtr<CountingTexture> keep(new CountingTexture()), plain(new CountingTexture());
         m.RegisterTexture(keep.get(), "keep", 4);
         m.RegisterTexture(plain.get(), "plain", 1);
         m.RegisterTexture(nullptr, "none", 4);
         for (sint32 code : {0, 2, 3, 4}) f.SendDeviceEvent(m, code);
         EXPECT_EQ(keep->restores, 0u);
         f.SendDeviceEvent(m, 1);
         EXPECT_EQ(keep->restores, 1u);
         EXPECT_EQ(plain->restores, 0u);
         // Through the graphics system: a lost and recovered device says 1.
         f.LoseAndRecover();
         EXPECT_EQ(keep->restores, 2u);
       }},
      {"sampler states per quality, clamped to the device",
       [](cTextureManager& m, TextureManagerTest&) {
         cJQRefPtr<cSGProceduralTexture> t(new cSGProceduralTexture());
         cJQRefPtr<cSGTextureProvider> white(new cSGTextureProvider());
         t->Setup2D(white.get(), 8, 8, 0, JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8), 1.0f);
         struct Row {
           uint32 quality;
           uint8 mag, min;
           uint32 aniso;
           uint8 mip;
         };
         const nJQD3D9::D3DCAPS9* caps = GetActiveDeviceDriver()->GetCurrentCaps();
         ASSERT_NE(caps, nullptr);
         const uint32 maxAniso = std::max<uint32>(1, caps->MaxAnisotropy);
         for (const Row& r : {Row{0, 0, 0, 1, 1}, Row{1, 1, 1, 1, 1}, Row{2, 1, 1, 1, 2}, Row{3, 2, 2, maxAniso, 2},
                              Row{7, 1, 0, 1, 1}}) {
           m.SetFilterSettings(3, r.quality, 0.5f);
           cTextureFilterState filter(3, 1, 0, 1);
           cTextureMipFilterState mip(3, 1, 0.0f);
           m.GetSamplerStates(&filter, &mip, t.get());
           EXPECT_EQ(filter.index, 3u) << "the caller's sampler stays";
           EXPECT_EQ(filter.magnification, r.mag) << r.quality;
           EXPECT_EQ(filter.minification, r.min) << r.quality;
           EXPECT_EQ(filter.maxAnisotropy, r.aniso) << r.quality;
           EXPECT_EQ(mip.mipFilter, r.mip) << r.quality;
           EXPECT_FLOAT_EQ(mip.lodBias, 0.5f) << r.quality;
         }
         // A texture that cannot be made gets the safe states.
         cJQRefPtr<cSGProceduralTexture> broken(new cSGProceduralTexture());
         broken->Setup2D(white.get(), 8, 8, 1, nullptr, 1.0f);
         cTextureFilterState filter(3, 2, 2, 16);
         cTextureMipFilterState mip(3, 2, 1.0f);
         m.GetSamplerStates(&filter, &mip, broken.get());
         EXPECT_EQ(filter.GetKind(), kRenderStateTextureFilter);
         EXPECT_EQ(filter.index, 0u);
         EXPECT_EQ(filter.magnification, 0);
         EXPECT_EQ(filter.maxAnisotropy, 1u);
         EXPECT_EQ(mip.GetKind(), kRenderStateTextureMipFilter);
         EXPECT_EQ(mip.mipFilter, 0);
         EXPECT_FLOAT_EQ(mip.lodBias, 0.0f);
       }},
      {"SetFilterSettings with the stored values changes nothing",
       [](cTextureManager& m, TextureManagerTest&) {
         m.SetFilterSettings(3, 3, -0.2f);
         const cISGTextureManager::sFilterSettings s = m.GetFilterSettings();
         EXPECT_EQ(s.formatFlags, 3u);
         m.SetFilterSettings(1, 2, 0.25f);
         EXPECT_EQ(m.GetFilterSettings().formatFlags, 1u);
         EXPECT_EQ(m.GetFilterSettings().filterQuality, 2u);
         EXPECT_FLOAT_EQ(m.GetFilterSettings().lodBias, 0.25f);
       }},
      {"Shutdown warns once per referenced entry and empties the table",
       [](cTextureManager& m, TextureManagerTest& f) {
         m.Start();
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         const sint32 a = m.RegisterTexture(t.get(), "Held_One", 1);
         const sint32 b = m.RegisterTexture(t.get(), "held_two", 1);
         m.RegisterTexture(t.get(), "idle", 1);
         m.AddRefTexture(a);
         m.AddRefTexture(b);
         m.Shutdown();
         EXPECT_EQ(Count(f.mOut->text, "Texture 'held_one' was not released before texture manager shutdown\n"), 1u);
         EXPECT_EQ(Count(f.mOut->text, "Texture 'held_two' was not released before texture manager shutdown\n"), 1u);
         EXPECT_EQ(Count(f.mOut->text, "idle"), 0u);
         EXPECT_EQ(m.GetEntryCount(), 0u);
         EXPECT_EQ(t->GetRefCount(), 1u);
         EXPECT_FALSE(m.IsStarted());
         m.Start();
         EXPECT_EQ(m.GetTextureHandle("DefaultWhiteA1Texture"), 0) << "numbering restarts";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mOut->text.clear();
    cTextureManager manager;
    c.run(manager, *this);
    manager.Shutdown();
  }
}

TEST_F(TextureManagerTest, CoreTextureHandlesGoThroughTheInstalledManager) {
  ASSERT_EQ(GetTextureManager(), static_cast<cISGTextureManager*>(&TextureManagerInstance()));
  cTextureManager& m = TextureManagerInstance();
  m.Start();
  {
    cTextureHandle a("Wall_Plaster");
    cTextureHandle copy = a;
    EXPECT_EQ(m.GetTextureInfo(a.Get()).refCount, 2);
    EXPECT_EQ(a.GetTexture(), static_cast<cIJQUnknown*>(m.GetTexture(a.Get())));
    EXPECT_STREQ(m.GetTextureName(a.Get()), "wall_plaster");
  }
  EXPECT_FALSE(m.IsTextureRegistered("wall_plaster")) << "the last handle let it go";
  m.Shutdown();
}

}  // namespace
