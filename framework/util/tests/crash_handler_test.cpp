// The crash handler: a child process that faults on purpose leaves a report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQCrashHandler.h"
#include "framework/util/JQSystemInfo.h"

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
  // Without the heap: listeners run inside the signal handler.
  bool DoMessage(cIJQMessage* m) override {
    char line[16];
    uint32 type = m->GetType();
    int n = 0;
    for (int shift = 28; shift >= 0; shift -= 4)
      if (n || (type >> shift) & 15 || shift == 0) line[n++] = "0123456789abcdef"[(type >> shift) & 15];
    line[n++] = '\n';
    int fd = open(msPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, line, static_cast<size_t>(n));
      (void)written;
      close(fd);
    }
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
constexpr int kFaultLine = __LINE__ - 2;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;  // the sanitizer's own heap and fault handler
#else
constexpr bool kSanitizedHeap = false;
#endif

// A fault while the heap's lock is held: the heap statistics are written to a
// stream whose writer faults. The process has a second thread, so that the heap
// really locks (a single-threaded process skips its locks).
ssize_t FaultingWrite(void*, const char*, size_t) {
  FaultNow();
  return 0;
}
void FaultInsideMalloc() {
  std::thread([] {}).join();
  cookie_io_functions_t io = {nullptr, FaultingWrite, nullptr, nullptr};
  FILE* stream = fopencookie(nullptr, "w", io);
  setvbuf(stream, nullptr, _IONBF, 0);
  stderr = stream;
  malloc_stats();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[256];
  frame[depth % 256] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

// Runs `crash` in a child with a handler reporting into `folder`; returns the
// child's exit status (killed after a minute: a handler that hangs fails).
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
  for (int i = 0; i < 600; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

std::string ReportText(const std::string& folder) {
  std::string all;
  for (const std::string& f : ListFolder(folder))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".txt") all += Slurp(folder + "/" + f);
  return all;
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
  EXPECT_EQ(WEXITSTATUS(status), kJQCrashExitCode);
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
  // The faulting function is named in the call stack, though it is not exported,
  // with its source file, line and code (this file has debug information).
  EXPECT_NE(report.find("FaultNow() + "), std::string::npos) << report;
  EXPECT_NE(report.find("crash_handler_test.cpp\", line " + std::to_string(kFaultLine) +
                        "\r\n: *reinterpret_cast<volatile int*>(address) = 1;\r\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(dump.rfind("Text minidump (on Linux this file is text, not a Windows minidump)", 0), 0u) << dump;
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode) << c.name;
    std::string all;
    for (const std::string& f : ListFolder(dir + "/Logs")) {
      all += Slurp(dir + "/Logs/" + f);
      unlink((dir + "/Logs/" + f).c_str());
    }
    EXPECT_NE(all.find(c.line), std::string::npos) << c.name;
  }
}

TEST_F(CrashHandler, FaultsInsideMallocAndStackOverflowsAreReported) {
  const struct {
    const char* name;
    void (*crash)();
    const char* line;
  } cases[] = {
      {"inside malloc", [] { FaultInsideMalloc(); }, "Exception code: 0xC0000005 (-1073741819) ACCESS_VIOLATION."},
      {"stack overflow", [] { Recurse(0); }, "Exception code: 0xC00000FD (-1073741571) STACK_OVERFLOW."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (kSanitizedHeap && c.crash != cases[1].crash) continue;  // a sanitizer's heap has other locks
    int status = RunChild(dir, c.crash);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode) << std::hex << status;
    std::string report = ReportText(dir + "/Logs");
    EXPECT_NE(report.find(c.line), std::string::npos) << report.substr(0, 400);
    EXPECT_NE(report.find("\r\nInstruction data: (EIP is 0x"), std::string::npos) << "written to the end";
    for (const std::string& f : ListFolder(dir + "/Logs")) unlink((dir + "/Logs/" + f).c_str());
    unlink((dir + "/messages.txt").c_str());
  }
}

// A worker thread started by the framework's thread class overflows its stack: the handler,
// installed by the main thread, runs on the worker's own signal stack and reports it.
TEST_F(CrashHandler, StackOverflowInAWorkerThreadIsReported) {
  int status = RunChild(dir, [] {
    cJQThread worker;
    worker.Start([](void*) -> uint32 { return static_cast<uint32>(Recurse(0)); }, nullptr);
    worker.Join();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode) << std::hex << status;
  std::string report = ReportText(dir + "/Logs");
  EXPECT_NE(report.find("Exception code: 0xC00000FD (-1073741571) STACK_OVERFLOW."), std::string::npos)
      << report.substr(0, 400);
  EXPECT_NE(report.find("\r\nInstruction data: (EIP is 0x"), std::string::npos) << "written to the end";
}

// Two threads fault at the same moment, one by a bad address and one by
// overflowing its stack: the second waits while the first writes its report, so
// the process ends with one whole report (repeated, as the race is timing).
TEST_F(CrashHandler, TwoThreadsFaultingAtOnceGiveOneWholeReport) {
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    int status = RunChild(dir, [] {
      static std::atomic<int> ready{0};
      auto body = [](void* overflow) -> uint32 {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        if (overflow) return static_cast<uint32>(Recurse(0));
        FaultNow();
        return 0;
      };
      cJQThread a, b;
      a.Start(body, nullptr);
      b.Start(body, &ready);
      a.Join();
      b.Join();
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode) << std::hex << status;
    std::vector<std::string> reports;
    for (const std::string& f : ListFolder(dir + "/Logs"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".txt") reports.push_back(Slurp(dir + "/Logs/" + f));
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0];
    const size_t code = report.find("Exception code: 0xC00000");
    ASSERT_NE(code, std::string::npos) << report.substr(0, 400);
    EXPECT_EQ(report.find("Exception code: ", code + 1), std::string::npos) << "one report";
    EXPECT_NE(report.find("\r\nInstruction data: (EIP is 0x"), std::string::npos) << "written to the end";
    for (const std::string& f : ListFolder(dir + "/Logs")) unlink((dir + "/Logs/" + f).c_str());
    unlink((dir + "/messages.txt").c_str());
  }
}

// A started thread runs with a signal stack of its own, not the starting thread's.
TEST(CrashHandlerParts, EachFrameworkThreadRunsWithItsOwnSignalStack) {
  stack_t mine = {};
  ASSERT_EQ(sigaltstack(nullptr, &mine), 0);
  stack_t seen = {};
  cJQThread worker;
  ASSERT_TRUE(worker.Start(
      [](void* p) -> uint32 {
        sigaltstack(nullptr, static_cast<stack_t*>(p));
        return 0;
      },
      &seen));
  worker.Join();
  EXPECT_FALSE(seen.ss_flags & SS_DISABLE);
  EXPECT_EQ(seen.ss_size, kJQThreadSignalStackBytes);
  EXPECT_NE(seen.ss_sp, mine.ss_sp);
}

TEST_F(CrashHandler, WithADebuggerTheSignalGoesOnToTheDefaultAction) {
  pid_t pid = fork();
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
    raise(SIGSTOP);  // the tracer is ready
    cJQCrashHandler handler;
    handler.SetReportFolder(dir.c_str());
    handler.SetTerminateDelay(0);
    FaultNow();
    _exit(3);
  }
  // The tracer passes every signal on and counts the faults it sees.
  int status = 0, faults = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) break;
    if (!WIFSTOPPED(status)) break;
    int sig = WSTOPSIG(status);
    if (sig == SIGSEGV) ++faults;
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(sig == SIGSTOP ? 0 : sig)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) GTEST_SKIP() << "tracing is not allowed here";
  if (kSanitizedHeap) {
    // The previous handler is the sanitizer's, which ends the process itself.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode) << std::hex << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "not ended by the handler: " << std::hex
                                                                    << status;
  }
  EXPECT_EQ(faults, 2) << "the fault reached the debugger again after the report";
  EXPECT_NE(ReportText(dir).find("ACCESS_VIOLATION"), std::string::npos);
}

TEST(CrashHandlerParts, ModuleFileVersionIsTheProgramsOwn) {
  uint16 file[4] = {}, product[4] = {};
  JQSetVersionTexts("Crash test", "1.2.30.400", "");
  EXPECT_TRUE(JQGetModuleFileVersion(nullptr, file, product));
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(file[3], 400);
  EXPECT_EQ(product[2], 30);
  EXPECT_TRUE(JQGetModuleFileVersion("framework_util_tests", file, product));
  EXPECT_FALSE(JQGetModuleFileVersion("libc.so.6", file, product)) << "no version information";
  JQSetVersionTexts("Crash test", "not a version", "");
  EXPECT_FALSE(JQGetModuleFileVersion(nullptr, file, product));
  JQSetVersionTexts(nullptr, nullptr, nullptr);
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
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kJQCrashExitCode);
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
  // This file has debug information: its name and a line of FaultNow.
  EXPECT_EQ(std::string(text.ToChar()).rfind("crash_handler_test.cpp(", 0), 0u) << text.ToChar();
  EXPECT_NE(std::string(text.ToChar()).find("FaultNow()"), std::string::npos) << text.ToChar();
  // A module without debug information gives the symbol name only.
  cJQString plain;
  JQDescribeAddress(0, reinterpret_cast<uintptr_t>(&JQExceptionCodeName) + 1, plain, false);
  EXPECT_EQ(std::string(plain.ToChar()), "unknown.cpp(?" "?): JQExceptionCodeName(unsigned int)");
  std::vector<sJQModuleSize> sizes;
  JQGetModuleList(false, sizes);
  ASSERT_EQ(sizes.size(), modules.size());
  EXPECT_EQ(sizes[0].mName, modules[0].mName);
  EXPECT_GT(sizes[0].mnSize, 0u);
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
