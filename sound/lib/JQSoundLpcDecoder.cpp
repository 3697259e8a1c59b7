// The linear-predictive frame decoder: bit reader, header, reflection coefficients,
// residual codes, long-term predictor, half-rate interpolation and the synthesis filter.
#include "sound/lib/JQSoundLpcDecoder.h"

#include <algorithm>
#include <cstring>

namespace nJQSound {

const float kLpcReflectionTable[64] = {
    0.0f,       -0.996776f, -0.990327f, -0.983879f, -0.977431f, -0.970982f, -0.964534f, -0.958085f,
    -0.951637f, -0.930754f, -0.90496f,  -0.879167f, -0.853373f, -0.827579f, -0.801786f, -0.775992f,
    -0.750198f, -0.724405f, -0.698611f, -0.670635f, -0.619048f, -0.56746f,  -0.515873f, -0.464286f,
    -0.412698f, -0.361111f, -0.309524f, -0.257937f, -0.206349f, -0.154762f, -0.103175f, -0.051587f,
    0.0f,       0.051587f,  0.103175f,  0.154762f,  0.206349f,  0.257937f,  0.309524f,  0.361111f,
    0.412698f,  0.464286f,  0.515873f,  0.56746f,   0.619048f,  0.670635f,  0.698611f,  0.724405f,
    0.750198f,  0.775992f,  0.801786f,  0.827579f,  0.853373f,  0.879167f,  0.90496f,   0.930754f,
    0.951637f,  0.958085f,  0.964534f,  0.970982f,  0.977431f,  0.983879f,  0.990327f,  0.996776f,
};

void LpcLatticeToDirect(const double k[12], double c[12]) {
  // The inverse filter A(z) = 1 + a1 z^-1 + ... grows one stage at a time:
  // a_m[i] = a_(m-1)[i] + k_m a_(m-1)[m - i], a_m[m] = k_m; the synthesis is 1 / A(z).
  double a[12] = {}, prev[12] = {};
  for (int m = 1; m <= 12; ++m) {
    std::memcpy(prev, a, sizeof(a));
    for (int i = 1; i < m; ++i) a[i - 1] = prev[i - 1] + k[m - 1] * prev[m - i - 1];
    a[m - 1] = k[m - 1];
  }
  for (int i = 0; i < 12; ++i) c[i] = -a[i];
}

LpcFrameDecoder::LpcFrameDecoder() = default;

void LpcFrameDecoder::SetState(const State& s) {
  mBits = s.bits;
  mCount = std::min<uint32_t>(s.count, 32);
  mReal = mCount;
  mCursor = std::min(s.cursor, mSize);
  mReset = s.reset;
}

// ---- Bit reader ---------------------------------------------------------------------------------
// Bits are taken least significant first; the next byte is added above the remaining bits
// when a field needs more bits than remain, never earlier: the streamed decoder does not know
// where its buffer ends, and a byte read ahead of need would lie past the end of a buffer
// whose last field ends in its last byte. Past the end of data of known size zero bytes are
// added instead, and a read that takes any of them marks the overrun.
void LpcFrameDecoder::RefillBits(uint32_t need) {
  while (mCount < need) {
    uint32_t byte = 0;
    if (mCursor < mSize) {
      byte = mData[mCursor++];
      if (mReal == mCount) mReal += 8;
    }
    mBits |= byte << mCount;
    mCount += 8;
  }
}

uint32_t LpcFrameDecoder::GetBits(uint32_t n) {
  RefillBits(n);
  const uint32_t v = mBits & ((1u << n) - 1);
  if (n > mReal) mOverrun = true;
  mReal = mReal > n ? mReal - n : 0;
  mBits >>= n;
  mCount -= n;
  return v;
}

uint32_t LpcFrameDecoder::RealBits() const {
  if (mSize == kUnknownSize) return UINT32_MAX;
  const size_t rest = (mSize - mCursor) * 8 + mReal;
  return rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest);
}

void LpcFrameDecoder::AlignToByte() {
  const uint32_t drop = mCount % 8;
  mBits >>= drop;
  mCount -= drop;
  mReal = mReal > drop ? mReal - drop : 0;
}

// ---- Buffers ------------------------------------------------------------------------------------
int32_t LpcFrameDecoder::Open(const uint8_t* data, size_t bytes, uint32_t samples) {
  if (!data || mPending > 0) return -1;
  mData = data;
  mSize = bytes;
  mCursor = 0;
  mBits = mCount = mReal = 0;
  mOverrun = mFailed = mDataEnded = false;
  mPending = samples;
  mFrameLeft = 0;
  mFirstFrameOfBuffer = true;
  if (mContinuous) {
    if (mSize == 0) {
      mOverrun = true;
    } else {
      mPatchPending = mData[0] == 0xEE;
      mCursor = 1;
    }
  }
  if (mReset) {
    ReadHeader();
    mReset = false;
  }
  if (mOverrun) {
    mFailed = true;
    mPending = 0;
  }
  return 0;
}

void LpcFrameDecoder::ReadHeader() {
  mHalfRate = GetBit() != 0;
  mThreshold = 32 - GetBits(4);
  const uint32_t q0 = GetBits(4);
  const uint32_t r = GetBits(6);
  mSteps[0] = static_cast<float>((q0 + 1) * 8);
  const float growth = 1.04f + static_cast<float>(r) * 0.001f;
  for (int i = 1; i < 64; ++i) mSteps[i] = mSteps[i - 1] * growth;
  std::memset(mCoefficients, 0, sizeof(mCoefficients));
  std::memset(mSynthesis, 0, sizeof(mSynthesis));
  std::memset(mExcitation, 0, sizeof(mExcitation));
}

uint32_t LpcFrameDecoder::Decode(float* out, uint32_t n) {
  n = std::min(n, mPending);
  uint32_t done = 0;
  while (done < n) {
    if (mFrameLeft == 0) {
      if (mFailed || mDataEnded || !DecodeFrame()) {
        // Nothing more comes from this buffer.
        mFailed = mFailed || mOverrun;
        mPending = 0;
        break;
      }
      mFrameLeft = kFrameSamples;
    }
    const uint32_t take = std::min(n - done, mFrameLeft);
    std::memcpy(out + done, mFrame + (kFrameSamples - mFrameLeft), take * sizeof(float));
    mFrameLeft -= take;
    mPending -= take;
    done += take;
  }
  return done;
}

// ---- Residual -------------------------------------------------------------------------------------
// One code of the two-state variable-length residual: its value, or a zero run (the count of
// zeros in `zeros`, value 0). `state` moves to the code's next state.
int32_t LpcFrameDecoder::ReadResidual(uint32_t& state, uint32_t& zeros) {
  zeros = 0;
  const uint32_t most = state == 0 ? 8 : 7;
  uint32_t ones = 0;
  while (ones < most && GetBit()) {
    ++ones;
    if (mOverrun) return 0;
  }
  // Codes of state 1 are those of state 0 with the first 1 left out, except 0 and +-1.
  int32_t magnitude;
  if (state == 0) {
    if (ones == 0) return GetBit() ? -1 : 0;
    if (ones == 1) return 1;
    magnitude = static_cast<int32_t>(ones);
  } else {
    if (ones == 0) {
      state = 0;
      if (!GetBit()) return 0;
      return GetBit() ? 1 : -1;
    }
    magnitude = static_cast<int32_t>(ones) + 1;
  }
  if (ones == most) {
    // Zero run: 6 bits n give n + 7 zeros.
    state = 0;
    zeros = GetBits(6) + 7;
    return 0;
  }
  state = 1;
  if (magnitude == 7) {
    // Large value: 7 + the 1 bits before the first 0, then a sign bit.
    while (GetBit()) {
      ++magnitude;
      if (mOverrun) return 0;
    }
  }
  return GetBit() ? magnitude : -magnitude;
}

void LpcFrameDecoder::ReadSubframeResidual(float* r, uint32_t count, bool variable) {
  uint32_t state = 0;
  uint32_t i = 0;
  while (i < count && !mOverrun) {
    if (!variable) {
      // Simple code: 0 gives 0, 10 gives -2, 11 gives +2.
      r[i++] = GetBit() ? (GetBit() ? 2.0f : -2.0f) : 0.0f;
      continue;
    }
    uint32_t zeros = 0;
    const int32_t v = ReadResidual(state, zeros);
    if (zeros > 0) {
      const uint32_t z = std::min(zeros, count - i);
      std::fill(r + i, r + i + z, 0.0f);
      i += z;
    } else {
      r[i++] = static_cast<float>(v);
    }
  }
}

// ---- Frame -----------------------------------------------------------------------------------------
bool LpcFrameDecoder::DecodeFrame() {
  // A frame boundary with less than a byte of data left: the data ends here.
  if (RealBits() < 8) {
    mDataEnded = true;
    return false;
  }
  if (mContinuous && !mFirstFrameOfBuffer) {
    // Each further frame starts at a byte boundary with its marker byte.
    AlignToByte();
    if (RealBits() < 8) {
      mDataEnded = true;
      return false;
    }
    mPatchPending = GetBits(8) == 0xEE;
  }
  mFirstFrameOfBuffer = false;

  double target[kOrder];
  uint32_t first = 0;
  for (uint32_t i = 0; i < kOrder; ++i) {
    if (i < 4) {
      const uint32_t index = GetBits(6);
      if (i == 0) first = index;
      target[i] = kLpcReflectionTable[index];
    } else {
      target[i] = kLpcReflectionTable[16 + GetBits(5)];
    }
  }
  const bool variable = first < mThreshold;

  float* e = mExcitation + kHistorySamples;
  for (uint32_t sf = 0; sf < 4; ++sf) {
    const uint32_t lag = GetBits(8);
    const float gain = static_cast<float>(GetBits(4)) / 15.0f;
    float scale = mSteps[GetBits(6)];
    float r[kSubframeSamples] = {};
    if (!mHalfRate) {
      ReadSubframeResidual(r, kSubframeSamples, variable);
    } else {
      const uint32_t phase = GetBit();
      const uint32_t fill = GetBit();
      float half[kSubframeSamples / 2] = {};
      ReadSubframeResidual(half, kSubframeSamples / 2, variable);
      for (uint32_t i = 0; i < kSubframeSamples / 2; ++i) r[phase + 2 * i] = half[i];
      if (fill == 0) {
        auto at = [&r](int32_t p) { return p >= 0 && p < static_cast<int32_t>(kSubframeSamples) ? r[p] : 0.0f; };
        float between[kSubframeSamples / 2];
        for (uint32_t i = 0; i < kSubframeSamples / 2; ++i) {
          const int32_t p = static_cast<int32_t>(1 - phase + 2 * i);
          between[i] = 0.01803268f * (at(p - 5) + at(p + 5)) - 0.11459156f * (at(p - 3) + at(p + 3)) +
                       0.59738594f * (at(p - 1) + at(p + 1));
        }
        for (uint32_t i = 0; i < kSubframeSamples / 2; ++i) r[1 - phase + 2 * i] = between[i];
        scale *= 0.5f;
      }
    }
    if (mOverrun) return false;
    // Long-term prediction from the excitation 108 + lag samples back; what lies before the
    // history reads as zero.
    for (uint32_t k = 0; k < kSubframeSamples; ++k) {
      const int32_t n = static_cast<int32_t>(sf * kSubframeSamples + k);
      const int32_t from = n - static_cast<int32_t>(kSubframeSamples + lag);
      const float past = from >= -static_cast<int32_t>(kHistorySamples) ? e[from] : 0.0f;
      e[n] = scale * r[k] + gain * past;
    }
  }
  if (mOverrun) return false;

  // Synthesis over blocks of 12: the coefficients move a quarter of the way before each of
  // blocks 0..2 and reach the new ones at block 3. The filter runs in double precision (see
  // LpcLatticeToDirect); the samples handed out are floats.
  double delta[kOrder];
  for (uint32_t i = 0; i < kOrder; ++i) delta[i] = (target[i] - mCoefficients[i]) / 4.0;
  double c[kOrder] = {};
  for (uint32_t b = 0; b < kFrameSamples / kBlockSamples; ++b) {
    if (b < 3) {
      for (uint32_t i = 0; i < kOrder; ++i) mCoefficients[i] += delta[i];
      LpcLatticeToDirect(mCoefficients, c);
    } else if (b == 3) {
      std::copy(target, target + kOrder, mCoefficients);
      LpcLatticeToDirect(mCoefficients, c);
    }
    for (uint32_t j = 0; j < kBlockSamples; ++j) {
      const uint32_t n = b * kBlockSamples + j;
      double y = e[n];
      for (uint32_t k = 0; k < kOrder; ++k) y += c[k] * mSynthesis[k];
      std::memmove(mSynthesis + 1, mSynthesis, (kOrder - 1) * sizeof(double));
      mSynthesis[0] = y;
      mFrame[n] = static_cast<float>(y);
    }
  }
  // The last 324 excitation samples are the next frame's history.
  std::memmove(mExcitation, mExcitation + kFrameSamples, kHistorySamples * sizeof(float));

  if (mContinuous && mPatchPending) {
    mPatchPending = false;
    ApplyPatch();
    if (mOverrun) return false;
  }
  return true;
}

// A patch at the byte boundary after its frame: big-endian 16-bit start and count, then that
// many big-endian 16-bit samples replacing the frame's from the start on (cut at its end).
void LpcFrameDecoder::ApplyPatch() {
  AlignToByte();
  auto be16 = [this] {
    const uint32_t hi = GetBits(8);
    return (hi << 8) | GetBits(8);
  };
  const uint32_t start = be16();
  const uint32_t count = be16();
  for (uint32_t i = 0; i < count && !mOverrun; ++i) {
    const int16_t v = static_cast<int16_t>(be16());
    if (start + i < kFrameSamples) mFrame[start + i] = v;
  }
}

}  // namespace nJQSound
