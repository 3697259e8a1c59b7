/*
 * Counts allocations and releases per module and per call stack, and writes the figures as text
 * reports. RegisterModule comes first, as the index it hands out selects the module in
 * RecordAllocation and RecordFree. An allocation is booked on the module and, where sites are
 * tracked, on the Site for its stack; the block id leads a later release back to that Site.
 * WriteReport turns each `previous` into the change since the last report, lets WriteMain and
 * WriteSites print, then copies `now` into `previous` for the next round.
 */
#include "framework/util/JQMemoryReport.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <array>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>

#include "framework/core/JQString.h"
#include "framework/util/JQCrashHandler.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQSystemInfo.h"

namespace {

const std::string kSeparator = std::string(76, '-') + "\n";

// Byte counters are 32-bit and wrap, as sizes and releases of blocks never
// recorded can take them past either end: the arithmetic is done unsigned.
sint32 Wrapped(sint32 a, uint32 b, bool add) {
  // Taking 1 from -2147483648 gives 2147483647 here, where signed arithmetic would be undefined.
  const uint32 u = static_cast<uint32>(a);
  return static_cast<sint32>(add ? u + b : u - b);
}

std::string F(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2047 characters is cut off, so long strings such as symbol names are appended
// outside this helper.
std::string F(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The sign is always printed: 1572864 bytes become +1.50000MB, padded on the left so that the
// columns line up.
std::string MB(double bytes) { return F("%+16.5fMB", bytes / 1048576.0); }
std::string MachineMB(double bytes) { return F(" %16.5fMB", bytes / 1048576.0); }

// Creates each level in turn: "a/b/" makes "a/" and then "a/b/". The results of mkdir are ignored
// because it also fails for folders that exist already; the stat at the end decides. An empty
// folder means the current directory.
bool EnsureFolder(const std::string& folder) {
  if (folder.empty()) return true;
  std::string partial;
  for (size_t i = 0; i < folder.size(); ++i) {
    partial += folder[i];
    if ((folder[i] == '/' || i + 1 == folder.size()) && partial.size() > 1) mkdir(partial.c_str(), 0755);
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A plain sum does not depend on the order of the frames, so different stacks can share a hash.
// Callers must confirm a match with SameStack.
uint32 StackHash(const cJQMemoryReport::Site& s) {
  uint32 h = 0;
  for (uint8 i = 0; i < s.count; ++i) h += static_cast<uint32>(s.frames[i] >> 2);
  return h;
}

bool SameStack(const cJQMemoryReport::Site& a, const cJQMemoryReport::Site& b) {
  return a.count == b.count && std::memcmp(a.frames, b.frames, a.count * sizeof(uintptr_t)) == 0;
}

// Works in place: `prev` comes in with the figures of the last report and leaves with the
// differences, so a total of 100 then and 250 now becomes 150. Ids and block sizes have no useful
// difference and are copied from `now`.
void Diff(cJQMemoryReport::SiteStats& prev, const cJQMemoryReport::SiteStats& now) {
  prev.releases = now.releases - prev.releases;
  prev.allocations = now.allocations - prev.allocations;
  prev.total = now.total - prev.total;
  prev.current = Wrapped(now.current, static_cast<uint32>(prev.current), false);
  prev.firstId = now.firstId;
  prev.highestId = now.highestId;
  prev.smallest = now.smallest;
  prev.largest = now.largest;
}

// The three parts of a frame's symbol text: up to and including the ')' of
// the first "):", the rest of that line after "): ", and what follows the
// first line feed.
void SplitSymbol(const std::string& text, std::string& one, std::string& two, std::string& three) {
  // For example, "a(b): c" followed by a line "d" gives "a(b)", "c" and "d". Without the mark the
  // whole first line goes into `one`.
  size_t lf = text.find('\n');
  std::string line = lf == std::string::npos ? text : text.substr(0, lf);
  three = lf == std::string::npos ? "" : text.substr(lf + 1);
  size_t mark = line.find("):");
  if (mark == std::string::npos) {
    one = line;
    two.clear();
    return;
  }
  one = line.substr(0, mark + 1);
  // A line that ends right after the colon has no third character past the mark; the test keeps
  // substr from throwing.
  two = mark + 3 <= line.size() ? line.substr(mark + 3) : "";
}

struct ReportType {
  uint32 flag;
  const char* name;
};
// The name becomes part of the site file's name, and the order here is the order in which the
// files are written.
const ReportType kTypes[] = {{0x1, "CurrentAllocBytes"},       {0x2, "TotalAllocBytes"},
                             {0x4, "CurrentAllocByteDeltas"},  {0x8, "TotalAllocByteDeltas"},
                             {0x10, "CurrentAllocCountDeltas"}, {0x20, "TotalAllocCountDeltas"}};

// The sort key for a report type. The delta types read `previous`, which holds differences only
// while WriteReport is running.
sint64 Measure(uint32 flag, const cJQMemoryReport::Site& s) {
  switch (flag) {
    case 0x1: return s.now.current;
    case 0x2: return static_cast<sint64>(s.now.total);
    case 0x4: return s.previous.current;
    case 0x8: return static_cast<sint64>(s.previous.total);
    case 0x10: return static_cast<sint64>(s.previous.allocations) - s.previous.releases;
    default: return s.previous.allocations;
  }
}

}  // namespace

// ---- process memory ----

bool cJQProcessMemoryCounters::Refresh(uint32* destination) {
  std::ifstream status("/proc/self/status");
  bool ok = false;
  if (status) {
    unsigned long long rss = 0, hwm = 0, data = 0, peak = 0;
    std::string line;
    // sscanf leaves a variable alone when the line does not match, so every line can be tried
    // against all four patterns.
    while (std::getline(status, line)) {
      std::sscanf(line.c_str(), "VmRSS: %llu kB", &rss);
      std::sscanf(line.c_str(), "VmHWM: %llu kB", &hwm);
      std::sscanf(line.c_str(), "VmData: %llu kB", &data);
      std::sscanf(line.c_str(), "VmPeak: %llu kB", &peak);
    }
    unsigned long long minor = 0, major = 0;
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
      char buffer[1024] = {};
      size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
      std::fclose(f);
      buffer[n] = 0;
      // The process name stands in parentheses and may itself contain spaces or ')', so the fields
      // are counted from the last ')'. The two values kept are the minor and major faults of the
      // process itself; those of its children are skipped.
      if (const char* p = std::strrchr(buffer, ')'))
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %llu %*u %llu", &minor, &major);
    }
    // Usage beyond 32 bits stays at 4294967295 instead of wrapping round to a small figure.
    auto cap = [](unsigned long long v) { return static_cast<uint32>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
    mFigures[0] = cap(rss * 1024);
    mFigures[1] = cap(hwm * 1024);
    mFigures[2] = cap(data * 1024);
    mFigures[3] = cap(peak * 1024);
    mFigures[4] = cap(minor + major);
    ok = true;
  }
  if (destination) std::memcpy(destination, mFigures, sizeof mFigures);
  return ok;
}

// Zero counts as not read yet, so the first getter called loads all five figures. Later calls
// return the stored values until someone calls Refresh.
uint32 cJQProcessMemoryCounters::GetWorkingSet() { if (!mFigures[0]) Refresh(); return mFigures[0]; }
uint32 cJQProcessMemoryCounters::GetPeakWorkingSet() { if (!mFigures[1]) Refresh(); return mFigures[1]; }
uint32 cJQProcessMemoryCounters::GetPagefileUsage() { if (!mFigures[2]) Refresh(); return mFigures[2]; }
uint32 cJQProcessMemoryCounters::GetPeakPagefileUsage() { if (!mFigures[3]) Refresh(); return mFigures[3]; }
uint32 cJQProcessMemoryCounters::GetPageFaults() { if (!mFigures[4]) Refresh(); return mFigures[4]; }

// ---- the report object ----

cJQMemoryReport::Module::~Module() {
  // The `sites` vector owns the Site objects; the maps and the recent ring only point at them.
  for (Site* s : sites) delete s;
}

cJQMemoryReport::cJQMemoryReport() = default;

cJQMemoryReport::~cJQMemoryReport() {
  for (Module* m : mModules) delete m;
}

cJQMemoryReport* JQGetMemoryReport() {
  static cJQMemoryReport* report = new cJQMemoryReport();  // lives for the whole process
  return report;
}

extern "C" __attribute__((visibility("default"))) cJQMemoryReport* __export__GetMemoryReport() {
  return JQGetMemoryReport();
}

void cJQMemoryReport::RegisterModule(const char* name, sint32* outIndex, bool trackSites,
                                     bool thirdColumn, uint32 siteMapSize,
                                     cIJQMemoryObjectReport* objectReport) {
  auto* m = new Module();
  m->name = name ? name : "";
  m->trackSites = trackSites;
  m->thirdColumn = thirdColumn;
  m->objectReport = objectReport;
  if (siteMapSize) m->siteMap.reserve(siteMapSize);
  // Taking the index and appending the module under one lock keeps the index equal to the module's
  // place in mModules.
  std::lock_guard<std::mutex> hold(mModulesLock);
  m->index = static_cast<sint32>(mModules.size());
  // The start figure is the part of the process's usage that no earlier module accounts for, with
  // 36 bytes counted for every live block. With 10000000 in use and one module holding 1000000
  // current, 2000000 start and 100 live blocks, 3003600 is tracked and the new module starts at
  // 6996400.
  sint64 tracked = 0;
  for (Module* o : mModules)
    tracked += static_cast<sint64>(o->now.current) + o->now.start +
               36ll * (static_cast<sint64>(o->now.allocations) - o->now.releases);
  cJQProcessMemoryCounters counters;
  m->now.start = static_cast<sint32>(static_cast<sint64>(counters.GetPagefileUsage()) - tracked);
  mModules.push_back(m);
  if (outIndex) *outIndex = m->index;
}

// `index` must come from RegisterModule, as it is not checked. The module's own figures are
// updated even when it does not track sites; everything after that serves the call-site lists.
void cJQMemoryReport::RecordAllocation(sint32 index, uint32 size, uint32 id) {
  Module* m = mModules[static_cast<size_t>(index)];
  if (id > m->now.highestId) m->now.highestId = id;
  m->now.current = Wrapped(m->now.current, size, true);
  m->now.allocations += 1;
  m->now.total += size;
  if (!m->trackSites) return;
  uintptr_t frames[64];
  uint32 n = JQCaptureStack(frames, 56);
  Site probe;
  // The innermost 8 frames are dropped. A full capture of 56 then leaves 48, exactly the room in
  // Site::frames. Stacks of 8 frames or fewer end up with count 0 and so share one site.
  const uint32 kSkip = 8;
  probe.count = static_cast<uint8>(n > kSkip ? n - kSkip : 0);
  if (probe.count > 48) probe.count = 48;
  std::memcpy(probe.frames, frames + (n > kSkip ? kSkip : n), probe.count * sizeof(uintptr_t));
  uint32 hash = StackHash(probe);
  std::lock_guard<std::mutex> hold(m->lock);
  Site* site = nullptr;
  for (int i = 0; i < 16 && !site; ++i) {
    // Walks the ring from the newest entry backwards: with recentNext at 3 it visits slots 2, 1,
    // 0, 15 and so on to 3. Adding 32 keeps the left side of % positive.
    Site* r = m->recent[(m->recentNext - 1 - i + 32) % 16];
    if (r && StackHash(*r) == hash && SameStack(*r, probe)) site = r;
  }
  if (!site) {
    // Several stacks can be stored under one hash, so every entry in the range is compared frame
    // by frame.
    auto range = m->siteMap.equal_range(hash);
    for (auto it = range.first; it != range.second && !site; ++it)
      if (SameStack(*it->second, probe)) site = it->second;
  }
  if (!site) {
    // The first block with this stack creates its site. It goes into both `sites`, which the
    // reports list, and `siteMap`, which later allocations search.
    site = new Site(probe);
    site->module = index;
    site->now.firstId = id;
    m->sites.push_back(site);
    m->siteMap.emplace(hash, site);
  }
  SiteStats& s = site->now;
  if (id > s.highestId) s.highestId = id;
  if (static_cast<sint32>(size) < s.smallest) s.smallest = static_cast<sint32>(size);
  if (static_cast<sint32>(size) > s.largest) s.largest = static_cast<sint32>(size);
  s.current = Wrapped(s.current, size, true);
  s.total += size;
  s.allocations += 1;
  // The slot before recentNext holds the newest site. Repeated allocations from the same place
  // therefore don't push the other sites out of the ring.
  if (m->recent[(m->recentNext + 15) % 16] != site) {
    m->recent[m->recentNext] = site;
    m->recentNext = (m->recentNext + 1) % 16;
  }
  // A release arrives without the stack that allocated the block, so the id is the only way back
  // to the site.
  m->allocations[id] = site;
}

// The module's figures go down for any block, known or not, which is why they can fall below zero.
// The site's figures change only if the id was recorded, and erasing the entry keeps a second
// release of that id from being counted on the site again.
void cJQMemoryReport::RecordFree(sint32 index, uint32 size, uint32 id) {
  Module* m = mModules[static_cast<size_t>(index)];
  m->now.current = Wrapped(m->now.current, size, false);
  m->now.releases += 1;
  if (!m->trackSites) return;
  std::lock_guard<std::mutex> hold(m->lock);
  auto it = m->allocations.find(id);
  if (it == m->allocations.end()) return;
  if (id >= it->second->now.firstId) {
    it->second->now.current = Wrapped(it->second->now.current, size, false);
    it->second->now.releases += 1;
  }
  m->allocations.erase(it);
}

// Words are separated by ';' and compared without regard to case; unknown ones are ignored.
// "CAB;AppTAB" gives 0x801. NONE clears what came before it, so "ALL;NONE;TABD" gives 0x8.
uint32 cJQMemoryReport::ParseReportFlags(const char* text) {
  static const struct {
    const char* word;
    uint32 flag;
  } kWords[] = {{"CAB", 0x1},        {"TAB", 0x2},        {"CABD", 0x4},       {"TABD", 0x8},
                {"CACD", 0x10},      {"TACD", 0x20},      {"ALL", 0x3F},       {"AppCAB", 0x400},
                {"AppTAB", 0x800},   {"AppCABD", 0x1000}, {"AppTABD", 0x2000}, {"AppCACD", 0x4000},
                {"AppTACD", 0x8000}, {"AppALL", 0xFC00},  {"Objects", 0x10000}};
  uint32 flags = 0;
  std::string all = text ? text : "";
  size_t start = 0;
  // After a trailing ';' start equals the size, where substr still yields an empty piece that
  // matches no word.
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    std::string piece = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (strcasecmp(piece.c_str(), "NONE") == 0) {
      flags = 0;
    } else {
      for (const auto& w : kWords)
        if (strcasecmp(piece.c_str(), w.word) == 0) flags |= w.flag;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return flags;
}

void cJQMemoryReport::StackText(cIJQString& out, uint32 skip, uint32 capture, sint32) {
  out.AssignCString("");
  uintptr_t frames[64];
  // The capture is limited to the 64 entries of `frames`. If no more than `skip` frames come back,
  // the loop adds nothing.
  uint32 n = JQCaptureStack(frames, capture > 64 ? 64 : capture);
  cJQString line;
  for (uint32 i = skip; i < n; ++i) {
    JQDescribeAddress(0, frames[i], line, false);
    out.Append(line);
    out.AppendChars("\n", 1);
  }
}

// The order matters: the deltas are made first, the files are written from them, and only then
// does `previous` take the new figures. A call made while tracking is off or another report is
// being written returns without doing anything.
void cJQMemoryReport::WriteReport(const char* path, uint32 flags,
                                  const std::vector<std::string>& frameFilters,
                                  sint32 byteThreshold, sint32 countThreshold, sint32 maxSites,
                                  bool thirdColumn, sJQMemoryReportRow* rows, sint32 rowCount) {
  if (!mbTracking || mbWriting) return;
  mbWriting = true;
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  // Only the folder part of `path` is used; the file name in it is dropped in favour of the
  // numbered one.
  size_t slash = p.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  if (!EnsureFolder(folder)) {
    mbWriting = false;
    return;
  }
  // From here until the files are written, `previous` holds differences: a module total of 1000 at
  // the last report and 1500 now becomes 500. highestId and start are carried over as they are.
  for (Module* m : mModules) {
    std::lock_guard<std::mutex> hold(m->lock);
    Stats& d = m->previous;
    const Stats& n = m->now;
    d.current = Wrapped(n.current, static_cast<uint32>(d.current), false);
    d.releases = n.releases - d.releases;
    d.allocations = n.allocations - d.allocations;
    d.total = n.total - d.total;
    d.highestId = n.highestId;
    d.start = n.start;
    for (Site* s : m->sites) Diff(s->previous, s->now);
  }
  mnByteThreshold = byteThreshold;
  mnCountThreshold = countThreshold;
  mnMaxSites = maxSites;
  mbThirdColumn = thirdColumn;
  // WriteSites lowers the function text before it matches, so the filters are lowered here too.
  std::vector<std::string> lowered;
  for (std::string f : frameFilters) {
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lowered.push_back(f);
  }
  if (lowered != mFilters) mFilters = lowered;
  // The number rises before use, so the first report is MemoryReport1.txt and later ones from this
  // object get names of their own.
  ++mnReportNumber;
  std::string mainPath = folder + F("MemoryReport%u", mnReportNumber) + ".txt";
  WriteMain(mainPath, flags, rows, rowCount);
  // Replaces the differences with the current figures, which are the base the next report
  // subtracts from.
  for (Module* m : mModules) {
    std::lock_guard<std::mutex> hold(m->lock);
    m->previous = m->now;
    for (Site* s : m->sites) s->previous = s->now;
  }
  msLastReport = mainPath;
  mbWriting = false;
}

// The whole text is gathered in `out` and saved at the very end, because WriteSites may still add
// call-site summaries to it.
void cJQMemoryReport::WriteMain(const std::string& path, uint32 flags, sJQMemoryReportRow* rows,
                                sint32 rowCount) {
  std::string out;
  out += kSeparator + "APP\n" + kSeparator;
  out += "Module                            Bytes         BytesDelta   Count   BytesAvg         BytesStart\n";
  out += kSeparator;
  sint64 sumBytes = 0, sumDelta = 0, sumCount = 0, sumStart = 0;
  for (Module* m : mModules) {
    sint32 live = static_cast<sint32>(m->now.allocations - m->now.releases);
    // In 64 bits: releases of blocks never recorded can leave the smallest
    // current bytes over a live count of -1, which 32 bits cannot divide.
    sint64 avg = live ? static_cast<sint64>(m->now.current) / live : 0;
    out += F("%-20.20s %s %s %7d %10.1f %s\n", m->name, MB(m->now.current).c_str(),
             MB(m->previous.current).c_str(), live, static_cast<double>(avg), MB(m->now.start).c_str());
    sumBytes += m->now.current;
    sumDelta += m->previous.current;
    sumCount += live;
    sumStart += m->now.start;
  }
  for (sint32 i = 0; i < rowCount; ++i) {
    sJQMemoryReportRow& r = rows[i];
    sint64 avg = r.mnCount ? static_cast<sint64>(r.mnCurrentBytes) / r.mnCount : 0;
    // Caller rows have no Stats, so their delta comes from mnPreviousBytes, which is updated
    // below: 5000 now against 3000 before shows 2000. The caller has to pass the same rows again
    // next time for the delta to mean anything.
    sint32 delta = Wrapped(r.mnCurrentBytes, static_cast<uint32>(r.mnPreviousBytes), false);
    out += F("%-20.20s %s %s %7d %10.1f %s\n", r.mpName ? r.mpName : "", MB(r.mnCurrentBytes).c_str(),
             MB(delta).c_str(), r.mnCount, static_cast<double>(avg), MB(0).c_str());
    sumBytes += r.mnCurrentBytes;
    sumDelta += delta;
    sumCount += r.mnCount;
    r.mnPreviousBytes = r.mnCurrentBytes;
  }
  out += kSeparator;
  out += F("%-20.20s %s %s %7d %10.1f %s\n", "Totals:", MB(static_cast<double>(sumBytes)).c_str(),
           MB(static_cast<double>(sumDelta)).c_str(), static_cast<sint32>(sumCount), 0.0,
           MB(static_cast<double>(sumStart)).c_str());
  out += kSeparator + "Memory Allocation Deltas\n" + kSeparator;
  out += "Module                            Bytes         BytesDelta    Count\n" + kSeparator;
  for (Module* m : mModules)
    out += F("%-20.20s %s %s %7d %7d\n", m->name, MB(static_cast<double>(m->now.total)).c_str(),
             MB(static_cast<double>(m->previous.total)).c_str(), m->now.allocations,
             m->previous.allocations);
  out += kSeparator;
  // Machine section.
  uint64 overhead = 0;
  // An estimate of the tracker's own use, taken from the container sizes. A module with 10
  // recorded blocks, 2 sites and 2 map entries counts as 184 + 80 + 992 + 16 = 1272 bytes.
  for (Module* m : mModules)
    overhead += 184 + 8 * m->allocations.size() + 496 * m->sites.size() + 8 * m->siteMap.size();
  out += kSeparator + "MACHINE MEMORY\n" + kSeparator;
  out += F("%-20.20s %s (in Module %s)\n", "Debug Mem Used ", MachineMB(static_cast<double>(overhead)).c_str(),
           mModules.empty() ? "" : mModules[0]->name);
  if (flags && !mbSymbolsLoaded) {
    // Load the module list and the symbol lookup (one address described)
    // and keep what that cost and what the modules weigh.
    mbSymbolsLoaded = true;
    cJQProcessMemoryCounters before;
    before.Refresh();
    std::vector<sJQModuleRecord> modules;
    JQGatherModules(modules);
    cJQString symbol;
    JQDescribeAddress(0, reinterpret_cast<uintptr_t>(&JQGetMemoryReport), symbol, false);
    cJQProcessMemoryCounters after;
    after.Refresh();
    const uint32 was = before.GetPagefileUsage(), now = after.GetPagefileUsage();
    // Usage may also have dropped in between; the unsigned difference would then wrap to a huge
    // number, so it is set to 0.
    mnSymbolMemUsed = now > was ? now - was : 0;
    for (const auto& m : modules) mnModuleMemUsed += m.mnSize;
  }
  if (mnSymbolMemUsed)
    out += F("%-20.20s %s\n", "Symbol Mem Used ", MachineMB(static_cast<double>(mnSymbolMemUsed)).c_str());
  if (mnModuleMemUsed)
    out += F("%-20.20s %s\n", "Module Mem Used ", MachineMB(static_cast<double>(mnModuleMemUsed)).c_str());
  cJQProcessMemoryCounters counters;
  counters.Refresh();
  uint32 totalMB = 0, availableMB = 0;
  JQGetMemoryMB(&totalMB, &availableMB);
  out += kSeparator;
  out += F("%-20.20s %s\n", "VMem Used", MachineMB(counters.GetPagefileUsage()).c_str());
  out += F("%-20.20s %s\n", "VMem Peak", MachineMB(counters.GetPeakPagefileUsage()).c_str());
  out += F("%-20.20s %16d\n", "VMem Page Faults", static_cast<sint32>(counters.GetPageFaults()));
  out += kSeparator;
  out += F("%-20.20s %s\n", "PMem Used", MachineMB(counters.GetWorkingSet()).c_str());
  out += F("%-20.20s %s\n", "PMem Peak", MachineMB(counters.GetPeakWorkingSet()).c_str());
  // Converted back to bytes in floating point, since 8192 MB would already overflow 32 bits.
  out += F("%-20.20s %s\n", "PMem Remaining", MachineMB(availableMB * 1048576.0).c_str());
  out += F("%-20.20s %s\n", "PMem Total", MachineMB(totalMB * 1048576.0).c_str());
  // Takes off ".txt", so "out/MemoryReport3.txt" gives the stem "out/MemoryReport3" for the site
  // files.
  std::string stem = path.substr(0, path.size() - 4);
  WriteSites(stem, flags, out);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
}

// Runs in two passes. The first writes one file per module and requested type, with stacks merged
// when filters are set. The second writes combined files for the App types from the recorded sites
// of all tracking modules.
void cJQMemoryReport::WriteSites(const std::string& stem, uint32 flags, std::string& mainCopy) {
  // Symbol parts of a stack, one entry per kept frame.
  auto symbolParts = [](const Site& s) {
    std::vector<std::array<std::string, 3>> parts;
    cJQString text;
    for (uint8 i = 0; i < s.count; ++i) {
      // One entry is pushed per frame, so index i in the result belongs to s.frames[i]; the filter
      // code relies on this.
      JQDescribeAddress(0, s.frames[i], text, false);
      std::array<std::string, 3> p;
      SplitSymbol(text.ToChar(), p[0], p[1], p[2]);
      parts.push_back(p);
    }
    return parts;
  };
  // Sorts the caller's `sites` in place, then writes a short list followed by a detailed one with
  // the stacks. The module figures passed in serve only as the base for the percentages.
  auto writeFile = [&](const std::string& moduleName, bool combined, const ReportType& type,
                       std::vector<Site*>& sites, sint64 moduleBytes, sint64 moduleTotal,
                       bool moduleThird) {
    uint32 flag = type.flag;
    std::sort(sites.begin(), sites.end(),
              [flag](Site* a, Site* b) { return Measure(flag, *a) > Measure(flag, *b); });
    // Module "Game" with type 0x2 gives "out/MemoryReport3_Game_TotalAllocBytes.txt"; a combined
    // file has "App_" before the type name.
    std::string path = stem + "_" + moduleName + "_" + (combined ? "App_" : "") + type.name + ".txt";
    auto list = [&](bool detailed) {
      std::string out;
      sint32 n = 1;
      for (Site* s : sites) {
        if (n - 1 > mnMaxSites) break;
        const bool current = flag == 0x1 || flag == 0x2;
        // The first two types show figures since the start, the other four the change since the
        // last report.
        const SiteStats& st = current ? s->now : s->previous;
        sint64 live = static_cast<sint64>(st.allocations) - st.releases;
        sint64 headerBytes, allocations;
        bool below;
        switch (flag) {
          case 0x1:
          case 0x4:
          case 0x10:
            // Every live block adds 36 bytes to the sum: 1000 bytes in 10 live blocks are listed
            // as 1360. The base for the percentage is built the same way, so the two can be
            // compared.
            headerBytes = st.current + 36 * live;
            allocations = live;
            below = flag == 0x10 ? live < mnCountThreshold : headerBytes < mnByteThreshold;
            break;
          default:
            headerBytes = static_cast<sint64>(st.total);
            allocations = st.allocations;
            below = flag == 0x20 ? static_cast<sint64>(st.allocations) < mnCountThreshold
                                 : headerBytes < mnByteThreshold;
            break;
        }
        // Ends the list instead of skipping one site, as the sites come sorted with the largest
        // figures first.
        if (below) break;
        sint64 total = (flag == 0x1 || flag == 0x4 || flag == 0x10) ? moduleBytes : moduleTotal;
        // Multiplying before dividing keeps the integer result useful: 1360 of 5440 gives 25. A
        // total of 0 would divide by zero and is shown as 0%.
        sint64 pct = total ? headerBytes * 100 / total : 0;
        // Looked up through the site, since a combined list mixes sites from several modules.
        const char* siteModule = mModules[static_cast<size_t>(s->module)]->name;
        if (detailed) out += kSeparator;
        out += " #" + std::to_string(n) + " " + siteModule +
               F("%s bytes (%d%% of total, %d allocations) allocated here:", MB(static_cast<double>(headerBytes)).c_str(),
                 static_cast<sint32>(pct), static_cast<sint32>(allocations)) +
               "\n";
        out += F("id: %d, curBytes: %d, min/maxBytes: %d %d, curAlloc: %d, totAlloc: %d, totBytes: %ld\n",
                 static_cast<sint32>(s->now.firstId), st.current, s->now.smallest, s->now.largest,
                 static_cast<sint32>(live), static_cast<sint32>(st.allocations),
                 static_cast<long>(static_cast<uint32>(st.total)));
        if (detailed) {
          out += "\n";
          auto parts = symbolParts(*s);
          for (int column = 0; column < 3; ++column) {
            // The third part of the symbol text needs the consent of both the report call and the
            // module.
            if (column == 2 && !(mbThirdColumn && moduleThird)) break;
            for (size_t i = 0; i < parts.size(); ++i) out += F("%2d ", static_cast<int>(i)) + parts[i][column] + "\n";
            out += "\n";
          }
        }
        ++n;
      }
      return out;
    };
    std::string summary = list(false);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "Module: " << moduleName << "\n" << kSeparator << summary << list(true);
    // The CurrentAllocBytes summary also goes into the main report, without the detailed stacks.
    if (flag == 0x1 && mnMaxSites > 0) mainCopy += "Module: " + moduleName + "\n" + kSeparator + summary;
  };

  for (Module* m : mModules) {
    // Placed before the site checks so that modules without site tracking can still report their
    // objects.
    if ((flags & kMemReportObjects) && m->objectReport) m->objectReport->ReportObjects();
    if (!m->trackSites || !(flags & 0x3F)) continue;
    std::vector<Site*> sites;
    std::vector<std::unique_ptr<Site>> merged;
    {
      std::lock_guard<std::mutex> hold(m->lock);
      if (mFilters.empty()) {
        sites = m->sites;
      } else {
        // Frames whose function part matches a filter are dropped; sites whose
        // remaining stacks (the return addresses kept) are equal are counted
        // together, and the merged site shows the stack without the dropped
        // frames.
        std::map<std::vector<uintptr_t>, Site*> byStack;
        for (Site* s : m->sites) {
          std::vector<uintptr_t> kept;
          auto parts = symbolParts(*s);
          // Stopping at 47 kept frames makes sure they fit into the 48 entries of the merged
          // site's array.
          for (size_t i = 0; i < parts.size() && kept.size() < 47; ++i) {
            std::string lower = parts[i][1];
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool drop = false;
            for (const std::string& f : mFilters) drop = drop || JQMatchWildcard(lower.c_str(), f.c_str(), false);
            if (!drop) kept.push_back(s->frames[i]);
          }
          auto it = byStack.find(kept);
          if (it == byStack.end()) {
            // The merge works on copies, so the recorded sites keep their full stacks and figures.
            // `merged` owns the copies and must outlive the writeFile calls below, as `sites`
            // holds bare pointers to them.
            merged.push_back(std::make_unique<Site>(*s));
            Site* copy = merged.back().get();
            copy->count = static_cast<uint8>(kept.size());
            // The copy still carries the unfiltered stack; clearing it removes old frames behind
            // the kept ones.
            std::fill(std::begin(copy->frames), std::end(copy->frames), uintptr_t(0));
            std::copy(kept.begin(), kept.end(), copy->frames);
            byStack.emplace(std::move(kept), copy);
            continue;
          }
          Site* into = it->second;
          // Adds the site to both sets of figures, `now` and `previous`, so current and delta
          // lists both come out merged. The first site of a stack doesn't get here, because its
          // copy already holds its figures.
          for (SiteStats* pair[2] = {&into->now, &into->previous}; SiteStats* t : pair) {
            const SiteStats& from = t == &into->now ? s->now : s->previous;
            t->releases += from.releases;
            t->allocations += from.allocations;
            t->total += from.total;
            t->current = Wrapped(t->current, static_cast<uint32>(from.current), true);
            t->smallest = std::min(t->smallest, from.smallest);
            t->largest = std::max(t->largest, from.largest);
          }
        }
        for (auto& s : merged) sites.push_back(s.get());
      }
    }
    sint64 moduleBytes, moduleTotal;
    for (const ReportType& type : kTypes) {
      if (!(flags & type.flag)) continue;
      const bool current = type.flag == 0x1 || type.flag == 0x2;
      const Stats& st = current ? m->now : m->previous;
      sint64 live = static_cast<sint64>(st.allocations) - st.releases;
      moduleBytes = st.current + 36 * live;
      moduleTotal = static_cast<sint64>(st.total);
      writeFile(m->name, false, type, sites, moduleBytes, moduleTotal, m->thirdColumn);
    }
  }
  // The combined files carry the name of the first module, so there has to be one.
  if (mModules.empty()) return;
  for (const ReportType& type : kTypes) {
    // Each App flag is the plain flag shifted by 10: 0x2 becomes 0x800, the value of "AppTAB".
    if (!(flags & (type.flag << 10))) continue;
    std::vector<Site*> gathered;
    sint64 bytes = 0, total = 0;
    for (Module* m : mModules) {
      if (!m->trackSites) continue;
      std::vector<Site*> sites;
      {
        std::lock_guard<std::mutex> hold(m->lock);
        sites = m->sites;
      }
      std::sort(sites.begin(), sites.end(),
                [&](Site* a, Site* b) { return Measure(type.flag, *a) > Measure(type.flag, *b); });
      // The sites kept from each module are enough to find the overall leaders. With a limit of 2
      // and three modules at most 9 are gathered, and the cut after the loop leaves the top 2.
      if (sites.size() > static_cast<size_t>(mnMaxSites) + 1) sites.resize(static_cast<size_t>(mnMaxSites) + 1);
      gathered.insert(gathered.end(), sites.begin(), sites.end());
      const bool current = type.flag == 0x1 || type.flag == 0x2;
      const Stats& st = current ? m->now : m->previous;
      bytes += st.current + 36 * (static_cast<sint64>(st.allocations) - st.releases);
      total += static_cast<sint64>(st.total);
    }
    // A negative limit counts as 0 here, since converted to size_t it would become a huge number.
    if (gathered.size() > static_cast<size_t>(std::max(mnMaxSites, 0))) {
      std::sort(gathered.begin(), gathered.end(),
                [&](Site* a, Site* b) { return Measure(type.flag, *a) > Measure(type.flag, *b); });
      gathered.resize(static_cast<size_t>(std::max(mnMaxSites, 0)));
    }
    // `bytes` and `total` are summed over all modules that track sites, so the percentages refer
    // to them together and not to the module in the file name.
    writeFile(mModules[0]->name, true, type, gathered, bytes, total, mModules[0]->thirdColumn);
  }
}
