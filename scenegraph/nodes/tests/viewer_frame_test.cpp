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
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/PreviewMeshes.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "scenegraph/nodes/ViewerRefNodeRecursive.h"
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

class ViewerFrameTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    TextureManagerInstance().Start();
    service = new cSceneGraphSystem();
    ASSERT_TRUE(mFrameWork.RegisterService(service.get()));
    service->Start();
    list = dynamic_cast<cDisplayList*>(GetDisplayList());
    ASSERT_NE(list, nullptr);
    cJQGraphic4DeviceEventData created;
    created.data.kind = 1;
    list->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
    list->SetLightAccess(SGNodesLightAccess());
    // The material scripts, run by a parser of the test's own that the
    // material manager builds with.
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    MaterialManagerInstance().SetParser(parser->GetMaterialFace());
    const std::string path = std::filesystem::canonical(std::string(JQ_TEST_SOURCE_DIR) +
                                                        "/../../../data/Res/Materials/config.matShad")
                                 .string();
    try {
      parser->ParseFile(path.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName("StandardMaterial");
    material->SetDefinitionName("StandardMaterial");
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);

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
    if (service) {
      service->Stop();
      mFrameWork.UnregisterService(service.get());
    }
    service.Clear();
    MaterialManagerInstance().SetParser(nullptr);
    if (parser) parser->Release();
    TextureManagerInstance().Shutdown();
    com.Stop();
    mFrameWork.UnregisterService(properties);
    GraphicsSceneGraphTest::TearDown();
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
  std::vector<uint32> Frame(cViewerRefNode* v) {
    EXPECT_TRUE(v->RenderViews());
    mDevice->Finish();
    return sgtest::ReadTarget(mDevice->GetRenderTarget(0));
  }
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

  cJQPropertyService* properties = nullptr;
  cJQCOM com;
  cJQRefPtr<cSceneGraphSystem> service;
  cDisplayList* list = nullptr;
  cMaterialParser* parser = nullptr;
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

}  // namespace
