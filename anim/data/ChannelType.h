#pragma once
// Channel values and channel types: what one sample of an animation channel
// is (a rotation, a translation, or one to four floats), how many scalar
// curves a keyed channel keeps for it, and the operations that blend values
// and sample keyed channels into them.
//
// Animation time is counted in ticks of one millisecond; animation data is
// laid out in frames of 30 per second.
#include <cmath>

#include "anim/data/AnimSerialization.h"
#include "framework/core/JQFixedBlockPool.h"

constexpr float32 kMillisecondsPerFrame = 33.333332f;
constexpr float32 kFramesPerMillisecond = 0.03f;
// Added before a frame's start time is cut to whole ticks.
constexpr float32 kFrameTimeOffset = 0.16666667f;

// The start tick of frame n: (n x kMillisecondsPerFrame + offset) truncated
// toward zero, in 32-bit floats.
inline sint32 FrameStartTick(sint32 frame) {
  const float32 t = float32(frame) * kMillisecondsPerFrame + kFrameTimeOffset;
  return sint32(t);
}

constexpr uint32 kIIDChannelType = 0x5B016A10;
constexpr uint32 kIIDChannelValueOps = 0xDB0170E7;
constexpr uint32 kIIDChannelData = 0xBB017251;

constexpr uint32 kClsidChannelTypeQ = 0x1B115B24;
constexpr uint32 kClsidChannelTypeXYZ = 0x5B0AFF38;
constexpr uint32 kClsidChannelTypeF4 = 0x1B115A91;
constexpr uint32 kClsidChannelTypeF3 = 0x9B071A30;
constexpr uint32 kClsidChannelTypeF2 = 0x6D41B703;
constexpr uint32 kClsidChannelTypeF1 = 0x3C163443;
constexpr uint32 kClsidChannelValueOpsF = 0xDBD60B2F;
constexpr uint32 kClsidChannelValueOpsXYZ = 0x3B11AF68;
constexpr uint32 kClsidChannelValueOpsQ = 0x9B11AF6F;
constexpr uint32 kClsidChannelData = 0x3B071A5B;

class cChannelData;
class cIChannelValueOps;
class cISharedChannelCubicKeys;

// The serializable face handed out by the module's QueryInterface, seen as
// the class behind it.
template <class T>
T* AnimFace(void* face) {
  return face ? static_cast<T*>(static_cast<cIJQPersistObject*>(face)) : nullptr;
}

// A channel type: one shared object per value kind, for the whole run.
class cIChannelType : public cAnimSerializable {
 public:
  virtual uint32 GetComponentCount() const = 0;
  virtual uint32 GetCount() const = 0;
  virtual uint32 GetValueSize() const = 0;
  virtual uint32 GetKeyComponentCount() const = 0;
  virtual cIChannelValueOps* GetValueOps() const = 0;

 protected:
  ~cIChannelType() override = default;
};

// The caller-held record of EvaluateCached: the last converted angles
// (radians), their half-angle sines and cosines (sine first) and the
// rotation made from them. A fresh record matches no angles.
struct sEulerCache {
  float32 angles[3] = {__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
  float32 sinCos[6] = {0, 1, 0, 1, 0, 1};
  float32 rotation[4] = {0, 0, 0, 1};
};

// How values of a kind are blended and how keyed channels are sampled into
// them. Values are cChannelData objects; a result's flag is set when an input
// with a weight above 0 has its flag set. Nothing writes more floats than the
// out value's type holds.
class cIChannelValueOps : public cIJQUnknown {
 public:
  virtual void Accumulate(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights) = 0;
  virtual void WeightedAverage(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights,
                               bool normalise) = 0;
  virtual void Interpolate(cChannelData* out, cChannelData* a, float32 wa, cChannelData* b, float32 wb,
                           bool normalise) = 0;
  virtual void Negate(cChannelData* out, cChannelData* value) = 0;
  virtual void SetIdentity(cChannelData* out) = 0;
  // Rotations only: the rotation at `time` into four floats (x, y, z, w).
  virtual bool EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation,
                              cISharedChannelCubicKeys* channel) = 0;
  virtual bool Evaluate(float32 time, sint32* hints, cChannelData* out, cISharedChannelCubicKeys* channel) = 0;
  // Makes the channel zero over [t0, t1] and leaves it alone outside.
  virtual void ClearRange(cISharedChannelCubicKeys* channel, float32 t0, float32 t1, float32 length,
                          bool skipEmpty) = 0;

 protected:
  ~cIChannelValueOps() = default;
};

// The float vectors' operations (one to four floats).
class cChannelValueOpsF : public cJQUnknown, public cIChannelValueOps {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQUnknown::AddRef(); }
  uint32 Release() override { return cJQUnknown::Release(); }
  void Accumulate(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights) override;
  void WeightedAverage(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights,
                       bool normalise) override;
  void Interpolate(cChannelData* out, cChannelData* a, float32 wa, cChannelData* b, float32 wb,
                   bool normalise) override;
  void Negate(cChannelData* out, cChannelData* value) override;
  void SetIdentity(cChannelData* out) override;
  bool EvaluateCached(float32, sint32*, sEulerCache*, float32*, cISharedChannelCubicKeys*) override { return false; }
  bool Evaluate(float32 time, sint32* hints, cChannelData* out, cISharedChannelCubicKeys* channel) override;
  void ClearRange(cISharedChannelCubicKeys* channel, float32 t0, float32 t1, float32 length, bool skipEmpty) override;

  // The one object of the class, made on first use.
  static cChannelValueOpsF* Instance();
};

// Translations: the float operations under their own class id.
class cChannelValueOpsXYZ final : public cChannelValueOpsF {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  static cChannelValueOpsXYZ* Instance();
};

// Rotations: quaternions x, y, z, w; keyed channels hold three Euler angles
// in degrees (about x, then y, then z).
class cChannelValueOpsQ final : public cChannelValueOpsF {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  void Accumulate(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights) override;
  void WeightedAverage(cChannelData* out, uint32 count, cChannelData* const* values, const float32* weights,
                       bool normalise) override;
  void Interpolate(cChannelData* out, cChannelData* a, float32 wa, cChannelData* b, float32 wb,
                   bool normalise) override;
  void Negate(cChannelData* out, cChannelData* value) override;
  void SetIdentity(cChannelData* out) override;
  bool EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation,
                      cISharedChannelCubicKeys* channel) override;
  bool Evaluate(float32 time, sint32* hints, cChannelData* out, cISharedChannelCubicKeys* channel) override;

  // The word the animation system service hands over; nothing reads it.
  void SetModeWord(uint32 word) { mnModeWord = word; }
  uint32 GetModeWord() const { return mnModeWord; }

  static cChannelValueOpsQ* Instance();

  // Three Euler angles in degrees to a rotation (x, y, z, w).
  static void EulerToQuaternion(const float32* degrees, float32* q);
  // q to the power w, for a unit quaternion (inline: the rotation outlet
  // powers every additive input each frame).
  static void Power(const float32* q, float32 w, float32* out);

 private:
  uint32 mnModeWord = 0;
};

inline void cChannelValueOpsQ::Power(const float32* q, float32 w, float32* out) {
  float32 theta = 0.0f, st = 0.0f;
  if (q[3] > -1.0f && q[3] < 1.0f) {
    theta = std::acos(q[3]);
    // sin(theta) from the cosine, without a trigonometric call: theta lies in
    // [0, pi], where the sine is not negative (the reduction below leaves
    // the sine as it is).
    st = std::sqrt((1.0f - q[3]) * (1.0f + q[3]));
  }
  if (theta > 3.1415927f) theta -= 6.2831855f;
  // Sine and cosine of one angle, side by side: the compiler makes one call
  // of them.
  const float32 sw = std::sin(w * theta), cw = std::cos(w * theta);
  const float32 s = st != 0.0f ? sw / st : sw;
  out[0] = s * q[0], out[1] = s * q[1], out[2] = s * q[2], out[3] = cw;
}

// One value of a channel type. Comes from the class's block pool.
class cChannelData final : public cAnimSerializable {
  JQ_FIXED_BLOCK_POOL(cChannelData, 256)
 public:
  cChannelData() = default;
  // Slots in order.
  void SetType(cIChannelType* type);
  float32* GetData() { return mpData; }
  void SetComponent(float32 value, uint32 index) { mpData[index] = value; }
  // Copies the type's count of floats.
  void CopyFrom(const float32* values);
  void SetFlag(bool flag) { mbFlag = flag; }
  cIChannelType* GetType() const { return mpType; }
  float32 GetComponent(uint32 index) const { return mpData[index]; }
  const float32* GetDataConst() const { return mpData; }
  bool GetFlag() const { return mbFlag; }

  // 0 without a type.
  uint32 GetComponentCount() const { return mnCount; }

  cClassDescriptor GetClassDescriptor() const override { return {"cChannelData", kClsidChannelData, 3}; }
  uint32 GetInterfaceId() const override { return kIIDChannelData; }
  // A stored count other than the type's, a type that is no channel type or
  // a value that is not finite fail the read; the value stays as it was.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

 private:
  ~cChannelData() override;
  cIChannelType* mpType = nullptr;
  // The floats live in the pooled block itself (no type has more than four);
  // mpData points at them once a type is set.
  float32* mpData = nullptr;
  uint32 mnCount = 0;
  float32 mData[4] = {};
  bool mbFlag = true;
};

// The six channel types, each made on first use and kept for the run.
cIChannelType* ChannelTypeQ();
cIChannelType* ChannelTypeXYZ();
cIChannelType* ChannelTypeF4();
cIChannelType* ChannelTypeF3();
cIChannelType* ChannelTypeF2();
cIChannelType* ChannelTypeF1();

// The director's factories (each hands out the run-long object).
cIJQUnknown* NewChannelTypeQ();
cIJQUnknown* NewChannelTypeXYZ();
cIJQUnknown* NewChannelTypeF4();
cIJQUnknown* NewChannelTypeF3();
cIJQUnknown* NewChannelTypeF2();
cIJQUnknown* NewChannelTypeF1();
cIJQUnknown* NewChannelValueOpsF();
cIJQUnknown* NewChannelValueOpsXYZ();
cIJQUnknown* NewChannelValueOpsQ();
cIJQUnknown* NewChannelData();
