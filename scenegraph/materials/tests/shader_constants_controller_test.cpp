// The shader constants controller on the headless device's state object: register ranges
// against the device's counts, the count rules, and the registers each binding writes for a
// draw item (transforms, poses, frame information, fog, booleans, attributes, light packings).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;
using namespace nControllerTest;

namespace {

// Validates and applies controllers built from small binding lists, then reads the result back
// from the headless device's register storage. Most tests follow one path: Binding describes a
// register range, Make adds the bindings in order and validates them, Mark fills registers with
// 99, Apply writes the values of one draw item, and Registers copies the outcome for comparison.
// The marker matters because many expectations are about components that must stay untouched. The
// fixture's device, render context and trace text are shared by the helpers, so a test has to mark
// registers again before each Apply whose untouched components it checks.
sShaderConstantBinding Binding(uint8 id, uint32 start, uint32 count, uint8 set = 0) {
  sShaderConstantBinding b;
  b.bindingId = id;
  b.registerSet = set;
  b.startRegister = start;
  b.count = count;
  return b;
}

class ConstantsTest : public DeviceContextFixture {
 protected:
  // A fresh controller with the bindings, validated (true expected unless said otherwise).
  cJQRefPtr<cShaderConstantsController> Make(const std::vector<sShaderConstantBinding>& bindings,
                                              bool expected = true) {
    // The bindings keep the order of the list, which counts because order is part of a
    // controller's key.
    cJQRefPtr<cShaderConstantsController> c(new cShaderConstantsController());
    for (const auto& b : bindings) c->AddBinding(b);
    // Clearing first lets a caller compare the trace with the exact text of this one validation. A
    // passing controller is expected to leave it empty.
    trace.clear();
    EXPECT_EQ(c->InitDeviceResourcesAndValidate(Caps(), cRenderShaderContext{}, true, true), expected) << trace;
    return c;
  }
  // Vertex float registers start..start+count-1 after clearing them to a marker value.
  void Mark(uint32 start, uint32 count, float marker = 99.0f) {
    // The pointer gives direct write access to count registers of four floats each. It is used
    // without a check, so callers must stay inside the device's float register count.
    float* r = dev.state->EditVertexShaderConstantsF(start, count);
    for (uint32 i = 0; i < count * 4; ++i) r[i] = marker;
  }
  // Returns a copy, so values read before a later Apply stay comparable with those read after it.
  std::vector<float> Registers(uint32 start, uint32 count) {
    const float* r = dev.state->EditVertexShaderConstantsF(start, count);
    return std::vector<float>(r, r + count * 4);
  }
};

TEST_F(ConstantsTest, FlagsAndKeyData) {
  cJQRefPtr<cShaderConstantsController> empty(new cShaderConstantsController());
  EXPECT_EQ(empty->GetDynamicFlags(), 0u);
  auto a = Make({Binding(kBindFrameInfo, 4, 1), Binding(kBindGeomToCamera, 0, 3)});
  auto b = Make({Binding(kBindFrameInfo, 4, 1), Binding(kBindGeomToCamera, 0, 3)});
  auto c = Make({Binding(kBindGeomToCamera, 0, 3), Binding(kBindFrameInfo, 4, 1)});
  EXPECT_EQ(a->GetDynamicFlags(), 1u);
  EXPECT_EQ(a->GetHash(), b->GetHash());
  EXPECT_TRUE(a->IsEqual(b.get()));
  EXPECT_FALSE(a->IsEqual(c.get())) << "the order of the bindings is key data";
  // The range spans all bindings of set 0, whatever their order: the lowest start is 0, and the
  // end is one past the last register, 4 + 1 = 5. Register 3, which no binding covers, does not
  // split it.
  EXPECT_EQ(a->GetRangeStart(0), 0);
  EXPECT_EQ(a->GetRangeEnd(0), 5u);
}

TEST_F(ConstantsTest, RegisterRangesAgainstTheDeviceCounts) {
  struct Case {
    uint8 set;
    uint32 cap;
    const char* message;
  } cases[] = {
      {0, 16, "...failed -- too many float vertex program constants bound\n"},
      {1, 18, "...failed -- too many integer vertex program constants bound\n"},
      {2, 20, "...failed -- too many boolean vertex program constants bound\n"},
      {3, 22, "...failed -- too many float pixel program constants bound\n"},
      {4, 23, "...failed -- too many integer pixel program constants bound\n"},
      {5, 24, "...failed -- too many boolean pixel program constants bound\n"},
  };
  // Each set is tried at its boundary. One register at limit - 1 ends exactly at the limit and
  // passes; one register at limit ends one past it and must fail with that set's own message.
  for (const Case& c : cases) {
    // A set the device has no registers of (pixel integer and boolean registers of a 2.0
    // pixel program) refuses its first register.
    const uint32 limit = Caps()->GetIntProperty(c.cap);
    // The guard also keeps limit - 1 from wrapping to 0xFFFFFFFF when the device reports no
    // registers of this set.
    if (limit > 0) Make({Binding(kBindImmediateData, limit - 1, 1, c.set)}, true);
    Make({Binding(kBindImmediateData, limit, 1, c.set)}, false);
    EXPECT_EQ(trace, c.message);
  }
  // Software vertex processing measures vertex sets against the software counts.
  cJQRefPtr<cShaderConstantsController> sw(new cShaderConstantsController());
  const uint32 swLimit = Caps()->GetIntProperty(17);
  // With a software count of 0 the binding falls back to register 0, which does not fit either, so
  // the expected result below is simply swLimit > 0.
  sw->AddBinding(Binding(kBindImmediateData, swLimit > 0 ? swLimit - 1 : 0, 1));
  EXPECT_EQ(sw->InitDeviceResourcesAndValidate(Caps(), cRenderShaderContext{}, false, false), swLimit > 0);
}

// A controller applied without its validation (ranges past the register files) writes nothing:
// the state object refuses the storage, and the registers it does have keep their values.
TEST_F(ConstantsTest, RangesPastTheRegisterFileWriteNothing) {
  const uint32 limit = Caps()->GetIntProperty(16);
  // Keeps limit - 2 from wrapping and keeps register 0 apart from the last two registers, so the
  // two checks at the end of the loop look at different storage.
  ASSERT_GT(limit, 4u);
  struct Case {
    // The three ranges go wrong in different ways: the first runs two registers past the end, the
    // second wraps in 32 bits (0xFFFFFFF0 + 0x20 = 0x10, which looks like a small valid end), and
    // the third has a huge count from a valid start.
    sShaderConstantBinding binding;
  } cases[] = {{Binding(kBindCameraToClip, limit - 2, 4)},
               {Binding(kBindImmediateData, 0xFFFFFFF0u, 0x20)},
               {Binding(kBindPosesToCamera, 0, 0xFFFFFFFFu)}};
  cTransform poses[2];
  cRenderPart item;
  item.mpTransform = poses;
  item.mnPaletteEntryCount = 2;
  // The part's bone count sits in this context word from bit 14 up, so this says two bones,
  // matching the two poses above.
  item.mContext.w[2] = 2u << 14;
  for (const Case& c : cases) {
    cJQRefPtr<cShaderConstantsController> controller(new cShaderConstantsController());
    controller->AddBinding(c.binding);
    // This second binding is in range by itself and would overwrite the marker in register limit -
    // 1. Finding 99 there shows that one bad range stops the whole controller, not just its own
    // binding.
    controller->AddBinding(Binding(kBindImmediateData, limit - 1, 1));
    EXPECT_FALSE(controller->InitDeviceResourcesAndValidate(Caps(), cRenderShaderContext{}, true, false));
    Mark(0, limit);
    controller->Apply(&context, &item);
    // The validation path writes zeros instead of item values, so it needs the same refusal as
    // Apply; both run before the registers are checked.
    controller->ApplyForValidation(dev.state, cRenderShaderContext{});
    EXPECT_EQ(Registers(limit - 2, 2), std::vector<float>(8, 99.0f)) << c.binding.startRegister;
    EXPECT_EQ(Registers(0, 1), std::vector<float>(4, 99.0f)) << c.binding.startRegister;
  }
}

// Each row is validated alone at register 0, so only the rule for its binding id can fail. For
// attribute data the start channel plus the dimension may reach 4 but not pass it: 1 + 3 is
// accepted, 2 + 3 = 5 is refused. An offset of -1 means that none was given.
TEST_F(ConstantsTest, CountRules) {
  struct Case {
    uint8 id;
    uint32 count;
    sint32 offset;
    uint8 channel, dimension;
    const char* message;  // empty: passes
  } cases[] = {
      {kBindGeomToCamera, 3, -1, 0, 4, ""},
      {kBindGeomToCamera, 4, -1, 0, 4, "...failed -- too many constants for source data\n"},
      {kBindGlobalToGeom, 4, -1, 0, 4, "...failed -- too many constants for source data\n"},
      {kBindCameraToClip, 4, -1, 0, 4, ""},
      {kBindCameraToClipWithDepthOffset, 5, -1, 0, 4, "...failed -- too many constants for source data\n"},
      {kBindPosesToCamera, 90, -1, 0, 4, ""},
      {kBindFrameInfo, 2, -1, 0, 4, "...failed -- constant count must be 1\n"},
      {kBindLinearFog, 2, -1, 0, 4, "...failed -- constant count must be 1\n"},
      {kBindShapeColorIndex0, 0, -1, 0, 4, "...failed -- constant count must be 1\n"},
      {kBindAttributeData, 2, 0, 0, 4, "...failed -- constant count must be 1\n"},
      {kBindAttributeData, 1, -1, 0, 4, "...failed -- no attribute data offset\n"},
      {kBindAttributeData, 1, 8, 2, 3, "...failed -- channel and data dimension exceed 4\n"},
      {kBindAttributeData, 1, 8, 1, 3, ""},
      {kBindAllStandardLightData, 6, -1, 0, 4, "...failed -- constant count must be multiple of 4\n"},
      {kBindAllStandardLightData, 8, -1, 0, 4, ""},
      {kBindAllStandardLightData2, 31, -1, 0, 4, "...kAllStandardLightData2 failed -- constant count must be 32\n"},
      {kBindAllStandardLightExtraData, 7, -1, 0, 4, "...AllStandardLightExtraData binding - constant count must be 8\n"},
      {kBindPerPixelLightColors, 4, -1, 0, 4, "...perPixelLightColor binding - constant count must be 3\n"},
      {kBindPerPixelLightColors, 3, -1, 0, 4, ""},
  };
  for (const Case& c : cases) {
    sShaderConstantBinding b = Binding(c.id, 0, c.count);
    b.attributeOffset = c.offset;
    b.startChannel = c.channel;
    b.dimension = c.dimension;
    // An empty message marks a row that must pass, and the trace must then be empty as well.
    const bool pass = c.message[0] == 0;
    Make({b}, pass);
    EXPECT_EQ(trace, c.message) << "binding " << int(c.id) << " count " << c.count;
  }
}

TEST_F(ConstantsTest, TransformsFrameFogAndImmediateValues) {
  cTransform g2c;
  // Only one rotation term is changed from identity, so a transposed upload would show up: the 2
  // must land in the second component of the first register, with the translation in the fourth
  // component of each row.
  g2c.mMatrix(0, 1) = 2.0f;
  g2c.mvTranslation = {1.0f, 2.0f, 3.0f};
  cRenderPart item;
  item.mpTransform = &g2c;
  // The fractional part of 2.25 is expected in the second component of the frame register, the
  // frame number in the third and the whole value in the fourth.
  context.mfFrameValue = 2.25f;
  context.mnFrameNumber = 10;
  FakeLight fog;
  fog.type = kLightLinearFog;
  fog.fogStart = 10.0f;
  fog.fogEnd = 20.0f;
  LitItem fogged({&fog});
  sShaderConstantBinding immediate = Binding(kBindImmediateData, 8, 1);
  const float data[4] = {1.5f, -2.0f, 0.0f, 7.0f};
  std::memcpy(immediate.data, data, 16);

  auto c = Make({Binding(kBindGeomToCamera, 0, 3), Binding(kBindFrameInfo, 3, 1), Binding(kBindLinearFog, 4, 1),
                 immediate});
  Mark(0, 9);
  fogged.item.mpTransform = &g2c;
  c->Apply(&context, &fogged.item);
  const std::vector<float> r = Registers(0, 9);
  const std::vector<float> rows = {1, 2, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
  EXPECT_EQ(std::vector<float>(r.begin(), r.begin() + 12), rows);
  EXPECT_EQ(std::vector<float>(r.begin() + 12, r.begin() + 16), (std::vector<float>{0, 0.25f, 10, 2.25f}));
  // The fog terms are -1 / (end - start) = -1 / 10 and end / (end - start) = 20 / 10. The
  // resulting factor 2 - 0.1 z is 1 at distance 10 and 0 at distance 20.
  EXPECT_FLOAT_EQ(r[16], -0.1f);
  EXPECT_FLOAT_EQ(r[17], 2.0f);
  EXPECT_EQ(r[18], 0.0f);
  EXPECT_EQ(r[19], 1.0f);
  EXPECT_EQ(r[20], 99.0f) << "registers between bindings are left alone";
  EXPECT_EQ(std::vector<float>(r.begin() + 32, r.end()), std::vector<float>(data, data + 4));

  // Without a fog light and without lights at all: (0, 0, 0, 1).
  c->Apply(&context, &item);
  // Register 4 still held the fog terms of the previous item, so an unlit item must actively reset
  // it rather than skip the write.
  EXPECT_EQ(Registers(4, 1), (std::vector<float>{0, 0, 0, 1}));
  // geomToCamera with count 2 writes two rows only.
  auto two = Make({Binding(kBindGeomToCamera, 0, 2)});
  Mark(0, 3);
  two->Apply(&context, &item);
  EXPECT_EQ(Registers(2, 1), (std::vector<float>{99, 99, 99, 99}));
}

TEST_F(ConstantsTest, InverseAndClipMatrices) {
  cTransform g2c;
  // With no rotation the inverse is just the negated translation, which is why the fourth
  // components of registers 0 to 2 are expected to be -1, -2 and -3.
  g2c.mvTranslation = {1.0f, 2.0f, 3.0f};
  cRenderPart item;
  item.mpTransform = &g2c;
  for (int i = 0; i < 16; ++i) context.mProjection.m[i] = 0.0f;
  context.mProjection(0, 0) = 2.0f, context.mProjection(1, 1) = 2.0f;
  context.mProjection(2, 2) = 1.0f, context.mProjection(2, 3) = -1.0f, context.mProjection(3, 2) = 1.0f;
  sShaderConstantBinding offset = Binding(kBindCameraToClipWithDepthOffset, 12, 4);
  // The value 32768 cancels the 1/32768 scale of the depth offset, leaving a factor of exactly -1
  // and no rounding in the comparison below.
  offset.data[0] = 32768.0f;
  auto c = Make({Binding(kBindCameraToGeom, 0, 3), Binding(kBindGeomToClip, 4, 4), Binding(kBindCameraToClip, 8, 4),
                 offset});
  c->Apply(&context, &item);
  const std::vector<float> r = Registers(0, 16);
  EXPECT_EQ(r[3], -1.0f);
  EXPECT_EQ(r[7], -2.0f);
  EXPECT_EQ(r[11], -3.0f);
  // geomToClip row 2 = projection row 2 applied to the translated geometry: z + 3 - 1.
  EXPECT_EQ((std::vector<float>(r.begin() + 24, r.begin() + 28)), (std::vector<float>{0, 0, 1, 2}));
  EXPECT_EQ((std::vector<float>(r.begin() + 32, r.begin() + 48)),
            std::vector<float>(context.mProjection.m, context.mProjection.m + 16));
  // Element 9 gets d x (-1/32768) x element 13.
  EXPECT_EQ(r[48 + 9], context.mProjection.m[9] - context.mProjection.m[13]);
}

TEST_F(ConstantsTest, PosesThroughTheBoneIndexList) {
  cTransform transforms[5];
  // Each transform carries its own index as its x translation, so the fourth component of a pose's
  // first row tells which transform was read.
  for (int i = 0; i < 5; ++i) transforms[i].mvTranslation = {float(i), 0.0f, 0.0f};
  // A part of two bones of a geometry of five: bone index 3 is the geometry's transform 3 (the
  // part's bone count only limits the poses), 40 lies past the transforms: identity rows.
  const uint16 bones[2] = {3, 40};
  cRenderPart item;
  item.mpTransform = transforms;
  // This count bounds the bone indices: index 3 is below 5 and is read, index 40 is not and must
  // never reach the array.
  item.mnPaletteEntryCount = 5;
  item.mContext.w[2] = 2u << 14;
  item.mpBoneIndices = bones;
  item.mnBoneIndexCount = 2;
  // A pose takes three registers, so 7 registers hold two whole poses and one spare that no
  // partial pose may fill.
  auto c = Make({Binding(kBindPosesToCamera, 0, 7)});
  Mark(0, 7);
  c->Apply(&context, &item);
  const std::vector<float> r = Registers(0, 7);
  EXPECT_EQ((std::vector<float>(r.begin(), r.begin() + 4)), (std::vector<float>{1, 0, 0, 3}));
  EXPECT_EQ((std::vector<float>(r.begin() + 12, r.begin() + 24)),
            (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(r[24], 99.0f) << "two poses of 7 registers: the seventh is not written";
  // Room for three poses, two bones: two poses.
  auto three = Make({Binding(kBindPosesToCamera, 0, 9)});
  Mark(0, 9);
  three->Apply(&context, &item);
  // Register 6 would be the first row of a third pose. The part's bone count ends the loop before
  // the room in the registers does.
  EXPECT_EQ(Registers(6, 1), (std::vector<float>{99, 99, 99, 99}));
  // An item that names no transforms behind its pointer reads none: identity rows.
  cRenderPart unsized = item;
  // With a count of 0 even bone index 3 is out of range, so the first row must lose its
  // translation of 3 and come out as plain identity.
  unsized.mnPaletteEntryCount = 0;
  Mark(0, 7);
  c->Apply(&context, &unsized);
  EXPECT_EQ(Registers(0, 1), (std::vector<float>{1, 0, 0, 0}));

  // Packed: rotation rows 0, 1, then the translation; w components left alone.
  auto packed = Make({Binding(kBindPosesToCameraPacked, 0, 3)});
  Mark(0, 3);
  packed->Apply(&context, &item);
  EXPECT_EQ(Registers(0, 3), (std::vector<float>{1, 0, 0, 99, 0, 1, 0, 99, 3, 0, 0, 99}));

  // An item without transforms writes nothing.
  cRenderPart bare;
  Mark(0, 3);
  packed->Apply(&context, &bare);
  EXPECT_EQ(Registers(0, 1), (std::vector<float>{99, 99, 99, 99}));
}

TEST_F(ConstantsTest, MorphWeightsAmbientShapeColourAndAttributes) {
  const float weights[3] = {0.25f, 0.5f, 0.75f};
  const float ambient[3] = {0.1f, 0.2f, 0.3f};
  LitItem lit({}, ambient);
  lit.item.mpMorphWeights = weights;
  // The number of morph weights sits in the same context word as the bone count, from bit 21 up:
  // three weights here.
  lit.item.mContext.w[2] = 3u << 21;
  const float block[6] = {0, 0, 5.0f, 6.0f, 7.0f, 0};
  sShaderConstantBinding morph = Binding(kBindMorphWeights, 0, 2);
  morph.startChannel = 2;
  sShaderConstantBinding attribute = Binding(kBindAttributeData, 3, 1);
  // The offset is in bytes, so 8 selects the third float of the block, 5. Three values placed from
  // channel 1 then fill y, z and w with 5, 6 and 7, and x must keep its marker.
  attribute.attributeOffset = 8;
  attribute.dimension = 3;
  attribute.startChannel = 1;
  const float defaults[4] = {-1, -2, -3, -4};
  std::memcpy(attribute.data, defaults, 16);
  auto c = Make({morph, Binding(kBindAmbientLight, 2, 1), attribute, Binding(kBindShapeColorIndex0, 4, 1)});

  Mark(0, 5);
  lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  lit.item.mnAttributeDataSize = sizeof(block);
  c->Apply(&context, &lit.item);
  std::vector<float> r = Registers(0, 5);
  // Morph weights from channel 2: two of them, packed across registers 0 and 1.
  EXPECT_EQ((std::vector<float>(r.begin(), r.begin() + 8)), (std::vector<float>{99, 99, 0.25f, 0.5f, 99, 99, 99, 99}));
  EXPECT_EQ((std::vector<float>(r.begin() + 8, r.begin() + 12)), (std::vector<float>{0.1f, 0.2f, 0.3f, 0}));
  EXPECT_EQ((std::vector<float>(r.begin() + 12, r.begin() + 16)), (std::vector<float>{99, 5, 6, 7}));
  EXPECT_EQ((std::vector<float>(r.begin() + 16, r.end())), (std::vector<float>{1, 1, 1, 1})) << "no node: white";

  // With a node's shape colour (alpha first) and without an attribute block: the immediate values.
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  const float argb[4] = {0.5f, 0.1f, 0.2f, 0.3f};
  std::memcpy(node->argb, argb, 16);
  lit.renderable.mpNode = node.get();
  lit.item.mpAttributeData = nullptr;
  cRenderPart dark;
  Mark(0, 5);
  c->Apply(&context, &lit.item);
  r = Registers(0, 5);
  // The fallback values are taken by register component, not shifted to the start channel: y gets
  // data[1] = -2, while data[0] = -1 is not used and x stays marked.
  EXPECT_EQ((std::vector<float>(r.begin() + 12, r.begin() + 16)), (std::vector<float>{99, -2, -3, -4}));
  // The node's colour is stored as alpha, red, green, blue and must be rotated, so the 0.5 from
  // the front ends up in the fourth component.
  EXPECT_EQ((std::vector<float>(r.begin() + 16, r.end())), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f}));
  // No lights: ambient 0.
  c->Apply(&context, &dark);
  EXPECT_EQ(Registers(2, 1), (std::vector<float>{0, 0, 0, 0}));
  // An offset past the block's end reads the immediate values too.
  lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  // The offset 8 itself lies inside these 12 bytes, but three floats from there need 20. The read
  // must be refused as a whole: there is no mix of one block value with two fallback values.
  lit.item.mnAttributeDataSize = 12;
  c->Apply(&context, &lit.item);
  EXPECT_EQ(Registers(3, 1), (std::vector<float>{99, -2, -3, -4}));
}

TEST_F(ConstantsTest, BooleanAndIntegerSets) {
  sShaderConstantBinding half = Binding(kBindImmediateData, 2, 1, 2);
  // Any non-zero value counts as true. A conversion through an integer would truncate 0.5 to 0 and
  // give false.
  half.data[0] = 0.5f;
  sShaderConstantBinding zero = Binding(kBindImmediateData, 3, 1, 2);
  cTransform g2c;
  g2c.mMatrix(0, 0) = 1.5f;
  g2c.mvTranslation = {2.75f, -3.5f, 0.0f};
  cRenderPart item;
  item.mpTransform = &g2c;
  auto c = Make({half, zero, Binding(kBindGeomToCamera, 0, 2, 1)});
  // Register 3 is set to true beforehand, so the 0 expected after Apply proves that the false
  // value was really written.
  nJQD3D9::BOOL* pb = dev.state->EditVertexShaderConstantsB(3, 1);
  *pb = 1;
  c->Apply(&context, &item);
  EXPECT_EQ(*dev.state->EditVertexShaderConstantsB(2, 1), 1);
  EXPECT_EQ(*dev.state->EditVertexShaderConstantsB(3, 1), 0);
  const int* ints = dev.state->EditVertexShaderConstantsI(0, 2);
  float f;
  // Copying the bytes reads the register's bit pattern as a float without converting the integer
  // value.
  std::memcpy(&f, &ints[0], 4);
  EXPECT_EQ(f, 1.5f) << "rotation terms keep their float bit patterns";
  EXPECT_EQ(ints[3], 2) << "translations are truncated toward zero";
  // Truncation turns -3.5 into -3; rounding down would give -4.
  EXPECT_EQ(ints[7], -3);

  // Numbers a script gives reach integer registers as integers (loop counts, starts and steps),
  // truncated toward zero; those past the integer range are held at its ends, and NaN is 0.
  sShaderConstantBinding counts = Binding(kBindImmediateData, 4, 1, 1);
  const float given[4] = {3.75f, -2.5f, 1e10f, -1e10f};
  std::memcpy(counts.data, given, 16);
  sShaderConstantBinding odd = Binding(kBindImmediateData, 5, 1, 1);
  odd.data[0] = std::nanf("");
  odd.data[1] = 2147483520.0f;  // the largest float below 2^31
  sShaderConstantBinding attribute = Binding(kBindAttributeData, 6, 1, 1);
  // Four bytes in is the block's second float, so 4 and 1.5 go to channels 1 and 2 of register 6,
  // which are integers 9 and 10 counted from register 4.
  attribute.attributeOffset = 4;
  attribute.dimension = 2;
  attribute.startChannel = 1;
  const float block[3] = {0, 4.0f, 1.5f};
  item.mpAttributeData = reinterpret_cast<const uint8*>(block);
  item.mnAttributeDataSize = sizeof block;
  auto numbers = Make({counts, odd, attribute});
  numbers->Apply(&context, &item);
  const int* n = dev.state->EditVertexShaderConstantsI(4, 3);
  // Six integers cover register 4 and the first two components of register 5. The values 1e10 and
  // -1e10 stop at the two ends of the range, while 2147483520 still fits and must come through
  // unchanged. The lowest integer is written as a subtraction because 2147483648 does not fit an
  // int literal.
  EXPECT_EQ(std::vector<int>(n, n + 6), (std::vector<int>{3, -2, 2147483647, -2147483647 - 1, 0, 2147483520}));
  EXPECT_EQ(n[9], 4) << "attribute data as integers too";
  EXPECT_EQ(n[10], 1);
  item.mpAttributeData = nullptr;

  // Validation zeroes every bound register.
  c->ApplyForValidation(dev.state, cRenderShaderContext{});
  // Both registers held non-zero values from the earlier Apply, and the second controller used
  // other registers, so these zeros come from the validation pass.
  EXPECT_EQ(*dev.state->EditVertexShaderConstantsB(2, 1), 0);
  EXPECT_EQ(dev.state->EditVertexShaderConstantsI(0, 2)[3], 0);
}

// One directional, one point and one spot light, worked out by hand.
class LightPackingTest : public ConstantsTest {
 protected:
  void SetUp() override {
    ConstantsTest::SetUp();
    directional.type = kLightDirectional;
    set(directional.colour, 1.0f, 0.5f, 0.25f);
    directional.specular = 2.0f;
    set(directional.direction, 0.0f, 0.0f, -1.0f);
    point.type = kLightPoint;
    set(point.colour, 0.5f, 0.5f, 0.5f);
    // Specular is a factor on the light's colour: 0.5 x 0.5 gives the 0.25 expected in the point
    // light's specular register, and the directional light's factor 2 gives (2, 1, 0.5).
    point.specular = 0.5f;
    point.range = 4.0f;
    point.falloff = 0.75f;
    set(point.position, 1.0f, 2.0f, 3.0f);
    spot.type = kLightSpot;
    set(spot.colour, 0.0f, 1.0f, 0.0f);
    spot.range = 2.0f;
    spot.falloff = 1.0f;
    spot.cone = 1.0f;      // cos(0.5) = 0.87758
    spot.penumbra = 1.0f;  // cos(1.0) = 0.54030
    set(spot.direction, 0.0f, 1.0f, 0.0f);
    set(spot.position, -1.0f, 0.0f, 0.0f);
  }
  static void set(float* v, float a, float b, float c) { v[0] = a, v[1] = b, v[2] = c; }
  FakeLight directional, point, spot;
};

TEST_F(LightPackingTest, StandardLightData) {
  // The lights are passed out of order on purpose. The registers are expected in the order
  // directional, point, spot, whatever the order here.
  LitItem lit({&spot, &directional, &point});
  auto c = Make({Binding(kBindAllStandardLightData, 0, 12)});
  Mark(0, 12);
  c->Apply(&context, &lit.item);
  const std::vector<float> r = Registers(0, 12);
  // The cone scale of this packing is negative: 1 / (0.54030 - 0.87758) is about -2.965. The
  // second packing, tested below, stores the same amount with a positive sign.
  const float cosHalfPen = std::cos(0.5f), outer = std::cos(1.0f), inner = std::cos(0.5f);
  // Each light takes four registers: direction, colour, specular colour with the squared range in
  // w, and position with the falloff in w. Parts a light type lacks are not written, so the
  // directional light's position and the point light's direction keep the marker.
  const std::vector<float> expected = {
      0, 0, -1, 0, 1, 0.5f, 0.25f, 1, 2, 1, 0.5f, 1, 99, 99, 99, 99,                      // directional
      99, 99, 99, 99, 0.5f, 0.5f, 0.5f, 1, 0.25f, 0.25f, 0.25f, 16, 1, 2, 3, 0.75f,         // point
      0, 1, 0, cosHalfPen, 0, 1, 0, 1.0f / (outer - inner), 0, 1, 0, 4, -1, 0, 0, 1};      // spot
  ASSERT_EQ(r.size(), expected.size());
  for (size_t i = 0; i < r.size(); ++i) EXPECT_FLOAT_EQ(r[i], expected[i]) << "component " << i;

  // Count 8 takes the first two lights only.
  auto eight = Make({Binding(kBindAllStandardLightData, 0, 8)});
  Mark(0, 12);
  eight->Apply(&context, &lit.item);
  EXPECT_EQ(Registers(8, 1), (std::vector<float>{99, 99, 99, 99}));
}

TEST_F(LightPackingTest, StandardLightData2AndPackedScalars) {
  LitItem lit({&spot, &directional, &point});
  // Unlike the per-light blocks of the first packing, this one groups by property: directions from
  // register 0, colours from 8 with the specular factor in w, positions from 16. From 24 on each
  // register packs one scalar for several lights, with the light's index choosing the component: x
  // directional, y point, z spot.
  auto c = Make({Binding(kBindAllStandardLightData2, 0, 32), Binding(kBindAllStandardLightSquaredRangesPacked, 32, 1),
                 Binding(kBindAllStandardLightSpotHelper1Packed, 33, 1), Binding(kBindPerPixelLightColors, 34, 3),
                 Binding(kBindAllStandardLightExtraData, 40, 8)});
  c->Apply(&context, &lit.item);
  const std::vector<float> r = Registers(0, 48);
  auto reg = [&](int i) { return std::vector<float>(r.begin() + 4 * i, r.begin() + 4 * i + 4); };
  const float outer = std::cos(1.0f), inner = std::cos(0.5f);
  EXPECT_EQ(reg(0), (std::vector<float>{0, 0, -1, 0}));
  EXPECT_EQ(reg(1), (std::vector<float>{0, 0, 0, 0})) << "point lights have no direction";
  EXPECT_EQ(reg(2), (std::vector<float>{0, 1, 0, 0}));
  EXPECT_EQ(reg(8), (std::vector<float>{1, 0.5f, 0.25f, 2}));
  EXPECT_EQ(reg(16), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(reg(17), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(reg(24), (std::vector<float>{0, 0.75f, 1, 0}));
  // Squared ranges by component: 0 for the directional light, 4 x 4 = 16 for the point light and 2
  // x 2 = 4 for the spot light. The separately bound packed register 32 must hold the same values.
  EXPECT_EQ(reg(26), (std::vector<float>{0, 16, 4, 0}));
  EXPECT_FLOAT_EQ(reg(28)[2], outer);
  // Inner minus outer cosine, 1 / (0.87758 - 0.54030), gives about 2.965; swapping the operands
  // would flip the sign.
  EXPECT_FLOAT_EQ(reg(30)[2], 1.0f / (inner - outer));
  EXPECT_EQ(reg(30)[0], 0.0f);
  EXPECT_EQ(reg(32), (std::vector<float>{0, 16, 4, 0}));
  EXPECT_EQ(reg(33)[0], 0.0f);
  EXPECT_FLOAT_EQ(reg(33)[2], outer);
  EXPECT_EQ(reg(34), (std::vector<float>{1, 0.5f, 0.25f, 1}));
  EXPECT_EQ(reg(35), (std::vector<float>{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(reg(36), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(reg(40), (std::vector<float>{0, 0, 0, 0}));
  // The extra data uses one register per light, with falloff in z and squared range in w. The spot
  // light also has its outer cosine in x, and the register after the last light is zero.
  EXPECT_EQ(reg(41), (std::vector<float>{0, 0, 0.75f, 16}));
  EXPECT_FLOAT_EQ(reg(42)[0], outer);
  EXPECT_EQ(reg(43), (std::vector<float>{0, 0, 0, 0}));

  // Without lights: per-pixel colours are zero.
  cRenderPart bare;
  c->Apply(&context, &bare);
  EXPECT_EQ(Registers(34, 1), (std::vector<float>{0, 0, 0, 0}));
}

// An empty entry of a part's light list (a light with no values for the shaders) keeps its
// slot as a light that adds nothing: the lights after it stay in their registers and nothing
// reads through the empty entry.
TEST_F(LightPackingTest, AnEmptyListEntryKeepsItsSlotDark) {
  FakeLight cube;
  cube.type = kLightEnvironmentCube;
  cube.texture[0][1] = 0.5f;
  LitItem lit({&spot, &directional, &point, &cube});
  // A copy of the sorted list, needed because every round below overwrites one entry of the item's
  // own list.
  const std::vector<const cIShaderLight*> given = lit.lights;  // directional, point, spot, cube
  auto c = Make({Binding(kBindAllStandardLightData, 0, 12), Binding(kBindAllStandardLightCameraSpaceDirections, 12, 1),
                 Binding(kBindAllStandardLightColors, 13, 3), Binding(kBindAllStandardLightData2, 16, 32),
                 Binding(kBindAllStandardLightExtraData, 48, 8), Binding(kBindAllTextureLights, 56, 4)});
  Mark(0, 60);
  c->Apply(&context, &lit.item);
  // The registers with all four lights present serve as the reference that the surviving lights
  // are compared with.
  const std::vector<float> whole = Registers(0, 60);
  for (uint32 empty : {0u, 1u, 3u}) {
    lit.lights = given;
    lit.lights[empty] = nullptr;
    // The item's list refers to the vector's storage by raw pointer, so it is pointed at that
    // storage again after the vector has been reassigned.
    lit.list.lights = lit.lights.data();
    // Marking again gives registers that Apply skips the same 99 as in the reference, and removes
    // values left by the previous round.
    Mark(0, 60);
    c->Apply(&context, &lit.item);
    const std::vector<float> r = Registers(0, 60);
    // An infinity or NaN would appear if a missing light's zero values went into a division, such
    // as the one by the difference of the cone cosines.
    for (float v : r) EXPECT_TRUE(std::isfinite(v)) << "entry " << empty;
    auto reg = [&](const std::vector<float>& from, int i) {
      return std::vector<float>(from.begin() + 4 * i, from.begin() + 4 * i + 4);
    };
    if (empty == 0) {
      EXPECT_EQ(reg(r, 1), (std::vector<float>{0, 0, 0, 1})) << "the directional slot is dark";
      EXPECT_EQ(reg(r, 13), (std::vector<float>{0, 0, 0, 1}));
      // Registers 4 to 11 are the point and spot blocks of the first packing, 14 and 15 their
      // colours. They must match the reference exactly, so no light may move up into the empty
      // slot.
      for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 14, 15}) EXPECT_EQ(reg(r, i), reg(whole, i)) << "register " << i;
    } else if (empty == 1) {
      EXPECT_EQ(reg(r, 5), (std::vector<float>{0, 0, 0, 1})) << "the point slot is dark";
      EXPECT_EQ(reg(r, 14), (std::vector<float>{0, 0, 0, 1}));
      for (int i : {0, 1, 2, 8, 9, 10, 11, 12, 13, 15}) EXPECT_EQ(reg(r, i), reg(whole, i)) << "register " << i;
    } else {
      EXPECT_EQ(reg(r, 56), (std::vector<float>{0, 0, 0, 0})) << "the texture light is dark";
      // The cube light is last in the list, so losing it may change nothing in the registers in
      // front of its own binding.
      for (int i = 0; i < 56; ++i) EXPECT_EQ(reg(r, i), reg(whole, i)) << "register " << i;
    }
  }
}

TEST_F(LightPackingTest, LoopDataAsIntegers) {
  FakeLight second = point;
  // Sorted, the lights are directional at index 0, the two points at 1 and 2, and the spot at 3;
  // the starts expected below refer to these indices.
  LitItem lit({&spot, &directional, &point, &second});
  auto c = Make({Binding(kBindAllStandardLightLoopDataPerVertex, 0, 6, 1),
                 Binding(kBindAllStandardLightLoopDataPerPixel, 6, 6, 1)});
  c->Apply(&context, &lit.item);
  const int* r = dev.state->EditVertexShaderConstantsI(0, 12);
  const std::vector<int> perVertex(r, r + 24), perPixel(r + 24, r + 48);
  // Each register reads count, start, step, 0, and each light type has a pair of loops. Per vertex
  // the first loop of a pair is empty and the second takes every light of the type: 1 from 0, 2
  // from 1, 1 from 3.
  EXPECT_EQ(perVertex, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 2, 1, 1, 0, 0, 0, 1, 0, 1, 3, 1, 0}));
  // Per pixel the first loop takes one light of the type and the second the rest. The points split
  // into 1 from index 1 and 1 from index 2, while the single spot gives 1 from 3 and then 0 from
  // 4.
  EXPECT_EQ(perPixel, (std::vector<int>{1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 2, 1, 0, 1, 3, 1, 0, 0, 4, 1, 0}));

  // Only point lights: the directional and spot pairs are empty.
  LitItem points({&point});
  c->Apply(&context, &points.item);
  // Registers 6 to 11 are the per-pixel half. A loop with count 0 visits no light whatever its
  // start is, but the starts are compared too.
  r = dev.state->EditVertexShaderConstantsI(6, 6);
  EXPECT_EQ(std::vector<int>(r, r + 24),
            (std::vector<int>{0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
}

}  // namespace
