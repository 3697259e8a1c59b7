// The display list's dump: the render shader context text, a view block compared with a text
// written by hand, and DumpFrames across frames (closed after the given frames, a file that
// cannot be opened).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/core/JQCOM.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/JQGraphic4Events.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/DisplayListDump.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"

namespace {

using namespace nDisplayListDump;

// Format index 127 is never registered in these tests: its text is empty.
constexpr uint32 kNoFormat = 127u << 3;

// Packs light counts into words 0 and 1 as a 64-bit value with four bits per type. Each field
// holds the running total up to its type, so a type's count is its field minus the one before.
// Counts {0, 0, 1, 2} give fields 0, 0, 1, 3 and then 3 up to type 11: word 0 is 0x33333100 and
// word 1 is 0x3333. The total must not exceed 15, or it would spill into the next field.
void SetLightCounts(cRenderShaderContext& c, const uint32 perType[12]) {
  uint64 pair = 0;
  uint32 field = 0;
  // Type 0 is skipped: perType[0] is not read and field 0 stays 0.
  for (uint32 t = 1; t < 12; ++t) {
    field += perType[t];
    pair |= uint64(field) << (4 * t);
  }
  c.w[0] = uint32(pair);
  c.w[1] = uint32(pair >> 32);
}

TEST(DisplayListDump, RenderShaderContextText) {
  struct Case {
    // The cases place the flags hwvp, skin and morph in bits 0 to 2, the format index from bit 3,
    // vrt from bit 10, tfs from bit 14 and morphs from bit 21.
    uint32 w2;
    // Types not listed in a case are 0. When all are 0, the text has no "lights:" part.
    uint32 perType[12];
    const char* text;
  };
  const Case cases[] = {
      {kNoFormat | 1 | 4 | (1u << 10) | (3u << 21), {0, 0, 1, 2}, "vf: vrt:1 tfs:0 morphs:3 flags:hwvp|morph lights:point 1,spot 2"},
      {kNoFormat | 2 | (5u << 14), {}, "vf: vrt:0 tfs:5 morphs:0 flags:skin"},
      {kNoFormat | 7, {0, 1, 0, 0, 0, 1}, "vf: vrt:0 tfs:0 morphs:0 flags:hwvp|skin|morph lights:directional 1,linearFog 1"},
      {kNoFormat | (15u << 10), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "vf: vrt:15 tfs:0 morphs:0 lights:user4 2"},
  };
  for (const Case& c : cases) {
    cRenderShaderContext ctx;
    ctx.w[2] = c.w2;
    SetLightCounts(ctx, c.perType);
    EXPECT_EQ(RenderShaderContextText(ctx), c.text);
  }
}

// Stands in for the nodes of both lights and of the renderable. Only lastModified differs between
// them, and it feeds the "Last modified frame" lines.
struct Node final : cISGRenderable {
  uint32 lastModified = 0;
  void SubmitRenderParts(cRenderContext*, uint32) override {}
  void GetRenderGroupMaskAndId(uint32 out[2]) override { out[0] = out[1] = 0; }
  uint32 GetRenderGroupMatchMode() override { return 2; }
  uint32 GetLastModifiedFrame() override { return lastModified; }
  cCompositionTreeNode* GetRenderableTreeNode() override { return nullptr; }
};

// Lights 1 has parameters, light 2 none.
struct Access final : cIDisplayListLightAccess {
  cILight* withParameters = nullptr;
  // Type 2 is returned for both lights, yet the expected text calls the second one a spot. The
  // name comes from the record's mnType, not from here.
  uint32 GetLightType(cILight*) override { return 2; }
  bool GetLightParameters(cILight* l, const cRenderPart*, float out[8]) override {
    if (l != withParameters) return false;
    // In order: three diffuse values, specular, falloff, range, cone angle and penumbra. 0.125
    // lies exactly between two two-digit values and is printed as 0.12.
    const float p[8] = {0.5f, 0.25f, 0.125f, 1, 2, 3, 4, 5};
    std::copy(p, p + 8, out);
    return true;
  }
  float GetLightInfluence(cILight*, const cBoundingBox&, const cTransform&) override { return 1; }
  const cIShaderLight* GetShaderLight(cILight*) override { return nullptr; }
};

// `from` must not be empty: an empty string is found at every position, so the text would grow
// without end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(DisplayListDump, ViewBlockMatchesTheHandWrittenText) {
  // Only the addresses count. Access compares the pointers and does not look behind them, so plain
  // ints can serve as lights.
  int a = 0, b = 0;  // the lights' identities
  Node pointNode, spotNode, renderableNode;
  pointNode.lastModified = 7;
  spotNode.lastModified = 12;
  renderableNode.lastModified = 3;
  Access access;
  access.withParameters = reinterpret_cast<cILight*>(&a);
  cLightRecord point, spot;
  point.mpLight = reinterpret_cast<cILight*>(&a);
  point.mpNode = &pointNode;
  point.mnType = 2;
  spot.mpLight = reinterpret_cast<cILight*>(&b);
  spot.mpNode = &spotNode;
  spot.mnType = 3;
  // The block only points to this array and its records, so they must live until ViewBlockText has
  // returned. The count of 2 set below has to match the array's length.
  const cLightRecord* records[2] = {&point, &spot};
  cPartLightBlock block;
  block.mShader.ambient[0] = 0.2f;
  block.mShader.ambient[1] = 0.1f;
  block.mShader.count = 2;
  block.mpRecords = records;
  cRenderableEntry entry;
  entry.mpRenderable = &renderableNode;

  cRenderPart parts[2];
  parts[0].mnLayer = 1;
  parts[0].mnMaterialHandle = 7;
  parts[0].mnGlobalPartIndex = 4;
  parts[0].mnPartIndex = 2;
  // 5 sets two bits, and the Flags line shows a name for each of them.
  parts[0].mnFlags = 5;
  parts[0].mfAlphaDepth = 0.5f;
  parts[0].mpRenderable = &entry;
  parts[0].mContext.w[2] = kNoFormat;
  // One point and one spot light, the same as in the block, so that the context line and the light
  // columns agree.
  const uint32 perType[12] = {0, 0, 1, 1};
  SetLightCounts(parts[0].mContext, perType);
  parts[0].mpLights = &block;
  // The second part has neither renderable nor light block. Its last modified frame is printed as
  // 0 and the light rows are left out, while the ambient row remains with zeros.
  parts[1].mnMaterialHandle = 9;
  parts[1].mnAlphaSortGroup = -1;
  parts[1].mContext.w[2] = kNoFormat | 2;

  // Spaces at line ends count. Each light column is as wide as its longest cell plus one space:
  // "0.5 0.25 0.12" makes the first 14 wide, the eight-digit address makes the second 9.
  const char* golden =
      "   -----View (viewer render type = 3)-----\n"
      "   Num geom parts: 2\n"
      "      >>>0<<<\n"
      "      Layer:                 1\n"
      "      Shader:                00000000\n"
      "      Material:              'brick', Handle: 7\n"
      "      Geometry:              00000000\n"
      "      Global part index:     4\n"
      "      Part index:            2\n"
      "      Flags:                 kFlagRenderAlways kFlagModifiedThisFrame\n"
      "      Alpha sort:            0, 0.5\n"
      "      Renderable node:       00000000\n"
      "      Last modified frame:   3\n"
      "      Render shader context: vf: vrt:0 tfs:0 morphs:0 lights:point 1,spot 1\n"
      "      Lights:                point         spot     \n"
      "      Address:               AAAAAAAA      BBBBBBBB \n"
      "      Last modified frame:   7             12       \n"
      "      Diffuse color:         0.5 0.25 0.12 NA       \n"
      "      Specular color:        1             NA       \n"
      "      Falloff, range:        2, 3          NA       \n"
      "      Cone angle, penumbra:  4, 5          NA       \n"
      "      Ambient:               0.2 0.1 0\n"
      "      >>>1<<<\n"
      "      Layer:                 0\n"
      "      Shader:                00000000\n"
      "      Material:              '', Handle: 9\n"
      "      Geometry:              00000000\n"
      "      Global part index:     0\n"
      "      Part index:            0\n"
      "      Flags:                 0\n"
      "      Alpha sort:            -1, 0\n"
      "      Renderable node:       00000000\n"
      "      Last modified frame:   0\n"
      "      Render shader context: vf: vrt:0 tfs:0 morphs:0 flags:skin\n"
      "      Ambient:               0 0 0\n"
      "\n";
  char ha[16], hb[16];
  // The text shows the low 32 bits of an address as eight digits, just as long as the placeholder,
  // so the columns stay aligned.
  std::snprintf(ha, sizeof ha, "%08x", uint32(uintptr_t(&a)));
  std::snprintf(hb, sizeof hb, "%08x", uint32(uintptr_t(&b)));
  // The inserted digits are lower case, so the first address cannot contain the second
  // placeholder.
  const std::string expected = Replace(Replace(golden, "AAAAAAAA", ha), "BBBBBBBB", hb);
  // Handle 9 has no name here, which gives the empty quotes in the second part.
  auto name = [](sint32 h) { return std::string(h == 7 ? "brick" : ""); };
  EXPECT_EQ(ViewBlockText(3, parts, 2, name, &access), expected);
}

// A 16 x 16 view of render type 2 that collects no lights, its renderer's
// calls counted.
struct Viewer final : sgtest::cTestViewer {
  sgtest::cCountingRenderer counter;
  Viewer() {
    width = height = depth = 16;
    renderType = 2;
    lightMask = 0;
    // This points into the object itself, so a copied viewer would still refer to the counter of
    // the first.
    renderer = &counter;
  }
};

class DisplayListDumpFrames : public sgtest::DisplayListTestBase {
 protected:
  // One frame of two views.
  void Frame() {
    // A view has to lie between BeginScene and EndScene. Two views per frame explain why the
    // expected text repeats `view` and why one frame renders twice.
    list->BeginFrame(0);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    for (int v = 0; v < 2; ++v) {
      list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity());
      list->EndView(0, nullptr, 0);
    }
    list->EndScene();
  }
  // Returns the whole file, or an empty string if it cannot be opened.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Viewer viewer;
};

TEST_F(DisplayListDumpFrames, ClosedAfterTheGivenFramesAndUnopenableFilesSkipped) {
  const std::string path = ::testing::TempDir() + "display_list_dump.txt";
  const std::string view = "   -----View (viewer render type = 2)-----\n   Num geom parts: 0\n\n";
  list->DumpFrames(path.c_str(), 1);
  Frame();
  Frame();  // after the stream closed: not written
  // Only frame 1 is in the file although two were drawn. Frame 2 is still counted, which is why
  // the next dump begins with number 3.
  EXPECT_EQ(Read(path), "-----Scene-----\nFrame number: 1\n" + view + view);

  // 0 frames: open until another DumpFrames replaces it.
  list->DumpFrames(path.c_str(), 0);
  Frame();
  Frame();
  // A null path ends the open dump, so the file is complete before it is read.
  list->DumpFrames(nullptr, 0);
  // The text of the first dump is gone: opening the same path again starts the file anew.
  EXPECT_EQ(Read(path), "-----Scene-----\nFrame number: 3\n" + view + view + "-----Scene-----\nFrame number: 4\n" +
                            view + view);

  // A file that cannot be opened: no dump, drawing goes on.
  viewer.counter.renders = 0;
  list->DumpFrames("/nonexistent-directory/dump.txt", 1);
  Frame();
  // One render for each of the two views. The counter was set to 0 before this frame, since the
  // earlier frames had counted too.
  EXPECT_EQ(viewer.counter.renders, 2u);
  std::remove(path.c_str());
}

}  // namespace
