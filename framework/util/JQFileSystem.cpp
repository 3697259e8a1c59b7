#include "framework/util/JQFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/util/JQFile.h"
#include "framework/util/JQFileOS.h"
#include "framework/util/JQPath.h"
#include "framework/util/JQSystemPath.h"

namespace {

std::string SystemPath(const cIJQString& path, bool forCreate = false) {
  return JQToSystemPath(path.ToChar(), forCreate);
}

uint32 ErrnoToWindows() {
  switch (errno) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EROFS: return 19;
    case EBUSY:
    case ETXTBSY: return 32;
    case EEXIST: return 183;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    case ENOTEMPTY: return 145;
    case EXDEV: return 17;
    case EINVAL: return 87;
    default: return 31;
  }
}

bool FailWithErrno() {
  nJQFileOS::SetLastError(ErrnoToWindows());
  return false;
}

bool Fail(uint32 error) {
  nJQFileOS::SetLastError(error);
  return false;
}

bool EndsWithLnk(const char* text) {
  const size_t length = std::strlen(text);
  return length >= 4 && strcasecmp(text + length - 4, ".lnk") == 0;
}

// Copies the bytes of one open file to another.
bool CopyContents(int from, int to) {
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(from, block, sizeof(block));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    ssize_t put = 0;
    while (put < got) {
      const ssize_t n = ::write(to, block + put, static_cast<size_t>(got - put));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      put += n;
    }
  }
}

}  // namespace

uint32 JQGetLastFileError() { return nJQFileOS::LastError(); }

uint32 JQGetFileAttributeWord(const cIJQString& path) {
  const std::string systemPath = SystemPath(path);
  struct stat st;
  if (systemPath.empty() || ::stat(systemPath.c_str(), &st) != 0) {
    FailWithErrno();
    return kJQInvalidFileAttributes;
  }
  uint32 word = 0;
  if (S_ISDIR(st.st_mode)) {
    word |= kJQFileAttributeDirectory;
  } else {
    word |= kJQFileAttributeArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) word |= kJQFileAttributeReadOnly;
  const size_t slash = systemPath.find_last_of('/', systemPath.size() > 1 ? systemPath.size() - 2 : 0);
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (nameStart < systemPath.size() && systemPath[nameStart] == '.' &&
      systemPath.compare(nameStart, std::string::npos, ".") != 0 &&
      systemPath.compare(nameStart, std::string::npos, "..") != 0) {
    word |= kJQFileAttributeHidden;
  }
  return word;
}

bool JQFileExists(const cIJQString& path) {
  return JQGetFileAttributeWord(path) != kJQInvalidFileAttributes;
}

bool JQCheckFileAttributes(const cIJQString& path, uint32 flags) {
  // A path whose attributes cannot be read is tested as if every bit were set.
  const uint32 word = JQGetFileAttributeWord(path) & 0xFF;
  if ((flags & kJQAttrWritable) && (word & kJQFileAttributeReadOnly)) return false;
  if ((flags & kJQAttrDirectory) && !(word & kJQFileAttributeDirectory)) return false;
  if ((flags & kJQAttrShortcut) && !(flags & kJQAttrSkipShortcutTest) && !EndsWithLnk(path.ToChar())) {
    return false;
  }
  if ((flags & kJQAttrArchive) && !(word & kJQFileAttributeArchive)) return false;
  if ((flags & kJQAttrHidden) && !(word & kJQFileAttributeHidden)) return false;
  if ((flags & kJQAttrSystem) && !(word & kJQFileAttributeSystem)) return false;
  if ((flags & kJQAttrReadOnly) && !(word & kJQFileAttributeReadOnly)) return false;
  return true;
}

bool JQSetFileAttributes(const cIJQString& path, uint32 flags, bool set) {
  if (flags & (kJQAttrDirectory | kJQAttrShortcut)) return false;
  const uint32 old = JQGetFileAttributeWord(path);
  uint32 word = old;
  auto apply = [&](uint32 request, uint32 bit, bool on) {
    if (flags & request) word = on ? (word | bit) : (word & ~bit);
  };
  apply(kJQAttrWritable, kJQFileAttributeReadOnly, !set);
  apply(kJQAttrArchive, kJQFileAttributeArchive, set);
  apply(kJQAttrHidden, kJQFileAttributeHidden, set);
  apply(kJQAttrSystem, kJQFileAttributeSystem, set);
  apply(kJQAttrReadOnly, kJQFileAttributeReadOnly, set);
  if (word == old) return true;
  if (old == kJQInvalidFileAttributes) return Fail(2);
  // Only the read-only bit is kept by this file system (as the owner's write
  // permission); the others cannot be stored and are refused.
  if ((word ^ old) & ~kJQFileAttributeReadOnly) return Fail(50);
  const std::string systemPath = SystemPath(path);
  struct stat st;
  if (::stat(systemPath.c_str(), &st) != 0) return FailWithErrno();
  mode_t mode = st.st_mode & 07777;
  mode = (word & kJQFileAttributeReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(systemPath.c_str(), mode) != 0) return FailWithErrno();
  return true;
}

bool JQDeleteFile(const cIJQString& path) {
  const std::string systemPath = SystemPath(path);
  struct stat st;
  if (::lstat(systemPath.c_str(), &st) != 0) return FailWithErrno();
  if (S_ISDIR(st.st_mode)) return Fail(5);
  // A read-only file cannot be deleted.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Fail(5);
  if (::unlink(systemPath.c_str()) != 0) return FailWithErrno();
  return true;
}

bool JQMoveFile(const cIJQString& oldPath, const cIJQString& newPath) {
  const std::string from = SystemPath(oldPath);
  const std::string to = SystemPath(newPath, true);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return FailWithErrno();
  if (::lstat(to.c_str(), &st) == 0) return Fail(183);
  if (::link(from.c_str(), to.c_str()) == 0) {
    // Linked without replacing anything: drop the old name.
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return Fail(183);
  if (errno == ENOENT) return FailWithErrno();
  if (errno == EXDEV) {
    // Another volume: copy, then delete the original.
    if (!JQCopyFile(oldPath, newPath, false)) return false;
    ::unlink(from.c_str());
    return true;
  }
  // Folders and file systems without hard links: rename, after the test above.
  if (::rename(from.c_str(), to.c_str()) != 0) return FailWithErrno();
  return true;
}

bool JQCopyFile(const cIJQString& sourcePath, const cIJQString& targetPath, bool overwrite) {
  const std::string from = SystemPath(sourcePath);
  const std::string to = SystemPath(targetPath, true);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailWithErrno();
  struct stat source;
  if (::fstat(in, &source) != 0 || S_ISDIR(source.st_mode)) {
    ::close(in);
    return Fail(5);
  }
  struct stat target;
  if (::stat(to.c_str(), &target) == 0) {
    if (!overwrite) {
      ::close(in);
      return Fail(80);
    }
    // Copying a file onto itself would empty it.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      ::close(in);
      return Fail(32);
    }
    if ((target.st_mode & S_IWUSR) == 0) {
      ::close(in);
      return Fail(5);
    }
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL),
                         source.st_mode & 0777);
  if (out < 0) {
    const uint32 error = errno == EEXIST ? 80 : ErrnoToWindows();
    ::close(in);
    return Fail(error);
  }
  bool ok = CopyContents(in, out);
  if (!ok) nJQFileOS::SetLastError(ErrnoToWindows());
  ::close(in);
  if (::close(out) != 0 && ok) ok = FailWithErrno();
  return ok;
}

bool JQTouchFile(const cIJQString& path, bool truncate) {
  const std::string systemPath = SystemPath(path, true);
  const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FailWithErrno();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(5);
  }
  ::close(fd);
  if (truncate && ::truncate(systemPath.c_str(), 0) != 0) return FailWithErrno();
  return true;
}

uint32 JQGetFileSize(const cIJQString& path) {
  const std::string systemPath = SystemPath(path);
  struct stat st;
  if (systemPath.empty() || ::stat(systemPath.c_str(), &st) != 0) {
    FailWithErrno();
    return 0xFFFFFFFFu;
  }
  if (S_ISDIR(st.st_mode)) return 0;
  if (static_cast<uint64>(st.st_size) >= 0xFFFFFFFFull) {
    Fail(223);
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32>(st.st_size);
}

uint32 JQGetFileTime(const cIJQString& path, sint32 kind) {
  if (kind < kJQFileTimeCreation || kind > kJQFileTimeAccess) return 0;
  const std::string systemPath = SystemPath(path);
  struct stat st;
  if (::stat(systemPath.c_str(), &st) != 0) return 0;
  if (kind == kJQFileTimeCreation) {
    struct statx sx;
    if (::statx(AT_FDCWD, systemPath.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
      return static_cast<uint32>(sx.stx_btime.tv_sec);
    }
    return static_cast<uint32>(st.st_ctime);
  }
  return static_cast<uint32>(kind == kJQFileTimeModification ? st.st_mtime : st.st_atime);
}

bool JQGetTempPath(cIJQString& out) {
  // Temporary files live in a folder of the user's own, never shared with
  // other users, so that names in it cannot be taken over by them.
  const char* base = std::getenv("TMPDIR");
  std::string folder = (base && *base) ? base : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/jq-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FailWithErrno();
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return FailWithErrno();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return Fail(5);
  folder += '/';
  out.AssignChars(folder.data(), static_cast<uint32>(folder.size()));
  return true;
}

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
    if (error != 80 && error != kJQFileErrorAlreadyExists) return Fail(error);
  }
  return Fail(80);
}

bool JQMakeTempFile(cIJQString& name, const char* extension) {
  cJQString folder;
  if (!JQGetTempPath(folder)) return false;
  return JQMakeTempFileIn(folder, name, extension);
}

uint64 JQGetDiskFreeSpace(const cIJQString& path) {
  const char* text = path.ToChar();
  // Drive letters name no volume on this system.
  if (std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return 0;
  std::string systemPath = SystemPath(path);
  if (systemPath.empty()) systemPath = ".";
  struct statvfs vfs;
  // The nearest existing folder of the path tells its volume.
  while (::statvfs(systemPath.c_str(), &vfs) != 0) {
    const size_t slash = systemPath.find_last_of('/');
    if (slash == std::string::npos) {
      systemPath = ".";
    } else if (slash == 0) {
      systemPath = "/";
    } else {
      systemPath.resize(slash);
    }
    if (systemPath == "." || systemPath == "/") {
      if (::statvfs(systemPath.c_str(), &vfs) != 0) return 0;
      break;
    }
  }
  return static_cast<uint64>(vfs.f_bavail) * static_cast<uint64>(vfs.f_frsize);
}

bool JQGetVolumeLabel(const cIJQString& path, cIJQString& out) {
  // Volume labels belong to drive roots, which paths here do not have.
  cJQString root;
  if (!JQGetPathRoot(path, root)) return false;
  (void)out;
  return Fail(15);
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
