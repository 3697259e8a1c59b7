// Build tool: packs the tool's UI source folder (scripts, images, texts) into
// its UI package.
//   KVMakeUIPackage <source folder> <target.package>
#include <cstdio>

#include "app/KVUIPackage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source folder> <target.package>\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!KVWriteUIPackage(argv[1], argv[2], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
