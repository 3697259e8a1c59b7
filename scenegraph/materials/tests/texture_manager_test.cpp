// The texture manager on the headless device: its edge cases as one table
// (case folding, the placeholder, handle reuse, flags, device events,
// sampler states per quality, the device clamp, shutdown warnings), plus the
// core's texture handles going through it, and seeded sequences of lookups,
// registrations, handle copies and releases, device events and shutdowns
// checked against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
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

// Memory sink for the log reporter: each string written is appended to one buffer, and neither
// call ever reports failure. A test reads the buffer directly or searches it with Count.
class Capture final : public cJQOTextStream {
 public:
  std::string text;
  bool Flush() override { return true; }
  bool WriteCString(const char* t) override {
    text += t;
    return true;
  }
};

// Counts the places where the text occurs, moving on one character after a hit, so overlapping
// hits count as well: "aa" in "aaa" gives 2. Searching for a whole message with its quotes and
// newline keeps a longer name from matching by accident.
uint32 Count(const std::string& text, const std::string& what) {
  uint32 n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A texture that counts what the manager asks of it.
class CountingTexture final : public cSGTextureBase {
 public:
  // The counters only ever grow. The model test therefore keeps its own running totals and never
  // resets them, not even at a shutdown.
  uint32 restores = 0, releases = 0;
  bool created = false;
  // No device is touched. The call is noted and the flag set, so a test can tell how often the
  // manager asked for a restore.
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
  // The tests keep one reference in a cJQRefPtr, so a result of 1 means that the manager holds
  // none, and each entry using the texture adds one.
  uint32 GetRefCount() const { return mnRefCount; }
};

class TextureManagerTest : public GraphicsSceneGraphTest {
 protected:
  // The base fixture comes first. The "TextureManager" group is then set to log everything into
  // mOut, because several cases prove a behaviour by the presence or absence of a warning.
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    mLog = new cJQLogService();
    mLog->AddRef();
    mLog->CreateStreamReporter("Mem", mOut.get());
    mLog->SetReporterGroupLevel("Mem", "TextureManager", kJQLogAll);
  }
  // Undoes SetUp in reverse order: the log service is stopped, then the reference taken by hand is
  // dropped, and only then does the base fixture come down.
  void TearDown() override {
    mLog->Stop();
    mLog->Release();
    GraphicsSceneGraphTest::TearDown();
  }

 public:
  // A stored 8 x 8 texture image "name_txtr" in the default group.
  void StoreImage(const char* name, uint32 elements = 1) {
    // The image gets the key of its name plus "_txtr", which is where the manager's lookup of the
    // bare name finds it. One element makes a 2D texture and six make a cube. A failing ASSERT
    // here leaves only this helper, so the calling case runs on without its image.
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, elements);
    for (uint32 e = 0; e < elements; ++e) {
      // The level calls work on the current element, so it has to be selected before its bytes are
      // filled. The first element is selected again before the image is saved.
      image->SetCurrentElement(e);
      std::memset(image->GetLevelData(0), 0x7F, image->GetLevelByteCount(0));
    }
    image->SetCurrentElement(0);
    const cJQResourceKey key = ResourceKeyFromName((std::string(name) + "_txtr").c_str(), kClsidImageData, nullptr);
    image->SetKey(key);
    ASSERT_TRUE(mManager->SaveResourceToSegment(image.get(), key, mSegment));
    // Drops the object just saved from the cache, so that the lookup under test has to read the
    // stored record instead of finding this image in memory.
    mManager->UncacheResource(key);
  }
  // Public because the table's lambdas hold a plain TextureManagerTest reference, through which
  // the derived test class could not reach a protected member.
  void LoseAndRecover() { LoseAndRecoverDevice(); }
  // Hands the event straight to the given manager without going through the graphics system, so a
  // case can send any code, including those that must have no effect. The data lives on the stack
  // for the duration of the call.
  void SendDeviceEvent(cTextureManager& m, sint32 kind) {
    cJQGraphic4DeviceEventData data(sJQKindEvent{kind});
    m.HandleEvent(kMsgCurrentDeviceEvent, 0, &data, nullptr);
  }

  // A raw pointer counted by hand: SetUp takes the reference and TearDown gives it back.
  cJQLogService* mLog = nullptr;
  cJQRefPtr<Capture> mOut{new Capture()};
};

// Each row runs on a new manager of its own, while the fixture with its segment and log is shared
// by the whole table. A row must therefore not assume that an image stored by an earlier one is
// absent.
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
         // A successful query takes a reference, which the Release below gives back. Without it
         // the count would stay at 2.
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
         // Flags 2 marks an entry that outlives its last release, in contrast to flags 1, which a
         // looked-up texture gets.
         EXPECT_EQ(m.GetFlags(white), 2u);
         cSGTextureBase* t = m.GetTexture(white);
         ASSERT_NE(t, nullptr);
         t->CreateDeviceResources();
         ASSERT_TRUE(t->IsCreated());
         EXPECT_EQ(t->GetWidth(), 1u);
         // One pixel of four bytes, all 0xFF, is opaque white in whatever order the channels are
         // stored.
         EXPECT_EQ(ReadSurface(t->GetSamplingTexture()->GetLevelSurface(0, 0)), std::vector<uint8>(4, 0xFF));
         // Flags 2: the last release keeps the entry and frees the device texture.
         m.AddRefTexture(white);
         // Looking up the handle took no reference, so the count has to go up to 1 first for the
         // release to bring it back to 0 and trigger the clean-up.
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
         // Gives back the reference taken by the query. The manager's own reference keeps the
         // texture alive for the checks that follow.
         t->Release();
         EXPECT_EQ(t->GetKind(), uint32(kSGTextureKind2D));
         // Nothing in this case calls CreateDeviceResources, so an image texture has to come out
         // of the lookup already created.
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
         // Even the missing name logs nothing before Start, because the lookup gives up before it
         // tries to load.
         EXPECT_EQ(Count(f.mOut->text, "Cannot load"), 0u);
         m.Start();
         // The refusal before Start is not remembered: the same name works as soon as the manager
         // runs.
         EXPECT_NE(m.GetTextureHandle("brick"), -1);
       }},
      {"a missing name gets the 128 x 128 placeholder and a warning",
       [](cTextureManager& m, TextureManagerTest& f) {
         m.Start();
         const sint32 h = m.GetTextureHandle("Floor_Missing");
         EXPECT_NE(h, -1);
         // The warning shows the name in the case it was asked for, while the placeholder below
         // shows it in capitals. The newline in the searched text pins down the end of the
         // message.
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
         // 128 x 128 x 4 is 65536 bytes, so the rows follow one another without padding. The pixel
         // offsets below depend on that, which is why this stops the case instead of only noting a
         // failure.
         ASSERT_EQ(px.size(), 128u * 128 * 4);
         uint32 corner, middle;
         std::memcpy(&corner, px.data(), 4);
         // Column 70 of row 40: (40 * 128 + 70) * 4 is byte 20760.
         std::memcpy(&middle, px.data() + (40 * 128 + 70) * 4, 4);
         EXPECT_EQ(corner, 0xFFFF0000u) << "the red cross";
         EXPECT_EQ(middle, 0xFFFFFFFFu) << "white";
         // An empty name is a name like any other: it gets an entry, a placeholder and a warning,
         // with "(empty)" as the text so that the picture still says something.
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
         // Registering takes no count of its own. The two AddRefTexture calls alone make the 2
         // that has to survive the second registration.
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
         // With the white texture at 0, these get 1, 2 and 3. "c" is never referenced and stays
         // although its count is 0, because an entry is deleted when its count falls to 0, not for
         // being at 0.
         const sint32 a = m.RegisterTexture(t.get(), "a", 1);
         const sint32 b = m.RegisterTexture(t.get(), "b", 1);
         const sint32 c = m.RegisterTexture(t.get(), "c", 1);
         m.AddRefTexture(a);
         m.AddRefTexture(b);
         // Freeing 2 and then 1 leaves 1 on top of the freed numbers. So "d" gets 1, "e" gets 2,
         // and "f", with nothing left to reuse, gets the new number 4.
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
         // The walk goes by number and not by age, so "d" and "e" appear in the places of the
         // deleted "a" and "b".
         EXPECT_EQ(live, (std::vector<sint32>{m.GetTextureHandle(kDefaultWhiteTextureName), a, b, c, c + 1}));
       }},
      {"a walk over the handles ends after the table grew or was shut down under it",
       [](cTextureManager& m, TextureManagerTest&) {
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         for (bool shutDown : {false, true}) {
           SCOPED_TRACE(shutDown ? "shut down" : "grown");
           // Both passes share one manager. This empties what the first pass left, so that
           // numbering starts at 0 again, and it also covers a Shutdown before any Start.
           m.Shutdown();
           m.Start();  // the white texture is 0
           for (const char* name : {"a", "b", "c"}) m.RegisterTexture(t.get(), name, 1);
           cJQIteratorRange range;
           m.Enumerate(range);
           std::vector<sint32> seen;
           // The limit of 20 steps turns a walk that never ends into a failed check below instead
           // of a test that hangs.
           for (int steps = 0; !range.AtEnd() && steps < 20; range.Next(), ++steps) {
             seen.push_back(sint32(range.Current()));
             // The table is changed once, while the walk stands on its second handle, number 1.
             if (seen.size() != 2) continue;
             if (shutDown) {
               m.Shutdown();
             } else {
               // Two entries behind the starting end, the first of them gone again.
               const sint32 e = m.RegisterTexture(t.get(), "e", 1);
               m.RegisterTexture(t.get(), "f", 1);
               m.AddRefTexture(e);
               m.ReleaseTexture(e);
             }
           }
           EXPECT_TRUE(range.AtEnd()) << "the walk runs on past the table";
           const std::vector<sint32> expected =
               shutDown ? std::vector<sint32>{0, 1} : std::vector<sint32>{0, 1, 2, 3, 5};
           EXPECT_EQ(seen, expected);
         }
       }},
      {"counting is ignored before Start, after Shutdown and for -1",
       [](cTextureManager& m, TextureManagerTest&) {
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         const sint32 h = m.RegisterTexture(t.get(), "x", 1);
         // The entry has flags 1, so if these two calls were counted, going to 1 and back to 0
         // would delete it.
         m.AddRefTexture(h);
         m.ReleaseTexture(h);
         EXPECT_TRUE(m.IsTextureRegistered("x")) << "not started: nothing counted";
         // Before Start the entry information stays empty although the name is registered, so the
         // two queries differ on purpose.
         EXPECT_EQ(m.GetTextureInfo(h).name, nullptr);
         m.Start();
         m.AddRefTexture(-1);
         m.ReleaseTexture(-1);
         EXPECT_EQ(m.GetTextureInfo(-1).name, nullptr);
         // The entry registered before Start is still there afterwards with a count of 0, so the
         // ignored calls left no trace.
         EXPECT_EQ(m.GetTextureInfo(h).refCount, 0);
       }},
      {"device event code 1 restores exactly the flag-4 entries with a texture",
       [](cTextureManager& m, TextureManagerTest& f) {
         cJQRefPtr<CountingTexture> keep(new CountingTexture()), plain(new CountingTexture());
         m.RegisterTexture(keep.get(), "keep", 4);
         m.RegisterTexture(plain.get(), "plain", 1);
         // An entry with the restore flag but no texture: the event has to pass over it without
         // using the null pointer.
         m.RegisterTexture(nullptr, "none", 4);
         // The manager is never started in this case, so answering device events does not depend
         // on Start.
         for (sint32 code : {0, 2, 3, 4}) f.SendDeviceEvent(m, code);
         EXPECT_EQ(keep->restores, 0u);
         f.SendDeviceEvent(m, 1);
         EXPECT_EQ(keep->restores, 1u);
         EXPECT_EQ(plain->restores, 0u);
         // Through the graphics system: a lost and recovered device says 1.
         f.LoseAndRecover();
         // Going from 1 to exactly 2 shows that one loss and recovery delivers a single restore,
         // not one for each stage of it.
         EXPECT_EQ(keep->restores, 2u);
       }},
      {"sampler states per quality, clamped to the device",
       [](cTextureManager& m, TextureManagerTest&) {
         cJQRefPtr<cSGProceduralTexture> t(new cSGProceduralTexture());
         cJQRefPtr<cSGTextureProvider> white(new cSGTextureProvider());
         t->Setup2D(white.get(), 8, 8, 0, JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8), 1.0f);
         // What GetSamplerStates has to write for one filter quality.
         struct Row {
           uint32 quality;
           uint8 mag, min;
           uint32 aniso;
           uint8 mip;
         };
         const nJQD3D9::D3DCAPS9* caps = GetActiveDeviceDriver()->GetCurrentCaps();
         ASSERT_NE(caps, nullptr);
         // A device reporting 0 still expects 1, the lowest value the states use. Quality 3
         // expects the device's own limit.
         const uint32 maxAniso = std::max<uint32>(1, caps->MaxAnisotropy);
         // Quality 7 is outside the known range. Its expected 1, 0, 1 and 1 are the numbers the
         // states are built with below, while the bias is still replaced.
         for (const Row& r : {Row{0, 0, 0, 1, 1}, Row{1, 1, 1, 1, 1}, Row{2, 1, 1, 1, 2}, Row{3, 2, 2, maxAniso, 2},
                              Row{7, 1, 0, 1, 1}}) {
           m.SetFilterSettings(3, r.quality, 0.5f);
           // Built anew for each row, so that no value written for one quality can pass as the
           // result of the next.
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
         // The missing pixel format is what keeps this texture from being created.
         broken->Setup2D(white.get(), 8, 8, 1, nullptr, 1.0f);
         // Starts from values that differ from the expected ones, so each check shows a real
         // write. Here the sampler index goes to 0 as well, unlike above, where the caller's index
         // is kept.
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
         // All three values differ from the stored ones, so each has to be taken over.
         m.SetFilterSettings(1, 2, 0.25f);
         EXPECT_EQ(m.GetFilterSettings().formatFlags, 1u);
         EXPECT_EQ(m.GetFilterSettings().filterQuality, 2u);
         EXPECT_FLOAT_EQ(m.GetFilterSettings().lodBias, 0.25f);
       }},
      {"Shutdown warns once per referenced entry and empties the table",
       [](cTextureManager& m, TextureManagerTest& f) {
         m.Start();
         cJQRefPtr<CountingTexture> t(new CountingTexture());
         // Registered in mixed case, but the warning below prints the folded name that the entry
         // keeps.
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
         // Three entries held this texture, making 4 references with the test's own. Only that one
         // is left, whether or not an entry was still counted.
         EXPECT_EQ(t->GetRefCount(), 1u);
         EXPECT_FALSE(m.IsStarted());
         m.Start();
         EXPECT_EQ(m.GetTextureHandle("DefaultWhiteA1Texture"), 0) << "numbering restarts";
       }},
  };
  // An ASSERT inside a row leaves only its lambda, so the following rows still run. The trace adds
  // the row's name to a failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mOut->text.clear();
    cTextureManager manager;
    c.run(manager, *this);
    // The row's own texture pointers are gone by now, so the manager may hold the last references.
    // Shutting down here drops them while the fixture's device is still up.
    manager.Shutdown();
  }
}

TEST_F(TextureManagerTest, CoreTextureHandlesGoThroughTheInstalledManager) {
  // Texture handles reach the manager through GetTextureManager, so a local one as in the table
  // would see nothing of them.
  ASSERT_EQ(GetTextureManager(), static_cast<cISGTextureManager*>(&TextureManagerInstance()));
  cTextureManager& m = TextureManagerInstance();
  m.Start();
  {
    cTextureHandle a("Wall_Plaster");
    cTextureHandle copy = a;
    // One count for the handle made from the name and one for its copy. The name has no stored
    // image, so the entry holds a placeholder, which is deleted with its last reference like any
    // looked-up texture.
    EXPECT_EQ(m.GetTextureInfo(a.Get()).refCount, 2);
    EXPECT_EQ(a.GetTexture(), static_cast<cIJQUnknown*>(m.GetTexture(a.Get())));
    EXPECT_STREQ(m.GetTextureName(a.Get()), "wall_plaster");
  }
  EXPECT_FALSE(m.IsTextureRegistered("wall_plaster")) << "the last handle let it go";
  // The instance is shared by the whole program, so it is left empty for the tests that follow.
  m.Shutdown();
}


// ---------------------------------------------------------------- against a plain model

// What the manager promises, kept the plain way: lower-cased names to
// {handle, count, flags, texture}, the stack of freed numbers, the vector's
// length, and what each counting texture must have been asked.
struct TextureModel {
  // The defaults describe an entry made by a lookup: no references yet, and deleted after its last
  // one. Register replaces texture and flags.
  struct Entry {
    sint32 handle = -1;
    sint32 count = 0;
    uint32 flags = kTextureDeleteWhenUnused;
    cSGTextureBase* texture = nullptr;
  };
  std::map<std::string, Entry> byName;
  // The reverse of byName. Both maps hold the same entries, and Find relies on it: a handle
  // without a name entry would make it insert an empty one.
  std::map<sint32, std::string> byHandle;
  // The back is the number freed last and the first to be reused.
  std::vector<sint32> freed;
  // Numbers handed out since the last Clear, freed ones included, so it equals the live entries
  // plus the freed ones.
  sint32 size = 0;
  bool started = false;
  // Clear leaves these alone, because the counting textures outlive a shutdown together with their
  // totals.
  std::map<const cSGTextureBase*, uint32> restores, releases;

  // Folds A to Z only and does not ask the locale. Bytes from 0x80 up stay as they are, so in the
  // accented name only the T changes.
  static std::string Lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }
  Entry* Find(sint32 h) {
    auto it = byHandle.find(h);
    return it == byHandle.end() ? nullptr : &byName[it->second];
  }
  // A known name returns its entry untouched, count included. A new one takes the last freed
  // number before the table grows: with 2 and then 1 freed, the next names get 1, 2 and then size.
  Entry& Make(const std::string& name) {
    const std::string key = Lower(name);
    auto it = byName.find(key);
    if (it != byName.end()) return it->second;
    Entry& e = byName[key];
    if (freed.empty()) {
      e.handle = size++;
    } else {
      e.handle = freed.back();
      freed.pop_back();
    }
    byHandle[e.handle] = key;
    return e;
  }
  sint32 Register(cSGTextureBase* texture, const std::string& name, uint32 flags) {
    Entry& e = Make(name);
    e.texture = texture;
    e.flags = flags;
    return e.handle;
  }
  void AddRef(sint32 h) {
    if (Entry* e = started ? Find(h) : nullptr) ++e->count;
  }
  // Only the step down to 0 does anything. The delete flag wins: with flags 5 the entry goes and
  // no device release is counted, while with 0, 2 or 4 the entry stays and its texture is told to
  // release.
  void Release(sint32 h) {
    Entry* e = started ? Find(h) : nullptr;
    if (!e || --e->count != 0) return;
    if (e->flags & kTextureDeleteWhenUnused) {
      // Copied and not referenced, since the next line destroys the string in byHandle while the
      // name is still needed to erase the other half.
      const std::string key = byHandle[h];
      byHandle.erase(h);
      byName.erase(key);
      freed.push_back(h);
    } else if (e->texture) {
      ++releases[e->texture];
    }
  }
  // Counts per entry and not per texture: one texture under two names that both have the restore
  // flag is restored twice by one event.
  void Restore() {
    for (auto& [name, e] : byName)
      if (e.texture && (e.flags & kTextureRestoreOnDevice)) ++restores[e.texture];
  }
  void Clear() {
    byName.clear();
    byHandle.clear();
    freed.clear();
    size = 0;
    started = false;
  }
};

// Names folded together or told apart: case, trailing bytes, bytes at and
// above 0x80, the empty and a long name, stored images (a 2D one, a cube, a
// record that does not load) and a group prefix falling back to the default
// group.
const std::vector<std::string>& TextureNames() {
  // "Brick" and "BRICK" share an entry, while "brick " and "mygroup!brick" have their own, the
  // last one showing the same stored image. The tmp names add turnover, so that entries come and
  // go and numbers get reused.
  static const std::vector<std::string> names = {
      "Brick", "BRICK", "brick ", "brick\x80", "Sky", "broken", "Floor_Missing", "floor_missing\xff",
      "\xc3\x89T\xc3\x89", "", std::string(700, 'W'), "mygroup!brick", "Preview", "preview", "tmp0", "tmp1", "tmp2",
      "tmp3", "tmp4", "tmp5", "tmp6", "tmp7"};
  return names;
}

class TextureManagerModelTest : public TextureManagerTest {
 protected:
  void SetUp() override {
    TextureManagerTest::SetUp();
    StoreImage("brick");
    StoreImage("sky", 6);
    // A stored record that is no texture image: it loads as the placeholder.
    mSegment->mRecords[ResourceKeyFromName("broken_txtr", kClsidImageData, nullptr)] = "not an image";
    for (auto& t : mTextures) t = new CountingTexture();
    // The manager the core's handles reach, from a clean start.
    m.Shutdown();
    Start();
  }
  void TearDown() override {
    // The handles release their references while the manager still runs. The numbers in mRaw
    // release nothing when cleared, so their entries go with the Shutdown.
    mHeld.clear();
    mRaw.clear();
    m.Shutdown();
    TextureManagerTest::TearDown();
  }
  // Starting creates the white texture, so the model needs it too. After a Clear it gets number 0
  // on both sides. Its pointer is taken from the manager, as the model cannot make one.
  void Start() {
    m.Start();
    model.started = true;
    if (!model.byName.count("defaultwhitea1texture"))
      model.Register(m.GetTexture(m.GetTextureHandle(kDefaultWhiteTextureName)), kDefaultWhiteTextureName,
                     kTextureKeepWhenUnused);
  }
  // The stored image a name reaches: its own name after a group prefix, the
  // default group as the fallback.
  static uint32 StoredKind(const std::string& name) {
    // Without a "!" find returns npos, and adding 1 wraps to 0, so the whole name is used. For
    // "mygroup!brick" it is found at 7 and the rest from 8 is "brick". A result of 0 means that
    // the placeholder is expected.
    const std::string key = TextureModel::Lower(name.substr(name.find('!') + 1));
    if (key == "brick") return kSGTextureKind2D;
    if (key == "sky") return kSGTextureKindCube;
    return 0;
  }
  // GetTextureHandle on both sides.
  sint32 Lookup(const std::string& name) {
    // Asked with count, since indexing the map would insert the name and make it look known.
    const bool known = model.byName.count(TextureModel::Lower(name)) != 0;
    const sint32 h = m.GetTextureHandle(name.c_str());
    if (known) {
      EXPECT_EQ(h, model.byName[TextureModel::Lower(name)].handle) << name;
    } else {
      NewEntry(name, h);
    }
    return h;
  }
  // A name seen the first time gets the loaded texture or the placeholder
  // showing the name.
  void NewEntry(const std::string& name, sint32 h) {
    // The model works out the number first, without a texture, and is compared with the manager's.
    // It then adopts the manager's texture pointer, so later checks can tell whether that texture
    // was ever swapped.
    const sint32 expected = model.Register(nullptr, name, kTextureDeleteWhenUnused);
    EXPECT_EQ(h, expected) << name;
    cSGTextureBase* t = m.GetTexture(h);
    model.byName[TextureModel::Lower(name)].texture = t;
    ASSERT_NE(t, nullptr) << name;
    if (const uint32 kind = StoredKind(name)) {
      EXPECT_EQ(t->GetKind(), kind) << name;
      return;
    }
    auto* placeholder = dynamic_cast<cSGProceduralTexture*>(t);
    ASSERT_NE(placeholder, nullptr) << name;
    std::string upper = name.empty() ? "(empty)" : name;
    if (!name.empty())
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    EXPECT_EQ(static_cast<cNamedTextureFiller*>(placeholder->GetProvider())->GetText(), upper);
  }
  // Compares everything visible of the manager with the model. Equal entry counts together with
  // every model entry being found also rule out extra entries. An ASSERT leaves only this
  // function, so the caller has to look for fatal failures.
  void ExpectSameAsModel() {
    ASSERT_EQ(m.GetEntryCount(), model.byName.size());
    std::map<const cSGTextureBase*, uint32> holders;
    for (auto& [name, e] : model.byName) {
      SCOPED_TRACE(name);
      const sTextureInfo info = m.GetTextureInfo(e.handle);
      ASSERT_NE(info.name, nullptr);
      ASSERT_EQ(std::string(info.name), name);
      ASSERT_EQ(info.refCount, e.count);
      ASSERT_EQ(m.GetTexture(e.handle), e.texture);
      ASSERT_EQ(m.GetFlags(e.handle), e.flags);
      std::string upper = name;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      // Asked in capitals, so that each check also exercises the case folding.
      ASSERT_TRUE(m.IsTextureRegistered(upper.c_str()));
      ++holders[e.texture];
    }
    // The entry's name and its map key hold the name's two references; a
    // name without an entry holds none.
    for (const std::string& name : TextureNames()) {
      const std::string key = TextureModel::Lower(name);
      if (key.empty()) continue;
      // Interning must not add a reference itself, since a name without an entry is expected at 0
      // right after it. A count left over here would mean that a deleted entry did not give back
      // its name.
      const sint32 n = NameTableInstance().Intern(key.c_str(), true);
      ASSERT_EQ(NameTableInstance().GetRefCount(n), model.byName.count(key) ? 2u : 0u) << key;
    }
    for (sint32 h : model.freed) {
      ASSERT_EQ(m.GetTexture(h), nullptr) << h;
      ASSERT_EQ(m.GetTextureInfo(h).name, nullptr) << h;
    }
    std::vector<sint32> live, listed;
    for (auto& [h, name] : model.byHandle) live.push_back(h);
    cJQIteratorRange range;
    m.Enumerate(range);
    // Allows one handle more than expected, so a walk that is too long fails the comparison
    // instead of running on. The expected list is in order because byHandle is sorted by number.
    for (size_t n = 0; !range.AtEnd() && n <= live.size(); range.Next(), ++n) listed.push_back(sint32(range.Current()));
    ASSERT_EQ(listed, live);
    for (auto& t : mTextures) {
      // A texture registered under two names has 3 references: one for each entry and the test's
      // own.
      ASSERT_EQ(t->GetRefCount(), 1 + holders[t.get()]) << "one reference per entry holding it";
      ASSERT_EQ(t->restores, model.restores[t.get()]);
      ASSERT_EQ(t->releases, model.releases[t.get()]);
    }
    // Nothing a handle holds has gone.
    for (const cTextureHandle& held : mHeld) {
      TextureModel::Entry* e = model.Find(held.Get());
      ASSERT_NE(e, nullptr) << held.Get();
      ASSERT_EQ(held.GetTexture(), static_cast<cIJQUnknown*>(e->texture));
    }
  }

  // Has to be the shared instance, because the cTextureHandle objects in mHeld count their
  // references there.
  cTextureManager& m = TextureManagerInstance();
  TextureModel model;
  cJQRefPtr<CountingTexture> mTextures[3];
  std::vector<cTextureHandle> mHeld;
  // One element per reference, so the same number can occur several times. Nothing gives these
  // back on its own.
  std::vector<sint32> mRaw;  // references taken by hand
};

// Runs each random operation on both sides and compares them after every step. The seeds are fixed
// so that a failure can be repeated, and the tables carry over from one seed to the next.
TEST_F(TextureManagerModelTest, SeededOperationsMatchAPlainModel) {
  ASSERT_EQ(GetTextureManager(), static_cast<cISGTextureManager*>(&m));
  const std::vector<std::string>& names = TextureNames();
  const uint32 flagChoices[] = {0, 1, 2, 4, 5};
  for (uint32 seed : {3u, 11u, 2024u, 77777u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // A plain remainder, because the standard distributions may give different numbers from one
    // library to another. n must not be 0, hence the checks for empty lists in the branches below.
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    // Can also return the white texture, whose entry survives its last release, so there is always
    // something to pick from.
    auto anyLive = [&]() { return std::next(model.byHandle.begin(), sint64(pick(model.byHandle.size())))->first; };
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(step);
      // The limits below act as weights. When a branch's list is empty, its share falls to a later
      // branch: with no handles held, a 45 ends up taking a handle from a live number.
      const size_t op = pick(100);
      const std::string& name = names[pick(names.size())];
      if (op < 15) {
        Lookup(name);
      } else if (op < 25) {
        // A texture made elsewhere, the same one possibly under two names.
        cSGTextureBase* t = pick(5) == 0 ? nullptr : mTextures[pick(3)].get();
        // Registering can change the flags of an entry that is in use, and its last release then
        // follows the new ones.
        const uint32 flags = flagChoices[pick(5)];
        ASSERT_EQ(m.RegisterTexture(t, name.c_str(), flags), model.Register(t, name, flags));
      } else if (op < 40) {
        // A handle made from a name.
        const bool known = model.byName.count(TextureModel::Lower(name)) != 0;
        mHeld.emplace_back(name.c_str());
        // The entry has to exist in the model before the count for the new handle is added. When
        // the vector grows, its handles are moved or copied, which must leave the counts as they
        // were.
        if (!known) NewEntry(name, mHeld.back().Get());
        model.AddRef(mHeld.back().Get());
      } else if (op < 48 && !mHeld.empty()) {
        mHeld.push_back(mHeld[pick(mHeld.size())]);
        model.AddRef(mHeld.back().Get());
      } else if (op < 55 && !mHeld.empty()) {
        const size_t to = pick(mHeld.size()), from = pick(mHeld.size());
        // Read before the assignment overwrites it, because the model still has to release the old
        // number.
        const sint32 old = mHeld[to].Get();
        // Added before the old one is released. With both slots on the same entry at count 1,
        // releasing first would take it to 0 and delete it in the model.
        model.AddRef(mHeld[from].Get());
        mHeld[to] = mHeld[from];
        model.Release(old);
      } else if (op < 62 && !mHeld.empty()) {
        // A swap changes which slot holds a handle but not how many there are, so the model is not
        // told.
        std::swap(mHeld[pick(mHeld.size())], mHeld[pick(mHeld.size())]);
      } else if (op < 75 && !mHeld.empty()) {
        // Let go, by Release or by destruction, from anywhere in the list.
        const size_t i = pick(mHeld.size());
        const sint32 h = mHeld[i].Get();
        // After an explicit Release the destructor must not give back a second reference. The
        // model therefore releases once in both cases.
        if (rng() & 1) mHeld[i].Release();
        mHeld.erase(mHeld.begin() + sint64(i));
        model.Release(h);
      } else if (op < 80 && !model.byHandle.empty()) {
        const sint32 h = anyLive();
        mHeld.push_back(cTextureHandle::FromHandle(h));
        model.AddRef(h);
      } else if (op < 85 && !model.byHandle.empty()) {
        const sint32 h = anyLive();
        m.AddRefTexture(h);
        model.AddRef(h);
        mRaw.push_back(h);
      } else if (op < 90 && !mRaw.empty()) {
        const size_t i = pick(mRaw.size());
        m.ReleaseTexture(mRaw[i]);
        model.Release(mRaw[i]);
        mRaw.erase(mRaw.begin() + sint64(i));
      } else if (op < 94) {
        const sint32 code = sint32(pick(5));
        SendDeviceEvent(m, code);
        if (code == 1) model.Restore();
      } else if (op < 96 && pick(20) == 0) {
        LoseAndRecover();
        model.Restore();
      } else if (op < 97) {
        m.AddRefTexture(-1);
        m.ReleaseTexture(-1);
        EXPECT_EQ(m.GetTextureInfo(-1).name, nullptr);
      } else if (op < 98) {
        // Shut down with handles still held: every entry goes, the held
        // handles find nothing, their release afterwards is ignored.
        m.Shutdown();
        model.Clear();
        EXPECT_EQ(m.GetEntryCount(), 0u);
        for (const cTextureHandle& held : mHeld) EXPECT_EQ(held.GetTexture(), nullptr);
        for (auto& t : mTextures) EXPECT_EQ(t->GetRefCount(), 1u);
        // The old handles have to go before the restart. Numbering begins at 0 again, so a late
        // release could take a count from a new entry with the same number.
        mHeld.clear();
        mRaw.clear();
        Start();
      }
      ExpectSameAsModel();
      // A failed comparison ends the whole run, since every later step would only repeat the same
      // difference.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
