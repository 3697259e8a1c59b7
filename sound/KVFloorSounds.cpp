#include "sound/KVFloorSounds.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "sound/KVXACodec.h"

const char* const kKVFloorSoundNames[kKVFloorSoundCount] = {
    "wood.XA",   "lino.XA",   "carpet.XA",          "cement.XA",         "wdeck.XA",
    "gravel.XA", "marble.XA", "Brightfold/grass.XA", "Brightfold/dirt.XA", "Brightfold/gravel.XA",
};

namespace {

// The recipe of one sound. Filter and resonator coefficients are written out as numbers
// (a resonator of frequency f and pole radius r has a1 = 2 r cos(2 pi f / 22050), a2 = r^2),
// so that no library function enters the samples.
struct sRecipe {
  uint32 seed;
  uint32 length;       // samples
  double noiseLevel;   // weight of the noise part
  double lowPass;      // one-pole smoothing of the noise (1: none)
  double highPass;     // one-pole smoothing subtracted from it (0: none)
  double noiseDecay;   // per-sample envelope factor of the noise
  double knockLevel;   // weight of the knock part
  double a1, a2;       // knock resonator
  double b1, b2;       // second resonator of the knock (0, 0: none)
  uint32 grains;       // crunch: short clicks spread over the step
  uint32 toeDelay;     // samples from the heel to the toe hit
  double toeLevel;
};

const sRecipe kRecipes[kKVFloorSoundCount] = {
    // wood: a warm knock with a little scrape.
    {0x57D0A1u, 7000, 0.35, 0.25, 0.0, 0.9975, 1.0, 1.9920768132056421, 0.99500625, 1.97775107727294, 0.992016, 0,
     1600, 0.6},
    // lino: a soft slap, bright and short.
    {0x11A0B2u, 5200, 0.8, 0.55, 0.02, 0.9960, 0.35, 1.9570441624115116, 0.986049, 0.0, 0.0, 0, 1400, 0.5},
    // carpet: a muffled thud, noise only, heavily smoothed.
    {0xCA4E7u, 6000, 1.0, 0.04, 0.0, 0.9980, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 1800, 0.7},
    // cement: a hard tap with grit.
    {0xCE3E47u, 5600, 0.6, 0.7, 0.05, 0.9950, 0.6, 1.9229821877215905, 0.988036, 0.0, 0.0, 0, 1500, 0.55},
    // wdeck: a hollow boom of planks.
    {0xDEC4u, 9000, 0.25, 0.2, 0.0, 0.9978, 1.0, 1.9958326239107034, 0.99700225, 1.988530019947771, 0.994009, 0,
     1700, 0.65},
    // gravel: crunch of many grains.
    {0x6A4E1u, 8000, 0.3, 0.6, 0.1, 0.9985, 0.0, 0.0, 0.0, 0.0, 0.0, 90, 1900, 0.8},
    // marble: a bright click with a ring.
    {0x3A4B1Eu, 8500, 0.2, 0.9, 0.2, 0.9940, 0.8, 1.6511555665930842, 0.99840064, 1.177846753244296, 0.998001, 0,
     1500, 0.6},
    // grass: a rustle, no knock.
    {0x64A55u, 9000, 1.0, 0.45, 0.15, 0.9992, 0.0, 0.0, 0.0, 0.0, 0.0, 25, 2000, 0.8},
    // dirt: a low, dull thud.
    {0xD1127u, 6500, 0.7, 0.08, 0.0, 0.9975, 0.5, 1.9913449671155141, 0.992016, 0.0, 0.0, 0, 1800, 0.7},
    // Brightfold gravel: a finer, denser crunch.
    {0x6A4E2u, 8000, 0.4, 0.75, 0.15, 0.9982, 0.0, 0.0, 0.0, 0.0, 0.0, 140, 1700, 0.75},
};

// A 32-bit xorshift generator; values in [-1, 1).
struct sNoise {
  uint32 state;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(sint32(state)) / 2147483648.0;
  }
};

void Normalize(std::vector<double>& v) {
  double peak = 0.0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  if (peak > 0.0)
    for (double& x : v) x /= peak;
}

// One hit: enveloped, filtered noise, the knock's resonators rung by an impulse, and grains.
std::vector<double> Hit(const sRecipe& r, sNoise& noise, uint32 length) {
  std::vector<double> noisePart(length, 0.0), knockPart(length, 0.0);
  double env = 1.0, low = 0.0, slow = 0.0;
  for (uint32 i = 0; i < length; ++i) {
    const double attack = i < 64 ? double(i) / 64.0 : 1.0;
    low += r.lowPass * (noise.Next() - low);
    slow += r.highPass * (low - slow);
    noisePart[i] = (low - slow) * env * attack;
    env *= r.noiseDecay;
  }
  for (uint32 g = 0; g < r.grains; ++g) {
    // A grain: a few samples of decaying noise at a random time in the first 60 %.
    const uint32 at = uint32((noise.Next() + 1.0) * 0.5 * 0.6 * length);
    double level = 0.5 + 0.5 * (noise.Next() + 1.0) * 0.5;
    for (uint32 i = at; i < std::min(length, at + 40); ++i) {
      noisePart[i] += level * noise.Next();
      level *= 0.9;
    }
  }
  if (r.knockLevel > 0.0) {
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    for (uint32 i = 0; i < length; ++i) {
      const double x = i == 0 ? 1.0 : 0.0;
      const double y = r.a1 * y1 - r.a2 * y2 + x;
      y2 = y1;
      y1 = y;
      const double z = r.b1 * z1 - r.b2 * z2 + x;
      z2 = z1;
      z1 = z;
      knockPart[i] = y + 0.5 * z;
    }
  }
  Normalize(noisePart);
  Normalize(knockPart);
  std::vector<double> out(length);
  for (uint32 i = 0; i < length; ++i) out[i] = r.noiseLevel * noisePart[i] + r.knockLevel * knockPart[i];
  return out;
}

}  // namespace

std::vector<sint16> KVSynthesizeFloorSound(uint32 index) {
  if (index >= kKVFloorSoundCount) return {};
  const sRecipe& r = kRecipes[index];
  sNoise noise{r.seed};
  std::vector<double> mix(r.length, 0.0);
  const std::vector<double> heel = Hit(r, noise, r.length);
  const std::vector<double> toe = Hit(r, noise, r.length - r.toeDelay);
  for (uint32 i = 0; i < r.length; ++i) mix[i] += heel[i];
  for (uint32 i = 0; i < toe.size(); ++i) mix[r.toeDelay + i] += r.toeLevel * toe[i];
  // A short fade at the end, then 70 % of full scale at the peak.
  for (uint32 i = 0; i < 256 && i < r.length; ++i) mix[r.length - 1 - i] *= double(i) / 256.0;
  Normalize(mix);
  std::vector<sint16> out(r.length);
  for (uint32 i = 0; i < r.length; ++i) out[i] = sint16(std::lround(mix[i] * 0.7 * 32767.0));
  return out;
}

std::vector<uint8> KVFloorSoundFile(uint32 index) {
  const std::vector<sint16> samples = KVSynthesizeFloorSound(index);
  if (samples.empty()) return {};
  return KVEncodeXA(samples.data(), uint32(samples.size()), 1, kKVFloorSoundRate);
}

bool KVWriteFloorSounds(const std::string& folderIn) {
  std::filesystem::path folder(folderIn);
  for (uint32 i = 0; i < kKVFloorSoundCount; ++i) {
    const std::filesystem::path path = folder / kKVFloorSoundNames[i];
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::vector<uint8> bytes = KVFloorSoundFile(i);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) return false;
  }
  return true;
}
