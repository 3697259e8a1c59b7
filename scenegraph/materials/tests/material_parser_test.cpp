// The material parser on the headless device: result kinds with their error
// materials, the default-material retry, overrides, variable precedence,
// namespace purges between runs, log levels with and without verbose
// validation, the attribute read, and definitions whose names or
// parameters are not safe to put into script lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4DeviceSelect.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "command/JQCommandFileParser.h"
#include "persist/JQPersistDirectoryWatcher.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryRenderData.h"
#include "scenegraph/materials/MaterialAttributeBlock.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/Shader.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/materials/tests/ControllerTestSupport.h"
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"
#include "scenegraph/materials/tests/PackedScriptsTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nMaterialParserTest;

namespace {

// SetUp runs these definitions, and the tests identify the block that was built by its layer
// number. For example, twoblocks gives 6 when the viewer render type is 3 and 7 otherwise, and the
// first two error materials give 41 and 42. The other two error materials are meant to fail: one
// has an unknown fill mode and one has no shader block. Changing a layer number here therefore
// changes the expected values in the tests.
const char* const kMaterials = R"(
define goodmat()
  material
    shader
      pass -fixedFunction
      end
    end
  end
enddef
define failmat()
  material
    shader
      viewerRenderTypePred 3
      pass -fixedFunction
      end
    end
  end
enddef
define twoblocks()
  material
    shader -layer 6
      viewerRenderTypePred 3
      pass -fixedFunction
      end
    end
    shader -layer 7
      pass -fixedFunction
      end
    end
    shader -layer 8
      pass -fixedFunction
      end
    end
  end
enddef
define layermat()
  material
    shader -layer $layer
      pass -fixedFunction
      end
    end
  end
enddef
define badmat()
  material
    shader
      pass -fixedFunction
        cullmode sideways
      end
    end
  end
enddef
define openmat()
  material
    shader
enddef
define noshader()
  material
  end
enddef
define CapitalMat()
  material
    shader -layer 9
      pass -fixedFunction
      end
    end
  end
enddef
define VisualizeValidationFailure()
  material
    shader -layer 41
      pass -fixedFunction
      end
    end
  end
enddef
define VisualizeUnknownMaterialNameError()
  material
    shader -layer 42
      pass -fixedFunction
      end
    end
  end
enddef
define VisualizeParseMaterialFailure()
  material
    shader
      pass -fixedFunction
        fillmode dotted
      end
    end
  end
enddef
define VisualizeInconsistentSupportedRenderShaderContexts()
  material
  end
enddef
)";

// Base of the device tests. It adds a window, a graphics system, a created device and one
// registered vertex format to the parser fixture, plus helpers that run the parser and reduce the
// outcome to plain values. The fixture owns a reference to the window, the system and the format,
// and later fixtures in this file build on the same objects.
class MaterialParserDevice : public ParserFixture {
 protected:
  // The order matters. The window must be started before the system receives it, the system
  // initialised before it has an active device, and the device created before materials are built
  // or a vertex format is registered. A failing ASSERT leaves SetUp at once, so later members may
  // still be null.
  void SetUp() override {
    ParserFixture::SetUp();
    // The budget is set before the device exists so that it holds from the device's creation on.
    // The value is process-wide rather than part of the fixture, which is why TearDown puts 0 back
    // for tests that run afterwards.
    nJQD3D9::JQD3D9SetVideoMemoryBudget(16u << 20);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    mWindow->SetClientSize(32, 32);
    mSystem = new cJQGraphic4System();
    mSystem->AddRef();
    mSystem->SetOutputWindow(mWindow);
    ASSERT_TRUE(mSystem->InitService());
    cJQGraphic4Device* device = mSystem->GetActiveDevice();
    ASSERT_NE(device, nullptr);
    cJQGraphic4DeviceSettings settings;
    ASSERT_TRUE(device->Create(settings));
    ASSERT_EQ(GetActiveGraphicsDevice(), device);
    ASSERT_TRUE(device->IsReady());
    ASSERT_EQ(Run(kMaterials), "");
    cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
    // Begin, AddElement and End form one sequence on the shared format manager, and End hands out
    // the finished format. The layout is a three-float position followed by a two-float texture
    // coordinate in stream 0. The vertex struct used later for drawing has to match it field for
    // field.
    m->Begin();
    m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
    m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    cJQGraphic4VertexFormat* format = nullptr;
    m->End(&format);
    ASSERT_NE(format, nullptr);
    // End has already given the caller a reference, so it is attached rather than assigned. An
    // ordinary assignment would count the same reference a second time and keep the format alive
    // after TearDown.
    mFormat.Attach(format);
  }
  void TearDown() override {
    // The format is let go while the system and its device still run. The system is then stopped
    // before the window it presents to, the reverse of the order in SetUp.
    mFormat.Clear();
    mSystem->Stop();
    mSystem->Release();
    mWindow->Stop();
    mWindow->Release();
    nJQD3D9::JQD3D9SetVideoMemoryBudget(0);
    ParserFixture::TearDown();
  }
  // Context words of the test's vertex format with a viewer render type.
  cRenderShaderContext Context(uint32 viewerType) {
    cRenderShaderContext c;
    // Bit 0 is set, the format id starts at bit 3 and the viewer render type at bit 10. Id 5 with
    // type 3 gives 1 + 40 + 3072 = 3113. An id above 127 would spill into the viewer type. Tests
    // that need skinning, pose counts or morph channels set further bits of the same word
    // themselves.
    c.w[2] = 1u | (mFormat->GetId() << 3) | (viewerType << 10);
    return c;
  }
  // What is left of a build after the shader has been released. The starting values mark things
  // that were never filled in: layer -1 and zero passes when no shader came, and code 99 when no
  // result code was stored, as in CreateError, which has none to report.
  struct sResult {
    uint32 code = 99;
    bool shader = false;
    sint32 layer = -1;
    uint32 passes = 0;
  };
  // Builds without validation buffers and copies the layer and pass count before dropping the
  // shader, so callers never hold a reference. The two checks at the end run after successes and
  // failures alike: a failed script must also leave the parser in top-level mode with no open
  // namespace, or the next build would start inside the old one.
  sResult Create(cMaterialDefinition* d, uint32 viewerType = 0) {
    cShader* shader = nullptr;
    sResult r;
    r.code = parser->CreateShader(&shader, d, nullptr, Context(viewerType));
    r.shader = shader != nullptr;
    if (shader) {
      r.layer = shader->GetLayerInfo()->mnLayer;
      r.passes = shader->GetLayerInfo()->mnPassCount;
      shader->Release();
    }
    EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
    EXPECT_STREQ(parser->GetNamespacePath(), "");
    return r;
  }
  // Calls the error path directly with a chosen code, without a failed build before it. The code
  // member of the result keeps its starting value of 99, so tests should look at the shader flag,
  // the layer and the passes.
  sResult CreateError(cMaterialDefinition* d, uint32 code) {
    cShader* shader = nullptr;
    parser->CreateErrorShader(&shader, d, nullptr, Context(0), code);
    sResult r;
    r.shader = shader != nullptr;
    if (shader) {
      r.layer = shader->GetLayerInfo()->mnLayer;
      r.passes = shader->GetLayerInfo()->mnPassCount;
      shader->Release();
    }
    return r;
  }
  // Joins the collected entries, closing each with '#', and empties the log. Messages can contain
  // line feeds themselves, so '#' is what separates entries: one entry gives one '#', at the very
  // end of the text. Reading also clears, so a test that skips a call finds the earlier entries
  // mixed into its next one.
  std::string TakeLog() {
    std::string all;
    for (const std::string& line : log) all += line + "#";
    log.clear();
    return all;
  }

  cJQGraphic4OutputWindow* mWindow = nullptr;
  cJQGraphic4System* mSystem = nullptr;
  cJQRefPtr<cJQGraphic4VertexFormat> mFormat;
};

// A text shorter than the head compares unequal instead of throwing, because compare clips the
// length to what is there. An empty log therefore fails the check for a non-empty head.
bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

}  // namespace

// Runs one definition per row and compares code, shader, layer and log. It separates outcomes that
// are easily confused: noshader succeeds without giving a shader, failmat is refused by its own
// predicate unless the viewer type is 3, and a well-formed name that no script defines is a parse
// error, while a missing or malformed name is an unknown material.
TEST_F(MaterialParserDevice, ResultKindsOfCreateShader) {
  const struct {
    const char* material;  // null: the definition names none
    uint32 viewerType;
    uint32 code;
    bool shader;
    sint32 layer;
    const char* logHead;  // the start of the one log line, "" for none
  } kCases[] = {
      {"goodmat", 0, kShaderErrorNone, true, 0, ""},
      {"failmat", 3, kShaderErrorNone, true, 0, ""},
      {"failmat", 0, kShaderErrorValidation, false, 0,
       "warning|Shader validation|*** Failed to validate a shader for material 'd' using 'failmat' as definition! ***\n"},
      {"twoblocks", 0, kShaderErrorNone, true, 7, ""},
      {"twoblocks", 3, kShaderErrorNone, true, 6, ""},
      {"noshader", 0, kShaderErrorNone, false, 0, ""},
      {"capitalmat", 0, kShaderErrorNone, true, 9, ""},
      {"badmat", 0, kShaderErrorParse, false, 0, "error|MaterialParser|Error whilst parsing material definition 'd':"},
      {"openmat", 0, kShaderErrorParse, false, 0, "error|MaterialParser|Error whilst parsing material definition 'd':"},
      {"missingmat", 0, kShaderErrorParse, false, 0, "error|MaterialParser|Error whilst parsing material definition 'd':"},
      {"layermat", 0, kShaderErrorParse, false, 0, "error|MaterialParser|Error whilst parsing material definition 'd':"},
      {nullptr, 0, kShaderErrorUnknownMaterial, false, 0, ""},
      // Names that are not plain identifiers never reach a script line.
      {"goodmat x", 0, kShaderErrorUnknownMaterial, false, 0, ""},
      {"goodmat()\ncreate", 0, kShaderErrorUnknownMaterial, false, 0, ""},
      {"a:b", 0, kShaderErrorUnknownMaterial, false, 0, ""},
  };
  for (const auto& c : kCases) {
    auto d = Definition("d", c.material);
    // For twoblocks the blocks are tried in script order and the first that passes is kept. With
    // type 0 the predicate of layer 6 fails and layer 7 is taken; layer 8 would pass as well but
    // is not the one returned.
    sResult r = Create(d.get(), c.viewerType);
    const std::string what = std::string(c.material ? c.material : "(none)") + " type " + std::to_string(c.viewerType);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.shader, c.shader) << what;
    // Layer and passes are compared just for rows that expect a shader; the 0 in the other rows is
    // a filler, since the result holds -1 when nothing was built.
    if (c.shader) {
      EXPECT_EQ(r.layer, c.layer) << what;
      EXPECT_EQ(r.passes, 1u) << what;
    }
    // The log is taken for each row, which keeps the rows independent. A row with a log head
    // demands exactly one entry: the first '#' must also be the last character, so a second
    // message, even a correct one, fails the row.
    std::string lines = TakeLog();
    if (!*c.logHead)
      EXPECT_EQ(lines, "") << what;
    else
      EXPECT_TRUE(StartsWith(lines, c.logHead) && lines.find('#') == lines.size() - 1) << what << ": " << lines;
  }
}

// Passes error codes straight to the error path and tells the outcomes apart by layer and pass
// count. Codes 1 and 2 find working error materials. Codes 3 and 4 meet error materials that fail
// in their own right and end with the fallback shader, which has no passes. Codes 0 and 5 name no
// error material and give the same fallback without a log entry.
TEST_F(MaterialParserDevice, ErrorShadersShowTheirErrorMaterials) {
  auto d = Definition("broken", "goodmat");
  const struct {
    uint32 code;
    sint32 layer;  // -1: the empty fallback shader
    const char* logHead;
  } kCases[] = {
      {1, 41, ""},
      {2, 42, ""},
      {3, -1, "error|MaterialParser|Failed to create error state visualization shader -- error:"},
      {4, -1, "error|MaterialParser|No shader was created for error state visualization material definition 'broken'\n"},
      {0, -1, ""},
      {5, -1, ""},
  };
  for (const auto& c : kCases) {
    sResult r = CreateError(d.get(), c.code);
    // A shader is demanded for every code in the table, including the ones outside 1 to 4, so a
    // caller of the error path has something to hold even when the error material itself cannot be
    // built.
    ASSERT_TRUE(r.shader) << c.code;
    if (c.layer >= 0) {
      EXPECT_EQ(r.layer, c.layer) << c.code;
      EXPECT_EQ(r.passes, 1u) << c.code;
    } else {
      EXPECT_EQ(r.passes, 0u) << c.code;
    }
    std::string lines = TakeLog();
    if (!*c.logHead)
      EXPECT_EQ(lines, "") << c.code;
    else
      EXPECT_TRUE(StartsWith(lines, c.logHead)) << c.code << ": " << lines;
    EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  }
  // The error material sees no parameter or variable of the definition, only its name.
  auto withParams = Definition("p", "goodmat", {{"layer", "5"}});
  parser->SetVariable(nullptr, "layer", "6");
  EXPECT_EQ(CreateError(withParams.get(), 2).layer, 42);
}

// The default material is a second attempt after the definition's own material gave no shader,
// whether it failed validation or simply had no shader block. When the attempt works the result
// code is that of success, so failmat ends with code none and layer 7. A material that did build
// keeps its own layer 0.
TEST_F(MaterialParserDevice, DefaultMaterialIsTriedWhenNothingWasBuilt) {
  parser->mDefaultMaterial = cNameHandle("twoblocks", true);
  const struct {
    const char* material;
    uint32 code;
    sint32 layer;  // -1: no shader
  } kCases[] = {
      {"failmat", kShaderErrorNone, 7},
      {"noshader", kShaderErrorNone, 7},
      {"goodmat", kShaderErrorNone, 0},
  };
  for (const auto& c : kCases) {
    auto d = Definition("d", c.material);
    sResult r = Create(d.get());
    EXPECT_EQ(r.code, c.code) << c.material;
    EXPECT_EQ(r.shader ? r.layer : -1, c.layer) << c.material;
  }
  // With a default that fails for the same reason there is nothing further to try: the validation
  // code comes back and the shader stays null.
  parser->mDefaultMaterial = cNameHandle("failmat", true);
  auto d = Definition("d", "failmat");
  sResult r = Create(d.get());
  EXPECT_EQ(r.code, kShaderErrorValidation);
  EXPECT_FALSE(r.shader);
}

// An override is keyed by the name of the definition ("floor"), not by the material it uses
// ("goodmat"), and the key ignores case: the entry set for "Floor" acts on "floor". A later
// override for the same name replaces the earlier one, and removing it brings the definition's own
// material back.
TEST_F(MaterialParserDevice, OverridesReplaceTheDefinitionsMaterial) {
  auto d = Definition("floor", "goodmat");
  parser->SetMaterialOverride("Floor", "failmat");
  EXPECT_EQ(Create(d.get()).code, kShaderErrorValidation);
  // The log names the override's material, which shows that the replacement happened before the
  // script was run and that the message reports what was really used.
  EXPECT_NE(TakeLog().find("using 'failmat' as definition"), std::string::npos);
  parser->SetMaterialOverride("floor", "twoblocks");
  EXPECT_EQ(Create(d.get()).layer, 7);
  // The attribute read follows the override too.
  parser->SetMaterialOverride("floor", "missingmat");
  cMaterialCreateHints hints;
  // The override now points to a script that does not exist, so the read fails. The parser still
  // stays in attribute mode afterwards, and EndAttributes is what leaves it. A caller must make
  // that call after a failed read as well.
  parser->ParseAttributes(&hints, d.get());
  EXPECT_TRUE(parser->IsParsingAttributes());
  parser->EndAttributes();
  EXPECT_FALSE(parser->IsParsingAttributes());
  EXPECT_TRUE(StartsWith(TakeLog(),
                         "error|MaterialParser|Parse error whilst parsing attributes for material definition 'floor':"));
  parser->RemoveMaterialOverride("floor");
  sResult r = Create(d.get());
  EXPECT_EQ(r.code, kShaderErrorNone);
  EXPECT_EQ(r.layer, 0);
}

// Adds values for one variable from the weakest source to the strongest and then removes them
// again. The order is the material's own variable, then the global one, then the definition's
// parameter. The second definition e shares the script but not the name, so it shows that a value
// set for one material does not leak into another.
TEST_F(MaterialParserDevice, VariablePrecedenceAndPurgesBetweenRuns) {
  auto d = Definition("d", "layermat", {{"layer", "1"}});
  auto e = Definition("e", "layermat", {{"layer", "1"}});
  EXPECT_EQ(Create(d.get()).layer, 1) << "the definition's parameter";
  parser->SetVariable(nullptr, "layer", "2");
  EXPECT_EQ(Create(d.get()).layer, 2) << "a global variable wins over a parameter";
  parser->SetVariable("D", "layer", "3");
  EXPECT_EQ(Create(d.get()).layer, 3) << "the material's own variable wins over a global one";
  EXPECT_EQ(Create(e.get()).layer, 2) << "another material sees the global value";
  // A null variable name removes what was set for that material. The value was set under "D" and
  // is removed under "d", so these names ignore case too. The global 2 is visible again, and after
  // it is removed the parameter 1.
  parser->RemoveVariable("d", nullptr);
  EXPECT_EQ(Create(d.get()).layer, 2);
  parser->RemoveVariable(nullptr, "layer");
  EXPECT_EQ(Create(d.get()).layer, 1);
  // Nothing of one run survives into the next run of the same name.
  auto bare = Definition("d", "layermat");
  // The new definition has the same name as the earlier one but no parameter. If the first run's
  // values had stayed in the namespace "d", this build would succeed with layer 1; instead the
  // variable is unknown and the run fails.
  sResult r = Create(bare.get());
  EXPECT_EQ(r.code, kShaderErrorParse);
  EXPECT_NE(TakeLog().find("Unknown variable: 'layer'"), std::string::npos);
  // The lookups use the full namespace path. They come after a failed run, so they also show that
  // the namespace is emptied when a script stops halfway.
  EXPECT_EQ(parser->LookupVariable("d:layer"), nullptr);
  EXPECT_EQ(parser->LookupVariable("d:currentMaterialName"), nullptr);
}

// Without verbose validation a success is silent and a refusal is a warning. With it both are
// reported at the level "always", with an opening line before the verdict. The refusal is then
// logged once at that level and not repeated as a warning.
TEST_F(MaterialParserDevice, ValidationLogLevelsFollowVerboseValidation) {
  auto good = Definition("g", "goodmat");
  auto bad = Definition("b", "failmat");
  Create(good.get());
  EXPECT_EQ(TakeLog(), "");
  SetVerbose(true);
  Create(good.get());
  EXPECT_EQ(TakeLog(),
            "always|Shader validation|Creating/validating shader for material 'g'\n#"
            "always|Shader validation|Validated shader OK\n#");
  Create(bad.get());
  EXPECT_EQ(TakeLog(),
            "always|Shader validation|Creating/validating shader for material 'b'\n#"
            "always|Shader validation|*** Failed to validate a shader for material 'b' using 'failmat' as "
            "definition! ***\n#");
  // The error shader runs without verbose validation.
  CreateError(bad.get(), 4);
  // Verbose mode is still on here, yet the first entry is the error path's own message and not a
  // "Creating/validating" line, which would come first if the error material were built verbosely.
  EXPECT_TRUE(StartsWith(TakeLog(), "error|MaterialParser|No shader was created"));
  SetVerbose(false);
  Create(bad.get());
  EXPECT_TRUE(StartsWith(TakeLog(), "warning|Shader validation|"));
}

// Parameters are written into script lines, so both names and values are restricted. Accepted
// values are a number with an optional sign, an identifier, a comma list, one parenthesised group
// and the empty value. A minus is accepted before digits or a decimal point: "-.5" passes, while
// "-" and "-x" do not. Names must be plain identifiers, so ":layer" cannot reach another
// namespace.
TEST_F(MaterialParserDevice, UnsafeParametersFailTheRunAsAParseError) {
  const struct {
    const char* name;
    const char* value;
    uint32 code;
  } kCases[] = {
      {"extra", "5", kShaderErrorNone},
      {"extra", "-5", kShaderErrorNone},
      {"extra", "-.5", kShaderErrorNone},
      {"extra", "(1, 2, 3)", kShaderErrorNone},
      {"extra", "floor_wood_a", kShaderErrorNone},
      {"extra", "1,2,3", kShaderErrorNone},
      {"extra", "", kShaderErrorNone},
      {"extra_2", "x", kShaderErrorNone},
      {"extra", "a b", kShaderErrorParse},
      {"extra", "x)", kShaderErrorParse},
      {"extra", "(x", kShaderErrorParse},
      {"extra", "(1) (2)", kShaderErrorParse},
      {"extra", "$layer", kShaderErrorParse},
      {"extra", "a\"b", kShaderErrorParse},
      {"extra", "-x", kShaderErrorParse},
      {"extra", "-", kShaderErrorParse},
      {"extra", "a\tb", kShaderErrorParse},
      {"extra", "a\nend", kShaderErrorParse},
      {"a:b", "1", kShaderErrorParse},
      {":layer", "1", kShaderErrorParse},
      {"a b", "1", kShaderErrorParse},
      {"-x", "1", kShaderErrorParse},
  };
  for (const auto& c : kCases) {
    auto d = Definition("unsafe", "goodmat", {{c.name, c.value}});
    // The script goodmat never reads these parameters. A refusal therefore comes from checking the
    // parameter itself, not from the material stumbling over its value.
    sResult r = Create(d.get());
    EXPECT_EQ(r.code, c.code) << "'" << c.name << "' = '" << c.value << "'";
    std::string lines = TakeLog();
    if (c.code == kShaderErrorParse) {
      EXPECT_TRUE(StartsWith(lines, "error|MaterialParser|Error whilst parsing material definition 'unsafe':"))
          << lines;
    }
    // The attribute read refuses the same parameters.
    cMaterialCreateHints hints;
    // The log was emptied just before, so whatever it holds now comes from the attribute read. It
    // must be empty exactly for the rows that built without error, which keeps both ways into the
    // parser under the same rule.
    parser->ParseAttributes(&hints, d.get());
    parser->EndAttributes();
    EXPECT_EQ(TakeLog().empty(), c.code == kShaderErrorNone) << c.name << " " << c.value;
  }
}

// The number of blocks open at once is the material blocks plus two, for the shader and its pass.
// The first run opens 12. The second reaches the limit exactly and still works. The third goes one
// over it and fails.
TEST_F(MaterialParserDevice, BlocksNestedPastTheLimitFailTheRunAsAParseError) {
  // Material blocks around the shader's two: the run fails once the blocks open at once pass
  // the parser's limit, and the parser is left as after any failed run.
  for (sint32 around : {10, cJQCommandParser::kMaxBlockNesting - 2, cJQCommandParser::kMaxBlockNesting - 1}) {
    SCOPED_TRACE(around);
    const std::string name = "deep" + std::to_string(around);
    std::string script = "define " + name + "()\n";
    // The closing lines mirror the opening ones, so the script is balanced and nesting depth is
    // the one thing that can be wrong with it. The definition itself runs without complaint even
    // past the limit, because its body is not executed until the material is built.
    for (sint32 i = 0; i < around; ++i) script += "material\n";
    script += "shader -layer 3\npass -fixedFunction\nend\nend\n";
    for (sint32 i = 0; i < around; ++i) script += "end\n";
    ASSERT_EQ(Run(script + "enddef\n"), "");
    auto d = Definition("d", name.c_str());
    sResult r = Create(d.get());
    std::string lines = TakeLog();
    if (around + 2 <= cJQCommandParser::kMaxBlockNesting) {
      EXPECT_EQ(r.code, kShaderErrorNone);
      EXPECT_EQ(r.layer, 3);
      EXPECT_EQ(lines, "");
    } else {
      EXPECT_EQ(r.code, kShaderErrorParse);
      EXPECT_FALSE(r.shader);
      EXPECT_TRUE(StartsWith(lines, "error|MaterialParser|Error whilst parsing material definition 'd':")) << lines;
      EXPECT_NE(lines.find("Blocks nested too deeply"), std::string::npos) << lines;
    }
    // A normal material is built straight after each depth, also after the failed one. It would
    // fail or land in the wrong mode if blocks of the aborted script were still counted as open.
    EXPECT_EQ(Create(Definition("d", "goodmat").get()).code, kShaderErrorNone);
  }
}

// Runs a material in attribute mode and looks at the hints it leaves. The script declares no
// attributes, so the layout stays null and the counts are zero, and no shader object is made
// although the script contains three shader blocks.
TEST_F(MaterialParserDevice, AttributeReadRunsTheMaterialWithoutBuilding) {
  auto d = Definition("d", "twoblocks");
  cMaterialCreateHints hints;
  // Set to true beforehand so that the later check means something: the read must write false
  // itself, and a read that left the field alone would be caught.
  hints.mbDeformations = true;
  parser->ParseAttributes(&hints, d.get());
  EXPECT_EQ(parser->mnMode, kMaterialModeAttributes);
  EXPECT_EQ(parser->mpShader.get(), nullptr);
  EXPECT_EQ(hints.mpAttributeLayout, nullptr);
  EXPECT_EQ(hints.mnViewerRenderTypeCount, 0u);
  EXPECT_EQ(hints.mpViewerRenderTypes, nullptr);
  EXPECT_EQ(hints.mnLightCountSetCount, 0u);
  EXPECT_FALSE(hints.mbDeformations);
  EXPECT_EQ(TakeLog(), "");
  parser->EndAttributes();
  EXPECT_EQ(parser->mnMode, kMaterialModeTopLevel);
  // Device capabilities are read from the active device.
  uint32 rts = 0;
  // The expected number is fetched from the device by its property index and compared with what
  // the script function returns for the named capability. That ties the name to the index without
  // fixing a value that depends on the device.
  ASSERT_TRUE(GetActiveGraphicsDevice()->GetIntProperty(1, &rts));
  EXPECT_FLOAT_EQ(parser->EvaluateFloat("queryIntegerGraphicsDeviceCap(numSimultaneousRTs)"),
                  static_cast<float>(rts));
  bool cube = false;
  ASSERT_TRUE(GetActiveGraphicsDevice()->GetBoolProperty(6, &cube));
  // Scripts have no separate boolean result here: a capability comes back as 1 or 0, so the
  // device's answer is converted before the comparison.
  EXPECT_FLOAT_EQ(parser->EvaluateFloat("queryBooleanGraphicsDeviceCap(hasCubeMapSupport)"), cube ? 1.0f : 0.0f);
}

TEST_F(MaterialParserDevice, BlocksFailingOnTheDeviceHandOnToTheNext) {
  // A program that does not assemble, a render-target set the device refuses
  // and a compiled program (no compiler here) each fail their block; the
  // block after them is taken.
  ASSERT_EQ(Run(R"(
define programs()
  material
    shader -layer 1
      pass
        shaderProgram
          shaderSource
            vs_1_1
            bogus r0
          endShaderSource
        end
      end
    end
    shader -layer 2
      pass
        renderTarget wide -fixed (8,8) -numColorSurfaces 5
        shaderProgram
          shaderSource "vs_1_1"
        end
      end
    end
    shader -layer 3
      pass
        shaderProgram -method compile -version 2_0
          shaderSource "float4 VertexMain() : POSITION { return 0; }"
        end
      end
    end
    shader -layer 4
      pass
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
          endShaderSource
          bindConstants 0 (1,2,3,4)
        end
        renderTarget small -fixed (8,8)
        textureTileAnimation 2 -targetType vsConstants -targetRegister 4
      end
      pass
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
          endShaderSource
        end
        shaderProgram -target pixelProgram
          shaderSource
            ps_1_1
            tex t0
            mov r0, t0
          endShaderSource
        end
        sampler 0
          texture rampTexture -rampH (4,4) (1,0,0) (0,0,1)
          textureFilter bilinear bilinear
          textureAddressing clamp
        end
      end
    end
  end
enddef
)"),
            "");
  // The material as a whole succeeds, so a quiet run would not mention the three blocks that
  // failed. Verbose validation is needed to get their reasons into the log.
  SetVerbose(true);
  // Block 4 uses a ramp texture, which goes through the texture manager, so the manager has to run
  // before the build. It is shut down at the end of the test, while the device is still there.
  TextureManagerInstance().Start();
  auto d = Definition("p", "programs");
  sResult r = Create(d.get());
  const std::string text = TakeLog();
  EXPECT_EQ(r.code, kShaderErrorNone) << text;
  // Layer 4 and two passes show that the first three blocks were skipped and that the passes they
  // had begun were not carried over into the block that was taken.
  EXPECT_EQ(r.layer, 4);
  EXPECT_EQ(r.passes, 2u);
  EXPECT_NE(text.find("always|Shader validation|Shader program build error:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("...failed -- render target texture not initialized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("...failed -- error '"), std::string::npos) << text;
  // Nothing is left of the failed blocks' program text.
  EXPECT_TRUE(parser->msProgramText.empty());
  TextureManagerInstance().Shutdown();
}

// Source dumps are named after the definition, whose name comes from package
// data: it becomes one safe file-name component, so every dump lands inside
// the folder the script names.
TEST_F(MaterialParserDevice, DumpPathsKeepTheDefinitionsNameInsideTheirFolder) {
  jqrestest::TempTree tree;
  tree.MakeDir("dumps");
  // The folder ends with a slash because the script gives a prefix to which the file name is
  // appended. Without it the dumps would land beside the folder under a merged name.
  const std::string folder = tree.Path("dumps") + "/";
  ASSERT_EQ(Run("define dumper()\n material\n  shader\n   pass\n    shaderProgram -dumpSource " + folder +
                "\n     shaderSource \"vs_1_1\"\n     shaderSource \"dcl_position v0\"\n"
                "     shaderSource \"mov oPos, v0\"\n    end\n   end\n  end\n end\nenddef\n"),
            "");
  // Slashes and backslashes become underscores and leading dots are dropped: "../../escape" turns
  // into "_.._escape", where the inner dots are harmless because no separator is left. A name with
  // nothing remaining, like "..", falls back to "unnamed".
  const std::pair<const char*, const char*> kCases[] = {{"plain_name", "plain_name.source"},
                                                        {"../../escape", "_.._escape.source"},
                                                        {"a/b\\c", "a_b_c.source"},
                                                        {"..", "unnamed.source"}};
  for (const auto& [name, file] : kCases) {
    auto d = Definition(name, "dumper");
    // The text after << is evaluated when the check fails and not otherwise, so TakeLog does not
    // empty the log on success. The same holds for the other checks in this file that print the
    // log this way.
    EXPECT_EQ(Create(d.get()).code, kShaderErrorNone) << name << "\n" << TakeLog();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + file)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Path("escape.source")));
  size_t dumps = 0;
  // The whole temporary tree is counted, not just the dump folder. A dump that escaped under an
  // unforeseen name would raise the total above the four expected files even though the direct
  // check for one escaped name passed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) dumps += entry.is_regular_file();
  EXPECT_EQ(dumps, std::size(kCases)) << "nothing written anywhere else";
}

namespace {

// The vertex format of skinned geometry: a position, one blend weight, four
// blend indices and a texture coordinate.
cJQRefPtr<cJQGraphic4VertexFormat> SkinnedVertexFormat() {
  // Adds the elements in the order they lie in the vertex. The blend indices are four bytes in one
  // element, while there is a single weight, so a vertex can address two poses: the second takes
  // what the first leaves of 1. Callers fill vertices by usage offset, not by assumed positions.
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat1, kVertexUsageWeights, 0);
  m->AddElement(0, kVertexElementUByte4, kVertexUsageBlendIdx, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* made = nullptr;
  m->End(&made);
  cJQRefPtr<cJQGraphic4VertexFormat> format;
  format.Attach(made);
  return format;
}

// The tool's own material scripts as the program reads them: packed from the
// data folder of the source tree, served by a resource manager, and run from
// "packed:/config.matShad" through the packed-path handler.
class ShippedMaterials : public MaterialParserDevice {
 protected:
  // Replaces the small test scripts with the shipped ones. The base class has already defined
  // error materials of the same names, so those are undefined before the shipped files run. The
  // texture manager is started last and must be up before a test builds a material that names a
  // texture.
  void SetUp() override {
    MaterialParserDevice::SetUp();
    // The shipped scripts define the error materials themselves.
    ASSERT_EQ(Run("undefine VisualizeValidationFailure\nundefine VisualizeUnknownMaterialNameError\n"
                  "undefine VisualizeParseMaterialFailure\n"
                  "undefine VisualizeInconsistentSupportedRenderShaderContexts"),
              "");
    packed.Open(FrameWork());
    // A fatal failure inside Open returns from Open and not from SetUp. This check carries it on,
    // so the scripts are not read from a package that did not open.
    ASSERT_FALSE(HasFatalFailure());
    parser->SetFileAccess(new cKVPackedPathHandler());
    try {
      // Script errors arrive as exceptions, which the test framework would report without the
      // script's message. Catching them here puts the text with the place and reason into the
      // failure.
      parser->ParseFile("packed:/config.matShad", 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    TextureManagerInstance().Start();
  }
  void TearDown() override {
    TextureManagerInstance().Shutdown();
    // The parser lets go of its packed-path handler before the package is closed, so no file
    // access is left pointing into a closed package while the base class tears down the parser.
    parser->SetFileAccess(nullptr);
    packed.Close();
    MaterialParserDevice::TearDown();
  }
  nPackedScriptsTest::PackedScripts packed;
};

}  // namespace

// A wide check that the shipped scripts hold together: the preview materials for two viewer types,
// the text and post-processing materials, the definitions the scripts file themselves, and the
// error materials. It checks build results and pass counts; the pixel tests further down cover
// what is drawn.
TEST_F(ShippedMaterials, EveryMaterialBuildsForThePreviewContexts) {
  EXPECT_NE(parser->mDefaultStates[0].get(), nullptr) << "the normal view's default state";
  for (const char* material : {"StandardMaterial", "QelStandardMaterial", "QelHair", "QelSkin", "VisualizeValidationFailure",
                               "VisualizeUnknownMaterialNameError", "VisualizeParseMaterialFailure",
                               "VisualizeInconsistentSupportedRenderShaderContexts", "Anim_LookAtBoxMaterial1",
                               "Anim_LookAtBoxMaterial2", "WallSolidMaskMaterial"}) {
    // The same texture parameter is given to all materials of the list, including the error
    // materials and the flat debug ones. A parameter a script does not read does no harm, so the
    // list needs no special cases.
    auto d = Definition("preview", material, {{"stdMatBaseTextureName", "floorTile"}});
    for (uint32 viewerType : {0u, 1u}) {
      sResult r = Create(d.get(), viewerType);
      EXPECT_EQ(r.code, kShaderErrorNone) << material << " " << viewerType << "\n" << TakeLog();
      EXPECT_EQ(r.passes, 1u) << material;
    }
  }
  auto billboard = Definition("text", "BillboardTextOutputMaterial",
                              {{"width", "64"}, {"height", "16"}, {"textureName", "textTexture"},
                               {"enableAlphaBlend", "false"}, {"backgroundColor", "(0,0,0,1)"}});
  EXPECT_EQ(Create(billboard.get()).passes, 1u) << TakeLog();
  auto post = Definition("post", "postprocessingmaterial");
  cMaterialCreateHints hints;
  parser->ParseAttributes(&hints, post.get());
  ASSERT_NE(hints.mpAttributeLayout, nullptr);
  // The four terms are sizes in bytes, together 36, or nine floats. The drawing test for this
  // material sizes its attribute block from the same total, so a new attribute in the script
  // changes this number first.
  EXPECT_EQ(hints.mpAttributeLayout->GetTotalSize(), 16u + 12u + 4u + 4u);
  parser->EndAttributes();
  // (Its clip-space rectangle needs the geometry module's screen grid: the
  // post-processing pixel test builds and draws it with a stand-in grid.)
  // The visualisation definitions and the preview's wall mask are filed with
  // the material manager; the visualisation programs stretch lines of a
  // format with the vector's usage.
  std::vector<std::string> filed;
  // The list is compared in filing order and with the names as they were filed: material names in
  // lower case, definition names with their capitals. Reordering the shipped scripts therefore
  // fails the test even if nothing is missing.
  for (const auto& f : mManager.filed)
    filed.push_back(std::string(f.definition->GetMaterialName()) + " " + f.definition->GetDefinitionName());
  EXPECT_EQ(filed, (std::vector<std::string>{"@@visualizenormals@@ VisualizeNormalLines",
                                             "@@visualizetangents@@ VisualizeTangentLines",
                                             "@@visualizebinormals@@ VisualizeBinormalLines",
                                             "wallsolid_mask WallSolidMaskMaterial"}));
  // The visualisation lines need the vector they show, so this format carries a normal, a tangent
  // and a binormal beside a four-float position. The format with just position and texture
  // coordinate from SetUp would not give their programs the inputs they read.
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat4, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageNorm, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageTangent, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageBinorm, 0);
  cJQGraphic4VertexFormat* lines = nullptr;
  m->End(&lines);
  ASSERT_NE(lines, nullptr);
  // Context() reads the id from this member, so from here on the builds are keyed to the new
  // format, including the error shaders at the end.
  mFormat.Attach(lines);
  for (const auto& f : mManager.filed) {
    sResult r = Create(f.definition.get());
    EXPECT_EQ(r.code, kShaderErrorNone) << f.definition->GetMaterialName() << "\n" << TakeLog();
    EXPECT_EQ(r.passes, 1u);
  }
  // The error shaders of the four kinds.
  auto d = Definition("broken", "StandardMaterial");
  // With the shipped scripts all four codes lead to a real error material with one pass. With the
  // small test scripts codes 3 and 4 ended in the fallback shader without passes, so this shows
  // that the shipped ones are complete.
  for (uint32 code = 1; code <= 4; ++code) EXPECT_EQ(CreateError(d.get(), code).passes, 1u) << code;
}

// Varies the parameters of the standard material and checks result code, pass count and layer.
// Rows without a layer expect 0, and the rows with blend or additive mode expect 1. An unknown
// word for the blend or fill mode fails the script as a parse error and does not fall back to a
// default.
TEST_F(ShippedMaterials, StandardMaterialParametersAndTheirDefaults) {
  const struct {
    std::vector<std::pair<const char*, const char*>> params;
    uint32 code;
    sint32 layer = 0;  // blended shaders draw in odd layer 1, after the opaque ones and back to front
  } kCases[] = {
      {{}, kShaderErrorNone},
      {{{"stdMatBaseTextureName", "wood"}}, kShaderErrorNone},
      {{{"stdMatBaseTextureName", "wood"}, {"stdMatLightingEnabled", "false"}, {"stdMatAlphaBlendMode", "blend"},
        {"stdMatBaseTextureEnabled", "true"}, {"stdMatFillMode", "solid"}},
       kShaderErrorNone, 1},
      {{{"stdMatBaseTextureName", "wood"}, {"stdMatFillMode", "wireframe"}, {"floorMaterialScaleU", "2"},
        {"floorMaterialScaleV", "5"}, {"stdMatSpecPower", "(8)"}},
       kShaderErrorNone},
      {{{"stdMatAlphaBlendMode", "additive"}, {"stdMatBaseTextureEnabled", "false"}}, kShaderErrorNone, 1},
      {{{"stdMatAlphaBlendMode", "none"}}, kShaderErrorNone, 0},
      {{{"stdMatAlphaBlendMode", "sideways"}}, kShaderErrorParse},
      {{{"stdMatFillMode", "dotted"}}, kShaderErrorParse},
  };
  for (const auto& c : kCases) {
    auto d = Definition("floor", "StandardMaterial", c.params);
    sResult r = Create(d.get());
    // Taken into a string before the checks, so that each row starts with an empty log and the
    // failure text can still show what the row logged.
    const std::string text = TakeLog();
    EXPECT_EQ(r.code, c.code) << (c.params.empty() ? "(none)" : c.params[0].second) << "\n" << text;
    if (c.code == kShaderErrorNone) {
      EXPECT_EQ(r.passes, 1u);
      EXPECT_EQ(r.layer, c.layer);
    }
  }
  // A material the scripts do not define fails the run; its error shader is
  // drawn by the shipped error material.
  auto unknown = Definition("floor", "NoSuchMaterial");
  // The name is a valid identifier, so it gets as far as the script and fails there, which gives
  // the parse code. The unknown-material code is kept for definitions with no usable name. The
  // error shader then follows that code.
  sResult r = Create(unknown.get());
  EXPECT_EQ(r.code, kShaderErrorParse);
  EXPECT_FALSE(r.shader);
  // Drops the expected error message so that it does not mix with anything logged by the error
  // shader.
  TakeLog();
  EXPECT_EQ(CreateError(unknown.get(), r.code).passes, 1u);
}

// Skinned geometry (the context's skin flag and a format with blend indices
// and weights) gets the assembled skinning block while shader programs are in
// use; everything else, and skinning without programs, the fixed-function one.
TEST_F(ShippedMaterials, SkinnedGeometryGetsTheAssembledSkinningBlock) {
  const cJQRefPtr<cJQGraphic4VertexFormat> skinned = SkinnedVertexFormat();
  ASSERT_NE(skinned.get(), nullptr);
  // The skin flag is bit 1 and the number of poses starts at bit 14, so two poses give 0x8000.
  // They are combined with bit 0 and the format id at bit 3, the same places Context() uses.
  constexpr uint32 kSkin = 2, kTwoPoses = 2u << 14;
  // The first three rows meet the conditions together: skin flag, a format with blend data, and
  // programs in use. Each of the last three takes one condition away and expects the
  // fixed-function block. A null vertex program is the sign of that block.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    uint32 w2;
    bool program;
  } kCases[] = {
      {"skinned", {}, 1u | kSkin | kTwoPoses | (skinned->GetId() << 3), true},
      {"one pose per vertex", {{"stdMatReduceBoneWeights", "true"}}, 1u | kSkin | kTwoPoses | (skinned->GetId() << 3), true},
      {"skinned, blended, untextured",
       {{"stdMatAlphaBlendMode", "blend"}, {"stdMatBaseTextureEnabled", "false"}, {"stdMatLightingEnabled", "false"}},
       1u | kSkin | kTwoPoses | (skinned->GetId() << 3), true},
      {"no shader programs", {{"kUseShaderPrograms", "0"}}, 1u | kSkin | kTwoPoses | (skinned->GetId() << 3), false},
      {"the skinned format without the skin flag", {}, 1u | (skinned->GetId() << 3), false},
      {"the skin flag without blend indices", {}, 1u | kSkin | (mFormat->GetId() << 3), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto params = c.params;
    params.push_back({"stdMatBaseTextureName", "floorTile"});
    auto d = Definition("skinned", "StandardMaterial", params);
    cRenderShaderContext context;
    context.w[2] = c.w2;
    cShader* shader = nullptr;
    ASSERT_EQ(parser->CreateShader(&shader, d.get(), nullptr, context), kShaderErrorNone) << TakeLog();
    ASSERT_NE(shader, nullptr);
    // The reference is handed to a smart pointer before the next ASSERT, which returns from the
    // test on failure and would otherwise leave the shader unreleased.
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    ASSERT_EQ(shader->GetPassCount(), 1u);
    EXPECT_EQ(shader->GetPass(0).mpVertexProgram.get() != nullptr, c.program);
  }
}

// The program's start-up over a data tree holding the packed scripts beside
// "config.matShad": the packed-path handler reads them for the scene graph's
// own parser, the material manager's Update runs the list before anything
// else, and a package changed on disk runs it again.
TEST_F(MaterialParserDevice, TheStartUpRunsThePackedScriptsAndAgainWhenTheyChangeOnDisk) {
  jqrestest::TempTree tree;
  jqrestest::TestDataFolders folders{tree};
  folders.Setup();
  // The global folder setting now points to an object on this test's stack. It has to be set back
  // to null before the test ends, which is the last thing done below.
  JQSetDataFolders(&folders);
  cJQString scripts;
  ASSERT_TRUE(GetDataFolderPath(kDataFileMaterialScriptConfig, &scripts));
  const std::filesystem::path config(scripts.ToChar());
  std::filesystem::create_directories(config.parent_path());
  nPackedScriptsTest::PackedScripts packed;
  // The package is written into the folder where the start-up expects its configuration file. Both
  // must lie together, because the start-up looks for the file and then reads the scripts from the
  // package next to it.
  packed.Open(FrameWork(), nPackedScriptsTest::ScriptSourceFolder(), config.parent_path().string());
  ASSERT_FALSE(HasFatalFailure());

  // The service makes its command-file parser through the scene-graph core's classes.
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  // The scene graph's classes are added to the module's director before the service starts,
  // because the service asks for its command-file parser by class. Without this the service would
  // have no way to make one.
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  auto* service = new cSceneGraphSystem();
  service->AddRef();
  ASSERT_TRUE(FrameWork().RegisterService(service));
  ASSERT_TRUE(service->Start());
  cIJQCommandFileParser* files = service->GetCommandFileParser();
  ASSERT_NE(files, nullptr);
  // With the package in place but no configuration file the set-up declines and returns false.
  // Copying the file is the single change before the same call succeeds, so the file's presence is
  // what decides.
  EXPECT_FALSE(SGMaterialsSetUpPackedScripts()) << "the package alone, without the file the start-up looks for";
  std::filesystem::copy_file(nPackedScriptsTest::ScriptSourceFolder() + "/config.matShad", config);
  ASSERT_TRUE(SGMaterialsSetUpPackedScripts());
  ASSERT_EQ(files->GetParser()->GetFileAccess()->IsAbsolutePath("packed:/config.matShad"), true);
  // Setting up just registers the file list and marks it for running. The scripts themselves run
  // in the material manager's first Update, so nothing can be built from them before that.
  EXPECT_TRUE(files->IsDirty()) << "nothing has run yet";

  void* full = nullptr;
  // The query hands out a counted reference, which is released near the end, before the service
  // stops. This is the service's own parser and not the fixture's, so the scripts the fixture ran
  // are unknown to it.
  ASSERT_TRUE(service->GetMaterialParser()->QueryInterface(kIIDMaterialParser, &full));
  auto* running = static_cast<cIMaterialShaderParser*>(full);
  // Builds on the service's parser and returns the code alone. The shader is released at once,
  // since the question here is whether a script exists and runs, not what it draws.
  auto build = [&](const char* material) {
    auto d = Definition("floor", material, {{"stdMatBaseTextureName", "floorTile"}});
    cShader* shader = nullptr;
    const uint32 code = running->CreateShader(&shader, d.get(), nullptr, Context(0));
    if (shader) shader->Release();
    return code;
  };
  auto* manager = new cMaterialManager();
  manager->Start();
  // Runs the marked list and clears the mark. The next two builds show the state before the change
  // on disk: the shipped material exists, and the one added later still fails as a parse error.
  manager->Update();
  EXPECT_FALSE(files->IsDirty());
  EXPECT_EQ(build("StandardMaterial"), kShaderErrorNone) << TakeLog();
  EXPECT_EQ(build("ChangedOnDisk"), kShaderErrorParse);
  TakeLog();

  // The same scripts packed again with one more material: the handler,
  // told of a change in the folder, reopens the package and marks the list.
  auto* handler = dynamic_cast<cKVPackedPathHandler*>(files->GetParser()->GetFileAccess());
  ASSERT_NE(handler, nullptr);
  cJQRefPtr<cJQMessage> changed(new cJQMessage);
  changed->SetType(kMsgDirectoryChanged);
  // The message says that something in the folder changed, not what. The handler has to compare
  // the package itself, and since it is the same as before the list stays clean. Running the
  // scripts again on every message would rebuild materials for unrelated files.
  handler->DoMessage(changed.get());
  EXPECT_FALSE(files->IsDirty()) << "no package changed";
  const std::filesystem::path edited = tree.Path("edited");
  std::filesystem::create_directories(edited);
  // The sources are copied into the temporary tree before one is changed, so the source tree stays
  // untouched. Every file is copied because the package is made again from the whole folder.
  for (const auto& entry : std::filesystem::directory_iterator(nPackedScriptsTest::ScriptSourceFolder()))
    std::filesystem::copy_file(entry.path(), edited / entry.path().filename());
  {
    // The stream lives in its own block so that it is flushed and closed before the packing step
    // reads the file. Left open, the added definition could be missing from the package.
    std::ofstream more(edited / "StandardMaterial.matShad", std::ios::app);
    more << "define ChangedOnDisk()\n  create StandardMaterial()\nenddef\n";
  }
  std::string error;
  // The new package is written over the path of the one in use, as an update on disk would be. The
  // same message as before then finds a difference and marks the list.
  ASSERT_TRUE(SGPackMaterialScripts(edited.string(), packed.PackagePath(), error)) << error;
  handler->DoMessage(changed.get());
  EXPECT_TRUE(files->IsDirty());
  manager->Update();
  EXPECT_FALSE(files->IsDirty());
  // The same build that failed as a parse error earlier now succeeds, which needs both steps: the
  // package reopened by the handler and the scripts run again by Update.
  EXPECT_EQ(build("ChangedOnDisk"), kShaderErrorNone) << TakeLog();

  // Undoes the set-up from the inside out: the manager first, then the extra parser reference, the
  // service, the class system and the package. The folder setting goes last and must not outlive
  // the local object it points to.
  manager->Shutdown();
  manager->Release();
  running->Release();
  service->Stop();
  FrameWork().UnregisterService(service);
  service->Release();
  com.Stop();
  packed.Close();
  JQSetDataFolders(nullptr);
}

namespace {

// The shipped materials drawn on the headless device (32 x 32): a quad from
// (x0, y0) to (x1, y1) with texture coordinates 0..1 (v down), over a
// background cleared to `background`.
class ShippedMaterialPixels : public ShippedMaterials {
 protected:
  // Has to match the vertex format made in the base SetUp: three floats of position, then two of
  // texture coordinate. The size of this struct is passed as the stride, so an added field would
  // shift what the device reads.
  struct sVertex {
    float x, y, z, u, v;
  };
  void SetUp() override {
    ShippedMaterials::SetUp();
    device = GetActiveGraphicsDevice();
    ASSERT_NE(device, nullptr);
  }
  // The drawer borrows its vertex buffer, so its pointer is cleared before the buffers are
  // released. Buffers and textures go before the base class stops the system, since they belong to
  // the device it shuts down.
  void TearDown() override {
    drawer.vertices = nullptr;
    for (cIJQGraphic4Buffer* b : buffers) b->Release();
    for (cJQGraphic4Texture* t : deviceTextures) t->Release();
    ShippedMaterials::TearDown();
  }
  // A w x h picture, each texel `texel(x, y)`, registered with the texture
  // manager under the preview's name "tempImageDataName", as the editors do;
  // the texture is held by the caller while it is drawn.
  static cJQRefPtr<cSGTexture> RegisterPreviewPicture(uint32 w, uint32 h,
                                                      const std::function<uint32(uint32, uint32)>& texel) {
    // Fills an image row by row, hands it to a scene-graph texture and registers that under the
    // fixed preview name. A second call under the same name makes the new picture the one found,
    // which the preview tests use to change pictures. On failure the result is null, and callers
    // check for that.
    cJQRefPtr<cImageData> image;
    image.Attach(static_cast<cImageData*>(SGCreateCoreObject(kClsidImageData)));
    if (!image) {
      ADD_FAILURE() << "no image data";
      return nullptr;
    }
    image->Init(w, h, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        const uint32 p = texel(x, y);
        // Rows are stepped by the image's pitch, which may be larger than four bytes times the
        // width. Copying a whole picture in one block would be wrong for widths such as 7.
        std::memcpy(image->GetLevelData(0) + y * image->GetPitch(0) + x * 4, &p, 4);
      }
    image->SetResourceName("tempImageDataName", nullptr);
    cJQRefPtr<cSGTexture> texture(new cSGTexture());
    texture->SetImage(image.get(), 0);
    TextureManagerInstance().RegisterTexture(texture.get(), "tempImageDataName", 1);
    return texture;
  }
  // The preview material over that picture filed with `manager` as the
  // editors file it; its handle.
  static sint32 FilePreviewMaterial(cMaterialManager* manager) {
    // Files a definition whose own name differs from the script it uses. Filing again under the
    // same name gives the same handle, so a caller can keep it, but shaders already built remain
    // until RebuildShaders is called.
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetDefinitionName("StandardMaterial");
    for (const auto& [k, v] : {std::pair{"stdMatBaseTextureName", "tempImageDataName"}, {"stdMatLightingEnabled", "false"},
                               {"stdMatAlphaBlendMode", "blend"}, {"stdMatBaseTextureEnabled", "true"},
                               {"stdMatFillMode", "solid"}})
      d->SetParameter(k, v);
    d->SetMaterialName("temp_pattern_thumbnail");
    return manager->RegisterMaterialDefinition(d.get(), 2);
  }
  // A 2 x 2 texture `name` of the texture manager: red, green / blue, white
  // (or the four colours given), with alpha `alpha`.
  void AddChecker(const char* name, uint32 alpha = 0xFF, const uint32* colours = nullptr) {
    // Makes a device texture, writes its four texels and registers a wrapper under the given name.
    // The device texture is kept in a list for TearDown. The wrapper is a local, so it is
    // registered with the flag that keeps it in the manager when nobody else uses it.
    auto* texture = new cJQGraphic4Texture();
    texture->AddRef();
    deviceTextures.push_back(texture);
    ASSERT_TRUE(texture->CreateTexture(static_cast<cIJQGraphic4DeviceDX*>(device), 2, 2, JQGraphic4FormatOf(nJQD3D9::D3DFMT_A8R8G8B8), 1, 1.0f, 2));
    nJQD3D9::IDirect3DTexture9* native = nullptr;
    ASSERT_TRUE(texture->QueryInterface(kIIDJQGraphic4NativeTexture2D, reinterpret_cast<void**>(&native)));
    nJQD3D9::D3DLOCKED_RECT locked{};
    ASSERT_EQ(native->LockRect(0, &locked, nullptr, 0), nJQD3D9::D3D_OK);
    // The colours are listed without alpha, in the order top-left, top-right, bottom-left,
    // bottom-right. The alpha argument is shifted into the top byte while writing: red with 0x80
    // becomes 0x80FF0000. Colours passed in by a caller should leave that byte empty, since it is
    // combined with OR.
    const uint32 checker[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const uint32* texels = colours ? colours : checker;
    // The pitch is a byte count, so the row start is computed on a char pointer and then read as
    // 32-bit texels.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        reinterpret_cast<uint32*>(static_cast<char*>(locked.pBits) + y * locked.Pitch)[x] =
            texels[2 * y + x] | (alpha << 24);
    native->UnlockRect(0);
    cJQRefPtr<nShaderTest::FakeTexture> sg(new nShaderTest::FakeTexture(texture));
    TextureManagerInstance().RegisterTexture(sg.get(), name, kTextureKeepWhenUnused);
  }
  // Builds `material` with `params` and draws it; false when no shader came.
  bool DrawMaterial(const char* material, const std::vector<std::pair<const char*, const char*>>& params,
                    uint32 background = 0xFF000000, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1) {
    // Follows what a user of the parser does: try the material and, on a code other than none, ask
    // for the error shader with that same code. Tests of failing materials therefore see the error
    // colour and still get true. A material that succeeds without a shader gives false.
    auto d = Definition("pixels", material, params);
    cShader* shader = nullptr;
    const uint32 code = parser->CreateShader(&shader, d.get(), nullptr, Context(0));
    if (code != kShaderErrorNone) parser->CreateErrorShader(&shader, d.get(), nullptr, Context(0), code);
    if (!shader) return false;
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    Draw(shader, background, x0, y0, x1, y1);
    return true;
  }
  // The quad's texture coordinates run from 0 to `uv` (v down).
  void Draw(cShader* shader, uint32 background, float x0, float y0, float x1, float y1, float uv = 1) {
    // Clears colour and depth, builds a fresh vertex buffer for the quad and draws through the
    // shader. The clear comes first in every call, so nothing from an earlier draw shows through
    // where the quad leaves the target uncovered.
    device->GetD3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET | nJQD3D9::D3DCLEAR_ZBUFFER, background, 1.0f, 0);
    // The corners are top-left, top-right, bottom-left, bottom-right. The upper edge y1 gets v =
    // 0, which puts the first row of the picture at the top. A uv of 2 repeats the texture twice
    // each way. The depth of 0.5 lies in front of the cleared 1.0.
    const sVertex quad[4] = {
        {x0, y1, 0.5f, 0, 0}, {x1, y1, 0.5f, uv, 0}, {x0, y0, 0.5f, 0, uv}, {x1, y0, 0.5f, uv, uv}};
    auto* vb = new cJQGraphic4VertexBuffer();
    vb->AddRef();
    // The buffer stays in the list until TearDown, because the drawer and the device can still
    // refer to it after this call.
    buffers.push_back(vb);
    ASSERT_TRUE(vb->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(device), sizeof quad, kVertexProcessingHardware));
    std::memcpy(vb->LockBuffer(true, 0, 0), quad, sizeof quad);
    vb->UnlockBuffer();
    ASSERT_GT(shader->GetLayerInfo()->mnPassCount, 0u);
    // The quad is given to the ordinary drawer and, when a test has set one, to the screen-grid
    // object too. Materials that bring their own geometry draw that object instead of the item's,
    // so both must hold the same vertices.
    for (nShaderTest::FakeRenderData* d : {&drawer, grid}) {
      if (!d) continue;
      d->vertices = vb;
      d->declaration = shader->GetPass(0).mpVertexDeclaration.get();
      d->stride = sizeof(sVertex);
    }
    cRenderPart item;
    item.mpGeometry = &drawer;
    item.mContext = Context(0);
    // The item borrows the attribute values from the member, which outlives the draw. With an
    // empty list the item keeps no attribute data at all, which suits materials that declare none.
    if (!attributes.empty()) {
      item.mpAttributeData = reinterpret_cast<const uint8*>(attributes.data());
      item.mnAttributeDataSize = static_cast<uint32>(attributes.size() * sizeof(float));
    }
    cViewContext context;
    context.mpDevice = device;
    context.mpDeviceState = device->GetDeviceState();
    shader->Draw(&context, &item);
  }
  // The pixel at (x, y) of the back buffer, without alpha.
  uint32 Rgb(int x, int y) {
    // A render target cannot be locked directly, so its contents are copied to a system-memory
    // surface of the same size and format, and the pixel is read from there. Each call copies the
    // whole target; that is affordable for 32 x 32 pixels even in loops.
    nJQD3D9::IDirect3DDevice9* d3d = device->GetD3DDevice();
    nJQD3D9::IDirect3DSurface9* target = nullptr;
    d3d->GetBackBuffer(0, 0, nJQD3D9::D3DBACKBUFFER_TYPE_MONO, &target);
    nJQD3D9::IDirect3DSurface9* copy = nullptr;
    nJQD3D9::D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, nJQD3D9::D3DPOOL_SYSTEMMEM, &copy, nullptr);
    EXPECT_EQ(d3d->GetRenderTargetData(target, copy), nJQD3D9::D3D_OK);
    nJQD3D9::D3DLOCKED_RECT pixels{};
    copy->LockRect(&pixels, nullptr, nJQD3D9::D3DLOCK_READONLY);
    // The pitch is in bytes and is divided by four to step through 32-bit pixels. The alpha byte
    // is masked off, so expected values are written as plain RGB.
    const uint32 p = static_cast<const uint32*>(pixels.pBits)[y * (pixels.Pitch / 4) + x];
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return p & 0xFFFFFF;
  }
  // The pixel's colour named by its channels at half strength or more
  // ("red", "yellow", ..., "black"): the device filters the 2 x 2 texture, so
  // texels come mixed with their neighbours.
  std::string Named(int x, int y) {
    // Turns each channel into a bit at the threshold 0x80 and looks the three bits up. A filtered
    // texel such as 0xC03010 gives "100" and so "red". Since all eight combinations are in the
    // table, the lookup cannot fail. Tests that need shades compare Rgb directly.
    const uint32 p = Rgb(x, y);
    std::string bits;
    for (int shift : {16, 8, 0}) {
      const uint32 c = (p >> shift) & 0xFF;
      bits += c >= 0x80 ? '1' : '0';
    }
    static const std::map<std::string, std::string> names = {
        {"000", "black"}, {"100", "red"},     {"010", "green"},  {"001", "blue"},
        {"110", "yellow"}, {"101", "magenta"}, {"011", "cyan"}, {"111", "white"}};
    return names.at(bits);
  }

  cJQGraphic4Device* device = nullptr;
  // Stands in for a part's geometry and is pointed at a new buffer for each draw. It holds
  // borrowed pointers only, so the buffer and declaration must live until the draw is done.
  nShaderTest::FakeRenderData drawer;
  std::vector<float> attributes;  // the drawn item's material attribute values, when any
  nShaderTest::FakeRenderData* grid = nullptr;  // draws the test's quad in place of the screen grid
  std::vector<cIJQGraphic4Buffer*> buffers;
  std::vector<cJQGraphic4Texture*> deviceTextures;
};

}  // namespace

// Draws the standard material with different parameters and reads named colours. The quad fills
// the target, so a 2 x 2 texture gives quarters of 16 pixels whose centres are (8, 8), (24, 8),
// (8, 24) and (24, 24). Sampling at the centres avoids the filtered seams.
TEST_F(ShippedMaterialPixels, StandardMaterialLitUnlitAndRepeated) {
  AddChecker("checker");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    std::vector<std::tuple<int, int, const char*>> pixels;
  };
  // In the repeated case one copy is 16 pixels wide and each texel 8, so (4, 4) is red, (12, 4)
  // green and (20, 4) red again in the second copy. (4, 12) and (4, 20) show the same downwards.
  // The lit cases expect black because no light is given to the item.
  const Case cases[] = {
      {"no texture, unlit: the white diffuse", {{"stdMatLightingEnabled", "false"}}, {{16, 16, "white"}}},
      {"no texture, lit without lights: black", {}, {{16, 16, "black"}}},
      {"textured, unlit: the texels",
       {{"stdMatBaseTextureName", "checker"}, {"stdMatLightingEnabled", "false"}},
       {{8, 8, "red"}, {24, 8, "green"}, {8, 24, "blue"}, {24, 24, "white"}}},
      {"textured, lit without lights: black", {{"stdMatBaseTextureName", "checker"}}, {{8, 8, "black"}}},
      {"texture switched off", {{"stdMatBaseTextureName", "checker"}, {"stdMatBaseTextureEnabled", "false"},
        {"stdMatLightingEnabled", "false"}}, {{8, 8, "white"}, {24, 24, "white"}}},
      {"repeated twice each way",
       {{"stdMatBaseTextureName", "checker"}, {"stdMatLightingEnabled", "false"}, {"floorMaterialScaleU", "2"},
        {"floorMaterialScaleV", "2"}},
       {{4, 4, "red"}, {12, 4, "green"}, {20, 4, "red"}, {28, 4, "green"}, {4, 12, "blue"}, {4, 20, "red"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DrawMaterial("StandardMaterial", c.params));
    for (const auto& [x, y, colour] : c.pixels) EXPECT_EQ(Named(x, y), colour) << x << "," << y << " " << std::hex << Rgb(x, y);
  }
}

// A composite skin material shows its composite texture in place of the
// base layer's; one never composited shows its base texture.
TEST_F(ShippedMaterialPixels, QelSkinDrawsTheCompositeTexture) {
  // The composite texture has four colours and the base layer is blue all over, so one look at two
  // corners tells which was sampled: red and white for the composite, blue twice for the base.
  // Without either texture the white diffuse colour is left.
  AddChecker("composite");
  const uint32 blue[4] = {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};
  AddChecker("baseLayer", 0xFF, blue);
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    const char* topLeft;
    const char* bottomRight;
  };
  const Case cases[] = {
      {"composited", {{"stdMatBaseTextureName", "baseLayer"}, {"compositeBaseTextureName", "composite"},
                      {"stdMatLightingEnabled", "false"}}, "red", "white"},
      {"not composited", {{"stdMatBaseTextureName", "baseLayer"}, {"stdMatLightingEnabled", "false"}}, "blue", "blue"},
      {"no texture at all", {{"stdMatLightingEnabled", "false"}}, "white", "white"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DrawMaterial("QelSkin", c.params));
    EXPECT_EQ(Named(8, 8), c.topLeft);
    EXPECT_EQ(Named(24, 24), c.bottomRight);
  }
}

TEST_F(ShippedMaterialPixels, StandardMaterialBlendedOverABackgroundAndInWireframe) {
  // The texture is half transparent, and the background is blue, a channel the red texel lacks.
  // That makes the share of each visible on its own: red falls and blue rises when blending is on.
  AddChecker("halfAlpha", 0x80);
  // Without blending the (filtered) texel replaces the blue background ...
  ASSERT_TRUE(DrawMaterial("StandardMaterial",
                           {{"stdMatBaseTextureName", "halfAlpha"}, {"stdMatLightingEnabled", "false"}}, 0xFF0000FF));
  // The unblended texel is measured and not assumed to be pure red, because filtering mixes in its
  // neighbours. The expected blend below is then worked out from what the device really sampled.
  const uint32 texel = Rgb(8, 8);
  EXPECT_EQ(Named(8, 8), "red");
  // ... with blending half of it is laid over the background.
  ASSERT_TRUE(DrawMaterial("StandardMaterial",
                           {{"stdMatBaseTextureName", "halfAlpha"}, {"stdMatLightingEnabled", "false"},
                            {"stdMatAlphaBlendMode", "blend"}},
                           0xFF0000FF));
  const uint32 blended = Rgb(8, 8);
  const float alpha = 0x80 / 255.0f;
  for (int shift : {16, 8, 0}) {
    const float background = shift == 0 ? 255.0f : 0.0f;
    // Source times alpha plus background times the rest, per channel. With alpha 128/255, a texel
    // channel of 255 over 0 gives 128, and one of 0 over 255 gives 127. The tolerance of 3 covers
    // rounding in the device's arithmetic.
    const float expected = ((texel >> shift) & 0xFF) * alpha + background * (1 - alpha);
    EXPECT_NEAR(static_cast<float>((blended >> shift) & 0xFF), expected, 3.0f) << std::hex << texel << " " << blended;
  }

  // Wireframe draws the quad's edges only: its middle keeps the background.
  auto drawn = [&] {
    // Counts pixels that differ from black, so it is meaningful after a draw over a black
    // background alone. The unlit material without a texture is white, which makes each covered
    // pixel count.
    int n = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) n += Rgb(x, y) != 0;
    return n;
  };
  const std::vector<std::pair<const char*, const char*>> unlit = {{"stdMatLightingEnabled", "false"}};
  ASSERT_TRUE(DrawMaterial("StandardMaterial", unlit, 0xFF000000, -0.5f, -0.5f, 0.5f, 0.5f));
  const int solid = drawn();
  // A quad from -0.5 to 0.5 covers half of the 32 pixels each way, so 16 x 16 = 256. Counting the
  // filled quad first gives the wireframe check something to compare with.
  EXPECT_EQ(solid, 256);
  auto wire = unlit;
  wire.push_back({"stdMatFillMode", "wireframe"});
  ASSERT_TRUE(DrawMaterial("StandardMaterial", wire, 0xFF000000, -0.5f, -0.5f, 0.5f, 0.5f));
  EXPECT_GT(drawn(), 0);
  // The outline of a 16 x 16 square is about 60 pixels, plus up to 16 for the edge the two
  // triangles share. That stays clearly under half of 256, while a filled quad would not.
  EXPECT_LT(drawn(), solid / 2);
  // The quad covers columns and rows 8 to 23, and the shared edge runs from its top-right to its
  // bottom-left corner, where x + y is about 31. The point (11, 11) is inside the quad and away
  // from that line.
  EXPECT_EQ(Named(11, 11), "black") << "inside the quad, off its edges and its diagonal";
}

TEST_F(ShippedMaterialPixels, ErrorMaterialsShowTheirOwnColours) {
  const std::pair<const char*, const char*> cases[] = {{"VisualizeValidationFailure", "magenta"},
                                                       {"VisualizeUnknownMaterialNameError", "yellow"},
                                                       {"VisualizeParseMaterialFailure", "red"},
                                                       {"VisualizeInconsistentSupportedRenderShaderContexts", "cyan"}};
  for (const auto& [material, colour] : cases) {
    SCOPED_TRACE(material);
    ASSERT_TRUE(DrawMaterial(material, {}));
    EXPECT_EQ(Named(16, 16), colour);
  }
  // A definition naming no material draws as the unknown-name error material,
  // a broken one (its script fails) as the parse-failure material.
  ASSERT_TRUE(DrawMaterial(nullptr, {}));
  EXPECT_EQ(Named(16, 16), "yellow");
  ASSERT_TRUE(DrawMaterial("StandardMaterial", {{"stdMatAlphaBlendMode", "sideways"}}));
  EXPECT_EQ(Named(16, 16), "red");
  TakeLog();
}

// The look-at debug boxes of the animation code: green at the goal, blue at
// the pole.
TEST_F(ShippedMaterialPixels, LookAtBoxMaterialsAreFlatColours) {
  const std::pair<const char*, const char*> cases[] = {{"Anim_LookAtBoxMaterial1", "green"},
                                                       {"Anim_LookAtBoxMaterial2", "blue"}};
  for (const auto& [material, colour] : cases) {
    SCOPED_TRACE(material);
    ASSERT_TRUE(DrawMaterial(material, {}));
    EXPECT_EQ(Named(16, 16), colour);
  }
}

// A material whose own name is not a script (a pattern's material, named
// after the pattern) is built from the script its definition name gives,
// also when the material manager files and builds it: it draws its texture,
// not an error material (the parse-failure material would be red all over).
TEST_F(ShippedMaterialPixels, MaterialsFiledUnderTheirOwnNameBuildTheirDefinitionsScript) {
  AddChecker("checker");
  void* full = nullptr;
  ASSERT_TRUE(parser->QueryInterface(kIIDMaterialParser, &full));
  auto* shaderParser = static_cast<cIMaterialShaderParser*>(full);
  auto* manager = new cMaterialManager();
  // The manager is given its parser before it is started. The parser reference obtained by the
  // query is the test's own and is released last, after the manager that uses it has shut down.
  manager->SetParser(shaderParser);
  manager->Start();
  cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
  d->SetMaterialName("some_pattern");
  d->SetDefinitionName("StandardMaterial");
  d->SetParameter("stdMatBaseTextureName", "checker");
  d->SetParameter("stdMatLightingEnabled", "false");
  const sint32 h = manager->RegisterMaterialDefinition(d.get(), kMaterialLoaded);
  EXPECT_EQ(manager->GetMaterialHandle("some_pattern"), h);
  EXPECT_TRUE(manager->HasMaterial("some_pattern"));
  // The shader is built on this first request and belongs to the manager, so the test does not
  // release it, unlike shaders that come straight from the parser.
  cShader* shader = manager->GetShader(h, Context(0), false, 0, 0);
  ASSERT_NE(shader, nullptr);
  Draw(shader, 0xFF000000, -1, -1, 1, 1);
  EXPECT_EQ(Named(8, 8), "red");
  EXPECT_EQ(Named(24, 8), "green");
  EXPECT_EQ(Named(8, 24), "blue");
  EXPECT_EQ(Named(24, 24), "white");
  // Building through the manager could wrongly use the material's own name as the script to call.
  // The picture would then show the error colour, and the log would contain the call that failed.
  EXPECT_EQ(TakeLog().find("some_pattern()"), std::string::npos) << "no script of the material's own name is run";
  manager->Shutdown();
  manager->Release();
  shaderParser->Release();
}

// The post-processing passes over a grey scene (the clip-space rectangle is
// the drawn quad itself here: the screen grid comes with the geometry
// module): nothing changes without settings, the letterbox lays black bars
// of its height over the top and the bottom, the vignette darkens towards
// the edges and most in the corners.
// A skinned quad drawn by the skinning block, white and unlit: each vertex
// follows its poses (here already in camera space, with the identity
// projection), so one pose moves the quad, two half-weighted poses that move
// it apart cancel out, and with one pose per vertex only the first counts.
TEST_F(ShippedMaterialPixels, SkinnedQuadFollowsItsPoses) {
  const cJQRefPtr<cJQGraphic4VertexFormat> format = SkinnedVertexFormat();
  ASSERT_NE(format.get(), nullptr);
  cRenderShaderContext context;
  // Bit 0, the skin flag, the format id and two transforms. Without the flag or the transform
  // count the fixed-function block would be chosen, and the poses would not move the quad.
  context.w[2] = 1u | 2u | (format->GetId() << 3) | (2u << 14);  // skinned, two transforms
  cTransform poses[2];
  poses[0].mvTranslation = {0.5f, 0.0f, 0.0f};
  poses[1].mvTranslation = {-0.5f, 0.0f, 0.0f};
  // The quad is 8 pixels wide around column 16, and a shift of 0.5 is 8 pixels. Weight 1 on the
  // first pose puts it around column 24. With half weights, 0.5 x 0.5 + 0.5 x (-0.5) = 0 leaves it
  // at 16. With one pose per vertex the second is ignored and it is at 24 again.
  const struct {
    const char* name;
    float weight;
    const char* reduce;
    int drawnAt, emptyAt;  // columns of row 16
  } kCases[] = {{"one pose", 1.0f, "false", 24, 16},
                {"two poses, half each", 0.5f, "false", 16, 24},
                {"one pose per vertex", 0.5f, "true", 24, 16}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = Definition("skinned", "StandardMaterial",
                        {{"stdMatLightingEnabled", "false"}, {"stdMatReduceBoneWeights", c.reduce}});
    cShader* shader = nullptr;
    ASSERT_EQ(parser->CreateShader(&shader, d.get(), nullptr, context), kShaderErrorNone) << TakeLog();
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    ASSERT_NE(shader->GetPass(0).mpVertexProgram.get(), nullptr);
    // Stride and offsets are asked from the format and not taken from a struct, so the vertices
    // fit whatever layout the format manager gave these elements. The bytes start at zero, which
    // also sets the unused texture coordinate.
    const uint32 stride = format->GetStreamSize(0);
    std::vector<uint8> bytes(4 * stride, 0);
    const float corners[4][2] = {{-0.25f, 0.25f}, {0.25f, 0.25f}, {-0.25f, -0.25f}, {0.25f, -0.25f}};
    for (int v = 0; v < 4; ++v) {
      uint8* at = bytes.data() + v * stride;
      const float position[3] = {corners[v][0], corners[v][1], 0.5f};
      std::memcpy(at + format->GetUsageOffset(kVertexUsagePos, 0), position, sizeof position);
      std::memcpy(at + format->GetUsageOffset(kVertexUsageWeights, 0), &c.weight, sizeof c.weight);
      // The vertices name poses 0 and 1. One weight is stored and belongs to the first; the second
      // gets the remainder, so a weight of 1 leaves pose 1 without effect even though its index is
      // present.
      const uint8 indices[4] = {0, 1, 0, 0};
      std::memcpy(at + format->GetUsageOffset(kVertexUsageBlendIdx, 0), indices, sizeof indices);
    }
    auto* vb = new cJQGraphic4VertexBuffer();
    vb->AddRef();
    buffers.push_back(vb);
    ASSERT_TRUE(vb->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(device), static_cast<uint32>(bytes.size()),
                                 kVertexProcessingHardware));
    std::memcpy(vb->LockBuffer(true, 0, 0), bytes.data(), bytes.size());
    vb->UnlockBuffer();
    drawer.vertices = vb;
    drawer.declaration = shader->GetPass(0).mpVertexDeclaration.get();
    drawer.stride = stride;
    // Cleared by hand because this test fills its own buffer and does not use Draw, whose vertex
    // layout has no weights or indices.
    device->GetD3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET | nJQD3D9::D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    cRenderPart item;
    item.mpGeometry = &drawer;
    item.mContext = context;
    item.mpTransform = poses;
    // The poses form the palette that the vertex indices choose from, so the count must cover the
    // largest index used, here 1.
    item.mnPaletteEntryCount = 2;
    cViewContext view;
    view.mpDevice = device;
    view.mpDeviceState = device->GetDeviceState();
    shader->Draw(&view, &item);
    EXPECT_EQ(Named(c.drawnAt, 16), "white");
    EXPECT_EQ(Named(c.emptyAt, 16), "black");
  }
}

// The screen grid of the geometry module, which this program does not link:
// a stand-in whose one part has the test's vertex format and is drawn with
// hardware vertex processing, made by the grid's class id.
class ScreenGridStandIn : public nShaderTest::FakeRenderData {
 public:
  // Answers for the render-data interface alone and hands out itself without adding a reference.
  // The object lives on the test's stack, so its lifetime is the test's and not that of its users.
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDRenderData) return false;
    *out = static_cast<cIRenderData*>(this);
    return true;
  }
  const cGeometryRenderPartInfo* GetPart(uint32) override { return &part; }
  cGeometryRenderPartInfo part;
  // The class factory takes no arguments and captures nothing, so it finds the object through this
  // one static pointer. The test sets it before the material is built and clears it before the
  // object goes out of scope.
  static ScreenGridStandIn*& Current() {
    static ScreenGridStandIn* current = nullptr;
    return current;
  }
};
class ScreenGridDirector : public cJQCOMDirector {
 public:
  ScreenGridDirector() {
    RegisterClass(kClsidScreenGridGeometry, [] { return static_cast<cIJQUnknown*>(ScreenGridStandIn::Current()); });
  }
  uint32 GetDirectorId() override { return 0x5C6EE9D0; }
};

// Draws the post-processing material over a plain grey background with its attributes at zero,
// then with a letterbox, then with a vignette. The settings are written straight into the
// attribute block at the offsets the layout reports, so the test also covers the path from named
// attribute to program constant.
TEST_F(ShippedMaterialPixels, PostProcessingLetterboxAndVignette) {
  ScreenGridStandIn screenGrid;
  screenGrid.part.mpFormat = mFormat.get();
  screenGrid.part.mnFeatureBits = 1;  // hardware vertex processing
  // Set before the attribute read and the builds, since the script asks for the grid by its class
  // id when it runs. The class system and the director must be in place by then too.
  ScreenGridStandIn::Current() = &screenGrid;
  grid = &screenGrid;
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  ScreenGridDirector gridDirector;
  JQGetModuleCOMDirector()->AddSubDirector(&gridDirector);
  auto d = Definition("post", "postprocessingmaterial");
  cMaterialCreateHints hints;
  parser->ParseAttributes(&hints, d.get());
  ASSERT_NE(hints.mpAttributeLayout, nullptr);
  cMaterialAttributeRecord vignette, letterbox;
  // Each attribute is looked up by name and value type, and a record whose name stays null was not
  // found. The records are filled and the total size read before EndAttributes; afterwards the
  // test uses its own copies.
  hints.mpAttributeLayout->FindAttribute(&vignette, "cameraVignette", kTypeIdAttributeValueF3);
  hints.mpAttributeLayout->FindAttribute(&letterbox, "cameraletterbox", kTypeIdAttributeValueF1);
  ASSERT_NE(vignette.name, nullptr);
  ASSERT_NE(letterbox.name, nullptr);
  attributes.assign(hints.mpAttributeLayout->GetTotalSize() / sizeof(float), 0.0f);
  parser->EndAttributes();
  constexpr uint32 kGrey = 0x808080;

  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
  // The grey is compared exactly. With the settings at zero the pass must give back the scene
  // unchanged, and a tolerance would hide a slight darkening at the edges.
  for (const auto& [x, y] : {std::pair{16, 16}, {0, 0}, {16, 0}, {31, 31}}) EXPECT_EQ(Rgb(x, y), kGrey) << x << "," << y;

  // The offset is in bytes and the block is made of floats, hence the division by four. The value
  // 0.25 takes an eighth of the height at each end: four of 32 rows, so rows 0 to 3 and 28 to 31
  // are black and rows 4 to 27 are untouched.
  attributes[letterbox.offset / 4] = 0.25f;  // an eighth of the 32 rows at each end
  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
  for (int y : {0, 3, 28, 31}) EXPECT_EQ(Rgb(16, y), 0u) << "row " << y;
  for (int y : {4, 16, 27}) EXPECT_EQ(Rgb(16, y), kGrey) << "row " << y;

  // The letterbox is turned off again because the block keeps its values between draws. Black bars
  // would otherwise make the darkened corners pass for the wrong reason.
  attributes[letterbox.offset / 4] = 0.0f;
  attributes[vignette.offset / 4] = 1.0f;      // black at full strength
  attributes[vignette.offset / 4 + 1] = 1.0f;  // the reach
  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
  // The scene is grey, so one channel is enough. The order expected is middle, edge, corner. Near
  // the corner about an eighth of 0x80 is left, which is 16 and well below the bound of 0x20,
  // while the middle may lose no more than a few steps.
  const uint32 middle = Rgb(16, 16) & 0xFF, edge = Rgb(0, 16) & 0xFF, corner = Rgb(0, 0) & 0xFF;
  EXPECT_GT(middle, 0x78u) << "the middle keeps the scene";
  EXPECT_LT(edge, middle - 0x30);
  EXPECT_LT(corner, edge);
  EXPECT_LT(corner, 0x20u) << "cos^4 of the corner's direction leaves about an eighth";
  EXPECT_NEAR(double(Rgb(31, 31) & 0xFF), double(corner), 4.0) << "about the same in every corner";
  grid = nullptr;
  ScreenGridStandIn::Current() = nullptr;
  com.Stop();
}

namespace {

// What a material's pass puts on the device: its state block applied through
// the device state object, then read back with the device's Get calls.
class MaterialDeviceStates : public ShippedMaterialPixels {
 protected:
  // Direct3D keeps render states, texture stage states and sampler states in separate tables with
  // overlapping numbers, so a state number alone is ambiguous. This says which table an entry
  // belongs to.
  enum eWhere { kRender, kStage, kSampler };
  // One state to read and the value expected for it. The index is unused for render states, which
  // are global, and Get ignores the value, so callers that compare for themselves pass 0 there.
  struct sState {
    eWhere where;
    uint32 index;  // stage or sampler
    uint32 state;
    uint32 value;
  };
  // Direct3D passes float states such as fog distances and the mip bias as 32-bit integers with
  // the float's bit pattern. Copying the bytes gives that pattern; a numeric conversion would turn
  // 0.5 into 0.
  static uint32 Bits(float f) {
    uint32 u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  uint32 Get(const sState& s) {
    nJQD3D9::IDirect3DDevice9* d3d = device->GetD3DDevice();
    // A recognisable value that none of the tests expects. If the Get call is refused and writes
    // nothing, the comparison fails visibly and does not match by accident.
    nJQD3D9::DWORD v = 0xDEADBEEF;
    switch (s.where) {
      case kRender: d3d->GetRenderState(static_cast<nJQD3D9::D3DRENDERSTATETYPE>(s.state), &v); break;
      case kStage: d3d->GetTextureStageState(s.index, static_cast<nJQD3D9::D3DTEXTURESTAGESTATETYPE>(s.state), &v); break;
      case kSampler: d3d->GetSamplerState(s.index, static_cast<nJQD3D9::D3DSAMPLERSTATETYPE>(s.state), &v); break;
    }
    return v;
  }
  // The buffers are released before the base class shuts the device down. Entries are null when a
  // test never asked for validation, so each is checked.
  void TearDown() override {
    for (cIJQGraphic4Buffer*& b : validation)
      if (b) b->Release();
    ShippedMaterialPixels::TearDown();
  }
  // The validation buffers the material manager hands the parser: vertex
  // buffers of streams 0..15 for hardware and for software vertex
  // processing, then the two index buffers.
  tValidationBuffers Validation() {
    // Built on first use and kept for later calls in the same test. Entries 0 to 15 are the
    // hardware vertex buffers, 16 to 31 the software ones, 32 and 33 the matching index buffers.
    // The parser picks by position, so this order must not change.
    if (validation[0]) return validation;
    auto* dx = static_cast<cIJQGraphic4DeviceDX*>(device);
    for (uint32 i = 0; i < 32; ++i) {
      auto* b = new cJQGraphic4VertexBuffer();
      b->AddRef();
      validation[i] = b;
      EXPECT_TRUE(b->CreateBuffer(dx, 16384, i < 16 ? kVertexProcessingHardware : kVertexProcessingSoftware));
    }
    for (uint32 i = 32; i < 34; ++i) {
      auto* b = new cJQGraphic4IndexBuffer();
      b->AddRef();
      validation[i] = b;
      EXPECT_TRUE(b->CreateBuffer(dx, 6, i == 32 ? kVertexProcessingHardware : kVertexProcessingSoftware));
      auto* indices = static_cast<uint16*>(b->LockBuffer(true, 0, 0));
      // Six bytes hold three 16-bit indices, which is one triangle. That is all the validation
      // draw needs, and the indices stay inside even a vertex buffer with a large stride.
      indices[0] = 0, indices[1] = 1, indices[2] = 2;
      b->UnlockBuffer();
    }
    return validation;
  }
  // Builds material `name` (defined by the test), validated as the material
  // manager has it validated, and applies pass `pass` of it.
  cJQRefPtr<cShader> Apply(const char* name, uint32 pass = 0) {
    // The returned pointer keeps the shader and its state block alive, so callers hold it while
    // they read states back. A failed build or a pass number out of range is recorded as a failure
    // and returns before the state block is touched; the pointer may then be null.
    auto d = Definition("states", name);
    cShader* shader = nullptr;
    const uint32 code = parser->CreateShader(&shader, d.get(), Validation(), Context(0));
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    EXPECT_EQ(code, kShaderErrorNone) << TakeLog();
    if (!shader || pass >= shader->GetPassCount()) {
      ADD_FAILURE() << name << ": no pass " << pass;
      return held;
    }
    // The block is applied directly and nothing is drawn. What the device reports afterwards comes
    // from the recorded pass and not from anything the draw path would add.
    device->GetDeviceState()->ApplyStateBlock(shader->GetPass(pass).mpStateBlock.get());
    return held;
  }
  cIJQGraphic4Buffer* validation[kValidationBufferCount] = {};
};

}  // namespace

// Every render-state, stage and sampler command of a fixed-function pass, in
// each of its argument forms: the Direct3D state it sets and the value, with
// the material language's names turned into the Direct3D enumerations.
TEST_F(MaterialDeviceStates, PassCommandsSetExactlyTheirDirect3DStates) {
  using namespace nJQD3D9;
  AddChecker("checker");
  // A case is the text inside one fixed-function pass and the states to look at afterwards. The
  // list need not be complete: it names the states the lines are about, and sometimes one that
  // must have stayed at its default.
  struct sCase {
    const char* lines;
    // Some values are sums. The colour mask is red 1, green 2, blue 4, alpha 8, so alpha off
    // leaves 7. With "-red true false -blue false" the second value is for target 1: target 0 gets
    // 15 - 4 = 11 and target 1 gets 15 - 1 = 14. Wrapping coordinates 0 and 2 gives 1 + 4 = 5. An
    // alpha reference of 300 is cut to eight bits, 44.
    std::vector<sState> states;
  };
  // In alphaBlend the order of the operands matters for subtraction: source first gives operation
  // 2, destination first gives 3, the reversed form. In stages, a homogeneous two-component
  // transform is 0x100 + 2 = 0x102. A fog colour of (0.5, 0.25, 1) becomes 0xFF8040FF. After the
  // last stage a script defines, the following one must be disabled, which ends the cascade.
  const std::vector<sCase> cases = {
      {"cullmode none", {{kRender, 0, D3DRS_CULLMODE, 1}}},
      {"cullmode cullClockwise", {{kRender, 0, D3DRS_CULLMODE, 2}}},
      {"cullmode cullCounterClockwise", {{kRender, 0, D3DRS_CULLMODE, 3}}},
      {"fillmode wireframe", {{kRender, 0, D3DRS_FILLMODE, 2}}},
      {"fillmode solid", {{kRender, 0, D3DRS_FILLMODE, 3}}},
      {"shading flat", {{kRender, 0, D3DRS_SHADEMODE, 1}}},
      {"shading interpolate", {{kRender, 0, D3DRS_SHADEMODE, 2}}},
      {"colorWriteEnable -alpha false", {{kRender, 0, D3DRS_COLORWRITEENABLE, 7}, {kRender, 0, D3DRS_COLORWRITEENABLE1, 15}}},
      {"colorWriteEnable -red true false -blue false",
       {{kRender, 0, D3DRS_COLORWRITEENABLE, 11}, {kRender, 0, D3DRS_COLORWRITEENABLE1, 14}}},
      {"alphaBlend srcFactor srcAlpha add dstFactor invSrcAlpha",
       {{kRender, 0, D3DRS_ALPHABLENDENABLE, 1}, {kRender, 0, D3DRS_SRCBLEND, 5}, {kRender, 0, D3DRS_DESTBLEND, 6},
        {kRender, 0, D3DRS_BLENDOP, 1}}},
      {"alphaBlend dstFactor one sub srcFactor destColor",
       {{kRender, 0, D3DRS_SRCBLEND, 9}, {kRender, 0, D3DRS_DESTBLEND, 2}, {kRender, 0, D3DRS_BLENDOP, 3}}},
      {"alphaBlend srcFactor zero sub dstFactor invDestAlpha",
       {{kRender, 0, D3DRS_SRCBLEND, 1}, {kRender, 0, D3DRS_DESTBLEND, 8}, {kRender, 0, D3DRS_BLENDOP, 2}}},
      {"alphaBlend srcFactor srcAlphaSaturate max dstFactor invDestColor",
       {{kRender, 0, D3DRS_SRCBLEND, 11}, {kRender, 0, D3DRS_DESTBLEND, 10}, {kRender, 0, D3DRS_BLENDOP, 5}}},
      {"alphaBlend srcFactor srcColor min dstFactor invSrcColor",
       {{kRender, 0, D3DRS_SRCBLEND, 3}, {kRender, 0, D3DRS_DESTBLEND, 4}, {kRender, 0, D3DRS_BLENDOP, 4}}},
      {"alphaTest true 128", {{kRender, 0, D3DRS_ALPHATESTENABLE, 1}, {kRender, 0, D3DRS_ALPHAREF, 128}}},
      {"alphaTest (1) (255)", {{kRender, 0, D3DRS_ALPHATESTENABLE, 1}, {kRender, 0, D3DRS_ALPHAREF, 255}}},
      {"alphaTestFunction acceptIfGreater", {{kRender, 0, D3DRS_ALPHAFUNC, 5}}},
      {"alphaTestFunction reject", {{kRender, 0, D3DRS_ALPHAFUNC, 1}}},
      {"depthTest false -enableDepthWrite false", {{kRender, 0, D3DRS_ZENABLE, 0}, {kRender, 0, D3DRS_ZWRITEENABLE, 0}}},
      {"depthTest true -enableDepthWrite false", {{kRender, 0, D3DRS_ZENABLE, 1}, {kRender, 0, D3DRS_ZWRITEENABLE, 0}}},
      {"depthTestFunction acceptIfLess", {{kRender, 0, D3DRS_ZFUNC, 2}}},
      {"depthTestFunction acceptIfGreaterOrEqual", {{kRender, 0, D3DRS_ZFUNC, 7}}},
      {"stencil true -writeMask 15", {{kRender, 0, D3DRS_STENCILENABLE, 1}, {kRender, 0, D3DRS_STENCILWRITEMASK, 15}}},
      {"stencil true", {{kRender, 0, D3DRS_STENCILENABLE, 1}, {kRender, 0, D3DRS_STENCILWRITEMASK, 0xFFFFFFFF}}},
      {"stencilFunction acceptIfEqual -refValue 1",
       {{kRender, 0, D3DRS_STENCILFUNC, 3}, {kRender, 0, D3DRS_STENCILREF, 1}, {kRender, 0, D3DRS_STENCILMASK, 0xFFFFFFFF}}},
      {"stencilFunction acceptIfNotEqual -refValue 3 -mask 255",
       {{kRender, 0, D3DRS_STENCILFUNC, 6}, {kRender, 0, D3DRS_STENCILREF, 3}, {kRender, 0, D3DRS_STENCILMASK, 255}}},
      {"stencilOperation -onFail writeZero -onDepthTestFail invert -onPass writeRef",
       {{kRender, 0, D3DRS_STENCILFAIL, 2}, {kRender, 0, D3DRS_STENCILZFAIL, 6}, {kRender, 0, D3DRS_STENCILPASS, 3}}},
      {"stencilOperation -onFail incrementSaturate -onDepthTestFail decrementSaturate -onPass incrementWrap",
       {{kRender, 0, D3DRS_STENCILFAIL, 4}, {kRender, 0, D3DRS_STENCILZFAIL, 5}, {kRender, 0, D3DRS_STENCILPASS, 7}}},
      {"stencilOperation -onPass decrementWrap",
       {{kRender, 0, D3DRS_STENCILFAIL, 1}, {kRender, 0, D3DRS_STENCILZFAIL, 1}, {kRender, 0, D3DRS_STENCILPASS, 8}}},
      {"fog true false true linear (0.5, 0.25, 1) 0.5 10 20",
       {{kRender, 0, D3DRS_FOGENABLE, 1}, {kRender, 0, D3DRS_RANGEFOGENABLE, 0}, {kRender, 0, D3DRS_FOGTABLEMODE, 3},
        {kRender, 0, D3DRS_FOGVERTEXMODE, 0}, {kRender, 0, D3DRS_FOGCOLOR, 0xFF8040FF},
        {kRender, 0, D3DRS_FOGDENSITY, Bits(0.5f)}, {kRender, 0, D3DRS_FOGSTART, Bits(10)},
        {kRender, 0, D3DRS_FOGEND, Bits(20)}}},
      {"fog true true false exponential2 (0, 1, 0) 0.25 1 2",
       {{kRender, 0, D3DRS_FOGENABLE, 1}, {kRender, 0, D3DRS_RANGEFOGENABLE, 1}, {kRender, 0, D3DRS_FOGTABLEMODE, 0},
        {kRender, 0, D3DRS_FOGVERTEXMODE, 2}, {kRender, 0, D3DRS_FOGCOLOR, 0xFF00FF00},
        {kRender, 0, D3DRS_FOGDENSITY, Bits(0.25f)}}},
      {"fog false true false exponential (0, 0, 0) 0 1 2",
       {{kRender, 0, D3DRS_FOGENABLE, 0}, {kRender, 0, D3DRS_FOGVERTEXMODE, 1}}},
      {"addSpecular true", {{kRender, 0, D3DRS_SPECULARENABLE, 1}}},
      {"texCoordInterpolation 1 wrapCoord0 wrapCoord2", {{kRender, 0, D3DRS_WRAP1, 5}, {kRender, 0, D3DRS_WRAP0, 0}}},
      {"texCoordInterpolation 9 wrapCoord1 wrapCoord3", {{kRender, 0, 199 /* D3DRS_WRAP9 */, 10}}},
      {"texCoordInterpolation 15 wrapCoord3", {{kRender, 0, 205 /* D3DRS_WRAP15 */, 8}}},
      {"alphaTest true 300", {{kRender, 0, D3DRS_ALPHAREF, 44}}},
      {"ffLighting -enable false -localViewer false -normalizeNormals true",
       {{kRender, 0, D3DRS_LIGHTING, 0}, {kRender, 0, D3DRS_LOCALVIEWER, 0}, {kRender, 0, D3DRS_NORMALIZENORMALS, 1}}},
      {"ffPerVertexColor -enable true -amb vertexDiffuse -diff material -spec material -emit vertexSpecular",
       {{kRender, 0, D3DRS_COLORVERTEX, 1}, {kRender, 0, D3DRS_AMBIENTMATERIALSOURCE, 1},
        {kRender, 0, D3DRS_DIFFUSEMATERIALSOURCE, 0}, {kRender, 0, D3DRS_SPECULARMATERIALSOURCE, 0},
        {kRender, 0, D3DRS_EMISSIVEMATERIALSOURCE, 2}}},
      {"ffPerVertexColor -enable false", {{kRender, 0, D3DRS_COLORVERTEX, 0}, {kRender, 0, D3DRS_DIFFUSEMATERIALSOURCE, 1}}},
      // Stages: the blend operations and registers of the language against the D3DTOP and
      // D3DTA values.
      {"stage\n texture checker\n textureBlend multiply \"texture diffuse\" select diffuse\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {kStage, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {kStage, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {kStage, 0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}, {kStage, 0, D3DTSS_RESULTARG, D3DTA_CURRENT},
        {kStage, 1, D3DTSS_COLOROP, D3DTOP_DISABLE}}},
      {"stage\n texture checker\n textureBlend lerp \"texture:invert diffuse:alphaReplicateAndInvert colorScalar\" add "
       "\"specular outRegister\" tempRegister\n end\n stage\n textureBlend add \"tempRegister diffuse:alphaReplicate\" "
       "select tempRegister\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_LERP}, {kStage, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT},
        {kStage, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE},
        {kStage, 0, D3DTSS_COLORARG0, D3DTA_TFACTOR}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_ADD},
        {kStage, 0, D3DTSS_ALPHAARG1, D3DTA_SPECULAR}, {kStage, 0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {kStage, 0, D3DTSS_RESULTARG, D3DTA_TEMP}, {kStage, 1, D3DTSS_COLOROP, D3DTOP_ADD},
        {kStage, 1, D3DTSS_COLORARG1, D3DTA_TEMP}, {kStage, 1, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE},
        {kStage, 1, D3DTSS_RESULTARG, D3DTA_CURRENT}}},
      {"stage\n texture checker\n textureBlend addSmooth texture subtract \"texture diffuse\"\n end\n"
       " stage\n textureBlend select outRegister select tempRegister\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_ADDSMOOTH}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_SUBTRACT},
        {kStage, 1, D3DTSS_COLORARG1, D3DTA_CURRENT}, {kStage, 1, D3DTSS_ALPHAARG1, D3DTA_TEMP}}},
      {"stage\n texture checker\n textureBlend multiplyScale4 texture multiplyScale2 texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATE4X}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE2X}}},
      {"stage\n texture checker\n textureBlend addSignedScale2 texture addSigned texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_ADDSIGNED2X}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_ADDSIGNED}}},
      {"stage\n texture checker\n textureBlend lerpOutRegisterAlpha texture lerpTextureAlpha texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_BLENDTEXTUREALPHA}}},
      {"stage\n texture checker\n textureBlend lerpDiffuseAlpha texture lerpColorScalarAlpha texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_BLENDDIFFUSEALPHA}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_BLENDFACTORALPHA}}},
      {"stage\n texture checker\n textureBlend addAlphaMultiplied texture select texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR}}},
      {"stage\n texture checker\n textureBlend addInvAlphaMultiplied texture select texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATEINVALPHA_ADDCOLOR}}},
      {"stage\n texture checker\n textureBlend multiplyAddAlpha texture select texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATECOLOR_ADDALPHA}}},
      {"stage\n texture checker\n textureBlend invMultiplyAddAlpha texture select texture\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATEINVCOLOR_ADDALPHA}}},
      {"stage\n texture checker\n textureBlend dotProduct3 \"texture diffuse\" multiplyAdd \"texture diffuse specular\"\n end",
       {{kStage, 0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3}, {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_MULTIPLYADD},
        {kStage, 0, D3DTSS_ALPHAARG0, D3DTA_SPECULAR}}},
      {"stage\n texture checker\n ffTextureCoordsSource fromReflectionVector\n textureTransformType vector2 homogeneous\n"
       " textureBlend select texture select texture\n end",
       {{kStage, 0, D3DTSS_TEXCOORDINDEX, 0x30000}, {kStage, 0, D3DTSS_TEXTURETRANSFORMFLAGS, 0x102}}},
      {"stage\n texture checker\n ffTextureCoordsSource 2\n textureTransformType vector3\n"
       " textureBlend select texture select texture\n end",
       {{kStage, 0, D3DTSS_TEXCOORDINDEX, 2}, {kStage, 0, D3DTSS_TEXTURETRANSFORMFLAGS, 3}}},
      {"stage\n texture checker\n ffTextureCoordsSource fromNormal\n textureBlend select texture select texture\n end\n"
       " stage\n texture checker\n ffTextureCoordsSource fromPosition\n textureBlend select texture select texture\n end",
       {{kStage, 0, D3DTSS_TEXCOORDINDEX, 0x10000}, {kStage, 1, D3DTSS_TEXCOORDINDEX, 0x20000}}},
      // Samplers of the stages: addressing, filters and the mip filter with its bias.
      {"stage\n texture checker\n textureAddressing clamp mirror borderColor\n"
       " textureBlend select texture select texture\n end",
       {{kSampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {kSampler, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR},
        {kSampler, 0, D3DSAMP_ADDRESSW, D3DTADDRESS_BORDER}}},
      {"stage\n texture checker\n textureAddressing mirror\n textureBlend select texture select texture\n end",
       {{kSampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR}, {kSampler, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        {kSampler, 0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP}}},
      {"stage\n texture checker\n textureFilter bilinear point\n textureMIPFilter point 0.5\n"
       " textureBlend select texture select texture\n end",
       {{kSampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, {kSampler, 0, D3DSAMP_MINFILTER, D3DTEXF_POINT},
        {kSampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_POINT}, {kSampler, 0, D3DSAMP_MIPMAPLODBIAS, Bits(0.5f)}}},
      {"stage\n texture checker\n textureFilterHint point bilinear\n textureMIPFilterHint linear\n"
       " textureBlend select texture select texture\n end",
       {{kSampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT}, {kSampler, 0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
        {kSampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}, {kSampler, 0, D3DSAMP_MIPMAPLODBIAS, 0}}},
      {"stage\n texture checker\n textureFilter anisotropic anisotropic 4\n textureMIPFilter disabled -1\n"
       " textureBlend select texture select texture\n end",
       {{kSampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC}, {kSampler, 0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
        {kSampler, 0, D3DSAMP_MAXANISOTROPY, 4}, {kSampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {kSampler, 0, D3DSAMP_MIPMAPLODBIAS, Bits(-1.0f)}}},
  };
  std::string script;
  // Each case becomes its own numbered definition, and they are run as one script. The shader
  // ignores the default state, so the values read back come from the case's lines or from the
  // built-in defaults alone.
  for (size_t i = 0; i < cases.size(); ++i)
    script += "define states" + std::to_string(i) + "()\n material\n  shader -ignoreDefaultState\n   pass -fixedFunction\n" +
              cases[i].lines + "\n   end\n  end\n end\nenddef\n";
  ASSERT_EQ(Run(script), "");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].lines);
    // The shader stays alive for the whole round, so the applied state block is valid while the
    // states are read. The next round applies another pass over it, which must not inherit
    // anything from this one.
    auto shader = Apply(("states" + std::to_string(i)).c_str());
    for (const sState& s : cases[i].states)
      EXPECT_EQ(Get(s), s.value) << "kind " << s.where << " index " << s.index << " state " << s.state;
  }
}

// A pass sets back every state it does not name: after a material (or a pass)
// that changed many states, the next one's block leaves the device at the
// defaults; a default state applies to the shaders of its viewer render type
// unless they ignore it, and the pass's own commands win over it.
TEST_F(MaterialDeviceStates, StatesAreSetBackForTheNextPassAndMaterial) {
  using namespace nJQD3D9;
  // Applies passes one after the other on the same device and checks what is left over. A pass
  // that recorded just its own changes would look correct alone and still go wrong after another
  // material, which is the mistake this sequence is built to catch.
  AddChecker("checker");
  ASSERT_EQ(Run(R"(
define busy()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
        cullmode none
        fillmode wireframe
        alphaBlend srcFactor srcAlpha add dstFactor invSrcAlpha
        alphaTest true 100
        depthTest false -enableDepthWrite false
        stencil true -writeMask 3
        fog true false true linear (1, 1, 1) 0.5 1 2
        ffLighting -enable false
        texCoordInterpolation 0 wrapCoord1
        colorWriteEnable -green false
        stage
          texture checker
          textureAddressing clamp clamp
          textureFilter bilinear bilinear
          textureMIPFilter linear 1
          ffTextureCoordsSource fromNormal
          textureBlend multiply "texture diffuse" select texture
        end
      end
      pass -fixedFunction
      end
    end
  end
enddef
define plain()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
      end
    end
  end
enddef
)"),
            "");
  // The values a pass must restore when it does not mention them. They are the engine's defaults
  // as seen on the device, and the list covers states that the busy material changes, so a state
  // it forgets to reset shows up here.
  const std::vector<sState> defaults = {
      {kRender, 0, D3DRS_CULLMODE, D3DCULL_CW},      {kRender, 0, D3DRS_FILLMODE, D3DFILL_SOLID},
      {kRender, 0, D3DRS_ALPHABLENDENABLE, 0},       {kRender, 0, D3DRS_SRCBLEND, D3DBLEND_ONE},
      {kRender, 0, D3DRS_DESTBLEND, D3DBLEND_ZERO},  {kRender, 0, D3DRS_ALPHATESTENABLE, 0},
      {kRender, 0, D3DRS_ALPHAREF, 0},               {kRender, 0, D3DRS_ZENABLE, 1},
      {kRender, 0, D3DRS_ZWRITEENABLE, 1},           {kRender, 0, D3DRS_STENCILENABLE, 0},
      {kRender, 0, D3DRS_STENCILWRITEMASK, 0xFFFFFFFF}, {kRender, 0, D3DRS_FOGENABLE, 0},
      {kRender, 0, D3DRS_FOGTABLEMODE, 0},           {kRender, 0, D3DRS_LIGHTING, 1},
      {kRender, 0, D3DRS_WRAP0, 0},                  {kRender, 0, D3DRS_COLORWRITEENABLE, 15},
      {kStage, 0, D3DTSS_COLOROP, D3DTOP_DISABLE},   {kStage, 0, D3DTSS_TEXCOORDINDEX, 0},
      {kSampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}, {kSampler, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
      {kSampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT}, {kSampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
      {kSampler, 0, D3DSAMP_MIPMAPLODBIAS, 0},
  };
  auto checkDefaults = [&](const char* what) {
    SCOPED_TRACE(what);
    for (const sState& s : defaults)
      EXPECT_EQ(Get(s), s.value) << "kind " << s.where << " index " << s.index << " state " << s.state;
    // Starts as a non-null value, so that a null afterwards must have been written by GetTexture.
    // A texture that is returned carries a new reference, which is released below.
    IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetD3DDevice()->GetTexture(0, &texture);
    EXPECT_EQ(texture, nullptr) << "no texture left on stage 0";
    if (texture) texture->Release();
  };
  auto busy = Apply("busy");
  // Confirms that the first pass really changed the device. Without this the checks for defaults
  // would also pass if nothing had been applied at all.
  ASSERT_EQ(Get({kRender, 0, D3DRS_CULLMODE, 0}), uint32(D3DCULL_NONE));
  ASSERT_EQ(Get({kSampler, 0, D3DSAMP_ADDRESSU, 0}), uint32(D3DTADDRESS_CLAMP));
  auto secondPass = Apply("busy", 1);
  checkDefaults("the second pass of the same shader");
  // The device holds defaults after the second pass, so the busy pass is applied again to dirty it
  // before the next material is tried.
  auto again = Apply("busy");
  auto plain = Apply("plain");
  checkDefaults("the next material");

  // A default state of the normal view.
  ASSERT_EQ(Run(R"(
defaultState 0
  cullmode none
  textureAddressing clamp
  alphaTestFunction acceptIfGreater
end
define withDefaults()
  material
    shader
      pass -fixedFunction
        alphaTestFunction acceptIfEqual
      end
    end
  end
enddef
define withoutDefaults()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
      end
    end
  end
enddef
)"),
            "");
  // The three default commands are tested in three ways. The cull mode is taken over as it is, the
  // alpha function is overridden by the pass, and the addressing mode is looked up on several
  // samplers, because a default outside any stage or sampler block applies across the samplers.
  auto withDefaults = Apply("withDefaults");
  EXPECT_EQ(Get({kRender, 0, D3DRS_CULLMODE, 0}), uint32(D3DCULL_NONE));
  EXPECT_EQ(Get({kRender, 0, D3DRS_ALPHAFUNC, 0}), uint32(D3DCMP_EQUAL)) << "the pass's own command wins";
  for (uint32 sampler : {0u, 7u, 15u}) EXPECT_EQ(Get({kSampler, sampler, D3DSAMP_ADDRESSU, 0}), uint32(D3DTADDRESS_CLAMP));
  // With the default state ignored, the values return to the engine's own defaults and do not keep
  // what the previous material took from the script's default state.
  auto withoutDefaults = Apply("withoutDefaults");
  EXPECT_EQ(Get({kRender, 0, D3DRS_CULLMODE, 0}), uint32(D3DCULL_CW));
  EXPECT_EQ(Get({kRender, 0, D3DRS_ALPHAFUNC, 0}), uint32(D3DCMP_ALWAYS));
  for (uint32 sampler : {0u, 15u}) EXPECT_EQ(Get({kSampler, sampler, D3DSAMP_ADDRESSU, 0}), uint32(D3DTADDRESS_WRAP));
}

// Scripts the language refuses fail the material with the reason; states the
// device refuses fail its validation; neither builds a shader.
TEST_F(MaterialDeviceStates, RefusedScriptsAndStatesFailClearly) {
  // Each row is a pass body that cannot work, the kind of failure and a piece of the message. The
  // language finds wrong words, wrong argument counts and commands in the wrong place; the last
  // row is valid language and is turned down when the pass is validated.
  AddChecker("checker");
  const struct {
    const char* lines;
    uint32 code;
    const char* reason;  // in the log, "" for none
  } kCases[] = {
      {"cullmode sideways", kShaderErrorParse, "Unknown enum 'sideways'"},
      {"alphaBlend srcFactor one add srcFactor one", kShaderErrorParse, "Syntax error"},
      {"alphaBlend srcFactor one add dstFactor", kShaderErrorParse, "Expecting at least 5 arguments"},
      {"colorWriteEnable -red true true true true false", kShaderErrorParse, "Expecting at most 4 arguments"},
      {"stage\n textureFilter point point\n end", kShaderErrorParse, "No texture has been set for the current sampler"},
      {"stage\n texture checker\n texture checker\n end", kShaderErrorParse, "A texture was already set for this sampler"},
      {"stage\n texture checker\n textureBlend select \"texture diffuse specular outRegister\" select texture\n end",
       kShaderErrorParse, "Syntax error"},
      {"stage\n texture checker\n textureBlend select texture select texture texture\n end", kShaderErrorParse,
       "Bad output register"},
      {"fog true false true misty (1, 1, 1) 0.5 1 2", kShaderErrorParse, "Unknown enum 'misty'"},
      {"textureAddressing clamp", kShaderErrorParse, "Unknown command"},
      // The last stage of the cascade may not leave its result in the temporary register.
      {"stage\n texture checker\n textureBlend select texture select texture tempRegister\n end",
       kShaderErrorValidation, ""},
  };
  std::string script;
  for (size_t i = 0; i < std::size(kCases); ++i)
    script += "define refused" + std::to_string(i) + "()\n material\n  shader -ignoreDefaultState\n   pass -fixedFunction\n" +
              kCases[i].lines + "\n   end\n  end\n end\nenddef\n";
  // Defining the broken materials succeeds, because a definition's body is stored and not run. The
  // errors appear later, when each material is built.
  ASSERT_EQ(Run(script), "");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].lines);
    auto d = Definition("refused", ("refused" + std::to_string(i)).c_str());
    cShader* shader = nullptr;
    // Validation buffers are passed here because the last row depends on the pass being tried on
    // the device. No shader may be returned with either kind of failure.
    EXPECT_EQ(parser->CreateShader(&shader, d.get(), Validation(), Context(0)), kCases[i].code);
    EXPECT_EQ(shader, nullptr);
    if (shader) shader->Release();
    const std::string text = TakeLog();
    // For the row without a reason the search text is empty, and an empty text is found at
    // position 0 of any string. The check then passes by itself, so the loop needs no special
    // case.
    EXPECT_NE(text.find(kCases[i].reason), std::string::npos) << text;
  }
}

// The sampler commands of a pass with a pixel program reach the sampler the
// block names, and only that one.
TEST_F(MaterialDeviceStates, SamplerBlocksOfAProgramPassSetTheirSamplers) {
  using namespace nJQD3D9;
  AddChecker("checker");
  ASSERT_EQ(Run(R"(
define sampled()
  material
    shader -ignoreDefaultState
      pass
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            dcl_texcoord v1
            mov oPos, v0
            mov oT0, v1
          endShaderSource
        end
        shaderProgram -target pixelProgram
          shaderSource
            ps_2_0
            dcl t0.xy
            dcl_2d s3
            texld r0, t0, s3
            mov oC0, r0
          endShaderSource
        end
        sampler 3
          texture checker
          textureAddressing mirror clamp
          textureFilter bilinear bilinear
          textureMIPFilter point 0.25
        end
      end
    end
  end
enddef
)"),
            "");
  // The block names sampler 3 and the program reads s3. The checks below look at that sampler and
  // then at its neighbours, which must still have wrap addressing and point filtering. That would
  // fail if commands went to the first free sampler.
  auto shader = Apply("sampled");
  ASSERT_TRUE(shader);
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_ADDRESSU, 0}), uint32(D3DTADDRESS_MIRROR));
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_ADDRESSV, 0}), uint32(D3DTADDRESS_CLAMP));
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_MAGFILTER, 0}), uint32(D3DTEXF_LINEAR));
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_MINFILTER, 0}), uint32(D3DTEXF_LINEAR));
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_MIPFILTER, 0}), uint32(D3DTEXF_POINT));
  EXPECT_EQ(Get({kSampler, 3, D3DSAMP_MIPMAPLODBIAS, 0}), Bits(0.25f));
  for (uint32 other : {0u, 2u, 4u}) {
    EXPECT_EQ(Get({kSampler, other, D3DSAMP_ADDRESSU, 0}), uint32(D3DTADDRESS_WRAP)) << other;
    EXPECT_EQ(Get({kSampler, other, D3DSAMP_MAGFILTER, 0}), uint32(D3DTEXF_POINT)) << other;
  }
  // The texture must be bound at the same index as its sampler states. Each non-null pointer from
  // GetTexture carries a reference that is given back below.
  IDirect3DBaseTexture9* on3 = nullptr;
  IDirect3DBaseTexture9* on0 = nullptr;
  device->GetD3DDevice()->GetTexture(3, &on3);
  device->GetD3DDevice()->GetTexture(0, &on0);
  EXPECT_NE(on3, nullptr);
  EXPECT_EQ(on0, nullptr);
  if (on3) on3->Release();
  if (on0) on0->Release();
}

// The pattern editors' preview material ("StandardMaterial" with the
// preview's five properties) under the shipped normal-view default state:
// blended over what is there without writing depth, unlit, the texture
// repeated once with wrap addressing, times the diffuse colour, sampled with
// the texture manager's filter quality (anisotropic, linear mip filter, its
// level-of-detail bias) within what the device offers.
TEST_F(MaterialDeviceStates, ThePatternPreviewMaterialSetsTheStatesOfThePreview) {
  using namespace nJQD3D9;
  // The texture is registered under the name the preview uses before the build, since the material
  // looks it up by name. At the end the test checks that this very texture is bound.
  AddChecker("tempImageDataName");
  auto d = Definition("temp_pattern_thumbnail", "StandardMaterial",
                      {{"stdMatBaseTextureName", "tempImageDataName"}, {"stdMatLightingEnabled", "false"},
                       {"stdMatAlphaBlendMode", "blend"}, {"stdMatBaseTextureEnabled", "true"},
                       {"stdMatFillMode", "solid"}});
  cShader* made = nullptr;
  ASSERT_EQ(parser->CreateShader(&made, d.get(), Validation(), Context(0)), kShaderErrorNone) << TakeLog();
  cJQRefPtr<cShader> shader;
  shader.Attach(made);
  ASSERT_EQ(shader->GetPassCount(), 1u);
  EXPECT_EQ(shader->GetLayer(), 1) << "blended: after the opaque parts";
  device->GetDeviceState()->ApplyStateBlock(shader->GetPass(0).mpStateBlock.get());
  D3DCAPS9 caps{};
  device->GetD3DDevice()->GetDeviceCaps(&caps);
  // The filter quality asks for up to 999 and the device's limit cuts that down: a device that
  // reports 16 gives 16. A device that reports 0 is treated as 1, since an anisotropy of 0 is not
  // a usable setting.
  const uint32 anisotropy = caps.MaxAnisotropy == 0 ? 1 : std::min<uint32>(999, caps.MaxAnisotropy);
  // The states combine three sources: the material's parameters (blending, no lighting, solid
  // fill), the shipped default state of the normal view, and the texture manager's filter
  // settings. A change in any of the three can fail a line here.
  const std::vector<sState> expected = {
      {kRender, 0, D3DRS_ALPHABLENDENABLE, 1},
      {kRender, 0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {kRender, 0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {kRender, 0, D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {kRender, 0, D3DRS_ZENABLE, 1},
      {kRender, 0, D3DRS_ZWRITEENABLE, 0},
      {kRender, 0, D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {kRender, 0, D3DRS_CULLMODE, D3DCULL_NONE},
      {kRender, 0, D3DRS_FILLMODE, D3DFILL_SOLID},
      {kRender, 0, D3DRS_LIGHTING, 0},
      {kStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATE},
      {kStage, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {kStage, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
      {kStage, 0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {kStage, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
      {kStage, 0, D3DTSS_TEXCOORDINDEX, 0},
      {kStage, 0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2},
      {kStage, 1, D3DTSS_COLOROP, D3DTOP_DISABLE},
      {kSampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
      {kSampler, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
      {kSampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC},
      {kSampler, 0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
      {kSampler, 0, D3DSAMP_MAXANISOTROPY, anisotropy},
      {kSampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
      {kSampler, 0, D3DSAMP_MIPMAPLODBIAS, Bits(-0.2f)},
  };
  for (const sState& s : expected)
    EXPECT_EQ(Get(s), s.value) << "kind " << s.where << " index " << s.index << " state " << s.state;
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetD3DDevice()->GetTexture(0, &bound);
  IDirect3DTexture9* registered = nullptr;
  ASSERT_TRUE(deviceTextures.back()->QueryInterface(kIIDJQGraphic4NativeTexture2D, reinterpret_cast<void**>(&registered)));
  // The pointers are compared as plain addresses because their types differ. Equality shows that
  // the material bound the texture registered under the preview's name and not a placeholder.
  EXPECT_EQ(static_cast<void*>(bound), static_cast<void*>(registered)) << "the registered preview texture";
  if (bound) bound->Release();
}

// A pattern's preview as the editors make it: the picture (8 x 8: red,
// green / blue, white quarters, a black mark in the red quarter) as a
// scene-graph texture registered under the preview's name, the preview
// material filed with the material manager and built by it, drawn over the
// whole target. It shows unmirrored and unrotated, repeats across the
// coordinates with the seam between copies, and far away its mip levels
// hold the picture's average, not empty levels.
TEST_F(ShippedMaterialPixels, APatternPreviewShowsThePictureUpRightRepeatedAndMipmapped) {
  const cJQRefPtr<cSGTexture> texture = RegisterPreviewPicture(8, 8, [](uint32 x, uint32 y) {
    const uint32 quarter[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    // The quarter is chosen from integer divisions: x = 5, y = 2 gives index 0 * 2 + 1, green. The
    // single black texel at (1, 1) breaks the symmetry, so a mirrored or rotated picture can be
    // told from a correct one.
    return x == 1 && y == 1 ? 0xFF000000u : quarter[(y / 4) * 2 + x / 4];
  });
  ASSERT_TRUE(texture);

  void* full = nullptr;
  ASSERT_TRUE(parser->QueryInterface(kIIDMaterialParser, &full));
  auto* shaderParser = static_cast<cIMaterialShaderParser*>(full);
  auto* manager = new cMaterialManager();
  manager->SetParser(shaderParser);
  manager->Start();
  const sint32 h = FilePreviewMaterial(manager);
  cShader* shader = manager->GetShader(h, Context(0), false, 0, 0);
  // The material was filed just above and its shader is built on this call. The texture is held by
  // the test for as long as the picture is drawn from it.
  ASSERT_NE(shader, nullptr) << TakeLog();

  // Once across: each texel is four pixels.
  Draw(shader, 0xFF000000, -1, -1, 1, 1);
  // A texel covers 4 x 4 pixels, so the mark at texel (1, 1) fills columns and rows 4 to 7, and
  // (6, 6) is inside it. A picture mirrored left to right would show it at (25, 6), one flipped
  // top to bottom at (6, 25).
  EXPECT_EQ(Named(8, 8), "red");
  EXPECT_EQ(Named(24, 8), "green");
  EXPECT_EQ(Named(8, 24), "blue");
  EXPECT_EQ(Named(24, 24), "white");
  EXPECT_EQ(Named(6, 6), "black") << "the mark near the top-left corner";
  EXPECT_EQ(Named(25, 6), "green") << "not mirrored";
  EXPECT_EQ(Named(6, 25), "blue") << "not flipped";
  // Twice across: the copies meet with the picture's left edge after its right one.
  Draw(shader, 0xFF000000, -1, -1, 1, 1, 2);
  // A copy is now 16 pixels wide and a texel two. The second copy starts at 16, so its mark covers
  // 18 and 19, and (19, 3) lies inside it. Clamped addressing would smear the edge texels there
  // instead.
  EXPECT_EQ(Named(4, 4), "red");
  EXPECT_EQ(Named(12, 4), "green");
  EXPECT_EQ(Named(20, 4), "red");
  EXPECT_EQ(Named(28, 4), "green");
  EXPECT_EQ(Named(4, 20), "red");
  EXPECT_EQ(Named(28, 28), "white");
  EXPECT_EQ(Named(19, 3), "black") << "the second copy's mark";
  // Thirty-two times across: a pixel covers eight texels each way, drawn
  // from the smallest level, the picture's average.
  Draw(shader, 0xFF000000, -1, -1, 1, 1, 32);
  // Red, green and blue are each present in two of the four quarters, so their average is near
  // 127, and the bounds 0x60 to 0xA0 lie around it. An unfilled mip level would be far outside.
  // Just the first three misses are reported, but all are counted, which keeps a broken run
  // readable.
  int far = 0;
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) {
      const uint32 p = Rgb(x, y);
      for (int shift : {16, 8, 0}) {
        const int c = int((p >> shift) & 0xFF);
        if ((c < 0x60 || c > 0xA0) && far++ < 3) ADD_FAILURE() << x << "," << y << " " << std::hex << p;
      }
    }
  EXPECT_EQ(far, 0);

  // The next preview: another picture under the same name, the material
  // filed again and its shaders rebuilt, as every preview does. The new
  // picture shows, not the old one.
  const cJQRefPtr<cSGTexture> nextTexture = RegisterPreviewPicture(8, 8, [](uint32 x, uint32 y) {
    const uint32 quarter[4] = {0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF000000};
    return quarter[(y / 4) * 2 + x / 4];
  });
  ASSERT_TRUE(nextTexture);
  // Filing under the same name keeps the handle. The shader built for the old picture is still
  // there, so the rebuild that follows is required before the new texture can show.
  EXPECT_EQ(FilePreviewMaterial(manager), h);
  manager->RebuildShaders("temp_pattern_thumbnail", 0);
  // The pointer from the earlier call must not be used after a rebuild, so the shader is asked for
  // again. The second picture shares no quarter colour with the first, so any remains of the old
  // one would be noticed.
  shader = manager->GetShader(h, Context(0), false, 0, 0);
  ASSERT_NE(shader, nullptr) << TakeLog();
  Draw(shader, 0xFF000000, -1, -1, 1, 1);
  EXPECT_EQ(Named(8, 8), "yellow");
  EXPECT_EQ(Named(24, 8), "cyan");
  EXPECT_EQ(Named(8, 24), "magenta");
  EXPECT_EQ(Named(24, 24), "black");
  // The manager goes first, as it still uses the parser. The test's own parser reference is
  // dropped afterwards.
  manager->Shutdown();
  manager->Release();
  shaderParser->Release();
}

// A texture matrix is part of its pass: the next pass that transforms its
// coordinates without one of its own gets the identity, not the matrix
// left on the device.
TEST_F(MaterialDeviceStates, ATextureMatrixIsNotLeftForTheNextMaterial) {
  using namespace nJQD3D9;
  AddChecker("checker");
  ASSERT_EQ(Run(R"(
define scaled()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
        stage
          texture checker
          textureTransformType vector2
          ffTextureMatrix -scalev (2,5)
          textureBlend select texture select texture
        end
      end
    end
  end
enddef
define unscaled()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
        stage
          texture checker
          textureTransformType vector2
          textureBlend select texture select texture
        end
      end
    end
  end
enddef
)"),
            "");
  // Reads the transform of texture stage 0 back from the device as 16 floats, row by row. A vector
  // can be compared in one step and printed when it differs.
  auto matrix = [&] {
    D3DMATRIX m{};
    device->GetD3DDevice()->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0), &m);
    std::vector<float> v(16);
    std::memcpy(v.data(), &m, sizeof m);
    return v;
  };
  auto scaled = Apply("scaled");
  const std::vector<float> withScale = matrix();
  // A scale in u and v sits on the diagonal, elements 0 and 5 of the 16. Checking it first shows
  // that the matrix did reach the device, so the identity found afterwards has replaced something.
  EXPECT_FLOAT_EQ(withScale[0], 2.0f);
  EXPECT_FLOAT_EQ(withScale[5], 5.0f);
  // This material transforms its coordinates but gives no matrix. It would be scaled by 2 and 5 if
  // its pass did not record the identity for itself.
  auto unscaled = Apply("unscaled");
  EXPECT_EQ(matrix(), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// Constant material coefficients and a constant colour scalar are recorded
// with their pass: the fixed-function material (the ambient colour scaled by
// four, the others as written, alpha from its own switch) and the texture
// factor (each channel the nearest integer to 256 c, at most 255).
TEST_F(MaterialDeviceStates, ConstantCoefficientsAndColourScalarsAreRecordedWithThePass) {
  using namespace nJQD3D9;
  ASSERT_EQ(Run(R"(
define coefficients()
  material
    shader -ignoreDefaultState
      pass -fixedFunction
        ffMatCoef -amb (0.5, 0.25, 0.125) -diff (1, 0.5, 0.25) -diffAlpha 0.75 -spec (0, 0, 1) -emit (0.1, 0.2, 0.3) -specPow 8
        colorScalar (0.5, 0.25, 1.0, 1.0)
      end
    end
  end
enddef
)"),
            "");
  // Applying the pass is enough; nothing is drawn. The constant coefficients must therefore be
  // part of the recorded state and not be set later by the draw path.
  auto shader = Apply("coefficients");
  D3DMATERIAL9 m{};
  device->GetD3DDevice()->GetMaterial(&m);
  auto colour = [](const D3DCOLORVALUE& c) { return std::vector<float>{c.r, c.g, c.b, c.a}; };
  // The ambient colour (0.5, 0.25, 0.125) times four is (2, 1, 0.5), and its alpha of 1 becomes 4
  // the same way. The diffuse alpha of 0.75 comes from its separate switch; the specular and
  // emissive alphas keep the default 1.
  EXPECT_EQ(colour(m.Ambient), (std::vector<float>{2, 1, 0.5f, 4}));
  EXPECT_EQ(colour(m.Diffuse), (std::vector<float>{1, 0.5f, 0.25f, 0.75f}));
  EXPECT_EQ(colour(m.Specular), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(colour(m.Emissive), (std::vector<float>{0.1f, 0.2f, 0.3f, 1}));
  EXPECT_EQ(m.Power, 8.0f);
  // 0.5 x 256 = 128 (0x80), 0.25 x 256 = 64 (0x40), and 1.0 x 256 = 256 is held at 255. Stored
  // with alpha in the top byte that is 0xFF8040FF. Scaling by 255 with rounding down would give
  // 0x7F and 0x3F.
  EXPECT_EQ(Get({kRender, 0, D3DRS_TEXTUREFACTOR, 0}), 0xFF8040FFu);
}

// Pictures of any size (the editors take what the user drew): the preview
// shows their quarters in place, and far away their average.
TEST_F(ShippedMaterialPixels, APatternPreviewOfAnOddSizedPictureKeepsItsQuartersAndAverage) {
  void* full = nullptr;
  ASSERT_TRUE(parser->QueryInterface(kIIDMaterialParser, &full));
  auto* shaderParser = static_cast<cIMaterialShaderParser*>(full);
  auto* manager = new cMaterialManager();
  manager->SetParser(shaderParser);
  manager->Start();
  // The sizes include widths and heights that are not powers of two, odd ones and one larger than
  // the 32-pixel target. One manager serves all of them, so each round also replaces the picture
  // and shader of the round before.
  for (auto [w, h] : {std::pair{12u, 20u}, {100u, 75u}, {7u, 5u}, {130u, 130u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // The names w and h come from a structured binding, which C++17 does not let a lambda capture
    // directly. The initialised captures make ordinary copies.
    const cJQRefPtr<cSGTexture> texture = RegisterPreviewPicture(w, h, [w = w, h = h](uint32 x, uint32 y) {
      const uint32 quarter[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
      return quarter[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    });
    ASSERT_TRUE(texture);
    const sint32 handle = FilePreviewMaterial(manager);
    // From the second round on, the manager still has the shader made with the last picture, and
    // the rebuild replaces it. In the first round nothing has been built yet and the call does no
    // harm.
    manager->RebuildShaders("temp_pattern_thumbnail", 0);
    cShader* shader = manager->GetShader(handle, Context(0), false, 0, 0);
    ASSERT_NE(shader, nullptr) << TakeLog();
    Draw(shader, 0xFF000000, -1, -1, 1, 1);
    EXPECT_EQ(Named(8, 8), "red");
    EXPECT_EQ(Named(24, 8), "green");
    EXPECT_EQ(Named(8, 24), "blue");
    EXPECT_EQ(Named(24, 24), "white");
    // With 64 repeats across 32 pixels, a pixel covers two whole copies each way, so it should
    // show the average of the picture, read from its smallest mip levels.
    Draw(shader, 0xFF000000, -1, -1, 1, 1, 64);
    // The average of the quarters, weighted by their sizes.
    const double left = double(w / 2) / w, top = double(h / 2) / h;
    // The halves are integer divisions, so the quarters of an odd picture differ in size. For 7 x
    // 5, left is 3/7 and top 2/5. Red is in the first and last quarter, 6/35 + 12/35 = 18/35, or
    // about 131. Green gives 20/35 and blue 21/35, about 146 and 153.
    const double red = top * left + (1 - top) * (1 - left), green = top * (1 - left) + (1 - top) * (1 - left),
                 blue = (1 - top) * left + (1 - top) * (1 - left);
    int far = 0;
    for (int y = 0; y < 32; y += 5)
      for (int x = 0; x < 32; x += 5) {
        const uint32 p = Rgb(x, y);
        const double got[3] = {double((p >> 16) & 0xFF), double((p >> 8) & 0xFF), double(p & 0xFF)};
        // A deviation of up to 0x28 is allowed, because reducing odd sizes level by level weights
        // the border texels unevenly. An empty level would miss by far more.
        const double want[3] = {255 * red, 255 * green, 255 * blue};
        for (int c = 0; c < 3; ++c)
          if (std::abs(got[c] - want[c]) > 0x28 && far++ < 3)
            ADD_FAILURE() << x << "," << y << " " << std::hex << p << std::dec << " channel " << c << " want " << want[c];
      }
    EXPECT_EQ(far, 0);
  }
  manager->Shutdown();
  manager->Release();
  shaderParser->Release();
}

// Constants a program block binds reach its registers: immediate data from
// the start channel on (the channels before it staying 0), for the vertex
// and for the pixel program.
TEST_F(ShippedMaterialPixels, BoundConstantsReachTheProgramsRegisters) {
  ASSERT_EQ(Run(R"(
define vertexConstants()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
            mov oD0, c5
          endShaderSource
          bindConstants 5 (1, 0.5, 0.25, 1)
        end
        stage
          textureBlend select diffuse select diffuse
        end
      end
    end
  end
enddef
define channelConstants()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
            mov oD0, c5
          endShaderSource
          bindConstants 5 (1, 1, 1) -startChannel z
        end
        stage
          textureBlend select diffuse select diffuse
        end
      end
    end
  end
enddef
define pixelConstants()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
          endShaderSource
        end
        shaderProgram -target pixelProgram
          shaderSource
            ps_1_1
            mov r0, c2
          endShaderSource
          bindConstants 2 -data (0, 1, 0.5, 1)
        end
      end
    end
  end
enddef
)"),
            "");
  const struct {
    const char* material;
    uint32 rgb;
  } kCases[] = {{"vertexConstants", 0xFF8040}, {"channelConstants", 0x0000FF}, {"pixelConstants", 0x00FF80}};
  // The expected colours follow from the bound values: (1, 0.5, 0.25) is 0xFF8040, and (0, 1, 0.5)
  // is 0x00FF80. In the channel case the data starts at z, so x and y of c5 stay 0 and the colour
  // is pure blue. The tolerance of 2 covers rounding to eight bits.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.material);
    ASSERT_TRUE(DrawMaterial(c.material, {}));
    const uint32 got = Rgb(16, 16);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(double((got >> shift) & 0xFF), double((c.rgb >> shift) & 0xFF), 2.0) << std::hex << got;
  }
}

namespace {

// Reference arithmetic for the constants the programs read: 4 x 4 matrices of column vectors
// given by rows (register i of a matrix binding is row i, as dp4 and m4x4 read it), worked in
// double precision from the values the test puts in, without the engine's math.
struct sRef4 {
  // Starts as the identity. The helpers that fill just three rows rely on this: the last row is
  // then (0, 0, 0, 1), as an affine map needs.
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};
// The product applies b first and then a, for column vectors. Geometry to clip space is therefore
// projection times geometry transform, in that order.
sRef4 RefMul(const sRef4& a, const sRef4& b) {
  sRef4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}
// Reads exactly 16 values in row order, so a matrix can be written in the tests the way it is
// printed. A shorter list would be read past its end.
sRef4 RefRows(const std::vector<double>& rows) {
  sRef4 r;
  for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = rows[static_cast<size_t>(i)];
  return r;
}
// The affine map p -> R p + t.
sRef4 RefAffine(const double rot[3][3], const double t[3]) {
  sRef4 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = rot[i][j];
    r.m[i][3] = t[i];
  }
  return r;
}
// Puts the reference's numbers into the engine's transform type. The flags say which parts the
// transform contains and must fit the rotation given: a matrix with scale in it needs the scale
// flags, or the engine may invert it as if it were a pure rotation.
cTransform TransformOf(const double rot[3][3], const double t[3], uint32 flags) {
  cTransform x;
  x.muFlags = flags;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) x.mMatrix(i, j) = static_cast<float>(rot[i][j]);
  x.mvTranslation = {static_cast<float>(t[0]), static_cast<float>(t[1]), static_cast<float>(t[2])};
  return x;
}
// The engine's 16 elements are taken row by row, the same order as the reference, so element 9 is
// row 2, column 1. Values are narrowed to float at this last step.
cMatrix4 MatrixOf(const sRef4& r) {
  cMatrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(r.m[i / 4][i % 4]);
  return m;
}
// Registers read back from the device as a matrix: `rows` registers from `first`, the rest of
// an identity.
sRef4 RefFromRegisters(const std::vector<float>& regs, uint32 first, uint32 rows) {
  // A transform binding writes three rows and leaves out the constant fourth. Keeping the
  // identity's last row completes it, so that such a matrix can be multiplied like a full one.
  sRef4 r;
  for (uint32 i = 0; i < rows; ++i)
    for (uint32 j = 0; j < 4; ++j) r.m[i][j] = regs[4 * (first + i) + j];
  return r;
}

// The constants a drawn pass leaves in the device's registers, against the reference: the
// material's bindings are built from scripts, the pass drawn through the shader onto the
// headless device, and the registers read back with the device's Get calls.
class BoundConstantsOnTheDevice : public ShippedMaterialPixels {
 protected:
  // The two flag sets used with TransformOf. The geometry has unequal scale and needs the full
  // set. Camera and pose transforms are rotations with a shift and use the rigid one.
  static constexpr uint32 kTransformFlagsScaled = cTransform::kTranslation | cTransform::kRotation |
                                                  cTransform::kScale | cTransform::kNonUniformScale;
  static constexpr uint32 kTransformFlagsRigid = cTransform::kTranslation | cTransform::kRotation;

  // Builds with a given key so that tests can ask for skinned or line formats. It records a
  // failure and returns null when the build fails, so callers check the pointer before they use
  // it.
  cJQRefPtr<cShader> Build(const char* material, const cRenderShaderContext& key,
                           const std::vector<std::pair<const char*, const char*>>& params = {}) {
    auto d = Definition("constants", material, params);
    cShader* shader = nullptr;
    const uint32 code = parser->CreateShader(&shader, d.get(), nullptr, key);
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    EXPECT_EQ(code, kShaderErrorNone) << material << "\n" << TakeLog();
    return held;
  }
  // The offset of a material attribute of the definition's material.
  uint32 AttributeOffset(const char* material, const char* name, uint32 type) {
    // Runs a separate attribute read for the lookup and closes it again. The result is a byte
    // offset, which callers divide by four to index a float block. The check comes after
    // EndAttributes, so a missing attribute cannot leave the parser in attribute mode.
    auto d = Definition("constants", material);
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, d.get());
    cMaterialAttributeRecord r;
    if (hints.mpAttributeLayout) hints.mpAttributeLayout->FindAttribute(&r, name, type);
    parser->EndAttributes();
    EXPECT_NE(r.name, nullptr) << name;
    return r.offset;
  }
  // Draws pass 0 of `shader` for `item` in `view` with four zero vertices of the pass's format.
  void DrawItem(cShader* shader, cViewContext& view, cRenderPart& item) {
    // Draws to get the constants onto the device; the picture does not matter, so the vertices are
    // zero. The stride comes from the pass's own declaration, which lets the same helper serve
    // formats with different layouts. The buffer, geometry and device fields of the arguments are
    // filled in here.
    ASSERT_NE(shader, nullptr);
    ASSERT_GT(shader->GetPassCount(), 0u);
    cJQGraphic4VertexDeclaration* declaration = shader->GetPass(0).mpVertexDeclaration.get();
    ASSERT_NE(declaration, nullptr);
    const uint32 stride = declaration->GetVertexFormat()->GetStreamSize(0);
    auto* vb = new cJQGraphic4VertexBuffer();
    vb->AddRef();
    buffers.push_back(vb);
    ASSERT_TRUE(vb->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(device), 4 * stride, kVertexProcessingHardware));
    std::memset(vb->LockBuffer(true, 0, 0), 0, 4 * stride);
    vb->UnlockBuffer();
    drawer.vertices = vb;
    drawer.declaration = declaration;
    drawer.stride = stride;
    item.mpGeometry = &drawer;
    view.mpDevice = device;
    view.mpDeviceState = device->GetDeviceState();
    shader->Draw(&view, &item);
  }
  std::vector<float> VertexF(uint32 count) {
    // The vector is prefilled with a number no binding produces, so registers that were not read
    // back stand out. It begins at register 0, so register n is at index 4n.
    std::vector<float> r(4 * count, -12345.0f);
    EXPECT_EQ(device->GetD3DDevice()->GetVertexShaderConstantF(0, r.data(), count), nJQD3D9::D3D_OK);
    return r;
  }
  // Puts `value` into vertex float registers first..first+count-1 of the state object, so that
  // registers a binding leaves alone show it after the next draw.
  void MarkVertexF(uint32 first, uint32 count, float value) {
    // Writes through the state object, which sends the values to the device with the next draw.
    // Writing to the device directly would leave the state object with an outdated idea of what
    // the registers hold.
    float* r = device->GetDeviceState()->EditVertexShaderConstantsF(first, count);
    ASSERT_NE(r, nullptr);
    for (uint32 i = 0; i < 4 * count; ++i) r[i] = value;
  }
  // The tolerance grows with the size of the value: 1e-4 up to a magnitude of 1, and 1e-4 of the
  // value above it. Single-precision products of several matrices with large translations could
  // not meet a fixed bound.
  static void ExpectMatrix(const std::vector<float>& regs, uint32 first, uint32 rows, const sRef4& want,
                           const char* what) {
    for (uint32 i = 0; i < rows; ++i)
      for (uint32 j = 0; j < 4; ++j) {
        const double w = want.m[i][j];
        EXPECT_NEAR(regs[4 * (first + i) + j], w, 1e-4 * std::max(1.0, std::abs(w)))
            << what << " row " << i << " column " << j;
      }
  }
  // Registers that hold the inverse of `of`: their product with it is the identity.
  static void ExpectInverse(const std::vector<float>& regs, uint32 first, uint32 rows, const sRef4& of,
                            const char* what) {
    // Multiplying by the original avoids writing a second inversion, which could share a mistake
    // with the first. With three rows the missing last row is that of an affine map, so a correct
    // inverse gives the identity in those rows.
    const sRef4 product = RefMul(RefFromRegisters(regs, first, rows), of);
    for (uint32 i = 0; i < rows; ++i)
      for (uint32 j = 0; j < 4; ++j)
        EXPECT_NEAR(product.m[i][j], i == j ? 1.0 : 0.0, 1e-4) << what << " row " << i << " column " << j;
  }
  // Compares the four channels exactly, which is right for values that are copied and not
  // computed. It also shows channels a binding left alone, since those must still hold the mark.
  static void ExpectRegister(const std::vector<float>& regs, uint32 reg, std::vector<float> want, const char* what) {
    EXPECT_EQ(std::vector<float>(regs.begin() + 4 * reg, regs.begin() + 4 * reg + 4), want) << what;
  }
};

// Binds each transform to its own registers: three rows each up to register 17, four each up to
// 53. Registers 54 and 57 repeat two bindings with fewer rows, the second with no count at all,
// and 56 and 58 are left free so that writing a row too many can be seen. The start registers are
// repeated in the checks.
const char* const kTransformBindings = R"(
define transformBindings()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_2_0
            dcl_position v0
            mov oPos, v0
            mov oD0, c0
          endShaderSource
          bindConstants 0 -bindingID geomToCamera -constantCount 3
          bindConstants 3 -bindingID cameraToGeom -constantCount 3
          bindConstants 6 -bindingID globalToCamera -constantCount 3
          bindConstants 9 -bindingID cameraToGlobal -constantCount 3
          bindConstants 12 -bindingID geomToGlobal -constantCount 3
          bindConstants 15 -bindingID globalToGeom -constantCount 3
          bindConstants 18 -bindingID clipToCamera -constantCount 4
          bindConstants 22 -bindingID cameraToClip -constantCount 4
          bindConstants 26 -bindingID clipToViewTarget -constantCount 4
          bindConstants 30 -bindingID geomToClip -constantCount 4
          bindConstants 34 -bindingID geomToClipFromParentView -constantCount 4
          bindConstants 38 -bindingID clipToGeom -constantCount 4
          bindConstants 42 -bindingID globalToClip -constantCount 4
          bindConstants 46 -bindingID clipToGlobal -constantCount 4
          bindConstants 50 -bindingID cameraToClipWithDepthOffset -constantCount 4
          bindConstants 54 -bindingID geomToClip -constantCount 2
          bindConstants 57 -bindingID geomToCamera
          bindConstants 59 -bindingID frameInfo
          bindConstants 60 -bindingID frameTimeInfo
        end
      end
    end
  end
enddef
)";

}  // namespace

// Every transform binding, with a scaled geometry, a turned and moved camera, a perspective
// projection, a viewport matrix and a parent view: the registers hold the products, inverses
// and rows the reference works out, and a second frame with other sources rewrites them all.
TEST_F(BoundConstantsOnTheDevice, TransformBindingsHoldTheReferenceValuesEveryFrame) {
  ASSERT_EQ(Run(kTransformBindings), "");
  // Built once and used for both frames. The values therefore have to be fetched on each draw;
  // constants fixed when the material was built would fail in the second frame.
  cJQRefPtr<cShader> shader = Build("transformBindings", Context(0));
  ASSERT_NE(shader.get(), nullptr);

  // The geometry matrices mix rotation with unequal scale, so an inverse made by transposing would
  // be wrong for them. The camera matrices are pure rotations, which allows their inverse to be
  // written down by hand. Time and frame number change too, for the frame registers.
  struct sFrame {
    double geomRot[3][3], geomT[3];
    double cameraRot[3][3], cameraT[3];  // camera to global: a rotation
    double time;
    uint32 frame;
  } frames[] = {
      {{{0.8, -0.6, 0}, {0.6, 0.8, 0}, {0, 0, 2}}, {1.5, -2.25, 3.75},
       {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {10, 20, 5}, 7.75, 42},
      {{{1.5, 0, 0}, {0, 0, -0.5}, {0, 2, 0}}, {-4, 0.5, 8},
       {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {-3, 2, 1}, 8.5, 43},
  };
  const double n = 1, f = 100;
  // Rows of a projection in which y is the viewing direction: the last row copies y into w, and
  // the third maps y = 1 to depth 0 and y = 100 to w, so depth 1 after the division. The small
  // off-diagonal entries make a transposed matrix show up as a mismatch.
  const sRef4 projection = RefRows({2, 0.125, 0, 0, 0, -0.25, 3, 0, 0, f / (f - n), 0, -n * f / (f - n), 0, 1, 0, 0});
  // Maps clip space to the 32 x 32 target: x from -1..1 to 0..32, and y the same with its sign
  // turned, since rows count downwards.
  const sRef4 viewport = RefRows({16, 0, 0, 16, 0, -16, 0, 16, 0, 0, 1, 0, 0, 0, 0, 1});
  const sRef4 parentClip = RefRows({1, 0, 0, 2, 0, 0, 1.5, -1, 0, 0.5, 0, 3, 0, 1, 0, 4});

  for (const sFrame& fr : frames) {
    SCOPED_TRACE(fr.frame);
    // The camera's inverse by hand: the transposed rotation and its image of -t.
    double viewRot[3][3], viewT[3];
    // For the first frame the camera's translation (10, 20, 5) gives a view translation of (-20,
    // 10, -5): each component is the dot product of one column of the rotation with it, negated.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) viewRot[i][j] = fr.cameraRot[j][i];
      viewT[i] = -(fr.cameraRot[0][i] * fr.cameraT[0] + fr.cameraRot[1][i] * fr.cameraT[1] +
                   fr.cameraRot[2][i] * fr.cameraT[2]);
    }
    const sRef4 geom = RefAffine(fr.geomRot, fr.geomT), camera = RefAffine(fr.cameraRot, fr.cameraT),
                view = RefAffine(viewRot, viewT);
    cViewContext parent;
    parent.mViewProjection = MatrixOf(parentClip);
    cViewContext context;
    context.mpParent = &parent;
    context.mCameraTransform = TransformOf(fr.cameraRot, fr.cameraT, kTransformFlagsRigid);
    context.mViewTransform = TransformOf(viewRot, viewT, kTransformFlagsRigid);
    context.mProjection = MatrixOf(projection);
    // The combined matrix is set to the product of the two parts, because the context holds it
    // separately and the bindings may read either. Setting one without the other would test a
    // state that no real view has.
    context.mViewProjection = MatrixOf(RefMul(projection, view));
    context.mClipToViewTarget = MatrixOf(viewport);
    context.mfFrameValue = static_cast<float>(fr.time);
    context.mnFrameNumber = fr.frame;
    // The part is placed by its renderable's transform (geometry to camera), as the display
    // list queues it.
    cRenderableEntry renderable;
    renderable.mWorldTransform = TransformOf(fr.geomRot, fr.geomT, kTransformFlagsScaled);
    cRenderPart item;
    item.mContext = Context(0);
    item.mpRenderable = &renderable;
    item.mpTransform = &renderable.mWorldTransform;
    // Marks registers 54 to 59 before each draw. The bindings overwrite 54, 55, 57 and 59, and the
    // gaps 56 and 58 must still show 99 afterwards.
    MarkVertexF(54, 6, 99.0f);
    DrawItem(shader.get(), context, item);
    const std::vector<float> r = VertexF(61);

    // The part's transform goes from geometry to camera space, so the way to global space is found
    // by applying the camera transform after it. The clip matrix needs just the projection.
    const sRef4 geomToGlobal = RefMul(camera, geom), geomToClip = RefMul(projection, geom),
                globalToClip = RefMul(projection, view);
    ExpectMatrix(r, 0, 3, geom, "geomToCamera");
    ExpectInverse(r, 3, 3, geom, "cameraToGeom");
    ExpectMatrix(r, 6, 3, view, "globalToCamera");
    ExpectMatrix(r, 9, 3, camera, "cameraToGlobal");
    ExpectMatrix(r, 12, 3, geomToGlobal, "geomToGlobal");
    ExpectInverse(r, 15, 3, geomToGlobal, "globalToGeom");
    ExpectInverse(r, 18, 4, projection, "clipToCamera");
    ExpectMatrix(r, 22, 4, projection, "cameraToClip");
    ExpectMatrix(r, 26, 4, viewport, "clipToViewTarget");
    ExpectMatrix(r, 30, 4, geomToClip, "geomToClip");
    ExpectMatrix(r, 34, 4, RefMul(parentClip, geomToGlobal), "geomToClipFromParentView");
    ExpectInverse(r, 38, 4, geomToClip, "clipToGeom");
    ExpectMatrix(r, 42, 4, globalToClip, "globalToClip");
    ExpectInverse(r, 46, 4, globalToClip, "clipToGlobal");
    ExpectMatrix(r, 50, 4, projection, "cameraToClipWithDepthOffset, no offset");
    ExpectMatrix(r, 54, 2, geomToClip, "geomToClip, two rows");
    ExpectRegister(r, 56, {99, 99, 99, 99}, "past a two-row matrix");
    ExpectMatrix(r, 57, 1, geom, "geomToCamera, one row");
    ExpectRegister(r, 58, {99, 99, 99, 99}, "past a one-row transform");
    const float t = static_cast<float>(fr.time);
    // The channels are zero, the fraction of the time, the frame number and the time itself: 7.75
    // in frame 42 gives (0, 0.75, 42, 7.75). Both binding names give the same register contents.
    ExpectRegister(r, 59, {0, t - std::floor(t), float(fr.frame), t}, "frameInfo");
    ExpectRegister(r, 60, {0, t - std::floor(t), float(fr.frame), t}, "frameTimeInfo");

    // Without a parent view the own view's global-to-clip matrix: the geometry's clip matrix.
    context.mpParent = nullptr;
    // The binding then uses the view's own global-to-clip matrix. With it the camera cancels out:
    // projection x view x camera x geometry is projection x geometry, the same as geomToClip. The
    // draw reuses the item, so one binding is all that is expected to change.
    DrawItem(shader.get(), context, item);
    ExpectMatrix(VertexF(61), 34, 4, geomToClip, "geomToClipFromParentView without a parent");
  }
}

namespace {

// Declares two attributes and binds values from different sources, one source to a register or
// range. The channel switches let a value start in the middle of a register. The last two bindings
// give the depth offset once by the data switch and once as leading data, and both spellings must
// be read the same way.
const char* const kValueBindings = R"(
define valueBindings()
  material
    attributes
      attribute tint float3
      attribute level float1
    end
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_2_0
            dcl_position v0
            mov oPos, v0
            mov oD0, c0
          endShaderSource
          bindConstants 0 (1, -2.5, 3.25, 4)
          bindConstants 1 (7, 8) -startChannel z
          bindConstants 2 -data (${scale}, 0.5, 0, 1)
          bindConstants 3 @tint -startChannel y
          bindConstants 4 @level
          bindConstants 5 -bindingID ambientLight
          bindConstants 6 -bindingID shapeColorIndex0
          bindConstants 7 -bindingID linearFog
          bindConstants 8 -bindingID morphWeights -constantCount 2 -startChannel w
          bindConstants 10 -bindingID cameraToClipWithDepthOffset -constantCount 4 -data (64)
          bindConstants 14 (-128) -bindingID cameraToClipWithDepthOffset -constantCount 4
        end
      end
    end
  end
enddef
)";

}  // namespace

// Literal data, script variables, material attributes, the ambient light, the node's shape
// colour, linear fog, morph weights and the depth offset a script gives: each register holds
// what the script and the draw item say, and a second frame with other values rewrites them.
TEST_F(BoundConstantsOnTheDevice, MaterialValuesHoldTheReferenceValuesEveryFrame) {
  using namespace nControllerTest;
  ASSERT_EQ(Run(kValueBindings), "");
  cJQRefPtr<cShader> shader = Build("valueBindings", Context(0), {{"scale", "2.5"}});
  ASSERT_NE(shader.get(), nullptr);
  // Offsets come from the layout in bytes and are turned into float indices here, so the test does
  // not depend on the order in which attributes are packed.
  const uint32 tint = AttributeOffset("valueBindings", "tint", kTypeIdAttributeValueF3) / 4,
               level = AttributeOffset("valueBindings", "level", kTypeIdAttributeValueF1) / 4;
  const std::vector<double> p = {2, 0.125, 0, 0, 0, -0.25, 3, 0, 0, 1.25, 0, -1.5, 0, 1, 0, 0};

  struct sFrame {
    float tint[3], level, ambient[3], argb[4], fogStart, fogEnd, weights[3];
  } frames[] = {
      {{0.25f, 0.5f, 0.75f}, 3.5f, {0.1f, 0.2f, 0.3f}, {0.5f, 1, 0.25f, 0}, 10, 20, {0.25f, 0.5f, 0.75f}},
      {{-1, 2, -3}, -0.5f, {0.6f, 0.4f, 0.2f}, {1, 0, 0.5f, 0.75f}, 2, 6, {1, 0, 0.5f}},
  };
  for (const sFrame& fr : frames) {
    SCOPED_TRACE(fr.level);
    // The light, the node and the weights are made anew in each round and are reached by pointers
    // from the draw item, so they have to live until the draw below is finished.
    FakeLight fog;
    fog.type = kLightLinearFog;
    fog.fogStart = fr.fogStart;
    fog.fogEnd = fr.fogEnd;
    LitItem lit({&fog}, fr.ambient);
    cJQRefPtr<ShapeColorNode> node(new ShapeColorNode());
    std::memcpy(node->argb, fr.argb, sizeof fr.argb);
    lit.renderable.mpNode = node.get();
    std::vector<float> block(level + 4, 0.0f);
    std::memcpy(&block[tint], fr.tint, sizeof fr.tint);
    block[level] = fr.level;
    lit.item.mpAttributeData = reinterpret_cast<const uint8*>(block.data());
    lit.item.mnAttributeDataSize = static_cast<uint32>(block.size() * sizeof(float));
    lit.item.mpMorphWeights = fr.weights;
    // The number of morph channels is part of the context word, starting at bit 21. The shader
    // draws two of the three weights, because the binding asks for a count of 2.
    lit.item.mContext.w[2] = Context(0).w[2] | (3u << 21);  // three morph channels
    cViewContext context;
    for (int i = 0; i < 16; ++i) context.mProjection.m[i] = static_cast<float>(p[static_cast<size_t>(i)]);
    // Covers the 18 registers the script binds. Channels that still show 99 afterwards were left
    // alone by their binding, which the expectations below state channel by channel.
    MarkVertexF(0, 18, 99.0f);
    DrawItem(shader.get(), context, lit.item);
    const std::vector<float> r = VertexF(18);

    ExpectRegister(r, 0, {1, -2.5f, 3.25f, 4}, "literal data");
    // Literal data fills the channels before its start with zeros, while the attribute two lines
    // below leaves the channel before it at 99. The two kinds of binding differ here, and scripts
    // that share a register between bindings depend on it.
    ExpectRegister(r, 1, {0, 0, 7, 8}, "literal data from channel z");
    ExpectRegister(r, 2, {2.5f, 0.5f, 0, 1}, "data switch with a script variable");
    ExpectRegister(r, 3, {99, fr.tint[0], fr.tint[1], fr.tint[2]}, "float3 attribute from channel y");
    ExpectRegister(r, 4, {fr.level, 99, 99, 99}, "float1 attribute");
    ExpectRegister(r, 5, {fr.ambient[0], fr.ambient[1], fr.ambient[2], 0}, "ambient light");
    // The node stores alpha first and the register takes red, green, blue, alpha, so the
    // components move round by one place.
    ExpectRegister(r, 6, {fr.argb[1], fr.argb[2], fr.argb[3], fr.argb[0]}, "shape colour");
    const double range = fr.fogEnd - fr.fogStart;
    // Register 7 starts at index 28. It holds the two numbers of a linear ramp, factor = d x
    // (-1/range) + end/range: fog from 10 to 20 gives -0.1 and 2, so the factor is 1 at distance
    // 10 and 0 at 20. The remaining channels are 0 and 1.
    EXPECT_NEAR(r[28], -1 / range, 1e-6);
    EXPECT_NEAR(r[29], fr.fogEnd / range, 1e-6);
    EXPECT_EQ(r[30], 0.0f);
    EXPECT_EQ(r[31], 1.0f);
    // The first weight goes to channel w, the last of register 8, and the second moves on to x of
    // register 9. The channels between keep their marks, so a count covers single values and not
    // whole registers.
    ExpectRegister(r, 8, {99, 99, 99, fr.weights[0]}, "morph weights from channel w");
    ExpectRegister(r, 9, {fr.weights[1], 99, 99, 99}, "the second weight in the next register");
    // The depth offset d raises element 9 by d x (-1/32768) x element 13.
    for (const auto& [first, d] : {std::pair{10u, 64.0}, {14u, -128.0}}) {
      sRef4 offset = RefRows(p);
      // For an offset of 64 the change is 64 x (-1/32768) x 1 = -0.001953125, which moves 1.25 to
      // about 1.24805. The offset of -128 moves it to about 1.25391. The remaining elements stay
      // those of the plain projection.
      offset.m[2][1] += d * (-1.0 / 32768.0) * offset.m[3][1];
      ExpectMatrix(r, first, 4, offset, first == 10 ? "depth offset by the data switch" : "depth offset as data");
    }
  }
}

// Integer and boolean registers a script binds drive the program's flow control: the repeat
// count and the branch come from the script's numbers, so the colour sums c1 three times and
// adds c2 once.
TEST_F(BoundConstantsOnTheDevice, IntegerAndBooleanDataDriveTheProgramsFlowControl) {
  ASSERT_EQ(Run(R"(
define integerLoop()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_2_0
            dcl_position v0
            mov oPos, v0
            mov r0, c0
            rep i1
            add r0, r0, c1
            endrep
            if b2
            add r0, r0, c2
            endif
            mov oD0, r0
          endShaderSource
          bindConstants 0 (0, 0, 0, 1)
          bindConstants 1 (0.25, 0.125, 0, 0)
          bindConstants 2 (0, 0, 0.5, 0)
          bindConstants 1 (3, 0, 0, 0) -constantType integer
          bindConstants 2 (0.5) -constantType bool
        end
        stage
          textureBlend select diffuse select diffuse
        end
      end
    end
  end
enddef
)"),
            "");
  // Float, integer and boolean registers are separate files, so the script can bind number 1 as
  // float and as integer, and number 2 as float and as boolean. The draw shows that the program
  // got the right one of each.
  ASSERT_TRUE(DrawMaterial("integerLoop", {}));
  // Starts at -1 so that the zeros expected in the last three channels must have come from the
  // device.
  int ints[4] = {-1, -1, -1, -1};
  ASSERT_EQ(device->GetD3DDevice()->GetVertexShaderConstantI(1, ints, 1), nJQD3D9::D3D_OK);
  EXPECT_EQ(std::vector<int>(ints, ints + 4), (std::vector<int>{3, 0, 0, 0}));
  nJQD3D9::BOOL flag = 0;
  ASSERT_EQ(device->GetD3DDevice()->GetVertexShaderConstantB(2, &flag, 1), nJQD3D9::D3D_OK);
  // The script gives 0.5 for the boolean. It must count as true because it is not zero; cutting it
  // to an integer first would make it false.
  EXPECT_EQ(flag, 1);
  // Three rounds of c1 give 0.75 and 0.375, and c2 adds 0.5 in blue. In eight bits that is 0xBF,
  // 0x60 and 0x80. A missing or extra round would change red by 0x40, far more than the tolerance
  // of 2.
  const uint32 got = Rgb(16, 16), want = 0xBF6080;
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(double((got >> shift) & 0xFF), double((want >> shift) & 0xFF), 2.0) << std::hex << got;
}

// The shipped programs' bindings: the skinning block of the standard material (camera-to-clip
// rows, its index scale, the ambient light or white, the texture repeats and the poses through
// the part's bone table from c8) and the visualisation lines (geometry-to-clip
// rows, one and the line colour) hold the reference values, and the next frame's poses,
// lights and placement replace them.
TEST_F(BoundConstantsOnTheDevice, ShippedProgramsGetTheReferenceValuesEveryFrame) {
  using namespace nControllerTest;
  const cJQRefPtr<cJQGraphic4VertexFormat> skinned = SkinnedVertexFormat();
  ASSERT_NE(skinned.get(), nullptr);
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  cJQGraphic4VertexFormat* made = nullptr;
  m->Begin();
  m->AddElement(0, kVertexElementFloat4, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageNorm, 0);
  m->End(&made);
  ASSERT_NE(made, nullptr);
  cJQRefPtr<cJQGraphic4VertexFormat> lines;
  lines.Attach(made);

  constexpr uint32 kSkin = 2, kThreeBones = 3u << 14;
  cRenderShaderContext skinKey;
  // The key for skinned geometry with three bones, the count at bit 14. The line key below has
  // neither the skin flag nor bones and uses the format with normals.
  skinKey.w[2] = 1u | kSkin | kThreeBones | (skinned->GetId() << 3);
  cRenderShaderContext linesKey;
  linesKey.w[2] = 1u | (lines->GetId() << 3);
  cJQRefPtr<cShader> lit = Build("StandardMaterial", skinKey,
                                 {{"floorMaterialScaleU", "2"}, {"floorMaterialScaleV", "5"}});
  cJQRefPtr<cShader> unlit = Build("StandardMaterial", skinKey, {{"stdMatLightingEnabled", "false"}});
  cJQRefPtr<cShader> normals = Build("VisualizeNormalLines", linesKey);
  // The three shaders are built once before the loop. The frames then differ just in poses, light
  // and placement, so values that are taken over at build time would be caught in the second
  // round.
  ASSERT_TRUE(lit && unlit && normals);
  ASSERT_NE(lit->GetPass(0).mpVertexProgram.get(), nullptr) << "the skinning block";

  const std::vector<double> p = {1.5, 0, 0.25, 0, 0, 0, 2, -0.5, 0, 1.0101, 0, -1.0101, 0, 1, 0, 0};
  for (uint32 frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    // A palette of five poses; the part's bone table names entries 4, one past the geometry's
    // (the identity pose) and 2.
    double rot[5][3][3], t[5][3];
    // The angle and the translation depend on the entry and on the frame, so no two poses are
    // equal and a wrong entry or an old frame cannot pass by chance.
    cTransform palette[5];
    for (uint32 k = 0; k < 5; ++k) {
      const double a = 0.3 * (k + 1) + frame, c = std::cos(a), s = std::sin(a);
      const double r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
      std::memcpy(rot[k], r, sizeof r);
      t[k][0] = k + 0.5 + frame, t[k][1] = -2.0 * k, t[k][2] = 0.25 * k - frame;
      palette[k] = TransformOf(rot[k], t[k], kTransformFlagsRigid);
    }
    // The vertices index this table and not the palette. Slot 0 leads to entry 4 and slot 2 to
    // entry 2. The middle value lies past the five entries and must give the identity instead of
    // reading beyond the palette.
    const uint16 bones[3] = {4, 0xFFFF, 2};
    const float ambient[3] = {0.25f + 0.5f * frame, 0.5f, 0.75f - 0.5f * frame};
    LitItem item({}, ambient);
    item.item.mContext.w[2] = skinKey.w[2];
    item.item.mpTransform = palette;
    item.item.mnPaletteEntryCount = 5;
    item.item.mpBoneIndices = bones;
    item.item.mnBoneIndexCount = 3;
    cViewContext context;
    for (int i = 0; i < 16; ++i) context.mProjection.m[i] = static_cast<float>(p[static_cast<size_t>(i)]);

    DrawItem(lit.get(), context, item.item);
    // Registers 0 to 3 hold the projection and 8 to 16 the three poses, three rows each. Reading
    // 17 registers takes in the last row of the last pose.
    std::vector<float> r = VertexF(17);
    ExpectMatrix(r, 0, 4, RefRows(p), "cameraToClip");
    // A pose takes three registers, so the program multiplies a bone index by 3 to get from pose 0
    // at c8 to its rows: index 2 starts at c14. The 1 beside it is a constant the program can use.
    ExpectRegister(r, 4, {3, 1, 0, 0}, "pose index scale and one");
    ExpectRegister(r, 5, {ambient[0], ambient[1], ambient[2], 0}, "ambient light");
    ExpectRegister(r, 6, {2, 5, 0, 0}, "texture repeats");
    const sRef4 identity;
    ExpectMatrix(r, 8, 3, RefAffine(rot[4], t[4]), "pose 0: palette entry 4");
    ExpectMatrix(r, 11, 3, identity, "pose 1: past the palette, the identity");
    ExpectMatrix(r, 14, 3, RefAffine(rot[2], t[2]), "pose 2: palette entry 2");

    DrawItem(unlit.get(), context, item.item);
    r = VertexF(17);
    // The lighting switch replaces the ambient light with white in the same register, so one
    // program serves both. Drawing it right after the lit one also shows that the earlier ambient
    // value and repeats do not stay behind.
    ExpectRegister(r, 5, {1, 1, 1, 1}, "unlit: white");
    ExpectRegister(r, 6, {1, 1, 0, 0}, "the default repeats");
    ExpectMatrix(r, 8, 3, RefAffine(rot[4], t[4]), "pose 0 again");

    cRenderableEntry renderable;
    // A different palette entry is used for the placement in each frame, so the lines' matrix has
    // to be worked out again. This part has no bone table, and its transform is used as a single
    // placement.
    renderable.mWorldTransform = palette[frame + 1];
    cRenderPart part;
    part.mContext = linesKey;
    part.mpRenderable = &renderable;
    part.mpTransform = &renderable.mWorldTransform;
    DrawItem(normals.get(), context, part);
    r = VertexF(6);
    ExpectMatrix(r, 0, 4, RefMul(RefRows(p), RefAffine(rot[frame + 1], t[frame + 1])), "geomToClip");
    ExpectRegister(r, 4, {1, 1, 1, 1}, "one");
    ExpectRegister(r, 5, {0, 0, 1, 1}, "the normals' colour");
  }
}

// Bindings past the device's register files fail the material when it is built (so nothing is
// ever written past them); the last register of each file can be bound.
TEST_F(BoundConstantsOnTheDevice, BindingsPastTheRegisterFilesFailTheMaterial) {
  // The limits are asked from the driver, so the boundary cases follow the device in use. The two
  // asserts make sure that the subtractions below do not give negative register numbers.
  cJQGraphic4DX9Driver* caps = device->GetDriver();
  ASSERT_NE(caps, nullptr);
  const sint32 floats = caps->GetIntProperty(16), ints = caps->GetIntProperty(18), bools = caps->GetIntProperty(20),
               pixelFloats = caps->GetIntProperty(22);
  ASSERT_GT(floats, 4);
  ASSERT_GT(pixelFloats, 1);
  // Each row adds one binding to the vertex or to the pixel program and says whether the material
  // may be built. The rows come in pairs around a limit: with 256 registers, four rows from 252
  // end at 255 and fit, while from 253 they would need 256 and are refused. Negative starts and
  // counts are refused too.
  const struct {
    std::string vertexLine, pixelLine;
    bool builds;
  } kCases[] = {
      {"bindConstants " + std::to_string(floats - 1) + " (1, 2, 3, 4)", "", true},
      {"bindConstants " + std::to_string(floats - 4) + " -bindingID cameraToClip -constantCount 4", "", true},
      {"bindConstants " + std::to_string(floats - 3) + " -bindingID cameraToClip -constantCount 4", "", false},
      {"bindConstants " + std::to_string(floats) + " (1, 2, 3, 4)", "", false},
      {"bindConstants -1 (1, 2, 3, 4)", "", false},
      {"bindConstants 0 -bindingID posesToCamera -constantCount -1", "", false},
      {"bindConstants 0 -bindingID posesToCamera -constantCount " + std::to_string(floats + 1), "", false},
      {"bindConstants " + std::to_string(ints) + " (1) -constantType int", "", false},
      {"bindConstants " + std::to_string(bools) + " (1) -constantType bool", "", false},
      {"", "bindConstants " + std::to_string(pixelFloats - 1) + " (1, 0, 0, 1)", true},
      {"", "bindConstants " + std::to_string(pixelFloats - 1) + " (1, 0, 0, 1) -constantCount 2", false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vertexLine + c.pixelLine);
    // A running number keeps the definition names apart, since all of them stay defined in the
    // same parser for the rest of the test.
    const std::string name = "pastTheFile" + std::to_string(n++);
    ASSERT_EQ(Run("define " + name + "()\nmaterial\nshader\npass\nshaderProgram\nshaderSource\nvs_1_1\n" +
                  "dcl_position v0\nmov oPos, v0\nendShaderSource\n" + c.vertexLine +
                  "\nend\nshaderProgram -target pixelProgram\nshaderSource\nps_1_1\nmov r0, c0\n" +
                  "endShaderSource\n" + c.pixelLine + "\nend\nend\nend\nend\nenddef\n"),
              "");
    auto d = Definition("constants", name.c_str());
    cShader* shader = nullptr;
    const uint32 code = parser->CreateShader(&shader, d.get(), nullptr, Context(0));
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    // The test compares success with expectation and not a particular code, as a binding may be
    // refused while the script is read or when the program is built.
    EXPECT_EQ(code == kShaderErrorNone, c.builds) << TakeLog();
    // The log is emptied here as well because the message of the check above is not evaluated when
    // it passes, and the refused rows leave entries behind.
    TakeLog();
  }
}

// A pixel program's bindings go to the pixel float registers, beside the vertex program's own:
// the camera-to-clip rows, the frame information and literal data, each where its script put it.
TEST_F(BoundConstantsOnTheDevice, PixelProgramBindingsReachThePixelRegisters) {
  ASSERT_EQ(Run(R"(
define pixelBindings()
  material
    shader -ignoreDefaultState
      pass
        cullmode none
        shaderProgram
          shaderSource
            vs_1_1
            dcl_position v0
            mov oPos, v0
          endShaderSource
          bindConstants 0 (9, 9, 9, 9)
        end
        shaderProgram -target pixelProgram
          shaderSource
            ps_2_0
            mov oC0, c0
          endShaderSource
          bindConstants 1 -bindingID cameraToClip -constantCount 4
          bindConstants 5 -bindingID frameInfo
          bindConstants 6 (0.5, 0.25) -startChannel y
        end
      end
    end
  end
enddef
)"),
            "");
  // Both programs bind constants with overlapping numbers in mind: the vertex program uses its
  // register 0 and the pixel program 1 to 6. The two files are separate, and the checks read each
  // one through its own device call.
  cJQRefPtr<cShader> shader = Build("pixelBindings", Context(0));
  ASSERT_NE(shader.get(), nullptr);
  // Sixteen different numbers and no real projection, so that a swapped row or a transposed matrix
  // cannot go unnoticed.
  const std::vector<double> p = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  cViewContext context;
  for (int i = 0; i < 16; ++i) context.mProjection.m[i] = static_cast<float>(p[static_cast<size_t>(i)]);
  context.mfFrameValue = 3.0f;
  context.mnFrameNumber = 5;
  cRenderPart item;
  item.mContext = Context(0);
  DrawItem(shader.get(), context, item);
  // Seven registers are read starting at c1, so index 0 of the vector is c1, and the register
  // numbers in the checks below are one less than those in the script: 4 means c5 and 5 means c6.
  std::vector<float> r(28, -1.0f);
  ASSERT_EQ(device->GetD3DDevice()->GetPixelShaderConstantF(1, r.data(), 7), nJQD3D9::D3D_OK);
  ExpectMatrix(r, 0, 4, RefRows(p), "cameraToClip");
  // The time is exactly 3, so its fraction is 0. With frame 5 the register is (0, 0, 5, 3), the
  // same layout the vertex binding of that name uses.
  ExpectRegister(r, 4, {0, 0, 5, 3}, "frameInfo");
  ExpectRegister(r, 5, {0, 0.5f, 0.25f, 0}, "literal data from channel y");
  // The vertex register must still hold its own literal. It would be overwritten if pixel bindings
  // were sent to the vertex file by mistake.
  EXPECT_EQ(VertexF(1), (std::vector<float>{9, 9, 9, 9})) << "the vertex program's register";
}
