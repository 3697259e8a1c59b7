// Reads arbitrary bytes as a UI script under a headless window manager, a
// control manager and a started UI-script manager, writes every created
// record's window back as one record, reads that record on its own and
// writes it again. The two writes must be equal for windows without class
// keys; a control may keep a state from the first record that no key names
// (a key its reader ignored left a default in place, a key applied before
// another changed it), so for controls the text written from a written
// record must not change any more (the third write equals the second).
// Records whose first write holds a value the format cannot carry back (an
// unquoted word with a blank, a quote, an angle bracket or an equals sign in
// it, such as a font name with blanks) are left out.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptMgr.h"
#include "ui/script/JQWinScriptWriter.h"
#include "ui/tests/support/UIScriptServices.h"

namespace {

struct sWorld {
  cJQFrameWork framework;
  cJQWinMgrW32* windows = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  sWorld() {
    nUITest::cUIScriptServices services;
    services.Start(framework, true);
    windows = services.windows;
    controls = services.controls;
    scripts = services.scripts;
  }
};

// True when every value of the record reads back as one value: quoted texts
// run to their closing quote, every other value to the next blank and holds
// none of '"', '<', '>' and '='; the only word without "=" is "autofit".
bool CarriesBack(const std::string& record) {
  const std::string head = "<LEGACY ";
  if (record.compare(0, head.size(), head) != 0 || record.size() < head.size() + 2) return false;
  const size_t end = record.size() - 2;  // ">\n"
  size_t at = head.size();
  while (at < end) {
    const size_t blank = record.find(' ', at);
    const size_t equals = record.find('=', at);
    if (equals == std::string::npos || (blank != std::string::npos && blank < equals)) {
      if (record.compare(at, blank - at, "autofit") != 0) return false;
      at = blank + 1;
      continue;
    }
    size_t value = equals + 1;
    if (value < end && record[value] == '"') {
      const size_t close = record.find('"', value + 1);
      if (close == std::string::npos || close + 1 >= record.size() || record[close + 1] != ' ') return false;
      at = close + 2;
      continue;
    }
    const size_t stop = record.find(' ', value);
    if (stop == std::string::npos) return false;
    for (size_t i = value; i < stop; ++i)
      if (std::strchr("\"<>=", record[i])) return false;
    if (stop == value) return false;  // an empty value is no value
    at = stop + 1;
  }
  return at == end;
}

[[noreturn]] void Fail(const std::string& first, const std::string& second) {
  std::fprintf(stderr, "first write:  %s\nsecond write: %s\n", first.c_str(), second.c_str());
  __builtin_trap();
}

std::string Written(cIJQWin* window) {
  cJQString text;
  JQWinScriptWriteRecord(window, text);
  return std::string(text.Data(), text.Length());
}

// The record read on its own and written again.
std::string WrittenAgain(sWorld* world, const std::string& record) {
  cIJQWinScriptItemList* again = world->scripts->ParseText(cJQString(record.c_str()));
  if (!again || again->Count() != 1 || !again->GetWindowAt(0) || !again->GetWindowAt(0)->GetFlag(winflag_created))
    Fail(record, "<not read back>");
  const std::string text = Written(again->GetWindowAt(0));
  again->Release();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sWorld* world = new sWorld();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // scripts end at the first zero byte
  cIJQWinScriptItemList* list = world->scripts->ParseText(cJQString(text.c_str()));
  if (list) {
    for (uint32 i = 0; i < list->Count(); ++i) {
      cIJQWin* window = list->GetWindowAt(i);
      // A control whose Create failed (no font in this world) holds no state
      // of its class to write back.
      if (!window || !window->GetFlag(winflag_created)) continue;
      const std::string once = Written(window);
      if (once.size() < 10 || once.compare(once.size() - 2, 2, ">\n") != 0) __builtin_trap();
      if (!CarriesBack(once)) continue;
      const std::string twice = WrittenAgain(world, once);
      if (twice == once) continue;
      // A control may keep a state from the first record that no key names
      // (a key its reader ignored left a default in place, or a key applied
      // before another one changed it); from a written record on, the text
      // must stay as it is. Windows without class keys must give the same
      // text at once.
      cJQString classKeys;
      if (!JQWinScriptWriteClassKeys(window, JQWinScriptWriteClassIDs(window, classKeys), classKeys)) Fail(once, twice);
      const std::string thrice = WrittenAgain(world, twice);
      if (thrice != twice) Fail(twice, thrice);
    }
    list->Release();
  }
  world->windows->ProcessDeleteLater();
  return 0;
}
