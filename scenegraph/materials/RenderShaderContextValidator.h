#pragma once
// The render shader context validator: a shader-level controller holding a shader's
// requirements on the render shader context it is built for (vertex elements, flags, light
// counts by type, transform and morph channel counts, viewer render type). Validation fails
// when the context does not meet them, so that the material manager picks another shader or
// the error shader. It does nothing per draw.
#include <vector>

#include "scenegraph/materials/ShaderController.h"

// Light type names as messages write them: 0 "ambient" .. 6 "drawState", 7-11 "user0".."user4".
const char* GetLightTypeName(uint32 type);

class cRenderShaderContextValidator final : public cShaderControllerBase {
 public:
  // Modes of vertex-element and flag requirements.
  static constexpr uint8 kElementUnsupported = 0, kElementRequired = 1;
  static constexpr uint32 kFlagMustBeClear = 0, kFlagMustBeSet = 1, kFlagAny = 2;

  struct sElementRequirement {
    uint32 usage;
    uint8 usageIndex;
    uint8 mode;  // 1 required, 0 unsupported, anything else no requirement
  };

  cRenderShaderContextValidator() : cShaderControllerBase(kIIDRenderShaderContextValidator) {}
  // A new unregistered validator with the same requirements.
  cRenderShaderContextValidator* CloneRequirements() const;

  // Setters (the language checks the ranges before calling; values outside them are ignored).
  void AddVertexElementRequirement(uint32 usage, uint8 usageIndex, uint8 mode);
  void SetFlagRequirement(uint32 flag, uint32 mode);
  void SetLightCountRequirement(uint32 lightType, sint32 count);
  void SetTransformCountRequirement(sint32 count) { mnTransformCount = count; }
  void SetMorphChannelRequirement(sint32 count) { mnMorphChannelCount = count; }
  void SetViewerRenderTypeRequirement(sint32 type) { mnViewerRenderType = type; }

  // The condition commands' names for the same setters.
  void AddVertexElementCondition(uint32 usage, uint32 usageIndex, bool required) {
    AddVertexElementRequirement(usage, static_cast<uint8>(usageIndex), required ? kElementRequired : kElementUnsupported);
  }
  void AddFlagCondition(uint32 flag, bool value) { SetFlagRequirement(flag, value ? kFlagMustBeSet : kFlagMustBeClear); }
  void AddLightCountCondition(uint32 lightType, sint32 count) { SetLightCountRequirement(lightType, count); }
  void AddTransformCountCondition(sint32 count) { SetTransformCountRequirement(count); }
  void AddMorphTargetCountCondition(sint32 count) { SetMorphChannelRequirement(count); }
  void AddViewerRenderTypeCondition(sint32 type) { SetViewerRenderTypeRequirement(type); }

  const std::vector<sElementRequirement>& GetElementRequirements() const { return mElements; }
  uint32 GetFlagRequirement(uint32 flag) const { return flag < 3 ? mFlagModes[flag] : kFlagAny; }
  sint32 GetLightCountRequirement(uint32 type) const { return type < 12 ? mLightCounts[type] : -1; }
  sint32 GetTransformCountRequirement() const { return mnTransformCount; }
  sint32 GetMorphChannelRequirement() const { return mnMorphChannelCount; }
  sint32 GetViewerRenderTypeRequirement() const { return mnViewerRenderType; }

  uint32 KeyDataHash() const override;
  bool KeyDataEquals(const cShaderControllerBase& other) const override;

 protected:
  bool OnInitDeviceResourcesAndValidate(cJQGraphic4DX9Driver* caps, const cRenderShaderContext& context,
                                        bool hardwareVP, bool verbose) override;

 private:
  std::vector<sElementRequirement> mElements;
  uint32 mFlagModes[3] = {kFlagAny, kFlagAny, kFlagAny};
  sint32 mLightCounts[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  sint32 mnTransformCount = -1;
  sint32 mnMorphChannelCount = -1;
  sint32 mnViewerRenderType = -1;
};
