// The material parser on the headless device: result kinds with their error
// materials, the default-material retry, overrides, variable precedence,
// namespace purges between runs, log levels with and without verbose
// validation, the attribute read, and definitions whose names or
// parameters are not safe to put into script lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
#include "scenegraph/materials/tests/MaterialParserTestSupport.h"
#include "scenegraph/materials/tests/PackedScriptsTestSupport.h"
#include "scenegraph/materials/tests/ShaderTestSupport.h"

using namespace nMaterialParserTest;

namespace {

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

class MaterialParserDevice : public ParserFixture {
 protected:
  void SetUp() override {
    ParserFixture::SetUp();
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
    m->Begin();
    m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
    m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
    cJQGraphic4VertexFormat* format = nullptr;
    m->End(&format);
    ASSERT_NE(format, nullptr);
    mFormat.Attach(format);
  }
  void TearDown() override {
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
    c.w[2] = 1u | (mFormat->GetId() << 3) | (viewerType << 10);
    return c;
  }
  struct sResult {
    uint32 code = 99;
    bool shader = false;
    sint32 layer = -1;
    uint32 passes = 0;
  };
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

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

}  // namespace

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
    sResult r = Create(d.get(), c.viewerType);
    const std::string what = std::string(c.material ? c.material : "(none)") + " type " + std::to_string(c.viewerType);
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.shader, c.shader) << what;
    if (c.shader) {
      EXPECT_EQ(r.layer, c.layer) << what;
      EXPECT_EQ(r.passes, 1u) << what;
    }
    std::string lines = TakeLog();
    if (!*c.logHead)
      EXPECT_EQ(lines, "") << what;
    else
      EXPECT_TRUE(StartsWith(lines, c.logHead) && lines.find('#') == lines.size() - 1) << what << ": " << lines;
  }
}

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
  parser->mDefaultMaterial = cNameHandle("failmat", true);
  auto d = Definition("d", "failmat");
  sResult r = Create(d.get());
  EXPECT_EQ(r.code, kShaderErrorValidation);
  EXPECT_FALSE(r.shader);
}

TEST_F(MaterialParserDevice, OverridesReplaceTheDefinitionsMaterial) {
  auto d = Definition("floor", "goodmat");
  parser->SetMaterialOverride("Floor", "failmat");
  EXPECT_EQ(Create(d.get()).code, kShaderErrorValidation);
  EXPECT_NE(TakeLog().find("using 'failmat' as definition"), std::string::npos);
  parser->SetMaterialOverride("floor", "twoblocks");
  EXPECT_EQ(Create(d.get()).layer, 7);
  // The attribute read follows the override too.
  parser->SetMaterialOverride("floor", "missingmat");
  cMaterialCreateHints hints;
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

TEST_F(MaterialParserDevice, VariablePrecedenceAndPurgesBetweenRuns) {
  auto d = Definition("d", "layermat", {{"layer", "1"}});
  auto e = Definition("e", "layermat", {{"layer", "1"}});
  EXPECT_EQ(Create(d.get()).layer, 1) << "the definition's parameter";
  parser->SetVariable(nullptr, "layer", "2");
  EXPECT_EQ(Create(d.get()).layer, 2) << "a global variable wins over a parameter";
  parser->SetVariable("D", "layer", "3");
  EXPECT_EQ(Create(d.get()).layer, 3) << "the material's own variable wins over a global one";
  EXPECT_EQ(Create(e.get()).layer, 2) << "another material sees the global value";
  parser->RemoveVariable("d", nullptr);
  EXPECT_EQ(Create(d.get()).layer, 2);
  parser->RemoveVariable(nullptr, "layer");
  EXPECT_EQ(Create(d.get()).layer, 1);
  // Nothing of one run survives into the next run of the same name.
  auto bare = Definition("d", "layermat");
  sResult r = Create(bare.get());
  EXPECT_EQ(r.code, kShaderErrorParse);
  EXPECT_NE(TakeLog().find("Unknown variable: 'layer'"), std::string::npos);
  EXPECT_EQ(parser->LookupVariable("d:layer"), nullptr);
  EXPECT_EQ(parser->LookupVariable("d:currentMaterialName"), nullptr);
}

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
  EXPECT_TRUE(StartsWith(TakeLog(), "error|MaterialParser|No shader was created"));
  SetVerbose(false);
  Create(bad.get());
  EXPECT_TRUE(StartsWith(TakeLog(), "warning|Shader validation|"));
}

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
    sResult r = Create(d.get());
    EXPECT_EQ(r.code, c.code) << "'" << c.name << "' = '" << c.value << "'";
    std::string lines = TakeLog();
    if (c.code == kShaderErrorParse) {
      EXPECT_TRUE(StartsWith(lines, "error|MaterialParser|Error whilst parsing material definition 'unsafe':"))
          << lines;
    }
    // The attribute read refuses the same parameters.
    cMaterialCreateHints hints;
    parser->ParseAttributes(&hints, d.get());
    parser->EndAttributes();
    EXPECT_EQ(TakeLog().empty(), c.code == kShaderErrorNone) << c.name << " " << c.value;
  }
}

TEST_F(MaterialParserDevice, AttributeReadRunsTheMaterialWithoutBuilding) {
  auto d = Definition("d", "twoblocks");
  cMaterialCreateHints hints;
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
  ASSERT_TRUE(GetActiveGraphicsDevice()->GetIntProperty(1, &rts));
  EXPECT_FLOAT_EQ(parser->EvaluateFloat("queryIntegerGraphicsDeviceCap(numSimultaneousRTs)"),
                  static_cast<float>(rts));
  bool cube = false;
  ASSERT_TRUE(GetActiveGraphicsDevice()->GetBoolProperty(6, &cube));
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
  SetVerbose(true);
  TextureManagerInstance().Start();
  auto d = Definition("p", "programs");
  sResult r = Create(d.get());
  const std::string text = TakeLog();
  EXPECT_EQ(r.code, kShaderErrorNone) << text;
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
  const std::string folder = tree.Path("dumps") + "/";
  ASSERT_EQ(Run("define dumper()\n material\n  shader\n   pass\n    shaderProgram -dumpSource " + folder +
                "\n     shaderSource \"vs_1_1\"\n     shaderSource \"dcl_position v0\"\n"
                "     shaderSource \"mov oPos, v0\"\n    end\n   end\n  end\n end\nenddef\n"),
            "");
  const std::pair<const char*, const char*> kCases[] = {{"plain_name", "plain_name.source"},
                                                        {"../../escape", "_.._escape.source"},
                                                        {"a/b\\c", "a_b_c.source"},
                                                        {"..", "unnamed.source"}};
  for (const auto& [name, file] : kCases) {
    auto d = Definition(name, "dumper");
    EXPECT_EQ(Create(d.get()).code, kShaderErrorNone) << name << "\n" << TakeLog();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + file)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Path("escape.source")));
  size_t dumps = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) dumps += entry.is_regular_file();
  EXPECT_EQ(dumps, std::size(kCases)) << "nothing written anywhere else";
}

namespace {

// The tool's own material scripts as the program reads them: packed from the
// data folder of the source tree, served by a resource manager, and run from
// "packed:/config.matShad" through the packed-path handler.
class ShippedMaterials : public MaterialParserDevice {
 protected:
  void SetUp() override {
    MaterialParserDevice::SetUp();
    // The shipped scripts define the error materials themselves.
    ASSERT_EQ(Run("undefine VisualizeValidationFailure\nundefine VisualizeUnknownMaterialNameError\n"
                  "undefine VisualizeParseMaterialFailure\n"
                  "undefine VisualizeInconsistentSupportedRenderShaderContexts"),
              "");
    packed.Open(FrameWork());
    ASSERT_FALSE(HasFatalFailure());
    parser->SetFileAccess(new cKVPackedPathHandler());
    try {
      parser->ParseFile("packed:/config.matShad", 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    TextureManagerInstance().Start();
  }
  void TearDown() override {
    TextureManagerInstance().Shutdown();
    parser->SetFileAccess(nullptr);
    packed.Close();
    MaterialParserDevice::TearDown();
  }
  nPackedScriptsTest::PackedScripts packed;
};

}  // namespace

TEST_F(ShippedMaterials, EveryMaterialBuildsForThePreviewContexts) {
  EXPECT_NE(parser->mDefaultStates[0].get(), nullptr) << "the normal view's default state";
  for (const char* material : {"StandardMaterial", "QelStandardMaterial", "QelHair", "QelSkin", "VisualizeValidationFailure",
                               "VisualizeUnknownMaterialNameError", "VisualizeParseMaterialFailure",
                               "VisualizeInconsistentSupportedRenderShaderContexts", "Anim_LookAtBoxMaterial1",
                               "Anim_LookAtBoxMaterial2", "WallSolidMaskMaterial"}) {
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
  EXPECT_EQ(hints.mpAttributeLayout->GetTotalSize(), 16u + 12u + 4u + 4u);
  parser->EndAttributes();
  // (Its clip-space rectangle needs the geometry module's screen grid: the
  // post-processing pixel test builds and draws it with a stand-in grid.)
  // The visualisation definitions and the preview's wall mask are filed with
  // the material manager; the visualisation programs stretch lines of a
  // format with the vector's usage.
  std::vector<std::string> filed;
  for (const auto& f : mManager.filed)
    filed.push_back(std::string(f.definition->GetMaterialName()) + " " + f.definition->GetDefinitionName());
  EXPECT_EQ(filed, (std::vector<std::string>{"@@visualizenormals@@ VisualizeNormalLines",
                                             "@@visualizetangents@@ VisualizeTangentLines",
                                             "@@visualizebinormals@@ VisualizeBinormalLines",
                                             "wallsolid_mask WallSolidMaskMaterial"}));
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat4, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageNorm, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageTangent, 0);
  m->AddElement(0, kVertexElementFloat3, kVertexUsageBinorm, 0);
  cJQGraphic4VertexFormat* lines = nullptr;
  m->End(&lines);
  ASSERT_NE(lines, nullptr);
  mFormat.Attach(lines);
  for (const auto& f : mManager.filed) {
    sResult r = Create(f.definition.get());
    EXPECT_EQ(r.code, kShaderErrorNone) << f.definition->GetMaterialName() << "\n" << TakeLog();
    EXPECT_EQ(r.passes, 1u);
  }
  // The error shaders of the four kinds.
  auto d = Definition("broken", "StandardMaterial");
  for (uint32 code = 1; code <= 4; ++code) EXPECT_EQ(CreateError(d.get(), code).passes, 1u) << code;
}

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
  sResult r = Create(unknown.get());
  EXPECT_EQ(r.code, kShaderErrorParse);
  EXPECT_FALSE(r.shader);
  TakeLog();
  EXPECT_EQ(CreateError(unknown.get(), r.code).passes, 1u);
}

// Skinned geometry (the context's skin flag and a format with blend indices
// and weights) gets the assembled skinning block while shader programs are in
// use; everything else, and skinning without programs, the fixed-function one.
TEST_F(ShippedMaterials, SkinnedGeometryGetsTheAssembledSkinningBlock) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat1, kVertexUsageWeights, 0);
  m->AddElement(0, kVertexElementUByte4, kVertexUsageBlendIdx, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* made = nullptr;
  m->End(&made);
  ASSERT_NE(made, nullptr);
  cJQRefPtr<cJQGraphic4VertexFormat> skinned;
  skinned.Attach(made);
  constexpr uint32 kSkin = 2, kTwoPoses = 2u << 14;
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
  JQSetDataFolders(&folders);
  cJQString scripts;
  ASSERT_TRUE(GetDataFolderPath(kDataFileMaterialScriptConfig, &scripts));
  const std::filesystem::path config(scripts.ToChar());
  std::filesystem::create_directories(config.parent_path());
  nPackedScriptsTest::PackedScripts packed;
  packed.Open(FrameWork(), nPackedScriptsTest::ScriptSourceFolder(), config.parent_path().string());
  ASSERT_FALSE(HasFatalFailure());

  // The service makes its command-file parser through the scene-graph core's classes.
  cJQCOM com;
  ASSERT_TRUE(com.Start());
  JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
  auto* service = new cSceneGraphSystem();
  service->AddRef();
  ASSERT_TRUE(FrameWork().RegisterService(service));
  ASSERT_TRUE(service->Start());
  cIJQCommandFileParser* files = service->GetCommandFileParser();
  ASSERT_NE(files, nullptr);
  EXPECT_FALSE(SGMaterialsSetUpPackedScripts()) << "the package alone, without the file the start-up looks for";
  std::filesystem::copy_file(nPackedScriptsTest::ScriptSourceFolder() + "/config.matShad", config);
  ASSERT_TRUE(SGMaterialsSetUpPackedScripts());
  ASSERT_EQ(files->GetParser()->GetFileAccess()->IsAbsolutePath("packed:/config.matShad"), true);
  EXPECT_TRUE(files->IsDirty()) << "nothing has run yet";

  void* full = nullptr;
  ASSERT_TRUE(service->GetMaterialParser()->QueryInterface(kIIDMaterialParser, &full));
  auto* running = static_cast<cIMaterialShaderParser*>(full);
  auto build = [&](const char* material) {
    auto d = Definition("floor", material, {{"stdMatBaseTextureName", "floorTile"}});
    cShader* shader = nullptr;
    const uint32 code = running->CreateShader(&shader, d.get(), nullptr, Context(0));
    if (shader) shader->Release();
    return code;
  };
  auto* manager = new cMaterialManager();
  manager->Start();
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
  handler->DoMessage(changed.get());
  EXPECT_FALSE(files->IsDirty()) << "no package changed";
  const std::filesystem::path edited = tree.Path("edited");
  std::filesystem::create_directories(edited);
  for (const auto& entry : std::filesystem::directory_iterator(nPackedScriptsTest::ScriptSourceFolder()))
    std::filesystem::copy_file(entry.path(), edited / entry.path().filename());
  {
    std::ofstream more(edited / "StandardMaterial.matShad", std::ios::app);
    more << "define ChangedOnDisk()\n  create StandardMaterial()\nenddef\n";
  }
  std::string error;
  ASSERT_TRUE(SGPackMaterialScripts(edited.string(), packed.PackagePath(), error)) << error;
  handler->DoMessage(changed.get());
  EXPECT_TRUE(files->IsDirty());
  manager->Update();
  EXPECT_FALSE(files->IsDirty());
  EXPECT_EQ(build("ChangedOnDisk"), kShaderErrorNone) << TakeLog();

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
  struct sVertex {
    float x, y, z, u, v;
  };
  void SetUp() override {
    ShippedMaterials::SetUp();
    device = GetActiveGraphicsDevice();
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    drawer.vertices = nullptr;
    for (cIJQGraphic4Buffer* b : buffers) b->Release();
    for (cJQGraphic4Texture* t : deviceTextures) t->Release();
    ShippedMaterials::TearDown();
  }
  // A 2 x 2 texture `name` of the texture manager: red, green / blue, white
  // (or the four colours given), with alpha `alpha`.
  void AddChecker(const char* name, uint32 alpha = 0xFF, const uint32* colours = nullptr) {
    auto* texture = new cJQGraphic4Texture();
    texture->AddRef();
    deviceTextures.push_back(texture);
    ASSERT_TRUE(texture->CreateTexture(static_cast<cIJQGraphic4DeviceDX*>(device), 2, 2, JQGraphic4FormatOf(nJQD3D9::D3DFMT_A8R8G8B8), 1, 1.0f, 2));
    nJQD3D9::IDirect3DTexture9* native = nullptr;
    ASSERT_TRUE(texture->QueryInterface(kIIDJQGraphic4NativeTexture2D, reinterpret_cast<void**>(&native)));
    nJQD3D9::D3DLOCKED_RECT locked{};
    ASSERT_EQ(native->LockRect(0, &locked, nullptr, 0), nJQD3D9::D3D_OK);
    const uint32 checker[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const uint32* texels = colours ? colours : checker;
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
  void Draw(cShader* shader, uint32 background, float x0, float y0, float x1, float y1) {
    device->GetD3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET | nJQD3D9::D3DCLEAR_ZBUFFER, background, 1.0f, 0);
    const sVertex quad[4] = {
        {x0, y1, 0.5f, 0, 0}, {x1, y1, 0.5f, 1, 0}, {x0, y0, 0.5f, 0, 1}, {x1, y0, 0.5f, 1, 1}};
    auto* vb = new cJQGraphic4VertexBuffer();
    vb->AddRef();
    buffers.push_back(vb);
    ASSERT_TRUE(vb->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(device), sizeof quad, kVertexProcessingHardware));
    std::memcpy(vb->LockBuffer(true, 0, 0), quad, sizeof quad);
    vb->UnlockBuffer();
    ASSERT_GT(shader->GetLayerInfo()->mnPassCount, 0u);
    for (nShaderTest::FakeRenderData* d : {&drawer, grid}) {
      if (!d) continue;
      d->vertices = vb;
      d->declaration = shader->GetPass(0).mpVertexDeclaration.get();
      d->stride = sizeof(sVertex);
    }
    cRenderPart item;
    item.mpGeometry = &drawer;
    item.mContext = Context(0);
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
  nShaderTest::FakeRenderData drawer;
  std::vector<float> attributes;  // the drawn item's material attribute values, when any
  nShaderTest::FakeRenderData* grid = nullptr;  // draws the test's quad in place of the screen grid
  std::vector<cIJQGraphic4Buffer*> buffers;
  std::vector<cJQGraphic4Texture*> deviceTextures;
};

}  // namespace

TEST_F(ShippedMaterialPixels, StandardMaterialLitUnlitAndRepeated) {
  AddChecker("checker");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    std::vector<std::tuple<int, int, const char*>> pixels;
  };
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
  AddChecker("halfAlpha", 0x80);
  // Without blending the (filtered) texel replaces the blue background ...
  ASSERT_TRUE(DrawMaterial("StandardMaterial",
                           {{"stdMatBaseTextureName", "halfAlpha"}, {"stdMatLightingEnabled", "false"}}, 0xFF0000FF));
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
    const float expected = ((texel >> shift) & 0xFF) * alpha + background * (1 - alpha);
    EXPECT_NEAR(static_cast<float>((blended >> shift) & 0xFF), expected, 3.0f) << std::hex << texel << " " << blended;
  }

  // Wireframe draws the quad's edges only: its middle keeps the background.
  auto drawn = [&] {
    int n = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) n += Rgb(x, y) != 0;
    return n;
  };
  const std::vector<std::pair<const char*, const char*>> unlit = {{"stdMatLightingEnabled", "false"}};
  ASSERT_TRUE(DrawMaterial("StandardMaterial", unlit, 0xFF000000, -0.5f, -0.5f, 0.5f, 0.5f));
  const int solid = drawn();
  EXPECT_EQ(solid, 256);
  auto wire = unlit;
  wire.push_back({"stdMatFillMode", "wireframe"});
  ASSERT_TRUE(DrawMaterial("StandardMaterial", wire, 0xFF000000, -0.5f, -0.5f, 0.5f, 0.5f));
  EXPECT_GT(drawn(), 0);
  EXPECT_LT(drawn(), solid / 2);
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
  cShader* shader = manager->GetShader(h, Context(0), false, 0, 0);
  ASSERT_NE(shader, nullptr);
  Draw(shader, 0xFF000000, -1, -1, 1, 1);
  EXPECT_EQ(Named(8, 8), "red");
  EXPECT_EQ(Named(24, 8), "green");
  EXPECT_EQ(Named(8, 24), "blue");
  EXPECT_EQ(Named(24, 24), "white");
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
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  m->AddElement(0, kVertexElementFloat3, kVertexUsagePos, 0);
  m->AddElement(0, kVertexElementFloat1, kVertexUsageWeights, 0);
  m->AddElement(0, kVertexElementUByte4, kVertexUsageBlendIdx, 0);
  m->AddElement(0, kVertexElementFloat2, kVertexUsageTc, 0);
  cJQGraphic4VertexFormat* made = nullptr;
  m->End(&made);
  ASSERT_NE(made, nullptr);
  cJQRefPtr<cJQGraphic4VertexFormat> format;
  format.Attach(made);
  cRenderShaderContext context;
  context.w[2] = 1u | 2u | (format->GetId() << 3) | (2u << 14);  // skinned, two transforms
  cTransform poses[2];
  poses[0].mvTranslation = {0.5f, 0.0f, 0.0f};
  poses[1].mvTranslation = {-0.5f, 0.0f, 0.0f};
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
    const uint32 stride = format->GetStreamSize(0);
    std::vector<uint8> bytes(4 * stride, 0);
    const float corners[4][2] = {{-0.25f, 0.25f}, {0.25f, 0.25f}, {-0.25f, -0.25f}, {0.25f, -0.25f}};
    for (int v = 0; v < 4; ++v) {
      uint8* at = bytes.data() + v * stride;
      const float position[3] = {corners[v][0], corners[v][1], 0.5f};
      std::memcpy(at + format->GetUsageOffset(kVertexUsagePos, 0), position, sizeof position);
      std::memcpy(at + format->GetUsageOffset(kVertexUsageWeights, 0), &c.weight, sizeof c.weight);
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
    device->GetD3DDevice()->Clear(0, nullptr, nJQD3D9::D3DCLEAR_TARGET | nJQD3D9::D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    cRenderPart item;
    item.mpGeometry = &drawer;
    item.mContext = context;
    item.mpTransform = poses;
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
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDRenderData) return false;
    *out = static_cast<cIRenderData*>(this);
    return true;
  }
  const cGeometryRenderPartInfo* GetPart(uint32) override { return &part; }
  cGeometryRenderPartInfo part;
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

TEST_F(ShippedMaterialPixels, PostProcessingLetterboxAndVignette) {
  ScreenGridStandIn screenGrid;
  screenGrid.part.mpFormat = mFormat.get();
  screenGrid.part.mnFeatureBits = 1;  // hardware vertex processing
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
  hints.mpAttributeLayout->FindAttribute(&vignette, "cameraVignette", kTypeIdAttributeValueF3);
  hints.mpAttributeLayout->FindAttribute(&letterbox, "cameraletterbox", kTypeIdAttributeValueF1);
  ASSERT_NE(vignette.name, nullptr);
  ASSERT_NE(letterbox.name, nullptr);
  attributes.assign(hints.mpAttributeLayout->GetTotalSize() / sizeof(float), 0.0f);
  parser->EndAttributes();
  constexpr uint32 kGrey = 0x808080;

  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
  for (const auto& [x, y] : {std::pair{16, 16}, {0, 0}, {16, 0}, {31, 31}}) EXPECT_EQ(Rgb(x, y), kGrey) << x << "," << y;

  attributes[letterbox.offset / 4] = 0.25f;  // an eighth of the 32 rows at each end
  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
  for (int y : {0, 3, 28, 31}) EXPECT_EQ(Rgb(16, y), 0u) << "row " << y;
  for (int y : {4, 16, 27}) EXPECT_EQ(Rgb(16, y), kGrey) << "row " << y;

  attributes[letterbox.offset / 4] = 0.0f;
  attributes[vignette.offset / 4] = 1.0f;      // black at full strength
  attributes[vignette.offset / 4 + 1] = 1.0f;  // the reach
  ASSERT_TRUE(DrawMaterial("postprocessingmaterial", {}, 0xFF000000 | kGrey));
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
