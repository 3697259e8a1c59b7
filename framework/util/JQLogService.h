#pragma once
// The logging service and its parts: records, clocks, formatters, filters,
// reporters (window title, stream, file), the log stream and the output
// thread. JQLog.h holds the interfaces every subsystem calls.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/core/JQCriticalSection.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQTextStream.h"

class cJQEvent;
class cJQThread;

constexpr sint32 kLogServicePriority = 8999999;

// Tells the logging service that some reporter's or filter's answers may have
// changed. The setters of the classes below call it; a reporter class of its
// own whose WouldReport answer changes by other means calls it too.
void JQLogConfigurationChanged();

// Logs a notice about a user file that was skipped (printf format) through the
// running logging service so that it reaches every log file whatever the log
// settings (cJQLogService::LogToLogFiles); without that service, through the
// ordinary log path. False when nothing took it.
bool JQLogUserFileNotice(const char* file, sint32 line, const char* group, sint32 level, const char* format, ...)
    JQ_PRINTF_FORMAT(5, 6);

class cJQLogCpuClock;

// A log event. Made on the stack by Log; its texts are borrowed for the call.
// With a CPU clock given, the CPU time is read when something first asks for
// it (most formats never do, and the reading is a system call).
class cJQLogRecord final : public cIJQLogRecord {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  sint32 GetLevel() const override { return mnLevel; }
  const char* GetMessage() const override { return mpMessage; }
  const char* GetGroup() const override { return mpGroup; }
  uint32 GetTime() const override { return mnTime; }
  sint32 GetFrameNumber() const override { return mnFrame; }
  uint32 GetCpuTime() const override;
  uint32 GetReservedCount() const override { return mnReserved; }
  uint32 GetTimeSincePrevious() const override { return mnSincePrevious; }
  sint32 GetRecordNumber() const override { return mnNumber; }
  const char* GetFile() const override { return mpFile; }
  sint32 GetLine() const override { return mnLine; }

  sint32 mnLevel = 0;
  const char* mpGroup = "";
  const char* mpMessage = "";
  uint32 mnTime = 0;
  sint32 mnFrame = 0;
  mutable uint32 mnCpuTime = 0;
  mutable const cJQLogCpuClock* mpCpuClock = nullptr;  // read once, on first request
  uint32 mnReserved = 0;
  uint32 mnSincePrevious = 0;
  sint32 mnNumber = 0;
  const char* mpFile = nullptr;
  sint32 mnLine = 0;
};

// The log clock: milliseconds since it was made, and the texts of a reading
// (date "%Y/%m/%d", time "%H:%M:%S:mmm", elapsed "hh:mm:ss:mmm").
class cJQLogClock {
 public:
  cJQLogClock();
  uint32 Now() const;
  void MakeTexts(uint32 ms);
  void CopyBase(const cJQLogClock& other);
  const char* DateText() const { return mDate; }
  const char* TimeText() const { return mTime; }
  const char* ElapsedText() const { return mElapsed; }
  uint32 GetBaseMs() const { return mnBaseMs; }
  void SetUTC(bool utc) { mbUTC = utc; }
  // Replaces the wall time (seconds since 1970 UTC) and the reading of the
  // base (for fixed texts).
  void SetBase(sint64 wallSeconds, uint32 baseMs);
  // Readings come from `source` instead of the stopwatch (null: stopwatch).
  void SetSource(uint32 (*source)(void* context), void* context);

  static void FormatElapsed(uint32 ms, char out[16]);

 private:
  bool mbDate = true, mbTime = true, mbUTC = false;
  sint64 mnBaseWall = 0;  // 64 bits: wall times run past 2038
  uint32 mnBaseMs = 0;
  uint32 mnCachedMs = 0;
  bool mbCached = false;
  char mDate[16] = {}, mTime[16] = {}, mElapsed[16] = {};
  std::chrono::steady_clock::time_point mStart;
  uint32 (*mpSource)(void*) = nullptr;
  void* mpSourceContext = nullptr;
};

// Process CPU time in milliseconds, averaged over the processors.
class cJQLogCpuClock {
 public:
  cJQLogCpuClock();
  uint32 Read() const;

 private:
  uint32 mnProcessors = 1;
};

using JQLogPresetTable = std::map<std::string, std::string>;

class cJQLogFormatter final : public cIJQLogFormatter, public cJQRefCountMT {
 public:
  cJQLogFormatter(const JQLogPresetTable* presets, cJQLogClock* clock);
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  void SetPreset(sint32 level, const char* presetName) override;
  const char* Format(const cIJQLogRecord& record) override;
  void WriteSettings(cJQOStream& stream) override;
  void SetName(const char* name) override { msName = name ? name : ""; }
  const char* GetName() const override { return msName.c_str(); }
  cIJQLogFormatter* Clone() const override;
  // Connects to the table and empties all five slots ("NoPreset").
  void SetPresetTable(const JQLogPresetTable* presets);
  const std::string& GetFormat(sint32 level) const;
  const std::string& GetPresetName(sint32 level) const;

 private:
  std::string msName;
  std::string mFormats[5];
  std::string mPresetNames[5];
  std::string mOutput;
  const JQLogPresetTable* mpPresets;
  cJQLogClock* mpClock;
};

class cJQLogFilter final : public cIJQLogFilter, public cJQRefCountMT {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  bool WouldAccept(const cIJQLogRecord& record) override { return Accepts(record); }
  bool Accepts(const cIJQLogRecord& record) override;
  void WriteSettings(cJQOStream& stream) override;
  void SetName(const char* name) override { msName = name ? name : ""; }
  const char* GetName() const override { return msName.c_str(); }
  cIJQLogFilter* Clone() const override;
  void SetGroupLevel(const char* group, sint32 level) override;
  sint32 GetGroupLevel(const char* group) const override;

 private:
  std::string msName;
  sint32 mnNoGroup = kJQLogNone;
  sint32 mnAnyGroup = kJQLogAll;
  // Looked up by the record's group text without making a string of it.
  std::map<std::string, sint32, std::less<>> mGroups;
};

class cJQLogReporter : public cIJQLogReporter, public cJQRefCountMT {
 public:
  cJQLogReporter() = default;
  ~cJQLogReporter() override;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQRefCountMT::AddRef(); }
  uint32 Release() override { return cJQRefCountMT::Release(); }
  bool WouldReport(const cIJQLogRecord& record) override;
  bool Accepts(const cIJQLogRecord& record) override;
  cIJQLogFormatter* GetFormatter() override { return mpFormatter; }
  void SetFormatter(cIJQLogFormatter* formatter) override;
  cIJQLogFilter* GetFilter() override { return mpFilter; }
  void SetFilter(cIJQLogFilter* filter) override;
  void SetName(const char* name) override { msName = name ? name : ""; }
  const char* GetName() const override { return msName.c_str(); }
  void SetEnabled(bool enabled) override {
    mbEnabled = enabled;
    JQLogConfigurationChanged();
  }
  bool IsEnabled() const override { return mbEnabled; }
  void SetSynch(bool synch) override { mbSynch = synch; }
  bool IsSynch() const override { return mbSynch; }
  void SetFlushInterval(sint32 count) override { mnFlushInterval = count; }
  sint32 GetFlushInterval() const override { return mnFlushInterval; }
  // An interval of 0 or less flushes every record.
  bool ShouldFlush() override;
  void WriteSettings(cJQOStream& stream) override;
  sint32 GetGroupLevel(const char* group) override;
  void Update() override {}
  uint32 GetLastTime() const override { return mnLastTime; }
  void SetLastTime(uint32 ms) override { mnLastTime = ms; }

 protected:
  cJQOStream* mpStream = nullptr;
  cIJQLogFilter* mpFilter = nullptr;
  cIJQLogFormatter* mpFormatter = nullptr;
  std::string msName;
  bool mbEnabled = false;
  bool mbSynch = false;
  sint32 mnFlushInterval = 1;
  uint32 mnReportCount = 0;
  uint32 mnLastTime = 0;
};

// Shows the latest record (80 characters, one line) in the main window's title.
class cJQLogTitleReporter final : public cJQLogReporter {
 public:
  void Report(const cIJQLogRecord& record) override;
  void Update() override;
  std::string GetPendingTitle();

 private:
  cJQCriticalSection mLock;
  std::string msPending;
};

// Writes each record's text to an output stream; a failed write drops the
// stream and disables the reporter.
class cJQLogStreamReporter : public cJQLogReporter {
 public:
  cJQLogStreamReporter(const char* name, cJQOStream* stream);
  void Report(const cIJQLogRecord& record) override;
  cJQOStream* GetStream() { return mpStream; }

 protected:
  void SetStream(cJQOStream* stream);
  // After a write: a failed one drops the stream and disables the reporter,
  // a good one flushes when the flush interval says so.
  void Written(bool ok);

 private:
  // The line handed to the stream, its storage kept from record to record
  // (records are reported under the service's lock).
  cJQString msLine;
};

// A stream reporter over a text file, opened at once or with the first record.
class cJQLogFileReporter final : public cJQLogStreamReporter {
 public:
  cJQLogFileReporter(const char* name, const char* fileName, bool append, bool openOnFirstEntry);
  void Report(const cIJQLogRecord& record) override;
  // Writes the record whatever the reporter's filter and enabled state (its
  // formatter, else `fallback`), opening the file when it is not open.
  void ReportAlways(const cIJQLogRecord& record, cIJQLogFormatter* fallback);
  void Reopen();

 private:
  void Open();
  std::string msFileName;
  bool mbAppend;
  bool mbOpenOnFirstEntry;
};

// An output text stream whose every text write becomes one log record of its
// name's group (ERROR with the error flag, else ALWAYS); '%' stays literal.
class cJQLogStream final : public cJQOTextStream {
 public:
  cJQLogStream(bool error, const char* name);
  bool Flush() override { return true; }
  bool WriteCString(const char* text) override;
  bool HasError() override { return false; }

 private:
  bool mbError;
  std::string msName;
};

class cJQLogService final : public cJQSystemService, public cIJQLogService {
 public:
  cJQLogService();
  ~cJQLogService() override;
  bool QueryInterface(uint32 iid, void** out) override;
  JQ_SERVICE_REFCOUNT()

  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  const char* GetLevelName(sint32 level) override;
  sint32 GetLevelFromName(const char* text) override;
  void SetPreset(const char* name, const char* tokens) override;
  void CreateFormatter(const char* name) override;
  void SetFormatterPreset(const char* formatter, sint32 level, const char* preset) override;
  void SetLevel(sint32 level) override {
    mnLevel = level;
    JQLogConfigurationChanged();
  }
  bool SetFilterGroupLevel(const char* filterPattern, const char* group, sint32 level) override;
  void CreateFilter(const char* name) override;
  bool AddReporter(const char* name, cIJQLogReporter* reporter) override;
  bool GetReporter(const char* name, cIJQLogReporter** out) override;
  bool RemoveReporter(const char* name) override;
  void RemoveAllReporters() override;
  void SetReporterEnabled(const char* name, bool enabled) override;
  void SetReporterFilter(const char* reporter, const char* filter) override;
  void SetReporterFormatter(const char* reporter, const char* formatter) override;
  void SetReporterFlushInterval(const char* name, sint32 count) override;
  void SetReporterSynch(const char* name, bool synch) override;
  bool SetReporterGroupLevel(const char* reporterPattern, const char* group, sint32 level) override;
  void CreateStreamReporter(const char* name, cJQOStream* stream) override;
  void CreateFileReporter(const char* name, const char* fileName, bool append,
                          bool openOnFirstEntry) override;
  void MakeTimestampedFileName(cIJQString& fileName) override;
  void WriteSettings(cJQOStream& stream) override;
  void ForEachGroup(void* context, void (*callback)(void* context, const char* group)) override;
  void SetFrameNumber(sint32 number) override { mnFrame = number; }
  bool IsLogged(const char* group, sint32 level) override;
  void Log(const char* file, sint32 line, const char* group, sint32 level, const char* format,
           va_list* args) override;
  void UpdateReporters() override;
  // A notice about the user's own files (one that was skipped, left as it is):
  // reported as Log reports it, and also by every file reporter whatever its
  // filter, enabled state and the service's level say, so that the log file
  // always tells what was not taken in. False when the service is not running.
  bool LogToLogFiles(const char* file, sint32 line, const char* group, sint32 level, const char* message);

  cJQLogClock& GetClock() { return mClock; }
  cJQLogFormatter* GetDefaultFormatter() { return mpDefaultFormatter; }
  cJQLogFilter* GetDefaultFilter() { return mpDefaultFilter; }
  cIJQLogFormatter* FindFormatter(const char* name);
  cIJQLogFilter* FindFilter(const char* name);
  cIJQLogReporter* FindReporter(const char* name);
  bool IsOutputThreadRunning() const { return mpThread != nullptr; }

 private:
  static uint32 OutputThreadMain(void* self);
  bool WouldAnyReport(const char* group, sint32 level);
  void StartOutputThread();
  void StopOutputThread();
  // Under mConfigLock: true when the reporters were kept for the walks under
  // way (they are released when the last walk ends), false when the caller
  // releases them.
  bool RetireReporters(std::vector<cIJQLogReporter*>& reporters);

  // Names this service in the per-thread answer memory (never 0).
  const uint32 mnSerial;
  sint32 mnLevel = kJQLogAll;
  bool mbTicking = false;
  cJQCriticalSection mGroupLock;
  std::set<std::string, std::less<>> mGroups;
  cJQCriticalSection mConfigLock;
  std::vector<cIJQLogReporter*> mReporters;
  // Walks of mReporters under way (all on the thread that holds mConfigLock),
  // and reporters removed meanwhile, released when the last walk ends.
  sint32 mnWalks = 0;
  std::vector<cIJQLogReporter*> mRetired;
  std::vector<cIJQLogFilter*> mFilters;
  std::vector<cIJQLogFormatter*> mFormatters;
  cJQLogFormatter* mpDefaultFormatter = nullptr;
  cJQLogFilter* mpDefaultFilter = nullptr;
  JQLogPresetTable mPresets;
  cJQLogClock mClock;
  cJQLogCpuClock mCpuClock;
  // Guarded by mConfigLock: records are numbered in the order they are reported.
  sint32 mnRecordCounter = 0;
  sint32 mnFrame = 0;
  uint32 mnMainThread = 0;
  std::atomic<uint32> mnOutputThread{0};
  // Output thread.
  cJQThread* mpThread = nullptr;
  cJQEvent* mpEvent = nullptr;
  std::atomic<bool> mbRun{false};
  cJQCriticalSection mQueueLock;
  std::vector<cJQLogRecord*> mQueue;
  std::vector<cJQLogRecord*> mPool;
};
