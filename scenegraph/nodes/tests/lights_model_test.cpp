// Lights against a reference model: seeded setter sequences on every
// standard light compared field by field (derived range, intensity, cone
// cosines, bounding volumes, parameters and the events sent), strengths at
// seeded points and in seeded boxes, the stored forms against an
// independent writer (read back, and refused at every shorter length), and
// light reference nodes placed by seeded transforms (world bounds, bounds in
// a frame, the light-to-view transform handed to a view, volume tests) and
// the way they follow a shared light that is replaced or dropped.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/util/JQAny.h"
#include "math/LinearVolumes.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/nodes/LightAccess.h"
#include "scenegraph/nodes/LightEffects.h"
#include "scenegraph/nodes/LightRefNode.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/tests/light_test_support.h"

using namespace sgtest;

namespace lights_model {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The tests compare the ids the model collects with those a light sends, element by element, so
// these two numbers have to equal the bounds message and the dependent-attributes message.
constexpr uint32 kBounds = 0xDD041F30;
constexpr uint32 kChanged = 0x69F75EBA;

// Equal within a relative tolerance of 2e-5 (absolute below 1); NaN matches
// NaN and infinities match themselves.
bool Same(float a, float b) {
  // NaN and infinity are settled before the subtraction, because the difference of two equal
  // infinities is NaN and would fail the comparison. For large values the tolerance grows with
  // them: at 10000 it is 0.2.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  const float scale = std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= 2e-5f * scale;
}

// Needs a variable called trace in scope, and more text can be streamed after it. On a failure the
// arguments are evaluated a second time for the message, so they must have no side effects.
#define EXPECT_SAME(a, b) EXPECT_TRUE(Same((a), (b))) << #a << " = " << (a) << ", model " << (b) << " " << trace

// ---------------------------------------------------------------- the model

// A float's place in the order of its bit pattern read as sign and
// magnitude.
long long Place(float f) {
  // Both zeros get place 0, and the smallest negative number gets -1, directly below them. The
  // result is wider than 32 bits because the distance between two places can reach almost 2^32.
  uint32 u;
  std::memcpy(&u, &f, 4);
  const long long magnitude = u & 0x7FFFFFFFu;
  return (u >> 31) ? -magnitude : magnitude;
}

// Holds the inputs and derived values of one light, with the defaults of a new one. The setters
// follow the rules of the real setters: compare, store, then Update, which derives and appends the
// events. A test drives model and light with the same calls and compares them after each.
struct Model {
  int kind = 0;  // 0 ambient, 1 directional, 2 point, 3 spot
  float diffuse = 0, specular = 1, color[3] = {0, 0, 0};
  float falloff = 0.4f, range = 0, cone = 0, penumbra = 0;
  float intensity = 0, cosOuter = 0, cosInner = 0;
  float sphereRadius = 0, coneRadius = 0, coneHalf = 0, coneCentreZ = 0;
  // This must be kept equal to the property the lights read. The model uses it as it is, so a test
  // may put in positive finite values only.
  float cutoff = 0.5f;
  std::vector<uint32> events;

  bool Bounded() const { return kind >= 2; }
  // The length is taken before the diffuse scale is applied. A negative scale therefore gives a
  // negative intensity, while the radiance in DeriveRange, taken after scaling, stays positive.
  float ColourLength() const {
    return std::sqrt(color[0] * color[0] + color[1] * color[1] + color[2] * color[2]);
  }
  void DeriveRange() {
    const float cx = color[0] * diffuse, cy = color[1] * diffuse, cz = color[2] * diffuse;
    const float r = std::sqrt(cx * cx + cy * cy + cz * cz) / cutoff;
    // A radiance at or below the cut-off reaches nowhere, and this is decided before the falloff
    // is looked at. Equality counts as unlit: 0.5 / 0.5 = 1 gives range 0.
    if (r <= 1.0f) {
      range = 0;
    } else if (falloff <= 0.0f) {
      range = 10000.0f;
    } else {
      const float t = (r - 1.0f) / falloff;
      // NaN fails both tests above and arrives here, where t > 0 is false, so a NaN radiance or
      // falloff ends as range 0 and never as NaN. An infinite radiance with a finite positive
      // falloff does give an infinite range.
      range = t > 0.0f ? std::sqrt(t) : 0.0f;
    }
  }
  void PlaceVolume() {
    // Both volumes are placed whatever the kind, and Compare reads the one that applies. With
    // angle 1, penumbra 0.5 and range 4 the cone gets half height 2, centre z -2 and radius
    // tan(0.75) * 4, about 3.73.
    sphereRadius = range;
    coneHalf = range * 0.5f;
    coneRadius = std::tan((cone + penumbra) * 0.5f) * range;
    coneCentreZ = -range * 0.5f;
  }
  // The order inside a case matters: the volume is placed from the range just derived, and for a
  // spot light the angles are made positive and limited before the cosines and the cone use them.
  // Events go last, bounds before the general change.
  void Update() {
    switch (kind) {
      case 0: intensity = ColourLength() * diffuse; break;
      case 1: intensity = ColourLength() * diffuse * 0.25f; break;
      case 2:
        DeriveRange();
        intensity = ColourLength() * diffuse * 0.25f;
        PlaceVolume();
        events.push_back(kBounds);
        break;
      case 3:
        cone = std::fabs(cone);
        penumbra = std::fabs(penumbra);
        // For 3 and 0.5 the sum 3.5 is over the limit, so the angle takes the limit and the
        // penumbra goes to 0. A NaN angle makes the comparison false and is kept.
        if (cone + penumbra > 3.1101768f) {
          cone = 3.1101768f;
          penumbra = 0;
        }
        DeriveRange();
        cosOuter = std::cos((penumbra + cone) * 0.5f);
        cosInner = std::cos(cone * 0.5f);
        intensity = ColourLength() * diffuse * 0.25f;
        PlaceVolume();
        events.push_back(kBounds);
        break;
    }
    events.push_back(kChanged);
  }
  // The field is one of the model's own members, passed by reference. A change of any field, even
  // the specular scale, runs the full update and so replaces a range set by hand. NaN is unequal
  // to itself and updates each time; -0 equals 0 and does not.
  void SetScalar(float& field, float v) {
    if (field == v) return;
    field = v;
    Update();
  }
  void SetColor(const float c[3]) {
    bool same = true;
    for (int i = 0; i < 3; ++i) {
      // The distance is old minus new, so a value 32 steps higher gives -32 and is still the same,
      // while one 32 steps lower gives 32 and is a change. Unlike in SetScalar, a NaN with an
      // identical bit pattern has distance 0 and counts as unchanged.
      const long long d = Place(color[i]) - Place(c[i]);
      same = same && d >= -32 && d <= 31;
    }
    if (same) return;
    // Once one component has changed, all three are taken over, including those whose difference
    // alone would have been ignored.
    for (int i = 0; i < 3; ++i) color[i] = c[i];
    Update();
  }
  void SetRange(float r) {
    // An explicit range skips Update: intensity and cosines stay, and only the volumes move.
    // Negative or NaN values are stored as they come.
    if (!Bounded() || r == range) return;
    range = r;
    PlaceVolume();
    events.push_back(kBounds);
    events.push_back(kChanged);
  }
  void SetFalloff(float v) {
    // Kinds without the property ignore the call completely, so no event is expected either.
    if (Bounded()) SetScalar(falloff, v);
  }
  void SetCone(float v) {
    if (kind == 3) SetScalar(cone, v);
  }
  void SetPenumbra(float v) {
    if (kind == 3) SetScalar(penumbra, v);
  }

  float At(float x, float y, float z) const {
    if (kind < 2) return intensity;
    const float d2 = x * x + y * y + z * z;
    // Squares are compared, with no root taken, and a point exactly at the range is already dark.
    // At distance 1 with falloff 0.4 the strength is intensity / 1.4.
    if (kind == 2) return d2 < range * range ? intensity / (d2 * falloff + 1.0f) : 0.0f;
    // Written as a negated test so that a NaN distance or range counts as unlit. A distance of 0
    // is excluded too, which keeps the division by d below valid.
    if (!(d2 > 0.0f && d2 < range * range)) return 0.0f;
    const float d = std::sqrt(d2), along = -z;
    // along / d is the cosine of the angle to the -z axis. Multiplying d over to the other side
    // avoids a division for the points that are dropped here.
    if (!(d * cosOuter < along)) return 0.0f;
    const float a = intensity / (d2 * falloff + 1.0f);
    // The factor rises from 0 at the outer cosine to 1 at the inner one. Without a penumbra the
    // two cosines are equal, but then no point can pass the test above and this one, so the
    // division by their difference is not reached.
    if (along < d * cosInner) return a * ((along / d - cosOuter) / (cosInner - cosOuter));
    return a;
  }

  void Parameters(float out[8]) const {
    // Everything is cleared first, so slots a kind does not fill stay 0. The counts of filled
    // slots are 3, 4, 6 and 8 for kinds 0 to 3.
    for (int i = 0; i < 8; ++i) out[i] = 0;
    for (int i = 0; i < 3; ++i) out[i] = color[i] * diffuse;
    if (kind >= 1) out[3] = specular;
    if (kind >= 2) {
      out[4] = falloff;
      out[5] = range;
    }
    if (kind == 3) {
      out[6] = cone;
      out[7] = penumbra;
    }
  }
};

// Rotation matrix of a unit quaternion, row-major.
void RotationOf(const cQuaternion& q, float m[9]) {
  // The matrix multiplies column vectors. A quarter turn about z has z = w = sqrt(0.5), which
  // gives m[0] = 0, m[1] = -1 and m[3] = 1, so the x axis goes to y.
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - z * w), m[2] = 2 * (x * z + y * w);
  m[3] = 2 * (x * y + z * w), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - x * w);
  m[6] = 2 * (x * z - y * w), m[7] = 2 * (y * z + x * w), m[8] = 1 - 2 * (x * x + y * y);
}

// The box of a centred box (centre c, half extents e) under M p + t.
void PlacedBox(const float m[9], const float t[3], const float c[3], const float e[3], float lo[3], float hi[3]) {
  // The centre goes through the whole transform, the half extents through the absolute values of
  // the matrix, which gives the tightest axis-parallel box. Half extents (2, 1, 1) turned by 45
  // degrees about z give an x extent of 0.7071 * 2 + 0.7071 * 1 = 2.12.
  for (int r = 0; r < 3; ++r) {
    float centre = t[r], extent = 0;
    for (int k = 0; k < 3; ++k) {
      centre += m[3 * r + k] * c[k];
      extent += std::fabs(m[3 * r + k]) * e[k];
    }
    lo[r] = centre - extent;
    hi[r] = centre + extent;
  }
}

// ---------------------------------------------------------------- seeded values

struct Seeds {
  // Each case draws from its own generator, so a seed named in a failure can be run again alone.
  // An added or removed draw shifts all the values after it, and another standard library may turn
  // the same numbers into different ones.
  explicit Seeds(uint32 seed) : rng(seed) {}
  std::mt19937 rng;
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  // Mostly ordinary values, now and then one of the edges.
  float Scalar(float lo, float hi) {
    static const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, kNaN, kInf, -kInf, 3.1101768f, 3.14159265f,
                                  6.2831853f, 1e-30f, -2.5f, 1e6f};
    // One call in six returns an edge value: signed zeros, NaN, infinities, the spot limit, or
    // numbers that are negative, tiny or huge.
    if (Int(0, 5) == 0) return edges[Int(0, int(std::size(edges)) - 1)];
    return Uniform(lo, hi);
  }
  // Steps away from `f` in the order of the bit patterns, across the
  // tolerance's edges.
  float Stepped(float f) {
    // The steps sit on both sides of the window: 32 up and 31 down are still equal, 33 up and 32
    // down are not.
    static const int steps[] = {-33, -32, -31, -1, 0, 1, 31, 32, 33};
    if (std::isnan(f) || std::isinf(f)) return f;
    sint32 bits;
    std::memcpy(&bits, &f, 4);
    // From +0 a negative step wraps round to the top of the pattern range: 0 - 1 is 0xFFFFFFFF,
    // which is a NaN. Such a colour goes to the light and to the model alike, and Same lets NaN
    // match NaN.
    bits += steps[Int(0, int(std::size(steps)) - 1)];
    std::memcpy(&f, &bits, 4);
    return f;
  }
  cQuaternion Rotation() {
    cVector3 axis{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    const float n = axis.Length();
    // An axis close to zero cannot be normalised without blowing up rounding errors, so z stands
    // in. The angle range goes a little beyond half a turn either way.
    if (n < 1e-3f) axis = {0, 0, 1};
    else axis = axis * (1.0f / n);
    return cQuaternion::FromAxisAngle(axis, Uniform(-3.2f, 3.2f));
  }
};

// Records the events a light sends to its referrers.
struct EventRecorder final : cCompositionTreeNode {
  std::vector<uint32> ids;
  void HandleEvent(uint32 id, uintptr_t, cAttributeValue*, cIJQAttributeObject*) override { ids.push_back(id); }
};

// The kinds 0 to 3 equal the lights' type codes, with any other number giving a spot light. The
// caller has to put the result into a reference pointer, since nothing else holds the new light.
cStandardLightBase* NewStandard(int kind) {
  cIJQUnknown* made = kind == 0   ? SGNewAmbientLight()
                      : kind == 1 ? SGNewDirectionalLight()
                      : kind == 2 ? SGNewPointLight()
                                  : SGNewSpotLight();
  return static_cast<cILight*>(made)->GetStandardLight();
}

class LightsModelTest : public nodetest::LightsTestBase {
 protected:
  void SetUp() override {
    // The last two classes are needed for the tests that load a scene with a light node from its
    // record.
    SetUpWithClasses({kClassAmbientLight, kClassDirectionalLight, kClassPointLight, kClassSpotLight,
                      kClassEnvironmentCubeLight, kClassLinearFogLight, kClassDrawStateLight, kClassLightRefNode, kClassSceneNode});
  }

  // Every field the light answers against the model's.
  static void Compare(cStandardLightBase* light, const Model& m, const std::string& trace) {
    const cVector3 c = light->GetColor();
    EXPECT_SAME(c.x, m.color[0]);
    EXPECT_SAME(c.y, m.color[1]);
    EXPECT_SAME(c.z, m.color[2]);
    EXPECT_SAME(light->GetDiffuseScale(), m.diffuse);
    EXPECT_SAME(light->GetRelSpecularScale(), m.specular);
    EXPECT_SAME(light->GetIntensity(), m.intensity);
    // Ambient and directional lights answer with constants, falloff 0 and range 10000, where the
    // model keeps its unused defaults, so the expected value is chosen by kind. The cone angles
    // are handled in the same way for everything but spot lights.
    EXPECT_SAME(light->GetFalloffRate(), m.Bounded() ? m.falloff : 0.0f);
    EXPECT_SAME(light->GetRange(), m.Bounded() ? m.range : 10000.0f);
    EXPECT_SAME(light->GetConeAngle(), m.kind == 3 ? m.cone : 0.0f);
    EXPECT_SAME(light->GetConePenumbra(), m.kind == 3 ? m.penumbra : 0.0f);
    cLightParameters p;
    light->GetLightParameters(p, nullptr);
    float want[8];
    m.Parameters(want);
    for (int i = 0; i < 8; ++i) EXPECT_SAME(p.values[i], want[i]) << " parameter " << i;
    if (m.kind == 2) {
      auto* point = static_cast<cPointLight*>(light);
      EXPECT_SAME(point->GetSphere().mfRadius, m.sphereRadius);
      EXPECT_NE(light->GetBoundingVolume(), nullptr) << trace;
    } else if (m.kind == 3) {
      auto* spot = static_cast<cSpotLight*>(light);
      EXPECT_SAME(spot->GetCosOuterHalfAngle(), m.cosOuter);
      EXPECT_SAME(spot->GetCosInnerHalfAngle(), m.cosInner);
      EXPECT_SAME(spot->GetCone().mfHalfHeight, m.coneHalf);
      EXPECT_SAME(spot->GetCone().mfRadius, m.coneRadius);
      EXPECT_SAME(spot->GetCone().mvCenter.z, m.coneCentreZ);
      EXPECT_EQ(spot->GetCone().mvCenter.x, 0.0f);
    } else {
      EXPECT_EQ(light->GetBoundingVolume(), nullptr) << trace;
    }
  }

  // Strengths at seeded points of light space and in seeded boxes carried
  // by seeded transforms (rotations, translations, scales).
  static void CompareStrengths(cStandardLightBase* light, const Model& m, Seeds& s, const std::string& trace) {
    // Points are drawn from 1.5 times the range, so some fall inside it and some outside. When the
    // range is 0, infinite or the 10000 of a light without falloff, that would test little, and 5
    // is used.
    const float reach = std::isfinite(m.range) && m.range > 0 && m.range < 1e4f ? m.range * 1.5f : 5.0f;
    for (int i = 0; i < 12; ++i) {
      cVector3 p{s.Uniform(-reach, reach), s.Uniform(-reach, reach), s.Uniform(-reach, reach)};
      if (i == 0) p = {};
      if (i == 1) p = {0, 0, -m.range};  // exactly at the range, on the axis
      if (i == 2) p = {m.range, 0, 0};
      if (i == 3) p = {0, 0, -reach * 0.3f};  // on the spot's axis
      // The first four points are fixed because random ones would hardly hit them: the origin, two
      // at exactly the range, and one on the axis at 0.45 of the range, which a narrow spot light
      // still reaches.
      EXPECT_SAME(light->GetIntensityAt(p), m.At(p.x, p.y, p.z)) << " at " << p.x << "," << p.y << "," << p.z;
    }
    // A box whose nearest corner lies exactly at the range is not lit.
    if (m.kind == 2 && std::isfinite(m.range)) {
      const cBoundingBox edge({m.range, 0, 0}, {m.range + 1, 1, 1});
      EXPECT_SAME(light->GetMaxIntensity(edge, cTransform()), 0.0f) << " box at the range";
    }
    for (int i = 0; i < 4; ++i) {
      cBoundingBox box;
      for (int k = 0; k < 3; ++k) {
        const float a = s.Uniform(-reach, reach), b = s.Uniform(-reach, reach);
        (&box.mvMin.x)[k] = std::min(a, b);
        (&box.mvMax.x)[k] = std::max(a, b);
      }
      cTransform toLight = cTransform::RotationFrame({s.Uniform(-1, 1), s.Uniform(-1, 1), s.Uniform(-1, 1)},
                                                     s.Rotation());
      // The last box is also scaled, so distances in the box's own space and in light space
      // differ. The attenuation must be worked out after the corners have been transformed.
      if (i == 3) {
        cTransform scale;
        scale.SetScale(s.Uniform(0.2f, 2), s.Uniform(0.2f, 2), s.Uniform(0.2f, 2));
        scale.Concatenate(toLight);
        toLight = scale;
      }
      // Starting at 0 means that negative strengths, from a negative scale, count as unlit. A NaN
      // strength is dropped as well, since std::max keeps its first argument when the comparison
      // is false.
      float best = 0;
      const int samples = m.kind == 3 ? 9 : 8;
      for (int c = 0; c < samples; ++c) {
        float q[3];
        for (int k = 0; k < 3; ++k) {
          const float lo = (&box.mvMin.x)[k], hi = (&box.mvMax.x)[k];
          // Bit k of the index selects the high or low side on axis k: index 5 is high x, low y,
          // high z. Index 8, reached for spot lights only, is the centre.
          q[k] = c == 8 ? (lo + hi) * 0.5f : ((c >> k) & 1 ? hi : lo);
        }
        float w[3];
        for (int r = 0; r < 3; ++r)
          w[r] = toLight.mMatrix(r, 0) * q[0] + toLight.mMatrix(r, 1) * q[1] + toLight.mMatrix(r, 2) * q[2] +
                 (&toLight.mvTranslation.x)[r];
        best = std::max(best, m.At(w[0], w[1], w[2]));
      }
      // Kinds 0 and 1 do not sample at all, so their intensity is expected as it is, even when it
      // is negative and the loop above would have left 0.
      if (m.kind < 2) best = m.intensity;
      EXPECT_SAME(light->GetMaxIntensity(box, toLight), best) << " box " << i;
      EXPECT_SAME(SGNodesLightAccess()->GetLightInfluence(light, box, toLight), best) << " box " << i;
    }
  }
};

// Drives a light and its model through 14 random calls, comparing fields and events after each one
// and the strengths at the end. The kind is the seed modulo 4, which gives each kind 60 sequences.
TEST_F(LightsModelTest, SeededSetterSequencesFollowTheModel) {
  for (uint32 seed = 1; seed <= 240; ++seed) {
    Seeds s(seed);
    Model m;
    m.kind = int(seed % 4);
    cJQRefPtr<cStandardLightBase> light(NewStandard(m.kind));
    EventRecorder log;
    light->AddReferrer(&log);
    if (s.Int(0, 2) == 0) {
      m.cutoff = s.Uniform(0.05f, 2.0f);
      props->SetValue("lightRadianceRangeCutoff", AnyFloat32(m.cutoff));
    } else {
      // The map lives for the whole test, so a seed that wants the default cut-off of 0.5 has to
      // remove what an earlier seed may have set.
      props->RemoveValue("lightRadianceRangeCutoff");
    }
    std::string trace = "seed " + std::to_string(seed) + ":";
    Compare(light.get(), m, trace + " new");
    for (int step = 0; step < 14; ++step) {
      const int op = s.Int(0, 7);
      float v = 0;
      switch (op) {
        case 0: {
          float c[3];
          // About half the components are the current value moved by a few steps. Fully random
          // colours would practically never land on the edge of the tolerance.
          for (int i = 0; i < 3; ++i) c[i] = s.Int(0, 1) ? s.Stepped(m.color[i]) : s.Scalar(-0.5f, 3.0f);
          trace += " color(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
          light->SetColor({c[0], c[1], c[2]});
          m.SetColor(c);
          break;
        }
        case 1:
          v = s.Scalar(-0.5f, 4.0f);
          trace += " diffuse(" + std::to_string(v) + ")";
          light->SetDiffuseScale(v);
          m.SetScalar(m.diffuse, v);
          break;
        case 2:
          // One time in four the current value is passed again, which must send no event unless it
          // is NaN. The cases below do the same with their own fields.
          v = s.Int(0, 3) ? s.Scalar(0.0f, 2.0f) : m.specular;
          trace += " specular(" + std::to_string(v) + ")";
          light->SetRelSpecularScale(v);
          m.SetScalar(m.specular, v);
          break;
        case 3:
          v = s.Int(0, 3) ? s.Scalar(-0.2f, 1.5f) : m.falloff;
          trace += " falloff(" + std::to_string(v) + ")";
          light->SetFalloffRate(v);
          m.SetFalloff(v);
          break;
        case 4:
          // For a light without bounds m.range stays 0 and both sides ignore the call. For the
          // others the range set here lasts until the next change of another field.
          v = s.Int(0, 3) ? s.Scalar(-2.0f, 12.0f) : m.range;
          trace += " range(" + std::to_string(v) + ")";
          light->SetRange(v);
          m.SetRange(v);
          break;
        case 5:
          v = s.Int(0, 3) ? s.Scalar(-3.5f, 3.5f) : m.cone;
          trace += " cone(" + std::to_string(v) + ")";
          light->SetConeAngle(v);
          m.SetCone(v);
          break;
        case 6:
          v = s.Int(0, 3) ? s.Scalar(-1.5f, 1.5f) : m.penumbra;
          trace += " penumbra(" + std::to_string(v) + ")";
          light->SetConePenumbra(v);
          m.SetPenumbra(v);
          break;
        case 7:
          trace += " update";
          light->UpdateDerivedValues();
          // A direct update sends events even if no input changed, but only for point and spot
          // lights; for the other kinds neither side may add one.
          if (m.Bounded()) m.Update();
          break;
      }
      Compare(light.get(), m, trace);
      // The log is not cleared between steps, so this compares the whole history, including number
      // and order of events, from the first call on.
      EXPECT_EQ(log.ids, m.events) << trace;
      if (HasFailure()) return;
    }
    CompareStrengths(light.get(), m, s, trace);
    // The recorder is declared after the light and destroyed before it, so the light has to let go
    // of it first.
    light->RemoveReferrer(&log);
    if (HasFailure()) return;
  }
}

// Clones carry every field (derived ones and the volume included) and send
// nothing; the clone's strengths are the original's.
TEST_F(LightsModelTest, SeededClonesAnswerAsTheirOriginals) {
  for (uint32 seed = 300; seed < 340; ++seed) {
    Seeds s(seed);
    Model m;
    m.kind = int(seed % 4);
    cJQRefPtr<cStandardLightBase> light(NewStandard(m.kind));
    const float c[3] = {s.Uniform(0, 3), s.Uniform(0, 3), s.Uniform(0, 3)};
    light->SetColor({c[0], c[1], c[2]});
    m.SetColor(c);
    const float d = s.Uniform(0.5f, 3), f = s.Uniform(0.05f, 1), a = s.Uniform(0, 2), p = s.Uniform(0, 1);
    light->SetDiffuseScale(d), m.SetScalar(m.diffuse, d);
    light->SetFalloffRate(f), m.SetFalloff(f);
    light->SetConeAngle(a), m.SetCone(a);
    light->SetConePenumbra(p), m.SetPenumbra(p);
    // Half the clones carry a range set by hand. It comes after the other setters, as each of
    // those would derive it again.
    if (s.Int(0, 1)) {
      const float r = s.Uniform(0, 9);
      light->SetRange(r), m.SetRange(r);
    }
    cILight* copy = nullptr;
    ASSERT_TRUE(light->Clone(0, kIIDLight, reinterpret_cast<void**>(&copy), nullptr));
    cJQRefPtr<cILight> held;
    held.Attach(copy);
    ASSERT_NE(copy->GetStandardLight(), nullptr);
    EXPECT_EQ(copy->GetLightType(), light->GetLightType());
    const std::string trace = "clone seed " + std::to_string(seed);
    // No setter is called on the copy, so a derived value, cone or sphere that Clone left out
    // would still have its constructor value and differ from the model.
    Compare(copy->GetStandardLight(), m, trace);
    CompareStrengths(copy->GetStandardLight(), m, s, trace);
  }
}

// ---------------------------------------------------------------- stored forms

// The record an independent writer makes of a standard light.
std::string Record(const Model& m, const std::string& lowerGroup) {
  static const char* names[] = {"cAmbientLight", "cDirectionalLight", "cPointLight", "cSpotLight"};
  static const uint32 ids[] = {kClassAmbientLight, kClassDirectionalLight, kClassPointLight, kClassSpotLight};
  static const uint32 versions[] = {1, 1, 5, 5};
  Bytes b;
  // Builds the bytes from the model alone, using nothing of the light under test. The group name
  // must come in lower case, as it is stored. The range is the model's current one, derived or set
  // by hand.
  b.desc(names[m.kind], ids[m.kind], versions[m.kind]);
  b.desc("cStandardLightBase", 0, 11).block("lamp_lght");
  b.desc("cLightT", 0, 1).block("lamp_lght").desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("");
  b.str(lowerGroup).f32(m.diffuse).f32(m.specular).f32(m.color[0]).f32(m.color[1]).f32(m.color[2]);
  if (m.kind == 2) b.f32(m.falloff).f32(m.range);
  if (m.kind == 3) b.f32(m.falloff).f32(m.cone).f32(m.penumbra).f32(m.range);
  return b.b;
}

TEST_F(LightsModelTest, SeededRecordsMatchAnIndependentWriterReadBackAndRefuseEveryShortLength) {
  // Each pair is the name given to the light and the form expected in the record. The empty name
  // is stored as an empty string and read back as null.
  static const char* groups[][2] = {{"", ""}, {"Hall", "hall"}, {"KITCHEN_2", "kitchen_2"}, {"mixedCase", "mixedcase"}};
  for (uint32 seed = 500; seed < 532; ++seed) {
    Seeds s(seed);
    Model m;
    m.kind = int(seed % 4);
    cJQRefPtr<cStandardLightBase> light(NewStandard(m.kind));
    ASSERT_TRUE(light->GetResourcePart().SetResourceName("lamp_lght", mSegment));
    const int g = s.Int(0, 3);
    light->SetGroupName(groups[g][0]);
    const float c[3] = {s.Scalar(0, 3), s.Uniform(0, 3), s.Uniform(-1, 3)};
    light->SetColor({c[0], c[1], c[2]}), m.SetColor(c);
    const float d = s.Scalar(0, 3), sp = s.Uniform(0, 2), f = s.Scalar(0, 1), a = s.Scalar(-4, 4), p = s.Uniform(-1, 1);
    light->SetDiffuseScale(d), m.SetScalar(m.diffuse, d);
    light->SetRelSpecularScale(sp), m.SetScalar(m.specular, sp);
    light->SetFalloffRate(f), m.SetFalloff(f);
    light->SetConeAngle(a), m.SetCone(a);
    light->SetConePenumbra(p), m.SetPenumbra(p);
    if (s.Int(0, 1)) {
      const float r = s.Scalar(-1, 9);
      light->SetRange(r), m.SetRange(r);
    }
    const std::string trace = "record seed " + std::to_string(seed);
    cSGMemoryWriter out;
    ASSERT_TRUE(light->Write(out, nullptr));
    const std::string want = Record(m, groups[g][1]);
    // Stops the test on a difference, because the reading below uses the model's bytes and would
    // only repeat the same error in another form.
    ASSERT_EQ(out.mBytes, want) << trace;

    // Read back: the base's update, then the class's own fields and a
    // second update, so the stored range gives way to the derived one.
    Model back;
    back.kind = m.kind;
    back.cutoff = m.cutoff;
    back.diffuse = m.diffuse, back.specular = m.specular;
    for (int i = 0; i < 3; ++i) back.color[i] = m.color[i];
    // Reading updates twice for point and spot lights: first with the base's fields and default
    // falloff and angles, then with the class's own. That makes four events for them and one for
    // ambient and directional lights, and the log below has to show exactly these.
    back.Update();
    if (back.Bounded()) {
      // The fields are assigned directly, not through the setters, which would run one update for
      // each changed field and expect too many events.
      back.falloff = m.falloff, back.range = m.range, back.cone = m.cone, back.penumbra = m.penumbra;
      back.Update();
    }
    cJQRefPtr<cStandardLightBase> read(NewStandard(m.kind));
    EventRecorder log;
    read->AddReferrer(&log);
    cSGMemoryReader in(reinterpret_cast<const uint8*>(want.data()), want.size());
    ASSERT_TRUE(read->Read(in, nullptr)) << trace;
    // A successful read must use up the record to its last byte, so leftover data would point to a
    // field that was written but not read.
    EXPECT_EQ(in.BytesLeft(), 0u) << trace;
    Compare(read.get(), back, trace + " read");
    EXPECT_EQ(log.ids, back.events) << trace;
    EXPECT_STREQ(read->GetGroupName(), g ? groups[g][1] : nullptr) << trace;
    EXPECT_STREQ(read->GetResourcePart().GetResourceName(), "lamp_lght") << trace;
    read->RemoveReferrer(&log);

    // Every shorter length is refused and leaves a new light as it was,
    // without an event.
    Model fresh;
    fresh.kind = m.kind;
    for (size_t cut = 0; cut < want.size(); ++cut) {
      cJQRefPtr<cStandardLightBase> victim(NewStandard(m.kind));
      EventRecorder quiet;
      victim->AddReferrer(&quiet);
      cSGMemoryReader shortIn(reinterpret_cast<const uint8*>(want.data()), cut);
      // The refusal must happen before anything is stored: Read may not apply the base's fields
      // and then fail on those of the class, or the comparison with a fresh model and the empty
      // event list would break.
      EXPECT_FALSE(victim->Read(shortIn, nullptr)) << trace << " cut " << cut;
      Compare(victim.get(), fresh, trace + " cut " + std::to_string(cut));
      EXPECT_EQ(victim->GetGroupName(), nullptr) << trace << " cut " << cut;
      EXPECT_TRUE(quiet.ids.empty()) << trace << " cut " << cut;
      victim->RemoveReferrer(&quiet);
      if (HasFailure()) return;
    }
  }
}

TEST_F(LightsModelTest, SeededEffectLightRecordsMatchAnIndependentWriter) {
  for (uint32 seed = 600; seed < 612; ++seed) {
    Seeds s(seed);
    const std::string trace = "effect seed " + std::to_string(seed);
    cJQRefPtr<cEnvironmentCubeLight> cube(new cEnvironmentCubeLight());
    ASSERT_TRUE(cube->GetResourcePart().SetResourceName("cube_lght", mSegment));
    float colors[4][4];
    for (auto& c : colors)
      for (float& f : c) f = s.Scalar(-1, 2);
    for (uint32 i = 0; i < 4; ++i) cube->SetColor(i, colors[i]);
    Bytes want;
    want.desc("cEnvironmentCubeLight", kClassEnvironmentCubeLight, 2).desc("cLightT", 0, 1).block("cube_lght");
    want.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("").str("");
    for (auto& c : colors)
      for (float f : c) want.f32(f);
    cSGMemoryWriter out;
    ASSERT_TRUE(cube->Write(out, nullptr));
    ASSERT_EQ(out.mBytes, want.b) << trace;

    cJQRefPtr<cEnvironmentCubeLight> back(new cEnvironmentCubeLight());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(want.b.data()), want.b.size());
    ASSERT_TRUE(back->Read(in, nullptr)) << trace;
    for (uint32 i = 0; i < 4; ++i) {
      float got[4];
      back->GetColor(got, i);
      for (int k = 0; k < 4; ++k) EXPECT_SAME(got[k], colors[i][k]) << " colour " << i;
    }
    EXPECT_EQ(back->GetTextureHandle(), -1) << trace;
    for (size_t cut = 0; cut < want.b.size(); ++cut) {
      cJQRefPtr<cEnvironmentCubeLight> victim(new cEnvironmentCubeLight());
      cSGMemoryReader shortIn(reinterpret_cast<const uint8*>(want.b.data()), cut);
      EXPECT_FALSE(victim->Read(shortIn, nullptr)) << trace << " cut " << cut;
      float got[4];
      victim->GetColor(got, 3);
      // The last of the four colours must still be white, since no cut leaves enough bytes for the
      // complete record.
      EXPECT_EQ(got[0], 1.0f) << trace << " cut " << cut;
    }

    // Fog and draw-state records hold nothing of their own: whatever was
    // set, the record is the header and the cLightT block.
    cJQRefPtr<cLinearFogLight> fog(new cLinearFogLight());
    ASSERT_TRUE(fog->GetResourcePart().SetResourceName("fog_lght", mSegment));
    // Start, end and colour are set to random values so that anything of them getting into the
    // record would change its bytes.
    fog->SetRange(s.Scalar(-5, 50), s.Scalar(0, 500));
    fog->SetColor({s.Uniform(0, 1), s.Uniform(0, 1), s.Uniform(0, 1)});
    Bytes fogWant;
    fogWant.desc("cLinearFogLight", kClassLinearFogLight, 1).desc("cLightT", 0, 1).block("fog_lght");
    fogWant.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("");
    cSGMemoryWriter fogOut;
    ASSERT_TRUE(fog->Write(fogOut, nullptr));
    EXPECT_EQ(fogOut.mBytes, fogWant.b) << trace;
    cJQRefPtr<cDrawStateLight> states(new cDrawStateLight());
    ASSERT_TRUE(states->GetResourcePart().SetResourceName("ds_lght", mSegment));
    states->SetCullMode(uint8(s.Int(0, 2)));
    states->SetFillMode(uint8(s.Int(0, 1)));
    Bytes dsWant;
    dsWant.desc("cDrawStateLight", kClassDrawStateLight, 1).desc("cLightT", 0, 1).block("ds_lght");
    dsWant.desc("cReferentNode", 0, 1).desc("cObjectGraphNode", 0, 4).u32(0).str("");
    cSGMemoryWriter dsOut;
    ASSERT_TRUE(states->Write(dsOut, nullptr));
    EXPECT_EQ(dsOut.mBytes, dsWant.b) << trace;
    // Their constant strengths hold anywhere.
    const cVector3 far{s.Uniform(-1e5f, 1e5f), s.Uniform(-1e5f, 1e5f), s.Uniform(-1e5f, 1e5f)};
    EXPECT_EQ(cube->GetIntensityAt(far), 1000.0f);
    EXPECT_EQ(fog->GetIntensityAt(far), 2000.0f);
    EXPECT_EQ(states->GetIntensityAt(far), 3000.0f);
    EXPECT_EQ(states->GetMaxIntensity(cBoundingBox({-1, -1, -1}, {1, 1, 1}), cTransform()), 3000.0f);
  }
}

// ---------------------------------------------------------------- reference nodes

// A view context that keeps what it is handed.
class KeepingContext final : public cRenderContext {
 public:
  const cMatrix4& GetViewProjection() override { return viewProjection; }
  const cTransform& GetViewTransform() override { return view; }
  Filter* GetFilter() override { return nullptr; }
  uint32 AddRenderable(cISGRenderable*, const cTransform&, const cSphere&, uint8) override { return 0; }
  uint32 AddLightNode(cISGRenderable*, uint8) override { return 0; }
  // Keeps the light and its transform in step, one entry in each list per call. The 7 is a return
  // value the tests look for: SubmitLight passes it on when the light was handed over, and gives 1
  // when it was culled.
  uint32 AddLight(cILight* light, cISGRenderable*, const cTransform& lightToView) override {
    lights.push_back(light);
    transforms.push_back(lightToView);
    return 7;
  }
  cMatrix4 viewProjection = cMatrix4::Identity();
  cTransform view;
  std::vector<cILight*> lights;
  std::vector<cTransform> transforms;
};

// Places one point or spot light per seed and works out the expected boxes, transforms and culling
// from the model's volume and plain matrix arithmetic. The checks share the centre, extents and
// composed transform computed along the way, so an error in an early part will show in later ones
// too.
TEST_F(LightsModelTest, SeededPlacementsGiveTheModelsBoundsAndLightToViewTransform) {
  int culledCases = 0, keptCases = 0;
  for (uint32 seed = 700; seed < 796; ++seed) {
    Seeds s(seed);
    const uint32 inflate = uint32(s.Int(0, 3));
    props->SetValue("lightBoundsInflate", AnyUint32(inflate));
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    Model m;
    m.kind = 2 + int(seed % 2);
    cJQRefPtr<cStandardLightBase> light(NewStandard(m.kind));
    const float c[3] = {s.Uniform(0.5f, 3), s.Uniform(0.5f, 3), s.Uniform(0.5f, 3)};
    light->SetColor({c[0], c[1], c[2]}), m.SetColor(c);
    light->SetDiffuseScale(1), m.SetScalar(m.diffuse, 1);
    const float f = s.Uniform(0.05f, 1), a = s.Uniform(0, 2.5f), p = s.Uniform(0, 0.6f);
    light->SetFalloffRate(f), m.SetFalloff(f);
    light->SetConeAngle(a), m.SetCone(a);
    light->SetConePenumbra(p), m.SetPenumbra(p);
    node->SetLight(light.get());
    const cQuaternion q = s.Rotation();
    const float spread = seed % 3 == 0 ? 20.0f : 6.0f;
    const float t[3] = {s.Uniform(-spread, spread), s.Uniform(-spread, spread), s.Uniform(-spread, spread)};
    node->SetTranslationRotation({t[0], t[1], t[2]}, q);
    const std::string trace = "placement seed " + std::to_string(seed);

    float rot[9];
    RotationOf(q, rot);
    const float centre[3] = {0, 0, m.kind == 2 ? 0.0f : m.coneCentreZ};
    // A cone is boxed by its radius across the axis and its half height along it, around a centre
    // on -z. For a sphere the three extents are the radius.
    const float extent[3] = {m.kind == 2 ? m.sphereRadius : m.coneRadius,
                             m.kind == 2 ? m.sphereRadius : m.coneRadius,
                             m.kind == 2 ? m.sphereRadius : m.coneHalf};
    float lo[3], hi[3];
    if (m.kind == 2) {
      // A sphere looks the same under any rotation, so its box is just the position plus or minus
      // the radius. Rotating its local box instead would give one up to 1.73 times too large.
      for (int k = 0; k < 3; ++k) lo[k] = t[k] - m.sphereRadius, hi[k] = t[k] + m.sphereRadius;
    } else {
      PlacedBox(rot, t, centre, extent, lo, hi);
    }
    cBoundingBox box;
    node->GetWorldBoundingBox(box);
    for (int k = 0; k < 3; ++k) {
      // The margin is added on each side after the box has been placed, in world units and
      // independent of the rotation.
      EXPECT_NEAR((&box.mvMin.x)[k], lo[k] - float(inflate), 1e-3f) << trace << " axis " << k;
      EXPECT_NEAR((&box.mvMax.x)[k], hi[k] + float(inflate), 1e-3f) << trace << " axis " << k;
    }

    // In a rigid frame: W followed by the frame, no margin.
    const cQuaternion fq = s.Rotation();
    const cTransform frame = cTransform::RotationFrame({s.Uniform(-5, 5), s.Uniform(-5, 5), s.Uniform(-5, 5)}, fq);
    float frot[9], both[9], bt[3];
    RotationOf(fq, frot);
    // Composes the placement with the frame: the rotation is frame * node, and the translation is
    // the frame's own plus the node's position turned by the frame. Both results are used again
    // below for the transform handed to the view.
    for (int r = 0; r < 3; ++r) {
      bt[r] = (&frame.mvTranslation.x)[r];
      for (int k = 0; k < 3; ++k) {
        bt[r] += frot[3 * r + k] * t[k];
        float sum = 0;
        for (int j = 0; j < 3; ++j) sum += frot[3 * r + j] * rot[3 * j + k];
        both[3 * r + k] = sum;
      }
    }
    if (m.kind == 2) {
      for (int k = 0; k < 3; ++k) lo[k] = bt[k] - m.sphereRadius, hi[k] = bt[k] + m.sphereRadius;
    } else {
      PlacedBox(both, bt, centre, extent, lo, hi);
    }
    node->GetBoundingBoxInFrame(box, frame);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR((&box.mvMin.x)[k], lo[k], 1e-3f) << trace << " frame axis " << k;
      EXPECT_NEAR((&box.mvMax.x)[k], hi[k], 1e-3f) << trace << " frame axis " << k;
    }

    // The light-to-view transform: W followed by the view's, so the light's
    // -z axis reaches the view rotated by both.
    KeepingContext view;
    view.view = frame;
    node->SubmitRenderParts(&view, 63);
    ASSERT_EQ(view.lights.size(), 1u) << trace;
    EXPECT_EQ(view.lights[0], static_cast<cILight*>(light.get()));
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR((&view.transforms[0].mvTranslation.x)[r], bt[r], 1e-3f) << trace;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(view.transforms[0].mMatrix(r, k), both[3 * r + k], 1e-4f) << trace;
    }

    // Culling against the identity view-projection (0 <= z <= 1, |x|, |y|
    // <= 1): the light's local box widened by the margin, placed by W, is
    // left out when all its corners lie beyond one of the six planes.
    {
      KeepingContext clip;
      bool culled = false;
      // Planes 0 and 1 are x < -1 and x > 1, planes 2 and 3 the same for y, and 4 and 5 are z < 0
      // and z > 1; plane / 2 picks the axis. A box that is outside without lying wholly beyond a
      // single plane is still submitted.
      for (int plane = 0; plane < 6 && !culled; ++plane) {
        bool allOut = true;
        for (int corner = 0; corner < 8; ++corner) {
          float local[3], world[3];
          // Here the margin widens the box in the light's own space, before the rotation, unlike
          // in the world bounds above, where it is added afterwards.
          for (int k = 0; k < 3; ++k)
            local[k] = centre[k] + ((corner >> k) & 1 ? 1.0f : -1.0f) * (extent[k] + float(inflate));
          for (int r = 0; r < 3; ++r)
            world[r] = t[r] + rot[3 * r] * local[0] + rot[3 * r + 1] * local[1] + rot[3 * r + 2] * local[2];
          const float v = world[plane / 2];
          const bool out = plane == 4 ? v < 0.0f : plane == 5 ? v > 1.0f : (plane % 2 ? v > 1.0f : v < -1.0f);
          allOut = allOut && out;
        }
        culled = allOut;
      }
      const uint32 result = node->SubmitLight(&clip, 0);
      EXPECT_EQ(result, culled ? 1u : 7u) << trace << " culling";
      EXPECT_EQ(clip.lights.size(), culled ? 0u : 1u) << trace;
      ++(culled ? culledCases : keptCases);
    }

    // Volume tests of a point light: a small sphere well inside its reach
    // meets it, one well beyond does not. (Pair tests with a cone answer
    // false in the math module, so a spot light's node meets no solid.)
    if (m.kind == 2) {
      // The colours and falloffs drawn here keep the range above 0.85: at the least, sqrt((0.866 /
      // 0.5 - 1) / 1) is about 0.856. A sphere of radius 0.01 at half the range is therefore
      // wholly inside, and the far one is at least 1 clear of it.
      const float inside = m.range * 0.5f, outside = m.range * 1.5f + 1.0f;
      const cVector3 dir{s.Uniform(-1, 1), s.Uniform(-1, 1), s.Uniform(-1, 1)};
      const cVector3 unit = dir.Length() > 1e-3f ? dir * (1.0f / dir.Length()) : cVector3{1, 0, 0};
      const cVector3 at{t[0], t[1], t[2]};
      cSphereVolume near(cSphere{0.01f, at + unit * inside}), far(cSphere{0.01f, at + unit * outside});
      // The volumes live on the stack. The reference added here is not given back, so the count
      // stays above zero whatever the node adds and releases.
      near.AddRef(), far.AddRef();
      EXPECT_TRUE(node->Intersects(&near)) << trace;
      EXPECT_TRUE(node->IntersectsWithArgument(&near, nullptr)) << trace;
      EXPECT_FALSE(node->Intersects(&far)) << trace;
      EXPECT_FALSE(node->IntersectsWithArgument(&far, nullptr)) << trace;
      // A ray from 5 beyond the range toward the light meets the sphere 5
      // along; a nearer distance already known is kept.
      cRayVolume ray(cRay{at + unit * (m.range + 5.0f), unit * -1.0f});
      ray.AddRef();
      // The distance goes in as the best hit so far and is overwritten only by a nearer one. That
      // is why the call with 4 fails although the ray does meet the sphere at 5.
      float distance = 1e9f;
      EXPECT_TRUE(node->IntersectNearest(distance, &ray)) << trace;
      EXPECT_NEAR(distance, 5.0f, 1e-3f) << trace;
      distance = 4.0f;
      EXPECT_FALSE(node->IntersectNearest(distance, &ray)) << trace;
      EXPECT_EQ(distance, 4.0f) << trace;
      cRayVolume away(cRay{at + unit * (m.range + 5.0f), unit});
      away.AddRef();
      distance = 1e9f;
      EXPECT_FALSE(node->IntersectNearest(distance, &away)) << trace;
    }
    // Taking the light out of the node must also remove the node from the light's referrers.
    node->SetLight(nullptr);
    EXPECT_EQ(light->GetReferrerCount(), 0u) << trace;
    if (HasFailure()) return;
  }
  // The seeds place lights both in and out of view.
  EXPECT_GT(culledCases, 10);
  EXPECT_GT(keptCases, 10);
}

// A node follows its shared light: a replaced light gives the private copy
// the new light's values; a dropped light leaves the copy answering.
TEST_F(LightsModelTest, ReplacedAndDroppedLightsReachTheNodesCopy) {
  for (uint32 seed = 800; seed < 816; ++seed) {
    Seeds s(seed);
    const std::string trace = "resolution seed " + std::to_string(seed);
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    cJQRefPtr<cStandardLightBase> a(NewStandard(2 + s.Int(0, 1))), b(NewStandard(2 + s.Int(0, 1)));
    a->SetDiffuseScale(1);
    a->SetColor({s.Uniform(1, 3), 1, 1});
    b->SetDiffuseScale(1);
    b->SetColor({1, s.Uniform(1, 3), 1});
    b->SetFalloffRate(s.Uniform(0.05f, 1));
    node->SetLight(a.get());
    // No light here derives a range of 20 or more: the longest colour is about 3.32, which with
    // the smallest falloff of 0.05 reaches about 10.6. A value from this interval can only be the
    // one written to the node.
    cAttributeValueF1 range(s.Uniform(20, 30));
    // Writing an attribute is what gives the node its private copy; the value goes there, and the
    // shared light keeps its own range.
    ASSERT_TRUE(node->SetAttribute(kLightRange, 0, &range));
    ASSERT_NE(node->GetLightCopy(), nullptr);
    cAttributeValueF1 got;
    ASSERT_TRUE(node->GetAttribute(&got, kLightRange, 0));
    EXPECT_EQ(got[0], range[0]) << trace;

    node->SetLight(b.get());
    EXPECT_EQ(node->GetLight(), static_cast<cILight*>(b.get()));
    ASSERT_NE(node->GetLightCopy(), nullptr) << trace;
    EXPECT_EQ(node->GetLightCopy()->GetLightType(), b->GetLightType()) << trace;
    ASSERT_TRUE(node->GetAttribute(&got, kLightRange, 0));
    // The range written before the switch is gone with the old copy. It is not carried over to the
    // new light.
    EXPECT_EQ(got[0], b->GetRange()) << trace << " the copy is the new light's";
    ASSERT_TRUE(node->GetAttribute(&got, kLightFalloffRate, 0));
    EXPECT_EQ(got[0], b->GetFalloffRate()) << trace;
    EXPECT_EQ(a->GetReferrerCount(), 0u);
    EXPECT_EQ(b->GetReferrerCount(), 1u);

    // Dropping the light keeps the copy's answers but no bounds of it.
    const float copied = b->GetRange();
    node->SetLight(nullptr);
    EXPECT_EQ(b->GetReferrerCount(), 0u);
    ASSERT_TRUE(node->GetAttribute(&got, kLightRange, 0));
    EXPECT_EQ(got[0], copied) << trace;
    // With no light set, the copy still answers attribute reads but has no say in the bounds, and
    // the attribute reports an index count of 0.
    EXPECT_FALSE(node->HasInfiniteBounds());
    cAttributeInfo info;
    ASSERT_TRUE(node->GetAttributeInfo(&info, kLightRange));
    EXPECT_EQ(info.indexCount, 0u) << trace;
    EXPECT_FALSE(node->SetAttribute(kLightRange, 0, &range)) << trace << " without a light, writes are ignored";
  }
}

// Light attributes written to a node go to its private copy, which then
// follows the model as the light's own setters do; the shared light keeps
// its values and the node's bounds follow the copy.
TEST_F(LightsModelTest, SeededAttributeWritesDriveTheCopyAsTheModelSays) {
  for (uint32 seed = 900; seed < 960; ++seed) {
    Seeds s(seed);
    Model m;
    m.kind = int(seed % 4);
    cJQRefPtr<cStandardLightBase> shared(NewStandard(m.kind));
    const float c[3] = {s.Uniform(0, 3), s.Uniform(0, 3), s.Uniform(0, 3)};
    shared->SetColor({c[0], c[1], c[2]}), m.SetColor(c);
    shared->SetDiffuseScale(1), m.SetScalar(m.diffuse, 1);
    // A snapshot taken before the first write to the node. The shared light is compared with it
    // after each step, so a write that went through to the shared light would be noticed at once.
    Model untouched = m;
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    node->SetLight(shared.get());
    std::string trace = "attributes seed " + std::to_string(seed) + ":";
    for (int step = 0; step < 10; ++step) {
      const int op = s.Int(0, 6);
      static const uint32 ids[] = {kLightColor,     kLightDiffuseScale, kLightRelSpecularScale, kLightFalloffRate,
                                   kLightRange,     kLightConeAngle,    kLightConePenumbra};
      const uint32 id = ids[op];
      if (id == kLightColor) {
        const float v[3] = {s.Int(0, 1) ? s.Stepped(m.color[0]) : s.Scalar(0, 3), s.Uniform(0, 3), s.Stepped(m.color[2])};
        cAttributeValueF3 value(v[0], v[1], v[2]);
        // The write must succeed for each kind, even where the light ignores the value, such as a
        // cone angle on an ambient light. The copy is expected to exist after the first write in
        // that case too.
        ASSERT_TRUE(node->SetAttribute(id, 0, &value));
        m.SetColor(v);
        trace += " color";
      } else {
        const float v = s.Scalar(-1, 4);
        cAttributeValueF1 value(v);
        ASSERT_TRUE(node->SetAttribute(id, 0, &value));
        switch (id) {
          case kLightDiffuseScale: m.SetScalar(m.diffuse, v); break;
          case kLightRelSpecularScale: m.SetScalar(m.specular, v); break;
          case kLightFalloffRate: m.SetFalloff(v); break;
          case kLightRange: m.SetRange(v); break;
          case kLightConeAngle: m.SetCone(v); break;
          case kLightConePenumbra: m.SetPenumbra(v); break;
        }
        trace += " " + std::to_string(id) + "=" + std::to_string(v);
      }
      ASSERT_NE(node->GetLightCopy(), nullptr) << trace;
      // The events of the copy are not checked in this test, as nothing listens to it. The lists
      // are emptied only so they do not grow.
      m.events.clear();
      Compare(node->GetLightCopy()->GetStandardLight(), m, trace);
      untouched.events.clear();
      Compare(shared.get(), untouched, trace + " shared");
      cAttributeValueF1 got;
      ASSERT_TRUE(node->GetAttribute(&got, kLightRange, 0));
      EXPECT_SAME(got[0], m.Bounded() ? m.range : 10000.0f);
      ASSERT_TRUE(node->GetAttribute(&got, kLightDiffuseScale, 0));
      EXPECT_SAME(got[0], m.diffuse);
      cAttributeValueF3 colour;
      ASSERT_TRUE(node->GetAttribute(&colour, kLightColor, 0));
      for (int i = 0; i < 3; ++i) EXPECT_SAME(colour[i], m.color[i]);
      if (m.kind == 2 && std::isfinite(m.range)) {
        cBoundingBox box;
        node->GetWorldBoundingBox(box);
        // The node has no translation or rotation and no margin is set, so its world box is the
        // copy's sphere around the origin, from -range to range.
        EXPECT_SAME(box.mvMax.x, m.range) << " bounds follow the copy";
        EXPECT_SAME(box.mvMin.y, -m.range);
      }
      if (HasFailure()) return;
    }
  }
}

// A scene whose light node shares a stored light and owns a private copy:
// the whole record loads the copy as the model gives it (derived again),
// and every shorter record is refused without leaving a referrer on the
// shared light.
TEST_F(LightsModelTest, SeededNodeRecordsWithACopyLoadWholeAndRefuseEveryShortLength) {
  for (uint32 seed = 1000; seed < 1004; ++seed) {
    Seeds s(seed);
    const std::string trace = "node record seed " + std::to_string(seed);
    Model m;
    m.kind = 2 + int(seed % 2);
    cJQRefPtr<cStandardLightBase> shared(NewStandard(m.kind));
    ASSERT_TRUE(shared->GetResourcePart().SetResourceName("lamp_lght", mSegment));
    const float c[3] = {s.Uniform(0.5f, 3), s.Uniform(0.5f, 3), s.Uniform(0.5f, 3)};
    shared->SetColor({c[0], c[1], c[2]}), m.SetColor(c);
    shared->SetDiffuseScale(1), m.SetScalar(m.diffuse, 1);
    // The shared light is saved under its own name before the scene. The loaded node below is
    // expected to have a light again, besides its private copy.
    ASSERT_NE(Save(&shared->GetResourcePart(), 60 + seed), "<failed>");
    cJQRefPtr<cSceneNode> scene(new cSceneNode());
    ASSERT_TRUE(scene->GetResourcePart().SetResourceName("room_scen", mSegment));
    cJQRefPtr<cLightRefNode> node(new cLightRefNode());
    scene->AddChild(node.get());
    node->SetLight(shared.get());
    const float f = s.Uniform(0.05f, 1), a = s.Uniform(0, 2), p = s.Uniform(0, 1);
    cAttributeValueF1 falloff(f), cone(a), penumbra(p);
    ASSERT_TRUE(node->SetAttribute(kLightFalloffRate, 0, &falloff));
    ASSERT_TRUE(node->SetAttribute(kLightConeAngle, 0, &cone));
    ASSERT_TRUE(node->SetAttribute(kLightConePenumbra, 0, &penumbra));
    // No range is written to the node, so the one the copy derives again on loading equals the
    // model's.
    m.SetFalloff(f), m.SetCone(a), m.SetPenumbra(p);
    m.events.clear();
    const std::string bytes = Save(&scene->GetResourcePart(), 100 + seed);
    ASSERT_NE(bytes, "<failed>");

    // Each load takes a number of its own. The seeds start 1000 apart, which keeps them from
    // overlapping as long as a record is shorter than 1000 bytes.
    uint32 instance = 2000 + seed * 1000;
    {
      // The block ends the life of the loaded scene before the short records are tried, so its
      // node no longer counts as a referrer when the total is checked at the end.
      auto back = Load<cSceneNode>(bytes, kClassSceneNode, kIIDSceneNode, instance++);
      ASSERT_TRUE(back) << trace;
      cCompositionTreeNode* child = back->GetFirstChild();
      ASSERT_NE(child, nullptr);
      void* q = nullptr;
      ASSERT_TRUE(child->QueryInterface(kIIDLightRefNode, &q));
      child->Release();  // GetFirstChild adds none: only the query's reference is given back
      auto* loaded = static_cast<cLightRefNode*>(q);
      ASSERT_NE(loaded->GetLight(), nullptr) << trace;
      ASSERT_NE(loaded->GetLightCopy(), nullptr) << trace;
      Compare(loaded->GetLightCopy()->GetStandardLight(), m, trace + " copy");
    }
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      auto back = Load<cSceneNode>(bytes.substr(0, cut), kClassSceneNode, kIIDSceneNode, instance++);
      EXPECT_FALSE(back) << trace << " cut " << cut;
      if (HasFailure()) return;
    }
    // Both the whole load and the many failed ones are over at this point. A node abandoned
    // halfway through a failed load while still registered with the light would raise the count
    // above 1.
    EXPECT_EQ(shared->GetReferrerCount(), 1u) << trace << " only the saved scene's node";
  }
}

}  // namespace lights_model
