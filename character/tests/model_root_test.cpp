// The description's model tree: the root made from a "_cres" skeleton of
// our own writer (shapes taken off, a teen's arms), the fat morphs through
// the choreography queue and the shape nodes' morph weights, skins attached
// with and without replacing, and the searches over model trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "anim/runtime/ChoreoQueue.h"
#include "character/KVCharacterSearch.h"
#include "character/tests/character_scene_support.h"
#include "character/tests/character_test_support.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"

namespace model_root_test {

using kvchartest::CharacterFixture;

// Values for SetAge. The tests expect a teen's arms and an adult's to come out differently, so
// both ages are needed.
constexpr uint8 kTeen = 4, kAdult = 8;
// The mask bit that CreateModelRoot and ApplyFatMorphs are expected to honour: a subtree whose top
// node carries it keeps its arm axes and its morph weights.
constexpr uint32 kMask = 14;

// The helpers build small node trees and shapes in memory. SaveScene puts them into the package
// opened in SetUp when a test needs them loaded back as resources.
class ModelRoot : public CharacterFixture {
 protected:
  void SetUp() override {
    charscenetest::RenewSceneNames();
    CharacterFixture::SetUp();
    // A fatal assertion inside a called function ends only that function, so SetUp has to ask
    // after each such call and stop by itself.
    if (HasFatalFailure()) return;
    charscenetest::RegisterSceneClasses();
    if (HasFatalFailure()) return;
    // This setting and the display list below are handed to free functions, not to the fixture, so
    // they would outlast the test if TearDown did not put them back.
    SGShapesProvideLODSwitch(0);
    mList = new cDisplayList();
    SGShapesProvideDisplayList(mList.get());
    mScene = AddPackageSegment("Game/Res/Sims3D/Skeletons.package");
    ASSERT_TRUE(mScene);
  }
  // The display list is withdrawn with a null before mList drops its reference, so that the shape
  // code is not left with a list that may be gone.
  void TearDown() override {
    CharacterFixture::TearDown();
    SGShapesProvideDisplayList(nullptr);
    mList.Clear();
    SGShapesProvideLODSwitch(-1);
    SGResetAccessorCaches();
    NameTableInstance().Shutdown();
  }

  cJQRefPtr<cKVCharacterDescription> New(uint8 age) {
    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    d->SetAge(age);
    return d;
  }

  // Saves the resource under its name into the scene package; its key.
  cJQResourceKey SaveScene(cSGResource& resource, const char* name) {
    // The returned key is what a test passes to SetSkeletonKey or GetResource later.
    return charscenetest::SaveToScenePackage(resource, name, mScene.get(), mPersist);
  }

  static cJQRefPtr<cTransformNode> Node(const char* name, cCompositionTreeNode* parent) {
    return charscenetest::NamedNode(name, parent);
  }
  // A bone with bone data of the S axis.
  static cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent, sint32 axisS) {
    cJQRefPtr<cTransformNode> n = Node(name, parent);
    cJQRefPtr<cBoneDataExtension> data(new cBoneDataExtension());
    // The tests give the left arm 0 and the right arm 2. Neither is the 1 expected for a teen, so
    // a change shows on both arms. AxisS reads the value back.
    data->SetAxisS(axisS);
    n->AddExtension(data.get());
    return n;
  }
  static cJQRefPtr<cShapeRefNode> Shapes(const char* name, cCompositionTreeNode* parent) {
    cJQRefPtr<cShapeRefNode> n(new cShapeRefNode());
    SetNodeName(n.get(), name);
    // With a null parent the node stands alone and the returned reference is what keeps it;
    // TreeSearches builds its "empty" node that way.
    if (parent) parent->AddChild(n.get());
    return n;
  }
  // A shape of one level: a sphere whose one mesh group is `group`.
  static cJQRefPtr<cShape> Sphere(const char* group) {
    cGeometryNode* made = nullptr;
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, group, false));
    cJQRefPtr<cGeometryNode> geometry;
    // Attach takes over the reference that the build call handed out instead of adding one. The
    // raw pointer stays usable below because the smart pointer now holds the object.
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    // Level 0 is the only one filled, and it is the one a test reads with GetLevels()[0]. The
    // group name inside it is what FindShapeWithElement looks for.
    shape->SetLOD(geometry.get(), 0);
    return shape;
  }
  // A shape of one triangle with morph targets of the (group, name) pairs.
  static cJQRefPtr<cShape> Morphing(std::initializer_list<std::pair<const char*, const char*>> morphs) {
    cIJQCOM* com = JQCOMInstance();
    void* p = nullptr;
    EXPECT_TRUE(com->CreateObject(kClsidGeometryNode, kIIDGeometryNode, &p) && p);
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(static_cast<cGeometryNode*>(p));
    cIIndexedMeshBuilder* mesh = nullptr;
    // The triangle is fed to the first builder only, the one asked for the mesh interface. The
    // other three just join the same geometry node, and all four are in place before Rebuild.
    for (uint32 clsid : {kClsidIndexedMeshBuilder, kClsidCompactorBuilder, kClsidBoundingVolumeBuilder,
                         kClsidProcessDeformationsBuilder}) {
      void* b = nullptr;
      EXPECT_TRUE(com->CreateObject(clsid, kIIDGeometryBuilder, &b) && b);
      cJQRefPtr<cGeometryBuilder> builder;
      builder.Attach(static_cast<cGeometryBuilder*>(b));
      geometry->AddGeometryBuilder(builder.get());
      void* m = nullptr;
      if (clsid == kClsidIndexedMeshBuilder && builder->QueryInterface(kIIDIndexedMeshBuilder, &m))
        mesh = static_cast<cIIndexedMeshBuilder*>(m);  // the chain holds it
    }
    EXPECT_NE(mesh, nullptr);
    mesh->Begin(false);
    mesh->SetGroupName("skin");
    // The count is given before the names because the names are set by index. The targets are
    // numbered in list order: for the "top" shape, "fattop" is 0 and "thin" is 1.
    mesh->SetMorphTargetCount(uint32(morphs.size()));
    uint32 j = 0;
    for (const auto& [group, name] : morphs) mesh->SetMorphTargetNames(j++, group, name);
    const cVector3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const cVector3 up(0, 0, 1);
    for (uint32 v = 0; v < 3; ++v) {
      mesh->AddPosition(corners[v]);
      mesh->AddNormal(up);
      const float uv[2] = {corners[v].x, corners[v].y};
      mesh->AddTexCoord(uv, 0);
      // Each target gets the corner moved by one unit along z, so (1, 0, 0) is passed as (1, 0,
      // 1). The argument is the moved position, not the bare offset.
      for (uint32 t = 0; t < morphs.size(); ++t) mesh->AddMorphPosition(t, v, corners[v] + cVector3(0, 0, 1));
    }
    mesh->BeginPolygon();
    // One index serves all three lists because position, normal and texture coordinate were added
    // together for each vertex. Adding to one list alone would break this match.
    for (uint32 v = 0; v < 3; ++v)
      mesh->AddCornerIndex(kMeshListPositions | kMeshListNormals | kMeshListTexCoords0, v);
    mesh->EndPolygon();
    mesh->End();
    geometry->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    return shape;
  }
  // The node's morph weight of (group, name); -1 when it has no such morph.
  static float Weight(cShapeRefNode* node, const char* group, const char* name) {
    // The weights are attributes addressed by index, so the index is looked up by group and name
    // on each call rather than assumed from the order of the shapes.
    const sint32 index = FindAttributeIndex(node, kMorphWeight, group, name);
    cAttributeValueF1 value(0.0f);
    // The -1 for a missing morph lies outside the weights 0, 0.5 and 1 used here, so a missing
    // morph cannot pass for a real weight.
    if (index < 0 || !node->GetAttribute(&value, kMorphWeight, uint32(index))) return -1;
    return value[0];
  }
  // ASSERT macros need a function that returns nothing. A failure here ends this helper, not the
  // test that called it.
  static void SetWeight(cShapeRefNode* node, const char* group, const char* name, float weight) {
    const sint32 index = FindAttributeIndex(node, kMorphWeight, group, name);
    ASSERT_GE(index, 0) << group << "::" << name;
    cAttributeValueF1 value(weight);
    ASSERT_TRUE(node->SetAttribute(kMorphWeight, uint32(index), &value));
  }
  static uint32 SkinsOf(cCompositionTreeNode* root, uint32 id) {
    uint32 n = 0;
    // A null starts the walk and the last skin found continues it, until the search gives null.
    // The comparison adds 1 for a match and 0 otherwise.
    for (cSkinExtension* s = GetNextSkinExtension(root, nullptr); s; s = GetNextSkinExtension(root, s))
      n += s->GetValue() == id;
    return n;
  }
  static sint32 AxisS(cCompositionTreeNode* root, const char* bone) {
    // With -1 as the last argument the search also reaches masked subtrees: the masked case below
    // reads 0 and 2 from arms that lie under "hidden".
    cTransformNode* node = FindTransformNodeByName(bone, root, -1);
    cIBoneData* data = nullptr;
    if (!node || !node->FindExtension(kIIDBoneDataExtension, reinterpret_cast<void**>(&data), nullptr) || !data)
      return -1;
    // The axis is copied out before the reference obtained from FindExtension is given back, since
    // the data must not be touched after that.
    const sint32 axis = data->GetAxisS();
    data->Release();
    return axis;
  }

  cJQRefPtr<cDisplayList> mList;
  cJQRefPtr<cJQDBSegmentPackedFile> mScene;
};

TEST_F(ModelRoot, TheRootIsACopyOfTheSkeletonWithoutItsShapesAndWithATeensArms) {
  // Skeletons: root > {l_upperarm (S 0), r_upperarm (S 2), spine > body
  // (a shape)}; the masked one has its arms inside a subtree "hidden" that
  // gets mask bit 14.
  cJQRefPtr<cShape> shape = Sphere("body");
  // The parts are saved from the bottom up: the geometry, then the shape that uses it, then the
  // skeletons whose "body" node holds the shape.
  SaveScene(shape->GetLevels()[0].geometry->GetResourcePart(), "body_gmnd");
  SaveScene(shape->GetResourcePart(), "body_shpe");
  cJQResourceKey keys[2];
  for (int masked = 0; masked < 2; ++masked) {
    cJQRefPtr<cResourceNode> skeleton(new cResourceNode());
    cJQRefPtr<cTransformNode> root = Node("root", skeleton.get());
    cJQRefPtr<cTransformNode> armParent = masked ? Node("hidden", root.get()) : root;
    Bone("l_upperarm", armParent.get(), 0);
    Bone("r_upperarm", armParent.get(), 2);
    // The "spine" reference is a temporary that ends with this statement; from then on the node
    // lives as a child of the root.
    cJQRefPtr<cShapeRefNode> body = Shapes("body", Node("spine", root.get()).get());
    body->AddShape(shape.get());
    keys[masked] = SaveScene(skeleton->GetResourcePart(), masked ? "masked_cres" : "skeleton_cres");
  }
  // Purging makes the later loads come from the package and not from the objects built above. It
  // has to come before the mask bit is set, because that bit exists only on the cached skeleton.
  mPersist->PurgeCaches();
  // Mask bits are not stored: the character code sets them at run time, on
  // the skeleton that the resource cache holds and that is cloned.
  void* held = nullptr;
  ASSERT_TRUE(mPersist->GetResource(keys[1], kIIDCompositionTreeNode, &held, 0, 0) && held);
  cJQRefPtr<cCompositionTreeNode> maskedSkeleton;
  // This reference is kept to the end of the test, so the loaded skeleton that carries the mask
  // bit stays alive while the cases run.
  maskedSkeleton.Attach(static_cast<cCompositionTreeNode*>(held));
  cTransformNode* hidden = FindTransformNodeByName("hidden", maskedSkeleton.get(), -1);
  ASSERT_NE(hidden, nullptr);
  hidden->SetMaskBit(kMask, true);

  struct Case {
    const char* why;
    uint8 age;
    int masked;
    // The expected S axes of the two arms in the copy. The skeletons store 0 and 2; the teen's
    // unmasked arms both become 1, and in the other cases they stay 0 and 2.
    sint32 left, right;
  };
  const Case cases[] = {
      {"a teen's arms swing about Y", kTeen, 0, 1, 1},
      {"an adult's arms stay as loaded", kAdult, 0, 0, 2},
      {"arms in a masked subtree stay", kTeen, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto d = New(c.age);
    d->SetSkeletonKey(keys[c.masked]);
    cCompositionTreeNode* made = reinterpret_cast<cCompositionTreeNode*>(0x1);
    d->CreateModelRoot(&made);
    ASSERT_NE(made, nullptr);
    cJQRefPtr<cCompositionTreeNode> root;
    root.Attach(made);
    // The caller holds the only reference to the new tree, which is why it is attached above and
    // not assigned: an assignment would add a second one and the tree would never be freed.
    EXPECT_EQ(root->GetRefCount(), 1u);
    EXPECT_EQ(AxisS(root.get(), "l_upperarm"), c.left);
    EXPECT_EQ(AxisS(root.get(), "r_upperarm"), c.right);
    // The shape node stays, without its shape; no skin extension is left.
    auto* body = dynamic_cast<cShapeRefNode*>(FindTransformNodeByName("body", root.get(), -1));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetShapeCount(), 0u);
    EXPECT_EQ(GetNextSkinExtension(root.get(), nullptr), nullptr);

    // The loaded skeleton is not changed.
    void* p = nullptr;
    // The same key gives the loaded skeleton again. If CreateModelRoot changed it in place, the
    // teen case would leave 1 and 1 behind and the adult case after it, which uses the same
    // skeleton, would not find 0 and 2.
    ASSERT_TRUE(mPersist->GetResource(keys[c.masked], kIIDCompositionTreeNode, &p, 0, 0) && p);
    cJQRefPtr<cCompositionTreeNode> loaded;
    loaded.Attach(static_cast<cCompositionTreeNode*>(p));
    EXPECT_NE(loaded.get(), root.get());
    EXPECT_EQ(AxisS(loaded.get(), "l_upperarm"), 0);
    auto* loadedBody = dynamic_cast<cShapeRefNode*>(FindTransformNodeByName("body", loaded.get(), -1));
    ASSERT_NE(loadedBody, nullptr);
    EXPECT_EQ(loadedBody->GetShapeCount(), 1u);
  }

  // A skeleton key that names no resource gives none.
  auto d = New(kTeen);
  d->SetSkeletonKey({0xE519C933, kDefaultResourceGroup, 0x5EE, 0});
  // The pointer starts as a junk value that is not null, so the check below proves that
  // CreateModelRoot writes null on failure and does not merely leave the argument alone.
  cCompositionTreeNode* none = reinterpret_cast<cCompositionTreeNode*>(0x1);
  d->CreateModelRoot(&none);
  EXPECT_EQ(none, nullptr);
  // A null out pointer must be tolerated; the check is that the call returns.
  d->CreateModelRoot(nullptr);
}

// Only fitness 2 counts as fat and gives weight 1; 0, 1 and 3 give 0. The result must arrive both
// in the choreography queue and on the unmasked shape nodes.
TEST_F(ModelRoot, FatMorphsFollowTheFitness) {
  cJQRefPtr<cTransformNode> root = Node("root", nullptr);
  cJQRefPtr<cShapeRefNode> top = Shapes("top", root.get());
  cJQRefPtr<cShapeRefNode> bottom = Shapes("bottom", Node("pelvis", root.get()).get());
  cJQRefPtr<cTransformNode> hidden = Node("hidden", root.get());
  hidden->SetMaskBit(kMask, true);
  cJQRefPtr<cShapeRefNode> masked = Shapes("masked", hidden.get());
  // "thin" shares the group of "fattop" and acts as a control: it must keep its 0.5, so matching
  // by group alone would fail the test.
  top->AddShape(Morphing({{"topmorphs", "fattop"}, {"topmorphs", "thin"}}).get());
  // The names are stored in mixed case but looked up as "botmorphs" and "fatbot" below, so this
  // shape also covers matching without regard to case.
  bottom->AddShape(Morphing({{"BotMorphs", "FATBOT"}}).get());
  masked->AddShape(Morphing({{"topmorphs", "fattop"}}).get());
  cJQRefPtr<cChoreoQueue> queue(new cChoreoQueue());

  struct Case {
    uint32 fitness;
    bool withQueue;
    float fat;
  };
  // In the last case there is no queue, and 0.5 is simply the starting weight: without a queue on
  // the root, even fitness 2 changes nothing.
  const Case cases[] = {{2, true, 1.0f}, {0, true, 0.0f}, {1, true, 0.0f}, {3, true, 0.0f}, {2, false, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fitness " << c.fitness << (c.withQueue ? "" : " without a queue"));
    // ApplyFatMorphs is given only the root, so the queue has to hang there as an extension to be
    // found. The cast names the same base class as the one used for the removal below.
    if (c.withQueue) root->AddExtension(static_cast<cINodeExtension*>(queue.get()));
    // The nodes are shared by all cases, so the weights are reset each time. The start value 0.5
    // is neither 0 nor 1, so a weight that was not written shows up.
    SetWeight(top.get(), "topmorphs", "fattop", 0.5f);
    SetWeight(top.get(), "topmorphs", "thin", 0.5f);
    SetWeight(bottom.get(), "botmorphs", "fatbot", 0.5f);
    SetWeight(masked.get(), "topmorphs", "fattop", 0.5f);
    auto d = New(kAdult);
    d->SetFitness(c.fitness);
    d->ApplyFatMorphs(root.get());
    EXPECT_EQ(Weight(top.get(), "topmorphs", "fattop"), c.fat);
    EXPECT_EQ(Weight(bottom.get(), "botmorphs", "fatbot"), c.fat);
    EXPECT_EQ(Weight(top.get(), "topmorphs", "thin"), 0.5f);
    EXPECT_EQ(Weight(masked.get(), "topmorphs", "fattop"), 0.5f) << "masked subtrees are left out";
    if (c.withQueue) {
      float fat = -1;
      EXPECT_TRUE(queue->GetMorphWeight("_fat", &fat));
      EXPECT_EQ(fat, c.fat);
      // The same queue serves the four cases that use one. A count that stays at 1 shows that
      // "_fat" is overwritten, not added again each time.
      EXPECT_EQ(queue->MorphWeightCount(), 1);
      root->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
    }
    d->ApplyFatMorphs(nullptr);
  }
}

// Two skins of id 5 are attached after one of id 6. With replacing, the second takes the place of
// the first; without it, both stay.
TEST_F(ModelRoot, AttachSkinReplacesSkinsOfItsIdOnlyWhenAsked) {
  cJQRefPtr<cShape> shirt = Sphere("shirt");
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replace" : "add");
    cJQRefPtr<cTransformNode> root = Node("root", nullptr);
    cJQRefPtr<cTransformNode> spine = Node("spine", root.get());
    cJQRefPtr<cShapeRefNode> body = Shapes("body", spine.get());
    auto d = New(kAdult);
    d->AttachSkin(root.get(), spine.get(), shirt.get(), 6, "vest", false);
    d->AttachSkin(root.get(), spine.get(), shirt.get(), 5, "shirt", replace);
    d->AttachSkin(root.get(), spine.get(), shirt.get(), 5, "shirt", replace);
    EXPECT_EQ(SkinsOf(root.get(), 5), replace ? 1u : 2u);
    EXPECT_EQ(SkinsOf(root.get(), 6), 1u) << "other ids stay";
    // The skin was attached as "shirt", so finding it as "SHIRT" shows that the search by name
    // ignores case.
    cSkinExtension* skin = FindSkinExtensionByName(root.get(), "SHIRT");
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->GetPairCount(), 1u);
    // The pair records the shape node that received the skin's shape, here the one below the
    // source node "spine".
    EXPECT_EQ(skin->GetPairFirst(0), static_cast<cCompositionTreeNode*>(body.get()));
    // The shape count follows the skins: the vest and one shirt make 2 when replacing, the vest
    // and two shirts make 3 when adding. Replacing must therefore take the old skin's shape off
    // the node as well.
    EXPECT_EQ(body->GetShapeCount(), replace ? 2u : 3u);
  }
  // Without a shape node below the source: an empty skin extension.
  cJQRefPtr<cTransformNode> root = Node("root", nullptr);
  auto d = New(kAdult);
  // The root is both the tree and the source here. The extension must still be made, with its name
  // and id, so the skin can be found later although it placed no shape.
  d->AttachSkin(root.get(), root.get(), shirt.get(), 7, "hat", true);
  cSkinExtension* hat = FindSkinExtensionByName(root.get(), "hat");
  ASSERT_NE(hat, nullptr);
  EXPECT_EQ(hat->GetValue(), 7u);
  EXPECT_EQ(hat->GetPairCount(), 0u);
  d->AttachSkin(nullptr, root.get(), shirt.get(), 7, "hat", true);
}

TEST_F(ModelRoot, BindToFirstShapeNodePlacesTheShapeOnlyWhereThereIsOne) {
  cJQRefPtr<cShape> shape = Sphere("hair");
  cJQRefPtr<cTransformNode> root = Node("root", nullptr);
  cJQRefPtr<cTransformNode> head = Node("head", root.get());
  cJQRefPtr<cShapeRefNode> first = Shapes("first", Node("deep", head.get()).get());
  cJQRefPtr<cShapeRefNode> second = Shapes("second", root.get());
  // Children before grandchildren: the shape node under the root itself.
  BindToFirstShapeNode(static_cast<cCompositionTreeNode*>(root.get()), shape.get());
  EXPECT_EQ(second->GetShapeCount(), 1u);
  EXPECT_EQ(first->GetShapeCount(), 0u);
  // Starting from "head", the shape node lies two levels down, below "deep", so the search has to
  // go past the direct children.
  BindToFirstShapeNode(static_cast<cCompositionTreeNode*>(head.get()), shape.get());
  EXPECT_EQ(first->GetShapeCount(), 1u);
  // Nothing without a shape node, a node or a shape.
  cJQRefPtr<cTransformNode> bare = Node("bare", nullptr);
  BindToFirstShapeNode(static_cast<cCompositionTreeNode*>(bare.get()), shape.get());
  BindToFirstShapeNode(nullptr, shape.get());
  BindToFirstShapeNode(static_cast<cCompositionTreeNode*>(root.get()), nullptr);
  // Still the one shape from the first call: the null calls in between placed nothing.
  EXPECT_EQ(second->GetShapeCount(), 1u);
  // An object that is no tree node is passed over.
  cJQRefPtr<cChoreoQueue> queue(new cChoreoQueue());
  // The queue is handed over through its extension base, since the function accepts objects that
  // may not be tree nodes and has to find that out itself.
  BindToFirstShapeNode(static_cast<cINodeExtension*>(queue.get()), shape.get());
}

TEST_F(ModelRoot, TreeSearches) {
  // root > {a > a1 (shapes p, q), b (shape r)}; a child added goes before
  // the children already there.
  cJQRefPtr<cTransformNode> root = Node("root", nullptr);
  // "b" is made before "a" on purpose: as a new child goes to the front, the walk then meets "a"
  // and its subtree first and "b" last.
  cJQRefPtr<cShapeRefNode> b = Shapes("b", root.get());
  cJQRefPtr<cTransformNode> a = Node("a", root.get());
  cJQRefPtr<cShapeRefNode> a1 = Shapes("a1", a.get());
  ASSERT_EQ(root->GetFirstChild(), a.get());
  cJQRefPtr<cShape> p = Sphere("eyes"), q = Sphere("Hair"), r = Sphere("hair");
  // A shape without any level of detail. GatherPlacedShapes must list it like the others, while
  // FindShapeWithElement must step over it to reach "eyes".
  cJQRefPtr<cShape> bare(new cShape());
  a1->AddShape(bare.get());
  a1->AddShape(p.get());
  a1->AddShape(q.get());
  b->AddShape(r.get());

  // The vector starts with an entry to show that the gathering appends and does not clear. The
  // null root further down then adds nothing, so the size stays 5.
  std::vector<cCompositionTreeNode*> nodes{nullptr};
  GatherTreeNodes(root.get(), nodes);
  // A parent comes before its children, and the whole subtree of "a" before its sibling "b".
  EXPECT_EQ(nodes, (std::vector<cCompositionTreeNode*>{nullptr, root.get(), a.get(), a1.get(), b.get()}));
  GatherTreeNodes(nullptr, nodes);
  EXPECT_EQ(nodes.size(), 5u);

  // The shape "r" is put in beforehand and is also placed on "b", so it must appear twice: the
  // gathering does not drop duplicates.
  std::vector<cShape*> shapes{r.get()};
  GatherPlacedShapes(root.get(), shapes);
  EXPECT_EQ(shapes, (std::vector<cShape*>{r.get(), bare.get(), p.get(), q.get(), r.get()}));
  GatherPlacedShapes(nullptr, shapes);
  EXPECT_EQ(shapes.size(), 5u);

  struct Case {
    cShapeRefNode* node;
    const char* name;
    cShape* shape;
  };
  // The names are mesh group names and match without regard to case: "HAIR" finds the sphere built
  // as "Hair". "teeth" matches nothing on the node.
  const Case cases[] = {{a1.get(), "HAIR", q.get()}, {a1.get(), "eyes", p.get()}, {a1.get(), "teeth", nullptr},
                        {b.get(), "hair", r.get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a real shape, so that in the "teeth" case the null must be written by the search.
    cShape* found = p.get();
    cJQRefPtr<cGeometryDataContainer> level;
    FindShapeWithElement(c.node, c.name, found, level);
    EXPECT_EQ(found, c.shape);
    // The level comes back together with the shape: it is set when a shape is found and stays
    // empty when none is.
    EXPECT_EQ(bool(level), c.shape != nullptr);
  }
  // Shapes without levels of detail are passed over.
  cJQRefPtr<cShapeRefNode> empty = Shapes("empty", nullptr);
  empty->AddShape(bare.get());
  cShape* found = p.get();
  cJQRefPtr<cGeometryDataContainer> level;
  FindShapeWithElement(empty.get(), "", found, level);
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(level);
}

}  // namespace model_root_test
