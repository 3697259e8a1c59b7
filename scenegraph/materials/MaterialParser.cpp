/*
 * Turns a material definition into a shader, or into attribute hints, by running the script
 * material it names as a "create name()" line through the base command parser. A run takes place
 * inside a scope that sets the outer command stacks aside; it enters a namespace named after the
 * definition, sets the variables there and executes the line. The script's commands work on shared
 * members (mode, build state, pass index, context) and leave their result in mpShader or the hint
 * lists, which the entry point hands out before clearing them. Plain numbers in command arguments
 * are read here directly, other expressions by the base class.
 */
#include "scenegraph/materials/MaterialParser.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <cstring>
#include <strings.h>

#include "command/JQCommandError.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQPropertyMap.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGProgramProperties.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/MaterialFunctions.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/ShaderDescription.h"

using nJQCommandParser::cError;

namespace {

constexpr const char* kLogSource = "JQSceneGraphMaterialParser";
constexpr const char* kGroupParser = "MaterialParser";
constexpr const char* kGroupValidation = "Shader validation";

// Borrowed from whoever set it, so it must outlive its use here or be set back to null first.
std::vector<std::string>* gpLogCapture = nullptr;

const char* LevelName(sint32 level) {
  switch (level) {
    case kJQLogError: return "error";
    case kJQLogWarning: return "warning";
    case kJQLogAlways: return "always";
    default: return "other";
  }
}

}  // namespace

// The message is formatted once and cut at 4095 characters. It is passed on as an argument of
// "%s", so a percent sign that came from a script or a name is not read as a format again.
void MaterialParserLog(sint32 line, const char* group, sint32 level, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (gpLogCapture) gpLogCapture->push_back(std::string(LevelName(level)) + "|" + group + "|" + text);
  JQLogMessage(kLogSource, line, group, level, "%s", text);
}

namespace {

// Indexed by the shader error code. Slot 0 has no material, and CreateErrorShader checks for 1 to
// 4 before it indexes, so a new error code needs an entry here and a wider check there.
const char* const kErrorMaterials[] = {nullptr, "VisualizeValidationFailure", "VisualizeUnknownMaterialNameError",
                                       "VisualizeParseMaterialFailure",
                                       "VisualizeInconsistentSupportedRenderShaderContexts"};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits and '_' only, at least one.
bool IsPlainIdentifier(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (!IsIdentifierChar(*p)) return false;
  return true;
}

// A parameter value becomes script text wherever its variable is used. It
// must be one word or one parenthesised expression without control
// characters, quotes or '$', with balanced parentheses, and a leading '-'
// must start a number (so that it never reads as a switch).
bool IsSafeParameterValue(const char* value) {
  // Null is refused, while an empty value passes: no loop runs and its first character is the
  // terminator.
  if (!value) return false;
  const size_t length = strlen(value);
  sint32 depth = 0;
  for (size_t i = 0; i < length; ++i) {
    // Read as unsigned, so that bytes from 0x80 up are not negative and do not fall under the
    // control-character test.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '$') return false;
    if (c == '(') ++depth;
    // Catches a ')' before its '(', as in ")(", which a count taken only at the end would accept.
    if (c == ')' && --depth < 0) return false;
    // White space only inside the parentheses of an expression that is the
    // whole value.
    if (c == ' ' && (depth == 0 || value[0] != '(')) return false;
  }
  if (depth != 0) return false;
  // A value that opens with '(' is one expression: its first '(' closes at the end.
  if (length && value[0] == '(') {
    // The first loop only knows that a blank lies in some parentheses. This one finds where the
    // first '(' closes and refuses blanks after it: "(1)(a b)" passes the first loop but fails
    // here, because its first '(' closes at index 2 and a blank follows. "(1)+(2)" has no blank
    // and passes.
    sint32 d = 0;
    for (size_t i = 0; i < length; ++i) {
      if (value[i] == '(') ++d;
      if (value[i] == ')' && --d == 0 && i + 1 != length) {
        for (size_t j = i + 1; j < length; ++j)
          if (value[j] == ' ') return false;
        break;
      }
    }
  }
  // "-5" and "-.5" pass; "-x", "-(1)" and a lone "-" do not.
  if (value[0] == '-') {
    const char* p = value + 1;
    if (*p == '.') ++p;
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// The definition's own name: its material name (the name the material
// manager files it under), or its resource name when it has none.
const char* DefinitionName(cMaterialDefinition* definition) {
  // The result is not null, even for a null definition, so callers can compare and print it
  // directly.
  if (!definition) return "";
  const char* name = definition->GetMaterialName();
  if (!name || !*name) name = definition->GetResourceName();
  return name ? name : "";
}

}  // namespace

void MaterialParserSetLogCapture(std::vector<std::string>* capture) { gpLogCapture = capture; }

// The reference taken here belongs to the caller, who must release it.
cIMaterialParser* SGCreateMaterialParser() {
  auto* parser = new cMaterialParser();
  parser->AddRef();
  return parser->GetMaterialFace();
}

// ---------------------------------------------------------------- life cycle

cMaterialParser::cMaterialParser() { mDefaultStates.resize(kMaterialViewerRenderTypes); }

cMaterialParser::~cMaterialParser() {
  // The command tree goes first: its commands point back at this parser.
  if (mbInitialized) cJQCommandParser::Shutdown();
}

// Answers the parser's own id with its material face and leaves other ids to the base class. A
// successful answer here carries a reference for the caller.
bool cMaterialParser::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDMaterialParser) {
    *out = GetMaterialFace();
    AddRef();
    return true;
  }
  return cJQCommandParser::QueryInterface(iid, out);
}

bool cMaterialParser::RegisterBuiltinCommands(bool caseSensitive) {
  // The base commands come first; when they fail, no material command or function is registered.
  if (!cJQCommandParser::RegisterBuiltinCommands(caseSensitive)) return false;
  SetVersionRange(1, 4);
  // The name list ends with a null pointer. A name for which no command is made is passed over
  // without failing the registration.
  for (const char* const* name = MaterialTopLevelCommands(); *name; ++name)
    if (cIJQCommandParserCommand* command = MakeMaterialCommand(*name)) RegisterCommand(command);
  RegisterMaterialFunctions(*this);
  return true;
}

// Puts back the state of parsing and building. The lines here leave alone what was configured from
// outside: variables, material overrides, the default material and the default states.
void cMaterialParser::Reset() {
  cJQCommandParser::Reset();
  mpDeclaredDefinition.Clear();
  mpAttributeLayout.Clear();
  mpShader.Clear();
  mpBuildState.Clear();
  mpPixelConstantTable.Clear();
  mnProgramTarget = mnCompileMethod = 4;
  mbHintDeformations = false;
  mbInShader = mbInPass = mbInStage = mbInSampler = false;
  mbFixedFunctionPass = mbPassHasPreprocessProgram = mbPassHasVertexProgram = mbPassHasPixelProgram = false;
  mbProgramDebugging = false;
  mbOptimizePrograms = true;
  // -1 stands for no open pass or stage, in step with the flags cleared above.
  mnPassIndex = mnStageIndex = -1;
  mnSamplerCount = 0;
  mHintViewerRenderTypes.clear();
  mHintLightCountSets.clear();
  msProgramText.clear();
  msProfile.clear();
  msSourceDumpPath.clear();
  msDisassemblyPath.clear();
  mOutputVertexFormat.clear();
}

void cMaterialParser::ClearParseState() {
  cJQCommandParser::ClearParseState();
  AbandonDefaultState();
}

// A script error cut a defaultState block off before its end: the half-built
// state is not kept as the viewer render type's default (the slot gets back
// what it held) and the parser returns to top level, so that the next script's
// top-level commands run. A material run replaces the build state first, so an
// error inside one leaves an enclosing block alone.
void cMaterialParser::AbandonDefaultState() {
  // A negative slot means that no defaultState block is open.
  if (mnOpenDefaultState < 0) return;
  const sint32 slot = mnOpenDefaultState;
  // The block is only given up when the build state is still the very object in its slot. A
  // material run started inside the block has put another one there, and then the block must
  // survive the error.
  if (!mpBuildState || mpBuildState.get() != mDefaultStates[slot].get()) return;
  if (mnMode != kMaterialModeDefaultState && mnMode != kMaterialModeValidationFailed) return;
  // The slot gets its old state before the saved reference is cleared, so the state stays
  // referenced throughout.
  mDefaultStates[slot] = mpReplacedDefaultState;
  mpReplacedDefaultState.Clear();
  mnOpenDefaultState = -1;
  mpBuildState.Clear();
  mnMode = kMaterialModeTopLevel;
  mnSamplerCount = 0;
}

// ---------------------------------------------------------------- variables and overrides

void cMaterialParser::SetVariable(const char* material, const char* name, const char* value) {
  // A null material selects the global list, and a null value is stored as an empty text. Nothing
  // reaches the script yet: BeginRun copies the lists into the namespace of each full run, so a
  // change takes effect with the next one.
  if (!name) return;
  tVariableList* list = &mGlobalVariables;
  if (material) {
    cNameHandle key(material, false);
    sMaterialVariables& entry = mMaterialVariables[key.Get()];
    entry.material = key;
    list = &entry.variables;
  }
  cNameHandle text(value ? value : "", true);
  // Names are compared exactly, so "Size" and "size" are two variables. Setting a name again
  // replaces its value in place, which keeps one entry per name.
  for (auto& pair : *list)
    if (strcmp(pair.first.GetString(), name) == 0) {
      pair.second = text;
      return;
    }
  list->emplace_back(cNameHandle(name, true), text);
}

void cMaterialParser::RemoveVariable(const char* material, const char* name) {
  tVariableList* list = &mGlobalVariables;
  if (material) {
    cNameHandle key(material, false);
    // Looked up with find, since the index operator would create an entry for a material that has
    // no variables.
    auto it = mMaterialVariables.find(key.Get());
    if (it == mMaterialVariables.end()) return;
    list = &it->second.variables;
  }
  // A null name removes all variables of the chosen list; the material's own entry stays, with an
  // empty list.
  if (!name) {
    list->clear();
    return;
  }
  for (auto it = list->begin(); it != list->end(); ++it)
    if (strcmp(it->first.GetString(), name) == 0) {
      list->erase(it);
      return;
    }
}

void cMaterialParser::SetMaterialOverride(const char* definitionName, const char* materialName) {
  if (!definitionName || !materialName) return;
  // The key must be made from the same name that FindMaterialName looks up, which is the one
  // DefinitionName returns. Setting an override again replaces the earlier one.
  cNameHandle key(definitionName, false);
  mOverrides[key.Get()] = {key, cNameHandle(materialName, false)};
}

void cMaterialParser::RemoveMaterialOverride(const char* definitionName) {
  if (!definitionName) return;
  cNameHandle key(definitionName, false);
  mOverrides.erase(key.Get());
}

std::string cMaterialParser::FindMaterialName(cMaterialDefinition* definition) {
  if (!definition) return {};
  // Two names are in play: the script material the definition asks for, and the name the
  // definition is filed under, which selects the override. A definition filed as "wall" that asks
  // for "StandardMaterial" runs "Glass" once "wall" is overridden with "Glass". An override is
  // checked like any other name, so "my glass" yields an empty result.
  const char* material = definition->GetDefinitionName();
  if (!mOverrides.empty()) {
    cNameHandle key(DefinitionName(definition), false);
    auto it = mOverrides.find(key.Get());
    if (it != mOverrides.end()) material = it->second.second.GetString();
  }
  // The name comes from the definition's resource, possibly from a downloaded
  // package, and becomes part of a script line: only a plain identifier is
  // taken, anything else counts as naming no material.
  if (!IsPlainIdentifier(material)) return {};
  return material;
}

// ---------------------------------------------------------------- runs

void cMaterialParser::ReadVerboseFlag() { mbVerbose = SGProgramBoolProperty("verboseShaderValidation"); }

void cMaterialParser::PurgeDefinitionNamespace() {
  // Works on mCurrentDefinitionName, so the entry points must set that before they purge, or the
  // namespace of the previous definition would be emptied.
  const char* name = mCurrentDefinitionName.GetString();
  PurgeNamespace(name ? name : "");
}

// Enters the definition's namespace and fills it for one run; the caller leaves it again, on
// errors too. The parameter checks throw before the namespace is entered, so a refused definition
// leaves no variables behind.
void cMaterialParser::BeginRun(cMaterialDefinition* definition, bool bare) {
  const char* name = DefinitionName(definition);
  if (!bare) {
    // Parameters become variables whose values are substituted into script
    // lines; check them all before anything is set.
    for (uint32 i = 0; i < definition->GetParameterCount(); ++i) {
      auto [pname, pvalue] = definition->GetParameter(i);
      if (!IsPlainIdentifier(pname)) throw cError("Parameter name '%s' is not a plain identifier", pname ? pname : "");
      if (!IsSafeParameterValue(pvalue))
        throw cError("Value of parameter '%s' is not one word or one parenthesised expression", pname);
    }
  }
  EnterNamespace(name);
  cJQCommandParser::SetVariable("currentMaterialName", name);
  // A bare run reads no parameters and accepts a null definition. That lets CreateErrorShader show
  // an error even when the parameters themselves were refused.
  if (bare) return;
  // The order sets the priority, since a later value replaces an earlier one of the same name:
  // parameters first, then global variables, then those of this material. With Size as 1, 2 and 3
  // in these places the script sees 3.
  for (uint32 i = 0; i < definition->GetParameterCount(); ++i) {
    auto [pname, pvalue] = definition->GetParameter(i);
    cJQCommandParser::SetVariable(pname, pvalue ? pvalue : "");
  }
  for (auto& [vname, vvalue] : mGlobalVariables) cJQCommandParser::SetVariable(vname.GetString(), vvalue.GetString());
  // Saves making a name handle on each run when no material has variables of its own.
  if (mMaterialVariables.empty()) return;
  cNameHandle key(name, false);
  auto it = mMaterialVariables.find(key.Get());
  if (it != mMaterialVariables.end())
    for (auto& [vname, vvalue] : it->second.variables)
      cJQCommandParser::SetVariable(vname.GetString(), vvalue.GetString());
}

void cMaterialParser::RunMaterial(const std::string& material) {
  // The depth before the run is what the block stack must come back to afterwards.
  const size_t blocks = mBlockCommandStack.size();
  // Definitions keep their material names lower-cased, while the scripts
  // define their materials with capitals ("StandardMaterial"): a material
  // that has no definition of its exact spelling is found without regard to
  // case.
  const char* name = material.c_str();
  // An exact match wins. Otherwise the first definition that matches without regard to case is
  // taken, and a name that matches nothing goes into the line unchanged.
  if (!DefinitionExists(name))
    for (const auto& definition : mDefinitions)
      if (strcasecmp(definition->msName.c_str(), name) == 0) {
        name = definition->msName.c_str();
        break;
      }
  // The line is made on the stack unless the name is very long.
  char text[160];
  std::string longLine;
  const char* line = text;
  const size_t length = strlen(name);
  // sizeof "create ()" is 10 with its terminator, so names of up to 150 characters fit: 7 + 150 +
  // 3 = 160. The last copy below takes 3 bytes in order to bring the terminator along.
  if (length + sizeof "create ()" <= sizeof text) {
    std::memcpy(text, "create ", 7);
    std::memcpy(text + 7, name, length);
    std::memcpy(text + 7 + length, "()", 3);
  } else {
    longLine = std::string("create ") + name + "()";
    line = longLine.c_str();
  }
  ParseCommandLine(line);
  // A block the material opened and did not close would swallow the commands that follow. Blocks
  // left over are dropped before the throw, so the stack is usable again for the next line.
  if (mBlockCommandStack.size() != blocks) {
    mBlockCommandStack.resize(blocks);
    throw cError("Unbalanced block command in '%s': too many or two few 'end's.\n", material.c_str());
  }
}

cMaterialParser::cRunScope::cRunScope(cMaterialParser& parser)
    : mParser(parser), mpPending(std::move(parser.mpPendingDefinition)), mnCommentDepth(parser.mnBlockCommentDepth) {
  // Stacks left by earlier runs are used again, so that a run need not allocate new storage. They
  // were emptied before they were put aside.
  if (!parser.mSpareRunStacks.empty()) {
    mOuter = std::move(parser.mSpareRunStacks.back());
    parser.mSpareRunStacks.pop_back();
  }
  // The outer stacks are kept here whole (the outer namespaces keep their
  // use counts: a purge during the run leaves them in place); the run starts
  // from empty ones.
  Swap();
  // The run starts with one conditional level and the root namespace as the bottom entry. This
  // bottom entry is why the loops that leave namespaces stop at a depth of one.
  parser.mConditionalStack.assign(1, {0, true, false});
  parser.mpPendingDefinition.reset();
  parser.mNamespaceStack.assign(1, &parser.mRootNamespace);
  parser.mnBlockCommentDepth = 0;
}

// Exchanges the parser's stacks with the saved ones. The constructor calls it to put the outer
// stacks aside and the destructor to bring them back, so a stack added to the parser must be added
// here too and cleared in the destructor.
void cMaterialParser::cRunScope::Swap() {
  cMaterialParser& p = mParser;
  p.mMetaCommandStack.swap(mOuter.meta);
  p.mBlockCommandStack.swap(mOuter.blocks);
  p.mConditionalStack.swap(mOuter.conditionals);
  p.msNamespacePath.swap(mOuter.path);
  p.mNamespacePathLengths.swap(mOuter.pathLengths);
  p.mNamespaceStack.swap(mOuter.namespaces);
}

cMaterialParser::cRunScope::~cRunScope() {
  // The run's namespaces must be left before the swap: afterwards LeaveNamespace would work on the
  // outer script's stack.
  cMaterialParser& p = mParser;
  while (p.mNamespaceStack.size() > 1) p.LeaveNamespace();
  Swap();
  p.mpPendingDefinition = std::move(mpPending);
  p.mnBlockCommentDepth = mnCommentDepth;
  // What the run left on its stacks goes; the storage stays for the next run.
  mOuter.meta.clear();
  mOuter.blocks.clear();
  mOuter.conditionals.clear();
  mOuter.path.clear();
  mOuter.pathLengths.clear();
  mOuter.namespaces.clear();
  // An exception must not get out of this destructor, as it may be running while a script error
  // unwinds the stack, and a second exception would end the program.
  try {
    p.mSpareRunStacks.push_back(std::move(mOuter));
  } catch (const std::bad_alloc&) {
    // Without room to keep it the storage is simply freed.
  }
}

// Leaves the mode, the finished shader and the context alone, because ParseAttributes calls it
// after an error and still hands out its results.
void cMaterialParser::ResetShaderState() {
  mpBuildState.Clear();
  mbInShader = mbInPass = mbInStage = mbInSampler = false;
  mnPassIndex = mnStageIndex = -1;
  mnSamplerCount = 0;
}

// Drops the parser's reference to the shader, so a caller that hands the shader out must add its
// own reference first.
void cMaterialParser::ClearCallState() {
  mnMode = kMaterialModeTopLevel;
  mpAttributeLayout.Clear();
  mpShader.Clear();
  ResetShaderState();
  mpRenderStateTable = nullptr;
  mContext = cRenderShaderContext{};
}

// Runs the material in attribute mode and fills hints with what its commands collected. The mode
// and the collected data stay in place on return; EndAttributes must be called once the hints have
// been used.
void cMaterialParser::ParseAttributes(cMaterialCreateHints* hints, cMaterialDefinition* definition) {
  mnMode = kMaterialModeAttributes;
  mCurrentDefinitionName = cNameHandle(DefinitionName(definition), false);
  mnDefinitionGroup = definition ? definition->GetGroup() : 0;
  ReadVerboseFlag();
  std::string material = FindMaterialName(definition);
  if (!material.empty()) {
    cRunScope scope(*this);
    // Taken inside the scope, before BeginRun enters a namespace, so the error path knows how far
    // to go back.
    const size_t depth = mNamespaceStack.size();
    PurgeDefinitionNamespace();
    try {
      BeginRun(definition, false);
      RunMaterial(material);
      LeaveNamespace();
    } catch (const cIJQExceptionBase& e) {
      MaterialParserLog(__LINE__, kGroupParser, kJQLogError,
                "Parse error whilst parsing attributes for material definition '%s':%s\n",
                DefinitionName(definition), e.GetText());
      // Only the build state is reset: attributes and hints collected before the error are still
      // handed out below.
      ResetShaderState();
      while (mNamespaceStack.size() > depth) LeaveNamespace();
    }
    PurgeDefinitionNamespace();
  }
  if (!hints) return;
  // The hints borrow the parser's own storage. The pointers hold until EndAttributes or the next
  // change to these lists, so the caller must copy what it wants to keep.
  hints->mpAttributeLayout = mpAttributeLayout.get();
  hints->mnViewerRenderTypeCount = static_cast<uint32>(mHintViewerRenderTypes.size());
  hints->mpViewerRenderTypes = mHintViewerRenderTypes.empty() ? nullptr : mHintViewerRenderTypes.data();
  // The light counts lie flat in one list, twelve to a set: 24 numbers make 2 sets.
  hints->mnLightCountSetCount = static_cast<uint32>(mHintLightCountSets.size() / 12);
  hints->mpLightCountSets = hints->mnLightCountSetCount ? mHintLightCountSets.data() : nullptr;
  hints->mbDeformations = mbHintDeformations;
}

void cMaterialParser::EndAttributes() {
  mnMode = kMaterialModeTopLevel;
  mpAttributeLayout.Clear();
  mbHintDeformations = false;
  mHintViewerRenderTypes.clear();
  mHintLightCountSets.clear();
}

// Makes a shader through the object factory, or directly when that gives none, and initialises it
// with the current render state table and context. These two members must therefore be set before
// the call. The caller gets one reference, or null when initialisation fails.
cShader* cMaterialParser::BuildShader(cShaderDescription* description, bool withDevice) {
  cShader* shader = nullptr;
  void* p = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidShader, kIIDShader, &p) && p) shader = static_cast<cShader*>(p);
  if (!shader) {
    // A new object is given its first reference here, so that both ways of making the shader end
    // with one reference to hand over or release.
    shader = new cShader();
    shader->AddRef();
  }
  cJQGraphic4Device* device = withDevice ? GetActiveGraphicsDevice() : nullptr;
  // A device that exists but is not ready counts as no device.
  if (device && !device->IsReady()) device = nullptr;
  if (!shader->Init(device, description, mpRenderStateTable, mContext, mbVerbose)) {
    shader->Release();
    return nullptr;
  }
  return shader;
}

namespace {
// A new empty shader for the context (no passes without a device).
cShader* EmptyShader(cMaterialParser& parser, bool withDevice) {
  // The factory's object already carries a reference, which Attach takes over; the one made
  // directly gets its reference from the assignment.
  cJQRefPtr<cShaderDescription> description;
  void* p = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(kClsidShaderDescription, kIIDShaderDescription, &p) && p)
      description.Attach(static_cast<cShaderDescription*>(p));
  if (!description) description = new cShaderDescription();
  cShader* shader = parser.BuildShader(description.get(), withDevice);
  // When initialisation with the device fails, a second attempt without it still gives the caller
  // a shader without passes. Null is left for the case that both fail.
  if (!shader && withDevice) shader = parser.BuildShader(description.get(), false);
  return shader;
}

bool DeviceReady() {
  cJQGraphic4Device* device = GetActiveGraphicsDevice();
  return device && device->IsReady();
}
}  // namespace

uint32 cMaterialParser::CreateShader(cShader** out, cMaterialDefinition* definition, tMaterialRenderStateTable table,
                                     const cRenderShaderContext& context) {
  // Without a place for the result nothing is run, and no error is reported.
  if (!out) return kShaderErrorNone;
  *out = nullptr;
  std::string material = FindMaterialName(definition);
  // A null definition ends here as well, since it has no material name; the code below can use the
  // definition without testing it.
  if (material.empty()) return kShaderErrorUnknownMaterial;
  // Without a ready device the script is not run. The caller gets an empty shader and no error,
  // and the table and context are set just for the time BuildShader reads them.
  if (!DeviceReady()) {
    mpRenderStateTable = table;
    mContext = context;
    *out = EmptyShader(*this, false);
    mpRenderStateTable = nullptr;
    mContext = cRenderShaderContext{};
    return kShaderErrorNone;
  }
  const char* name = DefinitionName(definition);
  // The handle is interned again only when the definition's name is another than the last one's.
  const char* current = mCurrentDefinitionName.GetString();
  if (!current || strcasecmp(current, name) != 0) mCurrentDefinitionName = cNameHandle(name, false);
  mnDefinitionGroup = definition->GetGroup();
  mpRenderStateTable = table;
  mContext = context;
  ReadVerboseFlag();
  cRunScope scope(*this);
  // The namespace is purged before the run and again after it, so that no variable of an earlier
  // run shows in this one and none of this one is left behind.
  PurgeDefinitionNamespace();
  uint32 result = kShaderErrorNone;
  const size_t depth = mNamespaceStack.size();
  try {
    BeginRun(definition, false);
    // Set after BeginRun and before the line is run, because the commands act according to the
    // mode.
    mnMode = kMaterialModeCreating;
    mpShader.Clear();
    mpBuildState.Clear();
    RunMaterial(material);
    // The default material gets its turn only when the first run ended without an exception and
    // made no shader. The mode and build state are set again because the first run may have
    // changed them.
    if (!mpShader && mDefaultMaterial.IsValid()) {
      mnMode = kMaterialModeCreating;
      mpShader.Clear();
      mpBuildState.Clear();
      const char* fallback = mDefaultMaterial.GetString();
      RunMaterial(IsPlainIdentifier(fallback) ? fallback : "");
    }
    // Validation reports its failure through the mode the commands leave behind, not through an
    // exception, so the mode has to be read before ClearCallState resets it.
    if (mnMode == kMaterialModeValidationFailed) {
      result = kShaderErrorValidation;
      MaterialParserLog(__LINE__, kGroupValidation, mbVerbose ? kJQLogAlways : kJQLogWarning,
                "*** Failed to validate a shader for material '%s' using '%s' as definition! ***\n", name,
                material.c_str());
    } else if (mbVerbose) {
      MaterialParserLog(__LINE__, kGroupValidation, kJQLogAlways, "Validated shader OK\n");
    }
    LeaveNamespace();
  } catch (const cIJQExceptionBase& e) {
    result = kShaderErrorParse;
    MaterialParserLog(__LINE__, kGroupParser, kJQLogError, "Error whilst parsing material definition '%s':%s\n", name,
              e.GetText());
  }
  while (mNamespaceStack.size() > depth) LeaveNamespace();
  PurgeDefinitionNamespace();
  // A shader finished before a parse or validation error is still handed out, so the error code
  // and the pointer must be looked at separately. The pointer stays null when no shader was made,
  // even if the code reports no error.
  if (mpShader) {
    *out = mpShader.get();
    (*out)->AddRef();
  }
  ClearCallState();
  return result;
}

// Gives the caller something to draw with after CreateShader has failed: the shader of the
// visualisation material for the error code or, failing that, an empty one. The definition may be
// null.
void cMaterialParser::CreateErrorShader(cShader** out, cMaterialDefinition* definition,
                                        tMaterialRenderStateTable table, const cRenderShaderContext& context,
                                        uint32 errorCode) {
  if (!out) return;
  *out = nullptr;
  const char* name = DefinitionName(definition);
  mCurrentDefinitionName = cNameHandle(name, false);
  mnDefinitionGroup = definition ? definition->GetGroup() : 0;
  mpRenderStateTable = table;
  mContext = context;
  // The verbose property is not read here, so a failing material is not logged in detail a second
  // time.
  mbVerbose = false;
  cRunScope scope(*this);
  PurgeDefinitionNamespace();
  // Code 2 selects "VisualizeUnknownMaterialNameError". Codes outside 1 to 4 select nothing and
  // lead straight to the empty shader.
  const char* errorMaterial = errorCode >= 1 && errorCode <= 4 ? kErrorMaterials[errorCode] : nullptr;
  if (errorMaterial && DeviceReady()) {
    const size_t depth = mNamespaceStack.size();
    try {
      BeginRun(definition, true);
      mnMode = kMaterialModeCreating;
      mpShader.Clear();
      mpBuildState.Clear();
      RunMaterial(errorMaterial);
      LeaveNamespace();
      if (!mpShader)
        MaterialParserLog(__LINE__, kGroupParser, kJQLogError,
                  "No shader was created for error state visualization material definition '%s'\n", name);
    } catch (const cIJQExceptionBase& e) {
      MaterialParserLog(__LINE__, kGroupParser, kJQLogError, "Failed to create error state visualization shader -- error:%s\n",
                e.GetText());
    }
    while (mNamespaceStack.size() > depth) LeaveNamespace();
  }
  PurgeDefinitionNamespace();
  // Reached with no shader when the code has no material, the device is not ready or the error
  // material itself failed. It must come before ClearCallState, as the empty shader is initialised
  // with the table and context too.
  if (!mpShader) {
    cJQRefPtr<cShader> empty;
    empty.Attach(EmptyShader(*this, true));
    mpShader = empty;
  }
  *out = mpShader.get();
  // Still null when even the empty shader could not be initialised.
  if (*out) (*out)->AddRef();
  ClearCallState();
}

// ---------------------------------------------------------------- helpers of the commands

void cMaterialParser::ParseCheck(bool condition, const char* format, ...) {
  // The message arguments are evaluated at the call even when the check holds, so they must be
  // valid in both cases. The finished text goes through "%s" to keep percent signs from a script
  // out of the format.
  if (condition) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw cError("%s", text);
}

void cMaterialParser::ParseCheckPointer(const void* pointer, const char* format, ...) {
  if (pointer) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw cError("%s", text);
}

void* cMaterialParser::CreateController(uint32 classId, uint32 iid) {
  // The object comes with a reference that the caller must take over, as GetPredicateController
  // does with Attach. Null means that the factory could not make it.
  void* p = nullptr;
  if (cIJQCOM* com = JQCOMInstance())
    if (com->CreateObject(classId, iid, &p) && p) return p;
  return nullptr;
}

// Returns the build state's one validator, making and adding it on first use, so that several
// predicates of a shader end up in the same object. The pointer is borrowed and holds only as long
// as the build state keeps the controller.
cRenderShaderContextValidator* cMaterialParser::GetPredicateController() {
  if (!mpBuildState) return nullptr;
  void* p = nullptr;
  if (mpBuildState->FindShaderController(kIIDRenderShaderContextValidator, &p) && p) {
    // The untyped result is first read as the interface it was stored as; only then can the
    // dynamic cast find the validator class.
    auto* controller = static_cast<cIShaderController*>(p);
    auto* validator = dynamic_cast<cRenderShaderContextValidator*>(controller);
    controller->Release();  // the build state keeps it
    if (validator) return validator;
  }
  cJQRefPtr<cIShaderController> made;
  if (void* object = CreateController(kClsidRenderShaderContextValidator, kIIDRenderShaderContextValidator))
    made.Attach(static_cast<cIShaderController*>(object));
  if (!made) made = new cRenderShaderContextValidator();
  // Adding it gives the build state its own reference, which keeps the validator alive when the
  // local one goes at the end.
  mpBuildState->AddShaderController(made.get());
  return dynamic_cast<cRenderShaderContextValidator*>(made.get());
}

namespace {

// The value of plain decimal digits ("12", "0.25", "1.", ".5") as JQParseDouble reads them.
// Up to 15 digits with at most 22 after the point are converted directly: the digits form an
// exact integer below 2^53 and the power of ten is exact, so the one division rounds to the
// same double as the library's correctly rounded conversion. Longer texts go to JQParseDouble.
double LiteralDigitsValue(const char* digits, size_t length) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64 mantissa = 0;
  size_t count = 0, fraction = 0;
  bool point = false;
  for (size_t i = 0; i < length; ++i) {
    if (digits[i] == '.') {
      point = true;
      continue;
    }
    // A long text can wrap this number round, which does no harm: unsigned arithmetic allows it,
    // and a count above 15 discards the result below.
    mantissa = mantissa * 10 + uint64(digits[i] - '0');
    ++count;
    if (point) ++fraction;
  }
  if (count > 15 || fraction > 22) return JQParseDouble(digits);
  // "0.25" gives mantissa 25, count 3 and fraction 2, hence 25 / 100. The leading zero counts as a
  // digit too.
  return double(mantissa) / kPowersOfTen[fraction];
}

// One to four plain decimal numbers separated by commas, the list in
// parentheses or not ("1", "1,0,1", "(1, 0.5, -2)"): each read as the evaluator reads a number
// (the digits by JQParseDouble, then single precision; a leading minus
// negates). False for any other text.
bool ReadLiteralNumbers(const char* text, float32* values, sint32* count) {
  if (!text) return false;
  const char* p = text;
  auto blanks = [&p] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  blanks();
  const bool list = *p == '(';
  if (list) ++p;
  sint32 n = 0;
  for (;;) {
    blanks();
    const bool negative = *p == '-';
    if (negative) ++p;
    // The first loop stops at 62 digits, which leaves room for the point and the terminator in the
    // 64 characters.
    char digits[64];
    size_t k = 0;
    while (*p >= '0' && *p <= '9' && k + 2 < sizeof digits) digits[k++] = *p++;
    if (*p == '.') {
      digits[k++] = *p++;
      while (*p >= '0' && *p <= '9' && k + 1 < sizeof digits) digits[k++] = *p++;
    }
    // Refuses a missing number, a lone ".", digits that no longer fit the buffer and exponents.
    // The text then goes to the full evaluator instead of being read in part.
    if (k == 0 || (k == 1 && digits[0] == '.') || (*p >= '0' && *p <= '9') || *p == 'e' || *p == 'E') return false;
    digits[k] = 0;
    if (n == 4) return false;
    const float32 v = static_cast<float32>(LiteralDigitsValue(digits, k));
    // Components past the last element stay 0, as the evaluator gives them.
    values[n++] = negative ? -v : v;
    blanks();
    // After a comma the loop demands another number, so "1," fails with no digits on the next
    // pass.
    if (*p != ',') break;
    ++p;
  }
  if (list) {
    if (*p != ')') return false;
    ++p;
    blanks();
  }
  // Text left over means an expression, such as "1+2". The values may be partly written by then,
  // so the callers read into a local array and use it only after success.
  if (*p) return false;
  *count = n;
  return true;
}

}  // namespace

bool cMaterialParser::EvaluateBool(const char* text) {
  float32 v[4];
  sint32 n = 0;
  // A list such as "1,0" is left to the base class, as only a single number is decided here. "-0"
  // gives false, since minus zero equals zero.
  if (ReadLiteralNumbers(text, v, &n) && n == 1) return v[0] != 0.0f;
  return cJQCommandParser::EvaluateBool(text);
}

float32 cMaterialParser::EvaluateFloat(const char* text) {
  float32 v[4];
  sint32 n = 0;
  if (ReadLiteralNumbers(text, v, &n) && n == 1) return v[0];
  return cJQCommandParser::EvaluateFloat(text);
}

void cMaterialParser::EvaluateVector2(const char* text, uint32 minCount, float32* out) {
  float32 v[4] = {0, 0, 0, 0};
  sint32 n = 0;
  // With a minCount of 1, "3" gives (3, 0). With a minCount of 2 the same text goes to the base
  // class, which deals with lists that are too short or too long.
  if (ReadLiteralNumbers(text, v, &n) && n <= 2 && n >= static_cast<sint32>(minCount)) {
    std::memcpy(out, v, 2 * sizeof(float32));
    return;
  }
  cJQCommandParser::EvaluateVector2(text, minCount, out);
}

void cMaterialParser::EvaluateVector3(const char* text, uint32 minCount, float32* out) {
  float32 v[4] = {0, 0, 0, 0};
  sint32 n = 0;
  if (ReadLiteralNumbers(text, v, &n) && n <= 3 && n >= static_cast<sint32>(minCount)) {
    std::memcpy(out, v, 3 * sizeof(float32));
    return;
  }
  cJQCommandParser::EvaluateVector3(text, minCount, out);
}

void cMaterialParser::EvaluateVector4(const char* text, uint32 minCount, float32* out) {
  float32 v[4] = {0, 0, 0, 0};
  sint32 n = 0;
  // No upper limit is tested, because the reader refuses a fifth number.
  if (ReadLiteralNumbers(text, v, &n) && n >= static_cast<sint32>(minCount)) {
    std::memcpy(out, v, 4 * sizeof(float32));
    return;
  }
  cJQCommandParser::EvaluateVector4(text, minCount, out);
}

void cMaterialParser::EvaluateColorRGBA(const char* text, float32* out) {
  float32 v[4] = {0, 0, 0, 0};
  sint32 n = 0;
  if (ReadLiteralNumbers(text, v, &n) && (n == 3 || n == 4)) {
    std::memcpy(out, v, 4 * sizeof(float32));
    // "1,0,0" becomes opaque red: without this line the missing alpha would stay 0.
    if (n == 3) out[3] = 1.0f;
    return;
  }
  cJQCommandParser::EvaluateColorRGBA(text, out);
}

// Turns a command argument into either a reference to an attribute of the material ("@name",
// answered with its offset) or constant values. The width is held to 1 to 3, which keeps the type
// table index in range.
cMaterialParser::sValueRef cMaterialParser::ResolveValue(const char* text, uint32 width) {
  static const uint32 kTypes[] = {kTypeIdAttributeValueF1, kTypeIdAttributeValueF2, kTypeIdAttributeValueF3};
  sValueRef out;
  if (width < 1) width = 1;
  if (width > 3) width = 3;
  if (text && text[0] == '@') {
    cMaterialAttributeRecord record;
    if (mpAttributeLayout) mpAttributeLayout->FindAttribute(&record, text + 1, kTypes[width - 1]);
    // Relies on the record's name staying null when there is no layout or no attribute of that
    // name and type. The type must match the width: an F3 attribute is not found for width 1.
    ParseCheck(record.name != nullptr, "unknown attribute name");
    out.offset = record.offset;
    return out;
  }
  if (width == 1)
    out.values[0] = EvaluateFloat(text);
  else if (width == 2)
    EvaluateVector2(text, 1, out.values);
  else
    EvaluateVector3(text, 1, out.values);
  return out;
}

void cMaterialParser::ResolveColour(const char* text, sValueRef* colour, sValueRef* alpha) {
  *colour = sValueRef();
  *alpha = sValueRef();
  if (text && text[0] == '@') {
    cMaterialAttributeRecord record;
    if (mpAttributeLayout) {
      // The four-component type is tried first, because only it carries an alpha of its own.
      mpAttributeLayout->FindAttribute(&record, text + 1, kTypeIdAttributeValueF4);
      if (record.name) {
        colour->offset = record.offset;
        // Three floats of 4 bytes come before the alpha: a colour at offset 32 has its alpha at
        // 44.
        alpha->offset = record.offset + 12;
        return;
      }
      mpAttributeLayout->FindAttribute(&record, text + 1, kTypeIdAttributeValueF3);
    }
    ParseCheck(record.name != nullptr, "unknown attribute name");
    colour->offset = record.offset;
    // A three-component attribute has no alpha to refer to, so the alpha is the constant 1.
    alpha->values[0] = 1.0f;
    return;
  }
  float32 rgba[4];
  EvaluateColorRGBA(text, rgba);
  for (int i = 0; i < 3; ++i) colour->values[i] = rgba[i];
  // A constant alpha is stored twice: beside the colour for users of all four values, and on its
  // own for those that take it separately.
  colour->values[3] = rgba[3];
  alpha->values[0] = rgba[3];
}

// The mode decides where the controller goes: to the whole shader in a defaultState block, to the
// current pass in a shader block. In other modes it is ignored without an error, so a command that
// must report misuse has to check the mode itself.
void cMaterialParser::AddCommandController(cIShaderController* controller) {
  if (!mpBuildState || !controller) return;
  if (mnMode == kMaterialModeDefaultState)
    mpBuildState->AddShaderController(controller);
  else if (mnMode == kMaterialModeShader)
    mpBuildState->AddPassController(mnPassIndex, controller);
}

// Follows the same rule as AddCommandController. In shader mode mnPassIndex must already name the
// pass the record is meant for.
void cMaterialParser::AddCommandRenderState(cRenderStateValue& record) {
  if (!mpBuildState) return;
  if (mnMode == kMaterialModeDefaultState)
    mpBuildState->AddShaderRenderState(record);
  else if (mnMode == kMaterialModeShader)
    mpBuildState->AddPassRenderState(mnPassIndex, record);
}
