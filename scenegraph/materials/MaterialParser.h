#pragma once
// The material parser: the command parser of the material-definition
// language. It turns a material definition (its own material name, the name
// of the material-language definition it instantiates and named parameters)
// into a shader for one render shader context by running that definition's
// macro ("create <definition name>()") with the definition's parameters
// and the parser's variables set, and reads a definition's attribute layout
// and pre-creation hints for the material manager. Material commands check
// the parser's mode and act only in the modes they belong to.
//
// One parser per process, used from the main thread only; a call keeps its
// state in the fields below, so calls must not overlap or nest.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command/JQCommandParser.h"
#include "scenegraph/core/SGHandles.h"
#include "scenegraph/materials/MaterialParserInterface.h"

class cShaderDescription;
class cIShaderController;
class cRenderStateValue;
class cRenderShaderContextValidator;

// Parser modes.
enum : sint32 {
  kMaterialModeTopLevel = 0,       // no material is being processed
  kMaterialModeAttributes = 1,     // reading attributes and hints
  kMaterialModeCreating = 2,       // creating a shader, none built yet
  kMaterialModeDefaultState = 3,   // inside a top-level defaultState block
  kMaterialModeShader = 4,         // inside a shader block
  kMaterialModeShaderBuilt = 5,    // a shader block produced a validated shader
  kMaterialModeValidationFailed = 6,  // the last shader block (or a command in it) failed
};

constexpr uint32 kMaterialViewerRenderTypes = 16;
constexpr uint32 kMaterialMaxSamplers = 16;

class cMaterialParser final : public cJQCommandParser {
 public:
  cMaterialParser();
  ~cMaterialParser() override;

  // 1 and kIIDJQCommandParser: the command-parser face; kIIDMaterialParser:
  // the material-parser face (GetMaterialFace). Both share one count.
  bool QueryInterface(uint32 iid, void** out) override;
  cIMaterialShaderParser* GetMaterialFace() { return &mFace; }

  // Command-parser face.
  bool RegisterBuiltinCommands(bool caseSensitive) override;
  void Reset() override;
  // The base unwinding of a failed script, and the parser's own: a defaultState
  // block it cuts off is abandoned (see AbandonDefaultState).
  void ClearParseState() override;
  using cJQCommandParser::SetVariable;

  // Material-parser face.
  void SetVariable(const char* material, const char* name, const char* value);
  void RemoveVariable(const char* material, const char* name);
  void SetMaterialOverride(const char* definitionName, const char* materialName);
  void RemoveMaterialOverride(const char* definitionName);
  void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition);
  void EndAttributes();
  uint32 CreateShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                      const cRenderShaderContext& context);
  void CreateErrorShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                         const cRenderShaderContext& context, uint32 errorCode);
  bool IsParsingAttributes() { return mnMode == kMaterialModeAttributes; }

  // ---- What the material commands use.
  // Throws the script error with the formatted message (at most 2047
  // characters) when the condition is false / the pointer is null.
  static void ParseCheck(bool condition, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void ParseCheckPointer(const void* pointer, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The build state's render shader context validator (the shader-level
  // controller that holds the shader's conditions), created and added on
  // first use; null without a build state.
  cRenderShaderContextValidator* GetPredicateController();
  // A new controller of that class as the interface (one reference the
  // caller owns), or null.
  static void* CreateController(uint32 classId, uint32 iid);
  // Sets the shader up for the active device from the build state, the
  // render-state table, the context and the verbose flag. A new empty shader
  // with only `description` given and no ready device.
  cShader* BuildShader(cShaderDescription* description, bool withDevice);
  // Releases the per-shader state (build state, flags, pass, stage and
  // sampler indices).
  void ResetShaderState();

  // A value that is either a constant or a reference to a material
  // attribute ("@name"): offset -1 means the constant values are used,
  // otherwise the attribute's byte offset in the material's attribute data.
  struct sValueRef {
    sint32 offset = -1;
    float32 values[4] = {0, 0, 0, 0};
  };
  // One to three floats: "@name" of the attribute type of that width, or a
  // float expression of one to `width` elements.
  sValueRef ResolveValue(const char* text, uint32 width);
  // A colour and its alpha: "@name" of a float4 attribute (alpha at offset
  // + 12) or of a float3 attribute (alpha the constant 1), or an expression
  // of three or four elements (a missing fourth is 1).
  void ResolveColour(const char* text, sValueRef* colour, sValueRef* alpha);
  // Literal numbers ("1", "-0.5", "1,0,1", "(1,0.5,0)") are read here exactly as the
  // expression evaluator reads them, which the material commands' many
  // constant arguments would otherwise go through; anything else (and any
  // element count the caller does not accept) goes to the evaluator.
  bool EvaluateBool(const char* text) override;
  float32 EvaluateFloat(const char* text) override;
  void EvaluateVector2(const char* text, uint32 minCount, float32* out) override;
  void EvaluateVector3(const char* text, uint32 minCount, float32* out) override;
  void EvaluateVector4(const char* text, uint32 minCount, float32* out) override;
  void EvaluateColorRGBA(const char* text, float32* out) override;
  // Where a command's results go: in a defaultState block (mode 3) to the
  // whole shader, in a shader block (mode 4) to the current pass.
  void AddCommandController(cIShaderController* controller);
  void AddCommandRenderState(cRenderStateValue& record);

  // ---- State.
  std::vector<cJQRefPtr<cShaderDescription>> mDefaultStates;  // by viewer render type
  // The defaultState block being read: its viewer render type (-1 when none is
  // open) and the default state its slot held before it.
  sint32 mnOpenDefaultState = -1;
  cJQRefPtr<cShaderDescription> mpReplacedDefaultState;
  void AbandonDefaultState();
  cNameHandle mDefaultMaterial;                                // case kept
  cNameHandle mCurrentDefinitionName;                          // lower-cased
  tMaterialRenderStateTable mpRenderStateTable = nullptr;
  cRenderShaderContext mContext;
  sint32 mnMode = kMaterialModeTopLevel;
  uint32 mnDefinitionGroup = 0;
  cJQRefPtr<cMaterialDefinition> mpDeclaredDefinition;
  cJQRefPtr<cMaterialAttributeBlock> mpAttributeLayout;
  std::vector<sint32> mHintViewerRenderTypes;
  std::vector<sint32> mHintLightCountSets;  // 12 per set
  bool mbHintDeformations = false;
  cJQRefPtr<cShaderDescription> mpBuildState;
  cJQRefPtr<cShader> mpShader;
  cJQRefPtr<cIJQUnknown> mpPixelConstantTable;
  std::string msProfile, msProgramText, msSourceDumpPath, msDisassemblyPath;
  struct sOutputElement {
    uint32 type, usage, index;
  };
  std::vector<sOutputElement> mOutputVertexFormat;
  bool mbVerbose = false, mbInShader = false, mbInPass = false, mbInStage = false, mbInSampler = false,
       mbFixedFunctionPass = false, mbPassHasPreprocessProgram = false, mbPassHasVertexProgram = false,
       mbPassHasPixelProgram = false, mbOptimizePrograms = true, mbProgramDebugging = false;
  sint32 mnProgramTarget = 4, mnCompileMethod = 4;
  sint32 mnPassIndex = -1, mnStageIndex = -1;
  sint32 mnSamplerCount = 0;
  sint32 mSamplers[kMaterialMaxSamplers] = {};

  using tVariableList = std::vector<std::pair<cNameHandle, cNameHandle>>;
  tVariableList mGlobalVariables;
  struct sMaterialVariables {
    cNameHandle material;  // lower-cased
    tVariableList variables;
  };
  std::map<sint32, sMaterialVariables> mMaterialVariables;  // by material name handle
  std::map<sint32, std::pair<cNameHandle, cNameHandle>> mOverrides;  // definition -> (definition, material)

 private:
  class cFace final : public cIMaterialShaderParser {
   public:
    explicit cFace(cMaterialParser& parser) : mParser(parser) {}
    bool QueryInterface(uint32 iid, void** out) override { return mParser.QueryInterface(iid, out); }
    uint32 AddRef() override { return mParser.AddRef(); }
    uint32 Release() override { return mParser.Release(); }
    void SetVariable(const char* material, const char* name, const char* value) override {
      mParser.SetVariable(material, name, value);
    }
    void RemoveVariable(const char* material, const char* name) override { mParser.RemoveVariable(material, name); }
    float32 EvaluateFloat(const char* expression) override { return mParser.EvaluateFloat(expression); }
    cIJQCommandParser* GetCommandParser() override { return static_cast<cIJQCommandParser*>(&mParser); }
    void SetMaterialOverride(const char* definitionName, const char* materialName) override {
      mParser.SetMaterialOverride(definitionName, materialName);
    }
    void RemoveMaterialOverride(const char* definitionName) override { mParser.RemoveMaterialOverride(definitionName); }
    void ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition) override {
      mParser.ParseAttributes(hints, definition);
    }
    void EndAttributes() override { mParser.EndAttributes(); }
    uint32 CreateShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                        const cRenderShaderContext& context) override {
      return mParser.CreateShader(shader, definition, table, context);
    }
    void CreateErrorShader(cShader** shader, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                           const cRenderShaderContext& context, uint32 errorCode) override {
      mParser.CreateErrorShader(shader, definition, table, context, errorCode);
    }
    bool IsParsingAttributes() override { return mParser.IsParsingAttributes(); }

   private:
    cMaterialParser& mParser;
  };
  cFace mFace{*this};

  // A material run starts from a clean parse state at the root namespace and
  // gives the state of whatever script is running back afterwards, so that a
  // run started from inside a script (a materialDefinition block filing its
  // definition, a reload command) neither sees that script's blocks and
  // conditionals nor clears them when it fails.
  // The parse stacks a run swaps with the parser's: while the run goes they
  // hold the outer script's; afterwards, emptied, they are kept for the next
  // run, whose stacks then grow without new memory.
  struct sRunStacks {
    std::vector<cIJQCommandParserMetaCommand*> meta;
    std::vector<cIJQCommandParserNestedCommand*> blocks;
    std::vector<Conditional> conditionals;
    std::string path;
    std::vector<sint32> pathLengths;
    std::vector<cJQCommandNamespace*> namespaces;
  };
  class cRunScope {
   public:
    explicit cRunScope(cMaterialParser& parser);
    ~cRunScope();
    cRunScope(const cRunScope&) = delete;
    cRunScope& operator=(const cRunScope&) = delete;

   private:
    void Swap();
    cMaterialParser& mParser;
    sRunStacks mOuter;
    std::shared_ptr<cJQCommandDefinition> mpPending;
    sint32 mnCommentDepth;
  };
  std::vector<sRunStacks> mSpareRunStacks;

  // The material to create for a definition: the override recorded for the
  // definition's own name, else its definition name; empty for none.
  std::string FindMaterialName(cMaterialDefinition* definition);
  // Stores the definition's name and group; enters its namespace and sets
  // the run's variables (parameters and lists too unless `bare`).
  void BeginRun(cMaterialDefinition* definition, bool bare);
  void PurgeDefinitionNamespace();
  // Parses "create <material>()" and checks that the material closed every
  // block it opened.
  void RunMaterial(const std::string& material);
  void ReadVerboseFlag();
  void ClearCallState();
};

// The factory the scene-graph service makes its parser with (one reference).
cIMaterialParser* SGCreateMaterialParser();

// Log lines of the parser and its commands go to the logging service with
// the source "JQSceneGraphMaterialParser"; tests may capture them as
// "level|group|text".
void MaterialParserLog(sint32 line, const char* group, sint32 level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void MaterialParserSetLogCapture(std::vector<std::string>* capture);
