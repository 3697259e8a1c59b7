/*
 * Builds multi-line text from display list data by appending small formatted pieces to a
 * std::string and returning it, with no file or console output here. ViewBlockText walks the
 * render parts and calls RenderShaderContextText for each packed context, then AppendLightTable
 * where a part has lights. Both of those read the light fields as running totals, so the light
 * types and the light records must be in the same order. No state is kept between calls.
 */
#include "scenegraph/geometry/DisplayListDump.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "framework/core/JQString.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGRenderContext.h"

namespace nDisplayListDump {
namespace {

// Each call yields at most 255 characters, because vsnprintf cuts longer text to fit the buffer
// and its terminator. Text of unbounded length is therefore better appended to the string
// directly.
std::string Format(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Prints the low 32 bits of the address, so on a 64-bit platform two different pointers can show
// the same text. Null prints as 00000000.
std::string Hex(const void* p) { return Format("%08x", uint32(uintptr_t(p))); }

std::string VertexFormatText(uint32 index) {
  cJQGraphic4VertexFormat* format = cJQGraphic4VertexFormatManager::Instance()->GetFormat(index);
  if (!format) return std::string();
  cJQString text;
  format->GetText(text);
  // A std::string must not be built from a null char pointer, hence the test.
  return text.ToChar() ? text.ToChar() : "";
}

}  // namespace

std::string RenderShaderContextText(const cRenderShaderContext& c) {
  // Word 2 is packed from the low end: 3 flag bits, 7 bits of vertex format index, 4 for vrt, 7
  // for tfs and 6 for morphs. For example 0x429 gives flag bit 0 (hwvp), format index 5 and vrt 1.
  const uint32 w2 = c.w[2];
  std::string out = Format("vf:%s vrt:%d tfs:%d morphs:%d", VertexFormatText((w2 >> 3) & 0x7F).c_str(),
                           sint32((w2 >> 10) & 0xF), sint32((w2 >> 14) & 0x7F), sint32((w2 >> 21) & 0x3F));
  if (w2 & 7) {
    static const char* const kNames[3] = {"hwvp", "skin", "morph"};
    out += " flags:";
    bool first = true;
    for (uint32 b = 0; b < 3; ++b) {
      if (!(w2 & (1u << b))) continue;
      if (!first) out += "|";
      out += kNames[b];
      first = false;
    }
  }
  // Light field t is the running total of lights up to type t, so field 11 is the total and a
  // type's count is the difference from the field before. Fields 0, 1, 3, 3 and so on mean one
  // light of type 1 and two of type 2.
  if (c.GetLightField(11) != 0) {
    out += " lights:";
    for (uint32 t = 1; t < 12; ++t) {
      const uint32 n = c.GetLightField(t) - c.GetLightField(t - 1);
      if (c.GetLightField(t) == c.GetLightField(t - 1)) continue;
      // A comma follows only while the running total is still short of the final one, so trailing
      // empty types leave no dangling comma.
      const bool more = c.GetLightField(11) != c.GetLightField(t);
      out += Format("%s %d%s", LightTypeNameOrUnknown(t), sint32(n), more ? "," : "");
    }
  }
  return out;
}

std::string SceneHeaderText(uint32 frameNumber) { return Format("-----Scene-----\nFrame number: %u\n", frameNumber); }

namespace {

// The seven rows of the light table; after each light every row is padded to one column.
void AppendLightTable(std::string& out, const cRenderPart& part, cIDisplayListLightAccess* access) {
  static const char* const kLabels[7] = {"      Lights:                ", "      Address:               ",
                                         "      Last modified frame:   ", "      Diffuse color:         ",
                                         "      Specular color:        ", "      Falloff, range:        ",
                                         "      Cone angle, penumbra:  "};
  std::string rows[7];
  const cPartLightBlock* block = part.mpLights;
  for (uint32 t = 1; t < 12; ++t) {
    // The same running totals give the half-open range of this type's records; the block's own
    // count also bounds the walk.
    const uint32 first = part.mContext.GetLightField(t - 1), last = part.mContext.GetLightField(t);
    for (uint32 k = first; k < last && k < block->mShader.count; ++k) {
      const cLightRecord* r = block->mpRecords[k];
      rows[0] += LightTypeNameOrUnknown(t);
      rows[1] += Hex(r ? r->mpLight : nullptr);
      rows[2] += Format("%d", r && r->mpNode ? sint32(r->mpNode->GetLastModifiedFrame()) : 0);
      float p[8];
      // The eight floats are used as diffuse in 0 to 2, specular in 3, falloff and range in 4 and
      // 5, cone angle and penumbra in 6 and 7.
      if (r && access && access->GetLightParameters(r->mpLight, &part, p)) {
        rows[3] += Format("%.2g %.2g %.2g", p[0], p[1], p[2]);
        rows[4] += Format("%.2g", p[3]);
        rows[5] += Format("%.2g, %.2g", p[4], p[5]);
        rows[6] += Format("%.2g, %.2g", p[6], p[7]);
      } else {
        for (int i = 3; i < 7; ++i) rows[i] += "NA";
      }
      // Padding to the longest row plus one space keeps the next light's cells aligned: if the
      // longest row is 11 characters, all seven become 12.
      size_t longest = 0;
      for (const std::string& row : rows) longest = std::max(longest, row.size());
      for (std::string& row : rows) row.resize(longest + 1, ' ');
    }
  }
  for (int i = 0; i < 7; ++i) out += kLabels[i] + rows[i] + "\n";
}

}  // namespace

std::string ViewBlockText(uint32 viewerRenderType, const cRenderPart* parts, uint32 count,
                          const std::function<std::string(sint32)>& materialName, cIDisplayListLightAccess* access) {
  std::string out = Format("   -----View (viewer render type = %u)-----\n", viewerRenderType);
  out += Format("   Num geom parts: %u\n", count);
  for (uint32 i = 0; i < count; ++i) {
    const cRenderPart& p = parts[i];
    out += Format("      >>>%u<<<\n", i);
    out += Format("      Layer:                 %d\n", p.mnLayer);
    out += "      Shader:                " + Hex(p.mpShader) + "\n";
    // The material name is joined outside Format so that the 255-character limit does not cut it.
    out += "      Material:              '" + (materialName ? materialName(p.mnMaterialHandle) : std::string()) +
           Format("', Handle: %u\n", uint32(p.mnMaterialHandle));
    out += "      Geometry:              " + Hex(p.mpGeometry) + "\n";
    out += Format("      Global part index:     %u\n", p.mnGlobalPartIndex);
    out += Format("      Part index:            %u\n", uint32(p.mnPartIndex));
    // This label is one space shorter than the others because each flag name, and the 0, brings
    // its own leading space.
    out += "      Flags:                ";
    if (p.mnFlags == 0) out += " 0";
    if (p.mnFlags & cRenderPart::kFlagRenderAlways) out += " kFlagRenderAlways";
    if (p.mnFlags & cRenderPart::kFlagClippingRequired) out += " kFlagClippingRequired";
    if (p.mnFlags & cRenderPart::kFlagModifiedThisFrame) out += " kFlagModifiedThisFrame";
    out += "\n";
    out += Format("      Alpha sort:            %d, %g\n", p.mnAlphaSortGroup, double(p.mfAlphaDepth));
    const cRenderableEntry* e = p.mpRenderable;
    out += "      Renderable node:       " + Hex(e ? e->mpNode : nullptr) + "\n";
    out += Format("      Last modified frame:   %u\n",
                  e && e->mpRenderable ? e->mpRenderable->GetLastModifiedFrame() : 0u);
    out += "      Render shader context: " + RenderShaderContextText(p.mContext) + "\n";
    // AppendLightTable reads the light block without a null test, so this condition must stay in
    // front of it.
    if (p.mpLights && p.mpLights->mShader.count > 0) AppendLightTable(out, p, access);
    const float* a = p.mpLights ? p.mpLights->mShader.ambient : nullptr;
    out += Format("      Ambient:               %.2g %.2g %.2g\n", a ? a[0] : 0.0, a ? a[1] : 0.0, a ? a[2] : 0.0);
  }
  out += "\n";
  return out;
}

}  // namespace nDisplayListDump
