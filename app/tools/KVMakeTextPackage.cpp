// Build tool: turns the tool's text source into its text package.
//   KVMakeTextPackage <source.txt> <target.package>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/KVTextSource.h"

// Exits with 2 for a wrong argument count, 1 when reading, parsing or writing fails, and 0 on
// success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.txt> <target.package>\n", argv[0]);
    return 2;
  }
  // Binary mode hands the parser the file's bytes with line ends unconverted.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sKVTextSourceList> lists;
  std::string error;
  // The target path is not used until parsing succeeds, so a source error leaves an existing
  // package as it was.
  if (!KVParseTextSource(text.str(), lists, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!KVWriteTextPackage(lists, argv[2], error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
