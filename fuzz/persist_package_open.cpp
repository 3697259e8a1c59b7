// Opens arbitrary bytes as a package (read-only, then for writing), reads every
// record it lists, writes one record, flushes, and checks that our own writer
// leaves a package that opens again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persist/JQDBPackageFile.h"

// Runs one input through up to three package objects that share a single in-memory file system, so
// each opens what the one before left behind. The first has no write access, the second reads,
// writes and closes, and the third runs only if the second's open, write and close all succeeded.
// Failed record reads are tolerated; a broken promise ends in abort, which the fuzzer reports as a
// crash.
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      abort();                                                           \
    }                                                                    \
  } while (0)

namespace {

const char kText[] = "written by the fuzzer, written by the fuzzer, written by the fuzzer";

// Files kept in memory, one byte vector per path.
class cMemFS final : public cIJQDBFileSystem {
 public:
  std::map<std::string, std::vector<uint8>> files;

  class cMemFile final : public cIJQDBFile {
   public:
    explicit cMemFile(cMemFS& fs) : mFs(fs) {}
    bool Open(const std::string& p, bool w) override {
      // Reading needs an existing entry; opening for writing creates a missing one, because
      // operator[] below inserts an empty vector.
      if (!w && !mFs.files.count(p)) return false;
      mPath = p;
      mData = &mFs.files[p];
      mWrite = w;
      return true;
    }
    bool Create(const std::string& p) override {
      if (mFs.files.count(p)) return false;
      return Open(p, true);
    }
    bool Close() override {
      const bool was = mData != nullptr;
      mData = nullptr;
      return was;
    }
    bool IsOpen() const override { return mData != nullptr; }
    bool IsWritable() const override { return mData && mWrite; }
    uint64 GetSize() override { return mData ? mData->size() : 0; }
    // A short read fails, yet the bytes that were there have already been copied into the buffer.
    bool ReadAt(uint64 o, void* b, uint32 n) override { return ReadAtUpTo(o, b, n) == n; }
    uint32 ReadAtUpTo(uint64 o, void* b, uint32 n) override {
      // Tested first so that the subtraction below cannot wrap: with 10 bytes stored, n = 4 at
      // offset 8 gives 2, and offset 12 gives 0.
      if (!mData || o >= mData->size()) return 0;
      const uint64 k = std::min<uint64>(n, mData->size() - o);
      std::memcpy(b, mData->data() + o, k);
      return uint32(k);
    }
    bool WriteAt(uint64 o, const void* d, uint32 n) override {
      if (!IsWritable() || o + n > (64u << 20)) return false;
      // A write past the end fills the gap with zeros: 4 bytes at offset 10 of an empty file leave
      // 14.
      if (mData->size() < o + n) mData->resize(o + n);
      std::memcpy(mData->data() + o, d, n);
      return true;
    }
    bool SetLength(uint64 l) override {
      if (!IsWritable() || l > (64u << 20)) return false;
      mData->resize(l);
      return true;
    }
    bool Flush() override { return true; }
    bool Commit() override { return true; }
    const std::string& GetPath() const override { return mPath; }

   private:
    cMemFS& mFs;
    // Points at the map's own vector, so writes show in other handles at once. Adding other paths
    // does not move it, but removing this path or renaming it away destroys it, so the handle must
    // be closed first.
    std::vector<uint8>* mData = nullptr;
    std::string mPath;
    bool mWrite = false;
  };

  std::unique_ptr<cIJQDBFile> NewFile() override { return std::make_unique<cMemFile>(*this); }
  bool Rename(const std::string& a, const std::string& b) override {
    auto it = files.find(a);
    if (it == files.end()) return false;
    files[b] = std::move(it->second);
    files.erase(a);
    return true;
  }
  bool Remove(const std::string& p) override { return files.erase(p) != 0; }
  bool Exists(const std::string& p) override { return files.count(p) != 0; }
  bool SyncDirectory(const std::string&) override { return true; }
  bool MakeUniqueFile(const std::string& d, const std::string& p, std::string& out) override {
    for (int i = 0;; ++i) {
      out = d + p + std::to_string(i) + ".tmp";
      if (!files.count(out)) {
        // The empty entry reserves the name, so the next call with the same folder and prefix
        // takes a higher number.
        files[out];
        return true;
      }
    }
  }
  bool MakeTempFile(const std::string& p, std::string& out) override { return MakeUniqueFile("/tmp/", p, out); }
  bool GetTimeAndSize(const std::string& p, uint32& t, uint64& s) override {
    auto it = files.find(p);
    if (it == files.end()) return false;
    t = 1;
    s = it->second.size();
    return true;
  }
};

void ReadEverything(cJQDBSegmentPackedFile* pkg) {
  cJQResourceKeyList keys;
  pkg->GetKeyList(&keys);
  for (const auto& k : keys) {
    uint32 size = pkg->GetRecordSize(k);
    // Larger records skip this read to bound memory but are still opened as a stream below.
    if (size != 0xFFFFFFFFu && size <= (16u << 20)) {
      std::vector<uint8> buf(size ? size : 1);
      pkg->ReadRecord(k, buf.data(), size);
    }
    cJQDBRecord* r = nullptr;
    if (pkg->OpenRecord(k, &r, 1)) {
      cJQString s;
      static_cast<cJQDBRecordStream*>(r)->ReadString(s);
      r->Close();
      r->Release();
    }
  }
}

// Hands back one reference, which the caller must release while fs still exists, since the package
// holds its address.
cJQDBSegmentPackedFile* Make(cMemFS& fs) {
  auto* p = new cJQDBSegmentPackedFile;
  p->AddRef();
  p->SetFileSystem(&fs);
  p->Init();
  p->SetPath(cJQString("/mem/p.package"));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cMemFS fs;
  fs.files["/mem/p.package"].assign(data, data + size);
  {
    auto* p = Make(fs);
    if (p->Open(true, false)) ReadEverything(p);
    p->Release();
  }
  bool writable = false;
  {
    auto* p = Make(fs);
    if (p->Open(true, true)) {
      writable = true;
      ReadEverything(p);
      if (!p->WriteRecord(cJQResourceKey{1, 2, 3, 4}, kText, sizeof(kText))) writable = false;
      if (!p->Close()) writable = false;
    } else if (size != 0) {
      // A package that does not open is never changed.
      CHECK(fs.files["/mem/p.package"] == std::vector<uint8>(data, data + size));
    }
    p->Release();
  }
  if (writable) {
    // A new object has to find the record through the stored bytes, not through state left in the
    // writer.
    auto* p = Make(fs);
    CHECK(p->Open(true, false));
    uint32 n = sizeof(kText);
    char back[sizeof(kText)];
    // n goes in as the buffer's capacity and must come back as the record's length, 68 with the
    // terminating zero.
    CHECK(p->ReadRecord(cJQResourceKey{1, 2, 3, 4}, back, n) == sizeof(kText) && n == sizeof(kText));
    ReadEverything(p);
    p->Release();
  }
  return 0;
}
