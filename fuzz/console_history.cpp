// The debug console's history file (the user names it with "history -file")
// of any content: 8-bit text, 16-bit text with its byte-order mark, long
// lines, NULs. Loading never crashes; every entry is at most 256 bytes and
// ends on a whole UTF-8 sequence when the line was valid UTF-8; the history
// never holds more entries than its maximum; and it saves again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/KVDebugConsole.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = JQFuzzTempPath("history.txt");
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  cJQRefPtr<cKVDebugConsole> console(new cKVDebugConsole());
  console->SetMaxHistory(size > 0 ? data[0] % 120 : 100);
  console->SetHistoryFile(file.c_str());
  for (const std::string& entry : console->GetHistory())
    if (entry.size() > kKVConsoleMaxHistoryLine) __builtin_trap();
  if (console->GetHistory().size() > console->GetMaxHistory()) __builtin_trap();
  if (console->GetHistoryPosition() != console->GetHistory().size()) __builtin_trap();
  console->SaveHistory();
  console->SetHistoryFile("");
  return 0;
}
