#pragma once
// The logging service interface every subsystem calls. A call names a group,
// a level, the source file and line and a printf-style format; the service
// hands the record to every reporter whose filter accepts it.
//
//   JQ_LOG("Render", kJQLogWarning, "device lost (%d)", code);
#include <cstdarg>

#include "framework/core/JQSystemService.h"
#include "framework/core/JQUnknown.h"

class cJQOStream;
class cIJQString;

// Service id and interface id (kServiceIdLog, kIIDJQLogService) come with
// the framework's service table.
constexpr uint32 kLogService = kServiceIdLog;
constexpr uint32 kIIDJQLogRecord = 0xCCA124A1;
constexpr uint32 kIIDJQLogFormatter = 0xCCA124B6;
constexpr uint32 kIIDJQLogFilter = 0x2CA92615;
constexpr uint32 kIIDJQLogFilter2 = 0xACA92697;
constexpr uint32 kIIDJQLogReporter = 0x49B84AFB;

// Levels: lower is more important; a threshold T lets through every level <= T.
constexpr sint32 kJQLogNone = 0;
constexpr sint32 kJQLogError = 2;
constexpr sint32 kJQLogWarning = 3;
constexpr sint32 kJQLogAlways = 4;
constexpr sint32 kJQLogInfo = 5;
constexpr sint32 kJQLogDebug = 6;
constexpr sint32 kJQLogAll = 7;

class cIJQLogRecord : public cIJQUnknown {
 public:
  virtual sint32 GetLevel() const = 0;
  virtual const char* GetMessage() const = 0;
  virtual const char* GetGroup() const = 0;
  virtual uint32 GetTime() const = 0;
  virtual sint32 GetFrameNumber() const = 0;
  virtual uint32 GetCpuTime() const = 0;
  virtual uint32 GetReservedCount() const = 0;
  virtual uint32 GetTimeSincePrevious() const = 0;
  virtual sint32 GetRecordNumber() const = 0;
  virtual const char* GetFile() const = 0;
  virtual sint32 GetLine() const = 0;

 protected:
  ~cIJQLogRecord() = default;
};

class cIJQLogFormatter : public cIJQUnknown {
 public:
  virtual void SetPreset(sint32 level, const char* presetName) = 0;
  // The text for the record; valid until the next call.
  virtual const char* Format(const cIJQLogRecord& record) = 0;
  virtual void WriteSettings(cJQOStream& stream) = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() const = 0;
  virtual cIJQLogFormatter* Clone() const = 0;

 protected:
  ~cIJQLogFormatter() = default;
};

class cIJQLogFilter : public cIJQUnknown {
 public:
  virtual bool WouldAccept(const cIJQLogRecord& record) = 0;
  virtual bool Accepts(const cIJQLogRecord& record) = 0;
  virtual void WriteSettings(cJQOStream& stream) = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() const = 0;
  virtual cIJQLogFilter* Clone() const = 0;
  virtual void SetGroupLevel(const char* group, sint32 level) = 0;
  virtual sint32 GetGroupLevel(const char* group) const = 0;

 protected:
  ~cIJQLogFilter() = default;
};

class cIJQLogReporter : public cIJQUnknown {
 public:
  virtual bool WouldReport(const cIJQLogRecord& record) = 0;
  virtual bool Accepts(const cIJQLogRecord& record) = 0;
  virtual void Report(const cIJQLogRecord& record) = 0;
  virtual cIJQLogFormatter* GetFormatter() = 0;
  virtual void SetFormatter(cIJQLogFormatter* formatter) = 0;
  virtual cIJQLogFilter* GetFilter() = 0;
  virtual void SetFilter(cIJQLogFilter* filter) = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetSynch(bool synch) = 0;
  virtual bool IsSynch() const = 0;
  virtual void SetFlushInterval(sint32 count) = 0;
  virtual sint32 GetFlushInterval() const = 0;
  virtual bool ShouldFlush() = 0;
  virtual void WriteSettings(cJQOStream& stream) = 0;
  virtual sint32 GetGroupLevel(const char* group) = 0;
  virtual void Update() = 0;
  virtual uint32 GetLastTime() const = 0;
  virtual void SetLastTime(uint32 ms) = 0;

 protected:
  ~cIJQLogReporter() = default;
};

class cIJQLogService : public cIJQUnknown {
 public:
  virtual const char* GetLevelName(sint32 level) = 0;
  // Case-insensitive substring search for ERROR, WARNING, ALWAYS, INFO, DEBUG,
  // NONE, ALL in that order; -1 when none occurs or the text is null.
  virtual sint32 GetLevelFromName(const char* text) = 0;
  virtual void SetPreset(const char* name, const char* tokens) = 0;
  virtual void CreateFormatter(const char* name) = 0;
  virtual void SetFormatterPreset(const char* formatter, sint32 level, const char* preset) = 0;
  virtual void SetLevel(sint32 level) = 0;
  virtual bool SetFilterGroupLevel(const char* filterPattern, const char* group, sint32 level) = 0;
  virtual void CreateFilter(const char* name) = 0;
  virtual bool AddReporter(const char* name, cIJQLogReporter* reporter) = 0;
  virtual bool GetReporter(const char* name, cIJQLogReporter** out) = 0;
  virtual bool RemoveReporter(const char* name) = 0;
  virtual void RemoveAllReporters() = 0;
  virtual void SetReporterEnabled(const char* name, bool enabled) = 0;
  virtual void SetReporterFilter(const char* reporter, const char* filter) = 0;
  virtual void SetReporterFormatter(const char* reporter, const char* formatter) = 0;
  virtual void SetReporterFlushInterval(const char* name, sint32 count) = 0;
  virtual void SetReporterSynch(const char* name, bool synch) = 0;
  virtual bool SetReporterGroupLevel(const char* reporterPattern, const char* group, sint32 level) = 0;
  virtual void CreateStreamReporter(const char* name, cJQOStream* stream) = 0;
  virtual void CreateFileReporter(const char* name, const char* fileName, bool append,
                                  bool openOnFirstEntry) = 0;
  virtual void MakeTimestampedFileName(cIJQString& fileName) = 0;
  virtual void WriteSettings(cJQOStream& stream) = 0;
  virtual void ForEachGroup(void* context, void (*callback)(void* context, const char* group)) = 0;
  virtual void SetFrameNumber(sint32 number) = 0;
  virtual bool IsLogged(const char* group, sint32 level) = 0;
  // `args` null: the format is the message unchanged ('%' has no meaning).
  virtual void Log(const char* file, sint32 line, const char* group, sint32 level,
                   const char* format, va_list* args) = 0;
  virtual void UpdateReporters() = 0;

 protected:
  ~cIJQLogService() = default;
};

// The running logging service, or null before it is made and after it is
// destroyed (a cached accessor: no reference is added).
cIJQLogService* JQGetLogService();

// Logs through the running service; does nothing without one.
void JQLogMessage(const char* file, sint32 line, const char* group, sint32 level,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));

#define JQ_LOG(group, level, ...) JQLogMessage(__FILE__, __LINE__, (group), (level), __VA_ARGS__)
