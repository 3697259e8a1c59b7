// The composition tree dump: texts compared byte for byte for a single scene
// node and for a small scene (default flags, every flag, a filter that
// refuses the root), the storage texts around 2 KiB, mask bits of the
// application, and the dump made by class id.
#include <cinttypes>
#include <cstdio>

#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/ResourceNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TreeDumpVisitor.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/tests/light_test_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// The dump starts a node's line with a newline instead of ending it with one, so the newline
// closing this header leaves one blank line before the first node.
const char kHeader[] =
    "================================================================================\n"
    "=                               Composition tree                               =\n"
    "================================================================================\n";
// Expected in place of kHeader while a filter is set on the visitor. Clearing the filter brings
// the plain title back.
const char kFilteredHeader[] =
    "================================================================================\n"
    "=                               Composition tree (filtered)                    =\n"
    "================================================================================\n";

// Builds the closing part of a dump. `perType` is matched to kNames by position and may hold at
// most ten values. A node counts under its base classes too, so the values can add up to more than
// `total`: a lone scene node gives total 1 but four counts of 1, for transform, bounded, partition
// and scene.
std::string Counts(uint32 total, std::initializer_list<uint32> perType) {
  // The order is part of the expected text. The first eight follow mask bits 0 to 7, as the mask
  // texts in the every-flag test show, such as light ref at bit 2 (0x4) and scene at bit 7 (0x80).
  static const char* const kNames[] = {"TransformNode",  "BoundedNode",   "LightRefNode", "ResourceNode",
                                       "ShapeRefNode",   "RenderableNode", "PartitionNode", "SceneNode",
                                       "ViewerRefNodeBase", "ExplicitBoundNode"};
  std::string out = "\n\n[Total num nodes: " + std::to_string(total) + "]\n[Node counts by type]";
  uint32 i = 0;
  for (uint32 n : perType) out += std::string("\n  ") + kNames[i++] + " count: " + std::to_string(n);
  return out + "\n";
}

// Gives the address as lower-case hex, zero-padded to two digits per pointer byte and without a 0x
// prefix; callers add the prefix where the dump prints one. With 8-byte pointers null becomes
// sixteen zeros, and the 32-character buffer still has room for the terminator.
std::string Addr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*" PRIxPTR, int(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(p));
  return text;
}

// Compares by pointer identity and holds no reference to the refused node, so the test must keep
// that node alive while the filter is in use. Left at null, it accepts any real node.
struct RefuseNode final : cDumpNodePredicate {
  cCompositionTreeNode* refused = nullptr;
  bool Accept(cCompositionTreeNode* node) override { return node != refused; }
};

// Holds one dump visitor writing into one text stream. Flags and filter set on the visitor last
// until they are changed, so a second Run in the same test still sees them.
class TreeDumpTest : public nodetest::LightsTestBase {
 protected:
  void SetUp() override {
    SetUpWithClasses({});
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    // The display list is handed over as a raw pointer, while this member keeps a reference for
    // the length of the test.
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    dump = new cCompositionTreeDumpVisitor();
    out = new cSGTextOStream();
    dump->SetOutput(out.get());
  }
  void TearDown() override {
    // Undoes SetUp from the end backwards. The display list is withdrawn before its reference is
    // dropped, so the shapes code is not left with a pointer to a released list, and the base
    // class shuts down last.
    dump.Clear();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    LightsTestBase::TearDown();
  }
  // scene > [arm > body (a sphere shape)], lamp (a point light), res.
  void BuildScene() {
    scene = new cSceneNode();
    arm = new cTransformNode();
    arm->SetName("arm");
    arm->SetBoneId(3);
    arm->SetTranslation({1, 2, 3});
    data = new cDataListExtension();
    data->SetListName("anim");
    data->SetSint32("speed", 4);
    arm->AddExtension(data.get());
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildSphereMesh(&made, 1.0f, 4, "ball", false));
    // Attach takes over the reference BuildSphereMesh returned without adding another. The
    // every-flag test relies on this: it expects the geometry at [Ref 2], one for this member and
    // one for the shape.
    geometry.Attach(made);
    made->Rebuild();
    shape = new cShape();
    shape->SetLOD(geometry.get(), 0);
    body = new cShapeRefNode();
    body->SetName("body");
    body->AddShape(shape.get());
    light = new cPointLight();
    // The dump prints the colour times the diffuse scale: (1, 0.5, 0.25) * 2 = (2, 1, 0.5). The
    // specular line shows the same values because the relative specular scale stays at 1.
    light->SetColor({1, 0.5f, 0.25f});
    light->SetDiffuseScale(2);
    lamp = new cLightRefNode();
    lamp->SetLight(light.get());
    res = new cResourceNode();
    res->SetName("res");
    arm->AddChild(body.get());
    // The child added last is dumped first, so adding res, lamp, arm produces the order arm, lamp,
    // res in the expected text. Changing these calls changes that text.
    scene->AddChild(res.get());
    scene->AddChild(lamp.get());
    scene->AddChild(arm.get());
  }
  // Empties the stream first, so the returned text holds this dump alone even when a test runs
  // several.
  std::string Run(cCompositionTreeNode* root) {
    out->Clear();
    dump->Dump(root);
    return out->GetText();
  }

  // Members are destroyed in reverse order of declaration, so the fakes, declared first, go only
  // after the nodes and the visitor have released their references.
  nodetest::ProvidedFakes fakes;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cCompositionTreeDumpVisitor> dump;
  cJQRefPtr<cSGTextOStream> out;
  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cTransformNode> arm;
  cJQRefPtr<cDataListExtension> data;
  cJQRefPtr<cGeometryNode> geometry;
  cJQRefPtr<cShape> shape;
  cJQRefPtr<cShapeRefNode> body;
  cJQRefPtr<cPointLight> light;
  cJQRefPtr<cLightRefNode> lamp;
  cJQRefPtr<cResourceNode> res;
};

TEST_F(TreeDumpTest, ASingleSceneNodeWithDefaultFlags) {
  // This local hides the fixture's `scene`, which stays null here because BuildScene is not
  // called.
  cJQRefPtr<cSceneNode> scene(new cSceneNode());
  EXPECT_EQ(dump->GetFlags(), kDumpDefaultFlags);
  EXPECT_EQ(Run(scene.get()), std::string(kHeader) + "\nScene [Tag NULL] [boneID 0]" +
                                  Counts(1, {1, 1, 0, 0, 0, 0, 1, 1, 0, 0}));
}

// Two more spaces of indent mark one level down the tree. The storage figure can be worked out
// from the part line: a vertex of 3 + 3 + 2 floats takes 32 bytes, 13 of them take 416, and 24
// two-byte indices add 48, giving 464B.
const char kSceneLines[] =
    "\nScene [Tag NULL] [boneID 0]"
    "\n  Transform [Tag arm] [boneID 3]"
    "\n    ShapeRef [GeomDisplayListFlags 0] [Tag body]"
    "\n      [RenderGroupID #0]"
    "\n       Practical"
    "\n      [LastModifiedFrame #0]"
    "\n      ->Shape #0 [Tag NULL] [bones 0] [morphs 0]"
    "\n        ->Geometry #0 [Tag NULL] [LOD 0]"
    "\n          subset 'ball'"
    "\n            part #0 [hwvp] [id:1{0 pos0:3f norm0:3f tc0:2f}] [storage 464B] [#verts 13] [#indices 24]"
    "\n          Total geom storage: 464B"
    "\n  LightRef [Tag NULL]"
    "\n    [RenderGroupID #0 ==]"
    "\n     Practical"
    "\n    [LastModifiedFrame #0]"
    "\n    ->Light  [Tag NULL]"
    "\n      [point]"
    "\n       Diffuse color  2 1 0.5"
    "\n       Specular color 2 1 0.5"
    "\n       FalloffRate 0.4"
    "\n       Range 2.99273"
    "\n  Resource [Tag res]";

TEST_F(TreeDumpTest, ASmallSceneWithDefaultFlags) {
  BuildScene();
  // Of the five nodes, four are transforms (all but res), three are bounded (scene, body, lamp)
  // and two are renderable (body, lamp).
  EXPECT_EQ(Run(scene.get()), std::string(kHeader) + kSceneLines + Counts(5, {4, 3, 1, 1, 1, 2, 1, 1, 0, 0}));
  const sNodeTypeCounts& counts = dump->GetCounts();
  EXPECT_EQ(counts.total, 5u);
}

TEST_F(TreeDumpTest, ASmallSceneWithEveryFlag) {
  BuildScene();
  // Sets bits 0 to 18.
  dump->SetFlags(0x7FFFF);
  // Two references: the fixture's member and the object's holder in the scene, be it parent node,
  // shape or light node. The root has no holder, so its line spells out [Ref 1] instead of using
  // this text.
  const std::string identity = " [Ref 2] [Tag ";
  const std::string none = Addr(nullptr);
  // Must be put together after BuildScene, since it contains the addresses of the live objects.
  // The names under a mask follow its bits from lowest to highest: 0x8c3 has bits 0, 1, 6, 7 and
  // 11 set, hence five names. The body's own translation is 0, 0, 0, but its global one is 1, 2,
  // 3, taken from arm.
  const std::string expected =
      std::string(kHeader) +  //
      "\nScene [Addr 0x" + Addr(scene.get()) + "] [Ref 1] [Tag NULL] [boneID 0] [Bounding box: Infinite]"
      " [Global Translation 0, 0, 0 Rot XYZ 0 -0 0] [Translation 0, 0, 0 Rot XYZ 0 -0 0]"
      "\n  [Mask bits: 0x000008c3]"
      "\n      kTransformNodeMaskBit"
      "\n      kBoundedNodeMaskBit"
      "\n      kPartitionNodeMaskBit"
      "\n      kSceneNodeMaskBit"
      "\n      kIncludeInPartitionMaskBit"
      "\n  Transform [Addr 0x" + Addr(arm.get()) + "]" + identity + "arm] [Exts data_list(anim n1)] [boneID 3]"
      " [Bounding box: None] [Global Translation 1, 2, 3 Rot XYZ 0 -0 0] [Translation 1, 2, 3 Rot XYZ 0 -0 0]"
      "\n    [Mask bits: 0x00001001]"
      "\n        kTransformNodeMaskBit"
      "\n        kCachedSpatialDataUpdateReqMaskBit"
      "\n    ShapeRef [GeomDisplayListFlags 0] [Addr 0x" + Addr(body.get()) + "]" + identity + "body]"
      " [Bounding box: Min (1, 2, 3) Max (1, 2, 3)] [Global Translation 1, 2, 3 Rot XYZ 0 -0 0]"
      " [Translation 0, 0, 0 Rot XYZ 0 -0 0]"
      "\n      [Mask bits: 0x00002c33]"
      "\n          kTransformNodeMaskBit"
      "\n          kBoundedNodeMaskBit"
      "\n          kShapeRefNodeMaskBit"
      "\n          kRenderableNodeMaskBit"
      "\n          kAddToDisplayListMaskBit"
      "\n          kIncludeInPartitionMaskBit"
      "\n          kPartitioningUpdateReqMaskBit"
      "\n      [Partition Addr " + none + ", Handle 0] [Partitioning 1, Infinite 0]"
      "\n      [RenderGroupID #0]"
      "\n       Practical"
      "\n      [LastModifiedFrame #0]"
      "\n      ->Shape #0 [Addr 0x" + Addr(shape.get()) + "]" + identity + "NULL] [bones 0] [morphs 0]"
      "\n        ->Geometry #0 [Addr 0x" + Addr(geometry.get()) + "]" + identity + "NULL] [LOD 0]"
      "\n          subset 'ball'"
      "\n            part #0 [hwvp] [id:1{0 pos0:3f norm0:3f tc0:2f}] [storage 464B] [#verts 13] [#indices 24]"
      "\n          subset 'ball' not bound"
      "\n          Total geom storage: 464B"
      "\n  LightRef [Addr 0x" + Addr(lamp.get()) + "]" + identity + "NULL]"
      " [Bounding box: Min (-2.99273, -2.99273, -2.99273) Max (2.99273, 2.99273, 2.99273)]"
      " [Global Translation 0, 0, 0 Rot XYZ 0 -0 0] [Translation 0, 0, 0 Rot XYZ 0 -0 0]"
      "\n    [Mask bits: 0x00002c27]"
      "\n        kTransformNodeMaskBit"
      "\n        kBoundedNodeMaskBit"
      "\n        kLightRefNodeMaskBit"
      "\n        kRenderableNodeMaskBit"
      "\n        kAddToDisplayListMaskBit"
      "\n        kIncludeInPartitionMaskBit"
      "\n        kPartitioningUpdateReqMaskBit"
      "\n    [Partition Addr " + none + ", Handle 0] [Partitioning 1, Infinite 0]"
      "\n    [LightDiffuseScale attributes]"
      "\n     #0 lightsGroup::diffuseScale 2"
      "\n    [LightRelSpecularScale attributes]"
      "\n     #0 lightsGroup::relSpecularScale 1"
      "\n    [LightColor attributes]"
      "\n     #0 lightsGroup::color 1 0.5 0.25"
      "\n    [LightFalloffRate attributes]"
      "\n     #0 lightsGroup::falloffRate 0.4"
      "\n    [LightRange attributes]"
      "\n     #0 lightsGroup::range 2.99273"
      "\n    [LightConeAngle attributes]"
      "\n     #0 lightsGroup::coneAngle 0"
      "\n    [LightConePenumbra attributes]"
      "\n     #0 lightsGroup::conePenumbra 0"
      "\n    [RenderGroupID #0 ==]"
      "\n     Practical"
      "\n    [LastModifiedFrame #0]"
      "\n    ->Light  [Addr 0x" + Addr(light.get()) + "]" + identity + "NULL]"
      "\n      [point]"
      "\n       Diffuse color  2 1 0.5"
      "\n       Specular color 2 1 0.5"
      "\n       FalloffRate 0.4"
      "\n       Range 2.99273"
      "\n  Resource [Addr 0x" + Addr(res.get()) + "]" + identity + "res] [Bounding box: None]"
      " [Global Translation 0, 0, 0 Rot XYZ 0 -0 0] [Translation 0, 0, 0 Rot XYZ 0 -0 0]"
      "\n    [Mask bits: 0x00001008]"
      "\n        kResourceNodeMaskBit"
      "\n        kCachedSpatialDataUpdateReqMaskBit" +
      Counts(5, {4, 3, 1, 1, 1, 2, 1, 1, 0, 0});
  EXPECT_EQ(Run(scene.get()), expected);
  EXPECT_EQ(Addr(scene.get()).size(), 2 * sizeof(void*)) << "addresses at full pointer width";
}

TEST_F(TreeDumpTest, AFilterRefusingTheRootStillDescribesAndCountsItsChildren) {
  BuildScene();
  cJQRefPtr<RefuseNode> filter(new RefuseNode());
  filter->refused = scene.get();
  dump->SetFilter(filter.get());
  std::string lines = kSceneLines;
  // Only the root's line goes. The children keep the indent they have below a printed root, so the
  // remaining text needs no other change.
  lines.erase(0, std::string("\nScene [Tag NULL] [boneID 0]").size());
  // Refusing the scene node takes one from the total and one from each of its four types:
  // transform 4 to 3, bounded 3 to 2, partition and scene 1 to 0.
  EXPECT_EQ(Run(scene.get()), std::string(kFilteredHeader) + lines + Counts(4, {3, 2, 1, 1, 1, 2, 0, 0, 0, 0}));
  // A later dump without the filter starts its counts again.
  dump->SetFilter(nullptr);
  EXPECT_EQ(Run(scene.get()), std::string(kHeader) + kSceneLines + Counts(5, {4, 3, 1, 1, 1, 2, 1, 1, 0, 0}));
}

TEST_F(TreeDumpTest, StorageTextsAndApplicationMaskBits) {
  // Sizes below 2048 are written in bytes, larger ones in whole KiB rounded down, so 3071 still
  // gives 2K and 3072 is the first to give 3K.
  for (const auto& [bytes, text] : std::initializer_list<std::pair<uint32, const char*>>{
           {0, "0B"}, {464, "464B"}, {2047, "2047B"}, {2048, "2K"}, {3071, "2K"}, {3072, "3K"}})
    EXPECT_EQ(DumpStorageText(bytes), text) << bytes;

  cJQRefPtr<cCompositionTreeNode> node(new cCompositionTreeNode());
  // The first application bit is 14, so together with bit 31 the mask is 0x4000 + 0x80000000 =
  // 0x80004000. These bits have no names and are printed by number.
  node->SetMaskBit(kFirstApplicationMaskBit, true);
  node->SetMaskBit(31, true);
  dump->SetFlags(kDumpMaskBits);
  // A plain composition node adds to the total but to none of the listed types, so all ten counts
  // are 0.
  EXPECT_EQ(Run(node.get()), std::string(kHeader) +
                                 "\nComposition\n  [Mask bits: 0x80004000]\n      App bit 14\n      App bit 31" +
                                 Counts(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Names are written whole, whatever their length.
  const std::string longName(3000, 'n');
  node->SetName(longName.c_str());
  // SetFlags replaces the earlier flags. The two application bits are still set on the node, but
  // their lines are gone from the text.
  dump->SetFlags(kDumpTag);
  EXPECT_EQ(Run(node.get()), std::string(kHeader) + "\nComposition [Tag " + longName + "]" +
                                 Counts(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TreeDumpTest, MadeByClassIdAndWritingToTheDebuggerWithoutAnOutput) {
  cNodeVisitor* visitor = nullptr;
  // CreateObject and the QueryInterface below each hand back a counted reference to the same
  // object, which is why the test ends with two Release calls.
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClassCompositionTreeDumpVisitor, kIIDNodeVisitor,
                                            reinterpret_cast<void**>(&visitor)));
  ASSERT_NE(visitor, nullptr);
  cCompositionTreeDumpVisitor* made = nullptr;
  ASSERT_TRUE(visitor->QueryInterface(kIIDCompositionTreeDumpVisitor, reinterpret_cast<void**>(&made)));
  EXPECT_EQ(made->GetFlags(), kDumpDefaultFlags);
  // No output is set at creation. Dump installs a debug stream when it finds none, and that stream
  // is still the visitor's output afterwards, which the dynamic_cast below checks by concrete
  // type.
  EXPECT_EQ(made->GetOutput(), nullptr);
  cJQRefPtr<cSceneNode> root(new cSceneNode());
  made->Dump(root.get());
  EXPECT_NE(dynamic_cast<cJQODebugStream*>(made->GetOutput()), nullptr);
  made->Release();
  visitor->Release();
}

TEST_F(TreeDumpTest, ViewerClearSettingsAndViews) {
  cJQRefPtr<cViewerRefNode> viewer(new cViewerRefNode());
  // The view count comes first, so that index 0 in the calls below refers to an existing view.
  viewer->SetViewCount(1);
  viewer->SetViewNearFar(0, 0.5f, 250.0f);
  viewer->SetViewProjectionOffset(0, 0.25f, -0.5f);
  viewer->SetViewEyeTransform(0, cRigidTransform({1, 2, 3}, cQuaternion::Identity()));
  cViewerClearSettings clear;
  // Starts from the viewer's current settings, so that only the colour changes and the flags, Z
  // and stencil values in the expected text remain those the viewer already had.
  viewer->cViewerRefNodeBase::GetClearSettings(clear);
  const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};  // red, green, blue, alpha as stored
  std::copy(colour, colour + 4, clear.mColor);
  viewer->SetClearSettings(clear);
  // The viewport and the field of view are never set here, so their texts pin the viewer's initial
  // values. The node counts as transform, bounded, renderable and viewer.
  EXPECT_EQ(Run(viewer.get()), std::string(kHeader) +
                                   "\nViewerRef [View count: 1] [Tag NULL]"
                                   "\n  [RenderGroupID #0 NA]"
                                   "\n   Practical"
                                   "\n  [LastModifiedFrame #0]"
                                   "\n   Clear flags:3 ARGB:(0.1,0.2,0.3,0.4) Z:1 Stencil:0"
                                   "\n  ->View #0"
                                   "\n     Viewport X:0, Y:0, W:1, H:1, Zmin:0, Zmax:1"
                                   "\n     Near clip:0.5, far clip:250"
                                   "\n     FOV:60"
                                   "\n     COP:(0.25,-0.5)"
                                   "\n     RelTf trans:(1,2,3) rot:0,-0,0)" +
                                   Counts(1, {1, 1, 0, 0, 0, 1, 0, 0, 1, 0}));
}

// Uses no fixture, so these helpers run without the classes and services that TreeDumpTest sets
// up.
TEST(DumpRangeHelpers, ReleaseCopyAndFree) {
  cJQRefPtr<cCompositionTreeNode> root(new cCompositionTreeNode());
  cNodeRange range;
  root->GetSubtree(range, false, nullptr);
  ASSERT_NE(range.GetEnd(), nullptr);
  // Releasing must also reset all three pointers, so that a range used again afterwards reads as
  // empty rather than pointing at freed entries.
  ReleaseNodeRange(range);
  EXPECT_EQ(range.GetCurrent(), nullptr);
  EXPECT_EQ(range.GetBegin(), nullptr);
  EXPECT_EQ(range.GetEnd(), nullptr);

  cGeomElementRange4 empty;
  // A range without elements yields zeros instead of reading through a null pointer.
  const cGeomFloat4 zero = GetRangeValue(empty);
  EXPECT_EQ(zero.v[0], 0.0f);
  EXPECT_EQ(zero.v[3], 0.0f);

  cGeomElementIndexList list;
  list.mIndices = {1, 2, 3};
  FreeIndexList(list);
  EXPECT_EQ(list.Count(), 0u);
  // Zero capacity shows that the memory was given back; clearing a vector alone would empty it but
  // keep its storage.
  EXPECT_EQ(list.mIndices.capacity(), 0u);
}

}  // namespace
