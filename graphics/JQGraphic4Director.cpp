/*
 * Makes the graphics classes creatable by class id and brings up the two that run as system
 * services. Constructing the director fills the class table and installs the library's error
 * classifier and event descriptors, so these are in place before OnStart can run. OnStart then
 * creates the window and the system through the COM object it is given and hands each to the
 * framework.
 */
#include "graphics/JQGraphic4Director.h"

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Errors.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4MonitorInfo.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "graphics/resources/JQGraphic4Textures.h"

namespace {

// Asks for the system-service interface straight from the creation call. A failed call or an empty
// pointer ends here without a report, so the caller can't tell whether the service was registered.
void CreateAndRegister(cIJQCOM* com, uint32 clsid) {
  cJQRefPtr<cIJQSystemService> service;
  if (!com->CreateObject(clsid, kIIDJQSystemService, service.AsOutVoid()) || !service) return;
  // The framework attached to the COM object comes first, the global instance second; with
  // neither, the new object is not registered and the local reference is dropped on return.
  cIJQFrameWork* framework = com->GetFrameWork();
  if (!framework) framework = JQFrameWorkInstance();
  if (framework) framework->RegisterService(service.get());
}

}  // namespace

cJQGraphic4COMDirector::cJQGraphic4COMDirector() {
  // The classes in the library's order; the system, surfaces, textures and buffers join here
  // as they are built.
  RegisterClass(kClassJQGraphic4OutputWindow, &JQNewGraphic4OutputWindow);
  RegisterClass(kClassJQGraphic4System, &JQNewGraphic4System);
  RegisterClass(kClassJQGraphic4MonitorInfo, &JQNewGraphic4MonitorInfo);
  RegisterClass(kClassJQGraphic4PixelFormatList, &JQNewPixelFormatList);
  RegisterClass(kClassJQGraphic4VertexBuffer, &JQNewGraphic4VertexBuffer);
  RegisterClass(kClassJQGraphic4DynamicVertexBuffer, &JQNewGraphic4DynamicVertexBuffer);
  RegisterClass(kClassJQGraphic4IndexBuffer, &JQNewGraphic4IndexBuffer);
  RegisterClass(kClassJQGraphic4DynamicIndexBuffer, &JQNewGraphic4DynamicIndexBuffer);
  RegisterClass(kClassJQGraphic4Texture, &JQNewGraphic4Texture);
  RegisterClass(kClassJQGraphic4CubeTexture, &JQNewGraphic4CubeTexture);
  RegisterClass(kClassJQGraphic4OffscreenSurface, &JQNewGraphic4OffscreenSurface);
  RegisterClass(kClassJQGraphic4DepthStencilSurface, &JQNewGraphic4DepthStencilSurface);
  RegisterClass(kClassJQGraphic4RenderTargetSurface, &JQNewGraphic4RenderTargetSurface);
  RegisterClass(kClassJQGraphic4LockableRenderTarget, &JQNewGraphic4LockableRenderTarget);
  JQGraphic4InstallErrorClassifier();
  JQGraphic4RegisterEventInfos();
}

// The result is true even with a null COM object or a failed creation, so a missing service does
// not show here.
bool cJQGraphic4COMDirector::OnStart(cIJQCOM* com) {
  if (!com) return true;
  CreateAndRegister(com, kClassJQGraphic4OutputWindow);
  CreateAndRegister(com, kClassJQGraphic4System);
  return true;
}

// The function's static pointer is set on the first call, and the object is never deleted, so it
// stays usable during static destruction at exit.
cJQGraphic4COMDirector* JQGetGraphic4COMDirector() {
  static cJQGraphic4COMDirector* director = new cJQGraphic4COMDirector();
  return director;
}
