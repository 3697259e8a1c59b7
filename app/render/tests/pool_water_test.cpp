// Pool water on the headless device: the content each kind builds, splashes
// and their rings, the fixed-step simulation and its rest, the splash
// message, and the surface vertices patched from the height field (by hand
// for both layouts, and through the draw into the dynamic vertex buffer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/render/KVPoolWater.h"
#include "app/render/tests/render_test_support.h"
#include "framework/core/JQMessage.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

using rendertest::RenderWorld;

class PoolWater : public RenderWorld {
 protected:
  void SetUp() override {
    RenderWorld::SetUp();
    mWater = new cKVPoolWater();
  }
  void TearDown() override {
    mWater->Deactivate();
    mWater.Clear();
    RenderWorld::TearDown();
  }
  float H(sint32 c, sint32 r) { return mWater->GetCurrent()->At(c, r); }
  cJQRefPtr<cKVPoolWater> mWater;
};

TEST_F(PoolWater, KindsBuildTheirSurfaceLayersAndMaterials) {
  cKVPoolWater& w = *mWater;
  ASSERT_TRUE(w.Activate());
  EXPECT_FALSE(w.Activate());
  w.Rebuild();  // the defaults: 4 x 4 tiles of 4 cells, kind 1
  EXPECT_EQ(w.GetColumns(), 17);
  EXPECT_EQ(w.GetRows(), 17);
  EXPECT_EQ(w.GetCellSize(), 0.25f);
  ASSERT_NE(w.GetRootNode(), nullptr);
  ASSERT_EQ(w.GetRootNode()->GetShapeCount(), 2u);
  EXPECT_EQ(w.GetCurrent()->values.size(), 17u * 17u);
  cShape* surface = w.GetSurfaceShape();
  EXPECT_STREQ(surface->GetMaterialBindingName("subset0"), "poolwater-1");  // the manager keeps names lower-cased
  auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(surface->GetFirstGeometry());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->GetLayout(), kKVWaterPlainGrid);
  EXPECT_EQ(geometry->GetRenderData().GetPart(0)->mnVertexCount, 17u * 17u);
  // Four layers at z = 0, -0.6, -1.2 and -1.8, each over the whole water.
  cShape* layers = w.GetLayerShape();
  cGeometryNodeRenderData& data = layers->GetFirstGeometry()->GetRenderData();
  ASSERT_EQ(data.GetRenderInfo()->mnPartCount, 4u);
  for (uint32 i = 0; i < 4; ++i) {
    const std::string subset = "layer_" + std::to_string(i);
    EXPECT_EQ(layers->GetMaterialBindingName(subset.c_str()), "poolwaterlayer-" + std::to_string(i));
    const uint32 part = data.GetPartsOfMaterial(cNameHandle(subset.c_str()))[0];
    const cBoundingBox& box = data.GetPart(part)->mBounds;
    EXPECT_NEAR(box.mvMin.z, -0.6f * float(i), 1e-6f) << i;
    EXPECT_NEAR(box.mvMax.x, 4.0f, 1e-6f);
    EXPECT_NEAR(box.mvMax.y, 4.0f, 1e-6f);
  }

  // Kind 3: the centred grid and no layers; kind 0: a still grid and one layer;
  // kind 9: nothing to show.
  const struct {
    sint32 type;
    sint32 width, depth;
    uint32 shapes;
    sint32 layout;  // 0: a plain geometry node
    uint32 vertices;
  } kinds[] = {
      {3, 4, 4, 1, kKVWaterCentredGrid, 33u * 17u - 16u},
      {2, 2, 3, 1, kKVWaterPlainGrid, 9u * 13u},
      {0, 4, 4, 2, 0, 17u * 17u},
      {9, 4, 4, 0, 0, 0},
  };
  for (const auto& k : kinds) {
    w.SetType(k.type);
    w.SetSize(k.width, k.depth);
    w.Rebuild();
    ASSERT_EQ(w.GetRootNode()->GetShapeCount(), k.shapes) << k.type;
    if (!k.shapes) continue;
    cGeometryNode* node = w.GetSurfaceShape()->GetFirstGeometry();
    ASSERT_NE(node, nullptr);
    auto* moving = dynamic_cast<cKVWaterSurfaceGeometry*>(node);
    EXPECT_EQ(moving ? moving->GetLayout() : 0, k.layout) << k.type;
    EXPECT_EQ(node->GetRenderData().GetPart(0)->mnVertexCount, k.vertices) << k.type;
    EXPECT_EQ(std::string(w.GetSurfaceShape()->GetMaterialBindingName("subset0")),
              "poolwater-" + std::to_string(k.type));
  }
  EXPECT_TRUE(w.Deactivate());
  EXPECT_FALSE(w.Deactivate());
  EXPECT_EQ(w.GetRootNode(), nullptr);
}

TEST_F(PoolWater, SplashRingsAndTheirEdges) {
  cKVPoolWater& w = *mWater;
  // No field before Activate: nothing happens.
  w.AddSplash(8, 8, 1.0f, 3);
  EXPECT_FALSE(w.IsMoving());
  ASSERT_TRUE(w.Activate());
  w.Rebuild();
  const float full = 1.0f * 0.25f;  // strength x splash factor
  w.AddSplash(8, 8, 1.0f, 3);
  EXPECT_TRUE(w.IsMoving());
  EXPECT_FLOAT_EQ(H(8, 8), full);
  EXPECT_FLOAT_EQ(H(9, 9), full * 2 / 3);
  EXPECT_FLOAT_EQ(H(7, 8), full * 2 / 3);
  EXPECT_FLOAT_EQ(H(10, 6), full / 3);
  EXPECT_EQ(H(11, 8), 0.0f);
  w.Rebuild();  // resets the simulation
  EXPECT_EQ(H(8, 8), 0.0f);
  EXPECT_FALSE(w.IsMoving());
  // A border point: the border stays, the interior around it rises.
  w.AddSplash(0, 8, 1.0f, 2);
  EXPECT_EQ(H(0, 8), 0.0f);
  EXPECT_FLOAT_EQ(H(1, 8), full);
  EXPECT_FLOAT_EQ(H(1, 9), full / 2);
  EXPECT_FLOAT_EQ(H(2, 8), full / 2);
  EXPECT_EQ(H(3, 8), 0.0f);
  w.Rebuild();
  // No rings: nothing, no division.
  w.AddSplash(8, 8, 1.0f, 0);
  w.AddSplash(8, 8, 1.0f, -4);
  EXPECT_EQ(H(8, 8), 0.0f);
  EXPECT_FALSE(w.IsMoving());
  // A point far outside lands on the nearest interior point.
  w.AddSplash(-1000000, 8, 1.0f, 1);
  EXPECT_FLOAT_EQ(H(1, 8), full);
  w.Rebuild();
  // Millions of rings: once the whole interior is covered the rest are added
  // at once, with the values the rings give one by one.
  const sint32 rings = 5000000;
  w.AddSplash(8, 8, 2.0f, rings);
  const float amount = 2.0f * 0.25f / float(rings);
  EXPECT_FLOAT_EQ(H(8, 8), amount * float(rings));
  EXPECT_FLOAT_EQ(H(1, 1), amount * float(rings - 7));
  EXPECT_EQ(H(0, 0), 0.0f);
}

TEST_F(PoolWater, FixedStepsKeepTheirRemainderAndTheWaterComesToRest) {
  cKVPoolWater& w = *mWater;
  ASSERT_TRUE(w.Activate());
  w.Rebuild();
  // At rest nothing runs and no time is kept.
  w.AdvanceSimulation(0.05f);
  EXPECT_EQ(w.GetTimeAccumulator(), 0.0f);
  w.AddSplash(8, 8, 1.0f, 1);
  const std::vector<float> before = w.GetCurrent()->values;
  w.AdvanceSimulation(0.05f);  // one step; the rest waits for the next call
  EXPECT_FLOAT_EQ(w.GetTimeAccumulator(), 0.05f - cKVPoolWater::kStepSeconds);
  EXPECT_NE(w.GetCurrent()->values, before);
  EXPECT_EQ(w.GetPrevious()->values, before);  // the lists were exchanged
  // The centre's first step by hand: k = (dt x speed x cell)^2, d = 2 - 4k.
  const float k = (cKVPoolWater::kStepSeconds * 30.0f * 0.25f) * (cKVPoolWater::kStepSeconds * 30.0f * 0.25f);
  const float next = (2 - 4 * k) * 0.25f;
  const float change = next * next;
  EXPECT_FLOAT_EQ(H(8, 8), next * (1 - 0.01f / (100.0f * change + 1)));
  EXPECT_FLOAT_EQ(H(8, 9), k * 0.25f * (1 - 0.01f / (100.0f * k * 0.25f * k * 0.25f + 1)));

  // From zero, 0.1 s in f32 is two steps and a remainder just short of a third.
  cJQRefPtr<cKVPoolWater> other(new cKVPoolWater());
  ASSERT_TRUE(other->Activate());
  other->Rebuild();
  other->AddSplash(8, 8, 1.0f, 1);
  other->AdvanceSimulation(0.1f);
  float expected = 0.1f;
  expected -= cKVPoolWater::kStepSeconds;
  expected -= cKVPoolWater::kStepSeconds;
  EXPECT_EQ(other->GetTimeAccumulator(), expected);
  EXPECT_LT(other->GetTimeAccumulator(), cKVPoolWater::kStepSeconds);
  other->Deactivate();

  // Disabled water does not move on; enabled, it dies down to rest, all zero.
  w.SetEnabled(false);
  const std::vector<float> held = w.GetCurrent()->values;
  w.AdvanceSimulation(1.0f);
  EXPECT_EQ(w.GetCurrent()->values, held);
  w.SetEnabled(true);
  for (int i = 0; i < 600 && w.IsMoving(); ++i) w.AdvanceSimulation(0.1f);
  EXPECT_FALSE(w.IsMoving());
  for (float v : w.GetCurrent()->values) ASSERT_EQ(v, 0.0f);
  for (float v : w.GetPrevious()->values) ASSERT_EQ(v, 0.0f);
  // A long pause at rest keeps less than one step.
  w.AdvanceSimulation(1e9f);
  EXPECT_LT(w.GetTimeAccumulator(), cKVPoolWater::kStepSeconds);
}

TEST_F(PoolWater, SplashMessagesInHundredths) {
  cKVPoolWater& w = *mWater;
  ASSERT_TRUE(w.Activate());
  auto message = [](uint32 type, uint32 x, uint32 y, sint32 strength, sint32 rings) {
    cJQRefPtr<cJQMessage> m(new cJQMessage());
    m->SetType(type);
    m->SetData0(JQMessageWord(x));
    m->SetData1(JQMessageWord(y));
    m->SetData2(JQMessageWord(uint32(strength)));
    m->SetData3(JQMessageWord(uint32(rings)));
    return m;
  };
  // No root node yet: nothing.
  EXPECT_FALSE(w.HandleMessage(message(kMsgPoolWaterSplash, 200, 200, 100, 100).get()));
  w.Rebuild();
  EXPECT_EQ(H(8, 8), 0.0f);
  // Past the far edges (x = 4.5 of 4 tiles): nothing. Another type: nothing.
  EXPECT_FALSE(w.HandleMessage(message(kMsgPoolWaterSplash, 450, 200, 100, 100).get()));
  EXPECT_FALSE(w.HandleMessage(message(0x1234, 200, 200, 100, 100).get()));
  EXPECT_FALSE(w.IsMoving());
  // (2.0, 1.25) is grid point (8, 5); 1.5 rings round up to 2.
  EXPECT_FALSE(w.HandleMessage(message(kMsgPoolWaterSplash, 200, 125, 100, 150).get()));
  EXPECT_TRUE(w.IsMoving());
  EXPECT_FLOAT_EQ(H(8, 5), 0.25f);
  EXPECT_FLOAT_EQ(H(8, 6), 0.125f);
  EXPECT_EQ(H(8, 7), 0.0f);
  // Every pool hears every splash: one made before the near edges of this
  // pool (in another pool at lower x or y) leaves it still.
  w.GetRootNode()->SetTranslation(cVector3(10, 10, 0));
  const uint32 before[][2] = {{200, 1125}, {1125, 200}, {990, 1100}, {1100, 999}, {0, 0}};
  const std::vector<float> still = w.GetCurrent()->values;
  for (const auto& at : before) {
    EXPECT_FALSE(w.HandleMessage(message(kMsgPoolWaterSplash, at[0], at[1], 100, 100).get()));
    EXPECT_EQ(w.GetCurrent()->values, still) << at[0] << "," << at[1];
  }
  // Inside, at the near corner of the moved pool: (10.25, 10.25) is point (1, 1).
  EXPECT_FALSE(w.HandleMessage(message(kMsgPoolWaterSplash, 1025, 1025, 100, 100).get()));
  EXPECT_FLOAT_EQ(H(1, 1), 0.25f);
  w.GetRootNode()->SetTranslation(cVector3(0, 0, 0));
  // Through the listener interface the object hands out.
  void* p = nullptr;
  ASSERT_TRUE(w.QueryInterface(kIIDKVMessageListenerPart, &p));
  auto* listener = static_cast<cIJQMessageListener*>(p);
  EXPECT_FALSE(listener->DoMessage(message(kMsgPoolWaterSplash, 100, 100, 100, 100).get()));
  EXPECT_FLOAT_EQ(H(4, 4), 0.25f);
  listener->Release();
}

// Vertices as the device build lays them out here: position, normal, uv.
struct Vertex {
  float p[3], n[3], uv[2];
};

std::vector<Vertex> Grid(sint32 columns, sint32 rows, float cell, bool centres) {
  std::vector<Vertex> v;
  for (sint32 r = 0; r < rows; ++r)
    for (sint32 c = 0; c < columns; ++c) {
      v.push_back({{c * cell, r * cell, 0.5f}, {0, 0, 0}, {0, 0}});
      if (centres && r + 1 < rows && c + 1 < columns)
        v.push_back({{(c + 0.5f) * cell, (r + 0.5f) * cell, 0.5f}, {0, 0, 0}, {0, 0}});
    }
  return v;
}

TEST(WaterVertices, BothLayoutsByHand) {
  cJQRefPtr<cKVWaterHeightField> field(new cKVWaterHeightField());
  field->Reset(3, 3, 0.5f);  // inverse cell size 2
  // h(c, r) = c + 10 r
  for (sint32 r = 0; r < 3; ++r)
    for (sint32 c = 0; c < 3; ++c) field->Value(c, r) = float(c + 10 * r);
  const uint32 stride = sizeof(Vertex);
  const sint32 pos = 0, norm = 12;

  std::vector<Vertex> plain = Grid(3, 3, 0.5f, false);
  ASSERT_TRUE(KVPatchWaterVertices(*field, kKVWaterPlainGrid, reinterpret_cast<uint8*>(plain.data()), stride,
                                   uint32(plain.size()), pos, norm));
  // (1, 1): z = 0.5 + 11; normal (0.5 x 2 x (h(0,1) - h(2,1)), 0.5 x 2 x (h(1,0) - h(1,2)), 1) = (-2, -20, 1).
  const Vertex& middle = plain[4];
  EXPECT_FLOAT_EQ(middle.p[2], 11.5f);
  EXPECT_FLOAT_EQ(middle.n[0], -2.0f);
  EXPECT_FLOAT_EQ(middle.n[1], -20.0f);
  EXPECT_FLOAT_EQ(middle.n[2], 1.0f);
  // A corner reads clamped neighbours: (0, 0) gives (0.5 x 2 x (0 - 1), 0.5 x 2 x (0 - 10), 1).
  EXPECT_FLOAT_EQ(plain[0].n[0], -1.0f);
  EXPECT_FLOAT_EQ(plain[0].n[1], -10.0f);
  EXPECT_FLOAT_EQ(plain[0].p[0], 0.0f);  // x, y and the rest untouched
  EXPECT_FLOAT_EQ(plain[8].p[2], 22.5f);

  std::vector<Vertex> centred = Grid(3, 3, 0.5f, true);
  ASSERT_EQ(centred.size(), 13u);  // (2 x 3 - 1) x 3 - 3 + 1
  ASSERT_TRUE(KVPatchWaterVertices(*field, kKVWaterCentredGrid, reinterpret_cast<uint8*>(centred.data()), stride,
                                   uint32(centred.size()), pos, norm));
  const float b = 0.5f * 2.0f * 1.4142135f;
  // The centre of cell (0, 0): z = 0.5 + (0 + 1 + 11 + 10) / 4; A = B (0 - 11), E = B (1 - 10).
  const Vertex& centre = centred[1];
  EXPECT_FLOAT_EQ(centre.p[2], 0.5f + 5.5f);
  EXPECT_FLOAT_EQ(centre.n[0], (b * -11.0f - b * -9.0f) * 1.4142135f);
  EXPECT_FLOAT_EQ(centre.n[1], (b * -11.0f + b * -9.0f) * 1.4142135f);
  // Corner (1, 1) (the second row's third vertex): F and G from its eight neighbours.
  const Vertex& corner = centred[7];
  ASSERT_FLOAT_EQ(corner.p[0], 0.5f);
  ASSERT_FLOAT_EQ(corner.p[1], 0.5f);
  const float f = b * (10 + 1 + 0 - 22 - 21 - 12) / 4;
  const float g = b * (1 + 12 + 2 - 20 - 21 - 10) / 4;
  EXPECT_FLOAT_EQ(corner.p[2], 11.5f);
  EXPECT_FLOAT_EQ(corner.n[0], (f - g) * 1.4142135f);
  EXPECT_FLOAT_EQ(corner.n[1], (f + g) * 1.4142135f);
  EXPECT_FLOAT_EQ(corner.n[2], 1.0f);

  // Counts that match neither layout leave the vertices as they are.
  std::vector<Vertex> shortList = Grid(3, 3, 0.5f, false);
  shortList.pop_back();
  const std::vector<Vertex> copy = shortList;
  EXPECT_FALSE(KVPatchWaterVertices(*field, kKVWaterPlainGrid, reinterpret_cast<uint8*>(shortList.data()), stride,
                                    uint32(shortList.size()), pos, norm));
  EXPECT_EQ(std::memcmp(copy.data(), shortList.data(), copy.size() * sizeof(Vertex)), 0);
  EXPECT_FALSE(KVPatchWaterVertices(*field, kKVWaterCentredGrid, reinterpret_cast<uint8*>(plain.data()), stride,
                                    uint32(plain.size()), pos, norm));
}

TEST_F(PoolWater, TheSurfaceDrawsFromTheDynamicBufferPatched) {
  cKVPoolWater& w = *mWater;
  ASSERT_TRUE(w.Activate());
  w.SetSize(1, 1);  // 5 x 5 points
  w.Rebuild();
  w.AddSplash(2, 2, 4.0f, 1);  // h(2, 2) = 1
  auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(w.GetSurfaceShape()->GetFirstGeometry());
  ASSERT_NE(geometry, nullptr);
  // The shape draws through the node's own draw data.
  void* p = nullptr;
  ASSERT_TRUE(geometry->QueryInterface(kIIDRenderData, &p));
  auto* draw = static_cast<cIRenderData*>(p);
  EXPECT_EQ(draw, geometry->GetDrawData());
  draw->Release();
  const cGeometryRenderPartInfo* part = draw->GetPart(0);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->mnVertexCount, 25u);

  cJQRefPtr<cJQGraphic4DynamicVertexBuffer> buffer(new cJQGraphic4DynamicVertexBuffer());
  ASSERT_TRUE(buffer->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 64 * 1024, 1));
  cViewContext context;
  context.mpDevice = mDevice;
  context.mpDeviceState = mDevice->GetStateCache();
  context.mpDynamicBuffers[kDynamicVertexBuffer1] = buffer.get();
  mDevice->BeginScene();
  const sint32 start = draw->DrawPart(0, &context, false, true);
  mDevice->EndScene();
  ASSERT_GE(start, 0);
  // Read the patched copy back out of the buffer's reservation.
  const uint32 stride = part->mnStride0;
  const uint32 posOffset = part->mpFormat->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
  auto* bytes = static_cast<const uint8*>(buffer->LockBuffer(false, 0, 0));
  ASSERT_NE(bytes, nullptr);
  bool sawPeak = false;
  for (uint32 i = 0; i < 25; ++i) {
    float q[3];
    std::memcpy(q, bytes + i * stride + posOffset, sizeof q);
    const sint32 c = sint32(std::lround(q[0] * 4)), r = sint32(std::lround(q[1] * 4));
    EXPECT_FLOAT_EQ(q[2], H(c, r)) << c << "," << r;
    sawPeak = sawPeak || (c == 2 && r == 2 && q[2] == 1.0f);
  }
  buffer->UnlockBuffer();
  EXPECT_TRUE(sawPeak);

  // Without room for the part's vertices nothing is drawn.
  cJQRefPtr<cJQGraphic4DynamicVertexBuffer> tiny(new cJQGraphic4DynamicVertexBuffer());
  ASSERT_TRUE(tiny->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), stride * 4, 1));
  context.mpDynamicBuffers[kDynamicVertexBuffer1] = tiny.get();
  mDevice->BeginScene();
  EXPECT_EQ(draw->DrawPart(0, &context, false, true), -1);
  mDevice->EndScene();
}

}  // namespace
