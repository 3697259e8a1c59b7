#pragma once
#include <cstddef>
#include <string>
// The program's run: builds the command line, the framework object and the
// application object and runs the life cycle; returns the exit code.
// A run started as the crash notice helper only shows the crash box.
int KVRunProgram(int argc, char** argv);
class cJQCommandLine;
// Everything of the run before the framework and the application are made
// (the crash notice helper, the display, the folder and registry checks, the
// plug-ins, the stand-in installer, the leave signals): -1 with the command
// line (one reference for the caller) when the run goes on, else the exit code.
int KVPrepareProgramRun(int argc, char** argv, cJQCommandLine** commandLine);
// The crash notice helper (the program started again by a crashed run, with
// JQ_CRASH_NOTICE=1): shows the title and text of its arguments in an error box
// and returns 0; -1 when the run is not the helper.
int KVRunCrashNotice(int argc, char** argv);
// The exit code of a run stopped because the registry file cannot be read.
constexpr int kKVExitRegistryUnreadable = 3;
// The exit code of a first run stopped before it set anything up because the
// registry file's folder cannot be written (the keys of what it would make could
// not be kept).
constexpr int kKVExitRegistryUnwritable = 5;
// The open-file limit a run asks for (as far as the hard limit allows): every
// package of the user's Downloads folder holds an open file.
constexpr unsigned kKVOpenFileLimit = 65536;
// Raises the soft open-file limit towards kKVOpenFileLimit (never lowers it).
void KVRaiseOpenFileLimit();
// The exit code of a run stopped because a folder the program keeps its files
// in has a path too long for the files below it.
constexpr int kKVExitPathTooLong = 6;
// The exit code of a run without a desktop display and without a display
// back end named (JQ_DISPLAY), and the line it says.
constexpr int kKVExitNeedsDesktop = 7;
constexpr const char* kKVNeedsDesktopText =
    "KV2 Roomwright needs a desktop (no DISPLAY or WAYLAND_DISPLAY is set). To run it without one, set "
    "JQ_DISPLAY=headless: it then runs until SIGINT or SIGTERM, or until the scripted input that "
    "JQ_HEADLESS_INPUT names has ended.";
// The exit code of a run stopped because a folder the program keeps its files
// in has a name the file layer cannot keep apart (a backslash in it).
constexpr int kKVExitFolderUnusable = 8;
// True when the program would draw nowhere: no back end named and no desktop.
bool KVNeedsDesktop(const char* display, const char* x11, const char* wayland);
// The room the program's files take below the user's documents folder and the
// registry file's folder (the longest is the stand-in game's catalog package,
// 84 bytes), and the longest path the system opens.
constexpr size_t kKVUserFileRoom = 128;
constexpr size_t kKVLongestPath = 4095;
// The first of the user's folders the program keeps its files in (documents,
// the registry file's folder) whose path leaves no room for those files below
// it within kKVLongestPath bytes; false when all fit.
bool KVFindTooLongUserFolder(std::string& folder);

class cJQCommandLine;
// Without "memoryReport" on the command line (a switch or an option), the
// memory report's allocation tracking is switched off.
void KVApplyMemoryReportSwitch(cJQCommandLine& commandLine);
