// Pool water on the headless device: the content each kind builds, splashes
// and their rings, the fixed-step simulation and its rest, the splash
// message, and the surface vertices patched from the height field (by hand
// for both layouts, and through the draw into the dynamic vertex buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "app/render/KVPoolWater.h"
#include "app/render/tests/render_test_support.h"
#include "app/render/tests/pool_water_support.h"
#include "framework/core/JQMessage.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

using rendertest::RenderWorld;

class PoolWater : public pooltest::PoolWaterTest {
 protected:
  float H(sint32 c, sint32 r) { return mWater->GetCurrent()->At(c, r); }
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

  cJQRefPtr<cJQGraphic4DynamicVertexBuffer> buffer;
  cViewContext context;
  ASSERT_GE(DrawPartIntoNewBuffer(draw, 64 * 1024, buffer, context), 0);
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

// ---------------------------------------------------------------- reference model
//
// A plain double-precision model of the water written from the rules: the
// two height buffers, splashes with their rings, the damped wave step, the
// rest test and the fixed 1/30 s steps taken from a time remainder kept in
// f32 (the remainder decides how many steps run, so it is modelled in f32).
namespace reference {

constexpr float kStep = 1.0f / 30.0f;

struct Water {
  sint32 columns = 0, rows = 0;
  double cell = 1.0;
  std::vector<double> current, previous;
  bool moving = false;
  float remainder = 0.0f;
  double waveSpeed = 30, dampingScale = 0.01, dampingSharpness = 100, restThreshold = 0.01, splashFactor = 0.25;
  double lastSum = 0;  // the change summed by the last step
  bool nearRest = false;  // some step's sum lay within a hair of the threshold

  void Parameters(const sKVPoolWaterParameters& p) {
    waveSpeed = p.waveSpeed;
    dampingScale = p.dampingScale;
    dampingSharpness = p.dampingSharpness;
    restThreshold = p.restThreshold;
    splashFactor = p.splashFactor;
  }
  void Reset(sint32 c, sint32 r, double size) {
    columns = c;
    rows = r;
    cell = size;
    current.assign(size_t(c) * size_t(r), 0.0);
    previous = current;
    remainder = 0.0f;
    moving = false;
  }
  double& At(std::vector<double>& f, sint32 c, sint32 r) { return f[size_t(c) + size_t(r) * size_t(columns)]; }
  double H(sint32 c, sint32 r) const {
    c = std::clamp(c, 0, columns - 1);
    r = std::clamp(r, 0, rows - 1);
    return current[size_t(c) + size_t(r) * size_t(columns)];
  }
  void Splash(sint64 column, sint64 row, double strength, sint32 rings) {
    if (current.empty() || rings < 1) return;
    const double amount = strength * splashFactor / rings;
    const sint64 lastC = columns - 2, lastR = rows - 2;
    if (lastC < 1 || lastR < 1) return;
    sint64 x0 = column, x1 = column, y0 = row, y1 = row;
    for (sint32 i = 0; i < rings; ++i) {
      // Points on or past the border land on the interior next to them.
      x0 = std::clamp<sint64>(x0, 1, lastC);
      x1 = std::clamp<sint64>(x1, 1, lastC);
      y0 = std::clamp<sint64>(y0, 1, lastR);
      y1 = std::clamp<sint64>(y1, 1, lastR);
      for (sint64 y = y0; y <= y1; ++y)
        for (sint64 x = x0; x <= x1; ++x) At(current, sint32(x), sint32(y)) += amount;
      --x0, ++x1, --y0, ++y1;
    }
    moving = true;
  }
  void Step(double dt) {
    std::swap(current, previous);
    const double k = (dt * waveSpeed * cell) * (dt * waveSpeed * cell);
    const double d = 2 - 4 * k;
    double sum = 0;
    for (sint32 r = 1; r <= rows - 2; ++r)
      for (sint32 c = 1; c <= columns - 2; ++c) {
        auto P = [&](sint32 x, sint32 y) { return At(previous, x, y); };
        const double q = At(current, c, r);
        const double next = k * (P(c, r + 1) + P(c - 1, r) + P(c, r - 1) + P(c + 1, r)) + d * P(c, r) - q;
        const double change = (next - q) * (next - q);
        At(current, c, r) = next * (1 - dampingScale / (dampingSharpness * change + 1));
        sum += change;
      }
    lastSum = sum;
    if (std::fabs(sum - restThreshold) <= 1e-3 * restThreshold) nearRest = true;
    if (sum < restThreshold) {
      std::fill(current.begin(), current.end(), 0.0);
      std::fill(previous.begin(), previous.end(), 0.0);
      moving = false;
    }
  }
  // Returns the steps run. Steps of water at rest change nothing.
  sint32 Advance(float seconds) {
    if (!moving) return 0;
    sint32 steps = 0;
    remainder += seconds;
    while (remainder >= kStep) {
      remainder -= kStep;
      if (moving) {
        Step(double(kStep));
        ++steps;
      }
    }
    return steps;
  }
};

// One vertex of the surface mesh.
struct Vertex {
  double x, y, z, nx, ny, nz, u, v;
};

// The surface mesh over the model's field: the static build (z = 0) patched
// with the heights and normals, in the mesh's vertex order, and its triangles.
void Surface(const Water& w, sint32 layout, std::vector<Vertex>& vertices, std::vector<std::array<uint32, 3>>& tris) {
  vertices.clear();
  tris.clear();
  const sint32 C = w.columns, R = w.rows;
  const double s = 1 / w.cell, half = 0.5 * s, b = half * std::sqrt(2.0), root2 = std::sqrt(2.0);
  auto h = [&](sint32 c, sint32 r) { return w.H(c, r); };
  auto corner = [&](sint32 c, sint32 r) {
    Vertex v{c * w.cell, r * w.cell, h(c, r), 0, 0, 1, double(c) / (C - 1), 1 - double(r) / (R - 1)};
    if (layout == kKVWaterPlainGrid) {
      v.nx = half * (h(c - 1, r) - h(c + 1, r));
      v.ny = half * (h(c, r - 1) - h(c, r + 1));
    } else {
      const double f = b * (h(c - 1, r) + h(c, r - 1) + h(c - 1, r - 1) - h(c + 1, r + 1) - h(c, r + 1) - h(c + 1, r)) / 4;
      const double g = b * (h(c, r - 1) + h(c + 1, r) + h(c + 1, r - 1) - h(c - 1, r + 1) - h(c, r + 1) - h(c - 1, r)) / 4;
      v.nx = (f - g) * root2;
      v.ny = (f + g) * root2;
    }
    return v;
  };
  if (layout == kKVWaterPlainGrid) {
    for (sint32 r = 0; r < R; ++r)
      for (sint32 c = 0; c < C; ++c) vertices.push_back(corner(c, r));
    auto v = [&](sint32 c, sint32 r) { return uint32(r * C + c); };
    for (sint32 r = 0; r + 1 < R; ++r)
      for (sint32 c = 0; c + 1 < C; ++c) {
        tris.push_back({v(c, r), v(c + 1, r), v(c, r + 1)});
        tris.push_back({v(c, r + 1), v(c + 1, r), v(c + 1, r + 1)});
      }
    return;
  }
  const std::vector<uint32> column(static_cast<size_t>(R), 0u);
  std::vector<std::vector<uint32>> cornerAt(static_cast<size_t>(C), column), centreAt = cornerAt;
  for (sint32 r = 0; r < R; ++r)
    for (sint32 c = 0; c < C; ++c) {
      cornerAt[c][r] = uint32(vertices.size());
      vertices.push_back(corner(c, r));
      if (r + 1 < R && c + 1 < C) {
        centreAt[c][r] = uint32(vertices.size());
        const double a = b * (h(c, r) - h(c + 1, r + 1)), e = b * (h(c + 1, r) - h(c, r + 1));
        vertices.push_back({(c + 0.5) * w.cell, (r + 0.5) * w.cell,
                            (h(c, r) + h(c + 1, r) + h(c + 1, r + 1) + h(c, r + 1)) / 4, (a - e) * root2,
                            (a + e) * root2, 1, double(c) / (C - 1) + 0.5 / (C - 1),
                            1 - double(r) / (R - 1) - 0.5 / (R - 1)});
      }
    }
  for (sint32 r = 0; r + 1 < R; ++r)
    for (sint32 c = 0; c + 1 < C; ++c) {
      const uint32 tl = cornerAt[c][r], tr = cornerAt[c + 1][r], bl = cornerAt[c][r + 1], br = cornerAt[c + 1][r + 1],
                   m = centreAt[c][r];
      tris.push_back({bl, tl, m});
      tris.push_back({m, tl, tr});
      tris.push_back({tr, br, m});
      tris.push_back({m, br, bl});
    }
}

}  // namespace reference

// The largest difference between the water's current buffer and the model's,
// relative to the model's largest height (at least 1).
double FieldError(const cKVWaterHeightField& field, const reference::Water& model) {
  EXPECT_EQ(field.values.size(), model.current.size());
  double scale = 1, error = 0;
  for (double v : model.current) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < std::min(field.values.size(), model.current.size()); ++i) {
    if (!std::isfinite(field.values[i])) return INFINITY;
    error = std::max(error, std::fabs(double(field.values[i]) - model.current[i]));
  }
  return error / scale;
}

class PoolWaterReference : public PoolWater {
 protected:
  // Rebuilds the water and the model at the same size.
  void Build(sint32 width, sint32 depth, sint32 type = 1) {
    mWater->SetSize(width, depth);
    mWater->SetType(type);
    mWater->Rebuild();
    mModel.Reset(width * 4 + 1, depth * 4 + 1, 0.25);
  }
  void Splash(sint32 c, sint32 r, float strength, sint32 rings) {
    mWater->AddSplash(c, r, strength, rings);
    mModel.Splash(c, r, double(strength), rings);
  }
  // Advances both; where a step's change sum lay within a hair of the rest
  // threshold the two may part on resting, and the model follows the water.
  void Advance(float seconds) {
    mModel.nearRest = false;
    mWater->AdvanceSimulation(seconds);
    mModel.Advance(seconds);
    if (mModel.nearRest && mModel.moving != mWater->IsMoving()) {
      const cKVWaterHeightField& c = *mWater->GetCurrent();
      const cKVWaterHeightField& p = *mWater->GetPrevious();
      mModel.current.assign(c.values.begin(), c.values.end());
      mModel.previous.assign(p.values.begin(), p.values.end());
      mModel.moving = mWater->IsMoving();
    }
    ASSERT_EQ(mWater->IsMoving(), mModel.moving) << "sum " << mModel.lastSum;
    ASSERT_EQ(mWater->GetTimeAccumulator(), mModel.remainder);
  }
  reference::Water mModel;
};

TEST_F(PoolWaterReference, StepsFollowTheModelOverManySeededRuns) {
  ASSERT_TRUE(mWater->Activate());
  // Sizes in tiles (grids of 5, 9, 13, 29, 65 and 161 points a side), with
  // frame times from none to several steps, splashes inside, on the border,
  // at the corners and far outside, and parameters changed on the way.
  const struct {
    sint32 width, depth;
    uint32 seed;
    sint32 frames;
    float longestFrame;
  } runs[] = {
      {1, 1, 1, 400, 0.05f},  {2, 3, 2, 400, 0.1f},  {3, 7, 3, 600, 0.02f},
      {7, 2, 4, 300, 0.2f},   {16, 16, 5, 300, 0.07f}, {40, 9, 6, 120, 0.04f},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << run.width << " x " << run.depth << " seed " << run.seed);
    sKVPoolWaterParameters p;
    mWater->SetSimulationParameters(p);
    mModel.Parameters(p);
    Build(run.width, run.depth);
    std::mt19937 random(run.seed);
    const sint32 C = mWater->GetColumns(), R = mWater->GetRows();
    ASSERT_EQ(C, mModel.columns);
    ASSERT_EQ(R, mModel.rows);
    double worst = 0;
    for (sint32 frame = 0; frame < run.frames; ++frame) {
      const uint32 roll = random() % 100;
      if (roll < 8) {
        // Inside, on the border, at a corner or outside.
        const sint32 places[][2] = {{sint32(random() % uint32(C)), sint32(random() % uint32(R))},
                                    {0, sint32(random() % uint32(R))},
                                    {C - 1, R - 1},
                                    {0, 0},
                                    {-sint32(random() % 50) - 1, C + sint32(random() % 50)},
                                    {C + 3, sint32(random() % uint32(R))}};
        const auto& at = places[random() % 6];
        Splash(at[0], at[1], 0.5f + float(random() % 300) / 100.0f, 1 + sint32(random() % 6));
      } else if (roll == 8) {
        // New wave speed and damping within the stable range.
        p.waveSpeed = 10.0f + float(random() % 50);
        p.dampingScale = 0.005f + float(random() % 20) / 1000.0f;
        p.dampingSharpness = float(random() % 200);
        p.splashFactor = 0.1f + float(random() % 50) / 100.0f;
        mWater->SetSimulationParameters(p);
        mModel.Parameters(p);
      }
      const float seconds = roll == 9 ? 0.0f : run.longestFrame * float(random() % 1001) / 1000.0f;
      ASSERT_NO_FATAL_FAILURE(Advance(seconds));
      worst = std::max(worst, FieldError(*mWater->GetCurrent(), mModel));
      ASSERT_LT(worst, 1e-3) << "frame " << frame;
    }
  }
}

TEST_F(PoolWaterReference, HugeAndBrokenUpTimeGiveTheSameSteps) {
  ASSERT_TRUE(mWater->Activate());
  sKVPoolWaterParameters endless;
  endless.restThreshold = 0.0f;  // never rests: every step counts
  endless.dampingScale = 0.002f;
  mWater->SetSimulationParameters(endless);
  mModel.Parameters(endless);
  Build(3, 3);
  Splash(6, 6, 2.0f, 3);
  Splash(1, 11, 1.0f, 2);
  // One long frame of 20 s runs 600 steps (in f32 remainders) and stays finite.
  ASSERT_NO_FATAL_FAILURE(Advance(20.0f));
  EXPECT_LT(FieldError(*mWater->GetCurrent(), mModel), 1e-3);
  for (float v : mWater->GetCurrent()->values) ASSERT_TRUE(std::isfinite(v));

  // The same two seconds at 30, 60 and 144 frames a second, and at once:
  // each is the model's run of the steps its f32 remainders give.
  const std::vector<float> start = mWater->GetCurrent()->values, before = mWater->GetPrevious()->values;
  reference::Water saved = mModel;
  saved.remainder = 0.0f;
  for (const auto& [frames, seconds] : {std::pair{60, 1 / 30.0f}, std::pair{120, 1 / 60.0f},
                                        std::pair{288, 1 / 144.0f}, std::pair{1, 2.0f}}) {
    SCOPED_TRACE(frames);
    Build(3, 3);  // no time left over
    mWater->GetCurrent()->values = start;
    mWater->GetPrevious()->values = before;
    mWater->AddSplash(6, 6, 0.0f, 1);  // moving, nothing added
    mModel = saved;
    for (sint32 i = 0; i < frames; ++i) ASSERT_NO_FATAL_FAILURE(Advance(seconds));
    EXPECT_LT(FieldError(*mWater->GetCurrent(), mModel), 1e-3);
  }
}

TEST_F(PoolWaterReference, ResizingRestartsTheSimulation) {
  ASSERT_TRUE(mWater->Activate());
  Build(4, 4);
  Splash(8, 8, 3.0f, 4);
  ASSERT_NO_FATAL_FAILURE(Advance(0.5f));
  // A new size mid-run: the buffers take the new grid, all still.
  for (const auto& size : {std::pair{9, 2}, std::pair{1, 1}, std::pair{5, 5}}) {
    Build(size.first, size.second);
    EXPECT_FALSE(mWater->IsMoving());
    EXPECT_EQ(mWater->GetTimeAccumulator(), 0.0f);
    EXPECT_EQ(mWater->GetPrevious()->values.size(), mModel.previous.size());
    Splash(mModel.columns / 2, mModel.rows - 1, 1.5f, 3);
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(Advance(0.03f + 0.001f * float(i % 7)));
    EXPECT_LT(FieldError(*mWater->GetCurrent(), mModel), 1e-3);
    EXPECT_EQ(mWater->GetCurrent()->width, mModel.columns);
    EXPECT_FLOAT_EQ(mWater->GetCurrent()->inverseCellSize, 4.0f);
  }
}

// Grids of one and two points a side: reads clamp, there is no interior to
// splash or step, and nothing is read or written outside the values.
TEST_F(PoolWater, FieldsWithoutAnInteriorStayStill) {
  ASSERT_TRUE(mWater->Activate());
  mWater->Rebuild();
  for (const auto& size : {std::pair{1, 1}, std::pair{2, 2}, std::pair{1, 7}, std::pair{7, 2}, std::pair{0, 5}}) {
    SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
    mWater->GetCurrent()->Reset(size.first, size.second, 0.25f);
    mWater->GetPrevious()->Reset(size.first, size.second, 0.25f);
    if (!mWater->GetCurrent()->values.empty()) mWater->GetCurrent()->values[0] = 2.0f;
    mWater->AddSplash(0, 0, 1.0f, 3);
    mWater->AddSplash(size.first / 2, size.second / 2, 1.0f, 1);
    mWater->Step(cKVPoolWater::kStepSeconds);
    for (float v : mWater->GetCurrent()->values) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(mWater->GetCurrent()->At(-5, 100), 0.0f);
  }
}

// The surface as the device draws it: positions and normals from the patched
// copy in the dynamic vertex buffer, texture coordinates from the static
// build, triangles from the index buffer (as the model's vertex numbers).
struct DrawnSurface {
  std::vector<reference::Vertex> vertices;  // in the model's order
  std::vector<std::array<uint32, 3>> tris;
};

class PoolWaterSurface : public PoolWaterReference {
 protected:
  // Draws the surface once and maps what was drawn onto the model's mesh.
  void Draw(const std::vector<reference::Vertex>& model, DrawnSurface& out) {
    out = {};
    auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(mWater->GetSurfaceShape()->GetFirstGeometry());
    ASSERT_NE(geometry, nullptr);
    cIRenderData* draw = geometry->GetDrawData();
    ASSERT_EQ(draw->GetRenderInfo()->mnPartCount, 1u);
    const cGeometryRenderPartInfo* part = draw->GetPart(0);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->mnVertexCount, model.size());
    ASSERT_EQ(part->mnDevicePrimitiveType, 3u);
    const uint32 stride = part->mnStride0, count = part->mnVertexCount;
    cJQRefPtr<cJQGraphic4DynamicVertexBuffer> buffer;
    cViewContext context;
    ASSERT_GE(DrawPartIntoNewBuffer(draw, stride * count + 4096, buffer, context), 0);

    cJQGraphic4VertexFormat* format = part->mpFormat;
    cJQGraphic4VertexElement tc;
    format->FindElement(&tc, kVertexUsageTc, 0);
    ASSERT_EQ(tc.type, kVertexElementFloat2);
    const uint32 tcStride = tc.stream ? part->mnStride1 : stride;
    const uint32 posAt = format->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
    const uint32 normAt = format->GetUsageOffsetInStream(0, kVertexUsageNorm, 0);
    const uint32 tcAt = format->GetElementOffset(tc.stream, tc.position);
    cGeometryNodeRenderData& data = geometry->GetRenderData();
    auto* drawn = static_cast<const uint8*>(buffer->LockBuffer(false, 0, 0));
    cIJQGraphic4Buffer* tcBuffer = data.GetVertexBuffer(tc.stream);
    auto* texture = static_cast<const uint8*>(tcBuffer->LockBuffer(false, part->mnBaseVertex * tcStride, count * tcStride));
    std::map<std::pair<long, long>, uint32> byPlace;
    for (uint32 i = 0; i < model.size(); ++i) byPlace[{std::lround(model[i].x * 8), std::lround(model[i].y * 8)}] = i;
    std::vector<uint32> toModel(count, ~0u);
    out.vertices.assign(model.size(), reference::Vertex{});
    for (uint32 i = 0; i < count; ++i) {
      float p[3], n[3], uv[2];
      std::memcpy(p, drawn + i * stride + posAt, sizeof p);
      std::memcpy(n, drawn + i * stride + normAt, sizeof n);
      std::memcpy(uv, texture + i * tcStride + tcAt, sizeof uv);
      auto it = byPlace.find({std::lround(p[0] * 8), std::lround(p[1] * 8)});
      ASSERT_NE(it, byPlace.end()) << p[0] << "," << p[1];
      toModel[i] = it->second;
      out.vertices[it->second] = {p[0], p[1], p[2], n[0], n[1], n[2], uv[0], uv[1]};
    }
    tcBuffer->UnlockBuffer();
    buffer->UnlockBuffer();
    std::set<uint32> seen(toModel.begin(), toModel.end());
    ASSERT_EQ(seen.size(), model.size()) << "every model vertex drawn once";

    cIJQGraphic4Buffer* indices = data.GetIndexBuffer();
    auto* index = static_cast<const uint16*>(
        indices->LockBuffer(false, part->mnStartIndex * 2, part->mnPrimitiveCount * 3 * 2));
    for (uint32 t = 0; t < part->mnPrimitiveCount; ++t)
      out.tris.push_back({toModel[index[3 * t]], toModel[index[3 * t + 1]], toModel[index[3 * t + 2]]});
    indices->UnlockBuffer();
  }
};

TEST_F(PoolWaterSurface, DrawnVerticesAndTrianglesMatchTheModelMesh) {
  ASSERT_TRUE(mWater->Activate());
  // Both layouts over square, odd and long grids, still and in waves (the
  // model's mesh is made from the water's own heights, so only the mesh
  // rules are compared here).
  const struct {
    sint32 type, layout, width, depth;
  } cases[] = {{1, kKVWaterPlainGrid, 1, 1}, {2, kKVWaterPlainGrid, 3, 5}, {1, kKVWaterPlainGrid, 12, 2},
               {3, kKVWaterCentredGrid, 1, 1}, {3, kKVWaterCentredGrid, 5, 3}, {3, kKVWaterCentredGrid, 2, 9}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << ", " << k.width << " x " << k.depth);
    Build(k.width, k.depth, k.type);
    std::mt19937 random(uint32(k.width * 31 + k.depth));
    for (sint32 round = 0; round < 3; ++round) {
      if (round) {
        for (int s = 0; s < 3; ++s)
          mWater->AddSplash(sint32(random() % uint32(mModel.columns)), sint32(random() % uint32(mModel.rows)),
                            1.0f + float(random() % 100) / 25.0f, 1 + sint32(random() % 4));
        mWater->AdvanceSimulation(0.04f * float(round));
      }
      const cKVWaterHeightField& field = *mWater->GetCurrent();
      mModel.current.assign(field.values.begin(), field.values.end());
      std::vector<reference::Vertex> model;
      std::vector<std::array<uint32, 3>> tris;
      reference::Surface(mModel, k.layout, model, tris);
      DrawnSurface drawn;
      ASSERT_NO_FATAL_FAILURE(Draw(model, drawn));
      double scale = 1;
      for (const auto& v : model) scale = std::max({scale, std::fabs(v.z), std::fabs(v.nx), std::fabs(v.ny)});
      for (size_t i = 0; i < model.size(); ++i) {
        const auto &m = model[i], &d = drawn.vertices[i];
        const double e = 1e-5 * scale;
        ASSERT_NEAR(d.z, m.z, e) << i;
        ASSERT_NEAR(d.nx, m.nx, e) << i;
        ASSERT_NEAR(d.ny, m.ny, e) << i;
        ASSERT_NEAR(d.nz, m.nz, e) << i;
        ASSERT_NEAR(d.u, m.u, 1e-6) << i;
        ASSERT_NEAR(d.v, m.v, 1e-6) << i;
      }
      // The triangles in the mesh's order, each with its corners in order
      // (the same winding).
      ASSERT_EQ(drawn.tris.size(), tris.size());
      for (size_t t = 0; t < tris.size(); ++t) ASSERT_EQ(drawn.tris[t], tris[t]) << "triangle " << t;
    }
  }
}

// Each layer quad covers the whole water once at its depth: its triangles,
// read from the device build, add up to the water's area.
TEST_F(PoolWaterSurface, LayerQuadsCoverTheWaterOnce) {
  ASSERT_TRUE(mWater->Activate());
  mWater->SetSize(3, 5);
  mWater->Rebuild();
  cGeometryNodeRenderData& data = mWater->GetLayerShape()->GetFirstGeometry()->GetRenderData();
  ASSERT_EQ(data.GetRenderInfo()->mnPartCount, 4u);
  for (uint32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string subset = "layer_" + std::to_string(i);
    const cGeometryRenderPartInfo* part = data.GetPart(data.GetPartsOfMaterial(cNameHandle(subset.c_str()))[0]);
    ASSERT_EQ(part->mnDevicePrimitiveType, 3u);
    const uint32 stride = part->mnStride0;
    const uint32 posAt = part->mpFormat->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
    auto* vertices = static_cast<const uint8*>(
        data.GetVertexBuffer(0)->LockBuffer(false, part->mnBaseVertex * stride, part->mnVertexCount * stride));
    std::vector<std::array<float, 3>> p(part->mnVertexCount);
    for (uint32 v = 0; v < part->mnVertexCount; ++v) std::memcpy(p[v].data(), vertices + v * stride + posAt, 12);
    data.GetVertexBuffer(0)->UnlockBuffer();
    auto* index = static_cast<const uint16*>(
        data.GetIndexBuffer()->LockBuffer(false, part->mnStartIndex * 2, part->mnPrimitiveCount * 6));
    double area = 0;
    for (uint32 t = 0; t < part->mnPrimitiveCount; ++t) {
      const auto &a = p.at(index[3 * t]), &b = p.at(index[3 * t + 1]), &c = p.at(index[3 * t + 2]);
      area += 0.5 * std::fabs(double(b[0] - a[0]) * (c[1] - a[1]) - double(c[0] - a[0]) * (b[1] - a[1]));
      for (const auto* q : {&a, &b, &c}) EXPECT_FLOAT_EQ((*q)[2], -3.0f * float(i) / 5.0f);
    }
    data.GetIndexBuffer()->UnlockBuffer();
    EXPECT_NEAR(area, 3.0 * 5.0, 1e-4);
  }
}

// The surface drawn on the headless device and seen edge on: the world
// transform puts the water's height on the screen's y, so a still surface is
// a line with no area and only displaced vertices cover pixels. On a device
// of either vertex processing the drawn surface is the displaced one.
class PoolWaterOnScreen : public PoolWater, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    mbManualOpen = true;
    PoolWater::SetUp();
    OpenGraphics(false, GetParam() ? uint32(kSetupSoftwareVP) : 0u);
  }
};

TEST_P(PoolWaterOnScreen, TheDisplacedSurfaceIsWhatIsSeen) {
  const bool software = GetParam();
  cKVPoolWater& w = *mWater;
  ASSERT_TRUE(w.Activate());
  w.SetSize(1, 1);  // 5 x 5 points over 0..1
  w.Rebuild();
  // A ramp: h = 0.2 r, so the edge-on surface covers y from 0 to 0.8.
  for (sint32 r = 0; r < 5; ++r)
    for (sint32 c = 0; c < 5; ++c) w.GetCurrent()->Value(c, r) = 0.2f * float(r);
  auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(w.GetSurfaceShape()->GetFirstGeometry());
  ASSERT_NE(geometry, nullptr);
  cIRenderData* draw = geometry->GetDrawData();
  if (software) {
    ASSERT_TRUE(draw->PrepareFor(1));
  }

  // Both dynamic buffers of a display list: the first for hardware, the
  // second for software vertex processing.
  cJQRefPtr<cJQGraphic4DynamicVertexBuffer> buffers[2];
  for (uint32 i = 0; i < 2; ++i) {
    buffers[i] = new cJQGraphic4DynamicVertexBuffer();
    ASSERT_TRUE(buffers[i]->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 64 * 1024, i + 1));
  }
  cViewContext context;
  context.mpDevice = mDevice;
  context.mpDeviceState = mDevice->GetStateCache();
  context.mpDynamicBuffers[kDynamicVertexBuffer1] = buffers[0].get();
  context.mpDynamicBuffers[kDynamicVertexBuffer2] = buffers[1].get();
  cJQGraphic4DeviceStateDX* state = context.mpDeviceState;
  state->SetRenderState(nJQD3D9::D3DRS_LIGHTING, 0);
  state->SetRenderState(nJQD3D9::D3DRS_CULLMODE, nJQD3D9::D3DCULL_NONE);
  state->SetRenderState(nJQD3D9::D3DRS_ZENABLE, 0);
  state->SetVertexShader(nullptr);
  nJQD3D9::D3DMATRIX identity{}, edgeOn{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  edgeOn.m[0][0] = edgeOn.m[1][2] = edgeOn.m[2][1] = edgeOn.m[3][3] = 1;  // (x, y, z) to (x, z, y)
  nJQD3D9::IDirect3DDevice9* d3d = mDevice->GetD3DDevice();
  d3d->SetTransform(nJQD3D9::D3DTS_WORLD, &edgeOn);
  d3d->SetTransform(nJQD3D9::D3DTS_VIEW, &identity);
  d3d->SetTransform(nJQD3D9::D3DTS_PROJECTION, &identity);
  mDevice->BeginScene();
  const float black[4] = {1, 0, 0, 0};
  mDevice->Clear(cJQGraphic4Device::kClearColor, black, 1.0f, 0);
  EXPECT_GE(draw->DrawPart(0, &context, software, true), 0);
  mDevice->EndScene();
  mDevice->Finish();
  const std::vector<uint32> pixels = sgtest::ReadTarget(mDevice->GetRenderTarget(0));
  auto lit = [&](uint32 x, uint32 y) { return (pixels.at(size_t(y) * 64 + x) & 0xFFFFFFu) != 0; };
  // Clip (0.5, 0.4) is pixel (48, 14); the far corner of the quadrant stays dark.
  EXPECT_TRUE(lit(48, 14)) << "the displaced surface is drawn";
  EXPECT_TRUE(lit(40, 20));
  EXPECT_FALSE(lit(48, 2)) << "above the highest point";
  EXPECT_FALSE(lit(16, 14)) << "left of the water";
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, PoolWaterOnScreen, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Software" : "Hardware"; });
// A frame time that is not a number of seconds (infinite or NaN, as from a
// clock read wrongly) is no time: the remainder stays a number and the next
// frames go on stepping the water.
TEST_F(PoolWater, AFrameTimeThatIsNotANumberLeavesTheWaterRunning) {
  ASSERT_TRUE(mWater->Activate());
  mWater->Rebuild();
  for (float bad : {INFINITY, -INFINITY, NAN}) {
    SCOPED_TRACE(bad);
    mWater->AddSplash(8, 8, 1.0f, 2);
    ASSERT_TRUE(mWater->IsMoving());
    mWater->AdvanceSimulation(0.01f);
    mWater->AdvanceSimulation(bad);
    EXPECT_TRUE(std::isfinite(mWater->GetTimeAccumulator()));
    const std::vector<float> before = mWater->GetCurrent()->values;
    mWater->AdvanceSimulation(0.05f);
    EXPECT_NE(mWater->GetCurrent()->values, before) << "the water steps on";
    for (float v : mWater->GetCurrent()->values) ASSERT_TRUE(std::isfinite(v));
  }
}
