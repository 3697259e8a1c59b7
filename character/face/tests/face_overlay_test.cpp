// Overlay entries of the blend stack over a running skin catalogue: one
// entry per bin, switching off by subtype and bin, whether a family is on
// (with the hair tone's proxy as the fallback tone), the hair-tone
// descriptor of the current hair tone, and the tones and overlays a material
// definition names.
#include "character/face/tests/face_catalog_support.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"

using namespace facetest;

namespace {

using Strings = std::vector<std::string>;

// Families: A and B share bin 3 (A a texture overlay, B a mesh overlay), C
// has bin 4, all of subtype 7; D is subtype 8 in bin 5; P (bin 6) is filed
// for the proxy hair tone only; K (bin 7) is for babies only.
constexpr cKVGuid kA{0xA, 1, 1, 1}, kB{0xB, 1, 1, 1}, kC{0xC, 1, 1, 1}, kD{0xD, 1, 1, 1}, kP{0xE, 1, 1, 1},
    kK{0xF, 1, 1, 1}, kUnknown{0x99, 1, 1, 1};
constexpr cKVGuid kHair{0x21, 2, 2, 2}, kProxy{0x22, 2, 2, 2}, kOtherHair{0x23, 2, 2, 2}, kSkin{0x31, 3, 3, 3};

const std::string A = GuidText(kA), B = GuidText(kB), C = GuidText(kC), D = GuidText(kD), P = GuidText(kP),
                  K = GuidText(kK);

class FaceOverlays : public FaceCatalog {
 protected:
  void SetUp() override {
    FaceCatalog::SetUp();
    if (HasFatalFailure()) return;
    WriteFaceCatalog({Overlay("a", kA, 7, 3), Overlay("b", kB, 7, 3, true), Overlay("c", kC, 7, 4),
                      Overlay("d", kD, 8, 5), Overlay("p", kP, 7, 6, false, kProxy), Overlay("k", kK, 7, 7, false, {}, 0x01),
                      HairTone("hair", kHair, kProxy)});
  }
  void Push(const std::string& name, sint32 kind, float32 value) {
    mFace->Tables().blendStack.push_back({name, kind, 0, value, {}});
  }
  static std::string E(const std::string& name, int kind, const char* value) {
    return name + " " + std::to_string(kind) + " " + value;
  }
};

TEST_F(FaceOverlays, OneOverlayEntryPerBin) {
  mFace->PushHistoryMarker();
  mFace->SetOverlay(A.c_str(), true);
  mFace->SetOverlay(C.c_str(), true);
  EXPECT_EQ(Stack(), (Strings{E("", 5, "0.00"), E(A, 3, "1.00"), E(C, 3, "1.00")}));
  // B shares A's bin: A's entry becomes B's in place.
  mFace->SetOverlay(B.c_str(), true);
  EXPECT_EQ(Stack(), (Strings{E("", 5, "0.00"), E(B, 3, "1.00"), E(C, 3, "1.00")}));
  // Families the catalogue lacks, and texts that are no guid, change nothing.
  mFace->SetOverlay(GuidText(kUnknown).c_str(), true);
  mFace->SetOverlay("not a guid", true);
  mFace->SetOverlay(nullptr, false);
  EXPECT_EQ(Stack(), (Strings{E("", 5, "0.00"), E(B, 3, "1.00"), E(C, 3, "1.00")}));
  // Switched off, an entry stays with value 0, and its family is off.
  mFace->SetOverlay(C.c_str(), false);
  EXPECT_EQ(Stack(), (Strings{E("", 5, "0.00"), E(B, 3, "1.00"), E(C, 3, "0.00")}));
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, C.c_str()));
  EXPECT_TRUE(mFace->IsOverlayFamilyOn(3, 0, B.c_str()));
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, A.c_str()));
  // A Redo of an overlay entry of value 0.3 switches the family off, in place.
  mFace->Tables().redoStack.push_back({B, kBlendOverlay, 0, 0.3f, {}});
  mFace->Redo();
  EXPECT_EQ(Stack(), (Strings{E("", 5, "0.00"), E(B, 3, "0.00"), E(C, 3, "0.00")}));
  EXPECT_EQ(mFace->GetRedoStackSize(), 0u);
}

TEST_F(FaceOverlays, ZeroOverlayWeightsBySubtypeAndBin) {
  struct Case {
    sint32 subtype, bin;
    Strings values;  // of A, D, C, B, the marker
  };
  const Case cases[] = {
      {7, -1, {"0.00", "1.00", "0.00", "0.00", "0.00"}},
      {7, 4, {"1.00", "1.00", "0.00", "1.00", "0.00"}},
      {7, 3, {"0.00", "1.00", "1.00", "0.00", "0.00"}},
      {8, 5, {"1.00", "0.00", "1.00", "1.00", "0.00"}},
      {8, 3, {"1.00", "1.00", "1.00", "1.00", "0.00"}},
      {9, -1, {"1.00", "1.00", "1.00", "1.00", "0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subtype << " " << c.bin);
    mFace->ClearHistory();
    for (const std::string& name : {A, D, C, B}) Push(name, kBlendOverlay, 1.0f);
    mFace->PushHistoryMarker();
    mFace->ZeroOverlayWeights(c.subtype, c.bin);
    EXPECT_EQ(Stack(), (Strings{E(A, 3, c.values[0].c_str()), E(D, 3, c.values[1].c_str()),
                                E(C, 3, c.values[2].c_str()), E(B, 3, c.values[3].c_str()),
                                E("", 5, c.values[4].c_str())}));
  }
}

TEST_F(FaceOverlays, WhetherAFamilyIsOn) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float32>> stack;
    sint32 age, gender;
    std::string family;
    bool on;
  };
  const Case cases[] = {
      {"on", {{A, 1.0f}}, 3, 0, A, true},
      {"other case", {{"0000000A000000010000000100000001", 1.0f}}, 3, 1, A, true},
      {"lower on, upper off", {{A, 1.0f}, {C, 1.0f}, {A, 0.0f}}, 3, 0, A, false},
      {"lower off, upper on", {{A, 0.0f}, {A, 0.6f}}, 3, 0, A, true},
      {"not on the stack", {{C, 1.0f}}, 3, 0, A, false},
      {"family unknown", {{A, 1.0f}}, 3, 0, GuidText(kUnknown), false},
      {"no guid", {{A, 1.0f}}, 3, 0, "xyz", false},
      {"baby family at age 0", {{K, 1.0f}}, 0, 2, K, true},
      {"baby family at age 3", {{K, 1.0f}}, 3, 0, K, false},
      {"age index 6 gives flag 0", {{A, 1.0f}}, 6, 0, A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mFace->ClearHistory();
    for (const auto& [name, value] : c.stack) Push(name, kBlendOverlay, value);
    EXPECT_EQ(mFace->IsOverlayFamilyOn(c.age, c.gender, c.family.c_str()), c.on);
  }
}

TEST_F(FaceOverlays, TheHairTonesProxyIsTheFallbackTone) {
  Push(P, kBlendOverlay, 1.0f);
  // P is filed under the proxy tone only: with the hair tone whose proxy it
  // is, the second query finds it.
  mFace->SetHairTone(kHair);
  cIKVHairToneDescriptor* tone = mFace->FindHairToneDescriptor();
  ASSERT_NE(tone, nullptr);
  EXPECT_STREQ(tone->GetDescriptor()->GetName(), "hair");
  EXPECT_TRUE(mFace->IsOverlayFamilyOn(3, 0, P.c_str()));
  // A hair tone without descriptor is its own fallback: no second query.
  mFace->SetHairTone(kOtherHair);
  EXPECT_EQ(mFace->FindHairToneDescriptor(), nullptr);
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, P.c_str()));
  // The null hair tone is a tone like any other: it matches overlays
  // filed without a tone, not P.
  mFace->SetHairTone(cKVGuid{});
  EXPECT_EQ(mFace->FindHairToneDescriptor(), nullptr);
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, P.c_str()));
  mFace->Tables().blendStack.clear();
  Push(A, kBlendOverlay, 1.0f);
  EXPECT_TRUE(mFace->IsOverlayFamilyOn(3, 0, A.c_str()));
}

// A material manager the scene graph's accessors hand out.
class FaceAppearance : public FaceOverlays {
 protected:
  void SetUp() override {
    FaceOverlays::SetUp();
    if (HasFatalFailure()) return;
    SGProvideNameTable(&NameTableInstance());
    NameTableInstance().Init();
    mManager = new cMaterialManager();
    mManager->Start();
    SGProvideMaterialManager(mManager);
    SGResetAccessorCaches();
  }
  void TearDown() override {
    SGProvideMaterialManager(nullptr);
    SGResetAccessorCaches();
    if (mManager) {
      mManager->Shutdown();
      mManager->Release();
    }
    FaceOverlays::TearDown();
  }
  void Material(const char* name, const std::vector<std::pair<const char*, std::string>>& parameters) {
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(name);
    d->SetDefinitionName("StandardMaterial");
    for (const auto& [key, value] : parameters) d->SetParameter(key, value.c_str());
    mManager->RegisterMaterialDefinition(d.get(), kMaterialLoaded);
  }
  cMaterialManager* mManager = nullptr;
};

TEST_F(FaceAppearance, TonesAndOverlaysFromTheMaterial) {
  Material("look", {{"cafHairTone", "{" + GuidText(kHair) + "}"},
                    {"cafSkinTone", GuidText(kSkin)},
                    {"cafNumOverlays", "3"},
                    {"cafOverlay0", "nocomma"},
                    {"cafOverlay1", A + ",first"},
                    {"cafOverlay2", C + ","},
                    {"cafOverlay3", D + ",past the count"},
                    {"cafOverlay01", D + ",not the form of an index"}});
  mFace->PushHistoryMarker();
  mFace->ApplyMaterialAppearance("look", true);
  // The text without comma gives an overlay of empty name, appended on the
  // emptied stack without the catalogue.
  EXPECT_EQ(Stack(), (Strings{E("", 3, "1.00"), E(A, 3, "1.00"), E(C, 3, "1.00")}));
  EXPECT_EQ(mFace->GetHairTone(), kHair);
  EXPECT_EQ(mFace->GetSkinTone(), kSkin);

  // A stored count of 2^31 walks the one overlay the material has.
  Material("huge", {{"cafNumOverlays", "2147483648"}, {"cafOverlay0", B + ",b"}});
  mFace->ApplyMaterialAppearance("huge", false);
  EXPECT_EQ(Stack(), (Strings{E("", 3, "1.00"), E(B, 3, "1.00"), E(C, 3, "1.00")}));
  // A count that is no number reads as 0; absent tones stay.
  Material("nonumber", {{"cafNumOverlays", "many"}, {"cafOverlay0", D + ",d"}});
  mFace->ApplyMaterialAppearance("nonumber", false);
  Material("negative", {{"cafNumOverlays", "-4"}, {"cafOverlay0", D + ",d"}});
  mFace->ApplyMaterialAppearance("negative", false);
  EXPECT_EQ(Stack(), (Strings{E("", 3, "1.00"), E(B, 3, "1.00"), E(C, 3, "1.00")}));
  EXPECT_EQ(mFace->GetHairTone(), kHair);
  // A material the manager does not know changes nothing but the clearing.
  mFace->ApplyMaterialAppearance("nosuch", false);
  mFace->ApplyMaterialAppearance(nullptr, false);
  EXPECT_EQ(mFace->GetBlendStackSize(), 3u);
  mFace->ApplyMaterialAppearance("nosuch", true);
  EXPECT_EQ(mFace->GetBlendStackSize(), 0u);
  EXPECT_EQ(mFace->GetSkinTone(), kSkin);
}

}  // namespace
