#pragma once
// Allocation tracking and the memory report: modules that manage their own
// memory register here, report every allocation and release, and ask for a
// report file ("MemoryReport<n>.txt") with per-module tables, deltas since
// the previous report, the machine's memory figures and call-site lists.
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/JQTypes.h"

class cIJQString;

// Report flags (ParseReportFlags keywords in comments).
constexpr uint32 kMemReportCAB = 0x1;     // "CAB"
constexpr uint32 kMemReportTAB = 0x2;     // "TAB"
constexpr uint32 kMemReportCABD = 0x4;    // "CABD"
constexpr uint32 kMemReportTABD = 0x8;    // "TABD"
constexpr uint32 kMemReportCACD = 0x10;   // "CACD"
constexpr uint32 kMemReportTACD = 0x20;   // "TACD"
constexpr uint32 kMemReportAll = 0x3F;    // "ALL"
constexpr uint32 kMemReportAppAll = 0xFC00;  // "AppALL"; App<x> = <x> << 10
constexpr uint32 kMemReportObjects = 0x10000;  // "Objects"

// Figures of the current process, read once per Refresh.
class cJQProcessMemoryCounters {
 public:
  virtual ~cJQProcessMemoryCounters() = default;
  // Five figures: working set, peak working set, page-file usage, peak
  // page-file usage, page faults. On failure the old ones stay.
  bool Refresh(uint32* destination = nullptr);
  uint32 GetWorkingSet();
  uint32 GetPeakWorkingSet();
  uint32 GetPagefileUsage();
  uint32 GetPeakPagefileUsage();
  uint32 GetPageFaults();

 private:
  uint32 mFigures[5] = {};
};

// A row the caller counts itself.
struct sJQMemoryReportRow {
  const char* mpName;
  sint32 mnCurrentBytes;
  sint32 mnCount;
  sint32 mnPreviousBytes;
};

class cIJQMemoryObjectReport {
 public:
  virtual void ReportObjects() = 0;

 protected:
  ~cIJQMemoryObjectReport() = default;
};

class cJQMemoryReport {
 public:
  cJQMemoryReport();
  virtual ~cJQMemoryReport();

  // `name` is kept by reference. The index is the number of modules before it.
  void RegisterModule(const char* name, sint32* outIndex, bool trackSites, bool thirdColumn,
                      uint32 siteMapSize, cIJQMemoryObjectReport* objectReport);
  // The caller asks IsTracking first.
  void RecordAllocation(sint32 module, uint32 size, uint32 id);
  void RecordFree(sint32 module, uint32 size, uint32 id);
  static uint32 ParseReportFlags(const char* text);
  // Writes "MemoryReport<n>.txt" into the folder of `path` (made when
  // missing) and the call-site files; nothing while tracking is off.
  void WriteReport(const char* path, uint32 flags, const std::vector<std::string>& frameFilters,
                   sint32 byteThreshold, sint32 countThreshold, sint32 maxSites, bool thirdColumn,
                   sJQMemoryReportRow* extraRows, sint32 extraRowCount);
  bool IsTracking() const { return mbTracking; }
  bool IsWritingReport() const { return mbWriting; }
  void DisableTracking() { mbTracking = false; }
  void EnableTracking() { mbTracking = true; }
  // One symbol line per captured frame after the innermost `skip` ones.
  void StackText(cIJQString& out, uint32 skip, uint32 capture, sint32 variant);
  // The path of the last main file written (empty before the first).
  const std::string& GetLastReportPath() const { return msLastReport; }

  struct Stats {
    sint32 current = 0;
    uint32 highestId = 0;
    uint32 releases = 0;
    uint32 allocations = 0;
    uint64 total = 0;
    sint32 start = 0;
  };
  struct SiteStats {
    uint32 releases = 0, allocations = 0;
    uint64 total = 0;
    uint32 firstId = 0, highestId = 0;
    sint32 current = 0;
    sint32 smallest = 0x7FFFFFFF, largest = 0;
  };
  struct Site {
    uint8 count = 0;
    uintptr_t frames[48] = {};
    SiteStats now, previous;
    sint32 module = 0;
  };
  struct Module {
    sint32 index = 0;
    const char* name = "";
    bool trackSites = false, thirdColumn = false;
    cIJQMemoryObjectReport* objectReport = nullptr;
    Stats now, previous;
    std::mutex lock;
    std::unordered_map<uint32, Site*> allocations;
    std::vector<Site*> sites;
    std::unordered_multimap<uint32, Site*> siteMap;
    Site* recent[16] = {};
    int recentNext = 0;
    ~Module();
  };

 private:
  void WriteMain(const std::string& path, uint32 flags, sJQMemoryReportRow* rows, sint32 rowCount);
  void WriteSites(const std::string& stem, uint32 flags, std::string& mainCopy);

  bool mbTracking = true;
  bool mbWriting = false;
  std::vector<std::string> mFilters;
  std::vector<Module*> mModules;
  std::mutex mModulesLock;
  uint32 mnReportNumber = 0;
  sint32 mnByteThreshold = 0, mnCountThreshold = 0, mnMaxSites = 0;
  bool mbThirdColumn = false;
  std::string msLastReport;
  // Measured once, at the first report whose flags are not 0: the growth of
  // page-file usage while the stack walker's symbols and module list load,
  // and the total size of the modules it lists.
  bool mbSymbolsLoaded = false;
  uint32 mnSymbolMemUsed = 0;
  uint64 mnModuleMemUsed = 0;
};

// The process's memory report object.
cJQMemoryReport* JQGetMemoryReport();
extern "C" cJQMemoryReport* __export__GetMemoryReport();
