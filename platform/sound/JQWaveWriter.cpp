/*
 * Builds WAV data either whole in memory or piece by piece on disk. Both ways share Header; the
 * file writer first writes it with a data size of zero, appends samples while counting them, and
 * goes back in Close to patch the two size fields. A failed Write sets mFailed, which blocks
 * further writes until the next Open, yet Close still writes sizes for the bytes counted so far.
 */
#include "platform/sound/JQWaveWriter.h"

#include <cstring>

#include "platform/win/JQWinFile.h"

namespace nJQDSound {

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// "RIFF" <riff size> "WAVE" "fmt " <n> <format> "data" <data size>.
std::vector<uint8_t> Header(const WAVEFORMATEX& f, uint32_t dataBytes) {
  const bool extensible = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  const uint32_t fmtBytes = extensible ? 40 : 16;
  const uint32_t padded = dataBytes + (dataBytes & 1);
  std::vector<uint8_t> out;
  // Room for the longest header: 12 bytes up to WAVE, 8 + 40 for the format chunk, 8 for the head
  // of the data chunk.
  out.reserve(68);
  PutTag(out, "RIFF");
  // Counts everything after this field, pad byte included: 3 data bytes with the short format give
  // 4 + 8 + 16 + 8 + 4 = 40 in a 48-byte file.
  Put32(out, 4 + 8 + fmtBytes + 8 + padded);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, fmtBytes);
  Put16(out, f.wFormatTag);
  Put16(out, f.nChannels);
  Put32(out, f.nSamplesPerSec);
  Put32(out, f.nAvgBytesPerSec);
  Put16(out, f.nBlockAlign);
  Put16(out, f.wBitsPerSample);
  if (extensible) {
    // The extensible tag is a promise that f is the start of a whole WAVEFORMATEXTENSIBLE; the
    // cast reads beyond WAVEFORMATEX.
    const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    Put16(out, 22);
    Put16(out, x.Samples.wValidBitsPerSample);
    Put32(out, x.dwChannelMask);
    Put32(out, x.SubFormat.Data1);
    Put16(out, x.SubFormat.Data2);
    Put16(out, x.SubFormat.Data3);
    for (uint8_t b : x.SubFormat.Data4) out.push_back(b);
  }
  PutTag(out, "data");
  // Must stay the last four bytes: Open finds the field to patch at header.size() - 4. The pad
  // byte is not counted here.
  Put32(out, dataBytes);
  return out;
}

// The most data whose RIFF size, with the 40-byte format chunk and a pad byte, still fits 32 bits.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - 4 - 8 - 40 - 8 - 1;
}  // namespace

WAVEFORMATEXTENSIBLE JQMakeWaveFormat(int channels, DWORD rate, int bits) {
  WAVEFORMATEXTENSIBLE x{};
  WAVEFORMATEX& f = x.Format;
  f.wFormatTag = channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  if (channels > 2) {
    f.cbSize = 22;
    x.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
    x.dwChannelMask = channels == 4 ? KSAUDIO_SPEAKER_QUAD
                      : channels == 6 ? KSAUDIO_SPEAKER_5POINT1
                                      : (1u << channels) - 1;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  return x;
}

std::vector<uint8_t> JQMakeWaveImage(const WAVEFORMATEX& format, const void* data, size_t bytes) {
  std::vector<uint8_t> out = Header(format, static_cast<uint32_t>(bytes));
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + bytes);
  if (bytes & 1) out.push_back(0);
  return out;
}

cJQWaveFileWriter::~cJQWaveFileWriter() { Close(); }

bool cJQWaveFileWriter::Open(const char* path, const WAVEFORMATEX& format) {
  Close();
  nJQWin::HANDLE h =
      nJQWin::CreateFileA(path, nJQWin::GENERIC_WRITE, 0, nullptr, nJQWin::CREATE_ALWAYS, 0, nullptr);
  if (h == nJQWin::INVALID_HANDLE_VALUE) return false;
  const std::vector<uint8_t> header = Header(format, 0);
  nJQWin::DWORD done = 0;
  if (!nJQWin::WriteFile(h, header.data(), static_cast<nJQWin::DWORD>(header.size()), &done, nullptr)) {
    nJQWin::CloseHandle(h);
    return false;
  }
  // Set only once the header is written, so a failed Open leaves the writer closed.
  mFile = h;
  mDataSizeAt = static_cast<uint32_t>(header.size() - 4);
  mData = 0;
  mFailed = false;
  return true;
}

bool cJQWaveFileWriter::Write(const void* data, size_t bytes) {
  if (!mFile || mFailed) return false;
  if (bytes > kMaxData - mData) {
    mFailed = true;
    return false;
  }
  nJQWin::DWORD done = 0;
  if (!nJQWin::WriteFile(mFile, data, static_cast<nJQWin::DWORD>(bytes), &done, nullptr)) {
    // Bytes that got through before the failure still count, so the sizes written by Close cover
    // them.
    mData += done;
    mFailed = true;
    return false;
  }
  mData += bytes;
  return true;
}

bool cJQWaveFileWriter::Close() {
  if (!mFile) return false;
  bool ok = !mFailed;
  nJQWin::DWORD done = 0;
  uint8_t pad = 0;
  // The pad byte goes first, while the file position is still at the end of the data; put moves
  // it.
  if ((mData & 1) && !nJQWin::WriteFile(mFile, &pad, 1, &done, nullptr)) ok = false;
  const uint32_t data = static_cast<uint32_t>(mData);
  uint8_t word[4];
  auto put = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(v >> (8 * i));
    return nJQWin::SetFilePointer(mFile, static_cast<nJQWin::LONG>(at), nullptr, nJQWin::FILE_BEGIN) == at &&
           nJQWin::WriteFile(mFile, word, 4, &done, nullptr);
  };
  // mDataSizeAt + 4 is the header length, so this agrees with Header: 40 + 4 + 3 + 1 - 8 = 40 for
  // 3 data bytes.
  if (!put(4, mDataSizeAt + 4 + data + (data & 1) - 8) || !put(mDataSizeAt, data)) ok = false;
  nJQWin::CloseHandle(mFile);
  mFile = nullptr;
  return ok;
}

}  // namespace nJQDSound
