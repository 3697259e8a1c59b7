#pragma once
// The sound stream interface (kIIDSoundStream): what voices read 16-bit or 8-bit PCM from.
// The sound module's readers implement it (package records: the record PCM reader, the XA
// record decoder and the UTM0 decoder; named files: the XA file reader and the RIFF/WAVE
// reader); modules before the sound module reach it through this header alone.
//
// A record reader takes its record with SetSource and answers IsValid (its first call makes
// an Open attempt); a reader that refuses the record is let go with SetSource(null) and
// Release, so that the next reader can try. A named reader takes its file with SetName and
// then Open.
#include <atomic>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"

class cJQDBRecordStream;

constexpr uint32 kIIDSoundStream = 0x3AFD825F;
// A stream decoder made by class id that record users try before the readers
// below; no module of this program registers it (creation fails and the next
// reader is tried).
constexpr uint32 kClsidSoundStreamDecoder = 0x3CEC2B47;

// The format record: the layout of a "fmt " chunk's first 18 bytes (PCM tag 1), padded to
// 20 bytes, the most a record reader copies from a format chunk.
struct sKVSoundFormat {
  uint16 mnFormatTag = 0;
  uint16 mnChannels = 0;
  uint32 mnSamplesPerSec = 0;
  uint32 mnAvgBytesPerSec = 0;
  uint16 mnBlockAlign = 0;
  uint16 mnBitsPerSample = 0;
  uint16 mnExtraSize = 0;
  uint16 mnPad = 0;
};
static_assert(sizeof(sKVSoundFormat) == 20, "the format record is 20 bytes");

class cIKVSoundStream : public cIJQUnknown {
 public:
  // Record readers keep the record stream (a reference is added; null lets it go); named
  // readers do nothing.
  virtual void SetSource(cJQDBRecordStream* record) = 0;
  // Named readers store the file name and return true; record readers return false.
  virtual bool SetName(const char* name) = 0;
  virtual bool GetName(cIJQString& out) = 0;
  // Parses the header; true when the data can be read.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Bytes of PCM the stream delivers.
  virtual uint32 GetLength() = 0;
  // Bytes delivered into `buffer`, at most n; 0 at the end or on error.
  virtual uint32 Read(void* buffer, uint32 n) = 0;
  // Back to the first sample; false on failure.
  virtual bool Rewind() = 0;
  virtual const sKVSoundFormat* GetFormat() = 0;
  // The cached result of an Open attempt (the first call makes one).
  virtual bool IsValid() = 0;
  virtual void SetValid(bool valid) = 0;
  virtual uint32 GetPosition() = 0;
  virtual void SetPosition(uint32 position) = 0;
  virtual ~cIKVSoundStream() = default;
  // Whole-data access: the first Lock reads the whole data into a buffer and hands it out
  // (false when it cannot be read whole); each Lock is matched by an Unlock, and the last
  // Unlock frees the buffer.
  virtual bool Lock(const void** data, uint32* size) = 0;
  virtual bool Unlock() = 0;
  virtual bool IsLocked() = 0;
};

// The record readers that have no class id, for modules before the sound
// module: the audio module installs the maker at start; until then (and in a
// program without it) KVMakeRecordReader gives null.
enum : sint32 { kKVRecordReaderXA = 0, kKVRecordReaderPCM = 1 };
using tKVRecordReaderMaker = cIKVSoundStream* (*)(sint32 kind);
inline std::atomic<tKVRecordReaderMaker> gKVRecordReaderMaker{nullptr};
inline void KVSetRecordReaderMaker(tKVRecordReaderMaker maker) { gKVRecordReaderMaker.store(maker); }
// A new reader of the kind with one reference for the caller, or null.
inline cIKVSoundStream* KVMakeRecordReader(sint32 kind) {
  const tKVRecordReaderMaker maker = gKVRecordReaderMaker.load();
  return maker ? maker(kind) : nullptr;
}
