/*
 * Applies render state records to a fake setter that logs each call as text, and compares the log
 * with the expected Direct3D 9 state numbers and values. A record reaches the setter through
 * JQApplyRenderState, while JQApplyDefaultRenderState is driven by a kind number alone. The log
 * grows until Take empties it, so a test that reuses one setter has to drain it before the next
 * comparison. Lights and materials are too large for a log line, so the setter also keeps a copy
 * of the last one for field checks. The final tests copy records into raw storage and through a
 * list of mixed record types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4RenderStates.h"
#include "platform/d3d9/JQD3D9Types.h"

using namespace nJQD3D9;

namespace {

// Float-valued states travel as the raw bit pattern in a uint32, so expected values are built the
// same way: 1.0f becomes 0x3F800000, not 1. memcpy reads the bits without breaking the aliasing
// rules.
uint32 Bits(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Records every setter call as a line of text.
class RecordingSetter : public cIJQGraphic4RenderStateSetter {
 public:
  std::vector<std::string> calls;
  // Made-up addresses that point at no surface. SetRenderTargets below just compares them, and
  // they differ so that swapped target and depth surfaces show up in the log.
  cIJQGraphic4Surface* rt = reinterpret_cast<cIJQGraphic4Surface*>(0x1000);
  cIJQGraphic4Surface* ds = reinterpret_cast<cIJQGraphic4Surface*>(0x2000);
  // Reported by GetMaxActiveLights. It decides how many lights the default light kind writes: two
  // here, none once a test sets it to 0.
  uint32 lights = 2;
  // Overwritten by each SetLight call, so field checks must come before the next light is applied.
  D3DLIGHT9 lastLight{};
  D3DMATERIAL9 lastMaterial{};

  void SetRenderState(uint32 s, uint32 v) override { Add("RS " + std::to_string(s) + "=" + std::to_string(v)); }
  // The brackets mark one batched call, so a record that sent its states one by one would not
  // match. The order inside the batch is part of the expected text as well.
  void SetRenderStates(const sJQStateValue* v, uint32 n) override {
    std::string line = "RS[";
    for (uint32 i = 0; i < n; ++i) line += (i ? " " : "") + std::to_string(v[i].state) + "=" + std::to_string(v[i].value);
    Add(line + "]");
  }
  void SetTextureStageState(uint32 st, uint32 t, uint32 v) override {
    Add("TSS" + std::to_string(st) + " " + std::to_string(t) + "=" + std::to_string(v));
  }
  void SetTextureStageStates(uint32 st, const sJQStateValue* v, uint32 n) override {
    std::string line = "TSS" + std::to_string(st) + "[";
    for (uint32 i = 0; i < n; ++i) line += (i ? " " : "") + std::to_string(v[i].state) + "=" + std::to_string(v[i].value);
    Add(line + "]");
  }
  void SetSamplerState(uint32 s, uint32 t, uint32 v) override {
    Add("SAMP" + std::to_string(s) + " " + std::to_string(t) + "=" + std::to_string(v));
  }
  // The pointer is untyped and must refer to a whole D3DLIGHT9. The copy comes first because the
  // log line reads the type from lastLight.
  void SetLight(uint32 i, const void* l) override {
    std::memcpy(&lastLight, l, sizeof(lastLight));
    Add("LIGHT " + std::to_string(i) + " type " + std::to_string(lastLight.Type));
  }
  void SetEnabledLightCount(uint32 n) override { Add("LIGHTS " + std::to_string(n)); }
  void SetMaterial(const void* m) override {
    std::memcpy(&lastMaterial, m, sizeof(lastMaterial));
    Add("MATERIAL");
  }
  // Logs the first two matrix elements, cut to three characters: 1.000000 becomes "1.0". That is
  // enough to tell an identity row, but the other elements go unchecked.
  void SetTextureTransform(uint32 st, const float* m) override {
    Add("TEXTRANSFORM " + std::to_string(st) + " " + std::to_string(m[0]).substr(0, 3) + " " +
        std::to_string(m[1]).substr(0, 3));
  }
  // Each surface prints as its known name, as "?" for an unexpected pointer or as "0" for null.
  // Slots 2 and 3 are not logged.
  void SetRenderTargets(cIJQGraphic4Surface* const t[4], cIJQGraphic4Surface* d) override {
    Add(std::string("TARGETS ") + (t[0] == rt ? "rt" : t[0] ? "?" : "0") + (t[1] ? " ?" : " 0") +
        (d == ds ? " ds" : d ? " ?" : " 0"));
  }
  void SetViewport(float l, float t, float r, float b) override {
    Add("VIEWPORT " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) + " " + std::to_string(b));
  }
  void SetDepthRange(float a, float b) override { Add("DEPTH " + std::to_string(a) + " " + std::to_string(b)); }
  void SetScissor(float l, float t, float r, float b, bool e) override {
    Add("SCISSOR " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) + " " +
        std::to_string(b) + (e ? " on" : " off"));
  }
  cIJQGraphic4Surface* GetDefaultRenderTarget() override { return rt; }
  cIJQGraphic4Surface* GetDefaultDepthStencil() override { return ds; }
  uint32 GetMaxActiveLights() override { return lights; }

  // Hands over the log and leaves an empty one behind, so the next Take sees just the calls made
  // since.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

 private:
  void Add(const std::string& s) { calls.push_back(s); }
};

// For records that must produce exactly one setter call. The rvalue reference accepts temporaries;
// a named record needs std::move, though nothing is moved out of it here. With no call at all the
// check fails and "" is returned instead of indexing an empty vector.
std::string One(cRenderStateValue&& r) {
  RecordingSetter s;
  JQApplyRenderState(r, s);
  EXPECT_EQ(s.calls.size(), 1u);
  return s.calls.empty() ? "" : s.calls[0];
}

TEST(RenderStateRecords, EncodingsOfSingleRecords) {
  const uint32 cullMode = D3DRS_CULLMODE;
  // Record enums count from 0 while the Direct3D ones start at 1, so most codes shift by one: cull
  // mode 0 gives 1 and 2 gives 3. Fill mode shifts by two, its 0 being wireframe (2).
  EXPECT_EQ(One(cCullModeState(0)), "RS " + std::to_string(cullMode) + "=1");
  EXPECT_EQ(One(cCullModeState(2)), "RS 22=3");
  EXPECT_EQ(One(cFillModeState(0)), "RS 8=2");
  EXPECT_EQ(One(cShadeModeState(0)), "RS 9=1");
  EXPECT_EQ(One(cShadeModeState(1)), "RS 9=2");
  EXPECT_EQ(One(cClippingState(0)), "RS 136=0");
  EXPECT_EQ(One(cAlphaTestFunction(4)), "RS 25=5");
  EXPECT_EQ(One(cDepthTestFunction(3)), "RS 23=4");
  EXPECT_EQ(One(cTextureFactorState(0x80FF0010u)), "RS 60=" + std::to_string(0x80FF0010u));
  EXPECT_EQ(One(cSpecularAddState(1)), "RS 29=1");
  EXPECT_EQ(One(cColorWriteEnableState(1, 2, 4, 8)), "RS[168=1 190=2 191=4 192=8]");
  EXPECT_EQ(One(cFFLightingState(0, 1, 1)), "RS[137=0 142=1 143=1]");
  EXPECT_EQ(One(cFFPerVertexColorState(1, 2, 0, 1, 2)), "RS[141=1 147=2 145=0 146=1 148=2]");
  // Blend factors and operation shift by one (4 to 5, 5 to 6, 0 to 1), while the enable flag
  // passes unchanged.
  EXPECT_EQ(One(cAlphaBlendState(1, 4, 5, 0)), "RS[27=1 19=5 20=6 171=1]");
  EXPECT_EQ(One(cAlphaTestState(1, 128)), "RS[15=1 24=128]");
  EXPECT_EQ(One(cDepthTestState(0, 1)), "RS[7=0 14=1]");
  EXPECT_EQ(One(cStencilState(1, 0xF0)), "RS[52=1 59=240]");
  EXPECT_EQ(One(cStencilFunctionState(2, 5, 0xFF)), "RS[56=3 57=5 58=255]");
  EXPECT_EQ(One(cStencilOperationState(2, 6, 7)), "RS[53=3 54=7 55=8]");
  // The wrap states lie in two runs: sets 0 to 7 start at 128, so set 3 is 131, and sets 8 to 15
  // start at 198, so set 9 is 199.
  EXPECT_EQ(One(cTexCoordInterpolationState(3, 5)), "RS 131=5");
  EXPECT_EQ(One(cTexCoordInterpolationState(9, 1)), "RS 199=1");  // WRAP9
  {
    // One would fail here because it demands a call. Continuing the second run would give 198 + 8
    // = 206, which is D3DRS_SEPARATEALPHABLENDENABLE.
    RecordingSetter s;
    cTexCoordInterpolationState outside(16, 1);  // no coordinate set 16: nothing (WRAP8 + 8 is another state)
    JQApplyRenderState(outside, s);
    EXPECT_TRUE(s.calls.empty());
  }
  EXPECT_EQ(One(cScissorTestState(0.25f, 0, 0.5f, 1, 1)), "SCISSOR 0.250000 0.000000 0.500000 1.000000 on");
  EXPECT_EQ(One(cViewportState(0, 0.5f, 1, 1)), "VIEWPORT 0.000000 0.500000 1.000000 1.000000");
  EXPECT_EQ(One(cViewportDepthRangeState(0.25f, 0.75f)), "DEPTH 0.250000 0.750000");
}

TEST(RenderStateRecords, TextureStageAndSamplerEncodings) {
  // Coordinate sources: sets pass through, the three camera-space sources become flags.
  const struct {
    uint32 source, value;
  } sources[] = {{0, 0}, {5, 5}, {256, 0x10000}, {257, 0x20000}, {258, 0x30000}};
  for (const auto& c : sources)
    EXPECT_EQ(One(cFFTextureCoordsSourceState(3, c.source)), "TSS3 11=" + std::to_string(c.value));
  // The low bits hold the coordinate count and 256 is the projected flag: 2 + 256 = 258.
  EXPECT_EQ(One(cFFTextureTransformTypeState(1, 2, 1)), "TSS1 24=258");  // 0x102
  EXPECT_EQ(One(cFFTextureTransformTypeState(1, 3, 0)), "TSS1 24=3");
  EXPECT_EQ(One(cFFTextureTransformTypeState(1, 3, 2)), "TSS1 24=3");  // only 1 means projected
  RecordingSetter s;
  // Sampler states go out as single calls in a fixed order. Address modes and the mag and min
  // filters shift by one, but the anisotropy (8) and the mip filter (2) pass unchanged, and the
  // mip bias is sent as float bits.
  cTextureAddressingState addressing(4, 0, 2, 4);
  JQApplyRenderState(addressing, s);
  cTextureFilterState filter(2, 1, 2, 8);
  JQApplyRenderState(filter, s);
  cTextureMipFilterState mip(15, 2, -0.5f);
  JQApplyRenderState(mip, s);
  EXPECT_EQ(s.Take(), (std::vector<std::string>{"SAMP4 1=1", "SAMP4 2=3", "SAMP4 3=5", "SAMP2 5=2", "SAMP2 6=3",
                                                "SAMP2 10=8", "SAMP15 7=2",
                                                "SAMP15 8=" + std::to_string(Bits(-0.5f))}));
}

TEST(RenderStateRecords, TextureBlendCodes) {
  // Modulate texture by diffuse; alpha selects the complemented texture factor.
  cTextureBlendState blend(2, 3, 2, 3, 1, 0x15, 0);
  EXPECT_EQ(blend.result, 0);
  EXPECT_EQ(blend.colorArg0, 0);
  EXPECT_EQ(blend.alphaArg0, 0);
  // The alpha argument 0x15 splits into source 5, which maps to 3 (texture factor), and the
  // complement bit 0x10, giving 0x13 = 19. The three fields left at 0 come out as 1, the
  // current-value argument.
  EXPECT_EQ(One(std::move(blend)), "TSS2[28=1 1=4 26=1 2=2 3=0 4=2 27=1 5=19 6=1]");
  cTextureBlendState ops(0);
  const struct {
    uint8 code;
    uint32 d3d;
  } table[] = {{0, 1}, {9, 11}, {10, 10}, {11, 16}, {15, 18}, {16, 20}, {17, 19}, {18, 21}, {23, 26}, {24, 0}};
  // Operation codes follow their own order, so no fixed offset works: 9 gives 11 but 10 gives 10,
  // and 16 and 17 map to 20 and 19. Code 24 yields 0.
  for (const auto& c : table) {
    ops.colorOp = c.code;
    RecordingSetter s;
    JQApplyRenderState(ops, s);
    // The trailing space in the pattern keeps an expected 1=1 from matching 1=11.
    EXPECT_NE(s.calls[0].find(" 1=" + std::to_string(c.d3d) + " "), std::string::npos) << int(c.code) << s.calls[0];
  }
  // Argument sources 0..5 and the pass-through modifiers; a source above 5 is no source.
  const struct {
    uint8 code;
    uint32 d3d;
  } args[] = {{0, 1}, {1, 5}, {2, 2}, {3, 0}, {4, 4}, {5, 3}, {0x32, 0x32}, {0x23, 0x20}, {6, 0xF}};
  // The low four bits are translated and the modifier bits are kept: 0x23 has source 3, which maps
  // to 0, so 0x20 remains.
  for (const auto& c : args) {
    cTextureBlendState b(0);
    b.colorArg1 = c.code;
    RecordingSetter s;
    JQApplyRenderState(b, s);
    EXPECT_NE(s.calls[0].find(" 2=" + std::to_string(c.d3d) + " "), std::string::npos) << int(c.code) << s.calls[0];
  }
}

TEST(RenderStateRecords, FogAndAmbientPacking) {
  cFogState fog;
  fog.enable = 1;
  fog.perPixel = 1;
  fog.mode = 3;
  fog.red = 1.0f;
  fog.green = 0.5f;
  fog.blue = -0.1f;
  fog.density = 0.25f;
  // Red 1.0 x 256 is clamped to 255, green gives 128 and negative blue gives 0, with alpha 255:
  // 0xFFFF8000. Per-pixel fog puts the mode in state 35 and zero in 140; start and end keep the
  // record's 1.0 and 2.0.
  EXPECT_EQ(One(std::move(fog)), "RS[28=1 48=1 34=" + std::to_string(0xFFFF8000u) + " 35=3 140=0 38=" +
                                     std::to_string(Bits(0.25f)) + " 36=" + std::to_string(Bits(1.0f)) + " 37=" +
                                     std::to_string(Bits(2.0f)) + "]");
  cFogState vertexFog;
  // With perPixel left unset the mode moves to the vertex state 140, and the table state 35 gets
  // 0.
  vertexFog.mode = 2;
  std::string line = One(std::move(vertexFog));
  EXPECT_NE(line.find("35=0 140=2"), std::string::npos) << line;
  // Channels: nearest integer of k x value, clamped; NaN gives 0.
  const struct {
    float v, k;
    uint32 out;
  } channels[] = {{1.0f, 256, 255}, {0.5f, 256, 128}, {-0.1f, 256, 0}, {4.0f, 64, 255}, {1.0f, 64, 64},
                  {0.5f / 64, 64, 0},  // 0.5 rounds to even
                  {1.5f / 64, 64, 2},  {std::nanf(""), 64, 0}, {1e30f, 256, 255}};
  for (const auto& c : channels) EXPECT_EQ(JQRenderStateChannel(c.v, c.k), c.out) << c.v << " " << c.k;
  RecordingSetter s;
  // Ambient light is scaled by 64 instead of 256, so 4.0 reaches 255 and 1.0 gives 0x40. The first
  // argument is the enabled light count, sent before the colour.
  cFFAmbientLightState ambient(3, 4.0f, 1.0f, 0);
  JQApplyRenderState(ambient, s);
  EXPECT_EQ(s.Take(), (std::vector<std::string>{"LIGHTS 3", "RS 139=" + std::to_string(0xFFFF4000u)}));
}

TEST(RenderStateRecords, LightAndMaterial) {
  RecordingSetter s;
  // Sets a few fields and leaves the rest, so the checks also pin the record's initial values,
  // such as falloff 1 and direction z -1. Light colours are indexed red first, unlike the
  // material's.
  cFFLightState spot(5);
  spot.type = 2;
  spot.diffuse[0] = 0.5f;
  spot.specular[2] = 0.25f;
  spot.theta = 0.3f;
  spot.range = 10;
  JQApplyRenderState(spot, s);
  EXPECT_EQ(s.calls[0], "LIGHT 5 type 2");
  EXPECT_EQ(s.lastLight.Type, D3DLIGHT_SPOT);
  EXPECT_EQ(s.lastLight.Diffuse.r, 0.5f);
  EXPECT_EQ(s.lastLight.Diffuse.a, 0.0f);
  EXPECT_EQ(s.lastLight.Specular.b, 0.25f);
  EXPECT_EQ(s.lastLight.Ambient.r, 0.0f);
  EXPECT_EQ(s.lastLight.Falloff, 1.0f);
  EXPECT_EQ(s.lastLight.Direction.z, -1.0f);
  EXPECT_EQ(s.lastLight.Theta, 0.3f);
  EXPECT_EQ(s.lastLight.Range, 10.0f);
  // Type 0 is directional (3), 1 is point and 2 is spot; type 3 gives 0, which is no Direct3D
  // light type.
  const struct {
    uint32 type, d3d;
  } types[] = {{0, 3}, {1, 1}, {2, 2}, {3, 0}};
  for (const auto& c : types) {
    cFFLightState l(0);
    l.type = c.type;
    JQApplyRenderState(l, s);
    EXPECT_EQ(uint32(s.lastLight.Type), c.d3d);
  }
  // Material colours are stored alpha first. Ambient is multiplied by 4, so red 0.25 arrives as
  // 1.0, which offsets the ambient light's scale (64 / 256 x 4 = 1); diffuse is not scaled.
  cFFMaterialState m;
  const float ambient[4] = {0.5f, 0.25f, 0.5f, 1.0f};  // a, r, g, b
  std::memcpy(m.ambient, ambient, sizeof(ambient));
  m.diffuse[1] = 0.75f;
  m.power = 8;
  JQApplyRenderState(m, s);
  EXPECT_EQ(s.lastMaterial.Ambient.r, 1.0f);
  EXPECT_EQ(s.lastMaterial.Ambient.g, 2.0f);
  EXPECT_EQ(s.lastMaterial.Ambient.b, 4.0f);
  EXPECT_EQ(s.lastMaterial.Ambient.a, 2.0f);
  EXPECT_EQ(s.lastMaterial.Diffuse.r, 0.75f);
  EXPECT_EQ(s.lastMaterial.Diffuse.a, 1.0f);
  EXPECT_EQ(s.lastMaterial.Specular.a, 1.0f);
  EXPECT_EQ(s.lastMaterial.Specular.r, 0.0f);
  EXPECT_EQ(s.lastMaterial.Power, 8.0f);
}

TEST(RenderStateRecords, EveryDefaultRecord) {
  // The position in this table is the kind number, 0 to 13, so a kind inserted in the middle
  // shifts the rows after it. Kind 10 logs two lights because the setter reports two.
  const std::vector<std::vector<std::string>> expected = {
      {"TARGETS rt 0 ds"},
      {"VIEWPORT 0.000000 0.000000 1.000000 1.000000"},
      {"DEPTH 0.000000 1.000000"},
      {"RS 136=1"},
      {"RS 22=2"},
      {"RS 8=3"},
      {"RS 9=2"},
      {"RS[168=15 190=15 191=15 192=15]"},
      {"RS[28=0 48=1 34=" + std::to_string(0xFF000000u) + " 35=0 140=0 38=0 36=" + std::to_string(Bits(1.0f)) +
       " 37=" + std::to_string(Bits(2.0f)) + "]"},
      {"RS[137=1 142=1 143=0]"},
      {"LIGHT 0 type 3", "LIGHT 1 type 3"},
      {"LIGHTS 0", "RS 139=" + std::to_string(0xFF000000u)},
      {"MATERIAL"},
      {"RS[141=1 147=0 145=1 146=2 148=0]"},
  };
  RecordingSetter s;
  for (uint32 kind = 0; kind < expected.size(); ++kind) {
    JQApplyDefaultRenderState(kind, s);
    EXPECT_EQ(s.Take(), expected[kind]) << JQRenderStateClassName(kind);
  }
  // Per stage, sampler and set.
  auto countAndFirst = [&s](uint32 kind, size_t count, const std::string& first, const std::string& last) {
    // Compares the number of calls and the two ends; the calls between are not looked at. The size
    // check returns from the lambda on a mismatch, before front and back could touch an empty
    // vector.
    JQApplyDefaultRenderState(kind, s);
    std::vector<std::string> c = s.Take();
    ASSERT_EQ(c.size(), count) << JQRenderStateClassName(kind);
    EXPECT_EQ(c.front(), first) << JQRenderStateClassName(kind);
    EXPECT_EQ(c.back(), last) << JQRenderStateClassName(kind);
  };
  countAndFirst(14, 8, "TSS0 11=0", "TSS7 11=7");
  countAndFirst(15, 8, "TEXTRANSFORM 0 1.0 0.0", "TEXTRANSFORM 7 1.0 0.0");
  countAndFirst(16, 8, "TSS0 24=0", "TSS7 24=0");
  const std::string blendDefault = "[28=1 1=1 26=1 2=1 3=1 4=1 27=1 5=1 6=1]";
  countAndFirst(25, 8, "TSS0" + blendDefault, "TSS7" + blendDefault);
  // 48 calls are 16 samplers with three address states each.
  countAndFirst(28, 48, "SAMP0 1=1", "SAMP15 3=1");
  // Sixteen wrap states, running over both ranges from 128 to 135 and from 198 to 205.
  countAndFirst(29, 16, "RS 128=0", "RS 205=0");
  countAndFirst(30, 48, "SAMP0 5=1", "SAMP15 10=1");
  countAndFirst(31, 32, "SAMP0 7=0", "SAMP15 8=0");
  const std::vector<std::vector<std::string>> singles = {
      {"RS[27=0 19=2 20=1 171=1]"}, {"RS[15=0 24=0]"}, {"RS 25=8"}, {"RS[7=1 14=1]"}, {"RS 23=4"},
      {"RS[52=0 59=" + std::to_string(0xFFFFFFFFu) + "]"},
      {"RS[56=8 57=0 58=" + std::to_string(0xFFFFFFFFu) + "]"}, {"RS[53=1 54=1 55=1]"}};
  // Covers kinds 17 to 24 in table order; kind 25 was checked per stage above.
  for (uint32 i = 0; i < singles.size(); ++i) {
    JQApplyDefaultRenderState(17 + i, s);
    EXPECT_EQ(s.Take(), singles[i]) << JQRenderStateClassName(17 + i);
  }
  JQApplyDefaultRenderState(26, s);
  EXPECT_EQ(s.Take(), std::vector<std::string>{"RS 60=0"});
  JQApplyDefaultRenderState(27, s);
  EXPECT_EQ(s.Take(), std::vector<std::string>{"RS 29=0"});
  JQApplyDefaultRenderState(32, s);
  EXPECT_EQ(s.Take(), std::vector<std::string>{"SCISSOR 0.000000 0.000000 1.000000 1.000000 off"});
  JQApplyDefaultRenderState(33, s);
  EXPECT_TRUE(s.Take().empty());
  // No lights on a device without fixed-function lights.
  s.lights = 0;
  // Kind 10 writes one light for each slot the device reports, so zero slots leave the log empty.
  JQApplyDefaultRenderState(10, s);
  EXPECT_TRUE(s.Take().empty());
}

TEST(RenderStateRecords, CopyToKeepsKindSizeAndClass) {
  cStencilFunctionState r(2, 9, 0x0F);
  // Without a destination no copy is made and the record itself comes back.
  EXPECT_EQ(r.CopyTo(nullptr), &r);
  // Raw storage supplied by the caller, large and aligned enough for the concrete record type.
  alignas(16) char memory[sizeof(cStencilFunctionState)];
  cRenderStateValue* copy = r.CopyTo(memory);
  EXPECT_EQ(static_cast<void*>(copy), static_cast<void*>(memory));
  EXPECT_EQ(copy->GetKind(), kRenderStateStencilFunction);
  EXPECT_EQ(copy->GetSize(), sizeof(cStencilFunctionState));
  // The cast succeeds only if the copy was built as the full derived class, not as its base.
  ASSERT_NE(dynamic_cast<cStencilFunctionState*>(copy), nullptr);
  EXPECT_EQ(static_cast<cStencilFunctionState*>(copy)->reference, 9u);
  // The copy lives in a char array, so its destructor must be called by hand; delete would try to
  // free stack memory.
  copy->~cRenderStateValue();
  EXPECT_STREQ(JQRenderStateClassName(4), "cCullModeState");
  EXPECT_STREQ(JQRenderStateClassName(15), "cFFTextureTransformState");
  EXPECT_STREQ(JQRenderStateClassName(99), "cRenderStateValue");
}

TEST(RenderStateList, AppendGrowCopyAndSelfAssign) {
  cRenderStateList list;
  // Records of two different sizes alternate, so light i sits at index 2i and its cull record at
  // 2i + 1. The last pair is therefore 78 and 79, with light 39 and mode 39 % 3 = 0.
  for (int i = 0; i < 40; ++i) {  // enough to grow the buffer a few times
    cFFLightState light(static_cast<uint32>(i));
    list.Append(light);
    cCullModeState cull(static_cast<uint8>(i % 3));
    list.Append(cull);
  }
  ASSERT_EQ(list.Count(), 80u);
  // The byte size is the plain sum of the record sizes, with nothing added between records.
  EXPECT_EQ(list.ByteSize(), 40 * (sizeof(cFFLightState) + sizeof(cCullModeState)));
  EXPECT_EQ(static_cast<cFFLightState*>(list.Get(78))->light, 39u);
  EXPECT_EQ(static_cast<cCullModeState*>(list.Get(79))->mode, 0);
  cRenderStateList copy(list);
  ASSERT_EQ(copy.Count(), 80u);
  // The copy must own separate records; equal kinds and equal setter calls below then show that
  // the contents match.
  EXPECT_NE(copy.Get(0), list.Get(0));
  for (uint32 i = 0; i < copy.Count(); ++i) {
    EXPECT_EQ(copy.Get(i)->GetKind(), list.Get(i)->GetKind());
    RecordingSetter a, b;
    JQApplyRenderState(*copy.Get(i), a);
    JQApplyRenderState(*list.Get(i), b);
    EXPECT_EQ(a.calls, b.calls);
  }
  // An assignment that cleared its target before copying would lose all 80 records here.
  copy = copy;  // NOLINT: assigning a list to itself changes nothing
  EXPECT_EQ(copy.Count(), 80u);
  EXPECT_EQ(static_cast<cFFLightState*>(copy.Get(2))->light, 1u);
  cRenderStateList other;
  cTextureFactorState factor(7);
  other.Append(factor);
  // Assigning a shorter list replaces the old contents instead of appending: 80 records become
  // one.
  copy = other;
  ASSERT_EQ(copy.Count(), 1u);
  EXPECT_EQ(static_cast<cTextureFactorState*>(copy.Get(0))->color, 7u);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(copy.ByteSize(), 0u);
}

}  // namespace
