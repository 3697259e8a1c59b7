/*
 * Hands the factories of six classes and two sub-directors to the base class in the constructor,
 * then builds three of those classes at start through the COM object and registers each as a
 * service. The painter classes are only registered here, so no painter is made at start. One
 * shared director is built lazily and is never deleted.
 */
#include "graphics/canvas/JQGraphic4ModuleDirector.h"

#include "draw2d/JQDraw2DDirector.h"
#include "fonts/JQFontCOMDirector.h"
#include "framework/core/JQSystemService.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4Draw2DHolder.h"
#include "graphics/canvas/JQGraphic4Painters.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"

namespace {

// Creates the class with `iid` and registers the object as a system service; a class that
// cannot be made, or an object that is no service, registers nothing.
void CreateAndRegister(cIJQCOM* com, uint32 clsid, uint32 iid) {
  cJQRefPtr<cIJQUnknown> object;
  if (!com->CreateObject(clsid, iid, object.AsOutVoid()) || !object) return;
  cJQRefPtr<cIJQSystemService> service;
  if (!object->QueryInterface(kIIDJQSystemService, service.AsOutVoid()) || !service) return;
  cIJQFrameWork* framework = com->GetFrameWork();
  // The global framework stands in when the COM object has none; with neither, the object is not
  // registered.
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->RegisterService(service.get());
}

}  // namespace

cJQGraphic4ModuleDirector::cJQGraphic4ModuleDirector() {
  RegisterClass(kClassJQGraphic4Canvas, &JQNewGraphic4Canvas);
  RegisterClass(kClassJQGraphic4WindowHost, &JQNewGraphic4WindowHost);
  RegisterClass(kClassJQGraphic4Draw2DHolder, &JQNewGraphic4Draw2DHolder);
  RegisterClass(kClassJQGraphic4GradientPainter, &JQNewGraphic4GradientPainter);
  RegisterClass(kClassJQGraphic4SolidPainter, &JQNewGraphic4SolidPainter);
  RegisterClass(kClassJQGraphic4TexturePainter, &JQNewGraphic4TexturePainter);
  AddSubDirector(JQGetFontCOMDirector());
  AddSubDirector(GetDraw2DDirector());
}

bool cJQGraphic4ModuleDirector::OnStart(cIJQCOM* com) {
  // A null COM object counts as success and starts nothing, the two sub-directors included.
  if (!com) return true;
  CreateAndRegister(com, kClassJQGraphic4Canvas, kIIDJQSystemService);
  CreateAndRegister(com, kClassJQGraphic4WindowHost, kIIDJQSystemService);
  // The holder is asked for by its own interface id; CreateAndRegister still queries the service
  // interface before registering it.
  CreateAndRegister(com, kClassJQGraphic4Draw2DHolder, kIIDJQGraphic4Draw2DHolder);
  JQGetFontCOMDirector()->OnStart(com);
  GetDraw2DDirector()->OnStart(com);
  return true;
}

cJQGraphic4ModuleDirector* JQGetGraphic4ModuleDirector() {
  static cJQGraphic4ModuleDirector* director = new cJQGraphic4ModuleDirector();
  return director;
}
