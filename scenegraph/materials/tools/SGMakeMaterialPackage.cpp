// Build tool: packs the tool's material scripts into their package.
//   SGMakeMaterialPackage <folder of *.matShad sources> <target.package>
#include <cstdio>
#include <string>

#include "scenegraph/materials/PackedScripts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <script folder> <target.package>\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!SGPackMaterialScripts(argv[1], argv[2], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
