// The base face meshes: the mesh chosen for an age and gender, the node
// search without regard to case and past masked subtrees, and the cache that
// keeps a loaded mesh and nothing for a failed load.
#include "character/face/tests/face_test_support.h"
#include "character/tests/character_scene_support.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

using namespace facetest;

namespace {

// Node names live in the scene graph's name table.
class FaceBaseMesh : public FaceWorld {
 public:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    FaceWorld::SetUp();
  }
  void TearDown() override {
    FaceWorld::TearDown();
    NameTableInstance().Shutdown();
  }
};

cJQResourceKey MeshKey(const char* name) {
  cJQResourceKey key;
  ParseResourceName(key, name, 0xE519C933, nullptr);
  return key;
}

cJQRefPtr<cTransformNode> Node(const char* name, float32 t) {
  cJQRefPtr<cTransformNode> node(new cTransformNode());
  SetNodeName(node.get(), name);
  node->SetTranslationRotation(cVector3(t, t + 1, t + 2), cQuaternion(0.5f, 0.5f, 0.5f, 0.5f));
  return node;
}

// A tree: root > head > mouth_grip, and root > hidden (mask bit 14) > glasses_grip.
cJQRefPtr<cCompositionTreeNode> Tree(float32 t) {
  cJQRefPtr<cTransformNode> root = Node("root", 0), head = Node("head", 0), mouth = Node("mouth_grip", t),
                            hidden = Node("hidden", 0), glasses = Node("glasses_grip", t);
  head->AddChild(mouth.get());
  root->AddChild(head.get());
  hidden->SetMaskBit(14, true);
  hidden->AddChild(glasses.get());
  root->AddChild(hidden.get());
  return cJQRefPtr<cCompositionTreeNode>(root.get());
}

TEST_F(FaceBaseMesh, MeshesByAgeAndGenderAndTheNodeSearch) {
  cKVFaceSystem& face = MakeFaceSystem();
  auto& cache = face.Tables().baseMeshes;
  const char* names[] = {"puFace_cres", "cuFace_cres", "tfFace_cres", "tmFace_cres", "afFace_cres",
                         "amFace_cres", "efFace_cres", "emFace_cres"};
  for (size_t i = 0; i < std::size(names); ++i) cache[MeshKey(names[i])] = Tree(float32(10 * i));
  struct Case {
    uint32 age, gender;
    const char* node;
    bool found;
    float32 t;
  };
  const Case cases[] = {
      {0, 0, "mouth_grip", true, 0},    {0, 1, "MOUTH_GRIP", true, 0},  {1, 1, "mouth_grip", true, 10},
      {1, 0, "mouth_grip", true, 10},   {2, 1, "mouth_grip", true, 20}, {2, 0, "mouth_grip", true, 30},
      {3, 1, "mouth_grip", true, 40},   {3, 0, "mouth_grip", true, 50}, {9, 0, "Mouth_Grip", true, 50},
      {3, 2, "mouth_grip", true, 50},   {4, 1, "mouth_grip", true, 60}, {4, 0, "mouth_grip", true, 70},
      {5, 1, "mouth_grip", true, 40},   {3, 0, "glasses_grip", false, 0}, {3, 0, "nose_grip", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.age << " " << c.gender << " " << c.node);
    float32 t[3] = {-1, -1, -1}, r[4] = {-1, -1, -1, -1};
    EXPECT_EQ(face.GetBaseFaceNodeTransform(c.age, c.gender, c.node, t, r), c.found);
    if (c.found) {
      EXPECT_FLOAT_EQ(t[0], c.t);
      EXPECT_FLOAT_EQ(t[2], c.t + 2);
      EXPECT_FLOAT_EQ(r[3], 0.5f);
    } else {
      EXPECT_FLOAT_EQ(t[0], -1);  // untouched
      EXPECT_FLOAT_EQ(r[0], -1);
    }
  }
  EXPECT_EQ(cache.size(), std::size(names));
  face.Shutdown();
  EXPECT_TRUE(cache.empty());
}

TEST_F(FaceBaseMesh, AMissingMeshCachesNothing) {
  cKVFaceSystem& face = MakeFaceSystem();
  float32 t[3] = {}, r[4] = {};
  EXPECT_FALSE(face.GetBaseFaceNodeTransform(3, 0, "mouth_grip", t, r));
  EXPECT_TRUE(face.Tables().baseMeshes.empty());
  // Purge leaves the cache alone.
  face.Tables().baseMeshes[MeshKey("amFace_cres")] = Tree(1);
  face.Purge(7);
  EXPECT_TRUE(face.GetBaseFaceNodeTransform(3, 0, "mouth_grip", t, r));
}

}  // namespace
