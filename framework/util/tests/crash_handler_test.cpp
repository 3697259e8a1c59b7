// The crash handler: a child process that faults on purpose leaves a report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQCrashHandler.h"

namespace {

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the listener messages in a file the parent can read back.
class FileListener : public cIJQMessageListener {
 public:
  explicit FileListener(std::string path) : msPath(std::move(path)) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool DoMessage(cIJQMessage* m) override {
    std::ofstream(msPath, std::ios::app) << std::hex << m->GetType() << "\n";
    return true;
  }

 private:
  std::string msPath;
};

__attribute__((noinline)) void ThrowNow() { throw std::runtime_error("no catcher"); }

__attribute__((noinline)) void FaultNow() {
  // An address in the never-mapped first page.
  volatile uintptr_t address = 8;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Runs `crash` in a child with a handler reporting into `folder`; returns the
// child's exit status.
template <class F>
int RunChild(const std::string& folder, F crash) {
  pid_t pid = fork();
  if (pid == 0) {
    auto* handler = new cJQCrashHandler();
    handler->SetReportFolder((folder + "/Logs").c_str());
    handler->SetReportNames("KV2Brightfold", "KV2Brightfold");
    handler->SetTerminateDelay(0);
    static FileListener listener(folder + "/messages.txt");
    handler->AddListener(&listener);
    crash();
    _exit(3);  // not reached
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct CrashFixture : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char buffer[] = "/tmp/jq_crash_XXXXXX";
    ASSERT_NE(mkdtemp(buffer), nullptr);
    dir = buffer;
  }
  void TearDown() override {
    for (const std::string& sub : {dir + "/Logs", dir}) {
      for (const std::string& n : ListFolder(sub)) unlink((sub + "/" + n).c_str());
    }
    rmdir((dir + "/Logs").c_str());
    rmdir(dir.c_str());
  }
};

}  // namespace

using CrashHandler = CrashFixture;

TEST_F(CrashHandler, AccessViolationLeavesBothFiles) {
  int status = RunChild(dir, [] { FaultNow(); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0xFF);
  auto files = ListFolder(dir + "/Logs");
  ASSERT_EQ(files.size(), 2u);
  std::string report, dump;
  for (const std::string& f : files) {
    // "KV2Brightfold YYYY.MM.DD HH.MM.SS.txt" and the same name with ".mdmp".
    ASSERT_EQ(f.size(), std::string("KV2Brightfold 2004.06.15 14.03.07.txt").size() + (f.back() == 'p' ? 1 : 0)) << f;
    EXPECT_EQ(f.rfind("KV2Brightfold ", 0), 0u);
    (f.substr(f.size() - 4) == ".txt" ? report : dump) = Slurp(dir + "/Logs/" + f);
  }
  for (const char* section :
       {"Exception time: ", "Exception code: 0xC0000005 (-1073741819) ACCESS_VIOLATION.\r\n",
        "Current thread ID: ", "Version information:\r\nApplication/module path: ",
        "System version: ", "Application/module configuration: ReleaseSRT\r\n\r\n",
        "Exception module:  ", "Exception address: 0x", "\r\nRegisters\r\n", "\r\nLoaded Modules\r\n",
        "\r\nCall stack:\r\n", "\r\nStack data: (ESP is 0x", "\r\nInstruction data: (EIP is 0x"})
    EXPECT_NE(report.find(section), std::string::npos) << section;
  // The faulting function is named in the call stack, though it is not exported.
  EXPECT_NE(report.find("FaultNow() + "), std::string::npos);
  EXPECT_NE(dump.find("Raw stack:"), std::string::npos);
  EXPECT_EQ(Slurp(dir + "/messages.txt"), "b627ad2\nb627ad4\nb627ad5\nb627ad3\n");
}

TEST_F(CrashHandler, AbortAndUncaughtExceptionsAreReported) {
  const struct {
    const char* name;
    void (*crash)();
    const char* line;
  } cases[] = {
      {"abort", [] { std::abort(); }, "Exception code: 0x40000015 (1073741845) FATAL_APP_EXIT."},
      {"throw", []() noexcept { ThrowNow(); }, "Exception text: no catcher"},
  };
  for (const auto& c : cases) {
    int status = RunChild(dir, c.crash);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0xFF) << c.name;
    std::string all;
    for (const std::string& f : ListFolder(dir + "/Logs")) {
      all += Slurp(dir + "/Logs/" + f);
      unlink((dir + "/Logs/" + f).c_str());
    }
    EXPECT_NE(all.find(c.line), std::string::npos) << c.name;
  }
}

TEST_F(CrashHandler, OversizedReportEndsTheProcessWithoutWriting) {
  // The report of the same second already holds more than the cap.
  pid_t pid = fork();
  if (pid == 0) {
    cJQCrashHandler handler;
    handler.SetReportFolder(dir.c_str());
    handler.SetTerminateDelay(0);
    // The handler names its report by the second it runs in: fill the names
    // of this second and the next few, so that a slow run cannot step past them.
    handler.MakeReportNames();
    const std::string folder = handler.GetReportFolder();
    const time_t now = time(nullptr);
    for (time_t second = now; second <= now + 5; ++second) {
      struct tm t;
      localtime_r(&second, &t);
      char name[96];
      std::snprintf(name, sizeof name, "Exception Report %04d.%02d.%02d %02d.%02d.%02d.txt", t.tm_year + 1900,
                    t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      std::ofstream(folder + name) << std::string(kCrashReportCap + 1, 'x');
    }
    sJQCrashInfo info;
    info.mnCode = kExceptionAccessViolation;
    handler.HandleException(info);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0xFF);
  size_t reports = 0;
  for (const std::string& f : ListFolder(dir)) {
    if (f.size() > 4 && f.substr(f.size() - 4) == ".txt") {
      ++reports;
      EXPECT_EQ(Slurp(dir + "/" + f).size(), kCrashReportCap + 1 + 0u) << f;
    }
  }
  EXPECT_EQ(reports, 6u);  // no report of its own was added
}

TEST(CrashHandlerParts, HexDumpAndNames) {
  uint8 bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8>(i);
  std::string dump = cJQCrashHandler::HexDump(0x1002, bytes, 40, 8, 4, 4);
  // Two bytes skipped to reach alignment, then a full line and a shorter one.
  EXPECT_EQ(dump,
            "0x00001004   02030405 06070809 0a0b0c0d 0e0f1011 12131415 16171819 1a1b1c1d 1e1f2021 \r\n"
            "0x00001024   22232425 2627 \r\n");
  EXPECT_STREQ(JQExceptionCodeName(0xC0000005), "ACCESS_VIOLATION");
  EXPECT_STREQ(JQExceptionCodeName(0xC00000FD), "STACK_OVERFLOW");
  EXPECT_STREQ(JQExceptionCodeName(0x12345678), "");
}

TEST(CrashHandlerParts, StackCaptureAndModules) {
  uintptr_t frames[16];
  uint32 n = JQCaptureStack(frames, 16);
  EXPECT_GT(n, 1u);
  std::string module;
  uint32 section = 0;
  uintptr_t offset = 0;
  EXPECT_TRUE(JQLogicalAddress(frames[0], module, section, offset));
  EXPECT_GE(section, 1u);
  std::vector<sJQModuleRecord> modules;
  JQGatherModules(modules);
  EXPECT_GT(modules.size(), 1u);
  EXPECT_FALSE(JQLogicalAddress(0, module, section, offset));
  cJQString text;
  JQDescribeAddress(0, reinterpret_cast<uintptr_t>(&FaultNow) + 1, text, false);
  EXPECT_NE(std::string(text.ToChar()).find("FaultNow()"), std::string::npos) << text.ToChar();
  EXPECT_EQ(std::string(text.ToChar()).rfind("unknown.cpp(", 0), 0u);
}

TEST(CrashHandlerParts, ReportNamesFallBackToTheProgramFolder) {
  char dir[] = "/tmp/jq_crashnames_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string blocker = std::string(dir) + "/file";
  std::ofstream(blocker) << "x";
  cJQCrashHandler handler;
  handler.InstallFilter(false);
  handler.SetReportFolder((blocker + "\\Logs").c_str());  // a folder under a file cannot be made
  handler.SetReportNames("KV2Brightfold", "KV2Brightfold");
  handler.MakeReportNames();
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string folder(exe);
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  EXPECT_EQ(handler.GetReportPath().rfind(folder + "KV2Brightfold ", 0), 0u);
  EXPECT_EQ(handler.GetMinidumpPath().substr(handler.GetMinidumpPath().size() - 5), ".mdmp");
  unlink(blocker.c_str());
  rmdir(dir);
}
