/*
 * Hands out opaque handle values for shared objects, keeps each thread's last error, and
 * translates errno values into Windows codes. NewHandle enters an object, LookupHandle resolves it
 * for use and CloseHandle removes it, all through one process-wide table and its lock. Two
 * directory helpers stand apart from the table and do not set the last error.
 */
#include "platform/win/JQWinTypes.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <shared_mutex>
#include <unordered_map>

#include "platform/win/JQWinInternal.h"

namespace nJQWin {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;

// The lock guards the map, the next value and the objects' handle counts. Values run 0x100, 0x104,
// 0x108 and are not reused after a close, so a stale handle misses instead of reaching a newer
// object.
struct sHandleTable {
  std::shared_mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<detail::cJQKernelObject>> map;
  std::uintptr_t next = 0x100;
};
sHandleTable& Table() {
  static sHandleTable* table = new sHandleTable;  // never destroyed: threads may outlive statics
  return *table;
}
}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    // An unlisted errno still gives a failure code, so a nonzero value never turns into success.
    default: return ERROR_INVALID_FUNCTION;
  }
}

BOOL CloseHandle(HANDLE h) {
  // Declared outside the locked block, so that a final release of the object happens after the
  // table is unlocked.
  std::shared_ptr<detail::cJQKernelObject> obj;
  {
    auto& t = Table();
    std::unique_lock lock(t.lock);
    auto it = t.map.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == t.map.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(it->second);
    t.map.erase(it);
    // This counts handles, not shared_ptr references: with two handles, the first close goes from
    // 2 to 1 and skips the callback.
    if (--obj->mHandleCount > 0) return TRUE;
  }
  // Runs without the table lock, so the callback may itself use handles.
  obj->OnLastHandleClosed();
  return TRUE;
}

HANDLE DuplicateHandle(HANDLE h) {
  auto obj = detail::LookupHandle(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return detail::NewHandle(std::move(obj));
}

namespace detail {

HANDLE NewHandle(std::shared_ptr<cJQKernelObject> obj) {
  auto& t = Table();
  std::unique_lock lock(t.lock);
  std::uintptr_t value = t.next;
  t.next += 4;
  // Must precede the move below, which leaves obj null.
  ++obj->mHandleCount;
  t.map.emplace(value, std::move(obj));
  return reinterpret_cast<HANDLE>(value);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile. A miss leaves setting the last error to the caller.
std::shared_ptr<cJQKernelObject> LookupHandle(HANDLE h) {
  auto& t = Table();
  std::shared_lock lock(t.lock);
  auto it = t.map.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == t.map.end()) return nullptr;
  return it->second;
}

DWORD SetLastErrorFromErrno(int err) {
  DWORD code = ErrorFromErrno(err);
  SetLastError(code);
  return code;
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return false;
  std::string path;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    // Each pass takes a longer prefix: "/a/b" gives an empty one, which is skipped, then "/a",
    // then "/a/b".
    path = dir.substr(0, next);
    if (!path.empty()) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) {
        // EEXIST is accepted because another thread or process may create the directory after the
        // stat.
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
      } else if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    }
    pos = next + 1;
  }
  return true;
}

bool EnsurePrivateDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    errno = EACCES;
    return false;
  }
  // Mode 0755 leaves 055 under the mask and is tightened; 0700 leaves 0 and is kept.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace detail
}  // namespace nJQWin
