#pragma once
// The shader description: the plain, device-free record of a shader that the material parser
// fills while it runs a material's "shader" block (or a "defaultState" block, whose description
// is cloned as the start of later shader blocks). The shader's Init reads it through GetData
// and builds the device objects from it.
#include <vector>

#include "framework/core/JQUnknown.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/materials/ShaderController.h"

constexpr uint32 kClsidShaderDescription = 0x7C17FF25;
constexpr uint32 kIIDShaderDescription = 0x5C17FF18;

constexpr uint32 kShaderStageCount = 16;

struct cShaderDescriptionPass {
  struct sStage {
    cTextureHandle texture;
    sint32 selector = 0;
  };
  cJQRefPtr<cIShaderGeometryItem> geometryItem;
  std::vector<cJQRefPtr<cIShaderController>> preprocessControllers;
  std::vector<cJQRefPtr<cIShaderController>> passControllers;
  cJQRefPtr<cJQGraphic4ShaderProgram> preprocessProgram;
  cJQRefPtr<cJQGraphic4VertexFormat> preprocessOutputFormat;
  cJQRefPtr<cJQGraphic4ShaderProgram> vertexProgram;
  cJQRefPtr<cJQGraphic4ShaderProgram> pixelProgram;
  cRenderStateList renderStates;
  sStage stages[kShaderStageCount];
  uint8 useGeometryVertexData = 0;  // "useGeomVertexDataState"
  uint8 modifiedEachFrame = 0;      // "modifiedEachFrameHint"
  uint8 renderEachFrame = 0;        // "renderEachFrame" or "renderAlways"
  uint8 clipAlways = 0;             // "clipAlways"
};

// Pair t (1..11) of light-count ranges: accepted counts of lights of type t; pair 0 unused.
struct sLightCountRange {
  sint32 minimum = -1;
  sint32 maximum = -1;
};

struct cShaderDescriptionData {
  sint32 layer = 0;
  std::vector<cJQRefPtr<cIShaderController>> shaderControllers;
  cRenderStateList shaderRenderStates;
  std::vector<cShaderDescriptionPass> passes;
  sLightCountRange lightCountRanges[12];
};

class cShaderDescription final : public cIJQUnknown {
 public:
  cShaderDescription() = default;
  cShaderDescription(const cShaderDescription&) = delete;
  cShaderDescription& operator=(const cShaderDescription&) = delete;

  // 1 and 0x5C17FF18, adding a reference.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // A new description with a copy of the data block: controllers, programs, formats and items
  // shared (one more reference each), render states copied, texture handles copied. The
  // render shader context validator among the shader controllers is copied too, so that the
  // condition commands of the copy's shader block do not add to the original's.
  bool Clone(uint32 iid, void** out);
  void SetLayer(sint32 layer) { mData.layer = layer; }
  // Pass setters do nothing for a negative pass and otherwise grow the pass list to pass + 1.
  void SetPassGeometryItem(sint32 pass, cIShaderGeometryItem* item);
  void SetPassPreprocessProgram(sint32 pass, cJQGraphic4ShaderProgram* program);
  void SetPassPreprocessOutputFormat(sint32 pass, cJQGraphic4VertexFormat* format);
  void AddPassPreprocessController(sint32 pass, cIShaderController* controller);
  void AddPassController(sint32 pass, cIShaderController* controller);
  void AddShaderController(cIShaderController* controller);
  void AddPassRenderState(sint32 pass, cRenderStateValue& record);
  void AddShaderRenderState(cRenderStateValue& record);
  // The stage's texture handle for the name (texture manager), and its selector. Stages
  // outside 0..15 are ignored.
  void SetPassTexture(sint32 pass, sint32 stage, const char* textureName, sint32 selector);
  void SetPassVertexProgram(sint32 pass, cJQGraphic4ShaderProgram* program);
  void SetPassPixelProgram(sint32 pass, cJQGraphic4ShaderProgram* program);
  void SetPassUseGeometryVertexData(sint32 pass, uint8 value);
  void SetPassModifiedEachFrame(sint32 pass, uint8 value);
  void SetPassRenderEachFrame(sint32 pass, uint8 value);
  void SetPassClipAlways(sint32 pass, uint8 value);
  // Stores pair `index` (0..11; others ignored); returns the index.
  sint32 SetLightCountRange(sint32 index, sint32 minimum, sint32 maximum);
  const cShaderDescriptionData* GetData() const { return &mData; }
  // The first controller of the list that answers iid (with a reference); false for a pass
  // out of range (nothing grows).
  bool FindPreprocessController(sint32 pass, uint32 iid, void** out);
  bool FindPassController(sint32 pass, uint32 iid, void** out);
  bool FindShaderController(uint32 iid, void** out);
  // The texture object of the stage, or null (pass or stage out of range, empty stage).
  cIJQUnknown* GetPassTexture(sint32 pass, sint32 stage);

  uint32 GetPassCount() const { return static_cast<uint32>(mData.passes.size()); }

 private:
  ~cShaderDescription() = default;
  cShaderDescriptionPass* Pass(sint32 pass);

  uint32 mnRefCount = 0;
  cShaderDescriptionData mData;
};
