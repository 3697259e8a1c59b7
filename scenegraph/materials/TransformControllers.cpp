/*
 * Loads fixed-function world, projection and texture matrices from a view context and a render
 * part. The texture controller builds a user matrix from constants or part attributes and may
 * combine it with a camera, orientation or projection base. GetDynamicFlags decides whether that
 * user matrix is cached and whether work is needed per draw; Apply reads the cache, so
 * GetDynamicFlags has to run again after the key changes. What depends on neither attributes nor a
 * base can be recorded once through RecordStaticState.
 */
#include "scenegraph/materials/TransformControllers.h"

#include <cmath>
#include <cstring>

#include "graphics/device/JQGraphic4DeviceStateDX.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "scenegraph/materials/ShaderLights.h"

using namespace nShaderControllers;

namespace {

constexpr float kTwoPi = 6.2831855f;

// A missing item or transform gives a default transform, so callers need no null test of their
// own.
cTransform GeomToCamera(const cRenderPart* item) {
  return item && item->mpTransform ? item->mpTransform[0] : cTransform();
}

void SetModelTransform(cViewContext* context, const cTransform& t) {
  if (context && context->mpDeviceState) context->mpDeviceState->SetWorldTransform(t.ToMatrix4().m);
}

void SetProjection(cViewContext* context, const cMatrix4& m) {
  if (context && context->mpDeviceState) context->mpDeviceState->SetProjectionTransform(m.m);
}

// The constants in the source are the fallback when the part does not deliver the attribute, so
// out is filled either way.
template <uint32 N>
void ReadSource(const sAttributeSource<N>& source, const cRenderPart* item, float out[N]) {
  if (!ReadAttributeFloats(item, source.offset, N, out)) std::memcpy(out, source.values, sizeof(float) * N);
}

// The offsets sit in the last column, which suits matrices applied to a column (u, v, 1).
cMatrix3 Translation2D(float u, float v) {
  cMatrix3 m;
  m(0, 2) = u;
  m(1, 2) = v;
  return m;
}

// Compares bits, so -0.0 or a tiny rounding difference counts as not identity. RecordStaticState
// then records a matrix it could have skipped, which does not change the result.
bool IsIdentity(const cMatrix3& m) {
  const cMatrix3 id;
  return std::memcmp(m.m, id.m, sizeof(m.m)) == 0;
}

// Each hex digit of order names the source row, the highest digit being for row 0. 0x0123 changes
// nothing and 0x0132 swaps the last two rows; a digit of 4 or more keeps the row in its place.
cMatrix4 ReorderRows(const cMatrix4& m, uint16 order) {
  cMatrix4 out;
  for (int i = 0; i < 4; ++i) {
    const int source = (order >> (12 - 4 * i)) & 0xF;
    const int row = source < 4 ? source : i;
    for (int j = 0; j < 4; ++j) out(i, j) = m(row, j);
  }
  return out;
}

// Rows of a 4 x 4 base combined with the user matrix: 2-D rows 0, 1 from base rows 0, 1 and 3;
// 3-D rows 0..2 from base rows 0..2.
cMatrix4 CombineWithUser(const cMatrix4& base, const cMatrix3& u, bool threeD) {
  // Starting from a copy keeps the rows that are not combined. In 2-D, a user matrix that shifts u
  // by 0.5 makes row 0 equal to base row 0 plus 0.5 times base row 3.
  cMatrix4 out = base;
  const int rows = threeD ? 3 : 2;
  const int third = threeD ? 2 : 3;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 4; ++j) out(i, j) = u(i, 0) * base(0, j) + u(i, 1) * base(1, j) + u(i, 2) * base(third, j);
  return out;
}

// The fourth row and column keep the values of a default matrix, which this code relies on being
// the identity.
cMatrix4 Widen3(const cMatrix3& m) {
  cMatrix4 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out(i, j) = m(i, j);
  return out;
}

}  // namespace

cMatrix4 WidenTextureMatrix(const cMatrix3& m, uint16 order) { return ReorderRows(Widen3(m), order); }

// The type record carries the coordinate count and the projection flag, and the matrix has its own
// record. Both are applied together so that a stage does not keep the count of an earlier matrix.
void ApplyTextureTransform(cViewContext* context, uint32 stage, const cMatrix4& m, uint8 count, uint8 projected) {
  cFFTextureTransformTypeState type(stage, count, projected);
  ApplyRecord(context, type);
  cFFTextureTransformState transform(stage);
  std::memcpy(transform.matrix, m.m, sizeof(transform.matrix));
  ApplyRecord(context, transform);
}

// ---- model transforms ----

void cFFModelTransformController::Apply(cViewContext* context, const cRenderPart* item) {
  // Mode 1 loads the part's own transform, any other mode a default one.
  SetModelTransform(context, mKey.mode == 1 ? GeomToCamera(item) : cTransform());
}

void cFFScaleModelTransformController::Apply(cViewContext* context, const cRenderPart* item) {
  // Preset with the key's constant because the result of the attribute read is not checked.
  float s = mKey.scale;
  ReadAttributeFloats(item, mKey.offset, 1, &s);
  cTransform t;
  t.SetScale(s, s, s);
  t.Concatenate(GeomToCamera(item));
  SetModelTransform(context, t);
}

bool cFFScaleModelTransformController::KeyDataEquals(const cShaderControllerBase& other) const {
  // The cast is unchecked, so the caller must already know that both controllers are of this
  // class.
  const auto& o = static_cast<const cFFScaleModelTransformController&>(other);
  return std::memcmp(&o.mKey, &mKey, sizeof(mKey)) == 0;
}

void cFFDepthOffsetController::Apply(cViewContext* context, const cRenderPart*) {
  // Works on a copy, so the context keeps the projection that Restore loads again. With an offset
  // of 16 and element 13 equal to 1, element 9 changes by -16/32768, about -0.00049.
  cMatrix4 m = context->mProjection;
  m.m[9] += static_cast<float>(mnDepthOffset) * (-1.0f / 32768.0f) * m.m[13];
  SetProjection(context, m);
}

// Without this the shifted projection would stay in the device state for later draws.
void cFFDepthOffsetController::Restore(cViewContext* context) { SetProjection(context, context->mProjection); }

// ---- texture matrix ----

void cFFTextureMatrixController::SetRotation2D(const sAttributeSource<1>& angle) {
  mKey.angle = angle;
  // The flag makes Apply combine the user matrix with a base. Without a base the user matrix is
  // loaded whatever the flag says.
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetRotation3D(const sAttributeSource<1>& angle, const sAttributeSource<3>& axis) {
  mKey.angle = angle;
  mKey.axis = axis;
  // Selects the quaternion branch of ComputeUserMatrix, which does not read the scale vector,
  // translation or origin.
  mKey.rotation3D = 1;
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetScale(const sAttributeSource<1>& scale) {
  mKey.scale = scale;
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetScaleVector(const sAttributeSource<2>& scale) {
  mKey.scaleVector = scale;
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetTranslation(const sAttributeSource<2>& translation) {
  mKey.translation = translation;
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetOrigin(const sAttributeSource<2>& origin) {
  mKey.origin = origin;
  mKey.userMatrix = 1;
}

void cFFTextureMatrixController::SetInvert(bool invert) {
  mKey.invert = invert ? 1 : 0;
  mKey.userMatrix = 1;
}

bool cFFTextureMatrixController::KeyDataEquals(const cShaderControllerBase& other) const {
  const auto& o = static_cast<const cFFTextureMatrixController&>(other);
  return std::memcmp(&o.mKey, &mKey, sizeof(mKey)) == 0;
}

bool cFFTextureMatrixController::UsesAttributes() const {
  // An offset of -1 marks a source that has constants alone; one other value is enough to make the
  // matrix depend on the part.
  return mKey.angle.offset != -1 || mKey.axis.offset != -1 || mKey.scale.offset != -1 ||
         mKey.scaleVector.offset != -1 || mKey.translation.offset != -1 || mKey.origin.offset != -1;
}

cMatrix3 cFFTextureMatrixController::ComputeUserMatrix(const cRenderPart* item) const {
  float angle, scale;
  ReadSource(mKey.angle, item, &angle);
  ReadSource(mKey.scale, item, &scale);
  // Angles are in turns: whole turns are dropped first (exactly, the remainder of a float by 1
  // has no rounding), so that the initial full turn and any other whole number of turns give
  // no rotation at all rather than one off by the rounding of 2 pi.
  if (std::isfinite(angle)) angle = std::remainder(angle, 1.0f);
  cMatrix3 m;
  if (mKey.rotation3D) {
    float axis[3];
    ReadSource(mKey.axis, item, axis);
    cVector3 a{axis[0], axis[1], axis[2]};
    // An axis of zero length has no direction, so the z axis takes its place.
    if (a.Normalize() == 0.0f) a = {0.0f, 0.0f, 1.0f};
    // A unit quaternion holds the sine and cosine of half the angle: a quarter turn uses an eighth
    // of 2 pi here.
    const float half = angle * kTwoPi * 0.5f;
    const float s = std::sin(half);
    const cQuaternion q(a.x * s, a.y * s, a.z * s, std::cos(half));
    m = q.ToMatrix3();
    for (float& e : m.m) e *= scale;
  } else {
    // The origin is the fixed point of scale and rotation. With origin 0.5, scale 2 and nothing
    // else, u = 1 becomes 0.5, then 1, then 1.5, while u = 0.5 stays put.
    float sv[2], tr[2], origin[2];
    ReadSource(mKey.scaleVector, item, sv);
    ReadSource(mKey.translation, item, tr);
    ReadSource(mKey.origin, item, origin);
    cMatrix3 s;
    s(0, 0) = scale * sv[0];
    s(1, 1) = scale * sv[1];
    const float c = std::cos(angle * kTwoPi), sn = std::sin(angle * kTwoPi);
    cMatrix3 r;
    r(0, 0) = c, r(0, 1) = -sn, r(1, 0) = sn, r(1, 1) = c;
    // Applied right to left to (u, v, 1): minus origin, scale, rotation, translation, plus origin.
    m = Translation2D(origin[0], origin[1]) * Translation2D(tr[0], tr[1]) * r * s *
        Translation2D(-origin[0], -origin[1]);
  }
  // Comes last, so it inverts the whole combination, including the origin shifts.
  if (mKey.invert) m = m.Invert();
  return m;
}

uint32 cFFTextureMatrixController::GetDynamicFlags() {
  // Cleared first, so a matrix from an earlier key is not reused once the key depends on
  // attributes.
  mbCached = false;
  if (UsesAttributes()) return kControllerDynamicPerDraw;
  // The user part is constant here and is computed once, but the base follows the camera or the
  // part, so Apply still has to run per draw.
  if (mKey.base != kBaseNone) {
    mCachedUser = ComputeUserMatrix(nullptr);
    mbCached = true;
    return kControllerDynamicPerDraw;
  }
  return 0;
}

void cFFTextureMatrixController::RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext&) {
  // Handles just the case for which GetDynamicFlags returns 0; the other cases are left to Apply.
  if (!recorder || UsesAttributes() || mKey.base != kBaseNone) return;
  const cMatrix3 user = ComputeUserMatrix(nullptr);
  // Nothing is recorded for a matrix that would leave the coordinates unchanged.
  if (IsIdentity(user) && mKey.order == 0x0123) return;
  cFFTextureTransformState transform(mKey.stage);
  const cMatrix4 m = WidenTextureMatrix(user, mKey.order);
  std::memcpy(transform.matrix, m.m, sizeof(transform.matrix));
  recorder->ApplyState(transform);
  // Count 2 without projection matches the default branch of Apply.
  cFFTextureTransformTypeState type(mKey.stage, 2, 0);
  recorder->ApplyState(type);
}

void cFFTextureMatrixController::Apply(cViewContext* context, const cRenderPart* item) {
  const cMatrix3 user = mbCached ? mCachedUser : ComputeUserMatrix(item);
  const bool hasUser = mKey.userMatrix != 0;
  const bool threeD = mKey.rotation3D != 0;
  switch (mKey.base) {
    case kBaseCameraToGlobal: {
      // The rows are reordered before the user matrix is combined, so the user matrix acts on the
      // rows in their final order.
      cMatrix4 m = ReorderRows(context->mCameraTransform.ToMatrix4(), mKey.order);
      if (hasUser) m = CombineWithUser(m, user, threeD);
      ApplyTextureTransform(context, mKey.stage, m, 3, 0);
      break;
    }
    case kBaseOrientCameraToGlobal: {
      // Takes the rotation part alone, so moving the camera without turning it leaves the result
      // unchanged.
      cMatrix3 m = context->mCameraTransform.mMatrix;
      if (hasUser) m = user * m;
      ApplyTextureTransform(context, mKey.stage, Widen3(m), 3, 0);
      break;
    }
    case kBaseOrientToCamera: {
      // The rotation taking (0, 0, 1) to the direction from the camera to the geometry's
      // origin; when the two coincide the direction is zero and the identity is used.
      cVector3 d = GeomToCamera(item).mvTranslation;
      cMatrix3 m;
      if (d.Normalize() > 0.0f && std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) {
        const cVector3 z{0.0f, 0.0f, 1.0f};
        const float dot = d.z;
        // Near the opposite direction both the cross product and 1 + dot approach zero, and the
        // quaternion below could not be normalized reliably.
        if (dot < -0.999999f) {
          m(0, 0) = -1.0f, m(2, 2) = -1.0f;  // half turn about y
        } else {
          const cVector3 axis{z.y * d.z - z.z * d.y, z.z * d.x - z.x * d.z, z.x * d.y - z.y * d.x};
          // Cross product and 1 + dot, once normalized, give the shortest rotation without
          // trigonometry. For d = (1, 0, 0) this is (0, 1, 0, 1) before normalizing, a quarter
          // turn about y.
          cQuaternion q(axis.x, axis.y, axis.z, 1.0f + dot);
          q.Normalize();
          m = q.ToMatrix3();
        }
      }
      if (hasUser) m = user * m;
      ApplyTextureTransform(context, mKey.stage, Widen3(m), 3, 0);
      break;
    }
    case kBaseCameraToClip: {
      cMatrix4 m = ReorderRows(context->mProjection, mKey.order);
      if (hasUser) m = CombineWithUser(m, user, threeD);
      // All four coordinates are passed on with the projection flag, as a clip-space position
      // still needs the division by its last coordinate.
      ApplyTextureTransform(context, mKey.stage, m, 4, 1);
      break;
    }
    default:
      ApplyTextureTransform(context, mKey.stage, WidenTextureMatrix(user, mKey.order), 2, 0);
      break;
  }
}

// Uses fixed matrices because no camera or part is at hand, with the same count and projection
// flag that Apply would use for the base.
void cFFTextureMatrixController::ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext&) {
  if (!state) return;
  cMatrix4 m;
  uint8 count = 3, projected = 0;
  if (mKey.base == kBaseNone) {
    count = 2;
  } else if (mKey.base == kBaseCameraToClip) {
    count = 4;
    projected = 1;
    // Gives the matrix a perspective form: the last row becomes (0, 0, 1, 0), so the fourth output
    // is the third input.
    m(2, 3) = -0.1f;
    m(3, 2) = 1.0f;
    m(3, 3) = 0.0f;
  } else {
    const float a[3] = {kTwoPi / 4.0f, kTwoPi / 2.0f, kTwoPi / 8.0f};
    cMatrix3 r;
    // Multiplies rotations about x, y and z in that order, by a quarter, a half and an eighth of a
    // turn. The indices i and j are the two axes that follow k cyclically.
    for (int k = 0; k < 3; ++k) {
      cMatrix3 step;
      const int i = (k + 1) % 3, j = (k + 2) % 3;
      step(i, i) = std::cos(a[k]), step(i, j) = -std::sin(a[k]);
      step(j, i) = std::sin(a[k]), step(j, j) = std::cos(a[k]);
      r = step * r;
    }
    m = Widen3(r);
  }
  cFFTextureTransformTypeState type(mKey.stage, count, projected);
  state->ApplyState(type);
  cFFTextureTransformState transform(mKey.stage);
  std::memcpy(transform.matrix, m.m, sizeof(transform.matrix));
  state->ApplyState(transform);
}

// The cast fixes the base through which the cIJQUnknown pointer is obtained, as in the other
// factories below.
cIJQUnknown* NewFFModelTransformController() { return static_cast<cIShaderController*>(new cFFModelTransformController()); }
cIJQUnknown* NewFFScaleModelTransformController() {
  return static_cast<cIShaderController*>(new cFFScaleModelTransformController());
}
cIJQUnknown* NewFFTextureMatrixController() { return static_cast<cIShaderController*>(new cFFTextureMatrixController()); }
cIJQUnknown* NewFFDepthOffsetController() { return static_cast<cIShaderController*>(new cFFDepthOffsetController()); }
