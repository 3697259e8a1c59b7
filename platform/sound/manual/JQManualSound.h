// The manual sound device: no thread and no clock of its own. A test advances its clock by
// a number of frames (the device core mixes them) and reads the frames played. It can be
// told to refuse creation (in use, no driver), to lose its buffers, and to offer hardware
// 3D buffers and the reverb property sets, recording every property Set.
//
// One manual device exists at a time: a second DirectSoundCreate while one lives gives
// DSERR_ALLOCATED, as a device in use would.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sound/JQSoundBackend.h"

namespace nJQDSound {

struct sJQManualSoundOptions {
  HRESULT createResult = DS_OK;  // DSERR_ALLOCATED or DSERR_NODRIVER make creation fail
  DWORD hardware3DBuffers = 0;   // hardware 3D buffers offered
  bool reverbPropertySets = false;
};

struct sJQManualPropertySet {
  GUID set;
  ULONG id;
  std::vector<uint8_t> data;
};

// Back to the defaults: options cleared, recordings and played frames dropped, the device
// there again.
void JQManualSoundReset();
void JQManualSoundSetOptions(const sJQManualSoundOptions& options);
// Advances the clock of the open device by n frames (mixing them); false when no device is
// open (nothing is played then).
bool JQManualSoundAdvance(size_t frames);
// The interleaved 16-bit frames played since the last take, in the output format.
std::vector<int16_t> JQManualSoundTakePlayed();
// Whether the device is open, and its format.
bool JQManualSoundIsOpen();
sJQSoundOutputFormat JQManualSoundFormat();
// The device stops: every buffer reports lost. With comesBack the next Restore reopens it;
// without, Restore fails until JQManualSoundDeviceReturns.
void JQManualSoundLoseDevice(bool comesBack = true);
void JQManualSoundDeviceReturns();
// Every property Set made on the device's buffers, in order.
std::vector<sJQManualPropertySet> JQManualSoundPropertySets();

class cJQManualSound final : public cIJQSoundBackend {
 public:
  ~cJQManualSound() override;
  const char* Name() const override { return "manual"; }
  HRESULT Create() override;
  HRESULT Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) override;
  void Close() override;
  bool Alive() override;
  DWORD Hardware3DBuffers() const override;
  bool ReverbPropertySets() const override;
  bool Emulated() const override;
  HRESULT SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) override;

 private:
  bool mCreated = false;
};

}  // namespace nJQDSound
