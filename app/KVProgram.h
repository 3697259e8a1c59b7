#pragma once
// The program's run: builds the command line, the framework object and the
// application object and runs the life cycle; returns the exit code.
int KVRunProgram(int argc, char** argv);
// The exit code of a run stopped because the registry file cannot be read.
constexpr int kKVExitRegistryUnreadable = 3;

class cJQCommandLine;
// Without "memoryReport" on the command line (a switch or an option), the
// memory report's allocation tracking is switched off.
void KVApplyMemoryReportSwitch(cJQCommandLine& commandLine);
