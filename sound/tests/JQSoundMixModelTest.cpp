// The software mixer beside a reference mixer written out in double precision from the
// mixing rules: seeded sets of 8- and 16-bit, mono and stereo streams at rates other than the
// mix rate, with loop sections queued as buffers into the same data, volumes, pans, fades,
// pitch changes, filters and caller effects changed between passes, voices starting and
// ending between and inside passes, thousands of output passes in pieces of the block clock.
// Every output sample, every channel's state and every stream's position is compared.
// Beside it: channels started, changed and stopped from other threads while the mixer thread
// runs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "platform/win/JQWinThread.h"
#include "sound/tests/JQSoundLibTestUtil.h"

namespace nJQMixModelTest {

using namespace nJQSound;
using namespace nJQSoundLibTest;

constexpr double kPi = 3.14159265358979323846;

// ---- Tables written out from the rules --------------------------------------------------------
// The library's series for sine and cosine (argument first reduced by 2 pi while above it).
double RefCos(double x) {
  while (x > 2 * kPi) x -= 2 * kPi;
  return 1 - x * x / 2 + std::pow(x, 4) / 24 - std::pow(x, 6) / 720 + std::pow(x, 8) / 40320 -
         2.755732e-7 * std::pow(x, 10) + 2.0876758e-9 * std::pow(x, 12);
}
double RefSin(double x) {
  while (x > 2 * kPi) x -= 2 * kPi;
  return x - std::pow(x, 3) / 6 + std::pow(x, 5) / 120 - std::pow(x, 7) / 5040 + 2.7557319e-6 * std::pow(x, 9) -
         2.5052108e-8 * std::pow(x, 11) + 1.6059e-10 * std::pow(x, 13);
}

// Constant-power pair panning: gains 0..255 per output channel and azimuth step.
std::vector<std::array<int, 256>> RefPanTable(int mode) {
  static const std::vector<int> kAngles[4] = {{0}, {90, 270}, {45, 135, 225, 315}, {0, 45, 135, 225, 315}};
  const std::vector<int>& a = kAngles[mode];
  const int n = static_cast<int>(a.size());
  std::vector<std::array<int, 256>> table(mode == 3 ? 6 : n);
  for (auto& row : table) row.fill(0);
  for (int i = 0; i < 256; ++i) {
    if (mode == 0) {
      table[0][i] = 127;
      continue;
    }
    const double b = i * 360.0 / 256.0;
    int lower, upper;
    double la, ua;
    if (b < a[0]) {
      lower = n - 1, upper = 0, la = a[n - 1] - 360.0, ua = a[0];
    } else if (b >= a[n - 1]) {
      lower = n - 1, upper = 0, la = a[n - 1], ua = a[0] + 360.0;
    } else {
      int k = 0;
      while (b >= a[k + 1]) ++k;
      lower = k, upper = k + 1, la = a[k], ua = a[k + 1];
    }
    const double t = (b - ua) / (la - ua) * kPi / 2;
    table[lower][i] = static_cast<int>(std::lround(255 * RefSin(t)));
    table[upper][i] = static_cast<int>(std::lround(255 * RefCos(t)));
  }
  return table;
}

// Direction of channel i of an n-channel source per speaker mode, and its nominal direction.
uint16_t RefLayout(int mode, int n, int i) {
  if (n == 1 || mode == 0) return 0;
  if (mode == 1) return i == 0 ? 0xC000 : 0x4000;
  return i == 0 ? 0xE000 : 0x2000;
}
uint16_t RefNominal(int mode, int i) {
  if (mode == 1) return i == 0 ? 0xC000 : 0x4000;
  return i == 0 ? 0xE000 : 0x2000;
}

int RefCentsTable(int j) { return std::min(255, static_cast<int>(std::floor(256 * (std::pow(2.0, (j + 1) / 256.0) - 1)))); }
uint32_t RefCentsToPitch(int c) {
  int64_t base = 4096;
  if (c >= 1200) {
    base <<= c / 1200;
    c -= 1200 * (c / 1200);
  } else if (c <= -1200) {
    const int k = (-1200 - c) / 1200 + 1;
    base >>= k;
    c += 1200 * k;
  }
  int i = (c * 13981) >> 16;
  i = std::max(i, -255);
  return static_cast<uint32_t>(i >= 0 ? (base * (RefCentsTable(i) + 256)) >> 8
                                      : (base * (RefCentsTable(256 + i) + 256)) >> 9);
}

// The 9-tap high-pass: windowed sinc, negated, 1 added at the centre, normalized at half the rate.
std::array<double, 5> RefHighPassTaps(double f) {
  f = std::min(f, 0.8);
  std::array<double, 5> t{};
  t[4] = f;
  for (int k = 1; k <= 4; ++k) t[4 - k] = std::sin(k * kPi * f) / (k * kPi);
  for (int i = 0; i <= 4; ++i) t[i] = -t[i] * (0.54 - 0.46 * std::cos(i * kPi / 4));
  t[4] += 1;
  const double norm = std::fabs(t[4] + 2 * (-t[3] + t[2] - t[1] + t[0]));
  for (double& x : t) x /= norm;
  return t;
}

// ---- A caller effect: clips at a limit -----------------------------------------------------------
struct ClipNode {
  ProcessingNode h;
  float limit;
};
void ClipConstruct(ProcessingNode* node, void* user, int32_t) {
  reinterpret_cast<ClipNode*>(node)->limit = *static_cast<const float*>(user);
}
int32_t ClipProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  const float limit = reinterpret_cast<ClipNode*>(node)->limit;
  for (uint32_t i = 0; i < n; ++i) b[i] = std::clamp(a[i], -limit, limit);
  return r;
}

// ---- The reference ------------------------------------------------------------------------------
struct RefEffect {
  uint16_t key;
  double limit;
};

struct RefMember {
  std::vector<double> source;  // what the queued buffers decode to, in play order
  // Resampler: position in source frames (16.16 as whole and fraction), frames the decoder
  // has been asked for, and whether it was pulled from before.
  int64_t pos = 0;
  uint32_t fraction = 0;
  int64_t asked = 0;
  bool primed = false;
  // Decoder: frames it gave in its latest call (reported at its next) and those reported.
  int64_t latest = 0, reported = 0;
  bool lowPass = false;
  double lpC = 0, lpY = 0;
  bool highPass = false;
  std::array<double, 5> taps{};
  double past[8] = {};
  std::vector<RefEffect> effects;  // in insertion order
  double gains[6] = {}, targets[6] = {};
  bool changed = false;
  double last = 0;
  double S(int64_t j) const { return j >= 0 && j < static_cast<int64_t>(source.size()) ? source[size_t(j)] : 0.0; }
};

struct RefSound {
  int slot = -1;
  ChannelHandle handle = -1;
  int channels = 1;
  uint16_t rate = 0;
  bool cubic = false;
  bool playing = true;
  int64_t queued = 0;  // frames queued in all
  uint8_t volume = 127, dry = 127;
  double level = 1;  // channel volume, 0..1
  // A fade: from `fadeFrom` to `fadeTo` over `fadeTicks` ticks, `fadeDone` of them done.
  bool fading = false;
  double fadeFrom = 0, fadeTo = 0;
  int fadeTicks = 0, fadeDone = 0;
  int cents = 0;
  uint32_t multiplier = 4096;
  uint32_t ratio = 0x10000;
  uint16_t azimuth[2] = {};
  int16_t deviation[2] = {};
  std::vector<RefMember> members;
  // What the library reads.
  std::vector<uint64_t> record;
  std::vector<int16_t> pcm16;
  std::vector<int8_t> pcm8;
};

class RefMixer {
 public:
  RefMixer(int mode, uint32_t rate) : mMode(mode), mRate(rate), mPan(RefPanTable(mode)) {
    mChannels = mode == 0 ? 1 : mode == 1 ? 2 : mode == 2 ? 4 : 6;
  }
  int Channels() const { return mChannels; }
  uint32_t Rate() const { return mRate; }
  int Mode() const { return mMode; }
  std::vector<std::unique_ptr<RefSound>>& Sounds() { return mSounds; }

  double Volume(const RefSound& s) const { return 127.0 * s.volume * std::max(0.0, s.level) / 16129.0 * mMaster; }
  void ApplyGains(RefSound& s) {
    for (int k = 0; k < s.channels; ++k) {
      RefMember& m = s.members[size_t(k)];
      const int step = s.azimuth[k] >> 8;
      for (int c = 0; c < 6; ++c) {
        const double speaker = c < static_cast<int>(mPan.size()) ? mPan[size_t(c)][size_t(step)] / 255.0 : 0.0;
        m.targets[c] = Volume(s) * s.dry / 127.0 * (mMode == 3 && c == 5 ? 0.0 : speaker);
      }
      m.changed = true;
    }
  }
  void SetMaster(int volume) {
    mMaster = volume / 127.0;
    for (auto& s : mSounds)
      if (s->playing) ApplyGains(*s);
  }
  uint32_t Ratio(const RefSound& s) const {
    const uint32_t pitch = std::min<uint32_t>((s.multiplier * RefCentsToPitch(s.cents)) >> 12, 0xFFFF);
    return static_cast<uint32_t>(std::min<long long>(std::llround(pitch * (s.rate * 16.0 / mRate)), 0x40000));
  }
  // A stop: each member's last value times its current gain fades out over the next block.
  void Release(RefSound& s) {
    if (!s.playing) return;
    for (RefMember& m : s.members)
      for (int c = 0; c < mChannels; ++c) mResidual[c] += m.last * m.gains[c];
    s.playing = false;
  }

  // The output of `frames` frames, interleaved, before rounding.
  void Fill(std::vector<double>& out, uint32_t frames) {
    out.clear();
    while (frames > 0) {
      if (mBlockLeft == 0) {
        ++mBlocks;
        Tick();
        const uint64_t due = uint64_t{mRate} * mBlocks / 100;
        const uint32_t block = static_cast<uint32_t>(due - mEmitted) & ~15u;
        mBlockLeft = block;
        mEmitted += block;
        if (mBlocks >= 30000) mBlocks = mEmitted = 0;
        if (block == 0) continue;
      }
      const uint32_t m = std::min(mBlockLeft, frames);
      mBlockLeft -= m;
      for (uint32_t done = 0; done < m;) {
        const uint32_t piece = std::min<uint32_t>(m - done, 256);
        MixPiece(out, piece);
        done += piece;
      }
      frames -= m;
    }
  }

 private:
  void Tick() {
    for (auto& s : mSounds) {
      if (!s->playing || !s->fading) continue;
      ++s->fadeDone;
      s->level = s->fadeFrom + (s->fadeTo - s->fadeFrom) * s->fadeDone / s->fadeTicks;
      if (s->fadeDone >= s->fadeTicks) {
        s->level = s->fadeTo;
        s->fading = false;
      }
      if (s->level < 0) {
        Release(*s);
        continue;
      }
      ApplyGains(*s);
    }
  }

  // One pull of m frames through a member's chain; 0 when it has nothing now.
  int Chain(const RefSound& s, RefMember& v, uint32_t m, double* y) {
    const bool unity = s.ratio == 0x10000;
    const int h = s.cubic ? 1 : 0;
    const int64_t advance = unity ? m : static_cast<int64_t>((uint64_t{s.ratio} * m + v.fraction) >> 16);
    const int64_t demand = advance + (v.primed ? 0 : 4 - h);
    bool have = true;
    if (demand > 0) {
      v.reported += v.latest;
      const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(v.source.size()) - v.asked);
      const int64_t got = std::min(demand, left);
      v.latest = got;
      if (got == 0) {
        // Frames already pulled still play out against silence; else nothing now.
        bool pending = false;
        for (int j = 0; j < 4; ++j) pending = pending || v.S(v.pos - h + j) != 0;
        if (!v.primed || !pending) have = false;
      }
      if (have) v.asked += demand;
    }
    v.primed = true;
    if (!have) std::fill(y, y + m, 0.0);
    for (uint32_t i = 0; have && i < m; ++i) {
      const int64_t p = v.pos;
      const double f = v.fraction;
      if (unity) {
        y[i] = v.S(p);
        ++v.pos;
        continue;
      }
      if (s.cubic) {
        const double t = f * 4194087.0 / 274877906944.0;
        const double sm = v.S(p - 1), s0 = v.S(p), s1 = v.S(p + 1), s2 = v.S(p + 2);
        y[i] = s0 + 0.5 * t * (s1 - sm) + t * t * (sm - 2.5 * s0 + 2 * s1 - 0.5 * s2) +
               t * t * t * (1.5 * (s0 - s1) + 0.5 * (s2 - sm));
      } else {
        y[i] = v.S(p) + (v.S(p + 1) - v.S(p)) * f / 65536.0;
      }
      const uint32_t next = v.fraction + s.ratio;
      v.pos += next >> 16;
      v.fraction = next & 0xFFFF;
    }
    // Towards the output: effects keyed between the resampler and the high-pass, the
    // high-pass, the low-pass, then effects keyed below it; equal keys in insertion order.
    // With nothing from the resampler nothing plays, and the filters keep what they hold for
    // when the input gives frames again.
    auto effects = [&](uint16_t key) {
      for (const RefEffect& e : v.effects)
        if (e.key == key && have)
          for (uint32_t i = 0; i < m; ++i) y[i] = std::clamp(y[i], -e.limit, e.limit);
    };
    effects(100);
    if (v.highPass && have) {
      for (uint32_t i = 0; i < m; ++i) {
        double x[9];
        std::copy(v.past, v.past + 8, x);
        x[8] = y[i];  // x[8] is x[n], x[0] is x[n-8]
        const auto& t = v.taps;
        y[i] = t[0] * (x[8] + x[0]) + t[1] * (x[7] + x[1]) + t[2] * (x[6] + x[2]) + t[3] * (x[5] + x[3]) + t[4] * x[4];
        std::copy(x + 1, x + 9, v.past);
      }
    }
    if (v.lowPass && have)
      for (uint32_t i = 0; i < m; ++i) y[i] = v.lpY = (1 - v.lpC) * v.lpY + v.lpC * y[i];
    effects(20);
    return have ? static_cast<int>(m) : 0;
  }

  void MixPiece(std::vector<double>& out, uint32_t n) {
    double bus[6][256] = {};
    for (int c = 0; c < mChannels; ++c) {
      if (mResidual[c] != 0)
        for (uint32_t k = 0; k < 16 && k < n; ++k) bus[c][k] += mResidual[c] * (16 - k) / 17.0;
      mResidual[c] = 0;
    }
    double y[256];
    for (auto& s : mSounds) {
      if (!s->playing) continue;
      for (RefMember& v : s->members) {
        uint32_t d = 0;
        if (v.changed) {
          v.changed = false;
          if (n >= 16 && Chain(*s, v, 16, y) > 0) {
            v.last = y[15];
            for (int c = 0; c < mChannels; ++c)
              for (int k = 0; k < 16; ++k)
                bus[c][k] += (v.gains[c] + (v.targets[c] - v.gains[c]) * (k + 1) / 17.0) * y[k];
            d = 16;
          }
          std::copy(v.targets, v.targets + 6, v.gains);
        }
        if (d >= n) continue;
        if (Chain(*s, v, n - d, y) == 0) {
          v.last = 0;
          continue;
        }
        v.last = y[n - d - 1];
        for (int c = 0; c < mChannels; ++c)
          for (uint32_t k = 0; k < n - d; ++k) bus[c][d + k] += v.gains[c] * y[k];
      }
    }
    static const int kOrder1[] = {0}, kOrder2[] = {1, 0}, kOrder4[] = {3, 0, 2, 1}, kOrder6[] = {4, 1, 0, 5, 3, 2};
    const int* order = mChannels == 1 ? kOrder1 : mChannels == 2 ? kOrder2 : mChannels == 4 ? kOrder4 : kOrder6;
    for (uint32_t f = 0; f < n; ++f)
      for (int k = 0; k < mChannels; ++k) out.push_back(bus[order[k]][f]);
  }

  int mMode;
  uint32_t mRate;
  int mChannels;
  std::vector<std::array<int, 256>> mPan;
  double mMaster = 1.0;
  double mResidual[6] = {};
  uint32_t mBlocks = 0, mEmitted = 0, mBlockLeft = 0;
  std::vector<std::unique_ptr<RefSound>> mSounds;
};

// ---- The run ----------------------------------------------------------------------------------------
struct RunCase {
  uint32_t seed;
  int mode;
  uint32_t rate;
  uint8_t quality;
};

class MixModel : public SoundLib {
 protected:
  // Floats against doubles: a sample may differ by one step only when the reference lies
  // within this distance of the rounding boundary.
  static constexpr double kTieBand = 0.05;
  size_t mSaturated = 0;  // samples whose sum lay beyond the 16-bit range

  void Run(const RunCase& rc, int passes) {
    ASSERT_EQ(SetMixRate(0, static_cast<int32_t>(rc.rate)), 0);
    Config config;
    GetConfig(&config);
    config.writable.resamplingQuality = rc.quality;
    ASSERT_EQ(SetConfig(&config), 0);
    Start(rc.mode);
    ASSERT_EQ(Lib().mix.rate, rc.rate);
    RefMixer ref(rc.mode, rc.rate);
    ASSERT_EQ(Lib().outputChannels, ref.Channels());
    std::mt19937 rng(rc.seed);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % uint32_t(hi - lo + 1)); };
    std::vector<int16_t> out;
    std::vector<double> expect;
    size_t nearTies = 0, samples = 0, saturated = 0;
    for (int pass = 0; pass < passes; ++pass) {
      SCOPED_TRACE(testing::Message() << "seed " << rc.seed << " pass " << pass);
      LockMixer();
      const int ops = pick(0, 3) == 0 ? pick(1, 3) : 0;
      for (int op = 0; op < ops; ++op) Operate(ref, rng, pick);
      UnlockMixer();
      if (HasFatalFailure()) return;
      const uint32_t frames = 16u * static_cast<uint32_t>(pick(1, 64));
      out.assign(size_t(frames) * size_t(ref.Channels()), 0x5555);
      LockMixer();
      FillOutput(out.data(), frames);
      UnlockMixer();
      ref.Fill(expect, frames);
      ASSERT_EQ(expect.size(), out.size());
      for (size_t i = 0; i < out.size(); ++i) {
        const double e = expect[i];
        const double rounded = std::clamp(std::nearbyint(e), -32768.0, 32767.0);
        ++samples;
        saturated += std::fabs(e) > 32768;
        if (out[i] == rounded) continue;
        ASSERT_LE(std::fabs(e - out[i]), 0.5 + kTieBand)
            << "frame " << i / size_t(ref.Channels()) << " slot " << i % size_t(ref.Channels()) << " expected " << e;
        ++nearTies;
      }
      // Each sound's state and position: stopped or not, and frames queued less those its
      // decoder reported consumed.
      for (auto& s : ref.Sounds()) {
        LockMixer();
        const int32_t stopped = IsChannelStopped(s->handle);
        const int32_t queued = GetStreamQueuedBytes(s->slot);
        const int32_t volume = GetChannelVolume(s->handle);
        UnlockMixer();
        ASSERT_EQ(stopped, s->playing ? 0 : 1) << "slot " << s->slot;
        if (!s->playing) continue;
        ASSERT_EQ(queued, s->queued - s->members[0].reported) << "slot " << s->slot;
        const double level = s->level * 127;
        if (std::fabs(level - std::floor(level) - 0.5) > 1e-3) {
          ASSERT_EQ(volume, std::lround(level)) << "slot " << s->slot;
        }
      }
      // Stopped sounds leave their slots.
      for (auto it = ref.Sounds().begin(); it != ref.Sounds().end();) {
        if ((*it)->playing) {
          ++it;
          continue;
        }
        LockMixer();
        ASSERT_EQ(StopStream((*it)->slot), 0);
        ASSERT_EQ(CloseStream((*it)->slot), 0);
        UnlockMixer();
        it = ref.Sounds().erase(it);
      }
    }
    // Floats and doubles differ on few samples, and only by a step at a rounding boundary.
    EXPECT_LT(nearTies, samples / 1000 + 1);
    mSaturated += saturated;
  }

  template <typename Rng, typename Pick>
  void Operate(RefMixer& ref, Rng& rng, Pick& pick) {
    auto& sounds = ref.Sounds();
    int kind = pick(0, 14);
    if (kind > 11 || sounds.size() < 2) kind = 0;
    if (kind == 0) {
      if (sounds.size() < 6) StartSound(ref, rng, pick);
      return;
    }
    RefSound& s = *sounds[size_t(pick(0, int(sounds.size()) - 1))];
    if (!s.playing) return;
    const int32_t leader = s.handle & 0xFF;
    switch (kind) {
      case 1: {  // stop
        ASSERT_EQ(StopStream(s.slot), 0);
        ref.Release(s);
        break;
      }
      case 2: {  // channel volume
        const int v = pick(0, 127);
        ASSERT_EQ(SetChannelVolume(s.handle, v), leader);
        s.fading = false;
        if (s.level != v / 127.0) {
          s.level = v / 127.0;
          ref.ApplyGains(s);
        }
        break;
      }
      case 3: {  // fade, sometimes to below 0 (which stops the sound)
        const int v = pick(0, 4) == 0 ? -1 : pick(0, 127);
        int ticks = pick(1, 60);
        const double to = v / 127.0;
        // The tick the level falls below 0 must not hang on float rounding.
        auto clear = [&](int t) {
          for (int k = 1; k <= t; ++k)
            if (std::fabs(s.level + (to - s.level) * k / t) < 1e-4 && k != t) return false;
          return true;
        };
        while (!clear(ticks)) ++ticks;
        ASSERT_EQ(FadeChannelVolume(s.handle, ticks, v), leader);
        s.fading = true;
        s.fadeFrom = s.level;
        s.fadeTo = to;
        s.fadeTicks = ticks;
        s.fadeDone = 0;
        break;
      }
      case 4: {  // pitch
        const uint32_t m = pick(0, 3) == 0 ? 4096u : static_cast<uint32_t>(pick(0x400, 0x3000));
        const int32_t r = SetChannelPitch(s.handle, static_cast<int32_t>(m));
        ASSERT_EQ(r, m == s.multiplier ? 0 : leader);
        s.multiplier = m;
        s.ratio = ref.Ratio(s);
        break;
      }
      case 5: {  // position of a mono sound; a stereo one is left as it is
        const int az = pick(-0x8000, 0x7FFF);
        ASSERT_EQ(SetChannelPosition(s.handle, az, 0), leader);
        if (s.channels == 1) {
          s.azimuth[0] = ref.Mode() == 0 ? 0 : static_cast<uint16_t>(az + s.deviation[0]);
          ref.ApplyGains(s);
        }
        break;
      }
      case 6: {  // dry level
        const int v = pick(0, 127);
        ASSERT_EQ(SetChannelDryLevel(s.handle, v), leader);
        s.dry = static_cast<uint8_t>(v);
        ref.ApplyGains(s);
        break;
      }
      case 7: {  // master volume
        const int v = pick(40, 127);
        ASSERT_EQ(SetMasterVolume(v), 0);
        ref.SetMaster(v);
        break;
      }
      case 8: {  // low-pass: on, changed, or off at half the mix rate
        const int cutoff = pick(0, 3) == 0 ? 65535 : pick(800, 12000);
        ASSERT_EQ(SetChannelLowPass(s.handle, cutoff), leader);
        for (RefMember& m : s.members) {
          if (cutoff / (ref.Rate() / 2.0) >= 1) {
            m.lowPass = false;
            m.lpY = 0;
            continue;
          }
          if (!m.lowPass) m.lpY = 0;
          m.lowPass = true;
          m.lpC = std::round(2.0 * cutoff) / ref.Rate();
        }
        break;
      }
      case 9: {  // high-pass: on, changed, or off at 0
        const int cutoff = pick(0, 3) == 0 ? 0 : pick(50, 16000);
        ASSERT_EQ(SetChannelHighPass(s.handle, cutoff), leader);
        for (RefMember& m : s.members) {
          if (cutoff <= 0) {
            m.highPass = false;
            continue;
          }
          if (!m.highPass) std::fill(std::begin(m.past), std::end(m.past), 0.0);
          m.highPass = true;
          m.taps = RefHighPassTaps(2.0 * cutoff / ref.Rate());
        }
        break;
      }
      case 10: {  // a clipping effect keyed after the resampler or after the low-pass
        const uint16_t key = pick(0, 1) ? 100 : 20;
        static float limits[8];
        static int next = 0;
        float& limit = limits[next++ % 8];
        limit = static_cast<float>(pick(2000, 20000));
        EffectRecord e{ClipConstruct, sizeof(ClipNode), key, &limit, ClipProcess, nullptr};
        ASSERT_EQ(AddChannelEffect(s.handle, &e), leader);
        for (RefMember& m : s.members) m.effects.push_back({key, limit});
        break;
      }
      case 11: {  // the effect nearest the output of a key goes
        const uint16_t key = pick(0, 1) ? 100 : 20;
        ASSERT_EQ(RemoveChannelEffect(s.handle, key), leader);
        for (RefMember& m : s.members)
          for (size_t i = m.effects.size(); i-- > 0;)
            if (m.effects[i].key == key) {
              m.effects.erase(m.effects.begin() + static_cast<std::ptrdiff_t>(i));
              break;
            }
        break;
      }
      default: break;
    }
  }

  template <typename Rng, typename Pick>
  void StartSound(RefMixer& ref, Rng& rng, Pick& pick) {
    auto sp = std::make_unique<RefSound>();
    RefSound& s = *sp;
    s.channels = pick(1, 2);
    const bool eight = pick(0, 2) == 0;
    static const uint16_t kRates[] = {7919, 8000, 11025, 22050, 32000, 44100, 48000, 44100, 22050, 65535};
    s.rate = kRates[pick(0, 9)];
    s.cubic = Lib().config.writable.resamplingQuality >= 50;
    // The data: noise, a loud sine or a quiet one, per channel.
    const int length = pick(64, 5000);
    if (eight) s.pcm8.resize(size_t(length) * size_t(s.channels));
    else s.pcm16.resize(size_t(length) * size_t(s.channels));
    for (int c = 0; c < s.channels; ++c) {
      const int style = pick(0, 2);
      const double amp = style == 1 ? 32767 : pick(100, 20000), w = pick(1, 400) / 1000.0;
      for (int i = 0; i < length; ++i) {
        const double x = style == 0 ? (static_cast<int32_t>(rng() % 65536) - 32768) : amp * std::sin(w * i);
        const size_t at = size_t(c) * size_t(length) + size_t(i);
        if (eight) s.pcm8[at] = static_cast<int8_t>(std::clamp<long>(std::lround(x / 256), -128, 127));
        else s.pcm16[at] = static_cast<int16_t>(std::clamp<long>(std::lround(x), -32768, 32767));
      }
    }
    // Buffers: an intro, a loop section repeated, a tail.
    const int loopStart = pick(0, length - 2), loopEnd = pick(loopStart + 1, length);
    std::vector<std::pair<int, int>> pieces;
    pieces.push_back({0, loopEnd});
    for (int k = pick(0, 10); k > 0; --k) pieces.push_back({loopStart, loopEnd - loopStart});
    if (loopEnd < length) pieces.push_back({loopEnd, length - loopEnd});
    s.record.assign(size_t(GetStreamRecordSize(16)) / 8 + 1, 0);
    s.slot = OpenStream(nullptr, nullptr, nullptr, s.record.data(), static_cast<uint32_t>(s.record.size() * 8));
    ASSERT_GE(s.slot, 0);
    SoundParams snd;
    snd.volume = static_cast<uint8_t>(pick(0, 1) ? 127 : pick(40, 127));
    snd.basePitch = static_cast<int16_t>(pick(0, 2) == 0 ? 0 : pick(-1199, 1199));
    PlayParams play;
    play.volume = static_cast<uint8_t>(pick(0, 1) ? 127 : pick(30, 127));
    play.dryLevel = static_cast<uint8_t>(pick(40, 127));
    play.azimuth = static_cast<int16_t>(pick(-0x8000, 0x7FFF));
    play.pitchMultiplier = static_cast<uint16_t>(pick(0, 2) == 0 ? 4096 : pick(0x800, 0x2400));
    for (int k = 0; k < s.channels; ++k)
      snd.directions[k] = static_cast<int16_t>(pick(0, 1) ? RefNominal(ref.Mode(), k) : pick(-0x8000, 0x7FFF));
    SoundFormat format{s.rate, static_cast<uint8_t>(s.channels), eight ? kFormatPcm8 : kFormatPcm16};
    s.handle = PlayStream(s.slot, &format, &snd, &play);
    ASSERT_GE(s.handle, 0);
    for (const auto& [start, count] : pieces) {
      StreamBuffer b{};
      b.length = static_cast<uint32_t>(count);
      for (int c = 0; c < s.channels; ++c)
        b.data[c] = eight ? static_cast<const void*>(s.pcm8.data() + size_t(c) * size_t(length) + size_t(start))
                          : static_cast<const void*>(s.pcm16.data() + size_t(c) * size_t(length) + size_t(start));
      ASSERT_GE(QueueStreamBuffer(s.slot, &b), 0);
      s.queued += count;
    }
    // The reference's view of the same sound.
    s.volume = snd.volume;
    s.dry = play.dryLevel;
    s.level = play.volume / 127.0;
    s.cents = snd.basePitch;
    s.multiplier = play.pitchMultiplier;
    s.ratio = ref.Ratio(s);
    s.members.resize(size_t(s.channels));
    for (int k = 0; k < s.channels; ++k) {
      RefMember& m = s.members[size_t(k)];
      for (const auto& [start, count] : pieces)
        for (int i = start; i < start + count; ++i) {
          const size_t at = size_t(k) * size_t(length) + size_t(i);
          m.source.push_back(eight ? s.pcm8[at] * 256.0 : s.pcm16[at]);
        }
      const uint16_t nominal = s.channels == 1 ? 0 : RefNominal(ref.Mode(), k);
      s.deviation[k] = static_cast<int16_t>(static_cast<uint16_t>(snd.directions[k]) - nominal);
      const uint16_t base = s.channels == 1 ? static_cast<uint16_t>(play.azimuth) : RefLayout(ref.Mode(), s.channels, k);
      s.azimuth[k] = ref.Mode() == 0 ? 0 : static_cast<uint16_t>(base + s.deviation[k]);
    }
    ref.ApplyGains(s);
    for (RefMember& m : s.members) {
      std::copy(m.targets, m.targets + 6, m.gains);
      m.changed = false;
    }
    ref.Sounds().push_back(std::move(sp));
  }
};

TEST_F(MixModel, OutputStateAndPositionsFollowTheReferenceMixer) {
  const RunCase cases[] = {{101, 1, 44100, 25}, {202, 1, 32000, 75}, {303, 2, 22050, 25},
                           {404, 3, 48000, 75}, {505, 0, 44100, 75}, {606, 1, 11025, 25}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rate " << c.rate << " quality " << int(c.quality));
    JQSoundLibResetForTests();
    nJQDSound::JQManualSoundReset();
    SetMemoryBlock(0, mBlock.data(), static_cast<uint32_t>(mBlock.size()));
    Run(c, 1500);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(mSaturated, 1000u);  // the runs did reach the saturation
}

// ---- Channels from other threads while the mixer thread runs ----------------------------------------
// What the client keeps of each stream: guarded, like the program's voices, by the mixer lock,
// which the library's callbacks run under.
struct ClientStream {
  std::vector<uint64_t> record;
  std::vector<int16_t> data = std::vector<int16_t>(2 * 4096);
  int32_t slot = -1;
  ChannelHandle handle = -1;
  int64_t queued = 0;
  std::vector<const void*> order;  // first data pointers of the buffers queued, in order
  size_t doneNext = 0;
  bool doneInOrder = true;
};
struct ClientState {
  ClientStream streams[8];
  int32_t effectsMade = 0, effectsReleased = 0;
  bool queuedBytesInRange = true;
};
ClientState* gClient = nullptr;

void StreamBufferDone(const void* data, void* user) {
  auto* s = static_cast<ClientStream*>(user);
  if (s->doneNext >= s->order.size() || s->order[s->doneNext] != data) s->doneInOrder = false;
  ++s->doneNext;
}
void CountedConstruct(ProcessingNode* node, void* user, int32_t channel) {
  ClipConstruct(node, user, channel);
  ++gClient->effectsMade;
}
void CountedRelease(ProcessingNode*) { ++gClient->effectsReleased; }

// One thread starts, feeds and stops streams (some by fading them out, which the mixer thread
// ends); another changes whatever plays; the mixer thread mixes on the null device meanwhile.
// Every buffer is reported done once and in order, every effect node made is released, no
// queued count leaves its range, and once all is stopped every voice is free.
TEST(SoundMixThreads, ChannelsChangedFromOtherThreadsWhileTheMixerRuns) {
  JQSoundLibResetForTests();
  nJQDSound::JQForgetSoundBackendChoice();
  ASSERT_TRUE(nJQDSound::JQSelectSoundBackend("null"));
  JQSoundLibSetManualPasses(false);
  std::vector<uint8_t> block(1 << 20);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_EQ(StartOutput(0), 0);
  auto client = std::make_unique<ClientState>();
  gClient = client.get();
  for (size_t i = 0; i < client->streams[0].data.size(); ++i)
    for (ClientStream& s : client->streams) s.data[i] = static_cast<int16_t>((i * 7919) % 20000) - 10000;
  LockMixer();
  for (ClientStream& s : client->streams) {
    s.record.assign(size_t(GetStreamRecordSize(8)) / 8 + 1, 0);
    s.slot = OpenStream(StreamBufferDone, nullptr, &s, s.record.data(), static_cast<uint32_t>(s.record.size() * 8));
  }
  UnlockMixer();
  for (const ClientStream& s : client->streams) ASSERT_GE(s.slot, 0);

  std::atomic<bool> stop{false};
  std::atomic<int> lifecycleOps{0}, changeOps{0};
  std::thread lifecycle([&] {
    std::mt19937 rng(17);
    while (!stop.load()) {
      LockMixer();
      ClientStream& s = client->streams[rng() % 8];
      const bool live = s.handle >= 0 && IsChannelStopped(s.handle) == 0;
      if (!live) {
        if (s.handle >= 0) StopStream(s.slot);
        SoundFormat f{static_cast<uint16_t>(8000 + rng() % 40000), static_cast<uint8_t>(1 + rng() % 2), kFormatPcm16};
        SoundParams sp;
        PlayParams pp;
        pp.azimuth = static_cast<int16_t>(rng());
        s.order.clear();
        s.doneNext = 0;
        s.queued = 0;
        s.handle = PlayStream(s.slot, &f, &sp, &pp);
      }
      if (s.handle >= 0) {
        const uint32_t action = rng() % 8;
        if (action == 0) {
          StopStream(s.slot);
          s.handle = -1;
        } else if (action == 1) {
          FadeChannelVolume(s.handle, 1 + static_cast<int32_t>(rng() % 5), -1);
        } else {
          StreamBuffer b{};
          const uint32_t at = rng() % 3000;
          b.length = 1 + rng() % 1000;
          b.data[0] = s.data.data() + at;
          b.data[1] = s.data.data() + 4096 + at;
          if (QueueStreamBuffer(s.slot, &b) >= 0) {
            s.order.push_back(b.data[0]);
            s.queued += b.length;
          }
        }
        const int32_t queued = s.handle >= 0 ? GetStreamQueuedBytes(s.slot) : 0;
        if (queued < 0 || queued > s.queued) client->queuedBytesInRange = false;
      }
      UnlockMixer();
      ++lifecycleOps;
      std::this_thread::yield();
    }
  });
  std::thread changes([&] {
    std::mt19937 rng(29);
    static float limit = 6000.0f;
    const EffectRecord effect{CountedConstruct, sizeof(ClipNode), 100, &limit, ClipProcess, CountedRelease};
    while (!stop.load()) {
      LockMixer();
      const ChannelHandle h = client->streams[rng() % 8].handle;
      switch (rng() % 9) {
        case 0: SetChannelVolume(h, static_cast<int32_t>(rng() % 128)); break;
        case 1: SetChannelPitch(h, static_cast<int32_t>(0x400 + rng() % 0x3000)); break;
        case 2: SetChannelPosition(h, static_cast<int32_t>(rng() % 0x10000), 0); break;
        case 3: SetChannelLowPass(h, static_cast<int32_t>(rng() % 30000)); break;
        case 4: SetChannelHighPass(h, static_cast<int32_t>(rng() % 3000)); break;
        case 5: AddChannelEffect(h, &effect); break;
        case 6: RemoveChannelEffect(h, 100); break;
        case 7: SetMasterVolume(static_cast<int32_t>(64 + rng() % 64)); break;
        default: SetChannelDryLevel(h, static_cast<int32_t>(rng() % 128)); break;
      }
      UnlockMixer();
      ++changeOps;
      std::this_thread::yield();
    }
  });
  // Until the mixer thread has mixed a good many blocks while both threads worked.
  for (;;) {
    LockMixer();
    const uint32_t ticks = Lib().tick;
    UnlockMixer();
    if (ticks >= 60 && lifecycleOps.load() >= 2000 && changeOps.load() >= 2000) break;
    nJQWin::Sleep(5);
  }
  stop.store(true);
  lifecycle.join();
  changes.join();
  LockMixer();
  for (ClientStream& s : client->streams) {
    EXPECT_EQ(StopStream(s.slot), 0);
    EXPECT_TRUE(s.doneInOrder) << s.slot;
    EXPECT_EQ(CloseStream(s.slot), 0);
  }
  EXPECT_TRUE(client->queuedBytesInRange);
  EXPECT_GT(client->effectsMade, 0);
  EXPECT_EQ(client->effectsReleased, client->effectsMade);
  for (int32_t i = 0; i < Lib().voiceTotal; ++i) EXPECT_EQ(Lib().voices[i].state, 0) << i;
  for (int32_t i = 0; i < Lib().mix.recordCount; ++i) EXPECT_EQ(Lib().mix.records[i].head, nullptr) << i;
  UnlockMixer();
  EXPECT_EQ(StopOutput(), 0);
  gClient = nullptr;
  nJQDSound::JQForgetSoundBackendChoice();
}

}  // namespace nJQMixModelTest
