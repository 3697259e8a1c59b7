// The shared part of the sound stream readers, the record PCM reader and the XA record
// decoder, and the registration of the file readers.
#include "sound/KVSoundReaders.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "persist/JQDBRecord.h"

// ---- Shared ----------------------------------------------------------------------------------

bool cKVSoundStreamBase::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDSoundStream) {
    *out = static_cast<cIKVSoundStream*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cKVSoundStreamBase::Release() {
  if (mnRefCount < 2) {
    Close();
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVSoundStreamBase::IsValid() {
  if (!mbValidKnown) {
    mbValid = Open();
    mbValidKnown = true;
  }
  return mbValid;
}

bool cKVSoundStreamBase::ReadWhole(std::vector<uint8>& out) {
  out.clear();
  if (!IsOpen() && !Open()) return false;
  const uint32 length = GetLength();
  if (!Rewind()) return false;
  uint8 piece[16384];
  while (out.size() < length) {
    const uint32 want = uint32(std::min<size_t>(sizeof(piece), length - out.size()));
    const uint32 got = Read(piece, want);
    if (got == 0) break;
    out.insert(out.end(), piece, piece + std::min(got, want));
  }
  const bool whole = out.size() == length;
  Rewind();
  if (!whole) std::vector<uint8>().swap(out);
  return whole;
}

bool cKVSoundStreamBase::Lock(const void** data, uint32* size) {
  if (!data || !size) return false;
  if (mnLockCount == 0 && !ReadWhole(mLocked)) return false;
  ++mnLockCount;
  *data = mLocked.data();
  *size = uint32(mLocked.size());
  return true;
}

bool cKVSoundStreamBase::Unlock() {
  if (mnLockCount == 0) return false;
  if (--mnLockCount == 0) std::vector<uint8>().swap(mLocked);
  return true;
}

void cKVSoundStreamBase::EndLock() {
  mnLockCount = 0;
  std::vector<uint8>().swap(mLocked);
}

cKVRecordReaderBase::~cKVRecordReaderBase() {
  if (mpRecord) mpRecord->Release();
}

void cKVRecordReaderBase::SetSource(cJQDBRecordStream* record) {
  if (record == mpRecord) return;
  Close();
  if (record) record->AddRef();
  if (mpRecord) mpRecord->Release();
  mpRecord = record;
  mbValidKnown = false;
  mbValid = false;
  mnPosition = 0;
}

namespace {

// Reads a little-endian 32-bit word of the record.
bool ReadWord(cJQDBRecordStream& record, uint32& out) {
  uint8 b[4];
  if (!record.ReadBytes(b, 4)) return false;
  out = uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
  return true;
}

// Body extents [start, end) of chunks, in record offsets.
using ChunkSpans = std::vector<std::pair<uint32, uint32>>;

// Scans word by word for a tag; true with the record just past it. A word inside one of the
// `inside` bodies is chunk content, not a tag.
bool ScanFor(cJQDBRecordStream& record, uint32 tag, const ChunkSpans& inside = {}) {
  uint32 word = 0;
  for (uint32 at = record.GetPosition(); ReadWord(record, word); at += 4) {
    if (word != tag) continue;
    const bool content = std::any_of(inside.begin(), inside.end(),
                                     [at](const std::pair<uint32, uint32>& s) { return at >= s.first && at < s.second; });
    if (!content) return true;
  }
  return false;
}

uint32 Rest(cJQDBRecordStream& record) {
  const uint32 size = record.GetSize(), at = record.GetPosition();
  return at < size ? size - at : 0;
}

constexpr uint32 kTagFmt = 0x20746D66;   // "fmt "
constexpr uint32 kTagData = 0x61746164;  // "data"
constexpr uint32 kTagRiff = 0x46464952;  // "RIFF"
constexpr uint32 kTagWave = 0x45564157;  // "WAVE"
constexpr uint16 kFormatTagPcm = 1;
constexpr uint16 kFormatTagExtensible = 0xFFFE;
// The PCM sub-format of the extensible format, GUID 00000001-0000-0010-8000-00AA00389B71.
constexpr uint8 kPcmSubFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

// Whether the "fmt " body at `fmtBody` (of `fmtSize` bytes) names linear PCM: tag 1, or the
// extensible tag with the PCM sub-format at bytes 24 to 39 of the body. Every other tag codes
// its samples (A-law, mu-law, ADPCM, MPEG, float, ...), and a voice would play its bytes as
// linear PCM, a burst of noise, even where the fields say 8 or 16 bits (converters write 16
// bits for MPEG audio). A PCM record is left where the format record's read left it.
bool IsLinearPcm(cJQDBRecordStream& record, uint16 tag, uint32 fmtBody, uint32 fmtSize) {
  if (tag == kFormatTagPcm) return true;
  if (tag != kFormatTagExtensible || fmtSize < 40) return false;
  uint8 guid[16];
  const bool pcm = record.SeekTo(fmtBody + 24) && Rest(record) >= sizeof(guid) && record.ReadBytes(guid, sizeof(guid)) &&
                   std::memcmp(guid, kPcmSubFormat, sizeof(guid)) == 0;
  return record.SeekTo(fmtBody + sizeof(sKVSoundFormat)) && pcm;
}

// Record offsets of the bodies of the "fmt " chunk and of the "data" chunk that follows it,
// found by walking the chunks of a RIFF/WAVE form (each chunk padded to an even size).
// Chunks sit at even offsets only, so a word scan misses a "data" chunk behind a chunk whose
// padded size is not a multiple of 4 (an odd "fmt ", a "LIST" of tool names), or takes a
// "data" word inside such a chunk for the tag. False when the record is no such form, or the
// walk does not reach both chunks inside the record; `walked` then gets the bodies of the
// chunks read while their tags were still chunk names (four printable characters; after a
// missing pad byte the walk reads garbage) and that end inside the record (a size field past
// the end may be wrong, with the real chunks inside), so that a word scan of the form can step
// over them: a form cut short of its "data" chunk must not take a "data" word inside a "LIST"
// body for the tag.
bool IsChunkName(uint32 tag) {
  for (int i = 0; i < 4; ++i) {
    const uint8 c = uint8(tag >> (8 * i));
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool WalkWaveChunks(cJQDBRecordStream& record, uint32& fmtBody, uint32& fmtSize, uint32& dataBody, ChunkSpans& walked) {
  walked.clear();
  const uint32 size = record.GetSize();
  uint32 riff = 0, length = 0, form = 0;
  if (!record.SeekTo(0) || !ReadWord(record, riff) || !ReadWord(record, length) || !ReadWord(record, form) ||
      riff != kTagRiff || form != kTagWave)
    return false;
  bool haveFmt = false, named = true;
  for (uint64 at = 12; at + 8 <= size;) {
    uint32 tag = 0, chunk = 0;
    if (!record.SeekTo(uint32(at)) || !ReadWord(record, tag) || !ReadWord(record, chunk)) return false;
    const uint32 body = uint32(at + 8);
    named = named && IsChunkName(tag);
    if (named && uint64(body) + chunk <= size) walked.emplace_back(body, body + chunk);
    if (tag == kTagData) {
      if (!haveFmt) return false;
      dataBody = body;
      return true;
    }
    if (tag == kTagFmt && !haveFmt) {
      haveFmt = true;
      fmtBody = body;
      fmtSize = chunk;
    }
    at = uint64(body) + chunk + (chunk & 1);
  }
  return false;
}

}  // namespace

// ---- Record PCM reader -----------------------------------------------------------------------

bool cKVRecordWaveReader::Open() {
  if (!mpRecord) return false;
  if (mbOpen && mnPosition == 0) return true;
  mbOpen = false;
  // A RIFF/WAVE form is walked chunk by chunk; anything else is scanned word by word for the
  // tags.
  uint32 fmtBody = 0, size = 0, dataBody = 0;
  ChunkSpans bodies;
  const bool walked = WalkWaveChunks(*mpRecord, fmtBody, size, dataBody, bodies);
  if (walked) {
    if (!mpRecord->SeekTo(fmtBody)) return false;
  } else if (!mpRecord->SeekTo(0) || !ScanFor(*mpRecord, kTagFmt, bodies) || !ReadWord(*mpRecord, size)) {
    return false;
  }
  // At most the format record's 20 bytes; the rest of a longer chunk stays in the record.
  sKVSoundFormat format;
  const uint32 fmtStart = mpRecord->GetPosition();
  const uint32 take = std::min<uint32>(size, sizeof(format));
  if (take > Rest(*mpRecord) || !mpRecord->ReadBytes(&format, take)) return false;
  if (!IsLinearPcm(*mpRecord, format.mnFormatTag, fmtStart, size)) return false;
  if (walked ? !mpRecord->SeekTo(dataBody - 4) : !ScanFor(*mpRecord, kTagData, bodies)) return false;
  uint32 dataSize = 0;
  if (!ReadWord(*mpRecord, dataSize)) return false;
  // Size 0 means the rest of the record; no size reaches past it.
  const uint32 rest = Rest(*mpRecord);
  mnDataSize = dataSize == 0 || dataSize > rest ? rest : dataSize;
  mnDataStart = mpRecord->GetPosition();
  mFormat = format;
  mnPosition = 0;
  mbOpen = true;
  return true;
}

uint32 cKVRecordWaveReader::GetLength() {
  if (!mbOpen && !Open()) return 0;
  return mnDataSize;
}

uint32 cKVRecordWaveReader::Read(void* buffer, uint32 n) {
  if (!buffer || (!mbOpen && !Open())) return 0;
  n = std::min(n, mnDataSize > mnPosition ? mnDataSize - mnPosition : 0);
  if (n == 0 || !mpRecord->ReadBytes(buffer, n)) return 0;
  mnPosition += n;
  return n;
}

bool cKVRecordWaveReader::Rewind() {
  mbOpen = false;
  return Open();
}

void cKVRecordWaveReader::SetPosition(uint32 position) {
  if (!mbOpen) {
    mnPosition = position;
    return;
  }
  mnPosition = std::min(position, mnDataSize);
  mpRecord->SeekTo(mnDataStart + mnPosition);
}

// ---- XA record decoder -------------------------------------------------------------------------

bool cKVXARecordDecoder::Open() {
  mbOpen = false;
  mnError = 0;
  if (!mpRecord) return false;
  uint8 head[kXAHeaderBytes];
  if (!mpRecord->SeekTo(0) || Rest(*mpRecord) < kXAHeaderBytes || !mpRecord->ReadBytes(head, kXAHeaderBytes)) {
    mnError = kKVSoundErrorRead;
    return false;
  }
  sKVXAHeader header;
  if (!KVParseXAHeader(head, header)) {
    mnError = kKVSoundErrorFormat;
    return false;
  }
  mFormat = header.mFormat;
  mnDecodedSize = header.mnDecodedSize;
  mnRecordSize = mpRecord->GetSize();
  mnConsumed = kXAHeaderBytes;
  if (!mWalk) mWalk = std::make_unique<cKVXAFrameWalk<float>>();
  mWalk->Reset(mnDecodedSize, mFormat.mnChannels);
  mnPosition = 0;
  mbOpen = true;
  return true;
}

uint32 cKVXARecordDecoder::GetLength() {
  if (!mbOpen && !Open()) return 0;
  return mnDecodedSize;
}

uint32 cKVXARecordDecoder::Read(void* buffer, uint32 n) {
  if (!buffer || (!mbOpen && !Open())) return 0;
  // Blocks of min(3,840, what the record has left) bytes.
  auto fill = [this](uint8* block, uint32 max) -> sint64 {
    const uint32 want = std::min(max, mnRecordSize > mnConsumed ? mnRecordSize - mnConsumed : 0);
    if (want == 0) return 0;
    if (!mpRecord->ReadBytes(block, want)) return -1;
    mnConsumed += want;
    return want;
  };
  const uint32 got = mWalk->Read(static_cast<uint8*>(buffer), n, fill, mnError);
  mnPosition += got;
  return got;
}

// ---- Registration ------------------------------------------------------------------------------

namespace {
template <class T>
cIKVSoundStream* Create() {
  auto* reader = new T;
  reader->AddRef();
  return reader;
}
}  // namespace

cIKVSoundStream* KVCreateRecordWaveReader() { return Create<cKVRecordWaveReader>(); }
cIKVSoundStream* KVCreateXARecordDecoder() { return Create<cKVXARecordDecoder>(); }
cIKVSoundStream* KVCreateUtmDecoder() { return Create<cKVUtmDecoder>(); }

cIJQUnknown* KVNewXAFileReaderObject() { return static_cast<cIKVSoundStream*>(new cKVXAFileReader); }
cIJQUnknown* KVNewWaveFileReaderObject() { return static_cast<cIKVSoundStream*>(new cKVWaveFileReader); }

void KVRegisterSoundReaderClasses(cJQCOMDirector& director) {
  director.RegisterClass(kCLSIDKVXAFileReader, &KVNewXAFileReaderObject);
  director.RegisterClass(kCLSIDKVWaveFileReader, &KVNewWaveFileReaderObject);
}
