#pragma once
// Process and system facts: environment, module file name, user and computer names,
// special folders, GUIDs, version, debugger presence, debug output and process exit.
#include <string>
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// Windows semantics: returns the length copied (without NUL) when it fits, else the size
// needed (with NUL) and copies nothing; 0 with ERROR_ENVVAR_NOT_FOUND when unset.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
// value null removes the variable.
BOOL SetEnvironmentVariableA(const char* name, const char* value);

// Full path of the running executable (/proc/self/exe), UTF-8. Module 0 only.
// Returns the length copied; when it does not fit the path is cut to size-1 bytes,
// the result is size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HINSTANCE module, char* buffer, DWORD size);
// The executable's instance handle (a non-null token).
HINSTANCE GetModuleHandleA(const char* name);

// Login name (getpwuid, else $USER). *size: buffer size in; length with NUL out.
// FALSE with ERROR_INSUFFICIENT_BUFFER (and *size the size needed) when it does not fit.
BOOL GetUserNameA(char* buffer, DWORD* size);
// Host name; *size in: buffer size; out: length without NUL (size needed with NUL on failure).
BOOL GetComputerNameA(char* buffer, DWORD* size);

// Shell folder ids (CSIDL numbers) and what they become here:
//   CSIDL_PERSONAL (5)          $XDG_DOCUMENTS_DIR (user-dirs.dirs), else ~/Documents
//   CSIDL_DESKTOPDIRECTORY (16) $XDG_DESKTOP_DIR, else ~/Desktop
//   CSIDL_APPDATA (26)          $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_LOCAL_APPDATA (28)    $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_COMMON_APPDATA (35)   $XDG_DATA_HOME as well (no system-wide writable folder)
//   CSIDL_COMMON_DOCUMENTS (46) the documents folder as well
//   CSIDL_COMMON_DESKTOPDIRECTORY (25) the desktop folder
//   CSIDL_MYMUSIC (13), CSIDL_COMMON_MUSIC (53)  $XDG_MUSIC_DIR, else ~/Music
//   CSIDL_PROGRAMS (2), CSIDL_COMMON_PROGRAMS (23) ~/.local/share/applications
//   CSIDL_FONTS (20)            /usr/share/fonts
//   CSIDL_DESKTOP (0)           the desktop folder; CSIDL_BITBUCKET (10) fails (no recycle bin)
// Folders are not created here (CSIDL_FLAG_CREATE makes them, with parents).
inline constexpr int CSIDL_DESKTOP = 0;
inline constexpr int CSIDL_PROGRAMS = 2;
inline constexpr int CSIDL_PERSONAL = 5;
inline constexpr int CSIDL_BITBUCKET = 10;
inline constexpr int CSIDL_MYMUSIC = 13;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 16;
inline constexpr int CSIDL_FONTS = 20;
inline constexpr int CSIDL_COMMON_PROGRAMS = 23;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 46;
inline constexpr int CSIDL_COMMON_MUSIC = 53;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
// The bytes SHGetFolderPathA may write: a path as long as the system opens
// (PATH_MAX, with its terminating zero).
inline constexpr DWORD kJQFolderPathBytes = 4096;
// path receives the folder (UTF-8, no trailing separator) in kJQFolderPathBytes
// bytes. S_OK, or E_FAIL for a folder whose path does not fit (or that cannot be
// made), E_INVALIDARG for an unknown id.
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path);
// Stand-in for the Windows directory: "/usr/share" (so "Fonts" resolves to its fonts).
DWORD GetWindowsDirectoryA(char* buffer, DWORD size);

// Home folder of the user (never empty: $HOME, else getpwuid, else "/").
std::string JQHomeDirectory();

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
// A random (version 4) GUID from /dev/urandom (getrandom). E_FAIL when no random source answers.
HRESULT CoCreateGuid(GUID* out);

// Version word as GetVersion gives it: major in the low byte, minor in the next, build in
// the high word with the top bit clear (a current system, never the old consumer line).
DWORD GetVersion();

// Writes the text to stderr as a debugger would show it, one message a line
// (a line end is added to a text without one), and to the hook when set.
void OutputDebugStringA(const char* text);
using JQDebugOutputHook = void (*)(const char* text, void* user);
void JQSetDebugOutputHook(JQDebugOutputHook hook, void* user);
// True when a tracer (debugger) is attached (TracerPid in /proc/self/status).
BOOL IsDebuggerPresent();
// Flushes stdio and ends the process at once with the code (no static destructors).
[[noreturn]] void ExitProcess(UINT code);

}  // namespace nJQWin
