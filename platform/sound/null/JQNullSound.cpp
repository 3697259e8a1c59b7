#include "platform/sound/null/JQNullSound.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/sound/JQSoundMixer.h"

namespace nJQDSound {

cJQNullSound::~cJQNullSound() { Close(); }

HRESULT cJQNullSound::Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) {
  Close();
  mFormat = format;
  mMixer = &mixer;
  mStop = false;
  if (const char* path = std::getenv("JQ_SOUND_WAV"); path && *path) {
    const WAVEFORMATEXTENSIBLE wf = JQMakeWaveFormat(format.channels, format.rate);
    if (!mWave.Open(path, wf.Format)) std::fprintf(stderr, "JQ_SOUND_WAV=%s: cannot write the file\n", path);
  }
  // The clock starts now: the frames due are counted from the opening, not from whenever
  // the thread gets going.
  const auto start = std::chrono::steady_clock::now();
  mThread = std::thread([this, start] { Run(start); });
  return DS_OK;
}

void cJQNullSound::Close() {
  if (!mThread.joinable()) return;
  {
    std::lock_guard lk(mLock);
    mStop = true;
  }
  mWake.notify_all();
  mThread.join();
  mWave.Close();
  mMixer = nullptr;
}

void cJQNullSound::Run(std::chrono::steady_clock::time_point start) {
  pthread_setname_np(pthread_self(), "jq-null-sound");
  using clock = std::chrono::steady_clock;
  uint64_t done = 0;
  std::vector<int16_t> block;
  bool stopping = false;
  while (true) {
    {
      std::unique_lock lk(mLock);
      stopping = mWake.wait_for(lk, std::chrono::milliseconds(10), [this] { return mStop; });
    }
    // Frames due by now at the real rate; the last pass catches up to the moment of closing.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    const uint64_t due = static_cast<uint64_t>(elapsed) * mFormat.rate / 1000000u;
    while (done < due) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(due - done, 4096));
      block.resize(n * static_cast<size_t>(mFormat.channels));
      mMixer->Mix(block.data(), n);
      if (mWave.IsOpen()) mWave.Write(block.data(), block.size() * sizeof(int16_t));
      done += n;
    }
    if (stopping) break;
  }
}

}  // namespace nJQDSound
