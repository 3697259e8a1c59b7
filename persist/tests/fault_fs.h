#pragma once
// A file system that passes everything to the host's but fails the n-th call
// of one kind of operation: write, length change, sync (of a file or a
// folder), rename, open (or exclusive create), read (a short read), making a
// temporary file, removing a file, or closing a file. And one that kills the
// process at the n-th change instead, keeping what a power loss would leave.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persist/JQDBFileIO.h"
#include "platform/win/JQWinRegistry.h"

namespace jqdbtest {

enum class Op { kWrite, kSetLength, kSync, kRename, kOpen, kRead, kMakeTemp, kRemove, kClose, kCount };

inline const char* OpName(Op op) {
  static const char* const kNames[] = {"write", "set length", "sync", "rename", "open",
                                       "read",  "make temp",  "remove", "close"};
  return op < Op::kCount ? kNames[int(op)] : "?";
}

class FaultFS final : public cIJQDBFileSystem {
 public:
  Op failOp = Op::kWrite;
  uint32 failAt = 0;  // 0: never
  uint32 counts[int(Op::kCount)] = {};
  bool failed = false;
  bool sticky = false;  // every call from the n-th on fails
  std::string onlyPath;  // when set, only calls on the file of this path count
  bool failFolderSync = false;  // every folder sync fails
  bool failRename = false;      // every rename fails (beside the n-th call of the kind above)

  bool Hit(Op op) {
    const uint32 n = ++counts[int(op)];
    if (op == failOp && failAt && (n == failAt || (sticky && n > failAt))) {
      failed = true;
      return true;
    }
    return false;
  }
  void Reset(Op op, uint32 at) {
    failOp = op;
    failAt = at;
    failed = false;
    sticky = false;
    for (auto& c : counts) c = 0;
  }

  std::unique_ptr<cIJQDBFile> NewFile() override { return std::make_unique<File>(*this, mHost->NewFile()); }
  bool Rename(const std::string& a, const std::string& b) override {
    if (failRename) failed = true;
    return !Hit(Op::kRename) && !failRename && mHost->Rename(a, b);
  }
  bool Remove(const std::string& p) override { return !Hit(Op::kRemove) && mHost->Remove(p); }
  bool Exists(const std::string& p) override { return mHost->Exists(p); }
  bool SyncDirectory(const std::string& d) override {
    if (failFolderSync) failed = true;
    return !failFolderSync && !Hit(Op::kSync) && mHost->SyncDirectory(d);
  }
  bool MakeUniqueFile(const std::string& d, const std::string& p, std::string& out) override {
    return !Hit(Op::kMakeTemp) && mHost->MakeUniqueFile(d, p, out);
  }
  bool MakeTempFile(const std::string& p, std::string& out) override {
    return !Hit(Op::kMakeTemp) && mHost->MakeTempFile(p, out);
  }
  bool GetTimeAndSize(const std::string& p, uint32& t, uint64& s) override { return mHost->GetTimeAndSize(p, t, s); }

  // The same faults for the registry's saves (new file, write, sync, close,
  // rename, folder sync, removal of a left-over file).
  class Registry final : public nJQWin::cIJQSaveFileSystem {
   public:
    explicit Registry(FaultFS& fs) : mFs(fs) {}
    std::unique_ptr<nJQWin::cIJQSaveFile> CreateNew(const std::string& path) override {
      auto f = mFs.NewFile();
      if (!f->Create(path)) return nullptr;
      return std::make_unique<SaveFile>(std::move(f));
    }
    bool Rename(const std::string& a, const std::string& b) override { return mFs.Rename(a, b); }
    bool Remove(const std::string& p) override { return mFs.Remove(p); }
    bool Exists(const std::string& p) override { return mFs.Exists(p); }
    bool SyncDirectory(const std::string& d) override { return mFs.SyncDirectory(d); }

   private:
    struct SaveFile final : nJQWin::cIJQSaveFile {
      explicit SaveFile(std::unique_ptr<cIJQDBFile> f) : mF(std::move(f)) {}
      bool Write(const void* d, std::size_t n) override {
        if (!mF->WriteAt(mnAt, d, uint32(n))) return false;
        mnAt += n;
        return true;
      }
      bool Sync() override { return mF->Commit(); }
      bool Close() override { return mF->Close(); }
      std::unique_ptr<cIJQDBFile> mF;
      uint64 mnAt = 0;
    };
    FaultFS& mFs;
  };

 private:
  class File final : public cIJQDBFile {
   public:
    File(FaultFS& fs, std::unique_ptr<cIJQDBFile> f) : mFs(fs), mF(std::move(f)) {}
    bool Open(const std::string& p, bool w) override { return !mFs.Hit(Op::kOpen) && mF->Open(p, w); }
    bool Create(const std::string& p) override { return !mFs.Hit(Op::kOpen) && mF->Create(p); }
    bool Close() override {
      // The descriptor is gone either way, as with a failing close(2).
      const bool ok = mF->Close();
      return !(mFs.Hit(Op::kClose)) && ok;
    }
    bool IsOpen() const override { return mF->IsOpen(); }
    bool IsWritable() const override { return mF->IsWritable(); }
    uint64 GetSize() override { return mF->GetSize(); }
    bool ReadAt(uint64 o, void* b, uint32 n) override {
      if (Counted() && mFs.Hit(Op::kRead)) {
        mF->ReadAtUpTo(o, b, n / 2);
        return false;
      }
      return mF->ReadAt(o, b, n);
    }
    uint32 ReadAtUpTo(uint64 o, void* b, uint32 n) override {
      if (Counted() && mFs.Hit(Op::kRead)) return mF->ReadAtUpTo(o, b, n / 2);
      return mF->ReadAtUpTo(o, b, n);
    }
    bool WriteAt(uint64 o, const void* d, uint32 n) override {
      return !(Counted() && mFs.Hit(Op::kWrite)) && mF->WriteAt(o, d, n);
    }
    bool SetLength(uint64 l) override { return !mFs.Hit(Op::kSetLength) && mF->SetLength(l); }
    bool Flush() override { return mF->Flush(); }
    bool Commit() override { return !mFs.Hit(Op::kSync) && mF->Commit(); }
    const std::string& GetPath() const override { return mF->GetPath(); }

   private:
    bool Counted() const { return mFs.onlyPath.empty() || mF->GetPath() == mFs.onlyPath; }
    FaultFS& mFs;
    std::unique_ptr<cIJQDBFile> mF;
  };
  cIJQDBFileSystem* mHost = JQDBDefaultFileSystem();
};

// A file system that passes everything to the host's and stops the process
// with SIGKILL at the n-th call that changes a file or a folder (write,
// length change, file or folder sync, rename, removal, creation), just before
// that call or just after it. Meant for a child process (fork); the parent
// then opens what is on disk.
//
// Beside the files it keeps, in a shadow folder, what a power loss would
// leave of the folders under `root`: each file's bytes as of its last sync
// (by inode) and each folder's names as of its last sync. PowerLossView
// rebuilds those files elsewhere. Snapshot (in the parent, before the
// child starts) takes the folders' state as durable. The model is the strict
// one: nothing that was not synced survives, a file's name only with its
// folder's sync, and a folder's name only with its parent's sync (a folder
// whose name did not last takes everything inside it along).
class CrashFS final : public cIJQDBFileSystem {
 public:
  uint32 killAt = 0;  // 0: never
  bool killAfter = false;
  uint32 changes = 0;

  CrashFS(std::string root, std::string shadow) : mRoot(Canon(root)), mShadow(std::move(shadow)) {}

  static std::string Canon(const std::string& p) {
    std::error_code ec;
    std::string c = std::filesystem::weakly_canonical(p, ec).string();
    if (ec) c = p;
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    return c;
  }

  // Takes every folder under root (root included) and its files as durable.
  static void Snapshot(const std::string& rootPath, const std::string& shadow) {
    std::filesystem::create_directories(shadow);
    const std::string root = Canon(rootPath);
    std::vector<std::string> dirs{root};
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory()) dirs.push_back(Canon(it->path().string()));
    for (const auto& d : dirs) {
      WriteListing(shadow, root, d);
      for (const auto& e : std::filesystem::directory_iterator(d))
        if (e.is_regular_file()) {
          struct stat st;
          if (::stat(e.path().c_str(), &st) == 0)
            CopyFile(e.path().string(), shadow + "/i" + std::to_string(st.st_ino));
        }
    }
  }

  // Lays out under `out` the files a power loss leaves: synced names with
  // their synced bytes; with namesNow, the names as they are now (a system
  // that keeps every change of names but only synced bytes).
  static void PowerLossView(const std::string& shadow, const std::string& rootPath, const std::string& out,
                            bool namesNow) {
    const std::string root = Canon(rootPath);
    std::filesystem::create_directories(out);
    // Each synced folder: its files (name, inode) and its folders' names.
    struct Listing {
      std::vector<std::pair<std::string, uint64>> files;
      std::vector<std::string> folders;
    };
    std::map<std::string, Listing> listings;
    for (const auto& e : std::filesystem::directory_iterator(shadow)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name[0] != 'd') continue;
      std::ifstream list(e.path());
      std::string rel, line;
      std::getline(list, rel);
      Listing& l = listings[rel];
      while (std::getline(list, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (line.compare(0, tab, "D") == 0) l.folders.push_back(line.substr(tab + 1));
        else l.files.emplace_back(line.substr(tab + 1), std::stoull(line.substr(0, tab)));
      }
    }
    // Without namesNow a folder is there when its parent's synced names hold
    // it (the root always is); with it, every synced folder is.
    std::vector<std::string> present;
    if (namesNow) {
      for (const auto& [rel, l] : listings) present.push_back(rel);
    } else {
      for (std::vector<std::string> next{""}; !next.empty();) {
        const std::string rel = next.back();
        next.pop_back();
        present.push_back(rel);
        auto it = listings.find(rel);
        if (it != listings.end())
          for (const auto& f : it->second.folders) next.push_back(rel + "/" + f);
      }
    }
    for (const std::string& rel : present) {
      const std::string target = out + rel;
      std::filesystem::create_directories(target);
      std::vector<std::pair<std::string, uint64>> names;
      if (namesNow) {
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(root + rel, ec)) {
          struct stat st;
          if (f.is_regular_file() && ::stat(f.path().c_str(), &st) == 0)
            names.emplace_back(f.path().filename().string(), uint64(st.st_ino));
        }
      } else if (auto it = listings.find(rel); it != listings.end()) {
        names = it->second.files;
      }
      for (const auto& [file, ino] : names) {
        const std::string from = shadow + "/i" + std::to_string(ino);
        if (std::filesystem::exists(from)) CopyFile(from, target + "/" + file);
        else std::ofstream(target + "/" + file, std::ios::binary);  // named, never synced: no bytes
      }
    }
  }

  std::unique_ptr<cIJQDBFile> NewFile() override { return std::make_unique<File>(*this, mHost->NewFile()); }
  bool Rename(const std::string& a, const std::string& b) override {
    Change();
    const bool ok = mHost->Rename(a, b);
    Done();
    return ok;
  }
  bool Remove(const std::string& p) override {
    Change();
    const bool ok = mHost->Remove(p);
    Done();
    return ok;
  }
  bool Exists(const std::string& p) override { return mHost->Exists(p); }
  bool SyncDirectory(const std::string& d) override {
    Change();
    const bool ok = mHost->SyncDirectory(d);
    const std::string dir = Canon(d.empty() ? "." : d);
    if (ok && dir.compare(0, mRoot.size(), mRoot) == 0) WriteListing(mShadow, mRoot, dir);
    Done();
    return ok;
  }
  bool MakeUniqueFile(const std::string& d, const std::string& p, std::string& out) override {
    Change();
    const bool ok = mHost->MakeUniqueFile(d, p, out);
    if (ok) Hold(out);
    Done();
    return ok;
  }
  bool MakeTempFile(const std::string& p, std::string& out) override {
    Change();
    const bool ok = mHost->MakeTempFile(p, out);
    Done();
    return ok;
  }
  bool GetTimeAndSize(const std::string& p, uint32& t, uint64& s) override { return mHost->GetTimeAndSize(p, t, s); }
  bool MakeDirectory(const std::string& p) override {
    Change();
    const bool ok = mHost->MakeDirectory(p);
    Done();
    return ok;
  }

 private:
  static void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream o(to + ".part", std::ios::binary | std::ios::trunc);
    o << in.rdbuf();
    o.close();
    std::filesystem::rename(to + ".part", to);
  }
  static void WriteListing(const std::string& shadow, const std::string& root, const std::string& dir) {
    const std::string rel = dir.substr(root.size());
    std::string list = rel + "\n";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      struct stat st;
      if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
        list += std::to_string(st.st_ino) + "\t" + e.path().filename().string() + "\n";
      else if (e.is_directory(ec))
        list += "D\t" + e.path().filename().string() + "\n";
    }
    const std::string name = shadow + "/d" + std::to_string(std::hash<std::string>()(rel));
    std::ofstream(name + ".part", std::ios::binary | std::ios::trunc) << list;
    std::filesystem::rename(name + ".part", name);
  }
  void Change() {
    ++changes;
    if (killAt && changes == killAt && !killAfter) ::kill(::getpid(), SIGKILL);
  }
  void Done() {
    if (killAt && changes == killAt && killAfter) ::kill(::getpid(), SIGKILL);
  }
  // An open descriptor per file keeps its inode (the shadow's name for its
  // bytes) from going to another file while this process runs.
  uint64 Hold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return 0;
    }
    auto [it, fresh] = mHeld.emplace(uint64(st.st_ino), fd);
    if (!fresh) ::close(fd);
    return it->first;
  }
  void Synced(uint64 ino) {
    auto it = mHeld.find(ino);
    if (it == mHeld.end()) return;
    const std::string to = mShadow + "/i" + std::to_string(ino);
    const int out = ::open((to + ".part").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return;
    char buf[65536];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(it->second, buf, sizeof buf, at)) > 0; at += n)
      if (::write(out, buf, size_t(n)) != n) break;
    ::close(out);
    std::filesystem::rename(to + ".part", to);
  }

  class File final : public cIJQDBFile {
   public:
    File(CrashFS& fs, std::unique_ptr<cIJQDBFile> f) : mFs(fs), mF(std::move(f)) {}
    bool Open(const std::string& p, bool w) override {
      if (!w) return Track(mF->Open(p, w), p);
      const bool existed = mFs.mHost->Exists(p);
      if (!existed) mFs.Change();
      const bool ok = Track(mF->Open(p, w), p);
      if (!existed) mFs.Done();
      return ok;
    }
    bool Create(const std::string& p) override {
      mFs.Change();
      const bool ok = Track(mF->Create(p), p);
      mFs.Done();
      return ok;
    }
    bool Close() override { return mF->Close(); }
    bool IsOpen() const override { return mF->IsOpen(); }
    bool IsWritable() const override { return mF->IsWritable(); }
    uint64 GetSize() override { return mF->GetSize(); }
    bool ReadAt(uint64 o, void* b, uint32 n) override { return mF->ReadAt(o, b, n); }
    uint32 ReadAtUpTo(uint64 o, void* b, uint32 n) override { return mF->ReadAtUpTo(o, b, n); }
    bool WriteAt(uint64 o, const void* d, uint32 n) override {
      mFs.Change();
      const bool ok = mF->WriteAt(o, d, n);
      mFs.Done();
      return ok;
    }
    bool SetLength(uint64 l) override {
      mFs.Change();
      const bool ok = mF->SetLength(l);
      mFs.Done();
      return ok;
    }
    bool Flush() override { return mF->Flush(); }
    bool Commit() override {
      mFs.Change();
      const bool ok = mF->Commit();
      if (ok && mF->IsWritable()) mFs.Synced(mIno);
      mFs.Done();
      return ok;
    }
    const std::string& GetPath() const override { return mF->GetPath(); }
    bool IsReadElsewhere() override { return mF->IsReadElsewhere(); }

   private:
    bool Track(bool ok, const std::string& p) {
      if (ok) mIno = mFs.Hold(p);
      return ok;
    }
    CrashFS& mFs;
    std::unique_ptr<cIJQDBFile> mF;
    uint64 mIno = 0;
  };

  cIJQDBFileSystem* mHost = JQDBDefaultFileSystem();
  std::string mRoot, mShadow;
  std::map<uint64, int> mHeld;
};

// Runs `work` in a child process on a CrashFS that kills it at the n-th
// change (before or after it); 0 kills nothing. The result: the number of
// changes the work made when it ran to its end (the child's exit code 0
// carries them through a pipe), or -1 when it was killed, or -2 when it ended
// otherwise (the work's false result included).
template <typename Work>
int RunUntilKilled(const std::string& root, const std::string& shadow, uint32 killAt, bool after, Work work) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -3;
  const pid_t child = ::fork();
  if (child < 0) return -3;
  if (child == 0) {
    ::close(pipeFd[0]);
    CrashFS fs(root, shadow);
    fs.killAt = killAt;
    fs.killAfter = after;
    bool ok = false;
    try {
      ok = work(&fs);
    } catch (...) {
      ::_exit(5);
    }
    const uint32 n = fs.changes;
    if (::write(pipeFd[1], &n, sizeof n) != sizeof n) ::_exit(4);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFd[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  uint32 n = 0;
  const bool got = ::read(pipeFd[0], &n, sizeof n) == sizeof n;
  ::close(pipeFd[0]);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && got) return int(n);
  return -2;
}

}  // namespace jqdbtest
