#pragma once
// Text-output billboards: a few lines of text shown inside the 3D scene on a
// flat 1 x 1 quad under a parent node. The quad's texture is painted by a
// cTextOutput with the font "DebugFont": it keeps a ring of the newest lines
// that fit the texture's height and redraws them all whenever the texture
// is refreshed. Everything a billboard is made of is found again by name:
//   node                  "@@TextOutput_<name>" (a child of the parent)
//   material and texture  "@@TextOutput_<parent identity>_<name>"
// The texture (with its text output and lines) stays registered with the
// texture manager after the node is removed: a billboard made again for the
// same parent object and name shows the old lines, and lines can be added
// to it meanwhile.
#include <string>
#include <vector>

#include "framework/core/JQNodeIds.h"
#include "math/MathTypes.h"
#include "scenegraph/core/SGProceduralTextures.h"

class cCompositionTreeNode;
class cISGFont;
class cSGProceduralTexture;

// The filled texture the billboards paint (the scene graph's procedural
// texture class and interface).
constexpr uint32 kClsidFilledTexture = kClsidSGProceduralTexture;
constexpr uint32 kIIDFilledTexture = kIIDSGProceduralTexture;

// The face the billboards draw with.
constexpr const char* kTextOutputFontFace = "DebugFont";

// One line of a billboard: 0xAARRGGBB with the alpha byte always 0xFF.
struct cTextOutputLine {
  uint32 color = 0xFF000000u;
  std::string text;
};

// The texture filler of a billboard. The font comes from the scene graph's
// font source each time it is needed (the source owns its fonts and lets
// them go at shutdown); without a font, or with a font whose line advance
// is 0, the ring holds one line and Fill leaves the texture transparent.
class cTextOutput final : public cTextureFiller {
 public:
  // A ring of height / (the font's line advance) lines, at least one.
  cTextOutput(uint32 height, uint32 fontSize);

  // kIIDTextOutput only (this, with a reference); every other id, and a
  // null out, is refused.
  bool QueryInterface(uint32 iid, void** out) override;
  // Clears the level to transparent black, then draws the held lines oldest
  // first from the top, one glyph line height apart, each in its colour
  // converted to the level's format (monochrome: a pixel is the line colour
  // or stays transparent).
  void Fill(cIJQGraphic4Surface* level0) override;

  // The line at ring position (lines written mod ring size) becomes
  // {(colour & 0x00FFFFFF) | 0xFF000000, text}; the oldest line is
  // overwritten once the ring is full. A count that would pass 2^32 - 1
  // goes on from a smaller one naming the same ring position.
  void AddLine(uint32 color, const char* text);
  // Fresh lines {0xFF000000, ""} throughout and no line written.
  void Clear();

  uint32 GetRingSize() const { return uint32(mLines.size()); }
  uint32 GetLinesWritten() const { return mnWritten; }
  // Ring position i (no check).
  const cTextOutputLine& GetLine(uint32 i) const { return mLines[i]; }
  // The held lines, oldest first.
  std::vector<cTextOutputLine> GetLinesInOrder() const;
  uint32 GetFontSize() const { return mnFontSize; }

 private:
  friend struct cTextOutputTestAccess;  // tests set the count near the end of its range
  ~cTextOutput() override = default;
  // "DebugFont" at the size from the font source, set to draw monochrome;
  // null when there is none.
  cISGFont* Font() const;

  uint32 mnFontSize;
  uint32 mnWritten = 0;
  std::vector<cTextOutputLine> mLines;
};

// The two objects FindTextOutput answers, each with a reference for the
// caller (both null when the billboard's texture is not registered).
struct cTextOutputRefs {
  cSGProceduralTexture* texture = nullptr;
  cTextOutput* output = nullptr;
};

// Makes the billboard under `parent` unless the parent already has a child
// named "@@TextOutput_<name>" (then nothing is made): a material of the
// definition "BillboardTextOutputMaterial" (parameters "width", "height",
// "textureName", "enableAlphaBlend" and "backgroundColor"), the texture and
// its text output when no texture of the name is registered yet, and a shape
// reference node at `position` holding a shape of one 1 x 1 quad (subset
// "layer", in the plane y = 0) bound to the material. `background` is
// {alpha, red, green, blue}; the quad is blended unless alpha is exactly 1.
void CreateTextOutput(cCompositionTreeNode* parent, const cVector3& position, const char* name, uint32 width,
                      uint32 height, const float background[4], uint32 fontSize);
// Removes the parent's first child named "@@TextOutput_<name>" (compared
// case-sensitively); nothing when there is none. The texture stays.
void RemoveTextOutput(cCompositionTreeNode* parent, const char* name);
// The billboard's AddLine with *color and a refresh of its texture; nothing
// when its texture is not registered.
void AddTextOutputLine(cCompositionTreeNode* parent, const char* name, const uint32* color, const char* text);
// The billboard's Clear and a refresh of its texture; nothing when its
// texture is not registered.
void ClearTextOutput(cCompositionTreeNode* parent, const char* name);
// The billboard's texture and text output by (parent, name).
void FindTextOutput(cTextOutputRefs* out, cCompositionTreeNode* parent, const char* name);

// The name of the billboard's material and texture,
// "@@TextOutput_<identity>_<name>" ("" when the parent has no identity yet
// and `assign` is false). The identity number comes from a counter that
// never repeats in a run and is forgotten when the parent object goes, so a
// new node at a freed address never takes over another node's billboard.
std::string TextOutputTextureName(cCompositionTreeNode* parent, const char* name, bool assign);
