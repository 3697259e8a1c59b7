/*
 * Runs the sound library's output for the program and keeps the listener that 3D voices are placed
 * against. Start gives the library its memory, starts the output and registers with the audio
 * service; Stop ends the voices and the output before that memory goes. Listener setters only
 * store values and mark a rebuild as pending; the next Update turns them into a matrix and has the
 * 3D voices recompute, reading the listener back through the getters. One lock guards those
 * listener fields. Volume, reverb and output settings go straight to the library, and the director
 * at the end creates and registers the service.
 */
#include "sound/KVSoundSystem.h"

#include <cmath>
#include <cstring>

#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/KVSoundVoiceIf.h"
#include "sound/KVSoundVoice.h"
#include "sound/lib/JQSoundLib.h"

namespace lib = nJQSound;

namespace {

// Every 0..1 level sent to the library is x 127, truncated toward zero.
sint32 Level127(float v) { return static_cast<sint32>(v * 127.0f); }

// Turns a float's bits into an integer that sorts as the floats do, so neighbouring floats differ
// by 1. Positive floats keep their bits (1.0 gives 0x3F800000); negative ones become minus their
// magnitude bits (-1.0 gives -0x3F800000). Both zeros give 0, so they compare as equal.
sint32 Ordered(float f) {
  uint32 u;
  std::memcpy(&u, &f, 4);
  if (u & 0x80000000u) return static_cast<sint32>(0u - (u & 0x7FFFFFFFu));
  return static_cast<sint32>(u);
}

// Lets callers of the listener getters pass null for a component they do not want.
void Put(float* out, float v) {
  if (out) *out = v;
}

// The walk after a matrix rebuild: every ticked 3D voice recomputes; the
// walk always goes on.
bool RecomputeVoice(cIKVSoundUpdatable* object, uintptr_t, uintptr_t) {
  cIKVSound3DVoice* voice = nullptr;
  // Objects in the tick list that are not 3D voices do not answer to this interface and are passed
  // over. The query hands out a reference, which the Release below gives back.
  if (object && object->QueryInterface(kIIDSound3DVoice, reinterpret_cast<void**>(&voice)) && voice) {
    voice->Recompute();
    voice->Release();
  }
  return true;
}

}  // namespace

cKVSoundSystem::cKVSoundSystem() : cJQSystemService(kSoundSystemService, 0, 0) {}

// Stop returns at once for a service that is not running, yet a silent Start keeps its audio
// service reference. That one is released here; after a full Stop the pointer is already null.
cKVSoundSystem::~cKVSoundSystem() {
  Stop();
  if (mpAudio) mpAudio->Release();
}

bool cKVSoundSystem::QueryInterface(uint32 iid, void** out) {
  // Each interface is a different base of the object with its own address, so the cast must name
  // the base that belongs to the id. A wrong cast would give the caller another interface's method
  // table.
  if (!out) return false;
  switch (iid) {
    case 1:
    case kIIDSoundSystem: *out = static_cast<cIKVSoundSystem*>(this); break;
    case kIIDSoundUpdatable: *out = static_cast<cIKVSoundUpdatable*>(this); break;
    case kIIDSoundDevice: *out = static_cast<cIKVSoundDevice*>(this); break;
    case kIIDSoundListener: *out = static_cast<cIKVSoundListener*>(this); break;
    case kIIDSoundListenerEx: *out = static_cast<cIKVSoundListenerEx*>(this); break;
    case kIIDSoundReverb: *out = static_cast<cIKVSoundReverb*>(this); break;
    default: return cJQSystemService::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

// ---------------------------------------------------------------------------
// Start and Stop

bool cKVSoundSystem::Start() {
  if (mbRunning) return true;
  cJQServicePtr<cIKVAudioService> audio(kServiceIdAudio, kIIDAudioService);
  if (!audio) return false;
  // After a silent Start the pointer is still held. The test keeps a second Start from counting
  // the service twice.
  if (!mpAudio) {
    mpAudio = audio.get();
    mpAudio->AddRef();
  }
  // Without stereo output the program runs silent: not running, not registered.
  if (!IsStereoAvailable()) return true;

  // The library is given the address of this storage, so the vector must not be resized or freed
  // until the output has been stopped.
  mBlock.assign(kSoundSystemMemoryBytes, 0);
  if (lib::SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size())) != 0) {
    UndoStart(false);
    return false;
  }
  int32_t hwReverb = 0;
  lib::IsHardwareReverbAvailable(&hwReverb);
  mbUseHardwareReverb = hwReverb != 0;
  lib::SetStreamSlotCount(30);
  lib::SetVoiceCount(0, 60);
  // Remembers whether this call started the output, so that a later failure does not stop one that
  // was already running.
  bool startedHere = false;
  if (!lib::IsOutputStarted()) {
    if (lib::StartOutput(0x80500) < 0) {
      UndoStart(false);
      return false;
    }
    startedHere = true;
  }
  // Mode 1 is the mode IsStereoAvailable asked about. Only a result of 0 counts as success here,
  // while most other library calls accept anything not negative.
  if (lib::SelectOutputMode(1) != 0) {
    UndoStart(startedHere);
    return false;
  }
  if (!mpAudio->AddSoundSystem(static_cast<cIKVSoundSystem*>(this))) {
    UndoStart(startedHere);
    return false;
  }
  // The second registration failing must take back the first, or the audio service would go on
  // forwarding settings to a system that did not start.
  if (!mpAudio->AddUpdatable(static_cast<cIKVSoundUpdatable*>(this), kSoundTickFast)) {
    mpAudio->RemoveSoundSystem(static_cast<cIKVSoundSystem*>(this));
    UndoStart(startedHere);
    return false;
  }
  // Set last: until here a failure is undone by UndoStart, and Stop would do nothing.
  mbRunning = true;
  SetRunning(true);
  return true;
}

void cKVSoundSystem::UndoStart(bool outputStartedHere) {
  // The library lets go of the block before the block goes: a mixer thread
  // left running would otherwise go on using freed memory.
  if (outputStartedHere || !lib::IsOutputStarted()) lib::StopOutput();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity
  // allocated.
  std::vector<uint8_t>().swap(mBlock);
  if (mpAudio) {
    mpAudio->Release();
    mpAudio = nullptr;
  }
}

bool cKVSoundSystem::Stop() {
  // The exchange lets one caller through, so a repeated Stop, or one after a silent or failed
  // Start, changes nothing.
  if (!mbRunning.exchange(false)) return true;
  if (mpAudio) {
    // The voices play through the library stopped below: they end now (their listeners told,
    // their tick places and stream slots let go). Left playing, they would keep slot numbers
    // that a restarted library hands to new voices, and stop those when they stop.
    // A voice played again from its stop notice meanwhile is refused.
    cKVSoundVoice::SetOutputClosing(true);
    // The order matters: voices end while the library and the audio service are still there, then
    // the two registrations go, and the reference is dropped last because the calls before it use
    // the pointer.
    mpAudio->StopAllVoices();
    mpAudio->RemoveUpdatable(static_cast<cIKVSoundUpdatable*>(this));
    mpAudio->RemoveSoundSystem(static_cast<cIKVSoundSystem*>(this));
    mpAudio->Release();
    mpAudio = nullptr;
  }
  // The output stops before the block is freed below, as in UndoStart. New plays are let in again
  // only after that.
  lib::StopOutput();
  cKVSoundVoice::SetOutputClosing(false);
  std::vector<uint8_t>().swap(mBlock);
  SetRunning(false);
  return true;
}

// ---------------------------------------------------------------------------
// Update and the listener matrix

bool cKVSoundSystem::Update(sint32) {
  // The flag is taken and cleared under the lock, but the rebuild runs outside it. A setter that
  // comes in between sets the flag again, so its change is picked up by the next tick at the
  // latest.
  bool rebuild = false;
  {
    cJQLockHolder hold(mListenerLock);
    rebuild = mbOrientationPending;
    mbOrientationPending = false;
  }
  if (rebuild) RebuildMatrix();
  return true;
}

bool cKVSoundSystem::IsOrientationPending() {
  cJQLockHolder hold(mListenerLock);
  return mbOrientationPending;
}

// Builds right as forward x up, then inverts the matrix whose columns are right, forward and up,
// so the result turns a world offset into those three amounts. With forward (1,0,0) and up
// (0,0,1), right is (0,-1,0), and a sound 5 units along x comes out as (0,5,0), straight ahead. A
// full inverse is used because the vectors need not be unit length or at right angles.
void cKVSoundSystem::RebuildMatrix() {
  {
    cJQLockHolder hold(mListenerLock);
    const sKVVector3 f = mForward, u = mUp;
    const sKVVector3 r{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - u.x * f.y};
    // Columns right, forward, up.
    const float m[9] = {r.x, f.x, u.x, r.y, f.y, u.y, r.z, f.z, u.z};
    // These three cofactors serve twice: they give the determinant and, divided by it, the first
    // column of the inverse.
    const float c00 = m[4] * m[8] - m[5] * m[7];
    const float c01 = m[5] * m[6] - m[3] * m[8];
    const float c02 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Parallel or zero vectors give a determinant of 0, and bad input one that is not finite. The
    // zero matrix then puts every finite position at the listener, which voices treat as straight
    // ahead.
    if (det == 0.0f || !std::isfinite(det)) {
      for (float& v : mMatrix) v = 0.0f;
    } else {
      const float inv = 1.0f / det;
      mMatrix[0] = c00 * inv;
      mMatrix[1] = (m[2] * m[7] - m[1] * m[8]) * inv;
      mMatrix[2] = (m[1] * m[5] - m[2] * m[4]) * inv;
      mMatrix[3] = c01 * inv;
      mMatrix[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
      mMatrix[5] = (m[2] * m[3] - m[0] * m[5]) * inv;
      mMatrix[6] = c02 * inv;
      mMatrix[7] = (m[1] * m[6] - m[0] * m[7]) * inv;
      mMatrix[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
    }
  }
  // Called after the listener lock is let go. A voice's Recompute takes its voice lock and then
  // the listener lock through the getters; holding the listener lock here would take the two in
  // the opposite order and could deadlock.
  if (mpAudio) mpAudio->ForEachUpdatable(&RecomputeVoice, 0, 0);
}

// The tolerance follows the size of the numbers: near 1.0, 32 units are about 0.000004, while near
// 0 they are far smaller. A wanted value 32 units above the stored one counts as equal, one 33
// above as different.
bool cKVSoundSystem::Differs(const sKVVector3& stored, const sKVVector3& wanted) {
  const float a[3] = {stored.x, stored.y, stored.z}, b[3] = {wanted.x, wanted.y, wanted.z};
  for (int i = 0; i < 3; ++i) {
    // Subtracted as unsigned because values of opposite sign can lie too far apart for a signed
    // difference, which would be undefined.
    const sint32 d = static_cast<sint32>(static_cast<uint32>(Ordered(a[i])) - static_cast<uint32>(Ordered(b[i])));
    if (d < -32 || d > 31) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// cIKVSoundSystem

bool cKVSoundSystem::SetVolume(sint32 volume) {
  // The volume is a whole number, so 1 reaches the library as 127 and 0 as 0.
  mfMasterVolume = static_cast<float>(volume);
  lib::SetMasterVolume(Level127(mfMasterVolume));
  return true;
}
sint32 cKVSoundSystem::GetVolume() { return static_cast<sint32>(mfMasterVolume); }
bool cKVSoundSystem::SetFlag() {
  mbUserFlag = true;
  return true;
}
bool cKVSoundSystem::ClearFlag() {
  mbUserFlag = false;
  return true;
}
bool cKVSoundSystem::GetFlag() { return mbUserFlag; }

// ---------------------------------------------------------------------------
// cIKVSoundDevice

bool cKVSoundSystem::IsStereoAvailable() { return IsOutputModeSupported(1); }

bool cKVSoundSystem::SetCaptureCallback(void (*callback)(uint32_t, const uint8_t*)) {
  // Both changes happen under the mixer lock, with the callback in place before capture is
  // enabled. ClearCaptureCallback goes the other way round: capture off first, then the pointer.
  lib::LockMixer();
  lib::SetCaptureCallback(callback);
  lib::EnableCapture(1);
  lib::UnlockMixer();
  return true;
}

bool cKVSoundSystem::ClearCaptureCallback() {
  lib::LockMixer();
  lib::EnableCapture(0);
  lib::SetCaptureCallback(nullptr);
  lib::UnlockMixer();
  return true;
}

// Copies nine floats, row by row: right, forward, up. They date from the last rebuild, so they can
// lag behind vectors set since the last tick.
bool cKVSoundSystem::GetListenerMatrix(float* out9) {
  if (!out9) return false;
  cJQLockHolder hold(mListenerLock);
  std::memcpy(out9, mMatrix, sizeof(mMatrix));
  return true;
}

bool cKVSoundSystem::SetRolloffFactors(float x, float y, float z) {
  cJQLockHolder hold(mListenerLock);
  mRolloff = {x, y, z};
  // The matrix does not depend on these factors. The rebuild is requested for the walk that
  // follows it, which makes the voices work out their attenuation again.
  mbOrientationPending = true;
  return true;
}

bool cKVSoundSystem::GetRolloffFactors(float* x, float* y, float* z) {
  cJQLockHolder hold(mListenerLock);
  Put(x, mRolloff.x);
  Put(y, mRolloff.y);
  Put(z, mRolloff.z);
  return true;
}

bool cKVSoundSystem::IsOutputModeSupported(sint32 mode) {
  int32_t yes = 0;
  // Needs both a call that succeeded and a yes; a failed query counts as unsupported.
  return lib::IsOutputModeSupported(mode, &yes) >= 0 && yes != 0;
}
bool cKVSoundSystem::SelectOutputMode(sint32 mode) {
  return IsOutputModeSupported(mode) && lib::SelectOutputMode(mode) == 0;
}
bool cKVSoundSystem::GetOutputMode(sint32* mode) {
  // The local starts at 0 so that the caller gets a defined value even when the library fails
  // without writing one. The getters below follow the same pattern.
  int32_t m = 0;
  const bool ok = lib::GetOutputMode(&m) >= 0;
  if (mode) *mode = m;
  return ok;
}
bool cKVSoundSystem::GetSupportedMixRate(sint32 wanted, sint32* actual) {
  int32_t a = 0;
  const bool ok = lib::GetSupportedMixRate(0, wanted, &a) >= 0;
  if (actual) *actual = a;
  return ok;
}
bool cKVSoundSystem::SetMixRate(sint32 rate) {
  sint32 actual = 0;
  return GetSupportedMixRate(rate, &actual) && lib::SetMixRate(0, rate) >= 0;
}
bool cKVSoundSystem::GetMixRate(sint32* rate) {
  int32_t r = 0;
  const bool ok = lib::GetMixRate(0, &r) >= 0;
  if (rate) *rate = r;
  return ok;
}
bool cKVSoundSystem::GetMaxVoiceCount(sint32 kind, sint32* n) {
  int32_t v = 0;
  const bool ok = lib::GetMaxVoiceCount(kind, &v) >= 0;
  if (n) *n = v;
  return ok;
}
bool cKVSoundSystem::SetVoiceCount(sint32 kind, sint32 n) { return lib::SetVoiceCount(kind, n) >= 0; }
bool cKVSoundSystem::GetVoiceCount(sint32 kind, sint32* n) {
  int32_t v = 0;
  const bool ok = lib::GetVoiceCount(kind, &v) >= 0;
  if (n) *n = v;
  return ok;
}
bool cKVSoundSystem::SetUseHardwareReverb(bool use) {
  // Kept even when the library refuses, so GetUseHardwareReverb reports what was asked for and
  // GetLibraryHardwareReverb what the library says.
  mbUseHardwareReverb = use;
  return lib::SetUseHardwareReverb(use ? 1 : 0) >= 0;
}
bool cKVSoundSystem::GetLibraryHardwareReverb() {
  int32_t v = 0;
  return lib::GetUseHardwareReverb(&v) >= 0 && v != 0;
}
bool cKVSoundSystem::SetStreamSlotCount(sint32 n) { return lib::SetStreamSlotCount(n) >= 0; }

bool cKVSoundSystem::SetHearingPoint(const sKVVector3& point) {
  cJQLockHolder hold(mListenerLock);
  // A move within the tolerance is not stored, so slow drift adds up against the old point until
  // it is large enough to count.
  if (!Differs(mHearing, point)) return false;
  mHearing = point;
  mbOrientationPending = true;
  return true;
}

// Each vector is compared and stored by itself, and a change in any of them requests a rebuild.
// The result speaks of the up vector alone: a call that only moved the listener returns false
// though its change was taken.
bool cKVSoundSystem::SetListener(const sKVVector3& position, const sKVVector3& forward, const sKVVector3& up) {
  cJQLockHolder hold(mListenerLock);
  bool any = false;
  if (Differs(mPosition, position)) {
    mPosition = position;
    any = true;
  }
  if (Differs(mForward, forward)) {
    mForward = forward;
    any = true;
  }
  const bool upChanged = Differs(mUp, up);
  if (upChanged) mUp = up;
  if (any || upChanged) mbOrientationPending = true;
  return upChanged;
}

bool cKVSoundSystem::GetHearingPoint(sKVVector3* out) {
  cJQLockHolder hold(mListenerLock);
  if (out) *out = mHearing;
  return true;
}

bool cKVSoundSystem::GetListener(sKVVector3* position, sKVVector3* forward, sKVVector3* up) {
  cJQLockHolder hold(mListenerLock);
  if (position) *position = mPosition;
  if (forward) *forward = mForward;
  if (up) *up = mUp;
  return true;
}

// ---------------------------------------------------------------------------
// cIKVSoundListener and cIKVSoundListenerEx

bool cKVSoundSystem::GetPosition(float* x, float* y, float* z) {
  cJQLockHolder hold(mListenerLock);
  Put(x, mPosition.x);
  Put(y, mPosition.y);
  Put(z, mPosition.z);
  return true;
}

bool cKVSoundSystem::SetPosition(float x, float y, float z) {
  cJQLockHolder hold(mListenerLock);
  // Moves the hearing point along with the position, unlike SetListener. Direction is measured
  // from the position and attenuation from the hearing point, so a separate hearing point must be
  // set after this call.
  mPosition = mHearing = {x, y, z};
  mbOrientationPending = true;
  return true;
}

bool cKVSoundSystem::GetOrientation(float* fx, float* fy, float* fz, float* ux, float* uy, float* uz) {
  cJQLockHolder hold(mListenerLock);
  Put(fx, mForward.x);
  Put(fy, mForward.y);
  Put(fz, mForward.z);
  Put(ux, mUp.x);
  Put(uy, mUp.y);
  Put(uz, mUp.z);
  return true;
}

bool cKVSoundSystem::SetOrientation(float fx, float fy, float fz, float ux, float uy, float uz) {
  cJQLockHolder hold(mListenerLock);
  // Both vectors change under one hold of the lock, so a rebuild cannot pair a new forward with an
  // old up.
  mForward = {fx, fy, fz};
  mUp = {ux, uy, uz};
  mbOrientationPending = true;
  return true;
}

bool cKVSoundSystem::GetMotion(float* x, float* y, float* z) {
  cJQLockHolder hold(mListenerLock);
  Put(x, mMotion.x);
  Put(y, mMotion.y);
  Put(z, mMotion.z);
  return true;
}

bool cKVSoundSystem::SetMotion(float x, float y, float z) {
  cJQLockHolder hold(mListenerLock);
  mMotion = {x, y, z};
  mbOrientationPending = true;
  return true;
}

bool cKVSoundSystem::GetAll(float* px, float* py, float* pz, float* mx, float* my, float* mz, float* fx, float* fy,
                            float* fz, float* ux, float* uy, float* uz) {
  // The three getters take this lock again on the same thread, so it must stay a lock that its
  // holder can enter repeatedly. Holding it across them makes the twelve values belong to one
  // moment.
  cJQLockHolder hold(mListenerLock);
  GetPosition(px, py, pz);
  GetMotion(mx, my, mz);
  GetOrientation(fx, fy, fz, ux, uy, uz);
  return true;
}

bool cKVSoundSystem::SetAll(float px, float py, float pz, float mx, float my, float mz, float fx, float fy, float fz,
                            float ux, float uy, float uz) {
  // Writes the fields directly under one hold, so all the changes reach the voices in a single
  // rebuild.
  cJQLockHolder hold(mListenerLock);
  mPosition = mHearing = {px, py, pz};
  mMotion = {mx, my, mz};
  mForward = {fx, fy, fz};
  mUp = {ux, uy, uz};
  mbOrientationPending = true;
  return true;
}

float cKVSoundSystem::GetAux1() {
  cJQLockHolder hold(mListenerLock);
  return mfAux1;
}
bool cKVSoundSystem::SetAux1(float value) {
  cJQLockHolder hold(mListenerLock);
  mfAux1 = value;
  return true;
}
float cKVSoundSystem::GetRolloff() {
  cJQLockHolder hold(mListenerLock);
  // Not the inverse of SetRolloff: after SetRolloff(2) the factors are (2,2,2) and this gives
  // about 3.46.
  return std::sqrt(mRolloff.x * mRolloff.x + mRolloff.y * mRolloff.y + mRolloff.z * mRolloff.z);
}
bool cKVSoundSystem::SetRolloff(float rolloff) {
  cJQLockHolder hold(mListenerLock);
  mRolloff = {rolloff, rolloff, rolloff};
  mbOrientationPending = true;
  return true;
}
float cKVSoundSystem::GetAux2() {
  cJQLockHolder hold(mListenerLock);
  return mfAux2;
}
bool cKVSoundSystem::SetAux2(float value) {
  cJQLockHolder hold(mListenerLock);
  mfAux2 = value;
  return true;
}

// ---------------------------------------------------------------------------
// cIKVSoundReverb

bool cKVSoundSystem::SetReverb(sint32 classMask, float level, sint32 type, sint32 decay, sint32 damping) {
  // Written as a negated range test so that a NaN level, which fails every comparison, is refused
  // too.
  if (!(level >= 0.0f && level <= 1.0f)) return false;
  // Software reverb type 1 takes the address of its program from the decay
  // argument, and a 32-bit number names no object here: handed on, the
  // library would read a program at whatever address it spells. Such a call
  // is refused without a call. (The software class is chosen by bit 0x10, or
  // by a mask with none of the bits 0x1F8.)
  const bool software = (classMask & 0x10) != 0 || (classMask & 0x1F8) == 0;
  // With type 1, mask 0x20 is handed on, while 0x30 (bit 0x10 set) and 0 (no class bit) are
  // refused.
  if (type == 1 && software) return false;
  return lib::SetReverb(classMask, Level127(level), type, decay, damping) >= 0;
}

bool cKVSoundSystem::SetReverbLevel(sint32 classMask, float level) {
  return lib::SetReverbLevel(classMask, Level127(level)) >= 0;
}

// The cast names one base because the object has more than one path to cIJQUnknown. It is the same
// base QueryInterface returns for id 1.
cIJQUnknown* KVNewSoundSystemObject() { return static_cast<cIKVSoundSystem*>(new cKVSoundSystem()); }

// ---------------------------------------------------------------------------
// The module director

cKVSoundSystemDirector::cKVSoundSystemDirector() {
  // OnStart creates the service through this registration, so the class id here and there must
  // match.
  RegisterClass(kClsidKVSoundSystem, &KVNewSoundSystemObject);
  RegisterClass(kClsidKVSoundVoice, &KVNewSoundVoiceObject);
  RegisterClass(kClsidKVSound3DVoice, &KVNewSound3DVoiceObject);
}

bool cKVSoundSystemDirector::OnStart(cIJQCOM* com) {
  cIJQFrameWork* framework = com ? com->GetFrameWork() : nullptr;
  if (!framework) framework = JQFrameWorkInstance();
  // Done before the check of com, so the hooks are attached even when this start then fails.
  if (framework) framework->AttachHooks(static_cast<cIJQLifeCycleHooks*>(this));
  if (!com) return false;
  cJQRefPtr<cIJQSystemService> service;
  if (!com->CreateObject(kClsidKVSoundSystem, kIIDJQSystemService, service.AsOutVoid()) || !service) return false;
  if (framework) framework->RegisterService(service.get());
  return true;
}

cKVSoundSystemDirector* KVGetSoundSystemDirector() {
  // Made at the first call and never deleted, so the pointer handed out stays valid until the
  // process ends.
  static cKVSoundSystemDirector* director = new cKVSoundSystemDirector();
  return director;
}
