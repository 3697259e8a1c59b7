// The display list drawing with the tool's own material scripts: the shaders of the parts come
// from "StandardMaterial" definitions built by the material parser after running the shipped
// config.matShad. A frame of opaque and blended shapes is compared pixel by pixel with the same
// geometry drawn by hand through the graphics layer, and a quad lit by one chosen directional
// light is compared with the colour worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderLights.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"

namespace {

using namespace nJQD3D9;

// Shaders of "StandardMaterial" definitions per material handle, built by the parser for the
// render shader context the display list asks with.
struct ScriptShaders final : cIRenderPartShaderLookup {
  cMaterialParser* parser = nullptr;
  std::map<sint32, cJQRefPtr<cMaterialDefinition>> definitions;
  std::map<std::pair<sint32, uint32>, cJQRefPtr<cShader>> built;
  cShader* GetShader(sint32 handle, const cRenderShaderContext& key, bool, uint32, uint32) override {
    auto d = definitions.find(handle);
    if (d == definitions.end()) return nullptr;
    cJQRefPtr<cShader>& s = built[{handle, key.w[2]}];
    if (!s) {
      cShader* shader = nullptr;
      EXPECT_EQ(parser->CreateShader(&shader, d->second.get(), nullptr, key), kShaderErrorNone) << handle;
      s.Attach(shader);
    }
    return s.get();
  }
  void Define(sint32 handle, const std::vector<std::pair<const char*, const char*>>& params) {
    cJQRefPtr<cMaterialDefinition> d;
    d = new cMaterialDefinition();
    d->SetMaterialName("frame");
    d->SetDefinitionName("StandardMaterial");
    for (const auto& [k, v] : params) d->SetParameter(k, v);
    definitions[handle] = d;
  }
};

class ShippedMaterialFrame : public sgtest::DisplayListTestBase {
 protected:
  void SetUp() override {
    DisplayListTestBase::SetUp();
    if (HasFatalFailure()) return;
    // The scripts file the visualisation definitions with the material manager.
    SGProvideMaterialManager(&manager);
    SGResetAccessorCaches();
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    // config.matShad includes the scripts beside it: it is read by its full path.
    const std::string path = std::filesystem::weakly_canonical(std::string(JQ_TEST_SOURCE_DIR) +
                                                               "/../../../data/Res/Materials/config.matShad");
    try {
      parser->ParseFile(path.c_str(), 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    TextureManagerInstance().Start();
    shaders.parser = parser;
    list->SetShaderLookup(&shaders);
  }
  void TearDown() override {
    shaders.built.clear();
    shaders.definitions.clear();
    list.Clear();
    TextureManagerInstance().Shutdown();
    if (parser) parser->Release();
    manager.filed.clear();
    SGProvideMaterialManager(nullptr);
    SGResetAccessorCaches();
    DisplayListTestBase::TearDown();
  }
  // A node of quads (x0, y0, x1, y1) at depth 0.5, one group each, with a colour each and
  // normals facing the viewer.
  struct sQuad {
    float x0, y0, x1, y1;
    uint32 colour;
  };
  cJQRefPtr<cGeometryNode> Node(const std::vector<sQuad>& quads) {
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    std::vector<float> p, n;
    std::vector<uint32> col;
    for (const sQuad& q : quads) {
      const float corners[4][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x0, q.y1}, {q.x1, q.y1}};
      for (const auto& k : corners) {
        p.insert(p.end(), {k[0], k[1], 0.5f});
        n.insert(n.end(), {0, 0, -1});
        col.push_back(q.colour);
      }
    }
    const uint32 count = uint32(col.size());
    auto element = [&](uint32 usage, uint32 type, const void* data, uint32 bytes) {
      const uint32 e = c->AddElement(usage, 0, type, kGeomClassVertex);
      c->SetElementData(e, count, data, bytes, nullptr, 0);
      return e;
    };
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, element(kUsagePosition, kGeomFloat3, p.data(), uint32(p.size() * 4)));
    c->AddLinkageElement(l, element(kUsageNormal, kGeomFloat3, n.data(), uint32(n.size() * 4)));
    c->AddLinkageElement(l, element(kUsageColor, kGeomUint32, col.data(), count * 4));
    c->SetLinkageVertexCount(l, count);
    for (uint16 g = 0; g < quads.size(); ++g) {
      const std::string name = "quad" + std::to_string(g);
      const uint32 group = c->AddGroup(kGeomTriangleList, name.c_str(), l, 0);
      const uint16 b = uint16(4 * g);
      const uint16 idx[6] = {b, uint16(b + 1), uint16(b + 2), uint16(b + 2), uint16(b + 1), uint16(b + 3)};
      c->SetGroupVertexIndices(group, idx, 6);
    }
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    node->Rebuild();
    return node;
  }
  // One frame of the node's parts with material handles `handles` (lights per part when
  // `lit`, after adding `lights`) on black.
  std::vector<uint32> DrawThroughTheList(cGeometryNode* node, const std::vector<sint32>& handles, bool lit = false,
                                         const std::vector<std::pair<cILight*, cISGRenderable*>>& lights = {}) {
    sgtest::cTestViewer viewer;
    viewer.clear.mnFlags = 3;  // colour black, depth 1
    sgtest::cTestRenderable renderable;
    cGeometryNodeRenderData& rd = node->GetRenderData();
    renderable.submit = [&](cRenderContext*, uint32) {
      list->AddGeometry(&rd, lit ? kGeometryLightsPerPart : kGeometryNoLights, handles.data(), nullptr, nullptr,
                        nullptr, nullptr, 0);
    };
    list->BeginFrame(1);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    EXPECT_NE(list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity()),
              nullptr);
    for (const auto& [light, lightNode] : lights) list->AddLight(light, lightNode, cTransform());
    list->AddRenderable(&renderable, cTransform(), rd.GetRenderInfo()->mBounds, 63);
    list->EndView(0, nullptr, 0);
    list->EndScene();
    mDevice->Finish();
    return sgtest::ReadTarget(mDevice->GetRenderTarget(0));
  }

  nMaterialParserTest::RecordingMaterialManager manager;
  cMaterialParser* parser = nullptr;
  ScriptShaders shaders;
};

TEST_F(ShippedMaterialFrame, OpaqueAndBlendedStandardMaterialPartsMatchTheSceneDrawnByHand) {
  // Red over the upper left and green over the upper right quarter (opaque), a
  // half-transparent blue band below them (blended). The shipped script leaves the blended
  // material in the opaque layer, where the list orders parts by shader: the band lies where no
  // opaque shape does, so the frame does not depend on that order.
  auto node = Node({{-1, 0, 0, 1, 0xFFFF0000},
                    {0, 0, 1, 1, 0xFF00FF00},
                    {-0.5f, -0.75f, 0.5f, -0.25f, 0x800000FF}});
  shaders.Define(1, {{"stdMatLightingEnabled", "false"}});
  shaders.Define(2, {{"stdMatLightingEnabled", "false"}, {"stdMatAlphaBlendMode", "blend"}});
  const std::vector<uint32> listed = DrawThroughTheList(node.get(), {1, 1, 2});
  ASSERT_EQ(shaders.built.size(), 2u);

  // By hand: the states the script gives each material, the parts in layer order.
  cGeometryNodeRenderData& rd = node->GetRenderData();
  cJQGraphic4DeviceStateDX* state = mDevice->GetStateCache();
  cViewContext context;
  context.mpDevice = mDevice;
  context.mpDeviceState = state;
  mDevice->BeginScene();
  state->ResetToDefaults(8);
  const float black[4] = {1, 0, 0, 0};
  mDevice->Clear(cJQGraphic4Device::kClearColor | cJQGraphic4Device::kClearDepth, black, 1.0f, 0);
  cFFLightingState lighting(0);
  cCullModeState cull(0);
  state->ApplyState(lighting);
  state->ApplyState(cull);
  cDepthTestState depthWrite(1, 1), depthNoWrite(1, 0);
  cAlphaBlendState opaque(0, 4, 5, 0), blend(1, 4, 5, 0);
  state->ApplyState(depthWrite);
  state->ApplyState(opaque);
  rd.DrawPart(0, &context, false, true);
  rd.DrawPart(1, &context, false, true);
  state->ApplyState(depthNoWrite);
  state->ApplyState(blend);
  rd.DrawPart(2, &context, false, true);
  mDevice->EndScene();
  mDevice->Finish();
  const std::vector<uint32> byHand = sgtest::ReadTarget(mDevice->GetRenderTarget(0));

  ASSERT_EQ(listed.size(), 64u * 48);
  EXPECT_EQ(listed, byHand);
  // The pixels show the materials: the vertex colours unlit, half blue over black (row 0 is
  // the top of the target).
  EXPECT_EQ(listed[6 * 64 + 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(listed[6 * 64 + 60] & 0xFFFFFF, 0x00FF00u);
  const uint32 band = listed[36 * 64 + 32] & 0xFFFFFF;
  EXPECT_EQ(band & 0xFFFF00, 0u) << std::hex << band;
  EXPECT_NEAR(float(band & 0xFF), 0x80, 3.0f) << std::hex << band;
  EXPECT_EQ(listed[24 * 64 + 32] & 0xFFFFFF, 0u) << "between the shapes";
}

// ---------------------------------------------------------------- lit by its chosen lights

// A directional light of a colour, shining along -direction.
struct DirectionalLight final : cIShaderLight {
  float colour[3] = {1, 1, 1};
  float direction[3] = {0, 0, -1};
  sgtest::cTestRenderable node;
  void GetColor(const cRenderPart*, float out[3]) const override {
    for (int c = 0; c < 3; ++c) out[c] = colour[c];
  }
  float GetSpecularScale() const override { return 0; }
  float GetFalloffRate() const override { return 0; }
  float GetRange() const override { return 0; }
  float GetConeAngle() const override { return 0; }
  float GetPenumbra() const override { return 0; }
  void GetDirection(const cRenderPart*, float out[3]) const override {
    for (int c = 0; c < 3; ++c) out[c] = direction[c];
  }
  void GetPosition(const cRenderPart*, float out[3]) const override { out[0] = out[1] = out[2] = 0; }
  cILight* Handle() { return reinterpret_cast<cILight*>(this); }
};

struct DirectionalAccess final : cIDisplayListLightAccess {
  static DirectionalLight* Of(cILight* l) { return reinterpret_cast<DirectionalLight*>(l); }
  uint32 GetLightType(cILight*) override { return kLightDirectional; }
  bool GetLightParameters(cILight*, const cRenderPart*, float*) override { return false; }
  float GetLightInfluence(cILight*, const cBoundingBox&, const cTransform&) override { return 1.0f; }
  const cIShaderLight* GetShaderLight(cILight* l) override { return Of(l); }
};

TEST_F(ShippedMaterialFrame, AQuadLitByItsChosenDirectionalLightsHasTheColourWorkedOutByHand) {
  DirectionalAccess access;
  list->SetLightAccess(&access);
  shaders.Define(1, {});  // lit, untextured
  const uint32 diffuse = 0xFFC08040;
  auto node = Node({{-0.5f, -0.5f, 0.5f, 0.5f, diffuse}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> lights;  // colour, direction
  };
  const float s = std::sqrt(0.5f);
  const Case cases[] = {
      {"straight on, white", {{{1, 1, 1}, {0, 0, -1}}}},
      {"straight on, coloured", {{{1.0f, 0.5f, 0.25f}, {0, 0, -1}}}},
      {"at 36.87 degrees", {{{1, 1, 1}, {0, 0.6f, -0.8f}}}},
      {"two lights at 45 degrees", {{{0.5f, 0.5f, 0.5f}, {s, 0, -s}}, {{0.25f, 0.5f, 1.0f}, {0, -s, -s}}}},
      {"from behind: no light", {{{1, 1, 1}, {0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DirectionalLight> lights(c.lights.size());
    std::vector<std::pair<cILight*, cISGRenderable*>> added;
    float expected[3] = {0, 0, 0};
    for (size_t i = 0; i < lights.size(); ++i) {
      const auto& [colour, direction] = c.lights[i];
      for (int k = 0; k < 3; ++k) {
        lights[i].colour[k] = colour[k];
        lights[i].direction[k] = direction[k];
      }
      added.push_back({lights[i].Handle(), &lights[i].node});
      // N = (0, 0, -1): N.L is the light direction's -z, none when negative.
      const float nDotL = std::max(0.0f, -direction[2]);
      for (int k = 0; k < 3; ++k) {
        const float base = float((diffuse >> (16 - 8 * k)) & 0xFF);
        expected[k] += base * colour[k] * nDotL;
      }
    }
    const std::vector<uint32> pixels = DrawThroughTheList(node.get(), {1}, true, added);
    ASSERT_EQ(pixels.size(), 64u * 48);
    for (int x : {24, 32, 40}) {
      const uint32 p = pixels[24 * 64 + x];
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(float((p >> (16 - 8 * k)) & 0xFF), std::min(255.0f, expected[k]), 3.0f)
            << "channel " << k << " at x " << x << " " << std::hex << p;
    }
    // Outside the quad the black background.
    EXPECT_EQ(pixels[2 * 64 + 2] & 0xFFFFFF, 0u);
  }
}

}  // namespace
