#pragma once
// The shader constants controller: feeds the constant registers of a pass's vertex and pixel
// programs from bindings (a transform, the frame time, lights, a material attribute, literal
// data) that the material language's bindConstants command adds one by one. Validation checks
// the register ranges against the device and each binding's count; every draw computes all
// bound quantities for the draw item into the registers.
#include <vector>

#include "scenegraph/materials/ShaderController.h"

// One binding, 32 bytes, kept in the order added.
struct sShaderConstantBinding {
  uint8 bindingId = 20;
  uint8 registerSet = 0;  // 0 vertex float, 1 vertex integer, 2 vertex boolean, 3-5 the same for pixel
  uint8 dimension = 4;
  uint8 startChannel = 0;
  uint32 startRegister = 0;
  uint32 count = 1;
  sint32 attributeOffset = -1;
  float data[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(sShaderConstantBinding) == 32, "a binding entry is 32 bytes");

// Binding ids.
enum : uint8 {
  kBindGeomToCamera = 0,
  kBindCameraToGeom,
  kBindGlobalToCamera,
  kBindCameraToGlobal,
  kBindGeomToGlobal,
  kBindGlobalToGeom,
  kBindClipToCamera,
  kBindCameraToClip,
  kBindClipToViewTarget,
  kBindGeomToClip,
  kBindGeomToClipFromParentView,
  kBindClipToGeom,
  kBindGlobalToClip,
  kBindClipToGlobal,
  kBindCameraToClipWithDepthOffset,
  kBindPosesToCamera,
  kBindPosesToCameraPacked,
  kBindMorphWeights,
  kBindFrameInfo,
  kBindAmbientLight,
  kBindImmediateData,
  kBindAttributeData,
  kBindShapeColorIndex0,
  kBindLinearFog,
  kBindAllTextureLights,
  kBindAllStandardLightData,
  kBindAllStandardLightData2,
  kBindAllStandardLightCameraSpaceDirections,
  kBindAllStandardLightCameraSpacePositions,
  kBindAllStandardLightColors,
  kBindAllStandardLightColorsHalf,
  kBindAllStandardLightSquaredRangesPacked,
  kBindAllStandardLightFalloffRatesPacked,
  kBindAllStandardLightSpotHelper1Packed,
  kBindAllStandardLightSpotHelper2Packed,
  kBindAllStandardLightExtraData,
  kBindAllStandardLightLoopDataPerPixel,
  kBindAllStandardLightLoopDataPerVertex,
  kBindPerPixelLightColors,
  kBindingIdCount
};

class cShaderConstantsController final : public cShaderControllerBase {
 public:
  cShaderConstantsController() : cShaderControllerBase(kIIDShaderConstantsController) {}

  // Appends a copy and widens the range of the binding's register set.
  void AddBinding(const sShaderConstantBinding& entry);

  uint32 GetDynamicFlags() override { return mBindings.empty() ? 0 : kControllerDynamicPerDraw; }
  void Apply(cViewContext* context, const cRenderPart* item) override;
  void ApplyForValidation(cJQGraphic4DeviceStateDX* state, const cRenderShaderContext& context) override;

  uint32 KeyDataHash() const override;
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

  const std::vector<sShaderConstantBinding>& GetBindings() const { return mBindings; }
  // Lowest start register and the register past the highest bound, of one set.
  sint32 GetRangeStart(uint32 set) const { return mRanges[set].start; }
  uint32 GetRangeEnd(uint32 set) const { return mRanges[set].end; }

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;

 private:
  struct sRange {
    sint32 start = 0x7FFFFFFF;
    uint32 end = 0;
  } mRanges[6];
  std::vector<sShaderConstantBinding> mBindings;
};

cIJQUnknown* NewShaderConstantsController();
