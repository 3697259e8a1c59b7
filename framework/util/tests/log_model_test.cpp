// The logging service against a small model of its own rules: seeded streams
// of configuration changes and records go through the service's entry points,
// and what each reporter writes is compared with what the model says it must.
#include <gtest/gtest.h>

#include <strings.h>
#include <time.h>

#include <cstdarg>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/util/JQLogService.h"
#include "text_sink.h"

namespace log_model_test {

using Sink = nUtilTestSupport::TextSink;

// The context is the address of Pair::now, so the service sees time move only when the test
// changes that number, and both sides read the same value.
uint32 ClockReading(void* context) { return *static_cast<uint32*>(context); }

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// '*' and '?' wildcards, without regard to case.
bool Matches(const char* name, const char* pattern) {
  if (!*pattern) return !*name;
  // A star either matches nothing, so the rest of the pattern is tried here, or takes one
  // character and stays in force. "R?" matches "r1", and "*" matches the empty name too.
  if (*pattern == '*') return Matches(name, pattern + 1) || (*name && Matches(name + 1, pattern));
  if (!*name) return false;
  // The casts are required, since tolower is undefined for a negative char.
  if (*pattern != '?' && tolower(static_cast<unsigned char>(*pattern)) != tolower(static_cast<unsigned char>(*name)))
    return false;
  return Matches(name + 1, pattern + 1);
}

const char* NameOf(sint32 level) {
  static const char* const kNames[] = {"NONE", "", "ERROR", "WARNING", "ALWAYS", "INFO", "DEBUG", "ALL"};
  return level >= 0 && level <= 7 ? kNames[level] : "";
}

std::string Elapsed(uint32 m) {
  char b[32];
  // 3723004 ms gives 01:02:03:004. Hours wrap after a day, so 90000000 ms, or 25 hours, gives
  // 01:00:00:000.
  std::snprintf(b, sizeof b, "%02u:%02u:%02u:%03u", (m / 3600000u) % 24u, (m / 60000u) % 60u, (m / 1000u) % 60u,
                m % 1000u);
  return b;
}

struct ModelRecord {
  // Record fills this struct by position, so the order of the fields must not change without
  // changing that initializer. The file may be null.
  sint32 level, number, frame, line;
  uint32 time, sincePrevious;
  std::string group, message;
  const char* file;
};

struct ModelFilter {
  std::string name;
  // By default a group without a level of its own gets 0, which shuts out levels 1 and up, while
  // the ceiling for all groups is fully open at 7.
  sint32 noGroup = 0, anyGroup = 7;
  std::map<std::string, sint32> groups;
  void Set(const std::string& g, sint32 level) {
    // The two special names are matched without regard to case, but ordinary groups are exact map
    // keys, so "Render" and "render" keep separate levels.
    if (Same(g, "AnyGroup")) anyGroup = level;
    else if (Same(g, "NoGroup")) noGroup = level;
    else groups[g] = level;
  }
  bool Accepts(sint32 level, const std::string& g) const {
    // The AnyGroup level is a ceiling that a group's own level cannot raise. With AnyGroup at 3
    // and Render at 6, a level 4 record for Render is refused. Below the ceiling the group's own
    // level decides, or the NoGroup level if it has none.
    if (level > anyGroup) return false;
    auto it = groups.find(g);
    return level <= (it == groups.end() ? noGroup : it->second);
  }
};

// Slots: ERROR, WARNING, ALWAYS, DEBUG, INFO.
int SlotOf(sint32 level) {
  // Levels 5 and 6 are swapped relative to their slots. Levels such as 0, 1 or 8 have no slot: a
  // record of that level can still be accepted and counted, but it prints nothing.
  switch (level) {
    case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 6: return 3;
    case 5: return 4;
    default: return -1;
  }
}

struct ModelFormatter {
  std::string name;
  std::string formats[5];
  void Take(sint32 level, const std::string& preset, const std::map<std::string, std::string>& presets) {
    // Preset names are exact, unlike those of reporters, filters and formatters, so "olddebug"
    // finds nothing. An unknown preset leaves the formats alone, even at level 0, which would
    // otherwise clear them.
    auto it = presets.find(preset);
    if (it == presets.end()) return;
    // Level 7 fills all five slots and 0 empties them. The text is copied, so changing a preset
    // later does not alter a formatter that already took it.
    if (level == 7)
      for (auto& f : formats) f = it->second;
    else if (level == 0)
      for (auto& f : formats) f.clear();
    else if (SlotOf(level) >= 0)
      formats[SlotOf(level)] = it->second;
  }
  std::string Format(const ModelRecord& r) const {
    const int slot = SlotOf(r.level);
    if (slot < 0) return "";
    const std::string& f = formats[slot];
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
      const char c = f[i];
      if ((c != '%' && c != '\\')) {
        out += c;
        continue;
      }
      // A lone '%' or '\' at the end of the format is dropped without output.
      if (i + 1 == f.size()) break;
      const char t = f[++i];
      if (c == '\\') {
        // A backslash before any character other than 'n' or 't' gives that character, so \q
        // prints q and a doubled backslash prints one.
        out += t == 'n' ? '\n' : t == 't' ? '\t' : t;
        continue;
      }
      // The time is in milliseconds. It is split in UTC because the constructor sets the service's
      // clock to UTC, which keeps the result independent of the machine's time zone.
      time_t seconds = r.time / 1000;
      struct tm tm;
      gmtime_r(&seconds, &tm);
      char b[64];
      switch (t) {
        case '%': out += '%'; break;
        case 'r': out += std::to_string(r.number); break;
        case 'f': out += std::to_string(r.frame); break;
        case 'C': out += "0"; break;
        case 'L': out += NameOf(r.level); break;
        case 'G': out += r.group; break;
        case 'F':
          // Without a file the line number is left out as well, but the format's text around it
          // stays, so a newline after %F leaves an empty line.
          if (r.file) out += std::string(r.file) + "(" + std::to_string(r.line) + ")";
          break;
        case 'M':
          out += r.message;
          // Just one trailing newline is removed. The test for an empty message keeps the pop from
          // eating format text written before it.
          if (!r.message.empty() && r.message.back() == '\n') out.pop_back();
          break;
        case 'N':
          // Every newline becomes a space here, including a last one, so the message stays on one
          // line.
          for (char m : r.message) out += m == '\n' ? ' ' : m;
          break;
        case 'p': out += Elapsed(r.sincePrevious); break;
        case 'e': out += Elapsed(r.time); break;
        case 'D':
          // tm_year counts from 1900 and tm_mon from 0.
          std::snprintf(b, sizeof b, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
          out += b;
          break;
        case 't':
          std::snprintf(b, sizeof b, "%02d:%02d:%02d:%03u", tm.tm_hour, tm.tm_min, tm.tm_sec, r.time % 1000);
          out += b;
          break;
        // An unknown letter such as %x vanishes together with its '%'.
        default: break;
      }
    }
    return out;
  }
};

struct ModelReporter {
  std::string name;
  // Shared with the lists in Pair, so a change made to a filter or formatter by name reaches every
  // reporter that uses it.
  std::shared_ptr<ModelFilter> filter;
  std::shared_ptr<ModelFormatter> formatter;
  bool enabled = true;
  // Time of the last accepted record, with 0 meaning none so far. That works because the test
  // starts its clock at 1 or later.
  uint32 last = 0;
  std::string expected;
  // The model holds its own reference, so the text can still be read after the service has dropped
  // the reporter.
  cJQRefPtr<Sink> sink{new Sink()};
  bool Accepts(sint32 level, const std::string& g) const {
    // The two missing parts act in opposite ways: without a formatter a reporter takes nothing,
    // without a filter it takes everything.
    return enabled && formatter && (!filter || filter->Accepts(level, g));
  }
};

// The service and its model, driven side by side.
struct Pair {
  // A configuration change has to be made on both sides, on this service and on the model fields
  // below, or the final comparison fails.
  cJQLogService* log = new cJQLogService();
  uint32 now = 0;
  sint32 threshold = 7, counter = 0, frame = 0;
  std::map<std::string, std::string> presets;
  std::vector<std::shared_ptr<ModelFilter>> filters;
  std::vector<std::shared_ptr<ModelFormatter>> formatters;
  // The first list holds the reporters now active; the second also keeps the removed ones, whose
  // output is still compared at the end.
  std::vector<std::shared_ptr<ModelReporter>> reporters, everyReporter;
  std::set<std::string> groups;

  Pair() {
    log->AddRef();
    log->GetClock().SetUTC(true);
    // The clock reads the member now directly, so this object must stay in place for as long as
    // the service may ask for the time.
    log->GetClock().SetSource(&ClockReading, &now);
    log->GetClock().SetBase(0, 0);
    presets = {{"NoPreset", ""},
               {"OldDebug", "%L: %G\n%M\n"},
               {"OldTimestampOn", "%t %G: %M\n"},
               {"OldTimestampOff", "%G: %M\n"},
               {"DebugFormat", "#%r %t %f %L %G\n%F\n%M\n"},
               {"DebugFormatNoFilename", "#%r %t %f %L %G\n%M\n"},
               {"ServerFormat", "#%r %D %t %f\n%L %G\n%F\n%M\n"},
               {"ServerFormatNoFilename", "#%r %D %t %f\n%L %G\n%M\n"},
               {"ShortTitle", "%L %G %N\n"},
               {"MessageOnly", "%M\n"}};
    auto f = std::make_shared<ModelFormatter>();
    f->name = "Default";
    // Errors and warnings show the source file by default; levels 4, 5 and 6 do not.
    f->Take(2, "DebugFormat", presets);
    f->Take(3, "DebugFormat", presets);
    for (sint32 l : {4, 5, 6}) f->Take(l, "DebugFormatNoFilename", presets);
    // The Default formatter and filter must stay first in their lists, because AddReporter copies
    // from index 0.
    formatters.push_back(f);
    auto d = std::make_shared<ModelFilter>();
    d->name = "Default";
    filters.push_back(d);
  }
  ~Pair() {
    log->Stop();
    log->Release();
  }
  template <class T>
  static std::shared_ptr<T> Find(const std::vector<std::shared_ptr<T>>& list, const std::string& name) {
    for (auto& x : list)
      if (Same(x->name, name)) return x;
    return nullptr;
  }
  void Register(const std::string& g) {
    // Setting a level for one of the special names does not create a group. Logging a record under
    // such a name does, which is why Record inserts the group directly.
    if (!Same(g, "AnyGroup") && !Same(g, "NoGroup")) groups.insert(g);
  }

  void AddReporter(const std::string& name) {
    // Looked up before the service is called. For a name already in use the service is still
    // asked, but the model expects the old reporter to stay and the new sink to remain unused.
    const bool fresh = !Find(reporters, name);
    auto r = std::make_shared<ModelReporter>();
    log->CreateStreamReporter(name.c_str(), r->sink.get());
    if (!fresh) return;
    r->name = name;
    // A filter of the same name is shared, not copied. Removal leaves filters in the list, so a
    // reporter R1 that is removed and added again gets its earlier filter back. Otherwise it takes
    // a copy of Default as it stands at that moment.
    r->filter = Find(filters, name);
    if (!r->filter) {
      r->filter = std::make_shared<ModelFilter>(*filters[0]);
      r->filter->name = name;
      filters.push_back(r->filter);
    }
    r->formatter = Find(formatters, name);
    if (!r->formatter) {
      r->formatter = std::make_shared<ModelFormatter>(*formatters[0]);
      r->formatter->name = name;
      formatters.push_back(r->formatter);
    }
    reporters.push_back(r);
    everyReporter.push_back(r);
  }
  void RemoveReporter(const std::string& name) {
    const bool had = Find(reporters, name) != nullptr;
    EXPECT_EQ(had, log->RemoveReporter(name.c_str()));
    for (auto it = reporters.begin(); it != reporters.end(); ++it)
      if (Same((*it)->name, name)) {
        reporters.erase(it);
        break;
      }
  }
  void Record(const char* file, sint32 line, const std::string& group, sint32 level, const std::string& message,
              bool printf) {
    // Both ways must give the same text. In the first the message is an argument to "%s"; in the
    // second there are no arguments, so a "%d" or "100%" inside it has to come out as written.
    if (printf) {
      LogF(file, line, group.c_str(), level, "%s", message.c_str());
    } else {
      log->Log(file, line, group.c_str(), level, message.c_str(), nullptr);
    }
    // The group is noted before any check, so even a record that is dropped makes its group known.
    groups.insert(group);
    if (level > threshold) return;
    bool wanted = false;
    for (auto& r : reporters) wanted = wanted || r->Accepts(level, group);
    // A record that no reporter wants uses up no number. If it came between records 4 and 5, those
    // two numbers would still follow each other.
    if (!wanted) return;
    ModelRecord rec{level, ++counter, frame, line, now, 0, group, message, file};
    for (auto& r : reporters) {
      if (!r->Accepts(level, group)) continue;
      // The gap is counted per reporter, from the last record this one accepted. With accepted
      // records at 1000 and 1500 the second shows 500, whatever other reporters received between
      // them.
      rec.sincePrevious = r->last ? now - r->last : 0;
      r->last = now;
      r->expected += r->formatter->Format(rec);
    }
  }
  void LogF(const char* file, sint32 line, const char* group, sint32 level, const char* format, ...) {
    // The service takes a pointer to a va_list, which can only be built inside a variadic
    // function, hence this wrapper. The list is valid until va_end, so the service must be done
    // with it when Log returns.
    va_list args;
    va_start(args, format);
    log->Log(file, line, group, level, format, &args);
    va_end(args);
  }
};

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  // The distribution includes its upper bound, so the last index is size - 1. The list must not be
  // empty, or that subtraction would wrap around.
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Format texts built of every kind of piece a format may hold, including a
// lone '%' or '\' at the end.
std::string RandomTokens(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "ab ", "\\n", "\\t", "\\\\", "\\q", "%%", "%r", "%f", "%L", "%G", "%F", "%M", "%N",
      "%C",  "%p",  "%t",  "%D",   "%e",  "%x", "\"", "\t", "\n", ":",  "#"};
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 8)(rng);
  for (int i = 0; i < n; ++i) s += Pick(rng, kPieces);
  // About one text in six ends in a lone marker, the case Format drops.
  if (rng() % 6 == 0) s += rng() % 2 ? "%" : "\\";
  return s;
}

std::string RandomMessage(std::mt19937& rng) {
  // Percent signs and backslashes in a message are plain data and must not be read as format
  // codes. "\\n" is two characters here, not a newline.
  static const std::vector<std::string> kPieces = {"hello", " ", "\n", "%d", "%%", "100%", "\\n", "\t",
                                                    "\xC3\xA9", "\"q\"", "password=hunter2"};
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < n; ++i) s += Pick(rng, kPieces);
  // About one message in forty gets 1500 to 4499 extra characters, to check that long texts are
  // not cut.
  if (rng() % 40 == 0) s += std::string(1500 + rng() % 3000, 'x');
  return s;
}

TEST(LogServiceModel, SeededConfigurationsAndRecordStreamsReachExactlyTheReportersThatWantThem) {
  // Names come in both cases because the service must treat "R0" and "r0" as the same reporter,
  // and "Rx" is one that the pattern "?0" does not reach.
  const std::vector<std::string> reporterNames = {"R0", "r0", "R1", "R2", "r2", "Rx"};
  const std::vector<std::string> filterNames = {"F0", "f0", "F1", "Default", "Nope"};
  const std::vector<std::string> formatterNames = {"M0", "m0", "M1", "Default", "R1", "Nope"};
  const std::vector<std::string> groupNames = {"Render", "render", "Audio", "UI", "", "AnyGroup", "anygroup",
                                               "NOGROUP"};
  const std::vector<std::string> reporterPatterns = {"*", "R?", "r1", "X*", "?0", "R2"};
  const std::vector<std::string> filterPatterns = {"*", "F*", "default", "R*", "?1"};
  std::vector<std::string> presetNames = {"OldDebug", "olddebug", "OldTimestampOn", "OldTimestampOff",
                                          "DebugFormat", "DebugFormatNoFilename", "ServerFormat",
                                          "ServerFormatNoFilename", "ShortTitle", "MessageOnly",
                                          "NoPreset", "P0", "P1", "Missing"};
  // -1 and 8 lie just outside the named levels, and 1 lies inside but has no format slot.
  const std::vector<sint32> levels = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  int seedsWithOutput = 0;
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto level = [&] { return levels[rng() % levels.size()]; };
    Pair p;
    // Never 0, since the model reads a last time of 0 as "no record yet".
    p.now = 1 + rng() % 5000;
    for (int step = 0; step < 150; ++step) {
      p.now += rng() % 3000;
      // 40 equally likely values: 0 to 18 change the configuration, and the remaining 21 log a
      // record, so a little over half the steps produce records.
      const uint32 what = rng() % 40;
      if (what == 0) {
        p.AddReporter(Pick(rng, reporterNames));
      } else if (what == 1) {
        p.RemoveReporter(Pick(rng, reporterNames));
      } else if (what == 2) {
        const std::string name = Pick(rng, {"F0", "F1", "f1"});
        // Unlike the filter a new reporter gets, one made by name starts blank instead of copying
        // Default. The service is called even if the name exists, and must then keep the filter it
        // has.
        p.log->CreateFilter(name.c_str());
        if (!Pair::Find(p.filters, name)) {
          p.filters.push_back(std::make_shared<ModelFilter>());
          p.filters.back()->name = name;
        }
      } else if (what == 3) {
        const std::string name = Pick(rng, {"M0", "M1", "m1"});
        p.log->CreateFormatter(name.c_str());
        if (!Pair::Find(p.formatters, name)) {
          p.formatters.push_back(std::make_shared<ModelFormatter>());
          p.formatters.back()->name = name;
        }
      } else if (what == 4) {
        const std::string r = Pick(rng, reporterNames), f = Pick(rng, filterNames);
        p.log->SetReporterFilter(r.c_str(), f.c_str());
        // "Nope" names no filter, so the reporter is left without one and then accepts everything.
        // The same name given as a formatter, in the next branch, silences it.
        if (auto m = Pair::Find(p.reporters, r)) m->filter = Pair::Find(p.filters, f);
      } else if (what == 5) {
        const std::string r = Pick(rng, reporterNames), f = Pick(rng, formatterNames);
        p.log->SetReporterFormatter(r.c_str(), f.c_str());
        if (auto m = Pair::Find(p.reporters, r)) m->formatter = Pair::Find(p.formatters, f);
      } else if (what <= 8) {
        const std::string f = Pick(rng, formatterNames), preset = Pick(rng, presetNames);
        const sint32 l = level();
        p.log->SetFormatterPreset(f.c_str(), l, preset.c_str());
        if (auto m = Pair::Find(p.formatters, f)) m->Take(l, preset, p.presets);
      } else if (what == 9) {
        const std::string name = Pick(rng, {"P0", "P1", "OldDebug"}), tokens = RandomTokens(rng);
        p.log->SetPreset(name.c_str(), tokens.c_str());
        // Formatters that took the old text keep it; only a later SetFormatterPreset picks up the
        // new one.
        p.presets[name] = tokens;
      } else if (what <= 12) {
        const std::string pattern = Pick(rng, reporterPatterns), g = Pick(rng, groupNames);
        const sint32 l = level();
        bool matched = false;
        for (auto& r : p.reporters)
          if (Matches(r->name.c_str(), pattern.c_str())) {
            // A reporter whose name fits counts as matched even when it has no filter to change.
            // Two reporters may share one filter, and setting the same level twice does no harm.
            matched = true;
            if (r->filter) r->filter->Set(g, l);
          }
        // The group becomes known even if the pattern matched no reporter.
        p.Register(g);
        EXPECT_EQ(matched, p.log->SetReporterGroupLevel(pattern.c_str(), g.c_str(), l));
      } else if (what <= 14) {
        const std::string pattern = Pick(rng, filterPatterns), g = Pick(rng, groupNames);
        const sint32 l = level();
        bool matched = false;
        for (auto& f : p.filters)
          if (Matches(f->name.c_str(), pattern.c_str())) {
            matched = true;
            f->Set(g, l);
          }
        p.Register(g);
        EXPECT_EQ(matched, p.log->SetFilterGroupLevel(pattern.c_str(), g.c_str(), l));
      } else if (what == 15) {
        p.threshold = std::uniform_int_distribution<sint32>(0, 7)(rng);
        p.log->SetLevel(p.threshold);
      } else if (what == 16) {
        const std::string r = Pick(rng, reporterNames);
        const bool on = rng() % 3 != 0;
        p.log->SetReporterEnabled(r.c_str(), on);
        if (auto m = Pair::Find(p.reporters, r)) m->enabled = on;
      } else if (what == 17) {
        // The synchronous flag is stored only; it changes no output.
        p.log->SetReporterSynch(Pick(rng, reporterNames).c_str(), rng() % 2);
      } else if (what == 18) {
        p.frame = static_cast<sint32>(rng() % 100000) - 50;
        p.log->SetFrameNumber(p.frame);
      } else {
        const std::string g = Pick(rng, groupNames);
        const sint32 l = level();
        bool wanted = l <= p.threshold;
        bool any = false;
        for (auto& r : p.reporters) any = any || r->Accepts(l, g);
        // IsLogged must agree in advance with what the record logged next will do: within the
        // service's level and accepted by at least one reporter.
        EXPECT_EQ(wanted && any, p.log->IsLogged(g.c_str(), l)) << g << " " << l;
        p.Record(rng() % 3 ? "src/file.cpp" : nullptr, static_cast<sint32>(rng() % 500), g, l, RandomMessage(rng),
                 rng() % 2);
      }
    }
    bool output = false;
    // Covers removed reporters as well, which must have received nothing after their removal. The
    // texts are read before Stop is called, so the check relies on Log having written its output
    // by the time it returns.
    for (auto& r : p.everyReporter) {
      EXPECT_EQ(r->expected, r->sink->text) << r->name;
      output = output || !r->expected.empty();
    }
    seedsWithOutput += output;
    std::set<std::string> seen;
    // The callback is a plain function pointer and can capture nothing, so the set travels through
    // the void pointer. The set compares exactly, so "Render" and "render" must be reported as two
    // groups.
    p.log->ForEachGroup(&seen, [](void* c, const char* g) { static_cast<std::set<std::string>*>(c)->insert(g); });
    EXPECT_EQ(p.groups, seen);
  }
  // The streams are meant to make output, not only to agree on silence.
  EXPECT_GT(seedsWithOutput, 150);
}

// Records logged from several threads while reporters come and go: every
// reporter that stays gets every record exactly once, each thread's records
// in the order that thread logged them, and nothing is left behind by Stop.
TEST(LogServiceModel, RecordsFromManyThreadsAreNeitherLostNorDoubled) {
  for (uint32 seed = 1; seed <= 4; ++seed) {
    cJQLogService* log = new cJQLogService();
    log->AddRef();
    cJQRefPtr<Sink> stays(new Sink());
    log->CreateStreamReporter("Stays", stays.get());
    // "Worker" is given no level of its own, so the NoGroup level decides, and the default of 0
    // would refuse the level 5 records.
    log->SetReporterGroupLevel("Stays", "NoGroup", 7);
    log->SetFormatterPreset("Stays", 7, "MessageOnly");
    // Even seeds turn the synchronous flag on and odd ones off, so the same guarantees are checked
    // both ways.
    log->SetReporterSynch("Stays", seed % 2 == 0);
    // The passing outputs find their filter and formatter by name, made
    // before the records flow (formatters are configured while nothing logs).
    for (const char* name : {"Passing0", "Passing1", "Passing2"}) {
      log->CreateFormatter(name);
      log->SetFormatterPreset(name, 7, "MessageOnly");
      log->CreateFilter(name);
      log->SetFilterGroupLevel(name, "NoGroup", 7);
    }
    constexpr int kThreads = 4, kEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([log, t] {
        // Each record carries its thread and index, "2:17" for example, which is all the checks
        // below need to find a loss, a repeat or a wrong order.
        for (int i = 0; i < kEach; ++i) {
          char text[32];
          std::snprintf(text, sizeof text, "%d:%d", t, i);
          log->Log(nullptr, 0, "Worker", 5, text, nullptr);
        }
      });
    // Outputs added and removed while the records flow.
    std::mt19937 rng(seed);
    // Keeps every sink made, including those offered under a name still in use; such a sink stays
    // empty and passes the last loop without a line to check.
    std::vector<cJQRefPtr<Sink>> passing;
    for (int i = 0; i < 200; ++i) {
      const std::string name = "Passing" + std::to_string(rng() % 3);
      if (rng() % 2) {
        passing.emplace_back(new Sink());
        log->CreateStreamReporter(name.c_str(), passing.back().get());
      } else {
        log->RemoveReporter(name.c_str());
      }
    }
    // The threads are joined before Stop, so no record can arrive after the service has been
    // stopped.
    for (auto& t : threads) t.join();
    log->Stop();
    std::vector<int> next(kThreads, 0);
    size_t start = 0;
    int lines = 0;
    while (start < stays->text.size()) {
      const size_t end = stays->text.find('\n', start);
      // Must end the test on failure: with no newline found, end + 1 would wrap to 0 and the loop
      // would start over without end.
      ASSERT_NE(std::string::npos, end);
      int t = -1, i = -1;
      ASSERT_EQ(2, std::sscanf(stays->text.c_str() + start, "%d:%d", &t, &i));
      ASSERT_TRUE(t >= 0 && t < kThreads);
      // A lost record makes the index larger than expected and a repeated one makes it smaller.
      // Continuing from the index seen keeps one error from being reported again for each later
      // line.
      EXPECT_EQ(next[t], i) << "thread " << t;
      next[t] = i + 1;
      ++lines;
      start = end + 1;
    }
    // The total of 1600 catches records missing from the end of a thread's run, which the running
    // check cannot notice.
    EXPECT_EQ(kThreads * kEach, lines);
    // An output that came and went holds a part of each thread's records,
    // each once and in order.
    for (auto& sink : passing) {
      // Starts at -1 so that index 0 is accepted as a first record.
      std::vector<int> after(kThreads, -1);
      std::istringstream in(sink->text);
      std::string line;
      while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "%d:%d", &t, &i)) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Strictly rising indexes rule out repeats and wrong order but allow gaps, since this
        // output may have been attached for only part of the run.
        EXPECT_LT(after[t], i);
        after[t] = i;
      }
    }
    log->Release();
  }
}

}  // namespace log_model_test
