/*
 * Gathers diagnostic facts about the machine and the program from uname, CPUID, the time-stamp
 * counter, /proc, the password database and the host name. The system, vendor, user and computer
 * name queries put a fallback text in place when their source fails. Version texts take another
 * path: JQSetVersionTexts puts them in a shared table, and a cJQVersionInfo copies the pointers
 * from there on first use.
 */
#include "framework/util/JQSystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define JQ_HAVE_CPUID 1
#endif

#include "framework/core/JQString.h"

namespace {
// Only the pointers are kept, so the registered texts must outlive every cJQVersionInfo that has
// loaded them; string literals do.
std::atomic<const char*> gVersionTexts[3] = {};
}

bool JQGetOSVersionText(cIJQString& out) {
  struct utsname u;
  if (uname(&u) != 0) {
    out.AssignCString("Linux");
    return true;
  }
  char buffer[sizeof u.sysname + sizeof u.release + 2];
  std::snprintf(buffer, sizeof buffer, "%s %s", u.sysname, u.release);
  out.AssignCString(buffer);
  return true;
}

bool JQGetCPUVendor(cIJQString& out) {
#ifdef JQ_HAVE_CPUID
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    char vendor[13];
    // CPUID function 0 spreads the vendor text over EBX, EDX and ECX in that order, not
    // alphabetically.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;
    out.AssignCString(vendor);
    return true;
  }
#endif
  out.AssignCString("Unknown");
  return false;
}

uint32 JQGetCPUFeatures() {
#ifdef JQ_HAVE_CPUID
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) return d;
#endif
  return 0;
}

sJQProcessorSpeed JQMeasureCPUSpeed() {
  sJQProcessorSpeed result;
#ifdef JQ_HAVE_CPUID
  if (!(JQGetCPUFeatures() & 0x10)) return result;
  sJQProcessorSpeed samples[3];
  for (auto& s : samples) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    uint64 t0 = __rdtsc();
    auto end = start + std::chrono::milliseconds(50);
    // Spins rather than sleeps, so the thread keeps working through the whole interval.
    while (clock::now() < end) {
    }
    uint64 t1 = __rdtsc();
    uint64 us = static_cast<uint64>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count());
    // Avoids a division by zero; the skipped sample stays at 0 MHz and sorts first.
    if (us == 0) continue;
    s.mnCycles = static_cast<uint32>(t1 - t0);
    s.mnTimeBase = static_cast<uint32>(us);
    // Cycles per microsecond are MHz: 150,000,000 cycles in 50,000 us give 3000. The full 64-bit
    // difference is divided, not the shortened mnCycles.
    s.mnMHz = static_cast<uint32>((t1 - t0) / us);
    s.mnReportMHz = s.mnMHz;
  }
  std::sort(std::begin(samples), std::end(samples),
            [](const sJQProcessorSpeed& a, const sJQProcessorSpeed& b) { return a.mnMHz < b.mnMHz; });
  result = samples[1];
#endif
  return result;
}

uint32 JQGetCPUSpeedMHz() { return JQMeasureCPUSpeed().mnReportMHz; }

// 5 becomes (4 | 3) + 1 = 8, while 8 becomes (7 | 3) + 1 and stays 8.
uint32 JQRoundMB(uint32 mb) { return mb == 0 ? 0 : ((mb - 1) | 3) + 1; }

bool JQGetMemoryMB(uint32* total, uint32* available) {
  unsigned long long totalKb = 0, availableKb = 0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      // A line that does not match leaves the number untouched, so a missing entry or file ends as
      // 0.
      std::sscanf(line, "MemTotal: %llu kB", &totalKb);
      std::sscanf(line, "MemAvailable: %llu kB", &availableKb);
    }
    std::fclose(f);
  }
  // The shift drops the fraction before rounding up: 10,000 kB gives 9 MB and then 12.
  if (total) *total = JQRoundMB(static_cast<uint32>(totalKb >> 10));
  if (available) *available = JQRoundMB(static_cast<uint32>(availableKb >> 10));
  return true;
}

bool JQGetUserName(cIJQString& out, const char* defaultText) {
  char buffer[512];
  struct passwd pw, *found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name) {
    out.AssignCString(found->pw_name);
    return true;
  }
  out.AssignCString(defaultText ? defaultText : "?");
  return false;
}

bool JQGetComputerName(cIJQString& out, const char* defaultText) {
  char buffer[256] = {};
  // A cut-off name may come back unterminated; the zeroed last byte, kept out of the size, ends
  // it.
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0]) {
    out.AssignCString(buffer);
    return true;
  }
  out.AssignCString(defaultText ? defaultText : "localhost");
  return false;
}

void JQSetVersionTexts(const char* fileDescription, const char* fileVersion,
                       const char* debugVersion) {
  gVersionTexts[0].store(fileDescription);
  gVersionTexts[1].store(fileVersion);
  gVersionTexts[2].store(debugVersion);
}

cJQVersionInfo::cJQVersionInfo() = default;

bool cJQVersionInfo::Load() {
  if (mbLoaded) return true;
  for (int i = 0; i < 3; ++i) mTexts[i] = gVersionTexts[i].load();
  // One registered text is enough to count as loaded; after that, later registrations are not
  // picked up by this object.
  mbLoaded = mTexts[0] || mTexts[1] || mTexts[2];
  return mbLoaded;
}

bool cJQVersionInfo::Get(int which, cIJQString& out) {
  if (!Load()) {
    out.AssignCString("");
    return false;
  }
  const char* text = mTexts[which];
  out.AssignCString(text ? text : "");
  return text != nullptr;
}

bool cJQVersionInfo::GetFileDescription(cIJQString& out) { return Get(0, out); }
bool cJQVersionInfo::GetFileVersion(cIJQString& out) { return Get(1, out); }
bool cJQVersionInfo::GetDebugVersion(cIJQString& out) { return Get(2, out); }

bool cJQVersionInfo::GetFileName(cIJQString& out) {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminator, so the length is passed along; a failure gives an empty name.
  out.AssignChars(buffer, n > 0 ? static_cast<uint32>(n) : 0);
  return true;
}
