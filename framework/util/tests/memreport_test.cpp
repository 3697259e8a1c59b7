// Allocation tracking and the memory report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryReport.h"

namespace {

// A file that can't be opened gives an empty string, not an error. A caller that needs the file
// must check for that, as TablesAndDeltas does before it searches the text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names come in the order readdir gives them, so a caller that compares lists has to sort first. A
// folder that can't be opened gives an empty list, the same as an empty folder. Names with a
// leading dot are skipped, which also drops "." and "..".
std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

struct ReportFixture : ::testing::Test {
  std::string dir;
  cJQMemoryReport report;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char buffer[] = "/tmp/jq_mem_XXXXXX";
    ASSERT_NE(mkdtemp(buffer), nullptr);
    dir = buffer;
  }
  void TearDown() override {
    // The inner folder goes first because rmdir removes only empty folders. A test that wrote no
    // report may have no such folder; the calls on it then fail without effect.
    for (const std::string& sub : {dir + "/out", dir}) {
      for (const std::string& n : ListFolder(sub)) unlink((sub + "/" + n).c_str());
      rmdir(sub.c_str());
    }
  }
  // The line of a table that starts with the name.
  static std::string Line(const std::string& text, const std::string& start, size_t from = 0) {
    // The newline in front of the name ties the match to the start of a line, so a name inside
    // another row isn't found. It also means the very first line of the text can't match. The
    // result leaves out both line ends.
    size_t at = text.find("\n" + start, from);
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
};

// Kept out of line so that the four allocations of CallSiteFiles share one call site instead of
// being merged into the test body.
__attribute__((noinline)) void AllocateHere(cJQMemoryReport& r, sint32 module, uint32 id) {
  r.RecordAllocation(module, 100, id);
}

}  // namespace

using MemReport = ReportFixture;

TEST_F(MemReport, TablesAndDeltas) {
  // Starts at -1 so that the 0 expected below can only come from RegisterModule.
  sint32 index = -1;
  report.RegisterModule("Textures", &index, false, false, 0, nullptr);
  EXPECT_EQ(index, 0);
  // Three allocations of 100 bytes less one freed leave 200 bytes, and 200 / 1048576 rounds to the
  // 0.00019MB looked for below.
  for (uint32 id = 1; id <= 3; ++id) report.RecordAllocation(index, 100, id);
  report.RecordFree(index, 100, 2);
  sJQMemoryReportRow rows[] = {{"Extra", 0, 0, 0}};
  report.WriteReport((dir + "/out/").c_str(), 0, {}, 0, 0, 0, false, rows, 1);
  std::string first = Slurp(dir + "/out/MemoryReport1.txt");
  ASSERT_FALSE(first.empty());
  // rfind with position 0 can match only at the start, so this tests a prefix: the report opens
  // with the APP heading between two rules of 76 dashes.
  EXPECT_EQ(first.rfind(std::string(76, '-') + "\nAPP\n" + std::string(76, '-') + "\n", 0), 0u);
  std::string line = Line(first, "Textures");
  // Current bytes 200, count 2, average 100.0.
  EXPECT_NE(line.find("+0.00019MB"), std::string::npos) << line;
  EXPECT_NE(line.find("      2      100.0"), std::string::npos) << line;
  EXPECT_NE(Line(first, "Extra").find("      0        0.0"), std::string::npos);
  EXPECT_NE(first.find("MACHINE MEMORY\n"), std::string::npos);
  EXPECT_NE(first.find("VMem Page Faults"), std::string::npos);

  // Nothing is allocated or freed between the two reports, so the byte change has to be zero. The
  // 3 expected in the delta row matches the recorded allocations, including the one freed since,
  // and not the 2 still live.
  report.WriteReport((dir + "/out/").c_str(), 0, {}, 0, 0, 0, false, nullptr, 0);
  std::string second = Slurp(dir + "/out/MemoryReport2.txt");
  // The module has a row in more than one table, so the search starts at the deltas heading. The
  // check further down leaves the start out and gets the row of the first table.
  std::string deltaLine = Line(second, "Textures", second.find("Memory Allocation Deltas"));
  EXPECT_NE(deltaLine.find("+0.00000MB       3       0"), std::string::npos) << deltaLine;
  EXPECT_NE(Line(second, "Textures").find("+0.00019MB         +0.00000MB"), std::string::npos)
      << Line(second, "Textures");
}

// The symbol and module weights are measured at the first report with flags
// and then kept for every later report, flags or not.
TEST_F(MemReport, SymbolAndModuleWeightsMeasuredOnceAndKept) {
  sint32 index = -1;
  report.RegisterModule("Weights", &index, false, false, 0, nullptr);
  const std::string out = dir + "/out/";
  report.WriteReport(out.c_str(), 0, {}, 0, 0, 0, false, nullptr, 0);
  std::string before = Slurp(dir + "/out/MemoryReport1.txt");
  EXPECT_EQ(Line(before, "Module Mem Used"), "");
  EXPECT_EQ(Line(before, "Symbol Mem Used"), "");

  // Files are numbered by report: the second is written with a flag and the third without. The
  // third must still show the figures the second one measured.
  report.WriteReport(out.c_str(), kMemReportCAB, {}, 0, 0, 0, false, nullptr, 0);
  report.WriteReport(out.c_str(), 0, {}, 0, 0, 0, false, nullptr, 0);
  std::string measured = Slurp(dir + "/out/MemoryReport2.txt");
  std::string kept = Slurp(dir + "/out/MemoryReport3.txt");
  // This test program is a loaded module, so the module total is never 0.
  EXPECT_NE(Line(measured, "Module Mem Used ").find("MB"), std::string::npos) << measured;
  EXPECT_EQ(Line(kept, "Module Mem Used "), Line(measured, "Module Mem Used "));
  EXPECT_EQ(Line(kept, "Symbol Mem Used "), Line(measured, "Symbol Mem Used "));
  // Both lines sit between the tracking overhead and the page-file figures.
  const size_t debug = measured.find("Debug Mem Used"), module = measured.find("Module Mem Used");
  // A heading that isn't found has position npos, the largest value. A missing module line would
  // pass this check but fail the next one, so the pair also proves the line is there.
  EXPECT_LT(debug, module);
  EXPECT_LT(module, measured.find("VMem Used"));
  const size_t symbol = measured.find("Symbol Mem Used");
  // The symbol line may be absent, so its place is checked only when it was written.
  if (symbol != std::string::npos) {
    EXPECT_LT(symbol, module);
  }
}

TEST_F(MemReport, NothingWithoutTracking) {
  report.DisableTracking();
  report.WriteReport((dir + "/out/").c_str(), 0, {}, 0, 0, 0, false, nullptr, 0);
  EXPECT_TRUE(ListFolder(dir + "/out").empty());
  EXPECT_FALSE(report.IsWritingReport());
}

TEST_F(MemReport, CallSiteFiles) {
  sint32 tracked = -1, plain = -1;
  // The two modules differ in the third and fifth arguments. Sites gets call site files, while
  // Plain must not appear in the list of files below.
  report.RegisterModule("Sites", &tracked, true, false, 64, nullptr);
  report.RegisterModule("Plain", &plain, false, false, 0, nullptr);
  for (uint32 id = 1; id <= 4; ++id) AllocateHere(report, tracked, id);
  // Four allocations of 100 bytes less this one leave 300 bytes in 3 allocations, while the total
  // stays at 4.
  report.RecordFree(tracked, 100, 1);
  report.WriteReport((dir + "/out/").c_str(), cJQMemoryReport::ParseReportFlags("CAB;TAB;AppCAB"),
                     {}, 0, 0, 5, false, nullptr, 0);
  auto files = ListFolder(dir + "/out");
  // Sorting makes the list independent of the folder's order. By byte value '.' comes before '_',
  // so the main report is first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"MemoryReport1.txt",
                                             "MemoryReport1_Sites_App_CurrentAllocBytes.txt",
                                             "MemoryReport1_Sites_CurrentAllocBytes.txt",
                                             "MemoryReport1_Sites_TotalAllocBytes.txt"}));
  std::string sites = Slurp(dir + "/out/MemoryReport1_Sites_CurrentAllocBytes.txt");
  EXPECT_EQ(sites.rfind("Module: Sites\n", 0), 0u);
  EXPECT_NE(sites.find("curBytes: 300,"), std::string::npos) << sites;
  EXPECT_NE(sites.find("curAlloc: 3, totAlloc: 4"), std::string::npos);
  // The main file carries a copy of the current-bytes summary.
  EXPECT_NE(Slurp(dir + "/out/MemoryReport1.txt").find("Module: Sites\n"), std::string::npos);
}

TEST(MemReportFlags, Parse) {
  // Names match without regard to case and unknown ones are ignored. They are taken from left to
  // right: NONE clears what ALL set, and the AppCAB after it leaves 0x400 alone.
  const struct {
    const char* text;
    uint32 flags;
  } cases[] = {{"cab;tab", 0x3}, {"ALL;NONE;AppCAB", 0x400}, {"Objects;bogus", 0x10000},
               {"AppALL", 0xFC00}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(cJQMemoryReport::ParseReportFlags(c.text), c.flags) << c.text;
}

TEST(MemReportStack, StackTextSkipsFrames) {
  cJQMemoryReport report;
  cJQString all, none;
  report.StackText(all, 0, 8, 0);
  EXPECT_GT(all.Length(), 0u);
  EXPECT_NE(std::string(all.ToChar()).find("unknown.cpp("), std::string::npos);
  report.StackText(none, 60, 8, 0);  // more skipped than captured
  EXPECT_EQ(none.Length(), 0u);
  // Both accessors must hand out the same report, which is separate from the local one above.
  EXPECT_EQ(JQGetMemoryReport(), __export__GetMemoryReport());
}
