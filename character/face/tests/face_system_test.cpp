// The face system service: its byte counters and the face allocator, the
// purge groups, the limit switches, the accessor's lifetime, the cached
// geometry keys, and the console commands with their registration.
#include <algorithm>
#include <cstdint>
#include <new>

#include "character/face/KVFaceCommands.h"
#include "character/face/tests/face_test_support.h"
#include "command/JQCommandParser.h"
#include "scenegraph/geometry/GeometryDataContainer.h"

using namespace facetest;

namespace {

using FaceSystem = FaceWorld;

// The counter checks are exact, so a container that keeps spare capacity or a block after clearing
// fails here, not just one that leaks a lot.
TEST_F(FaceSystem, CountersFollowEveryContainerBlockAndFreeNeverGoesBelowZero) {
  cKVFaceSystem& face = MakeFaceSystem();
  EXPECT_EQ(GetFaceSystem(), static_cast<cIKVFaceSystem*>(&face));
  // Current and peak agree at this point because nothing has yet been freed below the highest
  // count.
  EXPECT_EQ(face.GetCurrentBytes(), face.GetPeakBytes());
  const uint32 before = face.GetCurrentBytes();
  face.AddBlendLimit(3, 1, "brow", "eyes", 0.1f, 0.2f);
  const uint32 filled = face.GetCurrentBytes();
  EXPECT_GT(filled, before);
  EXPECT_GE(face.GetPeakBytes(), filled);
  const uint32 peak = face.GetPeakBytes();
  face.ClearFaceData();
  EXPECT_EQ(face.GetCurrentBytes(), before);
  // The peak records the highest count reached, so giving the limit data back must not lower it.
  EXPECT_EQ(face.GetPeakBytes(), peak);

  // A block freed with a size above the count leaves the count alone.
  void* block = face.Allocate(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(face.GetCurrentBytes(), before + 16);
  // The count is before + 16 here and the claimed size is one more. An unsigned subtraction would
  // wrap to a huge value, so the expected result is that nothing is subtracted and the 16 bytes
  // stay counted.
  face.Free(block, before + 17);
  EXPECT_EQ(face.GetCurrentBytes(), before + 16);
  // A block of size zero must survive the round trip through Allocate and Free; no count is
  // checked afterwards.
  face.Free(face.Allocate(0), 0);
}

TEST_F(FaceSystem, AllocatorRefusesSizesPastThirtyTwoBitsWithBadAlloc) {
  cKVFaceSystem& face = MakeFaceSystem();
  const uint32 before = face.GetCurrentBytes();
  tKVFaceAllocator<uint64> words;
  // 2^29 elements of 8 bytes make exactly 2^32 bytes, the first size that 32 bits cannot hold. Cut
  // to 32 bits it would be 0 and pass for an empty request.
  EXPECT_THROW(words.allocate((size_t(1) << 32) / 8), std::bad_alloc);
  // Here the byte count overflows size_t itself: with 64 bits, (2^62 - 1) * 8 is 2^65 - 8.
  EXPECT_THROW(words.allocate(SIZE_MAX / 4), std::bad_alloc);
  tKVFaceVector<uint64> v;
  // The same refusal has to reach callers through the vector: 2^30 * 8 is 2^33 bytes.
  EXPECT_THROW(v.reserve(size_t(1) << 30), std::bad_alloc);
  // A refused request must not be counted, or the counter would stay too high with no block to
  // free.
  EXPECT_EQ(face.GetCurrentBytes(), before);
}

TEST_F(FaceSystem, AccessorAnswersNullOnceTheServiceIsGone) {
  MakeFaceSystem(false);
  EXPECT_EQ(GetFaceSystem(), static_cast<cIKVFaceSystem*>(mFace));
  DropFaceSystem();
  EXPECT_EQ(GetFaceSystem(), nullptr);
  // A registered service is found again through the framework.
  cKVFaceSystem& face = MakeFaceSystem();
  // With the cached pointer emptied, the accessor has to look the service up. Without this line
  // the next check could pass on the cache alone.
  KVSetFaceSystemCache(nullptr);
  EXPECT_EQ(GetFaceSystem(), static_cast<cIKVFaceSystem*>(&face));
  DropFaceSystem();
  EXPECT_EQ(GetFaceSystem(), nullptr);
  // Blocks of containers that outlive the service go back to the heap.
  tKVFaceVector<int> late(100, 1);
  // This vector is both filled and destroyed while no service exists, so the allocator has to work
  // in both directions without the counters.
  EXPECT_EQ(late.size(), 100u);
}

// Which containers hold something after a purge.
struct PurgeCase {
  // A mask of the groups to purge: 0x1, 0x2 and 0x4 can be combined, and 0 asks for nothing.
  uint32 groups;
  // True means the container still holds something after the purge. The history flag stands for
  // the blend stack, the redo stack and the snapshots together.
  bool secondNamed, variants, keyedRefs, neutral, regionWeights, blendResults, history;
};

TEST_F(FaceSystem, PurgeEmptiesOnlyTheGroupsAskedForAndPeakNeverFalls) {
  // The groups overlap: variants go with any of the three, while keyed references and neutral
  // faces go with 0x1 or 0x2. Second named entries go only with 0x1, region weights only with 0x2.
  const PurgeCase cases[] = {
      {0x0, true, true, true, true, true, true, true},
      {0x1, false, false, false, false, true, true, true},
      {0x2, true, false, false, false, false, false, true},
      // Clearing the history also drops what was derived from it.
      {0x4, true, false, true, true, true, false, false},
      {0x7, false, false, false, false, false, false, false},
  };
  for (const PurgeCase& c : cases) {
    SCOPED_TRACE(c.groups);
    cKVFaceSystem& face = MakeFaceSystem();
    // Both switches are turned off before the purge, so a purge that put them back on would show
    // in the checks at the end.
    face.SetBlendLimitsEnabled(false);
    face.SetLimitCheckEnabled(false);
    cKVFaceSystem::sTables& t = face.Tables();
    t.secondNamed.resize(kFaceAgeGenderPlaces);
    t.secondNamed[3]["Mod"][0].push_back({1, 2, 3});
    t.firstNamed.resize(kFaceAgeGenderPlaces);
    t.firstNamed[3]["Arch"][0].push_back({1, 2, 3});
    t.variants.resize(kFaceAgeGenderPlaces);
    t.variants[2][0] = std::make_unique<cKVFaceVariant>();
    t.keyedRefs[{1, 2, 3, 4}] = new cGeometryDataContainer();
    t.neutralFaces.resize(kFaceAgeGenderPlaces);
    t.regionWeights.resize(kFaceAgeGenderPlaces);
    t.regionWeights[1][0]["brow"].push_back(0.5f);
    t.blendResults[0x0103].push_back(7);
    t.blendStack.push_back({"a", 1, 0, 0.5f, {}});
    t.redoStack.push_back({"b", 2, 0, 0.25f, {}});
    t.snapshots[5].push_back({"a", 1, 0, 0.5f, {}});
    face.AddBlendLimit(0, 0, "x", "y", 1, 2);
    const uint32 peak = face.GetPeakBytes();
    const uint32 current = face.GetCurrentBytes();

    face.Purge(c.groups);
    EXPECT_EQ(!t.secondNamed.empty(), c.secondNamed);
    // This goes through a count of variants, so it does not require the table of places itself to
    // be empty.
    EXPECT_EQ(VariantCount(face) != 0, c.variants);
    EXPECT_EQ(!t.keyedRefs.empty(), c.keyedRefs);
    EXPECT_EQ(!t.neutralFaces.empty(), c.neutral);
    EXPECT_EQ(!t.regionWeights.empty(), c.regionWeights);
    EXPECT_EQ(!t.blendResults.empty(), c.blendResults);
    EXPECT_EQ(!t.blendStack.empty(), c.history);
    EXPECT_EQ(!t.redoStack.empty(), c.history);
    EXPECT_EQ(!t.snapshots.empty(), c.history);
    // Never touched by a purge: the first named table, the face data, the flags.
    EXPECT_FALSE(t.firstNamed.empty());
    EXPECT_FALSE(face.GetBlendLimitTable().empty());
    EXPECT_FALSE(face.AreBlendLimitsEnabled());
    EXPECT_FALSE(face.IsLimitCheckEnabled());
    EXPECT_EQ(face.GetPeakBytes(), peak);
    if (c.groups) {
      // The count falls only if memory is really released. Clearing a vector keeps its capacity,
      // and those bytes would stay counted.
      EXPECT_LT(face.GetCurrentBytes(), current);
    } else {
      EXPECT_EQ(face.GetCurrentBytes(), current);
    }
  }
}

TEST_F(FaceSystem, ResetFaceAndShutdownEmptyTheFaceButKeepSnapshotsAndFlags) {
  cKVFaceSystem& face = MakeFaceSystem();
  EXPECT_EQ(face.GetCurrentAge(), 6);
  EXPECT_EQ(face.GetCurrentGender(), 2);
  EXPECT_EQ(face.GetCurrentLevel(), 0);
  // EXPECT_STREQ tells null from an empty string, so the state text must be a real pointer even
  // before any state is set.
  EXPECT_STREQ(face.GetStateText(), "");
  cKVGuid tone{1, 2, 3, 4};
  face.SetSkinTone(tone);
  face.SetHairTone(tone);
  cKVFaceSystem::sTables& t = face.Tables();
  t.blendStack.push_back({"a", 1, 0, 0.5f, {}});
  t.snapshots[1].push_back({"a", 1, 0, 0.5f, {}});
  t.baseMeshes[{1, 1, 1, 1}];  // an empty place counts as an entry
  face.AddBlendLimit(0, 0, "x", "y", 1, 2);
  // A reset clears the tones and the blend stack but leaves base meshes and blend limits, which go
  // only with Shutdown.
  face.ResetFace();
  EXPECT_EQ(face.GetSkinTone(), cKVGuid{});
  EXPECT_EQ(face.GetHairTone(), cKVGuid{});
  EXPECT_EQ(face.GetBlendStackSize(), 0u);
  EXPECT_FALSE(t.baseMeshes.empty());
  EXPECT_FALSE(face.GetBlendLimitTable().empty());
  face.Shutdown();
  EXPECT_TRUE(t.baseMeshes.empty());
  EXPECT_TRUE(face.GetBlendLimitTable().empty());
  // The snapshot was added before both calls, so it has outlived the reset as well as the
  // shutdown.
  EXPECT_FALSE(t.snapshots.empty());
}

TEST_F(FaceSystem, LimitApplicabilityFollowsTheSignAndTheSwitch) {
  cKVFaceSystem& face = MakeFaceSystem();
  struct Case {
    bool check;
    sint32 value;
    bool applicable;
  };
  // Zero applies in either state, a negative value in neither, and a positive one only while the
  // check is on. INT32_MIN is included because it has no positive counterpart, so code that
  // negates the value would break on it.
  const Case cases[] = {{true, 0, true},   {false, 0, true},  {true, -1, false}, {false, -1, false},
                        {true, 5, true},   {false, 5, false}, {true, INT32_MIN, false}};
  for (const Case& c : cases) {
    face.SetLimitCheckEnabled(c.check);
    EXPECT_EQ(face.IsLimitCheckEnabled(), c.check);
    EXPECT_EQ(face.IsLimitApplicable(c.value), c.applicable) << c.check << " " << c.value;
  }
}

TEST_F(FaceSystem, KeysOrderByTypeGroupInstanceHighThenInstance) {
  std::vector<cJQResourceKey> keys = {{2, 0, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 2}, {1, 1, 5, 1}, {1, 1, 9, 0}};
  std::sort(keys.begin(), keys.end(), cKVFaceKeyLess());
  // The fourth field ranks before the third: {1, 1, 9, 0} comes before {1, 1, 5, 1} although 9 is
  // greater than 5, because 0 is less than 1.
  const std::vector<cJQResourceKey> expected = {{1, 1, 9, 0}, {1, 1, 5, 1}, {1, 1, 0, 2}, {1, 2, 0, 0}, {2, 0, 0, 0}};
  EXPECT_EQ(keys, expected);
  // Fields compare as unsigned. As signed numbers 0x80000000 would be negative and sort first.
  EXPECT_TRUE(cKVFaceKeyLess()({0x7FFFFFFF, 0, 0, 0}, {0x80000000, 0, 0, 0}));
}

TEST_F(FaceSystem, CachedGeometryOfAnUnknownKeyIsNullAndNothingIsCached) {
  cKVFaceSystem& face = MakeFaceSystem();
  EXPECT_EQ(face.GetCachedGeometryData({kClsidGeometryDataContainer, 1, 2, 3}), nullptr);
  // A failed lookup must not leave a null entry behind under the key.
  EXPECT_TRUE(face.Tables().keyedRefs.empty());
  // A held clone is answered without a load.
  cGeometryDataContainer* held = new cGeometryDataContainer();
  face.Tables().keyedRefs[{kClsidGeometryDataContainer, 1, 2, 3}] = held;
  EXPECT_EQ(face.GetCachedGeometryData({kClsidGeometryDataContainer, 1, 2, 3}), held);
  // The list starts with a stale null entry, so it ends up empty only if ListFaceVariants discards
  // the old contents instead of appending.
  std::vector<cKVFaceVariant*> variants{nullptr};
  face.ListFaceVariants(variants);
  EXPECT_TRUE(variants.empty());
}

TEST_F(FaceSystem, FaceBlendLimitsSwitchesOnBeforeOffAndBareChangesNothing) {
  cKVCheatSystem& cheats = MakeCheats();
  cKVFaceSystem& face = MakeFaceSystem();
  cJQRefPtr<cIJQCommandParserCommand> command(KVNewFaceBlendLimitsCommand());
  ASSERT_TRUE(cheats.RegisterCommand(command.get()));
  struct Case {
    bool before;
    const char* line;
    bool after;
  };
  // With both switches given, -on wins in either order. The bare command is tried from both states
  // to show that it is no toggle, and the name is also found when written with underscores.
  const Case cases[] = {{false, "faceBlendLimits -on -off", true}, {true, "faceBlendLimits -off", false},
                        {false, "faceBlendLimits", false},          {true, "faceBlendLimits", true},
                        {false, "face_Blend_Limits -on", true},     {true, "faceBlendLimits -off -on", true}};
  for (const Case& c : cases) {
    face.SetBlendLimitsEnabled(c.before);
    EXPECT_TRUE(cheats.RunCheat(c.line));
    EXPECT_EQ(face.AreBlendLimitsEnabled(), c.after) << c.line;
  }
  // Without a face system the command does nothing.
  DropFaceSystem();
  // The command is registered with the console, not with the face system, so it is still found and
  // must cope with a missing service.
  EXPECT_TRUE(cheats.RunCheat("faceBlendLimits -on"));
}

TEST_F(FaceSystem, CommandsRegisterByCheatSystemAndTestingProperty) {
  struct Case {
    bool cheats;
    // The value 2 selects a property that holds the number 1: only a boolean true enables the
    // testing commands, not a nonzero number.
    int property;  // -1 absent, 0 false, 1 true, 2 a number
    bool limits, testing;
  };
  const Case cases[] = {{true, -1, true, false}, {true, 0, true, false}, {true, 1, true, true},
                        {true, 2, true, false},  {false, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cheats << " " << c.property);
    cJQPropertyService& properties = MakeProperties();
    if (c.property == 0 || c.property == 1) properties.SetValue("testingCheatsEnabled", AnyBoolean(c.property == 1));
    if (c.property == 2) properties.SetValue("testingCheatsEnabled", AnyUint32(1));
    if (c.cheats) MakeCheats();
    cKVFaceSystem& face = MakeFaceSystem();
    // Init does the registration, so the properties and the cheat system have to exist before it
    // runs. It must also succeed when there is no cheat system.
    EXPECT_TRUE(face.Init());
    if (mCheats) {
      EXPECT_EQ(mCheats->Parser().CommandExists("faceBlendLimits"), c.limits);
      EXPECT_EQ(mCheats->Parser().CommandExists("purgeFaceSystemMemory"), c.testing);
      EXPECT_EQ(mCheats->Parser().CommandExists("dumpFaceSystemMemory"), c.testing);
    }
    // Each case takes everything down again, the face system first, so no command or property
    // leaks into the next one.
    DropFaceSystem();
    DropCheats();
    DropProperties();
  }
}

TEST_F(FaceSystem, PurgeAndDumpCommandsWorkThroughTheConsole) {
  cJQPropertyService& properties = MakeProperties();
  properties.SetValue("testingCheatsEnabled", AnyBoolean(true));
  cKVCheatSystem& cheats = MakeCheats();
  cKVFaceSystem& face = MakeFaceSystem();
  ASSERT_TRUE(face.Init());
  face.Tables().blendStack.push_back({"a", 1, 0, 0.5f, {}});
  face.Tables().secondNamed.resize(kFaceAgeGenderPlaces);
  EXPECT_TRUE(cheats.RunCheat("purgeFaceSystemMemory"));
  // Run without arguments, the command purges more than one group: the history and the second
  // named table are both emptied.
  EXPECT_EQ(face.GetBlendStackSize(), 0u);
  EXPECT_TRUE(face.Tables().secondNamed.empty());

  cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
  cheats.GetParser()->SetOutput(out.get());
  EXPECT_TRUE(cheats.RunCheat("dumpFaceSystemMemory"));
  const std::string text(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
  char expected[128];
  // The expected text is built from the counters after the command has run, so it matches only if
  // dumping leaves both counters unchanged.
  std::snprintf(expected, sizeof expected, "Face System memory: %u bytes current / %u bytes peak\n",
                face.GetCurrentBytes(), face.GetPeakBytes());
  // The parser's output is a stream of counted texts: one text, one line.
  const std::string line(expected);
  ASSERT_LT(line.size(), 128u);
  // The count comes first as one byte. With two single-digit counters the line is 51 characters
  // long, so the stream would hold the byte 51 and then the text.
  EXPECT_EQ(text, std::string(1, char(line.size())) + line);
  // The stream belongs to this test, so the parser is detached from it before the test ends.
  cheats.GetParser()->SetOutput(nullptr);
}

}  // namespace
