// The face resource's stored form over the fixture's neutral face: the bytes
// Write produces, Read of every version with its conversions, damaged
// records, the conversions themselves, and region mixing with its report.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace {

constexpr uint32 kKeyTag = 0x6B657965, kIndexTag = 0x6D737472, kEndTag = 0x64617461;
const uint32 kAdult0 = cKVFaceResource::MakeCode(3, 0, 0), kAdult1 = cKVFaceResource::MakeCode(3, 1, 0);
const uint32 kTeen = cKVFaceResource::MakeCode(2, 0, 0);

class FaceRecords : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    mFactory = new cKVFaceResourceFactory();
  }
  void TearDown() override {
    mFactory.Clear();
    FaceVariants::TearDown();
  }
  static cJQRefPtr<cKVFaceResource> Resource() { return cJQRefPtr<cKVFaceResource>(new cKVFaceResource()); }
  // Written through the factory: the bytes, or none when Write refused.
  std::string Written(cKVFaceResource& face, bool* ok = nullptr) {
    cJQRefPtr<MemoryRecord> record(new MemoryRecord());
    const bool done = mFactory->Save(static_cast<cJQPersistResource*>(&face), record.get());
    if (ok) *ok = done;
    return record->mBytes;
  }
  bool Read(cKVFaceResource& face, const std::string& bytes) {
    cJQRefPtr<MemoryRecord> record(new MemoryRecord(bytes));
    return mFactory->Load(static_cast<cJQPersistResource*>(&face), record.get());
  }
  // An absolute list: record k at its base moved by offsets[k], its normal (0, 0, 1).
  static cKVFaceResource::tPositions Absolute(const std::vector<sKVFacePoint>& offsets) {
    cKVFaceResource::tPositions list;
    const auto bases = Bases();
    for (size_t k = 0; k < bases.size(); ++k) {
      const sKVFacePoint o = k < offsets.size() ? offsets[k] : sKVFacePoint{};
      list.push_back({bases[k].x + o.x, bases[k].y + o.y, bases[k].z + o.z});
      list.push_back({0, 0, 1});
    }
    return list;
  }

  cJQRefPtr<cKVFaceResourceFactory> mFactory;
};

TEST_F(FaceRecords, WriteStoresOffsetsAndCoordinatesInOneSharedTable) {
  WriteStandardCatalog(false);
  cJQRefPtr<cKVFaceResource> face = Resource();
  // Record 0 moved 0.0002 along x (a vector of its own); record 2 moved
  // 0.00005 in every component (stored with the zero offset).
  cKVFaceResource::tPositions a = Absolute({{0.0002f, 0, 0}, {}, {0.00005f, 0.00005f, -0.00005f}});
  const cKVFaceResource::tPositions b = Absolute({}), none;
  face->SetPositions(kAdult0, &a);
  face->SetPositions(kTeen, &none);  // without vectors: drops out
  face->SetPositions(kAdult1, &b);
  bool ok = false;
  const std::string bytes = Written(*face, &ok);
  ASSERT_TRUE(ok);

  RecordBytes want;
  want.Word(5).Word(2).Word(kAdult0).Word(kAdult1).Word(kKeyTag);
  const std::vector<sKVFacePoint> table = {{0.0002f, 0, 0},   {0.1f, 0.1f, 0}, {0, 0, 0},
                                           {0.2f, 0.1f, 0},   {0.1f, 0.2f, 0}, {0.2f, 0.2f, 0},
                                           {0.7f, 0.7f, 0},   {0.8f, 0.7f, 0}, {0.7f, 0.8f, 0}};
  std::string tail;
  tail += char(table.size()), tail += char(0);
  for (const sKVFacePoint& v : table) {
    RecordBytes vector;
    vector.Real(v.x).Real(v.y).Real(v.z);
    tail += vector.Bytes();
  }
  RecordBytes indexTag;
  indexTag.Word(kIndexTag);
  tail += indexTag.Bytes();
  const std::vector<uint16> indicesA = {0, 1, 2, 3, 2, 4, 2, 4, 2, 3, 2, 5, 2, 6, 2, 7, 2, 8, 2, 6, 2, 7, 2, 8};
  std::vector<uint16> indicesB = indicesA;
  indicesB[0] = 2;
  for (const std::vector<uint16>* list : {&indicesA, static_cast<const std::vector<uint16>*>(&indicesB)}) {
    tail += char(list->size()), tail += char(0);
    for (uint16 i : *list) tail += char(i & 0xFF), tail += char(i >> 8);
  }
  RecordBytes end;
  end.Word(kEndTag);
  EXPECT_EQ(bytes, want.Bytes() + tail + end.Bytes());

  // Read back (version 5, matched by texture coordinate): the codes in
  // order, positions up to the merging, coordinates as second vectors.
  cJQRefPtr<cKVFaceResource> back = Resource();
  ASSERT_TRUE(Read(*back, bytes));
  EXPECT_EQ(back->GetCodes(), (std::vector<uint32>{kAdult0, kAdult1}));
  const cKVFaceResource::tPositions* list = back->FindPositions(kAdult0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 24u);
  const auto bases = Bases(), coords = Coords();
  for (size_t k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR((*list)[2 * k].x, bases[k].x + (k == 0 ? 0.0002f : 0.0f), 1e-6);
    EXPECT_NEAR((*list)[2 * k].y, bases[k].y, 1e-6);
    EXPECT_EQ((*list)[2 * k + 1], coords[k]);
  }
  // The stored form of the read resource writes the same bytes.
  EXPECT_EQ(Written(*back), bytes);
}

// The read matches a record only with a stored coordinate on its own side
// of zero, so a written coordinate keeps its sides: one within 0.0001 of an
// earlier vector across zero is stored apart, and every record gets its own
// offset back.
TEST_F(FaceRecords, WrittenCoordinatesKeepTheirSideOfZero) {
  struct Case {
    float32 u0, u1;  // the u of records 0 and 1 (v 0.5 both)
  };
  const Case cases[] = {{0.00005f, 0.0f}, {0.0f, -0.00005f}, {-0.00003f, 0.00003f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u0) + " " + std::to_string(c.u1));
    mFace->ResetFace();
    FaceGroup g{{{0, 0, 0, 0, 0, 1, c.u0, 0.5f}, {1, 0, 0, 0, 0, 1, c.u1, 0.5f}, {0, 1, 0, 0, 0, 1, 0.5f, 0.9f}},
                {0, 1, 2}};
    WriteFaceCatalog({Neutral(0x08, 3, SaveShape("seam", {g}))});
    cJQRefPtr<cKVFaceResource> face = Resource();
    const cKVFaceResource::tPositions list = {{0, 0, 1}, {0, 0, 1}, {1, 0, 2}, {0, 0, 1}, {0, 1, 3}, {0, 0, 1}};
    face->SetPositions(kAdult0, &list);
    bool ok = false;
    const std::string bytes = Written(*face, &ok);
    ASSERT_TRUE(ok);
    cJQRefPtr<cKVFaceResource> back = Resource();
    ASSERT_TRUE(Read(*back, bytes));
    const cKVFaceResource::tPositions* read = back->FindPositions(kAdult0);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->size(), 6u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR((*read)[2 * k].z, list[2 * k].z, 1e-4f) << k;
      EXPECT_NEAR((*read)[2 * k + 1].x, k == 0 ? c.u0 : (k == 1 ? c.u1 : 0.5f), 1e-4f) << k;
    }
  }
}

// Seeded edits of the face, exported, written and read back: the positions
// come back up to the merging and the coordinates exactly. Stored as a named
// face and applied as an archetype, the face read back gives the neutral
// face at weight 0, itself at weight 1 and the straight line between at
// any other weight; only the hairneck record, which no archetype moves,
// stays neutral.
TEST_F(FaceRecords, AFaceReadBackAndAppliedAtAWeightIsThatFace) {
  WriteStandardCatalog();
  const std::string archetype = FamilyName(kArchetypeFamily), modifier = FamilyName(kModifierFamily);
  const auto bases = Bases(), coords = Coords();
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    mFace->ResetFace();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> amount(-1.5f, 1.5f);
    for (int step = 0; step < 6; ++step) {
      if (random() % 2) mFace->ApplyArchetype(archetype.c_str(), amount(random));
      else mFace->ApplyModifier(modifier.c_str(), amount(random));
    }
    cJQRefPtr<cKVFaceResource> exported = Resource(), back = Resource();
    mFace->ExportFaceVariants(exported.get());
    const cKVFaceResource::tPositions* expected = exported->FindPositions(kAdult0);
    ASSERT_NE(expected, nullptr);
    ASSERT_EQ(expected->size(), 24u);
    bool ok = false;
    const std::string bytes = Written(*exported, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(Read(*back, bytes));
    EXPECT_EQ(back->GetCodes(), exported->GetCodes());
    const cKVFaceResource::tPositions read = *back->FindPositions(kAdult0);
    ASSERT_EQ(read.size(), 24u);
    for (size_t k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(read[2 * k].x, (*expected)[2 * k].x, 1e-4f);
      EXPECT_NEAR(read[2 * k].y, (*expected)[2 * k].y, 1e-4f);
      EXPECT_NEAR(read[2 * k].z, (*expected)[2 * k].z, 1e-4f);
      EXPECT_EQ(read[2 * k + 1], coords[k]);
    }

    mFace->ResetFace();
    mFace->StoreNamedShapes(back.get(), "stored");
    for (float32 w : {0.0f, 1.0f, 0.375f, -0.5f}) {
      SCOPED_TRACE(w);
      mFace->ClearHistory();
      mFace->ApplyArchetype("stored", w);
      cKVFaceVariant& v = Adult();
      mFace->ReplayBlendStack(v);
      const std::vector<sKVFaceVertex*> records = Records(v);
      ASSERT_EQ(records.size(), 12u);
      for (size_t k = 0; k < 12; ++k) {
        const float32* p = records[k]->position;
        const sKVFacePoint& b = bases[k];
        const sKVFacePoint t = k == 5 ? b : read[2 * k];
        EXPECT_NEAR(p[0], b.x + (t.x - b.x) * w, 1e-5f) << k;
        EXPECT_NEAR(p[1], b.y + (t.y - b.y) * w, 1e-5f) << k;
        EXPECT_NEAR(p[2], b.z + (t.z - b.z) * w, 1e-5f) << k;
        if (w == 1.0f && k != 5) {
          EXPECT_EQ(0, std::memcmp(p, &t, 12)) << k;
        }
        if (w == 0.0f) {
          EXPECT_EQ(0, std::memcmp(p, records[k]->base, 12)) << k;
        }
      }
    }
  }
}

TEST_F(FaceRecords, WriteRefusesListsItCannotStore) {
  WriteStandardCatalog(false);
  struct Case {
    const char* what;
    uint32 code;
    size_t entries;
  };
  const Case cases[] = {{"shorter than its variant", kAdult0, 23},
                        {"more than 65535 vectors in a code", kTeen, 65536},
                        {"of odd length (Read refuses it)", kAdult0, 25},
                        {"of odd length, without a variant", cKVFaceResource::MakeCode(0, 2, 0), 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cKVFaceResource> face = Resource();
    const cKVFaceResource::tPositions list(c.entries);
    face->SetPositions(c.code, &list);
    bool ok = true;
    EXPECT_EQ(Written(*face, &ok), "");
    EXPECT_FALSE(ok);
  }
  // 65534 vectors (all one shared vector) still fit, and read back.
  cJQRefPtr<cKVFaceResource> face = Resource();
  const cKVFaceResource::tPositions list(65534);
  face->SetPositions(kTeen, &list);
  bool ok = false;
  const std::string bytes = Written(*face, &ok);
  EXPECT_EQ(bytes.size(), 4 + 4 + 4 + 4 + 2 + 12 + 4 + 2 + 65534 * 2 + 4);
  EXPECT_TRUE(ok);
  cJQRefPtr<cKVFaceResource> back = Resource();
  EXPECT_TRUE(Read(*back, bytes));
  // Any number of vectors within 0.0001 share the first.
  cKVFaceVectorTable table;
  EXPECT_EQ(table.Add({0.5f, 0.5f, 0.5f}), 0u);
  EXPECT_EQ(table.Add({0.50015f, 0.5f, 0.5f}), 1u);
  EXPECT_EQ(table.Add({0.500075f, 0.5f, 0.5f}), 0u);  // within 0.0001 of both: the first
  EXPECT_EQ(table.Add({0.50016f, 0.5f, 0.5f}), 1u);
  EXPECT_EQ(table.Add({-0.0f, 0.0f, 0.0f}), 2u);
  EXPECT_EQ(table.Add({0.0f, 0.0f, 0.00009f}), 2u);
  EXPECT_EQ(table.Add({std::nanf(""), 0, 0}), 3u);
  EXPECT_EQ(table.Add({std::nanf(""), 0, 0}), 4u);
  EXPECT_EQ(table.Add({1e30f, 0, 0}), 5u);
  EXPECT_EQ(table.Add({1e30f, 0, 0}), 5u);
  // A texture coordinate joins only an entry on its sides of zero in x and y.
  EXPECT_EQ(table.Add({0.00005f, 0.0f, 0.0f}), 2u);
  EXPECT_EQ(table.Add({0.00005f, 0.0f, 0.0f}, true), 6u);
  EXPECT_EQ(table.Add({0.00002f, 0.0f, 0.00005f}, true), 6u);
  EXPECT_EQ(table.Add({0.0f, 0.00001f, 0.0f}, true), 7u);
  EXPECT_EQ(table.Add({0.0f, 0.00001f, 0.0f}), 2u);
  EXPECT_EQ(table.Add({0.0f, 0.0f, 0.00001f}, true), 2u);
}

TEST_F(FaceRecords, VersionOneRecordsAreReadUnconverted) {
  RecordBytes v1;
  v1.Word(1).Word(2).Word(0x30).Word(0x31).Word(kKeyTag);
  v1.Word(0);                                                         // code 0x30: k = 0
  v1.Word(2).Real(1).Real(2).Real(3).Real(-4).Real(5).Real(6e20f);  // code 0x31: two vectors
  RecordBytes end;
  end.Word(kEndTag);
  cJQRefPtr<cKVFaceResource> face = Resource();
  ASSERT_TRUE(Read(*face, v1.Bytes() + end.Bytes()));
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{0x31}));
  const cKVFaceResource::tPositions want{{1, 2, 3}, {-4, 5, 6e20f}};
  EXPECT_EQ(*face->FindPositions(0x31), want);

  // A wrong end tag fails and leaves what the resource held.
  RecordBytes wrong;
  wrong.Word(kEndTag + 1);
  EXPECT_FALSE(Read(*face, v1.Bytes() + wrong.Bytes()));
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{0x31}));
}

TEST_F(FaceRecords, DamagedRecordsFailAndChangeNothing) {
  WriteStandardCatalog(false);
  cJQRefPtr<cKVFaceResource> source = Resource();
  const cKVFaceResource::tPositions a = Absolute({{0.5f, 0, 0}});
  source->SetPositions(kAdult0, &a);
  const std::string good = Written(*source);
  ASSERT_FALSE(good.empty());
  cJQRefPtr<cKVFaceResource> face = Resource();
  const cKVFaceResource::tPositions held{{9, 9, 9}};
  face->SetPositions(0x77, &held);
  auto unchanged = [&] { return face->GetCodes() == std::vector<uint32>{0x77} && *face->FindPositions(0x77) == held; };

  // Cut at every byte.
  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_FALSE(Read(*face, good.substr(0, n))) << n;
    ASSERT_TRUE(unchanged()) << n;
  }
  // Single words changed: versions 0 and 6, counts past the bytes, tags,
  // an index at the table's size.
  const size_t table = 16;  // the u16 table count
  const size_t firstIndex = table + 2 + size_t(uint8(good[table])) * 12 + 4 + 2;
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  };
  auto word = [](uint32 v) { return RecordBytes().Word(v).Bytes(); };
  const Case cases[] = {{"version 0", 0, word(0)},
                        {"version 6", 0, word(6)},
                        {"code count past the bytes", 4, word(0x40000000)},
                        {"key tag", 12, word(kKeyTag ^ 1)},
                        {"table count past the bytes", table, std::string("\xFF\xFF", 2)},
                        {"index-list tag", table + 2 + size_t(uint8(good[table])) * 12, word(0)},
                        {"index count past the bytes", firstIndex - 2, std::string("\xFF\xFF", 2)},
                        {"index at the table's size", firstIndex, std::string(1, good[table]) + '\0'},
                        {"end tag", good.size() - 4, word(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_FALSE(Read(*face, bad));
    EXPECT_TRUE(unchanged());
  }
  // A stored list of odd length cannot be matched.
  RecordBytes odd;
  odd.Word(5).Word(1).Word(kAdult0).Word(kKeyTag);
  std::string oddBytes = odd.Bytes() + std::string("\x01\x00", 2) + RecordBytes().Real(1).Real(1).Real(1).Bytes() +
                         RecordBytes().Word(kIndexTag).Bytes() + std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8) +
                         RecordBytes().Word(kEndTag).Bytes();
  EXPECT_FALSE(Read(*face, oddBytes));
  EXPECT_TRUE(unchanged());
  // The good record reads.
  EXPECT_TRUE(Read(*face, good));
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{kAdult0}));
}

// A stored record of one code: a table of the vectors in order and one index per vector.
std::string Stored(uint32 version, uint32 code, const std::vector<sKVFacePoint>& vectors) {
  RecordBytes r;
  r.Word(version).Word(1).Word(code).Word(kKeyTag);
  std::string bytes = r.Bytes();
  bytes += char(vectors.size() & 0xFF), bytes += char(vectors.size() >> 8);
  for (const sKVFacePoint& v : vectors) bytes += RecordBytes().Real(v.x).Real(v.y).Real(v.z).Bytes();
  bytes += RecordBytes().Word(kIndexTag).Bytes();
  bytes += char(vectors.size() & 0xFF), bytes += char(vectors.size() >> 8);
  for (size_t i = 0; i < vectors.size(); ++i) bytes += char(i & 0xFF), bytes += char(i >> 8);
  return bytes + RecordBytes().Word(kEndTag).Bytes();
}

TEST_F(FaceRecords, VersionsTwoToFiveGoThroughTheirConversions) {
  // Adults, elders of level 15 and babies share the neutral geometry.
  WriteStandardCatalog(false, {Neutral(0x10, 3, SaveShape("elder", NeutralGroups(), 15)),
                               Neutral(0x20, 3, SaveShape("baby", NeutralGroups()))});
  const auto bases = Bases(), coords = Coords();
  const uint32 elder = cKVFaceResource::MakeCode(4, 1, 15), baby = cKVFaceResource::MakeCode(5, 0, 0);
  // Stored pairs: every record's offset (0, 0, 1) with its coordinate.
  std::vector<sKVFacePoint> pairs;
  for (const sKVFacePoint& c : coords) pairs.push_back({0, 0, 1}), pairs.push_back(c);
  struct Case {
    uint32 version, code;
    bool moved;
  };
  const Case cases[] = {{5, kAdult0, true}, {4, kAdult0, true}, {3, kAdult0, true}, {3, elder, false},
                        {5, elder, true},   {4, elder, true},   {4, baby, false},   {3, baby, false},
                        {5, baby, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << std::hex << c.code);
    cJQRefPtr<cKVFaceResource> face = Resource();
    ASSERT_TRUE(Read(*face, Stored(c.version, c.code, pairs)));
    const cKVFaceResource::tPositions* list = face->FindPositions(c.code);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 24u);
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ((*list)[2 * k].z, bases[k].z + (c.moved ? 1.0f : 0.0f)) << k;
      EXPECT_EQ((*list)[2 * k + 1], coords[k]);
    }
  }
  // Version 2: one offset per record; the second vectors are zero, entries
  // past the records too.
  std::vector<sKVFacePoint> offsets(13, {0, 0, 1});
  cJQRefPtr<cKVFaceResource> face = Resource();
  ASSERT_TRUE(Read(*face, Stored(2, kAdult0, offsets)));
  const cKVFaceResource::tPositions* list = face->FindPositions(kAdult0);
  ASSERT_EQ(list->size(), 26u);
  EXPECT_EQ((*list)[10].z, 1.0f);
  EXPECT_EQ((*list)[13], (sKVFacePoint{0, 0, 0}));
  EXPECT_EQ((*list)[24], (sKVFacePoint{0, 0, 0}));
  // Fewer offsets than records: refused.
  offsets.resize(11);
  EXPECT_FALSE(Read(*face, Stored(2, kAdult0, offsets)));
  EXPECT_EQ(face->FindPositions(kAdult0)->size(), 26u);
}

TEST_F(FaceRecords, ARepeatedCodeKeepsItsLastNonEmptyListAndMovesToTheEnd) {
  WriteStandardCatalog(false);
  const auto bases = Bases();
  const uint32 other = 0x06;  // an age without a variant: its offsets give zero vectors
  // Version 2, codes adult, other, adult, adult: the table {(0,0,1), (0,0,2)},
  // the first adult list on entry 0, the second on entry 1, the last empty.
  RecordBytes r;
  r.Word(2).Word(4).Word(kAdult0).Word(other).Word(kAdult0).Word(kAdult0).Word(kKeyTag);
  std::string bytes = r.Bytes() + std::string("\x02\x00", 2) + RecordBytes().Real(0).Real(0).Real(1).Bytes() +
                      RecordBytes().Real(0).Real(0).Real(2).Bytes() + RecordBytes().Word(kIndexTag).Bytes();
  auto list = [](uint16 n, uint8 index) {
    std::string out{char(n & 0xFF), char(n >> 8)};
    for (uint16 i = 0; i < n; ++i) out += char(index), out += '\0';
    return out;
  };
  bytes += list(12, 0) + list(1, 0) + list(12, 1) + list(0, 0) + RecordBytes().Word(kEndTag).Bytes();
  cJQRefPtr<cKVFaceResource> face = Resource();
  ASSERT_TRUE(Read(*face, bytes));
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{other, kAdult0}));
  const cKVFaceResource::tPositions* adult = face->FindPositions(kAdult0);
  ASSERT_NE(adult, nullptr);
  ASSERT_EQ(adult->size(), 24u);
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ((*adult)[2 * k].z, bases[k].z + 2.0f) << k;
  EXPECT_EQ(*face->FindPositions(other), (cKVFaceResource::tPositions(2)));
}

TEST_F(FaceRecords, MatchingNeedsTheSameSideOfZeroAndTakesTheFirstPair) {
  WriteStandardCatalog(false);
  cKVFaceVariant& v = Adult();
  v.groups[0][0].uv[0] = -0.00004f;
  v.groups[0][1].uv[0] = 0.0f;
  struct Pair {
    sKVFacePoint offset, coord;
  };
  const Pair pairs[] = {
      {{5, 0, 0}, {0.00004f, 0.1f, 0}},  // other side of zero than record 0
      {{6, 0, 0}, {-0.0f, 0.1f, 0}},     // exactly zero: record 1
      {{7, 0, 0}, {0.0f, 0.1f, 0}},      // the same coordinate again: not used
      {{8, 0, 0}, {0.1f, 0.20009f, 0}},  // within 0.0001: records 2 and 3
      {{9, 0, 0}, {-0.00001f, 0.1f, 0}}, // the same side as record 0
  };
  cJQRefPtr<cKVFaceResource> stored = Resource(), rebuilt = Resource();
  cKVFaceResource::tPositions list;
  for (const Pair& p : pairs) list.push_back(p.offset), list.push_back(p.coord);
  stored->SetPositions(kAdult0, &list);
  mFace->ConvertMatched(stored.get(), rebuilt.get(), 5);
  const cKVFaceResource::tPositions* out = rebuilt->FindPositions(kAdult0);
  ASSERT_NE(out, nullptr);
  const float32 x[12] = {9, 1 + 6, 8, 8, 1, 1, 0, 1, 0, 0, 1, 0};
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ((*out)[2 * k].x, x[k]) << k;
  EXPECT_EQ((*out)[1], (sKVFacePoint{-0.00004f, 0.1f, 0}));
  // The stored form of an absolute list, and the conversions into themselves.
  cJQRefPtr<cKVFaceResource> face = Resource();
  const cKVFaceResource::tPositions absolute = Absolute({{0, 0, 3}});
  face->SetPositions(kAdult0, &absolute);
  mFace->ConvertToStoredForm(face.get(), face.get());
  EXPECT_EQ((*face->FindPositions(kAdult0))[0], (sKVFacePoint{0, 0, 3}));
  EXPECT_EQ((*face->FindPositions(kAdult0))[3], (sKVFacePoint{0.0f, 0.1f, 0}));
  mFace->ConvertMatched(face.get(), face.get(), 5);
  EXPECT_EQ((*face->FindPositions(kAdult0))[0], (sKVFacePoint{0, 0, 3}));
}

// ---------------------------------------------------------------- mixing

class FaceMixing : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    WriteStandardCatalog(false);
    // Face A: record i at (i, 0, 10); face B at (i, 0, 20).
    for (float32 z : {10.0f, 20.0f}) {
      cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
      cKVFaceResource::tPositions list;
      for (int i = 0; i < 12; ++i) list.push_back({float32(i), 0, z}), list.push_back({0, 0, 1});
      face->SetPositions(kAdult0, &list);
      (z == 10 ? mA : mB) = face;
    }
    // Region weights over the twelve records, placed in the cache.
    Weights("cheek", {1.0f, 0.5f, 0.0009f});
    Weights("chin", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
    Weights("faint", {0.5f});
    Weights("up", {0, 0, 0, 0, 0, 1});
    Weights("down", {0, 0, 0, 0, 0, 0.5f});
  }
  void Weights(const char* region, std::vector<float32> w) {
    auto& cache = mFace->Tables().regionWeights;
    cache.resize(kFaceAgeGenderPlaces);
    w.resize(12, 0.0f);
    cache[KVFaceAgeGenderKey(3, 0)][0][region].assign(w.begin(), w.end());
  }
  std::vector<std::string> Mix(const std::vector<std::string>& choices) {
    std::vector<std::string> report{"(old)"};
    mFace->MixFaceRegions(mA.get(), mB.get(), choices, &report);
    return report;
  }
  float32 Z(size_t record) { return Records(Adult())[record]->position[2]; }

  cJQRefPtr<cKVFaceResource> mA, mB;
};

TEST_F(FaceMixing, RegionsComeFromTheChosenFaceAndLimitsCorrectAlongZ) {
  mFace->Tables().rules.push_back({"cheek", "chin", "up", "down"});
  mFace->AddBlendLimit(3, 0, "cheek", "chin", -5.0f, 5.0f);
  struct Case {
    const char* what;
    bool limits;
    std::vector<std::string> choices;
    std::string line;
    float32 z0, z5, z6;
  };
  const Case cases[] = {
      {"cheek from A, chin from B: below the minimum", true, {"cheek,1", "CHIN,0"},
       "3,0,cheek,chin,0,-10.000000", 10, -2.5f, 20},
      {"limits off", false, {"cheek,1", "chin,0"}, "3,0,cheek,chin,2,-10.000000", 10, 0, 20},
      {"both from B", true, {"cheek,0", "chin,0"}, "3,0,cheek,chin,2,0.000000", 20, 0, 20},
      {"unlisted regions from A", true, {}, "3,0,cheek,chin,2,0.000000", 10, 0, 10},
      {"chin from B, cheek unlisted", true, {"chin,5"}, "3,0,cheek,chin,0,-10.000000", 10, -2.5f, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mFace->SetBlendLimitsEnabled(c.limits);
    EXPECT_EQ(Mix(c.choices), std::vector<std::string>{c.line});
    EXPECT_FLOAT_EQ(Z(0), c.z0);
    EXPECT_FLOAT_EQ(Z(5), c.z5);
    EXPECT_FLOAT_EQ(Z(6), c.z6);
    EXPECT_EQ(Adult().applied, 0);
  }
  // Weights of 0.5 and 0.0009: half way, and untouched.
  Mix({"cheek,0"});
  EXPECT_FLOAT_EQ(Z(1), 10.0f);
  EXPECT_FLOAT_EQ(Records(Adult())[1]->position[0], 1.0f);
  EXPECT_FLOAT_EQ(Z(2), 0.0f);
}

TEST_F(FaceMixing, EachRegionIsMixedOncePerVariantAndMissingRegionsReportNothing) {
  auto& rules = mFace->Tables().rules;
  rules = {{"cheek", "chin", "up", "down"},     // d = 10 - 20, no limits for the pair
           {"Cheek", "faint", "up", "down"},    // mixed already; faint: no weight of 0.9, mean 0
           {"cheek", "missing", "up", "down"},  // no weights: no line
           {"chin", "cheek", "up", "gone"},     // d = 20 - 10 with a maximum of 5: corrected by up
           {"faint", "chin", "gone", "gone"}};  // d = 0 - 20 below -5, no lower region: no line
  mFace->AddBlendLimit(3, 0, "chin", "cheek", -5.0f, 5.0f);
  mFace->AddBlendLimit(3, 0, "faint", "chin", -5.0f, 5.0f);
  EXPECT_EQ(Mix({"chin,0"}), (std::vector<std::string>{"3,0,cheek,chin,2,-10.000000", "3,0,Cheek,faint,2,10.000000",
                                                       "3,0,chin,cheek,1,10.000000"}));
  // Record 1 (cheek 0.5) moved half way once: 5, not 7.5; record 0 (cheek
  // 1.0, faint 0.5) took A's z, then faint moved it half way to A again.
  EXPECT_FLOAT_EQ(Z(1), 5.0f);
  EXPECT_FLOAT_EQ(Z(0), 10.0f);
  EXPECT_FLOAT_EQ(Z(5), 5.0f);  // up: (10 - 5) x 1
  // Faces without the code, or no faces: only the report is emptied.
  std::vector<std::string> report{"x"};
  mFace->MixFaceRegions(nullptr, mB.get(), {}, &report);
  EXPECT_TRUE(report.empty());
}


// Seeded mixes over random faces, random overlapping region weights, rules,
// limits and choices, against a reference worked out here from the neutral
// positions: records of no region keep their neutral positions, the others
// take the chosen face by their weights once per region, and the rules
// measure and correct along z in rule order.
TEST_F(FaceMixing, RandomMixesMatchAReferenceMix) {
  const char* regions[] = {"r0", "r1", "r2", "r3", "r4"};
  std::vector<float32> baseZ;
  for (sKVFaceVertex* r : Records(Adult())) baseZ.push_back(r->base[2]);
  ASSERT_EQ(baseZ.size(), 12u);
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> coord(-10.0f, 10.0f), unit(0.0f, 1.0f);
    // Faces A and B.
    cKVFaceResource::tPositions lists[2];
    for (auto& list : lists)
      for (int i = 0; i < 12; ++i) list.push_back({coord(random), coord(random), coord(random)}), list.push_back({0, 0, 1});
    mA->SetPositions(kAdult0, &lists[0]);
    mB->SetPositions(kAdult0, &lists[1]);
    // Region weights: the edges 0, just below and at the thresholds, 1.
    const float32 picks[] = {0, 0, 0.0009f, 0.001f, 0.5f, 0.9f, 1.0f, -1};
    std::vector<std::vector<float32>> weights;
    for (const char* region : regions) {
      std::vector<float32> w(12);
      for (float32& x : w) {
        x = picks[random() % 8];
        if (x < 0) x = unit(random);
      }
      if (region == regions[4]) w.assign(12, 0.0f);  // a region with no vertices in it
      Weights(region, w);
      weights.push_back(w);
    }
    struct Rule {
      int first, second, up, down;
      float32 lower, upper;
    };
    std::vector<Rule> rules;
    mFace->Tables().rules.clear();
    mFace->Tables().blendLimits.clear();
    for (int k = 0; k < 4; ++k) {
      Rule r{int(random() % 5), int(random() % 5), int(random() % 6), int(random() % 6), -9999.0f, 9999.0f};
      if (random() % 3) r.lower = -unit(random) * 4, r.upper = unit(random) * 4;
      auto name = [&](int i) { return std::string(i < 5 ? regions[i] : "missing"); };
      mFace->Tables().rules.push_back({name(r.first), name(r.second), name(r.up), name(r.down)});
      if (r.lower != -9999.0f) mFace->AddBlendLimit(3, 0, regions[r.first], regions[r.second], r.lower, r.upper);
      rules.push_back(r);
    }
    // The first limit added for a pair is the one every rule of the pair gets.
    for (Rule& r : rules)
      for (const Rule& o : std::vector<Rule>(rules))
        if (o.first == r.first && o.second == r.second && o.lower != -9999.0f) {
          r.lower = o.lower, r.upper = o.upper;
          break;
        }
    std::vector<std::string> choices;
    bool fromA[5];
    for (int i = 0; i < 5; ++i) {
      const uint32 c = random() % 3;  // unlisted, face A, face B
      fromA[i] = c != 2;
      if (c) choices.push_back(std::string(regions[i]) + (c == 1 ? ",1" : ",0"));
    }

    // The reference.
    std::vector<sKVFacePoint> p;
    for (sKVFaceVertex* r : Records(Adult())) p.push_back({r->base[0], r->base[1], r->base[2]});
    bool mixed[5] = {};
    std::vector<std::string> expectedReport;
    auto mix = [&](int region) {
      if (mixed[region]) return;
      mixed[region] = true;
      const auto& source = lists[fromA[region] ? 0 : 1];
      for (size_t i = 0; i < 12; ++i) {
        const float32 r = weights[region][i];
        if (r < 0.001f) continue;
        p[i] = {r * source[2 * i].x + (1 - r) * p[i].x, r * source[2 * i].y + (1 - r) * p[i].y,
                r * source[2 * i].z + (1 - r) * p[i].z};
      }
    };
    auto mean = [&](int region) {
      float32 sum = 0;
      int n = 0;
      for (size_t i = 0; i < 12; ++i)
        if (weights[region][i] >= 0.9f) sum += p[i].z, ++n;
      return n ? sum / float32(n) : 0.0f;
    };
    auto correct = [&](int region, float32 amount) {
      for (size_t i = 0; i < 12; ++i)
        if (weights[region][i] >= 0.0001f) p[i].z += amount * weights[region][i];
    };
    for (const Rule& r : rules) {
      mix(r.first);
      mix(r.second);
      const float32 d = mean(r.first) - mean(r.second);
      int kind = 2;
      if (d < r.lower) {
        if (r.down == 5) continue;
        correct(r.down, d - r.lower);
        kind = 0;
      } else if (d > r.upper) {
        if (r.up != 5) correct(r.up, d - r.upper);
        kind = 1;
      }
      char line[128];
      std::snprintf(line, sizeof line, "3,0,%s,%s,%d,%f", regions[r.first], regions[r.second], kind, double(d));
      expectedReport.push_back(line);
    }

    const std::vector<std::string> report = Mix(choices);
    EXPECT_EQ(report, expectedReport);
    const std::vector<sKVFaceVertex*> records = Records(Adult());
    for (size_t i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      bool touched = false;
      for (const auto& w : weights) touched = touched || w[i] >= 0.0001f;
      if (!touched) {
        EXPECT_EQ(0, std::memcmp(records[i]->position, records[i]->base, 12));
      }
      EXPECT_NEAR(records[i]->position[0], p[i].x, 1e-4f);
      EXPECT_NEAR(records[i]->position[1], p[i].y, 1e-4f);
      EXPECT_NEAR(records[i]->position[2], p[i].z, 1e-4f);
    }
    // The triangle normals are those of the mixed positions.
    cKVFaceVariant& v = Adult();
    for (size_t g = 0; g < v.groups.size(); ++g)
      for (const sKVFaceTriangle& t : v.triangles[g]) {
        const float32* a = v.groups[g][t.corners[0]].position;
        const float32* b = v.groups[g][t.corners[1]].position;
        const float32* c = v.groups[g][t.corners[2]].position;
        const float32 e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float32 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float32 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length < 1e-3f) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.normal[k], n[k] / length, 1e-3f);
        EXPECT_NEAR(t.distance, t.normal[0] * a[0] + t.normal[1] * a[1] + t.normal[2] * a[2], 1e-3f);
      }
  }
}

}  // namespace
