/*
 * Keeps a scripted device in one process-wide state that the test functions and the back end both
 * reach under its lock. Create claims the state, Open stores the mixer and format, and
 * JQManualSoundAdvance pulls frames from that mixer into the recording on the caller's thread.
 * Losing the device only sets flags; the device core finds out when it next asks Alive. The
 * state's lock is taken before the mixer's, so JQManualSoundAdvance must not be called with the
 * mixer's lock held.
 */
#include "platform/sound/manual/JQManualSound.h"

#include <mutex>
#include <utility>

#include "platform/sound/JQSoundMixer.h"

namespace nJQDSound {

namespace {
struct sManualState {
  std::mutex lock;
  sJQManualSoundOptions options;
  bool inUse = false;
  cJQSoundMixer* mixer = nullptr;  // while open
  sJQSoundOutputFormat format;
  bool alive = true;     // false from a loss until the device is opened again
  bool available = true; // false: opening fails (a lost device that has not come back)
  std::vector<int16_t> played;
  std::vector<sJQManualPropertySet> sets;
};
sManualState& State() {
  // Never deleted, so a device destroyed during process exit can still lock it.
  static sManualState* state = new sManualState;  // lives for the whole process
  return *state;
}
}  // namespace

void JQManualSoundReset() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  // inUse, mixer and format are left alone: a device that is open stays open through a reset.
  s.options = {};
  s.alive = true;
  s.available = true;
  s.played.clear();
  s.sets.clear();
}

void JQManualSoundSetOptions(const sJQManualSoundOptions& options) {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  s.options = options;
}

bool JQManualSoundAdvance(size_t frames) {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  if (!s.mixer || !s.alive) return false;
  // Kept as an index because resize may move the samples. 100 stereo frames add 200 values, placed
  // behind the earlier ones.
  const size_t at = s.played.size();
  s.played.resize(at + frames * static_cast<size_t>(s.format.channels));
  s.mixer->Mix(s.played.data() + at, frames);
  return true;
}

std::vector<int16_t> JQManualSoundTakePlayed() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return std::exchange(s.played, {});
}

bool JQManualSoundIsOpen() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  // Still true after a loss, until the back end is closed.
  return s.mixer != nullptr;
}

sJQSoundOutputFormat JQManualSoundFormat() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return s.format;
}

void JQManualSoundLoseDevice(bool comesBack) {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  s.alive = false;
  s.available = comesBack;
}

void JQManualSoundDeviceReturns() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  s.available = true;
}

std::vector<sJQManualPropertySet> JQManualSoundPropertySets() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return s.sets;
}

cJQManualSound::~cJQManualSound() {
  Close();
  // Only the instance whose Create succeeded gives the claim back; a refused second one must not
  // free the first one's. Close takes the same non-recursive lock, so it has to run before the
  // lock below.
  if (mCreated) {
    sManualState& s = State();
    std::lock_guard lk(s.lock);
    s.inUse = false;
  }
}

HRESULT cJQManualSound::Create() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  if (FAILED(s.options.createResult)) return s.options.createResult;
  if (s.inUse) return DSERR_ALLOCATED;
  s.inUse = true;
  mCreated = true;
  return DS_OK;
}

HRESULT cJQManualSound::Open(const sJQSoundOutputFormat& format, cJQSoundMixer& mixer) {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  if (!s.available) return DSERR_NODRIVER;
  s.mixer = &mixer;
  s.format = format;
  // Opening also ends a loss; JQManualSoundDeviceReturns only makes the opening possible.
  s.alive = true;
  return DS_OK;
}

void cJQManualSound::Close() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  if (mCreated) s.mixer = nullptr;
}

bool cJQManualSound::Alive() {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return s.alive;
}

DWORD cJQManualSound::Hardware3DBuffers() const {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return s.options.hardware3DBuffers;
}

bool cJQManualSound::ReverbPropertySets() const {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  return s.options.reverbPropertySets;
}

// Takes no lock itself, because Hardware3DBuffers does and a second lock on the same thread would
// hang.
bool cJQManualSound::Emulated() const { return Hardware3DBuffers() == 0; }

HRESULT cJQManualSound::SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) {
  sManualState& s = State();
  std::lock_guard lk(s.lock);
  if (!s.options.reverbPropertySets) return E_NOTIMPL;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copies the bytes, so the record does not depend on the caller's buffer afterwards.
  s.sets.push_back({set, id, std::vector<uint8_t>(bytes, bytes + length)});
  return S_OK;
}

}  // namespace nJQDSound
