/*
 * Wraps Windows-style file calls behind functions that take framework strings and answer with a
 * bool, a number or an attribute word. Existence, checking and changing of attributes go through
 * one attribute lookup, so links to folders look alike to them. The temporary-file functions build
 * on each other: the folder is found first, then names are tried in it until one can be created.
 * Nothing is kept between calls except the thread's last error, which the wrapped calls or Fail
 * leave behind for JQGetLastFileError.
 */
#include "framework/util/JQFileSystem.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/util/JQFile.h"
#include "framework/util/JQFileOS.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQSystemPath.h"
#include "platform/win/JQWinFile.h"

using namespace nJQWin;

namespace {

// Records the error number and yields false, so a failing path can do both in one return
// statement.
bool Fail(uint32 error) {
  nJQWin::SetLastError(error);
  return false;
}

// The length test comes first because the comparison starts four bytes before the end; a shorter
// text would put that start before the buffer. The compare ignores case, so "Game.LNK" matches.
bool EndsWithLnk(const char* text) {
  const size_t length = std::strlen(text);
  return length >= 4 && strcasecmp(text + length - 4, ".lnk") == 0;
}

}  // namespace

uint32 JQGetLastFileError() { return nJQWin::GetLastError(); }

// Gives the attribute word unchanged for ordinary paths. Only a reparse point costs a second
// lookup, which may add the directory bit.
uint32 JQGetFileAttributeWord(const cIJQString& path) {
  uint32 word = GetFileAttributesA(path.ToChar());
  if (word != kJQInvalidFileAttributes && (word & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link to a folder is a folder to those who test it by name, as on
    // Windows; tree walks see the link itself and never follow it.
    struct stat st;
    // stat follows the link and so describes its target. When the target is missing stat fails,
    // and the link keeps its own word.
    if (::stat(JQToSystemPath(path.ToChar(), false).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      word |= kJQFileAttributeDirectory;
    }
  }
  return word;
}

bool JQFileExists(const cIJQString& path) {
  return JQGetFileAttributeWord(path) != kJQInvalidFileAttributes;
}

// Each requested flag must hold, so the first one that does not ends the test, and flags of 0 give
// true. For an unreadable path the word becomes 0xFF: a writable request then fails, since the
// read-only bit appears set, while a directory or hidden request passes. Callers who need a real
// file must also ask JQFileExists.
bool JQCheckFileAttributes(const cIJQString& path, uint32 flags) {
  // A path whose attributes cannot be read is tested as if every bit were set.
  const uint32 word = JQGetFileAttributeWord(path) & 0xFF;
  if ((flags & kJQAttrWritable) && (word & kJQFileAttributeReadOnly)) return false;
  if ((flags & kJQAttrDirectory) && !(word & kJQFileAttributeDirectory)) return false;
  // The shortcut request looks only at the name's ending, not at any attribute bit, and the skip
  // flag turns even that off.
  if ((flags & kJQAttrShortcut) && !(flags & kJQAttrSkipShortcutTest) && !EndsWithLnk(path.ToChar())) {
    return false;
  }
  if ((flags & kJQAttrArchive) && !(word & kJQFileAttributeArchive)) return false;
  if ((flags & kJQAttrHidden) && !(word & kJQFileAttributeHidden)) return false;
  if ((flags & kJQAttrSystem) && !(word & kJQFileAttributeSystem)) return false;
  if ((flags & kJQAttrReadOnly) && !(word & kJQFileAttributeReadOnly)) return false;
  return true;
}

// Directory and shortcut requests are refused before anything is read, because neither is a bit
// that can be switched here. The other requests edit a copy of the current word, so unrequested
// bits survive.
bool JQSetFileAttributes(const cIJQString& path, uint32 flags, bool set) {
  if (flags & (kJQAttrDirectory | kJQAttrShortcut)) return false;
  const uint32 old = JQGetFileAttributeWord(path);
  uint32 word = old;
  auto apply = [&](uint32 request, uint32 bit, bool on) {
    if (flags & request) word = on ? (word | bit) : (word & ~bit);
  };
  // Writable is the read-only bit inverted, hence !set. With word 0x21, a writable request and set
  // true, the result is 0x20. The read-only request is applied last, so it wins when both are
  // given.
  apply(kJQAttrWritable, kJQFileAttributeReadOnly, !set);
  apply(kJQAttrArchive, kJQFileAttributeArchive, set);
  apply(kJQAttrHidden, kJQFileAttributeHidden, set);
  apply(kJQAttrSystem, kJQFileAttributeSystem, set);
  apply(kJQAttrReadOnly, kJQFileAttributeReadOnly, set);
  if (word == old) return true;
  return SetFileAttributesA(path.ToChar(), word) != 0;
}

bool JQDeleteFile(const cIJQString& path) { return DeleteFileA(path.ToChar()) != 0; }

bool JQMoveFile(const cIJQString& oldPath, const cIJQString& newPath) {
  return MoveFileExA(oldPath.ToChar(), newPath.ToChar(), MOVEFILE_COPY_ALLOWED) != 0;
}

bool JQCopyFile(const cIJQString& sourcePath, const cIJQString& targetPath, bool overwrite) {
  // The last argument of CopyFileA means "fail if the target exists", the opposite of overwrite,
  // so the value is swapped.
  return CopyFileA(sourcePath.ToChar(), targetPath.ToChar(), overwrite ? FALSE : TRUE) != 0;
}

bool JQTouchFile(const cIJQString& path, bool truncate) {
  // Write access is requested only for truncation, so a plain touch needs no more than read access
  // to an existing file.
  const DWORD access = GENERIC_READ | (truncate ? GENERIC_WRITE : 0);
  HANDLE handle = CreateFileA(path.ToChar(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (truncate) {
    // SetEndOfFile cuts at the current position, so the pointer is moved to the start first.
    LARGE_INTEGER zero{0};
    SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
  }
  CloseHandle(handle);
  return true;
}

// Reads the size from the directory search entry, so the file itself is not opened. The search
// handle is closed before the size is judged, so no return path leaks it. A file of exactly 4 GiB
// has high part 1 and low part 0 and would otherwise pass for empty; a low part of 0xFFFFFFFF is
// refused because it equals the failure result.
uint32 JQGetFileSize(const cIJQString& path) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(path.ToChar(), &data);
  if (search == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
  FindClose(search);
  // 32-bit sizes cannot describe a file of 4 GiB or more.
  if (data.nFileSizeHigh != 0 || data.nFileSizeLow == 0xFFFFFFFFu) return Fail(223), 0xFFFFFFFFu;
  return data.nFileSizeLow;
}

uint32 JQGetFileTime(const cIJQString& path, sint32 kind) {
  if (kind < kJQFileTimeCreation || kind > kJQFileTimeAccess) return 0;
  sJQFileFacts facts;
  if (!JQGetFileTimesAndSize(path.ToChar(), &facts)) return 0;
  const std::int64_t seconds = kind == kJQFileTimeCreation       ? facts.creationTime
                               : kind == kJQFileTimeModification ? facts.writeTime
                                                                 : facts.accessTime;
  // Only the low 32 bits are kept, so a time of 2^32 + 5 seconds comes back as 5.
  return static_cast<uint32>(seconds);
}

bool JQGetTempPath(cIJQString& out) {
  // The platform's temporary folder is private to the user.
  char buffer[MAX_PATH * 4];
  const DWORD length = GetTempPathA(sizeof(buffer), buffer);
  // GetTempPathA returns the size it needs when the buffer is too small, so a length at or above
  // the buffer size means no usable text was written.
  if (length == 0 || length >= sizeof(buffer)) return false;
  out.AssignChars(buffer, length);
  return true;
}

// Here name is both input and output: its text is copied as the prefix and replaced only once a
// file has been created. Numbers start at the current time in seconds and count down, so with 1000
// taken the next try is 999.
bool JQMakeTempFileIn(const cIJQString& directory, cIJQString& name, const char* extension) {
  cJQString prefix(name);
  JQTruncateUTF8(prefix, 244);
  if (prefix.IsEmpty()) prefix = "WK_";
  const char* ext = extension ? extension : ".tmp";
  long number = static_cast<long>(std::time(nullptr));
  for (int attempt = 0; attempt < 10000; ++attempt, --number) {
    cJQString path;
    path.Format("%s%s%ld%s", directory.ToChar(), prefix.ToChar(), number, ext);
    cJQFile file(path);
    // Create-new settles a race between two callers: the loser moves on.
    if (file.Open(kJQFileRead | kJQFileWrite, kJQFileCreateNew, 0)) {
      file.Close();
      name.AssignChars(path.Data(), path.Length());
      return true;
    }
    const uint32 error = file.GetLastError();
    // Only a name already in use is worth another number. Other errors, such as a missing folder,
    // would repeat for each attempt, so they end the search at once.
    if (error != ERROR_FILE_EXISTS && error != kJQFileErrorAlreadyExists) return Fail(error);
  }
  return Fail(ERROR_FILE_EXISTS);
}

bool JQMakeTempFile(cIJQString& name, const char* extension) {
  cJQString folder;
  if (!JQGetTempPath(folder)) return false;
  return JQMakeTempFileIn(folder, name, extension);
}

uint64 JQGetDiskFreeSpace(const cIJQString& path) {
  // The cast to unsigned char is needed because isalpha is undefined for negative values, which
  // UTF-8 bytes can be. An empty path asks about the current directory.
  const char* text = path.ToChar();
  // Drive letters name no volume on this system.
  if (std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return 0;
  ULONGLONG freeToCaller = 0;
  if (!GetDiskFreeSpaceExA(text[0] ? text : ".", &freeToCaller, nullptr, nullptr)) return 0;
  return freeToCaller;
}

bool JQGetVolumeLabel(const cIJQString& path, cIJQString& out) {
  // Volume labels belong to drive roots, which paths here do not have.
  cJQString root;
  if (!JQGetPathRoot(path, root)) return false;
  char label[MAX_PATH];
  if (!GetVolumeInformationA(root.ToChar(), label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0)) {
    return false;
  }
  out.AssignCString(label);
  return true;
}

bool JQIsValidFileNameChar(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return false;
    default:
      return true;
  }
}

// An empty name is refused by the last loop, which finds no character other than a dot or blank.
bool JQIsValidFileName(const cIJQString& name, const char* fileSystemName) {
  static const char* const kReserved[] = {
      "con",  "prn",  "aux",  "clock$", "nul",  "com1", "com2", "com3",
      "com4", "com5", "com6", "com7",   "com8", "com9", "lpt1", "lpt2",
      "lpt3", "lpt4", "lpt5", "lpt6",   "lpt7", "lpt8", "lpt9"};
  const uint32 length = name.Length();
  if (length > 256) return true;
  const char* text = name.ToChar();
  for (uint32 i = 0; i < length; ++i) {
    if (!JQIsValidFileNameChar(text[i])) return false;
  }
  const char* fs = fileSystemName ? fileSystemName : "FAT";
  if (std::strcmp(fs, "FAT") == 0 || std::strcmp(fs, "HPFS") == 0 || std::strcmp(fs, "NTFS") == 0) {
    cJQString base(name);
    base.MakeLower();
    // Only the part before the first dot is compared, in lower case: "Con.txt" becomes "con" and
    // is refused, while "com10" equals no entry and passes.
    const sint32 dot = base.FindChars(".");
    if (dot >= 0) base.Resize(static_cast<uint32>(dot));
    for (const char* reserved : kReserved) {
      if (base == reserved) return false;
    }
  }
  for (uint32 i = 0; i < length; ++i) {
    if (text[i] != '.' && text[i] != ' ') return true;
  }
  return false;
}
