/*
 * Turns a fatal signal or an unhandled C++ exception into two dated text files and then ends the
 * process, unless a debugger is attached. OnSignal or OnTerminate fills a crash record and claims
 * the single report, and HandleException then makes the file names, reads the process's mappings,
 * tells the listeners and writes the minidump followed by the report. The signal path cannot use
 * the heap, so it works in one large prepared block that Prepare must refresh after each change of
 * folder or names. Function names and source lines come from a second run of the program's own
 * file, which gets its questions through a pipe. A separate group of functions describes addresses
 * and modules for ordinary callers; it uses the heap and locks and has no place in the signal
 * path.
 */
#include "framework/util/JQCrashHandler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <elfutils/libdwfl.h>
#include <limits.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <map>
#include <unordered_map>

#include "framework/core/JQString.h"
#include "framework/core/JQThread.h"
#include "framework/util/JQSystemInfo.h"

// The handler's prepared state (names, paths and buffers made before any crash).
struct sJQCrashPrepared;

namespace {

// Signal and terminate handlers are plain functions without a user pointer, so they reach the
// handler object through this global. The constructor sets it before installing the handlers; the
// destructor clears it after removing them, and only while it still points to that object.
cJQCrashHandler* gpHandler = nullptr;
// True while a thread owns the report. It is taken with an atomic exchange in ClaimReport and
// works as a pair with gHandlingThread, which tells who the owner is.
std::atomic<bool> gbHandling{false};
// The position in this list is also the position in gPrevious, so installing and restoring must
// walk it in the same order.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// What was installed before us, saved by InstallHandlersRaw and put back by RestorePrevious.
// Installing twice in a row would store OnSignal here as its own predecessor; the mbInstalled
// check in InstallFilter keeps one object from doing so.
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
std::terminate_handler gPreviousTerminate = nullptr;
// The alternate signal stack made for the installing thread. It stays mapped after the handlers
// are removed, because the kernel still holds its address for that thread.
void* gpAltStack = nullptr;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 1023 characters. JQDescribeAddress therefore appends the function name,
// which can be very long, after this call instead of passing it in.
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// readlink does not terminate the text, so the length it returns decides the result. A failure
// gives an empty path, which FolderOf then turns into "./".
std::string ExePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The closing slash is kept, so callers can append a file name directly: "/opt/app/run" gives
// "/opt/app/", and a path without a slash gives "./".
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Copies memory that may be unreadable without faulting.
bool SafeRead(uintptr_t address, void* out, size_t count) {
  // The kernel does the copying, on this very process, and reports a bad address as an error
  // instead of raising SIGSEGV. A partly readable range counts as a failure; callers that want the
  // readable part try again byte by byte.
  struct iovec local = {out, count};
  struct iovec remote = {reinterpret_cast<void*>(address), count};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
}

// The demangler returns a malloc'd text that must be freed here. When it fails, the name is
// returned as it was given. The heap use keeps this out of the crash handler; there the helper
// process does the demangling.
std::string Demangle(const char* name) {
  if (!name) return "";
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

// Translates a signal into the Windows-style exception code that the report prints and
// JQExceptionCodeName names. A signal without a case of its own, SIGABRT among them, becomes the
// abort code.
uint32 CodeFromSignal(int sig, const siginfo_t* si, uintptr_t sp) {
  switch (sig) {
    case SIGSEGV: {
      uintptr_t fault = reinterpret_cast<uintptr_t>(si->si_addr);
      // A stack overflow is recognised by a fault close to the stack pointer. With sp at
      // 0x7ffc1000 and a fault at 0x7ffc0ff8 the distance is 8, below 65536, so it counts as an
      // overflow; a null pointer is far away and counts as an access violation. The larger value
      // comes first in the subtraction because the numbers are unsigned and would wrap.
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
        // A SIGFPE with another si_code, for example one sent by a process, is reported as an
        // invalid floating-point operation.
        default: return 0xC0000090;
      }
    default: return kExceptionAbort;
  }
}

// Leaves zeros when there is no context or the processor is not x86-64. Later steps read zero as
// "unknown": the call stack then gets no fault address put in front, and the stack section says
// that its data is not readable.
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

// ---- the signal path: no heap, no locks, no stdio ----
// Everything the handler needs is made when it is installed or configured; in
// the handler only async-signal-safe calls are made (open, read, pread, write,
// fsync, close, mkdir, stat, clock_gettime, nanosleep, sigaction, process_vm_readv,
// clone, execve, pipe2, poll, waitpid, kill, _exit). The stack walk uses the
// unwinder, which is loaded before (its first use may allocate).

// Text written through a fixed buffer, to a file or (outside a handler) a string.
class cSafeOut {
 public:
  // The object does not own the descriptor; whoever opened it closes it. With a string as the
  // target, mFd stays -1, and that keeps Sync from calling fsync.
  explicit cSafeOut(int fd) : mFd(fd) {}
  explicit cSafeOut(std::string* text) : mpString(text) {}
  // Whatever is still buffered goes out here, so a string target is complete only after the object
  // is gone. Code that closes the descriptor earlier, as WriteTextReport and WriteMinidump do,
  // must empty the buffer first, or this flush would write to a closed descriptor.
  ~cSafeOut() { Flush(); }
  cSafeOut(const cSafeOut&) = delete;
  cSafeOut& operator=(const cSafeOut&) = delete;

  // Text longer than the buffer passes through in pieces: 5000 bytes into an empty buffer are
  // taken as 2048, 2048 and 904, with a flush before each further piece. The last piece stays
  // buffered.
  void Put(const char* s, size_t n) {
    // Counts the characters handed over, written or not. CallStackTo compares this total with the
    // report's size limit.
    mnTotal += n;
    while (n > 0) {
      if (mnUsed == sizeof mBuffer) Flush();
      size_t k = sizeof mBuffer - mnUsed < n ? sizeof mBuffer - mnUsed : n;
      std::memcpy(mBuffer + mnUsed, s, k);
      mnUsed += k;
      s += k;
      n -= k;
    }
  }
  void Put(const char* s) {
    if (s) Put(s, std::strlen(s));
  }
  void Char(char c) { Put(&c, 1); }
  // Hexadecimal, at least `width` digits.
  void Hex(uint64 v, int width, bool upper = false) {
    // Digits are produced from the lowest up and then sent in reverse. Hex(0x1F, 4) collects "f",
    // "1", "0", "0" and prints "001f". The do-while makes zero print as "0", and padding stops at
    // 16 digits, the most a 64-bit value needs.
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[20];
    int n = 0;
    do {
      text[n++] = digits[v & 15];
      v >>= 4;
    } while (v);
    while (n < width && n < 16) text[n++] = '0';
    while (n) Char(text[--n]);
  }
  // Decimal, padded on the left to `width` with `pad`.
  void Dec(uint64 v, int width = 0, char pad = ' ') {
    // Works like Hex, in base ten: Dec(7, 2, '0') prints "07". Padding stops at 20 characters, the
    // length of the largest 64-bit number, so the array cannot overflow.
    char text[24];
    int n = 0;
    do {
      text[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width && n < 20) text[n++] = pad;
    while (n) Char(text[--n]);
  }
  void SDec(sint64 v) {
    if (v < 0) {
      Char('-');
      // Adding one before the sign change and one after it avoids negating the smallest 64-bit
      // value, which has no positive counterpart. For -5 this is -(-4) = 4, then 4 + 1 = 5.
      Dec(static_cast<uint64>(-(v + 1)) + 1);
    } else {
      Dec(static_cast<uint64>(v));
    }
  }
  // The text cut or padded on the right to exactly `width` characters.
  void Fixed(const char* s, size_t width) {
    // Keeps the columns of the module table in line: a 9-character name in a field of 18 is
    // followed by 9 blanks, and a longer name loses its end.
    size_t n = std::strlen(s);
    Put(s, n < width ? n : width);
    for (; n < width; ++n) Char(' ');
  }
  void Flush() {
    if (mpString) {
      mpString->append(mBuffer, mnUsed);
    } else {
      const char* p = mBuffer;
      size_t left = mnUsed;
      // write may take only part of the data, so the loop goes on with the rest, and a call
      // interrupted by a signal is repeated. On another error the rest is dropped; the buffer is
      // emptied anyway, so later text can still be tried.
      while (left > 0 && mFd >= 0) {
        ssize_t n = write(mFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    mnUsed = 0;
  }
  // fsync asks the system to bring the text to the disk, so what was written before this point
  // survives if a later section or a listener fails.
  void Sync() {
    Flush();
    if (mFd >= 0) fsync(mFd);
  }
  size_t Total() const { return mnTotal; }

 private:
  int mFd = -1;
  std::string* mpString = nullptr;
  char mBuffer[2048];
  size_t mnUsed = 0;
  size_t mnTotal = 0;
};

// Copies text into a fixed array, cut to fit.
template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  // A null text gives an empty string, and a longer one is cut to N - 1 characters, so the array
  // always ends with a zero.
  size_t n = from ? std::strlen(from) : 0;
  if (n >= N) n = N - 1;
  if (n) std::memcpy(to, from, n);
  to[n] = 0;
}

// Appends to a fixed array; false when it does not fit.
template <size_t N>
bool AppendText(char (&to)[N], const char* from) {
  // All or nothing: when the text and its terminator do not fit, the array stays as it was. An
  // array of 8 holding "abc" accepts 4 more characters (3 + 4 = 7) but refuses 5.
  size_t have = std::strlen(to), n = std::strlen(from);
  if (have + n >= N) return false;
  std::memcpy(to + have, from, n + 1);
  return true;
}

bool IsFolderSafe(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each level in turn: "/a/b/" calls mkdir for "/a/" and then "/a/b/". The root alone is
// skipped by i > 0. Errors of mkdir are ignored because existing levels fail too; the check at the
// end decides whether the folder is there.
bool MakeFoldersSafe(const char* path) {
  char partial[PATH_MAX];
  size_t n = std::strlen(path);
  if (n >= sizeof partial) return false;
  for (size_t i = 0; i < n; ++i) {
    partial[i] = path[i];
    if ((path[i] == '/' || i + 1 == n) && i > 0) {
      partial[i + 1] = 0;
      mkdir(partial, 0755);
    }
  }
  return IsFolderSafe(path);
}

// The whole content of a small /proc file into `buffer` (zero-terminated).
size_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  // `size` must be at least 1, since a terminator is written even when the file cannot be opened.
  // The read is repeated because one call may return only part of the content; anything beyond
  // size - 1 bytes is left out.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    buffer[0] = 0;
    return 0;
  }
  size_t used = 0;
  while (used + 1 < size) {
    ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = 0;
  return used;
}

// The number after `key` in a "Key:   value" text; 0 when missing.
uint64 FieldNumber(const char* text, const char* key) {
  // The first occurrence of the key counts, so it should include the colon. From "MemTotal:
  // 16384 kB" the blanks are skipped and 16384 is returned; the unit is not looked at. A missing
  // key and a real zero give the same answer.
  const char* at = std::strstr(text, key);
  if (!at) return 0;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  uint64 v = 0;
  while (*at >= '0' && *at <= '9') v = v * 10 + static_cast<uint64>(*at++ - '0');
  return v;
}

// The process's mappings, read from /proc/self/maps without the heap.
struct sMapping {
  // `end` is the first address after the mapping, so ranges are tested with address >= start and
  // address < end.
  uintptr_t start, end, offset;
  uint32 path;  // offset in the path pool; 0: none
};
struct sModuleSpan {
  // The lowest start and the highest end of the mappings that share a path. Gaps between them
  // count as part of the module, so an address can lie inside the span without lying in a segment.
  uintptr_t base, end;
  uint32 path;
};
// The limits fix the size of the prepared block, because nothing can be allocated during a crash.
// Mappings, modules and frames beyond them are dropped.
constexpr size_t kMaxMappings = 8192;
constexpr size_t kMaxModules = 2048;
constexpr size_t kMaxFrames = 500;

struct sFrameText {
  // One answer of the symbol helper. While `symbol` is false the other fields hold nothing useful
  // and the frame is printed with its module and offset only.
  char name[512];
  char file[1024];
  uint32 line;
  sint64 displacement;
  bool symbol;
};

// Everything the handler uses, made before any crash.
struct sCrashPrepared {
  char folder[PATH_MAX];
  char programFolder[PATH_MAX];
  char programPath[PATH_MAX];
  char reportBase[256];
  char minidumpBase[256];
  // Large enough for the longest name: the folder has at most PATH_MAX - 1 characters, and 255 of
  // base name, 20 of date and 5 of extension make 280, below the extra 320. The appends in
  // DatedName therefore fit.
  char reportPath[PATH_MAX + 320];
  char minidumpPath[PATH_MAX + 320];
  char versionHead[8192];  // path, version texts and system version lines
  long utcOffset = 0;      // seconds east of UTC when prepared
  // Made once by Prepare, reused for each broadcast and released by the destructor, so sending a
  // message needs no new object.
  cIJQMessage* message = nullptr;
  // Mappings and modules of the process at the time of the crash.
  sMapping mappings[kMaxMappings];
  size_t mappingCount = 0;
  sModuleSpan modules[kMaxModules];
  size_t moduleCount = 0;
  // Paths stored one after another, each with a closing zero, and referred to by offset.
  // ReadMappings empties the pool, so no offset may be kept across that call.
  char pool[1 << 19];
  size_t poolUsed = 0;
  // One line of /proc/self/maps; what does not fit is cut off the line's end.
  char line[8192];
  // Shared by ReadMappings and ReadSourceLineSafe, which must not be at work at the same time. In
  // a report they follow one another.
  char readBuffer[65536];
  // Program headers of the module looked at last.
  uint32 phPath = 0;
  // Holds the loadable segments only, in file order, for the module whose pool offset is in
  // phPath. LoadSegments fills it.
  Elf64_Phdr ph[64];
  int phCount = 0;
  // The call stack and what the symbol helper said of it.
  uintptr_t frames[kMaxFrames + 1];
  sFrameText frameText[kMaxFrames];
  char answers[1 << 20];
  char request[PATH_MAX + 64];
  // Room for a line of 2048 bytes and its terminator.
  char sourceLine[2052];
  // Scratch space for the raw stack, stack and instruction dumps, each of which overwrites the one
  // before. Its size also limits the raw stack in the minidump to 64 KiB.
  uint8 bytes[65536];
};

// Returns the text's offset, or 0 when the pool is full. Since 0 also means "no path", a full pool
// makes a mapping look unnamed instead of failing the whole read.
uint32 PoolAdd(sCrashPrepared& p, const char* text, size_t n) {
  if (p.poolUsed == 0) p.poolUsed = 1;  // 0 means "no path"
  if (p.poolUsed + n + 1 > sizeof p.pool) return 0;
  uint32 at = static_cast<uint32>(p.poolUsed);
  std::memcpy(p.pool + at, text, n);
  p.pool[at + n] = 0;
  p.poolUsed += n + 1;
  return at;
}

// Moves the caller's pointer to the first character that is not a hexadecimal digit, so that
// AddMapping can check the separator itself. From "7f10-7f30" it returns 0x7f10 and leaves the
// pointer at '-'.
uint64 ParseHex(const char*& s) {
  uint64 v = 0;
  for (;; ++s) {
    char c = *s;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint64>(c - 'A' + 10);
    else return v;
  }
}

// Reads one maps line such as "7f10-7f30 r-xp 2000 08:01 55 /lib/x.so": start 0x7f10, end 0x7f30,
// offset 0x2000, then two skipped fields and the path. The path is the rest of the line, so it may
// hold blanks. A line without '-' after the first number is ignored.
void AddMapping(sCrashPrepared& p, const char* line) {
  if (p.mappingCount >= kMaxMappings) return;
  const char* s = line;
  sMapping m{};
  m.start = ParseHex(s);
  if (*s++ != '-') return;
  m.end = ParseHex(s);
  while (*s == ' ') ++s;
  while (*s && *s != ' ') ++s;  // permissions
  while (*s == ' ') ++s;
  m.offset = ParseHex(s);
  for (int field = 0; field < 2; ++field) {  // device, inode
    while (*s == ' ') ++s;
    while (*s && *s != ' ') ++s;
  }
  while (*s == ' ') ++s;
  if (*s) m.path = PoolAdd(p, s, std::strlen(s));
  // Mappings without a path are kept as well, since thread stacks are often anonymous and
  // MappingOf must find them. Only paths that begin with '/' go on to become modules; names such
  // as "[stack]" do not.
  p.mappings[p.mappingCount++] = m;
  // Mappings of one file make one module.
  if (!m.path || p.pool[m.path] != '/') return;
  for (size_t i = 0; i < p.moduleCount; ++i) {
    sModuleSpan& mod = p.modules[i];
    // Widens the span of a known module. Mappings 0x1000-0x3000 and 0x5000-0x6000 of the same file
    // end up as one module 0x1000-0x6000.
    if (std::strcmp(p.pool + mod.path, p.pool + m.path) == 0) {
      if (m.start < mod.base) mod.base = m.start;
      if (m.end > mod.end) mod.end = m.end;
      return;
    }
  }
  if (p.moduleCount < kMaxModules) p.modules[p.moduleCount++] = {m.start, m.end, m.path};
}

// Must run before MappingOf, ModuleOf or PlaceOf is asked. If the file cannot be opened the tables
// stay empty, and those functions then report unknown places.
void ReadMappings(sCrashPrepared& p) {
  p.mappingCount = p.moduleCount = 0;
  p.poolUsed = 1;
  // Forgets the cached segments. The pool is filled anew, so the same offset may now name another
  // file, and the old program headers would be taken for it.
  p.phPath = 0;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t lineUsed = 0;
  for (;;) {
    ssize_t n = read(fd, p.readBuffer, sizeof p.readBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = p.readBuffer[i];
      // A line may be split between two reads; lineUsed lives outside the read loop so that its
      // beginning is kept.
      if (c == '\n') {
        p.line[lineUsed] = 0;
        AddMapping(p, p.line);
        lineUsed = 0;
      } else if (lineUsed + 1 < sizeof p.line) {
        p.line[lineUsed++] = c;
      }
    }
  }
  close(fd);
}

// The result points into the prepared table and is valid until the next ReadMappings.
const sMapping* MappingOf(const sCrashPrepared& p, uintptr_t address) {
  for (size_t i = 0; i < p.mappingCount; ++i)
    if (address >= p.mappings[i].start && address < p.mappings[i].end) return &p.mappings[i];
  return nullptr;
}

const sModuleSpan* ModuleOf(const sCrashPrepared& p, uintptr_t address) {
  for (size_t i = 0; i < p.moduleCount; ++i)
    if (address >= p.modules[i].base && address < p.modules[i].end) return &p.modules[i];
  return nullptr;
}

// Reads the loadable segments of a module's file (kept for the next call).
bool LoadSegments(sCrashPrepared& p, uint32 path) {
  if (p.phPath == path) return p.phCount > 0;
  // The module is noted before its file is opened, so a failure is remembered too: phCount stays 0
  // and later frames in the same module do not open the file again.
  p.phPath = path;
  p.phCount = 0;
  int fd = open(p.pool + path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Elf64_Ehdr eh;
  // Accepts 64-bit ELF files whose program headers have the expected size. Anything else leaves
  // the module without segments, and PlaceOf then gives just its path.
  if (pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_phentsize == sizeof(Elf64_Phdr)) {
    Elf64_Phdr all[64];
    // At most 64 headers are looked at, which is also the size of p.ph, so the copy below cannot
    // run past it.
    size_t count = eh.e_phnum < 64 ? eh.e_phnum : 64;
    ssize_t want = static_cast<ssize_t>(count * sizeof(Elf64_Phdr));
    if (pread(fd, all, static_cast<size_t>(want), static_cast<off_t>(eh.e_phoff)) == want)
      for (size_t i = 0; i < count; ++i)
        if (all[i].p_type == PT_LOAD) p.ph[p.phCount++] = all[i];
  }
  close(fd);
  return p.phCount > 0;
}

// Module, 1-based loadable segment, offset in it and the file's own address.
struct sPlace {
  // The defaults describe an unknown address: no module, section 0, offset 0. The report prints
  // them as they are.
  const char* module = "";
  uint32 path = 0;
  uint32 section = 0;
  uintptr_t offset = 0;
  uintptr_t fileAddress = 0;
};

// Fills the place step by step and returns what is known so far: nothing outside the modules, only
// the path when the segments cannot be read, the file address when the module's bias is known, and
// the section last.
sPlace PlaceOf(sCrashPrepared& p, uintptr_t address) {
  sPlace place;
  const sModuleSpan* mod = ModuleOf(p, address);
  if (!mod) return place;
  place.module = p.pool + mod->path;
  place.path = mod->path;
  if (!LoadSegments(p, mod->path)) return place;
  // The bias is the distance between run-time addresses and the file's own. With a module at
  // 0x7f0000000000 whose first segment has address and offset 0, the bias is that base, and base +
  // 0x1234 becomes 0x1234. If the second segment starts at 0x1000, the result is section 2, offset
  // 0x234. A program linked at the fixed address 0x400000 gets bias 0.
  uintptr_t bias = mod->base - (p.ph[0].p_vaddr - p.ph[0].p_offset);
  uintptr_t at = address - bias;
  place.fileAddress = at;
  for (int i = 0; i < p.phCount; ++i)
    if (at >= p.ph[i].p_vaddr && at < p.ph[i].p_vaddr + p.ph[i].p_memsz) {
      place.section = static_cast<uint32>(i + 1);
      place.offset = at - p.ph[i].p_vaddr;
      break;
    }
  return place;
}

// Kept out of the stack because the handler may be running on a small alternate stack. One shared
// array is enough, since ClaimReport lets one thread write at a time.
sPlace gPlaces[kMaxFrames];
// The thread that owns the report, 0 for none. It lets a second fault of the same thread be told
// from a fault of another one.
std::atomic<pid_t> gHandlingThread{0};
bool gbUnwinderLoaded = false;

// Debugger presence per process: a forked child asks again.
std::atomic<pid_t> gDebuggerPid{0};
std::atomic<bool> gbDebugger{false};

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Takes the one report of the process for the calling thread. While another
// thread writes its report, this one waits (sleeping, async-signal-safe) for it
// to end the process, bounded to a minute; a report given up (with a debugger)
// is taken over. False for a fault of the reporting thread itself.
bool ClaimReport(pid_t self) {
  for (int waited = 0; gbHandling.exchange(true); ++waited) {
    // This test must come before the wait: a thread that faults during its own report would
    // otherwise wait for itself until the limit. The caller treats false as "hand the fault on".
    if (gHandlingThread.load() == self) return false;
    if (waited >= 60000) TerminateNow();
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  gHandlingThread.store(self);
  return true;
}

void ReleaseReport() {
  // The owner is cleared before the flag. In the other order a waiting thread could claim the
  // report and store its id, and this line would then erase it.
  gHandlingThread.store(0);
  gbHandling.store(false);
}

void OnSignal(int sig, siginfo_t* si, void* context) {
  sJQCrashInfo info;
  ContextPointers(context, info.mnAddress, info.mnStackPointer, info.mnFramePointer);
  // Needs the stack pointer from the line before, because the stack overflow test compares the
  // fault address with it.
  info.mnCode = CodeFromSignal(sig, si, info.mnStackPointer);
  info.mpContext = context;
  const pid_t self = CurrentThreadId();
  if (!ClaimReport(self)) {
    // A fault while this thread writes its report goes to the previous
    // handlers (or the default action): the fault happens again on return, a
    // signal that was sent is sent again.
    RestorePrevious();
    // A si_code of zero or less marks a signal that was sent, not raised by an instruction, so
    // returning would not bring it back. The signal is blocked while its handler runs; raise
    // therefore leaves it pending, and it reaches the restored handler on return.
    if (si->si_code <= 0 || sig == SIGABRT) raise(sig);
    return;
  }
  if (!gpHandler) TerminateNow();
  // The report already belongs to this thread, so HandleException does not claim it a second time
  // and leaves the release to this function.
  gpHandler->HandleException(info);
  // Only reached with a debugger attached: the previous handler (or the default
  // action) sees the signal. A fault happens again when this handler returns; a
  // signal that was sent is sent again.
  RestorePrevious();
  ReleaseReport();
  if (si->si_code <= 0 || sig == SIGABRT) raise(sig);
}

// Runs when an exception finds no handler or std::terminate is called for another reason. With no
// current exception the report gets an empty text.
void OnTerminate() {
  sJQCrashInfo info;
  info.mnCode = kExceptionCppTerminate;
  // info.mpDetail points into this string, so it has to live until HandleException has returned.
  std::string detail;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Throwing the exception again is the way to reach its what() text without knowing its type;
      // one not derived from std::exception gets a fixed text.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      detail = x.what();
    } catch (...) {
      detail = "unknown exception";
    }
  }
  info.mpDetail = detail.c_str();
  ucontext_t context;
  // No signal context exists here, so the registers are taken at this point. The address in the
  // report is thus inside this function, and the frames below it lead to the cause.
  if (getcontext(&context) == 0) {
    info.mpContext = &context;
    ContextPointers(&context, info.mnAddress, info.mnStackPointer, info.mnFramePointer);
  }
  // A failed claim means that this thread was already writing a report when terminate was called,
  // for instance because of a new exception. The process ends without a second one.
  if (!gpHandler || !ClaimReport(CurrentThreadId())) TerminateNow();
  gpHandler->HandleException(info);
  // Reached with a debugger attached. The report still belongs to this thread, so the SIGABRT from
  // abort finds the claim taken in OnSignal, which restores the previous handlers and raises the
  // signal again instead of writing a second report.
  std::abort();
}

void InstallHandlersRaw() {
  stack_t current = {};
  if (!gpAltStack && sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    // A stack of its own for the installing thread when it has none, so that a
    // stack overflow is reported too (every thread the framework starts makes
    // its own).
    const size_t size = kJQThreadSignalStackBytes;
    // An alternate stack belongs to one thread, so this one serves only the installing thread. If
    // the mapping fails, the handlers are still installed and run on the normal stack.
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
      gpAltStack = stack;
      stack_t ss = {};
      ss.ss_sp = gpAltStack;
      ss.ss_size = size;
      sigaltstack(&ss, nullptr);
    }
  }
  if (!gbUnwinderLoaded) {
    // The unwinder's library is loaded by its first use, which may allocate.
    void* frames[4];
    backtrace(frames, 4);
    gbUnwinderLoaded = true;
  }
  struct sigaction action = {};
  action.sa_sigaction = &OnSignal;
  // SA_SIGINFO delivers the fault address and the registers. SA_ONSTACK switches to the alternate
  // stack, without which a handler could not even start after a stack overflow.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &action, &gPrevious[i]);
  gPreviousTerminate = std::set_terminate(&OnTerminate);
}

// Puts back the saved actions and the terminate handler. It uses no heap or lock of its own and is
// called from inside the signal handler. If nothing was ever installed, the saved actions are
// zero, which on Linux means the default action.
void RestorePrevious() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &gPrevious[i], nullptr);
  std::set_terminate(gPreviousTerminate);
}

struct sModuleSearch {
  // The address is the question; FindModule fills the other members, and they mean nothing while
  // `found` is false.
  uintptr_t address;
  std::string path;
  uint32 section = 0;
  uintptr_t offset = 0;
  bool found = false;
};

// Called by dl_iterate_phdr once per loaded object; a non-zero result ends the walk. Sections are
// counted from 1 over the loadable segments only, the same numbering PlaceOf uses, so both ways of
// describing an address agree. The main program is listed with an empty name and gets the path of
// the executable instead.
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
  // Starting with the extremes lets the first segment set both ends. `high` still being 0 after
  // the loop means that the object has no loadable segment, and it is left out. Each call returns
  // 0 so that the walk visits each object.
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
    // Addresses here are those of the file. LookupSymbol subtracts the load bias before it
    // compares.
    uintptr_t start;
    uintptr_t size;
    std::string name;
  };
  std::vector<Entry> entries;  // sorted by start
};

// Reads both symbol tables when present. A file that is not 64-bit ELF or has an unexpected
// section layout adds nothing; a table that cannot be read or is larger than 64 MiB is skipped and
// the others are still used.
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
    // sh_link is the index of the string table that holds this table's names, so it is checked
    // before it is used as one.
    if (sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr& strings = sections[sh.sh_link];
    if (sh.sh_size > (64u << 20) || strings.sh_size > (64u << 20)) continue;
    // The extra zero byte ends the last name even if the file's string table does not.
    std::vector<char> names(strings.sh_size + 1, 0);
    in.seekg(static_cast<std::streamoff>(strings.sh_offset));
    if (!in.read(names.data(), static_cast<std::streamsize>(strings.sh_size))) continue;
    std::vector<Elf64_Sym> symbols(sh.sh_size / sizeof(Elf64_Sym));
    in.seekg(static_cast<std::streamoff>(sh.sh_offset));
    if (!in.read(reinterpret_cast<char*>(symbols.data()), symbols.size() * sizeof(Elf64_Sym))) continue;
    for (const Elf64_Sym& sym : symbols) {
      // Keeps functions that have an address in this file. A value of 0 marks, among others,
      // functions imported from another object.
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size)
        continue;
      out.entries.push_back({static_cast<uintptr_t>(sym.st_value), static_cast<uintptr_t>(sym.st_size),
                             names.data() + sym.st_name});
    }
  }
  // LookupSymbol does a binary search by start address and depends on this order.
  std::sort(out.entries.begin(), out.entries.end(),
            [](const sSymbols::Entry& a, const sSymbols::Entry& b) { return a.start < b.start; });
}

struct sObjectSearch {
  uintptr_t address;
  std::string path;
  // The load bias: run-time address minus address in the file, which both symbol lookups need.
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

// Guards gpSymbols. It is held while a file is read, so threads asking about the same file wait
// for one reading instead of each doing their own.
std::mutex gSymbolLock;
std::map<std::string, sSymbols>* gpSymbols = nullptr;

// The function holding a code address: its name (demangled) and the
// address's distance from its start. False when no symbol covers it.
bool LookupSymbol(uintptr_t address, std::string& name, uintptr_t& displacement) {
  Dl_info dl;
  // dladdr is asked first because it needs no file access. It knows exported functions only, so a
  // miss leads to the file's own tables.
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
    // The entry is made before reading, so a file without usable symbols is remembered as empty
    // and not read again.
    it = gpSymbols->emplace(s.path, sSymbols()).first;
    ReadSymbols(s.path, it->second);
  }
  const auto& entries = it->second.entries;
  uintptr_t offset = address - s.bias;
  // Finds the first function starting after the address; the one before it is the candidate. With
  // functions at 0x100 and 0x200 and offset 0x180 the candidate starts at 0x100. If its size is
  // 0x90 it reaches to 0x190, so it matches with displacement 0x80.
  auto after = std::upper_bound(entries.begin(), entries.end(), offset,
                                [](uintptr_t v, const sSymbols::Entry& e) { return v < e.start; });
  if (after == entries.begin()) return false;
  const sSymbols::Entry& e = *(after - 1);
  // Rejects an address in the gap behind a function. A symbol of size 0 covers just its first
  // byte.
  if (offset >= e.start + (e.size ? e.size : 1)) return false;
  name = Demangle(e.name.c_str());
  displacement = offset - e.start;
  return true;
}

std::mutex gDescribeLock;
std::unordered_map<uintptr_t, std::string>* gpDescribeCache = nullptr;

// ---- source files and lines, through elfutils ----
// What a module's file says of one address: the function (demangled), the
// address's distance from its start, and the source file and line when the file
// has debug information.
struct sSourcePlace {
  std::string name;
  sint64 displacement = 0;
  std::string file;
  int line = 0;
};

// libdwfl sessions are shared through gpDwfl. OfflineModule takes no lock itself, so it must be
// called with this one held, as LookUpSource does.
std::mutex gDwflLock;
std::map<std::string, std::pair<Dwfl*, Dwfl_Module*>>* gpDwfl = nullptr;

// Opens one session per file and keeps it, because reading debug information is slow. A file that
// cannot be opened is stored with a null module, so it is tried once.
Dwfl_Module* OfflineModule(const std::string& path) {
  if (!gpDwfl) gpDwfl = new std::map<std::string, std::pair<Dwfl*, Dwfl_Module*>>();
  auto it = gpDwfl->find(path);
  if (it != gpDwfl->end()) return it->second.second;
  // Static because the session keeps a pointer to this table for as long as it lives.
  static const Dwfl_Callbacks kOffline = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                          dwfl_offline_section_address, nullptr};
  Dwfl* dwfl = dwfl_begin(&kOffline);
  Dwfl_Module* module = nullptr;
  if (dwfl) {
    // The -1 lets the library open the file itself. Reporting must be closed with dwfl_report_end
    // before the module can be asked about addresses.
    module = dwfl_report_offline(dwfl, path.c_str(), path.c_str(), -1);
    dwfl_report_end(dwfl, nullptr, nullptr);
  }
  gpDwfl->emplace(path, std::make_pair(dwfl, module));
  return module;
}

// `symbolAddress` and `lineAddress` are addresses of the file's own layout (the
// line of a return address is asked one byte before it).
bool LookUpSource(const std::string& path, uintptr_t symbolAddress, uintptr_t lineAddress, sSourcePlace& out) {
  std::lock_guard<std::mutex> hold(gDwflLock);
  Dwfl_Module* module = OfflineModule(path);
  if (!module) return false;
  Dwarf_Addr bias = 0;
  // The library may place the file at another address than the file states. This bias must be
  // added to both addresses below, or they would name the wrong code.
  if (!dwfl_module_getelf(module, &bias)) return false;
  GElf_Off offset = 0;
  GElf_Sym sym;
  const char* name = dwfl_module_addrinfo(module, symbolAddress + bias, &offset, &sym, nullptr, nullptr, nullptr);
  // The function name is required. Without it the lookup fails, even if a line could have been
  // found.
  if (!name) return false;
  out.name = Demangle(name);
  out.displacement = static_cast<sint64>(offset);
  if (Dwfl_Line* line = dwfl_module_getsrc(module, lineAddress + bias)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      out.file = file;
      out.line = number;
      // A relative name is relative to the folder the unit was compiled in.
      // That folder may be gone (a compiler cache hands out objects made in
      // another build folder, since removed), so "folder/../src/x.cpp" cannot
      // be walked: then the name with "dir/.." taken out by its words is used.
      const char* folder = dwfl_line_comp_dir(line);
      if (file[0] != '/' && folder && *folder) {
        out.file = std::string(folder) + "/" + file;
        if (access(out.file.c_str(), R_OK) != 0) {
          std::string plain = std::filesystem::path(out.file).lexically_normal().string();
          if (access(plain.c_str(), R_OK) == 0) out.file = plain;
        }
      }
    }
  }
  // Tab and line feed separate the fields and lines of the helper's answers, so one inside a name
  // would shift all that follows.
  for (std::string* s : {&out.name, &out.file})
    for (char& c : *s)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return true;
}

// The symbol helper: the crash handler cannot use the heap, so it starts the
// program's own file again with JQ_CRASH_SYMBOLS=1 and asks it, through a pipe,
// "path<TAB>symbol address<TAB>line address" per line (hexadecimal); the answer
// is "name<TAB>displacement<TAB>file<TAB>line" per line (empty name: unknown).
// This runs before main when the variable is set, and ends the process.
__attribute__((constructor(101))) void JQCrashSymbolHelper() {
  const char* flag = std::getenv("JQ_CRASH_SYMBOLS");
  if (!flag || std::strcmp(flag, "1") != 0) return;
  // The whole input is collected first, up to the end of the pipe. That end comes when NameFrames
  // closes its writing side.
  std::string input;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<size_t>(n));
  }
  std::string output;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    // A last line without a line feed still counts as a question.
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    at = end + 1;
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    sSourcePlace place;
    if (tab1 != std::string::npos && tab2 != std::string::npos &&
        LookUpSource(line.substr(0, tab1), std::strtoull(line.c_str() + tab1 + 1, nullptr, 16),
                     std::strtoull(line.c_str() + tab2 + 1, nullptr, 16), place))
      output += place.name + "\t" + std::to_string(place.displacement) + "\t" + place.file + "\t" +
                std::to_string(place.line) + "\n";
    else
      output += "\t0\t\t0\n";
  }
  const char* p = output.data();
  size_t left = output.size();
  while (left > 0) {
    ssize_t n = write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Ends the copy at once, without running destructors or exit handlers, since main has not
  // started and most of the program is not set up.
  _exit(0);
}

}  // namespace

pid_t JQCrashStartSelf(const char* path, char* const argv[], char* const envp[], int in, int out, bool quietErrors) {
  // A raw clone: no fork handlers run, and the child only sets its standard
  // handles and execs.
  pid_t pid = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (pid == 0) {
    // A descriptor of -1 leaves that handle as it was. dup2 makes copies without the close-on-exec
    // mark, so 0 and 1 stay open in the new program while the original pipe ends close.
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (quietErrors) {
      int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
    }
    execve(path, argv, envp);
    // Reached when execve failed. The child must not return into the copied program, so it ends
    // here; the caller just sees the pipe close or the child end.
    _exit(127);
  }
  return pid;
}

namespace {

// Asks the symbol helper about the frames (async-signal-safe). Frames it could
// not name keep symbol = false.
void NameFrames(sCrashPrepared& p, const sPlace* places, uint32 count) {
  // Clearing first means that each early return below leaves the frames unnamed instead of keeping
  // answers of an earlier report.
  for (uint32 i = 0; i < count; ++i) p.frameText[i] = sFrameText{};
  int toHelper[2], fromHelper[2];
  // Close-on-exec is needed here: a helper that inherited the writing end of its own input would
  // never see the end of the questions.
  if (pipe2(toHelper, O_CLOEXEC) != 0) return;
  if (pipe2(fromHelper, O_CLOEXEC) != 0) {
    close(toHelper[0]);
    close(toHelper[1]);
    return;
  }
  char name[] = "jq-crash-symbols";
  char* argv[] = {name, nullptr};
  char variable[] = "JQ_CRASH_SYMBOLS=1";
  char* envp[] = {variable, nullptr};
  pid_t pid = JQCrashStartSelf(p.programPath, argv, envp, toHelper[0], fromHelper[1], true);
  // The ends now used by the helper are closed on this side. As long as this process held
  // fromHelper[1], reading the answers could not reach an end of file.
  close(toHelper[0]);
  close(fromHelper[1]);
  if (pid < 0) {
    close(toHelper[1]);
    close(fromHelper[0]);
    return;
  }
  // Writing to a helper that has already died raises SIGPIPE, whose default action would end the
  // process before the report is done. The previous action is put back after the helper is gone.
  struct sigaction ignore = {}, previousPipe = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousPipe);
  for (uint32 i = 0; i < count; ++i) {
    // The helper reads every question before it answers, so writing cannot block for long.
    cSafeOut q(toHelper[1]);
    // A frame without a module still sends a question, because answers are matched to frames by
    // their position.
    q.Put(places[i].path ? p.pool + places[i].path : "-");
    q.Char('\t');
    q.Hex(places[i].fileAddress, 1);
    q.Char('\t');
    // A return address is the instruction after the call and may already belong to the next source
    // line, so one byte is taken off. Frame 0 is the faulting instruction itself and is asked
    // unchanged.
    q.Hex(places[i].fileAddress - (i > 0 ? 1 : 0), 1);
    q.Char('\n');
  }
  close(toHelper[1]);
  size_t used = 0;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Gives up after 20 seconds, or when the buffer has only the byte for the terminator left.
    // What has arrived by then is still used.
    if (elapsed > 20000 || used + 1 >= sizeof p.answers) break;
    struct pollfd fd = {fromHelper[0], POLLIN, 0};
    // Waits in steps of 200 ms so that the time limit above is checked even when nothing arrives.
    int ready = poll(&fd, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fromHelper[0], p.answers + used, sizeof p.answers - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  p.answers[used] = 0;
  close(fromHelper[0]);
  // The helper is killed before it is waited for, because one that hangs would block waitpid for
  // good. If it has ended already the signal has no effect, and its id cannot have been reused
  // before waitpid collects it.
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &previousPipe, nullptr);
  // Parse the answers, one line per frame.
  char* s = p.answers;
  for (uint32 i = 0; i < count && *s; ++i) {
    char* fields[4] = {s, nullptr, nullptr, nullptr};
    int f = 1;
    for (; *s && *s != '\n'; ++s)
      if (*s == '\t' && f < 4) {
        *s = 0;
        fields[f++] = s + 1;
      }
    if (*s == '\n') *s++ = 0;
    // An incomplete line or an empty name leaves the frame unnamed, but the line is still used up,
    // so the next answer meets the next frame.
    if (f < 4 || !*fields[0]) continue;
    sFrameText& t = p.frameText[i];
    CopyText(t.name, fields[0]);
    const char* d = fields[1];
    bool negative = *d == '-';
    if (negative) ++d;
    sint64 v = 0;
    while (*d >= '0' && *d <= '9') v = v * 10 + (*d++ - '0');
    t.displacement = negative ? -v : v;
    CopyText(t.file, fields[2]);
    uint32 line = 0;
    for (const char* l = fields[3]; *l >= '0' && *l <= '9'; ++l) line = line * 10 + static_cast<uint32>(*l - '0');
    t.line = line;
    t.symbol = true;
  }
}

// The line with the 0-based index of a text file, at most 2048 bytes, trimmed of
// spaces and tabs (async-signal-safe); false when the file ends first or cannot be read.
bool ReadSourceLineSafe(sCrashPrepared& p, const char* path, uint32 index) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint32 line = 0;
  size_t used = 0;
  bool found = false, done = false;
  while (!done) {
    ssize_t n = read(fd, p.readBuffer, sizeof p.readBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // At the end of the file a last line without a line feed counts, provided it holds at least
      // one character.
      found = line == index && used > 0;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = p.readBuffer[i];
      if (c == '\n') {
        if (line == index) {
          found = done = true;
          break;
        }
        ++line;
      } else if (line == index && used < 2048) {
        p.sourceLine[used++] = c;
      }
    }
  }
  close(fd);
  if (!found) return false;
  while (used > 0 && (p.sourceLine[used - 1] == ' ' || p.sourceLine[used - 1] == '\t' ||
                      p.sourceLine[used - 1] == '\r'))
    --used;
  p.sourceLine[used] = 0;
  size_t lead = 0;
  while (p.sourceLine[lead] == ' ' || p.sourceLine[lead] == '\t') ++lead;
  // Moves the terminator along with the text: for "  x = 1;" the length is 8 and the lead 2, so 7
  // bytes move. A line of blanks has already shrunk to nothing and stays empty.
  if (lead) std::memmove(p.sourceLine, p.sourceLine + lead, used - lead + 1);
  return true;
}

}  // namespace

// Gives the block from the unnamed namespace a name with outside linkage, so that the handler
// class can hold a pointer to it without knowing its content.
struct sJQCrashPrepared : sCrashPrepared {};

// An unknown code gives an empty text, and the report then shows the numbers alone.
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


// Null before a handler is constructed and after the current one is destroyed.
cJQCrashHandler* JQGetCrashHandler() { return gpHandler; }

bool IsDebuggerPresentCached() {
  // Asked once per process (a forked child asks again); async-signal-safe.
  const pid_t self = getpid();
  if (gDebuggerPid.load() != self) {
    char status[4096];
    ReadSmallFile("/proc/self/status", status, sizeof status);
    // TracerPid is the process that traces this one, and 0 means there is none. If the file cannot
    // be read the answer is "no debugger" as well.
    gbDebugger.store(FieldNumber(status, "TracerPid:") != 0);
    // Stored after the flag, so a thread that sees its process id here also finds the matching
    // answer.
    gDebuggerPid.store(self);
  }
  return gbDebugger.load();
}

void TerminateNow() {
  // The previous handlers come back first, so a fault from here on no longer starts a report.
  // _exit then skips destructors and exit handlers, which could hang or fault in a damaged
  // process.
  RestorePrevious();
  _exit(kJQCrashExitCode);
}

uint32 JQCaptureStack(uintptr_t* addresses, uint32 maximum) {
  if (!addresses || maximum == 0) return 0;
  // One place more than the limit of 256, because the first frame is this function itself and is
  // dropped. For a maximum of 10 it asks for 11 frames and stores up to 10.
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
  // The outputs stay untouched on failure. JQDescribeAddress relies on this and prints the zeros
  // it started with.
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
  // A null path is treated as an empty name, which cannot be opened, so the result is false.
  std::ifstream in(path ? path : "");
  if (!in) return false;
  std::string line;
  for (uint32 i = 0; std::getline(in, line); ++i) {
    // Cuts at the same length as ReadSourceLineSafe. This version does not trim the line;
    // JQDescribeAddress does that itself.
    if (line.size() > 2048) line.resize(2048);
    if (i == index) {
      out = line;
      return true;
    }
  }
  return false;
}


void JQDescribeAddress(uint32 options, uintptr_t address, cIJQString& out, bool withSource) {
  {
    // The lock covers the search here and the store at the end, but not the slow lookups between
    // them. Two threads may thus work out the same address at once; both can store their text.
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
  sObjectSearch object;
  object.address = address;
  dl_iterate_phdr(&FindObject, &object);
  sSourcePlace place;
  if (object.found && LookUpSource(object.path, address - object.bias, address - object.bias, place) &&
      !place.file.empty()) {
    // The path as the debug information gives it with option bit 1, else its file name.
    std::string file = place.file;
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
    if (!(options & 1)) file = file.substr(file.find_last_of('/') + 1);
    text = Format("%s(%d): ", file.c_str(), place.line) + place.name;
    std::string source;
    for (int back = 0; withSource && back < 3 && place.line - 1 - back >= 0; ++back) {
      if (!JQReadSourceLine(static_cast<uint32>(place.line - 1 - back), source, place.file.c_str())) break;
      size_t a = source.find_first_not_of(" \t"), b = source.find_last_not_of(" \t\r");
      source = a == std::string::npos ? std::string() : source.substr(a, b - a + 1);
      if (!source.empty() && source != "{" && source != "}") {
        text += "\n" + source;
        break;
      }
    }
  } else if (LookupSymbol(address, name, displacement)) {
    text = "unknown.cpp(?" "?): " + name;
  } else {
    std::string module;
    uint32 section = 0;
    uintptr_t offset = 0;
    // Last resort when no function is known: segment and offset. An address in no module comes out
    // as zeros with an empty path.
    JQLogicalAddress(address, module, section, offset);
    text = Format("unknown.cpp(?" "?): 0x%04x:0x%08llx %s", section,
                  static_cast<unsigned long long>(offset), module.c_str());
  }
  std::lock_guard<std::mutex> hold(gDescribeLock);
  (*gpDescribeCache)[address] = text;
  out.AssignCString(text.c_str());
}

void JQGetModuleList(bool, std::vector<sJQModuleSize>& out) {
  std::vector<sJQModuleRecord> modules;
  JQGatherModules(modules);
  out.clear();
  for (const auto& m : modules) out.push_back({m.mName, m.mnSize});
}

bool JQGetModuleFileVersion(const char* module, uint16 fileVersion[4], uint16 productVersion[4]) {
  // Only the program itself has version information (the texts it registered).
  const std::string self = ExePath();
  const std::string selfName = self.substr(self.find_last_of('/') + 1);
  // A null or empty name means the program itself; otherwise the full path or the bare file name
  // must match exactly.
  if (module && *module && self != module && selfName != module) return false;
  cJQVersionInfo info;
  cJQString text;
  if (!info.GetFileVersion(text)) return false;
  uint16 parts[4] = {};
  const char* s = text.ToChar();
  for (int i = 0; i < 4; ++i) {
    if (*s < '0' || *s > '9') return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    s = end;
    if (v > 0xFFFF) return false;
    parts[i] = static_cast<uint16>(v);
    if (i < 3 && *s++ != '.') return false;
  }
  if (*s) return false;
  for (int i = 0; i < 4; ++i) {
    // Written after the whole text has been accepted, so a failure changes nothing. Both arrays
    // get the same numbers, and a null one is skipped.
    if (fileVersion) fileVersion[i] = parts[i];
    if (productVersion) productVersion[i] = parts[i];
  }
  return true;
}

// ---- the handler ----

cJQCrashHandler::cJQCrashHandler() : msFolder(FolderOf(ExePath())) {
  msReportPath = msReportBase + ".txt";
  msMinidumpPath = msMinidumpBase + ".mdmp";
  // Must exist before Prepare fills it, and gpHandler must be set before the handlers are
  // installed, as a signal could arrive right after that.
  mpPrepared = new sJQCrashPrepared();
  gpHandler = this;
  Prepare();
  InstallFilter(true);
}

cJQCrashHandler::~cJQCrashHandler() {
  // The handlers go first, so that a signal cannot reach the object while the state below is being
  // released.
  InstallFilter(false);
  if (gpHandler == this) gpHandler = nullptr;
  // Balances the AddRef in AddListener.
  for (cIJQMessageListener* l : mListeners) l->Release();
  if (mpPrepared->message) mpPrepared->message->Release();
  delete mpPrepared;
}

bool cJQCrashHandler::InstallFilter(bool on) {
  if (on && !mbInstalled) {
    // Repeated calls with the same value do nothing. Before installing, the block is refreshed and
    // the debugger question answered, so the crash path finds both ready.
    Prepare();
    IsDebuggerPresentCached();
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
  // The crash path reads the prepared copy and not msFolder, so a change takes effect only through
  // this call.
  Prepare();
}

void cJQCrashHandler::SetReportNames(const char* reportBase, const char* minidumpBase) {
  // A null name keeps the current one, so either can be changed alone.
  if (reportBase) msReportBase = reportBase;
  if (minidumpBase) msMinidumpBase = minidumpBase;
  Prepare();
}

void cJQCrashHandler::AddListener(cIJQMessageListener* listener) {
  if (!listener) return;
  // The list holds a reference of its own. Listeners are called in the order they were added.
  listener->AddRef();
  mListeners.push_back(listener);
  Prepare();  // the version texts are registered by now
}

namespace {

// The version block's lines up to the system version (the memory line is read
// when the crash happens).
std::string VersionHead() {
  std::string block;
  cJQVersionInfo version;
  cJQString text;
  block += "Application/module path: " + ExePath() + "\r\n";
  if (version.GetFileDescription(text)) block += "Application/module version name: " + std::string(text.ToChar()) + "\r\n";
  if (version.GetFileVersion(text)) block += "Application/module version: " + std::string(text.ToChar()) + "\r\n";
  if (version.GetDebugVersion(text) && text.Length())
    block += "Application/module debug version: " + std::string(text.ToChar()) + "\r\n";
  if (JQGetOSVersionText(text)) block += "System version: " + std::string(text.ToChar()) + "\r\n";
  return block;
}

}  // namespace

// Does the work that needs the heap or the time zone data ahead of a crash and leaves the results
// in fixed arrays. Texts that are too long are cut. It can be called again at any ordinary time,
// but not from a signal handler.
void cJQCrashHandler::Prepare() {
  sCrashPrepared& p = *mpPrepared;
  CopyText(p.folder, msFolder.c_str());
  CopyText(p.programPath, ExePath().c_str());
  CopyText(p.programFolder, FolderOf(ExePath()).c_str());
  CopyText(p.reportBase, msReportBase.c_str());
  CopyText(p.minidumpBase, msMinidumpBase.c_str());
  CopyText(p.versionHead, VersionHead().c_str());
  time_t now = time(nullptr);
  struct tm t;
  // Just the distance to UTC is kept, because localtime_r may not be called in a signal handler.
  // LocalNow adds it to the clock, so a change of offset shows after the next Prepare.
  localtime_r(&now, &t);
  p.utcOffset = t.tm_gmtoff;
  if (!p.message) {
    p.message = JQNewPlainMessage();
    p.message->AddRef();
  }
}

void cJQCrashHandler::Broadcast(uint32 type) {
  cIJQMessage* message = mpPrepared->message;
  if (!message) return;
  message->SetType(type);
  for (cIJQMessageListener* l : mListeners) {
    // An exception from a listener is swallowed, so the other listeners are still told and the
    // report goes on.
    try {
      l->DoMessage(message);
    } catch (...) {
    }
  }
}

namespace {

// Local date and time now, from the offset taken when the handler was prepared.
struct sLocalTime {
  uint32 year, month, day, hour, minute, second;
};
sLocalTime LocalNow(long utcOffset) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  sint64 seconds = static_cast<sint64>(ts.tv_sec) + utcOffset;
  // Division rounds toward zero, so times before 1970 need the correction to round down. For -1
  // second the day is -1 and the rest 86399, which is 23:59:59 of the day before.
  sint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  sint64 rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  sint64 z = days + 719468;
  // The calendar is counted in blocks of 400 years, each 146097 days, with years that begin on 1
  // March so that the leap day comes last. Day 0 gives z = 719468, block 4, day 135080 of the
  // block, year 369 of it and day 306 of that year.
  sint64 era = (z >= 0 ? z : z - 146096) / 146097;
  sint64 doe = z - era * 146097;
  sint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  sint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0. Day 306 gives (5 * 306 + 2) / 153 = 10, which becomes
  // January, with day 306 - 306 + 1 = 1. January and February belong to the next calendar year, so
  // 369 + 1600 + 1 = 1970.
  sint64 mp = (5 * doy + 2) / 153;
  sint64 day = doy - (153 * mp + 2) / 5 + 1;
  sint64 month = mp < 10 ? mp + 3 : mp - 9;
  sint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<uint32>(year), static_cast<uint32>(month), static_cast<uint32>(day),
          static_cast<uint32>(rest / 3600), static_cast<uint32>(rest / 60 % 60), static_cast<uint32>(rest % 60)};
}

// "<folder><base> YYYY.MM.DD HH.MM.SS<ext>" into `out`.
template <size_t N>
void DatedName(char (&out)[N], const char* folder, const char* base, const sLocalTime& t, const char* ext) {
  out[0] = 0;
  char tail[64];
  char* s = tail;
  auto two = [&s](uint32 v) {
    *s++ = static_cast<char>('0' + v / 10 % 10);
    *s++ = static_cast<char>('0' + v % 10);
  };
  *s++ = ' ';
  // Writes the year in two halves, 20 and then 25 for 2025. The digits are set by hand because
  // printf-style functions are not allowed in a signal handler.
  two(t.year / 100);
  two(t.year % 100);
  *s++ = '.';
  two(t.month);
  *s++ = '.';
  two(t.day);
  *s++ = ' ';
  two(t.hour);
  *s++ = '.';
  two(t.minute);
  *s++ = '.';
  two(t.second);
  *s = 0;
  AppendText(out, folder);
  AppendText(out, base);
  AppendText(out, tail);
  AppendText(out, ext);
}

}  // namespace

void cJQCrashHandler::MakeNamesNow() {
  sCrashPrepared& p = *mpPrepared;
  const char* folder = p.folder;
  // If the chosen folder neither exists nor can be made, the files go next to the program. The
  // prepared folder itself is not changed.
  if (!IsFolderSafe(folder) && !MakeFoldersSafe(folder)) folder = p.programFolder;
  // The time is read once, so both files of a crash carry the same date.
  sLocalTime t = LocalNow(p.utcOffset);
  DatedName(p.reportPath, folder, p.reportBase, t, ".txt");
  DatedName(p.minidumpPath, folder, p.minidumpBase, t, ".mdmp");
}

void cJQCrashHandler::MakeReportNames() {
  // For callers outside a crash: it refreshes the block and copies the names into strings, both of
  // which use the heap.
  Prepare();
  MakeNamesNow();
  msReportPath = mpPrepared->reportPath;
  msMinidumpPath = mpPrepared->minidumpPath;
}

void cJQCrashHandler::HandleException(const sJQCrashInfo& info) {
  // One report per process: a call that is not made by the signal handler (an
  // unhandled exception passed in by the program) takes the report as the
  // handler does, waiting while another thread writes one. The handlers stay
  // installed while the report is written, so that a fault of another thread
  // waits for it instead of ending the process with the report cut off; a fault
  // of this thread goes to the previous handlers (see OnSignal).
  const pid_t self = CurrentThreadId();
  // True when the caller does not own the report yet. Only then is it taken here, and given back
  // at the end.
  const bool claimed = gHandlingThread.load() != self;
  if (claimed && !ClaimReport(self)) TerminateNow();
  MakeNamesNow();
  // Must come before the two writers, which look up the stack and the modules in these tables.
  ReadMappings(*mpPrepared);
  Broadcast(kCrashMsgBefore);
  // This file needs just the registers and the stack and starts no helper process, so it is
  // complete before the longer report begins.
  WriteMinidump(info);
  WriteTextReport(info);
  Broadcast(kCrashMsgAfter);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    sint64 elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    // Keeps the process alive for mnDelayMs after the last message, in sleeps of a millisecond.
    // With 0 the loop ends on its first round.
    if (elapsed >= static_cast<sint64>(mnDelayMs)) break;
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // Without a debugger the function does not return. With one it does, and the caller passes the
  // fault on.
  if (!IsDebuggerPresentCached()) TerminateNow();
  if (claimed) ReleaseReport();
}

namespace {

void HexDumpTo(cSafeOut& out, uintptr_t address, const uint8* bytes, uint32 count, uint32 groupsPerLine,
               uint32 bytesPerGroup, uint32 alignment) {
  uint32 i = 0;
  while (alignment > 1 && i < count && (address + i) % alignment) ++i;
  // 8 groups of 4 make 32 bytes per line. Both factors must be above zero, since a line of no
  // bytes would never move the loop on.
  const uint32 perLine = groupsPerLine * bytesPerGroup;
  while (i < count) {
    out.Put("0x");
    out.Hex(address + i, 8);
    out.Put("   ");
    uint32 end = i + perLine < count ? i + perLine : count;
    for (uint32 g = i; g < end; g += bytesPerGroup) {
      // Bytes are printed in memory order, so a little-endian number appears with its lowest byte
      // first. The second test ends the last line where the data ends.
      for (uint32 b = g; b < g + bytesPerGroup && b < end; ++b) out.Hex(bytes[b], 2);
      out.Char(' ');
    }
    out.Put("\r\n");
    i = end;
  }
}

void RegistersTo(cSafeOut& o, const void* context) {
#if defined(__x86_64__)
  if (!context) {
    o.Put("\r\nRegisters\r\n   Registers are not available.\r\n");
    return;
  }
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* r = uc->uc_mcontext.gregs;
  // The register type is signed; Hex wants the same bits unsigned.
  auto x = [](greg_t v) { return static_cast<uint64>(v); };
  o.Put("\r\nRegisters\r\n");
  const struct {
    const char* name;
    int reg;
  } first[] = {{"   RAX: ", REG_RAX}, {"   RBX: ", REG_RBX}, {"   RCX: ", REG_RCX},
               {"   RDX: ", REG_RDX}, {"   RSI: ", REG_RSI}, {"   RDI: ", REG_RDI}};
  for (const auto& f : first) {
    o.Put(f.name);
    o.Hex(x(r[f.reg]), 16);
    o.Put("\r\n");
  }
  const struct {
    const char* name;
    int reg;
  } more[] = {{"   R8: ", REG_R8},    {"  R9: ", REG_R9},    {"  R10: ", REG_R10}, {"  R11: ", REG_R11},
              {"   R12: ", REG_R12}, {"  R13: ", REG_R13}, {"  R14: ", REG_R14}, {"  R15: ", REG_R15}};
  for (int i = 0; i < 8; ++i) {
    o.Put(more[i].name);
    o.Hex(x(r[more[i].reg]), 16);
    // Ends the line after R11 and after R15, so the eight registers fill two lines.
    if (i == 3 || i == 7) o.Put("\r\n");
  }
  // The kernel packs the segment registers into one value, 16 bits each: CS lowest, then GS, then
  // FS.
  uint64 csgsfs = x(r[REG_CSGSFS]);
  o.Put("   CS:RIP: ");
  o.Hex(csgsfs & 0xFFFF, 4);
  o.Char(':');
  o.Hex(x(r[REG_RIP]), 16);
  o.Put("\r\n   SS:RSP: 0000:");
  o.Hex(x(r[REG_RSP]), 16);
  o.Put("  RBP:");
  o.Hex(x(r[REG_RBP]), 16);
  o.Put("\r\n   GS:");
  o.Hex((csgsfs >> 16) & 0xFFFF, 4);
  o.Put("  FS:");
  o.Hex((csgsfs >> 32) & 0xFFFF, 4);
  o.Put("\r\n   Flags: ");
  o.Hex(x(r[REG_EFL]), 8);
  o.Put("\r\n");
#else
  (void)context;
  o.Put("\r\nRegisters\r\n   Registers are not available.\r\n");
#endif
}

void LoadedModulesTo(cSafeOut& o, const sCrashPrepared& p) {
  o.Put("\r\nLoaded Modules\r\n   Address          Size Module             Path\r\n   ");
  for (int i = 0; i < 94; ++i) o.Char('-');
  o.Put("\r\n");
  // Uses the table made from /proc/self/maps and not dl_iterate_phdr, which takes a lock of the
  // loader that the crashed thread may hold.
  for (size_t i = 0; i < p.moduleCount; ++i) {
    const sModuleSpan& m = p.modules[i];
    const char* path = p.pool + m.path;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    o.Put("   0x");
    o.Hex(m.base, 8);
    o.Char(' ');
    o.Dec(static_cast<uint32>(m.end - m.base), 10);
    o.Char(' ');
    o.Fixed(name, 18);
    o.Char(' ');
    o.Put(path);
    o.Put("\r\n");
  }
}

void CallStackTo(cSafeOut& o, sCrashPrepared& p, uintptr_t ip) {
  o.Put("\r\nCall stack:\r\n");
  // The unwinder writes pointers, and the array holds integers of the same size, so it is filled
  // in place.
  void** frames = reinterpret_cast<void**>(p.frames);
  int n = backtrace(frames, static_cast<int>(kMaxFrames));
  // Start at the faulting instruction when the walk passes through it.
  int first = -1;
  for (int i = 0; i < n; ++i)
    if (p.frames[i] == ip) {
      // The walk begins in the handler's own functions. With handler, signal return, fault and
      // caller on the stack, the fault is at index 2, and the first two frames are left out.
      first = i;
      break;
    }
  uintptr_t* list = p.frames;
  uint32 count = 0;
  if (first < 0) {
    // The walk did not pass the fault: the faulting frame is listed first.
    if (ip) {
      // Moves the frames up by one to make room. With 3 frames, indexes 2, 1 and 0 move to 3, 2
      // and 1 and the count becomes 4; with a full list the last frame is dropped and the count
      // stays.
      for (int i = n < static_cast<int>(kMaxFrames) ? n : static_cast<int>(kMaxFrames) - 1; i > 0; --i)
        p.frames[i] = p.frames[i - 1];
      p.frames[0] = ip;
      n = n < static_cast<int>(kMaxFrames) ? n + 1 : n;
    }
    first = 0;
  }
  list = p.frames + first;
  count = static_cast<uint32>(n - first);
  sPlace* places = gPlaces;
  // Places come first for the whole list, because the helper is asked with the file addresses they
  // hold.
  for (uint32 i = 0; i < count; ++i) places[i] = PlaceOf(p, list[i]);
  NameFrames(p, places, count);
  // Stops adding frames once the report has reached its size limit; the sections after it are
  // still written.
  for (uint32 i = 0; i < count && o.Total() < kCrashReportCap; ++i) {
    // A zero address marks the end of the chain.
    if (!list[i]) break;
    const sPlace& at = places[i];
    const sFrameText& t = p.frameText[i];
    if (i == 0 && !t.symbol) o.Put("(Debug information (.pdb files) appears to be absent).\r\n");
    o.Put("0x");
    o.Hex(at.section, 4);
    o.Put(":0x");
    o.Hex(at.offset, 8);
    o.Char(' ');
    o.Put(at.module);
    if (!t.symbol) {
      o.Put(".\r\n");
      continue;
    }
    o.Char(' ');
    o.Put(t.name);
    size_t len = std::strlen(t.name);
    // A C function has no parameter list in its symbol, so "main" is printed as "main()", while
    // "f(int)" stays as it is.
    if (len == 0 || t.name[len - 1] != ')') o.Put("()");
    o.Put(" + ");
    o.SDec(t.displacement);
    o.Put("\r\n");
    if (t.file[0] && t.line > 0) {
      o.Put(" \"");
      o.Put(t.file);
      o.Put("\", line ");
      o.Dec(t.line);
      o.Put("\r\n: ");
      // Lines count from 1 in debug information and from 0 in the reader. The source file may be
      // absent on this machine, and then a fixed text stands in.
      o.Put(ReadSourceLineSafe(p, t.file, t.line - 1) ? p.sourceLine : "<unknown code>");
      o.Put("\r\n");
    }
    o.Put("\r\n");
  }
}

void StackDataTo(cSafeOut& o, sCrashPrepared& p, uintptr_t sp) {
  o.Put("\r\nStack data: (ESP is 0x");
  o.Hex(sp, 8);
  o.Put(")\r\n");
  const sMapping* stack = MappingOf(p, sp);
  if (!sp || !stack) {
    o.Put("   Stack data is not readable -- invalid range.\r\n");
    return;
  }
  // Shows 384 bytes on each side of the stack pointer, cut to the mapping it lies in. Testing sp
  // >= 384 first keeps the unsigned subtraction from wrapping. The window is at most 768 bytes, or
  // 24 lines of 32.
  uintptr_t from = sp >= 384 && sp - 384 > stack->start ? sp - 384 : stack->start;
  uintptr_t to = sp + 384 < stack->end ? sp + 384 : stack->end;
  size_t n = to - from;
  if (!SafeRead(from, p.bytes, n)) {
    n = 0;
    while (n < to - from && SafeRead(from + n, &p.bytes[n], 1)) ++n;
    if (n == 0) {
      o.Put("   Stack data is not readable -- exception during read.\r\n");
      return;
    }
  }
  HexDumpTo(o, from, p.bytes, static_cast<uint32>(n), 8, 4, 4);
}

void InstructionDataTo(cSafeOut& o, sCrashPrepared& p, uintptr_t ip) {
  // After a jump through a bad pointer the instruction address itself is unreadable, and one test
  // byte finds that out before any heading is written.
  uint8 probe;
  if (!ip || !SafeRead(ip, &probe, 1)) {
    o.Put("   Instruction data is not readable -- Unable to get the EIP.\r\n");
    return;
  }
  o.Put("\r\nInstruction data: (EIP is 0x");
  o.Hex(ip, 8);
  o.Put(")\r\n");
  // The window begins 128 bytes before the instruction, or at 0 when the address is lower than
  // that.
  uintptr_t start = ip >= 128 ? ip - 128 : 0;
  uint32 n = 0;
  for (uintptr_t a = start; a < ip + 128; ++a) {
    uint8 b;
    if (SafeRead(a, &b, 1))
      p.bytes[n++] = b;
    else if (n == 0)
      start = a + 1;  // unreadable bytes before the first readable one move the start
  }
  HexDumpTo(o, start, p.bytes, n, 32, 1, 1);
}

void HeaderTo(cSafeOut& o, const sCrashPrepared& p, const sJQCrashInfo& info) {
  // The time is that of writing the header, not of the fault, though the two lie close together in
  // a crash.
  sLocalTime t = LocalNow(p.utcOffset);
  o.Put("Exception time: ");
  o.Dec(t.month, 2, '0');
  o.Char('/');
  o.Dec(t.day, 2, '0');
  o.Char('/');
  o.Dec(t.year);
  o.Put(", at ");
  o.Dec(t.hour, 2, '0');
  o.Char(':');
  o.Dec(t.minute, 2, '0');
  o.Char(':');
  o.Dec(t.second, 2, '0');
  o.Put(".\r\nException code: 0x");
  o.Hex(info.mnCode, 8, true);
  o.Put(" (");
  // The same code as a signed number: 0xC0000005 is followed by -1073741819.
  o.SDec(static_cast<sint32>(info.mnCode));
  o.Put(") ");
  o.Put(JQExceptionCodeName(info.mnCode));
  o.Put(".\r\n");
  if (info.mpDetail) {
    o.Put("Exception text: ");
    o.Put(info.mpDetail);
    o.Put("\r\n");
  }
  uint32 tid = static_cast<uint32>(syscall(SYS_gettid));
  o.Put("Current thread ID: ");
  o.Dec(tid);
  o.Put(" (0x");
  o.Hex(tid, 8);
  o.Put(").\r\nVersion information:\r\n");
  o.Put(p.versionHead);
  char meminfo[4096];
  // Read now and not in Prepare, so the figures show the memory at the time of the crash.
  ReadSmallFile("/proc/meminfo", meminfo, sizeof meminfo);
  // Turns kB into megabytes and rounds up to a multiple of 4: 16300000 kB is 15917, and (15917 +
  // 3) / 4 * 4 gives 15920.
  auto round4 = [](uint64 kb) { return static_cast<uint32>(((kb >> 10) + 3) / 4 * 4); };
  o.Put("System memory: ");
  o.Dec(round4(FieldNumber(meminfo, "MemTotal:")));
  o.Put(" Megabytes total, ");
  o.Dec(round4(FieldNumber(meminfo, "MemAvailable:")));
  o.Put(" Megabytes free.\r\nApplication/module configuration: ReleaseSRT\r\n\r\n");
}

}  // namespace

std::string cJQCrashHandler::HexDump(uintptr_t address, const uint8* bytes, uint32 count,
                                     uint32 groupsPerLine, uint32 bytesPerGroup, uint32 alignment) {
  std::string text;
  {
    // The inner block ends the writer's life before the return, and its destructor then puts the
    // last buffered characters into the string.
    cSafeOut out(&text);
    HexDumpTo(out, address, bytes, count, groupsPerLine, bytesPerGroup, alignment);
  }
  return text;
}

std::string cJQCrashHandler::BuildReportHeader(const sJQCrashInfo& info) {
  // Refreshes the version texts and the UTC offset, since this can be called long after the
  // handler was made.
  Prepare();
  std::string text;
  {
    cSafeOut out(&text);
    HeaderTo(out, *mpPrepared, info);
  }
  return text;
}

bool cJQCrashHandler::WriteTextReport(const sJQCrashInfo& info) {
  sCrashPrepared& p = *mpPrepared;
  // Append mode keeps earlier content if a file of that name exists, and each write goes to the
  // current end, also after another writer has added text.
  int fd = open(p.reportPath, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  // A file that is already over the limit is not extended; the process ends here instead.
  if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kCrashReportCap)) {
    close(fd);
    TerminateNow();
  }
  cSafeOut o(fd);
  HeaderTo(o, p, info);
  // The header is on its way to the disk before listeners run, so it is kept if one of them fails.
  o.Sync();
  Broadcast(kCrashMsgReportHeader);
  sPlace at = PlaceOf(p, info.mnAddress);
  o.Put("Exception module:  ");
  o.Put(at.module);
  o.Put(".\r\nException address: 0x");
  o.Hex(info.mnAddress, 8);
  o.Put(". Section:Offset: 0x");
  o.Hex(at.section, 2);
  o.Put(":0x");
  o.Hex(at.offset, 8);
  o.Put(".\r\n");
  RegistersTo(o, info.mpContext);
  LoadedModulesTo(o, p);
  CallStackTo(o, p, info.mnAddress);
  StackDataTo(o, p, info.mnStackPointer);
  InstructionDataTo(o, p, info.mnAddress);
  o.Sync();
  Broadcast(kCrashMsgReportEnd);
  // Syncs once more after the listeners, which covers text they wrote to this file. It also leaves
  // the buffer empty before the descriptor is closed.
  o.Sync();
  close(fd);
  return true;
}

void cJQCrashHandler::WriteMinidump(const sJQCrashInfo& info) {
  // The second file: registers and the raw stack of the faulting thread, as
  // text (a binary minidump needs a system debugging library).
  sCrashPrepared& p = *mpPrepared;
  int fd = open(p.minidumpPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A failure here is silent, and HandleException goes on with the text report.
  if (fd < 0) return;
  cSafeOut o(fd);
  o.Put("Text minidump (on Linux this file is text, not a Windows minidump): registers and raw stack, "
        "exception code 0x");
  o.Hex(info.mnCode, 8, true);
  o.Put(", process ");
  o.Dec(static_cast<uint64>(getpid()));
  o.Put("\r\n");
  RegistersTo(o, info.mpContext);
  o.Put("\r\nRaw stack:\r\n");
  uintptr_t sp = info.mnStackPointer;
  if (const sMapping* stack = sp ? MappingOf(p, sp) : nullptr) {
    // Takes the stack from the stack pointer up to the end of its mapping, at most 64 KiB.
    // Comparing the distance instead of sp + size avoids an overflow near the top of the address
    // space.
    uintptr_t to = stack->end - sp > sizeof p.bytes ? sp + sizeof p.bytes : stack->end;
    size_t n = to - sp;
    if (!SafeRead(sp, p.bytes, n)) {
      n = 0;
      while (n < to - sp && SafeRead(sp + n, &p.bytes[n], 1)) ++n;
    }
    HexDumpTo(o, sp, p.bytes, static_cast<uint32>(n), 8, 4, 4);
  }
  // Must happen before the close, as the destructor runs after it.
  o.Flush();
  close(fd);
}

void cJQCrashNotice::Prepare(const char* title, const char* text) {
  Clear();
  msProgram = ExePath();
  // The order is fixed: the first three texts become the arguments, and the rest the environment.
  // JQCrashNoticeRequested reads title and text from positions 1 and 2.
  mTexts.push_back("jq-crash-notice");
  mTexts.push_back(title ? title : "");
  mTexts.push_back(text ? text : "");
  // Copies the environment without the two control variables. An inherited JQ_CRASH_SYMBOLS=1
  // would turn the new process into the symbol helper before main, and the notice flag is added
  // afresh below.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "JQ_CRASH_NOTICE=", 16) != 0 && std::strncmp(*e, "JQ_CRASH_SYMBOLS=", 17) != 0)
      mTexts.push_back(*e);
  mTexts.push_back("JQ_CRASH_NOTICE=1");
  // The texts are not changed after this, so the pointers stay valid.
  for (size_t i = 0; i < mTexts.size(); ++i) (i < 3 ? mArgv : mEnvp).push_back(mTexts[i].data());
  // execve finds the end of each list by a null pointer.
  mArgv.push_back(nullptr);
  mEnvp.push_back(nullptr);
}

void cJQCrashNotice::Clear() {
  msProgram.clear();
  // The pointer lists refer to the characters of these texts, so they are cleared together.
  mTexts.clear();
  mArgv.clear();
  mEnvp.clear();
}

bool cJQCrashNotice::Show(uint32 waitMs) const {
  if (!IsPrepared()) return false;
  // errno is put back at the end, so a caller inside a signal handler does not change what the
  // interrupted code sees.
  const int savedErrno = errno;
  bool ended = false;
  pid_t pid = JQCrashStartSelf(msProgram.c_str(), mArgv.data(), mEnvp.data(), -1, -1, false);
  if (pid > 0) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      int status = 0;
      // WNOHANG returns at once, so the wait can be bounded by waitMs. A child that ends is also
      // collected here and leaves no zombie.
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        ended = true;
        break;
      }
      if (done < 0 && errno != EINTR) break;  // e.g. children are not kept (SIGCHLD ignored)
      clock_gettime(CLOCK_MONOTONIC, &now);
      sint64 elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      // When the time is up the notice keeps running and the result is false. True says that the
      // child ended in time, whatever its exit status. With waitMs 0 it is checked once.
      if (elapsed >= static_cast<sint64>(waitMs)) break;
      struct timespec pause = {0, 5000000};
      nanosleep(&pause, nullptr);
    }
  }
  errno = savedErrno;
  return ended;
}

bool JQCrashNoticeRequested(int argc, char** argv, const char*& title, const char*& text) {
  const char* flag = std::getenv("JQ_CRASH_NOTICE");
  if (!flag || std::strcmp(flag, "1") != 0 || argc < 3 || !argv) return false;
  // The pointers refer to the program's own arguments and are not copies. When the result is false
  // both outputs stay unchanged.
  title = argv[1];
  text = argv[2];
  return true;
}
