// The shader-program commands: shaderProgram blocks (their target, method,
// profile and dump paths, and the build at the block's end with the
// automatic binding of the "export_" matrices), shaderSource text,
// shaderFragment names of a link and bindConstants.
//
// No high-level compiler or fragment linker exists on this platform: the
// shader programs manager answers "compile", "link" and "addFragment" with a
// failure and its error text, which fails the shader block (mode 6) so that
// the next one is tried. Assembled programs carry no constant table.
#include <cstdio>
#include <cstring>
#include <string>

#include "command/JQCommandError.h"
#include "framework/core/JQString.h"
#include "framework/util/JQLog.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialCommandSupport.h"
#include "scenegraph/materials/MaterialCommands.h"
#include "scenegraph/materials/ShaderConstantsController.h"
#include "scenegraph/materials/ShaderDescription.h"

namespace {

// Builds GPU programs from script text and records which constants feed them. A program block
// stores its target and method in the parser when it opens, source lines gather text there, and
// fragment names go to the programs manager. Nothing is built until the block closes, when the
// result is attached to the current pass or the shader is marked as failed. Constant bindings read
// the stored target to choose the pass's controller, so they take effect only while a block is
// open. Word lookups are cast straight to these numbers, so the word tables and both enumerations
// must change together.
enum : sint32 { kTargetPreprocess = 0, kTargetVertex = 1, kTargetPixel = 2, kTargetFragments = 3, kTargetNone = 4 };
enum : sint32 { kMethodAddFragment = 0, kMethodAssemble = 1, kMethodCompile = 2, kMethodLink = 3, kMethodNone = 4 };

cJQGraphic4ShaderProgramsManager* Programs() { return cJQGraphic4ShaderProgramsManager::Instance(); }

// The definition's name as one file-name component: it comes from package
// data, so separators, parent references and control characters are not let
// through into a path.
std::string SafeFileComponent(const char* name) {
  // Each byte gives one output byte before the dots are trimmed. For example "../a b" first
  // becomes ".._a_b", and dropping the leading dots leaves "_a_b".
  std::string out;
  for (const char* c = name ? name : ""; *c; ++c) {
    // The unsigned value keeps bytes above 127 out of the three ranges, so a multi-byte character
    // turns into one underscore per byte.
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool plain = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
                       u == '-' || u == '.' || u == '@';
    out += plain ? static_cast<char>(u) : '_';
  }
  // Inner dots stay, but a leading run goes, so the result can be neither "." nor "..", nor a
  // hidden file. A name made of dots alone ends up empty and is replaced by "unnamed".
  size_t lead = 0;
  while (lead < out.size() && out[lead] == '.') ++lead;
  out.erase(0, lead);
  return out.empty() ? std::string("unnamed") : out;
}

// Binary mode keeps line ends and the byte count as they are in memory. An existing file of the
// same path is overwritten.
bool WriteFile(const std::string& path, const char* text, size_t length) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text, 1, length, f) == length;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered data may only fail to reach the disk at this point.
  return fclose(f) == 0 && ok;
}

// The pass's constant binding controller (found, or created and added).
cShaderConstantsController* BindingController(cMaterialParser& p, bool preprocess) {
  // Without a build state there is nothing to hold a controller, so callers must test the result
  // for null.
  cShaderDescription* state = p.mpBuildState.get();
  if (!state) return nullptr;
  void* found = nullptr;
  // Preprocess programs keep their controllers apart from those of the drawing programs, so the
  // same flag must steer both this search and the later add.
  const bool has = preprocess ? state->FindPreprocessController(p.mnPassIndex, kIIDShaderConstantsController, &found)
                              : state->FindPassController(p.mnPassIndex, kIIDShaderConstantsController, &found);
  if (has && found) {
    // The void pointer is first taken back to the controller interface, and only then checked for
    // the concrete class. If the check fails, the code goes on to make a new controller.
    auto* controller = static_cast<cIShaderController*>(found);
    auto* constants = dynamic_cast<cShaderConstantsController*>(controller);
    controller->Release();  // the build state keeps it
    if (constants) return constants;
  }
  // The local reference ends with this function. The raw pointer handed back therefore relies on
  // the build state, which must receive the controller before the return.
  auto made = NewMaterialController<cShaderConstantsController>(kClsidShaderConstantsController,
                                                                kIIDShaderConstantsController);
  if (preprocess)
    state->AddPassPreprocessController(p.mnPassIndex, made.get());
  else
    state->AddPassController(p.mnPassIndex, made.get());
  return made.get();
}

// ---------------------------------------------------------------- shaderProgram

class cShaderProgramBlock : public cMaterialBlockCommand {
 public:
  cShaderProgramBlock() : cMaterialBlockCommand("shaderProgram") {}

 protected:
  // Checks the line against the parser's mode and the current pass, then stores what the build
  // will need. The target and method are reset first and set last, so a check that ends this
  // method early leaves both at "none", and Close then discards the block instead of building it.
  void Open(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    p.mnProgramTarget = kTargetNone;
    p.mnCompileMethod = kMethodNone;
    // A line without a target means a vertex program. The "preprocess" switch is read afterwards
    // and overrides any target that was given.
    sint32 target = kTargetVertex;
    if (const char* const* v = args.GetSwitchArguments("target", 1))
      target = static_cast<sint32>(MaterialWord(kWordsProgramTarget, v[0]));
    if (args.SwitchExists("preprocess")) target = kTargetPreprocess;
    // Outside a shader block only fragment libraries are accepted, so a top-level line must name
    // that target; the vertex default would be refused.
    if (p.mnMode == kMaterialModeTopLevel) {
      cMaterialParser::ParseCheck(target == kTargetFragments, "Expecting fragments target");
    } else if (p.mnMode == kMaterialModeShader) {
      // The "has program" flags tested here are set by Build only after a successful build, and
      // the pass block clears them on entry and exit. Each pass can therefore take one program of
      // each kind. Fragments need no pass.
      switch (target) {
        case kTargetPreprocess:
          cMaterialParser::ParseCheck(p.mbInPass, "Outside a pass block");
          cMaterialParser::ParseCheck(!p.mbPassHasPreprocessProgram, "Multiple preprocess vertex programs");
          break;
        case kTargetVertex:
          cMaterialParser::ParseCheck(p.mbInPass, "Outside a pass block");
          cMaterialParser::ParseCheck(!p.mbPassHasVertexProgram, "Multiple vertex programs");
          cMaterialParser::ParseCheck(!p.mbFixedFunctionPass, "In a fixed function pass section");
          break;
        case kTargetPixel:
          cMaterialParser::ParseCheck(p.mbInPass, "Outside a pass block");
          cMaterialParser::ParseCheck(!p.mbPassHasPixelProgram, "Multiple pixel programs");
          cMaterialParser::ParseCheck(!p.mbFixedFunctionPass, "In a fixed function pass section");
          // A stage index of -1 means that no stage has been opened in this pass. Stages opened
          // after the pixel program are caught when the pass closes.
          cMaterialParser::ParseCheck(p.mnStageIndex == -1,
                                      "Cannot use texture stage state cascade with a pixel program");
          // The old table is dropped before the new build, so a failed build leaves none behind.
          p.mpPixelConstantTable.Clear();
          break;
        default: break;
      }
    } else {
      // In any other mode the switches are not even read. The target stays "none", which makes
      // Close throw the text away.
      return;
    }
    sint32 method = target == kTargetFragments ? kMethodAddFragment : kMethodAssemble;
    if (const char* const* v = args.GetSwitchArguments("method", 1))
      method = static_cast<sint32>(MaterialWord(kWordsProgramMethod, v[0]));
    cMaterialParser::ParseCheck(target != kTargetFragments || method == kMethodAddFragment,
                                "Illegal compile method for chosen target");
    p.msProfile.clear();
    // The target supplies the profile's prefix and the switch supplies the rest: version "2_0"
    // gives "ps_2_0" for a pixel program and "vs_2_0" for a vertex or preprocess program.
    if (method == kMethodCompile) {
      sint32 n = 0;
      // A count of zero is allowed here so that a switch without a value reaches the check below
      // and gets the same message as a missing switch.
      const char* const* v = args.SwitchExists("version") ? args.GetSwitchArguments("version", &n, 0, kAnyCount) : nullptr;
      cMaterialParser::ParseCheck(v && n >= 1, "Missing version for compile");
      p.msProfile = std::string(target == kTargetPixel ? "ps_" : "vs_") + v[0];
    }
    p.mbOptimizePrograms = !args.SwitchExists("noOpt");
    p.msSourceDumpPath.clear();
    p.msDisassemblyPath.clear();
    const std::string name =
        SafeFileComponent(p.mCurrentDefinitionName.IsValid() ? p.mCurrentDefinitionName.GetString() : "");
    // The switch value is joined to the name without a separator, so a directory must end in one:
    // "dump/" and "wall" give "dump/wall.source", while "dump" gives "dumpwall.source".
    if (const char* const* v = PathSwitch(args, "dumpSource")) p.msSourceDumpPath = std::string(v[0]) + name + ".source";
    if (const char* const* v = PathSwitch(args, "disassemble"))
      p.msDisassemblyPath = std::string(v[0]) + name + ".shaderAsm";
    // This must follow the last switch read, and it comes before BeginLink so that a refused line
    // does not start a link.
    args.CheckSwitchesUsed();
    // Starts the list that shaderFragment lines extend and that Build hands to Link at the end of
    // the block.
    if (method == kMethodLink) Programs()->BeginLink();
    p.msProgramText.clear();
    // Stored only after all checks have passed; from here on shaderFragment and bindConstants see
    // an open program block.
    p.mnProgramTarget = target;
    p.mnCompileMethod = method;
  }

  // Builds the collected text, or drops it when Open refused the block or a command inside it
  // changed the parser's mode.
  void Close() override {
    cMaterialParser& p = Parser();
    // Copied and reset before the build, so that the parser no longer shows an open program even
    // if the build throws.
    const sint32 target = p.mnProgramTarget, method = p.mnCompileMethod;
    p.mnProgramTarget = kTargetNone;
    p.mnCompileMethod = kMethodNone;
    if (target == kTargetNone || (p.mnMode != kMaterialModeTopLevel && p.mnMode != kMaterialModeShader)) {
      ResetText(p);
      return;
    }
    // Build still reads the profile and dump paths, so the reset has to wait for it. The catch
    // makes sure that a thrown error does not carry this block's text into the next one.
    try {
      Build(p, target, method);
    } catch (...) {
      ResetText(p);
      throw;
    }
    ResetText(p);
  }

 private:
  // Null means that the switch is absent; a switch that is present must have exactly one value.
  static const char* const* PathSwitch(cJQCommandArguments& args, const char* name) {
    if (!args.SwitchExists(name)) return nullptr;
    sint32 n = 0;
    const char* const* v = args.GetSwitchArguments(name, &n, 1, 1);
    return n ? v : nullptr;
  }

  static void ResetText(cMaterialParser& p) {
    p.msProgramText.clear();
    // clear() keeps the string's buffer. After a large program, say 60000 bytes, the buffer is
    // swapped for one of about 4096, while smaller buffers are reused.
    if (p.msProgramText.capacity() > 4096) {
      std::string fresh;
      fresh.reserve(4096);
      p.msProgramText.swap(fresh);
    }
    p.msProfile.clear();
    p.msSourceDumpPath.clear();
    p.msDisassemblyPath.clear();
  }

  // Runs the chosen method, writes the requested dumps, then either marks the shader as failed or
  // attaches the program to the pass. A build error is an ordinary result, handled through the
  // parser's mode. Failed checks and dumps that cannot be written leave as exceptions through
  // Close instead.
  static void Build(cMaterialParser& p, sint32 target, sint32 method) {
    const uint32 flags = (p.mbOptimizePrograms ? kShaderFlagOptimize : 0) | (p.mbProgramDebugging ? kShaderFlagDebug : 0) |
                         (target == kTargetPreprocess ? kShaderFlagSoftware : 0);
    cJQGraphic4Device* device = GetActiveGraphicsDevice();
    const std::string text = p.msProgramText;
    const uint32 length = static_cast<uint32>(text.size());
    cJQString error;
    cJQRefPtr<cJQGraphic4ShaderProgram> program;
    cJQRefPtr<cJQGraphic4ShaderConstantTable> table;
    // The manager fills these raw pointers, and the reference pointers above take them over after
    // the switch. They start as null because adding fragments yields no program and assembling
    // yields no table.
    cJQGraphic4ShaderProgram* madeProgram = nullptr;
    cJQGraphic4ShaderConstantTable* madeTable = nullptr;
    uint32 status = kShaderBuildError;
    try {
      switch (method) {
        case kMethodAddFragment: status = Programs()->AddFragments(text.c_str(), length, &error, flags); break;
        case kMethodAssemble: status = Programs()->Assemble(device, text.c_str(), length, &madeProgram, &error, flags); break;
        case kMethodCompile:
          // Compiling needs source text, whereas linking below refuses it, since a link takes its
          // input from the shaderFragment names.
          cMaterialParser::ParseCheck(!text.empty(), "No program text");
          // The entry point is fixed by the target: a pixel program must define PixelMain, and a
          // vertex or preprocess program VertexMain.
          status = Programs()->Compile(device, target == kTargetPixel ? "PixelMain" : "VertexMain", p.msProfile.c_str(),
                                       text.c_str(), length, &madeProgram, &madeTable, &error, flags);
          break;
        case kMethodLink:
          cMaterialParser::ParseCheck(text.empty(), "Cannot mix fragment linking with shader source");
          status = Programs()->Link(device, &madeProgram, &madeTable, &error, flags);
          break;
        default: error = cJQString("no compile method"); break;
      }
    } catch (const nWKGraphic4::cD3DException& e) {
      // A Direct3D exception joins the normal failure path, so the parser can go on to the next
      // shader. Parse errors are not caught here.
      status = kShaderBuildError;
      error = cJQString(e.GetText());
    }
    // Attach takes over the reference the manager returned, without adding another.
    program.Attach(madeProgram);
    table.Attach(madeTable);
    // A good status alone is not enough: every method except addFragment must also have delivered
    // a program.
    const bool ok = status == kShaderBuildOK && (method == kMethodAddFragment || program);
    const bool hasError = error.ToChar() && *error.ToChar();
    // The dump comes before the failure exit, so the source of a broken program can still be read.
    // With an error text, "wall.source" is written as "wall.source.error".
    if (!p.msSourceDumpPath.empty() && !text.empty()) {
      const std::string path = !ok && hasError ? p.msSourceDumpPath + ".error" : p.msSourceDumpPath;
      cMaterialParser::ParseCheck(WriteFile(path, text.c_str(), text.size()), "Failed to dump shader program source");
    }
    // Adding fragments makes no program, so a disassembly path has no effect there.
    if (ok && program && !p.msDisassemblyPath.empty()) {
      cJQString listing;
      cMaterialParser::ParseCheck(Programs()->Disassemble(listing, static_cast<cIJQGraphic4Resource*>(program.get())),
                                  "Failed to disassemble shader program source");
      const char* l = listing.ToChar();
      cMaterialParser::ParseCheck(WriteFile(p.msDisassemblyPath, l, strlen(l)),
                                  "Failed to write out shader program disassembly");
    }
    if (!ok) {
      if (hasError) {
        MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "Shader program build error:\n%s",
                          error.ToChar());
        if (method == kMethodLink)
          MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways, "Fragments involved: \n%s\n", text.c_str());
      }
      if (p.mbVerbose)
        MaterialParserLog(__LINE__, "Shader validation", kJQLogAlways,
                          "...failed -- error '%s' on create shader program\n", hasError ? error.ToChar() : "");
      // A failed top-level build (a fragment library) leaves the parser at top level.
      if (p.mnMode == kMaterialModeShader) p.mnMode = kMaterialModeValidationFailed;
      return;
    }
    // Fragments stay with the programs manager and have no pass to be attached to.
    if (method == kMethodAddFragment || !p.mpBuildState) return;
    cShaderDescription* state = p.mpBuildState.get();
    // Each flag is set together with its program. Open uses the flags to refuse a second program,
    // and the pass block uses them at its end to find a missing one.
    switch (target) {
      case kTargetPreprocess:
        state->SetPassPreprocessProgram(p.mnPassIndex, program.get());
        p.mbPassHasPreprocessProgram = true;
        break;
      case kTargetVertex:
        state->SetPassVertexProgram(p.mnPassIndex, program.get());
        p.mbPassHasVertexProgram = true;
        break;
      case kTargetPixel:
        state->SetPassPixelProgram(p.mnPassIndex, program.get());
        p.mbPassHasPixelProgram = true;
        // The table may be null, as it is for an assembled program.
        p.mpPixelConstantTable = table.get();
        break;
      default: break;
    }
    if (table) AutoBind(p, target, *table);
  }

  // The "export_" matrices a compiled or linked program declares are bound
  // without bindConstants lines.
  static void AutoBind(cMaterialParser& p, sint32 target, const cJQGraphic4ShaderConstantTable& table) {
    // Each name fixes the binding number and the column count the program must declare. Matrices
    // to or from clip space need four columns, the others three; all need four rows.
    static const struct {
      const char* name;
      uint8 binding;
      uint32 columns;
    } kExports[] = {{"export_gGeomToCameraMatrix", 0, 3},     {"export_gCameraToGeomMatrix", 1, 3},
                    {"export_gGlobalToCameraMatrix", 2, 3},   {"export_gCameraToGlobalMatrix", 3, 3},
                    {"export_gClipToCameraMatrix", 6, 4},     {"export_gCameraToClipMatrix", 7, 4},
                    {"export_gClipToViewTargetMatrix", 8, 4}, {"export_gGeomToClipMatrix", 9, 4},
                    {"export_gClipToGeomMatrix", 11, 4}};
    constexpr uint32 kFloatType = 3, kMatrixRows = 2, kMatrixColumns = 3;
    for (uint32 i = 0; i < table.GetConstantCount(); ++i) {
      cJQGraphic4ShaderConstantDesc c{};
      table.GetConstant(&c, i);
      if (!c.name) continue;
      bool bound = false;
      for (const auto& e : kExports) {
        if (strcmp(c.name, e.name) != 0) continue;
        // A matching name with the wrong type or shape is not bound and so fails the check below.
        // For example, "export_gGeomToCameraMatrix" declared with four columns differs from the
        // three listed and ends in the error.
        if (c.type != kFloatType || (c.parameterClass != kMatrixRows && c.parameterClass != kMatrixColumns) ||
            c.matrixRows != 4 || c.matrixColumns != e.columns)
          continue;
        sShaderConstantBinding b;
        b.bindingId = e.binding;
        // Set 0 holds the float registers of a vertex program and set 3 those of a pixel program,
        // the same numbering as in bindConstants.
        b.registerSet = target == kTargetPixel ? 3 : 0;
        b.startRegister = c.registerIndex;
        b.count = c.registerCount;
        if (cShaderConstantsController* controller = BindingController(p, target == kTargetPreprocess))
          controller->AddBinding(b);
        bound = true;
      }
      // Only names with the "export_" prefix must find a match. Other constants pass silently and
      // are left to bindConstants lines.
      cMaterialParser::ParseCheck(bound || strncmp(c.name, "export_", 7) != 0,
                                  "Could not auto-bind variable definition '%s' to a constant register", c.name);
    }
  }
};

// ---------------------------------------------------------------- shaderSource

class cShaderSourceCommand : public cMaterialShaderSourceCommand {
 protected:
  // Text handed over here is stored as it stands, without the variable substitution that later
  // lines get.
  void BeginSource(const char* text, bool active) override {
    if (text && active) Append(text);
  }
  void AddSourceLine(const char* line, bool active) override {
    if (!active || !mpMaterialParser) return;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // A source line that starts with this word runs the rest of the line as a material command, at
    // that point in the source, and adds no text itself.
    static const char kParse[] = "__parseCommand";
    // The word must be followed by a blank or the line's end, so "__parseCommands" remains shader
    // text. The array size counts the terminator, hence the minus one.
    if (strncmp(p, kParse, sizeof kParse - 1) == 0 &&
        (p[sizeof kParse - 1] == 0 || p[sizeof kParse - 1] == ' ' || p[sizeof kParse - 1] == '\t')) {
      mpMaterialParser->ParseCommandLine(p + sizeof kParse - 1);
      return;
    }
    // Variables are replaced in a copy, because the line itself is read-only.
    cJQString text(line);
    mpMaterialParser->SubstituteVariables(text, false);
    Append(text.ToChar());
  }

 private:
  // The newline keeps successive pieces on separate lines. It also means that even an empty source
  // line makes the text non-empty, which is enough for a link block to be refused.
  void Append(const char* text) {
    if (!mpMaterialParser) return;
    mpMaterialParser->msProgramText += text;
    mpMaterialParser->msProgramText += '\n';
  }
};

// ---------------------------------------------------------------- shaderFragment, bindConstants

class cShaderFragmentCommand : public cMaterialCommand {
 public:
  cShaderFragmentCommand() : cMaterialCommand("shaderFragment") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return 0;
    args.CheckSwitchesUsed();
    // The method is set only between Open and Close of a shaderProgram block, so this also refuses
    // a fragment name outside one. BeginLink has then already run.
    cMaterialParser::ParseCheck(p.mnCompileMethod == kMethodLink, "Not in a link block");
    Programs()->AddLinkFragment(args.GetArguments(1)[0]);
    return 0;
  }
};

// Describes one run of shader registers and where its values come from. The binding is put
// together from the register, the switches and the optional data, and is added only after the
// whole line has been checked.
class cBindConstantsCommand : public cMaterialCommand {
 public:
  cBindConstantsCommand() : cMaterialCommand("bindConstants") {}
  sint32 Execute(cJQCommandArguments& args) override {
    cMaterialParser& p = Parser();
    if (p.mnMode != kMaterialModeShader) return 0;
    cMaterialParser::ParseCheck(args.GetPositionalCount() >= 1, "Missing base register argument");
    sint32 count = 0;
    const char* const* a = args.GetArguments(&count, 1, 2);
    const sint32 reg = p.EvaluateInt(a[0]);
    const sint32 target = p.mnProgramTarget;
    const bool pixel = target == kTargetPixel;
    // Stays null for fragments or when no program block is open. The line is then still parsed and
    // checked, but adds nothing.
    cShaderConstantsController* controller = nullptr;
    if (target == kTargetVertex || target == kTargetPixel) {
      cMaterialParser::ParseCheck(!p.mbFixedFunctionPass, "In a fixed function pass");
      controller = BindingController(p, false);
    } else if (target == kTargetPreprocess) {
      controller = BindingController(p, true);
    }
    sShaderConstantBinding b;
    b.registerSet = pixel ? 3 : 0;
    b.startRegister = static_cast<uint32>(reg);
    if (const char* const* v = args.GetSwitchArguments("startChannel", 1)) {
      static const char kChannels[] = "0123xyzwXYZW";
      // strchr would also find the terminator, so an empty value is ruled out first. Only the
      // first character counts, and the position modulo four is the channel: "y" is at 5 and gives
      // 1, "W" is at 11 and gives 3.
      const char* at = v[0][0] ? strchr(kChannels, v[0][0]) : nullptr;
      cMaterialParser::ParseCheck(at != nullptr,
                                  "BindConstants: Couldn't parse start channel, must be a number (0-3) or Channel (x, "
                                  "y, z, w)");
      b.startChannel = static_cast<uint8>((at - kChannels) % 4);
    }
    if (const char* const* v = args.GetSwitchArguments("constantCount", 1)) b.count = static_cast<uint32>(p.EvaluateInt(v[0]));
    if (const char* const* v = args.GetSwitchArguments("bindingID", 1))
      b.bindingId = static_cast<uint8>(MaterialWord(kWordsConstantBinding, v[0]));
    if (const char* const* v = args.GetSwitchArguments("constantType", 1)) {
      // The word table gives boolean 0, integer 1, float 2; the register sets
      // are float 0, integer 1, boolean 2 (3 more for a pixel program).
      const uint32 word = MaterialWord(kWordsConstantType, v[0]);
      // Boolean in a vertex program gives 2 - 0 = 2; integer in a pixel program gives 2 - 1 + 3 =
      // 4. This replaces the float set chosen above.
      b.registerSet = static_cast<uint8>((2 - word) + (pixel ? 3 : 0));
    }
    // Literal data are the entry's immediate values for every binding (the depth offset of
    // cameraToClipWithDepthOffset is one); an attribute reference turns immediate data into
    // the attribute's binding.
    const char* data = nullptr;
    // The "data" switch takes precedence over a second positional argument.
    if (args.SwitchExists("data")) {
      sint32 n = 0;
      const char* const* v = args.GetSwitchArguments("data", &n, 1, 1);
      data = v[0];
    } else if (count == 2) {
      data = a[1];
    }
    if (data && data[0] == '@') {
      // The binding number must be final before this test, so the "bindingID" switch has to be
      // read earlier.
      cMaterialParser::ParseCheck(b.bindingId == kImmediateBinding,
                                  "BindConstants: only immediate data can name a material attribute");
      Attribute(p, data + 1, b);
    } else if (data) {
      Immediate(p, data, b);
    }
    // Checked before the add, so a line with an unknown switch leaves no binding behind.
    args.CheckSwitchesUsed();
    if (controller) controller->AddBinding(b);
    return 0;
  }

 private:
  static constexpr uint8 kImmediateBinding = 20, kAttributeBinding = 21;

  static void Immediate(cMaterialParser& p, const char* text, sShaderConstantBinding& b) {
    float32 v[4] = {0, 0, 0, 0};
    p.EvaluateVector4(text, 1, v);
    // Values are shifted to the start channel and the excess is cut off. With start channel 2, the
    // first two values go to data[2] and data[3], and the last two are dropped.
    for (uint32 i = 0; i + b.startChannel < 4; ++i) b.data[b.startChannel + i] = v[i];
    b.dimension = 4;
  }

  // Searches the attributes of every type in turn and takes the first with this name. The binding
  // then refers to the attribute's place in the block instead of holding values.
  static void Attribute(cMaterialParser& p, const char* name, sShaderConstantBinding& b) {
    cMaterialAttributeBlock* layout = p.mpAttributeLayout.get();
    cMaterialParser::ParseCheckPointer(layout, "No attributes associated with this material, but @ symbol was used");
    for (uint32 t = 0; t < layout->GetTypeCount(); ++t) {
      const uint32 type = layout->GetTypeId(t);
      for (uint32 i = 0; i < layout->GetAttributeCount(type); ++i) {
        cMaterialAttributeRecord r;
        layout->GetAttribute(&r, i, type);
        if (r.name && strcmp(r.name, name) == 0) {
          b.bindingId = kAttributeBinding;
          b.attributeOffset = r.offset;
          // The size is in bytes and the dimension in four-byte components, so a size of 12 gives
          // 3.
          b.dimension = static_cast<uint8>(r.size / 4);
          return;
        }
      }
    }
  }
};

}  // namespace

// Names are matched exactly, including case. Each call makes a new command object for the caller,
// and null means that the name is none of these.
cIJQCommandParserCommand* MakeMaterialProgramCommand(const char* name) {
  if (strcmp(name, "shaderProgram") == 0) return new cShaderProgramBlock;
  if (strcmp(name, "shaderSource") == 0) return new cShaderSourceCommand;
  if (strcmp(name, "shaderFragment") == 0) return new cShaderFragmentCommand;
  if (strcmp(name, "bindConstants") == 0) return new cBindConstantsCommand;
  return nullptr;
}
