// Start-up and shut-down with one step made to fail: the start gate, a start
// check, the graphics device, a service of each band whose Start fails, a
// framework service that cannot be made, the display and the sound device.
// Each run is a death test's child in one home folder (made by a first run
// that starts the whole program), and is checked against what a failed step
// must leave: the exit code, the probe services of the three bands started
// in descending and stopped in ascending priority (each stop once, even of a
// service that never started), every service released, no thread left, the
// accessors answering null once the services are gone, and no file of the
// user's changed. A normal run after the failed ones starts as the first did.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/screens/KVScreensIf.h"
#include "app/tests/app_program_driver.h"
#include "common/services/KVLibraryAccessors.h"
#include "framework/core/JQSystemService.h"

namespace nStartupFaults {

using namespace nAppTest;

fs::path gRoot;

// The events of the probes and of the destroyed service, in order.
std::string& Events() {
  static std::string events;
  return events;
}

// A service of one band that notes its starts and stops; its Start fails
// when asked to.
class cProbe final : public cJQSystemService {
 public:
  cProbe(uint32 id, sint32 priority, char band, bool fail) : cJQSystemService(id, priority), mcBand(band), mbFail(fail) {}
  bool Start() override {
    Events() += std::string("start ") + mcBand + (mbFail ? "(fails) " : " ");
    return !mbFail;
  }
  bool Stop() override {
    Events() += std::string("stop ") + mcBand + " ";
    return true;
  }

 private:
  char mcBand;
  bool mbFail;
};

// A service of the system band above the product services that nobody else
// holds: at its stop it asks the accessors (as any code of the run may), and
// when it is destroyed, once the shutdown has let every service go, it notes
// whether they still answer.
class cLastAsker final : public cJQSystemService {
 public:
  cLastAsker() : cJQSystemService(0x7E57A5C0, 6000000) {}
  bool Stop() override {
    mbHadRegistry = GetPackageRegistry() != nullptr;
    mbHadPersist = GetPersistSystem() != nullptr;
    return true;
  }
  ~cLastAsker() override {
    Events() += std::string("released(registry ") + (GetPackageRegistry() ? "answers" : "null") + ", persist " +
                (GetPersistSystem() ? "answers" : "null") + ", had " + (mbHadRegistry ? "1" : "0") +
                (mbHadPersist ? "1" : "0") + ") ";
  }

 private:
  bool mbHadRegistry = false, mbHadPersist = false;
};

enum class eFault { kNone, kGate, kSiblingBusy, kNoDevice, kSystemStartFails, kLateStartFails, kAppBandStartFails,
                    kNoLog, kNoDictionary };

class cFaultApplication final : public cKVApplication {
 public:
  explicit cFaultApplication(eFault fault, uint32 absent = 0)
      : cKVApplication(kCLSIDKVApplication, ""), meFault(fault), mnAbsent(absent) {
    if (fault == eFault::kSiblingBusy) mbSiblingBusy = true;
  }
  cProbe* probes[3] = {};

 protected:
  void CreateServices() override {
    cKVApplication::CreateServices();
    const struct {
      uint32 id;
      sint32 priority;
      char band;
      bool fail;
    } made[3] = {{0x7E57A5C1, 5000000, 'S', meFault == eFault::kSystemStartFails},
                 {0x7E57A5C2, -2500000, 'A', meFault == eFault::kAppBandStartFails},
                 {0x7E57A5C3, -3500000, 'L', meFault == eFault::kLateStartFails}};
    for (int i = 0; i < 3; ++i) {
      probes[i] = new cProbe(made[i].id, made[i].priority, made[i].band, made[i].fail);
      probes[i]->AddRef();  // the run's own, kept past the shutdown
      JQFrameWorkInstance()->RegisterService(probes[i]);
    }
    cJQRefPtr<cLastAsker> asker(new cLastAsker);
    JQFrameWorkInstance()->RegisterService(asker.get());
    // A product service that cannot be made: a service of its id that
    // answers none of its interfaces holds the id, so the director's
    // registration of the real one is refused and every lookup fails.
    if (mnAbsent) {
      cJQRefPtr<cJQSystemService> holder(new cJQSystemService(mnAbsent, 0));
      JQFrameWorkInstance()->RegisterService(holder.get());
    }
  }
  cIJQSystemService* MakeService(eKVService which) override {
    if (meFault == eFault::kNoLog && which == eKVService::kLog) return nullptr;
    if (meFault == eFault::kNoDictionary && which == eKVService::kDictionary) return nullptr;
    return cKVApplication::MakeService(which);
  }
  bool PrepareStart() override {
    const bool ready = cKVApplication::PrepareStart();
    return meFault == eFault::kGate ? false : ready;
  }
  bool SetUpDevice() override { return meFault == eFault::kNoDevice ? false : cKVApplication::SetUpDevice(); }

 private:
  eFault meFault;
  uint32 mnAbsent;
};

// The names of the process's threads, each with its count.
std::map<std::string, int> Threads() {
  std::map<std::string, int> names;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = ReadFile(it->path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    ++names[name];
  }
  return names;
}
std::string ThreadsLeft(const std::map<std::string, int>& before, const std::map<std::string, int>& now) {
  std::string left;
  for (const auto& [name, count] : now) {
    auto it = before.find(name);
    const int more = count - (it == before.end() ? 0 : it->second);
    if (more > 0) left += name + " x" + std::to_string(more) + " ";
  }
  return left;
}

// Runs the program with `fault`; a run that starts goes to the main menu
// and leaves with code 0. Reports "run[exit code|started|menu]", the
// events, "after[...]" and the threads left, then exits with the code.
[[noreturn]] void RunWithFault(eFault fault, uint32 absent = 0) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    std::fprintf(stderr, "timed out\n");
    std::fflush(stderr);
    std::_Exit(124);
  }).detach();
  const std::map<std::string, int> before = Threads();
  cFaultApplication* application = new cFaultApplication(fault, absent);
  cJQRefPtr<cFaultApplication> hold(application);
  cProgramDriver d;
  int code = 0;
  const bool started = d.Start(application, code);
  bool menu = false;
  if (started) {
    Events() += "| ";
    menu = d.PassUntil([&] { return d.Screen() == kKVScreenMainMenu; });
    JQFrameWorkInstance()->RequestQuit(0);
    d.PassUntil([&] { return d.Quit(); }, 50);
    code = d.Finish();
  }
  std::string after;
  after += JQFrameWorkInstance() ? "framework " : "";
  after += GetPackageRegistry() ? "registry " : "";
  after += GetPersistSystem() ? "persist " : "";
  for (cProbe* probe : application->probes) {
    if (!probe) continue;
    probe->AddRef();
    if (probe->Release() != 1) after += "probe held ";
    if (probe->IsRunning()) after += "probe running ";
  }
  hold.Clear();
  // Threads that end by themselves after the run (a worker told to stop)
  // are given a moment.
  std::string left = ThreadsLeft(before, Threads());
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = ThreadsLeft(before, Threads());
  }
  std::fprintf(stderr, "run[%d|%d|%d]\nevents[%s]\nafter[%s]\nthreads left[%s]\n", code, started, menu,
               Events().c_str(), after.c_str(), left.c_str());
  std::fflush(stderr);
  std::_Exit(code & 0xFF);
}

// Every file of the home folder with its bytes, but the logs, the lock files
// and the crash reports, which every run writes.
std::map<std::string, std::string> UserFiles() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(gRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), gRoot, ec).string();
    if (relative.rfind("run", 0) == 0 || relative.find("/Logs") != std::string::npos) continue;
    files[relative] = it->is_regular_file(ec) ? ReadFile(it->path()) : std::string("<folder>");
  }
  return files;
}

std::string Quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The stops every run makes, the late band first, the system band last:
// each probe once, whether it ran or not, and the asker last of all.
const char* const kStops = "stop L stop A stop S released\\(registry null, persist null, had 11\\) ";
const char* const kClean = "after\\[\\]\nthreads left\\[\\]";

TEST(StartupFaults, EachFailedStepEndsCleanlyAndAStartAfterItWorks) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  bool owner = false;
  gRoot = MakeRunHome("kvfault", &owner);
  ASSERT_FALSE(gRoot.empty());
  // The software renderer draws on the main thread and keeps no shader
  // cache: every thread left after a run is then one of the program's.
  setenv("LP_NUM_THREADS", "0", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

  // The first run makes the stand-in game and the user's folders.
  EXPECT_EXIT(RunWithFault(eFault::kNone), testing::ExitedWithCode(0),
              std::string("run\\[0\\|1\\|1\\]\nevents\\[start S start A start L \\| ") + kStops + "\\]\n" + kClean);
  const std::map<std::string, std::string> made = UserFiles();
  ASSERT_FALSE(made.empty());

  struct sCase {
    const char* name;
    eFault fault;
    int code;
    const char* events;  // before the stops
    const char* said;    // on the error stream, or null
  } const cases[] = {
      {"start gate refused", eFault::kGate, 255, "", nullptr},
      {"another copy runs", eFault::kSiblingBusy, 255, "start S ", "is running already"},
      {"no graphics device", eFault::kNoDevice, 255, "start S ", "cannot make its graphics device"},
      {"a system service fails", eFault::kSystemStartFails, 0, "start S\\(fails\\) start A start L \\| ", nullptr},
      {"an application-band service fails", eFault::kAppBandStartFails, 0,
       "start S start A\\(fails\\) start L \\| ", nullptr},
      {"a late service fails", eFault::kLateStartFails, 0, "start S start A start L\\(fails\\) \\| ", nullptr},
      {"no log service", eFault::kNoLog, 0, "start S start A start L \\| ", nullptr},
      {"no dictionary service", eFault::kNoDictionary, 0, "start S start A start L \\| ", nullptr},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed start has stopped everything before the driver's start ends.
    const std::string run = c.code == 0 ? "run\\[0\\|1\\|1\\]" : "run\\[-1\\|0\\|0\\]";
    std::string expected = std::string(c.said ? "(.|\n)*" + Quote(c.said) + "(.|\n)*" : "") + run +
                           "\nevents\\[" + c.events + kStops + "\\]\n" + kClean;
    EXPECT_EXIT(RunWithFault(c.fault), testing::ExitedWithCode(c.code), expected);
    EXPECT_EQ(UserFiles(), made) << "a start with one step failing changes no file of the user's";
  }

  // Each product service the common director starts missing (its class
  // could not be made): the program starts to its main menu without it.
  const struct {
    const char* name;
    uint32 id;
  } absent[] = {{"common system", 0x8AF76DC8}, {"cheat system", 0x2A4915EA}, {"pattern catalogue", 0x8C8CC5ED},
                {"package registry", 0x0DC7057A}};
  for (const auto& a : absent) {
    SCOPED_TRACE(std::string("no ") + a.name);
    const bool registry = a.id == 0x0DC7057A;
    EXPECT_EXIT(RunWithFault(eFault::kNone, a.id), testing::ExitedWithCode(0),
                std::string("run\\[0\\|1\\|1\\]\nevents\\[start S start A start L \\| stop L stop A stop S "
                            "released\\(registry null, persist null, had ") +
                    (registry ? "0" : "1") + "1\\) \\]\n" + kClean);
    EXPECT_EQ(UserFiles(), made);
  }

  // The display and the sound device missing. A display back end that
  // cannot be had stops the run before anything is made; without sound the
  // program runs.
  setenv("JQ_DISPLAY", "no-such-display", 1);
  EXPECT_EXIT(RunWithFault(eFault::kNone), testing::ExitedWithCode(nJQWin::kJQExitNoDisplay),
              std::string("run\\[4\\|0\\|0\\]\nevents\\[\\]\n") + kClean);
  EXPECT_EQ(UserFiles(), made);
  setenv("JQ_DISPLAY", "headless", 1);
  setenv("JQ_SOUND", "no-such-sound", 1);
  EXPECT_EXIT(RunWithFault(eFault::kNone), testing::ExitedWithCode(0),
              std::string("(.|\n)*run\\[0\\|1\\|1\\]\nevents\\[start S start A start L \\| ") + kStops + "\\]\n" +
                  kClean);
  setenv("JQ_SOUND", "null", 1);

  // After all the failed starts, a start is the first one again.
  EXPECT_EXIT(RunWithFault(eFault::kNone), testing::ExitedWithCode(0),
              std::string("run\\[0\\|1\\|1\\]\nevents\\[start S start A start L \\| ") + kStops + "\\]\n" + kClean);
  unsetenv("LP_NUM_THREADS");
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  DropRunHome(gRoot, owner);
}

// The real program from a folder of its own whose data has one file missing
// or damaged. The graphics rules decide which adapter is usable: without them
// the start stops with -1, naming the rules (not the OpenGL driver, which
// works); the other data files only lose what they bring, and the run starts
// and leaves with 0. No run changes a byte of the data.
TEST(StartupFaults, AMissingOrDamagedDataFileIsNamedOrDoneWithout) {
  char pattern[] = "/tmp/kvdata-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path tool = root / "tool", program = tool / "KV2Roomwright";
  fs::create_directories(root / "Game" / "KVData");
  WriteFile(root / ".config" / "roomwright" / "registry.txt",
            GameRegistry((root / "Game").string() + "/", "\"DisplayName\"=sz:\"The Qels 2\"\n"));
  fs::create_directories(tool);
  fs::copy_file(KV_PROGRAM_PATH, program, fs::copy_options::overwrite_existing);
  WriteFile(tool / "KV2Roomwright.ini", "[Directories]\nGameDataDir = " + (tool / "data").string() + "/\n");
  const std::string environment = "HOME='" + root.string() + "' XDG_CONFIG_HOME='" + (root / ".config").string() +
                                  "' XDG_DATA_HOME='" + (root / ".local/share").string() + "' XDG_RUNTIME_DIR='" +
                                  (root / "run").string() + "' XDG_DOCUMENTS_DIR='" + (root / "Documents").string() +
                                  "' JQ_REGISTRY_FILE= JQ_DISPLAY=headless JQ_SOUND=null JQ_HEADLESS_INPUT='" +
                                  KV_QUIT_SCRIPT + "' LP_NUM_THREADS=0 ";
  fs::create_directories(root / "run");
  const struct {
    const char* file;
    bool damaged;
    int code;
  } cases[] = {
      {"Res/Config/Graphics Rules.sgr", false, 255},
      {"Res/Config/Graphics Rules.sgr", true, 255},
      {"Res/UI/Fonts/FontStyle.ini", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.damaged ? " damaged" : " missing"));
    std::error_code ec;
    fs::remove_all(tool / "data", ec);
    fs::copy(KV_DATA_DIR, tool / "data", fs::copy_options::recursive);
    const fs::path file = tool / "data" / c.file;
    fs::remove(file);
    const std::string damage = "\x01\xff not what this file holds \x00\x7f";
    if (c.damaged) WriteFile(file, damage);
    const fs::path errors = root / "stderr.txt";
    const int status = std::system((environment + "'" + program.string() + "' 2>'" + errors.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    const std::string said = ReadFile(errors);
    if (c.code != 0) {
      EXPECT_THAT(said, testing::HasSubstr(c.damaged ? "graphics rules (\"" + file.string() + "\"), which are damaged"
                                                     : "graphics rules, which are missing (none of "));
      EXPECT_THAT(said, testing::HasSubstr("\"" + file.string() + "\""));
      EXPECT_THAT(said, testing::Not(testing::HasSubstr("OpenGL 3.3")));
    }
    EXPECT_EQ(fs::exists(file), c.damaged);
    if (c.damaged) {
      EXPECT_EQ(ReadFile(file), damage);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace nStartupFaults
