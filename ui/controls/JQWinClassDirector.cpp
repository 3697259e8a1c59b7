#include "ui/controls/JQWinClassDirector.h"

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinAccelerator.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinDragDropMgr.h"
#include "ui/controls/JQWinFileBrowser.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/controls/JQWinText.h"
#include "ui/controls/JQWinTreeView.h"
// Value controls.
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/controls/JQWinToolTip.h"
// Text entry.
#include "ui/controls/JQWinLineInput.h"
#include "ui/controls/JQWinTextEdit.h"
// Lists: the list box, the combo box and the pie menu.
#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinListBox.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/manager/JQWinMgr.h"
// The ticker, the folders, the input-method windows and the debug display.
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinTextTicker.h"
#include "ui/debug/JQWinDebugDisplay.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/manager/JQWinIMESupport.h"
#include "ui/manager/JQWinMgrW32.h"

cJQWinMgrClassDirector::cJQWinMgrClassDirector() {
  RegisterClass(kClassJQWinMgr, &JQNewWinMgr);
  RegisterClass(kJQWinIMEManagerClassID, &JQNewWinIMEManager);
}

cJQWinClassDirector::cJQWinClassDirector() {
  AddSubDirector(JQGetWinMgrClassDirector());
  // In the table's order; rows of controls still to come join as they land.
  RegisterClass(kJQWinCtrlMgrClassID, &JQNewWinCtrlMgr);
  RegisterClass(kJQWinDragDropMgrClassID, &JQNewWinDragDropMgr);
  RegisterClass(kJQWinFlatRectClassID, &JQNewWinFlatRect);
  RegisterClass(kJQWinTextClassID, &JQNewWinText);
  RegisterClass(kJQWinBMPClassID, &JQNewWinBMP);
  RegisterClass(kJQWinOutlineClassID, &JQNewWinOutline);
  RegisterClass(kJQWinClassID, &JQNewWin);
  RegisterClass(kJQWinAcceleratorClassID, &JQNewWinAccelerator);
  // Value controls: slider, scroll bars, option group and spinner.
  RegisterClass(kJQWinSliderClassID, &JQNewWinSlider);
  RegisterClass(kJQWinScrollbarClassID, &JQNewWinScrollbar);
  RegisterClass(kJQWinScrollbar2ClassID, &JQNewWinScrollbar2);
  RegisterClass(kJQWinOptGrpClassID, &JQNewWinOptGrp);
  RegisterClass(kJQWinSpinnerClassID, &JQNewWinSpinner);

  // Tooltips, the button, the generic framed window and the message-box dialog.
  RegisterClass(kJQWinToolTipMgrClassID, &JQNewWinToolTipMgr);
  RegisterClass(kJQWinGenClassID, &JQNewWinGen);
  RegisterClass(kJQWinDlgClassID, &JQNewWinDlg);
  RegisterClass(kJQWinBtnClassID, &JQNewWinBtn);
  // Text entry: the text edit and the single-line input.
  RegisterClass(kJQWinTextEditClassID, &JQNewWinTextEdit);
  RegisterClass(kJQWinLineInputClassID, &JQNewWinLineInput);
  // The tree view.
  RegisterClass(kJQWinTreeViewClassID, &JQNewWinTreeView);
  // The grid.
  RegisterClass(kJQWinGridClassID, &JQNewWinGrid);
  // Lists: the list box, the combo box and the pie menu.
  RegisterClass(kJQWinListBoxClassID, &JQNewWinListBox);
  RegisterClass(kJQWinComboClassID, &JQNewWinCombo);
  RegisterClass(kJQWinPieMenuClassID, &JQNewWinPieMenu);
  // The file browser.
  RegisterClass(kJQWinFileBrowserClassID, &JQNewWinFileBrowser);
  // The text ticker and the tabbed folders.
  RegisterClass(kJQWinTextTickerClassID, &JQNewWinTextTicker);
  RegisterClass(kJQWinFoldersClassID, &JQNewWinFolders);
  // Input-method support: the watcher service and its two windows.
  RegisterClass(kJQWinIMEWatcherClassID, &JQNewWinIMEWatcher);
  RegisterClass(kJQWinIMECompositionClassID, &JQNewWinIMEComposition);
  RegisterClass(kJQWinIMECandidatesClassID, &JQNewWinIMECandidates);
  // The debug display and its data service.
  RegisterClass(kJQRTDServiceClassID, &JQNewRTDService);
  RegisterClass(kJQWinDebugDisplayClassID, &JQNewWinDebugDisplay);
}

bool cJQWinClassDirector::OnStart(cIJQCOM* com) {
  cIJQFrameWork* framework = com ? com->GetFrameWork() : nullptr;
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->AttachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  if (!com) return true;
  for (uint32 clsid : {kClassJQWinMgr, kJQWinCtrlMgrClassID}) {
    cJQRefPtr<cIJQSystemService> service;
    if (!com->CreateObject(clsid, kIIDJQSystemService, service.AsOutVoid()) || !service) continue;
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

cJQWinMgrClassDirector* JQGetWinMgrClassDirector() {
  static cJQWinMgrClassDirector* director = new cJQWinMgrClassDirector();
  return director;
}

cJQWinClassDirector* JQGetWinClassDirector() {
  static cJQWinClassDirector* director = new cJQWinClassDirector();
  return director;
}
