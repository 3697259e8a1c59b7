// The null sound device: always there, plays nothing audible. Its own thread consumes
// frames at the real rate of the output format (so buffers drain as on a sound card);
// with JQ_SOUND_WAV naming a file, what it played is written there as a WAV file
// (replaced each time the device opens, complete once it closes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/JQWaveWriter.h"

namespace nJQDSound {

class cJQNullSound final : public cIJQSoundBackend {
 public:
  ~cJQNullSound() override;
  const char* Name() const override { return "null"; }
  HRESULT Create() override { return DS_OK; }
  HRESULT Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) override;
  void Close() override;
  bool Alive() override { return true; }

 private:
  void Run(std::chrono::steady_clock::time_point start);

  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mWake;
  bool mStop = false;
  sJQSoundOutputFormat mFormat;
  cJQSoundMixer* mMixer = nullptr;
  cJQWaveFileWriter mWave;  // used by the thread only while it runs
};

}  // namespace nJQDSound
