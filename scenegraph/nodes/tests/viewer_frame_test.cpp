// Whole frames drawn by viewer reference nodes through the real headless
// device: a scene node holding a transform with a box shape reference node
// ("StandardMaterial" built by the material scripts), a directional light and
// a viewer. The pixels read back show the clear colour where nothing is drawn
// and the box where WorldToScreen puts its corners; a viewport half off the
// target draws only on the target's half; a viewer drawing into a
// render-target texture leaves the back buffer alone; and a mirror viewer
// under the box draws the box's reflection into its texture. A textured box
// is lit by the directional light's node on the face turned to it, and the
// preview's floor square repeats its texture by the material's scales.
// A part renderer of the tests' own records what each view hands to the
// device: which parts, in which order, with which shader and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/Light.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/LooseOctree.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
#include "scenegraph/nodes/tests/material_frame_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

constexpr uint32 kBlue = 0xFF0000FF;   // the viewers' clear colour, ARGB as read back
constexpr uint32 kGreen = 0xFF00FF00;  // what the target held before the frame

struct sPoint {
  float x, y;
};

// The convex hull of the points, counter-clockwise in pixel coordinates.
std::vector<sPoint> Hull(std::vector<sPoint> p) {
  std::sort(p.begin(), p.end(), [](const sPoint& a, const sPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](const sPoint& o, const sPoint& a, const sPoint& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  std::vector<sPoint> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  h.resize(k - 1);
  return h;
}

// Signed distance of the point from the hull's boundary: positive inside.
float Inside(const std::vector<sPoint>& hull, const sPoint& q) {
  float d = 1e30f;
  for (size_t i = 0; i < hull.size(); ++i) {
    const sPoint& a = hull[i];
    const sPoint& b = hull[(i + 1) % hull.size()];
    const float ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
    d = std::min(d, (ex * (q.y - a.y) - ey * (q.x - a.x)) / len);
  }
  return d;
}

class ViewerFrameTest : public nodetest::MaterialFrameTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    StartSceneServices();
    if (HasFatalFailure()) return;
    list->SetLightAccess(SGNodesLightAccess());
    LoadMaterials(std::string(JQ_TEST_SOURCE_DIR) + "/../../../data/Res/Materials/config.matShad",
                  "StandardMaterial");
    if (HasFatalFailure()) return;

    // The scene: a transform holding the box, a light, the viewer 10 along
    // -y looking along +y.
    scene = new cSceneNode();
    placement = new cTransformNode();
    placement->SetTranslation({0.5f, 0, 0.25f});
    placement->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, 0.5f));
    scene->AddChild(placement.get());
    cGeometryNode* mesh = nullptr;
    ASSERT_TRUE(BuildBoxMesh(&mesh, {-1, -1, -1}, {1, 1, 1}));
    shape = new cShape();
    shape->SetLOD(mesh, 0);
    mesh->Release();
    shape->SetMaterialForAllSubsets("StandardMaterial");
    box = new cShapeRefNode();
    box->AddShape(shape.get());
    placement->AddChild(box.get());
    light = new cDirectionalLight();
    light->SetColor({1, 1, 1});
    light->SetDiffuseScale(1);  // 0 by default: a light that gives nothing
    lightNode = new cLightRefNode();
    lightNode->SetLight(light.get());
    lightNode->SetRotation(cQuaternion::FromAxisAngle({1, 0, 0}, 0.7f));
    scene->AddChild(lightNode.get());
    viewer = new cViewerRefNode();
    viewer->SetViewCount(1);
    viewer->SetTranslation({0, -10, 0});
    viewer->SetClearSettings(cViewerClearSettings{3, {0, 0, 1, 1}, 1.0f, 0});
    scene->AddChild(viewer.get());
  }
  void TearDown() override {
    if (mirror) mirror->AttachTarget(nullptr);
    ambientNode.Clear();
    mirror.Clear();
    floor.Clear();
    viewer.Clear();
    lightNode.Clear();
    light.Clear();
    box.Clear();
    shape.Clear();
    placement.Clear();
    scene.Clear();
    targets.Clear();
    StopSceneService();
    StopMaterialServices();
  }

  // Fills the back buffer with green outside any frame.
  void FillBackBuffer() {
    mDevice->BeginScene();
    mDevice->GetStateCache()->ResetToDefaults(cJQGraphic4DeviceStateDX::kResetTargets |
                                               cJQGraphic4DeviceStateDX::kResetViewport);
    const float green[4] = {1, 0, 1, 0};
    mDevice->Clear(cJQGraphic4Device::kClearColor, green, 1.0f, 0);
    mDevice->EndScene();
  }
  std::vector<uint32> Frame(cViewerRefNode* v) { return DrawAndRead(v); }
  // A render-target texture of the size, with a depth surface, filed with
  // the texture manager under "viewerTarget".
  void MakeTargetTexture(uint32 width, uint32 height) {
    targets = new cSGRenderTargetTexture();
    const float black[4] = {0, 0, 0, 0};
    targets->SetupAbsolute(width, height, 32, 8, 0, 1, black, kSGRenderTargetDepth);
    ASSERT_TRUE(targets->IsCreated());
    TextureManagerInstance().RegisterTexture(targets.get(), "viewerTarget", 5);
  }
  // The screen hull of the box's corners, each corner carried by `toWorld`.
  template <class F>
  std::vector<sPoint> BoxHull(F toScreen) {
    cRigidTransform world;
    box->GetWorldTransform(world);
    std::vector<sPoint> corners;
    for (int i = 0; i < 8; ++i) {
      cVector3 c(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
      world.TransformPoint(c);
      const cVector3 s = toScreen(c);
      corners.push_back({s.x, s.y});
    }
    return Hull(corners);
  }
  // Every pixel more than a pixel inside the hull is drawn (not `clear`),
  // every pixel more than a pixel outside it within the columns [x0, x1)
  // is `clear`. Answers how many pixels were drawn.
  static uint32 ExpectSilhouette(const std::vector<uint32>& pixels, uint32 width, uint32 height,
                                 const std::vector<sPoint>& hull, uint32 clear, uint32 x0, uint32 x1) {
    EXPECT_EQ(pixels.size(), size_t(width) * height);
    if (pixels.size() != size_t(width) * height) return 0;
    uint32 drawn = 0, wrong = 0;
    for (uint32 y = 0; y < height; ++y)
      for (uint32 x = x0; x < x1; ++x) {
        const float d = Inside(hull, {x + 0.5f, y + 0.5f});
        const uint32 p = pixels[y * width + x];
        if (p != clear) ++drawn;
        if ((d > 1.0f && p == clear) || (d < -1.0f && p != clear)) {
          if (++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << " at " << d << ": " << std::hex << p;
        }
      }
    EXPECT_EQ(wrong, 0u);
    if (getenv("VIEW_DUMP"))
      for (uint32 y = 0; y < height; ++y) {
        std::string row;
        for (uint32 x = 0; x < width; ++x) {
          const float d = Inside(hull, {x + 0.5f, y + 0.5f});
          const uint32 p = pixels[y * width + x];
          row += p == clear ? (d > 0 ? ',' : '.') : (d > 0 ? '#' : '+');
        }
        printf("%s\n", row.c_str());
      }
    return drawn;
  }

  cJQRefPtr<cSceneNode> scene;
  cJQRefPtr<cTransformNode> placement;
  cJQRefPtr<cShape> shape;
  cJQRefPtr<cShapeRefNode> box;
  cJQRefPtr<cDirectionalLight> light;
  cJQRefPtr<cLightRefNode> lightNode;
  cJQRefPtr<cViewerRefNode> viewer;
  cJQRefPtr<cSGRenderTargetTexture> targets;
  cJQRefPtr<nodetest::BoxNode> floor;
  cJQRefPtr<cViewerRefNodeRecursive> mirror;
  cJQRefPtr<cLightRefNode> ambientNode;
};

TEST_F(ViewerFrameTest, TheBoxWhereWorldToScreenPutsItAndTheClearColourElsewhere) {
  FillBackBuffer();
  const std::vector<uint32> pixels = Frame(viewer.get());
  const auto hull = BoxHull([&](const cVector3& p) { return viewer->WorldToScreen(p, 0); });
  const uint32 drawn = ExpectSilhouette(pixels, 64, 48, hull, kBlue, 0, 64);
  EXPECT_GT(drawn, 100u) << "the box covers a good part of the frame";
  EXPECT_EQ(pixels[0], kBlue) << "cleared to the viewer's colour, red, green, blue, alpha";
}

TEST_F(ViewerFrameTest, AViewportHalfOffTheTargetDrawsOnlyOnItsHalf) {
  const std::vector<uint32> whole = Frame(viewer.get());
  // The view's left half lies off the target: its right half, at the same
  // scale, fills the target's left half; the right half keeps its pixels.
  viewer->SetViewViewport(0, -0.5f, 0, 1, 1);
  FillBackBuffer();
  const std::vector<uint32> half = Frame(viewer.get());
  ASSERT_EQ(half.size(), 64u * 48);
  for (uint32 y = 0; y < 48; ++y)
    for (uint32 x = 32; x < 64; ++x) ASSERT_EQ(half[y * 64 + x], kGreen) << x << ", " << y;
  const auto hull = BoxHull([&](const cVector3& p) { return viewer->WorldToScreen(p, 0); });
  ExpectSilhouette(half, 64, 48, hull, kBlue, 0, 32);
  // The same scale: the half frame is the whole frame's right half moved.
  uint32 differ = 0;
  for (uint32 y = 0; y < 48; ++y)
    for (uint32 x = 0; x < 32; ++x) differ += half[y * 64 + x] != whole[y * 64 + x + 32];
  EXPECT_LE(differ, 48u) << "only edge pixels may round differently";
}

TEST_F(ViewerFrameTest, ARenderTargetTextureViewerDrawsIntoTheTextureOnly) {
  MakeTargetTexture(32, 32);
  viewer->SetRenderTargetTexture("viewerTarget");
  ASSERT_FALSE(viewer->IsDefaultTarget());
  ASSERT_EQ(viewer->GetTargetCount(), 1u);
  uint32 size[3];
  viewer->GetRenderTargetSize(size);
  EXPECT_EQ(size[0], 32u);
  FillBackBuffer();
  const std::vector<uint32> back = Frame(viewer.get());
  for (uint32 p : back) ASSERT_EQ(p, kGreen) << "the back buffer is not drawn into";
  const std::vector<uint32> texture = sgtest::ReadTarget(targets->GetTargetSurface(0));
  const auto hull = BoxHull([&](const cVector3& p) { return viewer->WorldToScreen(p, 0); });
  EXPECT_GT(ExpectSilhouette(texture, 32, 32, hull, kBlue, 0, 32), 30u);
  // Back to the default target: the frame is drawn on the back buffer again.
  viewer->SetRenderTargetTexture(nullptr);
  EXPECT_TRUE(viewer->IsDefaultTarget());
  EXPECT_EQ(Frame(viewer.get())[0], kBlue);
}

TEST_F(ViewerFrameTest, ExplicitSurfacesAreBoundDrawnIntoAndCleared) {
  MakeTargetTexture(48, 32);
  cIJQGraphic4Surface* color = targets->GetTargetSurface(0);
  cIJQGraphic4Surface* depth = targets->GetDepthSurface();
  ASSERT_NE(color, nullptr);
  ASSERT_NE(depth, nullptr);
  // The default target has no render-target object and reports the back
  // buffer while the device is ready.
  EXPECT_EQ(viewer->GetRenderTargetObject(), nullptr);
  EXPECT_EQ(viewer->GetTargetSurface(0), mDevice->GetRenderTargetSurface(0));
  EXPECT_EQ(viewer->GetTargetSurface(1), nullptr);
  EXPECT_EQ(viewer->GetOutputSurface(), mDevice->GetRenderTargetSurface(0));
  EXPECT_EQ(viewer->GetOutputDepthSurface(), mDevice->GetDepthStencilSurface());
  viewer->SetOutputSurfaces(color, depth);
  EXPECT_EQ(viewer->GetOutputSurface(), color);
  EXPECT_EQ(viewer->GetOutputDepthSurface(), depth);
  EXPECT_FALSE(viewer->HasNoOutputSurface());
  viewer->SetOutputSurfaces(nullptr, nullptr);
  // More than four colour surfaces are refused and change nothing.
  cIJQGraphic4Surface* five[5] = {color, color, color, color, color};
  EXPECT_FALSE(viewer->SetRenderTargets(5, five, depth, 1.0f));
  EXPECT_TRUE(viewer->IsDefaultTarget());
  viewer->SetRenderTarget(color, depth, 1.0f);
  EXPECT_FALSE(viewer->IsDefaultTarget());
  EXPECT_NE(viewer->GetRenderTargetObject(), nullptr);
  EXPECT_EQ(viewer->GetTargetSurface(0), color);
  EXPECT_EQ(viewer->GetTargetSurface(1), nullptr) << "outside the count";
  FillBackBuffer();
  const std::vector<uint32> back = Frame(viewer.get());
  for (uint32 p : back) ASSERT_EQ(p, kGreen) << "the back buffer is not drawn into";
  const auto hull = BoxHull([&](const cVector3& p) { return viewer->WorldToScreen(p, 0); });
  EXPECT_GT(ExpectSilhouette(sgtest::ReadTarget(color), 48, 32, hull, kBlue, 0, 48), 30u);
  viewer->SetRenderTarget(nullptr, nullptr, 1.0f);
  EXPECT_TRUE(viewer->IsDefaultTarget()) << "no colour surface: the default target";
}

TEST_F(ViewerFrameTest, WithTheDeviceNotReadyTheDefaultTargetReportsNoSurface) {
  EXPECT_EQ(Frame(viewer.get())[0], kBlue);
  // The device let go to be made again (as after a loss it cannot recover
  // from in place): not ready until the next paint.
  mDevice->ReplaceSettings(cJQGraphic4DeviceSettings());
  ASSERT_FALSE(mDevice->IsReady());
  EXPECT_EQ(viewer->GetTargetSurface(0), nullptr);
  EXPECT_EQ(viewer->GetOutputSurface(), nullptr);
  EXPECT_EQ(viewer->GetOutputDepthSurface(), nullptr);
  uint32 size[3] = {1, 1, 1};
  viewer->GetRenderTargetSize(size);
  EXPECT_EQ(size[0], 0u);
  EXPECT_TRUE(viewer->RenderViews()) << "a frame without a device draws nothing and fails nothing";
  mDevice->OnPaint(7);
  ASSERT_TRUE(mDevice->IsReady());
  EXPECT_EQ(viewer->GetTargetSurface(0), mDevice->GetRenderTargetSurface(0));
  EXPECT_NE(viewer->GetTargetSurface(0), nullptr);
}

TEST_F(ViewerFrameTest, AMirrorViewerUnderTheBoxDrawsItsReflection) {
  // A floor mirror at z = -2 under the box, seen from a camera just above it.
  viewer->SetTranslation({0, -10, -1});
  placement->SetTranslation({0, 0, 0});
  placement->SetRotation(cQuaternion::Identity());
  floor = new nodetest::BoxNode({6, 6, 0.01f});
  floor->SetTranslation({0, 0, -2});
  scene->AddChild(floor.get());
  MakeTargetTexture(64, 48);
  mirror = new cViewerRefNodeRecursive();
  const float plane[4] = {0, 0, 1, 0};
  mirror->AttachTarget(floor.get(), plane, kViewerTargetMirror);
  mirror->SetIncludeInPartition(true);
  mirror->SetRenderTargetTexture("viewerTarget");
  mirror->SetClearSettings(cViewerClearSettings{3, {0, 0, 1, 1}, 1.0f, 0});
  scene->AddChild(mirror.get());

  const std::vector<uint32> outer = Frame(viewer.get());
  EXPECT_EQ(mirror->GetLastFrame(), sint32(list->GetFrameNumber())) << "the mirror drew its view this frame";
  const std::vector<uint32> reflected = sgtest::ReadTarget(targets->GetTargetSurface(0));
  // The box's image under the mirror, seen by the outer camera, x flipped
  // (the reflected camera turns its right axis round).
  const auto hull = BoxHull([&](const cVector3& p) {
    const cVector3 s = viewer->WorldToScreen({p.x, p.y, -4.0f - p.z}, 0);
    return cVector3(64.0f - s.x, s.y, s.z);
  });
  EXPECT_GT(ExpectSilhouette(reflected, 64, 48, hull, kBlue, 0, 64), 50u);
  // The outer frame shows the box itself (above the horizon of its image).
  const auto direct = BoxHull([&](const cVector3& p) { return viewer->WorldToScreen(p, 0); });
  ExpectSilhouette(outer, 64, 48, direct, kBlue, 0, 64);

  // With "reflectionWithExtraViewer" off the mirror draws nothing; the
  // application's options hold it as a boolean.
  properties->SetValue("reflectionWithExtraViewer", AnyBoolean(false));
  const sint32 before = mirror->GetLastFrame();
  Frame(viewer.get());
  EXPECT_EQ(mirror->GetLastFrame(), before);
}

// The preview's own path: a textured StandardMaterial box lit by a
// directional light node and a dim ambient light node, drawn by the viewer
// into a small render-target texture. The light reaches the frame through
// the light node the viewer's traversal queues.
TEST_F(ViewerFrameTest, ALightNodeLightsTheFaceOfATexturedBoxTurnedToIt) {
  constexpr uint32 kTexel = 0xFFC0A080;  // the texture's one colour, ARGB
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(4, 4, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  for (uint32 i = 0; i < 16; ++i) std::memcpy(image->GetLevelData(0) + 4 * i, &kTexel, 4);
  cJQRefPtr<cSGTexture> texture(new cSGTexture());
  texture->SetImage(image.get(), 0);
  ASSERT_TRUE(texture->IsCreated());
  TextureManagerInstance().RegisterTexture(texture.get(), "previewBoxTexture", 5);
  for (const char* name : {"LitTexturedBox", "UnlitTexturedBox"}) {
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName(name);
    material->SetDefinitionName("StandardMaterial");
    material->SetParameter("stdMatBaseTextureName", "previewBoxTexture");
    if (name[0] == 'U') material->SetParameter("stdMatLightingEnabled", "false");
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);
  }
  // The box turned by 0.5 about z shows two faces to the camera on -y: its
  // -y face (normal (0.48, -0.88, 0)) and its -x face (normal (-0.88, -0.48,
  // 0)). The light shines along -x (its node's +z turned onto +x): the
  // first face gets N.L = 0.48, the second none.
  lightNode->SetRotation(cQuaternion::FromAxisAngle({0, 1, 0}, 1.5707964f));
  cRigidTransform lightWorld;
  lightNode->GetWorldTransform(lightWorld);
  cVector3 toLight(0, 0, 1);
  lightWorld.RotateVector(toLight);
  ASSERT_NEAR(toLight.x, 1.0f, 1e-4f);
  cJQRefPtr<cAmbientLight> ambient(new cAmbientLight());
  ambient->SetColor({0.25f, 0.25f, 0.25f});
  ambient->SetDiffuseScale(1);
  ambientNode = new cLightRefNode();
  ambientNode->SetLight(ambient.get());
  scene->AddChild(ambientNode.get());
  MakeTargetTexture(32, 32);
  viewer->SetRenderTargetTexture("viewerTarget");

  // The pixels at the two faces' centres.
  cRigidTransform world;
  box->GetWorldTransform(world);
  auto at = [&](const cVector3& local) {
    cVector3 p = local;
    world.TransformPoint(p);
    const cVector3 s = viewer->WorldToScreen(p, 0);
    return uint32(s.y) * 32 + uint32(s.x);
  };
  const uint32 toward = at({0, -1, 0}), away = at({-1, 0, 0});
  struct sFaces {
    uint32 toward, away;
  };
  auto frame = [&](const char* material) {
    shape->SetMaterialForAllSubsets(material);
    Frame(viewer.get());
    const std::vector<uint32> p = sgtest::ReadTarget(targets->GetTargetSurface(0));
    EXPECT_EQ(p.size(), 32u * 32);
    return p.size() == 32u * 32 ? sFaces{p[toward], p[away]} : sFaces{0, 0};
  };
  auto channel = [](uint32 pixel, int c) { return float((pixel >> (16 - 8 * c)) & 0xFF); };
  // Each channel of `pixel` is the texel's times `scale`.
  auto expectScaled = [&](uint32 pixel, float scale, const char* what) {
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(channel(pixel, c), channel(kTexel, c) * scale, 6.0f) << what << ", channel " << c << ": " << std::hex
                                                                       << pixel;
  };

  const sFaces unlit = frame("UnlitTexturedBox");
  expectScaled(unlit.toward, 1.0f, "unlit, the texture as it is");
  expectScaled(unlit.away, 1.0f, "unlit, the texture as it is");
  const sFaces lit = frame("LitTexturedBox");
  const float nDotL = std::sin(0.5f);
  expectScaled(lit.toward, 0.25f + nDotL, "the face turned to the light: ambient and diffuse");
  expectScaled(lit.away, 0.25f, "the face turned away: ambient only");
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(channel(lit.toward, c), channel(lit.away, c) + 40.0f) << "channel " << c;
  }
  // Without the light node only the ambient light is left: the face that
  // was turned to the light darkens to the other's level.
  ASSERT_TRUE(scene->RemoveChild(lightNode.get()));
  const sFaces ambientOnly = frame("LitTexturedBox");
  EXPECT_NE(ambientOnly.toward, lit.toward);
  expectScaled(ambientOnly.toward, 0.25f, "no light node: ambient only");
  expectScaled(ambientOnly.away, 0.25f, "no light node: ambient only");
}

// The preview's floor square: four positions, texture coordinates running 0
// to 1 across it, one normal, a "StandardMaterial" whose base texture repeats
// "floorMaterialScaleU" by "floorMaterialScaleV" times. The texture has four
// coloured quadrants, so every sample point on the square shows which
// quadrant of which repeat the texture matrix put there.
TEST_F(ViewerFrameTest, TheFloorSquareRepeatsItsTextureByTheMaterialScales) {
  constexpr uint32 kQuadrant[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};  // by (v >= 0.5) * 2 + (u >= 0.5)
  cJQRefPtr<cImageData> image(new cImageData());
  image->Init(8, 8, 1, kImageFormatA8R8G8B8, 1.0f, 1);
  for (uint32 y = 0; y < 8; ++y)
    for (uint32 x = 0; x < 8; ++x)
      std::memcpy(image->GetLevelData(0) + 4 * (y * 8 + x), &kQuadrant[(y >= 4) * 2 + (x >= 4)], 4);
  cJQRefPtr<cSGTexture> texture(new cSGTexture());
  texture->SetImage(image.get(), 0);
  ASSERT_TRUE(texture->IsCreated());
  TextureManagerInstance().RegisterTexture(texture.get(), "floorQuadrants", 5);

  // The square, built as the preview builds it, stood up to face the camera.
  void* made = nullptr;
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidGeometryNode, kIIDGeometryNode, &made));
  cJQRefPtr<cGeometryNode> geometry;
  geometry.Attach(static_cast<cGeometryNode*>(made));
  ASSERT_TRUE(JQCOMInstance()->CreateObject(kClsidIndexedMeshBuilder, kIIDGeometryBuilder, &made));
  cJQRefPtr<cGeometryBuilder> builder;
  builder.Attach(static_cast<cGeometryBuilder*>(made));
  auto* mesh = dynamic_cast<cIndexedMeshBuilder*>(builder.get());
  ASSERT_NE(mesh, nullptr);
  geometry->AddGeometryBuilder(builder.get());
  constexpr float kHalf = 4.0f;
  mesh->Begin(false);
  mesh->AddPosition({-kHalf, -kHalf, 0});
  mesh->AddPosition({kHalf, -kHalf, 0});
  mesh->AddPosition({kHalf, kHalf, 0});
  mesh->AddPosition({-kHalf, kHalf, 0});
  for (const auto& uv : {std::array<float, 2>{0, 1}, {1, 1}, {1, 0}, {0, 0}}) mesh->AddTexCoord(uv.data(), 0);
  mesh->AddNormal({0, 0, 1});
  mesh->SetGroupName("subset0");
  mesh->BeginPolygon();
  for (uint32 k = 0; k < 4; ++k) {
    mesh->AddPositionIndex(k);
    mesh->AddNormalIndex(0);
    mesh->AddTexCoordIndex(k, 0);
  }
  mesh->EndPolygon();
  mesh->End();
  cJQRefPtr<cShape> square(new cShape());
  square->SetLOD(geometry.get(), 0);
  cJQRefPtr<cShapeRefNode> squareNode(new cShapeRefNode());
  squareNode->AddShape(square.get());
  squareNode->SetRotation(cQuaternion::FromAxisAngle({1, 0, 0}, 1.5707964f));
  ASSERT_TRUE(scene->RemoveChild(placement.get()));
  scene->AddChild(squareNode.get());

  struct sCase {
    const char* u;
    const char* v;
    float su, sv;  // the repeats the texture is expected to show
  };
  const sCase cases[] = {{"1", "1", 1, 1}, {"2", "2", 2, 2}, {"2", "1", 2, 1}, {"5", "5", 5, 5}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::string(c.u) + " by " + c.v);
    const std::string name = std::string("Floor_") + c.u + "_" + c.v;
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName(name.c_str());
    material->SetDefinitionName("StandardMaterial");
    material->SetParameter("stdMatBaseTextureName", "floorQuadrants");
    material->SetParameter("stdMatLightingEnabled", "false");
    material->SetParameter("floorMaterialScaleU", c.u);
    material->SetParameter("floorMaterialScaleV", c.v);
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);
    square->SetMaterialBinding(name.c_str(), "subset0");
    const std::vector<uint32> pixels = Frame(viewer.get());
    ASSERT_EQ(pixels.size(), 64u * 48);
    cRigidTransform world;
    squareNode->GetWorldTransform(world);
    uint32 wrong = 0;
    // Sample points at the centres of the texture's quadrants in every repeat.
    const uint32 nu = uint32(2 * c.su), nv = uint32(2 * c.sv);
    for (uint32 j = 0; j < nv; ++j)
      for (uint32 i = 0; i < nu; ++i) {
        const float u = (i + 0.5f) / float(nu), v = (j + 0.5f) / float(nv);  // on the square, 0 to 1
        cVector3 p(-kHalf + 2 * kHalf * u, kHalf - 2 * kHalf * v, 0);
        world.TransformPoint(p);
        const cVector3 s = viewer->WorldToScreen(p, 0);
        ASSERT_TRUE(s.x >= 0 && s.x < 64 && s.y >= 0 && s.y < 48) << s.x << ", " << s.y;
        const uint32 got = pixels[uint32(s.y) * 64 + uint32(s.x)];
        const uint32 expected = kQuadrant[(j % 2) * 2 + (i % 2)];
        if (got != expected && ++wrong <= 4)
          ADD_FAILURE() << "sample " << i << ", " << j << " at pixel " << s.x << ", " << s.y << ": " << std::hex << got
                        << " not " << expected;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// ---------------------------------------------------------------- what is drawn, in which order

// Records the parts of each view as the display list hands them to be drawn,
// then has the list's own renderer draw them on the device.
struct cOrderRecorder final : cPartRenderer {
  struct sDraw {
    const void* node;
    const cIRenderData* geometry;
    uint32 part;
    const cShader* shader;
    sint32 layer;
    float depth;
    uint32 passes;
    uint32 globalIndex;
    sint32 material;
    const uint8* attributes;
    bool operator==(const sDraw& o) const {
      return node == o.node && geometry == o.geometry && part == o.part && shader == o.shader;
    }
  };
  cPartRenderer* inner = nullptr;
  std::vector<sDraw> draws;
  std::vector<size_t> viewStarts;  // where each view's draws begin
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  void Begin(cViewContext* context) override { inner->Begin(context); }
  void Render(cViewContext* context, cRenderPart* parts, uint32 count) override {
    viewStarts.push_back(draws.size());
    for (uint32 i = 0; i < count; ++i) {
      const cRenderPart& p = parts[i];
      draws.push_back({p.mpRenderable ? static_cast<const void*>(p.mpRenderable->mpRenderable) : nullptr,
                       p.mpGeometry, p.mnPartIndex, p.mpShader, p.mnLayer, p.mfAlphaDepth,
                       p.mpShader ? p.mpShader->GetLayerInfo()->mnPassCount : 0, p.mnGlobalPartIndex,
                       p.mnMaterialHandle, p.mpAttributeData});
    }
    inner->Render(context, parts, count);
  }
};

// A box of two material subsets: "front" holds its +x, -x and +y faces,
// "back" the other three.
cJQRefPtr<cGeometryNode> TwoSubsetBox(const cVector3& lo, const cVector3& hi) {
  void* made = nullptr;
  cJQRefPtr<cGeometryNode> geometry;
  if (!JQCOMInstance()->CreateObject(kClsidGeometryNode, kIIDGeometryNode, &made)) return geometry;
  geometry.Attach(static_cast<cGeometryNode*>(made));
  if (!JQCOMInstance()->CreateObject(kClsidIndexedMeshBuilder, kIIDGeometryBuilder, &made)) return {};
  cJQRefPtr<cGeometryBuilder> builder;
  builder.Attach(static_cast<cGeometryBuilder*>(made));
  auto* mesh = dynamic_cast<cIndexedMeshBuilder*>(builder.get());
  if (!mesh) return {};
  geometry->AddGeometryBuilder(builder.get());
  static const cVector3 kNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  static const uint32 kFaces[6][4] = {{1, 3, 7, 5}, {2, 0, 4, 6}, {3, 2, 6, 7},
                                      {0, 1, 5, 4}, {4, 5, 7, 6}, {2, 3, 1, 0}};
  mesh->Begin(false);
  for (int c = 0; c < 8; ++c) mesh->AddPosition({(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z});
  for (const cVector3& n : kNormals) mesh->AddNormal(n);
  for (uint32 f = 0; f < 6; ++f) {
    if (f == 0) mesh->SetGroupName("front");
    if (f == 3) mesh->SetGroupName("back");
    mesh->BeginPolygon();
    for (uint32 k = 0; k < 4; ++k) {
      mesh->AddPositionIndex(kFaces[f][k]);
      mesh->AddNormalIndex(f);
    }
    mesh->EndPolygon();
  }
  mesh->End();
  geometry->Rebuild();
  return geometry;
}

class DrawOrderTest : public ViewerFrameTest {
 protected:
  struct sMaterial {
    const char* name;
    sint32 layer;
  };
  // Opaque, blended and scripted materials of several layers; the scripted
  // ones draw in two passes.
  static constexpr sMaterial kMaterials[] = {
      {"StandardMaterial", 0}, {"OrderUnlit", 0},     {"OrderBlend", 1},        {"OrderAdditive", 1},
      {"OrderLayer2", 2},      {"OrderLayer3", 3},    {"OrderLayerMinus1", -1}, {"OrderLayerMinus2", -2},
  };

  void SetUp() override {
    ViewerFrameTest::SetUp();
    if (HasFatalFailure()) return;
    // A name of this process's own: the tests of this fixture run in parallel
    // processes, and one must not read a script another is writing.
    const std::string script =
        testing::TempDir() + "draw_order_materials_" + std::to_string(getpid()) + ".matShad";
    {
      std::ofstream out(script);
      out << "define OrderTwoPasses(layer)\n"
             "  material\n"
             "    shader -layer &layer\n"
             "      pass -fixedFunction\n"
             "        ffLighting -enable 0\n"
             "        stage\n"
             "          textureBlend select diffuse select diffuse\n"
             "        end\n"
             "      end\n"
             "      pass -fixedFunction\n"
             "        ffLighting -enable 0\n"
             "        alphaBlend srcFactor zero add dstFactor one\n"
             "        stage\n"
             "          textureBlend select diffuse select diffuse\n"
             "        end\n"
             "      end\n"
             "    end\n"
             "  end\n"
             "enddef\n";
      // A colour from the drawn node's own copy of the material's
      // parameter, white by default.
      out << "define OrderTintedDef()\n"
             "  material\n"
             "    attributes\n"
             "      attribute orderTint float3 (1,1,1)\n"
             "    end\n"
             "    shader\n"
             "      pass -fixedFunction\n"
             "        ffLighting -enable 0\n"
             "        colorScalar @orderTint\n"
             "        stage\n"
             "          textureBlend select colorScalar select colorScalar\n"
             "        end\n"
             "      end\n"
             "    end\n"
             "  end\n"
             "enddef\n";
      const std::pair<const char*, const char*> layers[] = {
          {"OrderLayer2", "2"}, {"OrderLayer3", "3"}, {"OrderLayerMinus1", "-1"}, {"OrderLayerMinus2", "-2"}};
      for (const auto& [name, layer] : layers)
        out << "define " << name << "Def()\n  create OrderTwoPasses(" << layer << ")\nenddef\n";
    }
    try {
      parser->ParseFile(script.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      std::remove(script.c_str());
      FAIL() << e.GetText();
    }
    std::remove(script.c_str());
    auto define = [](const char* name, const char* definition, std::vector<std::pair<const char*, const char*>> p) {
      cJQRefPtr<cMaterialDefinition> m(new cMaterialDefinition());
      m->SetMaterialName(name);
      m->SetDefinitionName(definition);
      for (const auto& [k, v] : p) m->SetParameter(k, v);
      MaterialManagerInstance().RegisterMaterialDefinition(m.get(), kMaterialLoaded);
    };
    define("OrderUnlit", "StandardMaterial", {{"stdMatLightingEnabled", "false"}});
    define("OrderBlend", "StandardMaterial", {{"stdMatAlphaBlendMode", "blend"}});
    define("OrderAdditive", "StandardMaterial", {{"stdMatAlphaBlendMode", "additive"}});
    for (const char* name : {"OrderLayer2", "OrderLayer3", "OrderLayerMinus1", "OrderLayerMinus2", "OrderTinted"})
      define(name, (std::string(name) + "Def").c_str(), {});
    define("OrderTintedToo", "OrderTintedDef", {});
    SGShapesProvideLODSwitch(1);
    ASSERT_TRUE(list->GetDefaultRenderer());
    inner = list->GetDefaultRenderer();
    recorder.inner = inner.get();
    list->SetDefaultRenderer(&recorder);
  }
  void TearDown() override {
    if (inner) list->SetDefaultRenderer(inner.get());
    inner.Clear();
    SGShapesProvideLODSwitch(-1);
    ViewerFrameTest::TearDown();
  }

  // One frame through `v`; the draws it handed over.
  std::vector<cOrderRecorder::sDraw> Draws(cViewerRefNode* v) {
    recorder.draws.clear();
    recorder.viewStarts.clear();
    EXPECT_TRUE(v->RenderViews());
    return recorder.draws;
  }

  cJQRefPtr<cPartRenderer> inner;
  cOrderRecorder recorder;
};

// Random scenes (opaque and blended subsets of several materials and layers,
// shared shapes, nodes of two shapes, a level-of-detail shape, subsets with
// render groups of their own, hidden nodes, lights, nodes in front of,
// behind, astride and far beyond the view, some under transform nodes, some
// in an octree) drawn frame after frame, as built, after everything moved
// and after a quarter left, through perspective and orthographic views:
// every part of a node that reaches into the view is drawn exactly once,
// each pass of its shader once, nothing hidden is, the layers come in
// ascending order, blended parts back to front, opaque ones grouped by
// shader, geometry and part, and every frame draws the same list.
TEST_F(DrawOrderTest, EveryVisiblePartOnceInLayerDepthAndShaderOrder) {
  ASSERT_TRUE(scene->RemoveChild(placement.get()));
  constexpr size_t kMaterialCount = sizeof(kMaterials) / sizeof(kMaterials[0]);
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); };
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(random)); };

    cJQRefPtr<cSceneNode> world(new cSceneNode());
    cJQRefPtr<cLooseOctreePartitionNode> octree;
    if (seed % 2 == 0) {
      octree = new cLooseOctreePartitionNode();
      octree->SetSize(64);
      world->AddChild(octree.get());
    }
    // Two views side by side for odd seeds, the second turned and moved.
    cJQRefPtr<cViewerRefNode> eye(new cViewerRefNode());
    const uint32 viewCount = seed % 2 ? 2 : 1;
    eye->SetViewCount(viewCount);
    for (uint32 v = 0; v < viewCount; ++v) {
      if (seed % 3 == 2)
        eye->SetViewOrthographic(v, -12, 12, -9, 9, 1.0f, 60.0f);
      else
        eye->SetViewNearFar(v, 1.0f, 60.0f);
    }
    if (viewCount == 2) {
      eye->SetViewViewport(0, 0, 0, 0.5f, 1);
      eye->SetViewViewport(1, 0.5f, 0, 0.5f, 1);
      eye->SetViewEyeTransform(1, cRigidTransform(cVector3{2, 3, 1}, cQuaternion::FromAxisAngle({0, 0, 1}, 0.7f)));
    }
    eye->RemoveRenderGroupMask(2);  // every render group but 1 (kViewerGroups)
    eye->SetTranslation({uniform(-2, 2), -10, uniform(-2, 2)});
    eye->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, uniform(-0.4f, 0.4f)));
    world->AddChild(eye.get());

    // Lights of several kinds and render groups; what they light does not
    // change what is drawn.
    std::vector<cJQRefPtr<cLightRefNode>> lights;
    for (uint32 k = 0; k < 6; ++k) {
      cJQRefPtr<cStandardLightBase> light;
      if (k % 3 == 0)
        light = new cAmbientLight();
      else if (k % 3 == 1)
        light = new cDirectionalLight();
      else
        light = new cPointLight();
      light->SetColor({uniform(0, 1), uniform(0, 1), uniform(0, 1)});
      light->SetDiffuseScale(1);
      light->SetRange(uniform(5, 40));
      cJQRefPtr<cLightRefNode> node(new cLightRefNode());
      node->SetLight(light.get());
      node->SetTranslation({uniform(-20, 20), uniform(-10, 40), uniform(-20, 20)});
      node->SetRotation(cQuaternion::FromAxisAngle({1, 0, 0}, uniform(-3, 3)));
      if (k == 4) {
        node->RemoveRenderGroupMask(1);
        node->AddRenderGroupMask(2);
      }
      world->AddChild(node.get());
      lights.push_back(node);
    }

    // The shapes: what each draws of its level, as (geometry, part, layer or
    // none), and its local box.
    struct sShapePart {
      const cIRenderData* geometry;
      uint32 part;
      sint32 layer;  // INT32_MIN: no material, not drawn
      cBoundingBox box;
      uint32 groups;  // the subset's render groups; 0: the node's
    };
    struct sShapeInfo {
      cJQRefPtr<cShape> shape;
      std::vector<sShapePart> parts;
      cBoundingBox box;
    };
    std::vector<sShapeInfo> shapes;
    for (uint32 k = 0; k < 8; ++k) {
      sShapeInfo info;
      info.shape = new cShape();
      const float size = k == 7 ? 80.0f : uniform(0.2f, 3.0f);
      const cVector3 lo(-size * uniform(0.3f, 1.0f), -size * uniform(0.3f, 1.0f), -size * uniform(0.3f, 1.0f));
      const cVector3 hi(size * uniform(0.3f, 1.0f), size * uniform(0.3f, 1.0f), size * uniform(0.3f, 1.0f));
      info.box = cBoundingBox(lo, hi);
      const bool twoSubsets = k % 2 == 1;
      cJQRefPtr<cGeometryNode> geometry;
      if (twoSubsets) {
        geometry = TwoSubsetBox(lo, hi);
      } else {
        cGeometryNode* made = nullptr;
        ASSERT_TRUE(BuildBoxMesh(&made, lo, hi));
        geometry.Attach(made);
        geometry->Rebuild();
      }
      ASSERT_TRUE(geometry);
      info.shape->SetLOD(geometry.get(), 0);
      cJQRefPtr<cGeometryNode> drawn = geometry;
      bool drawnTwoSubsets = twoSubsets;
      if (k == 2) {
        // Levels of detail in use: the last level is drawn, here one of more
        // parts than the first.
        drawn = TwoSubsetBox(lo, hi);
        ASSERT_TRUE(drawn);
        info.shape->SetLOD(drawn.get(), 1);
        drawnTwoSubsets = true;
      }
      const char* subsets[2] = {drawnTwoSubsets ? "front" : "subset0", "back"};
      for (uint32 s = 0; s < (drawnTwoSubsets ? 2u : 1u); ++s) {
        const size_t m = pick(kMaterialCount + 1);
        sint32 layer = INT32_MIN;
        if (m < kMaterialCount) {
          info.shape->SetMaterialBinding(kMaterials[m].name, subsets[s]);
          layer = kMaterials[m].layer;
        }
        // Each subset's faces reach across the whole box.
        info.parts.push_back({drawn->GetDrawData(), s, layer, info.box, 0});
      }
      // Render groups of one subset: in every group, or in group 1 alone,
      // which the viewer does not draw.
      if (k == 5) {
        info.shape->AddRenderGroupMask(0xFFFFFFFFu, "front");
        info.parts[0].groups = 0xFFFFFFFFu;
      }
      if (k == 3) {
        info.shape->AddRenderGroupMask(2, "back");
        info.parts[1].groups = 2;
      }
      shapes.push_back(std::move(info));
    }

    // The nodes; every third is placed by a transform node above it.
    struct sNodeInfo {
      cJQRefPtr<cShapeRefNode> node;
      cJQRefPtr<cTransformNode> parent;
      std::vector<size_t> shapes;
      bool hidden = false;
      uint32 groups = 1;
    };
    std::vector<sNodeInfo> nodes;
    auto place = [&](cTransformNode& t, uint32 kind) {
      cVector3 at;
      switch (kind % 6) {
        case 0:  // in front, within the view
        case 1:
          at = {uniform(-8, 8), uniform(0, 40), uniform(-6, 6)};
          break;
        case 2:  // anywhere around
          at = {uniform(-40, 40), uniform(-40, 60), uniform(-40, 40)};
          break;
        case 3:  // behind the eye
          at = {uniform(-5, 5), uniform(-25, -12), uniform(-5, 5)};
          break;
        case 4:  // astride the near plane
          at = {uniform(-1, 1), uniform(-9.5f, -8.5f), uniform(-1, 1)};
          break;
        default:  // about the far plane
          at = {uniform(-20, 20), uniform(45, 60), uniform(-15, 15)};
          break;
      }
      t.SetTranslation(at);
      t.SetRotation(cQuaternion::FromAxisAngle(cVector3(uniform(-1, 1), uniform(-1, 1), 1).Normalized(),
                                               uniform(-3, 3)));
    };
    for (uint32 i = 0; i < 48; ++i) {
      sNodeInfo n;
      n.node = new cShapeRefNode();
      n.shapes.push_back(pick(shapes.size()));
      if (i % 7 == 3) n.shapes.push_back((n.shapes[0] + 1 + pick(shapes.size() - 1)) % shapes.size());
      for (size_t s : n.shapes) n.node->AddShape(shapes[s].shape.get());
      place(*n.node, i);
      switch (i % 11) {
        case 5:
          n.node->SetMaskBit(kAddToDisplayListMaskBit, false);
          n.hidden = true;
          break;
        case 8:  // in render group 1 only; the viewer draws the others
          n.node->RemoveRenderGroupMask(1);
          n.node->AddRenderGroupMask(2);
          n.groups = 2;
          break;
        case 10:
          n.node->SetIncludeInPartition(false);
          n.hidden = true;
          break;
        default:
          break;
      }
      if (i % 3 == 2) {
        n.parent = new cTransformNode();
        n.parent->AddChild(n.node.get());
        world->AddChild(n.parent.get());
      } else {
        world->AddChild(n.node.get());
      }
      nodes.push_back(std::move(n));
    }

    std::vector<cJQRefPtr<cCompositionTreeNode>> removed;
    for (uint32 phase = 0; phase < 3; ++phase) {
      SCOPED_TRACE(phase == 0 ? "as built" : phase == 1 ? "after moving the nodes" : "after removing some");
      if (phase == 2) {
        // A quarter leave the scene, by themselves or with their parent.
        for (uint32 i = 0; i < nodes.size(); i += 4) {
          cCompositionTreeNode* top = nodes[i].parent ? static_cast<cCompositionTreeNode*>(nodes[i].parent.get())
                                                      : nodes[i].node.get();
          removed.emplace_back(top);
          ASSERT_TRUE(world->RemoveChild(top));
          nodes[i].hidden = true;
        }
      }
      if (phase == 1) {
        if (octree) {
          octree->SetTranslation({uniform(-6, 6), uniform(-6, 6), uniform(-6, 6)});
          octree->SetRotation(cQuaternion::FromAxisAngle({0, 0, 1}, uniform(-1, 1)));
        }
        // Everything moves: a node by itself or by its parent, which leaves
        // the node's own transform as it was.
        for (uint32 i = 0; i < nodes.size(); ++i) {
          if (nodes[i].parent)
            place(*nodes[i].parent, i + 1 + uint32(pick(5)));
          else
            place(*nodes[i].node, i + 1 + uint32(pick(5)));
        }
      }
      // The first frame makes the projections and the shaders.
      Draws(eye.get());
      struct sExpected {
        sint32 layer;
        bool must;
        float depth;
      };
      using tKey = std::tuple<const void*, const cIRenderData*, uint32>;
      struct sViewReference {
        std::map<tKey, sExpected> expected;
        uint32 must = 0;
      };
      std::vector<sViewReference> refs(viewCount);
      std::set<const void*> hidden;
      std::set<tKey> hiddenParts;
      constexpr uint32 kViewerGroups = ~2u;
      for (uint32 v = 0; v < viewCount; ++v) {
        const cRigidTransform eyeWorld = eye->GetViewWorldTransform(v);
        cTransform camera(cTransform::kTranslation | cTransform::kRotation, eyeWorld.GetMatrix3(),
                          eyeWorld.mvTranslation);
        cTransform view = camera;
        view.Invert();
        const cMatrix4 worldToClip = eye->GetView(v).projection * view.ToMatrix4();
        auto clipOf = [&](const cVector3& p) {
          const float* m = worldToClip.m;
          return std::array<float, 4>{
              m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
              m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11], m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15]};
        };
        auto inView = [&](const cVector3& p) {
          const auto c = clipOf(p);
          const float e = 1e-3f * std::fabs(c[3]);
          return c[3] > 1e-3f && c[0] > -c[3] + e && c[0] < c[3] - e && c[1] > -c[3] + e && c[1] < c[3] - e &&
                 c[2] > e && c[2] < c[3] - e;
        };
        // Points well inside the view volume, in the world.
        std::vector<cVector3> viewSamples;
        for (float x : {-0.95f, -0.5f, 0.0f, 0.5f, 0.95f})
          for (float y : {-0.95f, -0.5f, 0.0f, 0.5f, 0.95f})
            for (float z : {0.01f, 0.3f, 0.6f, 0.9f, 0.999f}) viewSamples.push_back(eye->DeviceToWorld({x, y, z}, v));
        // The depth the list sorts blended parts by: the least projected depth
        // of the box's corners, a corner at or behind the eye counting as 0.
        auto depthOf = [&](const cBoundingBox& box, const cRigidTransform& placement) {
          float d = 1000000.0f;
          for (int c = 0; c < 8; ++c) {
            cVector3 p((c & 1) ? box.mvMax.x : box.mvMin.x, (c & 2) ? box.mvMax.y : box.mvMin.y,
                       (c & 4) ? box.mvMax.z : box.mvMin.z);
            placement.TransformPoint(p);
            const auto q = clipOf(p);
            d = std::min(d, q[3] <= 0.00001f ? 0.0f : q[2] / q[3]);
          }
          return d;
        };

        // The reference: for each (node, geometry, part) to draw, whether it
        // must be drawn, its layer and depth.
        auto& expected = refs[v].expected;
        uint32& mustCount = refs[v].must;
        for (const sNodeInfo& n : nodes) {
          const void* key = static_cast<cISGRenderable*>(n.node.get());
          if (n.hidden) {
            hidden.insert(key);
            continue;
          }
          cRigidTransform placement;
          n.node->GetWorldTransform(placement);
          cRigidTransform toLocal = placement;
          toLocal.Invert();
          cBoundingBox box = shapes[n.shapes[0]].box;
          for (size_t s : n.shapes) box.ExtendByBox(shapes[s].box);
          bool reaches = false;
          for (int a = 0; a < 27 && !reaches; ++a) {
            cVector3 p(box.mvMin.x + (box.mvMax.x - box.mvMin.x) * float(a % 3) * 0.5f,
                       box.mvMin.y + (box.mvMax.y - box.mvMin.y) * float(a / 3 % 3) * 0.5f,
                       box.mvMin.z + (box.mvMax.z - box.mvMin.z) * float(a / 9) * 0.5f);
            placement.TransformPoint(p);
            reaches = inView(p);
          }
          for (size_t k = 0; k < viewSamples.size() && !reaches; ++k) {
            cVector3 p = viewSamples[k];
            toLocal.TransformPoint(p);
            reaches = p.x > box.mvMin.x && p.x < box.mvMax.x && p.y > box.mvMin.y && p.y < box.mvMax.y &&
                      p.z > box.mvMin.z && p.z < box.mvMax.z;
          }
          for (size_t s : n.shapes)
            for (const sShapePart& part : shapes[s].parts) {
              if (part.layer == INT32_MIN) continue;
              if (!((part.groups ? part.groups : n.groups) & kViewerGroups)) {
                hiddenParts.insert({key, part.geometry, part.part});
                continue;
              }
              expected[{key, part.geometry, part.part}] = {part.layer, reaches, depthOf(part.box, placement)};
              mustCount += reaches;
            }
        }
      }
      uint32 must = 0;
      for (const sViewReference& r : refs) must += r.must;
      ASSERT_GE(must, 5u) << "the scene has enough in view to tell";

      std::vector<cOrderRecorder::sDraw> first;
      for (uint32 frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        uint32 before[6];
        list->GetStatistics(before, true);
        const std::vector<cOrderRecorder::sDraw> all = Draws(eye.get());
        const std::vector<size_t> starts = recorder.viewStarts;
        uint32 stats[6];
        list->GetStatistics(stats, true);
        if (frame == 0) first = all;
        EXPECT_TRUE(all == first) << "every frame draws the same list in the same order";
        uint32 passes = 0;
        for (const auto& d : all) passes += d.passes;
        EXPECT_EQ(stats[5], passes) << "each part drawn once per pass of its shader";
        ASSERT_EQ(starts.size(), viewCount) << "each view draws";

        for (uint32 v = 0; v < viewCount; ++v) {
          SCOPED_TRACE("view " + std::to_string(v));
          const std::vector<cOrderRecorder::sDraw> draws(all.begin() + starts[v],
                                                         v + 1 < viewCount ? all.begin() + starts[v + 1] : all.end());
          const auto& expected = refs[v].expected;
          // Once each, nothing hidden, the material's layer.
          std::map<tKey, uint32> seen;
          std::set<uint32> globalIndices;
          for (const auto& d : draws) {
            EXPECT_TRUE(globalIndices.insert(d.globalIndex).second) << "two parts share global index " << d.globalIndex;
            const auto key = std::make_tuple(d.node, d.geometry, d.part);
            EXPECT_EQ(hidden.count(d.node), 0u) << "a hidden node is drawn";
            EXPECT_EQ(hiddenParts.count(key), 0u) << "a part of no render group the viewer draws is drawn";
            auto it = expected.find(key);
            if (it == expected.end()) {
              ADD_FAILURE() << "a part that has nothing to draw is drawn: part " << d.part;
              continue;
            }
            EXPECT_EQ(d.layer, it->second.layer) << "the layer of the part's material";
            EXPECT_EQ(++seen[key], 1u) << "a part drawn twice";
          }
          for (const auto& [key, e] : expected) {
            if (!e.must) continue;
            EXPECT_EQ(seen.count(key), 1u) << "a part in view is not drawn (layer " << e.layer << ")";
          }

          // Layers ascending; blended back to front; opaque by shader, geometry, part.
          std::set<const cShader*> closedShaders;
          std::set<const cIRenderData*> closedGeometries;
          for (size_t i = 1; i < draws.size(); ++i) {
            const auto& a = draws[i - 1];
            const auto& b = draws[i];
            ASSERT_LE(a.layer, b.layer) << "layers in ascending order at " << i;
            if (a.layer != b.layer) {
              closedShaders.clear();
              closedGeometries.clear();
              continue;
            }
            if (a.layer & 1) {
              EXPECT_GE(a.depth, b.depth) << "blended parts back to front at " << i;
              continue;
            }
            if (a.shader != b.shader) {
              closedShaders.insert(a.shader);
              closedGeometries.clear();
              EXPECT_EQ(closedShaders.count(b.shader), 0u) << "an opaque shader's parts are not together at " << i;
            } else if (a.geometry != b.geometry) {
              closedGeometries.insert(a.geometry);
              EXPECT_EQ(closedGeometries.count(b.geometry), 0u) << "a geometry's parts are not together at " << i;
            } else {
              EXPECT_LE(a.part, b.part) << "parts of one geometry in part order at " << i;
            }
          }
          // Blended parts against the reference depth: of two parts of
          // different geometries, the one clearly farther is drawn first.
          for (size_t i = 0; i < draws.size(); ++i)
            for (size_t j = i + 1; j < draws.size(); ++j) {
              const auto& a = draws[i];
              const auto& b = draws[j];
              if (a.layer != b.layer || !(a.layer & 1) || (a.node == b.node && a.geometry == b.geometry)) continue;
              const auto ea = expected.find({a.node, a.geometry, a.part});
              const auto eb = expected.find({b.node, b.geometry, b.part});
              if (ea == expected.end() || eb == expected.end()) continue;
              EXPECT_GE(ea->second.depth, eb->second.depth - 1e-3f)
                  << "a nearer blended part drawn before a farther one";
            }
        }
      }
    }
    for (sNodeInfo& n : nodes)
      if (std::find(removed.begin(), removed.end(), n.parent ? static_cast<cCompositionTreeNode*>(n.parent.get())
                                                             : n.node.get()) == removed.end())
        world->RemoveChild(n.parent ? n.parent.get() : n.node.get());
    for (const auto& l : lights) world->RemoveChild(l.get());
    world->RemoveChild(eye.get());
  }
}

// Render groups bound to one subset of a shape decide that subset's drawing
// alone: a subset that names no render group is drawn as its node is.
TEST_F(DrawOrderTest, ASubsetWithoutRenderGroupsIsDrawnAsItsNode) {
  ASSERT_TRUE(scene->RemoveChild(placement.get()));
  struct sCase {
    const char* what;
    std::function<void(cShape&)> bind;
    bool viewerInGroup1;
    std::vector<uint32> drawn;  // part indices
  };
  const sCase cases[] = {
      {"no render groups", [](cShape&) {}, true, {0, 1}},
      {"front in every group", [](cShape& s) { s.AddRenderGroupMask(0xFFFFFFFFu, "front"); }, true, {0, 1}},
      {"front in group 1, seen by group 1", [](cShape& s) { s.AddRenderGroupMask(2, "front"); }, true, {0, 1}},
      {"front in group 1, not seen by it", [](cShape& s) { s.AddRenderGroupMask(2, "front"); }, false, {1}},
      {"a value on back alone", [](cShape& s) { s.SetBindingValue(7, "back"); }, true, {0, 1}},
      {"front's group taken away again",
       [](cShape& s) {
         s.AddRenderGroupMask(2, "front");
         s.RemoveRenderGroupMask(2, "front");
       },
       true,
       {0, 1}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cGeometryNode> geometry = TwoSubsetBox({-1, -1, -1}, {1, 1, 1});
    ASSERT_TRUE(geometry);
    cJQRefPtr<cShape> twoParts(new cShape());
    twoParts->SetLOD(geometry.get(), 0);
    twoParts->SetMaterialBinding("StandardMaterial", "front");
    twoParts->SetMaterialBinding("OrderUnlit", "back");
    c.bind(*twoParts);
    cJQRefPtr<cShapeRefNode> node(new cShapeRefNode());
    node->AddShape(twoParts.get());
    scene->AddChild(node.get());
    if (c.viewerInGroup1)
      viewer->AddRenderGroupMask(2);
    else
      viewer->RemoveRenderGroupMask(2);
    std::vector<uint32> drawn;
    for (const auto& d : Draws(viewer.get()))
      if (d.node == static_cast<cISGRenderable*>(node.get())) drawn.push_back(d.part);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, c.drawn);
    scene->RemoveChild(node.get());
  }
}

// A node's own values of its material's parameters (what animation drives
// through the MaterialFloat attributes) are what its parts are drawn with;
// another node of the same shape keeps the defaults.
TEST_F(DrawOrderTest, ANodesMaterialParametersReachItsDrawing) {
  shape->SetMaterialForAllSubsets("OrderTinted");
  cJQRefPtr<cShapeRefNode> other(new cShapeRefNode());
  other->AddShape(shape.get());
  other->SetTranslation({-3.5f, 0, 0});
  scene->AddChild(other.get());
  placement->SetTranslation({1.5f, 0, 0});
  placement->SetRotation(cQuaternion::Identity());
  auto pixelAt = [&](cShapeRefNode* node, const std::vector<uint32>& pixels) {
    cRigidTransform world;
    node->GetWorldTransform(world);
    const cVector3 s = viewer->WorldToScreen(world.mvTranslation, 0);
    return pixels[uint32(s.y) * 64 + uint32(s.x)];
  };
  std::vector<uint32> pixels = Frame(viewer.get());
  ASSERT_EQ(pixels.size(), 64u * 48);
  EXPECT_EQ(pixelAt(box.get(), pixels), 0xFFFFFFFFu) << std::hex << "the default tint, white";
  const cAttributeValueF3 green(0, 1, 0);
  ASSERT_TRUE(box->SetAttribute(kMaterialFloat3, 0, &green));
  pixels = Frame(viewer.get());
  EXPECT_EQ(pixelAt(box.get(), pixels), 0xFF00FF00u) << std::hex << "the node's tint";
  EXPECT_EQ(pixelAt(other.get(), pixels), 0xFFFFFFFFu) << std::hex << "the other node keeps the default";
  scene->RemoveChild(other.get());
}

// The level of detail drawn may have more parts than the first level: each
// of them still has a global part index of its own, shared with no part of
// another node (the light cache keeps a part's lights under it), and is
// drawn with no other material's parameters.
TEST_F(DrawOrderTest, ALevelOfDetailWithMorePartsHasGlobalIndicesOfItsOwn) {
  cJQRefPtr<cGeometryNode> more = TwoSubsetBox({-1, -1, -1}, {1, 1, 1});
  ASSERT_TRUE(more);
  shape->SetLOD(more.get(), 1);
  for (const char* subset : {"subset0", "front", "back"}) shape->SetMaterialBinding("OrderTinted", subset);
  ASSERT_EQ(shape->GetLevels().back().materialIds.size(), 2u);
  // A second shape on the node, of a material with parameters of its own.
  cShape* made = nullptr;
  ASSERT_TRUE(BuildBoxShape(&made, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}));
  cJQRefPtr<cShape> second;
  second.Attach(made);
  second->SetMaterialBinding("OrderTintedToo", "subset0");
  box->AddShape(second.get());
  cJQRefPtr<cShapeRefNode> next(new cShapeRefNode());
  next->AddShape(shape.get());
  next->SetTranslation({-3, 0, 0});
  scene->AddChild(next.get());
  const auto draws = Draws(viewer.get());
  ASSERT_EQ(draws.size(), 5u) << "two parts of each node's first shape, one of the second";
  std::set<uint32> indices;
  std::map<const uint8*, sint32> materialOf;
  for (const auto& d : draws) {
    EXPECT_TRUE(indices.insert(d.globalIndex).second) << d.globalIndex;
    if (!d.attributes) continue;
    EXPECT_EQ(materialOf.emplace(d.attributes, d.material).first->second, d.material)
        << "a part drawn with another material's parameters";
  }
  scene->RemoveChild(next.get());
}

}  // namespace
