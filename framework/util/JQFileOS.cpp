#include "framework/util/JQFileOS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework/util/JQSystemPath.h"

namespace nJQFileOS {
namespace {

thread_local uint32 tnLastError = 0;

uint32 FromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EROFS: return 19;
    case EBUSY:
    case ETXTBSY: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return 206;
    case EFBIG:
    case EOVERFLOW: return 223;
    case ENOTEMPTY: return 145;
    case EXDEV: return 17;
    default: return 31;  // a device is not functioning: any other failure
  }
}

void StoreErrno() { tnLastError = FromErrno(errno); }

}  // namespace

uint32 LastError() { return tnLastError; }
void SetLastError(uint32 error) { tnLastError = error; }

int OpenFile(const char* path, sint32 access, sint32 creationMode, sint32 share) {
  (void)share;
  if (!path || !*path) {
    tnLastError = 3;
    return -1;
  }
  int flags = O_CLOEXEC;
  const bool read = (access & 1) != 0;
  const bool write = (access & 2) != 0;
  flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (creationMode == 4 && !write) {
    tnLastError = 87;
    return -1;
  }
  const bool mayCreate = creationMode == 0 || creationMode == 1 || creationMode == 3;
  const std::string systemPath = JQToSystemPath(path, mayCreate);
  uint32 existed = 0;
  int fd = -1;
  switch (creationMode) {
    case 0:
      fd = ::open(systemPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
      break;
    case 1:
    case 3:
      fd = ::open(systemPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) {
        existed = 183;
        fd = ::open(systemPath.c_str(), flags | (creationMode == 1 ? O_TRUNC : 0));
      }
      break;
    case 2:
      fd = ::open(systemPath.c_str(), flags);
      break;
    case 4:
      fd = ::open(systemPath.c_str(), flags | O_TRUNC);
      break;
    default:
      tnLastError = 87;
      return -1;
  }
  if (fd < 0) {
    StoreErrno();
    // A missing folder on the way is "path not found".
    if (errno == ENOENT) {
      const size_t slash = systemPath.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        if (::stat(systemPath.substr(0, slash).c_str(), &st) != 0) tnLastError = 3;
      }
    }
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    tnLastError = 5;
    return -1;
  }
  tnLastError = existed;
  return fd;
}

bool CloseFile(int handle) {
  if (::close(handle) != 0) {
    StoreErrno();
    return false;
  }
  return true;
}

bool ReadFile(int handle, void* buffer, uint32 count, uint32& done) {
  done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t got = ::read(handle, out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      StoreErrno();
      return false;
    }
    if (got == 0) break;
    done += static_cast<uint32>(got);
  }
  return true;
}

bool WriteFile(int handle, const void* buffer, uint32 count, uint32& done) {
  done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t put = ::write(handle, in + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      StoreErrno();
      return false;
    }
    done += static_cast<uint32>(put);
  }
  return true;
}

bool SeekFile(int handle, sint64 offset, int origin, sint64& position) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) {
    if (errno == EINVAL) {
      tnLastError = 131;  // negative seek
    } else {
      StoreErrno();
    }
    return false;
  }
  position = result;
  return true;
}

bool GetFileSize(int handle, uint64& size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    StoreErrno();
    return false;
  }
  size = static_cast<uint64>(st.st_size);
  return true;
}

bool SetEndOfFile(int handle) {
  const off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(handle, here) != 0) {
    StoreErrno();
    return false;
  }
  return true;
}

bool FlushFileBuffers(int handle) {
  if (::fsync(handle) != 0) {
    StoreErrno();
    return false;
  }
  return true;
}

}  // namespace nJQFileOS
