#pragma once
// The texture animation controllers: a coordinate transform that moves, rotates and scales with
// periodic waves, and one that steps through the tiles of a texture laid out as a grid of frames.
// Both deliver a 2 x 3 transform (u' = a u + b v + c, v' = d u + e v + f) to a fixed-function
// texture stage or to two float constant registers of the vertex or pixel program.
#include "math/MathTypes.h"
#include "scenegraph/materials/ShaderController.h"

// Target types.
enum : uint32 { kAnimTargetFixedFunction = 0, kAnimTargetVertexConstants = 1, kAnimTargetPixelConstants = 2 };

class cTextureMatrixAnimationController final : public cShaderControllerBase {
 public:
  cTextureMatrixAnimationController() : cShaderControllerBase(kIIDTextureMatrixAnimationController) {}

  void SetTarget(uint32 type, uint32 stageOrRegister) {
    mKey.targetType = type;
    mKey.target = stageOrRegister;
  }
  // Angles in turns.
  void SetRotationAnimation(float frequency, float phase, float angle0, float angle1, uint32 wave);
  void SetTranslationAnimation(float frequency, float phase, const float uv0[2], const float uv1[2], uint32 wave);
  // Stores the reciprocals of the scales.
  void SetScaleAnimation(float frequency, float phase, const float scale0[2], const float scale1[2], uint32 wave);
  void SetOrigin(float u, float v) {
    mKey.origin[0] = u;
    mKey.origin[1] = v;
  }

  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  // The computation of Apply at 10 seconds, onto the state object.
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

  // The column-form transform at time t (third row 0, 0, 1).
  cMatrix3 ComputeTransform(float t) const;

 private:
  struct sWave {
    float frequency = 0.0f, phase = 0.0f;
  };
  struct {
    uint32 targetType = 0, target = 0;
    sWave rotation;
    float angle[2] = {0.0f, 1.0f};
    uint32 rotationWave = 1;
    sWave scale;
    float inverseScale0[2] = {1.0f, 1.0f};
    float inverseScale1[2] = {2.0f, 2.0f};
    uint32 scaleWave = 1;
    sWave translation;
    float translation0[2] = {0.0f, 0.0f};
    float translation1[2] = {0.0f, 0.0f};
    uint32 translationWave = 1;
    float origin[2] = {0.5f, 0.5f};
  } mKey;
};

class cTextureTileAnimationController final : public cShaderControllerBase {
 public:
  cTextureTileAnimationController() : cShaderControllerBase(kIIDTextureTileAnimationController) {}

  void SetTarget(uint32 type, uint32 stageOrRegister) {
    mKey.targetType = type;
    mKey.target = stageOrRegister;
  }
  void SetTiles(sint32 across, sint32 down) {
    mKey.across = across;
    mKey.down = down;
  }
  void SetFramesPerSecond(float rate) { mKey.framesPerSecond = rate; }

  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

  // The tile shown at time t (column, row).
  void GetTile(float t, uint32* column, uint32* row) const;
  cMatrix3 ComputeTransform(float t) const;

 private:
  struct {
    uint32 targetType = 0, target = 0;
    sint32 across = 4, down = 4;
    float framesPerSecond = 1.0f;
  } mKey;
};

cIJQUnknown* NewTextureMatrixAnimationController();
cIJQUnknown* NewTextureTileAnimationController();
