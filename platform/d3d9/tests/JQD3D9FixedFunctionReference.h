// A software reference of the fixed-function pipeline's formulas, written from Direct3D 9's own
// definitions, for the tests that compare the device's pixels with it: colours and their packing,
// texture stage arguments and operations, vectors and random rotations, and vertex lighting.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9Test {
using namespace nJQD3D9;

struct sRef4 {
  double c[4];  // r, g, b, a in 0..1
};
inline sRef4 RefUnpack(DWORD argb) {
  return {{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, (argb >> 24) / 255.0}};
}
inline DWORD RefPack(const sRef4& v) {
  auto q = [](double x) { return DWORD(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return (q(v.c[3]) << 24) | (q(v.c[0]) << 16) | (q(v.c[1]) << 8) | q(v.c[2]);
}

// The value a stage argument names among the stage's inputs (diffuse, current, texture, factor,
// specular, temp, constant), with its alpha replicated and complemented as its modifiers ask.
inline sRef4 RefArgument(DWORD a, const sRef4& diffuse, const sRef4& current, const sRef4& texture,
                         const sRef4& factor, const sRef4& specular, const sRef4& temp, const sRef4& constant) {
  sRef4 v;
  switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = diffuse; break;
    case D3DTA_CURRENT: v = current; break;
    case D3DTA_TEXTURE: v = texture; break;
    case D3DTA_TFACTOR: v = factor; break;
    case D3DTA_SPECULAR: v = specular; break;
    case D3DTA_TEMP: v = temp; break;
    default: v = constant; break;
  }
  if (a & D3DTA_ALPHAREPLICATE) v = {{v.c[3], v.c[3], v.c[3], v.c[3]}};
  if (a & D3DTA_COMPLEMENT)
    for (double& x : v.c) x = 1 - x;
  return v;
}

// One texture stage's operation on one channel (`ch` 3 is alpha) of its three arguments; the
// blend weights come from the inputs named by the operation.
inline double RefStageOp(DWORD op, int ch, const sRef4& a0, const sRef4& a1, const sRef4& a2, double diffuseA,
                         double textureA, double factorA, double currentA) {
  const double x0 = a0.c[ch], x1 = a1.c[ch], x2 = a2.c[ch];
  switch (op) {
    case D3DTOP_SELECTARG1: return x1;
    case D3DTOP_SELECTARG2: return x2;
    case D3DTOP_MODULATE: return x1 * x2;
    case D3DTOP_MODULATE2X: return 2 * x1 * x2;
    case D3DTOP_MODULATE4X: return 4 * x1 * x2;
    case D3DTOP_ADD: return x1 + x2;
    case D3DTOP_ADDSIGNED: return x1 + x2 - 0.5;
    case D3DTOP_ADDSIGNED2X: return 2 * (x1 + x2 - 0.5);
    case D3DTOP_SUBTRACT: return x1 - x2;
    case D3DTOP_ADDSMOOTH: return x1 + x2 - x1 * x2;
    case D3DTOP_BLENDDIFFUSEALPHA: return x1 * diffuseA + x2 * (1 - diffuseA);
    case D3DTOP_BLENDTEXTUREALPHA: return x1 * textureA + x2 * (1 - textureA);
    case D3DTOP_BLENDFACTORALPHA: return x1 * factorA + x2 * (1 - factorA);
    case D3DTOP_BLENDTEXTUREALPHAPM: return x1 + x2 * (1 - textureA);
    case D3DTOP_BLENDCURRENTALPHA: return x1 * currentA + x2 * (1 - currentA);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return x1 + a1.c[3] * x2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return x1 * x2 + a1.c[3];
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1.c[3]) * x2 + x1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - x1) * x2 + a1.c[3];
    case D3DTOP_DOTPRODUCT3: {
      double d = 0;
      for (int i = 0; i < 3; ++i) d += (a1.c[i] - 0.5) * (a2.c[i] - 0.5);
      return 4 * d;
    }
    case D3DTOP_MULTIPLYADD: return x0 + x1 * x2;
    case D3DTOP_LERP: return x0 * x1 + (1 - x0) * x2;
    default: return -1;
  }
}

struct sRefVec {
  double x, y, z;
  sRefVec operator+(const sRefVec& o) const { return {x + o.x, y + o.y, z + o.z}; }
  sRefVec operator-(const sRefVec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  sRefVec operator*(double s) const { return {x * s, y * s, z * s}; }
  double Dot(const sRefVec& o) const { return x * o.x + y * o.y + z * o.z; }
  double Length() const { return std::sqrt(Dot(*this)); }
  sRefVec Unit() const { return *this * (1 / Length()); }
};

// A unit vector in a random direction (drawn inside the unit ball, away from its centre).
inline sRefVec RefRandomDirection(std::mt19937& rng) {
  std::uniform_real_distribution<double> any(-1, 1);
  sRefVec v;
  do v = {any(rng), any(rng), any(rng)};
  while (v.Length() < 0.2 || v.Length() > 1);
  return v.Unit();
}

// A rotation by a random angle about a random axis, as the matrix rows that row vectors take.
inline void RefRandomRotation(std::mt19937& rng, double r[3][3]) {
  std::uniform_real_distribution<double> angle(-3, 3);
  const sRefVec a = RefRandomDirection(rng);
  const double t = angle(rng), c = std::cos(t), s = std::sin(t), k = 1 - c;
  const double m[3][3] = {{c + a.x * a.x * k, a.x * a.y * k + a.z * s, a.x * a.z * k - a.y * s},
                          {a.y * a.x * k - a.z * s, c + a.y * a.y * k, a.y * a.z * k + a.x * s},
                          {a.z * a.x * k + a.y * s, a.z * a.y * k - a.x * s, c + a.z * a.z * k}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
}

// What one light gives a camera-space point `P` with normal `n`: its attenuation, spot factor,
// N.L and the specular power term, by Direct3D's lighting equations. `position` and `direction`
// are the light's in camera space. The flags mark the points a rounding step could put on the
// other side of the range, the cone's edges or the surface's edge.
struct sRefLightWeights {
  double atten = 1, spot = 1, nl = 0, specular = 0;
  bool nearRange = false, nearCone = false, nearSide = false;
};
inline sRefLightWeights RefLightWeights(const D3DLIGHT9& l, const sRefVec& position, const sRefVec& direction,
                                        const sRefVec& P, const sRefVec& n, bool localViewer, double power) {
  sRefLightWeights w;
  sRefVec toLight;
  if (l.Type == D3DLIGHT_DIRECTIONAL) {
    toLight = direction * -1;
  } else {
    const sRefVec v = position - P;
    const double dist = v.Length();
    toLight = v.Unit();
    w.nearRange = std::abs(dist - l.Range) < 1e-3;
    w.atten = dist > l.Range ? 0 : 1 / (l.Attenuation0 + l.Attenuation1 * dist + l.Attenuation2 * dist * dist);
    if (l.Type == D3DLIGHT_SPOT) {
      const double rho = direction.Dot(toLight * -1), cosTheta = std::cos(l.Theta / 2.0),
                   cosPhi = std::cos(l.Phi / 2.0);
      w.nearCone = std::abs(rho - cosPhi) < 1e-3 || std::abs(rho - cosTheta) < 1e-3;
      w.spot = rho > cosTheta  ? 1
               : rho <= cosPhi ? 0
                               : std::pow((rho - cosPhi) / (cosTheta - cosPhi), double(l.Falloff));
    }
  }
  w.nl = n.Dot(toLight);
  w.nearSide = std::abs(w.nl) < 1e-3;
  const sRefVec toEye = localViewer ? (sRefVec{0, 0, 0} - P).Unit() : sRefVec{0, 0, -1};
  const sRefVec h = (toEye + toLight).Unit();
  const double nh = std::max(0.0, n.Dot(h));
  w.specular = w.nl > 0 ? std::pow(nh, power) : 0;
  return w;
}

// Where a material colour comes from: the vertex's diffuse (COLOR1) or specular (COLOR2) colour
// when colour vertex is on and the vertex carries that colour, else the material's own.
inline sRef4 RefMaterialSource(DWORD which, bool colorVertex, bool hasDiffuse, bool hasSpecular, DWORD vertexDiffuse,
                               DWORD vertexSpecular, const D3DCOLORVALUE& m) {
  if (colorVertex && which == D3DMCS_COLOR1 && hasDiffuse) return RefUnpack(vertexDiffuse);
  if (colorVertex && which == D3DMCS_COLOR2 && hasSpecular) return RefUnpack(vertexSpecular);
  return sRef4{{m.r, m.g, m.b, m.a}};
}

// The lights' sums at one vertex, the ambient one starting from the global ambient colour, and
// the lit colour they give: emissive + ambient + diffuse, each channel clamped, plus the clamped
// specular term when specular is on. The alpha is the diffuse colour's.
struct sRefLightSums {
  double amb[3], dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
  explicit sRefLightSums(const sRef4& globalAmbient) : amb{globalAmbient.c[0], globalAmbient.c[1], globalAmbient.c[2]} {}
  void Add(const D3DLIGHT9& l, const sRefLightWeights& w) {
    for (int ch = 0; ch < 3; ++ch) {
      amb[ch] += (&l.Ambient.r)[ch] * w.atten * w.spot;
      dif[ch] += (&l.Diffuse.r)[ch] * std::max(w.nl, 0.0) * w.atten * w.spot;
      spe[ch] += (&l.Specular.r)[ch] * w.specular * w.atten * w.spot;
    }
  }
  sRef4 Color(const sRef4& Cd, const sRef4& Ca, const sRef4& Cs, const sRef4& Ce, bool specularOn) const {
    sRef4 out;
    for (int ch = 0; ch < 3; ++ch) {
      out.c[ch] = std::clamp(Ce.c[ch] + Ca.c[ch] * amb[ch] + Cd.c[ch] * dif[ch], 0.0, 1.0);
      if (specularOn) out.c[ch] = std::min(1.0, out.c[ch] + std::clamp(Cs.c[ch] * spe[ch], 0.0, 1.0));
    }
    out.c[3] = Cd.c[3];
    return out;
  }
};

}  // namespace nJQD3D9Test
