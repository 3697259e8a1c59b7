// The post-processing pass on real scene-graph nodes with a stand-in for the
// material language: one node however often it is enabled, the parameter
// indices from the material's parameter block (a missing or mis-sized
// parameter leaves its setter inert), setters before creation, and the
// material's built state dropped on removal even without the node. Then the
// pass drawn on the headless device with the shipped material: frames read
// back against the settings' colours worked out in double precision.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/config/KVAppOptions.h"
#include "common/tests/post_processing_support.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQNodeIds.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGNodeSearch.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/MaterialParserInterface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/tests/fake_material_parser.h"
#include "scenegraph/nodes/tests/material_frame_support.h"

namespace {

class PostProcessingTest : public commontest::PostProcessingWorldTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartWorld());
    root = new cCompositionTreeNode();
    root->AddRef();
    listener = new cKVRenderOptionsListener();
    listener->AddRef();
  }
  void TearDown() override {
    listener->Shutdown();
    listener->SetSceneRoot(nullptr);
    listener->Release();
    root->Release();
    StopWorld();
  }
  // The layout of "postprocessingmaterial" (replacing an earlier one).
  cMaterialAttributeBlock* Layout() {
    auto& layout = parser.layouts["postprocessingmaterial"];
    layout = new cMaterialAttributeBlock();
    layout->SetName("postprocessingmaterial");
    return layout.get();
  }
  cShapeRefNode* Node() {
    void* found = nullptr;
    if (!FindNodeByName("PostProcessingShapeRef", root, -1, kIIDShapeRefNode, &found)) return nullptr;
    auto* node = static_cast<cShapeRefNode*>(found);
    node->Release();  // the tree holds it
    return node;
  }
  uint32 NodeCount() {
    uint32 count = 0;
    for (cCompositionTreeNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
      if (c->GetName() && std::string(c->GetName()) == "PostProcessingShapeRef") ++count;
    return count;
  }
  // The floats of a node attribute; empty when the node does not give it.
  std::vector<float> Get(uint32 id, uint32 floats, uint32 index) { return AttributeFloats(Node(), id, floats, index); }
  cIJQPropertyMapString& Props() { return *static_cast<cIJQPropertyMapString*>(properties); }

  cCompositionTreeNode* root = nullptr;
  cKVRenderOptionsListener* listener = nullptr;
};

TEST_F(PostProcessingTest, EnablingTwiceAddsOneNodeAndTheSettersReachIt) {
  cMaterialAttributeBlock* layout = Layout();
  layout->AddAttribute("cameraBloom", cAttributeValueF4());
  layout->AddAttribute("cameraVignette", cAttributeValueF3());
  layout->AddAttribute("camerafilmgrain", cAttributeValueF1());
  layout->AddAttribute("cameraletterbox", cAttributeValueF1());
  listener->SetSceneRoot(root);
  listener->RegisterOptionProperties();
  EXPECT_EQ(NodeCount(), 0u) << "off at start";
  EnablePostProcessing(true);
  EnablePostProcessing(true);
  EXPECT_EQ(NodeCount(), 1u);
  cShapeRefNode* node = Node();
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->GetShapeCount(), 1u);
  EXPECT_STREQ(node->GetShape(0)->GetMaterialBindingName("subset0"), "postprocessingmaterial");
  ASSERT_NE(node->GetShape(0)->GetFirstGeometry(), nullptr);
  for (uint32 i = 0; i < 4; ++i) EXPECT_GE(listener->GetParameterIndex(i), 0) << i;

  listener->SetPostProcessingBloom(1, 2, 3, 4);
  listener->SetPostProcessingVignette(5, 6, 7);
  listener->SetPostProcessingFilmGrain(8);
  listener->SetPostProcessingLetterbox(9);
  EXPECT_EQ(Get(kMaterialFloat4, 4, listener->GetParameterIndex(0)), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(Get(kMaterialFloat3, 3, listener->GetParameterIndex(1)), (std::vector<float>{5, 6, 7}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(2)), (std::vector<float>{8}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(3)), (std::vector<float>{9}));

  // Off removes the node; the indices stay.
  EnablePostProcessing(false);
  EXPECT_EQ(NodeCount(), 0u);
  EXPECT_GE(listener->GetParameterIndex(0), 0);
  listener->SetPostProcessingFilmGrain(1);  // nothing to set
  EnablePostProcessing(true);
  EXPECT_EQ(NodeCount(), 1u);
}

TEST_F(PostProcessingTest, AMissingOrMisSizedParameterLeavesItsSetterInert) {
  // No "cameraVignette"; a "cameraBloom" of three floats (12 bytes).
  cMaterialAttributeBlock* layout = Layout();
  layout->AddAttribute("cameraBloom", cAttributeValueF3(7, 7, 7));
  layout->AddAttribute("camerafilmgrain", cAttributeValueF1());
  layout->AddAttribute("cameraletterbox", cAttributeValueF1());
  listener->SetSceneRoot(root);
  listener->CreatePostProcessingShape();
  ASSERT_NE(Node(), nullptr);
  EXPECT_EQ(listener->GetParameterIndex(0), -1);
  EXPECT_EQ(listener->GetParameterIndex(1), -1);
  EXPECT_GE(listener->GetParameterIndex(2), 0);
  EXPECT_GE(listener->GetParameterIndex(3), 0);

  listener->SetPostProcessingBloom(1, 2, 3, 4);
  listener->SetPostProcessingVignette(5, 6, 7);
  listener->SetPostProcessingFilmGrain(8);
  listener->SetPostProcessingLetterbox(9);
  EXPECT_TRUE(Get(kMaterialFloat4, 4, 0).empty()) << "no four-float parameter on the node";
  // The material's only three-float parameter (the mis-sized bloom) keeps its default.
  EXPECT_EQ(Get(kMaterialFloat3, 3, 0), (std::vector<float>{7, 7, 7}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(2)), (std::vector<float>{8}));
  EXPECT_EQ(Get(kMaterialFloat1, 1, listener->GetParameterIndex(3)), (std::vector<float>{9}));
}

TEST_F(PostProcessingTest, NothingHappensBeforeCreationOrWithoutARoot) {
  Layout()->AddAttribute("camerafilmgrain", cAttributeValueF1());
  // Without a root nothing is made.
  listener->CreatePostProcessingShape();
  listener->RemovePostProcessingShape();
  EXPECT_EQ(listener->GetParameterIndex(2), -1);
  // Before the first creation the index is -1 and the setter does nothing.
  listener->SetSceneRoot(root);
  listener->SetPostProcessingFilmGrain(3);
  EXPECT_EQ(NodeCount(), 0u);
  listener->CreatePostProcessingShape();
  EXPECT_EQ(Get(kMaterialFloat1, 1, 0), (std::vector<float>{0}));
}

TEST_F(PostProcessingTest, RemovalWithoutTheNodeStillDropsTheBuiltMaterial) {
  Layout()->AddAttribute("camerafilmgrain", cAttributeValueF1());
  listener->SetSceneRoot(root);
  const sint32 handle = MaterialManagerInstance().GetMaterialHandle("postprocessingmaterial");
  MaterialManagerInstance().AddRefMaterial(handle);
  ASSERT_NE(MaterialManagerInstance().GetShader(handle, cShaderKey(), false, 0, 0), nullptr);
  cMaterialInfo info;
  EXPECT_EQ(MaterialManagerInstance().GetMaterialInfo(&info, handle)->shaderCount, 1u);
  ASSERT_EQ(NodeCount(), 0u);
  listener->RemovePostProcessingShape();
  EXPECT_EQ(MaterialManagerInstance().GetMaterialInfo(&info, handle)->shaderCount, 0u);
  MaterialManagerInstance().ReleaseMaterial(handle);
}

}  // namespace

// ---------------------------------------------------------------- the pass on the headless device

namespace {

// The scene root with a viewer cleared to one colour and the shipped
// "postprocessingmaterial" built by the material scripts; frames read back
// from the 64 x 48 target are compared with what the pass's settings give,
// worked out here in double precision: the letterbox bars black over the
// given fraction of the view's height (half at the top, half at the
// bottom), the vignette darkening each pixel by x (a colour, so within 0 to
// 1) times one minus the fourth power of the cosine between the view axis
// and the pixel's direction (x, y, reach), bloom and film grain without
// effect.
class PostProcessingFrames : public nodetest::MaterialFrameTest {
 protected:
  static constexpr double kClear[3] = {0.8, 0.6, 0.4};

  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    StartSceneServices();
    if (HasFatalFailure()) return;
    LoadMaterials(std::string(JQ_TEST_SOURCE_DIR) + "/../../data/Res/Materials/config.matShad",
                  "postprocessingmaterial");
    if (HasFatalFailure()) return;

    scene = new cSceneNode();
    viewer = new cViewerRefNode();
    viewer->SetViewCount(1);
    viewer->SetTranslation({0, -5, 0});
    viewer->SetClearSettings(cViewerClearSettings{3, {float(kClear[0]), float(kClear[1]), float(kClear[2]), 1}, 1.0f, 0});
    scene->AddChild(viewer.get());
    listener = new cKVRenderOptionsListener();
    listener->AddRef();
    listener->SetSceneRoot(scene.get());
  }
  void TearDown() override {
    if (listener) {
      listener->Shutdown();
      listener->SetSceneRoot(nullptr);
      listener->Release();
    }
    viewer.Clear();
    scene.Clear();
    targets.Clear();
    StopSceneService();
    StopMaterialServices();
  }
  std::vector<uint32> Frame() {
    return DrawAndRead(viewer.get(), targets ? targets->GetTargetSurface(0) : mDevice->GetRenderTarget(0));
  }

  struct sSettings {
    double letterbox = 0;
    double vignette[3] = {0, 0, 0};
  };
  // The expected colour of the pixel at (x, y) of a w x h view, 0 to 1 per channel.
  static void Expected(const sSettings& s, uint32 x, uint32 y, uint32 w, uint32 h, double out[3]) {
    // The device follows Direct3D 9's pixel centres: pixel (x, y) is the
    // clip-space point (-1 + 2x / w, 1 - 2y / h). Bars of no height cover
    // nothing; a centre on the edge the two bars share belongs to one of
    // them.
    const double cx = -1.0 + 2.0 * x / w, cy = 1.0 - 2.0 * y / h;
    if (s.letterbox > 0 && (cy >= 1.0 - s.letterbox || cy <= -(1.0 - s.letterbox))) {
      out[0] = out[1] = out[2] = 0.0;
      return;
    }
    const double strength = std::clamp(s.vignette[0], 0.0, 1.0), reach = s.vignette[1];
    const double cosine = reach / std::sqrt(cx * cx + cy * cy + reach * reach);
    const double keep = 1.0 - strength * (1.0 - std::pow(cosine, 4));
    for (int c = 0; c < 3; ++c) out[c] = kClear[c] * keep;
  }
  // Compares every pixel with the expected colour: at most `outliers` (a
  // fraction) of the pixels may differ by more than `tolerance` (of 255) in
  // a channel, and none by more than `most`. The vignette's fall-off is read
  // from a cube texture of 64 texels a side with 8-bit alpha, whose filtered
  // and mip-mapped samples stray from the exact curve at a few pixels.
  static void Compare(const std::vector<uint32>& pixels, const sSettings& s, uint32 w, uint32 h, double tolerance,
                      double outliers = 0, double most = 0) {
    ASSERT_EQ(pixels.size(), size_t(w) * h);
    uint32 off = 0, wrong = 0;
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        double want[3];
        Expected(s, x, y, w, h, want);
        const uint32 p = pixels[size_t(y) * w + x];
        double d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(double((p >> (16 - 8 * c)) & 0xFF) - want[c] * 255.0));
        if (d > tolerance) ++off;
        if (d > std::max(tolerance, most) && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << p << std::dec << " for " << want[0] * 255.0
                        << ", " << want[1] * 255.0 << ", " << want[2] * 255.0;
      }
    EXPECT_LE(off, uint32(outliers * w * h)) << "pixels off by more than " << tolerance;
  }

  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cViewerRefNode> viewer;
  cJQRefPtr<cSGRenderTargetTexture> targets;
  cKVRenderOptionsListener* listener = nullptr;
};

TEST_F(PostProcessingFrames, EachSettingGivesItsPixels) {
  listener->RegisterOptionProperties();
  const std::vector<uint32> off = Frame();
  Compare(off, {}, 64, 48, 1.0);
  EnablePostProcessing(true);
  for (uint32 i = 0; i < 4; ++i) ASSERT_GE(listener->GetParameterIndex(i), 0) << i;
  EXPECT_EQ(Frame(), off) << "a pass with every setting at 0 changes nothing";

  const struct {
    const char* name;
    sSettings s;
    double tolerance, outliers = 0, most = 0;
  } kCases[] = {
      {"letterbox about a quarter", {0.26, {0, 0, 0}}, 1.0},
      {"letterbox about a half", {0.51, {0, 0, 0}}, 1.0},
      {"letterbox everything", {1.0, {0, 0, 0}}, 1.0},
      {"letterbox beyond everything", {3.0, {0, 0, 0}}, 1.0},
      {"letterbox below nothing", {-0.5, {0, 0, 0}}, 1.0},
      {"vignette", {0, {1.0, 1.0, 0}}, 6.0, 0.03, 40.0},
      {"vignette half strength, wide", {0, {0.5, 2.5, 0}}, 6.0, 0.03, 40.0},
      // Every direction in the plane of the cube's side faces: the 2 x 2
      // pixel blocks that straddle a seam between two of them (along the
      // frame's diagonals) sample a coarser level.
      {"vignette with no reach darkens all", {0, {0.75, 0.0, 0}}, 6.0, 0.06, 40.0},
      {"vignette stronger than full", {0, {3.0, 1.0, 0}}, 6.0, 0.03, 40.0},
      {"vignette below none", {0, {-2.0, 1.0, 0}}, 6.0, 0.03, 40.0},
      {"vignette and letterbox", {0.385, {0.6, 1.5, 7}}, 6.0, 0.03, 40.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listener->SetPostProcessingLetterbox(float(c.s.letterbox));
    listener->SetPostProcessingVignette(float(c.s.vignette[0]), float(c.s.vignette[1]), float(c.s.vignette[2]));
    const std::vector<uint32> frame = Frame();
    Compare(frame, c.s, 64, 48, c.tolerance, c.outliers, c.most);
    // Bloom and film grain, whatever their values, leave the frame as it is.
    listener->SetPostProcessingBloom(1e30f, -1e30f, 0.5f, 2.0f);
    listener->SetPostProcessingFilmGrain(-1e30f);
    EXPECT_EQ(Frame(), frame);
    listener->SetPostProcessingBloom(0, 0, 0, 0);
    listener->SetPostProcessingFilmGrain(0);
  }

  // Switched off: the frame is the scene's, and setters while off are lost;
  // switched on again the pass starts from its material's defaults.
  listener->SetPostProcessingLetterbox(0.5f);
  EnablePostProcessing(false);
  EXPECT_EQ(Frame(), off);
  listener->SetPostProcessingLetterbox(0.25f);
  EnablePostProcessing(true);
  EXPECT_EQ(Frame(), off);
  listener->SetPostProcessingLetterbox(0.26f);
  Compare(Frame(), {0.26, {0, 0, 0}}, 64, 48, 1.0);
}

TEST_F(PostProcessingFrames, TheBarsFollowTheHeightOfAResizedTarget) {
  listener->CreatePostProcessingShape();
  listener->SetPostProcessingLetterbox(0.26f);
  listener->SetPostProcessingVignette(0.5f, 1.0f, 0);
  const sSettings s{0.26, {0.5, 1.0, 0}};
  Compare(Frame(), s, 64, 48, 6.0, 0.03, 40.0);
  targets = new cSGRenderTargetTexture();
  const float black[4] = {0, 0, 0, 0};
  targets->SetupAbsolute(40, 32, 32, 8, 0, 1, black, kSGRenderTargetDepth);
  ASSERT_TRUE(targets->IsCreated());
  TextureManagerInstance().RegisterTexture(targets.get(), "postTarget", 5);
  viewer->SetRenderTargetTexture("postTarget");
  Compare(Frame(), s, 40, 32, 6.0, 0.03, 40.0);
}

}  // namespace
