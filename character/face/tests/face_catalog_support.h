#pragma once
// The face tests over a running skin catalogue: the skins' catalogue fixture
// with a face system registered next to it, and the face descriptors the
// face system asks for (overlays in bins, hair tones with proxies, neutral
// faces), written into a catalogue package by our own writer.
#include <cstdio>
#include <string>
#include <vector>

#include "character/face/KVFaceSystem.h"
#include "character/skins/KVFaceDescriptors.h"
#include "character/skins/KVSkinDescriptors.h"
#include "character/skins/tests/support/SkinCatalogTestSupport.h"
#include "character/tests/character_scene_support.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/SGNodesDirector.h"

namespace facetest {

// The text form of a guid as the blend stack holds it: four words of eight
// hexadecimal digits.
inline std::string GuidText(const cKVGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", g.d0, g.d1, g.d2, g.d3);
  return text;
}

class FaceCatalog : public kvskintest::SkinCatalogFixture {
 protected:
  void SetUp() override {
    SkinCatalogFixture::SetUp();
    if (HasFatalFailure()) return;
    mFace = new cKVFaceSystem();
    ASSERT_TRUE(mFramework.RegisterService(mFace.get()));
  }
  void TearDown() override {
    if (mFace) {
      mFace->Shutdown();
      mFramework.UnregisterService(mFace.get());
      mFace.Clear();
    }
    SkinCatalogFixture::TearDown();
  }

  static cJQResourceKey Key(uint32 type, uint32 instance) { return {type, kSkinCatalogGroup, instance, 0}; }

  // A texture overlay (kind 4) or, with `mesh`, a mesh overlay (kind 5) of
  // every age and gender, species 1.
  cJQRefPtr<cKVCharacterDescriptor> Overlay(const char* name, const cKVGuid& family, uint32 subtype, uint32 bin,
                                            bool mesh = false, const cKVGuid& hairTone = {}, uint8 age = 0x3F) {
    cJQRefPtr<cKVCharacterDescriptor> held;
    if (mesh) {
      auto d = Make<cKVMeshOverlayDescriptor>(kTypeMeshOverlay);
      d->SetFamily(family), d->SetSubtype(subtype), d->SetBin(bin), d->SetHairTone(hairTone);
      held = d.get();
    } else {
      auto d = Make<cKVTextureOverlayDescriptor>(kTypeTextureOverlay);
      d->SetFamily(family), d->SetSubtype(subtype), d->SetBin(bin), d->SetHairTone(hairTone);
      held = d.get();
    }
    held->SetName(name), held->SetAge(age), held->SetGender(3), held->SetSpecies(1);
    return held;
  }
  cJQRefPtr<cKVCharacterDescriptor> HairTone(const char* name, const cKVGuid& family, const cKVGuid& proxy) {
    auto d = Make<cKVHairToneDescriptor>(kTypeHairTone);
    d->SetFamily(family), d->SetProxy(proxy);
    d->SetName(name), d->SetAge(0x3F), d->SetGender(3), d->SetSpecies(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  // A "faceneutral" descriptor of the age flags and gender bits.
  cJQRefPtr<cKVCharacterDescriptor> Neutral(uint8 ageFlags, uint8 genderBits, const cJQResourceKey& shape) {
    auto d = Make<cKVFaceNeutralDescriptor>(kTypeFaceNeutral);
    d->SetShapeKey(shape);
    d->SetName("faceneutral"), d->SetAge(ageFlags), d->SetGender(genderBits), d->SetSpecies(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }

  // A face region of every age and gender, named as the face system asks.
  cJQRefPtr<cKVCharacterDescriptor> Region(const char* name, const cJQResourceKey& shape, uint8 age = 0x3F) {
    auto d = Make<cKVFaceRegionDescriptor>(kTypeFaceRegion);
    d->SetShapeKey(shape);
    d->SetName(name), d->SetAge(age), d->SetGender(3), d->SetSpecies(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  cJQRefPtr<cKVCharacterDescriptor> Archetype(const cKVGuid& family, const cJQResourceKey& shape, uint8 age = 0x3F) {
    auto d = Make<cKVFaceArchetypeDescriptor>(kTypeFaceArchetype);
    d->SetShapeKey(shape), d->SetFamily(family);
    d->SetName("archetype"), d->SetAge(age), d->SetGender(3), d->SetSpecies(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  // A face modifier of the age bits compared against the face of
  // `compareAge` (an age flag) and `compareGender`.
  cJQRefPtr<cKVCharacterDescriptor> Modifier(const cKVGuid& family, const cJQResourceKey& shape, uint8 age,
                                             uint16 compareAge, uint16 compareGender, float32 positiveScale,
                                             float32 negativeScale, float32 positiveLimit, float32 negativeLimit) {
    auto d = Make<cKVFaceModifierDescriptor>(kTypeFaceModifier);
    d->SetShapeKey(shape), d->SetFamily(family), d->SetCompareAge(compareAge), d->SetCompareGender(compareGender);
    d->SetPositiveScale(positiveScale), d->SetNegativeScale(negativeScale);
    d->SetPositiveLimit(positiveLimit), d->SetNegativeLimit(negativeLimit);
    d->SetName("modifier"), d->SetAge(age), d->SetGender(3), d->SetSpecies(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }

  // Writes the descriptors, numbered from 1, into the base "Skins/" folder's
  // face package; the catalogue reads them on its first query.
  void WriteFaceCatalog(const std::vector<cJQRefPtr<cKVCharacterDescriptor>>& descriptors) {
    std::vector<kvskintest::Entry> entries;
    uint32 instance = 1;
    for (const auto& d : descriptors) {
      uint32 type = 0;
      switch (d->GetKind()) {
        case kDescriptorKindSkin: type = kTypeSkin; break;
        case kDescriptorKindHairTone: type = kTypeHairTone; break;
        case kDescriptorKindTextureOverlay: type = kTypeTextureOverlay; break;
        case kDescriptorKindMeshOverlay: type = kTypeMeshOverlay; break;
        case kDescriptorKindFaceNeutral: type = kTypeFaceNeutral; break;
        case kDescriptorKindFaceRegion: type = kTypeFaceRegion; break;
        case kDescriptorKindFaceArchetype: type = kTypeFaceArchetype; break;
        case kDescriptorKindFaceModifier: type = kTypeFaceModifier; break;
        default: ADD_FAILURE() << "no face catalogue kind " << d->GetKind(); return;
      }
      entries.push_back({Key(type, instance++), d.get()});
    }
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Faces.package", entries));
    mCatalog->Rescan();
  }

  // The blend stack as (name, kind, value) texts.
  std::vector<std::string> Stack() {
    std::vector<std::string> out;
    for (const sKVBlendEntry& e : mFace->Tables().blendStack) {
      char text[160];
      std::snprintf(text, sizeof text, "%s %d %.2f", e.name.c_str(), e.kind, double(e.value));
      out.push_back(text);
    }
    return out;
  }

  cJQRefPtr<cKVFaceSystem> mFace;
};

// The same with the scene graph's resource classes (nodes, resource nodes,
// shapes, geometry) registered, and a package of scene resources that our
// own writer fills and the persistence system then reads.
class FaceScene : public FaceCatalog {
 protected:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    FaceCatalog::SetUp();
    if (HasFatalFailure()) return;
    charscenetest::RegisterSceneClasses();
    if (HasFatalFailure()) return;
    mScenePackage = AddPackageSegment("Game/Res/Sims3D/Faces.package");
    ASSERT_TRUE(mScenePackage);
  }
  void TearDown() override {
    FaceCatalog::TearDown();
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
  }
  // Saves the resource under its name into the scene package; its key.
  cJQResourceKey SaveScene(cSGResource& resource, const char* name) {
    cJQResourceKey key;
    EXPECT_TRUE(resource.SetResourceName(name, mScenePackage.get())) << name;
    resource.SetModified(true);
    EXPECT_TRUE(resource.SaveToSegment()) << name;
    EXPECT_TRUE(mScenePackage->Flush());
    // Listed again, so that the persistence system files the package under
    // the groups of its records.
    mPersist->RemoveSegment(mScenePackage.get());
    mPersist->AddSegment(mScenePackage.get());
    resource.GetKey(&key);
    return key;
  }

  cJQRefPtr<cJQDBSegmentPackedFile> mScenePackage;
};

}  // namespace facetest
