// The command tree of the material-definition language: the argument form of
// every command, which block registers which sub-commands (in registration
// order), the plain, nested and raw-text command bases, and the factory that
// makes a command object by name.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command/JQCommandError.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/MaterialParser.h"

using nJQCommandParser::cError;

namespace {

// Stands for no upper limit in the rows of kForms. A row reads name, least and most positional
// arguments, the no-positional flag, then the switches with their own least and most values. So
// vertexFormatPred with 3, A needs three arguments and takes more, a switch with 0, A may stand
// bare or carry values, and a switch with 0, 0 is a plain flag.
constexpr uint32 A = kAnyCount;

// Every command of the language with its positional count and switches. The
// switches whose value count the language leaves to the command take any
// count here; the command that reads them checks its own count.
const sMaterialCommandForm kForms[] = {
    // top level
    {"flushMaterials", 0, 0, true, {}},
    {"bindMaterials", 0, 0, true, {}},
    {"enableSoftwareVertexPrograms", 0, 0, true, {}},
    {"enableShaderProgramDebugging", 0, 0, true, {{"vertex", 0, 0}, {"pixel", 0, 0}}},
    {"materialDefinition", 1, 1, false, {}},
    {"defaultState", 1, 1, false, {}},
    {"defaultMaterial", 1, 1, false, {}},
    {"shaderProgram",
     0,
     0,
     true,
     {{"target", 1, 1},
      {"method", 1, 1},
      {"version", 0, A},
      {"noOpt", 0, 0},
      {"dumpSource", 0, A},
      {"disassemble", 0, A},
      {"preprocess", 0, A}}},
    {"material", 0, 0, true, {}},
    // materialDefinition
    {"setDefinition", 1, 1, false, {}},
    {"addParam", 2, 2, false, {}},
    // shaderProgram
    {"shaderSource", 0, 1, false, {}},
    {"shaderFragment", 1, 1, false, {}},
    {"bindConstants",
     1,
     1,
     false,
     {{"startChannel", 1, 1}, {"constantCount", 1, 1}, {"bindingID", 1, 1}, {"constantType", 1, 1}, {"data", 0, A}}},
    // material
    {"attributes", 0, 0, true, {}},
    {"attribute", 2, 3, false, {}},
    {"preCreate", 0, 0, true, {{"viewerRenderType", 1, 1}, {"lights", 0, A}, {"deformations", 0, A}}},
    {"shader", 0, 0, true, {{"layer", 1, 1}, {"ignoreDefaultState", 0, 0}}},
    // shader
    {"validateRenderShaderContext",
     0,
     0,
     true,
     {{"vertexFormat", 3, 3},
      {"flag", 2, 2},
      {"numLights", 2, 2},
      {"numTransforms", 0, A},
      {"numMorphTargets", 0, A},
      {"viewerRenderType", 0, A}}},
    {"vertexFormatPred", 3, A, false, {}},
    {"numLightsPred", 2, 2, false, {}},
    {"flagPred", 2, 2, false, {}},
    {"numPoseTransformsPred", 1, 1, false, {{"upperBound", 0, A}}},
    {"numMorphTargetsPred", 1, 1, false, {{"upperBound", 0, A}}},
    {"viewerRenderTypePred", 1, 2, false, {}},
    {"supportedRenderShaderContexts", 0, 0, true, {{"lightCounts", 0, A}, {"allLights", 0, A}}},
    {"sendNotifyString", 1, 1, false, {}},
    {"pass",
     0,
     0,
     true,
     {{"fixedFunction", 0, A},
      {"useGeomVertexDataState", 0, A},
      {"modifiedEachFrameHint", 0, A},
      {"renderEachFrame", 0, A},
      {"renderAlways", 0, A},
      {"clipAlways", 0, A}}},
    // pass (and defaultState)
    {"outVertexFormat", 2, 3, false, {}},
    {"renderTarget",
     1,
     1,
     false,
     {{"clearColor", 1, 1},
      {"clearDepthStencil", 2, 2},
      {"surfaceIndex", 1, 1},
      {"setViewport", 0, A},
      {"undo", 0, A},
      {"ratio", 1, 1},
      {"fixed", 1, 1},
      {"bppHint", 1, 1},
      {"alphaBitsHint", 1, 1},
      {"reqStencilBits", 1, 1},
      {"numColorSurfaces", 1, 1},
      {"allocateDepthBuffer", 0, A}}},
    {"ffPerVertexColor", 0, 0, true, {{"enable", 1, 1}, {"amb", 1, 1}, {"diff", 1, 1}, {"spec", 1, 1}, {"emit", 1, 1}}},
    {"cullmode", 1, 1, false, {}},
    {"fillmode", 1, 1, false, {}},
    {"shading", 1, 1, false, {}},
    {"colorWriteEnable", 0, 0, true, {{"red", 1, 4}, {"green", 1, 4}, {"blue", 1, 4}, {"alpha", 1, 4}}},
    {"alphaBlend", 5, 5, false, {}},
    {"alphaTest", 2, 2, false, {}},
    {"alphaTestFunction", 1, 1, false, {}},
    {"depthTest", 1, 1, false, {{"enableDepthWrite", 1, 1}}},
    {"depthTestFunction", 1, 1, false, {}},
    {"stencil", 1, 1, false, {{"writeMask", 1, 1}}},
    {"stencilFunction", 1, 1, false, {{"refValue", 1, 1}, {"mask", 1, 1}}},
    {"stencilOperation", 0, 0, true, {{"onFail", 1, 1}, {"onDepthTestFail", 1, 1}, {"onPass", 1, 1}}},
    {"fog", 8, 8, false, {}},
    {"addSpecular", 1, 1, false, {}},
    {"texCoordInterpolation", 1, 5, false, {}},
    {"textureAddressing", 1, 3, false, {}},
    {"ffIdentityModelTransform", 0, 0, true, {}},
    {"ffScaleModelTransform", 1, 1, false, {}},
    {"ffLighting", 0, 0, true, {{"enable", 1, 1}, {"localViewer", 1, 1}, {"normalizeNormals", 1, 1}}},
    {"nonStandardLight", 2, 2, false, {}},
    {"forceDepthTestFailCondition", 1, 1, false, {{"else", 1, 1}}},
    {"applyStencilStateForOverlappingReflections", 0, 0, true, {}},
    {"colorScalar",
     0,
     1,
     false,
     {{"animAlpha", 4, 4}, {"lightRadiance", 3, 3}, {"applyShapeColor", 0, A}, {"applyTextureLightColor", 0, A}}},
    {"ffMatCoef",
     0,
     0,
     true,
     {{"amb", 0, A},
      {"ambAlpha", 0, A},
      {"diff", 0, A},
      {"diffAlpha", 0, A},
      {"spec", 0, A},
      {"specAlpha", 0, A},
      {"emit", 0, A},
      {"emitAlpha", 0, A},
      {"specPow", 0, A},
      {"applyShapeColor", 0, A}}},
    {"renderClipSpaceRect", 0, 0, true, {}},
    {"textureMatrixAnimation",
     0,
     0,
     true,
     {{"targetType", 1, 1},
      {"targetRegister", 1, 1},
      {"arot", 4, 4},
      {"atrans", 5, 5},
      {"ascale", 0, A},
      {"ascalev", 0, A},
      {"aorigin", 0, A}}},
    {"textureTileAnimation", 1, 1, false, {{"targetType", 1, 1}, {"targetRegister", 1, 1}, {"tiles", 1, 1}}},
    {"ffDepthOffset", 1, 1, false, {}},
    {"stage", 0, 0, true, {}},
    {"sampler", 1, 1, false, {}},
    // sampler and stage
    {"texture",
     1,
     1,
     false,
     {{"noise", 3, 3},
      {"rampH", 3, 3},
      {"rampV", 3, 3},
      {"mipTest", 1, 1},
      {"normalizationCubeMap", 1, 1},
      {"alphaFalloffCubeMap", 4, 4},
      {"colorBufferIndex", 1, 1}}},
    {"textureFilterHint", 2, 3, false, {}},
    {"textureFilter", 2, 3, false, {}},
    {"textureMIPFilterHint", 1, 2, false, {}},
    {"textureMIPFilter", 1, 2, false, {}},
    {"ffTextureCoordsSource", 1, 1, false, {}},
    // The texture-matrix command reads a long list of transform switches
    // itself; its form accepts every switch (name null: any switch).
    {"ffTextureMatrix", 0, 0, true, {{nullptr, 0, A}}},
    {"textureTransformType", 1, 2, false, {}},
    {"textureBlend", 4, 5, false, {}},
};

// Every child list ends in nullptr because callers walk it without a count; a list that loses its
// terminator would be read past its end. A name also needs a form in kForms or one of the
// specialised factories, or MakeMaterialCommand returns null for it.
const char* const kTopLevel[] = {"flushMaterials", "bindMaterials", "enableSoftwareVertexPrograms",
                                 "enableShaderProgramDebugging", "materialDefinition", "defaultState",
                                 "defaultMaterial", "shaderProgram", "material", nullptr};
const char* const kMaterialDefinitionBlock[] = {"setDefinition", "addParam", nullptr};
// Apart from textureAddressing, which sampler and stage also take, and
// validateRenderShaderContext, which shader also takes, these commands are all in kPassBlock too.
// A change to the form of one of them therefore affects both blocks.
const char* const kDefaultStateBlock[] = {"renderTarget",       "ffPerVertexColor",   "cullmode",
                                          "fillmode",           "shading",            "colorWriteEnable",
                                          "alphaBlend",         "alphaTest",          "alphaTestFunction",
                                          "depthTest",          "depthTestFunction",  "stencil",
                                          "stencilFunction",    "stencilOperation",   "fog",
                                          "addSpecular",        "textureAddressing",  "texCoordInterpolation",
                                          "validateRenderShaderContext", nullptr};
const char* const kShaderProgramBlock[] = {"shaderSource", "shaderFragment", "bindConstants", nullptr};
// The single attribute command is not accepted here directly; it is reached through the attributes
// block.
const char* const kMaterialBlock[] = {"attributes", "preCreate", "shader", nullptr};
const char* const kAttributesBlock[] = {"attribute", nullptr};
const char* const kShaderBlock[] = {"pass",
                                    "validateRenderShaderContext",
                                    "vertexFormatPred",
                                    "numLightsPred",
                                    "flagPred",
                                    "numPoseTransformsPred",
                                    "numMorphTargetsPred",
                                    "viewerRenderTypePred",
                                    "supportedRenderShaderContexts",
                                    "sendNotifyString",
                                    nullptr};
// The stage and sampler entries are blocks themselves, so the deepest nesting runs material,
// shader, pass, then stage or sampler.
const char* const kPassBlock[] = {"outVertexFormat",
                                  "stage",
                                  "sampler",
                                  "cullmode",
                                  "fillmode",
                                  "shading",
                                  "colorWriteEnable",
                                  "ffIdentityModelTransform",
                                  "ffScaleModelTransform",
                                  "ffLighting",
                                  "nonStandardLight",
                                  "renderTarget",
                                  "ffPerVertexColor",
                                  "alphaBlend",
                                  "alphaTest",
                                  "alphaTestFunction",
                                  "depthTest",
                                  "depthTestFunction",
                                  "forceDepthTestFailCondition",
                                  "applyStencilStateForOverlappingReflections",
                                  "stencil",
                                  "stencilFunction",
                                  "stencilOperation",
                                  "fog",
                                  "colorScalar",
                                  "addSpecular",
                                  "texCoordInterpolation",
                                  "ffMatCoef",
                                  "renderClipSpaceRect",
                                  "textureMatrixAnimation",
                                  "textureTileAnimation",
                                  "ffDepthOffset",
                                  nullptr};
const char* const kSamplerBlock[] = {"texture",       "textureAddressing",    "textureFilterHint",
                                     "textureFilter", "textureMIPFilterHint", "textureMIPFilter",
                                     nullptr};
// Takes the six commands of kSamplerBlock and adds four of its own: ffTextureCoordsSource,
// ffTextureMatrix, textureTransformType and textureBlend.
const char* const kStageBlock[] = {"texture",          "ffTextureCoordsSource", "textureAddressing",
                                   "textureFilterHint", "textureFilter",         "textureMIPFilterHint",
                                   "textureMIPFilter", "ffTextureMatrix",       "textureTransformType",
                                   "textureBlend",     nullptr};
// An empty list rather than a null pointer, so that loops over children need no null check.
const char* const kNone[] = {nullptr};

// Ties a block name to its null-terminated list of child names.
struct sBlock {
  const char* name;
  const char* const* children;
};
// Being listed here is what makes a name a block: MaterialSubCommands takes the children from this
// table, and MakeMaterialCommand uses it to choose between a block command and a plain one.
// preCreate has no children but is listed, so the fallback still makes it a block.
const sBlock kBlocks[] = {{"materialDefinition", kMaterialDefinitionBlock},
                          {"defaultState", kDefaultStateBlock},
                          {"shaderProgram", kShaderProgramBlock},
                          {"material", kMaterialBlock},
                          {"attributes", kAttributesBlock},
                          {"shader", kShaderBlock},
                          {"pass", kPassBlock},
                          {"sampler", kSamplerBlock},
                          {"stage", kStageBlock},
                          {"preCreate", kNone}};

// Compares with case, as the other name lookups of this file do.
bool IsBlockName(const char* name) {
  for (const sBlock& b : kBlocks)
    if (strcmp(b.name, name) == 0) return true;
  return false;
}

// Looks for the material parser through the owner first and falls back to the parser passed to
// Init. The result is null when neither is a cMaterialParser, so users of the bound pointer must
// allow for that.
cMaterialParser* BindParser(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  cMaterialParser* bound = dynamic_cast<cMaterialParser*>(JQCommandParserFromOwner(owner));
  if (!bound) bound = dynamic_cast<cMaterialParser*>(parser);
  return bound;
}

}  // namespace

// A linear search that returns a pointer into the static table, valid for the whole run and not to
// be freed. Returns null for an unknown name; name itself must not be null.
const sMaterialCommandForm* FindMaterialCommandForm(const char* name) {
  for (const sMaterialCommandForm& f : kForms)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

const char* const* MaterialTopLevelCommands() { return kTopLevel; }

// An unknown name and a block without children both give the empty list, never null, so the result
// can be walked at once.
const char* const* MaterialSubCommands(const char* blockName) {
  for (const sBlock& b : kBlocks)
    if (strcmp(b.name, blockName) == 0) return b.children;
  return kNone;
}

// Throws as soon as one positional argument is present; switches do not matter here.
void CheckNoPositionalArguments(cJQCommandArguments& arguments) {
  if (arguments.GetPositionalCount() != 0) throw cError("Wrong number of arguments");
}

// Checks a command's arguments against its form in three steps: the positional count, the value
// count of each switch the form names, then the switches left unread. The order matters, since the
// last step works on what the earlier reads have left over.
void CheckMaterialCommandForm(const sMaterialCommandForm& form, cJQCommandArguments& arguments) {
  if (form.noPositional)
    CheckNoPositionalArguments(arguments);
  else
    arguments.GetArguments(nullptr, form.minArgs, form.maxArgs);
  // The values read here are dropped; the calls are made for their count limits and so that the
  // switch counts as read. alphaFalloffCubeMap of texture, for example, is asked for with exactly
  // 4 values.
  for (const sMaterialSwitchForm& s : form.switches) {
    if (!s.name) {
      // A form that takes any switch: nothing is left unread.
      if (s.maxValues == kAnyCount) return;
      // A null name without the any-count maximum marks the end of the switches in use, so the
      // loop stops and the check for unknown switches still runs.
      break;
    }
    // Limits of 0, 0 mean a flag such as noOpt, which is only asked for by presence.
    if (s.minValues == 0 && s.maxValues == 0)
      arguments.HasSwitch(s.name);
    else
      arguments.GetSwitchArguments(s.name, nullptr, s.minValues, s.maxValues);
  }
  // A switch the form names may be given more than once (the command reads
  // every occurrence); only switches the form does not name are unhandled.
  std::vector<const char*> unused;
  arguments.GetUnusedSwitches(unused);
  // A name can still be listed as unread although the loop above asked for it, so each one is
  // compared with the form again before it is rejected.
  for (const char* name : unused) {
    bool known = false;
    for (const sMaterialSwitchForm& s : form.switches) {
      if (!s.name) break;
      known |= strcmp(s.name, name) == 0;
    }
    // Reached only for a switch the form does not name; this call does the rejecting.
    if (!known) arguments.CheckSwitchesUsed();
  }
}

// ---------------------------------------------------------------- bases

sint32 cMaterialCommand::Init(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  // Returns 0 even when no material parser was found, in which case mpMaterialParser is null.
  cJQCommandParserCommand::Init(parser, owner);
  mpMaterialParser = BindParser(parser, owner);
  return 0;
}

// Binds the parser, looks up the form and fills the block with its sub-commands. The children are
// made here and not in the constructor, so a block that has not been through Init knows none of
// them.
sint32 cMaterialBlockCommand::Init(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  cJQCommandParserNestedCommand::Init(parser, owner);
  mpMaterialParser = BindParser(parser, owner);
  mpForm = FindMaterialCommandForm(msName);
  // The program text of a shaderProgram block starts with room for 4096 characters.
  if (mpMaterialParser && strcmp(msName, "shaderProgram") == 0) mpMaterialParser->msProgramText.reserve(4096);
  // Registers in table order. A child that the factory cannot make is left out without an error.
  for (const char* const* child = MaterialSubCommands(msName); *child; ++child)
    if (cIJQCommandParserCommand* command = MakeMaterialCommand(*child)) RegisterSubCommand(command);
  return 0;
}

// Notes the length and first letter of each name in two bit sets before handing the command to the
// base class. FindSubCommand trusts these sets, so a command registered past this method could be
// refused although the base class holds it. A null command or name leaves the sets alone and is
// passed on.
sint32 cMaterialBlockCommand::RegisterSubCommand(cIJQCommandParserCommand* command) {
  if (const char* name = command ? command->GetName() : nullptr) {
    const auto length = static_cast<uint32>(strlen(name));
    mnSubCommandLengths |= uint64(1) << LengthBit(length);
    // The letter value picks a 64-bit word and a bit in it: a value of 116 goes to word 1 (116 >>
    // 6), bit 52 (116 & 63). The one must be a uint64, since shifting a plain int that far is
    // undefined. An empty name has no first letter and sets only its length bit.
    if (length) mnSubCommandLetters[LetterOf(name[0]) >> 6] |= uint64(1) << (LetterOf(name[0]) & 63);
  }
  return cJQCommandParserNestedCommand::RegisterSubCommand(command);
}

// Turns most misses away without a string comparison. A clear bit proves that no registered name
// has this length or first letter; set bits prove nothing, because they may come from two
// different names, so the base class makes the real comparison.
cIJQCommandParserCommand* cMaterialBlockCommand::FindSubCommand(const char* name, uint32 length) {
  if (!name || !((mnSubCommandLengths >> LengthBit(length)) & 1)) return nullptr;
  // Must use the same LetterOf mapping as RegisterSubCommand, or registered names would no longer
  // be found. Length 0 skips this test, as no letter was noted for an empty name.
  if (length && !((mnSubCommandLetters[LetterOf(name[0]) >> 6] >> (LetterOf(name[0]) & 63)) & 1)) return nullptr;
  return cJQCommandParserNestedCommand::FindSubCommand(name, length);
}

// The form is checked before Open runs, so arguments that fail the check throw before the block
// has any effect or is pushed. A command without a form goes straight to Open.
sint32 cMaterialBlockCommand::Execute(cJQCommandArguments& arguments) {
  if (mpForm) CheckMaterialCommandForm(*mpForm, arguments);
  Open(arguments);
  // Tested after Open, and the push comes last, so a throw in Open leaves no block behind on the
  // parser.
  if (mbOpensBlock) mpParserInterface->PushBlockCommand(this);
  return 0;
}

sint32 cMaterialShaderSourceCommand::Init(cIJQCommandParser* parser, cJQCommandOwner* owner) {
  cJQCommandParserMetaCommand::Init(parser, owner);
  mpMaterialParser = BindParser(parser, owner);
  return 0;
}

// Handles both ways of giving program text: one argument is the text itself, and no argument opens
// a raw block whose lines go to FilterLine. Switches are rejected first, as this command takes
// none.
sint32 cMaterialShaderSourceCommand::Execute(cJQCommandArguments& arguments) {
  sint32 count = 0;
  arguments.CheckSwitchesUsed();
  const char* const* text = arguments.GetArguments(&count, 0, 1);
  // Set on each run because BeginSkippedBlock may have left it false on the same object.
  mbActive = true;
  // A line of text is appended as it is; without one a raw block opens.
  if (count) {
    // Nothing is pushed in this case, so no endShaderSource is expected after it.
    BeginSource(text[0], true);
    return 0;
  }
  // From here on the command is the parser's meta command, until FilterLine sees the closing
  // keyword and pops it.
  mpParserInterface->PushMetaCommand(this);
  BeginSource(nullptr, true);
  return 0;
}

void cMaterialShaderSourceCommand::BeginSkippedBlock(const char*) {
  // Opened inside a conditional that is not taken: the lines are swallowed
  // up to the closing keyword all the same.
  mbActive = false;
  // Pushed even though the text is unwanted; otherwise the raw program lines would be taken for
  // commands.
  mpParserInterface->PushMetaCommand(this);
  BeginSource(nullptr, false);
}

// Cuts out the first word of the line and closes the block if it is endShaderSource. Indentation
// and further words do not matter, so "  endShaderSource x" closes it, while "endShaderSource;" is
// a different word and counts as text. Returns false for every line, the closing one included.
bool cMaterialShaderSourceCommand::FilterLine(const char* line, bool active) {
  const char* p = line;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  const char* end = p;
  while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
  if (std::string_view(p, end - p) == "endShaderSource") {
    mpParserInterface->PopMetaCommand();
    // The text counts only if the block was opened active and the caller says this line is active
    // too. EndSource is called in either case, so it gets the end of a skipped block as well.
    EndSource(mbActive && active);
    return false;
  }
  // Passes on the whole line with its indentation, not the trimmed word. Skipped lines are passed
  // as well, marked inactive.
  AddSourceLine(line, mbActive && active);
  return false;
}

// ---------------------------------------------------------------- factory

cIJQCommandParserCommand* MakeMaterialCommand(const char* name) {
  // The specialised groups are asked in turn and the first that knows the name wins, so the plain
  // commands at the end serve only names that no group claims. A command class added to a group
  // thus replaces the plain one without a change here.
  if (cIJQCommandParserCommand* command = MakeMaterialRenderStateCommand(name)) return command;
  if (cIJQCommandParserCommand* command = MakeMaterialBlockCommand(name)) return command;
  if (cIJQCommandParserCommand* command = MakeMaterialPassCommand(name)) return command;
  if (cIJQCommandParserCommand* command = MakeMaterialStageCommand(name)) return command;
  if (cIJQCommandParserCommand* command = MakeMaterialProgramCommand(name)) return command;
  const sMaterialCommandForm* form = FindMaterialCommandForm(name);
  // Null means that neither a group nor the form table knows the name; callers must test for it.
  if (!form) return nullptr;
  // Passes the table's own string, which lasts for the whole run, rather than the caller's
  // pointer, which may not.
  if (IsBlockName(name)) return new cMaterialBlockCommand(form->name);
  return new cMaterialFormCommand(*form);
}
