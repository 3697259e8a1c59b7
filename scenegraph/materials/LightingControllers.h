#pragma once
// The fixed-function lighting controllers: the device lights of a draw (ambient colour and one
// light per directional, point and spot light of the draw item), the fixed-function material
// (constants, material attributes and the shape colour) and the state carried by one
// non-standard light (the fog of a linear-fog light, the cull and fill modes of a draw-state
// light).
#include "scenegraph/materials/ShaderController.h"

// A colour's red, green, blue source and its alpha source: attribute offsets (-1 none) and
// constants.
struct sColorSource {
  sint32 offset = -1;
  float rgb[3] = {0.0f, 0.0f, 0.0f};
};
struct sScalarSource {
  sint32 offset = -1;
  float value = 0.0f;
};

class cFFLightingController final : public cShaderControllerBase {
 public:
  cFFLightingController() : cShaderControllerBase(kIIDFFLightingController) {}
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;
};

class cFFMaterialController final : public cShaderControllerBase {
 public:
  cFFMaterialController();

  void SetAmbient(const sColorSource& colour, const sScalarSource& alpha) { SetColour(0, colour, alpha); }
  void SetAmbientAlpha(const sScalarSource& alpha) { mKey.colours[0].alpha = alpha; }
  void SetDiffuse(const sColorSource& colour, const sScalarSource& alpha) { SetColour(1, colour, alpha); }
  void SetDiffuseAlpha(const sScalarSource& alpha) { mKey.colours[1].alpha = alpha; }
  void SetSpecular(const sColorSource& colour, const sScalarSource& alpha) { SetColour(2, colour, alpha); }
  void SetSpecularAlpha(const sScalarSource& alpha) { mKey.colours[2].alpha = alpha; }
  void SetEmissive(const sColorSource& colour, const sScalarSource& alpha) { SetColour(3, colour, alpha); }
  void SetEmissiveAlpha(const sScalarSource& alpha) { mKey.colours[3].alpha = alpha; }
  void SetPower(const sScalarSource& power) { mKey.power = power; }
  void SetShapeColorIndex(sint32 index) { mKey.shapeColorIndex = index; }

  // 1 when a source reads an attribute or the shape colour is applied, else 0.
  uint32 GetDynamicFlags() override;
  void RecordStaticState(cJQGraphic4DeviceStateDX* recorder, const cRenderShaderContext& context) override;
  void Apply(cViewContext* context, const cRenderPart* item) override;
  uint32 KeyDataHash() const override { return HashBytes(&mKey, sizeof(mKey), 0); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 private:
  struct sColour {
    sColorSource rgb;
    sScalarSource alpha;
  };
  void SetColour(int i, const sColorSource& colour, const sScalarSource& alpha) {
    mKey.colours[i].rgb = colour;
    mKey.colours[i].alpha = alpha;
  }
  bool UsesAttributes() const;
  void Fill(class cFFMaterialState& record, const cRenderPart* item) const;

  struct {
    sColour colours[4];  // ambient, diffuse, specular, emissive
    sScalarSource power;
    sint32 shapeColorIndex = -1;
  } mKey;
};

class cNonStandardLightController final : public cShaderControllerBase {
 public:
  cNonStandardLightController() : cShaderControllerBase(kIIDNonStandardLightController) {}
  void SetLight(uint32 type, uint32 index) {
    mnType = type;
    mnIndex = index;
  }
  uint32 GetDynamicFlags() override { return kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;
  uint32 KeyDataHash() const override { return HashCombine(HashUInt32(mnIndex), HashUInt32(mnType)); }
  bool KeyDataEquals(const cShaderControllerBase& other) const override {
    const auto& o = static_cast<const cNonStandardLightController&>(other);
    return o.mnType == mnType && o.mnIndex == mnIndex;
  }

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;

 private:
  uint32 mnType = 0, mnIndex = 0;
};

cIJQUnknown* NewFFLightingController();
cIJQUnknown* NewFFMaterialController();
cIJQUnknown* NewNonStandardLightController();
