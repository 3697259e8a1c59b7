/*
 * Runs the framework's start-up, main loop and shutdown, and decides what becomes of an escaping
 * exception. RunGuardedBody is the inner layer: it asks the registered classifier about an
 * exception from start-up or the main loop and reports a graphics error in a box. JQRunFrameWork
 * is the outer layer, which passes other exceptions to the registered crash filter and ends the
 * process. Both callbacks are null until set and are looked up only when an exception arrives.
 */
#include "framework/core/JQRunFrameWork.h"

#include <atomic>
#include <cstdio>

#include "framework/core/JQApp.h"
#include "framework/core/JQFrameWork.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinSystem.h"

namespace {

std::atomic<tJQGraphicsClassifier> gClassifier{nullptr};
std::atomic<tJQCrashFilter> gCrashFilter{nullptr};

void ShowErrorBox(const std::string& text) {
  nJQWin::MessageBoxA(nullptr, text.c_str(), kJQAppTitle, nJQWin::MB_OK | nJQWin::MB_ICONERROR);
}

// Start-up and the main loop; an escaping graphics error becomes a box and
// exit code -1, anything else leaves to the outer guard.
void RunGuardedBody(cIJQFrameWork* framework, cIJQUnknown* application, const cJQCommandLine* commandLine) {
  JQSetFrameWork(framework);
  cIJQApp* app = nullptr;
  void* answer = nullptr;
  // A successful query hands over a reference, which is given back before the rethrow or after
  // shutdown.
  if (application && application->QueryInterface(kIIDJQApp, &answer)) {
    app = static_cast<cIJQApp*>(answer);
    JQSetApplication(app);
  }
  try {
    // When start-up answers false the main loop is skipped, but the shutdown below still runs.
    if (framework->RunStartup(commandLine, false)) framework->RunMainLoop();
  } catch (...) {
    tJQGraphicsClassifier classifier = gClassifier.load();
    sJQGraphicsFailure failure;
    // With no classifier registered the kind stays kNotGraphics, so even a graphics error is
    // rethrown.
    if (classifier) failure = classifier(std::current_exception());
    if (failure.kind == sJQGraphicsFailure::kNotGraphics) {
      if (app) app->Release();
      throw;
    }
    ShowErrorBox(failure.kind == sJQGraphicsFailure::kGraphicsError ? JQGraphicsErrorText(failure.code)
                                                                     : JQD3DErrorText(failure.resultName.c_str()));
    JQSetExitCode(-1);
  }
  // Asks for the current framework again instead of using the parameter, and skips shutdown when
  // there is none. This point is also reached after a graphics error, but not after a rethrow.
  if (cIJQFrameWork* current = JQFrameWorkInstance()) current->RunShutdown();
  if (app) app->Release();
}

}  // namespace

void JQSetGraphicsErrorClassifier(tJQGraphicsClassifier classifier) { gClassifier.store(classifier); }
void JQSetCrashFilter(tJQCrashFilter filter) { gCrashFilter.store(filter); }

std::string JQGraphicsErrorText(sint32 code) {
  switch (code) {
    case 0:
      return "The graphics adapter in this system experienced an internal error!\n\nPlease contact your graphics "
             "adapter manufacturer for technical support.\n\nThe application will now terminate...";
    case 1:
      return "Failed to initialize Direct3D!\n\nPlease make sure DirectX 9 has been installed on this system.\n\n"
             "The application will now terminate...";
    case 2:
      return "Failed to enumerate any DirectX 9 compatible graphics adapters in this system!\n\nPlease make sure you "
             "have a DirectX 9 compatible graphics adapter and have installed the latest manufacturer provided "
             "driver.\n\nThe application will now terminate...";
    default:
      return "The application experienced a rendering error!\n\nThe application will now terminate...";
  }
}

std::string JQD3DErrorText(const char* resultName) {
  std::string text = "Direct3D returned an error: ";
  text += resultName ? resultName : "";
  text += "!\n\nThe application will now terminate...";
  return text;
}

sint32 JQRunFrameWork(cIJQFrameWork* framework, cIJQUnknown* application, const cJQCommandLine* commandLine) {
  if (!framework) return JQGetExitCode();
  if (nJQWin::IsDebuggerPresent()) {
    // Nothing is caught on this path, so the exception stays unhandled and the debugger can stop
    // on it.
    RunGuardedBody(framework, application, commandLine);
  } else {
    try {
      RunGuardedBody(framework, application, commandLine);
    } catch (...) {
      if (tJQCrashFilter filter = gCrashFilter.load()) filter(std::current_exception());
      // Ends the process inside the handler, so the return below is not reached.
      nJQWin::ExitProcess(0);
    }
  }
  return JQGetExitCode();
}
