#pragma once
// Files and directories with Windows semantics on POSIX.
//
// Every path argument is UTF-8; '\' and '/' both separate; an existing file or folder
// is found whatever the letter case of the path given (JQResolvePath), a new one is
// made with the case given for its last part inside the resolved folder.
// Failures return FALSE / INVALID_HANDLE_VALUE / 0xFFFFFFFF and set GetLastError:
// ERROR_FILE_NOT_FOUND (2), ERROR_PATH_NOT_FOUND (3, a folder on the way is missing),
// ERROR_ACCESS_DENIED (5), ERROR_SHARING_VIOLATION (32), ERROR_FILE_EXISTS (80),
// ERROR_ALREADY_EXISTS (183), ERROR_DISK_FULL (112), ERROR_DIR_NOT_EMPTY (145) ...
#include "platform/win/JQWinTime.h"
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes: enforced between handles of this process (a second open whose access
// an earlier handle does not share, or whose share mode does not allow an earlier
// handle's access, fails with ERROR_SHARING_VIOLATION). Not enforced across processes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;         // fails with ERROR_FILE_EXISTS (80) when present
inline constexpr DWORD CREATE_ALWAYS = 2;      // truncates; last error 183 when it existed, else 0
inline constexpr DWORD OPEN_EXISTING = 3;      // ERROR_FILE_NOT_FOUND when missing
inline constexpr DWORD OPEN_ALWAYS = 4;        // last error 183 when it existed, else 0
inline constexpr DWORD TRUNCATE_EXISTING = 5;  // needs GENERIC_WRITE
// Attributes. Read-only is the owner-write bit being clear; directory is S_ISDIR.
// Hidden, system and archive are remembered in an extended attribute when the file
// system supports it (else setting them fails with ERROR_NOT_SUPPORTED).
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symbolic link (never followed)
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
// Seek origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
// MoveFileExA flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MAX_PATH = 260;

// ---- Open files ----
// security, flagsAndAttributes and templateFile are accepted and ignored.
// Opening a directory fails with ERROR_ACCESS_DENIED; asking write access to a
// read-only file fails with ERROR_ACCESS_DENIED (also for root, as on Windows).
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to count bytes; fewer only at the end of the file (interrupted and partial
// system reads are continued). TRUE with *done == 0 at the end of the file.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped);
// Reads up to count bytes at the given offset without moving the file pointer (one
// positional system read); fewer only at the end of the file. An extension of this
// layer for callers that track their own position.
BOOL ReadFileAt(HANDLE file, void* buffer, DWORD count, ULONGLONG offset, DWORD* done);
// Writes all count bytes or fails (ERROR_DISK_FULL, ...); *done tells what was written.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
// Returns the low 32 bits of the new position; highPart (may be null) carries the high
// half in and out. A position before the start fails with ERROR_NEGATIVE_SEEK (131) and
// INVALID_SET_FILE_POINTER, leaving the position unchanged; so does one past 4 GiB - 1
// without highPart (ERROR_INVALID_PARAMETER), which 32 bits cannot report.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* highPart, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
// Sets the end of the file at the current position.
BOOL SetEndOfFile(HANDLE file);
// Writes the system's buffers of the file to disk (fsync).
BOOL FlushFileBuffers(HANDLE file);
// Low 32 bits of the size; highPart (may be null) receives the rest. INVALID_FILE_SIZE on failure.
DWORD GetFileSize(HANDLE file, DWORD* highPart);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Creation (status change), last access and last write times.
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);

// ---- Files by path ----
DWORD GetFileAttributesA(const char* path);  // follows no symbolic link at the last part
BOOL SetFileAttributesA(const char* path, DWORD attributes);
BOOL DeleteFileA(const char* path);  // ERROR_ACCESS_DENIED for a read-only file or a folder
// failIfExists TRUE: an existing target gives ERROR_FILE_EXISTS and stays as it was.
// The copy keeps the source's attributes and modification time.
BOOL CopyFileA(const char* source, const char* target, BOOL failIfExists);
// Moves a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing target gives
// ERROR_ALREADY_EXISTS; across file systems only with MOVEFILE_COPY_ALLOWED (files).
BOOL MoveFileExA(const char* source, const char* target, DWORD flags);
BOOL MoveFileA(const char* source, const char* target);

// Facts about a path without opening it (lstat: a link is reported, not followed).
struct sJQFileFacts {
  DWORD attributes;
  ULONGLONG size;
  std::int64_t creationTime;  // seconds since 1970 UTC (status change time on Linux)
  std::int64_t accessTime;
  std::int64_t writeTime;
};
BOOL JQGetFileFacts(const char* path, sJQFileFacts* out);
// The size and times alone (attributes left 0), one look at the entry.
BOOL JQGetFileTimesAndSize(const char* path, sJQFileFacts* out);

// ---- Temporary files and volumes ----
// The user's private temporary folder ($TMPDIR/roomwright-<uid>/ made 0700 and checked
// to belong to the user, else /tmp/...), with a trailing '/'. Returns the length
// written (without NUL), the size needed when size is too small, 0 on failure.
DWORD GetTempPathA(DWORD size, char* buffer);
// Makes a new empty file "<folder><prefix up to 3 chars><hex>.tmp" exclusively
// (O_EXCL, mode 0600) and returns its number; unique 0 picks one, else the name is
// formed from unique and not created. buffer must hold MAX_PATH * 4 bytes (UTF-8 paths).
UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* buffer);
// Bytes available to the caller, total bytes and free bytes on the volume of the
// folder (the nearest existing folder of the path). Any out pointer may be null.
BOOL GetDiskFreeSpaceExA(const char* folder, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);
// The file-system name of the folder's volume: "NTFS" for the native Linux file systems
// (ext4, btrfs, xfs, tmpfs, ...), whose folder times move with every entry change as on
// NTFS; "FAT32" for vfat; "nfs", "fuse", "cifs" or "unknown" otherwise. The label is empty.
BOOL GetVolumeInformationA(const char* root, char* label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* fsFlags, char* fsName, DWORD fsNameSize);

// ---- Directories ----
// One level; ERROR_ALREADY_EXISTS when present, ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryA(const char* path, void* security);
// Creates the folder and every missing parent. Returns ERROR_SUCCESS,
// ERROR_ALREADY_EXISTS (the folder was there), or the error of the failing step.
int SHCreateDirectoryExA(HWND owner, const char* path, void* security);
// An empty folder only: ERROR_DIR_NOT_EMPTY otherwise; ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryA(const char* path);
// The process's current folder with a trailing '/' not added; same return rule as GetTempPathA.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL SetCurrentDirectoryA(const char* path);

// ---- Directory search ----
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH * 4];  // UTF-8 names of up to 255 characters
};
// pattern: folder + name pattern with '*' (any run of characters) and '?' (one
// character, of however many bytes in UTF-8); "*.*" matches every name, also those without
// a dot, and a pattern ending in ".*" the name without an extension too ("name.*" finds
// "name"). The name pattern matches without regard to case. Entries come in the
// order the file system gives them, "." and ".." included as it reports them; entries
// are examined with lstat, so links are reported (FILE_ATTRIBUTE_REPARSE_POINT, never
// the directory bit) and never followed. A pattern without wildcards finds that one entry
// (in any letter case). No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND;
// missing folder: ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);
// The same search for listings that need names and kinds only: the same pattern rules,
// order, entries and errors, but no entry is examined on its own where the file system
// gives the entry's type in the folder (which, like lstat, never follows a link). name
// stays valid until the next call on the search or FindClose; link entries are never
// directories.
struct sJQFindName {
  const char* name;
  BOOL directory;
  BOOL link;
};
HANDLE JQFindFirstName(const char* pattern, sJQFindName* out);
BOOL JQFindNextName(HANDLE search, sJQFindName* out);

// ---- Change notifications (directory watcher) ----
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x8;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;
// A waitable handle (WaitForSingleObject / WaitForMultipleObjects) signalled when a
// change of the kinds asked happens in the folder (or its subtree). Built on inotify.
HANDLE FindFirstChangeNotificationA(const char* path, BOOL watchSubtree, DWORD filter);
// Re-arms the handle after a signalled wait.
BOOL FindNextChangeNotification(HANDLE change);
BOOL FindCloseChangeNotification(HANDLE change);

}  // namespace nJQWin
