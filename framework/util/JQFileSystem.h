#pragma once
// File-system operations by path: existence, attributes, delete, move, copy,
// touch, size, time stamps, temporary files, free space, volume label and the
// validity of a file name. Paths are UTF-8 framework strings with '\' or '/'
// separators. None keeps state; each reports through its result and leaves
// its out string unchanged on failure. The Windows error number of a failure
// can be read with JQGetLastFileError on the same thread.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"

// Attribute request flags.
constexpr uint32 kJQAttrWritable = 0x2;
constexpr uint32 kJQAttrDirectory = 0x8;
constexpr uint32 kJQAttrShortcut = 0x10;
constexpr uint32 kJQAttrArchive = 0x20;
constexpr uint32 kJQAttrHidden = 0x40;
constexpr uint32 kJQAttrSystem = 0x80;
constexpr uint32 kJQAttrSkipShortcutTest = 0x400;
constexpr uint32 kJQAttrReadOnly = 0x1000;

// The Windows attribute bits the requests test and change.
constexpr uint32 kJQFileAttributeReadOnly = 0x1;
constexpr uint32 kJQFileAttributeHidden = 0x2;
constexpr uint32 kJQFileAttributeSystem = 0x4;
constexpr uint32 kJQFileAttributeDirectory = 0x10;
constexpr uint32 kJQFileAttributeArchive = 0x20;
constexpr uint32 kJQFileAttributeNormal = 0x80;
constexpr uint32 kJQInvalidFileAttributes = 0xFFFFFFFF;

// Kinds of JQGetFileTime.
constexpr sint32 kJQFileTimeCreation = 1;
constexpr sint32 kJQFileTimeModification = 2;
constexpr sint32 kJQFileTimeAccess = 3;

uint32 JQGetLastFileError();

bool JQFileExists(const cIJQString& path);
// The Windows attribute word of the path, kJQInvalidFileAttributes when it
// cannot be read.
uint32 JQGetFileAttributeWord(const cIJQString& path);
bool JQCheckFileAttributes(const cIJQString& path, uint32 flags);
bool JQSetFileAttributes(const cIJQString& path, uint32 flags, bool set);
bool JQDeleteFile(const cIJQString& path);
// Fails when the target exists.
bool JQMoveFile(const cIJQString& oldPath, const cIJQString& newPath);
// Without overwrite an existing target makes it fail and stays as it was.
bool JQCopyFile(const cIJQString& sourcePath, const cIJQString& targetPath, bool overwrite);
// Opens the path, creating it when missing; truncates when asked.
bool JQTouchFile(const cIJQString& path, bool truncate);
// The size of the named file; 0xFFFFFFFF when nothing is found, and also for a
// file of 4 GiB or more, which 32-bit sizes cannot describe.
uint32 JQGetFileSize(const cIJQString& path);
// Seconds since 1 January 1970 UTC; 0 for another kind or a missing file.
uint32 JQGetFileTime(const cIJQString& path, sint32 kind);
// The temporary folder, ending with a separator.
bool JQGetTempPath(cIJQString& out);
// Creates a new empty temporary file, exclusively (a name that exists is never
// reused), in the temporary folder: prefix (the name's text, "WK_" when empty,
// cut to 244 bytes), a number, then the extension (".tmp" when null). On
// success the path goes into `name`.
bool JQMakeTempFile(cIJQString& name, const char* extension);
// The same in the given folder, whose text must end with a separator.
bool JQMakeTempFileIn(const cIJQString& directory, cIJQString& name, const char* extension);
// Bytes free to the caller on the volume of the path; 0 on failure.
uint64 JQGetDiskFreeSpace(const cIJQString& path);
bool JQGetVolumeLabel(const cIJQString& path, cIJQString& out);
// False for the nine characters no name may hold.
bool JQIsValidFileNameChar(char c);
// Checks the characters, the reserved device names (for the file systems
// "FAT", "HPFS" and "NTFS"; "FAT" when none is given) and that the name holds
// something besides dots and blanks.
bool JQIsValidFileName(const cIJQString& name, const char* fileSystemName = nullptr);
