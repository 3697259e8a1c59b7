// The display list drawing with the tool's own material scripts: the shaders of the parts come
// from "StandardMaterial" definitions built by the material parser after running the shipped
// config.matShad. A frame of opaque and blended shapes is compared pixel by pixel with the same
// geometry drawn by hand through the graphics layer, and a quad lit by one chosen directional
// light is compared with the colour worked out by hand. Skinned parts drawn through the skinned
// pass under random poses are compared with their corners skinned on the CPU and drawn unskinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGTexture.h"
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
  // With `bones`, the node is drawn skinned under those poses.
  std::vector<uint32> DrawThroughTheList(cGeometryNode* node, const std::vector<sint32>& handles, bool lit = false,
                                         const std::vector<std::pair<cILight*, cISGRenderable*>>& lights = {},
                                         const cRigidTransform* bones = nullptr) {
    sgtest::cTestViewer viewer;
    viewer.clear.mnFlags = 3;  // colour black, depth 1
    sgtest::cTestRenderable renderable;
    cGeometryNodeRenderData& rd = node->GetRenderData();
    renderable.submit = [&](cRenderContext*, uint32) {
      const uint32 flags =
          uint32(lit ? kGeometryLightsPerPart : kGeometryNoLights) | (bones ? uint32(kGeometrySkinning) : 0u);
      list->AddGeometry(&rd, flags, handles.data(), nullptr, nullptr, nullptr, bones, 0);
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

// ---------------------------------------------------------------- skinned through the skinned pass

// An ambient light of one colour.
struct AmbientLight final {
  float colour[3] = {0.75f, 0.5f, 0.25f};
  sgtest::cTestRenderable node;
  cILight* Handle() { return reinterpret_cast<cILight*>(this); }
};

struct AmbientAccess final : cIDisplayListLightAccess {
  uint32 GetLightType(cILight*) override { return kLightAmbient; }
  bool GetLightParameters(cILight* l, const cRenderPart*, float* out) override {
    for (int c = 0; c < 3; ++c) out[c] = reinterpret_cast<AmbientLight*>(l)->colour[c];
    return true;
  }
  float GetLightInfluence(cILight*, const cBoundingBox&, const cTransform&) override { return 1.0f; }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

// One skinned part of `slots` palette slots: per slot a small quad in its own cell of an
// 8 x 8 grid over the target (at depth 0.5), its four corners following that slot and, with
// `twoPoses`, every other corner also a second slot (the first taking a weight between 0.3 and
// 1, the second the rest, as the deformation builder stores them). The palette names a shuffled
// choice of `slots` of `slots` + 3 transforms, each with a random bind pose; the poses handed to
// the list undo the bind pose and then turn and move each transform a little (random too), so
// that the CPU-skinned corners stay in their cells.
class SkinnedQuads {
 public:
  SkinnedQuads(uint32 slots, bool twoPoses, uint32 seed) : mRng(seed) {
    const uint32 transforms = slots + 3;
    std::vector<uint16> all(transforms);
    for (uint32 t = 0; t < transforms; ++t) all[t] = uint16(t);
    std::shuffle(all.begin(), all.end(), mRng);
    mPalette.assign(all.begin(), all.begin() + slots);
    for (uint32 t = 0; t < transforms; ++t) {
      const cRigidTransform bind(cVector3(Range(-5, 5), Range(-5, 5), Range(-5, 5)),
                                 cQuaternion::FromAxisAngle(Axis(), Range(-3, 3)));
      const cRigidTransform turn(cVector3(Range(-0.02f, 0.02f), Range(-0.02f, 0.02f), 0),
                                 cQuaternion::FromAxisAngle(cVector3(0, 0, 1), Range(-0.04f, 0.04f)));
      mBinds.push_back(bind);
      mTurns.push_back(turn);
      cRigidTransform pose = bind;
      pose.Invert();
      pose.Concatenate(turn);
      mPoses.push_back(pose);
    }
    for (uint32 b = 0; b < slots; ++b) {
      const float cx = -0.875f + 0.25f * float(b % 8), cy = 0.875f - 0.25f * float(b / 8);
      const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      const uint16 first = uint16(mPositions.size());
      for (uint32 k = 0; k < 4; ++k) {
        mPositions.emplace_back(cx + 0.07f * corners[k][0], cy + 0.07f * corners[k][1], 0.5f);
        mUV.push_back({corners[k][0] > 0 ? 1.0f : 0.0f, corners[k][1] > 0 ? 0.0f : 1.0f});
        uint8 second = 255;
        float weight = 1.0f;
        if (twoPoses && k % 2 == 1) {
          second = uint8((b + 1 + mRng() % (slots > 1 ? slots - 1 : 1)) % slots);
          weight = Range(0.3f, 1.0f);
        }
        mFirst.push_back(uint8(b));
        mSecond.push_back(second);
        mWeight.push_back(weight);
      }
      for (uint16 i : {0, 1, 2, 2, 1, 3}) mIndices.push_back(uint16(first + i));
    }
  }
  // The part as stored: positions, normals, texture coordinates and, for the skinned form,
  // blend indices and two weights per corner; the unskinned form at `at` without blend data.
  cJQRefPtr<cGeometryNode> Node(bool skinned, const std::vector<cVector3>& at) const {
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    const uint32 count = uint32(at.size());
    std::vector<float> p, n, uv, w;
    std::vector<uint32> blend;
    for (uint32 v = 0; v < count; ++v) {
      p.insert(p.end(), {at[v].x, at[v].y, at[v].z});
      n.insert(n.end(), {0, 0, -1});
      uv.insert(uv.end(), {mUV[v][0], mUV[v][1]});
      blend.push_back(uint32(mFirst[v]) | uint32(mSecond[v]) << 8 | 0xFFFF0000u);
      w.insert(w.end(), {mWeight[v], mSecond[v] == 255 ? 0.0f : 1.0f - mWeight[v]});
    }
    const uint32 l = c->AddLinkage();
    auto element = [&](uint32 usage, uint32 type, const void* data, uint32 bytes) {
      const uint32 e = c->AddElement(usage, 0, type, kGeomClassVertex);
      c->SetElementData(e, count, data, bytes, nullptr, 0);
      c->AddLinkageElement(l, e);
    };
    element(kUsagePosition, kGeomFloat3, p.data(), uint32(p.size() * 4));
    element(kUsageNormal, kGeomFloat3, n.data(), uint32(n.size() * 4));
    element(kUsageTexCoord, kGeomFloat2, uv.data(), uint32(uv.size() * 4));
    if (skinned) {
      element(kUsageBlendIndices, kGeomUint32, blend.data(), count * 4);
      element(kUsageWeights, kGeomFloat2, w.data(), uint32(w.size() * 4));
    }
    c->SetLinkageVertexCount(l, count);
    const uint32 g = c->AddGroup(kGeomTriangleList, "skin", l, 0);
    if (skinned) {
      c->SetGroupVertexIndicesAndBones(g, mIndices.data(), uint32(mIndices.size()), mPalette.data(),
                                       uint32(mPalette.size()));
      for (const cRigidTransform& bind : mBinds) c->AddTransform(bind);
    } else {
      c->SetGroupVertexIndices(g, mIndices.data(), uint32(mIndices.size()));
    }
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    node->Rebuild();
    return node;
  }
  // The corners skinned on the CPU: each slot's transform turns and moves the corner as its
  // pose says; with `onePose` only the first slot counts.
  std::vector<cVector3> Skinned(bool onePose) const {
    std::vector<cVector3> out;
    for (size_t v = 0; v < mPositions.size(); ++v) {
      cVector3 a = mPositions[v];
      mTurns[mPalette[mFirst[v]]].TransformPoint(a);
      if (onePose || mSecond[v] == 255) {
        out.push_back(a);
        continue;
      }
      cVector3 b = mPositions[v];
      mTurns[mPalette[mSecond[v]]].TransformPoint(b);
      out.push_back(a * mWeight[v] + b * (1.0f - mWeight[v]));
    }
    return out;
  }
  const std::vector<cVector3>& Positions() const { return mPositions; }
  const cRigidTransform* Poses() const { return mPoses.data(); }

 private:
  float Range(float a, float b) { return std::uniform_real_distribution<float>(a, b)(mRng); }
  cVector3 Axis() {
    cVector3 a(Range(-1, 1), Range(-1, 1), Range(-1, 1));
    if (a.Length() < 0.1f) a = cVector3(0, 0, 1);
    return a * (1.0f / a.Length());
  }
  std::mt19937 mRng;
  std::vector<uint16> mPalette;
  std::vector<cRigidTransform> mBinds, mTurns, mPoses;
  std::vector<cVector3> mPositions;
  std::vector<std::array<float, 2>> mUV;
  std::vector<uint8> mFirst, mSecond;
  std::vector<float> mWeight;
  std::vector<uint16> mIndices;
};

class SkinnedStandardMaterial : public ShippedMaterialFrame {
 protected:
  void SetUp() override {
    ShippedMaterialFrame::SetUp();
    if (HasFatalFailure()) return;
    list->SetLightAccess(&access);
    // A 4 x 4 texture of distinct texels, the alpha falling from the top row to the bottom.
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(4, 4, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    for (uint32 i = 0; i < 16; ++i) {
      const uint32 texel = uint32(0xFF - 0x30 * (i / 4)) << 24 | uint32(0x40 + 0x30 * (i % 4)) << 16 |
                           uint32(0xF0 - 0x40 * (i / 4)) << 8 | uint32(0x20 + 0x10 * i);
      std::memcpy(image->GetLevelData(0) + 4 * i, &texel, 4);
    }
    texture = new cSGTexture();
    texture->SetImage(image.get(), 0);
    ASSERT_TRUE(texture->IsCreated());
    TextureManagerInstance().RegisterTexture(texture.get(), "skinnedQuadsTexture", 5);
  }
  struct sVariant {
    bool onePose, lit, textured;
    const char* blend = "none";
  };
  static std::string Describe(const sVariant& v) {
    return std::string(v.onePose ? "one pose" : "two poses") + (v.lit ? ", lit" : ", unlit") +
           (v.textured ? ", textured" : ", untextured") + ", blend " + v.blend;
  }
  // The material of a variant, handle `handle`.
  void DefineVariant(sint32 handle, const sVariant& v) {
    std::vector<std::pair<const char*, const char*>> params = {
        {"stdMatReduceBoneWeights", v.onePose ? "true" : "false"},
        {"stdMatLightingEnabled", v.lit ? "true" : "false"},
        {"stdMatAlphaBlendMode", v.blend}};
    if (v.textured) params.push_back({"stdMatBaseTextureName", "skinnedQuadsTexture"});
    shaders.Define(handle, params);
  }
  // The quads drawn skinned through the list, and their CPU-skinned corners drawn unskinned
  // with the same material; how many of the pixels differ (by more than rounding), and how
  // many the reference covers.
  struct sFrames {
    std::vector<uint32> skinned, reference;
    uint32 differing = 0, covered = 0;
  };
  sFrames Draw(const SkinnedQuads& quads, const sVariant& v) {
    const sint32 handle = 100 + sint32(shaders.definitions.size());
    DefineVariant(handle, v);
    std::vector<std::pair<cILight*, cISGRenderable*>> lights;
    if (v.lit) lights.push_back({ambient.Handle(), &ambient.node});
    auto skinnedNode = quads.Node(true, quads.Positions());
    auto referenceNode = quads.Node(false, quads.Skinned(v.onePose));
    sFrames f;
    f.skinned = DrawThroughTheList(skinnedNode.get(), {handle}, v.lit, lights, quads.Poses());
    f.reference = DrawThroughTheList(referenceNode.get(), {handle}, v.lit, lights);
    EXPECT_EQ(f.skinned.size(), 64u * 48);
    EXPECT_EQ(f.reference.size(), 64u * 48);
    for (size_t i = 0; i < f.skinned.size() && i < f.reference.size(); ++i) {
      bool differs = false;
      for (int k = 0; k < 3; ++k)
        differs = differs ||
                  std::abs(int((f.skinned[i] >> (8 * k)) & 0xFF) - int((f.reference[i] >> (8 * k)) & 0xFF)) > 3;
      f.differing += differs ? 1 : 0;
      f.covered += (f.reference[i] & 0xFFFFFF) != 0 ? 1 : 0;
    }
    return f;
  }

  AmbientAccess access;
  AmbientLight ambient;
  cJQRefPtr<cSGTexture> texture;
};

TEST_F(SkinnedStandardMaterial, PartsOfUpToFiftyNineBonesDrawAsTheCpuSkinnedCorners) {
  // The deformation builder makes parts of up to 59 bones: every slot's quad must land where
  // its pose puts it, also past the first 28.
  const struct {
    uint32 slots;
    sVariant variant;
  } kCases[] = {
      {28, {false, false, false}}, {40, {false, false, false}}, {59, {false, false, false}},
      {59, {true, false, false}},  {59, {false, true, true}},
  };
  uint32 seed = 1;
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::to_string(k.slots) + " bones, " + Describe(k.variant));
    SkinnedQuads quads(k.slots, !k.variant.onePose, seed++);
    const sFrames f = Draw(quads, k.variant);
    EXPECT_GE(f.covered, 10u * k.slots) << "every quad in the reference";
    EXPECT_LE(f.differing, f.covered / 50) << "of " << f.covered << " pixels covered";
  }
}

TEST_F(SkinnedStandardMaterial, EveryVariantOfTheSkinnedPassDrawsAsTheCpuSkinnedCorners) {
  uint32 seed = 100;
  for (const bool onePose : {false, true})
    for (const bool lit : {false, true})
      for (const bool textured : {false, true}) {
        const sVariant v{onePose, lit, textured};
        SCOPED_TRACE(Describe(v));
        SkinnedQuads quads(6, !onePose, seed++);
        const sFrames f = Draw(quads, v);
        EXPECT_GE(f.covered, 60u);
        EXPECT_LE(f.differing, f.covered / 50) << "of " << f.covered << " pixels covered";
      }
}

TEST_F(SkinnedStandardMaterial, BlendedSkinnedPartsKeepTheAlphaOfTheUnskinnedPass) {
  // Blended over black: a skinned part shows as its unskinned form does, lit or not, textured
  // or not (the vertex alpha of the skinned pass is the one the fixed-function pass gives).
  uint32 seed = 200;
  for (const char* blend : {"blend", "additive"})
    for (const bool lit : {true, false})
      for (const bool textured : {false, true}) {
        const sVariant v{false, lit, textured, blend};
        SCOPED_TRACE(Describe(v));
        SkinnedQuads quads(6, true, seed++);
        const sFrames f = Draw(quads, v);
        EXPECT_GE(f.covered, 60u) << "the unskinned form shows";
        EXPECT_LE(f.differing, f.covered / 50) << "of " << f.covered << " pixels covered";
      }
}

}  // namespace
