// Reads arbitrary bytes as a text file line by line (8-bit and 16-bit text)
// and as a command line; every read must end and make progress.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_temp.h"
#include "framework/core/JQString.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = JQFuzzTempPath("text.txt");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  {
    cJQTextFile text(path.c_str());
    cJQString line;
    size_t lines = 0;
    while (text.ReadLine(line)) {
      if (++lines > size + 1) std::abort();  // every line consumes at least one byte
    }
  }
  const std::string command(reinterpret_cast<const char*>(data), size);
  cJQCommandLine commandLine(command.c_str());
  cJQString value;
  commandLine.GetOptionValue(cJQString("name"), value, true);
  commandLine.GetSwitchValue('o', value, true);
  commandLine.InsertWord(cJQString("x y"), 1);
  cJQString rebuilt;
  commandLine.GetCommandLine(rebuilt);
  cJQCommandLine again(rebuilt.ToChar());
  if (again.GetWordCount() < 1) std::abort();
  return 0;
}
