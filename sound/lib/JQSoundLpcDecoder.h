// The linear-predictive frame decoder of the library's compressed format codes 4 and 22: a
// bit stream of 432-sample frames, each rebuilt from 12 reflection coefficients (an all-pole
// synthesis filter of order 12), a long-term predictor per 108-sample subframe and an
// entropy-coded residual. The streamed decoder node feeds it buffers; the UTM0 stream reader
// hands it a whole record's data.
//
// The decoder never leaves its buffers: a long-term lag that reaches before the history
// reads zeros, a patch is cut at the frame's end, and where the data's size is known the bit
// reader stops at its end (reading zeros) and reports it through Failed().
#pragma once
#include <cstddef>
#include <cstdint>

namespace nJQSound {

// The reflection coefficients of the 6-bit indices (0..63); 5-bit indices j use entry 16 + j.
extern const float kLpcReflectionTable[64];

// The direct-form coefficients c1..c12 (y[n] = e[n] + sum ck y[n - k]) of the all-pole
// lattice with reflection coefficients k1..k12 (k1 nearest the output). In double precision:
// with reflection coefficients near +-1 the order-12 direct form is so sensitive to rounding
// that single precision moves its poles outside the unit circle and a stable filter runs away.
void LpcLatticeToDirect(const double k[12], double c[12]);

class LpcFrameDecoder {
 public:
  static constexpr uint32_t kOrder = 12;
  static constexpr uint32_t kFrameSamples = 432;
  static constexpr uint32_t kSubframeSamples = 108;
  static constexpr uint32_t kHistorySamples = 324;
  static constexpr uint32_t kBlockSamples = 12;
  static constexpr size_t kUnknownSize = SIZE_MAX;

  // The bit reader's state, for a stream that continues or restarts across buffers.
  struct State {
    uint32_t bits;    // bit buffer
    uint32_t count;   // valid bits in it
    size_t cursor;    // next byte of the data
    bool reset;       // the next Open reads a header
  };

  LpcFrameDecoder();

  // Takes a buffer of `bytes` bytes (kUnknownSize when the caller cannot tell) holding
  // `samples` samples. -1 when there is no data or samples of the previous buffer are still
  // pending. In continuous mode the first byte is a frame marker (0xEE: a patch follows the
  // first frame); the bit reader starts on the next byte and, with the reset flag set, the
  // header is read (and the flag cleared).
  int32_t Open(const uint8_t* data, size_t bytes, uint32_t samples);
  // Hands out up to n samples, no more than remain of the buffer, decoding a new frame
  // whenever the current one is used up. Fewer when the data ends or fails.
  uint32_t Decode(float* out, uint32_t n);

  State GetState() const { return {mBits, mCount, mCursor, mReset}; }
  void SetState(const State& s);
  void SetReset(bool reset) { mReset = reset; }
  bool GetReset() const { return mReset; }
  void SetContinuous(bool on) { mContinuous = on; }
  bool GetContinuous() const { return mContinuous; }

  // A frame needed bits past the data's end (its samples are not handed out).
  bool Failed() const { return mFailed; }
  // The data holds no further frame (fewer than 8 unread bits at a frame boundary).
  bool DataEnded() const { return mDataEnded; }
  uint32_t SamplesPending() const { return mPending; }
  uint32_t FrameSamplesLeft() const { return mFrameLeft; }

  // Header values (for tests).
  bool HalfRate() const { return mHalfRate; }
  uint32_t Threshold() const { return mThreshold; }
  const float* Steps() const { return mSteps; }

 private:
  void RefillBits(uint32_t need);  // until at least `need` bits are held
  uint32_t GetBits(uint32_t n);  // n <= 8
  uint32_t GetBit() { return GetBits(1); }
  uint32_t RealBits() const;
  void AlignToByte();
  void ReadHeader();
  // Decodes the next frame into mFrame; false when its bits ran past the data's end.
  bool DecodeFrame();
  int32_t ReadResidual(uint32_t& state, uint32_t& zeros);
  void ReadSubframeResidual(float* r, uint32_t count, bool variable);
  void ApplyPatch();

  // Bit reader.
  const uint8_t* mData = nullptr;
  size_t mSize = 0;
  size_t mCursor = 0;
  uint32_t mBits = 0;
  uint32_t mCount = 0;
  uint32_t mReal = 0;  // of the valid bits, those that came from the data (the rest are padding)
  bool mOverrun = false;

  // Header.
  bool mHalfRate = false;
  uint32_t mThreshold = 32;
  float mSteps[64] = {};

  double mCoefficients[kOrder] = {};  // reflection coefficients in use
  double mSynthesis[kOrder] = {};     // y[n-1] .. y[n-12]
  float mExcitation[kHistorySamples + kFrameSamples] = {};
  float mFrame[kFrameSamples] = {};

  uint32_t mFrameLeft = 0;
  uint32_t mPending = 0;
  bool mReset = true;
  bool mContinuous = false;
  bool mPatchPending = false;
  bool mFirstFrameOfBuffer = false;
  bool mFailed = false;
  bool mDataEnded = false;
};

}  // namespace nJQSound
