#pragma once
// The window manager, the control manager (when asked for) and the UI-script
// manager, registered with a framework and started in that order, with the
// control classes and the script classes (and any further classes) joined to
// the module's class director first: the world the UI-script benchmarks and
// fuzz targets read layouts in. The services keep the reference taken here
// until their owner releases them.
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/manager/JQWinMgrW32.h"
#include "ui/script/JQWinScriptDirector.h"
#include "ui/script/JQWinScriptMgr.h"

namespace nUITest {

struct cUIScriptServices {
  cJQWinMgrW32* windows = nullptr;
  cJQWinCtrlMgr* controls = nullptr;
  cJQWinScriptMgr* scripts = nullptr;

  void Start(cJQFrameWork& framework, bool withControls, cJQCOMDirector* moreClasses = nullptr) {
    JQSetFrameWork(&framework);
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    module->AddSubDirector(JQGetWinScriptDirector());
    if (moreClasses) module->AddSubDirector(moreClasses);
    framework.GetCOM()->Start();
    windows = new cJQWinMgrW32();
    windows->AddRef();
    framework.RegisterService(windows);
    windows->Start();
    windows->GetMainWindow()->SetArea(0, 0, 640, 480);
    if (withControls) {
      controls = new cJQWinCtrlMgr();
      controls->AddRef();
      framework.RegisterService(controls);
      controls->Start();
    }
    scripts = new cJQWinScriptMgr();
    scripts->AddRef();
    framework.RegisterService(scripts);
    scripts->Start();
  }
};

}  // namespace nUITest
