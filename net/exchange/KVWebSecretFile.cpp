/*
 * Keeps one login token in a file of its own, readable and writable only by the user. Load, Save
 * and Clear each ask Path for the location anew and give up when it is empty. Save replaces the
 * file by renaming a finished one over it, and Load deletes a file that fails its checks, so a
 * rejected token is gone for later calls too.
 */
#include "net/exchange/KVWebSecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "framework/core/JQTrace.h"
#include "persist/KVDataFolders.h"

namespace {

void SecretFileWarn(const char* format, const std::string& path) {
  cJQTraceMessage(6, __FILE__, __LINE__).Log("KVWeb", 3, format, path.c_str());
}

// A write may take fewer bytes than asked, so the loop goes on from `done`; a result of 0 counts
// as failure, which keeps it from spinning.
bool SecretFileWriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string cKVFileSecretStore::Path() const {
  if (!msPath.empty()) return msPath;
  cJQString folder;
  if (!GetDataFolderPath(kDataFolderUserConfig, &folder)) return {};
  std::string path = folder.StdString();
  if (path.empty()) return {};
  if (path.back() != '/') path += '/';
  return path + kKVWebTokenFileName;
}

bool cKVFileSecretStore::Load(std::string& token) {
  token.clear();
  const std::string path = Path();
  if (path.empty()) return false;
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A link in the token's place is not followed, and not left either.
    if (errno == ELOOP) {
      SecretFileWarn("The login token file %s is a link: removed\n", path);
      ::unlink(path.c_str());
    }
    return false;
  }
  // The checks use the open descriptor, so they describe the very file read below. Mode 0600
  // passes; 0640 & 077 gives 040 and fails.
  struct stat info {};
  // (A token and its line end.)
  bool safe = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
              (info.st_mode & 077) == 0 && static_cast<size_t>(info.st_size) <= kKVWebTokenMaxBytes + 2;
  std::string bytes;
  if (safe) {
    char buffer[512];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) safe = false;
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      // The file can grow after fstat, so the size is limited here again.
      if (bytes.size() > kKVWebTokenMaxBytes + 2) {
        safe = false;
        break;
      }
    }
  }
  ::close(fd);
  // The limit is the token's own, without the line end Save writes after it.
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  if (bytes.size() > kKVWebTokenMaxBytes) safe = false;
  if (!safe) {
    SecretFileWarn("The login token file %s could be read by others or is no token: removed\n", path);
    ::unlink(path.c_str());
    return false;
  }
  token = bytes;
  return !token.empty();
}

bool cKVFileSecretStore::Save(const std::string& token) {
  // An unusable token also erases the stored one; only the empty token, a plain erase, returns
  // true.
  if (token.empty() || token.find_first_of("\r\n") != std::string::npos || token.size() > kKVWebTokenMaxBytes) {
    Clear();
    return token.empty();
  }
  const std::string path = Path();
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // Written whole to a new file readable only by the user, then renamed
  // over the old one.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // fchmod restores owner bits the umask may have cleared; fsync comes before the rename so the
  // name never points to unwritten data.
  bool written = ::fchmod(fd, 0600) == 0 && SecretFileWriteAll(fd, token + "\n") && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void cKVFileSecretStore::Clear() {
  const std::string path = Path();
  if (path.empty()) return;
  ::unlink(path.c_str());
  ::unlink((path + ".new").c_str());
}
