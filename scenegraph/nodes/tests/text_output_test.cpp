// Text-output billboards with a fake font: the ring of lines and its size
// (including the font without a line advance and no font at all), lines
// overwritten oldest first and drawn oldest first, the colour byte, the
// material's parameters, reuse of the texture after the node is removed,
// parent identities that a new node at a freed address never inherits, and
// one headless frame in which the billboard's text shows in its line colour.
// A parent's textures go once the parent and the materials holding them do.
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Textures.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TextOutput.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace {

// A font of blocks: each text is drawn as a solid block 4 pixels per byte
// wide and two rows less than the glyph line height high, in the colour.
struct FakeFont final : cISGFont, cISGFontSource {
  bool present = true;
  uint32 advance = 20, glyphHeight = 16;
  sint32 mode = 3;
  std::vector<std::pair<std::string, uint32>> asked;  // face, size
  struct Drawn {
    sint32 x, y;
    std::string text;
    uint32 color;
  };
  std::vector<Drawn> drawn;

  cISGFont* GetFont(const char* face, uint32 size) override {
    asked.emplace_back(face ? face : "", size);
    return present ? this : nullptr;
  }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return advance; }
  uint32 GetLineAdvance() override { return advance; }
  uint32 GetGlyphLineHeight() override { return glyphHeight; }
  void SetRenderMode(sint32 m) override { mode = m; }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char* text, uint32 length,
                uint32 color) override {
    drawn.push_back({x, y, std::string(text, length), color});
    for (sint32 r = y; r < y + sint32(glyphHeight) - 2; ++r)
      for (sint32 c = x; c < x + sint32(4 * length); ++c)
        if (r >= 0 && c >= 0 && uint32(r) < level.mnHeight && uint32(c) < level.mnWidth)
          std::memcpy(level.mpBits + size_t(r) * level.mnPitch + size_t(c) * 4, &color, 4);
  }
};

// The managers, COM classes, shape settings and the fake font a billboard
// needs, for the life of a fixture.
struct BillboardWorld {
  FakeFont font;
  cJQCOM com;
  cJQRefPtr<cDisplayList> list;

  void Start() {
    SGMaterialsInstall();
    SGResetAccessorCaches();
    ASSERT_TRUE(com.Start());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
    TextureManagerInstance().Start();
    SGProvideFontSource(&font);
  }
  void Stop() {
    SGProvideFontSource(nullptr);
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    com.Stop();
    JQResetModuleCOMDirector();
  }
};

// The billboard's text output (with a reference), null when none is found.
cJQRefPtr<cTextOutput> OutputOf(cCompositionTreeNode* parent, const char* name) {
  cTextOutputRefs found;
  FindTextOutput(&found, parent, name);
  cJQRefPtr<cTextOutput> output;
  output.Attach(found.output);
  if (found.texture) found.texture->Release();
  EXPECT_EQ(found.texture == nullptr, found.output == nullptr);
  return output;
}

// The 32-bit level a Fill leaves, starting from garbage.
std::vector<uint32> Paint(cTextOutput* output, uint32 width, uint32 height) {
  std::vector<uint32> pixels(size_t(width) * height, 0xDEADBEEFu);
  cJQGraphic4MemorySurface surface(reinterpret_cast<uint8*>(pixels.data()),
                                   JQGetPixelFormatTable()->GetByFormat(nJQD3D9::D3DFMT_A8R8G8B8), width, height,
                                   sint32(width * 4));
  surface.AddRef();  // on the stack: never deleted by a release
  output->Fill(&surface);
  return pixels;
}

const float kOpaqueBlack[4] = {1, 0, 0, 0};

class TextOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { NameTableInstance().Init(); }
  void SetUp() override {
    world.Start();
    parent = new cTransformNode();
  }
  void TearDown() override {
    parent.Clear();
    world.Stop();
  }
  uint32 ChildCount(cCompositionTreeNode* node) const {
    uint32 n = 0;
    for (cCompositionTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) ++n;
    return n;
  }
  void Add(const char* name, uint32 color, const char* text) { AddTextOutputLine(parent.get(), name, &color, text); }

  BillboardWorld world;
  cJQRefPtr<cTransformNode> parent;
};

TEST_F(TextOutputTest, TheRingHoldsAsManyLinesAsFitAndNeverDividesByZero) {
  const struct {
    const char* name;
    bool present;
    uint32 advance, height, ring;
  } kCases[] = {
      {"128 / 20", true, 20, 128, 6},
      {"a height below the advance", true, 20, 10, 1},
      {"a line advance of 0", true, 0, 128, 1},
      {"no DebugFont", false, 20, 128, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    world.font.present = c.present;
    world.font.advance = c.advance;
    world.font.asked.clear();
    CreateTextOutput(parent.get(), {0, 0, 3}, c.name, 64, c.height, kOpaqueBlack, 20);
    auto output = OutputOf(parent.get(), c.name);
    ASSERT_NE(output.get(), nullptr);
    EXPECT_EQ(output->GetRingSize(), c.ring);
    ASSERT_FALSE(world.font.asked.empty());
    EXPECT_EQ(world.font.asked[0], (std::pair<std::string, uint32>("DebugFont", 20u)));
    Add(c.name, 0xFF0000, "text");
    const std::vector<uint32> pixels = Paint(output.get(), 64, c.height);
    const bool transparent = std::all_of(pixels.begin(), pixels.end(), [](uint32 p) { return p == 0; });
    EXPECT_EQ(transparent, !c.present || c.advance == 0) << "without a usable font the texture stays transparent";
    if (c.present && c.advance) {
      EXPECT_EQ(world.font.mode, 1) << "monochrome";
    }
  }
}

TEST_F(TextOutputTest, LinesOverwriteTheOldestAndAreDrawnOldestFirstFromTheTop) {
  CreateTextOutput(parent.get(), {0, 0, 3}, "Anim", 512, 128, kOpaqueBlack, 20);
  auto output = OutputOf(parent.get(), "Anim");
  ASSERT_NE(output.get(), nullptr);
  ASSERT_EQ(output->GetRingSize(), 6u);
  for (uint32 i = 1; i <= 8; ++i) Add("Anim", 0x10 * i, ("line" + std::to_string(i)).c_str());
  EXPECT_EQ(output->GetLinesWritten(), 8u);

  world.font.drawn.clear();
  const std::vector<uint32> pixels = Paint(output.get(), 512, 128);
  ASSERT_EQ(world.font.drawn.size(), 6u);
  for (uint32 i = 0; i < 6; ++i) {
    const auto& d = world.font.drawn[i];
    EXPECT_EQ(d.text, "line" + std::to_string(i + 3));
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, sint32(i * 16)) << "one glyph line height apart";
    EXPECT_EQ(d.color, 0xFF000000u | (0x10 * (i + 3)));
  }
  // The newest line is the lowest; below the last line and right of the
  // text the texture is transparent black.
  EXPECT_EQ(pixels[size_t(5 * 16 + 1) * 512 + 1], 0xFF000080u);
  EXPECT_EQ(pixels[size_t(1) * 512 + 1], 0xFF000030u);
  EXPECT_EQ(pixels[size_t(100) * 512 + 1], 0u);
  EXPECT_EQ(pixels[size_t(1) * 512 + 100], 0u);
}

TEST_F(TextOutputTest, TheTopColourByteBecomesOpaqueAndClearEmptiesTheRing) {
  CreateTextOutput(parent.get(), {0, 0, 0}, "c", 64, 40, kOpaqueBlack, 20);
  auto output = OutputOf(parent.get(), "c");
  ASSERT_NE(output.get(), nullptr);
  Add("c", 0x00FFFF00, "yellow");
  Add("c", 0x12345678, "teal");
  EXPECT_EQ(output->GetLine(0).color, 0xFFFFFF00u);
  EXPECT_EQ(output->GetLine(1).color, 0xFF345678u);
  world.font.drawn.clear();
  Paint(output.get(), 64, 40);
  ASSERT_EQ(world.font.drawn.size(), 2u);
  EXPECT_EQ(world.font.drawn[0].color, 0xFFFFFF00u);

  ClearTextOutput(parent.get(), "c");
  EXPECT_EQ(output->GetLinesWritten(), 0u);
  ASSERT_EQ(output->GetRingSize(), 2u);
  for (uint32 i = 0; i < 2; ++i) {
    EXPECT_EQ(output->GetLine(i).color, 0xFF000000u);
    EXPECT_TRUE(output->GetLine(i).text.empty());
  }
  world.font.drawn.clear();
  const std::vector<uint32> pixels = Paint(output.get(), 64, 40);
  EXPECT_TRUE(world.font.drawn.empty());
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32 p) { return p == 0; }));
  // Lines and clears for a billboard that does not exist change nothing.
  Add("missing", 0xFFFFFF, "x");
  ClearTextOutput(parent.get(), "missing");
  EXPECT_EQ(output->GetLinesWritten(), 0u);
}

TEST_F(TextOutputTest, TheTextOutputAnswersOnlyItsOwnInterface) {
  CreateTextOutput(parent.get(), {0, 0, 0}, "qi", 64, 40, kOpaqueBlack, 20);
  auto output = OutputOf(parent.get(), "qi");
  ASSERT_NE(output.get(), nullptr);
  void* p = nullptr;
  ASSERT_TRUE(output->QueryInterface(kIIDTextOutput, &p));
  EXPECT_EQ(p, static_cast<void*>(output.get()));
  output->Release();
  for (uint32 iid : {1u, kIIDFilledTexture, kIIDSGTextureBase, 0u}) {
    p = nullptr;
    EXPECT_FALSE(output->QueryInterface(iid, &p)) << std::hex << iid;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_FALSE(output->QueryInterface(kIIDTextOutput, nullptr));
}

TEST_F(TextOutputTest, TheBillboardIsAQuadNodeWithAMaterialOfItsOwn) {
  const struct {
    const char* name;
    float background[4];  // alpha, red, green, blue
    const char* blend;
    const char* color;
  } kCases[] = {
      {"opaque", {1.0f, 0.25f, 0.5f, 1.0f}, "false", "(0.25,0.5,1,1)"},
      {"half", {0.5f, 0, 0, 0}, "true", "(0,0,0,0.5)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CreateTextOutput(parent.get(), {1, 2, 3}, c.name, 128, 32, c.background, 20);
    const std::string material = TextOutputTextureName(parent.get(), c.name, false);
    EXPECT_TRUE(std::regex_match(material, std::regex(std::string("@@TextOutput_[0-9]+_") + c.name))) << material;

    const cMaterialHandle handle(material.c_str());
    cMaterialInfo info;
    MaterialManagerInstance().GetMaterialInfo(&info, handle.Get());
    ASSERT_NE(info.definition, nullptr);
    const cMaterialDefinition& d = *info.definition;
    EXPECT_STREQ(d.GetDefinitionName(), "BillboardTextOutputMaterial");
    EXPECT_STREQ(d.GetParameterValue("width"), "128");
    EXPECT_STREQ(d.GetParameterValue("height"), "32");
    EXPECT_STREQ(d.GetParameterValue("textureName"), material.c_str());
    EXPECT_STREQ(d.GetParameterValue("enableAlphaBlend"), c.blend);
    EXPECT_STREQ(d.GetParameterValue("backgroundColor"), c.color);
    ASSERT_EQ(d.GetTextureCount(), 1u);
    EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered(material.c_str()));

    // The node: named after the billboard, placed, one shape of one quad
    // level whose "layer" subset is bound to the material.
    cShapeRefNode* node = nullptr;
    for (cCompositionTreeNode* ch = parent->GetFirstChild(); ch; ch = ch->GetNextSibling())
      if (std::string(ch->GetName() ? ch->GetName() : "") == std::string("@@TextOutput_") + c.name)
        node = dynamic_cast<cShapeRefNode*>(ch);
    ASSERT_NE(node, nullptr);
    cRigidTransform world;
    node->GetWorldTransform(world);
    EXPECT_FLOAT_EQ(world.mvTranslation.z, 3.0f);
    ASSERT_EQ(node->GetShapeCount(), 1u);
    EXPECT_TRUE(node->HasGeometry());
    const char* bound = node->GetShape(0)->GetMaterialBindingName("layer");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(strcasecmp(bound, material.c_str()), 0) << bound;
  }
}

TEST_F(TextOutputTest, ARemovedBillboardKeepsItsTextureAndShowsItsLinesWhenMadeAgain) {
  CreateTextOutput(parent.get(), {0, 0, 0}, "log", 64, 128, kOpaqueBlack, 20);
  // A second create for the same parent and name makes nothing.
  CreateTextOutput(parent.get(), {5, 5, 5}, "log", 32, 16, kOpaqueBlack, 20);
  EXPECT_EQ(ChildCount(parent.get()), 1u);
  auto output = OutputOf(parent.get(), "log");
  ASSERT_NE(output.get(), nullptr);
  EXPECT_EQ(output->GetRingSize(), 6u);
  Add("log", 0xFF, "a");
  Add("log", 0xFF, "b");

  RemoveTextOutput(parent.get(), "LOG");
  EXPECT_EQ(ChildCount(parent.get()), 1u) << "names compare case-sensitively";
  RemoveTextOutput(parent.get(), "log");
  EXPECT_EQ(ChildCount(parent.get()), 0u);
  RemoveTextOutput(parent.get(), "log");  // nothing left to remove
  // The material goes; the texture does not go with it.
  MaterialManagerInstance().FlushReleases();
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered(TextOutputTextureName(parent.get(), "log", false).c_str()));
  // Lines still reach the texture while no node shows it.
  Add("log", 0xFF, "c");
  EXPECT_EQ(OutputOf(parent.get(), "log").get(), output.get());
  EXPECT_EQ(output->GetLinesWritten(), 3u);

  CreateTextOutput(parent.get(), {0, 0, 0}, "log", 64, 128, kOpaqueBlack, 20);
  EXPECT_EQ(ChildCount(parent.get()), 1u);
  EXPECT_EQ(OutputOf(parent.get(), "log").get(), output.get()) << "the old texture and lines serve the new node";
  std::vector<std::string> texts;
  for (const auto& line : output->GetLinesInOrder()) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TextOutputTest, ANewParentNeverTakesOverTheBillboardOfAParentThatWent) {
  cJQRefPtr<cTransformNode> other(new cTransformNode());
  CreateTextOutput(parent.get(), {0, 0, 0}, "tag", 64, 40, kOpaqueBlack, 20);
  CreateTextOutput(other.get(), {0, 0, 0}, "tag", 64, 40, kOpaqueBlack, 20);
  const std::string first = TextOutputTextureName(parent.get(), "tag", false);
  EXPECT_NE(first, TextOutputTextureName(other.get(), "tag", false));
  EXPECT_NE(OutputOf(parent.get(), "tag").get(), OutputOf(other.get(), "tag").get());
  Add("tag", 0xFF, "of the first parent");

  // The first parent goes; a new node, quite possibly at the same address,
  // has no identity until it makes a billboard, and then a new one.
  const void* gone = parent.get();
  parent.Clear();
  // Nothing can name the old parent's texture any more: it goes with the
  // material that still holds it.
  EXPECT_TRUE(TextureManagerInstance().IsTextureRegistered(first.c_str()));
  MaterialManagerInstance().FlushReleases();
  EXPECT_FALSE(TextureManagerInstance().IsTextureRegistered(first.c_str()));
  parent = new cTransformNode();
  SCOPED_TRACE(parent.get() == gone ? "same address" : "other address");
  EXPECT_EQ(TextOutputTextureName(parent.get(), "tag", false), "");
  EXPECT_EQ(OutputOf(parent.get(), "tag").get(), nullptr);
  Add("tag", 0xFF, "lost");
  CreateTextOutput(parent.get(), {0, 0, 0}, "tag", 64, 40, kOpaqueBlack, 20);
  const std::string renewed = TextOutputTextureName(parent.get(), "tag", false);
  EXPECT_NE(renewed, first);
  auto output = OutputOf(parent.get(), "tag");
  ASSERT_NE(output.get(), nullptr);
  EXPECT_EQ(output->GetLinesWritten(), 0u) << "none of the old parent's lines";
}

// ---------------------------------------------------------------- one frame

class TextOutputFrameTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    world.Start();
    parent = new cTransformNode();
  }
  void TearDown() override {
    parent.Clear();
    world.Stop();
    GraphicsSceneGraphTest::TearDown();
  }
  BillboardWorld world;
  cJQRefPtr<cTransformNode> parent;
};

// Draws the texture over a 16 x 16 target cleared to blue, one texel per
// pixel, blended by its alpha as the billboard material does, and reads the
// target back (empty when a step fails).
std::vector<uint32> DrawBlended(cJQGraphic4Device* device, cSGProceduralTexture* texture) {
  using namespace nJQD3D9;
  std::vector<uint32> pixels;
  IDirect3DDevice9* d3d = device->GetDirect3DDevice();
  auto* native = dynamic_cast<cJQGraphic4Texture*>(texture->GetDeviceTexture());
  if (!d3d || !native) return pixels;
  IDirect3DSurface9* previous = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  d3d->GetRenderTarget(0, &previous);
  if (d3d->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr) == D3D_OK &&
      d3d->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK) {
    d3d->SetRenderTarget(0, target);
    struct sVertex {
      float x, y, z, rhw, u, v;
    } quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                 {15.5f, -0.5f, 0.5f, 1, 1, 0},
                 {-0.5f, 15.5f, 0.5f, 1, 0, 1},
                 {15.5f, 15.5f, 0.5f, 1, 1, 1}};
    d3d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    d3d->SetTexture(0, native->GetNativeTexture());
    d3d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d3d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d3d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d3d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d3d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d3d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d3d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d3d->SetRenderState(D3DRS_ZENABLE, 0);
    d3d->SetRenderState(D3DRS_LIGHTING, 0);
    d3d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d3d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d3d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d3d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    const bool begun = d3d->BeginScene() == D3D_OK;
    const bool drawn = d3d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(sVertex)) == D3D_OK;
    if (begun) d3d->EndScene();
    d3d->SetTexture(0, nullptr);
    d3d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    D3DLOCKED_RECT locked{};
    if (drawn && d3d->GetRenderTargetData(target, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (uint32 y = 0; y < 16; ++y)
        for (uint32 x = 0; x < 16; ++x)
          pixels.push_back(static_cast<const DWORD*>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0x00FFFFFF);
      copy->UnlockRect();
    }
    d3d->SetRenderTarget(0, previous);
  }
  if (copy) copy->Release();
  if (target) target->Release();
  if (previous) previous->Release();
  return pixels;
}

TEST_F(TextOutputFrameTest, TheBillboardsTextShowsInItsLineColourOverWhatLiesBehind) {
  world.font.advance = 8;
  world.font.glyphHeight = 8;
  const float clear[4] = {0.0f, 0, 0, 0};
  CreateTextOutput(parent.get(), {0, 0, 0}, "frame", 16, 16, clear, 8);
  cTextOutputRefs found;
  FindTextOutput(&found, parent.get(), "frame");
  ASSERT_NE(found.texture, nullptr);
  cJQRefPtr<cSGProceduralTexture> texture;
  texture.Attach(found.texture);
  cJQRefPtr<cTextOutput> output;
  output.Attach(found.output);
  ASSERT_EQ(output->GetRingSize(), 2u);
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  // Two lines: red "ab" (8 x 6 pixels at the top), green "a" (4 x 6 below);
  // each line repaints the texture.
  const uint32 red = 0xFF0000, green = 0x00FF00;
  AddTextOutputLine(parent.get(), "frame", &red, "ab");
  AddTextOutputLine(parent.get(), "frame", &green, "a");

  // The node's quad is 1 x 1 in the plane y = 0.
  auto* node = dynamic_cast<cShapeRefNode*>(parent->GetFirstChild());
  ASSERT_NE(node, nullptr);
  cBoundingBox box;
  node->GetWorldBoundingBox(box);
  EXPECT_NEAR(box.mvMax.x - box.mvMin.x, 1.0f, 1e-4f);
  EXPECT_NEAR(box.mvMax.z - box.mvMin.z, 1.0f, 1e-4f);
  EXPECT_NEAR(box.mvMax.y - box.mvMin.y, 0.0f, 1e-4f);

  const std::vector<uint32> pixels = DrawBlended(mDevice, texture.get());
  ASSERT_EQ(pixels.size(), 256u);
  auto at = [&](uint32 x, uint32 y) { return pixels[y * 16 + x]; };
  EXPECT_EQ(at(1, 1), 0xFF0000u) << std::hex << at(1, 1);
  EXPECT_EQ(at(6, 4), 0xFF0000u);
  EXPECT_EQ(at(2, 9), 0x00FF00u);
  EXPECT_EQ(at(12, 2), 0x0000FFu) << "transparent beside the text";
  EXPECT_EQ(at(6, 10), 0x0000FFu) << "beside the shorter second line";
  EXPECT_EQ(at(2, 15), 0x0000FFu) << "below the glyph rows";
}

}  // namespace
