// The face data: records built by hand (empty, rules, limits, keys of age and
// gender), records cut at every byte, untrusted counts and overlong strings,
// and the load from "FaceInfo.package" through the persistence system.
#include <filesystem>
#include <fstream>

#include "character/face/tests/face_test_support.h"

using namespace facetest;

namespace {

using FaceData = FaceWorld;

// The list of (first, second, key) in the table, with its values.
std::string Limits(const cKVFaceSystem& face) {
  std::string text;
  for (const auto& [first, seconds] : face.GetBlendLimitTable())
    for (const auto& [second, keys] : seconds)
      for (const auto& [key, values] : keys) {
        text += first + "/" + second + "/" + std::to_string(key) + ":";
        // std::to_string gives six decimals, so five characters keep three of them for a value
        // from 0 up to 10: 0.1f becomes 0.100000 and then 0.100. A negative or larger value keeps
        // fewer, as 10 gives 10.00.
        for (float32 v : values) text += " " + std::to_string(v).substr(0, 5);
        text += ";";
      }
  return text;
}

// The place key in the expected text is (age % 128) * 2 + gender % 2: age 3 with gender 1 gives 7,
// age 128 with gender 0 gives 0, and age 2 with gender 3 gives 5. Region names match without case,
// and the spelling that came first stays in the table, hence Brow/eyes for both limits of that
// case.
TEST_F(FaceData, HandBuiltRecordsFillTheRulesAndTheLimitTable) {
  struct Case {
    const char* what;
    std::string record;
    std::vector<std::string> rules;
    std::string limits;
  };
  // A record is a format word, the rule count, the rules with four strings each, the limit count
  // and the limits. The first case has 7 as its format word, the others 1, and all must read to
  // the end.
  const Case cases[] = {
      {"empty", RecordBytes().Word(7).Word(0).Word(0).Bytes(), {}, ""},
      {"one rule", RecordBytes().Word(1).Word(1).Rule("a", "b", "c", "d").Word(0).Bytes(), {"a,b,c,d"}, ""},
      {"two limits of one key",
       RecordBytes().Word(1).Word(0).Word(2).Limit(3, 1, "Brow", "eyes", 0.1f, 0.2f).Limit(3, 1, "brow", "EYES", 0.3f, 0.4f).Bytes(),
       {},
       "Brow/eyes/7: 0.100 0.200 0.300 0.400;"},
      {"age 128 is age 0, gender 3 is gender 1",
       RecordBytes().Word(1).Word(0).Word(3).Limit(128, 0, "a", "b", 1, 2).Limit(0, 0, "a", "b", 3, 4).Limit(2, 3, "a", "b", 5, 6).Bytes(),
       {},
       "a/b/0: 1.000 2.000 3.000 4.000;a/b/5: 5.000 6.000;"},
      {"UTF-16 names",
       RecordBytes().Word(1).Word(1).Text16(u"m\u00e9").Text("b").Text16(u"").Text("d").Word(0).Bytes(),
       {"m\xc3\xa9,b,,d"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A read appends to what is there, so each case needs a face system with empty tables.
    cKVFaceSystem& face = MakeFaceSystem();
    EXPECT_TRUE(face.ReadFaceData(*StreamOf(c.record)));
    EXPECT_EQ(Rules(face), c.rules);
    EXPECT_EQ(Limits(face), c.limits);
  }
}

TEST_F(FaceData, RecordsCutAtAnyByteKeepWhatWasRead) {
  const std::string full = RecordBytes()
                               .Word(1)
                               .Word(2)
                               .Rule("a", "b", "c", "d")
                               .Rule("e", "f", "g", "h")
                               .Word(2)
                               .Limit(1, 0, "a", "b", 0.5f, 1.5f)
                               .Limit(2, 1, "c", "d", 2.5f, 3.5f)
                               .Bytes();
  cKVFaceSystem& face = MakeFaceSystem();
  // The uncut record is read first; its rules and limit text are the reference that the shortened
  // reads are compared with.
  ASSERT_TRUE(face.ReadFaceData(*StreamOf(full)));
  const std::vector<std::string> allRules = Rules(face);
  const std::string allLimits = Limits(face);
  ASSERT_EQ(allRules.size(), 2u);
  size_t lastRules = 0, lastLimitsLength = 0;
  // Cut 0 is an empty stream and the last cut lacks only the final byte, so no pass sees the whole
  // record and each read must return false.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    face.ClearFaceData();
    EXPECT_FALSE(face.ReadFaceData(*StreamOf(full.substr(0, cut))));
    const std::vector<std::string> rules = Rules(face);
    const std::string limits = Limits(face);
    // Whole entries only, in order, and never fewer as the cut moves on.
    ASSERT_LE(rules.size(), allRules.size());
    // This form of std::equal takes no end for the second list, so the size assertion before it
    // keeps the comparison inside allRules.
    EXPECT_TRUE(std::equal(rules.begin(), rules.end(), allRules.begin()));
    // The text must be a prefix of the full one. That works because the two limits have different
    // region pairs; had they shared one place, the semicolon after the first pair would break the
    // match.
    EXPECT_EQ(allLimits.compare(0, limits.size(), limits), 0) << limits;
    EXPECT_GE(rules.size(), lastRules);
    EXPECT_GE(limits.size(), lastLimitsLength);
    lastRules = rules.size();
    lastLimitsLength = limits.size();
  }
  // With only the last byte gone, both rules are still whole, so the loop must have ended with
  // two.
  EXPECT_EQ(lastRules, 2u);
}

// A huge count may not discard the entries that are really there: the one rule or limit present is
// kept and the read then runs out of data. The longest string allowed has 200000 bytes, tested on
// both sides of that bound.
TEST_F(FaceData, UntrustedCountsAndOverlongStringsStopTheRead) {
  struct Case {
    const char* what;
    std::string record;
    size_t rules;
    bool limits;
  };
  const std::string longest(200000, 'x'), tooLong(200001, 'x');
  const Case cases[] = {
      {"rule count 2^32-1", RecordBytes().Word(1).Word(0xFFFFFFFF).Rule("a", "b", "c", "d").Bytes(), 1, false},
      {"limit count 2^32-1", RecordBytes().Word(1).Word(0).Word(0xFFFFFFFF).Limit(1, 1, "a", "b", 1, 2).Bytes(), 0, true},
      {"string of 200000 bytes", RecordBytes().Word(1).Word(1).Rule(longest.c_str(), "b", "c", "d").Word(0).Bytes(), 1,
       false},
      {"string of 200001 bytes", RecordBytes().Word(1).Word(1).Rule(tooLong.c_str(), "b", "c", "d").Word(0).Bytes(), 0,
       false},
      {"UTF-16 length past the limit", RecordBytes().Word(1).Word(1).Word(0x10000000u | 200001).Bytes(), 0, false},
      {"length word of another form", RecordBytes().Word(1).Word(1).Word(0x20000001).Text("a").Bytes(), 0, false},
      {"length past the record", RecordBytes().Word(1).Word(1).Word(0x00FFFFFF).Text("a").Bytes(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cKVFaceSystem& face = MakeFaceSystem();
    // The result is not checked here because it differs by case: the 200000-byte string reads to
    // the end, while the others stop early.
    face.ReadFaceData(*StreamOf(c.record));
    EXPECT_EQ(Rules(face).size(), c.rules);
    EXPECT_EQ(!face.GetBlendLimitTable().empty(), c.limits);
  }
}

// The path argument does not choose the file: an empty path and one that does not exist both load
// the same package.
TEST_F(FaceData, LoadReadsTheRecordOfThePackagesOwnGroupWhateverThePath) {
  WriteFaceInfo(RecordBytes().Word(1).Word(1).Rule("brow", "eyes", "brow", "eyes").Word(1).Limit(3, 0, "brow", "eyes", 0.25f, 0.75f).Bytes());
  cKVFaceSystem& face = MakeFaceSystem();
  face.LoadFaceData("");
  EXPECT_EQ(Rules(face), std::vector<std::string>{"brow,eyes,brow,eyes"});
  EXPECT_EQ(Limits(face), "brow/eyes/6: 0.250 0.750;");
  // Loading again appends; the first pair stays the one in force.
  face.LoadFaceData("/no/such/faceconfig.txt");
  EXPECT_EQ(Rules(face).size(), 2u);
  EXPECT_EQ(Limits(face), "brow/eyes/6: 0.250 0.750 0.250 0.750;");
  // Nothing was written beside it.
  size_t files = 0;
  // The package counts 1 and anything else 100, so the sum is 1 only when the package is there and
  // alone.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FaceInfoPath()).parent_path()))
    files += entry.path().filename() == "FaceInfo.package" ? 1 : 100;
  EXPECT_EQ(files, 1u);
}

TEST_F(FaceData, MissingDamagedOrRecordlessPackagesLeaveTheTablesAndTheFilesAlone) {
  namespace fs = std::filesystem;
  cKVFaceSystem& face = MakeFaceSystem();
  // No package: none is made.
  face.LoadFaceData("");
  EXPECT_TRUE(Rules(face).empty());
  EXPECT_FALSE(fs::exists(FaceInfoPath()));
  // The load must not create the folder either.
  EXPECT_FALSE(fs::exists(fs::path(FaceInfoPath()).parent_path()));

  // A package whose record is of another type.
  WriteFaceInfo(RecordBytes().Word(1).Word(1).Rule("a", "b", "c", "d").Word(0).Bytes(), 0x46414346);
  face.LoadFaceData("");
  EXPECT_TRUE(Rules(face).empty());
  fs::remove(FaceInfoPath());

  // A file of that name that is no package keeps every byte.
  const std::string junk = "not a package at all, just some text of a fair length to look at";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the load opens the file.
  std::ofstream(FaceInfoPath(), std::ios::binary) << junk;
  cKVFaceSystem& again = MakeFaceSystem();
  again.LoadFaceData("");
  EXPECT_TRUE(Rules(again).empty());
  std::ifstream in(FaceInfoPath(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
  // One directory entry means the failed load left no second file beside the junk.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(FaceInfoPath()).parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
