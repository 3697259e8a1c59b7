/*
 * Makes the script module's four classes creatable by class id, then at start creates the manager
 * through COM and hands it to the framework as a service.
 */
#include "ui/script/JQWinScriptDirector.h"

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "ui/script/JQWinCustom.h"
#include "ui/script/JQWinLegacyFormat.h"
#include "ui/script/JQWinScriptMgr.h"

cJQWinScriptDirector::cJQWinScriptDirector() {
  RegisterClass(kJQWinScriptMgrClassID, &JQNewWinScriptMgr);
  RegisterClass(kJQWinScriptItemListClassID, &JQNewWinScriptItemList);
  RegisterClass(kJQWinLegacyFormatClassID, &JQNewWinLegacyFormat);
  RegisterClass(kJQWinCustomClassID, &JQNewWinCustom);
}

uint32 cJQWinScriptDirector::GetDirectorId() { return kJQWinScriptDirectorID; }

bool cJQWinScriptDirector::OnStart(cIJQCOM* com) {
  if (!com) com = JQCOMInstance();
  if (!com) return true;
  cJQRefPtr<cIJQSystemService> service;
  // Every way out of this method returns true: without COM, a manager or a framework, the service
  // is left unregistered and no failure is reported.
  if (!com->CreateObject(kJQWinScriptMgrClassID, kIIDJQSystemService, service.AsOutVoid()) || !service) return true;
  cIJQFrameWork* framework = com->GetFrameWork();
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->RegisterService(service.get());
  return true;
}

cJQWinScriptDirector* JQGetWinScriptDirector() {
  // Never deleted, so it can still be used while static objects are destroyed at exit.
  static cJQWinScriptDirector* director = new cJQWinScriptDirector();
  return director;
}
