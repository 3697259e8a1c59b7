// Animation scenes and cinematic scenes: editing, the stored forms of every
// version, damaged records, and round trips through a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "anim/data/AnimScene.h"
#include "anim/data/CinematicScene.h"
#include "anim/tests/anim_test_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"

using namespace animtest;

namespace {

template <class T>
cJQRefPtr<T> Make() {
  return cJQRefPtr<T>(new T());
}

// The body of a record read by the resource itself (no serializer framing).
bool ReadBody(cSGResource* resource, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return resource->Read(in);
}

// Gives the bytes of a record body, starting at the class descriptor, so the result can be
// compared directly with SceneBody or CinematicBody. A failed write is reported by EXPECT_TRUE
// without ending the test, and the caller then gets whatever was written up to that point.
std::string WriteBody(cSGResource* resource) {
  cSGMemoryWriter out;
  EXPECT_TRUE(resource->Write(out));
  return out.mBytes;
}

// A stream that cannot tell how many bytes it has left.
class UnboundedReader final : public cISGResourceReader {
 public:
  // mInner reads out of mBytes, so mBytes has to be declared first: members are built in
  // declaration order, whatever the initializer list says. For the same reason the reader must not
  // be copied or moved, since mInner would still point into the old string.
  explicit UnboundedReader(std::string bytes)
      : mBytes(std::move(bytes)), mInner(reinterpret_cast<const uint8*>(mBytes.data()), mBytes.size()) {}
  bool ReadBytes(void* data, uint32 count) override { return mInner.ReadBytes(data, count); }
  bool Skip(uint32 count) override { return mInner.Skip(count); }
  // Reports the largest 64-bit value, so a check of a count against the bytes left lets even
  // 0xFFFFFFFF through. The real end is still felt in ReadBytes and Skip, which go to the bounded
  // mInner.
  uint64 BytesLeft() override { return ~uint64(0); }
  bool Failed() const override { return mInner.Failed(); }
  void Fail() override { mInner.Fail(); }
  uint32 GetGroup() override { return 0; }

 private:
  std::string mBytes;
  cSGMemoryReader mInner;
};

class AnimSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SGMaterialsInstall();
    // Shutting down before Init gives each test a newly started name table, whatever an earlier
    // test in the process left behind.
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
  }
};

// Collects the entry times in index order, so that one comparison checks both the order and the
// values.
std::vector<float32> Ticks(cAnimScene& s) {
  std::vector<float32> out;
  for (uint32 i = 0; i < s.GetEntryCount(); ++i) out.push_back(s.GetTicks(i));
  return out;
}

TEST_F(AnimSceneTest, EntriesKeepTimeOrderAndRebase) {
  auto scene = Make<cAnimScene>();
  scene->AddEntry(100, "first", "o", nullptr, nullptr, nullptr);
  scene->AddEntry(50, "early", "o", "p", "b", "x");
  // Equal times keep the order in which they were added: this second entry at 100 lands after
  // "first", at index 2, while the entry at 50 moved ahead of both.
  scene->AddEntry(100, "second", "o", nullptr, nullptr, nullptr);
  EXPECT_EQ(Ticks(*scene), (std::vector<float32>{50, 100, 100}));
  EXPECT_STREQ(scene->GetAnimName(1), "first");
  EXPECT_STREQ(scene->GetAnimName(2), "second");
  // The null parent passed for "first" comes back as an empty string, so callers can use the name
  // without a null check.
  EXPECT_STREQ(scene->GetParentName(1), "");
  EXPECT_STREQ(scene->GetOtherObjectName(0), "x");
  scene->RemoveEntry(0);
  // Two entries are left here, so index 7 is out of range. The call must do nothing, and the next
  // check finds "first" at index 0.
  scene->RemoveEntry(7);
  EXPECT_STREQ(scene->GetAnimName(0), "first");

  auto rebased = Make<cAnimScene>();
  rebased->RebaseTicks();  // empty: nothing
  rebased->AddEntry(400, "b", "", "", "", "");
  rebased->AddEntry(250, "a", "", "", "", "");
  // Rebasing subtracts the earliest time from the entries: 250 becomes 0 and 400 becomes 150, so
  // the gaps between them stay the same.
  rebased->RebaseTicks();
  EXPECT_EQ(Ticks(*rebased), (std::vector<float32>{0, 150}));
}

// Builds a two-entry record body by hand, so the reader is tested against fixed bytes and not
// against the writer's own output. Each version only adds fields: version 2 adds the parent and
// bone to each entry, version 3 the other object, and version 4 one scene text after the last
// entry.
std::string SceneBody(uint32 version) {
  Bytes b;
  b.desc("cAnimScene", 0x499743E5, version).block("intro_ansc").u32(2);
  const char* names[2][5] = {{"wave", "bob", "room", "r_hand", "ann"}, {"sit", "ann", "chair", "pelvis", "bob"}};
  // 1500.5 has a fraction that float32 holds exactly, so the tests can compare with == and would
  // still notice a time cut to a whole number.
  const float32 ticks[2] = {0.0f, 1500.5f};
  for (int i = 0; i < 2; ++i) {
    b.f32(ticks[i]).str(names[i][0]).str(names[i][1]);
    if (version >= 2) b.str(names[i][2]).str(names[i][3]);
    if (version >= 3) b.str(names[i][4]);
  }
  if (version >= 4) b.str("scene text");
  return b.b;
}

// Reads the same two entries at each version and looks at the second one, whose names all differ
// from the first entry's at the same position. Fields that a version does not store must come back
// as empty strings, as the case table lists.
TEST_F(AnimSceneTest, EveryVersionReadsAndWritesBackAsVersion4) {
  struct sCase {
    uint32 version;
    const char* parent;
    const char* other;
    const char* text;
  } const cases[] = {
      {1, "", "", ""},
      {2, "chair", "", ""},
      {3, "chair", "bob", ""},
      {4, "chair", "bob", "scene text"},
  };
  for (const auto& c : cases) {
    auto scene = Make<cAnimScene>();
    ASSERT_TRUE(ReadBody(scene.get(), SceneBody(c.version))) << c.version;
    EXPECT_STREQ(scene->GetResourceName(), "intro_ansc");
    ASSERT_EQ(scene->GetEntryCount(), 2u);
    EXPECT_EQ(scene->GetTicks(1), 1500.5f);
    EXPECT_STREQ(scene->GetAnimName(1), "sit");
    EXPECT_STREQ(scene->GetObjectName(1), "ann");
    EXPECT_STREQ(scene->GetParentName(1), c.parent);
    EXPECT_STREQ(scene->GetBoneName(1), c.version >= 2 ? "pelvis" : "");
    EXPECT_STREQ(scene->GetOtherObjectName(1), c.other);
    EXPECT_STREQ(scene->GetSceneText(), c.text);
    // Only the version 4 input can match SceneBody(4) byte for byte. The older bodies lack the
    // scene text, and versions 1 and 2 also lack the other object, so those fields are empty after
    // the read.
    if (c.version == 4) {
      EXPECT_EQ(WriteBody(scene.get()), SceneBody(4));
    }
  }
}

TEST_F(AnimSceneTest, DamagedRecordsFailAndLeaveTheSceneAsItWas) {
  const std::string good = SceneBody(4);
  // The version word starts at byte 15: one length byte, ten characters of "cAnimScene" and a
  // four-byte class id come before it. Renaming the class in the descriptor or changing the string
  // prefix would move that offset.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"version 0", SceneBody(4).replace(15, 4, Bytes().u32(0).b)},
      {"version 5", SceneBody(4).replace(15, 4, Bytes().u32(5).b)},
      {"count beyond the bytes", Bytes().desc("cAnimScene", 0x499743E5, 4).block("x_ansc").u32(1000).f32(1).b},
      {"count of 2^32-1", Bytes().desc("cAnimScene", 0x499743E5, 4).block("x_ansc").u32(0xFFFFFFFF).b},
      {"string beyond the bytes",
       Bytes().desc("cAnimScene", 0x499743E5, 4).block("x_ansc").u32(1).f32(1).u8(0x90).u8(0x4E).b},
  };
  // Adds each proper prefix of the good record, from no bytes at all up to one byte short. The
  // loop stops before good.size() because the full record would load.
  for (size_t cut = 0; cut < good.size(); ++cut) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  for (const auto& [what, bytes] : cases) {
    auto scene = Make<cAnimScene>();
    // The scene is filled from version 2 first, so there is something to lose. Its text is empty
    // while the version 4 record has "scene text", and its name differs from the "x_ansc" of the
    // handmade cases, so a partly applied read would show in the checks below.
    ASSERT_TRUE(ReadBody(scene.get(), SceneBody(2)));
    EXPECT_FALSE(ReadBody(scene.get(), bytes)) << what;
    EXPECT_STREQ(scene->GetResourceName(), "intro_ansc") << what;
    EXPECT_EQ(scene->GetEntryCount(), 2u) << what;
    EXPECT_STREQ(scene->GetSceneText(), "") << what;
  }
}

// Builds a body with two actors, "hero" and "extra". Versions 1 and 2 store only a name and a
// required flag for each actor; version 3 adds the remaining actor fields. Version 3 alone also
// has two strings before the actor count, which a reader has to step over to find the count.
std::string CinematicBody(uint32 version) {
  Bytes b;
  b.desc("cCinematicScene", 0x4D51F042, version).block("intro_cine").str("cast");
  if (version == 3) b.str("old one").str("old two");
  b.u32(2);
  const char* names[2] = {"hero", "extra"};
  for (int i = 0; i < 2; ++i) {
    b.str(names[i]).u8(i == 0);
    // The values follow the actor index so that mixed-up actors are noticed: the groups are 0x30
    // and 0x31, and the second flag byte, auto origin, is 0 for the hero and 1 for the extra.
    if (version >= 3) b.str(i == 0 ? "sim01" : "sim02").u32(0x30u + i).u8(1).u8(i).str("model_cres").str("walk,run");
  }
  b.u32(7);
  // Version 1 ends after the first word. The reader then leaves the second word at 1, the value a
  // new scene has, which is what the version 1 case expects.
  if (version >= 2) b.u32(9);
  return b.b;
}

// Counts that only the stream's end can refuse are not taken on trust.
TEST_F(AnimSceneTest, HugeCountsFromStreamsOfUnknownLengthFailAtTheEnd) {
  auto scene = Make<cAnimScene>();
  // One float follows the count, so the first entry's time can be read and the read must fail at
  // its first string. The scene stays empty, which shows that no partial entry was kept.
  UnboundedReader sceneIn(Bytes().desc("cAnimScene", 0x499743E5, 4).block("x_ansc").u32(0xFFFFFFFF).f32(1).b);
  EXPECT_FALSE(scene->Read(sceneIn));
  EXPECT_EQ(scene->GetEntryCount(), 0u);
  auto cine = Make<cCinematicScene>();
  // Nothing follows the count here, so the first actor already runs out of bytes.
  UnboundedReader cineIn(Bytes().desc("cCinematicScene", 0x4D51F042, 4).block("x_cine").str("").u32(0xFFFFFFFF).b);
  EXPECT_FALSE(cine->Read(cineIn));
  EXPECT_EQ(cine->GetActorCount(), 0u);
}

TEST_F(AnimSceneTest, CinematicVersionsReadAndWriteBackAsVersion4) {
  struct sCase {
    uint32 version;
    const char* sgObject;
    uint32 groups;
    bool autoCreate;
    const char* model;
    uint32 word2;
  } const cases[] = {
      {1, "", 0, false, "", 1},
      {2, "", 0, false, "", 9},
      {3, "sim01", 0x30, true, "model_cres", 9},
      {4, "sim01", 0x30, true, "model_cres", 9},
  };
  for (const auto& c : cases) {
    auto scene = Make<cCinematicScene>();
    ASSERT_TRUE(ReadBody(scene.get(), CinematicBody(c.version))) << c.version;
    EXPECT_STREQ(scene->GetSceneText(), "cast");
    ASSERT_EQ(scene->GetActorCount(), 2u);
    EXPECT_STREQ(scene->GetActorName(0), "hero");
    EXPECT_TRUE(scene->IsActorRequired(0));
    EXPECT_FALSE(scene->IsActorRequired(1));
    EXPECT_STREQ(scene->GetActorSGObjectName(0), c.sgObject);
    EXPECT_EQ(scene->GetActorCinematicRenderGroups(0), c.groups);
    EXPECT_EQ(scene->IsActorAutoCreate(0), c.autoCreate);
    EXPECT_FALSE(scene->IsActorAutoOrigin(0));
    // The extra actor is stored with its auto origin flag set from version 3 on; before that the
    // flag is not in the record and reads as false.
    EXPECT_EQ(scene->IsActorAutoOrigin(1), c.version >= 3);
    EXPECT_STREQ(scene->GetActorAutoModel(1), c.model);
    EXPECT_EQ(scene->GetSceneWord1(), 7u);
    EXPECT_EQ(scene->GetSceneWord2(), c.word2);
    // Version 3 holds the same values as version 4 apart from its two extra strings, so both must
    // write the same bytes. Versions 1 and 2 lack actor fields that CinematicBody(4) contains, so
    // they are not compared.
    if (c.version >= 3) {
      EXPECT_EQ(WriteBody(scene.get()), CinematicBody(4)) << "the two old strings are not written";
    }
  }
}

TEST_F(AnimSceneTest, CinematicActorsAndDamagedRecords) {
  auto scene = Make<cCinematicScene>();
  EXPECT_EQ(scene->GetSceneWord1(), 0u);
  EXPECT_EQ(scene->GetSceneWord2(), 1u);
  // AddActor takes the object name before the actor name, the opposite of the order in the stored
  // record. The null model and animation list read back as empty strings.
  for (const char* name : {"a", "b", "c"}) scene->AddActor("obj", name, 1, true, false, true, nullptr, nullptr);
  // Removing index 0 moves the later actors down by one, so an index kept from before the call
  // names another actor.
  scene->RemoveActor(0);
  ASSERT_EQ(scene->GetActorCount(), 2u);
  EXPECT_STREQ(scene->GetActorName(0), "b");
  EXPECT_STREQ(scene->GetActorName(1), "c");
  EXPECT_STREQ(scene->GetActorAutoModel(0), "");
  scene->SetActorAutoAnimList(1, "idle");
  EXPECT_STREQ(scene->GetActorAutoAnimList(1), "idle");

  const std::string good = CinematicBody(4);
  // The version word is at byte 20 here: one length byte, the 15 characters of "cCinematicScene"
  // and the class id. In the count case an empty version 4 actor takes 11 bytes (four empty
  // strings, three flag bytes and a four-byte word), so 100 zero bytes hold nine actors and not
  // the 50 claimed.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"version 0", CinematicBody(4).replace(20, 4, Bytes().u32(0).b)},
      {"version 5", CinematicBody(4).replace(20, 4, Bytes().u32(5).b)},
      {"count beyond the bytes",
       Bytes().desc("cCinematicScene", 0x4D51F042, 4).block("x_cine").str("").u32(50).b + std::string(100, '\0')},
  };
  for (size_t cut = 0; cut < good.size(); ++cut) cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
  // All cases run on the same scene, so a change made by one failed read would also show in the
  // later cases. The animation list "idle" and the second word 1 both differ from the good
  // record's "walk,run" and 9.
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(ReadBody(scene.get(), bytes)) << what;
    EXPECT_EQ(scene->GetActorCount(), 2u) << what;
    EXPECT_STREQ(scene->GetActorAutoAnimList(1), "idle") << what;
    EXPECT_EQ(scene->GetSceneWord2(), 1u) << what;
  }
}

// Saved into a package by our own writer, then loaded by key through the
// resource manager after the framework's start.
TEST_F(AnimFrameworkTest, ScenesRoundTripThroughAPackage) {
  const std::string dir = TempDir();
  const std::string path = dir + "/scenes.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));

  // The keys are declared outside the block because they are all that is carried from saving to
  // loading; the objects themselves are let go inside it.
  cJQResourceKey sceneKey, cineKey;
  {
    cIAnimScene* made = nullptr;
    ASSERT_TRUE(mManager->CreateNewInstance(kTypeAnimScene, kIIDAnimScene, reinterpret_cast<void**>(&made)));
    auto* scene = static_cast<cAnimScene*>(made);
    // The later entry is added first, so the loaded scene must show "enter" at index 0 and "wave"
    // at index 1, as sorted when they were added.
    scene->AddEntry(250, "wave", "bob", "room", "r_hand", "ann");
    scene->AddEntry(0, "enter", "ann", "", "", "");
    scene->SetSceneText("greeting");
    ASSERT_TRUE(scene->SetResourceName("greeting_ansc", package.get()));
    scene->SetModified(true);
    ASSERT_TRUE(scene->SaveToSegment());
    scene->GetKey(&sceneKey);
    scene->Release();

    cJQRefPtr<cCinematicScene> cine(new cCinematicScene());
    cine->SetSceneText("cast");
    cine->AddActor("sim01", "hero", 0x11, true, true, false, "hero_cres", "walk");
    cine->AddActor("sim02", "extra", 0, false, false, true, nullptr, nullptr);
    cine->SetSceneWord1(5);
    cine->SetSceneWord2(6);
    ASSERT_TRUE(cine->SetResourceName("greeting_cine", package.get()));
    cine->SetModified(true);
    ASSERT_TRUE(cine->SaveToSegment());
    cine->GetKey(&cineKey);
  }
  EXPECT_EQ(sceneKey.mnType, kTypeAnimScene);
  EXPECT_EQ(cineKey.mnType, kTypeCinematicScene);
  ASSERT_TRUE(package->Flush());
  ASSERT_TRUE(package->Close());
  // Without dropping the cached objects, GetResource could return the instances made above, and
  // the test would pass without reading the file.
  mManager->PurgeCaches();
  mManager->UncacheResource(sceneKey);
  mManager->UncacheResource(cineKey);

  cJQRefPtr<cJQDBSegmentPackedFile> reopened(new cJQDBSegmentPackedFile());
  reopened->Init();
  reopened->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(reopened->Open(true, false));
  mManager->AddSegment(reopened.get());

  cIAnimScene* scene = nullptr;
  ASSERT_TRUE(mManager->GetResource(sceneKey, kIIDAnimScene, reinterpret_cast<void**>(&scene)));
  ASSERT_EQ(scene->GetEntryCount(), 2u);
  EXPECT_EQ(scene->GetTicks(0), 0.0f);
  EXPECT_STREQ(scene->GetAnimName(0), "enter");
  EXPECT_EQ(scene->GetTicks(1), 250.0f);
  EXPECT_STREQ(scene->GetAnimName(1), "wave");
  EXPECT_STREQ(scene->GetObjectName(1), "bob");
  EXPECT_STREQ(scene->GetParentName(1), "room");
  EXPECT_STREQ(scene->GetBoneName(1), "r_hand");
  EXPECT_STREQ(scene->GetOtherObjectName(1), "ann");
  EXPECT_STREQ(scene->GetSceneText(), "greeting");
  EXPECT_STREQ(static_cast<cAnimScene*>(scene)->GetResourceName(), "greeting_ansc");
  scene->Release();

  cICinematicScene* cine = nullptr;
  ASSERT_TRUE(mManager->GetResource(cineKey, kIIDCinematicScene, reinterpret_cast<void**>(&cine)));
  ASSERT_EQ(cine->GetActorCount(), 2u);
  EXPECT_STREQ(cine->GetSceneText(), "cast");
  EXPECT_STREQ(cine->GetActorSGObjectName(0), "sim01");
  EXPECT_STREQ(cine->GetActorName(0), "hero");
  EXPECT_EQ(cine->GetActorCinematicRenderGroups(0), 0x11u);
  EXPECT_TRUE(cine->IsActorRequired(0));
  EXPECT_TRUE(cine->IsActorAutoCreate(0));
  EXPECT_FALSE(cine->IsActorAutoOrigin(0));
  EXPECT_STREQ(cine->GetActorAutoModel(0), "hero_cres");
  EXPECT_STREQ(cine->GetActorAutoAnimList(0), "walk");
  EXPECT_TRUE(cine->IsActorAutoOrigin(1));
  EXPECT_STREQ(cine->GetActorAutoAnimList(1), "");
  EXPECT_EQ(cine->GetSceneWord1(), 5u);
  EXPECT_EQ(cine->GetSceneWord2(), 6u);
  cine->Release();

  // The manager lets go of the package before it is closed, and the directory is removed last,
  // when the file is no longer open.
  mManager->RemoveSegment(reopened.get());
  reopened->Close();
  std::filesystem::remove_all(dir);
}

// A damaged record in a package loads nothing and is not cached.
TEST_F(AnimFrameworkTest, DamagedSceneRecordsLoadNothing) {
  const std::string dir = TempDir();
  const std::string path = dir + "/bad.package";
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(package->Open(true, true));
  // The framing that SGReadResourceRecord expects before a body: a leading word, no dependents,
  // one object, and that object's class id.
  const std::string framing = Bytes().u32(0xFFFF0001).u32(0).u32(1).u32(kTypeAnimScene).b;
  const std::string good = framing + SceneBody(4);
  const cJQResourceKey goodKey{kTypeAnimScene, 0x1C0532FA, 1, 0}, badKey{kTypeAnimScene, 0x1C0532FA, 2, 0};
  ASSERT_TRUE(package->WriteRecord(goodKey, good.data(), uint32(good.size())));
  // Cutting three bytes leaves the scene text, the last field, shorter than its length prefix
  // says. The framing and both entries are still whole, so the failure comes at the very end of
  // the read.
  const std::string bad = good.substr(0, good.size() - 3);
  ASSERT_TRUE(package->WriteRecord(badKey, bad.data(), uint32(bad.size())));
  mManager->AddSegment(package.get());

  cIAnimScene* scene = nullptr;
  // The good record goes first: its success shows that the framing and the package work, so the
  // later failure can only come from the missing bytes.
  ASSERT_TRUE(mManager->GetResource(goodKey, kIIDAnimScene, reinterpret_cast<void**>(&scene)));
  EXPECT_EQ(scene->GetEntryCount(), 2u);
  scene->Release();
  // Cleared so that the null check after the failed call does not see the pointer just released.
  scene = nullptr;
  EXPECT_FALSE(mManager->GetResource(badKey, kIIDAnimScene, reinterpret_cast<void**>(&scene)));
  EXPECT_EQ(scene, nullptr);
  EXPECT_FALSE(mManager->IsResourceCached(badKey));

  mManager->RemoveSegment(package.get());
  package->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
