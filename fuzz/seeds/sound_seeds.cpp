// Seeds of the RIFF target: WAV files from our own writer (mono, stereo 8-bit, the
// extensible 5.1 form with odd data) and one with a LIST chunk of odd-sized items.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sound/JQWaveWriter.h"
#include "fuzz/seeds/seed_writers.h"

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
  return Save(dir / "mono16", JQMakeWaveImage(mono.Format, tone.data(), tone.size() * 2)) &&
         Save(dir / "stereo8", JQMakeWaveImage(stereo8.Format, bytes8.data(), bytes8.size())) &&
         Save(dir / "six_odd", JQMakeWaveImage(six.Format, tone.data(), 37)) && Save(dir / "with_list", withList);
}
JQ_SEED_WRITER(WriteSoundSeeds);
