#pragma once
// A file system that passes everything to the host's but fails the n-th call
// of one kind of operation: write, length change, sync (of a file or a
// folder), rename, open (or exclusive create), read (a short read), making a
// temporary file, removing a file, or closing a file.
#include <memory>
#include <string>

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

}  // namespace jqdbtest
