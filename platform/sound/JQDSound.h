// A DirectSound-shaped output device: DirectSoundCreate, the device object, the primary
// buffer (the output format) and secondary buffers that one device core mixes into it
// (volume, frequency, pan from a 3D direction), a 3D buffer interface with SetPosition and
// a property-set interface. Objects are reference counted (AddRef / Release, deleted at 0)
// and report HRESULTs with the DirectSound numbers.
//
// The device itself is a back end chosen once by name (JQSoundBackend.h): "sdl" (SDL2
// audio), "null" (consumes at the real rate, optionally into a WAV file) or "manual" (a
// clock that tests advance).
#pragma once

#include <cstdint>

#include "platform/win/JQWinSystem.h"
#include "platform/win/JQWinTypes.h"

namespace nJQDSound {

using nJQWin::BOOL;
using nJQWin::BYTE;
using nJQWin::DWORD;
using nJQWin::GUID;
using nJQWin::HRESULT;
using nJQWin::HWND;
using nJQWin::LONG;
using nJQWin::UINT;
using nJQWin::ULONG;
using nJQWin::WORD;
using IID = GUID;
using D3DVALUE = float;

using nJQWin::FAILED;
using nJQWin::SUCCEEDED;

// ---- Result codes ------------------------------------------------------------------------
inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
inline constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
inline constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_UNSUPPORTED = E_NOTIMPL;
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
inline constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;

// ---- Wave formats ------------------------------------------------------------------------
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Laid out as in wave files: the extensible part follows the 18 bytes of WAVEFORMATEX
// directly (cbSize counts it: 22).
#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format data that follow (22 for the extensible form)
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40);

// Speaker positions of the channel mask.
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD KSAUDIO_SPEAKER_QUAD = 0x33;
inline constexpr DWORD KSAUDIO_SPEAKER_5POINT1 = 0x3F;
// The PCM sub-format of the extensible form (the value wave files carry).
extern const GUID KSDATAFORMAT_SUBTYPE_PCM;

// ---- Buffer description and capabilities -------------------------------------------------
inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr DWORD DSBCAPS_STATIC = 0x2;
inline constexpr DWORD DSBCAPS_LOCHARDWARE = 0x4;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x10;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr DWORD DSBCAPS_STICKYFOCUS = 0x4000;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
  DWORD dwSize;  // sizeof(DSBUFFERDESC)
  DWORD dwFlags;
  DWORD dwBufferBytes;  // 0 for the primary buffer
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;  // null for the primary buffer; may point at a WAVEFORMATEXTENSIBLE
  GUID guid3DAlgorithm;
};

inline constexpr DWORD DSCAPS_PRIMARYMONO = 0x1;
inline constexpr DWORD DSCAPS_PRIMARYSTEREO = 0x2;
inline constexpr DWORD DSCAPS_PRIMARY8BIT = 0x4;
inline constexpr DWORD DSCAPS_PRIMARY16BIT = 0x8;
inline constexpr DWORD DSCAPS_CONTINUOUSRATE = 0x10;
inline constexpr DWORD DSCAPS_EMULDRIVER = 0x20;
inline constexpr DWORD DSCAPS_SECONDARYMONO = 0x100;
inline constexpr DWORD DSCAPS_SECONDARYSTEREO = 0x200;
inline constexpr DWORD DSCAPS_SECONDARY8BIT = 0x400;
inline constexpr DWORD DSCAPS_SECONDARY16BIT = 0x800;

struct DSCAPS {
  DWORD dwSize;  // sizeof(DSCAPS)
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

// ---- Levels, play, lock, status bits ------------------------------------------------------
inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSSCL_EXCLUSIVE = 3;
inline constexpr DWORD DSSCL_WRITEPRIMARY = 4;

inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
inline constexpr DWORD DSBPLAY_LOCHARDWARE = 0x2;
inline constexpr DWORD DSBPLAY_LOCSOFTWARE = 0x4;

inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;
inline constexpr DWORD DSBSTATUS_LOCHARDWARE = 0x8;
inline constexpr DWORD DSBSTATUS_LOCSOFTWARE = 0x10;
inline constexpr DWORD DSBSTATUS_TERMINATED = 0x20;

inline constexpr LONG DSBVOLUME_MIN = -10000;  // hundredths of a decibel
inline constexpr LONG DSBVOLUME_MAX = 0;
inline constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
inline constexpr DWORD DSBFREQUENCY_MIN = 100;
inline constexpr DWORD DSBFREQUENCY_MAX = 200000;

inline constexpr DWORD DS3D_IMMEDIATE = 0;
inline constexpr DWORD DS3D_DEFERRED = 1;

// Property-set support bits of QuerySupport.
inline constexpr ULONG KSPROPERTY_SUPPORT_GET = 1;
inline constexpr ULONG KSPROPERTY_SUPPORT_SET = 2;
// The environmental reverb property sets: the listener's reverb (properties 0 all,
// 1 environment, 2 volume, 3 decay time, 4 damping) and a buffer's reverb send
// (properties 0 all, 1 reverb mix).
extern const GUID DSPROPSETID_EAX_ReverbProperties;        // {4A4E6FC1-C341-11D1-B73A-444553540000}
extern const GUID DSPROPSETID_EAXBUFFER_ReverbProperties;  // {4A4E6FC0-C341-11D1-B73A-444553540000}

// ---- Interfaces --------------------------------------------------------------------------
// Interface ids answered by QueryInterface (our own values).
extern const IID IID_IUnknown, IID_IDirectSound, IID_IDirectSoundBuffer, IID_IDirectSound3DBuffer,
    IID_IKsPropertySet;

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

struct IDirectSoundBuffer : IUnknown {
  // Play and write cursors in bytes (either pointer may be null). The play cursor is
  // where the device's mixer reads next; the write cursor is the first byte still safe to
  // write (the same point here: the mixer takes the data at the moment it mixes it).
  virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  // One or two pieces (the second from the buffer's start when the region wraps). A region
  // outside the buffer, a zero length without DSBLOCK_ENTIREBUFFER, or a wrap without a
  // second pointer: DSERR_INVALIDPARAM. What is written reaches the buffer at Unlock.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audio1, DWORD* bytes1, void** audio2, DWORD* bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  // Primary buffer only (secondary: DSERR_INVALIDCALL); needs DSSCL_PRIORITY or higher.
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  // Stops; the play cursor stays where it was.
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* audio1, DWORD bytes1, void* audio2, DWORD bytes2) = 0;
  // Brings a lost buffer back once the device is there again (reopening it); the buffer
  // keeps its data and is stopped.
  virtual HRESULT Restore() = 0;
};

struct IDirectSound3DBuffer : IUnknown {
  // The source's position relative to the listener (x right, y up, z ahead). Only its
  // direction is used: it pans the sound between the front speakers.
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
};

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(const GUID& propertySet, ULONG id, void* instanceData, ULONG instanceLength, void* data,
                      ULONG dataLength) = 0;
  virtual HRESULT QuerySupport(const GUID& propertySet, ULONG id, ULONG* support) = 0;
};

struct IDirectSound : IUnknown {
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DSCAPS* caps) = 0;
  // A buffer sharing the original's data with its own play state; not for the primary.
  virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) = 0;
  // Any window, the null window too (the stand-in has no focus rules); levels 1..3.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};

// Creates the device object on the default device (device must be null): DSERR_NODRIVER
// when the back end has no device (nothing is left open), DSERR_ALLOCATED when it is in use.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out, IUnknown* outer);

}  // namespace nJQDSound
