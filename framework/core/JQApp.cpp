/*
 * Answers interface queries for the application base and passes service registration on to the
 * current framework instance, reporting false while there is none.
 */
#include "framework/core/JQApp.h"

#include "framework/core/JQFrameWork.h"

cJQApp::cJQApp(uint32 classId, const char* name)
    : cJQSystemService(classId, kJQPriorityApp), msName(name ? name : "") {}

bool cJQApp::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQApp) {
    *out = static_cast<cIJQApp*>(this);
    // Only this branch counts its own reference; other ids leave that to the base.
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

bool cJQApp::RegisterService(cIJQSystemService* service) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  return framework && framework->RegisterService(service);
}

cIJQFrameWork* cJQApp::GetFrameWork() { return JQFrameWorkInstance(); }
