#include "framework/util/JQCrashHandler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <map>
#include <unordered_map>

#include "framework/core/JQString.h"
#include "framework/util/JQSystemInfo.h"

namespace {

cJQCrashHandler* gpHandler = nullptr;
std::atomic<bool> gbHandling{false};
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
std::terminate_handler gPreviousTerminate = nullptr;
void* gpAltStack = nullptr;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string ExePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i < path.size(); ++i) {
    partial += path[i];
    if ((path[i] == '/' || i + 1 == path.size()) && partial.size() > 1) mkdir(partial.c_str(), 0755);
  }
  return IsFolder(path);
}

// Copies memory that may be unreadable without faulting.
bool SafeRead(uintptr_t address, void* out, size_t count) {
  struct iovec local = {out, count};
  struct iovec remote = {reinterpret_cast<void*>(address), count};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
}

std::string Demangle(const char* name) {
  if (!name) return "";
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

uint32 CodeFromSignal(int sig, const siginfo_t* si, uintptr_t sp) {
  switch (sig) {
    case SIGSEGV: {
      uintptr_t fault = reinterpret_cast<uintptr_t>(si->si_addr);
      uintptr_t distance = fault > sp ? fault - sp : sp - fault;
      return distance < 65536 ? kExceptionStackOverflow : kExceptionAccessViolation;
    }
    case SIGBUS: return kExceptionInPageError;
    case SIGILL: return kExceptionIllegalInstruction;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: return kExceptionIntDivideByZero;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        default: return 0xC0000090;
      }
    default: return kExceptionAbort;
  }
}

void ContextPointers(const void* context, uintptr_t& ip, uintptr_t& sp, uintptr_t& fp) {
  ip = sp = fp = 0;
#if defined(__x86_64__)
  if (!context) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
  ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#else
  (void)context;
#endif
}

void InstallHandlersRaw();
void RestorePrevious();

void OnSignal(int sig, siginfo_t* si, void* context) {
  sJQCrashInfo info;
  ContextPointers(context, info.mnAddress, info.mnStackPointer, info.mnFramePointer);
  info.mnCode = CodeFromSignal(sig, si, info.mnStackPointer);
  info.mpContext = context;
  if (gbHandling.exchange(true) || !gpHandler) {
    // A fault while a report is being written, or no handler: end at once.
    TerminateNow();
  }
  gpHandler->HandleException(info);
  gbHandling.store(false);
  // Only reached with a debugger attached: the previous handler sees the fault again.
  RestorePrevious();
}

void OnTerminate() {
  sJQCrashInfo info;
  info.mnCode = kExceptionCppTerminate;
  std::string detail;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      detail = x.what();
    } catch (...) {
      detail = "unknown exception";
    }
  }
  info.mpDetail = detail.c_str();
  ucontext_t context;
  if (getcontext(&context) == 0) {
    info.mpContext = &context;
    ContextPointers(&context, info.mnAddress, info.mnStackPointer, info.mnFramePointer);
  }
  if (gbHandling.exchange(true) || !gpHandler) TerminateNow();
  gpHandler->HandleException(info);
  std::abort();
}

void InstallHandlersRaw() {
  if (!gpAltStack) {
    size_t size = SIGSTKSZ > 65536 ? SIGSTKSZ : 65536;
    gpAltStack = std::malloc(size);
    stack_t ss = {};
    ss.ss_sp = gpAltStack;
    ss.ss_size = size;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction action = {};
  action.sa_sigaction = &OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &action, &gPrevious[i]);
  gPreviousTerminate = std::set_terminate(&OnTerminate);
}

void RestorePrevious() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &gPrevious[i], nullptr);
  std::set_terminate(gPreviousTerminate);
}

struct sModuleSearch {
  uintptr_t address;
  std::string path;
  uint32 section = 0;
  uintptr_t offset = 0;
  bool found = false;
};

int FindModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<sModuleSearch*>(data);
  uint32 load = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ++load;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= start && s->address < start + ph.p_memsz) {
      s->path = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : ExePath();
      s->section = load;
      s->offset = s->address - start;
      s->found = true;
      return 1;
    }
  }
  return 0;
}

int CollectModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<sJQModuleRecord>*>(data);
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < low) low = start;
    if (start + ph.p_memsz > high) high = start + ph.p_memsz;
  }
  if (high == 0) return 0;
  sJQModuleRecord m;
  m.mPath = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : ExePath();
  size_t slash = m.mPath.find_last_of('/');
  m.mName = slash == std::string::npos ? m.mPath : m.mPath.substr(slash + 1);
  m.mnBase = low;
  m.mnSize = static_cast<uint32>(high - low);
  out->push_back(m);
  return 0;
}

// Function symbols of one object file, read from its symbol table (the
// dynamic table that dladdr sees lacks the functions that are not exported).
struct sSymbols {
  struct Entry {
    uintptr_t start;
    uintptr_t size;
    std::string name;
  };
  std::vector<Entry> entries;  // sorted by start
};

void ReadSymbols(const std::string& path, sSymbols& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  Elf64_Ehdr eh;
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096) return;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()), sections.size() * sizeof(Elf64_Shdr))) return;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) continue;
    if (sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr& strings = sections[sh.sh_link];
    if (sh.sh_size > (64u << 20) || strings.sh_size > (64u << 20)) continue;
    std::vector<char> names(strings.sh_size + 1, 0);
    in.seekg(static_cast<std::streamoff>(strings.sh_offset));
    if (!in.read(names.data(), static_cast<std::streamsize>(strings.sh_size))) continue;
    std::vector<Elf64_Sym> symbols(sh.sh_size / sizeof(Elf64_Sym));
    in.seekg(static_cast<std::streamoff>(sh.sh_offset));
    if (!in.read(reinterpret_cast<char*>(symbols.data()), symbols.size() * sizeof(Elf64_Sym))) continue;
    for (const Elf64_Sym& sym : symbols) {
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
        continue;
      out.entries.push_back({static_cast<uintptr_t>(sym.st_value), static_cast<uintptr_t>(sym.st_size),
                             names.data() + sym.st_name});
    }
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const sSymbols::Entry& a, const sSymbols::Entry& b) { return a.start < b.start; });
}

struct sObjectSearch {
  uintptr_t address;
  std::string path;
  uintptr_t bias = 0;
  bool found = false;
};

int FindObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<sObjectSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= start && s->address < start + ph.p_memsz) {
      s->path = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : ExePath();
      s->bias = info->dlpi_addr;
      s->found = true;
      return 1;
    }
  }
  return 0;
}

std::mutex gSymbolLock;
std::map<std::string, sSymbols>* gpSymbols = nullptr;

// The function holding a code address: its name (demangled) and the
// address's distance from its start. False when no symbol covers it.
bool LookupSymbol(uintptr_t address, std::string& name, uintptr_t& displacement) {
  Dl_info dl;
  if (dladdr(reinterpret_cast<void*>(address), &dl) && dl.dli_sname && dl.dli_saddr) {
    name = Demangle(dl.dli_sname);
    displacement = address - reinterpret_cast<uintptr_t>(dl.dli_saddr);
    return true;
  }
  sObjectSearch s;
  s.address = address;
  dl_iterate_phdr(&FindObject, &s);
  if (!s.found) return false;
  std::lock_guard<std::mutex> hold(gSymbolLock);
  if (!gpSymbols) gpSymbols = new std::map<std::string, sSymbols>();
  auto it = gpSymbols->find(s.path);
  if (it == gpSymbols->end()) {
    it = gpSymbols->emplace(s.path, sSymbols()).first;
    ReadSymbols(s.path, it->second);
  }
  const auto& entries = it->second.entries;
  uintptr_t offset = address - s.bias;
  auto after = std::upper_bound(entries.begin(), entries.end(), offset,
                                [](uintptr_t v, const sSymbols::Entry& e) { return v < e.start; });
  if (after == entries.begin()) return false;
  const sSymbols::Entry& e = *(after - 1);
  if (offset >= e.start + (e.size ? e.size : 1)) return false;
  name = Demangle(e.name.c_str());
  displacement = offset - e.start;
  return true;
}

std::mutex gDescribeLock;
std::unordered_map<uintptr_t, std::string>* gpDescribeCache = nullptr;

}  // namespace

const char* JQExceptionCodeName(uint32 code) {
  switch (code) {
    case 0x80000001: return "GUARD_PAGE";
    case 0x80000002: return "DATATYPE_MISALIGNMENT";
    case 0x80000003: return "BREAKPOINT";
    case 0x80000004: return "SINGLE_STEP";
    case 0xC0000005: return "ACCESS_VIOLATION";
    case 0xC0000006: return "IN_PAGE_ERROR";
    case 0xC0000008: return "INVALID_HANDLE";
    case 0xC000001D: return "ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "INVALID_DISPOSITION";
    case 0xC000008C: return "ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "FLT_INEXACT_RESULT";
    case 0xC0000090: return "FLT_INVALID_OPERATION";
    case 0xC0000091: return "FLT_OVERFLOW";
    case 0xC0000092: return "FLT_STACK_CHECK";
    case 0xC0000093: return "FLT_UNDERFLOW";
    case 0xC0000094: return "INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "INT_OVERFLOW";
    case 0xC0000096: return "PRIV_INSTRUCTION";
    case 0xC00000FD: return "STACK_OVERFLOW";
    case kExceptionAbort: return "FATAL_APP_EXIT";
    case kExceptionCppTerminate: return "UNHANDLED_CPP_EXCEPTION";
    default: return "";
  }
}

cJQCrashHandler* JQGetCrashHandler() { return gpHandler; }

bool IsDebuggerPresentCached() {
  static const bool present = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
  }();
  return present;
}

void TerminateNow() {
  RestorePrevious();
  _exit(0xFF);
}

uint32 JQCaptureStack(uintptr_t* addresses, uint32 maximum) {
  if (!addresses || maximum == 0) return 0;
  void* frames[257];
  int want = static_cast<int>(maximum > 256 ? 256 : maximum) + 1;
  int n = backtrace(frames, want);
  uint32 count = 0;
  for (int i = 1; i < n; ++i) addresses[count++] = reinterpret_cast<uintptr_t>(frames[i]);
  return count;
}

bool JQLogicalAddress(uintptr_t address, std::string& modulePath, uint32& section, uintptr_t& offset) {
  sModuleSearch s;
  s.address = address;
  dl_iterate_phdr(&FindModule, &s);
  if (!s.found) return false;
  modulePath = s.path;
  section = s.section;
  offset = s.offset;
  return true;
}

void JQGatherModules(std::vector<sJQModuleRecord>& out) {
  out.clear();
  dl_iterate_phdr(&CollectModule, &out);
}

bool JQReadSourceLine(uint32 index, std::string& out, const char* path) {
  std::ifstream in(path ? path : "");
  if (!in) return false;
  std::string line;
  for (uint32 i = 0; std::getline(in, line); ++i) {
    if (line.size() > 2048) line.resize(2048);
    if (i == index) {
      out = line;
      return true;
    }
  }
  return false;
}

void JQDescribeAddress(uint32, uintptr_t address, cIJQString& out, bool) {
  {
    std::lock_guard<std::mutex> hold(gDescribeLock);
    if (!gpDescribeCache) gpDescribeCache = new std::unordered_map<uintptr_t, std::string>();
    auto it = gpDescribeCache->find(address);
    if (it != gpDescribeCache->end()) {
      out.AssignCString(it->second.c_str());
      return;
    }
  }
  std::string text, name;
  uintptr_t displacement = 0;
  if (LookupSymbol(address, name, displacement)) {
    // No line tables are read here: the file and line stay unknown.
    text = "unknown.cpp(?" "?): " + name;
  } else {
    std::string module;
    uint32 section = 0;
    uintptr_t offset = 0;
    JQLogicalAddress(address, module, section, offset);
    text = Format("unknown.cpp(?" "?): 0x%04x:0x%08llx %s", section,
                  static_cast<unsigned long long>(offset), module.c_str());
  }
  std::lock_guard<std::mutex> hold(gDescribeLock);
  (*gpDescribeCache)[address] = text;
  out.AssignCString(text.c_str());
}

// ---- the handler ----

cJQCrashHandler::cJQCrashHandler() : msFolder(FolderOf(ExePath())) {
  msReportPath = msReportBase + ".txt";
  msMinidumpPath = msMinidumpBase + ".mdmp";
  gpHandler = this;
  InstallFilter(true);
}

cJQCrashHandler::~cJQCrashHandler() {
  InstallFilter(false);
  if (gpHandler == this) gpHandler = nullptr;
  for (cIJQMessageListener* l : mListeners) l->Release();
}

bool cJQCrashHandler::InstallFilter(bool on) {
  if (on && !mbInstalled) {
    InstallHandlersRaw();
    mbInstalled = true;
  } else if (!on && mbInstalled) {
    RestorePrevious();
    mbInstalled = false;
  }
  return true;
}

void cJQCrashHandler::SetReportFolder(const char* path) {
  msFolder = path ? path : "";
  for (char& c : msFolder)
    if (c == '\\') c = '/';
  if (msFolder.empty() || msFolder.back() != '/') msFolder += '/';
}

void cJQCrashHandler::SetReportNames(const char* reportBase, const char* minidumpBase) {
  if (reportBase) msReportBase = reportBase;
  if (minidumpBase) msMinidumpBase = minidumpBase;
}

void cJQCrashHandler::AddListener(cIJQMessageListener* listener) {
  if (!listener) return;
  listener->AddRef();
  mListeners.push_back(listener);
}

void cJQCrashHandler::Broadcast(uint32 type) {
  cJQRefPtr<cIJQMessage> message(JQNewPlainMessage());
  message->SetType(type);
  for (cIJQMessageListener* l : mListeners) {
    try {
      l->DoMessage(message.get());
    } catch (...) {
    }
  }
}

void cJQCrashHandler::MakeReportNames() {
  std::string folder = msFolder;
  if (!IsFolder(folder) && !MakeFolders(folder)) folder = FolderOf(ExePath());
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  auto dated = [&](const std::string& base, const char* ext) {
    return Format("%s%s %04u.%02u.%02u %02u.%02u.%02u%s", folder.c_str(), base.c_str(),
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ext);
  };
  msReportPath = dated(msReportBase, ".txt");
  msMinidumpPath = dated(msMinidumpBase, ".mdmp");
}

void cJQCrashHandler::HandleException(const sJQCrashInfo& info) {
  RestorePrevious();  // a fault while reporting goes to the previous handlers
  MakeReportNames();
  Broadcast(kCrashMsgBefore);
  WriteMinidump(info);
  WriteTextReport(info);
  Broadcast(kCrashMsgAfter);
  if (mbInstalled) InstallHandlersRaw();
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(mnDelayMs)) usleep(0);
  if (!IsDebuggerPresentCached()) TerminateNow();
}

std::string cJQCrashHandler::HexDump(uintptr_t address, const uint8* bytes, uint32 count,
                                     uint32 groupsPerLine, uint32 bytesPerGroup, uint32 alignment) {
  std::string out;
  uint32 i = 0;
  while (alignment > 1 && i < count && (address + i) % alignment) ++i;
  const uint32 perLine = groupsPerLine * bytesPerGroup;
  while (i < count) {
    std::string line = Format("0x%08llx   ", static_cast<unsigned long long>(address + i));
    uint32 end = i + perLine < count ? i + perLine : count;
    for (uint32 g = i; g < end; g += bytesPerGroup) {
      for (uint32 b = g; b < g + bytesPerGroup && b < end; ++b) line += Format("%02x", bytes[b]);
      line += ' ';
    }
    out += line + "\r\n";
    i = end;
  }
  return out;
}

namespace {

std::string VersionBlock() {
  std::string block;
  cJQVersionInfo version;
  cJQString text;
  block += "Application/module path: " + ExePath() + "\r\n";
  if (version.GetFileDescription(text)) block += "Application/module version name: " + std::string(text.ToChar()) + "\r\n";
  if (version.GetFileVersion(text)) block += "Application/module version: " + std::string(text.ToChar()) + "\r\n";
  if (version.GetDebugVersion(text) && text.Length())
    block += "Application/module debug version: " + std::string(text.ToChar()) + "\r\n";
  if (JQGetOSVersionText(text)) block += "System version: " + std::string(text.ToChar()) + "\r\n";
  uint32 total = 0, available = 0;
  JQGetMemoryMB(&total, &available);
  block += Format("System memory: %u Megabytes total, %u Megabytes free.\r\n", total, available);
  block += "Application/module configuration: ReleaseSRT\r\n";
  return block;
}

std::string Registers(const void* context) {
#if defined(__x86_64__)
  if (!context) return "\r\nRegisters\r\n   Registers are not available.\r\n";
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* r = uc->uc_mcontext.gregs;
  auto x = [](greg_t v) { return static_cast<unsigned long long>(v); };
  std::string s = "\r\nRegisters\r\n";
  s += Format("   RAX: %016llx\r\n   RBX: %016llx\r\n   RCX: %016llx\r\n   RDX: %016llx\r\n"
              "   RSI: %016llx\r\n   RDI: %016llx\r\n",
              x(r[REG_RAX]), x(r[REG_RBX]), x(r[REG_RCX]), x(r[REG_RDX]), x(r[REG_RSI]), x(r[REG_RDI]));
  s += Format("   R8: %016llx  R9: %016llx  R10: %016llx  R11: %016llx\r\n"
              "   R12: %016llx  R13: %016llx  R14: %016llx  R15: %016llx\r\n",
              x(r[REG_R8]), x(r[REG_R9]), x(r[REG_R10]), x(r[REG_R11]), x(r[REG_R12]), x(r[REG_R13]),
              x(r[REG_R14]), x(r[REG_R15]));
  unsigned long long csgsfs = x(r[REG_CSGSFS]);
  s += Format("   CS:RIP: %04llx:%016llx\r\n", csgsfs & 0xFFFF, x(r[REG_RIP]));
  s += Format("   SS:RSP: %04x:%016llx  RBP:%016llx\r\n", 0u, x(r[REG_RSP]), x(r[REG_RBP]));
  s += Format("   GS:%04llx  FS:%04llx\r\n", (csgsfs >> 16) & 0xFFFF, (csgsfs >> 32) & 0xFFFF);
  s += Format("   Flags: %08llx\r\n", x(r[REG_EFL]));
  return s;
#else
  (void)context;
  return "\r\nRegisters\r\n   Registers are not available.\r\n";
#endif
}

bool ThreadStack(uintptr_t& limit, uintptr_t& base) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* address = nullptr;
  size_t size = 0;
  bool ok = pthread_attr_getstack(&attr, &address, &size) == 0;
  pthread_attr_destroy(&attr);
  limit = reinterpret_cast<uintptr_t>(address);
  base = limit + size;
  return ok;
}

std::string StackData(uintptr_t sp) {
  std::string s = Format("\r\nStack data: (ESP is 0x%08llx)\r\n", static_cast<unsigned long long>(sp));
  uintptr_t limit = 0, base = 0;
  if (!ThreadStack(limit, base) || sp < limit || sp >= base) {
    // The alternate signal stack is not the faulting thread's stack: the
    // fault's own stack pointer decides, checked by reading.
    uint8 probe;
    if (!SafeRead(sp, &probe, 1)) return s + "   Stack data is not readable -- invalid range.\r\n";
    limit = sp > 384 ? sp - 384 : 0;
    base = sp + 384;
  }
  uintptr_t from = sp - 384 > limit && sp >= 384 ? sp - 384 : limit;
  uintptr_t to = sp + 384 < base ? sp + 384 : base;
  std::vector<uint8> bytes(to - from);
  if (!SafeRead(from, bytes.data(), bytes.size())) {
    // Shrink to what can be read from the stack pointer up.
    size_t n = 0;
    while (n < bytes.size() && SafeRead(from + n, &bytes[n], 1)) ++n;
    if (n == 0) return s + "   Stack data is not readable -- exception during read.\r\n";
    bytes.resize(n);
  }
  return s + cJQCrashHandler::HexDump(from, bytes.data(), static_cast<uint32>(bytes.size()), 8, 4, 4);
}

std::string InstructionData(uintptr_t ip) {
  uint8 probe;
  if (!ip || !SafeRead(ip, &probe, 1))
    return "   Instruction data is not readable -- Unable to get the EIP.\r\n";
  std::string s = Format("\r\nInstruction data: (EIP is 0x%08llx)\r\n", static_cast<unsigned long long>(ip));
  uintptr_t start = ip >= 128 ? ip - 128 : 0;
  std::vector<uint8> bytes;
  for (uintptr_t a = start; a < ip + 128; ++a) {
    uint8 b;
    if (SafeRead(a, &b, 1))
      bytes.push_back(b);
    else if (bytes.empty())
      start = a + 1;  // unreadable bytes before the first readable one move the start
  }
  return s + cJQCrashHandler::HexDump(start, bytes.data(), static_cast<uint32>(bytes.size()), 32, 1, 1);
}

std::string LoadedModules() {
  std::vector<sJQModuleRecord> modules;
  JQGatherModules(modules);
  std::string s = "\r\nLoaded Modules\r\n   Address          Size Module             Path\r\n   " +
                  std::string(94, '-') + "\r\n";
  for (const auto& m : modules)
    s += Format("   0x%08llx %10u %-18.18s %s\r\n", static_cast<unsigned long long>(m.mnBase), m.mnSize,
                m.mName.c_str(), m.mPath.c_str());
  return s;
}

std::string CallStack(uintptr_t ip, size_t reportSoFar) {
  std::string s = "\r\nCall stack:\r\n";
  void* frames[500];
  int n = backtrace(frames, 500);
  // Start at the faulting instruction when the walk passes through it.
  int first = 0;
  for (int i = 0; i < n; ++i)
    if (reinterpret_cast<uintptr_t>(frames[i]) == ip) {
      first = i;
      break;
    }
  bool firstFrame = true;
  if (first == 0 && ip) {
    // The walk did not pass the fault: the faulting frame is listed alone first.
    frames[0] = reinterpret_cast<void*>(ip);
  }
  for (int i = first; i < n && reportSoFar + s.size() < kCrashReportCap; ++i) {
    uintptr_t pc = reinterpret_cast<uintptr_t>(frames[i]);
    if (!pc) break;
    std::string module;
    uint32 section = 0;
    uintptr_t offset = 0;
    JQLogicalAddress(pc, module, section, offset);
    std::string name;
    uintptr_t displacement = 0;
    if (LookupSymbol(pc, name, displacement)) {
      // Demangled names carry their parameter list already.
      if (name.empty() || name.back() != ')') name += "()";
      s += Format("0x%04x:0x%08llx %s %s + %ld\r\n\r\n", section,
                  static_cast<unsigned long long>(offset), module.c_str(), name.c_str(),
                  static_cast<long>(displacement));
    } else {
      if (firstFrame) s += "(Debug information (.pdb files) appears to be absent).\r\n";
      s += Format("0x%04x:0x%08llx %s.\r\n", section, static_cast<unsigned long long>(offset),
                  module.c_str());
    }
    firstFrame = false;
  }
  return s;
}

}  // namespace

std::string cJQCrashHandler::BuildReportHeader(const sJQCrashInfo& info) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::string s;
  s += Format("Exception time: %02d/%02d/%d, at %02d:%02d:%02d.\r\n", t.tm_mon + 1, t.tm_mday,
              t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  s += Format("Exception code: 0x%08X (%d) %s.\r\n", info.mnCode, static_cast<sint32>(info.mnCode),
              JQExceptionCodeName(info.mnCode));
  if (info.mpDetail) s += Format("Exception text: %s\r\n", info.mpDetail);
  uint32 tid = static_cast<uint32>(syscall(SYS_gettid));
  s += Format("Current thread ID: %u (0x%08x).\r\n", tid, tid);
  s += "Version information:\r\n" + VersionBlock() + "\r\n";
  return s;
}

bool cJQCrashHandler::WriteTextReport(const sJQCrashInfo& info) {
  int fd = open(msReportPath.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kCrashReportCap)) {
    close(fd);
    TerminateNow();
  }
  auto put = [fd](const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = write(fd, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  };
  std::string head = BuildReportHeader(info);
  put(head);
  fsync(fd);
  Broadcast(kCrashMsgReportHeader);
  std::string module;
  uint32 section = 0;
  uintptr_t offset = 0;
  JQLogicalAddress(info.mnAddress, module, section, offset);
  std::string body;
  body += Format("Exception module:  %s.\r\n", module.c_str());
  body += Format("Exception address: 0x%08llx. Section:Offset: 0x%02x:0x%08llx.\r\n",
                 static_cast<unsigned long long>(info.mnAddress), section,
                 static_cast<unsigned long long>(offset));
  body += Registers(info.mpContext);
  body += LoadedModules();
  body += CallStack(info.mnAddress, head.size() + body.size());
  body += StackData(info.mnStackPointer);
  body += InstructionData(info.mnAddress);
  put(body);
  fsync(fd);
  Broadcast(kCrashMsgReportEnd);
  close(fd);
  return true;
}

void cJQCrashHandler::WriteMinidump(const sJQCrashInfo& info) {
  // The second file: registers and the raw stack of the faulting thread, as
  // text (a binary minidump needs a system debugging library).
  int fd = open(msMinidumpPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string s = Format("Raw crash data, exception code 0x%08X, process %d\r\n", info.mnCode,
                         static_cast<int>(getpid()));
  s += Registers(info.mpContext);
  uintptr_t limit = 0, base = 0;
  uintptr_t sp = info.mnStackPointer;
  std::string stack = "\r\nRaw stack:\r\n";
  if (sp && ThreadStack(limit, base) && sp >= limit && sp < base) {
    uintptr_t to = base - sp > 65536 ? sp + 65536 : base;
    std::vector<uint8> bytes(to - sp);
    if (SafeRead(sp, bytes.data(), bytes.size()))
      stack += HexDump(sp, bytes.data(), static_cast<uint32>(bytes.size()), 8, 4, 4);
  } else if (sp) {
    std::vector<uint8> bytes;
    for (uintptr_t a = sp; a < sp + 65536; ++a) {
      uint8 b;
      if (!SafeRead(a, &b, 1)) break;
      bytes.push_back(b);
    }
    stack += HexDump(sp, bytes.data(), static_cast<uint32>(bytes.size()), 8, 4, 4);
  }
  s += stack;
  ssize_t ignored = write(fd, s.data(), s.size());
  (void)ignored;
  close(fd);
}
