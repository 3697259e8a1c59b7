// The top-level material commands (flushMaterials, bindMaterials, the device
// option commands, defaultMaterial), the material block with its attribute
// layout and pre-creation hints, and the context conditions of a shader
// block (validateRenderShaderContext, vertexFormatPred, the pose and morph
// predicates, supportedRenderShaderContexts).
#include <algorithm>
#include <cstring>

#include "command/JQCommandError.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQCOM.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialCommandSupport.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"
#include "scenegraph/materials/ShaderDescription.h"

namespace {

void CheckTopLevel(cMaterialParser& p) {
  cMaterialParser::ParseCheck(p.mnMode == kMaterialModeTopLevel, "Must appear as a top level command");
}

// ---------------------------------------------------------------- top level

class cTopLevelCommand : public cMaterialCommand {
 public:
  // One class serves all five commands; the kind given at construction selects the branch in
  // Execute.
  enum eKind { kFlush, kBind, kSoftwareVertexPrograms, kProgramDebugging, kDefaultMaterial };
  cTopLevelCommand(const char* name, eKind kind) : cMaterialCommand(name), mnKind(kind) {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // Checked ahead of the switch, so no command of this class changes anything when it appears
    // inside a block.
    CheckTopLevel(p);
    switch (mnKind) {
      case kFlush: {
        CheckNoPositionalArguments(args);
        args.CheckSwitchesUsed();
        // The parser's defaults are dropped first, then the loaded materials are marked and the
        // shader programs flushed. Nothing is reloaded here: the marks wait for bindMaterials,
        // which calls ReloadMarked.
        for (auto& state : p.mDefaultStates) state.Clear();
        p.mDefaultMaterial = cNameHandle();
        if (auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager())) manager->MarkLoadedForReload();
        if (auto* programs = cJQGraphic4ShaderProgramsManager::Instance()) programs->Flush();
        break;
      }
      case kBind:
        CheckNoPositionalArguments(args);
        args.CheckSwitchesUsed();
        // The counterpart of flushMaterials. If the manager is absent or of another class, the
        // cast gives null and the command does nothing.
        if (auto* manager = dynamic_cast<cMaterialManager*>(GetMaterialManager())) manager->ReloadMarked();
        break;
      case kSoftwareVertexPrograms:
        CheckNoPositionalArguments(args);
        args.CheckSwitchesUsed();
        SetDeviceOptionFlag(4, true);
        break;
      case kProgramDebugging: {
        CheckNoPositionalArguments(args);
        const bool vertex = args.HasSwitch("vertex");
        const bool pixel = args.HasSwitch("pixel");
        args.CheckSwitchesUsed();
        cMaterialParser::ParseCheck(vertex || pixel, "Must specify one or more switches");
        p.mbProgramDebugging = true;
        // A single flag is set per command: 2 for the vertex switch alone, 8 whenever the pixel
        // switch is present.
        SetDeviceOptionFlag(pixel ? 8 : 2, true);
        break;
      }
      case kDefaultMaterial: {
        args.CheckSwitchesUsed();
        const char* name = args.GetArguments(1)[0];
        // Only the name is kept, with no check here that such a material exists. It holds until
        // another defaultMaterial or a flushMaterials replaces it.
        p.mDefaultMaterial = cNameHandle(name, true);
        break;
      }
    }
    return 0;
  }

 private:
  eKind mnKind;
};

// ---------------------------------------------------------------- material

// material: instantiated only by the parser (attribute reading or shader
// creation).
class cMaterialBlock : public cMaterialBlockCommand {
 public:
  cMaterialBlock() : cMaterialBlockCommand("material") {}

 protected:
  // Opening the block only checks the mode; the layout is created by the attributes block.
  void Open(cJQCommandArguments&) override {
    const sint32 mode = Parser().mnMode;
    cMaterialParser::ParseCheck(mode == kMaterialModeAttributes || mode == kMaterialModeCreating,
                                "Syntax error -- unexpected command");
  }
};

// Starts a fresh layout and hands it to the parser, where the attribute commands that follow find
// it. A second attributes block replaces the layout rather than adding to it.
class cAttributesBlock : public cMaterialBlockCommand {
 public:
  cAttributesBlock() : cMaterialBlockCommand("attributes") {}

 protected:
  void Open(cJQCommandArguments&) override {
    cMaterialParser& p = Parser();
    cJQRefPtr<cMaterialAttributeBlock> layout;
    void* object = nullptr;
    if (cIJQCOM* com = JQCOMInstance())
      if (com->CreateObject(kClsidMaterialAttributeBlock, kIIDMaterialAttributeBlock, &object) && object)
        layout.Attach(static_cast<cMaterialAttributeBlock*>(object));
    // Covers both a missing object factory and one that cannot create the class, so from here on
    // there is a layout in either case. A block made with new has a reference count of 0 and
    // relies on the pointer to take the first reference.
    if (!layout) layout = new cMaterialAttributeBlock();
    // Outside a named definition the name is null, which SetName stores as empty and GetName
    // reports as null again.
    layout->SetName(p.mCurrentDefinitionName.IsValid() ? p.mCurrentDefinitionName.GetString() : nullptr);
    p.mpAttributeLayout = layout;
  }
};

// Adds one named value with its default to the layout opened by the attributes block. The type
// word fixes the number of components, and the optional third argument gives the default.
class cAttributeCommand : public cMaterialCommand {
 public:
  cAttributeCommand() : cMaterialCommand("attribute") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    cMaterialParser::ParseCheck(p.mnMode == kMaterialModeAttributes || p.mnMode == kMaterialModeCreating,
                                "Syntax error -- unexpected command");
    args.CheckSwitchesUsed();
    sint32 count = 0;
    const char* const* a = args.GetArguments(&count, 2, 3);
    static const char* const kTypes[] = {"float1", "float2", "float3", "float4"};
    sint32 width = 0;
    // The position in the table gives the component count: "float3" matches at 2, so width becomes
    // 3. The match is exact in case, and a width of 0 means that no type matched.
    for (sint32 i = 0; i < 4; ++i)
      if (strcmp(a[1], kTypes[i]) == 0) width = i + 1;
    cMaterialParser::ParseCheck(width != 0, "Unknown material attribute type");
    // These zeros are the default of an attribute declared without a third argument.
    float32 v[4] = {0, 0, 0, 0};
    if (count == 3) {
      switch (width) {
        case 1: v[0] = p.EvaluateFloat(a[2]); break;
        case 2: p.EvaluateVector2(a[2], 1, v); break;
        case 3: p.EvaluateVector3(a[2], 1, v); break;
        default: p.EvaluateVector4(a[2], 1, v); break;
      }
    }
    cMaterialAttributeBlock* layout = p.mpAttributeLayout.get();
    // With no attributes block opened, the line has been checked but has nowhere to go.
    if (!layout) return 0;
    // All four widths are built, and width - 1 picks one, so "float2" uses f2. The type id and
    // byte size of the attribute come from the object picked, not from the type word.
    cAttributeValueF1 f1(v[0]);
    cAttributeValueF2 f2(v[0], v[1]);
    cAttributeValueF3 f3(v[0], v[1], v[2]);
    cAttributeValueF4 f4(v[0], v[1], v[2], v[3]);
    const cAttributeValue* values[] = {&f1, &f2, &f3, &f4};
    const cAttributeValue& value = *values[width - 1];
    cMaterialAttributeRecord found;
    // The search covers one type and ignores case: "Glow" and "glow" clash as two float1
    // attributes, while a float1 and a float3 may share a name. It has to come before
    // AddAttribute, which accepts duplicates.
    layout->FindAttribute(&found, a[0], value.GetTypeId());
    cMaterialParser::ParseCheck(found.name == nullptr, "Material attribute already defined");
    layout->AddAttribute(a[0], value);
    return 0;
  }
};

// preCreate: the hints of attribute reading; a line, not a block.
class cPreCreateCommand : public cMaterialCommand {
 public:
  cPreCreateCommand() : cMaterialCommand("preCreate") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // In other modes the line is passed over before its arguments are looked at, so mistakes in it
    // show up only while attributes are read.
    if (p.mnMode != kMaterialModeAttributes) return 0;
    CheckNoPositionalArguments(args);
    for (const auto& values : MaterialSwitchOccurrences(args, "viewerRenderType")) {
      if (values.empty()) throw nJQCommandParser::cError("Expecting at least 1 arguments for switch 'viewerRenderType'");
      if (values.size() > 1) throw nJQCommandParser::cError("Expecting at most 1 arguments for switch 'viewerRenderType'");
      // The cast lets one comparison reject both ends: -1 becomes 4294967295 and fails the test
      // below.
      const uint32 type = static_cast<uint32>(p.EvaluateInt(values[0]));
      cMaterialParser::ParseCheck(type < kMaterialViewerRenderTypes, "Viewer render type out of range");
      p.mHintViewerRenderTypes.push_back(static_cast<sint32>(type));
    }
    for (const auto& values : MaterialSwitchOccurrences(args, "lights")) {
      // The values are pairs of light type and count, so an odd number of them, or none at all, is
      // refused.
      cMaterialParser::ParseCheck(values.size() >= 2 && values.size() % 2 == 0, "Bad -lights switch param count");
      sint32 set[12] = {};
      sint32 standard = 0, other = 0;
      for (size_t i = 0; i < values.size(); i += 2) {
        const uint32 type = MaterialWord(kWordsLightType, values[i]);
        const sint32 count = p.EvaluateInt(values[i + 1]);
        // A type given twice keeps its last count in the set, while the totals add both: type 1
        // with 2 and then 3 stores 3 but adds 5 to standard. Types 0 to 3 count towards the limit
        // of 8, the others towards the limit of 4.
        if (type < 12) set[type] = count;
        (type < 4 ? standard : other) += count;
      }
      cMaterialParser::ParseCheck(standard <= 8 && other <= 4, "Too many lights");
      // Each occurrence of the switch appends exactly 12 counts, so the flat list has to be read
      // in steps of 12, with the light type as the index within a step.
      p.mHintLightCountSets.insert(p.mHintLightCountSets.end(), set, set + 12);
    }
    if (args.SwitchExists("deformations")) {
      // Values after the switch are accepted and dropped; only its presence matters.
      args.GetSwitchArguments("deformations", nullptr, 0, kAnyCount);
      p.mbHintDeformations = true;
    }
    // A switch added to this command must be listed here too.
    CheckOnlyKnownSwitches(args, {"viewerRenderType", "lights", "deformations"});
    return 0;
  }
};

// ---------------------------------------------------------------- conditions

bool InConditionMode(cMaterialParser& p) {
  // Conditions can stand in a default state as well as in a shader block. In other modes the
  // commands that ask this return 0 without looking at their arguments.
  return p.mnMode == kMaterialModeDefaultState || p.mnMode == kMaterialModeShader;
}

// An element range: one element (index, count 1) or two (first, count).
void ReadElementRange(cMaterialParser& p, const char* text, sint32* first, sint32* count, bool* single) {
  float32 v[2] = {0, 0};
  try {
    p.EvaluateVector2(text, 1, v);
  } catch (const cIJQExceptionBase& e) {
    // The language's own words for a range of the wrong size.
    if (strstr(e.GetText(), "too many elements")) throw nJQCommandParser::cError("Too many elements in expression");
    // These tests depend on the wording of the evaluator's message. If it reads differently, the
    // exception is passed on unchanged by the throw below.
    if (strstr(e.GetText(), "too few elements")) throw nJQCommandParser::cError("Too few elements in expression");
    throw;
  }
  // A scalar is a single element index; two elements a first index and a count.
  *single = true;
  // The expression is evaluated a second time only to learn its shape, and the number is
  // discarded. If it works as a scalar, the range is one element: 3 gives first 3, count 1. If it
  // fails, the second element is the count: 3 and 2 give first 3, count 2.
  try {
    p.EvaluateFloat(text);
  } catch (const cIJQExceptionBase&) {
    *single = false;
  }
  *first = static_cast<sint32>(v[0]);
  *count = *single ? 1 : static_cast<sint32>(v[1]);
}

void AddElementConditions(cRenderShaderContextValidator* v, uint32 usage, sint32 first, sint32 count, bool single,
                          bool required) {
  // A written count of zero or less is an empty range, which records nothing and is not an error.
  if (!single && count <= 0) return;
  if (!v) return;
  // Usage indexes are kept as bytes, so a range longer than 256 elements
  // names no index beyond its first 256: those are recorded once each.
  const uint32 n = count < 1 ? 1u : std::min<uint32>(static_cast<uint32>(count), 256u);
  // Each element becomes a condition of its own: first 2 and count 3 record the indexes 2, 3 and
  // 4.
  for (uint32 i = 0; i < n; ++i) v->AddVertexElementCondition(usage, static_cast<uint32>(first) + i, required);
}

// Reads the conditions as switches, each of which may occur several times and adds one condition
// per occurrence. They are recorded grouped by switch in the order of the calls below, not in the
// order written on the line.
class cValidateContextCommand : public cMaterialCommand {
 public:
  cValidateContextCommand() : cMaterialCommand("validateRenderShaderContext") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (!InConditionMode(p)) return 0;
    CheckNoPositionalArguments(args);
    // May be null. The switches are still read and range-checked then, so errors are reported even
    // when there is nowhere to record the conditions.
    cRenderShaderContextValidator* v = p.GetPredicateController();
    // Runs the action once per occurrence of a switch, after making sure it has exactly the given
    // number of values. The actions can therefore index their values without checks of their own.
    auto each = [&](const char* name, size_t count, auto&& action) {
      for (const auto& values : MaterialSwitchOccurrences(args, name)) {
        if (values.size() < count)
          throw nJQCommandParser::cError("Expecting at least %d arguments for switch '%s'", static_cast<int>(count), name);
        if (values.size() > count)
          throw nJQCommandParser::cError("Expecting at most %d arguments for switch '%s'", static_cast<int>(count), name);
        action(values.data());
      }
    };
    each("vertexFormat", 3, [&](const char* const* s) {
      const uint32 usage = MaterialWord(kWordsVertexUsage, s[0]);
      sint32 first = 0, count = 0;
      bool single = true;
      ReadElementRange(p, s[1], &first, &count, &single);
      const bool required = MaterialWord(kWordsRequirement, s[2]) != 0;
      AddElementConditions(v, usage, first, count, single, required);
    });
    each("flag", 2, [&](const char* const* s) {
      const uint32 flag = MaterialWord(kWordsShaderFlag, s[0]);
      const bool required = MaterialWord(kWordsRequirement, s[1]) != 0;
      if (v) v->AddFlagCondition(flag, required);
    });
    each("numLights", 2, [&](const char* const* s) {
      const uint32 type = MaterialWord(kWordsLightType, s[0]);
      const sint32 count = p.EvaluateInt(s[1]);
      if (v) v->AddLightCountCondition(type, count);
    });
    // Counts are checked as unsigned numbers: a negative one is out of range too.
    each("numTransforms", 1, [&](const char* const* s) {
      const uint32 n = static_cast<uint32>(p.EvaluateInt(s[0]));
      // The largest count accepted is 127, and for morph targets below it is 63. cCountPredCommand
      // repeats both limits, so change them together.
      cMaterialParser::ParseCheck(n < 128, "Too many transforms");
      if (v) v->AddTransformCountCondition(static_cast<sint32>(n));
    });
    each("numMorphTargets", 1, [&](const char* const* s) {
      const uint32 n = static_cast<uint32>(p.EvaluateInt(s[0]));
      cMaterialParser::ParseCheck(n < 64, "Too many morph targets");
      if (v) v->AddMorphTargetCountCondition(static_cast<sint32>(n));
    });
    each("viewerRenderType", 1, [&](const char* const* s) {
      const uint32 n = static_cast<uint32>(p.EvaluateInt(s[0]));
      cMaterialParser::ParseCheck(n < kMaterialViewerRenderTypes, "Viewer render type out of range");
      if (v) v->AddViewerRenderTypeCondition(static_cast<sint32>(n));
    });
    CheckOnlyKnownSwitches(args, {"vertexFormat", "flag", "numLights", "numTransforms", "numMorphTargets",
                                  "viewerRenderType"});
    return 0;
  }
};

// The positional form of the vertexFormat switch, recording the same conditions through the same
// two helpers. Here the requirement is a boolean expression instead of a word.
class cVertexFormatPredCommand : public cMaterialCommand {
 public:
  cVertexFormatPredCommand() : cMaterialCommand("vertexFormatPred") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (!InConditionMode(p)) return 0;
    args.CheckSwitchesUsed();
    // Three arguments are needed; further ones are accepted and not read.
    const char* const* a = args.GetArguments(nullptr, 3, kAnyCount);
    const uint32 usage = MaterialWord(kWordsVertexUsage, a[0]);
    sint32 first = 0, count = 0;
    bool single = true;
    ReadElementRange(p, a[1], &first, &count, &single);
    const bool required = p.EvaluateBool(a[2]);
    AddElementConditions(p.GetPredicateController(), usage, first, count, single, required);
    return 0;
  }
};

// numPoseTransformsPred and numMorphTargetsPred. "upperBound" is accepted;
// the count is recorded the same way with or without it.
class cCountPredCommand : public cMaterialCommand {
 public:
  cCountPredCommand(const char* name, bool morph) : cMaterialCommand(name), mbMorph(morph) {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (!InConditionMode(p)) return 0;
    // As an unsigned number a negative count becomes very large, so the upper limits below reject
    // it too.
    const uint32 n = static_cast<uint32>(p.EvaluateInt(args.GetArguments(1)[0]));
    if (args.SwitchExists("upperBound")) args.GetSwitchArguments("upperBound", nullptr, 0, kAnyCount);
    args.CheckSwitchesUsed();
    // The flag chosen at construction picks the limit here and the kind of condition further down;
    // the two choices must agree.
    if (mbMorph)
      cMaterialParser::ParseCheck(n < 64, "Too many morph targets");
    else
      cMaterialParser::ParseCheck(n < 128, "Too many transforms");
    if (cRenderShaderContextValidator* v = p.GetPredicateController()) {
      if (mbMorph)
        v->AddMorphTargetCountCondition(static_cast<sint32>(n));
      else
        v->AddTransformCountCondition(static_cast<sint32>(n));
    }
    return 0;
  }

 private:
  bool mbMorph;
};

class cSupportedContextsCommand : public cMaterialCommand {
 public:
  cSupportedContextsCommand() : cMaterialCommand("supportedRenderShaderContexts") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    // Stricter than the predicate commands: light count ranges belong to a shader description, so
    // a default state passes over this line.
    if (p.mnMode != kMaterialModeShader) return 0;
    CheckNoPositionalArguments(args);
    const bool counts = args.SwitchExists("lightCounts"), all = args.SwitchExists("allLights");
    cMaterialParser::ParseCheck(!(counts && all), "Conflicting -lightCounts/-allLights switches");
    cShaderDescription* state = p.mpBuildState.get();
    if (counts) {
      sint32 n = 0;
      const char* const* s = args.GetSwitchArguments("lightCounts", &n, 0, kAnyCount);
      // The values are pairs of light type and range. An empty list passes as well and leaves the
      // ranges untouched.
      cMaterialParser::ParseCheck(n % 2 == 0, "Bad -lightCounts switch param count");
      for (sint32 i = 0; i < n; i += 2) {
        const uint32 type = MaterialWord(kWordsLightType, s[i]);
        float32 range[2] = {0, 0};
        p.EvaluateVector2(s[i + 1], 2, range);
        // Fractions are cut off before the bounds are compared, so 1.9 counts as 1. Equal bounds
        // are allowed and ask for one exact count: 2 and 2 mean two lights.
        const sint32 lo = static_cast<sint32>(range[0]), hi = static_cast<sint32>(range[1]);
        cMaterialParser::ParseCheck(lo <= hi, "Bad light counts");
        if (state) state->SetLightCountRange(static_cast<sint32>(type), lo, hi);
      }
    }
    if (all) {
      args.GetSwitchArguments("allLights", nullptr, 0, kAnyCount);
      // Opens types 1 to 11 to any count from 0 to 255 and leaves type 0 as it is. Testing state
      // in the loop condition skips the whole loop when no description is being built.
      for (sint32 type = 1; type <= 11 && state; ++type) state->SetLightCountRange(type, 0, 255);
    }
    args.CheckSwitchesUsed();
    return 0;
  }
};

}  // namespace

// Creates a new command object on each call for an exact, case-sensitive name, and returns null
// for a name it does not know.
cIJQCommandParserCommand* MakeMaterialBlockCommand(const char* name) {
  static const struct {
    const char* name;
    cTopLevelCommand::eKind kind;
  } kTop[] = {{"flushMaterials", cTopLevelCommand::kFlush},
              {"bindMaterials", cTopLevelCommand::kBind},
              {"enableSoftwareVertexPrograms", cTopLevelCommand::kSoftwareVertexPrograms},
              {"enableShaderProgramDebugging", cTopLevelCommand::kProgramDebugging},
              {"defaultMaterial", cTopLevelCommand::kDefaultMaterial}};
  // The command gets the table's own string rather than the caller's, so its name stays valid
  // after the caller's buffer is gone.
  for (const auto& t : kTop)
    if (strcmp(t.name, name) == 0) return new cTopLevelCommand(t.name, t.kind);
  if (strcmp(name, "material") == 0) return new cMaterialBlock;
  if (strcmp(name, "attributes") == 0) return new cAttributesBlock;
  if (strcmp(name, "attribute") == 0) return new cAttributeCommand;
  if (strcmp(name, "preCreate") == 0) return new cPreCreateCommand;
  if (strcmp(name, "validateRenderShaderContext") == 0) return new cValidateContextCommand;
  if (strcmp(name, "vertexFormatPred") == 0) return new cVertexFormatPredCommand;
  // Both count predicates share a class; the flag says whether morph targets or transforms are
  // counted, and must fit the name beside it.
  if (strcmp(name, "numPoseTransformsPred") == 0) return new cCountPredCommand("numPoseTransformsPred", false);
  if (strcmp(name, "numMorphTargetsPred") == 0) return new cCountPredCommand("numMorphTargetsPred", true);
  if (strcmp(name, "supportedRenderShaderContexts") == 0) return new cSupportedContextsCommand;
  return nullptr;
}
