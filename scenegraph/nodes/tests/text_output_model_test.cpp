// Text-output billboards against a model of what they hold and show.
//
// Seeded sequences of the five free functions on a few parents and names
// (names with '%' in them too), with textures made, let go and made again as
// a device reset does, the font gone and back and its line advance changed
// between billboards. After every step the model's billboards are compared
// with the real ones: the parent's billboard children and their placement,
// the ring size, the lines written and the held lines oldest first, and, for
// every texture the device holds, its texels read back from the headless
// device: transparent black except the held lines, oldest at the top, one
// glyph line height apart, in their colours with an opaque top byte, cut at
// the texture's edges, bytes the font lacks left blank; text added while the
// texture was not on the device shows once it is made. The ring also stays
// full and in order when the count of lines written passes its range.
//
// Seeded placements of the parent drawn through the shipped material before
// an identity camera, every pixel traced back onto the quad and compared
// with the model's texel there; and a billboard made again shows, when
// drawn, the lines added while it was gone.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/PackedScripts.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/TextOutput.h"
#include "scenegraph/nodes/tests/text_output_frame_support.h"
#include "scenegraph/nodes/tests/text_output_test_support.h"

// Sets a text output's count of lines written, to reach the end of its range
// without four thousand million calls.
struct cTextOutputTestAccess {
  static void SetLinesWritten(cTextOutput& output, uint32 count) { output.mnWritten = count; }
};

namespace {

// A font of blocks: byte j of a text is a block of 4 columns from x + 4 j,
// glyph height - 2 rows high, in the colour; the bytes it lacks ('#' and
// 0x80..0x9F) leave their 4 columns untouched.
bool ModelFontLacks(uint8 byte) { return byte == '#' || (byte >= 0x80 && byte <= 0x9F); }

struct ModelBlockFont final : cISGFont, cISGFontSource {
  bool present = true;
  uint32 advance = 6, glyphHeight = 5;
  std::vector<uint32> lengths;  // byte lengths handed to DrawText

  cISGFont* GetFont(const char*, uint32) override { return present ? this : nullptr; }
  uint32 GetTextWidth(const char*, uint32 length) override { return 4 * length; }
  uint32 GetLineHeight() override { return advance; }
  uint32 GetLineAdvance() override { return advance; }
  uint32 GetGlyphLineHeight() override { return glyphHeight; }
  void DrawText(const sSGLockedLevel& level, sint32 x, sint32 y, const char* text, uint32 length,
                uint32 color) override {
    lengths.push_back(length);
    for (uint32 j = 0; j < length; ++j) {
      if (ModelFontLacks(uint8(text[j]))) continue;
      for (sint32 r = y; r < y + sint32(glyphHeight) - 2; ++r)
        for (sint32 c = x + sint32(4 * j); c < x + sint32(4 * j + 4); ++c)
          if (r >= 0 && c >= 0 && uint32(r) < level.mnHeight && uint32(c) < level.mnWidth)
            std::memcpy(level.mpBits + size_t(r) * level.mnPitch + size_t(c) * 4, &color, 4);
    }
  }
};

struct ModelLine {
  uint32 color;
  std::string text;
  bool operator==(const ModelLine&) const = default;
};
void PrintTo(const ModelLine& line, std::ostream* os) {
  char color[16];
  std::snprintf(color, sizeof color, "%08X", line.color);
  *os << "{" << color << ", \"" << line.text.substr(0, 24) << (line.text.size() > 24 ? "...\"}" : "\"}");
}

// One billboard texture as the model sees it.
struct ModelTexture {
  uint32 ring = 1;
  uint64 written = 0;            // AddLine calls since creation or the last Clear
  std::vector<ModelLine> lines;  // every line since, oldest first
  bool onDevice = false;
  // Set when the billboard's node went or came back over this texture: the
  // device lets go of a texture that no material holds (until a material
  // is built and makes it again).
  bool mayBeLetGo = false;
  // What the device texture shows: the held lines of its last fill, drawn
  // with that fill's glyph height, or nothing when the font was missing.
  std::vector<ModelLine> shown;
  uint32 shownGlyphHeight = 0;
  bool shownBlank = true;

  std::vector<ModelLine> Held() const {
    const size_t n = std::min<size_t>(ring, lines.size());
    return std::vector<ModelLine>(lines.end() - ptrdiff_t(n), lines.end());
  }
};

struct ModelBillboardNode {
  std::string name;
  cVector3 position;
};

// The texels a fill leaves on a width x height level.
std::vector<uint32> ModelTexels(const ModelTexture& t, uint32 width, uint32 height) {
  std::vector<uint32> texels(size_t(width) * height, 0);
  if (t.shownBlank) return texels;
  const uint32 h = t.shownGlyphHeight;
  for (size_t i = 0; i < t.shown.size(); ++i) {
    const std::string& text = t.shown[i].text;
    for (size_t j = 0; j < text.size(); ++j) {
      if (ModelFontLacks(uint8(text[j]))) continue;
      for (uint64 y = uint64(i) * h; y < uint64(i) * h + (h >= 2 ? h - 2 : 0) && y < height; ++y)
        for (uint64 x = 4 * j; x < 4 * j + 4 && x < width; ++x) texels[size_t(y) * width + size_t(x)] = t.shown[i].color;
    }
  }
  return texels;
}

class TextOutputModelTest : public sgtest::GraphicsSceneGraphTest {
 protected:
  void SetUp() override {
    GraphicsSceneGraphTest::SetUp();
    if (HasFatalFailure()) return;
    services.Start(&font);
  }
  void TearDown() override {
    parents.clear();
    services.Stop();
    GraphicsSceneGraphTest::TearDown();
  }

  // The billboard's texture, with a reference (null when none is found).
  cJQRefPtr<cSGProceduralTexture> TextureOf(size_t parent, const std::string& name) {
    return textouttest::FindHeldTextOutput(parents[parent].get(), name.c_str()).texture;
  }
  cJQRefPtr<cTextOutput> OutputOf(size_t parent, const std::string& name) {
    return textouttest::FindHeldTextOutput(parents[parent].get(), name.c_str()).output;
  }

  // Level 0 of the device texture as 32-bit texels, with its size.
  static std::vector<uint32> ReadLevel(cSGProceduralTexture* texture, uint32& width, uint32& height) {
    std::vector<uint32> texels;
    width = height = 0;
    cIJQGraphic4Texture* device = texture->GetDeviceTexture();
    cIJQGraphic4Surface* surface = device ? device->GetLevelSurface(0, 0) : nullptr;
    void* p = nullptr;
    if (!surface || !surface->QueryInterface(kIIDJQGraphic4LockableSurface, &p)) return texels;
    auto* lockable = static_cast<cIJQGraphic4LockableSurface*>(p);
    cJQGraphic4SurfaceLock lock;
    if (lockable->LockAll(&lock, true) && lock.bits) {
      width = lock.rowBytes / 4;
      height = lock.rowCount;
      for (uint32 r = 0; r < lock.rowCount; ++r)
        for (uint32 x = 0; x < width; ++x) {
          uint32 v;
          std::memcpy(&v, lock.bits + sint64(r) * lock.pitch + size_t(x) * 4, 4);
          texels.push_back(v);
        }
      lockable->Unlock(&lock);
    }
    lockable->Release();
    return texels;
  }

  // The first differing texel as "x,y: real/model", or "".
  static std::string FirstDifference(const std::vector<uint32>& real, const std::vector<uint32>& model,
                                     uint32 width) {
    for (size_t i = 0; i < real.size() && i < model.size(); ++i)
      if (real[i] != model[i]) {
        char text[80];
        std::snprintf(text, sizeof text, "%u,%u: %08X/%08X", uint32(i % width), uint32(i / width), real[i], model[i]);
        return text;
      }
    return real.size() == model.size() ? "" : "sizes differ";
  }

  // Every billboard of the model against the real one.
  void Compare(std::map<std::pair<size_t, std::string>, ModelTexture>& textures,
               const std::vector<std::vector<ModelBillboardNode>>& nodes) {
    for (size_t p = 0; p < parents.size(); ++p) {
      std::vector<std::string> names;
      for (cCompositionTreeNode* c = parents[p]->GetFirstChild(); c; c = c->GetNextSibling()) {
        names.push_back(c->GetName() ? c->GetName() : "");
        auto* node = dynamic_cast<cShapeRefNode*>(c);
        ASSERT_NE(node, nullptr);
        const size_t k = names.size() - 1;
        if (k < nodes[p].size()) {
          cRigidTransform world;
          node->GetWorldTransform(world);
          EXPECT_FLOAT_EQ(world.mvTranslation.x, nodes[p][k].position.x);
          EXPECT_FLOAT_EQ(world.mvTranslation.y, nodes[p][k].position.y);
          EXPECT_FLOAT_EQ(world.mvTranslation.z, nodes[p][k].position.z);
        }
      }
      std::vector<std::string> expected;
      for (const auto& n : nodes[p]) expected.push_back("@@TextOutput_" + n.name);
      EXPECT_EQ(names, expected) << "parent " << p;
    }
    for (auto& [key, model] : textures) {
      SCOPED_TRACE("parent " + std::to_string(key.first) + " billboard " + key.second);
      auto output = OutputOf(key.first, key.second);
      ASSERT_NE(output.get(), nullptr);
      EXPECT_EQ(output->GetRingSize(), model.ring);
      EXPECT_EQ(output->GetLinesWritten(), uint32(model.written));
      std::vector<ModelLine> held;
      for (const auto& line : output->GetLinesInOrder()) held.push_back({line.color, line.text});
      EXPECT_EQ(held, model.Held());
      auto texture = TextureOf(key.first, key.second);
      ASSERT_NE(texture.get(), nullptr);
      if (model.mayBeLetGo && !texture->IsCreated()) model.onDevice = model.mayBeLetGo = false;
      ASSERT_EQ(texture->IsCreated(), model.onDevice);
      if (!model.onDevice) continue;
      uint32 w = 0, h = 0;
      const std::vector<uint32> real = ReadLevel(texture.get(), w, h);
      ASSERT_FALSE(real.empty());
      const std::vector<uint32> expected = ModelTexels(model, w, h);
      EXPECT_EQ(FirstDifference(real, expected, w), "");
      textured += std::any_of(expected.begin(), expected.end(), [](uint32 t) { return t != 0; });
    }
  }

  uint32 textured = 0;  // texture comparisons with text in them
  ModelBlockFont font;
  textouttest::BillboardServices services;
  std::vector<cJQRefPtr<cTransformNode>> parents;
};

const float kModelOpaque[4] = {1, 0, 0, 0};

std::string ModelRandomText(std::mt19937& rng) {
  switch (rng() % 7) {
    case 0:
      return "";
    case 1:
      return std::string(1, char('a' + rng() % 26));
    case 2:
      return "%s%d%n";  // handed on as text, never as a format
    case 3: {  // far wider than any texture
      std::string s(100 + rng() % 200, 'w');
      s[rng() % s.size()] = '#';
      return s;
    }
    case 4: {  // bytes above 0x7F, some the font lacks
      std::string s;
      for (uint32 n = 1 + rng() % 6; n; --n) s += char(0x80 + rng() % 0x80);
      return s;
    }
    default: {
      std::string s;
      for (uint32 n = 1 + rng() % 10; n; --n) s += char(0x20 + rng() % 0x5F);
      return s;
    }
  }
}

TEST_F(TextOutputModelTest, SeededSequencesMatchTheModelInStateAndTexels) {
  const char* kNames[] = {"a", "Anim", "%d_%s", "a b"};
  const uint32 kWidths[] = {8, 16, 32, 64};
  const uint32 kHeights[] = {1, 4, 8, 16, 32, 64};
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    parents.clear();
    for (int i = 0; i < 3; ++i) parents.emplace_back(new cTransformNode());
    font.present = true;
    font.advance = 3 + rng() % 8;
    font.glyphHeight = 3 + rng() % 8;  // above or below the advance
    std::map<std::pair<size_t, std::string>, ModelTexture> textures;
    std::vector<std::vector<ModelBillboardNode>> nodes(parents.size());

    // A fill of the model texture, as the real one does it now.
    auto fill = [&](ModelTexture& t) {
      t.shown = t.Held();
      t.shownGlyphHeight = font.glyphHeight;
      t.shownBlank = !font.present || font.advance == 0;
    };
    for (uint32 step = 0; step < 60; ++step) {
      const size_t p = rng() % parents.size();
      const std::string name = kNames[rng() % 4];
      const auto key = std::make_pair(p, name);
      const auto texture = textures.find(key);
      auto& kids = nodes[p];
      const auto node = std::find_if(kids.begin(), kids.end(), [&](const auto& n) { return n.name == name; });
      std::string what;
      switch (const uint32 op = rng() % 20; op) {
        case 0:
        case 1:
        case 2: {
          const uint32 w = kWidths[rng() % 4], h = kHeights[rng() % 6];
          const cVector3 position{float(rng() % 9) - 4.0f, float(rng() % 5) * 0.5f, 3.0f};
          const float background[4] = {rng() % 2 ? 1.0f : 0.5f, 0, 0, 0};
          what = "create " + std::to_string(w) + "x" + std::to_string(h);
          CreateTextOutput(parents[p].get(), position, name.c_str(), w, h, background, 20);
          if (node != kids.end()) break;
          kids.insert(kids.begin(), {name, position});  // a new child comes first
          if (texture != textures.end()) texture->second.mayBeLetGo = true;
          if (texture == textures.end()) {
            ModelTexture t;
            const uint32 advance = font.present ? font.advance : 0;
            t.ring = advance && h / advance ? h / advance : 1;
            textures[key] = t;
          }
          break;
        }
        case 3:
          what = "remove";
          RemoveTextOutput(parents[p].get(), name.c_str());
          if (node == kids.end()) break;
          kids.erase(node);
          if (texture != textures.end()) texture->second.mayBeLetGo = true;
          break;
        case 4:
          what = "clear";
          ClearTextOutput(parents[p].get(), name.c_str());
          if (texture == textures.end()) break;
          texture->second.written = 0;
          texture->second.lines.clear();
          if (texture->second.onDevice) fill(texture->second);
          break;
        case 5: {
          // The material's shader makes the texture when it is built.
          what = "made on the device";
          if (auto real = TextureOf(p, name)) real->CreateDeviceResources();
          if (texture == textures.end() || texture->second.onDevice) break;
          texture->second.mayBeLetGo = node == kids.end();
          texture->second.onDevice = true;
          fill(texture->second);
          break;
        }
        case 6:
          what = "let go by the device";
          if (auto real = TextureOf(p, name)) real->ReleaseDeviceResources();
          if (texture != textures.end()) texture->second.onDevice = false;
          break;
        case 7: {
          // A device reset: every texture goes and comes back refilled.
          what = "device reset";
          for (auto& [k, t] : textures) {
            if (auto real = TextureOf(k.first, k.second)) real->ReleaseDeviceResources();
            t.onDevice = false;
          }
          TextureManagerInstance().RestoreTextures();
          for (auto& [k, t] : textures) {
            t.onDevice = true;
            const auto& at = nodes[k.first];
            t.mayBeLetGo = std::none_of(at.begin(), at.end(), [&](const auto& n) { return n.name == k.second; });
            fill(t);
          }
          break;
        }
        case 8:
          what = "font toggled";
          font.present = !font.present;
          break;
        case 9:
          what = "line advance changed";
          font.advance = 3 + rng() % 8;
          break;
        default: {
          const uint32 color = uint32(rng());
          const std::string text = ModelRandomText(rng);
          what = "add line of " + std::to_string(text.size()) + " bytes";
          font.lengths.clear();
          AddTextOutputLine(parents[p].get(), name.c_str(), &color, text.c_str());
          if (texture == textures.end()) break;
          ModelTexture& t = texture->second;
          t.lines.push_back({(color & 0x00FFFFFFu) | 0xFF000000u, text});
          ++t.written;
          if (t.onDevice) {
            fill(t);
            // The font is handed each held line's bytes, the newest last.
            if (font.present && !text.empty()) {
              ASSERT_FALSE(font.lengths.empty());
              EXPECT_EQ(font.lengths.back(), uint32(text.size()));
            }
          }
          break;
        }
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what + " on parent " + std::to_string(p) + " '" + name +
                   "'");
      Compare(textures, nodes);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(textured, 200u) << "the sequences show text";
}

TEST_F(TextOutputModelTest, TheRingStaysInOrderWhenTheCountOfLinesWrittenPassesItsRange) {
  // 36 / 6: a ring of 6, which 2^32 is no multiple of.
  font.advance = 6;
  font.glyphHeight = 6;
  parents.emplace_back(new cTransformNode());
  CreateTextOutput(parents[0].get(), {0, 0, 0}, "long", 16, 36, kModelOpaque, 20);
  auto output = OutputOf(0, "long");
  ASSERT_NE(output.get(), nullptr);
  ASSERT_EQ(output->GetRingSize(), 6u);
  auto texture = TextureOf(0, "long");
  texture->CreateDeviceResources();
  ASSERT_TRUE(texture->IsCreated());
  for (uint32 before : {0xFFFFFFFFu - 8, 0xFFFFFFFFu - 2, 0xFFFFFFFFu}) {
    SCOPED_TRACE("from " + std::to_string(before) + " lines written");
    // A full ring as after that many lines: the next line goes to the
    // position of that count.
    ClearTextOutput(parents[0].get(), "long");
    for (uint32 i = 0; i < 6; ++i) output->AddLine(0xFFFFFF, "old");
    cTextOutputTestAccess::SetLinesWritten(*output, before);
    ModelTexture model;
    model.ring = 6;
    for (uint32 i = 0; i < 6; ++i) model.lines.push_back({0xFFFFFFFFu, "old"});
    for (uint32 i = 0; i < 10; ++i) {
      const uint32 color = 0x010101u * (i + 1);
      const std::string text(1 + i % 3, char('a' + i));
      AddTextOutputLine(parents[0].get(), "long", &color, text.c_str());
      model.lines.push_back({color | 0xFF000000u, text});
      std::vector<ModelLine> held;
      for (const auto& line : output->GetLinesInOrder()) held.push_back({line.color, line.text});
      EXPECT_EQ(held, model.Held()) << "after line " << i;
      EXPECT_GE(output->GetLinesWritten(), 6u) << "the ring stays full";
      model.shown = model.Held();
      model.shownGlyphHeight = 6;
      model.shownBlank = false;
      uint32 w = 0, h = 0;
      const std::vector<uint32> real = ReadLevel(texture.get(), w, h);
      EXPECT_EQ(FirstDifference(real, ModelTexels(model, w, h), w), "") << "after line " << i;
    }
  }
}

// ---------------------------------------------------------------- placement

class TextOutputPlacementModelTest : public textouttest::BillboardScriptsTest {
 protected:
  TextOutputPlacementModelTest() : BillboardScriptsTest("/tmp/jq-billboard-model-XXXXXX") {
    font.advance = 8;
    font.glyphHeight = 8;
  }
  cISGFontSource* FontSource() override { return &font; }
  // One frame of the node with an identity camera and projection.
  std::vector<uint32> Frame(cShapeRefNode* node) { return DrawFrame(node, ++frame); }

  ModelBlockFont font;
  uint32 frame = 0;
};

// v turned by `angle` about the unit axis (right-handed).
cVector3 ModelTurn(const cVector3& v, const cVector3& axis, float angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double d = double(axis.x) * v.x + double(axis.y) * v.y + double(axis.z) * v.z;
  const double cx = double(axis.y) * v.z - double(axis.z) * v.y;
  const double cy = double(axis.z) * v.x - double(axis.x) * v.z;
  const double cz = double(axis.x) * v.y - double(axis.y) * v.x;
  return {float(v.x * c + cx * s + axis.x * d * (1 - c)), float(v.y * c + cy * s + axis.y * d * (1 - c)),
          float(v.z * c + cz * s + axis.z * d * (1 - c))};
}

// Every channel within 0x20.
bool ModelNear(uint32 a, uint32 b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 0x20) return false;
  return true;
}

// Where a quad lies on screen (clip x and y): the corner of texel (0, 0) and
// the edges along the texel columns and rows, each of the quad's full size.
struct ModelQuadOnScreen {
  cVector3 corner, right, down;
};
struct ModelFrameCounts {
  uint32 text = 0, background = 0, outside = 0;
};

// The first pixel of a 64 x 48 frame that differs from what the quad's
// texels put there (with the number of such pixels), or "". Each pixel is
// traced back onto the quad; where the texels around that point (filtering
// and the pixel centre convention aside) all agree, the pixel shows that
// texel: its text colour, or where there is no text the target's blue
// through a blended quad and black through an opaque one; off the quad,
// blue. The sampler's arithmetic may mix in a little of a neighbour: each
// channel may be off by up to 0x20.
std::string CompareFrame(const std::vector<uint32>& pixels, const ModelQuadOnScreen& quad,
                         const std::vector<uint32>& texels, uint32 w, uint32 h, bool blended,
                         ModelFrameCounts& counts) {
  if (pixels.size() != 64u * 48u) return "no frame";
  const cVector3 &corner = quad.corner, &right = quad.right, &down = quad.down;
  const float det = right.x * down.y - right.y * down.x;
  uint32 wrong = 0;
  std::string first;
  for (uint32 py = 0; py < 48; ++py)
    for (uint32 px = 0; px < 64; ++px) {
      // The texel coordinates of the pixel's centre (at its integer
      // coordinates, as Direct3D 9 puts it), give or take a quarter pixel.
      float cMin = 1e9f, cMax = -1e9f, rMin = 1e9f, rMax = -1e9f;
      for (float offset : {-0.25f, 0.25f}) {
        const float x = (float(px) + offset) / 32.0f - 1.0f, y = 1.0f - (float(py) + offset) / 24.0f;
        const float dx = x - corner.x, dy = y - corner.y;
        const float u = (dx * down.y - dy * down.x) / det, v = (right.x * dy - right.y * dx) / det;
        cMin = std::min(cMin, u * float(w));
        cMax = std::max(cMax, u * float(w));
        rMin = std::min(rMin, v * float(h));
        rMax = std::max(rMax, v * float(h));
      }
      const uint32 seen = pixels[size_t(py) * 64 + px] & 0xFFFFFF;
      uint32 expected = 0;
      if (cMax < -1.5f || rMax < -1.5f || cMin > float(w) + 1.5f || rMin > float(h) + 1.5f) {
        expected = 0x0000FF;  // off the quad
        ++counts.outside;
      } else {
        const int c0 = int(std::floor(cMin)) - 1, c1 = int(std::floor(cMax)) + 1;
        const int r0 = int(std::floor(rMin)) - 1, r1 = int(std::floor(rMax)) + 1;
        if (c0 < 0 || r0 < 0 || c1 >= int(w) || r1 >= int(h)) continue;  // at the quad's edge
        const uint32 texel = texels[size_t(r0) * w + size_t(c0)];
        bool uniform = true;
        for (int r = r0; r <= r1 && uniform; ++r)
          for (int c = c0; c <= c1 && uniform; ++c) uniform = texels[size_t(r) * w + size_t(c)] == texel;
        if (!uniform) continue;
        expected = texel ? texel & 0xFFFFFF : blended ? 0x0000FF : 0x000000;
        ++(texel ? counts.text : counts.background);
      }
      if (!ModelNear(seen, expected) && ++wrong == 1) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel %u,%u shows %06X, not %06X", px, py, seen, expected);
        first = text;
      }
    }
  return wrong ? std::to_string(wrong) + " pixels differ, first " + first : "";
}

TEST_F(TextOutputPlacementModelTest, SeededPlacementsShowEachTexelWhereTheModelPutsIt) {
  // The billboard's quad lies in its parent's plane y = 0 around the node's
  // position, texel column 0 at local x = -0.5 and row 0 at local z = +0.5.
  // The parent stands at a seeded place and turn before an identity camera:
  // a point's clip x and y are its world x and y, pixel (x + 1) x 32 and
  // (1 - y) x 24 of the 64 x 48 target, compared as CompareFrame does.
  const uint32 kPalette[] = {0xFF0000, 0x00FF00, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  ModelFrameCounts counts;
  for (uint32 seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // A placement whose quad faces the camera enough and lies within the
    // depth range.
    cVector3 axis, position, at;
    float angle = 0;
    cVector3 corner[4], right, down;
    for (;;) {
      axis = {unit(rng), unit(rng), unit(rng)};
      const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
      if (length < 0.1f) continue;
      axis = {axis.x / length, axis.y / length, axis.z / length};
      angle = unit(rng) * 3.1415927f;
      position = {unit(rng) * 0.3f, unit(rng) * 0.3f, unit(rng) * 0.3f};
      at = {unit(rng) * 0.3f, unit(rng) * 0.3f, 0.5f};
      auto world = [&](float x, float z) {
        const cVector3 turned = ModelTurn({position.x + x, position.y, position.z + z}, axis, angle);
        return cVector3{turned.x + at.x, turned.y + at.y, turned.z + at.z};
      };
      corner[0] = world(-0.5f, 0.5f);  // texel (0, 0)
      const cVector3 r = world(0.5f, 0.5f), d = world(-0.5f, -0.5f);
      right = {r.x - corner[0].x, r.y - corner[0].y, r.z - corner[0].z};
      down = {d.x - corner[0].x, d.y - corner[0].y, d.z - corner[0].z};
      bool inDepth = true;
      for (float x : {-0.5f, 0.5f})
        for (float z : {-0.5f, 0.5f}) inDepth = inDepth && world(x, z).z > 0.02f && world(x, z).z < 0.98f;
      if (inDepth && std::fabs(right.x * down.y - right.y * down.x) > 0.4f) break;
    }
    const bool blended = rng() % 2;
    const float background[4] = {blended ? 0.0f : 1.0f, 0, 0, 0};
    const uint32 w = 16u << (rng() % 2), h = 16u << (rng() % 2);
    const std::string name = "placed" + std::to_string(seed);

    cJQRefPtr<cTransformNode> parent(new cTransformNode());
    parent->SetTranslationRotation(at, cQuaternion::FromAxisAngle(axis, angle));
    CreateTextOutput(parent.get(), position, name.c_str(), w, h, background, 8);
    auto* node = dynamic_cast<cShapeRefNode*>(parent->GetFirstChild());
    ASSERT_NE(node, nullptr);
    ModelTexture model;
    model.ring = h / 8;
    for (uint32 n = 1 + rng() % (model.ring + 2); n; --n) {
      const uint32 color = kPalette[rng() % 6];
      std::string text(1 + rng() % (w / 4 + 1), 'x');
      if (rng() % 3 == 0) text[rng() % text.size()] = '#';  // a gap the font lacks a glyph for
      AddTextOutputLine(parent.get(), name.c_str(), &color, text.c_str());
      model.lines.push_back({color | 0xFF000000u, text});
    }
    model.shown = model.Held();
    model.shownGlyphHeight = 8;
    model.shownBlank = false;
    const std::vector<uint32> texels = ModelTexels(model, w, h);

    const std::vector<uint32> pixels = Frame(node);
    ASSERT_EQ(pixels.size(), 64u * 48u);
    EXPECT_EQ(CompareFrame(pixels, {corner[0], right, down}, texels, w, h, blended, counts), "");
    parent->RemoveChild(node);
  }
  EXPECT_GT(counts.text, 500u);
  EXPECT_GT(counts.background, 500u);
  EXPECT_GT(counts.outside, 5000u);
}

TEST_F(TextOutputPlacementModelTest, ABillboardMadeAgainShowsTheLinesAddedWhileItWasGone) {
  // Stood upright before the camera (a quarter turn about x takes the
  // quad's +z to the screen's top): texel (0, 0) at clip (-0.5, 0.5).
  const ModelQuadOnScreen upright{{-0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, -1, 0}};
  ModelFrameCounts counts;
  const float clear[4] = {0.0f, 0, 0, 0};
  cJQRefPtr<cTransformNode> parent(new cTransformNode());
  parent->SetTranslationRotation({0, 0, 0.5f}, cQuaternion::FromAxisAngle({1, 0, 0}, -1.5707964f));
  ModelTexture model;
  model.ring = 2;
  model.shownGlyphHeight = 8;
  model.shownBlank = false;
  auto add = [&](uint32 color, const char* text) {
    AddTextOutputLine(parent.get(), "again", &color, text);
    model.lines.push_back({color | 0xFF000000u, text});
    model.shown = model.Held();
  };
  auto node = [&] { return dynamic_cast<cShapeRefNode*>(parent->GetFirstChild()); };

  CreateTextOutput(parent.get(), {0, 0, 0}, "again", 16, 16, clear, 8);
  ASSERT_NE(node(), nullptr);
  add(0xFF0000, "ab");
  EXPECT_EQ(CompareFrame(Frame(node()), upright, ModelTexels(model, 16, 16), 16, 16, true, counts), "");

  // The node goes, and with its material the device texture; two lines
  // come meanwhile, the first of them pushed out of the ring again.
  RemoveTextOutput(parent.get(), "again");
  ASSERT_EQ(node(), nullptr);
  shaders.built.clear();
  MaterialManagerInstance().FlushReleases();
  add(0x00FF00, "cccc");
  add(0xFFFF00, "d");
  CreateTextOutput(parent.get(), {0, 0, 0}, "again", 16, 16, clear, 8);
  ASSERT_NE(node(), nullptr);
  EXPECT_EQ(CompareFrame(Frame(node()), upright, ModelTexels(model, 16, 16), 16, 16, true, counts), "");
  // And the next line shows at once.
  add(0xFF00FF, "eee");
  EXPECT_EQ(CompareFrame(Frame(node()), upright, ModelTexels(model, 16, 16), 16, 16, true, counts), "");
  EXPECT_GT(counts.text, 100u);
}

}  // namespace
