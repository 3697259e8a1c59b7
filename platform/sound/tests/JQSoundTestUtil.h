#pragma once
// Helpers of the sound layer's tests: a device on a chosen back end with a primary format,
// and secondary buffers filled with given samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/JQDSound.h"
#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/JQWaveWriter.h"

namespace nJQSoundTest {

using namespace nJQDSound;

// Chooses the back end by name afresh (each test may pick its own).
inline void UseBackend(const char* name) {
  JQForgetSoundBackendChoice();
  ASSERT_TRUE(JQSelectSoundBackend(name));
}

inline HRESULT SetPrimary(IDirectSound* ds, int channels, DWORD rate) {
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  HRESULT hr = ds->CreateSoundBuffer(&desc, &primary, nullptr);
  if (FAILED(hr)) return hr;
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(channels, rate);
  hr = primary->SetFormat(&f.Format);
  primary->Release();
  return hr;
}

// A secondary buffer of 16-bit samples (interleaved when channels > 1).
inline IDirectSoundBuffer* MakeBuffer(IDirectSound* ds, const std::vector<int16_t>& samples, int channels, DWORD rate,
                                      DWORD flags, HRESULT* result = nullptr) {
  WAVEFORMATEXTENSIBLE f = JQMakeWaveFormat(channels, rate);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = flags;
  desc.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
  desc.lpwfxFormat = &f.Format;
  IDirectSoundBuffer* b = nullptr;
  const HRESULT hr = ds->CreateSoundBuffer(&desc, &b, nullptr);
  if (result) *result = hr;
  if (FAILED(hr)) return nullptr;
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(p1, samples.data(), n1);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  return b;
}

inline DWORD PlayCursor(IDirectSoundBuffer* b) {
  DWORD play = 0xFFFFFFFF, write = 0xFFFFFFFF;
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, write);
  return play;
}

inline DWORD Status(IDirectSoundBuffer* b) {
  DWORD s = 0xFFFFFFFF;
  EXPECT_EQ(b->GetStatus(&s), DS_OK);
  return s;
}

}  // namespace nJQSoundTest
