#pragma once
// The sound stream readers: the record PCM reader, the XA record decoder and the UTM0
// decoder over package records, the XA file reader and the RIFF/WAVE reader over named
// files. The two file readers have class ids (registered with a director through
// KVRegisterSoundReaderClasses); the record readers are made directly.
#include <memory>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/util/KVSoundStreamIf.h"
#include "platform/sound/JQMMSystem.h"
#include "platform/win/JQWinTypes.h"
#include "sound/KVXACodec.h"

namespace nJQSound {
class LpcFrameDecoder;
}

constexpr uint32 kCLSIDKVXAFileReader = 0x1D07EB4B;
constexpr uint32 kCLSIDKVWaveFileReader = 0xBB7051F5;

// New record readers with one reference for the caller.
cIKVSoundStream* KVCreateRecordWaveReader();
cIKVSoundStream* KVCreateXARecordDecoder();
cIKVSoundStream* KVCreateUtmDecoder();
// New file readers with one reference, for class tables.
cIJQUnknown* KVNewXAFileReaderObject();
cIJQUnknown* KVNewWaveFileReaderObject();
// Registers the XA file reader and the WAVE file reader by class id.
void KVRegisterSoundReaderClasses(cJQCOMDirector& director);

// What every reader shares: counting (the last Release closes the stream first), the
// cached Open result, the stored position, the format record and whole-data locking.
class cKVSoundStreamBase : public cIKVSoundStream {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void SetSource(cJQDBRecordStream*) override {}
  bool SetName(const char*) override { return false; }
  bool GetName(cIJQString&) override { return false; }
  bool IsOpen() override { return mbOpen; }
  const sKVSoundFormat* GetFormat() override { return &mFormat; }
  bool IsValid() override;
  void SetValid(bool valid) override {
    mbValid = valid;
    mbValidKnown = true;
  }
  uint32 GetPosition() override { return mnPosition; }
  void SetPosition(uint32 position) override { mnPosition = position; }
  bool Lock(const void** data, uint32* size) override;
  bool Unlock() override;
  bool IsLocked() override { return mnLockCount > 0; }

 protected:
  // The whole data, from the first byte, read through Read (the position is rewound
  // afterwards). False, `out` empty, when fewer bytes come than GetLength promises. The
  // buffer grows with what is read, so a header that promises more than its data holds
  // costs no more memory than the data.
  virtual bool ReadWhole(std::vector<uint8>& out);
  void EndLock();

  uint32 mnRefCount = 0;
  bool mbOpen = false;
  bool mbValid = false;
  bool mbValidKnown = false;
  uint32 mnPosition = 0;
  sKVSoundFormat mFormat;
  std::vector<uint8> mLocked;
  uint32 mnLockCount = 0;
};

// A reader of a package record: SetSource keeps the record (with a reference).
class cKVRecordReaderBase : public cKVSoundStreamBase {
 public:
  ~cKVRecordReaderBase() override;
  void SetSource(cJQDBRecordStream* record) override;

 protected:
  cJQDBRecordStream* mpRecord = nullptr;
};

// A RIFF/WAVE image inside a record: a RIFF form is walked chunk by chunk, anything else is
// scanned by 32-bit words for the "fmt " and "data" tags. Only linear PCM is taken (tag 1, or
// the extensible tag with the PCM sub-format); channels, bits and rate are the voice's checks.
class cKVRecordWaveReader final : public cKVRecordReaderBase {
 public:
  bool Open() override;
  void Close() override { mbOpen = false; }
  uint32 GetLength() override;
  uint32 Read(void* buffer, uint32 n) override;
  bool Rewind() override;
  // Also moves the record to that offset of the data (cut to the data's size).
  void SetPosition(uint32 position) override;

  uint32 GetDataStart() const { return mnDataStart; }

 private:
  uint32 mnDataSize = 0;
  uint32 mnDataStart = 0;  // record offset of the first data byte
};

// XA data in a record; float history, rounding to nearest.
class cKVXARecordDecoder final : public cKVRecordReaderBase {
 public:
  bool Open() override;
  void Close() override { mbOpen = false; }
  uint32 GetLength() override;
  uint32 Read(void* buffer, uint32 n) override;
  bool Rewind() override { return Open(); }
  sint32 GetError() const { return mnError; }

 private:
  uint32 mnDecodedSize = 0;
  uint32 mnConsumed = 0;
  uint32 mnRecordSize = 0;
  sint32 mnError = 0;
  std::unique_ptr<cKVXAFrameWalk<float>> mWalk;
};

// The compressed UTM0 format: a 32-byte head ("UTM0", decoded size, format length 20, the
// format record) and the linear-predictive bit stream, decoded without continuous mode.
class cKVUtmDecoder final : public cKVRecordReaderBase {
 public:
  cKVUtmDecoder();
  ~cKVUtmDecoder() override;
  bool Open() override;
  void Close() override;
  uint32 GetLength() override;
  // n is cut to an even count. A sample outside the 16-bit range, or a frame that runs past
  // the data, marks the stream bad: that Read zero-fills its buffer and returns the bytes up
  // to and including the bad sample; later Reads zero-fill and return 0.
  uint32 Read(void* buffer, uint32 n) override;
  bool Rewind() override { return Open(); }
  bool IsBad() const { return mbBad; }

 private:
  std::vector<uint8> mData;
  std::unique_ptr<nJQSound::LpcFrameDecoder> mDecoder;
  uint32 mnDecodedSize = 0;
  uint32 mnDelivered = 0;
  bool mbBad = false;
};

// A named XA file, read with the platform's file calls; integer history, rounding down.
class cKVXAFileReader final : public cKVSoundStreamBase {
 public:
  ~cKVXAFileReader() override;
  bool SetName(const char* name) override;
  bool GetName(cIJQString& out) override;
  bool Open() override;
  void Close() override;
  uint32 GetLength() override { return mnDecodedSize; }
  uint32 Read(void* buffer, uint32 n) override;
  bool Rewind() override;
  sint32 GetError() const { return mnError; }

 private:
  cJQString msName;
  nJQWin::HANDLE mhFile = nullptr;
  uint32 mnDecodedSize = 0;
  sint32 mnError = 0;
  std::unique_ptr<cKVXAFrameWalk<sint32>> mWalk;
};

// A named RIFF/WAVE file (PCM only), read through the platform's multimedia file calls. The
// form reaches the end of the file whatever its size field says, and the data chunk is cut
// to what the file holds.
class cKVWaveFileReader final : public cKVSoundStreamBase {
 public:
  ~cKVWaveFileReader() override;
  bool SetName(const char* name) override;
  bool GetName(cIJQString& out) override;
  bool Open() override;
  void Close() override;
  uint32 GetLength() override { return mData.cksize; }
  uint32 Read(void* buffer, uint32 n) override;
  bool Rewind() override;
  sint32 GetError() const { return mnError; }
  // A new buffer of the whole data (from its start) filled by Read, or null (nothing
  // allocated) when the data cannot be read whole. The caller frees it with delete[].
  uint8* ReadAll(uint32* size);

 protected:
  bool ReadWhole(std::vector<uint8>& out) override;

 private:
  bool FindData();

  cJQString msName;
  nJQDSound::HMMIO mhFile = nullptr;
  nJQDSound::MMCKINFO mRiff{};
  nJQDSound::MMCKINFO mData{};
  uint32 mnRemaining = 0;
  sint32 mnError = 0;
};
