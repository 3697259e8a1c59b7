/*
 * Implements the DirectSound interfaces over a software device, mixer and backend.
 * DirectSoundCreate opens a backend and wraps it in a device, which the returned object shares
 * with the buffers it makes. A secondary buffer is a reference-counted shell around a mixer voice:
 * calls change the voice's fields under the mixer's lock, and sample bytes reach it through a copy
 * handed out by Lock and written back by Unlock. A primary buffer has no voice and serves to set
 * the output format. Once the device is lost, a secondary buffer refuses Lock and Play until its
 * own Restore succeeds.
 */
#include "platform/sound/JQDSound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <new>

#include "platform/sound/JQSoundBackend.h"
#include "platform/sound/JQSoundDevice.h"

namespace nJQDSound {


// The first field is the plain PCM format tag, 1. ParseFormat compares all sixteen bytes of an
// extensible format's sub-format with this value.
const GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// This set and the next differ only in the last digit of their first field, so they must be
// compared in full. PropertySupported allows a different range of ids for each.
const GUID DSPROPSETID_EAX_ReverbProperties = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID DSPROPSETID_EAXBUFFER_ReverbProperties = {
    0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The interface ids differ only in their first field: n = 4 gives 0x6A510004. They are this
// library's own values, so QueryInterface matches callers that use these constants, not the
// system's published ids.
#define JQ_DS_IID(n) {0x6A510000u + (n), 0x5344, 0x4A51, {'J', 'Q', 'D', 'S', 'o', 'u', 'n', 'd'}}
const IID IID_IUnknown = JQ_DS_IID(0);
const IID IID_IDirectSound = JQ_DS_IID(1);
const IID IID_IDirectSoundBuffer = JQ_DS_IID(2);
const IID IID_IDirectSound3DBuffer = JQ_DS_IID(3);
const IID IID_IKsPropertySet = JQ_DS_IID(4);
#undef JQ_DS_IID

namespace {

// A wave format the device takes: PCM (1 or 2 channels) or its extensible form with the PCM
// sub-format (1..8 channels, a channel mask naming as many speakers, or none); 8 or 16 bits;
// block align and byte rate consistent; 100..200,000 Hz.
HRESULT ParseFormat(const WAVEFORMATEX* f, sJQVoiceFormat& out) {
  if (!f) return DSERR_INVALIDPARAM;
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    if (f->nChannels < 1 || f->nChannels > 2) return DSERR_BADFORMAT;
  } else if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize counts the bytes that follow the basic header. It must cover the rest of the
    // extensible structure before the cast below may read the sub-format, valid bits and channel
    // mask.
    if (f->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    if (std::memcmp(&x->SubFormat, &KSDATAFORMAT_SUBTYPE_PCM, sizeof(GUID)) != 0) return DSERR_BADFORMAT;
    if (f->nChannels < 1 || f->nChannels > 8) return DSERR_BADFORMAT;
    // Padded samples, such as 12 valid bits in a 16-bit container, are turned down, so later code
    // can take the container size as the sample size.
    if (x->Samples.wValidBitsPerSample != f->wBitsPerSample) return DSERR_BADFORMAT;
    if (x->dwChannelMask != 0 && __builtin_popcount(x->dwChannelMask) != f->nChannels) return DSERR_BADFORMAT;
  } else {
    return DSERR_BADFORMAT;
  }
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return DSERR_BADFORMAT;
  if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX) return DSERR_BADFORMAT;
  // One frame in bytes. Stereo 16-bit gives 2 * 16 / 8 = 4, and at 22,050 Hz the byte rate must
  // then be 88,200.
  const int align = f->nChannels * f->wBitsPerSample / 8;
  if (f->nBlockAlign != align || f->nAvgBytesPerSec != static_cast<DWORD>(align) * f->nSamplesPerSec)
    return DSERR_INVALIDPARAM;
  // The result is written only after every check has passed, so a failed call leaves it as it was.
  out.channels = f->nChannels;
  out.bits = f->wBitsPerSample;
  out.rate = f->nSamplesPerSec;
  out.blockAlign = align;
  return DS_OK;
}

class cJQSoundBuffer;

// The 3D and property-set interfaces of a buffer share its reference count.
class cJQSound3D final : public IDirectSound3DBuffer {
 public:
  explicit cJQSound3D(cJQSoundBuffer& owner) : mOwner(owner) {}
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

 private:
  cJQSoundBuffer& mOwner;
};

class cJQSoundProps final : public IKsPropertySet {
 public:
  explicit cJQSoundProps(cJQSoundBuffer& owner) : mOwner(owner) {}
  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Set(const GUID& set, ULONG id, void* instanceData, ULONG instanceLength, void* data,
              ULONG dataLength) override;
  HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) override;

 private:
  cJQSoundBuffer& mOwner;
};

// A primary buffer has a null mVoice, so a method must branch on mPrimary before it touches the
// voice. SetPosition has no such test because QueryInterface hands out the 3D interface only for
// secondary buffers.
class cJQSoundBuffer final : public IDirectSoundBuffer {
 public:
  // Primary buffer.
  cJQSoundBuffer(std::shared_ptr<cJQSoundDevice> device, DWORD flags)
      : mDevice(std::move(device)), mFlags(flags), mPrimary(true), m3D(*this), mProps(*this) {}
  // Secondary buffer over a voice already registered with the mixer.
  cJQSoundBuffer(std::shared_ptr<cJQSoundDevice> device, DWORD flags, std::shared_ptr<sJQVoice> voice,
                 bool hardware)
      : mDevice(std::move(device)),
        mFlags(flags),
        mPrimary(false),
        mHardware(hardware),
        mVoice(std::move(voice)),
        m3D(*this),
        mProps(*this) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    // IUnknown resolves to the buffer's own pointer even when asked through the 3D or property
    // interface, since both forward here. That keeps one identity per object, as COM requires.
    if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer) {
      *out = static_cast<IDirectSoundBuffer*>(this);
    } else if (iid == IID_IDirectSound3DBuffer && !mPrimary && (mFlags & DSBCAPS_CTRL3D)) {
      *out = static_cast<IDirectSound3DBuffer*>(&m3D);
    } else if (iid == IID_IKsPropertySet && mHardware && mDevice->ReverbPropertySets()) {
      *out = static_cast<IKsPropertySet*>(&mProps);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override {
    // The count is kept in a local because mRefs is gone once the object is deleted. The
    // destructor is private, so this is the one place that destroys a buffer.
    const ULONG left = --mRefs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    if (mPrimary) return DSERR_INVALIDCALL;
    // The device is polled before the mixer's lock is taken, and the voice's lost flag is then
    // read under that lock. Lock and GetStatus use the same order.
    mDevice->CheckLost();
    std::lock_guard lk(mDevice->Mixer().Lock());
    if (mVoice->lost) return DSERR_BUFFERLOST;
    // The high 32 bits of the cursor are the whole frame and the low 32 bits its fraction, which
    // is dropped. Frame 100 with a block align of 4 gives byte 400. Play and write positions are
    // reported as the same byte.
    const DWORD at = static_cast<DWORD>(mVoice->cursor >> 32) * static_cast<DWORD>(mVoice->format.blockAlign);
    if (play) *play = at;
    if (write) *write = at;
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    const bool deviceLost = mDevice->CheckLost();
    if (mPrimary) {
      *status = deviceLost ? DSBSTATUS_BUFFERLOST : (mPrimaryPlaying ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0);
      return DS_OK;
    }
    std::lock_guard lk(mDevice->Mixer().Lock());
    // Loss hides the other states: a lost voice reports only the lost bit, even if its playing
    // flag is still set.
    if (mVoice->lost)
      *status = DSBSTATUS_BUFFERLOST;
    else if (mVoice->playing)
      *status = DSBSTATUS_PLAYING | (mVoice->looping ? DSBSTATUS_LOOPING : 0);
    else
      *status = 0;
    return DS_OK;
  }

  // Hands out up to two ranges, the second being the part that wraps round to the start of the
  // buffer. Several locks may be outstanding at once, each with its own copy. Outputs are cleared
  // early, so a later failure leaves null pointers and zero sizes.
  HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2, DWORD* bytes2,
               DWORD flags) override {
    if (mPrimary) return DSERR_INVALIDCALL;
    if (!audio1 || !bytes1 || (flags & ~(DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER))) return DSERR_INVALIDPARAM;
    *audio1 = nullptr;
    *bytes1 = 0;
    if (audio2) *audio2 = nullptr;
    if (bytes2) *bytes2 = 0;
    mDevice->CheckLost();
    std::lock_guard lk(mDevice->Mixer().Lock());
    sJQVoice& v = *mVoice;
    if (v.lost) return DSERR_BUFFERLOST;
    const DWORD size = static_cast<DWORD>(v.data->size());
    // The caller's offset is replaced by the cursor's byte position. Together with the
    // entire-buffer flag this locks the whole buffer starting at the cursor, usually in two parts.
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = static_cast<DWORD>(v.cursor >> 32) * v.format.blockAlign;
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    // With offset below size, the subtraction that follows cannot wrap, and with bytes no larger
    // than size the second part ends at or before the offset, so the two ranges do not overlap.
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // For a buffer of 1000 bytes, offset 800 and 300 bytes, the first part is 200 bytes at 800 and
    // the second 100 bytes at 0.
    const DWORD first = std::min(bytes, size - offset);
    const DWORD second = bytes - first;
    if (second && (!audio2 || !bytes2)) return DSERR_INVALIDPARAM;
    // The caller writes into a copy that Unlock puts back under the mixer's lock, so the
    // mixer never reads bytes while they are being written.
    sStaged staged;
    try {
      // The copies start out with the buffer's present contents, so bytes the caller leaves alone
      // are written back with the values they had at the time of this call.
      staged.first.assign(v.data->begin() + offset, v.data->begin() + offset + first);
      staged.second.assign(v.data->begin(), v.data->begin() + second);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    staged.firstOffset = offset;
    mStaged.push_back(std::move(staged));
    // The pointers are taken from the entry in its final place in the list. They stay valid until
    // the matching Unlock erases that entry.
    sStaged& s = mStaged.back();
    *audio1 = s.first.data();
    *bytes1 = first;
    if (second) {
      *audio2 = s.second.data();
      *bytes2 = second;
    }
    return DS_OK;
  }

  // Finds the outstanding lock by its first pointer, so the caller must pass back exactly the
  // address Lock returned. An unknown or null pointer, or a second Unlock of the same lock, gives
  // an invalid-parameter error.
  HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) override {
    if (mPrimary) return DSERR_INVALIDCALL;
    std::lock_guard lk(mDevice->Mixer().Lock());
    for (auto it = mStaged.begin(); it != mStaged.end(); ++it) {
      if (!audio1 || it->first.data() != audio1) continue;
      // The counts may be smaller than what was locked, and then only that many bytes are written.
      // On a mismatch the entry stays in the list, so the caller can try again with correct
      // arguments.
      if (bytes1 > it->first.size() || bytes2 > it->second.size() ||
          (bytes2 && audio2 != it->second.data()))
        return DSERR_INVALIDPARAM;
      std::vector<uint8_t>& data = *mVoice->data;
      // The locked part was cut to fit the buffer, so the bounded count cannot run past the end.
      // Duplicates share this vector, so they get the new bytes too.
      std::memcpy(data.data() + it->firstOffset, it->first.data(), bytes1);
      if (bytes2) std::memcpy(data.data(), it->second.data(), bytes2);
      mStaged.erase(it);
      return DS_OK;
    }
    return DSERR_INVALIDPARAM;
  }

  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    if (reserved != 0 || priority != 0) return DSERR_INVALIDPARAM;
    if (flags & ~(DSBPLAY_LOOPING | DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if ((flags & DSBPLAY_LOCHARDWARE) && (flags & DSBPLAY_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    // The location flags can only confirm where the buffer was placed at creation; they do not
    // move it.
    if (((flags & DSBPLAY_LOCHARDWARE) && !mHardware) || ((flags & DSBPLAY_LOCSOFTWARE) && mHardware))
      return DSERR_INVALIDCALL;
    const HRESULT hr = mDevice->Ready();
    if (mPrimary) {
      // This flag is read only by GetStatus. Apart from the readiness check, playing or stopping a
      // primary buffer touches nothing in the device.
      if (SUCCEEDED(hr)) mPrimaryPlaying = true;
      return hr;
    }
    std::lock_guard lk(mDevice->Mixer().Lock());
    // A lost voice is reported ahead of any error from the readiness check. It stays lost after
    // the device recovers, until this buffer's own Restore clears it.
    if (mVoice->lost) return DSERR_BUFFERLOST;
    if (FAILED(hr)) return hr;
    // The cursor is left alone, so play goes on from where it stands. Calling Play on a voice that
    // is already playing just changes whether it loops.
    mVoice->looping = (flags & DSBPLAY_LOOPING) != 0;
    mVoice->playing = true;
    return DS_OK;
  }

  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!mPrimary) return DSERR_INVALIDCALL;
    if (mDevice->CooperativeLevel() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    sJQVoiceFormat f;
    const HRESULT hr = ParseFormat(format, f);
    if (FAILED(hr)) return hr;
    // ParseFormat allows up to 8 channels in the extensible form; the output is limited further to
    // 1, 2, 4 or 6.
    if (f.channels != 1 && f.channels != 2 && f.channels != 4 && f.channels != 6) return DSERR_BADFORMAT;
    // The device always plays 16-bit samples; an 8-bit primary format is taken as asked.
    return mDevice->SetPrimaryFormat(sJQSoundOutputFormat{f.channels, f.rate});
  }

  HRESULT SetVolume(LONG volume) override {
    if (mPrimary || !(mFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard lk(mDevice->Mixer().Lock());
    mVoice->volume = volume;
    // The gains are recomputed under the same lock as the volume change, so the two are never out
    // of step for code that holds the lock.
    mDevice->Mixer().UpdateGains(*mVoice);
    return DS_OK;
  }

  HRESULT SetFrequency(DWORD frequency) override {
    if (mPrimary || !(mFlags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // The "original" value lies outside the allowed range, so it has to be let through by name. It
    // puts back the format's own rate: a 22,050 Hz voice set to 44,100 returns to 22,050.
    if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    std::lock_guard lk(mDevice->Mixer().Lock());
    mVoice->frequency = frequency == DSBFREQUENCY_ORIGINAL ? mVoice->format.rate : frequency;
    return DS_OK;
  }

  HRESULT Stop() override {
    if (mPrimary) {
      mPrimaryPlaying = false;
      return DS_OK;
    }
    std::lock_guard lk(mDevice->Mixer().Lock());
    // The cursor is not rewound, so a later Play resumes from this point.
    mVoice->playing = false;
    return DS_OK;
  }

  HRESULT Restore() override {
    // The device must come back first; if it fails, the voice keeps its lost flag. The sample data
    // and the cursor are not touched here.
    const HRESULT hr = mDevice->Restore();
    if (FAILED(hr) || mPrimary) return hr;
    std::lock_guard lk(mDevice->Mixer().Lock());
    // Only a lost buffer comes back stopped; one that was never lost plays on untouched.
    if (mVoice->lost) {
      mVoice->lost = false;
      mVoice->playing = false;
    }
    return DS_OK;
  }

  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    // Only immediate changes are taken; there is no deferred mode. Infinities and NaNs are refused
    // before they can reach the gain calculation.
    if (apply != DS3D_IMMEDIATE || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
      return DSERR_INVALIDPARAM;
    std::lock_guard lk(mDevice->Mixer().Lock());
    mVoice->position[0] = x;
    mVoice->position[1] = y;
    mVoice->position[2] = z;
    mDevice->Mixer().UpdateGains(*mVoice);
    return DS_OK;
  }

  // The single list of accepted property ids: 0 to 4 for the first set and 0 to 1 for the buffer
  // set. SetProperty and QuerySupport both use it, so what is reported and what is accepted agree.
  static bool PropertySupported(const GUID& set, ULONG id) {
    return (set == DSPROPSETID_EAX_ReverbProperties && id <= 4) ||
           (set == DSPROPSETID_EAXBUFFER_ReverbProperties && id <= 1);
  }
  HRESULT SetProperty(const GUID& set, ULONG id, const void* data, ULONG length) {
    // Support is tested before the data, so an unknown id gives "not implemented" even with a null
    // pointer.
    if (!PropertySupported(set, id)) return E_NOTIMPL;
    if (!data || length == 0) return DSERR_INVALIDPARAM;
    return mDevice->SetProperty(set, id, data, length);
  }

  const std::shared_ptr<cJQSoundDevice>& Device() const { return mDevice; }
  bool IsPrimary() const { return mPrimary; }
  bool IsHardware() const { return mHardware; }
  DWORD Flags() const { return mFlags; }
  const std::shared_ptr<sJQVoice>& Voice() const { return mVoice; }

 private:
  // The voice leaves the mixer under the lock before this object drops its own reference. A
  // hardware buffer then returns the slot that MakeSecondary took for it, once per buffer.
  ~cJQSoundBuffer() override {
    if (mVoice) {
      std::lock_guard lk(mDevice->Mixer().Lock());
      mDevice->Mixer().RemoveVoice(mVoice.get());
    }
    if (mHardware) mDevice->GiveHardwareVoice();
  }

  struct sStaged {
    std::vector<uint8_t> first, second;
    DWORD firstOffset = 0;
  };

  std::atomic<ULONG> mRefs{1};
  std::shared_ptr<cJQSoundDevice> mDevice;
  DWORD mFlags;
  bool mPrimary;
  bool mHardware = false;
  // Atomic because Play, Stop and GetStatus use it on a primary buffer without taking the mixer's
  // lock.
  std::atomic<bool> mPrimaryPlaying{false};
  std::shared_ptr<sJQVoice> mVoice;
  std::list<sStaged> mStaged;  // outstanding locks; under the mixer's lock
  cJQSound3D m3D;
  cJQSoundProps mProps;
};

HRESULT cJQSound3D::QueryInterface(const IID& iid, void** out) {
  // The interface answers for its own id directly. Everything else, including a null output
  // pointer, goes to the buffer, which checks it.
  if (out && iid == IID_IDirectSound3DBuffer) {
    *out = static_cast<IDirectSound3DBuffer*>(this);
    AddRef();
    return S_OK;
  }
  return mOwner.QueryInterface(iid, out);
}
ULONG cJQSound3D::AddRef() { return mOwner.AddRef(); }
// Dropping the last reference deletes the buffer and this member with it, so nothing here may be
// touched after the call. The property interface behaves the same way.
ULONG cJQSound3D::Release() { return mOwner.Release(); }
HRESULT cJQSound3D::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  return mOwner.SetPosition(x, y, z, apply);
}

HRESULT cJQSoundProps::QueryInterface(const IID& iid, void** out) {
  if (out && iid == IID_IKsPropertySet) {
    *out = static_cast<IKsPropertySet*>(this);
    AddRef();
    return S_OK;
  }
  return mOwner.QueryInterface(iid, out);
}
ULONG cJQSoundProps::AddRef() { return mOwner.AddRef(); }
ULONG cJQSoundProps::Release() { return mOwner.Release(); }
HRESULT cJQSoundProps::Set(const GUID& set, ULONG id, void* /*instanceData*/, ULONG /*instanceLength*/, void* data,
                           ULONG dataLength) {
  return mOwner.SetProperty(set, id, data, dataLength);
}
HRESULT cJQSoundProps::QuerySupport(const GUID& set, ULONG id, ULONG* support) {
  if (!support) return DSERR_INVALIDPARAM;
  if (!cJQSoundBuffer::PropertySupported(set, id)) {
    *support = 0;
    return E_NOTIMPL;
  }
  *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  return S_OK;
}

class cJQDirectSound final : public IDirectSound {
 public:
  explicit cJQDirectSound(std::shared_ptr<cJQSoundDevice> device) : mDevice(std::move(device)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IDirectSound)) return E_NOINTERFACE;
    *out = static_cast<IDirectSound*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++mRefs; }
  ULONG Release() override {
    const ULONG left = --mRefs;
    if (left == 0) {
      // Buffers may outlive this object and hold their own references to the device, so it is shut
      // down explicitly here; its memory goes when the last holder lets go.
      mDevice->Shutdown();
      delete this;
    }
    return left;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    const DWORD flags = desc->dwFlags;
    if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if (flags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes neither size nor format; its format is set later through SetFormat.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      *buffer = new cJQSoundBuffer(mDevice, flags);
      return DS_OK;
    }
    sJQVoiceFormat format;
    HRESULT hr = ParseFormat(desc->lpwfxFormat, format);
    if (FAILED(hr)) return hr;
    // The size must be a whole number of frames: with a block align of 4, a size of 1002 leaves 2
    // bytes over and is refused.
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % format.blockAlign != 0)
      return DSERR_INVALIDPARAM;
    // 3D buffers are mono and are panned by their direction alone.
    if ((flags & DSBCAPS_CTRL3D) && (format.channels != 1 || (flags & DSBCAPS_CTRLPAN))) return DSERR_INVALIDPARAM;
    return MakeSecondary(flags, format, nullptr, desc->dwBufferBytes, buffer);
  }

  HRESULT GetCaps(DSCAPS* caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    // Clearing the structure also wipes its size field, which is why that is written again. Fields
    // not set below read as zero.
    std::memset(caps, 0, sizeof(DSCAPS));
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT | (mDevice->Emulated() ? DSCAPS_EMULDRIVER : 0);
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    const DWORD hw = mDevice->Hardware3DBuffers();
    // Capping the count keeps the unsigned subtraction from wrapping: with 32 buffers and 33 in
    // use, the free count is 0 rather than a huge number.
    const DWORD used = std::min(hw, mDevice->HardwareVoicesInUse());
    caps->dwMaxHwMixingAllBuffers = caps->dwMaxHwMixingStaticBuffers = caps->dwMaxHwMixingStreamingBuffers = hw;
    caps->dwFreeHwMixingAllBuffers = caps->dwFreeHwMixingStaticBuffers = caps->dwFreeHwMixingStreamingBuffers =
        hw - used;
    caps->dwMaxHw3DAllBuffers = caps->dwMaxHw3DStaticBuffers = caps->dwMaxHw3DStreamingBuffers = hw;
    caps->dwFreeHw3DAllBuffers = caps->dwFreeHw3DStaticBuffers = caps->dwFreeHw3DStreamingBuffers = hw - used;
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override {
    if (!duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    // The cast gives null both for a null pointer and for a buffer class from elsewhere, and
    // either is refused. The source must also belong to the same device, since its voice is
    // guarded by that device's mixer lock.
    auto* source = dynamic_cast<cJQSoundBuffer*>(original);
    if (!source || source->Device() != mDevice) return DSERR_INVALIDPARAM;
    if (source->IsPrimary()) return DSERR_INVALIDCALL;
    std::shared_ptr<std::vector<uint8_t>> data;
    sJQVoiceFormat format;
    DWORD size;
    {
      // The lock covers only the reading of the source voice. The block ends before MakeSecondary,
      // which takes the same lock itself.
      std::lock_guard lk(mDevice->Mixer().Lock());
      if (source->Voice()->lost) return DSERR_BUFFERLOST;
      // The sample bytes are shared, not copied, and live until the last voice using them is gone.
      // Volume, frequency, 3D position and cursor are not carried over from the source.
      data = source->Voice()->data;
      format = source->Voice()->format;
      size = static_cast<DWORD>(data->size());
    }
    // A copy of a hardware buffer must be hardware too. It needs a slot of its own, so duplication
    // fails when none is free.
    const DWORD flags = source->Flags() | (source->IsHardware() ? DSBCAPS_LOCHARDWARE : 0);
    return MakeSecondary(flags, format, std::move(data), size, duplicate);
  }

  HRESULT SetCooperativeLevel(HWND /*window*/, DWORD level) override { return mDevice->SetCooperativeLevel(level); }

 private:
  ~cJQDirectSound() override = default;

  // Builds and registers a voice, then wraps it in a buffer with one reference. Null data means a
  // new silent buffer of the given size; otherwise the voice shares the given bytes, as a
  // duplicate does.
  HRESULT MakeSecondary(DWORD flags, const sJQVoiceFormat& format, std::shared_ptr<std::vector<uint8_t>> data,
                        DWORD size, IDirectSoundBuffer** out) {
    const bool hardware = (flags & DSBCAPS_LOCHARDWARE) != 0;
    // The slot is reserved before anything is allocated, so the out-of-memory path below has to
    // give it back. After success the buffer's destructor does that.
    if (hardware && !mDevice->TakeHardwareVoice()) return DSERR_ALLOCATED;
    std::shared_ptr<sJQVoice> voice;
    try {
      voice = std::make_shared<sJQVoice>();
      // Silence is the midpoint of the sample range: 0x80 for unsigned 8-bit samples and 0 for
      // signed 16-bit ones.
      voice->data = data ? std::move(data) : std::make_shared<std::vector<uint8_t>>(size, format.bits == 8 ? 0x80 : 0);
    } catch (const std::bad_alloc&) {
      if (hardware) mDevice->GiveHardwareVoice();
      return DSERR_OUTOFMEMORY;
    }
    voice->format = format;
    voice->frames = size / static_cast<DWORD>(format.blockAlign);
    voice->frequency = format.rate;
    voice->is3D = (flags & DSBCAPS_CTRL3D) != 0;
    // A buffer made while the device is lost starts out lost, so it needs Restore before it can be
    // locked or played.
    const bool lost = mDevice->CheckLost();
    {
      std::lock_guard lk(mDevice->Mixer().Lock());
      voice->lost = lost;
      // The voice is filled in completely before it is registered, because from here on the mixer
      // can reach it.
      mDevice->Mixer().AddVoice(voice);
    }
    *out = new cJQSoundBuffer(mDevice, flags, std::move(voice), hardware);
    return DS_OK;
  }

  std::atomic<ULONG> mRefs{1};
  std::shared_ptr<cJQSoundDevice> mDevice;
};

}  // namespace

// Each successful call makes a separate backend and device, and the caller receives the object
// with one reference. If the backend fails to open, it is destroyed on return and the output stays
// null.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out, IUnknown* outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  if (device) return DSERR_NODRIVER;  // only the default device is known
  std::unique_ptr<cIJQSoundBackend> backend = JQMakeSoundBackend();
  if (!backend) return DSERR_NODRIVER;
  const HRESULT hr = backend->Create();
  if (FAILED(hr)) return hr;
  *out = new cJQDirectSound(std::make_shared<cJQSoundDevice>(std::move(backend)));
  return DS_OK;
}

}  // namespace nJQDSound
