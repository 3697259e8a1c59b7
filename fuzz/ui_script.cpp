// Runs arbitrary bytes as a UI script under a headless window manager and a
// started UI-script manager: every malformed script must end in a failed
// parse or a partial window tree, never a crash, a hang or a window left
// behind once the list is released. The first byte chooses whether the
// records go under a parent window given with SetParentWindow.
#include <cstdint>
#include <string>

#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptMgr.h"

namespace {

// A window class of the test director whose Create asks the manager for
// another script (the manager must refuse it and go on).
class cReentrantWin : public cJQWin {
 public:
  bool Create() override {
    if (cIJQWinScriptMgr* m = JQGetWinScriptMgr()) {
      cIJQWinScriptItemList* list = m->ParseText(cJQString("<LEGACY clsid=JQWin id=1>"));
      if (list) list->Release();
    }
    return cJQWin::Create();
  }
};

class cFuzzClasses : public cJQCOMDirector {
 public:
  cFuzzClasses() {
    RegisterClass(0x7E570001, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cReentrantWin())); });
  }
  uint32 GetDirectorId() override { return 0x7E570000; }
};

struct sWorld {
  cJQFrameWork framework;
  cFuzzClasses classes;
  cJQWinMgrW32* windows = nullptr;
  cJQWinScriptMgr* scripts = nullptr;
  sWorld() {
    JQSetFrameWork(&framework);
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    module->AddSubDirector(&classes);
    framework.GetCOM()->Start();
    windows = new cJQWinMgrW32();
    windows->AddRef();
    framework.RegisterService(windows);
    windows->Start();
    windows->GetMainWindow()->SetArea(0, 0, 640, 480);
    scripts = new cJQWinScriptMgr();
    scripts->AddRef();
    framework.RegisterService(scripts);
    scripts->Start();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sWorld* world = new sWorld();
  if (size == 0) return 0;
  cIJQWin* main = world->windows->GetMainWindow();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.c_str();  // scripts end at the first zero byte
  if (data[0] & 1) world->scripts->SetParentWindow(main);
  cIJQWinScriptItemList* list = world->scripts->ParseText(cJQString(text.c_str()));
  if (list) {
    for (uint32 i = 0; i < list->Count(); ++i) list->GetWindowAt(i);
    list->Release();
  }
  if (main->GetChildCount() != 0) __builtin_trap();  // released records take their windows along
  if (world->scripts->GetParentDepth() != 0) __builtin_trap();
  world->windows->ProcessDeleteLater();
  return 0;
}
