#pragma once
// Descriptions of the machine and the program for diagnostics: system
// version, processor vendor, features and speed, physical memory, user and
// computer names, and the program's version texts (compiled in).
#include "framework/core/JQTypes.h"

class cIJQString;

// Processor speed record: cycles counted, time base, speed in MHz, speed used
// for ordering and reporting.
struct sJQProcessorSpeed {
  uint32 mnCycles = 0;
  uint32 mnTimeBase = 0;
  uint32 mnMHz = 0;
  uint32 mnReportMHz = 0;
};

// The kernel's name and release, e.g. "Linux 6.1.0"; always true.
bool JQGetOSVersionText(cIJQString& out);
// The 12-character vendor text of CPUID function 0; "Unknown" and false without CPUID.
bool JQGetCPUVendor(cIJQString& out);
// The feature word of CPUID function 1 (bit 4: time-stamp counter); 0 without CPUID.
uint32 JQGetCPUFeatures();
// Median of three time-stamp-counter measurements of 50 ms; 0 when unavailable.
uint32 JQGetCPUSpeedMHz();
sJQProcessorSpeed JQMeasureCPUSpeed();
// Physical memory in MB, each rounded up to a multiple of 4; always true.
bool JQGetMemoryMB(uint32* total, uint32* available);
// Rounds a megabyte count up to a multiple of 4 ((value - 1) | 3) + 1.
uint32 JQRoundMB(uint32 mb);
// The user's name; on failure the default (or "?") and false.
bool JQGetUserName(cIJQString& out, const char* defaultText = nullptr);
// The computer's name; on failure the default (or "localhost") and false.
bool JQGetComputerName(cIJQString& out, const char* defaultText = nullptr);

// Version texts of the running program. A Linux executable has no version
// resource: the program registers its texts once at start-up
// (JQSetVersionTexts); without them every Get-text operation is false.
void JQSetVersionTexts(const char* fileDescription, const char* fileVersion,
                       const char* debugVersion);

class cJQVersionInfo {
 public:
  cJQVersionInfo();
  // Takes the registered texts once they exist; false while there are none
  // (tried again on the next call).
  bool Load();
  bool GetFileDescription(cIJQString& out);
  bool GetFileVersion(cIJQString& out);
  bool GetDebugVersion(cIJQString& out);
  bool GetFileName(cIJQString& out);

 private:
  bool Get(int which, cIJQString& out);
  bool mbLoaded = false;
  const char* mTexts[3] = {};
};
