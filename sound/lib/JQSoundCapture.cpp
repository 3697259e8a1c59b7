// The capture log: what the mixer writes, after the conversion to 16 bits, goes into an
// AIFF file "sndlog%i.aif" in the working directory or to a caller's callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win/JQWinFile.h"
#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

namespace {
CaptureState& Cap() { return Lib().capture; }

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool Exists(const char* name) {
  const nJQWin::HANDLE h =
      nJQWin::CreateFileA(name, nJQWin::GENERIC_READ, nJQWin::FILE_SHARE_READ | nJQWin::FILE_SHARE_WRITE, nullptr,
                          nJQWin::OPEN_EXISTING, 0, nullptr);
  if (h == nJQWin::INVALID_HANDLE_VALUE) return false;
  nJQWin::CloseHandle(h);
  return true;
}
}  // namespace

void AiffExtendedRate(uint32_t rate, uint8_t out[10]) {
  std::memset(out, 0, 10);
  if (rate == 0) return;
  int32_t k = 0;
  while (k < 32 && (rate >> k) != 0) ++k;
  out[0] = 0x40;
  out[1] = static_cast<uint8_t>(k - 2);
  Put32(out + 2, rate << (32 - k));
}

void AiffHeader(uint32_t channels, uint32_t frames, uint32_t rate, uint8_t out[82]) {
  std::memset(out, 0, 82);
  const uint32_t data = channels * frames * 2;
  std::memcpy(out, "FORM", 4);
  Put32(out + 4, data + 74);
  std::memcpy(out + 8, "AIFF", 4);
  std::memcpy(out + 12, "COMM", 4);
  Put32(out + 16, 18);
  Put16(out + 20, channels);
  Put32(out + 22, frames);
  Put16(out + 26, 16);
  AiffExtendedRate(rate, out + 28);
  std::memcpy(out + 38, "INST", 4);
  Put32(out + 42, 20);
  const uint8_t inst[6] = {60, 0, 0, 127, 0, 127};
  std::memcpy(out + 46, inst, 6);
  std::memcpy(out + 66, "SSND", 4);
  Put32(out + 70, data + 8);
}

void OpenCapture() {
  CaptureState& c = Cap();
  if (c.callback || c.file) return;
  c.frames = 0;
  // The first free name; the file is made exclusively, so a file that appears between the
  // test and the creation is never overwritten (the next number is tried).
  char name[32];
  for (int32_t i = 0; i < 100000; ++i) {
    std::snprintf(name, sizeof(name), "sndlog%i.aif", static_cast<int>(i));
    if (Exists(name)) continue;
    const nJQWin::HANDLE h =
        nJQWin::CreateFileA(name, nJQWin::GENERIC_WRITE, 0, nullptr, nJQWin::CREATE_NEW, 0, nullptr);
    if (h == nJQWin::INVALID_HANDLE_VALUE) {
      if (nJQWin::GetLastError() == nJQWin::ERROR_FILE_EXISTS) continue;
      return;  // cannot be created: capture goes on without a file
    }
    const uint8_t placeholder[82] = {};
    nJQWin::DWORD done = 0;
    nJQWin::WriteFile(h, placeholder, sizeof(placeholder), &done, nullptr);
    c.file = h;
    c.channels = static_cast<uint32_t>(std::max(1, Lib().mix.channels));
    c.rate = Lib().config.writable.mixRate;
    return;
  }
}

void FinishCapture() {
  CaptureState& c = Cap();
  if (c.callback || !c.file) return;
  uint8_t header[82];
  AiffHeader(c.channels, c.frames, c.rate, header);
  nJQWin::SetFilePointer(c.file, 0, nullptr, nJQWin::FILE_BEGIN);
  nJQWin::DWORD done = 0;
  nJQWin::WriteFile(c.file, header, sizeof(header), &done, nullptr);
  nJQWin::CloseHandle(c.file);
  c.file = nullptr;
}

void WriteCapture(int16_t* const* planes, uint32_t frames) {
  CaptureState& c = Cap();
  if (!c.on || (!c.file && !c.callback)) return;
  const MixingState& m = Lib().mix;
  const uint32_t channels = static_cast<uint32_t>(std::max(1, m.channels));
  static const int32_t kOrder2[2] = {1, 0};
  static const int32_t kOrder4[4] = {3, 0, 2, 1};
  static const int32_t kOrder6[6] = {4, 1, 0, 5, 3, 2};
  const int32_t* order = channels == 2 ? kOrder2 : channels == 4 ? kOrder4 : channels == 6 ? kOrder6 : nullptr;
  frames = std::min(frames, kPieceFrames);
  for (uint32_t k = 0; k < channels; ++k) {
    const int16_t* src = planes[order ? order[k] : static_cast<int32_t>(k)];
    for (uint32_t f = 0; f < frames; ++f) Put16(c.buffer + 2 * (f * channels + k), static_cast<uint16_t>(src[f]));
  }
  const uint32_t bytes = frames * channels * 2;
  // The header tells the output's format (a file opened before the start did not know it).
  c.channels = channels;
  c.rate = Lib().config.writable.mixRate;
  if (c.callback) {
    // The file (if one stays open) does not get these frames: its header must not count them.
    c.callback(frames, c.buffer);
    return;
  }
  // The sizes in the header are 32-bit: the file is finished before they would pass that.
  if (uint64_t{c.channels} * (uint64_t{c.frames} + frames) * 2 + 74 > 0xFFFFFFFFull) {
    FinishCapture();
    return;
  }
  nJQWin::DWORD done = 0;
  nJQWin::WriteFile(c.file, c.buffer, bytes, &done, nullptr);
  c.frames += frames;
}

int32_t EnableCapture(int32_t on) {
  LockMixer();
  Cap().on = on != 0;
  if (on) OpenCapture();
  else FinishCapture();
  UnlockMixer();
  return 0;
}

int32_t SetCaptureCallback(CaptureCallback callback) {
  LockMixer();
  Cap().callback = callback;
  UnlockMixer();
  return 0;
}

}  // namespace nJQSound
