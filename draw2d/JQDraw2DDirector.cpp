/*
 * Binds the module's class ids to their creation functions, then at start obtains the 2D service
 * by its class id and hands it to the framework.
 */
#include "draw2d/JQDraw2DDirector.h"

#include "draw2d/JQDraw2DService.h"
#include "draw2d/JQDrawTarget.h"
#include "draw2d/JQPaintContext.h"
#include "draw2d/JQDrawSurface.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "draw2d/JQTextRenderer.h"

cJQDraw2DDirector::cJQDraw2DDirector() {
  RegisterClass(kCLSIDJQPaintContext, &JQNewPaintContext);
  RegisterClass(kCLSIDJQDraw2DService, &JQNewDraw2DService);
  RegisterClass(kCLSIDJQDrawTarget, &JQNewDrawTarget);
  RegisterClass(kCLSIDJQDrawSurface, &JQNewDrawSurface);
  RegisterClass(kCLSIDJQBackedDrawSurface, &JQNewBackedDrawSurface);
  RegisterClass(kCLSIDJQTextRenderer, &JQNewTextRenderer);
}

uint32 cJQDraw2DDirector::GetDirectorId() { return kDraw2DDirectorID; }

bool cJQDraw2DDirector::OnStart(cIJQCOM* com) {
  // Comes before the test for a COM object, so the image module gets its surfaces even when no
  // service can be created.
  JQDraw2DInstallImageSurfaces();
  if (!com) return true;
  cJQRefPtr<cIJQSystemService> service;
  if (com->CreateObject(kCLSIDJQDraw2DService, kIIDJQSystemService, service.AsOutVoid()) && service) {
    cIJQFrameWork* framework = com->GetFrameWork();
    if (!framework) framework = JQFrameWorkInstance();
    if (framework) framework->RegisterService(service.get());
  }
  return true;
}

cJQDraw2DDirector* GetDraw2DDirector() {
  // Allocated once and never deleted, so the pointer stays valid even for code that runs during
  // static destruction.
  static cJQDraw2DDirector* director = new cJQDraw2DDirector();
  return director;
}
