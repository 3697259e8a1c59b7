// The shape reference node's copy of its materials' float parameters when
// the node lays its block out again: values set on the node stay with the
// (material, parameter) they were set on, wherever the new layout puts
// them, and only parameters new to the node start from their material's
// default. Then on the headless device: a lost and reset device and a
// resized window rebuild every geometry and so every node's block, and the
// post-processing pass drawn with the shipped material must look the same
// afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQNodeIds.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"
#include "scenegraph/nodes/tests/material_frame_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// The floats of a node's material attribute, empty when it has no such index.
std::vector<float> MaterialFloats(cShapeRefNode* node, uint32 floats, uint32 index) {
  const uint32 ids[4] = {kMaterialFloat1, kMaterialFloat2, kMaterialFloat3, kMaterialFloat4};
  cAttributeValueF1 v1(-1);
  cAttributeValueF2 v2(-1, -1);
  cAttributeValueF3 v3(-1, -1, -1);
  cAttributeValueF4 v4(-1, -1, -1, -1);
  cAttributeValue* values[4] = {&v1, &v2, &v3, &v4};
  cAttributeValue* v = values[floats - 1];
  if (!node->GetAttribute(v, ids[floats - 1], index)) return {};
  const float* f = reinterpret_cast<const float*>(cMaterialAttributeBlock::ValueBytes(*v));
  return std::vector<float>(f, f + floats);
}

bool SetMaterialFloats(cShapeRefNode* node, uint32 index, const std::vector<float>& f) {
  switch (f.size()) {
    case 1: {
      cAttributeValueF1 v(f[0]);
      return node->SetAttribute(kMaterialFloat1, index, &v);
    }
    case 2: {
      cAttributeValueF2 v(f[0], f[1]);
      return node->SetAttribute(kMaterialFloat2, index, &v);
    }
    case 3: {
      cAttributeValueF3 v(f[0], f[1], f[2]);
      return node->SetAttribute(kMaterialFloat3, index, &v);
    }
    default: {
      cAttributeValueF4 v(f[0], f[1], f[2], f[3]);
      return node->SetAttribute(kMaterialFloat4, index, &v);
    }
  }
}

// ---------------------------------------------------------------- the rebuild on its own

class ShapeRefParamRebuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    // "paintA": tint (4) (1, 2, 3, 4), gloss (1) 0.5; "paintB": wave (2)
    // (0.1, 0.2), tint (4) (5, 6, 7, 8), gloss (1) 0.75; "paintC": wave (2)
    // (0.3, 0.4), the same name as paintB's but a parameter of its own.
    Layout("paintA")->AddAttribute("tint", cAttributeValueF4(1, 2, 3, 4));
    parser.layouts["painta"]->AddAttribute("gloss", cAttributeValueF1(0.5f));
    Layout("paintB")->AddAttribute("wave", cAttributeValueF2(0.1f, 0.2f));
    parser.layouts["paintb"]->AddAttribute("tint", cAttributeValueF4(5, 6, 7, 8));
    parser.layouts["paintb"]->AddAttribute("gloss", cAttributeValueF1(0.75f));
    Layout("paintC")->AddAttribute("wave", cAttributeValueF2(0.3f, 0.4f));
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
    node = new cShapeRefNode();
  }
  void TearDown() override {
    node.Clear();
    MaterialManagerInstance().FlushReleases();
    MaterialManagerInstance().SetParser(nullptr);
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
  }
  cMaterialAttributeBlock* Layout(const char* material) {
    std::string key(material);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto& layout = parser.layouts[key];
    layout = new cMaterialAttributeBlock();
    layout->SetName(material);
    return layout.get();
  }
  // (material.parameter) -> floats, over every index of every float count,
  // by the names the node gives its indices.
  std::map<std::string, std::vector<float>> Values() {
    std::map<std::string, std::vector<float>> out;
    const uint32 ids[4] = {kMaterialFloat1, kMaterialFloat2, kMaterialFloat3, kMaterialFloat4};
    for (uint32 n = 1; n <= 4; ++n) {
      sAttributeBindingRange range;
      node->GetAttributeIndexRange(range, ids[n - 1]);
      uint32 index = 0;
      for (; !range.current->Equals(range.end.get()); range.current->Next(), ++index) {
        const char *group = nullptr, *name = nullptr;
        range.current->Get(&group, &name);
        out[std::string(group) + "." + name] = MaterialFloats(node.get(), n, index);
      }
      cAttributeInfo info;
      EXPECT_TRUE(node->GetAttributeInfo(&info, ids[n - 1]));
      EXPECT_EQ(info.indexCount, index) << "the names cover the indices";
    }
    return out;
  }
  // Sets the value of (material.parameter) through the index the node names it by.
  void Set(const std::string& key, const std::vector<float>& f) {
    const uint32 ids[4] = {kMaterialFloat1, kMaterialFloat2, kMaterialFloat3, kMaterialFloat4};
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, ids[f.size() - 1]);
    for (uint32 index = 0; !range.current->Equals(range.end.get()); range.current->Next(), ++index) {
      const char *group = nullptr, *name = nullptr;
      range.current->Get(&group, &name);
      if (std::string(group) + "." + name == key) {
        ASSERT_TRUE(SetMaterialFloats(node.get(), index, f));
        return;
      }
    }
    FAIL() << "no index for " << key;
  }

  nodetest::ProvidedFakes fakes;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;
  nodetest::FakeMaterialParser parser;
  cJQRefPtr<cShapeRefNode> node;
};

using tValues = std::map<std::string, std::vector<float>>;

TEST_F(ShapeRefParamRebuild, ValuesSetOnTheNodeOutliveARebuildOfTheSameLayout) {
  auto a = nodetest::PaintedSphere("paintA"), b = nodetest::PaintedSphere("paintB");
  node->AddShape(a.get());
  node->AddShape(b.get());
  const tValues defaults = {{"painta.tint", {1, 2, 3, 4}},  {"painta.gloss", {0.5f}},
                            {"paintb.wave", {0.1f, 0.2f}}, {"paintb.tint", {5, 6, 7, 8}},
                            {"paintb.gloss", {0.75f}}};
  ASSERT_EQ(Values(), defaults);
  Set("painta.tint", {9, 8, 7, 6});
  Set("paintb.gloss", {0.25f});
  Set("paintb.wave", {-3, 4});
  tValues set = defaults;
  set["painta.tint"] = {9, 8, 7, 6};
  set["paintb.gloss"] = {0.25f};
  set["paintb.wave"] = {-3, 4};
  ASSERT_EQ(Values(), set);

  // Every way the same layout is made again: a geometry rebuilt (as every
  // geometry is when the device comes back), the shapes' bindings
  // announced again, the geometry query answered.
  const struct {
    const char* name;
    std::function<void()> rebuild;
  } kCases[] = {
      {"a geometry rebuilt", [&] { b->GetLODGeometry(0)->Rebuild(); }},
      {"bindings updated", [&] { a->SetMaterialBinding("paintA", "ball"); }},
      {"geometry query", [&] { node->HandleQuery(kMsgHandleGeometryNodeUpdated, 0, nullptr); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const cShapeRefParamBlock* before = node->GetParamBlock();
    const size_t size = before->size;
    fakes.frames.frame += 1;
    c.rebuild();
    ASSERT_NE(node->GetParamBlock(), nullptr);
    EXPECT_EQ(node->GetParamBlock()->size, size);
    EXPECT_EQ(Values(), set);
    EXPECT_EQ(node->GetLastModifiedFrame(), fakes.frames.frame) << "a rebuild still stamps the node";
  }
}

TEST_F(ShapeRefParamRebuild, AChangedLayoutKeepsTheValuesOfParametersItStillHasAndDefaultsTheRest) {
  auto a = nodetest::PaintedSphere("paintA"), b = nodetest::PaintedSphere("paintB");
  node->AddShape(a.get());
  node->AddShape(b.get());
  Set("painta.tint", {9, 8, 7, 6});
  Set("painta.gloss", {0.125f});
  Set("paintb.wave", {-3, 4});
  Set("paintb.tint", {4, 4, 4, 4});

  // paintA goes: paintB's values move to the front of the data and keep
  // their values; the same parameter names of the material that went do
  // not pass theirs on.
  node->RemoveShape(a.get());
  EXPECT_EQ(node->GetParamBlock()->dataSize, 8u + 16u + 4u);
  EXPECT_EQ(Values(), (tValues{{"paintb.wave", {-3, 4}}, {"paintb.tint", {4, 4, 4, 4}}, {"paintb.gloss", {0.75f}}}));

  // A material new to the node starts from its defaults, after the ones
  // that stay, even with a parameter of a name paintB has.
  auto c = nodetest::PaintedSphere("paintC");
  node->AddShape(c.get());
  EXPECT_EQ(Values(), (tValues{{"paintb.wave", {-3, 4}},
                               {"paintb.tint", {4, 4, 4, 4}},
                               {"paintb.gloss", {0.75f}},
                               {"paintc.wave", {0.3f, 0.4f}}}));
  // A material put in front of the others shifts every offset.
  node->RemoveShape(b.get());
  node->RemoveShape(c.get());
  node->AddShape(a.get());
  Set("painta.gloss", {2});
  node->AddShape(c.get());
  Set("paintc.wave", {7, 7});
  b->SetMaterialBinding("paintA", "ball");
  node->AddShape(b.get());
  b->SetMaterialBinding("paintB", "ball");  // paintB new again, after the two
  EXPECT_EQ(Values(), (tValues{{"painta.tint", {1, 2, 3, 4}},
                               {"painta.gloss", {2}},
                               {"paintc.wave", {7, 7}},
                               {"paintb.wave", {0.1f, 0.2f}},
                               {"paintb.tint", {5, 6, 7, 8}},
                               {"paintb.gloss", {0.75f}}}));
  a->SetMaterialBinding("paintB", "ball");  // paintB first now, paintA gone
  EXPECT_EQ(Values(), (tValues{{"paintb.wave", {0.1f, 0.2f}},
                               {"paintb.tint", {5, 6, 7, 8}},
                               {"paintb.gloss", {0.75f}},
                               {"paintc.wave", {7, 7}}}));
  // Without any usable material the node has no block; the next block
  // starts from the defaults.
  for (auto* s : {a.get(), b.get(), c.get()}) s->SetMaterialBinding(nullptr, "ball");
  EXPECT_EQ(node->GetParamBlock(), nullptr);
  c->SetMaterialBinding("paintC", "ball");
  EXPECT_EQ(Values(), (tValues{{"paintc.wave", {0.3f, 0.4f}}}));
}

// ---------------------------------------------------------------- on the headless device

// The scene root with a viewer cleared to one colour and a shape reference
// node drawing the shipped "postprocessingmaterial" over it, as the tool's
// render options set it up: its letterbox bars cover a fraction of the
// 64 x 48 view's height that the node's material parameter sets.
class ShapeRefParamDevice : public nodetest::MaterialFrameTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    if (HasFatalFailure()) return;
    StartSceneServices();
    if (HasFatalFailure()) return;
    LoadMaterials(std::string(JQ_TEST_SOURCE_DIR) + "/../../../data/Res/Materials/config.matShad",
                  "postprocessingmaterial");
    if (HasFatalFailure()) return;

    scene = new cSceneNode();
    viewer = new cViewerRefNode();
    viewer->SetViewCount(1);
    viewer->SetTranslation({0, -5, 0});
    viewer->SetClearSettings(cViewerClearSettings{3, {0.8f, 0.6f, 0.4f, 1}, 1.0f, 0});
    scene->AddChild(viewer.get());
    node = new cShapeRefNode();
    scene->AddChild(node.get());
    shape = new cShape();
    node->AddShape(shape.get());
    cGeometryNode* box = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&box, cVector3(-10, -10, -10), cVector3(10, 10, 10)));
    box->Rebuild();
    shape->SetLOD(box, 0);
    box->Release();
    shape->SetMaterialBinding("postprocessingmaterial", "subset0");
    // The letterbox parameter's index among the node's one-float ones.
    sAttributeBindingRange range;
    node->GetAttributeIndexRange(range, kMaterialFloat1);
    for (uint32 i = 0; !range.current->Equals(range.end.get()); range.current->Next(), ++i) {
      const char *group = nullptr, *name = nullptr;
      range.current->Get(&group, &name);
      if (std::string(name) == "cameraletterbox") letterbox = sint32(i);
    }
    ASSERT_GE(letterbox, 0);
  }
  void TearDown() override {
    node.Clear();
    shape.Clear();
    viewer.Clear();
    scene.Clear();
    StopSceneService();
    MaterialManagerInstance().InvalidateShaders("postprocessingmaterial", 0);
    StopMaterialServices();
  }
  std::vector<uint32> Frame() { return DrawAndRead(viewer.get()); }
  // The pixels of a row, black or not.
  static bool Black(uint32 pixel) { return (pixel & 0xFFFFFF) == 0; }

  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cViewerRefNode> viewer;
  cJQRefPtr<cShapeRefNode> node;
  cJQRefPtr<cShape> shape;
  sint32 letterbox = -1;
};

TEST_F(ShapeRefParamDevice, TheLetterboxStaysThroughADeviceLossAndAWindowResize) {
  const std::vector<uint32> plain = Frame();
  ASSERT_EQ(plain.size(), 64u * 48u);
  ASSERT_TRUE(SetMaterialFloats(node.get(), uint32(letterbox), {0.26f}));
  const std::vector<uint32> barred = Frame();
  ASSERT_EQ(barred.size(), plain.size());
  // The bars: the top and bottom rows black, the middle row the clear colour.
  ASSERT_TRUE(Black(barred[0]) && Black(barred[64 * 47]));
  ASSERT_FALSE(Black(barred[64 * 24]));
  ASSERT_NE(barred, plain);

  const struct {
    const char* name;
    std::function<void()> step;
  } kCases[] = {
      {"device lost and reset", [&] { LoseAndRecoverDevice(); }},
      {"reset directly", [&] {
         mDevice->MarkLost();
         ASSERT_TRUE(mDevice->CreateOrReset());
       }},
      {"window resized and back", [&] {
         mDevice->MarkLost();
         mWindow->SetClientSize(80, 60);
         ASSERT_TRUE(mDevice->CreateOrReset());
         EXPECT_EQ(mDevice->GetRenderTarget(0)->GetWidth(), 80u);
         mDevice->MarkLost();
         mWindow->SetClientSize(64, 48);
         ASSERT_TRUE(mDevice->CreateOrReset());
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.step();
    ASSERT_TRUE(mDevice->IsReady());
    EXPECT_EQ(MaterialFloats(node.get(), 1, uint32(letterbox)), (std::vector<float>{0.26f}));
    EXPECT_EQ(Frame(), barred) << "the frame after is the frame before";
  }
}

}  // namespace
