#pragma once
// The crash handler: turns a fatal signal (or an exception that reaches the
// terminate handler) into a text report and a second text file with the raw
// stack and registers, tells its listeners before, during and after, and ends
// the process. Signal handlers run on an alternate stack (the installing
// thread gets one here when it has none, every thread the framework's thread
// class and worker threads start has its own), so that a stack overflow is
// reported too. One report is written per process: a thread that faults while
// another writes its report waits for it (sleeping, bounded to a minute), as
// the handlers stay installed meanwhile. Names, paths
// and buffers are made when the handler is made, installed or configured; while
// handling a signal only async-signal-safe calls are made (no heap, no locks), so
// that a fault inside malloc is reported as well. Function names and source lines
// of the call stack come from a helper: the program's own file started again
// (JQ_CRASH_SYMBOLS=1), which reads them with elfutils. Also the stack capture
// and address description that the memory report uses.
#include <sys/types.h>

#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQMessageIf.h"

class cIJQString;
struct sJQCrashPrepared;

constexpr uint32 kCrashMsgBefore = 0x0B627AD2;
constexpr uint32 kCrashMsgReportHeader = 0x0B627AD4;
constexpr uint32 kCrashMsgReportEnd = 0x0B627AD5;
constexpr uint32 kCrashMsgAfter = 0x0B627AD3;
constexpr uint32 kCrashReportCap = 200000;
// The exit code of a process the crash handler ended (its own: -1 means "the game
// is not installed").
constexpr int kJQCrashExitCode = 70;

// Exception codes the signals are reported as.
constexpr uint32 kExceptionAccessViolation = 0xC0000005;
constexpr uint32 kExceptionInPageError = 0xC0000006;
constexpr uint32 kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32 kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32 kExceptionStackOverflow = 0xC00000FD;
constexpr uint32 kExceptionAbort = 0x40000015;       // abort(): a fatal application exit
constexpr uint32 kExceptionCppTerminate = 0xE06D7363;  // an exception nothing caught

// The name of an exception code ("ACCESS_VIOLATION"); empty for unknown codes.
const char* JQExceptionCodeName(uint32 code);

// What the handler knows of one fault.
struct sJQCrashInfo {
  uint32 mnCode = 0;
  uintptr_t mnAddress = 0;      // instruction address
  uintptr_t mnStackPointer = 0;
  uintptr_t mnFramePointer = 0;
  const void* mpContext = nullptr;  // the signal's ucontext_t, or null
  const char* mpDetail = nullptr;   // e.g. the uncaught exception's text
};

class cJQCrashHandler {
 public:
  cJQCrashHandler();
  ~cJQCrashHandler();
  cJQCrashHandler(const cJQCrashHandler&) = delete;
  cJQCrashHandler& operator=(const cJQCrashHandler&) = delete;

  // Installs (true) or removes (false) the signal and terminate handlers.
  bool InstallFilter(bool on);
  // Stores the folder with a trailing separator.
  void SetReportFolder(const char* path);
  void SetReportNames(const char* reportBase, const char* minidumpBase);
  void AddListener(cIJQMessageListener* listener);
  // Seconds to wait before the process ends (1 by default).
  void SetTerminateDelay(uint32 milliseconds) { mnDelayMs = milliseconds; }

  // Writes both files and tells the listeners; ends the process unless a
  // debugger is attached (then returns, and the signal goes on to the previous
  // handler or the default action, so that the debugger sees it).
  void HandleException(const sJQCrashInfo& info);

  // Fills the two dated paths from the local time now (making the folder, or
  // taking the program's folder when it cannot be made).
  void MakeReportNames();
  const std::string& GetReportPath() const { return msReportPath; }
  const std::string& GetMinidumpPath() const { return msMinidumpPath; }
  const std::string& GetReportFolder() const { return msFolder; }

  // The report's header block: time, code, thread and version information.
  std::string BuildReportHeader(const sJQCrashInfo& info);
  static std::string HexDump(uintptr_t address, const uint8* bytes, uint32 count,
                             uint32 groupsPerLine, uint32 bytesPerGroup, uint32 alignment);

 private:
  void Prepare();       // the handler's names, paths and texts, made ahead
  void MakeNamesNow();  // the dated paths, async-signal-safe
  void Broadcast(uint32 type);
  void WriteMinidump(const sJQCrashInfo& info);
  bool WriteTextReport(const sJQCrashInfo& info);

  std::string msFolder;
  std::string msReportBase = "Exception Report";
  std::string msMinidumpBase = "Minidump";
  std::string msReportPath;
  std::string msMinidumpPath;
  bool mbInstalled = false;
  uint32 mnDelayMs = 1000;
  std::vector<cIJQMessageListener*> mListeners;
  sJQCrashPrepared* mpPrepared = nullptr;
};

// The process's crash handler, or null.
cJQCrashHandler* JQGetCrashHandler();
// Whether a debugger (a tracer) is attached: asked once per process, then
// remembered (async-signal-safe).
bool IsDebuggerPresentCached();
// Removes the handlers and ends the process with kJQCrashExitCode.
[[noreturn]] void TerminateNow();

// Starts the program file at `path` as a helper process (async-signal-safe): the
// child sets its standard input and output to `in` and `out` (kept when
// negative), its standard error to /dev/null with `quietErrors`, and execs with
// the given arrays. Returns the child's id, or -1.
pid_t JQCrashStartSelf(const char* path, char* const argv[], char* const envp[], int in, int out, bool quietErrors);

// How long a crashed process waits for the notice helper to end.
constexpr uint32 kCrashNoticeWaitMs = 60000;

// A crash notice shown by a helper process: the program's own file started again
// with JQ_CRASH_NOTICE=1 added to the environment and the title and text as its
// arguments; the program recognises that early and shows a message box. All
// arrays are made by Prepare, so that Show can run in a signal handler.
class cJQCrashNotice {
 public:
  // Makes the helper's arguments and its environment (the process's environment
  // now, without the helper switches, plus JQ_CRASH_NOTICE=1).
  void Prepare(const char* title, const char* text);
  void Clear();
  bool IsPrepared() const { return !mArgv.empty(); }
  // Starts the helper and waits until it ends, at most `waitMs` (async-signal-safe;
  // errno is kept). False when it could not be started or did not end in time;
  // a helper still showing its box then stays.
  bool Show(uint32 waitMs = kCrashNoticeWaitMs) const;

 private:
  std::string msProgram;
  std::vector<std::string> mTexts;  // arguments, then environment entries
  std::vector<char*> mArgv;
  std::vector<char*> mEnvp;
};

// In the notice helper (JQ_CRASH_NOTICE=1 and both arguments present): the title
// and text; false otherwise.
bool JQCrashNoticeRequested(int argc, char** argv, const char*& title, const char*& text);

// Return addresses of the calling thread, innermost frame left out.
uint32 JQCaptureStack(uintptr_t* addresses, uint32 maximum);
// "file(line): symbol" text for a code address, cached per address: the source
// file's name (its path with option bit 1) and line where the module has debug
// information, and with `withSource` the first line of code at or above it after a
// line feed; "unknown.cpp(??): name" with only a symbol, "unknown.cpp(??):
// 0x%04x:0x%08x module" without one.
void JQDescribeAddress(uint32 options, uintptr_t address, cIJQString& out, bool withSource);
// The module (object file) holding the address, its 1-based segment and the
// offset in that segment; false when no module holds it.
bool JQLogicalAddress(uintptr_t address, std::string& modulePath, uint32& section, uintptr_t& offset);
// The line with the 0-based index of a text file (lines of at most 2048 bytes).
bool JQReadSourceLine(uint32 index, std::string& out, const char* path);

struct sJQModuleRecord {
  std::string mPath;
  std::string mName;
  uintptr_t mnBase = 0;
  uint32 mnSize = 0;
};
// The loaded objects of the process.
void JQGatherModules(std::vector<sJQModuleRecord>& out);

// The loaded modules' names and sizes (the flag, which picks symbol options on
// Windows, changes nothing here).
struct sJQModuleSize {
  std::string mName;
  uint32 mnSize = 0;
};
void JQGetModuleList(bool lineNumbersOnly, std::vector<sJQModuleSize>& out);
// The module's version as four 16-bit parts (major, minor, build, revision),
// file and product version alike. Only the program itself (module null, empty,
// its path or its file name) has version information: its registered version
// text (JQSetVersionTexts) "a.b.c.d"; false for other modules or another text.
bool JQGetModuleFileVersion(const char* module, uint16 fileVersion[4], uint16 productVersion[4]);
