#pragma once
// A file system that passes everything to the host's but fails the n-th call
// of one kind of operation (write, length change, sync or rename).
#include <memory>
#include <string>

#include "persist/JQDBFileIO.h"

namespace jqdbtest {

enum class Op { kWrite, kSetLength, kSync, kRename, kCount };

class FaultFS final : public cIJQDBFileSystem {
 public:
  Op failOp = Op::kWrite;
  uint32 failAt = 0;  // 0: never
  uint32 counts[int(Op::kCount)] = {};
  bool failed = false;
  bool sticky = false;  // every call from the n-th on fails
  std::string onlyPath;  // when set, only calls on the file of this path count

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
  bool Rename(const std::string& a, const std::string& b) override { return !Hit(Op::kRename) && mHost->Rename(a, b); }
  bool Remove(const std::string& p) override { return mHost->Remove(p); }
  bool Exists(const std::string& p) override { return mHost->Exists(p); }
  bool SyncDirectory(const std::string& d) override { return !Hit(Op::kSync) && mHost->SyncDirectory(d); }
  bool MakeUniqueFile(const std::string& d, const std::string& p, std::string& out) override {
    return mHost->MakeUniqueFile(d, p, out);
  }
  bool MakeTempFile(const std::string& p, std::string& out) override { return mHost->MakeTempFile(p, out); }
  bool GetTimeAndSize(const std::string& p, uint32& t, uint64& s) override { return mHost->GetTimeAndSize(p, t, s); }

 private:
  class File final : public cIJQDBFile {
   public:
    File(FaultFS& fs, std::unique_ptr<cIJQDBFile> f) : mFs(fs), mF(std::move(f)) {}
    bool Open(const std::string& p, bool w) override { return mF->Open(p, w); }
    bool Create(const std::string& p) override { return mF->Create(p); }
    bool Close() override { return mF->Close(); }
    bool IsOpen() const override { return mF->IsOpen(); }
    bool IsWritable() const override { return mF->IsWritable(); }
    uint64 GetSize() override { return mF->GetSize(); }
    bool ReadAt(uint64 o, void* b, uint32 n) override { return mF->ReadAt(o, b, n); }
    uint32 ReadAtUpTo(uint64 o, void* b, uint32 n) override { return mF->ReadAtUpTo(o, b, n); }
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
