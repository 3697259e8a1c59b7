// Allocation tracking and the memory report against an independent model:
// seeded streams of allocations, releases (of live, unknown and already
// released blocks), reallocations, extra rows, reports with flags given as
// text, and tracking switched off midway. Every report's tables and call-site
// lists are compared with what the model works out on its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryReport.h"

namespace {

// The list parsers find the borders of entries by comparing whole lines with this text, so its
// length must equal that of the rules in the reports.
const std::string kRule(76, '-');

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  // vsnprintf cuts longer results at 1023 characters, which is ample for the table lines built
  // with it.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// The sign is always shown and the number is padded to 16 places, so with the unit the column is
// 18 characters wide unless the number outgrows it. The check of the main table counts on that
// width.
std::string Mb(long double bytes) { return Fmt("%+16.5fMB", static_cast<double>(bytes / 1048576.0L)); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty lines are kept, since they separate the parts of a detailed entry. A line feed at the end
// of the text does not produce an extra empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// A folder that does not exist gives an empty list. Names are sorted because readdir promises no
// order, and names starting with a dot are skipped, the two folder links among them.
std::vector<std::string> Folder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct TempDir {
  std::string path;
  TempDir() {
    char buffer[] = "/tmp/jq_memmodel_XXXXXX";
    path = mkdtemp(buffer) ? buffer : "";
  }
  ~TempDir() {
    // The reports go into the subfolder "r". It has to be emptied and removed before the outer
    // folder, since rmdir takes only empty ones.
    const std::string sub = path + "/r";
    for (const std::string& n : Folder(sub)) unlink((sub + "/" + n).c_str());
    rmdir(sub.c_str());
    for (const std::string& n : Folder(path)) unlink((path + "/" + n).c_str());
    rmdir(path.c_str());
  }
};

// Functions on the measured call paths write to this after their call. Being volatile, the write
// cannot be dropped, so the call stays an ordinary one and the caller's frame remains on the
// stack.
volatile int gFrameSink = 0;

// Records the allocation `depth` frames below one common call, so every depth
// is a call site of its own (a deeper site keeps one more frame).
__attribute__((noinline)) void AllocateAtDepth(cJQMemoryReport& r, sint32 module, uint32 size, uint32 id,
                                               int depth) {
  // Each level adds one frame of this function, so depth 10 records below eleven of them and depth
  // 11 below twelve. The differing stacks make them separate sites.
  if (depth <= 0)
    r.RecordAllocation(module, size, id);
  else
    AllocateAtDepth(r, module, size, id, depth - 1);
  // Without work after the call, the compiler could turn the recursion into a jump and all depths
  // would have the same stack.
  gFrameSink = gFrameSink + 1;
}

}  // namespace

// Call paths for the frame-filter cases, with plain symbol names: two
// allocating functions reached through one call point, and one function that
// allocates from two different call points.
__attribute__((noinline)) void MemModelAllocViaOne(cJQMemoryReport& r, sint32 module, uint32 id) {
  AllocateAtDepth(r, module, 100, id, 10);
  gFrameSink = gFrameSink + 1;
}
__attribute__((noinline)) void MemModelAllocViaTwo(cJQMemoryReport& r, sint32 module, uint32 id) {
  AllocateAtDepth(r, module, 100, id, 10);
  // The amount differs from the one in MemModelAllocViaOne, so the two bodies are not identical
  // and cannot be folded into one function with one name.
  gFrameSink = gFrameSink + 2;
}
__attribute__((noinline)) void MemModelCallThrough(void (*allocate)(cJQMemoryReport&, sint32, uint32),
                                                   cJQMemoryReport& r, sint32 module, uint32 id) {
  // Both allocating functions are reached through this single call, so everything above them on
  // the stack is equal and only their own frames tell the sites apart.
  allocate(r, module, id);
  gFrameSink = gFrameSink + 3;
}
__attribute__((noinline)) void MemModelTwoPlaces(cJQMemoryReport& r, sint32 module, uint32 id, bool second) {
  // The two branches do different work around the same call. This keeps them from being merged
  // into one call instruction, which would make both allocations one site.
  if (second) {
    AllocateAtDepth(r, module, 100, id, 10);
    gFrameSink = gFrameSink + 4;
  } else {
    gFrameSink = gFrameSink + 5;
    AllocateAtDepth(r, module, 100, id, 10);
    gFrameSink = gFrameSink + 6;
  }
}

namespace {

// ---------------------------------------------------------------- the model

struct SiteFigures {
  uint32 releases = 0, allocations = 0;
  uint64 total = 0;
  uint32 firstId = 0, highestId = 0;
  // The smallest size starts at the largest 32-bit value so that the first allocation always
  // replaces it.
  sint32 current = 0, smallest = 0x7FFFFFFF, largest = 0;
};

struct ModelSite {
  std::string module;
  int depth = 0;
  SiteFigures now, last;  // `last`: as at the previous report
};

// These count every release reported for the module, including those of unknown blocks, so they
// can drift away from the sum over its sites.
struct ModuleFigures {
  sint32 current = 0;
  uint32 releases = 0, allocations = 0;
  uint64 total = 0;
};

struct Recorder;

struct ModelModule {
  std::string name;
  sint32 index = 0;
  bool track = false, third = false;
  ModuleFigures now, last;
  // An id is present only while its block is live, so releasing it a second time finds nothing to
  // charge to a site.
  std::map<uint32, int> blocks;  // allocation id -> site (tracking modules)
  // Allocations of a run differ in their stack only by depth, so the depth alone identifies the
  // site within a module.
  std::map<int, int> siteOfDepth;
  std::vector<int> sites;  // indices into the model's site table
};

struct Block {
  sint32 module;
  uint32 size, id;
  int depth;
};

// Keeps the low 32 bits, going through unsigned types so that the value wraps without signed
// arithmetic overflowing. For example, 2147483648 becomes -2147483648.
sint32 Wrap(sint64 v) { return static_cast<sint32>(static_cast<uint32>(static_cast<uint64>(v))); }

// Report types: per-module flag, name in file names.
const std::pair<uint32, const char*> kTypes[] = {{0x1, "CurrentAllocBytes"},       {0x2, "TotalAllocBytes"},
                                                 {0x4, "CurrentAllocByteDeltas"},  {0x8, "TotalAllocByteDeltas"},
                                                 {0x10, "CurrentAllocCountDeltas"}, {0x20, "TotalAllocCountDeltas"}};

// These two types show figures as they stand. The other four show the change since the previous
// report.
bool Current(uint32 flag) { return flag == 0x1 || flag == 0x2; }
// These types are about blocks still held, while the other three count everything ever allocated.
// The choice decides which figures the header, the percentage and the threshold use.
bool ByLiveCount(uint32 flag) { return flag == 0x1 || flag == 0x4 || flag == 0x10; }

// The first id and the smallest and largest size are kept from the present figures, as they have
// no meaningful difference. The unsigned counters may wrap and still subtract correctly.
SiteFigures Change(const SiteFigures& now, const SiteFigures& last) {
  SiteFigures d = now;
  d.releases = now.releases - last.releases;
  d.allocations = now.allocations - last.allocations;
  d.total = now.total - last.total;
  d.current = Wrap(static_cast<sint64>(now.current) - last.current);
  return d;
}

// The result refers either to the site itself or to `scratch`, so the caller's scratch object has
// to live as long as the reference is used.
const SiteFigures& Shown(uint32 flag, const ModelSite& s, SiteFigures& scratch) {
  if (Current(flag)) return s.now;
  scratch = Change(s.now, s.last);
  return scratch;
}

// This is the value a list is sorted by, and it differs from the bytes in the header: for live
// bytes the 36 per block added in HeaderOf is left out. Sorting and threshold can therefore
// disagree, and a list may stop at a site although a later one would pass.
sint64 Measure(uint32 flag, const ModelSite& s) {
  SiteFigures scratch;
  const SiteFigures& f = Shown(flag, s, scratch);
  switch (flag) {
    case 0x1: case 0x4: return f.current;
    case 0x2: case 0x8: return static_cast<sint64>(f.total);
    // The counts are widened before subtracting, so more releases than allocations since the last
    // report give a negative value; 1 allocation and 3 releases give -2.
    case 0x10: return static_cast<sint64>(f.allocations) - f.releases;
    default: return f.allocations;
  }
}

struct Header {
  sint64 bytes, allocations;
  bool below;
};

Header HeaderOf(uint32 flag, const ModelSite& s, sint32 byteThreshold, sint32 countThreshold) {
  SiteFigures scratch;
  const SiteFigures& f = Shown(flag, s, scratch);
  const sint64 live = static_cast<sint64>(f.allocations) - f.releases;
  Header h{};
  if (ByLiveCount(flag)) {
    // Each live block adds 36 bytes to what the header shows: two live blocks of 100 bytes give
    // 200 + 72 = 272.
    h.bytes = f.current + 36 * live;
    h.allocations = live;
    // The two count types are held against the count threshold and the others against the byte
    // threshold. A site exactly at the threshold is still listed.
    h.below = flag == 0x10 ? live < countThreshold : h.bytes < byteThreshold;
  } else {
    h.bytes = static_cast<sint64>(f.total);
    h.allocations = f.allocations;
    h.below = flag == 0x20 ? static_cast<sint64>(f.allocations) < countThreshold : h.bytes < byteThreshold;
  }
  return h;
}

// The header of an entry after " #n ", the percentage left out when `total` is not given.
std::string HeaderText(uint32 flag, const ModelSite& s, std::optional<sint64> total, sint32 bt, sint32 ct) {
  const Header h = HeaderOf(flag, s, bt, ct);
  std::string pct = "?";
  // The percentage is cut, not rounded: 272 of 1000 bytes shows as 27. A total of 0 shows as 0
  // instead of dividing by it.
  if (total) pct = std::to_string(static_cast<sint32>(*total ? h.bytes * 100 / *total : 0));
  return s.module + Mb(h.bytes) + " bytes (" + pct + "% of total, " +
         std::to_string(static_cast<sint32>(h.allocations)) + " allocations) allocated here:";
}

std::string StatsText(uint32 flag, const ModelSite& s) {
  SiteFigures scratch;
  const SiteFigures& f = Shown(flag, s, scratch);
  // The id and the smallest and largest size come from the present figures even in a report of
  // changes. Total bytes are shown as their low 32 bits, so 4294967396 is printed as 100.
  return Fmt("id: %d, curBytes: %d, min/maxBytes: %d %d, curAlloc: %d, totAlloc: %d, totBytes: %ld",
             static_cast<sint32>(s.now.firstId), f.current, s.now.smallest, s.now.largest,
             static_cast<sint32>(f.allocations - f.releases), static_cast<sint32>(f.allocations),
             static_cast<long>(static_cast<uint32>(f.total)));
}

std::string WithoutPercent(const std::string& header) {
  const size_t open = header.find(" bytes (");
  const size_t close = header.find("% of total");
  if (open == std::string::npos || close == std::string::npos) return header;
  // The 8 is the length of " bytes (", so the part kept ends just after the bracket and only the
  // number is replaced by the question mark.
  return header.substr(0, open + 8) + "?" + header.substr(close);
}

struct Entry {
  std::string header, stats;
  // Stays -1 until the first frame column is read; later columns of the same entry must then have
  // the same number of frames.
  int frames = -1;  // kept frames shown in the detailed list
};

struct Objects final : cIJQMemoryObjectReport {
  std::vector<sint32>* log = nullptr;
  sint32 index = 0;
  // Writing the module's index into a shared list lets the test check the order of the calls as
  // well as their number.
  void ReportObjects() override { log->push_back(index); }
};

// Every operation goes to the real tracker and into the model's own books, and Report then
// compares the files written with those books. The tracker must not be used past the model, or the
// two would part.
class Model {
 public:
  explicit Model(cJQMemoryReport& r) : report(r) {}

  cJQMemoryReport& report;
  std::vector<ModelModule> modules;
  std::vector<ModelSite> sites;
  std::map<uint32, Block> live;  // by id
  // Ids drawn by FreshId are entered here and never taken out, so a "never allocated" id really is
  // one no earlier step has used.
  std::set<uint32> usedIds;
  std::vector<uint32> freedIds;
  uint32 reportNumber = 0;
  bool tracking = true;
  std::vector<sint32> objectCalls;
  // Objects and names are allocated singly so that the pointers handed to the tracker stay valid
  // when these vectors grow.
  std::vector<std::unique_ptr<Objects>> callbacks;
  std::vector<std::unique_ptr<std::string>> names;

  sint32 Register(const std::string& name, bool track, bool third, bool withCallback) {
    names.push_back(std::make_unique<std::string>(name));
    Objects* callback = nullptr;
    if (withCallback) {
      callbacks.push_back(std::make_unique<Objects>());
      callback = callbacks.back().get();
      callback->log = &objectCalls;
      callback->index = static_cast<sint32>(modules.size());
    }
    sint32 index = -1;
    report.RegisterModule(names.back()->c_str(), &index, track, third, 32, callback);
    // Indices are handed out in order of registration from 0, and the model uses them directly as
    // positions in its module list.
    EXPECT_EQ(index, static_cast<sint32>(modules.size()));
    ModelModule m;
    m.name = name;
    m.index = index;
    m.track = track;
    m.third = third;
    modules.push_back(m);
    return index;
  }

  // Every allocation of a run is recorded from this one place, so the frames
  // above the depth chain are the same for all of them.
  __attribute__((noinline)) void Allocate(sint32 module, uint32 size, uint32 id, int depth) {
    ModelModule& m = modules[static_cast<size_t>(module)];
    // The size is taken as a signed value and the sum wraps at 32 bits, as in the figures the
    // reports show. This happens for modules without tracking too.
    m.now.current = Wrap(static_cast<sint64>(m.now.current) + static_cast<sint32>(size));
    m.now.allocations += 1;
    m.now.total += size;
    if (m.track) {
      AllocateAtDepth(report, module, size, id, depth);
      auto found = m.siteOfDepth.find(depth);
      int index;
      if (found == m.siteOfDepth.end()) {
        index = static_cast<int>(sites.size());
        ModelSite s;
        s.module = m.name;
        s.depth = depth;
        // The first id is set once, when the site appears, and does not move if a smaller id is
        // allocated there later. Free depends on this.
        s.now.firstId = id;
        sites.push_back(s);
        m.siteOfDepth[depth] = index;
        m.sites.push_back(index);
      } else {
        index = found->second;
      }
      SiteFigures& f = sites[static_cast<size_t>(index)].now;
      f.highestId = std::max(f.highestId, id);
      f.smallest = std::min(f.smallest, static_cast<sint32>(size));
      f.largest = std::max(f.largest, static_cast<sint32>(size));
      f.current = Wrap(static_cast<sint64>(f.current) + static_cast<sint32>(size));
      f.total += size;
      f.allocations += 1;
      // An id allocated again after its release is entered anew, possibly with another site.
      m.blocks[id] = index;
    } else {
      // A module without tracking has no sites, so its call path does not matter and the depth
      // chain is skipped.
      report.RecordAllocation(module, size, id);
    }
    live[id] = Block{module, size, id, depth};
  }

  void Free(sint32 module, uint32 size, uint32 id) {
    report.RecordFree(module, size, id);
    ModelModule& m = modules[static_cast<size_t>(module)];
    // The module is charged with the release even if the id is unknown, which is how current bytes
    // and live counts can fall below zero.
    m.now.current = Wrap(static_cast<sint64>(m.now.current) - static_cast<sint32>(size));
    m.now.releases += 1;
    if (m.track) {
      auto b = m.blocks.find(id);
      if (b != m.blocks.end()) {
        SiteFigures& f = sites[static_cast<size_t>(b->second)].now;
        // A block with an id below the site's first one is not charged back to the site. If a site
        // began with id 50 and later took id 20, releasing 20 leaves the site's figures alone,
        // though the block itself is still forgotten.
        if (id >= f.firstId) {
          f.current = Wrap(static_cast<sint64>(f.current) - static_cast<sint32>(size));
          f.releases += 1;
        }
        m.blocks.erase(b);
      }
    }
    auto l = live.find(id);
    // The release may name a module other than the block's owner. The block then stays live in the
    // model and can still be released properly later.
    if (l != live.end() && l->second.module == module) {
      live.erase(l);
      freedIds.push_back(id);
    }
  }

  // Checks a written site list against the model: distinct sites, numbered
  // from 1, each entry as the model shows that site, the measures those of the
  // model's order (ties may fall either way), nothing below the threshold, and
  // a list that ends only where the rules end it.
  std::vector<int> CheckList(const std::vector<Entry>& written, uint32 flag, const std::vector<int>& candidates,
                             const std::vector<sint64>& expectedMeasures, size_t limit,
                             std::optional<sint64> total, sint32 bt, sint32 ct, const std::string& where) {
    SCOPED_TRACE(where);
    // A site can account for one entry only, so two sites with equal texts must both be listed and
    // a site listed twice is found out.
    std::set<int> seen;
    std::vector<int> matched;
    for (size_t i = 0; i < written.size(); ++i) {
      const Entry& e = written[i];
      const std::string prefix = " #" + std::to_string(i + 1) + " ";
      if (e.header.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "entry " << i + 1 << " is numbered wrongly: " << e.header;
        return matched;
      }
      const std::string header = e.header.substr(prefix.size());
      int match = -1;
      for (int c : candidates) {
        const ModelSite& s = sites[static_cast<size_t>(c)];
        // The statistics line is compared first, and any unused site whose texts fit is accepted,
        // because sites with equal figures cannot be told apart in a list.
        if (seen.count(c) || StatsText(flag, s) != e.stats) continue;
        const std::string want = HeaderText(flag, s, total, bt, ct);
        // For a combined list the caller gives no total. The percentage is then blanked on both
        // sides and everything else is still compared.
        if ((total ? header : WithoutPercent(header)) == want) {
          match = c;
          break;
        }
      }
      if (match < 0) {
        ADD_FAILURE() << "entry " << i + 1 << " matches no site: " << e.header << " / " << e.stats;
        return matched;
      }
      seen.insert(match);
      matched.push_back(match);
      const ModelSite& s = sites[static_cast<size_t>(match)];
      if (i >= expectedMeasures.size()) {
        ADD_FAILURE() << "more entries than sites";
        return matched;
      }
      // Measures are compared by position instead of sites, so either order of tied sites passes
      // while a wrong order of different values fails.
      EXPECT_EQ(Measure(flag, s), expectedMeasures[i]) << "entry " << i + 1;
      EXPECT_FALSE(HeaderOf(flag, s, bt, ct).below) << "entry " << i + 1;
    }
    const size_t k = written.size();
    EXPECT_LE(k, limit);
    // A list shorter than both the maximum and the number of sites needs a reason: some unlisted
    // site must have the next measure in order and lie below the threshold.
    if (k < std::min(limit, expectedMeasures.size())) {
      // The next site of the sorted order stopped the list: below the threshold.
      bool stopper = false;
      for (int c : candidates) {
        const ModelSite& s = sites[static_cast<size_t>(c)];
        if (!seen.count(c) && Measure(flag, s) == expectedMeasures[k] && HeaderOf(flag, s, bt, ct).below)
          stopper = true;
      }
      EXPECT_TRUE(stopper) << "the list ended after " << k << " entries";
    }
    return matched;
  }

  static std::vector<sint64> SortedMeasures(uint32 flag, const std::vector<const ModelSite*>& list) {
    std::vector<sint64> m;
    for (const ModelSite* s : list) m.push_back(Measure(flag, *s));
    // Sorting through reverse iterators puts the largest value first.
    std::sort(m.rbegin(), m.rend());
    return m;
  }

  // Summary entries (pairs of lines) from `at` until a rule or a "Module: " line.
  static std::vector<Entry> Summary(const std::vector<std::string>& lines, size_t& at) {
    std::vector<Entry> out;
    // `at` is the caller's own position and stops on the line that ended the summary, which is
    // where the detailed list of the same file begins.
    while (at + 1 < lines.size() && lines[at] != kRule && lines[at].rfind("Module: ", 0) != 0) {
      out.push_back({lines[at], lines[at + 1]});
      at += 2;
    }
    return out;
  }

  // Detailed entries: a rule, the header, the statistics, then the frame columns.
  static std::vector<Entry> Detailed(const std::vector<std::string>& lines, size_t at, int columns,
                                     std::string& problem) {
    std::vector<Entry> out;
    while (at < lines.size()) {
      // An entry opens with a rule, two text lines and an empty one. Anything else ends the parse
      // with a message, since the lines after it could not be assigned reliably.
      if (lines[at] != kRule || at + 3 >= lines.size() || !lines[at + 3].empty()) {
        problem = "bad detailed entry at line " + std::to_string(at);
        return out;
      }
      Entry e{lines[at + 1], lines[at + 2]};
      at += 4;
      for (int c = 0; c < columns; ++c) {
        int n = 0;
        // Frames in a column are numbered from 0 without gaps, so the first line that does not
        // carry the next number ends the column. It must be empty.
        while (at < lines.size() && lines[at].rfind(Fmt("%2d ", n), 0) == 0) {
          ++n;
          ++at;
        }
        if (at >= lines.size() || !lines[at].empty() || (e.frames >= 0 && n != e.frames)) {
          problem = "bad frame column at line " + std::to_string(at);
          return out;
        }
        e.frames = n;
        ++at;
      }
      out.push_back(e);
    }
    return out;
  }

  struct ReportCall {
    std::string flagText;
    uint32 flags = 0;
    sint32 byteThreshold = 0, countThreshold = 0, maxSites = 0;
    bool third = false;
    std::vector<sJQMemoryReportRow> rows;
  };

  void Report(const std::string& dir, ReportCall call) {
    // WriteReport changes the rows it is given by moving current bytes into previous bytes, so the
    // expected table has to be built from a copy made before the call.
    const std::vector<sJQMemoryReportRow> rowsBefore = call.rows;
    objectCalls.clear();
    // Only the folder of this path counts: the file name never turns up among the expected files,
    // which are named by report number.
    report.WriteReport((dir + "/r/ignored-name.txt").c_str(), call.flags, {}, call.byteThreshold,
                       call.countThreshold, call.maxSites, call.third, call.rows.data(),
                       static_cast<sint32>(call.rows.size()));
    EXPECT_FALSE(report.IsWritingReport());
    const std::vector<std::string> files = Folder(dir + "/r");
    // Once tracking is off, a report leaves no file, calls no object callback and does not advance
    // the number.
    if (!tracking) {
      EXPECT_TRUE(files.empty()) << "written while tracking is off";
      EXPECT_TRUE(objectCalls.empty());
      return;
    }
    ++reportNumber;
    const std::string stem = "MemoryReport" + std::to_string(reportNumber);
    SCOPED_TRACE(stem + " flags " + call.flagText);

    // Expected files.
    std::vector<std::string> expectedFiles{stem + ".txt"};
    for (const ModelModule& m : modules)
      if (m.track)
        for (const auto& [flag, name] : kTypes)
          if (call.flags & flag) expectedFiles.push_back(stem + "_" + m.name + "_" + name + ".txt");
    // The combined types use the per-module flag shifted left by ten bits, so 0x1 becomes 0x400.
    // Their files carry the name of the module registered first.
    if (!modules.empty())
      for (const auto& [flag, name] : kTypes)
        if (call.flags & (flag << 10)) expectedFiles.push_back(stem + "_" + modules[0].name + "_App_" + name + ".txt");
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles);

    // Object callbacks, in registration order.
    std::vector<sint32> expectedCalls;
    if (call.flags & kMemReportObjects)
      for (size_t i = 0; i < callbacks.size(); ++i) expectedCalls.push_back(callbacks[i]->index);
    // The flags decide whether callbacks run at all; when they do, each registered one is called
    // once.
    EXPECT_EQ(objectCalls, expectedCalls);

    // Main tables. Start bytes come from the process's figures: the last
    // column of module and totals lines is left out of the comparison.
    std::vector<std::pair<std::string, bool>> want;  // text, whole line
    auto line = [&](const std::string& s, bool whole = true) { want.emplace_back(s, whole); };
    line(kRule), line("APP"), line(kRule);
    line("Module                            Bytes         BytesDelta   Count   BytesAvg         BytesStart");
    line(kRule);
    sint64 sumBytes = 0, sumDelta = 0, sumCount = 0;
    for (const ModelModule& m : modules) {
      const sint32 liveCount = static_cast<sint32>(m.now.allocations - m.now.releases);
      // The division is done on whole numbers, so the decimal printed is always 0: 100 bytes in 3
      // blocks show 33.0. A live count of 0 shows 0 instead of dividing by it.
      const sint64 avg = liveCount ? static_cast<sint64>(m.now.current) / liveCount : 0;
      // A module's change wraps at 32 bits before it is printed and summed, while the change of an
      // extra row below is worked out in 64 bits.
      const sint32 delta = Wrap(static_cast<sint64>(m.now.current) - m.last.current);
      line(Fmt("%-20.20s %s %s %7d %10.1f ", m.name.c_str(), Mb(m.now.current).c_str(), Mb(delta).c_str(),
               liveCount, static_cast<double>(avg)),
           false);
      sumBytes += m.now.current;
      sumDelta += delta;
      sumCount += liveCount;
    }
    for (const sJQMemoryReportRow& r : rowsBefore) {
      const sint64 avg = r.mnCount ? static_cast<sint64>(r.mnCurrentBytes) / r.mnCount : 0;
      const sint64 delta = static_cast<sint64>(r.mnCurrentBytes) - r.mnPreviousBytes;
      line(Fmt("%-20.20s %s %s %7d %10.1f %s", r.mpName, Mb(r.mnCurrentBytes).c_str(), Mb(delta).c_str(),
               r.mnCount, static_cast<double>(avg), Mb(0).c_str()));
      sumBytes += r.mnCurrentBytes;
      sumDelta += delta;
      sumCount += r.mnCount;
    }
    line(kRule);
    // The totals line shows an average of 0.0 whatever the sums are.
    line(Fmt("%-20.20s %s %s %7d %10.1f ", "Totals:", Mb(sumBytes).c_str(), Mb(sumDelta).c_str(),
             static_cast<sint32>(sumCount), 0.0),
         false);
    line(kRule), line("Memory Allocation Deltas"), line(kRule);
    line("Module                            Bytes         BytesDelta    Count"), line(kRule);
    for (const ModelModule& m : modules)
      line(Fmt("%-20.20s %s %s %7d %7d", m.name.c_str(), Mb(m.now.total).c_str(), Mb(m.now.total - m.last.total).c_str(),
               static_cast<sint32>(m.now.allocations), static_cast<sint32>(m.now.allocations - m.last.allocations)));
    line(kRule), line(kRule), line("MACHINE MEMORY"), line(kRule);
    uint64 overhead = 0;
    // Each module counts 184 bytes, each recorded live block 8 and each site 504. One module with
    // two blocks in one site comes to 184 + 16 + 504 = 704.
    for (const ModelModule& m : modules) overhead += 184 + 8 * m.blocks.size() + (496 + 8) * m.sites.size();
    line(Fmt("%-20.20s  %16.5fMB (in Module %s)", "Debug Mem Used ", overhead / 1048576.0,
             modules.empty() ? "" : modules[0].name.c_str()));

    const std::vector<std::string> main = Lines(ReadAll(dir + "/r/" + stem + ".txt"));
    ASSERT_GE(main.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i].second) {
        EXPECT_EQ(main[i], want[i].first) << "main line " << i;
      } else {
        EXPECT_EQ(main[i].rfind(want[i].first, 0), 0u) << "main line " << i << "\n  got: " << main[i]
                                                        << "\n want: " << want[i].first;
        // The column left out is compared by width alone: 18 characters, 16 for the number and 2
        // for the unit.
        EXPECT_EQ(main[i].size(), want[i].first.size() + 18) << main[i];
      }
    }
    // Extra rows carry their bytes over as the previous ones.
    for (size_t i = 0; i < call.rows.size(); ++i)
      EXPECT_EQ(call.rows[i].mnPreviousBytes, call.rows[i].mnCurrentBytes);

    // The machine's own figures vary from run to run, so they are skipped up to this last known
    // line. What follows can only be the copied lists.
    size_t at = 0;
    while (at < main.size() && main[at].rfind("PMem Total", 0) != 0) ++at;
    ASSERT_LT(at, main.size()) << "no PMem Total line";
    ++at;

    // Lists, per module and combined; copies of current-bytes summaries in the main file.
    std::vector<std::pair<std::string, std::vector<Entry>>> copies;  // expected: module name, entries
    // Checks one list file: the summary against the model, then the detailed part against the
    // summary. Asserts in here leave only this function, and Report goes on with the next file.
    auto checkFile = [&](const std::string& file, const std::string& moduleName, uint32 flag,
                         const std::vector<int>& candidates, const std::vector<sint64>& measures, size_t limit,
                         std::optional<sint64> total, bool thirdColumn) {
      const std::vector<std::string> lines = Lines(ReadAll(dir + "/r/" + file));
      ASSERT_GE(lines.size(), 2u) << file;
      EXPECT_EQ(lines[0], "Module: " + moduleName) << file;
      EXPECT_EQ(lines[1], kRule) << file;
      size_t pos = 2;
      const std::vector<Entry> summary = Summary(lines, pos);
      const std::vector<int> matched = CheckList(summary, flag, candidates, measures, limit, total, call.byteThreshold, call.countThreshold, file);
      std::string problem;
      // Two frame columns are expected, or three when both the report and the module ask for the
      // third.
      const std::vector<Entry> detailed = Detailed(lines, pos, thirdColumn ? 3 : 2, problem);
      EXPECT_EQ(problem, "") << file;
      ASSERT_EQ(detailed.size(), summary.size()) << file;
      for (size_t i = 0; i < detailed.size(); ++i) {
        EXPECT_EQ(detailed[i].header, summary[i].header) << file;
        EXPECT_EQ(detailed[i].stats, summary[i].stats) << file;
      }
      // One more kept frame per level of depth: the stacks are the sites' own.
      std::set<int> offsets;
      for (size_t i = 0; i < matched.size() && i < detailed.size(); ++i)
        offsets.insert(detailed[i].frames - sites[static_cast<size_t>(matched[i])].depth);
      EXPECT_LE(offsets.size(), 1u) << file;
      for (const Entry& e : detailed) EXPECT_TRUE(e.frames > 0 && e.frames <= 48) << file;
      // Current-bytes summaries are also expected in the main file, but only when the maximum is
      // above 0.
      if (flag == 0x1 && call.maxSites > 0) copies.emplace_back(moduleName, summary);
    };
    // A list may hold one site more than the maximum, so a maximum of 0 still allows one entry.
    // The result is at least 1, which keeps the `limit - 1` used for combined lists from going
    // below zero.
    const size_t limit = static_cast<size_t>(std::max(call.maxSites, 0)) + 1;
    for (const ModelModule& m : modules) {
      if (!m.track) continue;
      std::vector<const ModelSite*> list;
      for (int s : m.sites) list.push_back(&sites[static_cast<size_t>(s)]);
      for (const auto& [flag, name] : kTypes) {
        if (!(call.flags & flag)) continue;
        ModuleFigures f = m.now;
        // The total behind the percentages has to be a change as well when the entries show
        // changes, so it is rebuilt here from the module's previous figures.
        if (!Current(flag)) {
          f.current = Wrap(static_cast<sint64>(m.now.current) - m.last.current);
          f.releases = m.now.releases - m.last.releases;
          f.allocations = m.now.allocations - m.last.allocations;
          f.total = m.now.total - m.last.total;
        }
        // The total includes the same 36 bytes per live block as the headers, so that parts and
        // whole are measured alike.
        const sint64 total = ByLiveCount(flag)
                                 ? f.current + 36 * (static_cast<sint64>(f.allocations) - f.releases)
                                 : static_cast<sint64>(f.total);
        checkFile(stem + "_" + m.name + "_" + name + ".txt", m.name, flag, m.sites, SortedMeasures(flag, list),
                  limit, total, call.third && m.third);
      }
    }
    if (!modules.empty()) {
      std::vector<int> every;
      for (const ModelModule& m : modules)
        if (m.track) every.insert(every.end(), m.sites.begin(), m.sites.end());
      for (const auto& [flag, name] : kTypes) {
        if (!(call.flags & (flag << 10))) continue;
        // Each module's best (maximum + 1) sites, then the best (maximum) of those.
        std::vector<sint64> gathered;
        for (const ModelModule& m : modules) {
          if (!m.track) continue;
          std::vector<const ModelSite*> list;
          for (int s : m.sites) list.push_back(&sites[static_cast<size_t>(s)]);
          std::vector<sint64> best = SortedMeasures(flag, list);
          // Cutting each module's list before joining them matters: with a maximum of 2, up to
          // three sites of each module are gathered and the best two of all are kept.
          if (best.size() > limit) best.resize(limit);
          gathered.insert(gathered.end(), best.begin(), best.end());
        }
        std::sort(gathered.rbegin(), gathered.rend());
        if (gathered.size() > limit - 1) gathered.resize(limit - 1);
        checkFile(stem + "_" + modules[0].name + "_App_" + name + ".txt", modules[0].name, flag, every, gathered,
                  limit, std::nullopt, call.third && modules[0].third);
      }
    }
    // The copies follow the machine section, in the order the lists were written.
    for (const auto& [name, entries] : copies) {
      ASSERT_LT(at + 1, main.size()) << "missing copy for " << name;
      EXPECT_EQ(main[at], "Module: " + name);
      EXPECT_EQ(main[at + 1], kRule);
      at += 2;
      for (const Entry& e : entries) {
        ASSERT_LT(at + 1, main.size());
        EXPECT_EQ(main[at], e.header);
        EXPECT_EQ(main[at + 1], e.stats);
        at += 2;
      }
    }
    // Nothing may follow the last copy, so a list copied without being asked for is noticed here.
    EXPECT_EQ(at, main.size()) << "unexpected lines after the machine section";

    // The present figures become the previous ones only after all comparisons, because the changes
    // shown in this report are measured against the old values.
    for (ModelModule& m : modules) m.last = m.now;
    for (ModelSite& s : sites) s.last = s.now;
  }
};

// The keywords of the report flags and what the model makes of a flags text.
const std::pair<const char*, uint32> kKeywords[] = {
    {"CAB", 0x1},        {"TAB", 0x2},        {"CABD", 0x4},       {"TABD", 0x8},       {"CACD", 0x10},
    {"TACD", 0x20},      {"ALL", 0x3F},       {"AppCAB", 0x400},   {"AppTAB", 0x800},   {"AppCABD", 0x1000},
    {"AppTABD", 0x2000}, {"AppCACD", 0x4000}, {"AppTACD", 0x8000}, {"AppALL", 0xFC00},  {"Objects", 0x10000}};

// Fields are split at semicolons and compared whole, without regard to case and without trimming
// spaces, so "CAB " sets nothing.
uint32 ModelFlags(const std::string& text) {
  uint32 flags = 0;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // NONE clears what came before it but not what follows: "CAB;NONE;TAB" gives 0x2.
    if (field == "NONE") flags = 0;
    for (const auto& [word, flag] : kKeywords) {
      std::string upper = word;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (field == upper) flags |= flag;
    }
    if (end == std::string::npos) return flags;
    start = end + 1;
  }
}

std::string RandomCase(std::mt19937& rng, std::string word) {
  for (char& c : word)
    if (rng() % 2) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
  return word;
}

std::string RandomFlagText(std::mt19937& rng) {
  // These are near misses of the keywords, with spaces, a letter too many or too few, or a
  // separator in the middle. None of them may change the flags.
  static const char* kJunk[] = {"", " CAB", "CAB ", "CABX", "App", "AppCA", "Object", "NONE ", "A;LL", "*"};
  std::string text;
  const int fields = static_cast<int>(rng() % 6);
  for (int i = 0; i < fields; ++i) {
    if (i) text += ';';
    // Of 20 values, 14 pick a keyword, one picks NONE and five pick junk, so most texts set
    // something and clearing stays occasional.
    const uint32 pick = rng() % 20;
    if (pick < 14)
      text += RandomCase(rng, kKeywords[rng() % std::size(kKeywords)].first);
    else if (pick < 15)
      text += RandomCase(rng, "NONE");
    else
      text += kJunk[rng() % std::size(kJunk)];
  }
  return text;
}

uint32 FreshId(Model& model, std::mt19937& rng) {
  while (true) {
    // Two draws in three come from 1 to 5000 and the rest from the whole 32-bit range. Ids
    // therefore come in no order, and a site often receives one smaller than its first, the case
    // Free treats specially.
    uint32 id = rng() % 3 ? rng() % 5000 + 1 : static_cast<uint32>(rng());
    if (model.usedIds.insert(id).second) return id;
  }
}

uint32 RandomSize(std::mt19937& rng) {
  const uint32 pick = rng() % 20;
  if (pick == 0) return 0;
  // Eight such blocks held by one module already take its current bytes past the signed 32-bit
  // range, and sixteen take its total past the unsigned one.
  if (pick == 1) return 0x10000000u + rng() % 0x1000;  // large enough to carry totals past 32 bits
  if (pick < 6) return rng() % 16 + 1;
  return rng() % 70000 + 1;
}

}  // namespace

TEST(MemoryReportModel, FlagTextsAsTheKeywordTableReadsThem) {
  // A fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = RandomFlagText(rng);
    EXPECT_EQ(cJQMemoryReport::ParseReportFlags(text.c_str()), ModelFlags(text)) << "\"" << text << "\"";
  }
  EXPECT_EQ(cJQMemoryReport::ParseReportFlags(nullptr), 0u);
  EXPECT_EQ(cJQMemoryReport::ParseReportFlags(";;cab;;"), 0x1u);
}

TEST(MemoryReportModel, SeededStreamsMatchTheModel) {
  // The seed fixes the whole stream of operations, so the seed number in a failure's trace is
  // enough to repeat it.
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    cJQMemoryReport report;
    Model model(report);
    const int modules = 1 + static_cast<int>(rng() % 3);
    // The second module's name is longer than the 20 characters the tables show, while file names
    // and list headers must carry it in full.
    for (int i = 0; i < modules; ++i)
      model.Register("Mod" + std::to_string(i) + (i == 1 ? "WithAVeryLongNameCut" : ""), rng() % 3 != 0,
                     rng() % 2, rng() % 2);
    std::vector<sJQMemoryReportRow> rows;
    static const char* kRowNames[] = {"RowA", "RowB"};
    // The bound is drawn afresh on each pass but never exceeds 2, so the index stays within the
    // two row names.
    for (uint32 i = 0; i < rng() % 3; ++i)
      rows.push_back({kRowNames[i], static_cast<sint32>(rng() % 100000), static_cast<sint32>(rng() % 5), 0});
    const int steps = 150 + static_cast<int>(rng() % 150);
    // About one seed in four switches tracking off at a random step. The steps after it check that
    // later reports write nothing.
    const int offAt = rng() % 4 == 0 ? static_cast<int>(rng() % steps) : -1;
    for (int step = 0; step < steps; ++step) {
      if (step == offAt) {
        report.DisableTracking();
        model.tracking = false;
      }
      const sint32 module = static_cast<sint32>(rng() % model.modules.size());
      const uint32 op = rng() % 100;
      // The branches only note what to allocate. The allocation itself is made at one place after
      // them, so that the frames above the depth chain are the same for each one.
      std::optional<Block> allocate;
      // With nothing live this branch is taken whatever was drawn, so the branches below can pick
      // a live block without checking for one.
      if (op < 50 || model.live.empty()) {
        // Depths run from 10 to 15, which limits a module to six sites and makes most allocations
        // fall on one that exists.
        allocate = Block{module, RandomSize(rng), FreshId(model, rng), 10 + static_cast<int>(rng() % 6)};
      } else if (op < 75) {
        auto it = model.live.begin();
        std::advance(it, rng() % model.live.size());
        const Block b = it->second;
        model.Free(b.module, b.size, b.id);
      } else if (op < 80) {
        model.Free(module, rng() % 500, FreshId(model, rng));  // never allocated
      } else if (op < 84 && !model.freedIds.empty()) {
        // Released again.
        const uint32 id = model.freedIds[rng() % model.freedIds.size()];
        // An id reallocated in place stays in the list of released ids, so this can also hit a
        // block that is live again, with a size that is not the recorded one and perhaps under
        // another module.
        model.Free(module, rng() % 500, id);
      } else if (op < 92) {
        // Reallocated: in place (same id, same site) or moved (new id, any site).
        auto it = model.live.begin();
        std::advance(it, rng() % model.live.size());
        const Block b = it->second;
        // A reallocation is a release followed by an allocation. Keeping the id and depth returns
        // to the same site, while a new id may land anywhere in the same module.
        model.Free(b.module, b.size, b.id);
        if (rng() % 2)
          allocate = Block{b.module, RandomSize(rng), b.id, b.depth};
        else
          allocate = Block{b.module, RandomSize(rng), FreshId(model, rng), 10 + static_cast<int>(rng() % 6)};
      } else if (op < 97) {
        for (auto& r : rows) {
          r.mnCurrentBytes = static_cast<sint32>(rng() % 100000);
          r.mnCount = static_cast<sint32>(rng() % 5);
        }
        Model::ReportCall call;
        call.flagText = RandomFlagText(rng);
        call.flags = cJQMemoryReport::ParseReportFlags(call.flagText.c_str());
        // Negative thresholds let through sites whose figures have dropped below zero; the large
        // positive one cuts lists short.
        const sint32 thresholds[] = {0, 0, 1, 100, 5000, -100000, 1 << 20};
        call.byteThreshold = thresholds[rng() % std::size(thresholds)];
        const sint32 counts[] = {0, 1, 2, -5};
        call.countThreshold = counts[rng() % std::size(counts)];
        const sint32 maxima[] = {0, 1, 2, 3, 5, 50};
        call.maxSites = maxima[rng() % std::size(maxima)];
        call.third = rng() % 2;
        call.rows = rows;
        model.Report(dir.path, call);
        rows = call.rows;
        // Report compares the complete contents of the folder with the files it expects, so those
        // of the previous report have to be gone first.
        for (const std::string& n : Folder(dir.path + "/r")) unlink((dir.path + "/r/" + n).c_str());
        // A failed assert inside Report leaves only that function, before the previous figures are
        // updated. Going on would pile up failures that follow from the first.
        if (::testing::Test::HasFatalFailure()) return;
      }
      // All allocations of the stream pass through this single call. A second call point would
      // give equal depths different stacks and break the rule of one site per depth.
      if (allocate) model.Allocate(allocate->module, allocate->size, allocate->id, allocate->depth);
    }
  }
}

// Two blocks of 2 GiB released without ever being recorded: current bytes
// reach the smallest 32-bit value with a live count of -1, and the average
// column must still be worked out (in 64 bits, as the model does).
TEST(MemoryReportModel, AverageOfTheSmallestCurrentBytesOverMinusOneLiveBlock) {
  TempDir dir;
  cJQMemoryReport report;
  Model model(report);
  const sint32 module = model.Register("Overdrawn", false, false, false);
  // As a signed value this size is -2147483648. Taking it from 0 gives 2147483648, which wraps
  // back to -2147483648, and the single release makes the live count -1.
  model.Free(module, 0x80000000u, 77);
  // The row repeats the case for caller-supplied figures. The average is 2147483648, which a
  // 32-bit division could not hold.
  std::vector<sJQMemoryReportRow> rows{{"RowMin", static_cast<sint32>(0x80000000u), -1, 0}};
  Model::ReportCall call;
  call.rows = rows;
  model.Report(dir.path, call);
}

// Frame filters merge sites whose stacks become equal once the matching frames
// are dropped, and only those: two sites in one function from different call
// points stay apart, and the merged site shows the stack without the dropped
// frames.
TEST(MemoryReportModel, FrameFiltersMergeOnlyStacksThatBecomeEqual) {
  TempDir dir;
  cJQMemoryReport report;
  sint32 module = -1;
  report.RegisterModule("Filtered", &module, true, false, 16, nullptr);
  // One call point each (loop bounds the compiler cannot unroll), so only
  // the frames named differ.
  static volatile uint32 three = 3, five = 5;
  // Id 1 goes through the first allocating function and ids 2 and 3 through the second, which
  // makes two sites below one call point.
  for (uint32 id = 1; id <= three; ++id)
    MemModelCallThrough(id == 1 ? &MemModelAllocViaOne : &MemModelAllocViaTwo, report, module, id);
  // Id 4 takes the first call point in the function and id 5 the second, so this adds two more
  // sites.
  for (uint32 id = 4; id <= five; ++id) MemModelTwoPlaces(report, module, id, id == 5);
  auto entries = [](const std::string& text) {
    std::vector<std::string> out;
    const std::vector<std::string> lines = Lines(text);
    // The list starts after the module line and a rule. Of each pair of lines the second, with the
    // statistics, is kept, because it has no entry number or percentage in it.
    for (size_t i = 2; i + 1 < lines.size() && lines[i] != kRule; i += 2) out.push_back(lines[i + 1]);
    return out;
  };
  // Without a matching filter all four sites stay. Dropping the AllocVia frames makes the first
  // two stacks equal and leaves three. Patterns ignore case, and one that matches nothing does not
  // disturb the others.
  const struct {
    std::vector<std::string> filters;
    size_t sites;
  } cases[] = {{{}, 4}, {{"*NoFrameHasThis*"}, 4}, {{"*AllocVia*"}, 3}, {{"*nothing*", "*allocvia*"}, 3}};
  uint32 number = 0;
  for (const auto& c : cases) {
    // The same tracker is reported again for each case, so the last case also shows that filtering
    // one report does not merge the sites for good.
    report.WriteReport((dir.path + "/r/x.txt").c_str(), kMemReportCAB, c.filters, 0, 0, 50, false, nullptr, 0);
    // Each report written uses up one number, so the counter is raised before the name is built.
    const std::string text =
        ReadAll(dir.path + "/r/MemoryReport" + std::to_string(++number) + "_Filtered_CurrentAllocBytes.txt");
    SCOPED_TRACE(c.filters.empty() ? "no filter" : c.filters.back());
    // Filters work on symbol names. If the stacks show none, the counts below would fail for a
    // reason that has nothing to do with merging.
    ASSERT_NE(text.find("MemModelCallThrough"), std::string::npos) << "symbols are needed here";
    const std::vector<std::string> stats = entries(text);
    EXPECT_EQ(stats.size(), c.sites) << text;
    if (c.sites == 3) {
      // The merged site takes the first id of its parts and adds up their figures: three blocks of
      // 100 bytes give 300. The 36 bytes per block appear only in headers, not in this line.
      EXPECT_NE(std::find(stats.begin(), stats.end(),
                          "id: 1, curBytes: 300, min/maxBytes: 100 100, curAlloc: 3, totAlloc: 3, totBytes: 300"),
                stats.end())
          << text;
      EXPECT_EQ(text.find("MemModelAllocVia"), std::string::npos) << "a dropped frame is shown";
    } else {
      EXPECT_NE(text.find("MemModelAllocViaTwo"), std::string::npos);
    }
  }
}

namespace {

// Asks for a report while one is written.
struct ReentrantObjects final : cIJQMemoryObjectReport {
  cJQMemoryReport* report = nullptr;
  std::string path;
  bool writing = false;
  void ReportObjects() override {
    // The state is noted from inside the callback, the only point at which the test can see a
    // report in progress.
    writing = report->IsWritingReport();
    // This request has to return without doing anything. If it were carried out, its files would
    // show up in the folder check of the test.
    report->WriteReport(path.c_str(), kMemReportCAB, {}, 0, 0, 5, false, nullptr, 0);
  }
};

}  // namespace

// Refused reports write nothing and use up no report number: a folder that
// cannot be made, and a report asked for while one is being written.
TEST(MemoryReportModel, RefusedReportsUseNoNumber) {
  TempDir dir;
  // A plain file stands where the path needs a folder, so the folder cannot be created, whatever
  // rights the test runs with.
  std::ofstream(dir.path + "/plain-file") << "x";
  cJQMemoryReport report;
  ReentrantObjects objects;
  objects.report = &report;
  objects.path = dir.path + "/r/";
  sint32 module = -1;
  report.RegisterModule("Refusals", &module, true, false, 8, &objects);
  AllocateAtDepth(report, module, 64, 1, 10);

  report.WriteReport((dir.path + "/plain-file/sub/x.txt").c_str(), kMemReportCAB, {}, 0, 0, 5, false, nullptr, 0);
  // The refusal must also take back the writing state, or the next request would be turned down as
  // a nested one.
  EXPECT_FALSE(report.IsWritingReport());
  EXPECT_EQ(Folder(dir.path), std::vector<std::string>{"plain-file"});

  // The path ends in a slash and names no file, which is enough since only the folder is used.
  report.WriteReport((dir.path + "/r/").c_str(), kMemReportCAB | kMemReportObjects, {}, 0, 0, 5, false, nullptr, 0);
  EXPECT_TRUE(objects.writing);
  EXPECT_FALSE(report.IsWritingReport());
  // The files carry number 1 although two other reports were asked for, and there is no second set
  // from the nested request.
  EXPECT_EQ(Folder(dir.path + "/r"),
            (std::vector<std::string>{"MemoryReport1.txt", "MemoryReport1_Refusals_CurrentAllocBytes.txt"}));
}
