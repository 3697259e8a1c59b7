// Seeds of the sound reader targets and the frame decoder target: XA images from our own
// encoder (mono and stereo, a floor sound), RIFF/WAVE images from our wave writer, UTM0
// records and bit streams (plain and continuous, with a patch) from the test bit writer.
// Each reader seed ends with 8 bytes of read sizes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/seeds/seed_writers.h"
#include "platform/sound/JQWaveWriter.h"
#include "sound/KVFloorSounds.h"
#include "sound/KVXACodec.h"
#include "sound/tests/KVLpcBitWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The vector comes by value, so the read sizes go onto a copy and one image can be saved for
// several targets. The frame decoder seeds pass false for sizes and are written unchanged.
bool SaveSeed(const std::filesystem::path& dir, const char* name, Bytes bytes, bool sizes = true) {
  std::error_code ec;
  // The error code is not checked, since without the folder the open below fails and the function
  // returns false.
  std::filesystem::create_directories(dir, ec);
  if (sizes)
    for (uint8_t s : {3, 200, 1, 17, 90, 255, 4, 60}) bytes.push_back(s);
  std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bool(f);
}

// Appends one frame of four subframes and returns the writer, so that the caller can chain on.
cLpcBitWriter& Frame(cLpcBitWriter& w, uint32_t first, uint32_t pulse) {
  const uint32_t six[4] = {first, 20, 36, 30};
  const uint32_t five[8] = {18, 14, 16, 17, 15, 16, 16, 16};
  w.Coefficients(six, five);
  // The counts add up to 108 per subframe: a pulse of 10 gives 10 + 1 + 97. The pulse must not
  // exceed 107, or the unsigned subtraction wraps.
  for (uint32_t s = 0; s < 4; ++s) w.Subframe(30 + s, 5, 12).Zeros0(pulse).Small(1).Zeros0(107 - pulse);
  return w;
}

// Puts a 32-byte header before the bit stream: the tag, the decoded size in bytes, the format's
// length and the format. One frame decodes to 4 * 108 = 432 samples of 16 bits, so decoded is 864
// per frame.
Bytes Utm(const Bytes& data, uint32_t decoded) {
  Bytes b = {'U', 'T', 'M', '0'};
  auto add32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  add32(decoded);
  add32(20);
  // A little-endian PCM wave format: mono, 22050 Hz (0x5622), 44100 bytes per second, 2 bytes per
  // block, 16 bits. Its length must match the 20 added above.
  const uint8_t format[20] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 0, 0, 0, 0};
  b.insert(b.end(), format, format + 20);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

bool WriteSoundReaderSeeds(const std::filesystem::path& out) {
  std::vector<int16_t> tone(900);
  // A sawtooth of period 40 from -24000 to 22800, which stays inside 16 bits. The stereo image
  // takes the same 900 values as 450 pairs.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i % 40) * 1200 - 24000);
  const Bytes mono = KVEncodeXA(tone.data(), 900, 1, 22050);
  const Bytes stereo = KVEncodeXA(tone.data(), 450, 2, 22050);
  const Bytes floor = KVFloorSoundFile(0);
  const auto monoWave = nJQDSound::JQMakeWaveFormat(1, 22050);
  const auto stereo8 = nJQDSound::JQMakeWaveFormat(2, 11025, 8);
  const Bytes wave16 = nJQDSound::JQMakeWaveImage(monoWave.Format, tone.data(), 400);
  const Bytes wave8 = nJQDSound::JQMakeWaveImage(stereo8.Format, tone.data(), 301);

  cLpcBitWriter plain;
  plain.Header(false, 0, 3, 5);
  for (uint32_t f = 0; f < 3; ++f) Frame(plain, f == 1 ? 40 : 24, 10 + f);
  cLpcBitWriter half;
  half.Header(true, 4, 2, 9).ZeroCoefficients();
  for (int s = 0; s < 4; ++s) {
    // The two bits run through all four combinations over the subframes, and 54 values follow,
    // half of the 108 in a full subframe.
    half.Subframe(0, 3, 8).Bit(s & 1).Bit(s >> 1);
    for (int i = 0; i < 54; ++i) half.Small(i % 3 - 1);
  }
  cLpcBitWriter continuous;
  continuous.Byte(0xEE).Header(false, 0, 3, 5);
  // The patch lies between the two frames. Align comes first so that its 16-bit fields start on a
  // byte boundary.
  Frame(continuous, 24, 5).Align().Be16(2).Be16(3).Be16(100).Be16(200).Be16(300).Byte(0);
  Frame(continuous, 24, 6);
  // Prefixes the stream with the mode and the sample count, low byte first: 1296, three frames of
  // 432, becomes 0x10 0x05.
  auto lpc = [](uint8_t mode, uint16_t samples, const Bytes& data) {
    Bytes b = {mode, uint8_t(samples), uint8_t(samples >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };

  const std::filesystem::path xaRecord = out / "sound_xa_record_decoder", xaFile = out / "sound_xa_file_reader";
  const std::filesystem::path rec = out / "sound_record_wave_reader", wav = out / "sound_wave_file_reader";
  const std::filesystem::path utm = out / "sound_utm_decoder", frames = out / "sound_lpc_frame_decoder";
  // The resource source's reader chain takes every record format.
  const std::filesystem::path chain = out / "sound_resource_source";
  // The chain stops at the first failed write, leaving the seeds already written in place.
  return SaveSeed(chain, "xa_mono", mono) && SaveSeed(chain, "xa_floor", floor) &&
         SaveSeed(chain, "wave_stereo8", wave8) && SaveSeed(chain, "utm_half_rate", Utm(half.Bytes(), 864)) &&
         SaveSeed(xaRecord, "mono", mono) && SaveSeed(xaRecord, "stereo", stereo) &&
         SaveSeed(xaRecord, "floor", floor) && SaveSeed(xaFile, "mono", mono) && SaveSeed(xaFile, "stereo", stereo) &&
         SaveSeed(rec, "mono16", wave16) && SaveSeed(rec, "stereo8", wave8) && SaveSeed(wav, "mono16", wave16) &&
         SaveSeed(wav, "stereo8", wave8) && SaveSeed(utm, "three_frames", Utm(plain.Bytes(), 3 * 864)) &&
         SaveSeed(utm, "half_rate", Utm(half.Bytes(), 864)) &&
         SaveSeed(frames, "plain", lpc(0, 1296, plain.Bytes()), false) &&
         SaveSeed(frames, "half_rate", lpc(2, 432, half.Bytes()), false) &&
         SaveSeed(frames, "continuous_patch", lpc(1, 864, continuous.Bytes()), false);
}
JQ_SEED_WRITER(WriteSoundReaderSeeds);
