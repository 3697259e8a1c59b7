#pragma once
// The expression functions of the material-definition language: device
// capabilities and questions about the render shader context a shader is
// being built for (lights by type, vertex format, transforms, morph targets,
// viewer render type, context flags). Each yields one float; booleans are
// 1.0 and 0.0.
#include "command/JQCommandInterfaces.h"

class cMaterialParser;

class cMaterialFunction : public cJQCommandParserFunction {
 public:
  enum eKind : uint32 {
    kQueryIntegerDeviceCap,
    kQueryBooleanDeviceCap,
    kNumLightsOfType,
    kHasVertexFormat,
    kMaxBonesPerVertex,
    kVertexFormatRange,
    kHasDeformations,
    kNumTransforms,
    kNumPoseTransforms,
    kNumMorphTargets,
    kViewerRenderType,
    kIsEnabled,
    kKindCount
  };
  explicit cMaterialFunction(eKind kind) : mnKind(kind) {}
  sint32 Init(cIJQCommandParser* parser, cJQCommandOwner* owner) override;
  const char* GetName() override;
  const char* GetHelp(sint32) override { return nullptr; }
  // The description the parser keeps but does not show.
  const char* GetDescription() const;
  void Evaluate(cJQExpressionValue& out, const char*& cursor, cJQExpressionEvaluator& evaluator) override;

 private:
  eKind mnKind;
  cMaterialParser* mpMaterialParser = nullptr;
};

// Registers the twelve functions in the language's order.
void RegisterMaterialFunctions(cMaterialParser& parser);
