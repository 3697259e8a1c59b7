#pragma once
// Debug traces and assertions. Every trace site makes a cJQTraceMessage on the
// stack from a trace level, its source file and its line, and calls Printf,
// Output or Log. A trace becomes a record of the logging service when that
// service runs; otherwise its text goes to a framework standard stream or to
// the debugger and, when "WKSTD_OUTPUT_FILE_PATH" names a file, is appended to
// that file after the prefix "WKSTD_OUTPUT_PREFIX". An assertion may ask with
// an Abort/Retry/Ignore box.
//
//   cJQTraceMessage(8, __FILE__, __LINE__).Log("Render", 4, "device lost (%d)", code);
#include <cstdarg>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQString.h"

constexpr uint32 kMsgAssertDialogOpening = 0x676885E7;
constexpr uint32 kMsgAssertDialogClosed = 0xA7688676;

// Flag word of a trace.
enum : uint32 {
  kJQTraceAsk = 0x1,         // the assertion box may be shown
  kJQTracePrint = 0x2,       // the text may be written out
  kJQTraceStream0 = 0x4,     // the first standard output stream instead of the second
  kJQTraceFileLine = 0x8,    // the source file and line go in front of the text
};

// Answers of the assertion box.
enum : sint32 { kJQAssertRetry = 0, kJQAssertAbort = 1, kJQAssertIgnore = 2 };

class cJQTraceMessage {
 public:
  // level = request & 15; flag word = level x 16 + print + file; unless the
  // level is 8: levels 4 and 5 drop the file, levels 4, 5 and 7 use the first
  // stream, levels 0, 1, 2 and 6 may ask.
  cJQTraceMessage(uint32 request, const char* file, sint32 line);

  // Formats into 1024 bytes (longer text is cut) and returns Output of it; a
  // null format gives 0.
  sint32 Printf(const char* format, ...) JQ_PRINTF_FORMAT(2, 3);
  // The gated print and ask path; 0 or the assertion box's answer. Ignore
  // silences this trace object.
  sint32 Output(const char* text);
  // The log path (neither the debug level nor the box); 0.
  sint32 Log(const char* group, sint32 logLevel, const char* format, ...) JQ_PRINTF_FORMAT(4, 5);

  uint32 GetFlags() const { return mnFlags; }
  sint32 GetTraceLevel() const { return static_cast<sint32>((mnFlags >> 4) & 15); }

 private:
  const char* mpFile;
  sint32 mnLine;
  uint32 mnFlags;
};

// Levels 0, 1, 2 and 6 give 2, 3 gives 3, 4 gives 6, 5 and 7 give 5; 8 to 15
// give -1.
sint32 JQTraceLevelToLogLevel(sint32 traceLevel);

// Hands a trace to the logging service when it runs (a log level of -1 takes
// the trace level's); then *print becomes false. `args` null: the format is
// the text itself.
void JQTraceToLog(sint32 logLevel, sint32 traceLevel, const char* group, const char* format, va_list* args,
                  const char* file, sint32 line, bool* print);
// Writes one trace text: "%s (%d): %s" with a file (cut to 1023 characters),
// else the text; to the stream when its text write works, else to the
// debugger and to the file named by "WKSTD_OUTPUT_FILE_PATH".
void JQDebugOutput(cJQOStream* stream, const char* text, const char* file, sint32 line);
// The assertion box; 0 Retry, 2 Ignore, 1 Abort (and anything else).
sint32 JQAssertDialog(tJQWindowHandle owner, const char* text, const char* file, sint32 line);
// The box with the framework's main window as owner (when it belongs to the
// calling thread), one at a time, with the value messages
// kMsgAssertDialogOpening and kMsgAssertDialogClosed sent around it.
sint32 JQAssertDialogWithOwner(cIJQFrameWork* framework, const char* text, const char* file, sint32 line);

// The process-wide debug level, refreshed by every Output.
sint32 JQGetDebugLevel();
void JQSetDebugLevel(sint32 level);

// What traces need of the utilities (the logging service and the text
// streams); the utilities install it (framework/util/JQTraceOutput.h). Unset
// entries: no log records, no stream writes.
struct sJQTraceOutputs {
  // Logs through `service` (the running logging service, found by service
  // id); true when it was logged.
  bool (*log)(cIJQUnknown* service, const char* file, sint32 line, const char* group, sint32 level,
              const char* format, va_list* args) = nullptr;
  // The stream's text write; true on success.
  bool (*writeText)(cJQOStream* stream, const char* text) = nullptr;
};
void JQSetTraceOutputs(const sJQTraceOutputs& outputs);
const sJQTraceOutputs& JQGetTraceOutputs();

// The throw-confirmation object the framework hands out (kIIDJQThrowConfirmation).
class cJQThrowConfirmation : public cIJQUnknown {
 public:
  cJQThrowConfirmation() = default;
  virtual ~cJQThrowConfirmation() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  // Asks "Exception about to be thrown, accept?" with the module ("not
  // specified" for null) and line; true for Yes, and when no box can be made.
  virtual bool Confirm(const char* module, sint32 line);

 private:
  uint32 mnRefCount = 0;
};

// A new throw confirmation with one reference (the framework plug-in
// createThrowConfirmation).
cIJQUnknown* JQCreateThrowConfirmation();
