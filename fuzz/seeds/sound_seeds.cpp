// Seeds of the RIFF target: WAV files from our own writer (mono, stereo 8-bit, the
// extensible 5.1 form with odd data) and one with a LIST chunk of odd-sized items. Seeds of
// the stream decoder target: PCM and ADPCM buffers with their call sizes. Seeds of the reverb
// program target: programs from the test writer.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sound/JQWaveWriter.h"
#include "fuzz/seeds/seed_writers.h"
#include "sound/tests/JQReverbProgramWriter.h"

using namespace nJQDSound;

namespace {
bool Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bool(f);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
}  // namespace

bool WriteSoundSeeds(const std::filesystem::path& out) {
  const std::filesystem::path dir = out / "platform_sound_riff";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::vector<int16_t> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 30) * 2000 - 30000);
  const WAVEFORMATEXTENSIBLE mono = JQMakeWaveFormat(1, 22050);
  const WAVEFORMATEXTENSIBLE stereo8 = JQMakeWaveFormat(2, 11025, 8);
  const WAVEFORMATEXTENSIBLE six = JQMakeWaveFormat(6, 48000);
  const std::vector<uint8_t> bytes8(64, 0x90);
  std::vector<uint8_t> withList = JQMakeWaveImage(mono.Format, tone.data(), 40);
  // A LIST "INFO" with an odd-sized name between "fmt " and "data".
  const uint8_t list[] = {'L', 'I', 'S', 'T', 18, 0, 0, 0, 'I', 'N', 'F', 'O',
                          'I', 'N', 'A', 'M', 5, 0, 0, 0, 'T', 'i', 'l', 'e', 's', 0};
  withList.insert(withList.begin() + 36, list, list + sizeof(list));
  Put32(withList, 4, static_cast<uint32_t>(withList.size() - 8));
  // Decoder inputs: format, channels, continuity, buffer count, {length, data}, call sizes.
  const std::filesystem::path dec = out / "sound_decoders";
  std::filesystem::create_directories(dec, ec);
  auto decoder = [](uint8_t format, uint8_t channels, uint8_t continuity, std::vector<std::vector<uint8_t>> buffers,
                    std::vector<uint8_t> calls) {
    std::vector<uint8_t> v = {format, channels, continuity, static_cast<uint8_t>(buffers.size())};
    for (const auto& b : buffers) v.insert(v.end(), b.begin(), b.end());
    v.insert(v.end(), calls.begin(), calls.end());
    return v;
  };
  std::vector<uint8_t> pcm8 = {0, 40};
  for (int i = 0; i < 40; ++i) pcm8.push_back(static_cast<uint8_t>(i * 7));
  std::vector<uint8_t> pcm16 = {0, 30};
  for (int i = 0; i < 60; ++i) pcm16.push_back(static_cast<uint8_t>(i * 13));
  // ADPCM: history, an ADPCM frame, a raw frame, a frame with a bad filter.
  std::vector<uint8_t> adpcm = {0, 84, 0xE8, 0x03, 0xF4, 0x01, 0x12};
  for (int i = 0; i < 14; ++i) adpcm.push_back(static_cast<uint8_t>(0x70 + i));
  adpcm.push_back(0xEE);
  for (int i = 0; i < 60; ++i) adpcm.push_back(static_cast<uint8_t>(i * 5));
  adpcm.push_back(0x5C);
  for (int i = 0; i < 14; ++i) adpcm.push_back(0x99);
  bool decoders = Save(dec / "pcm8", decoder(0, 0, 0, {pcm8, pcm8}, {10, 30, 3})) &&
                  Save(dec / "pcm16_stereo", decoder(1, 1, 0, {pcm16}, {16, 16, 40})) &&
                  Save(dec / "adpcm", decoder(2, 0, 0, {adpcm}, {9, 27, 28, 40})) &&
                  Save(dec / "adpcm_continuous", decoder(2, 0, 2, {adpcm, adpcm}, {255, 1}));
  // Reverb programs: every node kind, splitter and adder, a two-variant program.
  using namespace nJQSoundLibTest;
  const std::filesystem::path rev = out / "sound_reverb_program";
  std::filesystem::create_directories(rev, ec);
  const ReverbVariantSpec kinds{{{0, 0}, {1, 0, 0, 2000, 200}, {2, 0, 4000}, {3, 0, 300}, {4, 0, 0, 200, 3000},
                                 {5, 0, 1000, 100, 256}, {6, 0, 200}, {7, 1, 120, 40}},
                                {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}};
  const ReverbVariantSpec split{{{0, 0}, {9, 0x21}, {6, 0, 128}, {6, 0, 64}, {8, 3}},
                                {{0, 1}, {1, 2, 1, 1}, {1, 3, 2, 1}, {2, 4, 1, 1}, {3, 4, 1, 2}}};
  const ReverbVariantSpec plain{{{0, 1}}, {}};
  const bool reverbs = Save(rev / "kinds", WriteReverbProgram({{1, kinds}})) &&
                       Save(rev / "split_v11", WriteReverbProgram({{2, split}}, 11)) &&
                       Save(rev / "two_variants", WriteReverbProgram({{1, plain}, {2, kinds}}));
  return decoders && reverbs && Save(dir / "mono16", JQMakeWaveImage(mono.Format, tone.data(), tone.size() * 2)) &&
         Save(dir / "stereo8", JQMakeWaveImage(stereo8.Format, bytes8.data(), bytes8.size())) &&
         Save(dir / "six_odd", JQMakeWaveImage(six.Format, tone.data(), 37)) && Save(dir / "with_list", withList);
}
JQ_SEED_WRITER(WriteSoundSeeds);
