#pragma once
// The colour scalar controllers: they set the fixed-function texture factor (A8R8G8B8) that
// texture blend stages can select. A constant or attribute colour, optionally multiplied by the
// shape colour or a texture light's data; a colour whose alpha follows a periodic wave; or the
// colour of one light reaching the draw.
#include "scenegraph/materials/LightingControllers.h"

class cColorScalarController final : public cShaderControllerBase {
 public:
  cColorScalarController() : cShaderControllerBase(kIIDColorScalarController) {}
  void SetColorSource(const sColorSource& colour, const sScalarSource& alpha) {
    mKey.colour = colour;
    mKey.alpha = alpha;
  }
  void SetAlphaSource(const sScalarSource& alpha) { mKey.alpha = alpha; }
  void SetShapeColorIndex(sint32 index) { mKey.shapeColorIndex = index; }
  void SetTextureLightColor(sint32 selector, sint32 index) {
    mKey.textureLightSelector = selector;
    mKey.textureLightIndex = index;
  }

  uint32 GetDynamicFlags() override;
  void RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext& context) override;
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;
  // The factor for a draw item (null: the constants).
  uint32 ComputeFactor(const cRenderPart* item) const;

 private:
  struct {
    sColorSource colour;
    sScalarSource alpha;
    sint32 shapeColorIndex = -1;
    sint32 textureLightSelector = -1;
    sint32 textureLightIndex = 0;
  } mKey;
};

class cAnimatedAlphaColorScalarController final : public cShaderControllerBase {
 public:
  cAnimatedAlphaColorScalarController() : cShaderControllerBase(kIIDAnimatedAlphaColorScalarController) {}
  void SetColor(uint32 argb) { mKey.colour = argb; }
  void SetAlphaAnimation(float frequency, float phase, float alpha0, float alpha1, uint32 wave) {
    mKey.frequency = frequency;
    mKey.phase = phase;
    mKey.alpha0 = alpha0;
    mKey.alpha1 = alpha1;
    mKey.wave = wave;
  }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;
  uint32 ComputeFactor(float time) const;

 private:
  struct {
    uint32 colour = 0;
    float frequency = 0.0f, phase = 0.0f, alpha0 = 0.0f, alpha1 = 1.0f;
    uint32 wave = 1;
  } mKey;
};

class cLightRadianceColorScalarController final : public cShaderControllerBase {
 public:
  cLightRadianceColorScalarController() : cShaderControllerBase(kIIDLightRadianceColorScalarController) {}
  void SetLightRadiance(uint32 type, uint32 index, const float scale[3]) {
    mKey.type = type;
    mKey.index = index;
    for (int i = 0; i < 3; ++i) mKey.scale[i] = scale[i];
  }
  uint32 GetDynamicFlags() override { return mKey.type != 12 ? kControllerDynamicPerDraw : 0; }
  // Without a light of the type at the index the factor stays as the pass sets it: the pass's
  // factor is put back when this controller replaced it on an earlier draw of the same shader
  // (a one-pass shader does not apply its state block between draws).
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 private:
  struct {
    uint32 type = 12, index = 0;
    float scale[3] = {0.0f, 0.0f, 0.0f};
  } mKey;
  // Not key data: the factor the device state held before this controller replaced it, the
  // factor it wrote, and the shader it did so for (null: nothing replaced).
  uint32 mnPassFactor = 0, mnWrittenFactor = 0;
  const void* mpReplacedShader = nullptr;
};

cIJQUnknown* NewColorScalarController();
cIJQUnknown* NewAnimatedAlphaColorScalarController();
cIJQUnknown* NewLightRadianceColorScalarController();
