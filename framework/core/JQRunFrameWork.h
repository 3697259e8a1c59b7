#pragma once
// The run wrapper: runs the framework's life cycle and turns an escaping
// graphics error into an error box and exit code -1.
#include <exception>
#include <string>

#include "framework/core/JQTypes.h"

class cIJQFrameWork;
class cIJQUnknown;
class cJQCommandLine;

// The application title, caption of the error boxes.
constexpr const char* kJQAppTitle = "The Qels 2 Roomwright Plus";

// What a graphics error that escaped the run is: the graphics layer registers
// a classifier that recognises its two exception classes.
struct sJQGraphicsFailure {
  enum eKind { kNotGraphics, kGraphicsError, kD3DException };
  eKind kind = kNotGraphics;
  sint32 code = 0;         // the graphics error's code
  std::string resultName;  // the failed Direct3D call's result-code name
};
using tJQGraphicsClassifier = sJQGraphicsFailure (*)(const std::exception_ptr& error);
void JQSetGraphicsErrorClassifier(tJQGraphicsClassifier classifier);

// Handed an exception that is not a graphics error, before the process ends
// (the crash handler writes its report here).
using tJQCrashFilter = void (*)(const std::exception_ptr& error);
void JQSetCrashFilter(tJQCrashFilter filter);

// The box text for a graphics error code and for a failed Direct3D call.
std::string JQGraphicsErrorText(sint32 code);
std::string JQD3DErrorText(const char* resultName);

// Runs start-up, the main loop and shutdown on `framework` with the
// application object, and returns the exit code. An exception that is not a
// graphics error goes to the crash filter and ends the process with exit code
// 0 (unless a debugger is attached, which then sees it).
sint32 JQRunFrameWork(cIJQFrameWork* framework, cIJQUnknown* application, const cJQCommandLine* commandLine);
