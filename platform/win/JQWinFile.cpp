/*
 * Implements Windows file, folder, search and change-notification calls with Linux system calls.
 * Functions that take a path have the resolver find the real entry, act on it, and turn errno into
 * a Windows last error. Open files, searches and change watches are kernel objects reached through
 * handles. Open files also register their access and share mode in one table under gShareLock,
 * which opening, copying, moving and deleting consult. CreateFileA, CopyFileA, MoveFileExA,
 * DeleteFileA and the folder creating and removing calls drop the resolver's folder listing after
 * they change an entry.
 */
#include "platform/win/JQWinFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>

#include "platform/win/JQWinInternal.h"
#include "platform/win/JQWinPath.h"
#include "platform/win/JQWinThread.h"

namespace nJQWin {

using namespace detail;

namespace {

// Hidden, system and archive have no counterpart in the POSIX mode, so they live in this extended
// attribute as hexadecimal text. The read-only attribute is not kept here: it is the owner's write
// bit.
constexpr const char* kAttrXattr = "user.jq.attributes";
// Applied both when storing and when reading back, so stray bits in the stored text can never make
// a file look like a folder or a link.
constexpr DWORD kXattrBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// ---- in-process share modes ----
struct sShareEntry {
  // The access the caller asked for. The write access that a truncating open is additionally
  // checked with is not recorded.
  DWORD access;
  DWORD share;
  // Only compared, to find the entry again in cJQFileObj::Close; never dereferenced.
  const void* owner;
};
std::mutex gShareLock;
// Keyed by device and inode, so that one file opened through different paths shares one list.
// There is one entry per open file object, and a list that runs empty is erased.
std::map<std::pair<dev_t, ino_t>, std::vector<sShareEntry>> gShares;

// The test runs both ways: the new open must be allowed by every existing handle, and each
// existing access must be allowed by the new share mode. If a reader is open with FILE_SHARE_READ
// only, a new GENERIC_WRITE open conflicts on the second test, whatever it shares itself.
bool ShareConflict(const std::vector<sShareEntry>& list, DWORD access, DWORD share) {
  for (const auto& e : list) {
    if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(e.share & FILE_SHARE_WRITE)) return true;
    if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((e.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

// Would opening the file (by its identity) with access/share conflict with open handles?
bool ShareConflictFor(const struct stat& st, DWORD access, DWORD share) {
  std::lock_guard lk(gShareLock);
  auto it = gShares.find({st.st_dev, st.st_ino});
  // A file without a list is not open through any handle of this process, so nothing can conflict.
  return it != gShares.end() && ShareConflict(it->second, access, share);
}

// Is the file open in this process by a handle that does not share deletion?
bool DeleteBlocked(const struct stat& st) {
  std::lock_guard lk(gShareLock);
  auto it = gShares.find({st.st_dev, st.st_ino});
  if (it == gShares.end()) return false;
  // A single handle without FILE_SHARE_DELETE is enough to block, however many others allow it.
  for (const auto& e : it->second)
    if (!(e.share & FILE_SHARE_DELETE)) return true;
  return false;
}

// An open file: owns the descriptor and its entry in gShares. Both are given up together in Close,
// which runs when the last handle goes and again from the destructor.
class cJQFileObj : public cJQKernelObject {
 public:
  ~cJQFileObj() override { Close(); }
  // A call still running may hold a shared pointer to the object, so waiting for the destructor
  // would keep the file open and its share mode in force after the caller closed it.
  void OnLastHandleClosed() override { Close(); }
  void Close() {
    // Makes a second Close do nothing.
    if (mFd < 0) return;
    {
      // The share entry goes before the descriptor is closed: while the descriptor is open the
      // inode number cannot pass to another file, so mId still names this one.
      std::lock_guard lk(gShareLock);
      auto it = gShares.find(mId);
      if (it != gShares.end()) {
        auto& v = it->second;
        for (auto e = v.begin(); e != v.end(); ++e)
          if (e->owner == this) {
            // The erase invalidates the iterator, so the loop must end here; an object is
            // registered only once anyway.
            v.erase(e);
            break;
          }
        if (v.empty()) gShares.erase(it);
      }
    }
    ::close(mFd);
    mFd = -1;
  }
  // -1 once closed; FileOf then refuses the object.
  int mFd = -1;
  // What the caller asked for, which can be less than the descriptor allows: a truncating open
  // without write access gets a read-write descriptor. ReadFile and WriteFile therefore check this
  // and not the descriptor.
  DWORD mAccess = 0;
  std::pair<dev_t, ino_t> mId{};
};

// The returned pointer keeps the object alive for the length of the call. The descriptor is
// checked as well, because an object can outlive its last handle in a closed state.
std::shared_ptr<cJQFileObj> FileOf(HANDLE h) {
  auto f = LookupAs<cJQFileObj>(h);
  if (!f || f->mFd < 0) SetLastError(ERROR_INVALID_HANDLE);
  return f && f->mFd >= 0 ? f : nullptr;
}

// Sets the thread's last error and yields FALSE, for the many early exits below.
BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// The same with the error mapped from errno.
BOOL FailErrno() {
  // Reads errno, so it has to come straight after the failed call, before anything else can change
  // it.
  SetLastErrorFromErrno(errno);
  return FALSE;
}

// Reads until count bytes, the end of the file or an error, retrying interrupted calls;
// readSome(dst, want, sofar) is one read or pread. done gets what arrived even on failure.
template <typename F>
BOOL ReadFully(void* buffer, DWORD count, DWORD* done, F readSome) {
  DWORD total = 0;
  auto* p = static_cast<char*>(buffer);
  while (total < count) {
    // A short read is no end: for 100 bytes of which 60 arrived, the next round asks for 40 at p +
    // 60 and passes 60 as the progress, which pread needs because it does not move the file
    // position.
    ssize_t n = readSome(p + total, count - total, total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done) *done = total;
      return FailErrno();
    }
    // The end of the file is a success with fewer bytes; reading at the very end gives TRUE and a
    // count of 0.
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

// For results other than found: a missing folder and a missing last part have different Windows
// errors.
void SetNotFound(eJQResolveResult r) {
  SetLastError(r == kJQResolvePathNotFound ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
}

// Resolves for reading an existing entry; sets the error and returns false when missing.
bool ResolveExisting(const char* path, std::string& real) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  eJQResolveResult r = JQResolvePath(path, real);
  if (r != kJQResolveFound) {
    SetNotFound(r);
    return false;
  }
  return true;
}

void ToFileTime(const timespec& ts, FILETIME* out) {
  // A FILETIME counts 100 ns units from 1601; the constant is the distance to 1970. One second and
  // 500 ns after 1970 gives the constant + 10000000 + 5. Times before 1970 work too, since
  // unsigned arithmetic wraps: tv_sec of -1 takes 10000000 off the constant.
  ULONGLONG v = 116444736000000000ull + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
                static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  out->dwLowDateTime = static_cast<DWORD>(v);
  out->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

DWORD XattrBits(const char* path) {
  char buf[16];
  ssize_t n = ::lgetxattr(path, kAttrXattr, buf, sizeof buf - 1);
  // Zero covers a missing attribute, a file system without them, and a value too long for the
  // buffer, which lgetxattr refuses.
  if (n <= 0) return 0;
  // The stored text has no terminator; the size passed above leaves one byte for it.
  buf[n] = 0;
  return static_cast<DWORD>(std::strtoul(buf, nullptr, 16)) & kXattrBits;
}

// The stat data must come from lstat for a link to be recognised. A link gets neither the folder
// nor the read-only attribute, as its own mode says nothing about the target.
DWORD AttributesOf(const char* path, const struct stat& st) {
  DWORD a = 0;
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
  } else {
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  }
  a |= XattrBits(path);
  // FILE_ATTRIBUTE_NORMAL stands alone, for an entry with no other attribute, so the result is
  // never 0.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// An access with neither read nor write opens for reading, since POSIX has no open without a mode;
// mAccess still refuses reads on such a handle. O_CLOEXEC keeps the descriptor out of programs
// started later.
int OpenFlags(DWORD access) {
  int f = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    f |= O_RDWR;
  else if (access & GENERIC_WRITE)
    f |= O_WRONLY;
  else
    f |= O_RDONLY;
  return f;
}

// Named pipes and sockets: no Windows folder holds them, and opening a pipe waits for a
// peer (a reader for a writer and the other way round), which would hang the caller on
// an entry that merely sits among its files. They are refused; devices are not.
bool IsPipe(const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode); }

// open() for files: with O_NONBLOCK, so that an entry that is (or was swapped for) a pipe
// cannot make it wait, then refused when it is one (errno EACCES); the flag is taken back
// off what stays open. -1 with errno set on failure.
int OpenNotPipe(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // The mode only matters when flags contain O_CREAT.
    fd = ::open(path, flags | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (IsPipe(st))
    err = EACCES;
  else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    err = errno;
  if (err) {
    ::close(fd);
    // Set again after close, which may have changed it; callers translate errno.
    errno = err;
    return -1;
  }
  return fd;
}

// Follows links, so a link to a folder counts as a folder. An entry that cannot be examined counts
// as none.
bool IsDirPath(const std::string& real) {
  struct stat st;
  return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path a new entry would get: an existing one in its real spelling, else the
// resolved folder with the last part as given. False (error set) when a folder is missing.
bool ResolveForCreate(const char* path, std::string& real, bool& exists, struct stat* found = nullptr) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat st;
  eJQResolveResult r = JQResolvePath(path, real, found ? found : &st);
  if (r == kJQResolvePathNotFound) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Only a missing folder was refused above. With just the last part missing, real already holds
  // the path the new entry will get.
  exists = r == kJQResolveFound;
  return true;
}

// Works on the text alone: "a/b/" gives "a", "b" gives "." and "/a" gives "/". "/" and "." are
// their own parents, which NearestExisting uses to know when to stop climbing.
std::string ParentOf(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return s.substr(0, slash);
}

// Trailing slashes do not count: "a/b/" gives "b". The root has no last part and gives an empty
// string.
std::string LastPart(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Copies from the current positions of both descriptors to the end of the input. On failure errno
// is that of the failed read or write, and the output holds whatever was written so far.
bool CopyContents(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A write may take only part of the block, so the rest is offered again from off.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      off += w;
    }
  }
}

// Bytes of the character at s: a whole UTF-8 sequence, else the one byte. An
// over-long form is no character (as the name folding has it).
std::size_t CharBytes(const char* s) {
  const auto b = static_cast<unsigned char>(*s);
  // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte standing alone, such as 0x80, fits no pattern and counts as one.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // The terminating zero is no continuation byte, so a sequence cut short by the end of the string
  // stops here and nothing behind it is read.
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  const auto second = static_cast<unsigned char>(n > 1 ? s[1] : 0);
  // Over-long forms, for example 0xE0 0x80 0x80: the second byte is below 0xA0, so only the first
  // byte is taken as a character.
  if ((n == 2 && b < 0xC2) || (n == 3 && b == 0xE0 && second < 0xA0) || (n == 4 && b == 0xF0 && second < 0x90))
    return 1;
  return n;
}

// Windows-style wildcard match on folded UTF-8 names: '*' any run of characters, '?'
// one character (of however many bytes). At the end of the name a ".*" matches nothing,
// as "*.*" does: "name.*" finds "name" without an extension too.
bool Wildcard(const char* t, const char* p) {
  // Star remembers the latest '*' in the pattern and mark the place in the name up to which it has
  // swallowed. Going back to the latest star alone is enough, as an earlier one gains nothing by
  // taking more.
  const char* star = nullptr;
  const char* mark = nullptr;
  while (*t) {
    if (*p == '?') {
      t += CharBytes(t);
      ++p;
    } else if (*p == *t && *p != '*') {
      ++t;
      ++p;
    } else if (*p == '*') {
      // The star first matches nothing. A '*' in the pattern comes here even when the name has a
      // '*' at this place, so it is never taken literally.
      star = p++;
      mark = t;
    } else if (star) {
      // A mismatch after a star lets the star take one more character and retries. With name
      // "abab" and pattern "*ab", the pattern runs out after the first "ab"; mark moves to 1,
      // fails, moves to 2, and the second "ab" matches to the end. Whole characters are taken, so
      // that '?' never starts inside a UTF-8 sequence.
      p = star + 1;
      mark += CharBytes(mark);
      t = mark;
    } else {
      return false;
    }
  }
  while (*p == '*' || (*p == '.' && p[1] == '*')) ++p;
  // Whatever is left of the pattern needs a character the name no longer has: "ab?" does not match
  // "ab".
  return *p == 0;
}

}  // namespace

// ================================================================ open files
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void*, DWORD disposition, DWORD, HANDLE) {
  // All refusals come before the open, and the open itself never truncates, so a refused call
  // neither creates nor empties a file. The security, flags and template arguments are ignored.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string real;
  bool exists = false;
  struct stat st{};
  if (!ResolveForCreate(path, real, exists, &st)) return INVALID_HANDLE_VALUE;
  // The resolver's lstat serves unless the entry is a link, which is followed.
  if (exists && S_ISLNK(st.st_mode) && ::stat(real.c_str(), &st) != 0) exists = false;  // a dangling link
  if (exists && (S_ISDIR(st.st_mode) || IsPipe(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantsWrite = (access & GENERIC_WRITE) != 0;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case TRUNCATE_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      // Unlike CREATE_ALWAYS, which may empty a file without write access, TRUNCATE_EXISTING
      // demands GENERIC_WRITE.
      if (!wantsWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      break;
    default: break;
  }
  // Whether existing contents are to be dropped. OPEN_ALWAYS keeps them, and a new file has none.
  const bool truncates = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (exists && (wantsWrite || truncates) && !(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);  // the read-only attribute, honoured for every user
    return INVALID_HANDLE_VALUE;
  }
  // Emptying a file counts as writing: CREATE_ALWAYS with only GENERIC_READ still conflicts with a
  // handle that does not share writing.
  if (exists && ShareConflictFor(st, access | (truncates ? GENERIC_WRITE : 0), shareMode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  int flags = OpenFlags(access);
  if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
  // ftruncate needs a writable descriptor. The caller's own access stays in mAccess, so WriteFile
  // is still refused on this handle.
  if (truncates && !wantsWrite) flags = (flags & ~O_ACCMODE) | O_RDWR;
  int fd = OpenNotPipe(real.c_str(), flags, 0666);
  if (fd < 0) {
    // EEXIST arises when an entry appeared after the path was resolved, or when CREATE_NEW meets a
    // dangling link, which counted as missing above. ENOENT means the file itself vanished if it
    // existed or had to exist, otherwise that the folder to create it in is not there.
    if (errno == EEXIST)
      SetLastError(ERROR_FILE_EXISTS);
    else if (errno == ENOENT)
      SetLastError(exists || disposition == OPEN_EXISTING ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    else
      SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // The identity comes from the open descriptor: a file created just now has no earlier stat data,
  // and an existing one may have been replaced since.
  struct stat fst;
  ::fstat(fd, &fst);
  if (truncates && ::ftruncate(fd, 0) != 0) {
    // Saved before close can overwrite it.
    int err = errno;
    ::close(fd);
    SetLastErrorFromErrno(err);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<cJQFileObj>();
  obj->mFd = fd;
  obj->mAccess = access;
  obj->mId = {fst.st_dev, fst.st_ino};
  {
    std::lock_guard lk(gShareLock);
    // The object's address serves as the owner mark by which Close takes the entry out again.
    gShares[obj->mId].push_back({access, shareMode, obj.get()});
  }
  // Opening an existing file changes no folder entry, so only a creation has to drop the listing.
  if (!exists) JQForgetListingOf(real);
  HANDLE h = NewHandle(obj);
  const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // The last error is set on success too: ERROR_ALREADY_EXISTS is how a caller of CREATE_ALWAYS or
  // OPEN_ALWAYS learns that the file was there before.
  SetLastError(reportsExisting && exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void*) {
  // Set first, so that a refused call reports 0 bytes and not what the variable held before.
  if (done) *done = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->mAccess & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  // The progress argument is unused, as read moves the file position by itself.
  return ReadFully(buffer, count, done, [&](char* dst, DWORD want, DWORD) { return ::read(f->mFd, dst, want); });
}

BOOL ReadFileAt(HANDLE file, void* buffer, DWORD count, ULONGLONG offset, DWORD* done) {
  if (done) *done = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->mAccess & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  // A larger offset would turn negative in the cast to off_t.
  if (offset > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max())) return Fail(ERROR_INVALID_PARAMETER);
  return ReadFully(buffer, count, done, [&](char* dst, DWORD want, DWORD sofar) {
    // pread leaves the file position alone, so this call does not disturb ReadFile or
    // SetFilePointer on the same handle. The progress is added by hand: from offset 1000 with 60
    // bytes read, the next read starts at 1060.
    return ::pread(f->mFd, dst, want, static_cast<off_t>(offset + sofar));
  });
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*) {
  if (done) *done = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->mAccess & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  DWORD total = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (total < count) {
    ssize_t n = ::write(f->mFd, p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would make the loop run forever, so it is reported as a
    // full disk. The count of bytes already written is still handed out.
    if (n <= 0) {
      if (done) *done = total;
      SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

namespace {
// The position a move would reach (errors set; ERROR_NEGATIVE_SEEK before the start).
bool MoveTarget(const cJQFileObj& f, LONGLONG distance, DWORD method, LONGLONG& target) {
  // Only computes the target and leaves the position alone, so that SetFilePointer can still
  // refuse the move.
  off_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(f.mFd, 0, SEEK_CUR);
    if (base < 0) return FailErrno();
  } else if (method == FILE_END) {
    struct stat st;
    if (::fstat(f.mFd, &st) != 0) return FailErrno();
    base = st.st_size;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  target = static_cast<LONGLONG>(base) + distance;
  // In a file of 100 bytes, FILE_END with -30 gives 70, while -130 gives -30 and is refused. A
  // target past the end is accepted; moving there does not grow the file.
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  return true;
}

bool MoveTo(const cJQFileObj& f, LONGLONG target, LARGE_INTEGER* newPosition) {
  off_t r = ::lseek(f.mFd, static_cast<off_t>(target), SEEK_SET);
  if (r < 0) return FailErrno();
  if (newPosition) newPosition->QuadPart = r;
  // Cleared because SetFilePointer can return a valid low word equal to INVALID_SET_FILE_POINTER;
  // the last error then tells success from failure.
  SetLastError(ERROR_SUCCESS);
  return true;
}
}  // namespace

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  LONGLONG target;
  if (!MoveTarget(*f, distance.QuadPart, method, target)) return FALSE;
  return MoveTo(*f, target, newPosition) ? TRUE : FALSE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* highPart, DWORD method) {
  auto f = FileOf(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit number. With one, both halves form a
  // single 64-bit number: high -1 and low -16 give 0xFFFFFFFFFFFFFFF0, which is -16. The low half
  // goes through DWORD so that its sign does not spread over the high half.
  LONGLONG d = distance;
  if (highPart)
    d = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*highPart)) << 32) |
                              static_cast<DWORD>(distance));
  LONGLONG target;
  if (!MoveTarget(*f, d, method, target)) return INVALID_SET_FILE_POINTER;
  // Without a high word the new position must fit in the 32 bits returned: a move
  // beyond fails and leaves the position, rather than report a wrong one.
  if (!highPart && target > 0xFFFFFFFFll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  LARGE_INTEGER pos;
  if (!MoveTo(*f, target, &pos)) return INVALID_SET_FILE_POINTER;
  // Written only after the move succeeded; on failure the caller's high part keeps the distance.
  if (highPart) *highPart = static_cast<LONG>(pos.QuadPart >> 32);
  return static_cast<DWORD>(pos.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!(f->mAccess & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  off_t pos = ::lseek(f->mFd, 0, SEEK_CUR);
  // Cuts the file at the current position or, when that lies past the end, extends it with zeros.
  // Both calls leave errno for the shared failure path.
  if (pos < 0 || ::ftruncate(f->mFd, pos) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  // EINVAL means the descriptor cannot be synchronised at all, as with some special files; there
  // is nothing to flush, so it counts as done.
  if (::fsync(f->mFd) != 0 && errno != EINVAL) return FailErrno();
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->mFd, &st) != 0) return FailErrno();
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* highPart) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (highPart) *highPart = static_cast<DWORD>(static_cast<ULONGLONG>(s.QuadPart) >> 32);
  // A size whose low 32 bits equal INVALID_FILE_SIZE is valid; the cleared last error lets the
  // caller tell it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.QuadPart);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->mFd, &st) != 0) return FailErrno();
  // stat offers no creation time, so the time of the last status change takes its place. It moves
  // on with writes and mode changes and can be later than the write time.
  if (creation) ToFileTime(st.st_ctim, creation);
  if (access) ToFileTime(st.st_atim, access);
  if (write) ToFileTime(st.st_mtim, write);
  return TRUE;
}

// ================================================================ files by path
DWORD GetFileAttributesA(const char* path) {
  std::string real;
  if (!ResolveExisting(path, real)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // lstat, so that a link is described as a link and not as its target.
  if (::lstat(real.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(real.c_str(), st);
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  std::string real;
  if (!ResolveExisting(path, real)) return FALSE;
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return FailErrno();
  if (S_ISLNK(st.st_mode)) return TRUE;  // links carry no attributes of their own
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes away all three write bits, while clearing it gives back the owner's
  // alone: 0664 becomes 0444 and then 0644, not 0664.
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  // An unchanged mode is not written, which spares callers who may not change it an error.
  if (wanted != mode && ::chmod(real.c_str(), wanted) != 0) return FailErrno();
  DWORD bits = attributes & kXattrBits;
  // Stored as bare hexadecimal without a terminator, the form XattrBits reads: hidden (0x2) with
  // archive (0x20) becomes "22". The mode change above stays in force even if this step fails.
  if (bits) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%x", bits);
    if (::lsetxattr(real.c_str(), kAttrXattr, buf, static_cast<std::size_t>(n), 0) != 0)
      return Fail(errno == ENOTSUP || errno == EPERM ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
  } else if (::lremovexattr(real.c_str(), kAttrXattr) != 0 && errno != ENODATA && errno != ENOTSUP) {
    // An attribute that was not there, or a file system without extended attributes, already is
    // the wanted state and counts as success.
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

namespace {
// The lstat of an existing entry, taken by the resolver as it confirms the path.
bool StatExisting(const char* path, std::string& real, struct stat& st) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  eJQResolveResult r = JQResolvePath(path, real, &st);
  if (r != kJQResolveFound) {
    SetNotFound(r);
    return false;
  }
  return true;
}

void FillFacts(const struct stat& st, sJQFileFacts* out) {
  // Folders report 0 rather than the size of their own listing. The times below are whole seconds
  // since 1970, not FILETIME units.
  out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  out->creationTime = st.st_ctim.tv_sec;
  out->accessTime = st.st_atim.tv_sec;
  out->writeTime = st.st_mtim.tv_sec;
}
}  // namespace

BOOL JQGetFileTimesAndSize(const char* path, sJQFileFacts* out) {
  std::string real;
  struct stat st;
  if (!StatExisting(path, real, st)) return FALSE;
  if (out) {
    // Left at 0, which saves the extended attribute lookup. AttributesOf never yields 0, so the
    // value cannot be mistaken for real attributes; JQGetFileFacts fills them in.
    out->attributes = 0;
    FillFacts(st, out);
  }
  return TRUE;
}

BOOL JQGetFileFacts(const char* path, sJQFileFacts* out) {
  std::string real;
  struct stat st;
  if (!StatExisting(path, real, st)) return FALSE;
  if (out) {
    out->attributes = AttributesOf(real.c_str(), st);
    FillFacts(st, out);
  }
  return TRUE;
}

BOOL DeleteFileA(const char* path) {
  std::string real;
  if (!ResolveExisting(path, real)) return FALSE;
  struct stat st;
  if (::lstat(real.c_str(), &st) != 0) return FailErrno();
  // unlink asks for rights on the folder, not on the file, so the read-only attribute has to be
  // honoured here. A link is exempt because only the link itself is removed.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISLNK(st.st_mode) && DeleteBlocked(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(real.c_str()) != 0) return FailErrno();
  JQForgetListingOf(real);
  return TRUE;
}

BOOL CopyFileA(const char* source, const char* target, BOOL failIfExists) {
  std::string src;
  if (!ResolveExisting(source, src)) return FALSE;
  struct stat sst;
  // Follows links: the contents of the target are copied, not the link.
  if (::stat(src.c_str(), &sst) != 0) return FailErrno();
  if (S_ISDIR(sst.st_mode) || IsPipe(sst)) return Fail(ERROR_ACCESS_DENIED);
  std::string dst;
  bool exists = false;
  if (!ResolveForCreate(target, dst, exists)) return FALSE;
  // Zeroed, so that a target that cannot be examined, such as a dangling link, keeps inode 0 and
  // is not treated as a file to replace.
  struct stat dstSt{};
  if (exists && ::stat(dst.c_str(), &dstSt) == 0) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dstSt.st_mode) || IsPipe(dstSt) || !(dstSt.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // copying a file onto itself
      return FALSE;
    }
    // Sharing nothing asks for the target to be exclusive: any handle in this process that reads
    // or writes it makes the copy fail.
    if (ShareConflictFor(dstSt, GENERIC_WRITE, 0)) return Fail(ERROR_SHARING_VIOLATION);
  }
  // Handles reading the source are tolerated, but one open for writing is not, as the copy could
  // then mix old and new contents.
  if (ShareConflictFor(sst, GENERIC_READ, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  int in = OpenNotPipe(src.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return FailErrno();
  // A file that is replaced is copied into a new file beside it, which then takes its place: a copy
  // that stops part way (a full disk, a read error) leaves the old file as it was.
  const bool replacing = exists && dstSt.st_ino != 0;
  std::string written = dst;
  int out;
  if (replacing) {
    // For "/data/a.txt" the template is "/data/.a.txt.XXXXXX", whose X's mkostemp replaces in
    // place. Staying in the same folder keeps the later rename within one file system.
    written = ParentOf(dst) + "/." + LastPart(dst) + ".XXXXXX";
    out = ::mkostemp(written.data(), O_CLOEXEC);
  } else {
    // With failIfExists, O_EXCL also catches a target that appeared after the check above.
    out = OpenNotPipe(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC),
                      (sst.st_mode & 0777) | S_IWUSR);
  }
  if (out < 0) {
    int err = errno;
    ::close(in);
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(err));
    return FALSE;
  }
  bool ok = CopyContents(in, out);
  // Taken at once, as the calls below may change errno; it has a meaning only when the copy
  // failed.
  int err = errno;
  if (ok) {
    // The times are set after the contents, because each write would move the modification time
    // on. The mode has to be set explicitly, since mkostemp creates its file with access for the
    // owner alone.
    timespec times[2] = {sst.st_atim, sst.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, sst.st_mode & 07777);
  }
  ::close(in);
  // Some file systems report a failed write only at close, so the copy is not a success before
  // this.
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && replacing && ::rename(written.c_str(), dst.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  // Done on failure as well, since the new entry may have existed for a while.
  if (!exists || replacing) JQForgetListingOf(dst);
  if (!ok) {
    ::unlink(written.c_str());
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(const char* source, const char* target, DWORD flags) {
  std::string src;
  if (!ResolveExisting(source, src)) return FALSE;
  struct stat sst;
  // lstat, so that a link is moved itself and not its target.
  if (::lstat(src.c_str(), &sst) != 0) return FailErrno();
  std::string dst;
  bool exists = false;
  if (!ResolveForCreate(target, dst, exists)) return FALSE;
  if (exists) {
    struct stat dstSt;
    if (::lstat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == sst.st_dev && dstSt.st_ino == sst.st_ino) {
      // The same entry under another letter case: a rename of the spelling.
      dst = ParentOf(dst) + "/" + LastPart(JQToPosixPath(target));
      exists = false;
    } else if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    } else if (S_ISDIR(dstSt.st_mode) || S_ISDIR(sst.st_mode) || !(dstSt.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // Links and folders are exempt: a link's target stays where it is, and the share table only
  // holds files opened by CreateFileA.
  if (!S_ISLNK(sst.st_mode) && !S_ISDIR(sst.st_mode) && DeleteBlocked(sst)) return Fail(ERROR_SHARING_VIOLATION);
  int rc;
  if (exists) {
    rc = ::rename(src.c_str(), dst.c_str());
  } else {
    // The flag leaves the check to the kernel: an entry that appeared at the target since it was
    // resolved gives EEXIST and is not overwritten.
    rc = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) rc = ::rename(src.c_str(), dst.c_str());  // file system without the flag
  }
  if (rc == 0) {
    // Both folders may differ, and each has an entry changed.
    JQForgetListingOf(src);
    JQForgetListingOf(dst);
    return TRUE;
  }
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (errno == EXDEV) {
    // rename cannot cross file systems. Only a regular file can be moved there, by copying it and
    // removing the source, and only if the caller allows it.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sst.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    // If the target exists here, replacing was permitted above; otherwise one that appears
    // meanwhile must make the copy fail.
    if (!CopyFileA(src.c_str(), dst.c_str(), exists ? FALSE : TRUE)) return FALSE;
    // If the source cannot be removed the call fails, but the finished copy stays, so both files
    // exist.
    if (::unlink(src.c_str()) != 0) return FailErrno();
    JQForgetListingOf(src);
    return TRUE;
  }
  SetLastErrorFromErrno(errno);
  return FALSE;
}

// Never replaces an existing target, but may move a file to another file system by copying.
BOOL MoveFileA(const char* source, const char* target) { return MoveFileExA(source, target, MOVEFILE_COPY_ALLOWED); }

// ================================================================ temp files, volumes
DWORD GetTempPathA(DWORD size, char* buffer) {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The user id in the name gives each user a folder of their own under a shared temporary folder.
  dir += "/roomwright-" + std::to_string(::getuid());
  if (!EnsurePrivateDirectory(dir)) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  dir += '/';
  // When the buffer is too small nothing is written and the result is the size needed, terminator
  // included; on success it is the length without it. A path of 20 characters gives 21 for a size
  // of 20, and 20 for a size of 21.
  if (dir.size() + 1 > size) return static_cast<DWORD>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<DWORD>(dir.size());
}

UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* buffer) {
  std::string dir;
  if (!ResolveExisting(folder, dir)) return 0;
  if (!IsDirPath(dir)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (dir.back() != '/') dir += '/';
  // Up to the first three characters of the prefix, whole: a cut inside a UTF-8
  // sequence would make names of stray bytes.
  std::string pre;
  for (int k = 0; prefix && prefix[pre.size()] && k < 3; ++k)
    pre.append(prefix + pre.size(), CharBytes(prefix + pre.size()));
  auto nameFor = [&](UINT n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    return dir + pre + hex + ".tmp";
  };
  auto store = [&](const std::string& name) {
    // The function is given no buffer size, so callers must provide room for MAX_PATH * 4 bytes.
    if (name.size() + 1 > MAX_PATH * 4) return false;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
  };
  // With a number given, only the name is composed: no file is created and an existing one is not
  // looked for.
  if (unique) {
    if (!store(nameFor(unique))) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    return unique & 0xFFFF;
  }
  std::random_device rd;
  UINT start = (rd() & 0xFFFF) | 1;
  for (UINT i = 0; i < 0xFFFF; ++i) {
    // Runs through 1 to 0xFFFF once from a random start and wraps past 0, since 0 is the failure
    // result. From 0xFFFF the first n is 0xFFFF and the next is 1.
    UINT n = ((start + i - 1) % 0xFFFF) + 1;
    std::string name = nameFor(n);
    // O_EXCL tests and claims the name in one step, so two callers cannot get the same one. The
    // empty file stays behind for the caller.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      if (!store(name)) {
        ::unlink(name.c_str());
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
      }
      return n;
    }
    // Only a taken name is worth trying the next number; any other error would repeat for each
    // one.
    if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace {
// The nearest existing folder of a path (the path itself when it exists).
bool NearestExisting(const char* path, std::string& out) {
  std::string real;
  // A null or empty path means the current folder.
  eJQResolveResult r = JQResolvePath(path && *path ? path : ".", real);
  if (r == kJQResolveFound) {
    out = real;
    return true;
  }
  std::string p = real;
  for (;;) {
    // Climbs one folder at a time: with only "/data" present, "/data/new/sub" goes over
    // "/data/new" to "/data". It ends when the parent is the path itself, at "/" or ".".
    std::string parent = ParentOf(p);
    if (parent == p) break;
    p = parent;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      // A relative path whose first part is missing names nothing that exists.
      if (p == "." && !real.empty() && real[0] != '.') break;
      out = p;
      return true;
    }
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}
}  // namespace

BOOL GetDiskFreeSpaceExA(const char* folder, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
  std::string dir;
  // Accepts a folder that does not exist yet, so free space can be asked for before creating it.
  if (!NearestExisting(folder, dir)) return FALSE;
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) != 0) return FailErrno();
  // f_bavail leaves out the blocks reserved for the superuser, which f_bfree below includes, so
  // this number can be the smaller one. The counts are widened before multiplying: 1000 blocks of
  // 4096 bytes are 4096000.
  if (freeToCaller) *freeToCaller = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  if (total) *total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
  if (totalFree) *totalFree = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
  return TRUE;
}

BOOL GetVolumeInformationA(const char* root, char* label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* fsFlags, char* fsName, DWORD fsNameSize) {
  std::string dir;
  if (!NearestExisting(root, dir)) return FALSE;
  // statfs instead of statvfs, since only it gives the file system type that the name depends on.
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return FailErrno();
  // Folder modification times move with every entry change on the native Linux file
  // systems, as they do on NTFS: those report "NTFS" so that callers trusting folder
  // times on NTFS only do so here too. FAT and network/user-space file systems keep a
  // name of their own.
  const char* name = "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:          // ext2/3/4
    case 0x01021994:      // tmpfs
    case 0x9123683E:      // btrfs
    case 0x58465342:      // xfs
    case 0x794C7630:      // overlay
    case 0x2FC12FC1:      // zfs
    case 0xF2F52010:      // f2fs
    case 0x5346544E:      // ntfs
    case 0x7366746E: name = "NTFS"; break;  // ntfs3
    case 0x4D44: name = "FAT32"; break;
    case 0x6969: name = "nfs"; break;
    case 0x65735546: name = "fuse"; break;
    case 0xFF534D42: name = "cifs"; break;
    default: break;
  }
  // No label is looked up; callers get an empty one.
  if (label && labelSize) label[0] = 0;
  if (serial) *serial = static_cast<DWORD>(fs.f_fsid.__val[0]);
  if (maxComponent) *maxComponent = static_cast<DWORD>(fs.f_namelen);
  if (fsFlags) *fsFlags = 0x3;  // case-preserved and case-sensitive names
  if (fsName && fsNameSize) {
    std::snprintf(fsName, fsNameSize, "%s", name);
  }
  return TRUE;
}

// ================================================================ directories
BOOL CreateDirectoryA(const char* path, void*) {
  std::string real;
  bool exists = false;
  if (!ResolveForCreate(path, real, exists)) return FALSE;
  if (exists) return Fail(ERROR_ALREADY_EXISTS);
  // The folder was there when the path was resolved, so ENOENT means it has gone since.
  if (::mkdir(real.c_str(), 0777) != 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
  JQForgetListingOf(real);
  return TRUE;
}

int SHCreateDirectoryExA(HWND, const char* path, void*) {
  // The error code is both returned and set as the last error, here and on each later exit.
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return static_cast<int>(ERROR_PATH_NOT_FOUND);
  }
  std::string p = JQToPosixPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string real;
  if (JQResolvePath(p.c_str(), real) == kJQResolveFound) {
    DWORD code = IsDirPath(real) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    SetLastError(code);
    return static_cast<int>(code);
  }
  // Skips a leading slash, so that the first prefix of "/a/b" is "/a" and not empty. "a/b/c" is
  // handled as "a", "a/b" and "a/b/c"; after the last one pos passes the end and the loop stops.
  std::size_t pos = p[0] == '/' ? 1 : 0;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string::npos) end = p.size();
    std::string prefix = p.substr(0, end);
    pos = end + 1;
    // "." and ".." lead to folders but are nothing that could be created.
    if (prefix.empty() || LastPart(prefix) == "." || LastPart(prefix) == "..") continue;
    eJQResolveResult r = JQResolvePath(prefix.c_str(), real);
    if (r == kJQResolveFound) {
      if (!IsDirPath(real)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return static_cast<int>(ERROR_PATH_NOT_FOUND);
      }
      continue;
    }
    // mkdir is not tried when the folder above is missing. Folders created in earlier rounds stay
    // when a later one fails.
    if (r == kJQResolvePathNotFound || ::mkdir(real.c_str(), 0777) != 0) {
      DWORD code = r == kJQResolvePathNotFound ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
      SetLastError(code);
      return static_cast<int>(code);
    }
    // The next, longer prefix is resolved through this folder, so an outdated listing must not
    // hide it.
    JQForgetListingOf(real);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(ERROR_SUCCESS);
}

BOOL RemoveDirectoryA(const char* path) {
  std::string real;
  if (!ResolveExisting(path, real)) return FALSE;
  struct stat st;
  // lstat, so a link to a folder is refused and not followed.
  if (::lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // POSIX lets rmdir report a folder that is not empty with either code.
  if (::rmdir(real.c_str()) != 0)
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  JQForgetListingOf(real);
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  std::size_t len = std::strlen(buf);
  // The same size convention as in GetTempPathA: the size needed with terminator when too small,
  // else the length without it.
  if (len + 1 > size) return static_cast<DWORD>(len + 1);
  std::memcpy(buffer, buf, len + 1);
  return static_cast<DWORD>(len);
}

BOOL SetCurrentDirectoryA(const char* path) {
  std::string real;
  if (!ResolveExisting(path, real)) return FALSE;
  // The current folder belongs to the process, so relative paths in every thread change with it.
  if (::chdir(real.c_str()) != 0) return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
  return TRUE;
}

// ================================================================ search
namespace {
// The state of one search, in one of two forms: an open folder read entry by entry against the
// pattern, or a single entry found by name, where mDir stays null and any continuation ends at
// once.
class cJQFindObj : public cJQKernelObject {
 public:
  ~cJQFindObj() override {
    if (mDir) ::closedir(mDir);
  }
  DIR* mDir = nullptr;
  std::string mFolder;    // with trailing '/'
  std::string mPattern;   // folded; empty in single-entry mode
  bool mMatchAll = false;  // the pattern is "*": every name matches, none is folded
  bool mSingleDone = false;
  std::string mSingleName;  // the one entry's real name in single-entry mode
  // Buffers kept across entries: the folded name and the entry's full path.
  std::string mFolded;
  std::string mPath;
};

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Does the entry's name match the search's pattern? ASCII names are folded in the
// search's own buffer (the same folding as FoldName gives them).
bool NameMatches(cJQFindObj& f, const char* name) {
  if (f.mMatchAll) return true;
  std::string& folded = f.mFolded;
  folded.clear();
  for (const char* p = name; *p; ++p) {
    const char c = *p;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Beyond ASCII the letter cases need FoldName, so the whole name is folded anew and the part
      // gathered so far is dropped.
      folded = FoldName(name);
      break;
    }
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return Wildcard(folded.c_str(), f.mPattern.c_str());
}

// Fills the record from the entry's own facts (never followed); path is the entry's
// full path, dirFd (when not -1) its folder, where the entry is looked up by name.
bool FillFindData(int dirFd, const char* name, const std::string& path, WIN32_FIND_DATAA* data) {
  struct stat st;
  // Looking up by name in the open folder avoids walking the full path for each entry. The path is
  // still needed below to read the extended attribute.
  if ((dirFd >= 0 ? ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path.c_str(), &st)) != 0) return false;
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(path.c_str(), st);
  ToFileTime(st.st_ctim, &data->ftCreationTime);
  ToFileTime(st.st_atim, &data->ftLastAccessTime);
  ToFileTime(st.st_mtim, &data->ftLastWriteTime);
  // Folders, links and special files report a size of 0.
  ULONGLONG size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::snprintf(data->cFileName, sizeof data->cFileName, "%s", name);
  return true;
}

bool NextMatch(cJQFindObj& f, WIN32_FIND_DATAA* data) {
  while (dirent* e = ::readdir(f.mDir)) {
    // "." and ".." are matched like any other name and are returned too, as Windows does.
    if (!NameMatches(f, e->d_name)) continue;
    f.mPath.assign(f.mFolder).append(e->d_name);
    // An entry that disappeared since the folder was read is passed over and the search goes on.
    if (FillFindData(::dirfd(f.mDir), e->d_name, f.mPath, data)) return true;
  }
  return false;
}

// The next matching entry's name and kind. The kind is the folder entry's own type
// (which, like lstat, never follows a link); only where the file system gives none is
// the entry examined.
bool NextName(cJQFindObj& f, sJQFindName* out) {
  while (dirent* e = ::readdir(f.mDir)) {
    if (!NameMatches(f, e->d_name)) continue;
    unsigned char type = e->d_type;
    // Pipes and devices end up as DT_REG here, which only means neither folder nor link to the
    // code below.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(f.mDir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    out->name = e->d_name;
    out->directory = type == DT_DIR;
    out->link = type == DT_LNK;
    return true;
  }
  return false;
}

// Starts a search: resolves the folder and, for a name without wildcards, the one
// entry (its real name in mSingleName, mSingleDone set); else opens the folder.
// Null with the error set when there is nothing to search.
std::shared_ptr<cJQFindObj> StartSearch(const char* pattern) {
  if (!pattern || !*pattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string p = JQToPosixPath(pattern);
  auto slash = p.rfind('/');
  std::string folderPart = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string namePart = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string folder;
  if (JQResolvePath(folderPart.c_str(), folder) != kJQResolveFound || !IsDirPath(folder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  if (folder.back() != '/') folder += '/';
  if (namePart.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto obj = std::make_shared<cJQFindObj>();
  obj->mFolder = folder;
  if (!HasWildcards(namePart)) {
    std::string real;
    if (JQResolvePath((folder + namePart).c_str(), real) != kJQResolveFound) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // The spelling on disk, which can differ in letter case from the one asked for.
    obj->mSingleName = LastPart(real);
    obj->mSingleDone = true;
    return obj;
  }
  // "*.*" is a plain "*" in Windows and also finds names without a dot. Other patterns are folded
  // once here, as Wildcard compares folded text.
  obj->mPattern = namePart == "*.*" ? std::string("*") : FoldName(namePart.c_str());
  obj->mMatchAll = obj->mPattern == "*";
  obj->mDir = ::opendir(folder.c_str());
  if (!obj->mDir) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  return obj;
}
}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = StartSearch(pattern);
  if (!obj) return INVALID_HANDLE_VALUE;
  if (obj->mSingleDone) {
    obj->mPath = obj->mFolder + obj->mSingleName;
    if (!FillFindData(-1, obj->mSingleName.c_str(), obj->mPath, data)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return NewHandle(obj);
  }
  // No match at all is an error of its own here, not the end of a search; the object closes the
  // folder as it goes out of scope.
  if (!NextMatch(*obj, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(obj);
}

BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data) {
  auto f = LookupAs<cJQFindObj>(search);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  // Each way for a valid search to end gives ERROR_NO_MORE_FILES, including a search for a single
  // name, whose one entry FindFirstFileA already returned.
  if (f->mSingleDone || !f->mDir || !NextMatch(*f, data)) return Fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

HANDLE JQFindFirstName(const char* pattern, sJQFindName* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = StartSearch(pattern);
  if (!obj) return INVALID_HANDLE_VALUE;
  if (obj->mSingleDone) {
    struct stat st;
    // lstat, so that the entry's own kind is reported, as in a folder search.
    if (::lstat((obj->mFolder + obj->mSingleName).c_str(), &st) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    out->name = obj->mSingleName.c_str();
    out->directory = S_ISDIR(st.st_mode);
    out->link = S_ISLNK(st.st_mode);
    return NewHandle(obj);
  }
  if (!NextName(*obj, out)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(obj);
}

BOOL JQFindNextName(HANDLE search, sJQFindName* out) {
  auto f = LookupAs<cJQFindObj>(search);
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (f->mSingleDone || !f->mDir || !NextName(*f, out)) return Fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE search) {
  // The type is checked first, because CloseHandle would accept handles of other kinds as well.
  if (!LookupAs<cJQFindObj>(search)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(search);
}

// ================================================================ change notifications
namespace {
// Watches a folder through inotify on a thread of its own, which counts the relevant events in
// mEvents. The object is signalled while that count exceeds mArmedAt. A wait notes the count in
// mConsumedAt, and Rearm moves mArmedAt there, so changes between the wait and the rearming are
// not lost: after a wait at 3 events and 2 more, Rearm sets 3 and 5 > 3 signals at once.
class cJQChangeObj : public cJQKernelObject {
 public:
  ~cJQChangeObj() override { Stop(); }
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked(DWORD) override { return mEvents > mArmedAt; }
  // Does not reset the signal, which lasts until Rearm. A Rearm without a wait before it leaves
  // the pending changes signalled.
  void ConsumeLocked(DWORD) override { mConsumedAt = mEvents; }
  void OnLastHandleClosed() override { Stop(); }

  bool Start(const std::string& root, bool subtree, DWORD filter) {
    mSubtree = subtree;
    mFilter = filter;
    mFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Nothing is undone here on failure; Stop closes whatever was opened when the object is
    // destroyed.
    if (mFd < 0 || ::pipe2(mStopPipe, O_CLOEXEC) != 0) return false;
    mMask = IN_DONT_FOLLOW | IN_ONLYDIR;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | 0x40))
      mMask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mMask |= IN_ATTRIB;
    if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mMask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (filter & 0x20) mMask |= IN_ACCESS;
    // These events are needed to find new folders even if the filter does not ask for them;
    // Relevant keeps the unwanted ones from signalling.
    if (subtree) mMask |= IN_CREATE | IN_MOVED_TO;  // to follow new folders
    // The watches are in place before the call returns, so a change made right afterwards is
    // already recorded.
    if (!AddWatch(root, true)) return false;
    // Started last: from here on only this thread touches mDirs, which therefore needs no lock.
    mThread = std::thread([this] {
      cThreadSignalStack signalStack;  // so the crash handler reports an overflow here
      Run();
    });
    return true;
  }

  void Rearm() {
    std::lock_guard lk(KernelLock());
    mArmedAt = mConsumedAt;
  }

 private:
  // The folder asked for is watched through a link that names it (a data folder kept
  // elsewhere); links found below it are never followed.
  bool AddWatch(const std::string& dir, bool root = false) {
    int wd = inotify_add_watch(mFd, dir.c_str(), root ? mMask & ~IN_DONT_FOLLOW : mMask);
    // Matters for the root only, whose failure ends Start. For folders below it the result is
    // ignored, and one that vanished or cannot be watched is left out.
    if (wd < 0) return false;
    // Events carry just the watch number and the entry's name; this gives back the folder they
    // belong to.
    mDirs[wd] = dir;
    if (!mSubtree) return true;
    // Listed after the watch is set, so that a subfolder created in between shows up in the
    // listing or as an event.
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        // Following these would recurse without end.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string child = dir + "/" + e->d_name;
        struct stat st;
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddWatch(child);
      }
      ::closedir(d);
    }
    return true;
  }

  bool Relevant(uint32_t mask) const {
    const bool isDir = mask & IN_ISDIR;
    if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
      // Creating, deleting and moving count under separate filter bits for folders and for other
      // entries.
      if (isDir ? (mFilter & FILE_NOTIFY_CHANGE_DIR_NAME) : (mFilter & (FILE_NOTIFY_CHANGE_FILE_NAME | 0x40)))
        return true;
    }
    if ((mask & IN_ATTRIB) && (mFilter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)))
      return true;
    if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) &&
        (mFilter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)))
      return true;
    if ((mask & IN_ACCESS) && (mFilter & 0x20)) return true;
    return false;
  }

  void Run() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      pollfd fds[2] = {{mFd, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      // The stop request is looked at first, so pending events cannot delay the end of the thread.
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      ssize_t n = ::read(mFd, buf, sizeof buf);
      // The descriptor does not block; with nothing to read the loop returns to poll.
      if (n <= 0) continue;
      int relevant = 0;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // The lookup with count comes first, because mDirs[] would add an empty path for an
        // unknown watch number.
        if (mSubtree && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len &&
            mDirs.count(ev->wd))
          AddWatch(mDirs[ev->wd] + "/" + ev->name);
        if (Relevant(ev->mask)) ++relevant;
        // Records vary in length: the header is followed by len bytes of name, padding included.
        p += sizeof(inotify_event) + ev->len;
      }
      // The lock is taken once per batch and only when there is something to signal, not while
      // AddWatch goes through folders.
      if (relevant) {
        std::lock_guard lk(KernelLock());
        mEvents += relevant;
        NotifyAllLocked(*this);
      }
    }
  }

  void Stop() {
    // The byte in the pipe wakes the thread from poll, and the join comes before the descriptors
    // it uses are closed. KernelLock must not be held here, as the thread may be waiting for it. A
    // second call finds nothing left to do.
    if (mThread.joinable()) {
      char c = 1;
      [[maybe_unused]] ssize_t w = ::write(mStopPipe[1], &c, 1);
      mThread.join();
    }
    if (mFd >= 0) ::close(mFd);
    if (mStopPipe[0] >= 0) ::close(mStopPipe[0]);
    if (mStopPipe[1] >= 0) ::close(mStopPipe[1]);
    mFd = mStopPipe[0] = mStopPipe[1] = -1;
  }

  int mFd = -1;
  int mStopPipe[2] = {-1, -1};
  uint32_t mMask = 0;
  bool mSubtree = false;
  DWORD mFilter = 0;
  std::map<int, std::string> mDirs;
  std::thread mThread;
  unsigned long long mEvents = 0, mArmedAt = 0, mConsumedAt = 0;  // under KernelLock
};
}  // namespace

HANDLE FindFirstChangeNotificationA(const char* path, BOOL watchSubtree, DWORD filter) {
  // An empty filter could never signal, and bits outside the mask are refused.
  if (filter == 0 || (filter & ~DWORD(0x17F))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string real;
  if (!ResolveExisting(path, real)) return INVALID_HANDLE_VALUE;
  if (!IsDirPath(real)) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<cJQChangeObj>();
  if (!obj->Start(real, watchSubtree != FALSE, filter)) {
    // The object still exists here, so its cleanup has not yet touched errno.
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  return NewHandle(obj);
}

BOOL FindNextChangeNotification(HANDLE change) {
  auto c = LookupAs<cJQChangeObj>(change);
  if (!c) return Fail(ERROR_INVALID_HANDLE);
  // Only sets the level for the next signal; the thread has kept counting all along.
  c->Rearm();
  return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE change) {
  if (!LookupAs<cJQChangeObj>(change)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(change);
}

}  // namespace nJQWin
