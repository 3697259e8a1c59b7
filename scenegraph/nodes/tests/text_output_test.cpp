// Text-output billboards with a fake font: the ring of lines and its size
// (including the font without a line advance and no font at all), lines
// overwritten oldest first and drawn oldest first, the colour byte, the
// material's parameters, reuse of the texture after the node is removed,
// parent identities that a new node at a freed address never inherits, and
// headless frames in which the billboard's text shows in its line colour.
// A parent's textures go once the parent and the materials holding them do.
// The frames are compared texel by texel with a reference laid out from the
// lines added (empty, one character, wider than the texture, more lines
// than fit, bytes above 0x7F), also through a 16-bit level, and over a
// sequence of frames: refilled when a line changes and not by drawing, after
// the node went and came back, after the device texture was made again, and
// with the font gone and back.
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
#include "scenegraph/nodes/tests/text_output_test_support.h"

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
  textouttest::BillboardServices services;

  void Start() {
    SGMaterialsInstall();
    services.Start(&font);
  }
  void Stop() {
    services.Stop();
    JQResetModuleCOMDirector();
  }
};

// The billboard's text output (with a reference), null when none is found.
cJQRefPtr<cTextOutput> OutputOf(cCompositionTreeNode* parent, const char* name) {
  auto found = textouttest::FindHeldTextOutput(parent, name);
  EXPECT_EQ(found.texture == nullptr, found.output == nullptr);
  return found.output;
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

// Draws the texture over a target of the given size (16 x 16 unless told)
// cleared to blue, one texel per pixel, blended by its alpha as the
// billboard material does, and reads the target back (empty when a step
// fails).
std::vector<uint32> DrawBlended(cJQGraphic4Device* device, cSGProceduralTexture* texture, uint32 width = 16,
                                uint32 height = 16) {
  using namespace nJQD3D9;
  std::vector<uint32> pixels;
  IDirect3DDevice9* d3d = device->GetDirect3DDevice();
  auto* native = dynamic_cast<cJQGraphic4Texture*>(texture->GetDeviceTexture());
  if (!d3d || !native) return pixels;
  IDirect3DSurface9* previous = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  d3d->GetRenderTarget(0, &previous);
  if (d3d->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr) == D3D_OK &&
      d3d->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK) {
    d3d->SetRenderTarget(0, target);
    const float w = float(width) - 0.5f, h = float(height) - 0.5f;
    struct sVertex {
      float x, y, z, rhw, u, v;
    } quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {w, -0.5f, 0.5f, 1, 1, 0}, {-0.5f, h, 0.5f, 1, 0, 1}, {w, h, 0.5f, 1, 1, 1}};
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
      for (uint32 y = 0; y < height; ++y)
        for (uint32 x = 0; x < width; ++x)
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

// What the billboard must show, pixel by pixel, as DrawBlended draws it over
// blue: of the lines added (colour, text) the newest that fit the texture's
// height (height / line advance of them, at least one) oldest first from the
// top, line i from row i x the glyph height at column 0, each as the fake
// font draws it (a block 4 texels per byte wide and glyph height - 2 rows
// high) in its colour with the top byte made opaque, cut at the texture's
// edges; blue wherever no text is.
std::vector<uint32> ReferenceBillboard(const std::vector<std::pair<uint32, std::string>>& added, uint32 width,
                                       uint32 height, uint32 advance, uint32 glyphHeight) {
  std::vector<uint32> pixels(size_t(width) * height, 0x0000FFu);
  const size_t fit = std::max<size_t>(1, height / advance);
  const size_t first = added.size() > fit ? added.size() - fit : 0;
  for (size_t i = first; i < added.size(); ++i) {
    const uint32 top = uint32(i - first) * glyphHeight;
    const uint32 right = std::min<uint32>(width, 4 * uint32(added[i].second.size()));
    for (uint32 y = top; y < top + glyphHeight - 2 && y < height; ++y)
      for (uint32 x = 0; x < right; ++x) pixels[size_t(y) * width + x] = added[i].first & 0xFFFFFF;
  }
  return pixels;
}

// The pixels where `drawn` differs from `expected`, as "x,y: drawn/expected"
// (the first few), for a failure message.
std::string Differences(const std::vector<uint32>& drawn, const std::vector<uint32>& expected, uint32 width) {
  if (drawn.size() != expected.size()) return "drawn " + std::to_string(drawn.size()) + " pixels";
  std::string text;
  uint32 count = 0;
  for (size_t i = 0; i < drawn.size(); ++i)
    if (drawn[i] != expected[i] && ++count <= 4) {
      char one[64];
      std::snprintf(one, sizeof one, " %u,%u: %06X/%06X", uint32(i % width), uint32(i / width), drawn[i], expected[i]);
      text += one;
    }
  return count ? std::to_string(count) + " pixels differ:" + text : "";
}

TEST_F(TextOutputFrameTest, TheDeviceShowsTheHeldLinesLaidOutAsTheReference) {
  // 32 x 16 texels, a line advance of 5 and glyph lines 5 high: three lines
  // of 3 rows at rows 0, 5 and 10, each at most 8 bytes wide.
  world.font.advance = 5;
  world.font.glyphHeight = 5;
  const uint32 red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, yellow = 0xFFFF00, white = 0xFFFFFF;
  using tLines = std::vector<std::pair<uint32, std::string>>;
  const struct {
    const char* name;
    tLines lines;
  } kCases[] = {
      {"no line", {}},
      {"an empty line", {{red, ""}}},
      {"one character", {{red, "a"}}},
      {"a line wider than the texture", {{green, "0123456789"}}},
      {"more lines than the texture holds",
       {{red, "a"}, {green, "bb"}, {blue | 0x7F000000, "ccc"}, {yellow, "dddd"}, {white, "eeeee"}}},
      {"bytes above 0x7F, passed on as they are", {{yellow, "\xC3\xA9\xFF"}, {red, "caf\xE9"}}},
  };
  CreateTextOutput(parent.get(), {0, 0, 0}, "ref", 32, 16, kOpaqueBlack, 8);
  cTextOutputRefs found;
  FindTextOutput(&found, parent.get(), "ref");
  ASSERT_NE(found.texture, nullptr);
  cJQRefPtr<cSGProceduralTexture> texture;
  texture.Attach(found.texture);
  cJQRefPtr<cTextOutput> output;
  output.Attach(found.output);
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearTextOutput(parent.get(), "ref");
    world.font.drawn.clear();
    for (const auto& [color, text] : c.lines) AddTextOutputLine(parent.get(), "ref", &color, text.c_str());
    // The last refill handed the font the newest text with its byte length.
    if (!c.lines.empty() && !c.lines.back().second.empty()) {
      ASSERT_FALSE(world.font.drawn.empty());
      EXPECT_EQ(world.font.drawn.back().text, c.lines.back().second);
    }
    const std::vector<uint32> expected = ReferenceBillboard(c.lines, 32, 16, 5, 5);
    EXPECT_EQ(Differences(DrawBlended(mDevice, texture.get(), 32, 16), expected, 32), "");

    // A level of another layout (16 bits, 4 per channel) gets the same
    // texels through its format: the line colour where text is, transparent
    // black elsewhere, every row from its own start.
    const uint32 pitch = 40 * 2;
    std::vector<uint16> level(size_t(pitch / 2) * 16, 0xBEEF);
    cJQGraphic4MemorySurface surface(reinterpret_cast<uint8*>(level.data()),
                                     JQGetPixelFormatTable()->GetByFormat(nJQD3D9::D3DFMT_A4R4G4B4), 32, 16,
                                     sint32(pitch));
    surface.AddRef();  // on the stack: never deleted by a release
    output->Fill(&surface);
    std::vector<uint32> converted(32 * 16, 0x0000FFu);
    bool paddingKept = true;
    for (uint32 y = 0; y < 16; ++y)
      for (uint32 x = 0; x < 40; ++x) {
        const uint16 p = level[size_t(y) * 40 + x];
        if (x >= 32) {
          paddingKept = paddingKept && p == 0xBEEF;
        } else if (p != 0) {
          // Opaque texels widen back to 8 bits per channel (0xF -> 0xFF).
          converted[size_t(y) * 32 + x] = (p >> 12) != 0xF ? 0xBAD : ((p >> 8) & 0xF) * 0x110000u +
                                                                        ((p >> 4) & 0xF) * 0x1100u + (p & 0xF) * 0x11u;
        }
      }
    EXPECT_TRUE(paddingKept) << "bytes past the row are not the level's";
    EXPECT_EQ(Differences(converted, expected, 32), "");
  }
}

TEST_F(TextOutputFrameTest, OverFramesTheTextureIsRefilledWhenItsTextChangesAndAfterTheDeviceComesBack) {
  world.font.advance = 5;
  world.font.glyphHeight = 5;
  const uint32 red = 0xFF0000, green = 0x00FF00, yellow = 0xFFFF00;
  std::vector<std::pair<uint32, std::string>> added;
  auto add = [&](uint32 color, const char* text) {
    added.emplace_back(color, text);
    AddTextOutputLine(parent.get(), "frames", &color, text);
  };
  auto texture = [&] {
    cTextOutputRefs found;
    FindTextOutput(&found, parent.get(), "frames");
    cJQRefPtr<cSGProceduralTexture> held;
    held.Attach(found.texture);
    if (found.output) found.output->Release();
    return held;
  };
  auto frame = [&] { return DrawBlended(mDevice, texture().get(), 32, 16); };

  CreateTextOutput(parent.get(), {0, 0, 0}, "frames", 32, 16, kOpaqueBlack, 8);
  ASSERT_NE(texture().get(), nullptr);
  texture()->CreateDeviceResources();  // as the material's shader does when it is built
  world.font.drawn.clear();
  add(red, "ab");
  EXPECT_EQ(world.font.drawn.size(), 1u) << "one line, one refill";
  EXPECT_EQ(Differences(frame(), ReferenceBillboard(added, 32, 16, 5, 5), 32), "");
  EXPECT_EQ(Differences(frame(), ReferenceBillboard(added, 32, 16, 5, 5), 32), "");
  EXPECT_EQ(world.font.drawn.size(), 1u) << "drawing frames refills nothing";

  // The node goes while a line is added; a new node shows it.
  RemoveTextOutput(parent.get(), "frames");
  MaterialManagerInstance().FlushReleases();
  add(green, "c");
  CreateTextOutput(parent.get(), {0, 0, 0}, "frames", 32, 16, kOpaqueBlack, 8);
  texture()->CreateDeviceResources();
  EXPECT_EQ(Differences(frame(), ReferenceBillboard(added, 32, 16, 5, 5), 32), "");

  // The device texture goes and comes back with the device: refilled.
  texture()->ReleaseDeviceResources();
  ASSERT_FALSE(texture()->IsCreated());
  TextureManagerInstance().RestoreTextures();
  ASSERT_TRUE(texture()->IsCreated());
  EXPECT_EQ(Differences(frame(), ReferenceBillboard(added, 32, 16, 5, 5), 32), "");

  // Without a font the refill leaves the texture transparent; with the font
  // back the next line shows all three.
  SGProvideFontSource(nullptr);
  texture()->ReleaseDeviceResources();
  TextureManagerInstance().RestoreTextures();
  EXPECT_EQ(Differences(frame(), ReferenceBillboard({}, 32, 16, 5, 5), 32), "");
  SGProvideFontSource(&world.font);
  add(yellow, "defghijkl");
  EXPECT_EQ(Differences(frame(), ReferenceBillboard(added, 32, 16, 5, 5), 32), "");
}

}  // namespace
