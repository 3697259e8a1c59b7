/*
 * Moves record bytes between a packed segment and its callers through three kinds of stream. Large
 * stored records are read through a 4096-byte window, shared copies are read from one
 * reference-counted block, and new contents collect in a vector that gives way to a temporary
 * spill file when they grow large. Reads, writes and seeks work only while access is set: the
 * constructors set it, and Detach clears it and drops the segment. A writer is filled by Preload,
 * LoadFromMemory or WriteBytes, and CopyInto then puts the result into the package.
 */
#include "persist/JQDBPackedStreams.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "persist/JQDBPackageFile.h"

cJQDBSharedBuffer* cJQDBSharedBuffer::Make(uint32 size) {
  auto* b = new (std::nothrow) cJQDBSharedBuffer;
  if (!b) return nullptr;
  // A zero size still allocates one byte, so Data() is non-null for an empty block while Size()
  // reports 0. The initial count of 1 belongs to the caller, who must release it even after
  // handing the block to a reader, since the reader takes its own.
  b->mpData.reset(new (std::nothrow) uint8[size ? size : 1]);
  if (!b->mpData) {
    delete b;
    return nullptr;
  }
  b->mnSize = size;
  return b;
}

// ---------------------------------------------------------------- base

cJQDBSegmentPackedFile* cJQDBPackedRecord::Package() const {
  // Null for a segment of another type as well as for no segment, since dynamic_cast of a null
  // pointer yields null.
  return dynamic_cast<cJQDBSegmentPackedFile*>(mpSegment);
}

void cJQDBPackedRecord::Detach() {
  // Access goes first, so the stream already refuses work when the segment reference is dropped.
  // The position is left alone here; the GetPosition overrides report 0 once access is gone.
  SetAccess(kJQDBAccessNone);
  SetSegment(nullptr);
}

// ---------------------------------------------------------------- window reader

cJQDBWindowReader::cJQDBWindowReader(uint32 dataOffset, uint32 size, const cJQResourceKey& key,
                                     cJQDBSegment* segment)
    : cJQDBPackedRecord(kWindowReader, key, segment), mnDataOffset(dataOffset), mnSize(size) {
  SetAccess(kJQDBAccessRead);
}

bool cJQDBWindowReader::SeekTo(uint32 position) {
  // A read may leave the position at mnSize, but a seek to it is refused, as is any seek in an
  // empty record.
  if (!Attached() || position >= mnSize) return false;
  mnPosition = position;
  return true;
}

bool cJQDBWindowReader::SeekBy(sint32 delta) {
  if (!Attached()) return false;
  // Unsigned addition handles negative steps by wrapping: from 100, a delta of -40 gives 60. In a
  // 4096-byte record, stepping from 10 by -20 gives 4294967286, which fails the size check and
  // leaves the position as it was.
  const uint32 p = mnPosition + uint32(delta);
  if (p >= mnSize) return false;
  mnPosition = p;
  return true;
}

uint32 cJQDBWindowReader::WindowAvailable() const {
  if (mnWindowStart < 0) return 0;
  // Window offsets count from the start of the record, not of the package. A full window starting
  // at 8192 with the position at 12000 has 288 bytes left.
  const uint64 start = uint64(mnWindowStart);
  if (mnPosition < start || mnPosition >= start + mnWindowLength) return 0;
  return uint32(start + mnWindowLength - mnPosition);
}

bool cJQDBWindowReader::ReadDirect(void* buffer, uint32 offset, uint32 count) {
  cJQDBSegmentPackedFile* pkg = Package();
  if (!pkg || !pkg->ReadAt(buffer, offset, count)) {
    mbError = true;
    return false;
  }
  return true;
}

bool cJQDBWindowReader::ReadWindowed(uint8* buffer, uint32 count) {
  while (count > 0) {
    const uint64 start = uint64(mnWindowStart);
    if (mnWindowStart < 0 || mnPosition < start || mnPosition >= start + mnWindowLength) {
      // Windows start at the current position and are shorter near the record's end: with 10000
      // bytes and position 8192, 1808 are loaded. ReadBytes has already checked count against the
      // size, so n is above zero and the loop advances.
      const uint32 n = (mnSize - mnPosition) < kWindowSize ? mnSize - mnPosition : kWindowSize;
      if (!ReadDirect(mWindow, mnDataOffset + mnPosition, n)) {
        // The failed read may have overwritten part of mWindow, so its old range must not be
        // served again.
        mnWindowStart = -1;
        mbError = true;
        return false;
      }
      mnWindowStart = mnPosition;
      mnWindowLength = n;
    }
    const uint32 avail = uint32(uint64(mnWindowStart) + mnWindowLength - mnPosition);
    const uint32 take = avail < count ? avail : count;
    std::memcpy(buffer, mWindow + (mnPosition - uint64(mnWindowStart)), take);
    mnPosition += take;
    buffer += take;
    count -= take;
  }
  return true;
}

bool cJQDBWindowReader::ReadBytes(void* buffer, uint32 count) {
  if (!Attached()) return false;
  if (uint64(mnPosition) + count > mnSize) {
    mbError = true;
    return false;
  }
  const uint32 a = WindowAvailable();
  // Once the window is drained, one refill covers a remainder of up to 4096 bytes. Anything longer
  // skips the window: with 100 bytes available and 5000 wanted, 100 are copied and 4900 go
  // straight into the caller's buffer.
  if (uint64(count) <= uint64(a) + kWindowSize) return ReadWindowed(static_cast<uint8*>(buffer), count);
  if (!ReadWindowed(static_cast<uint8*>(buffer), a)) return false;
  if (!ReadDirect(static_cast<uint8*>(buffer) + a, mnDataOffset + mnPosition, count - a)) return false;
  mnPosition += count - a;
  return true;
}

// ---------------------------------------------------------------- memory reader

cJQDBMemoryReader::cJQDBMemoryReader(cJQDBSharedBuffer* buffer, uint32 size, const cJQResourceKey& key,
                                     cJQDBSegment* segment)
    : cJQDBPackedRecord(kMemoryReader, key, segment), mpBuffer(buffer), mnSize(size) {
  // Reads are bounded by the size passed in, not by the block's own Size(), so it must not exceed
  // the block.
  if (mpBuffer) mpBuffer->AddRef();
  SetAccess(kJQDBAccessRead);
}

cJQDBMemoryReader::~cJQDBMemoryReader() {
  if (mpBuffer) mpBuffer->Release();
}

bool cJQDBMemoryReader::ReadBytes(void* buffer, uint32 count) {
  if (!Attached() || !mpBuffer) return false;
  if (uint64(mnPosition) + count > mnSize) {
    // A short read is the stream's error, as for the window reader.
    mbError = true;
    return false;
  }
  if (count) std::memcpy(buffer, mpBuffer->Data() + mnPosition, count);  // `buffer` may be null for none
  mnPosition += count;
  return true;
}

bool cJQDBMemoryReader::WriteBytes(const void* data, uint32 count) {
  if (!Attached() || !mpBuffer || uint64(mnPosition) + count >= mnSize) return false;
  // The bytes land in the shared block itself, so other readers of the same buffer see them.
  if (count) std::memcpy(mpBuffer->Data() + mnPosition, data, count);
  mnPosition += count;
  return true;
}

bool cJQDBMemoryReader::SeekTo(uint32 position) {
  if (!Attached() || position >= mnSize) return false;
  mnPosition = position;
  return true;
}

bool cJQDBMemoryReader::SeekBy(sint32 delta) {
  if (!Attached()) return false;
  const sint64 p = sint64(mnPosition) + delta;
  if (p < 0 || p >= sint64(mnSize)) return false;
  mnPosition = uint32(p);
  return true;
}

void cJQDBMemoryReader::Detach() {
  cJQDBPackedRecord::Detach();
  mnPosition = 0;
  // Nulling the pointer keeps the destructor from releasing the same reference twice.
  if (mpBuffer) {
    mpBuffer->Release();
    mpBuffer = nullptr;
  }
}

// ---------------------------------------------------------------- writer

cJQDBRecordWriter::cJQDBRecordWriter(const cJQResourceKey& key, cJQDBSegment* segment)
    : cJQDBPackedRecord(kWriter, key, segment) {
  mMemory.reserve(128);
  SetAccess(kJQDBAccessReadWrite);
}

cJQDBRecordWriter::~cJQDBRecordWriter() { DropSpill(); }

void cJQDBRecordWriter::DropSpill() {
  if (!mpSpill) return;
  mpSpill->Close();
  mpSpill.reset();
  // The choice of file system must match the one in StartSpill, so the segment has to be still
  // attached when the spill is dropped.
  cJQDBSegmentPackedFile* pkg = Package();
  (pkg ? pkg->GetFileSystem() : JQDBDefaultFileSystem())->Remove(mSpillPath);
  mSpillPath.clear();
  mnSpillPosition = 0;
}

bool cJQDBRecordWriter::StartSpill() {
  // Set before the attempt, so that after a failure WriteBytes stays in memory instead of retrying
  // on each call. Detach clears it.
  mbSpillTried = true;
  cJQDBSegmentPackedFile* pkg = Package();
  cIJQDBFileSystem* fs = pkg ? pkg->GetFileSystem() : JQDBDefaultFileSystem();
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "Record_%08x_", mKey.mnType);
  std::string path;
  if (!fs->MakeTempFile(prefix, path)) return false;
  auto file = fs->NewFile();
  if (!file->Open(path, true)) {
    // MakeTempFile has already produced the path, so it is removed when it cannot be opened.
    fs->Remove(path);
    return false;
  }
  mpSpill = std::move(file);
  mSpillPath = path;
  mnSpillPosition = 0;
  return true;
}

bool cJQDBRecordWriter::Preload(uint32 packageOffset, uint32 length) {
  mnPosition = 0;
  mMemory.clear();
  if (length == 0) return true;
  cJQDBSegmentPackedFile* pkg = Package();
  if (!pkg) return false;
  if (length > kSpillThreshold && StartSpill()) {
    std::vector<uint8> chunk(kChunk);
    bool ok = true;
    for (uint32 done = 0; ok && done < length;) {
      const uint32 n = (length - done) < kChunk ? length - done : kChunk;
      ok = pkg->ReadAt(chunk.data(), packageOffset + done, n) && mpSpill->WriteAt(done, chunk.data(), n);
      done += n;
    }
    if (ok) return true;
    // A partly filled spill is useless; the whole record is read again, this time into memory.
    DropSpill();
  }
  mMemory.resize(length);
  return pkg->ReadAt(mMemory.data(), packageOffset, length);
}

void cJQDBRecordWriter::LoadFromMemory(const void* data, uint32 length) {
  const uint8* p = static_cast<const uint8*>(data);
  // Fills only the vector, which the other methods consult only while nothing is spilled, so call
  // this with no spill open. Size is not tested against the threshold here.
  mMemory.assign(p, p + length);
  mnPosition = 0;
}

uint32 cJQDBRecordWriter::GetSize() {
  if (!Attached()) return 0;
  return mpSpill ? uint32(mpSpill->GetSize()) : uint32(mMemory.size());
}

uint32 cJQDBRecordWriter::GetPosition() {
  if (!Attached()) return 0;
  return mpSpill ? uint32(mnSpillPosition) : mnPosition;
}

bool cJQDBRecordWriter::SetSize(uint32 size) {
  if (!Attached()) return false;
  if (mpSpill) {
    if (mpSpill->SetLength(size)) return true;
    mbError = true;
    return false;
  }
  // Growth is zero-filled. The position is kept, so after shrinking it may lie past the end.
  mMemory.resize(size);
  return true;
}

bool cJQDBRecordWriter::SeekTo(uint32 position) {
  if (!Attached()) return false;
  if (mpSpill) mnSpillPosition = position;
  else mnPosition = position;
  return true;
}

bool cJQDBRecordWriter::SeekBy(sint32 delta) {
  if (!Attached()) return false;
  const sint64 p = sint64(GetPosition()) + delta;
  if (p < 0 || p > 0xFFFFFFFFll) return false;
  return SeekTo(uint32(p));
}

bool cJQDBRecordWriter::ReadBytes(void* buffer, uint32 count) {
  if (!Attached()) return false;
  if (mpSpill) {
    // A read past the end is refused before it touches the caller's buffer,
    // as it is in memory (the file would hand over the bytes it has).
    if (mnSpillPosition + count > mpSpill->GetSize()) return false;
    if (!mpSpill->ReadAt(mnSpillPosition, buffer, count)) return false;
    mnSpillPosition += count;
    return true;
  }
  if (uint64(mnPosition) + count > mMemory.size()) return false;
  if (count) std::memcpy(buffer, mMemory.data() + mnPosition, count);
  mnPosition += count;
  return true;
}

bool cJQDBRecordWriter::WriteBytes(const void* data, uint32 count) {
  if (!Attached()) return false;
  if (mpSpill) {
    // A failed write leaves the spilled contents incomplete: the error keeps
    // them from being committed.
    if (!mpSpill->WriteAt(mnSpillPosition, data, count)) {
      mbError = true;
      return false;
    }
    mnSpillPosition += count;
    return true;
  }
  if (uint64(mnPosition) + count >= kSpillThreshold && !mbSpillTried) {
    if (StartSpill()) {
      const bool ok = (mMemory.empty() || mpSpill->WriteAt(0, mMemory.data(), uint32(mMemory.size()))) &&
                      mpSpill->WriteAt(mnPosition, data, count);
      if (ok) {
        mnSpillPosition = uint64(mnPosition) + count;
        // Swapping with an empty vector gives the memory back, which clear() would not. From here
        // on the position lives in mnSpillPosition.
        std::vector<uint8>().swap(mMemory);
        mnPosition = 0;
        return true;
      }
      // mMemory was only read during the attempt, so the write can carry on in memory with nothing
      // lost.
      DropSpill();
    }
  }
  if (uint64(mnPosition) + count > 0xFFFFFFFFull) return false;
  const uint8* p = static_cast<const uint8*>(data);
  if (mnPosition == mMemory.size() && count < 64) {
    mMemory.insert(mMemory.end(), p, p + count);
  } else {
    // Seeking past the end is allowed, and the gap is zero-filled: with 10 bytes held, writing 5
    // at position 20 grows the vector to 25 and leaves bytes 10 to 19 zero.
    if (mnPosition + count > mMemory.size()) mMemory.resize(mnPosition + count);
    if (count) std::memcpy(mMemory.data() + mnPosition, p, count);  // `data` may be null for none
  }
  mnPosition += count;
  return true;
}

bool cJQDBRecordWriter::CopyInto(uint32 offset, uint32 n) {
  cJQDBSegmentPackedFile* pkg = Package();
  if (!pkg) return false;
  if (mpSpill) {
    // Spilled contents travel in pieces, so they never need to fit in memory: 40000 bytes go as
    // 16384, 16384 and 7232. A failure part way leaves the earlier pieces written in the package.
    std::vector<uint8> chunk(kChunk);
    for (uint32 done = 0; done < n;) {
      const uint32 k = (n - done) < kChunk ? n - done : kChunk;
      if (!mpSpill->ReadAt(done, chunk.data(), k) || !pkg->WriteAt(chunk.data(), offset + done, k)) return false;
      done += k;
    }
    return true;
  }
  const uint32 k = n < mMemory.size() ? n : uint32(mMemory.size());
  return pkg->WriteAt(mMemory.data(), offset, k);
}

void cJQDBRecordWriter::Detach() {
  // Must precede the base call, which drops the segment: DropSpill asks the segment's package for
  // the file system that holds the spill.
  DropSpill();
  cJQDBPackedRecord::Detach();
  std::vector<uint8>().swap(mMemory);
  mnPosition = 0;
  mbSpillTried = false;
}
