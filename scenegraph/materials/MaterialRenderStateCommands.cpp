// The render-state commands of the default state and of a pass (one record
// each), the shader predicates (conditions added to the build state's render
// shader context validator), the pass controllers "sendNotifyString",
// "ffDepthOffset" and "nonStandardLight", "addParam" of a material
// definition, and the end actions of the materialDefinition, defaultState,
// shader, stage and sampler blocks.
#include <cstring>

#include "command/JQCommandError.h"
#include "framework/core/JQCOM.h"
#include "framework/util/JQLog.h"
#include "graphics/device/JQGraphic4RenderStates.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/materials/MaterialCommandSupport.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/LightingControllers.h"
#include "scenegraph/materials/MaterialWords.h"
#include "scenegraph/materials/ReferenceNodeControllers.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDescription.h"
#include "scenegraph/materials/TransformControllers.h"

using nJQCommandParser::cError;

namespace {

// Turns script lines into render states, conditions and controllers of the shader description
// being built. The defaultState and shader blocks create that description, keep it in the parser
// and set the mode; commands look at the mode first, and those for states, conditions and passes
// do nothing in a mode they don't belong to. A pass block advances the pass index under which
// states and controllers are filed. When a shader block closes, the finished description is turned
// into a shader, or the failure lets the next block try. Material definitions are collected
// separately and registered at their block's end. Script words become numbers through this lookup.
uint32 Word(eMaterialWords table, const char* word) { return MaterialWords(table).Lookup(word); }

// ---------------------------------------------------------------- render states

enum eRenderStateCommand {
  kCullMode,
  kFillMode,
  kShading,
  kColorWriteEnable,
  kAlphaTest,
  kAlphaTestFunction,
  kDepthTest,
  kDepthTestFunction,
  kStencil,
  kStencilFunction,
  kFog,
  kAddSpecular,
  kTexCoordInterpolation,
};

struct sRenderStateName {
  const char* name;
  eRenderStateCommand command;
};
// The factory at the end of the file searches this table, and the matching command value selects
// the case in Execute. A new state needs an enumerator, a row here and a case there. Spelling and
// case must match the script exactly.
const sRenderStateName kRenderStateNames[] = {
    {"cullmode", kCullMode},         {"fillmode", kFillMode},
    {"shading", kShading},           {"colorWriteEnable", kColorWriteEnable},
    {"alphaTest", kAlphaTest},       {"alphaTestFunction", kAlphaTestFunction},
    {"depthTest", kDepthTest},       {"depthTestFunction", kDepthTestFunction},
    {"stencil", kStencil},           {"stencilFunction", kStencilFunction},
    {"fog", kFog},                   {"addSpecular", kAddSpecular},
    {"texCoordInterpolation", kTexCoordInterpolation},
};

// One render state: in a defaultState block (mode 3) the default state's
// record, in a shader block (mode 4) the current pass's; in any other mode
// the command does nothing and reads nothing.
class cRenderStateCommand : public cMaterialCommand {
 public:
  cRenderStateCommand(const char* name, eRenderStateCommand command) : cMaterialCommand(name), mnCommand(command) {}
  // Each case reads its arguments into a record of its own type and passes it to Submit, which
  // finishes the checks and files it. A case must have read all its switches by then, or they
  // count as unknown.
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeDefaultState && p.mnMode != kMaterialModeShader) return 0;
    switch (mnCommand) {
      case kCullMode: {
        cCullModeState record(static_cast<uint8>(Word(kWordsCullMode, args.GetArguments(1)[0])));
        Submit(args, record);
        break;
      }
      case kFillMode: {
        cFillModeState record(static_cast<uint8>(Word(kWordsFillMode, args.GetArguments(1)[0])));
        Submit(args, record);
        break;
      }
      case kShading: {
        cShadeModeState record(static_cast<uint8>(Word(kWordsShading, args.GetArguments(1)[0])));
        Submit(args, record);
        break;
      }
      case kColorWriteEnable: {
        // Channels are given by switches alone, so a stray positional value is refused.
        CheckNoPositionalArguments(args);
        cColorWriteEnableState record;
        static const struct {
          const char* name;
          uint8 bit;
        } kChannels[] = {{"red", 1}, {"green", 2}, {"blue", 4}, {"alpha", 8}};
        // Each switch lists one value per render target, starting with target 0. Only a false
        // value changes anything, by clearing the channel's bit: with false for "red", a mask of
        // 15 becomes 14. Targets without a value keep the mask the record started with.
        for (const auto& channel : kChannels) {
          sint32 count = 0;
          // More than four values (one per render target) is an argument error.
          const char* const* values = args.GetSwitchArguments(channel.name, &count, 1, 4);
          // An absent switch gives a null list, which ends the loop at once.
          for (sint32 target = 0; values && target < count; ++target)
            if (!p.EvaluateBool(values[target])) record.masks[target] &= static_cast<uint8>(~channel.bit);
        }
        Submit(args, record);
        break;
      }
      case kAlphaTest: {
        const char* const* a = args.GetArguments(2);
        const bool enable = p.EvaluateBool(a[0]);
        // The second argument is cut to eight bits, so 300 would be stored as 44.
        cAlphaTestState record(enable ? 1 : 0, static_cast<uint8>(p.EvaluateInt(a[1])));
        Submit(args, record);
        break;
      }
      case kAlphaTestFunction: {
        cAlphaTestFunction record(static_cast<uint8>(Word(kWordsAlphaComparison, args.GetArguments(1)[0])));
        Submit(args, record);
        break;
      }
      case kDepthTest: {
        // Depth writing starts as enabled whatever the depth test is set to. Only the
        // "enableDepthWrite" switch turns it off.
        cDepthTestState record(p.EvaluateBool(args.GetArguments(1)[0]) ? 1 : 0, 1);
        if (const char* const* v = args.GetSwitchArguments("enableDepthWrite", 1))
          record.writeEnable = p.EvaluateBool(v[0]) ? 1 : 0;
        Submit(args, record);
        break;
      }
      case kDepthTestFunction: {
        cDepthTestFunction record(static_cast<uint8>(Word(kWordsDepthComparison, args.GetArguments(1)[0])));
        Submit(args, record);
        break;
      }
      case kStencil: {
        // The record's own write mask stays in force unless the switch replaces it.
        cStencilState record(p.EvaluateBool(args.GetArguments(1)[0]) ? 1 : 0);
        if (const char* const* v = args.GetSwitchArguments("writeMask", 1))
          record.writeMask = static_cast<uint32>(p.EvaluateInt(v[0]));
        Submit(args, record);
        break;
      }
      case kStencilFunction: {
        // Reference value and mask are optional; without their switches the record's initial
        // values are kept.
        cStencilFunctionState record(static_cast<uint8>(Word(kWordsStencilComparison, args.GetArguments(1)[0])));
        if (const char* const* v = args.GetSwitchArguments("refValue", 1))
          record.reference = static_cast<uint32>(p.EvaluateInt(v[0]));
        if (const char* const* v = args.GetSwitchArguments("mask", 1))
          record.mask = static_cast<uint32>(p.EvaluateInt(v[0]));
        Submit(args, record);
        break;
      }
      case kFog: {
        // All eight arguments are required and are told apart by position alone: enable, range
        // fog, per pixel, mode, colour, density, start, end. Even values the chosen mode may not
        // need must be written.
        const char* const* a = args.GetArguments(8);
        cFogState record;
        record.enable = p.EvaluateBool(a[0]) ? 1 : 0;
        record.rangeFog = p.EvaluateBool(a[1]) ? 1 : 0;
        record.perPixel = p.EvaluateBool(a[2]) ? 1 : 0;
        record.mode = static_cast<uint8>(Word(kWordsFogMode, a[3]));
        float32 color[3];
        // The colour is a single argument holding three components, which is why the density
        // follows at index 5.
        p.EvaluateVector3(a[4], 3, color);
        record.red = color[0];
        record.green = color[1];
        record.blue = color[2];
        record.density = p.EvaluateFloat(a[5]);
        record.start = p.EvaluateFloat(a[6]);
        record.end = p.EvaluateFloat(a[7]);
        Submit(args, record);
        break;
      }
      case kAddSpecular: {
        cSpecularAddState record(p.EvaluateBool(args.GetArguments(1)[0]) ? 1 : 0);
        Submit(args, record);
        break;
      }
      case kTexCoordInterpolation: {
        sint32 count = 0;
        const char* const* a = args.GetArguments(&count, 1, 5);
        // The first argument is the coordinate index, and up to four flag words after it are
        // combined into one mask. With the index alone the mask stays 0.
        cTexCoordInterpolationState record(static_cast<uint8>(p.EvaluateInt(a[0])), 0);
        for (sint32 i = 1; i < count; ++i) record.wrap |= static_cast<uint8>(Word(kWordsWrapFlag, a[i]));
        Submit(args, record);
        break;
      }
    }
    return 0;
  }

 private:
  // Files a finished record in the open description. The switch check comes first, so a line with
  // an unknown switch adds nothing.
  void Submit(cJQCommandArguments& args, cRenderStateValue& record) {
    args.CheckSwitchesUsed();
    cMaterialParser& p = Parser();
    // Without a build state the line has still been checked in full, but its record is dropped.
    if (!p.mpBuildState) return;
    // A default state has no passes, so its records apply to the description as a whole. In a
    // shader block they belong to the pass opened last.
    if (p.mnMode == kMaterialModeDefaultState)
      p.mpBuildState->AddShaderRenderState(record);
    else
      p.mpBuildState->AddPassRenderState(p.mnPassIndex, record);
  }
  eRenderStateCommand mnCommand;
};

// ---------------------------------------------------------------- predicates

class cFlagPredCommand : public cMaterialCommand {
 public:
  cFlagPredCommand() : cMaterialCommand("flagPred") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeDefaultState && p.mnMode != kMaterialModeShader) return 0;
    const char* const* a = args.GetArguments(2);
    const uint32 flag = Word(kWordsShaderFlag, a[0]);
    const bool value = p.EvaluateBool(a[1]);
    // The check comes before the condition is added, so a refused line leaves no condition behind.
    args.CheckSwitchesUsed();
    // The condition is held by the validator for the shader as a whole, not for the current pass.
    if (cRenderShaderContextValidator* v = p.GetPredicateController()) v->AddFlagCondition(flag, value);
    return 0;
  }
};

class cNumLightsPredCommand : public cMaterialCommand {
 public:
  cNumLightsPredCommand() : cMaterialCommand("numLightsPred") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeDefaultState && p.mnMode != kMaterialModeShader) return 0;
    const char* const* a = args.GetArguments(2);
    const uint32 type = Word(kWordsLightType, a[0]);
    const sint32 count = p.EvaluateInt(a[1]);
    // The condition is added before the switches are checked, so it remains in place if that check
    // then fails.
    if (cRenderShaderContextValidator* v = p.GetPredicateController()) v->AddLightCountCondition(type, count);
    args.CheckSwitchesUsed();
    return 0;
  }
};

class cViewerRenderTypePredCommand : public cMaterialCommand {
 public:
  cViewerRenderTypePredCommand() : cMaterialCommand("viewerRenderTypePred") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // Unlike the other two predicates this one is ignored in a defaultState block, which is
    // already tied to one viewer render type.
    if (p.mnMode != kMaterialModeShader) return 0;
    sint32 count = 0;
    const char* const* a = args.GetArguments(&count, 1, 2);
    const sint32 type = p.EvaluateInt(a[0]);
    // The second argument is optional and counts as true when absent. A false value skips the
    // condition, though both arguments are still evaluated.
    if (count < 2 || p.EvaluateBool(a[1]))
      if (cRenderShaderContextValidator* v = p.GetPredicateController()) v->AddViewerRenderTypeCondition(type);
    args.CheckSwitchesUsed();
    return 0;
  }
};

// ---------------------------------------------------------------- pass controllers

template <class T>
cJQRefPtr<T> NewController(uint32 classId, uint32 iid) {
  return NewMaterialController<T>(classId, iid);
}

// sendNotifyString, ffDepthOffset and nonStandardLight: a controller for the
// current pass, in a shader block only.
class cPassControllerCommand : public cMaterialCommand {
 public:
  enum eKind { kNotifyString, kDepthOffset, kNonStandardLight };
  cPassControllerCommand(const char* name, eKind kind) : cMaterialCommand(name), mnKind(kind) {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return 0;
    // Holds the controller past the end of its case, where the typed pointer goes out of scope.
    // The assignments below take a reference of their own.
    cJQRefPtr<cIShaderController> controller;
    switch (mnKind) {
      case kNotifyString: {
        const char* text = args.GetArguments(1)[0];
        auto c = NewController<cNotifyStringController>(kClsidNotifyStringController, kIIDNotifyStringController);
        c->SetText(text);
        controller = c.get();
        break;
      }
      case kDepthOffset: {
        // The argument is evaluated before the controller is made, so a bad expression leaves
        // nothing half built.
        const sint32 offset = p.EvaluateInt(args.GetArguments(1)[0]);
        auto c = NewController<cFFDepthOffsetController>(kClsidFFDepthOffsetController, kIIDFFDepthOffsetController);
        c->SetDepthOffset(offset);
        controller = c.get();
        break;
      }
      case kNonStandardLight: {
        const char* const* a = args.GetArguments(2);
        // The light is named by a type word and an index within that type; the index is stored as
        // unsigned.
        const uint32 type = Word(kWordsLightType, a[0]);
        const sint32 index = p.EvaluateInt(a[1]);
        // Everything is checked before the controller is added.
        args.CheckSwitchesUsed();
        auto c = NewController<cNonStandardLightController>(kClsidNonStandardLightController,
                                                            kIIDNonStandardLightController);
        c->SetLight(type, static_cast<uint32>(index));
        controller = c.get();
        break;
      }
    }
    // Without a build state the new controller is simply released when this method ends.
    if (p.mpBuildState && controller) p.mpBuildState->AddPassController(p.mnPassIndex, controller.get());
    // The notification and depth-offset controllers stay added when a switch
    // was left unread.
    args.CheckSwitchesUsed();
    return 0;
  }

 private:
  eKind mnKind;
};

// ---------------------------------------------------------------- material definitions

class cAddParamCommand : public cMaterialCommand {
 public:
  cAddParamCommand() : cMaterialCommand("addParam") {}
  sint32 Execute(cJQCommandArguments& args) override {
    // Exactly two arguments are needed, the parameter's name and its value; the value is passed on
    // as text, without evaluation.
    const char* const* a = args.GetArguments(2);
    args.CheckSwitchesUsed();
    // The definition exists only between Open and Close of a materialDefinition block. Elsewhere
    // the arguments are checked and then ignored.
    if (cMaterialDefinition* definition = Parser().mpDeclaredDefinition.get()) definition->SetParameter(a[0], a[1]);
    return 0;
  }
};

class cSetDefinitionCommand : public cMaterialCommand {
 public:
  cSetDefinitionCommand() : cMaterialCommand("setDefinition") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialDefinition* definition = Parser().mpDeclaredDefinition.get();
    // A name that is already set means an earlier setDefinition in the same block, so each
    // definition can be given one only. Outside a block there is nothing to compare, and the check
    // passes.
    cMaterialParser::ParseCheck(!definition || !definition->GetDefinitionName(), "Multiple setShaders encountered");
    args.CheckSwitchesUsed();
    const char* const* a = args.GetArguments(1);
    if (definition) definition->SetDefinitionName(a[0]);
    return 0;
  }
};

// Collects one material definition. Open creates it and leaves it in the parser, addParam and
// setDefinition fill it, and Close registers it. Nothing is registered before the block's end, so
// the registry receives the definition with its contents in place.
class cMaterialDefinitionBlock : public cMaterialBlockCommand {
 public:
  cMaterialDefinitionBlock() : cMaterialBlockCommand("materialDefinition") {}

 protected:
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    cMaterialParser::ParseCheck(p.mnMode == kMaterialModeTopLevel, "Must appear as a top level command");
    const char* name = args.GetArguments(1)[0];
    // Opens a namespace with the material's name; Close must leave it again to keep the two
    // balanced.
    p.EnterNamespace(name);
    cJQRefPtr<cMaterialDefinition> definition;
    void* object = nullptr;
    // The object system is asked first, and a plain object is made if it is missing or cannot
    // supply the class. Attach takes over the reference that came with the created object, while
    // the assignment below adds the first reference to a plain one.
    if (cIJQCOM* com = JQCOMInstance())
      if (com->CreateObject(kClsidMaterialDefinition, kIIDMaterialDefinition, &object) && object)
        definition.Attach(static_cast<cMaterialDefinition*>(static_cast<cIJQUnknown*>(object)));
    if (!definition) definition = new cMaterialDefinition();
    definition->SetResourceName(name, nullptr);
    // The material manager files definitions under their material name.
    definition->SetMaterialName(name);
    // From here on addParam and setDefinition have a target.
    p.mpDeclaredDefinition = definition;
  }
  void Close() override {
    cMaterialParser& p = Parser();
    p.LeaveNamespace();
    // A material manager that does not offer the registry interface is passed over without an
    // error. The parser's reference is dropped in either case.
    if (cMaterialDefinition* definition = p.mpDeclaredDefinition.get())
      if (auto* registry = dynamic_cast<cIMaterialDefinitionRegistry*>(GetMaterialManager()))
        registry->RegisterDefinition(definition, 1);
    p.mpDeclaredDefinition.Clear();
  }
};

// ---------------------------------------------------------------- blocks

cShaderDescription* NewBuildState() {
  // The caller receives one reference and must take it over with Attach. Both ways out keep to
  // this.
  void* object = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidShaderDescription, kIIDShaderDescription, &object) && object)
      return static_cast<cShaderDescription*>(object);
  auto* description = new cShaderDescription();
  // A plain new object starts without a reference of its own, so one is added here to match what
  // the object system returns.
  description->AddRef();
  return description;
}

// defaultState n: the default state of viewer render type n.
class cDefaultStateBlock : public cMaterialBlockCommand {
 public:
  cDefaultStateBlock() : cMaterialBlockCommand("defaultState") {}

 protected:
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    cMaterialParser::ParseCheck(p.mnMode == kMaterialModeTopLevel, "Must appear as a top level command");
    const sint32 type = p.EvaluateInt(args.GetArguments(1)[0]);
    // The number is used as an index into the default states below, so it must be checked before
    // the first access.
    cMaterialParser::ParseCheck(type >= 0 && type < static_cast<sint32>(kMaterialViewerRenderTypes),
                                "Viewer render type out of range");
    if (p.mbVerbose) MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "Creating/validating default state setup\n");
    cJQRefPtr<cShaderDescription> state;
    state.Attach(NewBuildState());
    // The state being replaced and its slot number are kept while the block is open, and Close
    // drops both. This must come before the slot is overwritten.
    p.mpReplacedDefaultState = p.mDefaultStates[type];
    p.mnOpenDefaultState = type;
    p.mDefaultStates[type] = state;
    // The slot and the parser share one object, so each command of the block changes the
    // registered default state directly.
    p.mpBuildState = state;
    p.mnMode = kMaterialModeDefaultState;
    // Texture commands of the block apply to all sixteen samplers.
    p.mnSamplerCount = static_cast<sint32>(kMaterialMaxSamplers);
    // Sampler n maps to number n, so a command that walks the list reaches each of them once.
    for (uint32 i = 0; i < kMaterialMaxSamplers; ++i) p.mSamplers[i] = static_cast<sint32>(i);
  }
  void Close() override {
    cMaterialParser& p = Parser();
    // A command of the block failed a device check: the default state stays
    // registered but is fenced off by a viewer render type no context has.
    if (p.mnMode == kMaterialModeValidationFailed)
      if (cRenderShaderContextValidator* v = p.GetPredicateController()) v->AddViewerRenderTypeCondition(16);
    // The mode is reset only after the test above has read it, and the build state is released
    // only after the validator has received its condition.
    p.mnMode = kMaterialModeTopLevel;
    p.mpBuildState.Clear();
    p.mnSamplerCount = 0;
    p.mnOpenDefaultState = -1;
    p.mpReplacedDefaultState.Clear();
  }
};

class cShaderBlock : public cMaterialBlockCommand {
 public:
  cShaderBlock() : cMaterialBlockCommand("shader") {}

 protected:
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // A shader block opened inside another is refused whatever the mode.
    cMaterialParser::ParseCheck(!p.mbInShader, "Nested shader block");
    // A shader is tried at the start or after an earlier one failed. Once one has been built the
    // mode no longer matches, so later shader blocks are skipped and the first that succeeds is
    // used.
    if (p.mnMode != kMaterialModeCreating && p.mnMode != kMaterialModeValidationFailed) return;
    p.mbInShader = true;
    p.mbInPass = p.mbInStage = p.mbInSampler = false;
    // Pass numbering starts anew for each shader; the first pass raises this to 0.
    p.mnPassIndex = -1;
    p.mnStageIndex = -1;
    p.mnSamplerCount = 0;
    // Set before anything else is read, since the commands inside the block depend on it. This
    // also clears the failure left by an earlier shader.
    p.mnMode = kMaterialModeShader;
    if (p.mbVerbose)
      MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "Creating/validating shader for material '%s'\n",
                        p.mCurrentDefinitionName.IsValid() ? p.mCurrentDefinitionName.GetString() : "");
    sint32 layer = 0;
    if (const char* const* value = args.GetSwitchArguments("layer", 1)) layer = p.EvaluateInt(value[0]);
    p.mpBuildState.Clear();
    cJQRefPtr<cShaderDescription> state;
    const uint32 viewerType = p.mContext.GetViewerRenderType();
    // A viewer render type beyond the table has no default state, and the shader then starts out
    // empty.
    cShaderDescription* defaults =
        viewerType < p.mDefaultStates.size() ? p.mDefaultStates[viewerType].get() : nullptr;
    void* copy = nullptr;
    // The shader works on a clone, so its own states do not alter the default state that other
    // shaders start from. With "ignoreDefaultState", with no default, or if cloning fails, a new
    // description is used.
    if (!args.SwitchExists("ignoreDefaultState") && defaults && defaults->Clone(kIIDShaderDescription, &copy) && copy)
      state.Attach(static_cast<cShaderDescription*>(copy));
    else
      state.Attach(NewBuildState());
    // Set after the copy is made, so the layer always comes from this block's switch, or is 0
    // without one.
    state->SetLayer(layer);
    p.mpBuildState = state;
  }
  // Decides by the mode the block ends in. Only a block still in shader mode is built; one that a
  // command has marked as failed is cleaned up without a build.
  void Close() override {
    cMaterialParser& p = Parser();
    switch (p.mnMode) {
      case kMaterialModeShader: {
        // The result carries a reference. The parser's pointer adds its own, so the one received
        // is released straight after.
        cShader* shader = p.BuildShader(p.mpBuildState.get(), true);
        if (shader) {
          p.mpShader = shader;
          shader->Release();
          // This mode keeps the following shader blocks from opening.
          p.mnMode = kMaterialModeShaderBuilt;
        } else {
          // A failed build is not a parse error. It leaves the mode in which the next shader block
          // is accepted.
          p.mnMode = kMaterialModeValidationFailed;
        }
        p.ResetShaderState();
        break;
      }
      case kMaterialModeAttributes:
      case kMaterialModeShaderBuilt:
      case kMaterialModeValidationFailed:
        p.ResetShaderState();
        break;
      // In the remaining modes Open returned early, so there is no shader state to reset.
      default:
        break;
    }
  }
};

class cPassBlock : public cMaterialBlockCommand {
 public:
  cPassBlock() : cMaterialBlockCommand("pass") {}

 protected:
  // The pass is entered into the build state with its flags, so that a pass
  // without commands is still drawn.
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return;
    // Passes cannot contain one another. The flag is cleared by ClearPass, which Close reaches
    // once its checks have passed.
    cMaterialParser::ParseCheck(!p.mbInPass, "Nested pass block");
    ClearPass(p);
    p.mbInPass = true;
    // The index is raised before use: from -1 the first pass becomes 0, the next 1.
    const sint32 pass = ++p.mnPassIndex;
    cShaderDescription* state = p.mpBuildState.get();
    if (!state) return;
    // A fixed-function pass needs no vertex program, so the null program is recorded explicitly
    // and a controller for the model transform is added. The flag makes shaderProgram refuse
    // vertex and pixel programs in this pass.
    if (args.SwitchExists("fixedFunction")) {
      p.mbFixedFunctionPass = true;
      auto controller = NewController<cFFModelTransformController>(kClsidFFModelTransformController,
                                                                   kIIDFFModelTransformController);
      state->AddPassController(pass, controller.get());
      state->SetPassVertexProgram(pass, nullptr);
    }
    // These settings are written for every pass, whether or not the switch is there, so a pass
    // taken over from a cloned default state does not keep its old values.
    state->SetPassUseGeometryVertexData(pass, args.SwitchExists("useGeomVertexDataState") ? 1 : 0);
    state->SetPassModifiedEachFrame(pass, args.SwitchExists("modifiedEachFrameHint") ? 1 : 0);
    // Either of the two switch names turns this on.
    state->SetPassRenderEachFrame(pass, args.SwitchExists("renderEachFrame") || args.SwitchExists("renderAlways"));
    state->SetPassClipAlways(pass, args.SwitchExists("clipAlways") ? 1 : 0);
  }
  void Close() override {
    cMaterialParser& p = Parser();
    // The pass is checked only while the shader is still valid. After a failed program build the
    // mode has changed, so no misleading "Missing vertex program" error follows and the next
    // shader can be tried.
    if (p.mnMode == kMaterialModeShader) {
      const bool hasStage = p.mnStageIndex != -1;
      cMaterialParser::ParseCheck(p.mbFixedFunctionPass || p.mbPassHasVertexProgram, "Missing vertex program");
      // This check and the next work as a pair: a preprocess program and an output vertex format
      // must both be present or both be absent.
      cMaterialParser::ParseCheck(p.mOutputVertexFormat.empty() || p.mbPassHasPreprocessProgram,
                                  "Missing preprocess vertex program");
      cMaterialParser::ParseCheck(!p.mbPassHasPreprocessProgram || !p.mOutputVertexFormat.empty(),
                                  "Missing output vertex format");
      // Catches stages opened after the pixel program; the opposite order is refused when the
      // shaderProgram block opens.
      cMaterialParser::ParseCheck(!p.mbPassHasPixelProgram || !hasStage,
                                  "Cannot use texture stage state cascade with a pixel program");
      if (!p.mOutputVertexFormat.empty() && p.mpBuildState) {
        cJQGraphic4VertexFormatManager& formats = *cJQGraphic4VertexFormatManager::Instance();
        // Begin, the elements and End form one sequence on the shared manager, so nothing else may
        // build a format in between. The elements keep the order of the script, all in stream 0.
        formats.Begin();
        for (const auto& e : p.mOutputVertexFormat) formats.AddElement(0, e.type, e.usage, e.index);
        cJQGraphic4VertexFormat* made = nullptr;
        formats.End(&made);
        cJQRefPtr<cJQGraphic4VertexFormat> format;
        // Takes over the reference that End returned, which is released once the pass has been
        // given the format.
        format.Attach(made);
        p.mpBuildState->SetPassPreprocessOutputFormat(p.mnPassIndex, format.get());
      }
    }
    // Runs in every mode, so flags of a failed pass do not reach the next one.
    ClearPass(p);
  }

 private:
  // Used on entry and on exit. The pass index is left alone on purpose, because numbering has to
  // continue across the passes of a shader.
  static void ClearPass(cMaterialParser& p) {
    p.mpPixelConstantTable.Clear();
    p.mbInPass = p.mbInStage = p.mbInSampler = false;
    p.mbFixedFunctionPass = p.mbPassHasPreprocessProgram = p.mbPassHasVertexProgram = p.mbPassHasPixelProgram = false;
    p.mnStageIndex = -1;
    p.mnSamplerCount = 0;
    p.mOutputVertexFormat.clear();
  }
};

}  // namespace

// The table of render states is searched first, as all its names share one class; the others are
// compared one by one. Each call makes a new object for the caller, and null means that the name
// is not handled here.
cIJQCommandParserCommand* MakeMaterialRenderStateCommand(const char* name) {
  for (const sRenderStateName& r : kRenderStateNames)
    if (strcmp(r.name, name) == 0) return new cRenderStateCommand(r.name, r.command);
  if (strcmp(name, "flagPred") == 0) return new cFlagPredCommand;
  if (strcmp(name, "numLightsPred") == 0) return new cNumLightsPredCommand;
  if (strcmp(name, "viewerRenderTypePred") == 0) return new cViewerRenderTypePredCommand;
  if (strcmp(name, "sendNotifyString") == 0)
    return new cPassControllerCommand("sendNotifyString", cPassControllerCommand::kNotifyString);
  if (strcmp(name, "ffDepthOffset") == 0)
    return new cPassControllerCommand("ffDepthOffset", cPassControllerCommand::kDepthOffset);
  if (strcmp(name, "nonStandardLight") == 0)
    return new cPassControllerCommand("nonStandardLight", cPassControllerCommand::kNonStandardLight);
  if (strcmp(name, "addParam") == 0) return new cAddParamCommand;
  if (strcmp(name, "setDefinition") == 0) return new cSetDefinitionCommand;
  if (strcmp(name, "materialDefinition") == 0) return new cMaterialDefinitionBlock;
  if (strcmp(name, "defaultState") == 0) return new cDefaultStateBlock;
  if (strcmp(name, "shader") == 0) return new cShaderBlock;
  if (strcmp(name, "pass") == 0) return new cPassBlock;
  return nullptr;
}
