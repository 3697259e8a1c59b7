// Drives a sound stream reader over whatever it was given: validity, reads of several sizes
// with guard bytes behind each piece (a reader may write only what it returns), rewinding,
// positions and the whole-data lock.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/util/KVSoundStreamIf.h"
#include "persist/KVPersistLoadQueue.h"

inline void JQDriveSoundStream(cIKVSoundStream* s, const uint8_t* sizes, size_t sizeCount) {
  if (!s->IsValid()) return;
  const uint32_t length = s->GetLength();
  static uint8_t buffer[70000];
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t total = 0;
    for (int call = 0; call < 4096; ++call) {
      const uint32_t n = sizeCount ? (uint32_t(sizes[call % sizeCount]) * 257u + uint32_t(call)) % 65536u + 1u
                                   : 4096u;
      std::memset(buffer + n, 0xA5, 16);
      const uint32_t got = s->Read(buffer, n);
      if (got > n) std::abort();
      for (int i = 0; i < 16; ++i)
        if (buffer[n + i] != 0xA5) std::abort();
      total += got;
      if (total > length) std::abort();
      if (got == 0) break;
    }
    if (!s->Rewind()) return;
  }
  s->SetPosition(length / 2);
  uint8_t small[3];
  if (s->Read(small, 3) > 3) std::abort();
  const void* data = nullptr;
  uint32_t size = 0;
  if (s->Lock(&data, &size)) {
    if (size != s->GetLength() || (size && !data)) std::abort();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = uint8_t(sum + static_cast<const uint8_t*>(data)[i]);
    s->Unlock();
  }
  if (s->IsLocked()) std::abort();
}

// A fuzz input as a sound record: all but the last 8 bytes are the record's data, the last 8
// choose the read sizes. The reader (one reference, handed over) reads the record and is
// driven, then released.
inline void JQDriveSoundRecordReader(cIKVSoundStream* reader, const uint8_t* data, size_t size) {
  const size_t sizeCount = size < 8 ? size : 8;
  const size_t recordSize = size - sizeCount;
  auto* record = new cKVRawRecordStream(cJQResourceKey{0x2026960B, 1, 1, 0}, uint32_t(recordSize),
                                        uint32_t(recordSize), false);
  record->AddRef();
  if (recordSize) std::memcpy(record->GetBuffer(), data, recordSize);
  reader->SetSource(record);
  JQDriveSoundStream(reader, data + recordSize, sizeCount);
  reader->SetSource(nullptr);
  reader->Release();
  record->Release();
}
