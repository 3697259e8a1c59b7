/*
 * Routes trace texts to one of several outputs and runs the assertion box. Printf formats and
 * hands over to Output, which refreshes the debug level, offers the text to the logging service,
 * writes it out itself if the service did not take it, and may then ask the user. Log goes the
 * same way without the level check or the box. The debug level and the installed output functions
 * are shared by the whole process, and without a framework object the texts go to the debugger and
 * the optional file.
 */
#include "framework/core/JQTrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQValueMessage.h"
#include "platform/win/JQWinMessageBox.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinSystem.h"
#include "platform/win/JQWinThread.h"

namespace {

constexpr size_t kTextSize = 1024;

std::atomic<sint32> gDebugLevel{0};
// Copied and read without a lock, so it has to be installed before other threads start to trace.
sJQTraceOutputs gOutputs;

cJQCriticalSection& AssertLock() {
  // Made on first use and never deleted, so an assertion during static destruction at exit still
  // finds a valid lock.
  static cJQCriticalSection* lock = new cJQCriticalSection();
  return *lock;
}

// The environment variable when it is set and shorter than `size`.
bool ReadEnvironment(const char* name, char* buffer, uint32 size) {
  nJQWin::DWORD n = nJQWin::GetEnvironmentVariableA(name, buffer, size);
  // On success n is the length without the final null; when the buffer is too small it is the size
  // needed. So n >= size means the value did not fit, and 0 means unset or empty.
  if (n == 0 || n >= size) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

void RefreshDebugLevel() {
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) {
    gDebugLevel = framework->GetTraceLevel();
    return;
  }
  char value[16];
  if (!ReadEnvironment("JQFRAMEWORK_DEBUG_LEVEL", value, sizeof value)) return;
  sint32 level = static_cast<sint32>(std::strtol(value, nullptr, 10));
  // A value of 2 from the environment leaves the current level as it was; text that is not a
  // number reads as 0 and turns Output off.
  if (level != 2) gDebugLevel = level;
}

cJQOStream* OutStream(bool first) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  if (!framework) return nullptr;
  return first ? framework->GetOutStream0() : framework->GetOutStream1();
}

void SendValueMessage(cIJQFrameWork* framework, uint32 type) {
  cIJQValueMessageServer* server = nullptr;
  if (!framework->LookupService(kValueMessageServerService, kIIDJQValueMessageServer,
                                reinterpret_cast<void**>(&server)) ||
      !server)
    return;
  // The message lives on this stack frame, so it is valid only until this function returns.
  cJQValueMessage message(type);
  server->Send(&message);
  server->Release();
}

}  // namespace

void JQSetTraceOutputs(const sJQTraceOutputs& outputs) { gOutputs = outputs; }
const sJQTraceOutputs& JQGetTraceOutputs() { return gOutputs; }

sint32 JQGetDebugLevel() { return gDebugLevel; }
void JQSetDebugLevel(sint32 level) { gDebugLevel = level; }

sint32 JQTraceLevelToLogLevel(sint32 traceLevel) {
  switch (traceLevel) {
    case 0:
    case 1:
    case 2:
    case 6:
      return 2;
    case 3:
      return 3;
    case 4:
      return 6;
    case 5:
    case 7:
      return 5;
    default:
      return -1;
  }
}

cJQTraceMessage::cJQTraceMessage(uint32 request, const char* file, sint32 line) : mpFile(file), mnLine(line) {
  uint32 level = request & 15;
  // The level sits in bits 4 to 7, above the four flag bits, which is where GetTraceLevel reads it
  // back. Level 2 gives 32 + 2 + 8 + 1 = 43, level 4 gives 64 + 2 + 4 = 70, and level 8 stays at
  // 128 + 2 + 8 = 138.
  mnFlags = level * 16 + kJQTracePrint + kJQTraceFileLine;
  if (level != 8) {
    if (level == 4 || level == 5) mnFlags = level * 16 + kJQTracePrint;
    if (level == 4 || level == 5 || level == 7) mnFlags |= kJQTraceStream0;
    if (level <= 2 || level == 6) mnFlags |= kJQTraceAsk;
  }
}

sint32 cJQTraceMessage::Printf(const char* format, ...) {
  if (!format) return 0;
  char buffer[kTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return Output(buffer);
}

sint32 cJQTraceMessage::Output(const char* text) {
  if (!text || !(mnFlags & (kJQTraceAsk | kJQTracePrint))) return 0;
  RefreshDebugLevel();
  sint32 level = gDebugLevel;
  if (level <= 0) return 0;
  // Debug level 1 only prints; from 2 up, a trace with the ask flag also opens the box. This is
  // settled before logging, so a text taken by the logging service can still bring up the box.
  bool ask = level >= 2 && (mnFlags & kJQTraceAsk);
  bool print = (mnFlags & kJQTracePrint) != 0;
  const char* file = (mnFlags & kJQTraceFileLine) ? mpFile : nullptr;

  // Clears print when the service has logged the text, so that it is not written twice.
  JQTraceToLog(-1, GetTraceLevel(), "ASSERT", text, nullptr, mpFile, mnLine, &print);
  if (print) {
    bool first = (mnFlags & (kJQTracePrint | kJQTraceStream0)) == (kJQTracePrint | kJQTraceStream0);
    JQDebugOutput(OutStream(first), text, file, mnLine);
  }
  if (!ask) return 0;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  sint32 answer = framework ? JQAssertDialogWithOwner(framework, text, file, mnLine)
                            : JQAssertDialog(nullptr, text, file, mnLine);
  // With both flags gone, the first check in Output returns 0 from now on. This holds for this
  // object only: a new message made at the same place starts with its flags set again.
  if (answer == kJQAssertIgnore) mnFlags &= ~static_cast<uint32>(kJQTraceAsk | kJQTracePrint);
  return answer;
}

sint32 cJQTraceMessage::Log(const char* group, sint32 logLevel, const char* format, ...) {
  if (!format) return 0;
  bool print = true;
  va_list args;
  va_start(args, format);
  va_list forLog;
  // Reading a va_list uses it up, so the log function gets a copy and args stays fresh for
  // vsnprintf below.
  va_copy(forLog, args);
  JQTraceToLog(logLevel, GetTraceLevel(), group, format, &forLog, mpFile, mnLine, &print);
  va_end(forLog);
  if (print) {
    char buffer[kTextSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    JQDebugOutput(OutStream((mnFlags & kJQTraceStream0) != 0), buffer, mpFile, mnLine);
  }
  va_end(args);
  return 0;
}

void JQTraceToLog(sint32 logLevel, sint32 traceLevel, const char* group, const char* format, va_list* args,
                  const char* file, sint32 line, bool* print) {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  if (!framework || !gOutputs.log) return;
  cIJQSystemService* service = nullptr;
  if (!framework->LookupService(kServiceIdLog, kIIDJQSystemService, reinterpret_cast<void**>(&service)) ||
      !service)
    return;
  if (service->IsRunning()) {
    if (logLevel == -1) logLevel = JQTraceLevelToLogLevel(traceLevel);
    // *print is left alone unless the record was really logged, so the caller must set it
    // beforehand.
    if (gOutputs.log(service, file, line, group, logLevel, format, args) && print) *print = false;
  }
  service->Release();
}

void JQDebugOutput(cJQOStream* stream, const char* text, const char* file, sint32 line) {
  if (!text) return;
  char buffer[kTextSize];
  const char* lineText = text;
  if (file) {
    std::snprintf(buffer, sizeof buffer, "%s (%d): %s", file, static_cast<int>(line), text);
    lineText = buffer;
  }
  // A successful stream write ends the work here; otherwise the text goes to the debugger and, if
  // a path is set, to the file as well.
  if (stream && gOutputs.writeText && gOutputs.writeText(stream, lineText)) return;
  nJQWin::OutputDebugStringA(lineText);

  char path[512];
  if (!ReadEnvironment("WKSTD_OUTPUT_FILE_PATH", path, sizeof path)) return;
  char prefix[128];
  // The result can be ignored because a failed read leaves an empty string, which means no prefix.
  ReadEnvironment("WKSTD_OUTPUT_PREFIX", prefix, sizeof prefix);
  // Opened and closed for each text, so earlier texts are already in the file if the process dies.
  // No line break is added; the text must bring its own.
  std::FILE* out = std::fopen(path, "ab");
  if (!out) return;
  if (prefix[0]) std::fputs(prefix, out);
  std::fputs(lineText, out);
  std::fclose(out);
}

sint32 JQAssertDialog(tJQWindowHandle owner, const char* text, const char* file, sint32 line) {
  cJQString caption("Assert failed");
  char modulePath[4096];
  nJQWin::DWORD n = nJQWin::GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
  // A result equal to the buffer size means the path was cut, and the plain caption stays.
  if (n > 0 && n < sizeof modulePath) {
    const char* name = modulePath;
    for (const char* p = modulePath; *p; ++p)
      if (*p == '/' || *p == '\\') name = p + 1;
    caption.Format("Assert failed - %s (process id: %d)", name, static_cast<int>(nJQWin::GetCurrentProcessId()));
  }
  cJQString body;
  if (file) {
    // The text is joined directly to "Failed", so it needs its own line break at the end to stand
    // on a separate line.
    body.Format("%sFailed in %s at line %d\nAbort to break, Retry to continue, Ignore to remove assert",
                text ? text : "", file, static_cast<int>(line));
  } else {
    body.Format("%sFailed\nAbort to break, Retry to continue, Ignore to remove assert", text ? text : "");
  }
  int answer = nJQWin::MessageBoxA(owner, body.ToChar(), caption.ToChar(),
                                   nJQWin::MB_ABORTRETRYIGNORE | nJQWin::MB_ICONWARNING | nJQWin::MB_DEFBUTTON2 |
                                       nJQWin::MB_TASKMODAL | nJQWin::MB_TOPMOST);
  if (answer == nJQWin::IDRETRY) return kJQAssertRetry;
  if (answer == nJQWin::IDIGNORE) return kJQAssertIgnore;
  return kJQAssertAbort;
}

sint32 JQAssertDialogWithOwner(cIJQFrameWork* framework, const char* text, const char* file, sint32 line) {
  if (!framework) return JQAssertDialog(nullptr, text, file, line);
  // Held until the box is answered and the closing message is sent, so a second thread's assertion
  // waits and the opening and closing messages stay in pairs.
  cJQLockHolder holder(AssertLock());
  SendValueMessage(framework, kMsgAssertDialogOpening);
  tJQWindowHandle owner = nullptr;
  cIJQFrameWorkW32* w32 = nullptr;
  if (framework->QueryInterface(kIIDJQFrameWorkW32, reinterpret_cast<void**>(&w32)) && w32) {
    tJQWindowHandle window = w32->GetMainWindow();
    // A main window that is gone or belongs to another thread is not used; the box then has no
    // owner.
    if (window && nJQWin::IsWindow(window) &&
        nJQWin::GetWindowThreadProcessId(window, nullptr) == nJQWin::GetCurrentThreadId())
      owner = window;
    w32->Release();
  }
  sint32 answer = JQAssertDialog(owner, text, file, line);
  SendValueMessage(framework, kMsgAssertDialogClosed);
  return answer;
}

bool cJQThrowConfirmation::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQThrowConfirmation) return false;
  *out = static_cast<cIJQUnknown*>(this);
  AddRef();
  return true;
}

uint32 cJQThrowConfirmation::Release() {
  // A count of 0 also deletes, so an object that was never given a reference goes at its first
  // Release.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQThrowConfirmation::Confirm(const char* module, sint32 line) {
  try {
    char text[200];
    std::snprintf(text, sizeof text, "Module: %s\nLine: %d", module ? module : "not specified",
                  static_cast<int>(line));
    return nJQWin::MessageBoxA(nullptr, text, "Exception about to be thrown, accept?",
                               nJQWin::MB_YESNO | nJQWin::MB_ICONWARNING) == nJQWin::IDYES;
  } catch (...) {
    // An exception while asking counts as Yes, so it does not replace the one the caller is about
    // to throw.
    return true;
  }
}

cIJQUnknown* JQCreateThrowConfirmation() {
  auto* confirmation = new cJQThrowConfirmation();
  // The count starts at 0; this reference belongs to the caller, who gives it back with Release.
  confirmation->AddRef();
  return confirmation;
}
