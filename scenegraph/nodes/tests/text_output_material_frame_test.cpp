// A text billboard drawn the way the preview draws it: its node hands itself
// to a display-list view, the shape renders its quad with the shader the
// material parser builds from the shipped "BillboardTextOutputMaterial"
// script and the billboard's parameters, and the script's stage finds the
// billboard's texture by its name. The text shows in its line colour;
// around it the quad is transparent (blended) or black (opaque background).
// The quad stays in its parent's plane wherever the parent is put, the
// oldest line at its top edge.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/PackedScripts.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TextOutput.h"
#include "scenegraph/nodes/tests/text_output_frame_support.h"

namespace {

// Blocks of 4 pixels per byte, glyph height less two rows high.
struct BlockFont final : cISGFont, cISGFontSource {
  cISGFont* GetFont(const char*, uint32) override { return this; }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return 8; }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char*, uint32 length, uint32 color) override {
    for (sint32 r = y; r < y + 6; ++r)
      for (sint32 c = x; c < x + sint32(4 * length); ++c)
        if (r >= 0 && c >= 0 && uint32(r) < level.mnHeight && uint32(c) < level.mnWidth)
          reinterpret_cast<uint32*>(level.mpBits + size_t(r) * level.mnPitch)[c] = color;
  }
};

class TextOutputMaterialFrameTest : public textouttest::BillboardScriptsTest {
 protected:
  TextOutputMaterialFrameTest() : BillboardScriptsTest("/tmp/jq-billboard-scripts-XXXXXX") {}
  cISGFontSource* FontSource() override { return &font; }
  void TearDown() override {
    parent.Clear();
    BillboardScriptsTest::TearDown();
  }
  // One frame of the billboard node with an identity camera and projection.
  std::vector<uint32> Frame(cShapeRefNode* node) { return DrawFrame(node, 1); }

  BlockFont font;
  cJQRefPtr<cTransformNode> parent;
};

TEST_F(TextOutputMaterialFrameTest, TheTextShowsInItsLineColourThroughTheShippedMaterial) {
  const struct {
    const char* name;
    float background[4];  // alpha, red, green, blue
    uint32 around;        // the frame where the texture is transparent
  } kCases[] = {
      {"blended", {0.0f, 0, 0, 0}, 0x0000FF},
      {"opaque", {1.0f, 0, 0, 0}, 0x000000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The quad lies in the parent's plane y = 0; turned a quarter about x
    // and pushed to depth 0.5 it faces the identity camera and covers
    // x -0.5..0.5, y -0.5..0.5 of clip space: pixels 16..48 by 12..36.
    parent = new cTransformNode();
    parent->SetTranslationRotation({0, 0, 0.5f}, cQuaternion::FromAxisAngle({1, 0, 0}, 1.5707964f));
    CreateTextOutput(parent.get(), {0, 0, 0}, c.name, 16, 16, c.background, 8);
    auto* node = dynamic_cast<cShapeRefNode*>(parent->GetFirstChild());
    ASSERT_NE(node, nullptr);
    const uint32 red = 0xFF0000, green = 0x00FF00;
    AddTextOutputLine(parent.get(), c.name, &red, "ab");
    AddTextOutputLine(parent.get(), c.name, &green, "a");

    const std::vector<uint32> pixels = Frame(node);
    ASSERT_EQ(pixels.size(), 64u * 48u);
    ASSERT_FALSE(shaders.built.empty()) << "the node drew with its material";
    uint32 reds = 0, greens = 0;
    for (uint32 y = 0; y < 48; ++y)
      for (uint32 x = 0; x < 64; ++x) {
        const uint32 p = pixels[y * 64 + x] & 0xFFFFFF;
        const bool inside = x >= 16 && x < 48 && y >= 12 && y < 36;
        if (p == red || p == green) {
          EXPECT_TRUE(inside) << x << "," << y;
        }
        reds += p == red;
        greens += p == green;
      }
    // "ab" covers 8 x 6 of the 16 x 16 texels, "a" 4 x 6; each texel is
    // 2 x 1.5 pixels (edges may be filtered).
    EXPECT_GT(reds, 40u);
    EXPECT_LT(reds, 160u);
    EXPECT_GT(greens, 15u);
    EXPECT_LT(greens, reds);
    EXPECT_EQ(pixels[2 * 64 + 2] & 0xFFFFFF, 0x0000FFu) << "the cleared target outside the quad";
    EXPECT_EQ(pixels[24 * 64 + 32] & 0xFFFFFF, c.around) << std::hex << pixels[24 * 64 + 32];
    parent.Clear();
  }
}

TEST_F(TextOutputMaterialFrameTest, TheQuadStaysInItsParentsPlaneWithTheOldestLineOnTop) {
  // The billboard's quad does not turn to the camera: it lies in its
  // parent's plane y = 0, texture row 0 at the parent's +z edge and column 0
  // at its -x edge. Stood upright before the identity camera (a quarter
  // turn about x, +z to the screen's top) it covers pixels 16..47 by
  // 12..35, a texel 2 x 1.5 pixels: red "ab" in texel rows 0..5 and columns
  // 0..7, green "a" in rows 8..13 and columns 0..3.
  struct sBox {
    int x0, x1, y0, y1;
  };
  const struct {
    const char* name;
    cVector3 position;  // of the node above the parent
    float turnAboutY;   // of the node above the parent, radians
    sBox red, green;
  } kCases[] = {
      {"upright before the camera", {0, 0, 0.5f}, 0.0f, {16, 31, 12, 20}, {16, 23, 24, 32}},
      {"moved a quarter to the right", {0.25f, 0, 0.5f}, 0.0f, {24, 39, 12, 20}, {24, 31, 24, 32}},
      {"seen from behind: mirrored", {0, 0, 0.5f}, 3.1415927f, {32, 47, 12, 20}, {40, 47, 24, 32}},
  };
  const float clear[4] = {0.0f, 0, 0, 0};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cTransformNode> above(new cTransformNode());
    above->SetTranslationRotation(c.position, cQuaternion::FromAxisAngle({0, 1, 0}, c.turnAboutY));
    parent = new cTransformNode();
    parent->SetTranslationRotation({0, 0, 0}, cQuaternion::FromAxisAngle({1, 0, 0}, -1.5707964f));
    above->AddChild(parent.get());
    CreateTextOutput(parent.get(), {0, 0, 0}, "placed", 16, 16, clear, 8);
    auto* node = dynamic_cast<cShapeRefNode*>(parent->GetFirstChild());
    ASSERT_NE(node, nullptr);
    const uint32 red = 0xFF0000, green = 0x00FF00;
    AddTextOutputLine(parent.get(), "placed", &red, "ab");
    AddTextOutputLine(parent.get(), "placed", &green, "a");

    const std::vector<uint32> pixels = Frame(node);
    ASSERT_EQ(pixels.size(), 64u * 48u);
    sBox seen[2] = {{99, -1, 99, -1}, {99, -1, 99, -1}};
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32 p = pixels[size_t(y) * 64 + size_t(x)] & 0xFFFFFF;
        if (p != red && p != green) continue;
        sBox& b = seen[p == red ? 0 : 1];
        b = {std::min(b.x0, x), std::max(b.x1, x), std::min(b.y0, y), std::max(b.y1, y)};
      }
    // Edge texels may be filtered into their neighbours: one pixel of play.
    const sBox* wanted[2] = {&c.red, &c.green};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k == 0 ? "red" : "green");
      EXPECT_NEAR(seen[k].x0, wanted[k]->x0, 1);
      EXPECT_NEAR(seen[k].x1, wanted[k]->x1, 1);
      EXPECT_NEAR(seen[k].y0, wanted[k]->y0, 1);
      EXPECT_NEAR(seen[k].y1, wanted[k]->y1, 1);
    }
    parent->RemoveChild(node);
    above->RemoveChild(parent.get());
    parent.Clear();
  }
}

}  // namespace
