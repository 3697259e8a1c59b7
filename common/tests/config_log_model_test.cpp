// The configuration log as a reader sees it, against a reference written out
// from what the log is meant to hold: every line in order, the property lists
// in the property sets' name order, texts with quotes, percent signs,
// non-ASCII names, very long values and line breaks. Then where the log goes
// (a computer name is no path), what a failed write leaves (the former log,
// never a half one) and when the log is offered for upload.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/KVConfigurationManager.h"
#include "common/tests/config_manager_support.h"
#include "common/tests/data_folders_support.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQPropertyService.h"
#include "persist/KVDataFolders.h"

namespace config_log_model {

namespace fs = std::filesystem;

using LogFolders = commontest::LogsFolderTable;

// ---------------------------------------------------------------- reference

// A typed property as the log is meant to show it.
struct Prop {
  enum Kind { kBool, kSint, kUint, kFloat, kString, kOther } kind = kOther;
  bool b = false;
  sint32 s = 0;
  uint32 u = 0;
  float32 f = 0;
  std::string text;
};

// Property sets walk their names as bytes with A-Z folded to a-z.
struct FoldedLess {
  static unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = Fold(static_cast<unsigned char>(a[i])), y = Fold(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};
using Props = std::map<std::string, Prop, FoldedLess>;

struct OptionRef {
  std::string name;
  uint32 value, defaultValue;
};
struct RecordRef {
  sint32 index;
  std::vector<std::string> info;
  std::vector<OptionRef> options;
  Props optionProps, deviceProps;
};

// One line of the log: a line break inside a field would split it, so every
// CR and LF of the field texts reads as a blank.
std::string Line(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line + "\r\n";
}

std::string Number(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

std::string PropertyList(const Props& props) {
  std::string out;
  for (const auto& [name, p] : props) {
    switch (p.kind) {
      case Prop::kBool: out += Line("boolProp   " + name + " " + (p.b ? "true" : "false")); break;
      case Prop::kSint: out += Line("sintProp   " + name + " " + std::to_string(p.s)); break;
      case Prop::kUint: out += Line("uintProp   " + name + " " + std::to_string(p.u)); break;
      case Prop::kFloat: out += Line("floatProp  " + name + " " + Number("%g", p.f)); break;
      case Prop::kString: out += Line("stringProp " + name + " " + p.text); break;
      case Prop::kOther: break;  // no line for other kinds
    }
  }
  return out + "\r\n";
}

// The log after its first line ("Log generated on ...").
std::string ExpectedBody(const std::vector<RecordRef>& records, const Props& global) {
  std::string out = "\r\n";
  for (const RecordRef& r : records)
    for (const std::string& info : r.info) out += Line(info);
  out += "\r\nGlobal properties\r\n-----------------\r\n" + PropertyList(global) + "\r\n";
  for (const RecordRef& r : records) {
    out += Line("Device " + std::to_string(r.index)) + "--------\r\n\r\n";
    out += "Options\r\n-------\r\n";
    for (const OptionRef& o : r.options)
      out += Line("uintProp " + o.name + " " + std::to_string(o.value) + " #default: " + std::to_string(o.defaultValue));
    out += "\r\nOption properties\r\n-----------------\r\n" + PropertyList(r.optionProps);
    out += "Device properties\r\n-----------------\r\n" + PropertyList(r.deviceProps);
  }
  return out;
}

void Store(cIJQPropertyMapString& map, const std::string& name, const Prop& p) {
  switch (p.kind) {
    case Prop::kBool: map.SetValue(name.c_str(), AnyBoolean(p.b)); break;
    case Prop::kSint: map.SetValue(name.c_str(), AnySint32(p.s)); break;
    case Prop::kUint: map.SetValue(name.c_str(), AnyUint32(p.u)); break;
    case Prop::kFloat: map.SetValue(name.c_str(), AnyFloat32(p.f)); break;
    case Prop::kString: map.SetValue(name.c_str(), AnyString(p.text.c_str())); break;
    case Prop::kOther: {
      AnyStringSet set;
      map.SetValue(name.c_str(), set);
      break;
    }
  }
}

// Texts a log meets in the field: plain, quoted, printf-like, non-ASCII,
// tabs, line breaks of every kind, and one very long.
const std::string kOddTexts[] = {
    "plain",
    "two words",
    "\"quoted\" and 'single'",
    "100% %s %n %d",
    "GeForce\xE2\x84\xA2 R\xC3\xA9vision \xE6\x98\xBE\xE5\x8D\xA1",
    "tab\there",
    "first\r\nsecond",
    "lone\nLF",
    "lone\rCR",
    "",
    std::string(5000, 'x') + "end",
};

std::string OddText(std::mt19937& rng) { return kOddTexts[rng() % std::size(kOddTexts)]; }

// A property name: an odd text made unique by a numbered tail (names that
// differ only in letter case are one name to a property set).
std::string OddName(std::mt19937& rng, int n) {
  std::string text = OddText(rng);
  if (text.size() > 40) text.resize(40);
  return text + "_" + std::to_string(n);
}

Prop RandomProp(std::mt19937& rng) {
  Prop p;
  p.kind = static_cast<Prop::Kind>(rng() % 6);
  p.b = rng() % 2;
  p.s = static_cast<sint32>(rng());
  p.u = static_cast<uint32>(rng());
  const float32 floats[] = {0.0f, -0.5f, 1.5f, 1e-7f, 3.4e38f, 123456.789f, -2.0f};
  p.f = floats[rng() % std::size(floats)];
  p.text = OddText(rng);
  return p;
}

Props RandomProps(std::mt19937& rng, int& serial, int count) {
  Props props;
  for (int i = 0; i < count; ++i) props[OddName(rng, ++serial)] = RandomProp(rng);
  return props;
}

// ---------------------------------------------------------------- fixture

// A lower file-size limit for this process while it lives: writes past it fail
// (with the signal that would stop the process ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &mOld);
    mHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = mOld;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mOld);
    signal(SIGXFSZ, mHandler);
  }

 private:
  rlimit mOld{};
  sighandler_t mHandler = SIG_DFL;
};

class ConfigLogModelTest : public commontest::ConfigManagerTestBase {
 protected:
  ConfigLogModelTest() : ConfigManagerTestBase("prog -uploadLog:on") {}
  void SetUp() override {
    root = fs::temp_directory_path() / ("kvconfiglog" + std::to_string(::getpid()) + "_" + std::to_string(++sCount));
    logs = root / "data" / "user" / "Logs";
    fs::create_directories(logs);
    folders.logs = logs.string() + "/";
    JQSetDataFolders(&folders);
    ASSERT_NO_FATAL_FAILURE(StartManager());
    KVSetConfigLogUploadHost("upload.example");
  }
  void TearDown() override {
    StopManager();
    JQSetDataFolders(nullptr);
    KVSetConfigLogUploadHost("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  cIJQPropertyMapString& Global() { return *service; }

  // Records with the given computer name; no rules script exists, so every
  // record is left invalid with empty sets, and the run writes a first log.
  void Configure(size_t count, const char* computerName = "box") {
    std::vector<std::unique_ptr<cKVDeviceConfiguration>> records;
    for (size_t i = 0; i < count; ++i) {
      auto r = std::make_unique<cKVDeviceConfiguration>();
      r->mnDeviceIndex = static_cast<sint32>(i);
      r->mTexts[kKVTextComputerName].AssignCString(computerName);
      r->mTexts[kKVTextCardName].AssignCString("Card");
      r->Reset();
      r->BuildRecordText();
      records.push_back(std::move(r));
    }
    manager->ConfigureRecords(std::move(records));
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::vector<std::string> LogFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Offer(std::string* local = nullptr) {
    cJQString path, host, folder;
    const bool offered = manager->GetConfigLogUploadTarget(path, host, folder);
    if (local) *local = path.ToChar();
    return offered;
  }

  static inline int sCount = 0;
  fs::path root, logs;
  LogFolders folders;
};

// ---------------------------------------------------------------- the log's text

TEST_F(ConfigLogModelTest, SeededLogsMatchTheReferenceLineForLine) {
  std::mt19937 rng(20261221);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Global().Clear();
    Configure(1 + rng() % 3);
    int serial = 0;
    const Props global = RandomProps(rng, serial, static_cast<int>(rng() % 7));
    for (const auto& [name, p] : global) Store(Global(), name, p);

    std::vector<RecordRef> expected;
    for (const auto& record : manager->GetRecords()) {
      RecordRef ref{record->mnDeviceIndex, {}, {}, RandomProps(rng, serial, static_cast<int>(rng() % 5)),
                    RandomProps(rng, serial, static_cast<int>(rng() % 5))};
      const int infoCount = static_cast<int>(rng() % 4);
      for (int i = 0; i < infoCount; ++i) ref.info.push_back("Info: " + OddText(rng));
      const int optionCount = static_cast<int>(rng() % 4);
      for (int i = 0; i < optionCount; ++i)
        ref.options.push_back({OddName(rng, ++serial), static_cast<uint32>(rng()), static_cast<uint32>(rng() % 4)});

      record->mInfoLines.clear();
      for (const std::string& info : ref.info) record->mInfoLines.emplace_back(info.c_str());
      record->mOptions.clear();
      for (const OptionRef& o : ref.options) {
        cKVConfigOption option;
        option.msName.AssignCString(o.name.c_str());
        option.mnValue = o.value;
        option.mnDefault = o.defaultValue;
        record->mOptions.push_back(option);
      }
      record->mOptionProperties.Clear();
      for (const auto& [name, p] : ref.optionProps) Store(record->mOptionProperties, name, p);
      record->mDeviceProperties.Clear();
      for (const auto& [name, p] : ref.deviceProps) Store(record->mDeviceProperties, name, p);
      expected.push_back(std::move(ref));
    }

    manager->WriteConfigLog();
    const std::string bytes = Read(logs / "box-config-log.txt");
    const size_t firstEnd = bytes.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_TRUE(std::regex_match(bytes.substr(0, firstEnd),
                                 std::regex(R"(Log generated on \d{1,2}/\d{1,2}/\d{4}, \d\d:\d\d)")))
        << bytes.substr(0, firstEnd);
    EXPECT_EQ(bytes.substr(firstEnd + 2), ExpectedBody(expected, global));
    EXPECT_TRUE(Offer());
  }
}

// ---------------------------------------------------------------- where it goes

TEST_F(ConfigLogModelTest, ComputerNameIsOnlyEverTheFileName) {
  struct Case {
    const char* computerName;
    const char* file;  // in the logs folder
  };
  const Case cases[] = {
      {"box", "box-config-log.txt"},
      {"R\xC3\xA9seau PC", "R\xC3\xA9seau PC-config-log.txt"},
      {"a/b", "a_b-config-log.txt"},
      {"/abs", "_abs-config-log.txt"},
      {"..\\..\\up", ".._.._up-config-log.txt"},
      {"../../up", ".._.._up-config-log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computerName);
    fs::remove_all(root / "data");
    fs::create_directories(logs);
    Configure(1, c.computerName);
    EXPECT_EQ(std::string(manager->GetLogPath().ToChar()), (logs / c.file).string());
    EXPECT_EQ(LogFolderEntries(), std::vector<std::string>{c.file});
    // Nothing was written anywhere else under the test's folder.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 1u);
  }
}

// ---------------------------------------------------------------- failed writes and the offer

TEST_F(ConfigLogModelTest, AWriteThatFailsHalfWayLeavesTheFormerLogAndOffersNothing) {
  Global().SetValue("note", AnyString(std::string(2000, 'n').c_str()));
  Configure(2);
  const fs::path log = logs / "box-config-log.txt";
  const std::string former = Read(log);
  ASSERT_GT(former.size(), 2000u);
  ASSERT_TRUE(Offer());

  Global().SetValue("note", AnyString(std::string(3000, 'm').c_str()));
  {
    const FileSizeLimit limit(64);  // the new log stops after 64 bytes
    Configure(2);
  }
  EXPECT_EQ(Read(log), former) << "the former log is kept whole";
  EXPECT_EQ(LogFolderEntries(), std::vector<std::string>{"box-config-log.txt"}) << "no half log beside it";
  EXPECT_FALSE(manager->GetLogPath().IsEmpty());
  EXPECT_FALSE(Offer()) << "this run's log was not written";

  // The next run that can write replaces it and offers it again.
  Configure(2);
  EXPECT_NE(Read(log).find(std::string(3000, 'm')), std::string::npos);
  std::string local;
  EXPECT_TRUE(Offer(&local));
  EXPECT_EQ(local, log.string());
}

TEST_F(ConfigLogModelTest, ALogThatCannotBeCreatedIsNotOffered) {
  // A file where the logs folder should be: no log can be made (root-proof,
  // unlike permissions).
  fs::remove_all(logs);
  std::ofstream(logs) << "not a folder";
  Configure(1);
  EXPECT_FALSE(manager->GetLogPath().IsEmpty()) << "the path is kept";
  EXPECT_FALSE(Offer());
}

}  // namespace config_log_model
