#pragma once
// What the pattern helpers' tests share: a fixture with a scratch folder
// and reading an image surface back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/JQImageSurface.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace patterntest {

// The materials' services installed, the name table ready and a new folder
// `mDir` in the temporary directory (its name made from `pattern`, which ends
// in XXXXXX), removed with all it holds after the test.
class ScratchFolderTest : public ::testing::Test {
 protected:
  explicit ScratchFolderTest(const char* pattern) : mPattern(pattern) {}
  void SetUp() override {
    SGMaterialsInstall();
    NameTableInstance().Init();
    std::string t = (std::filesystem::temp_directory_path() / mPattern).string();
    mDir = ::mkdtemp(t.data());
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }
  std::string mDir;

 private:
  const char* mPattern;
};

// The surface's 32-bit pixels, row by row, through a read lock.
inline std::vector<uint32> ReadSurfaceTexels(cIJQImageSurface* surface) {
  std::vector<uint32> out;
  EXPECT_TRUE(surface->Lock(kJQSurfaceLockRead));
  for (sint32 y = 0; y < surface->GetHeight(); ++y)
    for (sint32 x = 0; x < surface->GetWidth(); ++x) {
      uint32 p;
      std::memcpy(&p, surface->GetBits() + size_t(y) * surface->GetPitch() + size_t(x) * 4, 4);
      out.push_back(p);
    }
  surface->Unlock(kJQSurfaceLockRead);
  return out;
}

}  // namespace patterntest
