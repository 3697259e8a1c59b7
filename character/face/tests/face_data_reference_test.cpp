// The face data against a reference of what loading leaves behind: seeded
// face data records written by our own writer (whole, cut, with a broken
// string length, with an overstated or understated limit count) are read,
// loaded from "FaceInfo.package", cleared and loaded again in seeded orders,
// and after every step the rule list, the whole blend-limit table and the
// limits in force are compared with a small model kept beside them.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "character/face/tests/face_test_support.h"

namespace facedataref {

using facetest::RecordBytes;

// A region name as the record may carry it: its text (UTF-8) and whether the
// writer stores it as UTF-16.
struct Name {
  const char* text;
  const char16_t* wide;
};

// Names that differ only in the case of ASCII letters, a name whose only
// difference is a non-ASCII letter's case (two regions), an empty name and a
// name past the short-string size.
const Name kNames[] = {
    {"brow", u"brow"},
    {"Brow", u"Brow"},
    {"BROW", u"BROW"},
    {"eyes", u"eyes"},
    {"EyeS", u"EyeS"},
    {"nose", u"nose"},
    {"", u""},
    {"m\xc3\xa9ntum", u"m\u00e9ntum"},
    {"M\xc3\xa9NTUM", u"M\u00e9NTUM"},
    {"m\xc3\x89ntum", u"m\u00c9ntum"},
    {"jaw_lower_left_region_long_name", u"jaw_lower_left_region_long_name"},
};

std::string Fold(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

uint32 Bits(float32 f) {
  uint32 v;
  std::memcpy(&v, &f, 4);
  return v;
}

float32 FromBits(uint32 v) {
  float32 f;
  std::memcpy(&f, &v, 4);
  return f;
}

struct Limit {
  uint32 age, gender;
  std::string first, second;
  uint32 lower, upper;  // the stored bits
};

// What the face data must hold: the rules as listed, and per folded region
// pair and age-gender place the values appended, as bits.
struct Reference {
  std::vector<std::string> rules;
  std::map<std::tuple<std::string, std::string, uint32>, std::vector<uint32>> limits;

  static uint32 Place(uint32 age, uint32 gender) { return (age % 128) * 2 + gender % 2; }
  void Add(const Limit& l) {
    auto& values = limits[{Fold(l.first), Fold(l.second), Place(l.age, l.gender)}];
    values.push_back(l.lower);
    values.push_back(l.upper);
  }
  void Clear() {
    rules.clear();
    limits.clear();
  }
};

// What one record adds when read: the first rules and limits, and whether
// the read ran to its end.
struct Outcome {
  std::vector<std::string> rules;
  std::vector<Limit> limits;
  bool complete = true;
  void AppendTo(Reference& ref) const {
    ref.rules.insert(ref.rules.end(), rules.begin(), rules.end());
    for (const Limit& l : limits) ref.Add(l);
  }
};

enum class Damage { kNone, kCut, kBadLength, kLimitCountOver, kLimitCountUnder };

// A seeded face data record, written field by field, with the byte offsets
// where each entry ends and where each string's length word stands.
class SeededRecord {
 public:
  SeededRecord(std::mt19937& rng, Damage damage) {
    const uint32 n = rng() % 5, m = rng() % 7;
    std::vector<std::string> rules;
    std::vector<Limit> limits;
    RecordBytes out;
    out.Word(rng());  // format word
    out.Word(n);
    for (uint32 i = 0; i < n; ++i) {
      std::string listed;
      for (int k = 0; k < 4; ++k) {
        const std::string name = PutName(rng, out, i);
        listed += (k ? "," : "") + name;
      }
      rules.push_back(listed);
      mEntryEnds.push_back(out.Bytes().size());
    }
    const size_t limitCountAt = out.Bytes().size();
    out.Word(m);
    for (uint32 i = 0; i < m; ++i) {
      static const uint32 kAges[] = {0, 1, 2, 3, 4, 5, 6, 127, 128, 131, 0xFFFFFFFFu};
      static const uint32 kGenders[] = {0, 1, 2, 3, 0xFFFFFFFEu};
      Limit l;
      l.age = kAges[rng() % std::size(kAges)];
      l.gender = kGenders[rng() % std::size(kGenders)];
      out.Word(l.age).Word(l.gender);
      l.first = PutName(rng, out, n + i);
      l.second = PutName(rng, out, n + i);
      // Bounds in either order, and now and then bits no arithmetic makes.
      static const uint32 kOdd[] = {0x7FC00001u, 0x80000000u, 0xFF800000u, 0x00000001u};
      l.lower = rng() % 8 ? Bits(float32(sint32(rng() % 4001) - 2000) / 1000.0f) : kOdd[rng() % 4];
      l.upper = rng() % 8 ? Bits(float32(sint32(rng() % 4001) - 2000) / 1000.0f) : kOdd[rng() % 4];
      out.Word(l.lower).Word(l.upper);
      limits.push_back(l);
      mEntryEnds.push_back(out.Bytes().size());
    }
    mBytes = out.Bytes();

    mOutcome.rules = rules;
    mOutcome.limits = limits;
    switch (damage) {
      case Damage::kNone:
        break;
      case Damage::kCut: {
        const size_t cut = rng() % mBytes.size();
        mBytes.resize(cut);
        mOutcome.complete = false;
        Keep([&](size_t entry) { return mEntryEnds[entry] <= cut; });
        break;
      }
      case Damage::kBadLength: {
        if (mStrings.empty()) break;
        const auto [at, entry] = mStrings[rng() % mStrings.size()];
        static const uint32 kBad[] = {0x00030D41u, 0x10030D41u, 0x20000001u, 0xFF000000u, 0x00FFFFFFu};
        const uint32 word = kBad[rng() % std::size(kBad)];
        for (int i = 0; i < 4; ++i) mBytes[at + i] = char((word >> (8 * i)) & 0xFF);
        mOutcome.complete = false;
        Keep([&](size_t e) { return e < entry; });
        break;
      }
      case Damage::kLimitCountOver:
      case Damage::kLimitCountUnder: {
        const bool over = damage == Damage::kLimitCountOver;
        if (!over && m == 0) break;
        const uint32 k = 1 + rng() % (over ? 3 : m);
        const uint32 count = over ? m + k : m - k;
        for (int i = 0; i < 4; ++i) mBytes[limitCountAt + i] = char((count >> (8 * i)) & 0xFF);
        mOutcome.complete = !over;
        if (!over) mOutcome.limits.resize(count);
        break;
      }
    }
  }

  const std::string& Bytes() const { return mBytes; }
  const Outcome& Expected() const { return mOutcome; }

 private:
  // A pool name, stored as 8-bit or UTF-16 text; its text as read.
  std::string PutName(std::mt19937& rng, RecordBytes& out, size_t entry) {
    const Name& name = kNames[rng() % std::size(kNames)];
    mStrings.push_back({out.Bytes().size(), entry});
    if (rng() % 3 == 0)
      out.Text16(name.wide);
    else
      out.Text(name.text);
    return name.text;
  }
  // Keeps the entries (rules first, then limits, numbered in record order)
  // that the test accepts.
  template <class F>
  void Keep(F kept) {
    const size_t n = mOutcome.rules.size();
    size_t rules = 0, limits = 0;
    while (rules < n && kept(rules)) ++rules;
    if (rules == n)
      while (limits < mOutcome.limits.size() && kept(n + limits)) ++limits;
    mOutcome.rules.resize(rules);
    mOutcome.limits.resize(limits);
  }

  std::string mBytes;
  std::vector<size_t> mEntryEnds;
  std::vector<std::pair<size_t, size_t>> mStrings;  // length word offset, entry
  Outcome mOutcome;
};

class FaceDataReference : public facetest::FaceWorld {
 protected:
  // The face data package stays open in the persistence system once loaded:
  // a package rewritten on disk is read only after the open one is dropped.
  void DropOpenPackage() {
    std::string path = FaceInfoPath();
    for (char& c : path) c = char(std::tolower(static_cast<unsigned char>(c)));
    mPersist->RemoveSegmentsUnderPath(cJQString(path.c_str()));
  }

  // The face data compared with the reference: the rule list, every entry of
  // the table (no two of one folded key), and the limits in force, asked
  // with other spellings, ages and genders of the same place.
  void Compare(cKVFaceSystem& face, const Reference& ref, std::mt19937& rng) {
    EXPECT_EQ(facetest::Rules(face), ref.rules);
    std::map<std::tuple<std::string, std::string, uint32>, std::vector<uint32>> table;
    for (const auto& [first, seconds] : face.GetBlendLimitTable())
      for (const auto& [second, places] : seconds)
        for (const auto& [place, values] : places) {
          std::vector<uint32> bits;
          for (float32 v : values) bits.push_back(Bits(v));
          EXPECT_TRUE(table.emplace(std::make_tuple(Fold(first), Fold(second), place), bits).second)
              << "two entries for " << first << "/" << second << "/" << place;
        }
    EXPECT_EQ(table, ref.limits);

    auto ask = [&](const std::string& first, const std::string& second, sint32 age, sint32 gender) {
      float32 lower = 1.5f, upper = 2.5f;
      face.GetBlendLimits(age, gender, first.c_str(), second.c_str(), &lower, &upper);
      auto found = ref.limits.find({Fold(first), Fold(second), Reference::Place(uint32(age), uint32(gender))});
      const uint32 wantLower = found == ref.limits.end() ? Bits(-9999.0f) : found->second[0];
      const uint32 wantUpper = found == ref.limits.end() ? Bits(9999.0f) : found->second[1];
      EXPECT_EQ(Bits(lower), wantLower) << first << "/" << second << " " << age << " " << gender;
      EXPECT_EQ(Bits(upper), wantUpper) << first << "/" << second << " " << age << " " << gender;
    };
    for (const auto& [key, values] : ref.limits) {
      const auto& [first, second, place] = key;
      std::string a = first, b = second;
      for (char& c : a)
        if (rng() % 2 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      ask(a, b, sint32(place / 2 + 128 * (rng() % 2)), sint32(place % 2 + 2 * (rng() % 2)));
    }
    for (int i = 0; i < 20; ++i)
      ask(kNames[rng() % std::size(kNames)].text, kNames[rng() % std::size(kNames)].text, sint32(rng() % 7),
          sint32(rng() % 3));
  }
};

// Seeded sequences of reads, package loads, clears and direct limits, each
// compared with the reference.
TEST_F(FaceDataReference, SeededLoadsClearsAndReloadsMatchTheReference) {
  const Damage kDamages[] = {Damage::kNone, Damage::kCut, Damage::kBadLength, Damage::kLimitCountOver,
                             Damage::kLimitCountUnder};
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::filesystem::remove(FaceInfoPath());
    DropOpenPackage();
    cKVFaceSystem& face = MakeFaceSystem();
    const uint32 emptyBytes = face.GetCurrentBytes();
    Reference ref;
    // What a load of the package now on disk adds (nothing without one).
    Outcome onDisk;
    onDisk.complete = false;
    for (int step = 0; step < 10; ++step) {
      const uint32 op = rng() % 6;
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      switch (op) {
        case 0: {  // the reader over a stream
          SeededRecord record(rng, kDamages[rng() % std::size(kDamages)]);
          EXPECT_EQ(face.ReadFaceData(*facetest::StreamOf(record.Bytes())), record.Expected().complete);
          record.Expected().AppendTo(ref);
          break;
        }
        case 1: {  // a package written anew and loaded through the persistence system
          SeededRecord record(rng, kDamages[rng() % std::size(kDamages)]);
          WriteFaceInfo(record.Bytes());
          DropOpenPackage();
          static const char* kPaths[] = {"", "faceconfig.txt", "/no/such/GameData/faceconfig.txt"};
          face.LoadFaceData(kPaths[rng() % 3]);
          onDisk = record.Expected();
          onDisk.AppendTo(ref);
          break;
        }
        case 2:  // the same package loaded again
          face.LoadFaceData("");
          onDisk.AppendTo(ref);
          break;
        case 3:
          face.ClearFaceData();
          ref.Clear();
          EXPECT_EQ(face.GetCurrentBytes(), emptyBytes);
          break;
        case 4: {  // a limit added directly
          Limit l{uint32(rng() % 140), uint32(rng() % 4), kNames[rng() % std::size(kNames)].text,
                  kNames[rng() % std::size(kNames)].text, Bits(float32(rng() % 100)), Bits(-float32(rng() % 100))};
          face.AddBlendLimit(l.age, l.gender, l.first.c_str(), l.second.c_str(), FromBits(l.lower), FromBits(l.upper));
          ref.Add(l);
          break;
        }
        case 5: {  // a package without the face data record, or no package at all
          std::filesystem::remove(FaceInfoPath());
          if (rng() % 2) {
            const uint32 kOther[][3] = {{0x46414346u, FaceInfoGroup(), 1}, {kTypeFaceData, FaceInfoGroup(), 2},
                                        {kTypeFaceData, FaceInfoGroup() ^ 1, 1}};
            const auto& k = kOther[rng() % 3];
            jqrestest::WritePackage(FaceInfoPath(),
                                    {{{k[0], k[1], k[2], 0}, RecordBytes().Word(1).Word(1).Rule("a", "b", "c", "d").Word(0).Bytes()}});
          }
          DropOpenPackage();
          face.LoadFaceData("");
          onDisk = {};
          onDisk.complete = false;
          break;
        }
      }
      Compare(face, ref, rng);
      if (HasFailure()) return;
    }
  }
}

// A damaged record loaded over face data already there adds only the
// entries it holds whole and takes nothing away; the clear that follows
// leaves no entry, no place and no cached region weight behind.
TEST_F(FaceDataReference, DamagedRecordsOverLoadedDataAndTheClearThatFollows) {
  WriteFaceInfo(RecordBytes()
                    .Word(1)
                    .Word(2)
                    .Rule("brow", "eyes", "brow", "eyes")
                    .Rule("Brow", "EYES", "nose", "nose")
                    .Word(2)
                    .Limit(3, 1, "brow", "eyes", 0.5f, -0.5f)
                    .Limit(3, 3, "BROW", "Eyes", 1.0f, 2.0f)
                    .Bytes());
  cKVFaceSystem& face = MakeFaceSystem();
  const uint32 emptyBytes = face.GetCurrentBytes();
  face.LoadFaceData("");
  const std::vector<std::string> loaded = {"brow,eyes,brow,eyes", "Brow,EYES,nose,nose"};
  ASSERT_EQ(facetest::Rules(face), loaded);
  float32 lower = 0, upper = 0;
  face.GetBlendLimits(3, 1, "BROW", "eyes", &lower, &upper);
  // A lower bound above the upper one is kept as the record gives it.
  EXPECT_EQ(lower, 0.5f);
  EXPECT_EQ(upper, -0.5f);

  struct Case {
    const char* what;
    std::string record;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"header only", RecordBytes().Word(1).Bytes(), {}},
      {"rule cut in its third string", RecordBytes().Word(1).Word(1).Text("a").Text("b").Word(5).Text("c").Bytes(), {}},
      {"second rule with a UTF-16 length past the limit",
       RecordBytes().Word(1).Word(2).Rule("x", "y", "z", "w").Text("a").Word(0x10030D41u).Bytes(),
       {"x,y,z,w"}},
      {"limit without its upper bound",
       RecordBytes().Word(1).Word(0).Word(1).Word(3).Word(1).Text("brow").Text("eyes").Real(7.0f).Bytes(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before = facetest::Rules(face);
    EXPECT_FALSE(face.ReadFaceData(*facetest::StreamOf(c.record)));
    before.insert(before.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(facetest::Rules(face), before);
    face.GetBlendLimits(3, 1, "brow", "EYES", &lower, &upper);
    EXPECT_EQ(lower, 0.5f);
    EXPECT_EQ(upper, -0.5f);
    ASSERT_EQ(face.GetBlendLimitTable().size(), 1u);
    EXPECT_EQ(face.GetBlendLimitTable().begin()->second.begin()->second.at(7).size(), 4u);
  }

  // Cached region weights go with the face data.
  auto& weights = face.Tables().regionWeights;
  weights.resize(kFaceAgeGenderPlaces);
  weights[7][0]["brow"].push_back(1.0f);
  face.ClearFaceData();
  EXPECT_TRUE(facetest::Rules(face).empty());
  EXPECT_TRUE(face.GetBlendLimitTable().empty());
  EXPECT_TRUE(face.Tables().regionWeights.empty());
  EXPECT_EQ(face.GetCurrentBytes(), emptyBytes);
  face.GetBlendLimits(3, 1, "brow", "eyes", &lower, &upper);
  EXPECT_EQ(lower, -9999.0f);
  EXPECT_EQ(upper, 9999.0f);
  // Loaded again, the package gives the same data once; a stop empties the
  // face data and a start loads it once more.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      face.LoadFaceData("");
    } else {
      face.Shutdown();
      EXPECT_TRUE(facetest::Rules(face).empty());
      EXPECT_TRUE(face.GetBlendLimitTable().empty());
      EXPECT_EQ(face.GetCurrentBytes(), emptyBytes);
      face.Init();
    }
    EXPECT_EQ(facetest::Rules(face), loaded);
    ASSERT_EQ(face.GetBlendLimitTable().size(), 1u);
    EXPECT_EQ(face.GetBlendLimitTable().begin()->second.begin()->second.at(7).size(), 4u);
  }
}

}  // namespace facedataref
