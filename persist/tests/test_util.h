/*
 * Gives package tests scratch folders, whole-file byte access and two independent ways at a
 * package: bytes laid out by hand, and the real packed-file class. A test typically fills a
 * PackageBuilder, passes the result of Build to WriteFile under a TempDir path, then opens that
 * path through Package and compares what Read returns. Because the builder does not use the
 * package writer, it can also produce layouts chosen by the test, such as padding or arbitrary
 * hole entries.
 */
#pragma once
// Helpers shared by the package tests: temporary folders, file bytes, and a
// small builder that lays out package files byte by byte.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "persist/JQDBPackageFile.h"

namespace jqdbtest {

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "jqdbtestXXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the mutable buffer of a local string.
    mPath = ::mkdtemp(t.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

// A file that cannot be opened yields an empty vector, the same as an empty file.
inline std::vector<uint8> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::vector<uint8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Overwrites in place or grows the buffer, zero-filling any gap; with `at` equal to the size it
// appends, which is how Build emits index and hole entries.
inline void Put(std::vector<uint8>& b, uint32 at, uint32 v) {
  if (b.size() < at + 4) b.resize(at + 4);
  JQDBPutLE32(&b[at], v);
}

// Lays out: header, each record's bytes in order, index, hole list.
struct PackageBuilder {
  struct Rec {
    cJQResourceKey key;
    std::vector<uint8> bytes;
  };
  std::vector<Rec> records;
  std::vector<std::pair<uint32, uint32>> holes;  // written as given
  // Index minor version; from 2 up each index entry also carries the high instance word, making it
  // 24 bytes instead of 20.
  uint32 minor = 1;
  uint32 padBeforeIndex = 0;  // free bytes between the records and the index

  std::vector<uint8> Build(uint32* indexOffset = nullptr) const {
    std::vector<uint8> b(kJQDBHeaderSize, 0);
    std::memcpy(b.data(), "DBPF", 4);
    Put(b, kHdrMajor, 1);
    Put(b, kHdrMinor, 1);
    Put(b, kHdrIndexMajor, 7);
    Put(b, kHdrIndexMinor, minor);
    std::vector<uint32> offsets;
    for (const auto& r : records) {
      // An empty record occupies no bytes and is indexed at offset 0.
      offsets.push_back(r.bytes.empty() ? 0 : uint32(b.size()));
      b.insert(b.end(), r.bytes.begin(), r.bytes.end());
    }
    b.resize(b.size() + padBeforeIndex, 0xEE);
    const uint32 ioff = uint32(b.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& k = records[i].key;
      uint32 at = uint32(b.size());
      Put(b, at, k.mnType);
      Put(b, at + 4, k.mnGroup);
      Put(b, at + 8, k.mnInstance);
      at += 12;
      if (minor >= 2) {
        Put(b, at, k.mnInstanceHigh);
        at += 4;
      }
      Put(b, at, offsets[i]);
      Put(b, at + 4, uint32(records[i].bytes.size()));
    }
    // Measured before the holes are appended, so it covers index entries only: two records give 40
    // bytes at minor 1, 48 at minor 2.
    const uint32 isize = uint32(b.size()) - ioff;
    Put(b, kHdrIndexCount, uint32(records.size()));
    Put(b, kHdrIndexOffset, records.empty() ? 0 : ioff);
    Put(b, kHdrIndexSize, isize);
    if (!holes.empty()) {
      const uint32 hoff = uint32(b.size());
      for (const auto& h : holes) {
        const uint32 at = uint32(b.size());
        Put(b, at, h.first);
        Put(b, at + 4, h.second);
      }
      Put(b, kHdrHoleCount, uint32(holes.size()));
      Put(b, kHdrHoleOffset, hoff);
      Put(b, kHdrHoleSize, uint32(holes.size() * 8));
    }
    // Reports the real position even with no records, when the header field holds 0.
    if (indexOffset) *indexOffset = ioff;
    return b;
  }
};

inline cJQResourceKey Key(uint32 t, uint32 g, uint32 i, uint32 h = 0) { return cJQResourceKey{t, g, i, h}; }

// A packed-file segment held by one reference.
struct Package {
  cJQDBSegmentPackedFile* p;
  // Sets the path but does not open the file; the test calls Open through operator->.
  explicit Package(const std::string& path, cIJQDBFileSystem* fs = nullptr) {
    p = new cJQDBSegmentPackedFile;
    p->AddRef();
    if (fs) p->SetFileSystem(fs);
    p->Init();
    p->SetPath(cJQString(path.c_str()));
  }
  ~Package() { p->Release(); }
  cJQDBSegmentPackedFile* operator->() { return p; }
  std::vector<uint8> Read(const cJQResourceKey& k) {
    uint32 size = p->GetRecordSize(k);
    // A missing record comes back empty, just like a zero-length one.
    if (size == 0xFFFFFFFFu) return {};
    std::vector<uint8> v(size);
    uint32 got = size;
    p->ReadRecord(k, v.data(), got);
    v.resize(got);
    return v;
  }
};

}  // namespace jqdbtest
