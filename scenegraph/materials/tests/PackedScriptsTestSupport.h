#pragma once
// The tool's material scripts as the program reads them: the sources of the
// data folder packed by the build tool's routine into a package of a
// temporary folder, opened as a segment of a resource manager the test's
// framework serves, and read through "packed:/" paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "scenegraph/materials/PackedScripts.h"

namespace nPackedScriptsTest {

// The script sources of the source tree.
inline std::string ScriptSourceFolder() { return std::string(JQ_TEST_SOURCE_DIR) + "/../../../data/Res/Materials"; }

class PackedScripts {
 public:
  PackedScripts() = default;
  PackedScripts(const PackedScripts&) = delete;
  PackedScripts& operator=(const PackedScripts&) = delete;
  ~PackedScripts() { Close(); }

  // Packs the scripts of `source` into `folder` (a new temporary folder when
  // empty) and serves the package through a resource manager of `framework`.
  void Open(cJQFrameWork& framework, const std::string& source = ScriptSourceFolder(), std::string folder = "") {
    if (folder.empty()) {
      char pattern[] = "/tmp/jq-packed-scripts-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      folder = pattern;
      msOwnFolder = folder;
    }
    msPackage = folder + "/ToolMaterials.package";
    std::string error;
    ASSERT_TRUE(SGPackMaterialScripts(source, msPackage, error)) << error;
    mpFrameWork = &framework;
    mpManager = new cJQResourceManager();
    ASSERT_TRUE(framework.RegisterService(mpManager));
    mpSegment = new cJQDBSegmentPackedFile();
    mpSegment->AddRef();
    ASSERT_TRUE(mpSegment->Init());
    ASSERT_TRUE(mpSegment->SetPath(cJQString(msPackage.c_str())));
    ASSERT_TRUE(mpSegment->Open(true, false));
    ASSERT_TRUE(mpManager->AddSegment(mpSegment));
  }
  void Close() {
    if (mpManager) {
      mpManager->Stop();
      mpFrameWork->UnregisterService(mpManager);
      mpManager = nullptr;
    }
    if (mpSegment) {
      mpSegment->Close();
      mpSegment->Release();
      mpSegment = nullptr;
    }
    if (!msOwnFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(msOwnFolder, ec);
      msOwnFolder.clear();
    }
  }
  const std::string& PackagePath() const { return msPackage; }

 private:
  cJQFrameWork* mpFrameWork = nullptr;
  cJQResourceManager* mpManager = nullptr;
  cJQDBSegmentPackedFile* mpSegment = nullptr;
  std::string msPackage;
  std::string msOwnFolder;
};

}  // namespace nPackedScriptsTest
