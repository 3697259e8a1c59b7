/*
 * Turns a time into a 2D texture coordinate transform and hands it to the device. Both controllers
 * follow one path: setters fill mKey, ComputeTransform derives a matrix from it without changing
 * any state, and Deliver writes that matrix as shader constants or as a fixed-function texture
 * matrix. Apply uses the frame's time, ApplyForValidation a fixed one. mKey is also what equality
 * and hashing look at, so a setter call changes which controllers count as equal.
 */
#include "scenegraph/materials/TextureAnimationControllers.h"

#include <cmath>
#include <cstring>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/materials/ShaderLights.h"
#include "scenegraph/materials/TransformControllers.h"

using namespace nShaderControllers;

namespace {

constexpr float kTwoPi = 6.2831855f;
// A fixed time makes validation give the same matrix on every run, whatever the frame clock says.
constexpr float kValidationTime = 10.0f;

cMatrix3 AboutOrigin(const cMatrix3& linear, const float origin[2]) {
  // origin + L (p - origin): the translation is origin - L origin.
  cMatrix3 m = linear;
  // Keeps the origin in place: scaling by 2 about 0.5 gives a translation of 0.5 - 2 x 0.5 = -0.5,
  // and 0.5 maps to 2 x 0.5 - 0.5 = 0.5 again.
  m(0, 2) = origin[0] - (linear(0, 0) * origin[0] + linear(0, 1) * origin[1]);
  m(1, 2) = origin[1] - (linear(1, 0) * origin[0] + linear(1, 1) * origin[1]);
  return m;
}

// Delivers the transform's first two rows to the target through a state object (validation)
// or the draw context.
void Deliver(cViewContext* context, cJQGraphic4DeviceStateDX* state, uint32 targetType, uint32 target,
             const cMatrix3& m) {
  // Constants are written straight into the state object, even when a context is given; without a
  // state object nothing is delivered.
  if (targetType == kAnimTargetVertexConstants || targetType == kAnimTargetPixelConstants) {
    if (!state) return;
    float* regs = targetType == kAnimTargetVertexConstants ? state->EditVertexShaderConstantsF(target, 2)
                                                           : state->EditPixelShaderConstantsF(target, 2);
    if (!regs) return;
    // Each register takes four floats, so the three values of a row are padded with a zero. The
    // third row is not sent.
    const float values[8] = {m(0, 0), m(0, 1), m(0, 2), 0.0f, m(1, 0), m(1, 1), m(1, 2), 0.0f};
    std::memcpy(regs, values, sizeof(values));
    return;
  }
  const cMatrix4 wide = WidenTextureMatrix(m);
  // A context takes precedence over the state object here. Validation passes a null context, so
  // its two records go directly to the state object.
  if (context) {
    ApplyTextureTransform(context, target, wide, 2, 0);
  } else if (state) {
    cFFTextureTransformTypeState type(target, 2, 0);
    state->ApplyState(type);
    cFFTextureTransformState transform(target);
    std::memcpy(transform.matrix, wide.m, sizeof(transform.matrix));
    state->ApplyState(transform);
  }
}

}  // namespace

// ---- matrix animation ----

void cTextureMatrixAnimationController::SetRotationAnimation(float frequency, float phase, float angle0, float angle1,
                                                             uint32 wave) {
  mKey.rotation = {frequency, phase};
  mKey.angle[0] = angle0;
  mKey.angle[1] = angle1;
  mKey.rotationWave = wave;
}

void cTextureMatrixAnimationController::SetTranslationAnimation(float frequency, float phase, const float uv0[2],
                                                                const float uv1[2], uint32 wave) {
  mKey.translation = {frequency, phase};
  std::memcpy(mKey.translation0, uv0, 8);
  std::memcpy(mKey.translation1, uv1, 8);
  mKey.translationWave = wave;
}

void cTextureMatrixAnimationController::SetScaleAnimation(float frequency, float phase, const float scale0[2],
                                                          const float scale1[2], uint32 wave) {
  mKey.scale = {frequency, phase};
  for (int i = 0; i < 2; ++i) {
    // Coordinates are multiplied by these values, so a scale of 2 is stored as 0.5 and makes the
    // image look twice as large. The wave later blends the reciprocals: halfway between scales 1
    // and 2 the factor is 0.75, not 1 / 1.5.
    mKey.inverseScale0[i] = 1.0f / scale0[i];
    mKey.inverseScale1[i] = 1.0f / scale1[i];
  }
  mKey.scaleWave = wave;
}

bool cTextureMatrixAnimationController::KeyDataEquals(const cShaderControllerBase& other) const {
  const auto& o = static_cast<const cTextureMatrixAnimationController&>(other);
  // A bytewise comparison agrees with KeyDataHash, which hashes the same bytes. It relies on the
  // key having only 4-byte members and thus no padding; a smaller member could bring in undefined
  // bytes. The cast above needs the caller to pass a controller of this same class.
  return std::memcmp(&o.mKey, &mKey, sizeof(mKey)) == 0;
}

// Each active part is multiplied on from the left, so a coordinate is first translated, then
// rotated, then scaled. Changing the order changes the result, because the later parts also act on
// the translation. A frequency of zero leaves a part out altogether, including its start value.
cMatrix3 cTextureMatrixAnimationController::ComputeTransform(float t) const {
  cMatrix3 m;
  if (mKey.translation.frequency != 0.0f) {
    const float w = EvaluateWave(mKey.translationWave, mKey.translation.frequency, mKey.translation.phase, t);
    m(0, 2) = (1.0f - w) * mKey.translation0[0] + w * mKey.translation1[0];
    m(1, 2) = (1.0f - w) * mKey.translation0[1] + w * mKey.translation1[1];
  }
  if (mKey.rotation.frequency != 0.0f) {
    const float w = EvaluateWave(mKey.rotationWave, mKey.rotation.frequency, mKey.rotation.phase, t);
    // Weight 0 gives the first angle and weight 1 the second. Angles are in turns, so a blended
    // 0.25 becomes about 1.571 radians, a quarter turn.
    const float angle = ((1.0f - w) * mKey.angle[0] + w * mKey.angle[1]) * kTwoPi;
    cMatrix3 r;
    r(0, 0) = std::cos(angle), r(0, 1) = -std::sin(angle);
    r(1, 0) = std::sin(angle), r(1, 1) = std::cos(angle);
    m = AboutOrigin(r, mKey.origin) * m;
  }
  if (mKey.scale.frequency != 0.0f) {
    const float w = EvaluateWave(mKey.scaleWave, mKey.scale.frequency, mKey.scale.phase, t);
    cMatrix3 s;
    s(0, 0) = (1.0f - w) * mKey.inverseScale0[0] + w * mKey.inverseScale1[0];
    s(1, 1) = (1.0f - w) * mKey.inverseScale0[1] + w * mKey.inverseScale1[1];
    m = AboutOrigin(s, mKey.origin) * m;
  }
  return m;
}

void cTextureMatrixAnimationController::Apply(cViewContext* context, const cRenderPart*) {
  // The device state is passed beside the context because the shader constant targets need it.
  Deliver(context, context->mpDeviceState, mKey.targetType, mKey.target, ComputeTransform(context->mfFrameValue));
}

void cTextureMatrixAnimationController::ApplyForValidation(cJQGraphic4DeviceStateDX* state,
                                                           const cRenderShaderContext&) {
  Deliver(nullptr, state, mKey.targetType, mKey.target, ComputeTransform(kValidationTime));
}

// ---- tile animation ----

bool cTextureTileAnimationController::KeyDataEquals(const cShaderControllerBase& other) const {
  const auto& o = static_cast<const cTextureTileAnimationController&>(other);
  return std::memcmp(&o.mKey, &mKey, sizeof(mKey)) == 0;
}

void cTextureTileAnimationController::GetTile(float t, uint32* column, uint32* row) const {
  // Fewer than one tile across or down would divide by zero: such counts are taken as 1.
  const uint32 across = mKey.across < 1 ? 1u : static_cast<uint32>(mKey.across);
  const uint32 down = mKey.down < 1 ? 1u : static_cast<uint32>(mKey.down);
  // The frame number as an unsigned 32-bit count (negative and huge times wrap as the
  // unsigned conversion does, without leaving the range).
  double f = std::floor(static_cast<double>(t) * mKey.framesPerSecond);
  // Infinity and NaN have no remainder to work with, so they show the first tile.
  if (!std::isfinite(f)) f = 0.0;
  // fmod keeps the sign of its input, hence the correction below. With a 4 x 4 grid, frame -1
  // becomes 4294967295, whose remainder by 16 is 15: the last tile, column 3 and row 3.
  f = std::fmod(f, 4294967296.0);
  if (f < 0.0) f += 4294967296.0;
  // The tile count in 64 bits: across x down can pass 32 bits (and would
  // wrap, to 0 for 65536 x 65536).
  const uint32 frame = static_cast<uint32>(static_cast<uint64>(f) % (static_cast<uint64>(across) * down));
  *column = frame % across;
  *row = frame / across;
}

// Shrinks the 0..1 range to one tile and moves it to the current one. With 4 x 4 tiles at 1 frame
// per second, time 10 gives frame 10, column 2 and row 2, so both coordinates run from 0.5 to
// 0.75.
cMatrix3 cTextureTileAnimationController::ComputeTransform(float t) const {
  // The counts get the same lower limit of 1 as in GetTile; otherwise offset and tile size would
  // not match.
  const float across = mKey.across < 1 ? 1.0f : static_cast<float>(mKey.across);
  const float down = mKey.down < 1 ? 1.0f : static_cast<float>(mKey.down);
  uint32 column, row;
  GetTile(t, &column, &row);
  cMatrix3 m;
  m(0, 0) = 1.0f / across;
  m(1, 1) = 1.0f / down;
  m(0, 2) = static_cast<float>(column) / across;
  m(1, 2) = static_cast<float>(row) / down;
  return m;
}

void cTextureTileAnimationController::Apply(cViewContext* context, const cRenderPart*) {
  Deliver(context, context->mpDeviceState, mKey.targetType, mKey.target, ComputeTransform(context->mfFrameValue));
}

void cTextureTileAnimationController::ApplyForValidation(cJQGraphic4DeviceStateDX* state,
                                                         const cRenderShaderContext&) {
  Deliver(nullptr, state, mKey.targetType, mKey.target, ComputeTransform(kValidationTime));
}

// Adds no reference itself; the object is handed out through its cIShaderController base.
cIJQUnknown* NewTextureMatrixAnimationController() {
  return static_cast<cIShaderController*>(new cTextureMatrixAnimationController());
}
cIJQUnknown* NewTextureTileAnimationController() {
  return static_cast<cIShaderController*>(new cTextureTileAnimationController());
}
