// The face system checked against models of its own: seeded edits of face
// resources against a model of the code list and the position table, the
// shared vector table of the stored form against a plain search from the
// table's start, version-1 records written here read back exactly (and
// refused at every cut), a face resource saved and loaded by key through the
// resource manager byte for byte against a writer of the stored form, and
// the references the service holds and hands out over purges, resets and
// its start and stop, seeded fills and clears of its containers against a
// model of what each holds, and the age index and age flag conversions.
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace {

// The count of a counted object, read without changing it.
template <class T>
uint32 CountOf(T* object) {
  object->AddRef();
  return object->Release();
}

bool SameBits(const cKVFaceResource::tPositions& a, const cKVFaceResource::tPositions& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(sKVFacePoint)) == 0);
}

// ---------------------------------------------------------------- face resource model

// What a face resource holds: the codes in store order and a list per code.
struct ResourceModel {
  std::vector<uint32> codes;
  std::map<uint32, cKVFaceResource::tPositions> lists;

  void Remove(uint32 code) {
    if (!lists.erase(code)) return;
    for (auto it = codes.begin(); it != codes.end(); ++it)
      if (*it == code) {
        codes.erase(it);
        break;
      }
  }
  void Set(uint32 code, const cKVFaceResource::tPositions* list) {
    const cKVFaceResource::tPositions copy = list ? *list : cKVFaceResource::tPositions{};
    Remove(code);
    if (!list) return;
    lists[code] = copy;
    codes.push_back(code);
  }
};

::testing::AssertionResult Matches(const cKVFaceResource& real, const ResourceModel& model,
                                   const std::vector<uint32>& pool) {
  if (real.GetCodes() != model.codes) return ::testing::AssertionFailure() << "code lists differ";
  for (uint32 code : pool) {
    const cKVFaceResource::tPositions* list = real.FindPositions(code);
    auto m = model.lists.find(code);
    if ((list != nullptr) != (m != model.lists.end()))
      return ::testing::AssertionFailure() << "code " << code << " stored in one only";
    if (list && !SameBits(*list, m->second)) return ::testing::AssertionFailure() << "list of code " << code;
  }
  return ::testing::AssertionSuccess();
}

cKVFaceResource::tPositions RandomList(std::mt19937& random) {
  cKVFaceResource::tPositions list(random() % 6);
  for (sKVFacePoint& p : list) p = {float32(random() % 1000), float32(random() % 7) - 3, 0.25f * float32(random() % 9)};
  return list;
}

// A code stored again from the list the resource holds for it keeps that
// list, moved to the end of the code list.
TEST(FaceResourceModel, ACodeStoredFromItsOwnListKeepsItAndMovesToTheEnd) {
  cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
  const cKVFaceResource::tPositions a{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, b{{-1, -2, -3}};
  face->SetPositions(0x10, &a);
  face->SetPositions(0x20, &b);
  face->SetPositions(0x10, face->FindPositions(0x10));
  EXPECT_EQ(face->GetCodes(), (std::vector<uint32>{0x20, 0x10}));
  ASSERT_NE(face->FindPositions(0x10), nullptr);
  EXPECT_EQ(*face->FindPositions(0x10), a);
  EXPECT_EQ(*face->FindPositions(0x20), b);
}

// Seeded edits of two resources (stores, removals, clears, copies from the
// other, and a code stored again from its own list) against the model after
// every step; codes pack and unpack their fields.
TEST(FaceResourceModel, SeededEditsMatchAModelOfCodesAndLists) {
  const std::vector<uint32> pool = {0, 1, cKVFaceResource::MakeCode(3, 1, 0), cKVFaceResource::MakeCode(3, 0, 2),
                                    0xFFFFFFFFu, 0x80000000u};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    cJQRefPtr<cKVFaceResource> real[2] = {cJQRefPtr<cKVFaceResource>(new cKVFaceResource()),
                                          cJQRefPtr<cKVFaceResource>(new cKVFaceResource())};
    ResourceModel model[2];
    std::string steps;
    for (int step = 0; step < 150; ++step) {
      const int which = int(random() % 2);
      cKVFaceResource& r = *real[which];
      ResourceModel& m = model[which];
      const uint32 code = pool[random() % pool.size()];
      switch (random() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const cKVFaceResource::tPositions list = RandomList(random);
          r.SetPositions(code, &list);
          m.Set(code, &list);
          steps += " s" + std::to_string(code);
          break;
        }
        case 4:
          r.SetPositions(code, nullptr);
          m.Set(code, nullptr);
          steps += " n" + std::to_string(code);
          break;
        case 5: {
          // Stored again from the list it holds: the code moves to the end.
          const cKVFaceResource::tPositions* own = r.FindPositions(code);
          r.SetPositions(code, own);
          m.Set(code, own ? &m.lists.at(code) : nullptr);
          steps += " o" + std::to_string(code);
          break;
        }
        case 6:
        case 7:
          r.RemoveCode(code);
          m.Remove(code);
          steps += " r" + std::to_string(code);
          break;
        case 8:
          if (random() % 4 == 0) {
            r.ClearCodes();
            m = {};
            steps += " c";
          }
          break;
        default:
          r.CopyFrom(*real[1 - which]);
          m = model[1 - which];
          steps += " k";
          break;
      }
      ASSERT_TRUE(Matches(*real[0], model[0], pool)) << steps;
      ASSERT_TRUE(Matches(*real[1], model[1], pool)) << steps;
    }
  }
  std::mt19937 random(99);
  for (int i = 0; i < 200; ++i) {
    const uint32 code = uint32(random());
    uint32 age = 0, gender = 0, level = 0;
    EXPECT_EQ(cKVFaceResource::SplitCode(code, &age, &gender, &level), code >> 16);
    EXPECT_EQ(cKVFaceResource::MakeCode(age, gender, level), code);
    EXPECT_EQ(cKVFaceResource::MakeCode(age | 0x100, gender | 0x300, level), code);
  }
}

// ---------------------------------------------------------------- shared vector table

bool Within(const sKVFacePoint& a, const sKVFacePoint& b) {
  return std::fabs(a.x - b.x) < 0.0001f && std::fabs(a.y - b.y) < 0.0001f && std::fabs(a.z - b.z) < 0.0001f;
}
int SideOf(float32 v) { return v < 0.0f ? -1 : (v > 0.0f ? 1 : (v == 0.0f ? 0 : 2)); }

// The table of the stored form, searched from its first entry: a vector
// joins the first entry within 0.0001 in x, y and z; a texture coordinate
// only one whose x and y lie on its own sides of zero.
struct PlainTable {
  std::vector<sKVFacePoint> vectors;
  uint32 Add(const sKVFacePoint& v, bool coordinate) {
    for (size_t i = 0; i < vectors.size(); ++i) {
      const sKVFacePoint& e = vectors[i];
      if (!Within(e, v)) continue;
      if (coordinate && (SideOf(e.x) != SideOf(v.x) || SideOf(e.y) != SideOf(v.y))) continue;
      return uint32(i);
    }
    vectors.push_back(v);
    return uint32(vectors.size() - 1);
  }
};

// Values crowded around the tolerance: steps of 0.00003 about a few centres
// (zero, 0.5, a cell edge, large and negative values), now and then a value
// that is not finite or a negative zero.
float32 CrowdedValue(std::mt19937& random) {
  static const float32 centres[] = {0.0f, 0.5f, 0.0002f, -0.0001f, 1000.0f, -2.0f, 123456.7f, 2e6f};
  const uint32 pick = random() % 64;
  if (pick == 0) return std::nanf("");
  if (pick == 1) return INFINITY;
  if (pick == 2) return -0.0f;
  const float32 centre = centres[random() % 8];
  return centre + 0.00003f * float32(sint32(random() % 11) - 5) + 1e-7f * float32(sint32(random() % 5) - 2);
}

TEST(FaceVectorTable, SeededVectorsJoinTheEntryAPlainSearchFinds) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    cKVFaceVectorTable table;
    PlainTable plain;
    for (int i = 0; i < 3000; ++i) {
      const sKVFacePoint v{CrowdedValue(random), CrowdedValue(random), random() % 3 ? 0.0f : CrowdedValue(random)};
      const bool coordinate = random() % 2;
      const uint32 want = plain.Add(v, coordinate);
      ASSERT_EQ(table.Add(v, coordinate), want) << i << ": " << v.x << " " << v.y << " " << v.z << " " << coordinate;
    }
    ASSERT_EQ(table.Vectors().size(), plain.vectors.size());
  }
}

// ---------------------------------------------------------------- stored records

constexpr uint32 kKeyTag = 0x6B657965, kIndexTag = 0x6D737472, kEndTag = 0x64617461;

void PutU32(std::string& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void PutU16(std::string& out, uint32 v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); }
void PutVector(std::string& out, const sKVFacePoint& p) {
  for (float32 f : {p.x, p.y, p.z}) {
    uint32 bits;
    std::memcpy(&bits, &f, 4);
    PutU32(out, bits);
  }
}

// A version-1 record of (code, vectors) entries in order.
std::string VersionOne(const std::vector<std::pair<uint32, cKVFaceResource::tPositions>>& entries) {
  std::string out;
  PutU32(out, 1);
  PutU32(out, uint32(entries.size()));
  for (const auto& e : entries) PutU32(out, e.first);
  PutU32(out, kKeyTag);
  for (const auto& e : entries) {
    PutU32(out, uint32(e.second.size()));
    for (const sKVFacePoint& p : e.second) PutVector(out, p);
  }
  PutU32(out, kEndTag);
  return out;
}

// The current form (version 5) of a resource already in its stored form:
// the shared table by a plain search, odd entries of each list being
// texture coordinates.
std::string VersionFive(const cKVFaceResource& stored, PlainTable* tableOut = nullptr,
                        std::vector<std::vector<uint32>>* indicesOut = nullptr) {
  PlainTable table;
  std::vector<std::vector<uint32>> indices;
  for (uint32 code : stored.GetCodes()) {
    indices.emplace_back();
    const cKVFaceResource::tPositions* list = stored.FindPositions(code);
    for (size_t k = 0; list && k < list->size(); ++k) indices.back().push_back(table.Add((*list)[k], k % 2 == 1));
  }
  std::string out;
  PutU32(out, 5);
  PutU32(out, uint32(stored.GetCodes().size()));
  for (uint32 code : stored.GetCodes()) PutU32(out, code);
  PutU32(out, kKeyTag);
  PutU16(out, uint32(table.vectors.size()));
  for (const sKVFacePoint& p : table.vectors) PutVector(out, p);
  PutU32(out, kIndexTag);
  for (const auto& list : indices) {
    PutU16(out, uint32(list.size()));
    for (uint32 i : list) PutU16(out, i);
  }
  PutU32(out, kEndTag);
  if (tableOut) *tableOut = table;
  if (indicesOut) *indicesOut = indices;
  return out;
}

bool LoadInto(cKVFaceResource& face, const std::string& bytes) {
  cJQRefPtr<cKVFaceResourceFactory> factory(new cKVFaceResourceFactory());
  cJQRefPtr<MemoryRecord> record(new MemoryRecord(bytes));
  return factory->Load(static_cast<cJQPersistResource*>(&face), record.get());
}

// Seeded version-1 records (repeated codes, empty lists, any bit patterns)
// read exactly as storing their entries in turn gives, and every cut of them
// refused with the resource left as it was; the factory's load by record
// gives a face resource of the record's type, and nothing for a cut record.
TEST(FaceRecordModel, VersionOneRecordsReadAsTheirEntriesStoredInTurn) {
  cJQRefPtr<cKVFaceResourceFactory> factory(new cKVFaceResourceFactory());
  for (uint32 seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::pair<uint32, cKVFaceResource::tPositions>> entries(random() % 6);
    ResourceModel model;
    for (auto& e : entries) {
      e.first = uint32(random() % 4) * 0x10001u;
      e.second.resize(random() % 4);
      for (sKVFacePoint& p : e.second) {
        const uint32 bits[3] = {uint32(random()), uint32(random()), uint32(random())};
        std::memcpy(&p, bits, sizeof(p));
      }
      // A code without vectors gets no list: an earlier list of it stays.
      if (!e.second.empty()) model.Set(e.first, &e.second);
    }
    const std::string bytes = VersionOne(entries);
    cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
    ASSERT_TRUE(LoadInto(*face, bytes));
    const std::vector<uint32> pool = {0, 0x10001, 0x20002, 0x30003};
    ASSERT_TRUE(Matches(*face, model, pool));

    const cKVFaceResource::tPositions held{{9, 9, 9}};
    ResourceModel before;
    before.Set(0x77, &held);
    for (size_t n = 0; n < bytes.size(); ++n) {
      cJQRefPtr<cKVFaceResource> cut(new cKVFaceResource());
      cut->SetPositions(0x77, &held);
      ASSERT_FALSE(LoadInto(*cut, bytes.substr(0, n))) << n;
      ASSERT_TRUE(Matches(*cut, before, {0x77, 0, 0x10001, 0x20002, 0x30003})) << n;
      void* out = nullptr;
      cJQRefPtr<MemoryRecord> record(new MemoryRecord(bytes.substr(0, n)));
      ASSERT_FALSE(factory->CreateAndLoad(record.get(), kIIDFaceResource, &out)) << n;
      ASSERT_EQ(out, nullptr);
    }
    void* out = nullptr;
    cJQRefPtr<MemoryRecord> record(new MemoryRecord(bytes));
    ASSERT_TRUE(factory->CreateAndLoad(record.get(), kIIDFaceResource, &out));
    cJQRefPtr<cKVFaceResource> loaded;
    loaded.Attach(static_cast<cKVFaceResource*>(static_cast<cJQPersistResource*>(out)));
    EXPECT_EQ(loaded->GetType(), kTypeFaceResource);
    EXPECT_EQ(CountOf(loaded.get()), 1u);
    EXPECT_TRUE(Matches(*loaded, model, pool));
  }
}

// ---------------------------------------------------------------- through the service

class FaceServiceModel : public FaceVariants {
 protected:
  uint32 FaceFactories() {
    uint32 n = 0;
    for (uint32 i = 0; i < mPersist->GetFactoryCount(); ++i) {
      cIJQPersistResourceFactory* f = mPersist->GetFactoryAt(i);
      void* p = nullptr;
      if (f && f->Create(kTypeFaceResource, kIIDFaceResource, &p) && p) {
        static_cast<cJQPersistResource*>(p)->Release();
        ++n;
      }
    }
    return n;
  }
};

// Saved by key through the resource manager, an adult face's stored form
// is the one written here from the offsets to the neutral face and its
// texture coordinates, byte for byte; loaded by key again, it is the face
// (records within the writer's merging), under its key.
TEST_F(FaceServiceModel, SavedAndLoadedByKeyAsTheStoredFormsWriterGives) {
  WriteStandardCatalog(false);
  ASSERT_TRUE(mFace->Init());
  ASSERT_EQ(FaceFactories(), 1u);
  cJQRefPtr<cJQDBSegmentPackedFile> package = AddPackageSegment("Game/Res/Faces/Saved.package");
  ASSERT_TRUE(package);
  const auto bases = Bases(), coords = Coords();
  const uint32 adult[2] = {cKVFaceResource::MakeCode(3, 0, 0), cKVFaceResource::MakeCode(3, 1, 0)};
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
    cJQRefPtr<cKVFaceResource> stored(new cKVFaceResource());
    for (uint32 code : {adult[random() % 2], adult[random() % 2]}) {
      cKVFaceResource::tPositions list, converted;
      // Offsets on a grid of 0.00005, many within the tolerance of another;
      // records of one texture coordinate (one vertex, split) move alike.
      std::map<std::pair<float32, float32>, sKVFacePoint> byCoord;
      for (size_t k = 0; k < bases.size(); ++k) {
        const auto place = std::make_pair(coords[k].x, coords[k].y);
        if (!byCoord.count(place))
          byCoord[place] = {0.00005f * float32(random() % 5), 0.0f, 0.00005f * float32(random() % 7)};
        const sKVFacePoint o = byCoord[place];
        const sKVFacePoint p{bases[k].x + o.x, bases[k].y + o.y, bases[k].z + o.z};
        list.push_back(p), list.push_back({0, 0, 1});
        converted.push_back({p.x - bases[k].x, p.y - bases[k].y, p.z - bases[k].z}), converted.push_back(coords[k]);
      }
      face->SetPositions(code, &list);
      stored->SetPositions(code, &converted);
    }
    const cJQResourceKey key{kTypeFaceResource, 0x1234, seed, 0};
    face->SetKey(key);
    ASSERT_TRUE(mPersist->SaveResourceToSegment(face.get(), key, package.get()));
    ASSERT_TRUE(package->Flush());
    // Listed again, so that the persistence system files the record's group.
    mPersist->RemoveSegment(package.get());
    mPersist->AddSegment(package.get());

    std::string bytes(package->GetRecordSize(key), '\0');
    uint32 size = uint32(bytes.size());
    package->ReadRecord(key, bytes.data(), size);
    bytes.resize(size);
    PlainTable table;
    std::vector<std::vector<uint32>> indices;
    ASSERT_EQ(bytes, VersionFive(*stored, &table, &indices));

    void* out = nullptr;
    ASSERT_TRUE(mPersist->LoadResourceUncached(key, kIIDFaceResource, &out) && out);
    cJQRefPtr<cKVFaceResource> loaded;
    loaded.Attach(static_cast<cKVFaceResource*>(static_cast<cJQPersistResource*>(out)));
    cJQResourceKey got;
    loaded->GetKey(&got);
    EXPECT_EQ(got, key);
    EXPECT_EQ(CountOf(loaded.get()), 1u);
    ASSERT_EQ(loaded->GetCodes(), face->GetCodes());
    // Each record back at its base moved by the shared entry its offset
    // joined, with its texture coordinate.
    for (size_t c = 0; c < face->GetCodes().size(); ++c) {
      const cKVFaceResource::tPositions& back = *loaded->FindPositions(face->GetCodes()[c]);
      ASSERT_EQ(back.size(), 2 * bases.size());
      for (size_t k = 0; k < bases.size(); ++k) {
        const sKVFacePoint& entry = table.vectors[indices[c][2 * k]];
        EXPECT_NEAR(back[2 * k].x, bases[k].x + entry.x, 1e-6f) << k;
        EXPECT_NEAR(back[2 * k].y, bases[k].y + entry.y, 1e-6f) << k;
        EXPECT_NEAR(back[2 * k].z, bases[k].z + entry.z, 1e-6f) << k;
        EXPECT_EQ(back[2 * k + 1], coords[k]) << k;
      }
    }
  }
}

// What the service holds and hands out: its face interface counted like its
// service part, the accessor's look-up without a reference kept, the
// factory its start registers held by the resource manager alone, the
// neutral face and the private geometry copies held once and let go by the
// purges and resets that name them.
TEST_F(FaceServiceModel, ReferencesHeldOnceAndLetGoByWhatNamesThem) {
  WriteStandardCatalog(false);
  cKVFaceSystem* service = mFace.get();
  const uint32 count = CountOf(service);
  void* p = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDFaceSystem, &p));
  EXPECT_EQ(p, static_cast<void*>(static_cast<cIKVFaceSystem*>(service)));
  EXPECT_EQ(CountOf(service), count + 1);
  static_cast<cIKVFaceSystem*>(p)->Release();
  ASSERT_TRUE(service->QueryInterface(kIIDJQSystemService, &p));
  EXPECT_EQ(CountOf(service), count + 1);
  static_cast<cIJQSystemService*>(p)->Release();
  EXPECT_EQ(CountOf(service), count);
  KVSetFaceSystemCache(nullptr);
  EXPECT_EQ(GetFaceSystem(), static_cast<cIKVFaceSystem*>(service));
  EXPECT_EQ(CountOf(service), count);

  ASSERT_TRUE(service->Init());
  EXPECT_EQ(FaceFactories(), 1u);
  cIJQPersistResourceFactory* factory = nullptr;
  ASSERT_TRUE(mPersist->GetFactoryForType(kTypeFaceResource, &factory) && factory);
  EXPECT_EQ(factory->Release(), 1u);

  struct Case {
    const char* what;
    uint32 groups;  // 0: ResetFace, ~0: Shutdown
    bool neutral, geometry;
  };
  const Case cases[] = {{"purge 0x1", 0x1, false, false}, {"purge 0x2", 0x2, false, false},
                        {"purge 0x4", 0x4, true, true},   {"reset", 0, false, false},
                        {"shutdown", ~0u, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cShape* neutral = service->GetNeutralFace(3, 0);
    ASSERT_NE(neutral, nullptr);
    EXPECT_EQ(service->GetNeutralFace(3, 0), neutral);
    cJQRefPtr<cShape> heldShape(neutral);
    EXPECT_EQ(CountOf(neutral), 2u);
    cJQRefPtr<cGeometryDataContainer> written;
    written.Attach(neutral->GetLODGeometry(0)->GetDataContainer());
    ASSERT_TRUE(written);
    cJQResourceKey key;
    written->GetKey(&key);
    cGeometryDataContainer* copy = service->GetCachedGeometryData(key);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, written.get());
    EXPECT_EQ(service->GetCachedGeometryData(key), copy);
    cJQRefPtr<cGeometryDataContainer> heldCopy(copy);
    EXPECT_EQ(CountOf(copy), 2u);

    if (c.groups == ~0u) service->Shutdown();
    else if (c.groups) service->Purge(c.groups);
    else service->ResetFace();
    EXPECT_EQ(CountOf(neutral), c.neutral ? 2u : 1u);
    EXPECT_EQ(CountOf(copy), c.geometry ? 2u : 1u);
    EXPECT_EQ(service->GetNeutralFace(3, 0) == neutral, c.neutral);
    EXPECT_EQ(service->GetCachedGeometryData(key) == copy, c.geometry);
    service->ResetFace();
    EXPECT_EQ(CountOf(neutral), 1u);
    EXPECT_EQ(CountOf(copy), 1u);
  }
  // The factory stays with the resource manager after the stop.
  EXPECT_EQ(FaceFactories(), 1u);
}

}  // namespace

namespace {

// Age indexes and the catalogue's age flags, both ways, against the rules
// written out: 0 to 5 are single bits, any other index keeps only its high
// half; the flags 0x01, 0x02, 0x04, 0x10, 0x20 in the low half (read as a
// signed number) give their index, everything else the adult's.
TEST(FaceAgeFlags, IndexesAndFlagsConvertByTheirRules) {
  std::mt19937 random(5);
  for (uint32 low = 0; low <= 0xFFFF; ++low) {
    const uint32 value = low | (uint32(random()) << 16);
    const uint32 flag = value <= 5 ? 1u << value : value & 0xFFFF0000u;
    ASSERT_EQ(AgeIndexToFlag(value), flag) << value;
    ASSERT_EQ(AgeIndexToFlag(low), low <= 5 ? 1u << low : 0u) << low;
    sint32 index = 3;
    for (const auto& [f, i] : {std::pair{0x01u, 0}, {0x02u, 1}, {0x04u, 2}, {0x10u, 4}, {0x20u, 5}})
      if (low == f) index = i;
    ASSERT_EQ(AgeFlagToIndex(value), index) << value;
  }
  for (sint32 age = 0; age <= 5; ++age) EXPECT_EQ(AgeFlagToIndex(AgeIndexToFlag(uint32(age))), age == 3 ? 3 : age);
}

// Seeded runs that fill the service's containers through its operations
// and empty them by purges of every group set, face resets, history clears,
// face-data clears, undos and restores, against a model of which
// containers hold something, the sizes of the stacks and the snapshots,
// and the tones.
TEST_F(FaceServiceModel, SeededFillsAndClearsMatchAModelOfTheContainers) {
  WriteStandardCatalog(false);
  cKVFaceSystem& face = *mFace;
  cKVFaceSystem::sTables& t = face.Tables();
  cJQRefPtr<cKVFaceResource> shapes(new cKVFaceResource());
  const cKVFaceResource::tPositions one{{1, 2, 3}};
  shapes->SetPositions(cKVFaceResource::MakeCode(3, 0, 0), &one);
  cJQResourceKey geometryKey;
  {
    cJQRefPtr<cGeometryDataContainer> written;
    written.Attach(face.GetNeutralFace(3, 0)->GetLODGeometry(0)->GetDataContainer());
    ASSERT_TRUE(written);
    written->GetKey(&geometryKey);
  }
  face.ResetFace();
  enum Part { kRefs, kNeutral, kVariants, kFirst, kSecond, kWeights, kLimits, kResults, kParts };
  auto holds = [&](int part) {
    switch (part) {
      case kRefs: return !t.keyedRefs.empty();
      case kNeutral:
        for (const auto& p : t.neutralFaces)
          if (p) return true;
        return false;
      case kVariants: return VariantCount(face) != 0;
      case kFirst:
        for (const auto& m : t.firstNamed)
          if (!m.empty()) return true;
        return false;
      case kSecond:
        for (const auto& m : t.secondNamed)
          if (!m.empty()) return true;
        return false;
      case kWeights:
        for (const auto& m : t.regionWeights)
          if (!m.empty()) return true;
        return false;
      case kLimits: return !face.GetBlendLimitTable().empty();
      default: return !t.blendResults.empty();
    }
  };
  for (uint32 seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    face.Purge(0x7);
    face.ResetFace();
    face.ClearFaceData();
    bool model[kParts] = {};
    size_t stack = 0, redo = 0;
    std::map<sint32, size_t> snapshots;
    bool toned = false;
    std::mt19937 random(seed);
    std::string steps;
    auto invalidate = [&] { model[kResults] = model[kVariants] = false; };
    auto clearHistory = [&] {
      stack = redo = 0;
      invalidate();
    };
    for (int step = 0; step < 80; ++step) {
      switch (random() % 14) {
        case 0:
          ASSERT_NE(face.GetCachedGeometryData(geometryKey), nullptr);
          model[kRefs] = true;
          steps += " g";
          break;
        case 1:
          ASSERT_NE(face.GetNeutralFace(3, sint32(random() % 2)), nullptr);
          model[kNeutral] = true;
          steps += " n";
          break;
        case 2:
          // A variant is made from the neutral face's private geometry copy.
          ASSERT_NE(face.GetFaceVariant(3, 0, 0), nullptr);
          model[kVariants] = model[kNeutral] = model[kRefs] = true;
          steps += " v";
          break;
        case 3:
          face.StoreNamedShapes(shapes.get(), "Arch");
          model[kFirst] = true;
          steps += " a";
          break;
        case 4:
          // The on-demand tables of the face building, filled directly.
          t.secondNamed.resize(kFaceAgeGenderPlaces);
          t.secondNamed[6]["Mod"][0].push_back({1, 2, 3});
          t.regionWeights.resize(kFaceAgeGenderPlaces);
          t.regionWeights[6][0]["brow"].push_back(0.5f);
          model[kSecond] = model[kWeights] = true;
          steps += " m";
          break;
        case 5:
          face.AddBlendLimit(3, 0, "brow", "eyes", 0.1f, 0.2f);
          face.GetBlendResultList(3, 0, 0).push_back(1);
          model[kLimits] = model[kResults] = true;
          steps += " l";
          break;
        case 6:
        case 7:
          face.PushHistoryMarker();
          ++stack;
          steps += " |";
          break;
        case 8: {
          const bool keep = random() % 2;
          face.Undo(keep);
          if (stack) {
            --stack;
            redo += keep;
            invalidate();
          }
          steps += keep ? " u" : " U";
          break;
        }
        case 9: {
          const sint32 id = sint32(random() % 3) - 1;
          if (random() % 2) {
            face.SaveSnapshot(id);
            snapshots[id] = stack;
            steps += " s" + std::to_string(id);
          } else {
            face.RestoreSnapshot(id);
            if (snapshots.count(id)) stack = snapshots[id], invalidate();
            steps += " r" + std::to_string(id);
          }
          break;
        }
        case 10: {
          const uint32 groups = random() % 8;
          face.Purge(groups);
          if (groups & 0x1) model[kSecond] = false;
          if (groups & 0x3) model[kVariants] = model[kRefs] = model[kNeutral] = false;
          if (groups & 0x2) model[kWeights] = model[kResults] = false;
          if (groups & 0x4) clearHistory(), snapshots.clear();
          steps += " p" + std::to_string(groups);
          break;
        }
        case 11:
          face.SetSkinTone({1, 2, 3, 4});
          face.SetHairTone({5, 6, 7, 8});
          toned = true;
          steps += " t";
          break;
        case 12:
          if (random() % 2) {
            face.ResetFace();
            toned = false;
            model[kNeutral] = model[kFirst] = model[kSecond] = model[kRefs] = model[kResults] = false;
            clearHistory();
            steps += " R";
          } else {
            face.ClearHistory();
            clearHistory();
            steps += " c";
          }
          break;
        default:
          face.ClearFaceData();
          model[kWeights] = model[kLimits] = false;
          steps += " d";
          break;
      }
      for (int part = 0; part < kParts; ++part) ASSERT_EQ(holds(part), model[part]) << "part " << part << steps;
      ASSERT_EQ(face.GetBlendStackSize(), stack) << steps;
      ASSERT_EQ(face.GetRedoStackSize(), redo) << steps;
      ASSERT_EQ(t.snapshots.size(), snapshots.size()) << steps;
      for (const auto& [id, size] : snapshots) ASSERT_EQ(t.snapshots.at(id).size(), size) << steps;
      ASSERT_EQ(face.GetSkinTone() == (cKVGuid{1, 2, 3, 4}), toned) << steps;
      ASSERT_EQ(face.GetHairTone() == (cKVGuid{5, 6, 7, 8}), toned) << steps;
    }
  }
}

}  // namespace
