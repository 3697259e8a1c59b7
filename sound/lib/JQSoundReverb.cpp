// Software reverb: a graph of processing nodes built from a caller's reverb program (a
// variant per output channel count), run on the reverb bus every mix piece while voices send
// to it, its outputs added into the speaker buses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound/lib/JQSoundLibInternal.h"

namespace nJQSound {

namespace {
constexpr double kReverbPi = 3.14159265358979323846;
// Node runs per piece that a program may ask for. A node feeding several consumers runs once
// for each of them (a splitter's input once per two), so runs multiply along a graph: a few
// dozen nodes that each feed the next twice would run for ever under the library lock.
constexpr uint64_t kMaxReverbRuns = 1u << 16;
// Size in bytes of a node record, indexed by its kind byte. Validation and building both step
// through the records with this table, so node offsets agree only while they share it.
constexpr uint32_t kRecordBytes[10] = {4, 8, 4, 4, 8, 8, 4, 8, 4, 4};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The cast to int16_t carries the sign: bytes FF 00 give -256, which a gain record turns into
// -1.0.
int32_t Be16s(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// ---- Nodes ------------------------------------------------------------------------------------
// Feeds an unconnected input: silence.
int32_t SilenceProcess(ProcessingNode*, uint32_t n, float*, float* b, uint8_t) {
  std::memset(b, 0, n * sizeof(float));
  // Reports n, not 0: the nodes here take a result of 0 or less as no samples and stop early.
  return static_cast<int32_t>(n);
}
// One instance serves all unconnected inputs, since its process ignores the node and keeps no
// state. It is not in a graph's node array, so freeing a graph leaves it alone.
ProcessingNode gSilence = {SilenceProcess, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

// The header h comes first in each node struct, because the process functions cast the
// ProcessingNode pointer back to the struct.
struct InputNode {
  ProcessingNode h;
  const float* bus;
};
int32_t InputProcess(ProcessingNode* node, uint32_t n, float*, float* b, uint8_t) {
  auto* in = reinterpret_cast<InputNode*>(node);
  // ProcessReverb sets the bus on the first input node only; further input nodes keep the null
  // from their zeroed memory and give silence.
  if (in->bus) std::memcpy(b, in->bus, n * sizeof(float));
  else std::memset(b, 0, n * sizeof(float));
  return static_cast<int32_t>(n);
}

struct GainNode {
  ProcessingNode h;
  float gain;
};
int32_t GainProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  const float g = reinterpret_cast<GainNode*>(node)->gain;
  for (uint32_t i = 0; i < n; ++i) b[i] = a[i] * g;
  return r;
}

// Adder and splitter buffers are made at build time for the largest piece.
struct AdderNode {
  ProcessingNode h;
  float buffer[kPieceFrames];
};
// The first input is pulled straight into b. The second needs its own buffer: a is scratch for
// both pulls and b already holds the first result.
int32_t AdderProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  auto* ad = reinterpret_cast<AdderNode*>(node);
  // The clamp keeps the second pull inside the fixed buffer.
  n = std::min(n, kPieceFrames);
  const int32_t r1 = node->input->process(node->input, n, a, b, node->channel);
  // An input without samples counts as silence, so the other one is still heard. The adder returns
  // n even when neither input delivered.
  if (r1 <= 0) std::memset(b, 0, n * sizeof(float));
  const int32_t r2 = node->input2->process(node->input2, n, a, ad->buffer, node->channel);
  if (r2 > 0)
    for (uint32_t i = 0; i < n; ++i) b[i] += ad->buffer[i];
  return static_cast<int32_t>(n);
}

struct SplitterNode {
  ProcessingNode h;
  bool haveCopy;
  int32_t result;
  float copy[kPieceFrames];
};
// Calls alternate. The first runs the input, keeps a copy and sets haveCopy; the next replays the
// copy and clears the flag. Two consumers thus share one run of the input, and filters upstream of
// it advance their state once.
int32_t SplitterProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  auto* sp = reinterpret_cast<SplitterNode*>(node);
  n = std::min(n, kPieceFrames);
  if (!sp->haveCopy) {
    sp->result = node->input->process(node->input, n, a, b, node->channel);
    if (sp->result > 0) std::memcpy(sp->copy, b, n * sizeof(float));
    sp->haveCopy = true;
    return sp->result;
  }
  sp->haveCopy = false;
  // A result of 0 or less was stored without a copy, so the replay returns it and leaves b
  // untouched.
  if (sp->result <= 0) return sp->result;
  std::memcpy(b, sp->copy, n * sizeof(float));
  return sp->result;
}

struct AllPassNode {
  ProcessingNode h;
  float g;
  uint32_t length, pos;
  // The samples run on past the struct: the builder asks NewReverbNode for length extra floats
  // behind it.
  float line[1];  // length samples
};
// Delay line with feedback and feedforward of the same g. With g = 0.5 and an empty line, an input
// of 1 gives -0.5 at once and stores 1; length samples later the output is 1 - 0.5 * 0.5 = 0.75.
int32_t AllPassProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  auto* ap = reinterpret_cast<AllPassNode*>(node);
  const float g = ap->g;
  uint32_t i = ap->pos;
  for (uint32_t k = 0; k < n; ++k) {
    const float d = ap->line[i];
    // The tiny constant keeps the recirculating values out of the denormal range, where float
    // arithmetic can be very slow.
    const float w = d * g + a[k] + 1e-20f;
    b[k] = d - g * w;
    ap->line[i] = w;
    if (++i >= ap->length) i = 0;
  }
  // The position carries over to the next piece; it points at the oldest sample, the next one to
  // be read and overwritten.
  ap->pos = i;
  return r;
}

// Two-pole filter: y1 and y2 are the last two outputs, kept from piece to piece.
struct ResonatorNode {
  ProcessingNode h;
  bool through;
  float inGain, fb1, fb2;
  float y1, y2;
};
int32_t ResonatorProcess(ProcessingNode* node, uint32_t n, float* a, float* b, uint8_t) {
  const int32_t r = PullInput(node, n, a, b);
  if (r <= 0) return r;
  auto* rs = reinterpret_cast<ResonatorNode*>(node);
  if (rs->through) {
    std::memcpy(b, a, n * sizeof(float));
    return r;
  }
  float y1 = rs->y1, y2 = rs->y2;
  for (uint32_t k = 0; k < n; ++k) {
    const float y = rs->inGain * (a[k] + 1e-20f) + rs->fb1 * y1 + rs->fb2 * y2;
    b[k] = y;
    y2 = y1;
    y1 = y;
  }
  rs->y1 = y1;
  rs->y2 = y2;
  return r;
}

// Allocates a node of type T from the pool with extra bytes behind it, or returns null. Callers
// rely on the zeroing: delay lines start silent, filter history is clear, and null inputs tell the
// builder what is still unconnected.
template <typename T>
T* NewReverbNode(NodeProcessFn process, uint32_t extra = 0) {
  auto* n = static_cast<T*>(PoolAlloc(static_cast<uint32_t>(sizeof(T)) + extra));
  if (!n) return nullptr;
  std::memset(static_cast<void*>(n), 0, sizeof(T) + extra);
  n->h.process = process;
  return n;
}

// Trial division up to the square root, fast enough for the short lengths asked for at build time.
bool IsPrime(uint32_t x) {
  if (x < 2) return false;
  for (uint32_t d = 2; d * d <= x; ++d)
    if (x % d == 0) return false;
  return true;
}
}  // namespace

// Returns x itself when it is prime, otherwise the next one above: 14 gives 17.
uint32_t NextPrime(uint32_t x) {
  while (!IsPrime(x)) ++x;
  return x;
}

// Taylor series of sqrt(1 + x) up to the seventh power. It drifts from the true root near x = -1,
// giving about 0.209 where the root is 0, so putting std::sqrt here would change the level of
// resonators tuned close to 0 or to half the rate.
double SeriesSqrt1p(double x) {
  const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x, x6 = x5 * x, x7 = x6 * x;
  return 1 + x / 2 - x2 / 8 + x3 / 16 - 5 * x4 / 128 + 7 * x5 / 256 - 21 * x6 / 1024 + 33 * x7 / 2048;
}

uint32_t AllPassLineLength(uint32_t rate, int32_t ms) {
  // The division by 16 comes first and drops the remainder. At rate 48000, 100 ms gives 6, then
  // 288, whose next prime is 293, so the line has 4688 samples. Values below 16, negative ones
  // included, end at the minimum of 3 and give 48.
  const int64_t base = static_cast<int64_t>(rate) * (ms / 16) / 1000;
  return 16 * NextPrime(static_cast<uint32_t>(std::max<int64_t>(3, base)));
}

ResonatorCoefficients ResonatorSetUp(double rate, double centre, double bandwidth, double gain) {
  ResonatorCoefficients c{};
  // The tests are negated so that a NaN also selects pass-through. For a positive bandwidth the
  // last limit keeps r between -1 and 1, which the feedback needs in order to decay.
  c.through = !(centre > 0) || !(centre < rate / 2) || !(bandwidth < rate * 2 / kReverbPi);
  // r is the pole radius: a bandwidth of 480 at rate 48000 gives about 0.969, and fb2 about
  // -0.938. A wider band means a smaller r and a shorter ring.
  const double r = 1 - kReverbPi * bandwidth / rate;
  const double cc = (2 * r / (1 + r * r)) * std::cos(2 * kReverbPi * centre / rate);
  c.fb1 = 2 * r * cc;
  c.fb2 = -r * r;
  c.inGain = SeriesSqrt1p(-cc * cc) * (1 - r * r) * gain;
  return c;
}

// ---- Tables -------------------------------------------------------------------------------------
int32_t ReverbSlot(int32_t v, int32_t n, int32_t k) {
  // Maps output code k of a v-channel program to a slot counted from 1 on an n-channel output; 0
  // means the code goes nowhere. With v = 3 and n = 4, code 2 is dropped while codes 1 and 3 keep
  // their slots.
  if (k < 1 || k > 6 || v < 1 || v > 6 || n < v || n > 6) return 0;
  static const int8_t kV2[3][6] = {{1, 2, 0, 0, 0, 0}, {1, 3, 0, 0, 0, 0}, {1, 4, 0, 0, 0, 0}};
  static const int8_t kV3[3][6] = {{1, 2, 3, 0, 0, 0}, {1, 0, 3, 0, 0, 0}, {2, 1, 4, 0, 0, 0}};
  static const int8_t kV4[2][6] = {{1, 2, 3, 4, 0, 0}, {1, 3, 4, 5, 0, 0}};
  switch (v) {
    case 1: return k == 1 ? 1 : 0;
    // The rows stand for n = 2, n = 3 or 4, and n = 5 or 6.
    case 2: return kV2[n == 2 ? 0 : n <= 4 ? 1 : 2][k - 1];
    case 3: return kV3[n == 3 ? 0 : n == 4 ? 1 : 2][k - 1];
    case 4: return kV4[n == 4 ? 0 : 1][k - 1];
    case 5: return k <= 5 ? k : 0;
    default: return k;
  }
}

// Lists the further buses that repeat what the node of this bus produced, and returns how many.
// Buses count from 0 here, slots from 1. With v = 2 and n = 4, code 2 lands in slot 3, which is
// bus 2, and spreads to bus 3. At most five entries are written.
int32_t ReverbSpread(int32_t v, int32_t n, int32_t bus, int32_t out[6]) {
  int32_t count = 0;
  auto add = [&](std::initializer_list<int32_t> buses) {
    for (int32_t b : buses) out[count++] = b;
  };
  switch (v) {
    case 1:
      if (bus == 0)
        for (int32_t b = 1; b < n && b < 6; ++b) out[count++] = b;
      break;
    case 2:
      if (n == 3 && bus == 0) add({1});
      if (n == 4 && bus == 0) add({1});
      if (n == 4 && bus == 2) add({3});
      if (n >= 5 && bus == 0) add({1, 2});
      if (n >= 5 && bus == 3) add({4});
      break;
    case 3:
      if (n == 4 && bus == 0) add({1});
      if (n == 4 && bus == 2) add({3});
      if (n >= 5 && bus == 1) add({2});
      if (n >= 5 && bus == 3) add({4});
      break;
    case 4:
      if (n >= 5 && bus == 0) add({1});
      break;
    default: break;
  }
  return count;
}

// ---- Validation -----------------------------------------------------------------------------------
int32_t ValidateReverbProgram(const uint8_t* p, uint32_t length, int32_t channels, ReverbLayout* out) {
  // The header takes 56 bytes: the version in byte 2, six node counts from byte 8 and six link
  // counts from byte 32.
  if (!p || length < 56) return kSoundErrArgument;
  ReverbLayout lay{};
  lay.version = p[2];
  uint64_t off = 56;
  // The variants lie one after another, nodes and then links, so the offset of one is known only
  // after walking those before it. An error in any variant refuses the whole program, even if
  // another would have been chosen.
  for (int32_t v = 1; v <= 6; ++v) {
    lay.nodes[v] = Be32(p + 4 * (1 + v));
    lay.links[v] = Be32(p + 4 * (7 + v));
    lay.nodeOffset[v] = static_cast<uint32_t>(off);
    // Records: kinds 0..9, within the length, output codes 0..6 (both nibbles of a
    // splitter's code in newer programs). Each routed code makes the node run once a piece.
    std::vector<uint8_t> kinds;
    // Starts as the number of outputs a node is routed to; the pulls of its consumers are added
    // further down.
    std::vector<uint64_t> runs;
    for (uint32_t i = 0; i < lay.nodes[v]; ++i) {
      if (off + 2 > length) return kSoundErrArgument;
      const uint8_t kind = p[off];
      // The kind is tested first because it indexes the size table.
      if (kind > 9 || off + kRecordBytes[kind] > length) return kSoundErrArgument;
      const uint8_t code = p[off + 1];
      if (kind == 9 && lay.version > 10) {
        if ((code & 15) > 6 || (code >> 4) > 6) return kSoundErrArgument;
        // Code 0x21 counts two runs, 0x20 one.
        runs.push_back(((code & 15) != 0) + ((code >> 4) != 0));
      } else if (code > 6) {
        return kSoundErrArgument;
      } else {
        runs.push_back(code != 0);
      }
      kinds.push_back(kind);
      off += kRecordBytes[kind];
    }
    lay.linkOffset[v] = static_cast<uint32_t>(off);
    // Dividing the bytes that remain avoids the overflow that multiplying a huge link count by 12
    // could bring. The subtraction cannot wrap, as off has been held within length.
    if (lay.links[v] > (length - off) / 12) return kSoundErrArgument;
    // Links inside the variant, and no cycle among the links that take effect (processing
    // pulls inputs recursively); the depth of the pulls stays bounded.
    const uint32_t n = lay.nodes[v];
    std::vector<uint32_t> in1(n, UINT32_MAX), in2(n, UINT32_MAX);
    for (uint32_t l = 0; l < lay.links[v]; ++l, off += 12) {
      const uint8_t* r = p + off;
      const uint32_t src = Be32(r), dst = Be32(r + 4);
      if (src >= n || dst >= n) return kSoundErrArgument;
      const uint8_t sp = r[8], dp = r[9];
      // BuildReverbGraph skips the same links, and there too the first link to an input wins. The
      // rules must stay equal, or the checks below would pass a graph other than the one built.
      if ((sp != 1 && sp != 2) || (dp != 1 && dp != 2)) continue;
      uint32_t& slot = dp == 1 ? in1[dst] : in2[dst];
      if (slot == UINT32_MAX) slot = src;
    }
    // Kahn's order over source -> destination.
    std::vector<uint32_t> indegree(n, 0), depth(n, 1);
    std::vector<std::vector<uint32_t>> users(n);
    for (uint32_t d = 0; d < n; ++d)
      for (uint32_t s : {in1[d], in2[d]})
        if (s != UINT32_MAX) {
          users[s].push_back(d);
          ++indegree[d];
        }
    std::vector<uint32_t> ready, order;
    for (uint32_t d = 0; d < n; ++d)
      if (indegree[d] == 0) ready.push_back(d);
    while (!ready.empty()) {
      const uint32_t s = ready.back();
      ready.pop_back();
      order.push_back(s);
      for (uint32_t d : users[s]) {
        // The depth is the longest chain of nodes ending here, a node without sources counting 1.
        depth[d] = std::max(depth[d], depth[s] + 1);
        if (depth[d] > kMaxReverbDepth) return kSoundErrArgument;
        if (--indegree[d] == 0) ready.push_back(d);
      }
    }
    // Nodes on a cycle keep an open indegree and are never listed, so a short order means a cycle.
    if (order.size() != n) return kSoundErrArgument;
    // Runs per piece, consumers before their sources: an input node pulls nothing, only an
    // adder pulls its second input, a splitter pulls its input for every second call.
    uint64_t total = 0;
    // Going backwards, a node's runs are complete when its turn comes. Sixteen adders in a chain,
    // each taking the previous one on both inputs, make 1 + 2 + 4 and so on, 65535 runs, and pass
    // this limit; a seventeenth breaks it.
    for (size_t k = n; k-- > 0;) {
      const uint32_t d = order[k];
      total += runs[d];
      if (total > kMaxReverbRuns) return kSoundErrArgument;
      if (kinds[d] == 0) continue;
      // Rounded up: a splitter run three times pulls its input twice.
      const uint64_t pulls = kinds[d] == 9 ? (runs[d] + 1) / 2 : runs[d];
      // The cap of one above the limit stops the count from overflowing, yet still makes the total
      // fail.
      if (in1[d] != UINT32_MAX) runs[in1[d]] = std::min(runs[in1[d]] + pulls, kMaxReverbRuns + 1);
      if (kinds[d] == 8 && in2[d] != UINT32_MAX) runs[in2[d]] = std::min(runs[in2[d]] + pulls, kMaxReverbRuns + 1);
    }
  }
  // The variant for the output, else the highest smaller one.
  int32_t v = std::clamp(channels, 1, 6);
  while (v >= 1 && lay.nodes[v] == 0) --v;
  if (v < 1) return kSoundErrArgument;
  lay.variant = v;
  if (out) *out = lay;
  return 0;
}

// ---- Building and removing ------------------------------------------------------------------------
namespace {
// Frees the nodes first and the array after them. After a failed build the array still holds null
// entries, which go to FreeNode as well.
void FreeGraph(ProcessingNode** nodes, uint32_t count) {
  if (!nodes) return;
  for (uint32_t i = 0; i < count; ++i) FreeNode(nodes[i]);
  PoolFree(nodes);
}

// Expects a record that validation has passed. Fields are signed 16-bit values at bytes 2, 4 and
// 6, read only when the kind's record is long enough, because the last record may end where the
// program ends.
ProcessingNode* MakeReverbNode(const uint8_t* r, uint32_t rate) {
  const double R = rate;
  const int32_t p2 = Be16s(r + 2);
  const int32_t p4 = r[0] == 0 || kRecordBytes[r[0]] < 6 ? 0 : Be16s(r + 4);
  const int32_t p6 = kRecordBytes[r[0]] < 8 ? 0 : Be16s(r + 6);
  switch (r[0]) {
    case 0: {
      auto* n = NewReverbNode<InputNode>(InputProcess);
      return n ? &n->h : nullptr;
    }
    // Frequencies become fractions of half the sample rate, so 12000 at rate 48000 gives 0.5.
    // Gains are in 1/256 steps, so 256 is 1.0.
    case 1: return MakeOnePole(static_cast<float>(2.0 * p4 / R), static_cast<float>(p6 / 256.0), 0);
    case 2: return MakeFir(FirLowPass(static_cast<float>(2.0 * p2 / R)), 0);
    case 3: return MakeFir(FirHighPass(static_cast<float>(2.0 * p2 / R)), 0);
    case 4: return MakeFir(FirBandPass(static_cast<float>(2.0 * p4 / R), static_cast<float>(2.0 * p6 / R)), 0);
    case 5: {
      auto* n = NewReverbNode<ResonatorNode>(ResonatorProcess);
      if (!n) return nullptr;
      const ResonatorCoefficients c = ResonatorSetUp(R, p2, p4, p6 / 256.0);
      n->through = c.through;
      n->inGain = static_cast<float>(c.inGain);
      n->fb1 = static_cast<float>(c.fb1);
      n->fb2 = static_cast<float>(c.fb2);
      return &n->h;
    }
    case 6: {
      auto* n = NewReverbNode<GainNode>(GainProcess);
      if (!n) return nullptr;
      n->gain = static_cast<float>(p2 / 256.0);
      return &n->h;
    }
    case 7: {
      const uint32_t length = AllPassLineLength(rate, p4);
      auto* n = NewReverbNode<AllPassNode>(AllPassProcess, length * sizeof(float));
      if (!n) return nullptr;
      n->g = static_cast<float>((p2 >> 1) / 127.0);
      n->length = length;
      return &n->h;
    }
    case 8: {
      auto* n = NewReverbNode<AdderNode>(AdderProcess);
      return n ? &n->h : nullptr;
    }
    // Only kind 9 arrives here, since validation refused anything higher.
    default: {
      auto* n = NewReverbNode<SplitterNode>(SplitterProcess);
      return n ? &n->h : nullptr;
    }
  }
}
}  // namespace

// Frees the graph and returns the shared reverb state to none. No lock is taken here, so the
// caller must keep ProcessReverb from walking the nodes meanwhile.
void RemoveReverbGraph() {
  MixingState& m = Lib().mix;
  ReverbGraph& g = m.reverb;
  FreeGraph(g.nodes, g.count);
  g = ReverbGraph{};
  if (m.reverbBus) std::memset(m.reverbBus, 0, kPieceFrames * sizeof(float));
  m.reverbResidual = 0;
  m.reverbActive = false;
}

int32_t BuildReverbGraph(const ReverbProgram* program) {
  MixingState& m = Lib().mix;
  if (!m.built) return kSoundErrNotStarted;
  if (!program) return kSoundErrArgument;
  ReverbLayout lay;
  const int32_t valid = ValidateReverbProgram(program->bytes, program->length, m.channels, &lay);
  if (valid < 0) return valid;  // refused: the previous graph stays
  const uint8_t* p = program->bytes;
  const int32_t v = lay.variant;
  const uint32_t count = lay.nodes[v];
  // Everything is made before the previous graph goes: all or nothing.
  auto** nodes = static_cast<ProcessingNode**>(PoolAlloc(count * static_cast<uint32_t>(sizeof(ProcessingNode*))));
  if (!nodes) return kSoundErrNoResource;
  // The null entries let FreeGraph run on a half-filled array when a node cannot be made.
  std::memset(static_cast<void*>(nodes), 0, count * sizeof(ProcessingNode*));
  std::vector<uint8_t> kinds(count);
  uint32_t off = lay.nodeOffset[v];
  for (uint32_t i = 0; i < count; ++i) {
    kinds[i] = p[off];
    nodes[i] = MakeReverbNode(p + off, m.rate);
    if (!nodes[i]) {
      FreeGraph(nodes, count);
      return kSoundErrNoResource;
    }
    off += kRecordBytes[kinds[i]];
  }
  ReverbGraph g{};
  g.nodes = nodes;
  g.count = count;
  g.variant = v;
  g.inputIndex = -1;
  off = lay.nodeOffset[v];
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t code = p[off + 1];
    auto route = [&](int32_t k) {
      const int32_t slot = ReverbSlot(v, m.channels, k);
      // When two nodes are routed to one slot, the later record wins.
      if (k > 0 && slot > 0) g.slots[slot] = nodes[i];
    };
    if (kinds[i] == 9 && lay.version > 10) {
      route(code & 15);
      route(code >> 4);
    } else {
      route(code);
    }
    // Only the first input node is remembered, and so only that one gets the reverb bus.
    if (kinds[i] == 0 && g.inputIndex < 0) g.inputIndex = static_cast<int32_t>(i);
    off += kRecordBytes[kinds[i]];
  }
  for (uint32_t l = 0; l < lay.links[v]; ++l) {
    const uint8_t* r = p + lay.linkOffset[v] + 12 * l;
    ProcessingNode* src = nodes[Be32(r)];
    ProcessingNode* dst = nodes[Be32(r + 4)];
    const uint8_t sp = r[8], dp = r[9];
    if ((sp != 1 && sp != 2) || (dp != 1 && dp != 2)) continue;
    ProcessingNode*& input = dp == 1 ? dst->input : dst->input2;
    if (input) continue;  // taken: ignored
    input = src;
    dst->channel = sp;
    (sp == 1 ? src->output : src->output2) = dst;
  }
  // Unconnected inputs read silence.
  for (uint32_t i = 0; i < count; ++i) {
    if (kinds[i] == 0) continue;
    // Pulls call the input's process without a null test, so each node that pulls needs something
    // here; only adders pull a second input.
    if (!nodes[i]->input) nodes[i]->input = &gSilence;
    if (kinds[i] == 8 && !nodes[i]->input2) nodes[i]->input2 = &gSilence;
  }
  // The old graph must go before the new one is stored, because the removal frees whatever
  // m.reverb holds and clears the active flag.
  RemoveReverbGraph();
  m.reverb = g;
  // At 3000 ProcessReverb returns early, so a fresh graph does not run until the counter is
  // lowered.
  m.reverbIdle = 3000;
  std::memset(m.reverbBus, 0, kPieceFrames * sizeof(float));
  m.reverbActive = true;
  return 0;
}

// Pulls each routed node into scratch[1] and adds the result to its buses. A counter reset to 0
// buys 2999 pieces, enough for a tail to ring on, after which the graph rests.
void ProcessReverb(uint32_t n) {
  MixingState& m = Lib().mix;
  ReverbGraph& g = m.reverb;
  const uint32_t before = m.reverbIdle;
  // Stops at the top value; wrapping to 0 would wake an idle reverb.
  if (m.reverbIdle < 0xFFFFFFFFu) ++m.reverbIdle;
  if (before >= 2999) return;
  if (g.count > 0) {
    if (g.inputIndex >= 0) reinterpret_cast<InputNode*>(g.nodes[g.inputIndex])->bus = m.reverbBus;
    bool filled[6] = {};
    for (int32_t i = 0; i < m.channels; ++i) {
      // A bus already served by the spread of a lower one is skipped, even if it has a node of its
      // own.
      if (filled[i]) continue;
      ProcessingNode* node = g.slots[i + 1];
      if (!node) continue;
      const int32_t r = node->process(node, n, m.scratch[0], m.scratch[1], 0);
      int32_t buses[7];
      buses[0] = i;
      const int32_t count = 1 + ReverbSpread(g.variant, m.channels, i, buses + 1);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t b = buses[k];
        if (b >= m.channels) continue;
        if (r > 0) m.mulAdd(m.bus[b], m.scratch[1], 1.0f, n);
        // Marked even when the node gave no samples, so the slot is settled for this piece.
        filled[b] = true;
      }
    }
  }
  // The bus gathers by addition, so it has to be empty before the sends of the next piece.
  std::memset(m.reverbBus, 0, n * sizeof(float));
}

}  // namespace nJQSound
