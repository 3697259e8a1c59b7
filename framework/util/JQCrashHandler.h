#pragma once
// The crash handler: turns a fatal signal (or an exception that reaches the
// terminate handler) into a text report and a second text file with the raw
// stack and registers, tells its listeners before, during and after, and ends
// the process. Signal handlers run on an alternate stack. Also the stack
// capture and address description that the memory report uses.
#include <string>
#include <vector>

#include "framework/core/JQUnknown.h"
#include "framework/util/JQMessageIf.h"

class cIJQString;

constexpr uint32 kCrashMsgBefore = 0x0B627AD2;
constexpr uint32 kCrashMsgReportHeader = 0x0B627AD4;
constexpr uint32 kCrashMsgReportEnd = 0x0B627AD5;
constexpr uint32 kCrashMsgAfter = 0x0B627AD3;
constexpr uint32 kCrashReportCap = 200000;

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
  // debugger is attached (then returns so that the debugger sees the fault).
  void HandleException(const sJQCrashInfo& info);

  // Fills the two dated paths from the local time now.
  void MakeReportNames();
  const std::string& GetReportPath() const { return msReportPath; }
  const std::string& GetMinidumpPath() const { return msMinidumpPath; }
  const std::string& GetReportFolder() const { return msFolder; }

  // The report's header block: time, code, thread and version information.
  std::string BuildReportHeader(const sJQCrashInfo& info);
  static std::string HexDump(uintptr_t address, const uint8* bytes, uint32 count,
                             uint32 groupsPerLine, uint32 bytesPerGroup, uint32 alignment);

 private:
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
};

// The process's crash handler, or null.
cJQCrashHandler* JQGetCrashHandler();
// Whether a debugger (a tracer) is attached; asked once, then remembered.
bool IsDebuggerPresentCached();
// Removes the handlers and ends the process with exit code 0xFF.
[[noreturn]] void TerminateNow();

// Return addresses of the calling thread, innermost frame left out.
uint32 JQCaptureStack(uintptr_t* addresses, uint32 maximum);
// "file(line): symbol" style text for a code address, cached per address:
// "unknown.cpp(??): name" with a symbol, "unknown.cpp(??): 0x%04x:0x%08x module"
// without one.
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
