// The fixed-function transform, lighting, material and non-standard light controllers against a
// small reference model of what each must leave on the device. Seeded scenes and controller
// settings go through the controllers' own entry points (Apply, RecordStaticState, Restore,
// ApplyForValidation) onto the headless device with no recorder in between; the device's
// transforms, lights, light enables, ambient colour, material and fog are then read back and
// compared with the model. Draws follow each other on one device, so state a draw leaves
// behind for the next one shows up as a mismatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/device/JQGraphic4DX9Driver.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TransformControllers.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nShaderTest;
using namespace nControllerTest;

namespace {

// ---- the reference model ----

// A 4 x 4 matrix in the program's form (row-major, applied to column vectors), in doubles.
struct RefM4 {
  // Starts as the identity, which Widen relies on: it fills only rows and columns 0 to 2 and
  // leaves row 3 at (0, 0, 0, 1).
  double e[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
struct RefM3 {
  double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

RefM3 Mul(const RefM3& a, const RefM3& b) {
  RefM3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cleared first because a new RefM3 is the identity; without this each diagonal element
      // would come out 1 too large.
      r.e[i][j] = 0;
      for (int k = 0; k < 3; ++k) r.e[i][j] += a.e[i][k] * b.e[k][j];
    }
  return r;
}

// The inverse by cofactors; the zero matrix when singular (the math library's rule).
RefM3 Inverse(const RefM3& m) {
  const auto& a = m.e;
  RefM3 c;
  c.e[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  c.e[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
  c.e[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
  c.e[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  c.e[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  c.e[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
  c.e[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  c.e[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  c.e[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  // c already holds the transposed cofactors, so the determinant is row 0 of a times column 0 of
  // c. The test for zero below is exact: a user matrix with a scale of 0 gives a determinant of 0
  // and so the zero matrix, element (2, 2) included.
  const double det = a[0][0] * c.e[0][0] + a[0][1] * c.e[1][0] + a[0][2] * c.e[2][0];
  for (auto& row : c.e)
    for (double& x : row) x = det == 0 ? 0.0 : x / det;
  return c;
}

// Copies the 3 x 3 part only. The translation of a two-dimensional user matrix therefore stays in
// column 2 and does not move to column 3, where a geometry transform keeps its own.
RefM4 Widen(const RefM3& m) {
  RefM4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.e[i][j] = m.e[i][j];
  return r;
}

// Index i lands in row i / 4 and column i % 4, so m[9] is element (2, 1) and m[13] is element (3,
// 1), the two elements the depth offset works with.
RefM4 FromFloats(const float* m) {
  RefM4 r;
  for (int i = 0; i < 16; ++i) r.e[i / 4][i % 4] = m[i];
  return r;
}

// Row i of the result is the source row named by nibble i, highest nibble first.
RefM4 Reorder(const RefM4& m, uint16 order) {
  RefM4 r;
  // With order 0x0132 the shifts are 12, 8, 4 and 0, so rows 0 and 1 stay, row 2 takes source row
  // 3 and row 3 takes source row 2. Only the low two bits of a nibble count, and a source row may
  // be named twice or not at all.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.e[i][j] = m.e[(order >> (12 - 4 * i)) & 3][j];
  return r;
}

RefM4 CombineUser(const RefM4& base, const RefM3& u, bool threeD) {
  RefM4 r = base;
  const int rows = threeD ? 3 : 2, third = threeD ? 2 : 3;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 4; ++j)
      r.e[i][j] = u.e[i][0] * base.e[0][j] + u.e[i][1] * base.e[1][j] + u.e[i][2] * base.e[third][j];
  return r;
}

// Rotation by `turns` full turns about the normalised axis (Rodrigues' formula).
RefM3 AxisRotation(double turns, double x, double y, double z) {
  // The axis must not be zero, since its length is a divisor. RandomTransform passes a fixed z of
  // 0.5 for this reason, and the constant axes of ConfigureTexture start at 0.1 per component.
  const double n = std::sqrt(x * x + y * y + z * z);
  x /= n, y /= n, z /= n;
  // A quarter turn about z gives c = 0 and s = 1, so the first two rows are (0, -1, 0) and (1, 0,
  // 0): applied to column vectors, x turns onto y.
  const double a = turns * 2.0 * M_PI, c = std::cos(a), s = std::sin(a), t = 1.0 - c;
  RefM3 r;
  r.e[0][0] = c + t * x * x, r.e[0][1] = t * x * y - s * z, r.e[0][2] = t * x * z + s * y;
  r.e[1][0] = t * x * y + s * z, r.e[1][1] = c + t * y * y, r.e[1][2] = t * y * z - s * x;
  r.e[2][0] = t * x * z - s * y, r.e[2][1] = t * y * z + s * x, r.e[2][2] = c + t * z * z;
  return r;
}

// Device matrices are Direct3D's: the program's matrix with rows and columns swapped.
void ExpectDeviceMatrix(IDirect3DDevice9* d3d, D3DTRANSFORMSTATETYPE which, const RefM4& want, const std::string& what,
                        double tolerance = 1e-4) {
  D3DMATRIX got{};
  ASSERT_EQ(d3d->GetTransform(which, &got), D3D_OK) << what;
  const float* g = reinterpret_cast<const float*>(&got);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double w = want.e[i][j];
      // Index j * 4 + i reads the device matrix transposed: the x translation, element (0, 3)
      // here, is g[12]. The tolerance is absolute for values up to 1 and relative above that, and
      // a tolerance of 0.0 asks for exact equality.
      EXPECT_NEAR(g[j * 4 + i], w, tolerance * std::max(1.0, std::fabs(w))) << what << " element (" << i << ", " << j << ")";
    }
}

// The distribution is built anew for each call and keeps nothing between calls, so the generator
// alone decides the scene and a fixed seed repeats the same sequence of draws.
float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
// Both ends are included: Pick(rng, 0, 5) == 0 is true once in six draws on average.
int Pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The device's ambient colour: channels scaled by 64, rounded, clamped, alpha 255.
DWORD PackAmbient(const float rgb[3]) {
  DWORD out = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    // The scale of 64 belongs with the factor of 4 that the material test expects on the
    // material's ambient colour: together they make 256. A channel of 0.5 becomes 32, and the
    // clamp to 255 is reached near 3.98, which the scenes with a blue ambient of up to 5 exercise.
    const double v = std::nearbyint(static_cast<double>(rgb[c]) * 64.0);
    const DWORD b = v <= 0 ? 0u : v >= 255 ? 255u : static_cast<DWORD>(v);
    out |= b << (16 - 8 * c);
  }
  return out;
}

// Each test gets a fresh fixture and so a fresh device, while the draws inside one test share that
// device. This is why the seeded loops stop at the first failing draw: state left by a wrong draw
// could make later ones fail too.
class FFModelTest : public DeviceContextFixture {
 protected:
  IDirect3DDevice9* D3D() { return dev.D3D(); }

  // What the device must hold for light slot i.
  struct WantLight {
    D3DLIGHTTYPE type;
    float diffuse[3], specular[3], position[3], direction[3], attenuation[3];
    float theta, phi, range;
  };
  void ExpectLights(float ambient[3], const std::vector<WantLight>& want, const std::string& what) {
    DWORD a = 0;
    D3D()->GetRenderState(D3DRS_AMBIENT, &a);
    EXPECT_EQ(a, PackAmbient(ambient)) << what;
    for (uint32 i = 0; i < 16; ++i) {
      BOOL on = 0;
      // The device reports an error for a light slot that was never set, so the answer counts only
      // when the call succeeds. A slot beyond the wanted lights may be unknown or disabled; a
      // wanted one must be known and enabled.
      const bool known = D3D()->GetLightEnable(i, &on) == D3D_OK;
      // The loop covers 16 slots and the seeded scenes hold at most 15 standard lights, so at
      // least one slot past the end is checked in each draw. A light left over from a larger scene
      // before shows up here.
      if (i >= want.size()) {
        EXPECT_FALSE(known && on) << what << ": light " << i << " left enabled";
        continue;
      }
      EXPECT_TRUE(known && on) << what << ": light " << i << " not enabled";
      D3DLIGHT9 l{};
      ASSERT_EQ(D3D()->GetLight(i, &l), D3D_OK) << what;
      const WantLight& w = want[i];
      const std::string at = what + ": light " + std::to_string(i);
      EXPECT_EQ(l.Type, w.type) << at;
      // The two arrays list the fields in the same order, so the number in a failure message can
      // be looked up: 0 to 2 diffuse, 3 to 5 specular, 6 to 8 position, 9 to 11 direction, 12 to
      // 14 attenuation, 15 theta, 16 phi, 17 range.
      const float got[] = {l.Diffuse.r,  l.Diffuse.g,  l.Diffuse.b,  l.Specular.r, l.Specular.g, l.Specular.b,
                           l.Position.x, l.Position.y, l.Position.z, l.Direction.x, l.Direction.y, l.Direction.z,
                           l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Theta, l.Phi, l.Range};
      const float exp[] = {w.diffuse[0],  w.diffuse[1],  w.diffuse[2],  w.specular[0], w.specular[1], w.specular[2],
                           w.position[0], w.position[1], w.position[2], w.direction[0], w.direction[1], w.direction[2],
                           w.attenuation[0], w.attenuation[1], w.attenuation[2], w.theta, w.phi, w.range};
      for (int k = 0; k < 18; ++k) EXPECT_FLOAT_EQ(got[k], exp[k]) << at << " field " << k;
      // A light must add no ambient of its own; the ambient colour is expected in the render state
      // alone.
      EXPECT_EQ(l.Ambient.r + l.Ambient.g + l.Ambient.b, 0.0f) << at;
    }
  }
};

// ---- lights ----

// A seeded light of a standard type, values drawn to reach the awkward ones: zero range, zero
// direction, zero colour, a spot without penumbra.
void RandomStandardLight(std::mt19937& rng, FakeLight& l, uint32 type) {
  l.type = type;
  for (float& c : l.colour) c = Pick(rng, 0, 5) == 0 ? 0.0f : Uniform(rng, 0.0f, 1.5f);
  l.specular = Uniform(rng, 0.0f, 2.0f);
  l.falloff = Uniform(rng, 0.0f, 1.0f);
  l.range = Pick(rng, 0, 3) == 0 ? 0.0f : Uniform(rng, 0.1f, 50.0f);
  l.cone = Uniform(rng, 0.0f, 1.5f);
  l.penumbra = Pick(rng, 0, 3) == 0 ? 0.0f : Uniform(rng, 0.0f, 1.0f);
  for (float& d : l.direction) d = Uniform(rng, -1.0f, 1.0f);
  // A direction of exactly zero is set separately, because three random components would hardly
  // ever all be zero. The model then expects a zero direction on the device, not a substitute.
  if (Pick(rng, 0, 5) == 0) l.direction[0] = l.direction[1] = l.direction[2] = 0.0f;
  for (float& p : l.position) p = Uniform(rng, -20.0f, 20.0f);
}

TEST_F(FFModelTest, LightsOfSeededScenesMatchTheModelDrawAfterDraw) {
  cJQRefPtr<cFFLightingController> c(new cFFLightingController());
  std::mt19937 rng(1125);
  const bool hwff = Caps()->GetBoolProperty(0);
  const uint32 maxLights = Caps()->GetIntProperty(25);
  for (int draw = 0; draw < 300; ++draw) {
    // Mostly scenes that fit the device's slots, some that need more (up to the 15 a render
    // shader context can count), some with no standard light at all.
    const int limit = Pick(rng, 0, 4) == 0 ? 15 : 8;
    // The three counts reach 12 at most, so the trimming loop below works only with the limit of
    // 8, taking lights from random types until the sum fits. With the limit of 15, half the scenes
    // are filled up with directional lights instead: 4 point and 3 spot lights get 8 directional
    // ones.
    int counts[3] = {Pick(rng, 0, 4), Pick(rng, 0, 4), Pick(rng, 0, 4)};
    while (counts[0] + counts[1] + counts[2] > limit) {
      int& n = counts[Pick(rng, 0, 2)];
      if (n > 0) --n;
    }
    if (limit == 15 && Pick(rng, 0, 1) == 0) counts[0] = 15 - counts[1] - counts[2];
    // Sized in full before any pointer is taken, since given stores addresses of its elements and
    // a growing vector would move them. One of the two spare elements holds the optional fog
    // light.
    std::vector<FakeLight> lights(counts[0] + counts[1] + counts[2] + 2);
    std::vector<FakeLight*> given;
    size_t k = 0;
    // Lights listed out of type order, with non-standard ones mixed in: the model takes them
    // by type, directional first.
    for (int t = 2; t >= 0; --t)
      for (int i = 0; i < counts[t]; ++i) {
        RandomStandardLight(rng, lights[k], kLightDirectional + t);
        given.push_back(&lights[k++]);
      }
    // SetLightCounts keeps running totals in four bits each, so a sixteenth light would wrap the
    // total to 0. The fog light is therefore added only while fewer than 15 lights are in the
    // scene.
    if (k < 15 && Pick(rng, 0, 2) == 0) {
      lights[k].type = kLightLinearFog;
      given.push_back(&lights[k++]);
    }
    float ambient[3] = {Uniform(rng, 0.0f, 2.0f), Uniform(rng, 0.0f, 1.0f), Uniform(rng, 0.0f, 5.0f)};
    // Half of the scenes without lights are drawn with a plain part that was given no light list.
    // For those the model wants black ambient and all slots off, not what the draw before left.
    const bool noList = given.empty() && Pick(rng, 0, 1) == 0;
    LitItem lit(given, ambient);
    cRenderPart bare;
    cRenderPart* item = noList ? &bare : &lit.item;
    c->Apply(&context, item);

    std::vector<WantLight> want;
    // Walks the list once per type, so the slots run directional, point, spot, and lights of one
    // type keep the order they were given in; LitItem sorts stably. The fog light matches none of
    // the three types and must take no slot.
    for (uint32 t = 0; t < 3; ++t)
      for (const cIShaderLight* sl : lit.lights) {
        const auto* l = static_cast<const FakeLight*>(sl);
        if (l->type != kLightDirectional + t) continue;
        WantLight w{};
        w.type = t == 0 ? D3DLIGHT_DIRECTIONAL : t == 1 ? D3DLIGHT_POINT : D3DLIGHT_SPOT;
        for (int i = 0; i < 3; ++i) {
          w.diffuse[i] = l->colour[i];
          w.specular[i] = l->colour[i] * l->specular;
          w.position[i] = t == 0 ? 0.0f : l->position[i];
          // Directional and spot lights put the negated direction on the device. A point light has
          // no direction of its own but still gets the fixed (0, 0, -1), so that no value of an
          // earlier light stays in the slot.
          w.direction[i] = t == 1 ? (i == 2 ? -1.0f : 0.0f) : -l->direction[i];
        }
        w.attenuation[0] = 1.0f;
        // The falloff goes into the quadratic term only; the constant term is 1 and the linear
        // term 0. A directional light gets no falloff and a range of 1, whatever the source light
        // says.
        w.attenuation[2] = t == 0 ? 0.0f : l->falloff;
        w.range = t == 0 ? 1.0f : l->range;
        w.theta = t == 2 ? l->cone : 0.0f;
        // The outer angle is the cone plus the penumbra: a cone of 0.5 and a penumbra of 0.25 give
        // theta 0.5 and phi 0.75. Without a penumbra both angles are equal.
        w.phi = t == 2 ? l->cone + l->penumbra : 0.0f;
        want.push_back(w);
      }
    float noAmbient[3] = {0, 0, 0};
    ExpectLights(noList ? noAmbient : ambient, want, "draw " + std::to_string(draw));

    // Validation: hardware processing needs fixed-function support and enough light slots;
    // software processing validates anything.
    const uint32 total = static_cast<uint32>(counts[0] + counts[1] + counts[2]);
    trace.clear();
    EXPECT_EQ(c->InitDeviceResourcesAndValidate(Caps(), lit.item.mContext, true, false), hwff && maxLights >= total)
        << "draw " << draw;
    EXPECT_TRUE(c->InitDeviceResourcesAndValidate(Caps(), lit.item.mContext, false, false));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(FFModelTest, ValidationLightsAreTheRepresentativeOnes) {
  cJQRefPtr<cFFLightingController> c(new cFFLightingController());
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    cRenderShaderContext k;
    uint32 counts[12] = {};
    for (uint32 t = 1; t <= 3; ++t) counts[t] = static_cast<uint32>(Pick(rng, 0, 3));
    // A fog light in the key must change nothing: the wanted lights below are built from the three
    // standard types alone.
    counts[kLightLinearFog] = static_cast<uint32>(Pick(rng, 0, 1));
    SetLightCounts(k, counts);
    // No draw item and no light objects exist at this point, only the counts in the key. The
    // controller has to enable that many lights with fixed values, the same for every type, so
    // even a directional light is expected with cone angles, a range of 10 and falloff.
    c->ApplyForValidation(dev.state, k);
    std::vector<WantLight> want;
    for (uint32 t = 0; t < 3; ++t)
      for (uint32 i = 0; i < counts[t + 1]; ++i) {
        WantLight w{};
        w.type = t == 0 ? D3DLIGHT_DIRECTIONAL : t == 1 ? D3DLIGHT_POINT : D3DLIGHT_SPOT;
        for (int j = 0; j < 3; ++j) w.diffuse[j] = w.specular[j] = 1.0f;
        w.direction[2] = -1.0f;
        w.attenuation[0] = 1.0f, w.attenuation[2] = 0.2f;
        w.theta = 0.3142f, w.phi = 1.0472f, w.range = 10.0f;
        want.push_back(w);
      }
    float white[3] = {1, 1, 1};
    ExpectLights(white, want, "round " + std::to_string(round));
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- material ----

// A seeded source of n floats: its offset (-1 none, else a byte offset that may lie beyond the
// block), its constants, and the value the model says the controller must use.
struct Source {
  sint32 offset = -1;
  float constants[3] = {};
  float model[3] = {};
};
Source DrawSource(std::mt19937& rng, int n, const float* block, uint32 blockBytes) {
  Source s;
  // The constants are always drawn, even when an offset is chosen below, so a controller that
  // falls back from the attribute to the constant has a value that can be told apart.
  for (int i = 0; i < n; ++i) s.model[i] = s.constants[i] = Uniform(rng, 0.0f, 1.5f);
  if (Pick(rng, 0, 2) == 0) {
    // Offsets run from 0 to 68 while the block is 64 bytes at most, so the last two lie entirely
    // outside it.
    s.offset = Pick(rng, 0, 17) * 4;
    // The attribute counts only when all n floats fit into the declared size. Three floats at
    // offset 8 need 20 bytes; with a block of 16 bytes the model keeps all three constants and
    // does not mix in the two floats that would fit.
    if (block && static_cast<uint32>(s.offset) + 4u * n <= blockBytes)
      for (int i = 0; i < n; ++i) s.model[i] = block[s.offset / 4 + i];
  }
  return s;
}

TEST_F(FFModelTest, MaterialOfSeededSourcesMatchesTheModel) {
  std::mt19937 rng(5125);
  float block[16];
  for (int draw = 0; draw < 300; ++draw) {
    for (float& f : block) f = Uniform(rng, 0.0f, 2.0f);
    const bool hasBlock = Pick(rng, 0, 4) != 0;
    // Only the declared size varies, from 0 to 64 bytes; the memory behind it is always 16 floats.
    // A controller that ignored the size would read a wrong but valid float and fail the
    // comparison.
    const uint32 blockBytes = static_cast<uint32>(Pick(rng, 0, 16)) * 4;
    cJQRefPtr<cFFMaterialController> m(new cFFMaterialController());
    // The model's colours (alpha first) and power.
    float want[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    float power = 0.0f;
    bool dynamic = false;
    using ColourSetter = void (cFFMaterialController::*)(const sColorSource&, const sScalarSource&);
    using AlphaSetter = void (cFFMaterialController::*)(const sScalarSource&);
    // The setters stand in the order of the rows of want, ambient, diffuse, specular, emissive,
    // and the device colours read back further down follow the same order. A change to one list
    // has to be made in all of them.
    const ColourSetter colourSetters[4] = {&cFFMaterialController::SetAmbient, &cFFMaterialController::SetDiffuse,
                                           &cFFMaterialController::SetSpecular, &cFFMaterialController::SetEmissive};
    const AlphaSetter alphaSetters[4] = {&cFFMaterialController::SetAmbientAlpha, &cFFMaterialController::SetDiffuseAlpha,
                                         &cFFMaterialController::SetSpecularAlpha, &cFFMaterialController::SetEmissiveAlpha};
    const float* b = hasBlock ? block : nullptr;
    for (int colour = 0; colour < 4; ++colour) {
      const int how = Pick(rng, 0, 2);  // 0 untouched, 1 colour and alpha, 2 alpha alone
      if (how == 0) continue;
      const Source alpha = DrawSource(rng, 1, b, blockBytes);
      // An offset makes the controller dynamic even when it lies beyond the block or there is no
      // block at all: the flags are asked for without a draw item, so the fallback to the constant
      // can only be decided per draw.
      dynamic |= alpha.offset != -1;
      want[colour][0] = alpha.model[0];
      if (how == 1) {
        const Source rgb = DrawSource(rng, 3, b, blockBytes);
        dynamic |= rgb.offset != -1;
        for (int i = 0; i < 3; ++i) want[colour][1 + i] = rgb.model[i];
        sColorSource cs;
        cs.offset = rgb.offset;
        std::memcpy(cs.rgb, rgb.constants, sizeof cs.rgb);
        (m.get()->*colourSetters[colour])(cs, {alpha.offset, alpha.constants[0]});
      } else {
        (m.get()->*alphaSetters[colour])({alpha.offset, alpha.constants[0]});
      }
    }
    if (Pick(rng, 0, 1) == 0) {
      const Source p = DrawSource(rng, 1, b, blockBytes);
      dynamic |= p.offset != -1;
      power = p.model[0];
      m->SetPower({p.offset, p.constants[0]});
    }
    // The shape colour multiplies ambient and diffuse; a node without it counts as white.
    cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
    const bool shape = Pick(rng, 0, 2) == 0;
    if (shape) {
      m->SetShapeColorIndex(0);
      // A node without the colour leaves the model's values as they are, which is the same as
      // multiplying by white. The controller still has to report itself dynamic, because the index
      // is set and the node is known only at the draw.
      node->has = Pick(rng, 0, 3) != 0;
      for (float& c : node->argb) c = Uniform(rng, 0.0f, 1.0f);
      if (node->has)
        for (int c = 0; c < 4; ++c) want[0][c] *= node->argb[c], want[1][c] *= node->argb[c];
    }
    LitItem lit;
    lit.renderable.mpNode = node.get();
    lit.item.mpAttributeData = hasBlock ? reinterpret_cast<const uint8*>(block) : nullptr;
    // The size is set even when the block pointer is null, so the controller has to look at the
    // pointer as well as the size.
    lit.item.mnAttributeDataSize = blockBytes;

    const std::string what = "draw " + std::to_string(draw);
    ASSERT_EQ(m->GetDynamicFlags(), dynamic || shape ? 1u : 0u) << what;
    // Settings that depend on the draw go through Apply, all others through RecordStaticState.
    // Both routes must leave the same kind of material on the device, so one comparison serves
    // them both.
    if (dynamic || shape)
      m->Apply(&context, &lit.item);
    else
      m->RecordStaticState(dev.state, lit.item.mContext);
    D3DMATERIAL9 got{};
    ASSERT_EQ(D3D()->GetMaterial(&got), D3D_OK);
    // The device takes red, green, blue, alpha and scales the ambient colour by 4.
    const D3DCOLORVALUE* colours[4] = {&got.Ambient, &got.Diffuse, &got.Specular, &got.Emissive};
    for (int c = 0; c < 4; ++c) {
      // The factor applies to the alpha of the ambient colour as well as to red, green and blue.
      const float k = c == 0 ? 4.0f : 1.0f;
      EXPECT_FLOAT_EQ(colours[c]->r, want[c][1] * k) << what << " colour " << c;
      EXPECT_FLOAT_EQ(colours[c]->g, want[c][2] * k) << what << " colour " << c;
      EXPECT_FLOAT_EQ(colours[c]->b, want[c][3] * k) << what << " colour " << c;
      EXPECT_FLOAT_EQ(colours[c]->a, want[c][0] * k) << what << " colour " << c;
    }
    EXPECT_FLOAT_EQ(got.Power, power) << what;
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- non-standard lights ----

TEST_F(FFModelTest, FogOfTheChosenLinearFogLight) {
  std::mt19937 rng(1255);
  for (int draw = 0; draw < 150; ++draw) {
    std::vector<FakeLight> lights(12);
    std::vector<FakeLight*> given;
    const int fogs = Pick(rng, 1, 3);
    size_t k = 0;
    for (int i = 0; i < fogs; ++i) {
      FakeLight& l = lights[k++];
      l.type = kLightLinearFog;
      for (float& c : l.colour) c = Uniform(rng, 0.0f, 1.2f);
      l.fogStart = Uniform(rng, 0.0f, 10.0f);
      l.fogEnd = l.fogStart + Uniform(rng, 0.0f, 50.0f);
      given.push_back(&l);
    }
    // Lights of other types before and after the fog lights in the list.
    for (int i = Pick(rng, 0, 5); i > 0; --i) {
      FakeLight& l = lights[k++];
      l.type = static_cast<uint32>(Pick(rng, 0, 1)) ? kLightDrawState : kLightDirectional + Pick(rng, 0, 2);
      // A channel of 9 clamps to 255, far from nearly all fog colours drawn above, so picking a
      // light of another type shows in the fog colour.
      l.colour[0] = 9.0f;
      given.push_back(&l);
    }
    LitItem lit(given);
    const uint32 index = static_cast<uint32>(Pick(rng, 0, fogs - 1));
    cJQRefPtr<cNonStandardLightController> n(new cNonStandardLightController());
    // The index counts fog lights only, not positions in the whole list. LitItem sorts by type, so
    // other lights can come before the fog ones; with two directional lights sorted in front,
    // index 1 still means the second fog light.
    n->SetLight(kLightLinearFog, index);
    ASSERT_TRUE(n->InitDeviceResourcesAndValidate(Caps(), lit.item.mContext, true, true)) << trace;
    n->Apply(&context, &lit.item);
    const FakeLight& want = lights[index];
    const std::string what = "draw " + std::to_string(draw);
    auto state = [&](D3DRENDERSTATETYPE s) {
      DWORD v = 0;
      D3D()->GetRenderState(s, &v);
      return v;
    };
    // Direct3D passes float render states as the bit pattern of a DWORD, so the bits are copied; a
    // numeric conversion would give a different value.
    auto asFloat = [](DWORD v) {
      float f;
      std::memcpy(&f, &v, 4);
      return f;
    };
    EXPECT_EQ(state(D3DRS_FOGENABLE), 1u) << what;
    EXPECT_EQ(state(D3DRS_RANGEFOGENABLE), 1u) << what;
    // Vertex mode 3 is linear fog and table mode 0 is none. Range-based fog works with vertex fog
    // only, so these two go together with the range flag above.
    EXPECT_EQ(state(D3DRS_FOGVERTEXMODE), 3u) << what;
    EXPECT_EQ(state(D3DRS_FOGTABLEMODE), 0u) << what;
    DWORD colour = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      // The fog colour scales by 256, not by 64 as the ambient colour does: 0.5 becomes 128, and
      // 1.0 becomes 256 and clamps to 255.
      const double v = std::nearbyint(static_cast<double>(want.colour[c]) * 256.0);
      colour |= (v <= 0 ? 0u : v >= 255 ? 255u : static_cast<DWORD>(v)) << (16 - 8 * c);
    }
    EXPECT_EQ(state(D3DRS_FOGCOLOR), colour) << what;
    EXPECT_EQ(asFloat(state(D3DRS_FOGDENSITY)), 1.0f) << what;
    EXPECT_EQ(asFloat(state(D3DRS_FOGSTART)), want.fogStart) << what;
    EXPECT_EQ(asFloat(state(D3DRS_FOGEND)), want.fogEnd) << what;
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- model transforms and the depth offset ----

// A seeded affine transform: a rotation, a scale that may mirror or collapse an axis, and a
// translation.
cTransform RandomTransform(std::mt19937& rng, RefM4* model) {
  // The fixed z of 0.5 keeps the axis away from zero length whatever x and y come out as.
  RefM3 r = AxisRotation(Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f), 0.5);
  double s[3] = {Uniform(rng, 0.2f, 3.0f), Uniform(rng, 0.2f, 3.0f), Uniform(rng, 0.2f, 3.0f)};
  const int kind = Pick(rng, 0, 4);
  if (kind == 1) s[Pick(rng, 0, 2)] *= -1.0;  // mirrored
  if (kind == 2) s[Pick(rng, 0, 2)] = 0.0;    // singular
  if (kind == 3) s[1] = s[2] = s[0];          // uniform
  cMatrix3 m;
  *model = RefM4();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Each column is multiplied by its own factor, so the scale acts first and the rotation
      // second. The model then takes the rounded float back, so that it starts from exactly the
      // numbers the controller sees.
      m(i, j) = static_cast<float>(r.e[i][j] * s[j]);
      model->e[i][j] = m(i, j);
    }
  const cVector3 t{Uniform(rng, -50.0f, 50.0f), Uniform(rng, -50.0f, 50.0f), Uniform(rng, -50.0f, 50.0f)};
  model->e[0][3] = t.x, model->e[1][3] = t.y, model->e[2][3] = t.z;
  // The same flags are passed for each kind of scale, so a uniform or mirrored matrix is not
  // announced as such.
  return cTransform(cTransform::kTranslation | cTransform::kGeneral | cTransform::kScale | cTransform::kNonUniformScale, m, t);
}

TEST_F(FFModelTest, ModelTransformsOfSeededGeometry) {
  std::mt19937 rng(1124);
  cJQRefPtr<cFFModelTransformController> geometry(new cFFModelTransformController());
  cJQRefPtr<cFFModelTransformController> identity(new cFFModelTransformController());
  identity->SetMode(0);
  for (int draw = 0; draw < 300; ++draw) {
    RefM4 g;
    const cTransform t = RandomTransform(rng, &g);
    // The third float is 0, so the attribute at offset 8 gives a scale of zero and a collapsed 3 x
    // 3 part.
    float block[4] = {Uniform(rng, -3.0f, 3.0f), Uniform(rng, -3.0f, 3.0f), 0.0f, Uniform(rng, -3.0f, 3.0f)};
    cRenderPart item;
    item.mpTransform = &t;
    item.mpAttributeData = reinterpret_cast<const uint8*>(block);
    item.mnAttributeDataSize = sizeof block;
    const std::string what = "draw " + std::to_string(draw);
    switch (Pick(rng, 0, 3)) {
      case 0:
        geometry->Apply(&context, &item);
        ExpectDeviceMatrix(D3D(), D3DTS_WORLD, g, what + " geometry-to-camera");
        // Lights and the world transform are both in camera space: the view stays the identity.
        ExpectDeviceMatrix(D3D(), D3DTS_VIEW, RefM4(), what + " view", 0.0);
        break;
      case 1:
        identity->Apply(&context, &item);
        ExpectDeviceMatrix(D3D(), D3DTS_WORLD, RefM4(), what + " identity");
        break;
      default: {
        // Scaled first, then the geometry's transform: the 3 x 3 part's columns scale, the
        // translation stays. The scale comes from the attribute while the block holds it.
        const sint32 offsets[] = {-1, 0, 4, 8, 12, 16, -1};
        const sint32 offset = offsets[Pick(rng, 0, 6)];
        const float constant = Pick(rng, 0, 3) == 0 ? -1.0f : Uniform(rng, -2.0f, 2.0f);
        // The block is 16 bytes, so offset 12 is the last one that fits (12 + 4 = 16). Offset 16
        // falls back to the constant just as -1 does.
        const double s = offset >= 0 && offset + 4 <= static_cast<sint32>(sizeof block) ? block[offset / 4] : constant;
        cJQRefPtr<cFFScaleModelTransformController> scale(new cFFScaleModelTransformController());
        scale->SetScaleSource(offset, constant);
        scale->Apply(&context, &item);
        RefM4 want = g;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) want.e[i][j] *= s;
        ExpectDeviceMatrix(D3D(), D3DTS_WORLD, want, what + " scaled");
        break;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(FFModelTest, DepthOffsetOfSeededProjectionsAndItsRestore) {
  std::mt19937 rng(32768);
  for (int draw = 0; draw < 200; ++draw) {
    // A perspective projection of a camera looking along +y (depth from y, w = y) or any
    // matrix at all.
    cMatrix4 p = cMatrix4::Zero();
    if (Pick(rng, 0, 1) == 0) {
      const float n = Uniform(rng, 0.01f, 2.0f), f = n + Uniform(rng, 1.0f, 1000.0f);
      p(0, 0) = Uniform(rng, 0.5f, 3.0f);
      p(1, 2) = Uniform(rng, 0.5f, 3.0f);
      // With this row and w = y, the near plane y = n gives z = fn / (f - n) - nf / (f - n) = 0,
      // and the far plane y = f gives z = f, which divided by w = f is 1.
      p(2, 1) = f / (f - n);
      p(2, 3) = -n * f / (f - n);
      p(3, 1) = 1.0f;
    } else {
      for (float& e : p.m) e = Uniform(rng, -4.0f, 4.0f);
    }
    context.mProjection = p;
    const sint32 offsets[] = {0, 1, -1, 16, -300, 32768, -100000, 7};
    const sint32 d = offsets[Pick(rng, 0, 7)];
    cJQRefPtr<cFFDepthOffsetController> c(new cFFDepthOffsetController());
    c->SetDepthOffset(d);
    // No draw item is passed: the controller has to work from the projection in the context and
    // its own offset alone.
    c->Apply(&context, nullptr);
    RefM4 want = FromFloats(p.m);
    // For the perspective case element 13 is 1, so an offset of 16 adds -16 / 32768 =
    // -0.00048828125 times y to clip z. As w is y too, the depth after the divide moves by that
    // same amount at every distance.
    want.e[2][1] += static_cast<double>(d) * (-1.0 / 32768.0) * p.m[13];
    const std::string what = "draw " + std::to_string(draw) + " offset " + std::to_string(d);
    ExpectDeviceMatrix(D3D(), D3DTS_PROJECTION, want, what);
    c->Restore(&context);
    // Exact, because Restore is to hand over the context's own matrix; subtracting the offset
    // again could leave a rounding error.
    ExpectDeviceMatrix(D3D(), D3DTS_PROJECTION, FromFloats(p.m), what + " restored", 0.0);
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- texture matrices ----

// A seeded texture-matrix setting and the model of its user matrix.
struct TextureCase {
  uint32 stage = 0;
  uint16 base = 0, order = 0x0123;
  bool user = false, threeD = false, attributes = false, invert = false;
  // The initial angle is 1.0, a full turn, so a case without a rotation still comes out as no
  // rotation when the formula below is applied.
  double angle = 1.0, axis[3] = {0, 0, 1}, scale = 1.0, scaleVector[2] = {1, 1}, translation[2] = {0, 0},
         origin[2] = {0, 0};
  RefM3 UserMatrix() const {
    RefM3 m;
    // In three dimensions the model uses the rotation and the single scale only. ConfigureTexture
    // may still set a scale vector, translation or origin, and those must then have no effect.
    if (threeD) {
      m = AxisRotation(angle, axis[0], axis[1], axis[2]);
      for (auto& row : m.e)
        for (double& e : row) e *= scale;
    } else {
      // (u, v, 1) as a column: minus the origin, the scaling, the rotation, the translation,
      // plus the origin.
      const double a = angle * 2.0 * M_PI, c = std::cos(a), s = std::sin(a);
      const double sx = scale * scaleVector[0], sy = scale * scaleVector[1];
      m.e[0][0] = c * sx, m.e[0][1] = -s * sy, m.e[1][0] = s * sx, m.e[1][1] = c * sy;
      // This is the constant part of M(p - o) + o + t. With a scale of 2, an origin of 0.5 and no
      // translation it is 0.5 - 1.0 = -0.5, so the coordinate 0.5 maps to 2 x 0.5 - 0.5 = 0.5 and
      // the origin stays where it is.
      m.e[0][2] = origin[0] + translation[0] - (m.e[0][0] * origin[0] + m.e[0][1] * origin[1]);
      m.e[1][2] = origin[1] + translation[1] - (m.e[1][0] * origin[0] + m.e[1][1] * origin[1]);
    }
    return invert ? Inverse(m) : m;
  }
};

// Configures a controller with seeded sources; each source is a constant or an attribute of
// the block (which the model then reads).
TextureCase ConfigureTexture(std::mt19937& rng, cFFTextureMatrixController* c, const float* block, uint32 blockFloats) {
  TextureCase k;
  k.stage = static_cast<uint32>(Pick(rng, 0, 7));
  k.base = static_cast<uint16>(Pick(rng, 0, 4));
  if (Pick(rng, 0, 1) == 0)
    k.order = static_cast<uint16>(Pick(rng, 0, 3) << 12 | Pick(rng, 0, 3) << 8 | Pick(rng, 0, 3) << 4 | Pick(rng, 0, 3));
  c->SetStage(k.stage);
  c->SetBase(k.base);
  c->SetOrder(k.order);
  // Draws the constants first and puts them in the model too; one time in four an attribute
  // replaces them in the model. Any use marks the case as having a user matrix, even if the values
  // turn out to be the identity.
  auto source = [&](int n, double* model, float lo, float hi) {
    sint32 offset = -1;
    float constants[3] = {};
    for (int i = 0; i < n; ++i) model[i] = constants[i] = Uniform(rng, lo, hi);
    if (Pick(rng, 0, 3) == 0) {
      // Unlike DrawSource, this keeps the attribute inside the block: with 12 floats and n = 3 the
      // first float is 9 at most. Fallback beyond the block is not part of this test.
      offset = Pick(rng, 0, static_cast<int>(blockFloats) - n) * 4;
      for (int i = 0; i < n; ++i) model[i] = block[offset / 4 + i];
      k.attributes = true;
    }
    k.user = true;
    return std::pair<sint32, std::vector<float>>(offset, std::vector<float>(constants, constants + n));
  };
  const int rotation = Pick(rng, 0, 5);
  if (rotation >= 3) {
    // Whole turns among the angles: rotations that must come out as no rotation at all.
    const float whole[] = {0.0f, 1.0f, -1.0f, 2.0f};
    auto angle = source(1, &k.angle, -1.5f, 1.5f);
    // Only a constant angle may be replaced. With an attribute the controller reads the block, and
    // a whole turn written into the model would no longer match it.
    if (angle.first == -1 && Pick(rng, 0, 1) == 0) k.angle = angle.second[0] = whole[Pick(rng, 0, 3)];
    sAttributeSource<1> a{angle.first, {angle.second[0]}};
    if (rotation == 5) {
      auto axis = source(3, k.axis, 0.1f, 1.0f);
      k.threeD = true;
      c->SetRotation3D(a, {axis.first, {axis.second[0], axis.second[1], axis.second[2]}});
    } else {
      c->SetRotation2D(a);
    }
  }
  if (Pick(rng, 0, 2) == 0) {
    // A scale of zero collapses the coordinates: with invert the matrix has no inverse.
    auto s = source(1, &k.scale, -3.0f, 3.0f);
    if (s.first == -1 && Pick(rng, 0, 3) == 0) k.scale = s.second[0] = 0.0f;
    c->SetScale({s.first, {s.second[0]}});
  }
  if (Pick(rng, 0, 2) == 0) {
    auto s = source(2, k.scaleVector, -3.0f, 3.0f);
    c->SetScaleVector({s.first, {s.second[0], s.second[1]}});
  }
  if (Pick(rng, 0, 2) == 0) {
    auto s = source(2, k.translation, -2.0f, 2.0f);
    c->SetTranslation({s.first, {s.second[0], s.second[1]}});
  }
  if (Pick(rng, 0, 2) == 0) {
    auto s = source(2, k.origin, -1.0f, 2.0f);
    c->SetOrigin({s.first, {s.second[0], s.second[1]}});
  }
  if (Pick(rng, 0, 4) == 0) {
    k.invert = Pick(rng, 0, 1) == 0;
    // Calling SetInvert counts as having a user matrix even with false, so with a base the
    // combined form is expected.
    k.user = true;
    c->SetInvert(k.invert);
  }
  return k;
}

bool IsIdentity(const RefM3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(m.e[i][j] - (i == j ? 1.0 : 0.0)) > 1e-12) return false;
  return true;
}

TEST_F(FFModelTest, TextureMatricesOfSeededSettingsMatchTheModel) {
  std::mt19937 rng(2014);
  float block[12];
  // A marker the stage holds before each case: what a controller must not touch stays.
  cMatrix4 marker;
  marker(0, 1) = 7.0f;
  for (int draw = 0; draw < 400; ++draw) {
    for (float& f : block) f = Uniform(rng, -2.0f, 2.0f);
    cJQRefPtr<cFFTextureMatrixController> c(new cFFTextureMatrixController());
    const TextureCase k = ConfigureTexture(rng, c.get(), block, 12);
    RefM4 camera;
    const cTransform cameraToGlobal = RandomTransform(rng, &camera);
    context.mCameraTransform = cameraToGlobal;
    for (float& e : context.mProjection.m) e = Uniform(rng, -3.0f, 3.0f);
    RefM4 unused;
    cTransform g2c = RandomTransform(rng, &unused);
    cRenderPart item;
    item.mpTransform = &g2c;
    item.mpAttributeData = reinterpret_cast<const uint8*>(block);
    item.mnAttributeDataSize = sizeof block;
    // A count of 1 is used by none of the expected results (2, 3, or 4 with the projected bit), so
    // the stage's flags alone already tell whether the controller wrote anything.
    ApplyTextureTransform(&context, k.stage, marker, 1, 0);

    const std::string what = "draw " + std::to_string(draw) + " base " + std::to_string(k.base) + " stage " +
                             std::to_string(k.stage);
    const RefM3 user = k.UserMatrix();
    const uint32 flags = c->GetDynamicFlags();
    // Constants on base 0 are known when the state is recorded. An attribute needs the draw item,
    // and the other bases need the camera or projection of the draw, so both make the controller
    // dynamic.
    ASSERT_EQ(flags, k.attributes || k.base != 0 ? 1u : 0u) << what;
    c->RecordStaticState(dev.state, item.mContext);
    const D3DTRANSFORMSTATETYPE slot = static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + k.stage);
    DWORD type = 0;
    RefM4 want;
    DWORD wantType = 0;
    if (flags == 0) {
      // Both conditions are needed: an identity user matrix with another row order still moves
      // coordinates and has to be recorded with a count of 2.
      if (IsIdentity(user) && k.order == 0x0123) {
        want = FromFloats(marker.m);
        wantType = 1;
      } else {
        want = Reorder(Widen(user), k.order);
        wantType = 2;
      }
    } else {
      // Recorded nothing: the marker is still there.
      D3D()->GetTextureStageState(k.stage, D3DTSS_TEXTURETRANSFORMFLAGS, &type);
      EXPECT_EQ(type, 1u) << what << " a dynamic texture matrix recorded state";
      c->Apply(&context, &item);
      switch (k.base) {
        case 0:
          // Reached only with attributes. The matrix is written on each Apply even when the values
          // happen to make the identity, since the stage may still hold the matrix of the draw
          // before.
          want = Reorder(Widen(user), k.order), wantType = 2;
          break;
        case 1:
          want = Reorder(camera, k.order), wantType = 3;
          // The base is reordered first and the user matrix multiplied on afterwards. The other
          // way round, the order would shuffle rows the user matrix had already mixed.
          if (k.user) want = CombineUser(want, user, k.threeD);
          break;
        case 4:
          // 0x100 is Direct3D's projected flag: the stage divides by the last of the four
          // coordinates.
          want = Reorder(FromFloats(context.mProjection.m), k.order), wantType = 4 | 0x100;
          if (k.user) want = CombineUser(want, user, k.threeD);
          break;
        default: {
          // Bases 2 and 3: the multiplication order with the user matrix is free; without a
          // user matrix base 2 is the camera's 3 x 3 part and base 3 a rotation turning
          // (0, 0, 1) onto the direction to the geometry.
          wantType = 3;
          D3DMATRIX got{};
          D3D()->GetTransform(slot, &got);
          const float* gm = reinterpret_cast<const float*>(&got);
          // No Reorder here: the case may have drawn any row order, and base 2 is expected to
          // ignore it.
          if (!k.user && k.base == 2) {
            RefM3 r;
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) r.e[i][j] = camera.e[i][j];
            want = Widen(r);
          } else if (!k.user) {
            const cVector3 d = g2c.mvTranslation;
            const double n = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
            const double dir[3] = {d.x / n, d.y / n, d.z / n};
            // gm is transposed, so gm[8 + i] is element (i, 2). That column is where (0, 0, 1)
            // ends up, and it must equal the unit vector of the transform's translation.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(gm[2 * 4 + i], dir[i], 1e-5) << what << " row " << i;
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) {
                double dot = 0;
                // Takes the dot product of columns i and j: 1 for a column with itself and 0
                // otherwise, within the tolerance.
                for (int r = 0; r < 3; ++r) dot += double(gm[i * 4 + r]) * gm[j * 4 + r];
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << what << " not a rotation";
              }
          }
          if (k.user && k.base == 2) {
            // Either order of the camera's 3 x 3 part and the user matrix.
            RefM3 r;
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) r.e[i][j] = camera.e[i][j];
            const RefM4 orders[2] = {Widen(Mul(user, r)), Widen(Mul(r, user))};
            double worst[2] = {0, 0};
            for (int o = 0; o < 2; ++o)
              for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                  worst[o] = std::max(worst[o], std::fabs(gm[j * 4 + i] - orders[o].e[i][j]) /
                                                    std::max(1.0, std::fabs(orders[o].e[i][j])));
            // One of the two orders has to match in all 16 elements. The largest error is kept per
            // order, so a matrix that fits one order in some elements and the other in the rest
            // still fails.
            EXPECT_LT(std::min(worst[0], worst[1]), 2e-4) << what << " camera part and user matrix";
          }
          if (k.base == 3 || k.user) {
            // Checked above or left free: compared with itself, only the count stays.
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) want.e[i][j] = gm[j * 4 + i];
          }
          break;
        }
      }
    }
    D3D()->GetTextureStageState(k.stage, D3DTSS_TEXTURETRANSFORMFLAGS, &type);
    EXPECT_EQ(type, wantType) << what;
    ExpectDeviceMatrix(D3D(), slot, want, what, 2e-4);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(FFModelTest, TextureMatrixOfWholeTurnsRecordsNothing) {
  // The initial angle is a full turn; a stage alone, or rotations by whole turns, leave the
  // stage's texture transform as it was.
  cMatrix4 marker;
  marker(1, 0) = 5.0f;
  struct Case {
    const char* name;
    int rotation;  // 0 none, 2 two-dimensional, 3 three-dimensional
    float turns;
  } cases[] = {{"stage only", 0, 0.0f}, {"one turn", 2, 1.0f}, {"minus two turns", 2, -2.0f},
               {"three turns about x", 3, 3.0f}, {"no turn about y", 3, 0.0f}};
  for (const Case& k : cases) {
    cJQRefPtr<cFFTextureMatrixController> c(new cFFTextureMatrixController());
    c->SetStage(3);
    if (k.rotation == 2) c->SetRotation2D({-1, {k.turns}});
    // Three turns use the axis (1, 1, 0) and the case without a turn uses (0, 1, 0). Neither axis
    // is zero, and a whole number of turns is the identity about any axis.
    if (k.rotation == 3) c->SetRotation3D({-1, {k.turns}}, {-1, {k.turns == 0.0f ? 0.0f : 1.0f, 1.0f, 0.0f}});
    ApplyTextureTransform(&context, 3, marker, 1, 0);
    ASSERT_EQ(c->GetDynamicFlags(), 0u) << k.name;
    c->RecordStaticState(dev.state, {});
    DWORD type = 0;
    D3D()->GetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, &type);
    EXPECT_EQ(type, 1u) << k.name;
    ExpectDeviceMatrix(D3D(), static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + 3), FromFloats(marker.m), k.name, 0.0);
  }
}

TEST_F(FFModelTest, TextureMatrixValidationRecordsPerBase) {
  // Base 0: the identity, 2 coordinates; base 4: 4 coordinates, projected; the others a
  // rotation with 3 coordinates.
  for (uint16 base = 0; base <= 4; ++base) {
    cJQRefPtr<cFFTextureMatrixController> c(new cFFTextureMatrixController());
    // Each base gets the stage of the same number, so the result of one round cannot pass for that
    // of the next.
    c->SetStage(base);
    c->SetBase(base);
    c->ApplyForValidation(dev.state, {});
    // Whatever the state cache still holds back has to reach the device before it is read.
    dev.state->FlushDeferredState(127);
    DWORD type = 0;
    D3D()->GetTextureStageState(base, D3DTSS_TEXTURETRANSFORMFLAGS, &type);
    const std::string what = "base " + std::to_string(base);
    EXPECT_EQ(type, base == 0 ? 2u : base == 4 ? 0x104u : 3u) << what;
    D3DMATRIX got{};
    ASSERT_EQ(D3D()->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + base), &got), D3D_OK);
    const float* g = reinterpret_cast<const float*>(&got);
    if (base == 0) ExpectDeviceMatrix(D3D(), static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0), RefM4(), what, 0.0);
    if (base >= 1 && base <= 3) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double dot = 0;
          for (int r = 0; r < 3; ++r) dot += double(g[i * 4 + r]) * g[j * 4 + r];
          EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << what;
        }
    }
    // For base 4 this is the only check on the matrix: its values are left open, but none may be
    // infinite or not a number.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(g[i])) << what;
  }
}

// ---- through shaders: what one shader's controllers leave for the next ----

TEST_F(FFModelTest, StateOneShaderLeavesForTheNext) {
  // Shaders drawn one after another through the shader's own draw: the projective texture
  // transform and the depth offset of the first shader are gone when the next one draws, and
  // a shader lit by fewer lights leaves no light of the one before enabled.
  cJQRefPtr<cJQGraphic4VertexFormat> format = MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0},
                                                          {kVertexElementFloat3, kVertexUsageNorm, 0},
                                                          {kVertexElementFloat2, kVertexUsageTc, 0}});
  std::vector<cJQRefPtr<cShader>> shaders;
  auto build = [&](std::vector<cIShaderController*> controllers, const uint32* lights = nullptr) {
    cJQRefPtr<cShaderDescription> d(new cShaderDescription());
    cFFLightingState light(lights ? 1 : 0);
    d->AddShaderRenderState(light);
    cTextureBlendState select(0, 1, 5, 0, 1, 5, 0);
    d->AddPassRenderState(0, select);
    for (cIShaderController* c : controllers) d->AddPassController(0, c);
    cShaderKey key = KeyFor(format.get());
    // Writes words 0 and 1 of the key only; the vertex format and the hardware flag that KeyFor
    // put into word 2 stay.
    if (lights) SetLightCounts(key, lights);
    cJQRefPtr<cShader> s(new cShader());
    EXPECT_TRUE(s->Init(dev.Device(), d.get(), dev.buffers, key, true)) << trace;
    // The list holds a reference for the rest of the test, which keeps the plain pointers returned
    // here valid.
    shaders.push_back(s);
    return s.get();
  };
  cJQRefPtr<cFFTextureMatrixController> projective(new cFFTextureMatrixController());
  projective->SetBase(cFFTextureMatrixController::kBaseCameraToClip);
  cJQRefPtr<cFFTextureMatrixController> plain(new cFFTextureMatrixController());
  cJQRefPtr<cFFDepthOffsetController> offset(new cFFDepthOffsetController());
  offset->SetDepthOffset(1000);
  cJQRefPtr<cFFLightingController> lighting(new cFFLightingController());
  // Indexed by light type: the first is two directional lights and one spot, the second a single
  // point light.
  const uint32 three[12] = {0, 2, 0, 1}, one[12] = {0, 0, 1};
  cShader* a = build({projective.get(), offset.get()});
  cShader* b = build({plain.get()});
  cShader* none = build({});
  cShader* lit3 = build({lighting.get()}, three);
  cShader* lit1 = build({lighting.get()}, one);
  FakeRenderData drawer;
  cRenderPart item;
  item.mpGeometry = &drawer;
  item.mContext = KeyFor(format.get());
  for (int i = 0; i < 16; ++i) context.mProjection.m[i] = 0.25f + 0.125f * i;
  dev.state->SetProjectionTransform(context.mProjection.m);
  RefM4 projection = FromFloats(context.mProjection.m), offsetProjection = projection;
  // Element 13 is 0.25 + 0.125 x 13 = 1.875, so the offset of 1000 adds about -0.0572 to element
  // 9, which starts at 1.375.
  offsetProjection.e[2][1] += 1000.0 * (-1.0 / 32768.0) * context.mProjection.m[13];
  auto flags = [&]() {
    dev.state->FlushDeferredState(127);
    DWORD type = 0;
    D3D()->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, &type);
    return type;
  };
  a->Draw(&context, &item);
  EXPECT_EQ(flags(), 4u | 0x100u);
  ExpectDeviceMatrix(D3D(), D3DTS_PROJECTION, offsetProjection, "offset shader");
  b->Draw(&context, &item);
  // The second shader's texture controller has the default settings and records nothing, so it
  // cannot be what clears the projective flags. They have to be gone because of the way shaders
  // follow each other; the shader without controllers below confirms the same.
  EXPECT_EQ(flags(), 0u);
  ExpectDeviceMatrix(D3D(), D3DTS_PROJECTION, projection, "after the offset shader", 0.0);
  a->Draw(&context, &item);
  none->Draw(&context, &item);
  EXPECT_EQ(flags(), 0u);
  ExpectDeviceMatrix(D3D(), D3DTS_PROJECTION, projection, "after the offset shader", 0.0);

  FakeLight d1, d2, spot, point;
  d1.colour[1] = 0.5f;
  spot.type = kLightSpot;
  spot.range = 4.0f;
  point.type = kLightPoint;
  point.range = 0.0f;  // reaches nothing, still one light
  point.position[0] = 3.0f;
  LitItem many({&spot, &d1, &d2}), single({&point});
  many.item.mpGeometry = single.item.mpGeometry = &drawer;
  // Only word 2 is copied. Words 0 and 1 hold the light counts that LitItem worked out, and
  // assigning the whole key would clear them.
  many.item.mContext.w[2] = single.item.mContext.w[2] = KeyFor(format.get()).w[2];
  lit3->Draw(&context, &many.item);
  lit1->Draw(&context, &single.item);
  WantLight w{};
  w.type = D3DLIGHT_POINT;
  for (int i = 0; i < 3; ++i) w.diffuse[i] = w.specular[i] = 1.0f;
  w.position[0] = 3.0f;
  w.direction[2] = -1.0f;
  w.attenuation[0] = 1.0f;
  w.range = 0.0f;
  float black[3] = {0, 0, 0};
  // The earlier scene filled slots 0 to 2. Slot 0 must now hold the point light with none of the
  // directional light's values left, and slots 1 and 2 must be off.
  ExpectLights(black, {w}, "one light after three");
}

// ---- pixels: mirrored and collapsed geometry transforms ----

TEST_F(FFModelTest, MirroredAndCollapsedModelTransformsOnThePixels) {
  // A quad on the right half of the target (x 0.25..1 in clip space) in the texture-factor
  // colour, drawn through the model transform controller with a geometry transform that is
  // the identity, mirrored in x, mirrored and shifted, or collapsed onto the plane x = 0.
  struct sVertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  cJQRefPtr<cJQGraphic4VertexFormat> format = MakeFormat({{kVertexElementFloat3, kVertexUsagePos, 0},
                                                          {kVertexElementFloat3, kVertexUsageNorm, 0},
                                                          {kVertexElementFloat2, kVertexUsageTc, 0}});
  cJQRefPtr<cFFModelTransformController> model(new cFFModelTransformController());
  cJQRefPtr<cShaderDescription> d(new cShaderDescription());
  cFFLightingState light(0);
  d->AddShaderRenderState(light);
  cTextureBlendState select(0, 1, 5, 0, 1, 5, 0);
  d->AddPassRenderState(0, select);
  cTextureFactorState red(0xFFFF0000);
  d->AddPassRenderState(0, red);
  // Mirroring turns the winding of the triangles round. Without culling the mirrored quads still
  // appear, so a missing pixel means a wrong position.
  cCullModeState cull(0);
  d->AddPassRenderState(0, cull);
  d->AddPassController(0, model.get());
  cJQRefPtr<cShader> s(new cShader());
  ASSERT_TRUE(s->Init(dev.Device(), d.get(), dev.buffers, KeyFor(format.get()), true)) << trace;
  const sVertex quad[4] = {{0.25f, 1, 0.5f, 0, 0, -1, 0, 0},
                           {1, 1, 0.5f, 0, 0, -1, 1, 0},
                           {0.25f, -1, 0.5f, 0, 0, -1, 0, 1},
                           {1, -1, 0.5f, 0, 0, -1, 1, 1}};
  auto* vb = new cJQGraphic4VertexBuffer();
  vb->AddRef();
  ASSERT_TRUE(vb->CreateBuffer(dev.Device(), sizeof quad, kVertexProcessingHardware));
  std::memcpy(vb->LockBuffer(true, 0, 0), quad, sizeof quad);
  vb->UnlockBuffer();
  // Draws the quad with the state the pass left (the shared fake drawer turns culling on).
  struct Drawer : FakeRenderData {
    sint32 DrawPart(uint32, cViewContext* context, bool, bool) override {
      DrawQuadStrip(context, vertices, declaration, stride);
      return 0;
    }
  } drawer;
  drawer.vertices = vb;
  drawer.declaration = s->GetPass(0).mpVertexDeclaration.get();
  drawer.stride = sizeof(sVertex);
  // Copies the render target into system memory, where it can be locked, and reads one pixel. The
  // pitch is in bytes, hence the division by 4, and the mask drops alpha so that black compares as
  // 0.
  auto pixel = [&](int x, int y) {
    IDirect3DSurface9* target = nullptr;
    D3D()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
    IDirect3DSurface9* copy = nullptr;
    D3D()->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    EXPECT_EQ(D3D()->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT pixels{};
    copy->LockRect(&pixels, nullptr, D3DLOCK_READONLY);
    const DWORD p = static_cast<const DWORD*>(pixels.pBits)[y * (pixels.Pitch / 4) + x] & 0x00FFFFFF;
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return p;
  };
  struct Case {
    const char* name;
    float sx, tx;
    DWORD left, right;  // pixels at columns 2 and 13 of row 8
  } cases[] = {{"identity", 1, 0, 0, 0xFF0000}, {"mirrored", -1, 0, 0xFF0000, 0}, {"mirrored and shifted", -1, 1.25f, 0, 0xFF0000},
               {"collapsed", 0, 0, 0, 0}};
  for (const Case& k : cases) {
    // All cases draw on the same target, so it is cleared to black each time; otherwise the quad
    // of the case before would still be there.
    D3D()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    cTransform g2c(cTransform::kTranslation | cTransform::kScale | cTransform::kNonUniformScale,
                   cMatrix3::Scale(k.sx, 1.0f, 1.0f), {k.tx, 0.0f, 0.0f});
    cRenderPart item;
    item.mpTransform = &g2c;
    item.mpGeometry = &drawer;
    item.mContext = KeyFor(format.get());
    s->Draw(&context, &item);
    EXPECT_EQ(pixel(2, 8), k.left) << k.name;
    EXPECT_EQ(pixel(13, 8), k.right) << k.name;
    // Column 7 lies just left of the middle, outside the quad in all four cases, so a quad
    // stretched across the centre is noticed.
    EXPECT_EQ(pixel(7, 8), 0u) << k.name;
  }
  vb->Release();
}

}  // namespace
