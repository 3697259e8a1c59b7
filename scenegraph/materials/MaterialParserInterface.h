#pragma once
// What the material manager calls of the material-definition language's
// parser: the per-material and global script variables, the material
// overrides, the attribute read with its pre-creation hints, and the
// building of a material's shader (or of the shader that shows why it could
// not be built) for one render shader context. The scene-graph service hands
// the parser out through GetMaterialParser as the core's cIMaterialParser;
// QueryInterface(kIIDMaterialParser) on it gives this full interface.
#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/ShaderDrawContext.h"

class cIJQGraphic4Buffer;
class cMaterialAttributeBlock;
class cMaterialDefinition;
class cShader;

// The caller's render-state table: the material manager's validation buffers,
// handed on to each shader's set-up.
using tMaterialRenderStateTable = cIJQGraphic4Buffer* const*;

// Results of CreateShader and the codes CreateErrorShader takes.
enum : uint32 {
  kShaderErrorNone = 0,
  kShaderErrorValidation = 1,
  kShaderErrorUnknownMaterial = 2,
  kShaderErrorParse = 3,
  kShaderErrorInconsistentContexts = 4,
};

// What ParseAttributes reports; the pointers stay valid until EndAttributes
// or the next ParseAttributes.
struct cMaterialCreateHints {
  cMaterialAttributeBlock* mpAttributeLayout = nullptr;  // null: no attributes block
  uint32 mnViewerRenderTypeCount = 0;
  const sint32* mpViewerRenderTypes = nullptr;  // null when the count is 0
  uint32 mnLightCountSetCount = 0;
  const sint32* mpLightCountSets = nullptr;  // groups of 12 counts; null when the count is 0
  bool mbDeformations = false;
};

class cIMaterialShaderParser : public cIMaterialParser {
 public:
  // SetVariable and RemoveVariable: see cIMaterialParser.
  // The definition of that name is built from the named material instead of
  // the one it names itself (replaces an earlier override).
  virtual void SetMaterialOverride(const char* definitionName, const char* materialName) = 0;
  virtual void RemoveMaterialOverride(const char* definitionName) = 0;
  // Runs the definition's material in attribute mode and fills the hints.
  virtual void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition) = 0;
  virtual void EndAttributes() = 0;
  // The shader for the context (with a reference added, or null) and the
  // result code (kShaderErrorNone, ...Validation, ...UnknownMaterial or
  // ...Parse).
  virtual uint32 CreateShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                              const cRenderShaderContext& context) = 0;
  // The shader that shows the error code; never fails (an empty shader at
  // worst).
  virtual void CreateErrorShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                                 const cRenderShaderContext& context, uint32 errorCode) = 0;
  virtual bool IsParsingAttributes() = 0;

 protected:
  ~cIMaterialShaderParser() = default;
};

// The material manager files the definitions that a script's
// materialDefinition block declares (flag 1) through this face of itself.
class cIMaterialDefinitionRegistry {
 public:
  virtual void RegisterDefinition(cMaterialDefinition* definition, uint32 flag) = 0;

 protected:
  ~cIMaterialDefinitionRegistry() = default;
};
