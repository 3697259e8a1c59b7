// Skins on a hand-built skeleton and skin tree: shapes placed on the bones
// named like the skin's (in lower case), bone adjustments, dynamics and
// IK-target records by skin type, detaching, materials of shared shapes,
// loading a skin by name; the node queries, filters, finders and setting an
// attribute by its binding name.
#include "framework/core/JQAttributeValue.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/SkinAttachment.h"
#include "scenegraph/nodes/tests/light_test_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// Bones get their names here because attaching matches by name. The walks checked below meet the
// child added last first, so the order of the calls with one parent matters. A null parent gives a
// free node, held only by the returned pointer.
cJQRefPtr<cTransformNode> Bone(const char* name, cCompositionTreeNode* parent) {
  cJQRefPtr<cTransformNode> n(new cTransformNode());
  n->SetName(name);
  if (parent) parent->AddChild(n.get());
  return n;
}

// The record is put on the node while still empty, and callers fill it through the returned
// pointer. Dropping that pointer is fine, since the node keeps the record. Records of the same
// name may pile up on one node, which the tests use.
cJQRefPtr<cDataListExtension> Record(cObjectGraphNode* node, const char* name) {
  cJQRefPtr<cDataListExtension> r(new cDataListExtension());
  r->SetListName(name);
  node->AddExtension(r.get());
  return r;
}

// Each search resumes after the record found last, and a null start begins at the node's first.
// Only the node's own extensions are counted, not those of its children.
uint32 CountRecords(cObjectGraphNode* node, const char* name) {
  uint32 n = 0;
  for (cINodeExtension* e = FindDataListExtension(node, name, nullptr); e; e = FindDataListExtension(node, name, e))
    ++n;
  return n;
}

// Each test gets a fresh skeleton and skin tree. The skeleton has "arm" and "ARM" side by side
// while the skin has "Arm", so a test can tell exact matching after lower-casing from matching
// without regard to case.
class SkinTest : public nodetest::LightsTestBase {
 protected:
  void SetUp() override {
    SetUpWithClasses({kClassResourceNode});
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    // The LOD switch and the display list are global settings, so TearDown has to put both back or
    // they would leak into the next test.
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    // Skeleton: root > spine > {arm, ARM}.
    root = Bone("root", nullptr);
    spine = Bone("spine", root.get());
    arm = Bone("arm", spine.get());
    armUpper = Bone("ARM", spine.get());
    // Skin: skin > {Arm > mesh (shape a), spine > mesh (shape b)}.
    skin = new cResourceNode();
    // "Arm" is added before "spine", yet the walk meets "spine" first. Tests that index pairs or
    // list visited names depend on this order.
    skinArm = Bone("Arm", skin.get());
    skinSpine = Bone("spine", skin.get());
    a = MakeShape();
    b = MakeShape();
    // Each skin bone gets a shape reference node of its own with one shape, so both shapes start
    // with exactly one referrer.
    for (auto [bone, shape] : {std::pair{skinArm.get(), a.get()}, std::pair{skinSpine.get(), b.get()}}) {
      cJQRefPtr<cShapeRefNode> mesh(new cShapeRefNode());
      mesh->SetName("mesh");
      mesh->AddShape(shape);
      bone->AddChild(mesh.get());
    }
  }
  void TearDown() override {
    // The skeleton and the skin root are let go while the display list is still provided. The base
    // class is torn down last.
    root.Clear();
    skin.Clear();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    LightsTestBase::TearDown();
  }
  static cJQRefPtr<cShape> MakeShape() {
    cGeometryNode* made = nullptr;
    // The mesh comes back through a raw out pointer that already carries a reference. Attach takes
    // that reference over without adding another, so the geometry is not leaked. The name "ball"
    // is what the material test later looks up as a binding.
    EXPECT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "ball", false));
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    return shape;
  }

  nodetest::ProvidedFakes fakes;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cTransformNode> root, spine, arm, armUpper, skinArm, skinSpine;
  cJQRefPtr<cResourceNode> skin;
  cJQRefPtr<cShape> a, b;
};

TEST_F(SkinTest, ShapesGoToTheBonesNamedInLowerCaseAndComeOffAgain) {
  cSkinExtension* ext = AttachSkin(root.get(), "Shirt", skin.get(), 5, -1);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(GetNextSkinExtension(root.get(), nullptr), ext);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), "SHIRT"), ext);
  EXPECT_STREQ(ext->GetName(), "Shirt");
  EXPECT_EQ(ext->GetValue(), 5u);

  // The skeleton bones had no shape reference nodes before, so the one found here was made by
  // attaching.
  cShapeRefNode* onArm = FindShapeRefNodeInChildren(arm.get());
  ASSERT_NE(onArm, nullptr) << "\"Arm\" lower-cased names the bone \"arm\"";
  EXPECT_TRUE(onArm->HasShape(a.get()));
  EXPECT_EQ(FindShapeRefNodeInChildren(armUpper.get()), nullptr) << "the bone's own name is not lower-cased";
  cShapeRefNode* onSpine = FindShapeRefNodeInChildren(spine.get());
  ASSERT_NE(onSpine, nullptr);
  EXPECT_TRUE(onSpine->HasShape(b.get()));
  // There is one pair for each shape placed: the node that received it first, the shape second.
  // Index 0 belongs to spine and index 1 to arm.
  ASSERT_EQ(ext->GetPairCount(), 2u);
  // In the order of the skin tree's walk: spine (the first child), then Arm.
  EXPECT_EQ(ext->GetPairFirst(1), static_cast<cIJQUnknown*>(static_cast<cCompositionTreeNode*>(onArm)));

  // A second skin reuses the shape reference node the first one made.
  cSkinExtension* second = AttachSkin(root.get(), "Vest", skin.get(), 6, -1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FindShapeRefNodeInChildren(arm.get()), onArm);
  // Both skins come from the same tree, so shape a is now on this node twice. The node keeps one
  // entry per skin instead of merging equal shapes.
  EXPECT_EQ(onArm->GetShapeCount(), 2u);

  // A pair whose node lost its shape already is skipped.
  onSpine->RemoveShape(b.get());
  // Type 5 is the shirt only; the vest has type 6. The shirt's pair for arm takes away one of the
  // two entries of shape a, so the count goes from 2 to 1.
  DetachSkinsOfType(root.get(), 5);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), "shirt"), nullptr);
  EXPECT_EQ(FindSkinExtensionByName(root.get(), "vest"), second);
  EXPECT_EQ(onArm->GetShapeCount(), 1u) << "the second skin's copy of the shape stays";
  DetachSkin(second);
  EXPECT_EQ(GetNextSkinExtension(root.get(), nullptr), nullptr);
  EXPECT_EQ(FindShapeRefNodeInChildren(arm.get()), onArm) << "made nodes stay, without shapes";
  EXPECT_EQ(onArm->GetShapeCount(), 0u);
  // Attaching shares the skin's shapes with the skeleton instead of copying them. A count above 1
  // would mean that a detached skin left a reference behind.
  EXPECT_EQ(a->GetReferrerCount(), 1u) << "only the skin's own node refers to the shape";
}

TEST_F(SkinTest, BoneAdjustmentsAndDynamicsByType) {
  // The record sits on the skin's root, and its tag says which skeleton bone it applies to.
  auto adjust = Record(skin.get(), "bone_adjust");
  adjust->SetString("bone_adjust_bone_tag", "spine");
  const float t[3] = {0, 2, 0};
  adjust->SetVector3f("bone_adjust_translation", t);
  auto untagged = Record(skin.get(), "bone_adjust");  // no tag: ignored
  untagged->SetVector3f("bone_adjust_translation", t);

  // This record has no tag: the bone it hangs on, "Arm", names the target. Its type 5 equals the
  // type the skin is attached with below, which is what lets it through.
  auto dynamics = Record(skinArm.get(), "kvDynamicsBehavior.s");
  dynamics->SetSint32("DynamicsBehaviorSkinType", 5);
  const float rest[3] = {7, 8, 9};
  // The order is x, y, z, w, so this is a half turn about z, and the bone's rotation must show z =
  // 1 afterwards.
  const float rot[4] = {0, 0, 1, 0};
  dynamics->SetVector3f("DynamicsBehaviorRestTrans", rest);
  dynamics->SetQuaternionf("DynamicsBehaviorRestRot", rot);
  auto otherType = Record(skinArm.get(), "kvDynamicsBehavior.s");
  otherType->SetSint32("DynamicsBehaviorSkinType", 9);

  cSkinExtension* ext = AttachSkin(root.get(), "shirt", skin.get(), 5, -1);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(spine->GetLocal().mvTranslation.y, 2.0f);
  // Both "arm" and "ARM" match "Arm" without regard to case.
  for (cTransformNode* bone : {arm.get(), armUpper.get()}) {
    EXPECT_EQ(CountRecords(bone, "kvDynamicsBehavior.s"), 1u) << "a record of a type no skin has is ignored";
    EXPECT_EQ(bone->GetLocal().mvTranslation.x, 7.0f);
    EXPECT_EQ(bone->GetLocal().mqRotation.z, 1.0f);
  }
  // The skin keeps the record it put on each matching bone, one for "arm" and one for "ARM".
  // Detaching uses up both, as the two zero counts below show.
  EXPECT_EQ(ext->GetObjectCount(), 2u);
  DetachSkin(ext);
  EXPECT_EQ(CountRecords(arm.get(), "kvDynamicsBehavior.s"), 0u);
  EXPECT_EQ(CountRecords(armUpper.get(), "kvDynamicsBehavior.s"), 0u);
}

TEST_F(SkinTest, IKTargetRecordsFollowTheSkinTypeWithType3TakingSevenAndEight) {
  // A skin of type 3 accepts records of types 3, 7 and 8. The widening goes one way: a skin of
  // type 7 takes a record of type 7 but not one of type 3. Other types have to be equal.
  struct Case {
    sint32 recordType;
    uint32 skinType;
    bool applied;
  } cases[] = {{3, 3, true}, {7, 3, true}, {8, 3, true}, {9, 3, false}, {7, 7, true}, {7, 5, false}, {3, 7, false}};
  for (const Case& c : cases) {
    cJQRefPtr<cResourceNode> source(new cResourceNode());
    auto bone = Bone("Spine", source.get());
    // Only the base record carries a skin type. The two deltas have none and are taken or left
    // together with their base.
    auto base = Record(bone.get(), "IKTargetMorphBase");
    base->SetSint32("IKTargetMorphSkinType", c.recordType);
    Record(bone.get(), "IKTargetMorphDelta")->SetSint32("n", 1);
    Record(bone.get(), "IKTargetMorphDelta")->SetSint32("n", 2);
    // The skeleton's own records are replaced.
    Record(spine.get(), "IKTargetMorphBase");
    Record(spine.get(), "IKTargetMorphDelta");
    Record(spine.get(), "IKTargetMorphDelta");
    Record(spine.get(), "IKTargetMorphDelta");

    // This extension is not attached to the skeleton. The records are applied by a direct call, so
    // nothing but the type in its value decides the outcome.
    cJQRefPtr<cSkinExtension> skinExt(new cSkinExtension());
    skinExt->SetValue(c.skinType);
    // The collector has to walk the skeleton before the call, as it supplies the bones that the
    // source's names are matched against.
    cJQRefPtr<cTransformNodeCollector> collected(new cTransformNodeCollector());
    collected->Traverse(root.get());
    cSkinExtension* const skins[1] = {skinExt.get()};
    // The call also succeeds when the type does not match and nothing is applied, so the result
    // alone does not tell the two outcomes apart.
    ASSERT_TRUE(ApplySkinBoneRecords(root.get(), source.get(), skins, 1, collected.get(), -1));
    // The source has two deltas and the skeleton three, so the count shows what happened: 2 if
    // replaced, 3 if left alone, 5 if they had been added together. The base count is 1 either
    // way.
    EXPECT_EQ(CountRecords(spine.get(), "IKTargetMorphDelta"), c.applied ? 2u : 3u) << c.recordType << " " << c.skinType;
    EXPECT_EQ(CountRecords(spine.get(), "IKTargetMorphBase"), 1u);
    EXPECT_EQ(skinExt->GetObjectCount(), 0u) << "IK records are not kept by the skin";
    // All cases share one skeleton, so its records are removed here. Otherwise the next case would
    // add its three deltas to those left over.
    RemoveDataListExtensions(spine.get(), "IKTargetMorphBase");
    RemoveDataListExtensions(spine.get(), "IKTargetMorphDelta");
  }
  cJQRefPtr<cTransformNodeCollector> collected(new cTransformNodeCollector());
  cSkinExtension* none[1] = {nullptr};
  EXPECT_FALSE(ApplySkinBoneRecords(root.get(), skin.get(), none, 0, collected.get(), -1)) << "an empty list";
  EXPECT_FALSE(ApplySkinBoneRecords(root.get(), nullptr, none, 1, collected.get(), -1));
  EXPECT_FALSE(ApplySkinBoneRecords(root.get(), skin.get(), none, 1, nullptr, -1));
}

TEST_F(SkinTest, MaterialsOfSharedShapesAreChangedOnACopy) {
  // Shape a is shared with another node; shape b is the skin's alone.
  cJQRefPtr<cShapeRefNode> other(new cShapeRefNode());
  cSkinExtension* ext = AttachSkin(root.get(), "shirt", skin.get(), 5, -1);
  ASSERT_NE(ext, nullptr);
  // The skin tree's own nodes refer to both shapes too: let them go.
  skin.Clear();
  // The fixture holds these two bones itself, so clearing the skin root alone would keep them,
  // their mesh nodes and the references to the shapes alive.
  skinArm.Clear();
  skinSpine.Clear();
  other->AddShape(a.get());
  // Shape a is now referred to by the arm's node and by the other node, shape b by the spine's
  // node alone. This difference decides between a copy and a change in place.
  ASSERT_EQ(a->GetReferrerCount(), 2u);
  ASSERT_EQ(b->GetReferrerCount(), 1u);

  // The binding is called "ball", so "BALL" has to match without regard to case. Both names are
  // recorded in lower case, as the texts checked at the end show.
  EXPECT_TRUE(ApplySkinMaterial(ext, "Cloth", "BALL"));
  cShapeRefNode* onArm = FindShapeRefNodeInChildren(arm.get());
  EXPECT_TRUE(other->HasShape(a.get())) << "the other node keeps its shape";
  EXPECT_FALSE(onArm->HasShape(a.get()));
  ASSERT_EQ(onArm->GetShapeCount(), 1u);
  cShape* copy = onArm->GetShape(0);
  // The pair must follow to the copy. If it still named shape a, the skin would no longer describe
  // what its node really draws.
  EXPECT_EQ(ext->GetPairSecond(1), static_cast<cIJQUnknown*>(static_cast<cReferentNode*>(copy)));
  EXPECT_EQ(a->FindBinding("ball"), nullptr) << "the shared shape is not changed";
  ASSERT_NE(copy->FindBinding("ball"), nullptr);
  EXPECT_NE(copy->FindBinding("ball")->material.Get(), -1);
  ASSERT_NE(b->FindBinding("ball"), nullptr) << "a shape of the skin alone changes in place";
  EXPECT_TRUE(FindShapeRefNodeInChildren(spine.get())->HasShape(b.get()));
  ASSERT_EQ(ext->GetTextCount(), 1u);
  EXPECT_STREQ(ext->GetValueText(0), "cloth");
  EXPECT_STREQ(ext->GetKeyText(0), "ball");
  EXPECT_FALSE(ApplySkinMaterial(nullptr, "Cloth", nullptr));
}

TEST_F(SkinTest, SkinsLoadByNameWithTheirUserDataAsType) {
  cJQRefPtr<cResourceNode> stored(new cResourceNode());
  // The resource is stored as "hat_cres" but asked for as "hat" below, so loading adds the ending
  // itself.
  ASSERT_TRUE(stored->GetResourcePart().SetResourceName("hat_cres", mSegment));
  stored->SetUserData(4);
  auto adjust = Record(stored.get(), "bone_adjust");
  adjust->SetString("bone_adjust_bone_tag", "arm");
  const float t[3] = {0, 0, 5};
  adjust->SetVector3f("bone_adjust_translation", t);
  stored->GetResourcePart().SetModified(true);
  ASSERT_TRUE(stored->GetResourcePart().SaveToSegment());
  // The key is fetched while the node still exists, because it is needed after the node has been
  // let go.
  cJQResourceKey key;
  stored->GetResourcePart().GetKey(&key);
  stored.Clear();
  adjust.Clear();
  // With the node released and the resource out of the cache, the attach below has to read what
  // was saved instead of finding the live object.
  mManager->UncacheResource(key);

  EXPECT_EQ(AttachSkin(root.get(), "cape", nullptr, 1, -1), nullptr) << "no such skin";
  EXPECT_EQ(root->GetFirstExtension(), nullptr) << "a skin that cannot be loaded changes nothing";
  cSkinExtension* ext = AttachSkin(root.get(), "hat", nullptr, 1, -1);
  ASSERT_NE(ext, nullptr);
  // The user data stored with the skin, 4, wins over the type 1 passed to the call.
  EXPECT_EQ(ext->GetValue(), 4u);
  EXPECT_EQ(arm->GetLocal().mvTranslation.z, 5.0f);
}

TEST_F(SkinTest, CreateSkinExtensionRecordsTheShapesBelowTheRoot) {
  cJQRefPtr<cShapeRefNode> mesh(new cShapeRefNode());
  mesh->SetName("mesh");
  mesh->AddShape(a.get());
  mesh->AddShape(b.get());
  arm->AddChild(mesh.get());
  cJQRefPtr<cShapeRefNode> hidden(new cShapeRefNode());
  hidden->SetName("hidden");
  hidden->AddShape(a.get());
  // The bit is set on the bone, not on the shape reference node below it, so the test covers a
  // whole subtree being skipped. Without the mask, the hidden node would add a third pair.
  armUpper->SetMaskBit(20, true);
  armUpper->AddChild(hidden.get());
  cSkinExtension* ext = CreateSkinExtension(root.get(), "body", 2, 20);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->GetValue(), 2u);
  // Both pairs come from the single mesh node: one pair per shape, in the order the shapes were
  // added.
  ASSERT_EQ(ext->GetPairCount(), 2u) << "subtrees with the mask bit are left out";
  EXPECT_EQ(ext->GetPairSecond(0), static_cast<cIJQUnknown*>(static_cast<cReferentNode*>(a.get())));
  EXPECT_EQ(ext->GetPairSecond(1), static_cast<cIJQUnknown*>(static_cast<cReferentNode*>(b.get())));
}

TEST_F(SkinTest, NodeQueriesFiltersAndFinders) {
  // A node does not count as its own ancestor.
  EXPECT_FALSE(IsAncestorOf(root.get(), root.get()));
  EXPECT_TRUE(IsAncestorOf(spine.get(), arm.get()));
  EXPECT_TRUE(IsAncestorOf(root.get(), arm.get()));
  EXPECT_FALSE(IsAncestorOf(arm.get(), spine.get()));

  root->SetTranslation({1, 0, 0});
  spine->SetTranslation({0, 2, 0});
  arm->SetTranslation({0, 0, 3});
  cRigidTransform rel;
  // The result places the first node in the space of the second. The root's x = 1 and the spine's
  // y = 2 are common to both and cancel out, leaving the arm's own z = 3. Swapping the nodes gives
  // the inverse, z = -3.
  GetRelativeTransform(rel, arm.get(), spine.get());
  EXPECT_NEAR(rel.mvTranslation.x, 0.0f, 1e-6f);
  EXPECT_NEAR(rel.mvTranslation.z, 3.0f, 1e-6f);
  GetRelativeTransform(rel, spine.get(), arm.get());
  EXPECT_NEAR(rel.mvTranslation.z, -3.0f, 1e-6f);

  // Filters over the skin tree: transform nodes visited, others skipped,
  // masked subtrees left out.
  cJQRefPtr<cCompositionTreeNode> group(new cCompositionTreeNode());
  // A plain node that is not a transform node is put between two bones, to show that a filter can
  // skip a node and still go on to its children.
  skinSpine->AddChild(group.get());
  auto below = Bone("below", group.get());
  auto visit = [&](cNodeFilter* f) {
    std::vector<std::string> names;
    cNodeRange range;
    skin->GetSubtree(range, false, f);
    // A node without a name gives "?", since a std::string must not be built from a null pointer.
    for (; !range.AtEnd(); range.Next()) names.push_back(range.Get()->GetName() ? range.Get()->GetName() : "?");
    return names;
  };
  cNodeKindFilter kind(kIIDTransformNode);
  // The group is missing but "below", its child, is listed. "below" comes before "mesh" because
  // the group was added to the spine later. Shape reference nodes pass as transform nodes too.
  EXPECT_EQ(visit(&kind), (std::vector<std::string>{"spine", "below", "mesh", "Arm", "mesh"}));
  skinSpine->SetMaskBit(21, true);
  cNodeKindMaskFilter masked(21, kIIDTransformNode);
  // Unlike a node of the wrong kind, a masked node cuts off everything under it: "below" and the
  // spine's mesh go as well.
  EXPECT_EQ(visit(&masked), (std::vector<std::string>{"Arm", "mesh"}));

  // Finders.
  EXPECT_EQ(FindShapeRefNodeInChildren(root.get()), nullptr);
  cShapeRefNode* armMesh = FindShapeRefNodeInChildren(skinArm.get());
  ASSERT_NE(armMesh, nullptr);
  // The search tests the given node itself before its children.
  EXPECT_EQ(FindShapeRefNodeInChildren(armMesh), armMesh);
  EXPECT_EQ(FindShapeRefNode(armMesh), armMesh);
  EXPECT_EQ(FindShapeRefNodeDeep(skin.get()), FindShapeRefNodeInChildren(skinSpine.get()))
      << "the first child's subtree before the second's";
  cJQRefPtr<cShapeRefNode> direct(new cShapeRefNode());
  below->AddChild(direct.get());
  // The group comes before the mesh among the spine's children and now has a shape reference node
  // deeper down. The spine's direct child still wins, so this is not a plain depth-first search.
  EXPECT_EQ(FindShapeRefNodeDeep(skinSpine.get()), FindShapeRefNodeInChildren(skinSpine.get()))
      << "a child before anything deeper";
  EXPECT_EQ(FindShapeRefNodeDeep(group.get()), direct.get());
  EXPECT_EQ(FindShapeRefNode(nullptr), nullptr);
}

TEST_F(SkinTest, AttributesSetByBindingName) {
  cJQRefPtr<cPointLight> light(new cPointLight());
  cJQRefPtr<cLightRefNode> lamp(new cLightRefNode());
  lamp->SetLight(light.get());
  arm->AddChild(lamp.get());
  // Group and attribute names are compared without regard to case. The result is the index of the
  // attribute on the node, and -1 means the node has none under that name.
  EXPECT_EQ(FindAttributeIndex(lamp.get(), kLightColor, "LIGHTSGROUP", "Color"), 0);
  EXPECT_EQ(FindAttributeIndex(lamp.get(), kLightColor, "other", "color"), -1);
  EXPECT_EQ(FindAttributeIndex(arm.get(), kLightColor, "lightsGroup", "color"), -1);

  auto red = [&] {
    cAttributeValueF3 colour;
    lamp->GetAttribute(&colour, kLightColor, 0);
    return colour[0];
  };
  // The first call creates the collector and hands it back through this pointer; later calls reuse
  // it. The caller owns a reference and has to release it.
  cAttributeNodeCollector* cache = nullptr;
  const cAttributeValueF3 value(1, 0, 0);
  // No attribute has this name, so nothing is set, but the nodes are collected all the same and
  // the cache is filled.
  EXPECT_FALSE(SetAttributeByName(root.get(), -1, kLightColor, "lightsGroup", "nothing", &value, &cache));
  ASSERT_NE(cache, nullptr);
  // The colour must not start out as the test value, or the check after the successful call would
  // prove nothing.
  EXPECT_NE(red(), 1.0f);
  EXPECT_TRUE(SetAttributeByName(root.get(), -1, kLightColor, "lightsGroup", "color", &value, &cache));
  EXPECT_EQ(red(), 1.0f);
  EXPECT_EQ(cache->GetCollectedCount(), 1u);
  // Not collected again for the same id.
  cJQRefPtr<cLightRefNode> late(new cLightRefNode());
  // The late node shares the lamp's light, so the colour could not show whether it was reached.
  // The collected count does: it stays at 1, so nodes linked in after the first call are not seen
  // through this cache.
  late->SetLight(light.get());
  root->AddChild(late.get());
  SetAttributeByName(root.get(), -1, kLightColor, "lightsGroup", "color", &value, &cache);
  EXPECT_EQ(cache->GetCollectedCount(), 1u);
  cache->Release();
}

}  // namespace
