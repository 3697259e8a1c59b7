// Pool water against a small model of its stepping: how many fixed steps a
// frame time gives when the remainder is kept in f32 (also frame times far
// beyond any frame), the layer quads' and the still grid's texture
// coordinates, the water's state across a deactivation and the drawn
// surface across a device reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "app/render/KVPoolWater.h"
#include "app/render/tests/render_test_support.h"
#include "app/render/tests/pool_water_support.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace {

using rendertest::RenderWorld;

class PoolWaterModel : public pooltest::PoolWaterTest {};

// The steps a frame gives from a remainder, in f32 as the water keeps it;
// a remainder from which a step cannot be taken in f32 gives none and the
// frame is dropped.
struct StepModel {
  float remainder = 0.0f;
  uint64_t Advance(float seconds) {
    const float step = 1.0f / 30.0f;
    float r = remainder + seconds;
    if (!std::isfinite(r)) return 0;
    if (r >= step && r - step == r) return 0;
    uint64_t steps = 0;
    while (r >= step) {
      r -= step;
      ++steps;
    }
    remainder = r;
    return steps;
  }
};

// Water that never rests, so that every step counts, made to count its own
// steps: one point, no wave speed and no damping.
TEST_F(PoolWaterModel, FrameTimesGiveTheModelsStepsUpToFarBeyondAnyFrame) {
  ASSERT_TRUE(mWater->Activate());
  sKVPoolWaterParameters never;
  never.restThreshold = -1.0f;  // a sum of squares is never below it
  never.dampingScale = 0.0f;
  never.waveSpeed = 0.0f;       // k = 0, d = 2: a point's value alternates, nothing spreads
  mWater->SetSimulationParameters(never);
  mWater->SetSize(1, 1);
  mWater->Rebuild();
  mWater->AddSplash(2, 2, 4.0f, 1);  // h(2, 2) = 1, its previous 0
  ASSERT_TRUE(mWater->IsMoving());
  // With k = 0 and no damping a step makes new = 2 P - Q: the point counts
  // its steps (1, 2, 3, ... after 0, 1, 2, ...), exactly while below 2^24.
  StepModel model;
  uint64_t steps = 0;
  auto check = [&](float seconds) {
    steps += model.Advance(seconds);
    mWater->AdvanceSimulation(seconds);
    ASSERT_TRUE(mWater->IsMoving());
    EXPECT_EQ(mWater->GetTimeAccumulator(), model.remainder) << seconds;
    EXPECT_EQ(double(mWater->GetCurrent()->At(2, 2)), double(steps + 1)) << seconds;
  };
  std::mt19937 random(23);
  for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(check(float(random() % 2000) / 10000.0f));
  ASSERT_NO_FATAL_FAILURE(check(0.0f));
  ASSERT_NO_FATAL_FAILURE(check(1000.0f));  // 30000 steps in one frame
  // Frame times from which no step can be taken in f32 (a remainder of
  // more than 2^20 s: subtracting 1/30 gives the remainder back) are no time:
  // the call returns, the water keeps its state and the next frames step on.
  const std::vector<float> before = mWater->GetCurrent()->values;
  for (float huge : {1.5e6f, 3.0e6f, 1.0e12f, 3.0e38f}) {
    SCOPED_TRACE(huge);
    ASSERT_NO_FATAL_FAILURE(check(huge));
    EXPECT_EQ(mWater->GetCurrent()->values, before);
  }
  ASSERT_NO_FATAL_FAILURE(check(0.1f));
  ASSERT_NO_FATAL_FAILURE(check(0.05f));
}

// Texture coordinates as the device build holds them, by vertex position.
struct Corner {
  float x, y, z, u, v;
};

std::vector<Corner> Corners(cGeometryNodeRenderData& data, uint32 partIndex) {
  std::vector<Corner> out;
  const cGeometryRenderPartInfo* part = data.GetPart(partIndex);
  if (!part) return out;
  cJQGraphic4VertexFormat* format = part->mpFormat;
  cJQGraphic4VertexElement tc;
  format->FindElement(&tc, kVertexUsageTc, 0);
  const uint32 stride0 = part->mnStride0, tcStride = tc.stream ? part->mnStride1 : stride0;
  const uint32 posAt = format->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
  const uint32 tcAt = format->GetElementOffset(tc.stream, tc.position);
  const uint32 count = part->mnVertexCount;
  auto* p = static_cast<const uint8*>(
      data.GetVertexBuffer(0)->LockBuffer(false, part->mnBaseVertex * stride0, count * stride0));
  std::vector<uint8> positions(p, p + size_t(count) * stride0);
  data.GetVertexBuffer(0)->UnlockBuffer();
  cIJQGraphic4Buffer* tcBuffer = data.GetVertexBuffer(tc.stream);
  auto* t = static_cast<const uint8*>(tcBuffer->LockBuffer(false, part->mnBaseVertex * tcStride, count * tcStride));
  for (uint32 i = 0; i < count; ++i) {
    Corner c;
    std::memcpy(&c.x, positions.data() + size_t(i) * stride0 + posAt, 12);
    std::memcpy(&c.u, t + size_t(i) * tcStride + tcAt, 8);
    out.push_back(c);
  }
  tcBuffer->UnlockBuffer();
  return out;
}

// Each layer's corners (0, 0), (W, 0), (0, D), (W, D) carry (0, 0), (1, 0),
// (0, 1), (1, 1); the still grid of kind 0 is flat with the surface's
// texture coordinates (c / (columns - 1), 1 - r / (rows - 1)).
TEST_F(PoolWaterModel, LayerAndStillGridTextureCoordinates) {
  ASSERT_TRUE(mWater->Activate());
  for (const auto& size : {std::pair{1, 1}, std::pair{3, 5}, std::pair{7, 2}}) {
    SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
    const float W = float(size.first), D = float(size.second);
    for (sint32 type : {1, 0}) {
      mWater->SetType(type);
      mWater->SetSize(size.first, size.second);
      mWater->Rebuild();
      cGeometryNodeRenderData& layers = mWater->GetLayerShape()->GetFirstGeometry()->GetRenderData();
      const uint32 n = type == 1 ? 4u : 1u;
      ASSERT_EQ(layers.GetRenderInfo()->mnPartCount, n);
      for (uint32 part = 0; part < n; ++part) {
        const std::vector<Corner> corners = Corners(layers, part);
        ASSERT_EQ(corners.size(), 4u);
        for (const Corner& c : corners) {
          EXPECT_FLOAT_EQ(c.u * W, c.x) << part;
          EXPECT_FLOAT_EQ(c.v * D, c.y) << part;
          EXPECT_TRUE(c.u == 0.0f || c.u == 1.0f);
          EXPECT_TRUE(c.v == 0.0f || c.v == 1.0f);
        }
      }
    }
    // Kind 0's surface: every grid point once, flat, with its coordinates.
    cGeometryNodeRenderData& still = mWater->GetSurfaceShape()->GetFirstGeometry()->GetRenderData();
    const sint32 C = size.first * 4 + 1, R = size.second * 4 + 1;
    const std::vector<Corner> grid = Corners(still, 0);
    ASSERT_EQ(grid.size(), size_t(C) * size_t(R));
    std::vector<int> seen(grid.size(), 0);
    for (const Corner& g : grid) {
      const long c = std::lround(g.x * 4), r = std::lround(g.y * 4);
      ASSERT_TRUE(c >= 0 && c < C && r >= 0 && r < R);
      ++seen[size_t(c) + size_t(r) * size_t(C)];
      EXPECT_EQ(g.z, 0.0f);
      EXPECT_NEAR(g.u, double(c) / (C - 1), 1e-6);
      EXPECT_NEAR(g.v, 1 - double(r) / (R - 1), 1e-6);
    }
    for (int s : seen) EXPECT_EQ(s, 1);
  }
}

// A deactivation drops the content and the height fields; after the next
// activation and rebuild the water is still until splashed and then follows
// the same steps as fresh water.
TEST_F(PoolWaterModel, ReactivatedWaterStartsStill) {
  ASSERT_TRUE(mWater->Activate());
  mWater->Rebuild();
  mWater->AddSplash(8, 8, 2.0f, 3);
  mWater->AdvanceSimulation(0.2f);
  ASSERT_TRUE(mWater->IsMoving());
  ASSERT_TRUE(mWater->Deactivate());
  EXPECT_EQ(mWater->GetRootNode(), nullptr);
  EXPECT_EQ(mWater->GetCurrent(), nullptr);
  ASSERT_TRUE(mWater->Activate());
  mWater->Rebuild();
  EXPECT_FALSE(mWater->IsMoving());
  EXPECT_EQ(mWater->GetTimeAccumulator(), 0.0f);
  for (float v : mWater->GetCurrent()->values) ASSERT_EQ(v, 0.0f);

  cJQRefPtr<cKVPoolWater> fresh(new cKVPoolWater());
  ASSERT_TRUE(fresh->Activate());
  fresh->Rebuild();
  for (cKVPoolWater* w : {mWater.get(), fresh.get()}) {
    w->AddSplash(5, 11, 1.5f, 2);
    w->AdvanceSimulation(0.3f);
  }
  EXPECT_EQ(mWater->GetCurrent()->values, fresh->GetCurrent()->values);
  EXPECT_EQ(mWater->GetTimeAccumulator(), fresh->GetTimeAccumulator());
  // The surface draws from the new current buffer, not the dropped one.
  auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(mWater->GetSurfaceShape()->GetFirstGeometry());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->GetHeightField(), mWater->GetCurrent());
  fresh->Deactivate();
}

// Across a device loss the dynamic buffer goes (the part is then not drawn)
// and the surface's own vertices stay: after the reset and a new dynamic
// buffer the drawn copy is patched from the heights the water kept, in waves
// that ran on while the device was away.
TEST_F(PoolWaterModel, TheSurfaceDrawsItsWavesAgainAfterADeviceReset) {
  ASSERT_TRUE(mWater->Activate());
  for (sint32 type : {1, 3}) {
    SCOPED_TRACE(type);
    mWater->SetType(type);
    mWater->SetSize(2, 1);
    mWater->Rebuild();
    mWater->AddSplash(4, 2, 3.0f, 2);
    mWater->AdvanceSimulation(0.1f);
    auto* geometry = dynamic_cast<cKVWaterSurfaceGeometry*>(mWater->GetSurfaceShape()->GetFirstGeometry());
    ASSERT_NE(geometry, nullptr);
    cIRenderData* draw = geometry->GetDrawData();
    const cGeometryRenderPartInfo* part = draw->GetPart(0);
    ASSERT_NE(part, nullptr);
    const uint32 stride = part->mnStride0, count = part->mnVertexCount;
    auto drawAndCheck = [&]() {
      cJQRefPtr<cJQGraphic4DynamicVertexBuffer> buffer;
      cViewContext context;
      ASSERT_GE(DrawPartIntoNewBuffer(draw, stride * count + 1024, buffer, context), 0);
      const uint32 posAt = part->mpFormat->GetUsageOffsetInStream(0, kVertexUsagePos, 0);
      auto* bytes = static_cast<const uint8*>(buffer->LockBuffer(false, 0, 0));
      const cKVWaterHeightField& h = *mWater->GetCurrent();
      for (uint32 i = 0; i < count; ++i) {
        float q[3];
        std::memcpy(q, bytes + size_t(i) * stride + posAt, sizeof q);
        const float gx = q[0] * 4, gy = q[1] * 4;
        const sint32 c = sint32(std::floor(gx)), r = sint32(std::floor(gy));
        const float z = gx - float(c) > 0.25f ? (h.At(c, r) + h.At(c + 1, r) + h.At(c + 1, r + 1) + h.At(c, r + 1)) / 4
                                              : h.At(sint32(std::lround(gx)), sint32(std::lround(gy)));
        EXPECT_NEAR(q[2], z, 1e-6f) << q[0] << "," << q[1];
      }
      buffer->UnlockBuffer();
      // A dynamic buffer released as on a loss: nothing is drawn or written.
      buffer->ReleaseDeviceObject();
      mDevice->BeginScene();
      EXPECT_EQ(draw->DrawPart(0, &context, false, true), -1);
      mDevice->EndScene();
    };
    ASSERT_NO_FATAL_FAILURE(drawAndCheck());
    mDevice->MarkLost();
    mWater->AdvanceSimulation(0.2f);
    ASSERT_TRUE(mDevice->CreateOrReset());
    ASSERT_TRUE(mWater->IsMoving());
    ASSERT_NO_FATAL_FAILURE(drawAndCheck());
  }
}

}  // namespace
