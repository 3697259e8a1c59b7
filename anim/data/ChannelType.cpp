#include "anim/data/ChannelType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "anim/data/SharedChannelCubicKeys.h"
#include "framework/core/JQCOM.h"
#include "math/MathTypes.h"

namespace {

// ---------------------------------------------------------------- types

// A channel type of the table: component and key component counts and the
// class of its value operations. Q and XYZ also store their base's
// descriptor (F4 and F3).
class cChannelType final : public cIChannelType {
 public:
  cChannelType(const char* name, uint32 clsid, uint32 iid, uint32 count, uint32 keyCount, uint32 opsClsid,
               const char* baseName, uint32 baseClsid)
      : mName(name), mnClsid(clsid), mnIid(iid), mnCount(count), mnKeyCount(keyCount), mBaseName(baseName),
        mnBaseClsid(baseClsid) {
    // The value operations by class id through the component framework;
    // without one running (tools, benchmarks) the same run-long object is
    // taken directly.
    void* face = nullptr;
    if (cIJQCOM* com = JQCOMInstance(); com && com->CreateObject(opsClsid, kIIDChannelValueOps, &face) && face) {
      mpOps = static_cast<cIChannelValueOps*>(face);
    } else {
      mpOps = opsClsid == kClsidChannelValueOpsQ     ? static_cast<cIChannelValueOps*>(cChannelValueOpsQ::Instance())
              : opsClsid == kClsidChannelValueOpsXYZ ? cChannelValueOpsXYZ::Instance()
                                                     : cChannelValueOpsF::Instance();
      mpOps->AddRef();
    }
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (out && (iid == kIIDChannelType || iid == mnIid)) return cAnimSerializable::QueryInterface(kIIDJQUnknown, out);
    return cAnimSerializable::QueryInterface(iid, out);
  }
  uint32 GetComponentCount() const override { return mnCount; }
  uint32 GetCount() const override { return mnCount; }
  uint32 GetValueSize() const override { return mnCount * 4; }
  uint32 GetKeyComponentCount() const override { return mnKeyCount; }
  cIChannelValueOps* GetValueOps() const override { return mpOps; }

  cClassDescriptor GetClassDescriptor() const override { return {mName, mnClsid, 1}; }
  uint32 GetInterfaceId() const override { return mnIid; }
  bool Read(cAnimReader& in) override {
    cClassDescriptor own, base;
    return in.ReadClassDescriptor(own) && (!mnBaseClsid || in.ReadClassDescriptor(base));
  }
  bool Write(cAnimWriter& out) override {
    return out.WriteClassDescriptor(GetClassDescriptor()) &&
           (!mnBaseClsid || out.WriteClassDescriptor({mBaseName, mnBaseClsid, 1}));
  }

 private:
  ~cChannelType() override = default;  // never: the accessor keeps its reference
  const char* mName;
  uint32 mnClsid, mnIid, mnCount, mnKeyCount;
  const char* mBaseName;
  uint32 mnBaseClsid;
  cIChannelValueOps* mpOps = nullptr;
};

cIChannelType* Keep(cIChannelType* type) {
  type->AddRef();
  return type;
}

template <class T>
T* KeepOps(T* ops) {
  ops->AddRef();
  return ops;
}

// Samples a keyed channel: the editable class without virtual calls in the
// sampling loops, any other (a packed animation's read-only view) through
// its interface.
struct sKeyedSampler {
  explicit sKeyedSampler(const cISharedChannelCubicKeys* ch)
      : channel(ch), editable(dynamic_cast<const cSharedChannelCubicKeys*>(ch)) {}
  bool SampleCurve(float32 t, sint32* hint, uint32 curve, float32* value) const {
    return editable ? editable->SampleCurve(t, hint, curve, value) : channel->EvaluateCurve(t, hint, curve, value);
  }
  uint32 GetCurveCount() const { return channel->GetCurveCount(); }
  bool IsValid() const { return channel->IsValid(); }
  const cISharedChannelCubicKeys* channel;
  const cSharedChannelCubicKeys* editable;
};

bool AnyFlag(uint32 count, cChannelData* const* values, const float32* weights) {
  for (uint32 i = 0; i < count; ++i)
    if (values[i] && weights[i] > 0.0f && values[i]->GetFlag()) return true;
  return false;
}

// The floats of `v` that fit an out value of `n` components (0 past v's own).
float32 At(const cChannelData* v, uint32 i) { return v && i < v->GetComponentCount() ? v->GetDataConst()[i] : 0.0f; }

cQuaternion QuatOf(const cChannelData* v) {
  if (!v || v->GetComponentCount() < 4) return cQuaternion::Identity();
  const float32* d = v->GetDataConst();
  return {d[0], d[1], d[2], d[3]};
}

// Writes a rotation into a value of four or more floats.
void PutQuat(cChannelData* out, const cQuaternion& q) {
  if (!out || out->GetComponentCount() < 4) return;
  float32* d = out->GetData();
  d[0] = q.x, d[1] = q.y, d[2] = q.z, d[3] = q.w;
}

// cQuaternion::Slerp on plain arrays, for the sampling loops: the shorter
// arc (a is turned round when it lies nearer to -b), linear weights when the
// two are nearly equal.
inline void SlerpInto(float32* out, float32 t, const float32* a, const float32* b) {
  float32 c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  float32 sign = 1.0f;
  if (c < 0.0f) c = -c, sign = -1.0f;
  float32 w1 = 1.0f - t, w2 = t;
  if (1.0f - c > 0.001f) {
    const float32 theta = std::acos(c), k = 1.0f / std::sin(theta);
    w1 = k * std::sin((1.0f - t) * theta);
    w2 = k * std::sin(t * theta);
  }
  w1 *= sign;
  for (int i = 0; i < 4; ++i) out[i] = w1 * a[i] + w2 * b[i];
}

}  // namespace

cIChannelType* ChannelTypeQ() {
  static cIChannelType* t = Keep(new cChannelType("cChannelTypeQ", kClsidChannelTypeQ, 0x1B115B28, 4, 3,
                                                  kClsidChannelValueOpsQ, "cChannelTypeF4", kClsidChannelTypeF4));
  return t;
}
cIChannelType* ChannelTypeXYZ() {
  static cIChannelType* t = Keep(new cChannelType("cChannelTypeXYZ", kClsidChannelTypeXYZ, 0xBB0AFF2F, 3, 3,
                                                  kClsidChannelValueOpsXYZ, "cChannelTypeF3", kClsidChannelTypeF3));
  return t;
}
cIChannelType* ChannelTypeF4() {
  static cIChannelType* t =
      Keep(new cChannelType("cChannelTypeF4", kClsidChannelTypeF4, 0xFB115A99, 4, 4, kClsidChannelValueOpsF, "", 0));
  return t;
}
cIChannelType* ChannelTypeF3() {
  static cIChannelType* t =
      Keep(new cChannelType("cChannelTypeF3", kClsidChannelTypeF3, 0xFB071A39, 3, 3, kClsidChannelValueOpsF, "", 0));
  return t;
}
cIChannelType* ChannelTypeF2() {
  static cIChannelType* t =
      Keep(new cChannelType("cChannelTypeF2", kClsidChannelTypeF2, 0x6D41B6F4, 2, 2, kClsidChannelValueOpsF, "", 0));
  return t;
}
cIChannelType* ChannelTypeF1() {
  static cIChannelType* t =
      Keep(new cChannelType("cChannelTypeF1", kClsidChannelTypeF1, 0xFC16343D, 1, 1, kClsidChannelValueOpsF, "", 0));
  return t;
}

cIJQUnknown* NewChannelTypeQ() { return static_cast<cIJQPersistObject*>(ChannelTypeQ()); }
cIJQUnknown* NewChannelTypeXYZ() { return static_cast<cIJQPersistObject*>(ChannelTypeXYZ()); }
cIJQUnknown* NewChannelTypeF4() { return static_cast<cIJQPersistObject*>(ChannelTypeF4()); }
cIJQUnknown* NewChannelTypeF3() { return static_cast<cIJQPersistObject*>(ChannelTypeF3()); }
cIJQUnknown* NewChannelTypeF2() { return static_cast<cIJQPersistObject*>(ChannelTypeF2()); }
cIJQUnknown* NewChannelTypeF1() { return static_cast<cIJQPersistObject*>(ChannelTypeF1()); }
cIJQUnknown* NewChannelValueOpsF() { return static_cast<cIChannelValueOps*>(cChannelValueOpsF::Instance()); }
cIJQUnknown* NewChannelValueOpsXYZ() { return static_cast<cIChannelValueOps*>(cChannelValueOpsXYZ::Instance()); }
cIJQUnknown* NewChannelValueOpsQ() { return static_cast<cIChannelValueOps*>(cChannelValueOpsQ::Instance()); }
cIJQUnknown* NewChannelData() { return static_cast<cIJQPersistObject*>(new cChannelData()); }

// ---------------------------------------------------------------- float vectors

cChannelValueOpsF* cChannelValueOpsF::Instance() {
  static cChannelValueOpsF* ops = KeepOps(new cChannelValueOpsF());
  return ops;
}

bool cChannelValueOpsF::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDChannelValueOps) {
    *out = static_cast<cIChannelValueOps*>(this);
    AddRef();
    return true;
  }
  return false;
}

void cChannelValueOpsF::Accumulate(cChannelData* out, uint32 count, cChannelData* const* values,
                                   const float32* weights) {
  if (!out || !out->GetData()) return;
  const uint32 n = out->GetComponentCount();
  float32* d = out->GetData();
  for (uint32 c = 0; c < n; ++c) {
    float32 sum = 0.0f;
    for (uint32 i = 0; i < count; ++i) sum += weights[i] * At(values[i], c);
    d[c] = sum;
  }
  out->SetFlag(AnyFlag(count, values, weights));
}

void cChannelValueOpsF::WeightedAverage(cChannelData* out, uint32 count, cChannelData* const* values,
                                        const float32* weights, bool normalise) {
  if (!out || !out->GetData() || count == 0) return;
  if (count == 1) {
    const uint32 n = out->GetComponentCount();
    for (uint32 c = 0; c < n; ++c) out->GetData()[c] = At(values[0], c);
    if (values[0]) out->SetFlag(values[0]->GetFlag());
    return;
  }
  float32 scale = 1.0f;
  if (normalise) {
    float32 sum = 0.0f;
    for (uint32 i = 0; i < count; ++i) sum += weights[i];
    scale = sum != 0.0f ? 1.0f / sum : 0.0f;
  }
  const uint32 n = out->GetComponentCount();
  float32* d = out->GetData();
  for (uint32 c = 0; c < n; ++c) {
    float32 v = 0.0f;
    for (uint32 i = 0; i < count; ++i) v += weights[i] * scale * At(values[i], c);
    d[c] = v;
  }
  out->SetFlag(AnyFlag(count, values, weights));
}

void cChannelValueOpsF::Interpolate(cChannelData* out, cChannelData* a, float32 wa, cChannelData* b, float32 wb,
                                    bool normalise) {
  if (!out || !out->GetData()) return;
  if (normalise && wa + wb != 0.0f) {
    const float32 s = wa + wb;
    wa /= s, wb /= s;
  }
  const uint32 n = out->GetComponentCount();
  float32* d = out->GetData();
  for (uint32 c = 0; c < n; ++c) d[c] = wa * At(a, c) + wb * At(b, c);
  out->SetFlag((wa > 0.0f && a && a->GetFlag()) || (wb > 0.0f && b && b->GetFlag()));
}

void cChannelValueOpsF::Negate(cChannelData* out, cChannelData* value) {
  if (!out || !out->GetData()) return;
  const uint32 n = out->GetComponentCount();
  for (uint32 c = 0; c < n; ++c) out->GetData()[c] = -At(value, c);
  if (value) out->SetFlag(value->GetFlag());
}

void cChannelValueOpsF::SetIdentity(cChannelData* out) {
  if (!out || !out->GetData()) return;
  const uint32 n = out->GetComponentCount();
  for (uint32 c = 0; c < n; ++c) out->GetData()[c] = 0.0f;
}

bool cChannelValueOpsF::Evaluate(float32 time, sint32* hints, cChannelData* out, cISharedChannelCubicKeys* channel) {
  // A channel with more curves than the value holds floats is refused: a
  // four-curve channel paired with a one-float value must not write past it.
  if (!out || !out->GetData() || !channel || !hints) return false;
  const uint32 curves = channel->GetCurveCount();
  if (curves > out->GetComponentCount()) return false;
  float32* d = out->GetData();
  const sKeyedSampler sampler(channel);
  const auto* keyed = &sampler;
  for (uint32 c = 0; c < curves; ++c) keyed->SampleCurve(time, &hints[c], c, &d[c]);
  out->SetFlag(keyed->IsValid());
  return true;
}

void cChannelValueOpsF::ClearRange(cISharedChannelCubicKeys* ch, float32 t0, float32 t1, float32 length,
                                   bool skipEmpty) {
  if (!ch || t0 > t1 || (skipEmpty && t0 == t1)) return;
  for (uint32 c = 0; c < ch->GetCurveCount(); ++c) {
    ch->ReserveKeys(4, c);
    if (t0 == 0.0f && t1 == length) {
      ch->ClearCurve(c);
      ch->AppendKey(0.0f, 0.0f, 0.0f, 0.0f, c, false);
      continue;
    }
    const uint32 count = ch->GetKeyCount(c);
    auto time = [&](sint32 i) { return ch->GetKeyTime(uint32(i), c); };
    // The length of the key interval a time lies in (0 outside the keys).
    auto interval = [&](sint32 k) -> float32 {
      if (k < 0 || k + 1 >= sint32(count)) return 0.0f;
      return time(k + 1) - time(k);
    };
    // Value and slope (per millisecond) at t0, coming in, and at t1, going on.
    float32 v0 = 0.0f, s0 = 0.0f, v1 = 0.0f, s1 = 0.0f;
    sint32 hint = 0;
    if (count > 0) {
      sint32 k0 = ch->FindKey(t0, 0, c);
      sint32 atT0 = -1;
      for (uint32 i = 0; i < count; ++i)
        if (time(sint32(i)) == t0) {
          atT0 = sint32(i);
          break;
        }
      if (atT0 >= 0) {
        v0 = ch->GetKeyValue(uint32(atT0), c);
        const float32 len = atT0 > 0 ? t0 - time(atT0 - 1) : 0.0f;
        s0 = len > 0.0f ? ch->GetKeyInTangent(uint32(atT0), c) / len : 0.0f;
      } else {
        float32 tangent = 0.0f;
        ch->EvaluateCurveWithSlope(t0, &hint, c, &v0, &tangent);
        const float32 len = interval(k0);
        s0 = len > 0.0f ? tangent / len : 0.0f;
      }
      const sint32 k1 = ch->FindKey(t1, 0, c);
      if (k1 >= 0 && time(k1) == t1) {
        // The last key at t1: the value the curve goes on from.
        v1 = ch->GetKeyValue(uint32(k1), c);
        const float32 len = interval(k1);
        s1 = len > 0.0f ? ch->GetKeyOutTangent(uint32(k1), c) / len : 0.0f;
      } else {
        float32 tangent = 0.0f;
        hint = 0;
        ch->EvaluateCurveWithSlope(t1, &hint, c, &v1, &tangent);
        const float32 len = interval(k1);
        s1 = len > 0.0f ? tangent / len : 0.0f;
      }
    }
    // Tangents to slopes, keys, slopes back to tangents over the new keys.
    auto scaleTangents = [&](bool toSlopes) {
      const uint32 n = ch->GetKeyCount(c);
      for (uint32 i = 0; i < n; ++i) {
        const float32 before = i > 0 ? time(sint32(i)) - time(sint32(i) - 1) : 0.0f;
        const float32 after = i + 1 < n ? time(sint32(i) + 1) - time(sint32(i)) : 0.0f;
        if (before > 0.0f) {
          const float32 t = ch->GetKeyInTangent(i, c);
          ch->SetKeyInTangent(toSlopes ? t / before : t * before, i, c);
        }
        if (after > 0.0f) {
          const float32 t = ch->GetKeyOutTangent(i, c);
          ch->SetKeyOutTangent(toSlopes ? t / after : t * after, i, c);
        }
      }
    };
    scaleTangents(true);
    for (sint32 i = sint32(ch->GetKeyCount(c)) - 1; i >= 0; --i) {
      const float32 t = time(i);
      if (t >= t0 && t <= t1) ch->RemoveKey(uint32(i), c);
    }
    if (t0 != 0.0f) {
      ch->InsertKey(t0, v0, s0, 0.0f, c, false);
      ch->InsertKey(t0, 0.0f, 0.0f, 0.0f, c, false);
    }
    if (t1 < length) {
      ch->InsertKey(t1, 0.0f, 0.0f, 0.0f, c, false);
      ch->InsertKey(t1, v1, 0.0f, s1, c, false);
    }
    scaleTangents(false);
  }
}

cChannelValueOpsXYZ* cChannelValueOpsXYZ::Instance() {
  static cChannelValueOpsXYZ* ops = KeepOps(new cChannelValueOpsXYZ());
  return ops;
}

bool cChannelValueOpsXYZ::QueryInterface(uint32 iid, void** out) {
  if (out && iid == 0xBBD60393) return cChannelValueOpsF::QueryInterface(kIIDChannelValueOps, out);
  return cChannelValueOpsF::QueryInterface(iid, out);
}

// ---------------------------------------------------------------- rotations

cChannelValueOpsQ* cChannelValueOpsQ::Instance() {
  static cChannelValueOpsQ* ops = KeepOps(new cChannelValueOpsQ());
  return ops;
}

bool cChannelValueOpsQ::QueryInterface(uint32 iid, void** out) { return cChannelValueOpsF::QueryInterface(iid, out); }

void cChannelValueOpsQ::EulerToQuaternion(const float32* degrees, float32* q) {
  float32 s[3], c[3];
  for (int i = 0; i < 3; ++i) {
    const float32 half = degrees[i] * 0.017453292f * 0.5f;
    s[i] = std::sin(half);
    c[i] = std::cos(half);
  }
  q[0] = s[0] * c[1] * c[2] - c[0] * s[1] * s[2];
  q[1] = c[0] * s[1] * c[2] + s[0] * c[1] * s[2];
  q[2] = c[0] * c[1] * s[2] - s[0] * s[1] * c[2];
  q[3] = c[0] * c[1] * c[2] + s[0] * s[1] * s[2];
}

void cChannelValueOpsQ::Accumulate(cChannelData* out, uint32 count, cChannelData* const* values,
                                   const float32* weights) {
  if (!out || out->GetComponentCount() < 4 || count == 0) return;
  float32 p[4];
  const cQuaternion v0 = QuatOf(values[0]);
  const float32 q0[4] = {v0.x, v0.y, v0.z, v0.w};
  Power(q0, weights[0], p);
  cQuaternion running(p[0], p[1], p[2], p[3]);
  for (uint32 i = 1; i < count; ++i) {
    const cQuaternion v = QuatOf(values[i]);
    const float32 q[4] = {v.x, v.y, v.z, v.w};
    Power(q, weights[i], p);
    cQuaternion power(p[0], p[1], p[2], p[3]);
    power.Combine(running);
    running = power;
  }
  PutQuat(out, running);
  out->SetFlag(AnyFlag(count, values, weights));
}

void cChannelValueOpsQ::WeightedAverage(cChannelData* out, uint32 count, cChannelData* const* values,
                                        const float32* weights, bool) {
  if (!out || out->GetComponentCount() < 4 || count == 0) return;
  if (count == 1) {
    PutQuat(out, QuatOf(values[0]));
    if (values[0]) out->SetFlag(values[0]->GetFlag());
    return;
  }
  cQuaternion running = QuatOf(values[0]);
  float32 weight = weights[0];
  for (uint32 i = 1; i < count; ++i) {
    weight += weights[i];
    // While the weights so far add up to 0 there is nothing to divide by:
    // the running result stays.
    if (weight == 0.0f) continue;
    running = cQuaternion::Slerp(weights[i] / weight, running, QuatOf(values[i]));
  }
  PutQuat(out, running);
  out->SetFlag(AnyFlag(count, values, weights));
}

void cChannelValueOpsQ::Interpolate(cChannelData* out, cChannelData* a, float32 wa, cChannelData* b, float32 wb,
                                    bool normalise) {
  if (!out || out->GetComponentCount() < 4) return;
  if (normalise && wa + wb != 0.0f) {
    const float32 s = wa + wb;
    wa /= s, wb /= s;
  }
  PutQuat(out, cQuaternion::Slerp(wb, QuatOf(a), QuatOf(b)));
  out->SetFlag((wa > 0.0f && a && a->GetFlag()) || (wb > 0.0f && b && b->GetFlag()));
}

void cChannelValueOpsQ::Negate(cChannelData* out, cChannelData* value) {
  if (!out || out->GetComponentCount() < 4) return;
  PutQuat(out, QuatOf(value).Conjugate());
  if (value) out->SetFlag(value->GetFlag());
}

void cChannelValueOpsQ::SetIdentity(cChannelData* out) { PutQuat(out, cQuaternion::Identity()); }

namespace {

// Frame n of time t, its start tick and the next one's, and the fraction
// of the way from one to the other (all conversions truncate toward zero).
struct sFrameSpan {
  float32 t0, t1, u, tt;
};

sFrameSpan FrameSpanAt(float32 time) {
  // Frame starts are whole ticks of 32 bits: a time beyond them (or not a
  // number, which sorts before every key as in the float curves) is taken
  // at the end of that range, so that the conversions below stay defined
  // and the far future samples the last keys, the far past the first.
  constexpr float32 kTickLimit = 2.0e9f;
  time = std::isnan(time) ? -kTickLimit : std::clamp(time, -kTickLimit, kTickLimit);
  sint32 frame = sint32(time * kFramesPerMillisecond);
  if (time < 0.0f) --frame;
  const sint32 t0 = FrameStartTick(frame), t1 = FrameStartTick(frame + 1);
  const sint32 tt = sint32(time);
  float32 u = t1 != t0 ? float32(tt - t0) / float32(t1 - t0) : 0.0f;
  u = std::clamp(u, 0.0f, 1.0f);
  return {float32(t0), float32(t1), u, float32(tt)};
}

// A curve's values at the two frame starts t0 and t1 by the range rule of
// the editable channel's EvaluateRange (steps kept in place), through the
// key getters, for channels that do not take ranges themselves (the older
// packed views).
void SampleRangeByKeys(const cISharedChannelCubicKeys* ch, float32 t0, float32 t1, float32 tt, sint32* hint,
                       uint32 c, float32* y0, float32* y1) {
  const sint32 n = sint32(ch->GetKeyCount(c));
  CubicRangeRule(
      n, t0, t1, tt, hint, [&](float32 t, sint32 h) { return ch->FindKey(t, h, c); },
      [&](sint32 i) { return ch->GetKeyTime(uint32(i), c); },
      [&](sint32 k, float32 t) {
        sCubicKey a{}, b{};
        a.time = ch->GetKey(uint32(k), c, &a.value, &a.inTangent, &a.outTangent);
        if (k >= n - 1 || t <= a.time) return a.value;
        b.time = ch->GetKey(uint32(k + 1), c, &b.value, &b.inTangent, &b.outTangent);
        return CubicHermite(a, b, t);
      },
      y0, y1);
}

// The three angle curves at the two frame starts; false when the channel does
// not hold exactly three curves.
bool SampleAngles(cISharedChannelCubicKeys* ch, const sFrameSpan& span, sint32* hints, float32* a0, float32* a1) {
  const sKeyedSampler sampler(ch);
  const auto* keyed = &sampler;
  if (keyed->GetCurveCount() != 3) return false;
  for (uint32 c = 0; c < 3; ++c) {
    a0[c] = a1[c] = 0.0f;
    if (keyed->editable) {
      keyed->editable->EvaluateRange(span.t0, span.t1, span.tt, &hints[c], c, &a0[c], &a1[c]);
      continue;
    }
    // A channel that takes no ranges (the older packed views) leaves the
    // outputs as they were: its keys are then walked through the getters.
    a0[c] = a1[c] = std::numeric_limits<float32>::quiet_NaN();
    ch->EvaluateRange(span.t0, span.t1, span.tt, &hints[c], c, &a0[c], &a1[c]);
    if (std::isnan(a0[c]) || std::isnan(a1[c])) {
      a0[c] = a1[c] = 0.0f;
      SampleRangeByKeys(ch, span.t0, span.t1, span.tt, &hints[c], c, &a0[c], &a1[c]);
    }
  }
  return true;
}

// The conversion through the cache: sines and cosines only for angles that
// changed, the cached rotation when none did.
void CachedEuler(sEulerCache* cache, const float32* degrees, float32* q) {
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const float32 radians = degrees[i] * 0.017453292f;
    if (radians == cache->angles[i]) continue;
    changed = true;
    cache->angles[i] = radians;
    cache->sinCos[2 * i] = std::sin(radians * 0.5f);
    cache->sinCos[2 * i + 1] = std::cos(radians * 0.5f);
  }
  if (changed) {
    const float32 s0 = cache->sinCos[0], c0 = cache->sinCos[1], s1 = cache->sinCos[2], c1 = cache->sinCos[3],
                  s2 = cache->sinCos[4], c2 = cache->sinCos[5];
    cache->rotation[0] = s0 * c1 * c2 - c0 * s1 * s2;
    cache->rotation[1] = c0 * s1 * c2 + s0 * c1 * s2;
    cache->rotation[2] = c0 * c1 * s2 - s0 * s1 * c2;
    cache->rotation[3] = c0 * c1 * c2 + s0 * s1 * s2;
  }
  std::memcpy(q, cache->rotation, sizeof cache->rotation);
}

}  // namespace

bool cChannelValueOpsQ::Evaluate(float32 time, sint32* hints, cChannelData* out, cISharedChannelCubicKeys* channel) {
  if (!out || out->GetComponentCount() < 4 || !channel || !hints) return false;
  const sFrameSpan span = FrameSpanAt(time);
  float32 a0[3], a1[3], q0[4], q1[4];
  if (!SampleAngles(channel, span, hints, a0, a1)) return false;
  EulerToQuaternion(a0, q0);
  EulerToQuaternion(a1, q1);
  SlerpInto(out->GetData(), span.u, q0, q1);
  out->SetFlag(channel->GetFlag());
  return true;
}

bool cChannelValueOpsQ::EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation,
                                       cISharedChannelCubicKeys* channel) {
  if (!rotation || !cache || !channel || !hints) return false;
  const sFrameSpan span = FrameSpanAt(time);
  float32 a0[3], a1[3], q0[4], q1[4];
  if (!SampleAngles(channel, span, hints, a0, a1)) return false;
  CachedEuler(cache, a0, q0);
  CachedEuler(cache, a1, q1);
  SlerpInto(rotation, span.u, q0, q1);
  return true;
}

// ---------------------------------------------------------------- channel data

cChannelData::~cChannelData() {
  if (mpType) mpType->Release();
}

void cChannelData::SetType(cIChannelType* type) {
  if (!type) return;
  type->AddRef();
  if (mpType) mpType->Release();
  mpType = type;
  mnCount = std::min<uint32>(type->GetComponentCount(), 4);
  std::fill(std::begin(mData), std::end(mData), 0.0f);
  mpData = mData;
}

void cChannelData::CopyFrom(const float32* values) {
  if (mpData && values) std::memcpy(mpData, values, GetComponentCount() * sizeof(float32));
}

bool cChannelData::Read(cAnimReader& in) {
  cClassDescriptor d;
  void* face = nullptr;
  if (!in.ReadClassDescriptor(d) || !in.ReadObject(kIIDChannelType, &face)) return false;
  cJQRefPtr<cIChannelType> type;
  type.Attach(AnimFace<cIChannelType>(face));
  uint32 count = 0;
  // The stored count must be the type's: the array has the type's size.
  if (!type || !in.ReadUint32(count) || count != type->GetComponentCount()) return false;
  float32 values[4] = {};
  for (uint32 i = 0; i < count; ++i)
    if (!in.ReadFloat(values[i]) || !std::isfinite(values[i])) return false;
  uint32 flag = 0;
  if (!in.ReadUint32(flag)) return false;
  SetType(type.get());
  CopyFrom(values);
  mbFlag = flag != 0;
  return true;
}

bool cChannelData::Write(cAnimWriter& out) {
  const uint32 count = GetComponentCount();
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !out.WriteObject(mpType) || !out.WriteUint32(count))
    return false;
  for (uint32 i = 0; i < count; ++i)
    if (!out.WriteFloat(mpData[i])) return false;
  return out.WriteUint32(mbFlag ? 1 : 0);
}
