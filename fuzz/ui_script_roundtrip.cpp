// Reads arbitrary bytes as a UI script under a headless window manager, a
// control manager and a started UI-script manager, writes every record's
// window back as one record, reads that record again and writes it again:
// the two writes must be equal. Records whose first write holds a value the
// format cannot carry back (an unquoted word with a blank, a quote, an angle
// bracket or an equals sign in it, such as a font name with blanks) are left
// out of the comparison.
#include <cstdint>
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

namespace {

struct sWorld {
  cJQFrameWork framework;
  cJQWinMgrW32* windows = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  sWorld() {
    JQSetFrameWork(&framework);
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    framework.GetCOM()->Start();
    windows = new cJQWinMgrW32();
    windows->AddRef();
    framework.RegisterService(windows);
    windows->Start();
    windows->GetMainWindow()->SetArea(0, 0, 640, 480);
    controls = new cJQWinCtrlMgr();
    controls->AddRef();
    framework.RegisterService(controls);
    controls->Start();
    scripts = new cJQWinScriptMgr();
    scripts->AddRef();
    framework.RegisterService(scripts);
    scripts->Start();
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

std::string Written(cIJQWin* window) {
  cJQString text;
  JQWinScriptWriteRecord(window, text);
  return std::string(text.Data(), text.Length());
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
      if (!window) continue;
      const std::string once = Written(window);
      if (once.size() < 10 || once.compare(once.size() - 2, 2, ">\n") != 0) __builtin_trap();
      if (!CarriesBack(once)) continue;
      cIJQWinScriptItemList* again = world->scripts->ParseText(cJQString(once.c_str()));
      if (!again || again->Count() != 1 || !again->GetWindowAt(0)) __builtin_trap();
      const std::string twice = Written(again->GetWindowAt(0));
      again->Release();
      if (twice != once) __builtin_trap();
    }
    list->Release();
  }
  world->windows->ProcessDeleteLater();
  return 0;
}
