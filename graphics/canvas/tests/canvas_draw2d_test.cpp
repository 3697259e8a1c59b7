// The 2D drawing context on a headless device: painter shapes, the state stack, the geometry
// limits and the chunked draws of the draw-context base, checked by the pixels read back.
#include <cmath>

#include "canvas_test_support.h"
#include "framework/util/JQAny.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/resources/JQGraphic4Buffers.h"

using namespace nCanvasTest;

namespace {

// The reference taken here belongs to the caller, who gives it back with Release. Both colours are
// written as 0xAARRGGBB and handed to the setters by address.
cJQGraphic4SolidPainter* Solid(uint32 fill, uint32 line) {
  auto* p = new cJQGraphic4SolidPainter();
  p->AddRef();
  p->SetFillColor(&fill);
  p->SetLineColor(&line);
  return p;
}

// A painter that keeps what it is asked to paint.
class RecordingPainter final : public cIJQGraphic4Painter {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++count; }
  // Never deletes, since the tests keep this painter on the stack; the count starts at 1 for that
  // owner.
  uint32 Release() override { return --count; }
  // Gives no state block. The test of the line without length depends on Paint being called all
  // the same.
  cJQGraphic4StateBlockDX* GetStateBlock(cJQGraphic4Draw2D*, cIJQGraphic4DeviceDX*) override { return nullptr; }
  bool Paint(cJQGraphic4Draw2D*, uint32 k, uint32 n, const float* p, const float* v) override {
    kind = k;
    // n points are 2 * n floats, x before y, while v carries one value a point. Both are copied so
    // that the test can look at them after the draw has returned.
    points.assign(p, p + 2 * n);
    values.assign(v, v + n);
    return true;
  }
  uint32 count = 1, kind = 99;
  std::vector<float> points, values;
};

}  // namespace

TEST_F(Draw2DTest, SolidRectangleFillsInsideAOnePixelBorder) {
  cJQGraphic4SolidPainter* painter = Solid(0xFF0000FF, 0xFFFF0000);
  context->SetPainter(painter);
  // The arguments are a position and a size, so the shape covers x 10 to 29 and y 10 to 21. The
  // red border takes these outermost pixels and leaves x 11 to 28 and y 11 to 20 to the blue fill.
  context->DrawRectangle(10, 10, 20, 12);
  // Moved by an origin: the same shape lands 30 pixels further down.
  context->PushOrigin(0, 30, true, 0.5f);
  context->DrawRectangle(10, 10, 20, 12);
  context->PopState();
  const std::vector<uint32> px = device.Pixels();
  // The render target is 64 pixels wide, so (x, y) sits at y * 64 + x; the mask drops the alpha
  // byte, which the comparisons leave out.
  auto at = [&](int x, int y) { return px[size_t(y) * 64 + x] & 0xFFFFFF; };
  for (int dy : {0, 30}) {
    for (int x = 10; x < 30; ++x) {
      EXPECT_EQ(at(x, 10 + dy), 0xFF0000u) << x;  // top row
      EXPECT_EQ(at(x, 21 + dy), 0xFF0000u) << x;  // bottom row
    }
    for (int y = 10; y < 22; ++y) {
      EXPECT_EQ(at(10, y + dy), 0xFF0000u) << y;  // left column
      EXPECT_EQ(at(29, y + dy), 0xFF0000u) << y;  // right column
    }
    for (int y = 11; y < 21; ++y)
      for (int x = 11; x < 29; ++x) ASSERT_EQ(at(x, y + dy), 0x0000FFu) << x << "," << y;
    // One pixel beyond the left, right, top and bottom edges the background stays black. The two
    // shapes do not touch: the first ends at row 21 and the moved one starts at row 40.
    for (auto [x, y] : {std::pair{9, 10}, {30, 10}, {10, 9}, {10, 22}}) EXPECT_EQ(at(x, y + dy), 0u) << x << "," << y;
  }
  painter->Release();
}

TEST_F(Draw2DTest, ThickLinesUseTheLineColourAndNoBorder) {
  cJQGraphic4SolidPainter* painter = Solid(0xFF0000FF, 0xFF00FF00);
  context->SetPainter(painter);
  // A width of 3 around row 20 reaches rows 19 to 21, and row 23 lies clear of it. The painter
  // fills in blue and lines in green, so a green pixel tells which of its two colours was used.
  context->DrawThickLine(5, 20, 40, 20, 3.0f);
  EXPECT_EQ(Pixel(20, 20), 0x00FF00u);
  EXPECT_EQ(Pixel(20, 19), 0x00FF00u);
  EXPECT_EQ(Pixel(20, 21), 0x00FF00u);
  EXPECT_EQ(Pixel(20, 23), 0u);
  painter->Release();
}

TEST_F(Draw2DTest, GradientCornersTakeTheirTableColours) {
  auto* painter = new cJQGraphic4GradientPainter();
  painter->AddRef();
  painter->SetColorCount(4);
  const uint32 colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (uint32 i = 0; i < 4; ++i) painter->SetColor(i, colours[i]);
  context->SetPainter(painter);
  context->DrawRectangle(0, 0, 48, 48);
  const std::vector<uint32> px = device.Pixels();
  // The table runs clockwise from the top left: entry 0 is red, 1 green at the top right, 2 blue
  // at the bottom right and 3 white at the bottom left. The distance of 8 leaves room for the
  // little of the other corners that a corner pixel already blends in.
  EXPECT_LE(ColourDistance(px[0], 0xFF0000), 8);
  EXPECT_LE(ColourDistance(px[47], 0x00FF00), 8);
  EXPECT_LE(ColourDistance(px[47 * 64 + 47], 0x0000FF), 8);
  EXPECT_LE(ColourDistance(px[47 * 64], 0xFFFFFF), 8);
  painter->Release();
}

TEST(GradientPainter, BlendsWrapsAndChecksIndexes) {
  cJQGraphic4GradientPainter painter;
  EXPECT_EQ(painter.ColorOf(2.0f), 0xFF000000u);  // empty table
  painter.SetColorCount(4);
  const uint32 colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (uint32 i = 0; i < 4; ++i) painter.SetColor(i, colours[i]);
  // Half of 255 comes out as 0x80, so 127.5 is rounded up, while alpha, 255 in both entries, keeps
  // its value.
  EXPECT_EQ(painter.ColorOf(1.5f), 0xFF008080u);  // green and blue half and half
  EXPECT_EQ(painter.ColorOf(4.0f), 0xFFFF0000u);  // the count wraps to the first
  EXPECT_EQ(painter.ColorOf(3.0f), 0xFFFFFFFFu);  // 255 with itself stays 255
  // NaN takes the first entry's red. It must not be turned straight into an index, as converting
  // NaN to an integer is undefined in C++.
  EXPECT_EQ(painter.ColorOf(NAN), 0xFFFF0000u);
  // Indexes at or beyond the count: ignored on set, opaque black on get.
  painter.SetColor(4, 0xFF123456);
  painter.SetColor(100000, 0xFF123456);
  EXPECT_EQ(painter.GetColorCount(), 4u);
  EXPECT_EQ(painter.GetColor(4), 0xFF000000u);
  // Growing the table makes index 5 valid. An entry that was never set reads as opaque black, the
  // same answer an index out of range gets.
  painter.SetColorCount(6);
  EXPECT_EQ(painter.GetColor(5), 0xFF000000u);
}

TEST_F(Draw2DTest, TexturePainterMapsTheImageWithRotationAndOffset) {
  // 4 x 4 texels, each its own colour.
  auto texel = [](uint32 col, uint32 row) { return 0xFF000000u | (col * 60 + 10) << 16 | (row * 60 + 10) << 8 | 0x33; };
  // texel puts the column into red and the row into green as 10, 70, 130 or 190, so a pixel read
  // back names the texel it came from.
  std::vector<uint32> image(16);
  for (uint32 r = 0; r < 4; ++r)
    for (uint32 c = 0; c < 4; ++c) image[r * 4 + c] = texel(c, r);
  auto* painter = new cJQGraphic4TexturePainter();
  painter->AddRef();
  painter->SetImage(image.data(), JQGetPixelFormatTable()->GetByFormat(D3DFMT_A8R8G8B8), 4, 4, 16);
  // Before a texture exists only the values are kept.
  painter->SetOffset(4.0f, 0.0f);
  float t[6];
  painter->GetTransform(t);
  EXPECT_EQ(t[4], 0.0f);
  // Once the painter is set on the context the transform is filled in, which is why it is read a
  // second time: t[0] becomes 1 / 4, one texel a pixel for an image 4 wide.
  context->SetPainter(painter);
  painter->GetTransform(t);
  EXPECT_FLOAT_EQ(t[0], 0.25f);
  EXPECT_FLOAT_EQ(t[4], 0.0f);  // an offset of the full width is none
  painter->SetOffset(1.0f, 0.0f);
  context->DrawRectangle(0, 0, 4, 4);
  const std::vector<uint32> a = device.Pixels();
  // With an offset of one texel, pixel x shows column x + 1, and pixel 3 wraps round to column 0.
  for (uint32 y = 0; y < 4; ++y)
    for (uint32 x = 0; x < 4; ++x) EXPECT_EQ(a[y * 64 + x] & 0xFFFFFF, texel((x + 1) % 4, y) & 0xFFFFFF) << x << y;
  // A quarter turn: u = -y / h, v = x / w.
  painter->SetOffset(0.0f, 0.0f);
  painter->SetRotation(float(M_PI / 2));
  context->DrawRectangle(8, 0, 4, 4);
  const std::vector<uint32> b = device.Pixels();
  for (uint32 y = 0; y < 4; ++y)
    for (uint32 x = 0; x < 4; ++x) {
      // At the pixel centre, -(y + 0.5) rounds down to -y - 1, which wraps to 3 - y, so screen row
      // 0 reads column 3. The image row follows the screen x; the rectangle starts at 8, a
      // multiple of 4, so its first pixel reads row 0.
      const uint32 col = (4 - 1 - y) % 4, row = (8 + x) % 4;
      EXPECT_LE(ColourDistance(b[y * 64 + 8 + x], texel(col, row)), 2) << x << y;
    }
  EXPECT_FLOAT_EQ(painter->GetRotation(), float(M_PI / 2));
  painter->Release();
}

TEST_F(Draw2DTest, TexturePainterWithoutAnImageGivesNoBlock) {
  auto* painter = new cJQGraphic4TexturePainter();
  painter->AddRef();
  EXPECT_EQ(painter->GetStateBlock(context, device.dx()), nullptr);
  // A marker that is never dereferenced. It shows that a refused query leaves the caller's pointer
  // as it was.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(painter->QueryInterface(0x12345678, &none));
  EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
  void* self = nullptr;
  // A granted query adds a reference, so each round gives one back and the reference from AddRef
  // is left for the last line.
  for (uint32 iid : {1u, kIIDJQGraphic4Painter, kIIDJQGraphic4TexturePainter}) {
    ASSERT_TRUE(painter->QueryInterface(iid, &self)) << std::hex << iid;
    painter->Release();
  }
  painter->Release();
}

TEST_F(Draw2DTest, ClipStackCutsDrawingAndAnEmptyClipDrawsNothing) {
  cJQGraphic4SolidPainter* painter = Solid(0xFF00FF00, 0xFF00FF00);
  context->SetPainter(painter);
  context->PushClip({4, 4, 12, 12}, false, 0.5f);
  EXPECT_EQ(context->GetStateDepth(), 2u);
  // Far larger than the clip, so only x and y 4 to 11 may turn green: the right and bottom of a
  // clip rectangle are exclusive.
  context->DrawRectangle(0, 0, 64, 64);
  // A relative clip outside the current one leaves nothing: clipped out.
  context->PushClip({20, 20, 30, 30}, true, 0.5f);
  EXPECT_TRUE(context->IsClippedOut());
  context->DrawRectangle(0, 0, 64, 64);
  context->PopState();
  context->PopState();
  // The root stays however often it is popped.
  context->PopState();
  context->PopState();
  EXPECT_EQ(context->GetStateDepth(), 1u);
  cJQDrawRect root;
  context->GetClipRect(&root);
  EXPECT_EQ(root.right, 64);
  const std::vector<uint32> px = device.Pixels();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
      ASSERT_EQ(px[size_t(y) * 64 + x] & 0xFFFFFF, inside ? 0x00FF00u : 0u) << x << "," << y;
    }
  // A clip outside the render target: nothing until it is popped.
  context->PushClip({100, 100, 120, 120}, false, 0.5f);
  EXPECT_TRUE(context->IsClippedOut());
  context->DrawRectangle(30, 30, 4, 4);
  EXPECT_EQ(Pixel(31, 31), 0u);
  context->PopState();
  // The same rectangle as before the pop; that it shows now proves that the clip, and not the
  // painter or the position, kept it away.
  context->DrawRectangle(30, 30, 4, 4);
  EXPECT_EQ(Pixel(31, 31), 0x00FF00u);
  painter->Release();
}

TEST_F(Draw2DTest, ShapesWithoutLengthMakeNoNaN) {
  RecordingPainter painter;
  context->SetPainter(&painter);
  context->DrawThickLine(7, 7, 7, 7, 2.0f);
  EXPECT_EQ(painter.kind, kPaintThickLine);
  ASSERT_EQ(painter.points.size(), 8u);
  for (float v : painter.points) EXPECT_TRUE(std::isfinite(v));
  // Drawn along x: start (7, 7.5) +- (0, 1) less half a pixel.
  EXPECT_FLOAT_EQ(painter.points[0], 7.0f);
  // points[2] is the x of the second corner, one unit on from the first at 7, so a line without
  // length still gives a quad with some extent.
  EXPECT_FLOAT_EQ(painter.points[2], 8.0f);
  // The painter lives on this stack frame, so it is taken out of the context before it ends with
  // the test.
  context->SetPainter(nullptr);

  // An edge of no length: the solid painter's border quad of it collapses onto the edge.
  float quad[4][2];
  const float a[2] = {20, 10}, b[2] = {20, 10}, c[2] = {30, 10};
  cJQGraphic4SolidPainter::BorderQuad(a, b, quad);
  for (auto& q : quad) {
    EXPECT_FLOAT_EQ(q[0], 20.0f);
    EXPECT_FLOAT_EQ(q[1], 10.0f);
  }
  // A real edge: one unit on the (-dy, dx) side.
  cJQGraphic4SolidPainter::BorderQuad(a, c, quad);
  // From a to c dx is 10 and dy is 0, so the unit normal is (0, 1): corners 2 and 3 are the edge's
  // ends moved from y 10 to y 11.
  EXPECT_FLOAT_EQ(quad[2][0], 30.0f);
  EXPECT_FLOAT_EQ(quad[2][1], 11.0f);
  EXPECT_FLOAT_EQ(quad[3][1], 11.0f);
  // Drawn, the degenerate quad leaves the other edges' border intact.
  cJQGraphic4SolidPainter* solid = Solid(0xFF0000FF, 0xFFFF0000);
  context->SetPainter(solid);
  // The second and third corners coincide, which makes the quad a triangle of (10, 10), (20, 10)
  // and (20, 20). Pixel (12, 10) lies on its top edge and (19, 15) on its right edge, and both
  // must show the red line colour.
  context->DrawQuad(10, 10, 20, 10, 20, 10, 20, 20);
  EXPECT_EQ(Pixel(12, 10), 0xFF0000u);
  EXPECT_EQ(Pixel(19, 15), 0xFF0000u);
  solid->Release();
  context->SetPainter(nullptr);
}

TEST_F(Draw2DTest, ImageModeSetsTheTextureFactorAndIgnoresUnknownModes) {
  struct sCase {
    float opacity;
    uint8 byte;
  } const cases[] = {{1.0f, 255}, {0.5f, 128}, {-1.0f, 0}, {NAN, 0}, {1e30f, 255}, {0.0f, 0}};
  // Opacities outside 0 to 1 come out as if clamped, so -1 gives 0 and 1e30 gives 255. In between
  // they are scaled by 255 and rounded: 0.5 is 127.5 and becomes 128. NaN ends at 0.
  for (const auto& c : cases) EXPECT_EQ(cJQGraphic4Draw2D::OpacityByte(c.opacity), c.byte) << c.opacity;
  const sint32 white = MakeImage(4, 4, [](sint32, sint32) { return 0xFFFFFFFFu; });
  // Premultiplied white at half opacity on black: the texture factor's grey.
  context->SetImageMode(3, 0.5f);
  context->DrawImageAt(0, 0, white);
  EXPECT_EQ(Pixel(1, 1), 0x808080u);
  // Modes outside 0-3 change neither the mode nor the factor.
  context->SetImageMode(4, 1.0f);
  context->SetImageMode(-1, 1.0f);
  // Still 0x80 in each channel: had either ignored call passed on its opacity of 1, this image
  // would be white.
  context->DrawImageAt(8, 0, white);
  EXPECT_EQ(Pixel(9, 1), 0x808080u);
  // A mode drops the painter; an ignored one keeps it.
  RecordingPainter painter;
  context->SetPainter(&painter);
  context->SetImageMode(7, 1.0f);
  EXPECT_EQ(context->GetPainter(), &painter);
  // The valid mode also takes the stack painter out of the context before the painter is destroyed
  // at the end of the test.
  context->SetImageMode(0, 1.0f);
  EXPECT_EQ(context->GetPainter(), nullptr);
}

TEST_F(Draw2DTest, LockGeometryLimits) {
  // The limits are those of 65,536 bytes. At 20 bytes a vertex, 3276 vertices take 65,520 and 3277
  // would take 65,540; at 2 bytes an index, 32768 fill it exactly. Zero vertices are refused as
  // well.
  struct sCase {
    uint32 vertices, indices;
    bool ok;
  } const cases[] = {{3276, 6, true}, {3277, 6, false}, {4, 32768, true}, {4, 32769, false}, {0, 6, false}};
  for (const auto& c : cases) {
    uint8 *p, *col, *tc;
    uint16* idx;
    const bool ok = context->LockGeometry(c.vertices, c.indices, &p, &col, &tc, &idx);
    EXPECT_EQ(ok, c.ok) << c.vertices << " " << c.indices;
    if (ok) {
      // Three distinct elements of one 20-byte vertex.
      uint8* first = std::min({p, col, tc});
      for (uint8* e : {p, col, tc}) EXPECT_LT(e - first, 20);
      EXPECT_TRUE(p != col && col != tc && p != tc);
      // A granted lock is finished with a draw before the next case locks again. The vertices are
      // zeroed and each index names vertex 0, so what is drawn has no area.
      std::memset(first, 0, size_t(c.vertices) * 20);
      for (uint32 i = 0; i < c.indices; ++i) idx[i] = 0;
      context->DrawLockedGeometry();
    }
  }
}

TEST_F(Draw2DTest, QuadsOfTheBaseAreDrawnInChunks) {
  std::vector<uint32> log;
  context->SetDrawLog(&log);
  AttachTarget();
  cIJQDrawContext* base = context;
  const uint32 colour = 0xFFFF8000;
  base->SetColors(0, 1, &colour);
  base->SetBlendMode(0);
  // 2000 rectangles as corner pairs: 8000 vertices in one batch.
  std::vector<float> points;
  // The unit squares fill a grid of 40 by 40. After 1600 of them the row wraps to 0, so the last
  // 400 cover rows 0 to 9 again and nothing reaches column 40.
  for (int i = 0; i < 2000; ++i) {
    const float x = float(i % 40), y = float(i / 40 % 40);
    points.insert(points.end(), {x, y, x + 1, y + 1});
  }
  EXPECT_EQ(base->DrawPrimitives(kPrimitiveRects, points.data(), 4000), kPrimitiveDrawn);
  base->Flush();
  // The 8000 vertices leave in runs of at most 3276, the most LockGeometry grants: 3276 + 3276 +
  // 1448. As 3276 is 4 * 819, no rectangle is split between two draws.
  EXPECT_EQ(log, (std::vector<uint32>{3276, 3276, 1448}));
  EXPECT_EQ(Pixel(0, 0), 0xFF8000u);
  EXPECT_EQ(Pixel(39, 39), 0xFF8000u);
  EXPECT_EQ(Pixel(41, 10), 0u);
  // The log is a local vector, so the context must let go of its address before the test returns.
  context->SetDrawLog(nullptr);
}

TEST_F(Draw2DTest, StatesAreAppliedAgainWhenAnotherUserMovedTheSerial) {
  AttachTarget();
  cIJQDrawContext* base = context;
  const uint32 colour = 0xFF00FF00;
  base->SetColors(0, 1, &colour);
  base->BeginDraw();
  const float rect[4] = {0, 0, 8, 8};
  base->DrawPrimitives(kPrimitiveRects, rect, 2);
  base->Flush();
  // Someone else turns blending into "keep the target".
  cAlphaBlendState keep(1, 0, 1, 0);
  // Applied straight to the device's state object, past the context, so the blending the context
  // set for the first rectangle is no longer in force.
  device.state->ApplyState(keep);
  const float rect2[4] = {8, 0, 16, 8};
  base->DrawPrimitives(kPrimitiveRects, rect2, 2);
  base->Flush();
  EXPECT_EQ(Pixel(2, 2), 0x00FF00u);
  // The second rectangle shows only if the context puts its own blending back before it draws.
  // Under the other state the target would keep its old pixel here.
  EXPECT_EQ(Pixel(10, 2), 0x00FF00u);
}

TEST_F(Draw2DTest, ForcedSoftwareProcessingMakesTheShaderFlagsFive) {
  EXPECT_EQ(context->GetVertexShaderFlags(), 1u);
  // Set before the second context creates its resources, as the flags are checked after that call.
  // The expected 5 is the former 1 with bit 4 added.
  device.headless.device.driver->GetOptions()->SetValue("draw2dForceSWVP", AnyBoolean(true));
  auto* other = new cJQGraphic4Draw2D();
  other->AddRef();
  other->SetDeviceSource(device.dx());
  // The flags are checked whether or not the creation throws, so an exception must not end the
  // test here.
  try {
    other->CreateDeviceResources();
  } catch (...) {
  }
  EXPECT_EQ(other->GetVertexShaderFlags(), 5u);
  other->Release();
}

TEST_F(Draw2DTest, ADeviceResetRebuildsTheRootEntryAtTheNewSize) {
  const sint32 image = MakeImage(8, 8, [](sint32, sint32) { return 0xFF3060C0u; });
  ASSERT_GE(image, 0);
  // Ends the scene that is open on the first device; the last line of the test opens one again, so
  // the device is left as it was found.
  device.d3d()->EndScene();
  cJQGraphic4DeviceEventData lost({3});
  // Kind 3 makes the context drop its device resources. Kind 1, sent further down, makes it create
  // them again on the device source set by then.
  context->HandleEvent(kMsgCurrentDeviceEvent, 0, &lost, nullptr);
  EXPECT_FALSE(context->HasDeviceResources());
  // Without resources nothing draws and nothing breaks.
  context->DrawRectangle(0, 0, 4, 4);
  context->DrawImageAt(0, 0, image);

  Device second;
  ASSERT_TRUE(second.Open(32));
  // The source has to be changed before the event of kind 1, which builds on it. The new target is
  // 32 pixels wide and high, so the root clip checked below cannot be left over from the first
  // device.
  context->SetDeviceSource(second.dx());
  cJQGraphic4DeviceEventData created({1});
  context->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  ASSERT_TRUE(context->HasDeviceResources());
  EXPECT_EQ(context->GetStateDepth(), 1u);
  cJQDrawRect clip;
  context->GetClipRect(&clip);
  EXPECT_EQ(clip.right, 32);
  EXPECT_EQ(clip.bottom, 32);
  EXPECT_FLOAT_EQ(context->GetDepth(), 0.5f);
  // The image was placed again on the new device's pages.
  ASSERT_NE(context->FindImage(image), nullptr);
  EXPECT_EQ(context->FindImage(image)->tiles.size(), 1u);
  second.Clear(0xFF000000);
  second.d3d()->BeginScene();
  context->SetImageMode(0, 1.0f);
  context->DrawImageAt(2, 2, image);
  second.d3d()->EndScene();
  const std::vector<uint32> px = second.Pixels();
  // The image lies at (2, 2) and is 8 wide, so (5, 5) is inside it. The index uses this device's
  // width of 32, not 64.
  EXPECT_EQ(px[5 * 32 + 5] & 0xFFFFFF, 0x3060C0u);
  // Takes the context back to the first device in the same order: drop, change the source, create.
  // This has to come before second.Close(), since until then the context's resources belong to the
  // second device.
  context->HandleEvent(kMsgCurrentDeviceEvent, 0, &lost, nullptr);
  context->SetDeviceSource(device.dx());
  context->HandleEvent(kMsgCurrentDeviceEvent, 0, &created, nullptr);
  second.Close();
  device.d3d()->BeginScene();
}

TEST_F(Draw2DTest, ProviderAnswersLiveBackBufferSurfacesOnly) {
  class Surface final : public cIJQDeviceCanvasSurface {
   public:
    bool QueryInterface(uint32 iid, void** out) override {
      if (!answers || iid != kIIDJQDeviceCanvasSurface) return false;
      *out = static_cast<cIJQDeviceCanvasSurface*>(this);
      return true;
    }
    // The counts are constants because the surface lives on the stack and is never deleted through
    // them.
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    cIJQDrawSurface* GetDrawSurface() override { return nullptr; }
    bool IsLive() override { return live; }
    bool answers = true, live = true;
  } surface;
  cIJQDrawContext* out = nullptr;
  ASSERT_TRUE(context->CreateDrawContext(&surface, &out));
  // The factory hands out the context itself, not a new object, so the Release below only gives
  // back a reference to it.
  EXPECT_EQ(out, static_cast<cIJQDrawContext*>(context));
  out->Release();
  surface.live = false;
  EXPECT_FALSE(context->CreateDrawContext(&surface, &out));
  surface.answers = false;
  // Live again, so that the refused query alone can be the cause of the failure below.
  surface.live = true;
  EXPECT_FALSE(context->CreateDrawContext(&surface, &out));
  void* p = nullptr;
  for (uint32 iid : {kIIDJQDrawContext, kIIDJQDrawContextFactory, kIIDJQGraphic4Draw2D, 1u, 0x3B253DC7u}) {
    ASSERT_TRUE(context->QueryInterface(iid, &p)) << std::hex << iid;
    context->Release();
  }
  EXPECT_FALSE(context->QueryInterface(0x12345678, &p));
}
