// Processing nodes of the software mixer: the kernels, the output converter, the resampler,
// the one-pole and FIR filters and the time-stretch node, and the chain operations.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Without this macro MulAddSse falls back to MulAddScalar, so callers can pick either kernel on
// every platform.
#define JQ_SOUND_HAVE_SSE 1
#endif

#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

namespace {
constexpr double kNodePi = 3.14159265358979323846;

// T must begin with a ProcessingNode called h, because the process functions cast the node pointer
// back to T. The zeroed memory is also the start state: empty history, phase 0, not primed. The
// extra bytes follow T and are zeroed too.
template <typename T>
T* NewNode(uint16_t key, NodeProcessFn process, NodeReleaseFn release = nullptr, uint32_t extra = 0) {
  auto* n = static_cast<T*>(PoolAlloc(static_cast<uint32_t>(sizeof(T)) + extra));
  if (!n) return nullptr;
  std::memset(static_cast<void*>(n), 0, sizeof(T) + extra);
  n->h.process = process;
  n->h.release = release;
  n->h.key = key;
  return n;
}
}  // namespace

// ---- Kernels ----------------------------------------------------------------------------------
// Product and sum are separate float operations (never fused), so both forms round alike.
void MulAddScalar(float* dst, const float* src, float gain, uint32_t n) {
  // Adds to what dst already holds, which is how voices pile up on a bus. Groups of four come
  // first, then the rest singly: 10 frames are two groups and two singles.
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float p0 = gain * src[i], p1 = gain * src[i + 1], p2 = gain * src[i + 2], p3 = gain * src[i + 3];
    dst[i] += p0;
    dst[i + 1] += p1;
    dst[i + 2] += p2;
    dst[i + 3] += p3;
  }
  for (; i < n; ++i) {
    const float p = gain * src[i];
    dst[i] += p;
  }
}

void MulAddSse(float* dst, const float* src, float gain, uint32_t n) {
#ifdef JQ_SOUND_HAVE_SSE
  uint32_t i = 0;
  // The low four bits of the OR are zero only if both addresses are 16-byte aligned, as the
  // aligned loads require. MixBlock keeps this by offsetting its buses by 0 or 16 floats.
  const bool aligned = ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) == 0;
  if (aligned) {
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 16 <= n; i += 16) {
      __m128 a0 = _mm_load_ps(dst + i), a1 = _mm_load_ps(dst + i + 4), a2 = _mm_load_ps(dst + i + 8),
             a3 = _mm_load_ps(dst + i + 12);
      a0 = _mm_add_ps(a0, _mm_mul_ps(g, _mm_load_ps(src + i)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(g, _mm_load_ps(src + i + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(g, _mm_load_ps(src + i + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(g, _mm_load_ps(src + i + 12)));
      _mm_store_ps(dst + i, a0);
      _mm_store_ps(dst + i + 4, a1);
      _mm_store_ps(dst + i + 8, a2);
      _mm_store_ps(dst + i + 12, a3);
    }
  }
  const __m128 g1 = _mm_set_ss(gain);
  // Takes the frames left over from the groups of 16, or the whole run when a pointer is
  // unaligned.
  for (; i < n; ++i) {
    const __m128 r = _mm_add_ss(_mm_load_ss(dst + i), _mm_mul_ss(g1, _mm_load_ss(src + i)));
    _mm_store_ss(dst + i, r);
  }
#else
  MulAddScalar(dst, src, gain, n);
#endif
}

void Convert16(float* dst, const int16_t* src, uint32_t n) {
  // No scaling: samples stay in the 16-bit range as floats, so full scale is about 32767 and not
  // 1.0.
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (uint32_t k = 0; k < 8; ++k) dst[i + k] = static_cast<float>(src[i + k]);
  for (; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

int16_t ConvertSample(float x) {
  // Adding 1.5 x 2^23 leaves the rounded integer in the low mantissa bits. That form wraps
  // beyond about 2^19, so larger values are brought into range first (they saturate alike).
  if (!(x < 65536.0f)) x = x != x ? 0.0f : 65536.0f;
  if (x < -65536.0f) x = -65536.0f;
  // At this size neighbouring floats are 1 apart, so the addition itself rounds to a whole number.
  const float y = x + 12582912.0f;
  uint32_t bits;
  std::memcpy(&bits, &y, 4);
  const uint32_t low = bits & 0xFFFFF;
  // The low 20 bits hold the value in two's complement; those that fit 16 bits lie up to 0x7FFF or
  // from 0xF8000. 40000 is 0x9C40, with bit 19 clear, and gives 32767. -40000 is 0xF63C0, with bit
  // 19 set, and gives -32768.
  if (low > 0x7FFF && low < 0xF8000) return (low & 0x80000) ? int16_t{-32768} : int16_t{32767};
  return static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFF));
}

int32_t PullInput(ProcessingNode* node, uint32_t frames, float* a, float* b) {
  if (!node->input) return static_cast<int32_t>(frames);
  // The buffers swap roles at each link: the input writes its result into this node's a and uses b
  // as scratch, then this node reads a and writes b. Without an input, a already holds the
  // samples.
  return node->input->process(node->input, frames, b, a, node->channel);
}

void FreeNode(ProcessingNode* node) {
  if (!node) return;
  // The node's own release runs first, while its fields can still be read.
  if (node->release) node->release(node);
  PoolFree(node);
}

// ---- Chains -----------------------------------------------------------------------------------
void InsertNode(ProcessingNode** head, ProcessingNode* node) {
  // The list runs from the output end, smallest key first, towards the input. A node with a key
  // already present goes on the output side of the old one, so FindNode meets the newest first.
  ProcessingNode* before = nullptr;  // output side
  ProcessingNode* at = *head;
  while (at && at->key < node->key) {
    before = at;
    at = at->input;
  }
  node->input = at;
  node->output = before;
  if (at) at->output = node;
  if (before) before->input = node;
  else *head = node;
}

void UnlinkNode(ProcessingNode** head, ProcessingNode* node) {
  // The head moves only when the node is the head. Clearing the links at the end lets the node be
  // freed or inserted again without touching old neighbours.
  if (node->output) node->output->input = node->input;
  else if (*head == node) *head = node->input;
  if (node->input) node->input->output = node->output;
  node->input = node->output = nullptr;
}

ProcessingNode* FindNode(ProcessingNode* head, uint16_t key) {
  for (ProcessingNode* n = head; n; n = n->input)
    if (n->key == key) return n;
  return nullptr;
}

// ---- Output converter -----------------------------------------------------------------------------
namespace {
struct ConverterNode {
  ProcessingNode h;
};
int32_t ConverterProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  // Writes 16-bit samples into the float buffer, so this node belongs at the output end: a node
  // after it would read them as floats. All n frames are converted even if r is smaller, which
  // relies on the input padding the rest.
  auto* out = reinterpret_cast<int16_t*>(b);
  for (uint32_t i = 0; i < n; ++i) out[i] = ConvertSample(a[i]);
  return r;
}
}  // namespace

ProcessingNode* MakeOutputConverter(uint16_t key) {
  auto* n = NewNode<ConverterNode>(key, ConverterProcess);
  return n ? &n->h : nullptr;
}

// ---- Resampler -----------------------------------------------------------------------------------
float LinearKernel(const float* w, uint32_t pos, uint32_t fraction) {
  // The constant is 2^-32, turning the 32-bit fraction into 0 to 1. A fraction of 0x80000000
  // between 100 and 200 gives 150.
  const float s0 = w[pos], s1 = w[pos + 1];
  return s0 + (s1 - s0) * (static_cast<float>(fraction) * 2.3283064365386963e-10f);
}

float CubicKernel(const float* w, uint32_t pos, uint32_t fraction) {
  // Slightly less than 2^-16, so even the largest 16-bit fraction keeps t below 1.
  constexpr float kT = static_cast<float>(4194087.0 / 274877906944.0);
  const float t = static_cast<float>(fraction >> 16) * kT;
  // Reads one frame before pos and two after it, so w must point at least one frame into its
  // buffer; ResamplerProcess passes a + 1. The curve goes through s0 at t = 0 and reproduces a
  // straight line exactly.
  const float sm = w[static_cast<int32_t>(pos) - 1], s0 = w[pos], s1 = w[pos + 1], s2 = w[pos + 2];
  const float c1 = 0.5f * (s1 - sm);
  const float c2 = sm - 2.5f * s0 + 2.0f * s1 - 0.5f * s2;
  const float c3 = 1.5f * (s0 - s1) + 0.5f * (s2 - sm);
  const float tt = t * t;
  return s0 + t * c1 + tt * c2 + tt * t * c3;
}

namespace {
// The history is the window around the current position: the frame to play next sits at index 0
// for the linear kernel and at 1 for the cubic one, which also needs the frame before. Both paths
// of ResamplerProcess save it in this layout, so the ratio can change between calls.
struct ResamplerNode {
  ProcessingNode h;
  uint32_t ratio;  // 16.16
  uint16_t phase;
  bool primed;
  bool cubic;
  float history[4];
};

// The fraction fills 32 bits, so passing a whole frame shows up as unsigned wrap-around and nf < f
// is the carry. Ratio 0x18000 visits positions 0, 1.5, 3.
template <bool kCubic>
void RunKernel(const float* w, float* out, uint32_t n, uint32_t ratio, uint32_t& pos, uint32_t& fraction) {
  const uint32_t stepFraction = (ratio & 0xFFFF) << 16;
  const uint32_t stepWhole = ratio >> 16;
  uint32_t p = pos, f = fraction;
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = kCubic ? CubicKernel(w, p, f) : LinearKernel(w, p, f);
    const uint32_t nf = f + stepFraction;
    p += stepWhole + (nf < f ? 1u : 0u);
    f = nf;
  }
  pos = p;
  fraction = f;
}

int32_t ResamplerProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  auto* r = reinterpret_cast<ResamplerNode*>(node);
  if (n == 0) return 0;
  const uint32_t h = r->cubic ? 1 : 0;
  // After an end or a gap the window is silence but counts as primed, so input that returns later
  // starts from zeros and the look-ahead is not fetched a second time.
  auto fail = [&](int32_t result) {
    r->primed = true;
    std::memset(r->history, 0, sizeof(r->history));
    return result;
  };
  auto pull = [&](uint32_t m, float* dst) -> int32_t {
    // A low ratio may need no new input for a short block. That is a success, so it must not
    // return 0, which would mean the input is dry.
    if (m == 0) return 1;
    if (!node->input) return static_cast<int32_t>(m);
    return node->input->process(node->input, m, b, dst, node->channel);
  };
  // When the input has nothing now, frames it gave earlier may still wait in the history
  // (the look-ahead, or the window around the position): they play out against silence, as
  // they would if the input had given zeros, instead of being dropped.
  auto drain = [&](int32_t got, float* dst, uint32_t m) {
    if (got != 0 || !r->primed) return false;
    bool pending = false;
    for (float x : r->history) pending = pending || x != 0.0f;
    if (pending) std::memset(dst, 0, m * sizeof(float));
    return pending;
  };
  if (r->ratio == 0x10000) {
    // Passing through, kept 4 - h frames ahead so that a later ratio continues seamlessly.
    int32_t got;
    if (!r->primed) {
      got = pull(n + 4 - h, a);
    } else {
      for (uint32_t k = 0; k < 4 - h; ++k) a[k] = r->history[h + k];
      got = pull(n, a + (4 - h));
      if (drain(got, a + (4 - h), n)) got = static_cast<int32_t>(n);
    }
    if (got <= 0) return fail(got);
    std::memcpy(b, a, n * sizeof(float));
    // Starts h frames before the next one to play, giving the layout the next call expects
    // whichever path it takes.
    std::memcpy(r->history, a + n - h, sizeof(r->history));
    r->primed = true;
    return static_cast<int32_t>(n);
  }
  // Whole input frames the position moves over in this call. Ratio 0x18000 with n = 256 and phase
  // 0x8000 gives 384, and the half frame stays in the phase. The product is 64-bit so that long
  // blocks cannot overflow it.
  const uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(r->ratio) * n + r->phase) >> 16);
  int32_t got;
  if (r->primed) {
    std::memcpy(a, r->history, sizeof(r->history));
    // With the four history frames in front, a must hold needed + 4 floats, which is 4n + 4 at the
    // highest ratio.
    got = pull(needed, a + 4);
    if (drain(got, a + 4, needed)) got = static_cast<int32_t>(n);
  } else {
    // The cubic kernel has no frame before the very first one, so silence stands there.
    for (uint32_t k = 0; k < h; ++k) a[k] = 0;
    got = pull(needed + 4 - h, a + h);
  }
  if (got <= 0) return fail(got);
  uint32_t pos = 0;
  uint32_t fraction = static_cast<uint32_t>(r->phase) << 16;
  if (r->cubic) RunKernel<true>(a + h, b, n, r->ratio, pos, fraction);
  else RunKernel<false>(a + h, b, n, r->ratio, pos, fraction);
  // The low 16 bits of the fraction are zero, as both the start and the step were shifted up by
  // 16, so nothing is lost here.
  r->phase = static_cast<uint16_t>(fraction >> 16);
  std::memcpy(r->history, a + pos, sizeof(r->history));
  r->primed = true;
  return static_cast<int32_t>(n);
}
}  // namespace

ProcessingNode* MakeResampler(uint32_t ratio, bool cubic) {
  auto* n = NewNode<ResamplerNode>(kKeyResampler, ResamplerProcess);
  if (!n) return nullptr;
  // The cap bounds how much input one call pulls, and with it the scratch space ResamplerProcess
  // needs.
  n->ratio = std::min<uint32_t>(ratio, 0x40000);
  n->cubic = cubic;
  return &n->h;
}

void SetResamplerRatio(ProcessingNode* node, uint32_t ratio) {
  reinterpret_cast<ResamplerNode*>(node)->ratio = std::min<uint32_t>(ratio, 0x40000);
}

// ---- One-pole filter -------------------------------------------------------------------------------
namespace {
// y is the last output; it carries over between calls so that block borders are not heard.
struct OnePoleNode {
  ProcessingNode h;
  float a, b, y;
};
int32_t OnePoleProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  auto* f = reinterpret_cast<OnePoleNode*>(node);
  float y = f->y;
  // Each output is a times the previous output plus b times the input. With a = 0.75 and b = 0.25
  // a steady 1000 gives 250, 437.5 and so on towards 1000.
  for (uint32_t i = 0; i < n; ++i) b[i] = y = f->a * y + f->b * a[i];
  f->y = y;
  return r;
}
}  // namespace

ProcessingNode* MakeOnePole(float c, float g, uint16_t key) {
  auto* n = NewNode<OnePoleNode>(key, OnePoleProcess);
  if (!n) return nullptr;
  SetOnePole(&n->h, c, g);
  return &n->h;
}

void SetOnePole(ProcessingNode* node, float c, float g) {
  auto* f = reinterpret_cast<OnePoleNode*>(node);
  // With g = 1 the two coefficients add up to 1, so a steady level passes unchanged. c = 1 copies
  // the input. y is left alone, so a new cutoff does not jump.
  f->a = g * (1 - c);
  f->b = g * c;
}

// ---- FIR -------------------------------------------------------------------------------------------
FirTaps FirLowPass(float f) {
  // The filter is symmetric with nine taps, of which five are stored: t[4] is the centre and t[4 -
  // k] serves both frames at distance k. f is the cutoff as a share of half the sample rate.
  FirTaps t{};
  t.t[4] = f;
  for (int k = 1; k <= 4; ++k) t.t[4 - k] = static_cast<float>(std::sin(k * kNodePi * f) / (k * kNodePi));
  // The sum of all nine taps is the gain for a steady level, which the division brings to 1. At f
  // = 0 the sum is 0 and the taps stay zero.
  const float norm = std::fabs(t.t[4] + 2 * (t.t[3] + t.t[2] + t.t[1] + t.t[0]));
  if (norm > 0)
    for (float& x : t.t) x /= norm;
  return t;
}

FirTaps FirHighPass(float f) {
  f = std::min(f, 0.8f);
  FirTaps t{};
  t.t[4] = f;
  for (int k = 1; k <= 4; ++k) t.t[4 - k] = static_cast<float>(std::sin(k * kNodePi * f) / (k * kNodePi));
  // Turns the low-pass around: the windowed taps are negated, and adding 1 at the centre gives the
  // input minus its low part. The window rises from 0.08 at the outer tap to 1 at the centre.
  for (int i = 0; i <= 4; ++i) t.t[i] = -t.t[i] * static_cast<float>(0.54 - 0.46 * std::cos(i * kNodePi / 4));
  t.t[4] += 1;
  // The alternating signs give the gain at half the sample rate, where a high-pass should be at 1.
  const float norm = std::fabs(t.t[4] + 2 * (-t.t[3] + t.t[2] - t.t[1] + t.t[0]));
  if (norm > 0)
    for (float& x : t.t) x /= norm;
  return t;
}

// The taps are those of a low-pass at f2 minus one at f1, with the difference of two sines written
// as a product. For 0.2 and 0.6 the centre tap is 0.4 before scaling.
FirTaps FirBandPass(float f1, float f2) {
  f1 = std::min(f1, 0.8f);
  FirTaps t{};
  t.t[4] = f2 - f1;
  for (int k = 1; k <= 4; ++k)
    t.t[4 - k] = static_cast<float>(2 * std::cos(k * kNodePi * (f1 + f2) / 2) * std::sin(k * kNodePi * (f2 - f1) / 2) / (k * kNodePi));
  const float norm = std::fabs(t.t[4] + 2 * (t.t[3] + t.t[2] + t.t[1] + t.t[0]));
  if (norm > 0)
    for (float& x : t.t) x /= norm;
  return t;
}

namespace {
struct FirNode {
  ProcessingNode h;
  FirTaps taps;
  float past[8];  // x[n-8] .. x[n-1]
};
int32_t FirProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  auto* f = reinterpret_cast<FirNode*>(node);
  const float* t = f->taps.t;
  // The first eight outputs reach back into the previous call.
  float head[16];
  // Past inputs fill head[0..7] and new ones follow from head[8], so the tap for the first output
  // can reach eight frames back without a special case.
  std::memcpy(head, f->past, sizeof(f->past));
  const uint32_t lead = std::min<uint32_t>(n, 8);
  for (uint32_t i = 0; i < lead; ++i) head[8 + i] = a[i];
  auto tap = [&](const float* x) {  // x points at x[n]
    return t[0] * (x[0] + x[-8]) + t[1] * (x[-1] + x[-7]) + t[2] * (x[-2] + x[-6]) + t[3] * (x[-3] + x[-5]) +
           t[4] * x[-4];
  };
  for (uint32_t i = 0; i < lead; ++i) b[i] = tap(head + 8 + i);
  // From frame 8 on, the window lies wholly in a. It rereads inputs whose outputs are already
  // written, so a and b must not overlap.
  for (uint32_t i = 8; i < n; ++i) b[i] = tap(a + i);
  // Keep the last eight inputs.
  if (n >= 8) {
    std::memcpy(f->past, a + n - 8, sizeof(f->past));
  } else {
    // With n = 3 this keeps five old inputs and the three new ones.
    std::memcpy(f->past, head + n, sizeof(f->past));
  }
  return r;
}
}  // namespace

ProcessingNode* MakeFir(const FirTaps& taps, uint16_t key) {
  auto* n = NewNode<FirNode>(key, FirProcess);
  if (!n) return nullptr;
  n->taps = taps;
  return &n->h;
}

// The past inputs stay, so taps can be swapped while the voice plays.
void SetFir(ProcessingNode* node, const FirTaps& taps) { reinterpret_cast<FirNode*>(node)->taps = taps; }

// ---- Time-stretch ----------------------------------------------------------------------------------
namespace {
constexpr uint32_t kStretchIn = 2048;   // staged input frames
constexpr uint32_t kStretchOut = 1024;  // one step's output (at most 2 x 510)

// The table is kept by pointer, not copied, so it must outlive the node. error is the input
// consumed minus the input the factor calls for, and Decide keeps it near zero.
struct TimeStretchNode {
  ProcessingNode h;
  const uint8_t* table;
  uint32_t length;    // segment length L
  uint32_t covered;   // input frames the table covers
  uint32_t segments;  // splice bytes
  float factor;
  int32_t voice;
  // Decision state.
  uint32_t cursor;
  float error;
  uint32_t inputPos;
  // Staging.
  uint32_t inCount;
  uint32_t outPos, outCount;
  float in[kStretchIn];
  float out[kStretchOut];
};

// A copy of the decision fields, so that Decide can be run ahead without changing the node.
struct StretchState {
  uint32_t cursor;
  float error;
  uint32_t inputPos;
};

// look is the input that must be staged for the step and consume is how much of it is then
// dropped. look is larger for a repeat, whose last frames are used again.
struct StretchStep {
  uint32_t out, consume, look;
  uint32_t splice;  // frames repeated or skipped (0: plain copy)
  bool repeat;
};

bool StretchDone(const TimeStretchNode& t, const StretchState& s) {
  return t.length == 0 || s.cursor >= t.segments || s.inputPos >= t.covered;
}

// Picks the step that leaves the smaller error, with a splice winning ties. With L = 200, factor
// 0.5 and a table byte of 50, the splice is 150: copying would leave an error of 100, repeating
// 250 - 200 = 50. So 400 frames come out of 250, and the cursor moves two segments.
StretchStep Decide(const TimeStretchNode& t, StretchState& s) {
  const uint32_t L = t.length;
  const float e = t.factor * static_cast<float>(L);
  uint32_t splice = t.table[6 + s.cursor] + L / 2;
  StretchStep step{L, L, L, 0, false};
  const float copy = s.error + static_cast<float>(L) - e;
  if (t.factor < 1.0f) {
    splice = std::min(splice, L);  // a repeat reaches back no further than its segment
    const float rep = s.error + static_cast<float>(2 * L - splice) - 2 * e;
    if (std::fabs(rep) <= std::fabs(copy)) {
      s.error = rep;
      s.cursor += 2;
      step = {2 * L, 2 * L - splice, 2 * L, splice, true};
    } else {
      s.error = copy;
      s.cursor += 1;
    }
  } else {
    // Skipping consumes L + splice frames for L of output. With L = 200, splice 150 and factor 1.5
    // the error is 50 against -100 for a copy, so the skip is taken.
    const float skip = s.error + static_cast<float>(splice + L) - e;
    if (std::fabs(skip) <= std::fabs(copy)) {
      s.error = skip;
      s.cursor += 1;
      step = {L, L + splice, L + splice, splice, false};
    } else {
      s.error = copy;
      s.cursor += 1;
    }
  }
  s.inputPos += step.consume;
  return step;
}

int32_t TimeStretchProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  auto* t = reinterpret_cast<TimeStretchNode*>(node);
  // How many input frames the n frames need, on a copy of the decisions.
  StretchState sim{t->cursor, t->error, t->inputPos};
  uint32_t produced = t->outCount - t->outPos;
  uint32_t consumed = 0, needTotal = 0;
  while (produced < n) {
    if (StretchDone(*t, sim)) {
      needTotal = std::max(needTotal, consumed + (n - produced));
      break;
    }
    const StretchStep st = Decide(*t, sim);
    // The largest reach of the steps counts, not the sum of their looks, since a later step reuses
    // what an earlier one left staged. For the repeat in the example above, 400 frames are needed
    // though 250 are consumed.
    needTotal = std::max(needTotal, consumed + st.look);
    consumed += st.consume;
    produced += st.out;
  }
  const uint32_t need = needTotal > t->inCount ? needTotal - t->inCount : 0;
  if (need > 0) {
    const int32_t slot = FindVoiceStream(t->voice);
    if (slot >= 0) {
      const int32_t queued = GetStreamQueuedBytes(slot);
      // Waits before touching any state, so the next call repeats the same decisions once more has
      // been queued.
      if (queued >= 0 && static_cast<uint32_t>(queued) < need) return 0;
    }
  }
  // Pulls up to m more input frames into the staging (the input's scratch is `a`). Only the
  // frames the input says it produced are kept: a stream that ran short pads the rest with
  // zeros, which are not part of the sound (the queued count the wait above reads can run
  // ahead of the decoder by what it has not yet reported).
  auto pull = [&](uint32_t m) -> int32_t {
    if (!node->input) return 0;
    const int32_t r = node->input->process(node->input, m, a, t->in + t->inCount, node->channel);
    if (r > 0) t->inCount += std::min(static_cast<uint32_t>(r), m);
    return r;
  };
  uint32_t done = 0;
  int32_t last = 1;
  while (done < n) {
    // A step often makes more output than was asked for; the rest waits here and is handed out
    // before another step is decided.
    if (t->outPos < t->outCount) {
      const uint32_t m = std::min(t->outCount - t->outPos, n - done);
      std::memcpy(b + done, t->out + t->outPos, m * sizeof(float));
      t->outPos += m;
      done += m;
      continue;
    }
    StretchState st{t->cursor, t->error, t->inputPos};
    if (StretchDone(*t, st)) {
      // Beyond the table: straight through, staged frames first.
      if (t->inCount == 0) {
        last = pull(std::min(n - done, kStretchIn));
        if (last <= 0) break;
      }
      const uint32_t m = std::min(t->inCount, n - done);
      std::memcpy(b + done, t->in, m * sizeof(float));
      std::memmove(t->in, t->in + m, (t->inCount - m) * sizeof(float));
      t->inCount -= m;
      t->inputPos += m;
      done += m;
      continue;
    }
    // Decided on a copy and stored in the node only after the step has run. If the input falls
    // short, the next call comes to the same decision with the frames already staged.
    StretchState probe = st;
    const StretchStep step = Decide(*t, probe);
    if (t->inCount < step.look) {
      last = pull(step.look - t->inCount);
      if (last <= 0) break;
      // Short of the step's input: what came stays staged until the rest arrives.
      if (t->inCount < step.look) {
        last = 0;
        break;
      }
    }
    const uint32_t L = t->length;
    const float* in = t->in;
    float* out = t->out;
    // Dividing by L + 1 keeps both weights above 0 in each blended frame.
    const float span = static_cast<float>(L + 1);
    if (step.splice == 0) {
      std::memcpy(out, in, L * sizeof(float));
    } else if (step.repeat) {
      std::memcpy(out, in, L * sizeof(float));
      for (uint32_t k = 0; k < L; ++k) {
        const float w = static_cast<float>(k + 1) / span;
        // Fades from the second segment back to the input splice frames earlier. The blend ends at
        // input frame 2L - splice, just where the next step begins.
        out[L + k] = in[L + k] * (1 - w) + in[L - step.splice + k] * w;
      }
    } else {
      for (uint32_t k = 0; k < L; ++k) {
        const float w = static_cast<float>(k + 1) / span;
        // Fades from the current input to the input splice frames further on, ending at L +
        // splice, the amount consumed.
        out[k] = in[k] * (1 - w) + in[step.splice + k] * w;
      }
    }
    // Moves what the next step still needs to the front; the ranges can overlap, hence memmove.
    std::memmove(t->in, t->in + step.consume, (t->inCount - step.consume) * sizeof(float));
    t->inCount -= step.consume;
    t->cursor = probe.cursor;
    t->error = probe.error;
    t->inputPos = probe.inputPos;
    t->outPos = 0;
    t->outCount = step.out;
  }
  // A negative result is passed on only if nothing was produced. Otherwise the frames made so far
  // go out first, padded with zeros, and the count returned covers the real ones.
  if (done == 0) return last < 0 ? last : 0;
  if (done < n) std::memset(b + done, 0, (n - done) * sizeof(float));
  return static_cast<int32_t>(done);
}
}  // namespace

ProcessingNode* MakeTimeStretch(const uint8_t* table, float factor, int32_t voice, uint16_t key) {
  auto* n = NewNode<TimeStretchNode>(key, TimeStretchProcess);
  if (!n) return nullptr;
  n->table = table;
  // Byte 1 is half the segment length, so L is at most 510, and a step's look of up to 1020 fits
  // the staging. Bytes 2 to 5 are the covered length, high byte first, and one splice byte per
  // whole segment follows. With byte 1 at 100 and 4096 covered, L is 200 and there are 20
  // segments.
  n->length = 2u * table[1];
  n->covered = (uint32_t{table[2]} << 24) | (uint32_t{table[3]} << 16) | (uint32_t{table[4]} << 8) | table[5];
  // A segment length of 0 would never advance: such a table passes its input through.
  n->segments = n->length ? n->covered / n->length : 0;
  n->voice = voice;
  SetTimeStretchFactor(&n->h, factor);
  return &n->h;
}

void SetTimeStretchFactor(ProcessingNode* node, float factor) {
  // At least 0.5 and at most 2, as one step can do no more than repeat or skip about one segment.
  reinterpret_cast<TimeStretchNode*>(node)->factor = std::clamp(factor, 0.5f, 2.0f);
}

}  // namespace nJQSound
