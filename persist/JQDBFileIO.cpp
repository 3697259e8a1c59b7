#include "persist/JQDBFileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

std::string Normalize(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The process id in `text` from `at` on: decimal digits up to `end`, the id
// of the process that made the name (0 when there are no digits).
pid_t IdIn(const std::string& text, size_t at, size_t end) {
  if (at >= end || end - at > 9) return 0;
  pid_t id = 0;
  for (size_t i = at; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    id = id * 10 + (text[i] - '0');
  }
  return id;
}

// The owner's process id of a temporary file's name made by MakeUnique:
// prefix, the id, '-', a number, ".tmp". 0 for a name of any other form
// (a name made before the id was part of it among them).
pid_t OwnerOfTempName(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0)
    return 0;
  const size_t dash = name.find('-', prefix.size()), end = name.size() - 4;
  if (dash == std::string::npos || dash + 1 >= end) return 0;
  for (size_t i = dash + 1; i < end; ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  return IdIn(name, prefix.size(), dash);
}

// A process of that id no longer runs (one that cannot be signalled for want
// of rights still runs).
bool ProcessGone(pid_t id) { return id > 0 && id != ::getpid() && ::kill(id, 0) != 0 && errno == ESRCH; }

}  // namespace

void JQDBRemoveAbandonedPrivateFolders(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, 5, "jqdb-") != 0) continue;
    const size_t dash = name.find('-', 5);
    if (dash == std::string::npos || name.size() != dash + 7) continue;
    if (!ProcessGone(IdIn(name, 5, dash))) continue;
    struct stat st;
    const std::string path = base + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) gone.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& folder : gone) {
    if (DIR* d = ::opendir(folder.c_str())) {
      std::vector<std::string> files;
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) files.push_back(e->d_name);
      ::closedir(d);
      for (const std::string& f : files) ::unlink((folder + "/" + f).c_str());
    }
    ::rmdir(folder.c_str());
  }
}

namespace {

class cPosixFile final : public cIJQDBFile {
 public:
  ~cPosixFile() override { Close(); }
  bool Open(const std::string& path, bool write) override {
    Close();
    mPath = Normalize(path);
    // Without blocking, and then only a plain file is kept: a FIFO, device or
    // socket under a package's name would otherwise hold the open (or the
    // reads) up forever.
    mFd = ::open(mPath.c_str(), (write ? (O_RDWR | O_CREAT) : O_RDONLY) | O_CLOEXEC | O_NONBLOCK, 0644);
    if (mFd < 0) return false;
    struct stat st;
    if (::fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(mFd, F_SETFL, 0) != 0) {
      Close();
      return false;
    }
    // One writer at a time, as the package's open for writing shares the
    // file for reading only: two segments writing one package would each
    // append where the other's records lie and flush an index without the
    // other's records. The lock goes with the descriptor; a file system
    // without such locks is written unlocked.
    if (write && ::flock(mFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      Close();
      return false;
    }
    // A reader beside that writer marks its presence with a shared lock of
    // its own kind (independent of the writer's), which IsReadElsewhere
    // finds. Where the system has no such locks the reader goes unmarked.
    if (!write) {
      struct flock reading {};
      reading.l_type = F_RDLCK;
      reading.l_whence = SEEK_SET;
      ::fcntl(mFd, F_OFD_SETLK, &reading);
    }
    mbWritable = write;
    mbSizeKnown = false;
    mnDirtyBegin = mnDirtyEnd = mnDirtyBytes = 0;
    return true;
  }
  bool Create(const std::string& path) override {
    Close();
    mPath = Normalize(path);
    mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    mbWritable = mFd >= 0;
    mbSizeKnown = false;
    mnDirtyBegin = mnDirtyEnd = mnDirtyBytes = 0;
    return mFd >= 0;
  }
  bool Close() override {
    if (mFd < 0) return false;
    const int r = ::close(mFd);
    mFd = -1;
    mbWritable = false;
    mbSizeKnown = false;
    return r == 0;
  }
  bool IsOpen() const override { return mFd >= 0; }
  bool IsWritable() const override { return mFd >= 0 && mbWritable; }
  // A file open for writing changes size only through this object (the
  // package segments never share one for writing), so its size is asked of
  // the system once and then followed through writes and length changes.
  uint64 GetSize() override {
    if (mFd >= 0 && mbSizeKnown) return mnSize;
    struct stat st;
    if (mFd < 0 || ::fstat(mFd, &st) != 0) return 0;
    if (mbWritable) {
      mnSize = uint64(st.st_size);
      mbSizeKnown = true;
    }
    return uint64(st.st_size);
  }
  bool ReadAt(uint64 offset, void* buffer, uint32 n) override { return ReadAtUpTo(offset, buffer, n) == n; }
  uint32 ReadAtUpTo(uint64 offset, void* buffer, uint32 n) override {
    if (mFd < 0) return 0;
    uint32 done = 0;
    while (done < n) {
      const ssize_t r = ::pread(mFd, static_cast<char*>(buffer) + done, n - done, off_t(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += uint32(r);
    }
    return done;
  }
  bool WriteAt(uint64 offset, const void* data, uint32 n) override {
    if (!IsWritable()) return false;
    uint32 done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(mFd, static_cast<const char*>(data) + done, n - done, off_t(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        mbSizeKnown = false;  // part of it may have been written
        return false;
      }
      done += uint32(r);
    }
    if (mbSizeKnown && n && offset + n > mnSize) mnSize = offset + n;
    StartWriteBack(offset, n);
    return true;
  }
  bool SetLength(uint64 length) override {
    if (!IsWritable()) return false;
    if (::ftruncate(mFd, off_t(length)) != 0) {
      mbSizeKnown = false;
      return false;
    }
    if (mbSizeKnown) mnSize = length;
    return true;
  }
  bool Flush() override { return mFd >= 0; }
  bool Commit() override {
    mnDirtyBegin = mnDirtyEnd = mnDirtyBytes = 0;
    return mFd >= 0 && (!mbWritable || ::fdatasync(mFd) == 0);
  }
  const std::string& GetPath() const override { return mPath; }
  bool IsReadElsewhere() override {
    if (mFd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(mFd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }

 private:
  // Once 8 MiB have been written since the last start, asks the system to
  // start writing them to disk without waiting, so that the disk works while
  // the writer goes on and a later Commit finds little left to write. Only a
  // hint: its result does not matter (Commit reports every failure).
  void StartWriteBack(uint64 offset, uint32 n) {
    if (mnDirtyBegin == mnDirtyEnd) {
      mnDirtyBegin = offset;
      mnDirtyEnd = offset + n;
    } else {
      mnDirtyBegin = std::min(mnDirtyBegin, offset);
      mnDirtyEnd = std::max(mnDirtyEnd, offset + n);
    }
    mnDirtyBytes += n;
    if (mnDirtyBytes < kWriteBackBytes) return;
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(mFd, off_t(mnDirtyBegin), off_t(mnDirtyEnd - mnDirtyBegin), SYNC_FILE_RANGE_WRITE);
#endif
    mnDirtyBegin = mnDirtyEnd = mnDirtyBytes = 0;
  }
  static constexpr uint64 kWriteBackBytes = 8u << 20;

  int mFd = -1;
  uint64 mnDirtyBegin = 0, mnDirtyEnd = 0, mnDirtyBytes = 0;
  bool mbWritable = false;
  bool mbSizeKnown = false;
  uint64 mnSize = 0;
  std::string mPath;
};

class cPosixFileSystem final : public cIJQDBFileSystem {
 public:
  std::unique_ptr<cIJQDBFile> NewFile() override { return std::make_unique<cPosixFile>(); }
  // The new file is made with the permissions of any new file; the one it
  // replaces may have been made private (or shared) by its owner, which the
  // replacement keeps.
  bool Rename(const std::string& from, const std::string& to) override {
    const std::string source = Normalize(from), target = Normalize(to);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(source.c_str(), st.st_mode & 0777);
    return ::rename(source.c_str(), target.c_str()) == 0;
  }
  bool Remove(const std::string& path) override { return ::unlink(Normalize(path).c_str()) == 0; }
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(Normalize(path).c_str(), &st) == 0;
  }
  bool SyncDirectory(const std::string& directory) override {
    std::string d = Normalize(directory.empty() ? "." : directory);
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
  bool MakeUniqueFile(const std::string& directory, const std::string& prefix, std::string& out) override {
    return MakeUnique(directory, prefix, out, 0666);
  }
  bool MakeUnique(const std::string& directory, const std::string& prefix, std::string& out, int mode) {
    std::string dir = Normalize(directory);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    static std::atomic<uint32> counter{0};
    uint32 n = uint32(::time(nullptr)) ^ (uint32(::getpid()) << 12);
    for (int tries = 0; tries < 10000; ++tries) {
      const uint32 number = n - uint32(tries) + counter.fetch_add(7919);
      // The maker's process id is part of the name: a file left by a process
      // that is gone is then known for abandoned (JQDBRemoveAbandonedTempFile).
      std::string path = dir + prefix + std::to_string(::getpid()) + "-" + std::to_string(number) + ".tmp";
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        ::close(fd);
        out = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  bool MakeTempFile(const std::string& prefix, std::string& out) override {
    const std::string& dir = PrivateFolder();
    if (dir.empty()) return false;
    return MakeUnique(dir, prefix, out, 0600);
  }
  bool GetTimeAndSize(const std::string& path, uint32& time, uint64& size) override {
    struct stat st;
    if (::stat(Normalize(path).c_str(), &st) != 0) return false;
    time = uint32(st.st_mtime);
    size = uint64(st.st_size);
    return true;
  }

 private:
  // One folder per process, readable by its owner only, named with the
  // process's id; those of processes that are gone go first.
  const std::string& PrivateFolder() {
    std::call_once(mOnce, [this] {
      const char* base = std::getenv("TMPDIR");
      const std::string folder = base && *base ? base : "/tmp";
      JQDBRemoveAbandonedPrivateFolders(folder);
      std::string templ = folder + "/jqdb-" + std::to_string(::getpid()) + "-XXXXXX";
      if (char* made = ::mkdtemp(templ.data())) mFolder = std::string(made) + "/";
    });
    return mFolder;
  }
  std::once_flag mOnce;
  std::string mFolder;
};

}  // namespace

bool cIJQDBFileSystem::MakeDirectory(const std::string& path) {
  return ::mkdir(Normalize(path).c_str(), 0777) == 0;
}

bool JQDBRemoveAbandonedTempFile(cIJQDBFileSystem* fs, const std::string& path, const std::string& prefix) {
  const std::string normal = Normalize(path);
  const size_t slash = normal.find_last_of('/');
  const std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (!ProcessGone(OwnerOfTempName(name, prefix)) || !fs->Exists(normal)) return false;
  // An open for writing takes the file's write lock, which another writer
  // (one this process cannot see, on another machine) still holds.
  std::unique_ptr<cIJQDBFile> file = fs->NewFile();
  if (!file->Open(normal, true)) return false;
  const bool removed = fs->Remove(normal);
  file->Close();
  return removed;
}

void JQDBRemoveAbandonedTempFiles(cIJQDBFileSystem* fs, const std::string& folder, const std::string& prefix) {
  std::string dir = Normalize(folder.empty() ? "." : folder);
  if (dir.back() != '/') dir += '/';
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) JQDBRemoveAbandonedTempFile(fs, dir + name, prefix);
}

bool JQDBMakeFolders(cIJQDBFileSystem* fs, const std::string& folder) {
  std::string path = Normalize(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The missing folders, from the outermost one in.
  std::vector<std::string> missing;
  for (std::string at = path; !at.empty() && ::stat(at.c_str(), &st) != 0;) {
    missing.push_back(at);
    const size_t cut = at.find_last_of('/');
    if (cut == std::string::npos || cut == 0) break;
    at.resize(cut);
  }
  bool ok = true;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs->MakeDirectory(*it)) {
      // Another writer may have made it meanwhile.
      if (::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      continue;
    }
    const size_t cut = it->find_last_of('/');
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : it->substr(0, cut);
    if (!fs->SyncDirectory(parent)) ok = false;
  }
  return ok;
}

cIJQDBFileSystem* JQDBDefaultFileSystem() {
  static cPosixFileSystem* fs = new cPosixFileSystem;
  return fs;
}

std::string JQDBPathDirectory(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}
