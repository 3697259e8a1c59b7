#pragma once
// The pool water tests' fixture: the render world with a fresh pool water,
// deactivated and dropped after each test, and the draw of a surface part
// into a dynamic vertex buffer made for it.
#include <gtest/gtest.h>

#include "app/render/KVPoolWater.h"
#include "app/render/tests/render_test_support.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/resources/JQGraphic4Buffers.h"

namespace pooltest {

class PoolWaterTest : public rendertest::RenderWorld {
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
  // Draws part 0 of `draw` in a scene through a new dynamic vertex buffer of
  // `bytes` bytes, set up in `context` as the first dynamic vertex buffer;
  // gives the first vertex the draw reserved, or -1 (also when the buffer
  // cannot be made, which fails the test).
  sint32 DrawPartIntoNewBuffer(cIRenderData* draw, uint32 bytes, cJQRefPtr<cJQGraphic4DynamicVertexBuffer>& buffer,
                               cViewContext& context) {
    buffer = new cJQGraphic4DynamicVertexBuffer();
    if (!buffer->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), bytes, 1)) {
      ADD_FAILURE() << "no dynamic vertex buffer of " << bytes << " bytes";
      return -1;
    }
    context.mpDevice = mDevice;
    context.mpDeviceState = mDevice->GetStateCache();
    context.mpDynamicBuffers[kDynamicVertexBuffer1] = buffer.get();
    mDevice->BeginScene();
    const sint32 start = draw->DrawPart(0, &context, false, true);
    mDevice->EndScene();
    return start;
  }
  cJQRefPtr<cKVPoolWater> mWater;
};

}  // namespace pooltest
