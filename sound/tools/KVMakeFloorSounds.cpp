// Build tool: writes the tool's floor sounds (XA, made by our own synthesis and encoder) into
// a sound folder. Usage: KVMakeFloorSounds <sound folder>
#include <cstdio>

#include "sound/KVFloorSounds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <sound folder>\n", argv[0]);
    return 2;
  }
  if (!KVWriteFloorSounds(argv[1])) {
    std::fprintf(stderr, "cannot write the floor sounds into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
