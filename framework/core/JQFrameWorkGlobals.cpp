// The process globals of the framework: the framework and application
// pointers, the exit code and the plug-ins of later modules.
#include <atomic>

#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"

// ---- Process globals ----

namespace {

std::atomic<cIJQFrameWork*> gFrameWork{nullptr};
std::atomic<cIJQFrameWork*> gFrameWork2{nullptr};
std::atomic<cIJQApp*> gApplication{nullptr};
std::atomic<sint32> gExitCode{0};
sJQFrameWorkPlugins gPlugins;

}  // namespace

std::atomic<uint32> gJQServiceTableGeneration{1};

void JQSetFrameWorkPlugins(const sJQFrameWorkPlugins& plugins) { gPlugins = plugins; }
const sJQFrameWorkPlugins& JQGetFrameWorkPlugins() { return gPlugins; }

cIJQFrameWork* JQFrameWorkInstance() { return gFrameWork.load(); }

// Adds two references, one for each global, which JQReleaseGlobals gives back one by one. Null
// empties both and adds none.
void JQSetFrameWork(cIJQFrameWork* framework) {
  if (framework) {
    framework->AddRef();
    framework->AddRef();
  }
  gFrameWork.store(framework);
  gFrameWork2.store(framework);
  // Bumped after both stores, so a reader that acquires the new number also sees the new pointer.
  JQBumpServiceTableGeneration();
}

void JQBumpServiceTableGeneration() { gJQServiceTableGeneration.fetch_add(1, std::memory_order_acq_rel); }

void JQSetApplication(cIJQApp* app) {
  if (app) app->AddRef();
  gApplication.store(app);
}

// The application goes first, while JQFrameWorkInstance still answers. Each exchange empties its
// global before the Release, so a nested or second call finds null there.
void JQReleaseGlobals() {
  if (cIJQApp* app = gApplication.exchange(nullptr)) app->Release();
  if (cIJQFrameWork* framework = gFrameWork.exchange(nullptr)) framework->Release();
  if (cIJQFrameWork* framework = gFrameWork2.exchange(nullptr)) framework->Release();
  JQBumpServiceTableGeneration();
}

sint32 JQGetExitCode() { return gExitCode.load(); }
void JQSetExitCode(sint32 code) { gExitCode.store(code); }

// Without a framework the answer is false and out stays unwritten.
bool JQLookupService(uint32 serviceId, uint32 iid, void** out) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  return framework && framework->LookupService(serviceId, iid, out);
}

cIJQApp* JQGetApplicationGlobal() { return gApplication.load(); }
// Adds no reference, yet JQReleaseGlobals releases whatever pointer stands here, so the object
// must have one to give up by then.
void JQSetApplicationGlobal(cIJQApp* app) { gApplication.store(app); }
