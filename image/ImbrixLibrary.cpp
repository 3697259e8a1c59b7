// The codec table, the front and the host hooks of the image library.
#include "image/ImbrixLibrary.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Memory stream.

cJQImageMemoryStream::cJQImageMemoryStream(uint32 openMode, std::string path)
    : mnMode(openMode), msPath(std::move(path)) {}

// Copies the caller's bytes, so the caller may free or change its buffer as soon as the stream is
// made.
cJQImageMemoryStream::cJQImageMemoryStream(const void* data, size_t size, uint32 openMode, std::string path)
    : mData(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size),
      mnMode(openMode),
      msPath(std::move(path)) {}

uint32 cJQImageMemoryStream::AddRef() { return ++mnRefCount; }

// A count of 0 or 1 ends the object, which deletes itself; it must therefore have been made with
// new, and nothing may touch it after a return of 0.
uint32 cJQImageMemoryStream::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Bit 1 of the mode permits reading. `count` goes in as the bytes wanted and comes out as the
// bytes given: with 10 bytes held and the position at 8, a request for 5 gives 2 and moves to 10.
// The end of the data is a success with a count of 0, not an error.
bool cJQImageMemoryStream::ReadSome(void* buffer, uint32& count) {
  if (!mbOpen || !(mnMode & 1)) {
    count = 0;
    return false;
  }
  uint64 avail = mnPos < mData.size() ? mData.size() - mnPos : 0;
  if (count > avail) count = static_cast<uint32>(avail);
  if (count) std::memcpy(buffer, mData.data() + mnPos, count);
  mnPos += count;
  return true;
}

// Leaves the position alone; a reader that uses the bytes has to seek past them itself, as
// cBufferedReader does in its destructor. The pointer lasts only until a write makes mData grow. A
// position past the end is held at the end, with a count of 0.
const uint8* cJQImageMemoryStream::BytesInPlace(uint64& count) {
  count = 0;
  if (!mbOpen || !(mnMode & 1)) return nullptr;
  const uint64 at = mnPos < mData.size() ? mnPos : mData.size();
  count = mData.size() - at;
  return mData.data() + at;
}

// Bit 2 of the mode permits writing. A write that reaches the limit is shortened and still
// succeeds: with a limit of 100, the position at 90 and 20 bytes offered, `end` is 110, `room` is
// 10, and `count` comes back as 10. Callers must look at the count as well as the result.
bool cJQImageMemoryStream::WriteSome(const void* data, uint32& count) {
  if (!mbOpen || !(mnMode & 2)) {
    count = 0;
    return false;
  }
  uint64 end = uint64(mnPos) + count;
  if (end > mnWriteLimit || end > 0xFFFFFFF0u) {
    uint64 room = mnWriteLimit > mnPos ? mnWriteLimit - mnPos : 0;
    if (room > 0xFFFFFFF0u - mnPos) room = 0xFFFFFFF0u - mnPos;
    count = static_cast<uint32>(room < count ? room : count);
    end = uint64(mnPos) + count;
  }
  // After a seek past the end, this growth also fills the gap before the new bytes with zeros.
  if (end > mData.size()) mData.resize(end);
  if (count) std::memcpy(mData.data() + mnPos, data, count);
  mnPos = static_cast<uint32>(end);
  return true;
}

uint32 cJQImageMemoryStream::Seek(uint32 position) {
  if (!mbOpen || position == 0xFFFFFFFFu) return 0xFFFFFFFFu;
  // Like a file, a position past the end is allowed; reads there give nothing.
  mnPos = position;
  return mnPos;
}

// The bytes stay in mData; reads, writes and seeks fail from here on, and so does a second Close.
bool cJQImageMemoryStream::Close() {
  if (!mbOpen) return false;
  mbOpen = false;
  return true;
}

// ---------------------------------------------------------------------------
// Hooks.

bool ImbrixValidDimensions(sint64 width, sint64 height) {
  // The sides are checked before the product, which keeps the multiplication far from overflow.
  // The pixel limit is the tighter one for large squares: 16384 x 4096 is exactly 2^26 and passes,
  // 16384 x 16384 does not.
  return width > 0 && height > 0 && width <= kImbrixMaxDimension && height <= kImbrixMaxDimension &&
         uint64(width) * uint64(height) <= kImbrixMaxPixels;
}

void* ImbrixAlloc(uint64 count) {
  if (count > (uint64(1) << 32)) return nullptr;
  // A request for 0 bytes still gets a block, so null means failure alone.
  return std::malloc(count ? count : 1);
}

bool ImbrixFree(void* block) {
  std::free(block);
  return true;
}

// Streams may hand out or take fewer bytes than asked (a pipe, a file read in
// pieces); the hooks ask again until the count is done, the stream has no more
// to give or take, or it reports an error.
sint32 ImbrixRead(cIJQImageStream* stream, void* buffer, sint32 count) {
  if (count < 0 || !stream) return 0;
  auto* p = static_cast<uint8*>(buffer);
  uint32 done = 0;
  while (done < static_cast<uint32>(count)) {
    uint32 n = static_cast<uint32>(count) - done;
    const bool ok = stream->ReadSome(p + done, n);
    // Holds a stream that claims more than was asked to the request, so that `done` cannot pass
    // `count`.
    if (n > static_cast<uint32>(count) - done) n = static_cast<uint32>(count) - done;
    // Bytes delivered along with an error are counted, unlike in ImbrixWrite. A count of 0 ends
    // the loop even on success, or a stream at its end would be asked forever.
    done += n;
    if (!ok || n == 0) break;
  }
  return static_cast<sint32>(done);
}

sint32 ImbrixWrite(cIJQImageStream* stream, const void* buffer, sint32 count) {
  if (count < 0 || !stream) return 0;
  const auto* p = static_cast<const uint8*>(buffer);
  uint32 done = 0;
  while (done < static_cast<uint32>(count)) {
    uint32 n = static_cast<uint32>(count) - done;
    // A write that reports an error may not have put out the bytes it
    // counts (a buffered file whose write-out failed keeps the count), so
    // only the bytes of successful writes are counted as written.
    if (!stream->WriteSome(p + done, n)) break;
    if (n == 0) break;
    if (n > static_cast<uint32>(count) - done) n = static_cast<uint32>(count) - done;
    done += n;
  }
  return static_cast<sint32>(done);
}

sint32 ImbrixSeek(cIJQImageStream* stream, uint32 position) {
  // 2^32 - 1 is the streams' answer to a failed seek, so a seek there could
  // not be told from one that failed (and left the position where it was).
  if (!stream || position == 0xFFFFFFFFu) return 0;
  return stream->Seek(position) == position ? 1 : 0;
}

uint64 ImbrixSize(cIJQImageStream* stream) { return stream ? (stream->GetSize() & 0xFFFFFFFFu) : 0; }

namespace nImbrix {
// Splits the count into pieces of at most 1 GiB because ImbrixRead takes a signed 32-bit count;
// 2.5 GiB takes three calls. After a failure the buffer may be partly filled and the stream has
// moved on.
bool ReadExact(cIJQImageStream* stream, void* buffer, uint64 count) {
  auto* p = static_cast<uint8*>(buffer);
  while (count > 0) {
    sint32 chunk = count > 0x40000000u ? 0x40000000 : static_cast<sint32>(count);
    if (ImbrixRead(stream, p, chunk) != chunk) return false;
    p += chunk;
    count -= static_cast<uint64>(chunk);
  }
  return true;
}

bool WriteExact(cIJQImageStream* stream, const void* data, uint64 count) {
  auto* p = static_cast<const uint8*>(data);
  while (count > 0) {
    sint32 chunk = count > 0x40000000u ? 0x40000000 : static_cast<sint32>(count);
    if (ImbrixWrite(stream, p, chunk) != chunk) return false;
    p += chunk;
    count -= static_cast<uint64>(chunk);
  }
  return true;
}
}  // namespace nImbrix

ImbrixImageRecord* ImbrixNewImageRecord(uint32 tag, uint32 size) {
  // Smaller sizes are raised, so the common fields written below always fit. The caller releases
  // the record with ImbrixFree.
  if (size < kImbrixImageRecordSize) size = kImbrixImageRecordSize;
  auto* record = static_cast<ImbrixImageRecord*>(ImbrixAlloc(size));
  if (!record) return nullptr;
  std::memset(record, 0, size);
  record->tag = tag;
  record->recordSize = size;
  record->version = kImbrixVersion;
  record->quality = 100;
  return record;
}

// The block comes uncleared from ImbrixAlloc, so each field is set here, and a field added to the
// struct needs a line of its own. The stream pointer is stored without taking a reference.
ImbrixHandle* ImbrixNewHandle(uint32 tag, cIJQImageStream* stream, sint32 imageCount) {
  auto* handle = static_cast<ImbrixHandle*>(ImbrixAlloc(sizeof(ImbrixHandle)));
  if (!handle) return nullptr;
  handle->tag = tag;
  handle->recordSize = 24;
  handle->imageCount = imageCount;
  handle->currentImage = 0;
  handle->stream = stream;
  handle->state = nullptr;
  handle->rowsReady = nullptr;
  handle->rowsContext = nullptr;
  return handle;
}

ImbrixAboutRecord* ImbrixNewAbout(uint32 tag, uint32 capabilities, uint32 quality) {
  auto* about = static_cast<ImbrixAboutRecord*>(ImbrixAlloc(sizeof(ImbrixAboutRecord)));
  if (!about) return nullptr;
  // Clearing leaves the extension slots empty, and ImbrixCodecForExtension passes over empty
  // slots.
  std::memset(about, 0, sizeof(*about));
  about->tag = tag;
  about->recordSize = sizeof(ImbrixAboutRecord);
  about->version = kImbrixVersion;
  about->capabilities = capabilities;
  about->defaultQuality = quality;
  return about;
}

// ---------------------------------------------------------------------------
// The Null codec: every operation fails.

namespace {
ImbrixAboutRecord* NullAbout() {
  ImbrixAboutRecord* a = ImbrixNewAbout(kImbrixTagNull, 0x00001000, 100);
  if (!a) return nullptr;
  std::strcpy(a->credit, "Imbrix");
  std::strcpy(a->versionText, "0");
  std::strcpy(a->shortName, "Null");
  std::strcpy(a->name, "Not");
  std::strcpy(a->longName, "Not Imbrix");
  return a;
}
// A confidence of 0 never beats the starting best in ImbrixCodecForContent, so the filler rows
// that point to this codec cannot be chosen by content.
sint32 NullRecognise(cIJQImageStream*) { return 0; }
sint32 NullOpenRead(ImbrixHandle**, cIJQImageStream*, sint32, sint32) { return 0; }
ImbrixImageRecord* NullReadHeader(ImbrixHandle*, sint32) { return nullptr; }
sint32 NullReadPixels(ImbrixHandle*, ImbrixImageRecord*, void*, sint32) { return 0; }
sint32 NullClose(ImbrixHandle*) { return 0; }
sint32 NullOpenWrite(ImbrixHandle**, cIJQImageStream*, sint32, sint32) { return 0; }
sint32 NullWrite(ImbrixHandle*, ImbrixImageRecord*, const void*, sint32) { return 0; }
}  // namespace

const ImbrixCodec kImbrixNullCodec = {NullAbout,      NullRecognise, NullOpenRead,  NullReadHeader, NullReadPixels,
                                      NullClose,      NullOpenWrite, NullWrite,     NullClose};

#define N &kImbrixNullCodec
// The order must match the kImbrixRow constants, which index this table. The closing null is what
// stops ImbrixCodecCount.
const ImbrixCodec* const ImbrixCodecTable[kImbrixRowCount + 1] = {
    N, &kImbrixShapeCodec, &kImbrixJPEGCodec, &kImbrixIntelJPEGCodec, &kImbrixPNGCodec, &kImbrixBMPCodec, &kImbrixTGACodec,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    nullptr};
#undef N

// ---------------------------------------------------------------------------
// Front.

namespace {
// Written only by ImbrixSelectCodec, which keeps it within the table; Current relies on that and
// does no check. It is a plain variable, so the library lock must guard it.
sint32 gCurrentRow = 0;
const ImbrixCodec& Current() { return *ImbrixCodecTable[gCurrentRow]; }
}  // namespace

// Made on first use and never deleted, so it can be taken by code that runs during start-up or
// while static objects are being destroyed.
cJQCriticalSection& ImbrixLibraryLock() {
  static cJQCriticalSection* lock = new cJQCriticalSection();  // lives until the process ends
  return *lock;
}

sint32 ImbrixCodecCount() {
  sint32 n = 0;
  while (ImbrixCodecTable[n] && ImbrixCodecTable[n]->About) ++n;
  return n;
}

// Returns the number of rows, not the row chosen. A row out of range selects the Null codec, so a
// caller cannot tell a refused row from the result.
sint32 ImbrixSelectCodec(sint32 row) {
  sint32 count = ImbrixCodecCount();
  gCurrentRow = (row < 0 || row >= count) ? 0 : row;
  return count;
}

sint32 ImbrixGetCodec() { return gCurrentRow; }
ImbrixAboutRecord* ImbrixAbout() { return Current().About(); }
sint32 ImbrixRecognise(cIJQImageStream* stream) { return Current().Recognise(stream); }
// The handle belongs to the row current at this call. Nothing in the front compares its tag with
// the current row later, so the same row must be selected for every call that takes the handle.
sint32 ImbrixOpenRead(ImbrixHandle** handle, cIJQImageStream* stream, sint32 r1, sint32 r2) {
  return Current().OpenRead(handle, stream, r1, r2);
}
ImbrixImageRecord* ImbrixReadHeader(ImbrixHandle* handle, sint32 index) { return Current().ReadHeader(handle, index); }
bool ImbrixReadPixels(ImbrixHandle* handle, ImbrixImageRecord* record, void* buffer, sint32 stride) {
  return Current().ReadPixels(handle, record, buffer, stride) != 0;
}
// With row 0 current this reaches NullClose, which returns 0 and frees nothing.
bool ImbrixCloseRead(ImbrixHandle* handle) { return Current().CloseRead(handle) != 0; }
sint32 ImbrixOpenWrite(ImbrixHandle** handle, cIJQImageStream* stream, sint32 reserved, sint32 count) {
  return Current().OpenWrite(handle, stream, reserved, count);
}
bool ImbrixWriteImage(ImbrixHandle* handle, ImbrixImageRecord* record, const void* pixels, sint32 stride) {
  return Current().Write(handle, record, pixels, stride) != 0;
}
bool ImbrixCloseWrite(ImbrixHandle* handle) { return Current().CloseWrite(handle) != 0; }

namespace {
bool IsSpaceOrControl(unsigned char c) { return c <= ' ' || c == 0x7F; }

// Folds only the letters A to Z, so the result does not depend on the locale.
bool EqualNoCaseAZ(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}
}  // namespace

// Takes no lock itself and changes the current row as it searches, so the caller holds the library
// lock throughout.
sint32 ImbrixCodecForExtension(const char* text, sint32* matchedSlot) {
  if (!text) {
    ImbrixSelectCodec(0);
    return 0;
  }
  // One leading mark is dropped and a dot put in its place: "tga", ".tga" and "-tga" all become
  // ".tga". The codecs' slots must therefore hold their extensions with the dot.
  if (*text == '-' || *text == '+' || *text == '.') ++text;
  if (*text == 0 || IsSpaceOrControl(static_cast<unsigned char>(*text))) {
    ImbrixSelectCodec(0);
    return 0;
  }
  char key[1025];
  key[0] = '.';
  size_t n = 1;
  // `key` runs one place ahead of `text` because of the dot. Stopping at 1024 leaves room for the
  // final zero in the 1025 bytes.
  while (n < 1024 && text[n - 1] && !IsSpaceOrControl(static_cast<unsigned char>(text[n - 1])) &&
         text[n - 1] != '?') {
    key[n] = text[n - 1];
    ++n;
  }
  key[n] = 0;

  sint32 count = ImbrixCodecCount();
  sint32 best = 0, bestRow = 0, bestSlot = 0;
  // A match in slot 0 scores 2, in a later slot 1, and a preferred codec adds 2. A preferred later
  // slot (3) thus beats a plain first slot (2), and 4 cannot be beaten, which ends both loops.
  // Equal scores keep the match found first.
  for (sint32 slot = 0; slot < 8 && best < 4; ++slot) {
    for (sint32 row = 1; row < count && best < 4; ++row) {
      ImbrixSelectCodec(row);
      ImbrixAboutRecord* about = ImbrixAbout();
      if (!about) continue;
      // An extension may fill all 8 bytes of its slot without a final zero, so it is copied to
      // where one fits.
      char ext[9];
      std::memcpy(ext, about->extensions[slot], 8);
      ext[8] = 0;
      if (ext[0] && EqualNoCaseAZ(ext, key)) {
        sint32 score = (slot == 0 ? 2 : 1) + ((about->capabilities & kImbrixCapabilityPreferred) ? 2 : 0);
        if (score > best) {
          best = score;
          bestRow = row;
          bestSlot = slot;
        }
      }
      ImbrixFree(about);
    }
  }
  // Undoes the selections made by the search; without a match this selects the Null codec, and
  // `matchedSlot` is left untouched.
  ImbrixSelectCodec(bestRow);
  if (matchedSlot && bestRow) *matchedSlot = bestSlot;
  return bestRow;
}

sint32 ImbrixCodecForContent(cIJQImageStream* stream) {
  sint32 best = 0, bestRow = 0;
  sint32 count;
  {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    count = ImbrixCodecCount();
  }
  for (sint32 row = 1; row < count; ++row) {
    cJQLockHolder<> lock(ImbrixLibraryLock());
    // Selected again under each new lock, since another thread may have changed the row in
    // between. The stream is not rewound here between rows.
    ImbrixSelectCodec(row);
    sint32 confidence = ImbrixRecognise(stream);
    // Equal confidences keep the lower row: 50 from row 2 and 50 from row 5 gives row 2.
    if (confidence > best) {
      best = confidence;
      bestRow = row;
    }
  }
  // This lock ends with the return, so a caller not holding the library lock itself must select
  // the returned row again before using it.
  cJQLockHolder<> lock(ImbrixLibraryLock());
  ImbrixSelectCodec(bestRow);
  return bestRow;
}
