// Face resources the face system loads through the persistence system: the
// neutral face shape of a catalogue "faceneutral" descriptor (loaded past
// the resource manager's cache, kept per age and gender) and the base face
// meshes ("_cres" trees, loaded once).
#include "character/face/tests/face_catalog_support.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"

using namespace facetest;

namespace {

class FaceResources : public FaceScene {
 protected:
  // A shape of one level: a small sphere of position, normal and texture
  // coordinate made by the indexed mesh builder, saved with its geometry.
  cJQResourceKey SaveNeutralShape(const char* shapeName, const char* geometryName) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "face", false));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    if (!geometry) return {};
    SaveScene(geometry->GetResourcePart(), geometryName);
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    const cJQResourceKey key = SaveScene(shape->GetResourcePart(), shapeName);
    shape.Clear();
    geometry.Clear();
    mPersist->PurgeCaches();
    return key;
  }
};

TEST_F(FaceResources, NeutralFacesPerAgeAndGender) {
  const cJQResourceKey shapeKey = SaveNeutralShape("adultNeutral_shpe", "adultNeutral_gmnd");
  cJQResourceKey missing = shapeKey;
  missing.mnInstance ^= 0x5A5A;
  // Adults (age flag 0x08) of gender 0 (gender bit 2) have a shape; babies
  // of gender 1 a descriptor whose shape is missing.
  WriteFaceCatalog({Neutral(0x08, 2, shapeKey), Neutral(0x01, 1, missing)});

  cShape* adult = mFace->GetNeutralFace(3, 0);
  ASSERT_NE(adult, nullptr);
  ASSERT_EQ(adult->GetLevels().size(), 1u);
  EXPECT_NE(adult->GetLevels()[0].geometry, nullptr);
  // Kept in the face system's place, not in the resource manager's cache.
  EXPECT_FALSE(mPersist->IsResourceCached(shapeKey));
  EXPECT_EQ(mFace->GetNeutralFace(3, 0), adult);
  // Gender 2 asks as gender 0 does.
  EXPECT_EQ(mFace->GetNeutralFace(3, 2), adult);

  struct Case {
    sint32 age, gender;
    const char* why;
  };
  const Case none[] = {{3, 1, "no descriptor"},   {0, 1, "the shape is missing"}, {6, 0, "age past 5"},
                       {9, 1, "age past 5"},      {-1, 0, "negative age"},        {2, 0, "no descriptor"}};
  for (const Case& c : none) EXPECT_EQ(mFace->GetNeutralFace(c.age, c.gender), nullptr) << c.why;
  EXPECT_EQ(mFace->Tables().neutralFaces.size(), kFaceAgeGenderPlaces);

  // Purging the shapes empties the places: the next call loads again.
  mFace->Purge(cIKVFaceSystem::kPurgeShapes);
  EXPECT_TRUE(mFace->Tables().neutralFaces.empty());
  cShape* again = mFace->GetNeutralFace(3, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetLevels().size(), 1u);
  mFace->ResetFace();
  EXPECT_TRUE(mFace->Tables().neutralFaces.empty());
}

cJQRefPtr<cTransformNode> GripNode(const char* name, float32 t) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  node->SetName(name);
  node->SetTranslationRotation(cVector3(t, t + 1, t + 2), cQuaternion(0.5f, 0.5f, 0.5f, 0.5f));
  return node;
}

TEST_F(FaceResources, ABaseMeshIsLoadedOnce) {
  // amFace_cres: root > head > mouth_grip, root > hidden > glasses_grip.
  cJQRefPtr<cResourceNode> root(new cResourceNode());
  cJQRefPtr<cTransformNode> head = GripNode("head", 0), mouth = GripNode("mouth_grip", 4), hidden = GripNode("hidden", 0),
                            glasses = GripNode("glasses_grip", 8);
  head->AddChild(mouth.get());
  root->AddChild(head.get());
  hidden->AddChild(glasses.get());
  root->AddChild(hidden.get());
  const cJQResourceKey key = SaveScene(root->GetResourcePart(), "amFace_cres");
  root.Clear(), head.Clear(), mouth.Clear(), hidden.Clear(), glasses.Clear();
  mPersist->PurgeCaches();

  float32 t[3] = {-1, -1, -1}, r[4] = {-1, -1, -1, -1};
  ASSERT_TRUE(mFace->GetBaseFaceNodeTransform(3, 0, "Mouth_Grip", t, r));
  EXPECT_FLOAT_EQ(t[0], 4);
  EXPECT_FLOAT_EQ(t[2], 6);
  EXPECT_FLOAT_EQ(r[3], 0.5f);
  EXPECT_TRUE(mFace->GetBaseFaceNodeTransform(3, 0, "glasses_grip", t, nullptr));
  EXPECT_FLOAT_EQ(t[0], 8);
  // Mask bits are the program's, not stored: once the program masks the
  // hidden subtree of the kept tree (bit 14), it is not searched.
  ASSERT_EQ(mFace->Tables().baseMeshes.size(), 1u);
  cCompositionTreeNode* kept = mFace->Tables().baseMeshes.begin()->second.get();
  cTransformNode* hiddenNode = FindTransformNodeByName("hidden", kept, 20);
  ASSERT_NE(hiddenNode, nullptr);
  hiddenNode->SetMaskBit(14, true);
  float32 u[3] = {-1, -1, -1};
  EXPECT_FALSE(mFace->GetBaseFaceNodeTransform(3, 0, "glasses_grip", u, nullptr));
  EXPECT_FLOAT_EQ(u[0], -1);
  EXPECT_EQ(mFace->Tables().baseMeshes.size(), 1u);

  // With the record gone from the package, age 9 still finds the tree the
  // face system keeps: no second load.
  mPersist->UncacheResource(key);
  ASSERT_TRUE(mPersist->DeleteResource(key));
  mPersist->PurgeCaches();
  void* gone = nullptr;
  EXPECT_FALSE(mPersist->GetResource(key, kIIDCompositionTreeNode, &gone));
  EXPECT_TRUE(mFace->GetBaseFaceNodeTransform(9, 0, "mouth_grip", t, nullptr));
  // A mesh that cannot be loaded caches nothing.
  EXPECT_FALSE(mFace->GetBaseFaceNodeTransform(3, 1, "mouth_grip", t, r));
  EXPECT_EQ(mFace->Tables().baseMeshes.size(), 1u);
}

}  // namespace
