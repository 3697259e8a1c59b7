// Texture recipe records against a model of their stored form written
// independently of the class: seeded recipes written and read both ways, every
// cut of a record, trailing bytes, damaged records read into recipes that
// already hold something, the persist frame around a record, and the record a
// package file holds, read back with the package reader of the save-road tests.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "pattern/KVTextureRecipeImageData.h"
#include "pattern/tests/recipe_test_support.h"
#include "pattern/tests/package_reader.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace recmodel {

// ---- The model -----------------------------------------------------------------------------------

struct Layer {
  uint32 w = 0, h = 0;
  std::string bytes;
};
struct Model {
  std::string name;
  uint32 w = 0, h = 0, format = 0;
  std::vector<Layer> layers;
};

// Bytes one level of a format takes: 32-bit ARGB 4 per pixel, the 24-bit
// codes 2 and 9 three, 8-bit alpha and luminance one, 16-bit two; block
// formats 8 (code 4) or 16 (codes 5 and 8) bytes per started 4 x 4 block.
uint64 LevelBytes(uint32 format, uint64 w, uint64 h) {
  const uint64 bw = (w + 3) / 4, bh = (h + 3) / 4;
  switch (format) {
    case 1: return 4 * w * h;
    case 2: case 9: return 3 * w * h;
    case 3: case 6: return w * h;
    case 7: return 2 * w * h;
    case 4: return 8 * bw * bh;
    case 5: case 8: return 16 * bw * bh;
    default: return 0;
  }
}

// What the class accepts beyond the stored form itself: a target side of at
// most 8192 and a format code of at most 9; a layer in a known format
// (1 to 9), sides 1 to 8192, and at least the bytes of one level.
bool TargetOk(uint64 w, uint64 h, uint64 format) { return w <= 8192 && h <= 8192 && format <= 9; }
bool LayerOk(uint32 format, uint64 w, uint64 h, uint64 m) {
  return format >= 1 && format <= 9 && w >= 1 && h >= 1 && w <= 8192 && h <= 8192 && m >= LevelBytes(format, w, h);
}

struct Out {
  std::string b;
  void U32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  }
  void Str(const std::string& s) {
    uint64 n = s.size();
    do {
      b.push_back(char((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    b += s;
  }
  void Header(const std::string& name, uint32 id, uint32 version) { Str(name), U32(id), U32(version); }
};

std::string Encode(const Model& m, const std::string& cls = "cImageData", uint32 id = 0x1C4A276C, uint32 version = 9) {
  Out o;
  o.Header(cls, id, version);
  o.Header("cSGResource", 0, 2);
  o.Str(m.name);
  o.U32(m.w), o.U32(m.h), o.U32(m.format), o.U32(uint32(m.layers.size()));
  for (const Layer& l : m.layers) o.U32(l.w), o.U32(l.h), o.U32(uint32(l.bytes.size())), o.b += l.bytes;
  return o.b;
}

// The persist writer's frame of a resource with no dependencies: marker,
// dependency count 0, one object of the recipe's class id, then its data.
std::string Frame(const std::string& body) {
  Out o;
  o.U32(0xFFFF0001), o.U32(0), o.U32(1), o.U32(0x6AEDE879);
  return o.b + body;
}

struct In {
  const std::string& b;
  size_t at = 0;
  bool bad = false;
  bool Need(uint64 n) {
    if (bad || n > b.size() - at) bad = true;
    return !bad;
  }
  uint32 U32() {
    if (!Need(4)) return 0;
    uint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(uint8(b[at + i])) << (8 * i);
    at += 4;
    return v;
  }
  std::string Bytes(uint64 n) {
    if (!Need(n)) return {};
    at += n;
    return b.substr(at - n, n);
  }
  std::string Str() {
    uint64 n = 0;
    for (int i = 0;; ++i) {
      if (i == 5 || !Need(1)) return bad = true, std::string();
      const uint8 c = uint8(b[at++]);
      n |= uint64(c & 0x7F) << (7 * i);
      if (!(c & 0x80)) break;
    }
    return Bytes(n);
  }
};

// Reads a record; none when the class must refuse it. `used` is how many
// bytes the record takes (anything after it is not looked at).
std::optional<Model> Decode(const std::string& bytes, size_t* used = nullptr) {
  In in{bytes};
  Model m;
  in.Str(), in.U32(), in.U32();  // any class header
  in.Str(), in.U32(), in.U32();  // the resource block's header
  // The name is a text: a zero byte stored in it ends it.
  m.name = in.Str();
  m.name.resize(std::strlen(m.name.c_str()));
  m.w = in.U32(), m.h = in.U32(), m.format = in.U32();
  const uint32 n = in.U32();
  if (in.bad || !TargetOk(m.w, m.h, m.format)) return std::nullopt;
  for (uint32 i = 0; i < n; ++i) {
    Layer l;
    l.w = in.U32(), l.h = in.U32();
    const uint32 count = in.U32();
    l.bytes = in.Bytes(count);
    if (in.bad || !LayerOk(m.format, l.w, l.h, count)) return std::nullopt;
    m.layers.push_back(std::move(l));
  }
  if (used) *used = in.at;
  return m;
}

// ---- Seeded recipes ------------------------------------------------------------------------------

struct Rng {
  uint32 s;
  uint32 Next() { return s = s * 1664525u + 1013904223u, s >> 8; }
  uint32 Below(uint32 n) { return n ? Next() % n : 0; }
  std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = char(Next());
    return out;
  }
};

// A recipe the fill interface can make: target and layers in one format.
// Names are empty, short, or long enough for a two-byte length; sides reach
// the limits now and then; layers carry a few bytes more than a level now
// and then.
Model Seeded(uint32 seed) {
  Rng r{seed * 2654435761u + 1};
  Model m;
  static const char kChars[] = "abcXYZ_019!#-. ";
  const uint32 nameKind = r.Below(4);
  const size_t nameLength = nameKind == 0 ? 0 : nameKind == 3 ? 120 + r.Below(200) : 1 + r.Below(30);
  for (size_t i = 0; i < nameLength; ++i) m.name += kChars[r.Below(sizeof kChars - 1)];
  m.format = 1 + r.Below(9);
  auto side = [&](bool layer) -> uint32 {
    switch (r.Below(8)) {
      case 0: return layer ? 1 : 0;
      case 1: return 8192;
      default: return 1 + r.Below(layer ? 13 : 600);
    }
  };
  m.w = side(false), m.h = side(false);
  const uint32 layers = r.Below(4);
  for (uint32 i = 0; i < layers; ++i) {
    Layer l;
    l.w = side(true);
    l.h = l.w == 8192 ? 1 + r.Below(2) : side(true);
    if (uint64(l.w) * l.h > 20000) l.h = 1;
    l.bytes = r.Bytes(LevelBytes(m.format, l.w, l.h) + (r.Below(3) == 0 ? r.Below(9) : 0));
    m.layers.push_back(std::move(l));
  }
  return m;
}

class RecipeModel : public recipetest::RecipeFixture {
 protected:
  // Made through the fill interface, as a caller of cIKVTextureRecipe would.
  static cJQRefPtr<cKVTextureRecipeImageData> Make(const Model& m) {
    auto r = New();
    if (!m.name.empty()) r->SetResourceName(m.name.c_str(), nullptr);
    void* p = nullptr;
    EXPECT_TRUE(r->QueryInterface(kIIDTextureRecipe, &p));
    auto* recipe = static_cast<cIKVTextureRecipe*>(p);
    EXPECT_TRUE(recipe->SetFormat(sint32(m.w), sint32(m.h), uint8(m.format)));
    for (const Layer& l : m.layers)
      EXPECT_TRUE(recipe->AddLayer(sint32(l.w), sint32(l.h), uint8(m.format), l.bytes.data(), uint32(l.bytes.size())));
    recipe->Release();
    return r;
  }
  static std::string Written(cKVTextureRecipeImageData* r) {
    cSGMemoryWriter out;
    EXPECT_TRUE(r->Write(out));
    return out.mBytes;
  }
  static bool ReadInto(cKVTextureRecipeImageData* r, const std::string& bytes, size_t* used = nullptr) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    const bool ok = r->Read(in);
    if (used) *used = in.Position();
    return ok;
  }
  // Everything the recipe answers, in the model's terms.
  static Model Held(cKVTextureRecipeImageData* r) {
    Model m;
    m.name = r->GetResourceName() ? r->GetResourceName() : "";
    m.w = r->GetWidth(0), m.h = r->GetHeight(0), m.format = r->GetFormat();
    for (const auto& layer : r->GetLayers())
      m.layers.push_back({layer.mLevel->mnWidth, layer.mLevel->mnHeight,
                          std::string(layer.mLevel->mBytes.begin(), layer.mLevel->mBytes.end())});
    return m;
  }
  static void ExpectSame(const Model& want, cKVTextureRecipeImageData* r) {
    const Model got = Held(r);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(got.format, want.format);
    ASSERT_EQ(got.layers.size(), want.layers.size());
    for (size_t i = 0; i < want.layers.size(); ++i) {
      EXPECT_EQ(got.layers[i].w, want.layers[i].w) << "layer " << i;
      EXPECT_EQ(got.layers[i].h, want.layers[i].h) << "layer " << i;
      EXPECT_TRUE(got.layers[i].bytes == want.layers[i].bytes) << "layer " << i;
      EXPECT_EQ(r->GetLayers()[i].mnFormat, want.format) << "layers take the target's format";
    }
    for (uint32 level : {1u, 7u}) {
      EXPECT_EQ(r->GetWidth(level), want.w);
      EXPECT_EQ(r->GetHeight(level), want.h);
    }
    EXPECT_EQ(r->GetTotalByteCount(), 0u);
    EXPECT_EQ(r->GetLevelCount(), 1u);
    EXPECT_EQ(r->GetElementCount(), 1u);
  }
};

constexpr uint32 kSeeds = 300;

// Seeded recipes are written as the model writes them, framed by the persist
// writer as the model frames them, and the model's bytes read back (whole or
// framed, into fresh recipes and into recipes that held another one) to what
// was written; reading takes exactly the record's bytes.
TEST_F(RecipeModel, SeededRecipesWriteAndReadAsTheModelDoes) {
  auto used = Make(Seeded(kSeeds + 1));
  for (uint32 seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Model m = Seeded(seed);
    const std::string want = Encode(m);
    auto r = Make(m);
    ASSERT_EQ(Written(r.get()), want);
    cSGMemoryWriter framed;
    ASSERT_TRUE(SGWriteResourceRecord(r.get(), framed));
    ASSERT_EQ(framed.mBytes, Frame(want));

    size_t taken = 0;
    ASSERT_TRUE(ReadInto(used.get(), want, &taken));
    EXPECT_EQ(taken, want.size());
    ExpectSame(m, used.get());
    EXPECT_EQ(Written(used.get()), want);

    auto fresh = New();
    cSGMemoryReader in(reinterpret_cast<const uint8*>(framed.mBytes.data()), framed.mBytes.size());
    ASSERT_TRUE(SGReadResourceRecord(fresh.get(), in));
    ExpectSame(m, fresh.get());
  }
}

// Read reads one class header and does not look at it; the resource block's
// header is not looked at either.
TEST_F(RecipeModel, AnyLeadingClassHeaderIsRead) {
  const Model m = Seeded(7);
  const struct {
    const char* cls;
    uint32 id, version;
  } headers[] = {
      {"cImageData", 0x1C4A276C, 9},
      {"cKVTextureRecipeImageData", 0x6AEDE879, 1},
      {"", 0, 0},
      {"cImageData", 0x1C4A276C, 0xFFFFFFFF},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.cls);
    auto r = New();
    ASSERT_TRUE(ReadInto(r.get(), Encode(m, h.cls, h.id, h.version)));
    ExpectSame(m, r.get());
    EXPECT_EQ(Written(r.get()), Encode(m)) << "written again with the texture image's header";
  }
}

// Every cut of a seeded record is refused and leaves a recipe that already
// held something exactly as it was (its name included); bytes after a whole
// record are not read and change nothing.
TEST_F(RecipeModel, CutRecordsAreRefusedAndTrailingBytesIgnored) {
  size_t cuts = 0;
  for (uint32 seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Model m = Seeded(seed);
    const std::string record = Encode(m);
    if (record.size() > 4096) continue;
    const Model before = Seeded(seed + 1000);
    auto used = Make(before);
    const std::string held = Written(used.get());
    for (size_t n = 0; n < record.size(); ++n, ++cuts) {
      ASSERT_FALSE(ReadInto(used.get(), record.substr(0, n))) << "cut at " << n;
      ASSERT_EQ(Written(used.get()), held) << "cut at " << n;
    }
    ExpectSame(before, used.get());
    // The same through the persist reader's frame.
    const std::string framed = Frame(record);
    for (size_t n = 0; n < framed.size(); n += 1 + n / 64) {
      cSGMemoryReader in(reinterpret_cast<const uint8*>(framed.data()), n);
      ASSERT_FALSE(SGReadResourceRecord(used.get(), in)) << "framed cut at " << n;
      ASSERT_EQ(Written(used.get()), held) << "framed cut at " << n;
    }

    Rng rng{seed};
    const std::string trailing = rng.Bytes(1 + rng.Below(40));
    size_t taken = 0;
    ASSERT_TRUE(ReadInto(used.get(), record + trailing, &taken));
    EXPECT_EQ(taken, record.size());
    ExpectSame(m, used.get());
  }
  EXPECT_GT(cuts, 1000u);
}

// Damaged records, made by changing bytes of seeded ones: the class accepts
// exactly what the model accepts, and holds what the model read; a refused
// record leaves the recipe that was read into unchanged.
TEST_F(RecipeModel, DamagedRecordsAreReadAsTheModelReadsThem) {
  size_t accepted = 0, refused = 0;
  for (uint32 seed = 0; seed < 3000; ++seed) {
    Rng rng{seed + 77};
    const Model m = Seeded(seed % 200);
    std::string record = Encode(m);
    // One to three changed bytes, mostly in the words before the layer
    // bytes, where they change counts, sizes and the format.
    const size_t head = record.size() - (m.layers.empty() ? 0 : m.layers.back().bytes.size());
    for (uint32 k = 1 + rng.Below(3); k > 0; --k) {
      const size_t at = rng.Below(4) ? rng.Below(uint32(head)) : rng.Below(uint32(record.size()));
      const uint32 how = rng.Below(4);
      record[at] = how == 0 ? char(0) : how == 1 ? char(0xFF) : how == 2 ? char(record[at] ^ (1 << rng.Below(8))) : char(rng.Next());
    }
    if (rng.Below(5) == 0) record.resize(rng.Below(uint32(record.size())));

    SCOPED_TRACE("damaged seed " + std::to_string(seed));
    auto used = Make(Seeded(seed + 5000));
    const std::string held = Written(used.get());
    const std::optional<Model> want = Decode(record);
    const bool ok = ReadInto(used.get(), record);
    ASSERT_EQ(ok, want.has_value());
    if (ok) {
      ++accepted;
      ExpectSame(*want, used.get());
      ASSERT_EQ(Written(used.get()), Encode(*want));
    } else {
      ++refused;
      ASSERT_EQ(Written(used.get()), held);
    }
  }
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

// Records written by hand at the limits the class takes and just beyond them.
TEST_F(RecipeModel, LimitsOfTheStoredValues) {
  auto layer = [](uint32 format, uint32 w, uint32 h, sint64 extra) {
    return Layer{w, h, std::string(size_t(sint64(LevelBytes(format, w, h)) + extra), 'q')};
  };
  const struct {
    const char* what;
    Model m;
    bool ok;
  } cases[] = {
      {"no target, no layers", {"", 0, 0, 0, {}}, true},
      {"target at the side limit", {"t", 8192, 8192, 9, {}}, true},
      {"target beyond the side limit", {"t", 8193, 1, 1, {}}, false},
      {"target format 10", {"t", 1, 1, 10, {}}, false},
      {"24-bit layer of code 9, exact bytes", {"n", 4, 4, 9, {layer(9, 5, 3, 0)}}, true},
      {"24-bit layer of code 9, one byte short", {"n", 4, 4, 9, {layer(9, 5, 3, -1)}}, false},
      {"DXT1 layer, partial blocks", {"d", 4, 4, 4, {layer(4, 5, 5, 0)}}, true},
      {"DXT1 layer, one byte short", {"d", 4, 4, 4, {layer(4, 5, 5, -1)}}, false},
      {"DXT3 layer 1 x 1", {"d", 4, 4, 5, {layer(5, 1, 1, 0)}}, true},
      {"16-bit layer, bytes to spare", {"l", 2, 2, 7, {layer(7, 3, 3, 11)}}, true},
      {"layer at the side limit", {"s", 1, 1, 3, {layer(3, 8192, 1, 0)}}, true},
      {"layer beyond the side limit", {"s", 1, 1, 3, {layer(3, 8193, 1, 0)}}, false},
      {"layer of width 0", {"z", 1, 1, 3, {Layer{0, 1, "abc"}}}, false},
      {"layers with no target format", {"z", 1, 1, 0, {Layer{1, 1, "abcd"}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = Encode(c.m);
    ASSERT_EQ(Decode(record).has_value(), c.ok) << "the model itself";
    auto r = New();
    ASSERT_EQ(ReadInto(r.get(), record), c.ok);
    if (c.ok) {
      ExpectSame(c.m, r.get());
      EXPECT_EQ(Written(r.get()), record);
    }
  }
}

// A package file holding seeded recipes saved through the resource manager:
// read as the game reads package files, every recipe is one record under its
// key whose contents are the model's framed bytes; the resource manager loads
// each back as the recipe it was.
TEST_F(RecipeModel, PackageRecordsHoldTheModelBytes) {
  jqrestest::TempTree tree;
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(framework.RegisterService(manager));
  // The class as the common director and the common system register it.
  struct cRecipeDirector final : cJQCOMDirector {
    uint32 GetDirectorId() override { return 0x6AEDE87B; }
  } director;
  director.RegisterClass(kClsidTextureRecipeImageData, &KVNewTextureRecipeImageData);
  JQGetModuleCOMDirector()->AddSubDirector(&director);
  ASSERT_TRUE(cSGClassRegistry::Instance()->RegisterClass(kClsidTextureRecipeImageData));

  const std::string path = tree.Path("recipes.package");
  std::vector<std::pair<refpkg::Key, Model>> saved;
  {
    auto* package = new cJQDBSegmentPackedFile();
    cJQRefPtr<cJQDBSegment> segment(package);
    package->Init();
    package->SetPath(cJQString(path.c_str()));
    ASSERT_TRUE(package->Open(true, true));
    manager->AddSegment(segment.get());
    for (uint32 seed = 0; seed < 12; ++seed) {
      const Model m = Seeded(seed * 7 + 3);
      auto r = Make(m);
      const cJQResourceKey key{kClsidTextureRecipeImageData, 0x7F00A000, 0x100 + seed, seed % 3 ? 0u : 5u};
      r->SetKey(key);
      ASSERT_TRUE(manager->SaveResourceToSegment(r.get(), key, segment.get())) << seed;
      saved.push_back({refpkg::Key{key.mnType, key.mnGroup, key.mnInstance, key.mnInstanceHigh}, m});
    }
    ASSERT_TRUE(package->Flush());
    for (const auto& [k, m] : saved) {
      SCOPED_TRACE(refpkg::Name(k));
      void* loaded = nullptr;
      ASSERT_TRUE(manager->LoadResourceUncached(cJQResourceKey{k.type, k.group, k.instance, k.high},
                                                kClsidTextureRecipeImageData, &loaded));
      cJQRefPtr<cKVTextureRecipeImageData> back;
      back.Attach(static_cast<cKVTextureRecipeImageData*>(loaded));
      ExpectSame(m, back.get());
      // Loaded from the package, the recipe knows its segment; a record cut
      // short leaves it with its segment and name, a whole one with its
      // segment and the record's name.
      cJQDBSegment* home = back->GetSegment();
      ASSERT_EQ(home, segment.get());
      const Model other = Seeded(k.instance + 500);
      const std::string record = Encode(other);
      EXPECT_FALSE(ReadInto(back.get(), record.substr(0, record.size() - 1)));
      EXPECT_EQ(back->GetSegment(), home);
      ExpectSame(m, back.get());
      ASSERT_TRUE(ReadInto(back.get(), record));
      EXPECT_EQ(back->GetSegment(), home);
      ExpectSame(other, back.get());
    }
    manager->RemoveSegment(segment.get());
    package->Close();
  }

  const refpkg::Package file = refpkg::Read(refpkg::FileBytes(path));
  EXPECT_TRUE(file.ok()) << file.Problems();
  EXPECT_EQ(file.Keys().size(), saved.size());
  for (const auto& [k, m] : saved) {
    SCOPED_TRACE(refpkg::Name(k));
    auto it = file.records.find(k);
    ASSERT_NE(it, file.records.end());
    const std::string contents(it->second.bytes.begin(), it->second.bytes.end());
    EXPECT_EQ(contents, Frame(Encode(m)));
  }

  manager->Stop();
  framework.UnregisterService(manager);
  com.Stop();
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();
}

}  // namespace recmodel
