// The logging service: records, formatters, filters, reporters and settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQLogService.h"

namespace {

// A text stream that keeps what it is given (or refuses it).
class Capture : public cJQOTextStream {
 public:
  // Text gathers over all writes, so a test that checks one record at a time has to clear it
  // first.
  std::string text;
  int flushes = 0;
  bool refuse = false;
  bool Flush() override {
    ++flushes;
    return true;
  }
  bool WriteCString(const char* t) override {
    // Leaving before the append keeps refused text out of the capture. The reporter takes the
    // false result as a failed stream.
    if (refuse) return false;
    text += t;
    return true;
  }
};

// The time is read through the pointer at each call, so a test moves the clock by assigning to the
// variable it registered. That variable has to outlive the service's use of it.
uint32 FixedTime(void* context) { return *static_cast<uint32*>(context); }

struct LogFixture : ::testing::Test {
  cJQLogService* log = nullptr;
  uint32 now = 0;
  cJQRefPtr<Capture> out{new Capture()};
  void SetUp() override {
    log = new cJQLogService();
    // The service is held by a raw pointer, so the fixture counts its own reference here and gives
    // it back with Release in TearDown.
    log->AddRef();
    // UTC keeps the expected dates and times the same in whatever time zone the test runs.
    log->GetClock().SetUTC(true);
    log->GetClock().SetSource(&FixedTime, &now);
    // Wall second 0 is tied to millisecond 0, so a `now` of 2500 reads as 1970/01/01 00:00:02:500.
    log->GetClock().SetBase(0, 0);
  }
  void TearDown() override {
    // Stop comes before Release because it ends the output thread and empties the lists while the
    // object surely still exists.
    log->Stop();
    log->Release();
  }
  // The hidden `this` counts as argument 1 for the attribute, which puts the format at 4 and the
  // first variable argument at 5.
  void Log(const char* group, sint32 level, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    // The fixed file name and line are what the expected "file.cpp(12)" texts refer to.
    log->Log("file.cpp", 12, group, level, format, &args);
    va_end(args);
  }
};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a text
// mismatch in the caller.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

using LogService = LogFixture;

TEST_F(LogService, StreamReporterOutputIsExact) {
  log->CreateStreamReporter("Mem", out.get());
  // The reporter was created as "Mem" and is found as "mem": reporter names are matched without
  // regard to case.
  log->SetReporterGroupLevel("mem", "Render", kJQLogDebug);
  now = 1234;
  Log("Render", kJQLogInfo, "frame %d ready", 7);
  // 3601001 ms is one hour (3600000), one second and one millisecond, hence 01:00:01:001 below.
  now = 3601001;
  log->SetFrameNumber(42);
  // The doubled percent sign becomes a single one when the message is built. The finished message
  // must not be used as a format again, or the lone sign would be misread.
  Log("Render", kJQLogError, "lost 100%%");
  Log("Audio", kJQLogInfo, "not for this filter");
  // The frame number is 0 until it is set, and under the default presets the file and line appear
  // for the error but not for the info record.
  EXPECT_EQ(out->text,
            "#1 00:00:01:234 0 INFO Render\nframe 7 ready\n"
            "#2 01:00:01:001 42 ERROR Render\nfile.cpp(12)\nlost 100%\n");
  // The group of a dropped record is registered all the same.
  std::string groups;
  // Audio is logged after Render yet expected first, so the list does not follow the order of
  // logging.
  log->ForEachGroup(&groups, [](void* c, const char* g) { *static_cast<std::string*>(c) += std::string(g) + ","; });
  EXPECT_EQ(groups, "Audio,Render,");
}

TEST_F(LogService, FormatterTokens) {
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("Mem", "G", kJQLogDebug);
  // All rows log to the same service and record numbers run on, so the ServerFormat row expects #6
  // as the sixth record; adding a row before it changes that number. The first two rows show that
  // MessageOnly ends in one line feed whether or not the message brought its own, and ShortTitle
  // turns line breaks into spaces.
  const struct {
    const char* preset;
    sint32 level;
    const char* message;
    const char* expected;
  } cases[] = {
      {"MessageOnly", kJQLogInfo, "abc\n", "abc\n"},
      {"MessageOnly", kJQLogInfo, "abc", "abc\n"},
      {"ShortTitle", kJQLogDebug, "a\nb", "DEBUG G a b\n"},
      {"Trail%", kJQLogInfo, "m", "m"},
      {"Escapes", kJQLogInfo, "m", "q\\\t100%|00:00:00:000|0"},
      {"ServerFormat", kJQLogWarning, "w", "#6 1970/01/01 00:00:02:500 0\nWARNING G\nfile.cpp(12)\nw\n"},
  };
  // A percent sign at the very end of a preset starts no token and adds nothing, so the output is
  // just the message.
  log->SetPreset("Trail%", "%M%");
  // After C++ unescaping, the preset holds an unknown escape, an escaped backslash, a tab escape,
  // a doubled percent sign, two tokens and a lone backslash at the end. The unknown escape yields
  // its bare letter, and the final backslash yields nothing.
  log->SetPreset("Escapes", "\\q\\\\\\t100%%|%p|%C\\");
  now = 2500;
  for (const auto& c : cases) {
    out->text.clear();
    // Setting the preset for ALL lets a row use whichever level it likes without a preset left
    // over from an earlier row.
    log->SetFormatterPreset("Mem", kJQLogAll, c.preset);
    Log("G", c.level, "%s", c.message);
    EXPECT_EQ(out->text, c.expected) << c.preset;
  }
  // A stream record carries no file: token F adds nothing.
  out->text.clear();
  log->SetFormatterPreset("Mem", kJQLogAll, "DebugFormat");
  cJQRefPtr<cJQLogStream> err(new cJQLogStream(true, "G"));
  // The percent sign must come through untouched: text written to a log stream is content, not a
  // format. The record is the seventh, counted on from the six rows above.
  err->WriteCString("50% done");
  EXPECT_EQ(out->text, "#7 00:00:02:500 0 ERROR G\n\n50% done\n");
}

TEST(LogFormatter, PresetRules) {
  JQLogPresetTable presets{{"OldDebug", "%L: %G\n%M\n"}, {"ServerFormat", "S"}, {"NoPreset", ""}};
  cJQLogClock clock;
  // The formatter works straight from the table and clock handed to it, so no service or output
  // thread is needed here.
  cJQRefPtr<cJQLogFormatter> f(new cJQLogFormatter(&presets, &clock));
  cJQLogRecord record;
  record.mpGroup = "g";
  record.mpMessage = "m";
  // ALL and NONE are settings rather than levels of a record, and 1 and 8 match no record level. A
  // record carrying one of them formats to an empty text even though a preset is set for ALL.
  for (sint32 level : {kJQLogAll, kJQLogNone, 1, 8}) {
    record.mnLevel = level;
    f->SetPreset(kJQLogAll, "ServerFormat");
    EXPECT_STREQ(f->Format(record), "") << level;
  }
  f->SetPreset(kJQLogAll, "ServerFormat");
  for (sint32 level : {kJQLogError, kJQLogWarning, kJQLogAlways, kJQLogInfo, kJQLogDebug})
    EXPECT_EQ(f->GetFormat(level), "S");
  // Setting NONE clears the presets of the levels instead of assigning the named one, so OldDebug
  // does not take effect.
  f->SetPreset(kJQLogNone, "OldDebug");
  EXPECT_EQ(f->GetFormat(kJQLogError), "");
  EXPECT_EQ(f->GetPresetName(kJQLogError), "NoPreset");
  f->SetPreset(kJQLogInfo, "olddebug");  // preset names are exact
  EXPECT_EQ(f->GetFormat(kJQLogInfo), "");
  f->SetPreset(kJQLogInfo, "OldDebug");
  // The formatter took the preset's text when SetPreset was called, so editing the table
  // afterwards leaves its output as it was.
  presets["OldDebug"] = "changed";
  record.mnLevel = kJQLogInfo;
  EXPECT_STREQ(f->Format(record), "INFO: g\nm\n");
}

TEST(LogClock, ElapsedForm) {
  // The elapsed form has 12 characters and a terminator, 13 bytes in all.
  char text[16];
  const struct {
    uint32 ms;
    const char* text;
  } cases[] = {{0, "00:00:00:000"}, {86400000u, "00:00:00:000"}, {90061001u, "01:01:01:001"}};
  // Whole days drop out: 86400000 ms is exactly one day and shows zeros, and 90061001 is one day
  // plus 3661001 ms, which leaves 01:01:01:001.
  for (const auto& c : cases) {
    cJQLogClock::FormatElapsed(c.ms, text);
    EXPECT_STREQ(text, c.text);
  }
}

// Wall times past January 2038 no longer fit 32 bits; log texts and log file
// names keep showing the real date then.
TEST(LogClock, WallTimesPast2038) {
  // 2147483647 is the last second a signed 32-bit count can hold, 03:14:07. The next row starts
  // one second later and adds 1500 ms, which gives 03:14:09:500 and so checks the carry from
  // milliseconds into seconds as well.
  const struct {
    long long wall;
    uint32 ms;
    const char *date, *time;
  } cases[] = {{2147483647ll, 0, "2038/01/19", "03:14:07:000"},
               {2147483648ll, 1500, "2038/01/19", "03:14:09:500"},
               {4102444800ll, 250, "2100/01/01", "00:00:00:250"}};
  for (const auto& c : cases) {
    cJQLogClock clock;
    clock.SetUTC(true);
    // The base is set at millisecond 0, so the value given to MakeTexts is the distance from the
    // wall time.
    clock.SetBase(c.wall, 0);
    clock.MakeTexts(c.ms);
    EXPECT_STREQ(clock.DateText(), c.date) << c.wall;
    EXPECT_STREQ(clock.TimeText(), c.time) << c.wall;
    cJQLogClock copy;
    copy.SetUTC(true);
    // A base handed from clock to clock must keep the full width of its seconds too, or the copy
    // would fall back to a wrong date for the last two rows.
    copy.CopyBase(clock);
    copy.MakeTexts(c.ms);
    EXPECT_STREQ(copy.DateText(), c.date) << c.wall;
  }
}

TEST_F(LogService, LevelNamesAndThresholds) {
  // Case does not matter and a longer word that begins with a level's name is taken, so
  // "Debugging" gives 6 and "warnings" gives 3. An unknown word gives -1, which keeps it apart
  // from "none", a valid 0.
  const struct {
    const char* text;
    sint32 level;
  } names[] = {{"debug", 6}, {"DEBUG", 6}, {"Debugging", 6}, {"warnings", 3},
               {"fatal", -1}, {"ALLWAYS", 7}, {"none", 0},     {"Info", 5}};
  for (const auto& n : names) EXPECT_EQ(log->GetLevelFromName(n.text), n.level) << n.text;
  EXPECT_EQ(log->GetLevelFromName(nullptr), -1);
  EXPECT_STREQ(log->GetLevelName(1), "");

  EXPECT_FALSE(log->IsLogged("G", kJQLogError));  // no reporters
  log->CreateStreamReporter("Mem", out.get());
  // The star addresses reporters by pattern, so the filter of Mem is changed without being named.
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  EXPECT_TRUE(log->IsLogged("G", kJQLogDebug));
  // The service's level is checked on top of the filters. At WARNING it holds back ALWAYS, INFO
  // and DEBUG although the filter takes G at ALL.
  log->SetLevel(kJQLogWarning);
  for (sint32 level : {kJQLogAlways, kJQLogInfo, kJQLogDebug}) EXPECT_FALSE(log->IsLogged("G", level));
  EXPECT_TRUE(log->IsLogged("G", kJQLogError));
  EXPECT_TRUE(log->IsLogged("G", kJQLogWarning));
}

TEST(LogFilter, GroupLevels) {
  cJQRefPtr<cJQLogFilter> f(new cJQLogFilter());
  // NoGroup sets the level for groups without an entry of their own, and AnyGroup, written here in
  // lower case, caps the result for every group.
  f->SetGroupLevel("NoGroup", 3);
  f->SetGroupLevel("anygroup", 5);
  f->SetGroupLevel("Render", 6);
  const struct {
    const char* group;
    sint32 level;
    bool accepted;
  } cases[] = {{"Render", kJQLogInfo, true}, {"Render", kJQLogDebug, false}, {"Audio", kJQLogInfo, false},
               {"Audio", kJQLogWarning, true}};
  // Render has 6 but is capped at 5, so INFO passes and DEBUG does not. Audio has no entry and
  // falls back to 3, so WARNING passes and INFO does not.
  for (const auto& c : cases) {
    cJQLogRecord r;
    r.mpGroup = c.group;
    r.mnLevel = c.level;
    EXPECT_EQ(f->Accepts(r), c.accepted) << c.group << c.level;
  }
  EXPECT_EQ(f->GetGroupLevel("anygroup"), 3);  // the cap is no entry
}

TEST_F(LogService, AddReporterMakesItsOwnFilterAndFormatter) {
  EXPECT_EQ(log->FindFilter("Console"), nullptr);
  cJQRefPtr<cJQLogStreamReporter> r(new cJQLogStreamReporter("x", out.get()));
  // Adding a reporter under a new name also creates a filter and a formatter of that name and
  // connects the filter to the reporter.
  EXPECT_TRUE(log->AddReporter("Console", r.get()));
  ASSERT_NE(log->FindFilter("console"), nullptr);
  ASSERT_NE(log->FindFormatter("CONSOLE"), nullptr);
  EXPECT_EQ(r->GetFilter(), log->FindFilter("Console"));
  EXPECT_TRUE(r->IsEnabled());
  cJQRefPtr<cJQLogStreamReporter> r2(new cJQLogStreamReporter("y", out.get()));
  // A name that differs only in case counts as taken, so the second reporter is refused.
  EXPECT_FALSE(log->AddReporter("console", r2.get()));
  cJQRefPtr<cIJQLogReporter> found;
  EXPECT_TRUE(log->GetReporter("CONSOLE", found.AsOutParam()));
  EXPECT_EQ(found.get(), static_cast<cIJQLogReporter*>(r.get()));
  EXPECT_TRUE(log->RemoveReporter("console"));
  EXPECT_FALSE(log->RemoveReporter("console"));
  // A pattern that matches no filter is reported as a failure rather than passing silently.
  EXPECT_FALSE(log->SetFilterGroupLevel("nothing*", "G", 3));
}

TEST_F(LogService, ReportersThatLogOrThrowCannotRecurseOrStopOthers) {
  // Report is replaced completely and never calls the base version, so the null stream given to
  // the base constructor is not written to by it.
  struct Noisy : cJQLogStreamReporter {
    cJQLogService* service;
    int reports = 0;
    bool doThrow;
    Noisy(cJQLogService* s, bool t) : cJQLogStreamReporter("n", nullptr), service(s), doThrow(t) {}
    void Report(const cIJQLogRecord&) override {
      ++reports;
      service->Log(nullptr, 0, "G", kJQLogError, "inner", nullptr);  // dropped by the nesting guard
      service->RemoveReporter("Other");  // may change the list while it is walked
      // The service has to catch this, or the exception would leave Log and end the test before
      // Mem's text is checked.
      if (doThrow) throw std::runtime_error("reporter failure");
    }
  };
  cJQRefPtr<Noisy> noisy(new Noisy(log, true));
  log->AddReporter("Noisy", noisy.get());
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  log->SetFormatterPreset("Mem", kJQLogAll, "MessageOnly");
  Log("G", kJQLogError, "outer");
  // A count above 1 would mean that the inner record reached the reporter, which would then log
  // again without end.
  EXPECT_EQ(noisy->reports, 1);
  EXPECT_EQ(out->text, "outer\n");
  // The first call was left by an exception inside the reporter. This one gets through only if the
  // nesting guard was taken back on that path too.
  Log("G", kJQLogError, "second");
  EXPECT_EQ(out->text, "outer\nsecond\n");  // record numbers did not advance for the inner call
}

// Six services, each of whose reporters logs into the next one and into its
// own service while reporting: more services are reporting on the thread at
// once than the thread keeps fast slots for, and still every service reports
// exactly the one outer record and drops the one into itself.
TEST_F(LogService, ServicesReportingInsideEachOtherEachDropOnlyTheirOwnNestedRecords) {
  struct Chained : cJQLogStreamReporter {
    cJQLogService* self;
    cJQLogService* next;
    Chained(cJQLogService* s, cJQLogService* n, cJQOStream* out) : cJQLogStreamReporter("c", out), self(s), next(n) {}
    void Report(const cIJQLogRecord& record) override {
      cJQLogStreamReporter::Report(record);
      // The call into the next service runs while this one is still reporting, so at the far end
      // of the chain all six are in the middle of a report on the same thread.
      if (next) next->Log(nullptr, 0, "G", kJQLogError, "from the previous", nullptr);
      // By now the guards of the later services have been taken and released, and this service
      // must still know that it is reporting itself.
      self->Log(nullptr, 0, "G", kJQLogError, "into itself", nullptr);
    }
  };
  constexpr int kServices = 6;
  // Slot 0 is the fixture's own service. TearDown stops and releases it, which is why the loops
  // that create and release services begin at 1.
  cJQLogService* services[kServices] = {log};
  for (int i = 1; i < kServices; ++i) {
    services[i] = new cJQLogService();
    services[i]->AddRef();
  }
  cJQRefPtr<Capture> outs[kServices];
  for (int i = 0; i < kServices; ++i) {
    outs[i] = new Capture();
    // The last service gets a null `next`, which ends the chain.
    cJQRefPtr<Chained> r(new Chained(services[i], i + 1 < kServices ? services[i + 1] : nullptr, outs[i].get()));
    services[i]->AddReporter("Chain", r.get());
    services[i]->SetReporterGroupLevel("Chain", "G", kJQLogAll);
    services[i]->SetFormatterPreset("Chain", kJQLogAll, "MessageOnly");
  }
  Log("G", kJQLogError, "outer");
  // The second round shows that each service left its reporting state after the first; one that
  // had not would miss its second line.
  Log("G", kJQLogError, "again");
  EXPECT_EQ(outs[0]->text, "outer\nagain\n");
  for (int i = 1; i < kServices; ++i) EXPECT_EQ(outs[i]->text, "from the previous\nfrom the previous\n") << i;
  for (int i = 1; i < kServices; ++i) {
    services[i]->Stop();
    services[i]->Release();
  }
}

TEST_F(LogService, FlushIntervalsAndFailedStreams) {
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  log->SetReporterFlushInterval("Mem", 3);
  for (int i = 0; i < 7; ++i) Log("G", kJQLogError, "x");
  EXPECT_EQ(out->flushes, 3);  // records 1, 4 and 7
  log->SetReporterFlushInterval("Mem", 0);
  out->flushes = 0;
  for (int i = 0; i < 2; ++i) Log("G", kJQLogError, "x");
  EXPECT_EQ(out->flushes, 2);  // an interval of 0 flushes every record
  out->refuse = true;
  // One refused write is enough to switch the reporter off, and it stays registered, so it can
  // still be looked up.
  Log("G", kJQLogError, "x");
  cJQRefPtr<cIJQLogReporter> r;
  ASSERT_TRUE(log->GetReporter("Mem", r.AsOutParam()));
  EXPECT_FALSE(r->IsEnabled());
}

TEST_F(LogService, LongMessages) {
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  log->SetFormatterPreset("Mem", kJQLogAll, "MessageOnly");
  // Messages are limited to 65535 bytes and MessageOnly adds a line feed: 5000 gives 5001 bytes,
  // while 70000 is cut and gives 65536.
  for (size_t n : {1023u, 5000u, 70000u}) {
    out->text.clear();
    std::string m(n, 'x');
    Log("G", kJQLogError, "%s", m.c_str());
    EXPECT_EQ(out->text.size(), std::min<size_t>(n, 65535) + 1) << n;
  }
  // A message cut at the limit ends on a whole character: a two-, three- or
  // four-byte one that would be split goes altogether.
  for (const char* last : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (size_t room : {1u, 2u, 3u}) {
      // A character that fits into the remaining room is not split, so it is no case for this
      // loop.
      if (room >= std::strlen(last)) continue;
      out->text.clear();
      // `room` is the number of bytes left before the limit. For the three-byte character and a
      // room of 2, 65533 letters come first and two of its bytes would fit; the expected text ends
      // after the letters.
      const std::string m = std::string(65535 - room, 'x') + last + "tail";
      Log("G", kJQLogError, "%s", m.c_str());
      EXPECT_EQ(out->text, std::string(65535 - room, 'x') + "\n") << std::strlen(last) << " " << room;
    }
  }
  out->text.clear();
  // 65533 letters and a two-byte character make exactly 65535, so the cut falls between the
  // character and "tail".
  std::string whole = std::string(65533, 'x') + "\xC3\xA9" + "tail";
  Log("G", kJQLogError, "%s", whole.c_str());
  EXPECT_EQ(out->text, std::string(65533, 'x') + "\xC3\xA9\n") << "a character that fits stays";
}

TEST_F(LogService, TitleReporterKeepsEightyCharactersOnOneLine) {
  cJQRefPtr<cJQLogTitleReporter> title(new cJQLogTitleReporter());
  log->AddReporter("Title", title.get());
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  log->SetFormatterPreset("Title", kJQLogAll, "MessageOnly");
  // The message has 50 + 1 + 50 characters. The line break becomes a space, and the limit of 80
  // leaves 50 + 1 + 29.
  Log("G", kJQLogError, "%s\n%s", std::string(50, 'a').c_str(), std::string(50, 'b').c_str());
  std::string pending = title->GetPendingTitle();
  EXPECT_EQ(pending, std::string(50, 'a') + " " + std::string(29, 'b'));  // no main window: it waits
}

// A notice about a skipped user file reaches every log file whatever the
// settings say (a filter that takes nothing, a disabled reporter, the
// service's level at NONE); other reporters still go by their settings.
TEST_F(LogService, UserFileNoticesReachEveryLogFileWhateverTheSettings) {
  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/jq_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string quiet = std::string(dir) + "/quiet.log", off = std::string(dir) + "/off.log";
  log->CreateFileReporter("Quiet", quiet.c_str(), false, true);
  log->CreateFileReporter("Off", off.c_str(), false, true);
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("*", "AnyGroup", kJQLogNone);
  log->SetReporterGroupLevel("*", "NoGroup", kJQLogNone);
  log->SetReporterEnabled("Off", false);
  log->SetLevel(kJQLogNone);
  // This record has the same group and level as the notice below. Its absence from the files shows
  // that the settings do block the normal path.
  Log("Persist", kJQLogError, "ordinary");
  EXPECT_TRUE(log->LogToLogFiles("scan.cpp", 7, "Persist", kJQLogError, "Skipped the package \"a\": it is empty"));
  log->RemoveAllReporters();  // closes the files
  for (const std::string& file : {quiet, off}) {
    const std::string text = Slurp(file);
    EXPECT_NE(text.find("scan.cpp(7)\nSkipped the package \"a\": it is empty\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ordinary"), std::string::npos) << text;
  }
  EXPECT_EQ(out->text, "") << "a stream reporter goes by its filter";
  // The files have to go first, because rmdir removes only an empty folder.
  unlink(quiet.c_str());
  unlink(off.c_str());
  rmdir(dir);
}

TEST_F(LogService, FileReportersAndTimestampedNames) {
  char dir[] = "/tmp/jq_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/late.log";
  log->CreateFileReporter("Late", path.c_str(), false, true);
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  log->SetFormatterPreset("Late", kJQLogAll, "MessageOnly");
  struct stat st;
  // Adding this reporter has not created its file yet; the file appears with the first record.
  EXPECT_NE(stat(path.c_str(), &st), 0);
  Log("G", kJQLogError, "first");
  log->RemoveReporter("Late");  // closes the file
  EXPECT_EQ(Slurp(path), "first\n");

  std::string bad = std::string(dir) + "/missing/folder/x.log";
  log->CreateFileReporter("Bad", bad.c_str(), true, false);
  cJQRefPtr<cIJQLogReporter> r;
  // The folder of this path does not exist, so opening fails without any record being logged. The
  // reporter is still registered, only disabled.
  ASSERT_TRUE(log->GetReporter("Bad", r.AsOutParam()));
  EXPECT_FALSE(r->IsEnabled());

  // The time goes in front of the extension. A name without one ends in a bare dot, and a name
  // that is only an extension starts with the separating space.
  const struct {
    const char* in;
    const char* out;
  } names[] = {{"Log.txt", "Log 1970.01.01 00.00.00.000.txt"},
               {"Log", "Log 1970.01.01 00.00.00.000."},
               {".txt", " 1970.01.01 00.00.00.000.txt"}};
  for (const auto& n : names) {
    cJQString name(n.in);
    log->MakeTimestampedFileName(name);
    EXPECT_STREQ(name.ToChar(), n.out);
  }
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(LogService, SettingsFile) {
  cJQRefPtr<Capture> settings(new Capture());
  // Settings take one line each, so the tab and line feeds in this preset have to be written as
  // escapes.
  log->SetPreset("Tabbed", "a\tb\n\nc");
  log->CreateStreamReporter("Mem", out.get());
  // No level name belongs to 1, so the filter line for Render is expected to end after the group.
  // Setting the level also registers the group, which is why it is listed although nothing was
  // logged.
  log->SetReporterGroupLevel("Mem", "Render", 1);
  // Naming a formatter or filter that does not exist leaves the reporter without one, and the
  // settings then show empty quotes.
  log->SetReporterFormatter("Mem", "nowhere");
  log->SetReporterFilter("Mem", "nowhere");
  log->WriteSettings(*settings);
  const std::string& s = settings->text;
  // Searching backwards from position 0 can match only at the start, so this checks that the file
  // begins with these lines.
  EXPECT_EQ(s.rfind("\n# Group Names --------------\n\n# Render\n\n# Presets --------------\n\n", 0), 0u);
  for (const char* line :
       {"logPreset Tabbed \"a\\tb\\n\\nc\"\n", "logPreset OldDebug \"%L: %G\\n%M\\n\"\n",
        "\n# Formatters --------------\n\nlogFormatter Default\n"
        "logFormatterPreset Default DebugFormatNoFilename DEBUG\n",
        "logFormatterPreset Default DebugFormat ERROR\n",
        "\n# Filters --------------\n\nlogFilter Default\nlogFilterLevel Default AnyGroup ALL\n"
        "logFilterLevel Default NoGroup NONE\n",
        "logFilterLevel Mem Render \n",
        "\n# Reporters --------------\n\n"
        "logReporterProp Mem -formatter \"\" -filter \"\" -flush 1 -synch false -enabled true\n"})
    EXPECT_NE(s.find(line), std::string::npos) << line;
}

TEST_F(LogService, StopEmptiesTheListsAndEndsTheOutputThread) {
  EXPECT_TRUE(log->IsOutputThreadRunning());
  log->CreateStreamReporter("Mem", out.get());
  log->SetReporterGroupLevel("*", "G", kJQLogAll);
  EXPECT_TRUE(log->Stop());
  EXPECT_FALSE(log->IsOutputThreadRunning());
  // Logging to a stopped service is allowed and simply delivers nothing.
  Log("G", kJQLogError, "after stop");
  EXPECT_EQ(out->text, "");
  EXPECT_EQ(log->FindFormatter("Default"), nullptr);
  // The default formatter stays available after Stop, although it can no longer be found by name
  // in the emptied list.
  EXPECT_NE(log->GetDefaultFormatter(), nullptr);
}

TEST_F(LogService, RememberedAnswersFollowEveryChange) {
  log->CreateStreamReporter("Mem", out.get());
  // This first question gives the service an answer to remember, so the change below has something
  // stale to replace.
  EXPECT_FALSE(log->IsLogged("G", kJQLogInfo));
  cJQRefPtr<cIJQLogReporter> r;
  ASSERT_TRUE(log->GetReporter("Mem", r.AsOutParam()));
  r->GetFilter()->SetGroupLevel("G", kJQLogInfo);  // changed behind the service's back
  EXPECT_TRUE(log->IsLogged("G", kJQLogInfo));
  // The same buffer holding another group text gets that group's answer.
  char group[8] = "G";
  EXPECT_TRUE(log->IsLogged(group, kJQLogInfo));
  // The address stays the same while the text changes, so an answer remembered by pointer alone
  // would be wrong here.
  std::strcpy(group, "H");
  EXPECT_FALSE(log->IsLogged(group, kJQLogInfo));
  // Long group names are remembered as well, and follow changes the same way.
  const std::string longName(100, 'L');
  EXPECT_FALSE(log->IsLogged(longName.c_str(), kJQLogInfo));
  // The question is repeated so that this answer may come from memory before the filter changes.
  EXPECT_FALSE(log->IsLogged(longName.c_str(), kJQLogInfo));
  r->GetFilter()->SetGroupLevel(longName.c_str(), kJQLogInfo);
  EXPECT_TRUE(log->IsLogged(longName.c_str(), kJQLogInfo));
  std::string other = longName;
  other.back() = 'M';  // same length, other text
  EXPECT_FALSE(log->IsLogged(other.c_str(), kJQLogInfo));
  r->SetEnabled(false);
  EXPECT_FALSE(log->IsLogged("G", kJQLogInfo));
}

TEST_F(LogService, EveryServiceRegistersTheGroupsLoggedToIt) {
  // A static array gives both services the very same pointer, the case in which something
  // remembered per thread could wrongly carry over.
  static const char kGroup[] = "Shared";
  Log(kGroup, kJQLogDebug, "first service");
  // A later service (perhaps at the same address) sees the same group text
  // from the same thread; it registers the group all the same.
  log->Stop();
  log->Release();
  // The new service replaces the fixture's pointer, so TearDown stops and releases this one. The
  // first was already released above.
  log = new cJQLogService();
  log->AddRef();
  Log(kGroup, kJQLogDebug, "second service");
  std::string groups;
  log->ForEachGroup(&groups, [](void* c, const char* g) { *static_cast<std::string*>(c) += std::string(g) + ","; });
  EXPECT_EQ(groups, "Shared,");
}
