// Log-configuration scripts against the logging service they configure:
// seeded scripts of every statement, the settings file the service writes for
// the result, and that file read back (once and twice, and cut at every
// length) through the same commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command/KVLogConfigParser.h"
#include "framework/util/JQLogService.h"
#include "framework/util/tests/text_sink.h"

namespace log_config_model_tests {

using Text = nUtilTestSupport::TextSink;

struct Configured {
  std::string dir;
  cJQLogService* log = new cJQLogService();
  cKVLogConfigParser config;
  cJQRefPtr<Text> out{new Text()};
  explicit Configured(const std::string& folder) : dir(folder) {
    log->AddRef();
    // The outputs a settings file refers to are made by the program, not by the file.
    for (const char* name : {"Console", "Title", "Files"}) log->CreateStreamReporter(name, out.get());
    config.SetContext(log, (dir + "/Logs").c_str());
  }
  ~Configured() {
    log->Stop();
    log->Release();
  }
  // Runs a script; the text of the error that ended it, empty when none did.
  std::string Run(const std::string& script) {
    const std::string path = dir + "/run.cheat";
    std::ofstream(path, std::ios::binary) << script;
    config.ParseSettingsFile(path.c_str());
    return config.GetLastError();
  }
  std::string Settings() {
    cJQRefPtr<Text> s(new Text());
    log->WriteSettings(*s);
    return s->text;
  }
  std::set<std::string> Groups() {
    std::set<std::string> groups;
    log->ForEachGroup(&groups, [](void* c, const char* g) { static_cast<std::set<std::string>*>(c)->insert(g); });
    return groups;
  }
};

// The settings without the group-name comments, which reading does not restore.
std::string WithoutGroups(const std::string& settings) {
  const size_t presets = settings.find("\n# Presets");
  return presets == std::string::npos ? settings : settings.substr(presets);
}

// The settings as a script to read back. A "#" starts a comment wherever it
// stands in a script line, so the preset lines of the built-in presets that
// hold one ("DebugFormat", "SingleLine", ...) cannot be read back; a service
// has those presets from its start, so reading goes without them.
std::string Readable(const std::string& settings) {
  std::string out;
  size_t start = 0;
  while (start < settings.size()) {
    size_t end = settings.find('\n', start);
    end = end == std::string::npos ? settings.size() : end + 1;
    const std::string line = settings.substr(start, end - start);
    if (line.rfind("logPreset ", 0) != 0 || line.find('#') == std::string::npos) out += line;
    start = end;
  }
  return out;
}

std::string Pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// A script of well-formed statements of every kind the settings file holds,
// and of the ones that change the same tables by other ways.
std::string RandomScript(std::mt19937& rng, int lines) {
  const std::vector<std::string> reporters = {"Console", "console", "Title", "Files", "Gone"};
  const std::vector<std::string> filters = {"F0", "F1", "Default", "Console", "Gone"};
  const std::vector<std::string> formatters = {"M0", "M1", "Default", "Title", "Gone"};
  const std::vector<std::string> groups = {"Render", "render", "Audio", "AnyGroup", "nogroup", "Net_2"};
  const std::vector<std::string> levels = {"error", "Warnings", "ALWAYS", "info", "debug", "none", "all"};
  const std::vector<std::string> presets = {"OldDebug", "MessageOnly", "SingleLine", "P0", "P1", "olddebug",
                                            "Missing"};
  const std::vector<std::string> tokens = {"\"%M\\n\"", "\"%r %t\\t%G %N\\n\"", "\"%L: %G\\n%M\\n\"", "\"\""};
  const std::vector<std::string> patterns = {"*", "F?", "?0", "Console", "Nothing"};
  std::string s;
  for (int i = 0; i < lines; ++i) {
    switch (rng() % 9) {
      case 0: s += "logFilter " + Pick(rng, {"F0", "F1", "f1"}); break;
      case 1:
        s += "logFilterLevel " + Pick(rng, patterns) + " " + Pick(rng, groups) + " " + Pick(rng, levels);
        break;
      case 2: s += "logFormatter " + Pick(rng, {"M0", "M1", "m0"}); break;
      case 3:
        s += "logFormatterPreset " + Pick(rng, formatters) + " " + Pick(rng, presets) + " " + Pick(rng, levels);
        break;
      case 4: s += "logPreset " + Pick(rng, {"P0", "P1", "OldDebug"}) + " " + Pick(rng, tokens); break;
      case 5:
        s += "logReporterLevel " + Pick(rng, {"*", "C*", "?iles", "Gone"}) + " " + Pick(rng, groups) + " " +
             Pick(rng, levels);
        break;
      default: {
        s += "logReporterProp " + Pick(rng, reporters);
        if (rng() % 2) s += " -enabled " + Pick(rng, {"0", "1", "true", "false"});
        if (rng() % 2) s += " -filter " + Pick(rng, filters);
        if (rng() % 2) s += " -formatter " + Pick(rng, formatters);
        if (rng() % 2) s += " -flush " + std::to_string(rng() % 20);
        if (rng() % 2) s += " -synch " + Pick(rng, {"0", "1"});
        break;
      }
    }
    s += "\n";
  }
  return s;
}

std::string TempFolder() {
  char pattern[] = "/tmp/log_config_model_XXXXXX";
  return mkdtemp(pattern) ? pattern : "";
}

TEST(LogConfigModel, SettingsFilesReadBackToTheSameConfigurationOnceAndTwice) {
  const std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  for (uint32 seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string script = RandomScript(rng, 30);
    Configured first(dir);
    ASSERT_EQ("", first.Run(script)) << script;
    const std::string settings = first.Settings();

    Configured second(dir);
    ASSERT_EQ("", second.Run(Readable(settings))) << settings;
    EXPECT_EQ(WithoutGroups(settings), WithoutGroups(second.Settings()));
    ASSERT_EQ("", second.Run(Readable(settings)));
    EXPECT_EQ(WithoutGroups(settings), WithoutGroups(second.Settings()));
    // Every group the read-back knows was known to the original.
    for (const std::string& g : second.Groups()) EXPECT_TRUE(first.Groups().count(g)) << g;
  }
  std::filesystem::remove_all(dir);
}

// A script cut at every length: the cut line is either a whole statement of
// its own or refused, and the statements before it keep their effect, so the
// result is always one that its own settings file reproduces.
TEST(LogConfigModel, ScriptsCutAtEveryLengthLeaveAConfigurationThatReadsBack) {
  const std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> scripts;
  for (uint32 seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(1000 + seed);
    scripts.push_back(RandomScript(rng, 12));
  }
  {
    // A settings file the service wrote, cut at every length as well.
    std::mt19937 rng(2000);
    Configured source(dir);
    ASSERT_EQ("", source.Run(RandomScript(rng, 20)));
    scripts.push_back(Readable(source.Settings()));
  }
  for (size_t seed = 0; seed < scripts.size(); ++seed) {
    const std::string& script = scripts[seed];
    for (size_t cut = 0; cut <= script.size(); ++cut) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " cut " + std::to_string(cut));
      const std::string head = script.substr(0, cut);
      Configured part(dir);
      part.Run(head);
      // The whole lines before the cut, run alone, leave the same or less.
      Configured whole(dir);
      const size_t lastLine = head.rfind('\n');
      ASSERT_EQ("", whole.Run(lastLine == std::string::npos ? "" : head.substr(0, lastLine + 1)));
      const std::string settings = part.Settings();
      Configured again(dir);
      ASSERT_EQ("", again.Run(Readable(settings))) << settings;
      EXPECT_EQ(WithoutGroups(settings), WithoutGroups(again.Settings()));
      if (head.empty() || head.back() == '\n') {
        EXPECT_EQ(whole.Settings(), settings);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// A line the commands refuse changes nothing of the service: not the line's
// own reporter, nor anything an earlier part of the line named.
TEST(LogConfigModel, RefusedLinesChangeNothing) {
  const std::string dir = TempFolder();
  ASSERT_FALSE(dir.empty());
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"logFilterLevel * Render loud", "unknown log level loud"},
      {"logFormatterPreset Default OldDebug 12", "unknown log level 12"},
      {"logReporterLevel * Render", "Expecting at least 3 arguments"},
      {"logServiceLevel", "Expecting at least 1 arguments"},
      {"logServiceLevel warning error", "Expecting at most 1 arguments"},
      {"logPreset P0", "Expecting at least 2 arguments"},
      {"logReporterProp Console -flush", "Expecting at least 1 arguments for switch"},
      {"logReporterProp Console -filter F0 F1", "Expecting at most 1 arguments for switch"},
      {"logFilterLevel Default Render 1", "unknown log level 1"},
      {"logReporterProp Console -enabled 0 -filter F0 -flush )", "unexpected ')'"},
      {"logReporterProp Console -enabled 0 -synch", "Expecting at least 1 arguments for switch"},
      {"logReporterProp Console -enabled 0 -filter F0 -formatter Default -flush 2* -synch 1", "in command"},
      {"logReporterProp Console -filter F1 -enabled (1+", "missing ')'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Configured s(dir);
    ASSERT_EQ("", s.Run("logFilter F0\nlogFilter F1\n"));
    const std::string before = s.Settings();
    const std::string error = s.Run(std::string(c.line) + "\n");
    EXPECT_NE("", error);
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    EXPECT_EQ(WithoutGroups(before), WithoutGroups(s.Settings()));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace log_config_model_tests
