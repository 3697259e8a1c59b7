#include "persist/JQDBPackageFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "framework/util/JQHash.h"
#include "persist/JQDBWorkers.h"

namespace {

// A record the compression policy takes is stored compressed only when its
// block comes below 0.8 of its size.
uint32 CompressLimit(uint32 size) { return uint32(std::ceil(double(size) * 0.8)); }

// False when the block is bound to miss that ratio (the encoder is skipped).
bool WorthEncoding(const uint8* data, uint32 size) {
  return cJQCompressor::MinCompressedSize(data, size, CompressLimit(size)) < CompressLimit(size);
}

// The block, into `scratch` (GetMaxCompressedSize(size) bytes); true when it
// is kept. The encoder stops as soon as its block is bound to reach the ratio.
bool EncodeForStore(cJQCompressor& codec, const uint8* data, uint32 size, uint8* scratch, uint32& len) {
  len = 0;
  codec.SetFastMode(size > cJQDBSegmentPackedFile::kFastModeSize);
  return codec.CompressBelow(data, size, scratch, CompressLimit(size), len) && double(len) / double(size) < 0.8;
}

struct sLocalBuffer {
  explicit sLocalBuffer(uint32 n) {
    if (n <= sizeof(mStack)) {
      mp = mStack;
    } else {
      mHeap.reset(new (std::nothrow) uint8[n]);
      mp = mHeap.get();
    }
  }
  uint8 mStack[3072];
  std::unique_ptr<uint8[]> mHeap;
  uint8* mp;
};

// The stored bytes of a compressed record read by DoReadRecord. Those of a
// small record lie on the stack; a larger one goes to a buffer of the
// reading thread, kept between reads (up to kKeptStoredSize), so that a
// layout or image read again and again makes no allocation of its stored
// size each time. Per thread, since a package is read from the loader thread
// and the main thread at once; a read that begins while its thread's buffer
// is taken (a read made from inside one) gets a buffer of its own.
class cStoredBytes {
 public:
  static constexpr size_t kKeptStoredSize = size_t(1) << 20;
  explicit cStoredBytes(uint32 n) {
    if (n <= sizeof(mStack)) {
      mp = mStack;
      return;
    }
    sKept& kept = tKept;
    if (!kept.mbTaken) {
      if (kept.mnSize < n) {
        kept.mBytes.reset();
        kept.mnSize = 0;
        kept.mBytes.reset(new (std::nothrow) uint8[n]);
        if (kept.mBytes) kept.mnSize = n;
      }
      if (kept.mBytes) {
        kept.mbTaken = true;
        mpKept = &kept;
        mp = kept.mBytes.get();
        return;
      }
    }
    mHeap.reset(new (std::nothrow) uint8[n]);
    mp = mHeap.get();
  }
  ~cStoredBytes() {
    if (!mpKept) return;
    mpKept->mbTaken = false;
    if (mpKept->mnSize > kKeptStoredSize) {
      mpKept->mBytes.reset();
      mpKept->mnSize = 0;
    }
  }
  cStoredBytes(const cStoredBytes&) = delete;
  cStoredBytes& operator=(const cStoredBytes&) = delete;
  uint8* mp = nullptr;

 private:
  struct sKept {
    std::unique_ptr<uint8[]> mBytes;
    size_t mnSize = 0;
    bool mbTaken = false;
  };
  static thread_local sKept tKept;
  sKept* mpKept = nullptr;
  std::unique_ptr<uint8[]> mHeap;
  uint8 mStack[3072];
};
thread_local cStoredBytes::sKept cStoredBytes::tKept;

}  // namespace

// Records written and not yet stored, one after another: a copy of their
// bytes and, for those the policy compresses, the blocks the work makes of
// them. Small records share one piece of work, so that handing work over
// costs little beside the compressing.
struct sJQDBPendingWrites final : cJQDBWork {
  // A piece of work is handed over once it holds this many bytes, and takes
  // no record that would bring it past twice as many.
  static constexpr size_t kHandOverBytes = 32u << 10;

  struct sRecord {
    cJQResourceKey mKey;
    size_t mnAt = 0;  // in mBytes
    uint32 mnSize = 0;
    bool mbCompress = false;
    // Set by the work.
    std::unique_ptr<uint8[]> mpPacked;
    uint32 mnPackedSize = 0;
    bool mbKept = false;
  };
  std::vector<sRecord> mRecords;
  std::vector<uint8> mBytes;
  bool mbHandedOver = false;

  // True while records may still be added (not handed over, not started).
  bool IsOpenForMore(uint32 size) const {
    return !mbHandedOver && !IsClaimed() && mBytes.size() + size <= 2 * kHandOverBytes;
  }
  void Add(const cJQResourceKey& key, const uint8* data, uint32 size, bool compress) {
    sRecord r;
    r.mKey = key;
    r.mnAt = mBytes.size();
    r.mnSize = size;
    r.mbCompress = compress;
    if (mBytes.empty()) mBytes.reserve(std::max<size_t>(size, 2 * kHandOverBytes));
    mBytes.insert(mBytes.end(), data, data + size);
    mRecords.push_back(std::move(r));
  }

  void Run() override {
    cJQCompressor codec;
    for (sRecord& r : mRecords) {
      const uint8* plain = mBytes.data() + r.mnAt;
      if (!r.mbCompress || !WorthEncoding(plain, r.mnSize)) continue;
      r.mpPacked.reset(new (std::nothrow) uint8[codec.GetMaxCompressedSize(r.mnSize)]);
      r.mbKept = r.mpPacked && EncodeForStore(codec, plain, r.mnSize, r.mpPacked.get(), r.mnPackedSize);
      if (!r.mbKept) r.mpPacked.reset();
    }
  }
};

cJQDBSegmentPackedFile::cJQDBSegmentPackedFile() : mpFileSystem(JQDBDefaultFileSystem()) {}

cJQDBSegmentPackedFile::~cJQDBSegmentPackedFile() {
  Shutdown();
  for (auto& kv : mOpenRecords) {
    kv.second->Detach();
    kv.second->Release();
  }
  mOpenRecords.clear();
}

bool cJQDBSegmentPackedFile::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQDBSegmentPackedFile) {
    *out = this;
    AddRef();
    return true;
  }
  return cJQDBSegment::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- settings

bool cJQDBSegmentPackedFile::Init() {
  mbInitialised = true;
  return true;
}

bool cJQDBSegmentPackedFile::Shutdown() {
  if (!mbInitialised) return true;
  mbInitialised = false;
  if (IsOpen()) Close();
  mpCompressedTypes.reset();
  mpCompressedGroups.reset();
  return cJQDBSegment::Shutdown();
}

bool cJQDBSegmentPackedFile::SetOpenMode(bool read, bool write) {
  mbRequestRead = read;
  mbRequestWrite = write;
  return true;
}

bool cJQDBSegmentPackedFile::SetPath(const cJQString& path) {
  if (IsOpen()) return false;
  mPath.assign(path.Data(), path.Length());
  for (char& c : mPath)
    if (c == '\\') c = '/';
  return true;
}

bool cJQDBSegmentPackedFile::SetBaseOffset(uint32 offset) {
  if (IsOpen()) return false;
  mnBaseOffset = offset;
  return true;
}

void cJQDBSegmentPackedFile::GetUserWords(uint32& a, uint32& b) {
  cJQLockHolder<> lock(mLock);
  a = mHeader.Get(kHdrUserA);
  b = mHeader.Get(kHdrUserB);
}

void cJQDBSegmentPackedFile::GetPendingUserWords(uint32& a, uint32& b) {
  cJQLockHolder<> lock(mLock);
  a = mnPendingUserA;
  b = mnPendingUserB;
}

void cJQDBSegmentPackedFile::SetPendingUserWords(uint32 a, uint32 b) {
  cJQLockHolder<> lock(mLock);
  mnPendingUserA = a;
  mnPendingUserB = b;
}

bool cJQDBSegmentPackedFile::GetReservedWords(uint32& w24, uint32& w28) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!IsOpen()) return false;
  w24 = mHeader.Get(kHdrReserved24);
  w28 = mHeader.Get(kHdrReserved28);
  return true;
}

bool cJQDBSegmentPackedFile::SetFileBufferSizes(sint32 readSize, sint32 writeSize) {
  cJQLockHolder<> lock(mLock);
  mnReadBufferSize = readSize;
  mnWriteBufferSize = writeSize;
  if (mpFile) mpFile->SetBufferSizes(readSize, writeSize);
  return true;
}

void cJQDBSegmentPackedFile::SetCompressedType(uint32 type, bool add) {
  cJQLockHolder<> lock(mLock);
  if (add) {
    if (!mpCompressedTypes) mpCompressedTypes = std::make_unique<std::set<uint32>>();
    mpCompressedTypes->insert(type);
  } else if (mpCompressedTypes) {
    mpCompressedTypes->erase(type);
    if (mpCompressedTypes->empty()) mpCompressedTypes.reset();
  }
}

void cJQDBSegmentPackedFile::SetCompressedGroup(uint32 group, bool add) {
  cJQLockHolder<> lock(mLock);
  if (add) {
    if (!mpCompressedGroups) mpCompressedGroups = std::make_unique<std::set<uint32>>();
    mpCompressedGroups->insert(group);
  } else if (mpCompressedGroups) {
    mpCompressedGroups->erase(group);
    if (mpCompressedGroups->empty()) mpCompressedGroups.reset();
  }
}

// ---------------------------------------------------------------- open / load

void cJQDBSegmentPackedFile::OpenOnDemand() {
  OpenIfRequested();
  StorePendingWrites();
}

void cJQDBSegmentPackedFile::OpenIfRequested() {
  if (IsOpen()) return;
  if (!mbRequestRead && !mbRequestWrite) return;
  if (Open(mbRequestRead, mbRequestWrite)) return;
  if (mbRequestWrite && mbRequestRead) Open(true, false);
}

// ---------------------------------------------------------------- records written ahead

bool cJQDBSegmentPackedFile::SetOptions(uint32 options) {
  cJQLockHolder<> lock(mLock);
  StorePendingWrites();  // the waiting records are placed under the options of their writes
  mnOptions = options;
  return true;
}

bool cJQDBSegmentPackedFile::StoreFirstPendingWrite(bool wait) {
  if (mPendingWrites.empty()) return false;
  const std::shared_ptr<sJQDBPendingWrites> w = mPendingWrites.front();
  if (!w->IsDone()) {
    if (!wait) return false;
    // Rather than wait, run work nobody has started (this record's first).
    while (!w->IsDone() && !w->RunIfUnclaimed()) {
      bool ran = false;
      for (const auto& other : mPendingWrites)
        if (!other->IsClaimed() && other->RunIfUnclaimed()) {
          ran = true;
          break;
        }
      if (!ran) w->Finish();
    }
  }
  mPendingWrites.pop_front();
  mnPendingBytes -= w->mBytes.size();
  // Each as a write made at once: the block when kept and stored, else the
  // bytes as they are.
  for (const auto& r : w->mRecords) {
    const bool stored = (r.mbKept && StoreBytes(r.mKey, r.mpPacked.get(), r.mnPackedSize, r.mnSize)) ||
                        StoreBytes(r.mKey, w->mBytes.data() + r.mnAt, r.mnSize, r.mnSize);
    if (!stored) mbWriteFailed = true;
  }
  return true;
}

namespace {

// Set while waiting records are stored: the space and file calls they make
// must not store others in the middle.
struct sStoringGuard {
  explicit sStoringGuard(bool& flag) : mFlag(flag), mbWas(flag) { mFlag = true; }
  ~sStoringGuard() { mFlag = mbWas; }
  bool& mFlag;
  bool mbWas;
};

}  // namespace

void cJQDBSegmentPackedFile::StorePendingWrites() {
  if (mbStoringPending || mPendingWrites.empty()) return;
  sStoringGuard guard(mbStoringPending);
  while (StoreFirstPendingWrite(true)) {
  }
}

void cJQDBSegmentPackedFile::DropPendingWrites() {
  mPendingWrites.clear();
  mnPendingBytes = 0;
  mbWriteFailed = false;
}

bool cJQDBSegmentPackedFile::TakeWriteFailure() {
  const bool failed = mbWriteFailed;
  mbWriteFailed = false;
  return failed;
}

bool cJQDBSegmentPackedFile::Open(bool read, bool write) {
  cJQLockHolder<> lock(mLock);
  if (IsOpen() || mPath.empty() || !mbInitialised || (!read && !write)) return false;
  const bool existed = mpFileSystem->Exists(mPath);
  mpFile = mpFileSystem->NewFile();
  mnSizeSeen = 0;
  mnFollowingLength = 0;
  if (!mpFile->Open(mPath, write)) {
    mpFile.reset();
    return false;
  }
  if (mnReadBufferSize != -1 || mnWriteBufferSize != -1) mpFile->SetBufferSizes(mnReadBufferSize, mnWriteBufferSize);
  mnAccess = write ? 3 : 1;
  const uint64 size = mpFile->GetSize();
  bool loaded = false;
  bool removeMade = false;
  mbNameUnsynced = false;
  // Only an empty file (or one made just now) is given a new header; any other
  // file that does not read as a package is left exactly as it is.
  if (size == 0 || !existed) {
    if (write && size == 0 && mnBaseOffset == 0) {
      mHeader = cJQDBHeader::MakeNew(mnPendingUserA, mnPendingUserB);
      if (mpFile->WriteAt(0, mHeader.mBytes, kJQDBHeaderSize) && mpFile->SetLength(kJQDBHeaderSize)) {
        mpIndex = cJQDBIndex::MakeWritable();
        mReusable.clear();
        mDeferred.clear();
        mbIndexModified = mbFreeSpaceModified = mbHeaderModified = false;
        mbNameUnsynced = true;
        loaded = true;
      } else {
        // Part of a header would make a file that no later open takes for a
        // package (nor gives a new header): the file goes back to what it
        // was, empty, or absent when this open made it.
        mpFile->SetLength(0);
        removeMade = !existed;
      }
    }
  } else {
    mbIndexFromCache = LoadFromIndexCache();
    loaded = mbIndexFromCache || LoadFromFile();
    // Packages inside larger files are only read.
    if (loaded && write && mnBaseOffset != 0) loaded = false;
  }
  if (!loaded) {
    DropLoadedState();
    mpFile->Close();
    mpFile.reset();
    if (removeMade) mpFileSystem->Remove(mPath);
    mnSizeSeen = 0;
    mnFollowingLength = 0;
    mnAccess = 0;
    return false;
  }
  if (!mbIndexFromCache) {
    mnCachedStamp = 0;
    WriteIndexCache();
  }
  return true;
}

cJQResourceKey cJQDBSegmentPackedFile::IndexCacheKey() const {
  return cJQResourceKey{kTypeIndexCache, 0, HashStringCRC32(mPath.c_str(), true), 0};
}

bool cJQDBSegmentPackedFile::ReadIndexCache(uint64 fileSize, sIndexCacheContents& out) {
  if (!mpCacheSegment) return false;
  cJQDBRecord* rec = nullptr;
  if (!mpCacheSegment->OpenRecord(IndexCacheKey(), &rec, 1)) return false;
  auto* s = static_cast<cJQDBRecordStream*>(rec);
  bool ok = false;
  do {
    uint32 version = 0, stamp = 0, time = 0;
    uint64 size = 0;
    if (!s->ReadUint32(&version) || version != kJQDBIndexCacheVersion || !s->ReadUint32(&stamp)) break;
    if (!mpFileSystem->GetTimeAndSize(mPath, time, size) || stamp != time + (uint32(fileSize) << 16)) break;
    cJQDBHeader& h = out.mHeader;
    if (!s->ReadBytes(h.mBytes, kJQDBHeaderSize)) break;
    h.ApplyOldVersionRule();
    if (!h.Check(fileSize) || !h.HoleListConsistent(fileSize)) break;
    const uint32 count = h.Get(kHdrIndexCount);
    const uint32 left = s->GetSize() - s->GetPosition();
    if (uint64(count) * 28 > left) break;
    std::vector<uint32> words(size_t(count) * 7);
    if (count && !s->ReadUint32Array(words.data(), count * 7)) break;
    std::vector<sJQDBFullEntry> entries(count);
    for (uint32 i = 0; i < count; ++i) {
      const uint32* w = &words[size_t(i) * 7];
      entries[i] = {{w[0], w[1], w[2], w[3]}, {w[4], w[5], w[6]}};
    }
    uint32 holes = 0;
    if (!s->ReadUint32(&holes) || uint64(holes) * 8 > s->GetSize() - s->GetPosition()) break;
    out.mHoles.assign(size_t(holes) * 2, 0);
    if (holes && !s->ReadUint32Array(out.mHoles.data(), holes * 2)) break;
    auto index = cJQDBIndex::MakeForLoad(count);
    if (!index->BuildFromEntries(entries.data(), count, this)) {
      index = std::make_unique<cJQDBVectorIndex>();
      index->BuildFromEntries(entries.data(), count, this);
    }
    if (!index->AllWithin(0, fileSize)) break;
    out.mpIndex = std::move(index);
    out.mnStamp = stamp;
    ok = true;
  } while (false);
  mpCacheSegment->CloseRecord(rec);
  rec->Release();
  return ok;
}

bool cJQDBSegmentPackedFile::LoadFromIndexCache() {
  sIndexCacheContents c;
  if (!ReadIndexCache(mpFile->GetSize(), c)) return false;
  mHeader = c.mHeader;
  mpIndex = std::move(c.mpIndex);
  mReusable.clear();
  mDeferred.clear();
  for (size_t i = 0; i + 1 < c.mHoles.size(); i += 2) InsertHole(mReusable, c.mHoles[i], c.mHoles[i + 1]);
  mnBaseOffset = 0;
  DropUnsafeHoles();
  mbIndexModified = mbFreeSpaceModified = mbHeaderModified = false;
  mnCachedStamp = c.mnStamp;
  mbSharedAreas = LayoutHasSharedAreas();
  return true;
}

bool cJQDBSegmentPackedFile::ReadClosedIndexFromCache(sIndexCacheContents& out) {
  if (mpIndex || !mpCacheSegment || mPath.empty() || !mbInitialised) return false;
  uint32 time = 0;
  uint64 size = 0;
  if (!mpFileSystem->GetTimeAndSize(mPath, time, size)) return false;
  return ReadIndexCache(size, out);
}

void cJQDBSegmentPackedFile::WriteIndexCache() {
  if (!mpCacheSegment || !mpIndex) return;
  const uint32 stamp = DoGetStamp();
  if (stamp == 0) return;
  cJQDBRecord* rec = nullptr;
  if (!mpCacheSegment->OpenRecord(IndexCacheKey(), &rec, 2)) return;
  auto* s = static_cast<cJQDBRecordStream*>(rec);
  std::vector<sJQDBFullEntry> entries;
  mpIndex->ExportEntries(entries, this);
  bool ok = s->SetSize(0) && s->SeekTo(0) && s->WriteUint32(kJQDBIndexCacheVersion) && s->WriteUint32(stamp) &&
            s->WriteBytes(mHeader.mBytes, kJQDBHeaderSize);
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    const auto& e = entries[i];
    const uint32 w[7] = {e.mKey.mnType,  e.mKey.mnGroup,         e.mKey.mnInstance, e.mKey.mnInstanceHigh,
                         e.mEntry.mnOffset, e.mEntry.mnStoredSize, e.mEntry.mnUncompressed | kJQDBCommittedBit};
    ok = s->WriteUint32Array(w, 7);
  }
  ok = ok && s->WriteUint32(uint32(mReusable.size()));
  for (auto it = mReusable.begin(); ok && it != mReusable.end(); ++it)
    ok = s->WriteUint32(it->first) && s->WriteUint32(it->second);
  if (ok) mpCacheSegment->CloseRecord(rec);
  else mpCacheSegment->AbortRecord(rec);
  rec->Release();
}

bool cJQDBSegmentPackedFile::LoadFromFile() {
  const uint64 fileSize = mpFile->GetSize();
  auto readHeader = [&](uint64 at) {
    if (!mpFile->ReadAt(at, mHeader.mBytes, kJQDBHeaderSize)) return false;
    mHeader.ApplyOldVersionRule();
    return mHeader.Check(fileSize);
  };
  if (!readHeader(mnBaseOffset)) {
    const sint64 found = JQDBFindEmbeddedPackage(*mpFile);
    if (found < 0 || uint64(found) > 0xFFFFFFFFull) {
      mnBaseOffset = 0;
      return false;
    }
    mnBaseOffset = uint32(found);
    if (!readHeader(mnBaseOffset)) return false;
  }
  if (!LoadIndexAndHoles()) return false;
  mbIndexModified = mbFreeSpaceModified = mbHeaderModified = false;
  return true;
}

bool cJQDBSegmentPackedFile::LoadIndexAndHoles() {
  const uint64 fileSize = mpFile->GetSize();
  const uint32 count = mHeader.Get(kHdrIndexCount);
  const uint32 minor = mHeader.Get(kHdrIndexMinor);
  const uint32 entrySize = mHeader.IndexEntrySize();
  mReusable.clear();
  mDeferred.clear();
  if (count == 0) {
    mpIndex = cJQDBIndex::MakeWritable();
  } else {
    // The index must lie wholly inside the file before anything is allocated.
    const uint64 at = uint64(mnBaseOffset) + mHeader.Get(kHdrIndexOffset);
    const uint64 bytes = uint64(count) * entrySize;
    if (at + bytes > fileSize) return false;
    std::vector<uint32> words(size_t(bytes / 4));
    if (!mpFile->ReadAt(at, words.data(), uint32(bytes))) return false;
    for (auto& w : words) w = JQDBGetLE32(reinterpret_cast<const uint8*>(&w));
    mpIndex = cJQDBIndex::MakeForLoad(count);
    if (!mpIndex->BuildFromFile(words.data(), count, this, minor)) {
      mpIndex = std::make_unique<cJQDBVectorIndex>();
      if (!mpIndex->BuildFromFile(words.data(), count, this, minor)) return false;
    }
  }
  const uint32 holes = mHeader.Get(kHdrHoleCount);
  if (holes) {
    const uint64 at = uint64(mnBaseOffset) + mHeader.Get(kHdrHoleOffset);
    const uint64 bytes = uint64(holes) * 8;
    if (at + bytes > fileSize) return false;
    std::vector<uint8> raw(static_cast<size_t>(bytes));
    if (!mpFile->ReadAt(at, raw.data(), uint32(bytes))) return false;
    for (uint32 i = 0; i < holes; ++i) {
      const uint32 off = JQDBGetLE32(&raw[i * 8]), sz = JQDBGetLE32(&raw[i * 8 + 4]);
      if (off && sz) mReusable[off] = sz;
    }
  }
  if (!mHeader.HoleListConsistent(fileSize) && !mbAcceptInconsistentHoles) return false;
  DropUnsafeHoles();
  mbSharedAreas = LayoutHasSharedAreas();
  return ReadCompressedDirectory();
}

// True when some entry shares bytes with another entry, the header, the index
// or the hole list, or reaches outside the file. Such a package was not laid
// out by this writer; freeing an area then must not free bytes still in use.
bool cJQDBSegmentPackedFile::LayoutHasSharedAreas() {
  const uint64 fileSize = mpFile->GetSize() - mnBaseOffset;
  std::vector<std::pair<uint64, uint64>> areas;
  bool odd = false;
  mpIndex->ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) {
    if (!e.mnStoredSize) return;
    const uint64 end = uint64(e.mnOffset) + e.mnStoredSize;
    if (e.mnOffset < kJQDBHeaderSize || end > fileSize) odd = true;
    areas.emplace_back(e.mnOffset, end);
  });
  if (odd) return true;
  if (mHeader.Get(kHdrIndexCount))
    areas.emplace_back(mHeader.Get(kHdrIndexOffset),
                       uint64(mHeader.Get(kHdrIndexOffset)) + uint64(mHeader.Get(kHdrIndexCount)) * mHeader.IndexEntrySize());
  if (mHeader.Get(kHdrHoleCount))
    areas.emplace_back(mHeader.Get(kHdrHoleOffset),
                       uint64(mHeader.Get(kHdrHoleOffset)) + uint64(mHeader.Get(kHdrHoleCount)) * 8);
  std::sort(areas.begin(), areas.end());
  for (size_t i = 1; i < areas.size(); ++i)
    if (areas[i].first < areas[i - 1].second) return true;
  return false;
}

// Frees an area unless (in a package with shared areas) a remaining entry
// still uses some of its bytes.
void cJQDBSegmentPackedFile::ReleaseArea(tHoleSet& set, uint32 offset, uint32 size) {
  if (!offset || !size) return;
  if (mbSharedAreas) {
    if (offset < kJQDBHeaderSize || (mpIndex && !mpIndex->NoneOverlaps(offset, size))) return;
    // Nor may it cover the index or hole list the header still names.
    auto overlaps = [&](uint32 off, uint32 sz) {
      if (!off || !sz || (off == offset && sz == size)) return false;
      return uint64(off) < uint64(offset) + size && uint64(offset) < uint64(off) + sz;
    };
    if (overlaps(mHeader.Get(kHdrIndexOffset), mHeader.Get(kHdrIndexSize)) ||
        overlaps(mHeader.Get(kHdrHoleOffset), mHeader.Get(kHdrHoleSize)))
      return;
  }
  InsertHole(set, offset, size);
}

// Holes must not lie over the header, the index, the hole list or any record:
// writing into such a "hole" would destroy stored data. Such holes, and holes
// past the end of the file, are left out of the free space (the package is
// still read; its bytes are never reused until a flush lists the real holes).
void cJQDBSegmentPackedFile::DropUnsafeHoles() {
  if (mReusable.empty()) return;
  const uint64 fileSize = mpFile->GetSize() - mnBaseOffset;
  std::vector<std::pair<uint64, uint64>> used;
  used.emplace_back(0, kJQDBHeaderSize);
  if (mHeader.Get(kHdrIndexCount))
    used.emplace_back(mHeader.Get(kHdrIndexOffset),
                      uint64(mHeader.Get(kHdrIndexOffset)) + uint64(mHeader.Get(kHdrIndexCount)) * mHeader.IndexEntrySize());
  if (mHeader.Get(kHdrHoleCount))
    used.emplace_back(mHeader.Get(kHdrHoleOffset),
                      uint64(mHeader.Get(kHdrHoleOffset)) + uint64(mHeader.Get(kHdrHoleCount)) * 8);
  mpIndex->ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) {
    if (e.mnStoredSize) used.emplace_back(e.mnOffset, uint64(e.mnOffset) + e.mnStoredSize);
  });
  std::sort(used.begin(), used.end());
  // maxEnd[i]: the farthest end among the first i + 1 used areas.
  std::vector<uint64> maxEnd(used.size());
  for (size_t i = 0; i < used.size(); ++i) maxEnd[i] = std::max(used[i].second, i ? maxEnd[i - 1] : 0);
  uint64 prevEnd = 0;  // end of the last hole kept
  for (auto it = mReusable.begin(); it != mReusable.end();) {
    const uint64 a = it->first, b = uint64(it->first) + it->second;
    // Any used area starting before b and ending after a overlaps.
    const size_t u = size_t(std::lower_bound(used.begin(), used.end(), std::make_pair(b, uint64(0))) - used.begin());
    if (b > fileSize || a < prevEnd || (u > 0 && maxEnd[u - 1] > a)) {
      it = mReusable.erase(it);
      continue;
    }
    prevEnd = b;
    ++it;
  }
}

bool cJQDBSegmentPackedFile::ReadCompressedDirectory() {
  cJQResourceKey dirKey;
  KeyFromStored(kDirectoryKey, dirKey);
  const sJQDBIndexEntry* e = mpIndex->Find(dirKey, false, false);
  if (!e || e->mnStoredSize == 0) return true;
  const uint32 entrySize = mHeader.Get(kHdrIndexMinor) >= 2 ? 20 : 16;
  const uint64 at = uint64(mnBaseOffset) + e->mnOffset;
  if (at + e->mnStoredSize > mpFile->GetSize()) return false;
  std::vector<uint8> raw(e->mnStoredSize);
  if (!mpFile->ReadAt(at, raw.data(), e->mnStoredSize)) return false;
  const uint32 n = e->mnStoredSize / entrySize;
  for (uint32 i = 0; i < n; ++i) {
    const uint8* p = &raw[size_t(i) * entrySize];
    cJQResourceKey k{JQDBGetLE32(p), JQDBGetLE32(p + 4), JQDBGetLE32(p + 8),
                     entrySize == 20 ? JQDBGetLE32(p + 12) : 0};
    const uint32 usize = JQDBGetLE32(p + entrySize - 4);
    KeyFromStored(k, k);
    // Entries for keys that are not in the index are ignored. The compact
    // index has room for 65,535 sizes above 16 bits; past those, the size
    // goes into the writable form, which holds any.
    if (mpIndex->Find(k, false, false) && !mpIndex->SetUncompressedSize(k, usize)) {
      MakeIndexWritable();
      mpIndex->SetUncompressedSize(k, usize);
    }
  }
  return true;
}

void cJQDBSegmentPackedFile::DropLoadedState() {
  mpIndex.reset();
  mbIndexFromCache = false;
  mbSharedAreas = false;
  mTypeCounts.clear();
  mGroupCounts.clear();
  mReusable.clear();
  mDeferred.clear();
  mMerged.clear();
  mbIndexModified = mbFreeSpaceModified = mbHeaderModified = false;
  mbBusyOnDisk = false;
}

// ---------------------------------------------------------------- close / flush

bool cJQDBSegmentPackedFile::Close() { return CloseInternal(true); }

bool cJQDBSegmentPackedFile::CloseInternal(bool flush) {
  cJQLockHolder<> lock(mLock);
  bool ok = true;
  bool wroteChanges = false;
  if (IsOpen()) {
    if (flush) StorePendingWrites();
    else DropPendingWrites();
    // A record handed to the workers that could not be stored fails the
    // close before anything is committed: the package keeps its last flushed
    // state rather than one holding some of the changes and not others.
    if (flush && TakeWriteFailure()) {
      ok = false;
      flush = false;
    }
    if (IsOpenForWrite()) {
      // Commit every record still open (in key order).
      while (!mOpenRecords.empty()) {
        cJQDBPackedRecord* rec = mOpenRecords.begin()->second;
        if (flush) {
          if (!DoCloseRecord(rec)) ok = false;
        } else {
          DoAbortRecord(rec);
        }
      }
      if (flush && IsModified()) {
        if (!Flush()) ok = false;
        wroteChanges = ok;
      }
      if (TakeWriteFailure()) ok = false;
      // A new package closed before a flush saved anything into it: its
      // header and name are made durable now, as the next open takes it for
      // a package whose name lasts (nothing the caller saved is at stake, so
      // a failure here is not reported).
      if (mbNameUnsynced && mpFile->Commit()) SyncNewName();
    }
    mpFile->Close();
    mpFile.reset();
    mnSizeSeen = 0;
    mnFollowingLength = 0;
    mnAccess = 0;
    if (wroteChanges && !IsModified()) {
      mnCachedStamp = 0;
      WriteIndexCache();
    }
  }
  DropLoadedState();
  mnCachedStamp = 0;
  return ok;
}

bool cJQDBSegmentPackedFile::Flush() {
  cJQLockHolder<> lock(mLock);
  StorePendingWrites();
  // A record handed to the workers that could not be stored fails the flush
  // before anything is committed, as its own write would have failed: the
  // header on disk still describes the previous state, and the caller may
  // Revert, or Flush again to save the other changes.
  if (TakeWriteFailure()) return false;
  return FlushChanges();
}

// A package file made (or first given its header) by this open is named in
// its folder by an entry that only a sync of the folder makes durable: until
// then a power loss can take the whole file, with every record a flush
// reported saved. The first flush after such an open syncs the folder too
// (a later flush tries again when that sync failed).
bool cJQDBSegmentPackedFile::SyncNewName() {
  if (!mbNameUnsynced) return true;
  if (!mpFileSystem->SyncDirectory(JQDBPathDirectory(mPath))) return false;
  mbNameUnsynced = false;
  return true;
}

bool cJQDBSegmentPackedFile::FlushChanges() {
  mnCachedStamp = 0;
  if (!IsOpenForWrite() || !mpIndex) return true;
  if (!IsModified()) return SyncNewName();
  // From here on the file no longer holds what the index cache record
  // describes; its stamp (file time in seconds and size) need not change
  // with it, so the record goes. Close writes a new one after its own flush,
  // and the next open after any other does.
  if (mpCacheSegment) mpCacheSegment->DeleteRecord(IndexCacheKey());
  // Index minor version 2 exactly when some key needs its instance-high word.
  bool high = false;
  mpIndex->ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry&) {
    cJQResourceKey s;
    KeyToStored(k, s);
    if (s.mnInstanceHigh != 0 && s.mnType != kTypeCompressionDirectory) high = true;
  });
  mHeader.Set(kHdrIndexMinor, high ? 2 : 1);
  if (mbIndexModified && !WriteCompressedDirectory()) return false;
  if ((mnOptions & kJQDBOptCompactAtFlush) && !mbCompacting && CompactionRecommended()) {
    mbCompactionSyncFailed = mbCompactionLostChanges = false;
    if (Compact()) return true;
    // The copy replaced the package, but the folder sync failed: the rename
    // may not survive a crash, which the caller hears about.
    if (mbCompactionSyncFailed) return false;
    // Neither the package's own flush nor the copy kept the changes.
    if (mbCompactionLostChanges) return false;
    // A compaction that stopped before closing this package (a record that
    // cannot be copied, no room for the copy) left it as it was: the changes
    // are then saved in place, so that no save fails for want of compaction.
    if (!IsOpenForWrite()) return false;
  }
  if (!WriteIndex()) return false;
  if (!WriteHoleList()) return false;
  // Everything the new header will point at is on disk before the header.
  if (!mpFile->Flush() || !mpFile->Commit()) return false;
  // From the header's write on, the file may name the records as they stand
  // now, even when a write or sync below fails: their areas are then freed as
  // those of the state on disk are (deferred until a flush succeeds), never
  // handed to the next write while that header may still point at them.
  mpIndex->MarkAllCommitted();
  if (!WriteHeader()) return false;
  if (!mpFile->Flush() || !mpFile->Commit()) return false;
  if (mbMergedValid) {
    mReusable.swap(mMerged);
    mMerged.clear();
    mDeferred.clear();
    mbMergedValid = false;
  }
  mbIndexModified = mbFreeSpaceModified = mbHeaderModified = false;
  mpIndex->MarkAllCommitted();
  return SyncNewName();
}

bool cJQDBSegmentPackedFile::WriteCompressedDirectory() {
  cJQResourceKey dirKey;
  KeyFromStored(kDirectoryKey, dirKey);
  if (mpIndex->Find(dirKey, false, false)) RemoveEntryAndFree(dirKey);
  std::vector<uint32> words;
  mpIndex->ExportCompressedDirectory(words, this, mHeader.Get(kHdrIndexMinor));
  if (words.empty()) return true;
  std::vector<uint8> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) JQDBPutLE32(&bytes[i * 4], words[i]);
  return StoreBytes(dirKey, bytes.data(), uint32(bytes.size()), uint32(bytes.size()));
}

bool cJQDBSegmentPackedFile::WriteIndex() {
  if (!IsOpenForWrite() || !mbIndexModified) return true;
  const uint32 minor = mHeader.Get(kHdrIndexMinor);
  const uint32 entrySize = minor >= 2 ? 24 : 20;
  const uint32 count = mpIndex->GetEntryCount();
  const uint64 newSize64 = uint64(count) * entrySize;
  if (newSize64 > 0xFFFFFFFFull) return false;
  const uint32 newSize = uint32(newSize64);
  mbHeaderModified = true;
  const bool defer = (mnOptions & kJQDBOptDeferFree) != 0;
  auto freeOld = [&] {
    const uint32 off = mHeader.Get(kHdrIndexOffset), sz = mHeader.Get(kHdrIndexSize);
    if (off && sz) ReleaseArea(defer ? mDeferred : mReusable, off, sz);
    mbFreeSpaceModified = true;
    mHeader.Set(kHdrIndexCount, 0);
    mHeader.Set(kHdrIndexOffset, 0);
    mHeader.Set(kHdrIndexSize, 0);
  };
  if (newSize == 0) {
    freeOld();
    return true;
  }
  if (newSize != mHeader.Get(kHdrIndexSize) || defer) {
    freeOld();
    uint32 at = 0;
    if (!AllocateSpace(at, newSize)) return false;
    mHeader.Set(kHdrIndexOffset, at);
  }
  mHeader.Set(kHdrIndexCount, count);
  mHeader.Set(kHdrIndexSize, newSize);
  std::vector<uint32> words;
  words.reserve(size_t(count) * (entrySize / 4));
  mpIndex->ExportToFile(words, this, minor);
  std::vector<uint8> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) JQDBPutLE32(&bytes[i * 4], words[i]);
  if (!WriteAt(bytes.data(), mHeader.Get(kHdrIndexOffset), newSize)) {
    InsertHole(mReusable, mHeader.Get(kHdrIndexOffset), newSize);
    mHeader.Set(kHdrIndexCount, 0);
    mHeader.Set(kHdrIndexOffset, 0);
    mHeader.Set(kHdrIndexSize, 0);
    return false;
  }
  return true;
}

bool cJQDBSegmentPackedFile::WriteHoleList() {
  if (!IsOpenForWrite() || !mbFreeSpaceModified) return true;
  mbMergedValid = false;
  mbHeaderModified = true;
  const bool defer = (mnOptions & kJQDBOptDeferFree) != 0;
  // A free area at the end of the file is cut off rather than listed (not
  // while another open reads the package: the next bytes appended would lie
  // where its index may still name the records that were there).
  const uint64 fs = FileSize() - mnBaseOffset;
  if (!mReusable.empty() && !mpFile->IsReadElsewhere()) {
    auto last = std::prev(mReusable.end());
    if (uint64(last->first) + last->second >= fs) {
      if (!mpFile->SetLength(uint64(mnBaseOffset) + last->first)) return false;
      mReusable.erase(last);
    }
  }
  bool result = true;
  const uint32 listSize = uint32((mReusable.size() + mDeferred.size()) * 8);
  if (listSize != mHeader.Get(kHdrHoleSize) || defer) {
    const uint32 off = mHeader.Get(kHdrHoleOffset), sz = mHeader.Get(kHdrHoleSize);
    if (off && sz) ReleaseArea(defer ? mDeferred : mReusable, off, sz);
    mHeader.Set(kHdrHoleCount, 0);
    mHeader.Set(kHdrHoleOffset, 0);
    mHeader.Set(kHdrHoleSize, 0);
    if (!mReusable.empty() || !mDeferred.empty()) {
      const uint32 size = uint32((mReusable.size() + mDeferred.size()) * 8);
      mHeader.Set(kHdrHoleSize, size);
      uint32 at = 0;
      result = AllocateSpace(at, size);
      mHeader.Set(kHdrHoleOffset, result ? at : 0);
    }
  }
  mMerged = mReusable;
  for (const auto& h : mDeferred) InsertHole(mMerged, h.first, h.second);
  mbMergedValid = true;
  if (result && !mMerged.empty()) {
    const uint32 n = uint32(mMerged.size());
    if (uint64(n) * 8 > mHeader.Get(kHdrHoleSize) && mHeader.Get(kHdrHoleSize) != 0) return false;
    mHeader.Set(kHdrHoleCount, n);
    mHeader.Set(kHdrHoleSize, n * 8);
    std::vector<uint8> bytes(static_cast<size_t>(n) * 8);
    size_t i = 0;
    for (const auto& h : mMerged) {
      JQDBPutLE32(&bytes[i], h.first);
      JQDBPutLE32(&bytes[i + 4], h.second);
      i += 8;
    }
    return WriteAt(bytes.data(), mHeader.Get(kHdrHoleOffset), n * 8);
  }
  mHeader.Set(kHdrHoleCount, 0);
  mHeader.Set(kHdrHoleOffset, 0);
  mHeader.Set(kHdrHoleSize, 0);
  return result;
}

bool cJQDBSegmentPackedFile::WriteHeader() {
  if (!IsOpenForWrite() || !mbHeaderModified) return true;
  cJQDBHeader h = mHeader;
  h.SetMagic("DBPF");
  h.Set(kHdrMajor, 1);
  h.Set(kHdrMinor, 1);
  h.Set(kHdrUserB, mnPendingUserB);
  h.Set(kHdrReserved24, 0);
  h.Set(kHdrReserved28, 0);
  if (!mpFile->WriteAt(mnBaseOffset, h.mBytes, kJQDBHeaderSize)) return false;
  mHeader = h;
  mbBusyOnDisk = false;
  return true;
}

// ---------------------------------------------------------------- space

void cJQDBSegmentPackedFile::InsertHole(tHoleSet& set, uint32 offset, uint32 size) {
  if (!offset || !size) return;
  // Neighbours that touch the area are merged with it; so are holes that
  // overlap it, so that the set never lists a byte twice.
  uint64 start = offset, end = uint64(offset) + size;
  auto it = set.lower_bound(offset);
  if (it != set.begin()) {
    auto prev = std::prev(it);
    if (uint64(prev->first) + prev->second >= start) it = prev;
  }
  while (it != set.end() && uint64(it->first) <= end) {
    start = std::min<uint64>(start, it->first);
    end = std::max<uint64>(end, uint64(it->first) + it->second);
    it = set.erase(it);
  }
  if (end - start > 0xFFFFFFFFull) end = start + 0xFFFFFFFFull;
  set[uint32(start)] = uint32(end - start);
}

void cJQDBSegmentPackedFile::FreeArea(uint32 offset, uint32 size, bool committed) {
  if (!offset || !size) return;
  const bool defer = (mnOptions & kJQDBOptDeferFree) && committed;
  ReleaseArea(defer ? mDeferred : mReusable, offset, size);
  mbFreeSpaceModified = true;
}

bool cJQDBSegmentPackedFile::FreeSpace(uint32 offset, uint32 size) {
  StorePendingWrites();
  InsertHole(mReusable, offset, size);
  mbFreeSpaceModified = true;
  return true;
}

bool cJQDBSegmentPackedFile::InPlaceStep() {
  // Only the first allocation since opening or the last flush marks the
  // package and hands the index and hole list areas of the state on disk to
  // reuse. Later allocations leave the header's areas alone: during a flush
  // they are the new index and hole list being written, and freeing the
  // index there would let the hole list take its place and the header name
  // no records at all.
  if (mbHeaderModified) return true;
  if (!mpFile->WriteAt(mnBaseOffset, "BUSY", 4)) return false;
  mbHeaderModified = mbBusyOnDisk = true;
  if (mHeader.Get(kHdrHoleOffset)) {
    ReleaseArea(mReusable, mHeader.Get(kHdrHoleOffset), mHeader.Get(kHdrHoleSize));
    mHeader.Set(kHdrHoleCount, 0);
    mHeader.Set(kHdrHoleOffset, 0);
    mHeader.Set(kHdrHoleSize, 0);
    mbHeaderModified = mbFreeSpaceModified = true;
  }
  if (mHeader.Get(kHdrIndexOffset)) {
    ReleaseArea(mReusable, mHeader.Get(kHdrIndexOffset), mHeader.Get(kHdrIndexSize));
    mHeader.Set(kHdrIndexCount, 0);
    mHeader.Set(kHdrIndexOffset, 0);
    mHeader.Set(kHdrIndexSize, 0);
    mbHeaderModified = mbIndexModified = true;
  }
  return true;
}

bool cJQDBSegmentPackedFile::AllocateSpace(uint32& offset, uint32 size) {
  if (!IsOpenForWrite() || !mpFile) return false;
  StorePendingWrites();
  if ((mnOptions & kJQDBOptReuseFreeSpace) && (mnOptions & kJQDBOptInPlace) && !InPlaceStep()) return false;
  const uint64 fs = FileSize() - mnBaseOffset;
  // While another open reads the package, its index (loaded at its open) may
  // still name the areas freed since: new bytes then go to the end only.
  if ((mnOptions & kJQDBOptReuseFreeSpace) && !mReusable.empty() && !mpFile->IsReadElsewhere()) {
    tHoleSet::iterator best = mReusable.end();
    for (auto it = mReusable.begin(); it != mReusable.end();) {
      if (it->first >= fs || uint64(it->first) + it->second > fs) {
        it = mReusable.erase(it);
        mbFreeSpaceModified = true;
        continue;
      }
      if (it->second >= size && (best == mReusable.end() || it->second < best->second)) best = it;
      ++it;
    }
    if (best != mReusable.end()) {
      offset = best->first;
      const uint32 rest = best->second - size;
      mReusable.erase(best);
      if (rest) mReusable[offset + size] = rest;
      mbFreeSpaceModified = true;
      return true;
    }
    if (!mReusable.empty()) {
      auto last = std::prev(mReusable.end());
      if (uint64(last->first) + last->second == fs && uint64(last->first) + size <= 0xFFFFFFFFull &&
          mpFile->SetLength(uint64(mnBaseOffset) + last->first + size)) {
        offset = last->first;
        mReusable.erase(last);
        mbFreeSpaceModified = true;
        return true;
      }
    }
  }
  if (fs + size > 0xFFFFFFFFull) return false;
  if (!mpFile->SetLength(uint64(mnBaseOffset) + fs + size)) return false;
  offset = uint32(fs);
  return true;
}

bool cJQDBSegmentPackedFile::GetFreeSpace(uint32& count, uint64& bytes) {
  if (!IsOpen()) return false;
  StorePendingWrites();
  count = uint32(mReusable.size() + mDeferred.size());
  bytes = 0;
  for (const auto& h : mReusable) bytes += h.second;
  for (const auto& h : mDeferred) bytes += h.second;
  return true;
}

bool cJQDBSegmentPackedFile::CompactionRecommended() {
  if (!mOpenRecords.empty()) return false;
  OpenOnDemand();
  if (!IsOpen()) return false;
  uint64 bytes = 0;
  for (const auto& h : mReusable) bytes += h.second;
  for (const auto& h : mDeferred) bytes += h.second;
  const uint64 fs = FileSize();
  if (bytes >= fs) return false;
  return double(bytes) / double(fs - bytes) > double(mfCompactionRatio);
}

// ---------------------------------------------------------------- file access

bool cJQDBSegmentPackedFile::ReadAt(void* buffer, uint32 offset, uint32 size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!mpFile) return false;
  return mpFile->ReadAt(uint64(mnBaseOffset) + offset, buffer, size);
}

uint32 cJQDBSegmentPackedFile::ReadAtUpTo(void* buffer, uint32 offset, uint32 size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!mpFile) return 0;
  return mpFile->ReadAtUpTo(uint64(mnBaseOffset) + offset, buffer, size);
}

bool cJQDBSegmentPackedFile::WriteAt(const void* data, uint32 offset, uint32 size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!mpFile || !IsOpenForWrite()) return false;
  return mpFile->WriteAt(uint64(mnBaseOffset) + offset, data, size);
}

// ---------------------------------------------------------------- records

// The stored bytes lie inside the file, and a compressed record's size is one
// the codec can produce: checked before any buffer is sized from the entry.
// The file's size is asked of the system only when an entry reaches past the
// largest size seen since the file was opened: a record inside it needs no
// system call (were the file cut short since, the read itself fails).
bool cJQDBSegmentPackedFile::EntryReadable(const sJQDBIndexEntry& e) {
  if (!mpFile) return false;
  const uint64 end = uint64(mnBaseOffset) + e.mnOffset + e.mnStoredSize;
  if (end > mnSizeSeen) mnSizeSeen = mpFile->GetSize();
  if (end > mnSizeSeen) return false;
  return !e.IsCompressed() || e.UncompressedSize() <= cJQCompressor::kMaxBlockSize;
}

const uint8* cJQDBSegmentPackedFile::ReadSmallStored(uint32 offset, uint32 size) {
  if (size > kSmallRecordLimit) return nullptr;
  const uint8* following = mpFollowing;
  const uint32 from = mnFollowingOffset, length = mnFollowingLength;
  mnFollowingLength = 0;
  if (length && offset >= from && uint64(offset) + size <= uint64(from) + length) return following + (offset - from);
  if (IsOpenForWrite()) return ReadAt(mSmallRead, offset, size) ? mSmallRead : nullptr;
  const uint32 got = ReadAtUpTo(mSmallRead, offset, size + kFollowingBytes);
  if (got < size) return nullptr;
  mpFollowing = mSmallRead + size;
  mnFollowingOffset = offset + size;
  mnFollowingLength = got - size;
  return mSmallRead;
}

bool cJQDBSegmentPackedFile::IsRecordReadable(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e && EntryReadable(*e);
}

const sJQDBIndexEntry* cJQDBSegmentPackedFile::FindEntry(const cJQResourceKey& key, cJQResourceKey* found) const {
  if (!mpIndex) return nullptr;
  return mpIndex->Find(key, mbAnyHighFallback, mbZeroHighFallback, found);
}

void cJQDBSegmentPackedFile::MakeIndexWritable() {
  if (!mpIndex) mpIndex = cJQDBIndex::MakeWritable();
  if (mpIndex->IsWritable()) return;
  std::vector<sJQDBFullEntry> entries;
  mpIndex->ExportEntries(entries, this);
  auto writable = cJQDBIndex::MakeWritable();
  writable->BuildFromEntries(entries.data(), uint32(entries.size()), this);
  mpIndex = std::move(writable);
}

cJQDBSegmentPackedFile::tOpenTable::iterator cJQDBSegmentPackedFile::FindOpen(cJQDBRecord* record) {
  if (!record) return mOpenRecords.end();
  auto range = mOpenRecords.equal_range(*record->GetKey());
  for (auto it = range.first; it != range.second; ++it)
    if (static_cast<cJQDBRecord*>(it->second) == record) return it;
  return mOpenRecords.end();
}

bool cJQDBSegmentPackedFile::HasOpenWriter(const cJQResourceKey& key) {
  auto range = mOpenRecords.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->GetKind() == cJQDBPackedRecord::kWriter) return true;
  return false;
}

bool cJQDBSegmentPackedFile::IsRecordOpen(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  return mOpenRecords.count(key) != 0;
}

void cJQDBSegmentPackedFile::CountKey(const cJQResourceKey& key, sint32 delta) {
  if (!mbTrack) return;
  for (auto* m : {&mTypeCounts, &mGroupCounts}) {
    const uint32 v = m == &mTypeCounts ? key.mnType : key.mnGroup;
    auto& c = (*m)[v];
    c = uint32(sint32(c) + delta);
    if (sint32(c) <= 0) m->erase(v);
  }
}

bool cJQDBSegmentPackedFile::DoHasRecord(const cJQResourceKey& key) {
  if (!mpIndex) {
    // A closed package answers from the index cache record without opening.
    sIndexCacheContents c;
    if (ReadClosedIndexFromCache(c)) return c.mpIndex->Find(key, mbAnyHighFallback, mbZeroHighFallback, nullptr) != nullptr;
  }
  OpenOnDemand();
  if (!mpIndex) return false;
  return FindEntry(key) != nullptr || mOpenRecords.count(key) != 0;
}

uint32 cJQDBSegmentPackedFile::DoGetRecordCount(cIJQKeyFilter* filter) {
  if (!mpIndex) {
    sIndexCacheContents c;
    if (ReadClosedIndexFromCache(c)) return filter ? c.mpIndex->GetKeyList(nullptr, filter) : c.mpIndex->GetEntryCount();
  }
  OpenOnDemand();
  if (!mpIndex) return 0;
  if (!filter) return mpIndex->GetEntryCount();
  return mpIndex->GetKeyList(nullptr, filter);
}

uint32 cJQDBSegmentPackedFile::DoGetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) {
  if (!mpIndex) {
    sIndexCacheContents c;
    if (ReadClosedIndexFromCache(c)) return c.mpIndex->GetKeyList(out, filter);
  }
  OpenOnDemand();
  if (!mpIndex) return 0;
  return mpIndex->GetKeyList(out, filter);
}

uint32 cJQDBSegmentPackedFile::DoGetRecordSize(const cJQResourceKey& key) {
  OpenOnDemand();
  if (!IsOpen()) return 0xFFFFFFFFu;
  if (IsOpenForWrite()) {
    auto range = mOpenRecords.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second->GetKind() == cJQDBPackedRecord::kWriter) return it->second->GetSize();
  }
  const sJQDBIndexEntry* e = FindEntry(key);
  if (!e) return 0xFFFFFFFFu;
  return e->IsCompressed() ? e->UncompressedSize() : e->mnStoredSize;
}

uint32 cJQDBSegmentPackedFile::DoReadRecord(const cJQResourceKey& key, void* buffer, uint32& size) {
  OpenOnDemand();
  if (!IsOpen() || (IsOpenForWrite() && HasOpenWriter(key))) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  const sJQDBIndexEntry* found = FindEntry(key);
  if (!found) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  const sJQDBIndexEntry e = *found;
  if (!buffer) {
    size = 0;
    return e.IsCompressed() ? e.UncompressedSize() : e.mnStoredSize;
  }
  if (e.IsCompressed()) {
    if (!EntryReadable(e)) {
      size = 0;
      return 0;
    }
    cStoredBytes stored(e.mnStoredSize);
    uint32 got = 0;
    if (stored.mp && ReadAt(stored.mp, e.mnOffset, e.mnStoredSize) &&
        cJQCompressor::IsValid(stored.mp, e.mnStoredSize) &&
        mCompressor.GetUncompressedSize(stored.mp, e.mnStoredSize) == e.UncompressedSize() &&
        size >= e.UncompressedSize() &&
        mCompressor.Decompress(stored.mp, e.mnStoredSize, buffer, size, got)) {
      size = got;
      return got;
    }
    size = 0;
    return 0;
  }
  const uint32 n = e.mnStoredSize < size ? e.mnStoredSize : size;
  if (n && !ReadAt(buffer, e.mnOffset, n)) {
    size = 0;
    return 0;
  }
  size = n;
  return n;
}

bool cJQDBSegmentPackedFile::DoOpenRecord(const cJQResourceKey& key, cJQDBRecord** out, uint32 access) {
  OpenOnDemand();
  if (!out || !IsOpen()) return false;
  if (access & 2) return OpenRecordForWrite(key, out);
  if (!(access & 1)) return false;
  cJQDBPackedRecord* rec = nullptr;
  auto range = mOpenRecords.equal_range(key);
  if (range.first != range.second) {
    for (auto it = range.first; it != range.second; ++it)
      if (it->second->GetKind() == cJQDBPackedRecord::kWriter) return false;
    cJQDBPackedRecord* other = range.first->second;
    if (other->GetKind() == cJQDBPackedRecord::kMemoryReader) {
      auto* m = static_cast<cJQDBMemoryReader*>(other);
      rec = new cJQDBMemoryReader(m->GetBuffer(), m->GetBuffer() ? m->GetBuffer()->Size() : 0, key, this);
    } else {
      auto* w = static_cast<cJQDBWindowReader*>(other);
      rec = new cJQDBWindowReader(w->GetDataOffset(), w->GetSize(), key, this);
    }
  } else {
    const sJQDBIndexEntry* found = FindEntry(key);
    if (!found || !EntryReadable(*found)) return false;
    const sJQDBIndexEntry e = *found;
    if (e.IsCompressed()) {
      cJQDBSharedBuffer* buf = cJQDBSharedBuffer::Make(e.UncompressedSize());
      if (!buf) return false;
      uint32 got = 0;
      bool ok = false;
      {
        sLocalBuffer large(e.mnStoredSize > kSmallRecordLimit ? e.mnStoredSize : 0);
        const uint8* stored = nullptr;
        if (e.mnStoredSize <= kSmallRecordLimit) stored = ReadSmallStored(e.mnOffset, e.mnStoredSize);
        else if (large.mp && ReadAt(large.mp, e.mnOffset, e.mnStoredSize)) stored = large.mp;
        ok = stored && cJQCompressor::IsValid(stored, e.mnStoredSize) &&
             mCompressor.GetUncompressedSize(stored, e.mnStoredSize) == e.UncompressedSize() &&
             mCompressor.Decompress(stored, e.mnStoredSize, buf->Data(), e.UncompressedSize(), got);
      }
      if (!ok) {
        buf->Release();
        return false;
      }
      rec = new cJQDBMemoryReader(buf, got, key, this);
      buf->Release();
    } else if (e.mnStoredSize > kSmallRecordLimit) {
      rec = new cJQDBWindowReader(e.mnOffset, e.mnStoredSize, key, this);
    } else {
      cJQDBSharedBuffer* buf = cJQDBSharedBuffer::Make(e.mnStoredSize);
      if (!buf) return false;
      if (e.mnStoredSize) {
        const uint8* stored = ReadSmallStored(e.mnOffset, e.mnStoredSize);
        if (!stored) {
          buf->Release();
          return false;
        }
        std::memcpy(buf->Data(), stored, e.mnStoredSize);
      }
      rec = new cJQDBMemoryReader(buf, e.mnStoredSize, key, this);
      buf->Release();
    }
  }
  rec->AddRef();  // the table's reference
  mOpenRecords.emplace(key, rec);
  rec->AddRef();
  *out = rec;
  return true;
}

bool cJQDBSegmentPackedFile::OpenRecordForWrite(const cJQResourceKey& key, cJQDBRecord** out) {
  OpenOnDemand();
  if (!out || !IsOpenForWrite() || mOpenRecords.count(key)) return false;
  const sJQDBIndexEntry* found = FindEntry(key);
  if (!found) return DoCreateRecord(key, out);
  if (!EntryReadable(*found)) return false;
  const sJQDBIndexEntry e = *found;
  auto* w = new cJQDBRecordWriter(key, this);
  w->AddRef();
  bool ok;
  if (e.IsCompressed()) {
    std::vector<uint8> plain(e.UncompressedSize());
    uint32 size = e.UncompressedSize();
    ok = DoReadRecord(key, plain.data(), size) == e.UncompressedSize();
    if (ok) w->LoadFromMemory(plain.data(), size);
  } else {
    ok = w->Preload(e.mnOffset, e.mnStoredSize);
  }
  if (!ok) {
    w->Detach();
    w->Release();
    return false;
  }
  mOpenRecords.emplace(key, w);
  w->AddRef();
  *out = w;
  return true;
}

bool cJQDBSegmentPackedFile::DoCreateRecord(const cJQResourceKey& key, cJQDBRecord** out) {
  OpenOnDemand();
  if (!out || !IsOpenForWrite() || FindEntry(key) || mOpenRecords.count(key)) return false;
  auto* w = new cJQDBRecordWriter(key, this);
  w->AddRef();
  mOpenRecords.emplace(key, w);
  w->AddRef();
  *out = w;
  return true;
}

bool cJQDBSegmentPackedFile::DoCloseRecord(cJQDBRecord* record) {
  auto it = FindOpen(record);
  if (it == mOpenRecords.end()) return false;
  cJQDBPackedRecord* rec = it->second;
  bool ok = true;
  if (rec->GetKind() == cJQDBPackedRecord::kWriter && (rec->GetAccess() & 2)) {
    // An earlier record that could not be stored is reported here, and this
    // one is then not written either; nor is one whose own contents are
    // incomplete after a failed write (the key keeps its previous contents).
    StoreFinishedWrites();
    ok = !TakeWriteFailure() && !rec->HasError() && CommitWriter(static_cast<cJQDBRecordWriter*>(rec));
  }
  mOpenRecords.erase(it);
  rec->Detach();
  rec->Release();
  return ok;
}

bool cJQDBSegmentPackedFile::DoAbortRecord(cJQDBRecord* record) {
  auto it = FindOpen(record);
  if (it == mOpenRecords.end()) return false;
  cJQDBPackedRecord* rec = it->second;
  mOpenRecords.erase(it);
  rec->Detach();
  rec->Release();
  return true;
}

bool cJQDBSegmentPackedFile::ShouldCompress(const cJQResourceKey& key, uint32 size) const {
  if (size < kMinCompressSize || size > kMaxCompressSize || key.mnType == kTypeCompressionDirectory) return false;
  return mbCompressAll || (mpCompressedTypes && mpCompressedTypes->count(key.mnType)) ||
         (mpCompressedGroups && mpCompressedGroups->count(key.mnGroup));
}

bool cJQDBSegmentPackedFile::TryCompress(const cJQResourceKey& key, const uint8* data, uint32 size,
                                         std::vector<uint8>& out) {
  if (!ShouldCompress(key, size) || !WorthEncoding(data, size)) return false;
  if (mCompressScratch.size() < mCompressor.GetMaxCompressedSize(size))
    mCompressScratch.resize(mCompressor.GetMaxCompressedSize(size));
  uint32 len = 0;
  const bool kept = EncodeForStore(mCompressor, data, size, mCompressScratch.data(), len);
  if (kept) out.assign(mCompressScratch.data(), mCompressScratch.data() + len);
  if (mCompressScratch.size() > kKeptScratchSize) {  // a rare large record: do not keep its buffer
    mCompressScratch.clear();
    mCompressScratch.shrink_to_fit();
  }
  return kept;
}

void cJQDBSegmentPackedFile::RemoveEntryAndFree(const cJQResourceKey& key) {
  MakeIndexWritable();
  sJQDBIndexEntry old;
  cJQResourceKey removed;
  if (mpIndex->Remove(key, &old, mbAnyHighFallback, mbZeroHighFallback, &removed)) {
    CountKey(removed, -1);
    FreeArea(old.mnOffset, old.mnStoredSize, old.IsCommitted());
    mbIndexModified = true;
  }
}

bool cJQDBSegmentPackedFile::StoreBytes(const cJQResourceKey& key, const uint8* stored, uint32 storedSize,
                                        uint32 uncompressedSize) {
  MakeIndexWritable();
  uint32 at = 0;
  if (storedSize) {
    if (!AllocateSpace(at, storedSize)) return false;
    if (!WriteAt(stored, at, storedSize)) {
      FreeSpace(at, storedSize);
      return false;
    }
  }
  // The new bytes are in place: now the entry may point at them.
  RemoveEntryAndFree(key);
  sJQDBIndexEntry e;
  e.mnOffset = at;
  e.mnStoredSize = storedSize;
  e.mnUncompressed = uncompressedSize & kJQDBSizeMask;
  mpIndex->Insert(key, e);
  CountKey(key, +1);
  mbIndexModified = true;
  return true;
}

bool cJQDBSegmentPackedFile::CommitWriter(cJQDBRecordWriter* writer) {
  const cJQResourceKey key = *writer->GetKey();
  const uint32 n = writer->GetSize();
  const bool compress = ShouldCompress(key, n);
  if (compress && JQDBWorkerCount() > 1) {
    std::vector<uint8> contents(n);
    const uint32 pos = writer->GetPosition();
    const bool ok = writer->SeekTo(0) && writer->ReadBytes(contents.data(), n);
    writer->SeekTo(pos);
    if (ok) {
      QueueWrite(key, contents.data(), n, true);
      return true;
    }
  }
  StorePendingWrites();
  if (TakeWriteFailure()) return false;
  if (n == 0) return StoreBytes(key, nullptr, 0, 0);
  if (compress) {
    std::vector<uint8> plain(size_t(n) + 2, 0);
    const uint32 pos = writer->GetPosition();
    bool ok = writer->SeekTo(0) && writer->ReadBytes(plain.data(), n);
    writer->SeekTo(pos);
    std::vector<uint8> packed;
    if (ok && TryCompress(key, plain.data(), n, packed)) {
      if (StoreBytes(key, packed.data(), uint32(packed.size()), n)) return true;
    }
    if (ok) return StoreBytes(key, plain.data(), n, n);
  }
  // Large contents go straight from the writer (or its spill file) into the
  // package.
  MakeIndexWritable();
  uint32 at = 0;
  if (!AllocateSpace(at, n)) return false;
  if (!writer->CopyInto(at, n)) {
    FreeSpace(at, n);
    return false;
  }
  RemoveEntryAndFree(key);
  sJQDBIndexEntry e;
  e.mnOffset = at;
  e.mnStoredSize = n;
  e.mnUncompressed = n;
  mpIndex->Insert(key, e);
  CountKey(key, +1);
  mbIndexModified = true;
  return true;
}

bool cJQDBSegmentPackedFile::DoWriteRecord(const cJQResourceKey& key, const void* data, uint32 size) {
  OpenIfRequested();
  if (!IsOpenForWrite() || mOpenRecords.count(key) || (size && !data)) return false;
  const uint8* bytes = static_cast<const uint8*>(data);
  StoreFinishedWrites();
  if (TakeWriteFailure()) return false;
  const bool compress = ShouldCompress(key, size);
  // With workers, a record to compress (or one behind others that wait)
  // waits for its turn; otherwise it is stored within this call.
  if (JQDBWorkerCount() > 1 && (compress || !mPendingWrites.empty())) {
    QueueWrite(key, bytes, size, compress);
    return true;
  }
  StorePendingWrites();
  if (TakeWriteFailure()) return false;
  std::vector<uint8> packed;
  if (TryCompress(key, bytes, size, packed) && StoreBytes(key, packed.data(), uint32(packed.size()), size))
    return true;
  return StoreBytes(key, bytes, size, size);
}

void cJQDBSegmentPackedFile::StoreFinishedWrites() {
  if (mbStoringPending) return;
  sStoringGuard guard(mbStoringPending);
  while (StoreFirstPendingWrite(false)) {
  }
}

void cJQDBSegmentPackedFile::QueueWrite(const cJQResourceKey& key, const uint8* data, uint32 size, bool compress) {
  if (mPendingWrites.empty() || !mPendingWrites.back()->IsOpenForMore(size)) {
    if (!mPendingWrites.empty() && !mPendingWrites.back()->mbHandedOver && !mPendingWrites.back()->IsClaimed()) {
      mPendingWrites.back()->mbHandedOver = true;
      JQDBSubmitWork(mPendingWrites.back());
    }
    mPendingWrites.push_back(std::make_shared<sJQDBPendingWrites>());
  }
  sJQDBPendingWrites& w = *mPendingWrites.back();
  w.Add(key, data, size, compress);
  mnPendingBytes += size;
  if (w.mBytes.size() >= sJQDBPendingWrites::kHandOverBytes) {
    w.mbHandedOver = true;
    JQDBSubmitWork(mPendingWrites.back());
  }
  // What waits stays bounded: a few pieces of work per thread, and its bytes.
  const size_t most = size_t(JQDBWorkerCount()) * 4;
  sStoringGuard guard(mbStoringPending);
  while (mPendingWrites.size() > 1 && (mPendingWrites.size() > most || mnPendingBytes > kMostPendingBytes))
    StoreFirstPendingWrite(true);
}

bool cJQDBSegmentPackedFile::DoDeleteRecord(const cJQResourceKey& key) {
  OpenOnDemand();
  if (!IsOpenForWrite() || mOpenRecords.count(key) || !FindEntry(key)) return false;
  RemoveEntryAndFree(key);
  return true;
}

uint32 cJQDBSegmentPackedFile::DoGetStamp() {
  if (IsModified()) return 0;
  if (mnCachedStamp == 0) {
    uint32 time = 0;
    uint64 size = 0;
    if (!mpFileSystem->GetTimeAndSize(mPath, time, size)) return 0;
    if (mpFile && mpFile->IsOpen()) size = mpFile->GetSize();
    mnCachedStamp = time + (uint32(size) << 16);
  }
  return mnCachedStamp;
}

// ---------------------------------------------------------------- stored access

uint32 cJQDBSegmentPackedFile::GetStoredSize(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e ? e->mnStoredSize : 0xFFFFFFFFu;
}

uint32 cJQDBSegmentPackedFile::GetRecordOffset(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e ? e->mnOffset : 0xFFFFFFFFu;
}

uint32 cJQDBSegmentPackedFile::ReadRecordStored(const cJQResourceKey& key, void* buffer, uint32& size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* found = FindEntry(key);
  if (!IsOpen() || !found || (IsOpenForWrite() && HasOpenWriter(key))) {
    size = 0;
    return 0xFFFFFFFFu;
  }
  const sJQDBIndexEntry e = *found;
  if (!buffer) {
    size = 0;
    return e.mnStoredSize;
  }
  const uint32 n = e.mnStoredSize < size ? e.mnStoredSize : size;
  if (n && !ReadAt(buffer, e.mnOffset, n)) {
    size = 0;
    return 0;
  }
  size = n;
  return n;
}

bool cJQDBSegmentPackedFile::WriteRecordStored(const cJQResourceKey& key, const void* data, uint32 size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!IsOpenForWrite() || mOpenRecords.count(key) || (size && !data)) return false;
  return StoreBytes(key, static_cast<const uint8*>(data), size, size);
}

bool cJQDBSegmentPackedFile::IsRecordCompressed(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e && e->IsCompressed();
}

bool cJQDBSegmentPackedFile::SetUncompressedSize(const cJQResourceKey& key, bool compressed, uint32 size) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!FindEntry(key)) return false;
  MakeIndexWritable();
  sJQDBIndexEntry* e = mpIndex->FindForUpdate(key, mbAnyHighFallback, mbZeroHighFallback);
  if (!e) return false;
  const uint32 value = compressed ? size : e->mnStoredSize;
  e->mnUncompressed = (e->mnUncompressed & kJQDBCommittedBit) | (value & kJQDBSizeMask);
  mbIndexModified = true;
  return true;
}

uint32 cJQDBSegmentPackedFile::GetCompressedSize(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e && e->IsCompressed() ? e->mnStoredSize : 0xFFFFFFFFu;
}

bool cJQDBSegmentPackedFile::GetRecordCommitted(const cJQResourceKey& key) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  const sJQDBIndexEntry* e = FindEntry(key);
  return e && e->IsCommitted();
}

bool cJQDBSegmentPackedFile::VerifyCompressedRecords() {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!mpIndex) return false;
  std::vector<cJQResourceKey> keys;
  mpIndex->ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry& e) {
    if (e.IsCompressed()) keys.push_back(k);
  });
  for (const auto& k : keys) {
    cJQDBRecord* rec = nullptr;
    if (!DoOpenRecord(k, &rec, 1)) return false;
    DoCloseRecord(rec);
    rec->Release();
  }
  return IsOpen();
}

// ---------------------------------------------------------------- counts

void cJQDBSegmentPackedFile::SetTrackTypesAndGroups(bool on) {
  cJQLockHolder<> lock(mLock);
  StorePendingWrites();
  if (on == mbTrack) return;
  mTypeCounts.clear();
  mGroupCounts.clear();
  mbTrack = on;
  if (!on) return;
  OpenOnDemand();
  if (!mpIndex) return;
  cJQResourceKeyList keys;
  mpIndex->GetKeyList(&keys, nullptr);
  for (const auto& k : keys) CountKey(k, +1);
}

uint32 cJQDBSegmentPackedFile::CountTypes() {
  cJQLockHolder<> lock(mLock);
  StorePendingWrites();
  if (mbTrack) return uint32(mTypeCounts.size());
  OpenOnDemand();
  std::set<uint32> s;
  if (mpIndex) mpIndex->CollectTypes(s);
  for (const auto& kv : mOpenRecords) s.insert(kv.first.mnType);
  return uint32(s.size());
}

uint32 cJQDBSegmentPackedFile::CountGroups() {
  cJQLockHolder<> lock(mLock);
  StorePendingWrites();
  if (mbTrack) return uint32(mGroupCounts.size());
  OpenOnDemand();
  std::set<uint32> s;
  if (mpIndex) mpIndex->CollectGroups(s);
  for (const auto& kv : mOpenRecords) s.insert(kv.first.mnGroup);
  return uint32(s.size());
}

bool cJQDBSegmentPackedFile::GetStatistics(sJQDBPackageStatistics& out) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!IsOpen() || !mpIndex) return false;
  out = sJQDBPackageStatistics{};
  out.mnFileSize = FileSize();
  out.mnStoredBytes = mpIndex->GetTotalStoredSize();
  out.mnUncompressedBytes = mpIndex->GetTotalUncompressedSize();
  cJQResourceKey dirKey;
  KeyFromStored(kDirectoryKey, dirKey);
  if (const sJQDBIndexEntry* d = FindEntry(dirKey)) {
    out.mnStoredBytes -= d->mnStoredSize;
    out.mnUncompressedBytes -= d->UncompressedSize();
    out.mnDirectoryOffset = d->mnOffset;
    out.mnDirectorySize = d->mnStoredSize;
  }
  out.mnIndexOffset = mHeader.Get(kHdrIndexOffset);
  out.mnIndexSize = mHeader.Get(kHdrIndexSize);
  out.mnHoleListOffset = mHeader.Get(kHdrHoleOffset);
  out.mnHoleListSize = mHeader.Get(kHdrHoleSize);
  for (const auto& h : mReusable) {
    out.mReusable.push_back({h.first, h.second});
    out.mnReusableBytes += h.second;
  }
  for (const auto& h : mDeferred) {
    out.mDeferred.push_back({h.first, h.second});
    out.mnDeferredBytes += h.second;
  }
  return true;
}

// ---------------------------------------------------------------- revert / compact

bool cJQDBSegmentPackedFile::Revert() {
  if (!IsModified()) return true;
  if (!(mnOptions & kJQDBOptDeferFree)) return false;
  // In place, the first allocation marked the file "BUSY" and handed the
  // saved index and hole list areas to reuse: the last flushed state cannot
  // be opened again. The changes stay (a flush saves them).
  if (mbBusyOnDisk) return false;
  const bool read = mnAccess & 1, write = mnAccess & 2;
  CloseInternal(false);
  return Open(read, write);
}

bool cJQDBSegmentPackedFile::Compact() {
  cJQLockHolder<> lock(mLock);
  if (mbCompacting || !IsOpen()) return false;
  StorePendingWrites();
  // The copy would commit the other changes without the record that could
  // not be stored; the failure stays for the next Flush or Close to report.
  if (mbWriteFailed) return false;
  struct sGuard {
    bool& flag;
    explicit sGuard(bool& f) : flag(f) { flag = true; }
    ~sGuard() { flag = false; }
  } guard(mbCompacting);
  const bool defer = (mnOptions & kJQDBOptDeferFree) != 0;
  // The deferred areas still belong to the state on disk: they stay out of
  // reuse until this package's own flush below has written a new header.
  if (mReusable.empty() && mDeferred.empty()) {
    if (mHeader.Get(kHdrHoleOffset) == 0) return true;
    ReleaseArea(defer ? mDeferred : mReusable, mHeader.Get(kHdrHoleOffset), mHeader.Get(kHdrHoleSize));
    mHeader.Set(kHdrHoleCount, 0);
    mHeader.Set(kHdrHoleOffset, 0);
    mHeader.Set(kHdrHoleSize, 0);
    mbHeaderModified = mbFreeSpaceModified = true;
    if (mReusable.empty() && mDeferred.empty()) return true;
  }
  if (!IsOpenForWrite() || !mOpenRecords.empty()) return false;
  // An empty package is cut back to its header, unless another open reads
  // it: that one keeps the old file through the copy's rename instead.
  if (!mpIndex || (mpIndex->GetEntryCount() == 0 && !mpFile->IsReadElsewhere())) {
    mReusable.clear();
    mDeferred.clear();
    for (uint32 w = kHdrIndexCount; w < 60; w += 4) mHeader.Set(w, 0);
    mbHeaderModified = mbFreeSpaceModified = true;
    if (!Flush()) return false;
    return mpFile->SetLength(uint64(mnBaseOffset) + kJQDBHeaderSize) && mpFile->Commit();
  }

  // Copy every record into a new file next to this one; only a complete,
  // synced copy replaces the package.
  const std::string dir = JQDBPathDirectory(mPath);
  std::string newPath;
  if (!mpFileSystem->MakeUniqueFile(dir, "TempDBSegmentPackedFile_", newPath)) return false;
  auto* fresh = new cJQDBSegmentPackedFile;
  fresh->AddRef();
  fresh->SetFileSystem(mpFileSystem);
  fresh->Init();
  fresh->SetPath(cJQString(newPath.c_str()));
  fresh->SetFileBufferSizes(4096, 65536);
  fresh->SetKeyTranslator(mpKeyTranslator);
  fresh->SetCompressAll(false);
  fresh->SetPendingUserWords(mHeader.Get(kHdrUserA), mnPendingUserB);
  const sint32 oldRead = mnReadBufferSize, oldWrite = mnWriteBufferSize;
  bool result = false;
  if (fresh->Open(true, true)) {
    // The copy's own name never needs to last: it is renamed onto the package
    // and the folder synced after that.
    fresh->mbNameUnsynced = false;
    SetFileBufferSizes(4096, 65536);
    const uint64 total = mpIndex->GetTotalStoredSize();
    uint32 at = 0;
    if (total && total < 0xFFFFFFFFull && fresh->AllocateSpace(at, uint32(total))) fresh->FreeSpace(at, uint32(total));
    const uint32 copied = CopyRecords(fresh, nullptr, false, true);
    const uint32 wanted = mpIndex->GetKeyList(nullptr, nullptr);
    if (copied == wanted) {
      fresh->SetOptions(kJQDBOptReuseFreeSpace);
      if (fresh->Close()) {
        fresh->Shutdown();
        const uint32 savedOptions = mnOptions;
        mnOptions &= ~uint32(kJQDBOptCompactAtFlush);
        const bool read = true, write = true;
        // Closing flushes this package's pending changes. Should that flush
        // fail, the complete, synced copy still holds every record as it
        // stands now, so it replaces the package all the same.
        const bool closed = CloseInternal(true);
        if (mpCacheSegment) mpCacheSegment->DeleteRecord(IndexCacheKey());
        // The package must be open again whatever happens next: an open that
        // fails is tried again, and read-only as the last resort.
        auto reopen = [&] {
          for (int attempt = 0; attempt < 3; ++attempt)
            if (Open(read, write)) return true;
          Open(read, false);
          return false;
        };
        if (mpFileSystem->Rename(newPath, mPath)) {
          const bool synced = mpFileSystem->SyncDirectory(dir);
          mbCompactionSyncFailed = !synced;
          result = reopen() && synced;
        } else {
          reopen();  // the old package is still in place
          // Without its changes when the close could not save them: they
          // are gone with the copy, which the flush that compacts reports.
          mbCompactionLostChanges = !closed;
        }
        mnOptions = savedOptions;
      }
    }
  }
  if (fresh->IsOpen()) fresh->CloseInternal(false);
  SetFileBufferSizes(oldRead, oldWrite);
  fresh->Shutdown();
  fresh->Release();
  if (mpFileSystem->Exists(newPath)) mpFileSystem->Remove(newPath);
  return result;
}

// ---------------------------------------------------------------- copies and files

namespace {

bool CopyOne(cJQDBSegment* source, cJQDBSegment* target, cJQDBSegmentPackedFile* sourcePkg,
             cJQDBSegmentPackedFile* targetPkg, const cJQResourceKey& key, bool keep) {
  if (!source->HasRecord(key)) return false;
  if (sourcePkg && !sourcePkg->IsRecordReadable(key)) return false;
  bool ok = false;
  if (sourcePkg && targetPkg && sourcePkg->IsRecordCompressed(key)) {
    uint32 size = sourcePkg->GetStoredSize(key);
    if (size == 0xFFFFFFFFu) return false;
    std::vector<uint8> buf(size ? size : 1);
    const uint32 usize = source->GetRecordSize(key);
    // A failed read gives back fewer bytes (none): never copy those as the record.
    const uint32 want = size;
    if (sourcePkg->ReadRecordStored(key, buf.data(), size) == 0xFFFFFFFFu || size != want) return false;
    ok = targetPkg->WriteRecordStored(key, buf.data(), size) && targetPkg->SetUncompressedSize(key, true, usize);
  } else {
    uint32 size = source->GetRecordSize(key);
    if (size == 0xFFFFFFFFu) return false;
    std::vector<uint8> buf(size ? size : 1);
    uint32 got = size;
    const uint32 r = source->ReadRecord(key, buf.data(), got);
    if (r == 0xFFFFFFFFu || got != size) return false;
    ok = target->WriteRecord(key, buf.data(), size);
  }
  if (ok && !keep) source->DeleteRecord(key);
  return ok;
}

}  // namespace

uint32 cJQDBSegmentPackedFile::CopyRecords(cJQDBSegment* other, cIJQKeyFilter* filter, bool fromOther, bool keep) {
  if (!other || other == this) return 0;
  cJQLockHolder<> lock(mLock);
  other->Lock();
  cJQDBSegmentPackedFile* otherPkg = nullptr;
  if (other->QueryInterface(kIIDJQDBSegmentPackedFile, reinterpret_cast<void**>(&otherPkg))) otherPkg->Release();
  cJQResourceKeyList keys;
  if (fromOther) other->GetKeyList(&keys, filter);
  else GetKeyList(&keys, filter);
  uint32 count = 0;
  for (const auto& k : keys) {
    const bool ok = fromOther ? CopyOne(other, this, otherPkg, this, k, keep) : CopyOne(this, other, this, otherPkg, k, keep);
    if (ok) ++count;
  }
  other->Unlock();
  return count;
}

sint32 cJQDBSegmentPackedFile::CopyRecordsWithFile(const std::string& path, cIJQKeyFilter* filter, bool fromOther,
                                                   bool keep) {
  cJQLockHolder<> lock(mLock);
  auto* other = new cJQDBSegmentPackedFile;
  other->AddRef();
  other->SetFileSystem(mpFileSystem);
  other->Init();
  other->SetPath(cJQString(path.c_str()));
  sint32 result = -1;
  if (other->Open(true, !fromOther || !keep)) {
    result = sint32(CopyRecords(other, filter, fromOther, keep));
    if (!other->Close()) result = -1;
  }
  other->Shutdown();
  other->Release();
  return result;
}

bool cJQDBSegmentPackedFile::ExportRecordToFile(const cJQResourceKey& key, const std::string& path) {
  OpenOnDemand();
  const uint32 size = GetRecordSize(key);
  if (size == 0xFFFFFFFFu) return false;
  std::string dir = JQDBPathDirectory(path);
  if (!dir.empty() && !mpFileSystem->Exists(dir)) {
    std::error_code ec;
    std::string d = dir;
    for (char& c : d)
      if (c == '\\') c = '/';
    std::filesystem::create_directories(d, ec);
  }
  auto file = mpFileSystem->NewFile();
  if (!file->Open(path, true)) return false;
  cJQDBRecord* rec = nullptr;
  bool ok = OpenRecord(key, &rec, 1) && file->SetLength(0);
  if (ok) {
    auto* stream = static_cast<cJQDBRecordStream*>(rec);
    uint8 chunk[1024];
    for (uint32 done = 0; ok && done < size;) {
      const uint32 n = (size - done) < 1024 ? size - done : 1024;
      ok = stream->ReadBytes(chunk, n) && file->WriteAt(done, chunk, n);
      done += n;
    }
  }
  ok = file->Close() && ok;
  if (rec) {
    CloseRecord(rec);
    rec->Release();
  }
  if (!ok) mpFileSystem->Remove(path);
  return ok;
}

bool cJQDBSegmentPackedFile::ImportRecordFromFile(const cJQResourceKey& key, const std::string& path) {
  cJQLockHolder<> lock(mLock);
  OpenOnDemand();
  if (!IsOpenForWrite() || mOpenRecords.count(key)) return false;
  auto file = mpFileSystem->NewFile();
  if (!file->Open(path, false)) return false;
  const uint64 size64 = file->GetSize();
  if (size64 == 0 || size64 > 0xFFFFFFFFull - 2) return false;
  const uint32 size = uint32(size64);
  if (ShouldCompress(key, size)) {
    std::vector<uint8> plain(size_t(size) + 2, 0);
    if (!file->ReadAt(0, plain.data(), size)) return false;
    std::vector<uint8> packed;
    if (TryCompress(key, plain.data(), size, packed) && StoreBytes(key, packed.data(), uint32(packed.size()), size))
      return true;
    return StoreBytes(key, plain.data(), size, size);
  }
  MakeIndexWritable();
  uint32 at = 0;
  if (!AllocateSpace(at, size)) return false;
  std::vector<uint8> chunk(16384);
  for (uint32 done = 0; done < size;) {
    const uint32 n = (size - done) < 16384 ? size - done : 16384;
    if (!file->ReadAt(done, chunk.data(), n) || !WriteAt(chunk.data(), at + done, n)) {
      FreeSpace(at, size);
      return false;
    }
    done += n;
  }
  RemoveEntryAndFree(key);
  sJQDBIndexEntry e;
  e.mnOffset = at;
  e.mnStoredSize = size;
  e.mnUncompressed = size;
  mpIndex->Insert(key, e);
  CountKey(key, +1);
  mbIndexModified = true;
  return true;
}
