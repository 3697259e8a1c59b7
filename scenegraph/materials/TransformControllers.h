#pragma once
// The fixed-function transform controllers: the model transform of each draw (the draw item's
// geometry-to-camera transform or the identity), a uniformly scaled model transform, the
// texture-coordinate transform of one texture stage (a user matrix built from rotation, scale,
// translation and origin sources, optionally on top of a camera or projection base) and a depth
// offset applied through the projection.
#include "math/MathTypes.h"
#include "scenegraph/materials/ShaderController.h"

class cRenderStateValue;

// A value taken from the draw item's attribute block at the offset when the offset is not -1
// and the item has a block, else the constants.
template <uint32 N>
struct sAttributeSource {
  sint32 offset = -1;
  float values[N] = {};
};

class cFFModelTransformController final : public cShaderControllerBase {
 public:
  cFFModelTransformController() : cShaderControllerBase(kIIDFFModelTransformController) {}
  // 1 the draw item's geometry-to-camera transform, 0 the identity.
  void SetMode(uint8 mode) { mKey.mode = mode; }
  uint8 GetMode() const { return mKey.mode; }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override {
    return static_cast<const cFFModelTransformController&>(other).mKey.mode == mKey.mode;
  }

 private:
  struct {
    uint8 mode = 1;
  } mKey;
};

class cFFScaleModelTransformController final : public cShaderControllerBase {
 public:
  cFFScaleModelTransformController() : cShaderControllerBase(kIIDFFScaleModelTransformController) {}
  void SetScaleSource(sint32 offset, float constant) {
    mKey.offset = offset;
    mKey.scale = constant;
  }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 private:
  struct {
    sint32 offset = -1;
    float scale = 1.0f;
  } mKey;
};

class cFFDepthOffsetController final : public cShaderControllerBase {
 public:
  cFFDepthOffsetController() : cShaderControllerBase(kIIDFFDepthOffsetController) {}
  void SetDepthOffset(sint32 offset) { mnDepthOffset = offset; }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw | kControllerDynamicRestore; }
  // The draw context's camera-to-clip matrix with d x (-1/32768) x element 13 added to element 9.
  void Apply(cViewContext* context, const cRenderPart* item) override;
  // The draw context's own camera-to-clip matrix again.
  void Restore(cViewContext* context) override;
  uint32 KeyDataHash() const override { return HashBytes(&mnDepthOffset, 4, 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override {
    return static_cast<const cFFDepthOffsetController&>(other).mnDepthOffset == mnDepthOffset;
  }

 private:
  sint32 mnDepthOffset = 0;
};

class cFFTextureMatrixController final : public cShaderControllerBase {
 public:
  enum : uint16 { kBaseNone = 0, kBaseCameraToGlobal, kBaseOrientCameraToGlobal, kBaseOrientToCamera, kBaseCameraToClip };

  cFFTextureMatrixController() : cShaderControllerBase(kIIDFFTextureMatrixController) {}

  void SetStage(uint32 stage) { mKey.stage = stage; }
  void SetBase(uint16 base) { mKey.base = base; }
  // Four 4-bit source row numbers, highest nibble for row 0.
  void SetOrder(uint16 order) { mKey.order = order; }
  void SetRotation2D(const sAttributeSource<1>& angle);
  void SetRotation3D(const sAttributeSource<1>& angle, const sAttributeSource<3>& axis);
  void SetScale(const sAttributeSource<1>& scale);
  void SetScaleVector(const sAttributeSource<2>& scale);
  void SetTranslation(const sAttributeSource<2>& translation);
  void SetOrigin(const sAttributeSource<2>& origin);
  void SetInvert(bool invert);

  void RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext& context) override;
  uint32 GetDynamicFlags() override;
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

  // The user matrix for a draw item (null: the constants): column form for (u, v, 1) with the
  // translation in the third column, or the 3-D rotation.
  cMatrix3 ComputeUserMatrix(const cRenderPart* item) const;
  bool UsesAttributes() const;

 private:
  struct sKey {
    uint32 stage = 0;
    uint16 base = 0;
    uint16 order = 0x0123;
    uint8 userMatrix = 0, rotation3D = 0, invert = 0, reserved = 0;
    sAttributeSource<1> angle{-1, {1.0f}};
    sAttributeSource<3> axis{-1, {0.0f, 0.0f, 1.0f}};
    sAttributeSource<1> scale{-1, {1.0f}};
    sAttributeSource<2> scaleVector{-1, {1.0f, 1.0f}};
    sAttributeSource<2> translation{-1, {0.0f, 0.0f}};
    sAttributeSource<2> origin{-1, {0.0f, 0.0f}};
  } mKey;
  cMatrix3 mCachedUser;
  bool mbCached = false;
};

// A 3 x 3 column-form texture matrix widened to 4 x 4 (rows and columns 0..2), then its rows
// reordered by a component order; shared with the texture animation controllers.
cMatrix4 WidenTextureMatrix(const cMatrix3& m, uint16 order = 0x0123);
// Hands the transform-type record and then the texture-transform record for a stage.
void ApplyTextureTransform(cViewContext* context, uint32 stage, const cMatrix4& m, uint8 count, uint8 projected);

cIJQUnknown* NewFFModelTransformController();
cIJQUnknown* NewFFScaleModelTransformController();
cIJQUnknown* NewFFTextureMatrixController();
cIJQUnknown* NewFFDepthOffsetController();
