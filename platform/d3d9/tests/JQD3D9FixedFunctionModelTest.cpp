// The fixed-function pipeline against a software model of Direct3D 9's own formulas, driven
// through several draws per scene: each draw changes only some of the states, so what one draw
// leaves behind (stage states, textures, factors, lights, material, fog, alpha test and blend)
// must reach the next draw exactly as the model has it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/tests/JQD3D9FixedFunctionReference.h"
#include "platform/d3d9/tests/JQD3D9TestUtil.h"

namespace nJQD3D9Test {
namespace {

// The device, and the seeded draws each test takes its cases from (every test seeds `rng` first).
class D3D9FixedFunctionModel : public cDeviceTest {
 protected:
  // The seeds are fixed numbers, so a run repeats the same cases. Adding, removing or moving one
  // draw from this generator shifts the cases that come after it in that test.
  std::mt19937 rng;
  std::uniform_real_distribution<double> unit{0, 1};
  const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // Stretches a draw from 0..1 over lo..hi, the upper end left out: In(-2, 2) with a draw of 0.75
  // gives 1.
  double In(double lo, double hi) { return lo + (hi - lo) * unit(rng); }
  // True about once in `oneIn` calls, and each call uses up one draw. The argument is a modulus,
  // so it must not be zero.
  bool Chance(int oneIn) { return rng() % unsigned(oneIn) == 0; }

  // Stage 0 passes the diffuse colour and alpha on, untextured; the later stages are off.
  void DiffuseOnly() {
    IDirect3DDevice9* d = mDevice;
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // A disabled colour operation ends the cascade, so this one call also silences whatever stages
    // 2 and up still hold from an earlier test.
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  }
  // The frame's 8 x 8 pixels against `expected`, those marked `fragile` (if any) left out; a
  // failure names the round, the pixel and the draw of the pixel's quarter.
  void ExpectQuarters(int round, const std::vector<DWORD>& expected, const std::vector<bool>& fragile,
                      const std::vector<std::string>& described) {
    // Called after the scene has ended, with 64 expected pixels in rows of eight and four
    // descriptions. An ASSERT in a helper leaves only the helper, which is why the callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < 64; ++i) {
      // An empty `fragile` means that every pixel counts; otherwise it needs one entry per pixel.
      if (!fragile.empty() && fragile[i]) continue;
      // Quarters are numbered left to right, then top to bottom, like the draws: pixel 37 is row
      // 4, column 5, so it belongs to draw 2 + 1 = 3.
      const size_t q = (i / 8 >= 4 ? 2 : 0) + (i % 8 >= 4 ? 1 : 0);
      ASSERT_TRUE(ColorNear(px[i], expected[i], 2))
          << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": " << described[q];
    }
  }
};

// A 32-bit word (a packed colour) among a vertex's floats.
void PushWord(std::vector<float>& vertices, DWORD w) {
  // Copying the bytes keeps the colour's bit pattern, where a conversion would turn it into a
  // rounded number. The resulting float has no meaning as a value and is only stored.
  float f;
  std::memcpy(&f, &w, 4);
  vertices.push_back(f);
}

// `a` is the incoming value and `b` the reference, in Direct3D's order. The exact comparisons make
// sense because the caller passes whole numbers from 0 to 255; D3DCMP_ALWAYS falls to the default.
bool FFCompare(DWORD func, double a, double b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

// Direct3D 9's fixed-function cascade has eight texture stages.
constexpr int kModelStages = 8;

// One stage's states as the device was last given them. An argument's index is the number in its
// state name, so colorArg[0] is COLORARG0, the extra operand that only the three-operand
// operations use.
struct sModelStage {
  DWORD colorOp, colorArg[3], alphaOp, alphaArg[3], result, constant;
  int texture;  // index into the texture pool, -1 none
};

// The model's copy of the device state. One instance is carried from draw to draw and changed in
// step with the device calls, and a snapshot is kept for each draw because the pixels are read
// only after the last one.
struct sModelState {
  sModelStage stage[kModelStages];
  DWORD factor;
  bool specularAdd;
  int format;  // 0: diffuse and specular, 1: diffuse only, 2: no colours
  // Corners run top left, top right, bottom left, bottom right, the order of the triangle strip.
  DWORD diffuse[4], specular[4];  // per corner of the quad
  bool fog;
  // The end is kept at least 1/8 above the start, so the linear fog formula never divides by zero.
  double fogStart, fogEnd;
  DWORD fogColor;
  bool alphaTest;
  DWORD alphaFunc, alphaRef;
  int blend;  // 0 off, 1 source alpha over, 2 add
};

// Whether a stage's operation reads its texture.
bool ReadsTexture(DWORD op, const DWORD arg[3]) {
  // The mask strips the complement and alpha-replicate modifiers, so a modified texture argument
  // still counts as a texture read.
  auto is = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  if (op == D3DTOP_SELECTARG1) return is(arg[1]);
  if (op == D3DTOP_SELECTARG2) return is(arg[2]);
  // These two take the texture's alpha as their blend factor, so they read the texture whatever
  // their arguments name.
  if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
  // Argument 0 counts only for the two operations that use it. A texture named there under any
  // other operation must not make the stage pass its input on.
  return is(arg[1]) || is(arg[2]) || ((op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP) && is(arg[0]));
}

// The fragment the stages make before fog, alpha test and blending. The cascade ends at the first
// disabled colour operation; an alpha operation left disabled under an enabled colour operation
// keeps the alpha it receives; a stage that reads a texture it does not have passes its input on.
// `diffuse` and `specular` are the colours the vertices give at the pixel.
sRef4 ModelFragment(const sModelState& m, const std::vector<DWORD>& pool, const sRef4& diffuse,
                       const sRef4& specular) {
  // Colours the vertices do not carry take Direct3D's defaults: opaque white for diffuse, and zero
  // for specular.
  const sRef4 D = m.format == 2 ? RefUnpack(0xffffffffu) : diffuse;
  const sRef4 S = m.format == 0 ? specular : RefUnpack(0);
  const sRef4 F = RefUnpack(m.factor);
  // The first stage receives the diffuse colour as its current value. The temporary register
  // starts at zero for each pixel, so a stage may read it before any stage has written it.
  sRef4 current = D, temp{{0, 0, 0, 0}};
  for (int i = 0; i < kModelStages && m.stage[i].colorOp != D3DTOP_DISABLE; ++i) {
    const sModelStage& s = m.stage[i];
    const bool hasTexture = s.texture >= 0;
    // The white stands in only so that the arguments can be evaluated; an operation that would use
    // it is skipped below.
    const sRef4 T = hasTexture ? RefUnpack(pool[size_t(s.texture)]) : RefUnpack(0xffffffffu);
    const sRef4 K = RefUnpack(s.constant);
    // `current` and `temp` are captured by reference, so an argument sees the registers as they
    // stand when it is evaluated. Colour and alpha must both be worked out before the stage writes
    // its result, or alpha would read this stage's own colour.
    auto value = [&](DWORD a) { return RefArgument(a, D, current, T, F, S, temp, K); };
    // Colour and alpha are decided apart: without a texture, a stage may pass its colour on and
    // still compute its alpha from the other arguments.
    const bool colorPass = !hasTexture && ReadsTexture(s.colorOp, s.colorArg);
    const bool alphaOff = s.alphaOp == D3DTOP_DISABLE || (!hasTexture && ReadsTexture(s.alphaOp, s.alphaArg));
    // Starting from `current` is what passes the input on. It holds for the temporary register
    // too: a stage that skips both operations but writes to D3DTA_TEMP copies the current value
    // there.
    sRef4 out = current;
    if (!colorPass) {
      const sRef4 c0 = value(s.colorArg[0]), c1 = value(s.colorArg[1]), c2 = value(s.colorArg[2]);
      // Clamping at each stage matters because later stages work on the clamped value: 0.7 + 0.6
      // is handed on as 1, not 1.3, and a negative difference as 0.
      for (int ch = 0; ch < 3; ++ch)
        out.c[ch] = std::clamp(RefStageOp(s.colorOp, ch, c0, c1, c2, D.c[3], T.c[3], F.c[3], current.c[3]), 0.0, 1.0);
    }
    if (s.colorOp == D3DTOP_DOTPRODUCT3 && !colorPass) {
      // The dot product gives one scalar for all channels, alpha included, so the stage's own
      // alpha operation is ignored.
      out.c[3] = out.c[0];
    } else if (!alphaOff) {
      const sRef4 b0 = value(s.alphaArg[0]), b1 = value(s.alphaArg[1]), b2 = value(s.alphaArg[2]);
      out.c[3] = std::clamp(RefStageOp(s.alphaOp, 3, b0, b1, b2, D.c[3], T.c[3], F.c[3], current.c[3]), 0.0, 1.0);
    }
    (s.result == D3DTA_TEMP ? temp : current) = out;
  }
  // The specular sum comes after the cascade and leaves alpha alone. It is added to `current`, so
  // a value left in the temporary register never reaches the pixel. For vertices without specular,
  // S is zero and the switch changes nothing.
  if (m.specularAdd)
    for (int ch = 0; ch < 3; ++ch) current.c[ch] = std::min(1.0, current.c[ch] + S.c[ch]);
  return current;
}

// Builds the text for a failure message, enough to rebuild the draw by hand. snprintf cuts a piece
// that outgrows the buffer rather than writing past its end.
std::string DescribeModel(const sModelState& m) {
  std::string text;
  char line[200];
  std::snprintf(line, sizeof line,
                "factor %08x specular add %d format %d diffuse %08x %08x %08x %08x specular %08x %08x %08x %08x fog "
                "%d (%.3g..%.3g) alpha test %d func %u ref %u blend %d;",
                unsigned(m.factor), int(m.specularAdd), m.format, unsigned(m.diffuse[0]), unsigned(m.diffuse[1]),
                unsigned(m.diffuse[2]), unsigned(m.diffuse[3]), unsigned(m.specular[0]), unsigned(m.specular[1]),
                unsigned(m.specular[2]), unsigned(m.specular[3]),
                int(m.fog), m.fogStart, m.fogEnd, int(m.alphaTest), unsigned(m.alphaFunc), unsigned(m.alphaRef),
                m.blend);
  text += line;
  for (int i = 0; i < kModelStages; ++i) {
    const sModelStage& s = m.stage[i];
    // Arguments are printed in the order 0, 1, 2, and the texture as its pool index, with -1 for
    // none.
    std::snprintf(line, sizeof line, " [%d: colour %u (%#x %#x %#x) alpha %u (%#x %#x %#x) to %u tex %d k %08x]", i,
                  unsigned(s.colorOp), unsigned(s.colorArg[0]), unsigned(s.colorArg[1]), unsigned(s.colorArg[2]),
                  unsigned(s.alphaOp), unsigned(s.alphaArg[0]), unsigned(s.alphaArg[1]), unsigned(s.alphaArg[2]),
                  unsigned(s.result), s.texture, unsigned(s.constant));
    text += line;
  }
  return text;
}

// Four draws per scene, one per quarter of the target, each changing a random few of the states
// the previous draw left; every pixel of every quarter is checked against the model.
TEST_F(D3D9FixedFunctionModel, DrawsInOneSceneEachSeeTheStatesTheModelHas) {
  rng.seed(0x5eed0101u);
  // Each position in the list is equally likely, so an entry listed twice comes up twice as often.
  // The list must not be empty, as its size is the modulus.
  auto pick = [&](std::initializer_list<DWORD> list) { return *(list.begin() + rng() % list.size()); };
  IDirect3DDevice9* d = mDevice;
  // Values of D3DTEXTUREOP. Disable (1) is chosen separately, and premultiplied modulate (17) and
  // the two bump-map operations (22 and 23) are left out.
  const std::initializer_list<DWORD> colorOps = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 18, 19, 20, 21, 24, 25, 26};
  // Leaves out 18 to 21, which mix a colour with an alpha and exist only as colour operations, and
  // the dot product (24), which sets alpha from the colour side.
  const std::initializer_list<DWORD> alphaOps = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 25, 26};
  auto arg = [&] {
    // The texture is listed twice, so a quarter of the arguments read it, and two in five
    // arguments carry no modifier.
    return pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_SPECULAR,
                 D3DTA_TEMP, D3DTA_CONSTANT}) |
           pick({0, 0, D3DTA_COMPLEMENT, D3DTA_ALPHAREPLICATE, D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE});
  };
  // Solid textures; the pool changes every round.
  constexpr int kPool = 3;
  std::vector<DWORD> pool(kPool);
  // With all three transforms at identity, vertex positions are already clip coordinates with w =
  // 1, and colours interpolate linearly across the screen.
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_PROJECTION, &identity);

  // Lives across rounds, but the first draw of a round chooses all of it anew and writes it out,
  // so no round depends on the one before.
  sModelState m{};
  // Every part of the state, newly chosen; `all` writes everything to the device.
  auto chooseStage = [&](sModelStage& s, int i) {
    s.colorOp = Chance(6) ? DWORD(D3DTOP_DISABLE) : pick(colorOps);
    // A second chance to disable the first stage brings it to 1/6 + 5/6 x 1/4 = 3/8. The cascade
    // is then empty, and the vertex colour should come through untouched.
    if (i == 0 && Chance(4)) s.colorOp = D3DTOP_DISABLE;
    s.alphaOp = Chance(5) ? DWORD(D3DTOP_DISABLE) : pick(alphaOps);
    for (DWORD& a : s.colorArg) a = arg();
    for (DWORD& a : s.alphaArg) a = arg();
    // A result sent to the temporary register leaves `current` as it was for the next stage.
    s.result = Chance(4) ? D3DTA_TEMP : D3DTA_CURRENT;
    s.constant = DWORD(rng());
    s.texture = Chance(3) ? -1 : int(rng() % kPool);
  };
  auto writeStage = [&](const sModelStage& s, int i, cRef<IDirect3DTexture9>* textures) {
    // The index means something only together with this round's textures. They are created anew
    // each round, so the first draw has to bind every stage again.
    d->SetTexture(DWORD(i), s.texture >= 0 ? textures[s.texture].p : nullptr);
    d->SetTextureStageState(DWORD(i), D3DTSS_COLOROP, s.colorOp);
    d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG0, s.colorArg[0]);
    d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, s.colorArg[1]);
    d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG2, s.colorArg[2]);
    d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAOP, s.alphaOp);
    d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG0, s.alphaArg[0]);
    d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG1, s.alphaArg[1]);
    d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAARG2, s.alphaArg[2]);
    d->SetTextureStageState(DWORD(i), D3DTSS_RESULTARG, s.result);
    d->SetTextureStageState(DWORD(i), D3DTSS_CONSTANT, s.constant);
    // The vertices carry a single coordinate set, so all stages are pointed at set 0 instead of
    // the set with their own number.
    d->SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, 0);
    d->SetTextureStageState(DWORD(i), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  };
  for (int round = 0; round < 150; ++round) {
    for (DWORD& t : pool) t = DWORD(rng());
    cRef<IDirect3DTexture9> textures[kPool];
    for (int i = 0; i < kPool; ++i) ASSERT_NO_FATAL_FAILURE(SolidTexture(d, pool[size_t(i)], textures[i]));
    // A random background shows in the result wherever the alpha test rejects a fragment or
    // blending mixes the target in.
    const DWORD clear = DWORD(rng());
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    // Vertex fog goes by camera-space depth. All quads lie at z = 0.5 under identity transforms,
    // so one draw has one fog factor.
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    d->SetRenderState(D3DRS_RANGEFOGENABLE, 0);
    std::vector<sModelState> drawn;
    for (int q = 0; q < 4; ++q) {
      // The first draw sets everything and is the known starting point; the later three change
      // only parts, which is where a state lost or left stale would show.
      const bool all = q == 0;
      for (int i = 0; i < kModelStages; ++i) {
        sModelStage& s = m.stage[i];
        // A later draw replaces a whole stage one time in three and a single part of it in 2/9 of
        // the cases, so 4/9 of the stages keep what they had.
        if (all || Chance(3)) {
          chooseStage(s, i);
          writeStage(s, i, textures);
        } else if (Chance(3)) {
          // Only one part of the stage changes.
          switch (rng() % 5) {
            // This list holds no disable, so a stage that had ended the cascade is switched on
            // again here, and the states of the stages behind it suddenly matter.
            case 0: s.colorOp = pick(colorOps); d->SetTextureStageState(DWORD(i), D3DTSS_COLOROP, s.colorOp); break;
            case 1:
              s.alphaOp = Chance(3) ? DWORD(D3DTOP_DISABLE) : pick(alphaOps);
              d->SetTextureStageState(DWORD(i), D3DTSS_ALPHAOP, s.alphaOp);
              break;
            case 2:
              s.colorArg[1] = arg();
              d->SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, s.colorArg[1]);
              break;
            case 3:
              s.texture = Chance(2) ? -1 : int(rng() % kPool);
              // Only the binding changes. The operation may still name the texture, so the stage
              // can turn into one that passes its input on, or back.
              d->SetTexture(DWORD(i), s.texture >= 0 ? textures[s.texture].p : nullptr);
              break;
            default:
              s.constant = DWORD(rng());
              d->SetTextureStageState(DWORD(i), D3DTSS_CONSTANT, s.constant);
              break;
          }
        }
      }
      if (all || Chance(3)) {
        m.factor = DWORD(rng());
        d->SetRenderState(D3DRS_TEXTUREFACTOR, m.factor);
      }
      if (all || Chance(3)) {
        m.specularAdd = Chance(2);
        d->SetRenderState(D3DRS_SPECULARENABLE, m.specularAdd);
      }
      // The vertex layout is chosen anew for every draw, with all other states left standing.
      // Going from one layout to another must bring the default colours in and take them out
      // again.
      m.format = int(rng() % 3);
      // Half the quads are one colour, the others shade from corner to corner.
      const bool shaded = Chance(2);
      for (int c = 0; c < 4; ++c) {
        m.diffuse[c] = c == 0 || shaded ? DWORD(rng()) : m.diffuse[0];
        m.specular[c] = c == 0 || shaded ? DWORD(rng()) : m.specular[0];
      }
      if (all || Chance(3)) {
        m.fog = Chance(3);
        // Multiples of 1/8 are exact as floats. A start of 0.25 and an end of 0.75 give a factor
        // of (0.75 - 0.5) / 0.5 = 0.5 at the quads' depth.
        m.fogStart = double(rng() % 4) / 8;
        m.fogEnd = m.fogStart + double(1 + rng() % 8) / 8;
        m.fogColor = DWORD(rng());
        d->SetRenderState(D3DRS_FOGENABLE, m.fog);
        // Render states are DWORDs, and Direct3D reads the float-valued ones from the bits, so the
        // number must be passed as its bit pattern, not converted to an integer.
        d->SetRenderState(D3DRS_FOGSTART, F2D(float(m.fogStart)));
        d->SetRenderState(D3DRS_FOGEND, F2D(float(m.fogEnd)));
        d->SetRenderState(D3DRS_FOGCOLOR, m.fogColor);
      }
      if (all || Chance(3)) {
        m.alphaTest = Chance(2);
        // 1 to 8 spans every comparison from never to always.
        m.alphaFunc = 1 + rng() % 8;
        m.alphaRef = rng() % 256;
        d->SetRenderState(D3DRS_ALPHATESTENABLE, m.alphaTest);
        d->SetRenderState(D3DRS_ALPHAFUNC, m.alphaFunc);
        d->SetRenderState(D3DRS_ALPHAREF, m.alphaRef);
      }
      if (all || Chance(3)) {
        m.blend = int(rng() % 3);
        // The two factors are written even when blending is switched off, where they must have no
        // effect.
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, m.blend != 0);
        d->SetRenderState(D3DRS_SRCBLEND, m.blend == 2 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, m.blend == 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
      }
      // A copy, because `m` goes on changing with the next draw while the pixels are compared
      // after the scene.
      drawn.push_back(m);

      // The quarter: x0 = 4 (q % 2), y0 = 4 (q / 2), in clip space, edges a quarter pixel in.
      const float x0 = float(4 * (q % 2)), y0 = float(4 * (q / 2)), z = 0.5f;
      // The target is eight pixels wide and Direct3D 9 puts pixel centres on whole coordinates.
      // For x0 = 0 the edges land at -0.25 and 3.75, so centres 0 to 3 are inside and none lies on
      // an edge.
      auto cx = [](float x) { return (x - 0.25f) / 4 - 1; };
      // Clip space points up and rows count down, hence the flipped sign.
      auto cy = [](float y) { return 1 - (y - 0.25f) / 4; };
      const float xs[2] = {cx(x0), cx(x0 + 4)}, ys[2] = {cy(y0), cy(y0 + 4)};
      std::vector<float> vertices;
      DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX1;
      // The flags must match what the loop below pushes, and in the order FVF fixes: position,
      // diffuse, specular, texture coordinates.
      if (m.format <= 1) fvf |= D3DFVF_DIFFUSE;
      if (m.format == 0) fvf |= D3DFVF_SPECULAR;
      for (int corner = 0; corner < 4; ++corner) {
        vertices.push_back(xs[corner % 2]);
        vertices.push_back(ys[corner / 2]);
        vertices.push_back(z);
        if (m.format <= 1) PushWord(vertices, m.diffuse[corner]);
        if (m.format == 0) PushWord(vertices, m.specular[corner]);
        // Any coordinate would do, as the textures are one solid colour.
        vertices.push_back(0.5f);
        vertices.push_back(0.5f);
      }
      // Derived from what was pushed, so it follows the format: with both colours a vertex is 3 +
      // 1 + 1 + 2 = 7 floats, or 28 bytes.
      const UINT stride = UINT(vertices.size() / 4 * sizeof(float));
      ASSERT_EQ(d->SetFVF(fvf), D3D_OK);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), stride), D3D_OK)
          << JQD3D9LastProgramError(d);
    }
    ASSERT_EQ(d->EndScene(), D3D_OK);
    const std::vector<DWORD> px = Pixels();
    // The quarters do not overlap, so each draw blends with the clear colour and not with another
    // draw's output.
    const sRef4 dst = RefUnpack(clear);
    for (int q = 0; q < 4; ++q) {
      const sModelState& s = drawn[size_t(q)];
      for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
          const UINT px0 = 4 * UINT(q % 2) + x, py0 = 4 * UINT(q / 2) + y;
          // The quad's edges lie a quarter pixel before the first pixel centre and 0.75 after the
          // last; the strip's two triangles meet on the diagonal from the top right to the bottom left.
          const double u = (x + 0.25) / 4, v = (y + 0.25) / 4;
          // Each triangle interpolates as its own plane, which differs from a bilinear blend of
          // four corners. With corner values 0, 1, 1, 0, pixel (1,1) has u = v = 0.3125 and gets
          // 0.625, where a bilinear blend gives about 0.43. No pixel centre falls on the diagonal,
          // since x + y + 0.5 is never 4.
          auto at = [&](const DWORD* corner) {
            const sRef4 c0 = RefUnpack(corner[0]), c1 = RefUnpack(corner[1]), c2 = RefUnpack(corner[2]),
                           c3 = RefUnpack(corner[3]);
            sRef4 r;
            for (int ch = 0; ch < 4; ++ch)
              r.c[ch] = u + v < 1 ? c0.c[ch] + u * (c1.c[ch] - c0.c[ch]) + v * (c2.c[ch] - c0.c[ch])
                                  : c3.c[ch] + (1 - u) * (c2.c[ch] - c3.c[ch]) + (1 - v) * (c1.c[ch] - c3.c[ch]);
            return r;
          };
          sRef4 frag = ModelFragment(s, pool, at(s.diffuse), at(s.specular));
          // No alpha reference within rounding of the fragment's alpha.
          if (s.alphaTest && std::abs(frag.c[3] * 255 - s.alphaRef) < 1.5) continue;
          // The model compares alpha as a whole number of 255ths, the scale the reference is given
          // in. The test uses the stage alpha, which fog does not touch.
          const bool pass = !s.alphaTest || FFCompare(s.alphaFunc, double(std::lround(frag.c[3] * 255)), s.alphaRef);
          if (s.fog) {
            // 0.5 is the quads' depth. The clamp gives full fog when the end lies at or before
            // that depth, and none when the start lies beyond it.
            const double f = std::clamp((s.fogEnd - 0.5) / (s.fogEnd - s.fogStart), 0.0, 1.0);
            const sRef4 fc = RefUnpack(s.fogColor);
            for (int ch = 0; ch < 3; ++ch) frag.c[ch] = f * frag.c[ch] + (1 - f) * fc.c[ch];
          }
          // A rejected fragment leaves the target as it was cleared.
          sRef4 out = dst;
          if (pass) {
            for (int ch = 0; ch < 4; ++ch) {
              const double a = frag.c[3];
              // Alpha is blended with the same factors as the colours. Only the additive mode
              // needs a cap, because the source-alpha mix stays between its two inputs.
              out.c[ch] = s.blend == 0   ? frag.c[ch]
                          : s.blend == 1 ? frag.c[ch] * a + dst.c[ch] * (1 - a)
                                         : std::min(1.0, frag.c[ch] + dst.c[ch]);
            }
          }
          ASSERT_TRUE(ColorNear(px[py0 * 8 + px0], RefPack(out), 2))
              << "round " << round << " draw " << q << " pixel " << px0 << "," << py0 << " clear " << std::hex
              << clear << std::dec << ": " << DescribeModel(s);
        }
    }
  }
  // The device keeps its bindings after the test, so they are taken off here.
  for (DWORD i = 0; i < kModelStages; ++i) d->SetTexture(i, nullptr);
}

// A uniform scale, a rotation and a move: p' = s p R + t for row vectors, as Direct3D applies it.
struct sFFPlacement {
  // The rows of `r` are where the three axes go, and they must stay orthonormal because the
  // inverse is taken as the transpose. `s` must not be zero, as the inverses divide by it.
  double s = 1, r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  sRefVec t{0, 0, 0};
  static sFFPlacement Random(std::mt19937& rng, bool scaled) {
    std::uniform_real_distribution<double> shift(-2, 2), scale(0.5, 2);
    sFFPlacement p;
    RefRandomRotation(rng, p.r);
    p.t = {shift(rng), shift(rng), shift(rng)};
    // The view is made without scale, so lengths and distances in camera space equal those in the
    // world.
    p.s = scaled ? scale(rng) : 1;
    return p;
  }
  D3DMATRIX Matrix() const {
    D3DMATRIX m{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.m[i][j] = float(s * r[i][j]);
    // Row vectors put the move in the last row. With s = 2, no rotation and t = (1, 0, 0), the
    // point (1, 0, 0) goes to (3, 0, 0).
    m.m[3][0] = float(t.x), m.m[3][1] = float(t.y), m.m[3][2] = float(t.z), m.m[3][3] = 1;
    return m;
  }
  sRefVec Rotate(const sRefVec& v) const {
    return {v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0], v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1],
            v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2]};
  }
  // Takes the dot product with each row, which multiplies by the transpose, the inverse of a
  // rotation.
  sRefVec Unrotate(const sRefVec& v) const {
    return {v.Dot({r[0][0], r[0][1], r[0][2]}), v.Dot({r[1][0], r[1][1], r[1][2]}), v.Dot({r[2][0], r[2][1], r[2][2]})};
  }
  sRefVec Point(const sRefVec& p) const { return Rotate(p * s) + t; }
  // Undoes Point's steps in reverse order: the move first, then the rotation, then the scale.
  sRefVec Unpoint(const sRefVec& p) const { return Unrotate(p - t) * (1 / s); }
  // A direction has no place, so the move is left out.
  sRefVec Undirect(const sRefVec& v) const { return Unrotate(v) * (1 / s); }
};

// A light as handed to SetLight, in world space, and its switch, which Direct3D sets through a
// separate call.
struct sModelLight {
  D3DLIGHT9 l;
  bool enabled = false;
};

// Four point grids per scene, one per quarter, each lit after a random few of the lighting states
// (lights, their switches, material, ambient, colour sources, world transform, vertex format)
// changed. Among the lights are zero ranges, cones whose inner and outer angles are equal, cones
// without an inner part, constant attenuation only, and falloff 0. The model follows Direct3D's
// lighting equations in camera space; a colour source the vertices do not carry takes the
// material's colour.
TEST_F(D3D9FixedFunctionModel, LightingAcrossDrawsFollowsTheModel) {
  rng.seed(0x5eed0102u);
  auto colorValue = [&] {
    return D3DCOLORVALUE{float(unit(rng)), float(unit(rng)), float(unit(rng)), float(unit(rng))};
  };
  IDirect3DDevice9* d = mDevice;
  // More slots than may be lit together, so the lights in use are scattered among unlit ones and
  // can sit at an index above 7.
  constexpr DWORD kSlots = 10;
  for (int round = 0; round < 30; ++round) {
    const sFFPlacement view = sFFPlacement::Random(rng, false);
    const D3DMATRIX viewMatrix = view.Matrix();
    std::vector<sModelLight> lights(kSlots);
    // Position and direction are chosen in camera space, near the points to be lit, and then taken
    // back to the world through the view, because Direct3D expects lights in world space.
    auto randomLight = [&](sModelLight& L) {
      D3DLIGHT9& l = L.l;
      l = {};
      // 1 to 3 are point, spot and directional.
      l.Type = D3DLIGHTTYPE(1 + rng() % 3);
      l.Diffuse = colorValue();
      l.Specular = colorValue();
      l.Ambient = Chance(2) ? colorValue() : D3DCOLORVALUE{0, 0, 0, 0};
      const sRefVec pos{In(-2, 2), In(-2, 2), In(-1, 2)};
      // A spot light is aimed at somewhere among the points; with a free direction its cone would
      // often miss them and test nothing.
      const sRefVec dir = l.Type == D3DLIGHT_SPOT ? (sRefVec{In(-0.5, 0.5), In(-0.5, 0.5), 0.5} - pos).Unit()
                                                 : RefRandomDirection(rng);
      const sRefVec wp = view.Unpoint(pos), wd = view.Undirect(dir);
      l.Position = {float(wp.x), float(wp.y), float(wp.z)};
      l.Direction = {float(wd.x), float(wd.y), float(wd.z)};
      l.Range = Chance(5) ? 0.0f : float(In(0.5, 4));
      l.Attenuation0 = float(Chance(2) ? In(0.2, 1) : 0);
      l.Attenuation1 = float(Chance(3) ? 0 : In(0, 1));
      l.Attenuation2 = float(Chance(3) ? 0 : In(0, 1));
      // Keeps the three factors from being all zero or close to it, as the attenuation divides by
      // their sum weighted with the distance.
      if (l.Attenuation0 + l.Attenuation1 + l.Attenuation2 < 0.2f) l.Attenuation0 = 1;
      l.Theta = Chance(6) ? 0.0f : float(In(0.1, 1.5));
      // The outer angle is never below the inner one and stays below pi, as Direct3D requires. One
      // time in four they are equal, which leaves no falloff zone between them.
      l.Phi = Chance(4) ? l.Theta : float(In(l.Theta, 2.8));
      l.Falloff = float(Chance(4) ? 0 : Chance(3) ? 1 : In(0.3, 3));
    };
    for (sModelLight& L : lights) randomLight(L);

    // These start over each round, matching the first draw, which writes every one of them to the
    // device.
    D3DMATERIAL9 material{};
    DWORD ambient = 0, sources[4] = {0, 0, 0, 0};
    bool colorVertex = false, specularOn = false, localViewer = false, normalize = false;
    sFFPlacement world;
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetTransform(D3DTS_VIEW, &viewMatrix);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    // Shows the lit diffuse colour directly. The specular part is added after the stages when
    // D3DRS_SPECULARENABLE is on.
    DiffuseOnly();
    for (DWORD i = 0; i < kSlots; ++i) d->LightEnable(i, 0);
    std::vector<DWORD> expected(64, 0);
    std::vector<bool> fragile(64, false);
    std::vector<std::string> described(4);
    for (int q = 0; q < 4; ++q) {
      const bool all = q == 0;
      // At most eight lights are on at once.
      int on = 0;
      for (DWORD i = 0; i < kSlots; ++i) {
        sModelLight& L = lights[i];
        if (all || Chance(4)) {
          // The first draw uses the lights made at the start of the round, so it only has to send
          // them.
          if (!all) randomLight(L);
          // Sent whether or not the light is on: a change made to an unlit slot must still be
          // there when a later draw switches it on.
          ASSERT_EQ(d->SetLight(i, &L.l), D3D_OK);
        }
        if (all || Chance(3)) L.enabled = Chance(2);
        // Slots are counted in order, so one that was on in the previous draw can be forced off
        // here because earlier slots came on. Clearing the flag keeps the model in step with the
        // LightEnable call below.
        if (L.enabled && on == 8) L.enabled = false;
        on += L.enabled;
        d->LightEnable(i, L.enabled);
      }
      if (all || Chance(3)) {
        // The order is the structure's own: diffuse, ambient, specular, emissive, then the power.
        material = {colorValue(), colorValue(), colorValue(), colorValue(), float(In(1, 40))};
        d->SetMaterial(&material);
      }
      if (all || Chance(3)) {
        ambient = DWORD(rng());
        d->SetRenderState(D3DRS_AMBIENT, ambient);
      }
      if (all || Chance(3)) {
        colorVertex = Chance(2);
        // 0 is the material, 1 the vertex diffuse and 2 the vertex specular. The format is chosen
        // separately, so a source may name a colour the vertices lack.
        for (DWORD& s : sources) s = rng() % 3;
        d->SetRenderState(D3DRS_COLORVERTEX, colorVertex);
        d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, sources[0]);
        d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, sources[1]);
        d->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, sources[2]);
        d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, sources[3]);
      }
      if (all || Chance(3)) {
        specularOn = Chance(2);
        localViewer = Chance(2);
        normalize = Chance(2);
        d->SetRenderState(D3DRS_SPECULARENABLE, specularOn);
        d->SetRenderState(D3DRS_LOCALVIEWER, localViewer);
        d->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
      }
      if (all || Chance(2)) {
        world = sFFPlacement::Random(rng, true);
        const D3DMATRIX w = world.Matrix();
        d->SetTransform(D3DTS_WORLD, &w);
      }
      const int format = int(rng() % 3);  // 0 diffuse and specular, 1 diffuse, 2 no colours
      char text[200];
      std::snprintf(text, sizeof text,
                    "draw %d: format %d colour vertex %d sources %u%u%u%u specular %d local viewer %d normalize %d "
                    "world scale %.3g power %.3g",
                    q, format, int(colorVertex), unsigned(sources[0]), unsigned(sources[1]), unsigned(sources[2]),
                    unsigned(sources[3]), int(specularOn), int(localViewer), int(normalize), world.s,
                    material.Power);
      described[size_t(q)] = text;
      for (DWORD i = 0; i < kSlots; ++i) {
        const D3DLIGHT9& l = lights[i].l;
        if (!lights[i].enabled) continue;
        std::snprintf(text, sizeof text,
                      " [light %u type %d range %.3g att %.3g %.3g %.3g theta %.3g phi %.3g falloff %.3g]",
                      unsigned(i), int(l.Type), l.Range, l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Theta, l.Phi,
                      l.Falloff);
        described[size_t(q)] += text;
      }

      std::vector<float> vertices;
      const UINT x0 = 4 * UINT(q % 2), y0 = 4 * UINT(q / 2);
      for (UINT py = y0; py < y0 + 4; ++py)
        for (UINT px = x0; px < x0 + 4; ++px) {
          // A camera-space point which the identity projection puts exactly on its pixel's centre:
          // pixel (6, 2) is at (0.5, 0.5). The random depth changes the lighting but not the place
          // on the screen.
          const sRefVec P{px / 4.0 - 1, 1 - py / 4.0, In(0.1, 0.9)};
          // Lengths other than one are used only when the device is asked to normalize, which
          // shows whether it does.
          sRefVec N = RefRandomDirection(rng) * (normalize ? In(0.3, 2) : 1.0);
          // One normal in eight points straight at the camera origin.
          if (Chance(8)) N = (sRefVec{0, 0, 0} - P).Unit();
          // Drawn even when the format leaves them out, so the layout does not change how many
          // draws a vertex uses.
          const DWORD vd = DWORD(rng()), vs = DWORD(rng());
          // Object space: the world and view undone; the normal goes by the inverse transpose.
          const sRefVec o = world.Unpoint(view.Unpoint(P));
          // The inverse transpose of a scaled rotation divides by the scale, so the stored normal
          // is multiplied by it. With a scale of 2, a unit normal is stored with length 2 and
          // reaches camera space as length 1 again.
          const sRefVec on = world.Unrotate(view.Unrotate(N)) * world.s;
          for (double v : {o.x, o.y, o.z, on.x, on.y, on.z}) vertices.push_back(float(v));
          if (format <= 1) PushWord(vertices, vd);
          if (format == 0) PushWord(vertices, vs);

          const sRefVec n = normalize ? N.Unit() : N;
          auto source = [&](DWORD which, const D3DCOLORVALUE& m) {
            return RefMaterialSource(which, colorVertex, format <= 1, format == 0, vd, vs, m);
          };
          const sRef4 Cd = source(sources[0], material.Diffuse), Ca = source(sources[1], material.Ambient),
                         Cs = source(sources[2], material.Specular), Ce = source(sources[3], material.Emissive),
                         Ga = RefUnpack(ambient);
          sRefLightSums sums(Ga);
          bool edge = false;
          for (const sModelLight& L : lights) {
            if (!L.enabled) continue;
            const D3DLIGHT9& l = L.l;
            // Worked back from the float values given to the device, not from the original
            // doubles, so both sides start from the same rounded light.
            const sRefVec lp = view.Point({l.Position.x, l.Position.y, l.Position.z});
            const sRefVec ld = view.Rotate({l.Direction.x, l.Direction.y, l.Direction.z}).Unit();
            const sRefLightWeights w = RefLightWeights(l, lp, ld, P, n, localViewer, double(material.Power));
            // Close to a range limit, a cone edge or the side where the light stops reaching the
            // surface, rounding can decide whether a light counts. One such light is enough to
            // leave the pixel out.
            edge |= w.nearRange || w.nearCone || w.nearSide;
            sums.Add(l, w);
          }
          sRef4 out = sums.Color(Cd, Ca, Cs, Ce, specularOn);
          out.c[3] = std::clamp(out.c[3], 0.0, 1.0);
          expected[py * 8 + px] = RefPack(out);
          fragile[py * 8 + px] = edge;
        }
      DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL;
      if (format <= 1) fvf |= D3DFVF_DIFFUSE;
      if (format == 0) fvf |= D3DFVF_SPECULAR;
      ASSERT_EQ(d->SetFVF(fvf), D3D_OK);
      // One point per pixel, so each of the 16 vertices is a lighting case of its own with nothing
      // interpolated.
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 16, vertices.data(), UINT(vertices.size() / 16 * sizeof(float))),
                D3D_OK)
          << JQD3D9LastProgramError(d);
    }
    ASSERT_EQ(d->EndScene(), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(ExpectQuarters(round, expected, fragile, described));
  }
  // Lights, lighting and transforms outlive the test on the shared device state, so they are put
  // back here.
  for (DWORD i = 0; i < kSlots; ++i) d->LightEnable(i, 0);
  d->SetRenderState(D3DRS_LIGHTING, 0);
  d->SetTransform(D3DTS_WORLD, &identity);
  d->SetTransform(D3DTS_VIEW, &identity);
}

// Texture coordinates on every stage, not only the first: each stage takes a set (of one to four
// components) or a generated vector, through its own transform, and samples a two-dimensional
// texture whose texels name their column and row, or a cube texture whose texels name their face
// and place on it. One stage per draw shows its texel (the stages before it pass the colour on
// while sampling their own); four draws per scene, each changing a few of the stages.
TEST_F(D3D9FixedFunctionModel, EveryStageTakesItsOwnCoordinatesAndTransform) {
  rng.seed(0x5eed0103u);
  IDirect3DDevice9* d = mDevice;
  // Red holds the column and green the row, in steps of 16 with 8 added: column 3 gives red 56. A
  // wrong texel therefore tells which one was taken.
  std::vector<DWORD> texels(256);
  for (UINT j = 0; j < 16; ++j)
    for (UINT i = 0; i < 16; ++i) texels[j * 16 + i] = D3DCOLOR_ARGB(255, i * 16 + 8, j * 16 + 8, 0);
  cRef<IDirect3DTexture9> flat;
  ASSERT_NO_FATAL_FAILURE(TexelTexture(d, 16, 16, texels.data(), flat));
  // Cube faces of 4 x 4 texels: red names the face, green the texel (row * 4 + column).
  cRef<IDirect3DCubeTexture9> cube;
  ASSERT_EQ(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.out(), nullptr), D3D_OK);
  // Face 5 has red 220, and its texel in row 3, column 1 has green 13 x 16 + 8 = 216. Rows are
  // stepped by the locked pitch, which may be wider than the four texels.
  for (int f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + size_t(y) * lr.Pitch)[x] =
            D3DCOLOR_ARGB(255, f * 40 + 20, (y * 4 + x) * 16 + 8, 0);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(f), 0), D3D_OK);
  }
  // Point sampling returns a stored code unmixed, and clamping gives coordinates outside the
  // texture a definite texel. Either one changed would break the exact comparison at the end.
  for (DWORD i = 0; i < 4; ++i) {
    d->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetSamplerState(i, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
  }
  // What one stage does with its coordinates: `gen` is the generation flag in the upper 16 bits,
  // or zero to use vertex set `set`, and `count` is the number of transformed components, zero for
  // no transform.
  struct sCoordStage {
    bool cube;
    DWORD set, gen, count;
    bool projected;
    D3DMATRIX m;
  };
  const int setSizes[3] = {2, 3, 4};
  for (int round = 0; round < 60; ++round) {
    const sFFPlacement view = sFFPlacement::Random(rng, false);
    const D3DMATRIX viewMatrix = view.Matrix();
    sCoordStage st[4];
    auto choose = [&](sCoordStage& s) {
      s.cube = Chance(3);
      s.set = rng() % 3;
      // The flags 1 to 3 in the upper half are the camera-space normal, the camera-space position
      // and the reflection vector.
      s.gen = Chance(2) ? 0 : DWORD(1 + rng() % 3) << 16;
      // A cube lookup needs three components, so it takes either no transform or a count of 3; a
      // flat texture tries every count from 0 to 4.
      s.count = s.cube ? (Chance(2) ? 0 : 3) : rng() % 5;
      // Projection divides by the last counted component, so it needs at least two.
      s.projected = !s.cube && s.count >= 2 && Chance(2);
      for (auto& row : s.m.m)
        for (float& x : row) x = float(In(-1, 1));
    };
    auto write = [&](const sCoordStage& s, DWORD i) {
      d->SetTexture(i, s.cube ? static_cast<IDirect3DBaseTexture9*>(cube.p) : flat.p);
      // The set number stays in the low bits even for a generated vector, where the model ignores
      // it.
      d->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, s.gen | s.set);
      d->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, s.count | (s.projected ? DWORD(D3DTTFF_PROJECTED) : 0u));
      // The matrix is sent even when the count is zero, in which case it must not be applied.
      d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &s.m);
    };
    Begin();
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &viewMatrix);
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    // The reflection is taken about the line from the point to the camera, as the model below
    // does, and not about a fixed view direction.
    d->SetRenderState(D3DRS_LOCALVIEWER, 1);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    std::vector<int> expectA(64, -1), expectB(64, -1);  // red and green codes; -1 not checked
    std::vector<std::string> described(4);
    for (int q = 0; q < 4; ++q) {
      for (DWORD i = 0; i < 4; ++i)
        if (q == 0 || Chance(3)) {
          choose(st[i]);
          write(st[i], i);
        }
      const DWORD probe = rng() % 4;
      for (DWORD i = 0; i < 4; ++i) {
        // Stages before the probe still have a texture and coordinates set, but hand the current
        // colour on. Only the probe's texel can reach the pixel.
        d->SetTextureStageState(i, D3DTSS_COLOROP, i < probe ? D3DTOP_SELECTARG2 : D3DTOP_SELECTARG1);
        d->SetTextureStageState(i, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(i, D3DTSS_COLORARG2, D3DTA_CURRENT);
        d->SetTextureStageState(i, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        d->SetTextureStageState(i, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
      }
      // Must follow the loop, which has just enabled the stage after the probe. With the probe at
      // 3 this is stage 4, beyond the four that the loop rewrites.
      d->SetTextureStageState(probe + 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      const sCoordStage& s = st[probe];
      // The middle set changes its size from draw to draw, which moves the offset of the last set
      // within the vertex.
      const int size1 = 1 + int(rng() % 4);
      const int sizes[3] = {setSizes[0], size1, setSizes[2]};
      char text[160];
      std::snprintf(text, sizeof text, "draw %d: stage %u %s set %u (size %d) generation %u count %u projected %d", q,
                    unsigned(probe), s.cube ? "cube" : "2D", unsigned(s.set), sizes[s.set], unsigned(s.gen >> 16),
                    unsigned(s.count), int(s.projected));
      described[size_t(q)] = text;

      std::vector<float> vertices;
      const UINT x0 = 4 * UINT(q % 2), y0 = 4 * UINT(q / 2);
      for (UINT py = y0; py < y0 + 4; ++py)
        for (UINT px = x0; px < x0 + 4; ++px) {
          const sRefVec P{px / 4.0 - 1, 1 - py / 4.0, In(0.1, 0.9)}, N = RefRandomDirection(rng);
          // The view has no scale, so undoing its rotation is enough for the normal.
          const sRefVec w = view.Unpoint(P), wn = view.Unrotate(N);
          double sets[3][4];
          for (auto& set : sets)
            for (double& x : set) x = In(-1, 2);
          for (double v : {w.x, w.y, w.z, wn.x, wn.y, wn.z}) vertices.push_back(float(v));
          // Only as many components as the set's declared size go into the vertex, though four
          // were drawn for each.
          for (int k = 0; k < 3; ++k)
            for (int c = 0; c < sizes[k]; ++c) vertices.push_back(float(sets[k][c]));

          double c[4] = {0, 0, 0, 0};
          if (s.gen == D3DTSS_TCI_PASSTHRU) {
            const int size = sizes[s.set];
            // Components the vertex lacks are filled with a 1 straight after the last one given,
            // then zeros: a pair (a, b) becomes (a, b, 1, 0). A two-component set is therefore
            // moved by the matrix's third row, not its fourth.
            for (int i = 0; i < 4; ++i) c[i] = i < size ? sets[s.set][i] : i == size ? 1 : 0;
          } else {
            sRefVec g;
            if (s.gen == D3DTSS_TCI_CAMERASPACENORMAL) {
              g = N;
            } else if (s.gen == D3DTSS_TCI_CAMERASPACEPOSITION) {
              g = P;
            } else {
              const sRefVec V = (sRefVec{0, 0, 0} - P).Unit();
              // The reflection 2 (N.V) N - V, with both vectors of unit length.
              g = N * (2 * N.Dot(V)) - V;
            }
            c[0] = g.x, c[1] = g.y, c[2] = g.z, c[3] = 1;
          }
          double o[4] = {c[0], c[1], c[2], c[3]};
          // All four outputs are computed whatever the count; the count decides below which of
          // them is the divisor and whether v means anything.
          if (s.count != 0)
            for (int j = 0; j < 4; ++j)
              o[j] = c[0] * s.m.m[0][j] + c[1] * s.m.m[1][j] + c[2] * s.m.m[2][j] + c[3] * s.m.m[3][j];
          const size_t at = py * 8 + px;
          if (s.cube) {
            // The face of the largest component; s and t across it as Direct3D lays cube faces out.
            const double a[3] = {std::abs(o[0]), std::abs(o[1]), std::abs(o[2])};
            // On a tie x wins over y and y over z, but near ties are dropped two lines on, so this
            // order never decides a checked pixel.
            const int major = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
            const double second = std::max(a[(major + 1) % 3], a[(major + 2) % 3]);
            // With two components almost equal, or all of them tiny, rounding could select a
            // different face. For (0.5, 0.49, 0.1) the gap of 0.01 is under 0.025, so the pixel is
            // skipped.
            if (a[major] < 0.05 || a[major] - second < 0.05 * a[major]) continue;
            const bool negative = o[major] < 0;
            // Faces come in pairs, positive before negative, along x, y and z: a dominant negative
            // y gives 1 x 2 + 1 = 3.
            const int face = major * 2 + (negative ? 1 : 0);
            double sc, tc;
            if (major == 0) sc = negative ? o[2] : -o[2], tc = -o[1];
            else if (major == 1) sc = o[0], tc = negative ? -o[2] : o[2];
            else sc = negative ? -o[0] : o[0], tc = -o[1];
            // Maps -1..1 over the face to 0..4 texels and answers -1 within 0.05 of a texel
            // border, where rounding could pick the neighbour. A ratio of 0.3 gives 2.6, texel 2.
            auto cell = [&](double x) {
              const double t = (x / a[major] + 1) / 2 * 4, f = t - std::floor(t);
              if (f < 0.05 || f > 0.95) return -1;
              return int(std::clamp(std::floor(t), 0.0, 3.0));
            };
            const int cs = cell(sc), ct = cell(tc);
            // The face is certain by now, so red is checked even when the texel is too close to a
            // border for green.
            expectA[at] = face * 40 + 20;
            if (cs >= 0 && ct >= 0) expectB[at] = (ct * 4 + cs) * 16 + 8;
          } else {
            // One transformed component says nothing of v; projected from two, v is 1.
            bool checkV = s.count != 1;
            if (s.projected) {
              const double qd = o[s.count - 1];
              // A small divisor would magnify rounding differences into a different texel.
              if (std::abs(qd) < 0.2) continue;
              o[0] /= qd;
              o[1] /= qd;
              checkV = s.count >= 3;
            }
            // Answers -1 near a border between texels. Borders at or beyond the ends do not
            // matter, since clamping gives the same texel on both sides. 0.33 gives 5.28, column
            // 5; 1.4 gives 22.4, clamped to 15.
            auto texel = [](double x) {
              const double t = x * 16, f = t - std::floor(t);
              if (t > 0.05 && t < 15.95 && (f < 0.05 || f > 0.95)) return -1;
              return int(std::clamp(std::floor(t), 0.0, 15.0));
            };
            // The two axes are judged apart, so a pixel with one doubtful coordinate still has the
            // other checked.
            const int column = texel(o[0]), row = checkV ? texel(o[1]) : -1;
            if (column >= 0) expectA[at] = column * 16 + 8;
            if (row >= 0) expectB[at] = row * 16 + 8;
          }
        }
      const DWORD sizeBits = size1 == 1   ? D3DFVF_TEXCOORDSIZE1(1)
                             : size1 == 2 ? D3DFVF_TEXCOORDSIZE2(1)
                             : size1 == 3 ? D3DFVF_TEXCOORDSIZE3(1)
                                          : D3DFVF_TEXCOORDSIZE4(1);
      // Position, normal and then the three sets, in the order pushed. The size bits must agree
      // with `sizes`, or the device would read later sets from the wrong offset.
      ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE2(0) | sizeBits |
                          D3DFVF_TEXCOORDSIZE4(2)),
                D3D_OK);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 16, vertices.data(), UINT(vertices.size() / 16 * sizeof(float))),
                D3D_OK)
          << JQD3D9LastProgramError(d);
    }
    End();
    const std::vector<DWORD> px = Pixels();
    for (size_t i = 0; i < 64; ++i) {
      const size_t q = (i / 8 >= 4 ? 2 : 0) + (i % 8 >= 4 ? 1 : 0);
      const int red = int((px[i] >> 16) & 0xff), green = int((px[i] >> 8) & 0xff);
      if (expectA[i] >= 0) {
        // Exact equality holds here because the codes are stored texels passed on without
        // arithmetic.
        EXPECT_EQ(red, expectA[i]) << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": " << described[q];
      }
      if (expectB[i] >= 0) {
        EXPECT_EQ(green, expectB[i]) << "round " << round << " pixel " << i % 8 << "," << i / 8 << ": " << described[q];
      }
    }
    // The pixel checks above do not stop the test, so a bad round reports all its wrong pixels
    // before this ends it.
    ASSERT_FALSE(HasFailure());
  }
  // Puts back the usual arrangement, where each stage takes the set with its own number,
  // untransformed.
  for (DWORD i = 0; i < 4; ++i) {
    d->SetTexture(i, nullptr);
    d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &identity);
    d->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    d->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
  }
  d->SetTransform(D3DTS_VIEW, &identity);
}

// Fog under a perspective projection whose w is the camera-space depth (_34 = 1, _44 = 0): table
// fog by that depth per pixel, vertex fog by depth or, with range fog, by distance; linear,
// exponential and squared exponential, from draws that each change a few of the fog states.
TEST_F(D3D9FixedFunctionModel, FogUnderAPerspectiveProjectionFollowsTheEyeDepth) {
  rng.seed(0x5eed0104u);
  IDirect3DDevice9* d = mDevice;
  const double nearZ = 0.5, farZ = 10, Q = farZ / (farZ - nearZ);
  // Depth 0.5 maps to 0 and depth 10 to 1 after the division by w. The 1 in the third row copies
  // the camera depth into w.
  const D3DMATRIX perspective = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, float(Q), 1}, {0, 0, float(-Q * nearZ), 0}}};
  for (int round = 0; round < 60; ++round) {
    const sFFPlacement view = sFFPlacement::Random(rng, false);
    const D3DMATRIX viewMatrix = view.Matrix();
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &viewMatrix);
    d->SetTransform(D3DTS_PROJECTION, &perspective);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRS_FOGENABLE, 1);
    DiffuseOnly();
    DWORD mode = D3DFOG_LINEAR, fogColor = 0;
    bool table = false, range = false;
    double start = 0, end = 1, density = 0;
    std::vector<DWORD> expected(64);
    std::vector<std::string> described(4);
    for (int q = 0; q < 4; ++q) {
      // Exactly one of the two fog modes is in force, and the other is set to none in the same
      // step, so a mode left over from an earlier draw cannot take part.
      if (q == 0 || Chance(2)) {
        mode = 1 + rng() % 3;
        table = Chance(2);
        d->SetRenderState(D3DRS_FOGTABLEMODE, table ? mode : DWORD(D3DFOG_NONE));
        d->SetRenderState(D3DRS_FOGVERTEXMODE, table ? DWORD(D3DFOG_NONE) : mode);
      }
      if (q == 0 || Chance(2)) {
        range = Chance(2);
        // Set for table fog as well, where the model expects it to make no difference.
        d->SetRenderState(D3DRS_RANGEFOGENABLE, range);
      }
      if (q == 0 || Chance(2)) {
        start = In(0, 4);
        // At least 0.5 beyond the start, so the linear formula has a divisor well away from zero.
        end = In(start + 0.5, 10);
        density = In(0, 0.6);
        fogColor = DWORD(rng());
        d->SetRenderState(D3DRS_FOGSTART, F2D(float(start)));
        d->SetRenderState(D3DRS_FOGEND, F2D(float(end)));
        d->SetRenderState(D3DRS_FOGDENSITY, F2D(float(density)));
        d->SetRenderState(D3DRS_FOGCOLOR, fogColor);
      }
      char text[160];
      std::snprintf(text, sizeof text, "draw %d: mode %u %s range %d start %.3g end %.3g density %.3g", q,
                    unsigned(mode), table ? "table" : "vertex", int(range), start, end, density);
      described[size_t(q)] = text;
      // The layout must match the FVF of the draw, position followed by diffuse, because its size
      // is passed as the stride.
      struct sV {
        float x, y, z;
        DWORD c;
      };
      std::vector<sV> points;
      const UINT x0 = 4 * UINT(q % 2), y0 = 4 * UINT(q / 2);
      for (UINT py = y0; py < y0 + 4; ++py)
        for (UINT px = x0; px < x0 + 4; ++px) {
          const double z = In(0.6, 9.5);
          // Scaling x and y by the depth cancels the division by w, so each point lands on its own
          // pixel at any depth: column 6 at z = 4 has x = 2, and 2 / 4 = 0.5.
          const sRefVec P{(px / 4.0 - 1) * z, (1 - py / 4.0) * z, z};
          const DWORD c = DWORD(rng());
          const sRefVec w = view.Unpoint(P);
          points.push_back({float(w.x), float(w.y), float(w.z), c});
          // For the point (3, 0, 4) range fog uses the distance 5 and plain vertex fog the depth
          // 4. Table fog uses the depth even with the range switch on.
          const double dist = !table && range ? P.Length() : z;
          double f;
          // The factor is the share of the point's own colour: with start 2, end 6 and distance 3
          // it is 0.75.
          if (mode == D3DFOG_LINEAR) f = (end - dist) / (end - start);
          else if (mode == D3DFOG_EXP) f = std::exp(-density * dist);
          else f = std::exp(-(density * dist) * (density * dist));
          // Needed for the linear mode, which leaves 0..1 before the start and past the end; the
          // exponentials stay inside, as the density is never negative.
          f = std::clamp(f, 0.0, 1.0);
          sRef4 out = RefUnpack(c);
          const sRef4 fc = RefUnpack(fogColor);
          // Fog mixes the three colour channels and leaves alpha as the vertex gave it.
          for (int ch = 0; ch < 3; ++ch) out.c[ch] = f * out.c[ch] + (1 - f) * fc.c[ch];
          expected[py * 8 + px] = RefPack(out);
        }
      ASSERT_EQ(d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_POINTLIST, 16, points.data(), sizeof points[0]), D3D_OK)
          << JQD3D9LastProgramError(d);
    }
    ASSERT_EQ(d->EndScene(), D3D_OK);
    // The empty list means that no pixel is left out: the fog factor is continuous, so rounding
    // can only shift a colour slightly.
    ASSERT_NO_FATAL_FAILURE(ExpectQuarters(round, expected, {}, described));
  }
  // Fog and the two transforms are put back, as the perspective projection would misplace anything
  // drawn later with clip coordinates.
  d->SetRenderState(D3DRS_FOGENABLE, 0);
  d->SetTransform(D3DTS_VIEW, &identity);
  d->SetTransform(D3DTS_PROJECTION, &identity);
}

}  // namespace
}  // namespace nJQD3D9Test
