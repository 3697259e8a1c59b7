/*
 * Ties four class ids to factory functions and, at start, has one message server made and entered
 * in the framework's service table. The constructor only fills the factory table; objects come
 * into being when the COM object is asked for them.
 */
#include "framework/core/JQFrameWorkCoreDirector.h"

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQQueueRegistry.h"

namespace {

cIJQUnknown* NewMessageServer() { return static_cast<cIJQSystemService*>(new cJQMessageServer()); }
cIJQUnknown* NewQueueRegistry() { return static_cast<cIJQSystemService*>(new cJQMessageQueueRegistry()); }
cIJQUnknown* NewMessage() { return JQNewMessage(); }
// The flagged message comes from the module with the streams; without its
// factory the class creates nothing.
cIJQUnknown* NewFlaggedMessage() {
  tJQFlaggedMessageFactory factory = JQGetFlaggedMessageFactory();
  return factory ? factory() : nullptr;
}

}  // namespace

cJQFrameWorkCoreDirector::cJQFrameWorkCoreDirector() {
  RegisterClass(kCLSIDJQMessageServer, &NewMessageServer);
  RegisterClass(kCLSIDJQMessageQueueRegistry, &NewQueueRegistry);
  RegisterClass(kCLSIDJQMessage, &NewMessage);
  RegisterClass(kCLSIDJQFlaggedMessage, &NewFlaggedMessage);
}

// True on every path, so a missing COM object, a failed creation or a refused registration does
// not show in the answer.
bool cJQFrameWorkCoreDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  cJQRefPtr<cIJQSystemService> server;
  if (com->CreateObject(kCLSIDJQMessageServer, kIIDJQSystemService, server.AsOutVoid()) && server) {
    // The COM object's own framework is preferred; the process global stands in when it has none.
    cIJQFrameWork* framework = com->GetFrameWork();
    if (!framework) framework = JQFrameWorkInstance();
    if (framework) framework->RegisterService(server.get());
  }
  return true;
}

cJQFrameWorkCoreDirector* JQGetFrameWorkCoreDirector() {
  static cJQFrameWorkCoreDirector* director = new cJQFrameWorkCoreDirector();
  return director;
}
