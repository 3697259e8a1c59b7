/*
 * Turns graphics option changes into global material attributes, and builds configured fonts from
 * comma-separated text. The two halves share no state. Apply looks an option id up in a table and
 * sets or removes the one attribute named there. ParseFontDescription splits its text into fields,
 * folds the attribute list into a settings struct, has the font manager create the font, and then
 * puts the remaining settings on it. The integer readers report no errors: text without digits
 * gives 0 and large numbers stop at a limit.
 */
#include "common/config/KVGraphicsOptionProperties.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "fonts/JQFontIf.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQCanvasIf.h"
#include "persist/KVGraphicsOptionListener.h"
#include "scenegraph/core/SGCore.h"
#include "ui/controls/JQWinControlsIf.h"

namespace nKVGraphicsOptions {

// What an option does with the material attribute: set it to a text, or
// remove it (null text).
struct sOptionEffect {
  uint32 id;
  const char* attribute;
  const char* onTrue;   // null: remove
  const char* onFalse;  // null: remove
};

// The polarity differs from row to row, so read both columns before adding one. Turning useShaders
// on removes kUseShaderPrograms and turning it off sets "0", while useLODs on sets eyeGizmoEnable
// to "false" and off removes it. Apply stops at the first row with a matching id, so an id can
// drive only one attribute.
const sOptionEffect kEffects[] = {
    {0xEBE85693, "stdMatSpecPower", nullptr, "0"},                      // specHighlights
    {0xCCD45018, "kUseShaderPrograms", nullptr, "0"},                   // useShaders
    {0xEBE8796D, "stdMatReduceBoneWeights", "true", nullptr},           // reduceBoneWeights
    {0x0BF02F47, "stdMatMorphState", nullptr, "false"},                 // morph
    {0xADD1A15B, "vs2LoopsFunctional", "true", "false"},                // vs2LoopsFunctional
    {0xCE0A7F94, "simpleTerrain", "true", "false"},                     // simpleTerrain
    {0x6DC9D64B, "flagSkinnedObjects", "true", "false"},                // flagSkinnedObjects
    {0xED7EDE7A, "useCPUCompositingTextures", nullptr, "true"},         // gpuCompositing
    {0x0C1F1D71, "bumpMapping", "true", "false"},                       // bumpMapping
    {0xADE842AC, "causticsEnabled", "true", "false"},                   // causticsEnabled
    {0x6E0D2F76, "eyeGizmoEnable", "false", nullptr},                   // useLODs
};

// ---------------------------------------------------------------- font descriptions

constexpr uint32 kMaxAttributes = 12;
// Passed as the second colour of SetColors when a description names neither a text nor a
// background colour.
constexpr uint32 kNoBackground = 0x08000000;

// Strips blanks and tabs only. For a text of nothing else, a runs up to b and the result is empty.
std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return text.substr(a, b - a);
}

// An unsigned number: hexadecimal after "0x" or "0X", decimal otherwise; it
// stops at the first other character and keeps to 32 bits.
uint32 ReadUnsigned(const char* text) {
  // 64 bits leave room for one more digit beyond the 32-bit limit, so the check after each step
  // sees the excess before anything wraps.
  uint64 value = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (const char* p = text + 2; isxdigit(static_cast<unsigned char>(*p)); ++p) {
      const char c = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
      // Digits sort before letters, so one comparison is enough here: "0x1f" gives 1, then 1 * 16
      // + 15 = 31.
      value = value * 16 + uint64(c <= '9' ? c - '0' : c - 'a' + 10);
      if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
  } else {
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + uint64(*p - '0');
      if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
  }
  return static_cast<uint32>(value);
}

// A decimal integer with an optional sign, kept within 32 bits.
sint32 ReadInteger(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // The sign is consumed whether it is '-' or '+'; only '-' sets the flag.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  sint64 value = 0;
  // The running value stops at 2^31, one above the largest positive result, so that -2147483648
  // can still be reached. The final clamp turns an unsigned "2147483648" into 2147483647.
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min<sint64>(value * 10 + (*text - '0'), 0x80000000ll);
  if (negative) value = -value;
  return static_cast<sint32>(std::clamp<sint64>(value, -0x7FFFFFFFll - 1, 0x7FFFFFFFll));
}

// "r,g,b": decimal parts, missing parts 0; each part kept to a colour byte.
void ReadColor(const std::string& text, uint8 rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  size_t at = 0;
  // A position equal to the text's length is still valid: after "10," the next part is empty and
  // reads as 0. "300,-5" gives 255, 0, 0.
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    rgb[i] = static_cast<uint8>(std::clamp<sint32>(ReadInteger(part.c_str()), 0, 255));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
}

// The defaults double as "not set" marks: ParseFontDescription passes on only what differs from
// them, so "gamma=0" has the same effect as no gamma at all. Colours need their own flags because
// 0,0,0 is a valid colour.
struct sFontSettings {
  uint32 style = 0;
  sint32 renderMode = 0;  // 0: not set
  bool hasColor = false, hasBackground = false;
  uint8 color[3] = {0, 0, 0};
  uint8 background[3] = {0, 0, 0};
  float32 gamma = 0, sharpness = 0;
  float32 xScale = 1, yScale = 1;
  sint32 lineSpacing = 0, charSpacing = 0;
  bool shared = true;
};

// Folds one "key" or "key=value" into the settings. Keys match in any letter case, values only as
// written. Style bits add up over several attributes, a repeated value key keeps the last one, and
// an unknown key changes nothing.
void ApplyAttribute(const std::string& attribute, sFontSettings& s) {
  const size_t equals = attribute.find('=');
  std::string key = Trim(attribute.substr(0, equals));
  const std::string value = equals == std::string::npos ? std::string() : Trim(attribute.substr(equals + 1));
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

  if (key == "bold") s.style |= 0x1;
  else if (key == "italic") s.style |= 0x2;
  else if (key == "under" || key == "underline") s.style |= 0x4;
  else if (key == "strike" || key == "strikethrough") s.style |= 0x8;
  else if (key == "shadow") s.style |= 0x10;
  else if (key == "private") s.shared = false;
  if (value.empty()) return;  // the keys below take a value
  if (key == "aa") {
    if (value == "none") s.renderMode = 1;
    else if (value == "color") s.renderMode = 2;
    else if (value == "bg" || value == "background") s.renderMode = 3;
  } else if (key == "color") {
    s.hasColor = true;
    ReadColor(value, s.color);
  } else if (key == "bgcolor") {
    s.hasBackground = true;
    ReadColor(value, s.background);
  } else if (key == "gamma") {
    s.gamma = static_cast<float32>(JQStringToDouble(value.c_str()));
  } else if (key == "sharpness") {
    s.sharpness = static_cast<float32>(JQStringToDouble(value.c_str()));
  } else if (key == "xscale") {
    s.xScale = static_cast<float32>(JQStringToDouble(value.c_str()));
  } else if (key == "yscale") {
    s.yScale = static_cast<float32>(JQStringToDouble(value.c_str()));
  } else if (key == "linespacing") {
    s.lineSpacing = ReadInteger(value.c_str());
  } else if (key == "charspacing") {
    s.charSpacing = ReadInteger(value.c_str());
  }
}

// Gives 0 without a canvas, since the native colour can only be made by one.
uint32 MakeColor(cIJQCanvas* canvas, const uint8 rgb[3]) {
  return canvas ? canvas->MakeNativeColor(rgb[0], rgb[1], rgb[2]) : 0;
}

}  // namespace nKVGraphicsOptions

namespace nGO = nKVGraphicsOptions;

void cKVGraphicsOptionProperties::Apply(uint32 id, bool value, bool hasValue) {
  if (!hasValue) return;
  for (const nGO::sOptionEffect& effect : nGO::kEffects) {
    if (effect.id != id) continue;
    cIMaterialParser* registry = GetAttributeRegistry();
    if (!registry) return;
    // The text is picked only after the row and the registry are found; a null text is a valid
    // choice and leads to the removal below.
    const char* text = value ? effect.onTrue : effect.onFalse;
    if (text)
      registry->SetVariable(nullptr, effect.attribute, text);
    else
      registry->RemoveVariable(nullptr, effect.attribute);
    return;
  }
}

void cKVGraphicsOptionProperties::Install() { cKVGraphicsOptionListener::SetHandler(&Apply); }

// For example, "Arial,0x10,bold|gamma=1.5" asks for face "Arial" at size 16 with style 0x1, then
// sets gamma 1.5.
cIJQFont* ParseFontDescription(const char* description, uint32* styleId) {
  // Cleared before the first early return, so the caller can read the id even when no font comes
  // back.
  if (styleId) *styleId = 0;
  cJQServicePtr<cIJQFontManager> fonts(kServiceIdFontManager, kIIDFontManager);
  if (!fonts || !description) return nullptr;

  cJQString fields[4];
  // Passes the array's capacity in and afterwards holds the number of fields, which decides below
  // which fields are read.
  uint32 count = 4;
  JQSplitFields(description, static_cast<uint32>(std::strlen(description)), ',', fields, &count);
  // ReadUnsigned can return up to 0xFFFFFFFF; without the limit the conversion to a signed size
  // would turn such a value negative.
  const sint32 size = static_cast<sint32>(std::min<uint32>(count > 1 ? nGO::ReadUnsigned(fields[1].ToChar()) : 0,
                                                           0x7FFFFFFFu));
  nGO::sFontSettings settings;
  if (count > 2) {
    cJQString attributes[nGO::kMaxAttributes];
    uint32 attributeCount = nGO::kMaxAttributes;
    JQSplitFields(fields[2].ToChar(), fields[2].Length(), '|', attributes, &attributeCount);
    for (uint32 i = 0; i < attributeCount; ++i) nGO::ApplyAttribute(attributes[i].StdString(), settings);
  }
  if (styleId && count > 3) *styleId = JQHexToUint32(fields[3].ToChar());

  // Style bits and sharing must be known at creation; the other settings are applied to the
  // finished font.
  cIJQFont* font = fonts->CreateFont(fields[0], 0, size, settings.style, settings.shared);
  if (!font) return nullptr;
  // Without a window control manager the font is returned as created, with none of the settings
  // below.
  if (JQGetWinCtrlMgr()) {
    cJQServicePtr<cIJQCanvas> canvas(kServiceIdGraphicsCanvas, kIIDGraphicsCanvas);
    if (settings.renderMode) font->SetRenderMode(settings.renderMode);
    if (settings.hasColor || settings.hasBackground) {
      // When only one of the two colours is given, the other is passed as 0.
      font->SetColors(settings.hasColor ? nGO::MakeColor(canvas.get(), settings.color) : 0,
                      settings.hasBackground ? nGO::MakeColor(canvas.get(), settings.background) : 0);
    } else {
      const uint8 black[3] = {0, 0, 0};
      font->SetColors(nGO::MakeColor(canvas.get(), black), nGO::kNoBackground);
    }
    if (settings.gamma != 0) font->SetGamma(settings.gamma);
    if (settings.sharpness != 0) font->SetSharpness(settings.sharpness);
    // Both factors go in one call, so an axis the description leaves out is passed as 1.
    if (settings.xScale != 1 || settings.yScale != 1) font->SetScale(settings.xScale, settings.yScale);
    if (settings.charSpacing != 0 || settings.lineSpacing != 0)
      font->SetSpacing(settings.charSpacing, settings.lineSpacing);
  }
  return font;
}
