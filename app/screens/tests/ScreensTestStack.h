#pragma once
// The tool-screen test fixture: the UI test stack of the window toolkit (a
// headless output window, synthetic input, frames read back) with a started
// control manager, the framework's object factory serving the window, script
// and connection classes, the tool's data folders in a temporary tree, a
// resource manager holding the tool's UI package (the scripts of data/UI,
// packed as the build packs them) and the UI-script manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/screens/KVScriptDialog.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQDirector.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nScreensTest {

// The tool's data source folder (the tests sit in app/screens/tests).
inline std::string DataSource() { return std::string(JQ_TEST_SOURCE_DIR) + "/../../../data"; }

// The UI scripts of data/UI as package records: <group>/<instance>[_name].ui.
inline std::vector<jqrestest::Rec> ToolScripts() {
  std::vector<jqrestest::Rec> out;
  for (const auto& dir : std::filesystem::directory_iterator(DataSource() + "/UI")) {
    if (!dir.is_directory()) continue;
    const uint32 group = uint32(std::stoul(dir.path().filename().string(), nullptr, 16));
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      if (file.path().extension() != ".ui") continue;
      const uint32 instance = uint32(std::stoul(file.path().stem().string(), nullptr, 16));
      std::ifstream in(file.path());
      std::stringstream text;
      text << in.rdbuf();
      out.push_back({{kUIScriptType, group, instance, 0}, text.str()});
    }
  }
  return out;
}

class cScreensStack : public nUITest::cUIControlsStack {
 public:
  void StartScreens(sint32 width, sint32 height, std::vector<jqrestest::Rec> extra = {}) {
    folders = std::make_unique<jqrestest::TestDataFolders>(tree);
    folders->Setup();
    JQSetDataFolders(folders.get());
    tree.MakeDir("Game/Res/UI");
    tree.MakeDir("Game/Sys");
    StartControls(width, height);
    if (testing::Test::HasFatalFailure()) return;
    JQResetModuleCOMDirector();
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    module->AddSubDirector(JQGetConnectionModuleDirector());
    if (cIJQCOM* com = JQCOMInstance()) com->Start();
    resources = new cJQResourceManager();
    resources->AddRef();
    framework.RegisterService(resources);
    std::vector<jqrestest::Rec> records = ToolScripts();
    records.insert(records.end(), extra.begin(), extra.end());
    Package("Game/Res/UI/ToolUI.package", records);
    scripts = new cJQWinScriptMgr();
    scripts->AddRef();
    framework.RegisterService(scripts);
    ASSERT_TRUE(scripts->Start());
    KVResetScriptScreenSize();
  }
  void StopScreens() {
    if (main) main->DestroyChildren();
    if (mgr) mgr->ProcessDeleteLater();
    if (scripts) {
      scripts->Stop();
      framework.UnregisterService(scripts);
      scripts->Release();
      scripts = nullptr;
    }
    if (resources) {
      framework.UnregisterService(resources);
      resources->Stop();
      resources->Release();
      resources = nullptr;
    }
    for (cJQDBSegment* s : segments) s->Release();
    segments.clear();
    if (cIJQCOM* com = JQCOMInstance()) com->Stop();
    JQResetModuleCOMDirector();
    StopControls();
    JQResetModuleCOMDirector();
    JQSetDataFolders(nullptr);
    KVResetScriptScreenSize();
  }
  // Writes a package into the tree and opens it as a segment, searched first.
  void Package(const std::string& relative, const std::vector<jqrestest::Rec>& records) {
    jqrestest::WritePackage(tree.Path(relative), records);
    auto* p = new cJQDBSegmentPackedFile();
    p->AddRef();
    p->Init();
    p->SetPath(cJQString(tree.Path(relative).c_str()));
    ASSERT_TRUE(p->Open(true, false));
    resources->AddSegmentFirst(p);
    segments.push_back(p);
  }
  // A plain window of the manager, optionally a child of `parent`.
  cJQRefPtr<nUITest::cLogWin> Win(uint32 id, cJQRect area, cIJQWin* parent = nullptr) {
    cJQRefPtr<nUITest::cLogWin> w(new nUITest::cLogWin(id, area, nullptr));
    if (parent) {
      EXPECT_TRUE(parent->AddChild(w));
    }
    return w;
  }
  // The centre of a descendant's screen rectangle.
  bool CentreOf(cIJQWin* root, uint32 id, sint32* x, sint32* y) {
    cIJQWin* w = root ? root->FindDescendantByID(id) : nullptr;
    if (!w) return false;
    const cJQRect r = w->GetScreenAreaRef();
    *x = (r.left + r.right) / 2;
    *y = (r.top + r.bottom) / 2;
    return true;
  }

  jqrestest::TempTree tree;
  std::unique_ptr<jqrestest::TestDataFolders> folders;
  cJQResourceManager* resources = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  std::vector<cJQDBSegment*> segments;
};

}  // namespace nScreensTest
