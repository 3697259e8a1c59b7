#pragma once
// Drawing billboards through the display list with the shipped material
// scripts: the shaders the parser builds for the billboard materials, a
// viewer over the whole default target and a fixture that serves the
// scripts from a package and draws frames of a node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/JQDirector.h"
#include "persist/JQDBPackageFile.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/tests/display_list_test_support.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/PackedScripts.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/ShapeRefNode.h"

namespace textouttest {

// The shaders `parser` builds for the billboard materials: each billboard
// definition is handed over as filed (its own name and the script it
// instantiates).
struct BillboardShaders final : cIRenderPartShaderLookup {
  cMaterialParser* parser = nullptr;
  std::vector<std::pair<cJQRefPtr<cMaterialDefinition>, cJQRefPtr<cShader>>> built;
  cShader* GetShader(sint32 handle, const cRenderShaderContext& key, bool, uint32, uint32) override {
    cMaterialInfo info;
    MaterialManagerInstance().GetMaterialInfo(&info, handle);
    if (!info.definition) return nullptr;
    cJQRefPtr<cMaterialDefinition> d(new cMaterialDefinition());
    d->SetMaterialName(info.definition->GetMaterialName());
    d->SetDefinitionName(info.definition->GetDefinitionName());
    for (uint32 i = 0; i < info.definition->GetParameterCount(); ++i) {
      const auto [name, value] = info.definition->GetParameter(i);
      d->SetParameter(name, value);
    }
    cShader* shader = nullptr;
    EXPECT_EQ(parser->CreateShader(&shader, d.get(), nullptr, key), kShaderErrorNone);
    cJQRefPtr<cShader> held;
    held.Attach(shader);
    built.emplace_back(d, held);
    return shader;
  }
};

// The whole 64 x 48 default target, cleared to opaque blue.
struct BlueTargetViewer final : sgtest::cTestViewer {
  BlueTargetViewer() {
    clear.mnFlags = 3;
    clear.mColor[3] = 1.0f;  // {alpha, red, green, blue}
  }
};

// The managers and shape settings a billboard needs, the font from
// FontSource(), and the shipped material scripts as the program reads them:
// packed into a package in a new folder (named from `folderPattern`, ending
// in XXXXXX) that the resource manager serves, run from
// "packed:/config.matShad", with the display list building its shaders
// from them.
class BillboardScriptsTest : public sgtest::DisplayListTestBase {
 protected:
  explicit BillboardScriptsTest(const char* folderPattern) : mFolderPattern(folderPattern) {}
  virtual cISGFontSource* FontSource() = 0;

  void SetUp() override {
    DisplayListTestBase::SetUp();
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    SGShapesProvideLODSwitch(0);
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().Start();
    TextureManagerInstance().Start();
    SGProvideFontSource(FontSource());
    parser = new cMaterialParser();
    parser->AddRef();
    ASSERT_TRUE(parser->RegisterBuiltinCommands(true));
    std::string folder = mFolderPattern;
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    scriptFolder = folder;
    const std::string package = scriptFolder + "/ToolMaterials.package";
    std::string error;
    ASSERT_TRUE(SGPackMaterialScripts(std::string(JQ_TEST_SOURCE_DIR) + "/../../../data/Res/Materials", package,
                                      error))
        << error;
    scripts = new cJQDBSegmentPackedFile();
    scripts->AddRef();
    ASSERT_TRUE(scripts->Init());
    ASSERT_TRUE(scripts->SetPath(cJQString(package.c_str())));
    ASSERT_TRUE(scripts->Open(true, false));
    ASSERT_TRUE(mManager->AddSegment(scripts));
    parser->SetFileAccess(new cKVPackedPathHandler());
    try {
      parser->ParseFile("packed:/config.matShad", 0);
    } catch (const cIJQExceptionBase& e) {
      FAIL() << e.GetText();
    }
    shaders.parser = parser;
    list->SetShaderLookup(&shaders);
  }
  void TearDown() override {
    shaders.built.clear();
    if (list) list->SetShaderLookup(nullptr);
    if (parser) {
      parser->SetFileAccess(nullptr);
      parser->Release();
    }
    if (scripts) {
      mManager->RemoveSegment(scripts);
      scripts->Close();
      scripts->Release();
    }
    std::error_code ec;
    if (!scriptFolder.empty()) std::filesystem::remove_all(scriptFolder, ec);
    SGProvideFontSource(nullptr);
    MaterialManagerInstance().Shutdown();
    TextureManagerInstance().Shutdown();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    DisplayListTestBase::TearDown();
  }
  // Frame `number` of the node with an identity camera and projection.
  std::vector<uint32> DrawFrame(cShapeRefNode* node, uint32 number) {
    BlueTargetViewer viewer;
    list->BeginFrame(number);
    list->BeginScene();
    const float origin[2] = {0, 0}, size[2] = {1, 1}, depth[2] = {0, 1};
    auto* view = static_cast<cDisplayListViewContext*>(
        list->BeginView(&viewer, origin, size, depth, cTransform(), cMatrix4::Identity(), cMatrix4::Identity()));
    EXPECT_NE(view, nullptr);
    if (view) node->AddToDisplayList(view, '?');
    list->EndView(0, nullptr, 0);
    list->EndScene();
    mDevice->Finish();
    return sgtest::ReadTarget(mDevice->GetRenderTarget(0));
  }

  cMaterialParser* parser = nullptr;
  cJQDBSegmentPackedFile* scripts = nullptr;
  std::string scriptFolder;
  BillboardShaders shaders;

 private:
  const char* mFolderPattern;
};

}  // namespace textouttest
