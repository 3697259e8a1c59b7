// Build tool: makes the tool's own textures (the preview's "floor-grid")
// into the tool texture package.
//   KVMakeToolTextures <target.package>
#include <cstdio>

#include "app/screens/KVToolTextures.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <target.package>\n", argv[0]);
    return 2;
  }
  // The scene graph's names and its texture image class, as the program has them.
  SGMaterialsInstall();
  cSGClassRegistry::Instance()->RegisterClass(kClsidImageData);
  if (!KVWriteToolTexturePackage(argv[1])) {
    std::fprintf(stderr, "%s: the tool texture package could not be written\n", argv[1]);
    return 1;
  }
  return 0;
}
