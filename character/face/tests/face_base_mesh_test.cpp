// The base face meshes: the mesh chosen for an age and gender, the keys of
// the mesh names against hashes computed here, the node search without
// regard to case and past masked subtrees, the rotation as stored, and the
// cache that keeps a loaded mesh, nothing for a failed load, and nothing
// after Shutdown.
#include <cctype>

#include "character/face/tests/face_catalog_support.h"
#include "character/face/tests/face_test_support.h"
#include "character/tests/character_scene_support.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/ResourceNode.h"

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

// The hashes of a resource name, computed here over the lower-cased bytes:
// the OpenPGP CRC-24 and the CRC-32 of polynomial 0x04C11DB7, most
// significant bit first, from 0xFFFFFFFF, not inverted at the end.
uint32 RefCrc24(const std::string& text) {
  uint32 crc = 0xB704CE;
  for (unsigned char c : text) {
    crc ^= uint32(std::tolower(c)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

uint32 RefCrc32(const std::string& text) {
  uint32 crc = 0xFFFFFFFF;
  for (unsigned char c : text) {
    crc ^= uint32(std::tolower(c)) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A mesh name's key as the name alone defines it: the resource-node type,
// the default group, the hashes of the name.
cJQResourceKey RefMeshKey(const std::string& name) {
  return {0xE519C933, 0x1C0532FA, RefCrc24(name) | 0xFF000000u, RefCrc32(name)};
}

TEST_F(FaceBaseMesh, TheMeshKeysAreTheNamesHashedInTheDefaultGroup) {
  // The name parser against the reference, with and without a group part.
  struct Parsed {
    const char* text;
    uint32 type;
    cJQResourceKey key;
  };
  const Parsed parsed[] = {
      {"afFace_cres", 0xE519C933, RefMeshKey("afFace_cres")},
      {"AFFACE_CRES", 0xE519C933, RefMeshKey("afface_cres")},
      {"afFace_cres", 0, RefMeshKey("afFace_cres")},
      {"!amFace_cres", 0xE519C933, RefMeshKey("amFace_cres")},
      {"#0x1234!amFace_cres", 0xE519C933, {0xE519C933, 0x1234, RefCrc24("amface_cres") | 0xFF000000u, RefCrc32("amface_cres")}},
      {"Skins!amFace_cres", 0xE519C933, {0xE519C933, RefCrc24("skins") | 0x7F000000u, RefCrc24("amface_cres") | 0xFF000000u, RefCrc32("amface_cres")}},
  };
  for (const Parsed& p : parsed) {
    SCOPED_TRACE(p.text);
    cJQResourceKey key;
    ParseResourceName(key, p.text, p.type, nullptr);
    EXPECT_EQ(key.mnType, p.key.mnType);
    EXPECT_EQ(key.mnGroup, p.key.mnGroup);
    EXPECT_EQ(key.mnInstance, p.key.mnInstance);
    EXPECT_EQ(key.mnInstanceHigh, p.key.mnInstanceHigh);
  }

  // Trees kept under the reference keys answer every age and gender: no
  // other key is looked up, so nothing is loaded and the cache keeps its size.
  cKVFaceSystem& face = MakeFaceSystem();
  auto& cache = face.Tables().baseMeshes;
  const char* meshes[] = {"puFace", "cuFace", "tfFace", "tmFace", "afFace", "amFace", "efFace", "emFace"};
  for (size_t i = 0; i < std::size(meshes); ++i)
    cache[RefMeshKey(std::string(meshes[i]) + "_cres")] = Tree(float32(10 * i));
  struct Case {
    uint32 age, gender;
    size_t mesh;
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 2, 1}, {2, 1, 2}, {2, 0, 3}, {2, 2, 3}, {3, 1, 4},
                        {3, 0, 5}, {3, 3, 5}, {4, 1, 6}, {4, 0, 7}, {5, 1, 4}, {5, 0, 5}, {6, 1, 4}, {200, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.age << " " << c.gender);
    float32 t[3] = {}, r[4] = {};
    ASSERT_TRUE(face.GetBaseFaceNodeTransform(c.age, c.gender, "mouth_grip", t, r));
    EXPECT_FLOAT_EQ(t[0], float32(10 * c.mesh));
  }
  EXPECT_EQ(cache.size(), std::size(meshes));
}

TEST_F(FaceBaseMesh, TheNodeFoundIsTheFirstTransformOfTheNameAndItsRotationAsStored) {
  cKVFaceSystem& face = MakeFaceSystem();
  // root "Grip" > (resource node "inner_grip" > transform "inner_grip"), and
  // the root itself is a transform of a name asked for.
  cJQRefPtr<cTransformNode> root = Node("Grip", 0), inner = Node("inner_grip", 3);
  inner->SetTranslationRotation(cVector3(3, -4, 5), cQuaternion(0.125f, 0.25f, -0.5f, 0.75f));
  cJQRefPtr<cResourceNode> group(new cResourceNode());
  SetNodeName(group.get(), "inner_grip");
  group->AddChild(inner.get());
  root->AddChild(group.get());
  face.Tables().baseMeshes[RefMeshKey("afFace_cres")] = cJQRefPtr<cCompositionTreeNode>(root.get());

  float32 t[3] = {}, r[4] = {};
  ASSERT_TRUE(face.GetBaseFaceNodeTransform(3, 1, "INNER_GRIP", t, r));
  EXPECT_EQ(std::vector<float32>(t, t + 3), (std::vector<float32>{3, -4, 5}));
  EXPECT_EQ(std::vector<float32>(r, r + 4), (std::vector<float32>{0.125f, 0.25f, -0.5f, 0.75f}));
  ASSERT_TRUE(face.GetBaseFaceNodeTransform(5, 1, "grip", t, r));
  EXPECT_EQ(std::vector<float32>(t, t + 3), (std::vector<float32>{0, 1, 2}));
  // Once the kept tree changes, the answer is the tree's as it is now.
  inner->SetTranslationRotation(cVector3(7, 8, 9), cQuaternion(0, 0, 0, 1));
  ASSERT_TRUE(face.GetBaseFaceNodeTransform(3, 1, "inner_grip", t, r));
  EXPECT_EQ(std::vector<float32>(t, t + 3), (std::vector<float32>{7, 8, 9}));
  EXPECT_EQ(std::vector<float32>(r, r + 4), (std::vector<float32>{0, 0, 0, 1}));
  // Neither an empty name nor none is a node.
  float32 u[3] = {-1, -1, -1};
  EXPECT_FALSE(face.GetBaseFaceNodeTransform(3, 1, "", u, nullptr));
  EXPECT_FALSE(face.GetBaseFaceNodeTransform(3, 1, nullptr, u, nullptr));
  EXPECT_FLOAT_EQ(u[0], -1);
}

}  // namespace

namespace facebasemeshstore {

// The base meshes through the persistence system, from a package of scene
// resources written by our own writer.
class FaceBaseMeshStore : public facetest::FaceScene {};

TEST_F(FaceBaseMeshStore, ShutdownLetsTheMeshesGoAndALaterCallLoadsWhatIsThere) {
  cJQRefPtr<cResourceNode> root(new cResourceNode());
  cJQRefPtr<cTransformNode> mouth(new cTransformNode());
  mouth->SetName("mouth_grip");
  mouth->SetTranslationRotation(cVector3(1, 2, 3), cQuaternion(0, 0, 0, 1));
  root->AddChild(mouth.get());
  const cJQResourceKey key = SaveScene(root->GetResourcePart(), "tfFace_cres");
  EXPECT_EQ(key.mnInstance, RefMeshKey("tfFace_cres").mnInstance);
  EXPECT_EQ(key.mnInstanceHigh, RefMeshKey("tfFace_cres").mnInstanceHigh);
  root.Clear(), mouth.Clear();
  mPersist->PurgeCaches();

  float32 t[3] = {}, r[4] = {};
  ASSERT_TRUE(mFace->GetBaseFaceNodeTransform(2, 1, "mouth_grip", t, r));
  EXPECT_FLOAT_EQ(t[1], 2);
  ASSERT_EQ(mFace->Tables().baseMeshes.size(), 1u);
  cJQRefPtr<cCompositionTreeNode> kept = mFace->Tables().baseMeshes.begin()->second;

  // Shutdown lets the kept tree go; with the record gone no answer comes
  // from the tree the face system held.
  const uint32 held = kept->GetRefCount();
  mFace->Shutdown();
  EXPECT_TRUE(mFace->Tables().baseMeshes.empty());
  EXPECT_EQ(kept->GetRefCount(), held - 1);
  mPersist->UncacheResource(key);
  ASSERT_TRUE(mPersist->DeleteResource(key));
  mPersist->PurgeCaches();
  float32 u[3] = {-1, -1, -1};
  EXPECT_FALSE(mFace->GetBaseFaceNodeTransform(2, 1, "mouth_grip", u, nullptr));
  EXPECT_FLOAT_EQ(u[0], -1);
  EXPECT_TRUE(mFace->Tables().baseMeshes.empty());

  // Saved again with the node moved, the next call loads the new tree.
  cJQRefPtr<cResourceNode> again(new cResourceNode());
  cJQRefPtr<cTransformNode> moved(new cTransformNode());
  moved->SetName("mouth_grip");
  moved->SetTranslationRotation(cVector3(4, 5, 6), cQuaternion(0, 0, 0, 1));
  again->AddChild(moved.get());
  SaveScene(again->GetResourcePart(), "tfFace_cres");
  again.Clear(), moved.Clear();
  mPersist->PurgeCaches();
  ASSERT_TRUE(mFace->GetBaseFaceNodeTransform(2, 1, "mouth_grip", t, nullptr));
  EXPECT_FLOAT_EQ(t[1], 5);
  EXPECT_EQ(mFace->Tables().baseMeshes.size(), 1u);
}

}  // namespace facebasemeshstore
