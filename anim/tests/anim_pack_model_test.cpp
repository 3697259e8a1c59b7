// Packing checked against a second, independent encoder of the packed block:
// seeded editable animations (targets of every kind, channels of every type
// and of the attributes that pick each encoding, uniform frames, shared and
// optional channels, curves of no, one, many and equal keys, keys at the
// time limits, names of every length, IK chains and event keys) are packed
// by the resource and by the model below, and the two blocks must be the
// same bytes. The packed channels must evaluate like their sources within
// the encodings' precision, the editable records must read back to the same
// animation, and every cut or seeded damage of a packed record must be
// refused or read into a layout that stays inside its block.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"

using namespace animtest;

namespace {

// ---------------------------------------------------------------- model

// Little-endian output of the model.
struct sOut {
  // Holds the block as written so far. The writers below append at the end and keep the low bits
  // that fit, so a value too wide for its slot wraps without a sign: u8(299) stores 43.
  std::vector<uint8> b;
  void u8(uint32 v) { b.push_back(uint8(v)); }
  void u16(uint32 v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32 v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void f32(float32 f) {
    // The bits are copied rather than converted, so a float reaches the block exactly, the sign of
    // a zero included.
    uint32 v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  // Slots written with this word are compared like the rest, so the packer has to leave the same
  // four bytes there: F0, 05, BA, 11.
  void fill() { u32(0x11BA05F0); }
  void text(const std::string& s) {
    // The terminating zero is appended here but is not part of the lengths stored in the records,
    // so callers that add up text sizes add one per name.
    b.insert(b.end(), s.begin(), s.end());
    u8(0);
  }
  void pad(uint32 n) {
    // Padding counts upwards from zero: three bytes of it are 0, 1, 2.
    for (uint32 i = 0; i < n; ++i) u8(i);
  }
  // A name hash takes five bytes, the hash and a zero byte. The 70-byte chain and 43-byte IK
  // target sizes used in the statistics rest on that.
  void field(uint32 h) {
    u32(h);
    u8(0);
  }
};

// Fixed-point codes: scale, largest and smallest value of each encoding,
// baked (16-bit) and with a time (17-bit).
sint32 ModelQuantize(float32 v, uint32 encoding, bool timed) {
  float32 scale;
  sint32 hi, lo;
  // With these limits the largest codes fit their fields: 255 * 128 = 32640 in 16 signed bits, 511
  // * 128 = 65408 in 17. The default case serves encoding 3, the finest one. Encoding 4 stores
  // plain floats and does not come here.
  switch (encoding) {
    case 0:
      scale = 128;
      hi = timed ? 511 : 255;
      lo = timed ? -510 : -254;
      break;
    case 1:
      scale = timed ? 2048 : 1024;
      hi = 31;
      lo = -30;
      break;
    default:
      scale = timed ? 8192 : 4096;
      hi = 7;
      lo = -6;
      break;
  }
  // Values beyond the range are clamped, not wrapped. ModelCurve picks encodings 1 and 3 for peaks
  // already inside their limits, but the copies that ModelFit inserts for rotations can still lie
  // outside: a copy at -2280 is stored as -510 * 128.
  if (v > float32(hi)) return sint32(float32(hi) * scale);
  if (v < float32(lo)) return sint32(float32(lo) * scale);
  // Rounds to the nearest code with halves going away from zero, because the cast alone would cut
  // towards zero. For encoding 0, 0.3 gives 38.4 and code 38, and -0.3 gives -38.
  const float32 x = v * scale;
  return sint32(x < 0 ? x - 0.5f : x + 0.5f);
}

// Packs a slope into a sign bit, five exponent bits and ten mantissa bits. The mantissa keeps its
// leading one and is cut, not rounded, so the loss stays below 1/512 of the slope. Slope 1 becomes
// 2^22 after scaling, so e = 22 and m = 512, and the code is 22 * 1024 + 512 = 0x5A00.
uint16 ModelSlope(float32 s) {
  const float32 a = std::fabs(s);
  uint32 code = 0;
  // Slopes from 1023 up share the largest code. The limit also keeps the scaled value below 2^32,
  // so the conversion to uint32 on the other branch cannot overflow.
  if (a >= 1023.0f) {
    code = 0x7FFF;
  } else {
    const uint32 d = uint32(a * 4194304.0f);
    // Scaled values of 0 and 1 both code as zero, so slopes under 2^-21 are lost.
    if (d > 1) {
      uint32 e = 0;
      while ((uint64(d) >> (e + 1)) != 0) ++e;
      // Collects the ten bits from the leading one downwards. When the number has fewer than ten
      // bits, the places below its last bit are filled with zeros, which keeps the leading one at
      // bit 9.
      uint32 m = 0;
      for (uint32 bit = 0; bit < 10; ++bit) {
        m <<= 1;
        if (e >= bit && ((d >> (e - bit)) & 1)) m |= 1;
      }
      code = e * 1024 + m;
    }
  }
  // The sign is added last, so a tiny negative slope becomes 0x8000 and decodes to a zero with a
  // minus sign.
  if (s < 0) code |= 0x8000;
  return uint16(code);
}

// Undoes ModelSlope. Because the leading one is stored, no hidden bit is added: 0x5A00 gives 512 *
// 2^(22 - 31) = 1. ModelCurve compares slopes through this function, so it sees the differences
// that survive packing.
float32 ModelSlopeValue(uint16 code) {
  const float32 m = float32(code & 0x3FF) * std::pow(2.0f, float32(int((code >> 10) & 31) - 31));
  return code & 0x8000 ? -m : m;
}

// The position in this table is the number written into a channel's word, so the order is part of
// the format. The field has five bits, and 31 stands for an attribute that is not listed, which
// leaves no room for a 32nd entry.
const uint32 kModelAttributes[19] = {0x9B5B3506, 0xFB5B3383, 0x69C7EB40, 0xE9C7F1A6, 0xE9C7F1AD, 0x6B312A30, 0x09F5FDB0,
                                     0x09F5FDB6, 0x09F5FDBC, 0x09F5FDC0, 0x8C798726, 0xE9D24D51, 0x69DE427A, 0x29DE3049,
                                     0x49DE5331, 0x29DE5328, 0x4D40C014, 0x4D40C00F, 0x49E37821};

// The order of the table is the packed type number. A null or unlisted type gives 6, and all seven
// values fit the three bits the channel word has for them.
uint32 ModelTypeCode(cIChannelType* t) {
  cIChannelType* table[6] = {ChannelTypeF1(), ChannelTypeF3(),  ChannelTypeF4(),
                             ChannelTypeQ(),  ChannelTypeXYZ(), ChannelTypeF2()};
  for (uint32 i = 0; i < 6; ++i)
    if (t && table[i] == t) return i;
  return 6;
}

// Tells whether a channel is left out when the block is packed without optional channels. The
// attribute selects the list, so a body name under the face attribute does not count as optional.
// Whole names are compared without regard to case.
bool ModelOptional(cISharedChannel* c) {
  static const char* const body[] = {
      "r_longsleeve", "r_shortsleeve", "l_longsleeve", "l_shortsleeve", "r_pantsleg", "r_shorts", "l_pantsleg",
      "l_shorts",     "dress",         "ponytail",     "breathe_trans", "r_thumb0",   "r_thumb1", "r_thumb2",
      "r_index0",     "r_index1",      "r_pinky0",     "r_pinky1",      "l_thumb0",   "l_thumb1", "l_thumb2",
      "l_index0",     "l_index1",      "l_pinky0",     "l_pinky1",      "r_toe",      "l_toe"};
  static const char* const face[] = {"r_eye",     "l_eye",     "r_brow",      "l_brow",      "r_scrunch",
                                     "l_scrunch", "pinch",     "r_zcorner",   "l_zcorner",   "r_ycorner",
                                     "l_ycorner", "r_xcorner", "l_xcorner",   "zt_mouth",    "zb_mouth",
                                     "y_mouth",   "x_mouth",   "r_growl",     "l_growl",     "x_nose",
                                     "z_nose",    "y_nose",    "r_cheekpuff", "l_cheekpuff", "t_topgrow"};
  auto in = [&](const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (strcasecmp(list[i], c->GetName()) == 0) return true;
    return false;
  };
  const uint32 a = c->GetAttributeId();
  // The list lengths are written out by hand, so adding or removing a name above means changing
  // the number here too.
  if (a == 0x69C7EB40) return in(face, 25);
  if (a == 0xFB5B3383 || a == 0x9B5B3506) return in(body, 27);
  return false;
}

// Whole turns, cut towards zero: 350 gives 0, 400 gives 1 and -370 gives -1. ModelFraction returns
// what is left with its sign, so 400 leaves 40/360 and -370 leaves -10/360.
sint32 ModelTurns(float32 v) { return sint32(std::trunc(v / 360.0f)); }
float32 ModelFraction(float32 v) { return v / 360.0f - float32(ModelTurns(v)); }

// Rotation angles fitted into the range of their tangent kind.
void ModelFit(std::vector<sCubicKey>& keys, bool baked) {
  if (keys.empty()) return;
  // These limits are the ones ModelQuantize uses for encoding 0, and the span is their distance:
  // 255 + 254 = 509 and 511 + 510 = 1021. If the limits change in one place, they have to change
  // in the other.
  const float32 lo = baked ? -254.0f : -510.0f, hi = baked ? 255.0f : 511.0f, span = baked ? 509.0f : 1021.0f;
  float32 mn = keys[0].value, mx = keys[0].value;
  for (const auto& k : keys) {
    mn = std::min(mn, k.value);
    mx = std::max(mx, k.value);
  }
  // Angles that already fit are left untouched, even when they exceed a full turn.
  if (mn >= lo && mx <= hi) return;
  if (std::fabs(mx - mn) < span) {
    // When the spread fits, the first choice is one shift of whole turns for all keys, which
    // preserves the shape of the curve. The number of turns comes from the end with the larger
    // magnitude, or from the minimum when both are equal.
    sint32 k = ModelTurns(mx);
    if (!(std::fabs(mn) < std::fabs(mx))) k = ModelTurns(mn);
    // Baked angles between 255 and 360, or between -360 and -254, do not fit although their turn
    // count is zero, so a turn is chosen from the fraction of the minimum. Keys from -300 to -280
    // get k = -1 and move to 60 to 80.
    if (baked && ModelTurns(mn) == 0 && ModelTurns(mx) == 0) {
      if (ModelFraction(mn) > 0.5f)
        k = 1;
      else if (ModelFraction(mn) < 0.5f)
        k = -1;
      else
        k = ModelFraction(mx) < 0.5f ? 1 : 0;
    }
    const float32 shift = (mn < lo || mx > hi) ? -360.0f * float32(k) : 0.0f;
    // The limit on k is 1 for baked and 2 for timed keys, and negative counts are bounded by the
    // range test alone. Timed keys from 400 to 600 have k = 1 and move to 40 to 240. Baked keys
    // from 300 to 320 have k = 1, fail here and are wrapped one by one below.
    if (k < sint32(span / 360.0f) && mn + shift > lo && mn + shift < hi && mx + shift > lo && mx + shift < hi) {
      for (auto& key : keys) key.value += shift;
      return;
    }
  }
  auto outside = [&](float32 v) { return v < lo || v > hi; };
  // Baked keys are wrapped independently, and those inside the range stay as they are.
  // Neighbouring frames may end up whole turns apart, which is why the evaluation test compares
  // rotations up to whole turns.
  if (baked) {
    for (auto& key : keys)
      if (outside(key.value)) {
        sint32 c = ModelTurns(key.value);
        // Removing the whole turns can leave a rest that still does not fit, and one more turn
        // then brings it in. 660 leaves 300, so two turns go and -60 is stored; -620 leaves -260
        // and ends at 100.
        if (ModelFraction(key.value) * 360.0f > 255.0f) c += 1;
        if (ModelFraction(key.value) * 360.0f < -254.0f) c -= 1;
        key.value -= 360.0f * float32(c);
      }
    return;
  }
  std::vector<sCubicKey> out;
  // p is the turn count of the previous key. Once a key is out of range or holds a whole turn, the
  // flag stays set for the rest of the curve, so later changes of the count are noticed as well.
  sint32 p = 0;
  bool on = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    sCubicKey key = keys[i];
    const sint32 c = ModelTurns(key.value);
    on = on || outside(key.value) || c != 0;
    if (on) {
      const float32 shift = outside(key.value) ? -360.0f * float32(c) : 0.0f;
      // A change of turn count repeats the previous key at the same time, expressed with the new
      // key's shift. Keys 600 and 1200 have counts 1 and 3: the first is stored as 240, its copy
      // as 240 + 360 - 1080 = -480, and the second as 120, so the step between them is still 600.
      if (i != 0 && c != p) {
        sCubicKey copy = out.back();
        copy.value = out.back().value + 360.0f * float32(p) + shift;
        out.push_back(copy);
      }
      key.value += shift;
      p = c;
    }
    out.push_back(key);
  }
  // The result can hold more keys than the source curve. The key counts in the block are therefore
  // taken from here and not from the channel.
  keys.swap(out);
}

// One curve as it will be written. Tangent 0 stores values alone, 1 adds a time and one slope per
// key, 2 a time and two slopes. Encodings 0, 1 and 3 are fixed point and 4 is a plain float.
// Together they form the kind code tangent + 4 * encoding.
struct sModelCurve {
  uint32 tangent = 0, encoding = 0;
  std::vector<sCubicKey> keys;
};

// The uniform frames of a channel as the cubic keys they pack as.
cJQRefPtr<cSharedChannelCubicKeys> ModelFromFrames(cSharedChannelUniformFrames* f) {
  cIChannelType* type = f->GetChannelType();
  // A channel without a type gets zero components, so the loop below does not run and the result
  // has no curves.
  const uint32 n = f->GetFrameCount(), k = type ? type->GetKeyComponentCount() : 0;
  auto out = Cubic(type);
  out->SetChannelType(type, f->GetAttributeId());
  for (uint32 c = 0; c < k; ++c) {
    std::vector<sCubicKey> keys(n);
    for (uint32 j = 0; j < n; ++j) {
      cChannelData* d = f->GetFrame(j);
      // Frame times are cut to whole milliseconds: frames 1 and 2 are at 33 and 66.
      keys[j].time = std::trunc(float32(j) * 33.333332f);
      // Rotation frames hold quaternions, but their curves hold angles in degrees, so each frame
      // is converted and the component picks one angle. These keys keep zero tangents, and no
      // frame is dropped from them.
      if (f->GetAttributeId() == 0x9B5B3506) {
        const cVector3 e =
            cQuaternion(d->GetComponent(0), d->GetComponent(1), d->GetComponent(2), d->GetComponent(3)).ToEulerAngles();
        keys[j].value = e[int(c)] * 57.295776f;
      } else {
        keys[j].value = d->GetComponent(c);
      }
    }
    // The test for n > 0 matters because n - 1 is unsigned and would wrap for a channel without
    // frames.
    if (f->GetAttributeId() != 0x9B5B3506 && n > 0) {
      // R is the last frame that is a multiple of three. Up to it one frame in three becomes a
      // key, and after it all frames do: with six frames R is 3 and the keys are frames 0, 3, 4
      // and 5.
      const uint32 R = ((n - 1) / 3) * 3;
      std::vector<sCubicKey> all = keys;
      for (uint32 j = 0; j < n; ++j) {
        // Tangents are value changes over the interval to the neighbouring key, so the change over
        // one frame is tripled where the kept keys are three frames apart. With six frames, the
        // tangent into frame 3 is tripled and the one out of it is not.
        if (j > 0) all[j].inTangent = (keys[j].value - keys[j - 1].value) * (j <= R ? 3.0f : 1.0f);
        if (j + 1 < n) all[j].outTangent = (keys[j + 1].value - keys[j].value) * (j + 2 <= R ? 3.0f : 1.0f);
      }
      keys.clear();
      for (uint32 j = 0; j < n; ++j)
        if (j == 0 || j >= R || j % 3 == 0) keys.push_back(all[j]);
    }
    for (const auto& key : keys) out->AppendKey(key.time, key.value, key.inTangent, key.outTangent, c, false);
  }
  return out;
}

// Turns one source curve into the keys that are written. The order of the steps matters: choose
// baked or keyed, choose the encoding from the peak, fit rotations, turn tangents into slopes,
// then drop keys. Fitting can add keys, and the later steps have to see them.
sModelCurve ModelCurve(cIAnimResource* r, cISharedChannel* ch, cISharedChannelCubicKeys* keys, uint32 curve) {
  sModelCurve out;
  const uint32 m = keys->GetKeyCount(curve);
  // F is the number of frames at 30 per second, both ends included: 1000 ms gives 31.5, cut to 31.
  // The threshold is then 10, so a curve of ten keys is baked and one of nine keeps its keys. At
  // 33 or 60 ms the threshold is 0.
  const uint32 F = uint32(0.001f * r->GetDuration() * 30.0f + 1.5f);
  const uint32 threshold = uint32(float32(F) * 0.33f);
  auto copy = [&] {
    for (uint32 i = 0; i < m; ++i) {
      sCubicKey k{};
      k.time = keys->GetKey(i, curve, &k.value, &k.inTangent, &k.outTangent);
      out.keys.push_back(k);
    }
  };
  // Constant channels and single keys keep tangent kind 0, so their values are written without
  // time or slope.
  if (ch->IsConstant() || m == 1) {
    copy();
  } else if (r->GetDuration() <= 0 || m < threshold || keys->IsResamplePending()) {
    out.tangent = 1;
    copy();
  } else {
    // The hint is carried from one sample to the next as the times rise. The sampled keys have
    // zero tangents, which lets the test for flat curves below depend on the values alone.
    sint32 hint = 0;
    for (uint32 s = 0; s < F; ++s) {
      sCubicKey k{};
      k.time = float32(s) * 33.333332f;
      keys->EvaluateCurve(k.time, &hint, curve, &k.value);
      out.keys.push_back(k);
    }
  }
  // The peak is measured before rotations are fitted. It has no effect on them, since the rotation
  // attribute gets encoding 0 whatever its values are.
  float32 M = 0;
  for (const auto& k : out.keys) M = std::max(M, std::fabs(k.value));
  const uint32 a = ch->GetAttributeId();
  // The limits 6 and 30 lie inside the ranges of encodings 3 and 1, so the chosen code can hold
  // the values. The face attribute goes from encoding 3 straight to floats, and 0xFB5B3383 uses
  // encoding 1 even for small values; other attributes use whichever of the three fits.
  if (a == 0x69C7EB40)
    out.encoding = M > 6 ? 4 : 3;
  else if (a == 0xFB5B3383)
    out.encoding = M > 30 ? 4 : 1;
  else if (a == 0x9B5B3506)
    out.encoding = 0;
  else
    out.encoding = M > 30 ? 4 : M > 6 ? 1 : 3;
  if (a == 0x9B5B3506) ModelFit(out.keys, out.tangent == 0);
  if (out.tangent == 1) {
    // Source tangents are value changes over an interval, and the block stores slopes per
    // millisecond, hence the division. The first key measures its incoming interval from time 0,
    // and the last has no outgoing one. Where two keys share a time the interval is zero and the
    // tangent stays undivided.
    const size_t n = out.keys.size();
    std::vector<sCubicKey> before = out.keys;
    for (size_t i = 0; i < n; ++i) {
      const float32 prev = i == 0 ? 0.0f : before[i - 1].time;
      const float32 next = i + 1 < n ? before[i + 1].time : before[i].time;
      if (before[i].time - prev != 0) out.keys[i].inTangent = before[i].inTangent / (before[i].time - prev);
      if (next - before[i].time != 0) out.keys[i].outTangent = before[i].outTangent / (next - before[i].time);
    }
    // A second slope is stored if at least one inner key needs it. The ends do not count, because
    // the first key writes its outgoing slope and the last its incoming one. Slopes are compared
    // as decoded, so a difference that the code cannot hold does not make the keys larger.
    for (size_t i = 1; i + 1 < n; ++i)
      if (std::fabs(ModelSlopeValue(ModelSlope(out.keys[i].inTangent)) -
                    ModelSlopeValue(ModelSlope(out.keys[i].outTangent))) > 0.0001f)
        out.tangent = 2;
  }
  if (!ch->IsConstant() && !out.keys.empty()) {
    // Values are compared as they will be stored, so a curve whose changes vanish in rounding
    // counts as flat.
    auto q = [&](float32 v) {
      return out.encoding == 4 ? v : float32(ModelQuantize(v, out.encoding, out.tangent != 0));
    };
    bool flat = out.keys[0].inTangent == 0 && out.keys[0].outTangent == 0;
    for (size_t i = 1; i < out.keys.size(); ++i)
      flat = flat && out.keys[i].inTangent == 0 && out.keys[i].outTangent == 0 &&
             q(out.keys[i].value) == q(out.keys[0].value);
    // A flat curve shrinks to its first key. Constant channels are excluded from this block and
    // keep all their keys.
    if (flat) out.keys.resize(1);
    if (out.tangent == 1) {
      std::vector<sCubicKey> kept;
      // Packed times are whole milliseconds, so keys at 40.2 and 40.9 fall on the same one. If
      // their values also agree within 0.0001, the first stays and takes over the outgoing slope
      // of the later one. Curves with two slopes per key keep such pairs.
      for (const auto& k : out.keys) {
        if (!kept.empty() && std::trunc(k.time) == std::trunc(kept.back().time) &&
            std::fabs(k.value - kept.back().value) < 0.0001f) {
          kept.back().outTangent = k.outTangent;
          continue;
        }
        kept.push_back(k);
      }
      out.keys.swap(kept);
    }
  }
  return out;
}

uint32 ModelKeySize(const sModelCurve& k) {
  // Rows follow the tangent kind, columns fixed point or float. A keyed fixed-point key has time
  // and value in 4 bytes plus 2 per slope, which gives 6 or 8; a float key has 2 bytes of time and
  // 4 of value, which gives 8 or 10.
  static const uint32 sizes[3][2] = {{2, 4}, {6, 8}, {8, 10}};
  return sizes[k.tangent][k.encoding == 4 ? 1 : 0];
}

// The block of an editable animation, written from the format alone, and
// the nineteen packing statistics of it.
std::vector<uint8> ModelBlock(cIAnimResource* r, bool keep, uint32* stats = nullptr) {
  // The animation is gathered first and written afterwards, because the header and the target
  // records hold counts that come before the data they count. The word and the curves are final by
  // then.
  struct sChannel {
    cISharedChannel* c;
    uint32 word;
    bool pending;
    std::vector<sModelCurve> curves;
  };
  struct sTarget {
    cIAnimTarget* t;
    std::vector<sChannel> channels;
  };
  std::vector<sTarget> targets;
  // The running chain index of a name, across all targets.
  auto chainIndex = [&](const char* name) -> sint32 {
    // An empty name and an unknown one both give -1. The index runs on over the chains of all
    // targets, and the first chain whose name matches without regard to case is taken.
    if (!*name) return -1;
    sint32 i = 0;
    for (uint32 t = 0; t < r->GetTargetCount(); ++t)
      for (uint32 h = 0; h < r->GetTarget(t)->GetIKChainCount(); ++h, ++i)
        if (strcasecmp(r->GetTarget(t)->GetIKChain(h)->GetChainName(), name) == 0) return i;
    return -1;
  };
  for (uint32 ti = 0; ti < r->GetTargetCount(); ++ti) {
    sTarget target{r->GetTarget(ti), {}};
    for (uint32 ci = 0; ci < target.t->GetSharedChannelCount(); ++ci) {
      cISharedChannel* c = target.t->GetSharedChannel(ci);
      // A dropped channel leaves no trace in the block. The counts written later come from the
      // gathered lists for that reason, not from the source targets.
      if (!keep && ModelOptional(c)) continue;
      sChannel out{c, 0, false, {}};
      // Keeps the converted keys alive until the end of this pass. ModelCurve copies what it
      // needs, so nothing in the gathered list points to them afterwards.
      cJQRefPtr<cSharedChannelCubicKeys> converted;
      cISharedChannelCubicKeys* keys = dynamic_cast<cISharedChannelCubicKeys*>(c);
      if (auto* frames = dynamic_cast<cSharedChannelUniformFrames*>(c)) {
        converted = ModelFromFrames(frames);
        keys = converted.get();
      }
      const uint32 components = keys && c->GetChannelType() ? c->GetChannelType()->GetKeyComponentCount() : 0;
      uint32 attribute = 31;
      for (uint32 a = 0; a < 19; ++a)
        if (kModelAttributes[a] == c->GetAttributeId()) attribute = a;
      const sint32 chain = chainIndex(c->GetIKChainName());
      // Bits from the bottom: 15 duration, 1 valid, 1 constant, 5 attribute, 3 type, 4 chain with
      // 15 for none, 3 components. A valid, varying channel of 1000 ms with attribute 1, type 4,
      // no chain and three components gives 0x7F0283E8. A chain index over 15 would run into the
      // component count; the seeded animations have at most eight chains.
      out.word = (uint32(c->GetDuration()) & 0x7FFF) | (c->IsValid() ? 1u << 15 : 0) |
                 (c->IsConstant() ? 1u << 16 : 0) | attribute << 17 | ModelTypeCode(c->GetChannelType()) << 22 |
                 uint32(chain < 0 ? 15 : chain) << 25 | components << 29;
      if (keys) {
        out.pending = keys->IsResamplePending();
        for (uint32 k = 0; k < components; ++k) out.curves.push_back(ModelCurve(r, c, keys, k));
      }
      target.channels.push_back(std::move(out));
    }
    targets.push_back(std::move(target));
  }

  sOut o;
  const std::string name = r->GetName(), second = r->GetSecondName();
  cIEventChannel* events = r->GetEventChannel();
  // An animation without an event channel packs like one whose event channel is empty.
  const uint32 eventCount = events ? events->GetEventKeyCount() : 0;
  // The header has 16 bits for the duration where a channel's word has 15, so 40000 is whole here
  // and wraps there.
  o.u16(uint32(r->GetDuration()));
  o.u16(r->GetTargetCount());
  o.u16(eventCount);
  // Both name lengths are one byte, which limits the names to 255 characters. The second name's
  // length is at offset 6 and the name's own at offset 11, where the first test reads them.
  o.u8(uint32(second.size()));
  o.u8(6);
  // The keep choice is recorded in the flags, so the two blocks of an animation differ even if it
  // has no optional channel.
  o.u8((r->GetFlag1() ? 1 : 0) | (r->GetFlag2() ? 2 : 0) | (keep ? 4 : 0));
  o.u8(r->GetWord2());
  o.u8(r->GetMode());
  o.u8(uint32(name.size()));
  for (int i = 0; i < 4; ++i) o.fill();
  for (float32 f : {r->GetValue2(), r->GetValue3(), r->GetPhase(), r->GetValue5(), r->GetValue6(), r->GetValue8(),
                    r->GetDirectionAngle(), r->GetValue9(), r->GetValue10()})
    o.f32(f);
  o.text(name);
  o.text(second);
  // Together with the 64-byte header and two terminators, this is the remainder of the size by
  // four, and that many bytes are added. It does not align the block: three characters in all make
  // 69 bytes, and one byte of padding makes 70. The later name sections use the remainder in the
  // same way.
  o.pad(uint32(sint32(name.size()) + sint32(second.size()) - 2) & 3);
  uint32 sum = 0;
  for (const auto& t : targets) {
    o.fill();
    o.fill();
    o.u16(t.t->GetKind());
    o.u16(uint32(t.channels.size()));
    o.u8(t.t->GetIKChainCount());
    o.u8(1);
    // Target names have a 16-bit length, at offset 14 of the 28-byte record, so they may be longer
    // than 255 characters.
    o.u16(uint32(std::strlen(t.t->GetName())));
    o.fill();
    o.fill();
    o.fill();
    sum += uint32(std::strlen(t.t->GetName())) + 1;
  }
  for (const auto& t : targets) o.text(t.t->GetName());
  o.pad(sum % 4);
  sum = 0;
  for (const auto& t : targets)
    for (const auto& c : t.channels) {
      o.fill();
      o.fill();
      // A channel record holds a hash of the name, at offset 8, but not its length. The name
      // itself follows in the text section after all channel records, in the same order.
      o.u32(HashNameNoCase(c.c->GetName()));
      o.fill();
      o.u32(c.word);
      o.fill();
      sum += uint32(std::strlen(c.c->GetName())) + 1;
    }
  for (const auto& t : targets)
    for (const auto& c : t.channels) o.text(c.c->GetName());
  o.pad(sum % 4);
  for (const auto& t : targets)
    for (const auto& c : t.channels)
      for (const auto& k : c.curves) {
        // The stored key count is the one left after baking, fitting and dropping. The pending
        // mark belongs to the channel and is repeated on all its curves as bit 5 of the kind code.
        o.u16(uint32(k.keys.size()));
        o.u8(k.tangent + 4 * k.encoding + (c.pending ? 32 : 0));
        o.u8(0);
        o.fill();
      }
  for (const auto& t : targets)
    for (const auto& c : t.channels)
      for (const auto& k : c.curves)
        for (size_t i = 0; i < k.keys.size(); ++i) {
          const sCubicKey& key = k.keys[i];
          // Keys of this kind are written without a time. For baked curves the place in the list
          // gives the frame.
          if (k.tangent == 0) {
            if (k.encoding == 4)
              o.f32(key.value);
            else
              o.u16(uint32(ModelQuantize(key.value, k.encoding, false)) & 0xFFFF);
            continue;
          }
          if (k.encoding == 4) {
            o.u16(uint32(key.time));
            o.f32(key.value);
          } else {
            // The low 15 bits hold the time, and the shift leaves the 17 signed bits of the value
            // above them; the higher bits of a negative value fall off the top. Time 40 and value
            // 1.5 in encoding 0 give 192 * 32768 + 40.
            o.u32((uint32(key.time) & 0x7FFF) + (uint32(ModelQuantize(key.value, k.encoding, true)) << 15));
          }
          if (k.tangent == 1) {
            // One slope has to serve both sides. The end keys use the side that faces the curve,
            // and the inner keys the mean of two slopes that are equal or nearly so.
            const float32 slope = i == 0                   ? key.outTangent
                                  : i + 1 == k.keys.size() ? key.inTangent
                                                           : (key.inTangent + key.outTangent) / 2;
            o.u16(ModelSlope(slope));
          } else {
            o.u16(ModelSlope(key.inTangent));
            o.u16(ModelSlope(key.outTangent));
          }
        }
  for (uint32 ti = 0; ti < targets.size(); ++ti)
    for (uint32 h = 0; h < targets[ti].t->GetIKChainCount(); ++h) {
      cIIKChain* c = targets[ti].t->GetIKChain(h);
      o.fill();
      o.fill();
      // Chain records name their target by index and their bones by hash, so the texts are not in
      // the block and cannot be read back from it.
      o.u16(ti);
      o.u16(c->GetTargetCount());
      o.field(HashNameNoCase(c->GetChainName()));
      o.field(HashNameNoCase(c->GetSwappedChainName()));
      // The strategy is stored as its class id, with 0 for a chain that has none.
      o.u32(c->GetStrategy() ? c->GetStrategy()->GetClassDescriptor().mnClassId : 0);
      for (const char* text : {c->GetStartBoneName(), c->GetSwappedStartBoneName(), c->GetEndBoneName(),
                               c->GetSwappedEndBoneName(), c->GetPoleName(), c->GetPoleReferenceName()})
        o.field(HashNameNoCase(text));
      o.field(c->GetHash(kIKSwappedPoleReferenceHash));
      o.field(HashNameNoCase(c->GetAuxName()));
      o.fill();
    }
  for (uint32 ti = 0; ti < targets.size(); ++ti)
    for (uint32 h = 0; h < targets[ti].t->GetIKChainCount(); ++h) {
      cIIKChain* c = targets[ti].t->GetIKChain(h);
      for (uint32 i = 0; i < c->GetTargetCount(); ++i) {
        cIIKTarget* ik = c->GetTarget(i);
        o.fill();
        o.fill();
        o.u16(ti);
        // This is the chain's place within its own target, unlike the running index over all
        // targets in a channel's word.
        o.u16(h);
        o.u8(ik->GetReferenceKind());
        o.field(HashNameNoCase(ik->GetReferenceName()));
        o.field(ik->GetHash(kIKSwappedReferenceHash));
        for (const char* text :
             {ik->GetRotationName(), ik->GetRotationName2(), ik->GetControllerName(), ik->GetAuxName()})
          o.field(HashNameNoCase(text));
      }
    }
  for (uint32 e = 0; e < eventCount; ++e) {
    cIEventKey* k = events->GetEventKey(e);
    o.fill();
    o.u16(uint32(k->GetTime()));
    // Event ids are signed, and the low 16 bits keep -32768 to 32767 apart.
    o.u16(uint32(k->GetEventId()) & 0xFFFF);
    o.u16(uint32(std::strlen(k->GetParameterText())));
    o.fill();
  }
  for (uint32 e = 0; e < eventCount; ++e) o.text(events->GetEventKey(e)->GetParameterText());
  if (stats) {
    // Counters 7, 8, 17 and 18 stay zero. The others hold bytes by kind, without padding.
    std::fill(stats, stats + 19, 0u);
    stats[0] = 64 + uint32(name.size()) + 1 + uint32(second.size()) + 1;
    for (const auto& t : targets) {
      stats[1] += 28;
      stats[2] += uint32(std::strlen(t.t->GetName())) + 1;
      for (const auto& c : t.channels) {
        // A channel counts as 60 here, while the record written above takes 24 bytes. The counters
        // therefore do not add up to the size of the block.
        uint32 counts[4] = {60, uint32(std::strlen(c.c->GetName())) + 1, 8 * uint32(c.curves.size()), 0};
        for (const auto& k : c.curves) counts[3] += uint32(k.keys.size()) * ModelKeySize(k);
        for (uint32 i = 0; i < 4; ++i) {
          stats[3 + i] += counts[i];
          // Optional channels are counted in the totals and again on their own. Packed without
          // them, counters 13 to 16 are zero.
          if (ModelOptional(c.c)) stats[13 + i] += counts[i];
        }
      }
      for (uint32 h = 0; h < t.t->GetIKChainCount(); ++h) {
        stats[9] += 70;
        stats[10] += 43 * t.t->GetIKChain(h)->GetTargetCount();
      }
    }
    stats[11] = 14 * eventCount;
    for (uint32 e = 0; e < eventCount; ++e)
      stats[12] += uint32(std::strlen(events->GetEventKey(e)->GetParameterText())) + 1;
  }
  return o.b;
}

// ---------------------------------------------------------------- seeded animations

constexpr uint32 kOtherAttribute = 0x12345678;

// Builds animations from one random sequence, so a new draw anywhere changes all that follows for
// that seed. Some calls draw several arguments at once, in an order the language leaves open, so a
// seed may give another animation with another compiler. The tests compare packer and model on the
// same object and do not depend on it.
class cSeeded {
 public:
  explicit cSeeded(uint32 seed) : rng(seed) {}
  // Gives 0 to n - 1. n must not be zero, since n - 1 would wrap to the full range.
  uint32 Pick(uint32 n) { return std::uniform_int_distribution<uint32>(0, n - 1)(rng); }
  float32 Uniform(float32 lo, float32 hi) { return std::uniform_real_distribution<float32>(lo, hi)(rng); }
  std::string Text(uint32 length) {
    std::string s;
    for (uint32 i = 0; i < length; ++i) s.push_back("abcdefghijklmnopqrstuvwxyzRL_0129"[Pick(33)]);
    return s;
  }
  // Lengths of every size class, the one-byte limit included.
  uint32 NameLength() {
    static const uint32 lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 31, 64, 127, 254, 255};
    // Two draws in three give a short length from 0 to 11, and the rest come from the table. Names
    // longer than 255 would not fit the header's length byte.
    return Pick(3) ? Pick(12) : lengths[Pick(13)];
  }
  cJQRefPtr<cAnimResource> Animation();

 private:
  void Curve(cSharedChannelCubicKeys* c, uint32 curve, float32 duration, float32 range, bool flatAll);
  cJQRefPtr<cSharedChannel> Channel(float32 duration, const std::vector<std::string>& chains);
  std::mt19937 rng;
};

void cSeeded::Curve(cSharedChannelCubicKeys* c, uint32 curve, float32 duration, float32 range, bool flatAll) {
  // Key times are kept within 15 bits, the room a packed fixed-point key has for them. An
  // animation without a duration still gets keys, up to 2000 ms.
  const float32 limit = std::min(duration > 0 ? duration : 2000.0f, 32767.0f);
  // Shapes 4 to 7 all go to the default case, so half of the curves have many keys. Shape 7 adds
  // enough of them to pass the baking threshold.
  const uint32 shape = flatAll ? 2 : Pick(8);
  const float32 offset = Pick(3) == 0 ? Uniform(-range, range) : 0.0f;
  switch (shape) {
    case 0:  // no keys
      return;
    case 1:  // one key
      c->AppendKey(float32(Pick(uint32(limit) + 1)), offset + Uniform(-range, range), Uniform(-2, 2), Uniform(-2, 2),
                   curve, false);
      return;
    case 2: {  // equal keys
      const float32 v = offset + Uniform(-range, range);
      const uint32 n = 2 + Pick(6);
      for (uint32 i = 0; i < n; ++i) c->AppendKey(float32(i * 40), v, 0, 0, curve, false);
      return;
    }
    case 3: {  // keys at the time limits
      c->AppendKey(0, offset + Uniform(-range, range), 0, Uniform(-1, 1) * 100, curve, false);
      c->AppendKey(limit, offset + Uniform(-range, range), Uniform(-1, 1) * 100, 0, curve, false);
      return;
    }
    default: {  // many keys, whole or fractional times, some repeated times
      const uint32 n = shape == 7 ? 20 + Pick(400) : 2 + Pick(12);
      const bool fractional = Pick(4) == 0, zeroTangents = Pick(3) == 0;
      float32 t = float32(Pick(30)), before = 0;
      for (uint32 i = 0; i < n && t <= limit; ++i) {
        // Tangents are slopes times the intervals on either side.
        const float32 step = float32(1 + Pick(std::max(2u, uint32(limit) / n)));
        // Three times in four both sides share a slope, which leads to keys with one slope; the
        // others need two. The first key gets no incoming tangent because the interval before it
        // is still zero.
        const float32 sIn = zeroTangents ? 0 : Uniform(-3, 3), sOut = Pick(4) ? sIn : Uniform(-3, 3);
        c->AppendKey(t, offset + Uniform(-range, range), sIn * before, sOut * step, curve, false);
        before = step;
        // With zero tangents, an equal second key reaches the step in ModelCurve that merges keys
        // of the same millisecond.
        if (Pick(8) == 0 && t + 0.0f <= limit) {
          // A second key at the same time, equal or a step.
          c->AppendKey(t, Pick(2) ? c->GetKeyValue(c->GetKeyCount(curve) - 1, curve) : Uniform(-range, range), 0, 0,
                       curve, false);
        }
        t += step + (fractional ? Uniform(0.1f, 0.9f) : 0.0f);
      }
      return;
    }
  }
}

cJQRefPtr<cSharedChannel> cSeeded::Channel(float32 duration, const std::vector<std::string>& chains) {
  struct sKind {
    cIChannelType* type;
    uint32 attribute;
  };
  // Beside the usual pairs, the list has types with an attribute outside the packed table and a
  // rotation attribute on a type other than the quaternion. The draw below relies on there being
  // ten entries.
  const sKind kinds[] = {{ChannelTypeQ(), kBoneOrientation}, {ChannelTypeXYZ(), kTransformTranslation},
                         {ChannelTypeF1(), kMorphWeight},    {ChannelTypeF2(), 0x09F5FDB6},
                         {ChannelTypeF3(), 0x29DE3049},      {ChannelTypeF4(), 0x8C798726},
                         {ChannelTypeF1(), kOtherAttribute}, {ChannelTypeXYZ(), 0x4D40C00F},
                         {ChannelTypeQ(), kOtherAttribute},  {ChannelTypeF3(), kBoneOrientation}};
  const sKind& kind = kinds[Pick(10)];
  // The spellings in mixed case check that optional names match without regard to case. The
  // attribute is drawn separately, so some of these channels are not optional after all.
  static const char* const optional[] = {"r_eye", "R_EYE", "dress", "r_toe", "l_Pinky1", "pinch"};
  const std::string name = Pick(5) == 0 ? optional[Pick(6)] : Text(NameLength());
  cJQRefPtr<cSharedChannel> out;
  if (Pick(6) == 0) {
    // Uniform frames: rotations as quaternions, anything else as values.
    auto f = New<cSharedChannelUniformFrames>();
    const bool rotation = kind.attribute == kBoneOrientation;
    cIChannelType* type = rotation ? ChannelTypeQ() : kind.type;
    f->SetChannelType(type, kind.attribute);
    const uint32 n = Pick(3) == 0 ? Pick(4) : 2 + Pick(60);
    for (uint32 j = 0; j < n; ++j) {
      cJQRefPtr<cChannelData> d(new cChannelData());
      d->SetType(type);
      if (rotation) {
        const float32 a = Uniform(-3.1f, 3.1f), x = Uniform(-1, 1), y = Uniform(-1, 1), z = Uniform(-1, 1);
        // The small addend prevents a division by zero for an axis of no length.
        const float32 len = std::sqrt(x * x + y * y + z * z) + 1e-3f;
        for (uint32 k = 0; k < 3; ++k) d->SetComponent((k == 0 ? x : k == 1 ? y : z) / len * std::sin(a / 2), k);
        d->SetComponent(std::cos(a / 2), 3);
      } else {
        // The factor runs from 0 to 6, so values reach up to 30 and fall on both sides of the
        // limit of 6 between encodings.
        for (uint32 k = 0; k < type->GetComponentCount(); ++k) d->SetComponent(Uniform(-5, 5) * float32(j % 7), k);
      }
      d->SetFlag(Pick(4) != 0);
      f->AddFrame(d.get());
    }
    if (Pick(4) == 0) f->UpdateConstantFlag(false);
    out = cJQRefPtr<cSharedChannel>(f.get());
  } else {
    // Now and then a channel without a type: no curves.
    cIChannelType* type = Pick(25) == 0 ? nullptr : kind.type;
    auto c = Cubic(type);
    c->SetChannelType(type, kind.attribute);
    // The ranges lie on both sides of the limits they test: 6 and 30 for the encodings, 255 and
    // 511 for angles, and several turns beyond those.
    static const float32 ranges[] = {0.5f, 5.9f, 6.5f, 29.0f, 31.0f, 200.0f, 250.0f, 500.0f, 900.0f, 3000.0f};
    const float32 range = ranges[Pick(10)];
    const bool flat = Pick(8) == 0;
    for (uint32 k = 0; k < c->GetCurveCount(); ++k) Curve(c.get(), k, duration, range, flat);
    c->SetValid(uint8(Pick(5) != 0));
    c->UpdateConstantFlag(false);
    if (Pick(7) == 0) c->MarkForResampling();
    out = cJQRefPtr<cSharedChannel>(c.get());
  }
  out->SetName(name.c_str());
  if (!chains.empty() && Pick(2)) {
    // An unknown chain name must pack as no chain, and the upper-case spelling must still find its
    // chain.
    std::string chain = Pick(5) ? chains[Pick(uint32(chains.size()))] : "missing";
    if (Pick(2)) std::transform(chain.begin(), chain.end(), chain.begin(), ::toupper);
    out->SetIKChainName(chain.c_str());
  }
  return out;
}

cJQRefPtr<cAnimResource> cSeeded::Animation() {
  auto r = New<cAnimResource>();
  r->SetName(Text(NameLength()).c_str());
  r->SetSecondName(Text(NameLength()).c_str());
  // Covers the special cases of duration: 0 prevents baking, 33 and 60 bring the baking threshold
  // to zero, 4567.5 is cut when stored, and 40000 does not fit the 15 bits of a channel's word.
  static const float32 durations[] = {0, 33, 60, 100, 1000, 2000, 4567.5f, 32767, 40000};
  const float32 duration = durations[Pick(9)];
  r->SetDuration(duration);
  r->SetValue2(Uniform(-4, 4));
  // Mode and the second word are drawn beyond 255 on purpose, because the block keeps just their
  // low byte.
  r->SetMode(Pick(300));
  r->SetValue3(Uniform(0, 300));
  r->SetPhase(Pick(2) ? 0.5f : Uniform(0, 1));
  r->SetValue5(Uniform(0, 9));
  r->SetValue6(Uniform(-9, 9));
  r->SetDirectionAngle(Uniform(-3.2f, 3.2f));
  r->SetValue8(Uniform(0, 2));
  r->SetValue9(Uniform(0, 2));
  r->SetValue10(Uniform(-2, 2));
  r->SetWord2(Pick(1000));
  r->SetFlag1(Pick(2));
  r->SetFlag2(Pick(2));
  if (Pick(3)) {
    auto events = New<cEventChannel>();
    for (uint32 e = Pick(5); e > 0; --e)
      events->AddEventKey(Key(Pick(2) ? float32(Pick(65536)) : Uniform(0, 65535), sint32(Pick(65536)) - 32768,
                              Text(Pick(3) ? Pick(12) : 300).c_str())
                              .get());
    r->SetEventChannel(events.get());
  }
  const uint32 targetCount = Pick(5);
  std::vector<cJQRefPtr<cIKChain>> chains;
  std::vector<std::string> chainNames;
  for (uint32 t = 0; t < targetCount; ++t) {
    // Chains first, so that channels can name them.
    auto target = New<cAnimTarget>();
    target->SetName(Text(Pick(4) ? Pick(20) : 300).c_str());
    target->SetKind(Pick(9));
    for (uint32 h = Pick(3); h > 0; --h) {
      auto chain = Chain(Text(1 + Pick(10)).c_str());
      chain->SetStartBoneName(Pick(2) ? "l_shoulder" : "");
      chain->SetEndBoneName(Text(Pick(6)).c_str());
      chain->SetPoleName(Text(Pick(6)).c_str());
      chain->SetPoleReferenceName(Pick(2) ? "r_pole" : "");
      chain->SetAuxName(Text(Pick(4)).c_str());
      if (Pick(2)) chain->SetStrategy(New<cTestStrategy>().get());
      for (uint32 i = Pick(3); i > 0; --i) {
        auto ik = New<cIKTarget>();
        ik->SetReferenceKind(Pick(4));
        ik->SetReferenceName(Pick(2) ? "l_hand" : "");
        ik->SetRotationName(Text(Pick(5)).c_str());
        ik->SetRotationName2(Text(Pick(5)).c_str());
        ik->SetControllerName(Text(Pick(5)).c_str());
        ik->SetAuxName(Text(Pick(5)).c_str());
        chain->AddTarget(ik.get());
      }
      target->AddIKChain(chain.get());
      chainNames.push_back(chain->GetChainName());
    }
    r->AddTarget(target.get());
  }
  std::vector<cJQRefPtr<cSharedChannel>> made;
  // Channels are made after all targets have their chains, so a channel can name a chain of
  // another target.
  for (uint32 t = 0; t < targetCount; ++t)
    for (uint32 c = Pick(5); c > 0; --c) {
      if (!made.empty() && Pick(8) == 0) {
        // One channel held by two targets.
        r->GetTarget(t)->AddSharedChannel(made[Pick(uint32(made.size()))].get());
        continue;
      }
      made.push_back(Channel(duration, chainNames));
      r->GetTarget(t)->AddSharedChannel(made.back().get());
    }
  return r;
}

// Collects the reported texts, so a test can tell a refusal with a reason from a silent one.
class Sink final : public cIAnimPackErrorSink {
 public:
  void ReportError(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

class AnimPackModelTest : public AnimResourceTest {
 protected:
  // Returns an empty pointer when the packer refuses. The reason is in the sink if one was given.
  static cJQRefPtr<cAnimResourceConst> Pack(cAnimResource* r, bool keep, Sink* sink) {
    cJQRefPtr<cAnimResourceConst> p(new cAnimResourceConst());
    if (!p->BuildFromResource(static_cast<cIAnimResource*>(r), keep, sink)) return {};
    return p;
  }
  static cJQRefPtr<cAnimResourceConst> LoadPacked(const std::string& bytes) {
    cJQRefPtr<cAnimResourceConst> p(new cAnimResourceConst());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    if (!SGReadResourceRecord(p.get(), in)) return {};
    return p;
  }
};

// Where two blocks part first, with the bytes around it.
std::string FirstDifference(const std::vector<uint8>& want, const cPackedBytes& got) {
  // Stops at the first unequal byte or at the end of the shorter block. Equal blocks give an empty
  // text, which is what the tests compare with; a missing byte prints as 00.
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return "";
  char text[160];
  std::snprintf(text, sizeof text, "sizes %zu (model) and %zu; first difference at %zu: %02x against %02x", want.size(),
                got.size(), i, i < want.size() ? want[i] : 0, i < got.size() ? got[i] : 0);
  return text;
}

// ---------------------------------------------------------------- tests

// Seeded animations pack to the model's bytes, with and without the
// optional channels, and the packed record written out holds the same block.
TEST_F(AnimPackModelTest, SeededAnimationsPackToTheModelsBytes) {
  uint32 packed = 0;
  // What the seeds reach: kind codes, pending resamples, chain indexes,
  // dropped optional channels, names at the one-byte limit.
  std::vector<uint32> codes(64), chains(16);
  uint32 channels[2] = {}, longNames = 0, keys = 0;
  for (uint32 seed = 1; seed <= 300; ++seed) {
    cSeeded g(seed);
    auto r = g.Animation();
    for (bool keep : {false, true}) {
      // A new sink for each packing, so a message belongs to this seed and this choice of keep.
      Sink sink;
      auto p = Pack(r.get(), keep, &sink);
      ASSERT_TRUE(p) << "seed " << seed << ": " << (sink.texts.empty() ? "" : sink.texts[0]);
      EXPECT_TRUE(sink.texts.empty()) << seed;
      uint32 stats[19];
      const std::vector<uint8> want = ModelBlock(r.get(), keep, stats);
      // Stops the test at the first block that differs, since the layout checks below would then
      // fail for the same reason.
      ASSERT_EQ(FirstDifference(want, p->GetBlock()), "") << "seed " << seed << " keep " << keep;
      sPackedStatistics got;
      p->GetPackedStatistics(got);
      for (uint32 i = 0; i < 19; ++i) EXPECT_EQ(got.counters[i], stats[i]) << "seed " << seed << " counter " << i + 1;
      EXPECT_EQ(p->GetPackedSize(), want.size()) << seed;
      for (const auto& k : p->GetLayout().components) {
        // Six bits cover the tangent, the encoding and the pending mark.
        ++codes[k.kindCode & 63];
        keys += k.keyCount;
      }
      for (const auto& c : p->GetLayout().channels) ++chains[(p->U32(c.offset + 16) >> 25) & 15];
      channels[keep] += uint32(p->GetLayout().channels.size());
      longNames += p->GetBlock()[11] == 255 || p->GetBlock()[6] == 255;
      // Written, the record ends with the size and the same block.
      const std::string record = Save(p.get());
      // What comes before the size and the block is left to the serializer, so the positions are
      // counted from the end of the record.
      ASSERT_GE(record.size(), want.size() + 4);
      uint32 size = 0;
      std::memcpy(&size, record.data() + record.size() - want.size() - 4, 4);
      EXPECT_EQ(size, want.size()) << seed;
      EXPECT_EQ(0, std::memcmp(record.data() + record.size() - want.size(), want.data(), want.size())) << seed;
      // Read back, the same block, written again the same record.
      auto back = LoadPacked(record);
      ASSERT_TRUE(back) << seed;
      EXPECT_TRUE(back->GetBlock() == p->GetBlock()) << seed;
      EXPECT_EQ(Save(back.get()), record) << seed;
      ++packed;
    }
  }
  // The checks from here on guard the seeds, not the packer: they fail if a change to the
  // generator stops reaching a case. The codes listed are the pairs of tangents 0 to 2 with
  // encodings 0, 1, 3 and 4.
  EXPECT_EQ(packed, 600u);
  for (uint32 code : {0, 1, 2, 4, 5, 6, 12, 13, 14, 16, 17, 18}) EXPECT_GT(codes[code], 0u) << code;
  uint32 pending = 0;
  for (uint32 code = 32; code < 64; ++code) pending += codes[code];
  EXPECT_GT(pending, 0u);
  EXPECT_GT(chains[15], 0u);
  EXPECT_GT(chains[0] + chains[1] + chains[2], 0u);
  EXPECT_LT(channels[0], channels[1]);
  EXPECT_GT(longNames, 0u);
  EXPECT_GT(keys, 10000u);
}

// The packed channels evaluate like their sources: keyed curves of whole
// milliseconds at seeded times within the value step and the slope code's
// ten bits over the key interval, baked curves at their frames within half
// a step; rotations up to whole turns.
TEST_F(AnimPackModelTest, PackedChannelsEvaluateLikeTheirSources) {
  uint32 checked = 0;
  for (uint32 seed = 1000; seed < 1300; ++seed) {
    cSeeded g(seed);
    auto r = g.Animation();
    // Optional channels are kept, so a channel has the same index in the source and in the packed
    // target.
    auto p = Pack(r.get(), true, nullptr);
    ASSERT_TRUE(p) << seed;
    std::mt19937 times(seed);
    for (uint32 t = 0; t < r->GetTargetCount(); ++t)
      for (uint32 c = 0; c < r->GetTarget(t)->GetSharedChannelCount(); ++c) {
        auto* source = dynamic_cast<cSharedChannelCubicKeys*>(r->GetTarget(t)->GetSharedChannel(c));
        auto* view = dynamic_cast<cISharedChannelCubicKeys*>(p->GetTarget(t)->GetSharedChannel(c));
        ASSERT_NE(view, nullptr);
        // Channels of uniform frames have no cubic keys to compare with and are skipped here, as
        // are constant ones. The first test covers their bytes.
        if (!source || source->IsConstant()) continue;
        const bool rotation = source->GetAttributeId() == kBoneOrientation;
        for (uint32 curve = 0; curve < view->GetCurveCount(); ++curve) {
          const uint32 m = source->GetKeyCount(curve);
          if (m < 2) continue;
          const sPackedLayout& layout = p->GetLayout();
          // Finds the curve's kind code through the layout: target to first channel, channel to
          // first component, then the curve.
          const uint32 kind =
              layout.components[layout.channels[layout.targets[t].firstChannel + c].firstComponent + curve].kindCode;
          bool whole = true;
          float32 maxSlope = 0, maxGap = 0;
          for (uint32 i = 0; i < m; ++i) {
            const float32 time = source->GetKeyTime(i, curve);
            whole = whole && time == std::trunc(time);
            if (i + 1 < m) {
              const float32 gap = source->GetKeyTime(i + 1, curve) - time;
              maxGap = std::max(maxGap, gap);
              // Keys at the same time have no interval, so they add nothing to the largest slope.
              if (gap > 0)
                maxSlope = std::max({maxSlope, std::fabs(source->GetKeyOutTangent(i, curve)) / gap,
                                     std::fabs(source->GetKeyInTangent(i + 1, curve)) / gap});
            }
          }
          const bool keyed = (kind & 3) != 0;
          // The value step of the encoding the packer chose.
          const float32 steps[5] = {1.0f / 128, keyed ? 1.0f / 2048 : 1.0f / 1024, 0, keyed ? 1.0f / 8192 : 1.0f / 4096,
                                    0};
          const float32 step = steps[(kind >> 2) & 7];
          if (keyed) {
            // Fractional times are cut by packing, which moves the keys, and a changed key count
            // means keys were merged, dropped or added. Neither can be held to this tolerance.
            if (!whole || view->GetKeyCount(curve) != m) continue;
            const float32 last = source->GetKeyTime(m - 1, curve);
            sint32 h0 = 0, h1 = 0;
            for (int s = 0; s < 40; ++s) {
              const float32 at = std::uniform_real_distribution<float32>(0, last)(times);
              float32 want = 0, got = 0;
              source->EvaluateCurve(at, &h0, curve, &want);
              view->EvaluateCurve(at, &h1, curve, &got);
              // Fitting shifts angles by whole turns, so the nearest equal angle is compared.
              if (rotation) want -= 360.0f * std::round((want - got) / 360.0f);
              // One value step, a little float error, and the slope error over the longest
              // interval. The ten-bit mantissa loses less than 0.002 of a slope, so 0.004 allows
              // twice that; 0.0002 is twice the difference at which two slopes are stored as one.
              const float32 tolerance = step + 1e-5f * std::fabs(want) + 0.3f * maxGap * (maxSlope * 0.004f + 0.0002f);
              EXPECT_NEAR(got, want, tolerance)
                  << "seed " << seed << " channel " << source->GetName() << " curve " << curve << " at " << at;
              ++checked;
            }
          } else {
            // Baked: frame i at i x 33.333332 ms; the decoded key is at
            // that time truncated.
            sint32 h0 = 0;
            for (uint32 f = 0; f < view->GetKeyCount(curve); ++f) {
              float32 want = 0, got = 0;
              source->EvaluateCurve(float32(f) * 33.333332f, &h0, curve, &want);
              got = view->GetKeyValue(f, curve);
              // A flat curve was reduced to its first key, so there are no frames to compare.
              if (view->GetKeyCount(curve) == 1) break;
              if (rotation) want -= 360.0f * std::round((want - got) / 360.0f);
              EXPECT_NEAR(got, want, step * 0.5f + 1e-5f * std::fabs(want) + 1e-6f)
                  << "seed " << seed << " channel " << source->GetName() << " frame " << f;
              // The added sixth keeps a product that falls just short of a whole number from being
              // cut a millisecond low. Frame 1 gives 33.5 and so 33, frame 3 gives about 100.17
              // and so 100.
              EXPECT_EQ(view->GetKeyTime(f, curve), float32(uint32(float32(f) * 33.333332f + 0.16666667f)));
              ++checked;
            }
          }
        }
      }
  }
  EXPECT_GT(checked, 1000u);
}

// Seeded editable animations written as records read back to animations
// that pack to the same bytes and write the same record again.
TEST_F(AnimPackModelTest, EditableRecordsReadBackToTheSameAnimation) {
  for (uint32 seed = 2000; seed < 2150; ++seed) {
    cSeeded g(seed);
    auto r = g.Animation();
    const std::string record = Save(r.get());
    auto back = Load(record);
    ASSERT_TRUE(back) << seed;
    EXPECT_EQ(Save(back.get()), record) << seed;
    ASSERT_EQ(back->GetTargetCount(), r->GetTargetCount());
    for (uint32 t = 0; t < r->GetTargetCount(); ++t) {
      ASSERT_EQ(back->GetTarget(t)->GetSharedChannelCount(), r->GetTarget(t)->GetSharedChannelCount());
      for (uint32 c = 0; c < r->GetTarget(t)->GetSharedChannelCount(); ++c) {
        // A channel held twice stays one object.
        for (uint32 u = 0; u < r->GetTargetCount(); ++u)
          for (uint32 d = 0; d < r->GetTarget(u)->GetSharedChannelCount(); ++d)
            EXPECT_EQ(r->GetTarget(t)->GetSharedChannel(c) == r->GetTarget(u)->GetSharedChannel(d),
                      back->GetTarget(t)->GetSharedChannel(c) == back->GetTarget(u)->GetSharedChannel(d));
      }
    }
    for (bool keep : {false, true}) {
      auto a = Pack(r.get(), keep, nullptr), b = Pack(back.get(), keep, nullptr);
      ASSERT_TRUE(a && b) << seed;
      EXPECT_TRUE(a->GetBlock() == b->GetBlock()) << seed;
    }
  }
}

// Every cut of a seeded editable record fails; seeded damage fails or reads
// an animation that packs (or is refused through the sink) and writes again.
TEST_F(AnimPackModelTest, CutAndDamagedEditableRecordsFailCleanly) {
  for (uint32 seed = 4000; seed < 4040; ++seed) {
    cSeeded g(seed);
    auto r = g.Animation();
    const std::string record = Save(r.get());
    const size_t stride = std::max<size_t>(1, record.size() / 400);
    for (size_t n = 0; n < record.size(); n += n < 200 || n + 200 > record.size() ? 1 : stride)
      EXPECT_FALSE(Load(record.substr(0, n))) << "seed " << seed << " cut at " << n;
    // Damage to the objects' data (the framing before it is the
    // serializer's).
    uint32 objects = 0;
    // The object count is at byte 8, followed by four bytes for each object; the data starts after
    // those.
    std::memcpy(&objects, record.data() + 8, 4);
    const size_t dataAt = 12 + 4 * size_t(objects);
    ASSERT_LT(dataAt, record.size());
    std::mt19937 rng(seed);
    for (int d = 0; d < 200; ++d) {
      std::string damaged = record;
      const size_t at = std::uniform_int_distribution<size_t>(dataAt, record.size() - 1)(rng);
      // One byte changes per round, and a third of them become 0xFF to provoke extreme counts.
      damaged[at] = char(rng() % 3 == 0 ? 0xFF : rng());
      auto back = Load(damaged);
      if (!back) continue;
      Sink sink;
      auto p = Pack(back.get(), true, &sink);
      // A damaged animation may still load. If packing then fails, the sink must hold a reason.
      // The record is saved again merely to show that this still works.
      EXPECT_TRUE(p || !sink.texts.empty()) << seed;
      Save(back.get());
    }
  }
}

// The chain a channel serves is stored as a four-bit running index with 15
// for none: index 14 is the last one a packed channel can name, and a
// channel that serves a later chain is refused rather than packed as
// serving none.
TEST_F(AnimPackModelTest, AChannelServingAChainBeyondFourBitsIsRefused) {
  struct sCase {
    // -2 marks a name that no chain has, which packs as none. It is kept apart from -1, where the
    // chain exists but its index does not fit.
    const char* chain;
    sint32 index;  // -1: refused
  } const cases[] = {{"c0", 0}, {"C14", 14}, {"c15", -1}, {"c16", -1}, {"none", -2}};
  for (const sCase& k : cases) {
    SCOPED_TRACE(k.chain);
    auto r = New<cAnimResource>();
    r->SetName("arms");
    r->SetDuration(1000);
    // Eight chains on each of two targets: the running index goes across.
    for (int t = 0; t < 2; ++t) {
      auto target = New<cAnimTarget>();
      target->SetKind(1);
      // Nine chains per target: c0 to c8 on the first and c9 to c17 on the second. Index 14 is
      // therefore chain 5 of the second target.
      for (int h = 0; h < 9; ++h) target->AddIKChain(Chain(("c" + std::to_string(t * 9 + h)).c_str()).get());
      r->AddTarget(target.get());
    }
    auto c = NamedChannel("hand", kTransformTranslation, ChannelTypeXYZ());
    c->AppendKey(0, 1, 0, 0, 0, false);
    c->SetIKChainName(k.chain);
    r->GetTarget(1)->AddSharedChannel(c.get());
    // The source animation finds the chains beyond the limit as well, with 15 and 16 taken from
    // the digits of the name. The refusal comes from packing, not from the lookup.
    ASSERT_EQ(c->FindIKChainIndex(), k.index == -2 ? -1 : k.index < 0 ? sint32(std::atoi(k.chain + 1)) : k.index);
    Sink sink;
    auto p = Pack(r.get(), false, &sink);
    if (k.index == -1) {
      EXPECT_FALSE(p);
      ASSERT_EQ(sink.texts.size(), 1u);
      EXPECT_EQ(sink.texts[0], std::string("animation arms: channel hand serves IK chain ") + (k.chain + 1) +
                                   ", beyond the 15 a packed channel can name");
      continue;
    }
    ASSERT_TRUE(p);
    cISharedChannel* view = p->GetTarget(1)->GetSharedChannel(0);
    EXPECT_EQ(view->FindIKChainIndex(), k.index == -2 ? -1 : k.index);
    if (k.index >= 0) {
      // Packed chains keep their names as hashes.
      cIIKChain* chain = p->GetTarget(uint32(k.index) / 9)->GetIKChain(uint32(k.index) % 9);
      // Compares the two pointers, not the characters, so the channel has to hand out the chain's
      // own text.
      EXPECT_EQ(view->GetIKChainName(), chain->GetChainName());
      EXPECT_EQ(chain->GetHash(kIKChainNameHash), HashNameNoCase(k.chain));
    } else {
      EXPECT_STREQ(view->GetIKChainName(), "");
    }
    EXPECT_EQ(FirstDifference(ModelBlock(r.get(), false), p->GetBlock()), "");
  }
}

// A curve whose kind code is outside the key-layout table has no key data,
// whatever key count its record states: its view holds no keys (so a count
// with nothing behind it makes nothing to decode), and the record writes
// again with its count as stored.
TEST_F(AnimPackModelTest, ACurveWithoutKeyDataHoldsNoKeys) {
  auto r = New<cAnimResource>();
  r->SetName("odd");
  r->SetDuration(1000);
  auto target = New<cAnimTarget>();
  target->SetKind(7);
  r->AddTarget(target.get());
  auto c = NamedChannel("blink", kMorphWeight, ChannelTypeF1());
  // Two keys are below the threshold of 10 for 1000 ms, so the curve is packed with its keys and
  // has data to cut.
  c->AppendKey(0, 0, 0, 0, 0, false);
  c->AppendKey(500, 1, 0, 0, 0, false);
  c->UpdateConstantFlag(false);
  target->AddSharedChannel(c.get());
  auto p = Pack(r.get(), false, nullptr);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->GetLayout().components.size(), 1u);
  const auto& component = p->GetLayout().components[0];
  // The last section is the curve's key data: cut it, and state a count of
  // 65535 keys of kind code 3 (tangent kind 3 has no key layout) or 31.
  for (uint8 code : {3, 31}) {
    SCOPED_TRACE(int(code));
    // There are no chains or events behind the keys, so ending the block at the key offset removes
    // the key data and nothing else.
    std::string block(reinterpret_cast<const char*>(p->GetBlock().data()), component.keyOffset);
    block[component.offset] = char(0xFF);
    block[component.offset + 1] = char(0xFF);
    block[component.offset + 2] = char(code);
    const std::string record = Save(p.get());
    // The size word in front of the block is replaced too; otherwise the record would be refused
    // for its length before the curve is looked at.
    std::string patched = record.substr(0, record.size() - p->GetBlock().size() - 4);
    const uint32 size = uint32(block.size());
    patched.append(reinterpret_cast<const char*>(&size), 4).append(block);
    auto q = LoadPacked(patched);
    ASSERT_TRUE(q);
    auto* view = dynamic_cast<cISharedChannelCubicKeys*>(q->GetTarget(0)->GetSharedChannel(0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetKeyCount(0), 0u);
    // The odd starting values show which calls write: GetKey sets the value to zero, while
    // EvaluateCurve reports failure and leaves it alone.
    float32 value = 5, in = 6, out = 7;
    view->GetKey(100, 0, &value, &in, &out);
    EXPECT_EQ(value, 0.0f);
    sint32 hint = 0;
    value = 5;
    EXPECT_FALSE(view->EvaluateCurve(250, &hint, 0, &value));
    EXPECT_EQ(value, 5.0f);
    EXPECT_EQ(view->FindKey(250, 0, 0), -1);
    cJQRefPtr<cChannelData> data(new cChannelData());
    data->SetType(ChannelTypeF1());
    sint32 hints[4] = {};
    view->Evaluate(250, hints, data.get());
    EXPECT_EQ(Save(q.get()), patched);
  }
}

// Every layout a block is read into lies inside the block.
void ExpectInside(const cAnimResourceConst* p, uint32 seed) {
  const sPackedLayout& l = p->GetLayout();
  const size_t size = p->GetBlock().size();
  // The comparison is strict because the terminator must lie inside the block as well. The length
  // is widened first, so a large offset cannot wrap in 32 bits.
  auto text = [&](uint32 at, uint32 length) { return at + size_t(length) < size && *p->At(at + length) == 0; };
  for (const auto& t : l.targets) {
    EXPECT_LE(t.offset + kPackedTargetSize, size) << seed;
    EXPECT_TRUE(text(t.nameOffset, p->U16(t.offset + 14))) << seed;
    EXPECT_LE(t.firstChannel + t.channelCount, l.channels.size()) << seed;
    EXPECT_LE(t.firstChain + t.chainCount, l.chains.size()) << seed;
  }
  for (const auto& c : l.channels) {
    EXPECT_LE(c.offset + kPackedChannelSize, size) << seed;
    EXPECT_TRUE(text(c.nameOffset, c.nameLength)) << seed;
    EXPECT_LE(c.firstComponent + c.componentCount, l.components.size()) << seed;
  }
  for (const auto& k : l.components) {
    EXPECT_LE(k.offset + kPackedComponentSize, size) << seed;
    // The mask removes the pending bit, which does not affect the key size. The product is formed
    // in size_t so that a large count is not cut.
    EXPECT_LE(k.keyOffset + size_t(k.keyCount) * PackedKeySize(k.kindCode & 31), size) << seed;
  }
  for (const auto& h : l.chains) {
    EXPECT_LE(h.offset + kPackedChainSize, size) << seed;
    EXPECT_LE(h.firstIKTarget + h.ikTargetCount, l.ikTargets.size()) << seed;
  }
  for (const auto& i : l.ikTargets) EXPECT_LE(i.offset + kPackedIKTargetSize, size) << seed;
  for (const auto& e : l.events) {
    EXPECT_LE(e.offset + kPackedEventSize, size) << seed;
    EXPECT_TRUE(text(e.nameOffset, p->U16(e.offset + 8))) << seed;
  }
}

// Everything a loaded packed animation answers, asked once.
void Exercise(cAnimResourceConst* p) {
  cIAnimResource* a = p;
  // Volatile, so the compiler cannot drop the reads whose results are added here.
  volatile float32 sink = 0;
  for (uint32 t = 0; t < a->GetTargetCount(); ++t) {
    cIAnimTarget* target = a->GetTarget(t);
    sink = sink + float32(std::strlen(target->GetName()));
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      auto* ch = dynamic_cast<cISharedChannelCubicKeys*>(target->GetSharedChannel(c));
      sink = sink + float32(ch->FindIKChainIndex()) + float32(std::strlen(ch->GetIKChainName())) +
             float32(target->IsChannelFreeOfChains(c));
      for (uint32 curve = 0; curve < ch->GetCurveCount(); ++curve) {
        sint32 hint = 0;
        float32 v = 0;
        // The times include one before the start and one past the longest 15-bit time. The hint is
        // handed on between them, as a player would do.
        for (float32 at : {-5.0f, 0.0f, 51.0f, 999.0f, 40000.0f}) ch->EvaluateCurve(at, &hint, curve, &v);
        sink = sink + v + float32(ch->GetKeyCount(curve));
      }
      if (cIChannelType* type = ch->GetChannelType()) {
        cJQRefPtr<cChannelData> value(new cChannelData());
        value->SetType(type);
        sint32 hints[4] = {};
        ch->Evaluate(77.0f, hints, value.get());
      }
    }
    for (uint32 h = 0; h < target->GetIKChainCount(); ++h)
      for (uint32 i = 0; i < target->GetIKChain(h)->GetTargetCount(); ++i)
        sink = sink + float32(target->GetIKChain(h)->GetTarget(i)->GetReferenceKind());
  }
  if (cIEventChannel* e = a->GetEventChannel())
    for (uint32 i = 0; i < e->GetEventKeyCount(); ++i) sink = sink + e->GetEventKey(i)->GetTime();
}

// Every cut of a seeded packed record is refused; seeded damage inside the
// block is refused or reads into a layout inside the block that answers
// every question; a size word far beyond the record is refused at once.
TEST_F(AnimPackModelTest, CutAndDamagedPackedRecordsAreRefusedCleanly) {
  for (uint32 seed = 3000; seed < 3040; ++seed) {
    cSeeded g(seed);
    auto r = g.Animation();
    auto p = Pack(r.get(), true, nullptr);
    ASSERT_TRUE(p) << seed;
    const std::string record = Save(p.get());
    ASSERT_TRUE(LoadPacked(record)) << seed;
    const size_t blockAt = record.size() - p->GetBlock().size();
    // Cuts: every length near the block's start and end, and a sweep
    // between.
    const size_t stride = std::max<size_t>(1, record.size() / 300);
    // Goes byte by byte through everything up to 80 bytes into the block and through the last 80
    // bytes, and in strides between.
    for (size_t n = 0; n < record.size(); n += (n < blockAt + 80 || n + 80 > record.size()) ? 1 : stride)
      EXPECT_FALSE(LoadPacked(record.substr(0, n))) << "seed " << seed << " cut at " << n;
    // Seeded damage: bytes and 16-bit counts set to random or extreme values.
    std::mt19937 rng(seed);
    for (int d = 0; d < 200; ++d) {
      std::string damaged = record;
      const size_t at = blockAt + std::uniform_int_distribution<size_t>(0, p->GetBlock().size() - 1)(rng);
      const uint32 how = rng() % 3;
      if (how == 0) damaged[at] = char(rng());
      if (how == 1) damaged[at] = char(0xFF);
      // Overwrites two neighbouring bytes so that a 16-bit count can become 65535; the bound keeps
      // the second one inside the record.
      if (how == 2 && at + 1 < damaged.size()) damaged[at] = damaged[at + 1] = char(0xFF);
      auto q = LoadPacked(damaged);
      // Refusing the damaged record is one accepted outcome. If it loads, the layout must stay
      // inside the block and the queries must run through.
      if (!q) continue;
      ExpectInside(q.get(), seed);
      Exercise(q.get());
    }
    // A size word beyond the record.
    std::string lying = record;
    const uint32 huge = 0xFFFFFFF0u;
    // The size word is the four bytes just before the block.
    std::memcpy(&lying[blockAt - 4], &huge, 4);
    EXPECT_FALSE(LoadPacked(lying)) << seed;
  }
}

}  // namespace
