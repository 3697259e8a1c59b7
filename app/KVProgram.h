#pragma once
// The program's run: builds the command line, the framework object and the
// application object and runs the life cycle; returns the exit code.
// A run started as the crash notice helper only shows the crash box.
int KVRunProgram(int argc, char** argv);
// The crash notice helper (the program started again by a crashed run, with
// JQ_CRASH_NOTICE=1): shows the title and text of its arguments in an error box
// and returns 0; -1 when the run is not the helper.
int KVRunCrashNotice(int argc, char** argv);
// The exit code of a run stopped because the registry file cannot be read.
constexpr int kKVExitRegistryUnreadable = 3;

class cJQCommandLine;
// Without "memoryReport" on the command line (a switch or an option), the
// memory report's allocation tracking is switched off.
void KVApplyMemoryReportSwitch(cJQCommandLine& commandLine);
