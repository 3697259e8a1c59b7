// Texture recipe image data: the recipe interface, the texture-image
// queries, the stream form (round trip, the texture image's class header),
// refused records of every kind, and the class through the pattern director,
// the scene graph's class registry and a package.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "pattern/KVTextureRecipeImageData.h"
#include "pattern/tests/recipe_test_support.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

class Recipe : public recipetest::RecipeFixture {
 protected:
  // A 16 x 8 DXT5 target with a 4 x 4 and an 8 x 2 layer of counted bytes.
  static cJQRefPtr<cKVTextureRecipeImageData> Sample() {
    auto r = New();
    r->SetResourceName("brick_recipe_txtr", nullptr);
    EXPECT_TRUE(r->SetFormat(16, 8, kImageFormatDXT5));
    std::vector<uint8> a(16), b(16 * 2);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8(i * 3 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8(200 - i);
    EXPECT_TRUE(r->AddLayer(4, 4, kImageFormatDXT5, a.data(), uint32(a.size())));
    EXPECT_TRUE(r->AddLayer(8, 2, kImageFormatDXT5, b.data(), uint32(b.size())));
    return r;
  }
  static std::string Bytes(cKVTextureRecipeImageData* r) {
    cSGMemoryWriter out;
    EXPECT_TRUE(r->Write(out));
    return out.mBytes;
  }
  static bool ReadInto(cKVTextureRecipeImageData* r, const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return r->Read(in);
  }
};

// Little-endian words and counted strings in the resource stream's form.
struct Stream {
  std::string b;
  Stream& u32(uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    return *this;
  }
  Stream& str(const char* s) {
    b.push_back(char(std::strlen(s)));
    b += s;
    return *this;
  }
  Stream& header(const char* name, uint32 id, uint32 version) { return str(name).u32(id).u32(version); }
  Stream& head() { return header("cImageData", kClsidImageData, 9).header("cSGResource", 0, 2).str("r_txtr"); }
  Stream& raw(size_t n, char c) {
    b.append(n, c);
    return *this;
  }
};

TEST_F(Recipe, RoundTripKeepsTargetAndLayersByteForByte) {
  auto r = Sample();
  const std::string bytes = Bytes(r.get());
  // The texture image's class header leads, then the resource block.
  cSGMemoryReader probe(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  cSGClassDescriptor header;
  ASSERT_TRUE(probe.ReadClassDescriptor(header));
  EXPECT_EQ(header.msName, "cImageData");
  EXPECT_EQ(header.mnClassId, 0x1C4A276Cu);
  EXPECT_EQ(header.mnVersion, 9u);

  auto back = New();
  ASSERT_TRUE(ReadInto(back.get(), bytes));
  EXPECT_STREQ(back->GetResourceName(), "brick_recipe_txtr");
  EXPECT_EQ(back->GetWidth(0), 16u);
  EXPECT_EQ(back->GetHeight(0), 8u);
  EXPECT_EQ(back->GetFormat(), uint32(kImageFormatDXT5));
  ASSERT_EQ(back->GetLayers().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const cLevelInfo& a = *r->GetLayers()[i].mLevel;
    const cLevelInfo& b = *back->GetLayers()[i].mLevel;
    EXPECT_EQ(a.mnWidth, b.mnWidth);
    EXPECT_EQ(a.mnHeight, b.mnHeight);
    EXPECT_EQ(a.mBytes, b.mBytes);
    EXPECT_EQ(back->GetLayers()[i].mnFormat, uint32(kImageFormatDXT5));
  }
  EXPECT_EQ(Bytes(back.get()), bytes);

  // An empty recipe (as the factory makes it) stores and reads back too.
  auto empty = New();
  auto emptyBack = New();
  ASSERT_TRUE(ReadInto(emptyBack.get(), Bytes(empty.get())));
  EXPECT_TRUE(emptyBack->GetLayers().empty());
  EXPECT_EQ(emptyBack->GetWidth(0), 0u);
}

TEST_F(Recipe, QueriesAnswerTheTargetAtEveryLevelAndPixelsAreInert) {
  auto r = Sample();
  ASSERT_TRUE(r->SetFormat(64, 32, kImageFormatA8R8G8B8));
  for (uint32 level : {0u, 1u, 5u, 15u}) {
    EXPECT_EQ(r->GetWidth(level), 64u);
    EXPECT_EQ(r->GetHeight(level), 32u);
  }
  EXPECT_EQ(r->GetFormat(), uint32(kImageFormatA8R8G8B8));
  EXPECT_EQ(r->GetTotalByteCount(), 0u);
  EXPECT_EQ(r->GetElementCount(), 1u);
  EXPECT_EQ(r->GetLevelCount(), 1u);
  EXPECT_EQ(r->GetLayers().size(), 2u) << "SetFormat keeps the layers";

  // What the recipe holds (its layers are DXT5 and its target no longer is,
  // so it cannot be written as it stands).
  auto state = [&] {
    std::string held = std::to_string(r->GetWidth(0)) + "x" + std::to_string(r->GetHeight(0)) + "/" +
                       std::to_string(r->GetFormat()) + "/" + std::to_string(r->GetTotalByteCount());
    for (const auto& layer : r->GetLayers())
      held += "|" + std::to_string(layer.mnFormat) + ":" +
              std::string(layer.mLevel->mBytes.begin(), layer.mLevel->mBytes.end());
    return held;
  };
  const std::string before = state();
  const float32 white[4] = {1, 1, 1, 1};
  r->SetPixelARGB(3, 3, white, 0);
  r->SetPixelRGB(1, 2, white, 0);
  r->SetPixelAlpha(0, 0, 1.0f, 0);
  r->FillARGB(white, -1);
  r->FillRGB(white, 0);
  EXPECT_EQ(state(), before);
  float32 argb[4] = {9, 9, 9, 9}, rgb[3] = {9, 9, 9};
  r->GetPixelARGB(3, 3, 0, argb);
  r->GetPixelRGB(3, 3, 0, rgb);
  for (float32 v : argb) EXPECT_EQ(v, 0.0f);
  for (float32 v : rgb) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(r->GetPixelAlpha(3, 3, 0), 0.0f);

  // Interfaces: the class id gives the object, the recipe id the recipe, the
  // texture image's id nothing (its askers expect a cImageData).
  void* p = nullptr;
  ASSERT_TRUE(r->QueryInterface(kClsidTextureRecipeImageData, &p));
  EXPECT_EQ(p, r.get());
  r->Release();
  ASSERT_TRUE(r->QueryInterface(kIIDTextureRecipe, &p));
  auto* recipe = static_cast<cIKVTextureRecipe*>(p);
  EXPECT_EQ(recipe->GetImageData(), r.get());
  recipe->Release();
  EXPECT_FALSE(r->QueryInterface(kIIDImageData, &p));
  EXPECT_STREQ(r->GetTypeCode(), "6ty");
  EXPECT_STREQ(r->GetNameSuffix(), "_txtr");
  EXPECT_EQ(r->GetClassDescriptor().msName, "cKVTextureRecipeImageData");
  EXPECT_EQ(r->GetClassDescriptor().mnVersion, 1u);
}

TEST_F(Recipe, FillOperationsRefuseWhatCannotBeATexture) {
  auto r = New();
  const std::vector<uint8> bytes(4 * 4 * 4, 7);
  struct sCase {
    const char* what;
    sint32 w, h;
    uint8 format;
    uint32 count;
  } const cases[] = {
      {"too few bytes for the size", 4, 4, kImageFormatA8R8G8B8, 63},
      {"unknown format", 4, 4, 10, 64},
      {"no format", 4, 4, 0, 64},
      {"zero width", 0, 4, kImageFormatA8R8G8B8, 64},
      {"negative height", 4, -1, kImageFormatA8R8G8B8, 64},
      {"side above the image limit", 8193, 1, kImageFormatA8, 64},
  };
  for (const sCase& c : cases) EXPECT_FALSE(r->AddLayer(c.w, c.h, c.format, bytes.data(), c.count)) << c.what;
  EXPECT_TRUE(r->GetLayers().empty());
  EXPECT_TRUE(r->AddLayer(4, 4, kImageFormatA8R8G8B8, bytes.data(), 64));
  EXPECT_FALSE(r->SetFormat(-1, 4, kImageFormatA8));
  EXPECT_FALSE(r->SetFormat(4, 9000, kImageFormatA8));
  EXPECT_FALSE(r->SetFormat(4, 4, 12));
  EXPECT_EQ(r->GetWidth(0), 0u);
}

TEST_F(Recipe, DamagedRecordsAreRefusedWholeAndChangeNothing) {
  auto r = Sample();
  const std::string good = Bytes(r.get());
  const std::string before = good;

  // Every cut of a good record fails.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(ReadInto(r.get(), good.substr(0, n))) << "cut at " << n;
  EXPECT_EQ(Bytes(r.get()), before) << "name, target and layers unchanged";

  struct sCase {
    const char* what;
    std::string bytes;
  } const cases[] = {
      {"layer count beyond the bytes left", Stream().head().u32(4).u32(4).u32(1).u32(0xFFFFFFFF).b},
      {"byte count beyond the bytes left",
       Stream().head().u32(4).u32(4).u32(3).u32(1).u32(4).u32(4).u32(0x7FFFFFF0).raw(16, 'x').b},
      {"layer bytes too few for its size", Stream().head().u32(4).u32(4).u32(1).u32(1).u32(4).u32(4).u32(63).raw(63, 'x').b},
      {"layers in an unknown format", Stream().head().u32(4).u32(4).u32(77).u32(1).u32(1).u32(1).u32(8).raw(8, 'x').b},
      {"layers without a format", Stream().head().u32(4).u32(4).u32(0).u32(1).u32(1).u32(1).u32(8).raw(8, 'x').b},
      {"target side above the image limit", Stream().head().u32(9000).u32(4).u32(1).u32(0).b},
      {"layer side above the image limit",
       Stream().head().u32(4).u32(4).u32(3).u32(1).u32(70000).u32(1).u32(16).raw(16, 'x').b},
      {"second layer cut short",
       Stream().head().u32(4).u32(4).u32(3).u32(2).u32(4).u32(4).u32(16).raw(16, 'a').u32(4).u32(4).u32(16).raw(3, 'b').b},
  };
  for (const sCase& c : cases) {
    EXPECT_FALSE(ReadInto(r.get(), c.bytes)) << c.what;
    EXPECT_EQ(Bytes(r.get()), before) << c.what;
  }
  // The same layout with sound counts reads.
  auto fresh = New();
  EXPECT_TRUE(ReadInto(fresh.get(), Stream().head().u32(4).u32(4).u32(3).u32(1).u32(4).u32(4).u32(16).raw(16, 'x').b));
  EXPECT_STREQ(fresh->GetResourceName(), "r_txtr");
}

// The class through the director: made by class id, known to the scene
// graph's class registry once the director starts, and stored in a package
// record that the resource manager loads back as a recipe.
TEST_F(Recipe, TheRegisteredClassLetsPackagesCarryRecipes) {
  jqrestest::TempTree tree;
  cJQFrameWork framework;
  JQSetFrameWork(&framework);
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(framework.RegisterService(manager));
  // The class as the program's director registers it.
  struct cRecipeDirector final : cJQCOMDirector {
    uint32 GetDirectorId() override { return 0x6AEDE87A; }
  } director;
  director.RegisterClass(kClsidTextureRecipeImageData, &KVNewTextureRecipeImageData);
  JQGetModuleCOMDirector()->AddSubDirector(&director);

  void* p = nullptr;
  cJQRefPtr<cIJQUnknown> made(KVNewTextureRecipeImageData());
  ASSERT_TRUE(made->QueryInterface(kIIDTextureRecipe, &p));
  static_cast<cIKVTextureRecipe*>(p)->Release();
  EXPECT_FALSE(made->QueryInterface(kIIDImageData, &p));

  // What the common system's start does for the class.
  EXPECT_TRUE(cSGClassRegistry::Instance()->RegisterClass(kClsidTextureRecipeImageData));
  cIJQPersistResourceFactory* factory = nullptr;
  ASSERT_TRUE(manager->GetFactoryForType(kClsidTextureRecipeImageData, &factory));
  EXPECT_EQ(static_cast<void*>(factory), static_cast<void*>(static_cast<cIJQPersistResourceFactory*>(cSGClassRegistry::Instance())));
  factory->Release();

  {
    auto* package = new cJQDBSegmentPackedFile();
    cJQRefPtr<cJQDBSegment> segment(package);
    package->Init();
    package->SetPath(cJQString(tree.Path("recipes.package").c_str()));
    ASSERT_TRUE(package->Open(true, true));
    manager->AddSegment(segment.get());
    auto r = Sample();
    const cJQResourceKey key{kClsidTextureRecipeImageData, 0x7F000001, 0x1234, 0};
    r->SetKey(key);
    ASSERT_TRUE(manager->SaveResourceToSegment(r.get(), key, segment.get()));
    void* loaded = nullptr;
    ASSERT_TRUE(manager->LoadResourceUncached(key, kClsidTextureRecipeImageData, &loaded));
    cJQRefPtr<cKVTextureRecipeImageData> back;
    back.Attach(static_cast<cKVTextureRecipeImageData*>(loaded));
    EXPECT_EQ(Bytes(back.get()), Bytes(r.get()));
    manager->RemoveSegment(segment.get());
    package->Close();
  }
  manager->Stop();
  framework.UnregisterService(manager);
  com.Stop();
  JQSetFrameWork(nullptr);
  JQResetModuleCOMDirector();  // the framework's COM object goes with it
}

}  // namespace

namespace {

// The stream form written from its definition: the texture image's class
// header, the resource block with the name as a counted string (7-bit
// groups), then the target and the layers as little-endian words.
std::string RefRecipeBytes(const std::string& name, uint32 w, uint32 h, uint32 format,
                           const std::vector<std::tuple<uint32, uint32, std::string>>& layers) {
  std::string b;
  auto u32 = [&](uint32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  };
  auto str = [&](const std::string& s) {
    uint32 n = uint32(s.size());
    do {
      b.push_back(char((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    b += s;
  };
  str("cImageData"), u32(0x1C4A276C), u32(9);
  str("cSGResource"), u32(0), u32(2), str(name);
  u32(w), u32(h), u32(format), u32(uint32(layers.size()));
  for (const auto& [lw, lh, bytes] : layers) u32(lw), u32(lh), u32(uint32(bytes.size())), b += bytes;
  return b;
}

}  // namespace

// Field values at their limits: the bytes written are the definition's, and
// what is written reads back to the same bytes. A recipe whose layers are in
// another format than its target cannot be stored as it is (the stream gives
// every layer the target's format); writing it must fail rather than store a
// record that reads back refused.
TEST_F(Recipe, WrittenBytesFollowTheStreamFormAndReadBackAtTheLimits) {
  uint32 seed = 5;
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
    return s;
  };
  const std::string longName = std::string(300, 'n') + "_txtr";
  struct sLayerSpec {
    uint32 w, h, extra;
  };
  const struct sCase {
    const char* what;
    std::string name;
    sint32 w, h;
    uint8 format;
    std::vector<sLayerSpec> layers;
  } cases[] = {
      {"empty target, no layers", "", 0, 0, 0, {}},
      {"largest target, one-pixel layer", "a_txtr", 8192, 8192, kImageFormatA8, {{1, 1, 0}}},
      {"long name, layers at both side limits", longName, 1, 1, kImageFormatA8, {{8192, 1, 0}, {1, 8192, 3}}},
      {"DXT5 target, partial blocks", "d_txtr", 5, 3, kImageFormatDXT5, {{5, 3, 0}, {1, 1, 1}}},
      {"normal map, bytes beyond the size", "m_txtr", 64, 64, kImageFormatNormalMap, {{2, 2, 100}}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = New();
    // Named without a resource manager: the name is taken, the key not filed.
    if (!c.name.empty()) r->SetResourceName(c.name.c_str(), nullptr);
    ASSERT_TRUE(r->SetFormat(c.w, c.h, c.format));
    std::vector<std::tuple<uint32, uint32, std::string>> layers;
    for (const sLayerSpec& l : c.layers) {
      const std::string b = bytes(SGLevelByteSize(c.format, l.w, l.h) + l.extra);
      ASSERT_TRUE(r->AddLayer(sint32(l.w), sint32(l.h), c.format, b.data(), uint32(b.size())));
      layers.emplace_back(l.w, l.h, b);
    }
    const std::string written = Bytes(r.get());
    ASSERT_EQ(written, RefRecipeBytes(c.name, uint32(c.w), uint32(c.h), c.format, layers));
    auto back = New();
    ASSERT_TRUE(ReadInto(back.get(), written));
    EXPECT_EQ(Bytes(back.get()), written);
  }

  // Layers in another format than the target's: refused when written.
  const std::string argb = bytes(4 * 4 * 4), block = bytes(16);
  const struct {
    const char* what;
    bool setTarget;
    uint8 target, layer;
    const std::string* data;
  } mixed[] = {
      {"32-bit layer, DXT5 target", true, kImageFormatDXT5, kImageFormatA8R8G8B8, &argb},
      {"DXT5 layer, 32-bit target", true, kImageFormatA8R8G8B8, kImageFormatDXT5, &block},
      {"layer before any target", false, 0, kImageFormatDXT5, &block},
  };
  for (const auto& m : mixed) {
    SCOPED_TRACE(m.what);
    auto r = New();
    if (m.setTarget) {
      ASSERT_TRUE(r->SetFormat(4, 4, m.target));
    }
    ASSERT_TRUE(r->AddLayer(4, 4, m.layer, m.data->data(), uint32(m.data->size())));
    cSGMemoryWriter out;
    EXPECT_FALSE(r->Write(out)) << "a record that would read back refused or changed";
    EXPECT_TRUE(out.mBytes.empty());
    // Brought to the layer's format, the same recipe stores and reads back.
    ASSERT_TRUE(r->SetFormat(4, 4, m.layer));
    auto back = New();
    ASSERT_TRUE(ReadInto(back.get(), Bytes(r.get())));
    ASSERT_EQ(back->GetLayers().size(), 1u);
    EXPECT_EQ(back->GetLayers()[0].mnFormat, uint32(m.layer));
    EXPECT_EQ(back->GetLayers()[0].mLevel->mBytes, r->GetLayers()[0].mLevel->mBytes);
  }
}
