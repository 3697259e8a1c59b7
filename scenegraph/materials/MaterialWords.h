#pragma once
// The word tables of the material-definition language: each command or
// expression function that takes a word from a fixed list (a cull mode, a
// blend factor, a light type, a device capability, ...) looks it up in one of
// these name/value tables. Lookups are exact and case-sensitive; a word a
// table does not hold raises the script error "Unknown enum '%s'".
#include <string_view>

#include "command/JQCommandNameTable.h"
#include "framework/core/JQTypes.h"

enum eMaterialWords : uint32 {
  kWordsVertexUsage,           // vertexFormatRange, hasVertexFormat, outVertexFormat, ...
  kWordsVertexElementType,     // outVertexFormat
  kWordsWaveform,              // textureMatrixAnimation, colorScalar
  kWordsLightType,             // numLightsPred, numLightsOfType, nonStandardLight, ...
  kWordsRenderTargetKind,      // renderTarget
  kWordsViewportMode,          // renderTarget -setViewport
  kWordsAnimationTarget,       // textureTileAnimation, textureMatrixAnimation -targetType
  kWordsColorSource,           // ffPerVertexColor
  kWordsTexCoordSource,        // ffTextureCoordsSource
  kWordsTextureTransformCount, // textureTransformType
  kWordsTextureProjection,     // textureTransformType
  kWordsCullMode,              // cullmode
  kWordsFillMode,              // fillmode
  kWordsShading,               // shading
  kWordsBlendSide,             // alphaBlend
  kWordsBlendFactor,           // alphaBlend
  kWordsBlendOperation,        // alphaBlend
  kWordsAlphaComparison,       // alphaTestFunction
  kWordsDepthComparison,       // depthTestFunction, forceDepthTestFailCondition -else
  kWordsDepthFailCondition,    // forceDepthTestFailCondition
  kWordsStencilComparison,     // stencilFunction
  kWordsStencilOperation,      // stencilOperation
  kWordsFogMode,               // fog
  kWordsAddressMode,           // textureAddressing
  kWordsWrapFlag,              // texCoordInterpolation
  kWordsTextureFilter,         // textureFilter, textureFilterHint
  kWordsMipFilter,             // textureMIPFilter, textureMIPFilterHint
  kWordsBlendRegister,         // textureBlend
  kWordsRegisterModifier,      // textureBlend
  kWordsTextureBlendOperation, // textureBlend
  kWordsConstantBinding,       // bindConstants -bindingID
  kWordsConstantType,          // bindConstants -constantType
  kWordsProgramTarget,         // shaderProgram -target
  kWordsProgramMethod,         // shaderProgram -method
  kWordsRequirement,           // validateRenderShaderContext
  kWordsShaderFlag,            // flagPred, validateRenderShaderContext
  kWordsIntegerDeviceCap,      // queryIntegerGraphicsDeviceCap
  kWordsBooleanDeviceCap,      // queryBooleanGraphicsDeviceCap
  kWordsContextFlag,           // isEnabled
  kMaterialWordTableCount
};

class cMaterialWordTable {
 public:
  explicit cMaterialWordTable(const sJQCommandEnumEntry* list) : mTable(list), mpList(list) {}
  // The value of the word, or the script error "Unknown enum '%s'".
  uint32 Lookup(const char* word) const { return static_cast<uint32>(mTable.Get(word)); }
  uint32 Lookup(const char* word, uint32 length) const;
  bool Find(std::string_view word, uint32* value) const;
  size_t GetCount() const { return mTable.GetCount(); }
  // The constant list the table was built from (ends with a null name).
  const sJQCommandEnumEntry* GetList() const { return mpList; }

 private:
  cJQCommandEnumTable mTable;
  const sJQCommandEnumEntry* mpList;
};

const cMaterialWordTable& MaterialWords(eMaterialWords table);

// Lengths of the keywords the shaderSource block looks for.
constexpr uint32 kEndShaderSourceLength = 15;  // "endShaderSource"
constexpr uint32 kParseCommandLength = 14;     // "__parseCommand"
