// The colour scalar, texture animation and reference-node controllers against a small reference
// model of what each must leave on the device, and the key data of every controller class
// against the layouts it is hashed from. Seeded settings, times and draw items go through the
// controllers' own entry points (Apply, RecordStaticState, ApplyForValidation) onto the
// headless device with no recorder in between; the texture factor, texture transforms,
// transform flags, program constants, depth and stencil states are then read back from the
// device and compared with the model. Draws follow each other on one device, so state one
// draw leaves behind for the next one shows up as a mismatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "scenegraph/materials/ColourScalarControllers.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/RenderTargetController.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TextureAnimationControllers.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;
using namespace nControllerTest;

namespace {

// ---- the reference model ----

// The periodic wave in doubles: x = a c + b; sawtooth frac(x), triangle |frac(x) - 0.5| x 2,
// sine (sin(2 pi x) + 1) / 2, any other kind 0.
double RefWave(uint32 kind, double a, double b, double c) {
  // The arithmetic is in double, so the model has less rounding than single-precision maths.
  // Because floor rounds down, frac lies in 0..1 for negative x as well: a = 1, b = 0, c = -0.25
  // gives x = -0.25, floor -1 and frac 0.75.
  const double x = a * c + b;
  const double frac = x - std::floor(x);
  switch (kind) {
    case 0: return frac;
    // The triangle is 1 at whole numbers and 0 halfway between them. frac = 0 gives |-0.5| x 2 = 1
    // and frac = 0.5 gives 0, so it meets itself at the wrap without a jump.
    case 1: return std::fabs(frac - 0.5) * 2.0;
    case 2: return (std::sin(x * 2.0 * M_PI) + 1.0) * 0.5;
    // An unknown kind yields weight 0, so whatever is blended with it stays at its first end point
    // instead of being left out.
    default: return 0.0;
  }
}

// A sawtooth whose x lies next to a whole number jumps between 0 and 1 under float rounding:
// such settings are not compared.
bool NearWrap(uint32 kind, double a, double b, double c) {
  // Triangle and sine are continuous across a whole number, so a small rounding difference in x
  // moves them by a small amount and they can be compared everywhere.
  if (kind != 0) return false;
  const double x = a * c + b;
  const double d = std::fabs(x - std::nearbyint(x));
  // A distance of exactly 0 is still compared, which keeps settings that land on a whole number
  // covered. x = 2.9995 is 0.0005 away from 3 and is skipped, while x = 3 and x = 3.002 are
  // compared.
  return d > 0.0 && d < 1e-3;
}

// The channel rule: nearest integer to c x 256, clamped to 0..255.
uint32 RefByte(double c) {
  // The factor is 256 rather than 255, so 0.25 gives 64 and 0.5 gives 128, while 1.0 gives 256 and
  // relies on the clamp below to become 255.
  const double v = std::nearbyint(c * 256.0);
  // The range is tested on the double before the cast, because converting a negative or too large
  // floating value to an unsigned integer is undefined in C++.
  return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<uint32>(v);
}
// True when c x 256 sits so close to a rounding boundary that float and double may differ.
bool NearByteBoundary(double c) {
  // The value measured is the distance of the fraction from one half. c = 0.4121 gives 105.4976,
  // which is 0.0024 from the boundary, so callers then accept a byte that is one off instead of
  // demanding equality.
  const double v = c * 256.0;
  return std::fabs(v - std::floor(v) - 0.5) < 0.02;
}

// A 3 x 3 matrix acting on the column (u, v, 1), in doubles.
struct RefM3 {
  // The identity as the starting value matters: an animation whose three steps are left out
  // returns this matrix unchanged, and Translation and the rotation and scaling steps fill in just
  // the cells that differ from it.
  double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};
// With column vectors the right-hand factor acts first, so Mul(a, b) means "b, then a".
// MatrixAnimation::At depends on this when it puts each later step on the left.
RefM3 Mul(const RefM3& a, const RefM3& b) {
  RefM3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // r starts out as the identity, so the cell has to be cleared before the products are added
      // up; otherwise the diagonal would come out 1 too large.
      r.e[i][j] = 0;
      for (int k = 0; k < 3; ++k) r.e[i][j] += a.e[i][k] * b.e[k][j];
    }
  return r;
}
// The offsets sit in the third column because the point is the column (u, v, 1), whose third
// component is 1.
RefM3 Translation(double u, double v) {
  RefM3 m;
  m.e[0][2] = u, m.e[1][2] = v;
  return m;
}

// The distribution object is made anew for each call, so the generator is the sole state carried
// from one draw to the next. Adding, removing or reordering a call in a test therefore shifts all
// seeded values after it. The standard fixes the generator's sequence but not the distribution's
// algorithm, so the values can differ between standard libraries.
float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
// Both ends are included, unlike the upper end of Uniform: Pick(rng, 0, 3) == 0 holds one time in
// four.
int Pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A seeded wave: every kind the wave knows and one it does not, frequencies of both signs
// (0 now and then: the step is then left out), phases past one turn.
struct Wave {
  // Frequency 0 stands for a step that does not run, so a default Wave inside MatrixAnimation
  // contributes nothing. The kind of 1 matches the initial key data that
  // KeyDataHashesFollowTheKeyLayouts expects.
  float frequency = 0, phase = 0;
  uint32 kind = 1;
};
Wave RandomWave(std::mt19937& rng, bool allowOff) {
  Wave w;
  const uint32 kinds[] = {0, 1, 2, 3, 0xFFFFFFFFu};
  // One draw in ten takes index 3 or 4, the two kinds the wave does not know; the others take a
  // known kind from index 0 to 2.
  w.kind = kinds[Pick(rng, 0, 9) == 0 ? Pick(rng, 3, 4) : Pick(rng, 0, 2)];
  // With allowOff false the && stops before the Pick, so no random number is used up for it. The
  // two modes thus consume the generator differently, which matters when reproducing a seeded
  // round by hand.
  w.frequency = allowOff && Pick(rng, 0, 3) == 0 ? 0.0f : Uniform(rng, -2.0f, 2.0f);
  w.phase = Uniform(rng, -1.5f, 1.5f);
  return w;
}

// The texture animation's transform in the model: translation first, then the rotation about
// the origin, then the scaling about the origin (each left out when its frequency is 0).
struct MatrixAnimation {
  // The type chooses between a fixed-function texture stage and the constants of one of the two
  // programs. The target is then the stage number or the first of two registers, as
  // ExpectDelivered reads it.
  uint32 targetType = 0, target = 0;
  Wave rotation, scale, translation;
  // Angles are in turns, not radians, so the default range 0 to 1 is one full revolution; At
  // multiplies by 2 pi.
  float angle[2] = {0, 1};
  float scale0[2] = {1, 1}, scale1[2] = {0.5f, 0.5f};  // the scales themselves
  float trans0[2] = {0, 0}, trans1[2] = {0, 0};
  // This must equal the controller's own initial origin. When setOrigin is false Configure does
  // not call the setter, yet a rotation or scaling still turns about this point in the model.
  float origin[2] = {0.5f, 0.5f};
  // These record which setters Configure calls. A group that is not set leaves the controller at
  // its initial values, so those defaults are tested along with the setters.
  bool setRotation = false, setScale = false, setTranslation = false, setOrigin = false;

  bool Unstable(double t) const {
    // A step with frequency 0 is left out of the transform, so its wave cannot make the result
    // jump and is not asked about. One running sawtooth near its wrap is enough to make the whole
    // matrix unfit for comparison.
    return (rotation.frequency != 0 && NearWrap(rotation.kind, rotation.frequency, rotation.phase, t)) ||
           (scale.frequency != 0 && NearWrap(scale.kind, scale.frequency, scale.phase, t)) ||
           (translation.frequency != 0 && NearWrap(translation.kind, translation.frequency, translation.phase, t));
  }
  // Builds the expected matrix from left to right in time: each running step is multiplied onto
  // the left of what is there, so it acts on the coordinates the earlier steps produced. With no
  // running step the result is the identity.
  RefM3 At(double t) const {
    RefM3 m;
    if (translation.frequency != 0) {
      const double w = RefWave(translation.kind, translation.frequency, translation.phase, t);
      // The weight blends from the first offset at w = 0 to the second at w = 1. Offsets 0 and 0.5
      // with w = 0.5 give 0.25.
      m = Translation((1 - w) * trans0[0] + w * trans1[0], (1 - w) * trans0[1] + w * trans1[1]);
    }
    // Rotation and scaling act about (0, 0), so the origin is first moved there and afterwards
    // moved back. The pair is shared by both steps, and the origin itself stays where it was under
    // either of them.
    const RefM3 toOrigin = Translation(-origin[0], -origin[1]), back = Translation(origin[0], origin[1]);
    if (rotation.frequency != 0) {
      const double w = RefWave(rotation.kind, rotation.frequency, rotation.phase, t);
      // The blend is done in turns and converted afterwards: 0 to 0.5 turns at w = 0.5 is 0.25
      // turns, or pi / 2.
      const double a = ((1 - w) * angle[0] + w * angle[1]) * 2.0 * M_PI;
      RefM3 r;
      r.e[0][0] = std::cos(a), r.e[0][1] = -std::sin(a);
      r.e[1][0] = std::sin(a), r.e[1][1] = std::cos(a);
      m = Mul(Mul(back, Mul(r, toOrigin)), m);
    }
    if (scale.frequency != 0) {
      const double w = RefWave(scale.kind, scale.frequency, scale.phase, t);
      RefM3 s;
      // The reciprocals are blended, not the scales, which gives a different value between the
      // ends. Scales 1 and 1/3 at w = 0.5 give 0.5 x 1 + 0.5 x 3 = 2, whereas blending the scales
      // first would give 1 / 0.667 = 1.5. A scale of 0 would divide by zero here, so the seeded
      // scales keep clear of it.
      s.e[0][0] = (1 - w) / scale0[0] + w / scale1[0];
      s.e[1][1] = (1 - w) / scale0[1] + w / scale1[1];
      m = Mul(Mul(back, Mul(s, toOrigin)), m);
    }
    return m;
  }
  // Applies the same settings to the real controller. The scales are passed as they are; the
  // controller's key data holds their reciprocals, as the key layout test shows. The target is set
  // in every case, since the result is read back from it.
  void Configure(cTextureMatrixAnimationController* c) const {
    c->SetTarget(targetType, target);
    if (setRotation) c->SetRotationAnimation(rotation.frequency, rotation.phase, angle[0], angle[1], rotation.kind);
    if (setScale) c->SetScaleAnimation(scale.frequency, scale.phase, scale0, scale1, scale.kind);
    if (setTranslation)
      c->SetTranslationAnimation(translation.frequency, translation.phase, trans0, trans1, translation.kind);
    if (setOrigin) c->SetOrigin(origin[0], origin[1]);
  }
};

MatrixAnimation RandomMatrixAnimation(std::mt19937& rng) {
  MatrixAnimation a;
  a.targetType = static_cast<uint32>(Pick(rng, 0, 2));
  // The result takes up two registers in a program, so a first register of 14 reaches register 15.
  // Texture stages run from 0 to 7.
  a.target = static_cast<uint32>(a.targetType == 0 ? Pick(rng, 0, 7) : Pick(rng, 0, 14));
  // The assignment inside the condition is intended: it stores whether the setter will be called
  // and draws the settings just when it will. Two times in three the step is set, and its
  // frequency may then still be 0.
  if ((a.setRotation = Pick(rng, 0, 2) != 0)) {
    a.rotation = RandomWave(rng, true);
    a.angle[0] = Uniform(rng, -1.0f, 1.0f), a.angle[1] = Uniform(rng, -1.0f, 1.0f);
  }
  if ((a.setScale = Pick(rng, 0, 2) != 0)) {
    a.scale = RandomWave(rng, true);
    for (int i = 0; i < 2; ++i) {
      // One first scale in eight is negative, which mirrors the texture. Magnitudes of at least
      // 0.25 keep the reciprocals within 4, so neither a division by zero nor a huge factor spoils
      // the tolerance. The blend of a negative and a positive reciprocal may pass through 0, which
      // is harmless because it is a factor.
      a.scale0[i] = Uniform(rng, 0.25f, 4.0f) * (Pick(rng, 0, 7) == 0 ? -1.0f : 1.0f);
      a.scale1[i] = Uniform(rng, 0.25f, 4.0f);
    }
  }
  if ((a.setTranslation = Pick(rng, 0, 2) != 0)) {
    a.translation = RandomWave(rng, true);
    for (int i = 0; i < 2; ++i) a.trans0[i] = Uniform(rng, -2.0f, 2.0f), a.trans1[i] = Uniform(rng, -2.0f, 2.0f);
  }
  if ((a.setOrigin = Pick(rng, 0, 1) != 0)) a.origin[0] = Uniform(rng, -1.0f, 2.0f), a.origin[1] = Uniform(rng, -1.0f, 2.0f);
  return a;
}

// The key data of a class laid out as its description lists it, field after field.
struct KeyBytes {
  std::vector<uint8> bytes;
  // Each writer returns the object, so that a layout can be written as one chain in field order.
  // Nothing is padded or aligned here: a gap or spare byte in the hashed layout has to be written
  // out explicitly.
  KeyBytes& U8(uint8 v) {
    bytes.push_back(v);
    return *this;
  }
  KeyBytes& U16(uint16 v) { return Raw(&v, 2); }
  KeyBytes& U32(uint32 v) { return Raw(&v, 4); }
  KeyBytes& F(float v) { return Raw(&v, 4); }
  // Appends the bytes as they lie in memory, so integers have the machine's byte order and floats
  // enter by their bit pattern. 0.0f and -0.0f therefore give different key bytes although they
  // compare equal.
  KeyBytes& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  uint32 Hash() const { return HashBytes(bytes.data(), static_cast<uint32>(bytes.size()), 0); }
};
// The hash a validated controller must report for a key-data hash.
uint32 ControllerHash(uint32 keyHash, uint32 family) { return HashCombine(HashUInt32(keyHash), HashUInt32(family)); }

// A controller made in memory first filled with a pattern, so that any byte of its key data
// that no constructor or setter writes shows up in its hash.
template <class T, class... A>
cJQRefPtr<T> MakeOnDirtyMemory(uint8 pattern, A... args) {
  // The memory comes from the global operator new, so an ordinary delete expression on the object
  // would return it the same way. The size is that of T itself, which leaves no room for anything
  // but the one object.
  void* memory = ::operator new(sizeof(T));
  // The fill has to come before the construction below, since it would otherwise wipe out what the
  // constructor wrote. Two objects made with different patterns then differ in the bytes that were
  // left unwritten.
  std::memset(memory, pattern, sizeof(T));
  T* object = new (memory) T(args...);
  // From here on the reference pointer owns the object; the raw pointer must not be deleted by
  // hand.
  return cJQRefPtr<T>(object);
}

// A render shader context with two linear-fog and two draw-state lights.
cRenderShaderContext ContextWithNonStandardLights() {
  cRenderShaderContext c;
  // Positions 5 and 6 are the linear-fog and draw-state types; the remaining entries of the array
  // are zero. Two of each let a light controller with type 5 or 6 and index 0 or 1 find its light
  // when it validates.
  const uint32 counts[12] = {0, 0, 0, 0, 0, 2, 2};
  SetLightCounts(c, counts);
  return c;
}

// The helpers here flush the state object before reading the device, because applied state is
// deferred. A read without the flush could return what an earlier draw left and blame or excuse
// the wrong controller.
class ControllerModelTest : public DeviceContextFixture {
 protected:
  IDirect3DDevice9* D3D() { return dev.D3D(); }
  DWORD RenderState(D3DRENDERSTATETYPE which) {
    dev.state->FlushDeferredState(127);
    DWORD v = 0;
    EXPECT_EQ(D3D()->GetRenderState(which, &v), D3D_OK);
    return v;
  }
  DWORD Factor() { return RenderState(D3DRS_TEXTUREFACTOR); }
  // Plants a known factor through the state object, so that a controller which writes nothing is
  // told apart from one that writes the right colour. Nothing is flushed here; Factor does that
  // when it reads.
  void SetFactor(uint32 colour) {
    cTextureFactorState r(colour);
    dev.state->ApplyState(r);
  }
  // The device's texture matrix of a stage must be the model's 2 x 3 transform in its first
  // three rows and columns (the device stores the program's matrix transposed), with
  // coordinate count 2, not projected.
  void ExpectStageTransform(uint32 stage, const RefM3& want, const std::string& what, double tolerance) {
    dev.state->FlushDeferredState(127);
    DWORD flags = 0;
    D3D()->GetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
    EXPECT_EQ(flags, 2u) << what;
    D3DMATRIX got{};
    // A failed ASSERT leaves just this helper, not the test that called it. The seeded loops
    // therefore look at HasFailure themselves and stop at the first bad round.
    ASSERT_EQ(D3D()->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &got), D3D_OK);
    const float* g = reinterpret_cast<const float*>(&got);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // Rows 0 and 1 take their first three columns from the model; the other cells must be
        // those of the identity, for example 0 at (0, 3) and 1 at (2, 2). The third row of the
        // model is not consulted.
        const double w = i < 2 && j < 3 ? want.e[i][j] : (i == j ? 1.0 : 0.0);
        // The index is transposed: the model's u offset at (0, 2) is read from g[8]. The tolerance
        // is absolute up to a magnitude of 1 and grows with the value above it, so large
        // translations are not held to more digits than a float has.
        EXPECT_NEAR(g[j * 4 + i], w, tolerance * std::max(1.0, std::fabs(w))) << what << " (" << i << ", " << j << ")";
      }
  }
  // Two float registers from `first`: (a, b, c, 0) and (d, e, f, 0).
  void ExpectRegisters(bool vertex, uint32 first, const RefM3& want, const std::string& what, double tolerance) {
    // Unlike the stage matrix, the registers hold the rows as they are, not transposed: got[0..3]
    // is row 0 and got[4..7] is row 1. The fourth component must be 0, which also catches a
    // leftover from an earlier use of the register.
    dev.state->FlushDeferredState(127);
    float got[8] = {};
    ASSERT_EQ(vertex ? D3D()->GetVertexShaderConstantF(first, got, 2) : D3D()->GetPixelShaderConstantF(first, got, 2),
              D3D_OK)
        << what;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 4; ++j) {
        const double w = j < 3 ? want.e[i][j] : 0.0;
        EXPECT_NEAR(got[i * 4 + j], w, tolerance * std::max(1.0, std::fabs(w))) << what << " register " << i << "." << j;
      }
  }
  void ExpectDelivered(uint32 targetType, uint32 target, const RefM3& want, const std::string& what,
                       double tolerance) {
    // Routes the check by target type so that the tests need not know how the transform is stored.
    // A type that is neither fixed function nor vertex constants is read from the pixel program,
    // so a new target type would need its own branch.
    if (targetType == kAnimTargetFixedFunction)
      ExpectStageTransform(target, want, what, tolerance);
    else
      ExpectRegisters(targetType == kAnimTargetVertexConstants, target, want, what, tolerance);
  }
};

// ---- waves through the animated alpha ----

TEST_F(ControllerModelTest, AnimatedAlphaFollowsTheWaveAtChosenTimes) {
  // Exact settings: whole-number x, wraps at negative x, the unknown kinds.
  struct Case {
    // Kind, a, b and c are the arguments of the wave, with c as the frame time, and w is the
    // expected weight worked out by hand. For {0, 2, 0.5, -1} x is -1.5, floor is -2 and w is 0.5;
    // for {1, 0.5, 0, -1.5} x is -0.75, frac 0.25 and w 0.5.
    uint32 kind;
    float a, b, c;
    double w;
  } cases[] = {
      {0, 1.0f, 0.0f, 0.25f, 0.25},   {0, 1.0f, 0.0f, -0.25f, 0.75}, {0, 2.0f, 0.5f, -1.0f, 0.5},
      {0, 1.0f, 0.0f, 3.0f, 0.0},     {0, 1.0f, 0.0f, -3.0f, 0.0},   {0, -1.0f, 0.25f, 2.0f, 0.25},
      {1, 1.0f, 0.0f, 0.0f, 1.0},     {1, 1.0f, 0.0f, 0.5f, 0.0},    {1, 1.0f, 0.0f, -0.25f, 0.5},
      {1, 0.5f, 0.0f, -1.5f, 0.5},    {1, 1.0f, 0.0f, -2.0f, 1.0},   {2, 1.0f, 0.0f, 0.25f, 1.0},
      {2, 1.0f, 0.0f, 0.75f, 0.0},    {2, 1.0f, 0.0f, -0.25f, 0.0},  {2, 1.0f, 0.0f, -0.75f, 1.0},
      {2, 1.0f, 0.0f, 2.0f, 0.5},     {2, 0.0f, 0.25f, 100.0f, 1.0}, {3, 1.0f, 0.3f, 0.2f, 0.0},
      {0xFFFFFFFFu, 1.0f, 0.3f, 0.2f, 0.0},
  };
  // One controller serves all the settings below, so a value kept from an earlier setting would
  // show up in a later comparison.
  cJQRefPtr<cAnimatedAlphaColorScalarController> c(new cAnimatedAlphaColorScalarController());
  for (const Case& k : cases) {
    // The colour's own alpha is 0xFF on purpose. The expected factor has just the lower three
    // bytes, with the animated alpha put in place of that byte.
    c->SetColor(0xFF3A5C7E);
    // With an alpha range of 0 to 1 the alpha equals the wave weight, so the factor shows the wave
    // directly. A weight of 0.25 must give 0x403A5C7E.
    c->SetAlphaAnimation(k.a, k.b, 0.0f, 1.0f, k.kind);
    context.mfFrameValue = k.c;
    // This value matches none of the expected factors, so an Apply that does nothing fails instead
    // of passing on the previous case's result.
    SetFactor(0x11111111u);
    c->Apply(&context, nullptr);
    const std::string what = "kind " + std::to_string(k.kind) + " at a " + std::to_string(k.a) + ", b " +
                             std::to_string(k.b) + ", t " + std::to_string(k.c);
    // The shared wave function is checked on its own first, which tells an error in the wave apart
    // from one in the blending or packing of the factor.
    EXPECT_NEAR(EvaluateWave(k.kind, k.a, k.b, k.c), k.w, 1e-6) << what;
    EXPECT_EQ(Factor(), (RefByte(k.w) << 24) | 0x3A5C7Eu) << what;
  }

  // Seeded settings: the alpha range may reach past 0..1 and run backwards.
  std::mt19937 rng(1126);
  int compared = 0;
  for (int draw = 0; draw < 600; ++draw) {
    // Frequency 0 is excluded here because this controller does not drop a still wave: it
    // evaluates it at the phase alone. The case {2, 0, 0.25, 100} above covers that, giving sin(pi
    // / 2) and hence a weight of 1.
    const Wave w = RandomWave(rng, false);
    const float alpha0 = Uniform(rng, -0.5f, 1.5f), alpha1 = Uniform(rng, -0.5f, 1.5f);
    const uint32 colour = static_cast<uint32>(rng());
    // One time in five is a multiple of a quarter between -10 and 10; the rest are spread over
    // -50..50.
    const float t = Pick(rng, 0, 4) == 0 ? static_cast<float>(Pick(rng, -40, 40)) * 0.25f : Uniform(rng, -50.0f, 50.0f);
    c->SetColor(colour);
    c->SetAlphaAnimation(w.frequency, w.phase, alpha0, alpha1, w.kind);
    // A value of 1 marks a controller whose Apply has to run for each draw. An animation depends
    // on the frame time, so it cannot be settled once in the recorded pass state.
    EXPECT_EQ(c->GetDynamicFlags(), 1u);
    context.mfFrameValue = t;
    c->Apply(&context, nullptr);
    // The skip comes after Apply, so a setting that is not compared still runs and still leaves
    // its state on the device for the next draw.
    if (NearWrap(w.kind, w.frequency, w.phase, t)) continue;
    const double wave = RefWave(w.kind, w.frequency, w.phase, t);
    const double alpha = (1 - wave) * alpha0 + wave * alpha1;
    const DWORD got = Factor();
    EXPECT_EQ(got & 0x00FFFFFFu, colour & 0x00FFFFFFu) << "draw " << draw;
    const uint32 want = RefByte(alpha), have = got >> 24;
    if (NearByteBoundary(alpha))
      EXPECT_LE(std::abs(static_cast<int>(have) - static_cast<int>(want)), 1) << "draw " << draw;
    else
      EXPECT_EQ(have, want) << "draw " << draw << ": kind " << w.kind << ", a " << w.frequency << ", b " << w.phase
                            << ", t " << t << ", alpha " << alpha0 << " .. " << alpha1;
    ++compared;
    if (HasFailure()) break;
  }
  // Guards the test itself: if the skip rule grew too wide, most draws could pass unexamined and
  // the loop would still look green.
  EXPECT_GT(compared, 500);
}

// ---- constant, attribute, shape-colour and texture-light colour scalars ----

TEST_F(ControllerModelTest, ColourScalarsOfSeededSourcesMatchTheModel) {
  std::mt19937 rng(2126);
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  for (int draw = 0; draw < 400; ++draw) {
    // The attribute block: 8 floats; offsets inside it, past its end, or none.
    float block[8];
    // Values reach below 0 and above 1 so that the clamping at both ends of the byte range is
    // exercised, for attributes and constants alike.
    for (float& f : block) f = Uniform(rng, -0.25f, 1.25f);
    const bool hasBlock = Pick(rng, 0, 3) != 0;
    auto offset = [&](uint32 floats) {
      const int k = Pick(rng, 0, 5);
      if (k < 2) return -1;
      // The start is a multiple of 4 whose last float ends 4 bytes past the 32-byte block. For
      // three floats it is 24, and 24 + 12 = 36; for one float it is 32.
      if (k == 5) return static_cast<int>(32 - 4 * floats + 4);  // runs past the block
      // The largest offset still fits exactly: for three floats it is 4 x 5 = 20, and 20 + 12 =
      // 32.
      return 4 * Pick(rng, 0, static_cast<int>(8 - floats));
    };
    sColorSource colour;
    colour.offset = offset(3);
    for (float& f : colour.rgb) f = Uniform(rng, -0.25f, 1.25f);
    sScalarSource alpha;
    alpha.offset = offset(1);
    alpha.value = Uniform(rng, -0.25f, 1.25f);
    // Index 1 is drawn as well as 0, although the test node supplies a colour for index 0 alone.
    // The model then multiplies by 1, the same as for a node without a colour.
    const sint32 shapeIndex = Pick(rng, 0, 2) == 0 ? Pick(rng, 0, 1) : -1;
    const sint32 selector = Pick(rng, 0, 2) == 0 ? Pick(rng, 0, 3) : -1;
    const sint32 lightIndex = Pick(rng, 0, 2);

    cJQRefPtr<cColorScalarController> c(new cColorScalarController());
    if (Pick(rng, 0, 1)) {
      c->SetColorSource(colour, alpha);
    } else {
      // A decoy alpha that SetAlphaSource must replace completely. Its offset of 3 counts as
      // reading an attribute, so if it stayed behind, both the dynamic flag and the recorded
      // factor would come out wrong.
      sScalarSource other{3, 0.125f};
      c->SetColorSource(colour, other);
      c->SetAlphaSource(alpha);
    }
    // For -1 the setter is not called, which checks that a fresh controller has no shape colour.
    // The same goes for the texture light below.
    if (shapeIndex >= 0) c->SetShapeColorIndex(shapeIndex);
    if (selector >= 0) c->SetTextureLightColor(selector, lightIndex);

    // Lights: some texture lights among others.
    std::vector<FakeLight> lights(6);
    std::vector<FakeLight*> given;
    const int textureLights = Pick(rng, 0, 2);
    for (int i = 0; i < textureLights; ++i) {
      lights[i].type = kLightEnvironmentCube;
      for (auto& sel : lights[i].texture)
        for (float& v : sel) v = Uniform(rng, 0.0f, 1.5f);
      given.push_back(&lights[i]);
    }
    const int others = Pick(rng, 0, 3);
    for (int i = 3; i < 3 + others; ++i) {
      lights[i].type = static_cast<uint32>(Pick(rng, 0, 1) ? kLightPoint : kLightLinearFog);
      for (auto& sel : lights[i].texture)
        for (float& v : sel) v = 9.0f;  // never used: not a texture light
      given.push_back(&lights[i]);
    }
    LitItem lit(given);
    node->has = Pick(rng, 0, 3) != 0;
    for (float& f : node->argb) f = Uniform(rng, 0.0f, 1.0f);
    lit.renderable.mpNode = Pick(rng, 0, 4) ? node.get() : nullptr;
    if (hasBlock) {
      lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block);
      lit.item.mnAttributeDataSize = sizeof(block);
    }

    // The model.
    auto read = [&](sint32 off, uint32 n, const float* fallback, double* out) {
      // The read is all or nothing: if the last component would pass the end of the block, the
      // whole source falls back to its constants. The sign is tested before the cast, because -1
      // as an unsigned number would be huge.
      const bool inside = hasBlock && off >= 0 && static_cast<uint32>(off) + 4 * n <= sizeof(block);
      for (uint32 i = 0; i < n; ++i) out[i] = inside ? block[off / 4 + i] : fallback[i];
    };
    // The order is alpha, red, green, blue, as in the factor from its top byte down. The colour is
    // therefore read to position 1 onwards and the alpha to position 0.
    double argb[4];
    read(colour.offset, 3, colour.rgb, argb + 1);
    read(alpha.offset, 1, &alpha.value, argb);
    if (shapeIndex >= 0) {
      // Without a node, without a colour on the node, or with another index than 0, the shape
      // colour counts as white and leaves the product unchanged.
      const bool present = lit.renderable.mpNode && node->has && shapeIndex == 0;
      for (int i = 0; i < 4; ++i) argb[i] *= present ? node->argb[i] : 1.0;
    }
    // lightIndex counts texture lights alone. It may be 2 while the draw has at most two of them,
    // and then the colour is left as it is rather than turned black.
    if (selector >= 0 && lightIndex < textureLights)
      for (int i = 0; i < 4; ++i) argb[i] *= lights[lightIndex].texture[selector][i];
    // What counts is that an offset was set, not whether this draw has the data. An offset past
    // the block still makes the controller dynamic and still keeps its constants out of the
    // recorded state.
    const bool usesAttribute = colour.offset != -1 || alpha.offset != -1;
    const bool dynamic = usesAttribute || shapeIndex >= 0 || selector >= 0;
    const std::string what = "draw " + std::to_string(draw);
    EXPECT_EQ(c->GetDynamicFlags(), dynamic ? 1u : 0u) << what;

    // What the pass's state block gets: the constants, only when no attribute is read.
    SetFactor(0x5A5A5A5Au);
    c->RecordStaticState(dev.state, lit.item.mContext);
    if (usesAttribute) {
      EXPECT_EQ(Factor(), 0x5A5A5A5Au) << what << ": recorded although an attribute is read";
    } else {
      // The recorded factor holds the plain constants, even if a shape colour or texture light is
      // set as well. Those depend on the draw item and are multiplied in by Apply.
      const uint32 want = (RefByte(alpha.value) << 24) | (RefByte(colour.rgb[0]) << 16) |
                          (RefByte(colour.rgb[1]) << 8) | RefByte(colour.rgb[2]);
      EXPECT_EQ(Factor(), want) << what << ": recorded factor";
    }
    if (!dynamic) continue;
    // The marker is planted again because the recording above may have left a factor that happens
    // to equal the expected one, which would hide an Apply that writes nothing.
    SetFactor(0x5A5A5A5Au);
    c->Apply(&context, &lit.item);
    const DWORD got = Factor();
    for (int ch = 0; ch < 4; ++ch) {
      // The shifts are 24, 16, 8 and 0, which walks the factor in the same alpha, red, green, blue
      // order as argb.
      const uint32 have = (got >> (24 - 8 * ch)) & 0xFF, want = RefByte(argb[ch]);
      if (NearByteBoundary(argb[ch]))
        EXPECT_LE(std::abs(static_cast<int>(have) - static_cast<int>(want)), 1) << what << " channel " << ch;
      else
        EXPECT_EQ(have, want) << what << " channel " << ch;
    }
    if (HasFailure()) break;
  }
}

TEST_F(ControllerModelTest, LightRadianceOfSeededLightLists) {
  std::mt19937 rng(3126);
  for (int draw = 0; draw < 300; ++draw) {
    std::vector<FakeLight> lights(10);
    std::vector<FakeLight*> given;
    const int n = Pick(rng, 0, 9);
    for (int i = 0; i < n; ++i) {
      // Types 1 to 6 are present but just 1 to 3 are asked for, so lights of other types lie in
      // the list and must not be counted by the index.
      lights[i].type = static_cast<uint32>(Pick(rng, 1, 6));
      for (float& c : lights[i].colour) c = Uniform(rng, 0.0f, 2.0f);
      given.push_back(&lights[i]);
    }
    LitItem lit(given);
    const uint32 type = static_cast<uint32>(Pick(rng, 1, 3)), index = static_cast<uint32>(Pick(rng, 0, 2));
    const float scale[3] = {Uniform(rng, 0.0f, 1.0f), Uniform(rng, 0.0f, 1.0f), Uniform(rng, 0.0f, 1.0f)};
    cJQRefPtr<cLightRadianceColorScalarController> c(new cLightRadianceColorScalarController());
    c->SetLightRadiance(type, index, scale);
    EXPECT_EQ(c->GetDynamicFlags(), 1u);
    // The model: the index-th light of the type in the item's (type-sorted) list.
    const FakeLight* chosen = nullptr;
    uint32 seen = 0;
    for (const cIShaderLight* l : lit.lights) {
      const auto* f = static_cast<const FakeLight*>(l);
      // The counter moves on for lights of the wanted type alone, since the && stops at others,
      // and it is compared before it is increased. For types 1, 2, 2 and a request for type 2,
      // index 1, the first match compares 0 and the second compares 1 and is chosen.
      if (f->type == type && seen++ == index) chosen = f;
    }
    const uint32 before = static_cast<uint32>(rng());
    SetFactor(before);
    c->Apply(&context, &lit.item);
    const DWORD got = Factor();
    const std::string what = "draw " + std::to_string(draw);
    if (!chosen) {
      // Apply must leave the factor untouched when the light is absent, not write black. The
      // pass's own factor then remains in force, which the shader test further down depends on.
      EXPECT_EQ(got, before) << what << ": no light of the type at the index";
      continue;
    }
    // The controller writes alpha 0, whatever alpha was there before, so a pass that uses it must
    // not rely on the factor's alpha.
    EXPECT_EQ(got >> 24, 0u) << what;
    for (int ch = 0; ch < 3; ++ch) {
      // Radiance goes up to 2 and the scale up to 1, so the product can exceed 1 and then has to
      // clamp to 255.
      const double v = static_cast<double>(chosen->colour[ch]) * scale[ch];
      const uint32 have = (got >> (16 - 8 * ch)) & 0xFF;
      if (NearByteBoundary(v))
        EXPECT_LE(std::abs(static_cast<int>(have) - static_cast<int>(RefByte(v))), 1) << what;
      else
        EXPECT_EQ(have, RefByte(v)) << what << " channel " << ch;
    }
  }
}

// ---- texture animations ----

TEST_F(ControllerModelTest, MatrixAnimationsOfSeededSettingsAtSeededTimes) {
  std::mt19937 rng(1127);
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const MatrixAnimation a = RandomMatrixAnimation(rng);
    // The controller is new in each round but the device is not, so transforms from earlier rounds
    // still lie in other stages and registers, and in the same one when a target comes up again.
    cJQRefPtr<cTextureMatrixAnimationController> c(new cTextureMatrixAnimationController());
    a.Configure(c.get());
    EXPECT_EQ(c->GetDynamicFlags(), 1u);
    for (int k = 0; k < 3; ++k) {
      // The first time is a multiple of one half, from -8 to 8; the other two are spread freely.
      // Three times on one controller show that Apply keeps nothing from the time before.
      const float t = k == 0 ? static_cast<float>(Pick(rng, -16, 16)) * 0.5f : Uniform(rng, -20.0f, 20.0f);
      context.mfFrameValue = t;
      // Applied even when the result will not be compared, so the next comparison also proves that
      // the leftover is overwritten.
      c->Apply(&context, nullptr);
      if (a.Unstable(t)) continue;
      ExpectDelivered(a.targetType, a.target, a.At(t),
                      "round " + std::to_string(round) + " at t " + std::to_string(t) + ", target type " +
                          std::to_string(a.targetType),
                      2e-4);
      ++compared;
    }
    // Validation runs the same computation at 10 seconds, onto the state object.
    c->ApplyForValidation(dev.state, {});
    if (!a.Unstable(10.0)) ExpectDelivered(a.targetType, a.target, a.At(10.0), "validation of round " + std::to_string(round), 2e-4);
    if (HasFailure()) break;
  }
  // At most 600 comparisons are possible, from 200 rounds of three times. The bound keeps the wrap
  // rule from quietly emptying the test.
  EXPECT_GT(compared, 400);
}

TEST_F(ControllerModelTest, MatrixAnimationStepsActInTheirOrder) {
  // A translation by (0.25, 0) then a quarter turn about (0.5, 0.5) then a scale by 2 about it:
  // (0.5, 0.5) -> (0.75, 0.5) -> (0.5, 0.75) -> (0.5, 1.0). Each wave is a sawtooth at x = 0.5
  // with angle 0 .. 0.5 turns, so w = 0.5 gives a quarter turn.
  cJQRefPtr<cTextureMatrixAnimationController> c(new cTextureMatrixAnimationController());
  // The second scale is 1/3 because the controller blends reciprocals: the factor then runs from 1
  // to 3 and is exactly in the middle at 2.
  const float t0[2] = {0, 0}, t1[2] = {0.5f, 0}, s0[2] = {1, 1}, s1[2] = {1.0f / 3.0f, 1.0f / 3.0f};
  c->SetTarget(kAnimTargetVertexConstants, 4);
  c->SetTranslationAnimation(1.0f, 0.0f, t0, t1, 0);
  c->SetRotationAnimation(1.0f, 0.0f, 0.0f, 0.5f, 0);
  c->SetScaleAnimation(1.0f, 0.0f, s0, s1, 0);  // factor (1 - w) x 1 + w x 3 = 2 at w = 0.5
  context.mfFrameValue = 0.5f;
  c->Apply(&context, nullptr);
  dev.state->FlushDeferredState(127);
  float r[8] = {};
  ASSERT_EQ(D3D()->GetVertexShaderConstantF(4, r, 2), D3D_OK);
  // Multiplies the two registers by hand with the column (0.5, 0.5, 1): r[0..2] gives the new u
  // and r[4..6] the new v. Using points instead of matrix cells makes a wrong order of steps
  // visible as a wrong position.
  EXPECT_NEAR(r[0] * 0.5f + r[1] * 0.5f + r[2], 0.5f, 1e-5f);
  EXPECT_NEAR(r[4] * 0.5f + r[5] * 0.5f + r[6], 1.0f, 1e-5f);
  // (0.5, 0.75) -> (0.75, 0.75) -> (0.25, 0.75) -> (0.0, 1.0): the turn is counter-clockwise.
  EXPECT_NEAR(r[0] * 0.5f + r[1] * 0.75f + r[2], 0.0f, 1e-5f);
  // Together with the point above, this second one fixes the direction of the turn. A clockwise
  // turn would move (0.75, 0.75) to (0.75, 0.25) instead of (0.25, 0.75).
  EXPECT_NEAR(r[4] * 0.5f + r[5] * 0.75f + r[6], 1.0f, 1e-5f);
  // Negative times wrap the waves like positive ones: t = -0.5 is the same point of a
  // sawtooth of frequency 1.
  context.mfFrameValue = -0.5f;
  c->Apply(&context, nullptr);
  dev.state->FlushDeferredState(127);
  float n[8] = {};
  ASSERT_EQ(D3D()->GetVertexShaderConstantF(4, n, 2), D3D_OK);
  // The comparison includes the fourth component of both registers, so all eight floats must be
  // the same at both times.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(n[i], r[i], 1e-5f) << i;
}

TEST_F(ControllerModelTest, TileAnimationAtFrameBoundaries) {
  std::mt19937 rng(2127);
  const float rates[] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 10.0f, 12.5f, 24.0f, 30.0f, 0.25f};
  for (int round = 0; round < 300; ++round) {
    const sint32 across = Pick(rng, 1, 8), down = Pick(rng, 1, 8);
    const float fps = rates[Pick(rng, 0, 9)];
    const uint32 targetType = static_cast<uint32>(Pick(rng, 0, 2));
    const uint32 target = static_cast<uint32>(targetType == 0 ? Pick(rng, 0, 7) : Pick(rng, 0, 14));
    cJQRefPtr<cTextureTileAnimationController> c(new cTextureTileAnimationController());
    c->SetTarget(targetType, target);
    c->SetTiles(across, down);
    c->SetFramesPerSecond(fps);
    // On a frame boundary, just before it, and at seeded times; negative frames too.
    const int frame = Pick(rng, -70, 70);
    // The division rounds to a float, so for rates such as 30 the time may lie slightly to either
    // side of the boundary. The model works from this rounded time and not from the frame number,
    // so it still knows which side it is on.
    const float onBoundary = static_cast<float>(frame) / fps;
    // The last time stands for validation, which runs the computation at 10 seconds.
    const float times[] = {onBoundary, std::nextafter(onBoundary, -INFINITY), Uniform(rng, -100.0f, 100.0f), 10.0f};
    for (float t : times) {
      // The model: the frame number counted as an unsigned 32-bit integer, modulo the tiles.
      const long double f = std::floor(static_cast<long double>(t) * static_cast<long double>(fps));
      // The detour through a signed 64-bit integer is needed because converting a negative
      // floating value straight to unsigned is undefined. The second cast wraps modulo 2^32, so
      // frame -1 becomes 4294967295.
      const uint32 number = static_cast<uint32>(static_cast<sint64>(f));
      // For tile counts that are not a power of two the unsigned count matters: frame -1 of 3 x 3
      // tiles shows 4294967295 mod 9 = 3, not tile 8. For 4 x 4 tiles both ways of counting give
      // 15.
      const uint32 tiles = static_cast<uint32>(across * down), shown = number % tiles;
      // Tiles run along a row first: with 4 across, tile 6 is in column 2 of row 1.
      const uint32 column = shown % static_cast<uint32>(across), row = shown / static_cast<uint32>(across);
      RefM3 want;
      want.e[0][0] = 1.0 / across, want.e[1][1] = 1.0 / down;
      want.e[0][2] = static_cast<double>(column) / across, want.e[1][2] = static_cast<double>(row) / down;
      context.mfFrameValue = t;
      // A boundary time can also be 10, such as frame 40 at 4 frames per second. It then takes the
      // validation path too, which does no harm because both paths must give the same result at
      // that time.
      if (t == 10.0f)
        c->ApplyForValidation(dev.state, {});
      else
        c->Apply(&context, nullptr);
      ExpectDelivered(targetType, target, want,
                      "round " + std::to_string(round) + ": " + std::to_string(across) + " x " + std::to_string(down) +
                          " at " + std::to_string(fps) + " fps, t " + std::to_string(t),
                      1e-6);
    }
    if (HasFailure()) break;
  }
}

// ---- reference-node depth and stencil ----

TEST_F(ControllerModelTest, ReferenceNodeDepthAndStencilOfSeededDraws) {
  std::mt19937 rng(1128);
  cJQRefPtr<ShapeColorNode> viewer(new ShapeColorNode()), reference(new ShapeColorNode()), other(new ShapeColorNode());
  for (int draw = 0; draw < 400; ++draw) {
    // Mode 1 is the one that forces the depth function, so it is favoured; modes 0 and 2 come up
    // now and then to show that they leave the pass's function alone.
    const uint32 mode = static_cast<uint32>(Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 2) : 1);
    const sint32 comparison = Pick(rng, 0, 2) == 0 ? -1 : Pick(rng, 0, 7);
    cJQRefPtr<cForceDepthTestFailController> depth(new cForceDepthTestFailController());
    depth->SetMode(mode);
    depth->SetReferenceNodeDepthFunction(comparison);
    cJQRefPtr<cReflectionStencilController> stencil(new cReflectionStencilController());
    EXPECT_EQ(depth->GetDynamicFlags(), 1u);
    EXPECT_EQ(stencil->GetDynamicFlags(), 1u);

    context.mpViewer = Pick(rng, 0, 4) ? viewer.get() : nullptr;
    // The reference node may be null while the item has a node. That node is then treated as
    // another node, since a non-null pointer cannot equal null.
    context.mpReferenceNode = Pick(rng, 0, 3) ? reference.get() : nullptr;
    const int whose = Pick(rng, 0, 3);  // 0 no node, 1 the reference node, 2-3 another node
    cRenderableEntry renderable;
    renderable.mpNode = whose == 0 ? nullptr : whose == 1 ? reference.get() : other.get();
    cRenderPart item;
    item.mpRenderable = Pick(rng, 0, 5) ? &renderable : nullptr;
    // Three situations end in a null node: no renderable, a renderable without a node, or both.
    // The model treats them alike.
    const cCompositionTreeNode* node = item.mpRenderable ? renderable.mpNode : nullptr;

    // What the pass left: a seeded depth function and stencil state.
    const uint8 passDepth = static_cast<uint8>(Pick(rng, 0, 7));
    cDepthTestFunction passRecord(passDepth);
    dev.state->ApplyState(passRecord);
    // Stencil is switched off with a write mask of 0x0F, and reference 9 and other operations
    // follow. The values differ from those the controller writes, so both a write that should not
    // happen and one that was forgotten can be seen.
    cStencilState offStencil(0, 0x0F);
    dev.state->ApplyState(offStencil);
    cStencilFunctionState passFunction(3, 9, 0xFF);
    dev.state->ApplyState(passFunction);
    cStencilOperationState passOperation(1, 1, 1);
    dev.state->ApplyState(passOperation);

    // Both controllers run before anything is read back, so a change one of them made to the
    // other's states would be caught.
    depth->Apply(&context, &item);
    stencil->Apply(&context, &item);

    // Without a viewer or without a node neither controller touches the device, and what the pass
    // set must still be there.
    const bool acts = context.mpViewer && node;
    const bool isReference = acts && node == context.mpReferenceNode;
    sint32 wantDepth = passDepth;
    // For the reference node -1 means "keep the pass's function" and any other value replaces it.
    // Other nodes get function 0, so none of their pixels pass. With pass function 3 and
    // comparison 7 the reference node gets 7, another node 0, and a draw without a viewer stays at
    // 3.
    if (mode == 1 && acts) wantDepth = isReference ? (comparison == -1 ? passDepth : comparison) : 0;
    const std::string what = "draw " + std::to_string(draw) + " (mode " + std::to_string(mode) + ", comparison " +
                             std::to_string(comparison) + ", viewer " + (context.mpViewer ? "yes" : "no") +
                             ", node " + std::to_string(node ? whose : 0) + ")";
    // The engine numbers the functions from 0 and Direct3D from 1, hence the added 1: 0 becomes
    // D3DCMP_NEVER (1) and 7 becomes D3DCMP_ALWAYS (8).
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), static_cast<DWORD>(wantDepth + 1)) << what;
    if (acts) {
      EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 1u) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILWRITEMASK), 0xFFFFFFFFu) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILFUNC), static_cast<DWORD>(D3DCMP_ALWAYS)) << what;
      // The reference node writes 1 and other nodes write 0. Writing the 0 is needed, because
      // skipping the write would leave a 1 from the reference node where another node was drawn
      // over it.
      EXPECT_EQ(RenderState(D3DRS_STENCILREF), isReference ? 1u : 0u) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILMASK), 0xFFFFFFFFu) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILFAIL), static_cast<DWORD>(D3DSTENCILOP_KEEP)) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILZFAIL), static_cast<DWORD>(D3DSTENCILOP_KEEP)) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILPASS), static_cast<DWORD>(D3DSTENCILOP_REPLACE)) << what;
    } else {
      EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 0u) << what;
      // The reference of 9 and the operation of 2 are the values planted above; the operation was
      // given as 1 and, like the depth functions, is one higher in Direct3D.
      EXPECT_EQ(RenderState(D3DRS_STENCILREF), 9u) << what;
      EXPECT_EQ(RenderState(D3DRS_STENCILPASS), 2u) << what;
    }
    if (HasFailure()) break;
  }
  // The context belongs to the fixture, while the nodes belong to this test and go away at its
  // end. Clearing the pointers keeps the context from referring to freed nodes.
  context.mpViewer = nullptr;
  context.mpReferenceNode = nullptr;
}

// ---- through shaders: one draw after another, one shader after another ----

TEST_F(ControllerModelTest, ReferenceNodeDrawsAfterOtherNodesThroughTheShader) {
  // The pass sets its own depth function (greater-equal) and reflection stencil; the
  // force-depth controller leaves the reference node's depth test alone (-1). Draws of other
  // nodes get "never"; the reference node drawn after them must have the pass's function
  // again, and a shader drawn next without these controllers gets neither "never" nor the
  // stencil state.
  cJQRefPtr<cJQGraphic4VertexFormat> format = QuadFormat();
  // Owns the shaders for the whole test. build returns a bare pointer, which is valid just as long
  // as this vector holds its reference.
  std::vector<cJQRefPtr<cShader>> shaders;
  auto build = [&](std::vector<cIShaderController*> controllers, bool ownDepth) {
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    cFFLightingState light(0);
    d->AddShaderRenderState(light);
    cTextureBlendState select(0, 1, 5, 0, 1, 5, 0);
    d->AddPassRenderState(0, select);
    if (ownDepth) {
      cDepthTestFunction greaterEqual(6);
      d->AddPassRenderState(0, greaterEqual);
    }
    // The controllers are added in the order given, to the single pass 0. The description is local
    // to the lambda, so the test keeps its own references to the controllers.
    for (cIShaderController* c : controllers) d->AddPassController(0, c);
    cJQRefPtr<cShader> s(new cShader());
    // An EXPECT and not an ASSERT, since a fatal assertion cannot be used in a function that
    // returns a value. The validation trace is printed, as it names the check that failed.
    EXPECT_TRUE(s->Init(dev.Device(), d.get(), dev.buffers, KeyFor(format.get()), true)) << trace;
    shaders.push_back(s);
    return s.get();
  };
  cJQRefPtr<cForceDepthTestFailController> depth(new cForceDepthTestFailController());
  depth->SetMode(1);
  cJQRefPtr<cReflectionStencilController> stencil(new cReflectionStencilController());
  cJQRefPtr<cTextureTileAnimationController> tiles(new cTextureTileAnimationController());
  // The tile animation has no part in the depth checks. It turns on the texture transform of stage
  // 0, so that the last check can show the next shader turning it off again.
  tiles->SetTarget(kAnimTargetFixedFunction, 0);
  cShader* reflecting = build({depth.get(), stencil.get(), tiles.get()}, true);
  cShader* plain = build({}, false);

  cJQRefPtr<ShapeColorNode> viewer(new ShapeColorNode()), reference(new ShapeColorNode()), other(new ShapeColorNode());
  context.mpViewer = viewer.get();
  context.mpReferenceNode = reference.get();
  context.mfFrameValue = 5.0f;
  FakeRenderData drawer;
  cRenderableEntry onReference, onOther;
  onReference.mpNode = reference.get();
  onOther.mpNode = other.get();
  cRenderPart refItem, otherItem;
  refItem.mpGeometry = otherItem.mpGeometry = &drawer;
  // The items carry the same context key the shaders were initialised with, as both are built from
  // the same vertex format.
  refItem.mContext = otherItem.mContext = KeyFor(format.get());
  refItem.mpRenderable = &onReference;
  otherItem.mpRenderable = &onOther;

  const DWORD greaterEqual = D3DCMP_GREATEREQUAL;
  reflecting->Draw(&context, &refItem);
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), greaterEqual) << "the reference node drawn first";
  EXPECT_EQ(RenderState(D3DRS_STENCILREF), 1u);
  reflecting->Draw(&context, &otherItem);
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_NEVER)) << "another node";
  EXPECT_EQ(RenderState(D3DRS_STENCILREF), 0u);
  // This is the draw the test is about. The controller does not write a depth function for the
  // reference node, so the "never" from the draw before would stay unless the shader puts the
  // pass's function back.
  reflecting->Draw(&context, &refItem);
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), greaterEqual) << "the reference node after another node";
  EXPECT_EQ(RenderState(D3DRS_STENCILREF), 1u);
  EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 1u);

  // An item without a node, drawn after another node, keeps the pass's test too.
  cRenderPart nodeless;
  nodeless.mpGeometry = &drawer;
  nodeless.mContext = KeyFor(format.get());
  // The draw of another node comes first so that "never" is on the device when the item without a
  // node is drawn. Without it the check would pass even if nothing were restored.
  reflecting->Draw(&context, &otherItem);
  reflecting->Draw(&context, &nodeless);
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), greaterEqual) << "an item without a node after another node";

  // With a comparison of its own the reference node gets it; the other nodes and the items
  // without a node drawn in any order around it get "never" and the pass's test.
  cJQRefPtr<cForceDepthTestFailController> always(new cForceDepthTestFailController());
  always->SetMode(1);
  always->SetReferenceNodeDepthFunction(7);
  // A second shader with the depth controller alone, so the restoring is also tested without the
  // stencil and tile controllers beside it.
  cShader* own = build({always.get()}, true);
  struct Step {
    cRenderPart* item;
    DWORD zfunc;
  } steps[] = {{&otherItem, D3DCMP_NEVER}, {&refItem, D3DCMP_ALWAYS}, {&nodeless, greaterEqual},
               {&refItem, D3DCMP_ALWAYS}, {&otherItem, D3DCMP_NEVER},  {&otherItem, D3DCMP_NEVER},
               {&nodeless, greaterEqual}, {&otherItem, D3DCMP_NEVER},  {&refItem, D3DCMP_ALWAYS},
               {&otherItem, D3DCMP_NEVER}, {&nodeless, greaterEqual}};
  // The sequence contains each change from one kind of item to a different kind, and another node
  // twice in a row, because the function to restore depends on the draw before.
  for (size_t n = 0; n < std::size(steps); ++n) {
    own->Draw(&context, steps[n].item);
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), steps[n].zfunc) << "step " << n;
  }

  // Puts "never", the stencil state and the texture transform on the device immediately before the
  // plain shader draws.
  reflecting->Draw(&context, &otherItem);
  plain->Draw(&context, &otherItem);
  // The plain shader sets no depth function of its own, so it must get the default, less-equal,
  // and not the greater-equal of the previous pass either.
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL)) << "the next shader";
  EXPECT_EQ(RenderState(D3DRS_STENCILENABLE), 0u) << "the next shader";
  // Starts at a value the check does not expect, so a read that fails without writing cannot pass
  // for a 0.
  DWORD flags = 9;
  D3D()->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
  EXPECT_EQ(flags, 0u) << "the next shader";
  context.mpViewer = nullptr;
  context.mpReferenceNode = nullptr;
}

TEST_F(ControllerModelTest, LightRadianceOfADrawWithoutTheLightThroughTheShader) {
  // A one-pass shader whose pass sets a green factor and takes the colour of the first point
  // light. A draw without point lights keeps the pass's factor, also right after a draw
  // that had one.
  cJQRefPtr<cJQGraphic4VertexFormat> format = QuadFormat();
  cJQRefPtr<cShaderDescription> d(new cShaderDescription());
  cFFLightingState light(0);
  d->AddShaderRenderState(light);
  cTextureFactorState green(0xFF00FF00u);
  d->AddPassRenderState(0, green);
  cJQRefPtr<cLightRadianceColorScalarController> radiance(new cLightRadianceColorScalarController());
  const float scale[3] = {1.0f, 1.0f, 1.0f};
  radiance->SetLightRadiance(kLightPoint, 0, scale);
  d->AddPassController(0, radiance.get());
  cJQRefPtr<cShader> shader(new cShader());
  ASSERT_TRUE(shader->Init(dev.Device(), d.get(), dev.buffers, KeyFor(format.get()), true)) << trace;

  FakeRenderData drawer;
  FakeLight point;
  point.type = kLightPoint;
  // The colour 0.5, 0.25, 0 turns into the bytes 0x80, 0x40 and 0x00. With the alpha of 0 this
  // controller writes, the factor is 0x00804000.
  point.colour[0] = 0.5f, point.colour[1] = 0.25f, point.colour[2] = 0.0f;
  LitItem lit({&point}), dark;
  for (cRenderPart* item : {&lit.item, &dark.item}) {
    item->mpGeometry = &drawer;
    // Just the third word is copied, which carries the vertex format. The first two hold the light
    // counts, so the items keep the counts that fit their own lists.
    item->mContext.w[2] = KeyFor(format.get()).w[2];
  }
  shader->Draw(&context, &dark.item);
  EXPECT_EQ(Factor(), 0xFF00FF00u) << "no point light: the pass's factor";
  shader->Draw(&context, &lit.item);
  EXPECT_EQ(Factor(), 0x00804000u) << "the point light's colour";
  // Apply writes nothing for this item, so the green can come back just by the shader restoring
  // the pass's factor after the lit draw.
  shader->Draw(&context, &dark.item);
  EXPECT_EQ(Factor(), 0xFF00FF00u) << "no point light after a draw with one";
  // Two lit draws in a row check that the value to restore is still the pass's green and not the
  // light colour the first of them left.
  shader->Draw(&context, &lit.item);
  shader->Draw(&context, &lit.item);
  EXPECT_EQ(Factor(), 0x00804000u);
  shader->Draw(&context, &dark.item);
  EXPECT_EQ(Factor(), 0xFF00FF00u) << "no point light after two draws with one";
}

// ---- render shader context validator ----

TEST_F(ControllerModelTest, ContextValidatorOfSeededRequirementsAndContexts) {
  struct Format {
    cJQRefPtr<cJQGraphic4VertexFormat> format;
    std::vector<std::pair<uint32, uint32>> elements;  // usage, index
  };
  std::vector<Format> formats;
  const std::vector<std::vector<sElement>> layouts = {
      {{kVertexElementFloat3, kVertexUsagePos, 0}},
      {{kVertexElementFloat3, kVertexUsagePos, 0}, {kVertexElementFloat2, kVertexUsageTc, 0}},
      {{kVertexElementFloat3, kVertexUsagePos, 0},
       {kVertexElementFloat3, kVertexUsageNorm, 0},
       {kVertexElementFloat2, kVertexUsageTc, 0},
       {kVertexElementFloat2, kVertexUsageTc, 1}}};
  for (const auto& layout : layouts) {
    Format f;
    f.format = MakeFormat(layout);
    // The elements are kept as plain usage and index pairs beside the real format, so the model
    // can look them up without calling the code it checks.
    for (const sElement& e : layout) f.elements.push_back({e.usage, e.index});
    formats.push_back(f);
  }
  const uint32 usages[] = {kVertexUsagePos, kVertexUsageNorm, kVertexUsageTc};
  // The position in this list is the light type number, so the order has to match the types; the
  // model builds its messages from it.
  const char* lightNames[12] = {"ambient", "directional", "point", "spot", "environmentCube", "linearFog",
                                "drawState", "user0", "user1", "user2", "user3", "user4"};
  std::mt19937 rng(1122);
  int failures = 0;
  for (int round = 0; round < 500; ++round) {
    cJQRefPtr<cRenderShaderContextValidator> v(new cRenderShaderContextValidator());
    struct Element {
      uint32 usage, index;
      uint8 mode;
    };
    std::vector<Element> elements(static_cast<size_t>(Pick(rng, 0, 2)));
    for (Element& e : elements) {
      // Mode 1 demands the element and mode 0 forbids it. Modes 2 and 3 ask for nothing, so the
      // model passes over them.
      e = {usages[Pick(rng, 0, 2)], static_cast<uint32>(Pick(rng, 0, 1)), static_cast<uint8>(Pick(rng, 0, 3))};
      v->AddVertexElementRequirement(e.usage, static_cast<uint8>(e.index), e.mode);
    }
    // Mode 2 means the flag does not matter. It is sometimes set explicitly and sometimes left to
    // the initial value, and both must behave alike.
    uint32 flagModes[3] = {2, 2, 2};
    for (uint32& m : flagModes) {
      if (Pick(rng, 0, 3) == 0) m = static_cast<uint32>(Pick(rng, 0, 2));
    }
    for (uint32 f = 0; f < 3; ++f)
      if (flagModes[f] != 2 || Pick(rng, 0, 1)) v->SetFlagRequirement(f, flagModes[f]);
    sint32 lightCounts[12];
    for (sint32& c : lightCounts) c = Pick(rng, 0, 11) == 0 ? Pick(rng, 0, 2) : -1;
    for (uint32 t = 0; t < 12; ++t)
      if (lightCounts[t] != -1) v->SetLightCountRequirement(t, lightCounts[t]);
    const sint32 transforms = Pick(rng, 0, 4) == 0 ? Pick(rng, 0, 3) : -1;
    const sint32 morphs = Pick(rng, 0, 4) == 0 ? Pick(rng, 0, 2) : -1;
    // The context stores the viewer type in four bits, so 16 is a requirement that cannot be met.
    // It must fail with its message and not be cut down to 0.
    const sint32 viewer = Pick(rng, 0, 4) == 0 ? Pick(rng, 0, 16) : -1;
    if (transforms != -1) v->SetTransformCountRequirement(transforms);
    if (morphs != -1) v->SetMorphChannelRequirement(morphs);
    if (viewer != -1) v->SetViewerRenderTypeRequirement(viewer);

    // The context: a format, flags, light counts (now and then nibbles that are not
    // cumulative), small transform and morph counts and a viewer type.
    const Format& f = formats[static_cast<size_t>(Pick(rng, 0, 2))];
    // A context of its own, which hides the fixture's member of the same name inside this loop.
    cRenderShaderContext context;
    if (Pick(rng, 0, 3) == 0) {
      context.w[0] = static_cast<uint32>(rng());
      // Twelve nibbles are 48 bits, so the second word uses its lower 16 bits alone.
      context.w[1] = static_cast<uint32>(rng()) & 0xFFFF;
    } else {
      uint32 counts[12] = {};
      for (uint32& c : counts) c = Pick(rng, 0, 3) == 0 ? static_cast<uint32>(Pick(rng, 0, 2)) : 0;
      SetLightCounts(context, counts);
    }
    const uint32 flags = static_cast<uint32>(Pick(rng, 0, 7)), viewerType = static_cast<uint32>(Pick(rng, 0, 15));
    const uint32 transformCount = static_cast<uint32>(Pick(rng, 0, 3)), morphCount = static_cast<uint32>(Pick(rng, 0, 2));
    // The fields packed here are the flags from bit 0, the format id from bit 3, the viewer type
    // from bit 10, the transform count from bit 14 and the morph count from bit 21. Flags 5,
    // viewer type 2 and one transform give 0x4805 before the id is added. The id has seven bits
    // before it would run into the viewer type.
    context.w[2] = flags | (f.format->GetId() << 3) | (viewerType << 10) | (transformCount << 14) | (morphCount << 21);

    // The model: the first check that does not hold, and its message.
    std::string want;
    cJQString text;
    f.format->GetText(text);
    char line[512];
    for (const Element& e : elements) {
      // Requirements are checked in the order they were added, and the first failure decides the
      // message. The order of the blocks below is therefore part of what is tested: elements,
      // flags, lights, transforms, morph channels, viewer type.
      if (!want.empty()) break;
      bool present = false;
      for (const auto& have : f.elements) present |= have.first == e.usage && have.second == e.index;
      // The message depends on the direction: a demanded element that is absent, or a forbidden
      // one that is there. Everything else moves on to the next requirement.
      if (e.mode == 1 && !present)
        std::snprintf(line, sizeof line, "...failed -- vertex format %s does not have required vertex format element %s:%d\n",
                      text.ToChar(), GetVertexUsageName(e.usage), static_cast<int>(e.index));
      else if (e.mode == 0 && present)
        std::snprintf(line, sizeof line, "...failed -- vertex format %s has unsupported vertex format element %s:%d\n",
                      text.ToChar(), GetVertexUsageName(e.usage), static_cast<int>(e.index));
      else
        continue;
      want = line;
    }
    for (uint32 fl = 0; fl < 3 && want.empty(); ++fl) {
      const bool set = (flags >> fl) & 1;
      if (flagModes[fl] == 1 && !set)
        want = "...failed -- render shader context does not have required flag " + std::to_string(fl) + " set\n";
      else if (flagModes[fl] == 0 && set)
        want = "...failed -- render shader context has unsupported flag " + std::to_string(fl) + " set\n";
    }
    const uint64 nibbles = static_cast<uint64>(context.w[0]) | (static_cast<uint64>(context.w[1]) << 32);
    for (uint32 t = 0; t < 12 && want.empty(); ++t) {
      const int here = static_cast<int>((nibbles >> (4 * t)) & 15);
      // The nibbles are running totals over the light types, so a type's count is its nibble minus
      // the one before. Nibbles 0, 0, 0, 0, 0, 2, 4 mean two lights of type 5 and two of type 6.
      // With the raw random words the difference can be negative, for example 3 followed by 1
      // gives -2, and the message must show that.
      const int have = t == 0 ? here : here - static_cast<int>((nibbles >> (4 * (t - 1))) & 15);
      if (lightCounts[t] != -1 && lightCounts[t] != have)
        want = "...failed -- require " + std::to_string(lightCounts[t]) + " lights of type " + lightNames[t] +
               ", have " + std::to_string(have) + "\n";
    }
    if (want.empty() && transforms != -1 && static_cast<uint32>(transforms) != transformCount)
      want = "...failed -- require " + std::to_string(transforms) + " transforms, have " +
             std::to_string(transformCount) + "\n";
    if (want.empty() && morphs != -1 && static_cast<uint32>(morphs) != morphCount)
      want = "...failed -- require " + std::to_string(morphs) + " morph target channels, have " +
             std::to_string(morphCount) + "\n";
    if (want.empty() && viewer != -1 && static_cast<uint32>(viewer) != viewerType)
      want = "...failed -- require viewer render type " + std::to_string(viewer) + ", have " +
             std::to_string(viewerType) + "\n";

    // The trace collects text, so it is emptied first. The comparison below is then against the
    // output of this one validation, which must be empty on success and a single message on
    // failure.
    trace.clear();
    const bool ok = v->InitDeviceResourcesAndValidate(Caps(), context, true, true);
    EXPECT_EQ(ok, want.empty()) << "round " << round << ": " << want;
    EXPECT_EQ(trace, want) << "round " << round;
    failures += ok ? 0 : 1;
    // Nothing per draw.
    EXPECT_EQ(v->GetDynamicFlags(), 0u);
    if (HasFailure()) break;
  }
  // Both outcomes have to occur often enough: a validator that refuses everything, or nothing,
  // would otherwise agree with a badly balanced set of seeds.
  EXPECT_GT(failures, 100);
  EXPECT_GT(500 - failures, 50);
}

// ---- constant bindings sharing register sets ----

TEST_F(ControllerModelTest, ConstantBindingsOfSeededEntriesInSharedRanges) {
  // Float and boolean sets of both programs; entries of the frame info, the ambient light, the
  // shape colour and immediate data placed at seeded registers up to the device's counts (now
  // and then one past them, or with a count the binding does not allow). Later entries
  // overwrite earlier ones on the registers they share.
  const uint32 sets[] = {0, 2, 3, 5};
  // Indexed by register set: the device property that holds the number of registers in that set.
  // The limits come from the device rather than from fixed numbers.
  const uint32 caps[6] = {16, 18, 20, 22, 23, 24};
  // Also indexed by register set. Sets 1 and 4 are not drawn in this test, so their messages are
  // left empty.
  const char* rangeMessages[6] = {"...failed -- too many float vertex program constants bound\n", "",
                                  "...failed -- too many boolean vertex program constants bound\n",
                                  "...failed -- too many float pixel program constants bound\n", "",
                                  "...failed -- too many boolean pixel program constants bound\n"};
  const uint8 ids[] = {kBindImmediateData, kBindFrameInfo, kBindAmbientLight, kBindShapeColorIndex0};
  std::mt19937 rng(1121);
  cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
  int applied = 0;
  for (int round = 0; round < 300; ++round) {
    cJQRefPtr<cShaderConstantsController> c(new cShaderConstantsController());
    std::vector<sShaderConstantBinding> entries(static_cast<size_t>(Pick(rng, 1, 5)));
    // The first register past the highest one used in each set. 0 stands for a set without
    // entries, which passes the range check.
    uint32 end[6] = {};
    for (sShaderConstantBinding& e : entries) {
      e.registerSet = static_cast<uint8>(sets[Pick(rng, 0, 3)]);
      e.bindingId = ids[Pick(rng, 0, 3)];
      const uint32 limit = Caps()->GetIntProperty(caps[e.registerSet]);
      e.count = Pick(rng, 0, 29) == 0 ? 2 : 1;
      const int where = Pick(rng, 0, 19);
      // One entry in twenty starts at the limit and so ends one past it. Three in twenty crowd
      // into registers 0 to 6 so that entries overlap. The rest start at most at limit - 2, where
      // even a count of 2 still ends at the limit and fails by its count instead of its range.
      e.startRegister = where == 0 ? limit : where < 4 ? static_cast<uint32>(Pick(rng, 0, 6))
                                                       : static_cast<uint32>(Pick(rng, 0, std::max(0, static_cast<int>(limit) - 2)));
      // A third of the values are exactly 0, since a boolean register depends on whether the first
      // value is zero.
      for (float& d : e.data) d = Pick(rng, 0, 2) == 0 ? 0.0f : Uniform(rng, -4.0f, 4.0f);
      c->AddBinding(e);
      end[e.registerSet] = std::max(end[e.registerSet], e.startRegister + e.count);
    }
    // The model of validation: the ranges first, set by set, then each entry's count.
    std::string want;
    // The ranges are checked for the whole list before the count of a single entry. An entry list
    // with both faults must therefore report the range, whichever entry comes first.
    for (uint32 set = 0; set < 6 && want.empty(); ++set)
      if (end[set] > Caps()->GetIntProperty(caps[set])) want = rangeMessages[set];
    for (const sShaderConstantBinding& e : entries)
      if (want.empty() && e.count != 1) want = "...failed -- constant count must be 1\n";
    trace.clear();
    const bool ok = c->InitDeviceResourcesAndValidate(Caps(), cRenderShaderContext{}, true, true);
    ASSERT_EQ(ok, want.empty()) << "round " << round << ": " << want;
    EXPECT_EQ(trace, want) << "round " << round;
    EXPECT_EQ(c->GetDynamicFlags(), 1u);
    if (!ok) continue;

    // The draw: a frame time and number, an item with or without lights and shape colour.
    context.mfFrameValue = Uniform(rng, -30.0f, 30.0f);
    context.mnFrameNumber = static_cast<uint32>(Pick(rng, 0, 100000));
    const float ambient[3] = {Uniform(rng, 0, 2), Uniform(rng, 0, 2), Uniform(rng, 0, 2)};
    LitItem lit({}, ambient);
    const bool lights = Pick(rng, 0, 2) != 0;
    // With no light list at all the ambient entry must give zeros, not the value left in the
    // register by an earlier round.
    if (!lights) lit.item.mpShaderLights = nullptr;
    node->has = Pick(rng, 0, 2) != 0;
    for (float& f : node->argb) f = Uniform(rng, 0, 1);
    lit.renderable.mpNode = Pick(rng, 0, 3) ? node.get() : nullptr;

    // The model of the registers.
    struct Reg {
      uint32 set, index;
      float v[4];
    };
    std::vector<Reg> regs;
    for (const sShaderConstantBinding& e : entries) {
      Reg r{e.registerSet, e.startRegister, {0, 0, 0, 0}};
      const double t = context.mfFrameValue;
      switch (e.bindingId) {
        case kBindImmediateData: std::memcpy(r.v, e.data, 16); break;
        case kBindFrameInfo:
          // The four values are 0, the fraction of the time, the frame number and the time itself.
          // The fraction uses floor, so a time of -0.25 gives 0.75.
          r.v[0] = 0, r.v[1] = static_cast<float>(t - std::floor(t)), r.v[2] = static_cast<float>(context.mnFrameNumber),
          r.v[3] = static_cast<float>(t);
          break;
        case kBindAmbientLight:
          if (lights) std::memcpy(r.v, ambient, 12);
          break;
        default: {
          const bool present = lit.renderable.mpNode && node->has;
          // The node's colour is stored alpha first and the register wants it last, so the index
          // is rotated by one: components 0 to 3 read argb 1, 2, 3 and 0.
          for (int i = 0; i < 4; ++i) r.v[i] = present ? node->argb[(i + 1) % 4] : 1.0f;
        }
      }
      // In the boolean sets the entry's own first value decides, whichever binding it names, so
      // this overrides the result of the switch.
      if (e.registerSet == 2 || e.registerSet == 5) r.v[0] = e.data[0] != 0.0f ? 1.0f : 0.0f;
      // An earlier entry on the same register of the same set is dropped, leaving the last one as
      // the expected content. The same number in another set is a different register and stays.
      regs.erase(std::remove_if(regs.begin(), regs.end(),
                                [&](const Reg& o) { return o.set == r.set && o.index == r.index; }),
                 regs.end());
      regs.push_back(r);
    }
    c->Apply(&context, &lit.item);
    dev.state->FlushDeferredState(127);
    for (const Reg& r : regs) {
      const std::string what = "round " + std::to_string(round) + ": set " + std::to_string(r.set) + " register " +
                               std::to_string(r.index);
      if (r.set == 0 || r.set == 3) {
        float got[4] = {};
        ASSERT_EQ(r.set == 0 ? D3D()->GetVertexShaderConstantF(r.index, got, 1)
                             : D3D()->GetPixelShaderConstantF(r.index, got, 1),
                  D3D_OK);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], r.v[i]) << what << "." << i;
      } else {
        // A start value that is neither 0 nor 1, so a read that leaves it unchanged fails in both
        // directions.
        BOOL got = 7;
        ASSERT_EQ(r.set == 2 ? D3D()->GetVertexShaderConstantB(r.index, &got, 1)
                             : D3D()->GetPixelShaderConstantB(r.index, &got, 1),
                  D3D_OK);
        EXPECT_EQ(got, r.v[0] != 0.0f ? 1 : 0) << what;
      }
    }
    // Validation's representative state: every register of the ranges zero.
    c->ApplyForValidation(dev.state, {});
    // The same registers that were just checked for the draw are read again, so the zeros must
    // have replaced real values and not just been there from the start.
    dev.state->FlushDeferredState(127);
    for (const Reg& r : regs) {
      if (r.set == 0 || r.set == 3) {
        float got[4] = {1, 1, 1, 1};
        (r.set == 0 ? D3D()->GetVertexShaderConstantF(r.index, got, 1) : D3D()->GetPixelShaderConstantF(r.index, got, 1));
        for (float g : got) EXPECT_EQ(g, 0.0f) << "round " << round;
      } else {
        BOOL got = 7;
        (r.set == 2 ? D3D()->GetVertexShaderConstantB(r.index, &got, 1) : D3D()->GetPixelShaderConstantB(r.index, &got, 1));
        EXPECT_EQ(got, 0) << "round " << round;
      }
    }
    ++applied;
    if (HasFailure()) break;
  }
  // Rounds that fail validation skip the draw checks, so this makes sure that enough of the 300
  // lists were valid.
  EXPECT_GT(applied, 100);
}

// ---- key data: hashes and equality of every class ----

// One class: how to make it, and settings applied in turn. Two controllers given the same
// settings in different orders, or on dirty memory, must hash and compare equal; any two
// different settings (of one class) must compare unequal.
struct ClassCase {
  // Used in the failure messages; the family below is the number that enters the controller's
  // hash.
  const char* name;
  uint32 family;
  // Takes the fill pattern so that the same class can be made on differently dirtied memory.
  std::function<cJQRefPtr<cShaderControllerBase>(uint8 pattern)> make;
  // Each entry sets one group of key fields; a variant is a subset of entries with a choice each.
  std::vector<std::vector<std::function<void(cShaderControllerBase*)>>> settings;
};

template <class T>
std::function<void(cShaderControllerBase*)> On(std::function<void(T*)> f) {
  // The cast is not checked at run time, so a setting may be applied just to an object made by the
  // maker of the same ClassCase.
  return [f](cShaderControllerBase* c) { f(static_cast<T*>(c)); };
}

template <class T>
std::function<cJQRefPtr<cShaderControllerBase>(uint8)> Maker() {
  return [](uint8 pattern) {
    cJQRefPtr<T> made = MakeOnDirtyMemory<T>(pattern);
    // The second reference pointer is built from the raw one and keeps the object alive when made
    // goes out of scope. This works because both pointers count on the object itself.
    return cJQRefPtr<cShaderControllerBase>(made.get());
  };
}

// The table has rules the equality test depends on. Choices within a group must give different key
// data, and must also differ from the state after make, because leaving a group out counts as a
// choice of its own. Different groups must write different fields, because one of the two objects
// gets them in reverse order. A new controller class needs an entry here, since the number of
// entries is checked.
std::vector<ClassCase> AllClasses() {
  std::vector<ClassCase> all;
  {
    using T = cColorScalarController;
    all.push_back({"colour scalar", kIIDColorScalarController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetColorSource({-1, {0.5f, 0.25f, 1}}, {-1, 1}); }),
                     On<T>([](T* c) { c->SetColorSource({8, {0.5f, 0.25f, 1}}, {-1, 1}); }),
                     On<T>([](T* c) { c->SetColorSource({-1, {0.5f, 0.25f, 0.75f}}, {-1, 1}); }),
                     On<T>([](T* c) { c->SetColorSource({-1, {0.5f, 0.25f, 1}}, {4, 0.5f}); }),
                     On<T>([](T* c) {
                       // Two setters in one choice, as both write the alpha source. Split into
                       // separate groups, their result would depend on the order.
                       c->SetColorSource({-1, {0.5f, 0.25f, 1}}, {-1, 1});
                       c->SetAlphaSource({-1, 0.5f});
                     })},
                    {On<T>([](T* c) { c->SetShapeColorIndex(0); }), On<T>([](T* c) { c->SetShapeColorIndex(1); })},
                    {On<T>([](T* c) { c->SetTextureLightColor(2, 0); }), On<T>([](T* c) { c->SetTextureLightColor(2, 1); }),
                     On<T>([](T* c) { c->SetTextureLightColor(3, 0); })}}});
  }
  {
    using T = cAnimatedAlphaColorScalarController;
    // The first alpha animation is the base and the others change one argument of it, so a field
    // that was left out of the comparison would make two choices equal.
    all.push_back({"animated alpha", kIIDAnimatedAlphaColorScalarController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetColor(0x00123456); }), On<T>([](T* c) { c->SetColor(0x01123456); })},
                    {On<T>([](T* c) { c->SetAlphaAnimation(1, 0, 0, 1, 2); }),
                     On<T>([](T* c) { c->SetAlphaAnimation(1, 0, 0, 1, 0); }),
                     On<T>([](T* c) { c->SetAlphaAnimation(1, 0.5f, 0, 1, 2); }),
                     On<T>([](T* c) { c->SetAlphaAnimation(2, 0, 0, 1, 2); }),
                     On<T>([](T* c) { c->SetAlphaAnimation(1, 0, 0.25f, 1, 2); }),
                     On<T>([](T* c) { c->SetAlphaAnimation(1, 0, 0, 0.75f, 2); })}}});
  }
  {
    using T = cLightRadianceColorScalarController;
    // Static, because the lambdas use these arrays after this function has returned. The same
    // holds for the arrays of the other classes below.
    static const float s1[3] = {1, 0.5f, 0}, s2[3] = {1, 0.5f, 0.25f};
    all.push_back({"light radiance", kIIDLightRadianceColorScalarController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetLightRadiance(2, 0, s1); }), On<T>([](T* c) { c->SetLightRadiance(3, 0, s1); }),
                     On<T>([](T* c) { c->SetLightRadiance(2, 1, s1); }), On<T>([](T* c) { c->SetLightRadiance(2, 0, s2); })}}});
  }
  {
    using T = cTextureMatrixAnimationController;
    static const float a[2] = {0, 0}, b[2] = {1, 0}, b2[2] = {0, 1}, two[2] = {2, 2}, four[2] = {4, 2};
    all.push_back({"matrix animation", kIIDTextureMatrixAnimationController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetTarget(0, 1); }), On<T>([](T* c) { c->SetTarget(1, 1); }),
                     On<T>([](T* c) { c->SetTarget(0, 2); })},
                    {On<T>([](T* c) { c->SetRotationAnimation(1, 0, 0, 1, 1); }),
                     On<T>([](T* c) { c->SetRotationAnimation(1, 0, 0, 0.5f, 1); })},
                    {On<T>([](T* c) { c->SetScaleAnimation(1, 0, two, two, 0); }),
                     On<T>([](T* c) { c->SetScaleAnimation(1, 0, two, four, 0); })},
                    {On<T>([](T* c) { c->SetTranslationAnimation(0.5f, 0, a, b, 0); }),
                     On<T>([](T* c) { c->SetTranslationAnimation(0.5f, 0, a, b2, 0); })},
                    {On<T>([](T* c) { c->SetOrigin(0, 0); }), On<T>([](T* c) { c->SetOrigin(0.5f, 0.25f); })}}});
  }
  {
    using T = cTextureTileAnimationController;
    // 4 x 2 and 2 x 4 have the same number of tiles but are different animations, so a comparison
    // by the product would be caught.
    all.push_back({"tile animation", kIIDTextureTileAnimationController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetTarget(0, 1); }), On<T>([](T* c) { c->SetTarget(2, 1); })},
                    {On<T>([](T* c) { c->SetTiles(4, 2); }), On<T>([](T* c) { c->SetTiles(2, 4); })},
                    {On<T>([](T* c) { c->SetFramesPerSecond(12); }), On<T>([](T* c) { c->SetFramesPerSecond(24); })}}});
  }
  {
    using T = cForceDepthTestFailController;
    all.push_back({"force depth test fail", kIIDForceDepthTestFailController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetMode(1); }), On<T>([](T* c) { c->SetMode(2); })},
                    {On<T>([](T* c) { c->SetReferenceNodeDepthFunction(3); }),
                     On<T>([](T* c) { c->SetReferenceNodeDepthFunction(7); })}}});
  }
  {
    using T = cNotifyStringController;
    // The maker is written out because this constructor takes an argument. The texts differ in
    // case or in length, and both differences must count.
    all.push_back({"notify string", kIIDNotifyStringController,
                   [](uint8 pattern) {
                     cJQRefPtr<T> made = MakeOnDirtyMemory<T>(pattern, static_cast<cIJQMessageServer*>(nullptr));
                     return cJQRefPtr<cShaderControllerBase>(made.get());
                   },
                   {{On<T>([](T* c) { c->SetText("Reflection"); }), On<T>([](T* c) { c->SetText("reflection"); }),
                     On<T>([](T* c) { c->SetText("Reflections"); })}}});
  }
  {
    using T = cRenderTargetController;
    static const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, red[4] = {1, 0, 0, 1};
    // Made with the current targets (a texture target needs a texture to validate).
    all.push_back({"render target", kIIDRenderTargetController,
                   [](uint8 pattern) {
                     cJQRefPtr<T> made = MakeOnDirtyMemory<T>(pattern);
                     // Set at creation, so this target and not the constructor's is the state that
                     // a left-out first group stands for. The choices differ from it in at least
                     // one argument.
                     made->SetTarget(1, -1);
                     return cJQRefPtr<cShaderControllerBase>(made.get());
                   },
                   {{On<T>([](T* c) { c->SetTarget(1, 0); }), On<T>([](T* c) { c->SetTarget(0, 0); })},
                    {On<T>([](T* c) { c->SetUndo(true); })},
                    {On<T>([](T* c) { c->SetViewportMode(0); }), On<T>([](T* c) { c->SetViewportMode(2); })},
                    {On<T>([](T* c) { c->SetClearColor(true, grey); }), On<T>([](T* c) { c->SetClearColor(true, red); })},
                    {On<T>([](T* c) { c->SetClearDepthStencil(true, 1.0f, 0); }),
                     On<T>([](T* c) { c->SetClearDepthStencil(true, 0.5f, 0); }),
                     On<T>([](T* c) { c->SetClearDepthStencil(true, 1.0f, 1); })}}});
  }
  {
    using T = cFFModelTransformController;
    // The initial mode is 1, as the key layout test shows, so setting 0 is a real change against
    // leaving the group out.
    all.push_back({"model transform", kIIDFFModelTransformController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetMode(0); })}}});
  }
  {
    using T = cFFScaleModelTransformController;
    all.push_back({"scale model transform", kIIDFFScaleModelTransformController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetScaleSource(-1, 2); }), On<T>([](T* c) { c->SetScaleSource(4, 2); }),
                     On<T>([](T* c) { c->SetScaleSource(-1, 3); })}}});
  }
  {
    using T = cFFDepthOffsetController;
    all.push_back({"depth offset", kIIDFFDepthOffsetController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetDepthOffset(1); }), On<T>([](T* c) { c->SetDepthOffset(-1); })}}});
  }
  {
    using T = cFFTextureMatrixController;
    all.push_back({"texture matrix", kIIDFFTextureMatrixController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetStage(1); }), On<T>([](T* c) { c->SetStage(2); })},
                    {On<T>([](T* c) { c->SetBase(1); }), On<T>([](T* c) { c->SetBase(4); })},
                    {On<T>([](T* c) { c->SetOrder(0x1023); })},
                    {On<T>([](T* c) { c->SetRotation2D({-1, {0.25f}}); }), On<T>([](T* c) { c->SetRotation2D({8, {0.25f}}); })},
                    {On<T>([](T* c) { c->SetScale({-1, {2}}); })},
                    {On<T>([](T* c) { c->SetTranslation({-1, {0.5f, 0}}); })},
                    {On<T>([](T* c) { c->SetInvert(true); })}}});
  }
  {
    using T = cFFMaterialController;
    all.push_back({"material", kIIDFFMaterialController, Maker<T>(),
                   {{On<T>([](T* c) { c->SetDiffuse({-1, {0.5f, 0.5f, 0.5f}}, {-1, 1}); }),
                     On<T>([](T* c) { c->SetDiffuse({12, {0.5f, 0.5f, 0.5f}}, {-1, 1}); })},
                    {On<T>([](T* c) { c->SetSpecularAlpha({-1, 0.5f}); })},
                    {On<T>([](T* c) { c->SetPower({-1, 8}); }), On<T>([](T* c) { c->SetPower({-1, 16}); })},
                    {On<T>([](T* c) { c->SetShapeColorIndex(0); })}}});
  }
  {
    using T = cNonStandardLightController;
    // Made as the second draw-state light (type 0 does not validate).
    all.push_back({"non-standard light", kIIDNonStandardLightController,
                   [](uint8 pattern) {
                     cJQRefPtr<T> made = MakeOnDirtyMemory<T>(pattern);
                     // The choices below are the other three combinations of types 5 and 6 with
                     // indices 0 and 1; the context built for this test has two lights of each, so
                     // all four validate.
                     made->SetLight(6, 1);
                     return cJQRefPtr<cShaderControllerBase>(made.get());
                   },
                   {{On<T>([](T* c) { c->SetLight(5, 0); }), On<T>([](T* c) { c->SetLight(6, 0); }),
                     On<T>([](T* c) { c->SetLight(5, 1); })}}});
  }
  {
    using T = cShaderConstantsController;
    // The lambdas below copy this helper by value, since it ends with the block while they are
    // called much later.
    auto entry = [](uint8 id, uint8 set, uint32 start, uint32 count, float d0) {
      sShaderConstantBinding b;
      b.bindingId = id, b.registerSet = set, b.startRegister = start, b.count = count, b.data[0] = d0;
      return b;
    };
    // The lists are one group because AddBinding appends: the order of entries is part of the key
    // data. The same two entries in either order must be unequal, which is right because a later
    // entry can overwrite registers of an earlier one.
    all.push_back({"constants", kIIDShaderConstantsController, Maker<T>(),
                   {{On<T>([=](T* c) { c->AddBinding(entry(0, 0, 4, 3, 0)); }),
                     On<T>([=](T* c) { c->AddBinding(entry(1, 0, 4, 3, 0)); }),
                     On<T>([=](T* c) {
                       c->AddBinding(entry(0, 0, 4, 3, 0));
                       c->AddBinding(entry(20, 3, 0, 1, 0.5f));
                     }),
                     On<T>([=](T* c) {
                       c->AddBinding(entry(20, 3, 0, 1, 0.5f));
                       c->AddBinding(entry(0, 0, 4, 3, 0));
                     }),
                     On<T>([=](T* c) { c->AddBinding(entry(20, 3, 0, 1, 0.25f)); })}}});
  }
  {
    using T = cRenderShaderContextValidator;
    // The element requirements also append to a list, so they stay together in one group for the
    // same reason as the constant bindings.
    all.push_back({"context validator", kIIDRenderShaderContextValidator, Maker<T>(),
                   {{On<T>([](T* c) { c->SetFlagRequirement(1, 1); }), On<T>([](T* c) { c->SetFlagRequirement(1, 0); })},
                    {On<T>([](T* c) { c->SetLightCountRequirement(3, 2); }),
                     On<T>([](T* c) { c->SetLightCountRequirement(2, 2); })},
                    {On<T>([](T* c) { c->SetTransformCountRequirement(4); })},
                    {On<T>([](T* c) { c->SetMorphChannelRequirement(2); })},
                    {On<T>([](T* c) { c->SetViewerRenderTypeRequirement(3); })},
                    {On<T>([](T* c) { c->AddVertexElementRequirement(3, 0, 1); }),
                     On<T>([](T* c) { c->AddVertexElementRequirement(3, 1, 1); })}}});
  }
  // Without settings all objects of the class are equal, and the test then checks just the memory
  // patterns and the family number.
  all.push_back({"lighting", kIIDFFLightingController, Maker<cFFLightingController>(), {}});
  all.push_back({"reflection stencil", kIIDReflectionStencilController, Maker<cReflectionStencilController>(), {}});
  return all;
}

TEST_F(ControllerModelTest, EqualKeyDataIsEqualAndHashesEqualForEveryClass) {
  std::mt19937 rng(1120);
  const cRenderShaderContext context0 = ContextWithNonStandardLights();
  const std::vector<ClassCase> all = AllClasses();
  // Fails when a controller class is added without an entry in the table, so the claim about every
  // class stays true.
  EXPECT_EQ(all.size(), size_t{kShaderControllerClassCount});
  for (const ClassCase& k : all) {
    // Seeded variants: each group left out or given one of its choices.
    for (int round = 0; round < 40; ++round) {
      std::vector<int> choice(k.settings.size()), other(k.settings.size());
      for (size_t g = 0; g < k.settings.size(); ++g) {
        choice[g] = Pick(rng, -1, static_cast<int>(k.settings[g].size()) - 1);
        // Each group keeps its choice two times in three and is drawn anew otherwise, so the two
        // variants often differ in one group alone. That is where a field forgotten in the
        // comparison shows. They may also come out the same, and must then be equal.
        other[g] = Pick(rng, 0, 2) ? choice[g] : Pick(rng, -1, static_cast<int>(k.settings[g].size()) - 1);
      }
      // The same settings, applied forwards onto one dirty memory pattern and backwards onto
      // another (groups set different fields, so the order does not change the key data).
      auto build = [&](const std::vector<int>& chosen, uint8 pattern, bool backwards) {
        cJQRefPtr<cShaderControllerBase> c = k.make(pattern);
        for (size_t i = 0; i < chosen.size(); ++i) {
          const size_t g = backwards ? chosen.size() - 1 - i : i;
          if (chosen[g] >= 0) k.settings[g][static_cast<size_t>(chosen[g])](c.get());
        }
        // Initialisation is the first operand, so it runs for every class; the validator is merely
        // allowed to fail it, as the context need not meet its requirements.
        EXPECT_TRUE(c->InitDeviceResourcesAndValidate(Caps(), context0, true, false) ||
                    k.family == kIIDRenderShaderContextValidator)
            << k.name;
        return c;
      };
      // a and b have the same settings but opposite order and opposite memory patterns, 0x00 and
      // 0xFF. c has its own settings on a third pattern, so it is unequal to a by its settings or
      // not at all.
      cJQRefPtr<cShaderControllerBase> a = build(choice, 0x00, false), b = build(choice, 0xFF, true),
                                       c = build(other, 0x5A, false);
      const std::string what = std::string(k.name) + " round " + std::to_string(round);
      // The validator may refuse the empty context: its hash is then that of KeyDataHash.
      if (k.family == kIIDRenderShaderContextValidator) {
        EXPECT_EQ(a->KeyDataHash(), b->KeyDataHash()) << what;
        EXPECT_TRUE(a->KeyDataEquals(*b)) << what;
        EXPECT_EQ(a->KeyDataEquals(*c), choice == other) << what;
        continue;
      }
      EXPECT_EQ(a->GetHash(), b->GetHash()) << what;
      EXPECT_EQ(a->GetHash(), ControllerHash(a->KeyDataHash(), k.family)) << what;
      EXPECT_TRUE(a->IsEqual(b.get())) << what;
      EXPECT_TRUE(b->IsEqual(a.get())) << what;
      // Groups other than the first may hold the initial value as a choice only in the
      // classes whose setters write it; compare by the choices, which differ in key data.
      EXPECT_EQ(a->IsEqual(c.get()), choice == other) << what;
      // Checked in both directions, since each side runs the comparison from its own class and the
      // answer must not depend on which one is asked.
      EXPECT_EQ(c->IsEqual(a.get()), choice == other) << what;
    }
  }
  // No class is equal to another, even with no key data on both sides.
  std::vector<cJQRefPtr<cShaderControllerBase>> fresh;
  for (const ClassCase& k : all) {
    fresh.push_back(k.make(0));
    fresh.back()->InitDeviceResourcesAndValidate(Caps(), context0, true, false);
  }
  // Compares each pair both ways, and each object with itself. The classes without settings are
  // the hard ones: their key data cannot tell them apart, so the class has to.
  for (size_t i = 0; i < fresh.size(); ++i)
    for (size_t j = 0; j < fresh.size(); ++j)
      EXPECT_EQ(fresh[i]->IsEqual(fresh[j].get()), i == j) << all[i].name << " against " << all[j].name;
}

TEST_F(ControllerModelTest, KeyDataHashesFollowTheKeyLayouts) {
  const cRenderShaderContext context0 = ContextWithNonStandardLights();
  // Initialises the controller and then compares both the key hash and the full hash. Some blocks
  // call it twice on one object with setters in between, so the hash has to follow the new
  // settings. A failed ASSERT leaves just this lambda and the next block still runs.
  auto expectHash = [&](cShaderControllerBase* c, uint32 family, uint32 keyHash, const char* what) {
    ASSERT_TRUE(c->InitDeviceResourcesAndValidate(Caps(), context0, true, false)) << what;
    EXPECT_EQ(c->KeyDataHash(), keyHash) << what;
    EXPECT_EQ(c->GetHash(), ControllerHash(keyHash, family)) << what;
  };
  {
    cJQRefPtr<cColorScalarController> c(new cColorScalarController());
    c->SetColorSource({12, {0.5f, 0.25f, 1}}, {-1, 0.75f});
    c->SetShapeColorIndex(1);
    c->SetTextureLightColor(2, 3);
    KeyBytes k;
    // Nine fields of four bytes: colour offset, three constants, alpha offset, alpha, shape index,
    // selector and light index. The offset of -1 enters as 0xFFFFFFFF.
    k.U32(12).F(0.5f).F(0.25f).F(1).U32(0xFFFFFFFFu).F(0.75f).U32(1).U32(2).U32(3);
    expectHash(c.get(), kIIDColorScalarController, k.Hash(), "colour scalar");
  }
  {
    cJQRefPtr<cAnimatedAlphaColorScalarController> c(new cAnimatedAlphaColorScalarController());
    c->SetColor(0x00ABCDEF);
    c->SetAlphaAnimation(1.5f, 0.25f, 0.125f, 0.875f, 2);
    KeyBytes k;
    k.U32(0x00ABCDEF).F(1.5f).F(0.25f).F(0.125f).F(0.875f).U32(2);
    expectHash(c.get(), kIIDAnimatedAlphaColorScalarController, k.Hash(), "animated alpha");
    cJQRefPtr<cAnimatedAlphaColorScalarController> d(new cAnimatedAlphaColorScalarController());
    KeyBytes initial;
    // The hash of an untouched controller pins the constructor's values: a still triangle wave
    // over the alpha range 0 to 1.
    initial.U32(0).F(0).F(0).F(0).F(1).U32(1);
    expectHash(d.get(), kIIDAnimatedAlphaColorScalarController, initial.Hash(), "animated alpha, initial");
  }
  {
    cJQRefPtr<cLightRadianceColorScalarController> c(new cLightRadianceColorScalarController());
    KeyBytes initial;
    // The initial type is 12, one past the last light type 11, so it names no light until
    // SetLightRadiance is called.
    initial.U32(12).U32(0).F(0).F(0).F(0);
    expectHash(c.get(), kIIDLightRadianceColorScalarController, initial.Hash(), "light radiance, initial");
  }
  {
    cJQRefPtr<cTextureMatrixAnimationController> c(new cTextureMatrixAnimationController());
    KeyBytes initial;
    initial.U32(0).U32(0);
    initial.F(0).F(0).F(0).F(1).U32(1);                // rotation
    // The initial scales are 1 and 0.5, stored as the reciprocals 1 and 2. These are the defaults
    // MatrixAnimation repeats in the model.
    initial.F(0).F(0).F(1).F(1).F(2).F(2).U32(1);      // scaling (reciprocals)
    initial.F(0).F(0).F(0).F(0).F(0).F(0).U32(1);      // translation
    initial.F(0.5f).F(0.5f);                           // origin
    expectHash(c.get(), kIIDTextureMatrixAnimationController, initial.Hash(), "matrix animation, initial");
    // All scales are powers of two, so their reciprocals are exact in float. The scales 4 and 0.5
    // must be found as 0.25 and 2, and a scale such as 3 would make the bytes depend on rounding.
    const float s0[2] = {4, 0.5f}, s1[2] = {0.25f, 2}, t0[2] = {1, 2}, t1[2] = {3, 4};
    c->SetTarget(2, 7);
    c->SetRotationAnimation(0.5f, 0.25f, -1, 2, 0);
    c->SetScaleAnimation(2, 0.5f, s0, s1, 2);
    c->SetTranslationAnimation(3, 0.75f, t0, t1, 3);
    c->SetOrigin(0.125f, 0.375f);
    KeyBytes k;
    k.U32(2).U32(7);
    k.F(0.5f).F(0.25f).F(-1).F(2).U32(0);
    k.F(2).F(0.5f).F(0.25f).F(2).F(4).F(0.5f).U32(2);
    k.F(3).F(0.75f).F(1).F(2).F(3).F(4).U32(3);
    k.F(0.125f).F(0.375f);
    expectHash(c.get(), kIIDTextureMatrixAnimationController, k.Hash(), "matrix animation");
  }
  {
    cJQRefPtr<cTextureTileAnimationController> c(new cTextureTileAnimationController());
    KeyBytes initial;
    // An untouched controller shows 4 x 4 tiles at one frame per second on stage 0.
    initial.U32(0).U32(0).U32(4).U32(4).F(1);
    expectHash(c.get(), kIIDTextureTileAnimationController, initial.Hash(), "tile animation, initial");
  }
  {
    cJQRefPtr<cForceDepthTestFailController> c(new cForceDepthTestFailController());
    c->SetMode(1);
    c->SetReferenceNodeDepthFunction(5);
    // This class combines the hashes of its two fields instead of hashing them as a block, the
    // comparison first and the mode second. The non-standard light below does the same, with the
    // index before the type.
    expectHash(c.get(), kIIDForceDepthTestFailController, HashCombine(HashUInt32(5), HashUInt32(1)), "force depth");
  }
  {
    cJQRefPtr<cNotifyStringController> c(new cNotifyStringController(nullptr));
    expectHash(c.get(), kIIDNotifyStringController, 0, "notify, no text");
    c->SetText("Mirror");
    // Six bytes, so the terminating zero is not part of the hash. An empty text hashes to 0 above.
    expectHash(c.get(), kIIDNotifyStringController, HashBytes("Mirror", 6, 0), "notify");
  }
  {
    cJQRefPtr<cNonStandardLightController> c(new cNonStandardLightController());
    c->SetLight(6, 0);
    expectHash(c.get(), kIIDNonStandardLightController, HashCombine(HashUInt32(0), HashUInt32(6)), "non-standard");
  }
  {
    cJQRefPtr<cRenderTargetController> c(new cRenderTargetController());
    c->SetTarget(1, -1);
    c->SetUndo(true);
    c->SetViewportMode(0);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    c->SetClearColor(true, colour);
    c->SetClearDepthStencil(true, 0.5f, 7);
    KeyBytes k;
    // The four single bytes fill one 32-bit slot, so the next word is aligned and no padding gets
    // into the hash. The stencil value 7 comes before the depth 0.5, the reverse of the order in
    // which the setter takes them.
    k.U32(0xFFFFFFFFu).U32(1).U8(0).U8(1).U8(1).U8(1).U32(0xFFFFFFFFu).U32(7).F(0.5f);
    for (float f : colour) k.F(f);
    expectHash(c.get(), kIIDRenderTargetController, k.Hash(), "render target");
  }
  {
    cJQRefPtr<cFFTextureMatrixController> c(new cFFTextureMatrixController());
    c->SetStage(3);
    c->SetBase(cFFTextureMatrixController::kBaseCameraToClip);
    c->SetOrder(0x2103);
    c->SetRotation2D({8, {0.25f}});
    c->SetScaleVector({-1, {2.0f, 0.5f}});
    c->SetOrigin({12, {0.5f, 0.75f}});
    KeyBytes k;
    // Two 16-bit fields and four bytes complete the first 12 bytes. The last byte belongs to no
    // field but is hashed, so the class has to clear it, which is what the dirty-memory test would
    // notice.
    k.U32(3).U16(4).U16(0x2103).U8(1).U8(0).U8(0).U8(0);  // the byte after the flags is zero
    k.U32(8).F(0.25f);                                      // angle
    k.U32(0xFFFFFFFFu).F(0).F(0).F(1);                     // axis
    k.U32(0xFFFFFFFFu).F(1);                                // scale
    k.U32(0xFFFFFFFFu).F(2).F(0.5f);                        // scale vector
    k.U32(0xFFFFFFFFu).F(0).F(0);                           // translation
    k.U32(12).F(0.5f).F(0.75f);                             // origin
    expectHash(c.get(), kIIDFFTextureMatrixController, k.Hash(), "texture matrix");
  }
  {
    cJQRefPtr<cFFModelTransformController> model(new cFFModelTransformController());
    KeyBytes one;
    // The key is a single byte, the mode, so it is hashed with length 1 and not as a 32-bit word.
    one.U8(1);
    expectHash(model.get(), kIIDFFModelTransformController, one.Hash(), "model transform");
    cJQRefPtr<cFFScaleModelTransformController> scale(new cFFScaleModelTransformController());
    scale->SetScaleSource(4, 2.5f);
    KeyBytes k;
    k.U32(4).F(2.5f);
    expectHash(scale.get(), kIIDFFScaleModelTransformController, k.Hash(), "scale model transform");
    cJQRefPtr<cFFDepthOffsetController> depth(new cFFDepthOffsetController());
    depth->SetDepthOffset(-3);
    KeyBytes d;
    // A signed offset enters as its two's complement, so -3 is 0xFFFFFFFD.
    d.U32(static_cast<uint32>(-3));
    expectHash(depth.get(), kIIDFFDepthOffsetController, d.Hash(), "depth offset");
  }
  {
    cJQRefPtr<cFFMaterialController> c(new cFFMaterialController());
    c->SetSpecular({16, {0.25f, 0.5f, 0.75f}}, {-1, 0.5f});
    c->SetPower({20, 8.0f});
    c->SetShapeColorIndex(0);
    KeyBytes k;
    // Each of the four colours takes 24 bytes: an offset and three values, then an offset and the
    // alpha. Ambient and diffuse start out white and emissive black; with power and shape index
    // the key is 4 x 24 + 12 = 108 bytes.
    k.U32(0xFFFFFFFFu).F(1).F(1).F(1).U32(0xFFFFFFFFu).F(1);           // ambient
    k.U32(0xFFFFFFFFu).F(1).F(1).F(1).U32(0xFFFFFFFFu).F(1);           // diffuse
    k.U32(16).F(0.25f).F(0.5f).F(0.75f).U32(0xFFFFFFFFu).F(0.5f);      // specular
    k.U32(0xFFFFFFFFu).F(0).F(0).F(0).U32(0xFFFFFFFFu).F(1);           // emissive
    k.U32(20).F(8).U32(0);                                              // power, shape colour index
    expectHash(c.get(), kIIDFFMaterialController, k.Hash(), "material");
  }
  {
    cJQRefPtr<cShaderConstantsController> c(new cShaderConstantsController());
    sShaderConstantBinding e;
    e.bindingId = kBindFrameInfo, e.registerSet = 3, e.startChannel = 1, e.startRegister = 5;
    e.data[2] = 0.5f;
    c->AddBinding(e);
    KeyBytes k;
    // One entry is 32 bytes: four single bytes, three words and the four data values. The fields
    // not set above, such as the count of 1, are in the key with their initial values, so those
    // are pinned too.
    k.U8(18).U8(3).U8(4).U8(1).U32(5).U32(1).U32(0xFFFFFFFFu).F(0).F(0).F(0.5f).F(0);
    expectHash(c.get(), kIIDShaderConstantsController, k.Hash(), "constants");
  }
  {
    cJQRefPtr<cRenderShaderContextValidator> c(new cRenderShaderContextValidator());
    c->SetFlagRequirement(2, 0);
    c->SetLightCountRequirement(11, 0);
    c->SetViewerRenderTypeRequirement(0);
    const uint32 flags[3] = {2, 2, 0};
    // Requiring 0 lights is not the same as requiring nothing: the first is stored as 0, the
    // second as -1. The context has no lights of type 11, so this requirement holds.
    sint32 lights[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0};
    // The validator hashes each kind of requirement separately and then hashes the six results as
    // a block. Kinds without a requirement still take part: the empty element list as a hash of no
    // bytes, and the transform and morph counts as 0xFFFFFFFF. The viewer type is set to 0 and is
    // therefore hashed as 0.
    const uint32 h[6] = {HashBytes(nullptr, 0, 0),
                         HashBytes(flags, sizeof(flags), 0),
                         HashBytes(lights, sizeof(lights), 0),
                         HashUInt32(0xFFFFFFFFu),
                         HashUInt32(0xFFFFFFFFu),
                         HashUInt32(0)};
    expectHash(c.get(), kIIDRenderShaderContextValidator, HashBytes(h, sizeof(h), 0), "validator");
  }
}

}  // namespace
