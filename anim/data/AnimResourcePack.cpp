// Packing an editable animation into the packed block (format 6). The
// builder first gathers every piece (header values, targets, channels with
// their curves already encoded, IK records, event keys), checking that each
// value fits the field it goes into; only then is the block laid out, walked
// like a block read from a record, and taken over by the resource.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/BoneNameHash.h"
#include "framework/core/JQNodeIds.h"

namespace {

// A channel's duration and its key times are held in 15 bits, so 32767 ms is the longest that
// fits. At 30 frames a second that is 32767 * 0.03 = 983 frames, the figure the error text quotes.
constexpr uint32 kPackMaxChannelMs = 32767;
constexpr uint32 kPackMaxFrames = 983;
constexpr float32 kPackFrameMs = 33.333332f;
constexpr float32 kRadiansToDegrees = 57.295776f;

// Tangent kind 0 writes bare values without times or slopes, kind 1 writes a time, a value and one
// slope per key, and kind 2 writes separate in and out slopes. The encoding picks the value's
// number format. The curve starts with the source's tangents as they are; WorkOutSlopes divides
// them later.
struct sPackCurve {
  uint32 tangentKind = 0;
  uint32 encoding = 0;
  // Kinds 1 and 2 hold slopes (value units per millisecond) in the tangent
  // fields once they are worked out.
  std::vector<sCubicKey> keys;
};

// The descriptor is the finished 32-bit word, including the curve count, so curves must hold
// exactly as many entries as its top three bits say. A channel without cubic keys has a count of 0
// and no curves.
struct sPackChannel {
  uint32 hash = 0;
  std::string name;
  uint32 descriptor = 0;
  bool resamplePending = false;
  std::vector<sPackCurve> curves;
};

// The chains are borrowed pointers into the editable animation and are read again while the block
// is written, so that animation must stay alive and unchanged until Lay returns.
struct sPackTarget {
  uint32 kind = 0;
  std::string name;
  std::vector<sPackChannel> channels;
  std::vector<cIIKChain*> chains;
};

bool Finite(float32 v) { return std::isfinite(v); }

// The whole turns of an angle in degrees (towards zero) and the rest, in turns.
sint32 Turns(float32 v) { return sint32(std::trunc(v / 360.0f)); }
// Keeps the sign of the angle: 450 gives 0.25 and -270 gives -0.75, because Turns cuts towards
// zero.
float32 Fraction(float32 v) { return v / 360.0f - float32(Turns(v)); }

// Gather must succeed before Lay is called, since Lay narrows values to their fields without
// checking them again. Gather appends to the target and event lists without clearing them, so a
// builder serves for one run.
class cPackBuilder {
 public:
  cPackBuilder(cIAnimResource* resource, const char* resourceName, bool keepOptional, cIAnimPackErrorSink* sink)
      : r(resource), mName(resourceName ? resourceName : ""), mbKeep(keepOptional), mpSink(sink) {}

  bool Gather();
  void Lay(cPackedBytes& block) const;

 private:
  // The format attribute counts the hidden this pointer as argument 1, which makes the format
  // string argument 2 and its values start at 3.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool GatherChannel(cISharedChannel* channel, sPackChannel& out);
  bool GatherCurve(cISharedChannelCubicKeys* keys, cISharedChannel* channel, uint32 curve, sPackCurve& out);
  cJQRefPtr<cSharedChannelCubicKeys> FromUniformFrames(cSharedChannelUniformFrames* frames);
  static void FitRotation(sPackCurve& curve);
  static void WorkOutSlopes(sPackCurve& curve);
  static void CollapseAndMerge(sPackCurve& curve);

  cIAnimResource* r;
  std::string mName;
  bool mbKeep;
  cIAnimPackErrorSink* mpSink;
  std::vector<sPackTarget> mTargets;
  std::vector<cIEventKey*> mEvents;
};

// Returns false in every case, so a caller can report and leave in one statement. A text longer
// than 511 characters is cut, and a null sink drops the report while the packing still fails.
bool cPackBuilder::Fail(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (mpSink) mpSink->ReportError(text);
  return false;
}

bool cPackBuilder::Gather() {
  const float32 duration = r->GetDuration();
  // The duration is later cut to whole milliseconds, so 65535.9 still passes and is stored as
  // 65535. Testing for a finite number comes first because a NaN would slip through both
  // comparisons.
  if (!Finite(duration) || duration < 0.0f || duration >= 65536.0f)
    return Fail("animation %s: its duration does not fit 16 bits", mName.c_str());
  // Each of the two names has a single length byte in the header, hence the limit of 255 without
  // the closing zero.
  if (std::strlen(r->GetName()) > 255 || std::strlen(r->GetSecondName()) > 255)
    return Fail("animation %s: a name of 256 bytes or more cannot be packed", mName.c_str());
  const float32 floats[9] = {r->GetValue2(), r->GetValue3(), r->GetPhase(),         r->GetValue5(), r->GetValue6(),
                             r->GetValue8(), r->GetDirectionAngle(), r->GetValue9(), r->GetValue10()};
  for (float32 f : floats)
    if (!Finite(f)) return Fail("animation %s: a header value is not a finite number", mName.c_str());

  if (cIEventChannel* events = r->GetEventChannel()) {
    if (events->GetEventKeyCount() > 65535) return Fail("animation %s: more than 65535 event keys", mName.c_str());
    for (uint32 i = 0; i < events->GetEventKeyCount(); ++i) {
      cIEventKey* key = events->GetEventKey(i);
      const float32 t = key->GetTime();
      if (!Finite(t) || t < 0.0f || t >= 65536.0f)
        return Fail("animation %s: event key %u has a time outside 0 to 65535 ms", mName.c_str(), i);
      // Event ids are stored as signed 16-bit values: -1 goes into the block as 0xFFFF.
      if (key->GetEventId() < -32768 || key->GetEventId() > 32767)
        return Fail("animation %s: event key %u has a value outside 16 bits", mName.c_str(), i);
      if (std::strlen(key->GetParameterText()) > 65535)
        return Fail("animation %s: event key %u has a text of more than 65535 bytes", mName.c_str(), i);
      mEvents.push_back(key);
    }
  }

  if (r->GetTargetCount() > 65535) return Fail("animation %s: more than 65535 targets", mName.c_str());
  for (uint32 t = 0; t < r->GetTargetCount(); ++t) {
    cIAnimTarget* target = r->GetTarget(t);
    sPackTarget out;
    out.kind = target->GetKind();
    out.name = target->GetName();
    if (out.kind > 65535) return Fail("animation %s: target %u has a kind beyond 16 bits", mName.c_str(), t);
    if (out.name.size() > 65535) return Fail("animation %s: target %u has a name beyond 65535 bytes", mName.c_str(), t);
    for (uint32 c = 0; c < target->GetSharedChannelCount(); ++c) {
      cISharedChannel* channel = target->GetSharedChannel(c);
      // Skipped channels are left out before any check, so an optional channel that would not fit
      // cannot stop the packing. The count test below therefore sees just the channels that are
      // kept.
      if (!mbKeep && IsOptionalChannel(channel->GetAttributeId(), channel->GetName())) continue;
      sPackChannel packed;
      if (!GatherChannel(channel, packed)) return false;
      out.channels.push_back(std::move(packed));
    }
    if (out.channels.size() > 65535)
      return Fail("animation %s: target %u has more than 65535 channels", mName.c_str(), t);
    if (target->GetIKChainCount() > 255)
      return Fail("animation %s: target %u has more than 255 IK chains", mName.c_str(), t);
    for (uint32 k = 0; k < target->GetIKChainCount(); ++k) {
      cIIKChain* chain = target->GetIKChain(k);
      if (chain->GetTargetCount() > 65535)
        return Fail("animation %s: IK chain %u of target %u has more than 65535 IK targets", mName.c_str(), k, t);
      // The reference kind has one byte in the IK target record. It is tested here, although the
      // chain is merely remembered, because Lay has no way to fail.
      for (uint32 i = 0; i < chain->GetTargetCount(); ++i)
        if (chain->GetTarget(i)->GetReferenceKind() > 255)
          return Fail("animation %s: an IK target of chain %u has a reference kind beyond 8 bits", mName.c_str(), k);
      out.chains.push_back(chain);
    }
    mTargets.push_back(std::move(out));
  }
  return true;
}

// Fills one channel: first its name and the checks on its length, then a source of cubic keys, the
// descriptor word and one encoded curve per key component. False means the problem was already
// reported.
bool cPackBuilder::GatherChannel(cISharedChannel* channel, sPackChannel& out) {
  out.hash = channel->GetNameHash();
  out.name = channel->GetName();
  const float32 length = channel->GetDuration();
  if (!Finite(length)) return Fail("animation %s: channel %s has no finite duration", mName.c_str(), out.name.c_str());
  // The test uses the channel's own length, while the reported frame count comes from the whole
  // animation's duration.
  if (length > float32(kPackMaxChannelMs)) {
    // Only 15 bits hold a channel's duration and its key times.
    return Fail("animation %s is too long (%d frames) (max = %d)", mName.c_str(), sint32(r->GetDuration() * 0.03f),
                sint32(kPackMaxFrames));
  }
  if (out.name.size() > 65535) return Fail("animation %s: a channel name of more than 65535 bytes", mName.c_str());

  // Uniform frames are packed as cubic keys made from them.
  cJQRefPtr<cSharedChannelCubicKeys> converted;
  // Stays null when the channel offers neither kind of keys. It is then packed as a record with a
  // component count of 0.
  cISharedChannelCubicKeys* keys = nullptr;
  void* face = nullptr;
  if (channel->QueryInterface(kIIDSharedChannelUniformFrames, &face) && face) {
    // Gives back the reference that came with the successful query. The channel is used further
    // on, so it relies on the editable animation keeping it alive.
    channel->Release();
    // The converted object is held by the counted pointer above, which has to outlive the curve
    // loop at the end of this method because keys points into it.
    if (auto* frames = dynamic_cast<cSharedChannelUniformFrames*>(channel)) converted = FromUniformFrames(frames);
    keys = converted.get();
  } else if (channel->QueryInterface(kIIDSharedChannelCubicKeys, &face) && face) {
    channel->Release();
    keys = dynamic_cast<cISharedChannelCubicKeys*>(channel);
  }
  cIChannelType* type = channel->GetChannelType();
  const uint32 components = keys && type ? type->GetKeyComponentCount() : 0;
  const sint32 chainIndex = channel->FindIKChainIndex();
  // Four bits hold the chain's running index, 15 standing for none.
  if (chainIndex > 14)
    return Fail("animation %s: channel %s serves IK chain %d, beyond the 15 a packed channel can name", mName.c_str(),
                out.name.c_str(), chainIndex);
  // From the lowest bit: 15 bits of duration, valid, constant, 5 bits of attribute code, 3 of type
  // code, 4 of chain index and 3 of component count. A negative length becomes 0 before the
  // conversion to unsigned. For example 1000 ms, valid, not constant, no chain and 3 components
  // give 0x7E0083E8 before the attribute and type codes are added.
  out.descriptor = (uint32(length > 0.0f ? length : 0.0f) & 0x7FFF) | uint32(channel->IsValid()) << 15 |
                   uint32(channel->IsConstant()) << 16 | (PackedAttributeCode(channel->GetAttributeId()) & 31) << 17 |
                   (PackedChannelTypeCode(type) & 7) << 22 |
                   (chainIndex < 0 ? 15u : uint32(chainIndex)) << 25 | (components & 7) << 29;
  if (!keys) return true;
  out.resamplePending = keys->IsResamplePending();
  for (uint32 i = 0; i < components; ++i) {
    sPackCurve curve;
    if (!GatherCurve(keys, channel, i, curve)) return false;
    out.curves.push_back(std::move(curve));
  }
  return true;
}

// Makes one key per frame at whole milliseconds: with a spacing of 33.3 the times are 0, 33, 66
// and 99. Orientations become Euler angles in degrees and keep a key for each frame with zero
// tangents; other attributes are thinned to about a third of the frames and get tangents from the
// frame differences.
cJQRefPtr<cSharedChannelCubicKeys> cPackBuilder::FromUniformFrames(cSharedChannelUniformFrames* frames) {
  cJQRefPtr<cSharedChannelCubicKeys> out(new cSharedChannelCubicKeys());
  cIChannelType* type = frames->GetChannelType();
  out->SetChannelType(type, frames->GetAttributeId());
  const uint32 n = frames->GetFrameCount();
  const uint32 k = type ? type->GetKeyComponentCount() : 0;
  const float32 spacing = frames->GetMillisecondsPerFrame();
  for (uint32 c = 0; c < k; ++c) out->ReserveKeys(n, c);
  if (frames->GetAttributeId() == kBoneOrientation) {
    for (uint32 f = 0; f < n; ++f) {
      cChannelData* frame = frames->GetFrame(f);
      const cQuaternion q(frame->GetComponent(0), frame->GetComponent(1), frame->GetComponent(2),
                          frame->GetComponent(3));
      const cVector3 e = q.ToEulerAngles();
      const float32 time = std::trunc(float32(f) * spacing);
      for (uint32 c = 0; c < k && c < 3; ++c) out->AppendKey(time, e[int(c)] * kRadiansToDegrees, 0, 0, c, false);
    }
    return out;
  }
  for (uint32 f = 0; f < n; ++f) {
    cChannelData* frame = frames->GetFrame(f);
    const float32 time = std::trunc(float32(f) * spacing);
    for (uint32 c = 0; c < k; ++c) out->AppendKey(time, frame->GetComponent(c), 0, 0, c, false);
  }
  // An empty channel leaves here, since n - 1 below would wrap round in unsigned arithmetic.
  if (n == 0) return out;
  // Every third frame keeps the tangents over three frames up to frame R;
  // the frames in between go.
  const uint32 R = ((n - 1) / 3) * 3;
  for (uint32 c = 0; c < k; ++c) {
    std::vector<float32> v(n);
    // The values are read out before any key is removed, because removal shifts the indexes that
    // the differences depend on.
    for (uint32 j = 0; j < n; ++j) v[j] = out->GetKeyValue(j, c);
    for (uint32 j = 0; j < n; ++j) {
      // The difference to the neighbouring frame is scaled to the length of the segment that will
      // remain. With 8 frames, key 6 gets a tripled in tangent for the segment from 3, but a plain
      // out tangent for the single step to 7.
      if (j > 0) out->SetKeyInTangent((v[j] - v[j - 1]) * (j <= R ? 3.0f : 1.0f), j, c);
      if (j + 1 < n) out->SetKeyOutTangent((v[j + 1] - v[j]) * (j + 2 <= R ? 3.0f : 1.0f), j, c);
    }
    // Goes from the end to the start so that the indexes still to be removed stay valid. For R = 6
    // it removes 5, 4, 2 and 1.
    for (sint32 j = sint32(R) - 1; j >= 1; j -= 3) {
      out->RemoveKey(uint32(j), c);
      if (j - 1 >= 1) out->RemoveKey(uint32(j - 1), c);
    }
  }
  return out;
}

// Chooses between keeping the source keys and sampling the curve at each frame, then picks the
// encoding and reduces the keys. The order matters: FitRotation may insert keys and alter values,
// WorkOutSlopes needs the final key spacing, and CollapseAndMerge needs the slopes and the final
// tangent kind.
bool cPackBuilder::GatherCurve(cISharedChannelCubicKeys* keys, cISharedChannel* channel, uint32 curve,
                               sPackCurve& out) {
  const uint32 m = keys->GetKeyCount(curve);
  const float32 duration = r->GetDuration();
  // Counts both end frames: 1000 ms gives 30 + 1.5, cut to 31. The threshold is then 31 * 0.33,
  // cut to 10, so a curve with 9 keys stays keyed and one with 10 or more is sampled.
  const uint32 frames = uint32(0.001f * duration * 30.0f + 1.5f);
  const uint32 threshold = uint32(float32(frames) * 0.33f);
  auto copy = [&]() {
    out.keys.resize(m);
    for (uint32 i = 0; i < m; ++i) {
      sCubicKey& k = out.keys[i];
      k.time = keys->GetKey(i, curve, &k.value, &k.inTangent, &k.outTangent);
    }
  };
  // Kind 0 writes no times, which loses nothing for a single key. A constant channel takes this
  // path whatever its number of keys.
  if (channel->IsConstant() || m == 1) {
    out.tangentKind = 0;
    // An animation without a duration has no frames to sample, and a curve with resampling pending
    // is kept as keys whatever its key count.
    copy();
  } else if (duration <= 0.0f || m < threshold || keys->IsResamplePending()) {
    out.tangentKind = 1;
    copy();
  } else {
    out.tangentKind = 0;
    // The number of samples follows the animation's duration, not the channel's, so the sampled
    // curves of one animation start out with equal counts. The hint is handed from one sample to
    // the next as the time rises.
    out.keys.resize(frames);
    sint32 hint = 0;
    for (uint32 s = 0; s < frames; ++s) {
      sCubicKey& k = out.keys[s];
      k.time = float32(s) * kPackFrameMs;
      k.value = 0.0f;
      keys->EvaluateCurve(k.time, &hint, curve, &k.value);
      k.inTangent = k.outTangent = 0.0f;
    }
  }
  for (const sCubicKey& k : out.keys)
    if (!Finite(k.time) || !Finite(k.value) || !Finite(k.inTangent) || !Finite(k.outTangent))
      return Fail("animation %s: channel %s holds a key that is not a finite number", mName.c_str(),
                  channel->GetName());
  // Sampled and constant curves are exempt because their times are never written. Keyed times
  // share a word or a field with a 15-bit limit.
  if (out.tangentKind != 0)
    for (const sCubicKey& k : out.keys)
      if (k.time < 0.0f || k.time > float32(kPackMaxChannelMs))
        return Fail("animation %s: channel %s has a key time outside 0 to 32767 ms", mName.c_str(),
                    channel->GetName());

  // The encoding by attribute and magnitude.
  float32 largest = 0.0f;
  // The largest magnitude decides the format for the whole curve, so one value beyond the limit
  // moves all its keys to floats. An empty curve counts as magnitude 0.
  if (!out.keys.empty()) {
    float32 lo = out.keys[0].value, hi = lo;
    for (const sCubicKey& k : out.keys) {
      lo = std::min(lo, k.value);
      hi = std::max(hi, k.value);
    }
    largest = std::max(std::fabs(lo), std::fabs(hi));
  }
  const uint32 attribute = channel->GetAttributeId();
  if (attribute == kMorphWeight) {
    out.encoding = largest > 6.0f ? kPackedFloat : kPackedFixedFine;
  } else if (attribute == kTransformTranslation) {
    out.encoding = largest > 30.0f ? kPackedFloat : kPackedFixedMedium;
  } else if (attribute == kBoneOrientation) {
    out.encoding = kPackedFixedCoarse;
    FitRotation(out);
  } else {
    out.encoding = largest > 30.0f ? kPackedFloat : largest > 6.0f ? kPackedFixedMedium : kPackedFixedFine;
  }
  // Checked after FitRotation, which can insert keys into a curve that had fewer at the start.
  if (out.keys.size() > 65535)
    return Fail("animation %s: a curve of channel %s has more than 65535 keys", mName.c_str(), channel->GetName());
  if (out.tangentKind == 1) WorkOutSlopes(out);
  if (!channel->IsConstant()) CollapseAndMerge(out);
  return true;
}

// Brings angles into the range of the coarse encoding by taking off whole turns: -254 to 255
// degrees for kind 0, -510 to 511 for keyed curves. A curve already inside is left alone.
// Otherwise one shift for the whole curve is tried first, as it keeps the curve's shape, and
// single keys are treated after that.
void cPackBuilder::FitRotation(sPackCurve& curve) {
  std::vector<sCubicKey>& keys = curve.keys;
  if (keys.empty()) return;
  const bool baked = curve.tangentKind == 0;
  const float32 lo = baked ? -254.0f : -510.0f, hi = baked ? 255.0f : 511.0f, span = baked ? 509.0f : 1021.0f;
  float32 smallest = keys[0].value, largest = smallest;
  for (const sCubicKey& k : keys) {
    smallest = std::min(smallest, k.value);
    largest = std::max(largest, k.value);
  }
  if (smallest >= lo && largest <= hi) return;
  // A curve spread as wide as the range or wider cannot be fitted by one common shift. As a keyed
  // example, values from 600 to 700 have one whole turn, are shifted by -360 and end up from 240
  // to 340.
  if (std::fabs(largest - smallest) < span) {
    sint32 k = std::fabs(smallest) >= std::fabs(largest) ? Turns(smallest) : Turns(largest);
    if (baked && Turns(smallest) == 0 && Turns(largest) == 0) {
      const float32 f = Fraction(smallest);
      k = f > 0.5f ? 1 : f < 0.5f ? -1 : Fraction(largest) < 0.5f ? 1 : 0;
    }
    const float32 shift = smallest < lo || largest > hi ? -360.0f * float32(k) : 0.0f;
    if (k < (baked ? 1 : 2) && smallest + shift > lo && largest + shift < hi) {
      for (sCubicKey& key : keys) key.value += shift;
      return;
    }
  }
  auto outside = [&](float32 v) { return v < lo || v > hi; };
  if (baked) {
    for (sCubicKey& key : keys) {
      if (!outside(key.value)) continue;
      const float32 degrees = Fraction(key.value) * 360.0f;
      // The remainder may still lie outside the range and then costs one more turn. 700 has one
      // turn and 340 left, so two turns go and -20 remains; -300 has no whole turn and gains one,
      // giving 60.
      const sint32 c = Turns(key.value) + (degrees > 255.0f ? 1 : 0) - (degrees < -254.0f ? 1 : 0);
      key.value -= 360.0f * float32(c);
    }
    return;
  }
  // Keyed: a key whose turn count differs from the previous one's gets a
  // copy of the previous key before it, so that the jump is a step.
  sint32 previousTurns = 0;
  bool walking = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const float32 v = keys[i].value;
    const sint32 c = Turns(v);
    if (outside(v) || c != 0) walking = true;
    if (!walking) continue;
    const float32 shift = outside(v) ? -360.0f * float32(c) : 0.0f;
    if (i == 0 || c == previousTurns) {
      keys[i].value += shift;
    } else {
      sCubicKey copy = keys[i - 1];
      // Take keys of 300 and 700: the second has one turn and moves to 340. The copy gets 300 + 0
      // - 360 = -60 at the first key's time, so the segment still climbs by 400 degrees.
      copy.value = keys[i - 1].value + 360.0f * float32(previousTurns) + shift;
      keys.insert(keys.begin() + sint64(i), copy);
      // The insertion moved the current key one place up. Stepping the index keeps it on that key
      // and stops the loop from visiting it twice.
      ++i;
      keys[i].value += shift;
    }
    previousTurns = c;
  }
}

// Divides each tangent by the time to the neighbour on its side, turning it into value units per
// millisecond, and raises the curve to kind 2 when one slope per key is not enough. With keys at
// 0, 100 and 300, a middle key with tangents 10 and 40 gets slopes 0.1 and 0.2.
void cPackBuilder::WorkOutSlopes(sPackCurve& curve) {
  std::vector<sCubicKey>& keys = curve.keys;
  const size_t n = keys.size();
  std::vector<float32> times(n);
  for (size_t i = 0; i < n; ++i) times[i] = keys[i].time;
  bool discontinuous = false;
  for (size_t i = 0; i < n; ++i) {
    const float32 before = times[i] - (i == 0 ? 0.0f : times[i - 1]);
    const float32 after = (i + 1 < n ? times[i + 1] : times[i]) - times[i];
    // A gap of zero occurs between keys at the same time, such as the copies FitRotation inserts,
    // and after the last key. The tangent then stays undivided.
    if (before != 0.0f) keys[i].inTangent /= before;
    if (after != 0.0f) keys[i].outTangent /= after;
    // The slopes are compared as they will read back, so a difference that the encoding loses does
    // not cost a second slope. The end keys are left out because kind 1 writes just the out slope
    // of the first and the in slope of the last.
    if (i > 0 && i + 1 < n &&
        std::fabs(DecodePackedSlope(EncodePackedSlope(keys[i].inTangent)) -
                  DecodePackedSlope(EncodePackedSlope(keys[i].outTangent))) > 0.0001f)
      discontinuous = true;
  }
  if (discontinuous) curve.tangentKind = 2;
}

// Reduces a curve that stays level to its first key, and joins doubled keys in curves of kind 1.
// An empty curve is left empty.
void cPackBuilder::CollapseAndMerge(sPackCurve& curve) {
  std::vector<sCubicKey>& keys = curve.keys;
  if (keys.empty()) return;
  const bool baked = curve.tangentKind == 0;
  auto slopesZero = [&](const sCubicKey& k) { return baked || (k.inTangent == 0.0f && k.outTangent == 0.0f); };
  // Values are compared in their stored form, so keys that differ by less than the encoding can
  // hold count as equal. Float curves need exact equality.
  auto quantized = [&](float32 v) {
    return curve.encoding == kPackedFloat ? v : float32(EncodePackedValue(v, curve.encoding, !baked));
  };
  bool flat = slopesZero(keys[0]);
  for (size_t i = 1; flat && i < keys.size(); ++i)
    flat = slopesZero(keys[i]) && quantized(keys[i].value) == quantized(keys[0].value);
  if (flat) {
    keys.resize(1);
    return;
  }
  // Kind 2 curves keep their doubled keys, and sampled curves have one value per frame that must
  // stay in its place.
  if (curve.tangentKind != 1) return;
  std::vector<sCubicKey> kept;
  kept.reserve(keys.size());
  for (const sCubicKey& k : keys) {
    // Times are compared in whole milliseconds because that is how they are written. Keys at 33.2
    // and 33.9 with the value 5 become one key, which keeps the first in tangent and takes the
    // second's out tangent.
    if (!kept.empty() && std::trunc(k.time) == std::trunc(kept.back().time) &&
        std::fabs(k.value - kept.back().value) < 0.0001f) {
      kept.back().outTangent = k.outTangent;
      continue;
    }
    kept.push_back(k);
  }
  keys.swap(kept);
}

// ---------------------------------------------------------------- layout

class cBlockWriter {
 public:
  // Appends to the caller's vector, which must outlive the writer. Numbers are split with shifts,
  // so the bytes come out little-endian whatever the machine's own order is.
  explicit cBlockWriter(cPackedBytes& b) : mb(b) {}
  void U8(uint32 v) { mb.push_back(uint8(v)); }
  void U16(uint32 v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32 v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void F32(float32 f) {
    uint32 v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Filler() { U32(kPackedFiller); }
  void Text(const std::string& s) {
    mb.insert(mb.end(), s.begin(), s.end());
    U8(0);
  }
  void Padding(uint32 n) {
    for (uint32 i = 0; i < n; ++i) U8(i);
  }
  // A hash slot takes five bytes: the 32-bit hash and a zero byte. The sizes of the chain and IK
  // target records depend on this.
  void Field(uint32 hash) {
    U32(hash);
    U8(0);
  }

 private:
  cPackedBytes& mb;
};

uint32 HashText(const char* text) { return HashNameNoCase(text); }

// Writes the parts in a fixed order: header and names, targets, channels, curve components, key
// data, IK chains, IK targets and events. Pointer slots hold only the filler, so a reader finds
// names, curves and keys by counts and lengths; the repeated loops must therefore visit targets,
// channels and curves in the same order each time.
void cPackBuilder::Lay(cPackedBytes& block) const {
  cBlockWriter w(block);
  const std::string name = r->GetName(), second = r->GetSecondName();
  const uint8 flags = uint8((r->GetFlag1() ? 1 : 0) | (r->GetFlag2() ? 2 : 0) | (mbKeep ? 4 : 0));
  // The header's fields sit where the resource's getters read them: flags at byte 8, the mode at
  // 10 and the nine floats from 28 to 63. Moving one here means changing the getter too.
  w.U16(uint32(r->GetDuration()));
  w.U16(uint32(mTargets.size()));
  w.U16(uint32(mEvents.size()));
  w.U8(uint32(second.size()));
  w.U8(6);
  w.U8(flags);
  w.U8(r->GetWord2() & 0xFF);
  w.U8(r->GetMode() & 0xFF);
  w.U8(uint32(name.size()));
  for (int i = 0; i < 4; ++i) w.Filler();
  // The value at byte 48 is GetValue8 and the direction angle follows at 52; this order differs
  // from that of the getters in the class.
  for (float32 f : {r->GetValue2(), r->GetValue3(), r->GetPhase(), r->GetValue5(), r->GetValue6(), r->GetValue8(),
                    r->GetDirectionAngle(), r->GetValue9(), r->GetValue10()})
    w.F32(f);
  w.Text(name);
  w.Text(second);
  // The count is the remainder by four of the bytes both names took with their zeros. Names of 5
  // and 4 characters took 11 bytes and give (9 - 2) & 3 = 3 padding bytes; two empty names give 2.
  w.Padding(uint32(sint32(name.size() + second.size()) - 2) & 3);

  uint32 names = 0;
  for (const sPackTarget& t : mTargets) {
    w.Filler();
    w.Filler();
    w.U16(t.kind);
    w.U16(uint32(t.channels.size()));
    w.U8(uint32(t.chains.size()));
    w.U8(1);
    w.U16(uint32(t.name.size()));
    w.Filler();
    w.Filler();
    w.Filler();
    // Counts each name with its closing zero, as the padding after the names is worked out from
    // the bytes really written.
    names += uint32(t.name.size()) + 1;
  }
  for (const sPackTarget& t : mTargets) w.Text(t.name);
  w.Padding(names % 4);

  names = 0;
  for (const sPackTarget& t : mTargets)
    for (const sPackChannel& c : t.channels) {
      w.Filler();
      w.Filler();
      w.U32(c.hash);
      w.Filler();
      w.U32(c.descriptor);
      w.Filler();
      names += uint32(c.name.size()) + 1;
    }
  for (const sPackTarget& t : mTargets)
    for (const sPackChannel& c : t.channels) w.Text(c.name);
  w.Padding(names % 4);

  // Bits 0 and 1 hold the tangent kind and bits 2 to 4 the encoding. Bit 5 is added from the
  // channel, so its curves share the resampling mark.
  auto kindCode = [](const sPackCurve& k) { return k.tangentKind + 4 * k.encoding; };
  for (const sPackTarget& t : mTargets)
    for (const sPackChannel& c : t.channels)
      for (const sPackCurve& k : c.curves) {
        w.U16(uint32(k.keys.size()));
        w.U8(kindCode(k) | (c.resamplePending ? 0x20 : 0));
        w.U8(0);
        w.Filler();
      }
  for (const sPackTarget& t : mTargets)
    for (const sPackChannel& c : t.channels)
      for (const sPackCurve& k : c.curves) {
        const bool floats = k.encoding == kPackedFloat;
        const size_t n = k.keys.size();
        for (size_t i = 0; i < n; ++i) {
          const sCubicKey& key = k.keys[i];
          // A kind 0 key is its value alone, 2 bytes in a fixed format or 4 as a float. Keyed
          // entries take 4 bytes for time and value, or 6 with a float, followed by 2 bytes of
          // slope for kind 1 and 4 for kind 2.
          if (k.tangentKind == 0) {
            if (floats)
              w.F32(key.value);
            else
              w.U16(uint32(EncodePackedValue(key.value, k.encoding, false)) & 0xFFFF);
            continue;
          }
          const uint32 time = uint32(key.time);
          if (floats) {
            w.U16(time);
            w.F32(key.value);
          } else {
            w.U32(MakeTimeValueWord(time, EncodePackedValue(key.value, k.encoding, true)));
          }
          if (k.tangentKind == 1) {
            // The end keys have a segment on one side only, so they store that side's slope. A key
            // in between stores the mean of two slopes that WorkOutSlopes found nearly equal after
            // encoding.
            const float32 slope = i == 0 ? key.outTangent
                                  : i + 1 == n ? key.inTangent
                                               : (key.inTangent + key.outTangent) * 0.5f;
            w.U16(EncodePackedSlope(slope));
          } else {
            w.U16(EncodePackedSlope(key.inTangent));
            w.U16(EncodePackedSlope(key.outTangent));
          }
        }
      }

  for (uint32 ti = 0; ti < mTargets.size(); ++ti)
    for (cIIKChain* chain : mTargets[ti].chains) {
      w.Filler();
      w.Filler();
      // Chains name their owner by its index in the target list. An IK target names its owner by
      // that index and the chain's position within the target.
      w.U16(ti);
      w.U16(chain->GetTargetCount());
      w.Field(HashText(chain->GetChainName()));
      w.Field(HashText(chain->GetSwappedChainName()));
      // A chain without a strategy is marked by a class id of 0.
      w.U32(chain->GetStrategy() ? chain->GetStrategy()->GetClassDescriptor().mnClassId : 0);
      w.Field(HashText(chain->GetStartBoneName()));
      w.Field(HashText(chain->GetSwappedStartBoneName()));
      w.Field(HashText(chain->GetEndBoneName()));
      w.Field(HashText(chain->GetSwappedEndBoneName()));
      w.Field(HashText(chain->GetPoleName()));
      w.Field(HashText(chain->GetPoleReferenceName()));
      w.Field(chain->GetHash(kIKSwappedPoleReferenceHash));
      w.Field(HashText(chain->GetAuxName()));
      w.Filler();
    }
  for (uint32 ti = 0; ti < mTargets.size(); ++ti)
    for (uint32 ci = 0; ci < mTargets[ti].chains.size(); ++ci) {
      cIIKChain* chain = mTargets[ti].chains[ci];
      for (uint32 i = 0; i < chain->GetTargetCount(); ++i) {
        cIIKTarget* ik = chain->GetTarget(i);
        w.Filler();
        w.Filler();
        w.U16(ti);
        w.U16(ci);
        w.U8(ik->GetReferenceKind());
        w.Field(HashText(ik->GetReferenceName()));
        w.Field(ik->GetHash(kIKSwappedReferenceHash));
        w.Field(HashText(ik->GetRotationName()));
        w.Field(HashText(ik->GetRotationName2()));
        w.Field(HashText(ik->GetControllerName()));
        w.Field(HashText(ik->GetAuxName()));
      }
    }
  // The event records come first and their texts follow in one run, in the same order, with each
  // length kept in its record.
  for (cIEventKey* key : mEvents) {
    w.Filler();
    w.U16(uint32(key->GetTime()));
    w.U16(uint32(key->GetEventId()) & 0xFFFF);
    w.U16(uint32(std::strlen(key->GetParameterText())));
    w.Filler();
  }
  for (cIEventKey* key : mEvents) w.Text(key->GetParameterText());
}

}  // namespace

// The old data is released before anything is checked, so a failure leaves the object empty. The
// new block and layout are built in local variables and taken over once the block has been walked
// successfully.
bool cAnimResourceConst::BuildFromResource(cIAnimResource* resource, bool keepOptional, cIAnimPackErrorSink* sink) {
  ReleasePackedData();
  if (!resource) return false;
  auto* base = dynamic_cast<cAnimResourceBase*>(resource);
  // This name is used in error texts alone; the names in the block come from the animation itself.
  const char* name = base && base->GetResourceName() && *base->GetResourceName() ? base->GetResourceName()
                                                                                  : resource->GetName();
  cPackBuilder builder(resource, name, keepOptional, sink);
  if (!builder.Gather()) return false;
  cPackedBytes block;
  builder.Lay(block);
  sPackedLayout layout;
  // The walk also yields the offsets the views are built from, so a packed block and one read from
  // a record end up with their layout made by the same code.
  if (!ParsePackedBlock(block.data(), uint32(block.size()), kVersion, layout)) {
    if (sink) sink->ReportError("the packed block does not read back");
    return false;
  }
  mBlock.swap(block);
  mLayout = std::move(layout);
  // Rounds to the nearest kilobyte: 1600 bytes give 2112 / 1024 = 2, while 300 bytes give 0 and
  // are raised to 1.
  mnCacheSize = (uint32(mBlock.size()) + 512) / 1024;
  if (mnCacheSize < 1) mnCacheSize = 1;
  // Has to come last, as the views answer from the block and layout stored just above.
  BuildViews();
  return true;
}
