// Fixed-function pipeline as GLSL: the state that changes the program's text is packed into a
// key; each distinct key is turned into one vertex/fragment program pair, cached by the device.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/JQD3D9Device.h"
#include "platform/d3d9/JQD3D9Shader.h"

namespace nJQD3D9 {

namespace {

// Settings of one texture stage that change the shader text. Every field is a BYTE, so the struct
// has no padding and can be compared and copied as raw bytes. A setting that only changes a
// uniform's value does not belong here, because it would split the cache for identical text.
struct sStageKey {
  BYTE colorOp, colorArg0, colorArg1, colorArg2, alphaOp, alphaArg0, alphaArg1, alphaArg2, result;
  BYTE texSet, texGen, transformCount, projected, textureKind;  // kind: 0 none, 2 2D, 3 cube
  BYTE signedLayout;                                             // D3DFormatSignedKind of the texture
};

// The whole key. Adding a field means filling it in JQD3D9FixedFunctionKey and reading it in
// VertexText or FragmentText; a state that changes the text but is missing here would make two
// different programs share one cache entry.
struct sKey {
  BYTE positionT, hasNormal, hasColor0, hasColor1, texCount;
  // Number of components per texture coordinate set; 0 means the vertices do not carry that set.
  BYTE texSize[8];
  BYTE lighting, localViewer, normalize, colorVertex, diffuseSource, specularSource, ambientSource,
      emissiveSource, specularEnable;
  // One D3DLIGHTTYPE per active light, packed from slot 0. Direct3D's light types start at 1, so 0
  // marks an unused slot.
  BYTE lightType[kMaxLights];
  BYTE fogMode, fogFunc, rangeFog;  // mode: 0 off, 1 vertex, 2 table (per pixel), 3 specular alpha
  BYTE alphaFunc;                   // 0 when the alpha test is off
  BYTE flat;                        // flat shading: colours of the first vertex
  sStageKey stage[kMaxStages];
};

// Number of components a vertex element supplies. VertexText uses it to decide which coordinates
// to fill in; types not named here count as four.
int DeclTypeCount(BYTE t) {
  switch (t) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: return 2;
    case D3DDECLTYPE_FLOAT3: return 3;
    default: return 4;
  }
}

}  // namespace

std::string JQD3D9FixedFunctionKey(const sDeviceState& s, const std::vector<D3DVERTEXELEMENT9>& elements,
                                   const IDirect3DBaseTexture9* const textures[kMaxStages]) {
  // Convenience form that returns a new string; the overload that takes an output string can reuse
  // its buffer between calls.
  std::string key;
  JQD3D9FixedFunctionKey(s, elements, textures, key);
  return key;
}

void JQD3D9FixedFunctionKey(const sDeviceState& s, const std::vector<D3DVERTEXELEMENT9>& elements,
                            const IDirect3DBaseTexture9* const textures[kMaxStages], std::string& out) {
  sKey k;
  // Fields that do not apply must stay 0. Equal pipelines then give equal bytes, and leftover
  // values of switched-off states do not create extra programs.
  std::memset(&k, 0, sizeof k);
  for (const D3DVERTEXELEMENT9& e : elements) {
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITIONT: k.positionT = 1; break;
      case D3DDECLUSAGE_NORMAL: k.hasNormal = 1; break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) k.hasColor0 = 1;
        if (e.UsageIndex == 1) k.hasColor1 = 1;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 8) {
          k.texSize[e.UsageIndex] = BYTE(DeclTypeCount(e.Type));
          // Highest set index plus one, whatever the order of the elements: a declaration with
          // only set 2 gives 3.
          if (e.UsageIndex + 1 > k.texCount) k.texCount = BYTE(e.UsageIndex + 1);
        }
        break;
      default: break;
    }
  }
  const auto& r = s.render;
  k.lighting = (r[D3DRS_LIGHTING] && !k.positionT) ? 1 : 0;
  // With lighting off, the lighting fields stay 0, so a change to a material source or light does
  // not ask for a new program.
  if (k.lighting) {
    k.localViewer = r[D3DRS_LOCALVIEWER] ? 1 : 0;
    k.colorVertex = r[D3DRS_COLORVERTEX] ? 1 : 0;
    auto src = [&](DWORD v) -> BYTE {
      // A colour source that the vertices do not carry falls back to the material.
      if (!k.colorVertex) return 0;
      if (v == D3DMCS_COLOR1 && k.hasColor0) return 1;
      if (v == D3DMCS_COLOR2 && k.hasColor1) return 2;
      return 0;
    };
    k.diffuseSource = src(r[D3DRS_DIFFUSEMATERIALSOURCE]);
    k.specularSource = src(r[D3DRS_SPECULARMATERIALSOURCE]);
    k.ambientSource = src(r[D3DRS_AMBIENTMATERIALSOURCE]);
    k.emissiveSource = src(r[D3DRS_EMISSIVEMATERIALSOURCE]);
    const D3DLIGHT9* active[kMaxLights];
    const int n = JQD3D9ActiveLights(s, active);
    // Slot i is the position in the active list, not the application's light index. The generated
    // code reads uLightPos[i] and the other light arrays with the same i, so the uniforms must be
    // filled in this order.
    for (int i = 0; i < n; ++i) k.lightType[i] = BYTE(active[i]->Type);
  }
  k.specularEnable = r[D3DRS_SPECULARENABLE] ? 1 : 0;
  if (r[D3DRS_FOGENABLE]) {
    // Table fog is per pixel, by eye distance, for pre-transformed vertices too (their w is
    // 1 / RHW); vertex fog is not computed for those: their specular alpha is the factor.
    if (r[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && r[D3DRS_FOGTABLEMODE] <= D3DFOG_LINEAR) {
      k.fogMode = 2;
      k.fogFunc = BYTE(r[D3DRS_FOGTABLEMODE]);
    } else if (r[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && r[D3DRS_FOGVERTEXMODE] <= D3DFOG_LINEAR && !k.positionT) {
      k.fogMode = 1;
      k.fogFunc = BYTE(r[D3DRS_FOGVERTEXMODE]);
      k.rangeFog = r[D3DRS_RANGEFOGENABLE] ? 1 : 0;
    } else {
      // Fog is on but no fog function applies, so the factor comes from the specular alpha.
      k.fogMode = 3;
    }
  }
  // The compare functions run from 1 to 8, which leaves 0 free to mean that there is no test.
  if (r[D3DRS_ALPHATESTENABLE]) k.alphaFunc = BYTE(r[D3DRS_ALPHAFUNC] & 0xf);
  k.flat = r[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
  // The first disabled stage ends the cascade. Later stages are forced to D3DTOP_DISABLE and their
  // arguments stay 0, so what the application left in them does not affect the key.
  bool stagesOn = true;
  for (int i = 0; i < kMaxStages; ++i) {
    const DWORD* st = s.stage[i];
    sStageKey& sk = k.stage[i];
    // Texture coordinates are made for every stage (pixel programs read them all).
    sk.texSet = BYTE(st[D3DTSS_TEXCOORDINDEX] & 7);
    // The high word selects generated coordinates and the low bits the set: 0x00030002 gives
    // texGen 3 (reflection vector) and texSet 2.
    sk.texGen = BYTE(st[D3DTSS_TEXCOORDINDEX] >> 16);
    // The low byte is the component count and the projected flag lies above it: D3DTTFF_COUNT3 |
    // D3DTTFF_PROJECTED is 259, which gives transformCount 3 and projected 1.
    sk.transformCount = BYTE(st[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xff);
    sk.projected = (st[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) ? 1 : 0;
    if (stagesOn) sk.colorOp = BYTE(st[D3DTSS_COLOROP]);
    if (sk.colorOp == D3DTOP_DISABLE) stagesOn = false;
    if (!stagesOn) {
      sk.colorOp = D3DTOP_DISABLE;
      continue;
    }
    sk.colorArg0 = BYTE(st[D3DTSS_COLORARG0]);
    sk.colorArg1 = BYTE(st[D3DTSS_COLORARG1]);
    sk.colorArg2 = BYTE(st[D3DTSS_COLORARG2]);
    sk.alphaOp = BYTE(st[D3DTSS_ALPHAOP]);
    sk.alphaArg0 = BYTE(st[D3DTSS_ALPHAARG0]);
    sk.alphaArg1 = BYTE(st[D3DTSS_ALPHAARG1]);
    sk.alphaArg2 = BYTE(st[D3DTSS_ALPHAARG2]);
    sk.result = BYTE(st[D3DTSS_RESULTARG]);
    // Without a texture, textureKind stays 0. FragmentText then declares no texN variable for the
    // stage and passes the stage's input on where the operation would have read it.
    if (textures[i]) {
      auto* t = const_cast<IDirect3DBaseTexture9*>(textures[i]);
      sk.textureKind = t->GetType() == D3DRTYPE_CUBETEXTURE ? 3 : 2;
      sk.signedLayout = BYTE(D3DFormatSignedKind(JQD3D9TextureImpl(t)->mFormat));
    }
  }
  // Normalisation is part of the normal's transform: lighting and the coordinates generated from
  // the camera-space normal (normal, reflection, sphere map) see the same normal.
  bool normalUsed = k.lighting != 0;
  // All stages are checked, even those after the cascade has ended, because VertexText writes
  // coordinates for them too. Modes 1, 3 and 4 are the ones whose text uses n.
  for (const sStageKey& sk : k.stage) normalUsed |= sk.texGen == 1 || sk.texGen == 3 || sk.texGen == 4;
  k.normalize = normalUsed && r[D3DRS_NORMALIZENORMALS] ? 1 : 0;
  // The bytes contain zeros, so the length is given explicitly. The string must be handled by
  // size, not as C text.
  out.assign(reinterpret_cast<const char*>(&k), sizeof k);
}

namespace {

void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends printf-style text. One call adds at most 1023 characters and vsnprintf drops the rest,
// so long text has to be split over several calls. The format attribute on the declaration lets
// the compiler check the arguments.
void Appendf(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  out += buffer;
}

// Marks the colour varyings flat (or not) where the text says %FLAT%.
std::string Flat(std::string text, bool flat) {
  // Each pass removes one marker and the replacement never contains another, so the loop ends.
  // Text that still holds %FLAT% must not be used as a format for Appendf, where the percent sign
  // would start a conversion.
  for (size_t at; (at = text.find("%FLAT%")) != std::string::npos;) text.replace(at, 6, flat ? "flat " : "");
  return text;
}

// Writes the vertex shader. It computes position, colours, fog factor and all texture coordinates
// in that order, since the later parts use the variables eye, n, c0 and c1 declared earlier in
// main. The attribute locations are fixed in the text, so the vertex arrays must be bound to the
// same numbers.
std::string VertexText(const sKey& k) {
  std::string v =
      "#version 330 core\n"
      "layout(location=0) in vec4 aPos;\n"
      "layout(location=3) in vec3 aNormal;\n"
      "layout(location=5) in vec4 aColor0;\n"
      "layout(location=6) in vec4 aColor1;\n";
  for (int i = 0; i < 8; ++i) Appendf(v, "layout(location=%d) in vec4 aTex%d;\n", 7 + i, i);
  v +=
      "uniform mat4 uWorldView, uProj, uNormalMat;\n"
      "uniform mat4 uTexMat[8];\n"
      "uniform vec4 uViewport;\n"  // x, y, width, height of the viewport in pixels
      "uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive, uAmbient;\n"
      "uniform float uMatPower;\n"
      "uniform vec4 uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8];\n"
      "uniform vec4 uLightPos[8], uLightDir[8], uLightAtt[8], uLightSpot[8];\n"
      "uniform vec4 uFogParams;\n"  // start, end, density
      + ShaderVaryings("out", k.flat) +
      "float FogFactor(float d, int f) {\n"
      "  if (f == 1) return clamp(exp(-uFogParams.z * d), 0.0, 1.0);\n"
      "  if (f == 2) { float x = uFogParams.z * d; return clamp(exp(-x * x), 0.0, 1.0); }\n"
      "  return clamp((uFogParams.y - d) / (uFogParams.y - uFogParams.x), 0.0, 1.0);\n"
      "}\n"
      "void main() {\n";
  // GL divides by w after the shader, so ndc and depth are multiplied by w first. For a viewport
  // at 0 that is 640 wide, x = 0 gives 0.5 * 2 / 640 - 1, the centre of the first pixel column. An
  // RHW of 0 is taken as w = 1 to avoid the division.
  if (k.positionT) {
    // Pre-transformed vertices: screen pixels with Direct3D's integer pixel centres.
    v +=
        "  float w = aPos.w == 0.0 ? 1.0 : 1.0 / aPos.w;\n"
        "  vec2 ndc = (aPos.xy + 0.5 - uViewport.xy) * 2.0 / uViewport.zw - 1.0;\n"
        "  gl_Position = vec4(ndc * w, (2.0 * aPos.z - 1.0) * w, w);\n"
        "  vec4 eye = vec4(0.0);\n"
        "  vEyeDepth = w;\n";
  } else {
    // The half pixel is added in clip space: clip.w / width becomes 1 / width after the divide,
    // and as the viewport spans 2 units, that is half a pixel. For depth, clip.z = 0 ends at -1
    // and clip.z = clip.w at 1.
    v +=
        "  vec4 eye = uWorldView * vec4(aPos.xyz, 1.0);\n"
        "  vec4 clip = uProj * eye;\n"
        "  vEyeDepth = eye.z;\n"
        // Flip y so that row 0 of the target is the top row, move the pixel centres half a pixel
        // and map depth 0..1 onto GL's -1..1.
        "  gl_Position = vec4(clip.x + clip.w / uViewport.z, -clip.y + clip.w / uViewport.w,\n"
        "                     2.0 * clip.z - clip.w, clip.w);\n";
  }
  v += k.hasColor0 ? "  vec4 c0 = aColor0;\n" : "  vec4 c0 = vec4(1.0);\n";
  v += k.hasColor1 ? "  vec4 c1 = aColor1;\n" : "  vec4 c1 = vec4(0.0);\n";
  v += k.hasNormal ? "  vec3 n = (uNormalMat * vec4(aNormal, 0.0)).xyz;\n" : "  vec3 n = vec3(0.0);\n";
  // The length test keeps a zero normal at zero; normalising it would divide by zero.
  if (k.normalize) v += "  if (dot(n, n) > 0.0) n = normalize(n);\n";
  if (k.lighting) {
    // Turns a source from the key into a GLSL name: 1 is the first vertex colour, 2 the second,
    // anything else the material uniform.
    auto source = [](BYTE s, const char* material) -> std::string {
      return s == 1 ? "c0" : s == 2 ? "c1" : material;
    };
    Appendf(v,
            "  vec4 md = %s, ma = %s, ms = %s, me = %s;\n"
            "  vec3 diffuse = vec3(0.0), specular = vec3(0.0), ambient = vec3(0.0);\n"
            "  vec3 toEye = %s;\n",
            source(k.diffuseSource, "uMatDiffuse").c_str(), source(k.ambientSource, "uMatAmbient").c_str(),
            source(k.specularSource, "uMatSpecular").c_str(), source(k.emissiveSource, "uMatEmissive").c_str(),
            k.localViewer ? "normalize(-eye.xyz)" : "vec3(0.0, 0.0, -1.0)");
    // Writes one block per active light. The braces give each block its own scope, so L, att, d
    // and the rest can be declared again for the next light.
    for (int i = 0; i < kMaxLights; ++i) {
      if (!k.lightType[i]) continue;
      Appendf(v, "  {\n    vec3 L; float att = 1.0;\n");
      if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
        // The light's direction points away from it, while L points from the vertex towards the
        // light, hence the minus sign.
        Appendf(v, "    L = -normalize(uLightDir[%d].xyz);\n", i);
      } else {
        // Beyond the range in uLightAtt.w the light gives nothing. Within it, factors of 1, 0 and
        // 0.25 at distance 2 give 1 / (1 + 0 + 1) = 0.5. The 1e-20 limits prevent a division by
        // zero at the light's own position or with all factors 0.
        Appendf(v,
                "    vec3 d = uLightPos[%d].xyz - eye.xyz; float dist = length(d); L = d / max(dist, 1e-20);\n"
                "    att = dist > uLightAtt[%d].w ? 0.0 : 1.0 / max(uLightAtt[%d].x + uLightAtt[%d].y * dist + "
                "uLightAtt[%d].z * dist * dist, 1e-20);\n",
                i, i, i, i, i);
        // rho is the cosine of the angle off the spot's axis, so a larger value is nearer the
        // centre. With cosTheta 0.9, cosPhi 0.8 and rho 0.85, the light is scaled by 0.5 raised to
        // the falloff in uLightSpot.z; above 0.9 it is not reduced.
        if (k.lightType[i] == D3DLIGHT_SPOT)
          Appendf(v,
                  "    float rho = dot(normalize(uLightDir[%d].xyz), -L);\n"
                  "    float cosTheta = uLightSpot[%d].x, cosPhi = uLightSpot[%d].y;\n"
                  "    if (rho <= cosPhi) att = 0.0;\n"
                  "    else if (rho <= cosTheta) att *= pow((rho - cosPhi) / max(cosTheta - cosPhi, 1e-20), "
                  "uLightSpot[%d].z);\n",
                  i, i, i, i);
      }
      // Ambient light is attenuated but does not depend on the normal. The highlight needs a
      // surface facing the light and a positive power, which also avoids pow(0, 0), undefined in
      // GLSL.
      Appendf(v,
              "    float nl = max(dot(n, L), 0.0);\n"
              "    ambient += uLightAmbient[%d].rgb * att;\n"
              "    diffuse += uLightDiffuse[%d].rgb * nl * att;\n"
              "    if (nl > 0.0 && uMatPower > 0.0) {\n"
              "      vec3 h = normalize(toEye + L);\n"
              "      specular += uLightSpecular[%d].rgb * pow(max(dot(n, h), 0.0), uMatPower) * att;\n"
              "    }\n  }\n",
              i, i, i);
    }
    // The sums are clamped once, after all lights. Alpha comes from the diffuse source alone, and
    // the specular alpha carries the second vertex colour's alpha through unchanged.
    v +=
        "  vDiffuse = vec4(clamp(me.rgb + uAmbient.rgb * ma.rgb + ambient * ma.rgb + diffuse * md.rgb, 0.0, 1.0),"
        " clamp(md.a, 0.0, 1.0));\n"
        "  vSpecular = vec4(clamp(specular * ms.rgb, 0.0, 1.0), c1.a);\n";
  } else {
    v += "  vDiffuse = c0;\n  vSpecular = c1;\n";
  }
  // Fog factor per vertex (mode 1) or the specular alpha (mode 3).
  if (k.fogMode == 1) {
    // Range fog uses the true distance from the eye, plain fog only the depth along the view axis.
    // The fog function is written as a constant: 1 exponential, 2 squared exponential, otherwise
    // linear.
    Appendf(v, "  vFog = FogFactor(%s, %d);\n", k.rangeFog ? "length(eye.xyz)" : "abs(eye.z)", k.fogFunc);
  } else if (k.fogMode == 3) {
    v += "  vFog = c1.a;\n";
  } else {
    v += "  vFog = 1.0;\n";
  }
  // Texture coordinates per stage: the chosen set or a generated one, then the transform.
  for (int i = 0; i < kMaxStages; ++i) {
    const sStageKey& s = k.stage[i];
    std::string in;
    // Modes 1 to 4 are the camera-space normal, position, reflection vector and sphere map. The
    // sphere map scales x and y of the reflection from -1..1 to 0..1.
    switch (s.texGen) {
      case 1: in = "vec4(n, 1.0)"; break;
      case 2: in = "vec4(eye.xyz, 1.0)"; break;
      case 3: in = "vec4(reflect(normalize(eye.xyz), n), 1.0)"; break;
      case 4: in = "vec4(reflect(normalize(eye.xyz), n).xy * 0.5 + 0.5, 1.0, 1.0)"; break;
      default: {
        // Missing components: the first one after the set's own is 1, the rest 0.
        int size = k.texSize[s.texSet];
        // For a two-component set the 1 lands in the third place, (u, v, 1, 0), so the third
        // column of the texture matrix works as a translation.
        char buffer[96];
        if (size == 0) std::snprintf(buffer, sizeof buffer, "vec4(0.0, 0.0, 1.0, 0.0)");
        else if (size == 1) std::snprintf(buffer, sizeof buffer, "vec4(aTex%d.x, 1.0, 0.0, 0.0)", s.texSet);
        else if (size == 2) std::snprintf(buffer, sizeof buffer, "vec4(aTex%d.xy, 1.0, 0.0)", s.texSet);
        else if (size == 3) std::snprintf(buffer, sizeof buffer, "vec4(aTex%d.xyz, 1.0)", s.texSet);
        else std::snprintf(buffer, sizeof buffer, "aTex%d", s.texSet);
        in = buffer;
      }
    }
    // Pre-transformed vertices skip the texture matrix, as they skip the other transforms.
    if (s.transformCount != 0 && !k.positionT)
      Appendf(v, "  vTex[%d] = uTexMat[%d] * %s;\n", i, i, in.c_str());
    else
      Appendf(v, "  vTex[%d] = %s;\n", i, in.c_str());
  }
  v += "}\n";
  return Flat(v, k.flat);
}

// GLSL expression for one stage argument. The modifiers wrap the base from inside out: diffuse
// with both flags becomes (vec4(1.0) - vec4(diffuse.a)), so alpha is replicated before it is
// inverted.
std::string ArgText(BYTE arg, int stage, bool alpha, const sKey& k) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "diffuse"; break;
    case D3DTA_CURRENT: base = "current"; break;
    case D3DTA_TEXTURE: base = k.stage[stage].textureKind ? "tex" + std::to_string(stage) : "vec4(1.0)"; break;
    case D3DTA_TFACTOR: base = "uTFactor"; break;
    case D3DTA_SPECULAR: base = "specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    case D3DTA_CONSTANT: base = "uStageConst[" + std::to_string(stage) + "]"; break;
    default: base = "vec4(0.0)"; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) base = "vec4(" + base + ".a)";
  if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
  (void)alpha;
  return base;
}

// The expression of one texture operation on the arguments a0, a1, a2 (vec4).
std::string OpText(BYTE op, int stage, const sKey& k) {
  // The returned text is placed as the first argument of clamp() by FragmentText, so a bare sum
  // needs no brackets. The white fallback avoids naming a texN variable that was not declared.
  const std::string tex = k.stage[stage].textureKind ? "tex" + std::to_string(stage) : "vec4(1.0)";
  switch (op) {
    case D3DTOP_SELECTARG1: return "a1";
    case D3DTOP_SELECTARG2: return "a2";
    case D3DTOP_MODULATE: return "a1 * a2";
    case D3DTOP_MODULATE2X: return "2.0 * a1 * a2";
    case D3DTOP_MODULATE4X: return "4.0 * a1 * a2";
    case D3DTOP_ADD: return "a1 + a2";
    case D3DTOP_ADDSIGNED: return "a1 + a2 - 0.5";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (a1 + a2 - 0.5)";
    case D3DTOP_SUBTRACT: return "a1 - a2";
    case D3DTOP_ADDSMOOTH: return "a1 + a2 - a1 * a2";
    // mix(a2, a1, f) gives a1 at f = 1 and a2 at f = 0; the other blend operations and D3DTOP_LERP
    // use the same order.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(a2, a1, diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(a2, a1, " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(a2, a1, uTFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return "a1 + a2 * (1.0 - " + tex + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(a2, a1, current.a)";
    case D3DTOP_PREMODULATE: return "a1";
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return "vec4(a1.rgb + a1.a * a2.rgb, a1.a)";
    case D3DTOP_MODULATECOLOR_ADDALPHA: return "vec4(a1.rgb * a2.rgb + a1.a, a1.a)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "vec4((1.0 - a1.a) * a2.rgb + a1.rgb, a1.a)";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "vec4((1.0 - a1.rgb) * a2.rgb + a1.a, a1.a)";
    // Undoes the 0..1 packing of signed vectors: subtracting 0.5 from both sides leaves a factor
    // of 4. Two inputs of (1.0, 0.5, 0.5) give 4 * 0.25 = 1.
    case D3DTOP_DOTPRODUCT3: return "vec4(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return "a0 + a1 * a2";
    case D3DTOP_LERP: return "mix(a2, a1, a0)";
    default: return "a1";  // bump mapping is not offered (caps); pass the first argument
  }
}

// Writes the fragment shader: the texture stages in order, then specular, alpha test and fog. The
// stages pass their result on through current, which starts as the diffuse colour, and temp is a
// second register.
std::string FragmentText(const sKey& k) {
  std::string f =
      "#version 330 core\n"
      + ShaderVaryings("in", k.flat) +
      "uniform sampler2D uSampler2D[8], uSamplerMag[8];\n"
      "uniform samplerCube uSamplerCube[8];\n"
      "uniform float uMagLimit[8];\n"
      "uniform vec4 uTFactor, uFogColor, uFogParams, uStageConst[8];\n"
      "uniform float uAlphaRef;\n" +
      PixelTextureHelpers() +
      "layout(location=0) out vec4 oColor;\n"
      "void main() {\n"
      "  vec4 diffuse = vDiffuse, specular = vSpecular;\n"
      "  vec4 current = diffuse, temp = vec4(0.0);\n"
      "  vec4 a0, a1, a2, r;\n";
  for (int i = 0; i < kMaxStages; ++i) {
    const sStageKey& s = k.stage[i];
    // Operation 0 occurs in the zeroed key that JQD3D9FixedFunctionText uses for a key of the
    // wrong size; the result is then the plain diffuse colour.
    if (s.colorOp == 0 || s.colorOp == D3DTOP_DISABLE) break;
    // After a bump stage, this stage's coordinates move by the bump matrix times (du, dv).
    const sStageKey* bump = i > 0 && (k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAP ||
                                      k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE) &&
                                    k.stage[i - 1].textureKind == 2
                                ? &k.stage[i - 1]
                                : nullptr;
    char offset[96] = "";
    // The previous stage's texture variable is sure to exist here, because bump is set only when
    // that stage had a 2D texture.
    if (bump) std::snprintf(offset, sizeof offset, " + Bump(uBumpEnv[%d], tex%d.xy)", i - 1, i - 1);
    if (s.textureKind == 2) {
      // The divisor is the last transformed component: with a count of 3, xy is divided by
      // vTex[i][2]. The bump offset is added after the division, so it is not scaled by it.
      if (s.projected && s.transformCount >= 2)
        Appendf(f,
                "  vec4 tex%d = Sample2D(uSampler2D[%d], uSamplerMag[%d], uMagLimit[%d], vTex[%d].xy / vTex[%d][%d]%s);\n",
                i, i, i, i, i, i, s.transformCount - 1, offset);
      else
        Appendf(f, "  vec4 tex%d = Sample2D(uSampler2D[%d], uSamplerMag[%d], uMagLimit[%d], vTex[%d].xy%s);\n", i, i, i,
                i, i, offset);
    } else if (s.textureKind == 3) {
      Appendf(f, "  vec4 tex%d = texture(uSamplerCube[%d], vTex[%d].xyz);\n", i, i, i);
    }
    if (s.textureKind && s.signedLayout) Appendf(f, "  tex%d = Signed(tex%d, %d);\n", i, i, s.signedLayout);
    // The previous stage's blue channel is the luminance: it is scaled by uBumpLum.x, offset by
    // uBumpLum.y, clamped, and then dims this stage's colour.
    if (s.textureKind && bump && bump->colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
      Appendf(f, "  tex%d.rgb *= clamp(tex%d.b * uBumpLum[%d].x + uBumpLum[%d].y, 0.0, 1.0);\n", i, i - 1, i - 1,
              i - 1);
    // A bump stage only reads its texture for the next stage; the colour passes on unchanged.
    if (s.colorOp == D3DTOP_BUMPENVMAP || s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) continue;
    std::string dest = s.result == D3DTA_TEMP ? "temp" : "current";
    // A stage that reads a texture it does not have passes its input on unchanged.
    auto readsTexture = [](BYTE op, BYTE a0, BYTE a1, BYTE a2) {
      // The low bits name the source, so the modifier flags are masked off before the comparison.
      // a0 counts only for the two three-argument operations, and the texture-alpha blends read
      // the texture whatever their arguments are.
      auto is = [](BYTE a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
      if (op == D3DTOP_SELECTARG1) return is(a1);
      if (op == D3DTOP_SELECTARG2) return is(a2);
      if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
      return is(a1) || is(a2) || ((op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP) && is(a0));
    };
    const bool colorPass = !s.textureKind && readsTexture(s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2);
    const bool alphaPass = !s.textureKind && readsTexture(s.alphaOp, s.alphaArg0, s.alphaArg1, s.alphaArg2);
    // If alpha has nothing to do either, the whole stage is a copy of current. Otherwise the alpha
    // operation still runs below, with current standing in for the colour.
    if (colorPass) {
      if (alphaPass || s.alphaOp == D3DTOP_DISABLE || s.alphaOp == 0) {
        Appendf(f, "  %s = current;\n", dest.c_str());
        continue;
      }
    }
    // Colour.
    Appendf(f, "  a0 = %s; a1 = %s; a2 = %s;\n  r = clamp(%s, 0.0, 1.0);\n",
            ArgText(s.colorArg0, i, false, k).c_str(), ArgText(s.colorArg1, i, false, k).c_str(),
            ArgText(s.colorArg2, i, false, k).c_str(), colorPass ? "current" : OpText(s.colorOp, i, k).c_str());
    if (s.colorOp == D3DTOP_DOTPRODUCT3 && !colorPass) {
      // The dot product goes to all four channels and overrides the alpha operation.
      Appendf(f, "  %s = r;\n", dest.c_str());
      continue;
    }
    // The alpha part reuses a0, a1, a2 and r, so the colour is saved first. The stage number keeps
    // the name unique within main. The destination is written after both parts, so alpha arguments
    // still see the old current and temp.
    Appendf(f, "  vec3 rgb%d = r.rgb;\n", i);
    if (s.alphaOp == D3DTOP_DISABLE || s.alphaOp == 0 || alphaPass) {
      // Without an alpha operation, alpha comes from current even when the stage writes to temp.
      Appendf(f, "  %s = vec4(rgb%d, current.a);\n", dest.c_str(), i);
    } else {
      Appendf(f, "  a0 = %s; a1 = %s; a2 = %s;\n  r = clamp(%s, 0.0, 1.0);\n",
              ArgText(s.alphaArg0, i, true, k).c_str(), ArgText(s.alphaArg1, i, true, k).c_str(),
              ArgText(s.alphaArg2, i, true, k).c_str(), OpText(s.alphaOp, i, k).c_str());
      Appendf(f, "  %s = vec4(rgb%d, r.a);\n", dest.c_str(), i);
    }
  }
  // The cascade's result is current; a value left in temp is not shown.
  f += "  vec4 color = current;\n";
  if (k.specularEnable) f += "  color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
  if (k.alphaFunc) {
    // Compare in 8-bit steps, as the reference value is given.
    static const char* kCompare[] = {"false", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    // Values above 8 are treated as 8, always pass, which also keeps the index inside the table.
    // As an example, alpha 0.5 becomes floor(127.5 + 0.5) = 128, so uAlphaRef must be given on the
    // 0..255 scale.
    const int func = k.alphaFunc <= 8 ? k.alphaFunc : 8;
    if (func == D3DCMP_NEVER) f += "  discard;\n";
    else if (func != D3DCMP_ALWAYS)
      Appendf(f, "  if (!(floor(color.a * 255.0 + 0.5) %s uAlphaRef)) discard;\n", kCompare[func]);
  }
  // A factor of 1 keeps the colour and 0 gives full fog: linear fog from 10 to 110 at distance 60
  // gives (110 - 60) / 100 = 0.5. The function is chosen at run time from uFogParams.w, so that
  // component must be set along with start, end and density.
  if (k.fogMode == 2) {
    f +=
        "  float d = abs(vEyeDepth), fog;\n"
        "  if (uFogParams.w == 1.0) fog = exp(-uFogParams.z * d);\n"
        "  else if (uFogParams.w == 2.0) { float x = uFogParams.z * d; fog = exp(-x * x); }\n"
        "  else fog = (uFogParams.y - d) / (uFogParams.y - uFogParams.x);\n"
        "  color.rgb = mix(uFogColor.rgb, color.rgb, clamp(fog, 0.0, 1.0));\n";
  } else if (k.fogMode == 1 || k.fogMode == 3) {
    f += "  color.rgb = mix(uFogColor.rgb, color.rgb, clamp(vFog, 0.0, 1.0));\n";
  }
  f += "  oColor = color;\n}\n";
  return Flat(f, k.flat);
}

// Returns the compiled shader, which the caller must delete, or 0 with the log in error. A failed
// shader is deleted here, so there is nothing to clean up after 0.
GLuint Compile(GLenum type, const std::string& text, std::string& error) {
  GLuint s = glCreateShader(type);
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    error = log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

// Compiles and links a program; an empty gs means no geometry stage. Each failure path deletes
// what was created before it and returns 0 with the log in error. The caller owns the returned
// program.
GLuint JQD3D9LinkProgram(const std::string& vs, const std::string& fs, std::string& error,
                         const std::string& gs) {
  GLuint v = Compile(GL_VERTEX_SHADER, vs, error);
  if (!v) return 0;
  GLuint f = Compile(GL_FRAGMENT_SHADER, fs, error);
  if (!f) {
    glDeleteShader(v);
    return 0;
  }
  GLuint g = 0;
  if (!gs.empty() && !(g = Compile(GL_GEOMETRY_SHADER, gs, error))) {
    glDeleteShader(v);
    glDeleteShader(f);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  if (g) glAttachShader(p, g);
  glLinkProgram(p);
  // GL keeps an attached shader alive until its program is deleted, so these calls only drop our
  // own reference and are right whether or not the link succeeded.
  glDeleteShader(v);
  glDeleteShader(f);
  if (g) glDeleteShader(g);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    error = log;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

std::string JQD3D9FixedFunctionText(const std::string& key, bool vertex) {
  sKey k;
  std::memset(&k, 0, sizeof k);
  // A key of the wrong size is not copied and the zeroed one is used, so the function still
  // returns complete shader text.
  if (key.size() == sizeof(sKey)) std::memcpy(&k, key.data(), sizeof k);
  return vertex ? VertexText(k) : FragmentText(k);
}

// Reads the flat-shading flag back out of the key, so that callers need not know its layout; a key
// of the wrong size counts as not flat.
bool JQD3D9FixedFunctionFlat(const std::string& key) {
  sKey k;
  std::memset(&k, 0, sizeof k);
  if (key.size() == sizeof(sKey)) std::memcpy(&k, key.data(), sizeof k);
  return k.flat != 0;
}

bool JQD3D9BuildFixedFunctionProgram(const std::string& key, sProgram& out, std::string& error,
                                     const std::string& geometry) {
  // Checked before the text is made, since JQD3D9FixedFunctionText would turn a bad key into a
  // plain default program without an error. On failure out is left as it was.
  if (key.size() != sizeof(sKey)) {
    error = "bad fixed-function key";
    return false;
  }
  GLuint p = JQD3D9LinkProgram(JQD3D9FixedFunctionText(key, true), JQD3D9FixedFunctionText(key, false), error,
                               geometry);
  if (!p) return false;
  JQD3D9LocateUniforms(p, out);
  return true;
}

void JQD3D9LocateUniforms(GLuint p, sProgram& out) {
  out.program = p;
  // A uniform that the program does not use gets location -1, and GL ignores glUniform calls on
  // -1. One sProgram can therefore serve programs that declare different uniforms.
  auto loc = [&](const char* name) { return glGetUniformLocation(p, name); };
  out.uWorldView = loc("uWorldView");
  out.uProj = loc("uProj");
  out.uNormalMat = loc("uNormalMat");
  out.uTexMat = loc("uTexMat");
  out.uViewport = loc("uViewport");
  out.uMatDiffuse = loc("uMatDiffuse");
  out.uMatAmbient = loc("uMatAmbient");
  out.uMatSpecular = loc("uMatSpecular");
  out.uMatEmissive = loc("uMatEmissive");
  out.uMatPower = loc("uMatPower");
  out.uAmbient = loc("uAmbient");
  out.uLightDiffuse = loc("uLightDiffuse");
  out.uLightSpecular = loc("uLightSpecular");
  out.uLightAmbient = loc("uLightAmbient");
  out.uLightPos = loc("uLightPos");
  out.uLightDir = loc("uLightDir");
  out.uLightAtt = loc("uLightAtt");
  out.uLightSpot = loc("uLightSpot");
  out.uTFactor = loc("uTFactor");
  out.uFogColor = loc("uFogColor");
  out.uFogParams = loc("uFogParams");
  out.uAlphaRef = loc("uAlphaRef");
  out.uStageConst = loc("uStageConst");
  // glUniform1iv works on the current program, so the program must be bound before the sampler
  // units are set. It stays bound afterwards, and the shadow is updated to match so that later
  // state checks do not rely on an old value.
  glUseProgram(p);
  JQD3D9GLShadow().program = p;
  // Programs declare 8 (fixed function) or 16 (pixel programs) samplers of each kind; GL
  // ignores the values past an array's end.
  GLint units2D[kMaxSamplers], unitsCube[kMaxSamplers], unitsMag[kMaxSamplers];
  // The three kinds get separate ranges of units: 2D sampler 2 uses unit 2, cube sampler 2 uses
  // kMaxSamplers + 2. GL refuses to draw when samplers of different types point at the same unit,
  // even if one of them is not read.
  for (int i = 0; i < kMaxSamplers; ++i) {
    units2D[i] = i;
    unitsCube[i] = kMaxSamplers + i;
    unitsMag[i] = 2 * kMaxSamplers + i;
  }
  if (GLint l = loc("uSampler2D"); l >= 0) glUniform1iv(l, kMaxSamplers, units2D);
  if (GLint l = loc("uSamplerCube"); l >= 0) glUniform1iv(l, kMaxSamplers, unitsCube);
  if (GLint l = loc("uSamplerMag"); l >= 0) glUniform1iv(l, kMaxSamplers, unitsMag);
  out.uMagLimit = loc("uMagLimit");
  out.uVSConst = loc("uVSConst");
  out.uPSConst = loc("uPSConst");
  out.uVSConstI = loc("uVSConstI");
  out.uVSConstB = loc("uVSConstB");
  out.uBumpEnv = loc("uBumpEnv");
  out.uBumpLum = loc("uBumpLum");
}

}  // namespace nJQD3D9
